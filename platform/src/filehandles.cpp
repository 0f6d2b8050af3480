/*
 * Gives Win32 file handles on top of host file descriptors, together with a replacing move,
 * environment expansion and short path names. CreateFile turns access, sharing and disposition
 * into open flags and a flock lock, then stores the descriptor in a FileObject behind a handle.
 * The read, write, seek, size and truncate calls look that object up again and work on its one
 * host file position, so the order of calls on a handle matters. Failures go to the last error,
 * and injected faults are taken before the host file is touched.
 */
#include "win/filehandles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "file_layer.h"
#include "plat/kernel.h"
#include "plat/paths.h"
#include "win/errors.h"
#include "win/files.h"

namespace win {
namespace {

using plat::FileOp;
using plat::filelayer::ErrorForPath;
using plat::filelayer::TakeFault;

constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

// Owns the descriptor: closing happens only in the destructor, which also gives up the flock lock
// taken at opening. A call holds a shared_ptr while it works, so the descriptor stays open until
// that call is done.
class FileObject : public plat::KernelObject {
public:
    FileObject(int fd, bool canRead, bool canWrite) : fd_(fd), canRead_(canRead), canWrite_(canWrite) {}
    ~FileObject() override { ::close(fd_); }
    int fd() const { return fd_; }
    bool canRead() const { return canRead_; }
    bool canWrite() const { return canWrite_; }

private:
    int fd_;
    // The rights that were asked for, not those of the descriptor: an opening with neither right
    // still uses O_RDONLY, and this flag is what makes ReadFile refuse it.
    bool canRead_;
    bool canWrite_;
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

std::shared_ptr<FileObject> File(HANDLE handle) { return plat::HandleObjectAs<FileObject>(handle); }

}  // namespace

// The security attributes, the flags and the template handle are ignored. The range check on the
// disposition relies on CREATE_NEW and TRUNCATE_EXISTING being the lowest and highest values.
HANDLE CreateFile(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                  HANDLE) {
    if (path == nullptr || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(FileOp::Open)) return FailHandle(fault);
    const std::string host = plat::HostPath(path);
    if (host.empty()) return FailHandle(*path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    const bool canRead = (access & GENERIC_READ) != 0;
    const bool canWrite = (access & GENERIC_WRITE) != 0;
    int flags = O_CLOEXEC | (canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    // OPEN_EXISTING and TRUNCATE_EXISTING add no O_CREAT, so a missing file fails in open with
    // ENOENT.
    default: break;
    }
    struct stat st;
    // The host would open a folder for reading without complaint, so folders are refused here. A
    // failing stat is no error yet, since the file may be about to be created.
    if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
    const int fd = ::open(host.c_str(), flags, 0644);
    if (fd < 0) {
        const int err = errno;
        if (err == EEXIST) return FailHandle(ERROR_FILE_EXISTS);
        if (err == EACCES || err == EPERM) return FailHandle(ERROR_ACCESS_DENIED);
        return FailHandle(ErrorForPath(err, host));
    }
    int lock = 0;
    // Share modes become advisory locks. Two readers that share only reading both get LOCK_SH and
    // coexist; a writer that shares only reading wants LOCK_EX and is refused while they are open.
    // LOCK_NB makes the refusal immediate instead of waiting for the other holder.
    if (shareMode == 0 || (canWrite && !(shareMode & FILE_SHARE_WRITE)))
        lock = LOCK_EX;
    else if (!(shareMode & FILE_SHARE_WRITE))
        lock = LOCK_SH;
    if (lock && ::flock(fd, lock | LOCK_NB) != 0) {
        ::close(fd);
        return FailHandle(ERROR_SHARING_VIOLATION);
    }
    // Truncation comes after the share check, so that a refused opening
    // leaves the file as it was.
    if ((disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fd);
        return FailHandle(ErrnoToWin32(err));
    }
    // From here the FileObject owns the descriptor, so the failure path below must not close it as
    // well.
    HANDLE handle = plat::AddHandle(std::make_shared<FileObject>(fd, canRead, canWrite));
    if (!handle) return INVALID_HANDLE_VALUE;
    return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPVOID) {
    if (read) *read = 0;
    auto file = File(handle);
    if (!file) return FALSE;
    if (!file->canRead()) return Fail(ERROR_ACCESS_DENIED);
    if (size && !buffer) return Fail(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(FileOp::Read)) return Fail(fault);
    DWORD total = 0;
    // Host reads may come back short, so the loop goes on until the buffer is full or the file
    // ends. Reaching the end is success with a smaller count: 100 bytes asked with 30 left gives
    // TRUE and 30.
    while (total < size) {
        const long n = plat::filelayer::ReadSome(file->fd(), static_cast<char*>(buffer) + total, size - total);
        if (n < 0) return Fail(ERROR_READ_FAULT);
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD written, LPVOID) {
    if (written) *written = 0;
    auto file = File(handle);
    if (!file) return FALSE;
    if (!file->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    if (size && !data) return Fail(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(FileOp::Write)) return Fail(fault);
    // WriteAll leaves errno from the failing write, which tells a full disk from other faults.
    // After a failure the count stays 0, even if part of the data reached the file.
    if (!plat::filelayer::WriteAll(file->fd(), static_cast<const char*>(data), size))
        return Fail(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    if (written) *written = size;
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
    auto file = File(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // The low half goes through uint32_t so that its sign does not spread over the high half: high
    // 0 with low 0x80000000 moves forward 2147483648 bytes. Without a high half the distance is
    // signed, so -16 moves back.
    int64_t move = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                                : static_cast<int64_t>(distance);
    const int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    // The base is worked out first so that a target before the start of the file is caught before
    // the position is moved there.
    const off_t base = whence == SEEK_SET ? 0 : ::lseek(file->fd(), 0, whence);
    if (base < 0 || base + move < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    const off_t at = ::lseek(file->fd(), base + move, SEEK_SET);
    if (at < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
    // A low half of 0xFFFFFFFF is a possible position as well as the failure value, so the caller
    // needs a cleared last error to tell them apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(at);
}

// Splits the size in two: 5368709120 bytes give 1 in high and 0x40000000 as the result. The last
// error is cleared because the low half alone may equal INVALID_FILE_SIZE.
DWORD GetFileSize(HANDLE handle, LPDWORD high) {
    auto file = File(handle);
    struct stat st;
    if (!file || ::fstat(file->fd(), &st) != 0) return INVALID_FILE_SIZE;
    if (high) *high = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(st.st_size);
}

BOOL SetEndOfFile(HANDLE handle) {
    auto file = File(handle);
    if (!file) return FALSE;
    if (!file->canWrite()) return Fail(ERROR_ACCESS_DENIED);
    // The current position becomes the new size, so a caller seeks first; ftruncate cuts the file
    // or extends it with zeros.
    const off_t at = ::lseek(file->fd(), 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(file->fd(), at) != 0) return Fail(ERROR_WRITE_FAULT);
    return TRUE;
}

BOOL MoveFileEx(LPCSTR existingName, LPCSTR newName, DWORD flags) {
    // Handed over before a fault is taken, since MoveFile takes its own and one move must use up
    // only one.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFile(existingName, newName);
    if (existingName == nullptr || newName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(FileOp::Move)) return Fail(fault);
    const std::string source = plat::HostPath(existingName);
    const std::string target = plat::HostPath(newName);
    if (source.empty() || target.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    struct stat st;
    // rename could replace an empty folder with another folder, so a folder as target is refused
    // beforehand.
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (::rename(source.c_str(), target.c_str()) != 0) return Fail(ErrorForPath(errno, source));
    return TRUE;
}

DWORD ExpandEnvironmentStrings(LPCSTR source, LPSTR destination, DWORD size) {
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    for (const char* p = source; *p;) {
        // A name needs a closing percent sign and at least one character. An unset name is copied
        // as it stands, one character at a time, so its closing sign can open the next name: with
        // NO unset, %NO%HOME% keeps %NO and expands %HOME%.
        const char* end = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
        if (end && end > p + 1) {
            const std::string name(p + 1, end);
            if (const char* value = std::getenv(name.c_str())) {
                out += value;
                p = end + 1;
                continue;
            }
        }
        out += *p++;
    }
    const DWORD needed = static_cast<DWORD>(out.size() + 1);
    // A buffer that is too small is left untouched. The result counts the terminator in both
    // cases, so the caller compares it with the size it passed.
    if (destination && needed <= size) std::memcpy(destination, out.c_str(), needed);
    return needed;
}

namespace {

// At most eight characters, one dot and three more, without spaces. Empty names count as short,
// which keeps doubled and trailing separators intact in GetShortPathName.
bool IsShortName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return true;
    const size_t dot = name.find('.');
    if (name.find(' ') != std::string::npos) return false;
    if (dot == std::string::npos) return name.size() <= 8;
    return dot <= 8 && name.find('.', dot + 1) == std::string::npos && name.size() - dot - 1 <= 3;
}

// Takes six usable characters, ~1 and three of the extension, in upper case: "Program Files"
// becomes PROGRA~1. A leading dot starts no extension, so ".gitignore" becomes GITIGN~1.
std::string ShortName(const std::string& name) {
    if (IsShortName(name)) return name;
    const size_t dot = name.rfind('.');
    auto usable = [](const std::string& part, size_t count) {
        std::string out;
        for (char c : part) {
            if (out.size() == count) break;
            if (c == ' ' || c == '.') continue;
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return out;
    };
    std::string out = usable(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot), 6) + "~1";
    if (dot != std::string::npos && dot != 0) {
        const std::string ext = usable(name.substr(dot + 1), 3);
        if (!ext.empty()) out += "." + ext;
    }
    return out;
}

}  // namespace

DWORD GetShortPathName(LPCSTR longPath, LPSTR shortPath, DWORD size) {
    if (longPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string host = plat::HostPath(longPath);
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string out;
    std::string name;
    for (const char* p = longPath;; ++p) {
        if (*p == '\\' || *p == '/' || *p == 0) {
            // A drive ("C:") stays as it is.
            out += (name.size() == 2 && name[1] == ':') ? name : ShortName(name);
            if (*p == 0) break;
            out += *p;
            name.clear();
        } else {
            name += *p;
        }
    }
    // A missing or small buffer gets the size with the terminator, success the length without it:
    // for C:\PROGRA~1\a.txt that is 18 against 17.
    if (!shortPath || out.size() + 1 > size) return static_cast<DWORD>(out.size() + 1);
    std::memcpy(shortPath, out.c_str(), out.size() + 1);
    return static_cast<DWORD>(out.size());
}

}  // namespace win
