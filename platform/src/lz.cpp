// The LZ expand calls, with the SZDD decoder of libmspack working on our
// open files through an I/O table of our own.
#include "win/lz.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "file_layer.h"
#include "plat/paths.h"
#include "win/errors.h"

namespace win {
namespace {

using plat::FileOp;
using plat::filelayer::ErrorForPath;
using plat::filelayer::ReadSome;
using plat::filelayer::TakeFault;
using plat::filelayer::WriteAll;

constexpr unsigned char kSignature[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};

// The state behind one handle. The table owns the descriptor from LZOpenFile until LZClose, and
// copies of this struct only borrow it.
struct LzFile {
    int fd = -1;
    bool write = false;
    // Decided once when the file is opened for reading, from its first eight bytes; it stays false
    // for files being written.
    bool compressed = false;
};

// Guards the handle table and g_next.
std::mutex g_mutex;
std::map<INT, LzFile>& Files() {
    // Allocated once and never deleted, so the table can still be used while static objects are
    // being destroyed at exit.
    static auto* files = new std::map<INT, LzFile>;
    return *files;
}
INT g_next = 1;

// Copies the entry out, so that a long copy does not run with the table locked. The descriptor in
// the copy is valid only until the handle is closed.
bool Lookup(INT handle, LzFile& out) {
    std::lock_guard lock(g_mutex);
    const auto it = Files().find(handle);
    if (it == Files().end()) return false;
    out = it->second;
    return true;
}

// Reports the error both in the caller's structure and as the last error. The result is
// LZERROR_BADINHANDLE for files to be created as well.
INT OpenFailed(OFSTRUCT* info, DWORD error) {
    if (info) info->nErrCode = static_cast<WORD>(error);
    SetLastError(error);
    return LZERROR_BADINHANDLE;
}

// ---- the decoder's I/O: its "file names" are Stream pointers

struct Stream {
    int fd;
    uint64_t limit = UINT64_MAX;  // bytes that may be written
    // Checked against limit before each write, and against the announced length at the end.
    uint64_t written = 0;
    // Lets Expand tell a failing disk read from data that is not in the expected format.
    bool readFailed = false;
    bool writeFailed = false;
};

Stream* Of(mspack_file* file) { return reinterpret_cast<Stream*>(file); }

// The name already is the Stream pointer, so opening only casts it back; no file is looked up and
// no memory taken.
mspack_file* SysOpen(mspack_system*, const char* name, int) {
    return reinterpret_cast<mspack_file*>(const_cast<char*>(name));
}

// Nothing to do: the Stream lives on the stack of Expand and its descriptor belongs to the handle
// table.
void SysClose(mspack_file*) {}

int SysRead(mspack_file* file, void* buffer, int bytes) {
    Stream* s = Of(file);
    if (bytes < 0 || TakeFault(FileOp::Read) != 0) {
        s->readFailed = true;
        return -1;
    }
    const long n = ReadSome(s->fd, buffer, static_cast<size_t>(bytes));
    if (n < 0) s->readFailed = true;
    return static_cast<int>(n);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
    Stream* s = Of(file);
    // Output beyond the announced length is refused without setting writeFailed, so Expand blames
    // the source and not the target.
    if (bytes < 0 || s->written + static_cast<uint64_t>(bytes) > s->limit) return -1;
    if (TakeFault(FileOp::Write) != 0 || !WriteAll(s->fd, static_cast<const char*>(buffer), static_cast<size_t>(bytes))) {
        s->writeFailed = true;
        return -1;
    }
    s->written += static_cast<uint64_t>(bytes);
    return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : (mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END);
    // The decoder expects 0 for success, not the new position that lseek returns.
    return lseek(Of(file)->fd, offset, whence) < 0 ? -1 : 0;
}

off_t SysTell(mspack_file* file) { return lseek(Of(file)->fd, 0, SEEK_CUR); }

void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }

void SysFree(void* p) { std::free(p); }

// libmspack passes the source first, the reverse of memmove.
void SysCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

// The entries are matched by position, so their order must follow the mspack_system structure.
mspack_system g_system = {SysOpen, SysClose, SysRead, SysWrite, SysSeek, SysTell,
                          SysMessage, SysAlloc, SysFree, SysCopy, nullptr};

// A count beyond what a LONG holds is reported as the largest one: a
// negative result would read as an error code.
LONG Count(uint64_t n) {
    constexpr LONG kMost = std::numeric_limits<LONG>::max();
    return n > static_cast<uint64_t>(kMost) ? kMost : static_cast<LONG>(n);
}

// Copies until a read returns no bytes. What has already been written stays in the target when a
// later read or write fails.
LONG CopyPlain(int in, int out) {
    char buffer[65536];
    uint64_t total = 0;
    for (;;) {
        if (TakeFault(FileOp::Read) != 0) return LZERROR_READ;
        const long n = ReadSome(in, buffer, sizeof buffer);
        if (n < 0) return LZERROR_READ;
        if (n == 0) return Count(total);
        if (TakeFault(FileOp::Write) != 0 || !WriteAll(out, buffer, static_cast<size_t>(n))) return LZERROR_WRITE;
        total += static_cast<uint64_t>(n);
    }
}

LONG Expand(int in, int out) {
    msszdd_decompressor* decoder = mspack_create_szdd_decompressor(&g_system);
    if (!decoder) return LZERROR_GLOBALLOC;
    Stream source{in};
    Stream target{out};
    LONG result;
    // The decoder reads from the current position, which an earlier copy from the same handle may
    // have moved.
    if (lseek(in, 0, SEEK_SET) < 0) {
        result = LZERROR_READ;
    } else if (msszddd_header* header = decoder->open(decoder, reinterpret_cast<const char*>(&source))) {
        // Must be set before extract runs, because SysWrite checks each block against it. A file
        // that announces 100 bytes has to deliver exactly 100 to succeed.
        target.limit = static_cast<uint64_t>(header->length);
        const int rc = decoder->extract(decoder, header, reinterpret_cast<const char*>(&target));
        decoder->close(decoder, header);
        // Tested first, since a failed write also makes extract return an error and would
        // otherwise be reported as a damaged source.
        if (target.writeFailed)
            result = LZERROR_WRITE;
        else if (rc != MSPACK_ERR_OK || target.written != target.limit)
            result = LZERROR_READ;  // damaged: cut short, or more than announced
        else
            result = Count(target.written);
    } else {
        result = source.readFailed ? LZERROR_READ : LZERROR_UNKNOWNALG;
    }
    mspack_destroy_szdd_decompressor(decoder);
    return result;
}

}  // namespace

