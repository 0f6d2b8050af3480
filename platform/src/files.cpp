#include "win/files.h"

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

#include "file_layer.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "win/codepage.h"
#include "win/debug.h"
#include "win/errors.h"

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

}  // namespace filelayer
}  // namespace plat

namespace win {
namespace {

using plat::FileOp;
using plat::filelayer::ErrorForPath;
using plat::filelayer::ReadSome;
using plat::filelayer::TakeFault;
using plat::filelayer::WriteAll;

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

// --- C runtime streams -----------------------------------------------------

// A stream over a file descriptor; in text mode it translates line ends and
// stops at Ctrl-Z. The raw read-ahead lets a CR at the end of one read see
// the LF that follows it.
struct CrtStream {
    int fd = -1;
    bool text = false;
    bool ctrlZ = false;
    char raw[4096];
    size_t rawPos = 0;
    size_t rawEnd = 0;

    // Drops the read-ahead, moving the file back to the first unread byte.
    void DropReadAhead() {
        if (rawPos < rawEnd) lseek(fd, -static_cast<off_t>(rawEnd - rawPos), SEEK_CUR);
        rawPos = rawEnd = 0;
    }

    ssize_t Fill(size_t keep) {
        const ssize_t n = ReadSome(fd, raw + keep, sizeof raw - keep);
        if (n >= 0) {
            rawPos = 0;
            rawEnd = keep + static_cast<size_t>(n);
        }
        return n;
    }
};

ssize_t StreamRead(void* cookie, char* buf, size_t size) {
    auto* s = static_cast<CrtStream*>(cookie);
    if (const DWORD fault = TakeFault(FileOp::Read)) {
        FailCrt(fault);
        return -1;
    }
    if (!s->text) return ReadSome(s->fd, buf, size);
    size_t out = 0;
    while (out < size && !s->ctrlZ) {
        if (s->rawPos == s->rawEnd) {
            const ssize_t n = s->Fill(0);
            if (n < 0) return out > 0 ? static_cast<ssize_t>(out) : -1;
            if (n == 0) break;
        }
        const char c = s->raw[s->rawPos];
        if (c == 0x1A) {
            s->ctrlZ = true;
            break;
        }
        if (c == '\r' && s->rawPos + 1 == s->rawEnd) {
            // See whether an LF follows; at the end of the file, or when the
            // read fails, the CR stands alone.
            s->raw[0] = '\r';
            s->rawPos = 0;
            s->rawEnd = 1;
            s->Fill(1);
        }
        if (c == '\r' && s->rawPos + 1 < s->rawEnd && s->raw[s->rawPos + 1] == '\n') {
            buf[out++] = '\n';
            s->rawPos += 2;
        } else {
            buf[out++] = c;
            ++s->rawPos;
        }
    }
    return static_cast<ssize_t>(out);
}

// A stream's write gives the bytes written, 0 on failure: the C library
// takes a negative count for bytes written and reports the write as done.
ssize_t StreamWrite(void* cookie, const char* buf, size_t size) {
    auto* s = static_cast<CrtStream*>(cookie);
    if (const DWORD fault = TakeFault(FileOp::Write)) {
        FailCrt(fault);
        return 0;
    }
    if (!s->text) return WriteAll(s->fd, buf, size) ? static_cast<ssize_t>(size) : 0;
    s->DropReadAhead();
    char chunk[8192];
    size_t used = 0, done = 0;
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = buf[i];
        if (used >= sizeof chunk - 1 || i + 1 == size) {
            if (!WriteAll(s->fd, chunk, used)) return static_cast<ssize_t>(done);
            done = i + 1;
            used = 0;
        }
    }
    return static_cast<ssize_t>(size);
}

int StreamSeek(void* cookie, off64_t* pos, int whence) {
    auto* s = static_cast<CrtStream*>(cookie);
    off64_t offset = *pos;
    if (whence == SEEK_CUR) offset -= static_cast<off64_t>(s->rawEnd - s->rawPos);
    const off64_t result = lseek64(s->fd, offset, whence);
    if (result < 0) return -1;
    s->rawPos = s->rawEnd = 0;
    s->ctrlZ = false;
    *pos = result;
    return 0;
}

int StreamClose(void* cookie) {
    auto* s = static_cast<CrtStream*>(cookie);
    const int rc = close(s->fd);
    delete s;
    return rc;
}

}  // namespace

