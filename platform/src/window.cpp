// Window classes and the windows of this process: registration, creation
// and destruction, texts, parents and owners, visibility and window values.
//
// A window is created, called and destroyed on the thread that created it;
// other threads and processes reach it only through messages
// (window_queue.cpp). Destroying a window destroys the windows it owns,
// then its children, oldest first, each getting WM_DESTROY and
// WM_NCDESTROY. Every live window is published in the directory of windows
// (window_directory.cpp), which is where calls on another process's
// handles look.
#include "win/window.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "win/errors.h"
#include "win/thread.h"
#include "window_extras.h"
#include "window_table.h"

namespace plat::winimpl {

using namespace win;

// Folds only the ASCII letters A to Z, so bytes of UTF-8 sequences pass through unchanged and the
// result does not depend on the locale. Class keys and the comparisons in FindWindow rely on both
// sides being folded here.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Never destroyed: threads that outlive static destruction still use it.
State& S() {
    static State* s = new State;
    return *s;
}

std::shared_ptr<WindowRec> Local(uint32_t h) {
    std::lock_guard lk(S().m);
    auto it = S().windows.find(h);
    if (it == S().windows.end() || it->second->state == WinState::Dead) return nullptr;
    return it->second;
}

LRESULT CallProc(const std::shared_ptr<WindowRec>& rec, UINT msg, WPARAM w, LPARAM l) {
    WNDPROC proc;
    {
        // The procedure is copied under the lock but called without it, because a window procedure
        // may call back into functions that take S().m. Reading it for each message also lets a
        // change through GWLP_WNDPROC take effect from the next message on.
        std::lock_guard lk(S().m);
        proc = rec->proc;
    }
    HWND hwnd = MakeHwnd(rec->h);
    return proc ? proc(hwnd, msg, w, l) : DefWindowProc(hwnd, msg, w, l);
}

namespace {

// Makes a snapshot that can be written to the directory after the state lock is released, so that
// no file work happens under that lock.
DirEntry EntryOf(const WindowRec& r) {
    DirEntry e;
    e.hwnd = r.h;
    e.pid = static_cast<DWORD>(getpid());
    e.tid = r.tid;
    e.parent = r.parent;
    e.owner = r.owner;
    e.style = r.style;
    e.serial = r.serial;
    e.className = r.cls->name;
    e.title = r.title;
    return e;
}

// Ends the life of a window after its last message. It must run once per window, since it lowers
// the window count of the class that UnregisterClass checks.
void Finalize(const std::shared_ptr<WindowRec>& rec) {
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard lk(S().m);
        // Marked dead before it leaves the map, because others may still hold the shared pointer
        // and test the state.
        rec->state = WinState::Dead;
        S().windows.erase(rec->h);
        rec->cls->windows--;
        // The record does not keep the queue alive, so the queue may be gone by now; then there is
        // nothing to purge.
        q = rec->queue.lock();
    }
    DirRemove(rec->h);
    ForgetWindowExtras(rec->h);
    if (q) PurgeWindow(q, rec->h);
}

// With children true it collects WS_CHILD windows whose parent is h, otherwise the other windows
// whose owner is h. The shared pointers stay valid even if a handler destroys one of these windows
// while the caller walks the list.
std::vector<std::shared_ptr<WindowRec>> Related(uint32_t h, bool children) {
    std::vector<std::shared_ptr<WindowRec>> out;
    std::lock_guard lk(S().m);
    for (auto& [k, r] : S().windows) {
        // Windows already on their way out are left to the DestroyTree call that is handling them.
        if (r->state == WinState::Dead || r->state == WinState::Destroying) continue;
        const bool isChild = (r->style & WS_CHILD) != 0;
        if (children ? (isChild && r->parent == h) : (!isChild && r->owner == h)) out.push_back(r);
    }
    // Serials come from the rising counter in AllocateHandle, so ascending order means oldest
    // first whatever order the map has.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->serial < b->serial; });
    return out;
}

}  // namespace

// Lists direct children only, oldest first; grandchildren need another call for each handle.
std::vector<uint32_t> ChildWindowHandles(uint32_t h) {
    std::vector<uint32_t> out;
    for (auto& r : Related(h, true)) out.push_back(r->h);
    return out;
}

