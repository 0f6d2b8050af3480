// The box and index file formats in memory: writing whole files and
// reading them back with every structure checked.
#include "boxdb/boxformat.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal.h"

namespace boxdb::format {

namespace {

// Returns false whatever the text, so a decoder can record the reason and give up in one return
// statement. A null `why` means the caller doesn't want the reason.
bool Fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// Low byte first, like Append32 below: 0x1234 becomes 34 12.
void Append16(std::vector<uint8_t>& v, uint16_t x) { v.insert(v.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)}); }
void Append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

int AttrIndex(const std::vector<Definition>& defs) { return FindDefinition(defs, "ATTR"); }

// Builds one record with exactly one field per definition, matched by position. An item with fewer
// fields gets empty ones at the end; one with more is refused, since the extra fields would have
// no definition.
bool EncodeItem(const Item& item, uint16_t number, const std::vector<Definition>& defs, std::vector<uint8_t>* out) {
    if (item.fields.size() > defs.size()) return false;
    RecordImage rec;
    rec.item = number;
    rec.fields = item.fields;
    rec.fields.resize(defs.size());
    const int attr = AttrIndex(defs);
    // The stored attribute byte has bit 0x40 inverted against the one in memory: 0x00 is written
    // as 0x40, and `load` in Decode flips it back. Both sides must change together. The flip works
    // on the copy in `rec`, so the caller's item stays as it was.
    if (attr >= 0 && rec.fields[static_cast<size_t>(attr)].size() == 1) rec.fields[static_cast<size_t>(attr)][0] ^= 0x40;
    for (const auto& f : rec.fields) {
        if (f.size() >= 0x40000000u) return false;
    }
    *out = rec.Encode();
    return true;
}

}  // namespace

std::vector<Definition> StandardDefinitions() {
    return {
        {0x06, 0x0A, "ATTR", "\x83\x41\x83\x67\x83\x8A\x83\x72\x83\x85\x81\x5B\x83\x67"},
        {0x09, 0xFF, "tPID", "\x83\x56\x83\x93\x83\x4E\x83\x8D\x49\x44"},
        {0x04, 0x06, "mDTM", "\x8F\x43\x90\xB3\x8E\x9E\x8D\x8F"},
        {0x09, 0xFF, "mISC", "PIM_DB_DATA"},
    };
}

// The sizes are tested first because DtmTagEqual gets bare pointers and no length.
bool TagEqual(const std::string& a, const std::string& b) { return a.size() == 4 && b.size() == 4 && DtmTagEqual(a.c_str(), b.c_str()); }

// The index returned is also the position of the matching field in Item::fields. The first match
// wins when a tag occurs twice; -1 means the tag isn't there.
int FindDefinition(const std::vector<Definition>& definitions, const std::string& tag) {
    for (size_t i = 0; i < definitions.size(); ++i) {
        if (TagEqual(definitions[i].tag, tag)) return static_cast<int>(i);
    }
    return -1;
}

