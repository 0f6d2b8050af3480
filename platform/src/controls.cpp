// Child windows and input: places, dialog items, focus, capture, key state,
// cursors, scroll bar controls, popup menus, and the hosts that show trees
// of windows.
#include "win/controls.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "plat/surface.h"
#include "win/errors.h"
#include "window_extras.h"
#include "window_internal.h"

namespace plat::winimpl {

using namespace win;

namespace {

// What this layer keeps for each window beyond the window itself: its place, scroll state and
// host. The mutex guards the whole map.
struct ExtrasTable {
    std::mutex m;
    std::unordered_map<uint32_t, WindowExtras> windows;
};

ExtrasTable& Table() {
    // Not destroyed at exit, so windows that go away late still find the table.
    static auto* t = new ExtrasTable;
    return *t;
}

}  // namespace

std::mutex& ExtrasLock() { return Table().m; }

// Creates a blank entry for an unknown window. The caller must hold ExtrasLock, and may use the
// reference only while holding it, since another thread could erase the entry.
WindowExtras& ExtrasOf(uint32_t h) { return Table().windows[h]; }

// Takes the lock itself, so calling it with ExtrasLock held would deadlock. An unknown window
// gives default values and no new entry.
WindowExtras ExtrasCopy(uint32_t h) {
    std::lock_guard lk(ExtrasLock());
    auto it = Table().windows.find(h);
    return it == Table().windows.end() ? WindowExtras{} : it->second;
}

int BorderOf(uint32_t h) {
    return (GetWindowLongPtr(MakeHwnd(h), GWL_STYLE) & WS_BORDER) ? 1 : 0;
}

RECT ClientRectOf(uint32_t h) {
    const RECT r = ExtrasCopy(h).rect;
    const int b = BorderOf(h);
    // The border takes its width on both sides: a bordered window of 100 by 20 has a client area
    // of 98 by 18. Very small windows stop at 0 instead of going negative.
    return {0, 0, std::max<LONG>(0, r.right - r.left - 2 * b), std::max<LONG>(0, r.bottom - r.top - 2 * b)};
}

void EnsureSystemClasses() {
    // The initialiser of a static local runs once even with several threads, so the class is
    // registered a single time.
    static const bool done = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = &DefWindowProc;
        wc.lpszClassName = "SCROLLBAR";
        RegisterClass(&wc);
        return true;
    }();
    (void)done;
}

namespace {

// Kept for each thread, so focus, capture, cursor and keys set on one thread are not seen on
// another.
struct InputState {
    uint32_t focus = 0;
    uint32_t capture = 0;
    HCURSOR cursor = nullptr;
    std::map<int, bool> keys;
};
thread_local InputState t_input;

}  // namespace

void ForgetWindowExtras(uint32_t h) {
    WindowHost* host = nullptr;
    {
        std::lock_guard lk(ExtrasLock());
        auto it = Table().windows.find(h);
        if (it != Table().windows.end()) {
            // The host is noted before the entry goes and told after the lock is released, because
            // its callback may well ask for window data and take the same lock.
            host = it->second.host;
            Table().windows.erase(it);
        }
    }
    if (t_input.focus == h) t_input.focus = 0;
    if (t_input.capture == h) t_input.capture = 0;
    if (host) host->Destroyed(MakeHwnd(h));
}

}  // namespace plat::winimpl

