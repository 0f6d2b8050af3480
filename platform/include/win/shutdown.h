// Shutting down and restarting the system, and the process token's
// privileges that the NT family asks for first.
#pragma once

#include <vector>

#include "win/types.h"

namespace win {

// Nothing here ever restarts the machine: a
// request is recorded (plat::RestartRequests) and reported as accepted.
constexpr UINT EWX_LOGOFF = 0x0;
constexpr UINT EWX_SHUTDOWN = 0x1;
constexpr UINT EWX_REBOOT = 0x2;
constexpr UINT EWX_FORCE = 0x4;
constexpr UINT EWX_POWEROFF = 0x8;

// ExitWindowsEx needs the shutdown privilege enabled in the process's token
// (on the NT family, as the machine setting "Platform" says); without it
// the request fails with ERROR_PRIVILEGE_NOT_HELD (1314).
BOOL ExitWindowsEx(UINT flags, DWORD reason);

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr char SE_SHUTDOWN_NAME[] = "SeShutdownPrivilege";
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

// The process's access token: a handle to close with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Only "SeShutdownPrivilege" is known.
BOOL LookupPrivilegeValue(LPCSTR system, LPCSTR name, LUID* luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* state, DWORD size,
                           TOKEN_PRIVILEGES* previous, DWORD* returnSize);

}  // namespace win

namespace plat {

// The restart and shutdown requests this process made (their EWX_ flags).
struct RestartRequest {
    unsigned flags;
    unsigned long reason;
};
std::vector<RestartRequest> RestartRequests();
void ClearRestartRequests();

}  // namespace plat
