// The profile dialogs driven as a user would (headless UI).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs.h"
#include "startup_windows.h"
#include "support/fixture.h"

using namespace sorvana_test;
using plat::ui::Dialog;
namespace script = plat::ui::script;

namespace {

// kName, kAnchor and kPartner are controls of dialog 136, the others of dialog 152. kNew is also
// the result DoModal gives when that button ends the list.
constexpr int kName = 1050, kAnchor = 1051, kPartner = 1053, kList = 1078, kDelete = 1080, kRename = 1079,
              kNew = 1082, kClose = 1090;

std::vector<std::string> Entries(const Dialog& d, int id) {
    std::vector<std::string> out;
    for (int i = 0; i < d.GetCount(id); ++i) out.push_back(d.GetString(id, i));
    return out;
}

// With position 0, rfind can match only at the start of the text, so it does not search further.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

using ProfileDialogs = ServerTest;

TEST_F(ProfileDialogs, NewProfileOffersPairsRemembersTypedNamesAndRefusesOneTranslatorTwice) {
    CSyncSession& s = Open(1);
    s.m_bDeviceAnchor = false;
    // The script is registered before DoModal, which blocks; its steps and checks run while the
    // dialog is open.
    script::OnDialog(136, [&](Dialog& d) {
        EXPECT_EQ(Entries(d, kAnchor), (std::vector<std::string>{"Hand-held", "PC Mail", "PC Organiser"}));
        EXPECT_EQ(Entries(d, kPartner), (std::vector<std::string>{"PC Mail", "PC Organiser"}));
        EXPECT_EQ(d.GetCurSel(kAnchor), 0);  // first and second in alphabetical order
        EXPECT_EQ(d.GetCurSel(kPartner), 1);
        // Only the start is compared, since the generated name goes on after the bracket.
        EXPECT_TRUE(StartsWith(d.GetItemText(kName), "Synchronize Hand-held - PC Organiser ("));
        d.Type(kName, "Mine");
        // Typed names belong to a pair: the switch to PC Mail brings up a generated name, and the
        // switch back to PC Organiser brings back "Mine".
        d.Choose(kPartner, 0);
        EXPECT_TRUE(StartsWith(d.GetItemText(kName), "Synchronize Hand-held - PC Mail ("));
        d.Choose(kPartner, 1);
        EXPECT_EQ(d.GetItemText(kName), "Mine");
        // Index 2 here and index 1 in the partner list are both PC Organiser, because the partner
        // list lacks Hand-held.
        d.Choose(kAnchor, 2);  // the partner's translator: refused, undone
        EXPECT_EQ(d.GetCurSel(kAnchor), 0);
        EXPECT_EQ(d.GetItemText(kName), "Mine");
        d.Click(win::IDOK);
    });
    CNewProfileDlg dialog(&s);
    ASSERT_EQ(dialog.DoModal(), win::IDOK);
    EXPECT_EQ(dialog.m_nAnchorId, 1);
    // The results are translator ids, not list positions: PC Organiser was chosen at index 1 but
    // has id 2.
    EXPECT_EQ(dialog.m_nPartnerId, 2);
    EXPECT_STREQ(dialog.m_strName, "Mine");
    // Exactly one box is expected, from the refused choice; accepting the dialog adds none.
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{std::string(LanguageString(170)), win::MB_OK}}));

    // A side without any translator: OK does nothing.
    s.m_nPartnerTypeLimit = 99;
    script::OnDialog(136, [&](Dialog& d) {
        EXPECT_FALSE(d.IsItemEnabled(win::IDOK));
        d.Click(win::IDOK);
    });
    CNewProfileDlg empty(&s);
    // The click on the disabled button leaves the dialog open when its script ends, and the
    // expected result is then IDCANCEL.
    EXPECT_EQ(empty.DoModal(), win::IDCANCEL);
}

