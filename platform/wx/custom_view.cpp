// A custom control of a dialog shown by the toolkit: a window whose
// drawing host serves the window layer's tree under the control. The tree
// paints into a back buffer through the suite's drawing calls; the window
// shows the buffer, turns the toolkit's mouse, key and focus events into
// the window messages the tree expects, follows its capture and cursor,
// shows its popup menus, and shows its scroll bar controls as real scroll
// bars. Everything runs on the GUI thread, which runs the dialog.
#include "wx_common.h"
#include "buffer_surface.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>

#include <algorithm>

#include "plat/surface.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "win/messages.h"

namespace plat::uiwx {

using namespace win;

namespace {

// GetClassName cuts a long name to the 15 characters that fit here, which cannot make it equal to
// the nine of "SCROLLBAR". The comparison is case-sensitive, and a failed call counts as no scroll
// bar.
bool IsScrollBarWindow(HWND hwnd) {
    char name[16] = {};
    return GetClassName(hwnd, name, sizeof name) > 0 && std::string_view(name) == "SCROLLBAR";
}

// Toolkit key codes as virtual keys; 0 for keys the tree does not take.
int VirtualKey(int code) {
    switch (code) {
    case WXK_LEFT: case WXK_NUMPAD_LEFT: return VK_LEFT;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT: return VK_RIGHT;
    case WXK_UP: case WXK_NUMPAD_UP: return VK_UP;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: return VK_DOWN;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return VK_PRIOR;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return VK_NEXT;
    case WXK_HOME: case WXK_NUMPAD_HOME: return VK_HOME;
    case WXK_END: case WXK_NUMPAD_END: return VK_END;
    case WXK_INSERT: return VK_INSERT;
    case WXK_DELETE: return VK_DELETE;
    case WXK_BACK: return VK_BACK;
    case WXK_SPACE: return VK_SPACE;
    case WXK_ESCAPE: return VK_ESCAPE;
    case WXK_F1: return VK_F1;
    default: break;
    }
    // For letters and digits the toolkit's key codes equal the virtual keys, and key events carry
    // letters as capitals, so 'A' (65) passes through unchanged.
    if (code >= 'A' && code <= 'Z') return code;
    if (code >= '0' && code <= '9') return code;
    // OnKey takes 0 to mean the key is not the tree's and skips the event, so the toolkit still
    // handles it.
    return 0;
}

}  // namespace

// ---- the custom control's window ----

CustomView::CustomView(wxWindow* parent, int controlId)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE),
      controlId_(controlId),
      surface_(std::make_unique<BufferSurface>(this)) {
    // With this style the toolkit does not erase the background before a paint event; OnPaint
    // covers it with the buffer, which avoids flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CustomView::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        SyncPlace();
        e.Skip();
    });
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) {
        SyncPlace();
        e.Skip();
    });
    // The second press of a double click arrives as its own event type in place of a plain press,
    // so the DCLICK types have to be bound too.
    for (const wxEventTypeTag<wxMouseEvent>& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
                                   wxEVT_RIGHT_DCLICK, wxEVT_MOTION})
        Bind(type, &CustomView::OnMouse, this);
    // The toolkit demands this handler of a window that captures the mouse. The tree's capture is
    // dropped along with the toolkit's, but not one held by a window outside this tree.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        if (HWND capture = win::GetCapture(); capture && InTree(capture)) win::ReleaseCapture();
    });
    Bind(wxEVT_KEY_DOWN, &CustomView::OnKey, this);
    Bind(wxEVT_KEY_UP, &CustomView::OnKey, this);
    Bind(wxEVT_CHAR, &CustomView::OnChar, this);
    // Focus goes to the root unless a window of the tree already has it, so a focused child keeps
    // it.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        if (root_ && win::IsWindow(root_) && !InTree(win::GetFocus())) win::SetFocus(root_);
        e.Skip();
    });
    // The InTree check leaves alone a focus that has already moved to a window outside this tree.
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        if (root_ && InTree(win::GetFocus())) win::SetFocus(nullptr);
        e.Skip();
    });
}

// The window layer holds a pointer to this object as host, so it has to be taken back before the
// object goes.
CustomView::~CustomView() { Detach(); }

