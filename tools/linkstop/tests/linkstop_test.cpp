// The link stopper against a stand-in auto-detect program (a script that
// notes its arguments) and a stand-in link program window.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "linkstop/linkstop.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/thread.h"
#include "win/shutdown.h"
#include "win/sync.h"
#include "win/window.h"

namespace {

namespace fs = std::filesystem;
constexpr char kSuiteKey[] = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr char kLinkClass[] = "Tolva NTXCEXEC Prg";

// Creates the key when it is missing, so no earlier set-up is needed. The path must be in Windows
// form, because the stopper puts "\VAuDtect.exe D" straight after it.
void SetAppPath(const std::string& windowsFolder) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, kSuiteKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
              win::ERROR_SUCCESS);
    // The size counts the terminating zero, as REG_SZ data does.
    win::RegSetValueEx(key, "AppPath", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(windowsFolder.c_str()),
                       static_cast<win::DWORD>(windowsFolder.size() + 1));
    win::RegCloseKey(key);
}

void ClearAppPath() {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kSuiteKey, 0, win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS)
        return;
    win::RegDeleteValue(key, "AppPath");
    win::RegCloseKey(key);
}

// The link program: a top-level window with one child that, on WM_CLOSE,
// ends the program (or, when told to, ignores it).
class LinkProgram {
public:
    // Returns once the window thread has published its id. Both windows exist by then, so a test
    // can call the stopper at once and have it find them.
    explicit LinkProgram(bool obeysClose) : obeys_(obeysClose) {
        thread_ = std::thread([this] { Run(); });
        EXPECT_TRUE(qs::test::Eventually([this] { return threadId_.load() != 0; }));
    }
    // WM_QUIT goes to the thread, not to a window, so it ends the loop even after a close has
    // destroyed both windows. The join comes before the members that Run uses are destroyed.
    ~LinkProgram() {
        win::PostThreadMessage(threadId_, win::WM_QUIT, 0, 0);
        thread_.join();
    }
    bool Running() const { return win::FindWindow(kLinkClass, nullptr) != nullptr; }
    int closes() const { return closes_; }

private:
    // Messages sent while the child is being created arrive before its user data is set; self is
    // null then and they take the default handling.
    static win::LRESULT ChildProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l) {
        auto* self = reinterpret_cast<LinkProgram*>(win::GetWindowLongPtr(hwnd, win::GWLP_USERDATA));
        if (msg == win::WM_CLOSE && self) {
            ++self->closes_;
            // Destroying the parent takes the child with it, and the stopper's search by class
            // then finds nothing. The thread's loop runs on until the destructor ends it.
            if (self->obeys_) win::DestroyWindow(win::GetParent(hwnd));
            return 0;
        }
        return win::DefWindowProc(hwnd, msg, w, l);
    }
    // Creates, serves and destroys the windows on one thread, since a window's messages go to the
    // thread that created it and only that thread may destroy it.
    void Run() {
        win::WNDCLASS top{};
        top.lpfnWndProc = win::DefWindowProc;
        top.lpszClassName = kLinkClass;
        win::RegisterClass(&top);
        win::WNDCLASS child{};
        child.lpfnWndProc = ChildProc;
        child.lpszClassName = "LinkProgramChild";
        win::RegisterClass(&child);
        const win::HWND main = win::CreateWindow(kLinkClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        const win::HWND inner =
            win::CreateWindow("LinkProgramChild", "", win::WS_CHILD, 0, 0, 1, 1, main, nullptr, nullptr, nullptr);
        win::SetWindowLongPtr(inner, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(this));
        // Set last: a value other than 0 tells the constructor that the windows are ready.
        threadId_ = win::GetCurrentThreadId();
        win::MSG msg;
        while (win::GetMessage(&msg, nullptr, 0, 0) > 0) win::DispatchMessage(&msg);
        // The window is already gone if a close was obeyed. One still open must go first, as a
        // class with open windows cannot be unregistered.
        if (win::IsWindow(main)) win::DestroyWindow(main);
        win::UnregisterClass(kLinkClass, nullptr);
        win::UnregisterClass("LinkProgramChild", nullptr);
    }

    const bool obeys_;
    std::atomic<win::DWORD> threadId_{0};
    std::atomic<int> closes_{0};
    std::thread thread_;
};

