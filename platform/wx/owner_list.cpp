// A list view whose owner draws its rows. The headers are the toolkit's;
// each row is the owner's drawing through a device context on the back
// buffer, asked for row by row by the model. The list draws nothing of a
// row itself: what the owner leaves undrawn shows the list's background.
// Rows that do not fit scroll under the headers by whole rows.
#include "wx_common.h"
#include "buffer_surface.h"

#include <wx/dcbuffer.h>
#include <wx/renderer.h>

namespace plat::uiwx {

namespace {

// Markers for the first and last row, not distances: OnKey tests for them before it adds a step.
constexpr int kFirst = -1000000, kLast = 1000000;

// A key that moves the selection: its virtual key and the rows it moves by.
std::pair<int, int> SelectionMove(int code, int page) {
    switch (code) {
    case WXK_UP: case WXK_NUMPAD_UP: return {win::VK_UP, -1};
    case WXK_DOWN: case WXK_NUMPAD_DOWN: return {win::VK_DOWN, 1};
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return {win::VK_PRIOR, -page};
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return {win::VK_NEXT, page};
    case WXK_HOME: case WXK_NUMPAD_HOME: return {win::VK_HOME, kFirst};
    case WXK_END: case WXK_NUMPAD_END: return {win::VK_END, kLast};
    // A virtual key of 0 tells OnKey that the key does not move the selection.
    default: return {0, 0};
    }
}

}  // namespace

OwnerListView::OwnerListView(wxWindow* parent, ui::Dialog& model, int controlId)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE | wxVSCROLL),
      model_(model),
      id_(controlId),
      surface_(std::make_unique<BufferSurface>(this)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &OwnerListView::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        const wxSize size = GetClientSize();
        // The model is told the size of the row area alone; a window shorter than its headers
        // counts as height 0.
        model_.UserSized(id_, size.x, std::max(0, size.y - HeaderHeight()));
        Refresh(false);
        e.Skip();
    });
    Bind(wxEVT_SCROLLWIN_TOP, &OwnerListView::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_BOTTOM, &OwnerListView::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_LINEUP, &OwnerListView::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_LINEDOWN, &OwnerListView::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_PAGEUP, &OwnerListView::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_PAGEDOWN, &OwnerListView::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_THUMBTRACK, &OwnerListView::OnScroll, this);
    Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &OwnerListView::OnScroll, this);
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
        // Three rows a notch: a rotation of 120 with a delta of 120 takes top_ from 10 to 7. The
        // lower bound of 1 prevents a division by zero.
        ScrollTo(top_ - e.GetWheelRotation() / std::max(1, e.GetWheelDelta()) * 3);
    });
    Bind(wxEVT_LEFT_DOWN, &OwnerListView::OnLeftDown, this);
    // A double click replaces the second press, so it is handled as a press to keep quick clicks
    // from being lost.
    Bind(wxEVT_LEFT_DCLICK, &OwnerListView::OnLeftDown, this);
    Bind(wxEVT_KEY_DOWN, &OwnerListView::OnKey, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        model_.UserFocused(id_);
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        // If the model already names another control as focused, that choice is kept.
        if (model_.GetFocusItem() == id_) model_.UserFocused(0);
        e.Skip();
    });
}

// Defined here, where BufferSurface is a complete type, as the unique_ptr needs to delete it.
OwnerListView::~OwnerListView() = default;

int OwnerListView::HeaderHeight() const {
    if (model_.GetItemStyle(id_) & ui::kNoHeader) return 0;
    return wxRendererNative::Get().GetHeaderButtonHeight(const_cast<OwnerListView*>(this));
}

// The y of row 0 in the window, negative once enough rows are scrolled off. With headers 24 high,
// rows of 16 and top_ at 3 it is 24 - 48 = -24.
int OwnerListView::RowsTop() const { return HeaderHeight() - top_ * ui::kRowHeight; }

// Counts whole rows only, but at least 1, so that paging still moves in a tiny window.
int OwnerListView::VisibleRows() const {
    return std::max(1, (GetClientSize().y - HeaderHeight()) / ui::kRowHeight);
}

// The limit keeps the last page full: 10 rows with 4 visible allow a top of 0 to 6. The scroll bar
// is not touched here; the repaint sets it through Draw.
void OwnerListView::ScrollTo(int top) {
    top = std::clamp(top, 0, std::max(0, model_.GetRowCount(id_) - VisibleRows()));
    if (top == top_) return;
    top_ = top;
    Refresh(false);
}

// Scrolls no further than needed: with 4 rows visible from row 0, row 6 gives a top of 3, showing
// rows 3 to 6. A negative row means none.
void OwnerListView::ShowRow(int row) {
    if (row < 0) return;
    if (row < top_) ScrollTo(row);
    else if (row >= top_ + VisibleRows()) ScrollTo(row - VisibleRows() + 1);
}

void OwnerListView::SyncScrollBar() {
    const int rows = model_.GetRowCount(id_);
    const int visible = VisibleRows();
    // Rows may have gone or the window grown since the last scroll, so the top is limited again
    // before it is shown.
    top_ = std::clamp(top_, 0, std::max(0, rows - visible));
    if (GetScrollPos(wxVERTICAL) != top_ || GetScrollThumb(wxVERTICAL) != visible || GetScrollRange(wxVERTICAL) != rows)
        SetScrollbar(wxVERTICAL, top_, visible, rows);
}

