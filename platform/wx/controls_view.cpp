// The controls of a dialog of the service as toolkit widgets: built from
// the model's templates and placed in dialog units, their events reported
// to the model, and what they show described for tests; also the images
// of the platform as toolkit images.
//
// A widget's events reach the model only through its User* calls; those
// that a widget raises while the view applies the model's state
// (applying_) are dropped, so that showing a change never comes back as
// the user's. The widgets live on the GUI thread; its rule is at the head
// of wx_backend.cpp.
#include "wx_common.h"

#include <wx/animate.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/renderer.h>
#include <wx/statbox.h>
#include <wx/tglbtn.h>

namespace plat::uiwx {

using ui::ControlKind;

namespace {

// Up and down arrows, one above the other, each half a button; a press on
// a half steps the value.
class SpinArrows final : public wxWindow {
public:
    // With wxBG_STYLE_PAINT the toolkit does not erase the background, so Paint has to fill the
    // whole area itself. The second press of a quick pair arrives as a double click and not as a
    // button press; without that binding, fast clicking would lose steps.
    explicit SpinArrows(wxWindow* parent) : wxWindow(parent, wxID_ANY) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { Paint(); });
        Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { Press(e.GetY() < GetClientSize().y / 2 ? +1 : -1); });
        Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) { Press(e.GetY() < GetClientSize().y / 2 ? +1 : -1); });
    }
    // Called with +1 for the upper half and -1 for the lower. It is set after construction, and
    // until then presses do nothing.
    std::function<void(int)> onStep;

private:
    void Press(int delta) {
        if (IsEnabled() && onStep) onStep(delta);
    }
    void Paint() {
        wxPaintDC dc(this);
        const wxSize s = GetClientSize();
        dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
        dc.Clear();
        // An odd height gives its spare pixel to the lower half: with 21 pixels, the upper button
        // takes rows 0 to 9 and the lower rows 10 to 20, the same split that the mouse handlers
        // use.
        const int half = s.y / 2;
        const wxColour ink = IsEnabled() ? wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)
                                         : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
        for (int part = 0; part < 2; ++part) {
            const wxRect r(0, part * half, s.x, part ? s.y - half : half);
            wxRendererNative::Get().DrawPushButton(this, dc, r, IsEnabled() ? 0 : int{wxCONTROL_DISABLED});
            // Half the arrow's width, kept inside the button but at least 2. A button 16 wide and
            // 10 high gives min(12, 10) / 2 = 5, so the arrow is 10 wide and, with w / 2 = 2 above
            // and below the middle, 4 high.
            const int w = std::max(2, std::min(r.width - 4, r.height) / 2);
            const int cx = r.x + r.width / 2, cy = r.y + r.height / 2;
            const wxPoint up[] = {{cx - w, cy + w / 2}, {cx + w, cy + w / 2}, {cx, cy - w / 2}};
            const wxPoint down[] = {{cx - w, cy - w / 2}, {cx + w, cy - w / 2}, {cx, cy + w / 2}};
            dc.SetPen(wxPen(ink));
            dc.SetBrush(wxBrush(ink));
            dc.DrawPolygon(3, part ? down : up);
        }
    }
};

}  // namespace

// Expects four bytes a pixel in the order red, green, blue, alpha, row after row with no padding.
// In an image 16 wide, pixel 35 is at x 3, y 2, and its bytes start at 140. The alpha channel must
// be made by the first SetAlpha before single values can be stored in it.
wxImage ToWxImage(const plat::Image& pixels) {
    wxImage image(pixels.width, pixels.height);
    image.SetAlpha();
    for (int p = 0; p < pixels.width * pixels.height; ++p) {
        const uint8_t* px = &pixels.rgba[static_cast<size_t>(p) * 4];
        image.SetRGB(p % pixels.width, p / pixels.width, px[0], px[1], px[2]);
        image.SetAlpha(p % pixels.width, p / pixels.width, px[3]);
    }
    return image;
}

