// Fuzz target: the arguments of a DDE item or reply as the web clip reads
// them from the browser. The first byte chooses an argument list besides
// the URL echo's, the rest is the item. Nothing is read outside the bytes, and what is read
// reads the same after it is written again (except a quoted text ending
// in a backslash, which the peer's quoting cannot carry).
#include <cstdint>
#include <string>
#include <string_view>

#include "dde_link.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view item(reinterpret_cast<const char*>(data + 1), size - 1);
    CString a, b, c;
    win::DWORD n = 0, m = 0, d[6] = {};
    win::WORD flag = 0;
    switch (data[0] % 7) {
    case 1: clip::ParseItemArguments(item, "QCS,DW,DW", {&a, &n, &m}); break;
    case 2: clip::ParseItemArguments(item, "DW,QCS,DW", {&n, &a, &m}); break;
    case 3: clip::ParseItemArguments(item, "DW,DW,DW,DW,DW,DW", {&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]}); break;
    case 4: clip::ParseItemArguments(item, "BL,XX,DW", {&flag, &n}); break;
    case 5: clip::ParseReplyData(item, "QCS", {&a}); break;
    case 6: clip::ParseReplyData(item, "DW", {&n}); clip::ParseReplyData(item, "BL", {&flag}); break;
    default: break;
    }

    // Read, written, read again.
    clip::ParseItemArguments(item, "QCS,QCS,DW,QCS", {&a, &b, &n, &c});
    const std::string written = clip::BuildItemString("QCS,QCS,DW,QCS", {&a, &b, &n, &c});
    CString a2, b2, c2;
    win::DWORD n2 = 0;
    clip::ParseItemArguments(written, "QCS,QCS,DW,QCS", {&a2, &b2, &n2, &c2});
    auto endsInBackslash = [](const CString& s) { return !s.IsEmpty() && s[s.GetLength() - 1] == '\\'; };
    if (endsInBackslash(a) || endsInBackslash(b) || endsInBackslash(c)) return 0;
    if (a2 != a || b2 != b || n2 != n || c2 != c) __builtin_trap();
    return 0;
}
