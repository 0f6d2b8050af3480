// The transfer status dialog's window: its template and picture, how it
// lays itself out for what it shows, and the handlers of its messages.
//
// Invariant: this code runs on the dialog's thread only (see statusdlg.h);
// what it shows of the worker's lines and progress it reads under the lock
// of the shown state, at each refresh.
#include "statusdlg.h"

#include <algorithm>
#include <string>

#include "internal.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "win/icons.h"
#include "win/sync.h"
#include "win/window.h"

namespace qsutil::status {
namespace {

using plat::ui::ControlKind;

// The controls of dialog 129.
constexpr int kList = 1000;
// The placeholder is never drawn for its own sake once the dialog is configured: it marks the
// place of the animation control, which takes over its rectangle in OnConfigure.
constexpr int kPlaceholder = 1001;
constexpr int kLines[3] = {1002, 1003, 1004};
constexpr int kProgress = 1006;
constexpr int kAnimation = 123456;
constexpr int kCancel = win::IDCANCEL;

constexpr unsigned kRefreshTimer = 1234;
constexpr unsigned kRefreshMs = 500;
constexpr int kGap = 6;  // dialog units around what is hidden

// String ids for the Cancel caption and the acknowledgement, loaded only when the configuration
// leaves the matching text empty, as StartStatusDlg does.
constexpr win::UINT kCancelCaption = 0x1001;
constexpr win::UINT kCancelAcknowledged = 0x2010;

// The template holds the full layout with every part in place. OnConfigure only takes parts away
// and closes the gaps, so its arithmetic depends on these positions and heights, given in dialog
// units.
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
        // Pixels lie row by row with four bytes each: x = 2, y = 7 starts at byte (7 * 16 + 2) * 4
        // = 456.
        uint8_t* pixel = &image.rgba[static_cast<size_t>((y * kSize + x) * 4)];
        pixel[0] = 0, pixel[1] = 96, pixel[2] = 192, pixel[3] = 255;
    };
    for (int x = 2; x <= 13; ++x)
        for (int y = 7; y <= 8; ++y) set(x, y);
    // The head is two slanted strokes, two pixels wide, running back from the tip above and below
    // the shaft: d = 1 sets x = 12 and 11 in rows 6 and 9, d = 4 sets x = 9 and 8 in rows 3 and
    // 12.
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

}  // namespace

// Lines and progress pass from the worker to the dialog through this object. The reference comes
// back unlocked, so a caller takes its mutex before touching the fields.
Shown& TheShown() {
    static auto* shown = new Shown;  // outlives every thread that may still use it
    return *shown;
}

// All three lines change under one lock, so a refresh cannot show a mixture of old and new ones.
void SetLines(const std::string& line1, const std::string& line2, const std::string& line3) {
    std::lock_guard lock(TheShown().mutex);
    TheShown().lines[0] = line1;
    TheShown().lines[1] = line2;
    TheShown().lines[2] = line3;
}

// The event is only borrowed: Start creates it, waits for it and closes it.
CRStatusDlg::CRStatusDlg(win::HANDLE startEvent) : Dialog(StatusTemplate()), startEvent_(startEvent) {}

// Frees the images if OnClose has not done so; FreeImages clears the pointer, so they are not
// destroyed twice. The list control is left alone here, since its window may already be gone.
CRStatusDlg::~CRStatusDlg() {
    if (images_) win::ImageList_Destroy(images_);
}

bool CRStatusDlg::OnInitDialog() {
    savedWindow_ = GetCurrentWindow();
    SetCurrentWindow(Handle());
    timer_ = 0;
    for (int line : kLines) SetItemText(line, "");
    cancel_ = 0;
    // Signalled after the fields are reset, because it releases the worker waiting in Start, which
    // then sends kConfigure and may later read the cancel flag.
    win::SetEvent(startEvent_);
    return true;
}

// Runs on the dialog's thread while the sender waits in SendMessage, so the pointers carried in w
// and l need to stay valid only until the handler returns. Handlers copy the text they keep.
bool CRStatusDlg::OnMessage(win::UINT msg, win::WPARAM w, win::LPARAM l, win::LRESULT* result) {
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
    // The answer points into the dialog's own string and holds until that slot is set again.
    // GetAVIFiles keeps the dialog alive through its shared pointer and copies the text at once.
    case kGetFile:
    case kGetFile + 1:
    case kGetFile + 2:
        *result = reinterpret_cast<win::LRESULT>(files_[msg - kGetFile].c_str());
        return true;
    default: return false;
    }
}

