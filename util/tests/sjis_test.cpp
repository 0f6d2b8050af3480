// Width conversions, device codes, the escape syntax and JIS codes.
#include <gtest/gtest.h>

#include <string>

#include "qsutil/fields.h"
#include "qsutil/sjis.h"

namespace {

std::string S(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }

// The conversions on the characters that show their rules.
TEST(Sjis, WidthConversions) {
    struct Case {
        const char* name;
        int (*convert)(const char*, CString&);
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // Full-width letters and digits; hiragana untouched by the symbol class.
        {"T1T2 letters", ApplyT1T2Conversion, "\x82\x60\x82\x61\x82\x50", "AB1"},
        {"T1T2 symbols", ApplyT1T2Conversion, "\x81\x40\x81\x44\x81\x5B\x81\x7C\x81\x65\x81\x68\x81\x71", " ---'\"<"},
        {"T1T2 hiragana", ApplyT1T2Conversion, "\x82\xA0\x82\xAA", "\x82\xA0\x82\xAA"},
        // が, ゐ, ゎ and the device's long mark 0x82FC.
        {"T3 hiragana", ApplyT3Conversion, "\x82\xAA\x82\xEE\x82\xEC\x82\xFC", "\xB6\xDE \xDC\xB0"},
        {"T3 leaves katakana", ApplyT3Conversion, "\x83\x4B", "\x83\x4B"},
        // ヴ, パ, ヵ, ヶ, ヱ.
        {"T4 katakana", ApplyT4Conversion, "\x83\x94\x83\x70\x83\x95\x83\x96\x83\x91", "\xB3\xDE\xCA\xDF\xB6\xB9 "},
        // ｶﾞ joins; A followed by ﾞ does not; the colon, ｰ and ｡.
        {"T5 voiced", ApplyT5Conversion, "\xB6\xDE", "\x83\x4B"},
        {"T5 semi-voiced", ApplyT5Conversion, "\xCE\xDF", "\x83\x7C"},
        {"T5 no base", ApplyT5Conversion, "A\xDE", "\x82\x60\xDE"},
        {"T5 symbols", ApplyT5Conversion, ":\"\\\xB0\xA1\t", "\x81\x46\x81\x68\x81\x8F\x81\x5B\x81\x42\t"},
        // A kanji whose second byte is ｶ, then ﾞ: the kanji stays whole.
        {"T5 kanji trail", ApplyT5Conversion, "\x8A\xB6\xDE", "\x8A\xB6\xDE"},
        // Device codes.
        {"AM", ReplaceVOrgCharacters, "\xFD\xEB", "AM"},
        {"PM and dots", ReplaceVOrgCharacters, "a\xFD\xEC\xFC\x90\x98\x74\x88\x9F", "aPM\x81\x45\x81\x45\x88\x9F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CString out("old");
        EXPECT_EQ(c.convert(c.in, out), 1);
        EXPECT_EQ(S(out), c.out);
    }
}

TEST(Sjis, MaskSelectsClasses) {
    const char* text = "\x82\x60\x82\xA9\x83\x4A\x88\x81x";  // Ａ か カ 宇(0x8881) x
    const struct {
        win::DWORD mask;
        const char* out;
    } cases[] = {
        {0, "\x82\x60\x82\xA9\x83\x4A\x88\x81x"},
        {1, "A\x82\xA9\x83\x4A\x88\x81x"},
        {6, "\x82\x60\xB6\xB6\x88\x81x"},
        {7, "A\xB6\xB6\x88\x81x"},
    };
    for (const auto& c : cases) {
        CString out;
        EXPECT_EQ(ApplyDoubleToSingleConversion(text, c.mask, out), 1);
        EXPECT_EQ(S(out), c.out) << c.mask;
    }
    CString out("x");
    EXPECT_EQ(ApplyDoubleToSingleConversion("", 7, out), 1);
    EXPECT_TRUE(out.IsEmpty());
    // A lead byte at the end stands alone.
    EXPECT_EQ(ApplyT1T2Conversion("a\x82", out), 1);
    EXPECT_EQ(S(out), "a\x82");
}

// Every half-width katakana goes to full width and back.
TEST(Sjis, HalfWidthKatakanaRoundTrip) {
    for (int b = 0xA6; b <= 0xDD; ++b) {
        if (b == 0xB0) continue;  // ｰ becomes ー, a symbol of row 0x81 rather than a katakana
        const char in[2] = {static_cast<char>(b), 0};
        CString full, back;
        ASSERT_EQ(ApplyT5Conversion(in, full), 1);
        ASSERT_EQ(full.GetLength(), 2) << std::hex << b;
        ASSERT_EQ(ApplyT4Conversion(full, back), 1);
        EXPECT_EQ(S(back), std::string(1, static_cast<char>(b))) << std::hex << b;
    }
}

TEST(Sjis, JisFormulasRoundTripOverTheWholeRange) {
    CString sjis, jis;
    ASSERT_EQ(ApplyJIStoSJIS("\x30\x21", sjis), 1);
    EXPECT_EQ(S(sjis), "\x88\x9F");
    ASSERT_EQ(ApplySJIStoJIS("\x88\x9F", jis), 1);
    EXPECT_EQ(S(jis), "\x30\x21");

    int pairs = 0;
    for (int lead = 0x81; lead <= 0xEA; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F) continue;
            const char in[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            ASSERT_EQ(ApplySJIStoJIS(in, jis), 1);
            ASSERT_EQ(jis.GetLength(), 2);
            const unsigned j1 = static_cast<unsigned char>(jis[0]), j2 = static_cast<unsigned char>(jis[1]);
            ASSERT_TRUE(j1 >= 0x21 && j1 <= 0x74 && j2 >= 0x21 && j2 <= 0x7E) << std::hex << lead << " " << trail;
            ASSERT_EQ(ApplyJIStoSJIS(jis, sjis), 1);
            ASSERT_EQ(S(sjis), std::string(in, 2)) << std::hex << lead << " " << trail;
            ++pairs;
        }
    }
    EXPECT_EQ(pairs, (31 + 11) * 188);
}

TEST(Sjis, JisStepsOverWhatItDoesNotConvert) {
    CString out;
    // ASCII and half-width katakana around a kanji; a device pair whose
    // second byte looks like a lead; a lead without its second byte.
    ASSERT_EQ(ApplySJIStoJIS("a\xB1\x88\x9F\xED\x88\x40z\x88", out), 1);
    EXPECT_EQ(S(out), "a\xB1\x30\x21\xED\x88\x40z\x88");
    // A JIS byte at the end has no partner.
    ASSERT_EQ(ApplyJIStoSJIS("\x1B\x30\x21\x30", out), 1);
    EXPECT_EQ(S(out), "\x1B\x88\x9F\x30");
}

// ---- The escape syntax.

TEST(Escapes, Decoding) {
    const struct {
        const char* in;
        int flag;
        std::string out;
    } cases[] = {
        {"a!x41b", 0, "aAb"},
        {"!101", 0, "A"},
        {"!!!\"!,!:", 0, "!\",:"},
        {"!a!b!f!n!r!t!v", 0, "\a\b\f\n\r\t\v"},
        {"!x!X4g", 0, "\x04g"},             // no digit: nothing; one digit
        {"!xfff", 0, "\xFF" "f"},            // at most two hex digits
        {"!0!7777", 0, std::string("\0\xFF" "7", 3)},  // octal: low 8 bits, at most three digits
        {"!q!", 0, "q!"},                    // unknown escape drops "!"; "!" at the end stays
        {"a\rb\r", 1, "a\r\nb\r\n"},         // the device's lone CR is a line end
        {"a\r\nb", 1, "a\r\nb"},             // a CR LF stays one line end
        {"a\rb", 0, "a\rb"},
        {"!r", 1, "\r"},                     // "!r" stays a lone CR
        {"\x88!!\x9F", 0, "\x88!\x9F"},
    };
    for (const auto& c : cases) {
        CString out;
        ASSERT_EQ(ReplaceVEscSequence(c.in, out, c.flag), 1) << c.in;
        EXPECT_EQ(S(out), c.out) << c.in;
        EXPECT_EQ(DecodeVEscapes(c.in, c.flag), c.out) << c.in;
    }
}

TEST(Escapes, DecodingIntoANewBuffer) {
    char* buffer = nullptr;
    int length = -1;
    ASSERT_EQ(ReplaceVEscSequence("a!000b", &buffer, length, 0), 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), std::string("a\0b", 3));
    EXPECT_EQ(buffer[length], '\0');
    EXPECT_EQ(FreeQuenString(buffer), RRET_SUCCESS);
    EXPECT_EQ(ReplaceVEscSequence("", &buffer, length, 0), 1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0);
}

