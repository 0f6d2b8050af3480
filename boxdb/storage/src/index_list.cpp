// The item list of an index file and its entries: appending, finding,
// removing and marking entries, adding an item in the place its keys give
// it, filling and sorting the whole list, and the upkeep of a box's linked
// indexes when its items change. The list stays one count word, its
// entries (item number, attribute byte, flags byte) and an end marker, and
// the file ends with it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "index_parts.h"

namespace boxdb {

using namespace idx;

// ---- Item lists ----

DtmCode DtmItemListAppend(int slot, uint16_t item, uint8_t attribute) {
    // With no list yet, the appended entry starts one at the end of the file. Otherwise it
    // overwrites the end marker and a new marker follows it. For a list at offset 100 with 3
    // entries, the entry goes to 100 + 2 + 12 = 114, its marker to 118, and the file is cut at
    // 120. An item already listed is not looked for here, so callers check for that first.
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
        // The list bytes go in before the offset at byte 4, so a failed write leaves no pointer to
        // a list that is not there.
        if (const DtmCode rc = WriteExact(slot, end, bytes, 8)) return rc;
        return Write32(slot, 4, end);
    }
    // A full count word would wrap to 0 when raised by one.
    if (list.count == 0xFFFF) return dtm::kDamaged;
    const uint32_t at = list.offset + 2 + 4u * list.count;
    if (const DtmCode rc = WriteExact(slot, at, entry, 6)) return rc;
    if (const DtmCode rc = DtmFileSetSize(slot, at + 6)) return rc;
    // The count is raised last. Until then a reader sees the old number of entries, not one that
    // is half written.
    return Write16(slot, list.offset, static_cast<uint16_t>(list.count + 1));
}

// Scans from the front and reports the first match. The position counts from 1, and the offset is
// that of the entry in the file, so its attribute byte lies at offset + 2 and its flags byte at
// offset + 3. Passing null for out turns the call into a plain test for presence.
DtmCode DtmItemListFind(int slot, uint16_t item, DtmListEntry* out) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone || list.count == 0) return dtm::kNotFound;
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(slot, list, &entries)) return rc;
    for (uint32_t i = 0; i < list.count; ++i) {
        const uint16_t n = Get16(entries.data() + 4 * i);
        // An end marker inside the counted range ends the search, even when the count promises
        // more entries.
        if (n == kEndMarker) break;
        if (n == item) {
            if (out) *out = {list.offset + 2 + 4 * i, static_cast<uint16_t>(i + 1), n, entries[4 * i + 2], entries[4 * i + 3], list.count};
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

// Positions count from 1. The values 0 and 0xFFFF give kBeyond, while a position past the count
// gives kDamaged, so callers can tell the two apart.
DtmCode DtmItemListEntry(int slot, uint16_t position, DtmListEntry* out) {
    if (position == 0 || position == 0xFFFF) return dtm::kBeyond;
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone || position > list.count) return dtm::kDamaged;
    const uint32_t at = list.offset + 2 + 4u * (position - 1);
    uint8_t e[4];
    // Numbers from kPending upwards are not handed out as items.
    if (ReadExact(slot, at, e, 4) || Get16(e) >= kPending) return dtm::kDamaged;
    *out = {at, position, Get16(e), e[2], e[3], list.count};
    return dtm::kOk;
}

// Takes the file offset of an entry, not a position. An offset that meets the end marker or a
// cut-off entry counts as nothing to clear, so a caller may pass the place just after the last
// entry. When bit 0 is set the whole flags byte becomes 0, not bit 0 alone.
DtmCode DtmItemListClearFlag(int slot, uint32_t offset) {
    uint8_t e[4];
    uint32_t n = 4;
    if (DtmFileReadAt(slot, offset, e, &n)) return dtm::kDamaged;
    if (n < 2 || Get16(e) == kEndMarker || n < 4) return dtm::kOk;
    return (e[3] & 1) ? Write8(slot, offset + 3, 0) : dtm::kOk;
}

// Copies the entries whose flag bit 0 is clear, in their old order, and writes the list back at
// the same offset.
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

// Takes out the first entry with this number. An item that is not listed, or a file without a
// list, is a success, so the call can be repeated.
DtmCode DtmItemListRemove(int slot, uint16_t item) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone || list.count == 0) return dtm::kOk;
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(slot, list, &entries)) return rc;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (Get16(entries.data() + 4 * i) != item) continue;
        entries.erase(entries.begin() + 4 * i, entries.begin() + 4 * i + 4);
        // After the erase, index i holds the entry that followed the removed one, and its flag bit
        // 0 is cleared. With 3 entries, removing i = 1 leaves 8 bytes and changes byte 7. Removing
        // i = 2 fails the test, 11 < 8, as nothing followed.
        if (4 * i + 3 < entries.size()) entries[4 * i + 3] &= static_cast<uint8_t>(~1);
        return WriteList(slot, list.offset, entries);
    }
    return dtm::kOk;
}

