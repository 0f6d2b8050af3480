// Device text conversions.
#include "stethix/textconv.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qsutil/sjis.h"
#include "win/codepage.h"

using win::BYTE;
using win::WORD;

namespace {

// Bytes 0xA0 to 0xDF are left as single characters, which is where Shift-JIS has its half-width
// kana; without that gap Walk would swallow the byte after each of them.
bool IsLead(BYTE b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

struct Range {
    WORD first, last;
};

bool InRanges(WORD code, const Range* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (code >= ranges[i].first && code <= ranges[i].last) return true;
    }
    return false;
}

// A run of consecutive codes on one side matched by a run on the other.
struct Pair {
    WORD from, last, to;
};

// Codes that skip 0x7F in their trail byte: a run over 0x7F continues at
// 0x80 on both sides.
WORD Step(WORD code, int n) {
    while (n-- > 0) code = ((code & 0xFF) == 0x7E) ? static_cast<WORD>(code + 2) : static_cast<WORD>(code + 1);
    return code;
}
// Counts in Step's terms, so both sides of a pair skip 0x7F alike: from 0xEC9F to 0xECDE it is 63,
// and 63 steps from 0x8340 reach 0x8380, not 0x837F.
int Distance(WORD from, WORD code) {
    int n = 0;
    while (from < code) from = Step(from, 1), ++n;
    return n;
}

// Two PC runs may share a device run: 0xFA40 and 0xEEEF both become 0xED6A. kToPC leads back to
// just one of them, so 0xFA40 returns as 0xEEEF after a round trip.
constexpr Pair kToDevice[] = {
    {0x8740, 0x8753, 0xED40}, {0x8754, 0x875D, 0xED5E}, {0xEEEF, 0xEEF8, 0xED6A},
    {0xFA40, 0xFA49, 0xED6A}, {0xFA4A, 0xFA53, 0xED5E},
};
// The range 0xED40 to 0xED75 covers the codes kToDevice produces; refusing it on input keeps a PC
// code there from being mistaken for a converted one.
constexpr Range kNoDeviceForm[] = {
    {0x875F, 0x8775}, {0x877E, 0x877E}, {0x8780, 0x879C}, {0xED40, 0xED75}, {0xFA54, 0xFC4B},
};
// The first two runs bring 83 and 86 codes to the hiragana and katakana and have no counterpart in
// kToDevice, so that mapping goes one way.
constexpr Pair kToPC[] = {
    {0xEC40, 0xEC93, 0x829F}, {0xEC9F, 0xECF4, 0x8340}, {0xED40, 0xED53, 0x8740},
    {0xED5E, 0xED67, 0x8754}, {0xED6A, 0xED73, 0xEEEF},
};
constexpr Range kNoPCForm[] = {
    {0x81AD, 0x81AE}, {0x8240, 0x8241}, {0x824B, 0x824E}, {0x8259, 0x825F}, {0x82FC, 0x82FC},
    {0x83B7, 0x83BC}, {0x83D7, 0x83FC}, {0x8461, 0x846C}, {0x84CF, 0x84FB}, {0x9873, 0x987E},
    {0x9880, 0x9890}, {0x9892, 0x989E}, {0xEB40, 0xEB58}, {0xEB5B, 0xEB7E}, {0xEB80, 0xEBDD},
    {0xEBDF, 0xEBFC}, {0xEC95, 0xEC9E}, {0xECF5, 0xECFC}, {0xED54, 0xED5D}, {0xED68, 0xED69},
    {0xED74, 0xED75}, {0xEF40, 0xEF7E}, {0xEF80, 0xEFF9}, {0xFB20, 0xFB3F}, {0xFC5C, 0xFC5C},
    {0xFC80, 0xFCFE},
};

template <size_t P, size_t R>
WORD MapCode(WORD code, const Pair (&pairs)[P], const Range (&none)[R]) {
    // The refused ranges are tested before the pairs and win if both hold a code. A code found in
    // neither table passes unchanged.
    if (InRanges(code, none, R)) return VTEXT_NO_FORM;
    for (const Pair& p : pairs) {
        // A run compares plain numbers and so spans 0xEC7F, which is not a character. Without the
        // 0x7F test, Distance would count it as 63 and give it the same result as 0xEC80.
        if (code >= p.from && code <= p.last && (code & 0xFF) != 0x7F) return Step(p.to, Distance(p.from, code));
    }
    return code;
}

// Full-width forms of 0x20-0x7E, in ASCII order: the width conversion of
// the utility library gives them.
const std::array<WORD, 95>& FullAscii() {
    static const std::array<WORD, 95> table = [] {
        std::array<WORD, 95> t{};
        for (int c = 0x20; c <= 0x7E; ++c) {
            const char one[2] = {static_cast<char>(c), 0};
            CString full;
            ApplyT5Conversion(one, full);
            // An entry stays 0 when the conversion does not give exactly two bytes; FullOf then
            // returns 0 and ToVorlenReading drops the character.
            if (full.GetLength() == 2)
                t[c - 0x20] = static_cast<WORD>((static_cast<BYTE>(full[0]) << 8) | static_cast<BYTE>(full[1]));
        }
        return t;
    }();
    return table;
}

// The ASCII character of a full-width code, or 0.
char AsciiOf(WORD code) {
    if (code == 0x8167) return '"';
    if (code == 0x8165) return '\'';
    for (int i = 0; i < 95; ++i) {
        if (FullAscii()[i] == code) return static_cast<char>(0x20 + i);
    }
    return 0;
}

// The kana in code order (katakana from 0x8340, skipping 0x837F;
// hiragana the first 83 of them from 0x829F) with their half-width
// forms: the base byte and a voicing mark (0 for none).
struct Kana {
    BYTE base, mark;
};
constexpr BYTE kDaku = 0xDE, kHandaku = 0xDF;
// The position stands for the code, so an entry cannot move or be left out. Some bases occur twice
// without a mark, such as 0xB2 at index 3 and again at 79; a search from the front finds the
// common kana first, except for 0xDC, where the small one leads.
constexpr Kana kKana[] = {
    {0xA7, 0}, {0xB1, 0}, {0xA8, 0}, {0xB2, 0}, {0xA9, 0}, {0xB3, 0}, {0xAA, 0}, {0xB4, 0}, {0xAB, 0},
    {0xB5, 0}, {0xB6, 0}, {0xB6, kDaku}, {0xB7, 0}, {0xB7, kDaku}, {0xB8, 0}, {0xB8, kDaku}, {0xB9, 0},
    {0xB9, kDaku}, {0xBA, 0}, {0xBA, kDaku}, {0xBB, 0}, {0xBB, kDaku}, {0xBC, 0}, {0xBC, kDaku}, {0xBD, 0},
    {0xBD, kDaku}, {0xBE, 0}, {0xBE, kDaku}, {0xBF, 0}, {0xBF, kDaku}, {0xC0, 0}, {0xC0, kDaku}, {0xC1, 0},
    {0xC1, kDaku}, {0xAF, 0}, {0xC2, 0}, {0xC2, kDaku}, {0xC3, 0}, {0xC3, kDaku}, {0xC4, 0}, {0xC4, kDaku},
    {0xC5, 0}, {0xC6, 0}, {0xC7, 0}, {0xC8, 0}, {0xC9, 0}, {0xCA, 0}, {0xCA, kDaku}, {0xCA, kHandaku},
    {0xCB, 0}, {0xCB, kDaku}, {0xCB, kHandaku}, {0xCC, 0}, {0xCC, kDaku}, {0xCC, kHandaku}, {0xCD, 0},
    {0xCD, kDaku}, {0xCD, kHandaku}, {0xCE, 0}, {0xCE, kDaku}, {0xCE, kHandaku}, {0xCF, 0}, {0xD0, 0},
    {0xD1, 0}, {0xD2, 0}, {0xD3, 0}, {0xAC, 0}, {0xD4, 0}, {0xAD, 0}, {0xD5, 0}, {0xAE, 0}, {0xD6, 0},
    {0xD7, 0}, {0xD8, 0}, {0xD9, 0}, {0xDA, 0}, {0xDB, 0}, {0xDC, 0}, {0xDC, 0}, {0xB2, 0}, {0xB4, 0},
    {0xA6, 0}, {0xDD, 0}, {0xB3, kDaku}, {0xB6, 0}, {0xB9, 0},
};
// 0x8340 to 0x8396 is 87 numbers, less the gap at 0x837F. The check catches a lost entry but not
// two swapped ones.
static_assert(std::size(kKana) == 86);
constexpr WORD kHiraganaFirst = 0x829F, kHiraganaLast = 0x82F1;
constexpr WORD kKatakanaFirst = 0x8340, kKatakanaLast = 0x8396;

// Kana index of a code, or -1.
int KanaIndex(WORD code) {
    if (code >= kHiraganaFirst && code <= kHiraganaLast) return code - kHiraganaFirst;
    // Codes past the gap lose one: 0x8380 is 64 - 1 = 63, directly after 62 for 0x837E.
    if (code >= kKatakanaFirst && code <= kKatakanaLast && code != 0x837F)
        return code - kKatakanaFirst - (code > 0x837F ? 1 : 0);
    return -1;
}
WORD KatakanaAt(int index) { return Step(kKatakanaFirst, index); }

// Full-width punctuation with half-width forms.
constexpr std::array<std::pair<WORD, BYTE>, 8> kPunctuation = {{
    {0x815B, 0xB0}, {0x8141, 0xA4}, {0x8142, 0xA1}, {0x8145, 0xA5},
    {0x814A, 0xDE}, {0x814B, 0xDF}, {0x8175, 0xA2}, {0x8176, 0xA3},
}};

constexpr WORD kKeep[] = {0x814C, 0x814E, 0x8150, 0x815C, 0x815D, 0x815F, 0x8161, 0x8163, 0x8164,
                          0x816B, 0x816C, 0x817D, 0x817E, 0x8180, 0x8182, 0x8191, 0x8192};
constexpr Range kKeepRanges[] = {{0x8152, 0x815A}, {0x8171, 0x8174}, {0x8177, 0x817A},
                                 {0x8185, 0x818E}, {0x8198, 0x81AB}, {0x81B8, 0x81BF},
                                 {0x81C8, 0x81CE}, {0x81DA, 0x81E8}, {0x81F0, 0x81F7}};

// ToPCReading asks this before it looks for an ASCII or half-width form, so a code listed here
// stays full-width even if it has one.
bool Kept(WORD code) {
    for (WORD k : kKeep) {
        if (k == code) return true;
    }
    return InRanges(code, kKeepRanges, std::size(kKeepRanges));
}

// Full-width form of a single byte, or 0.
WORD FullOf(BYTE b) {
    if (b >= 0x20 && b <= 0x7E) return FullAscii()[b - 0x20];
    if (b == 0x7F || b == 0xA0) return 0x8140;
    if (b == 0xB0) return 0x815B;
    for (const auto& [full, half] : kPunctuation) {
        // The range test leaves out the voicing marks 0xDE and 0xDF, which ToVorlenReading handles
        // itself because they may belong to the kana before them.
        if (half == b && b >= 0xA1 && b <= 0xA5) return full;
    }
    if (b == 0xDC) return 0x838F;  // not the small wa before it
    if (b >= 0xA6 && b <= 0xDD) {
        for (int i = 0; i < static_cast<int>(std::size(kKana)); ++i) {
            if (kKana[i].base == b && kKana[i].mark == 0) return KatakanaAt(i);
        }
    }
    return 0;
}

// The voiced form of a half-width base and mark, or 0.
WORD JoinedOf(BYTE base, BYTE mark) {
    for (int i = 0; i < static_cast<int>(std::size(kKana)); ++i) {
        // Both bytes must match: 0xCA with 0xDF is index 48 and gives 0x8370, while a base that
        // takes no such mark gives 0.
        if (kKana[i].base == base && kKana[i].mark == mark) return KatakanaAt(i);
    }
    return 0;
}

void Put(std::string& s, WORD code) {
    s += static_cast<char>(code >> 8);
    s += static_cast<char>(code & 0xFF);
}

// Walks text; single(b) and pair(code) handle each character. A lead byte
// at the end is given to single.
template <class Single, class Double>
void Walk(const char* text, Single single, Double pair) {
    const auto* p = reinterpret_cast<const BYTE*>(text);
    while (*p) {
        // A lead byte right before the terminating zero must not count as a pair, or p += 2 would
        // step past the end of the text.
        if (IsLead(p[0]) && p[1] != 0) {
            pair(static_cast<WORD>((p[0] << 8) | p[1]), p[0]);
            p += 2;
        } else {
            single(p[0]);
            ++p;
        }
    }
}

// Hands s to the caller as a malloc'd, zero-terminated buffer; none for an
// empty result. False when out of memory.
bool Give(const std::string& s, char** out, int* length) {
    if (out) *out = nullptr;
    if (length) *length = 0;
    if (s.empty() || !out) return true;
    char* buffer = static_cast<char*>(std::malloc(s.size() + 1));
    if (!buffer) return false;
    std::memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = 0;
    *out = buffer;
    if (length) *length = static_cast<int>(s.size());
    return true;
}

template <size_t P, size_t R>
std::string MapCodes(const char* text, const Pair (&pairs)[P], const Range (&none)[R]) {
    std::string s;
    if (!text) return s;
    if (win::GetACP() != 932) return text;  // no Shift-JIS codes to map
    s.reserve(std::strlen(text));
    Walk(
        text, [&](BYTE b) { s += static_cast<char>(b); },
        [&](WORD code, BYTE) { Put(s, MapCode(code, pairs, none)); });
    return s;
}

}  // namespace

