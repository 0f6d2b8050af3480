// Items: reading fields (whole, in part, category codes), writing fields
// from memory or from a file, the pending item open for editing, and
// copying and committing items.
#include <algorithm>
#include <memory>

#include "internal.h"

namespace boxdb {

namespace {

// The tag follows the first two bytes of a definition entry.
bool IsAttrTag(const DtmDefMatch& def) { return DtmTagEqual(reinterpret_cast<const char*>(def.entry + 2), "ATTR"); }

DtmCode FindDef(const DtmBox* box, const char tag[4], DtmDefMatch* def) {
    return DtmFindItemDef(tag, box->defs.data(), static_cast<uint32_t>(box->defs.size()), def);
}

// FindDef for reads: the definitions found are kept while the box's
// definition block and the files stay as they are.
DtmCode FindReadDef(DtmBox* box, const char tag[4], DtmDefMatch* def) {
    // The four tag bytes are compared as one integer; memcpy asks for no alignment of `tag`.
    uint32_t key;
    std::memcpy(&key, tag, 4);
    // The matches were found in the block at this address, so a moved or resized block, or a
    // change to a file, makes them worthless and drops them all.
    if (box->readDefsChanges != DtmFileChanges() || box->readDefsData != box->defs.data() ||
        box->readDefsSize != box->defs.size()) {
        box->readDefs.clear();
        box->readDefsChanges = DtmFileChanges();
        box->readDefsData = box->defs.data();
        box->readDefsSize = box->defs.size();
    }
    for (const auto& [kept, match] : box->readDefs) {
        if (kept != key) continue;
        *def = match;
        return dtm::kOk;
    }
    const DtmCode rc = FindDef(box, tag, def);
    // A tag that was not found is not kept, and is searched for again at the next call.
    if (rc == dtm::kOk) box->readDefs.emplace_back(key, *def);
    return rc;
}

// Locates field n in a record held in memory (its head included).
bool BufFieldLocate(const std::vector<uint8_t>& rec, uint8_t n, uint32_t* data, uint32_t* size) {
    // A record starts with a 6-byte head, the item number and a length, followed by two words, the
    // second being the size table's length. The stored length does not count the head, hence the 6
    // taken off below and the minimum of 4.
    if (rec.size() < 10 || n == 0) return false;
    const uint32_t length = Get32(rec.data() + 2);
    if (length > rec.size() - 6 || length < 4) return false;
    const uint16_t table = Get16(rec.data() + 8);
    if (4u + table > length) return false;
    // The sizes come from the record itself, and their sum may pass 32 bits.
    uint64_t sum = 0;
    uint32_t pos = 0;
    *size = 0;
    for (uint32_t i = 1; i <= n; ++i) {
        uint32_t value = 0;
        // When the table ends before field n, the field counts as empty and the call still
        // succeeds; a missing entry is not damage.
        const int w = pos < table ? GetSizeEntry(rec.data() + 10 + pos, table - pos, &value) : 0;
        if (!w) {
            *size = 0;
            break;
        }
        if (i == n) *size = value;
        else sum += value;
        pos += static_cast<uint32_t>(w);
    }
    // The fields follow the table without gaps: with a table of 3 bytes and a first field of 5,
    // field 2 starts at 10 + 3 + 5 = 18.
    const uint64_t at = 10u + table + sum;
    if (at + *size > 6u + length) return false;
    *data = static_cast<uint32_t>(at);
    return true;
}

}  // namespace

// Settles how large the pending record may grow in memory. The block is allocated just as a trial
// and given back; what stays is workSize, the limit for the `work` vector.
bool WorkAlloc(DtmBox* box) {
    if (box->workSize) return true;
    // Halves the size until a trial succeeds: from 10240 it tries 5120, 2560 and 1280, then gives
    // up, as 640 is below 1024.
    for (uint32_t size = box->configuredWork; size >= 1024; size /= 2) {
        if (void* probe = DtmMemAlloc(size)) {
            DtmMemFree(probe);
            box->workSize = size;
            box->work.clear();
            return true;
        }
    }
    return false;
}

// pendingOffset is a remembered place in the file. It holds only while the moved flag is clear and
// the record there is whole and still numbered kPending, so this is asked before the offset is
// used.
DtmCode PendingCheck(DtmBox* box) {
    if (DtmMovedFlag(box->slot)) return dtm::kDamaged;
    uint32_t length;
    uint16_t item;
    if (!RecordInFile(box->slot, box->pendingOffset, &length, &item) || item != kPending) return dtm::kDamaged;
    return dtm::kOk;
}

namespace {

// Where an item's record lies: in the file (record) or in the work buffer.
struct Source {
    // When set, `record` has no meaning and the bytes are in the box's work buffer.
    bool inBuffer = false;
    uint32_t record = 0;
    uint8_t reservedSlot = 0;   // 1..10 for a reserved item
};

// Tries the ordinary numbers first, then the pending item by its state bits, and takes what is
// left for a reserved number held in the directory page.
DtmCode LocateAny(DtmBox* box, uint16_t n, Source* src) {
    if (n == 0) return dtm::kNotFound;
    if (n < kPending) return LocateItem(box->slot, n, &src->record);
    if (n == box->pendingNumber && (box->state & 1)) {
        src->inBuffer = true;
        return box->work.empty() ? dtm::kDamaged : dtm::kOk;
    }
    if (n == box->pendingNumber && (box->state & 2)) {
        if (const DtmCode rc = PendingCheck(box)) return rc;
        src->record = box->pendingOffset;
        return dtm::kOk;
    }
    uint8_t page[kDirPageSize];
    uint32_t dir;
    if (const DtmCode rc = DtmReadDirPage(box->slot, &dir, kDirPageSize, page)) return rc;
    if (const DtmCode rc = DtmFindReservedSlot(box->slot, n, page + 4, &src->record, nullptr, &src->reservedSlot)) return rc;
    // The lookup can succeed and still give record 0, which means that no such reserved item
    // exists.
    return src->record ? dtm::kOk : dtm::kNotFound;
}

// A record up to this size is kept whole with the item read last.
constexpr uint32_t kKeptRecord = 64 * 1024;

// Where field `number` of ordinary item n lies: from what the box keeps of
// the item read last, or found and kept.
DtmCode LocateOrdinaryField(DtmBox* box, uint16_t n, uint8_t number, uint32_t* data, uint32_t* size) {
    // The kept places serve one item and one state of the files; another item or a raised change
    // counter has them found anew.
    if (box->readItem != n || box->readChanges != DtmFileChanges()) {
        // Cleared before anything is overwritten, so that a failure on the way cannot leave
        // half-filled places under the old item number.
        box->readItem = 0;
        uint32_t record, length;
        uint16_t item;
        if (const DtmCode rc = LocateItem(box->slot, n, &record, &box->places)) return rc;
        // Locates all defined fields at once, so the next read of another field of this item needs
        // no lookup. The wanted number is included even if it is above the definition count.
        const uint8_t count = std::max(box->DefCount(), number);
        box->readFields.resize(count);
        box->readOffsets.resize(count);
        box->readRecord = record;
        box->readBytes.clear();
        // A small record is read whole once, and its fields found in it.
        if (RecordInFile(box->slot, record, &length, &item) && length <= kKeptRecord) {
            box->readBytes.resize(6u + length);
            // A failed read is not an error yet: with the bytes dropped, the fields are located
            // through the file below.
            if (ReadExact(box->slot, record, box->readBytes.data(), 6u + length)) box->readBytes.clear();
        }
        // The order of the tests matters: `length` is sure to be set only when bytes were read.
        if (!box->readBytes.empty() && length >= 4) {
            // From byte 8 on, a record of 6 + length bytes has length - 2 left: 98 for a length of
            // 100, while a length of 1000 is held to 256.
            LocateFieldsIn(box->readBytes.data() + 8, std::min<uint32_t>(256, length - 2), record, length, count,
                           box->readFields.data(), box->readOffsets.data());
        } else {
            LocateFields(box->slot, record, count, box->readFields.data(), box->readOffsets.data());
        }
        // Marked as valid last, once all places are filled in.
        box->readItem = n;
        box->readChanges = DtmFileChanges();
    }
    // An offset of 0 says that the field could not be located.
    if (number == 0 || number > box->readOffsets.size() || !box->readOffsets[number - 1]) return dtm::kDamaged;
    *data = box->readOffsets[number - 1];
    *size = box->readFields[number - 1].size;
    return dtm::kOk;
}

// Copies n bytes of the file at `at`: from the record kept with the item
// read last when they lie in it.
DtmCode ReadKept(const DtmBox* box, uint32_t at, void* buffer, uint32_t n) {
    const std::vector<uint8_t>& kept = box->readBytes;
    // Written with subtractions so that no sum can overflow. With 60 bytes kept of a record at
    // 1000, 10 bytes at 1050 come from memory, but 11 are read from the file.
    if (box->readItem != 0 && box->readChanges == DtmFileChanges() && at >= box->readRecord &&
        at - box->readRecord <= kept.size() && n <= kept.size() - (at - box->readRecord)) {
        std::memcpy(buffer, kept.data() + (at - box->readRecord), n);
        return dtm::kOk;
    }
    return ReadExact(box->slot, at, buffer, n);
}

// The common path of whole and partial reads. *length goes in as the room in the buffer and comes
// out as the size of the field, or of the window. When the room is too small, the buffer holds the
// part that fits and the result is kTooSmall.
DtmCode FieldRead(DtmBox* box, const DtmFieldRef* ref, void* buffer, uint32_t* length, uint32_t offset, bool windowed) {
    DtmTrace(0x4101);
    if (!box || !ref || !length) return dtm::kDamaged;
    DtmFileRefresh(box->slot, false);   // another process may have written the box since the last call
    DtmDefMatch def;
    if (const DtmCode rc = FindReadDef(box, ref->tag, &def)) return rc;
    Source src;
    uint32_t data, size;
    // Ordinary items use the kept places and leave `src` at its defaults, so the copy below takes
    // the file branch for them.
    if (ref->item != 0 && ref->item < kPending) {
        if (const DtmCode rc = LocateOrdinaryField(box, ref->item, def.number, &data, &size)) return rc;
    } else if (const DtmCode rc = LocateAny(box, ref->item, &src)) {
        return rc;
    } else if (src.inBuffer) {
        if (!BufFieldLocate(box->work, def.number, &data, &size)) return dtm::kDamaged;
    } else {
        DtmFieldLocation loc;
        if (!DtmLocateField(box->slot, &loc, def.number, src.record)) return dtm::kDamaged;
        data = loc.dataOffset;
        size = loc.size;
    }
    if (windowed) {
        // This also turns away offset 0 of an empty field, which a whole read accepts with length
        // 0.
        if (offset >= size) return dtm::kBeyond;
        // The window is cut at the field's end: for 100 bytes, offset 90 and room for 20, the size
        // becomes 10 and the call succeeds with *length 10.
        size = std::min(size - offset, *length);
        data += offset;
    }
    if (size == 0) {
        *length = 0;
        return dtm::kOk;
    }
    // No room or no buffer makes the call a question for the size, answered with kTooSmall.
    if (*length == 0 || !buffer) {
        *length = size;
        return dtm::kTooSmall;
    }
    const uint32_t n = std::min(*length, size);
    if (src.inBuffer) std::memcpy(buffer, box->work.data() + data, n);
    else if (const DtmCode rc = ReadKept(box, data, buffer, n)) return rc;
    // The attribute byte is stored with bit 0x40 reversed from what callers see, so a stored 0x40
    // reads as 0. DtmItemWriteField makes the same flip on the way in; the two must stay in step.
    if (size == 1 && n == 1 && IsAttrTag(def)) static_cast<uint8_t*>(buffer)[0] ^= 0x40;
    *length = size;
    return n == size ? dtm::kOk : dtm::kTooSmall;
}

}  // namespace

DtmCode DtmItemRead(DtmBox* box, const DtmFieldRef* ref, void* buffer, uint32_t* length) {
    return FieldRead(box, ref, buffer, length, 0, false);
}

DtmCode DtmItemReadPart(DtmBox* box, const DtmFieldRef* ref, void* buffer, uint32_t* length, uint32_t offset) {
    // Answered here because FieldRead would take a length of 0 as a question for the size. A null
    // length goes on and is refused there.
    if (length && *length == 0) return dtm::kOk;
    return FieldRead(box, ref, buffer, length, offset, true);
}

// Gives the codes of a category field without its 0 and 0xFF bytes: 3, 0, 7, 0xFF comes out as 3,
// 7 with *count 2.
DtmCode DtmItemReadCategories(DtmBox* box, const DtmFieldRef* ref, void* buffer, uint32_t* count) {
    DtmTrace(0x4103);
    if (!box || !ref || !count) return dtm::kDamaged;
    DtmDefMatch def;
    if (const DtmCode rc = FindDef(box, ref->tag, &def)) return rc;
    if (def.type != 0x0C) return dtm::kDamaged;
    uint8_t field[260];
    uint32_t length = sizeof field;
    const DtmCode rc = DtmItemRead(box, ref, field, &length);
    // A field longer than the local buffer is accepted and cut to its first 260 bytes. The length
    // must then be brought down, since the read reports the full field size.
    if (rc && rc != dtm::kTooSmall) return rc;
    length = std::min<uint32_t>(length, sizeof field);
    uint32_t codes = 0;
    for (uint32_t i = 0; i < length; ++i) codes += field[i] != 0 && field[i] != 0xFF;
    // A count of 0 asks how many codes there are; the answer comes with kTooSmall even when it is
    // 0.
    if (*count == 0) {
        *count = codes;
        return dtm::kTooSmall;
    }
    uint32_t copied = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (field[i] == 0 || field[i] == 0xFF) continue;
        // The buffer is full and a further code follows. What was copied stays there, and *count
        // is not changed.
        if (copied == *count) return dtm::kTooSmall;
        static_cast<uint8_t*>(buffer)[copied++] = field[i];
    }
    *count = copied;
    return dtm::kOk;
}

