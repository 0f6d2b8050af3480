// The pages of the Advanced and Options sheets, driven as a user would
// (headless UI) over the server with a scripted engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "advanced_pages.h"
#include "options_pages.h"
#include "support/fixture.h"

using namespace sorvana_test;
using plat::ui::Dialog;
namespace script = plat::ui::script;

namespace {

// Drives the property pages of the Advanced and Options sheets inside a real sheet and checks what
// they write back. A test seeds the registry with translators, applications and fields, opens a
// session on it, and hands the pages that session together with the address of a contract pointer.
// RunSheet shows the sheet while a callback clicks, types and changes pages, until OK or Cancel
// ends it. Seeding comes before the session is opened, and the contract belongs to that session's
// profile, so it must not be used once the session is gone.
constexpr int kSheet = 3120;
// Date filter page.
constexpr int kWholeRange = 1001, kPeriod = 1003, kFromWeeks = 1071, kToWeeks = 1076, kCompleted = 1030,
              kDateMessage = 1104;
// Text filter page.
constexpr int kTextOn = 1032, kFieldCombo = 1035, kFilterText = 1078, kTextMessage = 1103;
// Translator page.
constexpr int kAppCombo = 1014, kLocation = 1001, kChange = 1008;

// Applications sit below their translator's key, and Field puts the field keys one level further
// down.
std::string AppKey(const char* translator, const char* app) {
    return TranslatorKey(translator) + "\\Applications\\" + app;
}

// Describes one field of an application in the registry. The label is made from the name, so "X1"
// appears in a combo as "Label X1" while filters store "X1" as the id.
void Field(const std::string& appKey, const char* name, int kind, int flags) {
    const std::string key = appKey + "\\Fields\\" + name;
    SetNumber(key, "Kind", kind);
    SetNumber(key, "Flags", flags);
    SetText(key, "Label", std::string("Label ") + name);
}

// Two separate bits: a field may be offered without being a default, as Z3 is in the text filter
// test.
constexpr int kOffered = 0x40000000, kDefault = 0x20000000;

class Pages : public ServerTest {
protected:
    // A stored profile of the hand-held and the PC organiser in a mode;
    // the contract whose anchor application has the type.
    CContractRecord* ContractOfType(int mode, int anchorType) {
        CSyncSession& s = Open(mode);
        s.m_nPartnerType = 10;
        // CreateProfile makes the new profile current and SaveNewProfile stores it; both answer 0
        // on success.
        EXPECT_EQ(s.CreateProfile(1, 2, "P"), 0);
        EXPECT_EQ(s.SaveNewProfile(s.CurrentProfile()), 0);
        for (int i = 0; i < s.CurrentProfile()->m_Contracts.GetSize(); ++i) {
            CContractRecord* c = s.CurrentProfile()->m_Contracts.GetAt(i);
            if (c->m_pAnchorApp->m_nType == anchorType) return c;
        }
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded here and callers assert on the null.
        ADD_FAILURE() << "no contract of type " << anchorType;
        return nullptr;
    }

