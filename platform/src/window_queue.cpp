// Thread message queues: posted and sent messages, timers, the calls of a
// message loop (GetMessage, PeekMessage, DispatchMessage, WaitMessage),
// SendMessage within and across threads, and the waits that serve a queue.
//
// A message sent to a window runs on the window's thread, never on the
// sender's. A thread waiting for an answer (SendTo, WaitOnQueue) handles
// the messages sent to its own windows meanwhile, unless the sender asked
// for SMTO_BLOCK, so two threads that send to each other never lock up.
// Every SentMessage is answered exactly once: with its result, or not ok
// when its window or thread is gone. The GUI thread's own rule is written
// at the head of platform/wx/wx_backend.cpp.
#include "win/window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "plat/kernel.h"
#include "win/errors.h"
#include "win/thread.h"
#include "window_extras.h"
#include "window_table.h"

namespace plat::winimpl {
namespace {

using namespace win;

// Holds the owning pointer to the thread's queue. Being thread-local, its destructor runs when the
// thread ends and retires the thread's windows and queue.
struct ThreadCtx {
    std::shared_ptr<ThreadQueue> queue;
    ~ThreadCtx();
};
thread_local ThreadCtx t_ctx;
// Process id of the sender of the message now being handled, 0 outside any handler. Handlers can
// nest, so whoever sets it saves the old value and puts it back.
thread_local DWORD t_senderPid = 0;
// A depth, not a flag, because a handler may wait and serve another sent message inside the first.
// Only HandleSent raises it; a send within one thread calls the procedure directly and does not
// count.
thread_local int t_inSend = 0;

DWORD TickNow() {
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Runs a message sent by another thread or process on this, the owner's,
// thread.
void HandleSent(const std::shared_ptr<SentMessage>& s) {
    // The window may have gone while the message was queued, so it is looked up again; the sender
    // still gets its answer, not ok.
    auto rec = Local(s->hwnd);
    if (!rec || rec->tid != GetCurrentThreadId()) {
        s->reply(0, false);
        return;
    }
    // Copied data and text live inside the SentMessage, which s keeps alive for the whole call, so
    // these pointers hold until the procedure returns.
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

// The caller holds q.m. Empty means that no timer is set; the time returned may already lie in the
// past.
std::optional<Clock::time_point> EarliestTimer(const ThreadQueue& q) {
    std::optional<Clock::time_point> t;
    for (const Timer& tm : q.timers)
        if (!t || tm.due < *t) t = tm.due;
    return t;
}

// Reading an eventfd returns its whole count and resets it to zero, so the next read fails on the
// non-blocking descriptor and ends the loop, however many wakes had piled up.
void DrainWakeFd(const ThreadQueue& q) {
    uint64_t v;
    while (read(q.wakeFd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) {
    }
}

// 0 and 0 together mean no filter. Otherwise both ends are included: a range of 5 to 7 lets 5, 6
// and 7 through.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

// Takes the next message for GetMessage/PeekMessage. Sent messages are
// handled on the way. Returns false when nothing is there and !wait.
bool NextMessage(ThreadQueue& q, MSG* out, uint32_t hwndFilter, UINT min, UINT max, bool remove,
                 bool wait, DWORD* senderPid) {
    std::unique_lock lk(q.m);
    for (;;) {
        // Drained under the lock and before the checks. Senders queue first and write to the
        // descriptor after, so input that these checks miss leaves it readable again.
        DrainWakeFd(q);
        if (!q.sent.empty()) {
            auto s = q.sent.front();
            // Taken off the queue before the lock is released: the handler may itself run a
            // message loop on this queue, and must not find the same message again.
            q.sent.pop_front();
            lk.unlock();
            HandleSent(s);
            lk.lock();
            // Start over, since the handler may have changed anything in the queue. All waiting
            // sent messages are thus handled before a posted one is returned.
            continue;
        }
        // Posted messages leave in the order they came, apart from those the filters skip. A
        // window filter also skips thread messages, whose window is null.
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (hwndFilter && HandleValue(it->msg.hwnd) != hwndFilter) continue;
            if (!InRange(it->msg.message, min, max)) continue;
            *out = it->msg;
            *senderPid = it->senderPid;
            if (remove) q.posted.erase(it);
            return true;
        }
        // Quit is looked at only after the posted messages, so those already queued and matching
        // the filter are delivered before WM_QUIT. A window filter hides it.
        if (q.quit && !hwndFilter && InRange(WM_QUIT, min, max)) {
            *out = MSG{};
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(q.quitCode);
            out->time = TickNow();
            *senderPid = 0;
            if (remove) q.quit = false;
            return true;
        }
        // Timers come last. Their messages are never queued but made here from the timer's state,
        // so a slow loop does not pile them up.
        const auto now = Clock::now();
        if (InRange(WM_TIMER, min, max)) {
            Timer* due = nullptr;
            for (Timer& tm : q.timers) {
                if (hwndFilter && tm.hwnd != hwndFilter) continue;
                // The longest overdue timer wins, and of two due at the same moment the one set
                // first.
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
                // The next period counts from now, not from the missed time. A 100 ms timer due at
                // 1000 but taken at 1350 is next due at 1450; the periods between are lost. A peek
                // that does not remove leaves the timer due.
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

}  // namespace

// Removes everything queued for a window that is going away.
void PurgeWindow(const std::shared_ptr<ThreadQueue>& q, uint32_t h) {
    // Answers go out after the lock is released: a reply locks the queue of the waiting sender,
    // and two queue locks held at once could deadlock.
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

namespace {

// Three steps, each with its own lock: the windows leave the table, the queue is closed, then the
// senders still waiting are answered.
ThreadCtx::~ThreadCtx() {
    if (!queue) return;
    // A thread that ends takes its windows with it, without calling them.
    std::vector<std::shared_ptr<WindowRec>> mine;
    {
        std::lock_guard lk(S().m);
        for (auto& [h, r] : S().windows)
            if (r->tid == queue->tid) mine.push_back(r);
        // A second pass, because erasing from the map while the first loop walks it would
        // invalidate the iterator.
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
        // Closing the queue and taking its sent messages happen under one lock. A sender comes
        // either before, and is answered below, or after, and sees alive false; none is left
        // waiting.
        queue->alive = false;
        orphans.swap(queue->sent);
        queue->posted.clear();
        queue->timers.clear();
    }
    for (auto& s : orphans) s->reply(0, false);
}

}  // namespace

ThreadQueue::ThreadQueue(DWORD threadId) : tid(threadId) {
    // Non-blocking, because DrainWakeFd reads until nothing is left and would otherwise hang on
    // the second read.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ThreadQueue::~ThreadQueue() {
    if (wakeFd >= 0) close(wakeFd);
}

// Reaches the three ways a thread can wait: on cv, by polling the descriptor, or in a wait on
// several objects. Change the queue under m first and call this after releasing it, as the callers
// here do.
void ThreadQueue::Wake() {
    cv.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd, &one, sizeof one);
    WakeWaiters();  // a MsgWaitForMultipleObjects of the thread
}

// The slot is guarded by the waiter's queue lock, the same one under which WaitOnQueue tests for
// completion, so the answer cannot slip in between that test and the sleep. A second answer is
// ignored.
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

// Makes the queue on the thread's first use of it. The table holds only a weak pointer; t_ctx owns
// the queue, so it does not outlive the thread unless someone still holds it.
std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_ctx.queue) {
        auto q = std::make_shared<ThreadQueue>(GetCurrentThreadId());
        std::lock_guard lk(S().m);
        S().queues[q->tid] = q;
        t_ctx.queue = q;
    }
    return t_ctx.queue;
}

// done is called with me.m held, so it must be quick and must not lock this queue. Posted messages
// stay where they are; only sent ones are served, and none of them when block is set.
bool WaitOnQueue(ThreadQueue& me, const std::function<bool()>& done,
                 std::optional<Clock::time_point> deadline, bool block) {
    std::unique_lock lk(me.m);
    for (;;) {
        // Tested before the deadline, so an answer that has arrived counts even when time has run
        // out. A handler run below can overstay the deadline, which is only checked between
        // messages.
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

// A post to a window that has gone, or whose thread is ending, is dropped without notice; nobody
// waits for it.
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

// Either the target thread takes over the duty to reply, or the message is refused here at once.
// Both ways the sender gets its answer.
void DeliverSend(std::shared_ptr<SentMessage> sent) {
    auto rec = Local(sent->hwnd);
    auto q = rec ? rec->queue.lock() : nullptr;
    if (q) {
        std::unique_lock lk(q->m);
        if (q->alive) {
            q->sent.push_back(sent);
            // Released before Wake, so the woken thread does not run straight into a lock still
            // held here.
            lk.unlock();
            q->Wake();
            return;
        }
    }
    sent->reply(0, false);
}

// Sends to any window; the common path of SendMessage and SendMessageTimeout.
SendStatus SendTo(HWND hwnd, UINT msg, WPARAM w, LPARAM l, UINT flags,
                  std::optional<Clock::time_point> deadline, LRESULT* result) {
    const uint32_t h = HandleValue(hwnd);
    *result = 0;
    if (auto rec = Local(h)) {
        // Within one thread the procedure is called directly, ahead of anything queued. Flags and
        // deadline play no part, since there is nothing to wait for.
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
        // Captured by value: after a timeout the answer may still come, and slot and queue must
        // then exist although this call has returned.
        s->reply = [slot, me](LRESULT r, bool ok) { CompleteReply(slot, me, r, ok); };
        {
            std::lock_guard lk(target->m);
            // Tested under the lock that the ending thread takes to close its queue; a message
            // added later would never be answered.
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
    // An entry naming this process, though Local found no record, is a leftover of a window
    // already gone.
    if (!entry || entry->pid == static_cast<DWORD>(getpid())) return SendStatus::NoWindow;
    return RemoteSend(entry->pid, h, msg, w, l, flags, deadline, result);
}

}  // namespace plat::winimpl

// ---------------------------------------------------------------------------

namespace win {

using namespace plat::winimpl;

// Sets a new timer or restarts the one with the same window and id. Only the window's own thread
// may do so; a window that exists elsewhere gives access denied, an unknown one an invalid handle.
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
        // Without a window the caller's id counts only if it names an existing thread timer;
        // otherwise a fresh one is drawn, the first being 0x8000.
        if (!hwnd && (id == 0 || it == q->timers.end())) {
            // The order is queue lock, then table lock. Never take a queue's lock while holding
            // S().m, or two threads can block each other here.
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
    // The thread may be asleep until a later timer or without limit; waking it makes it work out
    // its wait anew.
    q->Wake();
    // A return of 0 means failure, so a window timer with id 0 reports 1, though it is stored
    // under 0.
    return hwnd && id == 0 ? 1 : id;
}

// Removal also silences a WM_TIMER already fetched for a timer with a procedure, since
// DispatchMessage looks the timer up again before calling.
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
// Sender of the message last fetched by this thread. DispatchMessage makes it the current sender
// while the handler runs, as MSG has no room for it.
thread_local DWORD t_lastSender = 0;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto q = CurrentQueue();
    // With wait set, NextMessage returns only once it has a message, so its result needs no test.
    NextMessage(*q, msg, HandleValue(hwnd), filterMin, filterMax, true, true, &t_lastSender);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

// Never sleeps, yet still handles waiting sent messages. Without PM_REMOVE a message, a quit or a
// due timer stays and is found again next time.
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
                // The procedure is looked up under the lock but called after it, because it may
                // well call SetTimer or KillTimer, which take the same lock.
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
    // A timer with a procedure calls that instead of the window; if the timer was killed or given
    // another procedure meanwhile, nothing runs and the result is 0.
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

// Sets a flag rather than queueing a message, which is how WM_QUIT comes after the posted
// messages. A second call before it is fetched only replaces the exit code.
void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    {
        std::lock_guard lk(q->m);
        q->quit = true;
        q->quitCode = exitCode;
    }
    q->Wake();
}

// Handling a sent message does not end the wait; only a posted message, a quit or a due timer
// does, and these are left for the caller to fetch.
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
    // Refused for every window: the receiver reads the sender's data, which is certain to last
    // only while the sender waits.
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
    // Only the calling thread gets a queue made for it. Another thread must already have one, or
    // the post fails with an invalid thread id.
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
    // SendTo itself never yields these two; they can only come from RemoteSend, for a window of
    // another process.
    case SendStatus::TooLarge:
    case SendStatus::Refused:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    default:
        break;
    }
    return r;
}

// The return value tells whether an answer came, *result what it was: a handler that returns 0
// gives 1 here and 0 in *result. On failure *result is set to 0 too.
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
        // A pending quit counts as posted input, as it is fetched the same way.
        if ((mask_ & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q_->posted.empty() || q_->quit)) return true;
        if (mask_ & QS_TIMER) {
            auto t = EarliestTimer(*q_);
            if (t && *t <= Clock::now()) return true;
        }
        return false;
    }
    // How long a wait may sleep before asking again. A timer falling due wakes nobody, so its
    // remaining time is the limit; without timers there is none.
    DWORD PollInterval() override {
        if (!(mask_ & QS_TIMER)) return INFINITE;
        std::lock_guard lk(q_->m);
        auto t = EarliestTimer(*q_);
        if (!t) return INFINITE;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t - Clock::now()).count();
        // The conversion cuts off fractions, so one is added to avoid waking too early: 4.7 ms
        // left becomes 4 and is returned as 5.
        return ms <= 0 ? 0 : static_cast<DWORD>(ms) + 1;
    }

private:
    std::shared_ptr<ThreadQueue> q_;
    DWORD mask_;
};
}  // namespace

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    // At most 63 handles, since the queue takes a place in the list as well.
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
    // Added last, at index count, so the handles keep the indexes the caller gave them.
    objects.push_back(std::make_shared<QueueInput>(CurrentQueue(), wakeMask));
    return plat::WaitForObjects(objects, waitAll != FALSE, milliseconds);
}

}  // namespace win

// ---------------------------------------------------------------------------

namespace plat {

using namespace winimpl;

DWORD MessageSenderProcessId() { return t_senderPid; }

// The descriptor belongs to the calling thread's queue, which closes it; callers may poll it but
// must not close it.
int MessageQueueWakeFd() { return CurrentQueue()->wakeFd; }

// -1 when no timer is set, 0 when one is due. Fractions are cut off, so 4.7 ms left gives 4.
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
    // Emptied before the checks, for the same reason as in NextMessage: input that arrives later
    // makes the descriptor readable again. The input itself is left in the queue.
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
            // Fetching WM_QUIT cleared the flag; it is set again with the same code so that the
            // caller's own loop ends too.
            win::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    return true;
}

// done runs with the calling thread's queue lock held, so it must not call anything that uses this
// queue. When another thread makes it true, that thread should call WakeMessageWaiters.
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
    // The lock was taken and released just before for a reason: a waiter that had found its
    // condition false is by then asleep on cv, so this wake cannot fall between its test and its
    // sleep.
    q->Wake();
}

}  // namespace plat
