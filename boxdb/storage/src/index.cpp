// Index files: their sections, the linked-file lists of boxes, creating,
// deleting and copying index files. The item list and its entries are in
// index_list.cpp, navigation and search in index_search.cpp.
//
// Names stored in a box's linked-file list or in an index's section 1 are
// outside input: they are resolved beside the box (or on its drive) and
// refused when they would leave the base path.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "boxdb/dtmsearch.h"
#include "index_parts.h"

namespace boxdb {

using namespace idx;

namespace {

// Starting header of a new index. DtmIdxCreate overwrites byte 2 according to the type; DtmIdxOpen
// later tests bytes 0, 2 and 3 and refuses a file shorter than these 24 bytes. The offset of the
// item list is read at byte 4 and that of the section list at byte 8.
const uint8_t kIndexTemplate[24] = {0xFF, 0x00, 0x1B, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};


// Where a name's file-name part begins: after its last separator, else
// after its first "-", else at 0.
size_t FilePart(const std::string& name) {
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) return slash + 1;
    // With no separator, "x-a.idx" gives 2, so "x-" counts as the name's prefix just as a
    // directory would. A result of 0 tells DtmLinkPathKind that the name has no prefix.
    const size_t dash = name.find('-');
    return dash != std::string::npos ? dash + 1 : 0;
}

// Includes the colon. A name without one gives an empty string, so two names without a drive count
// as being on the same drive.
std::string DriveOf(const std::string& name) {
    const size_t colon = name.find(':');
    return colon != std::string::npos ? name.substr(0, colon + 1) : std::string();
}

// A stored name that stays under the base path.
bool SafeStored(const std::string& s) {
    if (s.empty() || s[0] == '\\' || s[0] == '/') return false;
    if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
    size_t start = 0;
    // The loop runs one step past the last character so that the final component is tested too:
    // "a\.." is refused at i == s.size(). Only a component of exactly two dots is refused; "..x"
    // passes.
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

// Repeats the SafeStored test on the joined path, because the prefix comes from the box or index
// name and was not tested with the stored part. The length test leaves room for the closing zero:
// a 520-byte buffer takes at most 519 characters.
bool Emit(char* out, size_t size, const std::string& path) {
    if (!SafeStored(path) || path.size() >= size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

namespace idx {

// Drops spaces anywhere in the name, not just at its ends, so "MY BOX" and "MYBOX" compare equal
// wherever both sides pass through here. A null pointer gives an empty string.
std::string Strip(const char* s) {
    std::string out;
    for (; s && *s; ++s) {
        if (*s != ' ') out += *s;
    }
    return out;
}

// Finds the item list through the offset at byte 4 of the index. An index without a list is not an
// error: it returns kOk with offset kNone and count 0, so callers must test the offset before they
// read entries.
DtmCode GetList(int slot, ListInfo* info) {
    uint32_t at;
    if (const DtmCode rc = Read32(slot, 4, &at)) return rc;
    info->offset = at;
    info->count = 0;
    if (at == kNone) return dtm::kOk;
    const uint32_t size = DtmFileGetSize(slot);
    if (at > size || size - at < 4) return dtm::kDamaged;
    if (const DtmCode rc = Read16(slot, at, &info->count)) return rc;
    // A list takes a 2-byte count, 4 bytes per entry and a 2-byte end marker, so 3 entries need 16
    // bytes. The test above guarantees size - at does not wrap.
    if (4u * info->count + 4 > size - at) return dtm::kDamaged;
    return dtm::kOk;
}

// Expects a list that GetList has accepted and whose offset is not kNone; the + 2 skips the count
// word.
DtmCode ReadEntries(int slot, const ListInfo& list, std::vector<uint8_t>* out) {
    out->resize(4u * list.count);
    return ReadExact(slot, list.offset + 2, out->data(), 4u * list.count);
}

// Writes count, entries and end marker in one piece, then sets the file's end right behind them.
// The item list must therefore be the last thing in the file: whatever lay after it is cut off.
// The count is 16 bits wide, so callers have to limit the number of entries.
DtmCode WriteList(int slot, uint32_t offset, const std::vector<uint8_t>& entries) {
    std::vector<uint8_t> bytes(2 + entries.size() + 2);
    Put16(bytes.data(), static_cast<uint16_t>(entries.size() / 4));
    std::copy(entries.begin(), entries.end(), bytes.begin() + 2);
    Put16(bytes.data() + bytes.size() - 2, kEndMarker);
    if (const DtmCode rc = WriteExact(slot, offset, bytes.data(), static_cast<uint32_t>(bytes.size()))) return rc;
    return DtmFileSetSize(slot, offset + static_cast<uint32_t>(bytes.size()));
}

// Turns the box name stored in section 1 into a path relative to the index's own name. The codes
// differ on purpose for callers: kCannotOpen means the index names no box, which Relink accepts as
// nothing to do, while an empty, overlong or unresolvable name gives kNotFound.
DtmCode OwnerPath(int index, const std::string& indexName, std::string* path) {
    uint32_t length, data;
    const DtmCode rc = DtmIdxFindSection(index, 1, &length, &data);
    if (rc == dtm::kNotFound || rc == dtm::kRefused) return dtm::kCannotOpen;
    if (rc) return rc;
    if (length == 0 || length > 259) return dtm::kNotFound;
    std::string stored(length, '\0');
    if (ReadExact(index, data, stored.data(), length)) return dtm::kDamaged;
    // The section may be longer than the name it holds; the name ends at the first zero byte, if
    // there is one.
    stored.resize(strnlen(stored.c_str(), stored.size()));
    char out[520];
    const int kind = DtmPathKind(stored.c_str(), indexName.c_str());
    if (!DtmBuildPath(out, sizeof out, indexName.c_str(), stored.c_str(), kind)) return dtm::kNotFound;
    *path = out;
    return dtm::kOk;
}

// Uses the caller's box when its name matches the index's owner, and otherwise opens the owner by
// path. With a reused handle, opened is not set here, which tells the two cases apart.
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
    // Set before the definition block is read, so the Owner already records the open slot if that
    // read fails.
    owner->opened = true;
    uint8_t* block;
    uint32_t length;
    if (const DtmCode rc = DtmReadDefBlock(slot, &block, &length)) return rc;
    // The block is copied into the Owner because the memory from DtmReadDefBlock has to be given
    // back with DtmMemFree.
    owner->defs.assign(block, block + length);
    DtmMemFree(block);
    return dtm::kOk;
}

}  // namespace idx


// On success the caller owns *block and must release it with DtmMemFree. The pointer is cleared
// first, so it is null if the owner cannot be resolved or opened. The box is closed again whether
// or not the read succeeds.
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
    // Joins a stored name to its box according to the path kind that DtmLinkPathKind chose: 1 is
    // beside the box, 2 is on the box's drive, 3 is the name as it stands. DtmAddLink cuts names
    // down by the same kinds, so a change here must be matched there.
    const std::string stored = Strip(storedName), box = Strip(boxName);
    if (!SafeStored(stored)) return false;
    switch (kind) {
        // For box "data\main" and stored "a.idx", FilePart gives 5 and the result is "data\a.idx".
        case 1: return Emit(out, size, box.substr(0, FilePart(box)) + stored);
        case 2: {
            std::string rest = stored;
            while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
            return Emit(out, size, DriveOf(box) + rest);
        }
        case 3: return Emit(out, size, stored);
        // The kind can come from a box's link entry, so an unknown value is refused and not
        // treated as a default.
        default: return false;
    }
}

// Decides how much of a's path must be kept to find it again from b. With a "sub\a.idx" and b
// "main" the drives are equal (both empty) but the prefixes "sub\" and "" differ, giving 2. A bare
// file name gives 1 before drives are even compared.
uint8_t DtmLinkPathKind(const char* a, const char* b) {
    const std::string x = Strip(a), y = Strip(b);
    if (FilePart(x) == 0) return 1;
    if (DriveOf(x) != DriveOf(y)) return 3;
    if (x.substr(0, FilePart(x)) != y.substr(0, FilePart(y))) return 2;
    return 1;
}

// Same rule as for links with the roles exchanged: the index takes the place of the box, and the
// stored box name is resolved beside it.
bool DtmMakeOwnerPath(char* out, size_t size, const char* indexName, const char* stored, uint8_t kind) {
    return DtmMakeLinkPath(out, size, stored, indexName, kind);
}

int DtmPathKind(const char* stored, const char* own) { return DtmLinkPathKind(stored, own); }

// Takes the own name before the stored one, while DtmMakeLinkPath wants them the other way round;
// the call swaps them.
bool DtmBuildPath(char* out, size_t size, const char* own, const char* stored, int kind) {
    return DtmMakeLinkPath(out, size, stored, own, static_cast<uint8_t>(kind));
}

// ---- Sections ----

int DtmIdxOpen(const char* name, uint8_t* kind, uint8_t mode) {
    const int slot = DtmFileOpen(name, mode);
    // A file that cannot be opened and one that is not an index give the same result. Callers
    // accept a slot from 0 to 255 and treat anything else as failure.
    if (slot < 0) return static_cast<int>(kHostNotFound);
    uint8_t sig[4];
    // The first four bytes are read before the size is checked; a file too short for them fails in
    // ReadExact. Byte 2 must be 27 or 28, the two values DtmIdxCreate writes.
    if (ReadExact(slot, 0, sig, 4) || sig[0] != 0xFF || (sig[2] != 27 && sig[2] != 28) || (sig[3] & 0xF0) != 0x30 ||
        DtmFileGetSize(slot) < 24) {
        DtmFileClose(slot);
        return static_cast<int>(kHostNotFound);
    }
    if (kind) *kind = sig[2];
    return slot;
}

// Walks the section list: a type byte, a 16-bit length, then the data. With 5 data bytes at offset
// 24, the data starts at 27 and the next section at 32. kRefused means the index has no section
// list at all; kNotFound sets *dataOffset to the place where the list ends, which WriteSection
// uses as its insertion point.
DtmCode DtmIdxFindSection(int slot, uint8_t type, uint32_t* length, uint32_t* dataOffset) {
    uint32_t at;
    if (const DtmCode rc = Read32(slot, 8, &at)) return rc;
    if (at == kNone) return dtm::kRefused;
    const uint32_t size = DtmFileGetSize(slot);
    while (at < size) {
        uint8_t head[3];
        uint32_t n = 3;
        if (DtmFileReadAt(slot, at, head, &n)) return dtm::kDamaged;
        // A zero type byte ends the list, and so does the end of the file.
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

// Returns -1 for a missing or empty section and for a failed read, so a stored 0 stays distinct
// from no value.
int DtmIdxReadByteSection(int slot, uint8_t type) {
    uint32_t length, data;
    uint8_t b;
    if (DtmIdxFindSection(slot, type, &length, &data) || length < 1 || ReadExact(slot, data, &b, 1)) return -1;
    return b;
}

namespace {

// Inserts or replaces one section in place. *change reports by how many bytes the data behind it
// moved; the item list's offset is not corrected here but by DtmIdxPutSection, so other code
// should go through that method.
DtmCode WriteSection(int slot, uint8_t type, const void* data, uint32_t length, int64_t* change) {
    if (length > 0xFFFF) return dtm::kDamaged;
    uint32_t list;
    if (const DtmCode rc = Read32(slot, 8, &list)) return rc;
    std::vector<uint8_t> section(3 + length);
    section[0] = type;
    Put16(section.data() + 1, static_cast<uint16_t>(length));
    if (length) std::memcpy(section.data() + 3, data, length);
    if (list == kNone) {
        // The first section also brings the zero byte that ends the list. With 5 data bytes, 3 + 5
        // + 1 = 9 bytes go in at offset 24, right behind the header.
        section.push_back(0);
        const uint32_t size = DtmFileGetSize(slot);
        // A file longer than its header already holds something, such as an item list, which has
        // to be moved up before the section is written.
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
            // The list ran to the end of the file without a closing zero byte, so one is added.
            section.push_back(0);
            *change = static_cast<int64_t>(section.size()) - 1;
            // Reached when the section offset in the header itself lies beyond the end of the
            // file.
            if (at > DtmFileGetSize(slot)) return dtm::kDamaged;
            return WriteExact(slot, at, section.data(), static_cast<uint32_t>(section.size()));
        }
        // The gap opens in front of the closing zero byte, which moves up and still ends the list.
        if (const DtmCode rc = DtmFileInsertGap(slot, at, static_cast<uint32_t>(section.size()))) return rc;
        *change = static_cast<int64_t>(section.size());
        return WriteExact(slot, at, section.data(), static_cast<uint32_t>(section.size()));
    }
    if (found) return found;
    // Only the difference is inserted or removed, at the tail of the old data. Going from 10 bytes
    // to 4 deletes 6 bytes at at + 4 and makes *change -6.
    if (length > oldLength) {
        if (const DtmCode rc = DtmFileInsertGap(slot, at + oldLength, length - oldLength)) return rc;
    } else if (length < oldLength) {
        if (const DtmCode rc = DtmFileDeleteRange(slot, at + length, oldLength - length)) return rc;
    }
    *change = static_cast<int64_t>(length) - oldLength;
    // at points to the data, so the section's 16-bit length lies two bytes before it.
    if (const DtmCode rc = Write16(slot, at - 2, static_cast<uint16_t>(length))) return rc;
    return length ? WriteExact(slot, at, data, length) : dtm::kOk;
}

// Keeps the compiled sections in step with their text: section 3 compiles into 128 and section 2
// into 129. Other types need no work. When the compiler returns kCannotOpen, the result is still
// kOk and no compiled section is written.
DtmCode CompileSections(int slot, uint8_t type) {
    auto compileCondition = [&]() -> DtmCode {
        uint32_t length, data;
        // A text of 4 bytes or fewer counts as nothing to compile. The upper limit leaves room for
        // the zero byte added behind the text.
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
        // Room for 3 bytes per 6 characters of text, rounded up by one group: 20 characters give 3
        // * (3 + 1) = 12 bytes.
        std::vector<uint8_t> out(3 * (length / 6 + 1));
        int compiled = 0;
        const DtmCode rc = DtmKeyCompile(slot, text.data(), length, out.data(), static_cast<uint32_t>(out.size()), -1, &compiled);
        if (rc == dtm::kCannotOpen) return dtm::kOk;
        if (rc) return rc;
        if (const DtmCode put = DtmIdxPutSection(slot, 129, out.data(), static_cast<uint32_t>(compiled))) return put;
        // A new key also recompiles the condition, after section 129 has been written.
        return compileCondition();
    }
    return dtm::kOk;
}

// Renews the index's entry in its owner's linked-file list, so that the flags, kind and index type
// held there match the index. An index that names no box is left unlinked and gives kOk.
DtmCode Relink(int index, const std::string& indexName, uint8_t flags, uint8_t kind, uint8_t indexType) {
    std::string owner;
    const DtmCode rc = OwnerPath(index, indexName, &owner);
    if (rc == dtm::kCannotOpen) return dtm::kOk;
    if (rc) return dtm::kDamaged;
    uint8_t box;
    if (DtmBoxOpenFile(owner.c_str(), &box)) return dtm::kCannotOpen;
    DtmCode result = dtm::kOk;
    // Without this mode bit the box is left unchanged and the result is still kOk.
    if (DtmFileGetMode(box) & 2) {
        // Removing first keeps the index from being listed twice. The result is ignored because
        // the index may not be listed yet, as with a fresh copy.
        DtmRemoveLink(box, indexName.c_str());
        result = DtmAddLink(box, indexName.c_str(), flags, kind, indexType, DtmLinkPathKind(indexName.c_str(), owner.c_str()));
    }
    DtmFileClose(box);
    return result;
}

DtmCode UpdateLink(int index, uint8_t type) {
    // Sections 1, 4 and 32 decide which box lists the index and what its entry says; a change to
    // another section does not touch the box.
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
    // The section is stored before it is compiled, so when kSyntax is returned the new text is
    // already in the file.
    DtmCode rc = DtmIdxPutSection(slot, type, data, length);
    if (!rc) rc = CompileSections(slot, type);
    if (rc == dtm::kOk || (!strict && rc == dtm::kSyntax)) {
        const DtmCode linked = UpdateLink(slot, type);
        // An earlier error is kept; a failed link update is reported only when there was none.
        if (!rc) rc = linked;
    }
    DtmFileClose(slot);
    return rc;
}

}  // namespace

// Stores a section and repairs what depends on it. Callers that change text sections must still
// call CompileSections, which itself stores its results through this method.
DtmCode DtmIdxPutSection(int slot, uint8_t type, const void* data, uint32_t length) {
    // Read before the write, since writing section 32 replaces the value.
    const int oldType = DtmIdxReadByteSection(slot, 32);
    int64_t change = 0;
    if (const DtmCode rc = WriteSection(slot, type, data, length, &change)) return rc;
    uint32_t list;
    if (const DtmCode rc = Read32(slot, 4, &list)) return rc;
    // The item list lies behind the sections. A new section with 5 data bytes in an existing
    // section list moves an item list from 40 to 48, and the offset at byte 4 must follow.
    if (list != kNone && change) {
        if (const DtmCode rc = Write32(slot, 4, static_cast<uint32_t>(list + change))) return rc;
    }
    // When the index type changes from 1 to something else, entries flagged under the old type are
    // dropped from the item list.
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
    // *size is the buffer's capacity on entry and the section's full length on return. With
    // capacity 10 and a section of 25 bytes, 10 bytes are copied, *size becomes 25 and the result
    // is kTooSmall. A capacity of 0 just asks for the length and gives kOk.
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
    // The work runs in a lambda so that the slot is closed on every early return.
    auto run = [&]() -> DtmCode {
        uint32_t length, data;
        if (const DtmCode rc = DtmIdxFindSection(slot, type, &length, &data)) return rc == dtm::kRefused ? dtm::kNotFound : rc;
        // Removes the 3-byte section head together with the data, then the item list's offset is
        // moved back by the same amount.
        if (const DtmCode rc = DtmFileDeleteRange(slot, data - 3, length + 3)) return rc;
        uint32_t list;
        if (const DtmCode rc = Read32(slot, 4, &list)) return rc;
        if (list != kNone) {
            if (const DtmCode rc = Write32(slot, 4, list - length - 3)) return rc;
        }
        // Without section 4 the link entry's flags become 0, and the item list is purged to match.
        // Of the purge's results only kDamaged is passed on.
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

// Prefers the compiled condition in section 128 and compiles the text of section 3 when there is
// none. An empty section 128 means there is no condition, and the text is then not consulted. The
// open box slot is handed to the compiler, where CompileSections passes -1.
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
    // Stores just what the path kind cannot restore: kind 2 drops the drive, kind 1 keeps the file
    // part, and other kinds keep the whole name.
    std::string stored = pathKind == 2 ? whole.substr(DriveOf(whole).size()) : pathKind == 1 ? whole.substr(FilePart(whole)) : whole;
    if (!SafeStored(stored) || stored.size() > 255) return dtm::kDamaged;
    uint32_t record, total;
    if (const DtmCode rc = Read32(boxSlot, hdr::kLinks, &record)) return rc;
    if (record == kNone) {
        // The first link creates the record: a 6-byte head (type word, then 32-bit body length)
        // and a body of 512 bytes that starts with a zero word, the mark of an empty list.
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
    // The box header keeps the record's full size and the record its body length; they must differ
    // by exactly the 6-byte head.
    if (!RecordInFile(boxSlot, record, &length, &item) || item != kLinkList || total != length + 6) return dtm::kDamaged;
    std::vector<uint8_t> body(length);
    if (const DtmCode rc = ReadExact(boxSlot, record + 6, body.data(), length)) return rc;
    uint32_t used = 0;
    // Finds the end of the list. An entry is a 16-bit length followed by that many bytes, and a
    // length of 0 or 0xFFFF ends the list.
    while (length - used >= 2) {
        const uint16_t n = Get16(body.data() + used);
        if (n == 0 || n == 0xFFFF) break;
        if (n > length - used - 2) return dtm::kDamaged;
        used += 2u + n;
    }
    // Counts the bytes after the length word: 10 fixed bytes, the name and at least one zero, kept
    // even. A name of 7 characters gives 18, one of 8 gives 20.
    const uint16_t n = static_cast<uint16_t>((stored.size() + 12) & ~1u);
    // Asks for the entry (n + 2), the end word and 2 spare bytes. The longest name, 255
    // characters, needs 266 + 6 = 272 bytes, so growing once by 512 is enough.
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
    // The new entry overwrote the old end word, so a new one follows it. Entry and end word
    // together are the n + 4 bytes written; earlier entries are not touched on disk.
    Put16(e + 2 + n, 0);
    return WriteExact(boxSlot, record + 6 + used, e, n + 4u);
}

// Resolves the stored names to paths and compares those with the given name, because the same file
// can be stored in different forms. The first match is removed and the search ends there; no match
// gives kNotFound.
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
        // Entry offsets are file positions, so the record's start and its head are subtracted to
        // index the body. The length word adds 2 to the entry's size.
        const uint32_t at = e.offset - record - 6, size = e.length + 2u;
        body.erase(body.begin() + at, body.begin() + at + size);
        // Later entries slide forward and the tail is filled up, so the body keeps its length and
        // the record's size stays valid.
        body.insert(body.end(), size, 0xFF);
        uint32_t used = 0;
        while (body.size() - used >= 2 && Get16(body.data() + used) != 0 && Get16(body.data() + used) != 0xFFFF) {
            used += 2u + Get16(body.data() + used);
        }
        if (used + 2 <= body.size()) Put16(body.data() + used, 0);
        if (const DtmCode rc = WriteExact(boxSlot, record + 6, body.data(), static_cast<uint32_t>(body.size()))) return rc;
        // Gives back 512 bytes when more than 1026 are unused. More than 514 stay free afterwards,
        // which exceeds the 272 bytes DtmAddLink needs at most, so the next link does not force
        // the list to grow again.
        if (body.size() - used > 1024 + 2 && body.size() > 512) {
            const uint32_t shorter = static_cast<uint32_t>(body.size()) - 512;
            uint8_t head[6];
            Put16(head, kFreeArea);
            // The cut-off tail becomes a record of its own: 6 bytes of head and 506 of body make
            // up the 512. For a body of 1536 bytes it starts at body offset 1024.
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

// ---- Files ----

DtmCode DtmIdxCreate(const char* name, uint8_t type) {
    DtmTrace(0x4201);
    const DtmCode found = DtmFileFind(name, nullptr, nullptr, 0);
    if (found == dtm::kOk) return dtm::kExists;
    // Only kCannotOpen is taken to mean that the name is free; any other result is handed back
    // without creating a file.
    if (found != dtm::kCannotOpen) return found;
    const int slot = DtmFileCreate(name, 3);
    if (slot < 0 || slot > 255) return DtmMapFileError(static_cast<uint32_t>(slot));
    uint8_t bytes[24];
    std::memcpy(bytes, kIndexTemplate, 24);
    // Type 18 gets kind 28, all others 27.
    bytes[2] = type == 18 ? 0x1C : 0x1B;
    const DtmCode rc = WriteExact(slot, 0, bytes, 24);
    DtmFileClose(slot);
    // A file whose header could not be written is removed, so a failed call leaves no partial
    // index behind.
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
    // The owner's name is stored inside the index, so it has to be read before the file is
    // deleted.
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
    // The file is deleted even when its owner cannot be found or opened. The earlier error is
    // still returned, so a failure code does not prove that the file still exists.
    const DtmCode deleted = DtmFileDelete(name);
    return rc ? rc : deleted;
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
        // Neither index has the section, so there is nothing to remove.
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
    // A text that does not compile is still copied; its syntax error does not stop the copy.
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
        // The whole file is copied first, item list included, and then one section is replaced by
        // the caller's data.
        if (const DtmCode rc = DtmFileCopyBlock(source.slot, target, DtmFileGetSize(source.slot), 0)) return rc;
        if (const DtmCode rc = DtmIdxPutSection(target, type, data, length)) return rc;
        const DtmCode compiled = CompileSections(target, type);
        if (compiled && compiled != dtm::kSyntax) return compiled;
        uint8_t kind;
        if (const DtmCode rc = ReadExact(target, 2, &kind, 1)) return rc;
        // Reads the owner from the copy, so when the replaced section is type 1 the copy is linked
        // to the newly named box.
        return Relink(target, SlotName(target), ByteSection(target, 4), kind, ByteSection(target, 32));
    };
    const DtmCode rc = run();
    DtmFileClose(target);
    // Closed first, then removed: a copy that failed at any step does not stay behind.
    if (rc) DtmFileDelete(newName);
    return rc;
}

// Filters the source's item list by the target's condition. With the same name for both, the list
// shrinks to the matching entries; otherwise the matches are added behind the entries the target
// already has. The target's list is written at the very end, so a stop during the filtering leaves
// it as it was.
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
    // One file under both names is opened once and its slot serves as source and target.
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
        // Gives the target the source's box name, key and index type, since the entries copied
        // later refer to items of that box. This must come before GetList on the target, because
        // changing sections moves its item list.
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
        // Entries with bit 0 of their last byte set are left out without being looked at.
        if (e[3] & 1) continue;
        uint32_t record;
        if (const DtmCode rc = LocateItem(owner.slot, Get16(e), &record)) return rc;
        // Bytes 0 and 1 of an entry hold the item number and byte 2 is passed on to the test. A
        // condition with the kNeighbour flag is not evaluated here: its entries are all kept.
        if ((condition[0] & condflag::kNeighbour) || Holds(owner.slot, record, condition, owner.defs, e[2])) {
            // The count word has 16 bits, so no entry is added once 65534 are held.
            if (kept.size() / 4 >= 0xFFFE) return dtm::kDamaged;
            kept.insert(kept.end(), e, e + 4);
        }
    }
    uint32_t at;
    if (const DtmCode rc = Read32(target, 4, &at)) return rc;
    // A target without a list gets one at the end of the file, as WriteList requires.
    if (at == kNone) {
        at = DtmFileGetSize(target);
        if (const DtmCode rc = Write32(target, 4, at)) return rc;
    }
    return WriteList(target, at, kept);
}

}  // namespace boxdb
