// Mutexes, events, waits and critical sections.
//
// Named mutexes and events are shared by every process of the suite root
// (names are case-sensitive and share one namespace across kinds); unnamed
// ones belong to the creating process. A mutex is recursive for its owning
// thread; when the owner ends (its thread or its whole process) without
// releasing it, the next wait that takes it returns WAIT_ABANDONED.
#pragma once

#include <pthread.h>

#include "win/handle.h"
#include "win/types.h"

namespace win {

constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
constexpr DWORD EVENT_MODIFY_STATE = 0x00000002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Creates a mutex, owned by the calling thread when initialOwner is TRUE.
// When a mutex of that name exists, returns a new handle to it (ownership
// not taken) and sets ERROR_ALREADY_EXISTS; otherwise the last error is 0.
// A name used by an object of another kind fails with ERROR_INVALID_HANDLE.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);

// Opens an existing named mutex; ERROR_FILE_NOT_FOUND when there is none.
HANDLE OpenMutex(DWORD access, BOOL inheritHandle, LPCSTR name);

// Releases one level of ownership; ERROR_NOT_OWNER when the calling thread
// does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Creates an event (manual reset: it stays signalled until reset; auto
// reset: a wait that ends on it resets it). An existing one of that name
// is opened as CreateMutex does, keeping its own reset mode and state.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);

// Opens an existing named event; ERROR_FILE_NOT_FOUND when nobody created it.
HANDLE OpenEvent(DWORD access, BOOL inheritHandle, LPCSTR name);

BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for a mutex, event, thread or process. Results: WAIT_OBJECT_0,
// WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE
// for a handle that cannot be waited on.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for one (waitAll FALSE) or all of up to MAXIMUM_WAIT_OBJECTS
// handles. Results: WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT
// or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// A lock of one process, recursive for its owning thread.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

}  // namespace win
