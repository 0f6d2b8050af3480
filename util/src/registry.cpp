// Registry helpers over the registry store.
#include "qsutil/registry.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal.h"
#include "win/errors.h"

namespace {

using qsutil::Trace;

// Closes the key when the helper returns.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (handle_) win::RegCloseKey(handle_);
    }
    win::HKEY* Out() { return &handle_; }
    win::HKEY Get() const { return handle_; }

private:
    win::HKEY handle_ = nullptr;
};

// The second trace line of a failure: the system's text of the code.
void TraceSystem(const char* format, win::LONG code) {
    const std::string text = win::SystemErrorText(static_cast<win::DWORD>(code));
    Trace(format, text.c_str(), code);
}

const char* Text(const char* s) { return s ? s : ""; }

win::LONG Open(const char* key, win::REGSAM access, win::HKEY root, Key& out) {
    return win::RegOpenKeyEx(root, key, 0, access, out.Out());
}

// The common open of the read and store helpers; 0 when the key is open.
RRETURNCODE OpenOrFail(const char* function, const char* key, win::REGSAM access, win::HKEY root, Key& out,
                       const char* systemFormat) {
    const win::LONG rc = Open(key, access, root, out);
    if (rc == win::ERROR_SUCCESS) return RRET_SUCCESS;
    Trace("%s : Registry open error for key '%s'\n", function, Text(key));
    TraceSystem(systemFormat, rc);
    return qsutil::Fail(QERR_REG_OPEN);
}

RRETURNCODE ValueFailure(const char* function, const char* verb, const char* key, const char* value,
                         win::LONG rc, win::UINT error) {
    Trace("%s : Registry %s error for value '%s' in key '%s'\n", function, verb, Text(value), Text(key));
    const std::string format = std::string(function) + " : Registry " + verb + " System error message - %s, error code: %ld\n";
    TraceSystem(format.c_str(), rc);
    return qsutil::Fail(error);
}

// Reads a value into `data` (at most `size` bytes); the number of bytes
// read comes back in size.
win::LONG Query(win::HKEY key, const char* value, void* data, win::DWORD& size, win::DWORD* type = nullptr) {
    return win::RegQueryValueEx(key, value, nullptr, type, static_cast<win::BYTE*>(data), &size);
}

RRETURNCODE ReadText(const char* key, const char* value, win::DWORD size, win::HKEY root, std::string& out) {
    Key k;
    if (RRETURNCODE rc = OpenOrFail("ReadStrFromRegistry", key, win::KEY_READ, root, k,
                                    "ReadStrFromRegistry : Registry open System error message - %s, error code: %ld\n"))
        return rc;
    std::vector<char> data(size ? size : 1);
    win::DWORD got = size;
    win::LONG rc = Query(k.Get(), value, data.data(), got);
    // The text ends at its first zero; data without one must leave room
    // for the terminator.
    if (rc == win::ERROR_SUCCESS && std::memchr(data.data(), 0, got) == nullptr && got >= size)
        rc = static_cast<win::LONG>(win::ERROR_MORE_DATA);
    if (rc != win::ERROR_SUCCESS) return ValueFailure("ReadStrFromRegistry", "read", key, value, rc, QERR_REG_READ);
    out.assign(data.data(), strnlen(data.data(), got));
    return RRET_SUCCESS;
}

RRETURNCODE Store(const char* function, const char* key, const char* value, win::DWORD type, const void* data,
                  win::DWORD size, win::HKEY root) {
    Key k;
    const std::string openFormat = std::string(function) + " : Registry open System error message - %s, error code: %ld\n";
    if (RRETURNCODE rc = OpenOrFail(function, key, win::KEY_ALL_ACCESS, root, k, openFormat.c_str())) return rc;
    const win::LONG rc = win::RegSetValueEx(k.Get(), value, 0, type, static_cast<const win::BYTE*>(data), size);
    if (rc != win::ERROR_SUCCESS) return ValueFailure(function, "write", key, value, rc, QERR_REG_WRITE);
    return RRET_SUCCESS;
}

