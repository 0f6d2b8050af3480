// The open-file table: 256 slots shared by name and counted, with the
// engine's own record of each file's size; file moves and copies, the
// sequential writer, temporary names and reserved names.
#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include "boxdb/dtmsearch.h"
#include "internal.h"

namespace boxdb {

// Keeps files open by name and passes bytes to and from them through slot numbers, so that several
// opens of one name share one host file. Names lose their blanks before they reach the table or
// the reserved list, so both hold one spelling. A slot comes from an open or a create, is checked
// by Entry on use, and is freed when the last close drops its count. Block moves, the writer and
// the fixed-width helpers end in DtmFileReadAt and DtmFileWriteAt. g_fileChanges rises before a
// write or open is tried, so failures count too.
uint32_t g_fileChanges = 0;

namespace {

struct OpenFile {
    bool used = false;
    uint32_t size = 0;
    std::string name;
    uint16_t refs = 0;
    // A host handle in use is 1 to 9; opens and creates take 0 and anything above 9 as failure.
    uint32_t host = 0;
    uint8_t mode = 0;
};
OpenFile g_files[256];

struct Reserved {
    std::string name;
    uint16_t value;
    uint8_t mark;
    std::string text;
};
std::list<Reserved> g_reserved;

// Blanks go from everywhere in the name, so "F0:A B.BOX" becomes "F0:AB.BOX"; null gives an empty
// string.
std::string Strip(const char* name) {
    std::string out;
    for (const char* p = name ? name : ""; *p; ++p) {
        if (*p != ' ') out += *p;
    }
    return out;
}

OpenFile* Entry(int slot) {
    if (slot < 0 || slot > 255 || !g_files[slot].used) return nullptr;
    return &g_files[slot];
}

int FindOpen(const std::string& name) {
    for (int i = 0; i < 256; ++i) {
        if (g_files[i].used && g_files[i].name == name) return i;
    }
    return -1;
}

int OpenNew(const std::string& name, uint8_t mode) {
    int slot = -1;
    for (int i = 0; i < 256 && slot < 0; ++i) {
        if (!g_files[i].used) slot = i;
    }
    if (slot < 0) return -3;
    uint32_t host = FileOpen(name.c_str(), mode);
    // A file that cannot be opened for writing is tried again without that bit: mode 3 becomes 1,
    // and later writes are refused through f.mode.
    if (host > 9 && (mode & 2)) {
        mode = static_cast<uint8_t>(mode & ~2);
        host = FileOpen(name.c_str(), mode);
    }
    if (host == 0 || host > 9) return -3;
    uint8_t info[10] = {};
    OpenFile& f = g_files[slot];
    f.used = true;
    f.size = FileGetInfo(host, 0, info, sizeof info) == 0 ? Get32(info) : 0;
    f.name = name;
    f.refs = 1;
    f.host = host;
    f.mode = mode & 3;
    return slot;
}

std::list<Reserved>::iterator FindReserved(const std::string& name) {
    return std::find_if(g_reserved.begin(), g_reserved.end(), [&](const Reserved& r) { return r.name == name; });
}

// A buffer for moves and copies: as large as wanted, halved while
// allocation fails, at least 512 bytes.
struct MoveBuffer {
    uint8_t stack[512];
    uint8_t* data = stack;
    uint32_t size = 512;
    explicit MoveBuffer(uint32_t wanted) {
        // For 3000 bytes it tries 3000, 1500 and 750; the next half, 375, is less than the stack
        // holds, so the 512 bytes there serve.
        for (uint32_t want = wanted; want > 512; want /= 2) {
            if (auto* p = static_cast<uint8_t*>(DtmMemAlloc(want))) {
                data = p;
                size = want;
                break;
            }
        }
    }
    ~MoveBuffer() {
        if (data != stack) DtmMemFree(data);
    }
    MoveBuffer(const MoveBuffer&) = delete;
    MoveBuffer& operator=(const MoveBuffer&) = delete;
};

}  // namespace

int DtmFileOpenShared(const char* name, uint8_t mode) {
    DtmTrace(0x4302);
    ++g_fileChanges;
    const std::string key = Strip(name);
    if (key.empty()) return -3;
    const int slot = FindOpen(key);
    if (slot >= 0) {
        // A name already open gets one more reference; the mode asked for now is not applied, as
        // the first open settled it.
        ++g_files[slot].refs;
        DtmFileRefresh(slot, true);
        return slot;
    }
    return OpenNew(key, mode);
}

void DtmFileRefresh(int slot, bool always) {
    OpenFile* f = Entry(slot);
    uint8_t info[10];
    if (!f || !FileRefresh(f->host, always)) return;
    // Another writer changed the file: what was kept of it is read again.
    ++g_fileChanges;
    if (FileGetInfo(f->host, 0, info, sizeof info) == 0) f->size = Get32(info);
}

int DtmFileOpen(const char* name, uint8_t mode) {
    DtmTrace(0x4301);
    // This check is the one difference from DtmFileOpenShared, which does open reserved names; the
    // refusal looks like any failed open.
    if (DtmFindReservedName(name)) return -3;
    return DtmFileOpenShared(name, mode);
}

DtmCode DtmFileClose(int slot) {
    DtmTrace(0x4303);
    ++g_fileChanges;
    OpenFile* f = Entry(slot);
    if (!f) return dtm::kCannotOpen;
    // Only the last reference reaches the host: with refs at 3, two closes just count down and the
    // third closes.
    if (f->refs > 1) {
        --f->refs;
        return dtm::kOk;
    }
    if (f->refs == 0) return dtm::kOk;
    const uint32_t rc = FileClose(f->host);
    *f = OpenFile{};
    // The slot is already free here, even when the host reports that the close failed.
    return DtmMapFileError(rc);
}

int DtmFileCreate(const char* name, uint8_t) {
    DtmTrace(0x4304);
    ++g_fileChanges;
    const std::string key = Strip(name);
    const uint32_t host = FileCreate(key.c_str(), 3);
    if (host == 0 || host > 9) return static_cast<int>(host ? host : kHostCannotCreate);
    // The handle from the create is closed at once: a new name is opened again through OpenNew,
    // which fills in a slot, while a name already in the table keeps its slot and host handle.
    FileClose(host);
    DtmReleaseName(key.c_str());
    const int slot = FindOpen(key);
    if (slot >= 0) {
        g_files[slot].size = 0;
        g_files[slot].refs = 1;
        g_files[slot].mode = 3;
        return slot;
    }
    return OpenNew(key, 3);
}

DtmCode DtmFileDelete(const char* name) {
    DtmTrace(0x4305);
    ++g_fileChanges;
    const std::string key = Strip(name);
    DtmReleaseName(key.c_str());
    // A reserved name may still be open through a shared open: the table is
    // asked in both cases.
    const int slot = FindOpen(key);
    if (slot >= 0) {
        if (g_files[slot].refs != 0) return dtm::kNotWritable;
        g_files[slot] = OpenFile{};
    }
    return DtmMapFileError(FileDelete(key.c_str()));
}

DtmCode DtmFileRename(const char* oldName, const char* newName) {
    DtmTrace(0x4306);
    ++g_fileChanges;
    const std::string from = Strip(oldName), to = Strip(newName);
    auto r = FindReserved(from);
    if (r != g_reserved.end()) r->name = to;
    const int slot = FindOpen(from);
    if (slot >= 0) g_files[slot].name = to;
    return DtmMapFileError(FileRename(from.c_str(), to.c_str()));
}

DtmCode DtmFileFind(const char* name, DtmFindContext* context, char* buffer, size_t size) {
    DtmTrace(0x4307);
    const std::string key = Strip(name);
    return DtmMapFileError(FileSearch(key.c_str(), context, buffer, size));
}

// count carries the bytes wanted in and the bytes read out. A short read still gives kOk, so
// callers that need all of them use ReadExact.
DtmCode DtmFileReadAt(int slot, uint32_t offset, void* buffer, uint32_t* count) {
    DtmTrace(0x4308);
    OpenFile* f = Entry(slot);
    if (!f || !count) return dtm::kDamaged;
    return FileBlockReadAt(f->host, offset, buffer, count) ? dtm::kDamaged : dtm::kOk;
}

DtmCode DtmFileWriteAt(int slot, uint32_t offset, const void* data, uint32_t* count) {
    DtmTrace(0x4309);
    ++g_fileChanges;
    if (!count) return dtm::kDamaged;
    // A zero count is a size change and not an empty write: with offset 500 the file becomes 500
    // bytes long.
    if (*count == 0) return DtmFileSetSize(slot, offset);
    OpenFile* f = Entry(slot);
    if (!f || !(f->mode & 2)) return dtm::kDamaged;
    // The end must fit in 32 bits, which also keeps the sums below from wrapping: 16 bytes at
    // 0xFFFFFFF0 are refused, 15 are allowed.
    if (static_cast<uint64_t>(offset) + *count > 0xFFFFFFFFu) return dtm::kDamaged;
    const uint32_t rc = FileBlockWriteAt(f->host, offset, data, count);
    if (offset + *count > f->size) f->size = offset + *count;
    return rc ? dtm::kDamaged : dtm::kOk;
}

int DtmFileRawRead(int slot, uint32_t offset, void* buffer, uint32_t count) {
    return DtmFileReadAt(slot, offset, buffer, &count) ? -2 : static_cast<int>(count);
}

int DtmFileRawWrite(int slot, uint32_t offset, const void* data, uint32_t count) {
    return DtmFileWriteAt(slot, offset, data, &count) ? -2 : static_cast<int>(count);
}

DtmCode DtmFileSetSize(int slot, uint32_t size) {
    DtmTrace(0x430A);
    ++g_fileChanges;
    OpenFile* f = Entry(slot);
    if (!f) return dtm::kCannotOpen;
    if (!(f->mode & 2)) return dtm::kNotWritable;
    // Appending a record writes up to its end marker and then sets the size
    // there: the file is already that long, and the host need not cut it.
    if (size == f->size) return dtm::kOk;
    uint32_t zero = 0;
    // A write of zero bytes is how the host is told to end the file at this offset. The record
    // follows only once that has worked.
    if (FileBlockWriteAt(f->host, size, nullptr, &zero)) return dtm::kDamaged;
    f->size = size;
    return dtm::kOk;
}

uint32_t DtmFileGetSize(int slot) {
    OpenFile* f = Entry(slot);
    return f ? f->size : 0;
}

uint32_t DtmFileHostSize(int slot) {
    OpenFile* f = Entry(slot);
    uint8_t info[10];
    return f && FileGetInfo(f->host, 0, info, sizeof info) == 0 ? Get32(info) : 0;
}

DtmCode DtmFileGetInfo(int slot, uint8_t kind, void* buffer, size_t size) {
    OpenFile* f = Entry(slot);
    if (!f) return dtm::kCannotOpen;
    return DtmMapFileError(FileGetInfo(f->host, kind, buffer, size));
}

DtmCode DtmFileGetName(int slot, char* buffer, size_t size) {
    OpenFile* f = Entry(slot);
    if (!f || !buffer || !size) return dtm::kCannotOpen;
    if (f->name.size() >= size) return dtm::kTooSmall;
    std::memcpy(buffer, f->name.c_str(), f->name.size() + 1);
    return dtm::kOk;
}

std::string SlotName(int slot) {
    OpenFile* f = Entry(slot);
    return f ? f->name : std::string();
}

uint8_t DtmFileGetMode(int slot) {
    OpenFile* f = Entry(slot);
    return f ? f->mode : 0;
}

uint32_t DtmFileDriveFree(int slot) {
    OpenFile* f = Entry(slot);
    if (!f) return 0;
    const size_t colon = f->name.find(':');
    if (colon == std::string::npos) return 0;
    return DtmDriveFreeBytes(f->name.substr(0, colon + 1).c_str());
}

DtmCode DtmFileMoveBlock(int slot, uint32_t from, uint32_t to, uint32_t length, const void* fill, uint32_t fillLength) {
    DtmTrace(0x430B);
    if (from == to) return dtm::kOk;
    const bool up = to > from;
    if (!fill) fillLength = 0;
    if (up && to < fillLength) return dtm::kDamaged;
    // Checked in 64 bits, so the 32-bit sums further down, length + fillLength among them, cannot
    // wrap.
    if (static_cast<uint64_t>(from) + length > 0xFFFFFFFFu || static_cast<uint64_t>(to) + length + fillLength > 0xFFFFFFFFu) {
        return dtm::kDamaged;
    }
    MoveBuffer buffer(length + fillLength);
    if (length && length + fillLength <= buffer.size) {
        // One piece: the fill placed beside the block in the buffer.
        uint8_t* block = buffer.data + (up ? fillLength : 0);
        if (ReadExact(slot, from, block, length)) return dtm::kDamaged;
        if (fillLength) std::memcpy(up ? buffer.data : buffer.data + length, fill, fillLength);
        // Moving 50 bytes up from 100 to 110 with 10 of fill reads the block to buffer + 10, puts
        // the fill before it and writes 60 bytes at 100. Moving down from 110 to 100, the fill
        // follows the block and lands at 150.
        return WriteExact(slot, up ? to - fillLength : to, buffer.data, length + fillLength);
    }
    const uint32_t piece = buffer.size;
    if (up && to < from + length) {
        // The target overlaps the end of the source, so the tail goes first or it would be
        // overwritten unread. For 1200 bytes in pieces of 512, the pieces start at 688, 176 and 0.
        for (uint32_t left = length; left > 0;) {
            const uint32_t n = std::min(piece, left);
            left -= n;
            if (ReadExact(slot, from + left, buffer.data, n) || WriteExact(slot, to + left, buffer.data, n)) return dtm::kDamaged;
        }
    } else {
        // Moving down, or up without overlap, the front goes first: a write then covers no source
        // bytes still to be read.
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min(piece, length - done);
            if (ReadExact(slot, from + done, buffer.data, n) || WriteExact(slot, to + done, buffer.data, n)) return dtm::kDamaged;
            done += n;
        }
    }
    // Last, since the place of the fill may belong to the source until the block has moved. With
    // length 0 this is the only write.
    if (fillLength) return WriteExact(slot, up ? to - fillLength : to + length, fill, fillLength);
    return dtm::kOk;
}

