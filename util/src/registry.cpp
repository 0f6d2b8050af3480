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
    // A copy would close the same handle a second time in its destructor.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        // The handle stays null when no open has filled it in, and then there is nothing to close.
        if (handle_) win::RegCloseKey(handle_);
    }
    // The open and create calls write the handle through this pointer. Use a Key for one open
    // only, because a second would overwrite the first handle without closing it.
    win::HKEY* Out() { return &handle_; }
    win::HKEY Get() const { return handle_; }

private:
    win::HKEY handle_ = nullptr;
};

// The two trace lines of a failure (the failing key or value, then the
// system's text of the code) and the error number.
template <typename... Args>
RRETURNCODE Failed(win::UINT error, win::LONG rc, const std::string& systemFormat, const char* firstFormat,
                   Args... args) {
    // The arguments must match the placeholders of firstFormat in number and order, as nothing
    // here checks them.
    Trace(firstFormat, args...);
    const std::string text = win::SystemErrorText(static_cast<win::DWORD>(rc));
    // The format must take the text first and the code second, as a %s followed by a %ld.
    Trace(systemFormat.c_str(), text.c_str(), rc);
    return qsutil::Fail(error);
}

// Keeps a null name from reaching a %s of the trace lines.
const char* Text(const char* s) { return s ? s : ""; }

// Gives back the raw system code and traces nothing, so the two exist tests can treat a failure as
// a plain no while the other helpers report it through Failed.
win::LONG Open(const char* key, win::REGSAM access, win::HKEY root, Key& out) {
    return win::RegOpenKeyEx(root, key, 0, access, out.Out());
}

// The result is itself a format string, so neither argument may contain a percent sign. Its two
// placeholders are filled in by Failed. `what` must bring its own trailing blank: "Registry open "
// gives "... : Registry open System error message - ...".
std::string SystemLine(const char* function, const char* what) {
    return std::string(function) + " : " + what + "System error message - %s, error code: %ld\n";
}

// The common open of the read and store helpers; 0 when the key is open.
RRETURNCODE OpenOrFail(const char* function, const char* key, win::REGSAM access, win::HKEY root, Key& out,
                       const char* openWords = "Registry open ") {
    const win::LONG rc = Open(key, access, root, out);
    if (rc == win::ERROR_SUCCESS) return RRET_SUCCESS;
    return Failed(QERR_REG_OPEN, rc, SystemLine(function, openWords), "%s : Registry open error for key '%s'\n",
                  function, Text(key));
}

// The verb goes into both trace lines, while the caller picks the error number to match: "read"
// comes with QERR_REG_READ and "write" with QERR_REG_WRITE.
RRETURNCODE ValueFailure(const char* function, const char* verb, const char* key, const char* value,
                         win::LONG rc, win::UINT error) {
    return Failed(error, rc, SystemLine(function, (std::string("Registry ") + verb + " ").c_str()),
                  "%s : Registry %s error for value '%s' in key '%s'\n", function, verb, Text(value), Text(key));
}

// Reads a value into `data` (at most `size` bytes); the number of bytes
// read comes back in size.
win::LONG Query(win::HKEY key, const char* value, void* data, win::DWORD& size, win::DWORD* type = nullptr) {
    // With null data the system reports just the stored size. The type is dropped unless the
    // caller passes a place for it, so the read helpers accept a value of another type if its
    // bytes fit.
    return win::RegQueryValueEx(key, value, nullptr, type, static_cast<win::BYTE*>(data), &size);
}

