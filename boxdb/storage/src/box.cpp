// Box operations: creating, deleting, opening and closing boxes, the header
// values, usage, the item definitions and category totals.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "boxdb/dtmsearch.h"
#include "internal.h"

namespace boxdb {

namespace {

// Four entries in the layout EntryOf builds, back to back and without a count byte. DtmItemDefAdd
// puts the count 4 in front, so a change to the table means changing that number and the asserted
// size too.
const uint8_t kStandardDefs[] = {
    0x14, 0x00, 0x06, 0x0A, 'A', 'T', 'T', 'R', 0x83, 0x41, 0x83, 0x67, 0x83, 0x8A, 0x83, 0x72, 0x83, 0x85, 0x81, 0x5B, 0x83, 0x67,
    0x10, 0x00, 0x09, 0xFF, 't', 'P', 'I', 'D', 0x83, 0x56, 0x83, 0x93, 0x83, 0x4E, 0x83, 0x8D, 'I', 'D',
    0x0E, 0x00, 0x04, 0x06, 'm', 'D', 'T', 'M', 0x8F, 0x43, 0x90, 0xB3, 0x8E, 0x9E, 0x8D, 0x8F,
    0x11, 0x00, 0x09, 0xFF, 'm', 'I', 'S', 'C', 'P', 'I', 'M', '_', 'D', 'B', '_', 'D', 'A', 'T', 'A',
};
static_assert(sizeof kStandardDefs == 75);

bool IsStandardTag(const char tag[4]) {
    return DtmTagEqual(tag, "ATTR") || DtmTagEqual(tag, "MDTM") || DtmTagEqual(tag, "MISC") || DtmTagEqual(tag, "TPID");
}

// Builds a length word, type, second byte, four tag bytes and the name without a terminator. The
// length word does not count itself: a name of 5 bytes gives length 11 and an entry of 13 bytes.
// strnlen is used because a name may fill its array with no zero at the end.
std::vector<uint8_t> EntryOf(const DtmDefInput& in) {
    const size_t nameLength = strnlen(in.name, sizeof in.name);
    std::vector<uint8_t> e(2 + 6 + nameLength);
    Put16(e.data(), static_cast<uint16_t>(nameLength + 6));
    e[2] = in.type;
    e[3] = in.second;
    std::memcpy(e.data() + 4, in.tag, 4);
    std::memcpy(e.data() + 8, in.name, nameLength);
    return e;
}

// The entries of a definition block, each with its length word.
bool SplitDefs(const uint8_t* block, uint32_t size, std::vector<std::vector<uint8_t>>* out) {
    out->clear();
    // The count byte must exist before block[0] is read. With at starting at 1, this also keeps
    // the unsigned size - at from wrapping.
    if (size < 1) return false;
    uint32_t at = 1;
    for (uint32_t n = 0; n < block[0]; ++n) {
        if (size - at < 2) return false;
        const uint16_t length = Get16(block + at);
        // Compared by subtraction so that a large length cannot overflow the sum. It also keeps at
        // no greater than size for the next round.
        if (length > size - at - 2) return false;
        out->emplace_back(block + at, block + at + 2 + length);
        at += 2u + length;
    }
    // Bytes after the last counted entry are ignored, not treated as damage.
    return true;
}

// The entries of a box's definition block, read from the file.
DtmCode ReadDefEntries(int slot, std::vector<std::vector<uint8_t>>* entries) {
    uint8_t* block;
    uint32_t length;
    if (const DtmCode rc = DtmReadDefBlock(slot, &block, &length)) return rc;
    const bool ok = SplitDefs(block, length, entries);
    // SplitDefs has copied the entries by now, so the block can go whether or not the split
    // succeeded.
    DtmMemFree(block);
    return ok ? dtm::kOk : dtm::kDamaged;
}

// The reverse of SplitDefs. The count is a single byte, so callers must pass no more than 255
// entries.
std::vector<uint8_t> JoinDefs(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> block{static_cast<uint8_t>(entries.size())};
    for (const auto& e : entries) block.insert(block.end(), e.begin(), e.end());
    return block;
}

// SplitDefs accepts entries too short to hold a tag. For those, four zero bytes are returned so
// that a comparison can still read four characters. Otherwise the pointer leads into the entry and
// is valid only until the entry changes.
const char* TagOf(const std::vector<uint8_t>& entry) {
    return entry.size() >= 8 ? reinterpret_cast<const char*>(entry.data() + 4) : "\0\0\0\0";
}

// A name-based operation: opens the box, runs, closes on every path.
template <typename F>
DtmCode WithBox(const char* name, F&& run) {
    // The header handed to run is a copy read at opening, so writes made inside run do not show up
    // in it. The result of the close is dropped and the caller gets the code from run.
    uint8_t slot;
    uint8_t header[kHeaderSize];
    if (const DtmCode rc = DtmBoxReadHeader(name, &slot, header)) return rc;
    const DtmCode rc = run(static_cast<int>(slot), header);
    DtmFileClose(slot);
    return rc;
}

// A box counts as empty when it has no first record offset or when the first record is just the
// end marker. A record head that cannot be read counts as records, which sends the callers to
// RebuildBox instead of to the path that cuts the file.
bool HasRecords(int slot, const uint8_t* header) {
    const uint32_t first = Get32(header + hdr::kFirstRecord);
    if (first == kNone) return false;
    DtmRecordHead head;
    return !(DtmReadRecordHead(slot, first, &head) == dtm::kOk && head.item == kEndMarker);
}

// Puts the block where the old one began and ends the file right behind it, so it may be called
// only when HasRecords is false. The first record offset is cleared before a longer block can
// overwrite the place it points to. A block of 100 bytes at 5000 leaves a file of 5100 bytes.
DtmCode WriteDefsNoRecords(int slot, const uint8_t* header, const std::vector<uint8_t>& block) {
    const uint32_t at = Get32(header + hdr::kDefOffset);
    if (const DtmCode rc = Write32(slot, hdr::kFirstRecord, kNone)) return rc;
    if (const DtmCode rc = WriteExact(slot, at, block.data(), static_cast<uint32_t>(block.size()))) return rc;
    if (const DtmCode rc = Write32(slot, hdr::kDefLength, static_cast<uint32_t>(block.size()))) return rc;
    return DtmFileSetSize(slot, at + static_cast<uint32_t>(block.size()));
}

// Passed through RebuildBox as the untyped context of EditRecord. A default instance leaves the
// fields as they are, which DtmItemDefChange relies on when only the block changes size.
struct FieldEdit {
    int insertCount = 0;   // empty fields appended to every item record
    int removeField = 0;   // the field (from 1) taken out of every item record
    uint32_t fields = 0;   // the old definition count
};

// Keeps the fields of a record in step with the order of the definitions. removeField 3 erases
// index 2, and a record with fewer fields than that is left as it is. New fields go at the end
// because DtmItemDefAdd appends its definitions there.
bool EditRecord(RecordImage& rec, void* context) {
    const auto* edit = static_cast<const FieldEdit*>(context);
    if (edit->removeField && static_cast<size_t>(edit->removeField) <= rec.fields.size()) {
        rec.fields.erase(rec.fields.begin() + (edit->removeField - 1));
    }
    for (int i = 0; i < edit->insertCount; ++i) rec.fields.emplace_back();
    return true;
}

// The result of relinking is dropped, so a condition that cannot be rebuilt does not stop the
// rescan, whose code is returned.
DtmCode AfterDefinitions(int slot) {
    DtmRelinkConditions(slot);
    return DtmBoxRescan(slot, static_cast<uint8_t>(DriveOfName(SlotName(slot).c_str())));
}

}  // namespace

// A nonzero flag skips the drive setup. Otherwise both drives are set up even if the first one
// fails, and the earlier failure is the one reported.
DtmCode DtmEngineInit(int flag) {
    DtmTrace(0x4001);
    if (flag) return dtm::kOk;
    const DtmCode first = DtmDriveInit(0);
    const DtmCode second = DtmDriveInit(1);
    return first ? first : second;
}

DtmCode DtmDriveInit(uint8_t drive) {
    DtmTrace(0x4002);
    DtmReleasePrefix(drive == 0 ? "F0:" : "F1:");
    return DtmDriveRecount(drive);
}

DtmCode DtmBoxCreate(const char* box, uint32_t appId) {
    DtmTrace(0x4003);
    const DtmCode found = DtmFileFind(box, nullptr, nullptr, 0);
    if (found == dtm::kOk) return dtm::kExists;
    // kCannotOpen is the answer that lets creation go on, as the name is not in use. Other
    // failures of the search go back to the caller.
    if (found != dtm::kCannotOpen) return found;
    const int slot = DtmFileCreate(box, 3);
    if (slot < 0 || slot > 255) return DtmMapFileError(static_cast<uint32_t>(slot));
    // The image is the header and one directory page. Fields not set below keep their 0xFF bytes,
    // among them the definition offset, which DtmItemDefAdd later checks to see whether a first
    // block is needed.
    std::vector<uint8_t> image(kHeaderSize + kDirPageSize, 0xFF);
    image[1] = 0x00;
    image[2] = 0x10;
    image[3] = 0x30;
    Put32(image.data() + hdr::kDirectory, kHeaderSize);
    Put32(image.data() + hdr::kAppId, appId);
    image[hdr::kFlags] = 0;
    Put32(image.data() + hdr::kFreeBytes, 0);
    Put16(image.data() + hdr::kCount, 0);
    Put16(image.data() + hdr::kNextFree, 1);
    Put16(image.data() + hdr::kHighest, 0);
    const DtmCode rc = WriteExact(slot, 0, image.data(), static_cast<uint32_t>(image.size()));
    DtmFileClose(slot);
    // A partly written box is removed again, after its slot has been closed.
    if (rc) DtmFileDelete(box);
    return rc;
}

// Returns a handle that keeps the file open until DtmBoxClose, or null on failure. The box must
// already have a definition block, and its name needs a dash at index 5 or lower: "ABCDE-X" gives
// the prefix "ABCDE-".
DtmBox* DtmBoxOpen(const char* name) {
    DtmTrace(0x4005);
    uint8_t slot;
    uint8_t header[kHeaderSize];
    if (!name || DtmBoxReadHeader(name, &slot, header)) return nullptr;
    auto box = std::make_unique<DtmBox>();
    box->slot = slot;
    // Failures after the header was read must leave through here, or the slot would stay open. The
    // unique_ptr frees the handle itself.
    auto fail = [&]() -> DtmBox* {
        DtmFileClose(slot);
        return nullptr;
    };
    if (Get32(header + hdr::kDefOffset) == kNone) return fail();
    const char* dash = std::strchr(name, '-');
    if (!dash || dash - name > 5) return fail();
    box->prefix.assign(name, static_cast<size_t>(dash - name + 1));
    box->name = name;
    uint8_t* block;
    uint32_t length;
    if (DtmReadDefBlock(slot, &block, &length)) return fail();
    // The handle works from its own copy of the block, taken at opening.
    box->defs.assign(block, block + length);
    DtmMemFree(block);
    std::vector<std::vector<uint8_t>> entries;
    // The split entries are not kept. This only checks that the lengths in the block fit together
    // before the handle is given out.
    if (!SplitDefs(box->defs.data(), length, &entries)) return fail();
    uint32_t work = Get32(header + hdr::kWorkSize);
    if (work == kNone || work == 0) work = kDefaultWork;
    // The stored size is not checked when it is set, so the limits are applied here: 500 becomes
    // 1024, and a missing or zero size has already become the default.
    box->configuredWork = std::clamp<uint32_t>(work, 1024, kMaxWork);
    // Clears bit 0 of the flags byte and keeps the others. The write is tried only if the slot's
    // mode has the bit for 2, so a box opened without it can still be used.
    if (DtmFileGetMode(slot) & 2) {
        if (Write8(slot, hdr::kFlags, static_cast<uint8_t>(header[hdr::kFlags] & ~1))) return fail();
    }
    return box.release();
}

DtmCode DtmBoxClose(DtmBox* box) {
    DtmTrace(0x4006);
    if (!box) return dtm::kDamaged;
    DtmCode deleted = dtm::kOk;
    // The pending item is deleted first because that needs the open slot. The handle is freed even
    // if the delete or the close fails, so the caller must not use it again; a failed delete takes
    // precedence in the result.
    if (box->state & 2) deleted = DtmItemDelete(box, box->pendingNumber);
    const DtmCode closed = DtmFileClose(box->slot);
    delete box;
    return deleted ? deleted : closed;
}

uint8_t DtmBoxDefCount(DtmBox* box) { return box ? box->DefCount() : dtm::kDamaged; }
int DtmBoxSlot(DtmBox* box) { return box ? box->slot : -1; }

DtmCode DtmBoxGetUsage(const char* box, uint32_t* bytes, uint16_t* count) {
    DtmTrace(0x4007);
    return WithBox(box, [&](int slot, const uint8_t* header) {
        *count = Get16(header + hdr::kCount);
        // The result is file size less first record offset less links length: 10000, 4000 and 500
        // give 5500. Values that contradict each other give 0, since the unsigned subtraction
        // would wrap.
        const uint32_t first = Get32(header + hdr::kFirstRecord);
        uint32_t links = Get32(header + hdr::kLinksLength);
        if (links == kNone) links = 0;
        const uint32_t size = DtmFileGetSize(slot);
        *bytes = first == kNone || first > size || size - first < links ? 0 : size - first - links;
        return dtm::kOk;
    });
}

DtmCode DtmBoxSetAppId(const char* box, const uint8_t id[4]) {
    return WithBox(box, [&](int slot, const uint8_t*) { return WriteExact(slot, hdr::kAppId, id, 4); });
}

// There is no result code, and id stays untouched if the box cannot be read. A caller that needs
// to notice this must fill id beforehand.
void DtmBoxGetAppId(const char* box, uint8_t id[4]) {
    WithBox(box, [&](int, const uint8_t* header) {
        std::memcpy(id, header + hdr::kAppId, 4);
        return dtm::kOk;
    });
}

// The value is stored as given; DtmBoxOpen applies the default and the limits when it reads it.
DtmCode DtmBoxSetWorkSize(const char* box, uint32_t bytes) {
    return WithBox(box, [&](int slot, const uint8_t*) { return Write32(slot, hdr::kWorkSize, bytes); });
}

// Most codes are a count of kilobytes, so 20 gives 20480. The codes 251 to 254 stand for 450, 400,
// 350 and 300 kilobytes, falling as the code rises, and 0 and 255 both give 10 kilobytes.
uint32_t DtmWorkSizeOfCode(uint8_t code) {
    switch (code) {
        case 0: case 255: return 10240;
        case 251: return 460800;
        case 252: return 409600;
        case 253: return 358400;
        case 254: return 307200;
        default: return code * 1024u;
    }
}

DtmCode DtmBoxSetWorkSizeCode(const char* box, uint8_t code) { return DtmBoxSetWorkSize(box, DtmWorkSizeOfCode(code)); }

// Writes only if the mode is not 0 yet. Whatever goes wrong, an unreadable box included, is
// reported as kRefused.
DtmCode DtmBoxKeepDeleted(const char* box) {
    const DtmCode rc = WithBox(box, [&](int slot, const uint8_t* header) {
        return header[hdr::kDeleteMode] ? Write8(slot, hdr::kDeleteMode, 0) : dtm::kOk;
    });
    return rc ? dtm::kRefused : dtm::kOk;
}

DtmCode DtmBoxPurgeMarked(const char* box) {
    DtmTrace(0x400B);
    return WithBox(box, [&](int slot, const uint8_t* header) -> DtmCode {
        // Switches the delete mode on if DtmBoxKeepDeleted had set it to 0; other values are kept.
        if (header[hdr::kDeleteMode] == 0 && Write8(slot, hdr::kDeleteMode, 0xFF)) return dtm::kRefused;
        std::vector<LinkEntry> links;
        const DtmCode listed = ReadLinks(slot, &links);
        if (listed == dtm::kNotFound) return dtm::kOk;
        if (listed) return dtm::kRefused;
        uint64_t freed = 0;
        const std::string boxName = SlotName(slot);
        for (const LinkEntry& e : links) {
            // Only links with the bit for 2 are purged. For those, the listed items are freed,
            // then the index file is deleted and its link removed.
            if (!(e.flags & 2)) continue;
            char path[520];
            if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), boxName.c_str(), e.pathKind)) return dtm::kRefused;
            const int index = DtmFileOpen(path, 1);
            if (index < 0) return dtm::kRefused;
            uint32_t list;
            uint16_t count = 0;
            // The word at offset 4 of the index leads to the item list: a 16-bit count, then
            // 4-byte entries. Entry 3 therefore starts at list + 14.
            DtmCode rc = Read32(index, 4, &list);
            if (!rc && list != kNone) rc = Read16(index, list, &count);
            for (uint32_t i = 0; !rc && list != kNone && i < count; ++i) {
                uint8_t entry[4];
                if ((rc = ReadExact(index, list + 2 + 4 * i, entry, 4))) break;
                if (Get16(entry) == kEndMarker) break;
                if (entry[2] & 2) continue;
                DtmDirCursor cursor{};
                uint32_t length;
                uint16_t item;
                // An item that cannot be located, or whose record does not lie in the file, is
                // passed over and does not fail the purge.
                if (DtmDirLocate(slot, Get16(entry), &cursor) || !RecordInFile(slot, cursor.record, &length, &item)) continue;
                // The record takes 6 bytes more than its length, so a length of 94 frees 100
                // bytes.
                freed += length + 6u;
                if ((rc = Write16(slot, cursor.record, kFreeArea)) || (rc = Write32(slot, cursor.slotOffset, 0))) break;
                if ((rc = DtmItemCountDown(slot))) break;
            }
            // The index has to be closed on success and failure alike, and before its file is
            // deleted.
            DtmFileClose(index);
            if (rc || DtmFileDelete(path) || DtmRemoveLink(slot, path)) return dtm::kRefused;
        }
        if (freed) {
            DriveTotalOf(slot) += static_cast<uint32_t>(freed);
            // The counter is changed by a signed 32-bit amount, so the 64-bit sum is capped to
            // stay positive.
            return DtmAddFreeBytes(slot, static_cast<int32_t>(std::min<uint64_t>(freed, 0x7FFFFFFF)));
        }
        return dtm::kOk;
    });
}

