// Threads. A thread handle is signalled when the thread has ended.
#pragma once

#include "win/handle.h"
#include "win/types.h"

namespace win {

constexpr DWORD STILL_ACTIVE = 259;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Starts a thread running start(parameter); its result becomes the
// thread's exit code. The stack size is the system's; creation flags are
// not supported (ERROR_INVALID_PARAMETER when nonzero). threadId, when
// given, receives the thread's id.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);

// The exit code of an ended thread, or STILL_ACTIVE while it runs.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

}  // namespace win
