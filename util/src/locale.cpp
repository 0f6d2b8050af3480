// Regional settings and time-zone conversions.
#include "qsutil/locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/clock.h"
#include "qsutil/fields.h"
#include "win/locale.h"

namespace {

using qsutil::Trace;

// The flag asks Windows for the locale's own default instead of the value the user set in the
// regional settings.
win::LCTYPE Item(win::LCTYPE item, win::BOOL noUserOverride) {
    return noUserOverride ? (item | win::LOCALE_NOUSEROVERRIDE) : item;
}

// One locale item into a buffer of `size` bytes; empty on failure.
RRETURNCODE Query(const char* function, win::LCTYPE item, char* buffer, int size, win::BOOL noUserOverride,
                  win::DWORD locale) {
    // GetLocaleInfo returns the number of characters written, or 0 on failure. A size of 0 would
    // make it only report the needed length, so such a call is refused here and counts as a
    // failure.
    if (buffer && size > 0 && win::GetLocaleInfo(locale, Item(item, noUserOverride), buffer, size) > 0)
        return RRET_SUCCESS;
    if (buffer && size > 0) buffer[0] = '\0';
    Trace("%s : GetLocaleInfo error\n", function);
    return qsutil::Fail(QERR_LOCALE_QUERY);
}

RRETURNCODE QueryText(const char* function, win::LCTYPE item, CString& text, int size, win::BOOL noUserOverride,
                      win::DWORD locale) {
    // The extra byte holds the terminating zero, so size counts text characters: 10 gives an
    // 11-byte buffer. A negative size is treated as 0, which keeps the buffer at one byte or more.
    std::vector<char> buffer(static_cast<size_t>(size < 0 ? 0 : size) + 1);
    const RRETURNCODE rc =
        Query(function, item, buffer.data(), static_cast<int>(buffer.size()), noUserOverride, locale);
    // Query leaves a terminated buffer on failure too, so the caller's text becomes empty instead
    // of keeping its old value.
    text = buffer.data();
    return rc;
}

// A number item read with "%d"; false when none.
RRETURNCODE QueryNumber(const char* function, win::LCTYPE item, int& value, win::BOOL noUserOverride,
                        win::DWORD locale, bool& read) {
    char buffer[80];
    if (RRETURNCODE rc = Query(function, item, buffer, sizeof buffer, noUserOverride, locale)) return rc;
    char* end = nullptr;
    const long n = std::strtol(buffer, &end, 10);
    // strtol leaves end at the start of the buffer when it finds no digits. That tells a real "0"
    // from a text without a number, since both give the value 0.
    read = end != buffer;
    value = static_cast<int>(n);
    return RRET_SUCCESS;
}

}  // namespace

// Each use defines two overloads, one for a caller's buffer and one for a CString. The trace name
// is a separate argument because it can differ from the function name, as with GetTimeFormatA.
#define QS_LOCALE_TEXT_HELPER(name, item, traceName)                                                    \
    RRETURNCODE name(char* buffer, int size, win::BOOL noUserOverride, win::DWORD locale) {             \
        return Query(traceName, item, buffer, size, noUserOverride, locale);                            \
    }                                                                                                   \
    RRETURNCODE name(CString& text, int size, win::BOOL noUserOverride, win::DWORD locale) {            \
        return QueryText(traceName, item, text, size, noUserOverride, locale);                          \
    }
QS_LOCALE_TEXT_HELPER(GetListSeparator, win::LOCALE_SLIST, "GetListSeparator")
QS_LOCALE_TEXT_HELPER(GetDecimalSeparator, win::LOCALE_SDECIMAL, "GetDecimalSeparator")
QS_LOCALE_TEXT_HELPER(GetThousandSeparator, win::LOCALE_STHOUSAND, "GetThousandSeparator")
QS_LOCALE_TEXT_HELPER(GetCurrencySymbol, win::LOCALE_SCURRENCY, "GetCurrencySymbol")
QS_LOCALE_TEXT_HELPER(GetDateSeparator, win::LOCALE_SDATE, "GetDateSeparator")
QS_LOCALE_TEXT_HELPER(GetTimeSeparator, win::LOCALE_STIME, "GetTimeSeparator")
QS_LOCALE_TEXT_HELPER(GetLongDateFormat, win::LOCALE_SLONGDATE, "GetLongDateFormat")
QS_LOCALE_TEXT_HELPER(GetTimeFormatA, win::LOCALE_STIMEFORMAT, "GetTimeFormat")
QS_LOCALE_TEXT_HELPER(GetAMDesignator, win::LOCALE_S1159, "GetAMDesignator")
QS_LOCALE_TEXT_HELPER(GetPMDesignator, win::LOCALE_S2359, "GetPMDesignator")
#undef QS_LOCALE_TEXT_HELPER