// Shared by both string reads. `size` is the caller's room in bytes, terminator included, and
// success promises that out.size() + 1 is at most `size`. With size 4, "abc" passes with or
// without a stored zero, but four bytes "abcd" without a zero fail with ERROR_MORE_DATA. On
// failure `out` is not touched.
RRETURNCODE ReadText(const char* key, const char* value, win::DWORD size, win::HKEY root, std::string& out) {
    Key k;
    if (RRETURNCODE rc = OpenOrFail("ReadStrFromRegistry", key, win::KEY_READ, root, k)) return rc;
    win::DWORD stored = 0;
    win::LONG rc = Query(k.Get(), value, nullptr, stored);  // the size only
    // Refuses by stored size before any data is read, even if an early zero would make the text
    // itself short enough.
    if (rc == win::ERROR_SUCCESS && stored > size) rc = static_cast<win::LONG>(win::ERROR_MORE_DATA);
    // The extra byte keeps the buffer from being empty when the value holds no data.
    std::vector<char> data(stored + 1);
    // The second query gets the size found by the first as its limit. If the value has grown in
    // between, the system answers with an error instead of writing past the buffer.
    win::DWORD got = stored;
    if (rc == win::ERROR_SUCCESS) rc = Query(k.Get(), value, data.data(), got);
    // The text ends at its first zero; data without one must leave room
    // for the terminator.
    if (rc == win::ERROR_SUCCESS && std::memchr(data.data(), 0, got) == nullptr && got >= size)
        rc = static_cast<win::LONG>(win::ERROR_MORE_DATA);
    if (rc != win::ERROR_SUCCESS) return ValueFailure("ReadStrFromRegistry", "read", key, value, rc, QERR_REG_READ);
    // Bounded by the bytes read, because registry strings need not end in a zero.
    out.assign(data.data(), strnlen(data.data(), got));
    return RRET_SUCCESS;
}

// Opens an existing key and does not create a missing one, so callers make the key with CreateKey
// first. `size` is in bytes and is stored as given.
RRETURNCODE Store(const char* function, const char* key, const char* value, win::DWORD type, const void* data,
                  win::DWORD size, win::HKEY root) {
    Key k;
    if (RRETURNCODE rc = OpenOrFail(function, key, win::KEY_ALL_ACCESS, root, k)) return rc;
    const win::LONG rc = win::RegSetValueEx(k.Get(), value, 0, type, static_cast<const win::BYTE*>(data), size);
    if (rc != win::ERROR_SUCCESS) return ValueFailure(function, "write", key, value, rc, QERR_REG_WRITE);
    return RRET_SUCCESS;
}

// Opens a key with full access for a create or delete helper.
RRETURNCODE OpenForChange(const char* function, const char* openLine, const char* key, win::HKEY root, Key& out) {
    // Full access is asked for even though the caller makes a single change, so a key that can
    // only be read fails here, at the open.
    const win::LONG rc = Open(key, win::KEY_ALL_ACCESS, root, out);
    if (rc == win::ERROR_SUCCESS) return RRET_SUCCESS;
    return Failed(QERR_REG_OPEN, rc, SystemLine(function, "Registry open "), openLine, Text(key));
}

// A listing: opens the key for reading and asks `entry` for index 0, 1, 2
// ... until it answers anything but success or more-data (an entry too long
// for the buffers, skipped). No more items ends the listing normally; any
// other answer breaks it off, keeping what was listed.
template <typename Entry>
RRETURNCODE List(const char* function, const char* openLine, const char* key, win::HKEY root, Entry entry) {
    Key k;
    if (const win::LONG rc = Open(key, win::KEY_READ, root, k); rc != win::ERROR_SUCCESS)
        return Failed(QERR_REG_OPEN, rc, SystemLine(function, "Registry open "), openLine, Text(key));
    // The index also moves on after a more-data answer, which is how an entry that is too long
    // gets skipped instead of being asked for again.
    for (win::DWORD index = 0;; ++index) {
        const win::LONG rc = entry(k.Get(), index);
        if (rc == win::ERROR_SUCCESS || rc == win::ERROR_MORE_DATA) continue;
        if (rc == win::ERROR_NO_MORE_ITEMS) return RRET_SUCCESS;
        // Entries already added to the caller's arrays stay there, so an error return can come
        // with a partial list.
        return Failed(QERR_REG_READ, rc, SystemLine(function, "Registry read "),
                      "%s : Registry read error in key '%s'\n", function, Text(key));
    }
}

// Runs a listing whose buffers or arrays may not be had: low memory is 0x3450.
template <typename Body>
RRETURNCODE WithMemory(const char* function, Body body) {
    try {
        // Body must cover both the buffers and the listing. When an allocation throws halfway,
        // unwinding destroys the Key in List and so closes the registry key before the error is
        // returned.
        return body();
    } catch (const std::bad_alloc&) {
        Trace("%s : Low memory. Unable to allocate required memory\n", function);
        return qsutil::Fail(QERR_LOW_MEMORY);
    }
}

// Builds the number from bytes, lowest first, whatever the byte order of the machine: 78 56 34 12
// gives 0x12345678. Each byte is widened to unsigned before its shift, so a top byte of 0x80 or
// more does not run into the sign bit of an int.
win::UINT LittleEndian(const win::BYTE (&data)[4]) {
    return static_cast<win::UINT>(data[0]) | static_cast<win::UINT>(data[1]) << 8 |
           static_cast<win::UINT>(data[2]) << 16 | static_cast<win::UINT>(data[3]) << 24;
}

}  // namespace

