// Whole runs that break, and the runs that finish their work: a write of
// either side refused at every call, a process killed at any moment, a
// host that stops between the calls, and changes between the first and
// second run of a new pair. After the next plain run both applications
// hold what a run that never broke gives them: no record twice, no
// deletion undone, every pair of records on one SyncStatus row.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "qssync/errors.h"
#include "support/pair_test.h"

using namespace qssync_test;

namespace {

using fakestore::Value;

// The translators of both sides: plain, batching their writes, or (B only)
// reporting their own changes.
struct Kind {
    const char* name;
    uint32_t flagsA;
    uint32_t flagsB;
};
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kPlain{"plain", RTRANS_RECORD_APP, RTRANS_RECORD_APP};
const Kind kBatching{"batching", RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE, RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE};
const Kind kReporting{"reporting", RTRANS_RECORD_APP, RTRANS_RECORD_APP | RTRANS_REPORTS_CHANGES};

// Both applications' people after a run.
struct Outcome {
    std::vector<std::string> a, b;
    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& outcome, std::ostream* out) {
    for (const auto* side : {&outcome.a, &outcome.b}) {
        *out << (side == &outcome.a ? "A {" : " B {");
        for (const std::string& person : *side) *out << " " << person;
        *out << " }";
    }
}

class RecoveryTest : public PairTest {
protected:
    // Five people in step, the pair in normal state; kept as the starting
    // point of every case (the data folder and both stores).
    void MakeBase(const Kind& kind) {
        this->kind = kind;
        fakestore::Reset();
        folders = Folders{};
        a = b = 0;
        A().properties = kind.flagsA;
        for (int i = 1; i <= 5; ++i) A().Add(PersonA("P" + std::to_string(i), "t" + std::to_string(i)));
        ASSERT_EQ(Run().update, RRET_SUCCESS);
        const RunResult second = Run();
        ASSERT_EQ(second.writes, 0);
        ExpectInStep(second, StampsB());
        baseData = qs::test::MakeTempDir("base");
        std::filesystem::copy(folders.data, baseData, std::filesystem::copy_options::recursive);
        baseA = A();
        baseB = B();
    }

    // Back to the starting point, in a fresh data folder.
    void Restore() {
        fakestore::Reset();
        A() = baseA;
        B() = baseB;
        folders.data = qs::test::MakeTempDir("data");
        folders.temp = qs::test::MakeTempDir("temp");
        std::filesystem::copy(baseData, folders.data, std::filesystem::copy_options::recursive);
    }

    // What users change on both sides before the run: an edit, a deletion
    // and a new record on each side, and one record edited on both (a
    // conflict whose default keeps both versions).
    void Change() {
        A().Edit(IdA("P1"), "Phone", Value::Text("a-edit"));
        A().Remove(IdA("P2"));
        A().Add(PersonA("NA", "na"));
        B().Edit(IdB("P3"), "Tel", Value::Text("b-edit"));
        B().Remove(IdB("P4"));
        B().Add(PersonB("NB", "nb"));
        A().Edit(IdA("P5"), "Phone", Value::Text("a5"));
        B().Edit(IdB("P5"), "Tel", Value::Text("b5"));
    }

    RunResult Run() { return Sync({}, kind.flagsB); }

    Outcome Now() { return {People(A(), "Name", "Phone", "Birthday"), People(B(), "FullName", "Tel", "BDay")}; }

    // The outcome of the run that never breaks, and the calls it made.
    Outcome Clean() {
        Restore();
        Change();
        fakestore::SetKillPoint(0);   // Moments() now counts the run alone
        const RunResult run = Run();
        EXPECT_EQ(run.update, RRET_SUCCESS);
        EXPECT_EQ(run.conflicts, 1);
        ExpectInStep(run, StampsB());
        return Now();
    }

    // The next plain run ends where the clean run ended, every pair of
    // records on one row in step with both stores; and (when asked) the
    // run after it writes nothing.
    void ExpectRecovered(const Outcome& clean, bool idle = true) {
        const RunResult run = Run();
        EXPECT_EQ(run.status, RRET_SUCCESS);
        EXPECT_EQ(run.update, RRET_SUCCESS);
        EXPECT_EQ(Now(), clean);
        ExpectInStep(run, StampsB());
        if (idle) { EXPECT_EQ(Run().writes, 0); }
    }

    bool StampsB() const { return !(kind.flagsB & RTRANS_REPORTS_CHANGES); }

    std::string IdOf(fakestore::Store& store, const char* field, const std::string& name) {
        for (const auto& [id, record] : store.records)
            if (record.values.count(field) && record.values.at(field).bytes == name) return id;
        return {};
    }
    std::string IdA(const std::string& name) { return IdOf(A(), "Name", name); }
    std::string IdB(const std::string& name) { return IdOf(B(), "FullName", name); }

    Kind kind = kPlain;
    std::string baseData;
    fakestore::Store baseA, baseB;
};

class InterruptMatrixTest : public RecoveryTest, public testing::WithParamInterface<Kind> {};

// Every write operation of either side refused at its nth call, for every
// n the clean run reaches.
TEST_P(InterruptMatrixTest, RefusedWriteIsFinishedByTheNextRun) {
    MakeBase(GetParam());
    const Outcome clean = Clean();
    std::vector<std::tuple<std::string, std::string, int>> cases;
    for (const char* side : {"A", "B"})
        for (const char* op : {"AddNewRecord", "EditRecord", "SetField", "UpdateRecord", "DeleteRecord", "BatchUpdate"})
            for (int n = 1, count = fakestore::CountCalls(op, side); n <= count; ++n) cases.emplace_back(side, op, n);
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

INSTANTIATE_TEST_SUITE_P(Translators, InterruptMatrixTest, testing::Values(kPlain, kBatching, kReporting),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

class KillTest : public RecoveryTest, public testing::WithParamInterface<Kind> {};

// The run is killed (SIGKILL, in a child process) at seeded moments: any
// call of a translator, or right after a store saved a change. The stores
// live in files, as a real application's data would.
TEST_P(KillTest, KilledRunIsFinishedByTheNextRun) {
    MakeBase(GetParam());
    const Outcome clean = Clean();
    const int moments = fakestore::Moments();
    ASSERT_GT(moments, 50);
    std::mt19937 random(20261217);
    std::set<int> points;
    while (points.size() < 50) points.insert(std::uniform_int_distribution<int>(1, moments)(random));
    for (int point : points) {
        SCOPED_TRACE(std::string(GetParam().name) + ": killed at moment " + std::to_string(point) + " of " +
                     std::to_string(moments));
        Restore();
        const std::string stores = qs::test::MakeTempDir("stores");
        fakestore::KeepStoresIn(stores);
        Change();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fakestore::SetKillPoint(point);
            Run();
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_TRUE(fakestore::LoadStores(stores));
        fakestore::SetKillPoint(0);
        ExpectRecovered(clean);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Translators, KillTest, testing::Values(kPlain, kBatching, kReporting),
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
