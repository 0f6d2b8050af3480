/*
 * Drives the link to the device against the simulator and compares three views of each operation:
 * the result code, the device's own data and the journal of requests sent. Records are mostly set
 * up directly on the device, behind the link's back, and then read or deleted through it. Tests
 * that count requests clear the journal first. Record ids have two forms, the device's and the
 * PC's, and the tests check where the link converts between them.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "qstdask/link.h"

namespace {

using qs::test::Eventually;

// Each test starts with a link that is connected and unlocked, and the link is closed again before
// the simulated line goes.
class Link : public qstdask::test::Device {
protected:
    void SetUp() override {
        Device::SetUp();
        ASSERT_EQ(link.Initialize(), 0u);
        // Initialize returns before the connection is sure to stand, so the test waits until
        // IsConnected gives 0, its value for connected; unlocking comes after that.
        ASSERT_TRUE(Eventually([&] { return link.IsConnected() == 0; }));
        ASSERT_EQ(link.UnlockTerm(), 0u);
    }
    void TearDown() override { link.Uninitialize(); }

    // Requests of a code sent since the journal was cleared.
    int Sent(const std::string& code) {
        int n = 0;
        for (const devsim::JournalEntry& e : sim->Requests()) n += e.code == code;
        return n;
    }
    // Adds an empty record directly on the device and returns its id in device form, without the
    // offset the link adds for some databases.
    uint32_t AddOnDevice(uint8_t db) {
        return OnDevice([db](devsim::Device& d) {
            uint32_t id = 0;
            d.AddRecord(db, {}, &id);
            return id;
        });
    }

    CVorlenLink link;
};

TEST(LinkIds, PcMachineIdFromTheScriptEngine) {
    qstdask::test::CreateKey("Software\\Tolva\\Kse3\\KSEngine", win::HKEY_CURRENT_USER);
    // A short id is lowered and padded with zeros to 16 characters, and of one with 17 the last 16
    // count. An id of zeros only, or one with characters that are not hexadecimal digits, becomes
    // 1.
    struct Case {
        const char* stored;
        const char* id;
    } cases[] = {{"ABC", "0000000000000abc"},
                 {"0000000000000000", "0000000000000001"},
                 {"12345678901234567", "2345678901234567"},
                 {"12\\..", "0000000000000001"}};
    for (const Case& c : cases) {
        ASSERT_EQ(WriteRegString("Software\\Tolva\\Kse3\\KSEngine", "MyMachineID", c.stored, win::HKEY_CURRENT_USER), 0);
        EXPECT_EQ(CVorlenLink::GetPCMachineId(), c.id) << c.stored;
    }
}

// Databases 2 and 16 have 0x10000000 added on the PC side, so device record 5 becomes 0x10000005
// there; the other databases tested keep their ids.
TEST(LinkIds, OffsetOfTheSecondDatabases) {
    for (win::DWORD db : {1u, 6u, 7u, 15u}) {
        EXPECT_EQ(CVorlenLink::ToPcRecId(db, 5), 5u);
        EXPECT_EQ(CVorlenLink::ToDeviceRecId(db, 5), 5u);
    }
    for (win::DWORD db : {2u, 16u}) {
        EXPECT_EQ(CVorlenLink::ToPcRecId(db, 5), 0x10000005u);
        EXPECT_EQ(CVorlenLink::ToDeviceRecId(db, 0x10000005), 5u);
    }
}

TEST_F(Link, TheContractIsWrittenOncePerConnection) {
    sim->ClearJournal();
    EXPECT_EQ(link.WriteSyncMacId("00000000000000ab"), 0u);
    // The second call succeeds without sending anything, so the count of RMS stays at 1.
    EXPECT_EQ(link.WriteSyncMacId("00000000000000ab"), 0u);
    EXPECT_EQ(Sent("RMS"), 1);
    CString target;
    ASSERT_EQ(link.GetTergetMacId(target), 0u);
    EXPECT_EQ(target, "00000000000000ab");
    // Starting the link again begins a new connection, and the same id is sent once more, which
    // brings the count to 2.
    ASSERT_EQ(link.Initialize(), 0u);
    EXPECT_EQ(link.WriteSyncMacId("00000000000000ab"), 0u);
    EXPECT_EQ(Sent("RMS"), 2);
}

TEST_F(Link, ContractAndRegistryState) {
    CString device;
    ASSERT_EQ(link.GetTermMacId(device), 0u);
    EXPECT_NE(device, "0000000000000000") << "the first contract gives the device its id";
    ASSERT_EQ(link.CheckPcIdState(), 0u);
    EXPECT_FALSE(link.PcIdDiffers());

    // Starts at a value the call must overwrite, so that the 0 checked below is known to come from
    // the link.
    win::BYTE mode = 9;
    ASSERT_EQ(link.GetDBSyncMode(7, mode), 0u);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(link.WriteSyncContract(7), 0u);
    ASSERT_EQ(link.GetDBSyncMode(7, mode), 0u);
    EXPECT_NE(mode, 0);
    win::DWORD state = 0;
    ASSERT_EQ(link.ReadRegistrySyncState(7, state), 0u);
    EXPECT_EQ(state, 1u);

    ASSERT_EQ(link.RemoveSyncContract(7), 0u);
    ASSERT_EQ(link.GetDBSyncMode(7, mode), 0u);
    EXPECT_EQ(mode, 0);

    // Another PC in the contract: removing one state resets all four.
    for (const char* v : {"SyncStateSchedule", "SyncStateToDo", "SyncStateMail"}) WriteRegDword(TLV_TOLVA_KEY, v, 1);
    ASSERT_EQ(link.WriteSyncMacId("00000000000000ff"), 0u);
    ASSERT_EQ(link.CheckPcIdState(), 0u);
    EXPECT_TRUE(link.PcIdDiffers());
    // The call names database 1 only, yet with a different PC in the contract it clears the states
    // of 7, 1, 6 and 15 together and ends the difference.
    ASSERT_EQ(link.StoreRegistrySyncState(1, 0), 0u);
    EXPECT_FALSE(link.PcIdDiffers());
    for (win::DWORD db : {7u, 1u, 6u, 15u}) {
        ASSERT_EQ(link.ReadRegistrySyncState(db, state), 0u);
        EXPECT_EQ(state, 0u) << db;
    }
    // Database 3 has no stored state: the call succeeds and leaves the caller's variable as it
    // was, here 5.
    state = 5;
    EXPECT_EQ(link.ReadRegistrySyncState(3, state), 0u);
    EXPECT_EQ(state, 5u);
}

TEST_F(Link, DirtyListsFollowTheMailRules) {
    for (uint8_t db : {7, 15, 16}) {
        const uint32_t changed = AddOnDevice(db);
        const uint32_t gone = AddOnDevice(db);
        // Marks the first two records as known. Without this step they would still count as new,
        // and neither the edit nor the removal below would stand out as such.
        ASSERT_EQ(link.UpdateAllDirtyState(db), 0u);
        AddOnDevice(db);
        OnDevice([&](devsim::Device& d) {
            d.EditRecord(db, changed, "ATTR", {1});
            return d.RemoveRecord(db, gone);
        });
    }
    struct Case {
        win::DWORD db;
        const char* mailTranslator;
        size_t n, m, d;
    } cases[] = {{7, "", 1, 1, 1}, {15, "", 1, 0, 0}, {16, "", 1, 0, 0}, {16, "QcEud", 0, 0, 0}};
    // Each database holds one new, one changed and one removed record. The address book, 7,
    // reports all three; 15 and 16 report only the new one, and 16 reports none when the mail
    // translator is "QcEud".
    for (const Case& c : cases) {
        ASSERT_EQ(WriteRegString(TLV_AUTODETECT_KEY, "MailTransrator", c.mailTranslator), 0);
        CTlvIdArray n, m, d;
        ASSERT_EQ(link.GetDirtyStateAndSyncLimit(false, c.db, n, m, d), 0u);
        EXPECT_EQ(n.size(), c.n) << c.db << c.mailTranslator;
        EXPECT_EQ(m.size(), c.m) << c.db;
        EXPECT_EQ(d.size(), c.d) << c.db;
        // The ids arrive in PC form, so those of database 16, and only those, lie at or above the
        // offset.
        for (win::DWORD id : n) EXPECT_EQ(id >= 0x10000000, c.db == 16);
    }
    CTlvIdArray n, m, d, all;
    win::DWORD count = 0;
    ASSERT_EQ(link.GetRecordCount(7, all, count), 0u);
    ASSERT_EQ(link.GetDirtyStateAndSyncLimit(true, 7, n, m, d), 0u);
    EXPECT_EQ(n, all) << "a full synchronisation counts every record as new";
    EXPECT_TRUE(m.empty());
}

TEST_F(Link, RecordListsAndDeletes) {
    CTlvIdArray before;
    win::DWORD count = 0;
    ASSERT_EQ(link.GetRecordCount(2, before, count), 0u);
    const uint32_t a = AddOnDevice(2), b = AddOnDevice(2);
    // Record numbers start at 1. With 3 records beforehand, n is 5: the first new record has
    // number 4 and the second number 5, while 6 is past the end and gives 20002.
    const win::DWORD n = count + 2;
    win::DWORD id = 0;
    sim->ClearJournal();
    ASSERT_EQ(link.GetRecIdByNumber(2, n - 1, id), 0u);
    EXPECT_EQ(id, a + 0x10000000);
    ASSERT_EQ(link.GetRecIdByNumber(2, n, id), 0u);
    EXPECT_EQ(id, b + 0x10000000);
    EXPECT_EQ(link.GetRecIdByNumber(2, n + 1, id), 20002u);
    EXPECT_EQ(Sent("RLR"), 1) << "the list is asked for once";

    CTlvIdArray ids = {a + 0x10000000};
    ASSERT_EQ(link.BatchDeleteRecords(2, ids), 0u);
    EXPECT_EQ(ids[0], a + 0x10000000) << "ids come back in PC form";
    // After a delete the numbers are counted afresh.
    ASSERT_EQ(link.GetRecIdByNumber(2, n - 1, id), 0u);
    EXPECT_EQ(id, b + 0x10000000);
    EXPECT_EQ(link.GetRecIdByNumber(2, n, id), 20002u);
    CTlvIdArray left;
    ASSERT_EQ(link.GetRecordCount(2, left, count), 0u);
    // The earlier list is already in PC form, so the surviving record is added with its offset
    // before the two are compared.
    before.push_back(b + 0x10000000);
    EXPECT_EQ(left, before);

    // Mail: only ids on the device or in its deleted list are deleted.
    const uint32_t kept = AddOnDevice(15), deleted = AddOnDevice(15);
    ASSERT_EQ(link.UpdateAllDirtyState(15), 0u);
    OnDevice([&](devsim::Device& d) { return d.RemoveRecord(15, deleted); });
    sim->ClearJournal();
    // The first id is on the device, the second only in its deleted list and 4242 in neither,
    // which leaves two delete requests for three ids.
    CTlvIdArray mail = {kept, deleted, 4242};
    ASSERT_EQ(link.BatchDeleteRecords(15, mail), 0u);
    EXPECT_EQ(Sent("RDD"), 2) << "the unknown id is passed over";
}

TEST_F(Link, FailuresMapToResultCodes) {
    // The device refuses one list request; the link has to report this as a code from 20001 to
    // 20005.
    sim->Inject(devsim::Fault("RLR", devsim::Fault::Action::Refuse, 1));
    CTlvIdArray ids;
    win::DWORD count = 0;
    const win::DWORD rc = link.GetRecordCount(7, ids, count);
    EXPECT_GE(rc, 20001u);
    EXPECT_LE(rc, 20005u);
    link.Uninitialize();
    // With the link closed the same call gives a code outside that range, which tells a missing
    // connection from a refusal by the device.
    EXPECT_EQ(link.GetRecordCount(7, ids, count), 100002u);
}

}  // namespace
