// The fixed structures of a box file around its directory: signature and
// header, the item definitions, record heads and the end marker, field
// location, freeing records, the header counters, raw records and the
// linked-file list. The item directory and its overflow pages are in
// directory.cpp.
//
// Every offset read from the file is checked: records lie inside the file
// and carry the number they are looked up by, and every walk is bounded.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "internal.h"

namespace boxdb {

// Reads the six-byte head at record: a 16-bit item number, then a 32-bit length that counts the
// body without the head. True means the whole record ends inside the file. The outputs are also
// filled when only the length test fails, so use them on true alone.
bool RecordInFile(int slot, uint32_t record, uint32_t* length, uint16_t* item) {
    const uint32_t size = DtmFileGetSize(slot);
    uint8_t head[6];
    // The order of the tests matters: record > size is ruled out before size - record is formed,
    // so the unsigned subtraction cannot wrap.
    if (record < kHeaderSize || record > size || size - record < 6 || ReadExact(slot, record, head, 6)) return false;
    *item = Get16(head);
    *length = Get32(head + 2);
    // With a file of 1000 bytes and a record at 100, the largest accepted length is 1000 - 100 - 6
    // = 894.
    return *length <= size - record - 6;
}

DtmCode LoadRecord(int slot, uint32_t record, uint32_t fields, RecordImage* out) {
    uint32_t length;
    uint16_t item;
    if (!RecordInFile(slot, record, &length, &item)) return dtm::kDamaged;
    // The length was held to the file size by RecordInFile, so a corrupt head cannot ask for a
    // buffer larger than the file. The buffer includes the head, which ParseRecord receives too.
    std::vector<uint8_t> bytes(6u + length);
    if (ReadExact(slot, record, bytes.data(), static_cast<uint32_t>(bytes.size()))) return dtm::kDamaged;
    return ParseRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), fields, out) ? dtm::kOk : dtm::kDamaged;
}

// Gives the offset where the next record goes. With no record in the file yet there is no end
// marker to look for and the end is the file size; otherwise it is the position of the marker,
// which must be the last two bytes.
DtmCode EndPosition(int slot, uint32_t* end) {
    uint32_t first;
    if (const DtmCode rc = Read32(slot, hdr::kFirstRecord, &first)) return rc;
    const uint32_t size = DtmFileGetSize(slot);
    if (first == kNone) {
        *end = size;
        return dtm::kOk;
    }
    // size < 2 is tested first to keep size - 2 from wrapping. A first-record offset equal to size
    // - 2 is allowed: it points at the marker itself.
    if (size < 2 || first > size - 2) return dtm::kDamaged;
    if (DtmCheckEndMarker(slot, size - 2)) return dtm::kDamaged;
    *end = size - 2;
    return dtm::kOk;
}

// The new record is written over the old end marker and a new marker follows it. With a file of
// 1002 bytes the marker is at 1000; a 50-byte record then occupies 1000 to 1049, the marker moves
// to 1050 and the file becomes 1052 bytes long. bytes must already hold the record head.
DtmCode AppendRecord(int slot, const std::vector<uint8_t>& bytes, uint32_t* offset) {
    uint32_t end;
    if (const DtmCode rc = EndPosition(slot, &end)) return rc;
    // The sum is taken in 64 bits so that it cannot wrap, which keeps the 32-bit offsets used
    // below valid.
    if (static_cast<uint64_t>(end) + bytes.size() + 2 > 0xFFFFFFF0u) return dtm::kDamaged;
    uint32_t first;
    // Read before the first write, so a header that cannot be read leaves the file unchanged.
    if (const DtmCode rc = Read32(slot, hdr::kFirstRecord, &first)) return rc;
    if (const DtmCode rc = WriteExact(slot, end, bytes.data(), static_cast<uint32_t>(bytes.size()))) return rc;
    if (const DtmCode rc = DtmWriteEndMarker(slot, end + static_cast<uint32_t>(bytes.size()))) return rc;
    // The header learns of the first record after the record and its marker are in place, so it
    // does not name a record that failed to be written.
    if (first == kNone) {
        if (const DtmCode rc = Write32(slot, hdr::kFirstRecord, end)) return rc;
    }
    *offset = end;
    return dtm::kOk;
}

// ---- Header, signature and definitions ----

DtmCode DtmReadSignature(int slot, uint8_t out[2]) {
    DtmTrace(0x4A01);
    uint8_t b[4];
    if (const DtmCode rc = ReadExact(slot, 0, b, 4)) return rc;
    // Byte 0 must be 0xFF. The two bytes handed back are those at offsets 2 and 3, and judging
    // them is left to the caller.
    if (b[0] != 0xFF) return dtm::kCannotOpen;
    out[0] = b[2];
    out[1] = b[3];
    return dtm::kOk;
}