    // Runs a sheet of the pages; the callback acts while it is shown.
    int RunSheet(std::vector<CSyncPropertyPage*> pages, std::function<void(CSyncPropertySheet&)> act) {
        CSyncPropertySheet sheet("Sheet", kSheet);
        // The sheet gets plain pointers to pages the caller declared, so those pages must live
        // until DoModal returns.
        for (CSyncPropertyPage* p : pages) sheet.AddPage(p);
        script::OnDialog(kSheet, [&](Dialog& d) { act(static_cast<CSyncPropertySheet&>(d)); });
        return sheet.DoModal();
    }
};

// ---- Date filter page

TEST_F(Pages, DateFilterPageActivationShowsWhatTheFieldsAllow) {
    struct Case {
        const char* name;
        int mode, anchorType;
        // In these tests kind 5 is a date field, 3 a yes/no field and 4 a text field.
        std::vector<std::tuple<const char*, const char*, int, int>> fields;  // app, name, kind, flags
        int message;  // 0 none shown, 175 with the partner's name
        bool periodEnabled, radiosEnabled, completedShown, completedEnabled;
    };
    // The date field governs the period and the radios, the yes/no field the completed box, and
    // the message tells which one is lacking: 144 for the date field of tasks, 145 for the yes/no
    // field, 143 for a calendar. In the last row the field exists on the PC side, but mode 2
    // filters the hand-held side, so the page acts as if there were none.
    const std::vector<Case> cases = {
        {"calendar with a default date field", 1, 2, {{"Calendar", "Begins", 5, kOffered | kDefault}}, 175, true, true,
         false, false},
        {"calendar without a default date field", 1, 2, {}, 143, false, false, false, false},
        {"tasks without a default bool field", 1, 3, {{"Tasks", "Due", 5, kOffered | kDefault}}, 145, true, true, true,
         false},
        {"tasks with a bool field only", 1, 3, {{"Tasks", "Done", 3, kOffered | kDefault}}, 144, false, false, true,
         true},
        {"tasks with both", 1, 3,
         {{"Tasks", "Due", 5, kOffered | kDefault}, {"Tasks", "Done", 3, kOffered | kDefault}}, 175, true, true, true,
         true},
        {"import filters the hand-held side", 2, 2, {{"Calendar", "Begins", 5, kOffered | kDefault}}, 143, false, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded again for each row, because the second row counts on the first row's field being
        // gone.
        SeedCatalogue();
        for (auto [app, name, kind, flags] : c.fields) Field(AppKey("MSOl", app), name, kind, flags);
        CContractRecord* contract = ContractOfType(c.mode, c.anchorType);
        ASSERT_NE(contract, nullptr);
        // An enabled date filter with recurring off is what the page shows as the period choice,
        // so that radio is checked in every row, even where it is disabled.
        contract->m_Filters.SetEnabled(kDateFilter, 1);
        contract->m_Filters.SetRecurringOnly(0);
        CApptFilterPage page;
        page.SetSession(session.get());
        // The page gets the address of the pointer, not the contract, so it can follow when the
        // contract is replaced; the variable has to outlive the page's use.
        page.SetContractHolder(&contract);
        RunSheet({&page}, [&](CSyncPropertySheet&) {
            if (c.message == 0) {
                EXPECT_FALSE(page.IsItemVisible(kDateMessage));
            } else {
                EXPECT_TRUE(page.IsItemVisible(kDateMessage));
                // Text 175 has a place for the partner's name and must be formatted before
                // comparing; the others are compared as they stand.
                const std::string expected = c.message == 175 ? FormatText(LanguageString(175), {"PC Organiser"}).GetString()
                                                              : LanguageString(c.message).GetString();
                EXPECT_EQ(page.GetItemText(kDateMessage), expected);
            }
            EXPECT_EQ(page.IsItemEnabled(kFromWeeks), c.periodEnabled);
            EXPECT_EQ(page.IsItemEnabled(kPeriod), c.radiosEnabled);
            EXPECT_EQ(page.IsItemVisible(kCompleted), c.completedShown);
            if (c.completedShown) {
                EXPECT_EQ(page.IsItemEnabled(kCompleted), c.completedEnabled);
            }
            EXPECT_EQ(page.GetCheck(kPeriod), win::BST_CHECKED);
        });
        // Ends the session before the next row seeds the catalogue; the contract pointer dies with
        // it.
        session.reset();
    }
}

// Leaving the page stores the choice. The first radio turns the filter off where the application
// offers the whole range; elsewhere it means the period plus recurring entries, so the filter is
// on with recurring 1. The period radio gives a filter that is on with recurring 0. Cancel then
// undoes what was stored.
TEST_F(Pages, DateFilterPageLeavingWritesTheChoiceIntoTheFilters) {
    struct Case {
        const char* name;
        bool wholeRange;
        int radio;
        const char* from;
        bool left;
        int enabled, recurring;
    };
    // In the last row 1000 weeks is over the limit of 999, so the page refuses to be left and its
    // enabled and recurring columns are not compared.
    const std::vector<Case> cases = {
        {"whole range offered, chosen", true, kWholeRange, "3", true, 0, 1},
        {"whole range not offered, first choice", false, kWholeRange, "3", true, 1, 1},
        {"a period", true, kPeriod, "3", true, 1, 0},
        {"a week count past 999", false, kPeriod, "1000", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeedCatalogue();
        Field(AppKey("MSOl", "Calendar"), "Begins", 5, kOffered | kDefault);
        // Bit 0x1 makes the application offer the whole range. The write replaces the whole value,
        // so kTakesPart has to be given again.
        if (c.wholeRange) SetNumber(AppKey("MSOl", "Calendar"), "Flags", kTakesPart | 0x1);
        CContractRecord* contract = ContractOfType(1, 2);
        ASSERT_NE(contract, nullptr);
        // Default filters are off with recurring 1, which makes the first radio the initial
        // choice.
        contract->m_Filters = CFilterSet();
        CApptFilterPage page;
        // A second page gives the sheet somewhere to go, since the choice is stored on leaving the
        // first.
        CTranslatorPage other;
        page.SetTitle("Date");
        other.SetTitle("Translator");
        page.SetSession(session.get());
        page.SetContractHolder(&contract);
        other.SetSession(session.get());
        other.SetContractHolder(&contract);
        const int result = RunSheet({&page, &other}, [&](CSyncPropertySheet& sheet) {
            EXPECT_EQ(page.GetItemText(kWholeRange), LanguageString(c.wholeRange ? 128 : 129).GetString());
            EXPECT_EQ(page.IsItemEnabled(kFromWeeks), !c.wholeRange) << "whole range checked at first";
            // The week boxes are disabled while the whole range is chosen, so the period is picked
            // first to type into them; the row's own radio follows.
            page.Click(kPeriod);
            page.Type(kFromWeeks, c.from);
            page.Type(kToWeeks, "5");
            page.Click(c.radio);
            EXPECT_EQ(page.IsItemEnabled(kFromWeeks), !c.wholeRange || c.radio == kPeriod);
            // A refused page change answers false and leaves the date page active.
            EXPECT_EQ(sheet.SetActivePage(1), c.left);
            if (c.left) {
                EXPECT_EQ(contract->m_Filters.IsEnabled(kDateFilter), c.enabled);
                EXPECT_EQ(contract->m_Filters.GetRecurringOnly(), c.recurring);
                EXPECT_EQ(contract->m_Filters.GetFromWeeks(), 3);
                EXPECT_EQ(contract->m_Filters.GetToWeeks(), 5);
                // No field id was set beforehand; the page fills in the application's default date
                // field.
                EXPECT_STREQ(contract->m_Filters.GetFilterId(kDateFilter), "Begins");
            }
            sheet.Click(win::IDCANCEL);
        });
        EXPECT_EQ(result, win::IDCANCEL);
        // Cancel puts back what the contract had.
        EXPECT_EQ(contract->m_Filters.GetFromWeeks(), 2);
        EXPECT_EQ(contract->m_Filters.IsEnabled(kDateFilter), 0);
        EXPECT_EQ(MessageBoxes().size(), c.left ? 0u : 1u);
        // The recorded boxes are counted per row, so the list must be emptied before the next one.
        plat::ui::ClearCalls();
        session.reset();
    }
}

// ---- Text filter page

TEST_F(Pages, TextFilterPageChoosesTheFieldAndReplacesTheWholeFilterSet) {
    Field(AppKey("MSOl", "Contacts"), "X1", 4, kOffered | kDefault);
    Field(AppKey("MSOl", "Contacts"), "Y2", 4, kOffered | kDefault);
    Field(AppKey("MSOl", "Contacts"), "Z3", 4, kOffered);
    CContractRecord* contract = ContractOfType(1, 1);
    ASSERT_NE(contract, nullptr);
    // Fields in the server's order: Category (default), X1 (default), Y2 (default), Z3.
    struct Case {
        const char* stored;
        const char* selected;
    };
    // With nothing stored, the last of the three default fields wins, Y2. A stored id wins even if
    // it is no default, as Z3 does. An unknown id falls back to the first entry, and "z3" counts
    // as unknown because case matters.
    for (const Case& c : {Case{"", "Label Y2"}, Case{"Z3", "Label Z3"}, Case{"Nothing", "Category"},
                          Case{"z3", "Category"}}) {
        SCOPED_TRACE(c.stored);
        contract->m_Filters = CFilterSet();
        contract->m_Filters.SetFilterId(kTextFilter, c.stored);
        CTextFilterPage page;
        page.SetSession(session.get());
        page.SetContractHolder(&contract);
        RunSheet({&page}, [&](CSyncPropertySheet& sheet) {
            const int sel = page.GetCurSel(kFieldCombo);
            ASSERT_GE(sel, 0);
            EXPECT_EQ(page.GetString(kFieldCombo, sel), c.selected);
            // The stored id alone does not enable the filter, so the text box stays disabled until
            // the filter is switched on.
            EXPECT_FALSE(page.IsItemEnabled(kFilterText));
            EXPECT_EQ(page.GetItemText(kTextMessage), FormatText(LanguageString(175), {"PC Organiser"}).GetString());
            sheet.Click(win::IDCANCEL);
        });
    }

    // The date filter the contract had returns to its defaults.
    contract->m_Filters = CFilterSet();
    // Values unlike the defaults, so that the reset to off, 2 weeks and recurring 1 can be seen at
    // the end.
    contract->m_Filters.SetEnabled(kDateFilter, 1);
    contract->m_Filters.SetFromWeeks(7);
    contract->m_Filters.SetRecurringOnly(0);
    CTextFilterPage page;
    page.SetSession(session.get());
    page.SetContractHolder(&contract);
    const int result = RunSheet({&page}, [&](CSyncPropertySheet& sheet) {
        page.Click(kTextOn);
        EXPECT_TRUE(page.IsItemEnabled(kFilterText));
        // Blanks at the end are trimmed, so three spaces count as no text and OK is refused with a
        // box; "Work  " below is stored as "Work".
        page.Type(kFilterText, "   ");
        sheet.Click(win::IDOK);  // refused: an empty text
        EXPECT_TRUE(sheet.IsOpen());
        // Index 3 is Z3, following the order of the fields given above.
        page.Choose(kFieldCombo, 3);
        page.Type(kFilterText, "Work  ");
        sheet.Click(win::IDOK);
    });
    EXPECT_EQ(result, win::IDOK);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{LanguageString(123).GetString(), win::MB_OK}}));
    const CFilterSet& f = contract->m_Filters;
    EXPECT_EQ(f.IsEnabled(kTextFilter), 1);
    EXPECT_STREQ(f.GetTextFilterData(), "Work");
    EXPECT_STREQ(f.GetFilterId(kTextFilter), "Z3");
    EXPECT_EQ(f.IsEnabled(kDateFilter), 0);
    EXPECT_EQ(f.GetFromWeeks(), 2);
    EXPECT_EQ(f.GetToWeeks(), 8);
    EXPECT_EQ(f.GetRecurringOnly(), 1);
}

