// Deleting items (marking or freeing by the box's delete mode), deleting by
// an attribute test, the category field operations, and the item-list
// upkeep that deletions need in the linked index files.
#include <algorithm>

#include "internal.h"

namespace boxdb {

// Tells whether an attribute byte satisfies mask and value. When the mask covers bit 0x40, that
// bit of value is flipped first, so value states it in the reverse sense: mask 0x40 with value
// 0x40 compares against 0 and picks items whose bit is clear, which is how Remove marks a
// deletion, while value 0 picks the unmarked ones. Mask 0 with value 0 matches every item. A value
// bit outside the mask can never match, and a nonzero invert turns the answer round.
bool DtmAttrPasses(uint8_t stored, uint8_t mask, uint8_t value, uint8_t invert) {
    const uint8_t v = (mask & 0x40) ? static_cast<uint8_t>(value ^ 0x40) : value;
    return ((stored & mask) == v) != (invert != 0);
}

namespace {

// Finds where the item's one-byte ATTR field lies in the file, so that callers can rewrite the
// byte in place. Any other field size is taken as damage.
DtmCode AttrLocation(DtmBox* box, uint32_t record, DtmFieldLocation* loc) {
    DtmDefMatch attr;
    if (const DtmCode rc = DtmFindItemDef("ATTR", box->defs.data(), static_cast<uint32_t>(box->defs.size()), &attr)) return rc;
    if (!DtmLocateField(box->slot, loc, attr.number, record) || loc->size != 1) return dtm::kDamaged;
    return dtm::kOk;
}

// The first record is read from the header again, because freeing a record may have changed it.
DtmCode Rescan(DtmBox* box) {
    uint32_t first;
    if (const DtmCode rc = Read32(box->slot, hdr::kFirstRecord, &first)) return rc;
    return DtmBoxRescanFrom(box, first);
}

// Shared body of delete and erase. It tries the pending item first, then the reserved numbers from
// kPending up, then the ordinary items; alwaysFree matters only for the last group.
DtmCode Remove(DtmBox* box, uint16_t n, bool alwaysFree) {
    if (!box) return dtm::kDamaged;
    if (n == 0) return dtm::kNotFound;
    if (box->state && n == box->pendingNumber) {
        // Bit 2 of the state means the pending item also has a record in the file, which must be
        // freed; otherwise dropping the work buffer is enough.
        if (box->state & 2) {
            if (const DtmCode rc = PendingCheck(box)) return rc;
            if (const DtmCode rc = DtmRecordFree(box->slot, box->pendingOffset)) return rc;
        }
        box->state = 0;
        box->pendingNumber = 0;
        box->work.clear();
        box->workSize = 0;
        return dtm::kOk;
    }
    // Reserved items are found by the number their record carries, not by position. They take no
    // part in the item count, the linked lists or the next free number, so only the slot and the
    // record change.
    if (n >= kPending) {
        uint8_t page[kDirPageSize];
        uint32_t dir, record = 0;
        uint8_t number = 0;
        if (const DtmCode rc = DtmReadDirPage(box->slot, &dir, kDirPageSize, page)) return rc;
        if (const DtmCode rc = DtmFindReservedSlot(box->slot, n, page + 4, &record, nullptr, &number)) return rc;
        if (!record) return dtm::kNotFound;
        // The slot number is counted from 1 because the directory's first word is not a reserved
        // slot, so slot 3 lies at dir + 12.
        if (const DtmCode rc = Write32(box->slot, dir + 4u * number, 0)) return rc;
        if (const DtmCode rc = DtmRecordFree(box->slot, record)) return rc;
        return Rescan(box);
    }
    uint32_t slotOffset, record;
    if (const DtmCode rc = FindItemSlot(box->slot, n, &slotOffset, &record)) return rc;
    if (record == 0 || record == kNone) return dtm::kNotFound;
    uint32_t length;
    uint16_t carried;
    // The record must carry the number it was looked up by; otherwise the slot points at another
    // item's record and freeing it would destroy that item.
    if (!RecordInFile(box->slot, record, &length, &carried) || carried != n) return dtm::kDamaged;
    // This comes before the first write, so a failure here leaves the item as it was.
    if (const DtmCode rc = LinkedIndexesOpen(box)) return rc;
    uint8_t mode;
    if (const DtmCode rc = ReadExact(box->slot, hdr::kDeleteMode, &mode, 1)) return rc;
    // Delete mode 0 keeps the record and its slot and clears only attribute bit 0x40, so 0x43
    // becomes 0x03. Any other mode, or an erase, frees the record.
    if (!alwaysFree && mode == 0) {
        DtmFieldLocation loc;
        if (const DtmCode rc = AttrLocation(box, record, &loc)) return rc;
        uint8_t stored;
        if (const DtmCode rc = ReadExact(box->slot, loc.dataOffset, &stored, 1)) return rc;
        // An item already marked is not counted down again.
        if (!(stored & 0x40)) return dtm::kNotFound;
        if (const DtmCode rc = Write8(box->slot, loc.dataOffset, static_cast<uint8_t>(stored & ~0x40))) return rc;
    } else {
        // The slot lets go of the record before it is freed, so that a
        // failure between the two never leaves a slot on a free area.
        if (const DtmCode rc = Write32(box->slot, slotOffset, 0)) return rc;
        if (const DtmCode rc = DtmRecordFree(box->slot, record)) return rc;
    }
    if (const DtmCode rc = DtmItemCountDown(box->slot)) return rc;
    if (const DtmCode rc = ItemListUpkeepOnDelete(box, n)) return rc;
    // DtmNewItemNumber searches upward from the next free number, so a hole below it would be
    // passed over without this. After a mere marking the slot is still taken, and the search steps
    // past it.
    if (const DtmCode rc = DtmLowerNextFree(box->slot, n)) return rc;
    return Rescan(box);
}

}  // namespace

// Follows the box's delete mode for ordinary items. In a marking box a second delete of the same
// item gives kNotFound.
DtmCode DtmItemDelete(DtmBox* box, uint16_t item) {
    DtmTrace(0x4110);
    return Remove(box, item, false);
}

// Frees the record even in a box whose mode is to mark, so the item's data does not stay behind as
// a marked record.
DtmCode DtmItemErase(DtmBox* box, uint16_t item) {
    DtmTrace(0x4111);
    return Remove(box, item, true);
}

// Applies one attribute test to all ordinary items: directory page first, then the overflow chain,
// then the same test on each linked item list. Reserved slots and the pending item are not
// visited. The item count is rebuilt from what the walk sees instead of being lowered item by
// item.
DtmCode DtmItemDeleteMatching(DtmBox* box, uint8_t mask, uint8_t value, uint8_t invert) {
    DtmTrace(0x4112);
    if (!box) return dtm::kDamaged;
    DtmDefMatch attr;
    if (const DtmCode rc = DtmFindItemDef("ATTR", box->defs.data(), static_cast<uint32_t>(box->defs.size()), &attr)) return rc;
    uint32_t first;
    if (const DtmCode rc = Read32(box->slot, hdr::kFirstRecord, &first)) return rc;
    if (first == kNone) return dtm::kOk;
    uint8_t mode;
    if (const DtmCode rc = ReadExact(box->slot, hdr::kDeleteMode, &mode, 1)) return rc;
    uint32_t dir;
    if (const DtmCode rc = DtmReadDirPage(box->slot, &dir, 0, nullptr)) return rc;
    // kept counts the surviving items that are not marked deleted; firstEmpty is the lowest empty
    // ordinary number, with 0 meaning none was found.
    uint32_t kept = 0, firstEmpty = 0;
    std::vector<uint8_t> slots(2048);
    // Handles one run of consecutive slots: reads them all, changes the copy in memory, and writes
    // the run back once at the end.
    auto walk = [&](uint32_t slotsAt, uint32_t count, uint32_t firstNumber) -> DtmCode {
        if (const DtmCode rc = ReadExact(box->slot, slotsAt, slots.data(), 4 * count)) return rc;
        for (uint32_t s = 0; s < count; ++s) {
            const uint32_t n = firstNumber + s;
            const uint32_t record = Get32(slots.data() + 4 * s);
            if (record == 0 || record == kNone) {
                // Empty slots holding 0 are rewritten as kNone, so after the walk both kinds of
                // empty slot look the same.
                Put32(slots.data() + 4 * s, kNone);
                if (!firstEmpty && n <= kLastOrdinary) firstEmpty = n;
                continue;
            }
            uint32_t length;
            uint16_t carried;
            if (!RecordInFile(box->slot, record, &length, &carried) || carried != n) return dtm::kDamaged;
            DtmFieldLocation loc;
            if (!DtmLocateField(box->slot, &loc, attr.number, record) || loc.size != 1) return dtm::kDamaged;
            uint8_t stored;
            if (const DtmCode rc = ReadExact(box->slot, loc.dataOffset, &stored, 1)) return rc;
            if (!DtmAttrPasses(stored, mask, value, invert)) {
                // An item that survives the test but was marked earlier is not part of the count.
                kept += (stored & 0x40) != 0;
                continue;
            }
            if (mode == 0) {
                if (const DtmCode rc = Write8(box->slot, loc.dataOffset, static_cast<uint8_t>(stored & ~0x40))) return rc;
            } else {
                if (const DtmCode rc = DtmRecordFree(box->slot, record)) return rc;
                Put32(slots.data() + 4 * s, kNone);
                if (!firstEmpty) firstEmpty = n;
            }
        }
        return WriteExact(box->slot, slotsAt, slots.data(), 4 * count);
    };
    // Item n has its slot at dir + 40 + 4n, so item 1 is at dir + 44 and item 500 at dir + 2040,
    // just before the overflow link at dir + 2044.
    if (const DtmCode rc = walk(dir + 44, 500, 1)) return rc;
    uint32_t page;
    if (const DtmCode rc = Read32(box->slot, dir + 2044, &page)) return rc;
    for (uint32_t k = 0; page != kNone && page != 0; ++k) {
        uint32_t length;
        uint16_t item;
        if (k >= kMaxPages || !RecordInFile(box->slot, page, &length, &item) || item != kOverflowPage || length != kPageBody) {
            return dtm::kNotFound;
        }
        // Page k starts at number 501 + 128k. The last page may have room beyond kLastOrdinary,
        // and those slots are left alone.
        const uint32_t count = std::min<uint32_t>(128, kLastOrdinary - (501 + 128 * k) + 1);
        if (const DtmCode rc = walk(page + 6, count, 501 + 128 * k)) return rc;
        if (const DtmCode rc = Read32(box->slot, page + 518, &page)) return rc;
    }
    std::vector<LinkEntry> links;
    const DtmCode listed = ReadLinks(box->slot, &links);
    // kNotFound means the box has no linked lists, which is no error here.
    if (listed && listed != dtm::kNotFound) return listed;
    for (const LinkEntry& e : links) {
        char path[520];
        if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), box->name.c_str(), e.pathKind)) return dtm::kDamaged;
        const int index = DtmFileOpen(path, 3);
        if (index < 0) return dtm::kDamaged;
        // A list with both flag bits of 0x82 set has its entries unmarked; with either bit missing
        // they are purged.
        const DtmCode rc = (e.flags & 0x82) == 0x82 ? DtmItemListUnmark(index, mask, value, invert)
                                                     : DtmItemListPurge(index, mask, value, invert);
        // The file is closed before the result is looked at, so an error does not leave it open.
        DtmFileClose(index);
        if (rc && rc != dtm::kNotFound) return rc;
    }
    if (const DtmCode rc = DtmSetItemCount(box->slot, static_cast<uint16_t>(std::min<uint32_t>(kept, 0xFFFF)))) return rc;
    // With no empty slot seen, the stored next free number stays as it is.
    if (firstEmpty) {
        if (const DtmCode rc = DtmSetNextFree(box->slot, static_cast<uint16_t>(firstEmpty))) return rc;
    }
    // Trimming reads the slots from the file, so it must follow the walk that wrote them back. It
    // gives up overflow pages left empty at the end of the chain.
    if (const DtmCode rc = DtmOverflowTrim(box->slot)) return rc;
    return Rescan(box);
}

