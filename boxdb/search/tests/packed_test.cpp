// Packed date-time, signed value and month pattern fields: matching with
// blank parts, strict comparison, text forms, validity; decimal formatting.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "boxdb/dtmsearch.h"

using namespace boxdb;

namespace {

// Parts over 60/24/31/12/239 stand for their blank codes.
std::array<uint8_t, 5> DateTime(int year, int month, int day, int hour, int minute, int second) {
    // The parts sit at fixed bits: second from 0, minute from 8, hour from 14, day from 19, month
    // from 24 and the year less 1900 from 28. Bits 6 and 7 stay clear, and the masks cut an
    // oversized part so that it cannot spill into its neighbour.
    const uint64_t v = static_cast<uint64_t>(second & 0x3F) | (static_cast<uint64_t>(minute & 0x3F) << 8) |
                       (static_cast<uint64_t>(hour & 0x1F) << 14) | (static_cast<uint64_t>(day & 0x1F) << 19) |
                       (static_cast<uint64_t>(month & 0xF) << 24) | (static_cast<uint64_t>((year - 1900) & 0xFFF) << 28);
    // The 40 bits are stored lowest byte first, so the year ends in the last byte.
    std::array<uint8_t, 5> p{};
    for (int i = 0; i < 5; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    return p;
}

// The time parts keep their date-time places. The 20-bit magnitude starts at bit 19, where a date
// has its day, and the sign takes the top bit, 39.
std::array<uint8_t, 5> Signed(bool negative, uint32_t magnitude, int hour, int minute, int second) {
    const uint64_t v = static_cast<uint64_t>(second & 0x3F) | (static_cast<uint64_t>(minute & 0x3F) << 8) |
                       (static_cast<uint64_t>(hour & 0x1F) << 14) | (static_cast<uint64_t>(magnitude & 0xFFFFF) << 19) |
                       (static_cast<uint64_t>(negative) << 39);
    std::array<uint8_t, 5> p{};
    for (int i = 0; i < 5; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    return p;
}

// Eight characters and the terminator fill the buffer exactly.
std::string Date(const std::array<uint8_t, 5>& p) {
    char out[9];
    DtmFormatDate(p.data(), out);
    return out;
}

std::string Time(const std::array<uint8_t, 5>& p, int twelve) {
    char out[7];
    DtmFormatTime(p.data(), out, twelve);
    return out;
}

TEST(Packed, BlankPartsMatchAnything) {
    const auto blank = std::array<uint8_t, 5>{0x3F, 0xFF, 0x07, 0xFF, 0x0F};
    // Year 2155 gives 2155 - 1900 = 255, the blank year code. Day is blank at 0, not at all ones,
    // which is why the third byte is 0x07: only the top three hour bits are set in it.
    EXPECT_EQ(blank, DateTime(2155, 15, 0, 31, 63, 63));
    EXPECT_EQ(Date(blank), "        ");
    EXPECT_EQ(Time(blank, 0), "      ");
    EXPECT_EQ(DtmDateTimeInvalid(blank.data()), 1);

    const auto may2000 = DateTime(2000, 5, 0, 31, 63, 63);   // year and month only
    struct Case {
        std::array<uint8_t, 5> stored;
        int match, compare;
    };
    // The two results differ where only blank parts separate the values: 1 May 2000 matches "May
    // 2000" (0), but compares as later (1) because its day 1 is above the blank day's 0.
    const Case cases[] = {
        {DateTime(2000, 5, 1, 0, 0, 0), 0, 1},    {DateTime(2000, 5, 31, 23, 59, 59), 0, 1},
        {DateTime(2000, 6, 1, 0, 0, 0), 1, 1},    {DateTime(2000, 4, 30, 12, 0, 0), -1, -1},
        {DateTime(1999, 12, 31, 0, 0, 0), -1, -1}, {DateTime(2001, 1, 1, 0, 0, 0), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Date(c.stored) + Time(c.stored, 0));
        EXPECT_EQ(DtmPackedMatch(c.stored.data(), may2000.data(), 0), c.match);
        EXPECT_EQ(DtmPackedCompare(c.stored.data(), may2000.data(), 0), c.compare);
    }
    const auto exact = DateTime(2024, 5, 6, 9, 0, 0);
    EXPECT_EQ(DtmPackedCompare(exact.data(), exact.data(), 0), 0);
    EXPECT_EQ(Date(exact), "20240506");
    EXPECT_EQ(Date(DateTime(2024, 0, 6, 9, 0, 0)), "2024  06");   // month 0 lies outside 1 to 12
    EXPECT_EQ(Time(exact, 0), "090000");
    EXPECT_EQ(DtmDateTimeInvalid(exact.data()), 0);
}

TEST(Packed, TextForms) {
    struct Case {
        int hour;
        const char* plain;
        const char* twelve;
    };
    // Hours 0, 12 and 24 all become 12 in the twelve-hour form, and 13 becomes 01; the plain form
    // keeps 24 as it is.
    for (const Case c : {Case{0, "000000", "120000"}, Case{13, "130000", "010000"}, Case{12, "120000", "120000"}, Case{24, "240000", "120000"}}) {
        const auto t = DateTime(2000, 1, 1, c.hour, 0, 0);
        EXPECT_EQ(Time(t, 0), c.plain);
        EXPECT_EQ(Time(t, 1), c.twelve);
    }
    char text[12];
    DtmFormatSigned(Signed(true, 5, 1, 2, 3).data(), text);
    EXPECT_STREQ(text, "-1905010203");
    // The magnitude is shown as a year from 1900: 1048575 + 1900 = 1050475, of which the last four
    // digits, 0475, remain. The blank time gives six spaces.
    DtmFormatSigned(Signed(false, 0xFFFFF, 31, 63, 63).data(), text);   // the largest magnitude keeps four digits
    EXPECT_STREQ(text, "+0475      ");

    // The month is the low half of the second byte (5). The year is its high half plus the third
    // byte times 16: 4 + 96 = 100, so 2000. A 7 in either half of the first byte is blank.
    const uint8_t pattern[3] = {0x77, 0x45, 0x06};   // both small values blank, May 2000
    char month[9];
    DtmFormatMonthPattern(pattern, month);
    EXPECT_STREQ(month, "200005  ");
    EXPECT_EQ(DtmMonthPatternInvalid(pattern), 1);
    // The low half of the first byte is written first, so 0x32 ends the text as "23".
    const uint8_t valid[3] = {0x32, 0x45, 0x06};
    DtmFormatMonthPattern(valid, month);
    EXPECT_STREQ(month, "20000523");
    EXPECT_EQ(DtmMonthPatternInvalid(valid), 0);
    const uint8_t blankPattern[3] = {0x77, 0xFF, 0x0F};
    EXPECT_EQ(DtmPackedMatch(valid, blankPattern, 2), 0);
}

TEST(Packed, SignedValuesAcrossSigns) {
    const auto plus5 = Signed(false, 5, 31, 63, 63), minus5 = Signed(true, 5, 31, 63, 63), plus7 = Signed(false, 7, 31, 63, 63);
    EXPECT_EQ(DtmPackedMatch(plus7.data(), plus5.data(), 1), 1);    // the reference is smaller
    EXPECT_EQ(DtmPackedMatch(plus5.data(), plus7.data(), 1), -1);
    EXPECT_EQ(DtmPackedMatch(plus5.data(), plus5.data(), 1), 0);
    // Across signs the values keep their natural order: a negative reference
    // sorts before a positive stored value, whatever the magnitudes.
    const auto plus3 = Signed(false, 3, 31, 63, 63), minus9 = Signed(true, 9, 31, 63, 63);
    struct Case {
        // The cases refer to the arrays without copying them, so the arrays must outlive the loop.
        const std::array<uint8_t, 5>& field;
        const std::array<uint8_t, 5>& reference;
        int result;
    };
    // Between negatives the larger magnitude is the smaller value: -5 is above -9. All times here
    // are the same blank codes, so matching and strict comparison must agree.
    for (const Case& c : {Case{plus5, minus5, 1}, Case{minus5, plus5, -1}, Case{plus3, minus5, 1}, Case{minus5, plus3, -1},
                          Case{minus5, minus9, 1}, Case{minus9, minus5, -1}, Case{plus7, minus9, 1}}) {
        EXPECT_EQ(DtmPackedMatch(c.field.data(), c.reference.data(), 1), c.result);
        EXPECT_EQ(DtmPackedCompare(c.field.data(), c.reference.data(), 1), c.result);
    }
    // Blank times of the reference match; the magnitudes never count as blank.
    const auto zero = Signed(false, 0, 31, 63, 63);
    EXPECT_EQ(DtmPackedMatch(Signed(false, 0, 1, 2, 3).data(), zero.data(), 1), 0);
    // Magnitude 0 has the same bits as a blank day, yet it must still be compared, so 5 does not
    // match it.
    EXPECT_NE(DtmPackedMatch(plus5.data(), zero.data(), 1), 0);
}

TEST(Packed, DecimalFormatting) {
    struct Case {
        int value, width;
        const char* text;
    };
    // The width includes the sign (-7 in 3 gives "-07"), a longer number keeps its last digits,
    // and a width of 20 yields only 16 characters. The smallest int is written as a difference
    // because 2147483648 does not fit an int.
    for (const Case c : {Case{7, 3, "007"}, Case{-7, 3, "-07"}, Case{12345, 3, "345"}, Case{0, 1, "0"}, Case{99, 3, "099"},
                         Case{-2147483647 - 1, 11, "-2147483648"}, Case{5, 20, "0000000000000005"}}) {
        char out[24];
        DtmFormatDecimal(out, c.value, c.width);
        EXPECT_STREQ(out, c.text) << c.value;
    }
}

}  // namespace