RRETURNCODE GetShortDateFormat(char* buffer, int size, win::BOOL noUserOverride, win::DWORD locale) {
    const RRETURNCODE rc = Query("GetShortDateFormat", win::LOCALE_SSHORTDATE, buffer, size, noUserOverride, locale);
    // Query succeeds only with a non-null buffer, so the text can be printed here.
    if (rc == RRET_SUCCESS) Trace("Exit GetShortDateFormat - Output : pszSDateFmt - %s\n", buffer);
    return rc;
}

RRETURNCODE GetShortDateFormat(CString& text, int size, win::BOOL noUserOverride, win::DWORD locale) {
    return QueryText("GetShortDateFormat", win::LOCALE_SSHORTDATE, text, size, noUserOverride, locale);
}

namespace {

// Reads a numeric locale item and accepts it as an Enum value from 0 to highest. The out parameter
// is assigned only on success, so a caller's old value survives each failure.
template <typename Enum>
RRETURNCODE QueryOrder(const char* function, win::LCTYPE item, int highest, const char* invalidLine,
                       win::UINT invalidError, Enum& out, win::BOOL noUserOverride, win::DWORD locale) {
    int value = 0;
    bool read = false;
    // Query has already traced and recorded this failure, so the code is passed on as it is. The
    // test relies on RRET_SUCCESS being zero.
    if (RRETURNCODE rc = QueryNumber(function, item, value, noUserOverride, locale, read)) return rc;
    if (!read || value < 0 || value > highest) {
        Trace(invalidLine);
        return qsutil::Fail(invalidError);
    }
    out = static_cast<Enum>(value);
    return RRET_SUCCESS;
}

}  // namespace

RRETURNCODE GetShortDateFormat(RDATEFORMAT& order, win::BOOL noUserOverride, win::DWORD locale) {
    // Windows describes the date order as 0, 1 or 2, so 2 is the highest value accepted and a 3
    // gives QERR_SHORT_DATE_FORMAT.
    return QueryOrder("GetShortDateFormat", win::LOCALE_IDATE, 2,
                      "GetShortDateFormat : Invalid short date format error\n", QERR_SHORT_DATE_FORMAT, order,
                      noUserOverride, locale);
}

RRETURNCODE GetLongDateFormat(RDATEFORMAT& order, win::BOOL noUserOverride, win::DWORD locale) {
    return QueryOrder("GetLongDateFormat", win::LOCALE_ILDATE, 2, "GetLongDateFormat : Invalid long date format error\n",
                      QERR_LONG_DATE_FORMAT, order, noUserOverride, locale);
}

RRETURNCODE GetTimeFormatA(RTIMEFORMAT& clock, win::BOOL noUserOverride, win::DWORD locale) {
    return QueryOrder("GetTimeFormat", win::LOCALE_ITIME, 1, "GetTimeFormat : Invalid time format error\n",
                      QERR_TIME_FORMAT, clock, noUserOverride, locale);
}

RRETURNCODE GetLanguageID(win::WORD& id, win::BOOL noUserOverride, win::DWORD locale) {
    char buffer[80];
    if (RRETURNCODE rc = Query("GetLanguageID", win::LOCALE_ILANGUAGE, buffer, sizeof buffer, noUserOverride, locale))
        return rc;
    // The id is written in hexadecimal ("0409").
    char* end = nullptr;
    const unsigned long value = std::strtoul(buffer, &end, 16);
    // The range check comes before the cast to WORD, which would otherwise drop the high bits and
    // turn 0x10409 into 0x0409.
    if (end == buffer || value > 0xFFFF) {
        Trace("GetLanguageID : Invalid language ID error\n");
        return qsutil::Fail(QERR_INVALID_LANGUAGE_ID);
    }
    id = static_cast<win::WORD>(value);
    return RRET_SUCCESS;
}

