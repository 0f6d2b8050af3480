// The toolkit back end of the UI service (qsUiWx.so): real windows with
// wxWidgets on GTK 3, all on the toolkit's one GUI thread.
//
// When the process has a toolkit application already, its main thread is
// the GUI thread; otherwise the back end starts a private GUI thread with
// an application of its own. Either way the GUI thread's window-layer
// queue is served from the toolkit's loop (a descriptor source wakes it;
// a toolkit timer stands for the queue's next window timer), so dialogs'
// window messages and timers reach them in every loop, modal ones too.
//
// The GUI thread's rule: which thread may wait for which. Every wait in
// the suite that involves the GUI thread keeps it; a new wait is checked
// against it here.
//
//  1. The GUI thread never waits without serving the toolkit's own queue.
//     It may wait for any thread, but only in a loop that serves that
//     queue: its own loop, a modal loop, or Pump (which plat::ui's
//     WaitServing and PumpEvents use; Pump serves the toolkit with
//     Yield(false), since Yield(true) does nothing inside another yield,
//     which is where a button pressed on screen runs its handler). A wait
//     there that served only the window messages would never see another
//     thread's call (2), and a thread waiting for the GUI thread while the
//     GUI thread waits for it would hold both for good.
//  2. A call that must run on the GUI thread (RunOnGui, and through it
//     every window of this back end) runs inline when the caller is the
//     GUI thread, or when the process has no toolkit application. Another
//     thread's call is carried over with the toolkit's CallAfter and runs
//     when the GUI thread next serves that queue (1); meanwhile the caller
//     waits answering the messages sent to its own windows, so the GUI
//     thread may send to them without locking up. Such a caller may wait
//     for the GUI thread only so: it holds no lock the GUI thread may take
//     while it waits.
//  3. Any other thread waits for a thread that may be waiting for it only
//     while serving its window messages (plat::WaitServingSentMessages,
//     WaitServing): a thread that owns a window (the utility library's
//     status dialog runs on a thread of its own, and its starter waits for
//     it pumping) is answered while it is waited for.
//  4. The sync server's worker (outside/syncserver/src/worker.h) runs every
//     engine call, one task at a time. The client's thread, the GUI thread
//     or another, hands it a task and waits with WaitServing (1, 3); so the
//     engine's steps may ask the GUI thread for what they show (the wait
//     cursor as a translator loads, a translator's settings dialog, the
//     status dialog) while the client waits. A task never hands the worker
//     another task and waits for it (the worker would wait for itself).
//     While the GUI thread waits for a step it still serves the user, so a
//     second press may queue a second task, which the worker runs after
//     the first.
#include "wx_common.h"

#include <wx/animate.h>
#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's macros that clash with names used below.
#undef Status
#undef None

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>


