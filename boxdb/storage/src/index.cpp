// Index files: their sections and item lists, the linked-file lists of
// boxes, entries kept in order by the index's keys, navigation and search,
// and the upkeep of linked indexes when items change.
//
// Names stored in a box's linked-file list or in an index's section 1 are
// outside input: they are resolved beside the box (or on its drive) and
// refused when they would leave the base path.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "boxdb/dtmsearch.h"
#include "internal.h"

namespace boxdb {

namespace {

const uint8_t kIndexTemplate[24] = {0xFF, 0x00, 0x1B, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};

std::string Strip(const char* s) {
    std::string out;
    for (; s && *s; ++s) {
        if (*s != ' ') out += *s;
    }
    return out;
}

// Where a name's file-name part begins: after its last separator, else
// after its first "-", else at 0.
size_t FilePart(const std::string& name) {
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) return slash + 1;
    const size_t dash = name.find('-');
    return dash != std::string::npos ? dash + 1 : 0;
}

std::string DriveOf(const std::string& name) {
    const size_t colon = name.find(':');
    return colon != std::string::npos ? name.substr(0, colon + 1) : std::string();
}

// A stored name that stays under the base path.
bool SafeStored(const std::string& s) {
    if (s.empty() || s[0] == '\\' || s[0] == '/') return false;
    if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\\' || s[i] == '/') {
            if (i - start == 2 && s.compare(start, 2, "..") == 0) return false;
            start = i + 1;
        } else if (static_cast<uint8_t>(s[i]) < 0x20) {
            return false;
        }
    }
    return true;
}

