// Runs killed at any moment (SIGKILL, in a child process), with the
// applications' stores in files: the next plain run ends where a run that
// was never killed ends.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "support/recovery_test.h"

using namespace qssync_test;

namespace {

class KillRuns : public RecoveryTest {
protected:
    // Runs the synchronisation in a child process killed at the moment,
    // with the stores kept in a new folder; then reads the stores back.
    void RunKilledAt(int point, const std::function<void()>& change) {
        const std::string stores = qs::test::MakeTempDir("stores");
        fakestore::KeepStoresIn(stores);
        change();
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
    }

    // The moments to kill at: count of them, seeded; every one with
    // QS_EVERY_KILL_POINT=1.
    static std::set<int> Points(int moments, size_t count) {
        const char* every = std::getenv("QS_EVERY_KILL_POINT");
        if ((every && *every == '1') || count > static_cast<size_t>(moments)) count = static_cast<size_t>(moments);
        std::mt19937 random(20261217);
        std::set<int> points;
        while (points.size() < count) points.insert(std::uniform_int_distribution<int>(1, moments)(random));
        return points;
    }
};

class KillTest : public KillRuns, public testing::WithParamInterface<Kind> {};

// The run is killed (SIGKILL, in a child process) at seeded moments: any
// call of a translator, or right after a store saved a change. The stores
// live in files, as a real application's data would. Fifty moments of the
// plain run, twenty-five of the others (every moment of each passes).
TEST_P(KillTest, KilledRunIsFinishedByTheNextRun) {
    MakeBase(GetParam());
    const Outcome clean = Clean();
    const int moments = fakestore::Moments();
    ASSERT_GT(moments, 50);
    for (int point : Points(moments, std::string(GetParam().name) == kPlain.name ? 50 : 25)) {
        SCOPED_TRACE(std::string(GetParam().name) + ": killed at moment " + std::to_string(point) + " of " +
                     std::to_string(moments));
        Restore();
        RunKilledAt(point, [&] { Change(); });
        if (HasFatalFailure()) break;
        ExpectRecovered(clean, false);
        if (HasFailure()) break;
    }
}

// The first run of a new pair, killed at any moment: the next run (full
// again) pairs what was copied and copies the rest.
TEST_P(KillTest, KilledFirstRunOfANewPairIsFinishedByTheNextRun) {
    const auto seed = [&] {
        A().Add(PersonA("Smith", "1"));
        A().Add(PersonA("Jones", "2"));
        B().Add(PersonB("Brown", "3"));
        B().Add(PersonB("Jones", "2"));
    };
    // A fresh pair, its applications known to the engine.
    const auto fresh = [&] {
        fakestore::Reset();
        folders = Folders{};
        a = b = 0;
        kind = GetParam();
        A().properties = kind.flagsA;
        B().fields = FieldsB();
        B().forgetsToldChanges = kind.forgetsTold;
        Start(1, kind.flagsB);
        Finish();
    };
    fresh();
    seed();
    fakestore::SetKillPoint(0);
    RunResult run = Run();
    ASSERT_EQ(run.update, RRET_SUCCESS);
    const int moments = fakestore::Moments();
    const Outcome clean = Now();
    EXPECT_EQ(clean.a.size(), 3u);
    for (int point : Points(moments, 10)) {
        SCOPED_TRACE(std::string(GetParam().name) + ": first run killed at moment " + std::to_string(point) + " of " +
                     std::to_string(moments));
        fresh();
        RunKilledAt(point, seed);
        if (HasFatalFailure()) break;
        run = Run();
        EXPECT_EQ(run.update, RRET_SUCCESS);
        EXPECT_EQ(Now(), clean);
        ExpectInStep(run, StampsB());
        if (HasFailure()) break;
    }
}

// A translator that forgets the changes it told (as a device clears its
// change flags once they were read) is killed right after forgetting them:
// the rows of those changes were stored first, so the next run carries
// them as the unbroken run did.
TEST_F(KillRuns, KilledRightAfterTheChangesWereToldIsFinishedByTheNextRun) {
    MakeBase(kForgetting);
    const Outcome clean = Clean();
    const int forgot = fakestore::ForgotAt();
    ASSERT_GT(forgot, 0);
    Restore();
    RunKilledAt(forgot, [&] { Change(); });
    ASSERT_FALSE(HasFatalFailure());
    ExpectRecovered(clean);
}

INSTANTIATE_TEST_SUITE_P(Translators, KillTest,
                         testing::Values(kPlain, kBatching, kReporting, kRenaming, kForgetting),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
