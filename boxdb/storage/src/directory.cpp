// The item directory of a box file: the directory page, its overflow pages
// and overflow table, finding an item's slot, new item numbers and the
// reserved slots.
//
// An overflow page is trusted only once it is checked to be a page within
// the file, and every walk along the chain is bounded by kMaxPages.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "internal.h"

namespace boxdb {

// ---- Directory ----

DtmCode DtmReadDirPage(int slot, uint32_t* pageOffset, uint32_t bytes, void* buffer) {
    DtmTrace(0x4A0B);
    // With bytes 0 or a null buffer only the page's offset is looked up, which is how most callers
    // here use it.
    uint32_t page;
    if (const DtmCode rc = Read32(slot, hdr::kDirectory, &page)) return rc;
    const uint32_t size = DtmFileGetSize(slot);
    // page > size is tested before the subtraction, which would otherwise wrap round and let an
    // offset beyond the end pass.
    if (page == 0 || page == kNone || page > size || size - page < kDirPageSize) return dtm::kDamaged;
    *pageOffset = page;
    if (bytes && buffer) return ReadExact(slot, page, buffer, std::min(bytes, kDirPageSize));
    return dtm::kOk;
}

namespace {

// A link is followed only if the record there lies within the file, carries kOverflowPage and has
// exactly the body length of a page. Offset 0 and kNone are never pages.
bool IsPage(int slot, uint32_t page) {
    if (page == 0 || page == kNone) return false;
    uint32_t length;
    uint16_t item;
    return RecordInFile(slot, page, &length, &item) && item == kOverflowPage && length == kPageBody;
}

// The overflow page that holds item n (501 and above): through the table
// when the box has one (a table too short for the entry is damage), else
// along the chain from directory slot 511.
DtmCode OverflowPageOf(int slot, uint16_t n, uint32_t* page) {
    // Each page holds 128 numbers: 501 to 628 are on page 0, and item 700 is on page 1.
    const uint32_t k = (n - 501u) / 128u;
    uint32_t table, tableLength;
    if (const DtmCode rc = Read32(slot, hdr::kTable, &table)) return rc;
    if (const DtmCode rc = Read32(slot, hdr::kTableLength, &tableLength)) return rc;
    // Page 0 hangs directly on the directory page, so the table is not needed for it.
    if (k == 0 || table == 0 || table == kNone) return ChainPage(slot, k, page);
    // The header's table length includes the 6-byte record head, so entry k needs 6 + 4k + 4
    // bytes: 14 for entry 1.
    if (tableLength == kNone || tableLength < 4 * k + 10) return dtm::kDamaged;
    uint32_t length;
    uint16_t item;
    if (!RecordInFile(slot, table, &length, &item) || item != kOverflowTable || length < 4 * k + 4) return dtm::kDamaged;
    if (const DtmCode rc = Read32(slot, table + 6 + 4 * k, page)) return rc;
    return IsPage(slot, *page) ? dtm::kOk : dtm::kDamaged;
}

}  // namespace

// Walks the chain to page k. A missing first link counts as damage here, so callers that want
// kNotFound for a box without overflow pages test that link themselves.
DtmCode ChainPage(int slot, uint32_t k, uint32_t* page) {
    if (k >= kMaxPages) return dtm::kDamaged;
    uint32_t dir;
    if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
    uint32_t at;
    if (const DtmCode rc = Read32(slot, dir + 2044, &at)) return rc;
    // Each link leads further into the file, so a damaged chain cannot
    // loop; the chain's end before page k means the item is not there.
    for (uint32_t i = 0;; ++i) {
        if (i > 0 && at == kNone) return dtm::kNotFound;
        if (!IsPage(slot, at)) return dtm::kDamaged;
        if (i == k) break;
        uint32_t next;
        if (const DtmCode rc = Read32(slot, at + 518, &next)) return rc;
        // A link of 0 also ends up here as damage, since it is not greater than the current
        // offset.
        if (next != kNone && next <= at) return dtm::kDamaged;
        at = next;
    }
    *page = at;
    return dtm::kOk;
}

namespace {

// FindItemSlot with the directory page, the first overflow page and the
// overflow pages found kept in `places` while no file changes.
DtmCode FindItemSlotKept(int slot, uint16_t item, ItemPlaces& places, uint32_t* slotOffset, uint32_t* value) {
    // Any change to a file makes the kept offsets doubtful, so all of them are dropped. The slot
    // is not compared, so one ItemPlaces must serve one box file only.
    if (places.changes != DtmFileChanges()) {
        places = ItemPlaces{};
        places.changes = DtmFileChanges();
    }
    if (item == 0 || item > kLastOrdinary) return dtm::kNotFound;
    if (places.dir == 0) {
        uint32_t dir;
        if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
        places.dir = dir;
    }
    if (item <= 500) {
        *slotOffset = places.dir + 40 + 4u * item;
    } else {
        if (!places.firstKnown) {
            if (const DtmCode rc = Read32(slot, places.dir + 2044, &places.first)) return rc;
            places.firstKnown = true;
        }
        if (places.first == kNone || places.first == 0) return dtm::kNotFound;
        const uint32_t k = (item - 501u) / 128u;
        if (places.pages.size() <= k) places.pages.resize(k + 1, 0);
        // 0 stands for a page not looked up yet, which works because 0 is never a valid page
        // offset.
        if (places.pages[k] == 0) {
            uint32_t page;
            if (const DtmCode rc = OverflowPageOf(slot, item, &page)) return rc;
            places.pages[k] = page;
        }
        *slotOffset = places.pages[k] + 6 + 4 * ((item - 501u) % 128u);
    }
    return Read32(slot, *slotOffset, value);
}

}  // namespace

// Gives the file offset of an item's slot and the value in it. An empty slot still succeeds, with
// value 0 or kNone, so that callers can fill it; kNotFound means the number is out of range or has
// no page.
DtmCode FindItemSlot(int slot, uint16_t item, uint32_t* slotOffset, uint32_t* value) {
    if (item == 0 || item > kLastOrdinary) return dtm::kNotFound;
    // The directory page holds one unused word, ten reserved slots and then item 1 at offset 44,
    // hence 40 + 4n.
    if (item <= 500) {
        uint32_t dir;
        if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
        *slotOffset = dir + 40 + 4u * item;
    } else {
        uint32_t dir, first;
        if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
        if (const DtmCode rc = Read32(slot, dir + 2044, &first)) return rc;
        if (first == kNone || first == 0) return dtm::kNotFound;
        uint32_t page;
        if (const DtmCode rc = OverflowPageOf(slot, item, &page)) return rc;
        *slotOffset = page + 6 + 4 * ((item - 501u) % 128u);
    }
    return Read32(slot, *slotOffset, value);
}

// Goes from an item number to its record and succeeds only when the record carries the same
// number. With places given, repeated lookups avoid reading the directory links again.
DtmCode LocateItem(int slot, uint16_t item, uint32_t* record, ItemPlaces* places) {
    uint32_t at, value;
    if (const DtmCode rc = places ? FindItemSlotKept(slot, item, *places, &at, &value)
                                  : FindItemSlot(slot, item, &at, &value))
        return rc;
    if (value == 0 || value == kNone) return dtm::kNotFound;
    uint32_t length;
    uint16_t carried;
    if (!RecordInFile(slot, value, &length, &carried) || carried != item) return dtm::kDamaged;
    *record = value;
    return dtm::kOk;
}

DtmCode DtmDirLocate(int slot, uint16_t item, DtmDirCursor* cursor) {
    DtmTrace(0x4A0C);
    uint32_t at, value;
    if (const DtmCode rc = FindItemSlot(slot, item, &at, &value)) return rc;
    // The slot's position is handed over before the slot is found empty, so a caller that gets
    // kNotFound still knows where the slot is. The record field is then left unchanged.
    if (cursor) {
        cursor->slotOffset = at;
        cursor->state = 2;
    }
    if (value == 0 || value == kNone) return dtm::kNotFound;
    uint32_t length;
    uint16_t carried;
    if (!RecordInFile(slot, value, &length, &carried) || carried != item) return dtm::kDamaged;
    if (cursor) cursor->record = value;
    return dtm::kOk;
}

// A box without a first record has no items, so the lookup ends before the directory is touched.
DtmCode DtmDirLocateChecked(int slot, uint16_t item, DtmDirCursor* cursor) {
    uint32_t first;
    if (const DtmCode rc = Read32(slot, hdr::kFirstRecord, &first)) return rc;
    if (first == kNone) return dtm::kNotFound;
    return DtmDirLocate(slot, item, cursor);
}

// For items up to 500 the caller must have loaded the directory page into page already. For higher
// items page is overwritten with the overflow page's body and pageOffset is set to that page. An
// empty slot or a number out of range gives kOk with record 0.
DtmCode DtmDirGetRecord(int slot, uint16_t item, uint8_t* page, uint32_t* record, uint32_t* pageOffset) {
    DtmTrace(0x4A0D);
    *record = 0;
    if (item == 0 || item > kLastOrdinary) return dtm::kOk;
    if (item <= 500) {
        // Word 11 of the page belongs to item 1, after the first word and the ten reserved slots.
        const uint32_t value = Get32(page + 4 * (item + 10u));
        *record = value == kNone ? 0 : value;
        return dtm::kOk;
    }
    uint32_t first;
    if (const DtmCode rc = DtmReadDirPage(slot, pageOffset, 0, nullptr)) return rc;
    if (const DtmCode rc = Read32(slot, *pageOffset + 2044, &first)) return rc;
    if (first == kNone || first == 0) return dtm::kDamaged;
    uint32_t at;
    if (const DtmCode rc = OverflowPageOf(slot, item, &at)) return rc;
    if (const DtmCode rc = ReadExact(slot, at + 6, page, kPageBody)) return rc;
    *pageOffset = at;
    const uint32_t value = Get32(page + 4 * ((item - 501u) % 128u));
    *record = value == kNone ? 0 : value;
    return dtm::kOk;
}

// Searches the ten reserved slots for the record that carries the number. slots must point at the
// first reserved slot, 4 bytes into the directory page. Not finding the item is still kOk, with
// record 0 and slotNumber then giving the number of slots in use.
DtmCode DtmFindReservedSlot(int slot, uint16_t item, const uint8_t* slots, uint32_t* record, uint32_t* size, uint8_t* slotNumber) {
    DtmTrace(0x4A0E);
    *record = 0;
    uint8_t used = 0;
    for (uint8_t s = 0; s < 10; ++s) {
        const uint32_t value = Get32(slots + 4 * s);
        if (value == 0 || value == kNone) continue;
        uint32_t length;
        uint16_t carried;
        if (!RecordInFile(slot, value, &length, &carried)) return dtm::kDamaged;
        if (carried == item) {
            *record = value;
            // The size reported covers the 6-byte record head as well as the body.
            if (size) *size = length + 6;
            if (slotNumber) *slotNumber = static_cast<uint8_t>(s + 1);
            return dtm::kOk;
        }
        ++used;
    }
    if (slotNumber) *slotNumber = used;
    return dtm::kOk;
}

// Writes one slot, given the offset of the page that holds it: the directory page up to item 500,
// the item's overflow page above that. Nothing checks that the page fits the number.
DtmCode DtmDirWriteSlot(int slot, uint32_t pageOffset, uint32_t record, uint16_t item) {
    if (item == 0 || item > kLastOrdinary) return dtm::kDamaged;
    const uint32_t at = item <= 500 ? pageOffset + 40 + 4u * item : pageOffset + 6 + 4 * ((item - 501u) % 128u);
    return Write32(slot, at, record);
}

// Without flag only the slot is written. With flag the caller's copy of the page is updated and
// written whole, turning slots of 0 into kNone. The copy starts at the page itself for the
// directory but after the 6-byte head for an overflow page, the same layout DtmNewItemNumber fills
// in.
DtmCode DtmDirStoreSlot(int slot, uint32_t pageOffset, uint32_t record, uint16_t item, int flag, uint8_t* page) {
    if (!flag) return DtmDirWriteSlot(slot, pageOffset, record, item);
    if (item == 0 || item > kLastOrdinary) return dtm::kDamaged;
    if (item <= 500) {
        Put32(page + 4 * (item + 10u), record);
        for (uint32_t s = 0; s < 512; ++s) {
            if (Get32(page + 4 * s) == 0) Put32(page + 4 * s, kNone);
        }
        return WriteExact(slot, pageOffset, page, kDirPageSize);
    }
    Put32(page + 4 * ((item - 501u) % 128u), record);
    for (uint32_t s = 0; s < 128; ++s) {
        if (Get32(page + 4 * s) == 0) Put32(page + 4 * s, kNone);
    }
    return WriteExact(slot, pageOffset + 6, page, kPageBody);
}

DtmCode DtmDirSetRecord(int slot, uint32_t record, uint16_t item) {
    if (item == 0) return dtm::kDamaged;
    uint32_t at, value;
    // A damaged directory is reported as kNotFound, so callers cannot tell it from a number
    // without a slot.
    if (const DtmCode rc = FindItemSlot(slot, item, &at, &value)) return rc == dtm::kDamaged ? dtm::kNotFound : rc;
    return Write32(slot, at, record);
}

// Puts a record into the reserved slots, replacing oldRecord when that is not 0. It works on the
// caller's copy of the directory page and writes back only the ten slots.
DtmCode DtmReservedSlotPut(int slot, uint32_t pageOffset, uint8_t* page, uint32_t newRecord, uint32_t oldRecord) {
    for (uint32_t s = 1; s <= 10; ++s) {
        const uint32_t v = Get32(page + 4 * s);
        if (v == 0 || (oldRecord && v == oldRecord)) Put32(page + 4 * s, kNone);
    }
    for (uint32_t s = 1; s <= 10; ++s) {
        // The record is already listed, so the cleaned slots are written and no second entry is
        // made.
        if (Get32(page + 4 * s) == newRecord) return WriteExact(slot, pageOffset + 4, page + 4, 40);
    }
    for (uint32_t s = 1; s <= 10; ++s) {
        if (Get32(page + 4 * s) == kNone) {
            Put32(page + 4 * s, newRecord);
            return WriteExact(slot, pageOffset + 4, page + 4, 40);
        }
    }
    // All ten slots are taken. The file has not been written, though the caller's copy may have
    // changed.
    return dtm::kDamaged;
}

// Zeroes the slot in both the copy and the file. A record that is not listed is no error.
DtmCode DtmReservedSlotClear(int slot, uint32_t pageOffset, uint8_t* page, uint32_t record) {
    for (uint32_t s = 1; s <= 10; ++s) {
        if (Get32(page + 4 * s) == record) {
            Put32(page + 4 * s, 0);
            return Write32(slot, pageOffset + 4 * s, 0);
        }
    }
    return dtm::kOk;
}

// ---- Overflow pages and table ----

namespace {

// Filling with 0xFF leaves the slots empty and the link to the next page at kNone, so the page
// ends the chain it is added to.
std::vector<uint8_t> EmptyPage() {
    std::vector<uint8_t> page(kPageTotal, 0xFF);
    Put16(page.data(), kOverflowPage);
    Put32(page.data() + 2, kPageBody);
    return page;
}

// The pages along the chain, at most kMaxPages.
DtmCode ChainPages(int slot, std::vector<uint32_t>* pages) {
    uint32_t dir, at;
    if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
    if (const DtmCode rc = Read32(slot, dir + 2044, &at)) return rc;
    while (at != kNone && at != 0) {
        if (pages->size() >= kMaxPages || !IsPage(slot, at)) return dtm::kDamaged;
        pages->push_back(at);
        if (const DtmCode rc = Read32(slot, at + 518, &at)) return rc;
    }
    return dtm::kOk;
}

// linkLocation is the word that will point to the new page: directory slot 511 or the last page's
// link. It is written after the page and its table entry exist, so a failure before that leaves
// the old chain ending where it did.
DtmCode OverflowPageAdd(int slot, uint32_t linkLocation, uint16_t number, uint32_t* page) {
    uint32_t at;
    if (const DtmCode rc = AppendRecord(slot, EmptyPage(), &at)) return rc;
    if (const DtmCode rc = DtmOverflowTablePut(slot, at, number)) return rc;
    if (const DtmCode rc = Write32(slot, linkLocation, at)) return rc;
    if (const DtmCode rc = DtmRaiseHighest(slot, number)) return rc;
    *page = at;
    // The page's first number goes to the caller's item, so the search continues with the one
    // after it.
    return DtmSetNextFree(slot, static_cast<uint16_t>(number + 1));
}

}  // namespace

// Records the page as the table entry for the number's group of 128. It writes in place when the
// table is long enough, and otherwise builds a larger table from the old entries, or from the
// chain when the box has no table.
DtmCode DtmOverflowTablePut(int slot, uint32_t page, uint16_t number) {
    const uint32_t entry = (number - 501u) / 128u;
    uint32_t table, tableLength;
    if (const DtmCode rc = Read32(slot, hdr::kTable, &table)) return rc;
    if (const DtmCode rc = Read32(slot, hdr::kTableLength, &tableLength)) return rc;
    const bool present = table != 0 && table != kNone && tableLength != kNone && tableLength >= 6;
    if (present) {
        uint32_t length;
        uint16_t item;
        if (!RecordInFile(slot, table, &length, &item) || item != kOverflowTable || length + 6 != tableLength) return dtm::kDamaged;
        if (tableLength >= 4 * entry + 10) return Write32(slot, table + 6 + 4 * entry, page);
    }
    std::vector<uint32_t> entries;
    if (present) {
        std::vector<uint8_t> body(tableLength - 6);
        if (const DtmCode rc = ReadExact(slot, table + 6, body.data(), static_cast<uint32_t>(body.size()))) return rc;
        for (size_t i = 0; i + 4 <= body.size(); i += 4) entries.push_back(Get32(body.data() + i));
    } else {
        if (const DtmCode rc = ChainPages(slot, &entries)) return rc;
    }
    // Tables grow in steps of 64 entries, or 256 bytes: entry 64 needs 65 entries, so m is 2 and
    // the new table has room for 128.
    const size_t needed = std::max<size_t>(entries.size(), entry + 1);
    const size_t m = (needed + 63) / 64;
    // The 0xFF filling makes the entries not yet used read as kNone.
    std::vector<uint8_t> record(6 + 256 * m, 0xFF);
    Put16(record.data(), kOverflowTable);
    Put32(record.data() + 2, static_cast<uint32_t>(256 * m));
    for (size_t i = 0; i < entries.size(); ++i) Put32(record.data() + 6 + 4 * i, entries[i]);
    // The new page is set separately because its link is not written yet and the chain walk did
    // not find it.
    Put32(record.data() + 6 + 4 * entry, page);
    uint32_t at;
    if (const DtmCode rc = AppendRecord(slot, record, &at)) return rc;
    // One write names the larger table with its length, and only then is
    // the old one freed: a box that cannot grow keeps the table it had, and
    // with it every item above 500.
    static_assert(hdr::kTableLength == hdr::kTable + 4);
    uint8_t words[8];
    Put32(words, at);
    Put32(words + 4, static_cast<uint32_t>(record.size()));
    if (const DtmCode rc = WriteExact(slot, hdr::kTable, words, sizeof words)) return rc;
    return present ? DtmRecordFree(slot, table) : dtm::kOk;
}

namespace {

// The first free number along the chain from page k (slot s on), adding a
// page at the end of the chain when every slot is taken.
DtmCode OverflowFindFree(int slot, uint32_t k, uint32_t s, uint32_t* pageOffset, uint8_t* page, uint16_t* item, uint32_t* reuse) {
    std::vector<uint32_t> pages;
    if (const DtmCode rc = ChainPages(slot, &pages)) return rc;
    // The starting slot applies only to the first page searched; later pages start at slot 0.
    for (; k < pages.size(); ++k, s = 0) {
        if (const DtmCode rc = ReadExact(slot, pages[k] + 6, page, kPageBody)) return rc;
        for (; s < 128; ++s) {
            const uint32_t number = 501 + 128 * k + s;
            if (number > kLastOrdinary) return dtm::kDamaged;
            const uint32_t v = Get32(page + 4 * s);
            if (v == 0 || v == kNone) {
                *item = static_cast<uint16_t>(number);
                *reuse = v == 0;
                *pageOffset = pages[k];
                if (const DtmCode rc = DtmRaiseHighest(slot, *item)) return rc;
                return DtmSetNextFree(slot, static_cast<uint16_t>(number + 1));
            }
        }
    }
    // No free slot is left on the pages, so the number is the first one of a new page: with two
    // pages, 501 + 256 = 757.
    const uint32_t number = 501 + 128 * static_cast<uint32_t>(pages.size());
    if (number > kLastOrdinary || pages.size() >= kMaxPages) return dtm::kDamaged;
    uint32_t dir;
    if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
    const uint32_t link = pages.empty() ? dir + 2044 : pages.back() + 518;
    if (const DtmCode rc = OverflowPageAdd(slot, link, static_cast<uint16_t>(number), pageOffset)) return rc;
    // Gives the caller the same empty body the new page has in the file.
    std::memset(page, 0xFF, kPageBody);
    *item = static_cast<uint16_t>(number);
    *reuse = 0;
    return dtm::kOk;
}

}  // namespace

// Picks a number for a new item and returns the page that holds its slot, both as an offset and as
// a copy. The slot itself is not filled; the caller does that, for example through
// DtmDirStoreSlot. page must have room for the whole directory page.
DtmCode DtmNewItemNumber(int slot, uint32_t* pageOffset, uint8_t* page, uint16_t* item, uint32_t* reuse) {
    uint16_t h;
    if (const DtmCode rc = Read16(slot, hdr::kNextFree, &h)) return rc;
    // A next free number that is not an ordinary one cannot be used, so the search starts at 1.
    if (h == 0 || h >= kPending) h = 1;
    uint32_t dir;
    if (const DtmCode rc = DtmReadDirPage(slot, &dir, kDirPageSize, page)) return rc;
    if (h > 500) {
        // Along the chain when the number's page exists or follows the last
        // one; otherwise the search starts again from 1. A chain without a
        // table is searched too, so no item above 500 is ever overwritten.
        std::vector<uint32_t> pages;
        if (const DtmCode rc = ChainPages(slot, &pages)) return rc;
        const uint32_t k = (h - 501u) / 128u;
        // k equal to the number of pages means the number follows the last page, and the search
        // then adds that page. With one page, 629 gives k = 1 and a new page starting at 629.
        if (k <= pages.size()) return OverflowFindFree(slot, k, (h - 501u) % 128u, pageOffset, page, item, reuse);
        h = 1;
    }
    // Numbers below h are not looked at, so deletions have to lower the stored number for a hole
    // to be reused.
    for (uint32_t n = h; n <= 500; ++n) {
        const uint32_t v = Get32(page + 4 * (n + 10));
        if (v == 0 || v == kNone) {
            *item = static_cast<uint16_t>(n);
            *reuse = v == 0;
            *pageOffset = dir;
            return DtmSetNextFree(slot, static_cast<uint16_t>(n + 1));
        }
    }
    // The numbers from h to 500 are all taken, so the search goes on from item 501.
    return OverflowFindFree(slot, 0, 0, pageOffset, page, item, reuse);
}

// Frees empty pages from the end of the table back to the last page with an item, then shortens
// the table if it can. Empty pages before that one stay, because a page's place in the chain
// determines its numbers. If no page holds an item, the table goes too.
DtmCode DtmOverflowShrink(int slot, uint32_t tableOffset, uint32_t tableLength) {
    uint32_t length;
    uint16_t item;
    if (tableLength < 6 || !RecordInFile(slot, tableOffset, &length, &item) || item != kOverflowTable || length + 6 != tableLength) {
        return dtm::kDamaged;
    }
    std::vector<uint8_t> body(length);
    if (const DtmCode rc = ReadExact(slot, tableOffset + 6, body.data(), length)) return rc;
    const uint32_t entries = length / 4;
    int last = -1;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t v = Get32(body.data() + 4 * e);
        if (v != 0 && v != kNone) last = static_cast<int>(e);
    }
    bool freed = false;
    for (int k = last; k >= 0; --k) {
        const uint32_t page = Get32(body.data() + 4 * k);
        if (page == 0 || page == kNone) continue;
        if (!IsPage(slot, page)) return dtm::kDamaged;
        uint8_t slots[kPageBody];
        if (const DtmCode rc = ReadExact(slot, page + 6, slots, kPageBody)) return rc;
        // The highest used slot, or -1 for an empty page, both decides whether the page stays and
        // gives the new highest number: slot 5 on page 1 is 501 + 128 + 5 = 634.
        int highest = -1;
        for (int s = 0; s < 128; ++s) {
            const uint32_t v = Get32(slots + 4 * s);
            if (v != 0 && v != kNone) highest = s;
        }
        if (highest >= 0) {
            if (const DtmCode rc = DtmSetHighest(slot, static_cast<uint16_t>(501 + 128 * k + highest))) return rc;
            // The pages after this one have been freed, so the chain must end here.
            if (const DtmCode rc = Write32(slot, page + 518, kNone)) return rc;
            // The body shrinks in steps of 256 while more than 512 bytes remain and entry k still
            // fits. A body of 1024 with k = 0 becomes 768 and stops there, since 512 is not more
            // than 512.
            uint32_t newBody = length;
            while (newBody >= 256 && newBody - 256 > 512 && newBody - 256 >= 4u * (k + 1)) newBody -= 256;
            if (newBody < length) {
                if (const DtmCode rc = Write32(slot, tableOffset + 2, newBody)) return rc;
                // The cut-off tail gets a record head of its own so that it can be freed like a
                // record. A tail of 256 bytes is 6 of head and 250 of body.
                uint8_t head[6];
                Put16(head, kFreeArea);
                Put32(head + 2, length - newBody - 6);
                if (const DtmCode rc = WriteExact(slot, tableOffset + 6 + newBody, head, 6)) return rc;
                if (const DtmCode rc = Write32(slot, hdr::kTableLength, newBody + 6)) return rc;
                if (freed) {
                    // Entries of freed pages were zeroed only in memory, so the part of the table
                    // that remains is written back.
                    if (const DtmCode rc = WriteExact(slot, tableOffset + 6, body.data(), newBody)) return rc;
                }
                // Freeing the tail may move the end marker; nothing follows it then.
                return DtmRecordFree(slot, tableOffset + 6 + newBody);
            }
            return freed ? WriteExact(slot, tableOffset + 6, body.data(), length) : dtm::kOk;
        }
        if (const DtmCode rc = DtmRecordFree(slot, page)) return rc;
        Put32(body.data() + 4 * k, 0);
        freed = true;
    }
    // No page holds an item any more, so the header forgets the table, the directory's overflow
    // link is cleared and the highest number falls back to 500.
    if (const DtmCode rc = DtmRecordFree(slot, tableOffset)) return rc;
    if (const DtmCode rc = Write32(slot, hdr::kTable, kNone)) return rc;
    if (const DtmCode rc = Write32(slot, hdr::kTableLength, kNone)) return rc;
    if (const DtmCode rc = DtmClearOverflowLink(slot)) return rc;
    return DtmSetHighest(slot, 500);
}