TEST_F(Pages, TextFilterPageWithoutFieldsOffersNothing) {
    CContractRecord* contract = ContractOfType(1, 20);  // mail: no text fields
    ASSERT_NE(contract, nullptr);
    CTextFilterPage page;
    page.SetSession(session.get());
    page.SetContractHolder(&contract);
    RunSheet({&page}, [&](CSyncPropertySheet& sheet) {
        EXPECT_EQ(page.GetItemText(kTextMessage), LanguageString(172).GetString());
        for (int id : {kTextOn, kFieldCombo, kFilterText}) EXPECT_FALSE(page.IsItemEnabled(id)) << id;
        sheet.Click(win::IDCANCEL);
    });
}

// ---- Translator page

class TranslatorPageTest : public Pages {
protected:
    // Takes the caller's pointer by reference because the pages keep its address: when the
    // translator page replaces the contract, the caller's variable and the filter pages see the
    // new one.
    void SetUpPages(CContractRecord*& contract) {
        translator.SetSession(session.get());
        translator.SetContractHolder(&contract);
        // Limits the combo to applications of the contract's own type, besides the catch-all.
        translator.m_nRequiredAppType = contract->m_pAnchorApp->m_nType;
        translator.m_nRequiredTranslatorType = 10;
        translator.m_bDeviceTest = 0;
        // The translator page needs both filter pages at hand, as it swaps one for the other when
        // the application changes.
        translator.m_pDatePage = &date;
        translator.m_pTextPage = &text;
        for (auto* p : {static_cast<CApptFilterPage*>(&date)}) {
            p->SetSession(session.get());
            p->SetContractHolder(&contract);
        }
        text.SetSession(session.get());
        text.SetContractHolder(&contract);
        translator.SetTitle("Translator");
        date.SetTitle("Date");
        text.SetTitle("Text");
    }
    CTranslatorPage translator;
    CApptFilterPage date;
    CTextFilterPage text;
};

