// Process-wide settings shared by the modules of one process, and the
// file-name helpers. Safe to use from any thread.
#pragma once

#include "mfc/cstring.h"
#include "qsutil/result.h"

// The window that owns message boxes and dialogs; null until set.
win::HWND GetCurrentWindow();
// Stores any handle, null included. Returns 0.
RRETURNCODE SetCurrentWindow(win::HWND window);
RRETURNCODE ClearCurrentWindow();

// The application folder. The getter copies the stored text and then
// checks that the folder exists: a missing folder gives 2 with 0x3500, a
// denied one 0x3501, any other failure 0x3401 (the text is copied all the
// same).
RRETURNCODE GetAppPath(CString& folder);
// Stores the folder only when it exists; else 2 with the check's error,
// the old value kept.
RRETURNCODE SetAppPath(const char* folder);
RRETURNCODE ClearAppPath();

// The folder, one backslash (none when the folder is empty or ends in one)
// and the file. A null folder means the user's documents folder. The
// buffer form takes the buffer's size in characters besides the
// terminating zero and cuts the result to it.
RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, char* buffer, int size);
RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, CString& out);

// Drive and folder (ending in a backslash), and base name with extension.
// A result longer than its buffer (sizes besides the terminating zero; 260
// for the string form) is refused with 0x3453 and 2, nothing written.
RRETURNCODE GetDirANDFilename(const char* path, char* folder, int folderSize, char* file, int fileSize);
RRETURNCODE GetDirANDFilename(const char* path, CString& folder, CString& file);

// The user's documents and desktop folders; 0 with an empty text when the
// system has no such folder. The buffer forms cut to the size.
RRETURNCODE GetPersonalFolder(char* buffer, int size);
RRETURNCODE GetPersonalFolder(CString& folder);
RRETURNCODE GetDesktopFolder(char* buffer, int size);
RRETURNCODE GetDesktopFolder(CString& folder);
