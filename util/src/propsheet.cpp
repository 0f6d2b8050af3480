// The wizard sheet with its own Finish button.
#include "qsutil/propsheet.h"

#include "qsutil/messages.h"
#include "win/window.h"

namespace {

using plat::ui::ControlKind;
using plat::ui::Rect;

// A wizard-style property sheet that lays out its own button row and ends the dialog from its own
// Finish button. OnInitDialog takes the position and size of Help as the anchor, puts Finish there
// and shifts the other buttons left, then PostWizardInit sets the first state of Back and Next
// from the active page. A click on Finish goes through OnCommand, where the active page's
// OnKillActive can veto the close.
constexpr win::UINT kFinishTextId = 4110;  // "&Finish"

CString Loaded(win::UINT id) {
    CString text;
    LoadQuenString(id, text);
    return text;
}

}  // namespace

CRPropertySheet::CRPropertySheet(win::UINT captionId, win::HWND parent, win::UINT firstPage)
    : PropertySheet(Loaded(captionId).GetString(), static_cast<int>(firstPage)), parent_(parent) {}

CRPropertySheet::CRPropertySheet(const char* caption, win::HWND parent, win::UINT firstPage)
    : PropertySheet(caption ? caption : "", static_cast<int>(firstPage)), parent_(parent) {}

CRPropertySheet::~CRPropertySheet() = default;

void CRPropertySheet::AddPage(plat::ui::PropertyPage* page, const char* title) {
    if (page && title) page->SetTitle(title);
    PropertySheet::AddPage(page);
}

// Gives the former state the other way round: 1 when the button was disabled before, 0 when it was
// enabled or does not exist.
int CRPropertySheet::EnableButton(int id, int enable) {
    Control c;
    if (!ControlState(id, &c)) return 0;
    EnableItem(id, enable != 0);
    return c.enabled ? 0 : 1;
}

int CRPropertySheet::DestroyWindow() {
    if (!Handle()) return 0;
    Destroy();
    return 1;
}

int CRPropertySheet::PostWizardInit() {
    EnableDisableButtons();
    return 1;
}

void CRPropertySheet::EnableDisableButtons() {
    const int active = GetActiveIndex();
    EnableItem(kBack, active != 0);
    // With three pages, Next is off at index 2, since 2 + 1 equals the page count.
    EnableItem(kNext, active + 1 != GetPageCount());
}

bool CRPropertySheet::OnInitDialog() {
    const bool result = PropertySheet::OnInitDialog();
    // Must be read before Help itself is moved below. With x = 400 and w = 80, Finish lands at
    // 400, Next at 310, Back at 230, Cancel at 140 and Help at 50.
    const Rect help = GetItemRect(kHelp);
    const int x = help.x, y = help.y, w = help.cx, h = help.cy;
    if (finishText_.IsEmpty()) finishText_ = Loaded(kFinishTextId);
    AddControl({ControlKind::Button, kFinish, finishText_.GetString(), {x, y, w, h}});
    MoveItem(kNext, {x - w - 10, y, w, h});
    MoveItem(kBack, {x - 2 * w - 10, y, w, h});
    MoveItem(kCancel, {x - 3 * w - 20, y, w, h});
    MoveItem(kHelp, {x - 4 * w - 30, y, w, h});
    PostWizardInit();
    return result;
}

bool CRPropertySheet::OnCommand(int id, int code) {
    if (id == kFinish && code == win::BN_CLICKED) {
        plat::ui::PropertyPage* page = GetActivePage();
        if (!page || page->OnKillActive()) EndDialog(win::IDOK);
    }
    return PropertySheet::OnCommand(id, code);
}