void OwnerListView::OnScroll(wxScrollWinEvent& e) {
    const wxEventType type = e.GetEventType();
    int top = top_;
    if (type == wxEVT_SCROLLWIN_TOP) top = 0;
    else if (type == wxEVT_SCROLLWIN_BOTTOM) top = model_.GetRowCount(id_);
    else if (type == wxEVT_SCROLLWIN_LINEUP) --top;
    else if (type == wxEVT_SCROLLWIN_LINEDOWN) ++top;
    else if (type == wxEVT_SCROLLWIN_PAGEUP) top -= VisibleRows();
    else if (type == wxEVT_SCROLLWIN_PAGEDOWN) top += VisibleRows();
    else top = e.GetPosition();
    ScrollTo(top);
}

std::vector<std::string> OwnerListView::ShownTexts() {
    Draw();
    return surface_->Texts();
}

// Rebuilds the whole picture in the buffer: background, headers, then the owner's rows. If the
// model does not know the control, the buffer stays as it was.
void OwnerListView::Draw() {
    ui::Dialog::Control c;
    if (!model_.ControlState(id_, &c)) return;
    SyncScrollBar();
    // Read after SyncScrollBar, since a scroll bar that appears or goes changes the client width.
    const wxSize size = GetClientSize();
    const win::COLORREF background = c.bkColor == win::CLR_NONE ? win::GetSysColor(win::COLOR_WINDOW) : c.bkColor;
    surface_->Resize(size.x, size.y, ToColour(background));
    // The headers, and an empty one after the last column.
    wxMemoryDC& dc = surface_->Dc();
    // A clip left from earlier drawing would cut the headers off.
    dc.DestroyClippingRegion();
    const int header = HeaderHeight();
    int x = 0;
    for (const ui::Dialog::Column& column : c.columns) {
        // A negative column width counts as 0, so that x never moves back over earlier headers.
        const wxRect r(x, 0, std::max(0, column.width), header);
        wxHeaderButtonParams params;
        params.m_labelText = ToWx(column.title);
        params.m_labelAlignment = column.format == win::LVCFMT_RIGHT    ? wxALIGN_RIGHT
                                  : column.format == win::LVCFMT_CENTER ? wxALIGN_CENTER
                                                                        : wxALIGN_LEFT;
        wxRendererNative::Get().DrawHeaderButton(this, dc, r, 0, wxHDR_SORT_ICON_NONE, &params);
        x += r.width;
    }
    if (x < size.x) wxRendererNative::Get().DrawHeaderButton(this, dc, wxRect(x, 0, size.x - x, header), 0);
    const int skipped = top_ * ui::kRowHeight;
    // The origin is where row 0 would lie; the rectangle is the visible part in row coordinates.
    // With headers of 24 and 48 pixels skipped, the origin is -24 and the part starts at 48, which
    // lands at 24, right under the headers.
    model_.DrawRows(id_, *surface_, win::POINT{0, header - skipped},
                    ui::Rect{0, skipped, size.x, std::max(0, size.y - header)});
}

void OwnerListView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    Draw();
    dc.DrawBitmap(surface_->Buffer(), 0, 0, false);
    const wxSize s = GetClientSize();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, s.x, s.y);
}

void OwnerListView::OnLeftDown(wxMouseEvent& e) {
    if (!HasFocus()) SetFocus();
    // Clicks on the headers do not reach the model. Others are given in row coordinates: with
    // RowsTop at -24, a click at y 40 becomes 64, which is row 4 for rows of 16.
    if (e.GetY() >= HeaderHeight()) model_.MouseClick(id_, ui::Point{e.GetX(), e.GetY() - RowsTop()});
    Refresh(false);
}

void OwnerListView::OnKey(wxKeyEvent& e) {
    const int code = e.GetKeyCode();
    if (code == WXK_TAB) {
        Navigate(e.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
        return;
    }
    if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
        if (onEnter) onEnter();
        return;
    }
    if (code == WXK_SPACE) {
        model_.KeyPress(id_, win::VK_SPACE);
    } else if (const auto [vk, step] = SelectionMove(code, VisibleRows()); vk != 0) {
        // The selection moves a row, a page, or to the first or last row.
        model_.KeyPress(id_, vk);
        const int rows = model_.GetRowCount(id_);
        const int now = model_.GetSelectedRow(id_);
        // Without a selection the move starts at row 0, whatever the key. Otherwise the result is
        // held within the list: row 8 plus a page of 4 in 10 rows gives 9. The inner max keeps the
        // bounds valid for an empty list.
        const int next = std::clamp(now < 0 ? 0 : step == kFirst ? 0 : step == kLast ? rows - 1 : now + step, 0,
                                    std::max(0, rows - 1));
        // An empty list or an unchanged row reports no selection, but the row is still scrolled
        // into view.
        if (rows > 0 && next != now) model_.UserSelected(id_, next);
        ShowRow(next);
    } else {
        e.Skip();
        return;
    }
    Refresh(false);
}

}  // namespace plat::uiwx