namespace plat {

using namespace plat::winimpl;
using namespace win;

// Passing a null host detaches the current one.
void AttachWindowHost(HWND root, WindowHost* host) {
    if (!IsWindow(root)) return;
    std::lock_guard lk(ExtrasLock());
    ExtrasOf(HandleValue(root)).host = host;
}

WindowHost* FindWindowHost(HWND hwnd, HWND* root) {
    // Climbs from child to parent and stops at the first window with a host, or at a window
    // without WS_CHILD, whose parent is not part of the tree.
    for (HWND h = hwnd; h; h = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr) {
        WindowHost* host = ExtrasCopy(HandleValue(h)).host;
        if (host) {
            if (root) *root = h;
            return host;
        }
    }
    if (root) *root = nullptr;
    return nullptr;
}

// Adds up positions and borders from the root down, leaving out the root's own position. With a
// borderless root, a bordered child at (10,20) gives (11,21), and a borderless window at (5,5) in
// that child gives (16,26).
POINT ClientOriginInRoot(HWND hwnd) {
    const int b = BorderOf(HandleValue(hwnd));
    HWND root = nullptr;
    FindWindowHost(hwnd, &root);
    HWND parent = (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
    if (hwnd == root || !parent) return {b, b};
    const POINT p = ClientOriginInRoot(parent);
    const RECT r = ExtrasCopy(HandleValue(hwnd)).rect;
    return {p.x + r.left + b, p.y + r.top + b};
}

// The point counts from the outer top left corner of root. The search goes down one level at a
// time and returns the deepest visible window that contains the point.
HWND WindowFromPointInTree(HWND root, POINT point) {
    if (!IsWindow(root)) return nullptr;
    RECT box = ExtrasCopy(HandleValue(root)).rect;
    OffsetRect(&box, -box.left, -box.top);
    if (!PtInRect(&box, point)) return nullptr;
    HWND at = root;
    for (;;) {
        const POINT origin = ClientOriginInRoot(at);
        HWND hit = nullptr;
        // The newest child is on top.
        for (uint32_t c : ChildWindowHandles(HandleValue(at))) {
            const HWND child = MakeHwnd(c);
            if (!IsWindowVisible(child)) continue;
            RECT r = ExtrasCopy(c).rect;
            OffsetRect(&r, origin.x, origin.y);
            // No break here: later children overwrite earlier hits, which leaves the topmost one.
            if (PtInRect(&r, point)) hit = child;
        }
        if (!hit) return at;
        at = hit;
    }
}

void SetKeyDown(int virtualKey, bool down) { t_input.keys[virtualKey] = down; }

}  // namespace plat

namespace win {

using namespace plat::winimpl;

namespace {

// True for windows of this process; the extras table has no data about those of others.
bool Known(HWND hwnd) {
    DWORD pid = 0;
    return GetWindowThreadProcessId(hwnd, &pid) != 0 && pid == static_cast<DWORD>(getpid());
}

}  // namespace

// Stores the new rectangle under the lock, then repaints and sends messages without it, since
// message handlers may call back into these functions. The stacking argument is not used.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (!Known(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const uint32_t h = HandleValue(hwnd);
    RECT old, now;
    {
        std::lock_guard lk(ExtrasLock());
        RECT& r = ExtrasOf(h).rect;
        old = r;
        // Negative sizes become 0. With SWP_NOMOVE, {10,10,110,30} set to 50 by 20 becomes
        // {10,10,60,30}, which sends WM_SIZE but no WM_MOVE.
        const LONG w = (flags & SWP_NOSIZE) ? r.right - r.left : std::max(0, cx);
        const LONG ht = (flags & SWP_NOSIZE) ? r.bottom - r.top : std::max(0, cy);
        const LONG left = (flags & SWP_NOMOVE) ? r.left : x;
        const LONG top = (flags & SWP_NOMOVE) ? r.top : y;
        r = {left, top, left + w, top + ht};
        now = r;
    }
    const bool moved = old.left != now.left || old.top != now.top;
    const bool sized = old.right - old.left != now.right - now.left || old.bottom - old.top != now.bottom - now.top;
    // An unchanged place causes no repaint and no messages, which also ends loops of handlers that
    // set the same place again.
    if (!moved && !sized) return TRUE;
    if (!(flags & SWP_NOREDRAW)) {
        if (HWND parent = (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr) {
            // The parent must repaint what the window uncovered as well as the area it now
            // occupies.
            InvalidateRect(parent, &old, TRUE);
            InvalidateRect(parent, &now, TRUE);
        }
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
    if (moved) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
    if (sized) {
        // WM_SIZE carries the client size, not the outer size computed above.
        const RECT client = ClientRectOf(h);
        SendMessage(hwnd, WM_SIZE, WM_SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    }
    if (plat::WindowHost* host = plat::FindWindowHost(hwnd)) host->Moved(hwnd);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

// A child's place is stored relative to its parent's client area, so the parent's screen origin is
// added. Other windows return their stored rectangle.
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    if (!rect || !Known(hwnd)) return FALSE;
    RECT r = ExtrasCopy(HandleValue(hwnd)).rect;
    HWND parent = (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
    if (parent) {
        POINT origin{0, 0};
        ClientToScreen(parent, &origin);
        OffsetRect(&r, origin.x, origin.y);
    }
    *rect = r;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    if (!rect || !Known(hwnd)) return FALSE;
    *rect = ClientRectOf(HandleValue(hwnd));
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    if (!point || !Known(hwnd)) return FALSE;
    HWND root = nullptr;
    plat::WindowHost* host = plat::FindWindowHost(hwnd, &root);
    // With a host, the host says where the root is on the screen, and the root's stored position
    // does not enter the sum.
    if (host) {
        const POINT o = plat::ClientOriginInRoot(hwnd);
        const POINT s = host->ScreenOrigin();
        point->x += o.x + s.x;
        point->y += o.y + s.y;
        return TRUE;
    }
    // Without a host, the stored positions and borders up to the top window make up the offset.
    for (HWND h = hwnd; h;) {
        const RECT r = ExtrasCopy(HandleValue(h)).rect;
        const int b = BorderOf(HandleValue(h));
        point->x += r.left + b;
        point->y += r.top + b;
        h = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
    }
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    if (!point) return FALSE;
    // Converting (0,0) gives the offset of the client area, which is then subtracted.
    POINT origin{0, 0};
    if (!ClientToScreen(hwnd, &origin)) return FALSE;
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

// Searches direct children only; with duplicate ids the first one in the list wins.
HWND GetDlgItem(HWND dialog, int id) {
    if (!IsWindow(dialog)) return nullptr;
    for (uint32_t c : ChildWindowHandles(HandleValue(dialog)))
        if (GetWindowLongPtr(MakeHwnd(c), GWLP_ID) == id) return MakeHwnd(c);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)); }

// Returns the window that had the focus before. A null hwnd takes the focus away without giving it
// to another window.
HWND SetFocus(HWND hwnd) {
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    const uint32_t old = t_input.focus;
    const uint32_t now = HandleValue(hwnd);
    if (old == now) return MakeHwnd(old);
    // Changed before the messages go out, so a handler that calls GetFocus sees the new state.
    t_input.focus = now;
    if (old && IsWindow(MakeHwnd(old))) SendMessage(MakeHwnd(old), WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The focus may have moved again while the old window lost it.
    if (now && t_input.focus == now)
        SendMessage(hwnd, WM_SETFOCUS, static_cast<WPARAM>(old), 0);
    return MakeHwnd(old);
}

HWND GetFocus() {
    // A window may have been destroyed on another thread, where this thread's state was out of
    // reach; its handle is dropped here.
    if (t_input.focus && !IsWindow(MakeHwnd(t_input.focus))) t_input.focus = 0;
    return MakeHwnd(t_input.focus);
}

namespace {

// A host is told null when capture leaves its tree. If both windows share a host, it hears just of
// the new window.
void TellCaptureHosts(uint32_t old, uint32_t now) {
    plat::WindowHost* oldHost = old ? plat::FindWindowHost(MakeHwnd(old)) : nullptr;
    plat::WindowHost* newHost = now ? plat::FindWindowHost(MakeHwnd(now)) : nullptr;
    if (oldHost && oldHost != newHost) oldHost->CaptureChanged(nullptr);
    if (newHost) newHost->CaptureChanged(MakeHwnd(now));
}

}  // namespace

HWND SetCapture(HWND hwnd) {
    if (!IsWindow(hwnd)) return nullptr;
    const uint32_t old = t_input.capture;
    const uint32_t now = HandleValue(hwnd);
    if (old == now) return MakeHwnd(old);
    // As with the focus, the state changes before the old window is told, so its handler sees the
    // new owner.
    t_input.capture = now;
    if (old && IsWindow(MakeHwnd(old)))
        SendMessage(MakeHwnd(old), WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    TellCaptureHosts(old, now);
    return MakeHwnd(old);
}

BOOL ReleaseCapture() {
    const uint32_t old = t_input.capture;
    if (!old) return TRUE;
    // Cleared first, so a handler of WM_CAPTURECHANGED that calls ReleaseCapture again finds
    // nothing to do.
    t_input.capture = 0;
    if (IsWindow(MakeHwnd(old))) SendMessage(MakeHwnd(old), WM_CAPTURECHANGED, 0, 0);
    TellCaptureHosts(old, 0);
    return TRUE;
}

HWND GetCapture() {
    if (t_input.capture && !IsWindow(MakeHwnd(t_input.capture))) t_input.capture = 0;
    return MakeHwnd(t_input.capture);
}

SHORT GetKeyState(int virtualKey) {
    auto it = t_input.keys.find(virtualKey);
    // The high bit means "down", which makes the SHORT negative. Keys that were not reported count
    // as up.
    return it != t_input.keys.end() && it->second ? static_cast<SHORT>(0x8000) : 0;
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name) {
    // System cursors are named by a number in the pointer itself, which is not dereferenced. The
    // same number serves as the handle, and CursorId turns it back.
    const auto id = reinterpret_cast<uintptr_t>(name);
    if (instance || (id != 32512 && id != 32642 && id != 32644 && id != 32645)) {
        SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(id);
}

uintptr_t CursorId(HCURSOR cursor) { return reinterpret_cast<uintptr_t>(cursor); }

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = t_input.cursor;
    t_input.cursor = cursor;
    // The host is told only about a real change. It is found through the capture window or,
    // without one, the focus window.
    if (old != cursor) {
        HWND target = GetCapture() ? GetCapture() : GetFocus();
        if (plat::WindowHost* host = target ? plat::FindWindowHost(target) : nullptr) host->CursorChanged(cursor);
    }
    return old;
}

// ---- Scroll bars ----

namespace {

bool IsScrollBar(HWND hwnd) {
    char name[16];
    return GetClassName(hwnd, name, sizeof name) > 0 && std::string_view(name) == "SCROLLBAR";
}

// The last position is the one where the page still fits: for 0 to 99 and a page of 10 it is 99 -
// 9 = 90, so 95 becomes 90. If the page covers the whole range, nMin is left.
int ClampPos(const SCROLLINFO& s, int pos) {
    const int top = s.nMax - std::max<int>(static_cast<int>(s.nPage) - 1, 0);
    return std::max(s.nMin, std::min(pos, std::max(s.nMin, top)));
}

}  // namespace

// Applies the fields named in fMask and returns the position actually in effect, or 0 for a window
// that is no scroll bar.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL) {
    if (bar != SB_CTL || !info || !IsScrollBar(hwnd)) return 0;
    int pos;
    {
        std::lock_guard lk(ExtrasLock());
        SCROLLINFO& s = ExtrasOf(HandleValue(hwnd)).scroll;
        if (info->fMask & SIF_RANGE) {
            s.nMin = info->nMin;
            // A maximum below the minimum is raised to it, so the range has at least one position.
            s.nMax = std::max(info->nMin, info->nMax);
        }
        // Comes after the range, because the page is limited to its length: 100 for 0 to 99.
        if (info->fMask & SIF_PAGE) s.nPage = std::min<UINT>(info->nPage, static_cast<UINT>(s.nMax - s.nMin + 1));
        if (info->fMask & SIF_POS) s.nPos = info->nPos;
        // Done whatever the mask says, since a new range or page can push the old position out of
        // bounds.
        s.nPos = ClampPos(s, s.nPos);
        pos = s.nPos;
    }
    // Outside the lock, so the host may read the scroll data from its callback.
    if (plat::WindowHost* host = plat::FindWindowHost(hwnd)) host->ScrollBarChanged(hwnd);
    return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
    if (bar != SB_CTL || !info || !IsScrollBar(hwnd)) return FALSE;
    const SCROLLINFO s = ExtrasCopy(HandleValue(hwnd)).scroll;
    const UINT mask = info->fMask;
    if (mask & SIF_RANGE) {
        info->nMin = s.nMin;
        info->nMax = s.nMax;
    }
    if (mask & SIF_PAGE) info->nPage = s.nPage;
    if (mask & SIF_POS) info->nPos = s.nPos;
    // No separate thumb position is kept, so tracking reports the current one.
    if (mask & SIF_TRACKPOS) info->nTrackPos = s.nPos;
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    // Read before the change, since SetScrollInfo returns the new position.
    const int old = GetScrollPos(hwnd, bar);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, bar, &si, redraw);
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

namespace {
// The vertical bar's size comes first, then the horizontal bar's, matching SetScrollBarSizes.
int g_scrollBarSize[2] = {16, 16};
}

int GetScrollBarSize(int index) { return g_scrollBarSize[index == SM_CYHSCROLL ? 1 : 0]; }

// ---- Menus ----

namespace {

struct MenuItem {
    UINT flags;
    UINT id;
    std::string text;
};

// The menus of the process by handle. The functions below lock m themselves, so one must not call
// another while holding it.
struct Menus {
    std::mutex m;
    std::unordered_map<uintptr_t, std::vector<MenuItem>> menus;
    // Counts up only, so a destroyed menu's handle is not handed out again.
    uintptr_t next = 0x30000;
};

Menus& TheMenus() {
    static auto* m = new Menus;
    return *m;
}

// The index of an item, or -1.
int FindItem(const std::vector<MenuItem>& items, UINT item, UINT flags) {
    // By position, separators count as items; by id they are passed over, because their stored id
    // 0 is no real one.
    if (flags & MF_BYPOSITION) return item < items.size() ? static_cast<int>(item) : -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (!(items[i].flags & MF_SEPARATOR) && items[i].id == item) return static_cast<int>(i);
    return -1;
}

}  // namespace

HMENU CreatePopupMenu() {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    const uintptr_t h = m.next++;
    // Enters an empty item list; being in the map is what makes a handle valid.
    m.menus[h];
    return reinterpret_cast<HMENU>(h);
}

BOOL DestroyMenu(HMENU menu) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    return m.menus.erase(reinterpret_cast<uintptr_t>(menu)) ? TRUE : FALSE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    if (it == m.menus.end()) {
        SetLastError(1401);  // ERROR_INVALID_MENU_HANDLE
        return FALSE;
    }
    const bool separator = (flags & MF_SEPARATOR) != 0;
    it->second.push_back({flags, separator ? 0u : static_cast<UINT>(id), separator || !text ? "" : text});
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    if (it == m.menus.end()) return FALSE;
    const int i = FindItem(it->second, item, flags);
    if (i < 0) return FALSE;
    // The items behind it move up, so their positions drop by one.
    it->second.erase(it->second.begin() + i);
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    return it == m.menus.end() ? -1 : static_cast<int>(it->second.size());
}

UINT GetMenuItemID(HMENU menu, int pos) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    // Tested as signed numbers first, so a negative position is not taken for a huge index.
    if (it == m.menus.end() || pos < 0 || pos >= static_cast<int>(it->second.size())) return static_cast<UINT>(-1);
    return it->second[static_cast<size_t>(pos)].id;
}

// Without a buffer it returns the full length. Otherwise the text is cut to leave room for the
// terminator: "Paste" with size 5 gives "Past" and returns 4.
int GetMenuString(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    if (it == m.menus.end()) return 0;
    const int i = FindItem(it->second, item, flags);
    if (i < 0) return 0;
    const std::string& text = it->second[static_cast<size_t>(i)].text;
    if (!buffer || size <= 0) return static_cast<int>(text.size());
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    text.copy(buffer, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    if (it == m.menus.end()) return static_cast<UINT>(-1);
    const int i = FindItem(it->second, item, flags);
    return i < 0 ? static_cast<UINT>(-1) : it->second[static_cast<size_t>(i)].flags;
}

namespace {

// Changes the state bits in `bits` of an item to those of `flags`; the
// item's old bits, or -1 for no such item.
long SetMenuItemBits(HMENU menu, UINT item, UINT flags, UINT bits) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    if (it == m.menus.end()) return -1;
    const int i = FindItem(it->second, item, flags);
    if (i < 0) return -1;
    UINT& state = it->second[static_cast<size_t>(i)].flags;
    const long old = static_cast<long>(state & bits);
    // Masking keeps look-up flags such as MF_BYPOSITION out of the state. Graying a checked item
    // turns 0x8 into 0x9 and returns 0, its old enable bits.
    state = (state & ~bits) | (flags & bits);
    return old;
}

}  // namespace

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    // For a missing item, -1 becomes 0xFFFFFFFF.
    return static_cast<DWORD>(SetMenuItemBits(menu, item, flags, MF_CHECKED));
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    return static_cast<BOOL>(SetMenuItemBits(menu, item, flags, MF_GRAYED | MF_DISABLED));
}

// Replaces id and text. The flags serve to find the item; its stored state stays as it was.
BOOL ModifyMenu(HMENU menu, UINT item, UINT flags, UINT_PTR newId, LPCSTR text) {
    Menus& m = TheMenus();
    std::lock_guard lk(m.m);
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(menu));
    if (it == m.menus.end()) return FALSE;
    const int i = FindItem(it->second, item, flags);
    if (i < 0) return FALSE;
    MenuItem& entry = it->second[static_cast<size_t>(i)];
    if (entry.flags & MF_SEPARATOR) return FALSE;
    entry.id = static_cast<UINT>(newId);
    entry.text = text ? text : "";
    return TRUE;
}

// The host shows the menu and returns the chosen id, or 0 for none. With TPM_RETURNCMD that id is
// the result; otherwise the owner gets WM_COMMAND before the call returns.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    plat::WindowHost* host = owner ? plat::FindWindowHost(owner) : nullptr;
    // A count of -1 exposes an unknown menu handle. No menu lock is held from here on, so the host
    // can read the items.
    if (!host || GetMenuItemCount(menu) < 0) return FALSE;
    // The pointer is the menu's while it is open.
    if (GetCapture()) ReleaseCapture();
    const int id = host->TrackPopupMenu(menu, POINT{x, y}, owner);
    if (flags & TPM_RETURNCMD) return id;
    if (id == 0) return FALSE;
    SendMessage(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return TRUE;
}

}  // namespace win

namespace plat {

void SetScrollBarSizes(int vertical, int horizontal) {
    win::g_scrollBarSize[0] = vertical;
    win::g_scrollBarSize[1] = horizontal;
}

// Shows nothing: it gathers the items and lets the chooser callback pick. Without a chooser it
// answers 0, as if the menu had been dismissed, but still counts the call.
int MemoryHost::TrackPopupMenu(win::HMENU menu, win::POINT screen, win::HWND owner) {
    ++menus_;
    if (!chooser) return 0;
    std::vector<MenuItem> items;
    const int n = win::GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        char text[256] = {};
        // Read by position, so separators are listed too; texts longer than 255 bytes are cut.
        win::GetMenuString(menu, static_cast<win::UINT>(i), text, sizeof text, win::MF_BYPOSITION);
        items.push_back({win::GetMenuItemID(menu, i), text});
    }
    return chooser(items, screen, owner);
}

}  // namespace plat