namespace {

// Destroys a window with everything below it by recursion. For a window A that owns B and has a
// child C, the messages are: B WM_DESTROY, B WM_NCDESTROY, A WM_DESTROY, C WM_DESTROY, C
// WM_NCDESTROY, A WM_NCDESTROY.
void DestroyTree(const std::shared_ptr<WindowRec>& rec) {
    {
        // Test and change happen under one lock, so a handler that calls DestroyWindow on the same
        // window again finds Destroying and returns at once instead of recursing.
        std::lock_guard lk(S().m);
        if (rec->state == WinState::Destroying || rec->state == WinState::Dead) return;
        rec->state = WinState::Destroying;
    }
    const DWORD me = GetCurrentThreadId();
    // Windows of other threads are skipped, as their procedures must run on their own thread.
    for (auto& owned : Related(rec->h, false))
        if (owned->tid == me) DestroyTree(owned);
    CallProc(rec, WM_DESTROY, 0, 0);
    // The children are collected only after WM_DESTROY has returned, so the list leaves out those
    // the handler destroyed and includes those it created.
    for (auto& child : Related(rec->h, true))
        if (child->tid == me) DestroyTree(child);
    CallProc(rec, WM_NCDESTROY, 0, 0);
    Finalize(rec);
}

}  // namespace

// Includes windows still being created or destroyed, because a record stays in the map until
// Finalize. The handles are copied out so that the caller can work on them without the lock.
std::vector<uint32_t> LocalWindowHandles() {
    std::vector<uint32_t> out;
    std::lock_guard lk(S().m);
    for (auto& [h, r] : S().windows) out.push_back(h);
    return out;
}

}  // namespace plat::winimpl

// ---------------------------------------------------------------------------