bool Emit(char* out, size_t size, const std::string& path) {
    if (!SafeStored(path) || path.size() >= size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

struct ListInfo {
    uint32_t offset = kNone;   // of the count word
    uint16_t count = 0;
};

DtmCode GetList(int slot, ListInfo* info) {
    uint32_t at;
    if (const DtmCode rc = Read32(slot, 4, &at)) return rc;
    info->offset = at;
    info->count = 0;
    if (at == kNone) return dtm::kOk;
    const uint32_t size = DtmFileGetSize(slot);
    if (at > size || size - at < 4) return dtm::kDamaged;
    if (const DtmCode rc = Read16(slot, at, &info->count)) return rc;
    if (4u * info->count + 4 > size - at) return dtm::kDamaged;
    return dtm::kOk;
}

DtmCode ReadEntries(int slot, const ListInfo& list, std::vector<uint8_t>* out) {
    out->resize(4u * list.count);
    return ReadExact(slot, list.offset + 2, out->data(), 4u * list.count);
}

DtmCode WriteList(int slot, uint32_t offset, const std::vector<uint8_t>& entries) {
    std::vector<uint8_t> bytes(2 + entries.size() + 2);
    Put16(bytes.data(), static_cast<uint16_t>(entries.size() / 4));
    std::copy(entries.begin(), entries.end(), bytes.begin() + 2);
    Put16(bytes.data() + bytes.size() - 2, kEndMarker);
    if (const DtmCode rc = WriteExact(slot, offset, bytes.data(), static_cast<uint32_t>(bytes.size()))) return rc;
    return DtmFileSetSize(slot, offset + static_cast<uint32_t>(bytes.size()));
}

// The owning box of an index: the caller's handle when it is that box, else
// the box opened from section 1 with its definitions.
struct Owner {
    int slot = -1;
    bool opened = false;
    std::vector<uint8_t> defs;
    DtmBox* handle = nullptr;
    ~Owner() {
        if (opened) DtmFileClose(slot);
    }
};

DtmCode OwnerPath(int index, const std::string& indexName, std::string* path) {
    uint32_t length, data;
    const DtmCode rc = DtmIdxFindSection(index, 1, &length, &data);
    if (rc == dtm::kNotFound || rc == dtm::kRefused) return dtm::kCannotOpen;
    if (rc) return rc;
    if (length == 0 || length > 259) return dtm::kNotFound;
    std::string stored(length, '\0');
    if (ReadExact(index, data, stored.data(), length)) return dtm::kDamaged;
    stored.resize(strnlen(stored.c_str(), stored.size()));
    char out[520];
    const int kind = DtmPathKind(stored.c_str(), indexName.c_str());
    if (!DtmBuildPath(out, sizeof out, indexName.c_str(), stored.c_str(), kind)) return dtm::kNotFound;
    *path = out;
    return dtm::kOk;
}

DtmCode OpenOwner(int index, DtmBox* handle, Owner* owner) {
    std::string path;
    if (const DtmCode rc = OwnerPath(index, SlotName(index), &path)) return rc;
    if (handle && Strip(handle->name.c_str()) == Strip(path.c_str())) {
        owner->slot = handle->slot;
        owner->defs = handle->defs;
        owner->handle = handle;
        return dtm::kOk;
    }
    uint8_t slot;
    if (DtmBoxOpenFile(path.c_str(), &slot)) return dtm::kCannotOpen;
    owner->slot = slot;
    owner->opened = true;
    uint8_t* block;
    uint32_t length;
    if (const DtmCode rc = DtmReadDefBlock(slot, &block, &length)) return rc;
    owner->defs.assign(block, block + length);
    DtmMemFree(block);
    return dtm::kOk;
}

}  // namespace

DtmCode DtmIdxOwnerDefs(int indexSlot, uint8_t** block, uint32_t* length) {
    *block = nullptr;
    std::string path;
    if (const DtmCode rc = OwnerPath(indexSlot, SlotName(indexSlot), &path)) return rc;
    uint8_t slot;
    if (DtmBoxOpenFile(path.c_str(), &slot)) return dtm::kCannotOpen;
    const DtmCode rc = DtmReadDefBlock(slot, block, length);
    DtmFileClose(slot);
    return rc;
}

// ---- Paths ----

bool DtmMakeLinkPath(char* out, size_t size, const char* storedName, const char* boxName, uint8_t kind) {
    const std::string stored = Strip(storedName), box = Strip(boxName);
    if (!SafeStored(stored)) return false;
    switch (kind) {
        case 1: return Emit(out, size, box.substr(0, FilePart(box)) + stored);
        case 2: {
            std::string rest = stored;
            while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
            return Emit(out, size, DriveOf(box) + rest);
        }
        case 3: return Emit(out, size, stored);
        default: return false;
    }
}

uint8_t DtmLinkPathKind(const char* a, const char* b) {
    const std::string x = Strip(a), y = Strip(b);
    if (FilePart(x) == 0) return 1;
    if (DriveOf(x) != DriveOf(y)) return 3;
    if (x.substr(0, FilePart(x)) != y.substr(0, FilePart(y))) return 2;
    return 1;
}

bool DtmMakeOwnerPath(char* out, size_t size, const char* indexName, const char* stored, uint8_t kind) {
    return DtmMakeLinkPath(out, size, stored, indexName, kind);
}

int DtmPathKind(const char* stored, const char* own) { return DtmLinkPathKind(stored, own); }

bool DtmBuildPath(char* out, size_t size, const char* own, const char* stored, int kind) {
    return DtmMakeLinkPath(out, size, stored, own, static_cast<uint8_t>(kind));
}

// ---- Sections ----

int DtmIdxOpen(const char* name, uint8_t* kind, uint8_t mode) {
    const int slot = DtmFileOpen(name, mode);
    if (slot < 0) return static_cast<int>(kHostNotFound);
    uint8_t sig[4];
    if (ReadExact(slot, 0, sig, 4) || sig[0] != 0xFF || (sig[2] != 27 && sig[2] != 28) || (sig[3] & 0xF0) != 0x30 ||
        DtmFileGetSize(slot) < 24) {
        DtmFileClose(slot);
        return static_cast<int>(kHostNotFound);
    }
    if (kind) *kind = sig[2];
    return slot;
}

DtmCode DtmIdxFindSection(int slot, uint8_t type, uint32_t* length, uint32_t* dataOffset) {
    uint32_t at;
    if (const DtmCode rc = Read32(slot, 8, &at)) return rc;
    if (at == kNone) return dtm::kRefused;
    const uint32_t size = DtmFileGetSize(slot);
    while (at < size) {
        uint8_t head[3];
        uint32_t n = 3;
        if (DtmFileReadAt(slot, at, head, &n)) return dtm::kDamaged;
        if (n < 1 || head[0] == 0 || n < 3) break;
        const uint16_t len = Get16(head + 1);
        if (len > size - at - 3) return dtm::kDamaged;
        if (head[0] == type) {
            *length = len;
            *dataOffset = at + 3;
            return dtm::kOk;
        }
        at += 3u + len;
    }
    *dataOffset = at;
    return dtm::kNotFound;
}

int DtmIdxReadByteSection(int slot, uint8_t type) {
    uint32_t length, data;
    uint8_t b;
    if (DtmIdxFindSection(slot, type, &length, &data) || length < 1 || ReadExact(slot, data, &b, 1)) return -1;
    return b;
}

namespace {

DtmCode WriteSection(int slot, uint8_t type, const void* data, uint32_t length, int64_t* change) {
    if (length > 0xFFFF) return dtm::kDamaged;
    uint32_t list;
    if (const DtmCode rc = Read32(slot, 8, &list)) return rc;
    std::vector<uint8_t> section(3 + length);
    section[0] = type;
    Put16(section.data() + 1, static_cast<uint16_t>(length));
    if (length) std::memcpy(section.data() + 3, data, length);
    if (list == kNone) {
        section.push_back(0);
        const uint32_t size = DtmFileGetSize(slot);
        if (size > 24) {
            if (const DtmCode rc = DtmFileInsertGap(slot, 24, static_cast<uint32_t>(section.size()))) return rc;
        }
        if (const DtmCode rc = Write32(slot, 8, 24)) return rc;
        *change = static_cast<int64_t>(section.size());
        return WriteExact(slot, 24, section.data(), static_cast<uint32_t>(section.size()));
    }
    uint32_t oldLength, at;
    const DtmCode found = DtmIdxFindSection(slot, type, &oldLength, &at);
    if (found == dtm::kNotFound) {
        // at: the type-0 byte that ends the list.
        if (at >= DtmFileGetSize(slot)) {
            section.push_back(0);
            *change = static_cast<int64_t>(section.size()) - 1;
            if (at > DtmFileGetSize(slot)) return dtm::kDamaged;
            return WriteExact(slot, at, section.data(), static_cast<uint32_t>(section.size()));
        }
        if (const DtmCode rc = DtmFileInsertGap(slot, at, static_cast<uint32_t>(section.size()))) return rc;
        *change = static_cast<int64_t>(section.size());
        return WriteExact(slot, at, section.data(), static_cast<uint32_t>(section.size()));
    }
    if (found) return found;
    if (length > oldLength) {
        if (const DtmCode rc = DtmFileInsertGap(slot, at + oldLength, length - oldLength)) return rc;
    } else if (length < oldLength) {
        if (const DtmCode rc = DtmFileDeleteRange(slot, at + length, oldLength - length)) return rc;
    }
    *change = static_cast<int64_t>(length) - oldLength;
    if (const DtmCode rc = Write16(slot, at - 2, static_cast<uint16_t>(length))) return rc;
    return length ? WriteExact(slot, at, data, length) : dtm::kOk;
}

DtmCode CompileSections(int slot, uint8_t type) {
    auto compileCondition = [&]() -> DtmCode {
        uint32_t length, data;
        if (DtmIdxFindSection(slot, 3, &length, &data) || length <= 4 || length >= kConditionBuffer) return dtm::kOk;
        std::vector<char> text(length + 1, 0);
        if (ReadExact(slot, data, text.data(), length)) return dtm::kDamaged;
        std::vector<uint8_t> out(kConditionBuffer);
        int compiled = 0;
        const DtmCode rc = DtmCompileCondition(slot, text.data(), length, out.data(), kConditionBuffer, -1, &compiled);
        if (rc == dtm::kCannotOpen) return dtm::kOk;
        if (rc) return rc;
        return DtmIdxPutSection(slot, 128, out.data(), static_cast<uint32_t>(compiled));
    };
    if (type == 3) return compileCondition();
    if (type == 2) {
        uint32_t length, data;
        if (DtmIdxFindSection(slot, 2, &length, &data) || length < 5) return dtm::kOk;
        std::vector<uint8_t> text(length);
        if (ReadExact(slot, data, text.data(), length)) return dtm::kDamaged;
        std::vector<uint8_t> out(3 * (length / 6 + 1));
        int compiled = 0;
        const DtmCode rc = DtmKeyCompile(slot, text.data(), length, out.data(), static_cast<uint32_t>(out.size()), -1, &compiled);
        if (rc == dtm::kCannotOpen) return dtm::kOk;
        if (rc) return rc;
        if (const DtmCode put = DtmIdxPutSection(slot, 129, out.data(), static_cast<uint32_t>(compiled))) return put;
        return compileCondition();
    }
    return dtm::kOk;
}

DtmCode Relink(int index, const std::string& indexName, uint8_t flags, uint8_t kind, uint8_t indexType) {
    std::string owner;
    const DtmCode rc = OwnerPath(index, indexName, &owner);
    if (rc == dtm::kCannotOpen) return dtm::kOk;
    if (rc) return dtm::kDamaged;
    uint8_t box;
    if (DtmBoxOpenFile(owner.c_str(), &box)) return dtm::kCannotOpen;
    DtmCode result = dtm::kOk;
    if (DtmFileGetMode(box) & 2) {
        DtmRemoveLink(box, indexName.c_str());
        result = DtmAddLink(box, indexName.c_str(), flags, kind, indexType, DtmLinkPathKind(indexName.c_str(), owner.c_str()));
    }
    DtmFileClose(box);
    return result;
}

DtmCode UpdateLink(int index, uint8_t type) {
    if (type != 1 && type != 4 && type != 32) return dtm::kOk;
    uint8_t kind;
    ReadExact(index, 2, &kind, 1);
    const int flags = DtmIdxReadByteSection(index, 4), indexType = DtmIdxReadByteSection(index, 32);
    return Relink(index, SlotName(index), static_cast<uint8_t>(flags < 0 ? 0 : flags), kind,
                  static_cast<uint8_t>(indexType < 0 ? 0 : indexType));
}

DtmCode SetSection(const char* name, uint8_t type, const void* data, uint16_t length, bool strict) {
    uint8_t kind;
    const int slot = DtmIdxOpen(name, &kind, 3);
    if (slot < 0 || slot > 255) return dtm::kCannotOpen;
    DtmCode rc = DtmIdxPutSection(slot, type, data, length);
    if (!rc) rc = CompileSections(slot, type);
    if (rc == dtm::kOk || (!strict && rc == dtm::kSyntax)) {
        const DtmCode linked = UpdateLink(slot, type);
        if (!rc) rc = linked;
    }
    DtmFileClose(slot);
    return rc;
}

}  // namespace

DtmCode DtmIdxPutSection(int slot, uint8_t type, const void* data, uint32_t length) {
    const int oldType = DtmIdxReadByteSection(slot, 32);
    int64_t change = 0;
    if (const DtmCode rc = WriteSection(slot, type, data, length, &change)) return rc;
    uint32_t list;
    if (const DtmCode rc = Read32(slot, 4, &list)) return rc;
    if (list != kNone && change) {
        if (const DtmCode rc = Write32(slot, 4, static_cast<uint32_t>(list + change))) return rc;
    }
    if (oldType == 1 && DtmIdxReadByteSection(slot, 32) != 1) return DtmItemListDropFlagged(slot);
    return dtm::kOk;
}

DtmCode DtmIdxSetSection(const char* name, uint8_t type, const void* data, uint16_t length) {
    DtmTrace(0x4203);
    return SetSection(name, type, data, length, false);
}

DtmCode DtmIdxSetSectionStrict(const char* name, uint8_t type, const void* data, uint16_t length) {
    DtmTrace(0x4204);
    return SetSection(name, type, data, length, true);
}

DtmCode DtmIdxGetSection(const char* name, uint8_t type, void* buffer, uint16_t* size) {
    DtmTrace(0x4205);
    uint8_t kind;
    const int slot = DtmIdxOpen(name, &kind, 1);
    if (slot < 0 || slot > 255) return dtm::kCannotOpen;
    uint32_t length, data;
    DtmCode rc = DtmIdxFindSection(slot, type, &length, &data);
    if (rc == dtm::kRefused) rc = dtm::kDamaged;
    if (!rc && *size) {
        const uint32_t n = std::min<uint32_t>(*size, length);
        rc = ReadExact(slot, data, buffer, n);
        if (!rc && n < length) rc = dtm::kTooSmall;
    }
    if (!rc || rc == dtm::kTooSmall) *size = static_cast<uint16_t>(length);
    DtmFileClose(slot);
    return rc;
}

DtmCode DtmIdxDeleteSection(const char* name, uint8_t type) {
    DtmTrace(0x4206);
    uint8_t kind;
    const int slot = DtmIdxOpen(name, &kind, 3);
    if (slot < 0 || slot > 255) return dtm::kCannotOpen;
    auto run = [&]() -> DtmCode {
        uint32_t length, data;
        if (const DtmCode rc = DtmIdxFindSection(slot, type, &length, &data)) return rc == dtm::kRefused ? dtm::kNotFound : rc;
        if (const DtmCode rc = DtmFileDeleteRange(slot, data - 3, length + 3)) return rc;
        uint32_t list;
        if (const DtmCode rc = Read32(slot, 4, &list)) return rc;
        if (list != kNone) {
            if (const DtmCode rc = Write32(slot, 4, list - length - 3)) return rc;
        }
        if (type == 4) {
            UpdateLink(slot, 4);
            return DtmItemListPurge(slot, 0x46, 0, 0) == dtm::kDamaged ? dtm::kDamaged : dtm::kOk;
        }
        if (type == 32) UpdateLink(slot, 32);
        return dtm::kOk;
    };
    const DtmCode rc = run();
    DtmFileClose(slot);
    return rc;
}

DtmCode DtmIdxLoadCondition(int boxSlot, int indexSlot, uint8_t* out, uint32_t size) {
    uint32_t length, data;
    if (DtmIdxFindSection(indexSlot, 128, &length, &data) == dtm::kOk) {
        if (length == 0) return dtm::kNotFound;
        if (length > size || length > kConditionBuffer) return dtm::kDamaged;
        return ReadExact(indexSlot, data, out, length);
    }
    if (DtmIdxFindSection(indexSlot, 3, &length, &data) || length == 0) return dtm::kNotFound;
    if (length >= kConditionBuffer) return dtm::kDamaged;
    std::vector<char> text(length + 1, 0);
    if (const DtmCode rc = ReadExact(indexSlot, data, text.data(), length)) return rc;
    int compiled = 0;
    return DtmCompileCondition(indexSlot, text.data(), length, out, size, boxSlot, &compiled);
}

// ---- Linked-file list ----

DtmCode DtmAddLink(int boxSlot, const char* name, uint8_t flags, uint8_t kind, uint8_t indexType, uint8_t pathKind) {
    DtmTrace(0x4220);
    const std::string whole = Strip(name);
    std::string stored = pathKind == 2 ? whole.substr(DriveOf(whole).size()) : pathKind == 1 ? whole.substr(FilePart(whole)) : whole;
    if (!SafeStored(stored) || stored.size() > 255) return dtm::kDamaged;
    uint32_t record, total;
    if (const DtmCode rc = Read32(boxSlot, hdr::kLinks, &record)) return rc;
    if (record == kNone) {
        std::vector<uint8_t> fresh(518, 0xFF);
        Put16(fresh.data(), kLinkList);
        Put32(fresh.data() + 2, 512);
        Put16(fresh.data() + 6, 0);
        if (const DtmCode rc = AppendRecord(boxSlot, fresh, &record)) return rc;
        if (const DtmCode rc = Write32(boxSlot, hdr::kLinks, record)) return rc;
        if (const DtmCode rc = Write32(boxSlot, hdr::kLinksLength, 518)) return rc;
    }
    if (const DtmCode rc = Read32(boxSlot, hdr::kLinksLength, &total)) return rc;
    uint32_t length;
    uint16_t item;
    if (!RecordInFile(boxSlot, record, &length, &item) || item != kLinkList || total != length + 6) return dtm::kDamaged;
    std::vector<uint8_t> body(length);
    if (const DtmCode rc = ReadExact(boxSlot, record + 6, body.data(), length)) return rc;
    uint32_t used = 0;
    while (length - used >= 2) {
        const uint16_t n = Get16(body.data() + used);
        if (n == 0 || n == 0xFFFF) break;
        if (n > length - used - 2) return dtm::kDamaged;
        used += 2u + n;
    }
    const uint16_t n = static_cast<uint16_t>((stored.size() + 12) & ~1u);
    if (length - used < n + 2u + 4u) {
        // Too little room: the list moves to the end with 512 more bytes.
        std::vector<uint8_t> moved(6 + length + 512, 0xFF);
        Put16(moved.data(), kLinkList);
        Put32(moved.data() + 2, length + 512);
        std::copy(body.begin(), body.end(), moved.begin() + 6);
        // The header names the moved list before the old one is freed: a
        // box that cannot grow keeps its list as it was.
        const uint32_t old = record;
        if (const DtmCode rc = AppendRecord(boxSlot, moved, &record)) return rc;
        if (const DtmCode rc = Write32(boxSlot, hdr::kLinks, record)) return rc;
        if (const DtmCode rc = Write32(boxSlot, hdr::kLinksLength, length + 518)) return rc;
        if (const DtmCode rc = DtmRecordFree(boxSlot, old)) return rc;
        body.assign(moved.begin() + 6, moved.end());
        length += 512;
    }
    uint8_t* e = body.data() + used;
    Put16(e, n);
    e[2] = pathKind;
    e[3] = kind;
    e[4] = flags;
    e[5] = indexType;
    std::memset(e + 12, 0, n - 10);
    std::memcpy(e + 12, stored.data(), stored.size());
    Put16(e + 2 + n, 0);
    return WriteExact(boxSlot, record + 6 + used, e, n + 4u);
}

DtmCode DtmRemoveLink(int boxSlot, const char* name) {
    DtmTrace(0x4221);
    std::vector<LinkEntry> links;
    if (const DtmCode rc = ReadLinks(boxSlot, &links)) return rc;
    const std::string target = Strip(name), boxName = SlotName(boxSlot);
    uint32_t record, total;
    if (const DtmCode rc = Read32(boxSlot, hdr::kLinks, &record)) return rc;
    if (const DtmCode rc = Read32(boxSlot, hdr::kLinksLength, &total)) return rc;
    std::vector<uint8_t> body(total - 6);
    if (const DtmCode rc = ReadExact(boxSlot, record + 6, body.data(), total - 6)) return rc;
    for (const LinkEntry& e : links) {
        char path[520];
        if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), boxName.c_str(), e.pathKind) || Strip(path) != target) continue;
        const uint32_t at = e.offset - record - 6, size = e.length + 2u;
        body.erase(body.begin() + at, body.begin() + at + size);
        body.insert(body.end(), size, 0xFF);
        uint32_t used = 0;
        while (body.size() - used >= 2 && Get16(body.data() + used) != 0 && Get16(body.data() + used) != 0xFFFF) {
            used += 2u + Get16(body.data() + used);
        }
        if (used + 2 <= body.size()) Put16(body.data() + used, 0);
        if (const DtmCode rc = WriteExact(boxSlot, record + 6, body.data(), static_cast<uint32_t>(body.size()))) return rc;
        if (body.size() - used > 1024 + 2 && body.size() > 512) {
            const uint32_t shorter = static_cast<uint32_t>(body.size()) - 512;
            uint8_t head[6];
            Put16(head, kFreeArea);
            Put32(head + 2, 506);
            if (const DtmCode rc = Write32(boxSlot, record + 2, shorter)) return rc;
            if (const DtmCode rc = Write32(boxSlot, hdr::kLinksLength, shorter + 6)) return rc;
            if (const DtmCode rc = WriteExact(boxSlot, record + 6 + shorter, head, 6)) return rc;
            return DtmRecordFree(boxSlot, record + 6 + shorter);
        }
        return dtm::kOk;
    }
    return dtm::kNotFound;
}

