// A list view whose owner draws its rows. The headers are the toolkit's;
// each row is the owner's drawing through a device context on the back
// buffer, asked for row by row by the model. The list draws nothing of a
// row itself: what the owner leaves undrawn shows the list's background.
#include "wx_common.h"
#include "buffer_surface.h"

#include <wx/dcbuffer.h>
#include <wx/renderer.h>

namespace plat::uiwx {

OwnerListView::OwnerListView(wxWindow* parent, ui::Dialog& model, int controlId)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE),
      model_(model),
      id_(controlId),
      surface_(std::make_unique<BufferSurface>(this)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &OwnerListView::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        const wxSize size = GetClientSize();
        model_.UserSized(id_, size.x, std::max(0, size.y - HeaderHeight()));
        Refresh(false);
        e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, &OwnerListView::OnLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &OwnerListView::OnLeftDown, this);
    Bind(wxEVT_KEY_DOWN, &OwnerListView::OnKey, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        model_.UserFocused(id_);
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        if (model_.GetFocusItem() == id_) model_.UserFocused(0);
        e.Skip();
    });
}

OwnerListView::~OwnerListView() = default;

int OwnerListView::HeaderHeight() const {
    return wxRendererNative::Get().GetHeaderButtonHeight(const_cast<OwnerListView*>(this));
}

std::vector<std::string> OwnerListView::ShownTexts() {
    Draw();
    return surface_->Texts();
}

void OwnerListView::Draw() {
    ui::Dialog::Control c;
    if (!model_.ControlState(id_, &c)) return;
    const wxSize size = GetClientSize();
    const win::COLORREF background = c.bkColor == win::CLR_NONE ? win::GetSysColor(win::COLOR_WINDOW) : c.bkColor;
    surface_->Resize(size.x, size.y, ToColour(background));
    // The headers, and an empty one after the last column.
    wxMemoryDC& dc = surface_->Dc();
    dc.DestroyClippingRegion();
    const int header = HeaderHeight();
    int x = 0;
    for (const ui::Dialog::Column& column : c.columns) {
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
    model_.DrawRows(id_, *surface_, win::POINT{0, header}, ui::Rect{0, 0, size.x, std::max(0, size.y - header)});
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
    const int header = HeaderHeight();
    if (e.GetY() >= header) model_.MouseClick(id_, ui::Point{e.GetX(), e.GetY() - header});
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
    } else if (code == WXK_UP || code == WXK_DOWN || code == WXK_NUMPAD_UP || code == WXK_NUMPAD_DOWN) {
        const bool up = code == WXK_UP || code == WXK_NUMPAD_UP;
        model_.KeyPress(id_, up ? win::VK_UP : win::VK_DOWN);
        const int rows = model_.GetRowCount(id_);
        const int now = model_.GetSelectedRow(id_);
        const int next = now < 0 ? 0 : std::clamp(now + (up ? -1 : 1), 0, rows - 1);
        if (rows > 0 && next != now) model_.UserSelected(id_, next);
    } else {
        e.Skip();
        return;
    }
    Refresh(false);
}

}  // namespace plat::uiwx
