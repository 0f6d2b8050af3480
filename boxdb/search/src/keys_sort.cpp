// The whole-list sort of an index and the placing of new or changed items:
// in memory with each item's keys read once, else (memory short) one entry
// at a time in the index file; the neighbour marks of placed entries, and
// the checks before an entry is moved by hand. The sort in memory writes
// the list back only once every entry is placed.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "boxdb/dtmsearch.h"
#include "key_parts.h"

namespace boxdb {

using namespace keyparts;

// ---- Sorting ----

namespace {

// A text as a key whose order, compared element by element, is that of
// DtmTextCollate: the primary weights of its characters (each plus one),
// a 0 that ends them, then the characters' full weights.
std::vector<uint32_t> CollationKey(const uint8_t* p, uint32_t n) {
    std::vector<uint32_t> key, weights;
    for (uint32_t i = 0; i < n;) {
        uint16_t length = 0;
        const uint16_t w = DtmCharWeight(p + i, n - i, &length);
        // A character length of 0 still advances by one byte, so the loop ends.
        i += length ? length : 1;
        // Adding one keeps 0 free for the end mark, which therefore sorts below every character: a
        // text that is a prefix of another comes first.
        key.push_back(DtmPrimaryWeight(w) + 1u);
        weights.push_back(w);
    }
    key.push_back(0);
    // The full weights decide only when all primary weights, and so the numbers of characters, are
    // equal.
    key.insert(key.end(), weights.begin(), weights.end());
    return key;
}

// Orders by the first differing element; when one key runs out first, the shorter one sorts
// before.
int CompareKeys(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end()) return y == b.end() ? cmp::kEqual : cmp::kBefore;
    if (y == b.end()) return cmp::kAfter;
    return *x < *y ? cmp::kBefore : cmp::kAfter;
}

// What the keys read from one item, kept from its first comparison to the
// end of the sort (the box does not change meanwhile), so that an item's
// fields are located and read once rather than at every comparison.
struct ItemKeys {
    struct Field {
        DtmFieldLocation loc{};
        uint8_t first[64];
        uint16_t head = 0;
        bool restRead = false;
        // Uses the head computed when the field was read, so a comparison needs no new weight
        // lookup.
        FieldView View() const { return {loc.size, first, std::min<uint32_t>(loc.size, 64), head}; }
        // Collation keys of the first 64 bytes and of the rest, made at
        // their first use.
        std::vector<uint32_t> firstKey, restKey;
        bool firstKeyMade = false, restKeyMade = false;
        std::vector<uint8_t> rest;
    };
    // Set only after every compared field has been read, so a failed attempt never leaves a
    // half-filled item behind.
    bool read = false;
    std::vector<Field> fields;  // one per compared key, in key order
};

// The state of one sort. Entries are moved about in memory, while offsets and cache go by item
// number and so stay valid whatever position an entry takes. The key list belongs to the caller
// and holds the reference item of the moment: Extract fills it, and Compare measures other entries
// against it.
struct SortJob {
    int box;
    // Bytes 0 and 1 are the item number, low byte first; byte 2 is the attribute handed to the
    // condition; bit 0 of byte 3 marks an entry for which the condition failed against the entry
    // before it.
    std::vector<uint8_t> entries;   // 4 bytes each
    std::vector<uint32_t> offsets;  // by item number - 1
    DtmKey* keys;
    int abortFlag;
    std::vector<ItemKeys> cache = {};  // by item number - 1
    // Points into cache, which must not be resized once LoadJob has set it up.
    ItemKeys* reference = nullptr;     // the item the keys were extracted from, when it is kept

    bool Rest(ItemKeys::Field& f) {
        if (!f.restRead) f.restRead = ReadRest(box, f.loc, f.rest);
        return f.restRead;
    }
    // For the rest, Rest must have succeeded first, since the key is built from whatever f.rest
    // holds and is then kept.
    const std::vector<uint32_t>& Key(ItemKeys::Field& f, bool rest) {
        if (rest) {
            if (!f.restKeyMade) f.restKey = CollationKey(f.rest.data(), static_cast<uint32_t>(f.rest.size()));
            f.restKeyMade = true;
            return f.restKey;
        }
        if (!f.firstKeyMade) f.firstKey = CollationKey(f.first, std::min<uint32_t>(f.loc.size, 64));
        f.firstKeyMade = true;
        return f.firstKey;
    }