// ---- Writes ----

namespace {

// Holds what follows the first `keep` bytes of the old field; it is the whole new field just when
// keep is 0.
struct NewContent {
    std::vector<uint8_t> bytes;   // the whole new field
};

// Writes a record image over the record at `record`, which must be the last
// one; the end marker follows it.
DtmCode RewriteLast(int slot, uint32_t record, const std::vector<uint8_t>& image) {
    // The marker goes directly behind the new image, whose size may differ from that of the old
    // record.
    if (const DtmCode rc = WriteExact(slot, record, image.data(), static_cast<uint32_t>(image.size()))) return rc;
    return DtmWriteEndMarker(slot, record + static_cast<uint32_t>(image.size()));
}

// True when an end marker follows the record directly and the file ends with it: a record at 1000
// with length 50 needs the marker at 1056 and a file size of 1058.
bool RecordIsLast(int slot, uint32_t record) {
    uint32_t length;
    uint16_t item;
    if (!RecordInFile(slot, record, &length, &item)) return false;
    DtmRecordHead head;
    return DtmReadRecordHead(slot, record + 6 + length, &head) == dtm::kOk && head.item == kEndMarker &&
           DtmFileGetSize(slot) == record + 6 + length + 2;
}

// Builds the changed record in memory and writes nothing. Loading at least `field` fields makes
// sure that fields[field - 1] exists, even when the stored size table is shorter.
DtmCode ReplaceField(int slot, uint32_t record, uint8_t defs, uint8_t field, const std::vector<uint8_t>& bytes,
                     std::vector<uint8_t>* image) {
    RecordImage rec;
    if (const DtmCode rc = LoadRecord(slot, record, std::max(defs, field), &rec)) return rc;
    rec.fields[field - 1] = bytes;
    *image = rec.Encode();
    return dtm::kOk;
}

// Three ways to store the field: the same size from memory is written over the old bytes, a
// shrinking field in the last record has that record rewritten, and otherwise a new record is
// appended. All end by telling the indexes.
DtmCode OrdinaryWriteField(DtmBox* box, const DtmDefMatch& def, uint16_t item, const NewContent& content, uint32_t keep,
                           bool fromMemory) {
    uint32_t slotOffset, record;
    if (FindItemSlot(box->slot, item, &slotOffset, &record) || record == 0 || record == kNone) return dtm::kDamaged;
    uint32_t length;
    uint16_t carried;
    if (!RecordInFile(box->slot, record, &length, &carried) || carried != item) return dtm::kDamaged;
    DtmFieldLocation loc;
    if (!DtmLocateField(box->slot, &loc, def.number, record)) return dtm::kDamaged;
    if (keep > loc.size) return dtm::kBeyond;
    // Asked before the first write, so that a linked index that cannot be opened leaves the box as
    // it was.
    if (const DtmCode rc = LinkedIndexesOpen(box)) return rc;
    const bool attr = IsAttrTag(def);
    std::vector<uint8_t> bytes(keep);
    if (keep && ReadExact(box->slot, loc.dataOffset, bytes.data(), keep)) return dtm::kDamaged;
    bytes.insert(bytes.end(), content.bytes.begin(), content.bytes.end());
    // With an equal size, the size table and the places of the other fields stay right, so no
    // record has to be rebuilt.
    if (fromMemory && bytes.size() == loc.size) {
        uint8_t stored = 0;
        if (attr && bytes.size() == 1) {
            if (keep) return dtm::kDamaged;
            uint8_t old;
            if (ReadExact(box->slot, loc.dataOffset, &old, 1)) return dtm::kDamaged;
            // The low four bits of the stored attribute survive and the high four come from the
            // caller: old 0x45 and new 0x20 give 0x25.
            stored = static_cast<uint8_t>((old & 0x0F) | (bytes[0] & 0xF0));
            if (const DtmCode rc = Write8(box->slot, loc.dataOffset, stored)) return rc;
        } else if (bytes.size() > keep) {
            // The kept bytes are in place already, so just the part behind them is written.
            if (const DtmCode rc = WriteExact(box->slot, loc.dataOffset + keep, bytes.data() + keep,
                                              static_cast<uint32_t>(bytes.size() - keep))) {
                return rc;
            }
        }
        return ItemIndexMark(box, item, attr, stored);
    }
    std::vector<uint8_t> image;
    if (const DtmCode rc = ReplaceField(box->slot, record, box->DefCount(), def.number, bytes, &image)) return rc;
    // A growing field, or one of equal size that came from a file, takes the other branch even in
    // the last record.
    if (bytes.size() < loc.size && RecordIsLast(box->slot, record)) {
        if (const DtmCode rc = RewriteLast(box->slot, record, image)) return rc;
    } else {
        // The slot takes the new record before the old one is freed: a
        // failure on the way leaves the item whole, old or new.
        uint32_t at;
        if (const DtmCode rc = AppendRecord(box->slot, image, &at)) return rc;
        if (const DtmCode rc = Write32(box->slot, slotOffset, at)) return rc;
        if (const DtmCode rc = DtmRecordFree(box->slot, record)) return rc;
    }
    return ItemIndexMark(box, item, attr, attr && !bytes.empty() ? bytes[0] : 0);
}

// Serves reserved items and also the pending item once it lies in the file. No index is touched
// here.
DtmCode ReservedWriteField(DtmBox* box, const DtmDefMatch& def, uint16_t item, const NewContent& content, uint32_t keep) {
    Source src;
    if (const DtmCode rc = LocateAny(box, item, &src)) return rc;
    // Settles which pointer has to follow if the record moves: the box handle's or the
    // directory's.
    const bool pending = item == box->pendingNumber && (box->state & 2);
    DtmFieldLocation loc;
    if (!DtmLocateField(box->slot, &loc, def.number, src.record)) return dtm::kDamaged;
    if (keep > loc.size) return dtm::kBeyond;
    std::vector<uint8_t> bytes(keep);
    if (keep && ReadExact(box->slot, loc.dataOffset, bytes.data(), keep)) return dtm::kDamaged;
    bytes.insert(bytes.end(), content.bytes.begin(), content.bytes.end());
    if (bytes.size() == loc.size) {
        return WriteExact(box->slot, loc.dataOffset + keep, bytes.data() + keep, static_cast<uint32_t>(bytes.size() - keep));
    }
    std::vector<uint8_t> image;
    if (const DtmCode rc = ReplaceField(box->slot, src.record, box->DefCount(), def.number, bytes, &image)) return rc;
    // The last record can grow or shrink where it is, and then nothing that points at it changes.
    if (RecordIsLast(box->slot, src.record)) return RewriteLast(box->slot, src.record, image);
    uint32_t at;
    if (const DtmCode rc = AppendRecord(box->slot, image, &at)) return rc;
    if (pending) {
        // The pending item in the file has no directory slot; pendingOffset is all that leads to
        // it.
        box->pendingOffset = at;
    } else {
        uint8_t page[kDirPageSize];
        uint32_t dir;
        if (const DtmCode rc = DtmReadDirPage(box->slot, &dir, kDirPageSize, page)) return rc;
        if (const DtmCode rc = DtmReservedSlotPut(box->slot, dir, page, at, src.record)) return rc;
    }
    // The old record is freed last, when nothing points at it any more.
    return DtmRecordFree(box->slot, src.record);
}

// Edits the record in the work buffer by taking it apart, changing one field and encoding it
// again. box->work is replaced at the end, so earlier failures leave the pending item unchanged.
DtmCode PendingWriteField(DtmBox* box, const DtmDefMatch& def, const NewContent& content, uint32_t keep) {
    RecordImage rec;
    if (!ParseRecord(box->work.data(), static_cast<uint32_t>(box->work.size()), std::max(box->DefCount(), def.number), &rec)) {
        return dtm::kDamaged;
    }
    std::vector<uint8_t>& field = rec.fields[def.number - 1];
    if (keep > field.size()) return dtm::kBeyond;
    if (keep + content.bytes.size() >= 0x40000000u) return dtm::kDamaged;
    // Has to be settled before the field is cut to `keep` below.
    const bool grows = keep + content.bytes.size() > field.size();
    field.resize(keep);
    field.insert(field.end(), content.bytes.begin(), content.bytes.end());
    std::vector<uint8_t> image = rec.Encode();
    // A growing record that no longer fits moves to the end of the file: with a workSize of 10240,
    // that happens above 10236 bytes. A write that does not grow the field stays in memory.
    if (grows && image.size() > box->workSize - 4) {
        uint32_t at;
        if (const DtmCode rc = AppendRecord(box->slot, image, &at)) return rc;
        // The state changes after the append has succeeded; until then the buffer remains the
        // valid copy.
        box->state = 2;
        box->pendingOffset = at;
        box->work.clear();
        return dtm::kOk;
    }
    box->work = std::move(image);
    return dtm::kOk;
}

}  // namespace

