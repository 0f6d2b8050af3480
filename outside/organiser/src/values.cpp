// Texts, readings and the comparison of field values (values.h).
#include "values.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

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

// Characters that code page 932 holds but that programs write with the
// code points of the JIS standard's own table (a wave dash, a minus, a
// double vertical line, the cent, pound and not signs), each with the
// code point the code page gives the same character.
constexpr std::pair<std::string_view, std::string_view> kJisForms[] = {
    {"\xE3\x80\x9C", "\xEF\xBD\x9E"},  // U+301C, U+FF5E
    {"\xE2\x88\x92", "\xEF\xBC\x8D"},  // U+2212, U+FF0D
    {"\xE2\x80\x96", "\xE2\x88\xA5"},  // U+2016, U+2225
    {"\xC2\xA2", "\xEF\xBF\xA0"},          // U+00A2, U+FFE0
    {"\xC2\xA3", "\xEF\xBF\xA1"},          // U+00A3, U+FFE1
    {"\xC2\xAC", "\xEF\xBF\xA2"},          // U+00AC, U+FFE2
};

// A text in the code points the code page holds its characters at.
std::string CodePageForms(std::string text) {
    if (win::GetACP() != 932) return text;
    for (const auto& [other, own] : kJisForms)
        for (size_t at = 0; (at = text.find(other, at)) != std::string::npos; at += own.size())
            text.replace(at, other.size(), own);
    return text;
}

}  // namespace