    // The item's fields read and kept; false when one cannot be read.
    bool Read(ItemKeys& item, uint32_t e) {
        if (!item.read) {
            // Fields are read up to the first key that is not compared, as
            // DtmItemCompare would; a field that cannot be read fails this
            // comparison and is tried again at the next one.
            std::vector<ItemKeys::Field> fields;
            for (const DtmKey* k = keys; k->type && Compared(k->type); ++k) {
                ItemKeys::Field& f = fields.emplace_back();
                if (!DtmLocateField(box, &f.loc, k->field, Record(e))) return false;
                if (!ReadAt(box, f.loc.dataOffset, f.first, std::min<uint32_t>(f.loc.size, 64))) return false;
                f.head = View(*k, f.loc.size, f.first).head;
            }
            item.fields = std::move(fields);
            item.read = true;
        }
        return true;
    }

    // DtmItemCompare of entry e against the keys, from the item's kept fields.
    int Compare(uint32_t e) {
        DtmTrace(0x4513);
        ItemKeys& item = cache[Item(e) - 1u];
        if (!Read(item, e)) return 0;
        size_t i = 0;
        for (const DtmKey* k = keys; k->type; ++k, ++i) {
            // The kept fields stop at this key, so the return also keeps i within item.fields.
            if (!Compared(k->type)) return cmp::kEqual;
            ItemKeys::Field& f = item.fields[i];
            const int r = CompareKey(f.View(), k, [&](bool rest) {
                if (rest && !Rest(f)) return 0;
                // By weight against a kept reference: by the two keys.
                if (reference && ByWeight(k->order)) {
                    ItemKeys::Field& g = reference->fields[i];
                    if (rest && !Rest(g)) return CollateWith(k, f.rest.data(), static_cast<uint32_t>(f.rest.size()), true);
                    return CompareKeys(Key(f, rest), Key(g, rest));
                }
                return rest ? CollateWith(k, f.rest.data(), static_cast<uint32_t>(f.rest.size()), true)
                            : CollateWith(k, f.first, std::min<uint32_t>(f.loc.size, 64), false);
            });
            if (r != cmp::kEqual) return r;
        }
        return cmp::kEqual;
    }

    uint16_t Item(uint32_t e) const { return Le16(entries.data() + 4 * e); }
    // LoadJob has refused item number 0 and offsets of 0, so the subtraction cannot wrap and the
    // result is a real offset.
    uint32_t Record(uint32_t e) const { return offsets[Item(e) - 1u]; }
    // Exchanges two whole entries and clears bit 0 of byte 3 in both, because that mark speaks of
    // the entry in front, which has now changed. Inside this struct the name hides keyparts::Swap,
    // which turns a comparison result round.
    void Swap(uint32_t a, uint32_t b) {
        for (int i = 0; i < 4; ++i) std::swap(entries[4 * a + i], entries[4 * b + i]);
        entries[4 * a + 3] &= static_cast<uint8_t>(~1);
        entries[4 * b + 3] &= static_cast<uint8_t>(~1);
    }
    // DtmKeyExtract of entry e, from the item's kept fields where every key
    // is one that is compared.
    bool Extract(uint32_t e) {
        // Cleared first, so that a failure or the DtmKeyExtract path cannot leave Compare using
        // the previous reference's keys.
        reference = nullptr;
        for (const DtmKey* k = keys; k->type; ++k)
            if (!Compared(k->type)) return DtmKeyExtract(box, Record(e), keys) != 0;
        DtmTrace(0x4512);
        ItemKeys& item = cache[Item(e) - 1u];
        if (!Read(item, e)) {
            DtmKeyFree(keys);
            return false;
        }
        size_t i = 0;
        for (DtmKey* k = keys; k->type; ++k, ++i) {
            ItemKeys::Field& f = item.fields[i];
            std::free(k->rest);
            k->rest = nullptr;
            k->restLength = 0;
            std::memset(k->head, 0, sizeof k->head);
            k->offset = f.loc.dataOffset;
            k->length = f.loc.size;
            const uint32_t n = std::min<uint32_t>(f.loc.size, 64);
            std::memcpy(k->first, f.first, n);
            if (k->type != itemtype::kText) {
                std::memcpy(k->head, f.first, std::min<uint32_t>(n, 5));
                continue;
            }
            k->head[0] = static_cast<uint8_t>(f.head);
            k->head[1] = static_cast<uint8_t>(f.head >> 8);
            if (f.loc.size > 64) {
                if (!f.restRead) f.restRead = ReadRest(box, f.loc, f.rest);
                k->restLength = static_cast<uint32_t>(f.rest.size());
                k->rest = static_cast<uint8_t*>(std::malloc(k->restLength));
                // When the read or the allocation failed, DtmKeyFree also resets the restLength
                // set above.
                if (!f.restRead || !k->rest) {
                    DtmKeyFree(keys);
                    return false;
                }
                std::memcpy(k->rest, f.rest.data(), k->restLength);
            }
        }
        reference = &item;
        return true;
    }