// A null or dead root leaves the view detached, since the old tree is let go first. The host is
// registered before SyncPlace moves and invalidates the root, so it is in place for the calls this
// may bring.
void CustomView::Attach(HWND root) {
    Detach();
    if (!root || !win::IsWindow(root)) return;
    root_ = root;
    plat::AttachWindowHost(root_, this);
    SyncPlace();
}

// Can be called repeatedly, with or without a root. The host is cleared just when it is still this
// view: if another view has taken the window over, its registration must stay. The toolkit bars go
// too, as their handles belong to the old tree.
void CustomView::Detach() {
    if (root_ && win::IsWindow(root_) && plat::FindWindowHost(root_) == this) plat::AttachWindowHost(root_, nullptr);
    root_ = nullptr;
    for (auto& [hwnd, bar] : bars_) bar->Destroy();
    bars_.clear();
}

// Both tests matter: the window must be served by this host, and the top window found for it must
// be the current root. A null handle or a detached view gives false.
bool CustomView::InTree(HWND hwnd) const {
    if (!root_ || !hwnd) return false;
    HWND found = nullptr;
    return plat::FindWindowHost(hwnd, &found) == this && found == root_;
}

// Makes the root's rectangle equal to the control's and the buffer's size equal to the client
// area. The root is moved only on a difference, so a call that finds things in place does not set
// off another round of move handling.
void CustomView::SyncPlace() {
    if (!root_ || !win::IsWindow(root_)) return;
    const wxRect r = GetRect();
    RECT now{};
    win::GetWindowRect(root_, &now);
    // GetWindowRect gives screen coordinates while GetRect is relative to the parent, so the
    // parent's client origin is taken off: a left edge at 130 under a parent at 100 becomes 30.
    // Without a parent the origin stays 0.
    POINT origin{0, 0};
    if (HWND parent = win::GetParent(root_)) win::ClientToScreen(parent, &origin);
    OffsetRect(&now, -origin.x, -origin.y);
    if (now.left != r.x || now.top != r.y || now.right - now.left != r.width || now.bottom - now.top != r.height)
        win::MoveWindow(root_, r.x, r.y, r.width, r.height, TRUE);
    const wxSize size = GetClientSize();
    // The resized buffer has lost its picture, so the whole tree is invalidated, children and
    // backgrounds included. The size is stored first, so that PaintTree finds it matching and does
    // not come back here.
    if (size != bufferSize_) {
        bufferSize_ = size;
        surface_->Resize(size.x, size.y, ToColour(win::GetSysColor(COLOR_3DFACE)));
        win::RedrawWindow(root_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    ScheduleRepaint();
}

plat::Surface& CustomView::GetSurface() { return *surface_; }

// Painting first brings the recorded texts up to date even if a repaint is still queued.
std::vector<std::string> CustomView::ShownTexts() {
    PaintTree();
    return surface_->Texts();
}

void CustomView::Invalidated(HWND) { ScheduleRepaint(); }

// Gathers a burst of invalidations into one repaint. CallAfter runs the lambda from the event loop
// once the current handler has returned, so the tree is not painted in the middle of its own
// message handling.
void CustomView::ScheduleRepaint() {
    if (repaintPending_) return;
    repaintPending_ = true;
    CallAfter([this] {
        PaintTree();
        Refresh(false);
    });
}

void CustomView::PaintTree() {
    // Cleared before painting, and even without a root: an invalidation raised while the tree
    // paints can then queue another pass, and the flag cannot stay stuck.
    repaintPending_ = false;
    if (!root_ || !win::IsWindow(root_)) return;
    // A paint can come before the size event is handled; the buffer has to fit before the tree
    // draws into it.
    if (bufferSize_ != GetClientSize()) SyncPlace();
    win::RedrawWindow(root_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void CustomView::OnPaint(wxPaintEvent&) {
    // The toolkit requires a paint DC in a paint handler even if nothing is drawn. The tree itself
    // paints into the buffer, not into this DC.
    wxPaintDC dc(this);
    PaintTree();
    dc.DrawBitmap(surface_->Buffer(), 0, 0, false);
    if (root_ && win::IsWindow(root_) && (win::GetWindowLongPtr(root_, GWL_STYLE) & WS_BORDER)) {
        const wxSize s = GetClientSize();
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW)));
        // The outline goes over the copied picture, so the rectangle must not be filled.
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(0, 0, s.x, s.y);
    }
}

void CustomView::Moved(HWND hwnd) {
    // A scroll bar window not met before gets its toolkit bar here. The loop below passes handles
    // that are already keys, so SyncBar adds nothing to the map while it is being walked.
    if (hwnd == root_ || IsScrollBarWindow(hwnd)) SyncBar(hwnd);
    // Children moved inside the tree: the bars under them follow.
    for (auto& [bar, view] : bars_) SyncBar(bar);
    ScheduleRepaint();
}

void CustomView::ScrollBarChanged(HWND hwnd) { SyncBar(hwnd); }

// The entry must go with the window, since a handle value may be used again. A SyncBar still
// queued for the handle finds no window and returns without making a new bar.
void CustomView::Destroyed(HWND hwnd) {
    auto it = bars_.find(hwnd);
    if (it != bars_.end()) {
        it->second->Destroy();
        bars_.erase(it);
    }
    if (hwnd == root_) root_ = nullptr;
}

// Creates the toolkit bar for a scroll bar window on first sight, then copies place, visibility,
// range and enabled state from the window to it. The window layer holds the truth; the toolkit bar
// just mirrors it.
void CustomView::SyncBar(HWND hwnd) {
    if (!hwnd || hwnd == root_ || !win::IsWindow(hwnd) || !IsScrollBarWindow(hwnd)) return;
    const bool vertical = (win::GetWindowLongPtr(hwnd, GWL_STYLE) & SBS_VERT) != 0;
    // A reference to the map's slot, which is null for a new key, so the assignment below also
    // stores the bar.
    wxScrollBar*& bar = bars_[hwnd];
    if (!bar) {
        bar = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, vertical ? wxSB_VERTICAL : wxSB_HORIZONTAL);
        bar->Bind(wxEVT_SCROLL_LINEUP, [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_LINEUP, e); });
        bar->Bind(wxEVT_SCROLL_LINEDOWN, [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_LINEDOWN, e); });
        bar->Bind(wxEVT_SCROLL_PAGEUP, [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_PAGEUP, e); });
        bar->Bind(wxEVT_SCROLL_PAGEDOWN, [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_PAGEDOWN, e); });
        bar->Bind(wxEVT_SCROLL_TOP, [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_TOP, e); });
        bar->Bind(wxEVT_SCROLL_BOTTOM, [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_BOTTOM, e); });
        bar->Bind(wxEVT_SCROLL_THUMBTRACK, [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_THUMBTRACK, e); });
        bar->Bind(wxEVT_SCROLL_THUMBRELEASE,
                  [this, hwnd](wxScrollEvent& e) { ScrollAction(hwnd, SB_THUMBPOSITION, e); });
    }
    // Its place in the root, and whether it and every window up to the root show.
    bool shown = true;
    // Toolkit bars are direct children of this control, so a hidden window between the bar and the
    // root would not hide them by itself. The root's own visibility is not looked at.
    for (HWND h = hwnd; h && h != root_; h = win::GetParent(h)) shown = shown && IsWindowVisible(h);
    RECT client{};
    win::GetClientRect(hwnd, &client);
    const POINT origin = plat::ClientOriginInRoot(hwnd);
    shown = shown && client.right > 0 && client.bottom > 0;
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    win::GetScrollInfo(hwnd, SB_CTL, &si);
    // Changes made to the bar from here on may raise scroll events; ScrollAction ignores them
    // while this is set, so they do not reach the tree as user actions.
    syncing_ = true;
    if (shown) {
        bar->SetSize(origin.x, origin.y, client.right, client.bottom);
        // The window's range includes both ends, while the toolkit counts units from 0. With nMin
        // 10, nMax 59 and nPos 30 the range is 50 and the thumb stands at 20.
        const int range = std::max(0, si.nMax - si.nMin + 1);
        const int page = std::max(1, static_cast<int>(si.nPage));
        if (bar->GetRange() != range || bar->GetThumbSize() != page || bar->GetThumbPosition() != si.nPos - si.nMin)
            bar->SetScrollbar(si.nPos - si.nMin, page, std::max(range, page), page, true);
        // When the page covers the range there is nothing to scroll: range 5 with page 10 disables
        // the bar, range 100 with page 10 leaves it usable.
        bar->Enable(!(win::GetWindowLongPtr(hwnd, GWL_STYLE) & WS_DISABLED) && range > page);
    }
    bar->Show(shown);
    syncing_ = false;
}