TEST_F(ProfileDialogs, NewProfileForAnAnyDayAnchorShowsOnlyTheName) {
    CSyncSession& s = Open(1);
    s.FindTranslatorById(1)->m_strName = "ANYDAY";
    // The dialog hides both choices in this case, so the ids checked at the end can only agree
    // with the pair set in this current profile.
    auto* current = new CProfileRecord;
    current->m_pAnchor = s.FindTranslatorById(1);
    current->m_pPartner = s.FindTranslatorById(2);
    s.Profiles().Add(current);
    s.SetCurrentProfile(current);
    script::OnDialog(136, [&](Dialog& d) {
        for (int id : {kAnchor, kPartner, 1049, 1107}) EXPECT_FALSE(d.IsItemVisible(id)) << id;
        EXPECT_FALSE(d.IsItemEnabled(kAnchor));
        // The hidden anchor list still has its rectangle, which marks the row the buttons and
        // control 1000 must move up to.
        const int top = d.GetItemRect(kAnchor).y;
        for (int id : {win::IDOK, win::IDCANCEL, 1000}) EXPECT_EQ(d.GetItemRect(id).y, top) << id;
        int cx = 0, cy = 0;
        d.GetSize(&cx, &cy);
        // One button height for the row itself and one as room beneath it: with a top of 20 and
        // buttons 14 high, the dialog would be 48 high.
        EXPECT_EQ(cy, top + 2 * d.GetItemRect(win::IDOK).cy);
        d.Click(win::IDOK);
    });
    CNewProfileDlg dialog(&s);
    ASSERT_EQ(dialog.DoModal(), win::IDOK);
    EXPECT_EQ(dialog.m_nAnchorId, 1);
    EXPECT_EQ(dialog.m_nPartnerId, 2);
}

TEST_F(ProfileDialogs, ProfilesListDeletesRenamesAndCreates) {
    const int alpha = MakeProfile(1), beta = MakeProfile(1);
    CSyncSession& s = Open(1);
    s.RenameProfile(alpha, "Alpha");
    s.RenameProfile(beta, "Beta");
    // Makes Alpha current, which is what blocks its deletion in the list below.
    s.SelectProfile(alpha);

    // Answers and scripts must be in place before DoModal: the question comes up inside the click
    // on Delete, and dialog 155 inside the click on Rename.
    script::AnswerMessageBox(win::IDYES);
    script::OnDialog(155, [](Dialog& d) {
        d.Type(1095, "");
        EXPECT_FALSE(d.IsItemEnabled(win::IDOK));
        d.Type(1095, "Zulu");
        d.Click(win::IDOK);
    });
    script::OnDialog(152, [&](Dialog& d) {
        EXPECT_EQ(Entries(d, kList), (std::vector<std::string>{"Alpha", "Beta"}));
        EXPECT_FALSE(d.IsItemEnabled(kDelete));  // the current profile
        d.Choose(kList, 1);
        EXPECT_TRUE(d.IsItemEnabled(kDelete));
        d.Choose(kList, 0);
        d.Click(kRename);  // keeps its place though it sorts last
        EXPECT_EQ(Entries(d, kList), (std::vector<std::string>{"Zulu", "Beta"}));
        d.Choose(kList, 1);
        d.Click(kDelete);
        EXPECT_EQ(Entries(d, kList), std::vector<std::string>{"Zulu"});
        d.Click(kClose);
    });
    CProfilesDlg dialog;
    dialog.m_pSession = &s;
    // Close ends the list with 0, unlike New, which ends it with its own id.
    EXPECT_EQ(dialog.DoModal(), 0);
    EXPECT_EQ(MessageBoxes(), (std::vector<Box>{{"Delete the profile \"Beta\"?", win::MB_YESNO}}));
    // Reads the registry rather than the session, to show that the rename and the deletion were
    // stored and not just displayed.
    EXPECT_EQ(GetText(kServerProfiles + "\\" + std::to_string(alpha), "Name"), "Zulu");
    EXPECT_FALSE(RegKeyPresent((kServerProfiles + "\\" + std::to_string(beta)).c_str(), win::HKEY_LOCAL_MACHINE));

    // With one profile nothing can be deleted; New stores a profile and ends.
    script::Reset();
    // Opened by the click on New in the script below, and accepted with its proposed values.
    script::OnDialog(136, [](Dialog& d) { d.Click(win::IDOK); });
    script::OnDialog(152, [](Dialog& d) {
        EXPECT_FALSE(d.IsItemEnabled(kDelete));
        d.Click(kNew);
    });
    CProfilesDlg again;
    again.m_pSession = &s;
    EXPECT_EQ(again.DoModal(), kNew);
    // Alpha's profile, now named Zulu, plus the new one, which must also have become the current
    // profile.
    EXPECT_EQ(s.Profiles().GetSize(), 2);
    EXPECT_NE(s.CurrentProfile()->m_nId, alpha);
}

