// Width conversions, device character codes and JIS codes of Shift-JIS text.
#include "qsutil/sjis.h"

#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "internal.h"

namespace {

using qsutil::Guarded;
using qsutil::Trace;
using qsutil::TraceAt;
using qsutil::View;

constexpr char kLowMemory[] = "ApplyDoubleToSingleConversion().  Low memory\n";

unsigned char At(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

// The lead-byte test of these conversions, which also covers the device's
// own codes up to 0xFF.
bool IsLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || b >= 0xE0; }

void Assign(CString& out, const std::string& bytes) {
    char* buffer = out.GetBufferSetLength(static_cast<int>(bytes.size()));
    bytes.copy(buffer, bytes.size());
    out.ReleaseBuffer(static_cast<int>(bytes.size()));
}

// Rewrites a text a character at a time: each double-byte character goes
// to `pair`, which appends what stands for it; single bytes (and a lead
// byte at the end) are kept. 1, or 0 after the low-memory line.
template <class Pair>
int RewritePairs(std::string_view in, size_t room, CString& out, Pair pair) {
    return Guarded(kLowMemory, [&] {
        std::string result;
        result.reserve(room);
        for (size_t i = 0; i < in.size();) {
            const unsigned char b = At(in, i);
            if (IsLead(b) && i + 1 < in.size()) {
                pair(result, in.substr(i, 2));
                i += 2;
            } else {
                result += static_cast<char>(b);
                ++i;
            }
        }
        Assign(out, result);
        return 1;
    });
}

// ---- Double-byte to single-byte tables, one per lead byte 0x81, 0x82 and
// 0x83, indexed by the second byte: {class, result length, result bytes}.

struct Entry {
    uint8_t cls = 0;  // 0: none; 3 symbols, digits and letters; 4 hiragana; 8 katakana
    uint8_t length = 0;
    uint8_t bytes[2] = {0, 0};
};
using Row = std::array<Entry, 256>;

constexpr uint8_t kClassSymbols = 3, kClassHiragana = 4, kClassKatakana = 8;

void Put(Row& row, unsigned trail, uint8_t cls, std::string_view result) {
    Entry& e = row[trail];
    e.cls = cls;
    e.length = static_cast<uint8_t>(result.size());
    for (size_t i = 0; i < result.size() && i < 2; ++i) e.bytes[i] = static_cast<uint8_t>(result[i]);
}

// The half-width forms of the kana in code order: hiragana 0x829F-0x82F1,
// and katakana 0x8340-0x8392 (0x837F is no character). ゎ/ヮ give ﾜ, ゐ/ヰ
// and ゑ/ヱ a blank.
constexpr const char* kKana[83] = {
    "\xA7", "\xB1", "\xA8", "\xB2", "\xA9", "\xB3", "\xAA", "\xB4", "\xAB", "\xB5",          // ぁ-お
    "\xB6", "\xB6\xDE", "\xB7", "\xB7\xDE", "\xB8", "\xB8\xDE", "\xB9", "\xB9\xDE",          // か-げ
    "\xBA", "\xBA\xDE", "\xBB", "\xBB\xDE", "\xBC", "\xBC\xDE", "\xBD", "\xBD\xDE",          // こ-ず
    "\xBE", "\xBE\xDE", "\xBF", "\xBF\xDE", "\xC0", "\xC0\xDE", "\xC1", "\xC1\xDE",          // せ-ぢ
    "\xAF", "\xC2", "\xC2\xDE", "\xC3", "\xC3\xDE", "\xC4", "\xC4\xDE",                      // っ-ど
    "\xC5", "\xC6", "\xC7", "\xC8", "\xC9",                                                  // な-の
    "\xCA", "\xCA\xDE", "\xCA\xDF", "\xCB", "\xCB\xDE", "\xCB\xDF", "\xCC", "\xCC\xDE",      // は-ぶ
    "\xCC\xDF", "\xCD", "\xCD\xDE", "\xCD\xDF", "\xCE", "\xCE\xDE", "\xCE\xDF",              // ぷ-ぽ
    "\xCF", "\xD0", "\xD1", "\xD2", "\xD3",                                                  // ま-も
    "\xAC", "\xD4", "\xAD", "\xD5", "\xAE", "\xD6",                                          // ゃ-よ
    "\xD7", "\xD8", "\xD9", "\xDA", "\xDB",                                                  // ら-ろ
    "\xDC", "\xDC", " ", " ", "\xA6", "\xDD",                                                // ゎ わ ゐ ゑ を ん
};

struct DoubleToSingle {
    Row rows[3];  // lead bytes 0x81, 0x82, 0x83

