#include "qstdask/regutil.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "win/errors.h"

namespace {

// An open key, closed when it goes.
class Key {
public:
    Key(win::HKEY root, const char* path, win::REGSAM access) {
        if (win::RegOpenKeyEx(root, path, 0, access, &key_) != win::ERROR_SUCCESS) key_ = nullptr;
    }
    ~Key() {
        if (key_) win::RegCloseKey(key_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    win::HKEY get() const { return key_; }

private:
    win::HKEY key_ = nullptr;
};

// Reads into a buffer of size bytes (at least 1), terminating the text
// after the bytes read whatever the value's type; false leaves the buffer
// untouched.
bool Query(const Key& key, const char* valueName, char* buffer, win::DWORD size) {
    std::vector<char> read(size);
    win::DWORD got = size;
    if (win::RegQueryValueEx(key.get(), valueName, nullptr, nullptr, reinterpret_cast<win::BYTE*>(read.data()),
                             &got) != win::ERROR_SUCCESS)
        return false;
    // A value that fills the buffer exactly must end in its own zero.
    if (got >= size && read[size - 1] != '\0') return false;
    std::memcpy(buffer, read.data(), got);
    if (got < size) buffer[got] = '\0';
    return true;
}

}  // namespace

int ReadRegString(const char* key, const char* valueName, char* buffer, win::DWORD size, win::HKEY root) {
    if (!buffer || size == 0) return 1;
    const Key k(root, key, win::KEY_READ);
    if (!k) return 1;
    return Query(k, valueName, buffer, size) ? 0 : 1;
}

int ReadRegString(const char* key, const char* valueName, CString& text, int maxLength, win::HKEY root) {
    if (maxLength < 0) return 1;
    const Key k(root, key, win::KEY_READ);
    if (!k) return 1;
    // The value is read with the maximum length as its size in bytes, its
    // end zero included; the buffer keeps one zero more, which ends a value
    // that brings none of its own.
    std::vector<char> buffer(static_cast<size_t>(maxLength) + 1, '\0');
    win::DWORD got = static_cast<win::DWORD>(maxLength);
    if (win::RegQueryValueEx(k.get(), valueName, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buffer.data()),
                             &got) != win::ERROR_SUCCESS)
        return 1;
    buffer[std::min<size_t>(got, static_cast<size_t>(maxLength))] = '\0';
    text = buffer.data();
    return 0;
}

int WriteRegString(const char* key, const char* valueName, const char* text, win::HKEY root) {
    if (!text) return 1;
    const Key k(root, key, win::KEY_ALL_ACCESS);
    if (!k) return 1;
    return win::RegSetValueEx(k.get(), valueName, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                              static_cast<win::DWORD>(std::strlen(text) + 1)) == win::ERROR_SUCCESS
               ? 0
               : 1;
}

int ReadRegDword(const char* key, const char* valueName, win::DWORD* value, win::HKEY root) {
    if (!value) return 1;
    const Key k(root, key, win::KEY_READ);
    if (!k) return 1;
    win::DWORD number = 0, size = sizeof number;
    if (win::RegQueryValueEx(k.get(), valueName, nullptr, nullptr, reinterpret_cast<win::BYTE*>(&number), &size) !=
            win::ERROR_SUCCESS ||
        size != sizeof number)
        return 1;
    *value = number;
    return 0;
}

int WriteRegDword(const char* key, const char* valueName, win::DWORD value, win::HKEY root) {
    const Key k(root, key, win::KEY_ALL_ACCESS);
    if (!k) return 1;
    return win::RegSetValueEx(k.get(), valueName, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                              sizeof value) == win::ERROR_SUCCESS
               ? 0
               : 1;
}