// Null data means that `length` is not a length but the slot of an open file whose whole content
// is written. The content is gathered first, then the item number picks the routine that stores
// it.
DtmCode DtmItemWriteField(DtmBox* box, const DtmFieldRef* ref, const void* data, uint32_t length, uint32_t keep) {
    DtmTrace(0x4105);
    if (!box || !ref) return dtm::kDamaged;
    DtmDefMatch def;
    if (const DtmCode rc = FindDef(box, ref->tag, &def)) return rc;
    NewContent content;
    const bool fromMemory = data != nullptr;
    if (fromMemory) {
        content.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    } else {
        const int source = static_cast<int>(length);
        const uint32_t size = DtmFileGetSize(source);
        if (!DtmFileGetMode(source)) return dtm::kDamaged;
        content.bytes.resize(size);
        if (ReadExact(source, 0, content.bytes.data(), size)) return dtm::kDamaged;
    }
    // An attribute has to come from memory, with at least one byte and nothing kept. Further bytes
    // are dropped, and bit 0x40 is flipped into its stored form.
    if (IsAttrTag(def)) {
        if (!fromMemory || content.bytes.empty() || keep) return dtm::kDamaged;
        content.bytes.resize(1);
        content.bytes[0] ^= 0x40;
    }
    if (keep + content.bytes.size() >= 0x40000000u) return dtm::kDamaged;
    const uint16_t item = ref->item;
    if (item == 0) return dtm::kNotFound;
    // The order counts: a pending item in memory has no record in the file, so it must be caught
    // before ReservedWriteField.
    if (item < kPending) return OrdinaryWriteField(box, def, item, content, keep, fromMemory);
    if (item == box->pendingNumber && (box->state & 1)) return PendingWriteField(box, def, content, keep);
    return ReservedWriteField(box, def, item, content, keep);
}

