/*
 * Exercises windows, message queues, timers and sends, first inside one thread, then between two
 * threads and finally between processes. Many tests drive a Recorder, whose handlers log what
 * arrives and answer kQuery with a computed number, so the sender can check the whole round trip.
 * The tests across processes spawn a child body, find its window by class and title, and then talk
 * to it through the handle they found. The child must have its window up before the first post,
 * and it is waited for at the end, so its exit code is part of the result.
 */
#include "win/window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/sync.h"
#include "win/thread.h"

using namespace win;

namespace {

constexpr UINT kPosted = WM_USER + 1;   // posted, wParam = sequence number
constexpr UINT kQuery = WM_USER + 2;    // sent, answers what the window saw
constexpr UINT kCallBack = WM_USER + 3; // sent, the receiver sends back to wParam first
// Parent and child both register this text and compare the numbers they get, so both sides must
// use the same constant.
constexpr const char* kProbeMessage = "QS Probe Message";

// Polls for a window of another process; the child creates it soon after
// its start, the generous limit only guards against a hung child.
HWND WaitForWindow(const char* cls, const char* title) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND h = FindWindow(cls, title)) return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child that did not create its window in 20 seconds ends up here, so callers have to check
    // for null before they use the handle.
    return nullptr;
}

// A window that records what it receives.
class Recorder : public plat::WindowObject {
public:
    static constexpr const char* kClass = "QS Test Recorder";
    // Several recorders live in one test, so the same class name is registered again and again in
    // one process. The handlers capture this and write into the Recorder that installed them.
    Recorder() {
        RegisterObjectClass(kClass);
        Messages()
            .On(WM_CREATE, [this](HWND, WPARAM, LPARAM) -> LRESULT {
                log.push_back("create");
                // 0 lets the creation go on, -1 refuses it.
                return createAnswer;
            })
            .On(WM_DESTROY, [this](HWND, WPARAM, LPARAM) -> LRESULT {
                // A recorder without a name logs "destroy " with the trailing blank, which is what
                // the lifecycle table expects.
                log.push_back("destroy " + name);
                return 0;
            })
            .On(WM_NCDESTROY, [this](HWND, WPARAM, LPARAM) -> LRESULT {
                log.push_back("ncdestroy " + name);
                return 0;
            })
            .On(kPosted, [this](HWND, WPARAM w, LPARAM) -> LRESULT {
                log.push_back("posted " + std::to_string(w));
                thread = win::GetCurrentThreadId();
                return 0;
            })
            .On(kQuery, [this](HWND, WPARAM w, LPARAM) -> LRESULT {
                thread = win::GetCurrentThreadId();
                // Ten times wParam, so the number shows that this handler ran with the right
                // argument: 2 answers 20, and the probe's 7 answers 70.
                return static_cast<LRESULT>(w) * 10;
            });
    }
    // Optional list common to several recorders. It shows the order between windows, which the
    // separate logs cannot. It is not owned and must outlive the windows that report to it.
    std::vector<std::string>* shared = nullptr;
    std::string name;
    std::vector<std::string> log;
    // Must be set before Create, because WM_CREATE is answered while Create is still running.
    LRESULT createAnswer = 0;
    DWORD thread = 0;

protected:
    // The base call comes first because it runs the handler that appends to log; copying before it
    // would take the previous entry. Both messages tested here have a handler that appends, so
    // log.back() exists.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        LRESULT r = WindowObject::WindowProc(msg, w, l);
        if (shared && (msg == WM_DESTROY || msg == WM_NCDESTROY)) shared->push_back(log.back());
        return r;
    }
};

}  // namespace

