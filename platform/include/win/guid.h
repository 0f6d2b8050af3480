// Globally unique identifiers: creation, comparison and the registry text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace win {

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;
using REFIID = const GUID&;

inline BOOL IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return FALSE;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return FALSE;
    }
    return TRUE;
}
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b) != FALSE; }

// A new random identifier (version 4, RFC 4122 variant) from the system's
// random source. 0 (S_OK) on success; 0x80004005 (E_FAIL) when no random
// bytes can be had, 0x80070057 (E_INVALIDARG) for a null pointer.
HRESULT CoCreateGuid(GUID* guid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GuidToString(REFGUID guid);

// Reads the text form back: exactly 38 characters with the braces, or 36
// without; hexadecimal digits in either case. False, guid untouched, for
// anything else.
bool GuidFromString(std::string_view text, GUID* guid);

}  // namespace win
