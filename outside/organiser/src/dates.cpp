// Civil dates, OLE dates and the machine's local time (dates.h).
#include "dates.h"

#include <ctime>

#include "mfc/oledatetime.h"
#include "plat/clock.h"

namespace organiser::detail {

double OleDay(int y, int m, int d) { return COleDateTime(y, m, d, 0, 0, 0).m_dt; }
// A time of day is a fraction of a day: 6:00:00 gives 0.25.
double OleTime(int h, int mi, int s) { return (h * 3600 + mi * 60 + s) / 86400.0; }

Parts PartsOf(double ole) {
    COleDateTime t(ole);
    return {t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond(), true};
}

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count with the year before, so years start in March and the leap day
    // comes last.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down to their
    // 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01, which makes the latter day 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}
int64_t Seconds(const Parts& p) { return DaysFromCivil(p.y, static_cast<unsigned>(p.m), static_cast<unsigned>(p.d)) * 86400 + p.h * 3600 + p.mi * 60 + p.s; }
Parts FromSeconds(int64_t s) {
    Parts p;
    int64_t days = s / 86400, rest = s % 86400;
    // Keeps the time of day positive before 1970: -1 becomes day -1 with 86399 seconds, or
    // 1969-12-31 23:59:59.
    if (rest < 0) rest += 86400, --days;
    CivilFromDays(days, &p.y, &p.m, &p.d);
    p.h = static_cast<int>(rest / 3600);
    p.mi = static_cast<int>(rest / 60 % 60);
    p.s = static_cast<int>(rest % 60);
    p.hasTime = true;
    return p;
}

Parts LocalOf(int64_t utc) {
    std::tm tm{};
    plat::LocalTime(utc, tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, true};
}
int64_t MomentOfLocal(const Parts& p) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0; LocalOf adds the same offsets back.
    tm.tm_year = p.y - 1900;
    tm.tm_mon = p.m - 1;
    tm.tm_mday = p.d;
    tm.tm_hour = p.h;
    tm.tm_min = p.mi;
    tm.tm_sec = p.s;
    // A negative tm_isdst means it is not known whether summer time applies, so the conversion has
    // to determine it for that date.
    tm.tm_isdst = -1;
    return plat::MakeLocalTime(tm);
}

}  // namespace organiser::detail
