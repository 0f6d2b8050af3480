// MessageMap and WindowObject: a C++ object bound to a window of the window
// layer, its messages dispatched to handlers by number.
//
// The binding lives in the window's record (WindowRec::object) and ends at
// WM_NCDESTROY or when the object goes first; from then on the window's
// messages reach the default procedure, never a dead object.
#include "win/window.h"

#include "win/thread.h"
#include "window_table.h"

namespace plat {

using namespace winimpl;
using win::GetCurrentThreadId;

// Registering a number again replaces its earlier handler, so a message has at most one. Returning
// the map lets calls be chained.
MessageMap& MessageMap::On(win::UINT msg, Handler handler) {
    handlers_[msg] = std::move(handler);
    return *this;
}

// False means no handler is registered and *result is left untouched. A handler that returns 0 has
// still dealt with the message.
bool MessageMap::Dispatch(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                          win::LRESULT* result) const {
    auto it = handlers_.find(msg);
    if (it == handlers_.end()) return false;
    win::LRESULT r = it->second(hwnd, wParam, lParam);
    if (result) *result = r;
    return true;
}

namespace {
void BindObject(uint32_t h, WindowObject* object) {
    if (auto rec = Local(h)) {
        std::lock_guard lk(S().m);
        rec->object = object;
    }
}
}  // namespace

WindowObject* WindowObject::FromHandle(win::HWND hwnd) {
    auto rec = Local(HandleValue(hwnd));
    if (!rec) return nullptr;
    std::lock_guard lk(S().m);
    return rec->object;
}

// When registration fails, the call still succeeds if the name, compared in folded case, already
// belongs to a class whose procedure is Route. That class keeps its own style.
bool WindowObject::RegisterObjectClass(const char* className, win::UINT style) {
    win::WNDCLASS wc{};
    wc.style = style;
    wc.lpfnWndProc = &WindowObject::Route;
    wc.lpszClassName = className;
    if (win::RegisterClass(&wc)) return true;
    std::lock_guard lk(S().m);
    auto it = S().classes.find(Lower(className ? className : ""));
    return it != S().classes.end() && it->second->proc == &WindowObject::Route;
}

// hwnd_ is not set here: `this` travels as the creation parameter, and Route stores the handle
// when WM_NCCREATE arrives. The class must therefore have Route as its procedure, or the object
// stays unbound.
bool WindowObject::Create(const char* className, const char* title, win::DWORD style, win::HWND parent,
                          win::DWORD exStyle, int x, int y, int width, int height) {
    if (hwnd_) return false;
    return win::CreateWindowEx(exStyle, className, title, style, x, y, width, height, parent, nullptr,
                               nullptr, this) != nullptr;
}

// The window's former procedure is not kept, so messages without a handler go to DefWindowProc.
bool WindowObject::Subclass(win::HWND hwnd) {
    if (hwnd_) return false;
    auto rec = Local(HandleValue(hwnd));
    if (!rec || rec->tid != GetCurrentThreadId()) return false;
    {
        std::lock_guard lk(S().m);
        // Test and assignment share one lock, so two objects cannot both claim the window.
        if (rec->object) return false;
        rec->proc = &WindowObject::Route;
        rec->object = this;
    }
    hwnd_ = hwnd;
    return true;
}

bool WindowObject::DestroyWindow() { return hwnd_ && win::DestroyWindow(hwnd_); }

WindowObject::~WindowObject() {
    if (!hwnd_) return;
    // The derived object is gone: the window's last messages go to the
    // default procedure.
    auto rec = Local(HandleValue(hwnd_));
    if (!rec) return;
    BindObject(rec->h, nullptr);
    {
        std::lock_guard lk(S().m);
        rec->proc = nullptr;
    }
    // By now the record has neither object nor procedure, so WM_NCDESTROY cannot reach Route and
    // this half-destroyed object.
    if (rec->tid == GetCurrentThreadId()) win::DestroyWindow(hwnd_);
}

win::LRESULT WindowObject::WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    win::LRESULT r = 0;
    if (messages_.Dispatch(hwnd_, msg, wParam, lParam, &r)) return r;
    return win::DefWindowProc(hwnd_, msg, wParam, lParam);
}

win::LRESULT WindowObject::Route(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    WindowObject* object = FromHandle(hwnd);
    // Messages that arrive before WM_NCCREATE find no object yet and take the default path below.
    if (!object && msg == win::WM_NCCREATE && lParam) {
        auto* cs = reinterpret_cast<win::CREATESTRUCT*>(lParam);
        object = static_cast<WindowObject*>(cs->lpCreateParams);
        if (object) {
            object->hwnd_ = hwnd;
            BindObject(HandleValue(hwnd), object);
        }
    }
    if (!object) return win::DefWindowProc(hwnd, msg, wParam, lParam);
    win::LRESULT r = object->WindowProc(msg, wParam, lParam);
    if (msg == win::WM_NCDESTROY) {
        BindObject(HandleValue(hwnd), nullptr);
        // Cleared before OnFinalDestroy, so that an override may delete the object: the destructor
        // then returns at once, and only the local r is used afterwards.
        object->hwnd_ = nullptr;
        object->OnFinalDestroy();
    }
    return r;
}

}  // namespace plat