    DoubleToSingle() {
        // Row 0x81: the full-width blank and symbols.
        static constexpr struct {
            uint8_t trail;
            char ascii;
        } symbols[] = {
            {0x40, ' '}, {0x43, ','}, {0x44, '-'}, {0x46, ':'}, {0x47, ';'}, {0x48, '?'}, {0x49, '!'},
            {0x4F, '^'}, {0x51, '_'}, {0x5B, '-'}, {0x5E, '/'}, {0x60, '~'}, {0x62, '|'}, {0x65, '\''},
            {0x66, '\''}, {0x67, '"'}, {0x68, '"'}, {0x69, '('}, {0x6A, ')'}, {0x6D, '['}, {0x6E, ']'},
            {0x6F, '{'}, {0x70, '}'}, {0x71, '<'}, {0x72, '>'}, {0x7B, '+'}, {0x7C, '-'}, {0x81, '='},
            {0x83, '<'}, {0x84, '>'}, {0x90, '$'}, {0x93, '%'}, {0x94, '#'}, {0x95, '&'}, {0x96, '*'},
            {0x97, '@'},
        };
        for (const auto& s : symbols) Put(rows[0], s.trail, kClassSymbols, std::string_view(&s.ascii, 1));
        // Row 0x82: digits and letters, then the hiragana.
        for (unsigned i = 0; i < 10; ++i) Put(rows[1], 0x4F + i, kClassSymbols, std::string(1, static_cast<char>('0' + i)));
        for (unsigned i = 0; i < 26; ++i) {
            Put(rows[1], 0x60 + i, kClassSymbols, std::string(1, static_cast<char>('A' + i)));
            Put(rows[1], 0x81 + i, kClassSymbols, std::string(1, static_cast<char>('a' + i)));
        }
        for (unsigned i = 0; i < 83; ++i) Put(rows[1], 0x9F + i, kClassHiragana, kKana[i]);
        Put(rows[1], 0xFC, kClassHiragana, "\xB0");
        // Row 0x83: the katakana, then ヴ, ヵ and ヶ.
        unsigned trail = 0x40;
        for (unsigned i = 0; i < 83; ++i, ++trail) {
            if (trail == 0x7F) ++trail;
            Put(rows[2], trail, kClassKatakana, kKana[i]);
        }
        Put(rows[2], 0x94, kClassKatakana, "\xB3\xDE");
        Put(rows[2], 0x95, kClassKatakana, "\xB6");
        Put(rows[2], 0x96, kClassKatakana, "\xB9");
    }
};

const DoubleToSingle& Tables() {
    static const DoubleToSingle tables;
    return tables;
}

bool TakesPart(uint8_t cls, win::DWORD mask) {
    return (cls == kClassSymbols && (mask & 1)) || (cls == kClassHiragana && (mask & 2)) ||
           (cls == kClassKatakana && (mask & 4));
}

// ---- Single-byte to double-byte.

// The full-width forms of 0x20-0x7E, in order.
constexpr uint16_t kFullAscii[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B,
    0x8143, 0x817C, 0x8144, 0x815E, 0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x8260, 0x8261, 0x8262,
    0x8263, 0x8264, 0x8265, 0x8266, 0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276, 0x8277, 0x8278, 0x8279, 0x816D,
    0x818F, 0x816E, 0x814F, 0x8151, 0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F, 0x8290, 0x8291, 0x8292, 0x8293,
    0x8294, 0x8295, 0x8296, 0x8297, 0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8160,
};
// The full-width forms of the half-width katakana 0xA1-0xDD: 。「」、・ヲァ-ッーア-ン.
constexpr uint16_t kFullKana[61] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383,
    0x8385, 0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367,
    0x8369, 0x836A, 0x836B, 0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F,
    0x8393,
};