int _access(const char* path, int mode) {
    if (path == nullptr || (mode & ~6) != 0) {
        FailCrt(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (const DWORD fault = TakeFault(FileOp::Access)) {
        FailCrt(fault);
        return -1;
    }
    const std::string host = plat::HostPath(path);
    struct stat st;
    if (host.empty() || stat(host.c_str(), &st) != 0) {
        FailCrt(host.empty() ? ERROR_PATH_NOT_FOUND : ErrorForPath(errno, host));
        return -1;
    }
    if ((mode & 2) && IsReadOnly(st)) {
        FailCrt(ERROR_ACCESS_DENIED);
        return -1;
    }
    return 0;
}

FILE* OpenCrtFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        FailCrt(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The mode: r, w or a, then "+", "t" and "b" in any order, once each.
    int flags;
    std::string cookieMode;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: FailCrt(ERROR_INVALID_PARAMETER); return nullptr;
    }
    cookieMode = mode[0];
    bool plus = false, text = false, binary = false;
    for (const char* m = mode + 1; *m; ++m) {
        bool& seen = *m == '+' ? plus : *m == 't' ? text : binary;
        if ((*m != '+' && *m != 't' && *m != 'b') || seen || (*m == 't' && binary) || (*m == 'b' && text)) {
            FailCrt(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        seen = true;
    }
    if (plus) {
        flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        cookieMode += '+';
    }
    if (const DWORD fault = TakeFault(FileOp::Open)) {
        FailCrt(fault);
        return nullptr;
    }
    const std::string host = plat::HostPath(path);
    if (host.empty()) {
        FailCrt(*path ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (flags != O_RDONLY && IsReadOnly(st)))) {
        FailCrt(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const int fd = open(host.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        FailCrt(ErrorForPath(err, host));
        errno = err == ENOTDIR ? ENOENT : err;
        return nullptr;
    }
    auto* stream = new CrtStream;
    stream->fd = fd;
    stream->text = !binary;
    const cookie_io_functions_t io{StreamRead, StreamWrite, StreamSeek, StreamClose};
    FILE* file = fopencookie(stream, cookieMode.c_str(), io);
    if (file == nullptr) {
        const int err = errno;
        StreamClose(stream);
        FailCrt(ErrnoToWin32(err));
        errno = err;
    }
    return file;
}

namespace {

// Copies the open source into a new file beside target and moves it into
// place; the target never shows a half-written state.
DWORD CopyInto(int in, const struct stat& srcStat, const std::string& target, bool failIfExists) {
    std::string temp = plat::filelayer::HostDirName(target) + "/.copy-XXXXXX";
    const int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return ErrorForPath(errno, target);
    DWORD error = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ReadSome(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 || !WriteAll(out, buf, static_cast<size_t>(n))) {
            error = ErrnoToWin32(errno);
            break;
        }
    }
    if (error == 0) {
        fchmod(out, srcStat.st_mode & 07777);
        const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
        futimens(out, times);
    }
    if (close(out) != 0 && error == 0) error = ErrnoToWin32(errno);
    if (error == 0) {
        if (failIfExists) {
            if (link(temp.c_str(), target.c_str()) != 0) error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToWin32(errno);
        } else if (rename(temp.c_str(), target.c_str()) != 0) {
            error = ErrnoToWin32(errno);
        }
    }
    unlink(temp.c_str());
    return error;
}

DWORD CopyHostFile(const std::string& source, const std::string& target, bool failIfExists) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return ErrorForPath(errno, source);
    struct stat srcStat, dstStat;
    DWORD error = 0;
    if (fstat(in, &srcStat) != 0) {
        error = ErrnoToWin32(errno);
    } else if (S_ISDIR(srcStat.st_mode)) {
        error = ERROR_ACCESS_DENIED;
    } else if (stat(target.c_str(), &dstStat) == 0) {
        if (failIfExists)
            error = ERROR_FILE_EXISTS;
        else if (S_ISDIR(dstStat.st_mode) || IsReadOnly(dstStat))
            error = ERROR_ACCESS_DENIED;
        else if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino)
            error = ERROR_SHARING_VIOLATION;
    }
    if (error == 0) error = CopyInto(in, srcStat, target, failIfExists);
    close(in);
    return error;
}

}  // namespace

BOOL CopyFile(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
    std::string source;
    if (newName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!Start(existingName, FileOp::Copy, source)) return FALSE;
    const std::string target = HostArg(newName);
    if (target.empty()) return FALSE;
    const DWORD error = CopyHostFile(source, target, failIfExists != FALSE);
    return error ? Fail(error) : TRUE;
}

BOOL MoveFile(LPCSTR existingName, LPCSTR newName) {
    std::string source;
    if (newName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!Start(existingName, FileOp::Move, source)) return FALSE;
    const std::string target = HostArg(newName);
    if (target.empty()) return FALSE;
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) return Fail(ErrorForPath(errno, source));
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace rename.
        struct stat existing;
        if (lstat(target.c_str(), &existing) == 0) return Fail(ERROR_ALREADY_EXISTS);
        if (rename(source.c_str(), target.c_str()) == 0) return TRUE;
        err = errno;
    }
    if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (err == EXDEV && S_ISREG(st.st_mode)) {
        const DWORD error = CopyHostFile(source, target, true);
        if (error != 0) return Fail(error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : error);
        if (unlink(source.c_str()) != 0) return Fail(ErrnoToWin32(errno));
        return TRUE;
    }
    return Fail(ErrorForPath(err, err == ENOENT ? target : source));
}