// Copies the shared values under the lock and updates the controls after releasing it, so the
// worker never waits for the drawing.
void CRStatusDlg::OnTimer(unsigned id) {
    if (id != kRefreshTimer) return;
    std::string lines[3];
    tagRPROGRESSINFO progress;
    {
        std::lock_guard lock(TheShown().mutex);
        std::copy(std::begin(TheShown().lines), std::end(TheShown().lines), lines);
        progress = TheShown().progress;
    }
    for (int i = 0; i < 3; ++i) {
        // Writing only changed text spares the control a needless redraw at every tick.
        if (GetItemText(kLines[i]) != lines[i]) SetItemText(kLines[i], lines[i]);
    }
    // A total of zero or less means no known amount: the bar is hidden, and the division below
    // cannot meet a zero.
    if (progress.total <= 0) {
        ShowBar(false);
    } else {
        ShowBar(true);
        // Dividing as double keeps the fraction: 1 of 3 gives 33.3 and position 33. The clamp
        // holds 250 of 200 at 100.
        const double percent = static_cast<double>(progress.current) / progress.total * 100.0;
        SetPos(kProgress, static_cast<int>(std::clamp(percent, 0.0, 100.0)));
    }
}

// Cancelling does not close the dialog. It raises the flag that IsTranferAborted hands to the
// worker and shows the acknowledgement; the window stays until EndStatusDlg closes it.
void CRStatusDlg::OnCancel() {
    EnableItem(kCancel, false);
    // OnCancel can run more than once, for instance on repeated closes; the flag keeps the begin
    // and end of the wait cursor paired.
    if (!waitCursor_) {
        plat::ui::BeginWaitCursor();
        waitCursor_ = true;
    }
    cancel_ = 1;
    SetItemText(kLines[0], "");
    SetItemText(kLines[1], cancelAcknowledged_);
    SetItemText(kLines[2], "");
    // The shared lines get the same text as the controls, so they no longer hold the worker's last
    // status.
    SetLines("", cancelAcknowledged_, "");
    // The shared progress is not reset, so a further refresh would move the bar back from 0 to the
    // old percentage.
    StopTimer();
    SetPos(kProgress, 0);
    // The result is ignored, as a dialog without an animation refuses this.
    OnSetAVIMode(RAVI_STOP_FIRST_FRAME);
}

// A close counts as a Cancel until closing_ is set. EndStatusDlg calls AllowClose before it sends
// WM_CLOSE, which is how the worker's close gets through to the teardown below.
void CRStatusDlg::OnClose() {
    if (!closing_) {
        OnCancel();
        return;
    }
    CloseAnimation(kAnimation);
    ShowItem(kAnimation, false);
    animation_ = false;
    StopTimer();
    // Done before EndDialog because it still has to talk to the list control.
    FreeImages();
    SetCurrentWindow(savedWindow_);
    cancel_ = 0;
    if (waitCursor_) {
        plat::ui::EndWaitCursor();
        waitCursor_ = false;
    }
    // Comes last: StatusThread leaves its loop once the dialog is no longer open.
    EndDialog(0);
}

bool CRStatusDlg::HasAnimation(const char* function) {
    if (animation_) return true;
    Trace("%s : Invalid animate control error\n", function);
    SetLastQuenError(QERR_NO_ANIMATION);
    return false;
}

// Clearing timer_ makes a second call harmless, as when a cancelled dialog is closed later.
void CRStatusDlg::StopTimer() {
    if (timer_) KillTimer(timer_);
    timer_ = 0;
}

void CRStatusDlg::FreeImages() {
    if (!images_) return;
    // The list must let go of the images before they are destroyed, or it would keep a dead
    // handle.
    if (GetImageList(kList, win::LVSIL_SMALL) == images_) SetImageList(kList, win::LVSIL_SMALL, nullptr);
    win::ImageList_Destroy(images_);
    images_ = nullptr;
}

// Moves a control up (negative: down) by dy dialog units.
void CRStatusDlg::MoveUp(int id, int dy) {
    plat::ui::Rect r = GetItemRect(id);
    r.y -= dy;
    MoveItem(id, r);
}

// Shows or hides the progress bar; the Cancel button and the dialog's
// bottom follow.
void CRStatusDlg::ShowBar(bool show) {
    // The moves below are relative, so repeating them for an unchanged state would make the button
    // and the bottom drift at every refresh.
    if (show == IsItemVisible(kProgress)) return;
    // With the template's bar this is 14 + 6 = 20 units.
    const int dy = GetItemRect(kProgress).cy + kGap;
    ShowItem(kProgress, show);
    MoveUp(kCancel, show ? -dy : dy);
    int cx = 0, cy = 0;
    GetSize(&cx, &cy);
    SetSize(cx, show ? cy + dy : cy - dy);
}

