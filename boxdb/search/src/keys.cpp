// Index keys: the sort-key text compiled against a box's definitions, key
// descriptors taken from a reference item, and item comparison by key. The
// whole-list sort and the placing of new or changed items are in
// keys_sort.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "boxdb/dtmsearch.h"
#include "key_parts.h"

namespace boxdb {

using namespace keyparts;

// Turns each six-byte element of the text into three bytes of output: type, field number, order
// code. Twelve bytes of text thus give six of output. The byte at offset 4 of an element must be
// 0xFE. An empty text is a syntax error, and *length is set only on success.
DtmCode DtmKeyCompile(int indexSlot, const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t size, int box, int* length) {
    DtmTrace(0x4510);
    uint8_t* defs = nullptr;
    uint32_t defsLength = 0;
    const DtmCode loaded = box >= 0 ? DtmReadDefBlock(box, &defs, &defsLength) : DtmIdxOwnerDefs(indexSlot, &defs, &defsLength);
    if (loaded) return loaded;
    DtmCode rc = dtm::kOk;
    uint32_t n = 0;
    for (uint32_t at = 0; at < textLength && !rc; at += 6) {
        DtmDefMatch def;
        // Since n grows by 3 only when at least 3 bytes remain, size - n cannot wrap below zero.
        if (textLength - at < 6 || DtmFindItemDef(reinterpret_cast<const char*>(text + at), defs, defsLength, &def) ||
            text[at + 4] != 0xFE || !ValidOrder(text[at + 5]) || size - n < 3 || n / 3 >= kMaxKeys) {
            rc = dtm::kSyntax;
            break;
        }
        out[n++] = def.type;
        out[n++] = def.number;
        out[n++] = text[at + 5];
    }
    DtmMemFree(defs);
    if (!rc && n == 0) rc = dtm::kSyntax;
    if (!rc && length) *length = static_cast<int>(n);
    return rc;
}

// Gives the number of keys, or 0 for a bad or empty text. A key of type 0 ends the list, so the
// array needs room for kMaxKeys + 1 entries; on failure the first type is zeroed and the list
// reads as empty.
int DtmKeyLoad(const uint8_t* text, uint32_t textLength, DtmKey* keys, const uint8_t* defs, uint32_t defsLength) {
    DtmTrace(0x4511);
    int n = 0;
    for (uint32_t at = 0; at < textLength; at += 6, ++n) {
        DtmDefMatch def;
        if (n >= kMaxKeys || textLength - at < 6 || DtmFindItemDef(reinterpret_cast<const char*>(text + at), defs, defsLength, &def) ||
            text[at + 4] != 0xFE || !ValidOrder(text[at + 5])) {
            keys[0].type = 0;
            return 0;
        }
        keys[n] = {};
        keys[n].type = def.type;
        keys[n].field = def.number;
        keys[n].order = text[at + 5];
    }
    keys[n] = {};
    return n;
}

// Gives the key count, 0 when the index has no sort keys, or -1 when they are malformed or
// unreadable. Compiled triplets in section 129 take precedence over the text in section 2.
int DtmIdxLoadKeys(int box, int indexSlot, const uint8_t* defs, uint32_t defsLength, DtmKey* keys) {
    (void)box;
    keys[0] = {};
    uint32_t length, data;
    if (DtmIdxFindSection(indexSlot, 129, &length, &data) == dtm::kOk) {
        if (length % 3 || length / 3 > kMaxKeys) return -1;
        std::vector<uint8_t> triplets(length);
        if (!ReadAt(indexSlot, data, triplets.data(), length)) return -1;
        const int n = static_cast<int>(length / 3);
        for (int i = 0; i < n; ++i) {
            keys[i] = {};
            keys[i].type = triplets[3 * i];
            keys[i].field = triplets[3 * i + 1];
            keys[i].order = triplets[3 * i + 2];
            // A type of 0 would end the list early for every loop that walks it, so it is refused
            // here.
            if (!keys[i].type || !keys[i].field || !ValidOrder(keys[i].order)) return -1;
        }
        keys[n] = {};
        return n;
    }
    if (DtmIdxFindSection(indexSlot, 2, &length, &data) || length == 0) return 0;
    std::vector<uint8_t> text(length);
    if (!ReadAt(indexSlot, data, text.data(), length)) return -1;
    const int n = DtmKeyLoad(text.data(), length, keys, defs, defsLength);
    // The text is not empty at this point, so no keys from DtmKeyLoad means a bad text.
    return n ? n : -1;
}

// Frees only the rest blocks. Types, fields and offsets stay, so the list can be filled again for
// another item, and a second call does nothing more.
void DtmKeyFree(DtmKey* keys) {
    for (DtmKey* k = keys; k && k->type; ++k) {
        std::free(k->rest);
        k->rest = nullptr;
        k->restLength = 0;
    }
}

// Makes the given record the reference that DtmItemCompare measures against. The previous rest
// block is freed first, so one key list can serve item after item. Any failure releases the blocks
// of the earlier keys as well and gives 0.
int DtmKeyExtract(int box, uint32_t record, DtmKey* keys) {
    DtmTrace(0x4512);
    for (DtmKey* k = keys; k->type; ++k) {
        std::free(k->rest);
        k->rest = nullptr;
        k->restLength = 0;
        std::memset(k->head, 0, sizeof k->head);
        DtmFieldLocation loc;
        if (!DtmLocateField(box, &loc, k->field, record)) {
            DtmKeyFree(keys);
            return 0;
        }
        k->offset = loc.dataOffset;
        k->length = loc.size;
        if (NoKeyType(k->type)) continue;
        const uint32_t first = std::min<uint32_t>(loc.size, 64);
        if (!ReadAt(box, loc.dataOffset, k->first, first)) {
            DtmKeyFree(keys);
            return 0;
        }
        if (k->type != itemtype::kText) {
            std::memcpy(k->head, k->first, std::min<uint32_t>(first, 5));
            continue;
        }
        if (first) {
            const uint16_t head = FirstHead(k->first, first, k->order);
            // Stored low byte first, because CompareKey reads it back with Le16: a one-byte text
            // 0x41 under a byte order has the head 0x4100, kept as 00 41.
            k->head[0] = static_cast<uint8_t>(head);
            k->head[1] = static_cast<uint8_t>(head >> 8);
        }
        if (loc.size > 64) {
            // A field of 70000 bytes leaves 69936 beyond the first 64, and 65536 of them are kept.
            k->restLength = std::min<uint32_t>(loc.size - 64, kRestCap);
            k->rest = static_cast<uint8_t*>(std::malloc(k->restLength));
            if (!k->rest || !ReadAt(box, loc.dataOffset + 64, k->rest, k->restLength)) {
                DtmKeyFree(keys);
                return 0;
            }
        }
    }
    return 1;
}


// Tells where the record sorts relative to the reference: kBefore means ahead of it. The first key
// that differs decides. A result of 0 is a failure, not an order, and callers must test for it.
int DtmItemCompare(int box, uint32_t record, DtmKey* keys) {
    DtmTrace(0x4513);
    for (DtmKey* k = keys; k->type; ++k) {
        if (!Compared(k->type)) return cmp::kEqual;
        DtmFieldLocation loc;
        if (!DtmLocateField(box, &loc, k->field, record)) return 0;
        uint8_t first[64];
        if (!ReadAt(box, loc.dataOffset, first, std::min<uint32_t>(loc.size, 64))) return 0;
        const int r = CompareKey(View(*k, loc.size, first), k, [&](bool restPart) {
            if (!restPart) return CollateWith(k, first, std::min<uint32_t>(loc.size, 64), false);
            // Placing works on the file when memory is short: the rest is
            // read into a block that may not be had, never into a throwing one.
            const uint32_t length = loc.size > 64 ? std::min<uint32_t>(loc.size - 64, kRestCap) : 0;
            // With a field of exactly 64 bytes the length is 0, and malloc(0) may give null, which
            // would look like a failed read; hence at least one byte.
            auto* rest = static_cast<uint8_t*>(std::malloc(length ? length : 1));
            const int collated = rest && ReadAt(box, loc.dataOffset + 64, rest, length) ? CollateWith(k, rest, length, true) : 0;
            std::free(rest);
            return collated;
        });
        if (r != cmp::kEqual) return r;
    }
    return cmp::kEqual;
}

}  // namespace boxdb
