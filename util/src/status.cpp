// The transfer status dialog and the thread that hosts it.
//
// The dialog is a dialog of the UI service. Its thread creates it and then
// serves its own message queue until the dialog is gone: with the headless
// back end the dialog runs on that thread; with the toolkit it lives on
// the toolkit's GUI thread, and the thread only waits for its end. Either
// way the worker talks to it by sending messages to its window, which the
// dialog handles on its own thread, and hands it the status lines and the
// progress through buffers under a lock.
#include "qsutil/status.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "internal.h"
#include "plat/ui.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/icons.h"
#include "win/sync.h"
#include "win/thread.h"
#include "win/time.h"
#include "win/window.h"

namespace {

using plat::ui::ControlKind;
using qsutil::Trace;
using qsutil::TraceAt;

// The controls of dialog 129.
constexpr int kList = 1000;
constexpr int kPlaceholder = 1001;
constexpr int kLines[3] = {1002, 1003, 1004};
constexpr int kProgress = 1006;
constexpr int kAnimation = 123456;
constexpr int kCancel = win::IDCANCEL;

constexpr unsigned kRefreshTimer = 1234;
constexpr unsigned kRefreshMs = 500;
constexpr int kGap = 6;  // dialog units around what is hidden

// Messages the dialog handles; -1 is the answer of a refusal.
constexpr win::UINT kConfigure = 0x401;
constexpr win::UINT kSetDirection = 0x402;
constexpr win::UINT kSetMode = 0x403;
constexpr win::UINT kGetDirection = 0x404;
constexpr win::UINT kGetMode = 0x405;
constexpr win::UINT kAddSelection = 0x406;
constexpr win::UINT kUpdateSelection = 0x407;
constexpr win::UINT kSetActiveSelection = 0x408;
constexpr win::UINT kEnableCancel = 0x409;
constexpr win::UINT kSetFile = 0x40A;  // + 0 left to right, 1 right to left, 2 both
constexpr win::UINT kGetFile = 0x40D;  // the same order
constexpr win::LRESULT kRefused = -1;

constexpr win::UINT kCancelCaption = 0x1001;
constexpr win::UINT kCancelAcknowledged = 0x2010;
constexpr char kDefaultLeftToRight[] = "PC2VorlenTransfer.avi";
constexpr char kDefaultRightToLeft[] = "Vorlen2PCTransfer.avi";

// Longest status line, in bytes.
constexpr size_t kLineBytes = 99;

// How long EndStatusDlg waits, in all, for the dialog to close and its
// thread to end (tests shorten it).
std::atomic<win::DWORD> g_threadEndMs{30000};

// The record of message 0x401.
struct Configuration {
    std::string title;
    bool showAnimation = false;
    bool showSelection = false;
    std::string columns[3];
    std::string cancelCaption;       // empty: string 0x1001
    std::string cancelAcknowledged;  // empty: string 0x2010
};

// What the worker hands the dialog: written by UpdateStatusInfo and by
// Cancel, read by the refresh.
struct Shown {
    std::mutex mutex;
    std::string lines[3];
    tagRPROGRESSINFO progress{0, 0};
};
Shown& TheShown() {
    static auto* shown = new Shown;  // outlives every thread that may still use it
    return *shown;
}

void SetLines(const std::string& line1, const std::string& line2, const std::string& line3) {
    std::lock_guard lock(TheShown().mutex);
    TheShown().lines[0] = line1;
    TheShown().lines[1] = line2;
    TheShown().lines[2] = line3;
}

plat::ui::DialogTemplate StatusTemplate() {
    plat::ui::DialogTemplate t;
    t.id = 129;
    t.caption = "Status dialog";
    t.cx = 240;
    t.cy = 202;
    t.controls = {
        {ControlKind::Button, kCancel, "Cancel", {95, 181, 50, 14}},
        {ControlKind::ListView, kList, "", {7, 6, 226, 65}, plat::ui::kBorder},
        {ControlKind::Static, kPlaceholder, "Animate Ctrl", {7, 76, 226, 27}, plat::ui::kCenter},
        {ControlKind::Static, kLines[0], "", {7, 109, 226, 16}, plat::ui::kCenter | plat::ui::kMultiLine},
        {ControlKind::Static, kLines[1], "", {7, 129, 226, 10}, plat::ui::kCenter},
        {ControlKind::Static, kLines[2], "", {7, 143, 226, 10}, plat::ui::kCenter},
        {ControlKind::Progress, kProgress, "", {7, 160, 226, 14}, plat::ui::kBorder},
        // Made visible over the placeholder when the dialog shows an animation.
        {ControlKind::Animation, kAnimation, "", {7, 76, 226, 27}, plat::ui::kHidden},
    };
    return t;
}

// Icon 144 of this library, shown by the selection list: an arrow from
// left to right, 16 pixels square.
win::HICON SelectionIcon() {
    constexpr int kSize = 16;
    plat::Image image;
    image.width = image.height = kSize;
    image.rgba.assign(kSize * kSize * 4, 0);  // transparent
    const auto set = [&](int x, int y) {
        uint8_t* pixel = &image.rgba[static_cast<size_t>((y * kSize + x) * 4)];
        pixel[0] = 0, pixel[1] = 96, pixel[2] = 192, pixel[3] = 255;
    };
    for (int x = 2; x <= 13; ++x)
        for (int y = 7; y <= 8; ++y) set(x, y);
    for (int d = 1; d <= 4; ++d)
        for (int t = 0; t <= 1; ++t) {
            set(13 - d - t, 7 - d);
            set(13 - d - t, 8 + d);
        }
    return plat::CreateIconFromImage(image);
}

// Pixels of a horizontal extent in dialog units, as the toolkit lays out
// the dialog's font (the dialog model knows no unit conversion).
int PixelsX(int dialogUnits) { return dialogUnits * 2; }

class CRStatusDlg : public plat::ui::Dialog {
public:
    explicit CRStatusDlg(win::HANDLE startEvent) : Dialog(StatusTemplate()), startEvent_(startEvent) {}
    ~CRStatusDlg() override {
        if (images_) win::ImageList_Destroy(images_);
    }

