// The conversion tables, one per device database, in the order of the
// database's fields. The tags are the device's field tags; the names are
// the link's PC field names that the translators look for.
#include "recinfoconv/recinfoconv.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

struct Sub {
    const char* name;
    // The two directions are numbered separately: text is 10 toward the PC but 9 toward the
    // device, where 10 means a reading. Both members are int16_t, so swapped values still compile.
    int16_t type, toPC, toDevice;
    // The defaults describe a field that fills its device field alone; only shared fields set
    // these three.
    int16_t part = 1, split = 0, merge = 0;
};
// An initializer_list refers to its array without owning it, so an Entry is for building only.
// Build copies everything out of it before returning.
struct Entry {
    const char* tag;
    std::initializer_list<Sub> subs;
};

using namespace tovorlen;
namespace pc = topc;
namespace t = pctype;

// One PC field held whole by a device field.
constexpr Sub Flag(const char* name) { return {name, t::kBoolean, pc::kFlag, kFlag}; }
// The unqualified constant is the one toward the device, through the using directive above; pc::
// marks the other direction.
constexpr Sub Text(const char* name) { return {name, t::kText, pc::kText, kText}; }
constexpr Sub Reading(const char* name) { return {name, t::kText, pc::kReading, kReading}; }
constexpr Sub Stamp(const char* name) { return {name, t::kDateTime, pc::kDateTime, kDateTime}; }
constexpr Sub Attachments(const char* name) { return {name, t::kText, pc::kAttachments, kAttachments}; }
constexpr Sub Date(const char* name) { return {name, t::kDate, pc::kDate, kDate}; }
// A date and a time sharing one packed device date.
constexpr Sub DatePart(const char* name) { return {name, t::kDate, pc::kDate, kDate, 1, 2, 0}; }
// Both halves use split mode 2, but the time is part 2 and has merge mode 6 where the date has 0.
// TIME thus becomes S_START_DATE with 1, 2, 0 and S_START_TIME with 2, 2, 6.
constexpr Sub TimePart(const char* name) { return {name, t::kTime, pc::kTime, kTime, 2, 2, 6}; }
// Texts sharing one device text, one line each.
constexpr Sub Line(const char* name, int16_t part) {
    // Only the first line has merge mode 0. For MAL1 the home, business and other addresses get
    // parts 1, 2, 3 and merge modes 0, 5, 5. The cast is needed because braces refuse to narrow a
    // computed int.
    return {name, t::kText, pc::kText, kText, part, 1, static_cast<int16_t>(part == 1 ? 0 : 5)};
}

std::vector<_tagS_TXCFCNVERTINFO> Build(std::initializer_list<Entry> entries) {
    std::vector<_tagS_TXCFCNVERTINFO> table;
    for (const Entry& e : entries) {
        _tagS_TXCFCNVERTINFO info{};
        // Exactly four bytes are copied, without a terminator, so a tag must have at least four
        // characters.
        std::memcpy(info.achTag, e.tag, 4);
        for (const Sub& s : e.subs) {
            // nCount starts at zero and ends as the number of PC fields, in list order. An entry
            // must fit in aSub; MAL1, with three, is the longest here.
            _tagS_TXCFCNVSUBINFO& sub = info.aSub[info.nCount++];
            // The last byte stays zero from the initialisation of info, so even a name cut to fit
            // is terminated.
            std::strncpy(sub.szName, s.name, sizeof sub.szName - 1);
            sub.nType = s.type;
            sub.nToPC = s.toPC;
            sub.nToDevice = s.toDevice;
            sub.nPart = s.part;
            sub.nSplitMode = s.split;
            sub.nMergeMode = s.merge;
        }
        table.push_back(info);
    }
    return table;
}