BOOL DeleteFile(LPCSTR path) {
    std::string host;
    if (!Start(path, FileOp::Delete, host)) return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return Fail(ErrorForPath(errno, host));
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) return Fail(ERROR_ACCESS_DENIED);
    if (unlink(host.c_str()) != 0) return Fail(ErrorForPath(errno, host));
    return TRUE;
}

// --- Folder listing --------------------------------------------------------

namespace {

struct FindState {
    std::vector<WIN32_FIND_DATA> entries;
    size_t next = 0;
};

std::mutex g_findMutex;
std::set<FindState*>& OpenFinds() {
    static std::set<FindState*> finds;
    return finds;
}

// Windows wildcard matching on folded UTF-16 text.
bool Match(std::u16string_view pattern, std::u16string_view name) {
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

std::u16string Folded(std::string_view utf8) {
    std::u16string text = plat::ToWide(utf8, CP_UTF8);
    for (auto& c : text) c = plat::filelayer::FoldCase(c);
    return text;
}

bool MatchName(const std::u16string& pattern, const std::u16string& name) {
    if (Match(pattern, name)) return true;
    // A name without a dot also matches a pattern that wants an empty
    // extension ("*.*", "a.*", "*.").
    return name.find(u'.') == std::u16string::npos && Match(pattern, name + u".");
}

// True when the path layer reads the name as one component: no separator
// among its characters (a second byte 0x5C of a double-byte character is
// none).
bool IsOneComponent(std::string_view name) {
    for (size_t i = 0; i < name.size(); i += plat::CharUnitLength(name.substr(i)))
        if (name[i] == '\\' || name[i] == '/') return false;
    return true;
}

bool FillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATA& data) {
    const std::string host = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) return false;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = AttributesOf(st);
    struct statx sx;
    const bool birth = statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
    data.ftCreationTime = birth ? ToFileTime({sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec}) : ToFileTime(st.st_mtim);
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
        data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        data.nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    const std::string shown = plat::Utf8ToAcp(name);
    std::memcpy(data.cFileName, shown.data(), std::min(shown.size(), sizeof data.cFileName - 1));
    return true;
}

}  // namespace

