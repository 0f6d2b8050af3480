#include "autodetect/timer.h"

#include <map>
#include <mutex>

#include "win/time.h"

namespace {

// The running timers by the low word of their id, and the resolution the
// first of them set. The timer thread reads the table; the owners change it.
struct Table {
    std::mutex lock;
    std::map<win::WORD, COneShotTimer*> timers;
    win::UINT period = 0;
};

Table& Timers() {
    static Table table;
    return table;
}

constexpr win::DWORD kLongestSystemDelay = 60000;

}  // namespace

COneShotTimer::~COneShotTimer() { Stop(); }

int COneShotTimer::Start(win::DWORD delayMs) {
    if (delayMs > kLongestSystemDelay) {
        m_mode = 1;
        m_start = win::GetTickCount();
        m_delay = delayMs;
        return 0;
    }
    if (m_id != 0) return 2;
    m_mode = 0;
    Table& t = Timers();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.timers.empty()) {
        win::TIMECAPS caps{};
        if (win::timeGetDevCaps(&caps, sizeof caps) != win::TIMERR_NOERROR) return 1;
        win::UINT period = caps.wPeriodMin > 1 ? caps.wPeriodMin : 1;
        if (period > caps.wPeriodMax) period = caps.wPeriodMax;
        if (win::timeBeginPeriod(period) != win::TIMERR_NOERROR) return 1;
        t.period = period;
    }
    m_expired = false;
    const win::UINT id = win::timeSetEvent(delayMs, 100, &OneShotTimerProc, 0, win::TIME_ONESHOT);
    if (id == 0) {
        if (t.timers.empty() && t.period != 0) {
            win::timeEndPeriod(t.period);
            t.period = 0;
        }
        return 1;
    }
    m_id = id;
    t.timers[static_cast<win::WORD>(id)] = this;
    return 0;
}

bool COneShotTimer::IsExpired() const {
    // Elapsed time, so that the tick count's wrap does not matter.
    if (m_mode == 1) return win::GetTickCount() - m_start >= m_delay;
    return m_expired;
}

void COneShotTimer::Stop() {
    // A system timer started before a long delay still runs: it is stopped
    // too, so that it never fires into a destroyed object.
    if (m_id == 0) return;
    win::timeKillEvent(m_id);
    m_expired = true;
    Table& t = Timers();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.timers.erase(static_cast<win::WORD>(m_id)) != 0) m_id = 0;
    if (t.timers.empty() && t.period != 0) {
        win::timeEndPeriod(t.period);
        t.period = 0;
    }
}

void COneShotTimer::OneShotTimerProc(win::UINT id, win::UINT, win::DWORD_PTR, win::DWORD_PTR, win::DWORD_PTR) {
    Table& t = Timers();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto it = t.timers.find(static_cast<win::WORD>(id));
    if (it != t.timers.end()) it->second->m_expired = true;
}
