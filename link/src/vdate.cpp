// Dates in the device's packed form and in the PC's: the date texts both
// directions go through, and the readings declared in vdate.h.
//
// Invariant: see vdate.h; a packed date is made only from a date text
// ("yyyymmdd" or "yyyymmddhhmmss"), and years outside 1901 to 2154 are
// kept at those ends.
#include "vdate.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "mfc/oledatetime.h"
#include "plat/clock.h"

namespace stethix::vrec {

using win::BYTE;

// The comparison is negated so that NaN, for which it is false, counts as no date along with
// infinity and values from 1e308 up.
bool IsNoDate(double v) { return !(v < 1e308) || v != v; }

// Reads five bytes. The hour and the year straddle byte borders: hour 13 (binary 01101) keeps its
// low bits 01 at the top of b[1] and its high bits 011 at the bottom of b[2], giving (3 << 2) | 1
// = 13. The year counts from 1900, low four bits in b[3] and the rest in b[4].
Unpacked Unpack(const BYTE* b) {
    return {b[0] & 0x3F,
            b[1] & 0x3F,
            ((b[2] & 0x07) << 2) | (b[1] >> 6),
            b[2] >> 3,
            b[3] & 0x0F,
            (b[4] << 4) | (b[3] >> 4)};
}
// The inverse of Unpack. Each value is cut to its bit width, not checked, so a minute of 75 would
// be stored as 11; ranges have to be settled before the call.
VorlenDate Pack(const Unpacked& u) {
    return {static_cast<BYTE>(u.second & 0x3F), static_cast<BYTE>((u.minute & 0x3F) | ((u.hour & 0x03) << 6)),
            static_cast<BYTE>(((u.hour >> 2) & 0x07) | ((u.day & 0x1F) << 3)),
            static_cast<BYTE>((u.month & 0x0F) | ((u.year & 0x0F) << 4)), static_cast<BYTE>((u.year >> 4) & 0x0F)};
}
// Looks at the date part alone, whatever the time bits hold.
bool IsEmptyDate(const Unpacked& u) { return u.day == 0 && u.month == 15 && u.year == 255; }

// One clock reading serves as both date and time, so the two cannot fall on different sides of
// midnight.
std::string NowText() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    return CVRecord::FormatDateText(now, now);
}

// Year 0 stands for 2000, and a month or day of 0 for 1; DateOf must use the same substitutes.
// SetDateTime does the calendar check, so 30 February fails, and it returns 0 for a valid date.
bool ValidDate(const Unpacked& u) {
    const int year = u.year == 0 ? 2000 : 1900 + u.year;
    COleDateTime d;
    return d.SetDateTime(year, u.month ? u.month : 1, u.day ? u.day : 1, 0, 0, 0) == 0;
}

// Second 63 is the mark for seconds not given, so it passes here and TimeOf turns it into 0.
bool ValidTime(const Unpacked& u) { return u.hour < 24 && u.minute < 60 && (u.second < 60 || u.second == 63); }

// The packed date as an OLE date; nothing for an empty one.
std::optional<double> DateOf(const Unpacked& u) {
    if (IsEmptyDate(u)) return std::nullopt;
    // An impossible date becomes 1 January 2000 (36526.0) instead of none, so only the empty
    // pattern yields no date.
    if (!ValidDate(u)) return static_cast<double>(COleDateTime(2000, 1, 1, 0, 0, 0));
    return static_cast<double>(COleDateTime(u.year == 0 ? 2000 : 1900 + u.year, u.month ? u.month : 1, u.day ? u.day : 1, 0, 0, 0));
}

std::optional<double> TimeOf(const Unpacked& u) {
    // Hour 31 with minute 63 is what PackVorlenDate leaves in place when its text has no time.
    if (u.hour == 31 && u.minute == 63) return std::nullopt;
    const bool valid = ValidTime(u);
    // 30 December 1899 is day zero of OLE dates, so the result is the bare fraction of a day:
    // 18:00 gives 0.75. An invalid time reads as midnight.
    const COleDateTime t(1899, 12, 30, valid ? u.hour : 0, valid ? u.minute : 0, valid && u.second < 60 ? u.second : 0);
    return static_cast<double>(t);
}

