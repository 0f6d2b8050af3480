// The whole road with a run killed while it writes to the hand-held: the
// next run starts as usual and finishes the work, and nothing either side
// held is lost.
#include <signal.h>
#include <spawn.h>

#include "road_fixture.h"

extern char** environ;

namespace {

using namespace road_test;

TEST_F(Road, ARunKilledWhileWritingIsFinishedByTheNext) {
    ASSERT_TRUE(Synchronise()) << said;
    ChangeBothSides();

    // The device holds its answer to the first record write; the manager
    // is killed while it waits.
    sim->Inject({"RDW", devsim::Fault::Action::Hold});
    const std::string program = qs::test::BinDir() + "/Sorvana98";
    std::vector<std::string> args = {program, "/S", "/AN", "TlvDask", "/PN", "MSOl", "/sel", "|1|2|", "/N"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("QS_UI", "headless", 1);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(sim->WaitFor(devsim::JournalEntry::Type::Request, "RDW", 60000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    sim->ClearFaults();
    sim->Release();

    // Nothing either side held is lost.
    EXPECT_EQ(DeviceContacts().count("Alice Martin|03-0000-1111"), 1u);
    EXPECT_EQ(PcContacts().count("Grace Hopper|06-7777-8888"), 1u);
    EXPECT_EQ(PcSchedule().count("Dentist"), 1u);

    // The next run starts (no instance of the killed one is left in its
    // way) and finishes the work.
    ASSERT_TRUE(Synchronise()) << said;
    ExpectEveryChangeOnBothSides();
}

}  // namespace