// On success the caller owns the open slot and must close it. On failure the file is closed again
// and *slot stays 0xFF.
DtmCode DtmBoxOpenFile(const char* name, uint8_t* slot) {
    DtmTrace(0x4A02);
    *slot = 0xFF;
    const int s = DtmFileOpen(name, 0x43);
    if (s < 0) return dtm::kCannotOpen;
    uint8_t sig[2];
    DtmCode rc = DtmReadSignature(s, sig);
    // The second signature byte is compared by its high half only, so 0x30 to 0x3F are all
    // accepted.
    if (!rc && (sig[0] != 0x10 || (sig[1] & 0xF0) != 0x30)) rc = dtm::kCannotOpen;
    if (rc) {
        DtmFileClose(s);
        return rc;
    }
    *slot = static_cast<uint8_t>(s);
    return dtm::kOk;
}

// The file stays open on success, for the caller to close. A read that fails or comes up short
// closes it and sets the slot back to 0xFF, so there is nothing to clean up after an error.
DtmCode DtmBoxReadHeader(const char* name, uint8_t* slot, uint8_t header[72]) {
    DtmTrace(0x4A03);
    if (const DtmCode rc = DtmBoxOpenFile(name, slot)) return rc;
    uint32_t n = kHeaderSize;
    if (DtmFileReadAt(*slot, 0, header, &n) || n < kHeaderSize) {
        DtmFileClose(*slot);
        *slot = 0xFF;
        return dtm::kNotFound;
    }
    return dtm::kOk;
}

namespace {
// Opens the file itself instead of using DtmBoxOpenFile, because it accepts three values of
// signature byte 2, while that function takes 0x10 alone. The byte's offset depends on which one
// is found: hdr::kUserByte for 0x10, 12 for 0x1B and 0x1C. On success the caller closes the slot.
DtmCode UserByteAt(const char* name, uint8_t mode, int* slot, uint32_t* offset) {
    *slot = DtmFileOpen(name, mode);
    if (*slot < 0) return dtm::kCannotOpen;
    uint8_t b[4];
    if (ReadExact(*slot, 0, b, 4) || b[0] != 0xFF || (b[3] & 0xF0) != 0x30 || (b[2] != 0x10 && b[2] != 0x1B && b[2] != 0x1C)) {
        DtmFileClose(*slot);
        return dtm::kCannotOpen;
    }
    *offset = b[2] == 0x10 ? hdr::kUserByte : 12;
    return dtm::kOk;
}
}  // namespace

DtmCode DtmGetUserByte(const char* name, uint8_t* value) {
    int slot;
    uint32_t at;
    if (const DtmCode rc = UserByteAt(name, 1, &slot, &at)) return rc;
    const DtmCode rc = ReadExact(slot, at, value, 1);
    DtmFileClose(slot);
    return rc;
}

DtmCode DtmSetUserByte(const char* name, uint8_t value) {
    int slot;
    uint32_t at;
    if (const DtmCode rc = UserByteAt(name, 3, &slot, &at)) return rc;
    const DtmCode rc = Write8(slot, at, value);
    DtmFileClose(slot);
    return rc;
}

// Walks a block made of a count byte followed by entries, each a 16-bit length and that many
// bytes. Those bytes start with two single values and then the four-character tag. match may be
// null when only the presence of the tag matters; otherwise it points into block, so it is valid
// only as long as the block is.
DtmCode DtmFindItemDef(const char tag[4], const uint8_t* block, uint32_t size, DtmDefMatch* match) {
    DtmTrace(0x4A04);
    if (!block || size < 1) return dtm::kNotFound;
    const uint8_t count = block[0];
    uint32_t at = 1;
    for (uint32_t n = 1; n <= count; ++n) {
        // at starts at 1 with size at least 1, and the length test below keeps it from passing
        // size, so size - at does not wrap.
        if (size - at < 2) return dtm::kDamaged;
        const uint16_t length = Get16(block + at);
        if (length > size - at - 2) return dtm::kDamaged;
        // Two leading bytes and four tag bytes need a length of at least 6; shorter entries are
        // stepped over but still count in n.
        if (length > 5 && DtmTagEqual(tag, reinterpret_cast<const char*>(block + at + 4))) {
            if (match) *match = {block + at + 2, length, static_cast<uint8_t>(n), block[at + 2], block[at + 3]};
            return dtm::kOk;
        }
        // The length does not include its own two bytes: an entry of length 10 at offset 1 puts
        // the next one at 13.
        at += 2u + length;
    }
    return dtm::kNotFound;
}