DtmCode DtmFileCopyBlock(int source, int target, uint32_t length, uint32_t targetOffset) {
    DtmTrace(0x430C);
    MoveBuffer buffer(length);
    for (uint32_t done = 0; done < length;) {
        uint32_t n = std::min(buffer.size, length - done);
        // A short read is carried on from where it stopped; zero bytes mean that the source ended
        // early, and without the test the loop would not finish.
        if (DtmFileReadAt(source, done, buffer.data, &n) || n == 0) return dtm::kDamaged;
        if (WriteExact(target, targetOffset + done, buffer.data, n)) return dtm::kDamaged;
        done += n;
    }
    return dtm::kOk;
}

DtmCode DtmFileInsertGap(int slot, uint32_t offset, uint32_t length) {
    DtmTrace(0x430D);
    if (length == 0) return dtm::kOk;
    const uint32_t size = DtmFileGetSize(slot);
    if (offset >= size) return dtm::kDamaged;
    // With size 1000, offset 200 and length 50, 800 bytes move to 250 and the file grows to 1050.
    // The gap keeps its old bytes until the caller writes there.
    return DtmFileMoveBlock(slot, offset, offset + length, size - offset, nullptr, 0);
}

DtmCode DtmFileDeleteRange(int slot, uint32_t offset, uint32_t length) {
    DtmTrace(0x430E);
    if (length == 0) return dtm::kOk;
    const uint32_t size = DtmFileGetSize(slot);
    if (static_cast<uint64_t>(offset) + length >= size) return dtm::kDamaged;
    if (const DtmCode rc = DtmFileMoveBlock(slot, offset + length, offset, size - offset - length, nullptr, 0)) return rc;
    // Cut only after the tail has moved down: with 50 bytes taken out at 200 of 1000, 750 move and
    // the size becomes 950.
    return DtmFileSetSize(slot, size - length);
}

