// Message and caption texts by number, and the message boxes that show
// them. Ids from 0x1000 up are texts of the common string table
// ("qsStrRes.dll"); smaller ids belong to the application string library
// ("qsAppStr.dll"). Both are looked for once per process, on the first
// request, in the application folder (as it stands, even when it does not
// exist) or else the running program's folder; a library missing then is
// not tried again.
#pragma once

#include "mfc/cstring.h"
#include "qsutil/result.h"

// Empties the text and loads the id; non-zero when a text was produced. A
// missing library gives "Unknown string" (LoadQuenErrorString: "Unknown
// error") and 1. The common error loader never fails for an id it lacks:
// it gives "Unknown error".
int LoadQuenString(win::UINT id, CString& text);
int LoadQuenErrorString(win::UINT id, CString& text);

// Message boxes. Each returns the box's answer (IDOK 1 ... IDNO 7), or -1
// with the last error set when a text cannot be had (0x3408 for a string
// id, 0x3403 for an error number). A null owner means the current window;
// the style is passed on unchanged.
int DisplayMessage(const char* text, const char* title, win::HWND owner, win::UINT style);
int DisplayMessage(const char* text, win::UINT titleId, win::HWND owner, win::UINT style);
int DisplayMessage(win::UINT textId, const char* title, win::HWND owner, win::UINT style);
int DisplayMessage(win::UINT textId, win::UINT titleId, win::HWND owner, win::UINT style);

// The text of an error number (40960: the custom text of the last error).
int DisplayErrorMessage(win::UINT error, const char* title, win::HWND owner, win::UINT style);
int DisplayErrorMessage(win::UINT error, win::UINT titleId, win::HWND owner, win::UINT style);

// The text of the current last error.
int DisplayLastQuenErrMessage(const char* title, win::HWND owner, win::UINT style);
int DisplayLastQuenErrMessage(win::UINT titleId, win::HWND owner, win::UINT style);