CVTextConv::~CVTextConv() = default;

void CVTextConv::ToVorlenCodes(const char* text, CString& out) {
    out = MapCodes(text, kToDevice, kNoDeviceForm).c_str();
}

std::vector<WORD> CVTextConv::WithoutDeviceForm(const char* text) {
    std::vector<WORD> out;
    if (!text || win::GetACP() != 932) return out;
    Walk(
        text, [](BYTE) {},
        [&](WORD code, BYTE) {
            // MapCode also returns VTEXT_NO_FORM when that very code passes through unchanged, so
            // the substitute itself in the text is not reported. Repeated codes are listed each
            // time.
            if (MapCode(code, kToDevice, kNoDeviceForm) == VTEXT_NO_FORM && code != VTEXT_NO_FORM) out.push_back(code);
        });
    return out;
}

void CVTextConv::ToPCCodes(const char* text, CString& out) { out = MapCodes(text, kToPC, kNoPCForm).c_str(); }

void CVTextConv::ToPCCodes(const char* text, char** out, int* length) {
    Give(MapCodes(text, kToPC, kNoPCForm), out, length);
}

void CVTextConv::ToPCAscii(const char* text, char** out, int* length) {
    std::string s;
    if (text) {
        Walk(
            text,
            [&](BYTE b) {
                if (b >= 0x20 && b <= 0x7F) s += static_cast<char>(b);
            },
            [&](WORD code, BYTE) {
                if (char c = AsciiOf(code)) s += c;
            });
    }
    Give(s, out, length);
}

