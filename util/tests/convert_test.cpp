// Values and their text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "plat/clock.h"
#include "qsutil/convert.h"
#include "qsutil/fields.h"
#include "qsutil/lasterror.h"
#include "qsutil/locale.h"
#include "support/util_test.h"
#include "win/locale.h"

namespace {

using qsutil_test::MachineScope;

// Numbers, booleans, dates and ids are converted to text and back, along with the format strings
// that dates are written by. Expected texts are fixed literals, so tests that depend on regional
// settings or the time zone first build a Regional, which pins both until it goes out of scope.
// The last error is shared between calls: the loops over good and bad input clear it before each
// conversion and read it straight after.
std::string S(const CString& s) { return std::string(s); }

// A locale and a time zone pinned for one test.
struct Regional {
    // The member takes the locale before the body runs; the body then puts in a clock standing at
    // 1 June 2024 with the given zone. A zone text that cannot be read is reported here, not as a
    // puzzling hour difference later.
    Regional(const char* locale, const char* zone) : machine("Locale", locale) {
        auto clock = std::make_shared<plat::FakeClock>();
        clock->SetNowUtc(2024, 6, 1);
        EXPECT_TRUE(clock->SetZone(zone)) << zone;
        plat::SetClock(clock);
    }
    // Runs even when an ASSERT leaves the test early, so neither the fake clock nor an override
    // set by the test reaches the next one.
    ~Regional() {
        plat::SetClock(nullptr);
        plat::ClearLocaleOverrides();
    }
    MachineScope machine;
};

// Every field type to its text and back, in three regional settings. A
// span's text form is its day count; a binary has none.
TEST(Convert, EveryFieldTypeToTextAndBackInThreeLocales) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* date;      // 2031-03-07
        const char* time;      // 14:05:09
        const char* dateTime;
        const char* gmt;       // the date and time in GMT
        const char* text;      // a text value in the locale's code page
    };
    const Case cases[] = {
        {"en-US", "EST5EDT,M3.2.0,M11.1.0", "3/7/2031", "2:05:09 PM", "3/7/2031 2:05:09 PM", "3/7/2031 7:05:09 PM",
         "Caf\xE9"},
        {"de-DE", "CET-1CEST,M3.5.0,M10.5.0/3", "07.03.2031", "14:05:09", "07.03.2031 14:05:09",
         "07.03.2031 13:05:09", "Gr\xFC\xDF" "e"},
        {"ja-JP", "JST-9", "2031/03/07", "14:05:09", "2031/03/07 14:05:09", "2031/03/07 5:05:09",
         "\x93\xFA\x96\x7B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Built inside the loop, so one case's clock and overrides are gone before the next case
        // pins its own.
        Regional regional(c.locale, c.zone);
        CString text;

        // 1 integer, 2 double and 8 span: the same in every locale.
        int i = 0;
        EXPECT_EQ(qsitoa(-42, text), RRET_SUCCESS);
        EXPECT_EQ(S(text), "-42");
        EXPECT_EQ(qsatoi(text, i), RRET_SUCCESS);
        EXPECT_EQ(i, -42);
        double d = 0;
        EXPECT_EQ(qsftoa(1234.5, text), RRET_SUCCESS);
        // Six decimals and a point in all three locales, de-DE included, where people write a
        // comma.
        EXPECT_EQ(S(text), "1234.500000");
        EXPECT_EQ(qsatof(text, d), RRET_SUCCESS);
        EXPECT_EQ(d, 1234.5);
        // One day and twelve hours make 1 + 12/24 = 1.5 days, which a double holds exactly, so the
        // span can be compared for equality after the round trip.
        const COleDateTimeSpan span(1, 12, 0, 0);
        EXPECT_EQ(qsftoa(span.GetTotalDays(), text), RRET_SUCCESS);
        EXPECT_EQ(S(text), "1.500000");
        EXPECT_EQ(qsatof(text, d), RRET_SUCCESS);
        EXPECT_EQ(COleDateTimeSpan(d), span);

        // 3 boolean.
        win::BOOL b = win::FALSE;
        EXPECT_EQ(qsBoolToStr(win::TRUE, text, nullptr, nullptr), RRET_SUCCESS);
        EXPECT_EQ(S(text), "1");
        EXPECT_EQ(qsStrToBool(text, b, nullptr, nullptr), RRET_SUCCESS);
        EXPECT_EQ(b, win::TRUE);

        // 4 text: the value is its own text form, copied whole.
        tagRTYPEDFIELD* field = nullptr;
        // An ASSERT, because the next line reads through the pointer. The same variable serves
        // every allocation below, so each field has to be freed before the next one is made.
        ASSERT_EQ(AllocRTypedField(field, c.text), RRET_SUCCESS);
        EXPECT_STREQ(field->value.pszVal, c.text);
        FreeRTypedField(field);

        // 5 date, 6 time, 7 date and time, in the locale's forms.
        const COleDateTime moment(2031, 3, 7, 14, 5, 9);
        struct DateCase {
            RFIELDTYPE type;
            win::DWORD flags;
            const char* text;
        };
        const DateCase dates[] = {
            {RFT_DATE, QS_DATE_ONLY, c.date},
            {RFT_TIME, QS_TIME_ONLY, c.time},
            {RFT_DATETIME, QS_DATE_TIME, c.dateTime},
        };
        for (const DateCase& dc : dates) {
            ASSERT_EQ(AllocRTypedField(field, moment, dc.type), RRET_SUCCESS);
            // The date is copied out first because the field is freed on the next line.
            const COleDateTime value(field->value.date);
            FreeRTypedField(field);
            EXPECT_EQ(qsDateToStr(value, text, dc.flags), RRET_SUCCESS);
            EXPECT_EQ(S(text), dc.text);
            // Day zero of OLE dates at midnight. Reading a date alone keeps the time already
            // there, and reading a time alone keeps the day, so the comparison below holds only if
            // the typed field dropped the half its type does not carry: midnight for RFT_DATE, day
            // zero for RFT_TIME.
            COleDateTime back(1899, 12, 30, 0, 0, 0);
            EXPECT_EQ(qsStrToDate(text, back, dc.flags), RRET_SUCCESS);
            EXPECT_EQ(back, value) << dc.text;
        }

        // The pinned zone: to GMT and back.
        COleDateTime gmt = moment;
        // 7 March 2031 lies before daylight saving in both zones that have it; the American change
        // comes on the 9th. So 14:05:09 becomes 19:05:09 with five hours added, 13:05:09 with one
        // taken off and 5:05:09 with nine taken off. The pinned clock stands in June, so an offset
        // taken from the current day would be an hour out in the first two.
        EXPECT_EQ(LocalToGMT(gmt), RRET_SUCCESS);
        EXPECT_EQ(qsDateToStr(gmt, text, QS_DATE_TIME), RRET_SUCCESS);
        EXPECT_EQ(S(text), c.gmt);
        EXPECT_EQ(GMTToLocal(gmt), RRET_SUCCESS);
        EXPECT_EQ(gmt, moment);

        // The no-date value is the empty text, both ways.
        EXPECT_EQ(qsDateToStr(COleDateTime(QS_NO_DATE), text, QS_DATE_TIME), RRET_SUCCESS);
        EXPECT_EQ(S(text), "");
        // Starts as a real date, so that the check below shows the empty text was stored as no
        // date.
        COleDateTime none = moment;
        EXPECT_EQ(qsStrToDate("", none, QS_DATE_TIME), RRET_SUCCESS);
        EXPECT_TRUE(IsNoDate(none));
    }
}

