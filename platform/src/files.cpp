// Files and folders by path: copying, moving and deleting files, their
// attributes, creating and removing folders, the Windows and temporary
// folders, temporary names, path splitting and OpenFile's existence check.
//
// A copy never shows a half-written target: it is written beside the
// target and renamed into place.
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

namespace win {
namespace {

using plat::FileOp;
using plat::filelayer::AttributesOf;
using plat::filelayer::ErrorForPath;
using plat::filelayer::Fail;
using plat::filelayer::HostArg;
using plat::filelayer::IsReadOnly;
using plat::filelayer::ReadSome;
using plat::filelayer::Start;
using plat::filelayer::TakeFault;
using plat::filelayer::WriteAll;

// Copies the open source into a new file beside target and moves it into
// place; the target never shows a half-written state.
DWORD CopyInto(int in, const struct stat& srcStat, const std::string& target, bool failIfExists) {
    // The temporary file lies in the target's own folder because rename and link work only within
    // one file system. mkostemp replaces the six X characters in place, so temp then holds the
    // real name.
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
        // mkostemp creates the file for its owner alone, so the source's permissions have to be
        // set. The times come after the last write, which would otherwise change them again.
        fchmod(out, srcStat.st_mode & 07777);
        const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
        futimens(out, times);
    }
    // A delayed write error may show up only at close, so the file must not be moved into place
    // before this check. An earlier error is kept.
    if (close(out) != 0 && error == 0) error = ErrnoToWin32(errno);
    if (error == 0) {
        if (failIfExists) {
            // link refuses an existing name in one step, so a target that appeared after the check
            // in CopyHostFile is not overwritten; rename would replace it.
            if (link(temp.c_str(), target.c_str()) != 0) error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToWin32(errno);
        } else if (rename(temp.c_str(), target.c_str()) != 0) {
            error = ErrnoToWin32(errno);
        }
    }
    // Needed after link, which leaves the file with two names, and after a failure, to remove the
    // partial copy. After a successful rename the name is gone and this call fails without effect.
    unlink(temp.c_str());
    return error;
}

// Checks both ends before any data is written and returns a Windows error, 0 for success, without
// setting the last error. That lets MoveFile translate the result for itself.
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
        // The later rename would replace a target whatever its own write bits are, so a read-only
        // one has to be refused here. Equal device and inode mean that both names lead to the same
        // file, perhaps through a link.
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
    // Checked before Start, so that a call with a bad argument does not use up an injected fault.
    if (newName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!Start(existingName, FileOp::Copy, source)) return FALSE;
    const std::string target = HostArg(newName);
    // HostArg has already set the last error.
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
    // lstat makes a symbolic link itself the thing that is moved. The result also decides below
    // whether a copy may stand in for the rename.
    if (lstat(source.c_str(), &st) != 0) return Fail(ErrorForPath(errno, source));
    // The host checks for an existing target and renames in one step, and reports EEXIST when
    // there is one.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace rename.
        struct stat existing;
        // lstat also finds a link whose target is missing, which a plain rename would replace.
        if (lstat(target.c_str(), &existing) == 0) return Fail(ERROR_ALREADY_EXISTS);
        if (rename(source.c_str(), target.c_str()) == 0) return TRUE;
        err = errno;
    }
    if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // rename cannot cross file systems, so a regular file is copied and its source then deleted.
    // Folders and links fail with the error for EXDEV instead.
    if (err == EXDEV && S_ISREG(st.st_mode)) {
        const DWORD error = CopyHostFile(source, target, true);
        // The copy and the move name an existing target differently, so the copy's error is
        // translated.
        if (error != 0) return Fail(error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : error);
        if (unlink(source.c_str()) != 0) return Fail(ErrnoToWin32(errno));
        return TRUE;
    }
    // The source was found above, so ENOENT here points to the target's folder; asking about the
    // target gives ERROR_PATH_NOT_FOUND.
    return Fail(ErrorForPath(err, err == ENOENT ? target : source));
}

BOOL DeleteFile(LPCSTR path) {
    std::string host;
    if (!Start(path, FileOp::Delete, host)) return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return Fail(ErrorForPath(errno, host));
    // unlink needs write permission on the folder, not on the file, so the read-only rule has to
    // be applied here. Because of lstat a link is judged and removed itself, not what it leads to.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) return Fail(ERROR_ACCESS_DENIED);
    if (unlink(host.c_str()) != 0) return Fail(ErrorForPath(errno, host));
    return TRUE;
}