namespace win {

using namespace plat::winimpl;

// Adds a class to the table of this process, keyed by its folded name, so "Edit" and "EDIT" are
// the same class. Returns its atom, or 0 with the last error set.
ATOM RegisterClassEx(const WNDCLASSEX* wc) {
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string key = Lower(wc->lpszClassName);
    // Held from the check to the insertion, so two threads cannot both register the same name.
    std::lock_guard lk(S().m);
    if (S().classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto cls = std::make_shared<ClassRec>();
    // Keeps the spelling as given, which GetClassName returns; only the key is folded.
    cls->name = wc->lpszClassName;
    cls->proc = wc->lpfnWndProc;
    cls->style = wc->style;
    cls->wndExtra = wc->cbWndExtra;
    cls->instance = wc->hInstance;
    cls->atom = S().nextAtom++;
    S().classes[key] = cls;
    return cls->atom;
}

ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Zero-initialised, so the fields WNDCLASS does not have reach RegisterClassEx as zero.
    WNDCLASSEX ex{};
    ex.cbSize = sizeof ex;
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassEx(&ex);
}

// The instance argument is ignored, as classes are found by name alone.
BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lk(S().m);
    auto it = S().classes.find(Lower(className));
    if (it == S().classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // The count covers each window from its class lookup in CreateWindowEx until Finalize, so a
    // class cannot go while one of its windows is still handling its last messages.
    if (it->second->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    S().classes.erase(it);
    return TRUE;
}

// Asks the local record first and the directory second, which lets it name the class of a window
// in another process.
int GetClassName(HWND hwnd, LPSTR buffer, int size) {
    std::string name;
    if (auto rec = Local(HandleValue(hwnd))) {
        std::lock_guard lk(S().m);
        name = rec->cls->name;
    } else if (auto e = DirLookup(HandleValue(hwnd))) {
        name = e->className;
    } else {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buffer || size <= 0) return 0;
    // One byte is kept for the terminator and longer names are cut: with size 5, "Button" becomes
    // "Butt" and the result is 4. With size 1 only the terminator is written.
    const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The record is stored and published before the first message, so the handlers of WM_NCCREATE and
// WM_CREATE can already use the handle. Each of the two messages can refuse the window, and each
// refusal has its own way of undoing the work.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param) {
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A child without a parent could never be reached by the destruction of a parent, so it is
    // refused before anything is allocated.
    if ((style & WS_CHILD) && !parent) {
        SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
        return nullptr;
    }
    if (parent && !IsWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    EnsureSystemClasses();
    // The queue of the calling thread ties the window to that thread; its tid is what
    // DestroyWindow compares later.
    auto queue = CurrentQueue();
    auto rec = std::make_shared<WindowRec>();
    {
        std::lock_guard lk(S().m);
        auto it = S().classes.find(Lower(className));
        if (it == S().classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        rec->cls = it->second;
        // Raised under the same lock as the lookup, so UnregisterClass cannot remove the class
        // between finding it and using it. Finalize lowers it again.
        rec->cls->windows++;
    }
    rec->h = AllocateHandle(&rec->serial);
    rec->title = windowName ? windowName : "";
    rec->style = style;
    rec->exStyle = exStyle;
    rec->proc = rec->cls->proc;
    rec->instance = instance;
    // Rounds the extra bytes up to whole LONG_PTR slots. With 8-byte slots, 12 bytes give (12 + 7)
    // / 8 = 2 slots, and 0 bytes give none.
    rec->extra.assign((static_cast<size_t>(rec->cls->wndExtra) + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
    // The parent argument has two meanings: the parent of a child window, the owner of any other.
    // For a child the menu argument carries its numeric id.
    if (style & WS_CHILD) {
        rec->parent = HandleValue(parent);
        rec->id = static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(menu));
    } else {
        rec->owner = HandleValue(parent);
    }
    rec->tid = queue->tid;
    rec->queue = queue;
    {
        std::lock_guard lk(S().m);
        S().windows[rec->h] = rec;
    }
    {
        std::lock_guard lk(ExtrasLock());
        // Default positions and sizes count as 0 and negative sizes are raised to 0, so the right
        // and bottom edges never lie before the left and top. For example x 10 and width 50 give a
        // right edge of 60, while width -5 gives 10.
        ExtrasOf(rec->h).rect = {x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y,
                                 (x == CW_USEDEFAULT ? 0 : x) + std::max(0, width == CW_USEDEFAULT ? 0 : width),
                                 (y == CW_USEDEFAULT ? 0 : y) + std::max(0, height == CW_USEDEFAULT ? 0 : height)};
    }
    // Comes before publishing, because another process may use the handle as soon as its entry
    // appears.
    EnsureListener();
    DirPublish(EntryOf(*rec));

    // Holds the arguments as the caller passed them, so a handler sees CW_USEDEFAULT rather than
    // the 0 stored in the rectangle.
    CREATESTRUCT cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    HWND hwnd = MakeHwnd(rec->h);
    // A zero result refuses the window before WM_CREATE, so it gets WM_NCDESTROY but no
    // WM_DESTROY.
    if (CallProc(rec, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
        CallProc(rec, WM_NCDESTROY, 0, 0);
        Finalize(rec);
        return nullptr;
    }
    // By now the handler may have created children, so a refusal goes through the full
    // DestroyTree. If the handler has already destroyed the window, that call returns at once.
    if (CallProc(rec, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyTree(rec);
        return nullptr;
    }
    std::lock_guard lk(S().m);
    if (rec->state != WinState::Creating) return nullptr;  // destroyed while being created
    rec->state = WinState::Alive;
    return hwnd;
}

// Only the thread that created the window may destroy it, since DestroyTree calls the window
// procedure directly on the current thread.
BOOL DestroyWindow(HWND hwnd) {
    auto rec = Local(HandleValue(hwnd));
    if (!rec) {
        // The directory only decides which error to report: a handle that is listed belongs to
        // someone else, any other is invalid.
        SetLastError(DirLookup(HandleValue(hwnd)) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (rec->tid != win::GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DestroyTree(rec);
    return TRUE;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    // Must not be 0, which CreateWindowEx takes as a refusal. WM_CREATE can fall to the default
    // case, because there only -1 refuses.
    case WM_NCCREATE:
        return TRUE;
    // A procedure that wants to stay open, or ask first, has to handle WM_CLOSE and not pass it
    // on.
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SETTEXT: {
        auto rec = Local(HandleValue(hwnd));
        if (!rec) return FALSE;
        DirEntry e;
        {
            // Title and snapshot are taken under one lock and the entry is written after it, so
            // the file write does not hold up other threads.
            std::lock_guard lk(S().m);
            rec->title = lParam ? reinterpret_cast<const char*>(lParam) : "";
            e = EntryOf(*rec);
        }
        DirPublish(e);
        return TRUE;
    }
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        // GetWindowText reads the stored title and sends no WM_GETTEXT, so this does not recurse.
        return GetWindowText(hwnd, buffer, static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH:
        return GetWindowTextLength(hwnd);
    default:
        return 0;
    }
}

// Lets a replacement procedure pass a message on to the one it replaced; a null procedure means
// the default handling.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

// A null class or title matches any window, while an empty title matches only windows whose title
// is empty. Both comparisons ignore ASCII case, and the search covers top-level windows of all
// processes in the directory.
HWND FindWindow(LPCSTR className, LPCSTR windowName) {
    const std::string cls = className ? Lower(className) : std::string();
    const std::string title = windowName ? Lower(windowName) : std::string();
    // Points into the list below, so the list has to outlive it.
    const DirEntry* best = nullptr;
    auto all = DirList();
    for (const DirEntry& e : all) {
        if (e.style & WS_CHILD) continue;
        if (className && Lower(e.className) != cls) continue;
        if (windowName && Lower(e.title) != title) continue;
        // An entry of this process counts only while its record is live, which skips one that
        // Finalize has yet to remove from the directory.
        if (e.pid == static_cast<DWORD>(getpid()) && !Local(e.hwnd)) continue;
        // Among several matches the highest serial wins, which is the window created last.
        if (!best || e.serial > best->serial) best = &e;
    }
    if (!best) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return MakeHwnd(best->hwnd);
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    if (Local(HandleValue(hwnd))) return TRUE;
    auto e = DirLookup(HandleValue(hwnd));
    // For windows of this process the record decides, so an entry with our own pid but no live
    // record is not a window.
    return e && e->pid != static_cast<DWORD>(getpid()) ? TRUE : FALSE;
}

// Returns the thread and, when asked, the process. On failure the result is 0 and *pid is left
// untouched.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
    if (auto rec = Local(HandleValue(hwnd))) {
        if (pid) *pid = static_cast<DWORD>(getpid());
        return rec->tid;
    }
    auto e = DirLookup(HandleValue(hwnd));
    if (!e || e->pid == static_cast<DWORD>(getpid())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (pid) *pid = e->pid;
    return e->tid;
}

namespace {
// An empty optional means there is no such window, which keeps that case apart from a window with
// an empty title. Titles of other processes come from their directory entries, without sending a
// message.
std::optional<std::string> TitleOf(HWND hwnd) {
    if (auto rec = Local(HandleValue(hwnd))) {
        std::lock_guard lk(S().m);
        return rec->title;
    }
    auto e = DirLookup(HandleValue(hwnd));
    if (!e || e->pid == static_cast<DWORD>(getpid())) return std::nullopt;
    return e->title;
}
}  // namespace

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
    auto title = TitleOf(hwnd);
    if (!title) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buffer || size <= 0) return 0;
    // Counts bytes and leaves room for the terminator: "Notes" with size 4 gives "Not" and returns
    // 3.
    const size_t n = std::min(title->size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, title->data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// The length is in bytes without the terminator, so a buffer for GetWindowText needs one more.
int GetWindowTextLength(HWND hwnd) {
    auto title = TitleOf(hwnd);
    if (!title) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(title->size());
}

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
    if (!Local(HandleValue(hwnd))) {
        SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The change goes through WM_SETTEXT, so the window procedure sees it first; the title is
    // stored only if the message reaches DefWindowProc. Null text is sent as an empty string.
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

// For a window without WS_CHILD the result is its owner, not a parent.
HWND GetParent(HWND hwnd) {
    if (auto rec = Local(HandleValue(hwnd))) {
        std::lock_guard lk(S().m);
        return MakeHwnd((rec->style & WS_CHILD) ? rec->parent : rec->owner);
    }
    if (auto e = DirLookup(HandleValue(hwnd))) return MakeHwnd((e->style & WS_CHILD) ? e->parent : e->owner);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

// Answers GW_OWNER and GW_CHILD; other commands give null without touching the last error.
HWND GetWindow(HWND hwnd, UINT cmd) {
    const uint32_t h = HandleValue(hwnd);
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_OWNER) {
        if (auto rec = Local(h)) {
            std::lock_guard lk(S().m);
            return MakeHwnd(rec->owner);
        }
        auto e = DirLookup(h);
        return e ? MakeHwnd(e->owner) : nullptr;
    }
    if (cmd == GW_CHILD) {
        const DirEntry* first = nullptr;
        auto all = DirList();
        for (const DirEntry& e : all)
            if ((e.style & WS_CHILD) && e.parent == h && (!first || e.serial < first->serial)) first = &e;
        return first ? MakeHwnd(first->hwnd) : nullptr;
    }
    return nullptr;
}

// Returns whether the window was visible before, not whether the call worked. SW_HIDE clears the
// style bit and each other command sets it.
BOOL ShowWindow(HWND hwnd, int cmd) {
    auto rec = Local(HandleValue(hwnd));
    if (!rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard lk(S().m);
    const BOOL was = (rec->style & WS_VISIBLE) ? TRUE : FALSE;
    if (cmd == SW_HIDE)
        rec->style &= ~WS_VISIBLE;
    else
        rec->style |= WS_VISIBLE;
    return was;
}

// Posts the activation and returns without waiting for the window to handle it.
BOOL SetForegroundWindow(HWND hwnd) {
    if (!hwnd || !IsWindow(hwnd)) return FALSE;
    return PostMessage(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
}

BOOL IsWindowVisible(HWND hwnd) {
    if (auto rec = Local(HandleValue(hwnd))) {
        std::lock_guard lk(S().m);
        return (rec->style & WS_VISIBLE) ? TRUE : FALSE;
    }
    auto e = DirLookup(HandleValue(hwnd));
    return e && (e->style & WS_VISIBLE) ? TRUE : FALSE;
}

namespace {
// Finds the storage behind an index. The caller must hold S().m for as long as it uses the
// pointer.
LONG_PTR* WindowValue(WindowRec& r, int index) {
    switch (index) {
    case GWLP_USERDATA:
        return &r.userData;
    case GWLP_ID:
        return &r.id;
    default:
        break;
    }
    // Indexes from 0 up are byte offsets into the extra slots and must be aligned. With 8-byte
    // slots and two of them, 0 and 8 are valid, while 4 and 16 give null.
    if (index >= 0 && index % static_cast<int>(sizeof(LONG_PTR)) == 0 &&
        static_cast<size_t>(index) / sizeof(LONG_PTR) < r.extra.size())
        return &r.extra[static_cast<size_t>(index) / sizeof(LONG_PTR)];
    return nullptr;
}

// Reads a window value and, when value is given, replaces it; the old one.
LONG_PTR AccessWindowValue(HWND hwnd, int index, const LONG_PTR* value) {
    auto rec = Local(HandleValue(hwnd));
    if (!rec) {
        SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard lk(S().m);
    // One routine serves pointer fields and integer fields, which need different casts. It reads
    // the old value first and writes only when a value was given, so get and set share the same
    // path.
    auto swap = [value](auto& field) {
        using Field = std::remove_reference_t<decltype(field)>;
        LONG_PTR old;
        if constexpr (std::is_pointer_v<Field>) {
            old = reinterpret_cast<LONG_PTR>(field);
            if (value) field = reinterpret_cast<Field>(*value);
        } else {
            old = static_cast<LONG_PTR>(field);
            if (value) field = static_cast<Field>(*value);
        }
        return old;
    };
    switch (index) {
    case GWLP_WNDPROC:
        return swap(rec->proc);
    case GWLP_HINSTANCE:
        return swap(rec->instance);
    case GWL_STYLE:
        return swap(rec->style);
    case GWL_EXSTYLE:
        return swap(rec->exStyle);
    default:
        break;
    }
    LONG_PTR* slot = WindowValue(*rec, index);
    if (!slot) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // An old value of 0 looks like a failure, so a write clears the last error to let the caller
    // tell the two apart.
    if (value) SetLastError(ERROR_SUCCESS);
    return swap(*slot);
}
}  // namespace

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) { return AccessWindowValue(hwnd, index, &value); }

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) { return AccessWindowValue(hwnd, index, nullptr); }

}  // namespace win
