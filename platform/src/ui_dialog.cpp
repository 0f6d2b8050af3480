// The dialog model: the dialog's window ("#32770") and its handlers, modal
// and modeless runs, the dialog's own state (caption, visibility, menu bar,
// icon), its timers, and what a user does to its controls.
//
// The state is kept under m_ and read or changed from any thread; every
// change is reported to the back end (Changed) after the lock is let go.
// Handlers, hooks and notifications run on the dialog's thread: a call
// from elsewhere is carried there (RunOnDialogThread, SendMessage).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/paths.h"
#include "plat/ui.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "ui_internal.h"
#include "win/thread.h"
#include "win/window.h"

namespace plat::ui {

using namespace win;

namespace {

constexpr const char* kDialogClass = "#32770";
constexpr const char* kCustomClass = "QsCustomControl";

// The system gives one number per registered name, above the WM_USER range, so it cannot clash
// with a dialog's own messages.
UINT RunMessage() {
    static const UINT msg = RegisterWindowMessage("QS UI Run On Dialog Thread");
    return msg;
}

}  // namespace

bool Dialog::RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASS wc{};
        wc.lpszClassName = kDialogClass;
        // Room for one pointer at offset 0 of the window: the Dialog it belongs to, stored at
        // WM_NCCREATE and read by DialogProc and FromHandle.
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.lpfnWndProc = &Dialog::DialogProc;
        return RegisterClass(&wc) != 0;
    }();
    return registered;
}

bool Dialog::RegisterCustomClass() {
    static const bool registered = [] {
        WNDCLASS wc{};
        wc.lpszClassName = kCustomClass;
        wc.lpfnWndProc = &DefWindowProc;
        return RegisterClass(&wc) != 0;
    }();
    return registered;
}

// Members are set up in the order the class declares them, so tmpl_ must be declared before
// caption_, cx_ and cy_: they read tmpl_, not the parameter it was moved from.
Dialog::Dialog(DialogTemplate tmpl) : tmpl_(std::move(tmpl)), caption_(tmpl_.caption), cx_(tmpl_.cx), cy_(tmpl_.cy) {
    for (const ControlTemplate& t : tmpl_.controls) controls_.push_back(NewControl(t, tmpl_.pixels));
}

Dialog::Control Dialog::NewControl(const ControlTemplate& t, bool pixels) {
    Control c;
    c.tmpl = t;
    c.text = t.text;
    c.enabled = !(t.style & kDisabled);
    c.visible = !(t.style & kHidden);
    // Until a back end shows it: the classic dialog font's 7 x 13 pixels.
    c.clientCx = std::max(0, pixels ? t.rect.cx : t.rect.cx * 7 / 4);
    // Dialog units are quarters of the character width and eighths of its height, cut down to
    // whole pixels: 50 x 14 units give 50 * 7 / 4 = 87 by 14 * 13 / 8 = 22. Templates in pixels
    // skip this.
    c.clientCy = std::max(0, pixels ? t.rect.cy : t.rect.cy * 13 / 8);
    return c;
}

// The messages DestroyWindow sends find no Dialog once the pointer is cleared. Shut still reaches
// the window's thread, because DialogProc handles RunMessage before it tests the pointer, and Shut
// clears hwnd_ itself, as WM_NCDESTROY no longer can.
Dialog::~Dialog() {
    HWND h = Handle();
    if (!h) return;
    // The subclass is gone: no handler runs from here on.
    SetWindowLongPtr(h, 0, 0);
    {
        std::lock_guard lk(m_);
        if (!ended_) {
            ended_ = true;
            result_ = -1;
        }
    }
    if (view_) view_->Ended(*this);
    RunOnDialogThread([this] { Shut(); });
}

// The class is compared before slot 0 is read, since windows of other classes may keep something
// else there or have no such bytes.
Dialog* Dialog::FromHandle(HWND hwnd) {
    char cls[16];
    if (!IsWindow(hwnd) || GetClassName(hwnd, cls, sizeof cls) == 0 || std::strcmp(cls, kDialogClass) != 0)
        return nullptr;
    return reinterpret_cast<Dialog*>(GetWindowLongPtr(hwnd, 0));
}

