// Registry helpers. Each opens its key below the root (HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER, HKEY_CLASSES_ROOT or an open key), does one thing and
// closes the key. A value name "" (or null) is the key's default value.
// Failures write two level-1 trace lines, the second with the system's
// message text, and record 0x3550 (key cannot be opened), 0x3551 (value
// cannot be read), 0x3552 (cannot be written), 0x3553 (key cannot be
// created) or 0x3554 (cannot be deleted). A failed read leaves the caller's
// buffer, text and number as they were.
#pragma once

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qsutil/fields.h"
#include "qsutil/result.h"
#include "win/registry.h"

// TRUE when the key can be opened for reading.
int IsKeyExist(const char* key, win::HKEY root);

// Types RFT_INTEGER, RFT_STRING and RFT_BINARY only: TRUE when the value
// exists and its data fits 4 bytes (integer) or 80 bytes (the others),
// whatever its stored type.
int IsValueExist(const char* key, const char* value, RFIELDTYPE type, win::HKEY root);

// Reads a value of any type into a buffer of `size` bytes, always
// terminated: data that leaves no room for a terminating zero does not fit.
RRETURNCODE ReadStrFromRegistry(const char* key, const char* value, char* buffer, win::DWORD size, win::HKEY root);
// The same into a text, reading at most maxLength bytes (terminator included).
RRETURNCODE ReadStrFromRegistry(const char* key, const char* value, CString& text, win::DWORD maxLength,
                                win::HKEY root);
// A REG_SZ of the text and its terminating zero. The key must exist.
RRETURNCODE StoreStrInRegistry(const char* key, const char* value, const char* text, win::HKEY root);

// size: in, the buffer's size; out, the bytes read.
RRETURNCODE ReadBinFromRegistry(const char* key, const char* value, win::BYTE* buffer, win::DWORD& size,
                                win::HKEY root);
RRETURNCODE StoreBinInRegistry(const char* key, const char* value, const win::BYTE* data, win::DWORD size,
                               win::HKEY root);

// Only a value of exactly 4 bytes is read as a number.
RRETURNCODE ReadDWordFromRegistry(const char* key, const char* value, win::DWORD& number, win::HKEY root);
RRETURNCODE StoreDWordInRegistry(const char* key, const char* value, win::DWORD number, win::HKEY root);

// Listings: the names of the sub-keys; the REG_SZ values with their texts;
// the REG_DWORD values with their numbers. The maxima are buffer sizes
// (terminator included); an entry that does not fit is skipped. A listing
// that the system breaks off (the key deleted meanwhile) keeps what it
// found and records 0x3551.
RRETURNCODE EnumKeysFromRegistry(const char* key, CStringArray& names, int maxNameLength, win::HKEY root);
RRETURNCODE EnumStrValuesFromRegistry(const char* key, CStringArray& names, CStringArray& texts,
                                      int maxNameLength, int maxTextLength, win::HKEY root);
RRETURNCODE EnumDWordValuesFromRegistry(const char* key, CStringArray& names, CUIntArray& numbers,
                                        int maxNameLength, win::HKEY root);

// Creates (or opens) newKey below the existing parent key.
RRETURNCODE CreateKey(const char* parentKey, const char* newKey, win::HKEY root);
// Deletes a sub-key of the parent; a key that has sub-keys is refused.
RRETURNCODE DeleteKey(const char* parentKey, const char* key, win::HKEY root);
RRETURNCODE DeleteValue(const char* key, const char* value, win::HKEY root);
