// The cache of the device's synchronisation contract, against the
// simulated device.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "qs_test/test_main.h"

using devsim::Fault;
using Action = devsim::Fault::Action;
using win::BYTE;
using win::DWORD;

namespace {

class Contract : public stethix::test::Connected {
protected:
    void SetUp() override {
        Connected::SetUp();
        // A fatal failure in the base's SetUp only returns from that function, so it has to be
        // asked for before the link is used.
        if (HasFatalFailure()) return;
        std::memcpy(partner, "PC000001", 8);
        // Twelve characters without a terminator; the rest of the 32 bytes stays zero from the
        // member's initializer, so the tests can compare the whole buffer.
        std::memcpy(name, "Desk at home", 12);
        ASSERT_EQ(link.S_TXCSetSyncTargetMacID(partner, name), 1);
        DWORD dbs[] = {dbid::kContacts};
        ASSERT_EQ(link.S_TXCSetDBSyncMode(1, dbs, 1), 1);
        sim->ClearJournal();
    }

    struct Reply {
        int result = 0;
        std::vector<BYTE> deviceId, partnerId, name, states;
        bool asked = false;  // the device was asked
    };
    // Reads the contract for the databases with buffers of the given sizes.
    Reply Read(std::vector<DWORD> dbs, DWORD idSize = 8, DWORD nameSize = 32) {
        Reply r;
        // The filler 0xEE tells bytes that were never written from bytes that were filled with
        // zeros.
        r.deviceId.assign(idSize, 0xEE);
        r.partnerId.assign(idSize, 0xEE);
        r.name.assign(nameSize, 0xEE);
        r.states.assign(dbs.size(), 0xEE);
        r.result = link.S_TXCGetSyncContractInfo(dbs.data(), static_cast<DWORD>(dbs.size()), r.deviceId.data(), idSize,
                                                 r.partnerId.data(), idSize, r.name.data(), nameSize,
                                                 r.states.data());
        const std::vector<std::string> sent = Sent();
        // RMG is the request that reads the contract, so its absence means the cache answered.
        // This relies on Sent() leaving out what an earlier Read has already seen.
        r.asked = std::find(sent.begin(), sent.end(), "RMG") != sent.end();
        return r;
    }

    BYTE partner[8] = {};
    BYTE name[32] = {};
};

TEST_F(Contract, AnsweredFromTheCacheForTheSameRequest) {
    const Reply first = Read({dbid::kContacts});
    ASSERT_EQ(first.result, 1);
    EXPECT_TRUE(first.asked);
    EXPECT_EQ(first.partnerId, std::vector<BYTE>(partner, partner + 8));
    EXPECT_EQ(first.name, std::vector<BYTE>(name, name + 32));
    EXPECT_EQ(first.states, std::vector<BYTE>{1});
    // The test does not know the device's id, so it only asks for a nonzero one and uses it as the
    // reference below.
    EXPECT_NE(first.deviceId, std::vector<BYTE>(8, 0));

    // Larger buffers are answered too, zero-filled beyond the values.
    const Reply larger = Read({dbid::kContacts}, 20, 68);
    EXPECT_EQ(larger.result, 1);
    EXPECT_FALSE(larger.asked);
    std::vector<BYTE> id = first.deviceId;
    id.resize(20, 0);
    EXPECT_EQ(larger.deviceId, id);
    std::vector<BYTE> text = first.name;
    text.resize(68, 0);
    EXPECT_EQ(larger.name, text);

    // Another list, or a buffer too small to keep, goes to the device.
    EXPECT_TRUE(Read({dbid::kContacts, dbid::kSchedule}).asked);
    EXPECT_FALSE(Read({dbid::kContacts, dbid::kSchedule}).asked);
    // Seven bytes cannot hold the 8-byte id, so the device is asked although the list is the
    // cached one, and the caller gets the first seven.
    const Reply small = Read({dbid::kContacts, dbid::kSchedule}, 7);
    EXPECT_EQ(small.result, 1);
    EXPECT_TRUE(small.asked);
    EXPECT_EQ(small.deviceId, std::vector<BYTE>(first.deviceId.begin(), first.deviceId.begin() + 7));
    // The short read also cost the cached contract: the same request with full buffers goes to the
    // device again.
    EXPECT_TRUE(Read({dbid::kContacts, dbid::kSchedule}).asked);
}

TEST_F(Contract, EmptiedByClearAConnectionAndAChange) {
    const std::function<void()> clears[] = {
        [&] { link.CashClear(); },
        [&] {
            _tagTXCCONNECTINFO info{};
            ASSERT_EQ(link.S_TXCWaitConnection(3000, &info), 1);
        },
        [&] {
            // Changes the fixture's own copy to "PC000002", so the comparison in the loop expects
            // the new id.
            partner[7] = '2';
            ASSERT_EQ(link.S_TXCSetSyncTargetMacID(partner, name), 1);
        },
        [&] {
            DWORD dbs[] = {dbid::kContacts};
            ASSERT_EQ(link.S_TXCSetDBSyncMode(0, dbs, 1), 1);
        },
    };
    for (size_t i = 0; i < std::size(clears); ++i) {
        SCOPED_TRACE(i);
        // Fills the cache first, or the next read would reach the device whether or not the step
        // emptied it.
        ASSERT_EQ(Read({dbid::kContacts}).result, 1);
        clears[i]();
        sim->ClearJournal();
        const Reply again = Read({dbid::kContacts});
        EXPECT_TRUE(again.asked);
        EXPECT_EQ(again.partnerId, std::vector<BYTE>(partner, partner + 8));
    }
    // The last step switched the database's mode to 0, and the state read back follows it.
    EXPECT_EQ(Read({dbid::kContacts}).states, std::vector<BYTE>{0});

    // A failed read keeps nothing.
    link.CashClear();
    // The cache was cleared just before; otherwise the read would be answered from it and never
    // meet the refusal.
    sim->Inject(Fault("RMG", Action::Refuse, devsim::deverr::kBadParameter));
    EXPECT_EQ(Read({dbid::kContacts}).result, 0);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kBadParameter);
    EXPECT_TRUE(Read({dbid::kContacts}).asked);
}

}  // namespace
