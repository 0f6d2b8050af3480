// The transfer status dialog, driven through the headless UI back end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>

#include "plat/ui.h"
#include "qsutil/lasterror.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"
#include "win/icons.h"
#include "win/window.h"
#include "support/status_test.h"
#include "support/util_test.h"
#include "../src/internal.h"

namespace {

using plat::ui::Dialog;
using qsutil_test::Eventually;
using qsutil_test::FindStatusDialog;

constexpr int kList = 1000, kPlaceholder = 1001, kLine1 = 1002, kLine2 = 1003, kLine3 = 1004, kProgress = 1006,
              kAnimation = 123456, kCancel = 2;

class Status : public testing::Test {
protected:
    void SetUp() override {
        qsutil_test::UseStatusFiles();
        ASSERT_TRUE(plat::ui::SelectBackend("headless"));
        plat::ui::script::Reset();
        plat::ui::ClearCalls();
        SetLastQuenError(0);
    }
    void TearDown() override {
        EndStatusDlg();
        plat::ui::script::Reset();
    }
};

// A whole run: start, selections, status lines and progress, Cancel, end.
TEST_F(Status, AWholeRunWithCancel) {
    const auto owner = reinterpret_cast<win::HWND>(0x5151);
    SetCurrentWindow(owner);
    ASSERT_EQ(StartStatusDlg("Synchronising", win::TRUE, win::TRUE, "Application", "Records", "Result"),
              RRET_SUCCESS);
    EXPECT_EQ(StartStatusDlg("again", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);  // runs already
    Dialog* d = FindStatusDialog("Synchronising");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(GetCurrentWindow(), d->Handle());  // owns the worker's message boxes now
    EXPECT_EQ(IsStatusDialogActive(), 1);
    EXPECT_EQ(d->GetItemText(kCancel), "Cancel");
    EXPECT_FALSE(d->IsItemVisible(kProgress));

    int row = -1;
    EXPECT_EQ(AddSelection("Contacts", "12", row), RRET_SUCCESS);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(AddSelection("Calendar", "3", row), RRET_SUCCESS);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(UpdateSelection(1, "Done", RSTATUSDLGPHASE{}), RRET_SUCCESS);
    EXPECT_EQ(d->GetCell(kList, 1, 2), "Done");
    for (int index : {2, 65536, 65537, -1}) {  // the row count itself; beyond the message's low word
        SetLastQuenError(0);
        EXPECT_EQ(UpdateSelection(index, "x", RSTATUSDLGPHASE{}), RRET_FAILURE) << index;
        EXPECT_EQ(GetLastQuenError(), QERR_SELECTION_INDEX) << index;
    }
    EXPECT_EQ(d->GetCell(kList, 0, 2), "") << "row 0 untouched";
    EXPECT_EQ(d->GetCell(kList, 1, 2), "Done");
    EXPECT_EQ(SetActiveSelection(1), RRET_SUCCESS);
    EXPECT_EQ(d->GetSelectedRow(kList), 1);
    EXPECT_EQ(d->GetColumnCount(kList), 3);

    EXPECT_EQ(SetAVIDirection(RAVI_RIGHT_TO_LEFT), RRET_SUCCESS);
    EXPECT_EQ(SetAVIMode(RAVI_PLAY), RRET_SUCCESS);
    EXPECT_TRUE(d->IsAnimationPlaying(kAnimation));
    EXPECT_NE(d->AnimationFile(kAnimation).find("Vorlen2PCTransfer.avi"), std::string::npos);

    // The worker only copies; the next refresh shows it, cut to 99 bytes.
    tagRPROGRESSINFO progress{200, 50};
    EXPECT_EQ(UpdateStatusInfo(std::string(150, 'x').c_str(), "Reading records", nullptr, &progress), RRET_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return d->GetPos(kProgress) == 25; }));
    EXPECT_EQ(d->GetItemText(kLine1), std::string(99, 'x'));
    EXPECT_EQ(d->GetItemText(kLine2), "Reading records");
    EXPECT_EQ(d->GetItemText(kLine3), "");
    EXPECT_TRUE(d->IsItemVisible(kProgress));
    progress = {10, 50};  // past the end: a full bar
    UpdateStatusInfo(nullptr, nullptr, "line 3", &progress);
    ASSERT_TRUE(Eventually([&] { return d->GetPos(kProgress) == 100; }));
    EXPECT_EQ(d->GetItemText(kLine2), "Reading records");  // a null line keeps its text
    EXPECT_EQ(d->GetItemText(kLine3), "line 3");