// If the box opens and its links can be read, the linked index files are deleted and then the box.
// Otherwise the box file is deleted by name, and the index files on the drive are searched for
// those that name it as their box.
DtmCode DtmBoxDelete(const char* box) {
    DtmTrace(0x4004);
    const int slot = DtmFileOpen(box, 0x41);
    if (slot >= 0) {
        std::vector<LinkEntry> links;
        const DtmCode listed = ReadLinks(slot, &links);
        // kNotFound means that the box has no links, so the list is empty and the box can be
        // deleted directly.
        if (listed == dtm::kOk || listed == dtm::kNotFound) {
            for (const LinkEntry& e : links) {
                char path[520];
                if (DtmMakeLinkPath(path, sizeof path, e.name.c_str(), box, e.pathKind)) DtmFileDelete(path);
            }
            DtmFileClose(slot);
            return DtmFileDelete(box);
        }
        DtmFileClose(slot);
    }
    // kCannotOpen does not end the work here, because index files may remain even when the box
    // file is gone.
    const DtmCode rc = DtmFileDelete(box);
    if (rc != dtm::kOk && rc != dtm::kCannotOpen) return rc;
    // The index files of the drive that name this box.
    std::string pattern(box);
    const size_t colon = pattern.find(':');
    pattern = (colon != std::string::npos && colon < 6 ? pattern.substr(0, colon + 1) : std::string()) + "????????.?DX";
    const std::string owner = std::string(box).size() > 3 ? std::string(box).substr(3) : std::string();
    DtmFindContext context{0, 0};
    char found[300];
    while (DtmFileFind(pattern.c_str(), &context, found, sizeof found) == dtm::kOk) {
        const int index = DtmFileOpen(pattern.c_str(), 0x41);
        bool remove = false;
        if (index >= 0) {
            uint32_t length, data;
            // The limit leaves room for a terminating zero in the cleared 261-byte buffer.
            if (DtmIdxFindSection(index, 1, &length, &data) == dtm::kOk && length < 260) {
                char name[261] = {};
                if (ReadExact(index, data, name, length) == dtm::kOk) remove = DtmNameMatch83(name, owner.c_str(), 12) == 1;
            }
            DtmFileClose(index);
        }
        // After a deletion the search index stays, as the next match moves into the freed place. A
        // file that is kept or cannot be deleted must advance it, or the loop would meet the same
        // file again.
        if (remove && DtmFileDelete(pattern.c_str()) == dtm::kOk) continue;
        ++context.index;
    }
    // This path ends in kCannotOpen even if the box file or index files were deleted.
    return dtm::kCannotOpen;
}

