// The auto-detect stand-in runs once, however often and however fast it is
// started, and one "off" stops it, also while it is still starting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qs_test/test_main.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/window.h"

namespace {

constexpr const char* kWindowClass = "Quen VVX AutoDetect";
constexpr win::DWORD kLongMs = 15000;

win::HANDLE Start(const char* word) {
    const std::string program = qs::test::BinDir() + "/VAuDtect";
    std::string line = std::string("VAuDtect ") + word;
    win::STARTUPINFO startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION process{};
    if (!win::CreateProcess(program.c_str(), line.data(), nullptr, nullptr, win::FALSE, 0, nullptr, nullptr,
                            &startup, &process))
        return nullptr;
    win::CloseHandle(process.hThread);
    return process.hProcess;
}

bool Ended(win::HANDLE process, win::DWORD ms) { return win::WaitForSingleObject(process, ms) == win::WAIT_OBJECT_0; }

win::DWORD ExitCode(win::HANDLE process) {
    win::DWORD code = 99;
    win::GetExitCodeProcess(process, &code);
    return code;
}

// Ends what is left of the programs a test started.
void EndAll(std::vector<win::HANDLE>& processes) {
    for (win::HANDLE p : processes) {
        if (!Ended(p, 0)) win::TerminateProcess(p, 9);
        win::CloseHandle(p);
    }
    processes.clear();
}

TEST(AutoDetect, StartedManyTimesAtOnceItRunsOnce) {
    constexpr int kStarts = 6;
    std::vector<win::HANDLE> on;
    for (int i = 0; i < kStarts; ++i) on.push_back(Start("E"));
    for (win::HANDLE p : on) ASSERT_NE(p, nullptr);
    // Every start but one ends at once, with success; one runs on.
    int ended = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
    while (ended < kStarts - 1 && std::chrono::steady_clock::now() < until) {
        ended = 0;
        for (win::HANDLE p : on) ended += Ended(p, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Time for a second runner, were there one, to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ended = 0;
    for (win::HANDLE p : on) {
        if (!Ended(p, 0)) continue;
        ++ended;
        EXPECT_EQ(ExitCode(p), 0u);
    }
    EXPECT_EQ(ended, kStarts - 1);
    EXPECT_NE(win::FindWindow(kWindowClass, nullptr), nullptr);

    // One "off" stops detection: nothing runs any more.
    win::HANDLE off = Start("D");
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(Ended(off, kLongMs));
    EXPECT_EQ(ExitCode(off), 0u);
    win::CloseHandle(off);
    for (win::HANDLE p : on) EXPECT_TRUE(Ended(p, kLongMs));
    EXPECT_EQ(win::FindWindow(kWindowClass, nullptr), nullptr);
    EndAll(on);
}

TEST(AutoDetect, AnOffWhileItStartsStopsIt) {
    std::vector<win::HANDLE> on{Start("E")};
    ASSERT_NE(on[0], nullptr);
    // The program has begun (it holds its instance), its window perhaps
    // not yet there.
    const win::HANDLE instance = win::CreateMutex(nullptr, win::FALSE, "Quen VVX AutoDetect Instance");
    ASSERT_NE(instance, nullptr);
    bool begun = false;
    for (int i = 0; i < 5000 && !begun; ++i) {
        const win::DWORD r = win::WaitForSingleObject(instance, 0);
        if (r == win::WAIT_TIMEOUT) {
            begun = true;
        } else {
            win::ReleaseMutex(instance);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    win::CloseHandle(instance);
    EXPECT_TRUE(begun);
    win::HANDLE off = Start("D");
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(Ended(off, kLongMs));
    EXPECT_EQ(ExitCode(off), 0u);
    win::CloseHandle(off);
    EXPECT_TRUE(Ended(on[0], kLongMs));
    EXPECT_EQ(win::FindWindow(kWindowClass, nullptr), nullptr);
    EndAll(on);
}

}  // namespace
