// Reading and writing contacts as vCards (cards.h).
#include "cards.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "dates.h"
#include "values.h"
#include "vcard.h"

namespace organiser::detail {
namespace {

// A vCard date: 1985-04-12, 19850412, optionally followed by a time.
bool ParseCardDate(std::string_view v, double* out) {
    // Digits are gathered up to a T and other characters are skipped, so 1985-04-12T10:30 and
    // 19850412 both give 19850412.
    std::string digits;
    for (char c : v) {
        if (c == 'T') break;
        if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    // A partial date such as 1985-04 yields six digits and is refused. On refusal *out is not
    // written, so ReadCard's Birthday keeps the value EmptyValues gave it.
    if (digits.size() != 8 || v.substr(0, 2) == "--") return false;
    const int y = std::stoi(digits.substr(0, 4)), m = std::stoi(digits.substr(4, 2)), d = std::stoi(digits.substr(6, 2));
    // OLE dates start at the year 100, so an earlier year has no value to store.
    if (y < 100 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    *out = OleDay(y, m, d);
    return true;
}

// A card line's value in UTF-8, escapes in place.
bool CardValue(const doc::Line& l, std::string* utf8, bool* binary, std::string* why, bool* characters = nullptr) {
    vcard::Encoded how;
    how.encoding = Upper(l.ParamValue("ENCODING"));
    how.charset = l.ParamValue("CHARSET");
    return vcard::Decode(l.value, how, utf8, binary, why, characters);
}

// Gives an empty string both for a value that does not decode and for a binary one; a caller that
// must tell these apart has to use CardValue.
std::string CardText(const doc::Line& l) {
    std::string utf8, why;
    bool binary = false;
    if (!CardValue(l, &utf8, &binary, &why) || binary) return {};
    return vcard::Text(utf8);
}
// Splits the value before unescaping matters to the caller, and gives no parts at all for an
// undecodable or binary value. Callers therefore check the size or resize before they index.
std::vector<std::string> CardParts(const doc::Line& l) {
    std::string utf8, why;
    bool binary = false;
    if (!CardValue(l, &utf8, &binary, &why) || binary) return {};
    return vcard::Components(utf8);
}

// A telephone number without its "tel:" scheme.
std::string Number(const std::string& value) {
    // The scheme is compared without regard to case: tel:+4930 gives +4930. WriteCard puts the
    // scheme back when the line has one.
    return Upper(value.substr(0, 4)) == "TEL:" ? value.substr(4) : value;
}

// The address text of an ADR value (its parts but the postal code, joined
// with ", ") and its postal code.
const size_t kAddressParts[] = {0, 1, 2, 3, 4, 6};
// Empty and absent parts leave no separator behind. The parts {"", "", "1 Main St", "Springfield",
// "", "12345", "USA"} give "1 Main St, Springfield, USA"; index 5, the postal code, is a field of
// its own.
std::string AddressText(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i : kAddressParts) {
        if (i >= parts.size() || parts[i].empty()) continue;
        if (!text.empty()) text += ", ";
        text += parts[i];
    }
    return text;
}

// N holds family, given, additional, prefix and suffix in that order, while the full name starts
// with the prefix: {"Smith", "Ann", "B", "Dr", "Jr"} becomes "Dr Ann B Smith Jr".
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
    // npos is the largest size_t, so the first blank found beats it, and the second kind wins only
    // when it stands earlier. The width is in bytes, since the full-width blank takes three in
    // UTF-8.
    size_t at = std::string::npos, width = 0;
    for (const auto& [blank, n] : {std::pair{" ", 1u}, std::pair{"\xE3\x80\x80", 3u}})
        if (const size_t f = utf8.find(blank); f < at) at = f, width = n;
    if (at == std::string::npos) return {utf8, {}};
    return {utf8.substr(0, at), utf8.substr(at + width)};
}

// A SORT-AS parameter's parts, in the order of the property's parts; some
// write them in one value separated by ";".
std::vector<std::string> SortAs(const doc::Line& l) {
    // Empty pieces are kept so that positions still match the property's parts: "Sato;;Maria"
    // gives three parts, the middle one empty. Without the parameter the result is empty.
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

}  // namespace

// Decodes the component's properties first, then picks the line for each field and records its
// index in card->line, which WriteCard later uses to find where to write. It fails only on a value
// whose characters do not read; the card is then partly filled.
bool ReadCard(const doc::Document& d, size_t component, Card* card, std::vector<std::string>* lost, std::string* error) {
    card->component = component;
    card->values = EmptyValues(kContacts);
    Values& v = card->values;
    card->left = d.Unreadable(component);
    // A line whose value does not read is left as it is, and no field is
    // read from it.
    std::vector<size_t> props;
    for (size_t i : d.Properties(component)) {
        std::string utf8, why;
        bool binary = false, characters = false;
        // Unreadable characters reject the whole card, with the line number in the error. Another
        // decoding failure only adds the line to card->left, and the rest of the card is still
        // read.
        if (!CardValue(d.lines[i], &utf8, &binary, &why, &characters)) {
            if (characters) {
                *error = "line " + std::to_string(d.lines[i].number) + " " + why;
                return false;
            }
            card->left.push_back(d.Told(i, why));
            continue;
        }
        props.push_back(i);
        if (d.lines[i].name == "VERSION" && card->version.empty()) card->version = utf8;
    }
    // The version decides how values and types are written back, so a card that names none is
    // handled as 3.0.
    if (card->version.empty()) card->version = "3.0";
    auto text = [&](size_t i) { return In(CardText(d.lines[i]), lost); };
    // Searches props rather than the whole component, so a line that did not decode is never tied
    // to a field. A later change to that field then adds a new line instead of overwriting the
    // unreadable one.
    auto first = [&](const char* name) -> long {
        for (size_t i : props)
            if (d.lines[i].name == name) return static_cast<long>(i);
        return -1;
    };
    const long fn = first("FN"), n = first("N");
    // The lines are recorded even when their values are empty, so that a new name goes into the
    // existing FN and N and does not add second ones.
    if (fn >= 0) card->line["FN"] = static_cast<size_t>(fn);
    if (n >= 0) card->line["N"] = static_cast<size_t>(n);
    // A text field: its value, and the file's own text beside it.
    auto put = [&](const char* field, const std::string& utf8) {
        // The UTF-8 text is kept beside the converted one because WriteCard hands it to
        // TextToWrite, together with the wanted text, to work out what to write.
        card->utf8[field] = utf8;
        v[field] = TextValue(In(utf8, lost));
    };
    // An empty FN counts as missing for reading, and the name is then built from N. If neither is
    // there, FullName gets no utf8 entry.
    if (fn >= 0 && !CardText(d.lines[static_cast<size_t>(fn)]).empty())
        put("FullName", CardText(d.lines[static_cast<size_t>(fn)]));
    else if (n >= 0)
        put("FullName", NameFromParts(CardParts(d.lines[static_cast<size_t>(n)])));
    // Company and department are the first two parts of one ORG line, so both fields point at the
    // same index and WriteCard has to write them together.
    if (const long org = first("ORG"); org >= 0) {
        card->line["Company"] = card->line["Department"] = static_cast<size_t>(org);
        const auto parts = CardParts(d.lines[static_cast<size_t>(org)]);
        if (!parts.empty()) put("Company", parts[0]);
        if (parts.size() > 1) put("Department", parts[1]);
    }
    for (const auto& [field, name] : {std::pair{"JobTitle", "TITLE"}, std::pair{"Notes", "NOTE"},
                                      std::pair{"Categories", "CATEGORIES"}}) {
        if (const long i = first(name); i >= 0) {
            card->line[field] = static_cast<size_t>(i);
            put(field, CardText(d.lines[static_cast<size_t>(i)]));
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
    // SORT-AS follows N's order of family, given, additional, but a reading puts the middle part
    // before the given one, hence 0, 2, 1. The resize makes these indices valid for a shorter
    // list: "Sato;Hanako" gives "Sato Hanako".
    if (n >= 0 && d.lines[static_cast<size_t>(n)].Find("SORT-AS")) {
        card->line["N;SORT-AS"] = static_cast<size_t>(n);
        auto parts = SortAs(d.lines[static_cast<size_t>(n)]);
        parts.resize(std::max<size_t>(parts.size(), 3));
        sortAs = JoinReading({parts[0], parts[2], parts[1]});
    }
    // The first such SOUND line is the one read and later updated; further ones are passed over.
    for (size_t i : props)
        if (IsIrmcName(d.lines[i])) {
            card->line["SOUND;X-IRMC-N"] = i;
            auto parts = CardParts(d.lines[i]);
            parts.resize(std::max<size_t>(parts.size(), 3));
            irmc = JoinReading({parts[0], parts[2], parts[1]});
            break;
        }
    // The first source that is not empty wins, with the X-PHONETIC properties ahead of the others.
    // The lines of the losing sources stay in card->line, so WriteNameReading can bring them in
    // step.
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
    // ORG's SORT-AS serves as the fallback, used when X-PHONETIC-ORG is absent or empty.
    if (v["CompanyReading"].text.empty() && !orgSortAs.empty()) v["CompanyReading"] = TextValue(In(orgSortAs, lost));
    if (const long i = first("BDAY"); i >= 0) {
        // The line is recorded whether or not its date parses. A BDAY of --0412 sets no date, yet
        // a birthday given later replaces that line rather than adding another.
        card->line["Birthday"] = static_cast<size_t>(i);
        ParseCardDate(CardText(d.lines[static_cast<size_t>(i)]), &v["Birthday"].date);
    }
    if (const long i = first("CLASS"); i >= 0) {
        card->line["Private"] = static_cast<size_t>(i);
        const std::string c = Upper(CardText(d.lines[static_cast<size_t>(i)]));
        // CONFIDENTIAL also reads as private. As long as the flag does not change, WriteCard
        // leaves the line alone and the finer word survives.
        v["Private"].number = c == "PRIVATE" || c == "CONFIDENTIAL" ? 1 : 0;
    }
    // Takes the first slot that has no line yet, in the order given. When the slots are all taken
    // the number goes into no field, and its line stays in the document as it was. No utf8 entry
    // is made, which is why WriteCard compares telephone fields directly.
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
            // The order of these tests matters, since a line may carry several types: WORK with
            // FAX must become a fax, and WORK with CELL a mobile number. A fax without HOME tries
            // the business slot first.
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
                // Numbers typed HOME and those without a known type end here. Three of them on an
                // otherwise empty card fill HomePhone, HomePhone2 and BusinessPhone.
                fill({"HomePhone", "HomePhone2", "BusinessPhone", "BusinessPhone2"}, i);
            }
        } else if (p.name == "ADR") {
            const bool work = p.HasType("WORK");
            const char* a = work ? "BusinessAddress" : "HomeAddress";
            const char* c = work ? "BusinessPostalCode" : "HomePostalCode";
            // The first address of each kind is the one read; an address without WORK counts as a
            // home address. Later ones are neither read nor changed.
            if (card->line.count(a)) continue;
            card->line[a] = card->line[c] = i;
            const auto parts = CardParts(p);
            put(a, AddressText(parts));
            put(c, parts.size() > 5 ? parts[5] : std::string());
        } else if (p.name == "EMAIL" && emails < 3) {
            // The counter goes up before it is used, so the names run from Email1 to Email3. A
            // fourth address keeps its line but gets no field.
            const std::string field = "Email" + std::to_string(++emails);
            card->line[field] = i;
            put(field.c_str(), CardText(d.lines[i]));
        }
    }
    return true;
}

namespace {

bool IsOld(const std::string& version) { return version.rfind("2.", 0) == 0; }

// Writes a value (3.0 escaped form) into a card line, in the form its card
// version takes: a 2.1 value unescaped, quoted-printable when it holds line
// breaks or other than ASCII, its breaks in the form the line's value had
// (CR LF for one that had none).
void SetCardValue(doc::Line& l, const std::string& version, const std::string& escaped) {
    // The old break form has to be taken before the parameters are filtered, because ENCODING and
    // the old value are both about to be replaced.
    std::string lineBreak = Upper(l.ParamValue("ENCODING")) == "QUOTED-PRINTABLE" ? vcard::QuotedBreak(l.value) : "";
    if (lineBreak.empty()) lineBreak = "\r\n";
    std::vector<doc::Param> params;
    // CHARSET and ENCODING describe the old value's bytes and would misdescribe the new one. Other
    // parameters, such as TYPE and SORT-AS, are kept.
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
        // Undoes the 3.0 escapes: an escaped comma becomes a bare comma and an escaped n a line
        // break. An escaped semicolon stays escaped, because a bare one would separate components.
        // A lone backslash at the end is copied as it is.
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            const char next = escaped[++i];
            if (next == 'n' || next == 'N') plain += lineBreak;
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
    // Text that is plain ASCII but has line breaks gets ENCODING without CHARSET; only other
    // characters need the character set named.
    if (!ascii) l.params.push_back({"CHARSET", {"UTF-8"}, false, {}});
    l.params.push_back({"ENCODING", {"QUOTED-PRINTABLE"}, false, {}});
    l.value = vcard::QuotedPrintable(plain);
}

// For WORK and VOICE a 2.x card gets two TYPE parameters of one value each, later versions one
// parameter with both values, in lower case for 4.0. An empty list gives no parameter, not an
// empty TYPE.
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
            // The line is flagged and not erased from the vector, since card.line and other
            // holders keep indices into d.lines that would shift. Dropping the map entry makes a
            // later write of this field add a fresh line.
            d.lines[it->second].removed = true;
            card.line.erase(it);
        } else {
            // The types argument is not used here: an existing line keeps the types it came with,
            // even if its slot would normally get others.
            SetCardValue(d.lines[it->second], card.version, escaped);
        }
        return;
    }
    if (escaped.empty()) return;
    // A line added before the card's END leaves the card's other lines where they are.
    const size_t at = d.Add(card.component, "", name, Types(card.version, types), "");
    // The line is added empty and then filled through SetCardValue, so new and existing lines get
    // the same encoding for the version.
    SetCardValue(d.lines[at], card.version, escaped);
    card.line[field] = at;
}

