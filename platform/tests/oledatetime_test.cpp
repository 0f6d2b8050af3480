/*
 * Checks COleDateTime and COleDateTimeSpan, which hold days as a double with a status beside it;
 * day 0 is 30 December 1899. The tests cover conversion between the number and calendar fields,
 * the spread of invalid and null statuses through arithmetic, parsing, and both ways of
 * formatting. Dates are mostly compared as text through a helper that prints the status when a
 * date is not valid. Tests that depend on the current time or the time zone use a fixture that
 * installs a fake clock and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mfc/oledatetime.h"
#include "plat/clock.h"
#include "plat/root.h"
#include "win/time.h"

namespace {

// Far above 2958465, the day number of 31 December 9999. Such a value keeps the valid status but
// has no calendar fields.
constexpr double kNoDate = 1.7e308;
constexpr win::LCID kEnglish = 0x0409, kGerman = 0x0407, kJapanese = 0x0411;

// Compares values bit for bit, since EXPECT_DOUBLE_EQ would let a few units of rounding pass.
// Copying the bytes avoids reading a double through a pointer of another type.
uint64_t Bits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// A date that is not valid prints its status number, so a comparison with an expected date fails
// with a readable reason.
std::string Text(const COleDateTime& d) {
    if (d.GetStatus() != COleDateTime::valid) return "<status " + std::to_string(d.GetStatus()) + ">";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.GetYear(), d.GetMonth(), d.GetDay(), d.GetHour(),
                  d.GetMinute(), d.GetSecond());
    return buf;
}

// Pins the time to 10:00 UTC on 1 July 2024 in Berlin, which is 12:00 local because summer time
// adds two hours.
class PinnedClock : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so no conversion is checked against the wrong
        // zone.
        ASSERT_TRUE(clock->SetZone("Europe/Berlin"));
        clock->SetNowUtc(2024, 7, 1, 10, 0, 0);
        plat::SetClock(clock);
    }
    void TearDown() override {
        // The clock is shared by the whole process, so it is taken out before the fixture goes
        // away.
        plat::SetClock(nullptr);
        plat::ClearMachineSettingOverrides();
    }
    std::shared_ptr<plat::FakeClock> clock = std::make_shared<plat::FakeClock>();
};

}  // namespace

TEST(OleDateTime, NoDateValuePassesUntouched) {
    const COleDateTime none(kNoDate);
    EXPECT_EQ(none.GetStatus(), COleDateTime::valid);
    COleDateTime copy = none;
    COleDateTime assigned;
    assigned = kNoDate;
    // Construction, copying and assignment from a double must each keep the exact bits and the
    // valid status.
    for (const COleDateTime* d : std::initializer_list<const COleDateTime*>{&none, &copy, &assigned}) {
        EXPECT_EQ(Bits(d->m_dt), 0x7FEE42D130773B76ULL);
        EXPECT_EQ(d->GetStatus(), COleDateTime::valid);
    }
    EXPECT_TRUE(copy == none);
    EXPECT_FALSE(assigned != none);
    EXPECT_FALSE(none < copy);
    // The value still takes part in ordering and sorts after the last calendar date.
    EXPECT_TRUE(COleDateTime(9999, 12, 31, 23, 59, 59) < none);

    // Nothing that needs calendar fields makes any of it up.
    win::SYSTEMTIME st;
    EXPECT_FALSE(none.GetAsSystemTime(st));
    EXPECT_EQ(none.GetYear(), -1);
    EXPECT_EQ(none.GetDayOfWeek(), -1);
    EXPECT_TRUE(none.Format("%Y%m%d%H%M%S").IsEmpty());
    EXPECT_TRUE(none.Format().IsEmpty());
    // A sum needs a real date to start from, so it is invalid, while the operand itself stays
    // unchanged.
    EXPECT_EQ((none + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(Bits(none.m_dt), 0x7FEE42D130773B76ULL);

    // A span of the same size is kept just as exactly, but it formats as empty and reports 0 days.
    const COleDateTimeSpan span(kNoDate);
    const COleDateTimeSpan spanCopy = span;
    EXPECT_TRUE(spanCopy == span);
    EXPECT_EQ(Bits(spanCopy.m_span), 0x7FEE42D130773B76ULL);
    EXPECT_TRUE(span.Format("%D%H%M%S").IsEmpty());
    EXPECT_EQ(span.GetDays(), 0);
}

TEST(OleDateTime, DatesBeforeTheEpochConvertBothWays) {
    // Before day 0 the whole part counts days backwards while the fraction still runs forward from
    // midnight: -1.25 is 29 December at 06:00 and -1.75 is the same day at 18:00. Weekdays run
    // from 1 for Sunday to 7 for Saturday. The years 100 and 9999 are the ends of the range.
    struct Case {
        int y, mo, d, h, mi, s;
        double value;
        int weekday;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, 7},
        {1899, 12, 29, 6, 0, 0, -1.25, 6},
        {1899, 12, 29, 18, 0, 0, -1.75, 6},
        {1899, 12, 28, 0, 0, 0, -2.0, 5},
        {1800, 1, 1, 12, 0, 0, -36522.5, 4},
        {100, 1, 1, 0, 0, 0, -657434.0, 6},
        {1900, 1, 1, 0, 0, 0, 2.0, 2},
        {2000, 1, 1, 18, 0, 0, 36526.75, 7},
        {9999, 12, 31, 23, 59, 59, 2958465.0 + 86399.0 / 86400.0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        COleDateTime built;
        ASSERT_EQ(built.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), 0);
        EXPECT_DOUBLE_EQ(built.m_dt, c.value);
        const COleDateTime read(c.value);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d", c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(Text(read), expected);
        EXPECT_EQ(read.GetDayOfWeek(), c.weekday);
    }

    // Order and arithmetic follow time, not the raw doubles.
    const COleDateTime morning(-1.25), evening(-1.75);
    // As plain numbers -1.25 is greater than -1.75, yet 06:00 comes before 18:00.
    EXPECT_TRUE(morning < evening);
    // Half a day after 18:00 on 29 December is 06:00 on the 30th, so 0.25. Adding the raw numbers
    // would give -1.25, which is a whole day too early.
    EXPECT_DOUBLE_EQ((evening + COleDateTimeSpan(0.5)).m_dt, 0.25);
    EXPECT_DOUBLE_EQ((COleDateTime(0.25) - COleDateTimeSpan(0.5)).m_dt, -1.75);
    EXPECT_DOUBLE_EQ((COleDateTime(0.25) - morning).GetTotalDays(), 1.0);
    // 1 January 100 is the first day allowed, so one day earlier is invalid.
    EXPECT_EQ(Text(COleDateTime(-657434.0) - COleDateTimeSpan(1.0)), "<status 1>");
}

TEST(OleDateTime, InvalidFieldsGiveTheInvalidStatus) {
    struct Case {
        int y, mo, d, h, mi, s;
    } bad[] = {{2001, 2, 29, 0, 0, 0}, {2000, 13, 1, 0, 0, 0}, {2000, 0, 1, 0, 0, 0}, {2000, 4, 31, 0, 0, 0},
               {99, 1, 1, 0, 0, 0},    {10000, 1, 1, 0, 0, 0}, {2000, 1, 1, 24, 0, 0}, {2000, 1, 1, 0, 60, 0},
               {2000, 1, 1, 0, 0, 60}, {2000, 1, 1, -1, 0, 0}};
    for (const Case& c : bad) {
        // Starts from a valid date, so the invalid status checked below must come from the refused
        // fields.
        COleDateTime d(36526.0);
        EXPECT_EQ(d.SetDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s), 1) << c.y << "-" << c.mo << "-" << c.d << " " << c.h;
        EXPECT_EQ(d.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(d.GetYear(), -1);
        EXPECT_TRUE(d.Format("%Y").IsEmpty());
    }
    COleDateTime time;
    EXPECT_EQ(time.SetTime(25, 0, 0), 1);
    // A successful set recovers from the failed one before it. Only the time of day is stored:
    // 6:30 is 6.5 / 24 of a day.
    EXPECT_EQ(time.SetTime(6, 30, 0), 0);
    EXPECT_DOUBLE_EQ(time.m_dt, 6.5 / 24);
    COleDateTime date;
    EXPECT_EQ(date.SetDate(2000, 12, 31), 0);
    // 2000 is a leap year, so its last day is number 366. In 2024, also a leap year, 1 March is 31
    // + 29 + 1 = 61.
    EXPECT_EQ(date.GetDayOfYear(), 366);
    EXPECT_EQ(date.GetDayOfWeek(), 1);
    EXPECT_EQ(COleDateTime(2024, 3, 1, 0, 0, 0).GetDayOfYear(), 61);
}

TEST_F(PinnedClock, SystemFileAndRuntimeTimesConvert) {
    EXPECT_EQ(Text(COleDateTime::GetCurrentTime()), "2024-07-01 12:00:00");

    // The third field is the weekday, left at 0 here. A FILETIME counts in UTC and is turned into
    // local time with the offset of its own date: 10:00 becomes 12:00 in July and 11:00 in
    // December.
    win::SYSTEMTIME utc{2024, 7, 0, 1, 10, 0, 0, 0};
    win::FILETIME ft;
    ASSERT_TRUE(win::SystemTimeToFileTime(&utc, &ft));
    EXPECT_EQ(Text(COleDateTime(ft)), "2024-07-01 12:00:00");
    utc.wMonth = 12;
    ASSERT_TRUE(win::SystemTimeToFileTime(&utc, &ft));
    EXPECT_EQ(Text(COleDateTime(ft)), "2024-12-01 11:00:00");
    EXPECT_EQ(Text(COleDateTime(static_cast<std::time_t>(1719828000))), "2024-07-01 12:00:00");

    // A system time is taken as it stands; milliseconds are dropped.
    const win::SYSTEMTIME st{1850, 6, 0, 15, 8, 9, 10, 999};
    const COleDateTime old(st);
    EXPECT_EQ(Text(old), "1850-06-15 08:09:10");
    win::SYSTEMTIME back{};
    ASSERT_TRUE(old.GetAsSystemTime(back));
    EXPECT_EQ(back.wYear, 1850);
    // The weekday is worked out from the date, since the input held 0. Here Sunday is 0, so
    // Saturday is 6, while GetDayOfWeek counts from 1.
    EXPECT_EQ(back.wDayOfWeek, 6);
    EXPECT_EQ(back.wSecond, 10);
    EXPECT_EQ(back.wMilliseconds, 0);
    const win::SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(COleDateTime(bad).GetStatus(), COleDateTime::invalid);
}

TEST_F(PinnedClock, ParseDateTimeFollowsTheLocaleOrder) {
    const char* const pm = "\x8C\xDF\x8C\xE3";
    // The locale sets the field order: "1/2/2000" is 2 January in English, "1.2.2000" is 1
    // February in German. Two-digit years 25 and 99 become 1925 and 1999, and a missing year comes
    // from the clock, so "3/4" falls in 2024. A time alone lands on day 0, 30 December 1899. The
    // flags keep just the date or just the time of a text that has both.
    struct Case {
        win::LCID locale;
        std::string text;
        win::DWORD flags;
        const char* expected;  // null: refused
    } cases[] = {
        {kEnglish, "1/2/2000", 0, "2000-01-02 00:00:00"},
        {kEnglish, "1/2/99", 0, "1999-01-02 00:00:00"},
        {kEnglish, "12/31/25", 0, "1925-12-31 00:00:00"},
        {kEnglish, " 1/2/2000 1:05:09 PM ", 0, "2000-01-02 13:05:09"},
        {kEnglish, "1/2/2000 10:30", VAR_DATEVALUEONLY, "2000-01-02 00:00:00"},
        {kEnglish, "1/2/2000 10:30:15", VAR_TIMEVALUEONLY, "1899-12-30 10:30:15"},
        {kEnglish, "10:30", 0, "1899-12-30 10:30:00"},
        {kEnglish, "12:15 am", 0, "1899-12-30 00:15:00"},
        {kEnglish, "3 PM", 0, "1899-12-30 15:00:00"},
        {kEnglish, "2000-01-02", 0, "2000-01-02 00:00:00"},
        {kEnglish, "January 2, 2000", 0, "2000-01-02 00:00:00"},
        {kEnglish, "Sunday, January 02, 2000", 0, "2000-01-02 00:00:00"},
        {kEnglish, "3/4", 0, "2024-03-04 00:00:00"},
        {kEnglish, "13/1/2000", 0, nullptr},
        {kEnglish, "2/30/2000", 0, nullptr},
        {kEnglish, "1/2/2000 24:00", 0, nullptr},
        {kEnglish, "1/2/2000 13:00 PM", 0, nullptr},
        {kEnglish, "1/2/3/4", 0, nullptr},
        {kEnglish, "1/2/2000 x", 0, nullptr},
        {kEnglish, "PM", 0, nullptr},
        {kEnglish, "", 0, nullptr},
        {kGerman, "1.2.2000", 0, "2000-02-01 00:00:00"},
        {kGerman, "02.01.2000 13:05:09", 0, "2000-01-02 13:05:09"},
        {kGerman, "2. Januar 2000", 0, "2000-01-02 00:00:00"},
        {kGerman, "31.12.99", VAR_DATEVALUEONLY, "1999-12-31 00:00:00"},
        {kGerman, "12/31/1999", 0, nullptr},
        {kJapanese, "2000/1/2", 0, "2000-01-02 00:00:00"},
        {kJapanese, "99/1/2", 0, "1999-01-02 00:00:00"},
        {kJapanese, "2000/01/02 13:05:09", VAR_TIMEVALUEONLY, "1899-12-30 13:05:09"},
        {kJapanese, std::string(pm) + " 1:05", 0, "1899-12-30 13:05:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.locale) + " '" + c.text + "'");
        // Starts out valid, so a refused text must itself switch the status to invalid.
        COleDateTime d(1.0);
        const win::BOOL ok = d.ParseDateTime(c.text.c_str(), c.flags, c.locale);
        if (!c.expected) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(d.GetStatus(), COleDateTime::invalid);
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(Text(d), c.expected);
    }

    // The user's locale decides when none is named.
    plat::SetMachineSetting("Locale", "de-DE");
    COleDateTime d;
    // Under English this would be 2 January; 1 February shows that the German setting was used.
    ASSERT_TRUE(d.ParseDateTime("1.2.2000"));
    EXPECT_EQ(Text(d), "2000-02-01 00:00:00");
    EXPECT_FALSE(d.ParseDateTime(nullptr));
}

TEST(OleDateTime, FormatCodes) {
    const COleDateTime afternoon(2000, 1, 2, 13, 5, 9), night(2000, 11, 23, 0, 7, 8), noon(2000, 11, 23, 12, 0, 0);
    struct Case {
        // The temporaries in the table live as long as the array, because a reference member
        // initialised in braces extends their lifetime.
        const COleDateTime& date;
        // A "#" drops leading zeros, and hour 0 prints as 12 on the 12-hour clock. 2 January 2000
        // is a Sunday, so it opens week 01 when weeks start on Sunday (%U) but is still in week 00
        // when they start on Monday (%W). An unknown code and a lone % at the end are copied as
        // they stand.
        const char* format;
        const char* text;
    } cases[] = {
        {afternoon, "%#m/%#d/%Y %#I:%M:%S %p", "1/2/2000 1:05:09 PM"},
        {afternoon, "%m/%d/%Y %I:%M:%S %p", "01/02/2000 01:05:09 PM"},
        {afternoon, "%Y%m%d%H%M%S", "20000102130509"},
        {afternoon, "%#H|%H|%#d.%#m", "13|13|2.1"},
        {night, "%#H|%H|%#I|%I|%p", "0|00|12|12|AM"},
        {noon, "%#I %p", "12 PM"},
        {afternoon, "%a %A %b %B %j %#j %y %w %%", "Sun Sunday Jan January 002 2 00 0 %"},
        {afternoon, "%c|%x|%X", "01/02/00 13:05:09|01/02/00|13:05:09"},
        {afternoon, "%#x", "Sunday, January 2, 2000"},
        {afternoon, "%U %W", "01 00"},
        {afternoon, "%Q and 100%", "%Q and 100%"},
        {COleDateTime(-1.25), "%Y-%m-%d %H:%M", "1899-12-29 06:00"},
        {COleDateTime(-657434.0), "%Y %#Y", "0100 100"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.date.Format(c.format)), c.text) << c.format;
}

TEST(OleDateTime, LocaleFormat) {
    const COleDateTime afternoon(2000, 1, 2, 13, 5, 9);
    // With no flags, a part that is zero is left out: midnight prints the date alone, and day 0
    // prints the time alone. When both are zero the time is printed, so 0.0 gives "12:00:00 AM".
    struct Case {
        COleDateTime date;
        win::DWORD flags;
        win::LCID locale;
        const char* text;
    } cases[] = {
        {afternoon, 0, kEnglish, "1/2/2000 1:05:09 PM"},
        {afternoon, VAR_DATEVALUEONLY, kEnglish, "1/2/2000"},
        {afternoon, VAR_TIMEVALUEONLY, kEnglish, "1:05:09 PM"},
        {COleDateTime(2000, 1, 2, 0, 0, 0), 0, kEnglish, "1/2/2000"},
        {COleDateTime(0.5), 0, kEnglish, "12:00:00 PM"},
        {COleDateTime(0.0), 0, kEnglish, "12:00:00 AM"},
        {afternoon, 0, kGerman, "02.01.2000 13:05:09"},
        {afternoon, 0, kJapanese, "2000/01/02 13:05:09"},
        {COleDateTime(-1.25), 0, kEnglish, "12/29/1899 6:00:00 AM"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.date.Format(c.flags, c.locale)), c.text) << c.text;
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    EXPECT_TRUE(invalid.Format(0, kEnglish).IsEmpty());
}

TEST(OleDateTimeSpan, PartsArithmeticAndFormat) {
    const COleDateTimeSpan span(1, 2, 3, 4);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 2);
    EXPECT_EQ(span.GetMinutes(), 3);
    EXPECT_EQ(span.GetSeconds(), 4);
    EXPECT_EQ(std::string(span.Format("%D%H%M%S")), "1020304");
    // 86400 + 7200 + 180 + 4 = 93784 seconds. A small tolerance is needed because the span is held
    // as a fraction of days.
    EXPECT_NEAR(span.GetTotalSeconds(), 93784.0, 1e-6);
    const COleDateTimeSpan negative = -span;
    // The sign applies to the separate parts as well: minus 1 day 2 hours reads as -1 and -2, not
    // as -2 days and 22 hours.
    EXPECT_EQ(negative.GetDays(), -1);
    EXPECT_EQ(negative.GetHours(), -2);
    EXPECT_TRUE(negative < span);

    // From noon on 31 December to midnight at the start of 2 January is 1.5 days.
    const COleDateTimeSpan between = COleDateTime(2000, 1, 2, 0, 0, 0) - COleDateTime(1999, 12, 31, 12, 0, 0);
    EXPECT_DOUBLE_EQ(between.GetTotalDays(), 1.5);
    // A zone offset given in seconds west of UTC, taken off a local time.
    EXPECT_EQ(Text(COleDateTime(2000, 1, 1, 0, 30, 0) - COleDateTimeSpan(0, 0, 0, -3600)), "2000-01-01 01:30:00");

    // Status passes through arithmetic: a null operand gives a null date or span, and an invalid
    // span makes the sum invalid even though the date was valid.
    COleDateTime none;
    none.SetStatus(COleDateTime::null);
    EXPECT_EQ((none + span).GetStatus(), COleDateTime::null);
    EXPECT_EQ((none - COleDateTime(1.0)).GetStatus(), COleDateTimeSpan::null);
    COleDateTimeSpan bad = span;
    bad.SetStatus(COleDateTimeSpan::invalid);
    EXPECT_EQ((COleDateTime(1.0) + bad).GetStatus(), COleDateTime::invalid);
    EXPECT_TRUE(bad.Format("%D").IsEmpty());
}
