/*
 * Makes random GUIDs and converts GUIDs to and from their text form. Creation and parsing both
 * gather 16 bytes in the order the text shows them and leave the field layout to FromBytes, so the
 * two agree on where each byte belongs. Nothing is shared between calls.
 */
#include "win/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace win {
namespace {

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes in text order (big-endian fields) to the structure.
GUID FromBytes(const BYTE b[16]) {
    GUID g;
    // Built by shifts, so the host's byte order does not matter: bytes 01 02 03 04 give
    // 0x01020304, which GuidToString prints as 01020304.
    g.Data1 = static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 | static_cast<DWORD>(b[2]) << 8 | b[3];
    g.Data2 = static_cast<WORD>(b[4] << 8 | b[5]);
    g.Data3 = static_cast<WORD>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

}  // namespace

HRESULT CoCreateGuid(GUID* guid) {
    if (!guid) return kInvalidArg;
    BYTE raw[16];
    size_t got = 0;
    while (got < sizeof raw) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop continues from what it has.
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kFail;
        }
        got += static_cast<size_t>(n);
    }
    // Byte 6 starts the third text group, so 0xAB becomes 0x4B and the group begins with 4.
    raw[6] = static_cast<BYTE>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<BYTE>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
    *guid = FromBytes(raw);
    return 0;
}

std::string GuidToString(REFGUID g) {
    // 38 characters with braces and dashes, plus the terminating null.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool GuidFromString(std::string_view text, GUID* guid) {
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return false;
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || !guid) return false;
    // 32 digits in groups of 8-4-4-4-12.
    BYTE bytes[16];
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes are expected only at these offsets. Sixteen pairs and four dashes make exactly
        // 36, so pos + 1 stays inside the text.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            if (text[pos] != '-') return false;
            ++pos;
        }
        const int hi = HexValue(text[pos]), lo = HexValue(text[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<BYTE>(hi << 4 | lo);
        pos += 2;
    }
    *guid = FromBytes(bytes);
    return true;
}

}  // namespace win
