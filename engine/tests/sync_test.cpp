// Two-way synchronisation of two applications of the test translator, run
// by run as the sync server drives it: change detection, conflicts and
// deletions decided by the caller, conversion through the mapping with
// validation, writing (with and without batching), SyncStatus kept in
// step, and the recovery of an interrupted update.

#include <chrono>
#include <thread>

#include "qssync/errors.h"
#include "qsutil/status.h"
#include "win/window.h"
#include "support/pair_test.h"
#include "support/sqlite_watch.h"

using namespace qssync_test;

namespace {

class SyncTest : public PairTest {
protected:
    // A new pair holding the people in both applications, in step and in
    // normal state; the second run writes nothing.
    void InStep(const std::vector<std::string>& people, uint32_t propertiesB = RTRANS_RECORD_APP) {
        for (const std::string& name : people) A().Add(PersonA(name, name + "-tel"));
        Sync({}, propertiesB);
        const RunResult second = Sync({}, propertiesB);
        ASSERT_EQ(second.writes, 0);
        ExpectInStep(second, !(propertiesB & RTRANS_REPORTS_CHANGES));
    }

    // The calls that ended an opening of the mode.
    static int Closes(int mode) {
        int count = 0;
        for (const fakestore::Call& call : fakestore::Calls()) count += call.op == "Close" && call.arg == mode;
        return count;
    }

    // The modes of a store's openings for a run (not those for its field
    // list).
    static std::vector<int> SyncOpens(const fakestore::Store& store) {
        std::vector<int> modes;
        for (const fakestore::OpenInfo& open : store.opens)
            if (open.mode == ROPEN_ALL_RECORDS || open.mode == ROPEN_CHANGES) modes.push_back(open.mode);
        return modes;
    }

    // A fresh data folder and fresh stores, for one more case of a table.
    void Fresh() {
        fakestore::Reset();
        folders = Folders{};
        a = b = 0;
    }
};

// From a new pair to an idempotent run, with B as a plain translator, one
// that reports its own changes, and one that batches its writes: the same
// stores and the same SyncStatus rows come out.
class SyncRoadTest : public SyncTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(SyncRoadTest, NewPairIncrementalRunAndIdempotence) {
    const uint32_t flagsB = GetParam();
    const bool stampsB = !(flagsB & RTRANS_REPORTS_CHANGES);
    A().Add(PersonA("Smith", "1", 36000));
    A().Add(PersonA("Jones", "2"));
    B().fields = FieldsB();
    B().idPrefix = "B";
    B().Add(PersonB("Jones", "2"));
    B().Add(PersonB("Brown", "3"));

    // First run: a full synchronisation; Jones is the same record on both
    // sides and is linked, not copied.
    RunResult run = Sync({}, flagsB);
    ASSERT_EQ(run.status, RRET_SUCCESS);
    ASSERT_EQ(run.convert, RRET_SUCCESS);
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(fakestore::CountCalls("AddNewRecord"), 2);
    EXPECT_EQ(A().opens.back().mode, ROPEN_ALL_RECORDS);
    EXPECT_EQ(B().opens.back().mode, ROPEN_ALL_RECORDS);
    ExpectInStep(run, stampsB);

    // The first run leaves the new pair in normal state: the second one
    // reads changes only and finds nothing to write.
    run = Sync({}, flagsB);
    EXPECT_EQ(run.writes, 0);
    EXPECT_EQ(A().opens.back().mode, ROPEN_CHANGES);
    ExpectInStep(run, stampsB);