// ---- Item lists ----

DtmCode DtmItemListAppend(int slot, uint16_t item, uint8_t attribute) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    uint8_t entry[8];
    Put16(entry, item);
    entry[2] = attribute;
    entry[3] = 0;
    Put16(entry + 4, kEndMarker);
    if (list.offset == kNone) {
        const uint32_t end = DtmFileGetSize(slot);
        uint8_t bytes[8];
        Put16(bytes, 1);
        std::memcpy(bytes + 2, entry, 6);
        if (const DtmCode rc = WriteExact(slot, end, bytes, 8)) return rc;
        return Write32(slot, 4, end);
    }
    if (list.count == 0xFFFF) return dtm::kDamaged;
    const uint32_t at = list.offset + 2 + 4u * list.count;
    if (const DtmCode rc = WriteExact(slot, at, entry, 6)) return rc;
    if (const DtmCode rc = DtmFileSetSize(slot, at + 6)) return rc;
    return Write16(slot, list.offset, static_cast<uint16_t>(list.count + 1));
}

DtmCode DtmItemListFind(int slot, uint16_t item, DtmListEntry* out) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone || list.count == 0) return dtm::kNotFound;
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(slot, list, &entries)) return rc;
    for (uint32_t i = 0; i < list.count; ++i) {
        const uint16_t n = Get16(entries.data() + 4 * i);
        if (n == kEndMarker) break;
        if (n == item) {
            if (out) *out = {list.offset + 2 + 4 * i, static_cast<uint16_t>(i + 1), n, entries[4 * i + 2], entries[4 * i + 3], list.count};
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

DtmCode DtmItemListEntry(int slot, uint16_t position, DtmListEntry* out) {
    if (position == 0 || position == 0xFFFF) return dtm::kBeyond;
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone || position > list.count) return dtm::kDamaged;
    const uint32_t at = list.offset + 2 + 4u * (position - 1);
    uint8_t e[4];
    if (ReadExact(slot, at, e, 4) || Get16(e) >= kPending) return dtm::kDamaged;
    *out = {at, position, Get16(e), e[2], e[3], list.count};
    return dtm::kOk;
}

DtmCode DtmItemListClearFlag(int slot, uint32_t offset) {
    uint8_t e[4];
    uint32_t n = 4;
    if (DtmFileReadAt(slot, offset, e, &n)) return dtm::kDamaged;
    if (n < 2 || Get16(e) == kEndMarker || n < 4) return dtm::kOk;
    return (e[3] & 1) ? Write8(slot, offset + 3, 0) : dtm::kOk;
}

DtmCode DtmItemListDropFlagged(int slot) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone) return dtm::kOk;
    std::vector<uint8_t> entries, kept;
    if (const DtmCode rc = ReadEntries(slot, list, &entries)) return rc;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (!(entries[4 * i + 3] & 1)) kept.insert(kept.end(), entries.begin() + 4 * i, entries.begin() + 4 * i + 4);
    }
    return WriteList(slot, list.offset, kept);
}

