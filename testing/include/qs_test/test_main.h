// Support for the suite's test programs.
//
// Every test program runs in a fresh suite root: before the first test the
// common main creates an empty folder, points QS_ROOT at it, and removes it
// at the end (set QS_KEEP_TEST_ROOT=1 to keep it).
//
// Tests that cross processes start the same program again as a child:
//
//   QS_TEST_CHILD(holder) {            // int(int argc, char** argv)
//       ... return 0;
//   }
//   pid_t pid = qs::test::SpawnChild("holder", {"arg"});
//   int status = qs::test::WaitChild(pid, 10000);
//
// The child shares the parent's suite root and environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {

using ChildMain = int (*)(int argc, char** argv);

// Registers a child entry point; used by QS_TEST_CHILD.
bool RegisterChild(const char* name, ChildMain main);

// Starts this test program again running the named child entry point with
// the given arguments. Returns the child's pid, or -1.
pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args = {});

// Waits up to timeoutMs for the child; returns its exit status (0..255),
// 128+signal when it was killed, or -1 on time-out (the child is then
// killed and reaped).
int WaitChild(pid_t pid, int timeoutMs);

// The suite root of this test program.
std::string Root();

// The folder where the build puts programs, libraries and plug-ins.
std::string BinDir();

// A folder for artefacts tests leave for people to look at (screenshots).
std::string OutputDir();

// A fresh empty folder under the suite root, unique per call.
std::string MakeTempDir(const std::string& hint = "t");

// Waits, up to a generous limit (30 s), for a condition another thread or
// process makes true; false when it never became true.
template <typename Done>
bool Eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qs::test

#define QS_TEST_CHILD(name)                                                              \
    static int qs_test_child_##name(int argc, char** argv);                              \
    static const bool qs_test_child_registered_##name =                                  \
        ::qs::test::RegisterChild(#name, &qs_test_child_##name);                         \
    static int qs_test_child_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
