// Injected file faults, and what the sources of the file calls share: the
// errors of the C runtime and of the window system for a host failure,
// reads and writes that go on after a signal, the start of a call on a
// path, and the times and attributes of a host file.
//
// A call on a path takes its injected fault (Start, TakeFault) before it
// touches the host, so that a test's fault stands for the host failing at
// that point; every failure sets the last error, and a C runtime call's
// failure errno too.
#include "file_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "plat/root.h"
#include "win/codepage.h"
#include "win/debug.h"
#include "win/errors.h"
#include "win/files.h"

namespace plat {
namespace {

struct Fault {
    FileOp kind;
    win::DWORD error;
    unsigned skip;
    unsigned times;
};

std::mutex g_faultMutex;
std::vector<Fault>& Faults() {
    static std::vector<Fault> faults;
    return faults;
}

}  // namespace

void InjectFileFault(FileOp kind, win::DWORD error, unsigned skip, unsigned times) {
    if (times == 0) return;
    std::lock_guard lock(g_faultMutex);
    Faults().push_back({kind, error, skip, times});
}

void ClearFileFaults() {
    std::lock_guard lock(g_faultMutex);
    Faults().clear();
}

namespace filelayer {

win::DWORD TakeFault(FileOp kind) {
    std::lock_guard lock(g_faultMutex);
    auto& faults = Faults();
    win::DWORD error = 0;
    for (auto it = faults.begin(); it != faults.end();) {
        if (it->kind != kind && it->kind != FileOp::Any) {
            ++it;
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
        } else if (error == 0) {
            error = it->error;
            if (--it->times == 0) {
                it = faults.erase(it);
                continue;
            }
        }
        ++it;
    }
    return error;
}

int Win32ToErrno(win::DWORD error) {
    switch (error) {
    case win::ERROR_FILE_NOT_FOUND:
    case win::ERROR_PATH_NOT_FOUND:
    case win::ERROR_INVALID_DRIVE:
    case win::ERROR_NO_MORE_FILES:
    case win::ERROR_BAD_PATHNAME:
    case win::ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case win::ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case win::ERROR_ACCESS_DENIED: return EACCES;
    case win::ERROR_INVALID_HANDLE: return EBADF;
    case win::ERROR_NOT_ENOUGH_MEMORY:
    case win::ERROR_OUTOFMEMORY: return ENOMEM;
    case 17: return EXDEV;  // not the same device
    case win::ERROR_FILE_EXISTS:
    case win::ERROR_ALREADY_EXISTS: return EEXIST;
    case win::ERROR_BROKEN_PIPE: return EPIPE;
    case win::ERROR_DISK_FULL: return ENOSPC;
    case win::ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    default:
        // The runtime reads the device errors (write protect to sharing
        // buffer exceeded, 19 to 36) as denied access.
        if (error >= win::ERROR_WRITE_PROTECT && error <= 36) return EACCES;
        return EINVAL;
    }
}

win::DWORD ErrorForPath(int err, const std::string& hostPath) {
    if (err == ENOENT) {
        struct stat st;
        const std::string folder = HostDirName(hostPath);
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return win::ERROR_PATH_NOT_FOUND;
    }
    return win::ErrnoToWin32(err);
}

long ReadSome(int fd, void* buf, size_t size) {
    for (;;) {
        const ssize_t n = read(fd, buf, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string WindowsDirHost() {
    const std::string dir = HostPath(kWindowsDir);
    EnsureDirectory(dir, 0755);
    return dir;
}

std::string TempDirHost() {
    const std::string dir = HostPath(kTempDir);
    EnsureDirectory(dir, 0755);
    return dir;
}


using namespace win;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Records a failure of a C runtime call: errno and the last error.
void FailCrt(DWORD error) {
    errno = plat::filelayer::Win32ToErrno(error);
    SetLastError(error);
}

bool IsReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0; }

// The host path of an argument; empty (with the error recorded) when the
// argument names nothing.
std::string HostArg(LPCSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    std::string host = plat::HostPath(path);
    if (host.empty()) SetLastError(*path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return host;
}

// The start of a call on a path: the argument, an injected fault of the
// call's kind, the host path. False, with the last error set, when the call
// cannot go on.
bool Start(LPCSTR path, FileOp kind, std::string& host) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(kind)) return Fail(fault);
    host = HostArg(path);
    return !host.empty();
}

FILETIME ToFileTime(const struct timespec& ts) {
    const uint64_t ticks = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

DWORD AttributesOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return FILE_ATTRIBUTE_ARCHIVE | (IsReadOnly(st) ? FILE_ATTRIBUTE_READONLY : 0);
}

}  // namespace filelayer
}  // namespace plat
