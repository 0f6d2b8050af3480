// Engine support: the trace hook, result codes, memory blocks, host
// parameters and status, the Shift-JIS pair tests, and the host file layer
// that resolves every name under the base path.
//
// The file layer is thin: a slot is a file descriptor, its position, and
// the pages held of the file (PageCache, page_cache.h). What it keeps true:
// every write and cut through any slot reaches the pages held by every slot
// of the same file, and a file changed by someone else since this layer
// last left it (its stamp differs) has its pages let go when it is looked
// at again (FileRefresh). A file is looked at again when it is opened again
// and, where it is watched (change_watch.h), when a read follows a reported
// change; where it is not watched, at every read through an open box.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "change_watch.h"
#include "internal.h"
#include "page_cache.h"
#include "plat/paths.h"

namespace boxdb {

void DtmTrace(uint16_t) {}

namespace {

constexpr size_t kMaxPath = 259;
std::string g_basePath;
bool g_baseTooLong = false;

size_t g_allocLimit = 0;   // test hook: allocations above it fail
uint32_t g_failWrite = 0;  // test hook: the n-th write from the hook on fails
bool g_diskFull = false;   // test hook: writes that lengthen a file fail
uint32_t g_stopPoll = 0, g_stopPolls = 0, g_stopValue = 0;
int g_hostStatus = 5;
DtmHostParam g_params[16] = {};

// What the file system says of a file: enough to tell that someone changed
// it since it was last seen.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec modified{}, changed{};
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp StampOf(int fd) {
    FileStamp stamp;
    struct stat st = {};
    if (fstat(fd, &st) == 0) stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return stamp;
}

}  // namespace

bool AllocAllowed(size_t bytes) { return g_allocLimit == 0 || bytes <= g_allocLimit; }

namespace {

// An open file. The position is kept here (reads and writes name their
// offset), and reads go through the pages held of the file. Writes go
// straight to the file and into the pages held by every slot of the same
// file.
struct HostSlot {
    int fd = -1;
    uint8_t mode = 0;
    std::string name;
    off_t pos = 0;
    FileStamp seen;   // the file as this layer last left it
    PageCache pages;
    int watch = -1;      // its change watch, -1 when it has none
    uint64_t owner = 0;   // the thread that watches it (watch::Thread())
    bool reported = false;   // a change was reported since it was last looked at

    void Reset() {
        fd = -1;
        mode = 0;
        name.clear();
        pos = 0;
        seen = {};
        pages.Clear();
        watch = -1;
        reported = false;
    }
};
HostSlot g_slots[10];

bool SameFile(const HostSlot& a, const HostSlot& b) {
    return a.fd >= 0 && b.fd >= 0 && a.seen.dev == b.seen.dev && a.seen.ino == b.seen.ino;
}

// After a write or cut through `by`: every slot of the file sees it as it is now.
void Seen(const HostSlot& by) {
    const FileStamp now = StampOf(by.fd);
    for (HostSlot& s : g_slots) {
        if (SameFile(s, by)) s.seen = now;
    }
}

// The pages held of the file of `by` learn of bytes written at `at`.
void Written(const HostSlot& by, off_t at, const uint8_t* data, size_t size) {
    if (size == 0) return;
    for (HostSlot& s : g_slots) {
        if (SameFile(s, by)) s.pages.Wrote(at, data, size);
    }
    Seen(by);
}

// ... and of the file cut to `size` bytes.
void Truncated(const HostSlot& by, off_t size) {
    for (HostSlot& s : g_slots) {
        if (SameFile(s, by)) s.pages.Cut(size);
    }
    Seen(by);
}

// Whether the file of `by` changed since this layer last saw it (another
// writer): then nothing held of it is used again. True when it changed.
bool Refreshed(const HostSlot& by) {
    const FileStamp now = StampOf(by.fd);
    bool changed = false;
    for (HostSlot& s : g_slots) {
        if (s.fd < 0 || s.seen.dev != now.dev || s.seen.ino != now.ino || s.seen == now) continue;
        s.pages.Forget();
        s.seen = now;
        changed = true;
    }
    return changed;
}

// Reports of the change watch, marked on the slots they concern.
void MarkReported(int id) {
    for (HostSlot& s : g_slots) {
        if (s.fd >= 0 && (id < 0 || s.watch == id)) s.reported = true;
    }
}
void MarkUnwatched(int id) {
    for (HostSlot& s : g_slots) {
        if (s.fd >= 0 && s.watch == id) s.watch = -1;
    }
}

// A watch is dropped with the last slot that uses it.
void Unwatch(HostSlot& by) {
    if (by.watch < 0) return;
    for (const HostSlot& s : g_slots) {
        if (&s != &by && s.fd >= 0 && s.watch == by.watch) return;
    }
    watch::Remove(by.watch);
}

int g_hostTrace = 0;

void TrimRight(std::string& name) {
    while (!name.empty() && name.back() == ' ') name.pop_back();
}

// The host path of a name under the base path, or empty when the name
// would leave it (absolute, a drive of its own, a ".." component) or the
// joined path is too long.
std::string Resolve(const char* given) {
    if (!given || g_baseTooLong) return {};
    std::string name(given);
    TrimRight(name);
    if (name.empty() || name[0] == '\\' || name[0] == '/') return {};
    if (name.size() >= 2 && name[1] == ':') return {};
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (name.compare(start, i - start, "..") == 0 && i - start == 2) return {};
            start = i + 1;
        } else if (static_cast<uint8_t>(name[i]) < 0x20) {
            return {};
        }
    }
    const std::string joined = g_basePath + name;
    if (joined.size() > kMaxPath) return {};
    return plat::HostPath(joined);
}

