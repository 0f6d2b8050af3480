/*
 * Answers who the user is, what the machine is called and which Windows version is reported. Each
 * answer comes first from the machine settings; the names fall back to the host system and the
 * version to fixed defaults. The results are then cut or packed to fit the Windows limits and
 * structures.
 */
#include "win/sysinfo.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/root.h"
#include "win/errors.h"

namespace win {

namespace {

std::string LoginName() {
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // The strings in pw point into buf, so the name is copied into the returned string before buf
    // goes away.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user && *user ? user : "user";
}

std::string HostName() {
    // The last byte stays zero, so the name is terminated even if gethostname cuts it off.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !*host) return "LOCALHOST";
    // Keeps only the part before the first dot: "box.lan" becomes "BOX".
    std::string name(host, strcspn(host, "."));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

}  // namespace

BOOL GetUserName(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = plat::MachineSetting("UserName");
    if (name.empty()) name = LoginName();
    if (name.size() > UNLEN) name.resize(UNLEN);
    // Counts the terminator, on success as well as on failure: "anna" reports 5 both times.
    const DWORD needed = static_cast<DWORD>(name.size()) + 1;
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed);
    *size = needed;
    return TRUE;
}

BOOL GetComputerName(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = plat::MachineSetting("ComputerName");
    if (name.empty()) name = HostName();
    if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
    // Too small a buffer reports the size with the terminator, but success reports the length
    // without it: "DESK" gives 5 here and 4 below.
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size()) + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

BOOL GetVersionEx(LPOSVERSIONINFO info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    unsigned major = 4, minor = 0, build = 1381;
    const std::string version = plat::MachineSetting("OSVersion");
    unsigned a = 0, b = 0, c = 0;
    char extra = 0;
    // The extra %c catches trailing text: "4.10.1998" converts three fields and is taken,
    // "4.10.1998x" converts four and leaves the defaults. The limits keep major and minor within a
    // byte and build within a word, as the packing below needs.
    if (std::sscanf(version.c_str(), "%u.%u.%u%c", &a, &b, &c, &extra) == 3 && a <= 255 && b <= 255 && c <= 0xFFFF) {
        major = a;
        minor = b;
        build = c;
    }
    std::string platform = plat::MachineSetting("Platform", "NT");
    std::transform(platform.begin(), platform.end(), platform.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // A platform name other than the two below counts as NT.
    DWORD id = VER_PLATFORM_WIN32_NT;
    if (platform == "windows") id = VER_PLATFORM_WIN32_WINDOWS;
    else if (platform == "win32s") id = VER_PLATFORM_WIN32s;

    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwPlatformId = id;
    // Outside NT the high word repeats the version: 4.10.1998 gives 0x040A07CE, with major 4,
    // minor 10 and build 1998.
    info->dwBuildNumber = id == VER_PLATFORM_WIN32_NT ? build : MAKELONG(static_cast<WORD>(build), MAKEWORD(static_cast<BYTE>(minor), static_cast<BYTE>(major)));
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

}  // namespace win