// Escapes a list value's items but keeps the commas between them.
std::string EscapedList(const std::string& utf8) {
    // Escape guards each comma with a backslash, and the loop takes that backslash out again, so
    // "Family,Friends" stays two items. Semicolons and line breaks remain escaped.
    std::string out = vcard::Escape(utf8);
    for (size_t at = 0; (at = out.find("\\,", at)) != std::string::npos;) out.erase(at, 1);
    return out;
}

// Puts parts, in the order of the property's parts, into its SORT-AS
// parameter, in the form the parameter had; no parts, no parameter.
void PutSortAs(doc::Line& l, std::vector<std::string> parts) {
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    auto p = std::find_if(l.params.begin(), l.params.end(), [](const doc::Param& q) { return q.name == "SORT-AS"; });
    // Without an existing SORT-AS nothing is written; this function updates the parameter but
    // never adds one.
    if (p == l.params.end()) return;
    l.edited = true;
    if (parts.empty()) {
        l.params.erase(p);
        return;
    }
    // A quoted parameter value cannot contain a double quote, so these are dropped from the parts.
    for (std::string& part : parts) part.erase(std::remove(part.begin(), part.end(), '"'), part.end());
    // A single value with a semicolon, such as "Sato;Hanako", is joined into one value again;
    // otherwise each part becomes a value of its own.
    const bool oneValue = p->values.size() == 1 && p->values[0].find(';') != std::string::npos;
    if (!oneValue) {
        p->values = parts;
        return;
    }
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? ";" : "") + parts[i];
    p->values = {joined};
}

