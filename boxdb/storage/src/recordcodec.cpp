// The pieces of the box format that the engine and the format kit share:
// size entries, whole item records and tag equality.
#include <algorithm>

#include "internal.h"

namespace boxdb {

// ---- Size entries and whole records ----

int SizeEntryWidth(uint32_t value) {
    // The limits are 7, 14 and 30 bits, what an entry of one, two or four bytes has left beside
    // its width mark: 0x7F takes one byte, 0x80 two and 0x4000 four. 0 means that no entry can
    // hold the value.
    if (value < 0x80) return 1;
    if (value < 0x4000) return 2;
    if (value < 0x40000000) return 4;
    return 0;
}

// The top bits of the first byte give the width (0 for one byte, 10 for two, 11 for four) and the
// value follows with its high byte first: 300, or 0x12C, becomes 0x81 0x2C.
int PutSizeEntry(uint8_t* p, uint32_t value) {
    switch (SizeEntryWidth(value)) {
        case 1: p[0] = static_cast<uint8_t>(value); return 1;
        case 2:
            p[0] = static_cast<uint8_t>(0x80 | (value >> 8));
            p[1] = static_cast<uint8_t>(value);
            return 2;
        case 4:
            p[0] = static_cast<uint8_t>(0xC0 | (value >> 24));
            p[1] = static_cast<uint8_t>(value >> 16);
            p[2] = static_cast<uint8_t>(value >> 8);
            p[3] = static_cast<uint8_t>(value);
            return 4;
        default: return 0;
    }
}

// Returns the entry's width, or 0 with *value untouched when the entry runs past `avail`.
int GetSizeEntry(const uint8_t* p, uint32_t avail, uint32_t* value) {
    if (avail < 1) return 0;
    if (p[0] < 0x80) {
        *value = p[0];
        return 1;
    }
    if (p[0] < 0xC0) {
        if (avail < 2) return 0;
        *value = ((p[0] & 0x3Fu) << 8) | p[1];
        return 2;
    }
    if (avail < 4) return 0;
    *value = ((p[0] & 0x3Fu) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return 4;
}

// The size table is built first, since its length decides where the field bytes begin. Fields of 3
// and 200 bytes give a table of 1 + 2 bytes and a record of 10 + 3 + 203 = 216.
std::vector<uint8_t> RecordImage::Encode() const {
    std::vector<uint8_t> table;
    size_t data = 0;
    for (const auto& f : fields) {
        uint8_t e[4];
        const int w = PutSizeEntry(e, static_cast<uint32_t>(f.size()));
        table.insert(table.end(), e, e + w);
        data += f.size();
    }
    std::vector<uint8_t> out(10 + table.size() + data);
    Put16(out.data(), item);
    // The stored length leaves out the item number and the length itself, 6 bytes: 210 for a
    // record of 216.
    Put32(out.data() + 2, static_cast<uint32_t>(out.size() - 6));
    Put16(out.data() + 6, format);
    Put16(out.data() + 8, static_cast<uint16_t>(table.size()));
    std::copy(table.begin(), table.end(), out.begin() + 10);
    size_t at = 10 + table.size();
    for (const auto& f : fields) {
        std::copy(f.begin(), f.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += f.size();
    }
    return out;
}

bool ParseRecord(const uint8_t* p, uint32_t size, uint32_t fields, RecordImage* out) {
    if (size < 10) return false;
    const uint32_t length = Get32(p + 2);
    // `size` is at least 10 here, so the subtraction cannot wrap, whereas length + 6 could for a
    // damaged length.
    if (length < 4 || length > size - 6) return false;
    const uint16_t tableLength = Get16(p + 8);
    if (4u + tableLength > length) return false;
    out->item = Get16(p);
    out->format = Get16(p + 6);
    out->fields.assign(fields, {});
    uint32_t pos = 0;
    uint64_t data = 10u + tableLength;
    // Fields beyond the table's end stay empty, and entries beyond `fields` are ignored.
    for (uint32_t i = 0; i < fields && pos < tableLength; ++i) {
        uint32_t value = 0;
        const int w = GetSizeEntry(p + 10 + pos, tableLength - pos, &value);
        if (!w) break;
        pos += static_cast<uint32_t>(w);
        // A field past the record's end fails the parse, with `out` already partly filled.
        if (data + value > 6u + length) return false;
        out->fields[i].assign(p + data, p + data + value);
        data += value;
    }
    return true;
}

// Bit 0x20 of the first character is ignored, so "mDTM" equals "MDTM"; the other three must match
// exactly.
bool DtmTagEqual(const char a[4], const char b[4]) {
    const uint32_t x = (static_cast<uint32_t>(static_cast<uint8_t>(a[0])) << 24) | (static_cast<uint8_t>(a[1]) << 16) |
                       (static_cast<uint8_t>(a[2]) << 8) | static_cast<uint8_t>(a[3]);
    const uint32_t y = (static_cast<uint32_t>(static_cast<uint8_t>(b[0])) << 24) | (static_cast<uint8_t>(b[1]) << 16) |
                       (static_cast<uint8_t>(b[2]) << 8) | static_cast<uint8_t>(b[3]);
    return (x & ~0x20000000u) == (y & ~0x20000000u);
}

}  // namespace boxdb