DtmCode DtmOverflowTrim(int slot) {
    uint32_t table, tableLength;
    if (const DtmCode rc = Read32(slot, hdr::kTable, &table)) return rc;
    if (const DtmCode rc = Read32(slot, hdr::kTableLength, &tableLength)) return rc;
    // Without a table nothing is trimmed, even if the box has a chain of pages.
    if (table == 0 || table == kNone) return dtm::kOk;
    return DtmOverflowShrink(slot, table, tableLength);
}

// Fills table with the record offsets of items 1 to largest, item n at index n - 1 and 0 for an
// empty slot. The caller provides room for largest entries.
DtmCode DtmDirLoadOffsets(int slot, uint32_t* table, uint16_t largest) {
    uint8_t page[kDirPageSize];
    uint32_t dir;
    if (const DtmCode rc = DtmReadDirPage(slot, &dir, kDirPageSize, page)) return rc;
    for (uint32_t n = 1; n <= largest && n <= 500; ++n) {
        const uint32_t v = Get32(page + 4 * (n + 10));
        table[n - 1] = v == kNone ? 0 : v;
    }
    if (largest <= 500) return dtm::kOk;
    // The pages are taken from the chain, not the overflow table, so this works for a box without
    // a table. For largest 700 it reads page 0 whole and page 1 up to slot 71.
    uint32_t at = Get32(page + 2044);
    for (uint32_t k = 0; 501 + 128 * k <= largest; ++k) {
        // A chain that ends before largest is reached counts as damage, not as empty slots.
        if (k >= kMaxPages || !IsPage(slot, at)) return dtm::kDamaged;
        uint8_t body[kPageBody];
        if (const DtmCode rc = ReadExact(slot, at + 6, body, kPageBody)) return rc;
        for (uint32_t s = 0; s < 128 && 501 + 128 * k + s <= largest; ++s) {
            const uint32_t v = Get32(body + 4 * s);
            table[500 + 128 * k + s] = v == kNone ? 0 : v;
        }
        at = Get32(body + 512);
    }
    return dtm::kOk;
}

}  // namespace boxdb
