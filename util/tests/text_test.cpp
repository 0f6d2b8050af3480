// Text helpers, on single-byte and double-byte (code page 932) text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "qsutil/text.h"
#include "support/util_test.h"

namespace {

using qsutil_test::MachineScope;

// Shift-JIS: あ 82 A0, い 82 A2, ソ 83 5C (its second byte is a backslash).
const std::string A = "\x82\xA0";
const std::string I = "\x82\xA2";
const std::string SO = "\x83\x5C";

std::string S(const CString& s) { return std::string(s); }

// The base sets the code page on construction and clears the override when the object goes out of
// scope, so a test only has to keep one of these alive while it works on Shift-JIS text.
struct Japanese : MachineScope {
    Japanese() : MachineScope("CodePage", "932") {}
};

TEST(Text, SubstringsKeepDoubleByteCharactersWhole) {
    // Under code page 932 the bytes are a at 0, b at 1, あ at 2 and 3, c at 4. QuenLeft with 3
    // would end between the two bytes of あ and so gives "ab"; with 4 it gives "ab" and あ. Under
    // 1252 each byte is a character, and the same 3 gives "ab\x82".
    const std::string t = "ab" + A + "c";  // the third byte is a lead byte
    const char* p = t.c_str();
    struct Case {
        const char* codePage;
        // Kept as a function so that the call runs inside the loop, after the code page of its row
        // is set. A result computed while the table is built would use whatever code page was in
        // force then.
        std::function<CString()> call;
        std::string want;
    };
    const Case cases[] = {
        {"932", [&] { return QuenLeft(p, 3, 0); }, "ab"},
        {"932", [&] { return QuenLeft(p, 3, 1); }, "ab"},
        {"932", [&] { return QuenLeft(p, 4, 0); }, "ab" + A},
        {"932", [&] { return QuenLeft(p, 99, 1); }, t},
        {"932", [&] { return QuenLeft(p, -1, 0); }, ""},
        {"1252", [&] { return QuenLeft(p, 3, 0); }, "ab\x82"},
        // The tail comes back in order.
        {"932", [&] { return QuenRight("abc", 2, 0); }, "bc"},
        {"932", [&] { return QuenRight(p, 1, 1); }, "c"},
        {"932", [&] { return QuenRight(p, 2, 0); }, "c"},
        {"932", [&] { return QuenRight(p, 2, 1); }, "c"},
        {"932", [&] { return QuenRight(p, 3, 0); }, A + "c"},
        {"932", [&] { return QuenRight(p, 4, 1); }, "b" + A + "c"},
        {"1252", [&] { return QuenRight(p, 2, 0); }, "\xA0" "c"},
        // A start in bytes moves past a lead byte; in characters it counts whole ones.
        {"932", [&] { return QuenMid(p, 3, 1); }, "c"},
        {"932", [&] { return QuenMid(p, 3, 0); }, "c"},
        {"932", [&] { return QuenMid(p, 2, 0); }, A + "c"},
        {"932", [&] { return QuenMid(p, 4, 0); }, ""},
        {"932", [&] { return QuenMid(p, 1, 2, 0, 0); }, "b"},
        {"932", [&] { return QuenMid(p, 1, 3, 0, 0); }, "b" + A},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        MachineScope machine("CodePage", cases[i].codePage);
        EXPECT_EQ(S(cases[i].call()), cases[i].want) << "case " << i;
    }
}

TEST(Text, StripCharsRemovesListedCharactersOfBothWidths) {
    Japanese jp;
    const std::string text = "a" + A + "b" + I + "c\\" + SO;
    // Stripping can only shorten the text, so its own length plus the closing zero is enough room.
    std::vector<char> out(text.size() + 1);
    // い stays although it shares its first byte, 82, with the listed あ: characters are compared
    // whole, not byte by byte.
    EXPECT_EQ(StripChars(text.c_str(), out.data(), (A + "c\\").c_str()), RRET_SUCCESS);
    // ソ stays: its second byte is no backslash of its own.
    EXPECT_EQ(std::string(out.data()), "ab" + I + SO);
    EXPECT_EQ(StripChars(nullptr, out.data(), "a"), RRET_NOTHING_DONE);
}

TEST(Text, FindAndReplace) {
    Japanese jp;
    struct Case {
        std::string text;
        const char* find;
        const char* replace;
        // The limit on replacements: -1 is no limit, 0 allows none, and 1 takes the first match,
        // or the last one when searching in reverse.
        int max;
        bool reverse;
        std::string want;
    };
    // Matches do not overlap and the result is not searched again: "aaaa" holds two of "aa", each
    // becomes "a", and the outcome is "aa" rather than a further reduced "a". An empty search text
    // changes nothing, and a null replacement deletes the match.
    const Case cases[] = {
        {"aaaa", "aa", "a", -1, false, "aa"},
        {"aaaa", "aa", "a", 1, false, "aaa"},
        {"a-b-c", "-", "+", 1, false, "a+b-c"},
        {"a-b-c", "-", "+", 1, true, "a-b+c"},
        {"a-b-c", "-", "+", -1, true, "a+b+c"},
        {"a-b-c", "-", "+", 0, false, "a-b-c"},
        {"abc", "b", "bb", -1, false, "abbc"},  // goes on after the inserted text
        {"abc", "", "x", -1, false, "abc"},
        {"", "a", "x", -1, false, ""},
        {"ab", "b", nullptr, -1, false, "a"},
        // Only the real backslash, not the second byte of ソ.
        {SO + "\\" + SO, "\\", "/", -1, false, SO + "/" + SO},
        {A + I + A, A.c_str(), "x", 1, true, A + I + "x"},
    };
    for (const Case& c : cases) {
        CString text(c.text.c_str());
        const RRETURNCODE rc = c.reverse ? ReverseFindReplace(text, c.find, c.replace, c.max)
                                         : FindReplace(text, c.find, c.replace, c.max);
        // Success is also the answer when nothing was found or replaced.
        EXPECT_EQ(rc, RRET_SUCCESS);
        EXPECT_EQ(S(text), c.want) << c.text << (c.reverse ? " reverse" : "");
    }

    // The buffer forms cut the result to their whole size, the zero
    // included, without splitting a character.
    char buffer[8] = "ab\0xxxx";
    // The full result is a and two あ, five bytes plus the zero, but size 5 leaves room for four.
    // The fourth would be the first half of the second あ, so the text ends after three bytes.
    EXPECT_EQ(FindReplace(buffer, 5, "b", (A + A).c_str(), -1), RRET_SUCCESS);
    EXPECT_EQ(std::string(buffer), "a" + A);
    char latin[8] = "ab\0xxxx";
    // "acde" needs five bytes with its zero. Size 4 keeps "acd" and puts the zero at index 3, so
    // the x at index 4 must survive.
    EXPECT_EQ(FindReplace(latin, 4, "b", "cde", -1), RRET_SUCCESS);
    EXPECT_EQ(std::string(latin), "acd");
    EXPECT_EQ(latin[4], 'x') << "nothing written past the size";
    char reverse[8] = "x.y.z";
    EXPECT_EQ(ReverseFindReplace(reverse, 8, ".", "", 1), RRET_SUCCESS);
    EXPECT_EQ(std::string(reverse), "x.yz");
    SetLastQuenError(0);
    // With size 0 there is no room even for the closing zero, so the call fails and leaves the
    // text as it was.
    EXPECT_EQ(FindReplace(reverse, 0, "x", "y", -1), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(std::string(reverse), "x.yz");
}

TEST(Text, FindOneOfAndReplace) {
    Japanese jp;
    struct Case {
        std::string text;
        std::string characters;
        const char* replace;
        int max;
        std::string want;
    };
    // The set is read in whole characters: あ in the list matches both its bytes at once and
    // becomes a single "_", while the listed backslash does not match the second byte of ソ.
    const Case cases[] = {
        {"a:b?c", ":?", "_", -1, "a_b_c"},
        {"a:b:c", ":", "::", -1, "a::b::c"},  // no loop over the inserted text
        {"a:b:c", ":", "_", 1, "a_b:c"},
        {"a" + A + "b" + SO, A + "\\", "_", -1, "a_b" + SO},
        {"abc", "", "_", -1, "abc"},
    };
    for (const Case& c : cases) {
        CString text(c.text.c_str());
        EXPECT_EQ(FindOneOfAndReplace(text, c.characters.c_str(), c.replace, c.max), RRET_SUCCESS);
        EXPECT_EQ(S(text), c.want) << c.text;
    }
}

std::vector<std::string> Items(const CStringArray& a) {
    std::vector<std::string> v;
    for (int i = 0; i < a.GetSize(); ++i) v.emplace_back(a[i]);
    return v;
}

TEST(Text, ParseStrings) {
    CString head("x"), tail("y");
    ParseString("key=value", "=", head, tail);
    EXPECT_EQ(S(head), "key");
    EXPECT_EQ(S(tail), "value");
    // The tail still holds "value" from the call before, so the empty result shows that a missing
    // separator clears it and puts the whole text into the head.
    ParseString("key", "=", head, tail);
    EXPECT_EQ(S(head), "key");
    EXPECT_EQ(S(tail), "");
    // A longer separator is matched as a whole; splitting at the first "=" alone would leave "=b".
    ParseString("a==b", "==", head, tail);
    EXPECT_EQ(S(tail), "b");

    using V = std::vector<std::string>;
    CStringArray parts;
    // An entry that must be gone after the first parse: the items replace the contents of the
    // array instead of being added to it.
    parts.Add("old");
    struct Case {
        const char* text;
        const char* separator;
        bool trim;
        V want;
    };
    // A separator at the very end adds no empty item, so "a,,b," gives three. In "a, " a blank
    // follows the comma; that counts as an item and is trimmed to an empty one. An empty separator
    // leaves the text in one piece, and an empty text gives no items.
    const Case cases[] = {
        {"a, b,,c", ",", true, {"a", "b", "", "c"}},
        {"a, b,,c", ",", false, {"a", " b", "", "c"}},
        {"a,,b,", ",", false, {"a", "", "b"}},
        {"a, ", ",", true, {"a", ""}},
        {"a<>b", "<>", false, {"a", "b"}},
        {"a,b", "", false, {"a,b"}},
        {"", ",", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.trim ? ParseStringAndTrim(c.text, c.separator, parts) : ParseString(c.text, c.separator, parts),
                  RRET_SUCCESS);
        EXPECT_EQ(Items(parts), c.want) << c.text;
    }
}

TEST(Text, ParseNumbers) {
    CUIntArray numbers;
    // Leading blanks and a sign are accepted, and reading stops at the first character that is no
    // digit, so "7abc" is 7. A negative number wraps: -1 is stored as 0xFFFFFFFF.
    EXPECT_EQ(ParseString(" 12,-1,7abc,+3", ",", numbers), RRET_SUCCESS);
    ASSERT_EQ(numbers.GetSize(), 4);
    EXPECT_EQ(numbers[0], 12u);
    EXPECT_EQ(numbers[1], 0xFFFFFFFFu);
    EXPECT_EQ(numbers[2], 7u);
    EXPECT_EQ(numbers[3], 3u);

    // An item without digits, an empty item, a number beyond 32 bits and a lone sign. One bad item
    // spoils the whole list: the 5 put in beforehand is gone, and so is the 1 that "1,x" starts
    // with.
    for (const char* bad : {"1,x", "1,,2", "99999999999", "-"}) {
        numbers.RemoveAll();
        numbers.Add(5);
        SetLastQuenError(0);
        EXPECT_EQ(ParseString(bad, ",", numbers), RRET_FAILURE) << bad;
        EXPECT_EQ(numbers.GetSize(), 0) << bad;
        EXPECT_EQ(GetLastQuenError(), QERR_INVALID_INTEGER) << bad;
    }
}

TEST(Text, AnsiAndUnicode) {
    struct Case {
        const char* codePage;
        std::string ansi;
        std::u16string wide;
    };
    // The bytes 83 5C have to become the single character U+30BD, not something followed by a
    // backslash.
    const Case cases[] = {
        {"932", "a" + A + SO, u"a\u3042\u30BD"},
        {"1252", "caf\xE9", u"caf\u00E9"},
        {"1252", "", u""},
    };
    for (const Case& c : cases) {
        MachineScope machine("CodePage", c.codePage);
        CString ansi("old");
        EXPECT_EQ(UnicodeToAnsi(ansi, c.wide.c_str()), RRET_SUCCESS);
        EXPECT_EQ(S(ansi), c.ansi);
        char16_t wide[16] = u"old";
        EXPECT_EQ(AnsiToUnicode(wide, 16, c.ansi.c_str()), RRET_SUCCESS);
        EXPECT_EQ(std::u16string(wide), c.wide);
    }

    Japanese jp;
    SetLastQuenError(0);
    char small[3] = "xy";
    // Two あ need four bytes and the zero, and only three are offered. One あ would fit, but unlike
    // the buffer forms of FindReplace the conversion does not cut: it fails and leaves an empty
    // text.
    EXPECT_EQ(UnicodeToAnsi(small, 3, u"\u3042\u3042"), RRET_FAILURE);
    EXPECT_EQ(std::string(small), "");
    EXPECT_EQ(GetLastQuenError(), QERR_TEXT_CONVERSION);
    char16_t narrow[2] = u"x";
    SetLastQuenError(0);
    // The size counts 16-bit units, the zero included: "ab" needs three, and two are offered.
    EXPECT_EQ(AnsiToUnicode(narrow, 2, "ab"), RRET_FAILURE);
    EXPECT_EQ(narrow[0], u'\0');
    EXPECT_EQ(GetLastQuenError(), QERR_TEXT_CONVERSION);
}

}  // namespace
