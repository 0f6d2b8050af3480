// File handles of Windows (CreateFile and the calls on its handle), the
// replacing rename, environment expansion and short path names.
//
// Share modes are kept with advisory locks between the openings of one
// file, in this process and in others: an opening that denies every other
// (share 0) or that writes takes the file exclusively; one that reads and
// denies writers shares it with other such readers. An opening that
// conflicts fails with ERROR_SHARING_VIOLATION. Openings that let writers
// in (FILE_SHARE_WRITE) and only read take no lock.
#pragma once

#include "win/types.h"

namespace win {

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// Opens or creates a file (attributes, flags and template are ignored).
// INVALID_HANDLE_VALUE on failure: ERROR_FILE_NOT_FOUND, ERROR_FILE_EXISTS
// (CREATE_NEW), ERROR_ACCESS_DENIED (a folder, a read-only file opened for
// writing), ERROR_SHARING_VIOLATION. Counts as an Open of the fault layer.
HANDLE CreateFile(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE templateFile);
// Reads up to size bytes; TRUE with 0 bytes read at the end of the file.
// Counts as a Read of the fault layer.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPVOID overlapped);
// Writes everything or fails (ERROR_ACCESS_DENIED for a handle opened
// without write access); counts as a Write of the fault layer.
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPVOID overlapped);
// Moves the file position; the new low 32 bits, or INVALID_SET_FILE_POINTER
// with ERROR_NEGATIVE_SEEK before the start.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// The size's low 32 bits (the high ones into *high when given).
DWORD GetFileSize(HANDLE file, LPDWORD high);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE file);

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// MoveFile that, with MOVEFILE_REPLACE_EXISTING, replaces an existing
// target file in one step: the target is the old file or the new one,
// never neither.
BOOL MoveFileEx(LPCSTR existingName, LPCSTR newName, DWORD flags);

// Replaces each "%NAME%" whose variable is set with its value (others stay
// as written). The size needed with the terminator; when that is more than
// size, nothing is written.
DWORD ExpandEnvironmentStrings(LPCSTR source, LPSTR destination, DWORD size);

// The 8.3 form of an existing path: each name that is not already a
// short name (at most 8 characters, a dot and at most 3, no blanks) becomes
// its first six usable characters in upper case, "~1" and the first three
// of its extension. Deterministic, and different from the long form for
// long names. 0 with ERROR_FILE_NOT_FOUND for a missing path; the size
// rule of ExpandEnvironmentStrings without the terminator on success.
DWORD GetShortPathName(LPCSTR longPath, LPSTR shortPath, DWORD size);

}  // namespace win