TEST_F(TranslatorPageTest, AnotherApplicationReplacesTheContractOnlyWhenConfirmed) {
    SetText(AppKey("MSOl", "Any"), "Name", "Anything");
    SetNumber(AppKey("MSOl", "Any"), "Id", 25);
    // Type 999 is the catch-all: it is listed next to Calendar although the contract's type is 2.
    SetNumber(AppKey("MSOl", "Any"), "Type", 999);
    SetNumber(AppKey("MSOl", "Any"), "Flags", kTakesPart);
    CContractRecord* contract = ContractOfType(1, 2);
    ASSERT_NE(contract, nullptr);
    // Cleared so that the replacement can be seen to take over the flag of the old contract.
    contract->m_bSelected = 0;
    const int oldId = contract->m_nId;
    SetUpPages(contract);
    const int result = RunSheet({&translator, &date}, [&](CSyncPropertySheet& sheet) {
        ASSERT_EQ(translator.GetCount(kAppCombo), 2);  // Calendar and the catch-all
        EXPECT_EQ(translator.GetString(kAppCombo, translator.GetCurSel(kAppCombo)), "Calendar");
        // A No puts the combo back on Calendar and leaves the contract and the sheet's pages as
        // they were.
        script::AnswerMessageBox(win::IDNO);
        translator.Choose(kAppCombo, 1);
        EXPECT_EQ(translator.GetString(kAppCombo, translator.GetCurSel(kAppCombo)), "Calendar");
        EXPECT_EQ(contract->m_nId, oldId);
        EXPECT_EQ(sheet.GetPage(1), &date);

        // A Yes makes a new contract with a new id and swaps the date page for the text page. The
        // change cannot be cancelled any more, which is why OK turns into "Close" and Cancel is
        // disabled.
        script::AnswerMessageBox(win::IDYES);
        translator.Choose(kAppCombo, 1);
        EXPECT_NE(contract->m_nId, oldId);
        EXPECT_EQ(contract->m_pPartnerApp->m_nId, 25);
        EXPECT_EQ(contract->m_bSelected, 0);
        EXPECT_EQ(sheet.GetPage(1), &text);
        EXPECT_EQ(sheet.GetItemText(win::IDOK), "Close");
        EXPECT_FALSE(sheet.IsItemEnabled(win::IDCANCEL));
        sheet.Click(win::IDOK);
    });
    EXPECT_EQ(result, win::IDOK);
    const auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], (Box{LanguageString(173).GetString(), win::MB_YESNO | win::MB_ICONEXCLAMATION | win::MB_DEFBUTTON2}));
    // The replacement takes the old contract's place, so the count stays at four instead of
    // growing to five.
    EXPECT_EQ(session->CurrentProfile()->m_Contracts.GetSize(), 4);
    EXPECT_EQ(session->FindContractById(oldId), nullptr);
    // The next start lists the replacement where it listed the old contract.
    const int profileId = session->CurrentProfile()->m_nId;
    // Both ids are copied out first, because the contract belongs to the session that Open is
    // about to replace.
    const int newId = contract->m_nId;
    CSyncSession& next = Open(1);
    ASSERT_TRUE(next.SelectProfile(profileId));
    ASSERT_NE(next.FindContractById(newId), nullptr);
    // The 0 above lived in the earlier session; after a new start the contracts, the replacement
    // included, are selected again.
    EXPECT_EQ(next.FindContractById(newId)->m_bSelected, 1);
    for (int i = 0; i < next.CurrentProfile()->m_Contracts.GetSize(); ++i)
        EXPECT_EQ(next.CurrentProfile()->m_Contracts.GetAt(i)->m_bSelected, 1) << i;
}

