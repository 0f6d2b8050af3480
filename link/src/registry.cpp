/*
 * Reads single values out of the Win32 registry, opening the key and closing it again within each
 * call, and answers 1 or 0 without saying why a read failed.
 */
#include <vector>

#include "stethix/stethix.h"
#include "win/errors.h"

using win::BOOL;
using win::BYTE;
using win::DWORD;

CLinkRegistry::~CLinkRegistry() = default;

// The size is taken by value, so the caller is not told how many bytes were stored, nor the
// value's type.
BOOL CLinkRegistry::ReadValue(const char* key, const char* valueName, BYTE* buffer, DWORD size, win::HKEY root) {
    win::HKEY opened = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_READ, &opened) != win::ERROR_SUCCESS) return 0;
    DWORD type = win::REG_SZ;
    const win::LONG result = win::RegQueryValueEx(opened, valueName, nullptr, &type, buffer, &size);
    win::RegCloseKey(opened);
    return result == win::ERROR_SUCCESS ? 1 : 0;
}

// The text is replaced only on success. A stored "COM1" with its zero gives 5 bytes read and a
// length of 4.
BOOL CLinkRegistry::ReadString(const char* key, const char* valueName, CString& text, DWORD size, win::HKEY root) {
    win::HKEY opened = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_READ, &opened) != win::ERROR_SUCCESS) return 0;
    // One byte more than the query may fill, so even a size of 0 gives a real buffer.
    std::vector<BYTE> data(size + 1, 0);
    DWORD type = win::REG_SZ;
    DWORD read = size;
    const win::LONG result = win::RegQueryValueEx(opened, valueName, nullptr, &type, data.data(), &read);
    win::RegCloseKey(opened);
    if (result != win::ERROR_SUCCESS) return 0;
    // The text ends at its first zero, or after the bytes read when the
    // stored value carries none.
    DWORD length = 0;
    while (length < read && length < size && data[length] != 0) ++length;
    text = CString(reinterpret_cast<const char*>(data.data()), static_cast<int>(length));
    return 1;
}
