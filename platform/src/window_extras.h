// Private to the window sources: what the drawing and input layers keep
// per window (place, update rectangle, scroll bar state) and the hooks the
// window layer calls into them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "win/controls.h"
#include "win/gdi.h"

namespace plat {
class WindowHost;
}

namespace plat::winimpl {

struct WindowExtras {
    win::RECT rect{};        // in the parent's client coordinates (screen for top-level windows)
    bool hasUpdate = false;  // the update rectangle is not empty
    bool erase = false;
    win::RECT update{};      // client coordinates
    win::SCROLLINFO scroll{sizeof(win::SCROLLINFO), 0, 0, 0, 0, 0, 0};  // scroll bar controls
    WindowHost* host = nullptr;  // attached to this window as a root
};

// The lock over every WindowExtras.
std::mutex& ExtrasLock();
// The record of a window (created on first use); call with ExtrasLock held.
WindowExtras& ExtrasOf(uint32_t h);
// A copy, for a window that may have none yet.
WindowExtras ExtrasCopy(uint32_t h);

// Called by the window layer.
void ForgetWindowExtras(uint32_t h);  // a window is gone
void EnsureSystemClasses();           // before a class is looked up
// The child windows of h (of this process), oldest first.
std::vector<uint32_t> ChildWindowHandles(uint32_t h);

// Client area of a window in its own client coordinates, and the offset of
// its client area within its window rectangle.
win::RECT ClientRectOf(uint32_t h);
int BorderOf(uint32_t h);

}  // namespace plat::winimpl