TEST_F(TranslatorPageTest, ChangeKeepsTheLocationUnlessOneWasChosen) {
    CContractRecord* contract = ContractOfType(1, 1);
    ASSERT_NE(contract, nullptr);
    contract->m_strPartnerLocation = "C:\\Old";
    SetUpPages(contract);
    const std::string folder = qs::test::MakeTempDir("location");
    RunSheet({&translator}, [&](CSyncPropertySheet& sheet) {
        EXPECT_EQ(translator.GetItemText(kLocation), "C:\\Old");
        // No folder stands for a chooser the user cancelled, and the old location must survive it.
        script::AnswerFolder(std::nullopt);
        translator.Click(kChange);
        EXPECT_STREQ(contract->m_strPartnerLocation, "C:\\Old");
        script::AnswerFolder(folder);
        translator.Click(kChange);
        EXPECT_EQ(translator.GetItemText(kLocation), folder);
        sheet.Click(win::IDOK);
    });
    EXPECT_STREQ(contract->m_strPartnerLocation, folder.c_str());
}

// Field Mapping... on a pair the server cannot map: the user is told why,
// and the page stays as it was.
TEST_F(TranslatorPageTest, ARefusedFieldMappingIsShown) {
    CContractRecord* contract = ContractOfType(1, 1);
    ASSERT_NE(contract, nullptr);
    SetUpPages(contract);
    RunSheet({&translator}, [&](CSyncPropertySheet& sheet) {
        translator.Click(1037);
        sheet.Click(win::IDOK);
    });
    // The scripted engine keeps no mapping: its reason reaches the user.
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"The engine keeps no field mapping.", win::MB_ICONSTOP}}));
}