LRESULT Dialog::DialogProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCT*>(l);
        SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return TRUE;
    }
    auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtr(hwnd, 0));
    // l is the address of the caller's function object. It stays alive because SendMessage in
    // RunOnDialogThread returns only after this branch has.
    if (msg == RunMessage() && l) {
        (*reinterpret_cast<const std::function<void()>*>(l))();
        return 0;
    }
    if (!d) return msg == WM_CLOSE ? 0 : DefWindowProc(hwnd, msg, w, l);
    switch (msg) {
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT));
    case WM_INITDIALOG:
        return d->OnInitDialog() ? TRUE : FALSE;
    case WM_COMMAND:
        d->OnCommand(LOWORD(w), HIWORD(w));
        return 0;
    case WM_TIMER:
        d->OnTimer(static_cast<unsigned>(w));
        return 0;
    case WM_ACTIVATE:
        if (w == WA_ACTIVE && d->view_) d->view_->BringToFront(*d);
        return 0;
    case WM_CLOSE:
        d->OnClose();
        return 0;
    case WM_DESTROY:
        d->OnDestroy();
        return 0;
    case WM_NCDESTROY: {
        // The last message a window gets. Clearing both links here also covers a window destroyed
        // from outside Shut, for instance along with its owner.
        SetWindowLongPtr(hwnd, 0, 0);
        std::lock_guard lk(d->m_);
        d->hwnd_ = nullptr;
        return 0;
    }
    default: {
        LRESULT r = 0;
        if (d->OnMessage(msg, w, l, &r)) return r;
        return DefWindowProc(hwnd, msg, w, l);
    }
    }
}

