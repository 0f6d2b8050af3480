// Time calls of Windows: tick count, Sleep, system and local time, file
// times, the time-zone record and one-shot multimedia timers. All of them
// follow the process clock (plat/clock.h), so a test that pins the clock
// pins them too.
#pragma once

#include "win/types.h"

namespace win {

DWORD GetTickCount();
void Sleep(DWORD ms);

void GetSystemTime(SYSTEMTIME* utc);
void GetLocalTime(SYSTEMTIME* local);

// FALSE with ERROR_INVALID_PARAMETER for a field out of range (years
// 1601..30827); the day of the week is not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// FALSE with ERROR_INVALID_PARAMETER for a file time beyond 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
// Local file times use the offset that the zone had at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

struct TIME_ZONE_INFORMATION {
    LONG Bias;  // minutes; UTC = local time + bias
    WCHAR StandardName[32];
    SYSTEMTIME StandardDate;
    LONG StandardBias;
    WCHAR DaylightName[32];
    SYSTEMTIME DaylightDate;
    LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// The zone of the process clock in the day-in-month form (wYear 0, wDay
// 1..5 with 5 for the last weekday of the month). Returns
// TIME_ZONE_ID_UNKNOWN for a zone without daylight saving, else whether
// standard or daylight time holds now.
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* tz);

// Multimedia timers. One timer thread per process runs the callbacks; a
// one-shot event runs its callback once. timeKillEvent stops a pending
// event; when the callback of the event is running on the timer thread,
// it waits for the callback to return (unless called from that callback).
using MMRESULT = UINT;
using LPTIMECALLBACK = void (*)(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

// Returns the event id (its low 16 bits unique among the pending events),
// or 0 when refused: a delay outside the capabilities, a null callback, or
// a periodic event, which the suite does not use.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
MMRESULT timeKillEvent(UINT id);
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

}  // namespace win
