// "VBackRest B <file>" in real windows, under a virtual X server (run with
// xvfb-run): the status dialog while a file is in transfer, and the result.
// The pictures land in the tests' output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ntethix_test/line.h"
#include "support/backup_test.h"
#include "vbackrest/app.h"
#include "vbackrest/backup_file.h"
#include "vbackrest/texts.h"

namespace {

using devsim::Fault;
using Action = devsim::Fault::Action;

std::string Picture(const char* name) {
    const std::string png = qs::test::OutputDir() + "/" + name;
    std::filesystem::remove(png);
    return png;
}

bool Saved(const std::string& png) {
    std::error_code ec;
    return std::filesystem::file_size(png, ec) > 1000;
}

TEST(ProgramGui, ABackupShowsItsProgress) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE(plat::ui::SelectBackend("wx"));
    plat::ui::script::Reset();

    ntethix::test::Lines lines;
    devsim::Simulator* sim = lines.Add(4);
    ASSERT_NE(sim, nullptr);
    // The third file stays in transfer until the picture is taken.
    Fault answer("RGE", Action::Delay);
    answer.times = 3;
    sim->Inject(answer);
    sim->Inject(Fault("RGE", Action::Hold));
    vbackrest_test::SetSetting(nullptr, "AppPath", qs::test::BinDir());

    const std::string status = Picture("vbackrest_status_dialog.png");
    std::thread user([&] {
        const std::string title = BackupText(btext::kBackupStatus);
        plat::ui::Dialog* d = nullptr;
        EXPECT_TRUE(vbackrest_test::Eventually([&] {
            d = vbackrest_test::StatusDialog(title);
            return d && d->GetItemText(1003).find("3 of") != std::string::npos &&
                   d->GetItemText(1002) == BackupText(btext::kReceiving);
        }));
        if (d) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));  // one refresh of the picture
            EXPECT_TRUE(plat::ui::SaveScreenshot(status, d));
        }
        sim->Release();
    });
    const std::string result = Picture("vbackrest_result.png");
    std::string message;
    plat::ui::script::OnMessageBox([&](const plat::ui::MessageBoxRequest& r) {
        message = r.text;
        plat::ui::SaveScreenshot(result);
        return win::IDOK;
    });

    const std::string file = qs::test::MakeTempDir("gui") + "/backup.vvx";
    CBackupRestoreApp app;
    EXPECT_EQ(app.InitInstance("B " + file), CBackupRestoreApp::kDone);
    user.join();
    EXPECT_EQ(message, "Backup completed!");
    EXPECT_EQ(CheckBackupFile(file.c_str(), ""), BACKUP_CHECK_OK);
    EXPECT_TRUE(Saved(status)) << status;
    EXPECT_TRUE(Saved(result)) << result;
    plat::ui::script::Reset();
}

}  // namespace
