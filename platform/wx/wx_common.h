// Shared by the sources of the toolkit back end.
#pragma once

// The platform's headers come first: the toolkit's headers define TRUE
// and FALSE as macros.
#include "plat/paths.h"
#include "plat/surface.h"
#include "plat/ui.h"
#include "win/codepage.h"
#include "win/thread.h"
#include "win/window.h"

#include <wx/wx.h>
#include <wx/imaglist.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <wx/scrolbar.h>
#include <wx/treectrl.h>
#include <string_view>

namespace plat::uiwx {

// An image list of the platform as a toolkit image list (null for none).
std::unique_ptr<wxImageList> ToWxImageList(win::HIMAGELIST list);
// Pixels (RGBA) as a toolkit image with alpha.
wxImage ToWxImage(const plat::Image& pixels);
// An icon's pixels as a bitmap (invalid for an unknown icon).
wxBitmap ToWxBitmap(win::HICON icon);

// A toolkit rectangle as the service's, and a window's client area on the
// screen.
ui::Rect ToRect(const wxRect& r);
ui::Rect ClientOnScreen(const wxWindow* w);

// Suite text (code-page bytes) to and from the toolkit.
wxString ToWx(std::string_view text);
std::string FromWx(const wxString& text);

// True on the toolkit's GUI thread.
bool OnGuiThread();

// Runs fn on the GUI thread and waits (inline there; see the rule at the
// top of wx_backend.cpp).
void RunOnGui(const std::function<void()>& fn);

// The toolkit window that shows a dialog of the service, or nullptr.
wxWindow* ViewOf(win::HWND dialogWindow);

class BufferSurface;
class OwnerListView;

// A custom control of a dialog: the drawing host of the window layer's
// tree under the control (see custom_view.cpp).
class CustomView final : public wxWindow, public plat::WindowHost {
public:
    CustomView(wxWindow* parent, int controlId);
    ~CustomView() override;
    int ControlId() const { return controlId_; }
    // Becomes the host of the tree under root (the control's window).
    void Attach(win::HWND root);
    void Detach();
    win::HWND Root() const { return root_; }
    // The texts its drawing shows now (what waits to be painted is painted first).
    std::vector<std::string> ShownTexts();
    // Enter in the control: the dialog's default button.
    std::function<void()> onEnter;

    plat::Surface& GetSurface() override;
    void Invalidated(win::HWND hwnd) override;
    void Moved(win::HWND hwnd) override;
    void ScrollBarChanged(win::HWND hwnd) override;
    void CaptureChanged(win::HWND hwnd) override;
    void CursorChanged(win::HCURSOR cursor) override;
    void Destroyed(win::HWND hwnd) override;
    int TrackPopupMenu(win::HMENU menu, win::POINT screen, win::HWND owner) override;
    win::POINT ScreenOrigin() override;

private:
    bool InTree(win::HWND hwnd) const;
    win::HWND KeyTarget() const;
    void SyncPlace();
    void SyncBar(win::HWND hwnd);
    void ScrollAction(win::HWND bar, int code, wxScrollEvent& e);
    void ScheduleRepaint();
    void PaintTree();
    void OnPaint(wxPaintEvent& e);
    void OnMouse(wxMouseEvent& e);
    void OnKey(wxKeyEvent& e);
    void OnChar(wxKeyEvent& e);

    int controlId_;
    win::HWND root_ = nullptr;
    std::unique_ptr<BufferSurface> surface_;
    wxSize bufferSize_;
    bool repaintPending_ = false;
    bool syncing_ = false;
    std::map<win::HWND, wxScrollBar*> bars_;
};

// A list view whose owner draws its rows (the owner-draw style): the
// toolkit's column headers over rows drawn by the model's draw requests
// (Dialog::DrawRows) into a back buffer. Presses, keys, focus and its size
// go to the model as a list view's (see owner_list.cpp).
class OwnerListView final : public wxWindow {
public:
    OwnerListView(wxWindow* parent, ui::Dialog& model, int controlId);
    ~OwnerListView() override;
    // The rows start below the headers.
    int HeaderHeight() const;
    // Where the first row's top lies in the window (above the rows' area
    // when scrolled down).
    int RowsTop() const;
    // The texts its rows show now (drawn first).
    std::vector<std::string> ShownTexts();
    // Enter in the list: the dialog's default button.
    std::function<void()> onEnter;

private:
    void Draw();
    void OnPaint(wxPaintEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnKey(wxKeyEvent& e);
    void OnScroll(wxScrollWinEvent& e);
    // The rows that fit below the headers; the first row shown, kept in range.
    int VisibleRows() const;
    void ScrollTo(int top);
    void ShowRow(int row);
    void SyncScrollBar();

    ui::Dialog& model_;
    int id_;
    std::unique_ptr<BufferSurface> surface_;
    int top_ = 0;
};

// A dialog that knows whether it has been drawn yet (for screenshots).
class DrawnDialog : public wxDialog {
public:
    DrawnDialog(wxWindow* parent, const wxString& title, long style)
        : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style) {
        Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
            drawn_ = true;
            e.Skip();
        });
    }
    bool Drawn() const { return drawn_; }

