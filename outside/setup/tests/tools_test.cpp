// A fresh installation as its users meet it through the suite's tools:
// the options program runs every command word, finds the synchronisation
// manager installed and keeps what its dialogs choose (read back through
// the same dialogs); the manager's Advanced sheet offers filter fields for
// the calendar and the contacts of both sides; the web clip keeps its
// options.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "advanced_pages.h"
#include "install.h"
#include "language.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "session.h"
#include "settings.h"
#include "sheet.h"
#include "vvxopt/app.h"
#include "vvxopt/apps.h"
#include "vvxopt/guidance.h"
#include "vvxopt/texts.h"
#include "win/time.h"
#include "win/window.h"

namespace {

using plat::ui::Dialog;
namespace script = plat::ui::script;

// Runs the options program with a command word; each showing of the dialog
// takes the next step.
bool RunOptions(const char* word, int dialogId, std::vector<std::function<void(Dialog&)>> steps) {
    size_t at = 0;
    script::Reset();
    script::OnDialog(dialogId, [&](Dialog& d) {
        if (at < steps.size()) steps[at++](d);
    });
    bool result = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        vvxopt::COptionsApp app;
        result = app.InitInstance(word);
    }
    script::Reset();
    EXPECT_EQ(at, steps.size()) << word << ": the dialog " << dialogId << " opened " << at << " times";
    return result;
}

class Tools : public testing::Test {
protected:
    void SetUp() override {
        const setup_test::Output setup = setup_test::Install("--port COM9");
        ASSERT_EQ(setup.status, 0) << setup.text;
        ASSERT_TRUE(plat::ui::SelectBackend("headless"));
        plat::ui::ClearCalls();
    }
};

TEST_F(Tools, TheOptionsProgramRunsEveryWordAndKeepsWhatItsDialogsChoose) {
    // The guidance screen: the manager is installed, so its function can be
    // chosen.
    RunOptions("G", vvxopt::CGuidanceDlg::kTemplate, {[](Dialog& d) {
                   EXPECT_TRUE(d.IsItemEnabled(vvxopt::CGuidanceDlg::kPimBox));
                   EXPECT_EQ(d.GetCheck(vvxopt::CGuidanceDlg::kPimBox), win::BST_CHECKED);
                   d.Click(win::IDOK);
               }});

    // Automatic transfer: each category offers the PC organiser; the
    // schedule unticked is still unticked at the next opening.
    constexpr int kSchedule = 1161, kContacts = 1163, kContactList = 1207, kScheduleList = 1210, kTodoList = 1211;
    RunOptions("U", 157,
               {[&](Dialog& d) {
                    for (int list : {kContactList, kScheduleList, kTodoList}) {
                        ASSERT_EQ(d.GetCount(list), 1) << list;
                        EXPECT_EQ(d.GetString(list, 0), "PC Organiser");
                    }
                    EXPECT_TRUE(d.IsItemEnabled(kSchedule));
                    ASSERT_EQ(d.GetCheck(kSchedule), win::BST_CHECKED);
                    d.Click(kSchedule);
                    d.Click(win::IDOK);
                },
                [&](Dialog& d) {
                    EXPECT_EQ(d.GetCheck(kSchedule), win::BST_UNCHECKED);
                    EXPECT_EQ(d.GetCheck(kContacts), win::BST_CHECKED);
                    EXPECT_FALSE(d.IsItemEnabled(kScheduleList));
                }});

    // Communication settings: the warning switch is kept.
    RunOptions("C", CCommSettingDlg::IDD,
               {[](Dialog& d) {
                    ASSERT_EQ(d.GetCheck(CCommSettingDlg::kSkipWarning), win::BST_UNCHECKED);
                    d.Click(CCommSettingDlg::kSkipWarning);
                    d.Click(win::IDOK);
                },
                [](Dialog& d) { EXPECT_EQ(d.GetCheck(CCommSettingDlg::kSkipWarning), win::BST_CHECKED); }});

    // The secret password dialog opens on its own.
    RunOptions("P", CSecretPasswordDlg::IDD, {[](Dialog& d) { d.Click(win::IDCANCEL); }});

    // The device application sheet: a ticked application and the pocket
    // page's choice are kept.
    const std::string settings = plat::WindowsPath(qs::test::BinDir()) + "\\VApps.ini";
    EXPECT_EQ(vvxopt::GetApplicationFlag(10, settings.c_str()), 0u);
    EXPECT_TRUE(RunOptions("", vvxopt::CDeviceAppSheet::kSheetId,
                           {[](Dialog& d) {
                                d.MouseClick(vvxopt::CSelectModelPage::kList,
                                             d.RowPoint(vvxopt::CSelectModelPage::kList, 0,
                                                        plat::ui::RowPart::StateIcon));
                                d.Choose(vvxopt::CDeviceAppSheet::kTabs, 1);
                                ASSERT_EQ(d.GetCheck(vvxopt::CVPocketPage::kInkNote), win::BST_CHECKED);
                                d.Click(vvxopt::CVPocketPage::kReport);
                                d.Click(win::IDOK);
                            },
                            [](Dialog& d) {
                                d.Choose(vvxopt::CDeviceAppSheet::kTabs, 1);
                                EXPECT_EQ(d.GetCheck(vvxopt::CVPocketPage::kReport), win::BST_CHECKED);
                            }}));
    // The first row is the internet library.
    EXPECT_EQ(vvxopt::GetApplicationFlag(10, settings.c_str()), 1u);
}

