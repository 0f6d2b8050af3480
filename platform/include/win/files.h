// File calls of Windows and of its C runtime, on the host file system.
//
// Every path is a Windows path (plat/paths.h maps it). A failing call
// returns what Windows returns and sets the thread's last error to the
// Windows error number; the C runtime calls also set errno as the Windows C
// runtime does. A file without any write permission bit is read-only: it
// cannot be opened for writing, overwritten or deleted, whoever runs the
// process.
#pragma once

#include <cstdio>

#include "win/types.h"

namespace win {

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr int _MAX_PATH = 260;
constexpr int _MAX_DRIVE = 3;
constexpr int _MAX_DIR = 256;
constexpr int _MAX_FNAME = 256;
constexpr int _MAX_EXT = 256;

// C runtime existence and permission test: mode 0 exists, 2 writable, 4
// readable, 6 both. 0, or -1 with errno ENOENT (no such file or folder),
// EACCES (read-only file asked for writing) or EINVAL (bad mode).
int _access(const char* path, int mode);

// The C runtime's fopen: mode "r", "w" or "a", optionally "+", then "t"
// (text, the default) or "b" (binary). In text mode CR LF reads as LF, a
// Ctrl-Z (0x1A) ends the text, and every LF written is stored as CR LF. A
// text stream is read and written in sequence: rewind and seeking to its
// end work, other positions are not kept. Null on failure with errno set
// (EINVAL for a bad mode, EACCES for a folder or a read-only file opened for
// writing). Close with fclose.
FILE* OpenCrtFile(const char* path, const char* mode);

// Copies a file with its read-only attribute and its last-write time. The
// target appears whole or not at all: a failed copy leaves an existing
// target as it was. ERROR_FILE_EXISTS when failIfExists and the target
// exists; ERROR_ACCESS_DENIED for a folder or a read-only target;
// ERROR_SHARING_VIOLATION for a copy onto itself.
BOOL CopyFile(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);

// Renames or moves a file or folder; ERROR_ALREADY_EXISTS when the new
// name exists. A file moves to another file system by copying.
BOOL MoveFile(LPCSTR existingName, LPCSTR newName);

// Deletes a file; ERROR_ACCESS_DENIED for a folder or a read-only file.
BOOL DeleteFile(LPCSTR path);

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using WIN32_FIND_DATAA = WIN32_FIND_DATA;
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;

// Lists the entries of a folder whose names match the last part of the
// pattern: "*" any run of characters, "?" one character, letter case
// ignored, "*.*" everything (a name without a dot matches a pattern that
// ends in ".*" or "."). A folder other than a drive's root lists "." and
// ".." too. Entries come in the order of their names without regard to
// case. A name the path layer would read as more than one component (a
// Linux name holding a backslash) is never listed: it is skipped and
// traced. The first entry fills data; INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the
// folder is missing.
HANDLE FindFirstFile(LPCSTR pattern, WIN32_FIND_DATA* data);
// The next entry; FALSE with ERROR_NO_MORE_FILES after the last.
BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data);
// Ends a search; FALSE with ERROR_INVALID_HANDLE for a handle that is not
// an open search.
BOOL FindClose(HANDLE find);

// Attributes: FILE_ATTRIBUTE_DIRECTORY for a folder, ARCHIVE for a file,
// READONLY for a file without write permission; INVALID_FILE_ATTRIBUTES on
// failure. Setting takes READONLY (for files) and ignores the others.
DWORD GetFileAttributes(LPCSTR path);
BOOL SetFileAttributes(LPCSTR path, DWORD attributes);

// ERROR_ALREADY_EXISTS when the folder exists, ERROR_PATH_NOT_FOUND when
// its parent is missing.
BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES security);
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file.
BOOL RemoveDirectory(LPCSTR path);

// The temporary folder, "C:\WINDOWS\TEMP\" (created when missing), with the
// size rule of the path calls: the length written without the terminator,
// or, when size is too small, the size needed with it.
DWORD GetTempPath(DWORD size, LPSTR buffer);

// Forms "<path>\<first three characters of prefix><unique in hexadecimal>.tmp"
// into out (MAX_PATH bytes). unique 0: a free number is chosen and the file
// is created empty, as a reservation; otherwise nothing is created. Returns
// the number; 0 on failure (ERROR_DIRECTORY when path is no folder,
// ERROR_BUFFER_OVERFLOW when the name does not fit).
UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR out);

// The Windows folder of the suite root, "C:\WINDOWS" (created when
// missing); the size rule of GetTempPath.
UINT GetWindowsDirectory(LPSTR buffer, UINT size);

// The C runtime's path splitter and joiner, aware of double-byte characters
// of the active code page. _splitpath: drive "C:", folder with its
// backslashes, base name, extension with its dot; null outputs are skipped;
// each part is cut to its _MAX_ size. _makepath writes at most _MAX_PATH
// bytes with the terminator.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);

// OpenFile with OF_EXIST only: tests that a file exists and gives its full
// path. Returns a non-negative value, or HFILE_ERROR with the error in
// nErrCode and the last error; any other style is refused with
// ERROR_INVALID_PARAMETER.
using HFILE = int;
constexpr HFILE HFILE_ERROR = -1;
constexpr UINT OF_EXIST = 0x4000;
constexpr int OFS_MAXPATHNAME = 128;
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
};
HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style);

}  // namespace win