// Turns a toolkit scroll event into the message a scroll bar control sends its parent, with the
// bar's handle in LPARAM. Adding nMin undoes the shift made in SyncBar: thumb 20 with nMin 10 is
// position 30.
void CustomView::ScrollAction(HWND bar, int code, wxScrollEvent& e) {
    if (syncing_ || !win::IsWindow(bar)) return;
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    win::GetScrollInfo(bar, SB_CTL, &si);
    const int position = e.GetPosition() + si.nMin;
    HWND parent = win::GetParent(bar);
    const bool vertical = (win::GetWindowLongPtr(bar, GWL_STYLE) & SBS_VERT) != 0;
    win::SendMessage(parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(bar));
    // The tree sets the position it takes; the bar shows that one (not
    // while the thumb is dragged).
    if (code != SB_THUMBTRACK) CallAfter([this, bar] { SyncBar(bar); });
}

// The toolkit's capture must be taken and released in pairs, hence the HasCapture checks. Capture
// passing from one window of the tree to another changes nothing here.
void CustomView::CaptureChanged(HWND hwnd) {
    if (hwnd && !HasCapture())
        CaptureMouse();
    else if (!hwnd && HasCapture())
        ReleaseMouse();
}

// Three resize shapes are carried over; other ids show the arrow.
void CustomView::CursorChanged(HCURSOR cursor) {
    wxStockCursor stock = wxCURSOR_ARROW;
    switch (win::CursorId(cursor)) {
    case 32642: stock = wxCURSOR_SIZENWSE; break;
    case 32644: stock = wxCURSOR_SIZEWE; break;
    case 32645: stock = wxCURSOR_SIZENS; break;
    default: break;
    }
    SetCursor(wxCursor(stock));
}

