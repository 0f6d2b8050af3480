// OLE date and time values: COleDateTime and COleDateTimeSpan.
//
// A date is a double counting days since 1899-12-30 00:00, its fraction the
// time of day. Before that day the value is negative while its fraction
// still counts forward from midnight: -1.25 is 1899-12-29 06:00. Dates run
// from 0100-01-01 to 9999-12-31 and are resolved to the second.
//
// Validity is a status (valid, invalid, null) that the value carries, not a
// test of its range: a value made from a double is valid, so the suite's
// no-date value 1.7e308 passes through copies and comparisons as it is.
// Whatever needs calendar fields of a value outside the range fails
// instead: the field getters give -1, GetAsSystemTime false, Format an
// empty text.
#pragma once

#include <ctime>

#include "mfc/cstring.h"
#include "win/types.h"

constexpr win::DWORD VAR_TIMEVALUEONLY = 0x00000001;
constexpr win::DWORD VAR_DATEVALUEONLY = 0x00000002;

class COleDateTimeSpan;

class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // Now, in local time on the process clock.
    static COleDateTime GetCurrentTime();

    COleDateTime();  // 1899-12-30 00:00, valid
    COleDateTime(double date);
    COleDateTime(int year, int month, int day, int hour, int minute, int second);
    COleDateTime(const win::SYSTEMTIME& st);
    COleDateTime(const win::FILETIME& utc);  // taken to local time
    COleDateTime(std::time_t t);             // taken to local time

    COleDateTime& operator=(double date);
    COleDateTime& operator=(const win::SYSTEMTIME& st);
    COleDateTime& operator=(const win::FILETIME& utc);
    COleDateTime& operator=(std::time_t t);

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    operator double() const { return m_dt; }

    bool GetAsSystemTime(win::SYSTEMTIME& st) const;

    // Calendar fields; -1 when the value is not a valid date in range.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 Sunday .. 7 Saturday
    int GetDayOfYear() const;  // 1 for January 1st

    // 0 when set; 1 with the status invalid (the value unchanged) when a
    // field is out of range (years 100..9999).
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day);
    int SetTime(int hour, int minute, int second);

    // Equal: same status and same value. The order is the order in time.
    bool operator==(const COleDateTime& other) const;
    bool operator!=(const COleDateTime& other) const { return !(*this == other); }
    bool operator<(const COleDateTime& other) const;
    bool operator>(const COleDateTime& other) const { return other < *this; }
    bool operator<=(const COleDateTime& other) const { return !(other < *this); }
    bool operator>=(const COleDateTime& other) const { return !(*this < other); }

    // A null operand gives null, an invalid one invalid, a result outside
    // the date range invalid.
    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTime& operator+=(const COleDateTimeSpan& span);
    COleDateTime& operator-=(const COleDateTimeSpan& span);
    COleDateTimeSpan operator-(const COleDateTime& other) const;

    // Reads a date, a time, or both, in the locale's date order (day,
    // month and year numbers, or a month name), with the flags
    // VAR_DATEVALUEONLY or VAR_TIMEVALUEONLY to keep only that part. Years
    // of one or two digits are 19yy. On failure: FALSE, status invalid.
    win::BOOL ParseDateTime(const char* text, win::DWORD flags = 0, win::LCID locale = 0x0400);

    // The locale's short date and time, the date alone at midnight, the
    // time alone on 1899-12-30; the flags keep one part.
    CString Format(win::DWORD flags = 0, win::LCID locale = 0x0400) const;
    // strftime codes in the C locale: %a %A %b %B %c %d %H %I %j %m %M %p
    // %S %U %w %W %x %X %y %Y %%, with '#' dropping leading zeros (and
    // giving the long forms of %c and %x). Other codes stay as written.
    CString Format(const char* format) const;

    double m_dt;
    DateTimeStatus m_status;
};

class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTimeSpan();  // 0, valid
    COleDateTimeSpan(double days);
    COleDateTimeSpan(long days, int hours, int minutes, int seconds);

    DateTimeSpanStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeSpanStatus status) { m_status = status; }
    operator double() const { return m_span; }
    void SetDateTimeSpan(long days, int hours, int minutes, int seconds);

    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24; }
    double GetTotalMinutes() const { return m_span * 24 * 60; }
    double GetTotalSeconds() const { return m_span * 24 * 60 * 60; }
    // The span to the second, as whole days and the hours, minutes and
    // seconds left over; each carries the sign of the span.
    long GetDays() const;
    long GetHours() const;
    long GetMinutes() const;
    long GetSeconds() const;

    bool operator==(const COleDateTimeSpan& other) const;
    bool operator!=(const COleDateTimeSpan& other) const { return !(*this == other); }
    bool operator<(const COleDateTimeSpan& other) const { return m_span < other.m_span; }
    bool operator>(const COleDateTimeSpan& other) const { return other < *this; }
    bool operator<=(const COleDateTimeSpan& other) const { return !(other < *this); }
    bool operator>=(const COleDateTimeSpan& other) const { return !(*this < other); }

    COleDateTimeSpan operator+(const COleDateTimeSpan& other) const;
    COleDateTimeSpan operator-(const COleDateTimeSpan& other) const;
    COleDateTimeSpan operator-() const;
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& other);
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& other);

    // %D days, %H hours, %M minutes, %S seconds (two digits each), %%.
    // Empty for a span that is not valid or too long to count in seconds.
    CString Format(const char* format) const;

    double m_span;
    DateTimeSpanStatus m_status;
};
