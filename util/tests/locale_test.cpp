// Regional settings and time-zone conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "plat/clock.h"
#include "qsutil/fields.h"
#include "qsutil/lasterror.h"
#include "qsutil/locale.h"
#include "support/util_test.h"
#include "win/locale.h"

namespace {

using qsutil_test::MachineScope;

// Checks the regional settings queries and the conversions between local time and GMT against
// fixed expected values. A conversion takes its zone either from a record passed by pointer or,
// without one, from the clock installed for the process. Locale overrides, the last error and that
// clock are shared by the whole process, so overrides are cleared after use and the clock is put
// back by a scope object. The last error is set to 0 ahead of the failing calls whose number is
// checked, so that a number left by an earlier call cannot pass for theirs.
std::string S(const CString& s) { return std::string(s); }

// Must outlive every conversion that is to use its zone, because the destructor takes the clock
// out again. A zone name the fake clock refuses fails the test without stopping it, and the clock
// is installed all the same.
struct ZoneScope {
    explicit ZoneScope(const char* zone) {
        auto clock = std::make_shared<plat::FakeClock>();
        EXPECT_TRUE(clock->SetZone(zone));
        plat::SetClock(clock);
    }
    ~ZoneScope() { plat::SetClock(nullptr); }
};

TEST(Locale, TextHelpersAndLanguage) {
    // Makes LOCALE_USER_DEFAULT mean German for this test, hence the comma and the semicolon
    // below. A locale passed by number, such as 0x0409, is not affected and still gives a point.
    MachineScope machine("Locale", "de-DE");
    CString text;
    // The decimal separator, not the list separator.
    EXPECT_EQ(GetDecimalSeparator(text, 10, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(S(text), ",");
    EXPECT_EQ(GetListSeparator(text, 10, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(S(text), ";");
    char buffer[16];
    EXPECT_EQ(GetDecimalSeparator(buffer, sizeof buffer, win::FALSE, 0x0409), RRET_SUCCESS);
    EXPECT_STREQ(buffer, ".");

    // A user's change is seen unless the locale's own value is asked for.
    plat::SetLocaleOverride(win::LOCALE_SDECIMAL, "'");
    EXPECT_EQ(GetDecimalSeparator(text, 10, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(S(text), "'");
    // TRUE as the third argument is what asks for the locale's own value, so the comma returns
    // although the override is still in place.
    EXPECT_EQ(GetDecimalSeparator(text, 10, win::TRUE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(S(text), ",");
    plat::ClearLocaleOverrides();

    // A buffer too small, or a locale that does not exist: empty and 0x34A0.
    SetLastQuenError(0);
    // Four bytes cannot hold the German short date pattern. The buffer still holds "." from the
    // call above, so finding it empty shows that the failure cleared it.
    EXPECT_EQ(GetShortDateFormat(buffer, 4, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_FAILURE);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetLastQuenError(), QERR_LOCALE_QUERY);
    text = "old";
    EXPECT_EQ(GetAMDesignator(text, 10, win::FALSE, 0x0999), RRET_FAILURE);
    EXPECT_EQ(S(text), "");

    RDATEFORMAT order;
    RTIMEFORMAT clock;
    EXPECT_EQ(GetShortDateFormat(order, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_SUCCESS);
    EXPECT_EQ(order, RDF_DAY_MONTH_YEAR);
    EXPECT_EQ(GetTimeFormatA(clock, win::FALSE, 0x0409), RRET_SUCCESS);
    EXPECT_EQ(clock, RTF_12_HOUR);
    // Windows defines 0 to 2 for the date order and 0 or 1 for the clock, so both overrides are
    // out of range.
    plat::SetLocaleOverride(win::LOCALE_IDATE, "3");
    plat::SetLocaleOverride(win::LOCALE_ITIME, "2");
    // A value different from the one read before, to show that a failing call leaves the caller's
    // variable alone. The text getters differ here: they empty their output when they fail.
    order = RDF_YEAR_MONTH_DAY;
    SetLastQuenError(0);
    EXPECT_EQ(GetShortDateFormat(order, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SHORT_DATE_FORMAT);
    EXPECT_EQ(order, RDF_YEAR_MONTH_DAY);
    EXPECT_EQ(GetTimeFormatA(clock, win::FALSE, win::LOCALE_USER_DEFAULT), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_TIME_FORMAT);
    plat::ClearLocaleOverrides();

    // Language ids are hexadecimal.
    win::WORD id = 0;
    EXPECT_EQ(GetLanguageID(id, win::FALSE, 0x0409), RRET_SUCCESS);
    // The locale gives the id as the digits "0409". Read as decimal they would give 409, which is
    // 0x0199.
    EXPECT_EQ(id, 0x0409);
    EXPECT_EQ(GetLanguageID(id, win::FALSE, 0x0411), RRET_SUCCESS);
    EXPECT_EQ(id, 0x0411);

    // Two letters and the terminator: three bytes is the smallest size that works.
    char code[3] = "xx";
    EXPECT_EQ(GetQuenLanguageID(code, 3, win::FALSE, 0x0409), RRET_SUCCESS);
    EXPECT_STREQ(code, "EN");
    EXPECT_EQ(GetQuenLanguageID(code, 3, win::FALSE, 0x0411), RRET_SUCCESS);
    // These codes are not always the ISO 639 ones: Japanese is "JP" here, not "JA".
    EXPECT_STREQ(code, "JP");
    EXPECT_EQ(GetQuenLanguageID(code, 3, win::FALSE, 0x0407), RRET_SUCCESS);
    EXPECT_STREQ(code, "DE");
    std::strcpy(code, "xx");
    // With no room for the terminator the call returns RRET_NOTHING_DONE and keeps the old text,
    // where GetShortDateFormat above failed and emptied its buffer.
    EXPECT_EQ(GetQuenLanguageID(code, 2, win::FALSE, 0x0409), RRET_NOTHING_DONE);
    EXPECT_STREQ(code, "xx");
}

// Builds a yearly changeover rule. The year stays 0, which in a Windows zone record means that
// wDay counts occurrences of the weekday in the month, with 5 for the last one, and weekday 0 is
// Sunday. Rule(3, 0, 5, 2) is therefore the last Sunday of March at 02:00.
win::SYSTEMTIME Rule(int month, int dayOfWeek, int occurrence, int hour) {
    win::SYSTEMTIME st{};
    st.wMonth = static_cast<win::WORD>(month);
    st.wDayOfWeek = static_cast<win::WORD>(dayOfWeek);
    st.wDay = static_cast<win::WORD>(occurrence);
    st.wHour = static_cast<win::WORD>(hour);
    return st;
}

TEST(Locale, ZoneRecords) {
    win::TIME_ZONE_INFORMATION tokyo{};
    // Bias is in minutes and is added to local time to get GMT: 09:00 minus 540 minutes is 00:00.
    // The months of both changeover dates stay 0, so this zone has no daylight time.
    tokyo.Bias = -540;
    COleDateTime t(2024, 5, 1, 9, 0, 30);
    LocalToGMT(t, &tokyo);
    EXPECT_EQ(t, COleDateTime(2024, 5, 1, 0, 0, 0));  // seconds dropped
    GMTToLocal(t, &tokyo);
    EXPECT_EQ(t, COleDateTime(2024, 5, 1, 9, 0, 0));

    // Northern: daylight from the last Sunday of March to the last Sunday
    // of October.
    win::TIME_ZONE_INFORMATION berlin{};
    berlin.Bias = -60;
    berlin.DaylightDate = Rule(3, 0, 5, 2);
    // Added to Bias while daylight time holds: -60 and -60 make -120, so 12:00 in July is 10:00
    // GMT.
    berlin.DaylightBias = -60;
    berlin.StandardDate = Rule(10, 0, 5, 3);
    // Southern: daylight from the first Sunday of October to the first
    // Sunday of April.
    win::TIME_ZONE_INFORMATION sydney{};
    sydney.Bias = -600;
    // Daylight time starts in a later month than it ends, so it runs across the new year. January
    // then uses -600 - 60 = -660 minutes, and 12:00 becomes 01:00 GMT.
    sydney.DaylightDate = Rule(10, 0, 1, 2);
    sydney.DaylightBias = -60;
    sydney.StandardDate = Rule(4, 0, 1, 3);
    // wDay 5 in a month with four such weekdays: the fourth. February 2023
    // has four Tuesdays (7, 14, 21, 28); daylight from the last of them.
    win::TIME_ZONE_INFORMATION february{};
    february.DaylightDate = Rule(2, 2, 5, 0);
    february.DaylightBias = -60;
    february.StandardDate = Rule(11, 0, 1, 0);

    struct Case {
        const win::TIME_ZONE_INFORMATION* zone;
        COleDateTime local;
        COleDateTime gmt;
    };
    // The two March rows for Berlin pin the changeover to the minute: 01:59 still moves by one
    // hour, while 02:00 already counts as daylight time and moves by two. The February rows do the
    // same by day, with no shift on the 27th and one hour on the 28th.
    const Case cases[] = {
        {&berlin, COleDateTime(2024, 7, 15, 12, 0, 0), COleDateTime(2024, 7, 15, 10, 0, 0)},
        {&berlin, COleDateTime(2024, 12, 15, 12, 0, 0), COleDateTime(2024, 12, 15, 11, 0, 0)},
        {&berlin, COleDateTime(2024, 3, 31, 1, 59, 0), COleDateTime(2024, 3, 31, 0, 59, 0)},
        {&berlin, COleDateTime(2024, 3, 31, 2, 0, 0), COleDateTime(2024, 3, 31, 0, 0, 0)},
        {&sydney, COleDateTime(2024, 1, 15, 12, 0, 0), COleDateTime(2024, 1, 15, 1, 0, 0)},
        {&sydney, COleDateTime(2024, 7, 15, 12, 0, 0), COleDateTime(2024, 7, 15, 2, 0, 0)},
        {&february, COleDateTime(2023, 2, 27, 12, 0, 0), COleDateTime(2023, 2, 27, 12, 0, 0)},
        {&february, COleDateTime(2023, 2, 28, 12, 0, 0), COleDateTime(2023, 2, 28, 11, 0, 0)},
    };
    for (const Case& c : cases) {
        auto zone = *c.zone;
        COleDateTime date = c.local;
        LocalToGMT(date, &zone);
        EXPECT_EQ(date, c.gmt) << c.local.Format("%Y-%m-%d %H:%M").GetString();
    }

    // Every conversion keeps the no-date value and turns an invalid date
    // into it.
    COleDateTime none(QS_NO_DATE);
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    for (int i = 0; i < 4; ++i) {
        COleDateTime a = none, b = invalid;
        auto zone = berlin;
        // The loop index picks one of the four conversions, so both dates go through each of them,
        // with and without a zone record.
        auto convert = [&](COleDateTime& d) {
            if (i == 0) LocalToGMT(d);
            if (i == 1) GMTToLocal(d);
            if (i == 2) LocalToGMT(d, &zone);
            if (i == 3) GMTToLocal(d, &zone);
        };
        convert(a);
        convert(b);
        EXPECT_TRUE(IsNoDate(a)) << i;
        EXPECT_TRUE(IsNoDate(b)) << i;
        // The no-date value is itself a valid date, so the invalid status must be gone after the
        // conversion.
        EXPECT_EQ(b.GetStatus(), COleDateTime::valid) << i;
    }
}

TEST(Locale, ClockZoneConversions) {
    ZoneScope zone("Europe/Berlin");
    struct Case {
        COleDateTime local;
        COleDateTime gmt;
    };
    // The first row keeps its 30 seconds, unlike a conversion with a zone record, which drops
    // them. The 1950 row also steps back over a year's end.
    const Case cases[] = {
        {COleDateTime(2024, 7, 15, 12, 0, 30), COleDateTime(2024, 7, 15, 10, 0, 30)},
        {COleDateTime(2024, 12, 15, 12, 0, 0), COleDateTime(2024, 12, 15, 11, 0, 0)},
        // Years past 2037 and before 1970 are not moved.
        {COleDateTime(2050, 7, 1, 12, 0, 0), COleDateTime(2050, 7, 1, 10, 0, 0)},
        {COleDateTime(1950, 1, 1, 0, 30, 0), COleDateTime(1949, 12, 31, 23, 30, 0)},
    };
    for (const Case& c : cases) {
        COleDateTime date = c.local;
        LocalToGMT(date);
        EXPECT_EQ(date, c.gmt) << c.local.Format("%Y-%m-%d %H:%M").GetString();
        // The way back gives the same time because none of these dates falls into an hour that is
        // skipped or repeated at a changeover.
        GMTToLocal(date);
        EXPECT_EQ(date, c.local);
    }
    // GMT to local uses the offset of the moment itself: 00:30 GMT on the
    // night summer time begins (01:00 GMT) is still 01:30 winter time, and
    // 01:30 GMT is 03:30 summer time.
    COleDateTime night(2024, 3, 31, 0, 30, 0);
    GMTToLocal(night);
    EXPECT_EQ(night, COleDateTime(2024, 3, 31, 1, 30, 0));
    night = COleDateTime(2024, 3, 31, 1, 30, 0);
    GMTToLocal(night);
    EXPECT_EQ(night, COleDateTime(2024, 3, 31, 3, 30, 0));
}

}  // namespace