// Returns a copy of the definition block that the caller must release with DtmMemFree. *block is
// null after any failure. A size of zero is rejected, so users of the block can read its count
// byte without a further test.
DtmCode DtmReadDefBlock(int slot, uint8_t** block, uint32_t* length) {
    *block = nullptr;
    uint8_t header[kHeaderSize];
    if (const DtmCode rc = ReadExact(slot, 0, header, kHeaderSize)) return rc;
    const uint32_t offset = Get32(header + hdr::kDefOffset), size = Get32(header + hdr::kDefLength);
    if (offset == kNone) return dtm::kNotFound;
    const uint32_t fileSize = DtmFileGetSize(slot);
    // The offset is compared with the file size before the subtraction, which would wrap for an
    // offset past the end.
    if (size == 0 || size == kNone || offset > fileSize || size > fileSize - offset) return dtm::kDamaged;
    auto* p = static_cast<uint8_t*>(DtmMemAlloc(size));
    if (!p) return dtm::kDamaged;
    if (ReadExact(slot, offset, p, size)) {
        DtmMemFree(p);
        return dtm::kDamaged;
    }
    *block = p;
    if (length) *length = size;
    return dtm::kOk;
}

// n counts from 1, so 0 matches no entry and gives kNotFound. out receives four characters without
// a terminating NUL, and is left untouched on failure.
DtmCode DtmBoxGetTag(const char* name, uint16_t n, char out[4]) {
    DtmTrace(0x4A05);
    uint8_t slot;
    if (const DtmCode rc = DtmBoxOpenFile(name, &slot)) return rc;
    uint8_t* block;
    uint32_t size;
    DtmCode rc = DtmReadDefBlock(slot, &block, &size);
    if (!rc) {
        rc = dtm::kNotFound;
        uint32_t at = 1;
        // Running out of bytes before entry n ends the walk with kNotFound, whereas a length that
        // overruns the block gives kDamaged.
        for (uint32_t i = 1; i <= block[0] && size - at >= 2; ++i) {
            const uint16_t length = Get16(block + at);
            if (length > size - at - 2) {
                rc = dtm::kDamaged;
                break;
            }
            if (i == n && length >= 6) {
                for (int k = 0; k < 4; ++k) {
                    const char c = static_cast<char>(block[at + 4 + k]);
                    // Only a to z are changed; other bytes pass through as stored. DtmTagCharUpper
                    // would turn them into 0.
                    out[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
                }
                rc = dtm::kOk;
                break;
            }
            at += 2u + length;
        }
        DtmMemFree(block);
    }
    DtmFileClose(slot);
    return rc;
}

// The result doubles as a validity test: 0 means the character is not a letter or digit, and
// DtmCheckTag relies on that.
char DtmTagCharUpper(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return 0;
}

DtmCode DtmCheckTag(const char tag[4]) {
    for (int i = 0; i < 4; ++i) {
        if (!DtmTagCharUpper(tag[i])) return dtm::kBadTag;
    }
    return dtm::kOk;
}

// Returns 1 for a match and 0 for a difference, the reverse of DtmNameCompareNoCase, and is
// case-sensitive. It lets a space-padded name match an unpadded one. For AB.TXT against AB, six
// spaces and .TXT, the dot on the left waits while the six spaces on the right are skipped, then
// the two dots meet and the extension is compared.
int DtmNameMatch83(const char* a, const char* b, int n) {
    int i = 0, j = 0, matched = 0, afterDot = -1;
    while (matched < n) {
        const char x = a[i], y = b[j];
        // Three equal characters after the dot complete the extension, so what follows them is not
        // compared.
        if (afterDot >= 0 && afterDot >= 3) return 1;
        if (x == y) {
            if (x == 0) return 1;
            if (x == '.') afterDot = 0;
            else if (afterDot >= 0) ++afterDot;
            ++i, ++j, ++matched;
            continue;
        }
        if (x == '.' && y == ' ') {
            // Only the side with the space moves on, but the step still uses up one of the n
            // characters. In the example above, 2 letters, 6 spaces, the dot and 3 letters make
            // 12.
            ++j, ++matched;
            continue;
        }
        if (y == '.' && x == ' ') {
            ++i, ++matched;
            continue;
        }
        return 0;
    }
    return 1;
}

// The comparison ends at a NUL on either side: a name that is the
// beginning of the other compares equal.
int DtmNameCompareNoCase(const char* a, const char* b, int n) {
    for (int i = 0; i < n && a[i] && b[i]; ++i) {
        const char x = a[i], y = b[i];
        // Two bytes that differ in bit 0x20 alone count as equal, as A (0x41) and a (0x61) do.
        // Otherwise the raw signed values decide the order: a sorts after B, and bytes from 0x80
        // up sort before ASCII.
        if (x != y && (x ^ y) != 0x20) return static_cast<signed char>(x) <= static_cast<signed char>(y) ? -1 : 1;
    }
    return 0;
}

// ---- Records and fields ----

DtmCode DtmCheckEndMarker(int slot, uint32_t offset) {
    // kOk means the marker was already the last two bytes of the file. On a writable file this
    // call may also write a marker, but it still returns kDamaged then, so the current operation
    // stops.
    DtmTrace(0x4A07);
    const uint32_t size = DtmFileGetSize(slot);
    const bool writable = (DtmFileGetMode(slot) & 2) != 0;
    if (size == 0) return dtm::kDamaged;
    if (size >= 2 && size - 2 == offset) {
        uint16_t marker;
        if (Read16(slot, offset, &marker)) return dtm::kDamaged;
        if (marker == kEndMarker) return dtm::kOk;
        if (writable) Write16(slot, offset, kEndMarker);
        return dtm::kDamaged;
    }
    // Here the file ends exactly where the marker should begin, so the write adds it at the end.
    if (size == offset && writable) Write16(slot, offset, kEndMarker);
    return dtm::kDamaged;
}

// Also cuts the file off right after the marker. DtmRecordFree uses this to drop everything from a
// record onwards, so offset must be the true end of the data to be kept.
DtmCode DtmWriteEndMarker(int slot, uint32_t offset) {
    if (const DtmCode rc = Write16(slot, offset, kEndMarker)) return rc;
    return DtmFileSetSize(slot, offset + 2);
}

DtmCode DtmReadRecordHead(int slot, uint32_t offset, DtmRecordHead* head) {
    DtmTrace(0x4A06);
    uint8_t b[6] = {};
    uint32_t n = 6;
    if (DtmFileReadAt(slot, offset, b, &n)) return dtm::kDamaged;
    head->bytesRead = static_cast<uint16_t>(n);
    if (n == 6) {
        head->item = Get16(b);
        head->length = head->item == kEndMarker ? 0 : Get32(b + 2);
        return dtm::kOk;
    }
    // The end marker is just two bytes long, so at the end of the file a short read is normal and
    // is accepted when those bytes are the marker. Its length is reported as 0.
    if (n >= 2 && Get16(b) == kEndMarker) {
        head->item = kEndMarker;
        head->length = 0;
        return dtm::kOk;
    }
    // Called for its effect on a writable file, where it may put a marker at the end. The head
    // could not be read, so the result is kDamaged either way.
    DtmCheckEndMarker(slot, offset);
    return dtm::kDamaged;
}

// table points at record + 8: a 16-bit table length, then the size entries, then the field data.
// Data positions are not stored; each follows from the sizes before it. Take a record at 1000 with
// a two-byte table holding one-byte entries for sizes 5 and 3: the data starts at 1000 + 10 + 2 =
// 1012 for field 1 and 1017 for field 2. An offset of 0 means the field was not located, and its
// location is then not written.
void LocateFieldsIn(const uint8_t* table, uint32_t got, uint32_t record, uint32_t length, uint8_t count,
                    DtmFieldLocation* locations, uint32_t* offsets) {
    std::fill(offsets, offsets + count, 0u);
    const uint16_t tableLength = Get16(table);
    // The 4 covers the two body bytes before the table length and the table length itself. A table
    // that overruns the body leaves every offset at 0.
    if (4u + tableLength > length) return;
    // Entries are reached only when they end within the table, within the
    // first 254 bytes of it and within the bytes read. A field whose entry
    // cannot be reached is empty, and so is every field after it.
    const uint32_t window = std::min<uint32_t>({tableLength, 254u, got - 2});
    uint64_t sum = 0;   // the sizes of the fields before
    uint32_t pos = 0;
    bool empty = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = 0;
        // The width returned by GetSizeEntry is how far to move to the next entry; 0 means no
        // usable entry, and from then on the remaining fields are empty.
        const int w = empty || pos >= window ? 0 : GetSizeEntry(table + 2 + pos, window - pos, &value);
        empty = empty || !w;
        DtmFieldLocation loc = empty ? DtmFieldLocation{0, 0, 0, 0}
                                     : DtmFieldLocation{0, value, static_cast<uint32_t>(w), record + 10 + pos};
        const uint64_t data = 10u + tableLength + sum;
        // 6 + length is the full record size. An empty field still gets an offset, just after the
        // data before it: in the example with a body length of 14, field 3 has size 0 at 1020.
        // Once a field overruns the record the later ones do too, since sum does not shrink.
        if (data + loc.size <= 6u + length) {
            loc.dataOffset = record + static_cast<uint32_t>(data);
            locations[i] = loc;
            offsets[i] = loc.dataOffset;
        }
        if (!empty) {
            sum += value;
            pos += static_cast<uint32_t>(w);
        }
    }
}