private:
    bool drawn_ = false;
};

// The controls of a dialog of the service, built in a host window (a
// dialog, or the panel of a child dialog); places in dialog units of the host.
class ControlsView {
public:
    ControlsView(wxWindow* host, ui::Dialog& model);
    void Build();
    // Shows a control's state as the model has it.
    void Apply(int id);
    ui::Dialog& Model() { return model_; }
    // Where dialog unit 0, 0 lies in the host (below a menu bar).
    void SetOrigin(wxPoint origin) { origin_ = origin; }
    // The custom controls become the hosts of their windows' trees.
    void AttachCustomControls();
    // Enter: the enabled default button.
    void PressDefault();
    // The toolkit window of a control, or null.
    wxWindow* WidgetOf(int id) const;
    // The page area of the first tabs control (where child dialogs show), or null.
    wxWindow* PageArea() const;
    void Describe(ui::ShownDialog* out) const;

private:
    struct Widget {
        int id;
        ui::ControlKind kind;
        wxWindow* window;
    };
    // What a list or tree view shows of the model's image lists and items.
    struct Shown {
        win::HIMAGELIST images = nullptr;     // the list its wx list was made from
        win::HIMAGELIST stateImages = nullptr;
        std::unique_ptr<wxImageList> list;
        std::unique_ptr<wxImageList> stateList;
        std::vector<ui::Dialog::TreeItem> items;  // the tree's items as built
        std::map<win::HTREEITEM, wxTreeItemId> ids;
        win::HICON icon = nullptr;
    };
    void AddWidget(const ui::Dialog::Control& c, bool previousRadio);
    // A list view as the toolkit's list, or as one its owner draws.
    wxWindow* MakeListWidget(const ui::Dialog::Control& c);
    void SwapListWidget(Widget& w, const ui::Dialog::Control& c);
    void ApplyTree(const Widget& w, const ui::Dialog::Control& c);
    void ApplyButtonImage(const Widget& w, const ui::Dialog::Control& c);
    void ApplyListImages(const Widget& w, const ui::Dialog::Control& c);
    void ApplyControl(const Widget& w, const ui::Dialog::Control& c);
    void Place(const Widget& w, const ui::Rect& r);
    void BindEvents(const Widget& w);

    wxWindow* host_;
    ui::Dialog& model_;
    wxPoint origin_;
    std::vector<Widget> widgets_;
    std::map<int, Shown> shown_;
    std::map<int, wxString> animations_;  // the file each animation shows
    bool applying_ = false;
};

// A window that shows a dialog of the service.
class ModelWindow {
public:
    virtual ~ModelWindow() = default;
    virtual ControlsView& Controls() = 0;
    // Shows a control's state (id 0: caption and size).
    virtual void Apply(int id) = 0;
    virtual std::optional<ui::ShownDialog> Describe() = 0;
};

// A dialog of the service shown as a toolkit dialog.
class DialogView final : public DrawnDialog, public ModelWindow {
public:
    DialogView(wxWindow* parent, ui::Dialog& model);
    ControlsView& Controls() override { return controls_; }
    void Apply(int id) override;
    std::optional<ui::ShownDialog> Describe() override;
    ui::Dialog& Model() { return controls_.Model(); }
    // Controls keep their template places: the toolkit would stretch a
    // dialog's only control over the whole dialog.
    bool Layout() override { return GetSizer() ? wxDialog::Layout() : true; }

private:
    void OnCharHook(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);
    void HideKeepingModal();
    void ShowAgain();
    void BuildMenuBar();
    void DropMenu(int index, wxWindow* title);
    ControlsView controls_;
    wxPanel* menuBar_ = nullptr;
    std::vector<wxButton*> menuTitles_;
    win::HICON icon_ = nullptr;
    bool hiddenByModel_ = false;
    wxPoint placeBeforeHiding_;
};

// A child dialog (a sheet's page) shown inside the page area of its owner.
class PageView final : public wxPanel, public ModelWindow {
public:
    PageView(wxWindow* parent, ui::Dialog& model);
    ControlsView& Controls() override { return controls_; }
    void Apply(int id) override;
    std::optional<ui::ShownDialog> Describe() override;

private:
    ControlsView controls_;
};

// The window of a shown dialog as a ModelWindow (null when not one).
ModelWindow* AsModelWindow(wxWindow* window);

}  // namespace plat::uiwx
