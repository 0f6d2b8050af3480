/*
 * Carries out the registry calls of Windows on a store that works in transactions. A call on a key
 * goes through OnKey, which takes the process-wide lock, resolves the handle with Begin, checks
 * its rights and runs the call's body in one transaction. Handles are plain numbers that a table
 * maps to a key of the store, the granted rights and the store's generation; the three predefined
 * roots are not in the table. Opening and creating find the key inside the transaction and
 * register the new handle after the lock is released, because NewHandle takes the same lock.
 */
#include "win/registry.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "registry_store.h"
#include "win/codepage.h"
#include "win/errors.h"

namespace win {
namespace {

using regstore::Store;
using regstore::Txn;
using regstore::Value;

// Generic rights that a caller may ask for instead of key rights.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// Drops bits that are no key rights and turns the generic ones into key rights. A request for the
// maximum allowed gives full access, as nothing here limits it.
REGSAM KeyRights(REGSAM desired) {
    REGSAM rights = desired & KEY_ALL_ACCESS;
    if (desired & (kGenericAll | kMaximumAllowed)) rights |= KEY_ALL_ACCESS;
    if (desired & (kGenericRead | kGenericExecute)) rights |= KEY_READ;
    if (desired & kGenericWrite) rights |= KEY_WRITE;
    return rights;
}

// What an open handle carries. Removing the key does not remove this entry; the handle must still
// be closed.
struct Handle {
    int64_t key;
    REGSAM rights;
    // The store's generation when the key was opened. Begin refuses the handle once the two
    // differ, since key may mean another key in another store.
    uint64_t generation;
};

// Everything below is guarded by g_mutex: the handle table and the store's
// one connection are shared by the threads of the process.
std::mutex g_mutex;
std::unordered_map<uintptr_t, Handle> g_handles;
// Goes up by 4 for each handle (0x1000, 0x1004 and so on) and is not set back on closing, so a
// stale handle fails instead of reaching a key opened later.
uintptr_t g_nextHandle = 0x1000;

Store& TheStore() {
    // Never destroyed, so that a call made while the process ends finds it;
    // the connection itself is closed when the process exits.
    static Store* store = [] {
        // The handler takes the lock when it runs, so the connection is not closed in the middle
        // of another thread's call. Nothing may lock during this setup itself, because the callers
        // already hold g_mutex.
        std::atexit([] {
            std::lock_guard lock(g_mutex);
            TheStore().Close();
        });
        return new Store;
    }();
    return *store;
}

// Takes g_mutex itself and so must not be called from a body run by OnKey: the mutex is not
// recursive.
HKEY NewHandle(int64_t key, REGSAM rights, uint64_t generation) {
    std::lock_guard lock(g_mutex);
    const uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(value, Handle{key, rights, generation});
    return reinterpret_cast<HKEY>(value);
}

// The key a handle stands for, checked against the current store.
struct Target {
    int64_t key = 0;
    REGSAM rights = 0;
    bool root = false;
    uint64_t generation = 0;
};

// Compares keys rather than handles, so a numbered handle got by opening a predefined root with an
// empty path also counts as a root.
bool IsRoot(int64_t key) {
    return key == Store::kMachineRoot || key == Store::kUserRoot || key == TheStore().ClassesRoot();
}

// Connects to the store and resolves hKey. Must be called with g_mutex held.
LONG Begin(HKEY hKey, Target& target) {
    const Handle* handle = nullptr;
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_CURRENT_USER && hKey != HKEY_CLASSES_ROOT) {
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(hKey));
        // An unknown or closed handle is refused before the store is touched.
        if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
        handle = &it->second;
    }
    Store& store = TheStore();
    // Attaching comes before the checks below, which compare against the generation of the store
    // now connected.
    if (const LONG rc = store.Attach(); rc != ERROR_SUCCESS) return rc;
    if (handle) {
        // A handle of another suite root's store means nothing here.
        if (handle->generation != store.Generation()) return ERROR_INVALID_HANDLE;
        target = {handle->key, handle->rights, IsRoot(handle->key), handle->generation};
        return ERROR_SUCCESS;
    }
    const int64_t key = hKey == HKEY_LOCAL_MACHINE ? Store::kMachineRoot
                        : hKey == HKEY_CURRENT_USER ? Store::kUserRoot
                                                    : store.ClassesRoot();
    // The predefined roots have no stored rights; they get full access and the current generation.
    target = {key, KEY_ALL_ACCESS, true, store.Generation()};
    return ERROR_SUCCESS;
}

