// The simulated device's box files: a database written as the device's
// box file and read back, through the box format kit (boxdb/boxformat.h),
// and the size of that box followed through changes without laying it out
// again. Invariant: BoxSize::Bytes equals the size of what EncodeBox gives
// for the same records.
#include "devsim/store.h"

#include <algorithm>
#include <set>

#include "boxdb/boxformat.h"
#include "devsim/bytes.h"

namespace devsim {

// Box file: the device's box format. The definitions are the standard
// four ("ATTR", "tPID", "mDTM", "mISC") and then the schema's other fields.
// A record is the item numbered by the low 16 bits of its id; "tPID" holds
// the whole id and "mISC" the change flags. A deleted record keeps only
// those, with "ATTR" marked deleted (the box deletes by marking). Reserved
// item 0xFF01 keeps the next id in its "tPID"; the index file the box names
// is its linked file; the application id begins with the database id (0x80
// added for the card).
uint8_t BoxType(const FieldDef& f) {
    switch (f.type) {
        case 1: case 2: case 3: return 1;
        case 4: return f.tag == "CTGR" ? 0x0C : 9;
        case 5: case 6: case 7: return 4;
        case 8: return 11;
        case 9: return 6;
        default: return 9;
    }
}

namespace {

namespace format = boxdb::format;
constexpr uint16_t kNextIdItem = 0xFF01;
constexpr uint16_t kLastItem = 0xFEFF;

std::vector<format::Definition> BoxDefinitions(const Schema& schema) {
    std::vector<format::Definition> defs = format::StandardDefinitions();
    for (const FieldDef& f : schema.fields) {
        if (format::FindDefinition(defs, f.tag) < 0) defs.push_back({BoxType(f), 0, f.tag, f.name.substr(0, 38)});
    }
    return defs;
}

std::vector<uint8_t> Le32(uint32_t v) { return Writer().Dword(v).Take(); }

// Where a record's fields go among the box's definitions.
struct BoxLayout {
    std::vector<format::Definition> defs;
    size_t attr = 0, pid = 0, misc = 0;
    std::vector<size_t> where;   // the definition of each field of the schema

    explicit BoxLayout(const Schema& schema) : defs(BoxDefinitions(schema)) {
        attr = static_cast<size_t>(format::FindDefinition(defs, "ATTR"));
        pid = static_cast<size_t>(format::FindDefinition(defs, "tPID"));
        misc = static_cast<size_t>(format::FindDefinition(defs, "mISC"));
        for (const FieldDef& f : schema.fields) where.push_back(static_cast<size_t>(format::FindDefinition(defs, f.tag)));
    }