RRETURNCODE GetQuenLanguageID(char* buffer, int size, win::BOOL noUserOverride, win::DWORD locale) {
    // Two letters and the zero need three bytes. A smaller or null buffer is left untouched, and
    // no error number is recorded.
    if (!buffer || size < 3) return RRET_NOTHING_DONE;
    char name[80];
    if (win::GetLocaleInfo(locale, Item(win::LOCALE_SABBREVLANGNAME, noUserOverride), name, sizeof name) <= 0) {
        Trace("GetQuenLanguageID : GetLocaleInfo error\n");
        return qsutil::Fail(QERR_LOCALE_QUERY);
    }
    // Windows gives an abbreviated name of three letters, such as "ENU"; two or fewer are refused.
    // Name[0] and name[1] are therefore present below.
    if (std::string_view(name).size() <= 2) {
        Trace("GetQuenLanguageID : Invalid language ID error\n");
        return qsutil::Fail(QERR_INVALID_LANGUAGE_ID);
    }
    const bool japanese = std::toupper(static_cast<unsigned char>(name[0])) == 'J' &&
                          std::toupper(static_cast<unsigned char>(name[1])) == 'A';
    // A name that begins with "JA" in either case gives "JP". Other names keep their first two
    // letters as they stand, so "ENU" gives "EN".
    buffer[0] = japanese ? 'J' : name[0];
    buffer[1] = japanese ? 'P' : name[1];
    buffer[2] = '\0';
    return RRET_SUCCESS;
}

// ---- time zones