// ---- Definitions ----

DtmCode DtmItemDefGetName(const char* box, const char tag[4], char* buffer, uint16_t* size) {
    DtmTrace(0x400F);
    uint8_t slot;
    if (const DtmCode rc = DtmBoxOpenFile(box, &slot)) return rc;
    // A temporary handle that carries just the definitions, which is what the lookup needs. The
    // slot is closed separately below.
    DtmBox handle;
    uint8_t* block;
    uint32_t length;
    DtmCode rc = DtmReadDefBlock(slot, &block, &length);
    if (!rc) {
        handle.defs.assign(block, block + length);
        DtmMemFree(block);
        rc = DtmBoxItemDefGetName(&handle, tag, buffer, size);
    }
    DtmFileClose(slot);
    return rc;
}

DtmCode DtmBoxItemDefGetName(DtmBox* box, const char tag[4], char* buffer, uint16_t* size) {
    DtmTrace(0x4010);
    // The size works in two steps. For a name of 10 bytes, size 0 returns kTooSmall and sets size
    // to 11 without touching the buffer. Size 6 also returns kTooSmall, but copies 5 bytes and a
    // zero and leaves size at 6.
    if (!box || !size) return dtm::kDamaged;
    DtmDefMatch def;
    if (const DtmCode rc = DtmFindItemDef(tag, box->defs.data(), static_cast<uint32_t>(box->defs.size()), &def)) return rc;
    // The length covers type, second byte and tag, 6 bytes in all, before the name. def.entry
    // points behind the length word, so the name starts at offset 6.
    const uint16_t nameLength = static_cast<uint16_t>(def.length - 6);
    const char* name = reinterpret_cast<const char*>(def.entry + 6);
    if (*size == 0) {
        *size = static_cast<uint16_t>(nameLength + 1);
        return dtm::kTooSmall;
    }
    if (*size - 1 < nameLength) {
        std::memcpy(buffer, name, *size - 1u);
        buffer[*size - 1] = 0;
        return dtm::kTooSmall;
    }
    std::memcpy(buffer, name, nameLength);
    buffer[nameLength] = 0;
    *size = static_cast<uint16_t>(nameLength + 1);
    return dtm::kOk;
}

