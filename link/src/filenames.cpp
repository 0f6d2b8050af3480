// Device file names.
#include "stethix/filenames.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "plat/clock.h"
#include "trace.h"

using win::BYTE;
using win::DWORD;

namespace {

bool IsLead(BYTE b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsKana(BYTE b) { return b >= 0xA1 && b <= 0xDF; }

// Walks in, keeping the ASCII characters keep() accepts (upper-cased).
template <class Keep>
DWORD Filter(char* out, const char* in, DWORD max, Keep keep) {
    DWORD n = 0;
    const auto* p = reinterpret_cast<const BYTE*>(in ? in : "");
    while (*p) {
        if (IsLead(*p) && p[1]) {
            p += 2;
        } else if (IsKana(*p)) {
            ++p;
        } else if (*p >= 0x80) {
            break;
        } else {
            if (keep(*p)) {
                if (n + 1 > max) break;
                out[n++] = static_cast<char>(std::toupper(*p));
            }
            ++p;
        }
    }
    out[n] = 0;
    return n;
}

}  // namespace

int VPCChangeFileName(char* out, const char* in, DWORD max) {
    stethix::Trace("- Enter - VPCChangeFileName( %s, %d )", in ? in : "", static_cast<int>(max));
    if (!out) return 0;
    if (Filter(out, in, max, [](BYTE c) { return std::isalnum(c) || c == '_'; }) > 0) return 1;
    if (max < 4) return 0;
    std::tm now{};
    plat::LocalTime(plat::UnixTime(), now);
    std::snprintf(out, 5, "%02d%02d", now.tm_hour, now.tm_min);
    return 1;
}

int VPCChangeExtName(char* out, const char* in, DWORD max) {
    stethix::Trace("- Enter - VPCChangeExtName( %s, %d )", in ? in : "", static_cast<int>(max));
    if (!out) return 0;
    if (Filter(out, in, max, [](BYTE c) { return std::isalnum(c) || c == '.'; }) == max) return 1;
    if (max < 4) return 0;
    std::strcpy(out, ".VPC");
    return 1;
}