TEST(Window, LifecycleAndCreateRefusal) {
    struct Case {
        LRESULT createAnswer;
        bool created;
        std::vector<std::string> log;
    };
    // A refused creation still gets WM_DESTROY and WM_NCDESTROY, so the log is the same in both
    // rows and the return value of Create tells them apart.
    const Case cases[] = {
        {0, true, {"create", "destroy ", "ncdestroy "}},
        {-1, false, {"create", "destroy ", "ncdestroy "}},
    };
    for (const Case& c : cases) {
        Recorder w;
        w.createAnswer = c.createAnswer;
        EXPECT_EQ(w.Create(Recorder::kClass, "R", WS_POPUP, nullptr), c.created);
        if (c.created) {
            HWND h = w.Handle();
            EXPECT_TRUE(IsWindow(h));
            // WM_CLOSE destroys by default.
            SendMessage(h, WM_CLOSE, 0, 0);
            EXPECT_FALSE(IsWindow(h));
        }
        // Holds for both rows: the first window was closed above, the second was refused, and
        // neither may leave a stale handle in the object.
        EXPECT_EQ(w.Handle(), nullptr);
        EXPECT_EQ(w.log, c.log) << "create answer " << c.createAnswer;
    }
}

TEST(Window, DestroyOrderOwnedThenChildren) {
    // Declared before the recorders that point to it, so it outlives them even when an ASSERT
    // leaves the test early.
    std::vector<std::string> order;
    Recorder top, owned, child;
    for (auto* r : {&top, &owned, &child}) r->shared = &order;
    top.name = "top";
    owned.name = "owned";
    child.name = "child";
    ASSERT_TRUE(top.Create(Recorder::kClass, "top", WS_POPUP, nullptr));
    // The last argument means two things: for a WS_POPUP window it names the owner, for the
    // WS_CHILD window below it names the parent. The checks that follow read the two relations
    // back separately.
    ASSERT_TRUE(owned.Create(Recorder::kClass, "owned", WS_POPUP, top.Handle()));
    ASSERT_TRUE(child.Create(Recorder::kClass, "child", WS_CHILD, top.Handle()));
    EXPECT_EQ(GetParent(child.Handle()), top.Handle());
    EXPECT_EQ(GetWindow(owned.Handle(), GW_OWNER), top.Handle());
    EXPECT_EQ(GetWindow(top.Handle(), GW_CHILD), child.Handle());
    // Child windows are not found by FindWindow; top-level ones are.
    EXPECT_EQ(FindWindow(Recorder::kClass, "child"), nullptr);
    // A null class matches any class, and the title is compared without regard to case.
    EXPECT_EQ(FindWindow(nullptr, "OWNED"), owned.Handle());

    ASSERT_TRUE(DestroyWindow(top.Handle()));
    // The owned window is gone completely before top hears of its own end. A child hears
    // WM_DESTROY after its parent but finishes before it, so a parent still has its children while
    // it handles WM_DESTROY, and has none left at WM_NCDESTROY.
    const std::vector<std::string> expected = {"destroy owned", "ncdestroy owned", "destroy top",
                                               "destroy child", "ncdestroy child", "ncdestroy top"};
    EXPECT_EQ(order, expected);
    for (auto* r : {&top, &owned, &child}) EXPECT_EQ(r->Handle(), nullptr);
}

