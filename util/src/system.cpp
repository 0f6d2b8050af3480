// Identity and system helpers.
#include "qsutil/system.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "internal.h"
#include "qsutil/registry.h"
#include "win/files.h"
#include "win/guid.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/shutdown.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/window.h"

namespace {

using qsutil::Trace;

// Wraps Windows process, version, restart, help and browser calls behind RRETURNCODE results.
// Programs are launched through Start, reached from Execute, ExecuteAndWait or StartWithArguments,
// which quotes an argument list first; OpenURL instead hands the address to the shell.
// GetOSVersion translates the system's platform id into the three numbers below, and the restart
// and help functions branch on them. Failures that go through qsutil::Fail carry a QERR code,
// while unusable arguments give RRET_NOTHING_DONE.
constexpr int kPlatformWindows = 1;
constexpr int kPlatformNT = 2;
constexpr int kPlatformWin32s = 3;

// With no application name given, CreateProcess takes the program from the first token of the
// command line, so a program path containing spaces must arrive quoted. The function name only
// labels the trace line.
RRETURNCODE Start(const char* function, const char* commandLine, bool wait) {
    if (!commandLine) return RRET_NOTHING_DONE;
    std::string line(commandLine);  // CreateProcess may write into its command line
    win::STARTUPINFO startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION process{};
    if (!win::CreateProcess(nullptr, line.data(), nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
        Trace("%s : Unable to create the requested process\n", function);
        return qsutil::Fail(QERR_CREATE_PROCESS);
    }
    // The wait has no time limit, and the program's exit code is not read: success means it
    // started, not that it did its work.
    if (wait) win::WaitForSingleObject(process.hProcess, win::INFINITE);
    // Closing both handles does not end the process; keeping them would leak two handles per
    // start.
    win::CloseHandle(process.hThread);
    win::CloseHandle(process.hProcess);
    return RRET_SUCCESS;
}

// Starts a program with arguments that each reach it whole.
RRETURNCODE StartWithArguments(const std::vector<std::string>& argv) {
    return Execute(win::ArgvToCommandLine(argv).c_str());
}

constexpr char kHelpProgram[] = "WinHlp32.exe";

}  // namespace

RRETURNCODE GenerateUniqueString(CString& text) {
    win::GUID guid;
    if (win::FAILED(win::CoCreateGuid(&guid))) {
        Trace("GenerateUniqueString : Unable to create Guid\n");
        return qsutil::Fail(QERR_UNIQUE_ID);
    }
    // One brace, 8 + 4 + 4 + 16 hex digits and one brace make 34 characters, plus the terminator.
    // The text has no hyphens, unlike the usual GUID form.
    char out[35];
    std::snprintf(out, sizeof out, "{%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    text = out;
    return RRET_SUCCESS;
}

// The outputs are assigned only once the version is known, so after a failure they keep the
// caller's values.
RRETURNCODE GetOSVersion(int& platform, win::DWORD& major, win::DWORD& minor) {
    win::OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!win::GetVersionEx(&info)) {
        Trace("GetOSVersion : Unknown error\n");
        return qsutil::Fail(QERR_UNKNOWN);
    }
    switch (info.dwPlatformId) {
    case win::VER_PLATFORM_WIN32_WINDOWS: platform = kPlatformWindows; break;
    case win::VER_PLATFORM_WIN32_NT: platform = kPlatformNT; break;
    case win::VER_PLATFORM_WIN32s: platform = kPlatformWin32s; break;
    default:
        Trace("GetOSVersion : Unknown operating system\n");
        return qsutil::Fail(QERR_UNKNOWN_OS);
    }
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    return RRET_SUCCESS;
}

namespace {

// Asks for the restart, with the shutdown privilege enabled first on the NT
// family.
bool AskForRestart(int platform) {
    if (platform == kPlatformNT) {
        win::HANDLE token = nullptr;
        if (!win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY, &token))
            return false;
        win::TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = win::SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges returns success even when the account does not hold the privilege
        // and reports that only through the last error. It is therefore cleared first, and read
        // before CloseHandle can change it.
        win::SetLastError(0);
        const bool enabled =
            win::LookupPrivilegeValue(nullptr, win::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
            win::AdjustTokenPrivileges(token, win::FALSE, &privileges, 0, nullptr, nullptr) &&
            win::GetLastError() == 0;
        win::CloseHandle(token);
        if (!enabled) return false;
    }
    return win::ExitWindowsEx(win::EWX_REBOOT, 0) != win::FALSE;
}

}  // namespace

RRETURNCODE RestartWindows() {
    int platform = 0;
    win::DWORD major = 0, minor = 0;
    // This form of test relies on RRET_SUCCESS being zero: any other code goes straight to the
    // caller.
    if (RRETURNCODE rc = GetOSVersion(platform, major, minor)) return rc;
    // Success means that Windows accepted the request; the shutdown itself goes on after the call
    // returns.
    if (AskForRestart(platform)) return RRET_SUCCESS;
    Trace("RestartWindows : Unable to restart windows\n");
    return qsutil::Fail(QERR_RESTART_FAILED);
}

RRETURNCODE Execute(const char* commandLine) { return Start("Execute", commandLine, false); }

RRETURNCODE ExecuteAndWait(const char* commandLine) { return Start("ExecuteAndWait", commandLine, true); }

RRETURNCODE InvokeHelp(const char* helpFile) {
    if (!helpFile) return RRET_NOTHING_DONE;
    return StartWithArguments({kHelpProgram, helpFile});
}

RRETURNCODE InvokeWindowsHelp() {
    char folder[win::MAX_PATH];
    const win::UINT length = win::GetWindowsDirectory(folder, sizeof folder);
    // A result as large as the buffer or larger is the size needed, not a length, and the buffer
    // then holds no usable path.
    if (length == 0 || length >= sizeof folder) return qsutil::Fail(QERR_UNKNOWN);
    std::string file = std::string(folder) + "\\";
    int platform = 0;
    win::DWORD major = 0, minor = 0;
    if (RRETURNCODE rc = GetOSVersion(platform, major, minor)) return rc;
    // The folder depends on the platform: with C:\Windows this gives C:\Windows\Help\Windows.hlp
    // here, but C:\Windows\Windows.hlp on NT.
    if (platform == kPlatformWindows) {
        file += "Help\\";
    } else if (platform == kPlatformWin32s) {
        Trace("InvokeWindowsHelp : Windows version not supported\n");
        return qsutil::Fail(QERR_WINDOWS_VERSION);
    }
    file += "Windows.hlp";
    return StartWithArguments({kHelpProgram, file});
}

RRETURNCODE WebBrowse(const char* address) {
    if (!address) return RRET_NOTHING_DONE;
    const std::string url(address);
    // The address reaches the browser as data, never as an option of it.
    if (url.empty() || url[0] == '-') return RRET_NOTHING_DONE;
    // Control characters are refused. The unsigned type matters: as a signed char, a byte such as
    // 0xE4 would be negative and fail the test too.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) return RRET_NOTHING_DONE;
    }
    // The lookup takes two steps: the default value of .htm names a document class, whose open
    // command is then read.
    CString documentClass, command;
    if (RRETURNCODE rc = ReadStrFromRegistry(".htm", "", documentClass, win::MAX_PATH, win::HKEY_CLASSES_ROOT))
        return rc;
    if (RRETURNCODE rc = ReadStrFromRegistry((documentClass + "\\shell\\open\\command").GetString(), "", command,
                                             win::MAX_PATH, win::HKEY_CLASSES_ROOT))
        return rc;
    std::vector<std::string> argv = win::CommandLineToArgv(command.GetString());
    if (argv.empty()) return Execute("");  // no program registered: cannot be started
    bool placed = false;
    // The command is split before the address goes in, so an address with spaces stays one
    // argument. From browser.exe -new "%1" only the third element changes; element 0, the program,
    // is left alone. Without a placeholder the address becomes the last argument.
    for (size_t i = 1; i < argv.size(); ++i) {
        if (const size_t at = argv[i].find("%1"); at != std::string::npos) {
            argv[i].replace(at, 2, url);
            placed = true;
        }
    }
    if (!placed) argv.push_back(url);
    return StartWithArguments(argv);
}

