// The whole road with a first run killed while it writes the PC's files,
// on a hand-held with a few hundred more contacts and events: the next
// run pairs the records the killed one wrote with the hand-held's by their
// content (a text with a line break included, which the PC holds as it
// came), so that every record is on each side once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "road_fixture.h"

namespace {

using namespace road_test;

size_t FilesIn(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(folder, ec))
        if (f.is_regular_file()) ++n;
    return n;
}

TEST_F(Road, AFirstRunKilledWhileWritingThePcIsFinishedWithoutDoubles) {
    constexpr int kExtra = 200;
    sim->Configure([](devsim::Device& d) {
        for (int i = 0; i < kExtra; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(d.AddRecord(7, {{"NAME", Bytes("Person " + n)}, {"TEL1", Bytes("03-5555-" + n)}}), 0);
            const auto when = devsim::PackDate(2025, 1 + i % 12, 1 + i % 28, 9, 0, 0);
            EXPECT_EQ(d.AddRecord(1, {{"MEMO", Bytes("Meeting " + n + "\rRoom " + n)},
                                      {"TIME", std::vector<uint8_t>(when.begin(), when.end())}}),
                      0);
        }
    });
    const auto contacts = DeviceContacts();
    const auto schedule = DeviceSchedule();

    // The first run is killed once part of the schedule is on the PC.
    pid_t pid = 0;
    ASSERT_TRUE(StartSynchronising(&pid));
    int status = 0;
    bool killed = false;
    for (int i = 0; i < 60000 && !killed; i += 5) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (FilesIn(organiser + "/Calendar") >= kExtra / 2) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(killed) << "the run ended before it could be killed";

    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(DeviceContacts(), contacts);
    EXPECT_EQ(DeviceSchedule(), schedule);
    EXPECT_EQ(PcSchedule().count("Team meeting\nRoom 4"), 1u);
    EXPECT_EQ(PcContacts().count("Alice Martin|03-1234-5678"), 1u);
    ExpectInStep();
}

}  // namespace
