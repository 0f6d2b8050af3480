// The device's date forms: the packed five-byte date and time of its
// records, and the date texts of the record lists ("Z" + 14 digits).
#pragma once

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "win/types.h"

// The no-date value of a PC date.
constexpr double VDATE_NONE = 1.7e308;

// The years the device keeps: its packed dates hold the years since 1900
// in a byte whose 255 is "no year". The link library reads the year 1900
// as 2000, so the dates it writes (the schedules') start in 1901.
constexpr int VDATE_FIRST_YEAR = 1900, VDATE_FIRST_LINK_YEAR = 1901, VDATE_LAST_YEAR = 2154;

// Whether a PC date (not the no-date value) falls in the years the device
// keeps, from firstYear to VDATE_LAST_YEAR.
bool VorlenKeepsDate(double date, int firstYear);
// A PC date's day as the user reads it in a message ("%Y-%m-%d").
CString DayText(double date);

// Five packed bytes to a date text: 8 digits of year, month and day
// ("0000" for no year, "00" for no month or day), then two digits for
// each of hour, minute and second that is set.
void UnpackVorlenDate(const win::BYTE packed[5], CString& text);

// A date text ("%Y%m%d%H%M%S", or 8 digits without a time: the time then
// reads as not set) to five packed bytes. False, with the bytes left as
// they were, for a text shorter than 8 characters or a year outside 1900
// to 2154, which the five bytes cannot hold (2155 would be "no year").
bool PackVorlenDate(const char* text, win::BYTE packed[5]);

// The year, month and day of a date text whose year starts at `offset`
// (1 in a record-list text after its type letter, 0 in an unpacked one) as
// a PC date at midnight. Month or day 0, an impossible date or a text too
// short: VDATE_NONE. Year 0: the current year (29 February then reads as
// 28 February).
double VorlenDateToDate(const char* text, int offset);

// A stamp text "%Y%m%d%H%M%S" (or its first 8 digits) as a PC date;
// VDATE_NONE when it holds no valid date.
double VorlenStampToDate(const char* text);

// Now, as the device's stamp text "%Y%m%d%H%M%S".
CString VorlenStampNow();