    int Cancelled() const { return cancel_.load(); }
    // Set by EndStatusDlg before it closes the dialog: a close from
    // anywhere else (the window's close box) is taken as Cancel.
    void AllowClose() { closing_ = true; }

protected:
    bool OnInitDialog() override {
        savedWindow_ = GetCurrentWindow();
        SetCurrentWindow(Handle());
        timer_ = 0;
        for (int line : kLines) SetItemText(line, "");
        cancel_ = 0;
        win::SetEvent(startEvent_);
        return true;
    }

    bool OnMessage(win::UINT msg, win::WPARAM w, win::LPARAM l, win::LRESULT* result) override {
        switch (msg) {
        case kConfigure: *result = OnConfigure(reinterpret_cast<const Configuration*>(l)); return true;
        case kSetDirection: *result = OnSetAVIDirection(static_cast<RAVIDIRECTION>(w)); return true;
        case kSetMode: *result = OnSetAVIMode(static_cast<RAVIMODE>(w)); return true;
        case kGetDirection:
            *result = HasAnimation("CRStatusDlg::OnGetAVIDirection") ? static_cast<win::LRESULT>(direction_) : kRefused;
            return true;
        case kGetMode:
            *result = HasAnimation("CRStatusDlg::OnGetAVIMode") ? static_cast<win::LRESULT>(mode_) : kRefused;
            return true;
        case kAddSelection:
            *result = OnAddSelection(reinterpret_cast<const char*>(w), reinterpret_cast<const char*>(l));
            return true;
        case kUpdateSelection:
            *result = OnUpdateSelection(static_cast<int>(w & 0xFFFF), reinterpret_cast<const char*>(l));
            return true;
        case kSetActiveSelection: *result = OnSetActiveSelection(static_cast<int>(w)); return true;
        case kEnableCancel:
            EnableItem(kCancel, w != 0);
            *result = 1;
            return true;
        case kSetFile:
        case kSetFile + 1:
        case kSetFile + 2:
            *result = OnSetAVIFile(static_cast<int>(msg - kSetFile), reinterpret_cast<const char*>(w));
            return true;
        case kGetFile:
        case kGetFile + 1:
        case kGetFile + 2:
            *result = reinterpret_cast<win::LRESULT>(files_[msg - kGetFile].c_str());
            return true;
        default: return false;
        }
    }

