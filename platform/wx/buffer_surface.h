// The suite's drawing calls on a back buffer of the toolkit: the surface
// of the windows that the back end draws itself (custom controls, lists
// whose owner draws their rows). It remembers the texts it shows, so that
// a test can read what a user sees.
#pragma once

#include "wx_common.h"

#include <wx/dcmemory.h>

#include <algorithm>

#include "win/gdi.h"

namespace plat::uiwx {

// Red sits in the lowest byte, so 0x0000FF becomes wxColour(255, 0, 0).
inline wxColour ToColour(win::COLORREF c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// right and bottom lie just outside the rectangle, so {10, 20, 30, 50} becomes 20 wide and 30 high
// with no extra pixel.
inline wxRect ToWxRect(const win::RECT& r) { return wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

class BufferSurface final : public plat::Surface {
public:
    // The window is not owned and must outlive the surface, since Font reads the window's font at
    // each call.
    explicit BufferSurface(wxWindow* owner) : owner_(owner) {}

    // Makes the buffer w × h, cleared to colour; what was drawn is lost.
    void Resize(int w, int h, const wxColour& colour) {
        // The old bitmap has to leave the device context before it is replaced, and the new one
        // must be selected before anything can be drawn. Sizes below 1 are raised to 1, because a
        // bitmap without area is not valid.
        dc_.SelectObject(wxNullBitmap);
        buffer_ = wxBitmap(std::max(1, w), std::max(1, h), 24);
        dc_.SelectObject(buffer_);
        dc_.SetBackground(wxBrush(colour));
        dc_.Clear();
        texts_.clear();
    }
    const wxBitmap& Buffer() { return buffer_; }
    // The texts the buffer shows now, top to bottom, left to right.
    std::vector<std::string> Texts() const {
        // Sorts a copy, so texts_ keeps its drawing order. Texts at the same position stay in the
        // order they were drawn.
        std::vector<std::pair<wxRect, std::string>> shown = texts_;
        std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
            return a.first.y != b.first.y ? a.first.y < b.first.y : a.first.x < b.first.x;
        });
        std::vector<std::string> out;
        for (const auto& [rect, text] : shown) out.push_back(text);
        return out;
    }
    wxMemoryDC& Dc() { return dc_; }

    // Rectangles without area are skipped. If none is left, no region is set and clipEmpty_ makes
    // the drawing calls return early.
    void SetClip(const std::vector<win::RECT>& rects) override {
        dc_.DestroyClippingRegion();
        clipEmpty_ = true;
        clipBox_ = wxRect();
        wxRegion region;
        for (const win::RECT& r : rects)
            if (r.right > r.left && r.bottom > r.top) {
                region.Union(ToWxRect(r));
                clipBox_.Union(ToWxRect(r));
                clipEmpty_ = false;
            }
        if (!clipEmpty_) dc_.SetDeviceClippingRegion(region);
    }
    void Fill(const win::RECT& rect, win::COLORREF color) override {
        if (clipEmpty_ || rect.right <= rect.left || rect.bottom <= rect.top) return;
        dc_.SetPen(*wxTRANSPARENT_PEN);
        dc_.SetBrush(wxBrush(ToColour(color)));
        dc_.DrawRectangle(ToWxRect(rect));
        // Texts under the fill are gone.
        wxRect filled = ToWxRect(rect).Intersect(clipBox_);
        // Compares the visible part of a text with the visible part of the fill. With a clip box
        // ending at x = 100, a text from 80 to 140 counts up to 100, so a fill from 70 to 100 that
        // covers its height removes it; a partly covered text stays.
        std::erase_if(texts_, [&](const auto& t) { return filled.Contains(t.first.Intersect(clipBox_)) && !t.first.Intersect(clipBox_).IsEmpty(); });
    }
    void Line(win::POINT a, win::POINT b, win::COLORREF color, int width) override {
        if (clipEmpty_) return;
        dc_.SetPen(wxPen(ToColour(color), std::max(1, width)));
        dc_.DrawLine(a.x, a.y, b.x, b.y);
    }
    void Text(int x, int y, std::string_view text, const plat::FontSpec& font, win::COLORREF color) override {
        if (clipEmpty_ || text.empty()) return;
        dc_.SetFont(Font(font));
        dc_.SetTextForeground(ToColour(color));
        dc_.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        const wxString shown = ToWx(text);
        dc_.DrawText(shown, x, y);
        // Measured over several lines, because DrawText also breaks at line ends. A text that
        // misses the clip box is not recorded.
        const wxRect where(wxPoint(x, y), dc_.GetMultiLineTextExtent(shown));
        if (!where.Intersect(clipBox_).IsEmpty()) texts_.emplace_back(where, std::string(text));
    }
    win::SIZE TextExtent(std::string_view text, const plat::FontSpec& font) override {
        dc_.SetFont(Font(font));
        wxCoord w = 0, h = 0;
        dc_.GetTextExtent(ToWx(text), &w, &h);
        // Empty text has no width, while the height stays as measured.
        if (text.empty()) w = 0;
        return {w, h};
    }
    void FontMetrics(const plat::FontSpec& font, int* ascent, int* descent) override {
        dc_.SetFont(Font(font));
        wxCoord w = 0, h = 0, d = 0;
        dc_.GetTextExtent("Ag", &w, &h, &d);
        // The measured height includes the descent: 16 with a descent of 3 gives an ascent of 13.
        // Either pointer may be null.
        if (ascent) *ascent = h - d;
        if (descent) *descent = d;
    }
    void FocusRect(const win::RECT& rect) override {
        if (clipEmpty_ || rect.right <= rect.left || rect.bottom <= rect.top) return;
        // A dotted frame one pixel inside the rectangle's edge.
        dc_.SetBrush(*wxTRANSPARENT_BRUSH);
        dc_.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
        dc_.DrawRectangle(ToWxRect(rect));
    }
    void DrawImage(int x, int y, const plat::Image& image) override {
        if (clipEmpty_ || image.width <= 0 || image.height <= 0) return;
        dc_.DrawBitmap(wxBitmap(ToWxImage(image)), x, y, true);
    }
    void Scroll(const win::RECT& area, int dx, int dy) override {
        const wxRect a = ToWxRect(area).Intersect(wxRect(0, 0, buffer_.GetWidth(), buffer_.GetHeight()));
        if (a.IsEmpty()) return;
        // Goes through a second bitmap because source and target overlap in the same buffer. The
        // inner block ends the first use of that bitmap, since it can be selected into one device
        // context at a time.
        wxBitmap copy(a.width, a.height, 24);
        {
            wxMemoryDC tmp(copy);
            tmp.Blit(0, 0, a.width, a.height, &dc_, a.x, a.y);
        }
        dc_.DestroyClippingRegion();
        // Pixels moved out of the area are cut off. The strip left behind keeps its old content:
        // with dy = -10 the lowest ten rows are unchanged until the caller draws them.
        dc_.SetClippingRegion(a);
        wxMemoryDC tmp(copy);
        dc_.Blit(a.x + dx, a.y + dy, a.width, a.height, &tmp, 0, 0);
        dc_.DestroyClippingRegion();
        // The clip now covers the whole buffer, so a caller that wants a smaller one has to call
        // SetClip again.
        clipEmpty_ = false;
        clipBox_ = wxRect(0, 0, buffer_.GetWidth(), buffer_.GetHeight());
        for (auto& t : texts_)
            if (a.Contains(t.first)) t.first.Offset(dx, dy);
        std::erase_if(texts_, [&](const auto& t) { return !a.Intersects(t.first); });
    }

private:
    // Starts from the owner's font, or the system's if that is not usable, and changes what the
    // caller asked for. A height of 0 or an empty face keeps the inherited one; a weight of 700
    // becomes bold, 500 normal.
    wxFont Font(const plat::FontSpec& wanted) {
        wxFont font = owner_->GetFont();
        if (!font.IsOk()) font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
        if (wanted.height > 0) font.SetPixelSize(wxSize(0, wanted.height));
        if (!wanted.face.empty()) font.SetFaceName(ToWx(wanted.face));
        font.SetWeight(wanted.weight >= 600 ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        font.SetStyle(wanted.italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
        return font;
    }

    wxWindow* owner_;
    wxBitmap buffer_;
    // Declared after buffer_ and so destroyed before it, which releases the bitmap first.
    wxMemoryDC dc_;
    // True at the start, so the drawing calls do nothing until a clip has been set.
    bool clipEmpty_ = true;
    // The box around all clip rectangles; it can be larger than the region itself.
    wxRect clipBox_;
    std::vector<std::pair<wxRect, std::string>> texts_;
};

}  // namespace plat::uiwx
