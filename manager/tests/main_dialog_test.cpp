// The main dialog over a stored profile (headless UI): the list of the
// selected pairs, the view buttons, the menus of the list, the sheets it
// opens and the start of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_dialog.h"
#include "sheet.h"
#include "support/fixture.h"

using namespace sorvana_test;
using plat::ui::Dialog;
namespace script = plat::ui::script;

namespace {

// Runs the main dialog against a stored profile and acts on it while it is open. The fixture
// stores and opens a profile, marks the chosen contracts as selected, and registers a callback for
// the dialog's id; DoModal then blocks while the callback clicks, reads the grid and pumps events.
// The callback has to end with a click that closes the dialog, or DoModal does not return. What
// outlasts the dialog is checked afterwards: its result, the registry, the session and the
// recorded boxes and dialogs.
constexpr int kMain = 102;

class MainDialog : public ServerTest {
protected:
    // A stored profile of the hand-held and the PC organiser, current;
    // the contracts at the indexes given selected, the others not.
    CSyncSession& WithProfile(std::vector<int> selected) {
        const int id = MakeProfile(1);
        CSyncSession& s = Open(1);
        EXPECT_TRUE(s.SelectProfile(id));
        s.m_nPartnerType = 10;
        CContractList& contracts = s.CurrentProfile()->m_Contracts;
        // Overwrites the flag of every contract, so an empty list of indexes leaves none selected.
        for (int i = 0; i < contracts.GetSize(); ++i)
            contracts.GetAt(i)->m_bSelected = std::find(selected.begin(), selected.end(), i) != selected.end();
        return s;
    }

    int Run(CSyncMainDlg& dialog, std::function<void(CSyncMainDlg&)> act) {
        // Registered before DoModal, which blocks until the dialog closes. The lambda refers to
        // this call's act, and the cast relies on kMain belonging to CSyncMainDlg.
        script::OnDialog(kMain, [&](Dialog& d) { act(static_cast<CSyncMainDlg&>(d)); });
        return dialog.DoModal();
    }

