// The C runtime's file calls: _access, and the streams of fopen in text
// and binary mode.
//
// A text stream reads CR LF as LF and stops at Ctrl-Z, and writes LF as
// CR LF; a failure sets both errno and the last error.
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
using plat::filelayer::ErrorForPath;
using plat::filelayer::FailCrt;
using plat::filelayer::IsReadOnly;
using plat::filelayer::ReadSome;
using plat::filelayer::TakeFault;
using plat::filelayer::WriteAll;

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

}  // namespace win