// The removed flag must be checked as well as the map. When company and department are both
// cleared, PutCard removes the ORG line and the Company entry, but the ORG;SORT-AS entry still
// points at that line.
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
    // The X-PHONETIC properties are written when the card has one of them, or when it has no
    // reading property at all. A card with just SORT-STRING does not gain them.
    if (phonetic || !(sortString || sortAs || irmc)) {
        std::string parts[3] = {family, {}, rest};
        // A card that gives a middle part gets the middle of three words.
        if (Holds(d, card, kPhonetic[1]))
            if (const auto [middle, given] = SplitReading(rest); !given.empty()) parts[1] = middle, parts[2] = given;
        // With a middle property held, "Sato Maria Hanako" is stored as Sato, Maria and Hanako;
        // without one the first name gets "Maria Hanako". An empty part removes its line, or adds
        // none.
        for (size_t k = 0; k < 3; ++k) PutCard(d, card, kPhonetic[k], kPhonetic[k], {}, vcard::Escape(parts[k]));
    }
    if (sortString) PutCard(d, card, "SORT-STRING", "SORT-STRING", {}, vcard::Escape(reading));
    if (sortAs) PutSortAs(d.lines[card.line["N;SORT-AS"]], {family, rest});
    if (irmc) {
        // The prefix and suffix components are kept. The additional name is cleared because rest
        // already contains it, and the line is removed once no component has text.
        std::vector<std::string> parts = CardParts(d.lines[card.line["SOUND;X-IRMC-N"]]);
        parts.resize(std::max<size_t>(parts.size(), 5));
        parts[0] = family;
        parts[1] = rest;
        parts[2].clear();
        const bool empty = std::all_of(parts.begin(), parts.end(), [](const std::string& x) { return x.empty(); });
        PutCard(d, card, "SOUND;X-IRMC-N", "SOUND", {}, empty ? std::string() : vcard::JoinComponents(parts));
    }
}