void LocateFields(int slot, uint32_t record, uint8_t count, DtmFieldLocation* locations, uint32_t* offsets) {
    // Cleared here as well as in LocateFieldsIn, because the early returns below skip that call
    // and callers read the offsets without a status code.
    std::fill(offsets, offsets + count, 0u);
    uint32_t length;
    uint16_t item;
    if (count == 0 || !RecordInFile(slot, record, &length, &item) || length < 4) return;
    uint8_t buffer[256];
    // Reading starts two bytes into the body, so at most length - 2 bytes remain. The length >= 4
    // test above guarantees the two bytes of the table length.
    const uint32_t got = std::min<uint32_t>(256, length - 2);
    if (ReadExact(slot, record + 8, buffer, got)) return;
    LocateFieldsIn(buffer, got, record, length, count, locations, offsets);
}

// Locates all fields up to the wanted one, since its position depends on their sizes. field counts
// from 1. The result is the file offset of the data, or 0 when it cannot be located, in which case
// *location is unchanged.
uint32_t DtmLocateField(int slot, DtmFieldLocation* location, uint8_t field, uint32_t record) {
    DtmTrace(0x4A08);
    if (field == 0) return 0;
    DtmFieldLocation locations[255];
    uint32_t offsets[255];
    LocateFields(slot, record, field, locations, offsets);
    if (offsets[field - 1] && location) *location = locations[field - 1];
    return offsets[field - 1];
}