// Returns null for a null list or one whose icon size cannot be read; callers pass that null on to
// the widget, which then has no images. The caller owns the result and must keep it while a widget
// uses it.
std::unique_ptr<wxImageList> ToWxImageList(win::HIMAGELIST list) {
    int cx = 0, cy = 0;
    if (!list || !win::ImageList_GetIconSize(list, &cx, &cy)) return nullptr;
    auto images = std::make_unique<wxImageList>(cx, cy, true, 0);
    for (int i = 0; i < win::ImageList_GetImageCount(list); ++i) {
        plat::Image pixels;
        // Stops at the first unreadable image instead of skipping it, because a gap would move all
        // later images to wrong indexes.
        if (!plat::GetImageListImage(list, i, &pixels)) break;
        images->Add(wxBitmap(ToWxImage(pixels)));
    }
    return images;
}

// A null or unreadable icon gives an invalid bitmap, which a widget shows as no picture and
// Describe reports as having no image.
wxBitmap ToWxBitmap(win::HICON icon) {
    plat::Image pixels;
    if (!icon || !plat::GetIconImage(icon, &pixels)) return wxBitmap();
    return wxBitmap(ToWxImage(pixels));
}

ControlsView::ControlsView(wxWindow* host, ui::Dialog& model) : host_(host), model_(model) {}

// Widgets are made in the order of the model's controls. That order becomes the toolkit's tab
// order, and it decides which radio buttons belong together, hence the flag carried from one
// control to the next.
void ControlsView::Build() {
    bool previousRadio = false;
    for (const ui::Dialog::Control& c : model_.Controls()) {
        AddWidget(c, previousRadio);
        previousRadio = c.tmpl.kind == ControlKind::Radio;
    }
}