// Automatic detection from the guidance screen: the installation holds the
// auto-detect program under the name the screen starts, so it switches on
// (the program's window comes) and off again (it goes).
TEST_F(Tools, TheGuidanceScreenSwitchesAutomaticDetectionOnAndOff) {
    const auto window = [] { return win::FindWindow(vvxopt::kAutoDetectWindowClass, nullptr) != nullptr; };
    const auto waitFor = [&](bool present) {
        for (int i = 0; i < 1000 && window() != present; ++i) win::Sleep(10);
        return window() == present;
    };
    ASSERT_FALSE(window());
    const auto toggle = [&](bool on) {
        return [=](Dialog& d) {
            d.ChooseMenuItem(vvxopt::CGuidanceDlg::kAutoDetect);
            EXPECT_EQ(d.GetItemText(vvxopt::CGuidanceDlg::kStatus),
                      on ? vvxopt::Text(2167, "Automatic detection is on.")
                         : vvxopt::Text(2170, "Automatic detection is off."));
            EXPECT_TRUE(waitFor(on)) << "the auto-detect program's window " << (on ? "never came" : "stayed");
            d.Click(win::IDOK);
        };
    };
    RunOptions("G", vvxopt::CGuidanceDlg::kTemplate, {toggle(true), toggle(false)});
    for (const plat::ui::CallRecord& c : plat::ui::Calls())
        EXPECT_NE(c.kind, plat::ui::CallKind::MessageBox) << c.text;
    if (window()) win::PostMessage(win::FindWindow(vvxopt::kAutoDetectWindowClass, nullptr), win::WM_CLOSE, 0, 0);
}

// The web clip add-on keeps its options.
TEST_F(Tools, TheWebClipKeepsItsOptions) {
    clip::WebAddOnSettings chosen;
    clip::LoadSettings(chosen, clip::kSettingsKey);
    chosen.BrowserType = 2;
    chosen.UseProxy = 1;
    chosen.ProxyAddress = "proxy.example";
    chosen.ProxyPort = 8080;
    clip::SaveSettings(chosen, clip::kSettingsKey);
    clip::WebAddOnSettings read;
    clip::LoadSettings(read, clip::kSettingsKey);
    EXPECT_EQ(read.BrowserType, 2);
    EXPECT_EQ(read.UseProxy, 1);
    EXPECT_EQ(std::string(read.ProxyAddress.GetString()), "proxy.example");
    EXPECT_EQ(read.ProxyPort, 8080u);
}

// The manager's Advanced sheet over the installed server: the date filter
// page of a schedule contract and the text filter page of a contacts
// contract, for the PC side (synchronisation) and the hand-held side
// (import).
TEST_F(Tools, TheAdvancedSheetOffersFilterFieldsForTheCalendarAndTheContacts) {
    ASSERT_TRUE(TheLanguageModule().Load("qslSvn", "", "EN", "EN", true));
    struct Case {
        int mode;
        const char* defaultTextField;  // the label the text page selects
    };
    for (const Case c : {Case{1, "Full Name"}, Case{2, "Name"}}) {
        SCOPED_TRACE(c.mode);
        CSyncSession session;
        session.SetMode(c.mode);
        ASSERT_EQ(session.Start("EN"), kSessionOk);
        session.ReadPreferences();
        ASSERT_EQ(session.LoadTranslators(), 0);
        ASSERT_EQ(session.LoadProfiles(), 0);
        const CTranslatorRecord* dask = session.FindTranslatorByName("TlvDask");
        const CTranslatorRecord* pc = session.FindTranslatorByName("MSOl");
        ASSERT_TRUE(dask && pc);
        session.m_nPartnerType = pc->m_nType;
        ASSERT_EQ(session.CreateProfile(dask->m_nId, pc->m_nId, c.mode == 1 ? "Sync" : "Import"), 0);
        ASSERT_EQ(session.SaveNewProfile(session.CurrentProfile()), 0);
        auto contractOfType = [&](int type) -> CContractRecord* {
            for (int i = 0; i < session.CurrentProfile()->m_Contracts.GetSize(); ++i) {
                CContractRecord* contract = session.CurrentProfile()->m_Contracts.GetAt(i);
                if (contract->m_pAnchorApp->m_nType == type) return contract;
            }
            return nullptr;
        };
        auto runSheet = [](CSyncPropertyPage& page, std::function<void()> act) {
            CSyncPropertySheet sheet("Advanced", 3120);
            sheet.AddPage(&page);
            script::Reset();
            script::OnDialog(3120, [&](Dialog&) { act(); });
            sheet.DoModal();
            script::Reset();
        };

        CContractRecord* schedule = contractOfType(2);
        ASSERT_NE(schedule, nullptr);
        CApptFilterPage dates;
        dates.SetSession(&session);
        dates.SetContractHolder(&schedule);
        runSheet(dates, [&] {
            // A default date field: the period can be chosen.
            EXPECT_TRUE(dates.IsItemEnabled(1003));
            EXPECT_TRUE(dates.IsItemEnabled(1071));
            if (dates.IsItemVisible(1104)) {
                EXPECT_NE(dates.GetItemText(1104), std::string(LanguageString(142).GetString()));
                EXPECT_NE(dates.GetItemText(1104), std::string(LanguageString(143).GetString()));
            }
        });

        CContractRecord* contacts = contractOfType(1);
        ASSERT_NE(contacts, nullptr);
        CTextFilterPage text;
        text.SetSession(&session);
        text.SetContractHolder(&contacts);
        runSheet(text, [&] {
            EXPECT_TRUE(text.IsItemEnabled(1032));
            EXPECT_GT(text.GetCount(1035), 1);
            const int chosen = text.GetCurSel(1035);
            ASSERT_GE(chosen, 0);
            EXPECT_EQ(text.GetString(1035, chosen), c.defaultTextField);
        });
    }
}

}  // namespace