// Opens an existing file for reading or creates one for writing, and returns a positive handle;
// negative results are error codes. When info is given it is cleared first, then receives the path
// or the error.
INT LZOpenFile(LPCSTR fileName, OFSTRUCT* info, WORD style) {
    if (info) {
        std::memset(info, 0, sizeof *info);
        info->cBytes = sizeof *info;
    }
    const bool create = (style & OF_CREATE) != 0;
    // OF_WRITE is accepted only along with OF_CREATE: there is no way to open an existing file for
    // writing without emptying it.
    if (!fileName || (style & ~(OF_CREATE | OF_WRITE)) != 0 || (!create && style != OF_READ)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return LZERROR_BADVALUE;
    }
    if (const DWORD fault = TakeFault(FileOp::Open)) return OpenFailed(info, fault);
    const std::string host = plat::HostPath(fileName);
    if (host.empty()) return OpenFailed(info, *fileName ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);

    struct stat st;
    const bool exists = stat(host.c_str(), &st) == 0;
    // An existing file without any write permission bit is treated as read-only, even where the
    // process would be allowed to write to it.
    if (exists && (S_ISDIR(st.st_mode) || (create && (st.st_mode & 0222) == 0)))
        return OpenFailed(info, ERROR_ACCESS_DENIED);
    const int fd = create ? open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                          : open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return OpenFailed(info, ErrorForPath(errno, host));

    LzFile file;
    file.fd = fd;
    file.write = create;
    if (!create) {
        unsigned char head[sizeof kSignature] = {};
        // pread leaves the file position at 0, so a plain copy still begins with the first byte. A
        // file shorter than the signature counts as not compressed.
        file.compressed = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                          std::memcmp(head, kSignature, sizeof head) == 0;
    }
    if (info) {
        const std::string path = plat::WindowsPath(host);
        // Copies at most one byte less than the field holds; the clearing at the start then
        // guarantees the terminating null for a long path.
        std::strncpy(info->szPathName, path.c_str(), OFS_MAXPATHNAME - 1);
    }
    std::lock_guard lock(g_mutex);
    while (Files().count(g_next) || g_next < 0) g_next = g_next < 0 ? 1 : g_next + 1;
    const INT handle = g_next++;
    Files()[handle] = file;
    return handle;
}

// Chooses expansion or plain copy by what was found when the source was opened. Returns the number
// of bytes written, or a negative code; both handles stay open.
LONG LZCopy(INT source, INT destination) {
    LzFile in, out;
    if (!Lookup(source, in) || in.write) return LZERROR_BADINHANDLE;
    if (!Lookup(destination, out) || !out.write) return LZERROR_BADOUTHANDLE;
    return in.compressed ? Expand(in.fd, out.fd) : CopyPlain(in.fd, out.fd);
}

void LZClose(INT file) {
    int fd = -1;
    {
        std::lock_guard lock(g_mutex);
        const auto it = Files().find(file);
        if (it == Files().end()) return;
        // The entry leaves the table before the descriptor is closed, so a second call with the
        // same handle finds nothing and cannot close a descriptor number that has been reused.
        // Unknown handles are ignored.
        fd = it->second.fd;
        Files().erase(it);
    }
    close(fd);
}

}  // namespace win
