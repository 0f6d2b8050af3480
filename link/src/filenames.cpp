// Device file names.
#include "stethix/filenames.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "plat/clock.h"
#include "stethix/attachment.h"
#include "trace.h"
#include "win/codepage.h"
#include "win/files.h"

using win::BYTE;
using win::DWORD;

namespace {

// Characters are classed by the system code page: in Shift-JIS a lead
// byte takes its trail byte, 0xA1-0xDF are single-byte kana and the other
// high bytes are invalid; in a single-byte code page every high byte is a
// character of its own (so a byte 0x5C after it is a backslash).
bool IsLead(BYTE b) { return win::IsDBCSLeadByte(b) != 0; }
bool IsKana(BYTE b) { return win::GetACP() == 932 ? b >= 0xA1 && b <= 0xDF : b >= 0x80; }

// What a conversion does with each class of character.
struct Policy {
    bool doubleByte;         // copy double-byte characters
    bool kana;               // copy single-byte kana
    bool (*ascii)(BYTE);     // which ASCII characters to copy
    bool upper;              // upper-case copied ASCII
};

// Walks in, writing at most max bytes: an invalid byte, or a character to
// be copied that no longer fits, ends the walk.
DWORD Convert(char* out, const char* in, DWORD max, const Policy& policy) {
    DWORD n = 0;
    const auto* p = reinterpret_cast<const BYTE*>(in ? in : "");
    while (*p) {
        if (IsLead(*p) && p[1]) {
            if (policy.doubleByte) {
                if (n + 2 > max) break;
                out[n++] = static_cast<char>(p[0]);
                out[n++] = static_cast<char>(p[1]);
            }
            p += 2;
            continue;
        }
        if (*p >= 0x80 && !IsKana(*p)) break;
        const bool copy = IsKana(*p) ? policy.kana : policy.ascii(*p);
        if (copy) {
            if (n + 1 > max) break;
            out[n++] = static_cast<char>(policy.upper && *p < 0x80 ? std::toupper(*p) : *p);
        }
        ++p;
    }
    out[n] = 0;
    return n;
}

bool AnyAscii(BYTE) { return true; }
bool PCNameAscii(BYTE c) { return !std::strchr("\"*./:;<>?\\|", c); }
bool NameAscii(BYTE c) { return std::isalnum(c) || c == '_'; }
bool ExtAscii(BYTE c) { return std::isalnum(c) || c == '.'; }

std::tm Now() {
    std::tm now{};
    plat::LocalTime(plat::UnixTime(), now);
    return now;
}

// The fallback of the names the device keeps.
int Fallback(char* out, DWORD max, const char* text, DWORD needed) {
    if (max < needed) return 0;
    std::strcpy(out, text);
    return 1;
}

}  // namespace

int VPCChangeFileName(char* out, const char* in, DWORD max) {
    stethix::Trace("- Enter - VPCChangeFileName( %s, %d )", in ? in : "", static_cast<int>(max));
    if (!out) return 0;
    if (Convert(out, in, max, {false, false, NameAscii, true}) > 0) return 1;
    if (max < 4) return 0;
    const std::tm now = Now();
    std::snprintf(out, 5, "%02d%02d", now.tm_hour, now.tm_min);
    return 1;
}

int VPCChangeExtName(char* out, const char* in, DWORD max) {
    stethix::Trace("- Enter - VPCChangeExtName( %s, %d )", in ? in : "", static_cast<int>(max));
    if (!out) return 0;
    if (Convert(out, in, max, {false, false, ExtAscii, true}) == max) return 1;
    return Fallback(out, max, ".VPC", 4);
}

int ChangeFileNamePCToVorlen(char* out, const char* in, DWORD max) {
    if (!out) return 0;
    if (Convert(out, in, max, {true, true, AnyAscii, false}) > 0) return 1;
    return Fallback(out, max, "VORLEN", 6);
}

int ChangeFileNameVorlenToPC(char* out, const char* in, DWORD max) {
    if (!out) return 0;
    if (Convert(out, in, max, {true, false, PCNameAscii, false}) > 0) return 1;
    return Fallback(out, max, "VORLEN", 6);
}

int PCFileNameToVPCCLAS(char* out, const char* name, DWORD max) {
    const std::string text = name ? name : "";
    const size_t dot = text.rfind('.');
    const std::string base = dot == std::string::npos ? text : text.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : text.substr(dot);
    std::string baseOut(max + 1, '\0');
    char extOut[8] = {};
    if (!VPCChangeFileName(baseOut.data(), base.c_str(), max) || !VPCChangeExtName(extOut, ext.c_str(), 4)) return 0;
    std::strcpy(out, (std::string(baseOut.c_str()) + extOut).c_str());
    return 1;
}

int PCFileNameToCLAS(char* out, const char* name, DWORD max) { return ChangeFileNamePCToVorlen(out, name, max); }

void MakeUniqueFileName(std::string& path) {
    const std::tm now = Now();
    char time[8];
    std::snprintf(time, sizeof time, "%02d%02d", now.tm_hour, now.tm_min);
    const size_t slash = path.find_last_of('\\');
    const size_t dot = path.rfind('.');
    const size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
    const std::string stem = path.substr(0, cut), ext = path.substr(cut);
    std::string candidate = stem + time + ext;
    for (int n = 1; win::GetFileAttributes(candidate.c_str()) != win::INVALID_FILE_ATTRIBUTES; ++n)
        candidate = stem + time + std::to_string(n) + ext;
    path = candidate;
}