    void OnTimer(unsigned id) override {
        if (id != kRefreshTimer) return;
        std::string lines[3];
        tagRPROGRESSINFO progress;
        {
            std::lock_guard lock(TheShown().mutex);
            std::copy(std::begin(TheShown().lines), std::end(TheShown().lines), lines);
            progress = TheShown().progress;
        }
        for (int i = 0; i < 3; ++i) {
            if (GetItemText(kLines[i]) != lines[i]) SetItemText(kLines[i], lines[i]);
        }
        if (progress.total <= 0) {
            ShowBar(false);
        } else {
            ShowBar(true);
            const double percent = static_cast<double>(progress.current) / progress.total * 100.0;
            SetPos(kProgress, static_cast<int>(std::clamp(percent, 0.0, 100.0)));
        }
    }

    void OnCancel() override {
        EnableItem(kCancel, false);
        if (!waitCursor_) {
            plat::ui::BeginWaitCursor();
            waitCursor_ = true;
        }
        cancel_ = 1;
        SetItemText(kLines[0], "");
        SetItemText(kLines[1], cancelAcknowledged_);
        SetItemText(kLines[2], "");
        SetLines("", cancelAcknowledged_, "");
        StopTimer();
        SetPos(kProgress, 0);
        OnSetAVIMode(RAVI_STOP_FIRST_FRAME);
    }

    void OnClose() override {
        if (!closing_) {
            OnCancel();
            return;
        }
        CloseAnimation(kAnimation);
        ShowItem(kAnimation, false);
        animation_ = false;
        StopTimer();
        FreeImages();
        SetCurrentWindow(savedWindow_);
        cancel_ = 0;
        if (waitCursor_) {
            plat::ui::EndWaitCursor();
            waitCursor_ = false;
        }
        EndDialog(0);
    }

private:
    bool HasAnimation(const char* function) {
        if (animation_) return true;
        Trace("%s : Invalid animate control error\n", function);
        SetLastQuenError(QERR_NO_ANIMATION);
        return false;
    }

    void StopTimer() {
        if (timer_) KillTimer(timer_);
        timer_ = 0;
    }

    void FreeImages() {
        if (!images_) return;
        if (GetImageList(kList, win::LVSIL_SMALL) == images_) SetImageList(kList, win::LVSIL_SMALL, nullptr);
        win::ImageList_Destroy(images_);
        images_ = nullptr;
    }

    // Moves a control up (negative: down) by dy dialog units.
    void MoveUp(int id, int dy) {
        plat::ui::Rect r = GetItemRect(id);
        r.y -= dy;
        MoveItem(id, r);
    }

    // Shows or hides the progress bar; the Cancel button and the dialog's
    // bottom follow.
    void ShowBar(bool show) {
        if (show == IsItemVisible(kProgress)) return;
        const int dy = GetItemRect(kProgress).cy + kGap;
        ShowItem(kProgress, show);
        MoveUp(kCancel, show ? -dy : dy);
        int cx = 0, cy = 0;
        GetSize(&cx, &cy);
        SetSize(cx, show ? cy + dy : cy - dy);
    }

