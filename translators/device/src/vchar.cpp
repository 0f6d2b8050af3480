// The converter walks the link library's code tables: one set of tables
// serves the device's texts in every module.
#include "vtrans/vchar.h"

#include <cstdlib>

#include "stethix/textconv.h"

namespace {

using Walk = void (CVTextConv::*)(const char*, char**, int*);

void Run(Walk walk, const char* text, CString& out) {
    char* result = nullptr;
    int length = 0;
    CVTextConv conv;
    if (text && *text) (conv.*walk)(text, &result, &length);
    out = result ? CString(result, length) : CString();
    std::free(result);
}

}  // namespace

CVCharConverter::~CVCharConverter() = default;

int CVCharConverter::FindCode(uint16_t code, const uint16_t* list) {
    for (int i = 0; list[i] != 0; ++i)
        if (list[i] == code) return i;
    return -1;
}

int CVCharConverter::FindByte(uint8_t byte, const uint8_t* list) {
    for (int i = 0; list[i] != 0; ++i)
        if (list[i] == byte) return i;
    return -1;
}

int CVCharConverter::InRanges(uint16_t code, const uint16_t* ranges) {
    for (int i = 0; ranges[i] != 0 || ranges[i + 1] != 0; i += 2)
        if (code >= ranges[i] && code <= ranges[i + 1]) return 1;
    return 0;
}

int CVCharConverter::ToPCCodes(const char* text, CString& out) {
    Run(static_cast<Walk>(&CVTextConv::ToPCCodes), text, out);
    return 0;
}

int CVCharConverter::ToVCodes(const char* text, CString& out) {
    CVTextConv conv;
    if (text && *text)
        conv.ToVorlenCodes(text, out);
    else
        out.Empty();
    return 0;
}

int CVCharConverter::ToAscii(const char* text, CString& out) {
    Run(&CVTextConv::ToPCAscii, text, out);
    return 0;
}

int CVCharConverter::ToHalfWidthReading(const char* text, CString& out) {
    Run(&CVTextConv::ToPCReading, text, out);
    return 0;
}

int CVCharConverter::ToFullWidthReading(const char* text, CString& out) {
    Run(&CVTextConv::ToVorlenReading, text, out);
    return 0;
}
