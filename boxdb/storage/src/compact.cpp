// Free space: the box's free-byte word, the drive totals, the record scan
// that cuts free areas off the end, and compaction. Also the rebuild that
// definition changes use.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "internal.h"

namespace boxdb {

namespace {
// The drive totals count free bytes inside the boxes of each drive, not unused space on the drive.
// Index 0 is drive 0, and DriveTotal maps any other number to index 1. They start at 0 until
// DtmDriveRecount or a rescan fills them.
uint32_t g_drive[2] = {0, 0};
}  // namespace

uint32_t& DriveTotal(int drive) { return g_drive[drive == 0 ? 0 : 1]; }

// One rule for every caller: a name whose second character is "0" belongs to
// drive 0 ("F0-..." on the PC, "F0:..." inside the engine), others to drive 1.
int DriveOfName(const char* name) { return name && name[0] && name[1] == '0' ? 0 : 1; }

uint32_t& DriveTotalOf(int slot) { return DriveTotal(DriveOfName(SlotName(slot).c_str())); }

// Subtracts without wrapping: a total of 100 lowered by 150 becomes 0, not a huge unsigned number.
void LowerDrive(uint32_t& total, uint32_t n) { total = total > n ? total - n : 0; }

uint32_t DtmDriveFreeTotal(uint8_t drive) { return DriveTotal(drive); }

// Adjusts the box's free-byte word by a signed amount and leaves the drive total alone. A word of
// kNone counts as 0, so the first addition to a box without a count starts from nothing.
DtmCode DtmAddFreeBytes(int slot, int32_t amount) {
    if (amount == 0) return dtm::kOk;
    uint32_t value;
    if (const DtmCode rc = Read32(slot, hdr::kFreeBytes, &value)) return rc;
    if (value == kNone) value = 0;
    // The amount is widened to 64 bits before it is negated, because the lowest int32_t has no
    // positive counterpart in 32 bits. Taking off more than is there gives 0: 100 with an amount
    // of -150 ends at 0.
    if (amount < 0) value = static_cast<uint32_t>(-static_cast<int64_t>(amount)) > value ? 0 : value - static_cast<uint32_t>(-static_cast<int64_t>(amount));
    else value += static_cast<uint32_t>(amount);
    return Write32(slot, hdr::kFreeBytes, value);
}

DtmCode DtmSetFreeBytes(int slot, uint32_t value) { return Write32(slot, hdr::kFreeBytes, value); }

// Lists all overflow pages first, from the table or from the chain, and only then frees them, so
// the list does not depend on pages already given back. The directory's link to the first page is
// not cleared here; Scan does that with DtmClearOverflowLink straight afterwards.
DtmCode DtmOverflowDropAll(int slot) {
    uint32_t table, tableLength;
    if (const DtmCode rc = Read32(slot, hdr::kTable, &table)) return rc;
    if (const DtmCode rc = Read32(slot, hdr::kTableLength, &tableLength)) return rc;
    std::vector<uint32_t> pages;
    const bool hasTable = table != 0 && table != kNone;
    uint32_t length;
    uint16_t item;
    if (hasTable) {
        if (!RecordInFile(slot, table, &length, &item) || item != kOverflowTable) return dtm::kDamaged;
        std::vector<uint8_t> body(length);
        if (const DtmCode rc = ReadExact(slot, table + 6, body.data(), length)) return rc;
        for (uint32_t i = 0; i + 4 <= length; i += 4) {
            const uint32_t page = Get32(body.data() + i);
            // The table is longer than its list of pages: RebuildBox fills the unused entries with
            // 0xFF bytes. The first empty entry therefore ends the list.
            if (page == 0 || page == kNone) break;
            pages.push_back(page);
        }
    } else {
        // No table: the chain from directory slot 511 names the pages.
        for (uint32_t k = 0;; ++k) {
            uint32_t page;
            const DtmCode rc = ChainPage(slot, k, &page);
            if (rc == dtm::kNotFound) break;
            if (rc) return rc;
            pages.push_back(page);
        }
    }
    for (const uint32_t page : pages) {
        if (!RecordInFile(slot, page, &length, &item) || item != kOverflowPage) return dtm::kDamaged;
        if (const DtmCode rc = DtmRecordFree(slot, page)) return rc;
    }
    // The table goes with its pages, so no reader finds stale entries.
    if (hasTable && RecordInFile(slot, table, &length, &item) && item == kOverflowTable) {
        if (const DtmCode rc = DtmRecordFree(slot, table)) return rc;
    }
    // Both header words go back to kNone, the state in which the next call takes the branch
    // without a table.
    if (const DtmCode rc = Write32(slot, hdr::kTable, kNone)) return rc;
    return Write32(slot, hdr::kTableLength, kNone);
}

namespace {
DtmCode Scan(int slot, uint32_t* freeBytes, uint32_t* cut, uint32_t start, uint16_t* highest, bool mayDrop);
}  // namespace

// The entry point for other code lets the walk drop the overflow pages. Scan's call to itself
// passes false instead, so the walk is repeated at most once.
DtmCode DtmScanRecords(int slot, uint32_t* freeBytes, uint32_t* cut, uint32_t start, uint16_t* highest) {
    DtmTrace(0x4902);
    return Scan(slot, freeBytes, cut, start, highest, true);
}

namespace {

// Walks the records from `start` to the end marker. `f` sums the free areas, `h` keeps the highest
// ordinary item, and `c` is the start of the run of free areas that reaches the end, if there is
// one. That run is cut, and the rest of `f` goes into the header's free-byte word.
DtmCode Scan(int slot, uint32_t* freeBytes, uint32_t* cut, uint32_t start, uint16_t* highest, bool mayDrop) {
    uint64_t f = 0, fp = 0;
    uint32_t c = kNone, q = kNone, pages = 0;
    uint16_t h = 0;
    *freeBytes = 0;
    *cut = 0;
    // A box without records has nothing to walk. The two counts are 0, while `highest` and the
    // header word stay as they were.
    if (start == kNone) return dtm::kOk;
    uint32_t at = start;
    for (;;) {
        DtmRecordHead head;
        if (const DtmCode rc = DtmReadRecordHead(slot, at, &head)) return rc;
        if (head.item == kEndMarker) break;
        const uint32_t size = DtmFileGetSize(slot);
        // The test for six bytes comes first because it ensures that at + 6 lies within the file;
        // otherwise the subtraction beside it could wrap and let a bad length through.
        if (head.bytesRead < 6 || head.length > size - at - 6) return dtm::kDamaged;
        const uint32_t total = head.length + 6;
        if (head.item == kFreeArea) {
            f += total;
            fp += total;
            // Only the first free area of a run sets `c`, and any other record clears it. Free
            // areas between two records are thus counted but not cut.
            if (c == kNone) c = at;
            if (q == kNone) q = at;
        } else if (head.item == kOverflowPage) {
            if (q == kNone) q = at;
            ++pages;
            fp += total;
            c = kNone;
        } else {
            if (head.item < kPending && head.item > h) h = head.item;
            q = kNone;
            fp = f;
            c = kNone;
        }
        at += total;
    }
    const uint32_t end = at;
    // The marker must be the last two bytes of the file. Anything behind it means that the walk
    // cannot be relied on, so nothing is cut or written.
    if (DtmFileGetSize(slot) != end + 2) return dtm::kDamaged;
    // The directory page itself has slots for items 1 to 500, so overflow pages serve only items
    // from 501 up. With none of those met, the pages are dead weight.
    if (h < 501 && pages && mayDrop) {
        // The overflow structure is no longer needed: once it is gone, the
        // walk is made again so that what now ends the record area is cut.
        if (const DtmCode rc = DtmOverflowDropAll(slot)) return rc;
        if (const DtmCode rc = DtmClearOverflowLink(slot)) return rc;
        // The second walk sets the free bytes and the highest item afresh, since the freed pages
        // now count as free areas or are gone from the file.
        if (const DtmCode rc = Scan(slot, freeBytes, cut, start, highest, false)) return rc;
        // Freeing the pages may already have cut the file: the bytes cut
        // count from the end the walk met.
        const uint32_t size = DtmFileGetSize(slot);
        // With an old end at 9000 and a file now 8002 bytes long, the new marker is at 8000 and
        // 1000 bytes were cut, by the frees and by the second walk together.
        if (size >= 2 && size - 2 <= end) *cut = end - (size - 2);
        return dtm::kOk;
    }
    (void)q;
    (void)fp;
    DtmCode rc = dtm::kOk;
    // For a last free area of 100 bytes at 5000, `end` is 5100 and the marker moves to 5000. Those
    // 100 bytes leave the free count too, as they are no longer inside the box.
    if (c != kNone && c < end) {
        rc = DtmWriteEndMarker(slot, c);
        *cut = end - c;
        f = f > *cut ? f - *cut : 0;
    }
    *freeBytes = static_cast<uint32_t>(std::min<uint64_t>(f, 0xFFFFFFFE));
    if (highest) *highest = h;
    const DtmCode written = DtmSetFreeBytes(slot, *freeBytes);
    // The free-byte word is written even when the marker failed, but the marker's failure is the
    // one returned.
    return rc ? rc : written;
}

}  // namespace

// Swaps the box's old share of the drive total for the new one. With a total of 1000, an old count
// of 300 and 120 found now, the total becomes 820. If the old share exceeds the total, the total
// restarts at the new count.
DtmCode DtmBoxRescan(int slot, uint8_t drive) {
    uint32_t first, old;
    if (const DtmCode rc = Read32(slot, hdr::kFirstRecord, &first)) return rc;
    // The old count must be read before the scan, which overwrites this word.
    if (const DtmCode rc = Read32(slot, hdr::kFreeBytes, &old)) return rc;
    if (first == kNone) return dtm::kOk;
    uint32_t f, c;
    if (const DtmCode rc = DtmScanRecords(slot, &f, &c, first, nullptr)) return rc;
    if (old == kNone) old = 0;
    if (old || f) {
        uint32_t& total = DriveTotal(drive);
        total = (total > old ? total - old : 0) + f;
    }
    return dtm::kOk;
}

// Walks only from `offset` to the end. The count it gets is not the whole box's, so the drive
// total is not replaced as in DtmBoxRescan, only lowered by the bytes cut off the file.
DtmCode DtmBoxRescanFrom(DtmBox* box, uint32_t offset) {
    if (!box) return dtm::kDamaged;
    uint32_t f, c;
    if (const DtmCode rc = DtmScanRecords(box->slot, &f, &c, offset, nullptr)) return rc;
    if (c) LowerDrive(DriveTotal(DriveOfName(box->prefix.c_str())), c);
    return dtm::kOk;
}

DtmCode DtmBoxFreeBytes(const char* box, uint32_t* bytes) {
    uint8_t slot;
    uint8_t header[kHeaderSize];
    if (const DtmCode rc = DtmBoxReadHeader(box, &slot, header)) return rc;
    const uint32_t v = Get32(header + hdr::kFreeBytes);
    *bytes = v == kNone ? 0 : v;
    DtmFileClose(slot);
    return dtm::kOk;
}

// Sums the free-byte words of the drive's boxes in 64 bits and stores the sum only after the
// search has ended, held to the 32-bit maximum. A failure on the way leaves the old total in
// place.
DtmCode DtmDriveRecount(uint8_t drive) {
    DtmTrace(0x4905);
    const char* pattern = drive == 0 ? "F0:????????.BOX" : "F1:????????.BOX";
    DtmFindContext context{0, 0};
    uint64_t sum = 0;
    char found[300];
    for (;;) {
        const DtmCode rc = DtmFileFind(pattern, &context, found, sizeof found);
        // Finding no further file is the normal end of the search, not a failure. On drive 1 the
        // code 0x21 ends it as well, so the total there becomes whatever was summed so far, 0 at
        // the first call.
        if (rc == dtm::kCannotOpen || (drive == 1 && rc == 0x21)) break;
        if (rc) return rc;
        uint32_t bytes;
        if (const DtmCode e = DtmBoxFreeBytes(pattern, &bytes)) return e;
        sum += bytes;
        ++context.index;
    }
    DriveTotal(drive) = static_cast<uint32_t>(std::min<uint64_t>(sum, 0xFFFFFFFF));
    return dtm::kOk;
}

DtmCode DtmDriveSubtract(const char* box, uint32_t n) {
    LowerDrive(DriveTotal(DriveOfName(box)), n);
    return dtm::kOk;
}

// Says 1 when the drive is short of space and compaction would win back enough to matter: no more
// than a tenth of the capacity is free, and the bytes in use are fewer than ten times what the
// boxes could give back.
int DtmCompactAdvised(uint8_t drive) {
    const uint32_t capacity = DtmDriveTotalBytes(drive);
    const uint32_t free = DtmDriveFreeBytes(drive == 0 ? "F0:" : "F1:");
    if (static_cast<uint64_t>(capacity) < 10ull * free) return 0;
    // Rounds the total up to the next multiple of 2048, strictly above it: 0 gives 2048 and 4096
    // gives 6144. With capacity 1,000,000, 50,000 free and a total of 100,000, `g` is 100,352, and
    // 950,000 in use is below 1,003,520, so the answer is 1.
    const uint64_t g = (static_cast<uint64_t>(DriveTotal(drive)) / 2048 + 1) * 2048;
    // The subtraction cannot wrap: the test above returned unless the capacity is at least ten
    // times the free space.
    return capacity - free < 10 * g ? 1 : 0;
}

// ---- Compaction ----

DtmCode DtmCompactInMemory(int slot, uint32_t* freed, const uint8_t header[72]) {
    // Loads the whole file, closes the gaps in memory and writes the result back once. Until that
    // write the file is untouched, so a return for lack of memory or for damage leaves the box as
    // it was and DtmCompactFile can go on to CompactStreaming.
    DtmTrace(0x4910);
    *freed = 0;
    const uint32_t size = DtmFileGetSize(slot);
    // An empty file still asks for one byte, so that a null result can only mean that no memory
    // was to be had.
    auto* image = static_cast<uint8_t*>(DtmMemAlloc(size ? size : 1));
    if (!image) return dtm::kDamaged;
    struct Free {
        uint8_t* p;
        ~Free() { DtmMemFree(p); }
    } guard{image};
    if (const DtmCode rc = ReadExact(slot, 0, image, size)) return rc;
    const uint32_t dir = Get32(header + hdr::kDirectory);
    const uint32_t first = Get32(header + hdr::kFirstRecord);
    // Each offset is compared with the size before it is subtracted from it, so no difference
    // wraps. The size must be at least 2 because the walk below computes size - 2.
    if (dir < kHeaderSize || dir > size || size - dir < kDirPageSize || first > size || size < 2) return dtm::kDamaged;

    // Which record each ordinary item's slot points at: a record that no
    // slot points at (left by a failed write) is dropped, not revived.
    std::map<uint16_t, uint32_t> owner;
    // Item n has directory slot 10 + n: item 1 is at dir + 44 and item 500 at dir + 2040. The last
    // slot, at dir + 2044, links to the first overflow page. All of this is copied out now because
    // the directory is wiped before the walk.
    for (uint32_t n = 1; n <= 500; ++n) owner[static_cast<uint16_t>(n)] = Get32(image + dir + 40 + 4 * n);
    // Reserved records likewise: only those a reserved slot holds; and the
    // linked-file list, the overflow table and the slot-0 record only where
    // the header and slot 0 point.
    std::set<uint32_t> reservedHeld;
    for (uint32_t s = 1; s <= 10; ++s) reservedHeld.insert(Get32(image + dir + 4 * s));
    const uint32_t heldLinks = Get32(image + hdr::kLinks), heldTable = Get32(image + hdr::kTable), heldSlotZero = Get32(image + dir);
    uint32_t page = Get32(image + dir + 2044);
    for (uint32_t k = 0; page != kNone && page != 0; ++k) {
        // The limit on `k` ends a chain that loops back on itself, and the other tests keep the
        // reads within the image.
        if (k >= kMaxPages || page > size || size - page < kPageTotal || Get16(image + page) != kOverflowPage) return dtm::kDamaged;
        // Each page holds the slots of 128 items: page 0 has 501 to 628, page 1 starts at 629. Its
        // link follows the six-byte head and the 512 bytes of slots, at 518.
        for (uint32_t s = 0; s < 128 && 501 + 128 * k + s <= kLastOrdinary; ++s) {
            owner[static_cast<uint16_t>(501 + 128 * k + s)] = Get32(image + page + 6 + 4 * s);
        }
        page = Get32(image + page + 518);
    }

    Put32(image + hdr::kFreeBytes, 0);
    // From here the directory is built anew from the records that are kept. A slot that no kept
    // record fills stays empty, so no offset of a dropped record survives.
    std::memset(image + dir, 0xFF, kDirPageSize);
    uint64_t dropped = 0;
    bool anyDropped = false;
    // `r` is where the walk reads and `d` where the next kept record goes. `d` never passes `r`,
    // so a move cannot overwrite a record that has not been read yet.
    uint32_t r = first, d = first, reserved = 0;
    // The place that must receive the offset of the next overflow page met: first the directory's
    // last slot, then the link of the page before.
    uint32_t link = dir + 2044;
    std::vector<uint32_t> pages;
    std::vector<std::pair<uint16_t, uint32_t>> kept;
    uint32_t tableAt = kNone;
    while (true) {
        if (r > size - 2) return dtm::kDamaged;
        const uint16_t item = Get16(image + r);
        if (item == kEndMarker) break;
        // A record head and the end marker after the record must fit.
        if (size - r < 6 + 2) return dtm::kDamaged;
        const uint32_t length = Get32(image + r + 2);
        if (length > size - r - 6 - 2) return dtm::kDamaged;
        const uint32_t total = length + 6;
        bool keep = true;
        if (item == kFreeArea) {
            keep = false;
            dropped += total;
        } else if (item == kPending) {
            keep = false;
        } else if (IsReserved(item)) {
            keep = reserved < 10;
            if (keep && !reservedHeld.count(r)) {
                keep = false;
                dropped += total;
            }
        } else if (item < kPending) {
            if (owner[item] != r) {
                keep = false;
                dropped += total;
            }
        } else if ((item == kLinkList && r != heldLinks) || (item == kOverflowTable && r != heldTable) ||
                   (item == kSlotZero && r != heldSlotZero)) {
            keep = false;
            dropped += total;
        }
        if (!keep) {
            anyDropped = true;
            r += total;
            continue;
        }
        // The two ranges overlap when the gap is shorter than the record, hence memmove.
        if (d != r) std::memmove(image + d, image + r, total);
        switch (item) {
            case kLinkList: Put32(image + hdr::kLinks, d); break;
            case kOverflowTable: Put32(image + hdr::kTable, d), tableAt = d; break;
            case kSlotZero: Put32(image + dir, d); break;
            case kOverflowPage:
                // The length is checked before the body is wiped, so the wipe stays inside this
                // record. It clears the old slots and the link together, which leaves the last
                // page of the chain without a successor.
                if (pages.size() >= kMaxPages || length != kPageBody) return dtm::kDamaged;
                std::memset(image + d + 6, 0xFF, kPageBody);
                Put32(image + link, d);
                link = d + 518;
                pages.push_back(d);
                break;
            default:
                // Reserved records take slots 1, 2 and so on in file order, so one may end up in
                // another slot than before.
                if (IsReserved(item)) Put32(image + dir + 4 * (1 + reserved++), d);
                else if (item > kLastOrdinary) return dtm::kDamaged;
                else kept.emplace_back(item, d);
        }
        d += total;
        r += total;
    }
    // Nothing was dropped, so no record moved and the file is left unwritten; the changes made to
    // the image go with it.
    if (!anyDropped && d == r) return dtm::kOk;
    Put16(image + d, kEndMarker);
    const uint32_t newSize = d + 2;
    // Ordinary slots are filled only after the walk, because an overflow page may lie behind the
    // items it serves, as it does in a box laid out by RebuildBox.
    for (const auto& [item, at] : kept) {
        if (item <= 500) {
            Put32(image + dir + 40 + 4u * item, at);
            continue;
        }
        // Item 700 is 199 past 501, so it belongs to page 1, slot 71.
        const uint32_t k = (item - 501u) / 128u;
        if (k >= pages.size()) return dtm::kDamaged;
        Put32(image + pages[k] + 6 + 4 * ((item - 501u) % 128u), at);
    }
    if (tableAt != kNone) {
        const uint32_t body = Get32(image + tableAt + 2);
        // The pages have moved, so their table entries are renewed in chain order, as far as the
        // table's body reaches.
        for (uint32_t k = 0; k < pages.size() && 4 * k + 4 <= body; ++k) Put32(image + tableAt + 6 + 4 * k, pages[k]);
    }
    // The new image is never longer than the file, so it is written in place first and the
    // leftover tail is cut after.
    if (const DtmCode rc = WriteExact(slot, 0, image, newSize)) return rc;
    if (const DtmCode rc = DtmFileSetSize(slot, newSize)) return rc;
    *freed = static_cast<uint32_t>(std::min<uint64_t>(dropped, 0xFFFFFFFF));
    return dtm::kOk;
}

namespace {

// Every place in a box that holds a record offset: the directory page, the
// overflow pages (their slots and links), the overflow table's entries and
// header words 20 and 28. Read before records move and written back with
// the new offsets, so the box is whole whether the move ends or stops.
struct Pointers {
    uint32_t dir = 0;
    std::vector<uint32_t> slots;   // 512 directory slots
    std::vector<uint32_t> pages;   // page offsets in chain order
    std::vector<std::vector<uint32_t>> pageSlots;
    uint32_t table = kNone;
    std::vector<uint32_t> entries;   // the table's entries
    uint32_t links = kNone;

