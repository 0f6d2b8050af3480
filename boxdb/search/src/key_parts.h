// What the index-key code shares: the key types and order codes, little-endian
// words, the first character's sort head, reads that must be whole, and one
// key of an item compared with a reference item's key descriptor. A text
// key is compared by its first 64 bytes and, only when those are equal, by
// at most kRestCap bytes beyond them.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "boxdb/dtmsearch.h"

namespace boxdb::keyparts {


inline constexpr uint32_t kRestCap = 65536;   // bytes of a text key compared beyond its first 64

inline bool ValidOrder(uint8_t code) { return (code >= 0x80 && code <= 0x83) || code == 0x8C || code == 0x8D; }
inline bool ByWeight(uint8_t order) { return order == 0x80 || order == 0x81; }
inline bool NoKeyType(uint8_t type) { return type == 2 || type == 3 || type == 9 || type == 10; }

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The first character of a text as a sort code: both bytes of a two-byte
// character, else the byte times 256.
inline uint16_t FirstCode(const uint8_t* p, uint32_t n) {
    if (n >= 2 && DtmSortCharPair(static_cast<uint16_t>(p[0] | (p[1] << 8)))) return static_cast<uint16_t>((p[0] << 8) | p[1]);
    return static_cast<uint16_t>(p[0] << 8);
}

inline uint16_t FirstHead(const uint8_t* p, uint32_t n, uint8_t order) {
    if (ByWeight(order)) {
        uint16_t length;
        return DtmPrimaryWeight(DtmCharWeight(p, n, &length));
    }
    return FirstCode(p, n);
}

inline bool ReadAt(int box, uint32_t offset, void* buffer, uint32_t count) {
    uint32_t n = count;
    return count == 0 || (DtmFileReadAt(box, offset, buffer, &n) == dtm::kOk && n == count);
}

inline int Swap(int r, bool swap) { return swap && r != cmp::kEqual ? (r == cmp::kBefore ? cmp::kAfter : cmp::kBefore) : r; }


// The types a key orders by; a key of any other type (a byte set too)
// ends the comparison as equal, and the keys after it are not compared.
inline bool Compared(uint8_t type) { return type == 1 || (type >= 4 && type <= 8) || type == 11; }

// What an item gives one key: its field's size, its first (at most 64)
// bytes and, for text, the first character's head.
struct FieldView {
    uint32_t size = 0;
    const uint8_t* first = nullptr;
    uint32_t n = 0;
    uint16_t head = 0;
};

inline FieldView View(const DtmKey& k, uint32_t size, const uint8_t* first) {
    FieldView v{size, first, std::min<uint32_t>(size, 64), 0};
    if (k.type == itemtype::kText && v.n) v.head = FirstHead(first, v.n, k.order);
    return v;
}

// The item's text (its first 64 bytes, or its rest) against the
// reference's, by the key's order code: 7F, 80 or 81.
inline int CollateWith(const DtmKey* k, const uint8_t* text, uint32_t length, bool rest) {
    const uint8_t* ref = rest ? k->rest : k->first;
    const uint32_t refLength = rest ? k->restLength : std::min<uint32_t>(k->length, 64);
    return ByWeight(k->order) ? DtmTextCollate(text, ref, length, refLength) : DtmBytesCollate(text, ref, length, refLength);
}

// One key of an item against the reference's descriptor: 7F, 80 or 81, 0
// when the item's rest cannot be read. collate(rest) compares the item's
// text with the reference's as CollateWith does: its first 64 bytes, or
// (rest true) what lies beyond them, giving 0 when that cannot be read.
template <class Collate>
inline int CompareKey(const FieldView& v, const DtmKey* k, Collate&& collate) {
    int r = cmp::kEqual;
    const bool emptyCase = k->type != 8 && k->type != 11;
    // A descending order turns every result round, the empty field's too.
    const bool descending = k->type == itemtype::kText ? k->order == 0x81 || k->order == 0x83 || k->order == 0x8D : k->order == 0x83;
    if (emptyCase && (v.size == 0 || k->length == 0)) {
        r = v.size == 0 ? (k->length == 0 ? cmp::kEqual : cmp::kBefore) : cmp::kAfter;
    } else if (k->type == itemtype::kText) {
        const uint16_t ref = Le16(k->head);
        if (v.head != ref) {
            r = v.head < ref ? cmp::kBefore : cmp::kAfter;
        } else {
            r = collate(false);
            if (r == cmp::kEqual && v.size >= 64 && k->length >= 64) r = collate(true);
            if (r == 0) return 0;
        }
    } else if (k->type == 4 || k->type == 5 || k->type == 7) {
        uint8_t value[5] = {};
        std::memcpy(value, v.first, std::min<uint32_t>(v.n, 5));
        const int p = DtmPackedCompare(value, k->head, k->type == 4 ? 0 : k->type == 5 ? 1 : 2);
        r = p < 0 ? cmp::kBefore : p > 0 ? cmp::kAfter : cmp::kEqual;
    } else if (k->type == 6) {
        const uint8_t first = v.n ? v.first[0] : 0;
        r = first == k->head[0] ? cmp::kEqual : first < k->head[0] ? cmp::kBefore : cmp::kAfter;
    } else {
        const uint32_t width = k->type == 8 ? 2 : 1;
        const uint32_t ref = k->length == width ? (width == 2 ? Le16(k->head) : k->head[0]) : 0;
        if (v.size == width) {
            const uint32_t value = width == 2 ? Le16(v.first) : v.first[0];
            r = value == ref ? cmp::kEqual : value < ref ? cmp::kBefore : cmp::kAfter;
        } else {
            r = k->length != width || ref == 0 ? cmp::kEqual : cmp::kBefore;
        }
    }
    return Swap(r, descending);
}

inline bool ReadRest(int box, const DtmFieldLocation& loc, std::vector<uint8_t>& out) {
    out.resize(loc.size > 64 ? std::min<uint32_t>(loc.size - 64, kRestCap) : 0);
    return ReadAt(box, loc.dataOffset + 64, out.data(), static_cast<uint32_t>(out.size()));
}
}  // namespace boxdb::keyparts
