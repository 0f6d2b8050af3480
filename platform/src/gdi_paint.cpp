// Painting of windows: update rectangles (invalidating and validating),
// WM_PAINT sent by UpdateWindow and RedrawWindow, and rectangle arithmetic.
//
// A window painted once is valid again: UpdateWindow validates it even
// when its WM_PAINT did not, so that it is not asked again and again.
// InvalidateRect and RedrawWindow tell the window's host, which shows it.
#include "win/gdi.h"

#include <algorithm>

#include "gdi_internal.h"
#include "plat/surface.h"
#include "win/controls.h"
#include "window_extras.h"
#include "window_internal.h"

namespace win {

using namespace plat::gdiimpl;

namespace {

// Adds rect, cut to the client area, to the window's pending update box, then carries the change
// down to its children. A null rect means the whole client area. Telling the host is left to the
// callers, which do it once for the window they were given, not for each child. The extras lock
// covers only this window's own fields and is released before the recursion, which takes it again
// for the child.
void Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children) {
    using namespace plat::winimpl;
    const uint32_t h = HandleValue(hwnd);
    const RECT client = ClientRectOf(h);
    RECT r = client;
    if (rect && !IntersectRect(&r, rect, &client)) r = {};
    if (!IsRectEmpty(&r)) {
        std::lock_guard lk(ExtrasLock());
        WindowExtras& e = ExtrasOf(h);
        // The pending area is a single bounding box, not a region: {0,0,10,10} followed by
        // {50,50,60,60} becomes {0,0,60,60}. The old box counts only while hasUpdate is set.
        if (e.hasUpdate) UnionRect(&e.update, &e.update, &r);
        else e.update = r;
        e.hasUpdate = true;
        // An earlier request to erase survives a later one without it, until ValidateRect clears
        // the whole window.
        e.erase = e.erase || erase;
    }
    const bool clipChildren = (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CLIPCHILDREN) != 0;
    // Without WS_CLIPCHILDREN a child is marked too, but only where the area touches it. With
    // children set, each child is marked whole, touched or not.
    if (children || !clipChildren) {
        for (uint32_t c : ChildWindowHandles(h)) {
            RECT place = ExtrasCopy(c).rect;
            RECT meet;
            if (!IntersectRect(&meet, &place, &r) && !children) continue;
            // From the parent's coordinates to the child's: an area {0,0,100,100} and a child at
            // {40,30,140,80} meet in {40,30,100,80}, which the child gets as {0,0,60,50}.
            OffsetRect(&meet, -place.left, -place.top);
            Invalidate(MakeHwnd(c), children ? nullptr : &meet, erase, children);
        }
    }
}

// Paints parents before their children. The child list is read after the parent's WM_PAINT has
// returned, so it reflects what that handler created or destroyed.
void PaintTree(HWND hwnd, bool children) {
    UpdateWindow(hwnd);
    if (children)
        for (uint32_t c : plat::winimpl::ChildWindowHandles(plat::winimpl::HandleValue(hwnd)))
            PaintTree(plat::winimpl::MakeHwnd(c), true);
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    if (!IsWindow(hwnd)) return FALSE;
    Invalidate(hwnd, rect, erase != FALSE, false);
    if (plat::WindowHost* host = plat::FindWindowHost(hwnd)) host->Invalidated(hwnd);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    using namespace plat::winimpl;
    if (!IsWindow(hwnd)) return FALSE;
    std::lock_guard lk(ExtrasLock());
    WindowExtras& e = ExtrasOf(HandleValue(hwnd));
    if (!rect) {
        e.hasUpdate = false;
        e.update = {};
        e.erase = false;
    } else if (e.hasUpdate) {
        // Only a cut that covers a whole side shrinks the box.
        RECT u = e.update;
        // Only a cut across the full width changes the box: from {0,0,100,100}, validating
        // {0,0,100,40} leaves {0,40,100,100}, while {0,0,50,40} leaves it as it was. A cut that
        // covers everything moves top down to bottom, which makes the box empty and ends the
        // update.
        if (rect->left <= u.left && rect->right >= u.right) {
            if (rect->top <= u.top && rect->bottom > u.top) u.top = std::min(rect->bottom, u.bottom);
            if (rect->bottom >= u.bottom && rect->top < u.bottom) u.bottom = std::max(rect->top, u.top);
        }
        e.update = u;
        e.hasUpdate = !IsRectEmpty(&u);
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
    const plat::winimpl::WindowExtras e = plat::winimpl::ExtrasCopy(plat::winimpl::HandleValue(hwnd));
    if (rect) *rect = e.hasUpdate ? e.update : RECT{};
    return e.hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    if (!plat::winimpl::ExtrasCopy(plat::winimpl::HandleValue(hwnd)).hasUpdate) return TRUE;
    // The update box is still set while the handler runs, so GetUpdateRect can report it there. It
    // is cleared only after the handler returns.
    SendMessage(hwnd, WM_PAINT, 0, 0);
    // A window that did not paint is taken as painted, so that it is not
    // asked again and again.
    ValidateRect(hwnd, nullptr);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
    if (region || !IsWindow(hwnd)) return FALSE;
    const bool children = (flags & RDW_ALLCHILDREN) != 0;
    // Marking comes before painting, so that RDW_UPDATENOW in the same call already paints the
    // area added here.
    if (flags & RDW_INVALIDATE) {
        Invalidate(hwnd, rect, (flags & RDW_ERASE) != 0, children);
        if (plat::WindowHost* host = plat::FindWindowHost(hwnd)) host->Invalidated(hwnd);
    }
    if (flags & RDW_UPDATENOW) PaintTree(hwnd, children);
    return TRUE;
}

// ---- Rectangles ----

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = {left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(RECT* rect) { return SetRect(rect, 0, 0, 0, 0); }
// Null and inverted rectangles count as empty too.
BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->left >= rect->right || rect->top >= rect->bottom; }
BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL PtInRect(const RECT* rect, POINT p) {
    // Right and bottom are outside: {0,0,10,10} holds (9,9) but not (10,10).
    return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    // The result is built in a local, so out may be the same rectangle as a or b.
    RECT r;
    if (!Intersect(&r, *a, *b)) {
        *out = {};
        return FALSE;
    }
    *out = r;
    return TRUE;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    // An empty side is ignored, so that an empty rectangle at the origin does not stretch the
    // result to (0,0).
    if (IsRectEmpty(a)) *out = *b;
    else if (IsRectEmpty(b)) *out = *a;
    else *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
    return !IsRectEmpty(out);
}

}  // namespace win
