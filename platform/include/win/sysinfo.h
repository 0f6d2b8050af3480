// The user, the computer and the version of the system, from the machine
// settings of the suite root (plat/root.h): "UserName" (default the login
// name), "ComputerName" (default the host name in upper case),
// "OSVersion" ("4.0.1381") and "Platform" ("NT", "Windows", "Win32s");
// unset, the system is Windows NT 4.0 build 1381.
#pragma once

#include "win/types.h"

namespace win {

constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
constexpr DWORD UNLEN = 256;

// size: in, the buffer's size; out, the characters written with the
// terminator. Too small: FALSE, ERROR_INSUFFICIENT_BUFFER and the size
// needed.
BOOL GetUserName(LPSTR buffer, LPDWORD size);

// size: in, the buffer's size; out, the characters written without the
// terminator. Too small: FALSE, ERROR_BUFFER_OVERFLOW and the size needed
// with the terminator. At most MAX_COMPUTERNAME_LENGTH characters.
BOOL GetComputerName(LPSTR buffer, LPDWORD size);

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFO = OSVERSIONINFO*;

// dwOSVersionInfoSize must hold sizeof(OSVERSIONINFO), else FALSE with
// ERROR_INSUFFICIENT_BUFFER. On the Windows family the build number carries
// the major and minor version in its high word, as that family reports it.
BOOL GetVersionEx(LPOSVERSIONINFO info);

}  // namespace win