void CVTextConv::ToPCReading(const char* text, char** out, int* length) {
    std::string s;
    if (text) {
        Walk(
            text,
            [&](BYTE b) {
                // A reading the device holds half-width already is one.
                if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) s += static_cast<char>(b);
            },
            [&](WORD code, BYTE lead) {
                // In Shift-JIS these leads hold symbols, full-width letters and kana; kanji start
                // higher and are dropped, as they carry no reading.
                if (lead < 0x81 || lead > 0x83) return;
                if (Kept(code)) return Put(s, code);
                if (char c = AsciiOf(code)) {
                    s += c;
                    return;
                }
                for (const auto& [full, half] : kPunctuation) {
                    if (full == code) {
                        s += static_cast<char>(half);
                        return;
                    }
                }
                const int k = KanaIndex(code);
                if (k < 0) return;
                // Hiragana and katakana share the table, so both come out half-width: 0x82AA is
                // index 11 and gives 0xB6 0xDE.
                s += static_cast<char>(kKana[k].base);
                if (kKana[k].mark) s += static_cast<char>(kKana[k].mark);
            });
    }
    Give(s, out, length);
}

void CVTextConv::ToVorlenReading(const char* text, char** out, int* length) {
    std::string s;
    if (text) {
        int previous = -1;  // the previous input character when it was a single byte
        Walk(
            text,
            [&](BYTE b) {
                if (b == kDaku || b == kHandaku) {
                    // A mark joins only the single byte right before it. After a double-byte
                    // character previous is -1, and after another mark JoinedOf finds nothing, so
                    // the mark is then written as a character of its own.
                    const WORD joined = previous >= 0 ? JoinedOf(static_cast<BYTE>(previous), b) : 0;
                    if (joined && s.size() >= 2) {
                        // The base was already written as two bytes; they are replaced. For 0xB6
                        // 0xDE, 0x834A is taken off and 0x834B put in its place.
                        s.resize(s.size() - 2);
                        Put(s, joined);
                    } else {
                        Put(s, b == kDaku ? 0x814A : 0x814B);
                    }
                } else if (WORD full = FullOf(b)) {
                    Put(s, full);
                }
                previous = b;
            },
            [&](WORD code, BYTE lead) {
                if (lead >= 0x81 && lead <= 0x83) Put(s, code);
                // Reset even if the character was dropped, or a following mark would join a base
                // from before it.
                previous = -1;
            });
    }
    Give(s, out, length);
}

int CVTextConv::DecodeEscapes(const char* text, char** out, int* length, int flag) {
    // A null text counts as an empty one: the result is 1 with a null buffer; 0 means out of
    // memory.
    if (!text) return Give({}, out, length) ? 1 : 0;
    return Give(DecodeVEscapes(text, flag), out, length) ? 1 : 0;
}

int CVTextConv::DecodeEscapes(const char* text, CString& out, int flag) {
    const std::string s = text ? DecodeVEscapes(text, flag) : std::string();
    // The copy goes by length rather than by terminator, so a zero byte in the decoded text does
    // not cut it short.
    char* buffer = out.GetBufferSetLength(static_cast<int>(s.size()));
    if (!s.empty()) std::memcpy(buffer, s.data(), s.size());
    out.ReleaseBuffer(static_cast<int>(s.size()));
    return 1;
}

int CVTextConv::EncodeEscapes(const char* text, char** out, int flag, int* pairs) {
    win::UINT dropped = 0;
    const std::string s = text ? EncodeVEscapes(text, flag, dropped) : std::string();
    if (pairs) *pairs = static_cast<int>(dropped);
    return Give(s, out, nullptr) ? 1 : 0;
}
