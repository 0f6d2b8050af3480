// "qsDaskAD Settings" in real windows, under a virtual X server (run with
// xvfb-run): a picture of the communication settings dialog lands in the
// tests' output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "adtest/language.h"
#include "autodetect/app.h"
#include "qs_test/test_main.h"

namespace {

using adtest::Language;

TEST(AppGui, SettingsDialog) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    plat::ui::script::Reset();
    const std::string png = qs::test::OutputDir() + "/qsdaskad_settings.png";
    std::filesystem::remove(png);
    plat::ui::script::OnDialog(CCommSettingDlg::IDD, [&](plat::ui::Dialog& d) {
        EXPECT_TRUE(plat::ui::SaveScreenshot(png, &d));
        d.Click(win::IDOK);
    });
    Language language;
    CAutoDetectApp app(language);
    EXPECT_EQ(app.Run("Settings"), 0u);
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(png, ec), 1000u) << png;
    plat::ui::script::Reset();
}

}  // namespace