// Bit 1 decides and bits 1 and 2 are cleared together: 0x47 becomes 0x41, but 0x44 stays because
// its bit 1 is clear. The offset is that of the attribute byte itself, which is the entry's offset
// + 2.
DtmCode DtmItemListClearMarks(int slot, uint32_t attributeOffset) {
    uint8_t b;
    if (const DtmCode rc = ReadExact(slot, attributeOffset, &b, 1)) return rc;
    return (b & 2) ? Write8(slot, attributeOffset, static_cast<uint8_t>(b & ~6)) : dtm::kOk;
}

namespace {
// One pass serves both callers. An entry is considered when its flag bit 0 is clear and its
// attribute passes the mask test. Purging drops such entries, and unmarking clears attribute bits
// 1 and 2 in them.
DtmCode ListWalk(int slot, uint8_t mask, uint8_t value, uint8_t invert, bool purge) {
    ListInfo list;
    if (const DtmCode rc = GetList(slot, &list)) return rc;
    if (list.offset == kNone) return dtm::kNotFound;
    std::vector<uint8_t> entries, out;
    if (const DtmCode rc = ReadEntries(slot, list, &entries)) return rc;
    bool clearNext = false, removed = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        uint8_t* e = entries.data() + 4 * i;
        // This must come before the test below, because clearing bit 0 lets this entry be
        // considered in the same pass. Take A with bit 0 clear, then B and C with it set. If all
        // three attributes pass, A frees B and B frees C. If B's attribute fails, C keeps its bit
        // and is skipped.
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
    // Unmarking keeps the number of entries, so they are written over in place, and the count word
    // and end marker stay as they are.
    if (!purge) return WriteExact(slot, list.offset + 2, entries.data(), static_cast<uint32_t>(entries.size()));
    return removed ? WriteList(slot, list.offset, out) : dtm::kOk;
}
}  // namespace

DtmCode DtmItemListUnmark(int slot, uint8_t mask, uint8_t value, uint8_t invert) { return ListWalk(slot, mask, value, invert, false); }
DtmCode DtmItemListPurge(int slot, uint8_t mask, uint8_t value, uint8_t invert) { return ListWalk(slot, mask, value, invert, true); }

// ---- Entries ----


DtmCode ReadAttrByte(int slot, uint32_t record, const std::vector<uint8_t>& defs, uint8_t* stored) {
    // The field number of ATTR is looked up in the box's definitions for each call. A field that
    // is not exactly one byte long is taken as damage.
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

// The item is located and its attribute read before the list is changed, so an unknown item leaves
// the index untouched. An item already listed gives kDefined.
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
    // The high four bits come from the record and the low four become 7, so a stored 0x45 is
    // listed as 0x47.
    if (const DtmCode rc = DtmItemListAppend(index.slot, item, static_cast<uint8_t>((stored & 0xF0) | 7))) return rc;
    uint16_t at = 0;
    // The call takes no item number, so the new entry must already stand at the end of the list
    // when its place is sought.
    const DtmCode rc = DtmIdxFindInsertPos(owner.slot, index.slot, owner.defs.data(), static_cast<uint32_t>(owner.defs.size()), &at, 0);
    if (rc && rc != dtm::kNotFound) return rc;
    // Here kNotFound is no failure: the entry stays at the end, and its position is the count read
    // again after the append.
    if (rc == dtm::kNotFound) {
        ListInfo list;
        GetList(index.slot, &list);
        at = list.count;
    }
    if (position) *position = at;
    return dtm::kOk;
}