// --- Attributes and folders ------------------------------------------------

DWORD GetFileAttributes(LPCSTR path) {
    std::string host;
    if (!Start(path, FileOp::Attributes, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    // stat follows links, so the attributes are those of the file or folder behind one.
    if (stat(host.c_str(), &st) != 0) {
        SetLastError(ErrorForPath(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

// Only the read-only attribute has an effect; the others are accepted and dropped. A folder gives
// TRUE unchanged.
BOOL SetFileAttributes(LPCSTR path, DWORD attributes) {
    std::string host;
    if (!Start(path, FileOp::Attributes, host)) return FALSE;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return Fail(ErrorForPath(errno, host));
    if (S_ISDIR(st.st_mode)) return TRUE;
    // Setting read-only clears the write bits of everybody, clearing it gives one back to the
    // owner alone: 0666 becomes 0444, and then 0644. The mask at chmod drops the file type bits
    // that st_mode also carries.
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~0222) : (st.st_mode | S_IWUSR);
    if (chmod(host.c_str(), mode & 07777) != 0) return Fail(ErrnoToWin32(errno));
    return TRUE;
}

BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    std::string host;
    if (!Start(path, FileOp::CreateDirectory, host)) return FALSE;
    // ENOENT from mkdir means that a folder above is missing, since the new name itself is
    // expected not to exist.
    if (mkdir(host.c_str(), 0777) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorForPath(errno, host));
    return TRUE;
}

BOOL RemoveDirectory(LPCSTR path) {
    std::string host;
    if (!Start(path, FileOp::RemoveDirectory, host)) return FALSE;
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) return Fail(ErrorForPath(errno, host));
    // Since lstat does not follow links, a link to a folder is refused here too.
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    // POSIX lets rmdir report a folder with entries as EEXIST or as ENOTEMPTY; EEXIST has to be
    // translated here, because elsewhere it stands for a name already taken.
    if (rmdir(host.c_str()) != 0) return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorForPath(errno, host));
    return TRUE;
}

// --- Special folders and temporary names -----------------------------------

namespace {

// The size rule of the calls that hand out a path.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
    // C:\WINDOWS has 10 characters: a size of 10 writes nothing and returns 11, a size of 11
    // copies it and returns 10. A result not below the size passed therefore means that nothing
    // was copied.
    if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// Time and process number make it likely that processes start at different numbers; the atomic
// step gives threads different ones.
std::atomic<unsigned> g_tempCounter{static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid())};

}  // namespace

DWORD GetTempPath(DWORD size, LPSTR buffer) {
    // Called for its effect: the folder exists on the host before its name is handed out.
    plat::filelayer::TempDirHost();
    return CopyOut(plat::filelayer::kTempDir, buffer, size);
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) {
    plat::filelayer::WindowsDirHost();
    return CopyOut(plat::filelayer::kWindowsDir, buffer, size);
}

// A nonzero unique only builds the name and creates nothing. With 0 a free number is searched for
// and an empty file is left behind to hold the name. Failure returns 0.
UINT GetTempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR out) {
    if (path == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (const DWORD fault = TakeFault(FileOp::TempFileName)) return Fail(fault);
    const std::string folder = plat::HostPath(path);
    struct stat st;
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    // The first three characters of the prefix.
    std::string stem;
    const std::string_view pre = prefix ? prefix : "";
    // Counts characters while i moves in bytes, so three double-byte characters give a stem of six
    // bytes and none is cut in half.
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
    // Room for four hex digits and ".tmp". With MAX_PATH at 260 a base of 251 bytes still passes
    // and gives 259 bytes and the terminator.
    if (base.size() + 4 + 4 >= MAX_PATH) return Fail(ERROR_BUFFER_OVERFLOW);
    auto nameFor = [&](unsigned number) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", number);
        return base + hex + ".tmp";
    };
    // Only 16 bits count, so 0x10000 becomes 0 and takes the path that creates a file.
    unique &= 0xFFFF;
    if (unique != 0) {
        const std::string name = nameFor(unique);
        std::memcpy(out, name.c_str(), name.size() + 1);
        return unique;
    }
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        // Maps the counter to 1 to 65535, leaving out 0, which would read as failure: 65534 gives
        // 65535, and 65535 gives 1.
        const unsigned number = (g_tempCounter.fetch_add(1) % 0xFFFF) + 1;
        const std::string name = nameFor(number);
        const std::string host = plat::HostPath(name);
        // O_EXCL makes the test for a free name and its creation one step, so two callers cannot
        // get the same file.
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            std::memcpy(out, name.c_str(), name.size() + 1);
            return number;
        }
        // Only a taken name is worth another number; other errors would come back on each try.
        if (errno != EEXIST) return Fail(ErrorForPath(errno, host));
    }
    return Fail(ERROR_FILE_EXISTS);
}