// Returns the chosen item's id, or 0 if the menu is dismissed, and sends no command message
// itself. An answer already waiting is returned without showing a menu.
int CustomView::TrackPopupMenu(HMENU menu, POINT screen, HWND) {
    if (const std::optional<int> answer = ui::TakePopupMenuAnswer()) return *answer;
    wxMenu popup;
    const int n = win::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        const UINT flags = win::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (flags & MF_SEPARATOR) {
            popup.AppendSeparator();
            continue;
        }
        char text[256] = {};
        win::GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        const int id = static_cast<int>(win::GetMenuItemID(menu, i));
        wxString label = ToWx(text);
        // The toolkit reads what follows a tab as an accelerator; with a space it stays plain
        // label text.
        label.Replace("\t", " ");
        wxMenuItem* item = popup.Append(id, label);
        if (flags & MF_GRAYED) item->Enable(false);
    }
    const wxPoint at = ScreenToClient(wxPoint(screen.x, screen.y));
    const int chosen = GetPopupMenuSelectionFromUser(popup, at);
    return chosen == wxID_NONE ? 0 : chosen;
}

POINT CustomView::ScreenOrigin() {
    const wxPoint p = wxWindow::ClientToScreen(wxPoint(0, 0));
    return {p.x, p.y};
}

void CustomView::OnMouse(wxMouseEvent& e) {
    if (!root_ || !win::IsWindow(root_)) {
        e.Skip();
        return;
    }
    // Key and button states are updated before messages go out, so that a handler asking for them
    // sees the state of this event.
    plat::SetKeyDown(VK_SHIFT, e.ShiftDown());
    plat::SetKeyDown(VK_CONTROL, e.ControlDown());
    plat::SetKeyDown(VK_LBUTTON, e.LeftIsDown());
    plat::SetKeyDown(VK_RBUTTON, e.RightIsDown());
    const POINT p{e.GetX(), e.GetY()};
    // A capture inside this tree wins over the hit test, so a drag goes on outside its window. A
    // capture held elsewhere is ignored.
    HWND target = win::GetCapture();
    if (!target || !InTree(target)) target = plat::WindowFromPointInTree(root_, p);
    if (!target) {
        e.Skip();
        return;
    }
    if (e.GetEventType() == wxEVT_LEFT_DOWN || e.GetEventType() == wxEVT_RIGHT_DOWN) {
        if (!HasFocus()) SetFocus();
    }
    UINT msg = WM_MOUSEMOVE;
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_LEFT_DOWN) msg = WM_LBUTTONDOWN;
    else if (type == wxEVT_LEFT_UP) msg = WM_LBUTTONUP;
    else if (type == wxEVT_LEFT_DCLICK) msg = WM_LBUTTONDBLCLK;
    else if (type == wxEVT_RIGHT_DOWN) msg = WM_RBUTTONDOWN;
    else if (type == wxEVT_RIGHT_UP) msg = WM_RBUTTONUP;
    else if (type == wxEVT_RIGHT_DCLICK) msg = WM_RBUTTONDBLCLK;
    WPARAM keys = 0;
    if (e.LeftIsDown()) keys |= MK_LBUTTON;
    if (e.RightIsDown()) keys |= MK_RBUTTON;
    if (e.ShiftDown()) keys |= MK_SHIFT;
    if (e.ControlDown()) keys |= MK_CONTROL;
    // Mouse messages carry the target's client coordinates: point (120, 45) with the target's
    // origin at (100, 30) becomes (20, 15).
    const POINT origin = plat::ClientOriginInRoot(target);
    const LPARAM at = MAKELPARAM(p.x - origin.x, p.y - origin.y);
    // The cursor question comes before the move itself, so the tree can pick the cursor for the
    // new place.
    if (msg == WM_MOUSEMOVE) win::SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTCLIENT, msg));
    win::SendMessage(target, msg, keys, at);
    ScheduleRepaint();
}

