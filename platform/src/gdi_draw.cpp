// The drawing calls on a device context: lines, fills, text, icons and
// image lists, the clip box and scrolling.
//
// Each call copies the context's state out of the tables (Take) and draws
// on the surface without the tables' lock, clipped to the context's clip.
#include "win/gdi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gdi_internal.h"
#include "plat/surface.h"
#include "win/controls.h"
#include "win/errors.h"
#include "window_extras.h"

namespace plat::gdiimpl {

using namespace win;

namespace {

// What one drawing call needs, copied out of the tables.
struct Snapshot {
    // Borrowed from the context: copying the pointer does not keep the surface alive.
    Surface* surface = nullptr;
    POINT origin{};
    std::vector<RECT> clip;
    // Copies, not pointers into the table, so another thread may deselect or delete the originals
    // while this call is drawing.
    Object pen, brush, font;
    COLORREF text = 0, bk = 0;
    int bkMode = OPAQUE;
    POINT pos{};
};

// Fills s under a single lock, so the values belong together. An unknown handle sets
// ERROR_INVALID_HANDLE and leaves s unchanged.
bool Take(HDC hdc, Snapshot* s) {
    std::lock_guard lk(T().m);
    Context* c = Ctx(hdc);
    if (!c) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    s->surface = c->surface;
    s->origin = c->origin;
    s->clip = c->clip;
    // These lookups cannot give null: AddContext fills each slot with a stock object, SelectObject
    // stores only handles it has found, and DeleteObject refuses an object that is selected.
    s->pen = *Obj(c->pen);
    s->brush = *Obj(c->brush);
    s->font = *Obj(c->font);
    s->text = c->text;
    s->bk = c->bk;
    s->bkMode = c->bkMode;
    s->pos = c->pos;
    return true;
}

// Takes r by value, so the caller's rectangle stays in context coordinates.
RECT ToSurface(const Snapshot& s, RECT r) {
    OffsetRect(&r, s.origin.x, s.origin.y);
    return r;
}

// Removes "&" marks: "&&" is one "&".
std::string StripPrefix(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips the mark and keeps the character after it, whatever it is: "&File" gives "File"
        // and "A&&B" gives "A&B". A lone mark at the end has nothing to keep and is dropped.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        else if (text[i] == '&') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

}  // namespace plat::gdiimpl

namespace win {

using namespace plat::gdiimpl;
using plat::FontSpec;

BOOL LineTo(HDC hdc, int x, int y) {
    Snapshot s;
    if (!Take(hdc, &s)) return FALSE;
    // The snapshot already holds the old position as the line's start, so the move must come after
    // Take. It also comes before the pen test, because a null pen still moves the position.
    MoveToEx(hdc, x, y, nullptr);
    if (s.pen.style == PS_NULL) return TRUE;
    s.surface->SetClip(s.clip);
    s.surface->Line({s.pos.x + s.origin.x, s.pos.y + s.origin.y}, {x + s.origin.x, y + s.origin.y}, s.pen.color,
                    s.pen.width);
    return TRUE;
}

// Uses the brush passed in, not the one selected in the context. An unknown handle or an object of
// another kind returns 0.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    Snapshot s;
    if (!rect || !Take(hdc, &s)) return 0;
    COLORREF color;
    {
        // Only the lookup needs the lock; the colour is copied out so that the fill runs without
        // it.
        std::lock_guard lk(T().m);
        Object* o = Obj(Key(brush));
        if (!o || o->kind != Kind::Brush) return 0;
        if (o->style == PS_NULL) return 1;
        color = o->color;
    }
    s.surface->SetClip(s.clip);
    s.surface->Fill(ToSurface(s, *rect), color);
    return 1;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    Snapshot s;
    if (!rect || !Take(hdc, &s)) return FALSE;
    s.surface->SetClip(s.clip);
    s.surface->FocusRect(ToSurface(s, *rect));
    return TRUE;
}

// Draws one run of text with (x, y) as its top left corner, after painting the background where
// asked. The spacing array is accepted but not used. A null text counts as empty, which still
// allows a call that only fills the rectangle.
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT*) {
    Snapshot s;
    if (!Take(hdc, &s)) return FALSE;
    const std::string_view str(text ? text : "", text ? count : 0);
    const FontSpec font = SpecOf(s.font);
    std::vector<RECT> clip = s.clip;
    // ETO_CLIPPED narrows a local copy of the clip, so the context's own clip is unchanged for
    // later calls.
    if (rect && (options & ETO_CLIPPED)) clip = IntersectAll(clip, ToSurface(s, *rect));
    s.surface->SetClip(s.clip);
    // ETO_OPAQUE fills the whole rectangle whatever the background mode is, and then replaces the
    // fill behind the text. Without it, opaque mode fills just the measured extent of the text.
    if (rect && (options & ETO_OPAQUE)) {
        s.surface->SetClip(clip);
        s.surface->Fill(ToSurface(s, *rect), s.bk);
    } else if (s.bkMode == OPAQUE && !str.empty()) {
        const SIZE e = s.surface->TextExtent(str, font);
        s.surface->SetClip(clip);
        s.surface->Fill(ToSurface(s, {x, y, x + e.cx, y + e.cy}), s.bk);
    }
    s.surface->SetClip(clip);
    if (!str.empty()) s.surface->Text(x + s.origin.x, y + s.origin.y, str, font, s.text);
    return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
    // A negative count must be stopped here, since the cast would turn -1 into 4294967295
    // characters.
    if (count < 0) return FALSE;
    return ExtTextOut(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

// Measures with the context's selected font and draws nothing. A null text is measured as an empty
// string.
BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int count, SIZE* size) {
    Snapshot s;
    if (!size || count < 0 || !Take(hdc, &s)) return FALSE;
    *size = s.surface->TextExtent(std::string_view(text ? text : "", text ? static_cast<size_t>(count) : 0),
                                  SpecOf(s.font));
    return TRUE;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* metrics) {
    Snapshot s;
    if (!metrics || !Take(hdc, &s)) return FALSE;
    const FontSpec font = SpecOf(s.font);
    int ascent = 0, descent = 0;
    s.surface->FontMetrics(font, &ascent, &descent);
    *metrics = TEXTMETRIC{};
    metrics->tmHeight = ascent + descent;
    metrics->tmAscent = ascent;
    metrics->tmDescent = descent;
    // The surface offers no width statistics, so "x" stands for the average width and the wider of
    // "x" and "W" for the maximum. Fields not set here stay zero.
    const SIZE x = s.surface->TextExtent("x", font);
    const SIZE w = s.surface->TextExtent("W", font);
    metrics->tmAveCharWidth = x.cx;
    metrics->tmMaxCharWidth = std::max(x.cx, w.cx);
    metrics->tmWeight = font.weight;
    return TRUE;
}

namespace {

// The lines DrawText shows, broken at newlines and (with word breaks) at
// blanks so that each fits width where it can.
std::vector<std::string> BreakLines(plat::Surface& surface, const FontSpec& font, const std::string& text,
                                    int width, UINT format) {
    std::vector<std::string> lines;
    // Line ends are removed, not replaced by blanks: "ab", a newline and "cd" become "abcd". The
    // result is one line even for empty text.
    if (format & DT_SINGLELINE) {
        std::string one;
        for (char c : text)
            if (c != '\r' && c != '\n') one += c;
        lines.push_back(one);
        return lines;
    }
    size_t start = 0;
    // Each pass takes one paragraph up to a newline. Text that ends in a newline gives a last
    // empty line, which counts towards the height.
    for (;;) {
        size_t end = text.find('\n', start);
        std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        if (!(format & DT_WORDBREAK)) {
            lines.push_back(para);
        } else {
            std::string line;
            size_t i = 0;
            // The bound includes the end of the paragraph, so an empty paragraph or a blank at the
            // end still yields a last, empty word.
            while (i <= para.size()) {
                size_t blank = para.find(' ', i);
                const std::string word = para.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
                const std::string candidate = line.empty() ? word : line + " " + word;
                // A line breaks only when it already has text, so a word wider than width gets a
                // line to itself and sticks out. With characters 10 wide and a width of 50, "aa bb
                // cc" gives "aa bb", exactly 50, and then "cc".
                if (!line.empty() && surface.TextExtent(candidate, font).cx > width) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                if (blank == std::string::npos) break;
                i = blank + 1;
            }
            lines.push_back(line);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Breaks the text into lines, then either measures them or draws them, and returns their total
// height. A negative count means the text ends at its terminator. Prefix marks are removed before
// measuring, so they take no width; no underline is drawn for them.
int DrawText(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format) {
    Snapshot s;
    if (!text || !rect || !Take(hdc, &s)) return 0;
    const std::string raw = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
    const std::string str = (format & DT_NOPREFIX) ? raw : StripPrefix(raw);
    const FontSpec font = SpecOf(s.font);
    int ascent = 0, descent = 0;
    s.surface->FontMetrics(font, &ascent, &descent);
    const int lineHeight = ascent + descent;
    const std::vector<std::string> lines = BreakLines(*s.surface, font, str, rect->right - rect->left, format);
    const int total = lineHeight * static_cast<int>(lines.size());
    // Measuring only: the left and top edges stay and the other two move to fit. Three lines of
    // height 16 from top 10 set bottom to 58 and return 48. The width passed in still decided
    // where the lines broke.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const std::string& l : lines) widest = std::max<int>(widest, s.surface->TextExtent(l, font).cx);
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
    }
    std::vector<RECT> clip = s.clip;
    if (!(format & DT_NOCLIP)) clip = IntersectAll(clip, ToSurface(s, *rect));
    s.surface->SetClip(clip);
    for (const std::string& l : lines) {
        const SIZE e = s.surface->TextExtent(l, font);
        int x = rect->left;
        // Text wider than the rectangle gets an x left of it and overhangs both sides: in 0 to
        // 100, a width of 40 starts at 30 and a width of 140 at -20.
        if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - e.cx) / 2;
        else if (format & DT_RIGHT) x = rect->right - e.cx;
        if (s.bkMode == OPAQUE && !l.empty()) s.surface->Fill(ToSurface(s, {x, y, x + e.cx, y + lineHeight}), s.bk);
        if (!l.empty()) s.surface->Text(x + s.origin.x, y + s.origin.y, l, font, s.text);
        // An empty line draws nothing but still takes its height.
        y += lineHeight;
    }
    return total;
}

// Draws the icon scaled to cx by cy, where 0 or less means the image's own size. The unnamed
// parameters have no effect.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
    Snapshot s;
    plat::Image image;
    if (!Take(hdc, &s) || !plat::GetIconImage(icon, &image)) return FALSE;
    if (cx <= 0) cx = image.width;
    if (cy <= 0) cy = image.height;
    if (cx != image.width || cy != image.height) {
        plat::Image scaled;
        scaled.width = cx;
        scaled.height = cy;
        scaled.rgba.resize(static_cast<size_t>(cx) * static_cast<size_t>(cy) * 4);
        for (int yy = 0; yy < cy; ++yy)
            for (int xx = 0; xx < cx; ++xx) {
                // Picks the nearest source pixel by integer division. Going from 32 rows to 16,
                // row 5 reads row 10; from 16 to 32, it reads row 2. As yy stays below cy, the
                // result stays below the image height, and the same holds for columns.
                const size_t from = (static_cast<size_t>(yy * image.height / cy) * static_cast<size_t>(image.width) +
                                     static_cast<size_t>(xx * image.width / cx)) * 4;
                std::memcpy(&scaled.rgba[(static_cast<size_t>(yy) * static_cast<size_t>(cx) + static_cast<size_t>(xx)) * 4],
                            &image.rgba[from], 4);
            }
        image = std::move(scaled);
    }
    s.surface->SetClip(s.clip);
    s.surface->DrawImage(x + s.origin.x, y + s.origin.y, image);
    return TRUE;
}

// Works on a local copy of the image: first the background is put under it, then the highlight is
// mixed in, then it is drawn.
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC hdc, int x, int y, int cx, int cy, COLORREF bk, COLORREF fg,
                      UINT style) {
    Snapshot s;
    plat::Image image;
    if (!Take(hdc, &s) || !plat::GetImageListImage(list, index, &image)) return FALSE;
    (void)cx, (void)cy;  // drawn at the list's own size
    if (fg == CLR_DEFAULT) fg = GetSysColor(COLOR_HIGHLIGHT);
    const bool blend = (style & (ILD_BLEND25 | ILD_BLEND50)) && fg != CLR_NONE;
    // Decided before CLR_DEFAULT is replaced on the next line; that value counts as opaque and
    // stands for the window colour, while CLR_NONE means no background.
    const bool opaque = !(style & ILD_TRANSPARENT) && bk != CLR_NONE;
    if (bk == CLR_DEFAULT) bk = GetSysColor(COLOR_WINDOW);
    for (size_t p = 0; p + 3 < image.rgba.size(); p += 4) {
        uint8_t* px = &image.rgba[p];
        if (opaque && px[3] < 255) {
            // The background colour under the image's transparent parts.
            const int a = px[3];
            // Weights the two colours by alpha: with alpha 51, an image value of 200 over a
            // background of 100 gives (200*51 + 100*204) / 255 = 120. The pixel is then marked
            // solid so that the surface does not blend it again.
            px[0] = static_cast<uint8_t>((px[0] * a + GetRValue(bk) * (255 - a)) / 255);
            px[1] = static_cast<uint8_t>((px[1] * a + GetGValue(bk) * (255 - a)) / 255);
            px[2] = static_cast<uint8_t>((px[2] * a + GetBValue(bk) * (255 - a)) / 255);
            px[3] = 255;
        }
        if (blend && px[3] != 0) {
            // ILD_BLEND50 wins if both flags are set. For an image value of 200 and a blend colour
            // of 100, it gives 150, and ILD_BLEND25 gives 175.
            const int keep = (style & ILD_BLEND50) ? 2 : 3;  // parts of the image in 4
            px[0] = static_cast<uint8_t>((px[0] * keep + GetRValue(fg) * (4 - keep)) / 4);
            px[1] = static_cast<uint8_t>((px[1] * keep + GetGValue(fg) * (4 - keep)) / 4);
            px[2] = static_cast<uint8_t>((px[2] * keep + GetBValue(fg) * (4 - keep)) / 4);
        }
    }
    s.surface->SetClip(s.clip);
    s.surface->DrawImage(x + s.origin.x, y + s.origin.y, image);
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC hdc, int x, int y, UINT style) {
    // Default colours mean a window-coloured background unless style has ILD_TRANSPARENT, and the
    // highlight colour for the blend styles.
    return ImageList_DrawEx(list, index, hdc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

// Returns the smallest rectangle around the clip, in the context's coordinates. The return value
// tells whether the clip is empty, one rectangle or several; for several, the box may include
// areas that cannot be drawn on.
int GetClipBox(HDC hdc, RECT* rect) {
    Snapshot s;
    if (!rect || !Take(hdc, &s)) return ERROR_REGION;
    if (s.clip.empty()) {
        *rect = {};
        return NULLREGION;
    }
    RECT box = s.clip[0];
    for (const RECT& r : s.clip) UnionRect(&box, &box, &r);
    OffsetRect(&box, -s.origin.x, -s.origin.y);
    *rect = box;
    return s.clip.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Moves the pixels of an area by (dx, dy) and can report the part left to repaint. Update regions
// are not supported: passing one fails the call before anything moves.
BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect) {
    Snapshot s;
    if (update || !Take(hdc, &s)) return FALSE;
    RECT area;
    if (scroll) {
        area = *scroll;
    } else {
        std::lock_guard lk(T().m);
        // Without a scroll rectangle the window's whole client area moves.
        area = plat::winimpl::ClientRectOf(Ctx(hdc)->hwnd);
    }
    if (clip) IntersectRect(&area, &area, clip);
    // Limits the drawing to what is both visible and inside the area, so pixels are not moved over
    // neighbouring parts of the surface.
    std::vector<RECT> limit = IntersectAll(s.clip, ToSurface(s, area));
    s.surface->SetClip(limit);
    s.surface->Scroll(ToSurface(s, area), dx, dy);
    if (updateRect) {
        RECT u = area;
        // The uncovered strip lies on the side the pixels moved away from. For an area from 0 to
        // 100, dy = -20 gives 80 to 100 and dy = 20 gives 0 to 20; a move longer than the area
        // gives the whole of it.
        if (dy < 0) u.top = std::max(area.top, area.bottom + dy);
        else if (dy > 0) u.bottom = std::min(area.bottom, area.top + dy);
        if (dx < 0) u.left = std::max(area.left, area.right + dx);
        else if (dx > 0) u.right = std::min(area.right, area.left + dx);
        // Nothing is uncovered without a move, so the result is empty instead of the full area u
        // started from.
        if (dx == 0 && dy == 0) u = {};
        *updateRect = u;
    }
    return TRUE;
}

}  // namespace win