// DtmIdxRemoveItem relies on the kRefused given here to switch to its direct removal, so that code
// must not be used for other failures.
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
    // The entry that moves up into the gap loses its flag bit 0, as in DtmItemListRemove.
    if (at + 3 < entries.size()) entries[at + 3] &= static_cast<uint8_t>(~1);
    return WriteList(index.slot, list.offset, entries);
}

namespace {
// Deletes the item from the box once no linked index lists it. One index that still holds it is
// enough to keep it.
DtmCode DropIfUnlisted(DtmBox* box, uint16_t item) {
    std::vector<LinkEntry> links;
    const DtmCode listed = ReadLinks(box->slot, &links);
    // A box without a link list keeps the item, as there is nothing to judge by.
    if (listed == dtm::kNotFound) return dtm::kOk;
    if (listed) return listed;
    for (const LinkEntry& e : links) {
        char path[520];
        if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), box->name.c_str(), e.pathKind)) return dtm::kDamaged;
        const int index = DtmFileOpenShared(path, 0x41);
        // An index that cannot be opened might still list the item, so the work stops here instead
        // of going on to the delete.
        if (index < 0) return dtm::kDamaged;
        const bool found = DtmItemListFind(index, item, nullptr) == dtm::kOk;
        DtmFileClose(index);
        if (found) return dtm::kOk;
    }
    return DtmItemDelete(box, item);
}
}  // namespace

// The index's kind and flags choose what removal means: deleting the item from the box, changing
// only the entry, or taking the entry out and then deleting the item if no linked index lists it.
DtmCode DtmIdxRemoveItem(const char* name, uint16_t position, DtmBox* handle) {
    DtmTrace(0x4212);
    if (!handle) return dtm::kDamaged;
    uint8_t kind = 0;
    const int slot = DtmIdxOpen(name, &kind, 3);
    if (slot < 0 || slot > 255) return dtm::kCannotOpen;
    // A negative result counts as no flags set. Without this its high bits could pass the mask
    // tests below.
    const int flags = std::max(0, DtmIdxReadByteSection(slot, 4));
    DtmListEntry e;
    DtmCode rc = DtmItemListEntry(slot, position, &e);
    if (rc) {
        DtmFileClose(slot);
        return rc;
    }
    // All three bits of 0x83 must be set, so 0x93 passes and 0x82 does not.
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
    // This runs after the entry is gone. Before that, this index could itself be found to list the
    // item, and the item would be kept.
    return DropIfUnlisted(handle, e.item);
}

// Filters the list in one pass and writes it once, which spares a rewrite for each item. Numbers
// in items that are not listed have no effect.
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

// The target is read from to and the place actually used is written back. 0 means the first place,
// and 0xFFFF or a number past the end means the last.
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
        // The check is given the place in front of which the entry will land, in the numbering
        // before the move. Moving 2 to 5 puts it in front of the present sixth entry, so 6 is
        // passed. Moving 5 to 2 passes 2.
        const uint16_t check = target > position ? static_cast<uint16_t>(target + 1) : target;
        if (DtmIdxCheckMove(index.slot, indexName.c_str(), position, check)) return dtm::kRefused;
    }
    std::vector<uint8_t> entries;
    if (const DtmCode rc = ReadEntries(index.slot, list, &entries)) return rc;
    // The entry is copied before the erase shifts the bytes. In A B C D, moving 2 to 4 leaves A C
    // D and inserts at index 3, giving A C D B. Moving 4 to 2 gives A D B C. One formula therefore
    // serves both directions.
    std::vector<uint8_t> moved(entries.begin() + 4 * (position - 1), entries.begin() + 4 * position);
    entries.erase(entries.begin() + 4 * (position - 1), entries.begin() + 4 * position);
    entries.insert(entries.begin() + 4 * (target - 1), moved.begin(), moved.end());
    *to = target;
    return WriteExact(index.slot, list.offset + 2, entries.data(), static_cast<uint32_t>(entries.size()));
}

