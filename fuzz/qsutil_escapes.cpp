// Fuzz target: the device escape decoder on arbitrary text. Both forms
// agree, and whatever it decodes to is encoded and decoded back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qsutil/fields.h"
#include "qsutil/sjis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.substr(0, input.find('\0'));  // the routines take NUL-terminated text
    for (int flag = 0; flag <= 1; ++flag) {
        const std::string decoded = DecodeVEscapes(text, flag);
        if (decoded.size() > text.size() * 2) std::abort();
        CString asText;
        char* buffer = nullptr;
        int length = -1;
        if (ReplaceVEscSequence(text.c_str(), asText, flag) != 1 ||
            ReplaceVEscSequence(text.c_str(), &buffer, length, flag) != 1)
            std::abort();
        if (std::string(asText.GetString(), static_cast<size_t>(asText.GetLength())) != decoded) std::abort();
        if (length != static_cast<int>(decoded.size()) || (length > 0 && std::memcmp(buffer, decoded.data(), decoded.size()) != 0))
            std::abort();
        FreeQuenString(buffer);

        win::UINT pairs = 0;
        if (DecodeVEscapes(EncodeVEscapes(decoded, 0, pairs), 0) != decoded) std::abort();
    }
    return 0;
}