    static std::string MenuText(CGridWnd& grid, int index) {
        char text[128] = {};
        win::GetMenuString(grid.PopupMenu(), static_cast<win::UINT>(index), text, sizeof text, win::MF_BYPOSITION);
        return text;
    }
};

TEST_F(MainDialog, ListsTheSelectedPairsInTheDetailedViewAndStartsTheRun) {
    CSyncSession& s = WithProfile({0, 2});
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    const int result = Run(dialog, [&](CSyncMainDlg& d) {
        EXPECT_TRUE(d.IsDetailedView()) << "ViewMode absent";
        EXPECT_EQ(d.GetCheck(1049), win::BST_CHECKED);
        EXPECT_EQ(d.GetCheck(1048), win::BST_UNCHECKED);
        // Grid rows are not contract indexes: contract 1 is not selected, so row 1 stands for
        // contract 2. The cell checks below depend on this mapping.
        EXPECT_EQ(d.RowTable(), (std::vector<int>{0, 2}));
        CGridWnd& grid = d.Grid();
        EXPECT_EQ(grid.GetRowCount(), 2);
        CGridCell cell;
        // The column comes first and the row second; row -1 is the heading.
        grid.GetDisplayCell(0, -1, &cell);
        EXPECT_EQ(cell.m_text, "Hand-held");
        grid.GetDisplayCell(1, -1, &cell);
        EXPECT_EQ(cell.m_text, "PC Organiser");
        const CContractList& contracts = s.CurrentProfile()->m_Contracts;
        grid.GetDisplayCell(0, 1, &cell);
        EXPECT_EQ(cell.m_text, std::string(contracts.GetAt(2)->m_pAnchorApp->m_strName.GetString()) + "\n" +
                                   contracts.GetAt(2)->m_strAnchorLocation.GetString());
        EXPECT_EQ(cell.m_textFlags, 2);
        EXPECT_EQ(d.GetItemText(1088), "PC Organiser :");
        EXPECT_EQ(d.GetItemText(1019), "Hand-held");
        EXPECT_EQ(d.GetCurSel(1004), 0);

        // The plain view drops the location line, so the same cell now holds the application name
        // alone.
        d.Click(1048);
        EXPECT_FALSE(d.IsDetailedView());
        grid.GetDisplayCell(0, 1, &cell);
        EXPECT_EQ(cell.m_text, contracts.GetAt(2)->m_pAnchorApp->m_strName.GetString());
        d.Click(win::IDOK);
    });
    EXPECT_EQ(result, win::IDOK);
    // A failed read leaves the variable as it was, so starting at -1 tells a stored 0 from a
    // missing value.
    int view = -1;
    RegGetNumber(kPreferencesKey, "ViewMode", view, win::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(view, 0);
    EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(MainDialog, MenusAndDoubleClicksOfTheList) {
    // With all four contracts selected, a row number equals its contract index, which the location
    // check at the end relies on.
    CSyncSession& s = WithProfile({0, 1, 2, 3});
    const std::string folder = qs::test::MakeTempDir("pc");
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    Run(dialog, [&](CSyncMainDlg& d) {
        CAppListGrid& grid = d.Grid();
        EXPECT_TRUE(grid.OnMenuStart(0, 0, 1));
        ASSERT_EQ(win::GetMenuItemCount(grid.PopupMenu()), 1);
        EXPECT_EQ(MenuText(grid, 0), LanguageString(140).GetString());
        EXPECT_TRUE(grid.OnMenuStart(1, 0, 1));
        ASSERT_EQ(win::GetMenuItemCount(grid.PopupMenu()), 2);
        EXPECT_EQ(MenuText(grid, 1), LanguageString(141).GetString());
        // No menu opens on the heading, nor in column 2, as the list has just columns 0 and 1.
        EXPECT_FALSE(grid.OnMenuStart(1, -1, 2));
        EXPECT_FALSE(grid.OnMenuStart(2, 0, 1));

        // A double click the grid handled itself does nothing; one in the
        // PC column opens the PC side's chooser.
        grid.OnCellDblClick(0, 0, nullptr, nullptr, 1);
        // Events are pumped before looking, so a chooser opened through a posted message would be
        // noticed too.
        plat::ui::PumpEvents();
        EXPECT_TRUE(plat::ui::Calls().empty());
        // The answer has to be queued before the double click, since the chooser takes it as soon
        // as it opens.
        script::AnswerFolder(folder);
        grid.OnCellDblClick(1, 0, nullptr, nullptr, 1);
        plat::ui::PumpEvents();
        EXPECT_STREQ(s.CurrentProfile()->m_Contracts.GetAt(0)->m_strPartnerLocation, folder.c_str());
        d.Click(win::IDCANCEL);
    });
}

TEST_F(MainDialog, AnEmptyListOffersNoRowCommands) {
    CSyncSession& s = WithProfile({});
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    Run(dialog, [&](CSyncMainDlg& d) {
        EXPECT_EQ(d.Grid().GetRowCount(), 0);
        CGridCell cell;
        d.Grid().GetDisplayCell(1, -1, &cell);
        EXPECT_EQ(cell.m_text, "PC Organiser");
        EXPECT_FALSE(d.IsItemEnabled(1008));
        EXPECT_FALSE(d.IsItemEnabled(1034));
        // Posting the messages goes past the disabled buttons, so the handlers themselves must
        // cope with a list that has no row.
        for (win::UINT msg : {kMsgAdvanced, kMsgChangeAnchorLocation, kMsgChangePartnerLocation})
            win::PostMessage(d.Handle(), msg, 0, 0);
        plat::ui::PumpEvents();
        d.Click(win::IDCANCEL);
    });
    EXPECT_EQ(Dialogs(), (std::vector<int>{kMain}));
}

TEST_F(MainDialog, PreferencesHideControlsAndNarrowTheOptionsSheet) {
    SetNumber(kPreferencesKey, "DoNotShowProfiles", 1);
    SetNumber(kPreferencesKey, "ConflictResolutionAutomaticOnly", 1);
    CSyncSession& s = WithProfile({0});
    // The preferences are stored before this call and the dialog is built after it, so the session
    // can hold them by then.
    s.ReadPreferences();
    // Stays -1 if the sheet does not open, which separates that failure from a wrong page count.
    int pages = -1;
    script::OnDialog(kOptionsSheetId, [&](Dialog& d) {
        pages = static_cast<CSyncPropertySheet&>(d).GetPageCount();
        d.Click(win::IDOK);
    });
    int advanced = -1;
    script::OnDialog(kAdvancedSheetId, [&](Dialog& d) {
        advanced = static_cast<CSyncPropertySheet&>(d).GetPageCount();
        d.Click(win::IDCANCEL);
    });
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    Run(dialog, [&](CSyncMainDlg& d) {
        for (int id : {1004, 1005, 1070}) EXPECT_FALSE(d.IsItemVisible(id)) << id;
        d.Click(1009);
        d.Click(1034);
        d.Click(win::IDCANCEL);
    });
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(advanced, 2);
}

TEST_F(MainDialog, AnotherHandheldLeadsToANewProfileAndBackToTheDialog) {
    CSyncSession& s = WithProfile({0});
    const int first = s.CurrentProfile()->m_nId;
    // Records another device for the stored profile, so OK finds a mismatch and leads to the
    // dialogs scripted below instead of ending the main dialog.
    SetText(kProfilesKey, ("MachineID" + std::to_string(first)).c_str(), "DEVICE-0");
    script::PressInDialog(154, 1092);  // a new profile for this hand-held
    script::OnDialog(136, [](Dialog& d) {
        d.Type(1050, "Second");
        d.Click(win::IDOK);
    });
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    int profilesAfter = 0;
    const int result = Run(dialog, [&](CSyncMainDlg& d) {
        d.Click(win::IDOK);
        EXPECT_TRUE(d.IsOpen()) << "back to the dialog";
        // Both profiles are listed, the first and "Second"; the old one is not replaced, and the
        // new one is the current choice.
        profilesAfter = d.GetCount(1004);
        EXPECT_EQ(d.GetString(1004, d.GetCurSel(1004)), "Second");
        d.Click(win::IDCANCEL);
    });
    EXPECT_EQ(result, win::IDCANCEL);
    EXPECT_EQ(profilesAfter, 2);
    EXPECT_NE(s.CurrentProfile()->m_nId, first);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{LanguageString(137).GetString(), win::MB_OK}}));
}

}  // namespace
