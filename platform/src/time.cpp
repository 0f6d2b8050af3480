/*
 * Converts between Windows time forms and runs one-shot multimedia timers, with time, ticks and
 * zone all taken from the platform clock. File times are handled as signed 64-bit counts of 100-ns
 * units, and zone lookups use whole seconds since 1970. Conversions check their input first and
 * refuse results that leave the non-negative range. Timers wait in one shared table served by a
 * single background thread, which calls each callback with the table unlocked.
 */
#include "win/time.h"

#include <map>
#include <thread>

#include "civil.h"
#include "plat/clock.h"
#include "win/errors.h"

namespace win {

namespace {

using namespace plat::civil;

// Joins the halves as unsigned values, so the low half is not sign-extended: high 1 and low 0 give
// 4294967296.
int64_t FromFileTime(const FILETIME& ft) {
    return static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

FILETIME ToFileTime(int64_t v) {
    return {static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu), static_cast<DWORD>(static_cast<uint64_t>(v) >> 32)};
}

// 100-ns units since 1601 to the broken-down form; v must not be negative.
SYSTEMTIME ToSystemTime(int64_t v) {
    const int64_t units = v - kFileTimeUnixOffset;
    // Rounding down keeps the remainders non-negative before 1970: units of -1 give second -1, day
    // -1 and 86399 seconds into that day, so 23:59:59.999.
    const int64_t secs = FloorDiv(units, kFileTimeUnitsPerSecond);
    const int64_t days = FloorDiv(secs, kSecondsPerDay);
    const int64_t inDay = secs - days * kSecondsPerDay;
    const Date date = CivilFromDays(days);
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(date.year);
    st.wMonth = static_cast<WORD>(date.month);
    st.wDayOfWeek = static_cast<WORD>(Weekday(days));
    st.wDay = static_cast<WORD>(date.day);
    st.wHour = static_cast<WORD>(inDay / 3600);
    st.wMinute = static_cast<WORD>(inDay / 60 % 60);
    st.wSecond = static_cast<WORD>(inDay % 60);
    st.wMilliseconds = static_cast<WORD>((units - secs * kFileTimeUnitsPerSecond) / 10000);
    return st;
}

int64_t UnixSeconds(int64_t fileTime) { return FloorDiv(fileTime - kFileTimeUnixOffset, kFileTimeUnitsPerSecond); }

// The largest file time with the top bit clear, the same limit the checks on dwHighDateTime
// enforce.
constexpr int64_t kMaxFileTime = INT64_MAX;

}  // namespace

// Keeps the low 32 bits, so the count wraps to 0 after 4294967295.
DWORD GetTickCount() { return static_cast<DWORD>(plat::GetClock()->Tick()); }

void Sleep(DWORD ms) { plat::GetClock()->Sleep(ms); }

void GetSystemTime(SYSTEMTIME* utc) {
    if (utc) *utc = ToSystemTime(plat::GetClock()->Now());
}

void GetLocalTime(SYSTEMTIME* local) {
    if (!local) return;
    const auto clock = plat::GetClock();
    // One reading serves both the offset lookup and the sum, so the two agree even at a zone
    // change.
    const int64_t now = clock->Now();
    *local = ToSystemTime(now + int64_t{clock->Zone()->At(UnixSeconds(now)).offset} * kFileTimeUnitsPerSecond);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    // The month is checked before DaysInMonth uses it. wDayOfWeek is neither checked nor used.
    if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
        st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // For 1970-01-02 00:00:01.005 this is 86401 seconds, which makes 864,010,050,000 units before
    // the 1601 offset is added.
    const int64_t secs = DaysFromCivil(st->wYear, st->wMonth, st->wDay) * kSecondsPerDay + st->wHour * 3600 +
                         st->wMinute * 60 + st->wSecond;
    *ft = ToFileTime(secs * kFileTimeUnitsPerSecond + st->wMilliseconds * 10000LL + kFileTimeUnixOffset);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *st = ToSystemTime(FromFileTime(*ft));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local || (utc->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t v = FromFileTime(*utc);
    const int64_t shift = int64_t{plat::GetClock()->Zone()->At(UnixSeconds(v)).offset} * kFileTimeUnitsPerSecond;
    // The upper bound is tested before the sum is formed, so the addition cannot overflow. A file
    // time of 0 in a zone an hour behind UTC would turn negative and is refused.
    if ((shift > 0 && v > kMaxFileTime - shift) || v + shift < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *local = ToFileTime(v + shift);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (!local || !utc || (local->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int64_t v = FromFileTime(*local);
    const int64_t secs = UnixSeconds(v);
    // ToUtc works in whole seconds, so the fraction, 0 to 9,999,999 units, is set aside here and
    // added back to the result.
    const int64_t rest = v - kFileTimeUnixOffset - secs * kFileTimeUnitsPerSecond;
    const int64_t utcSecs = plat::GetClock()->Zone()->ToUtc(secs);
    // In a zone an hour ahead of UTC the shift is -3600 seconds, or -36,000,000,000 units.
    const int64_t shift = (utcSecs - secs) * kFileTimeUnitsPerSecond;
    if ((shift > 0 && v > kMaxFileTime - shift) || v + shift < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *utc = ToFileTime(utcSecs * kFileTimeUnitsPerSecond + rest + kFileTimeUnixOffset);
    return TRUE;
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tz) {
    if (!tz) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    const auto clock = plat::GetClock();
    const auto zone = clock->Zone();
    const plat::TimeZone::Rule rule = zone->YearlyRule();
    *tz = {};
    auto copyName = [](WCHAR* out, const std::string& name) {
        // Stops at 31 characters; the structure was zeroed above, so the name stays terminated.
        for (size_t i = 0; i < name.size() && i < 31; ++i) out[i] = static_cast<unsigned char>(name[i]);
    };
    auto change = [](SYSTEMTIME& st, const plat::TimeZone::Change& c) {
        const int32_t time = static_cast<int32_t>(FloorMod(c.time, kSecondsPerDay));
        st.wMonth = static_cast<WORD>(c.month);
        // With wYear left at 0, Windows reads wDay as the week within the month, not as a date.
        st.wDay = static_cast<WORD>(c.week);
        st.wDayOfWeek = static_cast<WORD>(c.weekday);
        st.wHour = static_cast<WORD>(time / 3600);
        st.wMinute = static_cast<WORD>(time / 60 % 60);
        st.wSecond = static_cast<WORD>(time % 60);
    };
    // Windows counts the bias from local time to UTC, in minutes: an offset of 3600 seconds
    // becomes -60.
    tz->Bias = -rule.standardOffset / 60;
    copyName(tz->StandardName, rule.standardName);
    copyName(tz->DaylightName, rule.daylightName);
    // The change dates and DaylightBias stay zero for such a zone.
    if (!rule.hasDaylight) return TIME_ZONE_ID_UNKNOWN;
    change(tz->StandardDate, rule.toStandard);
    change(tz->DaylightDate, rule.toDaylight);
    // Relative to Bias: offsets of 7200 and 3600 seconds give -60.
    tz->DaylightBias = -(rule.daylightOffset - rule.standardOffset) / 60;
    return zone->At(UnixSeconds(clock->Now())).dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// ---------------------------------------------------------------------------
// Multimedia timers

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

// Add and Kill change the table under mutex_ and bump generation_; Run sees the bump, leaves its
// wait and chooses the next event again.
class TimerService {
public:
    static TimerService& Instance() {
        // Never destroyed: its thread may still wait when the process ends.
        static TimerService* service = new TimerService;
        return *service;
    }

    UINT Add(UINT delay, LPTIMECALLBACK callback, DWORD_PTR user) {
        auto clock = plat::GetClock();
        std::lock_guard lock(mutex_);
        const UINT id = FreeId();
        if (id == 0) return 0;
        // Braced initialisers run left to right, so the tick is read before the clock pointer is
        // moved away. The event keeps that clock, because its due tick means nothing on another
        // one.
        pending_[id] = {clock->Tick() + delay, std::move(clock), callback, user};
        if (!started_) {
            // The new thread blocks on mutex_ until Add returns, so it finds the event already in
            // the table.
            std::thread([this] { Run(); }).detach();
            started_ = true;
        }
        ++generation_;
        cv_.notify_all();
        return id;
    }

    // Removes a waiting event, or waits for its callback to return if that is running. False means
    // the id is neither waiting nor running.
    bool Kill(UINT id) {
        std::unique_lock lock(mutex_);
        if (pending_.erase(id) > 0) {
            ++generation_;
            cv_.notify_all();
            return true;
        }
        if (id == 0 || running_ != id) return false;
        // A callback that kills its own timer must not wait, as it would be waiting for itself.
        if (std::this_thread::get_id() != timerThread_) cv_.wait(lock, [&] { return running_ != id; });
        return true;
    }

private:
    struct Event {
        uint64_t due;
        std::shared_ptr<plat::Clock> clock;
        LPTIMECALLBACK callback;
        DWORD_PTR user;
    };

    // Ids run through 1..0xFFFF, so the low 16 bits of a pending id are
    // unique and an id comes back only after all others were used.
    UINT FreeId() {
        for (UINT tries = 0; tries < 0xFFFF; ++tries) {
            // Steps from 65535 back to 1 and never yields 0, which stands for "no timer".
            lastId_ = lastId_ % 0xFFFF + 1;
            // The running id has left the table but is still taken; reusing it would let Kill
            // mistake one timer for the other.
            if (lastId_ != running_ && pending_.count(lastId_) == 0) return lastId_;
        }
        return 0;
    }

    void Run() {
        std::unique_lock lock(mutex_);
        timerThread_ = std::this_thread::get_id();
        for (;;) {
            if (pending_.empty()) {
                cv_.wait(lock, [&] { return !pending_.empty(); });
                continue;
            }
            // The event with the least time left on its own clock.
            auto next = pending_.begin();
            int64_t least = INT64_MAX;
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                // The unsigned difference is read as signed, so an overdue event comes out
                // negative: due 100 at tick 130 gives -30.
                const int64_t left = static_cast<int64_t>(it->second.due - it->second.clock->Tick());
                if (left < least) {
                    least = left;
                    next = it;
                }
            }
            if (least <= 0) {
                const UINT id = next->first;
                // Taken out of the table before the call, so the event fires once and the
                // callback's data no longer depends on the table.
                const Event event = std::move(next->second);
                pending_.erase(next);
                running_ = id;
                // The callback may itself call Add or Kill, which lock mutex_. While it runs,
                // other timers that fall due have to wait.
                lock.unlock();
                event.callback(id, 0, event.user, 0, 0);
                lock.lock();
                running_ = 0;
                // Wakes a Kill that is waiting for this callback to end.
                cv_.notify_all();
                continue;
            }
            const uint64_t generation = generation_;
            // This copy keeps the clock alive if Kill erases the event during the wait.
            const auto clock = next->second.clock;
            // Ends at the due tick or on a change to the table; in both cases the loop scans again
            // before it fires anything.
            clock->WaitUntil(lock, cv_, next->second.due, [&] { return generation_ != generation; });
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<UINT, Event> pending_;
    UINT lastId_ = 0;
    // Id of the event whose callback is running, or 0 for none.
    UINT running_ = 0;
    uint64_t generation_ = 0;
    bool started_ = false;
    std::thread::id timerThread_;
};

}  // namespace

// Accepts only one-shot timers with a function callback; 0 reports failure, also when all ids are
// in use.
MMRESULT timeSetEvent(UINT delay, UINT /*resolution*/, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    if (!callback || flags != (TIME_ONESHOT | TIME_CALLBACK_FUNCTION) || delay < kPeriodMin || delay > kPeriodMax)
        return 0;
    return TimerService::Instance().Add(delay, callback, user);
}

MMRESULT timeKillEvent(UINT id) { return TimerService::Instance().Kill(id) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM; }

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

// Only checks the range and keeps no state, so timeEndPeriod can share it and calls need not be
// paired.
MMRESULT timeBeginPeriod(UINT period) {
    return period >= kPeriodMin && period <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT period) { return timeBeginPeriod(period); }

}  // namespace win
