// Runs killed at any moment (SIGKILL, in a child process), with the
// applications' stores in files: the next plain run ends where a run that
// was never killed ends.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <set>

#include "support/recovery_test.h"

using namespace qssync_test;

namespace {

class KillTest : public RecoveryTest, public testing::WithParamInterface<Kind> {};

// The run is killed (SIGKILL, in a child process) at seeded moments: any
// call of a translator, or right after a store saved a change. The stores
// live in files, as a real application's data would. Fifty moments of the
// plain run, twenty-five of the others (every moment of each passes;
// QS_EVERY_KILL_POINT=1 tries them all).
TEST_P(KillTest, KilledRunIsFinishedByTheNextRun) {
    MakeBase(GetParam());
    const Outcome clean = Clean();
    const int moments = fakestore::Moments();
    ASSERT_GT(moments, 50);
    const char* every = std::getenv("QS_EVERY_KILL_POINT");
    const size_t count = every && *every == '1' ? static_cast<size_t>(moments)
                         : std::string(GetParam().name) == kPlain.name ? 50
                                                                       : 25;
    std::mt19937 random(20261217);
    std::set<int> points;
    while (points.size() < count) points.insert(std::uniform_int_distribution<int>(1, moments)(random));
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
        ExpectRecovered(clean, false);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Translators, KillTest, testing::Values(kPlain, kBatching, kReporting, kRenaming),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