// An existing SORT-AS alone is enough to hold the reading. X-PHONETIC-ORG is updated if present
// and added only when there is no SORT-AS.
void WriteCompanyReading(doc::Document& d, Card& card, const std::string& reading) {
    const bool sortAs = Holds(d, card, "ORG;SORT-AS");
    if (Holds(d, card, "X-PHONETIC-ORG") || !sortAs)
        PutCard(d, card, "X-PHONETIC-ORG", "X-PHONETIC-ORG", {}, vcard::Escape(reading));
    if (sortAs) {
        doc::Line& org = d.lines[card.line["ORG;SORT-AS"]];
        // Only the first part belongs to the company; the sort keys of the units after it are
        // kept.
        std::vector<std::string> parts = SortAs(org);
        parts.resize(std::max<size_t>(parts.size(), 1));
        parts[0] = reading;
        PutSortAs(org, parts);
    }
}

}  // namespace

// Compares each field with card.values and sends the changes through PutCard, which keeps
// card.line current. card.values itself is not updated, so a second call would still compare with
// what ReadCard found. Names and ORG are written before the readings, whose SORT-AS parameters sit
// on the same lines.
void WriteCard(doc::Document& d, Card& card, const Values& want) {
    const Values& now = card.values;
    // The text a field that changed is written with; false when it did not
    // change, or keeps its text since what the other side kept of it
    // cannot be told.
    auto changed = [&](const char* field, std::string* utf8) {
        if (!Differs(now, want, {field})) return false;
        const std::string acp = TextOf(want, field);
        auto it = card.utf8.find(field);
        if (it == card.utf8.end()) {
            *utf8 = Out(acp);
            return true;
        }
        if (TextToWrite(it->second, acp, utf8)) return true;
        // The field is left as the file has it and its name is reported to the caller through
        // unclear.
        card.unclear.push_back(field);
        return false;
    };
    if (std::string name; changed("FullName", &name)) {
        // A card keeps its FN, empty for a contact without a name: vCard
        // 3.0 and 4.0 require it.
        if (name.empty() && card.line.count("FN")) SetCardValue(d.lines[card.line["FN"]], card.version, "");
        else PutCard(d, card, "FN", "FN", {}, name.empty() ? "" : vcard::Escape(name));
        // N follows: the last word is the family name; a prefix and a
        // suffix that the name still holds stay.
        std::vector<std::string> parts(5);
        if (card.line.count("N")) {
            parts = CardParts(d.lines[card.line["N"]]);
            parts.resize(std::max<size_t>(parts.size(), 5));
        }
        std::string rest = name;
        // Takes a prefix or suffix off rest when the new name still has it as a separate word, and
        // clears the part when it does not. With Dr and Jr in N, "Dr Ann Mary Smith Jr" leaves
        // "Ann Mary Smith", which splits into family Smith and given "Ann Mary".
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
        // A name of one word becomes the family name, with no given name.
        parts[0] = space == std::string::npos ? rest : rest.substr(space + 1);
        parts[1] = space == std::string::npos ? std::string() : rest.substr(0, space);
        parts[2].clear();
        // N is required in 2.1 and 3.0 but optional in 4.0, so a 4.0 card without one is not given
        // one.
        if (card.line.count("N") || card.version != "4.0") PutCard(d, card, "N", "N", {}, vcard::JoinComponents(parts));
    }
    std::string company, department;
    // Both calls are made before the test, as each fills its own text and may add to unclear;
    // joined by || the second could be skipped.
    const bool companyChanged = changed("Company", &company), departmentChanged = changed("Department", &department);
    if (companyChanged || departmentChanged) {
        std::vector<std::string> parts;
        if (card.line.count("Company")) parts = CardParts(d.lines[card.line["Company"]]);
        parts.resize(std::max<size_t>(parts.size(), 2));
        // An unchanged half, and units after the department, keep the text the ORG line had.
        if (companyChanged) parts[0] = company;
        if (departmentChanged) parts[1] = department;
        while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
        const bool empty = parts.size() == 1 && parts[0].empty();
        PutCard(d, card, "Company", "ORG", {}, empty ? std::string() : vcard::JoinComponents(parts));
        if (card.line.count("Company")) card.line["Department"] = card.line["Company"];
    }
    if (Differs(now, want, {"NameReading"})) WriteNameReading(d, card, Out(TextOf(want, "NameReading")));
    if (Differs(now, want, {"CompanyReading"})) WriteCompanyReading(d, card, Out(TextOf(want, "CompanyReading")));
    for (const auto& [field, name] : {std::pair{"JobTitle", "TITLE"}, std::pair{"Notes", "NOTE"}})
        if (std::string text; changed(field, &text)) PutCard(d, card, field, name, {}, vcard::Escape(text));
    if (std::string text; changed("Categories", &text)) PutCard(d, card, "Categories", "CATEGORIES", {}, EscapedList(text));
    if (Differs(now, want, {"Birthday"})) {
        const double date = DateOf(want, "Birthday");
        std::string text;
        if (date != QS_NO_DATE) {
            const Parts p = PartsOf(date);
            // The date keeps the style of the line it replaces: a value without dashes stays like
            // 19850412, while a new BDAY is written like 1985-04-12.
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
        // PUBLIC is written only over a CLASS line that exists.
        if (on || card.line.count("Private")) PutCard(d, card, "Private", "CLASS", {}, on ? "PRIVATE" : "PUBLIC");
    }
    const std::pair<const char*, std::vector<const char*>> phones[] = {
        {"BusinessPhone", {"WORK", "VOICE"}}, {"BusinessPhone2", {"WORK", "VOICE"}}, {"HomePhone", {"HOME", "VOICE"}},
        {"HomePhone2", {"HOME", "VOICE"}},    {"MobilePhone", {"CELL"}},           {"Pager", {"PAGER"}},
        {"BusinessFax", {"WORK", "FAX"}},     {"HomeFax", {"HOME", "FAX"}}};
    for (const auto& [field, types] : phones) {
        if (!Differs(now, want, {field})) continue;
        std::string number = vcard::Escape(Out(TextOf(want, field)));
        // The prefix is copied from the old value, so its spelling, tel: or TEL:, is kept.
        if (!number.empty() && card.line.count(field) && Upper(d.lines[card.line[field]].value.substr(0, 4)) == "TEL:")
            number = d.lines[card.line[field]].value.substr(0, 4) + number;
        PutCard(d, card, field, "TEL", types, number);
    }
    for (const auto& [a, c, type] : {std::tuple{"HomeAddress", "HomePostalCode", "HOME"},
                                     std::tuple{"BusinessAddress", "BusinessPostalCode", "WORK"}}) {
        std::string address, code;
        const bool addressChanged = changed(a, &address), codeChanged = changed(c, &code);
        if (!addressChanged && !codeChanged) continue;
        std::vector<std::string> parts;
        if (card.line.count(a)) parts = CardParts(d.lines[card.line[a]]);
        parts.resize(std::max<size_t>(parts.size(), 7));
        if (addressChanged) {
            // The parts the address had take its pieces again when it has
            // as many; otherwise it all goes into the street.
            std::vector<size_t> held;
            // Notes which parts had text before they are cleared, so the new pieces can go back to
            // the same places. The postal code at index 5 is not among them and survives the
            // clearing.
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
            // With street, city and country held, "2 Oak St, Springfield, USA" has three pieces
            // and each returns to its part. With two pieces the match is unknown, and the whole
            // text goes into the street at index 2.
            if (pieces.size() == held.size() && held.size() > 1) {
                for (size_t k = 0; k < held.size(); ++k) parts[held[k]] = pieces[k];
            } else {
                parts[2] = address;
            }
        }
        if (codeChanged) parts[5] = code;
        const bool empty = std::all_of(parts.begin(), parts.end(), [](const std::string& s) { return s.empty(); });
        PutCard(d, card, a, "ADR", {type}, empty ? std::string() : vcard::JoinComponents(parts));
        // The postal code shares the address line, so its entry must follow when that line is
        // added or removed.
        if (card.line.count(a)) card.line[c] = card.line[a];
        else card.line.erase(c);
    }
    for (const char* field : {"Email1", "Email2", "Email3"})
        if (std::string text; changed(field, &text)) PutCard(d, card, field, "EMAIL", {"INTERNET"}, vcard::Escape(text));
}

}  // namespace organiser::detail