    // Calls put(definition, bytes) for each field of the record's item, in
    // the order they are set (a later one replaces an earlier one); the
    // definitions not named stay empty.
    template <typename Put>
    void EachField(const Record& r, Put put) const {
        static const std::vector<uint8_t> kLive{0}, kDeleted{0x40};
        put(attr, r.Deleted() ? kDeleted : kLive);
        if (!r.Deleted()) {
            for (size_t f = 0; f < where.size() && f < r.fields.size(); ++f) put(where[f], r.fields[f]);
        }
        put(pid, Le32(r.id));
        put(misc, std::vector<uint8_t>{r.flags});
    }
};

// A flag for each ordinary item number (1 to kLastItem), by number.
constexpr size_t kItemNumbers = kLastItem + 1;

// The box's layout, as format::Encode writes it: an item is a 10-byte
// head, a size entry for each definition (1, 2 or 4 bytes by the size)
// and the field bytes; beyond item 500 the directory continues on
// overflow pages of 128 items each, listed by a table of 64 pages a block.
constexpr uint64_t kItemHead = 10;
constexpr uint32_t kDirectItems = 500;
constexpr uint32_t kPageItems = 128;
constexpr uint64_t kPageBytes = 2 + 4 + 4 * kPageItems + 4;
constexpr uint32_t kTablePages = 64;
constexpr uint64_t kTableBlock = 4 * kTablePages;
constexpr uint64_t kTableHead = 6;
constexpr size_t kLongestField = 0x3FFFFFFF;

uint64_t SizeEntry(size_t size) { return size < 0x80 ? 1 : size < 0x4000 ? 2 : 4; }

uint64_t OverflowBytes(uint32_t highest) {
    if (highest <= kDirectItems) return 0;
    const uint64_t pages = (highest - kDirectItems - 1) / kPageItems + 1;
    return pages * kPageBytes + kTableHead + kTableBlock * ((pages + kTablePages - 1) / kTablePages);
}

}  // namespace

std::vector<uint8_t> EncodeBox(const Database& db, const Schema& schema) {
    const BoxLayout layout(schema);
    format::Box box;
    box.appId = {db.id, 0, 0, 0};
    box.deleteMode = 0;
    box.definitions = layout.defs;
    if (!db.indexName.empty()) box.links.push_back({1, 27, 0, 0, db.indexName});
    const auto& defs = box.definitions;
    // Each record is the item of its id's low 16 bits; an id whose number
    // is taken or out of range gets the next free number.
    std::set<uint16_t> taken;
    std::vector<uint16_t> numbers;
    for (const Record& r : db.records) {
        const uint16_t n = static_cast<uint16_t>(r.id);
        const bool usable = n >= 1 && n <= kLastItem && taken.insert(n).second;
        numbers.push_back(usable ? n : 0);
    }
    uint16_t next = 1;
    for (uint16_t& n : numbers) {
        if (n) continue;
        while (next <= kLastItem && taken.count(next)) ++next;
        if (next > kLastItem) return {};
        taken.insert(n = next);
    }
    for (size_t i = 0; i < db.records.size(); ++i) {
        format::Item item;
        item.number = numbers[i];
        item.fields.assign(defs.size(), {});
        layout.EachField(db.records[i], [&](size_t at, const std::vector<uint8_t>& bytes) { item.fields[at] = bytes; });
        box.items.push_back(std::move(item));
    }
    format::Item nextId;
    nextId.number = kNextIdItem;
    nextId.fields.assign(defs.size(), {});
    nextId.fields[layout.attr] = {0};
    nextId.fields[layout.pid] = Le32(db.nextId);
    box.reserved.push_back(std::move(nextId));
    std::vector<uint8_t> bytes;
    format::Encode(box, &bytes);
    return bytes;
}

struct BoxSize::Layout : BoxLayout {
    using BoxLayout::BoxLayout;
};

BoxSize::BoxSize(const Database& db, const Schema& schema)
    : layout_(std::make_unique<const Layout>(schema)), sizes_(layout_->defs.size()), taken_(kItemNumbers, false) {
    Database empty;
    empty.id = db.id;
    empty.indexName = db.indexName;
    empty.nextId = db.nextId;
    fixed_ = EncodeBox(empty, schema).size();
    for (const Record& r : db.records) Add(r);
}

BoxSize::~BoxSize() = default;

void BoxSize::Count(const Record& r, int sign) {
    std::fill(sizes_.begin(), sizes_.end(), size_t{0});
    layout_->EachField(r, [&](size_t at, const std::vector<uint8_t>& bytes) { sizes_[at] = bytes.size(); });
    uint64_t bytes = kItemHead;
    bool tooLong = false;
    for (const size_t size : sizes_) {
        bytes += SizeEntry(size) + size;
        tooLong = tooLong || size > kLongestField;
    }
    if (sign > 0) {
        items_ += bytes;
        tooLong_ += tooLong;
    } else {
        items_ -= bytes;
        tooLong_ -= tooLong;
    }
}

// The numbers go as EncodeBox gives them: each record whose id's low 16
// bits are free and in range takes that number; the others take the
// lowest numbers left, so the highest of theirs is the k-th free one.
void BoxSize::Add(const Record& r) {
    Count(r, 1);
    const uint32_t n = r.id & 0xFFFF;
    const bool usable = n >= 1 && n <= kLastItem && !taken_[n];
    if (usable) {
        taken_[n] = true;
        highestOwn_ = std::max(highestOwn_, n);
        // A free number at or below the k-th one is gone: it moves up.
        if (spare_ == 0 || n > lastSpare_) return;
    } else {
        ++spare_;
    }
    do {
        ++lastSpare_;
    } while (lastSpare_ <= kLastItem && taken_[lastSpare_]);
}

void BoxSize::Change(const Record& was, const Record& now) {
    Count(was, -1);
    Count(now, 1);
}

uint64_t BoxSize::Bytes() const {
    if (fixed_ == 0 || tooLong_ > 0 || lastSpare_ > kLastItem) return 0;
    return fixed_ + items_ + OverflowBytes(std::max(highestOwn_, lastSpare_));
}

bool DecodeBox(const std::vector<uint8_t>& bytes, const Schema& schema, uint8_t id, Database& out) {
    format::Box box;
    if (!format::Decode(bytes.data(), bytes.size(), &box) || box.appId[0] != id) return false;
    const auto& defs = box.definitions;
    std::vector<size_t> where;
    for (const FieldDef& f : schema.fields) {
        const int at = format::FindDefinition(defs, f.tag);
        if (at < 0) return false;
        where.push_back(static_cast<size_t>(at));
    }
    const int attr = format::FindDefinition(defs, "ATTR");
    const int pid = format::FindDefinition(defs, "tPID");
    const int misc = format::FindDefinition(defs, "mISC");
    auto word = [](const std::vector<uint8_t>& f) { return ReadDword(f.data()); };
    Database db;
    db.id = id;
    for (const format::Link& l : box.links) {
        if (l.fileKind == 27) {
            db.indexName = l.name;
            break;
        }
    }
    std::set<uint32_t> ids;
    uint32_t highest = 0;
    for (const format::Item& item : box.items) {
        Record r;
        r.id = item.number;
        if (pid >= 0 && !item.fields[static_cast<size_t>(pid)].empty()) {
            if (item.fields[static_cast<size_t>(pid)].size() != 4) return false;
            r.id = word(item.fields[static_cast<size_t>(pid)]);
        }
        if (misc >= 0 && !item.fields[static_cast<size_t>(misc)].empty()) {
            if (item.fields[static_cast<size_t>(misc)].size() != 1) return false;
            r.flags = item.fields[static_cast<size_t>(misc)][0];
        }
        if (r.id == 0 || (r.flags & ~7u) || !ids.insert(r.id).second) return false;
        if (r.Deleted()) {
            // A deleted record keeps nothing but its id and flags.
            for (size_t f = 0; f < item.fields.size(); ++f) {
                if (static_cast<int>(f) != attr && static_cast<int>(f) != pid && static_cast<int>(f) != misc && !item.fields[f].empty()) {
                    return false;
                }
            }
        } else {
            for (size_t f : where) r.fields.push_back(item.fields[f]);
        }
        highest = std::max(highest, r.id);
        db.records.push_back(std::move(r));
    }
    std::sort(db.records.begin(), db.records.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
    db.nextId = highest + 1;
    for (const format::Item& item : box.reserved) {
        if (item.number == kNextIdItem && pid >= 0 && item.fields[static_cast<size_t>(pid)].size() == 4) {
            db.nextId = word(item.fields[static_cast<size_t>(pid)]);
        }
    }
    if (highest >= db.nextId) return false;
    out = std::move(db);
    return true;
}

std::array<uint8_t, 5> PackDate(int year, int month, int day, int hour, int minute, int second) {
    const int y = year - 1900;
    return {static_cast<uint8_t>(second & 0x3F), static_cast<uint8_t>((minute & 0x3F) | ((hour & 3) << 6)),
            static_cast<uint8_t>(((hour >> 2) & 7) | ((day & 0x1F) << 3)),
            static_cast<uint8_t>((month & 0x0F) | ((y & 0x0F) << 4)), static_cast<uint8_t>((y >> 4) & 0xFF)};
}

}  // namespace devsim
