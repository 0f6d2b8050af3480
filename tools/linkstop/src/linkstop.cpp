#include "linkstop/linkstop.h"

#include <cstdio>

#include "win/errors.h"
#include "win/handle.h"
#include "win/module.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/shutdown.h"
#include "win/sync.h"
#include "win/thread.h"
#include "win/time.h"
#include "win/window.h"

QS_EXPORT_ORDINALS("DeleteNtxcexeStop", "NT_RestartWindows", "NT_RestartWindowsInitial");

namespace {

constexpr char kSuiteKey[] = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr char kLinkProgramClass[] = "Tolva NTXCEXEC Prg";
constexpr int kCloseChecks = 100;
constexpr win::DWORD kCloseCheckMs = 100;
// The auto-detect program only tells a running copy to stop and ends; one
// that hangs is left to itself after this long.
constexpr win::DWORD kAutoDetectWaitMs = 10000;

// The suite's folder from the machine's settings, or false.
bool SuiteFolder(char (&folder)[win::MAX_PATH]) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kSuiteKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return false;
    win::DWORD type = 0, size = sizeof folder - 1;
    const win::LONG rc =
        win::RegQueryValueEx(key, "AppPath", nullptr, &type, reinterpret_cast<win::BYTE*>(folder), &size);
    win::RegCloseKey(key);
    if (rc != win::ERROR_SUCCESS || (type != win::REG_SZ && type != win::REG_EXPAND_SZ)) return false;
    folder[size < sizeof folder ? size : sizeof folder - 1] = '\0';
    return true;
}

// Runs the auto-detect program with "D" and waits for it to end (for a
// while); a program that cannot be started is passed over.
void SwitchAutoDetectionOff(const char* folder) {
    char command[win::MAX_PATH + 32];
    std::snprintf(command, sizeof command, "%s\\VAuDtect.exe D", folder);
    win::STARTUPINFO startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION process{};
    if (!win::CreateProcess(nullptr, command, nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &startup, &process))
        return;
    win::WaitForSingleObject(process.hProcess, kAutoDetectWaitMs);
    win::CloseHandle(process.hThread);
    win::CloseHandle(process.hProcess);
}

// Asks the link program to end through its first child window and gives it
// about ten seconds to go.
void CloseLinkProgram() {
    const win::HWND program = win::FindWindow(kLinkProgramClass, nullptr);
    if (!program) return;
    const win::HWND child = win::GetWindow(program, win::GW_CHILD);
    if (!child) return;
    win::PostMessage(child, win::WM_CLOSE, 0, 0);
    for (int i = 0; i < kCloseChecks; ++i) {
        if (!win::FindWindow(kLinkProgramClass, nullptr)) return;
        win::Sleep(kCloseCheckMs);
    }
}

}  // namespace

extern "C" int32_t DeleteNtxcexeStop() {
    char folder[win::MAX_PATH] = {};
    if (!SuiteFolder(folder)) return 0;
    SwitchAutoDetectionOff(folder);
    CloseLinkProgram();
    return 1;
}

extern "C" int32_t NT_RestartWindows() { return win::ExitWindowsEx(win::EWX_REBOOT, 0) ? 1 : 0; }

extern "C" int32_t NT_RestartWindowsInitial() {
    win::HANDLE token = nullptr;
    if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token))
        return 0;
    win::TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
    const bool ok = win::LookupPrivilegeValue(nullptr, win::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
                    win::AdjustTokenPrivileges(token, win::FALSE, &privileges, 0, nullptr, nullptr);
    win::CloseHandle(token);
    return ok ? 1 : 0;
}
