#include "records.h"

#include <libical/ical.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <memory>

#include "mfc/oledatetime.h"
#include "vcard.h"
#include "win/codepage.h"

namespace organiser {
namespace {

const std::vector<FieldDef> kContactFields = {
    {"FullName", "Full Name", RFT_STRING},
    {"Company", "Company", RFT_STRING},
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

const std::vector<FieldDef> kEventFields = {
    {"Summary", "Subject", RFT_STRING},       {"StartDate", "Start Date", RFT_DATE},
    {"StartTime", "Start Time", RFT_TIME},    {"EndDate", "End Date", RFT_DATE},
    {"EndTime", "End Time", RFT_TIME},        {"Location", "Location", RFT_STRING},
    {"Description", "Notes", RFT_STRING},     {"Private", "Private", RFT_BOOL},
};

const std::vector<FieldDef> kTaskFields = {
    {"Summary", "Subject", RFT_STRING},       {"StartDate", "Start Date", RFT_DATE},
    {"DueDate", "Due Date", RFT_DATE},        {"CompletedDate", "Date Completed", RFT_DATE},
    {"Completed", "Complete", RFT_BOOL},      {"Priority", "Priority", RFT_INTEGER},
    {"Description", "Notes", RFT_STRING},     {"Private", "Private", RFT_BOOL},
};

const std::vector<FieldDef> kNone;

// Texts cross between the files (UTF-8) and the suite (its code page).
std::string In(std::string_view utf8) { return plat::Utf8ToAcp(utf8); }
std::string Out(std::string_view acp) { return plat::AcpToUtf8(acp); }

Value Text(std::string t) {
    Value v;
    v.text = std::move(t);
    return v;
}

std::string TextOf(const Values& values, const char* id) {
    auto it = values.find(id);
    return it == values.end() ? std::string() : it->second.text;
}
double DateOf(const Values& values, const char* id) {
    auto it = values.find(id);
    return it == values.end() ? QS_NO_DATE : it->second.date;
}
int32_t NumberOf(const Values& values, const char* id) {
    auto it = values.find(id);
    return it == values.end() ? 0 : it->second.number;
}

bool Differs(const Values& now, const Values& wanted, std::initializer_list<const char*> ids) {
    for (const char* id : ids) {
        auto a = now.find(id), b = wanted.find(id);
        const Value empty = a != now.end() ? Value::Empty(a->second.type) : Value{};
        if ((a == now.end() ? empty : a->second) != (b == wanted.end() ? empty : b->second)) return true;
    }
    return false;
}

// ---- Dates

double OleDay(int y, int m, int d) { return COleDateTime(y, m, d, 0, 0, 0).m_dt; }
double OleTime(int h, int mi, int s) { return (h * 3600 + mi * 60 + s) / 86400.0; }

struct Parts {
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    bool hasTime = false;
};

Parts PartsOf(double ole) {
    COleDateTime t(ole);
    return {t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond(), true};
}

// A vCard date: 1985-04-12, 19850412, optionally followed by a time.
bool ParseCardDate(std::string_view v, double* out) {
    std::string digits;
    for (char c : v) {
        if (c == 'T') break;
        if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    if (digits.size() != 8) return false;
    const int y = std::stoi(digits.substr(0, 4)), m = std::stoi(digits.substr(4, 2)), d = std::stoi(digits.substr(6, 2));
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    *out = OleDay(y, m, d);
    return true;
}

// ---- Contacts

// The address text of an ADR value and its postal code.
void ReadAddress(const vcard::Property& p, std::string* address, std::string* code) {
    const auto parts = vcard::Components(p.value);
    auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    std::string text;
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 6u}) {
        const std::string s = part(i);
        if (s.empty()) continue;
        if (!text.empty()) text += ", ";
        text += s;
    }
    *address = In(text);
    *code = In(part(5));
}

Values ContactValues(const vcard::Card& card) {
    Values v = EmptyValues(kContacts);
    if (const auto* fn = card.Find("FN")) {
        v["FullName"] = Text(In(vcard::Text(fn->value)));
    } else if (const auto* n = card.Find("N")) {
        const auto parts = vcard::Components(n->value);
        std::string name;
        for (size_t i : {3u, 1u, 2u, 0u, 4u}) {
            if (i < parts.size() && !parts[i].empty()) name += (name.empty() ? "" : " ") + parts[i];
        }
        v["FullName"] = Text(In(name));
    }
    if (const auto* org = card.Find("ORG")) {
        const auto parts = vcard::Components(org->value);
        if (!parts.empty()) v["Company"] = Text(In(parts[0]));
        if (parts.size() > 1) v["Department"] = Text(In(parts[1]));
    }
    if (const auto* title = card.Find("TITLE")) v["JobTitle"] = Text(In(vcard::Text(title->value)));
    if (const auto* note = card.Find("NOTE")) v["Notes"] = Text(In(vcard::Text(note->value)));
    if (const auto* cats = card.Find("CATEGORIES")) v["Categories"] = Text(In(vcard::Text(cats->value)));
    if (const auto* bday = card.Find("BDAY")) ParseCardDate(bday->value, &v["Birthday"].date);
    if (const auto* cls = card.Find("CLASS")) {
        const std::string c = vcard::Text(cls->value);
        v["Private"].number = (c == "PRIVATE" || c == "CONFIDENTIAL" || c == "private" || c == "confidential") ? 1 : 0;
    }
    auto fill = [&](std::initializer_list<const char*> slots, const std::string& value) {
        for (const char* s : slots) {
            if (v[s].text.empty()) {
                v[s].text = value;
                return;
            }
        }
    };
    int emails = 0;
    for (const vcard::Property& p : card.properties) {
        if (p.name == "TEL") {
            const std::string number = In(vcard::Text(p.value));
            if (p.HasType("FAX")) {
                if (p.HasType("HOME")) fill({"HomeFax"}, number);
                else fill({"BusinessFax", "HomeFax"}, number);
            } else if (p.HasType("CELL")) {
                fill({"MobilePhone"}, number);
            } else if (p.HasType("PAGER")) {
                fill({"Pager"}, number);
            } else if (p.HasType("WORK")) {
                fill({"BusinessPhone", "BusinessPhone2"}, number);
            } else {
                fill({"HomePhone", "HomePhone2", "BusinessPhone", "BusinessPhone2"}, number);
            }
        } else if (p.name == "ADR") {
            std::string address, code;
            ReadAddress(p, &address, &code);
            const bool work = p.HasType("WORK");
            const char* a = work ? "BusinessAddress" : "HomeAddress";
            const char* c = work ? "BusinessPostalCode" : "HomePostalCode";
            if (v[a].text.empty() && v[c].text.empty()) {
                v[a].text = address;
                v[c].text = code;
            }
        } else if (p.name == "EMAIL" && emails < 3) {
            v["Email" + std::to_string(++emails)].text = In(vcard::Text(p.value));
        }
    }
    return v;
}

void Replace(vcard::Card& card, const char* name, std::vector<vcard::Property> added) {
    std::vector<vcard::Property> kept;
    size_t at = card.properties.size();
    for (vcard::Property& p : card.properties) {
        if (p.name == name) {
            if (at == card.properties.size()) at = kept.size();
            continue;
        }
        kept.push_back(std::move(p));
    }
    at = std::min(at, kept.size());
    kept.insert(kept.begin() + static_cast<long>(at), added.begin(), added.end());
    card.properties = std::move(kept);
}

vcard::Property Prop(const char* name, std::string value, std::vector<vcard::Param> params = {}) {
    vcard::Property p;
    p.name = name;
    p.value = std::move(value);
    p.params = std::move(params);
    return p;
}

void SetText(vcard::Card& card, const char* name, const std::string& acp) {
    std::vector<vcard::Property> props;
    if (!acp.empty()) props.push_back(Prop(name, vcard::Escape(Out(acp))));
    Replace(card, name, props);
}

std::string WriteContact(std::string_view existing, const Values& want, const std::string& uid) {
    vcard::Card card;
    std::string error;
    Values now;
    if (existing.empty() || !vcard::Parse(existing, &card, &error)) {
        card = vcard::Card{};
        card.properties.push_back(Prop("UID", vcard::Escape(uid)));
    } else {
        now = ContactValues(card);
    }
    if (Differs(now, want, {"FullName"}) || !card.Find("FN")) {
        const std::string name = Out(TextOf(want, "FullName"));
        Replace(card, "FN", {Prop("FN", vcard::Escape(name))});
        // N: the last word is the family name.
        const size_t space = name.rfind(' ');
        const std::string family = space == std::string::npos ? name : name.substr(space + 1);
        const std::string given = space == std::string::npos ? std::string() : name.substr(0, space);
        Replace(card, "N", {Prop("N", vcard::JoinComponents({family, given, "", "", ""}))});
    }
    if (Differs(now, want, {"Company", "Department"})) {
        const std::string company = Out(TextOf(want, "Company")), department = Out(TextOf(want, "Department"));
        std::vector<vcard::Property> org;
        if (!company.empty() || !department.empty())
            org.push_back(Prop("ORG", department.empty() ? vcard::Escape(company)
                                                         : vcard::JoinComponents({company, department})));
        Replace(card, "ORG", org);
    }
    if (Differs(now, want, {"JobTitle"})) SetText(card, "TITLE", TextOf(want, "JobTitle"));
    if (Differs(now, want, {"Notes"})) SetText(card, "NOTE", TextOf(want, "Notes"));
    if (Differs(now, want, {"Categories"})) {
        const std::string cats = Out(TextOf(want, "Categories"));
        Replace(card, "CATEGORIES", cats.empty() ? std::vector<vcard::Property>{} : std::vector{Prop("CATEGORIES", cats)});
    }
    if (Differs(now, want, {"Birthday"})) {
        std::vector<vcard::Property> bday;
        const double d = DateOf(want, "Birthday");
        if (d != QS_NO_DATE) {
            const Parts p = PartsOf(d);
            char text[16];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.y, p.m, p.d);
            bday.push_back(Prop("BDAY", text));
        }
        Replace(card, "BDAY", bday);
    }
    if (Differs(now, want, {"Private"})) {
        Replace(card, "CLASS",
                NumberOf(want, "Private") ? std::vector{Prop("CLASS", "PRIVATE")} : std::vector<vcard::Property>{});
    }
    if (Differs(now, want, {"BusinessPhone", "BusinessPhone2", "HomePhone", "HomePhone2", "MobilePhone", "Pager",
                            "BusinessFax", "HomeFax"})) {
        std::vector<vcard::Property> tels;
        const std::pair<const char*, const char*> slots[] = {
            {"BusinessPhone", "WORK,VOICE"}, {"BusinessPhone2", "WORK,VOICE"}, {"HomePhone", "HOME,VOICE"},
            {"HomePhone2", "HOME,VOICE"},    {"MobilePhone", "CELL"},          {"Pager", "PAGER"},
            {"BusinessFax", "WORK,FAX"},     {"HomeFax", "HOME,FAX"}};
        for (const auto& [id, type] : slots) {
            const std::string n = Out(TextOf(want, id));
            if (!n.empty()) tels.push_back(Prop("TEL", vcard::Escape(n), {{"TYPE", type}}));
        }
        Replace(card, "TEL", tels);
    }
    if (Differs(now, want, {"HomeAddress", "HomePostalCode", "BusinessAddress", "BusinessPostalCode"})) {
        std::vector<vcard::Property> adrs;
        for (const auto& [a, c, type] : {std::tuple{"HomeAddress", "HomePostalCode", "HOME"},
                                         std::tuple{"BusinessAddress", "BusinessPostalCode", "WORK"}}) {
            const std::string address = Out(TextOf(want, a)), code = Out(TextOf(want, c));
            if (address.empty() && code.empty()) continue;
            adrs.push_back(Prop("ADR", vcard::JoinComponents({"", "", address, "", "", code, ""}), {{"TYPE", type}}));
        }
        Replace(card, "ADR", adrs);
        Replace(card, "LABEL", {});
    }
    if (Differs(now, want, {"Email1", "Email2", "Email3"})) {
        std::vector<vcard::Property> mails;
        for (const char* id : {"Email1", "Email2", "Email3"}) {
            const std::string m = Out(TextOf(want, id));
            if (!m.empty()) mails.push_back(Prop("EMAIL", vcard::Escape(m), {{"TYPE", "INTERNET"}}));
        }
        Replace(card, "EMAIL", mails);
    }
    return vcard::Write(card);
}

// ---- Events and to-dos

struct IcalFree {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, IcalFree>;

icalcomponent_kind KindOf(uint32_t appType) { return appType == kSchedule ? ICAL_VEVENT_COMPONENT : ICAL_VTODO_COMPONENT; }

// The local date and time of an iCalendar time: UTC and zoned times are
// taken to the machine's local time, floating times as written.
Parts LocalParts(icaltimetype t) {
    Parts p;
    if (icaltime_is_null_time(t)) return p;
    if (!icaltime_is_date(t) && (icaltime_is_utc(t) || t.zone)) {
        const time_t when = icaltime_as_timet_with_zone(t, t.zone ? t.zone : icaltimezone_get_utc_timezone());
        std::tm local{};
        localtime_r(&when, &local);
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, true};
    }
    p = {t.year, t.month, t.day, t.hour, t.minute, t.second, !icaltime_is_date(t)};
    return p;
}

void DateAndTime(icaltimetype t, double* date, double* time, bool endExclusive) {
    const Parts p = LocalParts(t);
    if (p.y == 0) return;
    double day = OleDay(p.y, p.m, p.d);
    if (!p.hasTime && endExclusive) day -= 1;  // an all-day event ends the day before its DTEND
    *date = day;
    if (time) *time = p.hasTime ? OleTime(p.h, p.mi, p.s) : QS_NO_DATE;
}

std::string PropText(icalcomponent* c, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return {};
    const char* text = icalvalue_as_ical_string(icalproperty_get_value(p));
    if (!text) return {};
    // The value's text form keeps the escapes: undo them.
    return In(vcard::Text(text));
}

Values EventValues(uint32_t appType, icalcomponent* c) {
    Values v = EmptyValues(appType);
    v["Summary"].text = PropText(c, ICAL_SUMMARY_PROPERTY);
    v["Description"].text = PropText(c, ICAL_DESCRIPTION_PROPERTY);
    if (icalproperty* cls = icalcomponent_get_first_property(c, ICAL_CLASS_PROPERTY)) {
        const icalproperty_class k = icalproperty_get_class(cls);
        v["Private"].number = k == ICAL_CLASS_PRIVATE || k == ICAL_CLASS_CONFIDENTIAL ? 1 : 0;
    }
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY))
        DateAndTime(icalproperty_get_dtstart(p), &v["StartDate"].date,
                    appType == kSchedule ? &v["StartTime"].date : nullptr, false);
    if (appType == kSchedule) {
        v["Location"].text = PropText(c, ICAL_LOCATION_PROPERTY);
        if (icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY) ||
            icalcomponent_get_first_property(c, ICAL_DURATION_PROPERTY))
            DateAndTime(icalcomponent_get_dtend(c), &v["EndDate"].date, &v["EndTime"].date, true);
        return v;
    }
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_DUE_PROPERTY))
        DateAndTime(icalproperty_get_due(p), &v["DueDate"].date, nullptr, false);
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_COMPLETED_PROPERTY))
        DateAndTime(icalproperty_get_completed(p), &v["CompletedDate"].date, nullptr, false);
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_STATUS_PROPERTY))
        v["Completed"].number = icalproperty_get_status(p) == ICAL_STATUS_COMPLETED ? 1 : 0;
    if (icalproperty* p = icalcomponent_get_first_property(c, ICAL_PRIORITY_PROPERTY))
        v["Priority"].number = icalproperty_get_priority(p);
    return v;
}

