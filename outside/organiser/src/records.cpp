#include "records.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>
#include <memory>
#include <set>
#include <tuple>

#include "doc.h"
#include "mfc/oledatetime.h"
#include "plat/clock.h"
#include "vcard.h"
#include "win/codepage.h"

namespace organiser {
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

using vcard::Upper;

// ---- Texts. The files hold UTF-8 with LF line breaks (escaped as "\n");
// the suite holds its code page with CR LF.

std::string WithBreaks(std::string_view text, const char* lineBreak) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += lineBreak;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// UTF-8 to the suite's form; a text the code page cannot hold whole is
// noted in lost.
std::string In(std::string_view utf8, std::vector<std::string>* lost = nullptr) {
    const std::string text = WithBreaks(utf8, "\n");
    const std::string acp = plat::Utf8ToAcp(text);
    if (lost && plat::AcpToUtf8(acp) != text) lost->push_back(text);
    return WithBreaks(acp, "\r\n");
}
std::string Out(std::string_view acp) { return WithBreaks(plat::AcpToUtf8(acp), "\n"); }

std::u32string CodePoints(std::string_view utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + static_cast<size_t>(k) < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return out;
}

Value TextValue(std::string t) {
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

bool SameDate(double a, double b) {
    if (a == QS_NO_DATE || b == QS_NO_DATE) return a == b;
    return std::fabs(a - b) * 86400.0 < 0.5;
}

// ---- Readings. A name's reading (how it is spoken, in kana or letters)
// is compared by what it says: hiragana and katakana, full- and
// half-width forms read alike, and characters no reading is written in
// (kanji among them) are left out. The hand-held keeps eight characters of
// a reading, so a reading that comes back as the first eight of the PC's
// is the PC's.

constexpr size_t kHeldReading = 8;

bool IsReading(std::string_view id) { return id == "NameReading" || id == "CompanyReading"; }

// Half-width katakana U+FF66 to U+FF9D in full width.
constexpr char16_t kFullKana[] = {
    u'\u30F2', u'\u30A1', u'\u30A3', u'\u30A5', u'\u30A7', u'\u30A9', u'\u30E3', u'\u30E5', u'\u30E7', u'\u30C3',
    u'\u30FC', u'\u30A2', u'\u30A4', u'\u30A6', u'\u30A8', u'\u30AA', u'\u30AB', u'\u30AD', u'\u30AF', u'\u30B1',
    u'\u30B3', u'\u30B5', u'\u30B7', u'\u30B9', u'\u30BB', u'\u30BD', u'\u30BF', u'\u30C1', u'\u30C4', u'\u30C6',
    u'\u30C8', u'\u30CA', u'\u30CB', u'\u30CC', u'\u30CD', u'\u30CE', u'\u30CF', u'\u30D2', u'\u30D5', u'\u30D8',
    u'\u30DB', u'\u30DE', u'\u30DF', u'\u30E0', u'\u30E1', u'\u30E2', u'\u30E4', u'\u30E6', u'\u30E8', u'\u30E9',
    u'\u30EA', u'\u30EB', u'\u30EC', u'\u30ED', u'\u30EF', u'\u30F3'};

bool SemiVoiceable(char32_t k) { return k >= U'\u30CF' && k <= U'\u30DB' && (k - 0x30CF) % 3 == 0; }

// The katakana that take the voicing mark (ka to to, ha to ho, u), and the
// semi-voicing mark (ha to ho).
bool Voiceable(char32_t k) {
    return (k >= U'\u30AB' && k <= U'\u30C1' && (k - 0x30AB) % 2 == 0) || k == U'\u30C4' || k == U'\u30C6' ||
           k == U'\u30C8' || SemiVoiceable(k) || k == U'\u30A6';
}

std::u32string FoldReading(std::string_view acp) {
    std::u32string out;
    for (char32_t c : CodePoints(Out(acp))) {
        if (c >= U'\uFF01' && c <= U'\uFF5E') c -= 0xFEE0;  // full-width letters, digits and signs
        if (c == U'\u3000') c = U' ';
        if (c >= U'\u3041' && c <= U'\u3096') c += 0x60;  // hiragana as katakana
        if (c >= U'\uFF66' && c <= U'\uFF9D') c = kFullKana[c - 0xFF66];
        if ((c == U'\uFF9E' || c == U'\u309B' || c == U'\u3099') && !out.empty() && Voiceable(out.back())) {
            out.back() = out.back() == U'\u30A6' ? U'\u30F4' : out.back() + 1;
            continue;
        }
        if ((c == U'\uFF9F' || c == U'\u309C' || c == U'\u309A') && !out.empty() && SemiVoiceable(out.back())) {
            out.back() += 2;
            continue;
        }
        if ((c >= U' ' && c <= U'~') || (c >= U'\u30A1' && c <= U'\u30FA') || c == U'\u30FC') out.push_back(c);
    }
    return out;
}

bool SameReading(const std::string& pc, const std::string& incoming) {
    if (SameText(pc, incoming)) return true;
    const std::u32string a = FoldReading(pc), b = FoldReading(incoming);
    return a == b || (b.size() == kHeldReading && a.size() > kHeldReading && a.compare(0, kHeldReading, b) == 0);
}

// Whether a field of `want` differs from what the record holds.
bool Differs(const Values& now, const Values& want, std::initializer_list<const char*> ids) {
    for (const char* id : ids) {
        auto a = now.find(id), b = want.find(id);
        if (b == want.end()) continue;  // not given: kept
        const Value& have = a != now.end() ? a->second : b->second;
        const Value& wanted = b->second;
        switch (wanted.type) {
        case RFT_STRING:
            if (IsReading(id) ? !SameReading(a != now.end() ? have.text : std::string(), wanted.text)
                              : !SameText(a != now.end() ? have.text : std::string(), wanted.text))
                return true;
            break;
        case RFT_DATE:
        case RFT_TIME:
        case RFT_DATETIME:
            if (!SameDate(a != now.end() ? have.date : QS_NO_DATE, wanted.date)) return true;
            break;
        default:
            if ((a != now.end() ? have.number : 0) != wanted.number) return true;
        }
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

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}
int64_t Seconds(const Parts& p) { return DaysFromCivil(p.y, static_cast<unsigned>(p.m), static_cast<unsigned>(p.d)) * 86400 + p.h * 3600 + p.mi * 60 + p.s; }
Parts FromSeconds(int64_t s) {
    Parts p;
    int64_t days = s / 86400, rest = s % 86400;
    if (rest < 0) rest += 86400, --days;
    CivilFromDays(days, &p.y, &p.m, &p.d);
    p.h = static_cast<int>(rest / 3600);
    p.mi = static_cast<int>(rest / 60 % 60);
    p.s = static_cast<int>(rest % 60);
    p.hasTime = true;
    return p;
}

// The machine's local reading of a moment, and the moment of a reading.
Parts LocalOf(int64_t utc) {
    std::tm tm{};
    plat::LocalTime(utc, tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, true};
}
int64_t MomentOfLocal(const Parts& p) {
    std::tm tm{};
    tm.tm_year = p.y - 1900;
    tm.tm_mon = p.m - 1;
    tm.tm_mday = p.d;
    tm.tm_hour = p.h;
    tm.tm_min = p.mi;
    tm.tm_sec = p.s;
    tm.tm_isdst = -1;
    return plat::MakeLocalTime(tm);
}

// A vCard date: 1985-04-12, 19850412, optionally followed by a time.
bool ParseCardDate(std::string_view v, double* out) {
    std::string digits;
    for (char c : v) {
        if (c == 'T') break;
        if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    if (digits.size() != 8 || v.substr(0, 2) == "--") return false;
    const int y = std::stoi(digits.substr(0, 4)), m = std::stoi(digits.substr(4, 2)), d = std::stoi(digits.substr(6, 2));
    if (y < 100 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    *out = OleDay(y, m, d);
    return true;
}

// ---- vCards

struct Card {
    size_t component = 0;
    std::string version;
    Values values;
    std::map<std::string, size_t> line;  // field to the line it was read from
};

// A card line's value in UTF-8, escapes in place.
bool CardValue(const doc::Line& l, std::string* utf8, bool* binary, std::string* why) {
    vcard::Encoded how;
    how.encoding = Upper(l.ParamValue("ENCODING"));
    how.charset = l.ParamValue("CHARSET");
    return vcard::Decode(l.value, how, utf8, binary, why);
}

std::string CardText(const doc::Line& l) {
    std::string utf8, why;
    bool binary = false;
    if (!CardValue(l, &utf8, &binary, &why) || binary) return {};
    return vcard::Text(utf8);
}
std::vector<std::string> CardParts(const doc::Line& l) {
    std::string utf8, why;
    bool binary = false;
    if (!CardValue(l, &utf8, &binary, &why) || binary) return {};
    return vcard::Components(utf8);
}

// A telephone number without its "tel:" scheme.
std::string Number(const std::string& value) {
    return Upper(value.substr(0, 4)) == "TEL:" ? value.substr(4) : value;
}

// The address text of an ADR value (its parts but the postal code, joined
// with ", ") and its postal code.
const size_t kAddressParts[] = {0, 1, 2, 3, 4, 6};
std::string AddressText(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i : kAddressParts) {
        if (i >= parts.size() || parts[i].empty()) continue;
        if (!text.empty()) text += ", ";
        text += parts[i];
    }
    return text;
}

std::string NameFromParts(const std::vector<std::string>& parts) {
    std::string name;
    for (size_t i : {3u, 1u, 2u, 0u, 4u})
        if (i < parts.size() && !parts[i].empty()) name += (name.empty() ? "" : " ") + parts[i];
    return name;
}

// The properties a card's readings are read from and written into, as
// address books write them: the name's in X-PHONETIC-LAST-NAME,
// -MIDDLE-NAME and -FIRST-NAME, in SORT-STRING (3.0), in N's SORT-AS
// parameter (4.0), and in a 2.1 SOUND of type X-IRMC-N; the company's in
// X-PHONETIC-ORG and in ORG's SORT-AS. The family comes first, the parts
// joined by a blank.
constexpr const char* kPhonetic[] = {"X-PHONETIC-LAST-NAME", "X-PHONETIC-MIDDLE-NAME", "X-PHONETIC-FIRST-NAME"};

std::string JoinReading(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts)
        if (!p.empty()) out += (out.empty() ? "" : " ") + p;
    return out;
}

// A reading's family part and the rest, split at the first blank (a
// full-width one too).
std::pair<std::string, std::string> SplitReading(const std::string& utf8) {
    size_t at = std::string::npos, width = 0;
    for (const auto& [blank, n] : {std::pair{" ", 1u}, std::pair{"\xE3\x80\x80", 3u}})
        if (const size_t f = utf8.find(blank); f < at) at = f, width = n;
    if (at == std::string::npos) return {utf8, {}};
    return {utf8.substr(0, at), utf8.substr(at + width)};
}

// A SORT-AS parameter's parts, in the order of the property's parts; some
// write them in one value separated by ";".
std::vector<std::string> SortAs(const doc::Line& l) {
    std::vector<std::string> parts;
    if (const doc::Param* p = l.Find("SORT-AS"))
        for (const std::string& v : p->values)
            for (size_t at = 0;;) {
                const size_t semi = v.find(';', at);
                parts.push_back(v.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
                if (semi == std::string::npos) break;
                at = semi + 1;
            }
    return parts;
}

bool IsIrmcName(const doc::Line& l) { return l.name == "SOUND" && l.HasType("X-IRMC-N"); }

bool ReadCard(const doc::Document& d, size_t component, Card* card, std::vector<std::string>* lost, std::string* error) {
    card->component = component;
    card->values = EmptyValues(kContacts);
    Values& v = card->values;
    const std::vector<size_t> props = d.Properties(component);
    for (size_t i : props) {
        std::string utf8, why;
        bool binary = false;
        if (!CardValue(d.lines[i], &utf8, &binary, &why)) {
            *error = "line " + std::to_string(d.lines[i].number) + " " + why;
            return false;
        }
        if (d.lines[i].name == "VERSION" && card->version.empty()) card->version = utf8;
    }
    if (card->version.empty()) card->version = "3.0";
    auto text = [&](size_t i) { return In(CardText(d.lines[i]), lost); };
    auto first = [&](const char* name) -> long {
        for (size_t i : props)
            if (d.lines[i].name == name) return static_cast<long>(i);
        return -1;
    };
    const long fn = first("FN"), n = first("N");
    if (fn >= 0) card->line["FN"] = static_cast<size_t>(fn);
    if (n >= 0) card->line["N"] = static_cast<size_t>(n);
    if (fn >= 0 && !CardText(d.lines[static_cast<size_t>(fn)]).empty())
        v["FullName"] = TextValue(text(static_cast<size_t>(fn)));
    else if (n >= 0)
        v["FullName"] = TextValue(In(NameFromParts(CardParts(d.lines[static_cast<size_t>(n)])), lost));
    if (const long org = first("ORG"); org >= 0) {
        card->line["Company"] = card->line["Department"] = static_cast<size_t>(org);
        const auto parts = CardParts(d.lines[static_cast<size_t>(org)]);
        if (!parts.empty()) v["Company"] = TextValue(In(parts[0], lost));
        if (parts.size() > 1) v["Department"] = TextValue(In(parts[1], lost));
    }
    for (const auto& [field, name] : {std::pair{"JobTitle", "TITLE"}, std::pair{"Notes", "NOTE"},
                                      std::pair{"Categories", "CATEGORIES"}}) {
        if (const long i = first(name); i >= 0) {
            card->line[field] = static_cast<size_t>(i);
            v[field] = TextValue(text(static_cast<size_t>(i)));
        }
    }
    // Readings, from the first property that holds one.
    std::string phonetic[3];
    for (size_t k = 0; k < 3; ++k)
        if (const long i = first(kPhonetic[k]); i >= 0) {
            card->line[kPhonetic[k]] = static_cast<size_t>(i);
            phonetic[k] = CardText(d.lines[static_cast<size_t>(i)]);
        }
    std::string sortString, sortAs, irmc;
    if (const long i = first("SORT-STRING"); i >= 0) {
        card->line["SORT-STRING"] = static_cast<size_t>(i);
        sortString = CardText(d.lines[static_cast<size_t>(i)]);
    }
    if (n >= 0 && d.lines[static_cast<size_t>(n)].Find("SORT-AS")) {
        card->line["N;SORT-AS"] = static_cast<size_t>(n);
        auto parts = SortAs(d.lines[static_cast<size_t>(n)]);
        parts.resize(std::max<size_t>(parts.size(), 3));
        sortAs = JoinReading({parts[0], parts[2], parts[1]});
    }
    for (size_t i : props)
        if (IsIrmcName(d.lines[i])) {
            card->line["SOUND;X-IRMC-N"] = i;
            auto parts = CardParts(d.lines[i]);
            parts.resize(std::max<size_t>(parts.size(), 3));
            irmc = JoinReading({parts[0], parts[2], parts[1]});
            break;
        }
    for (const std::string& reading : {JoinReading({phonetic[0], phonetic[1], phonetic[2]}), sortString, sortAs, irmc})
        if (!reading.empty()) {
            v["NameReading"] = TextValue(In(reading, lost));
            break;
        }
    std::string orgSortAs;
    if (const long org = first("ORG"); org >= 0 && d.lines[static_cast<size_t>(org)].Find("SORT-AS")) {
        card->line["ORG;SORT-AS"] = static_cast<size_t>(org);
        const auto parts = SortAs(d.lines[static_cast<size_t>(org)]);
        if (!parts.empty()) orgSortAs = parts[0];
    }
    if (const long i = first("X-PHONETIC-ORG"); i >= 0) {
        card->line["X-PHONETIC-ORG"] = static_cast<size_t>(i);
        v["CompanyReading"] = TextValue(text(static_cast<size_t>(i)));
    }
    if (v["CompanyReading"].text.empty() && !orgSortAs.empty()) v["CompanyReading"] = TextValue(In(orgSortAs, lost));
    if (const long i = first("BDAY"); i >= 0) {
        card->line["Birthday"] = static_cast<size_t>(i);
        ParseCardDate(CardText(d.lines[static_cast<size_t>(i)]), &v["Birthday"].date);
    }
    if (const long i = first("CLASS"); i >= 0) {
        card->line["Private"] = static_cast<size_t>(i);
        const std::string c = Upper(CardText(d.lines[static_cast<size_t>(i)]));
        v["Private"].number = c == "PRIVATE" || c == "CONFIDENTIAL" ? 1 : 0;
    }
    auto fill = [&](std::initializer_list<const char*> slots, size_t i) {
        for (const char* s : slots)
            if (!card->line.count(s)) {
                card->line[s] = i;
                v[s].text = In(Number(CardText(d.lines[i])), lost);
                return;
            }
    };
    int emails = 0;
    for (size_t i : props) {
        const doc::Line& p = d.lines[i];
        if (p.name == "TEL") {
            if (p.HasType("FAX")) {
                if (p.HasType("HOME")) fill({"HomeFax"}, i);
                else fill({"BusinessFax", "HomeFax"}, i);
            } else if (p.HasType("CELL")) {
                fill({"MobilePhone"}, i);
            } else if (p.HasType("PAGER")) {
                fill({"Pager"}, i);
            } else if (p.HasType("WORK")) {
                fill({"BusinessPhone", "BusinessPhone2"}, i);
            } else {
                fill({"HomePhone", "HomePhone2", "BusinessPhone", "BusinessPhone2"}, i);
            }
        } else if (p.name == "ADR") {
            const bool work = p.HasType("WORK");
            const char* a = work ? "BusinessAddress" : "HomeAddress";
            const char* c = work ? "BusinessPostalCode" : "HomePostalCode";
            if (card->line.count(a)) continue;
            card->line[a] = card->line[c] = i;
            const auto parts = CardParts(p);
            v[a].text = In(AddressText(parts), lost);
            v[c].text = In(parts.size() > 5 ? parts[5] : std::string(), lost);
        } else if (p.name == "EMAIL" && emails < 3) {
            const std::string field = "Email" + std::to_string(++emails);
            card->line[field] = i;
            v[field].text = text(i);
        }
    }
    return true;
}

bool IsOld(const std::string& version) { return version.rfind("2.", 0) == 0; }

// Writes a value (3.0 escaped form) into a card line, in the form its card
// version takes: a 2.1 value unescaped, quoted-printable when it holds line
// breaks or other than ASCII.
void SetCardValue(doc::Line& l, const std::string& version, const std::string& escaped) {
    std::vector<doc::Param> params;
    for (const doc::Param& p : l.params)
        if (p.name != "CHARSET" && p.name != "ENCODING") params.push_back(p);
    l.params = params;
    l.edited = true;
    if (!IsOld(version)) {
        l.value = escaped;
        return;
    }
    std::string plain;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            const char next = escaped[++i];
            if (next == 'n' || next == 'N') plain += "\r\n";
            else if (next == ';') plain += "\\;";
            else plain.push_back(next);
            continue;
        }
        plain.push_back(escaped[i]);
    }
    const bool ascii = std::all_of(plain.begin(), plain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && plain.find_first_of("\r\n") == std::string::npos) {
        l.value = plain;
        return;
    }
    if (!ascii) l.params.push_back({"CHARSET", {"UTF-8"}, false, {}});
    l.params.push_back({"ENCODING", {"QUOTED-PRINTABLE"}, false, {}});
    l.value = vcard::QuotedPrintable(plain);
}

std::vector<doc::Param> Types(const std::string& version, const std::vector<const char*>& types) {
    std::vector<doc::Param> params;
    if (types.size() == 0) return params;
    if (IsOld(version)) {
        for (const char* t : types) params.push_back({"TYPE", {t}, true, {}});
        return params;
    }
    doc::Param p{"TYPE", {}, false, {}};
    for (const char* t : types) p.values.push_back(version == "4.0" ? [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }(t) : std::string(t));
    params.push_back(p);
    return params;
}

// Puts the escaped value into the field's line: a new line when the card
// has none, no line when the value is empty.
void PutCard(doc::Document& d, Card& card, const std::string& field, const char* name,
             const std::vector<const char*>& types, const std::string& escaped) {
    auto it = card.line.find(field);
    if (it != card.line.end()) {
        if (escaped.empty()) {
            d.lines[it->second].removed = true;
            card.line.erase(it);
        } else {
            SetCardValue(d.lines[it->second], card.version, escaped);
        }
        return;
    }
    if (escaped.empty()) return;
    // A line added before the card's END leaves the card's other lines where they are.
    const size_t at = d.Add(card.component, "", name, Types(card.version, types), "");
    SetCardValue(d.lines[at], card.version, escaped);
    card.line[field] = at;
}

std::string Escaped(const std::string& acp) { return vcard::Escape(Out(acp)); }

// Escapes a list value's items but keeps the commas between them.
std::string EscapedList(const std::string& acp) {
    std::string out = Escaped(acp);
    for (size_t at = 0; (at = out.find("\\,", at)) != std::string::npos;) out.erase(at, 1);
    return out;
}

// Puts parts, in the order of the property's parts, into its SORT-AS
// parameter, in the form the parameter had; no parts, no parameter.
void PutSortAs(doc::Line& l, std::vector<std::string> parts) {
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    auto p = std::find_if(l.params.begin(), l.params.end(), [](const doc::Param& q) { return q.name == "SORT-AS"; });
    if (p == l.params.end()) return;
    l.edited = true;
    if (parts.empty()) {
        l.params.erase(p);
        return;
    }
    for (std::string& part : parts) part.erase(std::remove(part.begin(), part.end(), '"'), part.end());
    const bool oneValue = p->values.size() == 1 && p->values[0].find(';') != std::string::npos;
    if (!oneValue) {
        p->values = parts;
        return;
    }
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? ";" : "") + parts[i];
    p->values = {joined};
}

bool Holds(const doc::Document& d, const Card& card, const char* field) {
    auto it = card.line.find(field);
    return it != card.line.end() && !d.lines[it->second].removed;
}

// The name's reading goes into every property of the card that holds one,
// so that they do not disagree; a card without one gets the X-PHONETIC
// properties, which the common address books read.
void WriteNameReading(doc::Document& d, Card& card, const std::string& reading) {
    const auto [family, rest] = SplitReading(reading);
    bool phonetic = false;
    for (const char* name : kPhonetic) phonetic = phonetic || Holds(d, card, name);
    const bool sortString = Holds(d, card, "SORT-STRING"), sortAs = Holds(d, card, "N;SORT-AS"),
               irmc = Holds(d, card, "SOUND;X-IRMC-N");
    if (phonetic || !(sortString || sortAs || irmc)) {
        std::string parts[3] = {family, {}, rest};
        // A card that gives a middle part gets the middle of three words.
        if (Holds(d, card, kPhonetic[1]))
            if (const auto [middle, given] = SplitReading(rest); !given.empty()) parts[1] = middle, parts[2] = given;
        for (size_t k = 0; k < 3; ++k) PutCard(d, card, kPhonetic[k], kPhonetic[k], {}, vcard::Escape(parts[k]));
    }
    if (sortString) PutCard(d, card, "SORT-STRING", "SORT-STRING", {}, vcard::Escape(reading));
    if (sortAs) PutSortAs(d.lines[card.line["N;SORT-AS"]], {family, rest});
    if (irmc) {
        std::vector<std::string> parts = CardParts(d.lines[card.line["SOUND;X-IRMC-N"]]);
        parts.resize(std::max<size_t>(parts.size(), 5));
        parts[0] = family;
        parts[1] = rest;
        parts[2].clear();
        const bool empty = std::all_of(parts.begin(), parts.end(), [](const std::string& x) { return x.empty(); });
        PutCard(d, card, "SOUND;X-IRMC-N", "SOUND", {}, empty ? std::string() : vcard::JoinComponents(parts));
    }
}

void WriteCompanyReading(doc::Document& d, Card& card, const std::string& reading) {
    const bool sortAs = Holds(d, card, "ORG;SORT-AS");
    if (Holds(d, card, "X-PHONETIC-ORG") || !sortAs)
        PutCard(d, card, "X-PHONETIC-ORG", "X-PHONETIC-ORG", {}, vcard::Escape(reading));
    if (sortAs) {
        doc::Line& org = d.lines[card.line["ORG;SORT-AS"]];
        std::vector<std::string> parts = SortAs(org);
        parts.resize(std::max<size_t>(parts.size(), 1));
        parts[0] = reading;
        PutSortAs(org, parts);
    }
}

void WriteCard(doc::Document& d, Card& card, const Values& want) {
    const Values& now = card.values;
    if (Differs(now, want, {"FullName"})) {
        const std::string name = Out(TextOf(want, "FullName"));
        PutCard(d, card, "FN", "FN", {}, vcard::Escape(name));
        // N follows: the last word is the family name; a prefix and a
        // suffix that the name still holds stay.
        std::vector<std::string> parts(5);
        if (card.line.count("N")) {
            parts = CardParts(d.lines[card.line["N"]]);
            parts.resize(std::max<size_t>(parts.size(), 5));
        }
        std::string rest = name;
        const auto strip = [&](std::string& part, bool front) {
            if (part.empty()) return;
            const bool there = front ? rest.rfind(part + " ", 0) == 0
                                     : rest.size() > part.size() && rest.compare(rest.size() - part.size() - 1, std::string::npos, " " + part) == 0;
            if (!there) {
                part.clear();
                return;
            }
            rest = front ? rest.substr(part.size() + 1) : rest.substr(0, rest.size() - part.size() - 1);
        };
        strip(parts[3], true);
        strip(parts[4], false);
        const size_t space = rest.rfind(' ');
        parts[0] = space == std::string::npos ? rest : rest.substr(space + 1);
        parts[1] = space == std::string::npos ? std::string() : rest.substr(0, space);
        parts[2].clear();
        if (card.line.count("N") || card.version != "4.0") PutCard(d, card, "N", "N", {}, vcard::JoinComponents(parts));
    }
    if (Differs(now, want, {"Company", "Department"})) {
        std::vector<std::string> parts;
        if (card.line.count("Company")) parts = CardParts(d.lines[card.line["Company"]]);
        parts.resize(std::max<size_t>(parts.size(), 2));
        parts[0] = Out(TextOf(want, "Company"));
        parts[1] = Out(TextOf(want, "Department"));
        while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
        const bool empty = parts.size() == 1 && parts[0].empty();
        PutCard(d, card, "Company", "ORG", {}, empty ? std::string() : vcard::JoinComponents(parts));
        if (card.line.count("Company")) card.line["Department"] = card.line["Company"];
    }
    if (Differs(now, want, {"NameReading"})) WriteNameReading(d, card, Out(TextOf(want, "NameReading")));
    if (Differs(now, want, {"CompanyReading"})) WriteCompanyReading(d, card, Out(TextOf(want, "CompanyReading")));
    for (const auto& [field, name] : {std::pair{"JobTitle", "TITLE"}, std::pair{"Notes", "NOTE"}})
        if (Differs(now, want, {field})) PutCard(d, card, field, name, {}, Escaped(TextOf(want, field)));
    if (Differs(now, want, {"Categories"})) PutCard(d, card, "Categories", "CATEGORIES", {}, EscapedList(TextOf(want, "Categories")));
    if (Differs(now, want, {"Birthday"})) {
        const double date = DateOf(want, "Birthday");
        std::string text;
        if (date != QS_NO_DATE) {
            const Parts p = PartsOf(date);
            const bool dashes = !card.line.count("Birthday") ||
                                d.lines[card.line["Birthday"]].value.find('-') != std::string::npos;
            char b[16];
            std::snprintf(b, sizeof b, dashes ? "%04d-%02d-%02d" : "%04d%02d%02d", p.y, p.m, p.d);
            text = b;
        }
        PutCard(d, card, "Birthday", "BDAY", {}, text);
    }
    if (Differs(now, want, {"Private"})) {
        const bool on = NumberOf(want, "Private") != 0;
        if (on || card.line.count("Private")) PutCard(d, card, "Private", "CLASS", {}, on ? "PRIVATE" : "PUBLIC");
    }
    const std::pair<const char*, std::vector<const char*>> phones[] = {
        {"BusinessPhone", {"WORK", "VOICE"}}, {"BusinessPhone2", {"WORK", "VOICE"}}, {"HomePhone", {"HOME", "VOICE"}},
        {"HomePhone2", {"HOME", "VOICE"}},    {"MobilePhone", {"CELL"}},           {"Pager", {"PAGER"}},
        {"BusinessFax", {"WORK", "FAX"}},     {"HomeFax", {"HOME", "FAX"}}};
    for (const auto& [field, types] : phones) {
        if (!Differs(now, want, {field})) continue;
        std::string number = vcard::Escape(Out(TextOf(want, field)));
        if (!number.empty() && card.line.count(field) && Upper(d.lines[card.line[field]].value.substr(0, 4)) == "TEL:")
            number = d.lines[card.line[field]].value.substr(0, 4) + number;
        PutCard(d, card, field, "TEL", types, number);
    }
    for (const auto& [a, c, type] : {std::tuple{"HomeAddress", "HomePostalCode", "HOME"},
                                     std::tuple{"BusinessAddress", "BusinessPostalCode", "WORK"}}) {
        if (!Differs(now, want, {a, c})) continue;
        std::vector<std::string> parts;
        if (card.line.count(a)) parts = CardParts(d.lines[card.line[a]]);
        parts.resize(std::max<size_t>(parts.size(), 7));
        const std::string address = Out(TextOf(want, a)), code = Out(TextOf(want, c));
        if (Differs(now, want, {a})) {
            // The parts the address had take its pieces again when it has
            // as many; otherwise it all goes into the street.
            std::vector<size_t> held;
            for (size_t i : kAddressParts)
                if (!parts[i].empty()) held.push_back(i);
            std::vector<std::string> pieces;
            for (size_t at = 0;;) {
                const size_t sep = address.find(", ", at);
                pieces.push_back(address.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
                if (sep == std::string::npos) break;
                at = sep + 2;
            }
            for (size_t i : kAddressParts) parts[i].clear();
            if (pieces.size() == held.size() && held.size() > 1) {
                for (size_t k = 0; k < held.size(); ++k) parts[held[k]] = pieces[k];
            } else {
                parts[2] = address;
            }
        }
        parts[5] = code;
        const bool empty = std::all_of(parts.begin(), parts.end(), [](const std::string& s) { return s.empty(); });
        PutCard(d, card, a, "ADR", {type}, empty ? std::string() : vcard::JoinComponents(parts));
        if (card.line.count(a)) card.line[c] = card.line[a];
        else card.line.erase(c);
    }
    for (const char* field : {"Email1", "Email2", "Email3"})
        if (Differs(now, want, {field})) PutCard(d, card, field, "EMAIL", {"INTERNET"}, Escaped(TextOf(want, field)));
}

// ---- Calendars

const char* KindName(uint32_t appType) { return appType == kSchedule ? "VEVENT" : "VTODO"; }

std::string CalText(const doc::Line& l) { return vcard::Text(l.value); }

// A date or date and time as a property holds it.
struct When {
    enum Form { kDate, kFloating, kUtc, kZoned } form = kFloating;
    Parts wall;  // as written
    std::string tzid;
};

bool ParseWhen(const doc::Line& l, When* w) {
    std::string v = l.value;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    auto digits = [&](size_t at, size_t n, int* out) {
        if (at + n > v.size()) return false;
        for (size_t i = at; i < at + n; ++i)
            if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
        *out = std::stoi(v.substr(at, n));
        return true;
    };
    Parts p;
    if (!digits(0, 4, &p.y) || !digits(4, 2, &p.m) || !digits(6, 2, &p.d)) return false;
    if (p.m < 1 || p.m > 12 || p.d < 1 || p.d > 31) return false;
    w->tzid = l.ParamValue("TZID");
    if (v.size() == 8) {
        w->form = When::kDate;
        w->wall = p;
        return true;
    }
    if (v.size() < 15 || v[8] != 'T' || !digits(9, 2, &p.h) || !digits(11, 2, &p.mi) || !digits(13, 2, &p.s))
        return false;
    if (p.h > 23 || p.mi > 59 || p.s > 60) return false;
    p.s = std::min(p.s, 59);
    p.hasTime = true;
    w->wall = p;
    w->form = v.size() > 15 && (v[15] == 'Z' || v[15] == 'z') ? When::kUtc : w->tzid.empty() ? When::kFloating : When::kZoned;
    return true;
}

// An offset "+hhmm" or "-hhmmss" in seconds east of UTC.
bool ParseOffset(std::string_view v, int32_t* out) {
    if (v.size() < 5 || (v[0] != '+' && v[0] != '-')) return false;
    for (size_t i = 1; i < v.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
    int32_t s = std::stoi(std::string(v.substr(1, 2))) * 3600 + std::stoi(std::string(v.substr(3, 2))) * 60;
    if (v.size() >= 7) s += std::stoi(std::string(v.substr(5, 2)));
    *out = v[0] == '-' ? -s : s;
    return true;
}

// A file's own zone (VTIMEZONE): its standard and daylight observances,
// each from its DTSTART, again every year by a yearly rule of the common
// form (BYMONTH with BYDAY such as 2SU or -1SU, or BYMONTHDAY).
class FileZone {
public:
    bool Load(const doc::Document& d, size_t zone) {
        for (size_t c = 0; c < d.components.size(); ++c) {
            if (d.components[c].parent != static_cast<int>(zone)) continue;
            Observance o;
            bool start = false, from = false, to = false;
            for (size_t i : d.Properties(c)) {
                const doc::Line& l = d.lines[i];
                When w;
                if (l.name == "DTSTART" && ParseWhen(l, &w)) o.start = w.wall, start = true;
                if (l.name == "TZOFFSETFROM") from = ParseOffset(l.value, &o.from);
                if (l.name == "TZOFFSETTO") to = ParseOffset(l.value, &o.to);
                if (l.name == "RRULE") Rule(Upper(l.value), &o);
            }
            if (start && from && to) observances_.push_back(o);
        }
        return !observances_.empty();
    }
    int64_t ToUtc(const Parts& wall) const {
        const int64_t local = Seconds(wall);
        int32_t offset = OffsetAt(local - observances_.front().to);
        offset = OffsetAt(local - offset);
        return local - offset;
    }
    Parts ToWall(int64_t utc) const { return FromSeconds(utc + OffsetAt(utc)); }

private:
    struct Observance {
        Parts start;
        int32_t from = 0, to = 0;
        bool yearly = false;
        int month = 0, week = 0, weekday = -1, monthDay = 0;
    };
    static void Rule(const std::string& rule, Observance* o) {
        if (rule.find("FREQ=YEARLY") == std::string::npos) return;
        auto part = [&](const char* key) {
            const size_t at = rule.find(key);
            if (at == std::string::npos) return std::string();
            const size_t from = at + std::strlen(key), end = rule.find(';', from);
            return rule.substr(from, end == std::string::npos ? std::string::npos : end - from);
        };
        const std::string month = part("BYMONTH="), day = part("BYDAY="), monthDay = part("BYMONTHDAY=");
        o->month = month.empty() ? o->start.m : std::atoi(month.c_str());
        if (!monthDay.empty()) o->monthDay = std::atoi(monthDay.c_str());
        if (day.size() >= 2) {
            static const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
            for (int k = 0; k < 7; ++k)
                if (day.substr(day.size() - 2) == kDays[k]) o->weekday = k;
            o->week = day.size() > 2 ? std::atoi(day.substr(0, day.size() - 2).c_str()) : 1;
        }
        o->yearly = o->weekday >= 0 || o->monthDay != 0;
    }
    // When the observance begins in a year, in UTC; false when it does not.
    static bool Onset(const Observance& o, int year, int64_t* utc) {
        Parts p = o.start;
        if (o.yearly) {
            p.y = year;
            p.m = o.month;
            if (o.monthDay) {
                p.d = o.monthDay;
            } else {
                const int64_t first = DaysFromCivil(year, static_cast<unsigned>(o.month), 1);
                const int64_t next = o.month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, static_cast<unsigned>(o.month + 1), 1);
                const auto weekday = [](int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); };
                int64_t day;
                if (o.week > 0) {
                    day = first + (o.weekday - weekday(first) + 7) % 7 + 7 * (o.week - 1);
                } else {
                    day = next - 1 - (weekday(next - 1) - o.weekday + 7) % 7 + 7 * (o.week + 1);
                }
                int y, m, dd;
                CivilFromDays(day, &y, &m, &dd);
                p.d = dd;
            }
        } else if (year != o.start.y) {
            return false;
        }
        *utc = Seconds(p) - o.from;
        return *utc >= Seconds(o.start) - o.from;
    }
    int32_t OffsetAt(int64_t utc) const {
        const int year = FromSeconds(utc).y;
        int64_t best = INT64_MIN;
        int32_t offset = observances_.front().from;
        for (const Observance& o : observances_)
            for (int y = year - 1; y <= year; ++y) {
                int64_t onset = 0;
                if (Onset(o, y, &onset) && onset <= utc && onset > best) {
                    best = onset;
                    offset = o.to;
                }
            }
        if (best == INT64_MIN) {
            // Before every onset kept: the last observance's own, the
            // earliest start's offset before it.
            for (const Observance& o : observances_)
                if (!o.yearly && Seconds(o.start) - o.from > utc) offset = o.from;
        }
        return offset;
    }
    std::vector<Observance> observances_;
};

// A time zone that a TZID names: the zone database's zone of that name,
// else the file's own VTIMEZONE of that TZID.
class Zone {
public:
    Zone(const doc::Document& d, const std::string& tzid) {
        std::string name = tzid;
        if (!name.empty() && name[0] == '/') name.erase(0, 1);
        database_ = plat::TimeZone::Load(name);
        for (size_t c = 0; c < d.components.size() && !database_ && !file_; ++c) {
            if (d.components[c].name != "VTIMEZONE") continue;
            bool match = false;
            for (size_t i : d.Properties(c))
                if (d.lines[i].name == "TZID" && vcard::Text(d.lines[i].value) == tzid) match = true;
            if (!match) continue;
            auto zone = std::make_unique<FileZone>();
            if (zone->Load(d, c)) file_ = std::move(zone);
        }
    }
    bool Known() const { return file_ || database_; }
    int64_t ToUtc(const Parts& wall) const { return file_ ? file_->ToUtc(wall) : database_->ToUtc(Seconds(wall)); }
    Parts ToWall(int64_t utc) const {
        return file_ ? file_->ToWall(utc) : FromSeconds(utc + database_->At(utc).offset);
    }

private:
    std::unique_ptr<FileZone> file_;
    std::shared_ptr<const plat::TimeZone> database_;
};

// The machine's local reading of a property's date or time; a date stays a
// date. A zone nobody knows reads as written.
Parts LocalOfWhen(const doc::Document& d, const When& w) {
    if (w.form == When::kDate || w.form == When::kFloating) return w.wall;
    if (w.form == When::kUtc) return LocalOf(Seconds(w.wall));
    const Zone zone(d, w.tzid);
    return zone.Known() ? LocalOf(zone.ToUtc(w.wall)) : w.wall;
}

// The value text of a local reading in a property's form.
std::string WhenText(const doc::Document& d, const When& form, const Parts& local) {
    char b[32];
    if (!local.hasTime) {
        std::snprintf(b, sizeof b, "%04d%02d%02d", local.y, local.m, local.d);
        return b;
    }
    Parts p = local;
    bool utc = false;
    if (form.form == When::kUtc) {
        p = FromSeconds(MomentOfLocal(local));
        utc = true;
    } else if (form.form == When::kZoned) {
        const Zone zone(d, form.tzid);
        if (zone.Known()) p = zone.ToWall(MomentOfLocal(local));
    }
    std::snprintf(b, sizeof b, "%04d%02d%02dT%02d%02d%02d%s", p.y, p.m, p.d, p.h, p.mi, p.s, utc ? "Z" : "");
    return b;
}

// Sets a date or date-and-time property in the form it had (a zone kept,
// UTC kept): a date when the reading has no time.
void PutWhen(doc::Document& d, size_t component, long line, const char* name, When form, const Parts& local) {
    if (local.hasTime && form.form == When::kDate) form.form = When::kFloating;
    const std::string value = WhenText(d, form, local);
    size_t at;
    if (line >= 0) {
        at = static_cast<size_t>(line);
    } else {
        at = d.Add(component, "", name, {}, "");
    }
    doc::Line& l = d.lines[at];
    std::vector<doc::Param> params;
    for (const doc::Param& p : l.params)
        if (p.name != "VALUE" && !(p.name == "TZID" && (!local.hasTime || form.form != When::kZoned))) params.push_back(p);
    if (!local.hasTime) params.push_back({"VALUE", {"DATE"}, false, {}});
    l.params = params;
    l.value = value;
    l.edited = true;
}

// An iCalendar duration in seconds; false when it is not one.
bool ParseDuration(std::string_view v, int64_t* seconds, bool* days) {
    bool negative = false;
    size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    if (i >= v.size() || v[i++] != 'P') return false;
    int64_t total = 0, number = 0;
    bool time = false, any = false;
    *days = true;
    for (; i < v.size(); ++i) {
        const char c = v[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            number = number * 10 + (c - '0');
            continue;
        }
        switch (c) {
        case 'T': time = true; continue;
        case 'W': total += number * 7 * 86400; break;
        case 'D': total += number * 86400; break;
        case 'H': total += number * 3600; *days = false; break;
        case 'M': if (!time) return false; total += number * 60; *days = false; break;
        case 'S': total += number; *days = false; break;
        default: return false;
        }
        number = 0;
        any = true;
    }
    if (!any) return false;
    *seconds = negative ? -total : total;
    return true;
}

std::string DurationText(int64_t seconds) {
    std::string out = seconds < 0 ? "-P" : "P";
    seconds = std::llabs(seconds);
    const int64_t days = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
    if (days) out += std::to_string(days) + "D";
    if (h || m || s || !days) {
        out += "T";
        if (h) out += std::to_string(h) + "H";
        if (m) out += std::to_string(m) + "M";
        if (s || (!h && !m)) out += std::to_string(s) + "S";
    }
    return out;
}

struct Entry {
    size_t component = 0;
    Values values;
    std::map<std::string, size_t> line;  // property name to its first line
};

void SetDayAndTime(const Parts& local, double* date, double* time) {
    *date = OleDay(local.y, local.m, local.d);
    if (time) *time = local.hasTime ? OleTime(local.h, local.mi, local.s) : QS_NO_DATE;
}

// Reads an event or to-do; false with the reason it cannot cross.
bool ReadEntry(uint32_t appType, const doc::Document& d, size_t component, Entry* e, std::vector<std::string>* lost,
               std::string* problem) {
    e->component = component;
    e->values = EmptyValues(appType);
    Values& v = e->values;
    for (size_t i : d.Properties(component)) e->line.emplace(d.lines[i].name, i);
    auto has = [&](const char* name) { return e->line.count(name) != 0; };
    auto line = [&](const char* name) -> const doc::Line& { return d.lines[e->line.at(name)]; };
    for (const auto& [field, name] : {std::pair{"Summary", "SUMMARY"}, std::pair{"Description", "DESCRIPTION"},
                                      std::pair{"Location", "LOCATION"}}) {
        if (appType == kToDo && std::strcmp(field, "Location") == 0) continue;
        if (has(name)) v[field].text = In(CalText(line(name)), lost);
    }
    if (has("CLASS")) {
        const std::string c = Upper(CalText(line("CLASS")));
        v["Private"].number = c == "PRIVATE" || c == "CONFIDENTIAL" ? 1 : 0;
    }
    When start;
    const bool hasStart = has("DTSTART") && ParseWhen(line("DTSTART"), &start);
    if (appType == kSchedule) {
        if (!has("DTSTART")) {
            *problem = "the event has no start (DTSTART)";
            return false;
        }
        if (!hasStart) {
            *problem = "the event's start (DTSTART) is not a date";
            return false;
        }
        const Parts s = LocalOfWhen(d, start);
        SetDayAndTime(s, &v["StartDate"].date, &v["StartTime"].date);
        When end;
        int64_t length = 0;
        bool days = false;
        if (has("DTEND") && ParseWhen(line("DTEND"), &end)) {
            Parts local = LocalOfWhen(d, end);
            if (!local.hasTime) {  // the end of an all-day event is the day after it
                local = FromSeconds(std::max(Seconds(local) - 86400, Seconds(s)));
                local.hasTime = false;
            }
            SetDayAndTime(local, &v["EndDate"].date, &v["EndTime"].date);
        } else if (has("DURATION") && ParseDuration(CalText(line("DURATION")), &length, &days)) {
            Parts local;
            if (!s.hasTime) {
                local = FromSeconds(Seconds(s) + std::max<int64_t>(length - 86400, 0));
                local.hasTime = false;
            } else if (start.form == When::kDate || start.form == When::kFloating) {
                local = FromSeconds(Seconds(s) + length);
            } else {
                local = LocalOf(MomentOfLocal(s) + length);
            }
            SetDayAndTime(local, &v["EndDate"].date, &v["EndTime"].date);
        }
        return true;
    }
    if (hasStart) SetDayAndTime(LocalOfWhen(d, start), &v["StartDate"].date, nullptr);
    When w;
    if (has("DUE") && ParseWhen(line("DUE"), &w)) SetDayAndTime(LocalOfWhen(d, w), &v["DueDate"].date, nullptr);
    if (has("COMPLETED") && ParseWhen(line("COMPLETED"), &w))
        SetDayAndTime(LocalOfWhen(d, w), &v["CompletedDate"].date, nullptr);
    const std::string status = has("STATUS") ? Upper(CalText(line("STATUS"))) : std::string();
    v["Completed"].number = status == "COMPLETED" || (status.empty() && (has("COMPLETED") ||
                                                                          (has("PERCENT-COMPLETE") && CalText(line("PERCENT-COMPLETE")) == "100")))
                                ? 1
                                : 0;
    if (has("PRIORITY")) v["Priority"].number = std::atoi(CalText(line("PRIORITY")).c_str());
    return true;
}

long LineOf(const Entry& e, const char* name) {
    auto it = e.line.find(name);
    return it == e.line.end() ? -1 : static_cast<long>(it->second);
}

void PutCal(doc::Document& d, Entry& e, const char* name, const std::string& value) {
    const long at = LineOf(e, name);
    if (at >= 0) {
        if (value.empty()) {
            d.lines[static_cast<size_t>(at)].removed = true;
            e.line.erase(name);
            return;
        }
        d.lines[static_cast<size_t>(at)].value = value;
        d.lines[static_cast<size_t>(at)].edited = true;
        return;
    }
    if (value.empty()) return;
    e.line[name] = d.Add(e.component, "", name, {}, value);
}

Parts LocalDayTime(double date, double time) {
    Parts p = PartsOf(date);
    p.h = p.mi = p.s = 0;
    p.hasTime = time != QS_NO_DATE;
    if (p.hasTime) {
        const long seconds = std::lround(std::fmod(time, 1.0) * 86400.0);
        p.h = static_cast<int>(seconds / 3600);
        p.mi = static_cast<int>(seconds / 60 % 60);
        p.s = static_cast<int>(seconds % 60);
    }
    return p;
}

// A to-do's date into a property: the date the device holds at the time of
// day the property had.
void PutDay(doc::Document& d, Entry& e, const char* name, double date, bool utc) {
    const long at = LineOf(e, name);
    if (date == QS_NO_DATE) {
        PutCal(d, e, name, "");
        return;
    }
    When form;
    form.form = utc ? When::kUtc : When::kDate;
    Parts local = LocalDayTime(date, QS_NO_DATE);
    if (at >= 0 && ParseWhen(d.lines[static_cast<size_t>(at)], &form) && form.form != When::kDate) {
        const Parts old = LocalOfWhen(d, form);
        local.h = old.h, local.mi = old.mi, local.s = old.s;
        local.hasTime = true;
    } else if (utc) {
        local.hasTime = true;
    }
    PutWhen(d, e.component, at, name, form, local);
}

void WriteEntry(uint32_t appType, doc::Document& d, Entry& e, const Values& want) {
    const Values& now = e.values;
    for (const auto& [field, name] : {std::pair{"Summary", "SUMMARY"}, std::pair{"Description", "DESCRIPTION"},
                                      std::pair{"Location", "LOCATION"}}) {
        if (appType == kToDo && std::strcmp(field, "Location") == 0) continue;
        if (Differs(now, want, {field})) PutCal(d, e, name, vcard::Escape(Out(TextOf(want, field))));
    }
    if (Differs(now, want, {"Private"})) {
        const bool on = NumberOf(want, "Private") != 0;
        if (on || LineOf(e, "CLASS") >= 0) PutCal(d, e, "CLASS", on ? "PRIVATE" : "PUBLIC");
    }
    if (appType == kSchedule) {
        When start;
        const long startLine = LineOf(e, "DTSTART");
        if (startLine < 0 || !ParseWhen(d.lines[static_cast<size_t>(startLine)], &start)) start.form = When::kFloating;
        const Parts newStart = LocalDayTime(DateOf(want, "StartDate"), DateOf(want, "StartTime"));
        const bool startChanged = Differs(now, want, {"StartDate", "StartTime"});
        const bool endChanged = Differs(now, want, {"EndDate", "EndTime"});
        if (startChanged && DateOf(want, "StartDate") != QS_NO_DATE)
            PutWhen(d, e.component, startLine, "DTSTART", start, newStart);
        const double endDate = DateOf(want, "EndDate");
        const long durationLine = LineOf(e, "DURATION");
        if (!endChanged && !(startChanged && durationLine >= 0)) return;
        Parts newEnd;
        if (endDate != QS_NO_DATE) {
            newEnd = LocalDayTime(endDate, DateOf(want, "EndTime"));
            if (!newEnd.hasTime && newStart.hasTime) {
                newEnd = FromSeconds(Seconds(newEnd) + 86400);  // the next midnight
            } else if (!newEnd.hasTime) {
                newEnd = FromSeconds(Seconds(newEnd) + 86400), newEnd.hasTime = false;  // the end is exclusive
            }
        }
        if (durationLine >= 0) {
            if (endDate == QS_NO_DATE) {
                PutCal(d, e, "DURATION", "");
                return;
            }
            int64_t length = Seconds(newEnd) - Seconds(newStart);
            if (newStart.hasTime && start.form != When::kFloating && start.form != When::kDate)
                length = MomentOfLocal(newEnd) - MomentOfLocal(newStart);
            PutCal(d, e, "DURATION", DurationText(length));
            return;
        }
        const long endLine = LineOf(e, "DTEND");
        if (endDate == QS_NO_DATE) {
            PutCal(d, e, "DTEND", "");
            return;
        }
        When endForm = start;
        if (endLine >= 0) ParseWhen(d.lines[static_cast<size_t>(endLine)], &endForm);
        PutWhen(d, e.component, endLine, "DTEND", endForm, newEnd);
        return;
    }
    if (Differs(now, want, {"StartDate"})) PutDay(d, e, "DTSTART", DateOf(want, "StartDate"), false);
    if (Differs(now, want, {"DueDate"})) PutDay(d, e, "DUE", DateOf(want, "DueDate"), false);
    if (Differs(now, want, {"CompletedDate"})) PutDay(d, e, "COMPLETED", DateOf(want, "CompletedDate"), true);
    if (Differs(now, want, {"Completed"})) {
        const bool done = NumberOf(want, "Completed") != 0;
        if (done || LineOf(e, "STATUS") >= 0 || LineOf(e, "COMPLETED") >= 0)
            PutCal(d, e, "STATUS", done ? "COMPLETED" : "NEEDS-ACTION");
    }
    if (Differs(now, want, {"Priority"})) {
        const int32_t p = NumberOf(want, "Priority");
        PutCal(d, e, "PRIORITY", p ? std::to_string(p) : std::string());
    }
}

// ---- Files

bool IsRecordKind(const std::string& name) {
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
    std::map<std::string, int> uses;
    std::vector<std::string> uids;
    for (size_t c : components) {
        uids.push_back(UidOf(d, c));
        ++uses[uids.back()];
    }
    std::vector<std::string> keys;
    for (size_t k = 0; k < components.size(); ++k) {
        const std::string& uid = uids[k];
        const bool usable = !uid.empty() && uses[uid] == 1 && uid[0] != '#';
        keys.push_back(usable ? uid : "#" + std::to_string(k + 1));
    }
    return keys;
}

bool ParseFile(uint32_t appType, std::string_view text, doc::Document* d, std::string* error) {
    if (appType != kContacts) {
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
    const std::vector<size_t> components = RecordComponents(appType, d);
    const std::vector<std::string> keys = Keys(d, components);
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == key || (key.empty() && k == 0)) {
            *component = components[k];
            return true;
        }
    return false;
}

std::string NewFile(uint32_t appType, const std::string& uid) {
    if (appType == kContacts)
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + vcard::Escape(uid) + "\r\nEND:VCARD\r\n";
    char stamp[32];
    const int64_t now = plat::UnixTime();
    const Parts p = FromSeconds(now);
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", p.y, p.m, p.d, p.h, p.mi, p.s);
    const std::string kind = KindName(appType);
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quen Software//PC Organiser//EN\r\nBEGIN:" + kind +
           "\r\nUID:" + vcard::Escape(uid) + "\r\nDTSTAMP:" + stamp + "\r\nEND:" + kind + "\r\nEND:VCALENDAR\r\n";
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

bool SameText(const std::string& pc, const std::string& incoming) {
    const std::string a = Out(pc), b = Out(incoming);
    if (a == b) return true;
    const std::u32string x = CodePoints(a), y = CodePoints(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i] && y[i] != U'\u30FB' && y[i] != U'?') return false;
    return true;
}

bool ReadRecords(uint32_t appType, std::string_view text, std::vector<FileRecord>* records, std::string* error) {
    records->clear();
    doc::Document d;
    if (!ParseFile(appType, text, &d, error)) return false;
    const std::vector<size_t> components = RecordComponents(appType, d);
    const std::vector<std::string> keys = Keys(d, components);
    for (size_t k = 0; k < components.size(); ++k) {
        FileRecord r;
        r.key = keys[k];
        r.digest = DigestText(appType, d, components[k]);
        if (appType == kContacts) {
            // A card with a value that does not read is that record's
            // problem; the file's other cards cross.
            Card card;
            if (!ReadCard(d, components[k], &card, &r.lost, &r.problem)) r.values.clear();
            else r.values = std::move(card.values);
        } else {
            Entry e;
            if (!ReadEntry(appType, d, components[k], &e, &r.lost, &r.problem)) r.values.clear();
            else r.values = std::move(e.values);
        }
        records->push_back(std::move(r));
    }
    return true;
}

std::string WriteRecord(uint32_t appType, std::string_view existing, const std::string& key, const Values& values,
                        const std::string& uid) {
    const std::string text = existing.empty() ? NewFile(appType, uid) : std::string(existing);
    doc::Document d;
    std::string error;
    size_t component = 0;
    if (!ParseFile(appType, text, &d, &error) || !FindRecord(appType, d, existing.empty() ? "" : key, &component))
        return {};
    std::vector<std::string> lost;
    if (appType == kContacts) {
        Card card;
        if (!ReadCard(d, component, &card, &lost, &error)) return {};
        WriteCard(d, card, values);
    } else {
        Entry e;
        std::string problem;
        ReadEntry(appType, d, component, &e, &lost, &problem);
        if (!problem.empty()) e.values = EmptyValues(appType);
        WriteEntry(appType, d, e, values);
    }
    return d.Text();
}

std::string RemoveRecord(uint32_t appType, std::string_view existing, const std::string& key, bool* left) {
    *left = false;
    doc::Document d;
    std::string error;
    size_t component = 0;
    if (!ParseFile(appType, existing, &d, &error) || !FindRecord(appType, d, key, &component)) return {};
    d.RemoveComponent(component);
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

std::string WriteRecord(uint32_t appType, std::string_view existing, const Values& values, const std::string& uid) {
    std::vector<FileRecord> records;
    std::string error;
    std::string key;
    if (!existing.empty() && ReadRecords(appType, existing, &records, &error)) key = records[0].key;
    return WriteRecord(appType, existing, key, values, uid);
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