class LinkStop : public testing::Test {
protected:
    // The registry value outlives a test, so each one starts by removing what the one before may
    // have left.
    void SetUp() override {
        folder_ = qs::test::MakeTempDir("suite");
        log_ = fs::path(folder_) / "autodetect.log";
        ClearAppPath();
    }
    // The auto-detect program of the suite's folder notes its arguments.
    void InstallAutoDetect(const char* then = "") {
        const fs::path program = fs::path(folder_) / "VAuDtect";
        // Each run appends one line, so a log of exactly "D\n" shows a single run with that one
        // argument. The temporary stream closes at the end of the statement, before the script can
        // be started.
        std::ofstream(program) << "#!/bin/sh\necho \"$@\" >> '" << log_.string() << "'\n" << then;
        fs::permissions(program, fs::perms::owner_all);
    }
    // A log that does not exist reads as an empty string, meaning the program never ran.
    std::string AutoDetectRuns() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string folder_;
    fs::path log_;
};

TEST_F(LinkStop, WithoutTheSuiteFolderNothingHappens) {
    InstallAutoDetect();
    LinkProgram link(true);
    EXPECT_EQ(DeleteNtxcexeStop(), 0);
    EXPECT_EQ(AutoDetectRuns(), "");
    EXPECT_EQ(link.closes(), 0);
    EXPECT_TRUE(link.Running());
}

TEST_F(LinkStop, SwitchesAutoDetectionOffAndClosesTheLinkProgram) {
    InstallAutoDetect();
    SetAppPath(plat::WindowsPath(folder_));
    LinkProgram link(true);
    EXPECT_EQ(DeleteNtxcexeStop(), 1);
    EXPECT_EQ(AutoDetectRuns(), "D\n");
    EXPECT_EQ(link.closes(), 1);
    EXPECT_FALSE(link.Running());
}

// An auto-detect program that does not end holds the stop up for a while,
// not for ever; the link program is closed all the same.
TEST_F(LinkStop, AnAutoDetectProgramThatHangsIsLeftBehind) {
    const fs::path pid = fs::path(folder_) / "autodetect.pid";
    // With exec, sleep takes over the shell's process, so the number written from $$ is the one to
    // kill later.
    InstallAutoDetect(("echo $$ > '" + pid.string() + "'\nexec sleep 40 </dev/null >/dev/null 2>&1\n").c_str());
    SetAppPath(plat::WindowsPath(folder_));
    LinkProgram link(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeleteNtxcexeStop(), 1);
    // The stopper waits up to 10 seconds for the program and about 10 more (100 checks of 100 ms)
    // for the window. The limit of 25 leaves room for both, yet is below the 40 seconds of the
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
    EXPECT_EQ(AutoDetectRuns(), "D\n");
    EXPECT_FALSE(link.Running());
    int hung = 0;
    std::ifstream(pid) >> hung;
    // A process number of 0 would signal the test's own process group, hence the check.
    if (hung > 0) ::kill(hung, SIGKILL);
}

TEST_F(LinkStop, MissingPiecesAreNoFailure) {
    SetAppPath(plat::WindowsPath(folder_));
    {
        // No auto-detect program: the link program is still closed.
        LinkProgram link(true);
        EXPECT_EQ(DeleteNtxcexeStop(), 1);
        EXPECT_FALSE(link.Running());
    }
    // Neither of them.
    EXPECT_EQ(DeleteNtxcexeStop(), 1);
}

// The privilege belongs to the whole process, so the first refusal holds only if nothing earlier
// in this process has enabled it.
TEST(Restart, NeedsTheShutdownPrivilegeFirst) {
    plat::ClearRestartRequests();
    EXPECT_EQ(NT_RestartWindows(), 0);
    EXPECT_TRUE(plat::RestartRequests().empty());
    EXPECT_EQ(NT_RestartWindowsInitial(), 1);
    EXPECT_EQ(NT_RestartWindows(), 1);
    ASSERT_EQ(plat::RestartRequests().size(), 1u);
    EXPECT_EQ(plat::RestartRequests()[0].flags, win::EWX_REBOOT);
}

TEST(Exports, ByNameAndByOrdinal) {
    const win::HMODULE library = win::LoadLibrary("DELETENTXEXE.dll");
    ASSERT_NE(library, nullptr);
    // In the order of the library's ordinals, which start at 1: ordinal 1 is names[0].
    const char* names[] = {"DeleteNtxcexeStop", "NT_RestartWindows", "NT_RestartWindowsInitial"};
    for (win::WORD ordinal = 1; ordinal <= 3; ++ordinal) {
        const auto byName = win::GetProcAddress(library, names[ordinal - 1]);
        // Without this check, two failed lookups would compare equal below.
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(win::GetProcAddress(library, win::MAKEINTRESOURCE(ordinal)), byName);
    }
    win::FreeLibrary(library);
}

}  // namespace