// ---- Categories ----

namespace {

// A category field as loaded, with the place it came from. dataOffset is filled in only when
// inBuffer is false.
struct CategoryField {
    bool inBuffer = false;
    uint32_t dataOffset = 0;
    std::vector<uint8_t> bytes;
};

// Reads the whole field and notes whether it belongs to the pending item's buffer or to a record
// in the file, which decides how StoreCategories writes it back. The tag must be defined with type
// 0x0C.
DtmCode LoadCategories(DtmBox* box, const DtmFieldRef* ref, CategoryField* out) {
    if (!box || !ref) return dtm::kDamaged;
    DtmDefMatch def;
    if (DtmFindItemDef(ref->tag, box->defs.data(), static_cast<uint32_t>(box->defs.size()), &def) || def.type != 0x0C) {
        return dtm::kDamaged;
    }
    uint32_t length = 0;
    // The first read has no buffer and only asks for the length, so kTooSmall is an expected
    // answer.
    DtmCode rc = DtmItemRead(box, ref, nullptr, &length);
    if (rc && rc != dtm::kTooSmall) return rc;
    out->bytes.resize(length);
    if (length) {
        if ((rc = DtmItemRead(box, ref, out->bytes.data(), &length))) return rc;
    }
    out->inBuffer = box->state & 1 && ref->item == box->pendingNumber;
    if (out->inBuffer) return dtm::kOk;
    uint32_t record = 0;
    if (ref->item < kPending) {
        if ((rc = LocateItem(box->slot, ref->item, &record))) return rc;
    } else if (ref->item == box->pendingNumber && (box->state & 2)) {
        record = box->pendingOffset;
    } else {
        uint8_t page[kDirPageSize];
        uint32_t dir;
        if ((rc = DtmReadDirPage(box->slot, &dir, kDirPageSize, page))) return rc;
        if ((rc = DtmFindReservedSlot(box->slot, ref->item, page + 4, &record, nullptr, nullptr))) return rc;
        if (!record) return dtm::kNotFound;
    }
    DtmFieldLocation loc;
    // The located field must be exactly as long as the bytes read, since StoreCategories
    // overwrites it in place and a mismatch would run into neighbouring data.
    if (!DtmLocateField(box->slot, &loc, def.number, record) || loc.size != length) return dtm::kDamaged;
    out->dataOffset = loc.dataOffset;
    return dtm::kOk;
}

// For a field in the file the byte count must be unchanged since loading; a field that grows has
// to go through DtmItemWrite.
DtmCode StoreCategories(DtmBox* box, const DtmFieldRef* ref, const CategoryField& field) {
    if (field.inBuffer) return DtmItemWrite(box, ref, field.bytes.data(), static_cast<uint32_t>(field.bytes.size()));
    return WriteExact(box->slot, field.dataOffset, field.bytes.data(), static_cast<uint32_t>(field.bytes.size()));
}

}  // namespace

