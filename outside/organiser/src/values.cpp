// Texts, readings and the comparison of field values (values.h).
#include "values.h"

#include <cmath>

#include "win/codepage.h"

namespace organiser {
namespace detail {
namespace {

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

}  // namespace

// UTF-8 to the suite's form; a text the code page cannot hold whole is
// noted in lost.
std::string In(std::string_view utf8, std::vector<std::string>* lost) {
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

namespace {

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

}  // namespace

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

}  // namespace detail

using namespace detail;

bool SameText(const std::string& pc, const std::string& incoming) {
    const std::string a = Out(pc), b = Out(incoming);
    if (a == b) return true;
    const std::u32string x = CodePoints(a), y = CodePoints(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i] && y[i] != U'\u30FB' && y[i] != U'?') return false;
    return true;
}

}  // namespace organiser
