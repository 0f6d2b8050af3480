/*
 * Registry helpers that open or create a key, do one operation and close the handle before
 * returning. Mind the results: the int functions return 0 for success, except RegValueExists,
 * which returns 1 when the value is found.
 */
#include "qstdask/regkeys.h"

#include "win/errors.h"

bool RegKeyExists(const char* key, win::HKEY root) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_READ, &k) != win::ERROR_SUCCESS) return false;
    win::RegCloseKey(k);
    return true;
}

int ReadRegValue(const char* key, const char* valueName, void* buffer, win::DWORD size, win::HKEY root) {
    if (!buffer) return 1;
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_READ, &k) != win::ERROR_SUCCESS) return 1;
    // Carries the buffer size in and the byte count out; the count is not passed on. A value
    // larger than the buffer makes the query fail, and the result is 1.
    win::DWORD got = size;
    const win::LONG rc =
        win::RegQueryValueEx(k, valueName, nullptr, nullptr, static_cast<win::BYTE*>(buffer), &got);
    win::RegCloseKey(k);
    return rc == win::ERROR_SUCCESS ? 0 : 1;
}

int CreateRegSubKey(const char* key, const char* subKey, win::HKEY root) {
    if (!subKey || !*subKey) return 1;
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_ALL_ACCESS, &k) != win::ERROR_SUCCESS) return 1;
    win::HKEY sub = nullptr;
    // Opens the subkey if it already exists, so repeating the call succeeds.
    const win::LONG rc = win::RegCreateKeyEx(k, subKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    if (rc == win::ERROR_SUCCESS) win::RegCloseKey(sub);
    win::RegCloseKey(k);
    return rc == win::ERROR_SUCCESS ? 0 : 1;
}

int CreateRegKeyPath(const char* key, win::HKEY root) {
    if (!key || !*key) return 1;
    win::HKEY k = nullptr;
    // RegCreateKeyEx also creates missing keys along the path.
    if (win::RegCreateKeyEx(root, key, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        win::ERROR_SUCCESS)
        return 1;
    win::RegCloseKey(k);
    return 0;
}

int RegValueExists(const char* key, const char* valueName, win::HKEY root) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_READ, &k) != win::ERROR_SUCCESS) return 0;
    win::DWORD type = 0, size = 0;
    // A null data pointer asks only for type and size, so no value is too large.
    const bool found = win::RegQueryValueEx(k, valueName, nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS;
    win::RegCloseKey(k);
    return found ? 1 : 0;
}
