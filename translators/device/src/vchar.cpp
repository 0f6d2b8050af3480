// The converter walks the link library's code tables: one set of tables
// serves the device's texts in every module.
#include "vtrans/vchar.h"

#include <cstdlib>
#include <cstring>

#include "stethix/textconv.h"
#include "win/codepage.h"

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

// A lead byte that ends the text stands for the code lead * 256. The only
// such codes the device lacks lie in the PC's 0xFA54 to 0xFC4B: those go as
// the middle dot rather than as half a character.
bool LoneLeadWithoutDeviceForm(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const size_t length = std::strlen(text);
    size_t i = 0;
    while (i < length) {
        const bool lead = (p[i] >= 0x80 && p[i] <= 0x9F) || p[i] >= 0xE0;
        if (lead && i + 1 == length) {
            const unsigned code = static_cast<unsigned>(p[i]) << 8;
            return code >= 0xFA54 && code <= 0xFC4B;
        }
        i += lead ? 2 : 1;
    }
    return false;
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
    if (text && *text && win::GetACP() == 932 && LoneLeadWithoutDeviceForm(text) && !out.IsEmpty())
        out = CString(out.GetString(), out.GetLength() - 1) + "\x81\x45";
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
