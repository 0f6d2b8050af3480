#include "lock.h"

#include "stethix/stethix.h"
#include "trace.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/sync.h"

namespace stethix {

LinkLock::LinkLock() {
    handle_ = win::CreateMutex(nullptr, win::FALSE, STETHIX_LINK_MUTEX);
    if (!handle_) {
        Trace("*** Stethix *** link lock cannot be created: %lu\n", win::GetLastError());
        return;
    }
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