// Code 0xFE clears the field instead. Otherwise the code goes into an unused byte, 0xFF or 0, and
// the field grows only when there is none.
DtmCode DtmCategoryAdd(DtmBox* box, const DtmFieldRef* ref, uint8_t code) {
    DtmTrace(0x4120);
    if (code == 0xFE) return DtmCategoryClear(box, ref);
    CategoryField field;
    if (const DtmCode rc = LoadCategories(box, ref, &field)) return rc;
    std::vector<uint8_t>& b = field.bytes;
    // Presence is tested over the whole field before anything is written.
    if (std::find(b.begin(), b.end(), code) != b.end()) return dtm::kOk;
    auto ff = std::find(b.begin(), b.end(), uint8_t{0xFF});
    auto zero = std::find(b.begin(), b.end(), uint8_t{0});
    // In the buffer the first unused byte of either kind is taken and later zeros become 0xFF:
    // adding 7 to {3, 0, 0, 5} gives {3, 7, 0xFF, 5}.
    if (field.inBuffer) {
        auto place = std::min(ff, zero);
        if (place != b.end()) {
            *place = code;
            for (auto it = place + 1; it != b.end(); ++it) {
                if (*it == 0) *it = 0xFF;
            }
            return StoreCategories(box, ref, field);
        }
    } else if (ff != b.end()) {
        // In the file an 0xFF byte is preferred to an earlier 0, because one byte written is then
        // enough: adding 7 to {3, 0, 5, 0xFF} gives {3, 0, 5, 7}.
        return WriteExact(box->slot, field.dataOffset + static_cast<uint32_t>(ff - b.begin()), &code, 1);
    } else if (zero != b.end()) {
        *zero = code;
        for (auto it = zero + 1; it != b.end(); ++it) {
            if (*it == 0) *it = 0xFF;
        }
        return StoreCategories(box, ref, field);
    }
    // The three spare 0xFF bytes let the next three new codes fit without growing the field again.
    b.insert(b.end(), {code, 0xFF, 0xFF, 0xFF});
    return DtmItemWrite(box, ref, b.data(), static_cast<uint32_t>(b.size()));
}