namespace plat::uiwx {

using namespace win;

wxString ToWx(std::string_view text) { return wxString::FromUTF8(plat::AcpToUtf8(text)); }

std::string FromWx(const wxString& text) { return plat::Utf8ToAcp(text.utf8_string()); }

bool OnGuiThread() { return wxTheApp && wxIsMainThread(); }

void RunOnGui(const std::function<void()>& fn) {
    if (OnGuiThread() || !wxTheApp) {
        fn();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    const DWORD caller = GetCurrentThreadId();
    wxTheApp->CallAfter([&fn, done, caller] {
        fn();
        done->store(true);
        plat::WakeMessageWaiters(caller);
    });
    // Meanwhile messages sent to the caller's windows are answered, so the
    // GUI thread may send to them without locking up.
    plat::WaitServingSentMessages([&] { return done->load(); }, INFINITE);
}

namespace {

// The dialogs shown, with their views; used on the GUI thread only.
std::map<ui::Dialog*, wxWindow*>& Views() {
    static auto* views = new std::map<ui::Dialog*, wxWindow*>;
    return *views;
}

// Takes a view that is done with its dialog out of the dialog's reach and
// lets the toolkit delete it. The toolkit deletes a top-level window only
// when it is next idle, and the window's last events (losing the focus as
// it goes, a last size or paint) would reach handlers that call into a
// dialog its owner may already have deleted: from here on the view and its
// controls handle no event.
void DropView(wxWindow* view) {
    std::vector<wxWindow*> windows{view};
    for (size_t i = 0; i < windows.size(); ++i) {
        windows[i]->SetEvtHandlerEnabled(false);
        for (wxWindow* child : windows[i]->GetChildren()) windows.push_back(child);
    }
    view->Destroy();
}

// ---- serving the GUI thread's window-layer queue from the toolkit loop ----

class Bridge final : public wxEventLoopSourceHandler {
public:
    void Install() {
        source_ = wxEventLoopBase::AddSourceForFD(plat::MessageQueueWakeFd(), this, wxEVENT_SOURCE_INPUT);
        Schedule();
    }
    void OnReadWaiting() override {
        plat::MessageQueueHasInput();  // takes the wake-up
        Schedule();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    class NextTimer final : public wxTimer {
    public:
        explicit NextTimer(Bridge* b) : bridge_(b) {}
        void Notify() override { bridge_->Schedule(); }

    private:
        Bridge* bridge_;
    };

    // Pumps from the toolkit's pending events, which every loop (modal
    // ones included) processes, never from inside a source's dispatch.
    void Schedule() {
        if (scheduled_.exchange(true)) return;
        wxTheApp->CallAfter([this] {
            scheduled_ = false;
            plat::PumpMessages();
            const long ms = plat::MessageQueueNextTimerMs();
            if (ms >= 0)
                timer_.StartOnce(static_cast<int>(std::max(1L, ms)));
            else
                timer_.Stop();
        });
    }

    wxEventLoopSource* source_ = nullptr;
    std::atomic<bool> scheduled_{false};
    NextTimer timer_{this};
};

Bridge& TheBridge() {
    static auto* bridge = new Bridge;
    return *bridge;
}

// ---- the GUI thread ----

class PrivateApp final : public wxApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        return true;
    }
};

void AssertToStderr(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
    std::fprintf(stderr, "wx assertion %s failed in %s (%s:%d): %s\n", cond.utf8_str().data(),
                 func.utf8_str().data(), file.utf8_str().data(), line, msg.utf8_str().data());
}

struct PrivateGui {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    bool ok = false;
    bool finished = false;
    std::thread thread;
};

PrivateGui& Private() {
    static auto* gui = new PrivateGui;
    return *gui;
}

void GuiThreadMain() {
    PrivateGui& g = Private();
    wxApp::SetInstance(new PrivateApp);
    static char name[] = "quen-suite";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    bool ok = wxEntryStart(argc, argv);
    if (ok) {
        wxSetAssertHandler(AssertToStderr);
        ok = wxTheApp->CallOnInit();
        if (ok) {
            wxImage::AddHandler(new wxPNGHandler);
            TheBridge().Install();
        }
    }
    {
        std::lock_guard lk(g.m);
        g.ready = true;
        g.ok = ok;
    }
    g.cv.notify_all();
    if (ok) {
        wxTheApp->OnRun();
        wxTheApp->OnExit();
    }
    wxEntryCleanup();
    {
        std::lock_guard lk(g.m);
        g.finished = true;
    }
    g.cv.notify_all();
}

void StopPrivateGui() {
    PrivateGui& g = Private();
    if (!g.thread.joinable()) return;
    if (wxTheApp) wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
    std::unique_lock lk(g.m);
    const bool done = g.cv.wait_for(lk, std::chrono::seconds(10), [&] { return g.finished; });
    lk.unlock();
    if (done)
        g.thread.join();
    else
        g.thread.detach();  // a window still running a loop of its own
}

bool StartGui() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wayland || !*wayland)) return false;
    if (wxTheApp) {
        // The program's own application: its main thread serves our windows.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        if (OnGuiThread())
            TheBridge().Install();
        else
            wxTheApp->CallAfter([] { TheBridge().Install(); });
        return true;
    }
    PrivateGui& g = Private();
    g.thread = std::thread(GuiThreadMain);
    std::unique_lock lk(g.m);
    g.cv.wait_for(lk, std::chrono::seconds(60), [&] { return g.ready; });
    if (!g.ready || !g.ok) {
        lk.unlock();
        if (g.ready) g.thread.join(); else g.thread.detach();
        return false;
    }
    std::atexit(StopPrivateGui);
    return true;
}

// ---- message boxes ----

const char* ButtonLabel(int id) {
    switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "&Abort";
    case IDRETRY: return "&Retry";
    case IDIGNORE: return "&Ignore";
    case IDYES: return "&Yes";
    case IDNO: return "&No";
    default: return "?";
    }
}

