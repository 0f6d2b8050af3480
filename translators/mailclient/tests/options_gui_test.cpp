// The mail options dialog as a real window, under a virtual X server: what
// the user sees at the start, the rules a click runs, and OK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mailclient/optionsdlg.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qs_test/ui_seen.h"
#include "qssync/types.h"

namespace {

TEST(MailOptionsWindow, ShowsTheSettingsAndKeepsTheUsersChoice) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    plat::ui::script::Reset();
    CMailTransUtil util("EudoraAppInfo", "qslEUD", "EudoraSynced");
    std::string app = qs::test::BinDir();
    tagRENVSETTINGS env{app.data(), nullptr, nullptr};
    util.SetEnvironment(&env);
    ASSERT_TRUE(util.LoadLanguage("EN"));
    CMailAppInfo settings;
    const std::string png = qs::test::OutputDir() + "/mail_options.png";
    std::filesystem::remove(png);
    plat::ui::script::OnDialog(129, [&](plat::ui::Dialog& d) {
        EXPECT_EQ(d.GetCaption(), "Mail Options");
        EXPECT_EQ(d.GetItemText(1001), "Only mails up to");
        EXPECT_EQ(d.GetItemText(1005), "32");
        EXPECT_FALSE(d.IsItemEnabled(1006));
        EXPECT_TRUE(plat::ui::SaveScreenshot(png, &d));
        // Every control inside the dialog, none over another (the group box
        // holds the others).
        qs::test::ExpectSeenWell(d, {{1004, 1005, 1006, 1007, 1008, 1009}, {1010}});
        // The arrows beside a number step it, within 0 to 9999, and are
        // off with their number.
        EXPECT_FALSE(d.IsItemEnabled(1009));
        d.Spin(1007, 1);
        EXPECT_EQ(d.GetItemText(1004), "8");
        d.Type(1005, "9999");
        d.Spin(1008, 1);
        EXPECT_EQ(d.GetItemText(1005), "9999");
        d.Click(1001);
        EXPECT_FALSE(d.IsItemEnabled(1005));
        EXPECT_FALSE(d.IsItemEnabled(1008));
        d.Spin(1007, 1);
        d.Spin(1007, -1);
        EXPECT_EQ(d.GetItemText(1004), "8");
        d.Click(1);
    });
    CMailOptionsDlg dialog(kEudoraMailOptions, util, settings);
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(settings.m_bSizeLimit, 0u);
    EXPECT_EQ(settings.m_nDays, 8);
    EXPECT_EQ(settings.m_nSizeKB, 9999);
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(png, ec), 1000u);
}

}  // namespace