// Any failure to open counts as FALSE, a denied access as well as a missing key, and no trace line
// is written.
int IsKeyExist(const char* key, win::HKEY root) {
    Key k;
    return Open(key, win::KEY_READ, root, k) == win::ERROR_SUCCESS ? win::TRUE : win::FALSE;
}

// Decided by a trial read: TRUE means that the key opens and that the value's data fits the room
// for its kind, 4 bytes for RFT_INTEGER and 80 for the other two. The type actually stored is not
// compared with the one asked for.
int IsValueExist(const char* key, const char* value, RFIELDTYPE type, win::HKEY root) {
    win::DWORD size;
    switch (type) {
    case RFT_INTEGER: size = 4; break;
    case RFT_STRING:
    case RFT_BINARY: size = 80; break;
    // An unknown type leaves before the still unset size could be used.
    default: return win::FALSE;
    }
    Key k;
    if (Open(key, win::KEY_READ, root, k) != win::ERROR_SUCCESS) return win::FALSE;
    // Must be at least as large as the largest size set in the switch above. The bytes read are
    // thrown away.
    win::BYTE data[80];
    return Query(k.Get(), value, data, size) == win::ERROR_SUCCESS ? win::TRUE : win::FALSE;
}

// `buffer` must have room for `size` bytes, terminator included. It is written only after the
// whole read has succeeded, so a failure leaves its old content.
RRETURNCODE ReadStrFromRegistry(const char* key, const char* value, char* buffer, win::DWORD size, win::HKEY root) {
    if (!buffer) return RRET_NOTHING_DONE;
    std::string text;
    if (RRETURNCODE rc = ReadText(key, value, size, root, text)) return rc;
    // The extra byte is the terminator; ReadText has already made sure that it fits into `size`.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return RRET_SUCCESS;
}

