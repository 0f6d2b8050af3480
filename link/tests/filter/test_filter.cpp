// A format filter for the tests of the file transfer. What it does depends
// on the file name it is given: a name holding "refuse" is refused with 5,
// one holding "skip" has nothing to convert (letter case aside). Otherwise the data toward the
// PC become "PC<data>", toward the device "TERM<data>" under the name
// "conv_<name>", and a display name becomes "pc_<name>". Built without
// FF_Uninit too, as a library that lacks an entry point.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "stethix/format_filter.h"
#include "win/module.h"

namespace {

bool Holds(const char* name, const char* word) {
    const size_t n = std::strlen(word);
    for (; name && *name; ++name) {
        if (strncasecmp(name, word, n) == 0) return true;
    }
    return false;
}

void Wrap(const char* head, const void* data, win::DWORD size, void** outData, win::DWORD* outSize) {
    const size_t headSize = std::strlen(head);
    auto* out = static_cast<char*>(std::malloc(headSize + size + 1));
    if (!out) return;
    std::memcpy(out, head, headSize);
    if (size) std::memcpy(out + headSize, data, size);
    out[headSize + size] = '>';
    *outData = out;
    *outSize = static_cast<win::DWORD>(headSize + size + 1);
}

}  // namespace

extern "C" {

QS_EXPORT int FF_Init(APPLINO, const char* name) {
    if (Holds(name, "refuse")) return 5;
    if (Holds(name, "skip")) return 1;
    return 0;
}

QS_EXPORT int FF_ToPcFormat(APPLINO, const char*, const void* data, win::DWORD size, void** outData, win::DWORD* outSize) {
    Wrap("PC<", data, size, outData, outSize);
    return 0;
}

QS_EXPORT int FF_ToTermFormat(APPLINO, const char* name, CString* newName, const void* data, win::DWORD size, void** outData,
                    win::DWORD* outSize) {
    *newName = CString("conv_") + name;
    Wrap("TERM<", data, size, outData, outSize);
    return 0;
}

QS_EXPORT int FF_ToPcNameChg(APPLINO, const char* name, CString* newName) {
    *newName = CString("pc_") + name;
    return 0;
}

#ifndef TEST_FILTER_WITHOUT_UNINIT
QS_EXPORT int FF_Uninit() { return 0; }
#endif

}  // extern "C"
