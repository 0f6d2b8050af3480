// Windows and messages.
//
// A window is an object with a 32-bit handle, a class, a title, an owner
// or parent and a window procedure, owned by the thread that created it.
// Its messages reach it through that thread's message queue (posted
// messages, timers) or by a direct call of its procedure (sent messages;
// from another thread or process the owner runs the call in its queue and
// the sender waits for the answer).
//
// Window handles are unique across the processes of one suite root. A
// per-root directory (in the runtime folder) lists every window with its
// class, title, process and thread, so FindWindow, IsWindow, GetWindowText
// and GetWindowThreadProcessId also work on the windows of other
// processes. Messages to the window of another process travel over Unix
// sockets in the runtime folder; only processes of the same user are
// heard. Numbers, not pointers, cross processes: the data of WM_COPYDATA,
// the text of WM_SETTEXT and the buffer of WM_GETTEXT (written by the
// receiver, copied back within the sender's size) are copied; other
// messages whose lParam points to the sender's memory (WM_CREATE,
// WM_NCCREATE, WM_NOTIFY, WM_HELP) are refused with ERROR_INVALID_PARAMETER,
// and none of these can be posted to another process
// (ERROR_MESSAGE_SYNC_ONLY).
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "win/messages.h"
#include "win/types.h"

namespace win {

struct HBRUSH__;
using HBRUSH = HBRUSH__*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_TABSTOP = 0x00010000;  // child windows
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// Class styles (kept, without effect).
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;

struct WNDCLASS {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct WNDCLASSEX {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCT {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

// Classes. Class names are compared without regard to case; a class
// belongs to the process that registered it.
ATOM RegisterClass(const WNDCLASS* wc);
ATOM RegisterClassEx(const WNDCLASSEX* wc);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);
int GetClassName(HWND hwnd, LPSTR buffer, int size);

// Creates a window owned by the calling thread. With WS_CHILD, parent is
// the parent window; otherwise it is the owner. Sends WM_NCCREATE (FALSE
// fails the creation) and WM_CREATE (-1 fails it: the window then gets
// WM_DESTROY and WM_NCDESTROY and NULL is returned).
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param);
inline HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return CreateWindowEx(0, className, windowName, style, x, y, width, height, parent, menu,
                          instance, param);
}

// Destroys a window of the calling thread: first the windows it owns, then
// WM_DESTROY to it, its children destroyed, WM_NCDESTROY to it. Messages
// still queued for it are dropped; senders waiting on it get 0.
BOOL DestroyWindow(HWND hwnd);

// Default processing: WM_CLOSE destroys the window, WM_NCCREATE answers
// TRUE, WM_GETTEXT and WM_SETTEXT act on the title; everything else gives 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Windows of any process of the root. Class and title are compared
// without regard to case; a null class or title matches any. Only
// top-level windows are found; of several, the newest.
HWND FindWindow(LPCSTR className, LPCSTR windowName);
BOOL IsWindow(HWND hwnd);
// The thread id (0 when hwnd names no window) and, through pid, the id of
// the process that owns the window.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD pid);
int GetWindowText(HWND hwnd, LPSTR buffer, int size);
int GetWindowTextLength(HWND hwnd);
// Only for windows of this process.
BOOL SetWindowText(HWND hwnd, LPCSTR text);

// The parent of a child window, else the owner.
HWND GetParent(HWND hwnd);
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
// GW_OWNER and GW_CHILD (the first child, oldest first); NULL otherwise.
HWND GetWindow(HWND hwnd, UINT cmd);

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
// Windows of this layer are never drawn; the visible flag is kept.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
// Asks the window, of any process, to come to the front: WM_ACTIVATE with
// WA_ACTIVE is posted to it (a dialog's window shows itself above the
// others; the window manager may still keep the focus where it is). FALSE
// when no such window exists.
constexpr WPARAM WA_ACTIVE = 1;
BOOL SetForegroundWindow(HWND hwnd);

// Window values, for windows of this process. Non-negative indexes address
// the cbWndExtra bytes of the class, in steps of sizeof(LONG_PTR).
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);

// Timers. With a window, the timer belongs to it (the window must be the
// calling thread's) and the id is the caller's; without one, a new id is
// returned. WM_TIMER is generated when the queue has nothing else to give,
// at most one pending per timer. lParam of WM_TIMER is the TIMERPROC, which
// DispatchMessage calls in place of the window procedure.
constexpr UINT USER_TIMER_MINIMUM = 10;
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// The calling thread's queue. Sent messages are handled inside GetMessage,
// PeekMessage and WaitMessage, and while the thread waits for the answer
// to one of its own sends. hwnd filters by window (NULL: any, including
// thread messages); a message range of 0..0 takes everything.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;
// 0 for WM_QUIT, else nonzero. Waits without end for a message.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
// Waits until the queue has a posted message, a due timer or a quit.
BOOL WaitMessage();

