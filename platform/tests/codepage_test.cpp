/*
 * Checks conversion between code page bytes and UTF-16, and the helpers that take their code page
 * or character set from machine settings or the environment. Wide and Narrow call each conversion
 * twice, first for the size and then for the data, so most tests can compare whole strings; the
 * raw calls are left to the tests of sizes and errors. Settings overrides and environment
 * variables outlast a single check, so the fixture clears the overrides after each test and the
 * console test puts its variables back itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "plat/root.h"
#include "win/codepage.h"
#include "win/errors.h"

using namespace win;

namespace {

// An override left behind would decide the active code page, and so CP_ACP, for the next test in
// the same process.
class CodePageTest : public ::testing::Test {
protected:
    void TearDown() override { plat::ClearMachineSettingOverrides(); }
};

// Measures with a null buffer, then fills a string of exactly that size. Passing the byte count
// lets zero bytes through as data and keeps a terminator out of the result. A size of 0, which is
// also how a failure shows, gives an empty string and skips the second call.
std::u16string Wide(UINT cp, const std::string& bytes, DWORD flags = 0) {
    const int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    }
    return out;
}

// Both calls get the same defaultChar and used, so the size already allows for a default character
// of two bytes. Leave used null for CP_UTF8, which refuses it.
std::string Narrow(UINT cp, const std::u16string& text, const char* defaultChar = nullptr, BOOL* used = nullptr) {
    const int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, used);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar, used), n);
    }
    return out;
}

// ASCII, half-width katakana, full-width kanji, and two characters whose
// second byte is a backslash (0x5C).
const std::string kMixed932 = "AB1 \xB1\xB2\xB3 \x93\xFA\x96\x7B\x8C\xEA \x95\x5C\x83\x5C.";
// Each kanji takes two bytes and each half-width katakana one, yet all become one UTF-16 unit. The
// pairs 95 5C and 83 5C must come out as U+8868 and U+30BD; code that took 5C on its own would
// produce a backslash.
const std::u16string kMixedWide = u"AB1 \uFF71\uFF72\uFF73 \u65E5\u672C\u8A9E \u8868\u30BD.";

}  // namespace

TEST_F(CodePageTest, ActiveCodePageFollowsTheMachineSettings) {
    struct Case {
        const char* codePage;
        const char* locale;
        UINT expected;
    };
    // A CodePage of 932 or 1252 wins over the locale, and an empty one leaves the choice to it.
    // 65001 is not accepted as the active code page, so the last row falls back to ja-JP and gives
    // 932.
    const Case cases[] = {
        {"", "ja-JP", 932}, {"", "en-US", 1252}, {"", "de-DE", 1252},
        {"932", "en-US", 932}, {"1252", "ja-JP", 1252}, {"65001", "ja-JP", 932},
    };
    for (const auto& c : cases) {
        plat::SetMachineSetting("CodePage", c.codePage);
        plat::SetMachineSetting("Locale", c.locale);
        EXPECT_EQ(GetACP(), c.expected) << c.codePage << " " << c.locale;
        // 0x82 starts a pair in 932 but is a complete character in 1252, so this shows that the
        // lead byte test follows the active code page too.
        EXPECT_EQ(IsDBCSLeadByte(0x82), c.expected == 932 ? TRUE : FALSE);
    }
    // Without overrides the machine file decides.
    std::ofstream(plat::SuiteRoot() + "/machine.ini") << "Locale=ja-JP\n";
    // The last row's overrides would also give 932, so they have to go before the file can be what
    // answers. The temporary stream above closes at the end of its statement, which puts the line
    // on disk in time.
    plat::ClearMachineSettingOverrides();
    EXPECT_EQ(GetACP(), 932u);
}

TEST_F(CodePageTest, LeadBytesOfShiftJis) {
    for (int b = 0; b < 256; ++b) {
        // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana, such as 0xB1, so
        // those must not count as lead bytes.
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(IsDBCSLeadByteEx(932, static_cast<BYTE>(b)), lead ? TRUE : FALSE) << b;
        EXPECT_EQ(IsDBCSLeadByteEx(1252, static_cast<BYTE>(b)), FALSE) << b;
    }
    // FALSE is also the plain answer for a byte that leads nothing. Only the error code tells an
    // unsupported code page apart, so it is zeroed first.
    SetLastError(0);
    EXPECT_EQ(IsDBCSLeadByteEx(437, 0x81), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CodePageTest, ShiftJisRoundTripsThroughWideTextAndUtf8) {
    EXPECT_EQ(Wide(932, kMixed932), kMixedWide);
    EXPECT_EQ(Narrow(932, kMixedWide), kMixed932);

    // AcpToUtf8, Utf8ToAcp and CP_ACP take no code page of their own, so 932 must be made the
    // active one before them.
    plat::SetMachineSetting("CodePage", "932");
    const std::string utf8 = plat::AcpToUtf8(kMixed932);
    EXPECT_EQ(utf8, "AB1 \uFF71\uFF72\uFF73 \u65E5\u672C\u8A9E \u8868\u30BD.");
    EXPECT_EQ(plat::Utf8ToAcp(utf8), kMixed932);
    EXPECT_EQ(Wide(CP_ACP, kMixed932), kMixedWide);

    // Western text through 1252, including the euro sign and a byte the
    // code page leaves open.
    const std::string western = "caf\xE9 \x80 \x81";
    // 0x80 is the euro sign, U+20AC. 0x81 has no character in 1252 and becomes the control code of
    // the same value, U+0081, which lets the way back restore the byte.
    EXPECT_EQ(Wide(1252, western), u"caf\u00E9 \u20AC \u0081");
    EXPECT_EQ(Narrow(1252, Wide(1252, western)), western);
}

TEST_F(CodePageTest, SizeProtocolAndBadArguments) {
    const char* text = "\x93\xFA\x96\x7B";  // two characters
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, nullptr, 0), 3);  // with the terminator
    char16_t buf[4] = {u'#', u'#', u'#', u'#'};
    SetLastError(0);
    // Two units would hold both characters but not the terminator that a length of -1 includes, so
    // the call fails. The marker in buf[2] shows that nothing was written past the stated size.
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, buf, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buf[2], u'#');
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, -1, buf, 3), 3);
    EXPECT_EQ(std::u16string(buf), u"\u65E5\u672C");

    // A double-byte character is never split at the end of the buffer.
    char out[4] = {'#', '#', '#', '#'};
    // The text needs four bytes. Three would hold the first character and half of the second, and
    // the answer is 0, not a shortened result of 2.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5\u672C", 2, out, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(out[3], '#');

    struct Bad {
        UINT cp;
        const char* src;
        int srcLen;
        int dstLen;
    };
    // In order: no source, an empty source, a negative length other than -1, a negative buffer
    // size, and an unsupported code page.
    const Bad bad[] = {{932, nullptr, 3, 0}, {932, "a", 0, 0}, {932, "a", -2, 0}, {932, "a", 1, -1}, {437, "a", 1, 0}};
    for (const auto& b : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(b.cp, 0, b.src, b.srcLen, nullptr, b.dstLen), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // UTF-8 can encode every character, so asking whether a default was used is an invalid
    // argument there.
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CodePageTest, InvalidBytesAreReplacedWithoutReadingPastTheInput) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string expected;
    };
    // Code page 932 replaces with U+30FB and UTF-8 with U+FFFD. A cut-off sequence such as E6 97
    // gives one replacement, while the over-long form and the encoded surrogate give one for each
    // byte. The row with a zero byte passes explicit lengths, because a plain literal would end at
    // it.
    const Case cases[] = {
        {932, "\x85\x40", u"\u30FB"},           // pair with no character
        {932, "\x81", u"\u30FB"},               // lead byte at the end
        {932, "\x81 ", u"\u30FB "},             // lead byte without trail keeps the next byte
        {932, std::string("\x81\0", 2), std::u16string(u"\u30FB\0", 2)},  // nor eats the terminator
        {932, "\x80\xA0\xFD\xFF", u"\u0080\uF8F0\uF8F1\uF8F3"},
        {CP_UTF8, "\xC3", u"\uFFFD"},
        {CP_UTF8, "\xE6\x97" "A", u"\uFFFD" "A"},
        {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},  // over-long form
        {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) EXPECT_EQ(Wide(c.cp, c.bytes), c.expected) << c.bytes;

    SetLastError(0);
    // The flag turns the pair 85 40, replaced in the table above, into a failure of the whole
    // call, even when only the size is asked for.
    EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x85\x40", 3, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(CodePageTest, UnmappableCharactersBecomeTheDefaultCharacter) {
    struct Case {
        UINT cp;
        std::u16string text;
        std::string expected;
        BOOL used;
    };
    const Case cases[] = {
        {932, u"\u00E9", "?", TRUE},          // no look-alike stands in
        {932, u"\u00A5", "?", TRUE},
        {932, u"a\U0001F600b", "a?b", TRUE},  // one default for a surrogate pair
        {932, u"\uFF71", "\xB1", FALSE},
        {1252, u"\u00E9\u20AC", "\xE9\x80", FALSE},
        {1252, u"\u65E5", "?", TRUE},
    };
    for (const auto& c : cases) {
        // -1 is neither TRUE nor FALSE, so a call that leaves the flag unwritten fails either kind
        // of row.
        BOOL used = -1;
        EXPECT_EQ(Narrow(c.cp, c.text, nullptr, &used), c.expected);
        EXPECT_EQ(used, c.used);
    }
    // The default may itself be a double-byte character: the result is one byte for x and two for
    // the default.
    EXPECT_EQ(Narrow(932, u"x\u00E9", "\x81\x45"), "x\x81\x45");
    // A high surrogate with no partner has no UTF-8 form and is written as U+FFFD, the bytes EF BF
    // BD.
    EXPECT_EQ(Narrow(CP_UTF8, std::u16string(1, static_cast<char16_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Narrow(CP_UTF8, u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST_F(CodePageTest, ConsoleTextIsInTheCharacterSetOfTheEnvironmentsLocale) {
    struct Case {
        const char* lcAll;
        const char* lang;
        UINT cp;
        std::string text;
        std::string expected;
    };
    // Hyouji (its second byte a backslash) and half-width "ka".
    const std::string japanese = "\x95\x5C\x8E\xA6 \xB6";
    // LC_ALL wins over LANG, and a locale that names no character set gives UTF-8. Latin-1 has no
    // Japanese, so each character becomes one question mark, not one per byte. The euro moves from
    // 0x80 in 1252 to 0xA4 in ISO-8859-15, and the @euro suffix does not disturb the name.
    const Case cases[] = {
        {nullptr, nullptr, 932, japanese, "\xE8\xA1\xA8\xE7\xA4\xBA \xEF\xBD\xB6"},  // none: UTF-8
        {"C", "ja_JP.eucJP", 932, japanese, "\xE8\xA1\xA8\xE7\xA4\xBA \xEF\xBD\xB6"},
        {nullptr, "ja_JP.UTF-8", 932, japanese, "\xE8\xA1\xA8\xE7\xA4\xBA \xEF\xBD\xB6"},
        {nullptr, "ja_JP.eucJP", 932, japanese, "\xC9\xBD\xBC\xA8 \x8E\xB6"},
        {"en_US.ISO-8859-1", "ja_JP.UTF-8", 932, japanese, "?? ?"},
        {nullptr, "de_DE.ISO-8859-15@euro", 1252, "Caf\xE9 \x80", "Caf\xE9 \xA4"},
        {nullptr, "C.UTF-8", 1252, "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
    };
    const char* kept[] = {std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")};
    // A later setenv may invalidate what getenv returned, so the texts are copied now. After this
    // the pointers only tell whether a variable was set.
    const std::string saved[] = {kept[0] ? kept[0] : "", kept[1] ? kept[1] : "", kept[2] ? kept[2] : ""};
    // LC_CTYPE ranks between LC_ALL and LANG, so an inherited value would decide the rows that set
    // only LANG.
    unsetenv("LC_CTYPE");
    for (const Case& c : cases) {
        c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        plat::SetMachineSetting("CodePage", std::to_string(c.cp));
        EXPECT_EQ(plat::ConsoleText(c.text), c.expected) << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    // A variable that was absent is removed again, not left behind as an empty one.
    for (int i = 0; i < 3; ++i) kept[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
}