TEST(Window, ClassesTextsAndValues) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "QS Plain Class";
    // Room for two pointer-sized values. With 8-byte pointers the offsets 0 and 8 are valid and 16
    // is the first one past the end, which the index check below uses.
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    ASSERT_NE(RegisterClass(&wc), 0);
    // Differs from the registered name in case alone, and must still count as the same class.
    wc.lpszClassName = "qs plain CLASS";
    EXPECT_EQ(RegisterClass(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(CreateWindow("QS No Such Class", "x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    HWND h = CreateWindow("QS Plain Class", "First title", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // A class cannot go while one of its windows exists; the same call succeeds at the end of the
    // test, after DestroyWindow.
    EXPECT_EQ(UnregisterClass("QS Plain Class", nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);

    ASSERT_TRUE(SetWindowText(h, "Second title"));
    // Eight bytes hold seven characters and the terminator, so the twelve characters of "Second
    // title" are cut after the blank.
    char buf[8];
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 7);  // cut to the buffer
    EXPECT_STREQ(buf, "Second ");
    EXPECT_EQ(GetWindowTextLength(h), 12);
    EXPECT_EQ(FindWindow("qs plain class", "second TITLE"), h);
    // The lookup goes by the current title; the one given at creation no longer matches.
    EXPECT_EQ(FindWindow("QS Plain Class", "First title"), nullptr);

    // The return value is the previous one, which is 0 for a window that has just been made.
    EXPECT_EQ(SetWindowLongPtr(h, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), 42);
    SetWindowLongPtr(h, static_cast<int>(sizeof(LONG_PTR)), 7);
    EXPECT_EQ(GetWindowLongPtr(h, static_cast<int>(sizeof(LONG_PTR))), 7);
    // 0 is also a legal stored value, so the error code is needed to tell a refused index from an
    // empty slot.
    EXPECT_EQ(GetWindowLongPtr(h, static_cast<int>(2 * sizeof(LONG_PTR))), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(h, &pid), win::GetCurrentThreadId());
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    // The handle is stale on purpose here: asking for its text has to give a length of 0.
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 0);
    EXPECT_TRUE(UnregisterClass("QS Plain Class", nullptr));
}

TEST(Window, QueueOrderPeekAndQuit) {
    Recorder w;
    ASSERT_TRUE(w.Create(Recorder::kClass, "queue", WS_POPUP, nullptr));
    // The quit is requested before the posts, to set up the order that the loop below checks. Its
    // code 3 comes back as wParam of WM_QUIT.
    PostQuitMessage(3);
    for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(w.Handle(), kPosted, i, 0));
    // WM_COPYDATA carries a pointer that is valid while the sender waits, so it can be sent but
    // not posted.
    EXPECT_FALSE(PostMessage(w.Handle(), WM_COPYDATA, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);

    MSG msg;
    // PM_NOREMOVE leaves the message in the queue, so the filtered peek that follows sees number 1
    // again and takes it out. That leaves 2 and 3 for the loop.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, kPosted, kPosted, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    // Posted messages come before the quit that was posted first.
    std::vector<WPARAM> seen;
    // GetMessage returns 0 for WM_QUIT but still fills msg, which is why the exit code can be read
    // after the loop.
    while (GetMessage(&msg, nullptr, 0, 0)) {
        seen.push_back(msg.wParam);
        DispatchMessage(&msg);
    }
    EXPECT_EQ(seen, (std::vector<WPARAM>{2, 3}));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    // The quit is delivered once; after it the queue is empty.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

namespace {
// CountTick is a plain function with no pointer to the test, so its count has to live outside the
// test body.
std::atomic<int> g_procTicks{0};
void CountTick(HWND, UINT, UINT_PTR, DWORD) { ++g_procTicks; }
}  // namespace

TEST(Window, Timers) {
    Recorder w;
    ASSERT_TRUE(w.Create(Recorder::kClass, "timers", WS_POPUP, nullptr));
    EXPECT_EQ(SetTimer(w.Handle(), 77, 10, nullptr), 77u);
    // Without a window the system chooses the id, so the returned value must be kept: KillTimer
    // needs it.
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 10, CountTick);
    ASSERT_NE(threadTimer, 0u);

    bool windowTick = false;
    MSG msg;
    // Runs until both timers have fired at least once, in whatever order. The window's tick is
    // recognised by its handle, while the thread timer's tick reaches CountTick through
    // DispatchMessage.
    while (!windowTick || g_procTicks == 0) {
        ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
        if (msg.message == WM_TIMER && msg.hwnd == w.Handle()) {
            EXPECT_EQ(msg.wParam, 77u);
            windowTick = true;
        }
        DispatchMessage(&msg);
    }
    EXPECT_TRUE(KillTimer(w.Handle(), 77));
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));
    // A second kill of the same timer finds nothing and reports that.
    EXPECT_FALSE(KillTimer(w.Handle(), 77));
    // -1 stands for no timer pending. Together with the empty queue checked next, it shows that no
    // tick outlives its timer.
    EXPECT_EQ(plat::MessageQueueNextTimerMs(), -1);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

// Waits that end on an object, on input to the queue, or on time.
TEST(Window, MsgWaitForMultipleObjects) {
    // An auto-reset event that starts unset: the first wait runs out of time, and the second one
    // uses up the signal. The third wait can therefore end on the posted message alone.
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);

    const DWORD me = GetCurrentThreadId();
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists
    std::thread poster([me] { PostThreadMessage(me, WM_USER + 7, 0, 0); });
    // Input is reported as the index after the last handle. With one handle that is WAIT_OBJECT_0
    // + 1; the timer wait further down passes no handles and so gets WAIT_OBJECT_0.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    // The wait reports input without taking it, so the message still has to be fetched.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 7u);

    const UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_TIMER), WAIT_OBJECT_0);
    KillTimer(nullptr, timer);
    CloseHandle(event);
}