    // The user's Cancel: acknowledged, and the worker's lines no longer shown.
    EXPECT_EQ(IsTranferAborted(), 0);
    d->Click(kCancel);
    EXPECT_NE(IsTranferAborted(), 0);
    EXPECT_FALSE(d->IsItemEnabled(kCancel));
    EXPECT_EQ(d->GetItemText(kLine1), "");
    EXPECT_EQ(d->GetItemText(kLine2), "Cancel acknowledged, Please wait...");
    EXPECT_EQ(d->GetPos(kProgress), 0);
    EXPECT_FALSE(d->IsAnimationPlaying(kAnimation));
    EXPECT_EQ(UpdateStatusInfo("late", "late", "late", &progress), RRET_SUCCESS);
    EXPECT_EQ(d->GetItemText(kLine2), "Cancel acknowledged, Please wait...");
    EXPECT_NE(IsTranferAborted(), 0);  // until the dialog closes
    EXPECT_TRUE(d->IsOpen());

    EXPECT_EQ(EndStatusDlg(), RRET_SUCCESS);
    EXPECT_EQ(FindStatusDialog("Synchronising"), nullptr);
    EXPECT_EQ(IsStatusDialogActive(), 0);
    EXPECT_EQ(IsTranferAborted(), 0);
    EXPECT_EQ(GetCurrentWindow(), owner);  // given back
    EXPECT_EQ(EndStatusDlg(), RRET_SUCCESS);

    const auto calls = plat::ui::Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, plat::ui::CallKind::ModelessDialog);
    EXPECT_EQ(calls.back().dialogId, 129);
    ClearCurrentWindow();
}