    // Checks for a stop by the user's abort state only when abortFlag is set. The offset
    // 0xFFFFFFFF in the first key tells DtmIdxInsertItems that the sort was stopped and did not
    // fail; DtmKeyFree leaves offsets alone, so a later call to it keeps this sign.
    bool Stopped() {
        if (abortFlag && (DtmGetHostParam(kAbortKey) & kSortStopBits)) {
            DtmKeyFree(keys);
            keys[0].offset = 0xFFFFFFFF;
            return true;
        }
        return false;
    }
    // Moves entry `from` to `to` (to <= from), shifting the others right.
    void MoveDown(uint32_t from, uint32_t to) {
        uint8_t e[4];
        // The entry is saved first because the shift overwrites its slot. From 5 to 2, entries 2
        // to 4 move to 3 to 5 and the saved entry goes to 2.
        std::memcpy(e, entries.data() + 4 * from, 4);
        std::memmove(entries.data() + 4 * (to + 1), entries.data() + 4 * to, 4 * (from - to));
        std::memcpy(entries.data() + 4 * to, e, 4);
    }

    // Sorts lo to hi, both included. Each entry in turn becomes the reference and is compared
    // leftwards until one does not sort after it, so entries with equal keys keep their order.
    bool Insertion(uint32_t lo, uint32_t hi) {
        for (uint32_t k = lo + 1; k <= hi; ++k) {
            if (!Extract(k)) return false;
            uint32_t j = k;
            while (j > lo) {
                const int r = Compare(j - 1);
                if (r == 0) {
                    DtmKeyFree(keys);
                    return false;
                }
                if (r != cmp::kAfter) break;
                --j;
            }
            DtmKeyFree(keys);
            if (j != k) MoveDown(k, j);
        }
        return true;
    }

    // Sorts lo to hi, both included, with an explicit list of pending ranges instead of recursion.
    // Ranges of up to eight entries go to Insertion. False means a failed read, a stop or a split
    // that makes no progress; the entries may then be partly reordered, but only in memory.
    bool QuickSort(uint32_t lo, uint32_t hi) {
        struct Range {
            uint32_t lo, hi;
        };
        std::vector<Range> pending;
        for (;;) {
            if (lo < hi && hi - lo < 8) {
                if (!Insertion(lo, hi)) return false;
            } else if (lo < hi) {
                // The pivot's keys are copied into the key list, so the swaps below may move the
                // pivot entry itself. The count fits in 16 bits, so the sum cannot overflow.
                const uint32_t middle = (lo + hi) / 2;
                if (!Extract(middle)) return false;
                uint32_t i = lo, j = hi;
                bool failed = false;
                while (i <= j && !failed) {
                    int r;
                    while ((r = Compare(i)) == cmp::kBefore && i < hi) ++i;
                    if (r == 0 || Stopped()) {
                        failed = true;
                        break;
                    }
                    while ((r = Compare(j)) == cmp::kAfter && j > lo) --j;
                    if (r == 0) {
                        failed = true;
                        break;
                    }
                    // Where the scans meet, entry i goes to the right part: nothing before it
                    // sorts after the pivot, and nothing from it on sorts before.
                    if (j <= i) break;
                    Swap(i, j);
                    ++i;
                    // j is unsigned, so decrementing it at 0 would wrap and keep the loop running
                    // past the list.
                    if (j == 0) break;
                    --j;
                }
                DtmKeyFree(keys);
                if (failed) return false;
                // Left part lo..i-1, right part i..hi: the larger one waits, so
                // the pending list never grows beyond log2 of the count.
                if (i <= lo || i > hi) return false;
                Range left{lo, i - 1}, right{i, hi};
                if (left.hi - left.lo > right.hi - right.lo) std::swap(left, right);
                pending.push_back(right);
                lo = left.lo;
                hi = left.hi;
                continue;
            }
            if (pending.empty()) return true;
            lo = pending.back().lo;
            hi = pending.back().hi;
            pending.pop_back();
        }
    }

