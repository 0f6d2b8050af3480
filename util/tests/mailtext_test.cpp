// Mail header encodings.
#include <gtest/gtest.h>

#include <string>

#include "qsutil/mailtext.h"

namespace {

std::string S(const CString& s) { return std::string(s.GetString()); }

// The JIS bytes of these two characters are printable: 0x30 0x21 is "0!" and 0x34 0x41 is "4A".
// That is why JIS text appears below as "0!4A".
const std::string kKanji = "\x88\x9F";   // JIS 0x30 0x21
const std::string kKanji2 = "\x8A\xBF";  // JIS 0x34 0x41
// ESC $ B switches to two-byte JIS characters and ESC ( B back to ASCII. Each is 3 bytes long, so
// a framed run grows by 6.
const std::string kJis = "\x1B$B";
const std::string kAscii = "\x1B(B";

// The plain texts end in a group of three, two, one and no bytes, which gives no pad, "=", "=="
// and an empty result. The bytes above 0x7F would spoil their neighbours if they were
// sign-extended: FF FE 80 must give "//6A".
TEST(MailText, Base64) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"\xFF\xFE\x80xyz", "//6AeHl6"}};
    for (const auto& c : cases) {
        CString out;
        ASSERT_EQ(EncodeBase64(c.plain, out), 1);
        EXPECT_EQ(S(out), c.encoded);
        ASSERT_EQ(DecodeBase64(c.encoded, out), 1);
        EXPECT_EQ(S(out), c.plain);
    }
    CString out("x");
    EXPECT_EQ(DecodeBase64("=YWJj", out), 1);  // a group opening with the pad ends it
    EXPECT_EQ(S(out), "");
    EXPECT_EQ(DecodeBase64("YQ==YWJj", out), 1);  // so does padding
    EXPECT_EQ(S(out), "a");
    EXPECT_EQ(DecodeBase64("YWJjAGRl", out), 1);  // a zero byte ends the text
    EXPECT_EQ(S(out), "abc");
    EXPECT_EQ(DecodeBase64("YWI", out), 1);  // an unpadded end
    EXPECT_EQ(S(out), "ab");
    EXPECT_EQ(DecodeBase64("YW Jj", out), 0);  // outside the alphabet
    EXPECT_EQ(DecodeBase64("YWJj\r\n", out), 0);
    // "YWJj" was decoded before the line break was refused, so a failing call can leave partial
    // text in the output. Callers must go by the return value.
    EXPECT_EQ(S(out), "abc");
}

TEST(MailText, EncodedWordFrame) {
    CString out;
    ASSERT_EQ(ConvertToRFC1522("", out), 1);
    EXPECT_EQ(S(out), "=?ISO-2022-JP?B?" "?=");
    // Input and output are the same string here, so the source must not be overwritten before it
    // has been read.
    ASSERT_EQ(ConvertFromRFC1522(out, out), 1);
    EXPECT_EQ(S(out), "");
    ASSERT_EQ(ConvertToRFC1522("GyRCMCEbKEI=", out), 1);
    CString back;
    ASSERT_EQ(ConvertFromRFC1522(out, back), 1);
    EXPECT_EQ(S(back), "GyRCMCEbKEI=");
    // Only the exact prefix is accepted: another encoding letter, lower case, another charset or
    // an empty text is refused.
    for (const char* refused : {"=?ISO-2022-JP?Q?abc?=", "=?iso-2022-jp?b?abc?=", "", "=?x?B?a"}) {
        EXPECT_EQ(ConvertFromRFC1522(refused, back), 0) << refused;
    }
}

TEST(MailText, Framing) {
    const std::string text = "ab" + kKanji + kKanji2 + "c\xB1" + kKanji + "d";
    // Neighbouring pairs share one segment, and the single byte 0xB1 stays outside. The pairs keep
    // their Shift-JIS bytes here: this step only adds the escapes.
    const std::string framed = "ab" + kJis + kKanji + kKanji2 + kAscii + "c\xB1" + kJis + kKanji + kAscii + "d";
    CString out;
    ASSERT_EQ(ConvertToRFC1468(text.c_str(), out), 1);
    EXPECT_EQ(S(out), framed);
    ASSERT_EQ(ConvertFromRFC1468(out, out), 1);
    EXPECT_EQ(S(out), text);

    // A long run needs far more than three times its length in escapes.
    std::string kanji;
    for (int i = 0; i < 40; ++i) kanji += kKanji + "x";
    ASSERT_EQ(ConvertToRFC1468(kanji.c_str(), out), 1);
    // Each round holds 2 bytes for the pair, 1 for the "x" and 6 for the escapes, so 40 rounds
    // give 360.
    EXPECT_EQ(out.GetLength(), 40 * (2 + 1 + 6));
    ASSERT_EQ(ConvertFromRFC1468(out, out), 1);
    EXPECT_EQ(S(out), kanji);

    // A lead byte last, a pair without a JIS form, an unclosed segment.
    ASSERT_EQ(ConvertToRFC1468(("a\xED\x88" + kKanji + "\x88").c_str(), out), 1);
    // ED 88 is passed on as a whole pair. Were only ED skipped, its 88 would pair with the next 88
    // and shift everything after it.
    EXPECT_EQ(S(out), "a\xED\x88" + kJis + kKanji + kAscii + "\x88");
    EXPECT_EQ(ConvertFromRFC1468(("a" + kJis + "0!").c_str(), out), 0);
    EXPECT_EQ(S(out), "a");
    ASSERT_EQ(ConvertFromRFC1468(("a" + kAscii + "b").c_str(), out), 1);
    EXPECT_EQ(S(out), "a" + kAscii + "b");
}