    win::LRESULT OnConfigure(const Configuration* c) {
        if (!c) {
            Trace("CRStatusDlg::OnConfigure : Invalid parameters supplied to create status dialog\n");
            SetLastQuenError(QERR_STATUS_CONFIG);
            return kRefused;
        }
        TraceAt(5, "Enter CRStatusDlg::OnConfigure - Input : Title - %s , bShowAVI - %d , bShowSelectionList - %d \n",
                c->title.c_str(), c->showAnimation ? 1 : 0, c->showSelection ? 1 : 0);
        if (!Handle()) {
            Trace("CRStatusDlg::OnConfigure : Status dialog not created\n");
            SetLastQuenError(QERR_STATUS_NOT_RUNNING);
            return kRefused;
        }
        SetCaption(c->title);
        CString text;
        if (c->cancelCaption.empty()) LoadQuenString(kCancelCaption, text);
        SetItemText(kCancel, c->cancelCaption.empty() ? std::string(text.GetString()) : c->cancelCaption);

        int shift = 0;
        if (c->showSelection) {
            // The list's small images: one pixel wide and 16 high, holding
            // icon 144.
            FreeImages();
            images_ = win::ImageList_Create(1, 16, win::ILC_MASK, 2, 4);
            if (images_) {
                if (const win::HICON icon = SelectionIcon()) {
                    win::ImageList_AddIcon(images_, icon);
                    win::DestroyIcon(icon);
                }
                SetImageList(kList, win::LVSIL_SMALL, images_);
            }
            const int width = PixelsX(GetItemRect(kList).cx);
            const int percent[3] = {35, 35, 29};
            for (int i = 0; i < 3; ++i) InsertColumn(kList, i, c->columns[i], width * percent[i] / 100);
        } else {
            ShowItem(kList, false);
            shift += GetItemRect(kList).cy;
        }
        if (!c->showAnimation) {
            ShowItem(kPlaceholder, false);
            shift += GetItemRect(kPlaceholder).cy;
        }
        if (!c->showSelection || !c->showAnimation) shift += kGap;
        if (c->showAnimation) {
            if (!animation_) {
                SetItemText(kPlaceholder, "");
                ShowItem(kAnimation, true);
                animation_ = true;
            }
            if (!c->showSelection) MoveUp(kPlaceholder, shift);
            MoveItem(kAnimation, GetItemRect(kPlaceholder));
        }
        if (shift > 0) {
            for (int line : kLines) MoveUp(line, shift);
            MoveUp(kProgress, shift);
        }
        // The bar starts hidden: the Cancel button and the bottom move up.
        const int up = shift + GetItemRect(kProgress).cy + kGap;
        ShowItem(kProgress, false);
        MoveUp(kCancel, up);
        int cx = 0, cy = 0;
        GetSize(&cx, &cy);
        SetSize(cx, cy - up);

        if (c->cancelAcknowledged.empty()) {
            LoadQuenString(kCancelAcknowledged, text);
            cancelAcknowledged_ = text.GetString();
        } else {
            cancelAcknowledged_ = c->cancelAcknowledged;
        }
        if (!SetTimer(kRefreshTimer, kRefreshMs)) {
            Trace("CRStatusDlg::OnConfigure : Unable to create Timer error\n");
            SetLastQuenError(QERR_STATUS_ADD);
            return kRefused;
        }
        timer_ = kRefreshTimer;
        TraceAt(5, "Exit CRStatusDlg::OnConfigure\n");
        return 1;
    }

    win::LRESULT OnSetAVIDirection(RAVIDIRECTION direction) {
        if (!HasAnimation("CRStatusDlg::OnSetAVIDirection")) return kRefused;
        CloseAnimation(kAnimation);
        static const char* const kNames[3] = {"Left To Right", "Right To Left", "BiDirectional"};
        const int which = direction == RAVI_LEFT_TO_RIGHT ? 0 : (direction == RAVI_RIGHT_TO_LEFT ? 1 : 2);
        if (!OpenAnimation(kAnimation, files_[which])) {
            Trace("CRStatusDlg::OnSetAVIDirection : Unable to open %s AVI file - %s\n", kNames[which],
                  files_[which].c_str());
            SetLastQuenError(QERR_ANIMATION_OPEN);
            return kRefused;
        }
        direction_ = direction;
        return 1;
    }

    win::LRESULT OnSetAVIMode(RAVIMODE mode) {
        if (!HasAnimation("CRStatusDlg::OnSetAVIMode")) return kRefused;
        if (mode == RAVI_PLAY) PlayAnimation(kAnimation);
        if (mode == RAVI_STOP) StopAnimation(kAnimation, false);
        if (mode == RAVI_STOP_FIRST_FRAME) StopAnimation(kAnimation, true);
        mode_ = mode;
        return 1;
    }

    win::LRESULT OnAddSelection(const char* first, const char* second) {
        const int row = InsertRow(kList, GetRowCount(kList), first ? first : "");
        if (row < 0) {
            Trace("CRStatusDlg::OnAddSelection : Unable to add selection\n");
            SetLastQuenError(QERR_STATUS_ADD);
            return kRefused;
        }
        SetCell(kList, row, 1, second ? second : "");
        return row;
    }

    win::LRESULT OnUpdateSelection(int index, const char* text) {
        if (index >= GetRowCount(kList)) {
            Trace("CRStatusDlg::OnUpdateSelection : Invalid selection index\n");
            SetLastQuenError(QERR_SELECTION_INDEX);
            return kRefused;
        }
        SetCell(kList, index, 2, text ? text : "");
        return 1;
    }

    win::LRESULT OnSetActiveSelection(int index) {
        if (index < 0 || index >= GetRowCount(kList)) {
            SetLastQuenError(QERR_SELECTION_INDEX);
            return kRefused;
        }
        SetSelectedRow(kList, index);
        return 1;
    }