// Two threads that send to each other's windows: each serves the other's
// send while it waits for its own answer.
TEST(Window, CrossThreadSendsDoNotLockUp) {
    // Both threads use this one type. The kCallBack handler sends kQuery with 4 to the window
    // named in wParam and adds 1 to the answer: 4 * 10 + 1 = 41.
    struct Ping : plat::WindowObject {
        HWND peer = nullptr;
        Ping() {
            RegisterObjectClass("QS Test Ping");
            Messages()
                .On(kCallBack, [this](HWND, WPARAM w, LPARAM) -> LRESULT {
                    return SendMessage(reinterpret_cast<HWND>(w), kQuery, 4, 0) + 1;
                })
                .On(kQuery, [](HWND, WPARAM w, LPARAM) -> LRESULT {
                    return static_cast<LRESULT>(w) * 10;
                });
        }
    };
    Ping mine;
    ASSERT_TRUE(mine.Create("QS Test Ping", "mine", WS_POPUP, nullptr));
    std::atomic<HWND> theirs{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<DWORD> theirThread{0};
    std::thread other([&] {
        // Created inside the thread, because a window belongs to the thread that makes it and its
        // sent messages are served there.
        Ping p;
        p.Create("QS Test Ping", "theirs", WS_POPUP, nullptr);
        // Stored before theirs: the main thread spins until theirs is set and then relies on
        // theirThread being valid.
        theirThread = win::GetCurrentThreadId();
        theirs = p.Handle();
        while (!stop) plat::WaitServingSentMessages([&] { return stop.load(); }, INFINITE);
    });
    while (!theirs) std::this_thread::yield();

    // Theirs handles kCallBack on its thread, sends kQuery back to us, and
    // we serve it while we wait.
    EXPECT_EQ(SendMessage(theirs, kCallBack, reinterpret_cast<WPARAM>(mine.Handle()), 0), 41);
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeout(theirs, kQuery, 5, 0, SMTO_NORMAL, 5000, &result));
    EXPECT_EQ(result, 50u);
    EXPECT_EQ(GetWindowThreadProcessId(theirs, nullptr), theirThread.load());
    // Set before the wake, so that the woken thread reads the new value. It waits with INFINITE
    // and has no time-out to fall back on.
    stop = true;
    plat::WakeMessageWaiters(theirThread);
    other.join();
    // The thread's end took its window.
    EXPECT_FALSE(IsWindow(theirs));
    // A send to a window that is gone returns 0 at once; a living one would have answered 10.
    EXPECT_EQ(SendMessage(theirs, kQuery, 1, 0), 0);
}

