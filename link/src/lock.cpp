#include "lock.h"

#include <map>
#include <mutex>
#include <string>

#include "plat/root.h"
#include "stethix/stethix.h"
#include "trace.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/sync.h"

namespace stethix {

namespace {

// The process holds the link mutex open for as long as it runs, once for
// each suite root it has used. Each locked call still opens, waits for,
// releases and closes the mutex; its open then finds the object this
// process holds, where it would otherwise make the object anew every time
// nobody else held it, and remove it again at the close.
void KeepOpen() {
    static auto* mutex = new std::mutex;                          // outlives threads that still call
    static auto* kept = new std::map<std::string, win::HANDLE>;  // never closed
    const std::string root = plat::SuiteRootPath();
    std::lock_guard hold(*mutex);
    if (kept->count(root)) return;
    const win::DWORD error = win::GetLastError();
    if (const win::HANDLE handle = win::CreateMutex(nullptr, win::FALSE, STETHIX_LINK_MUTEX))
        kept->emplace(root, handle);
    win::SetLastError(error);
}

}  // namespace

LinkLock::LinkLock() {
    handle_ = win::CreateMutex(nullptr, win::FALSE, STETHIX_LINK_MUTEX);
    if (!handle_) {
        Trace("*** Stethix *** link lock cannot be created: %lu\n", win::GetLastError());
        return;
    }
    KeepOpen();
    const win::DWORD result = win::WaitForSingleObject(handle_, win::INFINITE);
    if (result == win::WAIT_ABANDONED) Trace("*** Stethix *** link lock left by a holder that ended\n");
    held_ = result == win::WAIT_OBJECT_0 || result == win::WAIT_ABANDONED;
    if (!held_) {
        win::CloseHandle(handle_);
        handle_ = nullptr;
    }
}

LinkLock::~LinkLock() {
    if (held_) win::ReleaseMutex(handle_);
    if (handle_) win::CloseHandle(handle_);
}

}  // namespace stethix
