// The tokenizer of device text: the parts of a field that several PC
// fields share, and the escapes inside them.
//
// Invariant: a double-byte character of the device is never split: its
// trail byte is never read as a separator or as an escape.
#include "stethix/vrecord.h"

#include <string>

#include "vslot.h"

using win::BYTE;
using stethix::vrec::IsDeviceLead;


void CVFieldTokenizer::GetToken(const char* text, int length, CString& token, const char** rest, int* restLength) {
    token.Empty();
    if (rest) *rest = nullptr;
    if (restLength) *restLength = 0;
    if (!text || length <= 0) return;
    const auto* p = reinterpret_cast<const BYTE*>(text);
    bool escaped = false;
    int i = 0;
    while (i < length) {
        const BYTE c = p[i];
        if (c == '\\' && i + 1 < length) {
            escaped = true;
            i += IsDeviceLead(p[i + 1]) && i + 2 < length ? 3 : 2;
            continue;
        }
        if (c == ',' || c == '\r') break;
        i += IsDeviceLead(c) && i + 1 < length ? 2 : 1;
    }
    token = std::string(text, static_cast<size_t>(i)).c_str();
    if (escaped) RemoveEscapes(token);
    if (i < length) {
        if (rest) *rest = text + i + 1;
        if (restLength) *restLength = length - i - 1;
    }
}

void CVFieldTokenizer::RemoveEscapes(CString& text) {
    const std::string in(text.GetString(), static_cast<size_t>(text.GetLength()));
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const BYTE c = static_cast<BYTE>(in[i]);
        if (c == '\\' && i + 1 < in.size()) ++i;
        if (IsDeviceLead(static_cast<BYTE>(in[i])) && i + 1 < in.size()) {
            out += in[i++];
        }
        out += in[i];
    }
    text = out.c_str();
}