DtmCode DtmItemDefAdd(const char* box, const DtmDefInput* inputs, uint16_t count, int* added) {
    DtmTrace(0x400C);
    if (added) *added = 0;
    return WithBox(box, [&](int slot, const uint8_t* header) -> DtmCode {
        if (Get32(header + hdr::kDefOffset) == kNone) {
            // The first block: the standard definitions, then the new ones.
            if (Get32(header + hdr::kFirstRecord) != kNone) return dtm::kDamaged;
            std::vector<uint8_t> block(1, 4);
            block.insert(block.end(), kStandardDefs, kStandardDefs + sizeof kStandardDefs);
            for (uint16_t i = 0; i < count && block[0] < 255; ++i) {
                // While the first block is built, bad tags and tags of the standard definitions
                // are passed over silently. A later call refuses a bad tag with kBadTag instead.
                if (DtmCheckTag(inputs[i].tag) || IsStandardTag(inputs[i].tag)) continue;
                const std::vector<uint8_t> e = EntryOf(inputs[i]);
                block.insert(block.end(), e.begin(), e.end());
                ++block[0];
            }
            // The first block goes right behind the header and the directory page, the area
            // DtmBoxCreate wrote. This works because the box has no records yet.
            const uint32_t at = kHeaderSize + kDirPageSize;
            if (const DtmCode rc = WriteExact(slot, at, block.data(), static_cast<uint32_t>(block.size()))) return rc;
            if (const DtmCode rc = DtmFileSetSize(slot, at + static_cast<uint32_t>(block.size()))) return rc;
            // The offset is stored after the block is in place, so a failed block write leaves the
            // box without definitions instead of pointing at an incomplete block.
            if (const DtmCode rc = Write32(slot, hdr::kDefOffset, at)) return rc;
            if (const DtmCode rc = Write32(slot, hdr::kDefLength, static_cast<uint32_t>(block.size()))) return rc;
            if (added) *added = 1;
            return dtm::kOk;
        }
        std::vector<std::vector<uint8_t>> entries;
        if (const DtmCode rc = ReadDefEntries(slot, &entries)) return rc;
        if (entries.size() >= 255) return dtm::kDamaged;
        // The tags are checked before anything is changed, so one bad tag leaves the box as it
        // was.
        for (uint16_t i = 0; i < count; ++i) {
            if (DtmCheckTag(inputs[i].tag)) return dtm::kBadTag;
        }
        const size_t before = entries.size();
        for (uint16_t i = 0; i < count && entries.size() < 255; ++i) {
            // The search covers entries added earlier in this loop, so a tag given twice is added
            // once.
            const bool defined = std::any_of(entries.begin(), entries.end(),
                                             [&](const std::vector<uint8_t>& e) { return DtmTagEqual(TagOf(e), inputs[i].tag); });
            if (!defined) entries.push_back(EntryOf(inputs[i]));
        }
        const int newCount = static_cast<int>(entries.size() - before);
        // If the tags all existed already, the call succeeds and added stays 0.
        if (newCount == 0) return dtm::kOk;
        const std::vector<uint8_t> block = JoinDefs(entries);
        if (!HasRecords(slot, header)) {
            if (const DtmCode rc = WriteDefsNoRecords(slot, header, block)) return rc;
        } else {
            FieldEdit edit;
            // New definitions stand at the end, so one empty field for each keeps the existing
            // field numbers valid.
            edit.insertCount = newCount;
            if (const DtmCode rc = RebuildBox(slot, block, EditRecord, &edit)) return rc;
            if (const DtmCode rc = AfterDefinitions(slot)) return rc;
        }
        if (added) *added = 1;
        return dtm::kOk;
    });
}

