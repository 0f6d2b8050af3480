/*
 * Turns the text of a vCard or iCalendar file into records of field values, and puts changed
 * values back into such text. Reading, writing and removing take the same path: parse the whole
 * text, pick out the components that are records of the type, then give each a key. Keys are
 * worked out afresh from the text each time, so one from a reading finds its record only while the
 * file's UIDs and order still give the same key. Nothing here opens a file or keeps state between
 * calls; text comes in and text or values go out.
 */
#include "records.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "cards.h"
#include "dates.h"
#include "doc.h"
#include "entries.h"
#include "plat/clock.h"
#include "values.h"
#include "vcard.h"
#include "win/codepage.h"

namespace organiser {

using namespace detail;

namespace {

// ---- Fields. A field's property is in the reading and writing code
// below; a new field is a row here and a case there.

const std::vector<FieldDef> kContactFields = {
    {"FullName", "Full Name", RFT_STRING},
    {"NameReading", "Name Reading", RFT_STRING},
    {"Company", "Company", RFT_STRING},
    {"CompanyReading", "Company Reading", RFT_STRING},
    {"Department", "Department", RFT_STRING},
    {"JobTitle", "Job Title", RFT_STRING},
    {"BusinessPhone", "Business Phone", RFT_STRING},
    {"BusinessPhone2", "Business Phone 2", RFT_STRING},
    {"HomePhone", "Home Phone", RFT_STRING},
    {"HomePhone2", "Home Phone 2", RFT_STRING},
    {"MobilePhone", "Mobile Phone", RFT_STRING},
    {"Pager", "Pager", RFT_STRING},
    {"BusinessFax", "Business Fax", RFT_STRING},
    {"HomeFax", "Home Fax", RFT_STRING},
    {"HomeAddress", "Home Address", RFT_STRING},
    {"HomePostalCode", "Home Postal Code", RFT_STRING},
    {"BusinessAddress", "Business Address", RFT_STRING},
    {"BusinessPostalCode", "Business Postal Code", RFT_STRING},
    {"Email1", "E-mail", RFT_STRING},
    {"Email2", "E-mail 2", RFT_STRING},
    {"Email3", "E-mail 3", RFT_STRING},
    {"Notes", "Notes", RFT_STRING},
    {"Categories", "Categories", RFT_STRING},
    {"Birthday", "Birthday", RFT_DATE},
    {"Private", "Private", RFT_BOOL},
};

// Identity() in the folder reading strings together each field's id and type, so adding a row or
// changing a type changes the identity the scan cache is loaded under; changing only a display
// name does not.
const std::vector<FieldDef> kEventFields = {
    {"Summary", "Subject", RFT_STRING},       {"StartDate", "Start Date", RFT_DATE},
    {"StartTime", "Start Time", RFT_TIME},    {"EndDate", "End Date", RFT_DATE},
    {"EndTime", "End Time", RFT_TIME},        {"Location", "Location", RFT_STRING},
    {"Description", "Notes", RFT_STRING},     {"Private", "Private", RFT_BOOL},
};

// The subject has the id "Summary" here as in the events, and NameOf relies on that: it asks for
// "Summary" for every type but contacts.
const std::vector<FieldDef> kTaskFields = {
    {"Summary", "Subject", RFT_STRING},       {"StartDate", "Start Date", RFT_DATE},
    {"DueDate", "Due Date", RFT_DATE},        {"CompletedDate", "Date Completed", RFT_DATE},
    {"Completed", "Complete", RFT_BOOL},      {"Priority", "Priority", RFT_INTEGER},
    {"Description", "Notes", RFT_STRING},     {"Private", "Private", RFT_BOOL},
};

// FieldsOf returns a reference, so the empty list for an unknown type has to outlive the call.
const std::vector<FieldDef> kNone;

// ---- Files

bool IsRecordKind(const std::string& name) {
    // Journals and free/busy blocks count too, though no field table is theirs: DigestText keeps
    // their lines out of an event's digest, and RemoveRecord sees them as a reason to say that
    // something is left.
    return name == "VCARD" || name == "VEVENT" || name == "VTODO" || name == "VJOURNAL" || name == "VFREEBUSY";
}

// The components of the records of a type, in file order: cards at the
// top of the file (a card inside a card, a 2.1 AGENT, is part of it), events
// and to-dos at the top or in a calendar.
std::vector<size_t> RecordComponents(uint32_t appType, const doc::Document& d) {
    const std::string kind = appType == kContacts ? "VCARD" : KindName(appType);
    std::vector<size_t> out;
    for (size_t c = 0; c < d.components.size(); ++c) {
        const doc::Component& component = d.components[c];
        if (component.name != kind) continue;
        const int parent = component.parent;
        if (parent < 0 || (appType != kContacts && d.components[static_cast<size_t>(parent)].name == "VCALENDAR"))
            out.push_back(c);
    }
    return out;
}

// What a record's stamp is made from: its own lines and, in a calendar, the
// lines outside every record (time zones, the calendar's own properties).
std::string DigestText(uint32_t appType, const doc::Document& d, size_t component) {
    // With two events in a file, an edit inside one leaves the other's digest text alone, while an
    // edit to a shared VTIMEZONE changes both, since either may take its times from it.
    std::string text = d.ComponentText(component);
    if (appType == kContacts) return text;
    std::vector<bool> inside(d.lines.size(), false);
    for (const doc::Component& c : d.components)
        if (IsRecordKind(c.name))
            for (size_t i = c.begin; i <= c.end; ++i) inside[i] = true;
    for (size_t i = 0; i < d.lines.size(); ++i)
        if (!inside[i]) text += d.lines[i].raw;
    return text;
}

std::string UidOf(const doc::Document& d, size_t component) {
    for (size_t i : d.Properties(component))
        if (d.lines[i].name == "UID") return vcard::Text(d.lines[i].value);
    return {};
}

// The keys of the records: each one's UID when no other record of the file
// shares it, else its place.
std::vector<std::string> Keys(const doc::Document& d, const std::vector<size_t>& components) {
    // All UIDs are counted before any key is made, since the first of two equal UIDs can only be
    // known as shared once the second is seen. UIDs a, b, a and none give the keys #1, b, #3 and
    // #4. Take the first record away and they become b, a and #3, so a key must not be carried
    // over a change to the file.
    std::map<std::string, int> uses;
    std::vector<std::string> uids;
    for (size_t c : components) {
        uids.push_back(UidOf(d, c));
        ++uses[uids.back()];
    }
    std::vector<std::string> keys;
    for (size_t k = 0; k < components.size(); ++k) {
        const std::string& uid = uids[k];
        // A UID that itself starts with # is refused, or it could equal the place key of another
        // record.
        const bool usable = !uid.empty() && uses[uid] == 1 && uid[0] != '#';
        keys.push_back(usable ? uid : "#" + std::to_string(k + 1));
    }
    return keys;
}

// True means that the text parsed and holds at least one record of the type; ReadRecord and the
// shorter WriteRecord take records[0] on the strength of that.
bool ParseFile(uint32_t appType, std::string_view text, doc::Document* d, std::string* error) {
    if (appType != kContacts) {
        // The byte order mark is skipped for this check alone; Parse gets the text whole. Cards
        // are not checked, as a vCard 2.1 property may name a character set of its own.
        std::string_view body = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
        if (!vcard::ValidUtf8(body)) {
            *error = "the calendar is not valid UTF-8";
            return false;
        }
    }
    if (!d->Parse(text, error)) return false;
    if (!RecordComponents(appType, *d).empty()) return true;
    if (appType == kContacts) {
        *error = "this is not a vCard (no BEGIN:VCARD)";
        return false;
    }
    // Tells a wrong kind of file from a calendar without the wanted records: a file of to-dos read
    // as events is reported as holding no event, not as something other than a calendar.
    const bool calendar = std::any_of(d->components.begin(), d->components.end(), [](const doc::Component& c) {
        return c.name == "VCALENDAR" || c.name == "VTIMEZONE" || IsRecordKind(c.name);
    });
    *error = !calendar ? "this is not an iCalendar file (no BEGIN:VCALENDAR)"
             : appType == kSchedule ? "the calendar holds no event (VEVENT)"
                                    : "the calendar holds no to-do (VTODO)";
    return false;
}

// The component of the record with the key; false when there is none.
bool FindRecord(uint32_t appType, const doc::Document& d, const std::string& key, size_t* component) {
    // An empty key means the first record. Keys never makes an empty one, so the two cannot be
    // confused; WriteRecord uses it for a file just made, whose key it has not worked out.
    const std::vector<size_t> components = RecordComponents(appType, d);
    const std::vector<std::string> keys = Keys(d, components);
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == key || (key.empty() && k == 0)) {
            *component = components[k];
            return true;
        }
    return false;
}

// The least text that ParseFile accepts with one record in it, so that a new record is written by
// the same code as an existing one. FN and N stand there empty because vCard 3.0 requires both.
std::string NewFile(uint32_t appType, const std::string& uid) {
    if (appType == kContacts)
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + vcard::Escape(uid) + "\r\nFN:\r\nN:;;;;\r\nEND:VCARD\r\n";
    char stamp[32];
    const int64_t now = plat::UnixTime();
    const Parts p = FromSeconds(now);
    // The Z marks UTC, so the Unix time goes in without a zone shift. The text takes 16 characters
    // and its end mark, as in 20240101T000000Z.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", p.y, p.m, p.d, p.h, p.mi, p.s);
    const std::string kind = KindName(appType);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quen Software//PC Organiser//EN\r\nBEGIN:" + kind +
           "\r\nUID:" + vcard::Escape(uid) + "\r\nDTSTAMP:" + stamp + "\r\nEND:" + kind + "\r\nEND:VCALENDAR\r\n";
}

// A character beyond ASCII that a file name takes: not a control, a
// replacement character, a space other than the blank, or a sign that
// stands in for a slash, a colon and the like.
bool NameCharacter(char32_t c) {
    // ASCII is settled in NameOf and does not come here. The two ranges hold zero-width
    // characters, line separators and direction marks as well as spaces: unseen in a name, they
    // could make two different names look alike.
    if (c < 0xA0 || c == 0xFFFD || c == 0xFEFF || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F))
        return false;
    for (char32_t sign : {U'\u2215', U'\u2044', U'\uFF0F', U'\uFF3C', U'\uFF1A', U'\u2236'})
        if (c == sign) return false;
    return true;
}

}  // namespace