// ---- Options pages

TEST_F(Pages, GeneralPageFollowsTheModeAndThePhotoSwitchOfTheTranslators) {
    // One translator with the switch on is enough to check the box: two read 0 here and Extra
    // reads 1.
    SetNumber(TranslatorKey("TlvDask"), "PLEnabled", 0);
    SetNumber(TranslatorKey("MSOl"), "PLEnabled", 0);
    SetNumber(TranslatorKey("Extra"), "PLEnabled", 1);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Open(mode);
        CGeneralSettingsPage page;
        page.SetSession(session.get());
        RunSheet({&page}, [&](CSyncPropertySheet& sheet) {
            EXPECT_EQ(page.IsItemVisible(1083), mode == 1);
            EXPECT_EQ(page.IsItemVisible(1084), mode == 2);
            EXPECT_EQ(page.GetCheck(1083), win::BST_CHECKED) << "absent reads 1";
            EXPECT_EQ(page.GetCheck(1089), win::BST_CHECKED);
            EXPECT_TRUE(page.IsItemEnabled(1089));
            // Unchecking in the second round writes 0 to the three translators that have the
            // value; MSOe has none and must not gain one.
            if (mode == 2) {
                page.Click(1084);
                page.Click(1089);
            }
            sheet.Click(win::IDOK);
        });
    }
    int value = -1;
    for (const char* t : {"TlvDask", "MSOl", "Extra"}) {
        ASSERT_EQ(RegGetNumber(TranslatorKey(t).c_str(), "PLEnabled", value, win::HKEY_LOCAL_MACHINE), 0) << t;
        EXPECT_EQ(value, 0) << t;
    }
    EXPECT_FALSE(HasValue(TranslatorKey("MSOe"), "PLEnabled"));
    // The click on 1084 turned this on. The variable still holds 0 from the loop, so a 1 must have
    // been read from the registry.
    RegGetNumber(kPreferencesKey, "SaveFilter", value, win::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(value, 1);
    RegGetNumber(kPreferencesKey, "DeleteConfirmation", value, win::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(value, 1);

    // No translator with the switch: the box is off and nothing is written.
    SeedCatalogue();
    // State 2 means that no translator has the switch, unlike a switch that is merely off.
    EXPECT_EQ(ReadPhotoState(), 2);
    // Mode 2 would normally show 1084, so its absence below is due to this preference.
    SetNumber(kPreferencesKey, "DoNotShowSaveFilterOption", 1);
    Open(2);
    CGeneralSettingsPage page;
    page.SetSession(session.get());
    RunSheet({&page}, [&](CSyncPropertySheet& sheet) {
        EXPECT_FALSE(page.IsItemEnabled(1089));
        EXPECT_FALSE(page.IsItemVisible(1084));
        sheet.Click(win::IDOK);
    });
    for (const char* t : {"TlvDask", "MSOl", "MSOe"}) EXPECT_FALSE(HasValue(TranslatorKey(t), "PLEnabled")) << t;
}

TEST_F(Pages, ConflictsPageOffersTheActionsAndStoresTheChosenOnes) {
    CProfileSettings settings;
    // With no matching entry the combo shows its first action, and OK stores that action's value,
    // 2, in place of the 0.
    settings.SetBothModified(0);  // not offered
    settings.SetHandheldModifiedPcDeleted(16);
    // The value 1 is the third entry of this combo; choosing the second below stores 32.
    settings.SetHandheldDeletedPcModified(1);
    settings.SetAutomatic(1);
    CConflictsSettingsPage page;
    page.SetSettings(settings);
    page.SetNames("Hand-held", "PC Organiser");
    RunSheet({&page}, [&](CSyncPropertySheet& sheet) {
        EXPECT_EQ(page.GetCheck(1025), win::BST_CHECKED);
        EXPECT_EQ(page.GetCurSel(1027), 0);
        EXPECT_EQ(page.GetString(1027, 1), FormatText(LanguageString(112), {"Hand-held"}).GetString());
        EXPECT_EQ(page.GetString(1028, page.GetCurSel(1028)), FormatText(LanguageString(115), {"Hand-held"}).GetString());
        EXPECT_EQ(page.GetCurSel(1029), 2);
        EXPECT_EQ(page.GetItemText(1058), FormatText(LanguageString(108), {"Hand-held", "PC Organiser"}).GetString());
        page.Click(1026);
        page.Choose(1029, 1);
        sheet.Click(win::IDOK);
    });
    const CProfileSettings& out = page.GetSettings();
    EXPECT_EQ(out.GetAutomatic(), 0);
    EXPECT_EQ(out.GetBothModified(), 2);
    // This combo was not touched, so its 16 must come back unchanged.
    EXPECT_EQ(out.GetHandheldModifiedPcDeleted(), 16);
    EXPECT_EQ(out.GetHandheldDeletedPcModified(), 32);
}

TEST_F(Pages, AutomaticStartPageIsCheckedOnlyForTheRecordedProfile) {
    const int first = MakeProfile(1);
    const int second = MakeProfile(1);
    ASSERT_NE(first, second);
    CSyncSession& s = Open(1);
    ASSERT_TRUE(s.SelectProfile(second));
    // The record names the first profile while the second is current, so the box starts unchecked.
    SetNumber(kAutoDetectKey, "TlvDask", first);
    // The program has to exist for the change to be accepted, so a file from the test's own
    // binaries is used.
    SetText(TranslatorKey("TlvDask"), "AutoDetectEXE", plat::WindowsPath(qs::test::BinDir() + "/AutoDetectProbe"));
    CAutoDetectSettingsPage page;
    page.SetSession(&s);
    RunSheet({&page}, [&](CSyncPropertySheet& sheet) {
        EXPECT_EQ(page.GetCheck(1076), win::BST_UNCHECKED);
        page.Click(1076);
        sheet.Click(win::IDOK);
    });
    EXPECT_EQ(s.GetAutoDetectProfile("TlvDask"), second);
    CAutoDetectSettingsPage again;
    again.SetSession(&s);
    // With the program missing, unchecking brings up box 158 and the recorded profile stays the
    // second one.
    SetText(TranslatorKey("TlvDask"), "AutoDetectEXE", "C:\\missing\\VAuDtect.exe");
    RunSheet({&again}, [&](CSyncPropertySheet& sheet) {
        EXPECT_EQ(again.GetCheck(1076), win::BST_CHECKED);
        again.Click(1076);
        sheet.Click(win::IDOK);
    });
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{LanguageString(158).GetString(), win::MB_OK}}));
    EXPECT_EQ(s.GetAutoDetectProfile("TlvDask"), second);
}

}  // namespace