// Copies at most maxBytes and returns the field's offset even when the copy was cut short or the
// field is empty; compare loc.size through location to tell. A return of 0 covers both a field not
// found and a failed read, and after a failed read *location has already been filled.
uint32_t DtmReadField(int slot, DtmFieldLocation* location, uint8_t field, uint32_t record, uint32_t maxBytes, void* buffer) {
    DtmTrace(0x4A09);
    DtmFieldLocation loc;
    const uint32_t at = DtmLocateField(slot, &loc, field, record);
    if (!at) return 0;
    if (location) *location = loc;
    const uint32_t n = std::min(maxBytes, loc.size);
    if (n && ReadExact(slot, at, buffer, n)) return 0;
    return at;
}

// Frees a record in one of two ways. If only free areas lie between it and the end marker, the
// file is cut back to the record's start; otherwise the record is relabelled as a free area. With
// a 100-byte record at 1000, a 50-byte free area at 1100 and the marker at 1150, the marker moves
// to 1000 and the file shrinks to 1002 bytes.
DtmCode DtmRecordFree(int slot, uint32_t record) {
    DtmTrace(0x4A0A);
    uint32_t length;
    uint16_t item;
    if (!RecordInFile(slot, record, &length, &item) || item == kEndMarker) return dtm::kDamaged;
    const uint32_t total = length + 6;
    uint64_t walked = 0;
    uint32_t next = record + total;
    for (;;) {
        DtmRecordHead head;
        if (const DtmCode rc = DtmReadRecordHead(slot, next, &head)) return rc;
        if (head.item == kEndMarker) {
            // The marker has to be the last two bytes of the file. Without this test a marker
            // value found earlier would cause everything behind it to be cut off.
            if (DtmFileGetSize(slot) != next + 2) return dtm::kDamaged;
            if (const DtmCode rc = DtmWriteEndMarker(slot, record)) return rc;
            // The free areas cut off were counted as free space before, so they are taken out of
            // both totals: 50 bytes in the example. The record itself was in use and was not part
            // of them.
            if (walked) {
                LowerDrive(DriveTotalOf(slot), static_cast<uint32_t>(walked));
                return DtmAddFreeBytes(slot, -static_cast<int32_t>(std::min<uint64_t>(walked, 0x7FFFFFFF)));
            }
            return dtm::kOk;
        }
        if (head.item != kFreeArea) break;
        // Keeps the walk inside the file. Each step moves forward by at least the six head bytes,
        // so the loop ends.
        if (head.length > DtmFileGetSize(slot) - next - 6) return dtm::kDamaged;
        walked += head.length + 6u;
        next += head.length + 6;
    }
    // Only the item number changes. The length stays in place, so later walks can still step over
    // the area.
    if (const DtmCode rc = Write16(slot, record, kFreeArea)) return rc;
    DriveTotalOf(slot) += total;
    // The count includes the six head bytes and is clamped because DtmAddFreeBytes takes a signed
    // 32-bit change.
    return DtmAddFreeBytes(slot, static_cast<int32_t>(std::min<uint32_t>(total, 0x7FFFFFFF)));
}

// ---- Header counters ----

namespace {
DtmCode HeaderWord(int slot, uint32_t at, uint16_t* value) { return Read16(slot, at, value); }
}  // namespace

