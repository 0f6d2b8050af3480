/*
 * Drives dialogs, message boxes, file pickers and the wait cursor through the headless back end,
 * with no user and no screen. A test first queues answers or installs handlers in the script
 * namespace, then makes the blocking call, which takes its input from them. Each call leaves a
 * record, and Calls() returns these in order, so tests check what was shown as well as what was
 * returned. Scripts and records are shared by the whole process, which is why the fixture clears
 * both before a test starts. Dialog subclasses defined here supply the handlers, and the tests
 * read their fields after the dialog has ended.
 */
#include "plat/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "plat/surface.h"
#include "qs_test/test_main.h"
#include "win/thread.h"
#include "win/window.h"

using namespace win;
using namespace plat::ui;

namespace {

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SelectBackend("headless"));
        // Many tests compare the exact number of recorded calls, so an answer or a record left by
        // an earlier test would shift their indexes. Both are dropped here, after the back end is
        // chosen.
        script::Reset();
        ClearCalls();
    }
};

// A password dialog in the suite's manner: OK refuses an empty password
// with a message box and keeps the dialog open.
constexpr int kPasswordEdit = 1002;
constexpr int kRemember = 1003;
constexpr int kMain = 1010;
constexpr int kCard = 1011;
constexpr int kDrive = 1020;

// The details of this template carry the tests: 19 is the most characters the edit takes, kGroup
// on the Main button starts the radio group that Card belongs to, and kSorted decides the drive
// indexes whatever order the strings are added in.
DialogTemplate PasswordTemplate() {
    DialogTemplate t;
    t.id = 5133;
    t.caption = "Password";
    t.cx = 180;
    t.cy = 90;
    t.controls = {
        {ControlKind::Static, 1001, "&Password:", {7, 7, 60, 8}},
        {ControlKind::Edit, kPasswordEdit, "", {70, 7, 100, 12}, kPassword, 19},
        {ControlKind::CheckBox, kRemember, "&Remember", {7, 24, 80, 10}},
        {ControlKind::Radio, kMain, "Main", {7, 38, 50, 10}, kGroup},
        {ControlKind::Radio, kCard, "Card", {60, 38, 50, 10}},
        {ControlKind::ComboBox, kDrive, "", {7, 52, 100, 60}, kSorted | kDropDownList},
        {ControlKind::DefaultButton, IDOK, "OK", {40, 70, 50, 14}},
        {ControlKind::Button, IDCANCEL, "Cancel", {100, 70, 50, 14}},
    };
    return t;
}

// The public fields are the results a test reads once DoModal has returned; they outlive the
// window because the dialog object belongs to the test.
class PasswordDialog : public Dialog {
public:
    PasswordDialog() : Dialog(PasswordTemplate()) {}
    std::string password;
    int selectionChanges = 0;

protected:
    bool OnInitDialog() override {
        SetCheck(kMain, BST_CHECKED);
        for (const char* d : {"F1:", "A:", "C:"}) AddString(kDrive, d);
        // The search ignores case, so "c:" finds "C:", which sits at index 1 of the sorted list
        // A:, C:, F1:. Setting the selection from code sends no CBN_SELCHANGE, so selectionChanges
        // is still 0 when the script starts.
        SetCurSel(kDrive, FindStringExact(kDrive, "c:"));
        return true;
    }
    bool OnCommand(int id, int code) override {
        if (id == kDrive && code == CBN_SELCHANGE) ++selectionChanges;
        // Counting only observes the notification. The base class still gets every command, since
        // the handling of the other controls depends on it.
        return Dialog::OnCommand(id, code);
    }
    void OnOK() override {
        password = GetItemText(kPasswordEdit);
        if (password.empty()) {
            MessageBox(Handle(), "Enter a password.", "Password", MB_OK | MB_ICONEXCLAMATION);
            // Returning without EndDialog is what keeps the dialog open. The field has already
            // been overwritten with the empty text by then.
            return;
        }
        EndDialog(IDOK);
    }
};

}  // namespace