DtmCode DtmItemListRemove(int slot, uint16_t item) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone || list.count == 0) return dtm::kOk;
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(slot, list, &entries)) return rc;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (Get16(entries.data() + 4 * i) != item) continue;
        entries.erase(entries.begin() + 4 * i, entries.begin() + 4 * i + 4);
        if (4 * i + 3 < entries.size()) entries[4 * i + 3] &= static_cast<uint8_t>(~1);
        return WriteList(slot, list.offset, entries);
    }
    return dtm::kOk;
}

DtmCode DtmItemListClearMarks(int slot, uint32_t attributeOffset) {
    uint8_t b;
    if (const DtmCode rc = ReadExact(slot, attributeOffset, &b, 1)) return rc;
    return (b & 2) ? Write8(slot, attributeOffset, static_cast<uint8_t>(b & ~6)) : dtm::kOk;
}

namespace {
DtmCode ListWalk(int slot, uint8_t mask, uint8_t value, uint8_t invert, bool purge) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone) return dtm::kNotFound;
    std::vector<uint8_t> entries, out;
    if (const DtmCode rc = ReadEntries(slot, list, &entries)) return rc;
    bool clearNext = false, removed = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        uint8_t* e = entries.data() + 4 * i;
        if (clearNext) e[3] &= static_cast<uint8_t>(~1);
        clearNext = false;
        const bool considered = !(e[3] & 1) && DtmAttrPasses(e[2], mask, value, invert);
        if (considered && purge) {
            removed = clearNext = true;
            continue;
        }
        if (considered) {
            e[2] &= static_cast<uint8_t>(~6);
            clearNext = true;
        }
        out.insert(out.end(), e, e + 4);
    }
    if (!purge) return WriteExact(slot, list.offset + 2, entries.data(), static_cast<uint32_t>(entries.size()));
    return removed ? WriteList(slot, list.offset, out) : dtm::kOk;
}
}  // namespace

DtmCode DtmItemListUnmark(int slot, uint8_t mask, uint8_t value, uint8_t invert) { return ListWalk(slot, mask, value, invert, false); }
DtmCode DtmItemListPurge(int slot, uint8_t mask, uint8_t value, uint8_t invert) { return ListWalk(slot, mask, value, invert, true); }

// ---- Files ----