HANDLE FindFirstFile(LPCSTR pattern, WIN32_FIND_DATA* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (const DWORD fault = TakeFault(FileOp::Find)) {
        SetLastError(fault);
        return INVALID_HANDLE_VALUE;
    }
    // Split the pattern at its last separator (by character units, so that a
    // second byte 0x5C is no separator).
    const std::string_view text = pattern;
    size_t split = std::string_view::npos;
    for (size_t i = 0; i < text.size(); i += plat::CharUnitLength(text.substr(i)))
        if (text[i] == '\\' || text[i] == '/' || (i == 1 && text[i] == ':')) split = i;
    std::string folderPart = split == std::string_view::npos ? "." : std::string(text.substr(0, split + 1));
    const std::string namePart(split == std::string_view::npos ? text : text.substr(split + 1));
    const std::string folder = plat::HostPath(folderPart);
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        SetLastError(ErrnoToWin32(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // A Linux name may hold a backslash, which the path layer reads as a
        // separator: joined to its folder such a name would climb out of it.
        if (!IsOneComponent(plat::Utf8ToAcp(name))) {
            OutputDebugString(("FindFirstFile: skipped \"" + std::string(name) + "\" in " + folder + "\n").c_str());
            continue;
        }
        names.emplace_back(name);
    }
    const std::string windowsFolder = plat::WindowsPath(folder);
    const bool driveRoot = windowsFolder.size() == 3 && windowsFolder[1] == ':';
    if (!driveRoot) {
        names.emplace_back(".");
        names.emplace_back("..");
    }
    const std::u16string folded = Folded(plat::AcpToUtf8(namePart));
    std::vector<std::pair<std::u16string, std::string>> matches;
    for (auto& name : names) {
        std::u16string key = Folded(name);
        if (!folded.empty() && MatchName(folded, key)) matches.emplace_back(std::move(key), std::move(name));
    }
    std::sort(matches.begin(), matches.end());
    auto state = std::make_unique<FindState>();
    for (const auto& [key, name] : matches) {
        WIN32_FIND_DATA entry;
        if (FillFindData(folder, name, entry)) state->entries.push_back(entry);
    }
    if (state->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = state->entries[0];
    state->next = 1;
    std::lock_guard lock(g_findMutex);
    OpenFinds().insert(state.get());
    return state.release();
}

BOOL FindNextFile(HANDLE find, WIN32_FIND_DATA* data) {
    std::lock_guard lock(g_findMutex);
    auto* state = static_cast<FindState*>(find);
    if (OpenFinds().count(state) == 0 || data == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (state->next >= state->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *data = state->entries[state->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    std::lock_guard lock(g_findMutex);
    auto* state = static_cast<FindState*>(find);
    if (OpenFinds().erase(state) == 0) return Fail(ERROR_INVALID_HANDLE);
    delete state;
    return TRUE;
}

// --- Attributes and folders ------------------------------------------------

DWORD GetFileAttributes(LPCSTR path) {
    std::string host;
    if (!Start(path, FileOp::Attributes, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(ErrorForPath(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

BOOL SetFileAttributes(LPCSTR path, DWORD attributes) {
    std::string host;
    if (!Start(path, FileOp::Attributes, host)) return FALSE;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return Fail(ErrorForPath(errno, host));
    if (S_ISDIR(st.st_mode)) return TRUE;
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~0222) : (st.st_mode | S_IWUSR);
    if (chmod(host.c_str(), mode & 07777) != 0) return Fail(ErrnoToWin32(errno));
    return TRUE;
}

BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    std::string host;
    if (!Start(path, FileOp::CreateDirectory, host)) return FALSE;
    if (mkdir(host.c_str(), 0777) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorForPath(errno, host));
    return TRUE;
}

BOOL RemoveDirectory(LPCSTR path) {
    std::string host;
    if (!Start(path, FileOp::RemoveDirectory, host)) return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return Fail(ErrorForPath(errno, host));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (rmdir(host.c_str()) != 0) return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorForPath(errno, host));
    return TRUE;
}

// --- Special folders and temporary names -----------------------------------

namespace {

// The size rule of the calls that hand out a path.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
    if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

std::atomic<unsigned> g_tempCounter{static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid())};

}  // namespace

DWORD GetTempPath(DWORD size, LPSTR buffer) {
    plat::filelayer::TempDirHost();
    return CopyOut(plat::filelayer::kTempDir, buffer, size);
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
    plat::filelayer::WindowsDirHost();
    return CopyOut(plat::filelayer::kWindowsDir, buffer, size);
}

UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR out) {
    if (path == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(FileOp::TempFileName)) return Fail(fault);
    const std::string folder = plat::HostPath(path);
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    // The first three characters of the prefix.
    std::string stem;
    const std::string_view pre = prefix ? prefix : "";
    for (size_t i = 0, count = 0; i < pre.size() && count < 3; ++count) {
        const size_t n = plat::CharUnitLength(pre.substr(i));
        stem.append(pre.substr(i, n));
        i += n;
    }
    std::string base = path;
    // The last character, not the last byte: in 932 a second byte may be 0x5C.
    std::string_view last;
    for (size_t i = 0; i < base.size();) {
        const size_t n = plat::CharUnitLength(std::string_view(base).substr(i));
        last = std::string_view(base).substr(i, n);
        i += n;
    }
    if (!last.empty() && last != "\\" && last != "/") base += '\\';
    base += stem;
    if (base.size() + 4 + 4 >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
    auto nameFor = [&](unsigned number) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", number);
        return base + hex + ".tmp";
    };
    unique &= 0xFFFF;
    if (unique != 0) {
        const std::string name = nameFor(unique);
        std::memcpy(out, name.c_str(), name.size() + 1);
        return unique;
    }
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        const unsigned number = (g_tempCounter.fetch_add(1) % 0xFFFF) + 1;
        const std::string name = nameFor(number);
        const std::string host = plat::HostPath(name);
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            std::memcpy(out, name.c_str(), name.size() + 1);
            return number;
        }
        if (errno != EEXIST) return Fail(ErrorForPath(errno, host));
    }
    return Fail(ERROR_FILE_EXISTS);
}

// --- Path splitting --------------------------------------------------------

namespace {

// Copies at most limit - 1 bytes of whole character units and a terminator.
void CopyPart(char* out, std::string_view part, size_t limit) {
    if (out == nullptr) return;
    size_t n = 0;
    while (n < part.size()) {
        const size_t unit = plat::CharUnitLength(part.substr(n));
        if (n + unit > limit - 1) break;
        n += unit;
    }
    if (n > 0) std::memcpy(out, part.data(), n);
    out[n] = '\0';
}

}  // namespace

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    std::string_view rest = path ? path : "";
    std::string_view drivePart;
    if (rest.size() >= 2 && rest[1] == ':' && plat::CharUnitLength(rest) == 1) {
        drivePart = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    size_t lastSep = std::string_view::npos, lastDot = std::string_view::npos;
    for (size_t i = 0; i < rest.size(); i += plat::CharUnitLength(rest.substr(i))) {
        if (rest[i] == '\\' || rest[i] == '/') lastSep = i;
        if (rest[i] == '.') lastDot = i;
    }
    const size_t nameStart = lastSep == std::string_view::npos ? 0 : lastSep + 1;
    if (lastDot != std::string_view::npos && lastDot < nameStart) lastDot = std::string_view::npos;
    const size_t nameEnd = lastDot == std::string_view::npos ? rest.size() : lastDot;
    CopyPart(drive, drivePart, _MAX_DRIVE);
    CopyPart(dir, rest.substr(0, nameStart), _MAX_DIR);
    CopyPart(fname, rest.substr(nameStart, nameEnd - nameStart), _MAX_FNAME);
    CopyPart(ext, rest.substr(nameEnd), _MAX_EXT);
}

void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
    if (path == nullptr) return;
    std::string out;
    if (drive && *drive) {
        out += drive[0];
        out += ':';
    }
    if (dir && *dir) {
        out += dir;
        size_t last = 0;
        for (size_t i = 0; i < out.size(); i += plat::CharUnitLength(std::string_view(out).substr(i))) last = i;
        if (!(last + 1 == out.size() && (out[last] == '\\' || out[last] == '/'))) out += '\\';
    }
    if (fname) out += fname;
    if (ext && *ext) {
        if (*ext != '.') out += '.';
        out += ext;
    }
    CopyPart(path, out, _MAX_PATH);
}

HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style) {
    if (path == nullptr || info == nullptr || style != OF_EXIST) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return HFILE_ERROR;
    }
    std::memset(info, 0, sizeof *info);
    info->cBytes = sizeof *info;
    DWORD error = TakeFault(FileOp::Access);
    const std::string host = error ? std::string() : plat::HostPath(path);
    struct stat st;
    if (error == 0) {
        if (host.empty())
            error = ERROR_PATH_NOT_FOUND;
        else if (stat(host.c_str(), &st) != 0)
            error = ErrorForPath(errno, host);
        else if (S_ISDIR(st.st_mode))
            error = ERROR_ACCESS_DENIED;
    }
    if (error != 0) {
        info->nErrCode = static_cast<WORD>(error);
        SetLastError(error);
        return HFILE_ERROR;
    }
    CopyPart(info->szPathName, plat::WindowsPath(host), OFS_MAXPATHNAME);
    return 1;
}

}  // namespace win
