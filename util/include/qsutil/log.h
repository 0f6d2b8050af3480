// The trace log: one file per process. Every module tests g_bEnableLog and,
// when it is set, calls the writer g_pfnLog points to with a level, a
// printf-style format (with the conventions of CString::Format: 'l' is 32
// bits) and its arguments. The pointer is read once and the copy called,
// so a writer taken away meanwhile is never called as null:
//
//     if (const PFNQSLOG log = g_pfnLog; g_bEnableLog && log) log(1, "Open : error %ld\n", code);
//
// Each line is the local time "MM:SS " and the message; while inversion is
// on (the default) every byte of the message is stored complemented. The
// file is written in text mode: each line feed is stored as CR LF. Lines
// of several threads never mix.
#pragma once

#include <atomic>

#include "qsutil/result.h"

using PFNQSLOG = void (*)(int level, const char* format, ...);

extern "C" {
// Non-zero while logging is enabled; 0 at load.
extern std::atomic<int> g_bEnableLog;
// WriteLog once logging has been enabled; null before.
extern std::atomic<PFNQSLOG> g_pfnLog;
}

// Enable sets g_bEnableLog and installs the writer; Disable clears the
// flag, keeps the writer installed and the file open. Both return 0.
RRETURNCODE EnableLog();
RRETURNCODE DisableLog();

// A line is written only when its level is at most the verbose level
// (initially 5). Returns 0.
RRETURNCODE SetVerboseLevel(int level);

// Non-zero: the message bytes are stored complemented (initially on). This
// only keeps the log from being read at a glance; it hides nothing.
RRETURNCODE EncryptLog(int on);

int IsLogEnabled();

// Opens the log file in the application folder (or, when that is not set
// or missing, in the user's desktop folder), after copying an existing log
// over the backup name when one is given. Logging must be enabled (else
// 0x3600); a log that is open already stays as it is. 0x3601 when the file
// cannot be created.
RRETURNCODE OpenLog(const char* logName, const char* backupName);

// As OpenLog, but a name that holds a folder is used as it stands.
RRETURNCODE OpenLogEx(const char* logName, const char* backupName);

// Closing a log that is not open succeeds. 0x3602 when the close fails.
RRETURNCODE CloseLog();

// The writer that g_pfnLog points to. Lines above the verbose level, and
// every line while no file is open, are dropped.
void WriteLog(int level, const char* format, ...);
