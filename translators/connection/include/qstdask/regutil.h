// Registry helpers of the connection translator.
//
// Each opens the key itself and closes it before returning; 0 means
// success, 1 any failure. None creates a key, checks a value's type, shows
// a message or writes a trace line. A value that cannot be read leaves the
// caller's buffer, text or number as it was, which is how callers keep
// their defaults.
#pragma once

#include "mfc/cstring.h"
#include "win/registry.h"

// Reads a value into buffer (size bytes). The text is terminated within
// the buffer after the bytes read.
int ReadRegString(const char* key, const char* valueName, char* buffer, win::DWORD size,
                  win::HKEY root = win::HKEY_LOCAL_MACHINE);
// Reads a value of at most maxLength bytes, its end zero included, into
// text; the text ends at the first zero. A longer value fails and text
// keeps its old value.
int ReadRegString(const char* key, const char* valueName, CString& text, int maxLength,
                  win::HKEY root = win::HKEY_LOCAL_MACHINE);
// Stores text with its terminating zero as a string value of an existing key.
int WriteRegString(const char* key, const char* valueName, const char* text,
                   win::HKEY root = win::HKEY_LOCAL_MACHINE);
// Reads 4 bytes of a value.
int ReadRegDword(const char* key, const char* valueName, win::DWORD* value,
                 win::HKEY root = win::HKEY_LOCAL_MACHINE);
// Stores a number value in an existing key.
int WriteRegDword(const char* key, const char* valueName, win::DWORD value,
                  win::HKEY root = win::HKEY_LOCAL_MACHINE);
