// The one-shot wait timer over the multimedia timer service.
#include <mutex>
#include <unordered_map>

#include "vtrans/proxy.h"
#include "win/time.h"
#include "win/window.h"

namespace {

// The library's timer map: the low 16 bits of an event id to the timer
// that started it. The lock is held while an event is started and entered,
// and by the callback while it looks up, so that an event that fires
// before it is entered still finds its timer.
struct TimerMap {
    std::mutex lock;
    std::unordered_map<uint16_t, COneShotTimer*> timers;
    win::UINT resolution = 0;
};

TimerMap& Timers() {
    static TimerMap* map = new TimerMap();   // outlives every timer, also at unload
    return *map;
}

void TimerCallback(win::UINT timerId, win::UINT, win::DWORD_PTR, win::DWORD_PTR, win::DWORD_PTR) {
    COneShotTimer::Expire(timerId);
}

}  // namespace

COneShotTimer::~COneShotTimer() { Stop(); }

int COneShotTimer::Start(win::DWORD delayMs) {
    if (m_uTimerId.load() != 0) return 2;
    m_bExpired = 1;   // a refused start reads as expired
    win::TIMECAPS caps{};
    if (win::timeGetDevCaps(&caps, sizeof(caps)) != win::TIMERR_NOERROR) return 1;
    win::UINT resolution = caps.wPeriodMin < 1 ? 1 : caps.wPeriodMin;
    if (resolution > caps.wPeriodMax) resolution = caps.wPeriodMax;
    TimerMap& map = Timers();
    std::lock_guard<std::mutex> lock(map.lock);
    map.resolution = resolution;
    if (win::timeBeginPeriod(resolution) != win::TIMERR_NOERROR) return 1;
    m_bExpired = 0;
    const win::UINT id = win::timeSetEvent(delayMs, 100, TimerCallback, 100, win::TIME_ONESHOT);
    if (id == 0) {
        m_bExpired = 1;
        win::timeEndPeriod(resolution);
        return 1;
    }
    map.timers[static_cast<uint16_t>(id & 0xFFFF)] = this;
    m_uTimerId = id;
    return 0;
}

void COneShotTimer::Stop() {
    const win::UINT id = m_uTimerId.load();
    if (id == 0) return;
    win::timeKillEvent(id);
    m_bExpired = 1;
    TimerMap& map = Timers();
    std::lock_guard<std::mutex> lock(map.lock);
    auto found = map.timers.find(static_cast<uint16_t>(id & 0xFFFF));
    if (found != map.timers.end() && found->second == this) map.timers.erase(found);
    m_uTimerId = 0;
    win::timeEndPeriod(map.resolution);
}

void COneShotTimer::Expire(win::UINT timerId) {
    TimerMap& map = Timers();
    std::lock_guard<std::mutex> lock(map.lock);
    auto found = map.timers.find(static_cast<uint16_t>(timerId & 0xFFFF));
    if (found != map.timers.end()) found->second->m_bExpired = 1;
}

void PumpingWait(COneShotTimer& timer, win::DWORD ms) {
    timer.Start(ms);
    while (!timer.IsExpired()) {
        if (plat::MessageQueueHasInput())
            plat::PumpMessages();
        else
            win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 5, win::QS_ALLINPUT);
    }
    timer.Stop();
}