HWND CustomView::KeyTarget() const {
    HWND focus = win::GetFocus();
    return focus && InTree(focus) ? focus : root_;
}

void CustomView::OnKey(wxKeyEvent& e) {
    const int code = e.GetKeyCode();
    if (code == WXK_TAB && e.GetEventType() == wxEVT_KEY_DOWN) {
        // Tab and Enter stay the dialog's: moving on, and the default button.
        Navigate(e.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    }
    // Both press and release of Enter end here, so the tree sees neither; the press alone calls
    // onEnter.
    if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
        if (e.GetEventType() == wxEVT_KEY_DOWN && onEnter) onEnter();
        return;
    }
    const int vk = VirtualKey(code);
    if (!vk || !root_ || !win::IsWindow(root_)) {
        e.Skip();
        return;
    }
    plat::SetKeyDown(VK_SHIFT, e.ShiftDown());
    plat::SetKeyDown(VK_CONTROL, e.ControlDown());
    const bool down = e.GetEventType() == wxEVT_KEY_DOWN;
    plat::SetKeyDown(vk, down);
    win::SendMessage(KeyTarget(), down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), 1);
    ScheduleRepaint();
    // The toolkit sends a character event only if the key press is skipped. 'A' (65) qualifies and
    // goes on to OnChar; Backspace (8) and the arrows, which lie above WXK_START, stop here.
    if (code == WXK_ESCAPE) e.Skip();  // also the dialog's Cancel
    else if (down && code < WXK_START && code >= ' ') e.Skip();  // a character follows
}

void CustomView::OnChar(wxKeyEvent& e) {
    const wxChar c = e.GetUnicodeKey();
    if (c == WXK_NONE || c < ' ' || !root_ || !win::IsWindow(root_)) {
        e.Skip();
        return;
    }
    const std::string bytes = FromWx(wxString(c));
    // A character may encode to several bytes, sent one message each. The unsigned type keeps a
    // byte such as 0xE9 at 233 instead of a sign-extended value. The target is looked up again per
    // byte, in case a handler moves the focus.
    for (unsigned char b : bytes) win::SendMessage(KeyTarget(), WM_CHAR, b, 1);
    ScheduleRepaint();
}

}  // namespace plat::uiwx
