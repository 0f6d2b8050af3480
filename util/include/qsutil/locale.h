// The user's regional settings, and dates between local time and GMT.
//
// Every locale helper takes a no-user-override flag (non-zero: the
// locale's own values, not the user's changes) and a locale id (0x400: the
// user's default locale). On a failed query the buffer or text is empty,
// the helper's "GetLocaleInfo error" trace line is written, 0x34A0 recorded
// and 2 returned.
#pragma once

#include <cstdint>

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qsutil/result.h"
#include "win/time.h"

// Order of day, month and year.
enum RDATEFORMAT : uint32_t {
    RDF_MONTH_DAY_YEAR = 0,
    RDF_DAY_MONTH_YEAR = 1,
    RDF_YEAR_MONTH_DAY = 2,
};

enum RTIMEFORMAT : uint32_t {
    RTF_12_HOUR = 0,  // with AM and PM texts
    RTF_24_HOUR = 1,
};

// Text helpers. Buffer forms: `size` is the buffer's whole size. String
// forms: at most `size` characters.
#define QS_LOCALE_TEXT_HELPER(name)                                                        \
    RRETURNCODE name(char* buffer, int size, win::BOOL noUserOverride, win::DWORD locale); \
    RRETURNCODE name(CString& text, int size, win::BOOL noUserOverride, win::DWORD locale);
QS_LOCALE_TEXT_HELPER(GetListSeparator)
QS_LOCALE_TEXT_HELPER(GetDecimalSeparator)
QS_LOCALE_TEXT_HELPER(GetThousandSeparator)
QS_LOCALE_TEXT_HELPER(GetCurrencySymbol)
QS_LOCALE_TEXT_HELPER(GetDateSeparator)
QS_LOCALE_TEXT_HELPER(GetTimeSeparator)
QS_LOCALE_TEXT_HELPER(GetShortDateFormat)   // the short date picture
QS_LOCALE_TEXT_HELPER(GetLongDateFormat)    // the long date picture
QS_LOCALE_TEXT_HELPER(GetTimeFormatA)       // the time picture
QS_LOCALE_TEXT_HELPER(GetAMDesignator)
QS_LOCALE_TEXT_HELPER(GetPMDesignator)
#undef QS_LOCALE_TEXT_HELPER

// The orders and the clock. A value outside the enumeration records 0x34A2
// (short date), 0x34A3 (long date) or 0x34A4 (clock) and returns 2.
RRETURNCODE GetShortDateFormat(RDATEFORMAT& order, win::BOOL noUserOverride, win::DWORD locale);
RRETURNCODE GetLongDateFormat(RDATEFORMAT& order, win::BOOL noUserOverride, win::DWORD locale);
RRETURNCODE GetTimeFormatA(RTIMEFORMAT& clock, win::BOOL noUserOverride, win::DWORD locale);

// The language id, read from its hexadecimal text ("0409" gives 0x409);
// 0x34A1 when the text holds no number.
RRETURNCODE GetLanguageID(win::WORD& id, win::BOOL noUserOverride, win::DWORD locale);
// The suite's two-letter language code ("EN"; "JP" for Japanese) into a
// buffer of at least 3 bytes (smaller: 1, untouched); 0x34A1 when the
// locale's abbreviated language name is too short.
RRETURNCODE GetQuenLanguageID(char* buffer, int size, win::BOOL noUserOverride, win::DWORD locale);

// Local time to GMT and back, in place; always 0. The no-date value passes
// unchanged; a date that is not valid, or a result that is none, becomes
// the no-date value. Years are not limited.
//
// Without a zone record: the process clock's time zone, at the moment the
// date stands for.
RRETURNCODE LocalToGMT(COleDateTime& date);
RRETURNCODE GMTToLocal(COleDateTime& date);
// With a zone record (UTC = local + bias, daylight rules by day in month or
// by date), to the minute: seconds are set to 0. A null record means the
// clock's zone, as above.
RRETURNCODE LocalToGMT(COleDateTime& date, win::TIME_ZONE_INFORMATION* zone);
RRETURNCODE GMTToLocal(COleDateTime& date, win::TIME_ZONE_INFORMATION* zone);