    // Changes on both sides, none of them colliding.
    A().Edit(IdA("Smith"), "Phone", fakestore::Value::Text("11"));
    A().Add(PersonA("Green", "4"));
    const std::string jonesB = IdB("Jones");
    A().Remove(IdA("Jones"));
    B().Edit(IdB("Brown"), "Tel", fakestore::Value::Text("33"));
    std::vector<std::string> deletions;
    run = Sync([&] { deletions = Deletions(); }, flagsB);
    EXPECT_EQ(run.convert, RRET_SUCCESS);
    EXPECT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(A().opens.back().mode, ROPEN_CHANGES);
    EXPECT_EQ(run.conflicts, 0);
    EXPECT_EQ(run.deletes, 1);
    EXPECT_EQ(deletions, std::vector<std::string>{std::to_string(b) + ":" + jonesB});
    EXPECT_FALSE(B().records.count(jonesB));
    EXPECT_EQ(People(A(), "Name", "Phone", "Birthday"),
              (std::vector<std::string>{"Brown|33|0.000000", "Green|4|0.000000", "Smith|11|36000.000000"}));
    ExpectInStep(run, stampsB);

    // Nothing changed: nothing is written.
    run = Sync({}, flagsB);
    EXPECT_EQ(run.writes, 0);
    EXPECT_EQ(run.conflicts + run.deletes, 0);
    ExpectInStep(run, stampsB);
}

// Stamps long enough to be kept in files beside the table: a run with
// nothing changed reads no record, and a change is found and carried.
TEST_F(SyncTest, LongStampsAreComparedThroughTheirFiles) {
    A().stampSuffix = B().stampSuffix = std::string(600, '~');
    ASSERT_NO_FATAL_FAILURE(InStep({"Smith", "Jones", "Brown"}));
    fakestore::ClearCalls();
    RunResult run = Sync();
    EXPECT_EQ(run.writes, 0);
    EXPECT_EQ(fakestore::CountCalls("GoToRecord"), 0) << "no record is read";
    ExpectInStep(run);

    A().Edit(IdA("Jones"), "Phone", fakestore::Value::Text("99"));
    fakestore::ClearCalls();
    run = Sync();
    EXPECT_EQ(run.writes, 1);
    EXPECT_EQ(fakestore::CountCalls("GoToRecord", "A"), 1);
    ExpectInStep(run);
}

// Runs one after another, as the sync server makes them: a run waits for
// the disk neither when nothing changed nor when it wrote, since its
// commits go to the tables' logs and the tables stay open for the next
// run. (The first commit into a table's emptied log waits once, for the
// log's header.)
TEST_F(SyncTest, RunsWaitForNoDiskFlush) {
    const SqliteWatch watch;
    ASSERT_NO_FATAL_FAILURE(InStep({"Smith", "Jones", "Brown", "Green"}));
    // A table is kept open once its files have been still for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    A().Edit(IdA("Jones"), "Phone", fakestore::Value::Text("98"));
    B().Remove(IdB("Brown"));
    RunResult run = Sync();
    EXPECT_EQ(run.writes, 2);

    SqliteWatch::Clear();
    run = Sync();
    EXPECT_EQ(run.writes, 0);
    EXPECT_EQ(SqliteWatch::Syncs(), 0) << "nothing changed";
    A().Edit(IdA("Jones"), "Phone", fakestore::Value::Text("99"));
    B().Remove(IdB("Green"));
    run = Sync();
    EXPECT_EQ(run.writes, 2);
    ExpectInStep(run);
    EXPECT_EQ(SqliteWatch::Syncs(), 0) << "a change each way";
}

INSTANTIATE_TEST_SUITE_P(Capabilities, SyncRoadTest,
                         testing::Values(RTRANS_RECORD_APP, RTRANS_RECORD_APP | RTRANS_REPORTS_CHANGES,
                                         RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE));

// A record changed on both sides is one conflict; the caller's action
// decides what each side gets. An action the conflict does not offer
// carries nothing, as "carry neither" does.
TEST_F(SyncTest, ConflictActionsDecideWhatEachSideGets) {
    struct Case {
        uint32_t action;
        std::vector<std::string> phones;   // of Smith, in both stores
        bool inStep;
    };
    const Case cases[] = {
        {1, {}, false},
        {2, {"fromA", "fromB"}, true},
        {64, {"fromB"}, true},
        {128, {"fromA"}, true},
        {16, {}, false},   // the deletion of a record nobody deleted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Fresh();
        InStep({"Smith"});
        A().Edit(IdA("Smith"), "Phone", fakestore::Value::Text("fromA"));
        B().Edit(IdB("Smith"), "Tel", fakestore::Value::Text("fromB"));
        std::vector<std::pair<uint32_t, uint32_t>> conflicts;
        const RunResult run = Sync([&] {
            conflicts = Conflicts();
            SetConflictActions(c.action);
        });
        ASSERT_EQ(run.update, RRET_SUCCESS);
        EXPECT_EQ(run.conflicts, 1);
        EXPECT_EQ(conflicts, (std::vector<std::pair<uint32_t, uint32_t>>{{0xC3, 2}}));
        const auto phones = [](fakestore::Store& store, const char* field) {
            std::vector<std::string> found;
            for (const auto& [id, record] : store.records) found.push_back(record.values.at(field).bytes);
            std::sort(found.begin(), found.end());
            return found;
        };
        if (c.inStep) {
            EXPECT_EQ(phones(A(), "Phone"), c.phones);
            EXPECT_EQ(phones(B(), "Tel"), c.phones);
            ExpectInStep(run);
            EXPECT_EQ(Sync().writes, 0);
        } else {
            EXPECT_EQ(phones(A(), "Phone"), std::vector<std::string>{"fromA"});
            EXPECT_EQ(phones(B(), "Tel"), std::vector<std::string>{"fromB"});
            EXPECT_EQ(run.writes, 0);
        }
    }
}

// A record modified on one side and deleted on the other: the default
// brings the modified record back as a new one; the deletion may win.
TEST_F(SyncTest, ModifiedAgainstDeleted) {
    struct Case {
        const char* name;
        bool modifiedInA;
        uint32_t action;   // 0: the default
        std::pair<uint32_t, uint32_t> conflict;
        size_t people;     // in each store afterwards
    };
    const Case cases[] = {
        {"source modified, default", true, 0, {0x19, 8}, 1},
        {"source modified, deletion wins", true, 16, {0x19, 8}, 0},
        {"destination modified, default", false, 0, {0x25, 4}, 1},
        {"destination modified, deletion wins", false, 32, {0x25, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        InStep({"Smith"});
        if (c.modifiedInA) {
            A().Edit(IdA("Smith"), "Phone", fakestore::Value::Text("new"));
            B().Remove(IdB("Smith"));
        } else {
            B().Edit(IdB("Smith"), "Tel", fakestore::Value::Text("new"));
            A().Remove(IdA("Smith"));
        }
        std::vector<std::pair<uint32_t, uint32_t>> conflicts;
        const RunResult run = Sync([&] {
            conflicts = Conflicts();
            if (c.action) SetConflictActions(c.action);
        });
        ASSERT_EQ(run.update, RRET_SUCCESS);
        EXPECT_EQ(conflicts, (std::vector<std::pair<uint32_t, uint32_t>>{c.conflict}));
        EXPECT_EQ(A().records.size(), c.people);
        if (c.people) { EXPECT_EQ(A().records.begin()->second.values.at("Phone").bytes, "new"); }
        ExpectInStep(run);
        EXPECT_EQ(Sync().writes, 0);
    }
}

// A deletion waits for the caller's word: DelAction 0 keeps the record;
// a record deleted on both sides needs no word and leaves no row.
TEST_F(SyncTest, DeletionDecisions) {
    InStep({"Smith", "Jones"});
    const std::string smithB = IdB("Smith");
    A().Remove(IdA("Smith"));
    RunResult run = Sync([] { SetDelActions(0); });
    EXPECT_EQ(run.deletes, 1);
    EXPECT_TRUE(B().records.count(smithB));
    EXPECT_EQ(fakestore::CountCalls("DeleteRecord"), 0);

    A().Remove(IdA("Jones"));
    B().Remove(IdB("Jones"));
    std::vector<std::string> deletions;
    run = Sync([&] { deletions = Deletions(); });
    EXPECT_EQ(run.conflicts, 0);
    // Only the deletion kept back last time is offered again.
    EXPECT_EQ(deletions, std::vector<std::string>{std::to_string(b) + ":" + smithB});
    EXPECT_FALSE(B().records.count(smithB));
    ExpectInStep(run);
}

// An update that fails half-way closes both translators and leaves the
// translator's message as the last error; the pair stays in normal state,
// and the next run, reading changes only, copies what is left.
TEST_F(SyncTest, InterruptedUpdateIsFinishedByTheNextRun) {
    InStep({"Smith"});
    for (const char* name : {"Green", "Black", "White"}) A().Add(PersonA(name));
    B().failures.push_back({"UpdateRecord", 2, RRET_FAILURE, "Disk full"});
    std::string lastError;
    int state = 0;
    fakestore::ClearCalls();
    Start();
    int conflicts = 0, deletes = 0, errors = 0;
    ASSERT_EQ(Engine().GetSyncStatus(a, b, conflicts, deletes), RRET_SUCCESS);
    ASSERT_EQ(Engine().SyncConvert(a, b, errors), RRET_SUCCESS);
    EXPECT_EQ(Engine().SyncUpdate(a, b), RRET_FAILURE);
    lastError = LastErrorText();
    state = PairState();
    Engine().SetCancelStatus(0);
    Finish();
    EXPECT_EQ(lastError, "Disk full");
    EXPECT_EQ(state, RSS_NORMAL);
    EXPECT_EQ(Closes(ROPEN_CHANGES), 2);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    EXPECT_EQ(B().records.size(), 2u);

    const RunResult run = Sync();
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(A().opens.back().mode, ROPEN_CHANGES);
    EXPECT_EQ(B().records.size(), 4u);
    EXPECT_EQ(fakestore::CountCalls("AddNewRecord"), 2);
    ExpectInStep(run);
    EXPECT_EQ(Sync().writes, 0);
}

// The receiving translator checks every record: a refusal becomes an
// Error row and the record is written all the same; a fatal answer ends
// the conversion with the translator's message.
TEST_F(SyncTest, ValidationOfConvertedRecords) {
    InStep({"Smith"});
    B().validateField = "Tel";
    A().Add(PersonA("Green", "REJECT"));
    int isError = -1;
    uint32_t action = 0;
    CString recordId;
    RunResult run = Sync();
    EXPECT_EQ(run.errorLogged, 1);
    EXPECT_EQ(run.update, RRET_SUCCESS);
    EXPECT_TRUE(IdB("Green").size());
    // The refusal is in the Error table, for B and the record it came from.
    Start();
    CRErrorDB* errors = nullptr;
    GetErrorDB(errors);
    ASSERT_EQ(errors->SetIndex("AppId"), RRET_SUCCESS);
    ASSERT_EQ(errors->Seek(1, b), RRET_SUCCESS);
    errors->IsError(isError);
    errors->GetAction(action);
    errors->GetErrorRecordId(recordId);
    Finish();
    EXPECT_EQ(isError, 1);
    EXPECT_EQ(action, 2u);
    EXPECT_EQ(std::string(recordId), IdA("Green"));

    A().Add(PersonA("Black", "FATAL"));
    std::string lastError;
    fakestore::ClearCalls();
    Start();
    int conflicts = 0, deletes = 0, logged = 0;
    ASSERT_EQ(Engine().GetSyncStatus(a, b, conflicts, deletes), RRET_SUCCESS);
    EXPECT_EQ(Engine().SyncConvert(a, b, logged), RRET_FAILURE);
    lastError = LastErrorText();
    Finish();
    EXPECT_EQ(lastError, "Record " + IdA("Black") + " cannot be written");
    EXPECT_EQ(fakestore::CountCalls("AddNewRecord"), 0);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// A date, a time or a date and time mapped into a field of another of
// these types: a changed record takes what the source carries and keeps
// the rest of the value the other side holds (a time changed in A moves
// B's appointment on the same day, never to the zero date).
TEST_F(SyncTest, ChangedDateOrTimeKeepsTheOtherPartOfTheValue) {
    const auto at = [](int y, int m, int d, int h = 0, int mi = 0) { return COleDateTime(y, m, d, h, mi, 0).m_dt; };
    const auto time = [&](int h, int mi) { return at(1899, 12, 30, h, mi); };
    struct Case {
        const char* name;
        RFIELDTYPE typeA, typeB;
        double startB;    // the value B holds when the pair is made
        double changeA;   // A's value after its change
        double expectB;   // B's value after the next run
        double sameA, sameB;   // then one change made on both sides
    };
    const Case cases[] = {
        {"time into date and time", RFT_TIME, RFT_DATETIME, at(1999, 5, 2, 8), time(10, 30), at(1999, 5, 2, 10, 30),
         time(11, 0), at(1999, 5, 2, 11)},
        {"date into date and time", RFT_DATE, RFT_DATETIME, at(1999, 5, 2, 8), at(1999, 5, 3), at(1999, 5, 3, 8),
         at(1999, 5, 4), at(1999, 5, 4, 8)},
        {"date and time into time", RFT_DATETIME, RFT_TIME, time(8, 0), at(1999, 5, 3, 10, 30), time(10, 30),
         at(1999, 5, 5, 12), time(12, 0)},
        {"date and time into date", RFT_DATETIME, RFT_DATE, at(1999, 5, 2), at(1999, 5, 3, 10, 30), at(1999, 5, 3),
         at(1999, 5, 6, 12), at(1999, 5, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        A().fields = {{"Name", "Name", RFT_STRING, 0, 1}, {"When", "When", c.typeA, 0, 2}};
        B().fields = {{"FullName", "Full name", RFT_STRING, 0, 1}, {"At", "At", c.typeB, 0, 2}};
        B().Add({{"FullName", fakestore::Value::Text("Smith")}, {"At", fakestore::Value::Real(c.typeB, c.startB)}});
        RunResult run = Sync();
        ASSERT_EQ(run.update, RRET_SUCCESS);
        ASSERT_FALSE(IdA("Smith").empty());

        A().Edit(IdA("Smith"), "When", fakestore::Value::Real(c.typeA, c.changeA));
        run = Sync();
        ASSERT_EQ(run.update, RRET_SUCCESS);
        EXPECT_EQ(run.writes, 1);
        ASSERT_EQ(B().records.size(), 1u);
        const fakestore::Value& value = B().records.at(IdB("Smith")).values.at("At");
        const auto shown = [](double day) { return std::string(COleDateTime(day).Format("%Y-%m-%d %H:%M").GetString()); };
        EXPECT_EQ(shown(value.real), shown(c.expectB));
        EXPECT_DOUBLE_EQ(value.real, c.expectB);
        EXPECT_EQ(Sync().writes, 0);

        // The same change on both sides is no conflict and writes nothing.
        A().Edit(IdA("Smith"), "When", fakestore::Value::Real(c.typeA, c.sameA));
        B().Edit(IdB("Smith"), "At", fakestore::Value::Real(c.typeB, c.sameB));
        run = Sync();
        EXPECT_EQ(run.conflicts, 0);
        EXPECT_EQ(run.writes, 0);
        EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    }
}

// A translator that cannot go to a record it did not list as changed
// still gets the change: the converted value alone is written.
TEST_F(SyncTest, ChangedTimeWithAnUnreadableCounterpart) {
    A().fields = {{"Name", "Name", RFT_STRING, 0, 1}, {"When", "When", RFT_TIME, 0, 2}};
    B().fields = {{"FullName", "Full name", RFT_STRING, 0, 1}, {"At", "At", RFT_DATETIME, 0, 2}};
    B().Add({{"FullName", fakestore::Value::Text("Smith")},
             {"At", fakestore::Value::Real(RFT_DATETIME, COleDateTime(1999, 5, 2, 8, 0, 0).m_dt)}});
    ASSERT_EQ(Sync().update, RRET_SUCCESS);
    A().Edit(IdA("Smith"), "When", fakestore::Value::Real(RFT_TIME, COleDateTime(1899, 12, 30, 10, 30, 0).m_dt));
    A().Edit(IdA("Smith"), "Name", fakestore::Value::Text("Smythe"));
    B().failures.push_back({"GoToRecord", 0, RRET_NOTHING_DONE, "Only changed records"});
    const RunResult run = Sync();
    EXPECT_EQ(run.status, RRET_SUCCESS);
    EXPECT_EQ(run.convert, RRET_SUCCESS);
    EXPECT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(fakestore::CountCalls("GoToRecord", "B"), 1);
    ASSERT_FALSE(IdB("Smythe").empty());
    const COleDateTime at(B().records.at(IdB("Smythe")).values.at("At").real);
    EXPECT_EQ(at.GetHour() * 60 + at.GetMinute(), 10 * 60 + 30);
}

// One application in two pairs: each pair's rows are its own, so a record
// new in A is new for both partners, and a deletion in A deletes the
// counterpart in each partner only.
TEST_F(SyncTest, OneApplicationInTwoPairs) {
    InStep({"Smith"});
    CRSyncEngine& engine = Engine();
    int c = 0;
    const auto syncAC = [&] {
        Start();
        engine.SetMiscAppInfo(c, 0, RACCESSMODE{}, RUPDATEMODE{});
        int conflicts = 0, deletes = 0, errors = 0;
        EXPECT_EQ(engine.GetSyncStatus(a, c, conflicts, deletes), RRET_SUCCESS);
        EXPECT_EQ(engine.SyncConvert(a, c, errors), RRET_SUCCESS);
        EXPECT_EQ(engine.SyncUpdate(a, c), RRET_SUCCESS);
        engine.SetCancelStatus(0);
        Finish();
    };
    Start();
    fakestore::GetStore("C").idPrefix = "C";
    c = AddApp(1, "C", 3);
    Finish();
    syncAC();
    syncAC();
    ASSERT_EQ(fakestore::GetStore("C").records.size(), 1u);

    A().Add(PersonA("Green"));
    A().Remove(IdA("Smith"));
    const RunResult run = Sync();
    ExpectInStep(run);
    EXPECT_EQ(People(B(), "FullName", "Tel", "BDay"), std::vector<std::string>{"Green||0.000000"});
    syncAC();
    EXPECT_EQ(People(fakestore::GetStore("C"), "Name", "Phone", "Birthday"),
              std::vector<std::string>{"Green||0.000000"});
}

// A record whose id or stamp cannot be read fails the detection, even with
// the result that ends a record list: the records after it are not taken
// for deleted, and the next run finds everything in step.
TEST_F(SyncTest, UnreadableRecordFailsDetection) {
    for (const char* op : {"GetRecordID", "GetModifiedInfo"}) {
        for (RRETURNCODE result : {RRET_FAILURE, RRET_END_OF_RECORDS}) {
            SCOPED_TRACE(std::string(op) + " " + std::to_string(result));
            Fresh();
            InStep({"Smith", "Jones", "Brown"});
            A().failures.push_back({op, 2, result, "Unreadable"});
            const RunResult run = Sync();
            EXPECT_EQ(run.status, result);
            EXPECT_EQ(run.deletes, 0);
            EXPECT_EQ(run.writes, 0);
            EXPECT_EQ(B().records.size(), 3u);
            A().failures.clear();
            const RunResult next = Sync();
            ASSERT_EQ(next.update, RRET_SUCCESS);
            EXPECT_EQ(next.writes, 0);
            ExpectInStep(next);
        }
    }
}

// The user's cancel stops detection with 0x3001 and closes the translators.
TEST_F(SyncTest, CancelStopsDetection) {
    InStep({"Smith", "Jones"});
    A().Add(PersonA("Green"));
    ASSERT_EQ(StartStatusDlgEx("Synchronising", "", "", 0, 0, "", "", ""), RRET_SUCCESS);
    auto* dialog = plat::ui::Dialog::FromHandle(win::FindWindow("#32770", "Synchronising"));
    ASSERT_NE(dialog, nullptr);
    dialog->Click(win::IDCANCEL);
    ASSERT_TRUE(qs::test::Eventually([] { return IsTranferAborted() != 0; }));
    fakestore::ClearCalls();
    Start();
    int conflicts = 0, deletes = 0;
    EXPECT_EQ(Engine().GetSyncStatus(a, b, conflicts, deletes), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_USER_ABORT);
    Finish();
    EndStatusDlg();
    EXPECT_EQ(Closes(ROPEN_CHANGES), 2);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// A translator that checks the selections (capability 0x20) is asked
// before the translators open. Its answer may replace the stored selection
// (a text that differs only in case does not), clear it, or ask for a full
// synchronisation; a refusal ends the run before anything opens; "not
// supported" leaves everything as it was.
TEST_F(SyncTest, SelectionCheckBeforeTheTranslatorsOpen) {
    using Text = std::optional<std::string>;
    struct Case {
        const char* name;
        RRETURNCODE result;
        std::optional<int> fullSync;
        Text selection, subSelection;   // what CheckSelection hands back
        int openMode;                   // A's opening for the run; 0: none, the run fails
        Text seen, seenSub;             // what that opening was given
    };
    const Case cases[] = {
        {"kept", RRET_SUCCESS, 0, {}, {}, ROPEN_CHANGES, "Inbox", "Mail"},
        {"replaced", RRET_SUCCESS, 0, "Outbox", "Sent", ROPEN_CHANGES, "Outbox", "Sent"},
        {"case only", RRET_SUCCESS, 0, "INBOX", "mail", ROPEN_CHANGES, "Inbox", "Mail"},
        {"cleared", RRET_SUCCESS, 0, "", "", ROPEN_CHANGES, std::nullopt, std::nullopt},
        {"full synchronisation", RRET_SUCCESS, 1, {}, {}, ROPEN_ALL_RECORDS, "Inbox", "Mail"},
        {"not supported", RRET_NOT_SUPPORTED, 1, "Outbox", "", ROPEN_CHANGES, "Inbox", "Mail"},
        {"refused", RRET_FAILURE, {}, {}, {}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        A().properties = RTRANS_RECORD_APP | RTRANS_CHECK_SELECTION;
        A().returnSelection = "Inbox";
        A().returnSubSelection = "Mail";
        InStep({"Smith", "Jones"});
        A().returnSelection.reset();
        A().returnSubSelection.reset();
        A().checkSelectionResult = c.result;
        A().checkSelectionFullSync = c.fullSync;
        A().checkSelectionSelection = c.selection;
        A().checkSelectionSubSelection = c.subSelection;
        if (c.result == RRET_FAILURE) A().failures.push_back({"CheckSelection", 0, RRET_FAILURE, "Selection gone"});
        A().opens.clear();
        B().opens.clear();
        size_t rowsDuringRun = 0;
        std::string error;
        const RunResult run = Sync([&] {
            rowsDuringRun = StatusRows().size();
            error = LastErrorText();
        });
        EXPECT_EQ(fakestore::CallNames("CheckSelection").size(), 1u);
        if (!c.openMode) {
            EXPECT_EQ(run.status, RRET_FAILURE);
            EXPECT_EQ(error, "Selection gone");
            EXPECT_EQ(SyncOpens(A()), std::vector<int>{});
            EXPECT_EQ(SyncOpens(B()), std::vector<int>{});
            continue;
        }
        ASSERT_EQ(run.update, RRET_SUCCESS);
        EXPECT_EQ(SyncOpens(A()), std::vector<int>{c.openMode});
        EXPECT_EQ(A().opens.back().selection, c.seen);
        EXPECT_EQ(A().opens.back().subSelection, c.seenSub);
        // A full synchronisation builds its rows anew: one per record of
        // either side until the records are paired.
        EXPECT_EQ(rowsDuringRun, c.openMode == ROPEN_ALL_RECORDS ? 4u : 2u);
        EXPECT_EQ(run.writes, 0);
        ExpectInStep(run);
        // What the run kept is what the next check is given.
        A().checkSelectionResult = RRET_NOT_SUPPORTED;
        Sync();
        std::vector<fakestore::Call> checks;
        for (const fakestore::Call& call : fakestore::Calls())
            if (call.op == "CheckSelection") checks.push_back(call);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0].text, c.seen.value_or(""));
        EXPECT_EQ(A().opens.back().subSelection, c.seenSub);
    }
}

// The check learns whether the pair needs a full synchronisation (a new
// pair does); the source is asked first, then the destination, and only
// applications that offer the check are asked.
TEST_F(SyncTest, SelectionCheckSeesThePairState) {
    A().properties = RTRANS_RECORD_APP | RTRANS_CHECK_SELECTION;
    A().Add(PersonA("Smith"));
    const auto checks = [] {
        std::vector<std::string> seen;
        for (const fakestore::Call& call : fakestore::Calls())
            if (call.op == "CheckSelection") seen.push_back(call.app + ":" + std::to_string(call.arg));
        return seen;
    };
    ASSERT_EQ(Sync({}, RTRANS_RECORD_APP | RTRANS_CHECK_SELECTION).update, RRET_SUCCESS);
    EXPECT_EQ(checks(), (std::vector<std::string>{"A:1", "B:1"}));
    ASSERT_EQ(Sync().update, RRET_SUCCESS);
    EXPECT_EQ(checks(), (std::vector<std::string>{"A:0", "B:0"}));
    B().properties = RTRANS_RECORD_APP;
    ASSERT_EQ(Sync().update, RRET_SUCCESS);
    EXPECT_EQ(checks(), (std::vector<std::string>{"A:0"}));
}

// A translator may ask for a full synchronisation while it opens for the
// run, source or destination: the pair is marked and its rows go before
// the records are listed, both translators stay opened for changes, and
// the records already in step pair up again without a copy. The next run
// is a normal one.
TEST_F(SyncTest, FullSynchronisationAskedForWhileOpening) {
    for (const bool bySource : {true, false})
        for (const uint32_t flagsB : {RTRANS_RECORD_APP, RTRANS_RECORD_APP | RTRANS_REPORTS_CHANGES}) {
            SCOPED_TRACE(std::string(bySource ? "source" : "destination") + " asks; B flags " +
                         std::to_string(flagsB));
            Fresh();
            InStep({"Smith", "Jones", "Brown"}, flagsB);
            bool asked = false;
            (bySource ? A() : B()).onOpen = [&](int mode, CRTransParam* param) {
                if (mode != ROPEN_CHANGES || asked) return;
                asked = true;
                EXPECT_EQ(param->ForceFullSync(), RRET_SUCCESS);
            };
            A().opens.clear();
            B().opens.clear();
            int state = 0;
            size_t rowsDuringRun = 0;
            const RunResult run = Sync(
                [&] {
                    state = PairState();
                    rowsDuringRun = StatusRows().size();
                },
                flagsB);
            EXPECT_TRUE(asked);
            ASSERT_EQ(run.update, RRET_SUCCESS);
            EXPECT_EQ(state, RSS_FULL_SYNC);
            EXPECT_EQ(rowsDuringRun, 6u);
            EXPECT_EQ(SyncOpens(A()), std::vector<int>{ROPEN_CHANGES});
            EXPECT_EQ(SyncOpens(B()), std::vector<int>{ROPEN_CHANGES});
            EXPECT_EQ(run.writes, 0);
            EXPECT_EQ(A().records.size(), 3u);
            ExpectInStep(run, !(flagsB & RTRANS_REPORTS_CHANGES));
            const RunResult next = Sync({}, flagsB);
            EXPECT_EQ(next.writes, 0);
            EXPECT_EQ(B().opens.back().mode, ROPEN_CHANGES);
            Start();
            EXPECT_EQ(PairState(), RSS_NORMAL);
            Finish();
        }
}

}  // namespace