DtmCode DtmItemDefChange(const char* box, const char oldTag[4], const DtmDefInput* input) {
    DtmTrace(0x400D);
    return WithBox(box, [&](int slot, const uint8_t* header) -> DtmCode {
        if (Get32(header + hdr::kDefOffset) == kNone) return dtm::kNotFound;
        std::vector<std::vector<uint8_t>> entries;
        if (const DtmCode rc = ReadDefEntries(slot, &entries)) return rc;
        if (DtmCheckTag(input->tag)) return dtm::kBadTag;
        auto find = [&](const char* tag) {
            return std::find_if(entries.begin(), entries.end(), [&](const std::vector<uint8_t>& e) { return DtmTagEqual(TagOf(e), tag); });
        };
        // Keeping the tag and changing just the name or type is allowed; a different tag must not
        // be in use yet.
        if (!DtmTagEqual(oldTag, input->tag) && find(input->tag) != entries.end()) return dtm::kDefined;
        auto it = find(oldTag);
        if (it == entries.end()) return dtm::kNotFound;
        const std::vector<uint8_t> entry = EntryOf(*input);
        // Both the size and the offset must be taken before the entry is replaced. The 1 skips the
        // count byte: with a block at 4000 and earlier entries of 22 and 18 bytes, the entry lies
        // at 4041.
        const bool sameLength = entry.size() == it->size();
        uint32_t entryOffset = Get32(header + hdr::kDefOffset) + 1;
        for (auto e = entries.begin(); e != it; ++e) entryOffset += static_cast<uint32_t>(e->size());
        *it = entry;
        DtmCode rc;
        // An entry of equal size is overwritten in place, since nothing behind it moves.
        if (sameLength) {
            rc = WriteExact(slot, entryOffset, entry.data(), static_cast<uint32_t>(entry.size()));
        } else if (!HasRecords(slot, header)) {
            rc = WriteDefsNoRecords(slot, header, JoinDefs(entries));
        } else {
            // Everything after the block moves: the box is rebuilt so that
            // every stored offset follows.
            FieldEdit edit;
            rc = RebuildBox(slot, JoinDefs(entries), EditRecord, &edit);
        }
        if (rc) return rc;
        // Index conditions are compiled against the box, so they are compiled again once its
        // definitions have changed.
        return DtmRelinkConditions(slot);
    });
}