// Moves the stored number down only, so a higher item leaves it alone. DtmSetNextFree writes
// without comparing.
DtmCode DtmLowerNextFree(int slot, uint16_t item) {
    uint16_t v;
    if (const DtmCode rc = HeaderWord(slot, hdr::kNextFree, &v)) return rc;
    return item < v ? Write16(slot, hdr::kNextFree, item) : dtm::kOk;
}
DtmCode DtmSetNextFree(int slot, uint16_t item) { return Write16(slot, hdr::kNextFree, item); }
// The counterpart for the highest item: it only moves up, while DtmSetHighest can also lower it.
DtmCode DtmRaiseHighest(int slot, uint16_t item) {
    uint16_t v;
    if (const DtmCode rc = HeaderWord(slot, hdr::kHighest, &v)) return rc;
    return item > v ? Write16(slot, hdr::kHighest, item) : dtm::kOk;
}
DtmCode DtmSetHighest(int slot, uint16_t item) { return Write16(slot, hdr::kHighest, item); }
DtmCode DtmSetItemCount(int slot, uint16_t count) { return Write16(slot, hdr::kCount, count); }
DtmCode DtmItemCountUp(int slot) {
    uint16_t v;
    if (const DtmCode rc = HeaderWord(slot, hdr::kCount, &v)) return rc;
    // The counter stops at 0xFFFF instead of wrapping to 0, and still reports kOk.
    // DtmItemCountDown likewise stops at 0.
    return v == 0xFFFF ? dtm::kOk : Write16(slot, hdr::kCount, static_cast<uint16_t>(v + 1));
}
DtmCode DtmItemCountDown(int slot) {
    uint16_t v;
    if (const DtmCode rc = HeaderWord(slot, hdr::kCount, &v)) return rc;
    return v == 0 ? dtm::kOk : Write16(slot, hdr::kCount, static_cast<uint16_t>(v - 1));
}
DtmCode DtmClearMovedFlag(int slot) {
    uint8_t flags;
    if (const DtmCode rc = ReadExact(slot, hdr::kFlags, &flags, 1)) return rc;
    // Clears bit 0 and keeps the other flag bits; if the bit is already clear, nothing is written.
    return (flags & 1) ? Write8(slot, hdr::kFlags, static_cast<uint8_t>(flags & ~1)) : dtm::kOk;
}
// Returns -1 for set and 0 for clear, so test against zero and not against 1.
int DtmMovedFlag(int slot) {
    uint8_t flags = 0;
    ReadExact(slot, hdr::kFlags, &flags, 1);
    return (flags & 1) ? -1 : 0;
}
DtmCode DtmGetDeleteMode(int slot, int* frees) {
    uint8_t mode;
    if (const DtmCode rc = ReadExact(slot, hdr::kDeleteMode, &mode, 1)) return rc;
    *frees = mode == 0 ? 1 : 0;
    return dtm::kOk;
}
DtmCode DtmClearOverflowLink(int slot) {
    uint32_t dir;
    // Asked for zero bytes, DtmReadDirPage serves here just to supply the directory's offset.
    if (const DtmCode rc = DtmReadDirPage(slot, &dir, 0, nullptr)) return rc;
    return Write32(slot, dir + 2044, kNone);
}

// ---- Raw records ----

DtmCode DtmRawLocate(int slot, uint16_t item, uint32_t* record, uint32_t* bodyLength, uint32_t* pageOffset) {
    // Finds an item's record through the directory. These numbers belong to the directory's own
    // bookkeeping and are refused. *pageOffset may be set even when the call fails, while *record
    // and *bodyLength are set on success alone.
    if (item == kPending || (item >= kOverflowPage && item <= kOverflowTable)) return dtm::kRefused;
    uint8_t page[kDirPageSize];
    uint32_t dir;
    if (const DtmCode rc = DtmReadDirPage(slot, &dir, kDirPageSize, page)) return rc;
    uint32_t at = 0;
    *pageOffset = dir;
    if (item == kSlotZero) {
        at = Get32(page);
    } else if (IsReserved(item)) {
        if (const DtmCode rc = DtmFindReservedSlot(slot, item, page + 4, &at, nullptr, nullptr)) return rc;
    } else if (item >= 1 && item <= kLastOrdinary) {
        uint32_t slotOffset, value;
        if (const DtmCode rc = FindItemSlot(slot, item, &slotOffset, &value)) return rc;
        at = value;
        // Items above 500 sit in overflow pages of 128 four-byte slots behind a six-byte record
        // head, so the page start is found by stepping back from the slot. For item 700, (700 -
        // 501) % 128 = 71, and the page begins 6 + 4 * 71 = 290 bytes before the slot.
        if (item > 500) *pageOffset = slotOffset - 6 - 4 * ((item - 501u) % 128u);
    } else {
        return dtm::kNotFound;
    }
    if (at == 0 || at == kNone) return dtm::kNotFound;
    uint32_t length;
    uint16_t carried;
    // A slot pointing at a record that carries another number counts as not found, so DtmRawWrite
    // will not free that other record.
    if (!RecordInFile(slot, at, &length, &carried) || carried != item) return dtm::kNotFound;
    *record = at;
    *bodyLength = length;
    return dtm::kOk;
}