TEST(Convert, IdsAndTheirBufferForms) {
    CString text;
    EXPECT_EQ(ConvertToStringId(tagRSTRUCTID{5, -7}, text), RRET_SUCCESS);
    EXPECT_EQ(S(text), "5,-7");

    // Room for the text and its zero, no less.
    char buffer[12];
    // The filler makes both the terminating zero and any byte written too far visible. "5,-7" is
    // four characters, so five bytes are the least that will do.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ConvertToStringId(tagRSTRUCTID{5, -7}, buffer, 5), RRET_SUCCESS);
    EXPECT_STREQ(buffer, "5,-7");
    std::memset(buffer, 'x', sizeof buffer);
    SetLastQuenError(0);
    EXPECT_EQ(ConvertToStringId(tagRSTRUCTID{5, -7}, buffer, 4), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_INVALID_STRUCT_ID);
    // A text that does not fit leaves an empty string, not a shortened id that could pass for
    // another one.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[4], 'x');  // nothing past the buffer
    // Written as a subtraction because 2147483648 does not fit an int before the minus applies.
    // The text has 11 characters, so 12 bytes are just enough and 11 are refused.
    EXPECT_EQ(ConvertToStringId(-2147483647 - 1, buffer, 12), RRET_SUCCESS);
    EXPECT_STREQ(buffer, "-2147483648");
    EXPECT_EQ(ConvertToStringId(-2147483647 - 1, buffer, 11), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_INVALID_STRUCT_ID);

    struct PairCase {
        const char* text;
        win::UINT error;  // 0: read as 5 and 7
    };
    const PairCase pairs[] = {
        {"5,7", 0}, {"5", QERR_INVALID_STRUCT_ID}, {"5,7,9", QERR_INVALID_STRUCT_ID},
        {"5,x", QERR_INVALID_INTEGER}, {"", QERR_INVALID_STRUCT_ID}, {nullptr, QERR_INVALID_STRUCT_ID},
    };
    for (const PairCase& c : pairs) {
        // Starts at neither 5 nor 7, so a success that stored nothing would show.
        tagRSTRUCTID id{1, 1};
        SetLastQuenError(0);
        EXPECT_EQ(ConvertFromStringId(c.text, id), c.error ? RRET_FAILURE : RRET_SUCCESS) << (c.text ? c.text : "null");
        EXPECT_EQ(GetLastQuenError(), c.error);
        if (!c.error) {
            EXPECT_TRUE(id.first == 5 && id.second == 7);
        }
    }

    win::LONG single = 0;
    // A single id is read loosely: the leading blank is skipped and the trailing letter ignored,
    // though qsatoi refuses both " 12" and "12a".
    EXPECT_EQ(ConvertFromStringId(" 42x", single), RRET_SUCCESS);
    EXPECT_EQ(single, 42);
    // The last text is beyond a 32-bit LONG and is refused, not clipped to the largest value.
    for (const char* bad : {"", "x", "99999999999"}) {
        SetLastQuenError(0);
        EXPECT_EQ(ConvertFromStringId(bad, single), RRET_FAILURE) << bad;
        EXPECT_EQ(GetLastQuenError(), QERR_INVALID_STRUCT_ID);
    }
}