DtmCode DtmIdxCreate(const char* name, uint8_t type) {
    DtmTrace(0x4201);
    const DtmCode found = DtmFileFind(name, nullptr, nullptr, 0);
    if (found == dtm::kOk) return dtm::kExists;
    if (found != dtm::kCannotOpen) return found;
    const int slot = DtmFileCreate(name, 3);
    if (slot < 0 || slot > 255) return DtmMapFileError(static_cast<uint32_t>(slot));
    uint8_t bytes[24];
    std::memcpy(bytes, kIndexTemplate, 24);
    bytes[2] = type == 18 ? 0x1C : 0x1B;
    const DtmCode rc = WriteExact(slot, 0, bytes, 24);
    DtmFileClose(slot);
    if (rc) DtmFileDelete(name);
    return rc;
}

DtmCode DtmIdxDelete(const char* name) {
    DtmTrace(0x4202);
    const int slot = DtmFileOpenShared(name, 0x41);
    if (slot < 0) {
        if (DtmFindReservedName(name)) {
            DtmFileDelete(name);
            return dtm::kCannotOpen;
        }
        return dtm::kCannotOpen;
    }
    std::string owner;
    DtmCode rc = OwnerPath(slot, Strip(name), &owner);
    DtmFileClose(slot);
    if (!rc) {
        uint8_t box;
        rc = DtmBoxOpenFile(owner.c_str(), &box);
        if (!rc) {
            DtmRemoveLink(box, name);
            DtmFileClose(box);
        }
    }
    const DtmCode deleted = DtmFileDelete(name);
    return rc ? rc : deleted;
}

// ---- Entries ----

namespace {

// Opens an index and gives its list; the guard closes it.
struct IndexFile {
    int slot = -1;
    ~IndexFile() {
        if (slot >= 0) DtmFileClose(slot);
    }
    DtmCode Open(const char* name, uint8_t mode) {
        uint8_t kind;
        const int s = DtmIdxOpen(name, &kind, mode);
        if (s < 0 || s > 255) return dtm::kCannotOpen;
        slot = s;
        return dtm::kOk;
    }
};

}  // namespace

DtmCode ReadAttrByte(int slot, uint32_t record, const std::vector<uint8_t>& defs, uint8_t* stored) {
    DtmDefMatch attr;
    if (const DtmCode rc = DtmFindItemDef("ATTR", defs.data(), static_cast<uint32_t>(defs.size()), &attr)) return rc;
    DtmFieldLocation loc;
    if (!DtmReadField(slot, &loc, attr.number, record, 1, stored) || loc.size != 1) return dtm::kDamaged;
    return dtm::kOk;
}

DtmCode DtmIdxGetItem(const char* name, uint16_t position, uint16_t* item) {
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 1)) return rc;
    DtmListEntry e;
    if (const DtmCode rc = DtmItemListEntry(index.slot, position, &e)) return rc;
    *item = e.item;
    return dtm::kOk;
}

DtmCode DtmIdxGetPosition(const char* name, uint16_t item, uint16_t* position) {
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 1)) return rc;
    DtmListEntry e;
    if (const DtmCode rc = DtmItemListFind(index.slot, item, &e)) return rc;
    *position = e.position;
    return dtm::kOk;
}

DtmCode DtmIdxAddItem(const char* name, DtmBox* handle, uint16_t item, uint16_t* position) {
    DtmTrace(0x4210);
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 3)) return rc;
    if (DtmIdxReadByteSection(index.slot, 32) == 1) return dtm::kRefused;
    if (DtmItemListFind(index.slot, item, nullptr) == dtm::kOk) return dtm::kDefined;
    Owner owner;
    if (const DtmCode rc = OpenOwner(index.slot, handle, &owner)) return rc;
    uint32_t record;
    if (const DtmCode rc = LocateItem(owner.slot, item, &record)) return rc;
    uint8_t stored;
    if (const DtmCode rc = ReadAttrByte(owner.slot, record, owner.defs, &stored)) return rc;
    if (const DtmCode rc = DtmItemListAppend(index.slot, item, static_cast<uint8_t>((stored & 0xF0) | 7))) return rc;
    uint16_t at = 0;
    const DtmCode rc = DtmIdxFindInsertPos(owner.slot, index.slot, owner.defs.data(), static_cast<uint32_t>(owner.defs.size()), &at, 0);
    if (rc && rc != dtm::kNotFound) return rc;
    if (rc == dtm::kNotFound) {
        ListInfo list;
        GetList(index.slot, &list);
        at = list.count;
    }
    if (position) *position = at;
    return dtm::kOk;
}

DtmCode DtmIdxRemoveAt(const char* name, uint16_t position) {
    DtmTrace(0x4211);
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 3)) return rc;
    if (DtmIdxReadByteSection(index.slot, 32) == 1) return dtm::kRefused;
    ListInfo list;
    if (const DtmCode rc = GetList(index.slot, &list)) return rc;
    if (list.offset == kNone || position == 0 || position > list.count) return dtm::kBeyond;
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(index.slot, list, &entries)) return rc;
    const uint32_t at = 4u * (position - 1);
    entries.erase(entries.begin() + at, entries.begin() + at + 4);
    if (at + 3 < entries.size()) entries[at + 3] &= static_cast<uint8_t>(~1);
    return WriteList(index.slot, list.offset, entries);
}

namespace {
DtmCode DropIfUnlisted(DtmBox* box, uint16_t item) {
    std::vector<LinkEntry> links;
    const DtmCode listed = ReadLinks(box->slot, &links);
    if (listed == dtm::kNotFound) return dtm::kOk;
    if (listed) return listed;
    for (const LinkEntry& e : links) {
        char path[520];
        if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), box->name.c_str(), e.pathKind)) return dtm::kDamaged;
        const int index = DtmFileOpenShared(path, 0x41);
        if (index < 0) return dtm::kDamaged;
        const bool found = DtmItemListFind(index, item, nullptr) == dtm::kOk;
        DtmFileClose(index);
        if (found) return dtm::kOk;
    }
    return DtmItemDelete(box, item);
}
}  // namespace

DtmCode DtmIdxRemoveItem(const char* name, uint16_t position, DtmBox* handle) {
    DtmTrace(0x4212);
    if (!handle) return dtm::kDamaged;
    uint8_t kind = 0;
    const int slot = DtmIdxOpen(name, &kind, 3);
    if (slot < 0 || slot > 255) return dtm::kCannotOpen;
    const int flags = std::max(0, DtmIdxReadByteSection(slot, 4));
    DtmListEntry e;
    DtmCode rc = DtmItemListEntry(slot, position, &e);
    if (rc) {
        DtmFileClose(slot);
        return rc;
    }
    if (kind == 27 || (flags & 0x83) == 0x83) {
        DtmFileClose(slot);
        return DtmItemDelete(handle, e.item);
    }
    if (flags == 0x82) {
        rc = Write8(slot, e.offset + 3, static_cast<uint8_t>(e.flags & ~6));
        DtmFileClose(slot);
        return rc;
    }
    DtmFileClose(slot);
    if ((rc = DtmIdxRemoveAt(name, position)) == dtm::kRefused) {
        // A mode-1 index keeps its list by its condition; removal by the
        // engine itself goes through the list directly.
        IndexFile index;
        if (const DtmCode o = index.Open(name, 3)) return o;
        rc = DtmItemListRemove(index.slot, e.item);
    }
    if (rc) return rc;
    return DropIfUnlisted(handle, e.item);
}

