// Process-wide settings and the file-name helpers that the rest of the
// library needs from the start.
#include "qsutil/settings.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"
#include "win/files.h"

namespace {

using qsutil::Trace;

std::atomic<win::HWND> g_currentWindow{nullptr};

std::mutex g_pathMutex;
std::string g_appPath;

// The existence test of a folder setting.
RRETURNCODE CheckPathValidity(const char* path) {
    if (win::_access(path ? path : "", 0) == 0) return RRET_SUCCESS;
    switch (errno) {
    case ENOENT:
        Trace("CheckPathValidity : Given path does not exists\n");
        return qsutil::Fail(QERR_PATH_NOT_FOUND);
    case EACCES:
        Trace("CheckPathValidity : Access denied to specified path\n");
        return qsutil::Fail(QERR_PATH_ACCESS_DENIED);
    default:
        Trace("CheckPathValidity : Unknown error\n");
        return qsutil::Fail(QERR_UNKNOWN);
    }
}

std::string JoinPath(std::string_view folder, std::string_view file) {
    std::string out(folder);
    if (!out.empty() && out.back() != '\\') out += '\\';
    out += file;
    return out;
}

// The user's special folders. The system offers none to the suite yet, so
// they are empty, which the callers accept as "no such folder".
enum class Special { documents, desktop };

std::string SpecialFolder(Special) { return {}; }

RRETURNCODE SpecialInto(Special kind, char* buffer, int size) {
    qsutil::CopyCut(SpecialFolder(kind), buffer, size);
    return RRET_SUCCESS;
}

RRETURNCODE SpecialInto(Special kind, CString& folder) {
    folder = SpecialFolder(kind).c_str();
    return RRET_SUCCESS;
}

}  // namespace

namespace qsutil {

std::string RawAppPath() {
    std::lock_guard lock(g_pathMutex);
    return g_appPath;
}

}  // namespace qsutil

win::HWND GetCurrentWindow() { return g_currentWindow.load(); }

RRETURNCODE SetCurrentWindow(win::HWND window) {
    g_currentWindow.store(window);
    return RRET_SUCCESS;
}

RRETURNCODE ClearCurrentWindow() { return SetCurrentWindow(nullptr); }

RRETURNCODE GetAppPath(CString& folder) {
    const std::string path = qsutil::RawAppPath();
    folder = path.c_str();
    return CheckPathValidity(path.c_str());
}

RRETURNCODE SetAppPath(const char* folder) {
    if (RRETURNCODE rc = CheckPathValidity(folder)) return rc;
    std::lock_guard lock(g_pathMutex);
    g_appPath = folder;
    return RRET_SUCCESS;
}

RRETURNCODE ClearAppPath() {
    std::lock_guard lock(g_pathMutex);
    g_appPath.clear();
    return RRET_SUCCESS;
}

RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, char* buffer, int size) {
    CString joined;
    if (RRETURNCODE rc = JoinDirANDFilename(folder, file, joined)) return rc;
    qsutil::CopyCut(joined.GetString(), buffer, size);
    return RRET_SUCCESS;
}

RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, CString& out) {
    const std::string base = folder ? std::string(folder) : SpecialFolder(Special::documents);
    out = JoinPath(base, file ? file : "").c_str();
    return RRET_SUCCESS;
}

RRETURNCODE GetDirANDFilename(const char* path, char* folder, int folderSize, char* file, int fileSize) {
    char drive[win::_MAX_DRIVE + 1] = {}, dir[win::_MAX_DIR + 1] = {}, name[win::_MAX_FNAME + 1] = {},
         ext[win::_MAX_EXT + 1] = {};
    win::_splitpath(path ? path : "", drive, dir, name, ext);
    const std::string dirPart = std::string(drive) + dir;
    const std::string filePart = std::string(name) + ext;
    if (!folder || !file || folderSize < 0 || fileSize < 0 || dirPart.size() > static_cast<size_t>(folderSize) ||
        filePart.size() > static_cast<size_t>(fileSize)) {
        Trace("GetDirANDFilename : Insufficient buffer length to hold the result\n");
        return qsutil::Fail(QERR_BUFFER_TOO_SHORT);
    }
    std::memcpy(folder, dirPart.c_str(), dirPart.size() + 1);
    std::memcpy(file, filePart.c_str(), filePart.size() + 1);
    return RRET_SUCCESS;
}

RRETURNCODE GetDirANDFilename(const char* path, CString& folder, CString& file) {
    char dir[win::MAX_PATH + 1], name[win::MAX_PATH + 1];
    if (RRETURNCODE rc = GetDirANDFilename(path, dir, win::MAX_PATH, name, win::MAX_PATH)) return rc;
    folder = dir;
    file = name;
    return RRET_SUCCESS;
}

RRETURNCODE GetPersonalFolder(char* buffer, int size) { return SpecialInto(Special::documents, buffer, size); }

RRETURNCODE GetPersonalFolder(CString& folder) { return SpecialInto(Special::documents, folder); }

RRETURNCODE GetDesktopFolder(char* buffer, int size) { return SpecialInto(Special::desktop, buffer, size); }

RRETURNCODE GetDesktopFolder(CString& folder) { return SpecialInto(Special::desktop, folder); }
