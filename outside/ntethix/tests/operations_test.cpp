// The device operations of the link class: what it checks before asking
// the device, what it gives back, and what a failure leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "ntethix/ntethix.h"
#include "ntethix_test/line.h"
#include "qs_test/test_main.h"
#include "win/heap.h"

using devsim::Fault;
using devsim::JournalEntry;
using Action = devsim::Fault::Action;
using win::BYTE;
using win::DWORD;

namespace {

// Each test starts with the port open and a device connected, so the status holds both bits before
// its first line runs.
class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        ASSERT_EQ(link.NTXCOpenPort("COM9", 0), 1);
        ASSERT_EQ(link.NTXCWaitConnection(3000, &info), 1);
        heap = win::HeapCreate(0, 1, 0);
        // The connection made above leaves its own requests in the journal; without this, a test
        // that expects no request at all would fail.
        sim->ClearJournal();
    }
    void TearDown() override {
        // The port belongs to the process, not to this link object. Left open, it would make the
        // next test's NTXCOpenPort return 1 at once and keep the old line.
        link.NTXCClosePort();
        win::HeapDestroy(heap);
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    CNTETHIXApp link;
    _tagTXCCONNECTINFO info{};
    win::HANDLE heap = nullptr;
};

TEST_F(Operations, ArgumentsTheDeviceCannotTakeAreRefusedBeforeSending) {
    // One byte over the limit of 255. The same text serves the accepted calls below, where the
    // length argument alone decides how much of it counts.
    const std::string tooLong(256, 'p');
    char date[15] = {};
    const struct {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"password of 256 bytes", [&] { return link.NTXCUnlockTerm(tooLong.c_str(), 256); }},
        {"no password but a length", [&] { return link.NTXCUnlockTerm(nullptr, 3); }},
        {"short date buffer", [&] { return link.NTXCGetDate(date, 14); }},
        {"short sync time buffer", [&] { return link.NTXCGetSyncTime(date, 14); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(link.NTXCGetLastError(), linkerr::kBadParameter);
    }
    EXPECT_TRUE(sim->Requests().empty());

    // The longest password goes to the device.
    sim->Configure([](devsim::Device& d) { d.SetPassword(std::string(255, 'p')); });
    // One byte short of the device's password: the length passes the local check, and the error is
    // kWrongPassword, not kBadParameter.
    EXPECT_EQ(link.NTXCUnlockTerm(tooLong.c_str(), 254), 0);
    EXPECT_EQ(link.NTXCGetLastError(), linkerr::kWrongPassword);
    EXPECT_EQ(link.NTXCUnlockTerm(tooLong.c_str(), 255), 1) << std::hex << link.NTXCGetLastError();
    EXPECT_EQ(link.NTXCGetDate(date, sizeof date), 1);
    EXPECT_EQ(std::strlen(date), 14u);
}

TEST_F(Operations, OutputsAreResetBeforeTheDeviceIsAsked) {
    // A non-null address that serves only as a marker and is never read through. Finding null
    // afterwards proves that the call overwrote it.
    DWORD* junk = reinterpret_cast<DWORD*>(&info);
    DWORD* ids[3] = {junk, junk, junk};
    DWORD counts[3] = {7, 7, 7};
    const DWORD absent = 3;
    EXPECT_EQ(link.NTXCGetRecordList(absent, heap, &ids[0], &counts[0]), 0);
    EXPECT_EQ(link.NTXCGetLastError(), linkerr::kNoDatabase);
    EXPECT_EQ(ids[0], nullptr);
    EXPECT_EQ(counts[0], 0u);

    // The first call has cleared ids[0], so the markers are set again. Of the counts, the second
    // and third still hold 7.
    for (auto& p : ids) p = junk;
    EXPECT_EQ(link.NTXCGetAllSyncRecordList(absent, heap, &ids[0], &counts[0], &ids[1], &counts[1], &ids[2],
                                            &counts[2]),
              0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i], nullptr);
        EXPECT_EQ(counts[i], 0u);
    }

    BYTE* data = reinterpret_cast<BYTE*>(junk);
    DWORD size = 7;
    EXPECT_EQ(link.NTXCGetFile("F0:NONE.TXT", heap, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    // The field pointer and the count both start out non-zero, so the checks below show that a
    // record not found clears the two of them.
    _tagTXCDBREC rec{TXCDBREC_SIZE, 9, 424242, reinterpret_cast<_tagTXCDBFIELD*>(junk)};
    EXPECT_EQ(link.NTXCGetRecordData(dbid::kContacts, &rec, heap), 0);
    EXPECT_EQ(rec.pFields, nullptr);
    EXPECT_EQ(rec.dwFieldCount, 0u);
    EXPECT_EQ(link.NTXCGetLastError(), linkerr::kNotFound);
}

TEST_F(Operations, ContractBuffersOfAnySize) {
    const BYTE id[8] = {'P', 'C', '0', '0', '0', '0', '0', '1'};
    BYTE name[32] = "Desk";
    ASSERT_EQ(link.NTXCSetSyncTargetMacID(id, name), 1);
    const DWORD dbs[] = {dbid::kContacts, dbid::kSchedule};
    // Four bytes of the partner id fit; larger buffers are zero-filled.
    std::vector<BYTE> device(20, 0xEE), partner(4, 0xEE), text(68, 0xEE), modes(2, 0xEE);
    ASSERT_EQ(link.NTXCGetSyncContractInfo(dbs, 2, device.data(), 20, partner.data(), 4, text.data(), 68,
                                           modes.data()),
              1);
    // The partner id is cut to its first four bytes, with no closing zero added.
    EXPECT_EQ(partner, std::vector<BYTE>(id, id + 4));
    // The id takes 8 of the 20 bytes. The other 12 held 0xEE before the call, so zeros there come
    // from the padding.
    EXPECT_EQ(std::vector<BYTE>(device.begin() + 8, device.end()), std::vector<BYTE>(12, 0));
    EXPECT_STREQ(reinterpret_cast<const char*>(text.data()), "Desk");
    // The name fills 32 of the 68 bytes, which leaves 36 to be zeroed.
    EXPECT_EQ(std::vector<BYTE>(text.begin() + 32, text.end()), std::vector<BYTE>(36, 0));
    EXPECT_EQ(modes, (std::vector<BYTE>{0, 0}));
}

TEST_F(Operations, BreakEndsAnExchangeWhileStatusAnswers) {
    sim->Inject(Fault("RLR", Action::Hold));
    auto held = std::async(std::launch::async, [&] {
        DWORD* ids = nullptr;
        DWORD count = 0;
        const int result = link.NTXCGetRecordList(dbid::kContacts, heap, &ids, &count);
        // The link error is kept per thread, so it has to be read on the thread that made the
        // call; the main thread would see its own.
        return std::make_pair(result, link.NTXCGetLastError());
    });
    // The break must not be sent before the request is under way, or there might be no exchange
    // for it to end.
    ASSERT_TRUE(sim->WaitFor(JournalEntry::Type::Request, "RLR"));
    EXPECT_EQ(link.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN | NTXC_STATUS_CONNECTED);
    EXPECT_EQ(link.NTXCBreak(), 1);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // An aborted exchange is not among the codes that lose the device, so the connected bit
    // checked next is still set.
    EXPECT_EQ(held.get(), std::make_pair(0, linkerr::kAborted));
    // The device is still there.
    EXPECT_EQ(link.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN | NTXC_STATUS_CONNECTED);
    sim->Release();
    char date[15] = {};
    EXPECT_EQ(link.NTXCGetDate(date, sizeof date), 1) << std::hex << link.NTXCGetLastError();
}

TEST_F(Operations, ADeviceThatHangsUpIsNoLongerConnected) {
    sim->Inject(Fault("RGT", Action::Disconnect));
    char date[15] = {};
    EXPECT_EQ(link.NTXCGetDate(date, sizeof date), 0);
    // The exact code is left open here. The status that follows narrows it, since only the codes
    // that lose the device clear the connected bit.
    EXPECT_NE(link.NTXCGetLastError(), 0u);
    EXPECT_EQ(link.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN);

    // Ending the session clears the bit too.
    ASSERT_EQ(link.NTXCWaitConnection(3000, &info), 1) << std::hex << link.NTXCGetLastError();
    // This call succeeds, so the bit is cleared by NTXCCloseConnection itself and not by the
    // failure path tested above.
    EXPECT_EQ(link.NTXCCloseConnection(0, ""), 1);
    EXPECT_EQ(link.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN);
}

}  // namespace
