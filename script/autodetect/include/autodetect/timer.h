// A one-shot timer that a waiting loop polls: its callback runs on the
// multimedia timer thread and only raises the expired flag.
#pragma once

#include <atomic>

#include "win/types.h"

class COneShotTimer {
public:
    COneShotTimer() = default;
    COneShotTimer(const COneShotTimer&) = delete;
    COneShotTimer& operator=(const COneShotTimer&) = delete;
    ~COneShotTimer();

    // 0 started; 1 the system refused; 2 already running. Delays above
    // 60000 ms are measured with the tick count instead.
    int Start(win::DWORD delayMs);
    bool IsExpired() const;
    void Stop();

private:
    static void OneShotTimerProc(win::UINT id, win::UINT msg, win::DWORD_PTR user, win::DWORD_PTR, win::DWORD_PTR);

    win::BYTE m_mode = 0;  // 0 system timer, 1 tick count
    win::UINT m_id = 0;
    std::atomic<bool> m_expired{false};
    win::DWORD m_start = 0;
    win::DWORD m_delay = 0;
};