    // Places entry k into the sorted part 0..k-1; gives its new index.
    int Place(uint32_t k) {
        if (Stopped()) return -1;
        if (!Extract(k)) return -1;
        int result = static_cast<int>(k);
        // The entry just before is tried first, so an entry already in order costs one comparison
        // and no search.
        const int last = Compare(k - 1);
        if (last == cmp::kAfter) {
            // Finds the first entry that sorts after entry k; k-1 is known to, so it is the upper
            // limit. With 10, 20, 20, 30 and a new 20, low goes 0, 2, 3, and the entry lands at 3,
            // behind its equals.
            uint32_t low = 0, high = k - 1;
            while (low < high) {
                const uint32_t middle = (low + high) / 2;
                const int r = Compare(middle);
                if (r == 0) {
                    result = -1;
                    break;
                }
                if (r == cmp::kAfter) high = middle;
                else low = middle + 1;
            }
            if (result >= 0) {
                MoveDown(k, low);
                result = static_cast<int>(low);
            }
        } else if (last == 0) {
            result = -1;
        }
        DtmKeyFree(keys);
        return result;
    }
};

// Reads the list and the offset of every item it can name, and checks both, so that the sort can
// index without further tests. False covers damage, a failed read and lack of memory alike.
bool LoadJob(SortJob* job, int index, uint16_t count, uint32_t listOffset) try {
    // The list and the offsets are held in memory only when the engine's
    // allocator can give that much.
    auto room = [](size_t bytes) {
        void* block = DtmMemAlloc(bytes);
        DtmMemFree(block);
        return block != nullptr;
    };
    if (!room(4u * count)) return false;
    job->entries.resize(4u * count);
    // The list starts with its 16-bit count; the entries follow two bytes in.
    if (!ReadAt(index, listOffset + 2, job->entries.data(), 4u * count)) return false;
    uint16_t largest = 0;
    for (uint32_t e = 0; e < count; ++e) {
        const uint16_t item = job->Item(e);
        if (item == 0 || item > 0xFEFF) return false;
        largest = std::max(largest, item);
    }
    // The tables go by item number, not by position: three entries with the items 2, 9 and 500
    // need 500 places.
    if (!room(4u * largest)) return false;
    job->offsets.assign(largest, 0);
    job->cache.resize(largest);
    if (DtmDirLoadOffsets(job->box, job->offsets.data(), largest)) return false;
    for (uint32_t e = 0; e < count; ++e) {
        // An offset of 0 means the directory has no record for the item, so the list cannot be
        // sorted.
        if (!job->Record(e)) return false;
    }
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

// Tests the index's stored condition between the placed entry and its neighbours and marks in
// memory only, so it must run before the list is written back. Without a loadable condition
// nothing is marked.
void MarkNeighbours(SortJob& job, int index, uint32_t placed, uint32_t count) {
    std::vector<uint8_t> condition(kConditionBuffer, 0);
    if (DtmIdxLoadCondition(job.box, index, condition.data(), kConditionBuffer)) return;
    uint8_t* defs = nullptr;
    uint32_t defsLength = 0;
    if (condition[0] & condflag::kAnyField) DtmReadDefBlock(job.box, &defs, &defsLength);
    auto holds = [&](uint32_t other) {
        DtmEvalRecord rec{0, 0, job.entries[4 * placed + 2]};
        return DtmEvalCondition(job.box, job.Record(placed), condition.data() + 1, kConditionBuffer - 1, job.Record(other), defs, defsLength,
                                &rec, 1) != 0;
    };
    // The mark sits on the later entry of a pair that fails the condition. The following entry is
    // tested only when the pair in front holds or does not exist.
    if (placed > 0 && !holds(placed - 1)) job.entries[4 * placed + 3] |= 1;
    else if (placed + 1 < count && !holds(placed + 1)) job.entries[4 * (placed + 1) + 3] |= 1;
    DtmMemFree(defs);
}

}  // namespace

// With last equal to 0 the whole list is sorted; otherwise the entries from the one-based position
// first onwards are placed one by one into the sorted part before them. Gives the one-based
// position of the last entry placed, 1 after the quick sort or for a list of at most one entry,
// and 0 on failure.
int DtmIdxSortItems(int box, int index, uint16_t count, DtmKey* keys, uint32_t listOffset, uint16_t last, uint16_t first, int abortFlag,
                    int marking) {
    DtmTrace(0x4520);
    if (count <= 1) return 1;
    SortJob job{box, {}, {}, keys, abortFlag};
    if (!LoadJob(&job, index, count, listOffset)) return 0;
    int placed = 0;
    if (last == 0 && count > 8) {
        if (!job.QuickSort(0, count - 1u)) return 0;
        placed = 1;
    } else {
        if (last == 0) first = 2;
        // The first entry alone is already sorted, so placing starts at the second at the
        // earliest. With first at 7 and a count of 9, k runs over 6, 7 and 8.
        for (uint32_t k = std::max<uint16_t>(first, 2) - 1u; k < count; ++k) {
            const int at = job.Place(k);
            if (at < 0) return 0;
            placed = at + 1;
        }
        // Only the entry placed last is marked, and a list that went through QuickSort gets no
        // marks here.
        if (marking < 0 && placed > 0) MarkNeighbours(job, index, static_cast<uint32_t>(placed - 1), count);
    }
    uint32_t n = 4u * count;
    if (DtmFileWriteAt(index, listOffset + 2, job.entries.data(), &n) || n != 4u * count) return 0;
    return placed;
}

// Despite its name it gives the record offset of the entry's item, not the item number; 0 means
// that the entry could not be read or its item not found. Without a cursor from the caller it uses
// one of its own.
uint32_t DtmIdxEntryItem(int box, int index, uint32_t entries, uint32_t entry, DtmDirCursor* cursor) {
    uint8_t e[2];
    if (!ReadAt(index, entries + 4 * entry, e, 2)) return 0;
    const uint16_t item = Le16(e);
    if (item == 0 || item > 0xFEFF) return 0;
    DtmDirCursor own{};
    if (!cursor) cursor = &own;
    return DtmDirLocate(box, item, cursor) ? 0 : cursor->record;
}

namespace {

// Places entry k of the list at `entries` into the sorted entries before
// it, reading and shifting them in the index file; gives its new index, or
// -1.
int PlaceInFile(int box, int index, DtmKey* keys, uint32_t entries, uint32_t k, int abortFlag) {
    if (abortFlag && (DtmGetHostParam(kAbortKey) & kSortStopBits)) return -1;
    const uint32_t record = DtmIdxEntryItem(box, index, entries, k, nullptr);
    if (!record || !DtmKeyExtract(box, record, keys)) return -1;
    auto compare = [&](uint32_t e) {
        const uint32_t other = DtmIdxEntryItem(box, index, entries, e, nullptr);
        return other ? DtmItemCompare(box, other, keys) : 0;
    };
    int result = static_cast<int>(k);
    const int last = compare(k - 1);
    if (last == cmp::kAfter) {
        uint32_t low = 0, high = k - 1;
        while (low < high && result >= 0) {
            const uint32_t middle = (low + high) / 2;
            const int r = compare(middle);
            if (r == 0) result = -1;
            else if (r == cmp::kAfter) high = middle;
            else low = middle + 1;
        }
        uint8_t moved[4];
        uint32_t four = 4;
        if (result >= 0 &&
            (!ReadAt(index, entries + 4 * k, moved, 4) ||
             DtmFileMoveBlock(index, entries + 4 * low, entries + 4 * (low + 1), 4 * (k - low), nullptr, 0) ||
             DtmFileWriteAt(index, entries + 4 * low, moved, &four) || four != 4))
            result = -1;
        if (result >= 0) result = static_cast<int>(low);
    } else if (last == 0) {
        result = -1;
    }
    DtmKeyFree(keys);
    return result;
}

// The neighbour marking of a placed entry, written into the index file.
void MarkInFile(int box, int index, uint32_t entries, uint32_t placed, uint32_t count) {
    // Uses calloc instead of a vector so that a shortage of memory shows as a null pointer and
    // merely skips the marking; the destructor frees the block on every return.
    struct Block {
        uint8_t* bytes = static_cast<uint8_t*>(std::calloc(kConditionBuffer, 1));
        ~Block() { std::free(bytes); }
        uint8_t& operator[](size_t i) { return bytes[i]; }
        uint8_t* data() { return bytes; }
    } condition;
    if (!condition.bytes || DtmIdxLoadCondition(box, index, condition.data(), kConditionBuffer)) return;
    uint8_t* defs = nullptr;
    uint32_t defsLength = 0;
    if (condition[0] & condflag::kAnyField) DtmReadDefBlock(box, &defs, &defsLength);
    uint8_t attribute = 0;
    ReadAt(index, entries + 4 * placed + 2, &attribute, 1);
    const uint32_t record = DtmIdxEntryItem(box, index, entries, placed, nullptr);
    auto holds = [&](uint32_t other) {
        DtmEvalRecord rec{0, 0, attribute};
        return DtmEvalCondition(box, record, condition.data() + 1, kConditionBuffer - 1,
                                DtmIdxEntryItem(box, index, entries, other, nullptr), defs, defsLength, &rec, 1) != 0;
    };
    const uint8_t one = 1;
    uint32_t n = 1;
    if (record && placed > 0 && !holds(placed - 1)) DtmFileWriteAt(index, entries + 4 * placed + 3, &one, &n);
    else if (record && placed + 1 < count && !holds(placed + 1)) DtmFileWriteAt(index, entries + 4 * (placed + 1) + 3, &one, &n);
    DtmMemFree(defs);
}

}  // namespace

// Sorts or places in memory first and falls back to the file only when that gives 0. The
// parameters and the one-based result are those of DtmIdxSortItems.
int DtmIdxInsertItems(int box, int index, uint16_t count, DtmKey* keys, uint32_t listOffset, uint16_t last, uint16_t first, int abortFlag,
                      int marking) try {
    DtmTrace(0x4521);
    if (count == 1) return 1;
    if (const int placed = DtmIdxSortItems(box, index, count, keys, listOffset, last, first, abortFlag, marking)) return placed;
    // A stopped sort stays stopped; otherwise memory may have run short:
    // the same placing, one entry at a time in the file.
    if (keys[0].offset == 0xFFFFFFFF || (abortFlag && (DtmGetHostParam(kAbortKey) & kSortStopBits))) return 0;
    const uint32_t entries = listOffset + 2;
    // A whole-list sort becomes a placing of every entry from the second on.
    if (last == 0) first = 2;
    int placed = 0;
    for (uint32_t k = std::max<uint16_t>(first, 2) - 1u; k < count; ++k) {
        const int at = PlaceInFile(box, index, keys, entries, k, abortFlag);
        if (at < 0) return 0;
        placed = at + 1;
    }
    if (marking < 0 && placed > 0) MarkInFile(box, index, entries, static_cast<uint32_t>(placed - 1), count);
    return placed;
} catch (const std::bad_alloc&) {
    return 0;   // no memory left even for the placing in the file
}

namespace {
// The list's position is stored at offset 4 of the index. The value 0xFFFFFFFF means that there is
// no list yet, which counts as success with no entries.
bool ListOf(int index, uint32_t* list, uint16_t* count) {
    uint8_t word[4];
    if (!ReadAt(index, 4, word, 4)) return false;
    *list = Le32(word);
    *count = 0;
    if (*list == 0xFFFFFFFF) return true;
    uint8_t c[2];
    if (!ReadAt(index, *list, c, 2)) return false;
    *count = Le16(c);
    return true;
}
}  // namespace

// Expects the new entry to be already at the end of the list, moves it to its sorted place and
// gives its one-based position. Without sort keys, or with at most one entry, it stays where it is
// and the position is the count.
DtmCode DtmIdxFindInsertPos(int box, int index, const uint8_t* defs, uint32_t defsLength, uint16_t* position, int marking) {
    DtmTrace(0x4522);
    DtmKey keys[kMaxKeys + 1] = {};
    const int n = DtmIdxLoadKeys(box, index, defs, defsLength, keys);
    if (n < 0) return dtm::kSyntax;
    uint32_t list;
    uint16_t count;
    if (!ListOf(index, &list, &count)) return dtm::kDamaged;
    if (n == 0 || count <= 1) {
        *position = count;
        return dtm::kOk;
    }
    // Passing count as first places the last entry alone; last is at least 1 here, so the
    // whole-list sort is not chosen.
    const int at = DtmIdxInsertItems(box, index, count, keys, list, static_cast<uint16_t>(count - 1), count, 0, marking);
    DtmKeyFree(keys);
    if (!at) return dtm::kDamaged;
    *position = static_cast<uint16_t>(at);
    return dtm::kOk;
}

// Updates the attribute of an existing entry and, if its place may have changed, moves it to the
// end and has it placed anew. entry->position is one-based.
DtmCode DtmIdxReposition(int box, int index, const uint8_t* defs, uint32_t defsLength, const DtmEntryRecord* entry, int marking) {
    DtmTrace(0x4523);
    DtmKey keys[kMaxKeys + 1] = {};
    const int n = DtmIdxLoadKeys(box, index, defs, defsLength, keys);
    if (n < 0) return dtm::kSyntax;
    uint32_t n1 = 1;
    if (n == 0) return DtmFileWriteAt(index, entry->offset + 2, &entry->attribute, &n1);
    uint32_t list;
    uint16_t count;
    if (!ListOf(index, &list, &count) || entry->position == 0 || entry->position > count) return dtm::kDamaged;
    SortJob job{box, {}, {}, keys, 0};
    if (!LoadJob(&job, index, count, list)) return dtm::kDamaged;
    const uint32_t e = entry->position - 1u;
    // Changed in the loaded list too, so that the write of the whole list below carries the new
    // attribute.
    job.entries[4 * e + 2] = entry->attribute;
    if (!DtmKeyExtract(box, job.Record(e), keys)) return dtm::kDamaged;
    // A missing neighbour counts as equal, so the ends of the list need no separate case.
    const int left = e > 0 ? DtmItemCompare(box, job.Record(e - 1), keys) : cmp::kEqual;
    const int right = e + 1 < count ? DtmItemCompare(box, job.Record(e + 1), keys) : cmp::kEqual;
    DtmKeyFree(keys);
    if (left == 0 || right == 0) return dtm::kDamaged;
    if (left != cmp::kAfter && (e + 1 == count || right == cmp::kEqual)) {
        return DtmFileWriteAt(index, entry->offset + 2, &entry->attribute, &n1);
    }
    // The entry and the one after it both get a new entry in front, so their marks no longer
    // apply.
    job.entries[4 * e + 3] &= static_cast<uint8_t>(~1);
    if (e + 1 < count) job.entries[4 * (e + 1) + 3] &= static_cast<uint8_t>(~1);
    // With e at 1, the entries A B C D become A C D B, which leaves the others sorted for the
    // placing.
    std::rotate(job.entries.begin() + 4 * e, job.entries.begin() + 4 * (e + 1), job.entries.end());
    uint32_t bytes = 4u * count;
    // Must come before DtmIdxInsertItems, which reads the list from the file again.
    if (DtmFileWriteAt(index, list + 2, job.entries.data(), &bytes) || bytes != 4u * count) return dtm::kDamaged;
    return DtmIdxInsertItems(box, index, count, keys, list, static_cast<uint16_t>(count - 1), count, 0, marking) ? dtm::kOk
                                                                                                              : dtm::kDamaged;
}

// Checks that entry from can go in front of entry to, both one-based, without breaking the key
// order. It does not move the entry: on success it adjusts the marks and writes the list back in
// its present order. Moving an entry in front of its own successor changes nothing and is accepted
// at once.
DtmCode DtmIdxCheckMove(int index, const char* indexName, uint16_t from, uint16_t to) {
    DtmTrace(0x4524);
    (void)indexName;
    if (to == from + 1) return dtm::kOk;
    uint8_t* defs = nullptr;
    uint32_t defsLength = 0;
    if (DtmIdxOwnerDefs(index, &defs, &defsLength)) return dtm::kNotFound;
    DtmMemFree(defs);
    // The owner box is opened by the index's section 1, as the sort keys are.
    uint32_t length, data;
    if (DtmIdxFindSection(index, 1, &length, &data) || length == 0 || length > 259) return dtm::kNotFound;
    // The extra zero byte ends the stored name, whose length comes from the section.
    std::vector<char> stored(length + 1, 0);
    if (!ReadAt(index, data, stored.data(), length)) return dtm::kNotFound;
    char path[520];
    char own[300];
    if (DtmFileGetName(index, own, sizeof own) ||
        !DtmBuildPath(path, sizeof path, own, stored.data(), DtmPathKind(stored.data(), own))) {
        return dtm::kNotFound;
    }
    uint8_t box;
    if (DtmBoxOpenFile(path, &box)) return dtm::kNotFound;
    DtmCode rc = dtm::kNotFound;
    DtmKey keys[kMaxKeys + 1] = {};
    uint8_t* boxDefs = nullptr;
    uint32_t boxDefsLength = 0;
    uint32_t list;
    uint16_t count;
    SortJob job{box, {}, {}, keys, 0};
    // rc stays kNotFound unless this whole chain succeeds. LoadJob must precede the extraction,
    // which takes the record from the loaded offsets; an index without keys skips the extraction
    // and accepts any order.
    if (!DtmReadDefBlock(box, &boxDefs, &boxDefsLength) && ListOf(index, &list, &count) && from >= 1 && from <= count &&
        DtmIdxLoadKeys(box, index, boxDefs, boxDefsLength, keys) >= 0 && LoadJob(&job, index, count, list) &&
        (!keys[0].type || DtmKeyExtract(box, job.Record(from - 1u), keys))) {
        bool keeps = true;
        if (keys[0].type) {
            // The entry would land between to - 1 and to, so those two are compared with it.
            // Moving 2 to 5 looks at entries 4 and 5; with to one past the count only the left one
            // exists.
            if (to > 1 && to - 2u < count && DtmItemCompare(box, job.Record(to - 2u), keys) == cmp::kAfter) keeps = false;
            if (keeps && to >= 1 && to <= count && DtmItemCompare(box, job.Record(to - 1u), keys) == cmp::kBefore) keeps = false;
            DtmKeyFree(keys);
        }
        if (keeps) {
            rc = dtm::kOk;
            auto flag = [&](uint32_t p) -> uint8_t& { return job.entries[4 * (p - 1) + 3]; };
            const bool down = from < to;
            // Moving down, the entry after from takes its place in the list, so a mark on it
            // passes to from.
            if (down && from + 1u <= count && !(flag(from) & 1) && (flag(from + 1) & 1)) {
                std::swap(flag(from), flag(from + 1));
            } else if (!down && to >= 1 && to <= count && (flag(from) & 1) && !(flag(to) & 1)) {
                std::swap(flag(from), flag(to));
            }
            uint32_t bytes = 4u * count;
            if (DtmFileWriteAt(index, list + 2, job.entries.data(), &bytes)) rc = dtm::kDamaged;
        }
    }
    DtmMemFree(boxDefs);
    DtmFileClose(box);
    return rc;
}

}  // namespace boxdb