constexpr unsigned char kVoiced = 0xDE, kSemiVoiced = 0xDF;

// The full-width code of a single byte, 0 when it has none.
uint16_t FullWidth(unsigned char b) {
    if (b >= 0x20 && b <= 0x7E) return kFullAscii[b - 0x20];
    if (b == 0x7F || b == 0xA0) return 0x8140;
    if (b >= 0xA1 && b <= 0xDD) return kFullKana[b - 0xA1];
    return 0;
}

// The voiced katakana of a half-width base and a mark, 0 when the mark does
// not voice that base. Voiced kana follow their base in code order; the
// semi-voiced ones of ﾊ-ﾎ follow the voiced ones.
uint16_t Joined(unsigned char base, unsigned char mark) {
    if (mark == kVoiced) {
        if (base == 0xB3) return 0x8394;  // ヴ
        if ((base >= 0xB6 && base <= 0xC4) || (base >= 0xCA && base <= 0xCE)) return FullWidth(base) + 1;
    } else if (mark == kSemiVoiced) {
        if (base >= 0xCA && base <= 0xCE) return FullWidth(base) + 2;
    }
    return 0;
}

void PutCode(std::string& out, uint16_t code) {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
}

// ---- Device codes with no PC form.

struct CodeRange {
    uint16_t first, last;
};
constexpr CodeRange kNoPcForm[] = {
    {0x81AD, 0x81AE}, {0x8240, 0x8241}, {0x824B, 0x824E}, {0x83B7, 0x83BC}, {0x83D7, 0x83FE},
    {0x8461, 0x846C}, {0x84CF, 0x84F5}, {0x9874, 0x989E}, {0xEB40, 0xED75}, {0xEF40, 0xEFFE},
    {0xFC80, 0xFCFE}, {0xFD20, 0xFDEA}, {0xFDED, 0xFDFE},
};
constexpr uint16_t kMiddleDot = 0x8145;

bool HasNoPcForm(uint16_t code) {
    for (const CodeRange& r : kNoPcForm)
        if (code >= r.first && code <= r.last) return true;
    return false;
}

// ---- JIS.

bool IsJisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA); }
bool IsTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// Leads of Shift-JIS pairs without a JIS form (the user-defined and vendor rows).
bool IsOtherLead(unsigned char b) { return b >= 0xEB && b <= 0xFC; }

}  // namespace

int ApplyDoubleToSingleConversion(const char* text, win::DWORD mask, CString& out) {
    TraceAt(5, "Entry ApplyDoubleToSingleConversion() \n");
    const std::string_view in = View(text);
    if (in.empty()) {
        out.Empty();
        TraceAt(5, "Empty String. (No Error). Exit ApplyDoubleToSingle() \n");
        return 1;
    }
    const DoubleToSingle& tables = Tables();
    const int done = RewritePairs(in, in.size() * 2 + 1, out, [&](std::string& result, std::string_view pair) {
        const unsigned char b = At(pair, 0);
        const Entry* e = b >= 0x81 && b <= 0x83 ? &tables.rows[b - 0x81][At(pair, 1)] : nullptr;
        if (e && e->cls && TakesPart(e->cls, mask))
            result.append(reinterpret_cast<const char*>(e->bytes), e->length);
        else
            result.append(pair);
    });
    if (done) TraceAt(5, "Exit ApplyDoubleToSingleConversion() \n");
    return done;
}

int ApplyT1T2Conversion(const char* text, CString& out) { return ApplyDoubleToSingleConversion(text, 1, out); }
int ApplyT3Conversion(const char* text, CString& out) { return ApplyDoubleToSingleConversion(text, 2, out); }
int ApplyT4Conversion(const char* text, CString& out) { return ApplyDoubleToSingleConversion(text, 4, out); }