DtmCode DtmRawGetLength(const char* box, uint16_t item, uint32_t* bodyLength) {
    uint8_t slot;
    if (const DtmCode rc = DtmBoxOpenFile(box, &slot)) return rc;
    uint32_t record, page;
    const DtmCode rc = DtmRawLocate(slot, item, &record, bodyLength, &page);
    DtmFileClose(slot);
    return rc;
}

// *size is the buffer's capacity on entry and the full body length on return. With room for 100
// bytes and a body of 250, the first 100 are copied, the result is kTooSmall and *size becomes
// 250. If the item is not located, *size is unchanged.
DtmCode DtmRawRead(const char* box, uint16_t item, void* buffer, uint32_t* size) {
    uint8_t slot;
    if (const DtmCode rc = DtmBoxOpenFile(box, &slot)) return rc;
    uint32_t record, length, page;
    DtmCode rc = DtmRawLocate(slot, item, &record, &length, &page);
    if (!rc) {
        const uint32_t n = std::min(*size, length);
        rc = ReadExact(slot, record + 6, buffer, n);
        if (!rc && *size < length) rc = dtm::kTooSmall;
        *size = length;
    }
    DtmFileClose(slot);
    return rc;
}

// Stores data as the item's new body, replacing an existing record or filling an empty slot. The
// new record is appended and never written over the old one, whatever their lengths.
DtmCode DtmRawWrite(const char* box, uint16_t item, const void* data, uint32_t length) {
    if (item == kPending || (item >= kOverflowPage && item <= kOverflowTable) || item == 0 || item == kEndMarker) {
        return dtm::kRefused;
    }
    uint8_t slot;
    if (const DtmCode rc = DtmBoxOpenFile(box, &slot)) return rc;
    // The work is done in a lambda so that its many early returns all pass the single DtmFileClose
    // below.
    auto run = [&]() -> DtmCode {
        uint32_t old = 0, oldLength, page;
        const DtmCode found = DtmRawLocate(slot, item, &old, &oldLength, &page);
        // Not found is no error here: it means there is no old record to free afterwards.
        if (found && found != dtm::kNotFound) return found;
        if (found == dtm::kNotFound) old = 0;
        // Where the new record will be named, settled before anything is
        // written: a write that cannot be named adds nothing to the file.
        uint8_t dirPage[kDirPageSize];
        uint32_t dir, slotOffset = 0, value;
        if (const DtmCode rc = DtmReadDirPage(slot, &dir, kDirPageSize, dirPage)) return rc;
        if (IsReserved(item)) {
            bool room = old != 0;
            // Reserved items share ten slots at bytes 4 to 43 of the directory page, with 0 or
            // kNone marking an empty one. An item that already has a record can reuse its slot, so
            // the search is skipped then.
            for (uint32_t s = 1; s <= 10 && !room; ++s) room = Get32(dirPage + 4 * s) == 0 || Get32(dirPage + 4 * s) == kNone;
            if (!room) return dtm::kDamaged;
        } else if (item != kSlotZero) {
            if (const DtmCode rc = FindItemSlot(slot, item, &slotOffset, &value)) return rc;
        }
        std::vector<uint8_t> bytes(6 + static_cast<size_t>(length));
        Put16(bytes.data(), item);
        Put32(bytes.data() + 2, length);
        if (length) std::memcpy(bytes.data() + 6, data, length);
        uint32_t at;
        if (const DtmCode rc = AppendRecord(slot, bytes, &at)) return rc;
        // The slot names the new record before the old one is freed: a write
        // that fails on the way leaves the item as it was.
        DtmCode named;
        if (item == kSlotZero) named = Write32(slot, dir, at);
        else if (IsReserved(item)) named = DtmReservedSlotPut(slot, dir, dirPage, at, old);
        else named = Write32(slot, slotOffset, at);
        if (named) return named;
        // The slot already names the new record at this point, so an error from freeing the old
        // one is returned although the new data is in place.
        return old ? DtmRecordFree(slot, old) : dtm::kOk;
    };
    const DtmCode rc = run();
    DtmFileClose(slot);
    return rc;
}

// ---- Linked-file list ----

