// Registry key helpers of the connection translator, beside the value
// helpers of regutil.h and under the same rules: each opens what it needs
// and closes it before returning; 0 means success and 1 failure (unless
// said); no parent key is created, except by CreateRegKeyPath.
#pragma once

#include "win/registry.h"

// True when the key opens for reading.
bool RegKeyExists(const char* key, win::HKEY root = win::HKEY_LOCAL_MACHINE);
// Reads a value into buffer (size bytes) as it is stored.
int ReadRegValue(const char* key, const char* valueName, void* buffer, win::DWORD size,
                 win::HKEY root = win::HKEY_LOCAL_MACHINE);
// Creates (or opens) the subkey of an existing key.
int CreateRegSubKey(const char* key, const char* subKey, win::HKEY root = win::HKEY_LOCAL_MACHINE);
// Creates a key with every missing key above it (the translator's own keys,
// at their first use); an existing key is left as it is.
int CreateRegKeyPath(const char* key, win::HKEY root = win::HKEY_LOCAL_MACHINE);
// 1 when the key holds the value, else 0.
int RegValueExists(const char* key, const char* valueName, win::HKEY root = win::HKEY_LOCAL_MACHINE);