bool Dialog::OnCommand(int id, int code) {
    // BN_CLICKED is 0, the same code a menu choice carries, so a menu item with the id IDOK or
    // IDCANCEL ends up here as well.
    if (code != BN_CLICKED) return false;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

bool Dialog::OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

// ---- running ----

int Dialog::DoModal(HWND owner) { return detail::RunModal(*this, owner); }

bool Dialog::Create(HWND owner) { return detail::ShowModeless(*this, owner); }

// Ends the dialog with -1 unless a result is already set. A modeless window is destroyed before
// this returns; a modal one is left standing here.
void Dialog::Destroy() {
    {
        std::lock_guard lk(m_);
        if (!hwnd_) return;
        if (!ended_) {
            ended_ = true;
            result_ = -1;
        }
    }
    if (view_) view_->Ended(*this);
    if (!modal_) RunOnDialogThread([this] { Shut(); });
}

void Dialog::EndDialog(int result) {
    HWND h;
    {
        std::lock_guard lk(m_);
        if (ended_ || !hwnd_) return;
        ended_ = true;
        result_ = result;
        h = hwnd_;
    }
    if (view_) view_->Ended(*this);
    // The modeless branch destroys the window before EndDialog returns, so a handler that calls it
    // comes back with its window already gone.
    if (modal_)
        PostMessage(h, WM_NULL, 0, 0);  // wakes a modal loop that waits for messages
    else
        RunOnDialogThread([this] { Shut(); });
}

bool Dialog::IsOpen() const {
    std::lock_guard lk(m_);
    return hwnd_ != nullptr && !ended_;
}

int Dialog::Result() const {
    std::lock_guard lk(m_);
    return result_;
}

HWND Dialog::Handle() const {
    std::lock_guard lk(m_);
    return hwnd_;
}

bool Dialog::IsModal() const {
    std::lock_guard lk(m_);
    return modal_;
}

bool Dialog::Ended() const {
    std::lock_guard lk(m_);
    return ended_;
}

// Runs fn on the thread that owns the window and returns when it is done, so callers may capture
// locals by reference. Do not call it holding m_: the dialog's thread may need that lock to finish
// fn, and both would wait forever.
void Dialog::RunOnDialogThread(const std::function<void()>& fn) {
    HWND h = Handle();
    // Without a window fn runs right here, which is why lambdas such as SetTimer's check Handle()
    // again.
    if (!h || GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) {
        fn();
        return;
    }
    SendMessage(h, RunMessage(), 0, reinterpret_cast<LPARAM>(&fn));
}

bool Dialog::Open(Backend* view, HWND owner, bool modal) {
    if (!RegisterWindowClass()) return false;
    if (owner && !IsWindow(owner)) owner = nullptr;
    {
        // Set before CreateWindowEx, because creation already sends messages that DialogProc
        // passes on, and WM_ACTIVATE reads view_. Resetting ended_ and result_ lets the same
        // object be opened again.
        std::lock_guard lk(m_);
        view_ = view;
        modal_ = modal;
        ended_ = false;
        result_ = -1;
    }
    DWORD style = (tmpl_.child  ? WS_CHILD
                   : tmpl_.popup ? WS_POPUP | WS_DLGFRAME
                                 : WS_POPUP | WS_CAPTION | WS_SYSMENU) |
                  (tmpl_.hidden ? 0 : WS_VISIBLE);
    HWND h = CreateWindowEx(0, kDialogClass, GetCaption().c_str(), style, 0, 0, cx_, cy_, owner, nullptr,
                            nullptr, this);
    if (!h) {
        std::lock_guard lk(m_);
        view_ = nullptr;
        return false;
    }
    {
        std::lock_guard lk(m_);
        hwnd_ = h;
    }
    // Custom controls: plain windows for the program to take over, placed
    // as the classic dialog font (7 × 13 pixels) would place them until
    // the back end shows them.
    for (const ControlTemplate& t : tmpl_.controls) {
        if (t.kind != ControlKind::Custom || !RegisterCustomClass()) continue;
        const DWORD cs = WS_CHILD | (t.style & kHidden ? 0 : WS_VISIBLE) | (t.style & kDisabled ? WS_DISABLED : 0) |
                         (t.style & kBorder ? WS_BORDER : 0);
        CreateWindowEx(0, kCustomClass, t.text.c_str(), cs, t.rect.x * 7 / 4, t.rect.y * 13 / 8, t.rect.cx * 7 / 4,
                       t.rect.cy * 13 / 8, h, reinterpret_cast<HMENU>(static_cast<intptr_t>(t.id)), nullptr, nullptr);
    }
    if (view) view->WindowsCreated(*this);
    // Sent by hand, as CreateWindowEx does not send it. The custom windows have been created and
    // the back end told by now, so OnInitDialog can build on both.
    SendMessage(h, WM_INITDIALOG, 0, 0);
    return true;
}

// Must run on the window's thread, since DestroyWindow works only there. The lock is taken after
// that call because it runs DialogProc, where WM_NCDESTROY locks m_ too.
void Dialog::Shut() {
    HWND h = Handle();
    if (h && !IsModal()) detail::RecordDialog(*this, CallKind::ModelessDialog);
    if (h) DestroyWindow(h);
    std::lock_guard lk(m_);
    hwnd_ = nullptr;
    view_ = nullptr;
    viewData_ = nullptr;
}

// ---- state ----

Dialog::Control* Dialog::Find(int id) {
    // The caller must hold m_ and use the pointer no longer than that. If an id occurs twice, the
    // first control answers.
    for (Control& c : controls_)
        if (c.tmpl.id == id) return &c;
    return nullptr;
}

const Dialog::Control* Dialog::Find(int id) const {
    for (const Control& c : controls_)
        if (c.tmpl.id == id) return &c;
    return nullptr;
}

// Id 0 stands for the dialog itself rather than a control.
void Dialog::Changed(int id) {
    Backend* view;
    {
        std::lock_guard lk(m_);
        view = view_;
    }
    if (view) view->Changed(*this, id);
}

bool Dialog::ControlState(int id, Control* out) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c) return false;
    *out = *c;
    return true;
}

std::vector<Dialog::Control> Dialog::Controls() const {
    std::lock_guard lk(m_);
    return controls_;
}

std::string Dialog::GetCaption() const {
    std::lock_guard lk(m_);
    return caption_;
}

void Dialog::ShowDialog(bool show) {
    HWND h;
    {
        std::lock_guard lk(m_);
        shown_ = show;
        h = hwnd_;
    }
    if (h) RunOnDialogThread([&] { ShowWindow(h, show ? SW_SHOW : SW_HIDE); });
    Changed(0);
}

bool Dialog::IsDialogShown() const {
    std::lock_guard lk(m_);
    return shown_;
}

void Dialog::EnableDialog(bool enable) {
    {
        std::lock_guard lk(m_);
        enabled_ = enable;
    }
    Changed(0);
}

bool Dialog::IsDialogEnabled() const {
    std::lock_guard lk(m_);
    return enabled_;
}