TEST(Convert, StrictIntegersAndLooseNumbers) {
    struct IntCase {
        const char* text;
        bool ok;
        int value;  // stored, even when refused after reading
    };
    // Leading zeros are fine and do not mean octal: "012" is 12. A blank, a plus sign or a
    // trailing letter is refused, yet the number read is stored, so "7 " fails and still leaves 7.
    // Only when no number could be read, as for "x" or one past the int range, does the caller's
    // -1 stay.
    const IntCase ints[] = {
        {"12", true, 12},     {"012", true, 12},  {"007", true, 7},   {"-5", true, -5},
        {"7 ", false, 7},     {" 12", false, 12}, {"+12", false, 12}, {"12a", false, 12},
        {"", false, -1},      {"x", false, -1},   {"2147483648", false, -1},
    };
    for (const IntCase& c : ints) {
        int value = -1;
        SetLastQuenError(0);
        EXPECT_EQ(qsatoi(c.text, value), c.ok ? RRET_SUCCESS : RRET_FAILURE) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(GetLastQuenError(), c.ok ? 0u : QERR_NOT_INTEGER) << c.text;
    }

    struct FloatCase {
        const char* text;
        bool ok;
        double value;
    };
    // Reading stops at the first character that does not belong and still succeeds: "1,5" gives 1,
    // as the comma is no decimal sign here. Only a text with no number at its start is refused,
    // and then the value is left alone.
    const FloatCase floats[] = {
        {"1.5", true, 1.5}, {"  -2.25xyz", true, -2.25}, {"+3", true, 3}, {"1e3", true, 1000},
        {"1,5", true, 1},   {"", false, -1},            {"abc", false, -1},
        // Read as "%lf" reads: a number beyond range is infinite, hexadecimal is read.
        {"1e999", true, HUGE_VAL}, {"-1e999", true, -HUGE_VAL}, {"0x10", true, 16},
    };
    for (const FloatCase& c : floats) {
        double value = -1;
        SetLastQuenError(0);
        EXPECT_EQ(qsatof(c.text, value), c.ok ? RRET_SUCCESS : RRET_FAILURE) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(GetLastQuenError(), c.ok ? 0u : QERR_NOT_NUMBER) << c.text;
    }
}

