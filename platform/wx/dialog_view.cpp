// A dialog of the service shown as a toolkit dialog (DialogView) or as a
// page inside its owner (PageView): its caption, menu bar, icon and size
// follow the model, and its controls are a ControlsView.
//
// Hiding a modal dialog keeps it modal and running (HideKeepingModal).
// Escape (the Cancel button) and the close box (WM_CLOSE) go through the
// model, never straight to the toolkit: the dialog's handlers decide
// whether it ends.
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

// ---- the dialog ----

DialogView::DialogView(wxWindow* parent, ui::Dialog& model)
    : DrawnDialog(parent, ToWx(model.GetCaption()),
                  model.Template().popup ? long(wxBORDER_RAISED) : long(wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)),
      controls_(this, model) {
    BuildMenuBar();
    controls_.Build();
    Apply(0);
    Bind(wxEVT_CHAR_HOOK, &DialogView::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &DialogView::OnClose, this);
}

void DialogView::BuildMenuBar() {
    const std::vector<ui::Dialog::MenuBarItem> bar = controls_.Model().GetMenuBar();
    if (bar.empty()) return;
    // A row of titles over the controls, each dropping its menu down.
    menuBar_ = new wxPanel(this, wxID_ANY);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (size_t i = 0; i < bar.size(); ++i) {
        auto* title = new wxButton(menuBar_, wxID_ANY, ToWx(bar[i].title), wxDefaultPosition, wxDefaultSize,
                                   wxBU_EXACTFIT | wxBORDER_NONE);
        title->Bind(wxEVT_BUTTON, [this, i, title](wxCommandEvent&) { DropMenu(static_cast<int>(i), title); });
        row->Add(title, 0, wxLEFT | wxRIGHT, 6);
        menuTitles_.push_back(title);
    }
    menuBar_->SetSizer(row);
    const wxSize size = row->GetMinSize();
    menuBar_->SetSize(0, 0, size.x, size.y);
    // A line under the menu bar.
    menuBar_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(menuBar_);
        const wxSize s = menuBar_->GetClientSize();
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
        dc.DrawLine(0, s.y - 1, s.x, s.y - 1);
    });
    controls_.SetOrigin(wxPoint(0, size.y + 2));
}

void DialogView::DropMenu(int index, wxWindow* title) {
    ui::Dialog& model = controls_.Model();
    model.OpenMenu(index);
    const std::vector<ui::Dialog::MenuBarItem> bar = model.GetMenuBar();
    if (index >= static_cast<int>(bar.size())) return;
    const win::HMENU source = bar[static_cast<size_t>(index)].menu;
    wxMenu menu;
    const int n = win::GetMenuItemCount(source);
    for (int i = 0; i < n; ++i) {
        const win::UINT state = win::GetMenuState(source, static_cast<win::UINT>(i), win::MF_BYPOSITION);
        if (state & win::MF_SEPARATOR) {
            menu.AppendSeparator();
            continue;
        }
        char text[256] = {};
        win::GetMenuString(source, static_cast<win::UINT>(i), text, sizeof text, win::MF_BYPOSITION);
        const int id = static_cast<int>(win::GetMenuItemID(source, i));
        wxMenuItem* item = menu.Append(id, ToWx(text), wxEmptyString, (state & win::MF_CHECKED) ? wxITEM_CHECK : wxITEM_NORMAL);
        if (state & win::MF_CHECKED) item->Check(true);
        if (state & (win::MF_GRAYED | win::MF_DISABLED)) item->Enable(false);
    }
    const wxPoint at = ScreenToClient(title->ClientToScreen(wxPoint(0, title->GetSize().y)));
    const int chosen = GetPopupMenuSelectionFromUser(menu, at);
    if (chosen != wxID_NONE) model.ChooseMenuItem(chosen);
}

