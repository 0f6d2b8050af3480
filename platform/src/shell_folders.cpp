/*
 * Translates a few CSIDL folder numbers into fixed Windows paths, handing a path out only if its
 * host directory exists or could be created on request.
 */
#include "win/shell_folders.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "plat/paths.h"
#include "plat/root.h"
#include "win/errors.h"

namespace win {

namespace {

const char* FolderOf(int csidl) {
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return "C:\\WINDOWS\\Desktop";
    case CSIDL_PERSONAL: return "C:\\My Documents";
    case CSIDL_PROGRAMS: return "C:\\WINDOWS\\Start Menu\\Programs";
    case CSIDL_STARTUP: return "C:\\WINDOWS\\Start Menu\\Programs\\StartUp";
    case CSIDL_APPDATA: return "C:\\WINDOWS\\Application Data";
    default: return nullptr;
    }
}

}  // namespace

BOOL SHGetSpecialFolderPath(HWND, LPSTR path, int csidl, BOOL create) {
    // Only the low byte names the folder; flags in higher bits are dropped, so creation depends on
    // the create argument alone.
    const char* folder = FolderOf(csidl & 0xFF);
    if (path == nullptr || folder == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string host = plat::HostPath(folder);
    struct stat st;
    const bool exists = stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!exists && !(create && plat::EnsureDirectory(host, 0755))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The call has no size argument; by the Windows convention path holds MAX_PATH characters. It
    // is written only on success.
    std::strcpy(path, folder);
    return TRUE;
}

}  // namespace win