const std::vector<FieldDef>& FieldsOf(uint32_t appType) {
    switch (appType) {
    case kContacts: return kContactFields;
    case kSchedule: return kEventFields;
    case kToDo: return kTaskFields;
    default: return kNone;
    }
}

// Has to be lower case: the folder scan lowers the letters of the file's name, not of this, before
// it compares them.
const char* ExtensionOf(uint32_t appType) { return appType == kContacts ? "vcf" : "ics"; }

// Every field of the type is present with its type set, so a lookup by id finds a typed entry even
// where nothing was read.
Values EmptyValues(uint32_t appType) {
    Values v;
    for (const FieldDef& f : FieldsOf(appType)) v[f.id].type = f.type;
    return v;
}

// False is for a file that fails as a whole, and leaves the list empty. A single record that does
// not read still gives true: it keeps its place, key and digest, with its problem set and no
// values. The places matter, as Scan matches a record whose key no longer reads to its earlier
// copy by position.
bool ReadRecords(uint32_t appType, std::string_view text, std::vector<FileRecord>* records, std::string* error) {
    records->clear();
    doc::Document d;
    if (!ParseFile(appType, text, &d, error)) return false;
    const std::vector<size_t> components = RecordComponents(appType, d);
    const std::vector<std::string> keys = Keys(d, components);
    for (size_t k = 0; k < components.size(); ++k) {
        FileRecord r;
        r.key = keys[k];
        // This is the full text; Scan shortens it to the record's stamp with Digest.
        r.digest = DigestText(appType, d, components[k]);
        if (appType == kContacts) {
            // A card with a value that does not read is that record's
            // problem; the file's other cards cross.
            Card card;
            if (!ReadCard(d, components[k], &card, &r.lost, &r.problem)) r.values.clear();
            else r.values = std::move(card.values);
            r.left = std::move(card.left);
        } else {
            Entry e;
            if (!ReadEntry(appType, d, components[k], &e, &r.lost, &r.problem)) r.values.clear();
            else r.values = std::move(e.values);
            r.zones = std::move(e.unknownZones);
            r.left = std::move(e.left);
        }
        records->push_back(std::move(r));
    }
    return true;
}

