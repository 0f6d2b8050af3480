// The transfer status dialog in real windows, under a virtual X server:
// run with xvfb-run. The pictures land in the tests' output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/ui.h"
#include "qsutil/lasterror.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"
#include "support/status_test.h"
#include "win/thread.h"
#include "win/window.h"

namespace {

using plat::ui::Dialog;
using qsutil_test::Eventually;
using qsutil_test::FindStatusDialog;

// Control ids by which the tests address the dialog's items; they have to agree with the ids the
// dialog itself gives them.
constexpr int kList = 1000, kLine1 = 1002, kLine2 = 1003, kLine3 = 1004, kProgress = 1006, kCancel = 2;

class StatusGui : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        // GTEST_SKIP returns from SetUp, so no back end is selected and the test body does not
        // run; TearDown still does.
        if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
        qsutil_test::UseStatusFiles();
        ASSERT_TRUE(plat::ui::SelectBackend("wx"));
        plat::ui::script::Reset();
    }
    // Runs even when a failed ASSERT leaves the test early, so no dialog is carried into the next
    // test. After a test that has already ended its dialog this second call finds nothing to
    // close.
    void TearDown() override { EndStatusDlg(); }
};

// Started by a worker: the dialog lives on the toolkit's thread, refreshes
// from the worker's texts, and shows a run in progress.
TEST_F(StatusGui, ARunInProgress) {
    ASSERT_EQ(StartStatusDlg("Synchronising with the handheld", win::TRUE, win::TRUE, "Application", "Records",
                             "Result"),
              RRET_SUCCESS);
    Dialog* d = FindStatusDialog("Synchronising with the handheld");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(win::GetWindowThreadProcessId(d->Handle(), nullptr), win::GetCurrentThreadId());

    int row = -1;
    AddSelection("Contacts", "120", row);
    // Uses the index of "Contacts" before the next AddSelection overwrites row.
    UpdateSelection(row, "Done", RSTATUSDLGPHASE{});
    AddSelection("Calendar", "48", row);
    AddSelection("To Do", "7", row);
    // Rows count from zero, so this selects "Calendar", the row the progress below belongs to.
    SetActiveSelection(1);
    EXPECT_EQ(SetAVIDirection(RAVI_LEFT_TO_RIGHT), RRET_SUCCESS);
    EXPECT_EQ(SetAVIMode(RAVI_PLAY), RRET_SUCCESS);
    // Total first, then the part done: 18 of 48 is 37.5 percent, which the bar shows as 37.
    tagRPROGRESSINFO progress{48, 18};
    UpdateStatusInfo("Calendar", "Sending record 18 of 48", "Meeting with the sales team", &progress);
    // UpdateStatusInfo only hands the values over and a later refresh shows them, hence the
    // polling. The other two lines are read directly once the bar and the third line have arrived.
    ASSERT_TRUE(Eventually([&] { return d->GetPos(kProgress) == 37 && d->GetItemText(kLine3) != ""; }));
    EXPECT_EQ(d->GetItemText(kLine1), "Calendar");
    EXPECT_EQ(d->GetItemText(kLine2), "Sending record 18 of 48");
    EXPECT_EQ(d->GetRowCount(kList), 3);

    const std::string png = qs::test::OutputDir() + "/qsutil_status_dialog.png";
    // A picture left by an earlier run must not pass for this one's.
    std::filesystem::remove(png);
    EXPECT_TRUE(plat::ui::SaveScreenshot(png, d));
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(png, ec), 1000u) << png;

    // No polling here: the abort flag and the acknowledgement are expected as soon as Click
    // returns. The flag then holds until EndStatusDlg clears it.
    d->Click(kCancel);
    EXPECT_NE(IsTranferAborted(), 0);
    EXPECT_EQ(d->GetItemText(kLine2), "Cancel acknowledged, Please wait...");
    const std::string cancelled = qs::test::OutputDir() + "/qsutil_status_dialog_cancelled.png";
    EXPECT_TRUE(plat::ui::SaveScreenshot(cancelled, d));
    EXPECT_EQ(EndStatusDlg(), RRET_SUCCESS);
    EXPECT_EQ(FindStatusDialog("Synchronising with the handheld"), nullptr);
    EXPECT_EQ(IsTranferAborted(), 0);
}

// Started and ended on the toolkit's own thread, which keeps handling its
// events while it waits; the worker's texts still reach it.
TEST_F(StatusGui, StartedOnTheToolkitsThread) {
    // Begins as a failure, so success can only come from the call inside the lambda.
    RRETURNCODE started = RRET_FAILURE;
    plat::ui::CallOnUiThread([&] { started = StartStatusDlg("Backup", win::FALSE, win::FALSE, "", "", ""); });
    ASSERT_EQ(started, RRET_SUCCESS);
    Dialog* d = FindStatusDialog("Backup");
    ASSERT_NE(d, nullptr);
    // One of four gives 25; the bar stays hidden until progress with a total arrives, so its
    // visibility is awaited too.
    tagRPROGRESSINFO progress{4, 1};
    UpdateStatusInfo("Copying files", nullptr, nullptr, &progress);
    ASSERT_TRUE(Eventually([&] { return d->GetPos(kProgress) == 25 && d->IsItemVisible(kProgress); }));
    EXPECT_EQ(d->GetItemText(kLine1), "Copying files");
    RRETURNCODE ended = RRET_FAILURE;
    plat::ui::CallOnUiThread([&] { ended = EndStatusDlg(); });
    EXPECT_EQ(ended, RRET_SUCCESS);
    EXPECT_EQ(IsStatusDialogActive(), 0);
}

}  // namespace