// The end of a listing: no more items is the normal end; any other error
// breaks the listing off.
RRETURNCODE EndOfListing(const char* function, const char* key, win::LONG rc) {
    if (rc == win::ERROR_NO_MORE_ITEMS) return RRET_SUCCESS;
    Trace("%s : Registry read error in key '%s'\n", function, Text(key));
    TraceSystem((std::string(function) + " : Registry read System error message - %s, error code: %ld\n").c_str(), rc);
    return qsutil::Fail(QERR_REG_READ);
}

RRETURNCODE ListingLowMemory(const char* function) {
    Trace("%s : Low memory. Unable to allocate required memory\n", function);
    return qsutil::Fail(QERR_LOW_MEMORY);
}

}  // namespace

int IsKeyExist(const char* key, win::HKEY root) {
    Key k;
    return Open(key, win::KEY_READ, root, k) == win::ERROR_SUCCESS ? win::TRUE : win::FALSE;
}

int IsValueExist(const char* key, const char* value, RFIELDTYPE type, win::HKEY root) {
    win::DWORD size;
    switch (type) {
    case RFT_INTEGER: size = 4; break;
    case RFT_STRING:
    case RFT_BINARY: size = 80; break;
    default: return win::FALSE;
    }
    Key k;
    if (Open(key, win::KEY_READ, root, k) != win::ERROR_SUCCESS) return win::FALSE;
    win::BYTE data[80];
    return Query(k.Get(), value, data, size) == win::ERROR_SUCCESS ? win::TRUE : win::FALSE;
}

RRETURNCODE ReadStrFromRegistry(const char* key, const char* value, char* buffer, win::DWORD size, win::HKEY root) {
    if (!buffer) return RRET_NOTHING_DONE;
    std::string text;
    if (RRETURNCODE rc = ReadText(key, value, size, root, text)) return rc;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return RRET_SUCCESS;
}