DtmCode DtmReadLinkBlock(int slot, uint8_t** block, uint32_t* length) {
    *block = nullptr;
    // Hands out the whole link record, six-byte head included, in memory the caller releases with
    // DtmMemFree. kNotFound means the box has no list.
    uint32_t at, total;
    if (const DtmCode rc = Read32(slot, hdr::kLinks, &at)) return rc;
    if (const DtmCode rc = Read32(slot, hdr::kLinksLength, &total)) return rc;
    if (at == kNone) return dtm::kNotFound;
    uint32_t recordLength;
    uint16_t item;
    // The header keeps the total size and the record its body length, so a list with a 94-byte
    // body must have 100 in the header.
    if (!RecordInFile(slot, at, &recordLength, &item) || item != kLinkList || total != recordLength + 6) return dtm::kDamaged;
    auto* p = static_cast<uint8_t*>(DtmMemAlloc(total));
    if (!p) return dtm::kDamaged;
    if (const DtmCode rc = ReadExact(slot, at, p, total)) {
        DtmMemFree(p);
        return rc;
    }
    *block = p;
    if (length) *length = total;
    return dtm::kOk;
}

// Turns the link record into entries that own their names. If an entry is damaged, the ones read
// before it remain in out together with the error code.
DtmCode ReadLinks(int slot, std::vector<LinkEntry>* out) {
    out->clear();
    uint8_t* block;
    uint32_t total;
    if (const DtmCode rc = DtmReadLinkBlock(slot, &block, &total)) return rc;
    uint32_t record;
    // The block is only a copy, so its place in the file is fetched again to give each entry its
    // absolute offset.
    Read32(slot, hdr::kLinks, &record);
    DtmCode rc = dtm::kOk;
    // Entries begin after the six-byte record head. The list ends at a length of 0 or 0xFFFF, or
    // when fewer than two bytes are left.
    for (uint32_t at = 6; total - at >= 2;) {
        const uint16_t n = Get16(block + at);
        if (n == 0 || n == 0xFFFF) break;
        // A length of 11 leaves room for the ten bytes before the name and its NUL. The upper
        // limit keeps at from passing total, so total - at does not wrap.
        if (n < 11 || n > total - at - 2) {
            rc = dtm::kDamaged;
            break;
        }
        LinkEntry e;
        e.offset = record + at;
        e.length = n;
        e.pathKind = block[at + 2];
        e.fileKind = block[at + 3];
        e.flags = block[at + 4];
        e.indexType = block[at + 5];
        const uint8_t* name = block + at + 12;
        // The entry ends at at + 2 + n and the name starts at at + 12, which leaves n - 10 bytes.
        // With n = 20 that is 10 bytes, a name of up to 9 characters and its NUL; a name without a
        // NUL in that space is damaged.
        const size_t room = n - 10;
        const size_t len = strnlen(reinterpret_cast<const char*>(name), room);
        if (len == room) {
            rc = dtm::kDamaged;
            break;
        }
        e.name.assign(reinterpret_cast<const char*>(name), len);
        out->push_back(std::move(e));
        at += 2u + n;
    }
    DtmMemFree(block);
    return rc;
}

// Returns the name of the first entry of kind 27 exactly as stored; DtmBoxLinkPath is the one that
// builds a path from it.
DtmCode DtmBoxFirstIndex(const char* box, char* buffer, size_t size) {
    uint8_t slot;
    if (const DtmCode rc = DtmBoxOpenFile(box, &slot)) return rc;
    std::vector<LinkEntry> links;
    DtmCode rc = ReadLinks(slot, &links);
    DtmFileClose(slot);
    if (rc) return rc;
    for (const LinkEntry& e : links) {
        if (e.fileKind == 27) {
            // An equal size is too small as well, because the NUL needs one more byte.
            if (e.name.size() >= size) return dtm::kTooSmall;
            std::memcpy(buffer, e.name.c_str(), e.name.size() + 1);
            return dtm::kOk;
        }
    }
    return dtm::kNotFound;
}

// n counts from 1 over entries of every kind, in file order. buffer and *isIndex are written on
// success alone, and isIndex may be null.
DtmCode DtmBoxLinkPath(const char* box, uint32_t n, char* buffer, uint32_t size, int* isIndex) {
    uint8_t slot;
    if (const DtmCode rc = DtmBoxOpenFile(box, &slot)) return rc;
    std::vector<LinkEntry> links;
    const DtmCode rc = ReadLinks(slot, &links);
    DtmFileClose(slot);
    if (rc) return rc;
    if (n == 0 || n > links.size()) return dtm::kNotFound;
    const LinkEntry& e = links[n - 1];
    char path[520];
    if (!DtmMakeLinkPath(path, sizeof path, e.name.c_str(), box, e.pathKind)) return dtm::kDamaged;
    if (std::strlen(path) >= size) return dtm::kTooSmall;
    std::memcpy(buffer, path, std::strlen(path) + 1);
    if (isIndex) *isIndex = e.fileKind == 27;
    return dtm::kOk;
}

}  // namespace boxdb
