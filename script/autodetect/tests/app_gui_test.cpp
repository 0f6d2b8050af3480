// qsDaskAD's dialogs as a user sees them in real windows, under a virtual X
// server (run with xvfb-run), with the texts of the suite's language
// module: each on the screen, its controls shown, apart and with their
// texts, the port names listed. The pictures land in the tests' output
// folder (or QS_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "adtest/language.h"
#include "autodetect/app.h"
#include "qs_test/ui_seen.h"

namespace {

using adtest::Language;
using plat::ui::Dialog;

class AppGui : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
        ASSERT_TRUE(plat::ui::SelectBackend("wx"));
        plat::ui::script::Reset();
        ASSERT_TRUE(language.Load("qslDask", "EN", "EN"));
    }
    void TearDown() override { plat::ui::script::Reset(); }

    // Shows the dialog, checks and pictures it, and closes it.
    void Expect(Dialog& dialog, const char* picture, const std::function<void(Dialog&)>& more = {}) {
        bool seen = false;
        plat::ui::script::OnDialog(dialog.TemplateId(), [&](Dialog& d) {
            seen = true;
            qs::test::ExpectSeenWell(d);
            qs::test::Shoot(d, picture);
            if (more) more(d);
            d.Click(win::IDCANCEL);
        });
        dialog.DoModal();
        EXPECT_TRUE(seen) << picture;
    }

    Language language;
};

TEST_F(AppGui, TheSettingsStartShowsItsDialogWithItsPorts) {
    bool seen = false;
    plat::ui::script::OnDialog(CCommSettingDlg::IDD, [&](Dialog& d) {
        seen = true;
        qs::test::ExpectSeenWell(d);
        qs::test::Shoot(d, "qsdaskad_settings.png");
        // The media are named in words this system can show.
        EXPECT_NE(d.GetItemText(CCommSettingDlg::kInfrared).find("IrDA"), std::string::npos);
        ASSERT_GT(d.GetCount(CCommSettingDlg::kPort), 0);
        for (int i = 0; i < d.GetCount(CCommSettingDlg::kPort); ++i)
            EXPECT_FALSE(d.GetString(CCommSettingDlg::kPort, i).empty()) << i;
        d.Click(win::IDOK);
    });
    CAutoDetectApp app(language);
    EXPECT_EQ(app.Run("Settings"), 0u);
    EXPECT_TRUE(seen);
}

TEST_F(AppGui, TheLinkAndPasswordDialogs) {
    CLinkSettingDlg link(language);
    Expect(link, "qsdaskad_link_settings.png");
    CLinkDetailDlg detail(language);
    Expect(detail, "qsdaskad_link_detail.png");
    COptionsMainDlg options(language);
    Expect(options, "qsdaskad_passwords.png");
    CChangePasswordDlg change(language);
    Expect(change, "qsdaskad_change_password.png");
    CSecretPasswordDlg secret(language);
    Expect(secret, "qsdaskad_secret_password.png");
}

}  // namespace
