// Records, settings texts, filters in the registry, selections, the
// command line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmdline.h"
#include "plat/clock.h"
#include "records.h"
#include "support/fixture.h"

using namespace sorvana_test;

// Checks parsing, date arithmetic, record lists and registry access apart from any dialog. Several
// tests walk a table: a row's input goes through a new object, and its getters are compared with
// the row under a SCOPED_TRACE naming the input. The filter test stores values through a contract
// record and reads them with another CFilterSet, so the registry is the path between them. The
// date test swaps in a fake clock and must take it out again at its end.
TEST(CommandLine, SwitchesStandAloneFormsAndRefusedLines) {
    struct Case {
        const char* line;
        bool valid;
        // Expectations default to zero and empty text, so a refused row needs just its line and
        // false; the loop moves on before comparing them.
        int mode = 0;
        const char* anchor = "";
        const char* partner = "";
        bool autoDetect = false;
    } cases[] = {
        {"", false},
        {"   ", false},
        {"/an TlvDask /pn MSOl", false},  // no mode
        {"/s /an TlvDask /pn MSOl", true, 1, "TlvDask", "MSOl"},
        {"-S -AN TlvDask -PN MSOl", true, 1, "TlvDask", "MSOl"},
        {"/Sync /AnchorName TlvDask /PartnerName MSOl /bogus x", true, 1, "TlvDask", "MSOl"},
        {"/ad TlvDask", true, 1, "TlvDask", "", true},
        {"/ad TlvDask /i", true, 2, "TlvDask", "", true},
        {"/s /an TlvDask /at 1 /pn MSOl", false},  // two anchors
        {"/s /at 1 /an TlvDask /pn MSOl", false},
        {"/s /an TlvDask /pn MSOl /pt 10", false},  // two partners
        {"/s /an /pn MSOl", false},                 // empty anchor
        {"/s /an TlvDask", false},                  // no partner, no AutoDetect
        {"/e /an \"Hand held\" /pn\"PC -x /y\"", true, 3, "Hand held", "PC -x /y"},
        {"/s /e /an TlvDask /pn MSOl", true, 3, "TlvDask", "MSOl"},  // a later mode wins
        {"/S /AN TlvDask /PN MSOl /dpw /sel |1|3| /set", true, 1, "TlvDask", "MSOl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new parser per row is needed because a second Parse on one object keeps the entries of
        // the first, as byType shows below.
        CSyncCommandLine cmd;
        EXPECT_EQ(cmd.Parse(c.line), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(cmd.GetMode(), c.mode);
        EXPECT_STREQ(cmd.GetAnchor(), c.anchor);
        EXPECT_STREQ(cmd.GetPartner(), c.partner);
        EXPECT_EQ(cmd.IsAutoDetect(), c.autoDetect);
    }
    CSyncCommandLine cmd;
    EXPECT_FALSE(cmd.Parse(nullptr));
    ASSERT_TRUE(cmd.Parse("/S /AN TlvDask /PN MSOl /dpw /sel |1|3| /set /fs |2| /n /ap"));
    EXPECT_STREQ(cmd.GetSelection(), "|1|3|");
    EXPECT_STREQ(cmd.GetFullSync(), "|2|");
    EXPECT_TRUE(cmd.IsSetting() && cmd.IsDisplayPleaseWait() && cmd.IsNoWizard() && cmd.IsAllowPims());

    CSyncCommandLine byType;
    // Numbers are read from the front of the value: "12abc" gives 12, and the quoted " 7" keeps
    // its leading space yet gives 7.
    ASSERT_TRUE(byType.Parse("/s /set /at 12abc /pt \" 7\""));
    // The line has no /dpw, yet the flag is on.
    EXPECT_TRUE(byType.IsDisplayPleaseWait());
    EXPECT_EQ(byType.GetAnchorType(), 12);
    EXPECT_EQ(byType.GetPartnerType(), 7);
    // Tokenizing appends: a second line on the same object adds a second anchor.
    EXPECT_FALSE(byType.Parse("/s /at 3 /pn MSOl"));
    CSyncCommandLine letters;
    // A type without digits does not refuse the line; it reads as -1, which differs from the 0
    // left when the side was given by name.
    ASSERT_TRUE(letters.Parse("/s /at abc /pn MSOl"));
    EXPECT_EQ(letters.GetAnchorType(), -1);  // no translator has it
    EXPECT_EQ(letters.GetPartnerType(), 0);  // given by name
}

// Entries are pairs of switch name and value in line order. A switch takes one value, so in "/an
// one two" the word "two" becomes an entry with an empty name. A slash begins a new switch inside
// "/s/n", but stays an ordinary character inside the word "x/y".
TEST(CommandLine, TokenizerEntries) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {"/an name", {{"an", "name"}}},
        {"/s/n", {{"s", ""}, {"n", ""}}},
        {"/pn \"two words\"", {{"pn", "two words"}}},
        {"/pn\"two words\"", {{"pn", "two words"}}},
        {"/an one two", {{"an", "one"}, {"", "two"}}},
        {"x/y -z", {{"", "x/y"}, {"z", ""}}},
        {"/a\tb", {{"a\tb", ""}}},  // a tab is an ordinary character
        {"/an \"open", {{"an", "open"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CCmdLineTokenizer t;
        ASSERT_TRUE(t.Tokenize(c.text));
        // Has to be fatal: the loop below indexes the expected entries by the tokenizer's own
        // count.
        ASSERT_EQ(t.GetCount(), static_cast<int>(c.entries.size()));
        for (int i = 0; i < t.GetCount(); ++i) {
            CString name, value;
            ASSERT_TRUE(t.GetSwitch(i, name, value));
            EXPECT_EQ(std::string(name), c.entries[static_cast<size_t>(i)].first);
            EXPECT_EQ(std::string(value), c.entries[static_cast<size_t>(i)].second);
        }
        CString name, value;
        EXPECT_FALSE(t.GetSwitch(t.GetCount(), name, value));
    }
}

TEST(ProfileSettings, TextFormAndPartialParse) {
    CProfileSettings s;
    EXPECT_EQ(s.FromText("1|7|9"), 1);
    EXPECT_STREQ(s.ToText(), "1|7|9|0|8|4|2");
    EXPECT_EQ(s.GetAnchorId(), 7);
    EXPECT_EQ(s.GetPartnerId(), 9);

    // The seven values all differ, so two fields swapped in the text would show. The order is
    // mode, anchor id, partner id, automatic, then the three conflict actions.
    CProfileSettings t;
    t.SetMode(3);
    t.SetAnchorId(12);
    t.SetPartnerId(30);
    t.SetAutomatic(1);
    t.SetHandheldModifiedPcDeleted(16);
    t.SetHandheldDeletedPcModified(32);
    t.SetBothModified(128);
    EXPECT_STREQ(t.ToText(), "3|12|30|1|16|32|128");
    CProfileSettings u;
    u.FromText(t.ToText());
    EXPECT_STREQ(u.ToText(), "3|12|30|1|16|32|128");
    // Mode becomes 2, "x" ends the reading, and the 5 is not reached, so 12, 30 and the rest stay
    // from the earlier text.
    u.FromText("2|x|5");  // stops at the first value that is not a number
    EXPECT_STREQ(u.ToText(), "2|12|30|1|16|32|128");
}

class Filters : public testing::Test {
protected:
    void SetUp() override { SeedProduct(); }
    static std::string Key(int id) { return std::string(kContractsKey) + "\\" + std::to_string(id); }
};

TEST_F(Filters, StoredFiltersRoundTrip) {
    // Only a text filter stored: the date filter keeps its defaults.
    SetText(Key(4), "TextFilterId", "Category");
    SetText(Key(4), "TextFilterData", "Work");
    CFilterSet a;
    a.Read(4, 1);
    EXPECT_TRUE(a.IsEnabled(kTextFilter));
    EXPECT_STREQ(a.GetTextFilterData(), "Work");
    EXPECT_FALSE(a.IsEnabled(kDateFilter));
    EXPECT_EQ(a.GetFromWeeks(), 2);
    EXPECT_EQ(a.GetToWeeks(), 8);
    EXPECT_EQ(a.GetRecurringOnly(), 1);
    // With 0 as the second argument the text filter stays off, although the same key still holds
    // its id and data.
    CFilterSet off;
    off.Read(4, 0);
    EXPECT_FALSE(off.IsEnabled(kTextFilter));

    // Long ids survive; a disabled filter leaves no values.
    const std::string longId(85, 'f');
    CContractRecord c;
    c.m_nId = 5;
    c.m_Filters.SetEnabled(kBoolFilter, 1);
    c.m_Filters.SetFilterId(kBoolFilter, "Private");
    c.m_Filters.SetBoolFilterData(1);
    c.m_Filters.SetEnabled(kDateFilter, 1);
    c.m_Filters.SetFilterId(kDateFilter, longId.c_str());
    c.m_Filters.SetFromWeeks(3);
    c.SaveFilters();
    // A new set starts from defaults, so the 3 weeks and the long id can come from nowhere but the
    // saved values.
    CFilterSet b;
    b.Read(5, 1);
    EXPECT_STREQ(b.GetFilterId(kDateFilter), longId.c_str());
    EXPECT_EQ(b.GetFromWeeks(), 3);
    EXPECT_TRUE(b.IsEnabled(kBoolFilter));
    EXPECT_EQ(b.GetBoolFilterData(), 1);

    c.m_Filters.SetEnabled(kBoolFilter, 0);
    c.SaveFilters();
    EXPECT_FALSE(HasValue(Key(5), "BoolFilterId"));
    EXPECT_FALSE(HasValue(Key(5), "BoolFilterData"));
    EXPECT_TRUE(HasValue(Key(5), "DateFilterId"));
    c.m_Filters.SetEnabled(kDateFilter, 0);
    // Saving with the last enabled filter turned off removes the contract's key itself, not just
    // its values.
    c.SaveFilters();
    EXPECT_FALSE(RegKeyPresent(Key(5).c_str(), win::HKEY_LOCAL_MACHINE));

    EXPECT_EQ(a.IsEnabled(7), 0);
    EXPECT_STREQ(a.GetFilterId(0), "");
}

// The range runs from the Sunday of the current week, moved back by the from weeks, to the
// Saturday of that week, moved on by the to weeks. For Wednesday 15 May 2024 the week is 12 to 18
// May; 2 weeks back gives 28 April and 8 weeks on gives 13 July. The expected dates are at
// midnight whatever the hour.
TEST(FilterDates, WeekRangeAroundToday) {
    auto clock = std::make_shared<plat::FakeClock>();
    plat::SetClock(clock);
    struct Case {
        int year, month, day, hour;  // local time (the fake clock's zone is UTC)
        int from, to;
        COleDateTime start, end;
    } cases[] = {
        {2024, 5, 15, 14, 2, 8, COleDateTime(2024, 4, 28, 0, 0, 0), COleDateTime(2024, 7, 13, 0, 0, 0)},  // Wednesday
        {2024, 5, 12, 9, 0, 0, COleDateTime(2024, 5, 12, 0, 0, 0), COleDateTime(2024, 5, 18, 0, 0, 0)},   // Sunday
        {2024, 5, 18, 23, 1, 0, COleDateTime(2024, 5, 5, 0, 0, 0), COleDateTime(2024, 5, 18, 0, 0, 0)},   // Saturday
    };
    for (const Case& c : cases) {
        clock->SetNowUtc(c.year, c.month, c.day, c.hour);
        CFilterSet f;
        f.SetFromWeeks(c.from);
        f.SetToWeeks(c.to);
        EXPECT_EQ(f.GetStartDate(), c.start) << c.day;
        EXPECT_EQ(f.GetEndDate(), c.end) << c.day;
    }
    // The clock is shared by the whole process, so the fake must not stay behind for later tests.
    plat::SetClock(nullptr);
}

TEST(Records, SelectionsTypeListsAndContractOrder) {
    // An entry is "C" and the id padded with spaces to four places, so entries can be joined
    // without a separator.
    const std::string selection = std::string(SelectionEntry(1)) + std::string(SelectionEntry(12));
    EXPECT_EQ(selection, "C   1C  12");
    EXPECT_TRUE(SelectionNames(selection.c_str(), 1));
    EXPECT_TRUE(SelectionNames(selection.c_str(), 12));
    EXPECT_FALSE(SelectionNames(selection.c_str(), 2));
    // The entry for 1000 would be "C1000", which begins "C10000"; a plain text search would
    // wrongly find it.
    EXPECT_FALSE(SelectionNames("C10000", 1000));  // not a part of a longer id
    EXPECT_TRUE(SelectionNames("C10000", 10000));
    EXPECT_FALSE(SelectionNames("", 1));
    EXPECT_TRUE(TypeListNames("|1|3|", 3));
    EXPECT_FALSE(TypeListNames("|13|", 3));
    EXPECT_FALSE(TypeListNames("", 0));

    // Declared before the profile so that the applications outlive it, since its contracts point
    // into this array.
    CApplicationRecord apps[3];
    CProfileRecord p;
    // Added in the order 3, 1, 2, so that the ascending order checked below must come from
    // SortContracts.
    for (int type : {3, 1, 2}) {
        apps[type - 1].m_nType = type;
        auto* c = new CContractRecord;
        c->m_pAnchorApp = &apps[type - 1];
        c->m_nId = type * 10;
        p.AddContract(c);
    }
    p.SortContracts();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.m_Contracts.GetAt(i)->m_pAnchorApp->m_nType, i + 1);
        EXPECT_EQ(p.m_Contracts.GetAt(i)->m_pProfile, &p);
    }
}

TEST(Registry, OperationsNeverCreateKeysAndMeasureWithoutLimits) {
    const std::string key = std::string(kProductKey) + "\\Probe";
    // Must come before SetText, which creates the key; here the write reports 2 and the key is
    // still absent afterwards.
    EXPECT_EQ(RegSetText(key.c_str(), "A", "x", win::HKEY_LOCAL_MACHINE), 2);  // no key
    EXPECT_EQ(RegKeyPresent(key.c_str(), win::HKEY_LOCAL_MACHINE), 0);
    SetText(key, "Long", std::string(300, 'y'));
    SetNumber(key, "N", 7);
    // The third argument is the value's kind: "Long" answers to 4 but not 1, "N" to 1 but not 2.
    EXPECT_EQ(RegValuePresent(key.c_str(), "Long", 4, win::HKEY_LOCAL_MACHINE), 1);
    EXPECT_EQ(RegValuePresent(key.c_str(), "Long", 1, win::HKEY_LOCAL_MACHINE), 0);
    EXPECT_EQ(RegValuePresent(key.c_str(), "N", 1, win::HKEY_LOCAL_MACHINE), 1);
    EXPECT_EQ(RegValuePresent(key.c_str(), "N", 2, win::HKEY_LOCAL_MACHINE), 0);
    EXPECT_EQ(RegValuePresent(key.c_str(), "None", 4, win::HKEY_LOCAL_MACHINE), 0);
    CString text = "kept";
    EXPECT_EQ(RegGetText(key.c_str(), "Long", text, 300, win::HKEY_LOCAL_MACHINE), 2);  // terminator does not fit
    EXPECT_STREQ(text, "kept");  // a failed read keeps the caller's default (a language "EN")
    EXPECT_EQ(RegGetText(key.c_str(), "Missing", text, 300, win::HKEY_LOCAL_MACHINE), 2);
    EXPECT_STREQ(text, "kept");
    // The size counts the terminator, so 300 characters need 301; with 300 the read above failed
    // and left the text alone.
    EXPECT_EQ(RegGetText(key.c_str(), "Long", text, 301, win::HKEY_LOCAL_MACHINE), 0);
    EXPECT_EQ(text.GetLength(), 300);
    int n = 5;
    EXPECT_EQ(RegGetNumber(key.c_str(), "Missing", n, win::HKEY_LOCAL_MACHINE), 2);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(RegRemoveValue(key.c_str(), "N", win::HKEY_LOCAL_MACHINE), 0);
    EXPECT_EQ(RegRemoveValue(key.c_str(), "N", win::HKEY_LOCAL_MACHINE), 2);
}