class BoxDialog final : public DrawnDialog {
public:
    BoxDialog(wxWindow* parent, const ui::MessageBoxRequest& r)
        : DrawnDialog(parent, ToWx(r.caption), wxCAPTION | wxCLOSE_BOX) {
        auto* top = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        wxArtID art;
        switch (r.style & MB_ICONMASK) {
        case MB_ICONHAND: art = wxART_ERROR; break;
        case MB_ICONQUESTION: art = wxART_QUESTION; break;
        case MB_ICONEXCLAMATION: art = wxART_WARNING; break;
        case MB_ICONASTERISK: art = wxART_INFORMATION; break;
        default: break;
        }
        if (!art.empty())
            row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)), 0,
                     wxALL | wxALIGN_CENTER_VERTICAL, 12);
        auto* text = new wxStaticText(this, wxID_ANY, ToWx(r.text));
        text->Wrap(480);
        row->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 12);
        top->Add(row, 1, wxEXPAND);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        const std::vector<int> ids = ui::MessageBoxButtons(r.style);
        const int def = ui::MessageBoxDefault(r.style);
        for (int id : ids) {
            auto* b = new wxButton(this, wxID_ANY, ButtonLabel(id));
            b->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { EndModal(id); });
            if (id == def) {
                b->SetDefault();
                b->SetFocus();
            }
            buttons->Add(b, 0, wxALL, 6);
        }
        top->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 6);
        // The close box and Escape mean Cancel, or OK for a box with OK only;
        // a box with neither cannot be closed that way.
        closeResult_ = std::find(ids.begin(), ids.end(), IDCANCEL) != ids.end() ? IDCANCEL
                       : ids.size() == 1                                       ? IDOK
                                                                               : 0;
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
            if (closeResult_)
                EndModal(closeResult_);
            else if (e.CanVeto())
                e.Veto();
        });
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            if (e.GetKeyCode() == WXK_ESCAPE) {
                if (closeResult_) EndModal(closeResult_);
            } else {
                e.Skip();
            }
        });
        SetSizerAndFit(top);
        CentreOnParent();
    }

private:
    int closeResult_ = 0;
};

std::string Wildcard(const std::string& filter) {
    // "Desc|*.a;*.b|Desc|*.*||" with each pattern also in upper and lower
    // case, as the toolkit compares names with case.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::set<std::string> seen;
        std::string patterns;
        size_t p = 0;
        const std::string& list = parts[i + 1];
        for (;;) {
            size_t semi = list.find(';', p);
            const std::string pattern = list.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
            std::string lower = pattern, upper = pattern;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& v : {pattern, lower, upper})
                if (!v.empty() && seen.insert(v).second) patterns += (patterns.empty() ? "" : ";") + v;
            if (semi == std::string::npos) break;
            p = semi + 1;
        }
        if (!out.empty()) out += "|";
        out += parts[i] + "|" + patterns;
    }
    return out;
}

// Handles what waits in the toolkit's queue, also from a handler that a
// yield dispatched: a yield that refused to nest would leave the calls
// other threads carry here waiting while the GUI thread waits for those
// threads.
void ServeToolkit() { wxTheApp->Yield(false); }

// Waits until the shown dialogs (or only the one given) have been drawn.
void SettleWindows(wxWindow* only) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool all = true;
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<DrawnDialog*>(w);
            if (d && (!only || w == only) && d->IsShown() && !d->Drawn()) all = false;
        }
        if (all || std::chrono::steady_clock::now() >= deadline) break;
        ServeToolkit();
        wxMilliSleep(10);
    }
    // Let the drawing reach the screen.
    for (int i = 0; i < 5; ++i) {
        ServeToolkit();
        wxMilliSleep(10);
    }
}

// Lets the toolkit handle what arrived for a while.
void Settle(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ServeToolkit();
        wxMilliSleep(5);
    }
}

// A virtual key as the toolkit's key code; 0 for none.
int ToolkitKey(int vk) {
    switch (vk) {
    case VK_LEFT: return WXK_LEFT;
    case VK_RIGHT: return WXK_RIGHT;
    case VK_UP: return WXK_UP;
    case VK_DOWN: return WXK_DOWN;
    case VK_PRIOR: return WXK_PAGEUP;
    case VK_NEXT: return WXK_PAGEDOWN;
    case VK_HOME: return WXK_HOME;
    case VK_END: return WXK_END;
    case VK_RETURN: return WXK_RETURN;
    case VK_ESCAPE: return WXK_ESCAPE;
    case VK_SPACE: return WXK_SPACE;
    case VK_TAB: return WXK_TAB;
    case VK_F1: return WXK_F1;
    default: break;
    }
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') ? vk : 0;
}

