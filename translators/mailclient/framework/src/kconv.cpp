/*
 * Guesses the encoding of Japanese mail text from its bytes and converts JIS and EUC text to
 * Shift-JIS. DetectCode's answer decides which converter a caller needs; both converters reduce a
 * two-byte character to its 7-bit JIS pair and share JisPair for the arithmetic. A lone first half
 * at the end of the text is dropped.
 */
#include "mailclient/kconv.h"

namespace mailclient {
namespace {

constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;

bool IsSjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsSjisTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// A JIS X 0208 pair to its Shift-JIS bytes.
void JisPair(unsigned char c1, unsigned char c2, std::string& out) {
    // Two JIS rows share one Shift-JIS lead byte: odd rows take the lower trail bytes, even rows
    // the upper. 0x30 0x21 gives lead (0x0F >> 1) + 0x81 = 0x88 and trail 0x21 + 0x7D = 0x9E,
    // which steps over 0x7F to 0x9F.
    unsigned s1 = ((c1 - 0x21u) >> 1) + 0x81u;
    if (s1 > 0x9F) s1 += 0x40;
    unsigned s2 = (c1 & 1) ? c2 + 0x1Fu : c2 + 0x7Du;
    if (s2 >= 0x7F) ++s2;
    out += static_cast<char>(s1);
    out += static_cast<char>(s2);
}

}  // namespace

KanjiCode DetectCode(std::string_view text) {
    // An EUC pair is only noted, because a Shift-JIS pair or an escape further on still decides
    // otherwise.
    bool euc = false;
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == ESC || b == SO || b == SI) return KC_JIS;
        if (i + 1 < text.size()) {
            auto n = static_cast<unsigned char>(text[i + 1]);
            if (IsSjisLead(b) && IsSjisTrail(n)) return KC_SJIS;
            if (b >= 0xA1 && b <= 0xDE && n >= 0xA1 && n <= 0xFE) euc = true;
        }
    }
    return euc ? KC_EUC : KC_ASCII;
}

std::string JisToSj(std::string_view text) {
    enum { ascii, kana, kanji } mode = ascii;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == SO) {
            mode = kana;
        } else if (b == SI) {
            mode = ascii;
        } else if (b == ESC) {
            unsigned char e1 = i + 1 < text.size() ? text[i + 1] : 0;
            unsigned char e2 = i + 2 < text.size() ? text[i + 2] : 0;
            // A cut-off escape moves i to the last byte, so the loop ends.
            i += i + 2 < text.size() ? 2 : text.size() - 1 - i;
            if (e1 == 0x24 && (e2 == 0x42 || e2 == 0x40))
                mode = kanji;
            else if (e1 == 0x28 && e2 == 0x49)
                mode = kana;
            else
                mode = ascii;
        } else if (mode == ascii) {
            out += static_cast<char>(b);
        } else if (mode == kana) {
            out += static_cast<char>(b | 0x80);
        } else {
            if (i + 1 >= text.size()) break;  // half a character at the end
            JisPair(b, static_cast<unsigned char>(text[++i]), out);
        }
    }
    return out;
}

std::string EucToSj(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            continue;
        }
        if (i + 1 >= text.size()) break;  // half a character at the end
        auto n = static_cast<unsigned char>(text[++i]);
        // 0x8E announces one half-width kana, whose second byte is already its Shift-JIS code.
        if (b == 0x8E && n >= 0xA1 && n <= 0xDF)
            out += static_cast<char>(n);
        else
            JisPair(b & 0x7F, n & 0x7F, out);
    }
    return out;
}

}  // namespace mailclient