void Take(HostSlot& s, int fd, uint8_t mode, const char* name) {
    s.Reset();
    s.fd = fd;
    s.mode = mode;
    s.name = name;
    TrimRight(s.name);
    // Watched before its stamp is taken: a change after the stamp is reported.
    s.watch = watch::Add(fd);
    s.owner = watch::Thread();
    s.seen = StampOf(fd);
}

HostSlot* Slot(uint32_t slot) {
    if (slot < 1 || slot > 9 || g_slots[slot].fd < 0) return nullptr;
    return &g_slots[slot];
}

void FatStamp(time_t when, uint16_t* time, uint16_t* date) {
    struct tm t = {};
    localtime_r(&when, &t);
    *time = static_cast<uint16_t>(t.tm_sec / 2 + t.tm_min * 32 + t.tm_hour * 2048);
    *date = static_cast<uint16_t>(t.tm_mday + (t.tm_mon + 1) * 32 + (t.tm_year + 1900 - 1980) * 512);
}

}  // namespace

void DtmSetBasePath(const char* text) {
    const std::string base = text ? text : "";
    g_baseTooLong = base.size() > kMaxPath;
    g_basePath = g_baseTooLong ? std::string() : base;
}

DtmCode DtmMapFileError(uint32_t host) {
    if (host == 0) return dtm::kOk;
    if (host == 0xEEFC0002 || host == 0xEEFC000A) return dtm::kCannotOpen;
    if (host == 0xEEFC000C) return dtm::kTooSmall;
    if (host == 0xEEFC00FE) return dtm::kStopped;
    return dtm::kDamaged;
}

// ---- Memory ----

struct DtmBlock {
    size_t size;
    int locks;
    uint8_t* data;   // the bytes follow a back pointer to this block
};

DtmHandle DtmHandleAlloc(size_t bytes) {
    if (!AllocAllowed(bytes)) return nullptr;
    auto* block = new (std::nothrow) DtmBlock{bytes, 0, nullptr};
    if (!block) return nullptr;
    auto* raw = static_cast<uint8_t*>(std::calloc(1, bytes + sizeof(DtmBlock*)));
    if (!raw) {
        delete block;
        return nullptr;
    }
    std::memcpy(raw, &block, sizeof block);
    block->data = raw + sizeof(DtmBlock*);
    return block;
}

void* DtmHandleLock(DtmHandle handle) {
    if (!handle) return nullptr;
    ++handle->locks;
    return handle->data;
}

void DtmHandleUnlock(DtmHandle handle) {
    if (handle && handle->locks > 0) --handle->locks;
}

void DtmHandleFree(DtmHandle handle) {
    if (!handle) return;
    std::free(handle->data - sizeof(DtmBlock*));
    delete handle;
}