DtmCode DtmIdxRemoveItems(const char* name, const uint16_t* items, uint16_t n) {
    DtmTrace(0x4213);
    if (!items || n == 0) return dtm::kBeyond;
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 3)) return rc;
    ListInfo list;
    if (const DtmCode rc = GetList(index.slot, &list)) return rc;
    if (list.offset == kNone || list.count == 0) return dtm::kOk;
    std::vector<uint8_t> entries, kept;
    if (const DtmCode rc = ReadEntries(index.slot, list, &entries)) return rc;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (std::find(items, items + n, Get16(entries.data() + 4 * i)) == items + n) {
            kept.insert(kept.end(), entries.begin() + 4 * i, entries.begin() + 4 * i + 4);
        }
    }
    return WriteList(index.slot, list.offset, kept);
}

DtmCode DtmIdxMove(const char* name, uint16_t position, uint16_t* to) {
    DtmTrace(0x4214);
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 3)) return rc;
    ListInfo list;
    if (const DtmCode rc = GetList(index.slot, &list)) return rc;
    if (list.offset == kNone || position == 0 || position > list.count) return dtm::kBeyond;
    uint16_t target = *to == 0 ? 1 : *to;
    if (target == 0xFFFF || target > list.count) target = list.count;
    if (DtmIdxReadByteSection(index.slot, 32) == 1) {
        const std::string indexName = SlotName(index.slot);
        const uint16_t check = target > position ? static_cast<uint16_t>(target + 1) : target;
        if (DtmIdxCheckMove(index.slot, indexName.c_str(), position, check)) return dtm::kRefused;
    }
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(index.slot, list, &entries)) return rc;
    std::vector<uint8_t> moved(entries.begin() + 4 * (position - 1), entries.begin() + 4 * position);
    entries.erase(entries.begin() + 4 * (position - 1), entries.begin() + 4 * position);
    entries.insert(entries.begin() + 4 * (target - 1), moved.begin(), moved.end());
    *to = target;
    return WriteExact(index.slot, list.offset + 2, entries.data(), static_cast<uint32_t>(entries.size()));
}

DtmCode DtmIdxFillAll(const char* name, DtmBox* handle) {
    DtmTrace(0x4215);
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 3)) return rc;
    Owner owner;
    if (const DtmCode rc = OpenOwner(index.slot, handle, &owner)) return rc;
    uint32_t list;
    if (const DtmCode rc = Read32(index.slot, 4, &list)) return rc;
    if (list == kNone) list = DtmFileGetSize(index.slot);
    uint16_t highest;
    if (const DtmCode rc = Read16(owner.slot, hdr::kHighest, &highest)) return rc;
    const uint16_t largest = static_cast<uint16_t>(std::min<uint32_t>(std::max<uint16_t>(highest, 500), kLastOrdinary));
    std::vector<uint32_t> table(largest, 0);
    DtmCode loaded = DtmDirLoadOffsets(owner.slot, table.data(), largest);
    if (loaded && largest > 500) loaded = DtmDirLoadOffsets(owner.slot, table.data(), 500);
    if (loaded) return loaded;
    std::vector<uint8_t> entries;
    for (uint32_t i = 0; i < largest; ++i) {
        if (!table[i]) continue;
        uint32_t length;
        uint16_t carried;
        if (!RecordInFile(owner.slot, table[i], &length, &carried) || carried != i + 1) return dtm::kDamaged;
        uint8_t stored;
        if (const DtmCode rc = ReadAttrByte(owner.slot, table[i], owner.defs, &stored)) return rc;
        if (entries.size() / 4 >= 0xFFFE) return dtm::kDamaged;
        entries.insert(entries.end(), {static_cast<uint8_t>((i + 1) & 0xFF), static_cast<uint8_t>((i + 1) >> 8), stored, 0});
    }
    if (entries.empty()) {
        if (const DtmCode rc = Write32(index.slot, 4, kNone)) return rc;
        return DtmFileSetSize(index.slot, list);
    }
    if (const DtmCode rc = Write32(index.slot, 4, list)) return rc;
    return WriteList(index.slot, list, entries);
}

DtmCode DtmIdxSort(const char* name, DtmBox* handle) {
    DtmTrace(0x4216);
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 3)) return rc;
    ListInfo list;
    if (const DtmCode rc = GetList(index.slot, &list)) return rc;
    if (list.offset == kNone || list.count == 0) return dtm::kNoList;
    uint32_t length, data;
    if (DtmIdxFindSection(index.slot, 129, &length, &data)) {
        return DtmIdxFindSection(index.slot, 2, &length, &data) == dtm::kOk ? dtm::kSyntax : dtm::kNotFound;
    }
    Owner owner;
    if (const DtmCode rc = OpenOwner(index.slot, handle, &owner)) return rc;
    DtmKey keys[kMaxKeys + 1] = {};
    const int n = DtmIdxLoadKeys(owner.slot, index.slot, owner.defs.data(), static_cast<uint32_t>(owner.defs.size()), keys);
    if (n < 0) return dtm::kSyntax;
    if (n == 0) return dtm::kOk;
    const int done = DtmIdxSortItems(owner.slot, index.slot, list.count, keys, list.offset, 0, 0, 1, 0);
    DtmKeyFree(keys);
    if (keys[0].offset == kNone) {
        Write8(index.slot, 3, 0xFF);
        return dtm::kStopped;
    }
    return done ? dtm::kOk : dtm::kDamaged;
}

// ---- Navigation ----

namespace {

DtmCode LoadEntries(const char* name, std::vector<uint8_t>* entries, uint16_t* count) {
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 1)) return rc;
    ListInfo list;
    if (const DtmCode rc = GetList(index.slot, &list)) return rc;
    *count = list.offset == kNone ? 0 : list.count;
    if (*count == 0) return dtm::kOk;
    return ReadEntries(index.slot, list, entries);
}

bool Passes(const std::vector<uint8_t>& entries, uint32_t position, uint8_t mask, uint8_t value, uint8_t invert) {
    const uint8_t* e = entries.data() + 4 * (position - 1);
    return !(e[3] & 1) && DtmAttrPasses(e[2], mask, value, invert);
}

}  // namespace