RRETURNCODE ReadStrFromRegistry(const char* key, const char* value, CString& text, win::DWORD maxLength,
                                win::HKEY root) {
    std::string read;
    if (RRETURNCODE rc = ReadText(key, value, maxLength, root, read)) return rc;
    text = read.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE StoreStrInRegistry(const char* key, const char* value, const char* text, win::HKEY root) {
    if (!text) return RRET_NOTHING_DONE;
    return Store("StoreStrInRegistry", key, value, win::REG_SZ, text, static_cast<win::DWORD>(std::strlen(text) + 1),
                 root);
}

RRETURNCODE ReadBinFromRegistry(const char* key, const char* value, win::BYTE* buffer, win::DWORD& size,
                                win::HKEY root) {
    if (!buffer) return RRET_NOTHING_DONE;
    Key k;
    if (RRETURNCODE rc = OpenOrFail("ReadBinFromRegistry", key, win::KEY_READ, root, k,
                                    "ReadBinFromRegistry : Registry open System error message - %s, error code: %ld\n"))
        return rc;
    win::DWORD got = size;
    const win::LONG rc = Query(k.Get(), value, buffer, got);
    if (rc != win::ERROR_SUCCESS) return ValueFailure("ReadBinFromRegistry", "read", key, value, rc, QERR_REG_READ);
    size = got;
    return RRET_SUCCESS;
}

RRETURNCODE StoreBinInRegistry(const char* key, const char* value, const win::BYTE* data, win::DWORD size,
                               win::HKEY root) {
    if (!data && size != 0) return RRET_NOTHING_DONE;
    return Store("StoreBinInRegistry", key, value, win::REG_BINARY, data, size, root);
}

RRETURNCODE ReadDWordFromRegistry(const char* key, const char* value, win::DWORD& number, win::HKEY root) {
    Key k;
    if (RRETURNCODE rc = OpenOrFail("ReadDWordFromRegistry", key, win::KEY_READ, root, k,
                                    "ReadDWordFromRegistry : Registry open  System error message - %s, error code: %ld\n"))
        return rc;
    win::BYTE data[4];
    win::DWORD got = sizeof data;
    win::LONG rc = Query(k.Get(), value, data, got);
    if (rc == win::ERROR_SUCCESS && got != sizeof data) rc = static_cast<win::LONG>(win::ERROR_INVALID_DATA);
    if (rc != win::ERROR_SUCCESS) return ValueFailure("ReadDWordFromRegistry", "read", key, value, rc, QERR_REG_READ);
    number = static_cast<win::DWORD>(data[0]) | static_cast<win::DWORD>(data[1]) << 8 |
             static_cast<win::DWORD>(data[2]) << 16 | static_cast<win::DWORD>(data[3]) << 24;
    return RRET_SUCCESS;
}

RRETURNCODE StoreDWordInRegistry(const char* key, const char* value, win::DWORD number, win::HKEY root) {
    const win::BYTE data[4] = {static_cast<win::BYTE>(number), static_cast<win::BYTE>(number >> 8),
                               static_cast<win::BYTE>(number >> 16), static_cast<win::BYTE>(number >> 24)};
    return Store("StoreDWordInRegistry", key, value, win::REG_DWORD, data, sizeof data, root);
}

RRETURNCODE EnumKeysFromRegistry(const char* key, CStringArray& names, int maxNameLength, win::HKEY root) {
    names.RemoveAll();
    if (maxNameLength < 0) return RRET_NOTHING_DONE;
    Key k;
    if (const win::LONG rc = Open(key, win::KEY_READ, root, k); rc != win::ERROR_SUCCESS) {
        Trace("EnumKeysFromRegistry : Registry open error for kay '%s'\n", Text(key));
        TraceSystem("EnumKeysFromRegistry : Registry open System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_OPEN);
    }
    try {
        std::vector<char> name(static_cast<size_t>(maxNameLength) + 1);
        for (win::DWORD index = 0;; ++index) {
            win::DWORD length = static_cast<win::DWORD>(maxNameLength);
            const win::LONG rc = win::RegEnumKeyEx(k.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (rc == win::ERROR_MORE_DATA) continue;  // too long: skipped
            if (rc != win::ERROR_SUCCESS) return EndOfListing("EnumKeysFromRegistry", key, rc);
            names.Add(CString(name.data(), static_cast<int>(length)));
        }
    } catch (const std::bad_alloc&) {
        return ListingLowMemory("EnumKeysFromRegistry");
    }
}

RRETURNCODE EnumStrValuesFromRegistry(const char* key, CStringArray& names, CStringArray& texts,
                                      int maxNameLength, int maxTextLength, win::HKEY root) {
    names.RemoveAll();
    texts.RemoveAll();
    if (maxNameLength < 0 || maxTextLength < 0) return RRET_NOTHING_DONE;
    Key k;
    if (const win::LONG rc = Open(key, win::KEY_READ, root, k); rc != win::ERROR_SUCCESS) {
        Trace("EnumStrValuesFromRegistry : Registry open error for key '%s'\n", Text(key));
        TraceSystem("EnumStrValuesFromRegistry : Registry open System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_OPEN);
    }
    try {
        std::vector<char> name(static_cast<size_t>(maxNameLength) + 1);
        std::vector<char> text(static_cast<size_t>(maxTextLength) + 1);
        for (win::DWORD index = 0;; ++index) {
            win::DWORD nameLength = static_cast<win::DWORD>(maxNameLength);
            win::DWORD textSize = static_cast<win::DWORD>(maxTextLength);
            win::DWORD type = 0;
            const win::LONG rc = win::RegEnumValue(k.Get(), index, name.data(), &nameLength, nullptr, &type,
                                                   reinterpret_cast<win::BYTE*>(text.data()), &textSize);
            if (rc == win::ERROR_MORE_DATA) continue;
            if (rc != win::ERROR_SUCCESS) return EndOfListing("EnumStrValuesFromRegistry", key, rc);
            if (type != win::REG_SZ) continue;
            names.Add(CString(name.data(), static_cast<int>(nameLength)));
            texts.Add(CString(text.data(), static_cast<int>(textSize)));  // up to the first zero
        }
    } catch (const std::bad_alloc&) {
        return ListingLowMemory("EnumStrValuesFromRegistry");
    }
}

RRETURNCODE EnumDWordValuesFromRegistry(const char* key, CStringArray& names, CUIntArray& numbers,
                                        int maxNameLength, win::HKEY root) {
    names.RemoveAll();
    numbers.RemoveAll();
    if (maxNameLength < 0) return RRET_NOTHING_DONE;
    Key k;
    if (const win::LONG rc = Open(key, win::KEY_READ, root, k); rc != win::ERROR_SUCCESS) {
        Trace("EnumDWordValuesFromRegistry : Registry open error for key '%s'\n", Text(key));
        TraceSystem("EnumDWordValuesFromRegistry : Registry open System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_OPEN);
    }
    try {
        std::vector<char> name(static_cast<size_t>(maxNameLength) + 1);
        for (win::DWORD index = 0;; ++index) {
            win::DWORD nameLength = static_cast<win::DWORD>(maxNameLength);
            win::BYTE data[4];
            win::DWORD size = sizeof data;
            win::DWORD type = 0;
            const win::LONG rc = win::RegEnumValue(k.Get(), index, name.data(), &nameLength, nullptr, &type, data, &size);
            if (rc == win::ERROR_MORE_DATA) continue;
            if (rc != win::ERROR_SUCCESS) return EndOfListing("EnumDWordValuesFromRegistry", key, rc);
            if (type != win::REG_DWORD || size != sizeof data) continue;
            names.Add(CString(name.data(), static_cast<int>(nameLength)));
            numbers.Add(static_cast<win::UINT>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<win::UINT>(data[3]) << 24));
        }
    } catch (const std::bad_alloc&) {
        return ListingLowMemory("EnumDWordValuesFromRegistry");
    }
}

RRETURNCODE CreateKey(const char* parentKey, const char* newKey, win::HKEY root) {
    Key parent;
    if (const win::LONG rc = Open(parentKey, win::KEY_ALL_ACCESS, root, parent); rc != win::ERROR_SUCCESS) {
        Trace("CreateKey : Registry open error for parent key '%s'\n", Text(parentKey));
        TraceSystem("CreateKey : Registry open System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_OPEN);
    }
    Key created;
    win::DWORD disposition = 0;
    const win::LONG rc = win::RegCreateKeyEx(parent.Get(), newKey, 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                             win::KEY_ALL_ACCESS, nullptr, created.Out(), &disposition);
    if (rc != win::ERROR_SUCCESS) {
        Trace("CreateKey : Error in creating key '%s'\n", Text(newKey));
        TraceSystem("CreateKey : System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_CREATE);
    }
    return RRET_SUCCESS;
}

RRETURNCODE DeleteKey(const char* parentKey, const char* key, win::HKEY root) {
    Key parent;
    if (const win::LONG rc = Open(parentKey, win::KEY_ALL_ACCESS, root, parent); rc != win::ERROR_SUCCESS) {
        Trace("DeleteKey : Registry open error in parent key '%s'\n", Text(parentKey));
        TraceSystem("DeleteKey : Registry open System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_OPEN);
    }
    const win::LONG rc = win::RegDeleteKey(parent.Get(), key);
    if (rc != win::ERROR_SUCCESS) {
        Trace("DeleteKey : Error in deleting key '%s' in parent key '%s'\n", Text(key), Text(parentKey));
        TraceSystem("DeleteKey : System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_DELETE);
    }
    return RRET_SUCCESS;
}

RRETURNCODE DeleteValue(const char* key, const char* value, win::HKEY root) {
    Key k;
    if (const win::LONG rc = Open(key, win::KEY_ALL_ACCESS, root, k); rc != win::ERROR_SUCCESS) {
        Trace("DeleteValue : Registry open error in key '%s'\n", Text(key));
        TraceSystem("DeleteValue : Registry open System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_OPEN);
    }
    const win::LONG rc = win::RegDeleteValue(k.Get(), value);
    if (rc != win::ERROR_SUCCESS) {
        Trace("DeleteValue : Error in deleting value '%s' in key '%s'\n", Text(value), Text(key));
        TraceSystem("DeleteValue : System error message - %s, error code: %ld\n", rc);
        return qsutil::Fail(QERR_REG_DELETE);
    }
    return RRET_SUCCESS;
}
