// The registry: keys under three predefined roots, each key holding named,
// typed values. The store is one database in the suite root, shared by all
// processes of that root; every change is one transaction, so a write is
// either whole or absent, and the next read of any process sees it.
//
// Key and value names compare without regard to ASCII case and keep the
// case they were created with. Paths are "\" separated; a trailing "\" is
// allowed, a leading one is not. An empty or null value name is the key's
// default value. Every call returns a Windows error number.
//
// HKEY_CLASSES_ROOT is the key HKEY_LOCAL_MACHINE\SOFTWARE\Classes under
// another name, as on the machines the suite was written for.
//
// The store is <suite root>/registry.db (mode 0600), created on first use
// and looked up again at every call: pointing QS_ROOT at a fresh folder
// gives an empty registry, and handles opened on the previous store then
// answer ERROR_INVALID_HANDLE. A file there that is not a registry store
// is left untouched and every call answers ERROR_BADDB.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace win {

using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<intptr_t>(INT32_MIN));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<intptr_t>(INT32_MIN) + 1);
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<intptr_t>(INT32_MIN) + 2);

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights of a key handle.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions of RegCreateKeyEx. Every key is kept.
constexpr DWORD REG_OPTION_RESERVED = 0x0;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below hKey (an empty or null path opens hKey once
// more). ERROR_FILE_NOT_FOUND when a key of the path is missing.
LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// With full access; an empty or null path gives hKey itself.
LONG RegOpenKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);

// Opens the key, creating every missing key of the path; the disposition
// tells whether a key was created.
LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                    REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                    LPDWORD lpdwDisposition);
// With full access; an empty or null path gives hKey itself.
LONG RegCreateKey(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);

// Reads a value. A null lpData asks for the size only; a buffer smaller
// than the value gives ERROR_MORE_DATA with the needed size in *lpcbData
// and leaves the buffer untouched. A string value stored without its
// terminating zero gets one after the data when the buffer has room;
// *lpcbData tells the stored size.
LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                     LPDWORD lpcbData);

// Stores cbData bytes of lpData as the value, of the given type (string
// sizes include the terminating zero).
LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                   DWORD cbData);

LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName);

// Deletes a key and its values. A key that has sub-keys is refused with
// ERROR_ACCESS_DENIED, as are the roots. Handles still open on a deleted
// key answer ERROR_KEY_DELETED.
LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);

// The sub-key at dwIndex (in name order); ERROR_NO_MORE_ITEMS past the
// last one. *lpcchName holds the buffer size in characters (terminator
// included) and receives the length of the name; a name that does not fit
// gives ERROR_MORE_DATA. Classes are empty; the write time is not kept.
LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                  LPSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LONG RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);

// The value at dwIndex (in the order the values were first set), with the
// name rules of RegEnumKeyEx and the data rules of RegQueryValueEx.
LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Closes a handle; closing a root does nothing.
LONG RegCloseKey(HKEY hKey);

}  // namespace win
