/*
 * Models the Windows shutdown sequence without shutting anything down: a request to exit is only
 * recorded, and code in the plat namespace reads or clears the record. A caller opens a token,
 * looks up the privilege's LUID and enables it through the token before it asks to exit. On the NT
 * family the request is refused while the process-wide flag is off. The flag is atomic and stands
 * apart from the mutex, which guards only the list of requests.
 */
#include "win/shutdown.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "plat/kernel.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sysinfo.h"

namespace win {

namespace {

// The shutdown privilege is the only one the suite adjusts; enabling it on
// any token of the process enables it for the process, as there is one
// token per process.
std::atomic<bool> g_shutdownEnabled{false};

constexpr LUID kShutdownLuid{19, 0};

// Carries no state; its type alone lets AdjustTokenPrivileges tell a token handle from other
// handles.
class Token : public plat::KernelObject {};

std::mutex g_requestMutex;
// Built on first use, so it does not depend on the order of static initialisation. Callers must
// hold g_requestMutex.
std::vector<plat::RestartRequest>& Requests() {
    static std::vector<plat::RestartRequest> requests;
    return requests;
}

bool IsNtFamily() {
    OSVERSIONINFO info{};
    // GetVersionEx fails without this exact size, and a failure here would count as "not NT" and
    // skip the privilege check.
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionEx(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    if (token == nullptr || process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HANDLE handle = plat::AddHandle(std::make_shared<Token>());
    if (handle == nullptr) return FALSE;
    *token = handle;
    return TRUE;
}

BOOL LookupPrivilegeValue(LPCSTR, LPCSTR name, LUID* luid) {
    if (name == nullptr || luid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (std::strcmp(name, SE_SHUTDOWN_NAME) != 0) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    *luid = kShutdownLuid;
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* state, DWORD, TOKEN_PRIVILEGES* previous,
                           DWORD* returnSize) {
    if (!plat::HandleObjectAs<Token>(token)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Filled before the flag changes, so the caller gets the old state and can restore it later.
    if (previous != nullptr) {
        previous->PrivilegeCount = 1;
        previous->Privileges[0] = {kShutdownLuid, g_shutdownEnabled ? SE_PRIVILEGE_ENABLED : 0u};
    }
    if (returnSize != nullptr) *returnSize = sizeof(TOKEN_PRIVILEGES);
    if (disableAll) {
        g_shutdownEnabled = false;
    } else if (state != nullptr) {
        // A count of 0 changes nothing; with a larger count only entry 0 is read.
        for (DWORD i = 0; i < state->PrivilegeCount && i < 1; ++i) {
            const LUID& luid = state->Privileges[i].Luid;
            if (luid.LowPart != kShutdownLuid.LowPart || luid.HighPart != kShutdownLuid.HighPart) {
                SetLastError(ERROR_NO_SUCH_PRIVILEGE);
                return FALSE;
            }
            g_shutdownEnabled = (state->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    // Callers of this API also check the last error after TRUE, so an older error must not linger.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    if (IsNtFamily() && !g_shutdownEnabled) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    std::lock_guard lock(g_requestMutex);
    Requests().push_back({flags, reason});
    return TRUE;
}

}  // namespace win

namespace plat {

std::vector<RestartRequest> RestartRequests() {
    // The copy is finished before the lock is released, so the caller can walk it while new
    // requests arrive.
    std::lock_guard lock(win::g_requestMutex);
    return win::Requests();
}

// Also withdraws the privilege, so on the NT family the next request needs it enabled again.
void ClearRestartRequests() {
    std::lock_guard lock(win::g_requestMutex);
    win::Requests().clear();
    win::g_shutdownEnabled = false;
}

}  // namespace plat
