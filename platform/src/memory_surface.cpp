// A drawing surface in memory: 32-bit pixels and a record of every
// operation, with fixed text metrics.
#include <algorithm>
#include <cstdlib>

#include "plat/surface.h"

namespace plat {

using namespace win;

namespace {

// Scales 7 pixels of width per 13 of height, rounded to the nearest: 16 gives (112 + 6) / 13 = 9.
// A height of zero or less falls back to the 7 by 13 cell.
int CharWidth(const FontSpec& f) { return f.height > 0 ? std::max(1, (f.height * 7 + 6) / 13) : 7; }
int CharHeight(const FontSpec& f) { return f.height > 0 ? f.height : 13; }

}  // namespace

// Negative sizes become 0, which leaves a surface without pixels.
MemorySurface::MemorySurface(int width, int height, COLORREF background) {
    pixels_.width = std::max(0, width);
    pixels_.height = std::max(0, height);
    pixels_.rgba.resize(static_cast<size_t>(pixels_.width) * static_cast<size_t>(pixels_.height) * 4);
    // Put draws only inside the clip, so the whole surface is opened for painting the background
    // and closed again below. Until SetClip is called, drawing is recorded but changes no pixel.
    clip_ = {{0, 0, pixels_.width, pixels_.height}};
    for (int y = 0; y < pixels_.height; ++y)
        for (int x = 0; x < pixels_.width; ++x) Put(x, y, background);
    clip_.clear();
}

// Replaces the earlier clip as a whole. An empty list hides everything; it does not lift the
// clipping.
void MemorySurface::SetClip(const std::vector<RECT>& rects) { clip_ = rects; }

// Right and bottom edges are exclusive. The surface bounds are tested first, so a clip rectangle
// may reach beyond them without Put or Invert touching memory outside the pixels.
bool MemorySurface::Visible(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixels_.width || y >= pixels_.height) return false;
    for (const RECT& r : clip_)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    return false;
}

void MemorySurface::Put(int x, int y, COLORREF c) {
    if (!Visible(x, y)) return;
    // Rows follow each other from the top, with four bytes per pixel in the order red, green,
    // blue, alpha.
    uint8_t* p = &pixels_.rgba[(static_cast<size_t>(y) * static_cast<size_t>(pixels_.width) + static_cast<size_t>(x)) * 4];
    p[0] = GetRValue(c);
    p[1] = GetGValue(c);
    p[2] = GetBValue(c);
    p[3] = 255;
}

// Leaves alpha alone, so inverting a pixel twice restores it exactly.
void MemorySurface::Invert(int x, int y) {
    if (!Visible(x, y)) return;
    uint8_t* p = &pixels_.rgba[(static_cast<size_t>(y) * static_cast<size_t>(pixels_.width) + static_cast<size_t>(x)) * 4];
    p[0] = static_cast<uint8_t>(255 - p[0]);
    p[1] = static_cast<uint8_t>(255 - p[1]);
    p[2] = static_cast<uint8_t>(255 - p[2]);
}

// Ignores the clip: any pixel on the surface can be read, and a point outside gives CLR_INVALID.
COLORREF MemorySurface::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixels_.width || y >= pixels_.height) return CLR_INVALID;
    const uint8_t* p = &pixels_.rgba[(static_cast<size_t>(y) * static_cast<size_t>(pixels_.width) + static_cast<size_t>(x)) * 4];
    return RGB(p[0], p[1], p[2]);
}

// The operation is recorded with the clip in force, even when nothing of it is visible. Looping
// over the intersection with each clip rectangle avoids visiting hidden pixels; where rectangles
// overlap, the same colour is simply written again.
void MemorySurface::Fill(const RECT& r, COLORREF color) {
    DrawOp op;
    op.kind = DrawOp::Fill;
    op.rect = r;
    op.color = color;
    op.clip = clip_;
    ops_.push_back(op);
    for (const RECT& c : clip_) {
        const int l = std::max<int>(r.left, c.left), t = std::max<int>(r.top, c.top);
        const int rr = std::min<int>(r.right, c.right), b = std::min<int>(r.bottom, c.bottom);
        for (int y = t; y < b; ++y)
            for (int x = l; x < rr; ++x) Put(x, y, color);
    }
}