DtmCode DtmIdxNext(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position) {
    std::vector<uint8_t> entries;
    uint16_t count;
    if (const DtmCode rc = LoadEntries(name, &entries, &count)) return rc;
    for (uint32_t p = *position + 1u; p <= count; ++p) {
        if (Get16(entries.data() + 4 * (p - 1)) == kEndMarker) break;
        if (Passes(entries, p, mask, value, invert)) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

DtmCode DtmIdxPrev(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position) {
    std::vector<uint8_t> entries;
    uint16_t count;
    if (const DtmCode rc = LoadEntries(name, &entries, &count)) return rc;
    if (*position == 0) return dtm::kNotFound;
    for (uint32_t p = *position == 0xFFFF ? count : std::min<uint32_t>(*position - 1u, count); p >= 1; --p) {
        if (Passes(entries, p, mask, value, invert)) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

DtmCode DtmIdxSkip(const char* name, int forward, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position, uint16_t n) {
    if ((*position == 0xFFFF && forward) || (*position == 0 && !forward)) return dtm::kNotFound;
    std::vector<uint8_t> entries;
    uint16_t count;
    if (const DtmCode rc = LoadEntries(name, &entries, &count)) return rc;
    int32_t p = *position == 0xFFFF ? count : *position == 0 ? 1 : *position;
    for (uint32_t found = 0; p >= 1 && p <= count; p += forward ? 1 : -1) {
        if (Passes(entries, static_cast<uint32_t>(p), mask, value, invert) && ++found == n) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

DtmCode DtmIdxCount(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t from, uint16_t to, uint16_t* count) {
    std::vector<uint8_t> entries;
    uint16_t total;
    if (const DtmCode rc = LoadEntries(name, &entries, &total)) return rc;
    *count = 0;
    const uint32_t end = std::min<uint32_t>(to, total + 1u);
    for (uint32_t p = from ? from : 1; p < end; ++p) *count += Passes(entries, p, mask, value, invert);
    return *count ? dtm::kOk : dtm::kNotFound;
}

namespace {

// Whether an item meets a compiled condition (its flags byte first).
bool Holds(int box, uint32_t record, const std::vector<uint8_t>& condition, const std::vector<uint8_t>& defs, uint8_t attribute) {
    DtmEvalRecord result{0, 0, attribute};
    return DtmEvalCondition(box, record, condition.data() + 1, static_cast<uint32_t>(condition.size() - 1), 0, defs.data(),
                            static_cast<uint32_t>(defs.size()), &result, 1) != 0;
}

// What a search or a counted run walks: the index's entries, its box, and
// the condition compiled for that box (none when not given).
struct ListScan {
    IndexFile index;
    Owner owner;
    std::vector<uint8_t> compiled;
    std::vector<uint8_t> entries;
    uint16_t count = 0;

    // A condition with a macro, one that does not compile or one that needs
    // a neighbour item gives 0x42, as does an empty list.
    DtmCode Open(const char* name, DtmBox* handle, const char* condition, size_t length) {
        if (condition && DtmCondHasMacro(condition, length)) return dtm::kNotFound;
        if (const DtmCode rc = index.Open(name, 1)) return rc;
        if (condition) {
            if (const DtmCode rc = OpenOwner(index.slot, handle, &owner)) return rc;
            compiled.assign(kConditionBuffer, 0);
            uint8_t flags = 0;
            if (!DtmCompileBounded(condition, length, owner.defs.data(), static_cast<uint32_t>(owner.defs.size()), compiled.data(),
                                   kConditionBuffer, &flags) ||
                (flags & condflag::kNeighbour)) {
                return dtm::kNotFound;
            }
        }
        ListInfo list;
        if (const DtmCode rc = GetList(index.slot, &list)) return rc;
        if (list.offset == kNone || list.count == 0) return dtm::kNotFound;
        count = list.count;
        return ReadEntries(index.slot, list, &entries);
    }
    // Entry p (from 1) meets the condition; an item that cannot be found does not.
    bool Meets(uint32_t p) const {
        if (compiled.empty()) return true;
        const uint8_t* e = entries.data() + 4 * (p - 1);
        uint32_t record;
        if (LocateItem(owner.slot, Get16(e), &record)) return false;
        return Holds(owner.slot, record, compiled, owner.defs, e[2]);
    }
};

}  // namespace

DtmCode DtmIdxSearch(const char* name, DtmBox* handle, const char* condition, size_t conditionLength, int backward, uint8_t mask,
                     uint8_t value, uint8_t invert, uint16_t start, uint16_t* position) {
    DtmTrace(0x4230);
    if (!condition || conditionLength == 0) return dtm::kNotFound;
    ListScan scan;
    if (const DtmCode rc = scan.Open(name, handle, condition, conditionLength)) return rc;
    int32_t p = backward ? (start == 0xFFFF ? scan.count : start - 1) : start + 1;
    if (start != 0xFFFF && start > scan.count) return dtm::kNotFound;
    // Every entry is tried to the end of the list: no early stop on the key.
    for (; p >= 1 && p <= scan.count; p += backward ? -1 : 1) {
        if (StopPoll(kSortStopBits)) return dtm::kStopped;
        if (Passes(scan.entries, static_cast<uint32_t>(p), mask, value, invert) && scan.Meets(static_cast<uint32_t>(p))) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

DtmCode DtmIdxCountRun(const char* name, DtmBox* handle, const char* condition, size_t conditionLength, int backward, uint8_t mask,
                       uint8_t value, uint8_t invert, uint16_t start, uint16_t* last, uint16_t* count) {
    DtmTrace(0x4231);
    *count = 0;
    ListScan scan;
    if (const DtmCode rc = scan.Open(name, handle, condition, conditionLength)) return rc;
    if ((start == 0 && backward) || (start != 0xFFFF && start > scan.count)) return dtm::kNotFound;
    for (int32_t p = start == 0xFFFF ? scan.count : start == 0 ? 1 : start; p >= 1 && p <= scan.count; p += backward ? -1 : 1) {
        if (StopPoll(kSortStopBits)) return dtm::kStopped;
        if (!Passes(scan.entries, static_cast<uint32_t>(p), mask, value, invert)) continue;
        if (!scan.Meets(static_cast<uint32_t>(p))) break;
        ++*count;
        *last = static_cast<uint16_t>(p);
    }
    return *count ? dtm::kOk : dtm::kNotFound;
}

// ---- Copies and extracts ----

namespace {

// Copies section `type` from one index to another; a section the source
// lacks is removed from the target.
DtmCode CopySection(int source, int target, uint8_t type) {
    uint32_t length, data;
    const DtmCode found = DtmIdxFindSection(source, type, &length, &data);
    if (found == dtm::kNotFound || found == dtm::kRefused) {
        uint32_t oldLength, at;
        if (DtmIdxFindSection(target, type, &oldLength, &at)) return dtm::kOk;
        if (const DtmCode rc = DtmFileDeleteRange(target, at - 3, oldLength + 3)) return rc;
        uint32_t list;
        if (const DtmCode rc = Read32(target, 4, &list)) return rc;
        return list == kNone ? dtm::kOk : Write32(target, 4, list - oldLength - 3);
    }
    if (found) return found;
    std::vector<uint8_t> bytes(length);
    if (const DtmCode rc = ReadExact(source, data, bytes.data(), length)) return rc;
    if (const DtmCode rc = DtmIdxPutSection(target, type, bytes.data(), length)) return rc;
    const DtmCode rc = CompileSections(target, type);
    return rc == dtm::kSyntax ? dtm::kOk : rc;
}

uint8_t ByteSection(int slot, uint8_t type) {
    const int value = DtmIdxReadByteSection(slot, type);
    return static_cast<uint8_t>(value < 0 ? 0 : value);
}

}  // namespace

DtmCode DtmIdxCopy(const char* name, const char* newName, uint8_t type, const void* data, uint16_t length) {
    DtmTrace(0x4207);
    IndexFile source;
    if (const DtmCode rc = source.Open(name, 3)) return rc;
    // An existing file is never overwritten (nor removed when the copy fails).
    if (DtmFileFind(newName, nullptr, nullptr, 0) == dtm::kOk) return dtm::kExists;
    const int target = DtmFileCreate(newName, 3);
    if (target < 0 || target > 255) return dtm::kDamaged;
    auto run = [&]() -> DtmCode {
        if (const DtmCode rc = DtmFileCopyBlock(source.slot, target, DtmFileGetSize(source.slot), 0)) return rc;
        if (const DtmCode rc = DtmIdxPutSection(target, type, data, length)) return rc;
        const DtmCode compiled = CompileSections(target, type);
        if (compiled && compiled != dtm::kSyntax) return compiled;
        uint8_t kind;
        if (const DtmCode rc = ReadExact(target, 2, &kind, 1)) return rc;
        return Relink(target, SlotName(target), ByteSection(target, 4), kind, ByteSection(target, 32));
    };
    const DtmCode rc = run();
    DtmFileClose(target);
    if (rc) DtmFileDelete(newName);
    return rc;
}

DtmCode DtmIdxExtract(const char* sourceName, const char* targetName, DtmBox* handle) {
    DtmTrace(0x4217);
    IndexFile source;
    if (const DtmCode rc = source.Open(sourceName, 3)) return rc;
    ListInfo list;
    if (const DtmCode rc = GetList(source.slot, &list)) return rc;
    if (list.offset == kNone || list.count == 0) return dtm::kNoList;
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(source.slot, list, &entries)) return rc;
    if (Get16(entries.data()) == kEndMarker) return dtm::kDamaged;
    Owner owner;
    if (const DtmCode rc = OpenOwner(source.slot, handle, &owner)) return rc;
    const bool same = Strip(targetName) == Strip(sourceName);
    IndexFile other;
    if (!same) {
        if (const DtmCode rc = other.Open(targetName, 3)) return rc;
    }
    const int target = same ? source.slot : other.slot;
    std::vector<uint8_t> condition(kConditionBuffer, 0);
    if (const DtmCode rc = DtmIdxLoadCondition(owner.slot, target, condition.data(), kConditionBuffer)) return rc;
    std::vector<uint8_t> kept;
    if (!same) {
        for (const uint8_t type : {1, 2, 32}) {
            if (const DtmCode rc = CopySection(source.slot, target, type)) return rc;
        }
        if (const DtmCode rc = Relink(target, SlotName(target), ByteSection(target, 4), 18, ByteSection(target, 32))) return rc;
        ListInfo own;
        if (const DtmCode rc = GetList(target, &own)) return rc;
        if (own.offset != kNone) {
            if (const DtmCode rc = ReadEntries(target, own, &kept)) return rc;
        }
    }
    // Every entry is tried: the condition decides, not the sort key.
    for (uint32_t p = 1; p <= list.count; ++p) {
        if (StopPoll(kSortStopBits)) return dtm::kStopped;
        const uint8_t* e = entries.data() + 4 * (p - 1);
        if (e[3] & 1) continue;
        uint32_t record;
        if (const DtmCode rc = LocateItem(owner.slot, Get16(e), &record)) return rc;
        if ((condition[0] & condflag::kNeighbour) || Holds(owner.slot, record, condition, owner.defs, e[2])) {
            if (kept.size() / 4 >= 0xFFFE) return dtm::kDamaged;
            kept.insert(kept.end(), e, e + 4);
        }
    }
    uint32_t at;
    if (const DtmCode rc = Read32(target, 4, &at)) return rc;
    if (at == kNone) {
        at = DtmFileGetSize(target);
        if (const DtmCode rc = Write32(target, 4, at)) return rc;
    }
    return WriteList(target, at, kept);
}

// ---- Upkeep when items change ----

namespace {

bool IdxMatch(int box, int index, uint32_t record, const std::vector<uint8_t>& defs, uint8_t attribute) {
    std::vector<uint8_t> condition(kConditionBuffer, 0);
    if (DtmIdxLoadCondition(box, index, condition.data(), kConditionBuffer)) return false;
    return (condition[0] & condflag::kNeighbour) || Holds(box, record, condition, defs, attribute);
}

template <typename F>
DtmCode ForEachLink(DtmBox* box, F&& run) {
    std::vector<LinkEntry> links;
    const DtmCode listed = ReadLinks(box->slot, &links);
    if (listed == dtm::kNotFound) return dtm::kOk;
    if (listed) return listed;
    for (const LinkEntry& e : links) {
        char path[520];
        if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), box->name.c_str(), e.pathKind)) return dtm::kDamaged;
        const int index = DtmFileOpenShared(path, 3);
        if (index < 0) return dtm::kDamaged;
        const DtmCode rc = run(e, index);
        DtmFileClose(index);
        if (rc) return rc;
    }
    return dtm::kOk;
}

}  // namespace

DtmCode LinkedIndexesOpen(DtmBox* box) {
    return ForEachLink(box, [](const LinkEntry&, int) { return dtm::kOk; });
}

DtmCode ItemIndexUpdate(DtmBox* box, uint16_t item, bool isNew) {
    uint32_t record;
    if (const DtmCode rc = LocateItem(box->slot, item, &record)) return rc;
    uint8_t stored = 0x40;
    ReadAttrByte(box->slot, record, box->defs, &stored);
    const uint32_t defsLength = static_cast<uint32_t>(box->defs.size());
    return ForEachLink(box, [&](const LinkEntry& e, int index) -> DtmCode {
        const bool keepsOut = (e.flags & 0x81) == 0x80;
        auto admit = [&]() -> DtmCode {
            if (e.indexType == 2 || keepsOut) return dtm::kOk;
            if (e.indexType == 1 && !IdxMatch(box->slot, index, record, box->defs, stored)) return dtm::kOk;
            if (const DtmCode rc = DtmItemListAppend(index, item, static_cast<uint8_t>(stored | 7))) return rc;
            uint16_t at;
            const DtmCode rc = DtmIdxFindInsertPos(box->slot, index, box->defs.data(), defsLength, &at, 0);
            return rc == dtm::kNotFound ? dtm::kOk : rc;
        };
        if (isNew) return admit();
        DtmListEntry found;
        const DtmCode listed = DtmItemListFind(index, item, &found);
        if (listed == dtm::kNotFound) return admit();
        if (listed) return listed;
        if (e.indexType == 1 && !IdxMatch(box->slot, index, record, box->defs, stored)) {
            if (const DtmCode rc = DtmItemListRemove(index, item)) return rc;
            return dtm::kOk;
        }
        uint8_t attribute = found.attribute;
        if ((e.flags & 0x82) == 0x82) attribute |= 1;
        DtmEntryRecord entry{found.offset, found.position, attribute};
        const DtmCode rc = DtmIdxReposition(box->slot, index, box->defs.data(), defsLength, &entry, 0);
        return rc == dtm::kNotFound ? dtm::kOk : rc;
    });
}

DtmCode ItemIndexMark(DtmBox* box, uint16_t item, bool isAttr, uint8_t stored) {
    return ForEachLink(box, [&](const LinkEntry& e, int index) -> DtmCode {
        DtmListEntry found;
        const DtmCode listed = DtmItemListFind(index, item, &found);
        if (listed == dtm::kNotFound) return dtm::kOk;
        if (listed) return listed;
        uint8_t attribute = found.attribute;
        if ((e.flags & 0x82) == 0x82) attribute |= 1;
        if (isAttr) attribute = static_cast<uint8_t>((attribute & 0x0F) | (stored & 0xF0));
        return attribute != found.attribute ? Write8(index, found.offset + 2, attribute) : dtm::kOk;
    });
}

DtmCode ItemListUpkeepOnDelete(DtmBox* box, uint16_t item) {
    return ForEachLink(box, [&](const LinkEntry& e, int index) -> DtmCode {
        if ((e.flags & 0x82) == 0x82) {
            DtmListEntry found;
            const DtmCode listed = DtmItemListFind(index, item, &found);
            if (listed == dtm::kNotFound) return dtm::kOk;
            if (listed) return listed;
            return DtmItemListClearMarks(index, found.offset + 2);
        }
        return DtmItemListRemove(index, item);
    });
}

}  // namespace boxdb