// Returns 0 when the shell took the address, else its error value of 32 or less. A null address,
// another scheme or a bare "http:" with nothing behind it gives SE_ERR_ACCESSDENIED. Prefixes must
// be written in lower case, since only the address is folded.
win::DWORD OpenURL(const char* address) {
    const std::string url = address ? address : "";
    const auto scheme = [&](const char* prefix) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        }
        return true;
    };
    if (!scheme("http:") && !scheme("https:") && !scheme("mailto:")) return win::SE_ERR_ACCESSDENIED;
    const auto result = reinterpret_cast<intptr_t>(
        win::ShellExecute(nullptr, "open", url.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL));
    return result > 32 ? 0 : static_cast<win::DWORD>(result);
}

// Returns the class atom, or 0 when registration fails. Windows of this class get only default
// message handling unless their creator replaces the procedure.
int RRegisterClass(const char* className, win::HINSTANCE instance, win::HICON icon, win::HICON smallIcon) {
    constexpr win::UINT kGlobalClass = 0x4000;
    win::WNDCLASSEX wc{};
    wc.cbSize = sizeof wc;
    wc.style = kGlobalClass | win::CS_HREDRAW | win::CS_VREDRAW;
    wc.lpfnWndProc = win::DefWindowProc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hIconSm = smallIcon;
    wc.lpszClassName = className;
    return win::RegisterClassEx(&wc);
}