TEST_F(ProfileDialogs, TranslatorChoiceForADetectedHandheld) {
    CSyncSession& s = Open(1);
    // The detected translator is missing from its own offer. When all translators are devices,
    // nothing is left to offer and the result is IDCANCEL even if OK is clicked.
    struct Case {
        int detected;
        bool allDevices;
        std::vector<std::string> offered;
        int result;
    } cases[] = {
        {1, false, {"PC Mail", "PC Organiser"}, win::IDOK},
        {2, false, {"Hand-held", "PC Mail"}, win::IDOK},
        {1, true, {}, win::IDCANCEL},
    };
    for (const Case& c : cases) {
        // All cases share one session, so each sets every flag again; unless allDevices is set,
        // only the first translator is a device.
        for (int i = 0; i < s.Translators().GetSize(); ++i) s.Translators().GetAt(i)->m_bDevice = c.allDevices || i == 0;
        // Starts empty for each case, so the last case would match even if the dialog never ran
        // its script.
        std::vector<std::string> offered;
        script::OnDialog(158, [&](Dialog& d) {
            offered = Entries(d, 1109);
            d.Click(win::IDOK);
        });
        CSelectTranslatorDlg dialog;
        dialog.m_pSession = &s;
        dialog.m_pDetected = s.FindTranslatorById(c.detected);
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(offered, c.offered);
        if (c.result == win::IDOK) {
            // An ASSERT, because the next line reads through the pointer.
            ASSERT_NE(dialog.m_pChosen, nullptr);
            // The script clicks OK without choosing, so this also checks that the first entry is
            // selected at the start.
            EXPECT_STREQ(dialog.m_pChosen->m_strDescription, c.offered[0].c_str());
        }
    }
}

// The size and position checks are plain arithmetic; only the second half creates windows. Lengths
// 10 and 0 fall under the minimum of 25 characters, while 40 at 7 pixels gives 290, 280 and 322.
TEST(StartupWindows, SizesFromTheTextAndOneWindowPerObject) {
    struct Case {
        int length, charWidth;
        WindowSize pleaseWait, splash, splashWithIcon;
    } cases[] = {
        {10, 7, {25 * 7 + 10, 50}, {25 * 7, 60}, {25 * 7 + 42, 60}},
        {40, 7, {40 * 7 + 10, 50}, {40 * 7, 60}, {40 * 7 + 42, 60}},
        {0, 6, {25 * 6 + 10, 50}, {25 * 6, 60}, {25 * 6 + 42, 60}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PleaseWaitSize(c.length, c.charWidth), c.pleaseWait) << c.length;
        EXPECT_EQ(SplashTextSize(c.length, c.charWidth, false), c.splash) << c.length;
        EXPECT_EQ(SplashTextSize(c.length, c.charWidth, true), c.splashWithIcon) << c.length;
    }
    const win::POINT text = SplashTextPosition(200, 60), icon = SplashIconPosition(60);
    EXPECT_EQ(text.x, 110);  // 10 pixels right of the centre
    EXPECT_EQ(text.y, 35);
    EXPECT_EQ(icon.x, 10);
    // 60 / 2 - 16 leaves 14 pixels above and below an icon 32 high.
    EXPECT_EQ(icon.y, 14);

    // Must come before the first window below, so that the test needs no display.
    plat::ui::SelectBackend("headless");
    CPleaseWaitWnd wait(nullptr, "Please wait...");
    EXPECT_TRUE(wait.IsShown());
    // True means only that a window exists; the new text is dropped, as the next check shows.
    EXPECT_TRUE(wait.Create(nullptr, "Something else"));
    EXPECT_STREQ(wait.Text(), "Please wait...");
    EXPECT_TRUE(wait.Destroy());
    EXPECT_FALSE(wait.IsShown());
    CSplashWnd bitmap(148, nullptr);  // the banner, one pixel of frame around it
    EXPECT_TRUE(bitmap.IsShown());
    // A picture of 256 by 96 plus two pixels each way.
    EXPECT_EQ(bitmap.Size(), (WindowSize{258, 98}));
    CSplashWnd missing(147, nullptr);  // no such picture: nothing to show
    EXPECT_FALSE(missing.IsShown());
    CSplashWnd line("Starting", 128, nullptr);
    EXPECT_TRUE(line.IsShown());
    // The first 8 is the length of "Starting", the second the font's point size. The match needs a
    // reported width above 0, as the window would otherwise use its fallback of 6.
    EXPECT_EQ(line.Size(), SplashTextSize(8, plat::ui::AverageCharWidth(8), true));
}

}  // namespace