// maxLength counts the terminator too, so a limit of 80 admits at most 79 characters of text. On
// failure the CString keeps its old value.
RRETURNCODE ReadStrFromRegistry(const char* key, const char* value, CString& text, win::DWORD maxLength,
                                win::HKEY root) {
    std::string read;
    if (RRETURNCODE rc = ReadText(key, value, maxLength, root, read)) return rc;
    text = read.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE StoreStrInRegistry(const char* key, const char* value, const char* text, win::HKEY root) {
    if (!text) return RRET_NOTHING_DONE;
    // The terminator is stored with the text, so "abc" takes 4 bytes and needs a size of at least
    // 4 to be read back.
    return Store("StoreStrInRegistry", key, value, win::REG_SZ, text, static_cast<win::DWORD>(std::strlen(text) + 1),
                 root);
}

// `size` is the room in the buffer on entry and the number of bytes read on success.
RRETURNCODE ReadBinFromRegistry(const char* key, const char* value, win::BYTE* buffer, win::DWORD& size,
                                win::HKEY root) {
    if (!buffer) return RRET_NOTHING_DONE;
    Key k;
    if (RRETURNCODE rc = OpenOrFail("ReadBinFromRegistry", key, win::KEY_READ, root, k)) return rc;
    // The query works on a copy, so after a failure the caller's size still holds the room of the
    // buffer.
    win::DWORD got = size;
    const win::LONG rc = Query(k.Get(), value, buffer, got);
    if (rc != win::ERROR_SUCCESS) return ValueFailure("ReadBinFromRegistry", "read", key, value, rc, QERR_REG_READ);
    size = got;
    return RRET_SUCCESS;
}

RRETURNCODE StoreBinInRegistry(const char* key, const char* value, const win::BYTE* data, win::DWORD size,
                               win::HKEY root) {
    // Null data is accepted together with size 0, which stores an empty value.
    if (!data && size != 0) return RRET_NOTHING_DONE;
    return Store("StoreBinInRegistry", key, value, win::REG_BINARY, data, size, root);
}

// Accepts any value of exactly 4 bytes, whatever its registry type. `number` is set only on
// success.
RRETURNCODE ReadDWordFromRegistry(const char* key, const char* value, win::DWORD& number, win::HKEY root) {
    Key k;
    // (The system line of this open failure has two blanks after "open".)
    if (RRETURNCODE rc = OpenOrFail("ReadDWordFromRegistry", key, win::KEY_READ, root, k, "Registry open  ")) return rc;
    win::BYTE data[4];
    win::DWORD got = sizeof data;
    win::LONG rc = Query(k.Get(), value, data, got);
    // Catches values that are too short, such as one of 2 bytes, which would leave part of the
    // array unset. Longer ones already fail in the query with ERROR_MORE_DATA.
    if (rc == win::ERROR_SUCCESS && got != sizeof data) rc = static_cast<win::LONG>(win::ERROR_INVALID_DATA);
    if (rc != win::ERROR_SUCCESS) return ValueFailure("ReadDWordFromRegistry", "read", key, value, rc, QERR_REG_READ);
    number = LittleEndian(data);
    return RRET_SUCCESS;
}

RRETURNCODE StoreDWordInRegistry(const char* key, const char* value, win::DWORD number, win::HKEY root) {
    // Written lowest byte first to mirror LittleEndian: 0x12345678 is stored as 78 56 34 12. The
    // two must change together.
    const win::BYTE data[4] = {static_cast<win::BYTE>(number), static_cast<win::BYTE>(number >> 8),
                               static_cast<win::BYTE>(number >> 16), static_cast<win::BYTE>(number >> 24)};
    return Store("StoreDWordInRegistry", key, value, win::REG_DWORD, data, sizeof data, root);
}

RRETURNCODE EnumKeysFromRegistry(const char* key, CStringArray& names, int maxNameLength, win::HKEY root) {
    // Cleared before the argument check, so the caller's old list is gone even when nothing is
    // done.
    names.RemoveAll();
    // Must come before the buffer is made, as a negative length turned into size_t would ask for a
    // huge one.
    if (maxNameLength < 0) return RRET_NOTHING_DONE;
    return WithMemory("EnumKeysFromRegistry", [&] {
        // One byte more than the length told to the system, so the buffer is not empty even for a
        // maximum of 0.
        std::vector<char> name(static_cast<size_t>(maxNameLength) + 1);
        return List("EnumKeysFromRegistry", "EnumKeysFromRegistry : Registry open error for kay '%s'\n", key, root,
                    [&](win::HKEY k, win::DWORD index) {
                        // Set afresh for each entry, because the call replaces it with the length
                        // of the name found. Otherwise a 3-character name would leave room for
                        // only 3 at the next index.
                        win::DWORD length = static_cast<win::DWORD>(maxNameLength);
                        const win::LONG rc =
                            win::RegEnumKeyEx(k, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
                        if (rc == win::ERROR_SUCCESS) names.Add(CString(name.data(), static_cast<int>(length)));
                        // The raw code goes back to List, which decides between going on, skipping
                        // and ending.
                        return rc;
                    });
    });
}

// Lists the REG_SZ values of a key as two parallel arrays, the text at an index belonging to the
// name at the same index.
RRETURNCODE EnumStrValuesFromRegistry(const char* key, CStringArray& names, CStringArray& texts,
                                      int maxNameLength, int maxTextLength, win::HKEY root) {
    names.RemoveAll();
    texts.RemoveAll();
    if (maxNameLength < 0 || maxTextLength < 0) return RRET_NOTHING_DONE;
    return WithMemory("EnumStrValuesFromRegistry", [&] {
        std::vector<char> name(static_cast<size_t>(maxNameLength) + 1);
        std::vector<char> text(static_cast<size_t>(maxTextLength) + 1);
        return List("EnumStrValuesFromRegistry", "EnumStrValuesFromRegistry : Registry open error for key '%s'\n", key,
                    root, [&](win::HKEY k, win::DWORD index) {
                        // Both lengths are in-out and are reset for each entry, since the call
                        // overwrites them with the sizes found.
                        win::DWORD nameLength = static_cast<win::DWORD>(maxNameLength);
                        win::DWORD textSize = static_cast<win::DWORD>(maxTextLength);
                        win::DWORD type = 0;
                        const win::LONG rc = win::RegEnumValue(k, index, name.data(), &nameLength, nullptr, &type,
                                                               reinterpret_cast<win::BYTE*>(text.data()), &textSize);
                        // Values of other types are passed over but still answer success, so the
                        // listing goes on. An entry whose name or data is too long answers
                        // more-data, and List skips it, so neither array gets an element.
                        if (rc == win::ERROR_SUCCESS && type == win::REG_SZ) {
                            names.Add(CString(name.data(), static_cast<int>(nameLength)));
                            texts.Add(CString(text.data(), static_cast<int>(textSize)));  // up to the first zero
                        }
                        return rc;
                    });
    });
}

// The REG_DWORD counterpart of the string listing, with names and numbers kept in step.
RRETURNCODE EnumDWordValuesFromRegistry(const char* key, CStringArray& names, CUIntArray& numbers,
                                        int maxNameLength, win::HKEY root) {
    names.RemoveAll();
    numbers.RemoveAll();
    if (maxNameLength < 0) return RRET_NOTHING_DONE;
    return WithMemory("EnumDWordValuesFromRegistry", [&] {
        std::vector<char> name(static_cast<size_t>(maxNameLength) + 1);
        return List("EnumDWordValuesFromRegistry", "EnumDWordValuesFromRegistry : Registry open error for key '%s'\n",
                    key, root, [&](win::HKEY k, win::DWORD index) {
                        win::DWORD nameLength = static_cast<win::DWORD>(maxNameLength);
                        win::BYTE data[4];
                        // Limits the data to 4 bytes. A longer value, such as an ordinary string,
                        // answers more-data and is skipped by List.
                        win::DWORD size = sizeof data;
                        win::DWORD type = 0;
                        const win::LONG rc =
                            win::RegEnumValue(k, index, name.data(), &nameLength, nullptr, &type, data, &size);
                        // The size test keeps out a value marked REG_DWORD with fewer than 4
                        // bytes, for which part of `data` would be unset.
                        if (rc == win::ERROR_SUCCESS && type == win::REG_DWORD && size == sizeof data) {
                            names.Add(CString(name.data(), static_cast<int>(nameLength)));
                            numbers.Add(LittleEndian(data));
                        }
                        return rc;
                    });
    });
}

// The parent key must already exist, since it is opened and not created.
RRETURNCODE CreateKey(const char* parentKey, const char* newKey, win::HKEY root) {
    Key parent;
    if (RRETURNCODE rc =
            OpenForChange("CreateKey", "CreateKey : Registry open error for parent key '%s'\n", parentKey, root, parent))
        return rc;
    // Held only so that the handle of the new key is closed on return; callers open the key again
    // by name.
    Key created;
    // Filled in by the system but not looked at, so a key that already exists counts as success as
    // well.
    win::DWORD disposition = 0;
    const win::LONG rc = win::RegCreateKeyEx(parent.Get(), newKey, 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                                             win::KEY_ALL_ACCESS, nullptr, created.Out(), &disposition);
    if (rc != win::ERROR_SUCCESS)
        return Failed(QERR_REG_CREATE, rc, "CreateKey : System error message - %s, error code: %ld\n",
                      "CreateKey : Error in creating key '%s'\n", Text(newKey));
    return RRET_SUCCESS;
}

RRETURNCODE DeleteKey(const char* parentKey, const char* key, win::HKEY root) {
    Key parent;
    if (RRETURNCODE rc =
            OpenForChange("DeleteKey", "DeleteKey : Registry open error in parent key '%s'\n", parentKey, root, parent))
        return rc;
    // The system refuses a key that still has subkeys, so a caller must delete those first, from
    // the bottom up.
    if (const win::LONG rc = win::RegDeleteKey(parent.Get(), key); rc != win::ERROR_SUCCESS)
        return Failed(QERR_REG_DELETE, rc, "DeleteKey : System error message - %s, error code: %ld\n",
                      "DeleteKey : Error in deleting key '%s' in parent key '%s'\n", Text(key), Text(parentKey));
    return RRET_SUCCESS;
}

// Opens the key that holds the value, not its parent as the two key helpers do. A value that does
// not exist is reported as QERR_REG_DELETE.
RRETURNCODE DeleteValue(const char* key, const char* value, win::HKEY root) {
    Key k;
    if (RRETURNCODE rc = OpenForChange("DeleteValue", "DeleteValue : Registry open error in key '%s'\n", key, root, k))
        return rc;
    if (const win::LONG rc = win::RegDeleteValue(k.Get(), value); rc != win::ERROR_SUCCESS)
        return Failed(QERR_REG_DELETE, rc, "DeleteValue : System error message - %s, error code: %ld\n",
                      "DeleteValue : Error in deleting value '%s' in key '%s'\n", Text(value), Text(key));
    return RRET_SUCCESS;
}