// Writing nothing empties the field. Null data is replaced by a real address, because
// DtmItemWriteField would take null to mean that a file slot is given.
DtmCode DtmItemWrite(DtmBox* box, const DtmFieldRef* ref, const void* data, uint32_t length) {
    if (!data && length) return dtm::kDamaged;
    static const uint8_t none = 0;
    return DtmItemWriteField(box, ref, data ? data : &none, length, 0);
}

DtmCode DtmItemWriteFile(DtmBox* box, const char* file, const DtmFieldRef* ref) {
    DtmTrace(0x4106);
    if (!box) return dtm::kDamaged;
    const int source = DtmFileOpenShared(file, 1);
    if (source < 0) return dtm::kCannotOpen;
    // The open slot travels in the length argument, with null data to say so. It is closed below
    // whether or not the write succeeds.
    const DtmCode rc = DtmItemWriteField(box, ref, nullptr, static_cast<uint32_t>(source), 0);
    DtmFileClose(source);
    return rc;
}

// ---- Copy and commit ----

namespace {

// The bytes of a new pending item: all fields empty but the first, which gets one byte. There is a
// first field even when the box has no definitions.
std::vector<uint8_t> PendingNew(const DtmBox* box) {
    RecordImage rec;
    rec.item = kPending;
    rec.fields.assign(std::max<uint8_t>(box->DefCount(), 1), {});
    rec.fields[0] = {0x40};
    return rec.Encode();
}

// Copies the record with its 6-byte head, so that a caller can renumber it by changing the first
// word.
DtmCode ReadRecordBytes(int slot, uint32_t record, std::vector<uint8_t>* out) {
    uint32_t length;
    uint16_t item;
    if (!RecordInFile(slot, record, &length, &item)) return dtm::kDamaged;
    out->resize(6u + length);
    return ReadExact(slot, record, out->data(), static_cast<uint32_t>(out->size()));
}

// Where a copy goes. `reuse`, `pageOffset` and `page` are filled in for a new number and used to
// store its slot; `old` stays 0 when the item has no record yet.
struct Target {
    uint16_t item = 0;
    bool isNew = false;
    uint32_t reuse = 0;
    uint32_t pageOffset = 0;
    uint32_t old = 0;   // its current record
    uint8_t page[kDirPageSize];
};

// Points the target's slot at a record and frees its old one.
DtmCode SetTarget(DtmBox* box, Target& t, uint32_t record) {
    // Reserved, new and existing ordinary items keep their slots in different ways, but in each
    // case the slot is set before the old record is freed.
    if (IsReserved(t.item)) {
        uint8_t page[kDirPageSize];
        uint32_t dir;
        if (const DtmCode rc = DtmReadDirPage(box->slot, &dir, kDirPageSize, page)) return rc;
        if (const DtmCode rc = DtmReservedSlotPut(box->slot, dir, page, record, t.old)) return rc;
    } else if (t.isNew) {
        if (const DtmCode rc = DtmDirStoreSlot(box->slot, t.pageOffset, record, t.item, t.reuse ? 1 : 0, t.page)) return rc;
    } else {
        uint32_t slotOffset, value;
        if (const DtmCode rc = FindItemSlot(box->slot, t.item, &slotOffset, &value)) return rc;
        if (const DtmCode rc = Write32(box->slot, slotOffset, record)) return rc;
    }
    // The comparison keeps the record just linked from being freed when it is the old one itself.
    if (t.old && t.old != record) return DtmRecordFree(box->slot, t.old);
    return dtm::kOk;
}

// Writes a record from the work buffer as the target's record: over its
// old record when it fits there exactly or leaves room for a free area,
// else at the end.
DtmCode PendingWriteBack(DtmBox* box, Target& t, std::vector<uint8_t> image) {
    // The image was passed by value, so the number is changed in a copy and box->work keeps the
    // pending one.
    Put16(image.data(), t.item);
    const uint32_t need = static_cast<uint32_t>(image.size());
    if (t.old) {
        uint32_t length;
        uint16_t item;
        if (!RecordInFile(box->slot, t.old, &length, &item)) return dtm::kDamaged;
        // `space` adds up the old record and the free areas directly behind it, while `taken`
        // counts those free areas alone for the bookkeeping below.
        uint64_t space = length + 6u, taken = 0;
        uint32_t next = t.old + length + 6;
        bool atEnd = false;
        for (uint32_t guard = 0; guard < 0x100000; ++guard) {
            DtmRecordHead head;
            if (const DtmCode rc = DtmReadRecordHead(box->slot, next, &head)) return rc;
            if (head.item == kEndMarker) {
                // Being at the end takes both the marker and a file that stops right behind it;
                // then the record may have whatever size it needs.
                atEnd = DtmFileGetSize(box->slot) == next + 2;
                break;
            }
            if (head.item != kFreeArea || head.length > DtmFileGetSize(box->slot) - next - 6) break;
            space += head.length + 6u;
            taken += head.length + 6u;
            next += head.length + 6;
        }
        const uint64_t rest = space >= need ? space - need : 0;
        // What is left over must be nothing or enough for the 6-byte head of a free area. With 120
        // bytes of space, a record of 110 leaves 10, but one of 116 leaves 4 and is appended
        // instead.
        if (atEnd || (space >= need && (rest == 0 || rest >= 6))) {
            if (const DtmCode rc = WriteExact(box->slot, t.old, image.data(), need)) return rc;
            if (atEnd) {
                if (const DtmCode rc = DtmWriteEndMarker(box->slot, t.old + need)) return rc;
            } else if (rest) {
                uint8_t head[6];
                Put16(head, kFreeArea);
                // A free area's length leaves out its own head: 10 bytes left over are stored as
                // 4.
                Put32(head + 2, static_cast<uint32_t>(rest - 6));
                if (const DtmCode rc = WriteExact(box->slot, t.old + need, head, 6)) return rc;
            }
            // An old record of 100 bytes with 40 free behind it gives 140; writing 110 leaves 30
            // free, a change of 30 - 40 = -10. At the end of the file no free area remains, so all
            // that was taken is subtracted.
            const int64_t change = static_cast<int64_t>(atEnd ? 0 : rest) - static_cast<int64_t>(taken);
            uint32_t& drive = DriveTotalOf(box->slot);
            if (change < 0) LowerDrive(drive, static_cast<uint32_t>(-change));
            else drive += static_cast<uint32_t>(change);
            // The drive total and the box's own count of free bytes move by the same amount.
            if (change) {
                if (const DtmCode rc = DtmAddFreeBytes(box->slot, static_cast<int32_t>(change))) return rc;
            }
            return dtm::kOk;
        }
    }
    uint32_t at;
    if (const DtmCode rc = AppendRecord(box->slot, image, &at)) return rc;
    return SetTarget(box, t, at);
}

// With the state at 0, pendingOffset is no longer looked at and may keep its old value. A workSize
// of 0 makes the next WorkAlloc try for memory again.
void ClearPending(DtmBox* box) {
    box->state = 0;
    box->pendingNumber = 0;
    box->work.clear();
    box->workSize = 0;
}

// An ordinary source is duplicated, while a reserved or pending one is moved and gone afterwards.
// The exception is the target kPending, which opens a copy for editing and leaves the source
// alone.
DtmCode Copy(DtmBox* box, uint16_t source, uint16_t* target) {
    // New items (0) are included, since their indexes are brought up to date at the end as well.
    if (*target < kPending)
        if (const DtmCode rc = LinkedIndexesOpen(box)) return rc;
    // The source.
    if ((source >= kPending || *target >= kPending) && !WorkAlloc(box)) return dtm::kDamaged;
    Source src;
    if (source == 0 || source > 0xFFEF) return dtm::kNotFound;
    // A missing ordinary source is reported as kDamaged; other sources keep their kNotFound.
    if (const DtmCode rc = LocateAny(box, source, &src)) return source < kPending && rc == dtm::kNotFound ? dtm::kDamaged : rc;
    std::vector<uint8_t> bytes;
    // A copy is taken because the work buffer may be replaced below.
    if (src.inBuffer) bytes = box->work;
    else if (const DtmCode rc = ReadRecordBytes(box->slot, src.record, &bytes)) return rc;

    // Open the source for editing.
    if (*target == kPending) {
        if (box->state) {
            // A pending item still open is dropped in favour of the new one. The source bytes were
            // read before this.
            if (const DtmCode rc = DtmItemDelete(box, box->pendingNumber)) return rc;
            if (!WorkAlloc(box)) return dtm::kDamaged;
        }
        // Sets up an empty pending item first, so that a failure in the steps below leaves a whole
        // one open.
        box->work = PendingNew(box);
        box->state = 1;
        box->pendingNumber = kPending;
        // PendingCheck refuses pendingOffset while this flag is set, so it is cleared before a new
        // offset is recorded.
        if (const DtmCode rc = DtmClearMovedFlag(box->slot)) return rc;
        Put16(bytes.data(), kPending);
        // With a workSize of 10240, a record of up to 10237 bytes stays in memory; a larger one
        // goes to the end of the file.
        if (bytes.size() + 2 < box->workSize) {
            box->work = std::move(bytes);
            return dtm::kOk;
        }
        uint32_t at;
        if (const DtmCode rc = AppendRecord(box->slot, bytes, &at)) return rc;
        box->work.clear();
        box->state = 2;
        box->pendingOffset = at;
        return dtm::kOk;
    }

    // The target.
    auto t = std::make_unique<Target>();
    t->item = *target;
    if (*target == 0) {
        if (const DtmCode rc = DtmNewItemNumber(box->slot, &t->pageOffset, t->page, &t->item, &t->reuse)) return rc;
        t->isNew = true;
    } else if (*target < kPending) {
        // An ordinary target given by number must exist already; new items come about through
        // target 0.
        if (LocateItem(box->slot, *target, &t->old)) return dtm::kDamaged;
    } else if (*target <= 0xFFEF) {
        uint8_t page[kDirPageSize];
        uint32_t dir;
        uint8_t used = 0;
        if (const DtmCode rc = DtmReadDirPage(box->slot, &dir, kDirPageSize, page)) return rc;
        if (const DtmCode rc = DtmFindReservedSlot(box->slot, *target, page + 4, &t->old, nullptr, &used)) return rc;
        // A reserved target without a record needs a slot of its own, and is refused here, before
        // anything is written, when `used` has reached 10.
        if (!t->old && used >= 10) return dtm::kDamaged;
    } else {
        return dtm::kDamaged;
    }

    // Noted now, while the box still has its pending state.
    const bool fromPending = source == box->pendingNumber && box->state;
    bool reusedInPlace = false;
    if (src.inBuffer) {
        if (const DtmCode rc = PendingWriteBack(box, *t, bytes)) return rc;
    } else if (!IsReserved(source) && !fromPending) {
        // An ordinary source is duplicated under the target's number.
        Put16(bytes.data(), t->item);
        uint32_t at;
        if (const DtmCode rc = AppendRecord(box->slot, bytes, &at)) return rc;
        if (const DtmCode rc = SetTarget(box, *t, at)) return rc;
    } else if (RecordIsLast(box->slot, src.record)) {
        // A moved record that is the last in the file needs no copying: it takes the target's
        // number in its head and stays where it is.
        reusedInPlace = true;
        if (const DtmCode rc = Write16(box->slot, src.record, t->item)) return rc;
        if (const DtmCode rc = SetTarget(box, *t, src.record)) return rc;
    } else {
        Put16(bytes.data(), t->item);
        uint32_t at;
        if (const DtmCode rc = AppendRecord(box->slot, bytes, &at)) return rc;
        if (const DtmCode rc = SetTarget(box, *t, at)) return rc;
        // Freed after the target has its copy, so a failure before this point leaves the source
        // record in place.
        if (const DtmCode rc = DtmRecordFree(box->slot, src.record)) return rc;
    }
    // The slot is cleared by record offset. After a move in place to a reserved target, that
    // target's slot holds the same offset, so clearing is left out.
    if (IsReserved(source) && !(reusedInPlace && IsReserved(t->item))) {
        uint8_t page[kDirPageSize];
        uint32_t dir;
        if (const DtmCode rc = DtmReadDirPage(box->slot, &dir, kDirPageSize, page)) return rc;
        if (const DtmCode rc = DtmReservedSlotClear(box->slot, dir, page, src.record)) return rc;
    }
    if (fromPending) ClearPending(box);
    if (t->item < kPending) {
        // The indexes are updated after the target's slot leads to its new record.
        if (const DtmCode rc = ItemIndexUpdate(box, t->item, t->isNew || t->old == 0)) return rc;
        if (const DtmCode rc = DtmRaiseHighest(box->slot, t->item)) return rc;
    }
    *target = t->item;
    return dtm::kOk;
}

}  // namespace

DtmCode DtmItemCopy(DtmBox* box, uint16_t source, uint16_t* target) {
    DtmTrace(0x4107);
    if (!box || !target) return dtm::kDamaged;
    if (source == *target) return dtm::kOk;
    // Has to be read before Copy, which replaces the 0 in *target with the new number.
    const bool wasNew = *target == 0;
    const DtmCode rc = Copy(box, source, target);
    // Overwriting an existing item or filling a reserved one does not raise the item count.
    if (!rc && wasNew && *target >= 1 && *target <= kLastOrdinary) return DtmItemCountUp(box->slot);
    return rc;
}

}  // namespace boxdb
