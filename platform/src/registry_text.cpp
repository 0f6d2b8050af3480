/*
 * Fetches one registry value as a string by asking twice on one open key: first for its type and
 * size, then for the bytes themselves.
 */
#include "registry_text.h"

#include <algorithm>

#include "win/errors.h"
#include "win/registry.h"

namespace plat::detail {

std::optional<std::string> ReadRegistryText(win::HKEY root, const std::string& subKey, const char* name) {
    using namespace win;
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::string> text;
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::string value(size, '\0');
        if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
            ERROR_SUCCESS) {
            // "abc" stored with its zero gives size 4 and find 3, so three characters remain;
            // without a zero, find gives npos and size decides.
            value.resize(std::min<size_t>(size, value.find('\0')));
            text = std::move(value);
        }
    }
    RegCloseKey(key);
    return text;
}

}  // namespace plat::detail
