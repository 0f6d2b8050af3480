// Test support: a test clock that lets a test look at a dialog while the
// dialog pauses.
#pragma once

#include <cstdint>
#include <functional>

#include "plat/clock.h"

namespace adtest {

struct WatchingClock : plat::FakeClock {
    std::function<void()> onSleep;
    void Sleep(uint32_t ms) override {
        if (onSleep) onSleep();
        FakeClock::Sleep(ms);
    }
};

}  // namespace adtest