int MaskShift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// What the screen shows in rect. On X11 straight from the server (the
// toolkit's own screen reads may answer from a cache); elsewhere through
// the toolkit.
wxImage GrabScreen(const wxRect& rect) {
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (info.type == wxDisplayX11 && info.dpy) {
        auto* display = static_cast<Display*>(info.dpy);
        XImage* x = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y,
                              static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes,
                              ZPixmap);
        if (x) {
            wxImage image(rect.width, rect.height);
            unsigned char* out = image.GetData();
            const int rs = MaskShift(x->red_mask), gs = MaskShift(x->green_mask), bs = MaskShift(x->blue_mask);
            const unsigned long rm = x->red_mask >> rs, gm = x->green_mask >> gs, bm = x->blue_mask >> bs;
            for (int yy = 0; yy < rect.height; ++yy)
                for (int xx = 0; xx < rect.width; ++xx) {
                    const unsigned long p = XGetPixel(x, xx, yy);
                    *out++ = static_cast<unsigned char>(((p >> rs) & rm) * 255 / (rm ? rm : 1));
                    *out++ = static_cast<unsigned char>(((p >> gs) & gm) * 255 / (gm ? gm : 1));
                    *out++ = static_cast<unsigned char>(((p >> bs) & bm) * 255 / (bm ? bm : 1));
                }
            XDestroyImage(x);
            return image;
        }
    }
    wxBitmap bitmap(rect.width, rect.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    return bitmap.ConvertToImage();
}

// ---- the back end ----

class WxBackend final : public ui::Backend {
public:
    const char* Name() const override { return "wx"; }

    int MessageBox(const ui::MessageBoxRequest& request, const std::function<int()>& answer) override {
        int result = IDCANCEL;
        RunOnGui([&] {
            BoxDialog box(ViewOf(request.owner), request);
            auto open = std::make_shared<bool>(true);
            if (answer)
                wxTheApp->CallAfter([&box, &answer, open] {
                    if (!*open) return;
                    const int r = answer();
                    if (*open) box.EndModal(r);
                });
            result = box.ShowModal();
            *open = false;
        });
        return result;
    }

    int RunModal(ui::Dialog& dialog, HWND owner, const std::function<void(ui::Dialog&)>& step) override {
        int result = -1;
        RunOnGui([&] {
            wxWindow* ownerView = ViewOf(owner);
            auto* view = new DialogView(ownerView ? wxGetTopLevelParent(ownerView) : nullptr, dialog);
            Views()[&dialog] = view;
            if (dialog.Open(this, owner, true) && !dialog.Ended()) {
                auto open = std::make_shared<bool>(true);
                if (step)
                    wxTheApp->CallAfter([&dialog, &step, open] {
                        if (*open && !dialog.Ended()) step(dialog);
                    });
                view->CentreOnParent();
                view->ShowModal();
                *open = false;
            }
            result = dialog.Result();
            Views().erase(&dialog);
            dialog.Shut();
            DropView(view);
        });
        return result;
    }

    bool ShowModeless(ui::Dialog& dialog, HWND owner, const std::function<void(ui::Dialog&)>& step) override {
        bool ok = false;
        RunOnGui([&] {
            wxWindow* ownerView = ViewOf(owner);
            wxWindow* view = nullptr;
            if (dialog.Template().child && ownerView) {
                ModelWindow* around = AsModelWindow(ownerView);
                wxWindow* area = around ? around->Controls().PageArea() : nullptr;
                view = new PageView(area ? area : ownerView, dialog);
            } else {
                view = new DialogView(ownerView ? wxGetTopLevelParent(ownerView) : nullptr, dialog);
            }
            Views()[&dialog] = view;
            if (!dialog.Open(this, owner, false)) {
                Views().erase(&dialog);
                DropView(view);
                return;
            }
            ok = true;
            if (dialog.Ended()) return;
            if (auto* top = dynamic_cast<DialogView*>(view)) top->CentreOnParent();
            view->Show();
            if (step) wxTheApp->CallAfter([&dialog, step] {
                auto it = Views().find(&dialog);
                if (it != Views().end() && !dialog.Ended()) step(dialog);
            });
        });
        return ok;
    }