// Splits a sub-key path into its key names, by characters of the active
// code page (the second byte of a double-byte character is no separator).
// A trailing backslash is allowed; a leading one, or an empty name inside,
// is not.
bool SplitPath(LPCSTR path, std::vector<std::string_view>& names) {
    // The names are views into path, which must outlive them. "A\B\" gives A and B, "A\\B" is
    // refused, and a null or empty path gives no names, which stands for the key itself.
    names.clear();
    if (!path) return true;
    const std::string_view text(path);
    // Accepted as the key itself, although the loop below would refuse it as a leading backslash.
    if (text == "\\") return true;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            // No characters since the last separator: a leading or doubled backslash.
            if (i == start) return false;
            names.push_back(text.substr(start, i - start));
            start = ++i;
            continue;
        }
        i += plat::CharUnitLength(text.substr(i));
    }
    if (start < text.size()) names.push_back(text.substr(start));
    return true;
}

// A null name and an empty one both stand for the key's unnamed value.
std::string_view ValueName(LPCSTR name) { return name ? std::string_view(name) : std::string_view(); }

// Follows names down from key; ERROR_FILE_NOT_FOUND when one is missing.
LONG Walk(Txn& txn, int64_t key, const std::vector<std::string_view>& names, int64_t& found) {
    // With no names, found is the starting key. It is set on success only.
    for (const auto name : names) {
        const auto child = txn.FindChild(key, name);
        if (!child) return ERROR_FILE_NOT_FOUND;
        key = *child;
    }
    found = key;
    return ERROR_SUCCESS;
}