// Replaces the list with the box's items in number order. The entries are gathered in memory
// first, so a damaged record ends the call while the old list still stands.
DtmCode DtmIdxFillAll(const char* name, DtmBox* handle) {
    DtmTrace(0x4215);
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 3)) return rc;
    Owner owner;
    if (const DtmCode rc = OpenOwner(index.slot, handle, &owner)) return rc;
    uint32_t list;
    if (const DtmCode rc = Read32(index.slot, 4, &list)) return rc;
    // A new list starts at the end of the file, and an existing one is replaced where it stands.
    if (list == kNone) list = DtmFileGetSize(index.slot);
    uint16_t highest;
    if (const DtmCode rc = Read16(owner.slot, hdr::kHighest, &highest)) return rc;
    // The table covers at least 500 numbers and at most kLastOrdinary. A highest number of 120
    // gives 500, and 900 gives 900 if kLastOrdinary allows it.
    const uint16_t largest = static_cast<uint16_t>(std::min<uint32_t>(std::max<uint16_t>(highest, 500), kLastOrdinary));
    std::vector<uint32_t> table(largest, 0);
    DtmCode loaded = DtmDirLoadOffsets(owner.slot, table.data(), largest);
    if (loaded && largest > 500) loaded = DtmDirLoadOffsets(owner.slot, table.data(), 500);
    if (loaded) return loaded;
    std::vector<uint8_t> entries;
    for (uint32_t i = 0; i < largest; ++i) {
        // Slot i stands for item i + 1, and a zero offset means there is no such item.
        if (!table[i]) continue;
        uint32_t length;
        uint16_t carried;
        // Each record carries its own number. One that disagrees with its table slot means the
        // directory points at the wrong record.
        if (!RecordInFile(owner.slot, table[i], &length, &carried) || carried != i + 1) return dtm::kDamaged;
        uint8_t stored;
        if (const DtmCode rc = ReadAttrByte(owner.slot, table[i], owner.defs, &stored)) return rc;
        // Keeps the number of entries within what the 16-bit count word can hold.
        if (entries.size() / 4 >= 0xFFFE) return dtm::kDamaged;
        // The number is stored low byte first: item 300 gives 44, then 1. The attribute is taken
        // as stored, without the low bits that DtmIdxAddItem sets.
        entries.insert(entries.end(), {static_cast<uint8_t>((i + 1) & 0xFF), static_cast<uint8_t>((i + 1) >> 8), stored, 0});
    }
    if (entries.empty()) {
        // The pointer is cleared before the file is cut, so a failure in between cannot leave it
        // pointing past the end.
        if (const DtmCode rc = Write32(index.slot, 4, kNone)) return rc;
        return DtmFileSetSize(index.slot, list);
    }
    if (const DtmCode rc = Write32(index.slot, 4, list)) return rc;
    return WriteList(index.slot, list, entries);
}

// Sorting needs section 129. If it is missing, the presence of section 2 decides between kSyntax
// and kNotFound. Loading no keys at all is a success and leaves the order alone.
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
    // A kNone offset in the first key marks a sort that was stopped. It is tested before done so
    // that the caller gets kStopped and not kDamaged, and byte 3 of the file is set to 0xFF.
    if (keys[0].offset == kNone) {
        Write8(index.slot, 3, 0xFF);
        return dtm::kStopped;
    }
    return done ? dtm::kOk : dtm::kDamaged;
}

// ---- Upkeep when items change ----