// The RFC 822 form of a PC date, with the PC's offset from UTC.
std::string MailDate(double value) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const COleDateTime d(value);
    std::tm tm{};
    tm.tm_year = d.GetYear() - 1900;
    tm.tm_mon = d.GetMonth() - 1;
    tm.tm_mday = d.GetDay();
    tm.tm_hour = d.GetHour();
    tm.tm_min = d.GetMinute();
    tm.tm_sec = d.GetSecond();
    tm.tm_isdst = -1;
    const int64_t t = plat::MakeLocalTime(tm);
    std::tm utc{};
    long offset = 0;  // minutes east of UTC
    if (t != -1 && plat::UtcTime(t, utc)) {
        std::tm back = utc;
        back.tm_isdst = 0;
        const int64_t asLocal = plat::MakeLocalTime(back);
        // The UTC fields are read back as local standard time, so the difference is the zone's
        // standard offset, and daylight time adds its hour. At noon in a UTC+1 winter, t is 11:00
        // UTC and asLocal 10:00 UTC, which gives 60 minutes. If a conversion fails, the offset
        // stays 0.
        if (asLocal != -1) offset = static_cast<long>((t - asLocal) / 60) + (tm.tm_isdst > 0 ? 60 : 0);
    }
    char text[64];
    // GetDayOfWeek counts from 1 for Sunday, so (1 + 6) % 7 selects "Sun". The sign is printed
    // separately, hence the absolute values: -330 becomes -0530.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[(d.GetDayOfWeek() + 6) % 7],
                  d.GetDay(), kMonths[d.GetMonth() - 1], d.GetYear(), d.GetHour(), d.GetMinute(), d.GetSecond(),
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

}  // namespace stethix::vrec

using namespace stethix::vrec;

// ---- dates

std::string CVRecord::FormatDateText(double date, double time) {
    const bool hasDate = !IsNoDate(date), hasTime = !IsNoDate(time);
    char text[32] = "";
    if (hasDate) {
        const COleDateTime d(date), t(hasTime ? time : date);
        if (hasTime)
            std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", d.GetYear(), d.GetMonth(), d.GetDay(),
                          t.GetHour(), t.GetMinute(), t.GetSecond());
        else
            std::snprintf(text, sizeof text, "%04d%02d%02d", d.GetYear(), d.GetMonth(), d.GetDay());
    } else if (hasTime) {
        const COleDateTime t(time);
        // A time without a date gets 1 January 2000 as a carrier, since the packed form is made
        // from a full text. With neither, the text stays empty and packs as the empty date.
        std::snprintf(text, sizeof text, "20000101%02d%02d%02d", t.GetHour(), t.GetMinute(), t.GetSecond());
    }
    return text;
}

VorlenDate CVRecord::PackVorlenDate(const std::string& text) {
    // Stops at the first non-digit or at the end of the text, so a missing part reads as 0.
    auto number = [&](size_t at, size_t digits) {
        int v = 0;
        for (size_t i = at; i < at + digits && i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') break;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    if (text.empty()) return VORLEN_DATE_EMPTY;
    const int year = number(0, 4);
    // Starts with the marks for no time, which a date-only text keeps. The year is held to 1 to
    // 254, leaving 0 and 255 for their special readings. "20240315" gives year 124, month 3, day
    // 15 and the bytes 3F FF 7F C3 07.
    Unpacked u{63, 63, 31, number(6, 2), number(4, 2), year <= 1900 ? 1 : (year > 2154 ? 254 : year - 1900)};
    if (text.size() > 8) u.hour = number(8, 2), u.minute = number(10, 2), u.second = number(12, 2);
    return Pack(u);
}

std::string CVRecord::UnpackVorlenDate(const VorlenDate& date) {
    const Unpacked u = Unpack(date.data());
    char text[32];
    // The marks for absent parts come out as zeros and the text always has a time, so a packed
    // "20240315" returns as "20240315000000".
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", u.year == 255 ? 0 : 1900 + u.year,
                  u.month == 15 ? 0 : u.month, u.day, u.hour == 31 ? 0 : u.hour, u.minute == 63 ? 0 : u.minute,
                  u.second == 63 ? 0 : u.second);
    return text;
}
