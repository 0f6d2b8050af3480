/*
 * Turns the device's content into bytes and back: paths and names in a double-byte encoding,
 * databases as box files, and the whole content as an image ending in a CRC-32. The state folder
 * builds on the image: SaveState writes configuration, image and an empty log, StateKeeper appends
 * later changes to that log, and LoadState decodes the image and replays the log over it.
 * DecodeBox, DecodeImage and LoadState build their result aside and hand it over only after the
 * last check. BoxSize repeats the numbering and layout of EncodeBox to predict its length, so the
 * two must change together.
 */
#include "devsim/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "boxdb/boxformat.h"

namespace devsim {

namespace {

// The lead-byte ranges of Shift JIS. The second byte of a pair may have the value of an ASCII
// letter or backslash, so names have to be walked character by character: 0x83 0x5C is one
// character, and its 0x5C separates nothing.
bool IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Calls fn(index, isSingleByte) for each character of the text.
template <typename Fn>
void EachChar(std::string_view s, Fn fn) {
    for (size_t i = 0; i < s.size();) {
        // A lead byte at the very end has no partner and counts as a single byte, so the walk does
        // not step past the text.
        const bool pair = IsLead(static_cast<uint8_t>(s[i])) && i + 1 < s.size();
        fn(i, !pair);
        i += pair ? 2 : 1;
    }
}

// Refuses empty parts, "." and "..", control characters and reserved punctuation; wildcards pass
// only in a pattern. The backslash is not in the list because SplitName has already split there.
// Punctuation is tested on single-byte characters only, so a second byte of equal value does no
// harm.
bool GoodComponent(std::string_view part, bool pattern) {
    if (part.empty() || part == "." || part == "..") return false;
    bool ok = true;
    EachChar(part, [&](size_t i, bool single) {
        const auto c = static_cast<uint8_t>(part[i]);
        if (c < 0x20 || c == 0x7F) ok = false;
        if (single && std::strchr("/:\"<>|", c)) ok = false;
        if (single && !pattern && (c == '*' || c == '?')) ok = false;
    });
    return ok;
}

}  // namespace

const char* DriveName(int drive) { return drive == kCard ? "F1:" : "F0:"; }

// Only single-byte a to z are raised. The second byte of a pair can lie in the same range, and
// changing it would give another character.
std::string FoldName(std::string_view name) {
    std::string out(name);
    EachChar(name, [&](size_t i, bool single) {
        if (single && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    });
    return out;
}

// Names that differ only in ASCII case are equivalent under this order, so a map using it holds
// just one of them.
bool NameLess::operator()(const std::string& a, const std::string& b) const { return FoldName(a) < FoldName(b); }

// Gives at least one part and keeps empty ones: "A\" becomes "A" and "", which ParsePath then
// refuses.
std::vector<std::string> SplitName(std::string_view key) {
    std::vector<std::string> parts;
    size_t start = 0;
    EachChar(key, [&](size_t i, bool single) {
        if (single && key[i] == '\\') {
            parts.emplace_back(key.substr(start, i - start));
            start = i + 1;
        }
    });
    parts.emplace_back(key.substr(start));
    return parts;
}

std::string DevicePath::Key() const {
    std::string key;
    for (const std::string& p : parts) {
        if (!key.empty()) key += '\\';
        key += p;
    }
    return key;
}

// Empty both for a name directly in the root and for the root itself.
std::string DevicePath::Parent() const {
    DevicePath up = *this;
    if (!up.parts.empty()) up.parts.pop_back();
    return up.Key();
}

// Reads "F0:\DIR\A.TXT" as drive 0 with the parts DIR and A.TXT; the first backslash may be
// missing. The result is cleared at the start and may be partly filled when the answer is false,
// so callers must not use it then.
bool ParsePath(std::string_view text, DevicePath& out, bool pattern) {
    out = {};
    if (text.size() < 3 || text[2] != ':' || (text[0] != 'F' && text[0] != 'f') || (text[1] != '0' && text[1] != '1')) {
        return false;
    }
    out.drive = text[1] - '0';
    std::string_view rest = text.substr(3);
    if (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
    // The limit applies to what follows the drive and the first backslash.
    if (rest.size() > kMaxPath) return false;
    if (rest.empty()) return true;   // the drive's root
    out.parts = SplitName(rest);
    for (size_t i = 0; i < out.parts.size(); ++i) {
        // Wildcards are allowed in the last part only, and only when the caller asked for a
        // pattern.
        if (!GoodComponent(out.parts[i], pattern && i + 1 == out.parts.size())) return false;
    }
    return true;
}

bool MatchName(std::string_view pattern, std::string_view name) {
    // "*.*" takes names without a dot as well, which the loop below would not give it by plain
    // matching.
    if (pattern == "*.*" || pattern == "*") return true;
    const std::string p = FoldName(pattern);
    const std::string n = FoldName(name);
    // Iterative wildcard match with one back-track point.
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    // On a mismatch after a star, the star swallows one more byte and matching resumes behind it.
    // For "A*C" and "ABAC" the star is first tried empty, then takes "B", then "BA", and C matches
    // the end. Only the latest star needs remembering, as an earlier one can gain nothing by
    // taking more.
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // "NAME.*" also matches "NAME" (a name without an extension).
    if (pi + 2 == p.size() && p[pi] == '.' && p[pi + 1] == '*') return true;
    return pi == p.size();
}

// Counts file data only; names, dates and folder entries take no space here.
uint64_t UsedBytes(const Files& files) {
    uint64_t used = 0;
    for (const auto& [key, file] : files) used += file.data.size();
    return used;
}

// ---- Databases ----

namespace {

FieldDef F(const char* tag, uint8_t type, const char* name) { return {tag, type, name}; }

// Field types: 1 text, 2 text with a reading, 3 telephone number, 4 list
// (categories, links, addresses, attachments) or bytes (the mail
// information word), 5 date, 6 date and time, 7 time span, 8 check box, 9
// attribute byte, 10 ink page.
std::vector<Schema> BuildSchemas() {
    // The order of the fields matters: a record's values are matched to the schema by position, in
    // EachField and DecodeBox alike.
    const std::vector<FieldDef> contact = {
        F("ATTR", 9, "Attribute"),    F("MDTM", 6, "Modified"),         F("CTGR", 4, "Categories"),
        F("LKIF", 4, "Links"),        F("NAME", 2, "Name"),             F("NAPR", 2, "Name reading"),
        F("TEL2", 3, "Business tel"), F("TEL1", 3, "Home tel"),         F("PGR1", 3, "Pager"),
        F("CPS1", 3, "Mobile"),       F("FAX2", 3, "Business fax"),     F("FAX1", 3, "Home fax"),
        F("ZIPC", 1, "Home postal code"), F("ADR1", 1, "Home address"), F("MAL1", 4, "E-mail"),
        F("OFCE", 2, "Company"),      F("OYPR", 2, "Company reading"),  F("ZIP2", 1, "Business postal code"),
        F("ADR2", 1, "Business address"), F("SCTN", 1, "Department"),   F("PSTN", 1, "Position"),
        F("BRTH", 5, "Birthday"),     F("RMRK", 1, "Note"),             F("CHK1", 8, "Check 1"),
        F("CHK2", 8, "Check 2"),      F("CHK3", 8, "Check 3"),          F("CHK4", 8, "Check 4"),
        F("TEL3", 3, "Home tel 2"),   F("TEL4", 3, "Business tel 2"),   F("ATCH", 4, "Attachments"),
    };
    std::vector<FieldDef> schedule = {
        F("SCRT", 9, "Secret"), F("LMTM", 6, "Modified"), F("CTGR", 4, "Categories"), F("LKIF", 4, "Links"),
        F("TIME", 7, "Start"),  F("TIM2", 7, "End"),      F("MEMO", 1, "Description"),
    };
    // Copied before the alarm and check fields are added, so the second schedule has only the
    // seven shared fields.
    std::vector<FieldDef> extended = schedule;
    schedule.push_back(F("ALON", 9, "Alarm on"));
    schedule.push_back(F("ALRM", 6, "Alarm"));
    schedule.push_back(F("CNTC", 8, "Check"));
    return {
        {1, "SCHEDUL1.BOX", true, "SC1", {1, 0, 0, 0}, schedule},
        {2, "SCHEDUL2.BOX", true, "SC2", {2, 0, 0, 0}, extended},
        {6, "TODO.BOX", true, "TDO", {6, 0, 0, 0},
         {F("ATTR", 9, "Attribute"), F("MDTM", 6, "Modified"), F("CTGR", 4, "Categories"), F("LKIF", 4, "Links"),
          F("TITL", 1, "Title"), F("DUDT", 5, "Due date"), F("PRIO", 9, "Priority"), F("CMPL", 8, "Done"),
          F("MEMO", 1, "Note"), F("STDT", 5, "Start date"), F("CPDT", 5, "Completed on")}},
        {7, "ADDRESS1.BOX", true, "ADR", {7, 0, 0, 0}, contact},
        {8, "REPORT.BOX", false, "RPT", {8, 0, 0, 0},
         {F("ATTR", 9, "Attribute"), F("MDTM", 6, "Modified"), F("CTGR", 4, "Categories"),
          F("CRTM", 6, "Created"), F("TITL", 1, "Page title"), F("MEMO", 1, "Page")}},
        {11, "INKNOTE.BOX", false, "INK", {11, 0, 0, 0},
         {F("ATTR", 9, "Attribute"), F("MDTM", 6, "Modified"), F("CTGR", 4, "Categories"),
          F("CRTM", 6, "Created"), F("INKP", 10, "Ink page")}},
        {15, "SENDMAIL.BOX", true, "SML", {15, 0, 0, 0},
         {F("ATTR", 9, "Attribute"), F("SDTM", 6, "Sent"), F("EDTM", 6, "Edited"), F("TOAD", 4, "To"),
          F("CCAD", 4, "Cc"), F("SUBJ", 1, "Subject"), F("BODY", 1, "Text"), F("ATCH", 4, "Attachments"),
          F("MINF", 4, "Mail information"), F("MSID", 1, "Message id")}},
        {16, "RECVMAIL.BOX", true, "RML", {16, 0, 0, 0},
         {F("ATTR", 9, "Attribute"), F("RVTM", 6, "Received"), F("SDDT", 1, "Date"), F("FROM", 4, "From"),
          F("TOAD", 4, "To"), F("SUBJ", 1, "Subject"), F("BODY", 1, "Text"), F("ATCH", 4, "Attachments"),
          F("CCAD", 4, "Cc"), F("SDTM", 6, "Sent"), F("OTHR", 1, "Other"), F("MINF", 4, "Mail information"),
          F("MSID", 1, "Message id")}},
    };
}

// Little-endian writer and bounds-checked reader of the codecs.
struct Out {
    std::vector<uint8_t> b;
    void U8(uint8_t v) { b.push_back(v); }
    void U16(uint16_t v) { U8(static_cast<uint8_t>(v)), U8(static_cast<uint8_t>(v >> 8)); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Raw(const void* p, size_t n) {
        const auto* s = static_cast<const uint8_t*>(p);
        b.insert(b.end(), s, s + n);
    }
    // The length goes out as 16 bits, so a text must be shorter than 65536 bytes.
    void Text(const std::string& s) {
        U16(static_cast<uint16_t>(s.size()));
        Raw(s.data(), s.size());
    }
};

// A reader whose failure sticks: after one read past the end, later reads give zero or nothing and
// ok stays false. Callers can therefore read several values and test once, as long as loops driven
// by a count also watch ok. It does not own the bytes, which must outlive it.
struct In {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
    bool ok = true;
    bool Need(size_t k) {
        // Since pos does not pass n, the subtraction cannot wrap; adding k to pos could overflow
        // for a huge k.
        if (!ok || n - pos < k) ok = false;
        return ok;
    }
    uint8_t U8() { return Need(1) ? p[pos++] : 0; }
    uint16_t U16() {
        if (!Need(2)) return 0;
        const uint16_t v = static_cast<uint16_t>(p[pos] | (p[pos + 1] << 8));
        pos += 2;
        return v;
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        // Built from the highest byte down: 01 02 00 00 gives 0x0201, which is 513.
        for (int i = 3; i >= 0; --i) v = (v << 8) | p[pos + static_cast<size_t>(i)];
        pos += 4;
        return v;
    }
    bool Raw(void* out, size_t k) {
        if (!Need(k)) return false;
        std::memcpy(out, p + pos, k);
        pos += k;
        return true;
    }
    std::vector<uint8_t> Bytes(size_t k) {
        if (!Need(k)) return {};
        std::vector<uint8_t> v(p + pos, p + pos + k);
        pos += k;
        return v;
    }
    std::string Text(size_t limit) {
        const uint16_t k = U16();
        if (k > limit || !Need(k)) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p + pos), k);
        pos += k;
        return s;
    }
    // Demands that the input is used up exactly, so trailing bytes are refused as well as missing
    // ones.
    bool Done() const { return ok && pos == n; }
};


}  // namespace

const std::vector<Schema>& Schemas() {
    // Built at the first call and kept to the end of the program, so the pointers FindSchema gives
    // out stay valid.
    static const std::vector<Schema> schemas = BuildSchemas();
    return schemas;
}

const Schema* FindSchema(uint8_t id) {
    for (const Schema& s : Schemas()) {
        // The top bit marks the card and is masked off, so 0x81 and 0x01 find the same schema.
        if (s.id == (id & 0x7F)) return &s;
    }
    return nullptr;
}

std::string ModelPrefix(int generation) { return generation == 1 ? "HOB7" : "KQWM"; }

std::string IndexName(int generation, uint8_t id) {
    char text[16];
    // For generation 1 and id 0x86 this gives "HOB70600.TDX", 12 characters, which fits the
    // buffer.
    std::snprintf(text, sizeof text, "%s%02X00.TDX", ModelPrefix(generation).c_str(), id & 0x7F);
    return text;
}

namespace {

// The records are kept in id order, so a look-up halves its way to the
// record; only one that is not found there is looked for one by one (a
// database put together out of order).
template <typename Records>
auto FindSorted(Records& records, uint32_t id) -> decltype(&records[0]) {
    // Narrows to the first record whose id is not below the one sought. With ids 2, 5, 9 and a
    // search for 5, high goes to 1, low goes to 1, and record 1 matches. On unsorted records it
    // can miss one that is there, so a null result alone proves nothing.
    size_t low = 0, high = records.size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (records[mid].id < id) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < records.size() && records[low].id == id) return &records[low];
    return nullptr;
}

template <typename Records>
auto FindRecord(Records& records, uint32_t id) -> decltype(&records[0]) {
    // A miss costs a walk through all records. Code that looks up many ids which may be absent is
    // better served by Lookup, which pays for one walk.
    if (auto found = FindSorted(records, id)) return found;
    for (auto& r : records) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

}  // namespace

Record* Database::Find(uint32_t recordId) { return FindRecord(records, recordId); }

const Record* Database::Find(uint32_t recordId) const { return FindRecord(records, recordId); }

// Keeps a reference to the database, which must outlive the look-up.
Database::Lookup::Lookup(const Database& db) : db_(db) {}

const Record* Database::Lookup::Find(uint32_t recordId) {
    if (const Record* found = FindSorted(db_.records, recordId)) return found;
    if (!built_) {
        // Built at the first miss and not refreshed afterwards. The index points into the record
        // vector, so records must not be added, removed or moved while the look-up is in use.
        built_ = true;
        byId_.reserve(db_.records.size());
        for (const Record& r : db_.records) byId_.emplace(r.id, &r);   // the first of an id stays
    }
    auto it = byId_.find(recordId);
    return it == byId_.end() ? nullptr : it->second;
}

// Box file: the device's box format. The definitions are the standard
// four ("ATTR", "tPID", "mDTM", "mISC") and then the schema's other fields.
// A record is the item numbered by the low 16 bits of its id; "tPID" holds
// the whole id and "mISC" the change flags. A deleted record keeps only
// those, with "ATTR" marked deleted (the box deletes by marking). Reserved
// item 0xFF01 keeps the next id in its "tPID"; the index file the box names
// is its linked file; the application id begins with the database id (0x80
// added for the card).
uint8_t BoxType(const FieldDef& f) {
    // Several schema types share one box type, such as the three kinds of text, so a box alone
    // does not tell them apart; the schema is needed to read it.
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
        // A tag the standard definitions already hold, such as "ATTR", is not added twice. Names
        // are cut to 38 bytes.
        if (format::FindDefinition(defs, f.tag) < 0) defs.push_back({BoxType(f), 0, f.tag, f.name.substr(0, 38)});
    }
    return defs;
}

std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

// Where a record's fields go among the box's definitions.
struct BoxLayout {
    std::vector<format::Definition> defs;
    size_t attr = 0, pid = 0, misc = 0;
    std::vector<size_t> where;   // the definition of each field of the schema