// To a window of any process of the root. WM_COPYDATA cannot be posted
// (ERROR_MESSAGE_SYNC_ONLY).
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// To a thread of this process that has a queue.
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends and waits for the answer. A window of the calling thread is called
// directly; otherwise the owner runs the call and the sender, while it
// waits, handles the messages sent to its own thread (so two threads or
// processes that send to each other do not lock up). 0 when the window
// does not exist or goes away before it answers.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;  // do not handle sent messages while waiting
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
// As SendMessage, waiting at most timeoutMs. Returns nonzero with the
// answer in *result, or 0: ERROR_TIMEOUT when the receiver did not answer
// in time, ERROR_INVALID_WINDOW_HANDLE when there is no such window.
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, DWORD_PTR* result);
// Nonzero while the thread handles a message sent by another thread.
BOOL InSendMessage();

// Waits for kernel objects or input in the calling thread's queue. Input
// counts while it is there (not only when new): the caller takes it all
// before waiting again. Returns WAIT_OBJECT_0 + count for input, else as
// WaitForMultipleObjects (with waitAll, the input too must be there).
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
constexpr DWORD QS_ALLEVENTS = 0x04BF;
constexpr DWORD QS_ALLINPUT = 0x04FF;
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// The same number (0xC000..0xFFFF) for the same name, compared without
// regard to case, in every process of the root; 0 for an empty name.
UINT RegisterWindowMessage(LPCSTR name);

}  // namespace win

namespace plat {

// The id of the process that posted or sent the message the calling thread
// is handling (0 for a timer or outside a message). It comes from the
// operating system's credentials of the socket, so a receiver can check
// a claim such as "wParam is my peer's window":
//   GetWindowThreadProcessId(reinterpret_cast<HWND>(wParam), &pid) and
//   pid == MessageSenderProcessId().
win::DWORD MessageSenderProcessId();

// For a toolkit's event loop that must also serve the calling thread's
// queue: a descriptor that becomes readable when input arrives (reading it
// is not needed: MessageQueueHasInput and PumpMessages clear it), and the
// milliseconds until the next timer is due (-1: none).
int MessageQueueWakeFd();
long MessageQueueNextTimerMs();
// Whether a posted message, a sent message, a due timer or a quit waits.
bool MessageQueueHasInput();
// Handles every sent message and dispatches every posted message and due
// timer waiting now, without blocking. A WM_QUIT found is left in place
// and makes the result false.
bool PumpMessages();

// Waits until done() holds or timeoutMs passes (INFINITE: no limit),
// handling the messages sent to the calling thread meanwhile; whoever
// makes done() true calls WakeMessageWaiters(threadId) afterwards. done()
// runs with the thread's queue locked: it only reads state (a flag) and
// calls no message function. True when done() held.
bool WaitServingSentMessages(const std::function<bool()>& done, win::DWORD timeoutMs);
void WakeMessageWaiters(win::DWORD threadId);

// A table of handlers by message number.
class MessageMap {
public:
    using Handler = std::function<win::LRESULT(win::HWND, win::WPARAM, win::LPARAM)>;
    MessageMap& On(win::UINT msg, Handler handler);
    // Runs the handler of msg and stores its answer; false when there is none.
    bool Dispatch(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                  win::LRESULT* result) const;

private:
    std::unordered_map<win::UINT, Handler> handlers_;
};

// Base of the suite's window classes: a window bound to a C++ object.
// RegisterObjectClass registers a class whose window procedure hands every
// message to the object's WindowProc; the default WindowProc consults the
// object's message map, then DefWindowProc. Destroying the object destroys
// a window still there (on the owner's thread) without calling the object
// any more: a class that wants its own WM_DESTROY handled destroys the
// window in its own destructor.
class WindowObject {
public:
    WindowObject() = default;
    WindowObject(const WindowObject&) = delete;
    WindowObject& operator=(const WindowObject&) = delete;
    virtual ~WindowObject();

    // Registers a class for WindowObject windows (once per name); true when
    // registered now or before.
    static bool RegisterObjectClass(const char* className, win::UINT style = 0);

    // Creates the window (the class must come from RegisterObjectClass).
    bool Create(const char* className, const char* title, win::DWORD style, win::HWND parent,
                win::DWORD exStyle = 0, int x = 0, int y = 0, int width = 0, int height = 0);
    // Takes over an existing window of the calling thread (one not bound to
    // another object): its messages reach this object from now on.
    bool Subclass(win::HWND hwnd);
    bool DestroyWindow();
    win::HWND Handle() const { return hwnd_; }

    // The object of a window made by Create, or nullptr.
    static WindowObject* FromHandle(win::HWND hwnd);

protected:
    MessageMap& Messages() { return messages_; }
    virtual win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
    // After WM_NCDESTROY, when the object no longer has a window.
    virtual void OnFinalDestroy() {}

private:
    static win::LRESULT Route(win::HWND hwnd, win::UINT msg, win::WPARAM wParam,
                              win::LPARAM lParam);
    win::HWND hwnd_ = nullptr;
    MessageMap messages_;
};

}  // namespace plat
