// The manager in real windows, under a virtual X server (run with
// xvfb-run): the new-profile dialog, the main dialog, the server's progress window and the
// result of a run. The pictures land in the tests' output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app.h"
#include "dialogs.h"
#include "support/fixture.h"

namespace {

using namespace sorvana_test;
namespace script = plat::ui::script;

std::string Picture(const char* name) {
    const std::string png = qs::test::OutputDir() + "/" + name;
    std::filesystem::remove(png);
    return png;
}

bool Saved(const std::string& png) {
    std::error_code ec;
    return std::filesystem::file_size(png, ec) > 1000;
}

class ProgramGui : public ServerTest {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
        ServerTest::SetUp();
        ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    }
};

TEST_F(ProgramGui, ARunWithItsDialogsAndResult) {
    const std::string newProfile = Picture("sorvana_new_profile.png");
    const std::string progress = Picture("sorvana_progress.png");
    const std::string result = Picture("sorvana_result.png");
    const std::string main = Picture("sorvana_main_dialog.png");
    {
        CSyncSession& s = Open(1);
        script::OnDialog(136, [&](plat::ui::Dialog& d) {
            EXPECT_TRUE(plat::ui::SaveScreenshot(newProfile, &d));
            d.Click(win::IDCANCEL);
        });
        CNewProfileDlg dialog(&s);
        EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
        session.reset();
    }
    script::OnDialog(102, [&](plat::ui::Dialog& d) {
        EXPECT_TRUE(plat::ui::SaveScreenshot(main, &d));
        d.Click(win::IDOK);
    });
    script::OnDialog(2000, [&](plat::ui::Dialog& d) { EXPECT_TRUE(plat::ui::SaveScreenshot(progress, &d)); });
    std::string message;
    script::OnMessageBox([&](const plat::ui::MessageBoxRequest& r) {
        message = r.text;
        EXPECT_TRUE(plat::ui::SaveScreenshot(result));
        return win::IDOK;
    });
    {
        CSyncManagerApp app;
        app.InitInstance("/s /an TlvDask /pn MSOl");
        EXPECT_EQ(app.LastRunResult(), kSessionOk);
    }
    EXPECT_EQ(message, std::string(LanguageString(151)));
    for (const auto& png : {newProfile, main, progress, result}) EXPECT_TRUE(Saved(png)) << png;
}

}  // namespace