int ApplyT5Conversion(const char* text, CString& out) {
    TraceAt(5, "Entry ApplySingleToDoubleConversion() \n");
    const std::string_view in = View(text);
    if (in.empty()) {
        out.Empty();
        TraceAt(5, "Empty String. (No Error). Exit ApplySingleToDoubleConversion() \n");
        return 1;
    }
    return Guarded(kLowMemory, [&] {
        std::string result;
        result.reserve(in.size() * 2 + 1);
        // The previous input character when it was a single byte, else -1:
        // a voicing mark never joins with the second byte of a kanji.
        int previous = -1;
        for (size_t i = 0; i < in.size();) {
            const unsigned char b = At(in, i);
            if (b < 0x20) {
                result += static_cast<char>(b);
                previous = b;
                ++i;
                continue;
            }
            if (IsLead(b) && i + 1 < in.size()) {
                result.append(in.substr(i, 2));
                previous = -1;
                i += 2;
                continue;
            }
            if (b == kVoiced || b == kSemiVoiced) {
                const uint16_t joined = previous >= 0 ? Joined(static_cast<unsigned char>(previous), b) : 0;
                if (joined) {
                    result.resize(result.size() - 2);  // the base's full-width form
                    PutCode(result, joined);
                } else {
                    result += static_cast<char>(b);
                }
            } else if (const uint16_t full = FullWidth(b)) {
                PutCode(result, full);
            } else {
                result += static_cast<char>(b);
            }
            previous = b;
            ++i;
        }
        Assign(out, result);
        return 1;
    });
}

int ReplaceVOrgCharacters(const char* text, CString& out) {
    const std::string_view in = View(text);
    return RewritePairs(in, in.size() + 1, out, [](std::string& result, std::string_view pair) {
        const uint16_t code = static_cast<uint16_t>(At(pair, 0) << 8 | At(pair, 1));
        if (code == 0xFDEB)
            result += "AM";
        else if (code == 0xFDEC)
            result += "PM";
        else if (HasNoPcForm(code))
            PutCode(result, kMiddleDot);
        else
            result.append(pair);
    });
}

int ApplyJIStoSJIS(const char* text, CString& out) {
    std::string s(View(text));
    for (size_t i = 0; i + 1 < s.size();) {
        const unsigned j1 = static_cast<unsigned char>(s[i]);
        if (j1 < 0x21 || j1 > 0x74) {
            ++i;
            continue;
        }
        const unsigned j2 = static_cast<unsigned char>(s[i + 1]);
        const unsigned s1 = j1 <= 0x5E ? 0x81 + (j1 - 0x21) / 2 : 0xE0 + (j1 - 0x5F) / 2;
        unsigned s2;
        if (j1 % 2 == 1)
            s2 = j2 < 0x60 ? j2 + 0x1F : j2 + 0x20;
        else
            s2 = j2 + 0x7E;
        s[i] = static_cast<char>(s1);
        s[i + 1] = static_cast<char>(s2 & 0xFF);
        i += 2;
    }
    Assign(out, s);
    return 1;
}

int ApplySJIStoJIS(const char* text, CString& out) {
    std::string s(View(text));
    for (size_t i = 0; i < s.size();) {
        const unsigned s1 = static_cast<unsigned char>(s[i]);
        const unsigned s2 = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (IsJisLead(static_cast<unsigned char>(s1)) && IsTrail(static_cast<unsigned char>(s2))) {
            unsigned j2;
            if (s2 <= 0x7E)
                j2 = s2 - 0x1F;
            else if (s2 <= 0x9E)
                j2 = s2 - 0x20;
            else
                j2 = s2 - 0x7E;
            unsigned j1 = s1 <= 0x9F ? 2 * s1 - 0xE1 : 2 * s1 - 0x161;
            if (s2 >= 0x9F) ++j1;
            s[i] = static_cast<char>(j1);
            s[i + 1] = static_cast<char>(j2);
            i += 2;
        } else if (IsOtherLead(static_cast<unsigned char>(s1)) && IsTrail(static_cast<unsigned char>(s2))) {
            i += 2;  // a character without a JIS form: its second byte is no lead
        } else {
            ++i;
        }
    }
    Assign(out, s);
    return 1;
}
