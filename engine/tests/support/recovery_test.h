// Whole runs of a pair in step that break, and the runs after them: the
// starting point (five people in step), the users' changes on both sides,
// and the comparison with a run that never broke.
#pragma once

#include <filesystem>

#include "pair_test.h"

namespace qssync_test {

using fakestore::Value;

// The translators of both sides: plain, batching their writes, (B only)
// reporting their own changes, or filing an edited record under a new id.
struct Kind {
    const char* name;
    uint32_t flagsA;
    uint32_t flagsB;
    bool newIdOnEdit = false;
    bool forgetsTold = false;   // B forgets the changes it told, as a device does
};
inline void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

inline const Kind kPlain{"plain", RTRANS_RECORD_APP, RTRANS_RECORD_APP};
inline const Kind kBatching{"batching", RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE,
                             RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE};
inline const Kind kReporting{"reporting", RTRANS_RECORD_APP, RTRANS_RECORD_APP | RTRANS_REPORTS_CHANGES};
inline const Kind kRenaming{"renaming", RTRANS_RECORD_APP, RTRANS_RECORD_APP, true};
inline const Kind kForgetting{"forgetting", RTRANS_RECORD_APP, RTRANS_RECORD_APP | RTRANS_REPORTS_CHANGES, false, true};

// Both applications' people after a run.
struct Outcome {
    std::vector<std::string> a, b;
    bool operator==(const Outcome&) const = default;
};
inline void PrintTo(const Outcome& outcome, std::ostream* out) {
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
        A().newIdOnEdit = B().newIdOnEdit = kind.newIdOnEdit;
        B().forgetsToldChanges = kind.forgetsTold;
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

    // A run as the host makes it, with the host's decisions (if any)
    // between GetSyncStatus and SyncConvert.
    RunResult Run() { return Sync(decide, kind.flagsB); }

    Outcome Now() { return {People(A(), "Name", "Phone", "Birthday"), People(B(), "FullName", "Tel", "BDay")}; }

    // The outcome of the run that never breaks, and the calls it made.
    Outcome Clean() {
        Restore();
        Change();
        fakestore::SetKillPoint(0);   // Moments() now counts the run alone
        return CleanRun();
    }
    Outcome CleanRun() {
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

    Kind kind = kPlain;
    std::function<void()> decide;
    std::string baseData;
    fakestore::Store baseA, baseB;
};

}  // namespace qssync_test
