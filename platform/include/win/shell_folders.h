// The shell's special folders, as the suite asks for them.
#pragma once

#include "win/types.h"

namespace win {

constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_APPDATA = 0x001A;

// The Windows path of a special folder into path (at least MAX_PATH bytes):
// the desktop ("C:\WINDOWS\Desktop" for CSIDL_DESKTOP and
// CSIDL_DESKTOPDIRECTORY), the documents folder ("C:\My Documents"), the
// start menu's programs and start-up folders and the application data
// folder under "C:\WINDOWS". The folder is created when create is TRUE.
// FALSE when the folder is unknown, or missing and not to be created.
BOOL SHGetSpecialFolderPath(HWND owner, LPSTR path, int csidl, BOOL create);

}  // namespace win
