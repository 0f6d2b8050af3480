// The databases the simulated device knows (their schemas, box files and
// index names) and the look-up of records by id. Invariant: a database's
// records are kept in id order; Find finds a record also in one put
// together out of order.
#include "devsim/store.h"

#include <cstdio>

namespace devsim {

// ---- Databases ----

namespace {

FieldDef F(const char* tag, uint8_t type, const char* name) { return {tag, type, name}; }

// Field types: 1 text, 2 text with a reading, 3 telephone number, 4 list
// (categories, links, addresses, attachments) or bytes (the mail
// information word), 5 date, 6 date and time, 7 time span, 8 check box, 9
// attribute byte, 10 ink page.
std::vector<Schema> BuildSchemas() {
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

}  // namespace

const std::vector<Schema>& Schemas() {
    static const std::vector<Schema> schemas = BuildSchemas();
    return schemas;
}

const Schema* FindSchema(uint8_t id) {
    for (const Schema& s : Schemas()) {
        if (s.id == (id & 0x7F)) return &s;
    }
    return nullptr;
}

std::string ModelPrefix(int generation) { return generation == 1 ? "HOB7" : "KQWM"; }

std::string IndexName(int generation, uint8_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%02X00.TDX", ModelPrefix(generation).c_str(), id & 0x7F);
    return text;
}

namespace {

// The records are kept in id order, so a look-up halves its way to the
// record; only one that is not found there is looked for one by one (a
// database put together out of order).
template <typename Records>
auto FindSorted(Records& records, uint32_t id) -> decltype(&records[0]) {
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
    if (auto found = FindSorted(records, id)) return found;
    for (auto& r : records) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

}  // namespace

Record* Database::Find(uint32_t recordId) { return FindRecord(records, recordId); }

const Record* Database::Find(uint32_t recordId) const { return FindRecord(records, recordId); }

Database::Lookup::Lookup(const Database& db) : db_(db) {}

const Record* Database::Lookup::Find(uint32_t recordId) {
    if (const Record* found = FindSorted(db_.records, recordId)) return found;
    if (!built_) {
        built_ = true;
        byId_.reserve(db_.records.size());
        for (const Record& r : db_.records) byId_.emplace(r.id, &r);   // the first of an id stays
    }
    auto it = byId_.find(recordId);
    return it == byId_.end() ? nullptr : it->second;
}

}  // namespace devsim
