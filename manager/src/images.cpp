/*
 * Draws the manager's pictures pixel by pixel into RGBA images, so no picture files are needed.
 * Make picks the drawing for an id and composes it from the shapes of Canvas. ManagerImage draws
 * anew at each call, while ManagerIcon keeps one icon handle per id in a table guarded by a mutex.
 */
#include "images.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "win/gdi.h"

namespace {

// Alpha defaults to opaque, so only kClear has to state it.
struct Colour {
    uint8_t r, g, b, a = 255;
};

constexpr Colour kClear{0, 0, 0, 0};
constexpr Colour kInk{32, 32, 32};
constexpr Colour kBlue{40, 96, 176};
constexpr Colour kLightBlue{120, 168, 224};
constexpr Colour kGreen{48, 144, 72};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kPaper{248, 248, 240};
constexpr Colour kGrey{144, 144, 144};

// A drawing surface whose shapes all end in Put, which makes Put the one place that guards the
// image bounds.
class Canvas {
public:
    Canvas(int w, int h, Colour fill = kClear) {
        image.width = w;
        image.height = h;
        image.rgba.resize(static_cast<size_t>(w) * h * 4);
        Rect(0, 0, w, h, fill);
    }
    // Points outside the image are dropped, so shapes may run over the edge. Pixels are stored row
    // by row with four bytes each: in a 32 wide image, x 2 and y 1 start at byte (32 + 2) * 4 =
    // 136. The colour replaces what was there, without blending.
    void Put(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
        uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
    void Rect(int x, int y, int w, int h, Colour c) {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) Put(xx, yy, c);
    }
    void Frame(int x, int y, int w, int h, Colour c) {
        Rect(x, y, w, 1, c);
        Rect(x, y + h - 1, w, 1, c);
        Rect(x, y, 1, h, c);
        Rect(x + w - 1, y, 1, h, c);
    }
    // A horizontal arrow from x0 to x1 (pointing at x1), thick t, at row y.
    void Arrow(int x0, int x1, int y, int t, Colour c) {
        // From 6 to 26 at row 11 with t 4, the head is 8 long: the shaft fills columns 6 to 17,
        // and the head narrows from 17 rows at column 18 to one at column 26. The span must be at
        // least 2 * t, since the shaft loop stops only on meeting the head's base.
        const int dir = x1 > x0 ? 1 : -1;
        const int head = t * 2;
        for (int x = x0; x != x1 - dir * head; x += dir) Rect(x, y - t / 2, 1, t, c);
        for (int i = 0; i <= head; ++i) {
            const int x = x1 - dir * i;
            Rect(x, y - i, 1, 2 * i + 1, c);
        }
    }
    void Disc(int cx, int cy, int r, Colour c) {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y <= r * r) Put(cx + x, cy + y, c);
    }
    plat::Image image;
};

// The hand-held (a small device) and the PC (a screen) side by side.
void Devices(Canvas& c, int size) {
    // The drawing is laid out on a 32 by 32 grid and scaled by whole steps: 64 gives s = 2. A size
    // below 32 would give 0 and draw nothing.
    const int s = size / 32;
    c.Rect(2 * s, 8 * s, 9 * s, 16 * s, kInk);
    c.Rect(3 * s, 9 * s, 7 * s, 10 * s, kLightBlue);
    c.Rect(20 * s, 8 * s, 11 * s, 9 * s, kInk);
    c.Rect(21 * s, 9 * s, 9 * s, 7 * s, kLightBlue);
    c.Rect(24 * s, 17 * s, 3 * s, 3 * s, kInk);
    c.Rect(22 * s, 20 * s, 7 * s, 2 * s, kInk);
}

plat::Image Make(int id) {
    switch (id) {
    case kProgramIcon: {
        Canvas c(32, 32);
        c.Disc(16, 16, 15, kBlue);
        c.Arrow(6, 26, 11, 4, kWhite);
        c.Arrow(26, 6, 21, 4, kWhite);
        return c.image;
    }
    case kSynchroniseIcon: {
        Canvas c(32, 32);
        Devices(c, 32);
        c.Arrow(11, 21, 26, 3, kGreen);
        // The head covers rows 24 to 36, and Put drops those below row 31.
        c.Arrow(20, 10, 30, 3, kGreen);
        return c.image;
    }
    case kExportIcon: {
        Canvas c(32, 32);
        Devices(c, 32);
        c.Arrow(10, 22, 28, 4, kGreen);
        return c.image;
    }
    case kImportIcon: {
        Canvas c(32, 32);
        Devices(c, 32);
        c.Arrow(22, 10, 28, 4, kGreen);
        return c.image;
    }
    case kDetailedViewImage: {
        Canvas c(16, 16);
        c.Rect(1, 1, 14, 14, kPaper);
        c.Frame(1, 1, 14, 14, kGrey);
        for (int y : {3, 9}) {
            c.Rect(3, y, 2, 2, kBlue);
            c.Rect(6, y, 7, 1, kInk);
            c.Rect(6, y + 2, 5, 1, kGrey);
        }
        return c.image;
    }
    case kPlainViewImage: {
        Canvas c(16, 16);
        c.Rect(1, 1, 14, 14, kPaper);
        c.Frame(1, 1, 14, 14, kGrey);
        for (int y : {3, 6, 9, 12}) {
            c.Rect(3, y, 2, 2, kBlue);
            c.Rect(6, y, 7, 1, kInk);
        }
        return c.image;
    }
    case kSplashImage:
    case kOwnSplashImage: {
        // A banner: a blue to white fall with the two devices and the arrows.
        constexpr int kW = 256, kH = 96;
        Canvas c(kW, kH);
        for (int y = 0; y < kH; ++y) {
            // Runs from 0 in the top row to 255 in the bottom row, so the colour goes from 40, 96,
            // 176 to full white. Row 47 gives t = 126 and the colour 146, 174, 215.
            const int t = y * 255 / (kH - 1);
            const Colour row{static_cast<uint8_t>(40 + (215 * t) / 255), static_cast<uint8_t>(96 + (159 * t) / 255),
                             static_cast<uint8_t>(176 + (79 * t) / 255)};
            c.Rect(0, y, kW, 1, row);
        }
        // The devices are drawn on a clear canvas of their own and only their opaque pixels are
        // copied, so the colour fall stays visible around them. Column 96 centres the 64 wide
        // drawing in 256.
        Canvas devices(64, 64);
        Devices(devices, 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint8_t* p = &devices.image.rgba[(static_cast<size_t>(y) * 64 + x) * 4];
                if (p[3]) c.Put(96 + x, 4 + y, {p[0], p[1], p[2]});
            }
        const Colour arrows = id == kOwnSplashImage ? kBlue : kGreen;
        c.Arrow(114, 146, 76, 5, arrows);
        c.Arrow(146, 114, 87, 5, arrows);
        c.Frame(0, 0, kW, kH, kInk);
        return c.image;
    }
    default:
        return {};
    }
}

}  // namespace

plat::Image ManagerImage(int id) { return Make(id); }

win::HICON ManagerIcon(int id) {
    // The lock is held while an icon is made, so two threads asking for one id get the same
    // handle. The table is never freed, which keeps it usable while other static objects are
    // destroyed. A null for an unknown id is kept too.
    static std::mutex m;
    static auto* icons = new std::map<int, win::HICON>;
    std::lock_guard lk(m);
    auto it = icons->find(id);
    if (it != icons->end()) return it->second;
    const plat::Image image = Make(id);
    win::HICON icon = image.width > 0 ? plat::CreateIconFromImage(image) : nullptr;
    (*icons)[id] = icon;
    return icon;
}