DtmCode DtmItemDefDelete(const char* box, const char tag[4]) {
    DtmTrace(0x400E);
    return WithBox(box, [&](int slot, const uint8_t* header) -> DtmCode {
        std::vector<std::vector<uint8_t>> entries;
        if (const DtmCode rc = ReadDefEntries(slot, &entries)) return rc;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const std::vector<uint8_t>& e) { return DtmTagEqual(TagOf(e), tag); });
        if (it == entries.end()) return dtm::kNotFound;
        FieldEdit edit;
        // Taken before the erase, which invalidates the iterator. Field numbers start at 1 because
        // 0 means that no field is removed.
        edit.removeField = static_cast<int>(it - entries.begin()) + 1;
        entries.erase(it);
        const std::vector<uint8_t> block = JoinDefs(entries);
        if (!HasRecords(slot, header)) return WriteDefsNoRecords(slot, header, block);
        if (const DtmCode rc = RebuildBox(slot, block, EditRecord, &edit)) return rc;
        return AfterDefinitions(slot);
    });
}

// ---- Category totals and linked conditions ----

DtmCode DtmBoxCategoryTotals(DtmBox* box, uint16_t counts[128], uint8_t mask, uint8_t value, uint8_t invert) {
    DtmTrace(0x4011);
    if (!box) return dtm::kDamaged;
    const uint32_t defsLength = static_cast<uint32_t>(box->defs.size());
    DtmDefMatch attr, ctgr;
    // Both definitions are needed: one field decides whether an item counts, the other says under
    // which categories. The totals are added to what counts holds, so the caller clears it first.
    if (DtmFindItemDef("ATTR", box->defs.data(), defsLength, &attr) || DtmFindItemDef("CTGR", box->defs.data(), defsLength, &ctgr)) {
        return dtm::kNotFound;
    }
    uint16_t highest;
    if (const DtmCode rc = Read16(box->slot, hdr::kHighest, &highest)) return rc;
    // At least 500 directory entries are loaded: a highest number of 120 still gives 500. Larger
    // numbers are limited to kLastOrdinary.
    const uint32_t largest = std::max<uint32_t>(500, std::min<uint32_t>(highest, kLastOrdinary));
    std::vector<uint32_t> table(largest, 0);
    DtmCode rc = DtmDirLoadOffsets(box->slot, table.data(), static_cast<uint16_t>(largest));
    // If the directory cannot supply the larger range, the load is tried once more with the
    // minimum of 500.
    if (rc == dtm::kDamaged && largest > 500) rc = DtmDirLoadOffsets(box->slot, table.data(), 500);
    if (rc) return rc;
    for (uint32_t i = 0; i < largest; ++i) {
        if (table[i] == 0) continue;
        uint8_t stored = 0;
        DtmFieldLocation loc;
        if (!DtmReadField(box->slot, &loc, attr.number, table[i], 1, &stored)) continue;
        // With invert the items that fail the test count, as in every
        // other attribute test; counting every item would make it moot.
        if (!DtmAttrPasses(stored, mask, value, invert)) continue;
        uint8_t codes[260];
        if (!DtmReadField(box->slot, &loc, ctgr.number, table[i], sizeof codes, codes)) continue;
        bool any = false;
        // The field may be longer than the buffer, so the loop stops at whichever ends first.
        for (uint32_t k = 0; k < std::min<uint32_t>(loc.size, sizeof codes); ++k) {
            // Codes outside 1 to 127 are ignored, which keeps the index inside counts. Codes 3,
            // 200, 3 add 2 to counts[3]; an item with just 200 goes to counts[0].
            if (codes[k] >= 1 && codes[k] <= 127) {
                ++counts[codes[k]];
                any = true;
            }
        }
        if (!any) ++counts[0];
    }
    return dtm::kOk;
}