// --- Path splitting --------------------------------------------------------

namespace {

// Copies at most limit - 1 bytes of whole character units and a terminator.
void CopyPart(char* out, std::string_view part, size_t limit) {
    // Lets a caller of _splitpath pass null for a part it does not want.
    if (out == nullptr) return;
    size_t n = 0;
    while (n < part.size()) {
        const size_t unit = plat::CharUnitLength(part.substr(n));
        // A unit that does not fit is left out whole: with a limit of 4 and two bytes copied, a
        // double-byte character is dropped. The limit must be at least 1, or the subtraction wraps
        // around.
        if (n + unit > limit - 1) break;
        n += unit;
    }
    if (n > 0) std::memcpy(out, part.data(), n);
    out[n] = '\0';
}

}  // namespace

// C:\dir\a.b.txt gives "C:", "\dir\", "a.b" and ".txt". Separators stay with the folder and the
// dot with the extension, so the parts put together give the path again unless one was cut to its
// limit.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    std::string_view rest = path ? path : "";
    std::string_view drivePart;
    if (rest.size() >= 2 && rest[1] == ':' && plat::CharUnitLength(rest) == 1) {
        drivePart = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    size_t lastSep = std::string_view::npos, lastDot = std::string_view::npos;
    // Steps by character so that the second byte of a double-byte character is not taken for a
    // backslash.
    for (size_t i = 0; i < rest.size(); i += plat::CharUnitLength(rest.substr(i))) {
        if (rest[i] == '\\' || rest[i] == '/') lastSep = i;
        if (rest[i] == '.') lastDot = i;
    }
    const size_t nameStart = lastSep == std::string_view::npos ? 0 : lastSep + 1;
    // A dot before the last separator belongs to a folder: a.b\c has the name c and no extension.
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
        // Only the first character counts, so "C" and "C:" give the same result.
        out += drive[0];
        out += ':';
    }
    if (dir && *dir) {
        out += dir;
        size_t last = 0;
        // Finds where the last character starts. If that is a double-byte character, last + 1
        // falls short of the size, and its second byte cannot pass for a separator.
        for (size_t i = 0; i < out.size(); i += plat::CharUnitLength(std::string_view(out).substr(i))) last = i;
        if (!(last + 1 == out.size() && (out[last] == '\\' || out[last] == '/'))) out += '\\';
    }
    if (fname) out += fname;
    if (ext && *ext) {
        // The dot is optional in the argument: "txt" and ".txt" give the same path.
        if (*ext != '.') out += '.';
        out += ext;
    }
    CopyPart(path, out, _MAX_PATH);
}

// Accepts only the existence check. No file is opened, so the 1 returned on success is not a
// descriptor and there is nothing to close.
HFILE OpenFile(LPCSTR path, OFSTRUCT* info, UINT style) {
    if (path == nullptr || info == nullptr || style != OF_EXIST) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return HFILE_ERROR;
    }
    std::memset(info, 0, sizeof *info);
    info->cBytes = sizeof *info;
    DWORD error = TakeFault(FileOp::Access);
    // With an injected fault the path is not looked up at all, and the fault's number is reported
    // like a real error.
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
    // The caller gets the path rebuilt from the host path rather than its own text, cut to whole
    // characters if it is too long.
    CopyPart(info->szPathName, plat::WindowsPath(host), OFS_MAXPATHNAME);
    return 1;
}

}  // namespace win
