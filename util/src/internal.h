// Helpers shared by the sources of the utility library.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qsutil/lasterror.h"
#include "qsutil/log.h"
#include "qsutil/result.h"

namespace qsutil {

// A trace line of a level, written only while logging is enabled. Texts go
// in as const char* (a CString cannot pass through "...").
template <typename... Args>
void TraceAt(int level, const char* format, Args... args) {
    if (g_bEnableLog) {
        if (const PFNQSLOG log = g_pfnLog) log(level, format, args...);
    }
}

// A level-1 trace line.
template <typename... Args>
void Trace(const char* format, Args... args) {
    TraceAt(1, format, args...);
}

// Runs a conversion that returns 1 or 0; running out of memory gives the
// conversion's low-memory trace line and 0.
template <typename Fn>
int Guarded(const char* lowMemory, Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        Trace(lowMemory);
        return 0;
    }
}

// Records the error number and gives the failure result.
inline RRETURNCODE Fail(win::UINT error) {
    SetLastQuenError(error);
    return RRET_FAILURE;
}

// A caller's text; a null text reads as empty.
inline std::string_view View(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// The character units of a text in the active code page: a lead byte and
// its trail byte form one unit; a lead byte at the end stands alone.
std::vector<std::string_view> CharUnits(std::string_view text);

// Cuts text to at most n bytes without leaving the first byte of a
// double-byte character at the end.
std::string_view CutToCharacters(std::string_view text, size_t n);

// Copies text, cut double-byte aware to size - 1 bytes, and its
// terminating zero into a buffer of size bytes; false (nothing written)
// for a null buffer or a size that leaves no room for the zero.
bool CopyCut(std::string_view text, char* buffer, int size);

// The application folder text as it stands, without checking it.
std::string RawAppPath();

// The folder of the outside libraries that the utility library loads by
// name: the application folder as it stands, or else the running
// program's folder.
std::string LibraryFolder();

// The existence test of a folder setting: 0, or 2 with 0x3500 (missing),
// 0x3501 (access denied) or 0x3401 (anything else) after a trace line.
RRETURNCODE CheckPathValidity(const char* path);

}  // namespace qsutil

namespace qsutil {

// The box that the log writer shows for an empty format.
void InvalidLogMessage();

// How long EndStatusDlg waits in all for the dialog to close (30 s; tests
// shorten it).
void SetStatusEndWait(win::DWORD ms);

}  // namespace qsutil