TEST(Convert, Booleans) {
    struct Case {
        const char* text;
        const char* trueText;
        const char* falseText;
        int want;  // -1: refused
    };
    // Case and outer blanks do not matter, and a blank text is false. As soon as one name is
    // given, the built-in words no longer count: "off" is refused with only "On" named, and "yes"
    // with only "No".
    const Case cases[] = {
        {" Yes ", nullptr, nullptr, 1}, {"TRUE", nullptr, nullptr, 1}, {"y|yes", nullptr, nullptr, 1},
        {"0", nullptr, nullptr, 0},     {"", nullptr, nullptr, 0},     {"  ", nullptr, nullptr, 0},
        {"maybe", nullptr, nullptr, -1}, {"on", "On", nullptr, 1},    {"off", "On", nullptr, -1},
        {"OFF", "On", "Off", 0},         {"no", nullptr, "No", 0},     {"yes", nullptr, "No", -1},
    };
    for (const Case& c : cases) {
        // 7 is neither TRUE nor FALSE, so a refusal that touched the value would show.
        win::BOOL value = 7;
        SetLastQuenError(0);
        EXPECT_EQ(qsStrToBool(c.text, value, c.trueText, c.falseText), c.want < 0 ? RRET_FAILURE : RRET_SUCCESS)
            << c.text;
        EXPECT_EQ(value, c.want < 0 ? 7 : c.want) << c.text;
        EXPECT_EQ(GetLastQuenError(), c.want < 0 ? QERR_NOT_BOOLEAN : 0u) << c.text;
    }
    CString text;
    // Without a name for false its number is used, even though true has a name.
    qsBoolToStr(win::FALSE, text, "On", nullptr);
    EXPECT_EQ(S(text), "0");
    // Whatever is not zero counts as true, not just 1.
    qsBoolToStr(5, text, "On", "Off");
    EXPECT_EQ(S(text), "On");
}