    win::LRESULT OnSetAVIFile(int which, const char* name) {
        static const char* const kHandlers[3] = {"OnSetLeftToRightAVIFile", "OnSetRightToLeftAVIFile",
                                                 "OnSetBiDirectionAVIFile"};
        if (!name) {
            Trace("CRStatusDlg::%s : Invalid AVI file\n", kHandlers[which]);
            SetLastQuenError(QERR_NO_ANIMATION_FILE);
            return kRefused;
        }
        CString folder, dir, path(name);
        if (GetAppPath(folder) != RRET_SUCCESS) return kRefused;
        if (GetDirname(name, dir) == RRET_SUCCESS && dir.IsEmpty()) JoinDirANDFilename(folder, name, path);
        files_[which] = path.GetString();
        return 1;
    }

    const win::HANDLE startEvent_;
    unsigned timer_ = 0;
    std::atomic<int> cancel_{0};
    std::atomic<bool> closing_{false};
    std::string cancelAcknowledged_;
    win::HWND savedWindow_ = nullptr;
    RAVIDIRECTION direction_ = RAVI_LEFT_TO_RIGHT;
    RAVIMODE mode_ = RAVI_STOP_FIRST_FRAME;
    std::string files_[3];
    bool animation_ = false;  // the animation control is made
    bool waitCursor_ = false;
    win::HIMAGELIST images_ = nullptr;   // the selection list's small images
};

// ---- the process-wide state

struct State {
    std::mutex mutex;
    std::shared_ptr<CRStatusDlg> dialog;
    win::HANDLE thread = nullptr;
};
State& TheState() {
    static auto* state = new State;  // a dialog still open at exit is left alone
    return *state;
}

// The show flags of the last successful start.
std::atomic<bool> g_showAnimation{false};
std::atomic<bool> g_showSelection{false};

std::shared_ptr<CRStatusDlg> CurrentDialog() {
    std::lock_guard lock(TheState().mutex);
    return TheState().dialog;
}

// The running dialog, or null after the "not created" line and 0x36A0.
std::shared_ptr<CRStatusDlg> Running(const char* function) {
    std::shared_ptr<CRStatusDlg> dialog;
    {
        std::lock_guard lock(TheState().mutex);
        if (TheState().thread) dialog = TheState().dialog;
    }
    if (dialog && dialog->Handle()) return dialog;
    Trace("%s : Status dialog not created\n", function);
    SetLastQuenError(QERR_STATUS_NOT_RUNNING);
    return nullptr;
}

win::LRESULT Send(const std::shared_ptr<CRStatusDlg>& dialog, win::UINT msg, win::WPARAM w = 0, win::LPARAM l = 0) {
    const win::HWND window = dialog->Handle();
    if (window) return win::SendMessage(window, msg, w, l);
    SetLastQuenError(QERR_STATUS_NOT_RUNNING);  // gone meanwhile
    return kRefused;
}

// The thread of the dialog: creates it, then serves this thread's messages
// until it has closed.
win::DWORD StatusThread(win::LPVOID startEvent) {
    std::shared_ptr<CRStatusDlg> dialog;
    try {
        dialog = std::make_shared<CRStatusDlg>(static_cast<win::HANDLE>(startEvent));
    } catch (const std::bad_alloc&) {
        return 1;
    }
    {
        std::lock_guard lock(TheState().mutex);
        TheState().dialog = dialog;
    }
    // The current window comes to the front and is the dialog's parent.
    const win::HWND parent = GetCurrentWindow();
    if (parent) win::SetForegroundWindow(parent);
    if (!dialog->Create(parent)) {
        std::lock_guard lock(TheState().mutex);
        if (TheState().dialog == dialog) TheState().dialog.reset();
        return 1;
    }
    while (dialog->IsOpen()) {
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 100, win::QS_ALLINPUT);
        plat::ui::PumpEvents();
    }
    return 0;
}

// Waits for a handle, 100 ms at a time, handling the calling thread's
// messages in between; false when it is not signalled within timeoutMs.
bool WaitPumping(win::DWORD count, const win::HANDLE* handles, win::DWORD timeoutMs) {
    for (win::DWORD waited = 0;; waited += 100) {
        const win::DWORD r = win::WaitForMultipleObjects(count, handles, win::FALSE, 100);
        if (r < win::WAIT_OBJECT_0 + count) return true;
        if (r == win::WAIT_FAILED || (timeoutMs != win::INFINITE && waited >= timeoutMs)) return false;
        plat::ui::PumpEvents();
    }
}