int DtmMakeTempName(char* buffer, size_t size) {
    DtmTrace(0x430F);
    // "F0:TMPDTMV1." is 12 characters; three digits and the ending zero make 16.
    if (!buffer || size < 16) return -1;
    for (int n = 0; n < 100; ++n) {
        char digits[4];
        DtmFormatDecimal(digits, n, 3);
        std::snprintf(buffer, size, "F0:TMPDTMV1.%s", digits);
        if (DtmFileFind(buffer, nullptr, nullptr, 0) == dtm::kOk) continue;
        const int slot = DtmFileCreate(buffer, 3);
        if (slot >= 0 && slot < 256) return slot;
    }
    return -1;
}

// Gives the full length even when target is null or too small, so a result of size or more tells
// that the name did not fit.
size_t DtmNameStripBlanks(char* target, size_t size, const char* name) {
    const std::string s = Strip(name);
    if (target && size) std::snprintf(target, size, "%s", s.c_str());
    return s.size();
}

// Whole names compared, blanks removed, as the open-file table compares them.
int DtmNameEqual(const char* a, const char* b) { return Strip(a) == Strip(b) ? 1 : 0; }

void DtmNameBase(char* target, size_t size, const char* path) {
    std::string p = path ? path : "";
    const size_t colon = p.find(':');
    if (colon != std::string::npos) p = p.substr(colon + 1);
    const size_t slash = p.find_last_of("\\/");
    if (slash != std::string::npos) p = p.substr(slash + 1);
    if (target && size) std::snprintf(target, size, "%s", p.c_str());
}

