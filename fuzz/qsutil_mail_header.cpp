// Fuzz target: the mail header decoder and its parts on arbitrary text.
// Nothing reads past the text; a Shift-JIS text encoded into header form
// decodes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qsutil/mailtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));
    CString out;
    DecodeVMailComponent(text.c_str(), out);
    DecodeBase64(text.c_str(), out);
    ConvertFromRFC1468(text.c_str(), out);
    ConvertFromRFC1522(text.c_str(), out);
    CString attached("x");
    ConvertAndAttachRFC1468Str(attached, text.c_str());

    CString encoded, decoded;
    if (EncodeToVFormat(text.c_str(), encoded) != 1) std::abort();
    // Encoded words inside the input itself would be decoded too.
    if (text.find("=?") == std::string::npos && text.find('\x1B') == std::string::npos) {
        if (DecodeVMailComponent(encoded, decoded) != 1 || std::string(decoded.GetString()) != text) std::abort();
    }
    CString framed;
    if (ConvertToRFC1468(text.c_str(), framed) != 1) std::abort();
    if (text.find('\x1B') == std::string::npos &&
        (ConvertFromRFC1468(framed, decoded) != 1 || std::string(decoded.GetString()) != text))
        std::abort();
    return 0;
}