// Waits, at most timeoutMs, for the dialog's thread to end, then forgets
// the thread and the dialog (a thread still running ends by itself once it
// has handled the close).
void Reap(win::DWORD timeoutMs = g_threadEndMs) {
    win::HANDLE thread;
    {
        std::lock_guard lock(TheState().mutex);
        thread = TheState().thread;
    }
    if (thread) {
        if (!WaitPumping(1, &thread, timeoutMs))
            TraceAt(3, "EndStatusDlg : Error in exiting the UI thread. Error code - %d\n",
                    static_cast<int>(win::GetLastError()));
        win::CloseHandle(thread);
    }
    std::lock_guard lock(TheState().mutex);
    TheState().dialog.reset();
    TheState().thread = nullptr;
}

RRETURNCODE CreationFailed() {
    Reap();
    Trace("StartStatusDlg : Unable to create status dialog\n");
    return qsutil::Fail(QERR_STATUS_CREATE);
}

RRETURNCODE Start(const Configuration& configuration, bool defaultFiles) {
    if (const auto running = CurrentDialog()) {
        if (running->Handle()) return RRET_SUCCESS;
        Reap();  // a dialog whose window has gone: its thread ends by itself
    }
    const win::HANDLE event = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    if (!event) return CreationFailed();
    const win::HANDLE thread = win::CreateThread(nullptr, 0, &StatusThread, event, 0, nullptr);
    if (!thread) {
        win::CloseHandle(event);
        return CreationFailed();
    }
    {
        std::lock_guard lock(TheState().mutex);
        TheState().thread = thread;
    }
    // The dialog signals once it is shown; a thread that fails ends.
    const win::HANDLE both[2] = {event, thread};
    WaitPumping(2, both, win::INFINITE);
    win::CloseHandle(event);
    const std::shared_ptr<CRStatusDlg> dialog = CurrentDialog();
    if (!dialog || !dialog->Handle()) return CreationFailed();

    SetLines("", "", "");
    {
        std::lock_guard lock(TheShown().mutex);
        TheShown().progress = {0, 0};
    }
    // A dialog that has gone meanwhile was never there.
    const auto refused = [&] { return dialog->Handle() ? RRET_FAILURE : CreationFailed(); };
    if (Send(dialog, kConfigure, 0, reinterpret_cast<win::LPARAM>(&configuration)) == kRefused) return refused();
    if (defaultFiles) {
        if (Send(dialog, kSetFile, reinterpret_cast<win::WPARAM>(kDefaultLeftToRight)) == kRefused ||
            Send(dialog, kSetFile + 1, reinterpret_cast<win::WPARAM>(kDefaultRightToLeft)) == kRefused)
            return refused();
    }
    if (!dialog->Handle()) return CreationFailed();
    g_showAnimation = configuration.showAnimation;
    g_showSelection = configuration.showSelection;
    return RRET_SUCCESS;
}

Configuration MakeConfiguration(const char* title, win::BOOL showAnimation, win::BOOL showSelection,
                                const char* column1, const char* column2, const char* column3) {
    Configuration c;
    c.title = title ? title : "";
    c.showAnimation = showAnimation != win::FALSE;
    c.showSelection = showSelection != win::FALSE;
    c.columns[0] = column1 ? column1 : "";
    c.columns[1] = column2 ? column2 : "";
    c.columns[2] = column3 ? column3 : "";
    return c;
}

}  // namespace

RRETURNCODE StartStatusDlg(const char* title, win::BOOL showAnimation, win::BOOL showSelectionList,
                           const char* columnTitle1, const char* columnTitle2, const char* columnTitle3) {
    return Start(MakeConfiguration(title, showAnimation, showSelectionList, columnTitle1, columnTitle2, columnTitle3),
                 true);
}