// The record's component of a parsed file: the first VEVENT or VTODO.
icalcomponent* RecordComponent(icalcomponent* root, uint32_t appType) {
    if (!root) return nullptr;
    if (icalcomponent_isa(root) == KindOf(appType)) return root;
    return icalcomponent_get_first_component(root, KindOf(appType));
}

icaltimetype MakeTime(double date, double time) {
    icaltimetype t = icaltime_null_time();
    const Parts d = PartsOf(date);
    t.year = d.y;
    t.month = d.m;
    t.day = d.d;
    if (time == QS_NO_DATE) {
        t.is_date = 1;
        return t;
    }
    const long seconds = std::lround(std::fmod(time, 1.0) * 86400.0);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    t.is_date = 0;
    return t;
}

void RemoveAll(icalcomponent* c, icalproperty_kind kind) {
    while (icalproperty* p = icalcomponent_get_first_property(c, kind)) {
        icalcomponent_remove_property(c, p);
        icalproperty_free(p);
    }
}

void SetIcalText(icalcomponent* c, icalproperty_kind kind, const std::string& acp) {
    RemoveAll(c, kind);
    if (acp.empty()) return;
    const std::string text = Out(acp);
    icalproperty* p = kind == ICAL_SUMMARY_PROPERTY       ? icalproperty_new_summary(text.c_str())
                      : kind == ICAL_DESCRIPTION_PROPERTY ? icalproperty_new_description(text.c_str())
                                                          : icalproperty_new_location(text.c_str());
    icalcomponent_add_property(c, p);
}

