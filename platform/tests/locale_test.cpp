/*
 * Checks what the locale calls answer for English, German and Japanese: item texts, the default
 * locale, buffer sizes and refusals, user overrides, and formatted dates and times. The larger
 * tests walk tables of inputs with their expected texts. Item texts are read through one helper
 * that asks for the size first and fills the buffer second, so the tables exercise that protocol
 * too. Overrides and machine settings outlive the test body that sets them, so the fixture clears
 * both afterwards and the tests can run in whatever order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/root.h"
#include "win/errors.h"
#include "win/locale.h"

using namespace win;

namespace {

constexpr LCID kEnglish = 0x0409, kGerman = 0x0407, kJapanese = 0x0411;

class LocaleTest : public ::testing::Test {
protected:
    // Runs even when a test stops at a failed assertion, so an override cannot leak into the next
    // test's expected texts.
    void TearDown() override {
        plat::ClearLocaleOverrides();
        plat::ClearMachineSettingOverrides();
    }
};

std::string Info(LCID lcid, LCTYPE type) {
    const int n = GetLocaleInfo(lcid, type, nullptr, 0);
    if (n <= 0) return "<none>";
    std::string text(static_cast<size_t>(n), '\0');
    EXPECT_EQ(GetLocaleInfo(lcid, type, text.data(), n), n);
    // The count includes the terminator: "ENU" gives n = 4. The last byte must therefore be NUL,
    // and it is dropped because a std::string that kept it would not equal the literal "ENU".
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

// Weekday and milliseconds stay zero. Zero means Sunday in a SYSTEMTIME, which happens to fit 2
// January 2000, the date used for the day names below.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    return st;
}

}  // namespace

TEST_F(LocaleTest, ItemsOfTheThreeLocales) {
    // Names are numbered from their first constant, so LOCALE_SABBREVMONTHNAME1 + 11 is December,
    // LOCALE_SMONTHNAME1 + 2 is March, and LOCALE_SDAYNAME1 + 6 is Sunday because day 1 is Monday.
    // Texts outside ASCII are written as escaped bytes, so the comparison does not depend on the
    // encoding of this source.
    struct Case {
        LCID lcid;
        LCTYPE type;
        const char* text;
    } cases[] = {
        {kEnglish, LOCALE_ILANGUAGE, "0409"},    {kEnglish, LOCALE_SABBREVLANGNAME, "ENU"},
        {kEnglish, LOCALE_SLIST, ","},           {kEnglish, LOCALE_SDECIMAL, "."},
        {kEnglish, LOCALE_STHOUSAND, ","},       {kEnglish, LOCALE_SCURRENCY, "$"},
        {kEnglish, LOCALE_SDATE, "/"},           {kEnglish, LOCALE_STIME, ":"},
        {kEnglish, LOCALE_SSHORTDATE, "M/d/yyyy"}, {kEnglish, LOCALE_SLONGDATE, "dddd, MMMM dd, yyyy"},
        {kEnglish, LOCALE_IDATE, "0"},           {kEnglish, LOCALE_ILDATE, "0"},
        {kEnglish, LOCALE_ITIME, "0"},           {kEnglish, LOCALE_ICENTURY, "1"},
        {kEnglish, LOCALE_ITLZERO, "0"},         {kEnglish, LOCALE_IDAYLZERO, "0"},
        {kEnglish, LOCALE_IMONLZERO, "0"},       {kEnglish, LOCALE_S1159, "AM"},
        {kEnglish, LOCALE_S2359, "PM"},          {kEnglish, LOCALE_STIMEFORMAT, "h:mm:ss tt"},
        {kEnglish, LOCALE_SDAYNAME1, "Monday"},  {kEnglish, LOCALE_SABBREVMONTHNAME1 + 11, "Dec"},

        {kGerman, LOCALE_ILANGUAGE, "0407"},     {kGerman, LOCALE_SABBREVLANGNAME, "DEU"},
        {kGerman, LOCALE_SLIST, ";"},            {kGerman, LOCALE_SDECIMAL, ","},
        {kGerman, LOCALE_STHOUSAND, "."},        {kGerman, LOCALE_SDATE, "."},
        {kGerman, LOCALE_SSHORTDATE, "dd.MM.yyyy"}, {kGerman, LOCALE_IDATE, "1"},
        {kGerman, LOCALE_ILDATE, "1"},           {kGerman, LOCALE_ITIME, "1"},
        {kGerman, LOCALE_ITLZERO, "1"},          {kGerman, LOCALE_IDAYLZERO, "1"},
        {kGerman, LOCALE_IMONLZERO, "1"},        {kGerman, LOCALE_S1159, ""},
        {kGerman, LOCALE_STIMEFORMAT, "HH:mm:ss"}, {kGerman, LOCALE_SMONTHNAME1 + 2, "M\xE4rz"},

        {kJapanese, LOCALE_ILANGUAGE, "0411"},   {kJapanese, LOCALE_SABBREVLANGNAME, "JPN"},
        {kJapanese, LOCALE_SDECIMAL, "."},       {kJapanese, LOCALE_SDATE, "/"},
        {kJapanese, LOCALE_SSHORTDATE, "yyyy/MM/dd"}, {kJapanese, LOCALE_IDATE, "2"},
        {kJapanese, LOCALE_ILDATE, "2"},         {kJapanese, LOCALE_ITIME, "1"},
        {kJapanese, LOCALE_ITLZERO, "0"},        {kJapanese, LOCALE_IMONLZERO, "1"},
        {kJapanese, LOCALE_S1159, "\x8C\xDF\x91\x4F"}, {kJapanese, LOCALE_S2359, "\x8C\xDF\x8C\xE3"},
        {kJapanese, LOCALE_SDAYNAME1 + 6, "\x93\xFA\x97\x6A\x93\xFA"}, {kJapanese, LOCALE_STIMEFORMAT, "H:mm:ss"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Info(c.lcid, c.type), c.text) << std::hex << c.lcid << " item " << c.type;
        // With no override set, asking for the locale's own value must give the same text as the
        // plain request.
        EXPECT_EQ(Info(c.lcid, c.type | LOCALE_NOUSEROVERRIDE), c.text) << std::hex << c.lcid << " item " << c.type;
    }
}

TEST_F(LocaleTest, DefaultLocaleFollowsTheMachineSetting) {
    // The setting is matched without regard to letter case ("DE-de" gives German). Both an unset
    // value and a locale outside the three, such as "fr-FR", fall back to English.
    struct Case {
        const char* setting;
        LCID lcid;
    } cases[] = {{nullptr, kEnglish}, {"ja-JP", kJapanese}, {"DE-de", kGerman}, {"fr-FR", kEnglish}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        // Clears what the previous case set; without this the unset case would depend on its place
        // in the table.
        plat::ClearMachineSettingOverrides();
        if (c.setting) plat::SetMachineSetting("Locale", c.setting);
        EXPECT_EQ(GetUserDefaultLCID(), c.lcid);
        EXPECT_EQ(GetSystemDefaultLCID(), c.lcid);
        // A language id is the low word of an LCID. The three locales have a zero high word, so
        // the same number serves for both comparisons.
        EXPECT_EQ(GetUserDefaultLangID(), c.lcid);
        EXPECT_EQ(GetSystemDefaultLangID(), c.lcid);
        EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE), Info(c.lcid, LOCALE_ILANGUAGE));
        EXPECT_EQ(Info(LOCALE_SYSTEM_DEFAULT, LOCALE_SSHORTDATE), Info(c.lcid, LOCALE_SSHORTDATE));
    }
}

TEST_F(LocaleTest, SizeProtocolAndRefusals) {
    char buf[16];
    // Three letters and the terminator make 4.
    EXPECT_EQ(GetLocaleInfo(kEnglish, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(GetLocaleInfo(kEnglish, LOCALE_SABBREVLANGNAME, buf, 4), 4);
    EXPECT_STREQ(buf, "ENU");

    // The filler shows whether a refused call wrote to the buffer. A size of 3 is one short of the
    // 4 needed, and the first byte must still be 'x' afterwards.
    std::memset(buf, 'x', sizeof buf);
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfo(kEnglish, LOCALE_SABBREVLANGNAME, buf, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buf[0], 'x');

    // Three refusals with their own causes: an item type that does not exist, a locale outside the
    // three, and a null buffer given with a size other than 0.
    EXPECT_EQ(GetLocaleInfo(kEnglish, 0x7777, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(GetLocaleInfo(0x040C, LOCALE_SDATE, buf, sizeof buf), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetLocaleInfo(kEnglish, LOCALE_SDATE, nullptr, 5), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// An override applies to the locale that is currently the user's, whether it is asked for as
// LOCALE_USER_DEFAULT or by its own number. German is not active here and keeps its own picture.
TEST_F(LocaleTest, UserOverridesChangeTheActiveLocaleOnly) {
    plat::SetMachineSetting("Locale", "en-US");
    plat::SetLocaleOverride(LOCALE_SSHORTDATE, "dd/MM/yy");
    plat::SetLocaleOverride(LOCALE_S1159, "am");

    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE), "dd/MM/yy");
    EXPECT_EQ(Info(kEnglish, LOCALE_SSHORTDATE), "dd/MM/yy");
    // These items are derived from the overridden picture "dd/MM/yy": the day comes first (1), the
    // year has two digits (0), and the day has a leading zero (1). English itself would answer 0,
    // 1 and 0.
    EXPECT_EQ(Info(kEnglish, LOCALE_IDATE), "1");
    EXPECT_EQ(Info(kEnglish, LOCALE_ICENTURY), "0");
    EXPECT_EQ(Info(kEnglish, LOCALE_IDAYLZERO), "1");
    EXPECT_EQ(Info(kEnglish, LOCALE_S1159), "am");

    // LOCALE_NOUSEROVERRIDE skips the override, and the derived items go back with it:
    // LOCALE_IDATE is 0 again.
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE | LOCALE_NOUSEROVERRIDE), "M/d/yyyy");
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IDATE | LOCALE_NOUSEROVERRIDE), "0");
    EXPECT_EQ(Info(kGerman, LOCALE_SSHORTDATE), "dd.MM.yyyy");

    // A value the locale itself would never give.
    plat::SetLocaleOverride(LOCALE_IDATE, "7");
    // A direct override of an item wins over the value derived from the overridden short date,
    // which would be 1.
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IDATE), "7");

    plat::ClearLocaleOverrides();
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_IDATE), "0");
}

TEST_F(LocaleTest, DateAndTimePictures) {
    // One-digit day, month, minute and second show whether leading zeros are right, and hour 13
    // tells the 12-hour clock from the 24-hour one.
    const SYSTEMTIME day = St(2000, 1, 2, 13, 5, 9);
    // A null picture means the locale's own, short unless the flags ask for the long one. In a
    // given picture, quoted text is copied and a doubled quote gives one quote, so "dd 'of' MMM
    // ''yy" becomes "02 of Jan '00".
    struct DateCase {
        LCID lcid;
        DWORD flags;
        const char* picture;
        const char* text;
    } dates[] = {
        {kEnglish, DATE_SHORTDATE, nullptr, "1/2/2000"},
        {kEnglish, DATE_LONGDATE, nullptr, "Sunday, January 02, 2000"},
        {kGerman, DATE_SHORTDATE, nullptr, "02.01.2000"},
        {kGerman, DATE_LONGDATE, nullptr, "Sonntag, 2. Januar 2000"},
        {kJapanese, 0, nullptr, "2000/01/02"},
        {kJapanese, DATE_LONGDATE, nullptr, "2000\x94\x4E" "1\x8C\x8E" "2\x93\xFA"},
        {kJapanese, 0, "ddd", "\x93\xFA"},
        {kEnglish, 0, "dd 'of' MMM ''yy", "02 of Jan '00"},
        {kEnglish, 0, "y.yy.yyyy", "0.00.2000"},
    };
    for (const DateCase& c : dates) {
        char buf[64] = {};
        const int n = GetDateFormat(c.lcid, c.flags, &day, c.picture, buf, sizeof buf);
        EXPECT_EQ(buf, std::string(c.text)) << std::hex << c.lcid << " " << (c.picture ? c.picture : "");
        // The returned count includes the terminator, hence one more than strlen.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)) + 1);
    }

    // Dropping seconds or minutes drops their separator too, and forcing 24 hours removes the
    // marker from the English text. Midnight and noon both print as 12. A single "t" gives the
    // first character of the marker, not its first byte: in Japanese that is two bytes.
    struct TimeCase {
        LCID lcid;
        DWORD flags;
        SYSTEMTIME time;
        const char* picture;
        const char* text;
    } times[] = {
        {kEnglish, 0, day, nullptr, "1:05:09 PM"},
        {kEnglish, TIME_NOSECONDS, day, nullptr, "1:05 PM"},
        {kEnglish, TIME_NOMINUTESORSECONDS, day, nullptr, "1 PM"},
        {kEnglish, TIME_NOTIMEMARKER, day, nullptr, "1:05:09"},
        {kEnglish, TIME_FORCE24HOURFORMAT, day, nullptr, "13:05:09"},
        {kEnglish, 0, St(2000, 1, 2), nullptr, "12:00:00 AM"},
        {kEnglish, 0, St(2000, 1, 2, 12), "hh:mm t", "12:00 P"},
        {kGerman, 0, day, nullptr, "13:05:09"},
        {kJapanese, 0, day, nullptr, "13:05:09"},
        {kJapanese, 0, day, "tt h:mm", "\x8C\xDF\x8C\xE3 1:05"},
        {kJapanese, 0, day, "t", "\x8C\xDF"},
    };
    for (const TimeCase& c : times) {
        char buf[64] = {};
        GetTimeFormat(c.lcid, c.flags, &c.time, c.picture, buf, sizeof buf);
        EXPECT_EQ(buf, std::string(c.text)) << std::hex << c.lcid << " flags " << c.flags;
    }

    char small[4];
    // "1/2/2000" has 8 characters, so 9 with the terminator, which is too many for the 4 bytes of
    // small.
    EXPECT_EQ(GetDateFormat(kEnglish, DATE_SHORTDATE, &day, nullptr, nullptr, 0), 9);
    EXPECT_EQ(GetDateFormat(kEnglish, DATE_SHORTDATE, &day, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Picture "d" would fit the buffer, so this refusal comes from combining a picture with a flag
    // that chooses one.
    EXPECT_EQ(GetDateFormat(kEnglish, DATE_SHORTDATE, &day, "d", small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    // 2001 is not a leap year, so 29 February does not exist.
    const SYSTEMTIME bad = St(2001, 2, 29);
    EXPECT_EQ(GetDateFormat(kEnglish, 0, &bad, nullptr, small, sizeof small), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
