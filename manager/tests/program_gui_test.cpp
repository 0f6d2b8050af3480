// The manager's run in real windows, under a virtual X server (run with
// xvfb-run): the main dialog, the server's progress window while the main
// dialog steps aside, and the result of the run. The pictures land in the
// tests' output folder (or QS_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app.h"
#include "dialogs.h"
#include "qs_test/ui_seen.h"
#include "support/fixture.h"

namespace {

using namespace sorvana_test;
namespace script = plat::ui::script;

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
    plat::ui::Dialog* main = nullptr;
    bool mainSteppedAside = false, progressSeen = false;
    script::OnDialog(102, [&](plat::ui::Dialog& d) {
        main = &d;
        qs::test::ExpectSeenWell(d);
        d.Click(win::IDOK);
    });
    script::OnDialog(2000, [&](plat::ui::Dialog& d) {
        progressSeen = true;
        qs::test::ExpectSeenWell(d);
        qs::test::Shoot(d, "sorvana_progress.png");
        // While the run is prepared and runs, the main dialog is not on the screen.
        if (main) {
            const auto shown = plat::ui::DescribeShown(*main);
            mainSteppedAside = !shown || !shown->shown;
        }
    });
    std::string message;
    script::OnMessageBox([&](const plat::ui::MessageBoxRequest& r) {
        message = r.text;
        EXPECT_TRUE(plat::ui::SaveScreenshot(qs::test::ShotPath("sorvana_result.png")));
        return win::IDOK;
    });
    {
        CSyncManagerApp app;
        app.InitInstance("/s /an TlvDask /pn MSOl");
        EXPECT_EQ(app.LastRunResult(), kSessionOk);
    }
    EXPECT_EQ(message, std::string(LanguageString(151)));
    EXPECT_TRUE(progressSeen);
    EXPECT_TRUE(mainSteppedAside);
}

}  // namespace