std::string WriteEvent(uint32_t appType, std::string_view existing, const Values& want, const std::string& uid) {
    Component root;
    icalcomponent* c = nullptr;
    Values now;
    if (!existing.empty()) {
        root.reset(icalparser_parse_string(std::string(existing).c_str()));
        c = RecordComponent(root.get(), appType);
        if (c) now = EventValues(appType, c);
    }
    if (!c) {
        root.reset(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
        icalcomponent_add_property(root.get(), icalproperty_new_version("2.0"));
        icalcomponent_add_property(root.get(), icalproperty_new_prodid("-//Quen Software//PC Organiser//EN"));
        c = icalcomponent_new(KindOf(appType));
        icalcomponent_add_property(c, icalproperty_new_uid(uid.c_str()));
        icalcomponent_add_property(c, icalproperty_new_dtstamp(icaltime_current_time_with_zone(
                                          icaltimezone_get_utc_timezone())));
        icalcomponent_add_component(root.get(), c);
    }
    if (Differs(now, want, {"Summary"})) SetIcalText(c, ICAL_SUMMARY_PROPERTY, TextOf(want, "Summary"));
    if (Differs(now, want, {"Description"})) SetIcalText(c, ICAL_DESCRIPTION_PROPERTY, TextOf(want, "Description"));
    if (Differs(now, want, {"Private"})) {
        RemoveAll(c, ICAL_CLASS_PROPERTY);
        if (NumberOf(want, "Private")) icalcomponent_add_property(c, icalproperty_new_class(ICAL_CLASS_PRIVATE));
    }
    const auto setTime = [&](icalproperty_kind kind, double date, double time, bool endExclusive) {
        RemoveAll(c, kind);
        if (kind == ICAL_DTEND_PROPERTY) RemoveAll(c, ICAL_DURATION_PROPERTY);
        if (date == QS_NO_DATE) return;
        if (time == QS_NO_DATE && endExclusive) date += 1;
        const icaltimetype t = MakeTime(date, time);
        icalproperty* p = kind == ICAL_DTSTART_PROPERTY ? icalproperty_new_dtstart(t)
                          : kind == ICAL_DTEND_PROPERTY ? icalproperty_new_dtend(t)
                          : kind == ICAL_DUE_PROPERTY   ? icalproperty_new_due(t)
                                                        : icalproperty_new_completed(t);
        icalcomponent_add_property(c, p);
    };
    if (appType == kSchedule) {
        if (Differs(now, want, {"Location"})) SetIcalText(c, ICAL_LOCATION_PROPERTY, TextOf(want, "Location"));
        if (Differs(now, want, {"StartDate", "StartTime"}))
            setTime(ICAL_DTSTART_PROPERTY, DateOf(want, "StartDate"), DateOf(want, "StartTime"), false);
        if (Differs(now, want, {"EndDate", "EndTime"}))
            setTime(ICAL_DTEND_PROPERTY, DateOf(want, "EndDate"), DateOf(want, "EndTime"), true);
    } else {
        if (Differs(now, want, {"StartDate"})) setTime(ICAL_DTSTART_PROPERTY, DateOf(want, "StartDate"), QS_NO_DATE, false);
        if (Differs(now, want, {"DueDate"})) setTime(ICAL_DUE_PROPERTY, DateOf(want, "DueDate"), QS_NO_DATE, false);
        if (Differs(now, want, {"CompletedDate"})) {
            // COMPLETED is a date with a time in UTC.
            RemoveAll(c, ICAL_COMPLETED_PROPERTY);
            const double d = DateOf(want, "CompletedDate");
            if (d != QS_NO_DATE) {
                icaltimetype t = MakeTime(d, 0.0);
                t = icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
                icalcomponent_add_property(c, icalproperty_new_completed(t));
            }
        }
        if (Differs(now, want, {"Completed"})) {
            RemoveAll(c, ICAL_STATUS_PROPERTY);
            icalcomponent_add_property(
                c, icalproperty_new_status(NumberOf(want, "Completed") ? ICAL_STATUS_COMPLETED : ICAL_STATUS_NEEDSACTION));
        }
        if (Differs(now, want, {"Priority"})) {
            RemoveAll(c, ICAL_PRIORITY_PROPERTY);
            if (NumberOf(want, "Priority")) icalcomponent_add_property(c, icalproperty_new_priority(NumberOf(want, "Priority")));
        }
    }
    char* text = icalcomponent_as_ical_string_r(root.get());
    std::string out = text ? text : "";
    free(text);
    return out;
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

const char* ExtensionOf(uint32_t appType) { return appType == kContacts ? "vcf" : "ics"; }

Values EmptyValues(uint32_t appType) {
    Values v;
    for (const FieldDef& f : FieldsOf(appType)) v[f.id].type = f.type;
    return v;
}

bool ReadRecord(uint32_t appType, std::string_view text, Values* values, std::string* error) {
    if (appType == kContacts) {
        vcard::Card card;
        if (!vcard::Parse(text, &card, error)) return false;
        *values = ContactValues(card);
        return true;
    }
    std::string_view body = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
    if (!vcard::ValidUtf8(body)) {
        *error = "the calendar is not valid UTF-8";
        return false;
    }
    if (std::string(body).find("BEGIN:VCALENDAR") == std::string::npos) {
        *error = "this is not an iCalendar file (no BEGIN:VCALENDAR)";
        return false;
    }
    Component root(icalparser_parse_string(std::string(body).c_str()));
    icalcomponent* c = RecordComponent(root.get(), appType);
    if (!c) {
        *error = appType == kSchedule ? "the calendar holds no event (VEVENT)" : "the calendar holds no to-do (VTODO)";
        return false;
    }
    if (!icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY) && appType == kSchedule) {
        *error = "the event has no start (DTSTART)";
        return false;
    }
    *values = EventValues(appType, c);
    return true;
}

std::string WriteRecord(uint32_t appType, std::string_view existing, const Values& values, const std::string& uid) {
    return appType == kContacts ? WriteContact(existing, values, uid) : WriteEvent(appType, existing, values, uid);
}

std::string NameOf(uint32_t appType, const Values& values) {
    const std::string text = plat::AcpToUtf8(TextOf(values, appType == kContacts ? "FullName" : "Summary"));
    std::string name;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == ' ' || c == '-' || c == '_') name.push_back(static_cast<char>(c));
        if (name.size() >= 40) break;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (name.empty()) name = appType == kContacts ? "contact" : appType == kSchedule ? "event" : "task";
    return name;
}

}  // namespace organiser