DtmHandle DtmHandleOf(void* address) {
    if (!address) return nullptr;
    DtmHandle handle;
    std::memcpy(&handle, static_cast<uint8_t*>(address) - sizeof(DtmBlock*), sizeof handle);
    return handle;
}

void* DtmMemAlloc(size_t bytes) {
    DtmHandle handle = DtmHandleAlloc(bytes);
    void* address = DtmHandleLock(handle);
    if (!address) DtmHandleFree(handle);
    return address;
}

void DtmMemFree(void* address) {
    DtmHandle handle = DtmHandleOf(address);
    DtmHandleUnlock(handle);
    DtmHandleFree(handle);
}

void* DtmHeapAlloc(size_t bytes) { return AllocAllowed(bytes) ? std::calloc(1, bytes ? bytes : 1) : nullptr; }

int DtmHeapFree(void* address) {
    std::free(address);
    return 0;
}

// ---- Host answers ----

DtmHostParam* DtmFindHostParam(uint32_t key) {
    g_params[0].key = kAbortKey;
    for (DtmHostParam& p : g_params) {
        if (p.key == key) return &p;
    }
    return nullptr;
}

uint32_t DtmGetHostParam(uint32_t key) {
    DtmTrace(0x101);
    const DtmHostParam* p = DtmFindHostParam(key);
    if (key == kAbortKey && g_stopPoll) {
        if (++g_stopPolls >= g_stopPoll) return g_stopValue;
    }
    return p ? p->value : 0;
}

int DtmHostStatus() { return g_hostStatus; }
uint32_t DtmDriveFreeBytes(const char*) { return 1000000; }
uint32_t DtmDriveTotalBytes(uint8_t) { return 0; }

bool DtmStopRequested(uint32_t bits) { return DtmHostStatus() == 2 || (DtmGetHostParam(kAbortKey) & bits) != 0; }
bool StopPoll(uint32_t bits) { return DtmStopRequested(bits); }

void DtmTestSetHostParam(uint32_t key, uint32_t value) {
    if (DtmHostParam* p = DtmFindHostParam(key)) {
        p->value = value;
        return;
    }
    for (size_t i = 1; i < 16; ++i) {
        if (g_params[i].key == 0) {
            g_params[i] = {key, value};
            return;
        }
    }
}
void DtmTestSetHostStatus(int status) { g_hostStatus = status; }
void DtmTestFailAllocAbove(size_t bytes) { g_allocLimit = bytes; }
void DtmTestFailWrite(uint32_t n) { g_failWrite = n; }
void DtmTestDiskFull(bool on) { g_diskFull = on; }
bool DtmTestWriteFailPending() { return g_failWrite != 0; }
void DtmTestStopAtPoll(uint32_t n, uint32_t value) {
    g_stopPoll = n;
    g_stopPolls = 0;
    g_stopValue = value;
}

// ---- Shift-JIS pairs ----

int DtmSearchCharPair(uint16_t pair) {
    DtmTrace(0x4009);
    const uint8_t b = static_cast<uint8_t>(pair), t = static_cast<uint8_t>(pair >> 8);
    if ((b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFA)) return (t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC);
    if (b >= 0xFB && b <= 0xFE) return t >= 0x20;
    return 0;
}

int DtmSortCharPair(uint16_t pair) {
    DtmTrace(0x400A);
    if (DtmSearchCharPair(pair)) return 1;
    const uint8_t b = static_cast<uint8_t>(pair), t = static_cast<uint8_t>(pair >> 8);
    const bool voiceable = b == 0xB3 || (b >= 0xB6 && b <= 0xC4) || (b >= 0xCA && b <= 0xCE);
    if (t == 0xDE) return voiceable;
    if (t == 0xDF) return b >= 0xCA && b <= 0xCE;
    return 0;
}

// ---- Host file layer ----