// Overwrites each occurrence of the code with 0 and keeps the length, so removing 5 from {3, 5,
// 0xFF} leaves {3, 0, 0xFF} and DtmCategoryAdd can reuse the hole.
DtmCode DtmCategoryRemove(DtmBox* box, const DtmFieldRef* ref, uint8_t code) {
    DtmTrace(0x4121);
    if (code == 0xFE) return dtm::kOk;
    CategoryField field;
    if (const DtmCode rc = LoadCategories(box, ref, &field)) return rc;
    if (field.bytes.empty()) return dtm::kOk;
    std::replace(field.bytes.begin(), field.bytes.end(), code, uint8_t{0});
    return StoreCategories(box, ref, field);
}

DtmCode DtmCategoryClear(DtmBox* box, const DtmFieldRef* ref) {
    DtmTrace(0x4122);
    CategoryField field;
    if (const DtmCode rc = LoadCategories(box, ref, &field)) return rc;
    // In the buffer every byte becomes 0xFF. In the file used bytes become 0 and 0xFF bytes stay,
    // so the length holds in both cases.
    for (uint8_t& c : field.bytes) c = field.inBuffer ? 0xFF : (c == 0xFF ? 0xFF : 0);
    return StoreCategories(box, ref, field);
}

namespace {

// Adds or takes away one item in the category counters, provided its attributes pass the test.
// Slot 0 counts items without any category from 1 to 127; an item with several categories is
// counted under each.
DtmCode CategoryCount(DtmBox* box, uint16_t counters[128], uint16_t n, uint8_t mask, uint8_t value, uint8_t invert, int delta) {
    if (!box) return dtm::kDamaged;
    const uint32_t length = static_cast<uint32_t>(box->defs.size());
    DtmDefMatch attr, ctgr;
    if (DtmFindItemDef("ATTR", box->defs.data(), length, &attr) || DtmFindItemDef("CTGR", box->defs.data(), length, &ctgr)) {
        return dtm::kNotFound;
    }
    uint32_t record;
    if (LocateItem(box->slot, n, &record)) return dtm::kDamaged;
    uint8_t stored = 0;
    DtmFieldLocation loc;
    if (!DtmReadField(box->slot, &loc, attr.number, record, 1, &stored) || loc.size != 1) return dtm::kDamaged;
    if (!DtmAttrPasses(stored, mask, value, invert)) return dtm::kOk;
    uint8_t codes[260];
    if (!DtmReadField(box->slot, &loc, ctgr.number, record, sizeof codes, codes)) return dtm::kDamaged;
    bool any = false;
    // Counting down stops at 0, so a surplus subtraction does not wrap round to 65535.
    auto add = [&](uint16_t& c) { c = delta > 0 ? static_cast<uint16_t>(c + 1) : (c ? static_cast<uint16_t>(c - 1) : 0); };
    for (uint32_t i = 0; i < std::min<uint32_t>(loc.size, sizeof codes); ++i) {
        // This skips the unused bytes 0 and 0xFF and keeps the index inside the 128 counters.
        if (codes[i] >= 1 && codes[i] <= 127) {
            add(counters[codes[i]]);
            any = true;
        }
    }
    if (!any) add(counters[0]);
    return dtm::kOk;
}

}  // namespace

DtmCode DtmCategoryCountAdd(DtmBox* box, uint16_t counters[128], uint16_t item, uint8_t mask, uint8_t value, uint8_t invert) {
    return CategoryCount(box, counters, item, mask, value, invert, 1);
}

// Reads the item as it is now, so it has to run before the item is deleted or its attributes or
// categories change, and with the same test as the matching add.
DtmCode DtmCategoryCountSub(DtmBox* box, uint16_t counters[128], uint16_t item, uint8_t mask, uint8_t value, uint8_t invert) {
    return CategoryCount(box, counters, item, mask, value, invert, -1);
}

}  // namespace boxdb
