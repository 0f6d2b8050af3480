// What device contexts draw on, and who shows a tree of windows.
//
// A window host is attached to the root of a tree of windows of the window
// layer (a top-level window, or the window of a dialog's custom control).
// Every device context of a window in that tree draws on the host's surface,
// in the surface's coordinates (the root's client area starts at 0, 0),
// clipped to a list of rectangles. The host also learns what the window
// layer changes in the tree (invalidation, geometry, capture, cursor,
// scroll bars) and shows popup menus. The toolkit back end is one host; the
// memory host below is another, for tests and for pictures without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/gdi.h"
#include "win/icons.h"

namespace plat {

// A font as a surface sees it. height: character height in pixels, 0 for
// the system's dialog font.
struct FontSpec {
    std::string face;
    int height = 0;
    int weight = 400;
    bool italic = false;
    bool operator==(const FontSpec&) const = default;
};

// Drawing operations in surface coordinates; every one is clipped to the
// rectangles of the last SetClip.
class Surface {
public:
    virtual ~Surface() = default;
    virtual void SetClip(const std::vector<win::RECT>& rects) = 0;
    virtual void Fill(const win::RECT& rect, win::COLORREF color) = 0;
    // A line of the given width from a to b; b itself is not drawn.
    virtual void Line(win::POINT a, win::POINT b, win::COLORREF color, int width) = 0;
    // One line of text with its top-left corner at (x, y).
    virtual void Text(int x, int y, std::string_view text, const FontSpec& font, win::COLORREF color) = 0;
    virtual win::SIZE TextExtent(std::string_view text, const FontSpec& font) = 0;
    // Ascent and descent in pixels.
    virtual void FontMetrics(const FontSpec& font, int* ascent, int* descent) = 0;
    virtual void FocusRect(const win::RECT& rect) = 0;
    virtual void DrawImage(int x, int y, const Image& image) = 0;
    // Moves the pixels of area by (dx, dy); what leaves area is lost.
    virtual void Scroll(const win::RECT& area, int dx, int dy) = 0;
};

// Shows a tree of windows. Calls come on the thread of the tree's windows.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual Surface& GetSurface() = 0;
    // Something in the tree needs painting.
    virtual void Invalidated(win::HWND hwnd) { (void)hwnd; }
    // A window of the tree was moved, sized, shown or hidden.
    virtual void Moved(win::HWND hwnd) { (void)hwnd; }
    // A scroll bar control's range, page or position changed.
    virtual void ScrollBarChanged(win::HWND hwnd) { (void)hwnd; }
    // The mouse capture moved into the tree (hwnd) or out of it (null).
    virtual void CaptureChanged(win::HWND hwnd) { (void)hwnd; }
    virtual void CursorChanged(win::HCURSOR cursor) { (void)cursor; }
    // A window of the tree was destroyed.
    virtual void Destroyed(win::HWND hwnd) { (void)hwnd; }
    // Shows a popup menu at a point in screen coordinates and returns the
    // chosen command id, 0 when it closed without one.
    virtual int TrackPopupMenu(win::HMENU menu, win::POINT screen, win::HWND owner) = 0;
    // Where the root's client area lies on the screen.
    virtual win::POINT ScreenOrigin() { return {0, 0}; }
};

// Attaches a host to the root of a tree (the host is not owned and must
// stay until detached or the root is destroyed); null detaches.
void AttachWindowHost(win::HWND root, WindowHost* host);
// The host of the tree that hwnd belongs to, with the root, or nullptr.
WindowHost* FindWindowHost(win::HWND hwnd, win::HWND* root = nullptr);
// Where hwnd's client area starts in the coordinates of its host's root.
win::POINT ClientOriginInRoot(win::HWND hwnd);
// The deepest visible window of root's tree under a point given in the
// root's surface coordinates (root itself when no child is there; null
// when the point is outside root).
win::HWND WindowFromPointInTree(win::HWND root, win::POINT point);
// A device context that draws on a surface no window owns (a control that
// the toolkit back end draws row by row): client (0, 0) lies at origin and
// drawing is clipped to clip, both in surface coordinates. Freed with
// DeleteSurfaceDC, on the thread that made it.
win::HDC CreateSurfaceDC(Surface& surface, win::POINT origin, const win::RECT& clip);
void DeleteSurfaceDC(win::HDC hdc);
// The font a context holds, as a surface sees it.
FontSpec FontOf(win::HFONT font);