void MemorySurface::Line(POINT a, POINT b, COLORREF color, int width) {
    DrawOp op;
    op.kind = DrawOp::Line;
    op.a = a;
    op.b = b;
    op.color = color;
    op.clip = clip_;
    ops_.push_back(op);
    // Bresenham, without the end point.
    int x = a.x, y = a.y;
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    // dy is kept negative, so one error term serves both axes. From (0,0) to (3,1) it starts at 3
    // - 1 = 2 and the pixels (0,0), (1,0) and (2,1) are set. Equal end points draw nothing.
    int err = dx + dy;
    while (x != b.x || y != b.y) {
        // Thickness grows downwards on lines that are at least as wide as they are high, and to
        // the right on steeper ones.
        for (int w = 0; w < std::max(1, width); ++w) Put(dx >= -dy ? x : x + w, dx >= -dy ? y + w : y, color);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Every byte takes one cell, so a two-byte character covers two blocks. This matches TextExtent,
// which also multiplies the byte count by the cell width.
void MemorySurface::Text(int x, int y, std::string_view text, const FontSpec& font, COLORREF color) {
    DrawOp op;
    op.kind = DrawOp::Text;
    op.a = {x, y};
    op.text = std::string(text);
    op.color = color;
    op.clip = clip_;
    ops_.push_back(op);
    const int w = CharWidth(font), h = CharHeight(font);
    // Each visible character as a block in the middle of its cell.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        const int left = x + static_cast<int>(i) * w;
        // In the 7 by 13 cell the block covers rows 3 to 9 and columns 1 to 5, which leaves a gap
        // between neighbouring characters.
        for (int yy = y + h / 4; yy < y + h - h / 4; ++yy)
            for (int xx = left + 1; xx < left + w - 1; ++xx) Put(xx, yy, color);
    }
}

SIZE MemorySurface::TextExtent(std::string_view text, const FontSpec& font) {
    return {static_cast<LONG>(text.size()) * CharWidth(font), CharHeight(font)};
}

// Ascent and descent always add up to the cell height: 13 splits into 10 and 3. Either pointer may
// be null.
void MemorySurface::FontMetrics(const FontSpec& font, int* ascent, int* descent) {
    const int h = CharHeight(font);
    if (descent) *descent = h / 4;
    if (ascent) *ascent = h - h / 4;
}

void MemorySurface::FocusRect(const RECT& r) {
    DrawOp op;
    op.kind = DrawOp::FocusRect;
    op.rect = r;
    op.clip = clip_;
    ops_.push_back(op);
    if (r.right <= r.left || r.bottom <= r.top) return;
    // Every other pixel of the outline, inverted.
    int n = 0;
    // The count goes on around the corners and includes hidden pixels, so the pattern does not
    // shift with the clip. Drawing the same rectangle again under the same clip removes it.
    auto dot = [&](int x, int y) {
        if (n++ % 2 == 0) Invert(x, y);
    };
    for (int x = r.left; x < r.right; ++x) dot(x, r.top);
    for (int y = r.top + 1; y < r.bottom; ++y) dot(r.right - 1, y);
    // In a rectangle one pixel high the bottom edge is the top edge, and going over it again would
    // undo dots already inverted; the check below does the same for one pixel of width.
    if (r.bottom - 1 > r.top)
        for (int x = r.right - 2; x >= r.left; --x) dot(x, r.bottom - 1);
    if (r.right - 1 > r.left)
        for (int y = r.bottom - 2; y > r.top; --y) dot(r.left, y);
}

void MemorySurface::DrawImage(int x, int y, const plat::Image& image) {
    DrawOp op;
    op.kind = DrawOp::Image;
    op.rect = {x, y, x + image.width, y + image.height};
    op.clip = clip_;
    ops_.push_back(op);
    for (int yy = 0; yy < image.height; ++yy)
        for (int xx = 0; xx < image.width; ++xx) {
            const uint8_t* p = &image.rgba[(static_cast<size_t>(yy) * static_cast<size_t>(image.width) + static_cast<size_t>(xx)) * 4];
            if (p[3] == 0) continue;
            // Reads the pixel below without regard to the clip; Put then decides whether the
            // result may be drawn.
            const COLORREF under = PixelAt(x + xx, y + yy);
            if (under == CLR_INVALID) continue;
            // Weighs image and background by alpha: 200 over 100 at alpha 128 gives (25600 +
            // 12700) / 255 = 150.
            auto mix = [&](int src, int dst) { return static_cast<BYTE>((src * p[3] + dst * (255 - p[3])) / 255); };
            Put(x + xx, y + yy, RGB(mix(p[0], GetRValue(under)), mix(p[1], GetGValue(under)), mix(p[2], GetBValue(under))));
        }
}

void MemorySurface::Scroll(const RECT& area, int dx, int dy) {
    DrawOp op;
    op.kind = DrawOp::Scroll;
    op.rect = area;
    op.b = {dx, dy};
    op.clip = clip_;
    ops_.push_back(op);
    // Source and target overlap, so reading from a copy keeps pixels that were already moved from
    // being moved again.
    const plat::Image before = pixels_;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            const int fx = x - dx, fy = y - dy;
            // Only content from inside the area moves. With dx = 2 the two leftmost columns have
            // no source and keep their old pixels; repainting them is up to the caller.
            if (fx < area.left || fx >= area.right || fy < area.top || fy >= area.bottom) continue;
            if (fx < 0 || fy < 0 || fx >= before.width || fy >= before.height) continue;
            const uint8_t* p = &before.rgba[(static_cast<size_t>(fy) * static_cast<size_t>(before.width) + static_cast<size_t>(fx)) * 4];
            Put(x, y, RGB(p[0], p[1], p[2]));
        }
}

// Gives the texts in drawing order, including those that the clip hid.
std::vector<std::string> MemorySurface::Texts() const {
    std::vector<std::string> out;
    for (const DrawOp& op : ops_)
        if (op.kind == DrawOp::Text) out.push_back(op.text);
    return out;
}

}  // namespace plat
