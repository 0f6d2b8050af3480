// Helpers shared by the file-transfer handlers.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "mfc/cstring.h"
#include "stethix/records.h"
#include "win/codepage.h"
#include "win/heap.h"

namespace stethix::transfer {

inline constexpr int kDisplayNameMax = 64;
inline constexpr int kDevicePathMax = 128;
inline constexpr size_t kDeviceDateBytes = 16;

// The tokens of a list joined by "|".
inline std::vector<CString> Split(const CString& text) {
    std::vector<CString> tokens;
    int start = 0;
    for (;;) {
        const int bar = text.Find('|', start);
        if (bar < 0) {
            tokens.push_back(text.Mid(start));
            return tokens;
        }
        tokens.push_back(text.Mid(start, bar - start));
        start = bar + 1;
    }
}

// Copies at most maxBytes bytes of whole characters and terminates; the
// field must hold maxBytes + 1 bytes.
inline void CopyText(char* field, int maxBytes, std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] != 0) {
        const size_t unit = win::IsDBCSLeadByte(static_cast<win::BYTE>(text[n])) && n + 1 < text.size() ? 2 : 1;
        if (n + unit > static_cast<size_t>(maxBytes)) break;
        n += unit;
    }
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// The name of a device entry, which need not be terminated.
inline std::string_view EntryName(const _tagTXCFILEINFO& entry) {
    return {entry.szName, strnlen(entry.szName, sizeof entry.szName)};
}

// Releases a private heap on every path.
struct PrivateHeap {
    win::HANDLE handle = win::HeapCreate(0, 1, 0);
    ~PrivateHeap() {
        if (handle) win::HeapDestroy(handle);
    }
};

}  // namespace stethix::transfer
