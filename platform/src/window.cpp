// Windows, classes, window procedures, thread message queues and timers.
#include "win/window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "plat/kernel.h"
#include "win/errors.h"
#include "win/thread.h"
#include "window_extras.h"
#include "window_internal.h"

namespace plat::winimpl {
namespace {

using namespace win;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct ClassRec {
    std::string name;
    WNDPROC proc = nullptr;
    UINT style = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
    int windows = 0;
};

enum class WinState { Creating, Alive, Destroying, Dead };

struct WindowRec {
    uint32_t h = 0;
    std::shared_ptr<ClassRec> cls;
    std::string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    WNDPROC proc = nullptr;
    uint32_t parent = 0;
    uint32_t owner = 0;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    std::vector<LONG_PTR> extra;
    DWORD tid = 0;
    std::weak_ptr<ThreadQueue> queue;
    uint64_t serial = 0;
    WindowObject* object = nullptr;
    WinState state = WinState::Creating;
};

struct State {
    std::mutex m;  // classes, windows, queues and every WindowRec field
    std::unordered_map<std::string, std::shared_ptr<ClassRec>> classes;
    std::unordered_map<uint32_t, std::shared_ptr<WindowRec>> windows;
    std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
    ATOM nextAtom = 0xC000;
    UINT_PTR nextThreadTimer = 0x7FFF;
};

// Never destroyed: threads that outlive static destruction still use it.
State& S() {
    static State* s = new State;
    return *s;
}

struct ThreadCtx {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadCtx();
};
thread_local ThreadCtx t_ctx;
thread_local DWORD t_senderPid = 0;
thread_local int t_inSend = 0;

DWORD TickNow() {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

std::shared_ptr<WindowRec> Local(uint32_t h) {
    std::lock_guard lk(S().m);
    auto it = S().windows.find(h);
    if (it == S().windows.end() || it->second->state == WinState::Dead) return nullptr;
    return it->second;
}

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

LRESULT CallProc(const std::shared_ptr<WindowRec>& rec, UINT msg, WPARAM w, LPARAM l) {
    WNDPROC proc;
    {
        std::lock_guard lk(S().m);
        proc = rec->proc;
    }
    HWND hwnd = MakeHwnd(rec->h);
    return proc ? proc(hwnd, msg, w, l) : DefWindowProc(hwnd, msg, w, l);
}

// Runs a message sent by another thread or process on this, the owner's,
// thread.
void HandleSent(const std::shared_ptr<SentMessage>& s) {
    auto rec = Local(s->hwnd);
    if (!rec || rec->tid != GetCurrentThreadId()) {
        s->reply(0, false);
        return;
    }
    const LPARAM l = s->copyData   ? reinterpret_cast<LPARAM>(&s->cds)
                     : s->textCopy ? reinterpret_cast<LPARAM>(s->bytes.data())
                                   : s->lParam;
    const DWORD savedSender = t_senderPid;
    t_senderPid = s->senderPid;
    ++t_inSend;
    LRESULT r = CallProc(rec, s->msg, s->wParam, l);
    --t_inSend;
    t_senderPid = savedSender;
    s->reply(r, true);
}

std::optional<Clock::time_point> EarliestTimer(const ThreadQueue& q) {
    std::optional<Clock::time_point> t;
    for (const Timer& tm : q.timers)
        if (!t || tm.due < *t) t = tm.due;
    return t;
}

void DrainWakeFd(const ThreadQueue& q) {
    uint64_t v;
    while (read(q.wakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    }
}

bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// Takes the next message for GetMessage/PeekMessage. Sent messages are
// handled on the way. Returns false when nothing is there and !wait.
bool NextMessage(ThreadQueue& q, MSG* out, uint32_t hwndFilter, UINT min, UINT max, bool remove,
                 bool wait, DWORD* senderPid) {
    std::unique_lock lk(q.m);
    for (;;) {
        DrainWakeFd(q);
        if (!q.sent.empty()) {
            auto s = q.sent.front();
            q.sent.pop_front();
            lk.unlock();
            HandleSent(s);
            lk.lock();
            continue;
        }
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (hwndFilter && HandleValue(it->msg.hwnd) != hwndFilter) continue;
            if (!InRange(it->msg.message, min, max)) continue;
            *out = it->msg;
            *senderPid = it->senderPid;
            if (remove) q.posted.erase(it);
            return true;
        }
        if (q.quit && !hwndFilter && InRange(WM_QUIT, min, max)) {
            *out = MSG{};
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(q.quitCode);
            out->time = TickNow();
            *senderPid = 0;
            if (remove) q.quit = false;
            return true;
        }
        const auto now = Clock::now();
        if (InRange(WM_TIMER, min, max)) {
            Timer* due = nullptr;
            for (Timer& tm : q.timers) {
                if (hwndFilter && tm.hwnd != hwndFilter) continue;
                if (tm.due <= now && (!due || tm.due < due->due)) due = &tm;
            }
            if (due) {
                *out = MSG{};
                out->hwnd = MakeHwnd(due->hwnd);
                out->message = WM_TIMER;
                out->wParam = due->id;
                out->lParam = reinterpret_cast<LPARAM>(due->proc);
                out->time = TickNow();
                *senderPid = 0;
                if (remove) due->due = now + std::chrono::milliseconds(due->elapseMs);
                return true;
            }
        }
        if (!wait) return false;
        if (auto t = EarliestTimer(q))
            q.cv.wait_until(lk, *t);
        else
            q.cv.wait(lk);
    }
}

// Removes everything queued for a window that is going away.
void PurgeWindow(const std::shared_ptr<ThreadQueue>& q, uint32_t h) {
    std::vector<std::shared_ptr<SentMessage>> orphans;
    {
        std::lock_guard lk(q->m);
        std::erase_if(q->posted, [h](const PostedMessage& p) { return HandleValue(p.msg.hwnd) == h; });
        std::erase_if(q->timers, [h](const Timer& t) { return t.hwnd == h; });
        for (auto it = q->sent.begin(); it != q->sent.end();) {
            if ((*it)->hwnd == h) {
                orphans.push_back(*it);
                it = q->sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : orphans) s->reply(0, false);
}

void Finalize(const std::shared_ptr<WindowRec>& rec) {
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard lk(S().m);
        rec->state = WinState::Dead;
        S().windows.erase(rec->h);
        rec->cls->windows--;
        q = rec->queue.lock();
    }
    DirRemove(rec->h);
    ForgetWindowExtras(rec->h);
    if (q) PurgeWindow(q, rec->h);
}

std::vector<std::shared_ptr<WindowRec>> Related(uint32_t h, bool children) {
    std::vector<std::shared_ptr<WindowRec>> out;
    std::lock_guard lk(S().m);
    for (auto& [k, r] : S().windows) {
        if (r->state == WinState::Dead || r->state == WinState::Destroying) continue;
        const bool isChild = (r->style & WS_CHILD) != 0;
        if (children ? (isChild && r->parent == h) : (!isChild && r->owner == h)) out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->serial < b->serial; });
    return out;
}

}  // namespace

std::vector<uint32_t> ChildWindowHandles(uint32_t h) {
    std::vector<uint32_t> out;
    for (auto& r : Related(h, true)) out.push_back(r->h);
    return out;
}

namespace {

void DestroyTree(const std::shared_ptr<WindowRec>& rec) {
    {
        std::lock_guard lk(S().m);
        if (rec->state == WinState::Destroying || rec->state == WinState::Dead) return;
        rec->state = WinState::Destroying;
    }
    const DWORD me = GetCurrentThreadId();
    for (auto& owned : Related(rec->h, false))
        if (owned->tid == me) DestroyTree(owned);
    CallProc(rec, WM_DESTROY, 0, 0);
    for (auto& child : Related(rec->h, true))
        if (child->tid == me) DestroyTree(child);
    CallProc(rec, WM_NCDESTROY, 0, 0);
    Finalize(rec);
}

ThreadCtx::~ThreadCtx() {
    if (!queue) return;
    // A thread that ends takes its windows with it, without calling them.
    std::vector<std::shared_ptr<WindowRec>> mine;
    {
        std::lock_guard lk(S().m);
        for (auto& [h, r] : S().windows)
            if (r->tid == queue->tid) mine.push_back(r);
        for (auto& r : mine) {
            r->state = WinState::Dead;
            r->cls->windows--;
            S().windows.erase(r->h);
        }
        S().queues.erase(queue->tid);
    }
    for (auto& r : mine) DirRemove(r->h);
    std::deque<std::shared_ptr<SentMessage>> orphans;
    {
        std::lock_guard lk(queue->m);
        queue->alive = false;
        orphans.swap(queue->sent);
        queue->posted.clear();
        queue->timers.clear();
    }
    for (auto& s : orphans) s->reply(0, false);
}

}  // namespace

ThreadQueue::ThreadQueue(DWORD threadId) : tid(threadId) {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ThreadQueue::~ThreadQueue() {
    if (wakeFd >= 0) close(wakeFd);
}

void ThreadQueue::Wake() {
    cv.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    WakeWaiters();  // a MsgWaitForMultipleObjects of the thread
}

void CompleteReply(const std::shared_ptr<ReplySlot>& slot, const std::shared_ptr<ThreadQueue>& waiter,
                   LRESULT result, bool ok) {
    {
        std::lock_guard lk(waiter->m);
        if (slot->done) return;
        slot->done = true;
        slot->ok = ok;
        slot->result = result;
    }
    waiter->Wake();
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_ctx.queue) {
        auto q = std::make_shared<ThreadQueue>(GetCurrentThreadId());
        std::lock_guard lk(S().m);
        S().queues[q->tid] = q;
        t_ctx.queue = q;
    }
    return t_ctx.queue;
}

bool WaitOnQueue(ThreadQueue& me, const std::function<bool()>& done,
                 std::optional<Clock::time_point> deadline, bool block) {
    std::unique_lock lk(me.m);
    for (;;) {
        if (done()) return true;
        if (!block && !me.sent.empty()) {
            auto s = me.sent.front();
            me.sent.pop_front();
            lk.unlock();
            HandleSent(s);
            lk.lock();
            continue;
        }
        if (deadline && Clock::now() >= *deadline) return false;
        if (deadline)
            me.cv.wait_until(lk, *deadline);
        else
            me.cv.wait(lk);
    }
}

void DeliverPost(uint32_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD senderPid) {
    auto rec = Local(hwnd);
    if (!rec) return;
    auto q = rec->queue.lock();
    if (!q) return;
    {
        std::lock_guard lk(q->m);
        if (!q->alive) return;
        PostedMessage p;
        p.msg.hwnd = MakeHwnd(hwnd);
        p.msg.message = msg;
        p.msg.wParam = wParam;
        p.msg.lParam = lParam;
        p.msg.time = TickNow();
        p.senderPid = senderPid;
        q->posted.push_back(p);
    }
    q->Wake();
}

void DeliverSend(std::shared_ptr<SentMessage> sent) {
    auto rec = Local(sent->hwnd);
    auto q = rec ? rec->queue.lock() : nullptr;
    if (q) {
        std::unique_lock lk(q->m);
        if (q->alive) {
            q->sent.push_back(sent);
            lk.unlock();
            q->Wake();
            return;
        }
    }
    sent->reply(0, false);
}

std::vector<uint32_t> LocalWindowHandles() {
    std::vector<uint32_t> out;
    std::lock_guard lk(S().m);
    for (auto& [h, r] : S().windows) out.push_back(h);
    return out;
}

// Sends to any window; the common path of SendMessage and SendMessageTimeout.
SendStatus SendTo(HWND hwnd, UINT msg, WPARAM w, LPARAM l, UINT flags,
                  std::optional<Clock::time_point> deadline, LRESULT* result) {
    const uint32_t h = HandleValue(hwnd);
    *result = 0;
    if (auto rec = Local(h)) {
        if (rec->tid == GetCurrentThreadId()) {
            const DWORD saved = t_senderPid;
            t_senderPid = static_cast<DWORD>(getpid());
            *result = CallProc(rec, msg, w, l);
            t_senderPid = saved;
            return SendStatus::Ok;
        }
        auto target = rec->queue.lock();
        if (!target) return SendStatus::NoWindow;
        auto me = CurrentQueue();
        auto slot = std::make_shared<ReplySlot>();
        auto s = std::make_shared<SentMessage>();
        s->hwnd = h;
        s->msg = msg;
        s->wParam = w;
        s->lParam = l;  // same process: a WM_COPYDATA pointer stays valid while we wait
        s->senderPid = static_cast<DWORD>(getpid());
        s->reply = [slot, me](LRESULT r, bool ok) { CompleteReply(slot, me, r, ok); };
        {
            std::lock_guard lk(target->m);
            if (!target->alive) return SendStatus::NoWindow;
            target->sent.push_back(s);
        }
        target->Wake();
        if (!WaitOnQueue(*me, [&] { return slot->done; }, deadline, (flags & SMTO_BLOCK) != 0))
            return SendStatus::Timeout;
        std::lock_guard lk(me->m);
        *result = slot->result;
        return slot->ok ? SendStatus::Ok : SendStatus::NoWindow;
    }
    auto entry = DirLookup(h);
    if (!entry || entry->pid == static_cast<DWORD>(getpid())) return SendStatus::NoWindow;
    return RemoteSend(entry->pid, h, msg, w, l, flags, deadline, result);
}

}  // namespace plat::winimpl

// ---------------------------------------------------------------------------

namespace win {

using namespace plat::winimpl;

ATOM RegisterClassEx(const WNDCLASSEX* wc) {
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string key = Lower(wc->lpszClassName);
    std::lock_guard lk(S().m);
    if (S().classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto cls = std::make_shared<ClassRec>();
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
    if (it->second->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    S().classes.erase(it);
    return TRUE;
}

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
    const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param) {
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
        SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
        return nullptr;
    }
    if (parent && !IsWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    EnsureSystemClasses();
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
        rec->cls->windows++;
    }
    rec->h = AllocateHandle(&rec->serial);
    rec->title = windowName ? windowName : "";
    rec->style = style;
    rec->exStyle = exStyle;
    rec->proc = rec->cls->proc;
    rec->instance = instance;
    rec->extra.assign((static_cast<size_t>(rec->cls->wndExtra) + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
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
        ExtrasOf(rec->h).rect = {x == CW_USEDEFAULT ? 0 : x, y == CW_USEDEFAULT ? 0 : y,
                                 (x == CW_USEDEFAULT ? 0 : x) + std::max(0, width == CW_USEDEFAULT ? 0 : width),
                                 (y == CW_USEDEFAULT ? 0 : y) + std::max(0, height == CW_USEDEFAULT ? 0 : height)};
    }
    EnsureListener();
    DirPublish(EntryOf(*rec));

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
    if (CallProc(rec, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0) {
        CallProc(rec, WM_NCDESTROY, 0, 0);
        Finalize(rec);
        return nullptr;
    }
    if (CallProc(rec, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyTree(rec);
        return nullptr;
    }
    std::lock_guard lk(S().m);
    if (rec->state != WinState::Creating) return nullptr;  // destroyed while being created
    rec->state = WinState::Alive;
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto rec = Local(HandleValue(hwnd));
    if (!rec) {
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
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SETTEXT: {
        auto rec = Local(HandleValue(hwnd));
        if (!rec) return FALSE;
        DirEntry e;
        {
            std::lock_guard lk(S().m);
            rec->title = lParam ? reinterpret_cast<const char*>(lParam) : "";
            e = EntryOf(*rec);
        }
        DirPublish(e);
        return TRUE;
    }
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        return GetWindowText(hwnd, buffer, static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH:
        return GetWindowTextLength(hwnd);
    default:
        return 0;
    }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

HWND FindWindow(LPCSTR className, LPCSTR windowName) {
    const std::string cls = className ? Lower(className) : std::string();
    const std::string title = windowName ? Lower(windowName) : std::string();
    const DirEntry* best = nullptr;
    auto all = DirList();
    for (const DirEntry& e : all) {
        if (e.style & WS_CHILD) continue;
        if (className && Lower(e.className) != cls) continue;
        if (windowName && Lower(e.title) != title) continue;
        if (e.pid == static_cast<DWORD>(getpid()) && !Local(e.hwnd)) continue;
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
    return e && e->pid != static_cast<DWORD>(getpid()) ? TRUE : FALSE;
}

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
    const size_t n = std::min(title->size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, title->data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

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
    return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
    if (auto rec = Local(HandleValue(hwnd))) {
        std::lock_guard lk(S().m);
        return MakeHwnd((rec->style & WS_CHILD) ? rec->parent : rec->owner);
    }
    if (auto e = DirLookup(HandleValue(hwnd))) return MakeHwnd((e->style & WS_CHILD) ? e->parent : e->owner);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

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
LONG_PTR* WindowValue(WindowRec& r, int index) {
    switch (index) {
    case GWLP_USERDATA:
        return &r.userData;
    case GWLP_ID:
        return &r.id;
    default:
        break;
    }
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
    if (value) SetLastError(ERROR_SUCCESS);
    return swap(*slot);
}
}  // namespace

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) { return AccessWindowValue(hwnd, index, &value); }

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) { return AccessWindowValue(hwnd, index, nullptr); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    std::shared_ptr<ThreadQueue> q;
    const uint32_t h = HandleValue(hwnd);
    if (hwnd) {
        auto rec = Local(h);
        if (!rec || rec->tid != win::GetCurrentThreadId()) {
            SetLastError(rec || IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q = rec->queue.lock();
        if (!q) return 0;
    } else {
        q = CurrentQueue();
    }
    elapseMs = std::max(elapseMs, USER_TIMER_MINIMUM);
    {
        std::lock_guard lk(q->m);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == h && t.id == id; });
        if (!hwnd && (id == 0 || it == q->timers.end())) {
            std::lock_guard sk(S().m);
            id = ++S().nextThreadTimer;
            it = q->timers.end();
        }
        if (it == q->timers.end()) {
            q->timers.push_back(Timer{});
            it = q->timers.end() - 1;
        }
        it->hwnd = h;
        it->id = id;
        it->elapseMs = elapseMs;
        it->proc = proc;
        it->due = Clock::now() + std::chrono::milliseconds(elapseMs);
    }
    q->Wake();
    return hwnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<ThreadQueue> q;
    const uint32_t h = HandleValue(hwnd);
    if (hwnd) {
        auto rec = Local(h);
        q = rec ? rec->queue.lock() : nullptr;
    } else {
        q = CurrentQueue();
    }
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard lk(q->m);
    const size_t removed =
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == h && t.id == id; });
    if (!removed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

namespace {
thread_local DWORD t_lastSender = 0;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto q = CurrentQueue();
    NextMessage(*q, msg, HandleValue(hwnd), filterMin, filterMax, true, true, &t_lastSender);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = CurrentQueue();
    return NextMessage(*q, msg, HandleValue(hwnd), filterMin, filterMax, (removeMsg & PM_REMOVE) != 0,
                       false, &t_lastSender)
               ? TRUE
               : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || !msg->hwnd) {
        if (msg && msg->message == WM_TIMER && msg->lParam) {
            // A thread timer: call its procedure when the timer still exists.
            auto q = CurrentQueue();
            TIMERPROC proc = nullptr;
            {
                std::lock_guard lk(q->m);
                for (const Timer& t : q->timers)
                    if (t.hwnd == 0 && t.id == msg->wParam &&
                        reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                        proc = t.proc;
            }
            if (proc) proc(nullptr, WM_TIMER, msg->wParam, TickNow());
        }
        return 0;
    }
    auto rec = Local(HandleValue(msg->hwnd));
    if (!rec || rec->tid != win::GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const DWORD saved = t_senderPid;
    t_senderPid = t_lastSender;
    LRESULT r = 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto q = rec->queue.lock();
        TIMERPROC proc = nullptr;
        if (q) {
            std::lock_guard lk(q->m);
            for (const Timer& t : q->timers)
                if (t.hwnd == rec->h && t.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
        }
        if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, TickNow());
    } else {
        r = CallProc(rec, msg->message, msg->wParam, msg->lParam);
    }
    t_senderPid = saved;
    return r;
}

void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    {
        std::lock_guard lk(q->m);
        q->quit = true;
        q->quitCode = exitCode;
    }
    q->Wake();
}

BOOL WaitMessage() {
    auto q = CurrentQueue();
    std::unique_lock lk(q->m);
    for (;;) {
        if (!q->sent.empty()) {
            auto s = q->sent.front();
            q->sent.pop_front();
            lk.unlock();
            HandleSent(s);
            lk.lock();
            continue;
        }
        if (!q->posted.empty() || q->quit) return TRUE;
        auto t = EarliestTimer(*q);
        if (t && *t <= Clock::now()) return TRUE;
        if (t)
            q->cv.wait_until(lk, *t);
        else
            q->cv.wait(lk);
    }
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (!hwnd) return PostThreadMessage(win::GetCurrentThreadId(), msg, wParam, lParam);
    const uint32_t h = HandleValue(hwnd);
    if (Local(h)) {
        DeliverPost(h, msg, wParam, lParam, static_cast<DWORD>(getpid()));
        return TRUE;
    }
    auto e = DirLookup(h);
    if (!e || e->pid == static_cast<DWORD>(getpid())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (CarriesPointer(msg)) {  // the sender's memory means nothing there
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (!RemotePost(e->pid, h, msg, wParam, lParam)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard lk(S().m);
        auto it = S().queues.find(threadId);
        if (it != S().queues.end()) q = it->second.lock();
    }
    if (!q && threadId == win::GetCurrentThreadId()) q = CurrentQueue();
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    {
        std::lock_guard lk(q->m);
        if (!q->alive) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        PostedMessage p;
        p.msg.message = msg;
        p.msg.wParam = wParam;
        p.msg.lParam = lParam;
        p.msg.time = TickNow();
        p.senderPid = static_cast<DWORD>(getpid());
        q->posted.push_back(p);
    }
    q->Wake();
    return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    switch (SendTo(hwnd, msg, wParam, lParam, SMTO_NORMAL, std::nullopt, &r)) {
    case SendStatus::NoWindow:
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        break;
    case SendStatus::TooLarge:
    case SendStatus::Refused:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    default:
        break;
    }
    return r;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, DWORD_PTR* result) {
    LRESULT r = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    switch (SendTo(hwnd, msg, wParam, lParam, flags, deadline, &r)) {
    case SendStatus::Ok:
        if (result) *result = static_cast<DWORD_PTR>(r);
        return 1;
    case SendStatus::Timeout:
        SetLastError(ERROR_TIMEOUT);
        break;
    case SendStatus::TooLarge:
    case SendStatus::Refused:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    case SendStatus::NoWindow:
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        break;
    }
    if (result) *result = 0;
    return 0;
}

BOOL InSendMessage() { return t_inSend > 0 ? TRUE : FALSE; }

namespace {
// The calling thread's queue as an object a wait can name.
class QueueInput final : public plat::Waitable {
public:
    QueueInput(std::shared_ptr<ThreadQueue> q, DWORD mask) : q_(std::move(q)), mask_(mask) {}
    bool IsSignalled() override {
        std::lock_guard lk(q_->m);
        if ((mask_ & QS_SENDMESSAGE) && !q_->sent.empty()) return true;
        if ((mask_ & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q_->posted.empty() || q_->quit)) return true;
        if (mask_ & QS_TIMER) {
            auto t = EarliestTimer(*q_);
            if (t && *t <= Clock::now()) return true;
        }
        return false;
    }
    DWORD PollInterval() override {
        if (!(mask_ & QS_TIMER)) return INFINITE;
        std::lock_guard lk(q_->m);
        auto t = EarliestTimer(*q_);
        if (!t) return INFINITE;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t - Clock::now()).count();
        return ms <= 0 ? 0 : static_cast<DWORD>(ms) + 1;
    }

private:
    std::shared_ptr<ThreadQueue> q_;
    DWORD mask_;
};
}  // namespace

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    if (count >= 64 || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<plat::Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto object = plat::HandleObjectAs<plat::Waitable>(handles[i]);
        if (!object) return WAIT_FAILED;
        objects.push_back(std::move(object));
    }
    objects.push_back(std::make_shared<QueueInput>(CurrentQueue(), wakeMask));
    return plat::WaitForObjects(objects, waitAll != FALSE, milliseconds);
}

}  // namespace win

// ---------------------------------------------------------------------------

namespace plat {

using namespace winimpl;

DWORD MessageSenderProcessId() { return t_senderPid; }

int MessageQueueWakeFd() { return CurrentQueue()->wakeFd; }

long MessageQueueNextTimerMs() {
    auto q = CurrentQueue();
    std::lock_guard lk(q->m);
    auto t = EarliestTimer(*q);
    if (!t) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<long>(ms);
}

bool MessageQueueHasInput() {
    auto q = CurrentQueue();
    std::lock_guard lk(q->m);
    DrainWakeFd(*q);
    if (!q->sent.empty() || !q->posted.empty() || q->quit) return true;
    auto t = EarliestTimer(*q);
    return t && *t <= Clock::now();
}

bool PumpMessages() {
    win::MSG msg;
    // Bounded, so that a handler that keeps posting cannot hold the caller.
    for (int i = 0; i < 1000 && win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE); ++i) {
        if (msg.message == win::WM_QUIT) {
            win::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    return true;
}

bool WaitServingSentMessages(const std::function<bool()>& done, win::DWORD timeoutMs) {
    std::optional<Clock::time_point> deadline;
    if (timeoutMs != win::INFINITE) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return WaitOnQueue(*CurrentQueue(), done, deadline, false);
}

void WakeMessageWaiters(win::DWORD threadId) {
    std::shared_ptr<ThreadQueue> q;
    {
        std::lock_guard lk(S().m);
        auto it = S().queues.find(threadId);
        if (it != S().queues.end()) q = it->second.lock();
    }
    if (!q) return;
    { std::lock_guard lk(q->m); }
    q->Wake();
}

// ---- MessageMap and WindowObject ----

MessageMap& MessageMap::On(win::UINT msg, Handler handler) {
    handlers_[msg] = std::move(handler);
    return *this;
}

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

bool WindowObject::Create(const char* className, const char* title, win::DWORD style, win::HWND parent,
                          win::DWORD exStyle, int x, int y, int width, int height) {
    if (hwnd_) return false;
    return win::CreateWindowEx(exStyle, className, title, style, x, y, width, height, parent, nullptr,
                               nullptr, this) != nullptr;
}

bool WindowObject::Subclass(win::HWND hwnd) {
    if (hwnd_) return false;
    auto rec = Local(HandleValue(hwnd));
    if (!rec || rec->tid != GetCurrentThreadId()) return false;
    {
        std::lock_guard lk(S().m);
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
    if (rec->tid == GetCurrentThreadId()) win::DestroyWindow(hwnd_);
}

win::LRESULT WindowObject::WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    win::LRESULT r = 0;
    if (messages_.Dispatch(hwnd_, msg, wParam, lParam, &r)) return r;
    return win::DefWindowProc(hwnd_, msg, wParam, lParam);
}

win::LRESULT WindowObject::Route(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    WindowObject* object = FromHandle(hwnd);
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
        object->hwnd_ = nullptr;
        object->OnFinalDestroy();
    }
    return r;
}

}  // namespace plat
