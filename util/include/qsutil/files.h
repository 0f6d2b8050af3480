// Files: expanding compressed files, copying with readable failure texts,
// the file dialogs, the folder picker and the listing of a folder.
#pragma once

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qsutil/result.h"

// Expands a file compressed with the system's compress tool (a file that is
// not compressed is copied as it stands) into the target, which is
// replaced only once the whole file is expanded (the data is written
// beside it first). 0x3502 when the source cannot be opened, 0x3503 when
// the target cannot be created or is the source itself, 0x3504 when the
// data cannot be expanded (a damaged file): then the target is as it was.
RRETURNCODE UnCompressFile(const char* source, const char* target);

// Copies a file. On failure the custom text of the last error becomes a
// readable message (file or folder missing, disk full or corrupt, or
// "Could not copy file ..." with the display names, which default to the
// paths) and 2 is returned. A drive that is not ready asks Retry or Cancel
// in a message box with the title, as often as Retry is chosen.
RRETURNCODE QuenCopyFile(const char* title, const char* source, const char* target, win::BOOL failIfExists,
                         const char* sourceName, const char* targetName);

// The file dialog: open or save, a filter of "description|pattern|..."
// pairs, an initial folder (default: the user's documents folder). The
// array is emptied first; the chosen path (or paths, with multiple
// selection in an open dialog) is appended and 0 returned; 4 when the user
// cancels. A null owner means the current window. The forms with string
// ids load their texts first; an id without a text records 0x3408.
RRETURNCODE QuenDoFileDialog(CStringArray& files, win::HWND owner, const char* defaultExt, const char* filter,
                             const char* title, const char* initialFolder, win::BOOL open, win::BOOL multiple,
                             const char* fileName, win::DWORD flags);
RRETURNCODE QuenDoFileDialog(CStringArray& files, win::HWND owner, win::UINT defaultExtId, win::UINT filterId,
                             const char* title, const char* initialFolder, win::BOOL open, win::BOOL multiple,
                             const char* fileName, win::DWORD flags);
RRETURNCODE QuenDoFileDialog(CStringArray& files, win::HWND owner, win::UINT defaultExtId, win::UINT filterId,
                             win::UINT titleId, const char* initialFolder, win::BOOL open, win::BOOL multiple,
                             const char* fileName, win::DWORD flags);

// The folder picker (file-system folders only), with the initial folder
// selected; 0 with the chosen folder, 4 (folder unchanged) when cancelled.
RRETURNCODE QuenBrowseForFolder(CString& folder, win::HWND owner, const char* title, const char* initialFolder);

// The names of the files of a folder (no sub-folders), in byte order when
// sort is set (double-byte characters compared whole). A folder that is
// missing or denied gives 2 with the folder check's error (0x3500, 0x3501),
// the array unchanged.
RRETURNCODE GetFilesInDir(const char* folder, CStringArray& names, win::BOOL sort);