// For back ends: the system colours GetSysColor reports and the scroll bar
// sizes of the toolkit.
void SetSysColor(int index, win::COLORREF color);
void SetScrollBarSizes(int vertical, int horizontal);

// ---- Memory surface and host ----

// One drawing operation, as recorded by MemorySurface.
struct DrawOp {
    enum Kind { Fill, Line, Text, FocusRect, Image, Scroll } kind = Fill;
    win::RECT rect{};          // Fill, FocusRect, Scroll (area); Image (placement)
    win::POINT a{}, b{};       // Line; Text (a: position); Scroll (b: dx, dy)
    win::COLORREF color = 0;
    std::string text;          // Text
    std::vector<win::RECT> clip;
};

// Draws into 32-bit pixels with fixed text metrics (a character of a font
// of height h is (h * 7 + 6) / 13 pixels wide, 13 × 7 for the dialog font;
// glyphs are drawn as solid blocks) and records every operation.
class MemorySurface final : public Surface {
public:
    MemorySurface(int width, int height, win::COLORREF background = 0xFFFFFF);
    void SetClip(const std::vector<win::RECT>& rects) override;
    void Fill(const win::RECT& rect, win::COLORREF color) override;
    void Line(win::POINT a, win::POINT b, win::COLORREF color, int width) override;
    void Text(int x, int y, std::string_view text, const FontSpec& font, win::COLORREF color) override;
    win::SIZE TextExtent(std::string_view text, const FontSpec& font) override;
    void FontMetrics(const FontSpec& font, int* ascent, int* descent) override;
    void FocusRect(const win::RECT& rect) override;
    void DrawImage(int x, int y, const plat::Image& image) override;
    void Scroll(const win::RECT& area, int dx, int dy) override;

    const plat::Image& Pixels() const { return pixels_; }
    win::COLORREF PixelAt(int x, int y) const;
    const std::vector<DrawOp>& Ops() const { return ops_; }
    void ClearOps() { ops_.clear(); }
    // Texts drawn since the last ClearOps, in order.
    std::vector<std::string> Texts() const;

private:
    void Put(int x, int y, win::COLORREF color);
    void Invert(int x, int y);
    bool Visible(int x, int y) const;

    plat::Image pixels_;
    std::vector<win::RECT> clip_;
    std::vector<DrawOp> ops_;
};

// A host with a MemorySurface, for tests and windows shown nowhere. Popup
// menus are answered by the chooser (the items' ids and texts, "" for a
// separator), or closed without a command when there is none.
class MemoryHost final : public WindowHost {
public:
    MemoryHost(int width, int height) : surface_(width, height) {}
    Surface& GetSurface() override { return surface_; }
    MemorySurface& Memory() { return surface_; }
    int TrackPopupMenu(win::HMENU menu, win::POINT screen, win::HWND owner) override;
    void CaptureChanged(win::HWND hwnd) override { capture_ = hwnd; }
    void CursorChanged(win::HCURSOR cursor) override { cursor_ = cursor; }

    struct MenuItem {
        win::UINT id;
        std::string text;
    };
    std::function<int(const std::vector<MenuItem>& items, win::POINT screen, win::HWND owner)> chooser;
    win::HWND Capture() const { return capture_; }
    win::HCURSOR Cursor() const { return cursor_; }
    int MenusShown() const { return menus_; }

private:
    MemorySurface surface_;
    win::HWND capture_ = nullptr;
    win::HCURSOR cursor_ = nullptr;
    int menus_ = 0;
};

}  // namespace plat