TEST(Window, RegisteredMessages) {
    const UINT a = RegisterWindowMessage("QS Registered A");
    const UINT b = RegisterWindowMessage("QS Registered B");
    // Registered messages lie between 0xC000 and 0xFFFF, apart from the WM_USER numbers used
    // above.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(b, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("qs registered a"), a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

// ---- across processes ----

// The probe window of the child: records posted messages with their
// sender, answers queries, takes WM_COPYDATA and calls back.
QS_TEST_CHILD(probe) {
    // The parent passes its process id as the one argument, so the child can check who posted to
    // it.
    const DWORD parent = static_cast<DWORD>(std::stoul(argv[1]));
    // These are static because the window procedure is a lambda turned into a plain function
    // pointer and cannot capture locals.
    static std::vector<WPARAM> posted;
    static bool sendersOk = true;
    static std::string copied;
    static ULONG_PTR copiedTag = 0;
    static UINT registered = RegisterWindowMessage(kProbeMessage);
    static DWORD parentPid = parent;
    WNDCLASS wc{};
    wc.lpszClassName = "Probe Class";
    wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == kPosted) {
            posted.push_back(w);
            // One wrong sender makes this false for good, and later correct posts do not hide it.
            sendersOk = sendersOk && plat::MessageSenderProcessId() == parentPid;
            return 0;
        }
        if (msg == kQuery) {
            // The posted sequence as decimal digits, 0 when a sender was wrong.
            LRESULT digits = 0;
            // Posts 1, 2, 3 build up 1, 12, 123, and a query with 4 then answers 4123. This works
            // for one-digit sequence numbers, and a swapped or lost post changes the digits.
            for (WPARAM p : posted) digits = digits * 10 + static_cast<LRESULT>(p);
            return sendersOk ? digits + static_cast<LRESULT>(w) * 1000 : 0;
        }
        if (msg == WM_COPYDATA) {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
            if (!cds) return 0;
            // The bytes are copied now because the data belongs to the message and may be gone
            // once the handler returns. They carry no terminator, so the length comes from cbData.
            copied.assign(static_cast<const char*>(cds->lpData), cds->cbData);
            copiedTag = cds->dwData;
            return static_cast<LRESULT>(cds->cbData);
        }
        // Answers 1 when both text and tag arrived intact. The literal must stay equal to the one
        // the parent sends.
        if (msg == WM_USER + 9) return copied == "http://example.invalid/page" && copiedTag == 5;
        if (msg == registered) return registered;
        // The parent's Recorder answers 70 while it is itself waiting for this handler, so the
        // result is 71.
        if (msg == kCallBack) return SendMessage(reinterpret_cast<HWND>(w), kQuery, 7, 0) + 1;
        // Ends the loop in this child with code 0. The message still goes on to DefWindowProc
        // below.
        if (msg == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProc(h, msg, w, l);
    };
    // Different exit codes let the parent see which step failed: 2 for the class, 3 for the
    // window, 4 for a window that can still be found after the loop.
    if (!RegisterClass(&wc)) return 2;
    HWND h = CreateWindow("Probe Class", "Probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!h) return 3;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return FindWindow("Probe Class", "Probe") == nullptr ? 0 : 4;
}

TEST(WindowAcrossProcesses, FindPostSendCopyDataAndRegister) {
    // Our own window, for the child's call back.
    Recorder mine;
    ASSERT_TRUE(mine.Create(Recorder::kClass, "parent", WS_POPUP, nullptr));

    pid_t child = qs::test::SpawnChild("probe", {std::to_string(getpid())});
    ASSERT_GT(child, 0);
    HWND probe = WaitForWindow("Probe Class", "Probe");
    ASSERT_NE(probe, nullptr);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(probe, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(child));
    char title[16];
    EXPECT_EQ(GetWindowText(probe, title, sizeof title), 5);
    EXPECT_STREQ(title, "Probe");

    for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(probe, kPosted, i, 0));
    // The send is answered after the posted messages were handled: they
    // were queued first and the child dispatches them in order.
    LRESULT seen = 0;
    // Asks again until the last three digits are 123 or 20 seconds have passed. An answer of 4012,
    // after two of the posts, leaves 12 and goes round once more; 4123 leaves 123 and ends the
    // loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((seen = SendMessage(probe, kQuery, 4, 0)) % 1000 != 123 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen, 4123) << "posted in order, from our process, answer carried back";

    const std::string url = "http://example.invalid/page";
    // A separate buffer without a terminator, so the receiver has to go by the byte count.
    std::vector<char> payload(url.begin(), url.end());
    COPYDATASTRUCT cds{5, static_cast<DWORD>(payload.size()), payload.data()};
    EXPECT_EQ(SendMessage(probe, WM_COPYDATA, reinterpret_cast<WPARAM>(mine.Handle()),
                          reinterpret_cast<LPARAM>(&cds)),
              static_cast<LRESULT>(url.size()));
    EXPECT_EQ(SendMessage(probe, WM_USER + 9, 0, 0), 1);
    // One byte above the limit is enough to have the send refused.
    std::vector<char> tooBig(kMaxCopyDataBytes + 1);
    COPYDATASTRUCT big{0, static_cast<DWORD>(tooBig.size()), tooBig.data()};
    DWORD_PTR ignored;
    EXPECT_EQ(SendMessageTimeout(probe, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&big), SMTO_NORMAL,
                                 5000, &ignored),
              0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Texts cross with their bytes copied, both ways; the answer never
    // overruns the sender's buffer. Other messages that carry pointers
    // are refused.
    EXPECT_EQ(SendMessage(probe, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Probe renamed")), TRUE);
    char got[32];
    // Filled with a marker, so that bytes the answer did not write can be recognised.
    std::memset(got, 'x', sizeof got);
    EXPECT_EQ(SendMessage(probe, WM_GETTEXT, sizeof got, reinterpret_cast<LPARAM>(got)), 13);
    EXPECT_STREQ(got, "Probe renamed");
    std::memset(got, 'x', sizeof got);
    EXPECT_EQ(SendMessage(probe, WM_GETTEXT, 6, reinterpret_cast<LPARAM>(got)), 5);
    // Six bytes hold "Probe" and its terminator, so the seventh must still be the marker. The
    // length 7 is given explicitly because the expected text contains a zero byte.
    EXPECT_EQ(std::string(got, 7), std::string("Probe\0x", 7));
    // Puts the old title back, because the child's last check looks for it; under the new title
    // that check would find nothing even if the window were still there.
    EXPECT_EQ(SendMessage(probe, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Probe")), TRUE);
    int notify[4] = {};
    // Cleared first, so that the error read below comes from this send. A result of 0 alone could
    // also be a normal answer.
    SetLastError(0);
    EXPECT_EQ(SendMessage(probe, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(notify)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PostMessage(probe, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")));
    EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);

    const UINT registered = RegisterWindowMessage(kProbeMessage);
    // The child registered the text on its own and answers with its number, so equality shows that
    // both processes share one numbering.
    EXPECT_EQ(SendMessage(probe, registered, 0, 0), static_cast<LRESULT>(registered));

    // The child sends back to us while we wait for its answer.
    EXPECT_EQ(SendMessage(probe, kCallBack, reinterpret_cast<WPARAM>(mine.Handle()), 0), 71);

    // The post sets off the whole shutdown: default handling destroys the window, WM_DESTROY posts
    // the quit, the loop ends, and the child returns 0.
    ASSERT_TRUE(PostMessage(probe, WM_CLOSE, 0, 0));
    EXPECT_EQ(qs::test::WaitChild(child, 20000), 0);
    EXPECT_FALSE(IsWindow(probe));
    EXPECT_EQ(FindWindow("Probe Class", nullptr), nullptr);
}

// A window whose thread never looks at its queue.
QS_TEST_CHILD(deaf) {
    WNDCLASS wc{};
    wc.lpszClassName = "Deaf Class";
    wc.lpfnWndProc = DefWindowProc;
    if (!RegisterClass(&wc) ||
        !CreateWindow("Deaf Class", "Deaf", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr))
        return 2;
    // pause returns after a handled signal, so the loop keeps the process and its window alive
    // until it is killed.
    for (;;) pause();
}

TEST(WindowAcrossProcesses, SendTimesOutAndDeadOwnersVanish) {
    pid_t child = qs::test::SpawnChild("deaf");
    ASSERT_GT(child, 0);
    HWND deaf = WaitForWindow("Deaf Class", "Deaf");
    ASSERT_NE(deaf, nullptr);

    // Starts at a value other than 0, so the check below shows that the timed-out call really
    // cleared it.
    DWORD_PTR result = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendMessageTimeout(deaf, kQuery, 1, 0, SMTO_NORMAL, 200, &result), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(result, 0u);
    // Just a lower bound, since a busy machine may take longer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));

    // A plain send that is waiting when the owner dies comes back with 0.
    std::thread killer([&] {
        // The delay gives the main thread time to get into the send; killing the child sooner
        // would test a dead window instead of a waiting sender.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(child, SIGKILL);
    });
    EXPECT_EQ(SendMessage(deaf, kQuery, 1, 0), 0);
    killer.join();
    // Death by a signal is reported as 128 plus its number.
    EXPECT_EQ(qs::test::WaitChild(child, 20000), 128 + SIGKILL);
    // Its directory entry is left behind and ignored.
    EXPECT_FALSE(IsWindow(deaf));
    EXPECT_EQ(FindWindow("Deaf Class", nullptr), nullptr);
    EXPECT_FALSE(PostMessage(deaf, kPosted, 1, 0));
}

// Bytes that are not a well-formed message make the receiver hang up; its
// windows keep working.
TEST(WindowAcrossProcesses, MalformedInputIsRefused) {
    Recorder w;
    ASSERT_TRUE(w.Create(Recorder::kClass, "target", WS_POPUP, nullptr));
    // This is the socket of the test's own process, so the test plays the sender by hand while its
    // own window layer receives.
    const std::string path = plat::RuntimeDir() + "/win/p/" + std::to_string(getpid()) + ".sock";
    // Strictly less, to leave room for the terminator that strcpy writes below.
    ASSERT_LT(path.size(), sizeof(sockaddr_un::sun_path));

    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        // Lowest byte first: 100 becomes the bytes 64 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
        return s;
    };
    auto le64 = [&](uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); };
    const uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.Handle()));
    // A send of WM_COPYDATA that claims more bytes than it carries.
    std::string shortCopy = std::string(1, '\2') + le64(1) + le32(h) + le32(WM_COPYDATA) + le64(0) +
                            le64(0) + std::string(1, '\1') + le64(0) + le32(100) + "abc";
    // Apart from the huge one, the leading length agrees with the bytes that follow, so those
    // frames are complete and have to be refused for their content. The sums spell out the field
    // sizes: the WM_GETTEXT frame has 1 + 8 + 4 + 4 + 8 + 8 + 1 = 34 bytes.
    const std::string frames[] = {
        le32(0),                                          // empty frame
        le32(0x7FFFFFFF),                                 // huge length
        le32(2) + std::string("\x09\x00", 2),             // unknown type
        le32(static_cast<uint32_t>(shortCopy.size())) + shortCopy,
        // WM_GETTEXT with a pointer of the sender instead of a copy.
        le32(1 + 8 + 4 + 4 + 8 + 8 + 1) + std::string(1, '\2') + le64(1) + le32(h) + le32(WM_GETTEXT) + le64(16) +
            le64(0x1000) + std::string(1, '\0'),
        le32(1 + 8 + 8 + 1) + std::string(1, '\3') + le64(1) + le64(0) + std::string(1, '\1'),  // reply to a listener
    };
    for (const std::string& frame : frames) {
        // A fresh connection for each frame, because the receiver closes the one that carried a
        // bad frame.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // MSG_NOSIGNAL turns a connection that is already closed into an error result instead of a
        // SIGPIPE that would end the test program.
        ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        char c;
        // 0 means that the other side closed in an orderly way; a reply would give 1 and a failure
        // -1.
        EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "connection closed by the receiver";
        close(fd);
    }
    EXPECT_TRUE(IsWindow(w.Handle()));
    EXPECT_EQ(SendMessage(w.Handle(), kQuery, 2, 0), 20);
}