    explicit BoxLayout(const Schema& schema) : defs(BoxDefinitions(schema)) {
        // The search gives a negative number for a missing tag. The casts rest on BoxDefinitions
        // having put each of these tags in.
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
        // The plain attribute goes first, so a schema with its own "ATTR" field replaces the 0
        // with the record's value, while a schema without one, such as the schedules, keeps it.
        put(attr, r.Deleted() ? kDeleted : kLive);
        if (!r.Deleted()) {
            // Stops at the shorter of the two lists; a record with fewer values than the schema
            // leaves the others empty.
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
// One overflow page comes to 522 bytes: 2 + 4 + 512 + 4.
constexpr uint64_t kPageBytes = 2 + 4 + 4 * kPageItems + 4;
constexpr uint32_t kTablePages = 64;
constexpr uint64_t kTableBlock = 4 * kTablePages;
constexpr uint64_t kTableHead = 6;
constexpr size_t kLongestField = 0x3FFFFFFF;

// Sizes up to 127 take one byte, up to 16383 two, and larger ones four.
uint64_t SizeEntry(size_t size) { return size < 0x80 ? 1 : size < 0x4000 ? 2 : 4; }

// Depends on the highest item number and not on how many items there are. For 700 it finds (700 -
// 500 - 1) / 128 + 1 = 2 pages, thus 2 * 522 bytes, and one table of 6 + 256 bytes: 1306 in all.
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
    // Link kind 27 is the one DecodeBox looks for when it reads the index name back.
    if (!db.indexName.empty()) box.links.push_back({1, 27, 0, 0, db.indexName});
    const auto& defs = box.definitions;
    // Each record is the item of its id's low 16 bits; an id whose number
    // is taken or out of range gets the next free number.
    std::set<uint16_t> taken;
    std::vector<uint16_t> numbers;
    // Numbers are given in two passes, so a displaced record cannot take a number that a later
    // record owns by its id. Ids 5, 0x10005 and 1 first give 5, none and 1; the second pass then
    // gives the middle one 2. The full id is not lost, as "tPID" carries it.
    for (const Record& r : db.records) {
        const uint16_t n = static_cast<uint16_t>(r.id);
        const bool usable = n >= 1 && n <= kLastItem && taken.insert(n).second;
        numbers.push_back(usable ? n : 0);
    }
    uint16_t next = 1;
    for (uint16_t& n : numbers) {
        if (n) continue;
        while (next <= kLastItem && taken.count(next)) ++next;
        // An empty result means the records outnumber the ordinary items.
        if (next > kLastItem) return {};
        taken.insert(n = next);
    }
    for (size_t i = 0; i < db.records.size(); ++i) {
        format::Item item;
        item.number = numbers[i];
        item.fields.assign(defs.size(), {});
        // Assigning, not appending, lets a later value for the same definition replace the earlier
        // one.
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

// Gives the class a nested type of its own to hold, while BoxLayout stays private to this file.
struct BoxSize::Layout : BoxLayout {
    using BoxLayout::BoxLayout;
};

BoxSize::BoxSize(const Database& db, const Schema& schema)
    : layout_(std::make_unique<const Layout>(schema)), sizes_(layout_->defs.size()), taken_(kItemNumbers, false) {
    // An empty database with the same id, index name and next id is really encoded, so the cost of
    // everything outside the records is measured and not computed a second time.
    Database empty;
    empty.id = db.id;
    empty.indexName = db.indexName;
    empty.nextId = db.nextId;
    fixed_ = EncodeBox(empty, schema).size();
    for (const Record& r : db.records) Add(r);
}

BoxSize::~BoxSize() = default;

void BoxSize::Count(const Record& r, int sign) {
    // Sizes are noted by definition first and added up afterwards, because EachField may put one
    // definition twice and only the last value is stored.
    std::fill(sizes_.begin(), sizes_.end(), size_t{0});
    layout_->EachField(r, [&](size_t at, const std::vector<uint8_t>& bytes) { sizes_[at] = bytes.size(); });
    uint64_t bytes = kItemHead;
    bool tooLong = false;
    for (const size_t size : sizes_) {
        // Each definition costs its size entry even when empty: an empty field adds 1 byte, one of
        // 200 bytes adds 202.
        bytes += SizeEntry(size) + size;
        tooLong = tooLong || size > kLongestField;
    }
    // Adding and taking away use the same sum, so counting a record in and out again leaves the
    // totals where they were.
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
    // Records must be added in database order: when two share their low 16 bits, the first one
    // owns the number.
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
    // Moves to the next free number. If a displaced record stands on 1, and 2 is taken, a new
    // owner of 1 pushes it to 3, as EncodeBox would. The range is tested before the table is read,
    // so the walk stops just past the last item.
    do {
        ++lastSpare_;
    } while (lastSpare_ <= kLastItem && taken_[lastSpare_]);
}

// Both versions must have the same id, since the numbering is left alone, and the old one must be
// exactly as it was counted.
void BoxSize::Change(const Record& was, const Record& now) {
    Count(was, -1);
    Count(now, 1);
}

uint64_t BoxSize::Bytes() const {
    // Zero stands for a box that cannot be written: the empty one failed, a field is too long, or
    // the numbers have run out.
    if (fixed_ == 0 || tooLong_ > 0 || lastSpare_ > kLastItem) return 0;
    return fixed_ + items_ + OverflowBytes(std::max(highestOwn_, lastSpare_));
}

// Reads a box back into a database and leaves the output alone unless all checks pass. The stored
// id must equal the whole id given, card bit included.
bool DecodeBox(const std::vector<uint8_t>& bytes, const Schema& schema, uint8_t id, Database& out) {
    format::Box box;
    if (!format::Decode(bytes.data(), bytes.size(), &box) || box.appId[0] != id) return false;
    const auto& defs = box.definitions;
    std::vector<size_t> where;
    for (const FieldDef& f : schema.fields) {
        // Fields are found by tag, so the box may hold its definitions in another order; one
        // missing field of the schema refuses the box.
        const int at = format::FindDefinition(defs, f.tag);
        if (at < 0) return false;
        where.push_back(static_cast<size_t>(at));
    }
    const int attr = format::FindDefinition(defs, "ATTR");
    const int pid = format::FindDefinition(defs, "tPID");
    const int misc = format::FindDefinition(defs, "mISC");
    // Reads four bytes without looking at the size, so each use comes after a check that the field
    // has four.
    auto word = [](const std::vector<uint8_t>& f) { return static_cast<uint32_t>(f[0] | (f[1] << 8) | (f[2] << 16) | (f[3] << 24)); };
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
        // The item number serves as id when "tPID" is empty; otherwise the full id stored there
        // wins.
        r.id = item.number;
        if (pid >= 0 && !item.fields[static_cast<size_t>(pid)].empty()) {
            if (item.fields[static_cast<size_t>(pid)].size() != 4) return false;
            r.id = word(item.fields[static_cast<size_t>(pid)]);
        }
        if (misc >= 0 && !item.fields[static_cast<size_t>(misc)].empty()) {
            if (item.fields[static_cast<size_t>(misc)].size() != 1) return false;
            r.flags = item.fields[static_cast<size_t>(misc)][0];
        }
        // Only the low three flag bits are allowed, and an id must be non-zero and appear once.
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
    // Item numbers need not follow the ids, as displaced records show, and FindSorted needs id
    // order.
    std::sort(db.records.begin(), db.records.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
    // The fallback for a box without the reserved item, which otherwise replaces it below.
    db.nextId = highest + 1;
    for (const format::Item& item : box.reserved) {
        if (item.number == kNextIdItem && pid >= 0 && item.fields[static_cast<size_t>(pid)].size() == 4) {
            db.nextId = word(item.fields[static_cast<size_t>(pid)]);
        }
    }
    // The next id must lie above those in use, or a new record could repeat one. This also catches
    // the wrap to 0 when the highest id is 0xFFFFFFFF.
    if (highest >= db.nextId) return false;
    out = std::move(db);
    return true;
}

// Packs the time from the low bits up: seconds fill the first byte, then follow 6 bits of minute,
// 5 of hour, 5 of day, 4 of month and 12 of years since 1900. For 2001-09-15 13:45:30 the year is
// 101, or 0x65, and the bytes are 1E 6D 7B 59 06.
std::array<uint8_t, 5> PackDate(int year, int month, int day, int hour, int minute, int second) {
    const int y = year - 1900;
    return {static_cast<uint8_t>(second & 0x3F), static_cast<uint8_t>((minute & 0x3F) | ((hour & 3) << 6)),
            static_cast<uint8_t>(((hour >> 2) & 7) | ((day & 0x1F) << 3)),
            static_cast<uint8_t>((month & 0x0F) | ((y & 0x0F) << 4)), static_cast<uint8_t>((y >> 4) & 0xFF)};
}

// ---- Image ----

namespace {

constexpr char kImageMagic[8] = {'V', 'S', 'I', 'M', 'I', 'M', 'G', '1'};

// The table of the reflected CRC-32, computed at compile time; each entry is the remainder of one
// byte value.
struct Crc32Table {
    uint32_t entry[256];
    constexpr Crc32Table() : entry() {
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t crc = v;
            // Works without a branch: 0 minus the low bit is all ones or all zeros, so the
            // polynomial is applied only when a 1 is shifted out.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
            entry[v] = crc;
        }
    }
};
constexpr Crc32Table kCrc32Table;

// The usual start value and final inversion make this the CRC that zlib computes; "123456789"
// gives 0xCBF43926.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kCrc32Table.entry[(crc ^ p[i]) & 0xFF];
    return ~crc;
}

// True for an empty text, so callers that need a certain length check it themselves.
bool IsDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and few enough to fit an int; the date check passes it four at most.
int Number(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

bool IsValidDate(std::string_view text) {
    if (text.size() != 14 || !IsDigits(text)) return false;
    const int year = Number(text.substr(0, 4)), month = Number(text.substr(4, 2)), day = Number(text.substr(6, 2));
    const int hour = Number(text.substr(8, 2)), minute = Number(text.substr(10, 2)), second = Number(text.substr(12, 2));
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1901 || year > 2099 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    // The plain rule of four is enough, because the only century year between 1901 and 2099 is
    // 2000, a leap year.
    if (month == 2 && day == 29 && year % 4 != 0) return false;
    return hour < 24 && minute < 60 && second < 60;
}

// Writes the content in a fixed order that DecodeImage repeats step by step, so a new field must
// go into both. Fields written without a length rely on their size: dates need 14 characters and
// access codes 3.
std::vector<uint8_t> EncodeImage(const Content& c) {
    Out o;
    o.Raw(kImageMagic, sizeof kImageMagic);
    for (const Files& files : c.drives) {
        o.U32(static_cast<uint32_t>(files.size()));
        // In name order a folder comes before what lies in it, since "DIR" sorts ahead of "DIR\A".
        // DecodeImage depends on that.
        for (const auto& [key, f] : files) {
            o.Text(f.name);
            o.U8(f.attribute);
            o.Raw(f.date.data(), 14);
            o.U32(static_cast<uint32_t>(f.data.size()));
            o.Raw(f.data.data(), f.data.size());
        }
    }
    o.U16(static_cast<uint16_t>(c.applications.size()));
    for (const Application& a : c.applications) {
        o.Text(a.name);
        o.Text(a.version);
        o.U32(a.size);
        o.U8(a.extracted ? 1 : 0);
    }
    o.U16(static_cast<uint16_t>(c.fileAccess.size()));
    for (const FileAccess& f : c.fileAccess) {
        o.Raw(f.code.data(), 3);
        o.Text(f.name);
    }
    o.Raw(c.contract.deviceId.data(), 8);
    o.Raw(c.contract.targetId.data(), 8);
    o.Raw(c.contract.name.data(), 32);
    o.U16(static_cast<uint16_t>(c.contract.modes.size()));
    for (const auto& [db, mode] : c.contract.modes) {
        o.U8(db);
        o.U8(mode);
    }
    o.Raw(c.syncTime.data(), 14);
    o.Text(c.passwordHash);
    // Covers everything before it, the magic included. The change log names its image by these
    // four bytes.
    o.U32(Crc32(o.b.data(), o.b.size()));
    return std::move(o.b);
}

bool DecodeImage(const uint8_t* data, size_t size, Content& out) {
    if (size < sizeof kImageMagic + 4 || std::memcmp(data, kImageMagic, sizeof kImageMagic) != 0) return false;
    uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | data[size - 4 + static_cast<size_t>(i)];
    if (crc != Crc32(data, size - 4)) return false;
    // Starts behind the magic and ends before the CRC, so Done means that the body itself was used
    // up.
    In in{data, size - 4, sizeof kImageMagic};
    Content c;
    for (int d = 0; d < kDrives; ++d) {
        const uint32_t count = in.U32();
        // The 21 bytes are 2 for the name's length, 1 for the attribute, 14 for the date and 4 for
        // the data size. A count beyond what the input could hold is refused before the loop
        // starts.
        if (count > (in.n - in.pos) / 21) return false;   // each file takes at least 21 bytes
        for (uint32_t i = 0; i < count; ++i) {
            File f;
            f.name = in.Text(kMaxPath);
            f.attribute = in.U8();
            f.date.resize(14);
            in.Raw(f.date.data(), 14);
            f.data = in.Bytes(in.U32());
            DevicePath path;
            // The name must come back unchanged from parsing, so a second spelling, for instance
            // with a leading backslash, is refused, and so are a folder with data and the bare
            // root.
            if (!in.ok || !ParsePath(std::string(DriveName(d)) + f.name, path) || path.parts.empty() ||
                path.Key() != f.name || !IsDigits(f.date) || (f.IsFolder() && !f.data.empty())) {
                return false;
            }
            const std::string parent = path.Parent();
            if (!parent.empty()) {
                auto it = c.drives[d].find(parent);
                if (it == c.drives[d].end() || !it->second.IsFolder()) return false;   // folders come first
            }
            // A name that is already there makes the emplace fail and refuses the image.
            if (!c.drives[d].emplace(f.name, std::move(f)).second) return false;
        }
    }
    const uint16_t apps = in.U16();
    // Watching ok ends the loop at the first short read instead of adding empty entries up to the
    // count.
    for (uint16_t i = 0; i < apps && in.ok; ++i) {
        Application a;
        a.name = in.Text(63);
        a.version = in.Text(63);
        a.size = in.U32();
        a.extracted = in.U8() != 0;
        c.applications.push_back(std::move(a));
    }
    const uint16_t access = in.U16();
    for (uint16_t i = 0; i < access && in.ok; ++i) {
        FileAccess f;
        f.code.resize(3);
        in.Raw(f.code.data(), 3);
        f.name = in.Text(255);
        c.fileAccess.push_back(std::move(f));
    }
    in.Raw(c.contract.deviceId.data(), 8);
    in.Raw(c.contract.targetId.data(), 8);
    in.Raw(c.contract.name.data(), 32);
    const uint16_t modes = in.U16();
    for (uint16_t i = 0; i < modes && in.ok; ++i) {
        const uint8_t db = in.U8();
        c.contract.modes[db] = in.U8();
    }
    in.Raw(c.syncTime.data(), 14);
    c.passwordHash = in.Text(255);
    // One test at the end covers all the reads since the files, because a failed read keeps ok
    // false.
    if (!in.Done() || !IsDigits(c.syncTime) || c.passwordHash.find('\0') != std::string::npos) return false;
    out = std::move(c);
    return true;
}

// ---- State folder ----

namespace {

// Writes beside the target and renames over it, so a reader finds the old file or the whole new
// one. The loop goes on after short writes.
bool WriteWhole(const std::string& path, const void* data, size_t size) {
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t k = ::write(fd, p + done, size - done);
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    // The data is flushed before the rename; in the other order a crash could leave the final name
    // on a file whose bytes never reached the disk.
    const bool ok = done == size && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal here; only a real read error gives false.
    return !f.bad();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

bool FromHex(const std::string& s, uint8_t* out, size_t n) {
    if (s.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned v = 0;
        // The digit checks are needed besides sscanf, which would also take a blank or a sign, as
        // in " 7" or "+7".
        if (std::sscanf(s.c_str() + 2 * i, "%2X", &v) != 1 || !std::isxdigit(static_cast<unsigned char>(s[2 * i])) ||
            !std::isxdigit(static_cast<unsigned char>(s[2 * i + 1]))) {
            return false;
        }
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Accepts a decimal number with nothing behind it and within the limits, and sets the output only
// then. A value too large for strtoll is clamped to its extreme, which the narrower limits used
// here refuse.
bool ParseNumber(const std::string& s, int64_t low, int64_t high, int64_t& out) {
    if (s.empty() || s.size() > 20) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (*end != 0 || v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace

namespace {

// Writes the seven keys that ParseConfig asks for. A new key has to be added to both, together
// with the count tested there.
std::string ConfigText(int generation, const Hardware& h) {
    std::ostringstream cfg;
    cfg << "generation=" << generation << "\n"
        << "card=" << (h.cardInserted ? 1 : 0) << "\n"
        << "capacity0=" << h.capacity[0] << "\n"
        << "capacity1=" << h.capacity[1] << "\n"
        << "battery=" << h.battery << "\n"
        << "clock-offset=" << h.clockOffset << "\n"
        << "serial=" << Hex(h.serial.data(), h.serial.size()) << "\n";
    return cfg.str();
}

bool ParseConfig(const std::string& text, int& generation, Hardware& hardware) {
    Hardware h;
    int64_t gen = 0;
    std::set<std::string> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        int64_t v = 0;
        bool ok = true;
        if (key == "generation") {
            ok = ParseNumber(value, 1, 2, gen);
        } else if (key == "card") {
            ok = ParseNumber(value, 0, 1, v);
            h.cardInserted = v != 0;
        } else if (key == "capacity0" || key == "capacity1") {
            ok = ParseNumber(value, 0, 0x7FFFFFFF, v);
            // The last character of the key, 0 or 1, picks the drive.
            h.capacity[key.back() - '0'] = static_cast<uint32_t>(v);
        } else if (key == "battery") {
            ok = value.size() == 5;
            h.battery = value;
        } else if (key == "clock-offset") {
            ok = ParseNumber(value, -(int64_t{1} << 40), int64_t{1} << 40, h.clockOffset);
        } else if (key == "serial") {
            ok = FromHex(value, h.serial.data(), h.serial.size());
        } else {
            ok = false;
        }
        // A bad value or a key seen before refuses the whole text.
        if (!ok || !seen.insert(key).second) return false;
    }
    // Unknown and repeated keys were refused above, so seven seen keys means that none is missing.
    if (seen.size() != 7) return false;
    generation = static_cast<int>(gen);
    hardware = h;
    return true;
}

// ---- The change log ----
//
// "device.img" holds "VSIMSTA1", the number of the save that wrote it (u64,
// one more at every save) and the image; a folder written before these
// numbers holds the image alone (number 0).
//
// "device.log" holds the changes made since "device.img" was written:
//   "VSIMLOG2", the number of the image's save (u64) and the CRC-32 of the
//   image it follows (its last four bytes), then records: length(u32) body
//   crc32(u32), the body a kind byte and
//   kChange: one save's changes, each length(u32) and a body of a kind below
//   kPut: drive(u8) name attribute(u8) date[14] size(u32) data
//   kRemove: drive(u8) name
//   kRest: the configuration text, then an image of the content without files
// A log of an image without a number ("VSIMLOG1" and the CRC) holds the
// three last kinds, each a record of its own.
// Each record states what a part of the device now is, so records apply in
// order on top of the image; one save's changes are one record, applied
// whole or not at all. A log that follows another image (another save's, even
// one that wrote the same bytes) is stale and left out; a record cut short
// or damaged (a crash while writing it) ends the log.

constexpr char kStateMagic[8] = {'V', 'S', 'I', 'M', 'S', 'T', 'A', '1'};
constexpr size_t kStateHeader = sizeof kStateMagic + 8;
constexpr char kLogMagic[8] = {'V', 'S', 'I', 'M', 'L', 'O', 'G', '2'};
constexpr char kOldLogMagic[8] = {'V', 'S', 'I', 'M', 'L', 'O', 'G', '1'};
// These values stand in logs already written, so they must keep their meaning.
enum : uint8_t { kPut = 1, kRemove = 2, kRest = 3, kChange = 4 };

uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The image must have at least four bytes. ReplayLog gets one that DecodeImage has accepted, and
// SaveState one just encoded.
uint32_t ImageCrc(const uint8_t* image, size_t size) {
    uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | image[size - 4 + static_cast<size_t>(i)];
    return crc;
}

// "device.img" as read: the number of its save (0 for a folder written
// before the numbers) and where the image lies in it.
struct StateImage {
    uint64_t save = 0;
    const uint8_t* image = nullptr;
    size_t size = 0;
};

// The result points into the vector, which must outlive it. A file without the magic is taken as a
// bare image with number 0, and DecodeImage then decides whether it is one.
StateImage SplitStateImage(const std::vector<uint8_t>& file) {
    StateImage s{0, file.data(), file.size()};
    if (file.size() >= kStateHeader && std::memcmp(file.data(), kStateMagic, sizeof kStateMagic) == 0) {
        s.save = Get64(file.data() + sizeof kStateMagic);
        s.image = file.data() + kStateHeader;
        s.size = file.size() - kStateHeader;
    }
    return s;
}

std::vector<uint8_t> StateImageFile(uint64_t save, const std::vector<uint8_t>& image) {
    Out o;
    o.Raw(kStateMagic, sizeof kStateMagic);
    o.U64(save);
    o.Raw(image.data(), image.size());
    return std::move(o.b);
}

// Twenty bytes: magic 8, number 8, CRC 4. The CRC stands last in the older header too, so
// ReplayLog finds it in both at four bytes before the first record.
std::vector<uint8_t> LogHeader(uint64_t save, uint32_t imageCrc) {
    Out o;
    o.Raw(kLogMagic, sizeof kLogMagic);
    o.U64(save);
    o.U32(imageCrc);
    return std::move(o.b);
}

// Adds 8 bytes around the body, the length before and the CRC behind; ReplayLog steps on by the
// same 8 plus the size.
void AddRecord(Out& log, const Out& body) {
    log.U32(static_cast<uint32_t>(body.b.size()));
    log.Raw(body.b.data(), body.b.size());
    log.U32(Crc32(body.b.data(), body.b.size()));
}

// Copies the same five parts that SameRest compares. A new part of the content belongs in both:
// left out of one its changes go unnoticed, left out of the other they are not written.
Content WithoutFiles(const Content& c) {
    Content rest;
    rest.applications = c.applications;
    rest.fileAccess = c.fileAccess;
    rest.contract = c.contract;
    rest.syncTime = c.syncTime;
    rest.passwordHash = c.passwordHash;
    return rest;
}

bool SameRest(const Content& a, const Content& b) {
    return a.applications == b.applications && a.fileAccess == b.fileAccess && a.contract == b.contract &&
           a.syncTime == b.syncTime && a.passwordHash == b.passwordHash;
}

// Applies one record's body; false when it cannot be read.
bool ApplyRecord(const uint8_t* data, size_t size, int& generation, Hardware& hardware, Content& content) {
    // Changes its arguments as it goes, so a false result can leave them half changed. LoadState
    // therefore works on its own copies and drops them on failure.
    In in{data, size};
    const uint8_t kind = in.U8();
    if (kind == kChange) {
        while (in.ok && in.pos < size) {
            const uint32_t part = in.U32();
            // A change inside a change is refused, which keeps the recursion one level deep. The
            // size test comes first, since it makes reading the part's kind byte possible.
            if (!in.Need(part) || part == 0 || data[in.pos] == kChange ||
                !ApplyRecord(data + in.pos, part, generation, hardware, content)) {
                return false;
            }
            in.pos += part;
        }
        return in.Done();
    }
    if (kind == kPut || kind == kRemove) {
        const uint8_t drive = in.U8();
        File f;
        f.name = in.Text(kMaxPath);
        if (kind == kPut) {
            f.attribute = in.U8();
            f.date.resize(14);
            in.Raw(f.date.data(), 14);
            f.data = in.Bytes(in.U32());
        }
        // Nothing has been changed up to here, so a put or remove that cannot be read leaves the
        // files alone.
        if (!in.Done() || drive >= kDrives) return false;
        Files& files = content.drives[drive];
        // Erased first even for a put, because emplace would not replace an existing entry.
        // Removing a name that is not there is no error.
        files.erase(f.name);
        if (kind == kPut) {
            // Copied before the file is moved from, as the key comes from the file's own name.
            const std::string key = f.name;
            files.emplace(key, std::move(f));
        }
        return true;
    }
    if (kind != kRest) return false;
    const uint32_t textSize = in.U32();
    if (!in.Need(textSize)) return false;
    const std::string text(reinterpret_cast<const char*>(data) + in.pos, textSize);
    in.pos += textSize;
    const std::vector<uint8_t> image = in.Bytes(in.U32());
    Content rest;
    if (!in.Done() || !ParseConfig(text, generation, hardware) || !DecodeImage(image.data(), image.size(), rest)) {
        return false;
    }
    // This record's image carries no files, so those replayed so far are moved across before the
    // content is replaced.
    for (int d = 0; d < kDrives; ++d) rest.drives[d] = std::move(content.drives[d]);
    content = std::move(rest);
    return true;
}

// Replays the log of the folder onto what its image and configuration gave.
// A record cut short is cut off the file, so that later records follow
// good ones. False when the log leaves a device that cannot be.
bool ReplayLog(const std::string& folder, const StateImage& image, int& generation, Hardware& hardware, Content& content) {
    const std::string path = folder + "/device.log";
    std::vector<uint8_t> log;
    if (!ReadWhole(path, log) || log.size() < sizeof kLogMagic) return true;   // no log, or one never finished
    // The log of this very image: the same save's number, the same CRC.
    size_t pos = 0;
    if (std::memcmp(log.data(), kLogMagic, sizeof kLogMagic) == 0) {
        // Behind the magic lie 8 bytes of save number and 4 of CRC.
        pos = sizeof kLogMagic + 12;
        // A log that does not belong to this image is passed over, not treated as damage: the
        // image alone is then the state.
        if (log.size() < pos || image.save == 0 || Get64(log.data() + sizeof kLogMagic) != image.save) return true;
    } else if (std::memcmp(log.data(), kOldLogMagic, sizeof kOldLogMagic) == 0) {
        pos = sizeof kOldLogMagic + 4;
        if (log.size() < pos || image.save != 0) return true;
    } else {
        return true;
    }
    In header{log.data() + pos - 4, 4};
    if (header.U32() != ImageCrc(image.image, image.size)) return true;   // the log of another image
    bool any = false;
    // The smallest possible record has 8 bytes of frame, so the subtraction in the size test below
    // cannot wrap.
    while (log.size() - pos >= 8) {
        In in{log.data() + pos, log.size() - pos};
        const uint32_t size = in.U32();
        if (size > log.size() - pos - 8) break;
        const uint8_t* body = log.data() + pos + 4;
        In tail{body + size, 4};
        // A wrong CRC counts as a write that was cut short and just ends the replay, whereas an
        // intact record that cannot be applied makes the whole folder fail.
        if (tail.U32() != Crc32(body, size)) break;
        if (!ApplyRecord(body, size, generation, hardware, content)) return false;
        pos += 8 + size;
        any = true;
    }
    if (pos != log.size() && ::truncate(path.c_str(), static_cast<off_t>(pos)) != 0) return false;
    if (!any) return true;
    // The whole device as the log leaves it must read as a device.
    const std::vector<uint8_t> whole = EncodeImage(content);
    // Encoding and decoding the result runs the image's own checks over it. They catch what single
    // records cannot show, such as a file whose folder was removed.
    Content check;
    return DecodeImage(whole.data(), whole.size(), check);
}

}  // namespace

bool SaveState(const std::string& folder, int generation, const Hardware& h, const Content& content) {
    ::mkdir(folder.c_str(), 0700);
    const std::string text = ConfigText(generation, h);
    const std::vector<uint8_t> image = EncodeImage(content);
    // The save after the one that wrote the image there now, so that the
    // log of that image never passes for this one's, whatever its bytes.
    uint64_t save = 1;
    uint8_t head[kStateHeader];
    if (std::ifstream old{folder + "/device.img", std::ios::binary}; old.read(reinterpret_cast<char*>(head), sizeof head) &&
                                                                      std::memcmp(head, kStateMagic, sizeof kStateMagic) == 0) {
        // One more than the number found: an image of save 7 is followed by 8. Without a numbered
        // image the count starts at 1, which keeps 0 for the form without a number.
        save = Get64(head + sizeof kStateMagic) + 1;
    }
    const std::vector<uint8_t> file = StateImageFile(save, image);
    const std::vector<uint8_t> log = LogHeader(save, ImageCrc(image.data(), image.size()));
    // The image goes before the log. A crash between them leaves the old log beside the new image,
    // and ReplayLog passes over it because its save number differs.
    return WriteWhole(folder + "/device.cfg", text.data(), text.size()) &&
           WriteWhole(folder + "/device.img", file.data(), file.size()) &&
           WriteWhole(folder + "/device.log", log.data(), log.size());
}

LoadResult LoadState(const std::string& folder, int& generation, Hardware& hardware, Content& content) {
    const std::string imagePath = folder + "/device.img";
    const std::string cfgPath = folder + "/device.cfg";
    // Empty means that both files are missing; if just one is there, the folder counts as damaged.
    if (!Exists(imagePath) && !Exists(cfgPath)) return LoadResult::Empty;
    std::vector<uint8_t> file, cfg;
    Content c;
    if (!ReadWhole(imagePath, file) || !ReadWhole(cfgPath, cfg)) return LoadResult::Damaged;
    const StateImage image = SplitStateImage(file);
    if (!DecodeImage(image.image, image.size, c)) return LoadResult::Damaged;
    Hardware h;
    int gen = 0;
    if (!ParseConfig(std::string(cfg.begin(), cfg.end()), gen, h)) return LoadResult::Damaged;
    if (!ReplayLog(folder, image, gen, h, c)) return LoadResult::Damaged;
    // The caller's values are set only after the log has been replayed, so any other result leaves
    // them untouched.
    generation = gen;
    hardware = h;
    content = std::move(c);
    return LoadResult::Loaded;
}

bool StateKeeper::Save(const std::string& folder, int generation, const Hardware& h, const Content& content,
                       const std::vector<TouchedFile>* touched) {
    // Appending is allowed only while the keeper knows what is on disk. A log past twice the image
    // size plus 1 MiB is folded into a new image: with an image of 3 MiB that happens above 7 MiB.
    // The folder must stay the same between calls, as the keeper does not compare it.
    if (!known_ || logSize_ > 2 * imageSize_ + (1u << 20)) return SaveWhole(folder, generation, h, content);
    // The save's changes, each a part of the one record it appends.
    Out change;
    change.U8(kChange);
    auto part = [&change](const Out& body) {
        change.U32(static_cast<uint32_t>(body.b.size()));
        change.Raw(body.b.data(), body.b.size());
    };
    Out log;
    // Everything except the files is compared with the last saved copy and, if any of it differs,
    // written again as one part.
    const bool restChanged = generation != generation_ || !(h == hardware_) || !SameRest(content, content_);
    if (restChanged) {
        Out body;
        body.U8(kRest);
        const std::string text = ConfigText(generation, h);
        body.U32(static_cast<uint32_t>(text.size()));
        body.Raw(text.data(), text.size());
        const std::vector<uint8_t> rest = EncodeImage(WithoutFiles(content));
        body.U32(static_cast<uint32_t>(rest.size()));
        body.Raw(rest.data(), rest.size());
        part(body);
    }
    auto put = [&](int d, const File& f) {
        Out body;
        body.U8(kPut);
        body.U8(static_cast<uint8_t>(d));
        body.Text(f.name);
        body.U8(f.attribute);
        body.Raw(f.date.data(), 14);
        body.U32(static_cast<uint32_t>(f.data.size()));
        body.Raw(f.data.data(), f.data.size());
        part(body);
    };
    auto remove = [&](int d, const File& f) {
        Out body;
        body.U8(kRemove);
        body.U8(static_cast<uint8_t>(d));
        body.Text(f.name);
        part(body);
    };
    // The files to write again: those listed, or all that differ.
    std::vector<TouchedFile> differ;
    if (!touched) {
        const NameLess less;
        // Walks both sorted maps side by side. With A and C saved and A and B present, A is
        // compared, B is listed as new and C as gone.
        for (int d = 0; d < kDrives; ++d) {
            const Files& now = content.drives[d];
            const Files& was = content_.drives[d];
            auto a = now.begin();
            auto b = was.begin();
            while (a != now.end() || b != was.end()) {
                if (b == was.end() || (a != now.end() && less(a->first, b->first))) {
                    differ.push_back({d, (a++)->first});
                } else if (a == now.end() || less(b->first, a->first)) {
                    differ.push_back({d, (b++)->first});
                } else {
                    if (!(a->second == b->second)) differ.push_back({d, a->first});
                    ++a, ++b;
                }
            }
        }
        touched = &differ;
    }
    std::set<std::pair<int, std::string>> seen;   // a file touched twice is written once
    for (const TouchedFile& t : *touched) {
        // Drives out of range are skipped, and names are folded so that two spellings of one file
        // count once.
        if (t.drive < 0 || t.drive >= kDrives || !seen.emplace(t.drive, FoldName(t.key)).second) continue;
        const auto now = content.drives[t.drive].find(t.key);
        const auto was = content_.drives[t.drive].find(t.key);
        const bool inNow = now != content.drives[t.drive].end();
        const bool inWas = was != content_.drives[t.drive].end();
        // The saved copy decides, not the list: a file that was touched but ended as it was adds
        // nothing.
        if (inNow && (!inWas || !(now->second == was->second))) {
            if (inWas && now->second.name != was->second.name) remove(t.drive, was->second);   // a new case
            put(t.drive, now->second);
        } else if (!inNow && inWas) {
            remove(t.drive, was->second);
        }
    }
    // Only the kind byte is there, so nothing changed and the log is left alone.
    if (change.b.size() == 1) return true;
    AddRecord(log, change);
    // Opened without O_CREAT: a missing log has no header, so the open fails and the whole state
    // is written instead.
    const int fd = ::open((folder + "/device.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < log.b.size()) {
        const ssize_t k = ::write(fd, log.b.data() + done, log.b.size() - done);
        if (k <= 0) ok = false;
        else done += static_cast<size_t>(k);
    }
    // The save counts as done only once the record has reached the disk.
    ok = ok && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        // What the log holds is no longer known: write everything.
        known_ = false;
        // A broken append may have left part of a record; the full save replaces the log and so
        // removes it.
        return SaveWhole(folder, generation, h, content);
    }
    logSize_ += log.b.size();
    generation_ = generation;
    hardware_ = h;
    if (restChanged) {
        Content rest = WithoutFiles(content);
        // The files are moved, not copied, so a change of settings does not cost a copy of all
        // file data.
        for (int d = 0; d < kDrives; ++d) rest.drives[d] = std::move(content_.drives[d]);
        content_ = std::move(rest);
    }
    for (const TouchedFile& t : *touched) {
        if (t.drive < 0 || t.drive >= kDrives) continue;
        Files& was = content_.drives[t.drive];
        // Erased before it is added again, so that the key takes over a changed case and a removed
        // file is gone from the copy too.
        was.erase(t.key);
        const auto now = content.drives[t.drive].find(t.key);
        if (now != content.drives[t.drive].end()) was.emplace(now->first, now->second);
    }
    return true;
}

bool StateKeeper::SaveWhole(const std::string& folder, int generation, const Hardware& h, const Content& content) {
    // Cleared first, so that after a failed write the next Save again writes everything.
    known_ = false;
    if (!SaveState(folder, generation, h, content)) return false;
    known_ = true;
    generation_ = generation;
    hardware_ = h;
    // The full copy is what later saves are compared with.
    content_ = content;
    logSize_ = 0;
    imageSize_ = EncodedSize(content);
    return true;
}

// Adds to each file's name and data the 21 fixed bytes it has in an image. Applications, contract
// and the rest are not counted; the sum only sets the size at which the log is folded in.
uint64_t StateKeeper::EncodedSize(const Content& content) {
    uint64_t size = 0;
    for (const Files& files : content.drives)
        for (const auto& [key, f] : files) size += f.name.size() + f.data.size() + 21;
    return size;
}

}  // namespace devsim