// The current window comes to the front as the dialog starts and is its
// parent. The selection list draws its rows from small images one pixel
// wide and 16 high, icon 144 among them; without the list there are none.
TEST_F(Status, TheCurrentWindowComesToTheFront) {
    static std::atomic<int> activated{0};
    win::WNDCLASS wc{};
    wc.lpfnWndProc = [](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
        if (msg == win::WM_ACTIVATE && w == win::WA_ACTIVE) ++activated;
        return win::DefWindowProc(h, msg, w, l);
    };
    wc.lpszClassName = "Quen Status Owner";
    win::RegisterClass(&wc);
    const win::HWND owner =
        win::CreateWindow("Quen Status Owner", "Owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    SetCurrentWindow(owner);
    ASSERT_EQ(StartStatusDlg("Front", win::FALSE, win::TRUE, "Application", "Records", "Result"), RRET_SUCCESS);
    EXPECT_TRUE(Eventually([] {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
        return activated.load() > 0;
    }));
    Dialog* d = FindStatusDialog("Front");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(win::GetParent(d->Handle()), owner);
    const win::HIMAGELIST images = d->GetImageList(kList, win::LVSIL_SMALL);
    ASSERT_NE(images, nullptr);
    int cx = 0, cy = 0;
    ASSERT_TRUE(win::ImageList_GetIconSize(images, &cx, &cy));
    EXPECT_EQ(cx, 1);
    EXPECT_EQ(cy, 16);
    EXPECT_EQ(win::ImageList_GetImageCount(images), 1);
    EXPECT_EQ(EndStatusDlg(), RRET_SUCCESS);

    ASSERT_EQ(StartStatusDlg("No list", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);
    d = FindStatusDialog("No list");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetImageList(kList, win::LVSIL_SMALL), nullptr);
    EXPECT_EQ(EndStatusDlg(), RRET_SUCCESS);
    ClearCurrentWindow();
    win::DestroyWindow(owner);
}

TEST_F(Status, LinesNeverEndInHalfACharacter) {
    qsutil_test::MachineScope machine("CodePage", "932");
    ASSERT_EQ(StartStatusDlgEx("Backup", "Stop", "Stopping...", win::FALSE, win::FALSE, nullptr, nullptr, nullptr),
              RRET_SUCCESS);
    Dialog* d = FindStatusDialog("Backup");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetItemText(kCancel), "Stop");
    const std::string line = std::string(98, 'a') + "\x82\xA0" + "tail";  // あ across byte 99
    UpdateStatusInfo(line.c_str(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(Eventually([&] { return !d->GetItemText(kLine1).empty(); }));
    EXPECT_EQ(d->GetItemText(kLine1), std::string(98, 'a'));
    d->Click(kCancel);
    EXPECT_EQ(d->GetItemText(kLine2), "Stopping...");
}

// Without a list and an animation the lines move up; the bar comes and
// goes with the progress, the Cancel button and the bottom with it.
TEST_F(Status, LayoutFollowsWhatIsShown) {
    ASSERT_EQ(StartStatusDlg("Plain", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);
    Dialog* d = FindStatusDialog("Plain");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->IsItemVisible(kList));
    EXPECT_FALSE(d->IsItemVisible(kPlaceholder));
    EXPECT_FALSE(d->IsItemVisible(kAnimation));
    const int shift = 65 + 27 + 6;
    EXPECT_EQ(d->GetItemRect(kLine1).y, 109 - shift);
    EXPECT_EQ(d->GetItemRect(kProgress).y, 160 - shift);
    EXPECT_EQ(d->GetItemRect(kCancel).y, 181 - shift - 20);
    int cx = 0, cy = 0;
    d->GetSize(&cx, &cy);
    EXPECT_EQ(cy, 202 - shift - 20);

    tagRPROGRESSINFO progress{3, 1};
    UpdateStatusInfo(nullptr, nullptr, nullptr, &progress);
    ASSERT_TRUE(Eventually([&] { return d->IsItemVisible(kProgress); }));
    EXPECT_EQ(d->GetPos(kProgress), 33);
    EXPECT_EQ(d->GetItemRect(kCancel).y, 181 - shift);
    d->GetSize(&cx, &cy);
    EXPECT_EQ(cy, 202 - shift);
    progress = {0, 0};
    UpdateStatusInfo(nullptr, nullptr, nullptr, &progress);
    ASSERT_TRUE(Eventually([&] { return !d->IsItemVisible(kProgress); }));
    EXPECT_EQ(d->GetItemRect(kCancel).y, 181 - shift - 20);

    // The animation without a list: the placeholder moves up by the list.
    EndStatusDlg();
    ASSERT_EQ(StartStatusDlg("Animated", win::TRUE, win::FALSE, "", "", ""), RRET_SUCCESS);
    d = FindStatusDialog("Animated");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetItemRect(kPlaceholder).y, 76 - 71);
    EXPECT_EQ(d->GetItemRect(kAnimation), d->GetItemRect(kPlaceholder));
    EXPECT_TRUE(d->IsItemVisible(kAnimation));
    EXPECT_EQ(d->GetItemRect(kLine1).y, 109 - 71);
}

TEST_F(Status, AnimationFiles) {
    ASSERT_EQ(StartStatusDlg("Files", win::TRUE, win::FALSE, "", "", ""), RRET_SUCCESS);
    CString app;
    GetAppPath(app);
    const std::string folder(app);
    char a[300], b[300], c[300];
    EXPECT_EQ(GetAVIFiles(a, b, c, sizeof a, sizeof b, sizeof c), RRET_SUCCESS);
    EXPECT_EQ(std::string(a), folder + "\\PC2VorlenTransfer.avi");
    EXPECT_EQ(std::string(b), folder + "\\Vorlen2PCTransfer.avi");
    EXPECT_STREQ(c, "");  // none by default

    // A name with a folder is kept; one without is taken from the
    // application folder.
    EXPECT_EQ(SetAVIFiles(nullptr, "C:\\anim\\back.avi", "both.avi"), RRET_SUCCESS);
    EXPECT_EQ(GetAVIFiles(a, b, c, sizeof a, sizeof b, sizeof c), RRET_SUCCESS);
    EXPECT_EQ(std::string(b), "C:\\anim\\back.avi");
    EXPECT_EQ(std::string(c), folder + "\\both.avi");
    std::memset(b, 'x', sizeof b);
    SetLastQuenError(0);
    EXPECT_EQ(GetAVIFiles(a, b, c, sizeof a, 16, sizeof c), RRET_FAILURE);  // "C:\anim\back.avi" and its zero
    EXPECT_EQ(GetLastQuenError(), QERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(b[0], 'x');

    // Files that cannot be played are refused; the direction stays.
    EXPECT_EQ(SetAVIDirection(RAVI_BIDIRECTIONAL), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_ANIMATION_OPEN);
    EXPECT_EQ(SetAVIDirection(RAVI_RIGHT_TO_LEFT), RRET_FAILURE);
    EXPECT_EQ(SetAVIDirection(RAVI_LEFT_TO_RIGHT), RRET_SUCCESS);
    RAVIDIRECTION direction = RAVI_BIDIRECTIONAL;
    EXPECT_EQ(GetAVIDirection(direction), RRET_SUCCESS);
    EXPECT_EQ(direction, RAVI_LEFT_TO_RIGHT);
    RAVIMODE mode = RAVI_PLAY;
    EXPECT_EQ(GetAVIMode(mode), RRET_SUCCESS);
    EXPECT_EQ(mode, RAVI_STOP_FIRST_FRAME);
    EXPECT_EQ(SetAVIMode(RAVI_PLAY), RRET_SUCCESS);
    Dialog* d = FindStatusDialog("Files");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsAnimationPlaying(kAnimation));
    EXPECT_EQ(SetAVIFiles(nullptr, nullptr, nullptr), RRET_SUCCESS);
}

// What a call does depends on the show flags of the last successful start,
// then on whether a dialog runs.
TEST_F(Status, FlagsThenRunningDecide) {
    int row = 7;
    RAVIMODE mode = RAVI_PLAY;
    ASSERT_EQ(StartStatusDlg("Flags", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);
    EndStatusDlg();
    SetLastQuenError(0);
    EXPECT_EQ(SetAVIMode(RAVI_STOP), RRET_NOTHING_DONE);
    EXPECT_EQ(AddSelection("a", "b", row), RRET_NOTHING_DONE);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(GetLastQuenError(), 0u);
    EXPECT_EQ(EnableCancelButton(win::FALSE), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_STATUS_NOT_RUNNING);
    EXPECT_EQ(ShowStatusDlg(win::TRUE), RRET_FAILURE);
    EXPECT_EQ(UpdateStatusInfo("a", "b", "c", nullptr), RRET_SUCCESS);
    EXPECT_EQ(IsStatusDialogActive(), 0);
    EXPECT_EQ(IsTranferAborted(), 0);
    EXPECT_EQ(EndStatusDlg(), RRET_SUCCESS);

    // Shown without either: the calls do nothing and send nothing.
    ASSERT_EQ(StartStatusDlg("Flags", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);
    SetLastQuenError(0);
    EXPECT_EQ(GetAVIMode(mode), RRET_NOTHING_DONE);
    EXPECT_EQ(SetActiveSelection(0), RRET_NOTHING_DONE);
    EXPECT_EQ(GetLastQuenError(), 0u);
    EXPECT_EQ(EnableCancelButton(win::FALSE), RRET_SUCCESS);
    EXPECT_FALSE(FindStatusDialog("Flags")->IsItemEnabled(kCancel));
    EXPECT_EQ(ShowStatusDlg(win::FALSE), RRET_SUCCESS);
    EXPECT_FALSE(win::IsWindowVisible(FindStatusDialog("Flags")->Handle()));
    EndStatusDlg();

    // With both, once the dialog has gone: not running.
    ASSERT_EQ(StartStatusDlg("Flags", win::TRUE, win::TRUE, "", "", ""), RRET_SUCCESS);
    EndStatusDlg();
    EXPECT_EQ(SetAVIMode(RAVI_STOP), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_STATUS_NOT_RUNNING);
    EXPECT_EQ(AddSelection("a", "b", row), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_STATUS_NOT_RUNNING);
}

TEST_F(Status, StartsThatFail) {
    // Without an application folder the dialog runs without animations.
    CString app;
    GetAppPath(app);
    ClearAppPath();
    SetLastQuenError(0);
    EXPECT_EQ(StartStatusDlg("No folder", win::TRUE, win::FALSE, "", "", ""), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_PATH_NOT_FOUND);
    EXPECT_EQ(IsStatusDialogActive(), 1);
    EXPECT_EQ(EndStatusDlg(), RRET_SUCCESS);
    EXPECT_EQ(IsStatusDialogActive(), 0);
    ASSERT_EQ(SetAppPath(app), RRET_SUCCESS);

    // A dialog that is gone before it could be set up: 0x36A1, no hang,
    // and the next start works.
    plat::ui::script::OnDialog(129, [](Dialog& d) { d.EndDialog(0); });
    EXPECT_EQ(StartStatusDlg("Gone", win::FALSE, win::FALSE, "", "", ""), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_STATUS_CREATE);
    EXPECT_EQ(IsStatusDialogActive(), 0);
    plat::ui::script::Reset();
    EXPECT_EQ(StartStatusDlg("Back", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);
    EXPECT_EQ(IsStatusDialogActive(), 1);
}

// A dialog whose thread is stuck does not hold the worker: EndStatusDlg
// gives up after its limit, and the dialog closes once its thread is free.
TEST_F(Status, EndingAStuckDialogComesBack) {
    ASSERT_EQ(StartStatusDlg("Stuck", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);
    Dialog* d = FindStatusDialog("Stuck");
    ASSERT_NE(d, nullptr);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> busy;
    std::thread blocker([&] { d->RunOnDialogThread([&] { busy.set_value(); released.wait(); }); });
    busy.get_future().wait();
    qsutil::SetStatusEndWait(300);
    auto ended = std::async(std::launch::async, [] { return EndStatusDlg(); });
    const bool cameBack = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    blocker.join();
    qsutil::SetStatusEndWait(30000);
    EXPECT_TRUE(cameBack) << "EndStatusDlg waited for the stuck dialog";
    EXPECT_EQ(ended.get(), RRET_SUCCESS);
    EXPECT_TRUE(Eventually([] { return win::FindWindow("#32770", "Stuck") == nullptr; })) << "closed once free";
    EXPECT_EQ(IsStatusDialogActive(), 0);
}

// The window's close box is a Cancel: only EndStatusDlg closes the dialog.
TEST_F(Status, TheCloseBoxCancels) {
    ASSERT_EQ(StartStatusDlg("Close box", win::FALSE, win::FALSE, "", "", ""), RRET_SUCCESS);
    Dialog* d = FindStatusDialog("Close box");
    ASSERT_NE(d, nullptr);
    d->Close();
    EXPECT_TRUE(d->IsOpen());
    EXPECT_NE(IsTranferAborted(), 0);
}

}  // namespace
