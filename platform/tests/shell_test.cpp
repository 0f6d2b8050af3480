/*
 * Checks the folder, debug output and restart calls against the platform layer behind them. Each
 * test makes the Windows-style call and then looks at the plat side: the host path of a folder,
 * the text a sink received, or the list of restart requests. Sink, requests and settings outlive a
 * single call, so the order of steps inside a test matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "plat/paths.h"
#include "plat/root.h"
#include "win/debug.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/shell_folders.h"
#include "win/shutdown.h"

using namespace win;

TEST(ShellFolders, DesktopAndDocumentsLiveOnDriveC) {
    char path[MAX_PATH];
    // Has to come first: without the create flag the call fails while the folder does not exist,
    // and the next call creates it.
    EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PERSONAL, FALSE));
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_PERSONAL, TRUE));
    EXPECT_STREQ(path, "C:\\My Documents");
    struct stat st;
    EXPECT_EQ(stat(plat::HostPath(path).c_str(), &st), 0);
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOPDIRECTORY, TRUE));
    EXPECT_STREQ(path, "C:\\WINDOWS\\Desktop");
    EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, 0x77, TRUE));
}

TEST(DebugOutput, GoesToTheSink) {
    std::string seen;
    plat::SetDebugOutputSink([&](const std::string& text) { seen += text; });
    OutputDebugString("one ");
    OutputDebugString("two");
    OutputDebugString(nullptr);
    // An empty sink detaches the lambda, which refers to the local seen, so "three" is not
    // collected.
    plat::SetDebugOutputSink({});
    OutputDebugString("three");
    EXPECT_EQ(seen, "one two");
}

TEST(Restart, NtNeedsTheShutdownPrivilegeAndNothingRestarts) {
    plat::ClearRestartRequests();
    plat::SetMachineSetting("Platform", "NT");
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    EXPECT_FALSE(LookupPrivilegeValue(nullptr, "SeDebugPrivilege", &privileges.Privileges[0].Luid));
    ASSERT_TRUE(LookupPrivilegeValue(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid));
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(token));
    // The closed handle is refused, yet the privilege enabled through it still lets ExitWindowsEx
    // succeed below.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));

    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    ASSERT_EQ(plat::RestartRequests().size(), 1u);
    EXPECT_EQ(plat::RestartRequests()[0].flags, EWX_REBOOT);

    // Emptied so that the one request counted at the end can only come from the second call.
    plat::ClearRestartRequests();
    plat::SetMachineSetting("Platform", "Windows");
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
    EXPECT_EQ(plat::RestartRequests().size(), 1u);
    plat::ClearMachineSettingOverrides();
}