// UTF-8 to the suite's form; a text the code page cannot hold whole is
// noted in lost.
std::string In(std::string_view utf8, std::vector<std::string>* lost) {
    const std::string text = WithBreaks(utf8, "\n");
    const std::string own = CodePageForms(text);
    const std::string acp = plat::Utf8ToAcp(own);
    if (lost && plat::AcpToUtf8(acp) != own) lost->push_back(text);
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

namespace {

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string Utf8Of(char32_t c) {
    std::string out;
    AppendUtf8(out, c);
    return out;
}

constexpr char32_t kDefault = U'?', kMiddleDot = U'\u30FB';

// The file's text beside what crossed of it, character by character.
struct Crossed {
    std::u32string file;    // the file's characters
    std::u32string held;    // each as the code page gives it back ("?" when it lacks it)
    std::vector<bool> dot;  // the hand-held may give it back as the middle dot
};

// Whether a character of code page 932 lies outside JIS X 0208 (in its NEC
// and IBM rows), where the hand-held does not hold them all.
bool BeyondJis(std::string_view acp) {
    if (acp.size() != 2) return false;
    const auto lead = static_cast<unsigned char>(acp[0]);
    return lead == 0x87 || lead >= 0xED;
}

Crossed Cross(std::string_view fileUtf8) {
    Crossed c;
    const std::string text = WithBreaks(fileUtf8, "\n");
    c.file = CodePoints(text);
    c.held = CodePoints(Out(In(text)));
    if (c.held.size() != c.file.size()) {  // never, but each character alone then
        c.held.clear();
        for (char32_t ch : c.file) {
            const std::u32string one = CodePoints(Out(In(Utf8Of(ch))));
            c.held.push_back(one.size() == 1 ? one[0] : kDefault);
        }
    }
    c.dot.resize(c.file.size());
    const bool japanese = win::GetACP() == 932;
    for (size_t i = 0; i < c.file.size(); ++i) {
        if (c.file[i] < 0x80 || c.file[i] == kMiddleDot) continue;
        c.dot[i] = japanese && c.held[i] != kDefault && BeyondJis(plat::Utf8ToAcp(Utf8Of(c.file[i])));
    }
    return c;
}

// One side's characters aligned with the other's: the file's text
// (crossed) with what came back. Characters match when they are the same,
// when what came back is the file's character as the code page gave it,
// or the middle dot for one the hand-held may lack. An alignment keeps as
// many characters as it can, in as few runs of changes as it can, and a
// run that cuts into a word of stand-ins (characters the other side holds
// as "?" or the middle dot) counts more: the other side more likely added
// to such a word or took it away whole than changed it inside. `late`
// takes, among the alignments that do equally well, the one that matches
// each character as late as it can, else as early.
class Alignment {
public:
    Alignment(const Crossed& file, const std::u32string& back) : file_(file), back_(back) {
        standIn_.resize(file.file.size());
        for (size_t i = 0; i < file.file.size(); ++i) {
            standIn_[i] = (file.held[i] == kDefault && file.file[i] != kDefault) || file.dot[i];
            if (file.held[i] != file.file[i] && file.held[i] != kDefault) own_.emplace(file.held[i], file.file[i]);
        }
    }

    bool Matches(size_t i, size_t j) const {
        const char32_t b = back_[j];
        return b == file_.file[i] || b == file_.held[i] || (b == kMiddleDot && file_.dot[i]);
    }
    // A character that stands for itself alone: not one that stands in
    // for another.
    bool Plain(size_t i, size_t j) const {
        return Matches(i, j) && back_[j] != kDefault && back_[j] != kMiddleDot;
    }

    // The merged text of the file's characters [from, from + m) with
    // back's [from2, from2 + n), and which of those characters it keeps
    // (kept holds every character of the file); false when that is too
    // large to align.
    bool Merge(size_t from, size_t m, size_t from2, size_t n, bool late, std::u32string* out,
               std::vector<bool>* kept) const {
        constexpr size_t kMostCells = 1u << 20;
        if ((m + 1) * (n + 1) > kMostCells) return false;
        auto fileAt = [&](size_t i) { return late ? from + m - 1 - i : from + i; };
        auto backAt = [&](size_t j) { return late ? from2 + n - 1 - j : from2 + j; };
        // Whether a run of changes that starts or ends before the i-th
        // character taken cuts a word of stand-ins.
        auto cut = [&](size_t i) {
            const size_t at = late ? from + m - i : from + i;
            return at > 0 && at < standIn_.size() && standIn_[at - 1] && standIn_[at] ? 1 : 0;
        };
        // best[s][i][j]: the best score from file i and back j on, s 1
        // within a run of changes. A kept character counts more than any
        // number of runs; a run counts 1, and 1 more at each end that cuts.
        const int32_t keep = static_cast<int32_t>(3 * (m + n + 2));
        std::vector<int32_t> best[2];
        for (auto& b : best) b.assign((m + 1) * (n + 1), 0);
        auto at = [&](size_t i, size_t j) { return i * (n + 1) + j; };
        auto matchScore = [&](size_t i, size_t j, size_t s) {
            return keep - (s ? cut(i) : 0) + best[0][at(i + 1, j + 1)];
        };
        auto gapScore = [&](size_t i, size_t next, size_t s) { return best[1][next] - (s ? 0 : 1 + cut(i)); };
        best[1][at(m, n)] = -cut(m);
        for (size_t i = m + 1; i-- > 0;)
            for (size_t j = n + 1; j-- > 0;)
                for (size_t s = 0; s < 2; ++s) {
                    if (i == m && j == n) continue;
                    int32_t b = INT32_MIN;
                    if (i < m && j < n && Matches(fileAt(i), backAt(j))) b = matchScore(i, j, s);
                    if (i < m) b = std::max(b, gapScore(i, at(i + 1, j), s));
                    if (j < n) b = std::max(b, gapScore(i, at(i, j + 1), s));
                    best[s][at(i, j)] = b;
                }
        std::u32string merged;
        for (size_t i = 0, j = 0, s = 0; i < m || j < n;) {
            const int32_t here = best[s][at(i, j)];
            if (i < m && j < n && Matches(fileAt(i), backAt(j)) && here == matchScore(i, j, s)) {
                merged.push_back(file_.file[fileAt(i)]);
                (*kept)[fileAt(i)] = true;
                ++i, ++j, s = 0;
            } else if (i < m && here == gapScore(i, at(i + 1, j), s)) {
                ++i, s = 1;
            } else {
                merged.push_back(Added(backAt(j)));
                ++j, s = 1;
            }
        }
        if (late) std::reverse(merged.begin(), merged.end());
        *out = std::move(merged);
        return true;
    }

    // Whether the other side kept each word of stand-ins whole or not at
    // all: of a word it kept in part, which of the same stand-ins it kept
    // cannot be told.
    bool WordsWhole(const std::vector<bool>& kept) const {
        for (size_t i = 0; i < standIn_.size();) {
            if (!standIn_[i]) {
                ++i;
                continue;
            }
            size_t end = i;
            bool any = false, all = true;
            for (; end < standIn_.size() && standIn_[end]; ++end) any = any || kept[end], all = all && kept[end];
            if (any && !all) return false;
            i = end;
        }
        return true;
    }

    // A character the other side added, in the code point the file gives
    // the same character.
    char32_t Added(size_t j) const {
        auto it = own_.find(back_[j]);
        return it == own_.end() ? back_[j] : it->second;
    }

private:
    const Crossed& file_;
    const std::u32string& back_;
    std::vector<bool> standIn_;
    std::map<char32_t, char32_t> own_;  // the code page's code point to the file's
};

}  // namespace

bool TextToWrite(std::string_view fileUtf8, std::string_view acp, std::string* utf8) {
    const std::string back = Out(acp);
    const Crossed file = Cross(fileUtf8);
    if (file.file == file.held && std::find(file.dot.begin(), file.dot.end(), true) == file.dot.end()) {
        *utf8 = back;  // every character crossed as itself
        return true;
    }
    const std::u32string b = CodePoints(back);
    const Alignment align(file, b);
    // What both kept as it was at either end needs no alignment, but for a
    // word of stand-ins or question marks at its edge: where a change
    // beside it went cannot be told without it.
    size_t head = 0, tail = 0;
    const size_t m = file.file.size(), n = b.size();
    while (head < m && head < n && align.Matches(head, head)) ++head;
    while (head > 0 && !align.Plain(head - 1, head - 1)) --head;
    while (tail < m - head && tail < n - head && align.Matches(m - 1 - tail, n - 1 - tail)) ++tail;
    while (tail > 0 && !align.Plain(m - tail, n - tail)) --tail;
    std::u32string early, late;
    std::vector<bool> keptEarly(m, true), keptLate(m, true);
    for (size_t i = head; i < m - tail; ++i) keptEarly[i] = keptLate[i] = false;
    if (!align.Merge(head, m - head - tail, head, n - head - tail, false, &early, &keptEarly) ||
        !align.Merge(head, m - head - tail, head, n - head - tail, true, &late, &keptLate) || early != late ||
        !align.WordsWhole(keptEarly) || !align.WordsWhole(keptLate))
        return false;
    std::u32string merged = file.file.substr(0, head) + early + file.file.substr(m - tail);
    utf8->clear();
    for (char32_t c : merged) AppendUtf8(*utf8, c);
    return true;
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
    // The PC's text holds "?" where its code page lacks a character: only
    // the middle dot stands in for one, which the hand-held lacks.
    const bool japanese = win::GetACP() == 932;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i] && !(japanese && y[i] == kMiddleDot && BeyondJis(plat::Utf8ToAcp(Utf8Of(x[i])))))
            return false;
    return true;
}

}  // namespace organiser
