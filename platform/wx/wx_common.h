// Shared by the sources of the toolkit back end.
#pragma once

// The platform's headers come first: the toolkit's headers define TRUE
// and FALSE as macros.
#include "plat/paths.h"
#include "plat/ui.h"
#include "win/codepage.h"
#include "win/thread.h"
#include "win/window.h"

#include <wx/wx.h>
#include <wx/imaglist.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/treectrl.h>
#include <string_view>

namespace plat::uiwx {

// An image list of the platform as a toolkit image list (null for none).
std::unique_ptr<wxImageList> ToWxImageList(win::HIMAGELIST list);
// An icon's pixels as a bitmap (invalid for an unknown icon).
wxBitmap ToWxBitmap(win::HICON icon);

// Suite text (code-page bytes) to and from the toolkit.
wxString ToWx(std::string_view text);
std::string FromWx(const wxString& text);

// True on the toolkit's GUI thread.
bool OnGuiThread();

// Runs fn on the GUI thread and waits (inline there).
void RunOnGui(const std::function<void()>& fn);

// The toolkit window that shows a dialog of the service, or nullptr.
wxWindow* ViewOf(win::HWND dialogWindow);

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

// A dialog of the service shown by the toolkit; places in dialog units.
class DialogView : public DrawnDialog {
public:
    DialogView(wxWindow* parent, ui::Dialog& model);
    // Shows a control's state (id 0: caption and size) as the model has it.
    void Apply(int id);
    ui::Dialog& Model() { return model_; }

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
    void Build();
    void AddWidget(const ui::Dialog::Control& c, bool previousRadio);
    void ApplyTree(const Widget& w, const ui::Dialog::Control& c);
    void ApplyListImages(const Widget& w, const ui::Dialog::Control& c);
    void ApplyControl(const Widget& w, const ui::Dialog::Control& c);
    void Place(const Widget& w, const ui::Rect& r);
    void BindEvents(const Widget& w);
    void OnCharHook(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);

    ui::Dialog& model_;
    std::vector<Widget> widgets_;
    std::map<int, Shown> shown_;
    std::map<int, wxString> animations_;  // the file each animation shows
    bool applying_ = false;
};

}  // namespace plat::uiwx
