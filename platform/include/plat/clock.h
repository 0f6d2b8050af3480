// The process clock: wall time (UTC), a monotonic tick count and the local
// time zone. Every reading of "now", every tick count and every Sleep of
// the suite goes through the clock that is installed for the process, so a
// test can pin the time and the zone and let long waits pass at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace plat {

// A time zone: a zone of the time-zone database ("Europe/Berlin",
// "Asia/Tokyo", "UTC") or a POSIX TZ rule ("JST-9",
// "CET-1CEST,M3.5.0,M10.5.0/3"). Times are Unix seconds.
class TimeZone {
public:
    // Null when the name is neither a database zone nor a valid rule.
    static std::shared_ptr<const TimeZone> Load(std::string_view name);
    static std::shared_ptr<const TimeZone> Utc();
    // The zone the environment names: $TZ, else /etc/localtime; UTC when
    // neither can be read.
    static std::shared_ptr<const TimeZone> FromEnvironment();

    struct Info {
        int32_t offset = 0;  // seconds east of UTC
        bool dst = false;
        std::string abbreviation;
    };
    // What holds at a moment.
    Info At(int64_t utc) const;

    // The moment a local wall-clock reading (written as if it were UTC)
    // stands for. dst < 0 lets the zone decide: a reading that occurs twice
    // is taken at its first occurrence, one skipped by a change forward is
    // read with the offset before the change. dst 0 or 1 reads it as
    // standard or daylight time, as the C library's mktime does.
    int64_t ToUtc(int64_t local, int dst = -1) const;

    // The yearly rule of the zone as it stands for future years. A change
    // date is the week-th weekday (0 Sunday) of a month, week 5 meaning the
    // last one, at a local time of day in seconds (possibly outside 0..24 h).
    struct Change {
        int month = 0;
        int week = 0;
        int weekday = 0;
        int32_t time = 0;
    };
    struct Rule {
        std::string standardName, daylightName;
        int32_t standardOffset = 0;  // seconds east of UTC
        int32_t daylightOffset = 0;
        bool hasDaylight = false;     // toDaylight and toStandard are set
        Change toDaylight, toStandard;
    };
    Rule YearlyRule() const;

    const std::string& Name() const;

    struct Data;
    explicit TimeZone(std::shared_ptr<const Data> data);

private:
    std::shared_ptr<const Data> data_;
};

// 100-ns units since 1601-01-01 00:00 UTC: the scale of a file time.
using FileTimeValue = int64_t;

class Clock {
public:
    virtual ~Clock() = default;
    // Wall time, UTC.
    virtual FileTimeValue Now() const = 0;
    // Milliseconds on a monotonic count.
    virtual uint64_t Tick() const = 0;
    virtual std::shared_ptr<const TimeZone> Zone() const = 0;
    virtual void Sleep(uint32_t ms) = 0;
    // With lock held, waits on cv until ready() holds (true) or the tick
    // count reaches deadline (false).
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadline,
                           const std::function<bool()>& ready) = 0;
};

// The clock of the process; the system clock unless a test set another.
std::shared_ptr<Clock> GetClock();
// Installs a clock for the whole process; null brings back the system clock.
void SetClock(std::shared_ptr<Clock> clock);

// A clock for tests: "now" and the zone are pinned and move only when the
// test moves them or when someone sleeps (Sleep advances the time and
// returns at once). Waits on it end as soon as time has been advanced past
// their deadline.
class FakeClock : public Clock {
public:
    // Starts at 2000-01-01 00:00:00 UTC in UTC.
    FakeClock();
    FileTimeValue Now() const override;
    uint64_t Tick() const override;
    std::shared_ptr<const TimeZone> Zone() const override;
    void Sleep(uint32_t ms) override;
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadline,
                   const std::function<bool()>& ready) override;

    void SetNow(FileTimeValue utc);
    void SetNowUtc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    // False (zone unchanged) when the name is unknown.
    bool SetZone(std::string_view name);
    void Advance(uint64_t ms);

private:
    mutable std::mutex mutex_;
    FileTimeValue now_;
    uint64_t tick_;
    std::shared_ptr<const TimeZone> zone_;
};

// The C library's time functions, on the process clock and its zone.
// Times are 64-bit Unix seconds, with no limit to 1970..2037.
int64_t UnixTime();
bool LocalTime(int64_t t, std::tm& out);
bool UtcTime(int64_t t, std::tm& out);
// Like mktime: normalises the fields, fills weekday, day of the year and
// the daylight flag; -1 when the year is out of reach.
int64_t MakeLocalTime(std::tm& tm);
// The standard offset of the zone in seconds west of UTC.
long TimezoneSeconds();

}  // namespace plat