RRETURNCODE StartStatusDlgEx(const char* title, const char* cancelCaption, const char* cancelAcknowledged,
                             win::BOOL showAnimation, win::BOOL showSelectionList, const char* columnTitle1,
                             const char* columnTitle2, const char* columnTitle3) {
    Configuration c =
        MakeConfiguration(title, showAnimation, showSelectionList, columnTitle1, columnTitle2, columnTitle3);
    c.cancelCaption = cancelCaption ? cancelCaption : "";
    c.cancelAcknowledged = cancelAcknowledged ? cancelAcknowledged : "";
    return Start(c, false);
}

void qsutil::SetStatusEndWait(win::DWORD ms) { g_threadEndMs = ms; }

RRETURNCODE EndStatusDlg() {
    std::shared_ptr<CRStatusDlg> dialog;
    {
        std::lock_guard lock(TheState().mutex);
        if (TheState().thread) dialog = TheState().dialog;
    }
    if (!dialog) return RRET_SUCCESS;
    dialog->AllowClose();
    // A dialog thread that is stuck must not hold the worker for ever: the
    // close and the wait for the thread share one limit.
    const win::DWORD limit = g_threadEndMs;
    const win::DWORD start = win::GetTickCount();
    if (const win::HWND window = dialog->Handle()) {
        win::DWORD_PTR ignored = 0;
        if (!win::SendMessageTimeout(window, win::WM_CLOSE, 0, 0, win::SMTO_NORMAL, limit, &ignored))
            TraceAt(3, "EndStatusDlg : The dialog did not close. Error code - %d\n",
                    static_cast<int>(win::GetLastError()));
    }
    const win::DWORD spent = win::GetTickCount() - start;
    Reap(spent < limit ? limit - spent : 0);
    return RRET_SUCCESS;
}

RRETURNCODE ShowStatusDlg(win::BOOL show) {
    const auto dialog = Running("ShowStatusDlg");
    if (!dialog) return RRET_FAILURE;
    win::ShowWindow(dialog->Handle(), show ? win::SW_SHOW : win::SW_HIDE);
    return RRET_SUCCESS;
}

int IsStatusDialogActive() {
    plat::ui::PumpEvents();
    const auto dialog = CurrentDialog();
    return dialog && dialog->IsOpen() ? 1 : 0;
}

namespace {

// The worker asks for the Cancel once a record or more; the dialog keeps
// its own flag on its own thread, so the worker's queue is served at most
// every kWorkerPumpMs, enough for the windows it owns to stay responsive.
constexpr auto kWorkerPumpMs = std::chrono::milliseconds(20);

void PumpWorkerEvents() {
    thread_local std::chrono::steady_clock::time_point last;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kWorkerPumpMs) return;
    last = now;
    plat::ui::PumpEvents();
}

}  // namespace

int IsTranferAborted() {
    PumpWorkerEvents();
    const auto dialog = CurrentDialog();
    return dialog ? dialog->Cancelled() : 0;
}

RRETURNCODE UpdateStatusInfo(const char* line1, const char* line2, const char* line3, tagRPROGRESSINFO* progress) {
    if (IsTranferAborted()) return RRET_SUCCESS;
    {
        std::lock_guard lock(TheShown().mutex);
        const char* lines[3] = {line1, line2, line3};
        for (int i = 0; i < 3; ++i) {
            if (lines[i]) TheShown().lines[i] = qsutil::CutToCharacters(lines[i], kLineBytes);
        }
        if (progress) TheShown().progress = *progress;
    }
    PumpWorkerEvents();
    return RRET_SUCCESS;
}

RRETURNCODE EnableCancelButton(win::BOOL enable) {
    const auto dialog = Running("EnableCancelButton");
    if (!dialog) return RRET_FAILURE;
    return Send(dialog, kEnableCancel, enable ? 1 : 0) == kRefused ? RRET_FAILURE : RRET_SUCCESS;
}

namespace {

// Sends to a running dialog that shows an animation (or a selection list);
// 1 without one, 2 when the dialog refuses.
template <typename Act>
RRETURNCODE WithDialog(const std::atomic<bool>& shown, const char* function, Act act) {
    if (!shown) return RRET_NOTHING_DONE;
    const auto dialog = Running(function);
    if (!dialog) return RRET_FAILURE;
    return act(dialog);
}

}  // namespace

RRETURNCODE SetAVIDirection(RAVIDIRECTION direction) {
    return WithDialog(g_showAnimation, "SetAVIDirection", [&](const auto& dialog) {
        return Send(dialog, kSetDirection, direction) == kRefused ? RRET_FAILURE : RRET_SUCCESS;
    });
}