// An empty existing text means a new file: only then is uid used, and the key is ignored. The
// result is the whole file's text, or empty when the text does not parse, the key is not found or
// a card does not read.
std::string WriteRecord(uint32_t appType, std::string_view existing, const std::string& key, const Values& values,
                        const std::string& uid, std::vector<std::string>* unclear) {
    const std::string text = existing.empty() ? NewFile(appType, uid) : std::string(existing);
    doc::Document d;
    std::string error;
    size_t component = 0;
    if (!ParseFile(appType, text, &d, &error) || !FindRecord(appType, d, existing.empty() ? "" : key, &component))
        return {};
    std::vector<std::string> lost;
    if (appType == kContacts) {
        Card card;
        // The card is read before it is written because WriteCard works from what was read as well
        // as from the new values.
        if (!ReadCard(d, component, &card, &lost, &error)) return {};
        WriteCard(d, card, values);
        if (unclear) *unclear = card.unclear;
    } else {
        Entry e;
        std::string problem;
        ReadEntry(appType, d, component, &e, &lost, &problem);
        // Unlike a card, an event or to-do that does not read is still written: blank typed values
        // stand in for its current ones.
        if (!problem.empty()) e.values = EmptyValues(appType);
        WriteEntry(appType, d, e, values);
        if (unclear) *unclear = e.unclear;
    }
    return d.Text();
}