    void Ended(ui::Dialog& dialog) override {
        RunOnGui([&] {
            auto it = Views().find(&dialog);
            if (it == Views().end()) return;
            wxWindow* view = it->second;
            if (dialog.IsModal()) {
                auto* top = static_cast<DialogView*>(view);
                if (top->IsModal()) top->EndModal(dialog.Result());
            } else {
                Views().erase(it);
                DropView(view);
            }
        });
    }

    void WindowsCreated(ui::Dialog& dialog) override {
        auto it = Views().find(&dialog);
        if (it != Views().end())
            if (ModelWindow* view = AsModelWindow(it->second)) view->Controls().AttachCustomControls();
    }

    void Changed(ui::Dialog& dialog, int id) override {
        auto apply = [d = &dialog, id] {
            auto it = Views().find(d);
            if (it == Views().end()) return;
            if (ModelWindow* view = AsModelWindow(it->second)) view->Apply(id);
        };
        if (OnGuiThread())
            apply();
        else if (wxTheApp)
            wxTheApp->CallAfter(apply);
    }

    std::vector<std::string> FileDialog(const ui::FileDialogRequest& request,
                                        const std::function<std::vector<std::string>()>& answer,
                                        const std::function<bool(std::vector<std::string>&)>& accept) override {
        if (answer) {
            for (;;) {
                std::vector<std::string> paths = answer();
                if (paths.empty() || accept(paths)) return paths;
            }
        }
        std::vector<std::string> chosen;
        RunOnGui([&] {
            long style = request.save ? wxFD_SAVE : wxFD_OPEN;
            if (request.save && (request.flags & OFN_OVERWRITEPROMPT)) style |= wxFD_OVERWRITE_PROMPT;
            if (!request.save && (request.flags & OFN_FILEMUSTEXIST)) style |= wxFD_FILE_MUST_EXIST;
            if (!request.save && (request.flags & OFN_ALLOWMULTISELECT)) style |= wxFD_MULTIPLE;
            const std::string dir = request.initialDir.empty() ? std::string() : plat::HostPath(request.initialDir);
            std::string name = request.fileName;
            const size_t sep = name.find_last_of("\\/");
            if (sep != std::string::npos) name = name.substr(sep + 1);
            const wxString title = request.title.empty() ? wxString(request.save ? "Save As" : "Open")
                                                         : ToWx(request.title);
            wxFileDialog dlg(ViewOf(request.owner), title, wxString::FromUTF8(dir), ToWx(name),
                             ToWx(Wildcard(request.filter)), style);
            if (request.filterIndex > 0) dlg.SetFilterIndex(request.filterIndex - 1);
            // A refused name leaves the dialog where the user was, in the
            // same folder, for another choice.
            while (dlg.ShowModal() == wxID_OK) {
                wxArrayString picked;
                if (style & wxFD_MULTIPLE)
                    dlg.GetPaths(picked);
                else
                    picked.Add(dlg.GetPath());
                std::vector<std::string> paths;
                for (const wxString& path : picked) paths.push_back(plat::WindowsPath(path.utf8_string()));
                if (!paths.empty() && accept(paths)) {
                    chosen = std::move(paths);
                    break;
                }
            }
        });
        return chosen;
    }

    std::optional<std::string> FolderDialog(HWND owner, const std::string& title, const std::string& initialDir,
                                            const std::function<std::optional<std::string>()>& answer) override {
        if (answer) return answer();
        std::optional<std::string> chosen;
        RunOnGui([&] {
            const std::string dir = initialDir.empty() ? std::string() : plat::HostPath(initialDir);
            wxDirDialog dlg(ViewOf(owner), ToWx(title), wxString::FromUTF8(dir));
            if (dlg.ShowModal() == wxID_OK) chosen = plat::WindowsPath(dlg.GetPath().utf8_string());
        });
        return chosen;
    }

    void Beep(UINT) override {
        RunOnGui([] { wxBell(); });
    }

    void WaitCursor(bool on) override {
        RunOnGui([on] {
            if (on)
                wxBeginBusyCursor();
            else if (wxIsBusy())
                wxEndBusyCursor();
        });
    }

    void Pump() override {
        if (OnGuiThread()) ServeToolkit();
    }

