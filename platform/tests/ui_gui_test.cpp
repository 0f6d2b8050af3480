// Real windows through the toolkit back end, under a virtual X server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qs_test/ui_seen.h"
#include "win/thread.h"
#include "win/window.h"

using namespace win;
using namespace plat::ui;

namespace {

class UiGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs a display: run under xvfb-run";
        ASSERT_TRUE(SelectBackend("wx"));
        ASSERT_EQ(BackendName(), "wx");
        script::Reset();
        ClearCalls();
    }
    static std::string Png(const char* name) {
        const std::string path = qs::test::OutputDir() + "/" + name;
        std::filesystem::remove(path);
        return path;
    }
    static void ExpectPicture(const std::string& path) {
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(path, ec), 1000u) << path;
    }
};

constexpr int kPort = 1003;
constexpr int kInfrared = 1005;
constexpr int kCable = 1006;
constexpr int kSkip = 1158;
constexpr int kName = 1010;
constexpr int kLinks = 1020;
constexpr int kLevel = 1030;

class SettingsDialog : public Dialog {
public:
    static DialogTemplate Tmpl() {
        DialogTemplate t;
        t.id = 155;
        t.caption = "Communication Settings";
        t.cx = 220;
        t.cy = 170;
        t.controls = {
            {ControlKind::Static, 1001, "&Port:", {8, 10, 40, 10}},
            {ControlKind::ComboBox, kPort, "", {50, 8, 80, 80}, kDropDownList},
            {ControlKind::GroupBox, 1004, "Medium", {8, 26, 204, 30}},
            {ControlKind::Radio, kInfrared, "&IrDA", {16, 38, 60, 10}, kGroup},
            {ControlKind::Radio, kCable, "&Cable", {90, 38, 60, 10}},
            {ControlKind::CheckBox, kSkip, "&Skip the warning", {8, 62, 120, 10}},
            {ControlKind::Static, 1009, "&Name:", {8, 78, 40, 10}},
            {ControlKind::Edit, kName, "", {50, 76, 100, 12}, 0, 19},
            {ControlKind::ListView, kLinks, "", {8, 94, 204, 40}},
            {ControlKind::Progress, kLevel, "", {8, 138, 204, 8}},
            {ControlKind::DefaultButton, IDOK, "OK", {100, 150, 50, 14}},
            {ControlKind::Button, IDCANCEL, "Cancel", {160, 150, 50, 14}},
        };
        return t;
    }
    SettingsDialog() : Dialog(Tmpl()) {}
    std::string chosenPort;

protected:
    bool OnInitDialog() override {
        for (int i = 1; i <= 4; ++i) AddString(kPort, "COM" + std::to_string(i));
        SetCurSel(kPort, 0);
        SetCheck(kCable, BST_CHECKED);
        InsertColumn(kLinks, 0, "Link", 120);
        InsertColumn(kLinks, 1, "State", 80);
        SetCell(kLinks, InsertRow(kLinks, -1, "Cradle"), 1, "ready");
        SetCell(kLinks, InsertRow(kLinks, -1, "Infrared"), 1, "off");
        SetPos(kLevel, 40);
        return true;
    }
    void OnOK() override {
        chosenPort = GetItemText(kPort);
        EndDialog(IDOK);
    }
};

}  // namespace

TEST_F(UiGuiTest, MessageBoxIsShownAnsweredAndRecorded) {
    const std::string png = Png("platform_ui_message_box.png");
    bool shot = false;
    script::OnMessageBox([&](const MessageBoxRequest&) {
        shot = SaveScreenshot(png);
        return IDNO;
    });
    EXPECT_EQ(MessageBox(nullptr, "Replace the existing backup file?", "Backup",
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2),
              IDNO);
    EXPECT_TRUE(shot);
    ExpectPicture(png);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CallKind::MessageBox);
    EXPECT_EQ(calls[0].text, "Replace the existing backup file?");
    EXPECT_EQ(calls[0].result, IDNO);
}