// Fits the full template to the configuration by relative moves, so it counts on a fresh layout;
// Start sends it once, right after the dialog is created. The configuration belongs to the sender,
// and its texts are copied here.
win::LRESULT CRStatusDlg::OnConfigure(const Configuration* c) {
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

    // The height taken out above the status lines: 65 + 6 = 71 without the list, 27 + 6 = 33
    // without the animation, 65 + 27 + 6 = 98 without both, and 0 with both shown.
    int shift = 0;
    if (c->showSelection) {
        // The list's small images: one pixel wide and 16 high, holding
        // icon 144.
        FreeImages();
        images_ = win::ImageList_Create(1, 16, win::ILC_MASK, 2, 4);
        if (images_) {
            if (const win::HICON icon = SelectionIcon()) {
                win::ImageList_AddIcon(images_, icon);
                // The image list keeps its own copy of the picture, so the icon can go.
                win::DestroyIcon(icon);
            }
            SetImageList(kList, win::LVSIL_SMALL, images_);
        }
        // A list of 226 units is taken as 452 pixels, giving columns of 158, 158 and 131; the 5
        // pixels left over stay free.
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
        // Without the list the placeholder rises from 76 to 5, and the animation then takes that
        // rectangle.
        if (!c->showSelection) MoveUp(kPlaceholder, shift);
        MoveItem(kAnimation, GetItemRect(kPlaceholder));
    }
    if (shift > 0) {
        for (int line : kLines) MoveUp(line, shift);
        // The bar moves along although it is about to be hidden, because ShowBar later shows it
        // where it stands and shifts only the button and the bottom.
        MoveUp(kProgress, shift);
    }
    // The bar starts hidden: the Cancel button and the bottom move up.
    const int up = shift + GetItemRect(kProgress).cy + kGap;
    ShowItem(kProgress, false);
    MoveUp(kCancel, up);
    int cx = 0, cy = 0;
    GetSize(&cx, &cy);
    // With neither list nor animation, up is 98 + 20 = 118: the Cancel button goes from 181 to 63
    // and the height from 202 to 84, if the size is still the template's.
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
    // Set only once the timer runs, so StopTimer has nothing to kill after a failed start.
    timer_ = kRefreshTimer;
    TraceAt(5, "Exit CRStatusDlg::OnConfigure\n");
    return 1;
}

// Any value other than the two one-way directions selects the third file. The file must have been
// named before by kSetFile; Start names only the first two, and only for StartStatusDlg.
win::LRESULT CRStatusDlg::OnSetAVIDirection(RAVIDIRECTION direction) {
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
    // Recorded only after the file has opened, so kGetDirection does not report a direction that
    // failed.
    direction_ = direction;
    return 1;
}

win::LRESULT CRStatusDlg::OnSetAVIMode(RAVIMODE mode) {
    if (!HasAnimation("CRStatusDlg::OnSetAVIMode")) return kRefused;
    if (mode == RAVI_PLAY) PlayAnimation(kAnimation);
    if (mode == RAVI_STOP) StopAnimation(kAnimation, false);
    if (mode == RAVI_STOP_FIRST_FRAME) StopAnimation(kAnimation, true);
    mode_ = mode;
    return 1;
}

// Appends a row and returns its number, which the worker later passes to UpdateSelection. The
// third column stays unset until then; null texts become empty.
win::LRESULT CRStatusDlg::OnAddSelection(const char* first, const char* second) {
    const int row = InsertRow(kList, GetRowCount(kList), first ? first : "");
    if (row < 0) {
        Trace("CRStatusDlg::OnAddSelection : Unable to add selection\n");
        SetLastQuenError(QERR_STATUS_ADD);
        return kRefused;
    }
    SetCell(kList, row, 1, second ? second : "");
    return row;
}

win::LRESULT CRStatusDlg::OnUpdateSelection(int index, const char* text) {
    // No test for negative values is needed, as OnMessage passes only the low word, 0 to 65535.
    // With three rows, 0 to 2 are accepted.
    if (index >= GetRowCount(kList)) {
        Trace("CRStatusDlg::OnUpdateSelection : Invalid selection index\n");
        SetLastQuenError(QERR_SELECTION_INDEX);
        return kRefused;
    }
    SetCell(kList, index, 2, text ? text : "");
    return 1;
}

win::LRESULT CRStatusDlg::OnSetActiveSelection(int index) {
    // Here the whole index travels in the message, so a negative one such as -1 arrives as such
    // and must be caught.
    if (index < 0 || index >= GetRowCount(kList)) {
        SetLastQuenError(QERR_SELECTION_INDEX);
        return kRefused;
    }
    SetSelectedRow(kList, index);
    return 1;
}

win::LRESULT CRStatusDlg::OnSetAVIFile(int which, const char* name) {
    static const char* const kHandlers[3] = {"OnSetLeftToRightAVIFile", "OnSetRightToLeftAVIFile",
                                             "OnSetBiDirectionAVIFile"};
    if (!name) {
        Trace("CRStatusDlg::%s : Invalid AVI file\n", kHandlers[which]);
        SetLastQuenError(QERR_NO_ANIMATION_FILE);
        return kRefused;
    }
    CString folder, dir, path(name);
    if (GetAppPath(folder) != RRET_SUCCESS) return kRefused;
    // Only a bare file name is placed in the application's folder; one with a directory part, or
    // one whose directory cannot be determined, is kept as given. Whether the file can be opened
    // shows only in OnSetAVIDirection.
    if (GetDirname(name, dir) == RRET_SUCCESS && dir.IsEmpty()) JoinDirANDFilename(folder, name, path);
    files_[which] = path.GetString();
    return 1;
}

}  // namespace qsutil::status
