// Process-wide settings.
#include "qsutil/settings.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "internal.h"
#include "win/files.h"

namespace {

using qsutil::Trace;

// Holds settings shared by the whole process and reachable from any thread. The window and the
// transfer mode are single atomics, while the texts sit in one structure behind one mutex, picked
// by member pointer so that a few helpers serve them all. Folders are checked against the file
// system both when set and when fetched; the user name and server id are stored as given.
std::atomic<win::HWND> g_currentWindow{nullptr};
std::atomic<RTRANSFERMODE> g_transferMode{RTM_NONE};

// The text settings, each read and written whole under one lock.
std::mutex g_mutex;
struct Texts {
    std::string appPath, dataPath, tempPath, userName, serverId;
};
Texts& Stored() {
    static auto* texts = new Texts;  // outlives every static user
    return *texts;
}

// Returns a copy made while the lock is held, so a later Write cannot change the text under the
// caller.
std::string Read(std::string Texts::*which) {
    std::lock_guard lock(g_mutex);
    return Stored().*which;
}

RRETURNCODE Write(std::string Texts::*which, const char* text) {
    std::lock_guard lock(g_mutex);
    // Null becomes an empty text, which is how the Clear functions reset a setting.
    Stored().*which = text ? text : "";
    return RRET_SUCCESS;
}

// The folder is handed out before it is checked, so the caller gets the stored path even with an
// error code. The check works on the copy, outside the lock, so slow file access does not hold up
// other threads.
RRETURNCODE GetFolder(std::string Texts::*which, CString& folder) {
    const std::string path = Read(which);
    folder = path.c_str();
    return qsutil::CheckPathValidity(path.c_str());
}

RRETURNCODE SetFolder(std::string Texts::*which, const char* folder) {
    // A refused folder leaves the earlier setting in place.
    if (RRETURNCODE rc = qsutil::CheckPathValidity(folder)) return rc;
    return Write(which, folder);
}

RRETURNCODE GetText(std::string Texts::*which, CString& text) {
    text = Read(which).c_str();
    return RRET_SUCCESS;
}

}  // namespace

namespace qsutil {

RRETURNCODE CheckPathValidity(const char* path) {
    // Mode 0 asks only whether the path exists, so a file passes as well as a folder.
    if (win::_access(path ? path : "", 0) == 0) return RRET_SUCCESS;
    // Read before any Trace call, which could change errno.
    switch (errno) {
    case ENOENT:
        Trace("CheckPathValidity : Given path does not exists\n");
        return Fail(QERR_PATH_NOT_FOUND);
    case EACCES:
        Trace("CheckPathValidity : Access denied to specified path\n");
        return Fail(QERR_PATH_ACCESS_DENIED);
    default:
        Trace("CheckPathValidity : Unknown error\n");
        return Fail(QERR_UNKNOWN);
    }
}

// For internal use without the path check, so a folder that has since vanished is still returned.
std::string RawAppPath() { return Read(&Texts::appPath); }

}  // namespace qsutil

win::HWND GetCurrentWindow() { return g_currentWindow.load(); }

RRETURNCODE SetCurrentWindow(win::HWND window) {
    g_currentWindow.store(window);
    return RRET_SUCCESS;
}

RRETURNCODE ClearCurrentWindow() { return SetCurrentWindow(nullptr); }

RRETURNCODE GetAppPath(CString& folder) { return GetFolder(&Texts::appPath, folder); }
RRETURNCODE SetAppPath(const char* folder) { return SetFolder(&Texts::appPath, folder); }
// Goes straight to Write, because SetFolder would put the empty path through the check.
RRETURNCODE ClearAppPath() { return Write(&Texts::appPath, nullptr); }

RRETURNCODE GetDataPath(CString& folder) { return GetFolder(&Texts::dataPath, folder); }
RRETURNCODE SetDataPath(const char* folder) { return SetFolder(&Texts::dataPath, folder); }
RRETURNCODE ClearDataPath() { return Write(&Texts::dataPath, nullptr); }

RRETURNCODE GetQuenTempPath(CString& folder) { return GetFolder(&Texts::tempPath, folder); }
RRETURNCODE SetQuenTempPath(const char* folder) { return SetFolder(&Texts::tempPath, folder); }
RRETURNCODE ClearQuenTempPath() { return Write(&Texts::tempPath, nullptr); }

RRETURNCODE GetTransferMode(RTRANSFERMODE& mode) {
    mode = g_transferMode.load();
    return RRET_SUCCESS;
}

RRETURNCODE SetTransferMode(RTRANSFERMODE mode) {
    g_transferMode.store(mode);
    return RRET_SUCCESS;
}

RRETURNCODE GetUserNameA(CString& name) { return GetText(&Texts::userName, name); }
RRETURNCODE SetUserName(const char* name) { return Write(&Texts::userName, name); }
RRETURNCODE ClearUserName() { return Write(&Texts::userName, nullptr); }

RRETURNCODE GetServerId(CString& id) { return GetText(&Texts::serverId, id); }
RRETURNCODE SetServerId(const char* id) { return Write(&Texts::serverId, id); }
RRETURNCODE ClearServerId() { return Write(&Texts::serverId, nullptr); }