// Makes the widget, records it, binds its events and then applies the control's state. Most
// widgets start without their content, since ApplyControl fills it in. Binding comes first, but
// the events raised by that first filling are dropped through applying_.
void ControlsView::AddWidget(const ui::Dialog::Control& c, bool previousRadio) {
    {
        const unsigned s = c.tmpl.style;
        wxWindow* w = nullptr;
        switch (c.tmpl.kind) {
        case ControlKind::Static: {
            // ApplyControl places the widget before it sets the label. Without this style the
            // label would resize the widget to its text and undo the placing. If both alignment
            // bits are set, centring wins over right.
            long style = wxST_NO_AUTORESIZE;
            style |= (s & ui::kCenter) ? wxALIGN_CENTRE_HORIZONTAL : (s & ui::kRight) ? wxALIGN_RIGHT : wxALIGN_LEFT;
            if (s & ui::kBorder) style |= wxBORDER_SIMPLE;
            w = new wxStaticText(host_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style);
            break;
        }
        case ControlKind::Edit: {
            long style = 0;
            if (s & ui::kPassword) style |= wxTE_PASSWORD;
            if (s & ui::kReadOnly) style |= wxTE_READONLY;
            if (s & ui::kMultiLine) style |= wxTE_MULTILINE;
            auto* t = new wxTextCtrl(host_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, style);
            // The toolkit supports a length limit for single-line fields only. A maxLength of 0
            // sets no limit.
            if (c.tmpl.maxLength > 0 && !(s & ui::kMultiLine)) t->SetMaxLength(static_cast<unsigned long>(c.tmpl.maxLength));
            w = t;
            break;
        }
        case ControlKind::Button:
        case ControlKind::DefaultButton: {
            auto* b = new wxButton(host_, wxID_ANY, ToWx(c.text));
            if (c.tmpl.kind == ControlKind::DefaultButton) b->SetDefault();
            w = b;
            break;
        }
        case ControlKind::CheckBox:
            if (s & ui::kPushLike) {
                w = new wxToggleButton(host_, wxID_ANY, ToWx(c.text));
                break;
            }
            w = new wxCheckBox(host_, wxID_ANY, ToWx(c.text), wxDefaultPosition, wxDefaultSize,
                               (s & ui::kThreeState) ? (wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER) : 0);
            break;
        case ControlKind::Radio:
            // A button opens a group if its style says so or if the control before it was no radio
            // button. For radio A, radio B, a button and radio C, A opens a group, B joins it and
            // C opens a second one.
            w = new wxRadioButton(host_, wxID_ANY, ToWx(c.text), wxDefaultPosition, wxDefaultSize,
                                  ((s & ui::kGroup) || !previousRadio) ? wxRB_GROUP : 0);
            break;
        case ControlKind::GroupBox:
            w = new wxStaticBox(host_, wxID_ANY, ToWx(c.text));
            break;
        case ControlKind::ComboBox:
            if (s & ui::kDropDownList)
                w = new wxChoice(host_, wxID_ANY);
            else
                w = new wxComboBox(host_, wxID_ANY);
            break;
        case ControlKind::ListBox:
            w = new wxListBox(host_, wxID_ANY);
            break;
        case ControlKind::ListView:
            w = MakeListWidget(c);
            break;
        case ControlKind::Progress:
            // The range of 100 is only a start; ApplyControl replaces it with the control's own.
            w = new wxGauge(host_, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
            break;
        case ControlKind::Animation:
            // As with static texts, loading a file must not resize the widget that Place has just
            // sized.
            w = new wxAnimationCtrl(host_, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize,
                                    wxAC_NO_AUTORESIZE);
            break;
        case ControlKind::TreeView:
            w = new wxTreeCtrl(host_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
            break;
        case ControlKind::Icon:
            w = new wxStaticBitmap(host_, wxID_ANY, wxNullBitmap);
            break;
        case ControlKind::Tabs:
            w = new wxNotebook(host_, wxID_ANY);
            break;
        case ControlKind::Spin: {
            auto* spin = new SpinArrows(host_);
            const int id = c.tmpl.id;
            // The id is copied because the control passed in may be a local of the caller and gone
            // by the time of a press.
            spin->onStep = [this, id](int delta) {
                if (!applying_) model_.UserSpun(id, delta);
            };
            w = spin;
            break;
        }
        case ControlKind::Custom: {
            // The view starts with only its id; AttachCustomControls gives it its window later.
            auto* custom = new CustomView(host_, c.tmpl.id);
            custom->onEnter = [this] { PressDefault(); };
            w = custom;
            break;
        }
        }
        if (s & ui::kBold) w->SetFont(w->GetFont().Bold());
        // The new entry is used through back() in the next two lines, so nothing may be appended
        // between them.
        widgets_.push_back({c.tmpl.id, c.tmpl.kind, w});
        BindEvents(widgets_.back());
        ApplyControl(widgets_.back(), c);
    }
}

// Only makes the widget. The caller stores it and binds its events, as AddWidget and
// SwapListWidget both do. An owner-drawn list is not a wxListCtrl, and the casts elsewhere tell
// the two kinds apart by that.
wxWindow* ControlsView::MakeListWidget(const ui::Dialog::Control& c) {
    if (c.tmpl.style & ui::kOwnerDraw) {
        auto* list = new OwnerListView(host_, model_, c.tmpl.id);
        list->onEnter = [this] { PressDefault(); };
        return list;
    }
    const long header = (c.tmpl.style & ui::kNoHeader) ? wxLC_NO_HEADER : 0;
    return new wxListCtrl(host_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN | header);
}

void ControlsView::SwapListWidget(Widget& w, const ui::Dialog::Control& c) {
    // The owner-draw style came or went: the other kind of list takes the
    // old one's place in the tab order, and its focus.
    const bool owner = (c.tmpl.style & ui::kOwnerDraw) != 0;
    // Apply calls this for a list on each change, so the usual case is that the kind already fits
    // and nothing happens.
    if (owner == (dynamic_cast<OwnerListView*>(w.window) != nullptr)) return;
    wxWindow* old = w.window;
    wxWindow* focus = wxWindow::FindFocus();
    // The focus may be on a window inside the list, so descendants count too. It has to be read
    // before the old list is hidden, which would move it.
    const bool focused = focus && (focus == old || old->IsDescendant(focus));
    w.window = MakeListWidget(c);
    w.window->MoveAfterInTabOrder(old);
    BindEvents(w);
    // The order matters here: the old list points at images owned by its Shown entry, so it must
    // let go of them before the entry is erased. Erasing also makes ApplyListImages treat the new
    // list as one without images and give it its own.
    if (auto* list = dynamic_cast<wxListCtrl*>(old)) list->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
    shown_.erase(w.id);
    old->Hide();
    // Not at once: the old list may be handling the event that changed the style.
    wxTheApp->ScheduleForDestruction(old);
    if (focused) w.window->SetFocus();
}

// Looks up each custom control's window by id in the model's dialog, so it must run after Build
// and once the dialog has its windows.
void ControlsView::AttachCustomControls() {
    for (const Widget& w : widgets_)
        if (w.kind == ControlKind::Custom)
            static_cast<CustomView*>(w.window)->Attach(win::GetDlgItem(model_.Handle(), w.id));
}

// Enter in a custom view or an owner-drawn list ends here. The first default button that is
// enabled and visible is clicked; if there is none, nothing happens. The return directly after the
// click also keeps the loop from going on over controls that the click may have changed.
void ControlsView::PressDefault() {
    for (const ui::Dialog::Control& c : model_.Controls())
        if (c.tmpl.kind == ControlKind::DefaultButton && c.enabled && c.visible) {
            model_.UserClicked(c.tmpl.id);
            return;
        }
}

void ControlsView::Place(const Widget& w, const ui::Rect& r) {
    const bool pixels = model_.Template().pixels;
    // Dialog units scale with the host's font: a quarter of its average character width across and
    // an eighth of its height down. With characters 8 by 16 pixels, (10, 20) becomes (20, 40).
    // origin_ is added after the conversion, so it is in pixels.
    const wxPoint pos = (pixels ? wxPoint(r.x, r.y) : host_->ConvertDialogToPixels(wxPoint(r.x, r.y))) + origin_;
    const wxSize size = pixels ? wxSize(r.cx, r.cy) : host_->ConvertDialogToPixels(wxSize(r.cx, r.cy));
    // A combo box's height in a template is that of its dropped-down list.
    const bool ownHeight = r.cy <= 0 || w.kind == ControlKind::ComboBox;
    // A width or height of 0 or less in the template leaves that measure to the toolkit's default
    // size.
    w.window->SetSize(pos.x, pos.y, r.cx > 0 ? size.x : wxDefaultCoord, ownHeight ? wxDefaultCoord : size.y);
}

// Handlers capture the id and, where needed, the widget pointer, but not the Widget entry, so they
// do not depend on where it is stored. After a list is swapped this has to run again, since the
// bindings belong to the old widget.
void ControlsView::BindEvents(const Widget& w) {
    const int id = w.id;
    switch (w.kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton:
        w.window->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { model_.UserClicked(id); });
        break;
    case ControlKind::CheckBox: {
        if (auto* toggle = dynamic_cast<wxToggleButton*>(w.window)) {
            toggle->Bind(wxEVT_TOGGLEBUTTON, [this, id, toggle](wxCommandEvent&) {
                if (!applying_) model_.UserChecked(id, toggle->GetValue() ? 1 : 0);
            });
            break;
        }
        auto* b = static_cast<wxCheckBox*>(w.window);
        b->Bind(wxEVT_CHECKBOX, [this, id, b](wxCommandEvent&) {
            if (applying_) return;
            // The reverse of what ApplyControl shows: undetermined is 2, checked 1, unchecked 0. A
            // two-state box reports only 0 or 1.
            const int state = b->Is3State() ? (b->Get3StateValue() == wxCHK_UNDETERMINED ? 2
                                               : b->Get3StateValue() == wxCHK_CHECKED    ? 1
                                                                                         : 0)
                                            : (b->GetValue() ? 1 : 0);
            model_.UserChecked(id, state);
        });
        break;
    }
    case ControlKind::Radio:
        w.window->Bind(wxEVT_RADIOBUTTON, [this, id](wxCommandEvent&) {
            if (!applying_) model_.UserChecked(id, win::BST_CHECKED);
        });
        break;
    case ControlKind::Edit: {
        auto* t = static_cast<wxTextCtrl*>(w.window);
        t->Bind(wxEVT_TEXT, [this, id, t](wxCommandEvent&) {
            if (!applying_) model_.UserEdited(id, FromWx(t->GetValue()));
        });
        break;
    }
    case ControlKind::ComboBox:
        if (auto* choice = dynamic_cast<wxChoice*>(w.window)) {
            choice->Bind(wxEVT_CHOICE, [this, id, choice](wxCommandEvent&) {
                if (!applying_) model_.UserSelected(id, choice->GetSelection());
            });
        } else if (auto* combo = dynamic_cast<wxComboBox*>(w.window)) {
            combo->Bind(wxEVT_COMBOBOX, [this, id, combo](wxCommandEvent&) {
                if (!applying_) model_.UserSelected(id, combo->GetSelection());
            });
            combo->Bind(wxEVT_TEXT, [this, id, combo](wxCommandEvent&) {
                if (!applying_) model_.UserEdited(id, FromWx(combo->GetValue()));
            });
        }
        break;
    case ControlKind::ListBox: {
        auto* box = static_cast<wxListBox*>(w.window);
        box->Bind(wxEVT_LISTBOX, [this, id, box](wxCommandEvent&) {
            if (!applying_) model_.UserSelected(id, box->GetSelection());
        });
        break;
    }
    case ControlKind::ListView: {
        auto* list = dynamic_cast<wxListCtrl*>(w.window);
        if (!list) break;  // an owner-drawn list takes its own input
        // Focus and size events are passed on with Skip, because the toolkit needs them for its
        // own work as well.
        list->Bind(wxEVT_SET_FOCUS, [this, id](wxFocusEvent& e) {
            model_.UserFocused(id);
            e.Skip();
        });
        list->Bind(wxEVT_KILL_FOCUS, [this, id](wxFocusEvent& e) {
            // The model is told of the loss only if it still has the focus on this list. Otherwise
            // another control has already taken it, and reporting 0 would wipe that out.
            if (model_.GetFocusItem() == id) model_.UserFocused(0);
            e.Skip();
        });
        list->Bind(wxEVT_SIZE, [this, id, list](wxSizeEvent& e) {
            // Not guarded by applying_: the size that Place gives the list has to reach the model
            // too.
            model_.UserSized(id, list->GetClientSize().x, list->GetClientSize().y);
            e.Skip();
        });
        list->Bind(wxEVT_LIST_ITEM_SELECTED, [this, id](wxListEvent& e) {
            if (!applying_) model_.UserSelected(id, static_cast<int>(e.GetIndex()));
        });
        // Presses go through the model, where the control's hook sees them:
        // the rows' area is the list's tallest child (the other is its header).
        wxWindow* rows = list;
        // The first child replaces the list itself as the candidate, and after that only a taller
        // one does. A list without children keeps itself, so presses are then bound on the list.
        for (wxWindow* child : list->GetChildren())
            if (rows == list || child->GetSize().y > rows->GetSize().y) rows = child;
        rows->Bind(wxEVT_LEFT_DOWN, [this, id, list](wxMouseEvent& e) {
            int flags = 0;
            const long row = list->HitTest(e.GetPosition(), flags);
            // A press beside the rows is left to the toolkit.
            if (row < 0) {
                e.Skip();
                return;
            }
            ui::Dialog::Control c;
            model_.ControlState(id, &c);
            // The list shows a single image per row, so a hit on it means the state icon if the
            // control has state images, and else the row's own icon, the same choice that
            // ApplyListImages makes.
            const ui::RowPart part = (flags & wxLIST_HITTEST_ONITEMICON)
                                         ? (c.imageLists[win::LVSIL_STATE] ? ui::RowPart::StateIcon : ui::RowPart::Icon)
                                         : ui::RowPart::Label;
            // RowPoint turns row and part into a point of the model's control, so the widget's own
            // layout does not matter. The event is not skipped, so the toolkit does not act on the
            // press itself, and the focus has to be set by hand.
            model_.MouseClick(id, model_.RowPoint(id, static_cast<int>(row), part));
            list->SetFocus();
        });
        list->Bind(wxEVT_LIST_KEY_DOWN, [this, id](wxListEvent& e) {
            // Space goes to the model alone, while other keys keep their toolkit meaning, such as
            // moving the selection.
            if (e.GetKeyCode() == WXK_SPACE)
                model_.KeyPress(id, win::VK_SPACE);
            else
                e.Skip();
        });
        break;
    }
    case ControlKind::Tabs: {
        auto* book = static_cast<wxNotebook*>(w.window);
        book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this, id, book](wxBookCtrlEvent& e) {
            // Page events travel up through parent windows, so one from a notebook inside a page
            // would arrive here too; comparing the event's source keeps it out.
            if (!applying_ && e.GetEventObject() == book) model_.UserSelected(id, e.GetSelection());
        });
        break;
    }
    case ControlKind::TreeView: {
        auto* tree = static_cast<wxTreeCtrl*>(w.window);
        tree->Bind(wxEVT_LEFT_DOWN, [this, id, tree](wxMouseEvent& e) {
            int flags = 0;
            const wxTreeItemId hit = tree->HitTest(e.GetPosition(), flags);
            const Shown& shown = shown_[id];
            win::HTREEITEM item = nullptr;
            // The map leads from model handle to toolkit item, so the way back is a search. A
            // press on empty space matches no entry and leaves item null.
            for (const auto& [handle, wxId] : shown.ids)
                if (wxId == hit) item = handle;
            // Expand buttons stay with the toolkit, which folds and unfolds branches by itself.
            // Other hits on an item go to the model, as in the list.
            if (!item || (flags & wxTREE_HITTEST_ONITEMBUTTON)) {
                e.Skip();
                return;
            }
            const ui::RowPart part = (flags & wxTREE_HITTEST_ONITEMSTATEICON) ? ui::RowPart::StateIcon
                                     : (flags & wxTREE_HITTEST_ONITEMICON)    ? ui::RowPart::Icon
                                                                              : ui::RowPart::Label;
            model_.MouseClick(id, model_.RowPoint(id, model_.TreeItemRow(id, item), part));
            tree->SetFocus();
        });
        break;
    }
    default:
        break;
    }
}