TEST_F(UiGuiTest, DialogIsShownDrivenAndCaptured) {
    const std::string png = Png("platform_ui_dialog.png");
    bool shot = false;
    SettingsDialog dlg;
    script::OnDialog(155, [&](Dialog& d) {
        EXPECT_NE(FindWindow("#32770", "Communication Settings"), nullptr);
        d.Choose(kPort, 2);
        d.Click(kInfrared);
        d.Click(kSkip);
        d.Type(kName, "My handheld");
        d.Choose(kLinks, 1);
        const ShownDialog shown = qs::test::ExpectSeenWell(d);
        // What the toolkit shows follows the model.
        const ShownControl* name = qs::test::FindShown(shown, kName);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text, "My handheld");
        EXPECT_EQ(qs::test::FindShown(shown, kPort)->text, "COM3");
        shot = SaveScreenshot(png, &d);
        d.Click(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(shot);
    ExpectPicture(png);
    EXPECT_EQ(dlg.chosenPort, "COM3");
    EXPECT_EQ(dlg.GetCheck(kInfrared), BST_CHECKED);
    EXPECT_EQ(dlg.GetCheck(kCable), BST_UNCHECKED);
    EXPECT_EQ(dlg.GetCheck(kSkip), BST_CHECKED);
    EXPECT_EQ(dlg.GetItemText(kName), "My handheld");
    EXPECT_EQ(dlg.GetSelectedRow(kLinks), 1);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dialogId, 155);
    EXPECT_EQ(calls[0].result, IDOK);
}

// A picture that cannot be saved (its folder is missing) is a failure its
// caller sees at once: no window of the toolkit's own waits for an answer,
// and the dialog and the windows after it go on as ever.
TEST_F(UiGuiTest, APictureThatCannotBeSavedFailsAtOnce) {
    const std::string missing = qs::test::OutputDir() + "/no such folder/platform_ui_dialog.png";
    bool shot = true;
    SettingsDialog dlg;
    script::OnDialog(155, [&](Dialog& d) {
        shot = SaveScreenshot(missing, &d);
        d.Click(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_FALSE(shot);
    EXPECT_FALSE(std::filesystem::exists(missing));
    script::OnMessageBox([&](const MessageBoxRequest&) {
        shot = SaveScreenshot(missing);
        return IDOK;
    });
    EXPECT_EQ(MessageBox(nullptr, "Saved?", "Pictures", MB_OK), IDOK);
    EXPECT_FALSE(shot);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, CallKind::MessageBox);
    EXPECT_EQ(calls[1].text, "Saved?");
}

// A status dialog started from a worker: it lives on the GUI thread, its
// timer runs there, and the worker changes it and sends to it.
TEST_F(UiGuiTest, ModelessDialogFromAWorkerThread) {
    struct Status : Dialog {
        static DialogTemplate Tmpl() {
            DialogTemplate t;
            t.id = 129;
            t.caption = "Status dialog";
            t.cx = 240;
            t.cy = 80;
            t.controls = {
                {ControlKind::Static, 1002, "", {7, 10, 226, 10}, kCenter},
                {ControlKind::Static, 1003, "", {7, 24, 226, 10}, kCenter},
                {ControlKind::Progress, 1006, "", {7, 40, 226, 10}, kBorder},
                {ControlKind::Button, IDCANCEL, "Cancel", {95, 58, 50, 14}},
            };
            return t;
        }
        Status() : Dialog(Tmpl()) {}
        std::atomic<int> ticks{0};
        std::atomic<DWORD> timerThread{0};
        bool OnInitDialog() override { return SetTimer(1234, 20); }
        void OnTimer(unsigned id) override {
            if (id != 1234) return;
            timerThread = GetCurrentThreadId();
            ++ticks;
        }
        bool OnMessage(UINT msg, WPARAM w, LPARAM, LRESULT* r) override {
            if (msg != WM_USER + 1) return false;
            *r = static_cast<LRESULT>(w) + 1;
            return true;
        }
        void OnCancel() override {
            EnableItem(IDCANCEL, false);
            SetItemText(1003, "Cancel acknowledged, Please wait...");
        }
    } dlg;

    ASSERT_TRUE(dlg.Create());
    HWND h = dlg.Handle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FindWindow("#32770", "Status dialog"), h);
    const DWORD gui = GetWindowThreadProcessId(h, nullptr);
    EXPECT_NE(gui, GetCurrentThreadId());
    EXPECT_EQ(SendMessage(h, WM_USER + 1, 41, 0), 42);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dlg.ticks < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(dlg.ticks.load(), 2);
    EXPECT_EQ(dlg.timerThread.load(), gui);

    dlg.SetItemText(1002, "Reading records");
    dlg.SetPos(1006, 60);
    dlg.Click(IDCANCEL);
    EXPECT_FALSE(dlg.IsItemEnabled(IDCANCEL));
    EXPECT_EQ(dlg.GetItemText(1003), "Cancel acknowledged, Please wait...");
    const std::string png = Png("platform_ui_status.png");
    EXPECT_TRUE(SaveScreenshot(png, &dlg));
    ExpectPicture(png);

    dlg.EndDialog(0);
    EXPECT_EQ(dlg.Handle(), nullptr);
    EXPECT_FALSE(IsWindow(h));
}

// A modeless dialog its owner deletes as soon as it has ended, with the
// keyboard focus in its list: the toolkit deletes the window only when it
// is next idle, and the list losing the focus then must not reach the
// deleted dialog (the address sanitizer tells).
TEST_F(UiGuiTest, ADialogDeletedRightAfterItEndsIsNotReachedByItsWindow) {
    auto* dlg = new SettingsDialog;
    ASSERT_TRUE(dlg->Create());
    ASSERT_TRUE(KeyOnScreen(*dlg, kLinks, VK_DOWN));
    ASSERT_TRUE(qs::test::Eventually([&] { return dlg->GetFocusItem() == kLinks; }))
        << "the list has the focus when the dialog ends";
    const HWND h = dlg->Handle();
    CallOnUiThread([&] {
        dlg->EndDialog(IDCANCEL);
        delete dlg;
        dlg = nullptr;
        PumpEvents();  // the toolkit's idle time, where it deletes the window
    });
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindWindow("#32770", "Communication Settings"), nullptr);
}

// A spin control beside its edit: a press on its upper half steps the
// number up, on its lower half down, within the range.
TEST_F(UiGuiTest, SpinArrowsStepTheirEdit) {
    struct Weeks : Dialog {
        static DialogTemplate Tmpl() {
            DialogTemplate t;
            t.id = 132;
            t.caption = "Weeks";
            t.cx = 120;
            t.cy = 50;
            t.controls = {
                {ControlKind::Edit, 1071, "998", {10, 10, 30, 12}},
                {ControlKind::Spin, 1072, "", {40, 10, 10, 12}},
                {ControlKind::DefaultButton, IDOK, "OK", {60, 30, 50, 14}},
            };
            return t;
        }
        Weeks() : Dialog(Tmpl()) {}
        std::vector<std::pair<int, int>> scrolls;  // code, position
        bool OnInitDialog() override {
            SetRange(1072, 0, 999);
            return true;
        }
        bool OnMessage(UINT msg, WPARAM w, LPARAM, LRESULT* r) override {
            if (msg != WM_VSCROLL) return false;
            scrolls.push_back({LOWORD(w), HIWORD(w)});
            *r = 0;
            return true;
        }
    } dlg;
    script::OnDialog(132, [&](Dialog& d) {
        const auto shown = DescribeShown(d);
        ASSERT_TRUE(shown.has_value());
        Rect spin;
        for (const ShownControl& c : shown->controls)
            if (c.id == 1072) spin = c.screen;
        ASSERT_GT(spin.cy, 4);
        const Point up{spin.cx / 2, spin.cy / 4}, down{spin.cx / 2, spin.cy * 3 / 4};
        ASSERT_TRUE(ClickOnScreen(d, 1072, up));
        EXPECT_EQ(d.GetItemText(1071), "999");
        ASSERT_TRUE(ClickOnScreen(d, 1072, up));
        EXPECT_EQ(d.GetItemText(1071), "999") << "past the top of the range";
        ASSERT_TRUE(ClickOnScreen(d, 1072, down));
        ASSERT_TRUE(ClickOnScreen(d, 1072, down));
        EXPECT_EQ(d.GetItemText(1071), "997");
        d.Click(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_EQ(dlg.scrolls.size(), 4u);
    EXPECT_EQ(dlg.scrolls[0], (std::pair<int, int>{SB_LINEUP, 999}));
    EXPECT_EQ(dlg.scrolls[3], (std::pair<int, int>{SB_LINEDOWN, 997}));
}

// A button whose handler, on the GUI thread, waits for a thread that asks
// the GUI thread for something meanwhile (the wait cursor, as an engine
// step on a worker does): the wait serves the toolkit's queue, so both
// finish. The button is pressed as a user presses it (the handler then
// runs inside the toolkit's dispatch of the click) and by the dialog's
// script.
TEST_F(UiGuiTest, TheGuiThreadWaitingForAThreadServesWhatThatThreadAsksOfIt) {
    constexpr int kWait = 100;
    struct Waiting : Dialog {
        static DialogTemplate Tmpl() {
            DialogTemplate t;
            t.id = 160;
            t.caption = "Waiting";
            t.cx = 120;
            t.cy = 40;
            t.controls = {{ControlKind::Button, kWait, "Wait", {10, 12, 50, 14}},
                          {ControlKind::Button, IDCANCEL, "Cancel", {64, 12, 50, 14}}};
            return t;
        }
        Waiting() : Dialog(Tmpl()) {}
        int presses = 0, served = 0;
        bool onGuiThread = true;
        bool OnCommand(int id, int code) override {
            if (id != kWait || code != BN_CLICKED) return Dialog::OnCommand(id, code);
            ++presses;
            // The thread may outlive a failed wait: its state is shared.
            auto done = std::make_shared<std::atomic<bool>>(false);
            const DWORD gui = GetCurrentThreadId();
            std::thread([done, gui, this] {
                CallOnUiThread([&] { onGuiThread = onGuiThread && GetCurrentThreadId() == gui; });
                BeginWaitCursor();
                EndWaitCursor();
                done->store(true);
            }).detach();
            if (WaitServing([&] { return done->load(); }, 10000)) ++served;
            return true;
        }
    } dlg;
    script::OnDialog(160, [&](Dialog& d) {
        ASSERT_TRUE(ClickOnScreen(d, kWait, {25, 7}));
        d.Click(kWait);
        d.Click(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.presses, 2);
    EXPECT_EQ(dlg.served, 2);
    EXPECT_TRUE(dlg.onGuiThread);
}