    DtmCode Load(int slot) {
        // With a size of 0 and no buffer, only the offset of the directory page is asked for; the
        // page itself is read next.
        if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
        std::vector<uint8_t> page(kDirPageSize);
        if (const DtmCode rc = ReadExact(slot, dir, page.data(), kDirPageSize)) return rc;
        for (uint32_t i = 0; i < 512; ++i) slots.push_back(Get32(page.data() + 4 * i));
        for (uint32_t k = 0;; ++k) {
            uint32_t at;
            const DtmCode rc = ChainPage(slot, k, &at);
            // An empty last directory slot means that there are no overflow pages, whatever
            // ChainPage returned for the first one.
            if (rc == dtm::kNotFound || (k == 0 && (slots[511] == kNone || slots[511] == 0))) break;
            if (rc) return rc;
            std::vector<uint8_t> body(512);
            if (const DtmCode read = ReadExact(slot, at + 6, body.data(), 512)) return read;
            pages.push_back(at);
            pageSlots.emplace_back();
            for (uint32_t s = 0; s < 128; ++s) pageSlots.back().push_back(Get32(body.data() + 4 * s));
        }
        if (const DtmCode rc = Read32(slot, hdr::kLinks, &links)) return rc;
        if (const DtmCode rc = Read32(slot, hdr::kTable, &table)) return rc;
        uint32_t length;
        uint16_t item;
        if (table != kNone && table != 0) {
            if (!RecordInFile(slot, table, &length, &item) || item != kOverflowTable) return dtm::kDamaged;
            entries.resize(length / 4);
            for (uint32_t k = 0; k < entries.size(); ++k) {
                if (const DtmCode rc = Read32(slot, table + 6 + 4 * k, &entries[k])) return rc;
            }
        }
        return dtm::kOk;
    }
    // Whether a reserved slot (1 to 10) holds the record at `at`.
    bool HoldsReserved(uint32_t at) const { return std::find(slots.begin() + 1, slots.begin() + 11, at) != slots.begin() + 11; }
    // The record that the directory holds for an ordinary item, or kNone.
    uint32_t Owner(uint16_t n) const {
        // Items 1 to 500 sit in slots 11 to 510. For item 0 the unsigned subtraction below wraps
        // to a page number far beyond the list, which gives kNone.
        if (n >= 1 && n <= 500) return slots[10 + n];
        const uint32_t k = (n - 501u) / 128u;
        return k < pages.size() ? pageSlots[k][(n - 501u) % 128u] : kNone;
    }
    // Writes the pointers back, each passed through `moved`; an offset that is not in the map is
    // written unchanged. The loaded values keep the old offsets, so Store can run again after a
    // failure or with more moves recorded.
    DtmCode Store(int slot, const std::map<uint32_t, uint32_t>& moved) const {
        auto to = [&](uint32_t at) {
            const auto it = moved.find(at);
            return it == moved.end() ? at : it->second;
        };
        std::vector<uint8_t> page(kDirPageSize);
        for (uint32_t i = 0; i < 512; ++i) Put32(page.data() + 4 * i, to(slots[i]));
        if (const DtmCode rc = WriteExact(slot, dir, page.data(), kDirPageSize)) return rc;
        for (size_t k = 0; k < pages.size(); ++k) {
            std::vector<uint8_t> body(kPageBody);
            for (uint32_t s = 0; s < 128; ++s) Put32(body.data() + 4 * s, to(pageSlots[k][s]));
            Put32(body.data() + 512, k + 1 < pages.size() ? to(pages[k + 1]) : kNone);
            // The page may itself have moved, so its body goes to its new place.
            if (const DtmCode rc = WriteExact(slot, to(pages[k]) + 6, body.data(), kPageBody)) return rc;
        }
        for (size_t k = 0; k < entries.size(); ++k) {
            if (const DtmCode rc = Write32(slot, to(table) + 6 + 4 * static_cast<uint32_t>(k), to(entries[k]))) return rc;
        }
        if (table != kNone && table != 0) {
            if (const DtmCode rc = Write32(slot, hdr::kTable, to(table))) return rc;
        }
        if (links != kNone && links != 0) return Write32(slot, hdr::kLinks, to(links));
        return dtm::kOk;
    }
};

// Free areas over [at, at + gap): each at most 0xFFFFFF bytes in all.
DtmCode FillGap(int slot, uint32_t at, uint32_t gap) {
    while (gap) {
        // What is left after a piece must be 0 or at least 6 bytes, the size of a record head. For
        // a gap of 0x1000002 a full piece would leave 3 bytes, so the piece is 0xFFFFFC and the
        // last 6 bytes become a free area with an empty body.
        const uint32_t piece = gap > 0xFFFFFF ? (gap - 0xFFFFFF >= 6 ? 0xFFFFFF : gap - 6) : gap;
        if (piece < 6) return dtm::kDamaged;
        uint8_t head[6];
        Put16(head, kFreeArea);
        Put32(head + 2, piece - 6);
        if (const DtmCode rc = WriteExact(slot, at, head, 6)) return rc;
        at += piece;
        gap -= piece;
    }
    return dtm::kOk;
}

// Moves the records that stay down over those that go, one at a time, with
// a stop request polled before each. Stopped (0xFE) or failed after a move,
// the gap becomes free areas and the box stays whole.
DtmCode CompactStreaming(int slot, uint32_t* freed) {
    // Needs no memory for the whole file: it works in the file itself with a read position `o` and
    // a write position `w`. The pointers are written back after the moves, by the normal end or by
    // `repair`.
    uint32_t first, f, c;
    if (const DtmCode rc = Read32(slot, hdr::kFirstRecord, &first)) return rc;
    if (const DtmCode rc = DtmScanRecords(slot, &f, &c, first, nullptr)) return rc;
    *freed = c;
    Pointers pointers;
    // Loaded after the scan, which may have dropped the overflow pages and changed the directory.
    if (const DtmCode rc = pointers.Load(slot)) return rc;
    std::map<uint32_t, uint32_t> moved;
    uint32_t w = first, o = first, reserved = 0;
    uint64_t dropped = 0;
    // Records moved so far stay where they went: the gap between them and
    // the record at o becomes free areas and every pointer follows them, so
    // the box stays whole when the move ends early (stopped, or a write that
    // failed). Gives `why`, or the repair's own failure.
    auto repair = [&](DtmCode why) -> DtmCode {
        // Nothing has been moved or passed over, so the file needs no repair.
        if (moved.empty() && o == w) return why;
        if (o != w) {
            // The bytes from `w` to `o` are remains of moved or dropped records. As free areas
            // they let a walk step from the last moved record to the one at `o`.
            if (const DtmCode rc = FillGap(slot, w, o - w)) return rc;
        }
        if (const DtmCode rc = pointers.Store(slot, moved)) return rc;
        // Counts the free bytes afresh, since the gap has just become free areas, and cuts them if
        // they now reach the end.
        if (const DtmCode rc = DtmScanRecords(slot, &f, &c, first, nullptr)) return rc;
        return why;
    };
    for (;;) {
        uint32_t length;
        uint16_t item;
        if (Read16(slot, o, &item)) return dtm::kDamaged;
        if (item == kEndMarker) {
            if (o + 2 != DtmFileGetSize(slot)) return dtm::kDamaged;
            break;
        }
        if (!RecordInFile(slot, o, &length, &item)) return dtm::kDamaged;
        const uint32_t total = length + 6;
        if (StopPoll(kCompactStopBits)) return o == w ? dtm::kStopped : repair(dtm::kStopped);
        bool keep = item != kFreeArea && item != kPending;
        // A reserved record is counted only if a slot holds it. Overflow pages match none of these
        // cases and stay by the first test.
        if (IsReserved(item)) keep = pointers.HoldsReserved(o) && ++reserved <= 10;
        else if (item < kPending && item != kFreeArea) keep = pointers.Owner(item) == o;
        else if (item == kLinkList) keep = o == pointers.links;
        else if (item == kOverflowTable) keep = o == pointers.table;
        else if (item == kSlotZero) keep = o == pointers.slots[0];
        if (keep) {
            if (o != w) {
                if (const DtmCode rc = DtmFileMoveBlock(slot, o, w, total, nullptr, 0)) return repair(rc);
                // Noted only once the move has succeeded, so after a failed move the pointers
                // still name the record's old place.
                moved[o] = w;
            }
            w += total;
        } else {
            dropped += total;
        }
        o += total;
    }
    if (o == w) return dtm::kOk;
    // The order matters: while the old marker still stands at `o`, a failure can be mended by
    // filling the gap and storing the pointers again. Once the new marker is at `w`, a failure is
    // simply returned.
    if (const DtmCode rc = pointers.Store(slot, moved)) return repair(rc);
    if (const DtmCode rc = DtmWriteEndMarker(slot, w)) return repair(rc);
    if (const DtmCode rc = DtmFileSetSize(slot, w + 2)) return rc;
    if (const DtmCode rc = DtmSetFreeBytes(slot, 0)) return rc;
    *freed += static_cast<uint32_t>(std::min<uint64_t>(dropped, 0xFFFFFFFF));
    // Reserved records moved: the moved flag tells open handles.
    if (reserved == 0) return dtm::kOk;
    uint8_t flags;
    if (const DtmCode rc = ReadExact(slot, hdr::kFlags, &flags, 1)) return rc;
    // Sets bit 0 and keeps the other flags. This happens whenever records were dropped and the box
    // holds a reserved record, even if that record lay before the first gap and stayed where it
    // was.
    return Write8(slot, hdr::kFlags, static_cast<uint8_t>(flags | 1));
}

}  // namespace

// Compacts one box and reports the bytes won; the drive total is left to the callers. The way
// through memory is tried first, and any failure there, not just a lack of memory, leads to the
// streaming one. A box without records succeeds with 0.
DtmCode DtmCompactFile(const char* box, uint32_t* freed) {
    DtmTrace(0x490C);
    *freed = 0;
    uint8_t slot;
    uint8_t header[kHeaderSize];
    if (const DtmCode rc = DtmBoxReadHeader(box, &slot, header)) return rc;
    DtmCode rc = dtm::kOk;
    if (Get32(header + hdr::kFirstRecord) != kNone) {
        // Bit 2 of the mode is needed for writing. It is tested before either way of compacting
        // starts.
        if (!(DtmFileGetMode(slot) & 2)) rc = dtm::kNotWritable;
        else if ((rc = DtmCompactInMemory(slot, freed, header)) != dtm::kOk) rc = CompactStreaming(slot, freed);
    }
    DtmFileClose(slot);
    return rc;
}

// Compacts one box and takes the bytes won off its drive's total. A stop or a failure returns
// before the total is touched.
DtmCode DtmCompactBox(const char* box) {
    DtmTrace(0x490A);
    if (StopPoll(kCompactStopBits)) return dtm::kStopped;
    uint32_t freed;
    if (const DtmCode rc = DtmCompactFile(box, &freed)) return rc;
    return DtmDriveSubtract(box, freed);
}

// Compacts the boxes of a drive one after the other, polling for a stop before each. The bytes won
// come off a copy of the total, which is stored when the search ends. A total of 0 means there is
// nothing to win, so no box is opened.
DtmCode DtmCompactDrive(uint8_t drive) {
    DtmTrace(0x490B);
    if (DriveTotal(drive) == 0) return dtm::kOk;
    const char* pattern = drive == 0 ? "F0:????????.BOX" : "F1:????????.BOX";
    uint32_t running = DriveTotal(drive);
    DtmFindContext context{0, 0};
    char found[300];
    for (;;) {
        const DtmCode rc = DtmFileFind(pattern, &context, found, sizeof found);
        if (rc) {
            DriveTotal(drive) = running;
            return rc == dtm::kCannotOpen ? dtm::kOk : rc;
        }
        if (StopPoll(kCompactStopBits)) return dtm::kStopped;
        uint32_t freed;
        if (const DtmCode e = DtmCompactFile(pattern, &freed)) return e;
        LowerDrive(running, freed);
        ++context.index;
    }
}

// ---- Rebuild for definition changes ----

DtmCode RebuildBox(int slot, const std::vector<uint8_t>& defs, RecordTransform transform, void* context) {
    // Works in three steps: read the records worth keeping into memory, lay out a new box (header,
    // directory, definitions, records, overflow pages, table, marker), then write it over the old
    // one. Damage found while reading returns before the file is changed.
    uint8_t header[kHeaderSize];
    if (const DtmCode rc = ReadExact(slot, 0, header, kHeaderSize)) return rc;
    uint8_t* oldDefs;
    uint32_t oldLength;
    if (const DtmCode rc = DtmReadDefBlock(slot, &oldDefs, &oldLength)) return rc;
    // The first byte of the old block is kept because ParseRecord must read the records as they
    // were laid out under the old definitions.
    const uint32_t oldCount = oldDefs[0];
    DtmMemFree(oldDefs);

    struct Kept {
        uint16_t item;
        std::vector<uint8_t> bytes;
    };
    std::vector<Kept> records;
    uint32_t at = Get32(header + hdr::kFirstRecord);
    uint32_t reserved = 0;
    uint16_t highest = 0;
    while (at != kNone) {
        DtmRecordHead head;
        if (const DtmCode rc = DtmReadRecordHead(slot, at, &head)) return rc;
        if (head.item == kEndMarker) break;
        uint32_t length;
        uint16_t item;
        if (!RecordInFile(slot, at, &length, &item)) return dtm::kDamaged;
        const uint32_t here = at;
        // Moved on before the tests below, so that each `continue` goes to the next record.
        at += length + 6;
        // Overflow pages and their table only hold offsets, which will all change; new ones are
        // made below.
        if (item == kFreeArea || item == kPending || item == kOverflowPage || item == kOverflowTable) continue;
        std::vector<uint8_t> bytes(length + 6u);
        if (const DtmCode rc = ReadExact(slot, here, bytes.data(), length + 6)) return rc;
        if (item == kLinkList || item == kSlotZero) {
            // Only the list the header names and the record slot 0 holds.
            uint32_t held = kNone;
            if (item == kLinkList) held = Get32(header + hdr::kLinks);
            else if (const DtmCode rc = Read32(slot, Get32(header + hdr::kDirectory), &held)) return rc;
            // These two kinds are copied byte for byte and never reach `transform`.
            if (held == here) records.push_back({item, std::move(bytes)});
            continue;
        }
        // A number the format gives no item is damage, found before
        // anything is laid out.
        if (item > kPending && !IsReserved(item)) return dtm::kDamaged;
        if (item < kPending) {
            uint32_t owner;
            // A record that the directory does not point at is an old copy and is left behind.
            if (LocateItem(slot, item, &owner) || owner != here) continue;
        } else if (IsReserved(item)) {
            uint8_t dirPage[kDirPageSize];
            uint32_t dirAt;
            if (const DtmCode rc = DtmReadDirPage(slot, &dirAt, kDirPageSize, dirPage)) return rc;
            bool held = false;
            for (uint32_t s = 1; s <= 10; ++s) held = held || Get32(dirPage + 4 * s) == here;
            if (!held) continue;
            if (++reserved > 10) return dtm::kDamaged;
        }
        RecordImage rec;
        if (!ParseRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), oldCount, &rec)) return dtm::kDamaged;
        // `transform` may change the record, or return false to leave it out. Only records that
        // stay raise `highest`, so a dropped item does not cause overflow pages. Encoding again
        // may give a different length, which is why offsets are set later.
        if (!transform(rec, context)) continue;
        if (item < kPending) highest = std::max(highest, item);
        records.push_back({item, rec.Encode()});
    }

    // Starts from the old header, so the fields not set below keep their values.
    std::vector<uint8_t> image(header, header + kHeaderSize);
    image.resize(kHeaderSize + kDirPageSize, 0xFF);
    // `h` is good only until the image grows; the insert of the definitions may move the buffer,
    // so later code asks image.data() again.
    uint8_t* h = image.data();
    Put32(h + hdr::kDirectory, kHeaderSize);
    Put32(h + hdr::kDefOffset, kHeaderSize + kDirPageSize);
    Put32(h + hdr::kDefLength, static_cast<uint32_t>(defs.size()));
    Put32(h + hdr::kTable, kNone);
    Put32(h + hdr::kTableLength, kNone);
    Put32(h + hdr::kLinks, kNone);
    Put32(h + hdr::kLinksLength, kNone);
    Put32(h + hdr::kFreeBytes, 0);
    image.insert(image.end(), defs.begin(), defs.end());
    const uint32_t firstRecord = static_cast<uint32_t>(image.size());
    Put32(image.data() + hdr::kFirstRecord, records.empty() && highest == 0 ? kNone : firstRecord);
    std::vector<uint32_t> slots(512, kNone);
    std::vector<uint32_t> overflow;
    // A highest item of 500 needs no page, 501 to 628 need one, and 629 needs a second.
    const uint32_t pageCount = highest > 500 ? (highest - 501u) / 128u + 1 : 0;
    overflow.assign(128 * pageCount, kNone);
    for (const Kept& k : records) {
        const uint32_t offset = static_cast<uint32_t>(image.size());
        if (k.item == kLinkList) {
            Put32(image.data() + hdr::kLinks, offset);
            // The stored length includes the six-byte record head, as does the table's length
            // below.
            Put32(image.data() + hdr::kLinksLength, static_cast<uint32_t>(k.bytes.size()));
        } else if (k.item == kSlotZero) {
            slots[0] = offset;
        } else if (IsReserved(k.item)) {
            for (uint32_t s = 1; s <= 10; ++s) {
                if (slots[s] == kNone) {
                    slots[s] = offset;
                    break;
                }
            }
        } else if (k.item <= 500) {
            slots[10 + k.item] = offset;
        } else {
            overflow[k.item - 501u] = offset;
        }
        image.insert(image.end(), k.bytes.begin(), k.bytes.end());
    }
    if (pageCount) {
        const uint32_t pagesAt = static_cast<uint32_t>(image.size());
        // The pages lie one behind the other, so page p is at pagesAt + kPageTotal * p, and links
        // and table entries can be computed before the pages are appended.
        slots[511] = pagesAt;
        for (uint32_t p = 0; p < pageCount; ++p) {
            std::vector<uint8_t> page(kPageTotal);
            Put16(page.data(), kOverflowPage);
            Put32(page.data() + 2, kPageBody);
            for (uint32_t s = 0; s < 128; ++s) Put32(page.data() + 6 + 4 * s, overflow[128 * p + s]);
            Put32(page.data() + 518, p + 1 < pageCount ? pagesAt + kPageTotal * (p + 1) : kNone);
            image.insert(image.end(), page.begin(), page.end());
        }
        // The table grows in blocks of 64 entries, 256 bytes each: 64 pages take one block, 65
        // take two. Unused entries keep their 0xFF bytes, which end the list for
        // DtmOverflowDropAll.
        const uint32_t m = (pageCount + 63) / 64;
        std::vector<uint8_t> table(6 + 256 * m, 0xFF);
        Put16(table.data(), kOverflowTable);
        Put32(table.data() + 2, 256 * m);
        for (uint32_t p = 0; p < pageCount; ++p) Put32(table.data() + 6 + 4 * p, pagesAt + kPageTotal * p);
        Put32(image.data() + hdr::kTable, static_cast<uint32_t>(image.size()));
        Put32(image.data() + hdr::kTableLength, static_cast<uint32_t>(table.size()));
        image.insert(image.end(), table.begin(), table.end());
    }
    Put16(image.data() + hdr::kHighest, pageCount ? std::max<uint16_t>(highest, 500) : highest);
    // The directory is filled last, when the offsets of the records and of the first overflow page
    // are known.
    for (uint32_t s = 0; s < 512; ++s) Put32(image.data() + kHeaderSize + 4 * s, slots[s]);
    // Without records there is no record area, so the file ends with the definitions and carries
    // no marker.
    if (Get32(image.data() + hdr::kFirstRecord) != kNone) image.insert(image.end(), {0xFF, 0xFF});
    if (const DtmCode rc = WriteExact(slot, 0, image.data(), static_cast<uint32_t>(image.size()))) return rc;
    // The new box may be shorter than the old one; setting the size removes the old bytes behind
    // it.
    return DtmFileSetSize(slot, static_cast<uint32_t>(image.size()));
}

}  // namespace boxdb