void DtmMakeDrivePath(char* target, size_t size, const char* driveSource, const char* name) {
    std::string drive = driveSource ? driveSource : "";
    const size_t colon = drive.find(':');
    // A drive has at most five characters before its colon. From "F0:OLD.BOX" and "C:NEW.BOX"
    // comes "F0:NEW.BOX"; when the source has no drive, the name's own is still dropped.
    drive = colon != std::string::npos && colon < 6 ? drive.substr(0, colon + 1) : std::string();
    std::string n = name ? name : "";
    const size_t c = n.find(':');
    if (c != std::string::npos) n = n.substr(c + 1);
    if (target && size) std::snprintf(target, size, "%s%s", drive.c_str(), n.c_str());
}

// ---- Writer ----

void DtmWriterInit(DtmWriter* w, uint8_t* buffer, uint32_t size, int slot, uint32_t fileOffset) {
    w->buffer = buffer;
    w->size = size;
    // The first bytes sit as far into the buffer as they do into a 4096-byte block of the file.
    // With offset 5000 and a buffer of 8192, skip is 904 and free 7288, so the full buffer ends at
    // 12288, a block boundary, and the next one starts there.
    w->skip = fileOffset % 4096;
    if (w->skip >= size) w->skip = 0;
    w->position = buffer + w->skip;
    w->free = size - w->skip;
    w->fileOffset = fileOffset;
    w->slot = slot;
}

