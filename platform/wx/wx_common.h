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

#include <map>
#include <string>
#include <string_view>

namespace plat::uiwx {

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
    void Build();
    void ApplyControl(const Widget& w, const ui::Dialog::Control& c);
    void Place(const Widget& w, const ui::Rect& r);
    void BindEvents(const Widget& w);
    void OnCharHook(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);

    ui::Dialog& model_;
    std::vector<Widget> widgets_;
    std::map<int, wxString> animations_;  // the file each animation shows
    bool applying_ = false;
};

}  // namespace plat::uiwx