// Gives the first widget with the id, or null if there is none. After a list has been swapped the
// result differs, so callers should not keep it.
wxWindow* ControlsView::WidgetOf(int id) const {
    for (const Widget& w : widgets_)
        if (w.id == id) return w.window;
    return nullptr;
}

// The front page of the first notebook. It is null when the dialog has no tabs or when no page is
// selected.
wxWindow* ControlsView::PageArea() const {
    for (const Widget& w : widgets_)
        if (w.kind == ControlKind::Tabs) {
            auto* book = static_cast<wxNotebook*>(w.window);
            return book->GetCurrentPage();
        }
    return nullptr;
}

ui::Rect ToRect(const wxRect& r) { return {r.x, r.y, r.width, r.height}; }

// The client area leaves out borders and decorations, unlike the full screen rectangle that
// Describe reports.
ui::Rect ClientOnScreen(const wxWindow* w) {
    const wxPoint p = w->ClientToScreen(wxPoint(0, 0));
    const wxSize s = w->GetClientSize();
    return {p.x, p.y, s.x, s.y};
}

// Reads the widgets and not the model, so it tells what is really on show. Controls are appended
// to out in the order of widgets_, and entries already there stay.
void ControlsView::Describe(ui::ShownDialog* out) const {
    for (const Widget& w : widgets_) {
        ui::ShownControl c;
        c.id = w.id;
        c.kind = w.kind;
        c.screen = ToRect(w.window->GetScreenRect());
        // False also when a parent is hidden, such as the whole dialog, even if the control itself
        // is set visible.
        c.shown = w.window->IsShownOnScreen();
        c.enabled = w.window->IsEnabled();
        c.toolTip = FromWx(w.window->GetToolTipText());
        switch (w.kind) {
        case ControlKind::Edit: c.text = FromWx(static_cast<wxTextCtrl*>(w.window)->GetValue()); break;
        case ControlKind::ComboBox: {
            auto* items = dynamic_cast<wxItemContainerImmutable*>(w.window);
            if (auto* choice = dynamic_cast<wxChoice*>(w.window))
                c.text = FromWx(choice->GetStringSelection());
            else if (auto* combo = dynamic_cast<wxComboBox*>(w.window))
                c.text = FromWx(combo->GetValue());
            // The text shown must fit beside the drop-down button: the
            // box's best width, less its widest item, is what the button
            // and the padding take.
            if (!c.text.empty() && items) {
                int widest = 0;
                for (unsigned i = 0; i < items->GetCount(); ++i)
                    widest = std::max(widest, w.window->GetTextExtent(items->GetString(i)).x);
                // With a best width of 120 and a widest item of 90, 30 pixels go to the
                // decoration. A text 95 wide then needs 125, and in a box of 120 it counts as cut,
                // since only 2 pixels of excess are allowed.
                const int decoration = std::max(0, w.window->GetBestSize().x - widest);
                c.cut = w.window->GetTextExtent(ToWx(c.text)).x + decoration > w.window->GetSize().x + 2;
            }
            break;
        }
        case ControlKind::ListBox: {
            // Each item must fit the list's width (its client area, less
            // the row's own padding).
            auto* box = static_cast<wxListBox*>(w.window);
            const int room = box->GetClientSize().x - 4;
            for (unsigned i = 0; i < box->GetCount(); ++i) {
                c.texts.push_back(FromWx(box->GetString(i)));
                // One item that is too wide marks the whole list as cut; the texts of all items
                // are still collected.
                if (box->GetTextExtent(box->GetString(i)).x > room) c.cut = true;
            }
            break;
        }
        case ControlKind::Tabs: {
            auto* book = static_cast<wxNotebook*>(w.window);
            for (size_t i = 0; i < book->GetPageCount(); ++i) c.texts.push_back(FromWx(book->GetPageText(i)));
            break;
        }
        case ControlKind::Custom:
            c.texts = static_cast<CustomView*>(w.window)->ShownTexts();
            break;
        case ControlKind::ListView:
            if (auto* owner = dynamic_cast<OwnerListView*>(w.window)) {
                c.texts = owner->ShownTexts();
            } else if (auto* list = dynamic_cast<wxListCtrl*>(w.window)) {
                // A list without columns is read as having one. Empty cells are left out, so a
                // text's position in the result does not tell its row or column.
                for (long r = 0; r < list->GetItemCount(); ++r)
                    for (int col = 0; col < std::max(1, list->GetColumnCount()); ++col)
                        if (const wxString text = list->GetItemText(r, col); !text.empty()) c.texts.push_back(FromWx(text));
            }
            break;
        case ControlKind::Icon:
            c.hasImage = static_cast<wxStaticBitmap*>(w.window)->GetBitmap().IsOk();
            break;
        case ControlKind::Button:
        case ControlKind::DefaultButton:
        case ControlKind::CheckBox:
            c.text = FromWx(w.window->GetLabel());
            if (auto* b = dynamic_cast<wxAnyButton*>(w.window)) c.hasImage = b->GetBitmap().IsOk();
            break;
        default: c.text = FromWx(w.window->GetLabel()); break;
        }
        if (!c.text.empty() && (w.kind == ControlKind::Static || w.kind == ControlKind::CheckBox ||
                                w.kind == ControlKind::Radio || w.kind == ControlKind::Button ||
                                w.kind == ControlKind::DefaultButton)) {
            // The label's one-line size against the control: the lines it
            // wraps into must fit its height.
            const wxSize best = w.window->GetBestSize();
            const wxSize size = w.window->GetSize();
            const bool wraps = w.kind == ControlKind::Static;
            const int lineHeight = w.window->GetCharHeight();
            if (wraps) {
                // Each line of the text wraps at the control's width.
                int needed = 0;
                const wxString label = w.window->GetLabel();
                // The zero as last argument turns off wxSplit's escape character, so a backslash
                // in a label stays an ordinary character.
                for (const wxString& line : wxSplit(label, '\n', '\0')) {
                    const int width = w.window->GetTextExtent(line).x;
                    // Rounds up to whole lines: a text 250 wide in a control 100 wide gives (250 +
                    // 99) / 100 = 3. An empty line still takes one, and a control without width
                    // avoids the division.
                    needed += std::max(1, size.x > 0 ? (width + size.x - 1) / size.x : 1);
                }
                // With 3 lines of 15 pixels, 45 are needed; a height of 43 still passes and 42
                // counts as cut.
                c.cut = needed * lineHeight > size.y + 2;
            } else if (w.kind == ControlKind::CheckBox || w.kind == ControlKind::Radio) {
                // These labels are taken as one line, and the best width already includes the box
                // or circle beside the text.
                c.cut = best.x > size.x + 2;
            } else {
                // A button's own padding may shrink; its text must fit with a little room.
                wxString label = wxControl::RemoveMnemonics(w.window->GetLabel());
                // The ampersand that marks the access key is not drawn, so it is removed before
                // measuring. A text 60 wide needs 68 pixels: a button of 68 fits, one of 67 is
                // cut.
                c.cut = w.window->GetTextExtent(label).x + 8 > size.x;
            }
        }
        out->controls.push_back(std::move(c));
    }
}

}  // namespace plat::uiwx