void Dialog::SetMenuBar(std::vector<MenuBarItem> bar) {
    {
        std::lock_guard lk(m_);
        menuBar_ = std::move(bar);
    }
    Changed(0);
}

std::vector<Dialog::MenuBarItem> Dialog::GetMenuBar() const {
    std::lock_guard lk(m_);
    return menuBar_;
}

void Dialog::SetMenuBarTitle(int index, std::string_view title) {
    {
        std::lock_guard lk(m_);
        if (index < 0 || index >= static_cast<int>(menuBar_.size())) return;
        menuBar_[static_cast<size_t>(index)].title = title;
    }
    Changed(0);
}

bool Dialog::OpenMenu(int index) {
    HMENU menu = nullptr;
    {
        std::lock_guard lk(m_);
        if (index < 0 || index >= static_cast<int>(menuBar_.size())) return false;
        menu = menuBar_[static_cast<size_t>(index)].menu;
    }
    RunOnDialogThread([&] {
        // Lets the program tick or grey items before the menu is used. The low word of lParam is
        // the menu's place in the bar.
        if (HWND h = Handle())
            SendMessage(h, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), static_cast<LPARAM>(index));
    });
    return true;
}

bool Dialog::ChooseMenuItem(int id) {
    bool usable = false;
    for (const MenuBarItem& m : GetMenuBar()) {
        // Asked by command, GetMenuState also looks through submenus and gives -1 when the id is
        // not there. One usable match among the menus is enough.
        const UINT state = GetMenuState(m.menu, static_cast<UINT>(id), MF_BYCOMMAND);
        if (state != static_cast<UINT>(-1) && !(state & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) usable = true;
    }
    if (!usable) return false;
    RunOnDialogThread([&] {
        if (HWND h = Handle()) SendMessage(h, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    });
    return true;
}

void Dialog::SetIcon(HICON icon) {
    {
        std::lock_guard lk(m_);
        icon_ = icon;
    }
    Changed(0);
}

HICON Dialog::GetIcon() const {
    std::lock_guard lk(m_);
    return icon_;
}

void Dialog::SetCaption(std::string_view text) {
    HWND h;
    {
        std::lock_guard lk(m_);
        caption_ = text;
        h = hwnd_;
    }
    // The copy supplies the closing zero that a string_view need not have.
    if (h) RunOnDialogThread([&] { SetWindowText(h, std::string(text).c_str()); });
    Changed(0);
}

bool Dialog::SetTimer(unsigned id, unsigned ms) {
    bool ok = false;
    RunOnDialogThread([&] {
        HWND h = Handle();
        // A timer has to be set on the thread that owns the window. win:: is needed because the
        // member of the same name hides the API call. Ticks arrive as WM_TIMER and reach OnTimer.
        ok = h && win::SetTimer(h, id, ms, nullptr) != 0;
    });
    return ok;
}

void Dialog::KillTimer(unsigned id) {
    RunOnDialogThread([&] {
        if (HWND h = Handle()) win::KillTimer(h, id);
    });
}

// ---- user actions ----

void Dialog::Notify(int id, int code) {
    // SendMessage waits, so the program's handler has run when Notify returns. Id and code are cut
    // to 16 bits: id 70000 would arrive as 4464.
    if (HWND h = Handle())
        SendMessage(h, WM_COMMAND, MAKELONG(static_cast<WORD>(id), static_cast<WORD>(code)), 0);
}

namespace {
bool Usable(const Dialog::Control& c) { return c.enabled && c.visible; }
}  // namespace

void Dialog::Click(int id) {
    RunOnDialogThread([&] {
        Control c;
        if (!ControlState(id, &c) || !Usable(c)) return;
        if (c.tmpl.kind == ControlKind::CheckBox) {
            // Three states go round 0, 1, 2, 0; two states flip, and anything but 0 flips to 0.
            const int next = (c.tmpl.style & kThreeState) ? (c.check + 1) % 3 : (c.check ? 0 : 1);
            UserChecked(id, next);
        } else if (c.tmpl.kind == ControlKind::Radio) {
            UserChecked(id, BST_CHECKED);
        } else {
            UserClicked(id);
        }
    });
}

void Dialog::Type(int id, std::string_view text) {
    RunOnDialogThread([&] {
        Control c;
        if (!ControlState(id, &c) || !Usable(c) || (c.tmpl.style & kReadOnly)) return;
        std::string_view typed = text;
        // The limit counts bytes: with maxLength 5, "abcdefg" becomes "abcde". 0 or less means no
        // limit.
        if (c.tmpl.maxLength > 0 && typed.size() > static_cast<size_t>(c.tmpl.maxLength))
            typed = typed.substr(0, static_cast<size_t>(c.tmpl.maxLength));
        // The new text replaces the old one. SetItemText tells the back end, while UserEdited just
        // sends EN_CHANGE, so both are needed.
        SetItemText(id, typed);
        UserEdited(id, typed);
    });
}

void Dialog::Choose(int id, int index) {
    RunOnDialogThread([&] {
        Control c;
        if (!ControlState(id, &c) || !Usable(c)) return;
        SetCurSel(id, index);
        // Read back because SetCurSel turns an index out of range into -1: choosing 9 of 3 items
        // clears the selection, and the handler is still notified.
        UserSelected(id, GetCurSel(id));
    });
}

void Dialog::Close() {
    if (HWND h = Handle()) SendMessage(h, WM_CLOSE, 0, 0);
}

void Dialog::UserEdited(int id, std::string_view text) {
    {
        std::lock_guard lk(m_);
        if (Control* c = Find(id)) c->text = text;
    }
    Notify(id, EN_CHANGE);
}

// State first, then the notification, so that a handler asking GetCheck sees the new value.
// SetCheck also unchecks the other radios of the group.
void Dialog::UserChecked(int id, int state) {
    SetCheck(id, state);
    Notify(id, BN_CLICKED);
}

void Dialog::UserSelected(int id, int index) {
    Control c;
    if (!ControlState(id, &c)) return;
    {
        std::lock_guard lk(m_);
        if (Control* p = Find(id)) {
            p->selection = index;
            if (p->tmpl.kind == ControlKind::ComboBox)
                p->text = index >= 0 && index < static_cast<int>(p->items.size())
                              ? p->items[static_cast<size_t>(index)].text
                              : std::string();
        }
    }
    Notify(id, c.tmpl.kind == ControlKind::ComboBox ? CBN_SELCHANGE : LBN_SELCHANGE);
}

void Dialog::UserClicked(int id) { Notify(id, BN_CLICKED); }

void Dialog::Spin(int id, int delta) {
    RunOnDialogThread([&] {
        Control c;
        if (!ControlState(id, &c) || !Usable(c) || c.tmpl.kind != ControlKind::Spin) return;
        UserSpun(id, delta);
    });
}

void Dialog::UserSpun(int id, int delta) {
    // The buddy is the edit just before the spin control; its number is
    // where the arrows start from.
    int buddy = 0;
    int pos = 0;
    {
        std::lock_guard lk(m_);
        for (size_t i = 0; i < controls_.size(); ++i) {
            if (controls_[i].tmpl.id != id) continue;
            Control& spin = controls_[i];
            pos = spin.pos;
            if (i > 0 && controls_[i - 1].tmpl.kind == ControlKind::Edit) {
                buddy = controls_[i - 1].tmpl.id;
                char* end = nullptr;
                const long typed = std::strtol(controls_[i - 1].text.c_str(), &end, 10);
                // end moves past the start when a number was read; otherwise the spin's own pos
                // stays the start. Clamping as long comes before the cast to int. With range 0 to
                // 100, a typed 500 counts as 100, and a delta of -1 gives 99.
                if (end != controls_[i - 1].text.c_str()) pos = static_cast<int>(std::clamp<long>(typed, spin.low, spin.high));
            }
            pos = std::clamp(pos + delta, spin.low, spin.high);
            spin.pos = pos;
        }
    }
    Changed(id);
    if (buddy) {
        const std::string text = std::to_string(pos);
        SetItemText(buddy, text);
        // The program hears EN_CHANGE from the buddy first and WM_VSCROLL after it. DialogProc has
        // no case for WM_VSCROLL, so that one goes to OnMessage.
        UserEdited(buddy, text);
    }
    if (HWND h = Handle())
        SendMessage(h, WM_VSCROLL, MAKEWPARAM(delta > 0 ? SB_LINEUP : SB_LINEDOWN, pos), 0);
}

}  // namespace plat::ui
