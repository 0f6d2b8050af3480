/*
 * Supplies wall time, a millisecond tick, sleeping and the time zone through a replaceable Clock,
 * and builds C-style calendar conversions on top. GetClock hands out the installed clock or else
 * the system one, and the conversions ask it for the zone on each call. Wall time counts 100-ns
 * units from 1601, while the conversions work in seconds from 1970. FakeClock keeps its own time,
 * which moves only through its setters, Advance and Sleep.
 */
#include "plat/clock.h"

#include <sched.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "civil.h"

namespace plat {

namespace {

// The system clock, with the zone the environment names. The zone is read
// again when $TZ changes.
class SystemClock : public Clock {
public:
    FileTimeValue Now() const override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100 + civil::kFileTimeUnixOffset;
    }

    // A steady clock, so that changes to the wall time do not disturb deadlines measured in ticks.
    uint64_t Tick() const override {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }

    std::shared_ptr<const TimeZone> Zone() const override {
        const char* env = std::getenv("TZ");
        // The "=" keeps an empty TZ ("=") apart from an unset one ("").
        const std::string key = env ? std::string("=") + env : std::string();
        std::lock_guard lock(mutex_);
        if (!zone_ || key != zoneKey_) {
            zone_ = TimeZone::FromEnvironment();
            zoneKey_ = key;
        }
        // Returned as a shared pointer, so a caller's zone outlives its replacement in the cache.
        return zone_;
    }

    void Sleep(uint32_t ms) override {
        if (ms == 0) sched_yield();
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadline,
                   const std::function<bool()>& ready) override {
        // The deadline is in Tick() milliseconds. One already passed gives a zero wait, which
        // still tests ready once.
        const uint64_t now = Tick();
        const auto left = std::chrono::milliseconds(deadline > now ? deadline - now : 0);
        return cv.wait_until(lock, std::chrono::steady_clock::now() + left, ready);
    }

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const TimeZone> zone_;
    mutable std::string zoneKey_;
};

std::mutex g_clockMutex;
// Callers hold g_clockMutex. Null means that no clock is installed.
std::shared_ptr<Clock>& InstalledClock() {
    static std::shared_ptr<Clock> clock;
    return clock;
}

std::shared_ptr<Clock> SystemClockInstance() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

// Takes seconds with the zone offset already added. Floor division keeps times before 1970 right:
// -1 becomes day -1 and second 86399, which is 1969-12-31 23:59:59.
void ToTm(int64_t local, std::tm& out, bool dst) {
    const int64_t days = civil::FloorDiv(local, civil::kSecondsPerDay);
    const int64_t secs = local - days * civil::kSecondsPerDay;
    const civil::Date date = civil::CivilFromDays(days);
    out = {};
    out.tm_year = static_cast<int>(date.year - 1900);
    out.tm_mon = date.month - 1;
    out.tm_mday = date.day;
    out.tm_hour = static_cast<int>(secs / 3600);
    out.tm_min = static_cast<int>(secs / 60 % 60);
    out.tm_sec = static_cast<int>(secs % 60);
    out.tm_wday = civil::Weekday(days);
    out.tm_yday = civil::DayOfYear(date.year, date.month, date.day) - 1;
    out.tm_isdst = dst ? 1 : 0;
}

// Years the conversions reach; far beyond what any date of the suite needs,
// and small enough that no field overflows.
constexpr int64_t kMaxYear = 1000000;

bool YearInReach(int64_t t) { return t > -kMaxYear * 366 * civil::kSecondsPerDay && t < kMaxYear * 366 * civil::kSecondsPerDay; }

}  // namespace

// The caller shares ownership, so a clock swapped out by SetClock lives on until its last user
// lets go.
std::shared_ptr<Clock> GetClock() {
    std::lock_guard lock(g_clockMutex);
    if (InstalledClock()) return InstalledClock();
    return SystemClockInstance();
}

// Passing null brings the system clock back.
void SetClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(g_clockMutex);
    InstalledClock() = std::move(clock);
}

FakeClock::FakeClock()
    : now_((civil::DaysFromCivil(2000, 1, 1) * civil::kSecondsPerDay) * civil::kFileTimeUnitsPerSecond +
           civil::kFileTimeUnixOffset),
      tick_(10000000),
      zone_(TimeZone::Utc()) {}

