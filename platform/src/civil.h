// Calendar arithmetic on the proleptic Gregorian calendar, shared by the
// clock, the Windows time calls and the OLE date values. Days are counted
// from 1970-01-01 (day 0); weekdays run from 0 (Sunday) to 6 (Saturday).
#pragma once

#include <cstdint>

namespace plat::civil {

constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

constexpr bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int64_t y, int m) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Date {
    int64_t year;
    int month;
    int day;
};

constexpr Date CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

constexpr int Weekday(int64_t days) { return static_cast<int>(FloorMod(days + 4, 7)); }

constexpr int DayOfYear(int64_t y, int m, int d) {
    return static_cast<int>(DaysFromCivil(y, m, d) - DaysFromCivil(y, 1, 1)) + 1;
}

// The day of the n-th given weekday in a month; n of 5 means the last one.
constexpr int NthWeekdayOfMonth(int64_t y, int m, int weekday, int n) {
    const int first = Weekday(DaysFromCivil(y, m, 1));
    int day = 1 + (weekday - first + 7) % 7 + (n - 1) * 7;
    while (day > DaysInMonth(y, m)) day -= 7;
    return day;
}

constexpr int64_t kSecondsPerDay = 86400;

// 100-ns units between 1601-01-01 (the file-time origin) and 1970-01-01.
constexpr int64_t kFileTimeUnixOffset = 116444736000000000LL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;

}  // namespace plat::civil