namespace {

bool Fields(const COleDateTime& date, std::tm& tm) {
    // A year of -1 is how COleDateTime reports that it cannot break the value into calendar
    // fields, so the status is not enough on its own.
    if (date.GetStatus() != COleDateTime::valid || date.GetYear() == -1) return false;
    tm = std::tm{};
    // The tm fields count years from 1900 and months from 0, so March 2024 becomes 124 and 2.
    // FromTm reverses both shifts.
    tm.tm_year = date.GetYear() - 1900;
    tm.tm_mon = date.GetMonth() - 1;
    tm.tm_mday = date.GetDay();
    tm.tm_hour = date.GetHour();
    tm.tm_min = date.GetMinute();
    tm.tm_sec = date.GetSecond();
    return true;
}

// The result, or the no-date value when it is none.
void Store(COleDateTime& date, const COleDateTime& result) {
    if (result.GetStatus() == COleDateTime::valid && result.GetYear() != -1)
        date = result;
    else
        date = COleDateTime(QS_NO_DATE);
}

// Seconds since 1970-01-01 00:00 of a reading taken as UTC (proleptic
// Gregorian calendar).
int64_t UnixSeconds(const std::tm& tm) {
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before.
    const int64_t y = tm.tm_year + 1900 - (tm.tm_mon < 2 ? 1 : 0);
    const int64_t m = tm.tm_mon + 1;
    // One era is 400 years, or 146097 days. Subtracting 399 first makes the division round down
    // for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // March becomes month 0 and February month 11; the 153 / 5 step yields the days before each
    // month. January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day count of 1970-01-01 on this scale: era 4 gives 584388 and the day within
    // it is 135080, which add up to 719468, so that date becomes day 0.
    const int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

COleDateTime FromTm(const std::tm& tm) {
    return COleDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A transition of a zone record placed in a year: its own date when it
// names a year, else the wDay-th wDayOfWeek of its month (5: the last).
// Invalid when no such day can be made.
COleDateTime Transition(const win::SYSTEMTIME& rule, int year) {
    if (rule.wYear != 0)
        return COleDateTime(rule.wYear, rule.wMonth, rule.wDay, rule.wHour, rule.wMinute, rule.wSecond);
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    const COleDateTime first(year, rule.wMonth, 1, 0, 0, 0);
    // The first of the month cannot be made for a month outside 1 to 12, and wDay has to be at
    // least 1 to pick an occurrence.
    if (first.GetYear() == -1 || rule.wDay < 1) return invalid;
    // The days 1..31 that fall on the weekday (GetDayOfWeek: 1 is Sunday).
    std::vector<int> days;
    // The rule counts Sunday as 0 and GetDayOfWeek counts it as 1; adding 8 covers that difference
    // and keeps the sum positive. For Sundays in March 2024, which began on a Friday (6), (0 + 8 -
    // 6) % 7 = 2, so the list is 3, 10, 17, 24, 31.
    for (int day = 1 + (rule.wDayOfWeek + 8 - first.GetDayOfWeek()) % 7; day <= 31; day += 7) days.push_back(day);
    // A wDay of 5 is limited to the entries found, so a weekday with four dates gives the fourth.
    int index = std::min<int>(rule.wDay, static_cast<int>(days.size())) - 1;
    // The list runs to day 31 whatever the month, so its last entry may not exist. In February
    // 2023 the Wednesdays are listed as 1, 8, 15, 22, 29; the 29th is invalid and the second try
    // gives the 22nd. One step back is enough, as no weekday has two dates after the 28th.
    for (int tries = 0; tries < 2 && index >= 0; ++tries, --index) {
        const COleDateTime t(year, rule.wMonth, days[static_cast<size_t>(index)], rule.wHour, rule.wMinute,
                             rule.wSecond);
        if (t.GetStatus() == COleDateTime::valid) return t;
    }
    return invalid;
}

// The offset in minutes (UTC = t + offset) that the record gives for t.
// False when a transition cannot be placed.
bool ZoneOffset(const win::TIME_ZONE_INFORMATION& zone, const COleDateTime& t, long& offset) {
    offset = zone.Bias;
    // A month of 0 marks a zone without daylight time, and the base bias then applies alone.
    if (zone.DaylightDate.wMonth == 0) return true;
    const COleDateTime daylight = Transition(zone.DaylightDate, t.GetYear());
    const COleDateTime standard = Transition(zone.StandardDate, t.GetYear());
    if (daylight.GetStatus() != COleDateTime::valid || standard.GetStatus() != COleDateTime::valid) return false;
    bool inDaylight;
    // When daylight time starts and ends within one year, it is the span between the two dates. In
    // the southern hemisphere it runs over the new year, so standard time is the inner span and
    // the test is reversed.
    if (standard > daylight)
        inDaylight = daylight <= t && t < standard;
    else
        inDaylight = !(standard <= t && t < daylight);
    offset += inDaylight ? zone.DaylightBias : zone.StandardBias;
    return true;
}

// A direction of +1 adds the zone's offset (local to GMT) and -1 subtracts it. With an offset of
// 300 minutes, 12:00 becomes 17:00 for +1 and 07:00 for -1.
void ShiftByZone(COleDateTime& date, const win::TIME_ZONE_INFORMATION& zone, int direction) {
    if (IsNoDate(date)) return;
    std::tm tm;
    if (!Fields(date, tm)) {
        date = COleDateTime(QS_NO_DATE);
        return;
    }
    // The reading is rebuilt without its seconds, so a shifted result has 0 seconds as well.
    const COleDateTime t(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, 0);
    long offset = 0;
    if (!ZoneOffset(zone, t, offset)) {
        Store(date, t);  // unshifted, seconds set to 0
        return;
    }
    Store(date, t + COleDateTimeSpan(0, 0, static_cast<int>(direction * offset), 0));
}

}  // namespace

namespace {

// Converts a date's calendar reading with the clock's zone; the no-date
// value stays, and a date or result without calendar fields becomes it.
void ConvertByClock(COleDateTime& date, bool (*convert)(std::tm& in, std::tm& out)) {
    // The no-date value is tested first because it is a marker and not a moment to convert.
    if (IsNoDate(date)) return;
    std::tm in, out{};
    // Fields has to succeed before convert runs, since it fills the reading that convert takes.
    // That reading is passed as non-const because LocalToUtc sets its daylight flag.
    if (!Fields(date, in) || !convert(in, out)) {
        date = COleDateTime(QS_NO_DATE);
        return;
    }
    Store(date, FromTm(out));
}

bool LocalToUtc(std::tm& local, std::tm& utc) {
    local.tm_isdst = -1;  // the zone decides
    return plat::UtcTime(plat::MakeLocalTime(local), utc);
}

// The moment a GMT reading stands for, shown in the local time that holds
// at that moment.
bool UtcToLocal(std::tm& utc, std::tm& local) { return plat::LocalTime(UnixSeconds(utc), local); }

}  // namespace

RRETURNCODE LocalToGMT(COleDateTime& date) {
    ConvertByClock(date, &LocalToUtc);
    return RRET_SUCCESS;
}

RRETURNCODE GMTToLocal(COleDateTime& date) {
    ConvertByClock(date, &UtcToLocal);
    return RRET_SUCCESS;
}

RRETURNCODE LocalToGMT(COleDateTime& date, win::TIME_ZONE_INFORMATION* zone) {
    // Without a zone record the clock's own zone is used. That path keeps the seconds, while
    // ShiftByZone clears them.
    if (!zone) return LocalToGMT(date);
    ShiftByZone(date, *zone, +1);
    return RRET_SUCCESS;
}

RRETURNCODE GMTToLocal(COleDateTime& date, win::TIME_ZONE_INFORMATION* zone) {
    if (!zone) return GMTToLocal(date);
    ShiftByZone(date, *zone, -1);
    return RRET_SUCCESS;
}