// Keys must stay within 0x7F, because GetRecordAllInfo masks the id before it searches.
std::map<win::DWORD, std::vector<_tagS_TXCFCNVERTINFO>> BuildTables() {
    std::map<win::DWORD, std::vector<_tagS_TXCFCNVERTINFO>> tables;
    // Databases 1 and 2 share these five entries. The copies passed to Build still point into this
    // array's lists, so it must outlive those calls.
    const Entry scheduleHead[] = {
        {"SCRT", {Flag("S_CONFIDENTIAL1")}},
        {"LMTM", {Stamp("S_START_DATETIME")}},
        {"TIME", {DatePart("S_START_DATE"), TimePart("S_START_TIME")}},
        {"TIM2", {DatePart("S_END_DATE"), TimePart("S_END_TIME")}},
        {"MEMO", {Text("S_DESCRIPTION4")}},
    };
    tables[1] = Build({scheduleHead[0], scheduleHead[1], scheduleHead[2], scheduleHead[3], scheduleHead[4],
                       {"ALON", {{"S_ALARM", t::kInteger, pc::kByte, kBit}}},
                       {"ALRM", {DatePart("S_ALARM_DATE"), TimePart("S_ALARM_TIME")}}});
    tables[2] = Build({scheduleHead[0], scheduleHead[1], scheduleHead[2], scheduleHead[3], scheduleHead[4]});
    // S_COMPLETED is a boolean but travels as a plain byte and bit, not through the 0x80 flag
    // conversion that S_CONFIDENTIAL1 uses.
    tables[6] = Build({
        {"ATTR", {Flag("S_CONFIDENTIAL1")}},
        {"MDTM", {Stamp("S_START_DATETIME")}},
        {"TITL", {Text("S_DESCRIPTION3")}},
        {"DUDT", {Date("S_END_DATE")}},
        {"PRIO", {{"S_PRIORITY", t::kInteger, pc::kByte, kByte}}},
        {"CMPL", {{"S_COMPLETED", t::kBoolean, pc::kByte, kBit}}},
        {"MEMO", {Text("S_NOTE1")}},
    });
    // In TEL, FAX and ADR tags, 1 is the home field and 2 the business one; ZIPC is the home
    // counterpart of ZIP2.
    tables[7] = Build({
        {"ATTR", {Flag("S_CONFIDENTIAL1")}},
        {"MDTM", {Stamp("S_START_DATETIME")}},
        {"NAME", {Text("S_NAME")}},
        {"NAPR", {Reading("S_YOMI_NAME")}},
        {"TEL2", {Text("S_BUSINESS_PHONE")}},
        {"TEL1", {Text("S_HOME_PHONE")}},
        {"PGR1", {Text("S_PHONE_PAGER")}},
        {"CPS1", {Text("S_PHONE_MOBILE")}},
        {"FAX2", {Text("S_BUSINESS_FAX")}},
        {"FAX1", {Text("S_HOME_FAX")}},
        {"ZIPC", {Text("S_HOME_ZIP")}},
        {"ADR1", {Text("S_HOME_ADDRESS")}},
        {"MAL1", {Line("S_HOME_EMAIL", 1), Line("S_BUSINESS_EMAIL", 2), Line("S_OTHER_EMAIL", 3)}},
        {"OFCE", {Text("S_COMPANY")}},
        {"OYPR", {Reading("S_YOMI_COMPANY")}},
        {"ZIP2", {Text("S_BUSINESS_ZIP")}},
        {"ADR2", {Text("S_BUSINESS_ADDRESS")}},
        {"SCTN", {Text("S_DEPARTMENT")}},
        {"PSTN", {Text("S_JOB_POSITION")}},
        {"BRTH", {Date("S_BIRTHDAY")}},
        {"RMRK", {Text("S_NOTE1")}},
    });
    // Report pads and ink notes carry the names the device data translator
    // matches its rows by, in its row order; the creation time's name ends
    // with one blank.
    const Entry pageHead[] = {
        {"ATTR", {Flag("S_CONFIDENTIAL1")}},
        {"MDTM", {Stamp("S_START_DATETIME")}},
        {"CTGR", {{"S_NOTE_CATEGORIES", t::kInteger, pc::kByte, kByte}}},
        {"CRTM", {Stamp("S_CREATION_DATETIME ")}},
    };
    tables[8] = Build({pageHead[0], pageHead[1], pageHead[2], pageHead[3],
                       {"TITL", {Text("S_PAGE_TITLE")}},
                       {"MEMO", {Text("S_PAGE_NOTE")}}});
    // S_PAGE_NOTE is declared as text here too, but it goes through the ink-note conversions
    // instead of the text ones used for database 8.
    tables[11] = Build({pageHead[0], pageHead[1], pageHead[2], pageHead[3],
                        {"INKP", {{"S_PAGE_NOTE", t::kText, pc::kInkNote, kInkNote}}}});
    tables[15] = Build({
        {"ATTR", {Flag("S_CONFIDENTIAL1")}},
        {"SDTM", {Stamp("S_SEND_DATE")}},
        {"TOAD", {Text("S_TO")}},
        {"CCAD", {Text("S_CC")}},
        {"SUBJ", {Text("S_SUBJECT")}},
        {"BODY", {Text("S_BODY")}},
        {"ATCH", {Attachments("S_ATTACHMENT1")}},
    });
    tables[16] = Build({
        {"ATTR", {Flag("S_CONFIDENTIAL1")}},
        {"RVTM", {Stamp("S_RECEIVED_DATE")}},
        {"FROM", {Text("S_FROM")}},
        {"TOAD", {Text("S_TO")}},
        {"SUBJ", {Text("S_SUBJECT")}},
        {"BODY", {Text("S_BODY")}},
        {"ATCH", {Attachments("S_ATTACHMENT1")}},
    });
    return tables;
}

}  // namespace

extern "C" int GetRecordAllInfo(win::DWORD dbId, _tagS_TXCFCNVERTINFO** table, win::DWORD* count) {
    // Built once, on the first call, and not resized afterwards, so the pointers handed out stay
    // valid until the program's statics are destroyed. They point at the shared entries
    // themselves: a caller that writes through one changes what later callers get.
    static std::map<win::DWORD, std::vector<_tagS_TXCFCNVERTINFO>> tables = BuildTables();
    // Cleared before the lookup, so a failing call leaves no stale values in whichever output was
    // given.
    if (table) *table = nullptr;
    if (count) *count = 0;
    // Bits above the low seven are ignored: 0x88 finds the table of database 8.
    const auto it = tables.find(dbId & 0x7F);
    // A null output pointer also gives 2, even for a database that has a table.
    if (it == tables.end() || !table || !count) return 2;
    *table = it->second.data();
    *count = static_cast<win::DWORD>(it->second.size());
    return 0;
}
