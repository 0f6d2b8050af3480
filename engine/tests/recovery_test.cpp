// Whole runs that break, and the runs that finish their work: a write of
// either side refused at every call, a host that stops between the calls,
// and changes between the first and second run of a new pair. After the
// next plain run both applications hold what a run that never broke gives
// them: no record twice, no deletion undone, every pair of records on one
// SyncStatus row.

#include "qssync/errors.h"
#include "support/recovery_test.h"

using namespace qssync_test;

namespace {

class InterruptMatrixTest : public RecoveryTest, public testing::WithParamInterface<Kind> {};

// Each call of the operations that the last run made on either side, as
// (side, operation, n).
std::vector<std::tuple<std::string, std::string, int>> EveryCall(std::initializer_list<const char*> operations) {
    std::vector<std::tuple<std::string, std::string, int>> calls;
    for (const char* side : {"A", "B"})
        for (const char* op : operations)
            for (int n = 1, count = fakestore::CountCalls(op, side); n <= count; ++n) calls.emplace_back(side, op, n);
    return calls;
}

// Every write operation of either side refused at its nth call, for every
// n the clean run reaches.
TEST_P(InterruptMatrixTest, RefusedWriteIsFinishedByTheNextRun) {
    MakeBase(GetParam());
    const Outcome clean = Clean();
    const auto cases =
        EveryCall({"AddNewRecord", "EditRecord", "SetField", "UpdateRecord", "DeleteRecord", "BatchUpdate"});
    ASSERT_GE(cases.size(), 20u);
    for (const auto& [side, op, n] : cases) {
        SCOPED_TRACE(std::string(GetParam().name) + ": " + side + " refuses " + op + " #" + std::to_string(n));
        Restore();
        Change();
        fakestore::GetStore(side).failures.push_back({op, n, RRET_FAILURE, "Refused"});
        const RunResult broken = Run();
        EXPECT_EQ(broken.update, RRET_FAILURE);
        fakestore::GetStore(side).failures.clear();
        ExpectRecovered(clean, false);
        if (HasFailure()) break;
    }
}

// Every write operation of either side refusing one record at its nth call
// (3: the record cannot cross; a batching side's write of it in
// BatchUpdate): the run goes on and writes every other record, the refusal
// is an error row, and the next run carries the record, ending where the
// run that never refused ended.
TEST_P(InterruptMatrixTest, ARecordThatCannotCrossIsToldAndTheRunGoesOn) {
    MakeBase(GetParam());
    const Outcome clean = Clean();
    const int cleanWrites = fakestore::CountCalls("UpdateRecord") + fakestore::CountCalls("DeleteRecord");
    const auto cases =
        EveryCall({"AddNewRecord", "EditRecord", "SetField", "UpdateRecord", "DeleteRecord", "BatchWrite"});
    for (const auto& [side, op, n] : cases) {
        SCOPED_TRACE(std::string(GetParam().name) + ": " + side + " refuses " + op + " #" + std::to_string(n));
        Restore();
        Change();
        fakestore::GetStore(side).failures.push_back({op, n, RRET_RECORD_WARNING, "Cannot cross"});
        const RunResult refused = Run();
        EXPECT_EQ(refused.update, RRET_SUCCESS);
        // The refused record's write stops short of UpdateRecord at most.
        EXPECT_GE(refused.writes, cleanWrites - 1);
        Start(1, kind.flagsB);
        // A record's row ends its text with a line end; a batch's message
        // stands as it was queued.
        EXPECT_EQ(ErrorTexts(side == std::string("A") ? a : b),
                  std::vector<std::string>{op == std::string("BatchWrite") ? "Cannot cross" : "Cannot cross\r\n"});
        Finish();
        fakestore::GetStore(side).failures.clear();
        ExpectRecovered(clean, false);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Translators, InterruptMatrixTest, testing::Values(kPlain, kBatching, kReporting),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

class HostStopsTest : public RecoveryTest, public testing::WithParamInterface<Kind> {};

// The host ends the run after GetSyncStatus, after SyncConvert (the
// conflict decided: keep both), or when SyncConvert fails; then runs again.
TEST_P(HostStopsTest, NextRunFinishesTheWork) {
    MakeBase(GetParam());
    const Outcome clean = Clean();
    enum Stop { AfterStatus, AfterConvert, ConvertFails };
    for (Stop stop : {AfterStatus, AfterConvert, ConvertFails}) {
        SCOPED_TRACE(std::string(GetParam().name) + ": stop " + std::to_string(stop));
        Restore();
        Change();
        if (stop == ConvertFails) B().failures.push_back({"ValidateRecord", 2, RRET_FAILURE, "Cannot check"});
        Start(1, kind.flagsB);
        int conflicts = 0, deletes = 0, errors = 0;
        EXPECT_EQ(Engine().GetSyncStatus(a, b, conflicts, deletes), RRET_SUCCESS);
        if (stop != AfterStatus) {
            EXPECT_EQ(Engine().SyncConvert(a, b, errors), stop == ConvertFails ? RRET_FAILURE : RRET_SUCCESS);
        }
        Engine().SetCancelStatus(0);
        Finish();
        EXPECT_EQ(fakestore::CountCalls("UpdateRecord") + fakestore::CountCalls("DeleteRecord"), 0);
        B().failures.clear();
        ExpectRecovered(clean);
    }
}

INSTANTIATE_TEST_SUITE_P(Translators, HostStopsTest, testing::Values(kPlain, kBatching, kReporting),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Changes between the first run of a new pair and the second: an edit is
// carried, not duplicated, and a deletion is carried, not undone.
TEST_F(RecoveryTest, ChangesAfterTheFirstRunOfANewPair) {
    A().Add(PersonA("Smith", "1"));
    A().Add(PersonA("Jones", "2"));
    B().fields = FieldsB();
    B().idPrefix = "B";
    B().Add(PersonB("Brown", "3"));
    ASSERT_EQ(Run().update, RRET_SUCCESS);
    int state = 0;
    Start();
    state = PairState();
    Finish();
    EXPECT_EQ(state, RSS_NORMAL);

    A().Edit(IdA("Smith"), "Phone", Value::Text("11"));
    A().Remove(IdA("Jones"));
    B().Edit(IdB("Brown"), "Tel", Value::Text("33"));
    const RunResult run = Run();
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(People(A(), "Name", "Phone", "Birthday"),
              (std::vector<std::string>{"Brown|33|0.000000", "Smith|11|0.000000"}));
    ExpectInStep(run);
    EXPECT_EQ(Run().writes, 0);
}

// The first run of a new pair fails half-way; a record already copied is
// then edited: the next run carries the edit instead of starting over and
// copying the record twice.
TEST_F(RecoveryTest, FailedFirstRunOfANewPair) {
    A().Add(PersonA("Smith", "1"));
    A().Add(PersonA("Jones", "2"));
    B().fields = FieldsB();
    B().idPrefix = "B";
    B().Add(PersonB("Brown", "3"));
    B().failures.push_back({"AddNewRecord", 2, RRET_FAILURE, "Refused"});
    ASSERT_EQ(Run().update, RRET_FAILURE);
    B().failures.clear();
    ASSERT_EQ(B().records.size(), 2u);
    A().Edit(IdA("Smith"), "Phone", Value::Text("11"));
    const RunResult run = Run();
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(People(A(), "Name", "Phone", "Birthday"),
              (std::vector<std::string>{"Brown|3|0.000000", "Jones|2|0.000000", "Smith|11|0.000000"}));
    ExpectInStep(run);
}

// A translator that reports its own changes: a new record whose carrying
// failed and that the user then changed comes back as modified; one
// reported as both new and modified is carried once.
TEST_F(RecoveryTest, ReportedNewRecordIsCarriedOnceAsNew) {
    MakeBase(kReporting);
    const std::string brown = B().Add(PersonB("Brown", "3"));
    A().failures.push_back({"AddNewRecord", 1, RRET_FAILURE, "Refused"});
    EXPECT_EQ(Run().update, RRET_FAILURE);
    A().failures.clear();
    B().Edit(brown, "Tel", Value::Text("33"));
    RunResult run = Run();
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(fakestore::CountCalls("EditRecord"), 0);
    EXPECT_EQ(IdA("Brown").empty(), false);
    ExpectInStep(run, false);

    B().reportNewAsModified = true;
    const std::string green = B().Add(PersonB("Green", "4"));
    B().Edit(green, "Tel", Value::Text("44"));
    run = Run();
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(fakestore::CountCalls("AddNewRecord", "A"), 1);
    EXPECT_EQ(Now().a, Now().b);
    ExpectInStep(run, false);
}

// A full synchronisation asked for by a translator that reports its own
// changes: with an empty reference it lists every record, the ones the
// engine wrote into it too, so nothing is copied twice.
TEST_F(RecoveryTest, FullSynchronisationOfASelfReportingTranslator) {
    MakeBase(kReporting);
    B().forceFullSyncOnOpen = true;
    RunResult run = Run();
    EXPECT_EQ(B().opens.back().mode, ROPEN_ALL_RECORDS);
    EXPECT_EQ(run.update, RRET_SUCCESS);
    EXPECT_EQ(run.writes, 0);
    EXPECT_EQ(A().records.size(), 5u);
    EXPECT_EQ(B().records.size(), 5u);
    ExpectInStep(run, false);
    B().forceFullSyncOnOpen = false;
    EXPECT_EQ(Run().writes, 0);
}

// A translator that files an edited record under a new id: the row follows
// the new id, so the next run finds nothing to do.
TEST_F(RecoveryTest, EditThatChangesTheIdKeepsTheRowInStep) {
    MakeBase(kPlain);
    B().newIdOnEdit = true;
    const std::string old = IdB("P1");
    A().Edit(IdA("P1"), "Phone", Value::Text("a-edit"));
    const RunResult run = Run();
    ASSERT_EQ(run.update, RRET_SUCCESS);
    EXPECT_FALSE(B().records.count(old));
    EXPECT_EQ(Now().a, Now().b);
    ExpectInStep(run);
    EXPECT_EQ(Run().writes, 0);
}

}  // namespace