// Lays the file out as header, directory page, definitions, linked-file list, reserved records,
// ordinary items, overflow pages, overflow table and end marker. Offsets are known only once each
// part is appended, so the header and directory are filled in last. On failure `out` is left
// empty.
bool Encode(const Box& box, std::vector<uint8_t>* out) {
    out->clear();
    // The definition count is stored in one byte, and the directory has ten slots for reserved
    // records.
    if (box.definitions.empty() || box.definitions.size() > 255 || box.reserved.size() > 10) return false;
    std::vector<uint8_t> defs{static_cast<uint8_t>(box.definitions.size())};
    for (const Definition& d : box.definitions) {
        if (d.tag.size() != 4 || d.name.size() > 38) return false;
        // The length word doesn't count itself, only type, second byte, tag and name: an 11-byte
        // name gives 17, and the whole entry takes 19 bytes.
        Append16(defs, static_cast<uint16_t>(6 + d.name.size()));
        defs.push_back(d.type);
        defs.push_back(d.second);
        defs.insert(defs.end(), d.tag.begin(), d.tag.end());
        defs.insert(defs.end(), d.name.begin(), d.name.end());
    }
    const uint32_t defsAt = kHeaderSize + kDirPageSize;
    // The 0xFF fill also supplies byte 0 of the signature, which is not set below but is checked
    // by Decode.
    std::vector<uint8_t> image(defsAt + defs.size(), 0xFF);
    image[1] = 0;
    image[2] = 0x10;
    image[3] = 0x30;
    std::copy(defs.begin(), defs.end(), image.begin() + defsAt);
    const uint32_t first = static_cast<uint32_t>(image.size());
    // Slot 0 stays empty here, slots 1 to 10 hold reserved records, slots 11 to 510 hold items 1
    // to 500, and slot 511 points to the first overflow page.
    std::vector<uint32_t> slots(512, kNone);
    uint32_t links = kNone, linksLength = kNone;

    if (!box.links.empty()) {
        std::vector<uint8_t> body;
        for (const Link& l : box.links) {
            // Decode reads the name up to its first zero byte, so a name with one inside would
            // come back shortened.
            if (l.name.empty() || l.name.size() > 255 || l.name.find('\0') != std::string::npos) return false;
            // Ten fixed bytes, the name and one or two zero bytes, so that the length is even and
            // the name always ends in a zero: names of 4 and 5 bytes both give 16.
            const uint16_t n = static_cast<uint16_t>((l.name.size() + 12) & ~1u);
            const size_t at = body.size();
            Append16(body, n);
            body.insert(body.end(), {l.pathKind, l.fileKind, l.flags, l.indexType, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
            body.insert(body.end(), l.name.begin(), l.name.end());
            body.resize(at + 2 + n, 0);
        }
        Append16(body, 0);
        // Rounds up to whole 512-byte blocks with at least 4 bytes to spare after the closing zero
        // word: a body of 508 bytes fits in 512, one of 510 takes 1024.
        const size_t room = std::max<size_t>(512, (body.size() + 4 + 511) / 512 * 512);
        body.resize(room, 0xFF);
        links = static_cast<uint32_t>(image.size());
        // The header's length includes the 6-byte record head, while the record's own length word
        // does not. Decode compares the two on that basis.
        linksLength = static_cast<uint32_t>(6 + room);
        Append16(image, kLinkList);
        Append32(image, static_cast<uint32_t>(room));
        image.insert(image.end(), body.begin(), body.end());
    }
    std::set<uint16_t> reservedNumbers;
    for (size_t r = 0; r < box.reserved.size(); ++r) {
        const uint16_t n = box.reserved[r].number;
        if (!IsReserved(n) || !reservedNumbers.insert(n).second) return false;
        std::vector<uint8_t> rec;
        if (!EncodeItem(box.reserved[r], n, box.definitions, &rec)) return false;
        // Slots follow the order of box.reserved, not the numbers, so the order survives a round
        // trip.
        slots[1 + r] = static_cast<uint32_t>(image.size());
        image.insert(image.end(), rec.begin(), rec.end());
    }
    std::vector<const Item*> items;
    for (const Item& i : box.items) items.push_back(&i);
    // Sorting pointers leaves the box untouched. The ascending order is what lets `highest` simply
    // take the number of the latest item in the loop below.
    std::sort(items.begin(), items.end(), [](const Item* a, const Item* b) { return a->number < b->number; });
    uint16_t highest = 0, count = 0;
    std::map<uint16_t, uint32_t> offsets;
    const int attr = AttrIndex(box.definitions);
    for (const Item* i : items) {
        if (i->number == 0 || i->number > kLastOrdinary || offsets.count(i->number)) return false;
        std::vector<uint8_t> rec;
        if (!EncodeItem(*i, i->number, box.definitions, &rec)) return false;
        offsets[i->number] = static_cast<uint32_t>(image.size());
        image.insert(image.end(), rec.begin(), rec.end());
        highest = i->number;
        // Items whose in-memory attribute has bit 0x40 set are left out of the header's count. An
        // item without a one-byte attribute field is counted.
        const bool marked = attr >= 0 && static_cast<size_t>(attr) < i->fields.size() && i->fields[static_cast<size_t>(attr)].size() == 1 &&
                            (i->fields[static_cast<size_t>(attr)][0] & 0x40);
        count = static_cast<uint16_t>(count + !marked);
    }
    uint32_t table = kNone, tableLength = kNone;
    if (highest > 500) {
        // Pages cover every number from 501 to the highest, gaps included, because Decode derives
        // an item's number from its page's place in the chain. A highest number of 628 needs one
        // page, 629 needs two.
        const uint32_t pages = (highest - 501u) / 128u + 1;
        const uint32_t pagesAt = static_cast<uint32_t>(image.size());
        slots[511] = pagesAt;
        for (uint32_t p = 0; p < pages; ++p) {
            Append16(image, kOverflowPage);
            Append32(image, kPageBody);
            for (uint32_t s = 0; s < 128; ++s) {
                const auto it = offsets.find(static_cast<uint16_t>(501 + 128 * p + s));
                Append32(image, it == offsets.end() ? kNone : it->second);
            }
            // The pages are written back to back at a fixed size, so the address of the next one
            // is known before it exists.
            Append32(image, p + 1 < pages ? pagesAt + kPageTotal * (p + 1) : kNone);
        }
        // The table repeats the page addresses in blocks of 64 entries, 256 bytes each: 3 pages
        // take one block, 65 take two. Entries left over hold kNone.
        const uint32_t m = (pages + 63) / 64;
        table = static_cast<uint32_t>(image.size());
        tableLength = 6 + 256 * m;
        Append16(image, kOverflowTable);
        Append32(image, 256 * m);
        for (uint32_t e = 0; e < 64 * m; ++e) Append32(image, e < pages ? pagesAt + kPageTotal * e : kNone);
    }
    for (const auto& [n, at] : offsets) {
        if (n <= 500) slots[10 + n] = at;
    }
    // With nothing written after the definitions there is no end marker either; the header's
    // first-record offset is then kNone and Decode skips the record walk.
    const bool records = image.size() > first;
    if (records) Append16(image, kEndMarker);
    // Taken only after the last append, since growing the vector may move its bytes.
    uint8_t* h = image.data();
    Put32(h + hdr::kFirstRecord, records ? first : kNone);
    Put32(h + hdr::kDefOffset, defsAt);
    Put32(h + hdr::kDefLength, static_cast<uint32_t>(defs.size()));
    Put32(h + hdr::kDirectory, kHeaderSize);
    Put32(h + hdr::kTable, table);
    Put32(h + hdr::kTableLength, tableLength);
    Put32(h + hdr::kLinks, links);
    Put32(h + hdr::kLinksLength, linksLength);
    Put32(h + hdr::kWorkSize, box.workSize);
    std::copy(box.appId.begin(), box.appId.end(), h + hdr::kAppId);
    h[hdr::kDeleteMode] = box.deleteMode;
    h[hdr::kFlags] = 0;
    h[hdr::kUserByte] = box.userByte;
    Put32(h + hdr::kFreeBytes, 0);
    Put16(h + hdr::kCount, count);
    // The lowest ordinary number not in use: items 1, 2 and 4 give 3.
    uint16_t next = 1;
    while (offsets.count(next)) ++next;
    Put16(h + hdr::kNextFree, next);
    Put16(h + hdr::kHighest, highest);
    for (uint32_t s = 0; s < 512; ++s) Put32(h + kHeaderSize + 4 * s, slots[s]);
    *out = std::move(image);
    return true;
}

// Checks the file from the outside in: header, definitions, a walk over all records, the slots
// that refer to them, and only then the item contents. On failure `out` may hold the parts read so
// far, so callers must go by the result.
bool Decode(const uint8_t* p, size_t size, Box* out, std::string* why) {
    *out = Box{};
    // The upper limit lets every offset below be held in 32 bits.
    if (size < kHeaderSize || size > 0xFFFFFFF0u) return Fail(why, "short header");
    if (p[0] != 0xFF || p[1] != 0 || p[2] != 0x10 || (p[3] & 0xF0) != 0x30) return Fail(why, "signature");
    const uint32_t n = static_cast<uint32_t>(size);
    const uint32_t dir = Get32(p + hdr::kDirectory), defsAt = Get32(p + hdr::kDefOffset), defsLength = Get32(p + hdr::kDefLength);
    // Bounds are tested by subtracting from the size after checking the offset itself; adding a
    // length read from the file to an offset could wrap around.
    if (dir < kHeaderSize || dir > n || n - dir < kDirPageSize) return Fail(why, "directory page");
    if (defsAt == kNone || defsAt > n || defsLength == 0 || defsLength > n - defsAt) return Fail(why, "definition block");
    const uint8_t* d = p + defsAt;
    uint32_t at = 1;
    for (uint32_t i = 0; i < d[0]; ++i) {
        if (defsLength - at < 2) return Fail(why, "definition entry");
        const uint16_t length = Get16(d + at);
        // Six bytes are the type, second byte, tag and an empty name. The upper test keeps `at`
        // within the block, which the subtraction in the next round relies on.
        if (length < 6 || length > defsLength - at - 2) return Fail(why, "definition entry");
        out->definitions.push_back({d[at + 2], d[at + 3], std::string(reinterpret_cast<const char*>(d + at + 4), 4),
                                    std::string(reinterpret_cast<const char*>(d + at + 8), length - 6u)});
        at += 2u + length;
    }
    std::copy(p + hdr::kAppId, p + hdr::kAppId + 4, out->appId.begin());
    out->deleteMode = p[hdr::kDeleteMode];
    out->userByte = p[hdr::kUserByte];
    out->workSize = Get32(p + hdr::kWorkSize);

    // The record area.
    std::map<uint32_t, std::pair<uint16_t, uint32_t>> records;   // offset -> number, rest length
    const uint32_t first = Get32(p + hdr::kFirstRecord);
    if (first != kNone) {
        if (n < 2 || Get16(p + n - 2) != kEndMarker) return Fail(why, "end marker");
        uint32_t r = first;
        // Records lie back to back, so the walk finds every valid record start. The length test
        // keeps `r` at or before the end marker's place, and each step moves at least 6 bytes, so
        // the loop ends even on damaged input.
        while (true) {
            if (r > n - 2) return Fail(why, "record walk");
            if (Get16(p + r) == kEndMarker) break;
            if (n - 2 - r < 6) return Fail(why, "record head");
            const uint32_t rest = Get32(p + r + 2);
            if (rest > n - 2 - r - 6) return Fail(why, "record length");
            records[r] = {Get16(p + r), rest};
            r += 6 + rest;
        }
        if (r != n - 2) return Fail(why, "end marker not last");
    }
    // A slot is accepted only if it points exactly at a record start found by the walk and that
    // record carries the expected number.
    auto recordAt = [&](uint32_t offset, uint16_t number) {
        const auto it = records.find(offset);
        return it != records.end() && it->second.first == number;
    };
    std::set<uint32_t> used;
    // False when a record is already referred to. This keeps two slots from sharing a record and
    // also stops an overflow chain that loops back on itself.
    auto claim = [&](uint32_t offset) { return used.insert(offset).second; };

    const uint8_t* s = p + dir;
    std::vector<std::pair<uint16_t, uint32_t>> itemSlots, reservedSlots;
    const uint32_t zero = Get32(s);
    // Here and in the slots below, both kNone and 0 mean empty. The record in slot 0 is checked
    // but not kept in the Box.
    if (zero != kNone && zero != 0 && (!recordAt(zero, kSlotZero) || !claim(zero))) return Fail(why, "slot 0");
    std::set<uint16_t> reservedNumbers;
    for (uint32_t k = 1; k <= 10; ++k) {
        const uint32_t v = Get32(s + 4 * k);
        if (v == kNone || v == 0) continue;
        const auto it = records.find(v);
        if (it == records.end() || !IsReserved(it->second.first) || !reservedNumbers.insert(it->second.first).second || !claim(v)) {
            return Fail(why, "reserved slot");
        }
        reservedSlots.emplace_back(it->second.first, v);
    }
    for (uint32_t k = 1; k <= 500; ++k) {
        // Item k sits in slot 10 + k, so item 1 is read at byte 44 of the page.
        const uint32_t v = Get32(s + 40 + 4 * k);
        if (v == kNone || v == 0) continue;
        if (!recordAt(v, static_cast<uint16_t>(k)) || !claim(v)) return Fail(why, "directory slot");
        itemSlots.emplace_back(static_cast<uint16_t>(k), v);
    }
    std::vector<uint32_t> chain;
    for (uint32_t page = Get32(s + 2044); page != kNone && page != 0;) {
        // recordAt must come before records[page], which would insert an entry for an unknown
        // offset.
        if (chain.size() >= kMaxPages || !recordAt(page, kOverflowPage) || records[page].second != kPageBody || !claim(page)) {
            return Fail(why, "overflow chain");
        }
        const uint32_t k = static_cast<uint32_t>(chain.size());
        chain.push_back(page);
        for (uint32_t i = 0; i < 128; ++i) {
            const uint32_t v = Get32(p + page + 6 + 4 * i);
            if (v == kNone || v == 0) continue;
            // An overflow page doesn't state which numbers it holds; its place in the chain
            // decides. Entry 5 of the third page is 501 + 256 + 5 = 762.
            const uint32_t number = 501 + 128 * k + i;
            if (number > kLastOrdinary || !recordAt(v, static_cast<uint16_t>(number)) || !claim(v)) return Fail(why, "overflow slot");
            itemSlots.emplace_back(static_cast<uint16_t>(number), v);
        }
        page = Get32(p + page + 518);
    }
    const uint32_t table = Get32(p + hdr::kTable);
    if (table != kNone && table != 0) {
        const uint32_t total = Get32(p + hdr::kTableLength);
        if (!recordAt(table, kOverflowTable) || records[table].second + 6 != total || (total - 6) % 256 != 0) {
            return Fail(why, "overflow table");
        }
        for (uint32_t e = 0; e < (total - 6) / 4; ++e) {
            const uint32_t v = Get32(p + table + 6 + 4 * e);
            // The table must list the chain's pages in the same order, and its remaining entries
            // must be empty.
            if (e < chain.size() ? v != chain[e] : (v != kNone && v != 0)) return Fail(why, "overflow table entry");
        }
    }
    const uint32_t linksAt = Get32(p + hdr::kLinks);
    if (linksAt != kNone) {
        if (!recordAt(linksAt, kLinkList) || records[linksAt].second + 6 != Get32(p + hdr::kLinksLength)) return Fail(why, "linked-file list");
        const uint32_t end = linksAt + 6 + records[linksAt].second;
        for (uint32_t e = linksAt + 6; end - e >= 2;) {
            const uint16_t length = Get16(p + e);
            if (length == 0 || length == 0xFFFF) break;
            // Eleven is the ten fixed bytes plus at least the zero that ends the name.
            if (length < 11 || length > end - e - 2) return Fail(why, "linked-file entry");
            const char* name = reinterpret_cast<const char*>(p + e + 12);
            const size_t nameLength = strnlen(name, length - 10u);
            // No zero byte was found within the entry, so the name would run on into whatever
            // follows.
            if (nameLength == length - 10u) return Fail(why, "linked-file name");
            out->links.push_back({p[e + 2], p[e + 3], p[e + 4], p[e + 5], std::string(name, nameLength)});
            e += 2u + length;
        }
    }
    uint16_t highest = 0;
    const int attr = AttrIndex(out->definitions);
    // Reads the record at an offset already matched by the slot checks, and undoes the attribute
    // flip made by EncodeItem.
    auto load = [&](uint16_t number, uint32_t offset, Item* item) {
        RecordImage rec;
        const uint32_t total = records[offset].second + 6;
        if (!ParseRecord(p + offset, total, static_cast<uint32_t>(out->definitions.size()), &rec)) return false;
        // Every byte of the record is accounted for.
        uint64_t sum = 0;
        for (const auto& f : rec.fields) sum += f.size();
        const uint16_t tableLength = Get16(p + offset + 8);
        // The 4 fixed bytes, the table and the fields must add up to the record's rest length: a
        // 20-byte table with 9 bytes of fields needs exactly 33.
        if (4u + tableLength + sum != total - 6) return false;
        item->number = number;
        item->fields = std::move(rec.fields);
        if (attr >= 0 && item->fields[static_cast<size_t>(attr)].size() == 1) item->fields[static_cast<size_t>(attr)][0] ^= 0x40;
        return true;
    };
    std::sort(itemSlots.begin(), itemSlots.end());
    for (const auto& [number, offset] : itemSlots) {
        Item item;
        if (!load(number, offset, &item)) return Fail(why, "item record");
        highest = std::max(highest, number);
        out->items.push_back(std::move(item));
    }
    for (const auto& [number, offset] : reservedSlots) {
        Item item;
        if (!load(number, offset, &item)) return Fail(why, "reserved record");
        out->reserved.push_back(std::move(item));
    }
    const uint16_t highestWord = Get16(p + hdr::kHighest);
    // The header's value may lie above the highest item found, but not below it. Once overflow
    // pages exist it must be at least 500, even if they are empty. Reserved numbers play no part.
    if (highestWord < highest || (!chain.empty() && highestWord < 500)) return Fail(why, "highest item number");
    return true;
}

// Writes a 24-byte header, then the sections, then the item list, each only if there is one.
// `kind` is written as given, but DecodeIndex accepts only 27 and 28. On failure `out` is not
// touched, unlike in Encode.
bool EncodeIndex(const Index& index, std::vector<uint8_t>* out) {
    static const uint8_t tail[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> v{0xFF, 0x00, index.kind, 0x30};
    // Placeholder for the list's offset, filled in below once the sections have fixed where the
    // list starts.
    Append32(v, kNone);
    Append32(v, index.sections.empty() ? kNone : 24);
    v.insert(v.end(), tail, tail + 12);
    if (!index.sections.empty()) {
        for (const auto& [type, data] : index.sections) {
            // Type 0 ends the section list, so no section may use it, and the length has to fit in
            // 16 bits.
            if (type == 0 || data.size() > 0xFFFF) return false;
            v.push_back(type);
            Append16(v, static_cast<uint16_t>(data.size()));
            v.insert(v.end(), data.begin(), data.end());
        }
        v.push_back(0);
    }
    if (index.hasList) {
        if (index.entries.size() > 0xFFFE) return false;
        Put32(v.data() + 4, static_cast<uint32_t>(v.size()));
        Append16(v, static_cast<uint16_t>(index.entries.size()));
        for (const IndexEntry& e : index.entries) {
            Append16(v, e.item);
            v.push_back(e.attribute);
            v.push_back(e.flags);
        }
        Append16(v, kEndMarker);
    }
    *out = std::move(v);
    return true;
}

// Reads what EncodeIndex writes. As with Decode, a failure can leave `out` partly filled.
bool DecodeIndex(const uint8_t* p, size_t size, Index* out, std::string* why) {
    *out = Index{};
    if (size < 24 || size > 0xFFFFFFF0u) return Fail(why, "short header");
    if (p[0] != 0xFF || p[1] != 0 || (p[2] != 27 && p[2] != 28) || (p[3] & 0xF0) != 0x30) return Fail(why, "signature");
    const uint32_t n = static_cast<uint32_t>(size);
    out->kind = p[2];
    uint32_t at = Get32(p + 8);
    if (at != kNone) {
        for (;;) {
            if (at >= n) return Fail(why, "section list");
            if (p[at] == 0) break;
            if (n - at < 3) return Fail(why, "section head");
            const uint16_t length = Get16(p + at + 1);
            // Keeps `at` from passing the end of the file, so the test at the top of the loop is
            // enough for the next section.
            if (length > n - at - 3) return Fail(why, "section length");
            out->sections.push_back({p[at], std::vector<uint8_t>(p + at + 3, p + at + 3 + length)});
            at += 3u + length;
        }
    }
    const uint32_t list = Get32(p + 4);
    if (list != kNone) {
        if (list > n || n - list < 4) return Fail(why, "item list");
        const uint16_t count = Get16(p + list);
        // The list must run exactly to the end of the file, with 2 bytes of count and 2 of end
        // marker around the entries: 3 entries need 16 bytes.
        if (4u * count + 4 != n - list || Get16(p + n - 2) != kEndMarker) return Fail(why, "item list length");
        // Set even when the count is 0, so that an empty list stays distinct from no list when the
        // index is written again.
        out->hasList = true;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = p + list + 2 + 4 * i;
            out->entries.push_back({Get16(e), e[2], e[3]});
        }
    }
    return true;
}

}  // namespace boxdb::format