DtmCode DtmWriterFlush(DtmWriter* w) {
    const uint32_t n = w->size - w->free - w->skip;
    if (n) {
        // A failure returns before anything is reset, so the waiting bytes and the offset stay as
        // they were.
        if (const DtmCode rc = WriteExact(w->slot, w->fileOffset, w->buffer + w->skip, n)) return rc;
        w->fileOffset += n;
    }
    w->position = w->buffer;
    w->free = w->size;
    w->skip = 0;
    return dtm::kOk;
}

DtmCode DtmWriterPut(DtmWriter* w, const void* data, uint32_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    // The buffer must not have size 0, or no flush would make room here. A buffer filled exactly
    // stays unwritten until more bytes come, so the user must end with DtmWriterFlush.
    while (length > w->free) {
        const uint32_t n = w->free;
        std::memcpy(w->position, p, n);
        w->position += n;
        w->free = 0;
        p += n;
        length -= n;
        if (const DtmCode rc = DtmWriterFlush(w)) return rc;
    }
    std::memcpy(w->position, p, length);
    w->position += length;
    w->free -= length;
    return dtm::kOk;
}

// ---- Reserved names ----

struct DtmReservedName {
    Reserved* entry;
};

namespace {
// One result serves all lookups: the next one that finds a name changes what an earlier pointer
// leads to.
DtmReservedName g_found;
DtmReservedName* Found(std::list<Reserved>::iterator it) {
    if (it == g_reserved.end()) return nullptr;
    g_found.entry = &*it;
    return &g_found;
}
}  // namespace

DtmReservedName* DtmFindReservedName(const char* name) { return Found(FindReserved(Strip(name))); }