// Compiles the condition text in section 3 of the linked index files again and stores the result
// in section 128. An index that cannot be opened or compiled is skipped and does not change the
// result, so kOk does not mean that all were renewed.
DtmCode DtmRelinkConditions(int slot) {
    DtmTrace(0x4012);
    std::vector<LinkEntry> links;
    const DtmCode listed = ReadLinks(slot, &links);
    if (listed) return listed == dtm::kNotFound ? dtm::kOk : listed;
    const std::string boxName = SlotName(slot);
    for (const LinkEntry& e : links) {
        char path[520];
        if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), boxName.c_str(), e.pathKind)) continue;
        uint8_t kind;
        const int index = DtmIdxOpen(path, &kind, 3);
        if (index < 0 || index > 255) continue;
        uint32_t length, data;
        if (DtmIdxFindSection(index, 3, &length, &data) == dtm::kOk && length > 0 && length < 4096) {
            // One byte more than the text, zeroed, so that the text ends in a zero.
            std::vector<char> text(length + 1, 0);
            int compiled = 0;
            std::vector<uint8_t> out(kConditionBuffer);
            if (ReadExact(index, data, text.data(), length) == dtm::kOk &&
                DtmCompileCondition(index, text.data(), length, out.data(), kConditionBuffer, slot, &compiled) == dtm::kOk) {
                // Reached only after a successful compile, so a failed one leaves the stored
                // section 128 untouched.
                DtmIdxPutSection(index, 128, out.data(), static_cast<uint32_t>(compiled));
            }
        }
        DtmFileClose(index);
    }
    return dtm::kOk;
}

}  // namespace boxdb
