// The manager's dialogs as a user sees them in real windows (under a
// virtual X server): each on screen over its owner with its controls shown
// and apart, the application list drawn with its headings and rows and
// answering the mouse and the keys, the sheets as one window with tabs and
// their pages inside it. Pictures of each go to the tests' output folder
// (or QS_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

#include "advanced_pages.h"
#include "dialogs.h"
#include "fakestore/fakestore.h"
#include "main_dialog.h"
#include "messages.h"
#include "plat/surface.h"
#include "qs_test/ui_seen.h"
#include "qssync/engine.h"
#include "qssync/setup.h"
#include "sheet.h"
#include "startup_windows.h"
#include "support/fixture.h"

namespace {

using namespace sorvana_test;
using plat::ui::Dialog;
namespace script = plat::ui::script;
using qs::test::ExpectSeenWell;
using qs::test::Shoot;

constexpr int kMain = 102, kList = 1023, kChange = 1008, kAdvanced = 1034, kOptions = 1009;
constexpr int kFieldMapping = 1037, kMappingEditor = 2004;

bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class Windows : public ServerTest {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
        ServerTest::SetUp();
        ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    }

    // The icons the build ships for the installed translators and their
    // applications, named as the installation names them.
    static void WithShippedIcons() {
        SetText(kServerKey, "TranslatorsPath", plat::WindowsPath(qs::test::BinDir() + "/icons"));
        for (const auto& [translator, apps] :
             {std::pair{"TlvDask", std::vector<const char*>{"Contacts", "Schedule", "ToDo"}},
              std::pair{"MSOl", std::vector<const char*>{"Contacts", "Calendar", "Tasks"}}})
            for (const char* app : apps)
                SetText(TranslatorKey(translator) + "\\Applications\\" + app, "IconFile", std::string(app) + ".ico");
    }

    // A stored profile of the hand-held and the PC organiser with every contract selected.
    CSyncSession& WithProfile() {
        const int id = MakeProfile(1);
        CSyncSession& s = Open(1);
        EXPECT_TRUE(s.SelectProfile(id));
        s.m_nPartnerType = 10;
        CContractList& contracts = s.CurrentProfile()->m_Contracts;
        for (int i = 0; i < contracts.GetSize(); ++i) contracts.GetAt(i)->m_bSelected = true;
        return s;
    }

    // The middle of a cell of the list, in pixels of the list's control.
    static plat::ui::Point CellPoint(CGridWnd& grid, int column, int row) {
        win::RECT r{};
        grid.GetCellRect(column, row, &r);
        const win::POINT origin = plat::ClientOriginInRoot(grid.CellArea().Handle());
        return {origin.x + (r.left + r.right) / 2, origin.y + (r.top + r.bottom) / 2};
    }

    // A sheet and each of its pages: one window, the page inside it; a picture of each page.
    static void ExpectSheet(Dialog& d, const std::string& name, int pages,
                            const std::function<void(CSyncPropertyPage&)>& onPage = {}) {
        auto& sheet = static_cast<CSyncPropertySheet&>(d);
        ASSERT_EQ(sheet.GetPageCount(), pages);
        const plat::ui::ShownDialog shown = ExpectSeenWell(sheet);
        const plat::ui::ShownControl* tabs = qs::test::FindShown(shown, CSyncPropertySheet::kTabs);
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->kind, plat::ui::ControlKind::Tabs);
        EXPECT_EQ(static_cast<int>(tabs->texts.size()), pages);
        for (int i = 0; i < pages; ++i) {
            sheet.Choose(CSyncPropertySheet::kTabs, i);
            ASSERT_EQ(sheet.GetActiveIndex(), i);
            CSyncPropertyPage* page = sheet.GetActivePage();
            EXPECT_EQ(tabs->texts[static_cast<size_t>(i)], page->GetTitle().GetString());
            // The page is a child of the sheet, shown inside the sheet's tabs.
            EXPECT_EQ(win::GetParent(page->Handle()), sheet.Handle());
            const plat::ui::ShownDialog inside = ExpectSeenWell(*page);
            EXPECT_FALSE(inside.topLevel);
            EXPECT_TRUE(qs::test::Inside(inside.screen, tabs->screen, 1))
                << qs::test::Describe(inside.screen) << " outside the tabs " << qs::test::Describe(tabs->screen);
            Shoot(sheet, name + "_page" + std::to_string(i + 1) + ".png");
            if (onPage) onPage(*page);
        }
        sheet.Click(win::IDCANCEL);
    }
};

