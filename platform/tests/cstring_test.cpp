/*
 * Pins down CString: printf-style formatting, substrings, searching, editing, direct buffer access
 * and comparison. Most tests are tables of results and expected values, while the editing and
 * buffer tests change one string step by step, so the order of their lines matters. Out-of-range
 * positions, negative counts, null pointers and arguments that point into the string itself appear
 * throughout, each with a defined result.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <string>

#include "mfc/cstring.h"

namespace {

// Sends a variable argument list through FormatV. Copying by GetLength instead of up to the first
// zero makes a wrong length show in the comparison.
std::string Fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    CString s;
    s.FormatV(format, args);
    va_end(args);
    return std::string(s, static_cast<size_t>(s.GetLength()));
}

std::string Str(const CString& s) { return std::string(s, static_cast<size_t>(s.GetLength())); }

}  // namespace

TEST(CStringFormat, FlagsWidthsAndSizesOfTheOriginalPlatform) {
    // %ld and %lu must read the 32-bit LONG and DWORD, even on a host whose own long has 64 bits.
    const win::LONG negative = -7;
    const win::DWORD big = 4000000000u;
    // %hd keeps the low 16 bits: 70000 - 65536 = 4464. In %0.2d the precision sets the digits, so
    // 5 gives 05 and 12 under %0.4d gives 0012. %p prints upper-case digits without a prefix, two
    // for each byte of a pointer, so AB12 gets twelve zeros in front when pointers have 8 bytes.
    struct Case { std::string got; std::string want; } cases[] = {
        {Fmt("%#x", 255u), "0xff"},
        {Fmt("%#X", 255u), "0XFF"},
        {Fmt("%#x", 0u), "0"},
        {Fmt("%#o", 8u), "010"},
        {Fmt("%.4X", 0x1Au), "001A"},
        {Fmt("%08X", 0xDEADBEEFu), "DEADBEEF"},
        {Fmt("%08X|%04x|%2X", 0xABu, 0xBEu, 0xFu), "000000AB|00be| F"},
        {Fmt("%d|%2d|%-3d|%+d", -5, 7, 1, 3), "-5| 7|1  |+3"},
        {Fmt("%0.2d%0.4d", 5, 12), "050012"},
        {Fmt("%ld|%lu", negative, big), "-7|4000000000"},
        {Fmt("%hd", 70000), "4464"},
        {Fmt("%I64d|%llu", INT64_C(-1099511627776), UINT64_C(18446744073709551615)),
         "-1099511627776|18446744073709551615"},
        {Fmt("%c[0x%x]", 'A', 0x41), "A[0x41]"},
        {Fmt("%f|%lf|%.2f", 0.5, 1.5, 2.0), "0.500000|1.500000|2.00"},
        {Fmt("%s|%s|%5s|%.2s", "abc", static_cast<const char*>(nullptr), "ab", "xyz"), "abc|(null)|   ab|xy"},
        {Fmt("%*d|%-*s|%.*s", 5, 42, 3, "a", 2, "abcdef"), "   42|a  |ab"},
        {Fmt("100%%"), "100%"},
        {Fmt("%p", reinterpret_cast<void*>(0xAB12)), std::string(sizeof(void*) * 2 - 4, '0') + "AB12"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CStringFormat, OddFormatsAreTextAndNeverWriteThroughArguments) {
    // A '%' before a double-byte character (a full-width letter) is no
    // conversion: it stays, and the next argument is still the first one.
    EXPECT_EQ(Fmt("%\x82\x93-%d", 3), "%\x82\x93-3");
    // A percent sign with no conversion after it stays in the text, along with any width already
    // read.
    EXPECT_EQ(Fmt("50%"), "50%");
    EXPECT_EQ(Fmt("%5"), "%5");
    // %n prints and stores nothing but still uses up its argument; otherwise %d would receive the
    // address of count and not 4.
    int count = 77;
    EXPECT_EQ(Fmt("ab%nc%d", &count, 4), "abc4");
    EXPECT_EQ(count, 77);
    EXPECT_EQ(Fmt("a%cb", 0), "a");  // a zero byte ends the text

    CString s;
    s.Format(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s = "self";
    // Both arguments point into the buffer of s, so the result must be complete before the old
    // text is replaced.
    s.Format("%s and %s", static_cast<const char*>(s), static_cast<const char*>(s));
    EXPECT_EQ(Str(s), "self and self");
    // Long enough to overrun a fixed-size work buffer; the two brackets make the length 100002.
    const std::string longText(100000, 'x');
    s.Format("<%s>", longText.c_str());
    EXPECT_EQ(s.GetLength(), 100002);
}

TEST(CStringSubstring, CountsAndPositionsAreClamped) {
    const CString s("abcdef");
    // A negative start becomes 0 without shortening the count, so Mid(-1, 3) gives "abc" and not
    // "ab". With a count of INT_MAX, adding start and count would overflow an int, so the clamp
    // has to avoid that sum.
    struct Case { CString got; const char* want; } cases[] = {
        {s.Left(-1), ""},    {s.Left(0), ""},          {s.Left(3), "abc"},          {s.Left(99), "abcdef"},
        {s.Mid(-2), "abcdef"}, {s.Mid(2), "cdef"},     {s.Mid(6), ""},              {s.Mid(99), ""},
        {s.Mid(1, 2), "bc"}, {s.Mid(1, -1), ""},        {s.Mid(-1, 3), "abc"},       {s.Mid(4, 99), "ef"},
        {s.Mid(1, INT_MAX), "bcdef"}, {s.Mid(INT_MAX, INT_MAX), ""},
        {s.Right(-1), ""},   {s.Right(2), "ef"},        {s.Right(99), "abcdef"},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(c.got), c.want);
}

TEST(CStringSearch, FindReverseFindAndFindOneOf) {
    const CString s("a.b.c");
    // An empty text is found at any start up to the length, so start 5 gives 5 and start 6 gives
    // -1. The terminator is not part of the text, so searching for a zero character fails.
    struct Case { int got; int want; } cases[] = {
        {s.Find('.'), 1},        {s.Find('.', 2), 3},       {s.Find('.', 4), -1},     {s.Find('.', -5), 1},
        {s.Find('z'), -1},       {s.Find('\0'), -1},        {s.Find(".c"), 3},        {s.Find("b.", 3), -1},
        {s.Find(""), 0},         {s.Find("", 5), 5},        {s.Find("", 6), -1},      {s.Find(nullptr), -1},
        {s.Find("a.b.c.d"), -1}, {s.ReverseFind('.'), 3},   {s.ReverseFind('a'), 0},  {s.ReverseFind('z'), -1},
        {s.FindOneOf("cb"), 2},  {s.FindOneOf("xyz"), -1},  {s.FindOneOf(""), -1},    {s.FindOneOf(nullptr), -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(CStringEdit, ReplaceRemoveInsertDeleteAndTrim) {
    // Matches are taken from left to right and the inserted text is not searched again: "aaa" with
    // "aa" gives one match and "ba", and doubling the dashes ends after two. An empty or null
    // search text matches nothing.
    struct Case { const char* text; const char* from; const char* to; int count; const char* want; } replaces[] = {
        {"a-b-c", "-", "--", 2, "a--b--c"},
        {"aaa", "aa", "b", 1, "ba"},
        {"xyx", "x", "", 2, "y"},
        {"xyx", "x", nullptr, 2, "y"},
        {"abc", "", "z", 0, "abc"},
        {"abc", nullptr, "z", 0, "abc"},
        {"abc", "abcd", "z", 0, "abc"},
    };
    for (const auto& c : replaces) {
        CString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << c.text;
        EXPECT_EQ(Str(s), c.want);
    }

    CString s("a,b,,c");
    EXPECT_EQ(s.Replace(',', ';'), 3);
    EXPECT_EQ(s.Remove(';'), 3);
    EXPECT_EQ(Str(s), "abc");
    // Insert and Delete return the new length. Position -4 becomes 0 and 99 becomes the end,
    // giving "xabcyz"; Delete(-1, 2) then removes "xa", and Delete(3, 99) the final "z".
    EXPECT_EQ(s.Insert(-4, 'x'), 4);
    EXPECT_EQ(s.Insert(99, "yz"), 6);
    EXPECT_EQ(s.Insert(2, nullptr), 6);
    EXPECT_EQ(Str(s), "xabcyz");
    EXPECT_EQ(s.Delete(-1, 2), 4);
    EXPECT_EQ(s.Delete(3, 99), 3);
    EXPECT_EQ(s.Delete(3), 3);
    EXPECT_EQ(s.Delete(0, -2), 3);
    EXPECT_EQ(Str(s), "bcy");

    CString t(" \t\r\n text \v\f ");
    t.Trim();
    EXPECT_EQ(Str(t), "text");
    t = "xxyaxyx";
    t.TrimLeft('x');
    EXPECT_EQ(Str(t), "yaxyx");
    // The argument is a set of characters, not a suffix: x, y and x come off the end one by one
    // until the a stops it.
    t.TrimRight("xy");
    EXPECT_EQ(Str(t), "ya");
    t.Trim(static_cast<const char*>(nullptr));
    EXPECT_EQ(Str(t), "ya");
    t = "   ";
    t.Trim();
    EXPECT_TRUE(t.IsEmpty());
}

TEST(CStringBuffer, GetBufferKeepsTextAndReleaseBufferSetsTheLength) {
    CString s("abc");
    char* p = s.GetBuffer(0);
    EXPECT_STREQ(p, "abc");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 3);

    // A writer may fill every byte it asked for; the zero after them is there.
    p = s.GetBuffer(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<char>('0' + i);
    // No terminator was written by hand. ReleaseBuffer without a length looks for the zero, so it
    // relies on the one GetBuffer placed after the eighth byte.
    s.ReleaseBuffer();
    EXPECT_EQ(Str(s), "01234567");

    p = s.GetBuffer(260);
    std::strcpy(p, "short");
    s.ReleaseBuffer(-1);
    EXPECT_EQ(Str(s), "short");

    s.GetBuffer(10);
    s.ReleaseBuffer(3);
    EXPECT_EQ(Str(s), "sho");
    s.GetBuffer(2);
    // Asking for 2 does not shorten a text of 3 characters, so the cut goes back to "sho".
    s.ReleaseBuffer(100);  // past the buffer: cut to it
    EXPECT_EQ(Str(s), "sho");

    // Unlike GetBuffer, this sets the length at once, before any release. A negative length, as
    // below, counts as 0.
    p = s.GetBufferSetLength(2);
    EXPECT_EQ(s.GetLength(), 2);
    s.ReleaseBuffer();
    EXPECT_EQ(Str(s), "sh");
    s.GetBufferSetLength(-1);
    s.ReleaseBuffer();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, BasicsAndBadInputAreSafe) {
    EXPECT_TRUE(CString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(Str(CString("abcdef", 3)), "abc");
    // The count is an upper limit, and the copy stops at the terminator after two characters.
    EXPECT_EQ(Str(CString("ab", 10)), "ab");
    EXPECT_TRUE(CString(static_cast<const char*>(nullptr), 4).IsEmpty());
    EXPECT_EQ(Str(CString('x', 3)), "xxx");
    EXPECT_TRUE(CString('x', -3).IsEmpty());

    CString s("ab");
    s += static_cast<const char*>(nullptr);
    s += 'c';
    s += CString("d");
    s = s + "e" + 'f';
    s = "<" + s + ">";
    EXPECT_EQ(Str(s), "<abcdef>");
    // The source lies inside the string's own buffer, so assignment must cope with the overlap
    // while dropping the first character.
    s = s.GetString() + 1;  // assigning a part of itself
    EXPECT_EQ(Str(s), "abcdef>");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());

    s = "xy";
    // Reading outside the text, the position just past the end included, gives a zero character,
    // and SetAt outside it changes nothing.
    EXPECT_EQ(s.GetAt(-1), '\0');
    EXPECT_EQ(s[2], '\0');
    s.SetAt(5, 'z');
    s.SetAt(-1, 'z');
    s.SetAt(1, 'Y');
    EXPECT_EQ(Str(s), "xY");
    s.Empty();
    EXPECT_EQ(s.GetLength(), 0);

    EXPECT_TRUE(CString("abc") == "abc");
    EXPECT_TRUE("abd" > CString("abc"));
    EXPECT_TRUE(CString("ab") < CString("abc"));
    EXPECT_TRUE(CString("abc") != CString("ABC"));
    EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
    // The underscore is 0x5F. It sorts before a lower-case b, 0x62, but would sort after an
    // upper-case B, 0x42, so the sign shows which way letters are folded.
    EXPECT_LT(CString("a_").CompareNoCase("AB"), 0);  // letters fold to lower case
    // Null compares like an empty text: less than "a" and equal to an empty string.
    EXPECT_GT(CString("a").Compare(nullptr), 0);
    EXPECT_EQ(CString().Compare(nullptr), 0);
}