// Runs body in one transaction on the key that hKey stands for, once the
// handle has proved valid, holding the needed rights, and its key alive.
LONG OnKey(HKEY hKey, REGSAM needed, bool write, const std::function<LONG(Txn&, const Target&)>& body) {
    // Held for the whole transaction, body included, so a body must not call the public functions
    // of this API that lock again.
    std::lock_guard lock(g_mutex);
    Target target;
    if (const LONG rc = Begin(hKey, target); rc != ERROR_SUCCESS) return rc;
    // Callers that pass 0 for needed let any valid handle through.
    if ((target.rights & needed) != needed) return ERROR_ACCESS_DENIED;
    return TheStore().Run(write, [&](Txn& txn) -> LONG {
        // The key may have been removed through another handle while this one stayed in the table.
        // Roots skip the lookup.
        if (!target.root && !txn.KeyExists(target.key)) return ERROR_KEY_DELETED;
        return body(txn, target);
    });
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Hands a stored value to a caller's buffer by the size protocol of
// RegQueryValueEx.
LONG GiveData(const Value& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // The type is given even when the buffer turns out too small.
    if (lpType) *lpType = value.type;
    const DWORD size = static_cast<DWORD>(value.data.size());
    // Without a buffer the call just asks for the size.
    if (!lpData) {
        if (lpcbData) *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // The callers have made sure that lpcbData is set when lpData is. With a buffer of 4 and a
    // value of 10 bytes, nothing is copied and the caller learns that it needs 10.
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, value.data.data(), size);
    if (IsStringType(value.type)) {
        // Terminate a string stored without its zero (a list of strings
        // needs two), as far as the buffer allows.
        size_t zeros = 0;
        while (zeros < size && zeros < 2 && value.data[size - 1 - zeros] == '\0') ++zeros;
        // Adds only the zeros that are lacking. A REG_SZ of the 3 bytes "abc" in a buffer of 8
        // gets a zero at offset 3, but in a buffer of 3 it gets none. The size reported stays 3,
        // without the added zero.
        const size_t wanted = value.type == REG_MULTI_SZ ? 2 : 1;
        for (size_t i = size, add = zeros; add < wanted && i < *lpcbData; ++i, ++add) lpData[i] = 0;
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *lpcch characters (terminator included).
LONG GiveName(const std::string& name, LPSTR buffer, LPDWORD lpcch) {
    // A name of 5 characters needs a count of at least 6. On failure the count is left as it was;
    // on success it becomes the length without the terminator.
    if (name.size() >= *lpcch) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *lpcch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string_view> names;
    if (!SplitPath(lpSubKey, names)) return ERROR_BAD_PATHNAME;
    int64_t key = 0;
    uint64_t generation = 0;
    // No right is needed on the parent handle, and the rights asked for are not compared with the
    // parent's.
    const LONG rc = OnKey(hKey, 0, false, [&](Txn& txn, const Target& target) {
        generation = target.generation;
        return Walk(txn, target.key, names, key);
    });
    if (rc == ERROR_SUCCESS) *phkResult = NewHandle(key, KeyRights(samDesired), generation);
    return rc;
}

// With an empty path the caller gets hKey itself back, not a second handle. Closing the result of
// a numbered handle therefore closes the original too.
LONG RegOpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (lpSubKey && *lpSubKey) return RegOpenKeyEx(hKey, lpSubKey, 0, kMaximumAllowed, phkResult);
    // The empty body is enough to check that the handle is valid and its key still exists.
    const LONG rc = OnKey(hKey, 0, false, [](Txn&, const Target&) -> LONG { return ERROR_SUCCESS; });
    if (rc == ERROR_SUCCESS) *phkResult = hKey;
    return rc;
}

LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD, REGSAM samDesired,
                    LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult || !lpSubKey || Reserved != 0) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string_view> names;
    if (!SplitPath(lpSubKey, names)) return ERROR_BAD_PATHNAME;
    int64_t key = 0;
    uint64_t generation = 0;
    bool created = false;
    // Asks for no right up front, because a path that already exists is merely opened. The right
    // to create is checked when the first missing name turns up.
    const LONG rc = OnKey(hKey, 0, true, [&](Txn& txn, const Target& target) -> LONG {
        generation = target.generation;
        // Set inside the body, so the result stays right if the transaction runs it more than
        // once.
        created = false;
        key = target.key;
        for (const auto name : names) {
            if (const auto child = txn.FindChild(key, name)) {
                key = *child;
                continue;
            }
            // The rights of hKey count for each level created, however deep it lies.
            if (!(target.rights & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            key = txn.AddChild(key, name);
            created = true;
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = NewHandle(key, KeyRights(samDesired), generation);
    // Creating any part of the path counts as new: for "A\B" with A present and B missing, the
    // answer is REG_CREATED_NEW_KEY.
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (!lpSubKey || !*lpSubKey) return RegOpenKey(hKey, lpSubKey, phkResult);
    return RegCreateKeyEx(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, kMaximumAllowed, nullptr,
                          phkResult, nullptr);
}

LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                     LPDWORD lpcbData) {
    // A buffer without a size is refused here because GiveData reads *lpcbData whenever there is a
    // buffer.
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn& txn, const Target& target) -> LONG {
        const auto value = txn.FindValue(target.key, ValueName(lpValueName));
        if (!value) return ERROR_FILE_NOT_FOUND;
        return GiveData(*value, lpType, lpData, lpcbData);
    });
}

LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // Null data with a count of 0 is allowed and stores an empty value.
    if (!lpData && cbData) return ERROR_NOACCESS;
    return OnKey(hKey, KEY_SET_VALUE, true, [&](Txn& txn, const Target& target) -> LONG {
        // The bytes are passed on as given, with no check that a string ends in a zero; GiveData
        // makes up for that on reading.
        txn.PutValue(target.key, ValueName(lpValueName), dwType, lpData, cbData);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName) {
    return OnKey(hKey, KEY_SET_VALUE, true, [&](Txn& txn, const Target& target) -> LONG {
        return txn.RemoveValue(target.key, ValueName(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> names;
    if (!SplitPath(lpSubKey, names)) return ERROR_BAD_PATHNAME;
    return OnKey(hKey, 0, true, [&](Txn& txn, const Target& target) -> LONG {
        int64_t key = 0;
        // An empty path names the key of hKey itself, which can be deleted this way unless it is a
        // root.
        if (const LONG rc = Walk(txn, target.key, names, key); rc != ERROR_SUCCESS) return rc;
        // As on NT: a key with sub-keys stays, and so do the roots.
        if (IsRoot(key) || txn.HasChildren(key)) return ERROR_ACCESS_DENIED;
        // Handles open on the key stay in the table, and their next use through OnKey gives
        // ERROR_KEY_DELETED.
        txn.RemoveKey(key);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                  LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](Txn& txn, const Target& target) -> LONG {
        const auto name = txn.ChildAt(target.key, dwIndex);
        if (!name) return ERROR_NO_MORE_ITEMS;
        // When the name does not fit, the class and time outputs stay untouched.
        if (const LONG rc = GiveName(*name, lpName, lpcchName); rc != ERROR_SUCCESS) return rc;
        if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
        // No class or write time is read from the store, so both are reported as empty.
        if (lpcchClass) *lpcchClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    // The count is this function's own copy, so the caller does not learn the length of the name.
    return RegEnumKeyEx(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return OnKey(hKey, KEY_QUERY_VALUE, false, [&](Txn& txn, const Target& target) -> LONG {
        const auto entry = txn.ValueAt(target.key, dwIndex);
        if (!entry) return ERROR_NO_MORE_ITEMS;
        // The name is written before the data is tried. If the data then does not fit, the name
        // count has already changed, and a caller must set it again before a retry: after "Path"
        // it is 4, which is too small for the same name.
        if (const LONG rc = GiveName(entry->name, lpValueName, lpcchValueName); rc != ERROR_SUCCESS) return rc;
        return GiveData(entry->value, lpType, lpData, lpcbData);
    });
}

LONG RegCloseKey(HKEY hKey) {
    // Closing a predefined root succeeds without doing anything, so it stays usable.
    if (hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CURRENT_USER || hKey == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    std::lock_guard lock(g_mutex);
    // Only the table entry goes, with no access to the store. Closing the same handle twice gives
    // ERROR_INVALID_HANDLE the second time.
    return g_handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace win