uint32_t FileOpen(const char* name, uint8_t mode) {
    int access;
    switch (mode & 0xBF) {
        case 1: case 0x81: access = O_RDONLY; break;
        case 2: case 0x82: access = O_WRONLY; break;
        case 3: case 0x83: access = O_RDWR; break;
        default: return kHostBadParameter;
    }
    const std::string path = Resolve(name);
    if (path.empty()) return kHostNotFound;
    if (g_hostTrace) std::printf("FileOpen(%s)\n", name);
    struct stat st = {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kHostNotFound;
    const int fd = open(path.c_str(), access | O_CLOEXEC);
    if (fd < 0) return kHostNotFound;
    for (uint32_t s = 1; s <= 9; ++s) {
        if (g_slots[s].fd < 0) {
            Take(g_slots[s], fd, mode, name);
            return s;
        }
    }
    close(fd);
    return kHostNotFound;
}

uint32_t FileCreate(const char* name, uint8_t) {
    const std::string path = Resolve(name);
    if (path.empty()) return kHostCannotCreate;
    if (g_hostTrace) std::printf("FileCreate(%s)\n", name);
    for (uint32_t s = 1; s <= 9; ++s) {
        if (g_slots[s].fd >= 0) continue;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return kHostCannotCreate;
        Take(g_slots[s], fd, 3, name);
        Truncated(g_slots[s], 0);
        return s;
    }
    return kHostCannotCreate;
}

uint32_t FileClose(uint32_t slot) {
    HostSlot* s = Slot(slot);
    if (!s) return kHostBadParameter;
    if (g_hostTrace > 2) std::printf("FileClose\n");
    Unwatch(*s);
    const int rc = close(s->fd);
    s->Reset();
    return rc == 0 ? 0 : kHostBadParameter;
}

uint32_t FileBlockRead(uint32_t slot, void* buffer, uint32_t* count) {
    HostSlot* s = Slot(slot);
    if (!s || !count) return kHostBadParameter;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < *count) {
        const off_t at = s->pos + done;
        const size_t left = *count - done;
        ssize_t n;
        if (left >= 4 * PageCache::kPage) {   // a large read goes straight to the caller
            n = pread(s->fd, out + done, left, at);
            if (n < 0 && errno == EINTR) continue;
        } else {
            n = s->pages.Read(s->fd, at, out + done, left);
        }
        if (n < 0) return kHostBadParameter;
        if (n == 0) break;   // the end of the file
        done += static_cast<uint32_t>(n);
    }
    s->pos += done;
    *count = done;
    return 0;
}

