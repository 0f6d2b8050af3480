/*
 * Tests the time functions and the multimedia timers, mostly on a fake clock that the fixture
 * installs for the whole process. Sleep moves that clock forward, which makes long waits instant
 * and lets timers fall due at exact moments. Conversions are checked by turning short texts into
 * time structures and back. The timer callbacks report to the test thread through a shared record,
 * and the last test runs on the system clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "plat/clock.h"
#include "win/errors.h"
#include "win/time.h"

using namespace win;

namespace {

// The clock is installed before each test and dropped after it. Passing nullptr brings back the
// system clock, which the plain TEST cases in this file rely on.
class FakeClockTest : public ::testing::Test {
protected:
    void SetUp() override { plat::SetClock(clock); }
    void TearDown() override { plat::SetClock(nullptr); }
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>();
};

// Does no range check, so the tests can also build invalid dates with it. The weekday stays 0; the
// conversion to a file time does not look at it.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

// Leaves out the weekday, which the tests compare on its own where it matters.
std::string Text(const SYSTEMTIME& st) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond, st.wMilliseconds);
    return buf;
}

// "YYYY-MM-DD HH:MM:SS" to a file time.
FILETIME Ft(const char* text) {
    int y, mo, d, h, mi, s;
    // Fatal ASSERT_ checks need a void function, and this one returns a value, so failures are
    // reported with EXPECT_ and the text is added to the message.
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << text;
    const SYSTEMTIME st = St(y, mo, d, h, mi, s);
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << text;
    return ft;
}

std::string Text(const FILETIME& ft) {
    SYSTEMTIME st{};
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
    // Keeps the first 19 characters, "YYYY-MM-DD HH:MM:SS", and so drops the milliseconds, to
    // match the texts in the case tables.
    return Text(st).substr(0, 19);
}

}  // namespace

TEST_F(FakeClockTest, SleepAdvancesThePinnedTimeAndReturnsAtOnce) {
    clock->SetNowUtc(2024, 1, 1, 12, 0, 0);
    const DWORD tick = GetTickCount();
    const auto start = std::chrono::steady_clock::now();
    Sleep(3000);
    Sleep(3000);
    // Six seconds pass on the fake clock; less than three on the real one shows that neither Sleep
    // blocked.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(GetTickCount() - tick, 6000u);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(Text(st), "2024-01-01 12:00:06.000");
    EXPECT_EQ(st.wDayOfWeek, 1);  // a Monday
}

TEST_F(FakeClockTest, LocalTimeFollowsThePinnedZoneAcrossDaylightChanges) {
    struct Case {
        const char* zone;
        const char* utc;
        const char* local;
        const char* back = nullptr;  // the local time read back, when not utc
    } cases[] = {
        {"Europe/Berlin", "2024-03-31 00:59:59", "2024-03-31 01:59:59"},
        {"Europe/Berlin", "2024-03-31 01:00:00", "2024-03-31 03:00:00"},
        {"Europe/Berlin", "2024-10-27 00:59:59", "2024-10-27 02:59:59"},
        {"Europe/Berlin", "2024-10-27 01:00:00", "2024-10-27 02:00:00", "2024-10-27 00:00:00"},  // occurs twice
        {"Europe/Berlin", "1960-07-01 12:00:00", "1960-07-01 13:00:00"},  // no daylight saving then
        {"Europe/Berlin", "2050-07-01 12:00:00", "2050-07-01 14:00:00"},  // from the zone's rule
        {"Europe/Berlin", "2050-12-01 12:00:00", "2050-12-01 13:00:00"},
        {"Australia/Sydney", "2024-01-15 00:00:00", "2024-01-15 11:00:00"},
        {"Australia/Sydney", "2024-07-15 00:00:00", "2024-07-15 10:00:00"},
        {"Asia/Tokyo", "2024-07-01 20:00:00", "2024-07-02 05:00:00"},
        {"UTC", "2024-07-01 20:00:00", "2024-07-01 20:00:00"},
        {"JST-9", "1800-01-01 00:00:00", "1800-01-01 09:00:00"},
    };
    // Each case goes from UTC to local and back. Berlin's 2024-10-27 01:00 UTC becomes 02:00
    // local, a reading that also occurred an hour earlier in summer time. The way back picks that
    // first occurrence, 00:00 UTC, hence the separate back text. "JST-9" is a POSIX zone string,
    // where the minus sign means east of Greenwich, so local time is nine hours ahead.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.utc);
        ASSERT_TRUE(clock->SetZone(c.zone));
        const FILETIME utc = Ft(c.utc);
        FILETIME local{}, back{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        EXPECT_EQ(Text(local), c.local);
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(Text(back), c.back ? c.back : c.utc);
    }

    // A local time skipped by the change forward, and one that occurs twice.
    ASSERT_TRUE(clock->SetZone("Europe/Berlin"));
    FILETIME utc{};
    // Clocks jump from 02:00 to 03:00 that night, so 02:30 never shows. It is read with the
    // standard offset of one hour, giving 01:30 UTC.
    const FILETIME skipped = Ft("2024-03-31 02:30:00");
    ASSERT_TRUE(LocalFileTimeToFileTime(&skipped, &utc));
    EXPECT_EQ(Text(utc), "2024-03-31 01:30:00");
    // Read as the first of the two, in summer time: 02:30 less two hours is 00:30 UTC.
    const FILETIME twice = Ft("2024-10-27 02:30:00");
    ASSERT_TRUE(LocalFileTimeToFileTime(&twice, &utc));
    EXPECT_EQ(Text(utc), "2024-10-27 00:30:00");

    // SetZone reports a name it cannot use by returning false, be it a path leading elsewhere or a
    // zone that does not exist.
    EXPECT_FALSE(clock->SetZone("../etc/passwd"));
    EXPECT_FALSE(clock->SetZone("No/Such_Zone"));
}

TEST(FileTimes, ConvertBothWaysAndRefuseFieldsOutOfRange) {
    struct Case {
        SYSTEMTIME st;
        uint64_t value;
        WORD weekday;
    } cases[] = {
        {St(1601, 1, 1), 0, 1},
        {St(1970, 1, 1), 116444736000000000ULL, 4},
        {St(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL, 2},
        {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ULL, 5},
    };
    // A file time counts 100-nanosecond steps from 1601-01-01, so that date gives 0 and 1970-01-01
    // gives 11644473600 seconds times ten million. The weekday counts from Sunday as 0 and is
    // worked out on the way back, since St leaves it unset.
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.st));
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
        // The two halves are joined by hand because FILETIME is a pair of 32-bit fields, not one
        // 64-bit number.
        EXPECT_EQ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, c.value);
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(Text(back), Text(c.st));
        EXPECT_EQ(back.wDayOfWeek, c.weekday);
    }

    // Each entry breaks one rule: a year before the epoch, a day the month lacks (2001 is no leap
    // year), a month of 13 or 0, a day of 0, or a time field one past its largest value. None may
    // be carried over into the next field, unlike in MakeLocalTime.
    const SYSTEMTIME bad[] = {St(1600, 12, 31), St(2001, 2, 29), St(2000, 13, 1), St(2000, 0, 1), St(2000, 4, 31),
                              St(2000, 1, 0),   St(2000, 1, 1, 24), St(2000, 1, 1, 0, 60), St(2000, 1, 1, 0, 0, 60),
                              St(2000, 1, 1, 0, 0, 0, 1000)};
    for (const SYSTEMTIME& st : bad) {
        FILETIME ft{};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Text(st);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The high half comes second in the initializer, so this is 2 to the power of 63, the first
    // value with the top bit set, which is refused.
    const FILETIME tooLate{0, 0x80000000u};
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
}

TEST_F(FakeClockTest, RuntimeTimeFunctionsUseTheClockAndItsZone) {
    ASSERT_TRUE(clock->SetZone("Europe/Berlin"));
    clock->SetNowUtc(2024, 7, 1, 10, 0, 0);
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(Text(st), "2024-07-01 12:00:00.000");

    const int64_t now = plat::UnixTime();
    EXPECT_EQ(now, 1719828000);
    std::tm tm{};
    ASSERT_TRUE(plat::LocalTime(now, tm));
    EXPECT_EQ(tm.tm_hour, 12);
    EXPECT_EQ(tm.tm_isdst, 1);
    EXPECT_EQ(tm.tm_wday, 1);
    // Counted from 0: the six months before July have 182 days in the leap year 2024.
    EXPECT_EQ(tm.tm_yday, 182);
    ASSERT_TRUE(plat::UtcTime(now, tm));
    EXPECT_EQ(tm.tm_hour, 10);

    // The same wall-clock reading as summer time, as standard time, and
    // left to the zone; out-of-range fields are carried over.
    struct Case {
        int isdst;
        int64_t expected;
    } cases[] = {{-1, now}, {1, now}, {0, now + 3600}};
    // June 30 at hour 36 carries over to July 1, 12:00. With summer time, given or found from the
    // zone, that is 10:00 UTC, the same as now. Read as standard time it is 11:00 UTC, 3600
    // seconds later.
    for (const Case& c : cases) {
        std::tm local{};
        local.tm_year = 124;
        local.tm_mon = 5;
        local.tm_mday = 30;
        local.tm_hour = 36;
        local.tm_isdst = c.isdst;
        EXPECT_EQ(plat::MakeLocalTime(local), c.expected) << c.isdst;
    }
    // A year past 2037 is not clamped.
    std::tm far{};
    far.tm_year = 2050 - 1900;
    far.tm_mon = 6;
    far.tm_mday = 1;
    far.tm_isdst = -1;
    // Midnight in Berlin summer time, 22:00 UTC the day before. The value no longer fits a signed
    // 32-bit time.
    EXPECT_EQ(plat::MakeLocalTime(far), 2540239200);

    // Seconds west of UTC for standard time: -3600 although the clock stands in July, when Berlin
    // is two hours ahead.
    EXPECT_EQ(plat::TimezoneSeconds(), -3600);
    ASSERT_TRUE(clock->SetZone("Asia/Tokyo"));
    EXPECT_EQ(plat::TimezoneSeconds(), -32400);
}

TEST_F(FakeClockTest, TimeZoneRecordDescribesTheZoneRule) {
    struct Case {
        const char* zone;
        DWORD result;
        LONG bias, daylightBias;
        WORD daylightMonth, daylightWeek, daylightHour, standardMonth, standardWeek, standardHour;
    } cases[] = {
        {"Europe/Berlin", TIME_ZONE_ID_STANDARD, -60, -60, 3, 5, 2, 10, 5, 3},
        {"Australia/Sydney", TIME_ZONE_ID_DAYLIGHT, -600, -60, 10, 1, 2, 4, 1, 3},
        {"America/New_York", TIME_ZONE_ID_STANDARD, 300, -60, 3, 2, 2, 11, 1, 2},
        {"Asia/Tokyo", TIME_ZONE_ID_UNKNOWN, -540, 0, 0, 0, 0, 0, 0, 0},
    };
    // The date decides the result column: mid-January is standard time in the north and daylight
    // time in Sydney.
    clock->SetNowUtc(2024, 1, 15);
    // Biases are minutes to add to local time to get UTC, so Sydney in summer is -600 plus -60.
    // With wYear 0 the dates are yearly rules: wDay is the week within the month, 5 meaning the
    // last, and wDayOfWeek 0 is Sunday. Berlin's 3, 5, 2 reads as the last Sunday of March at
    // 02:00. The hour is in the local time in force before the change, hence 3 for Berlin's return
    // to standard time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ASSERT_TRUE(clock->SetZone(c.zone));
        TIME_ZONE_INFORMATION tz;
        EXPECT_EQ(GetTimeZoneInformation(&tz), c.result);
        EXPECT_EQ(tz.Bias, c.bias);
        EXPECT_EQ(tz.StandardBias, 0);
        EXPECT_EQ(tz.DaylightBias, c.daylightBias);
        EXPECT_EQ(tz.DaylightDate.wYear, 0);
        EXPECT_EQ(tz.DaylightDate.wMonth, c.daylightMonth);
        EXPECT_EQ(tz.DaylightDate.wDay, c.daylightWeek);
        EXPECT_EQ(tz.DaylightDate.wDayOfWeek, 0);
        EXPECT_EQ(tz.DaylightDate.wHour, c.daylightHour);
        EXPECT_EQ(tz.StandardDate.wMonth, c.standardMonth);
        EXPECT_EQ(tz.StandardDate.wDay, c.standardWeek);
        EXPECT_EQ(tz.StandardDate.wHour, c.standardHour);
    }
}

// ---------------------------------------------------------------------------
// Multimedia timers

namespace {

// Shared by the test thread and the timer callback. The mutex guards fired, id and finished;
// killSelf and slow must be set before the timer starts. The timer holds only a pointer, so a Shot
// has to outlive its callback.
struct Shot {
    std::mutex mutex;
    std::condition_variable cv;
    int fired = 0;
    UINT id = 0;
    // Starts as a value that differs from TIMERR_NOERROR, so that result can only come from the
    // kill inside the callback.
    MMRESULT killedInside = 0xFFFF;
    bool killSelf = false;
    bool slow = false;
    bool finished = false;

    bool WaitFired(int count) {
        std::unique_lock lock(mutex);
        // The count is tested under the lock before waiting, so a timer that fired earlier is not
        // missed. After 20 real seconds it returns false, and the test fails instead of hanging.
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return fired >= count; });
    }
    int Fired() {
        std::lock_guard lock(mutex);
        return fired;
    }
};

void OnTimer(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* shot = reinterpret_cast<Shot*>(user);
    {
        // Counted first and with the lock released again, so WaitFired can return while the rest
        // of the callback is still running. The slow case depends on this.
        std::lock_guard lock(shot->mutex);
        ++shot->fired;
        shot->id = id;
    }
    shot->cv.notify_all();
    if (shot->killSelf) shot->killedInside = timeKillEvent(id);
    if (shot->slow) {
        // A real delay, not the fake Sleep, which would return at once and leave no time for the
        // test to kill a running callback.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard lock(shot->mutex);
        shot->finished = true;
    }
}

UINT Start(UINT delay, Shot& shot) { return timeSetEvent(delay, 100, OnTimer, reinterpret_cast<DWORD_PTR>(&shot), TIME_ONESHOT); }

}  // namespace

// Events fire in the order they fall due, so an event that fires later
// proves that an earlier one had its chance.
TEST_F(FakeClockTest, OneShotTimerFiresOnceWhenItsTimeHasCome) {
    Shot shot, before, after;
    const UINT id = Start(3000, shot);
    ASSERT_NE(id, 0u);
    // Due one millisecond before shot: once it has fired at 2999, a count of 0 for shot means it
    // was not early.
    ASSERT_NE(Start(2999, before), 0u);
    Sleep(2999);
    ASSERT_TRUE(before.WaitFired(1));
    EXPECT_EQ(shot.Fired(), 0);

    Sleep(1);
    ASSERT_TRUE(shot.WaitFired(1));
    EXPECT_EQ(shot.id, id);

    // A later event shows that shot did not fire a second time in the 5000 ms after its own
    // moment.
    ASSERT_NE(Start(5000, after), 0u);
    Sleep(5000);
    ASSERT_TRUE(after.WaitFired(1));
    EXPECT_EQ(shot.Fired(), 1);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);  // long gone
}

TEST_F(FakeClockTest, KilledTimerNeverFires) {
    Shot killed, sentinel;
    const UINT id = Start(1000, killed);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    // Due after the killed timer would have been, so its firing shows that the killed one was
    // passed over.
    ASSERT_NE(Start(2000, sentinel), 0u);
    Sleep(2000);
    ASSERT_TRUE(sentinel.WaitFired(1));
    EXPECT_EQ(killed.Fired(), 0);
}

TEST_F(FakeClockTest, KillingFromTheCallbackIsSafeAndKillWaitsForARunningCallback) {
    Shot self;
    self.killSelf = true;
    ASSERT_NE(Start(10, self), 0u);
    Sleep(10);
    ASSERT_TRUE(self.WaitFired(1));
    // Besides showing that the thread survived, this second event means the first callback has
    // returned, so killedInside is set when it is read.
    Shot sentinel;
    ASSERT_NE(Start(10, sentinel), 0u);
    Sleep(10);
    ASSERT_TRUE(sentinel.WaitFired(1));  // the timer thread lives on
    EXPECT_EQ(self.killedInside, TIMERR_NOERROR);

    Shot slow;
    slow.slow = true;
    const UINT id = Start(10, slow);
    Sleep(10);
    // The callback must have begun before the kill; otherwise the kill would simply cancel it and
    // finished would stay false.
    ASSERT_TRUE(slow.WaitFired(1));
    // Blocks until the running callback is done, so finished is already true on return. An event
    // still in its callback counts as known, unlike one that has ended.
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    std::lock_guard lock(slow.mutex);
    EXPECT_TRUE(slow.finished);
}

TEST(MultimediaTimers, FireOnTheSystemClockAndRefuseWhatIsNotSupported) {
    Shot shot;
    ASSERT_NE(Start(20, shot), 0u);
    ASSERT_TRUE(shot.WaitFired(1));

    // A refused request returns the id 0: here a zero delay, then a missing callback, then a
    // periodic timer.
    EXPECT_EQ(timeSetEvent(0, 100, OnTimer, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 100, nullptr, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(10, 100, OnTimer, 0, TIME_PERIODIC), 0u);
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_GE(caps.wPeriodMin, 1u);
    EXPECT_GE(caps.wPeriodMax, 60000u);
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}