// Returns the file without the record. When the text does not parse or the key is not found, the
// result is empty and left stays false.
std::string RemoveRecord(uint32_t appType, std::string_view existing, const std::string& key, bool* left) {
    *left = false;
    doc::Document d;
    std::string error;
    size_t component = 0;
    if (!ParseFile(appType, existing, &d, &error) || !FindRecord(appType, d, key, &component)) return {};
    d.RemoveComponent(component);
    // The removed component is still in the list, so its first line's mark tells it from those
    // that remain. Records of any kind count: an event taken from beside a journal sets left.
    for (size_t c = 0; c < d.components.size(); ++c)
        if (IsRecordKind(d.components[c].name) && !d.lines[d.components[c].begin].removed) *left = true;
    return d.Text();
}

bool ReadRecord(uint32_t appType, std::string_view text, Values* values, std::string* error) {
    std::vector<FileRecord> records;
    if (!ReadRecords(appType, text, &records, error)) return false;
    if (!records[0].problem.empty()) {
        *error = records[0].problem;
        return false;
    }
    *values = records[0].values;
    return true;
}

// For callers that treat a file as one record: the first is written and the others stay. If the
// existing text does not read, the key stays empty and the call below meets the same failure and
// returns an empty text.
std::string WriteRecord(uint32_t appType, std::string_view existing, const Values& values, const std::string& uid) {
    std::vector<FileRecord> records;
    std::string error;
    std::string key;
    if (!existing.empty() && ReadRecords(appType, existing, &records, &error)) key = records[0].key;
    return WriteRecord(appType, existing, key, values, uid);
}

std::string NameOf(uint32_t appType, const Values& values) {
    const std::string text = plat::AcpToUtf8(TextOf(values, appType == kContacts ? "FullName" : "Summary"));
    // Letters and digits, blanks, hyphens and underscores, in any script;
    // no sign a folder or another program could take for more.
    std::string name;
    // Counts characters kept, not bytes: 40 of them take at most 160 bytes in UTF-8. Dropped signs
    // do not count, so "A/B: plan" becomes "AB plan".
    size_t characters = 0;
    for (size_t i = 0; i < text.size() && characters < 40;) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The first byte gives the length, as 0xC3 gives 2 and 0xE3 gives 3, so a character is
        // kept or dropped whole and the limit never cuts one in two.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string_view unit = std::string_view(text).substr(i, n);
        i += n;
        if (n == 1 ? !(std::isalnum(c) || c == ' ' || c == '-' || c == '_') : !NameCharacter(CodePoints(unit)[0]))
            continue;
        name += unit;
        ++characters;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (name.empty()) name = appType == kContacts ? "contact" : appType == kSchedule ? "event" : "task";
    return name;
}

}  // namespace organiser