TEST(MailText, AttachingIso2022Text) {
    CString out("to: ");
    ASSERT_EQ(ConvertAndAttachRFC1468Str(out, ("x" + kJis + "0!4A" + kAscii + "y" + kJis + "0!" + kAscii).c_str()), 1);
    // The converted text is appended, so "to: " stays, and unlike the framing step this one turns
    // "0!" into 88 9F.
    EXPECT_EQ(S(out), "to: x" + kKanji + kKanji2 + "y" + kKanji);
    ASSERT_EQ(ConvertAndAttachRFC1468Str(out, ""), 1);
    // Closed by ESC ( J only.
    CString refused;
    EXPECT_EQ(ConvertAndAttachRFC1468Str(refused, (kJis + "0!\x1B(J").c_str()), 0);
}

TEST(MailText, HeaderEncodingAndDecoding) {
    CString out;
    ASSERT_EQ(EncodeToVFormat(("abc" + kKanji + "def").c_str(), out), 1);
    // The pair becomes ESC $ B 0 ! ESC ( B, whose 8 bytes encode in groups: 1B 24 42 to "GyRC", 30
    // 21 1B to "MCEb", 28 42 to "KEI=".
    EXPECT_EQ(S(out), "abc=?ISO-2022-JP?B?GyRCMCEbKEI=?=def");
    ASSERT_EQ(EncodeToVFormat((kKanji + " " + kKanji2).c_str(), out), 1);
    EXPECT_EQ(S(out), "=?ISO-2022-JP?B?GyRCMCEbKEI=?= =?ISO-2022-JP?B?GyRCNEEbKEI=?=");
    ASSERT_EQ(EncodeToRFC1468(("abc" + kKanji + kKanji2 + "d").c_str(), out), 1);
    EXPECT_EQ(S(out), "abc" + kJis + "0!4A" + kAscii + "d");

    ASSERT_EQ(DecodeVMailComponent("Re: =?ISO-2022-JP?B?GyRCMCEbKEI=?= =?ISO-2022-JP?B?GyRCNEEbKEI=?=!", out), 1);
    // The blank between two encoded words is kept; dropping it would break the round trip of a
    // text with a blank between two pairs.
    EXPECT_EQ(S(out), "Re: " + kKanji + " " + kKanji2 + "!");
    ASSERT_EQ(DecodeVMailComponent("plain text", out), 1);
    EXPECT_EQ(S(out), "plain text");
    EXPECT_EQ(DecodeVMailComponent("a =?ISO-2022-JP?B?GyRC", out), 0);
    EXPECT_EQ(S(out), "");
    EXPECT_EQ(DecodeVMailComponent("a =?ISO-2022-JP?Q?abc?=", out), 0);
    EXPECT_EQ(S(out), "a ");
}

// Shift-JIS texts survive both header forms.
TEST(MailText, RoundTrips) {
    std::string every;
    // The values sit on the edges of the conversion: the ends of the lead ranges, the gap at 0x7F,
    // and 0x9E and 0x9F, between which the JIS row changes.
    for (int lead : {0x81, 0x88, 0x9F, 0xE0, 0xEA})
        for (int trail : {0x40, 0x7E, 0x80, 0x9E, 0x9F, 0xFC}) every += {static_cast<char>(lead), static_cast<char>(trail)};
    const std::string texts[] = {
        "", "ascii only", kKanji, "Subject: " + kKanji + kKanji2 + " \xB1\xB2 and " + kKanji, every,
        "\xED\x88\x9F" + kKanji + "\xFD", kKanji + "\x88",
    };
    for (const std::string& text : texts) {
        CString encoded, decoded;
        ASSERT_EQ(EncodeToVFormat(text.c_str(), encoded), 1);
        ASSERT_EQ(DecodeVMailComponent(encoded, decoded), 1) << S(encoded);
        EXPECT_EQ(S(decoded), text);
        CString jis;
        ASSERT_EQ(EncodeToRFC1468(text.c_str(), jis), 1);
        // The next call appends, so the text of the first round trip has to go.
        decoded.Empty();
        ASSERT_EQ(ConvertAndAttachRFC1468Str(decoded, jis), 1);
        EXPECT_EQ(S(decoded), text);
    }
}

}  // namespace