namespace {

// A condition that cannot be loaded counts as no match, so the item is then kept out of the index
// or taken out of it. A condition with the kNeighbour flag matches without being tested by Holds.
bool IdxMatch(int box, int index, uint32_t record, const std::vector<uint8_t>& defs, uint8_t attribute) {
    std::vector<uint8_t> condition(kConditionBuffer, 0);
    if (DtmIdxLoadCondition(box, index, condition.data(), kConditionBuffer)) return false;
    return (condition[0] & condflag::kNeighbour) || Holds(box, record, condition, defs, attribute);
}

// Opens each linked index in turn, hands its slot to run and closes it again, so run must not
// close it. The first error ends the walk, and indexes already handled keep their changes. A box
// without links is a success.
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

// The empty callback makes this a trial run: it succeeds only if every linked index can be opened.
DtmCode LinkedIndexesOpen(DtmBox* box) {
    return ForEachLink(box, [](const LinkEntry&, int) { return dtm::kOk; });
}

// Brings each linked index into line with one item that was added or changed. A listed item is
// removed or repositioned, and an unlisted one is admitted if the index takes it.
DtmCode ItemIndexUpdate(DtmBox* box, uint16_t item, bool isNew) {
    uint32_t record;
    if (const DtmCode rc = LocateItem(box->slot, item, &record)) return rc;
    // The result of the read is ignored on purpose of this default: a box without an ATTR
    // definition gives 0x40.
    uint8_t stored = 0x40;
    ReadAttrByte(box->slot, record, box->defs, &stored);
    const uint32_t defsLength = static_cast<uint32_t>(box->defs.size());
    return ForEachLink(box, [&](const LinkEntry& e, int index) -> DtmCode {
        // Bit 0x80 without bit 0x01 keeps new items out, so 0x82 does and 0x83 does not.
        const bool keepsOut = (e.flags & 0x81) == 0x80;
        auto admit = [&]() -> DtmCode {
            if (e.indexType == 2 || keepsOut) return dtm::kOk;
            if (e.indexType == 1 && !IdxMatch(box->slot, index, record, box->defs, stored)) return dtm::kOk;
            // The low three bits are set and the others kept, so 0x40 is listed as 0x47. The entry
            // goes to the end first, and the call below then finds its place.
            if (const DtmCode rc = DtmItemListAppend(index, item, static_cast<uint8_t>(stored | 7))) return rc;
            uint16_t at;
            const DtmCode rc = DtmIdxFindInsertPos(box->slot, index, box->defs.data(), defsLength, &at, 0);
            return rc == dtm::kNotFound ? dtm::kOk : rc;
        };
        if (isNew) return admit();
        DtmListEntry found;
        const DtmCode listed = DtmItemListFind(index, item, &found);
        // A changed item may now meet a condition it failed before, so an unlisted one goes
        // through the same test as a new one.
        if (listed == dtm::kNotFound) return admit();
        if (listed) return listed;
        // The reverse case: an index of type 1 drops an item that no longer meets its condition.
        if (e.indexType == 1 && !IdxMatch(box->slot, index, record, box->defs, stored)) {
            if (const DtmCode rc = DtmItemListRemove(index, item)) return rc;
            return dtm::kOk;
        }
        uint8_t attribute = found.attribute;
        // Both bits of 0x82 must be set in the link's flags before bit 0 is added to the
        // attribute.
        if ((e.flags & 0x82) == 0x82) attribute |= 1;
        DtmEntryRecord entry{found.offset, found.position, attribute};
        const DtmCode rc = DtmIdxReposition(box->slot, index, box->defs.data(), defsLength, &entry, 0);
        return rc == dtm::kNotFound ? dtm::kOk : rc;
    });
}

// Changes only the attribute byte of entries already listed and leaves their order alone. Indexes
// that do not list the item are passed over.
DtmCode ItemIndexMark(DtmBox* box, uint16_t item, bool isAttr, uint8_t stored) {
    return ForEachLink(box, [&](const LinkEntry& e, int index) -> DtmCode {
        DtmListEntry found;
        const DtmCode listed = DtmItemListFind(index, item, &found);
        if (listed == dtm::kNotFound) return dtm::kOk;
        if (listed) return listed;
        uint8_t attribute = found.attribute;
        if ((e.flags & 0x82) == 0x82) attribute |= 1;
        // The high four bits come from the item and the low four stay with the entry: 0x47 with a
        // stored 0x63 gives 0x67.
        if (isAttr) attribute = static_cast<uint8_t>((attribute & 0x0F) | (stored & 0xF0));
        return attribute != found.attribute ? Write8(index, found.offset + 2, attribute) : dtm::kOk;
    });
}

// Where the link's flags hold both bits of 0x82, the entry stays in the list and only its
// attribute marks are cleared. Other indexes lose the entry.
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