// The same over the suite's engine behind the server, with the engine's
// test translator serving both sides: the hand-held's "Contacts" (its
// application "A") and the PC organiser's "Contacts" ("B").
class WindowsOverEngine : public Windows {
protected:
    void SetUp() override {
        Windows::SetUp();
        if (IsSkipped()) return;
        fakestore::Reset();
        fakestore::GetStore("A").fields = {{"Name", "Name", RFT_STRING, 0, 1}, {"Phone", "Phone", RFT_STRING, 0, 2}};
        fakestore::GetStore("B").fields = {{"FullName", "Full name", RFT_STRING, 0, 1}, {"Tel", "Tel", RFT_STRING, 0, 2}};
        const std::string data = qs::test::MakeTempDir("data"), temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 1), 0);
        ASSERT_EQ(InitQuenSyncEnv(RTM_SYNCHRONIZE, nullptr, qs::test::BinDir().c_str(), data.c_str(), temp.c_str(), 0,
                                  nullptr, nullptr),
                  0);
        CRTransInfoDB* translators = nullptr;
        CRAppDB* apps = nullptr;
        GetTransInfoDB(translators);
        GetAppDB(apps);
        int fake = 0, a = 0, b = 0;
        EXPECT_EQ(translators->AddTranslator(0, "Fake", (qs::test::BinDir() + "/FakeTrans.dll").c_str(), fake), 0);
        EXPECT_EQ(apps->AddApplication(fake, 1, "A", "A", a), 0);
        EXPECT_EQ(apps->AddApplication(fake, 1, "B", "B", b), 0);
        UninitQuenSyncEnv(1);
        SeedCatalogue({{"TlvDask", 1, 1, 0x8, "Hand-held", {{"A", a, 1, kTakesPart, "Contacts"}}},
                       {"MSOl", 2, 10, 0x4 | 0x10, "PC Organiser", {{"B", b, 1, kTakesPart, "Contacts"}}}});
        SetText(kServerKey, "DataPath", plat::WindowsPath(data));
        SetText(kServerKey, "TempPath", plat::WindowsPath(temp));
        SetText(kServerKey, "AppPath", plat::WindowsPath(qs::test::BinDir()));
        UseEngine(nullptr);
    }
};

