// Fuzz target: the device text conversions on arbitrary text. Results stay
// within their bounds, and what is escaped decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stethix/textconv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string text = size ? std::string(bytes, strnlen(bytes, size)) : std::string();
    const size_t n = text.size();
    CVTextConv conv;
    CString mapped;
    conv.ToVorlenCodes(text.c_str(), mapped);
    if (static_cast<size_t>(mapped.GetLength()) > 2 * n + 10) std::abort();
    conv.ToPCCodes(text.c_str(), mapped);
    if (static_cast<size_t>(mapped.GetLength()) > 2 * n + 10) std::abort();
    using Fn = void (CVTextConv::*)(const char*, char**, int*);
    for (Fn fn : {&CVTextConv::ToPCAscii, &CVTextConv::ToPCReading, &CVTextConv::ToVorlenReading}) {
        char* out = nullptr;
        int length = 0;
        (conv.*fn)(text.c_str(), &out, &length);
        if (length < 0 || static_cast<size_t>(length) > 2 * n + 1) std::abort();
        if (out && std::strlen(out) != static_cast<size_t>(length)) std::abort();
        std::free(out);
    }
    for (int flag : {0, 1}) {
        char* encoded = nullptr;
        int pairs = 0;
        if (!conv.EncodeEscapes(text.c_str(), &encoded, flag, &pairs)) std::abort();
        if (encoded && std::strlen(encoded) > 4 * n + 1) std::abort();
        char* decoded = nullptr;
        int length = 0;
        if (!conv.DecodeEscapes(encoded, &decoded, &length, flag)) std::abort();
        const std::string back(decoded ? decoded : "", static_cast<size_t>(length));
        // With flag 1 a CR LF travels as CR and comes back as CR LF; a lone
        // CR comes back as CR LF too.
        if (flag == 0 && back != text) std::abort();
        std::free(encoded);
        std::free(decoded);
    }
    return 0;
}
