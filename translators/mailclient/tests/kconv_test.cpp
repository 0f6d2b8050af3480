#include <gtest/gtest.h>

#include "mailclient/kconv.h"
#include "mailclient/mapi.h"

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(KConv, BodiesBecomeShiftJis) {
    const Case cases[] = {
        {"jis kanji then ascii", "\x1B$B\x30\x21\x1B(BA", "\x88\x9F" "A"},
        {"jis old kanji escape", "\x1B$@\x30\x21", "\x88\x9F"},
        {"jis high row", "\x1B$B\x60\x21", "\xE0\x9F"},
        {"jis even row", "\x1B$B\x30\x60", "\x88\xDE"},
        {"jis trail past 0x7E", "\x1B$B\x21\x60", "\x81\x80"},
        {"jis katakana by escape", "\x1B(I\x31\x1B(BZ", "\xB1Z"},
        {"jis katakana by SO and SI", "a\x0E\x31\x0F" "b", "a\xB1" "b"},
        {"euc kanji", "\xB0\xA1", "\x88\x9F"},
        {"euc mixed", "x\xB0\xA1y", "x\x88\x9Fy"},
        {"shift-jis copied", "\x88\x9F\x82\xA0", "\x88\x9F\x82\xA0"},
        {"ascii copied", "plain text\r\n", "plain text\r\n"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        CMapi mapi;
        mapi.KConv(c.in.c_str());
        EXPECT_EQ(mapi.ConvertedBody(), c.out) << c.name;
    }
}

TEST(KConv, DetectsTheCode) {
    using namespace mailclient;
    EXPECT_EQ(DetectCode("\x1B$B"), KC_JIS);
    EXPECT_EQ(DetectCode("abc\x0E"), KC_JIS);
    EXPECT_EQ(DetectCode("\x88\x9F"), KC_SJIS);
    EXPECT_EQ(DetectCode("\xB0\xA1"), KC_EUC);
    EXPECT_EQ(DetectCode("\xE0\xA1"), KC_SJIS);  // a Shift-JIS pair wins over an EUC mark
    EXPECT_EQ(DetectCode("abc"), KC_ASCII);
    EXPECT_EQ(DetectCode(""), KC_ASCII);
    EXPECT_EQ(DetectCode("\xA1"), KC_ASCII);
    // A half-width kana of EUC also reads as a Shift-JIS pair, so only a
    // caller that knows the text is EUC gets it converted.
    EXPECT_EQ(DetectCode("\x8E\xB1"), KC_SJIS);
    EXPECT_EQ(EucToSj("\x8E\xB1"), "\xB1");
    EXPECT_EQ(EucToSj("\xB0\xA1" "a"), "\x88\x9F" "a");
}

// A double-byte character cut off by the end of the body is dropped: the
// converted body never grows past the source.
TEST(KConv, HalfCharacterAtTheEndIsDropped) {
    const Case cases[] = {
        {"euc", "\xB0\xA1\xB0", "\x88\x9F"},
        {"euc kana lead", "\xB0\xA1\x8E", "\x88\x9F"},
        {"jis kanji", "\x1B$B\x30\x21\x30", "\x88\x9F"},
        {"jis escape cut", "a\x1B$", "a"},
    };
    for (const auto& c : cases) {
        CMapi mapi;
        mapi.KConv(c.in.c_str());
        EXPECT_EQ(mapi.ConvertedBody(), c.out) << c.name;
        EXPECT_LE(mapi.ConvertedBody().size(), c.in.size()) << c.name;
    }
}

}  // namespace