namespace {

// Asks the animation for a value of the dialog's; stored only on success.
template <typename Value>
RRETURNCODE AskAnimation(const char* function, win::UINT msg, Value& out) {
    return WithDialog(g_showAnimation, function, [&](const auto& dialog) {
        const win::LRESULT r = Send(dialog, msg);
        if (r == kRefused) return RRET_FAILURE;
        out = static_cast<Value>(r);
        return RRET_SUCCESS;
    });
}

}  // namespace

RRETURNCODE GetAVIDirection(RAVIDIRECTION& direction) { return AskAnimation("GetAVIDirection", kGetDirection, direction); }

RRETURNCODE SetAVIMode(RAVIMODE mode) {
    return WithDialog(g_showAnimation, "SetAVIMode", [&](const auto& dialog) {
        return Send(dialog, kSetMode, mode) == kRefused ? RRET_FAILURE : RRET_SUCCESS;
    });
}

RRETURNCODE GetAVIMode(RAVIMODE& mode) { return AskAnimation("GetAVIMode", kGetMode, mode); }

RRETURNCODE SetAVIFiles(const char* leftToRight, const char* rightToLeft, const char* bidirectional) {
    return WithDialog(g_showAnimation, "SetAVIFiles", [&](const auto& dialog) {
        const char* names[3] = {leftToRight, rightToLeft, bidirectional};
        for (win::UINT i = 0; i < 3; ++i) {
            if (names[i] && Send(dialog, kSetFile + i, reinterpret_cast<win::WPARAM>(names[i])) == kRefused)
                return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    });
}

RRETURNCODE GetAVIFiles(char* leftToRight, char* rightToLeft, char* bidirectional, int size1, int size2, int size3) {
    return WithDialog(g_showAnimation, "GetAVIFiles", [&](const auto& dialog) {
        char* buffers[3] = {leftToRight, rightToLeft, bidirectional};
        const int sizes[3] = {size1, size2, size3};
        for (win::UINT i = 0; i < 3; ++i) {
            const auto* path = reinterpret_cast<const char*>(Send(dialog, kGetFile + i));
            const size_t length = path && path != reinterpret_cast<const char*>(kRefused) ? std::strlen(path) : 0;
            if (!buffers[i] || sizes[i] <= 0 || length >= static_cast<size_t>(sizes[i])) {
                Trace("GetAVIFiles : Insufficient buffer length\n");
                return qsutil::Fail(QERR_BUFFER_TOO_SHORT);
            }
            std::memcpy(buffers[i], length ? path : "", length + 1);
        }
        return RRET_SUCCESS;
    });
}

RRETURNCODE AddSelection(const char* firstColumn, const char* secondColumn, int& index) {
    return WithDialog(g_showSelection, "AddSelection", [&](const auto& dialog) {
        const win::LRESULT r = Send(dialog, kAddSelection, reinterpret_cast<win::WPARAM>(firstColumn),
                                    reinterpret_cast<win::LPARAM>(secondColumn));
        if (r < 0) return RRET_FAILURE;
        index = static_cast<int>(r);
        return RRET_SUCCESS;
    });
}

RRETURNCODE UpdateSelection(int index, const char* text, RSTATUSDLGPHASE phase) {
    return WithDialog(g_showSelection, "UpdateSelection", [&](const auto& dialog) {
        // The message carries the index in its low word: a larger one would
        // name another row.
        if (index < 0 || index > 0xFFFF) {
            Trace("CRStatusDlg::OnUpdateSelection : Invalid selection index\n");
            return qsutil::Fail(QERR_SELECTION_INDEX);
        }
        const win::WPARAM w = (static_cast<win::WPARAM>(phase & 0xFFFF) << 16) | (static_cast<win::WPARAM>(index) & 0xFFFF);
        return Send(dialog, kUpdateSelection, w, reinterpret_cast<win::LPARAM>(text)) == kRefused ? RRET_FAILURE
                                                                                                  : RRET_SUCCESS;
    });
}

RRETURNCODE SetActiveSelection(int index) {
    return WithDialog(g_showSelection, "SetActiveSelection", [&](const auto& dialog) {
        return Send(dialog, kSetActiveSelection, static_cast<win::WPARAM>(index)) == kRefused ? RRET_FAILURE
                                                                                             : RRET_SUCCESS;
    });
}