void DialogView::Apply(int id) {
    if (id != 0) {
        controls_.Apply(id);
        return;
    }
    ui::Dialog& model = controls_.Model();
    SetTitle(ToWx(model.GetCaption()));
    const std::vector<ui::Dialog::MenuBarItem> bar = model.GetMenuBar();
    for (size_t i = 0; i < bar.size() && i < menuTitles_.size(); ++i)
        if (menuTitles_[i]->GetLabel() != ToWx(bar[i].title)) menuTitles_[i]->SetLabel(ToWx(bar[i].title));
    if (menuBar_) {
        menuBar_->Layout();
        menuBar_->SetSize(0, 0, std::max(GetClientSize().x, menuBar_->GetSizer()->GetMinSize().x),
                          menuBar_->GetSizer()->GetMinSize().y + 2);
    }
    if (model.IsDialogEnabled() != IsEnabled()) Enable(model.IsDialogEnabled());
    // Shown once it runs; hidden and shown again while it runs.
    if (IsShown() && !model.IsDialogShown())
        HideKeepingModal();
    else if (hiddenByModel_ && model.IsDialogShown())
        ShowAgain();
    if (model.GetIcon() != icon_) {
        icon_ = model.GetIcon();
        wxIcon icon;
        if (icon_) icon.CopyFromBitmap(ToWxBitmap(icon_));
        SetIcon(icon);
    }
    int cx = 0, cy = 0;
    model.GetSize(&cx, &cy);
    if (cx > 0 && cy > 0) {
        wxSize size = model.Template().pixels ? wxSize(cx, cy) : ConvertDialogToPixels(wxSize(cx, cy));
        if (menuBar_) size.y += menuBar_->GetSize().y;
        SetClientSize(size);
        if (menuBar_) menuBar_->SetSize(0, 0, size.x, menuBar_->GetSize().y);
    }
}

void DialogView::HideKeepingModal() {
    // The toolkit ends a modal run whose window hides: the window leaves
    // the screen instead and comes back to where it was.
    hiddenByModel_ = true;
    placeBeforeHiding_ = GetPosition();
    if (IsModal()) {
        const wxSize display = wxGetDisplaySize();
        Move(display.x + 100, display.y + 100);
    } else {
        Hide();
    }
}

void DialogView::ShowAgain() {
    hiddenByModel_ = false;
    if (IsModal())
        Move(placeBeforeHiding_);
    else
        Show();
    Raise();
}

std::optional<ui::ShownDialog> DialogView::Describe() {
    ui::ShownDialog d;
    d.topLevel = true;
    d.shown = IsShown() && !hiddenByModel_;
    d.screen = ToRect(GetScreenRect());
    d.client = ClientOnScreen(this);
    if (wxWindow* owner = GetParent()) d.owner = ToRect(wxGetTopLevelParent(owner)->GetScreenRect());
    const wxSize display = wxGetDisplaySize();
    d.display = {0, 0, display.x, display.y};
    d.title = FromWx(GetTitle());
    for (wxButton* title : menuTitles_) d.menus.push_back(FromWx(wxControl::RemoveMnemonics(title->GetLabel())));
    controls_.Describe(&d);
    return d;
}

void DialogView::OnCharHook(wxKeyEvent& event) {
    // F1 asks the dialog for help, as WM_HELP (without a HELPINFO record).
    if (event.GetKeyCode() == WXK_F1 && !event.HasAnyModifiers()) {
        if (const win::HWND window = controls_.Model().Handle()) win::SendMessage(window, win::WM_HELP, 0, 0);
        return;
    }
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    // Escape is the Cancel command, unless a Cancel button is there and disabled.
    ui::Dialog& model = controls_.Model();
    ui::Dialog::Control cancel;
    if (model.ControlState(win::IDCANCEL, &cancel) && !cancel.enabled) return;
    model.UserClicked(win::IDCANCEL);
}

void DialogView::OnClose(wxCloseEvent& event) {
    // The model decides: WM_CLOSE reaches the dialog's close handler.
    if (event.CanVeto()) event.Veto();
    controls_.Model().Close();
}

// ---- the page ----

PageView::PageView(wxWindow* parent, ui::Dialog& model) : wxPanel(parent, wxID_ANY), controls_(this, model) {
    controls_.Build();
    Apply(0);
}

void PageView::Apply(int id) {
    if (id != 0) {
        controls_.Apply(id);
        return;
    }
    // The page fills its page area, and is at least as big as its template.
    ui::Dialog& model = controls_.Model();
    int cx = 0, cy = 0;
    model.GetSize(&cx, &cy);
    wxSize size = model.Template().pixels ? wxSize(cx, cy) : ConvertDialogToPixels(wxSize(cx, cy));
    const wxSize area = GetParent()->GetClientSize();
    size.IncTo(area);
    SetSize(0, 0, size.x, size.y);
}

std::optional<ui::ShownDialog> PageView::Describe() {
    ui::ShownDialog d;
    d.topLevel = false;
    d.shown = IsShownOnScreen();
    d.screen = ToRect(GetScreenRect());
    d.client = ClientOnScreen(this);
    d.owner = ClientOnScreen(wxGetTopLevelParent(this));
    const wxSize display = wxGetDisplaySize();
    d.display = {0, 0, display.x, display.y};
    d.title = FromWx(wxGetTopLevelParent(this)->GetLabel());
    controls_.Describe(&d);
    return d;
}

ModelWindow* AsModelWindow(wxWindow* window) { return dynamic_cast<ModelWindow*>(window); }

}  // namespace plat::uiwx
