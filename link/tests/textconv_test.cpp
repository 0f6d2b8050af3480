// Device text conversions: code mapping, readings, ASCII and escapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/root.h"
#include "qs_test/test_main.h"
#include "stethix/textconv.h"

namespace {

using Fn = void (CVTextConv::*)(const char*, char**, int*);

// Runs text through CVTextConv and compares the resulting bytes exactly. Convert serves the
// conversions that return an allocated buffer with a length, where a null buffer must come with
// length 0 and stands for empty text; ToDevice serves the one that fills a CString. The code page
// set beforehand decides the outcome: under 932 codes are mapped, under 1252 bytes pass unchanged.
// The escape tests decode fixed samples first, then check that encoding and decoding undo each
// other.
std::string Convert(Fn fn, const std::string& in) {
    CVTextConv conv;
    char* out = nullptr;
    int length = -1;
    (conv.*fn)(in.c_str(), &out, &length);
    std::string result = out ? std::string(out, static_cast<size_t>(length)) : std::string();
    if (!out) {
        EXPECT_EQ(length, 0);
    }
    std::free(out);
    return result;
}

std::string ToDevice(const std::string& in) {
    CVTextConv conv;
    CString out;
    conv.ToVorlenCodes(in.c_str(), out);
    // Takes the length from the CString, so the comparison does not depend on where a zero byte
    // falls.
    return std::string(out.GetString(), static_cast<size_t>(out.GetLength()));
}

struct Case {
    const char* name;
    Fn fn;  // null: ToVorlenCodes
    // A hex escape takes in every hex digit that follows it, so literals are split where the next
    // character is one, as in "\x4A" "b".
    std::string in, out;
};

// The code walks map Shift-JIS: a Japanese PC's text.
TEST(TextConv, Conversions) {
    plat::SetMachineSetting("CodePage", "932");
    // Device trail bytes skip 0x7F: EC41 gives 82A0, and EC80 gives 82DE, one less than the
    // distance between the trails suggests. Codes with no counterpart become 8145. A voicing mark
    // joins a kana that can carry it, so B6 DE gives 834B, but after a letter it stays a code of
    // its own, 814A. In 88 82 A0 the kanji takes two bytes; stepping by one would wrongly find the
    // hiragana 82A0.
    const Case cases[] = {
        {"circled one to device", nullptr, "\x87\x41", "\xED\x41"},
        {"roman one to device", nullptr, "a\xFA\x4A" "b", "a\xED\x5E" "b"},
        {"small roman to device", nullptr, "\xEE\xF8", "\xED\x73"},
        {"no device form", nullptr, "\x87\x60", "\x81\x45"},
        {"kanji passes to device", nullptr, "\x8A\xBF", "\x8A\xBF"},
        {"lone lead byte at the end", nullptr, "ab\x87", "ab\x87"},
        {"device hiragana", &CVTextConv::ToPCCodes, "\xEC\x41", "\x82\xA0"},
        {"device hiragana after 0x7F", &CVTextConv::ToPCCodes, "\xEC\x80", "\x82\xDE"},
        {"device katakana after 0x7F", &CVTextConv::ToPCCodes, "\xEC\xDE", "\x83\x80"},
        {"device last katakana", &CVTextConv::ToPCCodes, "\xEC\xF4", "\x83\x96"},
        {"no PC form", &CVTextConv::ToPCCodes, "\xFC\x90", "\x81\x45"},
        {"device small roman", &CVTextConv::ToPCCodes, "\xED\x6A", "\xEE\xEF"},
        {"reading: half ka and voicing mark", &CVTextConv::ToVorlenReading, "\xB6\xDE", "\x83\x4B"},
        {"reading: half u and voicing mark", &CVTextConv::ToVorlenReading, "\xB3\xDE", "\x83\x94"},
        {"reading: half ha and round mark", &CVTextConv::ToVorlenReading, "\xCA\xDF", "\x83\x70"},
        {"reading: digit zero", &CVTextConv::ToVorlenReading, "0", "\x82\x4F"},
        {"reading: letter and voicing mark", &CVTextConv::ToVorlenReading, "A\xDE", "\x82\x60\x81\x4A"},
        {"reading: half wa and n", &CVTextConv::ToVorlenReading, "\xDC\xDD", "\x83\x8F\x83\x93"},
        {"reading: quote, blank, control", &CVTextConv::ToVorlenReading, "\" \x01", "\x81\x68\x81\x40"},
        {"reading: kanji dropped, row 0x82 kept", &CVTextConv::ToVorlenReading, "\x8A\xBF\x82\xA0", "\x82\xA0"},
        {"PC reading: ga", &CVTextConv::ToPCReading, "\x83\x4B", "\xB6\xDE"},
        {"PC reading: hiragana pa", &CVTextConv::ToPCReading, "\x82\xCF", "\xCA\xDF"},
        {"PC reading: vu, ke, n", &CVTextConv::ToPCReading, "\x83\x94\x83\x96\x83\x93", "\xB3\xDE\xB9\xDD"},
        {"PC reading: small wa", &CVTextConv::ToPCReading, "\x82\xEC", "\xDC"},
        {"PC reading: kanji gone", &CVTextConv::ToPCReading, "\x8A\xBF", ""},
        {"PC reading: kanji with a row-0x82 trail", &CVTextConv::ToPCReading, "\x88\x82\xA0" "x", "x"},
        {"PC reading: half-width already", &CVTextConv::ToPCReading, "\xD4\xCF\xC0\xDE Yamada\x01\x7F",
         "\xD4\xCF\xC0\xDE Yamada"},
        {"PC reading: kept symbol, letter, ASCII", &CVTextConv::ToPCReading, "\x81\x9A\x82\x60" "a", "\x81\x9A" "Aa"},
        {"PC reading: long vowel, quotes", &CVTextConv::ToPCReading, "\x81\x5B\x81\x67\x81\x65", "\xB0\"'"},
        {"ASCII", &CVTextConv::ToPCAscii, "a\x82\x60\x01\xB1\x81\x8F\x8A\xBF", "aA\\"},
    };
    for (const Case& c : cases) {
        const std::string got = c.fn ? Convert(c.fn, c.in) : ToDevice(c.in);
        // The case name is printed on failure, since the bytes themselves are hard to read in a
        // log.
        EXPECT_EQ(got, c.out) << c.name;
    }
}

// On a Western PC the text's bytes are no Shift-JIS codes: they cross as
// they are, both ways, and nothing lacks a device form. On a Japanese PC
// the codes without one are named.
TEST(TextConv, AWesternPCsTextCrossesByteForByte) {
    // Several of these bytes, such as 0xFA, 0xFC and 0x8C, would be lead bytes in Shift-JIS. The
    // pair FA 54 is even reported as lacking a device form under 932 below, so only the code page
    // can explain its passing here.
    const char* western[] = {"Jos\xE9 N\xFA\xF1" "ez", "\xE4\xF6\xFC \x80", "Stra\xDF" "e \x8C" "uvre", "\xFC", "x\xFA\x54y"};
    plat::SetMachineSetting("CodePage", "1252");
    for (const char* text : western) {
        CString device, pc;
        CVTextConv().ToVorlenCodes(text, device);
        // Converts the device text just made, not the original, so the second comparison covers
        // the whole round trip.
        CVTextConv().ToPCCodes(device, pc);
        EXPECT_STREQ(device.GetString(), text);
        EXPECT_STREQ(pc.GetString(), text);
        EXPECT_TRUE(CVTextConv::WithoutDeviceForm(text).empty()) << text;
    }
    plat::SetMachineSetting("CodePage", "932");
    // The codes come back in text order with the lead byte high. 8740 has a device form, and 8145
    // is not reported although it is also the code that replaces unmapped ones.
    EXPECT_EQ(CVTextConv::WithoutDeviceForm("a\xFA\x54\x82\xA0\x87\x5F\x87\x40\x81\x45"),
              (std::vector<win::WORD>{0xFA54, 0x875F}));
    // Keeps the code page set here from reaching tests that run later in the same process.
    plat::ClearMachineSettingOverrides();
}

TEST(TextConv, EmptyInputGivesNoBuffer) {
    CVTextConv conv;
    // Starts as a non-null pointer that must not be freed, so the check shows that the conversion
    // itself sets null.
    char* out = reinterpret_cast<char*>(1);
    int length = 5;
    conv.ToPCReading(nullptr, &out, &length);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0);
    // Empty text counts as a success: the result is 1 even though no buffer is made.
    EXPECT_EQ(conv.DecodeEscapes("", &out, &length, 1), 1);
    EXPECT_EQ(out, nullptr);
}

