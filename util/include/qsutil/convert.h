// Values and their text forms: pair ids, numbers, booleans and dates.
// Numbers are written and read the same way in every locale (a point as the
// decimal separator), since their texts are stored; dates follow the
// user's regional settings.
#pragma once

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qsutil/fields.h"
#include "qsutil/result.h"

// ---- Pair ids and single ids.

// The id in decimal ("%d"), a pair as "first,second". The buffer forms
// clear `size` bytes (the buffer's whole size) and need room for the text
// and its terminating zero: a text that does not fit is refused as an
// invalid id (0x3700) with 2, the buffer left cleared.
RRETURNCODE ConvertToStringId(win::LONG id, char* buffer, int size);
RRETURNCODE ConvertToStringId(win::LONG id, CString& text);
RRETURNCODE ConvertToStringId(const tagRSTRUCTID& id, char* buffer, int size);
RRETURNCODE ConvertToStringId(const tagRSTRUCTID& id, CString& text);

// A decimal number (leading blanks allowed, text after it ignored); a
// null, empty or non-numeric text, or a number outside 32 bits, records
// 0x3700 and returns 2.
RRETURNCODE ConvertFromStringId(const char* text, win::LONG& id);
// Exactly two numbers separated by ","; a piece that is no number gives
// 0x3406, any other count 0x3700.
RRETURNCODE ConvertFromStringId(const char* text, tagRSTRUCTID& id);

// ---- Numbers.

// Strict: the text must be exactly the number, zero-padded to its length
// ("12", "012", "-5"; not " 12", "+12", "12a" or ""), within 32 bits; else
// 0x3701 and 2. A text that reads as a number but is not written that way
// still stores the number.
RRETURNCODE qsatoi(const char* text, int& value);
RRETURNCODE qsitoa(int value, CString& text);
// Leading blanks allowed, text after the number ignored; 0x3702 when no
// number can be read.
RRETURNCODE qsatof(const char* text, double& value);
// Six decimals: "1.500000".
RRETURNCODE qsftoa(double value, CString& text);

// ---- Booleans.

// With a true text: equal to it (letter case ignored) is TRUE, else equal
// to the false text (when given) is FALSE. Without either: the text,
// trimmed and lower-cased, is TRUE when "|text|" occurs in
// "|1|y|yes|t|true|", FALSE when in "||0|n|no|f|false|". Anything else is
// refused with 0x3703 and the value left unchanged.
RRETURNCODE qsStrToBool(const char* text, win::BOOL& value, const char* trueText, const char* falseText);
// The true text (or "1") for non-zero, the false text (or "0") for zero.
RRETURNCODE qsBoolToStr(win::BOOL value, CString& text, const char* trueText, const char* falseText);

// ---- Dates. Flags: 1 date only, 2 time only, 3 date and time.

constexpr win::DWORD QS_DATE_ONLY = 1;
constexpr win::DWORD QS_TIME_ONLY = 2;
constexpr win::DWORD QS_DATE_TIME = 3;

// Reads the text in the user's regional settings. An empty text gives the
// no-date value. A year below 1930 whose digits do not appear in the text
// (a two-digit year) is taken 100 years later. Flags 1 keep the date
// argument's time, flags 2 its day. 0x3704 for other flags, 0x3705 for a
// text that is no date.
RRETURNCODE qsStrToDate(const char* text, COleDateTime& date, win::DWORD flags);
// The user's short date and time form; an empty text for the no-date
// value; 0x3706 for a date that is not valid.
RRETURNCODE qsDateToStr(const COleDateTime& date, CString& text, win::DWORD flags);
// The same with a strftime-style format (as COleDateTime::Format takes it).
RRETURNCODE qsDateToStr(const COleDateTime& date, const char* format, CString& text);

// The strftime-style format of the locale's short date (flags bit 0) and
// time (bit 1), for example "%m/%d/%Y %I:%M:%S %p": separators, order and
// clock of the given locale, leading zeros of the user's default locale.
// The date part replaces the format text; the time part is appended to
// what it holds. A failed query records 0x34A0 (or the order helpers'
// errors) and returns 2.
RRETURNCODE GetOleDateFormatString(CString& format, win::DWORD flags, win::BOOL noUserOverride, win::DWORD locale);
// The same without seconds.
RRETURNCODE GetDateTimeNoSecFormatString(CString& format, win::DWORD flags, win::BOOL noUserOverride,
                                         win::DWORD locale);
