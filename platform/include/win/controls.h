// Child windows and input: placement, dialog items, keyboard focus, mouse
// capture, key state, cursors, scroll bar controls and popup menus.
//
// Windows of this layer have a place (relative to the parent's client area;
// a top-level window's place is its place on the screen) and a client area
// (the whole window, less one pixel each side with WS_BORDER). Focus and
// capture belong to the calling thread. Input messages (mouse, keys) reach
// a window from its host (plat/surface.h), which turns the toolkit's events
// into them, or from whoever sends them.
#pragma once

#include "win/types.h"
#include "win/window.h"

namespace win {

// ---- Placement ----

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
// Moves and sizes hwnd (WM_MOVE, then WM_SIZE when the client size changed).
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// The window's place in screen coordinates.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// (0, 0, client width, client height).
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);

constexpr UINT WM_SIZE_RESTORED = 0;  // wParam of WM_SIZE

// ---- Dialog items ----

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);

// ---- Focus and capture (per thread) ----

// Sends WM_KILLFOCUS (wParam: the new window) to the old and WM_SETFOCUS
// (wParam: the old one) to the new; returns the old. Null takes the focus
// away.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// WM_CAPTURECHANGED (lParam: the new window) goes to the window that
// loses the capture.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// ---- Keys ----

constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;

// Negative (high bit set) while the key is down, as the calling thread's
// input last reported it (plat::SetKeyDown).
SHORT GetKeyState(int virtualKey);

// ---- Mouse ----

constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr LRESULT MA_ACTIVATE = 1;
constexpr WORD HTCLIENT = 1;

// Mouse messages carry client coordinates as two signed 16-bit values.
constexpr LPARAM MAKELPARAM(int x, int y) {
    return static_cast<LPARAM>(static_cast<DWORD>((static_cast<DWORD>(x) & 0xFFFF) |
                                                  ((static_cast<DWORD>(y) & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return static_cast<WPARAM>(MAKELPARAM(lo, hi)) & 0xFFFFFFFF; }
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(l))); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(l))); }

// ---- Cursors ----

// The system cursors (LoadCursor with a null instance).
inline const LPCSTR IDC_ARROW = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32512));
inline const LPCSTR IDC_SIZENWSE = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32642));
inline const LPCSTR IDC_SIZEWE = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32644));
inline const LPCSTR IDC_SIZENS = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32645));
// The same handle every time for a system cursor; null otherwise.
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
// Shows the cursor over the windows of the host of the calling thread's
// last input; returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
// The cursor id (IDC_ARROW, ...) a handle stands for, 0 for none.
uintptr_t CursorId(HCURSOR cursor);

// ---- Scroll bars ----

// Class "SCROLLBAR": a scroll bar control. The host shows it and reports
// the user's actions to its parent as WM_HSCROLL or WM_VSCROLL with
// wParam MAKEWPARAM(code, position) and lParam the control.
constexpr DWORD SBS_HORZ = 0x0000;
constexpr DWORD SBS_VERT = 0x0001;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_CTL = 2;
constexpr int SB_LINEUP = 0;
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_LEFT = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;
constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_TRACKPOS = 0x0010;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
// Only SB_CTL on a scroll bar control. The position is kept within
// nMin .. nMax - max(nPage - 1, 0); returns the new position.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
// The width of a vertical and the height of a horizontal scroll bar, from
// the host's toolkit (16 without one).
int GetScrollBarSize(int index);

// ---- Menus ----

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_RETURNCMD = 0x0100;
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// A separator with MF_SEPARATOR; the text may hold "&" marks.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);          // -1 for an unknown menu
UINT GetMenuItemID(HMENU menu, int pos);   // 0 for a separator, -1 when none
int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// MF_CHECKED or MF_UNCHECKED; the previous check state, -1 for no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
// MF_GRAYED (or MF_DISABLED) or MF_ENABLED; the previous state, -1 for no such item.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Replaces an item's id and text (flags: MF_BYCOMMAND or MF_BYPOSITION
// with MF_STRING); its check and enabled states stay.
BOOL ModifyMenu(HMENU menu, UINT item, UINT flags, UINT_PTR newId, LPCSTR text);
// Sent to a dialog before one of its menu bar's menus drops down: wParam
// the menu, lParam its place in the bar.
constexpr UINT WM_INITMENUPOPUP = 0x0117;
// Shows the menu at (x, y) in screen coordinates through the host of
// owner and waits until it closes. With TPM_RETURNCMD returns the chosen
// id (0 for none); otherwise sends it as WM_COMMAND to owner and returns
// TRUE when one was chosen. FALSE when owner has no host.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

}  // namespace win

namespace plat {

// For hosts and tests: the key state GetKeyState reports on this thread.
void SetKeyDown(int virtualKey, bool down);

}  // namespace plat