TEST_F(UiTest, MessageBoxAnswersAndRecords) {
    struct Case {
        UINT style;
        int unscripted;
    };
    // With nothing scripted, a box is answered by its default button, which the MB_DEFBUTTON flag
    // selects: MB_YESNO with MB_DEFBUTTON2 gives the second button, IDNO.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY},  // no third button: the first
    };
    for (const Case& c : cases) EXPECT_EQ(MessageBox(nullptr, "t", "c", c.style), c.unscripted) << c.style;

    // The unscripted boxes above were recorded too. Without this the two boxes below would not be
    // at indexes 0 and 1.
    ClearCalls();
    script::AnswerMessageBox(IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Delete all records?", "Confirm", MB_YESNO | MB_ICONQUESTION), IDNO);
    // A handler computes the answer from the request, where AnswerMessageBox supplies a fixed one.
    // The fixed answer was used up by the box before, so this box reaches the handler.
    script::OnMessageBox([](const MessageBoxRequest& r) { return r.text == "Retry?" ? IDRETRY : IDCANCEL; });
    EXPECT_EQ(MessageBox(nullptr, "Retry?", nullptr, MB_RETRYCANCEL), IDRETRY);

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, CallKind::MessageBox);
    EXPECT_EQ(calls[0].text, "Delete all records?");
    EXPECT_EQ(calls[0].caption, "Confirm");
    EXPECT_EQ(calls[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(calls[0].result, IDNO);
    EXPECT_EQ(calls[1].caption, "Error");  // a null caption
    EXPECT_EQ(calls[1].result, IDRETRY);
}

TEST_F(UiTest, ScriptedDialogKeepsOpenOnRefusalThenEnds) {
    PasswordDialog dlg;
    bool sawWindow = false;
    // Meant for the refusal box that OnOK raises during the first click on OK. It has to be in
    // place before DoModal, because the box opens and closes inside that click.
    script::AnswerMessageBox(IDOK);
    // The handler runs while DoModal is blocked and acts on the open dialog as a user would. Its
    // captures stay valid because DoModal returns before the test's locals go away.
    script::OnDialog(5133, [&](Dialog& d) {
        // The dialog is a window that can be found while it is open.
        sawWindow = FindWindow("#32770", "Password") == d.Handle() && d.Handle() != nullptr;
        EXPECT_EQ(d.GetItemText(kDrive), "C:");
        d.Click(IDOK);  // empty: refused with a box, still open
        EXPECT_TRUE(d.IsOpen());
        // The text has 31 characters and the edit takes 19, so "a-password-longer-t" is what
        // remains.
        d.Type(kPasswordEdit, "a-password-longer-than-nineteen");
        d.Click(kCard);
        d.Click(kRemember);
        // Index 0 is A: in the sorted list. Moving there from C: is a user's choice, so it does
        // send CBN_SELCHANGE, the one change counted below.
        d.Choose(kDrive, 0);
        d.Click(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(sawWindow);
    EXPECT_EQ(dlg.password, "a-password-longer-t");  // cut at the edit's limit
    // The window is gone by now, yet checks and texts can still be read: they live in the dialog
    // object and not in the window.
    EXPECT_EQ(dlg.GetCheck(kMain), BST_UNCHECKED);
    EXPECT_EQ(dlg.GetCheck(kCard), BST_CHECKED);
    EXPECT_EQ(dlg.GetCheck(kRemember), BST_CHECKED);
    EXPECT_EQ(dlg.GetItemText(kDrive), "A:");  // sorted: A:, C:, F1:
    EXPECT_EQ(dlg.selectionChanges, 1);
    EXPECT_EQ(dlg.Handle(), nullptr);
    EXPECT_EQ(FindWindow("#32770", "Password"), nullptr);

    const auto calls = Calls();
    // A dialog is recorded when it ends, so the box opened from inside it comes first.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, CallKind::MessageBox);
    EXPECT_EQ(calls[0].text, "Enter a password.");
    EXPECT_EQ(calls[1].kind, CallKind::Dialog);
    EXPECT_EQ(calls[1].dialogId, 5133);
    EXPECT_EQ(calls[1].result, IDOK);
    EXPECT_NE(std::find(calls[1].controls.begin(), calls[1].controls.end(),
                        std::pair<int, std::string>{kPasswordEdit, "a-password-longer-t"}),
              calls[1].controls.end());
}

TEST_F(UiTest, UnscriptedAndPressedDialogs) {
    {
        PasswordDialog dlg;  // a user who closes it
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    {
        PasswordDialog dlg;  // OK on an empty password keeps it open; the script then leaves
        script::AnswerMessageBox(IDOK);
        script::PressInDialog(5133, IDOK);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    {
        // A disabled button cannot be pressed.
        struct Locked : PasswordDialog {
            // The base version is not called, so no radio button is checked and the drive list
            // stays empty. The password is filled in so that it is not what holds the dialog open.
            bool OnInitDialog() override {
                EnableItem(IDCANCEL, false);
                SetItemText(kPasswordEdit, "x");
                return true;
            }
            void OnCancel() override {}  // the close box does nothing either
        } dlg;
        script::PressInDialog(0, IDCANCEL);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);  // forced by the script's end
        const auto calls = Calls();
        ASSERT_FALSE(calls.empty());
        // No ClearCalls separates the blocks, so the records of the earlier dialogs are still
        // there and only the last one belongs to this dialog.
        EXPECT_EQ(calls.back().result, IDCANCEL);
    }
}

TEST_F(UiTest, ControlModel) {
    DialogTemplate t;
    t.id = 1;
    t.controls = {
        {ControlKind::Radio, 1, "a", {}, kGroup}, {ControlKind::Radio, 2, "b"},
        {ControlKind::Radio, 3, "c", {}, kGroup}, {ControlKind::ListView, 4, ""},
        {ControlKind::Progress, 5, ""},           {ControlKind::ListBox, 6, "", {}, kSorted},
    };
    // This dialog is never created or run. The control methods work on the dialog's own model, so
    // they need no window.
    Dialog d(t);
    d.SetCheck(1, BST_CHECKED);
    d.SetCheck(3, BST_CHECKED);
    d.SetCheck(2, BST_CHECKED);  // unchecks 1, not 3 of the next group
    EXPECT_EQ(std::vector<int>({d.GetCheck(1), d.GetCheck(2), d.GetCheck(3)}), std::vector<int>({0, 1, 1}));

    d.InsertColumn(4, 0, "Name", 80);
    d.InsertColumn(4, 1, "State", 40);
    EXPECT_EQ(d.InsertRow(4, 0, "b"), 0);
    // A row index of -1 appends, and the return value is the index the row received: 1, after "b"
    // at 0.
    EXPECT_EQ(d.InsertRow(4, -1, "c"), 1);
    d.SetSelectedRow(4, 1);
    EXPECT_EQ(d.InsertRow(4, 0, "a"), 0);
    EXPECT_EQ(d.GetSelectedRow(4), 2);  // the selection follows its row
    d.SetCell(4, 2, 1, "done");
    EXPECT_EQ(d.GetCell(4, 2, 1), "done");
    d.DeleteRow(4, 0);
    // Deleting row 0 moves the selected row from 2 to 1. Deleting row 1 then removes the selected
    // row itself, which leaves no selection, shown as -1.
    EXPECT_EQ(d.GetSelectedRow(4), 1);
    d.DeleteRow(4, 1);
    EXPECT_EQ(d.GetSelectedRow(4), -1);
    // Only one row is left, so row 5 does not exist; reading it gives an empty string and no
    // failure.
    EXPECT_EQ(d.GetCell(4, 5, 0), "");

    d.SetPos(5, 150);
    // The range starts as 0 to 100, so 150 is held at 100. Narrowing the range to 0 to 10 pulls
    // the stored position down to 10 as well.
    EXPECT_EQ(d.GetPos(5), 100);
    d.SetRange(5, 0, 10);
    EXPECT_EQ(d.GetPos(5), 10);

    for (const char* s : {"beta", "Alpha", "gamma"}) d.AddString(6, s);
    d.SetCurSel(6, 1);
    // Sorting ignores case: the list is Alpha, beta, gamma, and "able" goes before "Alpha". A
    // comparison by character code would put the capital first and return 1. The selection moves
    // with "beta" from index 1 to 2.
    EXPECT_EQ(d.AddString(6, "able"), 0);
    EXPECT_EQ(d.GetString(6, d.GetCurSel(6)), "beta");

    const std::string gif = qs::test::MakeTempDir("anim") + "/PC2VorlenTransfer.avi";
    // The content begins with a GIF signature although the name ends in .avi, and the control
    // opens it all the same.
    std::ofstream(gif, std::ios::binary) << "GIF89a" << std::string(20, '\0');
    EXPECT_TRUE(d.OpenAnimation(5, gif));
    EXPECT_FALSE(d.OpenAnimation(5, gif + ".missing"));
    // The failed second open also clears the name that the first one had set.
    EXPECT_EQ(d.AnimationFile(5), "");
}

// A modeless dialog with a timer, run by a thread of its own that pumps;
// another thread changes it, sends to it and ends it.
TEST_F(UiTest, ModelessDialogOnItsOwnThread) {
    struct Status : Dialog {
        static DialogTemplate Tmpl() {
            DialogTemplate t;
            t.id = 129;
            t.caption = "Status dialog";
            t.controls = {{ControlKind::Static, 1002, ""}, {ControlKind::Button, IDCANCEL, "Cancel"}};
            return t;
        }
        Status() : Dialog(Tmpl()) {}
        // These counters are written on the dialog's thread and read by the test's thread while
        // both run, hence the atomics.
        std::atomic<int> ticks{0};
        std::atomic<DWORD> handlerThread{0};
        // The result of SetTimer becomes the result of OnInitDialog.
        bool OnInitDialog() override { return SetTimer(1234, 10); }
        void OnTimer(unsigned id) override {
            if (id == 1234) ++ticks;
        }
        bool OnMessage(UINT msg, WPARAM w, LPARAM, LRESULT* r) override {
            if (msg != WM_USER + 1) return false;
            handlerThread = win::GetCurrentThreadId();
            *r = static_cast<LRESULT>(w) + 1;
            return true;
        }
        // It does not call EndDialog, so the dialog is still open after the Cancel click and the
        // test has to end it explicitly.
        void OnCancel() override { SetItemText(1002, "Cancel acknowledged"); }
        void OnDestroy() override { PostQuitMessage(0); }  // the thread ends with its dialog
    } dlg;

    std::atomic<bool> created{false};
    std::atomic<DWORD> uiThread{0};
    std::thread ui([&] {
        // Stored before created is set, so the test thread, which waits for created, reads a valid
        // thread id.
        uiThread = win::GetCurrentThreadId();
        ASSERT_TRUE(dlg.Create());
        created = true;
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    });
    while (!created) std::this_thread::yield();

    // SendMessage blocks until the other thread's message loop has run OnMessage, which replies
    // with the parameter plus one: 41 gives 42. The id stored by the handler shows which thread
    // ran it.
    EXPECT_EQ(SendMessage(dlg.Handle(), WM_USER + 1, 41, 0), 42);
    EXPECT_EQ(dlg.handlerThread.load(), uiThread.load());
    while (dlg.ticks < 2) std::this_thread::yield();
    dlg.SetItemText(1002, "Reading records");
    dlg.Click(IDCANCEL);  // runs on the dialog's thread
    EXPECT_EQ(dlg.GetItemText(1002), "Cancel acknowledged");
    EXPECT_TRUE(dlg.IsOpen());
    // Has to come before join: ending the dialog leads to OnDestroy, whose PostQuitMessage makes
    // GetMessage return 0, and only then does the thread leave its loop.
    dlg.EndDialog(0);
    ui.join();
    EXPECT_FALSE(dlg.IsOpen());
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CallKind::ModelessDialog);
    EXPECT_EQ(calls[0].caption, "Status dialog");
}

// A list view whose owner draws its rows: a request per row that shows,
// to the control's hook first and then to the dialog, with a context over
// the surface in the list's colours; its focus and size reach the hook.
TEST_F(UiTest, OwnerDrawnListAsksForEachRowItShows) {
    struct Owner : Dialog {
        static DialogTemplate Tmpl() {
            DialogTemplate t;
            t.id = 130;
            t.caption = "Rows";
            t.cx = 200;
            t.cy = 100;
            t.controls = {{ControlKind::ListView, 1144, "", {0, 0, 160, 48}, kOwnerDraw}};
            return t;
        }
        Owner() : Dialog(Tmpl()) {}
        std::vector<DRAWITEMSTRUCT> requests;
        bool OnMessage(UINT msg, WPARAM, LPARAM l, LRESULT* r) override {
            if (msg != WM_DRAWITEM) return false;
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
            // The structure is copied because the test examines the requests after DrawRows has
            // returned. Only its plain values are read then, not the device context.
            requests.push_back(*item);
            // The brush takes its colour from the context, so the pixels checked later prove that
            // the list's text background colour was set there before the request.
            const HBRUSH paper = CreateSolidBrush(GetBkColor(item->hDC));
            FillRect(item->hDC, &item->rcItem, paper);
            DeleteObject(paper);
            *r = TRUE;
            return true;
        }
    } dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.InsertColumn(1144, 0, "Name", 100);
    dlg.InsertColumn(1144, 1, "Size", 40);
    for (int i = 0; i < 5; ++i) dlg.InsertRow(1144, i, "row");
    EXPECT_TRUE(dlg.SendToControl(1144, LVM_SETTEXTBKCOLOR, 0, 0x00FFFF, nullptr));
    dlg.SetSelectedRow(1144, 1);
    std::vector<UINT> hooked;
    // Returning false leaves a message unhandled, so the hook sees each draw request and the
    // dialog still receives it as WM_DRAWITEM.
    dlg.SetControlHook(1144, [&](UINT msg, WPARAM, LPARAM, LRESULT*) {
        hooked.push_back(msg);
        return false;
    });
    dlg.UserFocused(1144);
    dlg.UserSized(1144, 160, 40);
    dlg.UserSized(1144, 160, 40);  // no change, no message
    EXPECT_EQ(dlg.GetFocusItem(), 1144);

    // 18 pixels a row: rows 0 to 2 meet the first 40, row 3 does not.
    plat::MemorySurface surface(200, 120, 0);
    // The list's origin lies at (10, 20) on the surface. Row 2 spans 36 to 54 in the list, so it
    // is asked for but cut at 40; row 3 starts at 54. On the surface, y = 59 is therefore painted
    // and y = 61 is not.
    EXPECT_EQ(dlg.DrawRows(1144, surface, {10, 20}, {0, 0, 160, 40}), 3);
    ASSERT_EQ(dlg.requests.size(), 3u);
    const DRAWITEMSTRUCT& second = dlg.requests[1];
    EXPECT_EQ(second.CtlType, ODT_LISTVIEW);
    EXPECT_EQ(second.CtlID, 1144u);
    EXPECT_EQ(second.itemID, 1u);
    EXPECT_EQ(second.itemState, ODS_SELECTED | ODS_FOCUS);
    // Row rectangles are in the list's own coordinates, without the surface offset of 20: row 1
    // runs from 18 to 36.
    EXPECT_EQ(second.rcItem.top, 18);
    EXPECT_EQ(second.rcItem.bottom, 36);
    EXPECT_EQ(second.rcItem.right, 140);  // the columns' end
    EXPECT_EQ(dlg.requests[0].itemState, 0u);
    EXPECT_EQ(surface.PixelAt(15, 20 + 18 + 5), 0x00FFFFu);
    EXPECT_EQ(surface.PixelAt(15, 20 + 39), 0x00FFFFu);
    EXPECT_EQ(surface.PixelAt(15, 20 + 41), 0u) << "drawn outside the area asked for";
    // One WM_SIZE for two UserSized calls, then a single WM_PAINT ahead of the three row requests.
    EXPECT_EQ(hooked, (std::vector<UINT>{WM_SETFOCUS, WM_SIZE, WM_PAINT, OCM_DRAWITEM, OCM_DRAWITEM, OCM_DRAWITEM}));

    // Without the style the list draws its rows itself.
    dlg.SetItemStyle(1144, 0, kOwnerDraw);
    // The return value counts the rows requested from the owner, so it is 0 once the style is
    // removed.
    EXPECT_EQ(dlg.DrawRows(1144, surface, {10, 20}, {0, 0, 160, 40}), 0);
    dlg.Destroy();
}

// A hidden dialog serves messages until one of them ends it.
TEST_F(UiTest, HiddenDialogRunsAMessageLoop) {
    struct Hidden : Dialog {
        static DialogTemplate Tmpl() {
            DialogTemplate t;
            t.id = 102;
            t.caption = "AutoDetect";
            t.hidden = true;
            return t;
        }
        Hidden() : Dialog(Tmpl()) {}
        // The first posted message, WM_USER + 5, passes through without effect, which shows that
        // the loop goes on after a message that does not end the dialog.
        bool OnMessage(UINT msg, WPARAM, LPARAM, LRESULT*) override {
            if (msg == WM_USER + 16) EndDialog(IDOK);
            return false;
        }
    } dlg;
    // The poster must start before DoModal, which blocks this thread. It retries until the window
    // exists, and a hidden dialog is found by class and caption like a visible one.
    std::thread poster([] {
        HWND h = nullptr;
        while (!(h = FindWindow("#32770", "AutoDetect"))) std::this_thread::yield();
        PostMessage(h, WM_USER + 5, 0, 0);
        PostMessage(h, WM_USER + 16, 0, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    poster.join();
}

TEST_F(UiTest, FileAndFolderDialogs) {
    FileDialogRequest save;
    save.save = true;
    save.title = "Backup";
    save.filter = "VR Backup Files (*.VVX)|*.VVX|All Files (*.*)|*.*||";
    save.defaultExt = "VVX";
    save.flags = OFN_OVERWRITEPROMPT;
    // Answers are taken in the order queued, one for each dialog below. Here the only dot is in
    // the folder's name, so the file counts as having no extension and gets .VVX; the next answer
    // has one and keeps it, lower case included.
    script::AnswerFileDialog(std::string("/tmp/backups.d/Backup of 2024"));
    script::AnswerFileDialog(std::string("/tmp/x.vvx"));
    script::AnswerFileDialog(std::nullopt);
    EXPECT_EQ(ShowFileDialog(save), "/tmp/backups.d/Backup of 2024.VVX");
    EXPECT_EQ(ShowFileDialog(save), "/tmp/x.vvx");
    EXPECT_EQ(ShowFileDialog(save), std::nullopt);
    EXPECT_EQ(ShowFileDialog(save), std::nullopt);  // unscripted: cancelled
    script::AnswerFolder(std::string("/data"));
    EXPECT_EQ(BrowseForFolder(nullptr, "Choose"), "/data");

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, CallKind::FileDialog);
    EXPECT_EQ(calls[0].caption, "Backup");
    EXPECT_EQ(calls[0].style, OFN_OVERWRITEPROMPT);
    // A cancelled file dialog is recorded as well, with result 0, so four file dialogs and one
    // folder dialog make five records.
    EXPECT_EQ(calls[2].result, 0);
    EXPECT_EQ(calls[4].kind, CallKind::FolderDialog);
    EXPECT_EQ(calls[4].text, "/data");
}

// An open dialog that takes several files gives every path chosen, in
// order; the default extension and the check apply to each, and a choice
// with a refused name is refused whole. Without the flag, or saving, a
// choice is one path.
TEST_F(UiTest, AFileDialogMayTakeSeveralFiles) {
    FileDialogRequest open;
    open.flags = OFN_ALLOWMULTISELECT;
    open.defaultExt = "txt";
    // An empty string accepts the path; other text refuses it and is what the message box shows.
    open.check = [](const std::string& path) {
        return path.find("bad") == std::string::npos ? std::string() : "Invalid File Name: " + path;
    };
    using Paths = std::vector<std::string>;
    // The first answer is refused because of its second path, so "one" is dropped with it. The
    // dialog then takes the next answer, and both belong to the single call below.
    script::AnswerFileDialog(Paths{"C:\\a\\one", "C:\\a\\bad.txt"});
    script::AnswerFileDialog(Paths{"C:\\a\\one", "C:\\a\\two.log", "C:\\b\\three"});
    EXPECT_EQ(ShowFileDialogFiles(open), (Paths{"C:\\a\\one.txt", "C:\\a\\two.log", "C:\\b\\three.txt"}));
    script::AnswerFileDialog(Paths{});
    EXPECT_EQ(ShowFileDialogFiles(open), Paths{});

    // The copy is taken while the multiple selection flag is still set, and the flag is cleared in
    // open afterwards. The loop thus covers both cases: opening without the flag, and saving with
    // it.
    FileDialogRequest save = open;
    save.save = true;
    open.flags = 0;
    for (const FileDialogRequest* one : {&open, &save}) {
        script::AnswerFileDialog(Paths{"C:\\x.txt", "C:\\y.txt"});
        EXPECT_EQ(ShowFileDialogFiles(*one), Paths{"C:\\x.txt"});
    }

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, CallKind::MessageBox);
    EXPECT_EQ(calls[0].text, "Invalid File Name: C:\\a\\bad.txt");
    EXPECT_EQ(calls[1].kind, CallKind::FileDialog);
    // Several paths are recorded in one text, separated by newlines.
    EXPECT_EQ(calls[1].text, "C:\\a\\one.txt\nC:\\a\\two.log\nC:\\b\\three.txt");
    EXPECT_EQ(calls[1].style, OFN_ALLOWMULTISELECT);
    EXPECT_EQ(calls[2].result, 0);
}

// A name the caller's check refuses is told in a message box and the file
// dialog stays open: one dialog, as many choices as the user makes.
TEST_F(UiTest, AFileDialogStaysOpenForANameItsCheckRefuses) {
    FileDialogRequest open;
    open.defaultExt = "txt";
    // The check sees the path after the default extension is added: the answer "bad" is reported
    // as "bad.txt".
    open.check = [](const std::string& path) {
        return path.find("good") == std::string::npos ? "Invalid File Name: " + path : std::string();
    };
    open.checkCaption = "Refused";
    script::AnswerFileDialog(std::string("C:\\a\\bad"));
    script::AnswerFileDialog(std::string("C:\\a\\good"));
    script::AnswerFileDialog(std::string("C:\\b\\bad.txt"));
    // This call uses up the first two answers, the refused one and the good one. The next call
    // gets only the third, which is refused too.
    EXPECT_EQ(ShowFileDialog(open), "C:\\a\\good.txt");
    // The choices run out while the dialog is open: it is cancelled.
    EXPECT_EQ(ShowFileDialog(open), std::nullopt);

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, CallKind::MessageBox);
    EXPECT_EQ(calls[0].caption, "Refused");
    EXPECT_EQ(calls[0].text, "Invalid File Name: C:\\a\\bad.txt");
    EXPECT_EQ(calls[1].kind, CallKind::FileDialog);
    EXPECT_EQ(calls[1].text, "C:\\a\\good.txt");
    EXPECT_EQ(calls[2].kind, CallKind::MessageBox);
    EXPECT_EQ(calls[3].kind, CallKind::FileDialog);
    EXPECT_EQ(calls[3].result, 0);
}

TEST_F(UiTest, WaitCursorAndBeepAreRecorded) {
    {
        // Wait cursors nest: only the outermost one is recorded, with result 1 when it begins and
        // 0 when it ends. With the beep that makes three records, not five.
        WaitCursor outer;
        WaitCursor inner;
    }
    MessageBeep(0xFFFFFFFF);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, CallKind::WaitCursor);
    EXPECT_EQ(calls[0].result, 1);
    EXPECT_EQ(calls[1].result, 0);
    EXPECT_EQ(calls[2].kind, CallKind::Beep);
    EXPECT_EQ(calls[2].style, 0xFFFFFFFFu);
}