TEST(Escapes, Encoding) {
    const struct {
        std::string in;
        int flag;
        const char* out;
        win::UINT pairs;
    } cases[] = {
        {std::string("a\0b", 3), 0, "a!000b", 0},
        {"\a\b\n\v\f\t,:", 0, "!a!b!n!v!f\t,:", 0},
        {"!\"", 0, "!!!\"", 0},
        {"a\r\nb\r", 0, "a!r!nb!r", 0},
        {"a\r\nb\r\r\n\n", 1, "a\rb\r\r!n", 2},
    };
    for (const auto& c : cases) {
        CString out;
        win::UINT pairs = 99;
        std::string copy = c.in;
        ASSERT_EQ(AttachVEscSequence(copy.data(), static_cast<int>(copy.size()), out, c.flag, pairs), 1);
        EXPECT_EQ(S(out), c.out);
        EXPECT_EQ(pairs, c.pairs);
    }
    CString out;
    win::UINT pairs = 0;
    ASSERT_EQ(AttachVEscSequence("a\r\nb", out, 1, pairs), 1);
    EXPECT_EQ(S(out), "a\rb");
    EXPECT_EQ(pairs, 1u);
}

// Any bytes survive encoding and decoding with flag 0; with flag 1 any
// text whose carriage returns all end lines (CR LF) does.
TEST(Escapes, RoundTrip) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    every += "!x!1!\r!";
    win::UINT pairs = 0;
    EXPECT_EQ(DecodeVEscapes(EncodeVEscapes(every, 0, pairs), 0), every);

    const std::string lines = "first\r\n\"quoted\" !\r\n\r\n\x88\x9F\tend\r\n";
    const std::string encoded = EncodeVEscapes(lines, 1, pairs);
    EXPECT_EQ(pairs, 4u);
    EXPECT_EQ(DecodeVEscapes(encoded, 1), lines);
}

}  // namespace
