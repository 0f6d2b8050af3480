// Process-wide settings shared by the modules of one process, and the
// file-name helpers. Safe to use from any thread.
#pragma once

#include <cstdint>

#include "mfc/cstring.h"
#include "qsutil/result.h"

// ---- Settings. All are empty (or 0) until set.

// The window that owns message boxes and dialogs; null until set.
win::HWND GetCurrentWindow();
// Stores any handle, null included. Returns 0.
RRETURNCODE SetCurrentWindow(win::HWND window);
RRETURNCODE ClearCurrentWindow();

// The application, data and temporary folders. A getter copies the stored
// text and then checks that the folder exists: a missing folder gives 2
// with 0x3500, a denied one 0x3501, any other failure 0x3401 (the text is
// copied all the same). A setter stores the folder only when it exists;
// else 2 with the check's error, the old value kept.
RRETURNCODE GetAppPath(CString& folder);
RRETURNCODE SetAppPath(const char* folder);
RRETURNCODE ClearAppPath();
RRETURNCODE GetDataPath(CString& folder);
RRETURNCODE SetDataPath(const char* folder);
RRETURNCODE ClearDataPath();
RRETURNCODE GetQuenTempPath(CString& folder);
RRETURNCODE SetQuenTempPath(const char* folder);
RRETURNCODE ClearQuenTempPath();

// The transfer mode of the current run.
enum RTRANSFERMODE : uint32_t {
    RTM_NONE = 0,  // not set
    RTM_SYNCHRONIZE = 1,
    RTM_IMPORT = 2,
    RTM_EXPORT = 3,
};
RRETURNCODE GetTransferMode(RTRANSFERMODE& mode);
RRETURNCODE SetTransferMode(RTRANSFERMODE mode);

// A user name and a server id, stored as given (null: empty).
RRETURNCODE GetUserNameA(CString& name);
RRETURNCODE SetUserName(const char* name);
RRETURNCODE ClearUserName();
RRETURNCODE GetServerId(CString& id);
RRETURNCODE SetServerId(const char* id);
RRETURNCODE ClearServerId();

// ---- File names. A path splits into drive ("C:"), folder (with its
// backslashes), base name and extension (with its dot); a double-byte
// character is never cut in two.
//
// Buffer forms take the buffer's whole size (sizeof), the terminating zero
// included, and never write past it. GetDirname, GetFilename,
// GetDirANDFilename and RemoveFileExt refuse a result that does not fit
// with its zero with 0x3453 and 2, writing nothing; GetDrivename,
// GetBaseFilename and GetExtname cut it to size - 1 bytes instead, and
// refuse only a size that leaves no room for the zero. The string forms
// work as with 260 characters besides the zero (drive: 10; RemoveFileExt:
// 260 bytes with it).

RRETURNCODE GetDrivename(const char* path, char* buffer, int size);
RRETURNCODE GetDrivename(const char* path, CString& out);
// Drive and folder, ending in a backslash.
RRETURNCODE GetDirname(const char* path, char* buffer, int size);
RRETURNCODE GetDirname(const char* path, CString& out);
// Base name and extension.
RRETURNCODE GetFilename(const char* path, char* buffer, int size);
RRETURNCODE GetFilename(const char* path, CString& out);
RRETURNCODE GetBaseFilename(const char* path, char* buffer, int size);
RRETURNCODE GetBaseFilename(const char* path, CString& out);
// The extension with its dot; empty (and 0) when there is none.
RRETURNCODE GetExtname(const char* path, char* buffer, int size);
RRETURNCODE GetExtname(const char* path, CString& out);
// The path without its extension.
RRETURNCODE RemoveFileExt(const char* path, char* buffer, int size);
RRETURNCODE RemoveFileExt(const char* path, CString& out);

// Drive and folder, and base name with extension.
RRETURNCODE GetDirANDFilename(const char* path, char* folder, int folderSize, char* file, int fileSize);
RRETURNCODE GetDirANDFilename(const char* path, CString& folder, CString& file);

// The folder, one backslash (none when the folder is empty or ends in one)
// and the file. A null folder means the user's documents folder. The
// buffer form cuts the result to its size (the zero included; 0x3453 and
// 2 for a size that leaves no room for it).
RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, char* buffer, int size);
RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, CString& out);

// The user's documents and desktop folders; 0 with an empty text when the
// system has no such folder. The buffer forms cut to the size, as
// JoinDirANDFilename does.
RRETURNCODE GetPersonalFolder(char* buffer, int size);
RRETURNCODE GetPersonalFolder(CString& folder);
RRETURNCODE GetDesktopFolder(char* buffer, int size);
RRETURNCODE GetDesktopFolder(CString& folder);

// Replaces \ / : * ? " < > | line feed and carriage return by "_".
RRETURNCODE ImmunizeFilename(CString& name);

// A path to show: the path itself while it is no longer than the limit
// (-1: no limit applies, the path is always shortened), else drive and file
// name as "C:\..\name.ext"; a path without a drive stays whole. A null path
// gives an empty text. Returns 0.
RRETURNCODE FormatFilename(const char* path, int limit, CString& out);
