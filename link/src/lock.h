// The system-wide link lock, held for the life of a LinkLock.
#pragma once

#include "win/types.h"

namespace stethix {

class LinkLock {
public:
    // Opens the named mutex and waits for it without a time limit. A lock
    // whose owner died holding it is taken as well.
    LinkLock();
    // Releases and closes exactly once.
    ~LinkLock();
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;

    // False when the mutex could not be created or waited for.
    bool Held() const { return held_; }

private:
    win::HANDLE handle_ = nullptr;
    bool held_ = false;
};

}  // namespace stethix
