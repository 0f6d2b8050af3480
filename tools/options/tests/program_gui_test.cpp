// The options program's dialogs in real windows, under a virtual X server
// (run with xvfb-run). The pictures land in the tests' output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/options_test.h"
#include "vvxopt/app.h"
#include "vvxopt/apps.h"
#include "vvxopt/autotransfer.h"

namespace {

struct Case {
    const char* word;
    int dialog;
    const char* picture;
};

TEST(ProgramGui, EachWordOpensItsDialog) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    vvxopt_test::UseAppPath();
    const Case cases[] = {{"U", vvxopt::CAutoTransferDlg::kTemplate, "vvxopt_autotransfer.png"},
                          {"", vvxopt::CDeviceAppSheet::kSheetId, "vvxopt_sheet.png"},
                          {"A 0", vvxopt::CAboutDlg::kTemplate, "vvxopt_about.png"}};
    for (const Case& c : cases) {
        plat::ui::script::Reset();
        const std::string png = qs::test::OutputDir() + "/" + c.picture;
        std::filesystem::remove(png);
        plat::ui::script::OnDialog(c.dialog, [&](plat::ui::Dialog& d) {
            EXPECT_TRUE(plat::ui::SaveScreenshot(png, &d));
            d.Click(win::IDCANCEL);
        });
        vvxopt::COptionsApp app;
        app.InitInstance(c.word);
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(png, ec), 1000u) << c.word;
    }
}

}  // namespace
