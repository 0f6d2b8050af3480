// Locale information of Windows for the locales the suite runs under:
// English (United States) 0x0409, German (Germany) 0x0407 and Japanese
// 0x0411. The user's and the system's locale is the machine setting
// "Locale" ("en-US", "de-DE", "ja-JP"; en-US when unset or unknown). Texts
// are in the locale's code page: Japanese texts are code page 932 bytes.
#pragma once

#include <string_view>

#include "win/types.h"

namespace win {

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LANGID LANG_USER_DEFAULT = 0x0400;
constexpr LANGID LANG_SYSTEM_DEFAULT = 0x0800;

constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000u;
constexpr LCTYPE LOCALE_USE_CP_ACP = 0x40000000u;

constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;
constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x0003;
constexpr LCTYPE LOCALE_SLIST = 0x000C;
constexpr LCTYPE LOCALE_SDECIMAL = 0x000E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x000F;
constexpr LCTYPE LOCALE_SCURRENCY = 0x0014;
constexpr LCTYPE LOCALE_SDATE = 0x001D;
constexpr LCTYPE LOCALE_STIME = 0x001E;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x001F;
constexpr LCTYPE LOCALE_SLONGDATE = 0x0020;
constexpr LCTYPE LOCALE_IDATE = 0x0021;
constexpr LCTYPE LOCALE_ILDATE = 0x0022;
constexpr LCTYPE LOCALE_ITIME = 0x0023;
constexpr LCTYPE LOCALE_ICENTURY = 0x0024;
constexpr LCTYPE LOCALE_ITLZERO = 0x0025;
constexpr LCTYPE LOCALE_IDAYLZERO = 0x0026;
constexpr LCTYPE LOCALE_IMONLZERO = 0x0027;
constexpr LCTYPE LOCALE_S1159 = 0x0028;
constexpr LCTYPE LOCALE_S2359 = 0x0029;
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x002A;           // Monday; ..7 Sunday at 0x30
constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x0031;     // ..7 at 0x37
constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x0038;         // ..12 at 0x43
constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x0044;   // ..12 at 0x4F
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;

constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// Copies the item's text with its terminator. size 0 asks for the size
// needed (terminator included); a buffer too small gives 0 with
// ERROR_INSUFFICIENT_BUFFER. An unknown item gives ERROR_INVALID_FLAGS, an
// unknown locale ERROR_INVALID_PARAMETER. Returns the characters written,
// terminator included.
int GetLocaleInfo(LCID locale, LCTYPE type, LPSTR buffer, int size);

LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();

constexpr DWORD DATE_SHORTDATE = 0x00000001;
constexpr DWORD DATE_LONGDATE = 0x00000002;
constexpr DWORD TIME_NOMINUTESORSECONDS = 0x00000001;
constexpr DWORD TIME_NOSECONDS = 0x00000002;
constexpr DWORD TIME_NOTIMEMARKER = 0x00000004;
constexpr DWORD TIME_FORCE24HOURFORMAT = 0x00000008;

// A date (or, with a null date, today) through a date picture: the given
// one, or the locale's short or long one. Size protocol as GetLocaleInfo.
int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR buffer, int size);
// A time (null: now) through a time picture: the given one or the locale's.
int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR buffer, int size);

}  // namespace win

namespace plat {

// A user's change of one item of the active locale, as the regional
// settings would keep it. Queries with LOCALE_NOUSEROVERRIDE and queries of
// other locales do not see it. A changed date or time picture also changes
// the order, century and leading-zero items derived from it.
void SetLocaleOverride(win::LCTYPE item, std::string_view value);
void ClearLocaleOverrides();

}  // namespace plat