TEST(TextConv, Escapes) {
    CVTextConv conv;
    const struct {
        // An exclamation mark opens an escape: !x41 is hexadecimal and !101 octal, both giving 65,
        // the letter A. An !x without digits yields nothing, and a lone mark at the end stays.
        std::string in;
        // With 1, a plain carriage return gains a line feed. One written as !r does not.
        int flag;
        std::string out;
    } decodes[] = {
        {"a!x41b", 0, "aAb"},
        {"!101", 0, "A"},
        {"line\r", 1, "line\r\n"},
        {"line\r", 0, "line\r"},
        {"!r", 1, "\r"},
        {"!x!,", 0, ","},
        {"end!", 0, "end!"},
        {"!000z", 0, std::string("\0z", 2)},
    };
    for (const auto& d : decodes) {
        char* out = nullptr;
        int length = 0;
        ASSERT_EQ(conv.DecodeEscapes(d.in.c_str(), &out, &length, d.flag), 1);
        // The length decides where the result ends, because !000 puts a zero byte in front of the
        // z.
        EXPECT_EQ(std::string(out ? out : "", static_cast<size_t>(length)), d.out) << d.in;
        std::free(out);
        // The CString form has to give the same bytes and length as the buffer form.
        CString text;
        ASSERT_EQ(conv.DecodeEscapes(d.in.c_str(), text, d.flag), 1);
        EXPECT_EQ(std::string(text.GetString(), static_cast<size_t>(text.GetLength())), d.out) << d.in;
    }

    char* out = nullptr;
    int pairs = 0;
    ASSERT_EQ(conv.EncodeEscapes("a\r\nb", &out, 1, &pairs), 1);
    // Flag 1 folds each CR LF pair into a lone CR, the reverse of what decoding with 1 does, and
    // pairs counts the folds.
    EXPECT_STREQ(out, "a\rb");
    EXPECT_EQ(pairs, 1);
    std::free(out);

    // What is encoded decodes back to itself.
    for (const char* text : {"say \"hi\"!\r\n\a\b\f\v\t,:", "x\r\ny\r\n", "\x82\xA0!"}) {
        // Both directions need the same flag: text encoded with 1 has lost its line feeds, and
        // only decoding with 1 restores them.
        for (int flag : {0, 1}) {
            ASSERT_EQ(conv.EncodeEscapes(text, &out, flag, &pairs), 1);
            char* back = nullptr;
            int length = 0;
            ASSERT_EQ(conv.DecodeEscapes(out, &back, &length, flag), 1);
            EXPECT_EQ(std::string(back, static_cast<size_t>(length)), text) << flag;
            // Each call allocates a new buffer that the caller frees, so both go before the next
            // round overwrites out.
            std::free(out);
            std::free(back);
        }
    }
}

}  // namespace