FileTimeValue FakeClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

uint64_t FakeClock::Tick() const {
    std::lock_guard lock(mutex_);
    return tick_;
}

std::shared_ptr<const TimeZone> FakeClock::Zone() const {
    std::lock_guard lock(mutex_);
    return zone_;
}

// Returns at once: the sleep is simulated by moving the time forward.
void FakeClock::Sleep(uint32_t ms) { Advance(ms); }

bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadline,
                          const std::function<bool()>& ready) {
    // Time moves only when someone advances it, which does not notify the
    // waiter's condition: look again every millisecond.
    for (;;) {
        // Tested before the deadline, so a condition that holds exactly at the deadline still
        // counts as met.
        if (ready()) return true;
        if (Tick() >= deadline) return false;
        // Releases the caller's lock for the wait, which lets other threads change what ready
        // looks at.
        cv.wait_for(lock, std::chrono::milliseconds(1));
    }
}

// Moves the wall time only; tick_ stays, so deadlines in ticks are unaffected.
void FakeClock::SetNow(FileTimeValue utc) {
    std::lock_guard lock(mutex_);
    now_ = utc;
}

void FakeClock::SetNowUtc(int year, int month, int day, int hour, int minute, int second) {
    const int64_t t = civil::DaysFromCivil(year, month, day) * civil::kSecondsPerDay + hour * 3600 + minute * 60 + second;
    SetNow(t * civil::kFileTimeUnitsPerSecond + civil::kFileTimeUnixOffset);
}

bool FakeClock::SetZone(std::string_view name) {
    auto zone = TimeZone::Load(name);
    // An unknown name leaves the current zone in force.
    if (!zone) return false;
    std::lock_guard lock(mutex_);
    zone_ = std::move(zone);
    return true;
}

// Moves both times under one lock, so they advance together; a millisecond is 10000 units of 100
// ns.
void FakeClock::Advance(uint64_t ms) {
    std::lock_guard lock(mutex_);
    tick_ += ms;
    now_ += static_cast<int64_t>(ms) * 10000;
}

// Rounds down, so half a second before 1970 gives -1 and not 0.
int64_t UnixTime() {
    return civil::FloorDiv(GetClock()->Now() - civil::kFileTimeUnixOffset, civil::kFileTimeUnitsPerSecond);
}

bool UtcTime(int64_t t, std::tm& out) {
    if (!YearInReach(t)) return false;
    ToTm(t, out, false);
    return true;
}

bool LocalTime(int64_t t, std::tm& out) {
    if (!YearInReach(t)) return false;
    // The offset is the one in force at t itself, so it follows daylight saving.
    const TimeZone::Info info = GetClock()->Zone()->At(t);
    ToTm(t + info.offset, out, info.dst);
    return true;
}

// Accepts fields out of range and writes the normalised ones back: tm_year 124 with tm_mon 13
// makes 1501 months, hence February 2025, and tm_mday 0 is the last day of the month before.
// Returns -1 when out of reach.
int64_t MakeLocalTime(std::tm& tm) {
    // Normalise month into year first, then count everything else in seconds.
    const int64_t months = int64_t{tm.tm_year} * 12 + tm.tm_mon;
    const int64_t year = civil::FloorDiv(months, 12) + 1900;
    const int month = static_cast<int>(civil::FloorMod(months, 12)) + 1;
    if (year < -kMaxYear || year > kMaxYear) return -1;
    const int64_t local = (civil::DaysFromCivil(year, month, 1) + tm.tm_mday - 1) * civil::kSecondsPerDay +
                          int64_t{tm.tm_hour} * 3600 + int64_t{tm.tm_min} * 60 + tm.tm_sec;
    if (!YearInReach(local)) return -1;
    // The sign of tm_isdst is all that counts; it is reduced to -1, 0 or 1 for ToUtc.
    const int64_t t = GetClock()->Zone()->ToUtc(local, tm.tm_isdst < 0 ? -1 : (tm.tm_isdst > 0 ? 1 : 0));
    if (!LocalTime(t, tm)) return -1;
    return t;
}

// Negated to match the C library's timezone variable, which counts seconds west of UTC: an offset
// of 3600 gives -3600.
long TimezoneSeconds() { return -static_cast<long>(GetClock()->Zone()->YearlyRule().standardOffset); }

}  // namespace plat
