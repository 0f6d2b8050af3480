// Test support: values under the engine's settings key.
#pragma once

#include <cstring>

#include "win/registry.h"

namespace kstest {

// Creates the key if it is missing and opens it otherwise, so no earlier setup is needed.
inline void SetProfile(const char* key, const char* value, const char* text) {
    win::HKEY hkey = nullptr;
    const std::string path = std::string("Software\\Tolva\\Kse3\\") + key;
    win::RegCreateKeyEx(win::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &hkey,
                        nullptr);
    // The size of a REG_SZ value includes the closing NUL: "abc" is stored as 4 bytes.
    win::RegSetValueEx(hkey, value, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                       static_cast<win::DWORD>(std::strlen(text) + 1));
    win::RegCloseKey(hkey);
}

// Removes the key with all its values, not a single value.
inline void ClearProfile(const char* key) {
    const std::string path = std::string("Software\\Tolva\\Kse3\\") + key;
    win::RegDeleteKey(win::HKEY_CURRENT_USER, path.c_str());
}

}  // namespace kstest