    void Call(const std::function<void()>& fn) override { RunOnGui(fn); }

    void BringToFront(ui::Dialog& dialog) override {
        RunOnGui([&] {
            auto it = Views().find(&dialog);
            if (it == Views().end()) return;
            wxWindow* top = wxGetTopLevelParent(it->second);
            top->Raise();
            if (auto* frame = dynamic_cast<wxTopLevelWindow*>(top)) frame->RequestUserAttention();
        });
    }

    std::optional<ui::ShownDialog> Describe(const ui::Dialog& dialog) override {
        std::optional<ui::ShownDialog> shown;
        RunOnGui([&] {
            auto it = Views().find(const_cast<ui::Dialog*>(&dialog));
            if (it == Views().end()) return;
            SettleWindows(wxGetTopLevelParent(it->second));
            if (ModelWindow* view = AsModelWindow(it->second)) shown = view->Describe();
        });
        return shown;
    }

    bool Input(const ui::Dialog& dialog, int id, ui::Point p, int clicks, int virtualKey) override {
        bool ok = false;
        RunOnGui([&] {
            auto it = Views().find(const_cast<ui::Dialog*>(&dialog));
            ModelWindow* view = it == Views().end() ? nullptr : AsModelWindow(it->second);
            wxWindow* control = view ? view->Controls().WidgetOf(id) : nullptr;
            if (!control || !control->IsShownOnScreen()) return;
            wxWindow* top = wxGetTopLevelParent(control);
            SettleWindows(top);
            top->Raise();
            wxUIActionSimulator sim;
            // An owner-drawn list's points are in its rows, below the headers.
            if (auto* owner = dynamic_cast<OwnerListView*>(control)) p.y += owner->RowsTop();
            if (clicks != 0) {
                sim.MouseMove(control->ClientToScreen(wxPoint(p.x, p.y)));
                Settle(50);
                if (clicks > 1)
                    sim.MouseDblClick();
                else if (clicks < 0)
                    sim.MouseClick(wxMOUSE_BTN_RIGHT);
                else
                    sim.MouseClick();
            } else {
                control->SetFocus();
                Settle(50);
                const int key = ToolkitKey(virtualKey);
                if (!key) return;
                sim.Char(key);
            }
            Settle(200);
            ok = true;
        });
        return ok;
    }

    int AverageCharWidth(int pointSize) override {
        // As the system computes it: the width of the 52 letters, halved per letter pair.
        const int width = TextWidth("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", pointSize);
        return (width / 26 + 1) / 2;
    }

    int TextWidth(std::string_view text, int pointSize) override {
        int width = 0;
        RunOnGui([&] {
            wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
            if (pointSize > 0) font.SetPointSize(pointSize);
            wxScreenDC dc;
            dc.SetFont(font);
            width = dc.GetTextExtent(ToWx(text)).GetWidth();
        });
        return width;
    }

    bool Screenshot(const std::string& pngPath, const ui::Dialog* dialog) override {
        bool ok = false;
        RunOnGui([&] {
            wxWindow* window = nullptr;
            if (dialog) {
                auto it = Views().find(const_cast<ui::Dialog*>(dialog));
                if (it == Views().end()) return;
                window = it->second;
            }
            SettleWindows(window);
            wxRect rect = window ? window->GetScreenRect() : wxRect(wxPoint(0, 0), wxGetDisplaySize());
            rect.Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
            if (rect.IsEmpty()) return;
            // A file that cannot be written is this call's failure, for its
            // caller: the toolkit's own error window would wait for an
            // answer nobody gives.
            wxLogNull quiet;
            ok = GrabScreen(rect).SaveFile(wxString::FromUTF8(pngPath), wxBITMAP_TYPE_PNG);
        });
        return ok;
    }
};

}  // namespace

wxWindow* ViewOf(HWND dialogWindow) {
    if (!dialogWindow || !OnGuiThread()) return nullptr;
    ui::Dialog* d = ui::Dialog::FromHandle(dialogWindow);
    if (!d) return nullptr;
    auto it = Views().find(d);
    return it == Views().end() ? nullptr : it->second;
}

}  // namespace plat::uiwx

extern "C" __attribute__((visibility("default"))) plat::ui::Backend* QsUiWxBackend() {
    static plat::ui::Backend* backend = plat::uiwx::StartGui() ? new plat::uiwx::WxBackend : nullptr;
    return backend;
}
