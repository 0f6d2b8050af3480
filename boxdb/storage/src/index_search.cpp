// Navigation and search over the item list of an index file: the next,
// previous or n-th entry whose attribute passes a mask, counts, and the
// entries that meet a search condition compiled against the owning box.
// Nothing here writes: every walk reads the list once and works on the copy.
#include <algorithm>
#include <string>

#include "index_parts.h"

namespace boxdb {

using namespace idx;

// ---- Navigation ----

namespace {

// Gives the callers a copy to walk: the file is closed by the guard on return. With no list or an
// empty one, *count is 0, `entries` stays empty and the result is still kOk, so the callers' loops
// simply do not run.
DtmCode LoadEntries(const char* name, std::vector<uint8_t>* entries, uint16_t* count) {
    IndexFile index;
    if (const DtmCode rc = index.Open(name, 1)) return rc;
    ListInfo list;
    if (const DtmCode rc = GetList(index.slot, &list)) return rc;
    *count = list.offset == kNone ? 0 : list.count;
    if (*count == 0) return dtm::kOk;
    return ReadEntries(index.slot, list, entries);
}

// An entry takes 4 bytes: the item number, then the attribute at byte 2 and flags at byte 3;
// position 3 starts at byte 8. Bit 0 of the flags hides an entry whatever the mask says. The
// position must be from 1 to the count, as nothing is checked here.
bool Passes(const std::vector<uint8_t>& entries, uint32_t position, uint8_t mask, uint8_t value, uint8_t invert) {
    const uint8_t* e = entries.data() + 4 * (position - 1);
    return !(e[3] & 1) && DtmAttrPasses(e[2], mask, value, invert);
}

}  // namespace

// Looks strictly after *position, so 0 starts at the first entry, and passing the result back in
// steps on. On failure *position keeps its value.
DtmCode DtmIdxNext(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position) {
    std::vector<uint8_t> entries;
    uint16_t count;
    if (const DtmCode rc = LoadEntries(name, &entries, &count)) return rc;
    // The sum is made in 32 bits: a position of 0xFFFF gives 65536, past the largest count,
    // instead of wrapping to 0.
    for (uint32_t p = *position + 1u; p <= count; ++p) {
        if (Get16(entries.data() + 4 * (p - 1)) == kEndMarker) break;
        if (Passes(entries, p, mask, value, invert)) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

// The mirror of DtmIdxNext: the entry at *position itself is left out, and 0xFFFF stands for the
// place behind the last entry.
DtmCode DtmIdxPrev(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position) {
    std::vector<uint8_t> entries;
    uint16_t count;
    if (const DtmCode rc = LoadEntries(name, &entries, &count)) return rc;
    if (*position == 0) return dtm::kNotFound;
    // A position past the end is drawn back to the last entry: with 5 entries, 9 gives min(8, 5) =
    // 5. Zero was turned away above, so the subtraction cannot wrap.
    for (uint32_t p = *position == 0xFFFF ? count : std::min<uint32_t>(*position - 1u, count); p >= 1; --p) {
        if (Passes(entries, p, mask, value, invert)) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

// Finds the n-th passing entry, counting the starting one if it passes: from position 3 with n =
// 1, a passing entry 3 is the answer.
DtmCode DtmIdxSkip(const char* name, int forward, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position, uint16_t n) {
    if ((*position == 0xFFFF && forward) || (*position == 0 && !forward)) return dtm::kNotFound;
    std::vector<uint8_t> entries;
    uint16_t count;
    if (const DtmCode rc = LoadEntries(name, &entries, &count)) return rc;
    // Signed, so that a backward walk can reach 0 and end. 0xFFFF starts at the last entry and 0
    // at the first.
    int32_t p = *position == 0xFFFF ? count : *position == 0 ? 1 : *position;
    for (uint32_t found = 0; p >= 1 && p <= count; p += forward ? 1 : -1) {
        if (Passes(entries, static_cast<uint32_t>(p), mask, value, invert) && ++found == n) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

// Counts the passing entries from `from` up to but not including `to`.
DtmCode DtmIdxCount(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t from, uint16_t to, uint16_t* count) {
    std::vector<uint8_t> entries;
    uint16_t total;
    if (const DtmCode rc = LoadEntries(name, &entries, &total)) return rc;
    *count = 0;
    // With 5 entries, from = 2 and to = 0xFFFF, the end is 6 and entries 2 to 5 are looked at;
    // with to = 4, entries 2 and 3.
    const uint32_t end = std::min<uint32_t>(to, total + 1u);
    for (uint32_t p = from ? from : 1; p < end; ++p) *count += Passes(entries, p, mask, value, invert);
    return *count ? dtm::kOk : dtm::kNotFound;
}

bool idx::Holds(int box, uint32_t record, const std::vector<uint8_t>& condition, const std::vector<uint8_t>& defs, uint8_t attribute) {
    // The evaluator gets the attribute from the caller through this record. The condition must
    // hold at least its flags byte, or the size less 1 would wrap.
    DtmEvalRecord result{0, 0, attribute};
    return DtmEvalCondition(box, record, condition.data() + 1, static_cast<uint32_t>(condition.size() - 1), 0, defs.data(),
                            static_cast<uint32_t>(defs.size()), &result, 1) != 0;
}

namespace {

// What a search or a counted run walks: the index's entries, its box, and
// the condition compiled for that box (none when not given).
struct ListScan {
    IndexFile index;
    Owner owner;
    // Empty means no condition was given; Meets relies on that.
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
            // The buffer keeps its full size after compiling, so Holds passes on that size and not
            // the length of the compiled code.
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
        // Without a condition the list alone decides, and no owning box was opened.
        if (compiled.empty()) return true;
        const uint8_t* e = entries.data() + 4 * (p - 1);
        uint32_t record;
        // A failed lookup of whatever kind counts as no match, so one lost item does not end the
        // walk.
        if (LocateItem(owner.slot, Get16(e), &record)) return false;
        return Holds(owner.slot, record, compiled, owner.defs, e[2]);
    }
};

}  // namespace

// The start entry is left out in both directions. Backward from 0xFFFF begins at the last entry;
// forward from 0xFFFF finds nothing.
DtmCode DtmIdxSearch(const char* name, DtmBox* handle, const char* condition, size_t conditionLength, int backward, uint8_t mask,
                     uint8_t value, uint8_t invert, uint16_t start, uint16_t* position) {
    DtmTrace(0x4230);
    if (!condition || conditionLength == 0) return dtm::kNotFound;
    ListScan scan;
    if (const DtmCode rc = scan.Open(name, handle, condition, conditionLength)) return rc;
    int32_t p = backward ? (start == 0xFFFF ? scan.count : start - 1) : start + 1;
    // Unlike DtmIdxPrev, a start past the end is not drawn back to the last entry but gives
    // kNotFound.
    if (start != 0xFFFF && start > scan.count) return dtm::kNotFound;
    // Every entry is tried to the end of the list: no early stop on the key.
    for (; p >= 1 && p <= scan.count; p += backward ? -1 : 1) {
        if (StopPoll(kSortStopBits)) return dtm::kStopped;
        // The mask is tested first because it needs just the copied list, while Meets has to find
        // the item in the box.
        if (Passes(scan.entries, static_cast<uint32_t>(p), mask, value, invert) && scan.Meets(static_cast<uint32_t>(p))) {
            *position = static_cast<uint16_t>(p);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

// Counts from the start entry, itself included, until an entry passes the mask but fails the
// condition. If entry 2 is masked out and entry 4 fails, a forward run from 1 counts entries 1 and
// 3 and leaves *last at 3.
DtmCode DtmIdxCountRun(const char* name, DtmBox* handle, const char* condition, size_t conditionLength, int backward, uint8_t mask,
                       uint8_t value, uint8_t invert, uint16_t start, uint16_t* last, uint16_t* count) {
    DtmTrace(0x4231);
    *count = 0;
    ListScan scan;
    if (const DtmCode rc = scan.Open(name, handle, condition, conditionLength)) return rc;
    if ((start == 0 && backward) || (start != 0xFFFF && start > scan.count)) return dtm::kNotFound;
    for (int32_t p = start == 0xFFFF ? scan.count : start == 0 ? 1 : start; p >= 1 && p <= scan.count; p += backward ? -1 : 1) {
        // A stop leaves in *count and *last what was counted so far.
        if (StopPoll(kSortStopBits)) return dtm::kStopped;
        // A masked entry is passed over without ending the run.
        if (!Passes(scan.entries, static_cast<uint32_t>(p), mask, value, invert)) continue;
        if (!scan.Meets(static_cast<uint32_t>(p))) break;
        ++*count;
        *last = static_cast<uint16_t>(p);
    }
    return *count ? dtm::kOk : dtm::kNotFound;
}

}  // namespace boxdb