TEST(Convert, DateTextRules) {
    Regional regional("en-US", "UTC");
    // Day and time are both set to something distinctive, so the half that a conversion must leave
    // alone can be checked.
    const COleDateTime before(2020, 1, 2, 8, 30, 15);

    // A two-digit year below 1930 moves a century on; four digits stay.
    struct YearCase {
        const char* text;
        int year;
    };
    // "25" is first 1925 and gains 100 years to become 2025, while "31" stays 1931. The 1925
    // written out has the same value but is not moved, so the rule has to look at the digits typed
    // as well as the year.
    for (const YearCase& c : {YearCase{"3/7/25", 2025}, YearCase{"3/7/1925", 1925}, YearCase{"3/7/31", 1931}}) {
        COleDateTime date = before;
        EXPECT_EQ(qsStrToDate(c.text, date, QS_DATE_ONLY), RRET_SUCCESS) << c.text;
        EXPECT_EQ(date, COleDateTime(c.year, 3, 7, 8, 30, 15)) << c.text;  // the time kept
    }
    COleDateTime date = before;
    // Seconds missing from the text become 0; the 15 held before is not kept.
    EXPECT_EQ(qsStrToDate("10:30", date, QS_TIME_ONLY), RRET_SUCCESS);
    EXPECT_EQ(date, COleDateTime(2020, 1, 2, 10, 30, 0));  // the day kept

    struct BadCase {
        const char* text;
        win::DWORD flags;
        win::UINT error;
    };
    // The first text is a good date, so its failure comes from the flags alone and has its own
    // error. 30 February is refused, not rolled over into March.
    const BadCase bad[] = {{"3/7/2031", 4, QERR_DATE_FLAGS}, {"tomorrow", QS_DATE_ONLY, QERR_NOT_DATE},
                           {"2/30/2031", QS_DATE_ONLY, QERR_NOT_DATE}};
    for (const BadCase& c : bad) {
        date = before;
        SetLastQuenError(0);
        EXPECT_EQ(qsStrToDate(c.text, date, c.flags), RRET_FAILURE) << c.text;
        EXPECT_EQ(GetLastQuenError(), c.error) << c.text;
        EXPECT_EQ(date, before);
    }

    CString text("old");
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    SetLastQuenError(0);
    EXPECT_EQ(qsDateToStr(invalid, text, QS_DATE_TIME), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_INVALID_DATE);
    // Ten million days is well past 31 December 9999, which is day 2958465, so the value has no
    // calendar date to print.
    EXPECT_EQ(qsDateToStr(COleDateTime(1e7), text, QS_DATE_TIME), RRET_FAILURE);  // beyond the calendar
    // This form takes the format before the output text and ignores the regional settings.
    EXPECT_EQ(qsDateToStr(before, "%Y-%m-%d", text), RRET_SUCCESS);
    EXPECT_EQ(S(text), "2020-01-02");
}

TEST(Convert, FormatStringsFollowTheRegionalSettings) {
    Regional regional("en-US", "UTC");
    CString format;
    EXPECT_EQ(GetOleDateFormatString(format, QS_DATE_TIME, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    // The # drops the leading zero: month, day and hour have it because en-US writes them with one
    // digit where it can, while minutes and seconds keep two.
    EXPECT_EQ(S(format), "%#m/%#d/%Y %#I:%M:%S %p");

    // Leading zeros everywhere give the plain codes.
    plat::SetLocaleOverride(win::LOCALE_SSHORTDATE, "MM/dd/yyyy");
    plat::SetLocaleOverride(win::LOCALE_STIMEFORMAT, "hh:mm:ss tt");
    EXPECT_EQ(GetOleDateFormatString(format, QS_DATE_TIME, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(S(format), "%m/%d/%Y %I:%M:%S %p");
    // ...which the locale's own settings do not have.
    EXPECT_EQ(GetOleDateFormatString(format, QS_DATE_ONLY, win::TRUE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(S(format), "%#m/%#d/%Y");

    // The time part is appended to what the text holds.
    format = "Time: ";
    EXPECT_EQ(GetDateTimeNoSecFormatString(format, QS_TIME_ONLY, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(S(format), "Time: %I:%M %p");
    // Another locale's separators and order with the user's leading zeros.
    EXPECT_EQ(GetDateTimeNoSecFormatString(format, QS_DATE_TIME, win::FALSE, 0x0407), RRET_SUCCESS);
    EXPECT_EQ(S(format), "%d.%m.%Y %H:%M");

    // A broken order setting is refused with its own error.
    plat::SetLocaleOverride(win::LOCALE_IDATE, "7");
    SetLastQuenError(0);
    EXPECT_EQ(GetOleDateFormatString(format, QS_DATE_ONLY, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SHORT_DATE_FORMAT);
}

}  // namespace