TEST_F(Windows, TheApplicationListIsDrawnAndAnswersTheMouseAndTheKeys) {
    WithShippedIcons();
    CSyncSession& s = WithProfile();
    const std::string folder = qs::test::MakeTempDir("pc");
    const CContractList& contracts = s.CurrentProfile()->m_Contracts;
    ASSERT_GE(contracts.GetSize(), 3);
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    bool ran = false;
    script::OnDialog(kMain, [&](Dialog& d) {
        ran = true;
        auto& main = static_cast<CSyncMainDlg&>(d);
        const plat::ui::ShownDialog shown = ExpectSeenWell(main);
        Shoot(main, "sorvana_main_dialog.png");
        // The view buttons show pictures, and their tips say what they do.
        for (auto [id, tip] : {std::pair{1048, 162}, std::pair{1049, 161}}) {
            const plat::ui::ShownControl* view = qs::test::FindShown(shown, id);
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(view->hasImage) << id;
            EXPECT_EQ(view->toolTip, std::string(LanguageString(tip).Left(78).GetString())) << id;
        }
        const plat::ui::ShownControl* list = qs::test::FindShown(shown, kList);
        ASSERT_NE(list, nullptr);
        // The headings and every row's application names are drawn.
        EXPECT_TRUE(Has(list->texts, "Hand-held"));
        EXPECT_TRUE(Has(list->texts, "PC Organiser"));
        for (int i = 0; i < contracts.GetSize(); ++i)
            EXPECT_TRUE(Has(list->texts, contracts.GetAt(i)->m_pAnchorApp->m_strName.GetString())) << i;
        // Every icon is there: the mode's, the hand-held translator's, and
        // each application's own on its row.
        for (int id : {1045, 1046}) {
            const plat::ui::ShownControl* icon = qs::test::FindShown(shown, id);
            ASSERT_NE(icon, nullptr);
            EXPECT_TRUE(icon->hasImage) << id;
        }
        std::set<std::vector<uint8_t>> pictures;
        for (int row = 0; row < 3; ++row)
            for (int column : {0, 1}) {
                CGridCell cell;
                main.Grid().GetDisplayCell(column, row, &cell);
                plat::Image image;
                ASSERT_TRUE(cell.m_icon && plat::GetIconImage(cell.m_icon, &image)) << column << "," << row;
                pictures.insert(image.rgba);
            }
        EXPECT_EQ(pictures.size(), 6u) << "each application shows its own icon";

        CGridWnd& grid = main.Grid();
        ASSERT_TRUE(plat::ui::ClickOnScreen(main, kList, CellPoint(grid, 0, 2)));
        EXPECT_EQ(grid.GetCurrentRow(), 2);
        ASSERT_TRUE(plat::ui::KeyOnScreen(main, kList, win::VK_UP));
        EXPECT_EQ(grid.GetCurrentRow(), 1);
        ASSERT_TRUE(plat::ui::KeyOnScreen(main, kList, win::VK_DOWN));
        ASSERT_TRUE(plat::ui::KeyOnScreen(main, kList, win::VK_DOWN));
        EXPECT_EQ(grid.GetCurrentRow(), 3);
        ASSERT_TRUE(plat::ui::ClickOnScreen(main, kList, CellPoint(grid, 1, 2)));
        EXPECT_EQ(grid.GetCurrentRow(), 2);
        // The current row is drawn as current: the label names the PC side.
        EXPECT_EQ(main.GetItemText(1088), "PC Organiser :");

        // Change... works on the row the user chose.
        script::AnswerFolder(folder);
        main.Click(kChange);
        EXPECT_STREQ(contracts.GetAt(2)->m_strPartnerLocation, folder.c_str());
        EXPECT_STRNE(contracts.GetAt(0)->m_strPartnerLocation, folder.c_str());
        // The row's menu (a right click) changes the location of the side clicked.
        const std::string other = qs::test::MakeTempDir("hand-held");
        script::AnswerPopupMenu(1001);
        script::AnswerFolder(other);
        ASSERT_TRUE(plat::ui::RightClickOnScreen(main, kList, CellPoint(grid, 0, 3)));
        EXPECT_EQ(grid.GetCurrentRow(), 3);
        EXPECT_STREQ(contracts.GetAt(3)->m_strAnchorLocation, other.c_str());
        main.Click(win::IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    EXPECT_TRUE(ran);
}

TEST_F(Windows, TheSheetsAreOneWindowWithTabs) {
    CSyncSession& s = WithProfile();
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    int sheets = 0;
    bool datePage = false;
    script::OnDialog(kAdvancedSheetId, [&](Dialog& d) {
        ++sheets;
        const bool schedule = dialog.Grid().GetCurrentRow() == 1;
        ExpectSheet(d, schedule ? "sorvana_advanced_dates" : "sorvana_advanced", 2, [&](CSyncPropertyPage& page) {
            if (page.TemplateId() != 132) return;
            // The weeks' edits have their spin controls beside them.
            datePage = true;
            const plat::ui::ShownDialog shown = ExpectSeenWell(page);
            for (auto [edit, spin] : {std::pair{1071, 1072}, std::pair{1076, 1077}}) {
                const plat::ui::ShownControl* e = qs::test::FindShown(shown, edit);
                const plat::ui::ShownControl* b = qs::test::FindShown(shown, spin);
                ASSERT_TRUE(e && b);
                EXPECT_EQ(b->kind, plat::ui::ControlKind::Spin);
                EXPECT_TRUE(b->shown);
                EXPECT_NEAR(b->screen.x, e->screen.x + e->screen.cx, 2);
            }
        });
    });
    script::OnDialog(kOptionsSheetId, [&](Dialog& d) {
        ++sheets;
        ExpectSheet(d, "sorvana_options", static_cast<CSyncPropertySheet&>(d).GetPageCount());
    });
    script::OnDialog(kMain, [&](Dialog& d) {
        d.Click(kAdvanced);
        d.Click(kOptions);
        // The schedule's row has the date filter page.
        ASSERT_TRUE(plat::ui::KeyOnScreen(d, kList, win::VK_DOWN));
        d.Click(kAdvanced);
        d.Click(win::IDCANCEL);
    });
    dialog.DoModal();
    EXPECT_EQ(sheets, 3);
    EXPECT_TRUE(datePage);
}

TEST_F(Windows, TheStartUpWindowsShowTheirPictureAndText) {
    {
        CSplashWnd splash(148, nullptr);
        ASSERT_TRUE(splash.IsShown());
        const plat::ui::ShownDialog shown = ExpectSeenWell(*splash.Window());
        ASSERT_FALSE(shown.controls.empty());
        EXPECT_TRUE(shown.controls[0].hasImage);
        EXPECT_EQ(shown.client.cx, splash.Size().cx);
        Shoot(*splash.Window(), "sorvana_splash.png");
    }
    CPleaseWaitWnd wait(nullptr, LanguageString(176));
    ASSERT_TRUE(wait.IsShown());
    const plat::ui::ShownDialog shown = ExpectSeenWell(*wait.Window());
    ASSERT_FALSE(shown.controls.empty());
    // The text sits in the middle of the window, not at its edge.
    const plat::ui::Rect text = shown.controls[0].screen;
    EXPECT_LT(text.cy, shown.client.cy / 2) << "a line, not the whole window";
    EXPECT_NEAR(text.y + text.cy / 2, shown.client.y + shown.client.cy / 2, 3);
    EXPECT_EQ(shown.controls[0].text, std::string(LanguageString(176).GetString()));
    Shoot(*wait.Window(), "sorvana_please_wait.png");
}

// Profiles named by default, as the manager names a new one: the profile
// box and the Profiles list show the whole name with its date and time; F1
// in the main dialog asks for help as its Help button does.
TEST_F(Windows, DefaultProfileNamesShowWholeAndF1AsksForHelp) {
    CSyncSession& made = Open(1);
    made.m_nPartnerType = 10;
    ASSERT_EQ(made.CreateProfile(1, 2, ""), 0);
    ASSERT_EQ(made.SaveNewProfile(made.CurrentProfile()), 0);
    const std::string name = made.CurrentProfile()->m_strName.GetString();
    ASSERT_NE(name.find(" - PC Organiser ("), std::string::npos) << name;
    CSyncSession& s = Open(1);
    ASSERT_TRUE(s.SelectProfile(s.Profiles().GetAt(0)->m_nId));
    s.m_nPartnerType = 10;
    std::vector<std::pair<win::DWORD, win::UINT>> help;
    SetHelpHandler([&](win::DWORD data, win::UINT command) { help.emplace_back(data, command); });
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    bool listed = false;
    script::OnDialog(152, [&](Dialog& d) {
        const plat::ui::ShownDialog shown = ExpectSeenWell(d);
        const plat::ui::ShownControl* list = qs::test::FindShown(shown, 1078);
        ASSERT_NE(list, nullptr);
        listed = Has(list->texts, name);
        EXPECT_FALSE(list->cut) << name;
        Shoot(d, "sorvana_profiles_default_name.png");
        d.Click(win::IDCANCEL);
    });
    script::OnDialog(kMain, [&](Dialog& d) {
        const plat::ui::ShownDialog shown = ExpectSeenWell(d);
        const plat::ui::ShownControl* combo = qs::test::FindShown(shown, 1004);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->text, name);
        EXPECT_FALSE(combo->cut) << name;
        Shoot(d, "sorvana_main_dialog_default_name.png");
        ASSERT_TRUE(plat::ui::KeyOnScreen(d, kList, win::VK_F1));
        EXPECT_EQ(help, (std::vector<std::pair<win::DWORD, win::UINT>>{{0, 1}}));
        d.Click(1005);
        d.Click(win::IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    SetHelpHandler(nullptr);
    EXPECT_TRUE(listed);
}

TEST_F(Windows, TheProfileDialogsShowTheirControls) {
    CSyncSession& s = WithProfile();
    struct Case {
        int id;
        const char* name;
        std::function<int()> run;
    };
    CNewProfileDlg newProfile(&s);
    CProfilesDlg profiles;
    profiles.m_pSession = &s;
    CRenameProfileDlg rename;
    rename.m_strOldName = "Hand-held and PC Organiser, every application of both, weekly";
    CMachineIdDlg machine(true);
    CSyncAboutDlg about;  // with the program's icon
    const Case cases[] = {
        {136, "sorvana_new_profile.png", [&] { return newProfile.DoModal(); }},
        {152, "sorvana_profiles.png", [&] { return profiles.DoModal(); }},
        {155, "sorvana_rename_profile.png", [&] { return rename.DoModal(); }},
        {154, "sorvana_machine_id.png", [&] { return machine.DoModal(); }},
        {150, "sorvana_about.png", [&] { return about.DoModal(); }},
    };
    for (const Case& c : cases) {
        bool seen = false;
        script::OnDialog(c.id, [&](Dialog& d) {
            seen = true;
            const plat::ui::ShownDialog shown = ExpectSeenWell(d);
            // Every icon control shows its picture.
            for (const plat::ui::ShownControl& control : shown.controls) {
                if (control.kind == plat::ui::ControlKind::Icon) {
                    EXPECT_TRUE(control.hasImage) << c.name << " " << control.id;
                }
            }
            Shoot(d, c.name);
            d.Click(win::IDCANCEL);
        });
        c.run();
        EXPECT_TRUE(seen) << c.name;
    }
}

// Field Mapping... pressed on the Advanced sheet: the server's mapping
// editor opens over the sheet while the engine works on its worker (which
// asks the GUI thread for the wait cursor), and closing it comes back to
// the sheet, which still answers.
TEST_F(WindowsOverEngine, FieldMappingOnTheSheetOpensTheEditorAndComesBack) {
    CSyncSession& s = WithProfile();
    CSyncMainDlg dialog;
    dialog.m_pSession = &s;
    int editors = 0;
    bool sheetShown = false;
    script::OnDialog(kMappingEditor, [&](Dialog& d) {
        ++editors;
        const plat::ui::ShownDialog shown = ExpectSeenWell(d);
        Shoot(d, "sorvana_field_mapping.png");
        EXPECT_EQ(shown.title, "Field Mapping");
        const plat::ui::ShownControl* fields = qs::test::FindShown(shown, 100);
        ASSERT_NE(fields, nullptr);
        EXPECT_TRUE(Has(fields->texts, "Name"));
        EXPECT_TRUE(Has(fields->texts, "Full name"));
        // Both applications are "Contacts": the headings name their sides.
        Dialog::Control list;
        ASSERT_TRUE(d.ControlState(100, &list));
        ASSERT_EQ(list.columns.size(), 2u);
        EXPECT_EQ(list.columns[0].title, "Contacts (Hand-held)");
        EXPECT_EQ(list.columns[1].title, "Contacts (PC Organiser)");
        d.Click(win::IDCANCEL);
    });
    script::OnDialog(kAdvancedSheetId, [&](Dialog& d) {
        auto& sheet = static_cast<CSyncPropertySheet&>(d);
        CSyncPropertyPage* page = sheet.GetActivePage();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->TemplateId(), 107);
        const plat::ui::ShownDialog shown = ExpectSeenWell(*page);
        const plat::ui::ShownControl* button = qs::test::FindShown(shown, kFieldMapping);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(plat::ui::ClickOnScreen(*page, kFieldMapping, {button->screen.cx / 2, button->screen.cy / 2}));
        EXPECT_EQ(editors, 1);
        // Back on the sheet, which answers: a second press opens the editor again.
        sheetShown = plat::ui::DescribeShown(sheet).has_value();
        page->Click(kFieldMapping);
        EXPECT_EQ(editors, 2);
        d.Click(win::IDCANCEL);
    });
    script::OnDialog(kMain, [&](Dialog& d) {
        d.Click(kAdvanced);
        d.Click(win::IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    EXPECT_EQ(editors, 2);
    EXPECT_TRUE(sheetShown);
}

}  // namespace