uint32_t FileBlockWrite(uint32_t slot, const void* data, uint32_t* count) {
    HostSlot* s = Slot(slot);
    if (!s || !count) return kHostBadParameter;
    if (g_failWrite && --g_failWrite == 0) {
        *count = 0;
        return kHostBadParameter;
    }
    if (g_diskFull) {
        struct stat st = {};
        if (fstat(s->fd, &st) != 0 || s->pos + static_cast<off_t>(*count) > st.st_size) {
            *count = 0;
            return kHostBadParameter;
        }
    }
    if (*count == 0) {
        if (ftruncate(s->fd, s->pos) != 0) return kHostBadParameter;
        Truncated(*s, s->pos);
        return 0;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < *count) {
        const ssize_t n = pwrite(s->fd, in + done, *count - done, s->pos + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    Written(*s, s->pos, in, done);
    s->pos += done;
    const bool ok = done == *count;
    *count = done;
    return ok ? 0 : kHostBadParameter;
}

bool FileRefresh(uint32_t slot, bool always) {
    HostSlot* s = Slot(slot);
    if (!s) return false;
    if (!always && watch::Covers(s->watch, s->owner)) {
        if (watch::Pending()) watch::Drain(MarkReported, MarkUnwatched);
        if (!s->reported) return false;
    }
    s->reported = false;
    return Refreshed(*s);
}

uint32_t FileMovePtr(uint32_t slot, uint8_t origin, int32_t offset) {
    HostSlot* s = Slot(slot);
    if (!s || origin > 2) return kHostBadParameter;
    off_t to;
    if (origin == 0) {
        to = static_cast<off_t>(static_cast<uint32_t>(offset));
    } else if (origin == 1) {
        to = s->pos + offset;
    } else {
        struct stat st = {};
        if (fstat(s->fd, &st) != 0) return kHostBadParameter;
        to = st.st_size + offset;
    }
    if (to < 0) return kHostBadParameter;
    s->pos = to;
    return 0;
}

uint32_t FileBlockReadAt(uint32_t slot, uint32_t offset, void* buffer, uint32_t* count) {
    if (const uint32_t rc = FileMovePtr(slot, 0, static_cast<int32_t>(offset))) return rc;
    return FileBlockRead(slot, buffer, count);
}

uint32_t FileBlockWriteAt(uint32_t slot, uint32_t offset, const void* data, uint32_t* count) {
    if (const uint32_t rc = FileMovePtr(slot, 0, static_cast<int32_t>(offset))) return rc;
    return FileBlockWrite(slot, data, count);
}

uint32_t FileByteRead(uint32_t slot, uint8_t* byte) {
    uint32_t n = 1;
    const uint32_t rc = FileBlockRead(slot, byte, &n);
    return rc ? rc : n == 1 ? 0 : kHostBadParameter;
}

uint32_t FileByteWrite(uint32_t slot, uint8_t byte) {
    uint32_t n = 1;
    return FileBlockWrite(slot, &byte, &n);
}

uint32_t FileDelete(const char* name) {
    std::printf("FileDelete(%s)\n", name ? name : "");
    const std::string path = Resolve(name);
    if (path.empty()) return kHostNotFound;
    return unlink(path.c_str()) == 0 ? 0 : kHostNotFound;
}

uint32_t FileRename(const char* oldName, const char* newName) {
    std::printf("FileRename(%s, %s)\n", oldName ? oldName : "", newName ? newName : "");
    const std::string from = Resolve(oldName), to = Resolve(newName);
    if (from.empty() || to.empty()) return kHostNotFound;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : kHostNotFound;
}

uint32_t FileSearch(const char* name, DtmFindContext* context, char* buffer, size_t size) {
    if (context && context->index > 0) return kHostNotFound;
    const std::string path = Resolve(name);
    struct stat st = {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kHostNotFound;
    if (buffer && size) {
        const std::string full = g_basePath + name;
        std::snprintf(buffer, size, "%s", full.c_str());
    }
    return 0;
}

uint32_t FileGetInfo(uint32_t slot, uint8_t kind, void* buffer, size_t size) {
    HostSlot* s = Slot(slot);
    if (!s) return kHostNotFound;
    auto* out = static_cast<uint8_t*>(buffer);
    struct stat st = {};
    if (kind == 0) {
        if (size < 10 || fstat(s->fd, &st) != 0) return kHostBadParameter;
        Put32(out, static_cast<uint32_t>(st.st_size));
        Put32(out + 4, static_cast<uint32_t>(s->pos));
        out[8] = 0x83;
        out[9] = s->mode;
        return 0;
    }
    if (kind == 1) {
        if (!size) return kHostBadParameter;
        std::snprintf(static_cast<char*>(buffer), size, "%s", s->name.c_str());
        return 0;
    }
    if (kind == 2) {
        if (size < 5 || fstat(s->fd, &st) != 0) return kHostBadParameter;
        uint16_t t, d;
        FatStamp(st.st_mtime, &t, &d);
        Put16(out, t);
        Put16(out + 2, d);
        out[4] = 0;
        return 0;
    }
    return kHostBadParameter;
}

uint32_t FileGetAttr(const char* name, uint8_t kind, void* buffer, size_t size) {
    if (kind > 1) return kHostBadParameter;
    const std::string path = Resolve(name);
    struct stat st = {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return kHostNotFound;
    if (kind == 1) return 0;
    if (size < 9) return kHostBadParameter;
    auto* out = static_cast<uint8_t*>(buffer);
    uint16_t t, d;
    FatStamp(st.st_mtime, &t, &d);
    Put32(out, static_cast<uint32_t>(st.st_size));
    Put16(out + 4, t);
    Put16(out + 6, d);
    out[8] = 0;
    return 0;
}

uint32_t FileCountChars(const char* text, uint16_t limit) {
    uint32_t columns = 0;
    for (uint32_t i = 0; text && i < limit && text[i];) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            ++columns;
            ++i;
        } else {
            columns += b == 0x8E ? 1 : 2;
            if (i + 1 >= limit || !text[i + 1]) break;
            i += 2;
        }
    }
    return columns;
}

uint32_t FOpenSubU() {
    std::printf("FOpenSubU \n");
    return 0;
}

uint32_t FCloseSubU() {
    std::printf("FCloseSubU \n");
    return 0;
}

}  // namespace boxdb