DtmReservedName* DtmFindReservedPrefix(const char* text) {
    const std::string prefix = Strip(text);
    return Found(std::find_if(g_reserved.begin(), g_reserved.end(),
                              [&](const Reserved& r) { return r.name.compare(0, prefix.size(), prefix) == 0; }));
}

DtmCode DtmReserveName(const char* name, uint16_t value, uint8_t mark, const char* text) {
    const std::string key = Strip(name);
    auto it = FindReserved(key);
    if (it != g_reserved.end()) {
        it->value = value;
        it->mark = mark;
        it->text = text ? text : "";
        // kExists still means that the new value, mark and text were stored.
        return dtm::kExists;
    }
    g_reserved.push_back({key, value, mark, text ? text : ""});
    return dtm::kOk;
}

DtmCode DtmReleaseName(const char* name) {
    auto it = FindReserved(Strip(name));
    if (it == g_reserved.end()) return dtm::kNotFound;
    g_reserved.erase(it);
    return dtm::kOk;
}

DtmCode DtmReleasePrefix(const char* text) {
    const std::string prefix = Strip(text);
    const size_t before = g_reserved.size();
    // An empty prefix matches each name and so clears the list.
    g_reserved.remove_if([&](const Reserved& r) { return r.name.compare(0, prefix.size(), prefix) == 0; });
    return g_reserved.size() < before ? dtm::kOk : dtm::kNotFound;
}

DtmCode DtmGetReservedName(uint32_t n, char* buffer, size_t size) {
    if (n == 0 || n > g_reserved.size()) return dtm::kNotFound;
    auto it = g_reserved.begin();
    // n counts from 1 in order of reservation, and a release moves later names down by one, so a
    // caller that releases as it walks goes from the highest n down.
    std::advance(it, n - 1);
    if (buffer && size) std::snprintf(buffer, size, "%s", it->name.c_str());
    return dtm::kOk;
}

uint16_t DtmGetReservedInfo(const char* name, uint8_t* mark, char* text, size_t size) {
    if (text && size) text[0] = 0;
    auto it = FindReserved(Strip(name));
    if (it == g_reserved.end()) return 0;
    if (mark) *mark = it->mark;
    if (text && size) std::snprintf(text, size, "%s", it->text.c_str());
    return it->value;
}

uint32_t DtmReservedCount() { return static_cast<uint32_t>(g_reserved.size()); }

// ---- Whole reads and writes ----

DtmCode ReadExact(int slot, uint32_t offset, void* buffer, uint32_t count) {
    if (count == 0) return dtm::kOk;
    uint32_t n = count;
    if (DtmFileReadAt(slot, offset, buffer, &n) || n != count) return dtm::kDamaged;
    return dtm::kOk;
}

DtmCode WriteExact(int slot, uint32_t offset, const void* data, uint32_t count) {
    // Without this a count of 0 would reach DtmFileWriteAt and set the file's size to offset.
    if (count == 0) return dtm::kOk;
    uint32_t n = count;
    if (DtmFileWriteAt(slot, offset, data, &n) || n != count) return dtm::kDamaged;
    return dtm::kOk;
}

DtmCode Read16(int slot, uint32_t offset, uint16_t* value) {
    uint8_t b[2];
    if (const DtmCode rc = ReadExact(slot, offset, b, 2)) return rc;
    *value = Get16(b);
    return dtm::kOk;
}

DtmCode Read32(int slot, uint32_t offset, uint32_t* value) {
    uint8_t b[4];
    if (const DtmCode rc = ReadExact(slot, offset, b, 4)) return rc;
    *value = Get32(b);
    return dtm::kOk;
}

DtmCode Write8(int slot, uint32_t offset, uint8_t value) { return WriteExact(slot, offset, &value, 1); }

DtmCode Write16(int slot, uint32_t offset, uint16_t value) {
    uint8_t b[2];
    Put16(b, value);
    return WriteExact(slot, offset, b, 2);
}

DtmCode Write32(int slot, uint32_t offset, uint32_t value) {
    uint8_t b[4];
    Put32(b, value);
    return WriteExact(slot, offset, b, 4);
}

}  // namespace boxdb
