// The transfer status dialog's thread, and the calls through which the
// worker starts, feeds, asks and ends the dialog.
//
// The dialog is a dialog of the UI service. Its thread creates it and then
// serves its own message queue until the dialog is gone: with the headless
// back end the dialog runs on that thread; with the toolkit it lives on
// the toolkit's GUI thread, and the thread only waits for its end. Either
// way the worker talks to it by sending messages to its window, which the
// dialog handles on its own thread, and hands it the status lines and the
// progress through buffers under a lock.
//
// Invariant: one dialog at a time per process. Its thread and the dialog
// are set and forgotten together under the state's lock, and a wait of the
// worker for the dialog serves the worker's own queue meanwhile.
#include "qsutil/status.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "internal.h"
#include "plat/ui.h"
#include "qsutil/settings.h"
#include "statusdlg.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/sync.h"
#include "win/thread.h"
#include "win/time.h"
#include "win/window.h"

namespace {

using namespace qsutil::status;
using qsutil::Trace;
using qsutil::TraceAt;

// Longest status line, in bytes.
constexpr size_t kLineBytes = 99;

// How long EndStatusDlg waits, in all, for the dialog to close and its
// thread to end (tests shorten it).
std::atomic<win::DWORD> g_threadEndMs{30000};

// ---- the process-wide state

struct State {
    std::mutex mutex;
    std::shared_ptr<CRStatusDlg> dialog;
    win::HANDLE thread = nullptr;
};
State& TheState() {
    static auto* state = new State;  // a dialog still open at exit is left alone
    return *state;
}

// The show flags of the last successful start.
std::atomic<bool> g_showAnimation{false};
std::atomic<bool> g_showSelection{false};

std::shared_ptr<CRStatusDlg> CurrentDialog() {
    std::lock_guard lock(TheState().mutex);
    return TheState().dialog;
}

// The running dialog, or null after the "not created" line and 0x36A0.
std::shared_ptr<CRStatusDlg> Running(const char* function) {
    std::shared_ptr<CRStatusDlg> dialog;
    {
        std::lock_guard lock(TheState().mutex);
        if (TheState().thread) dialog = TheState().dialog;
    }
    if (dialog && dialog->Handle()) return dialog;
    Trace("%s : Status dialog not created\n", function);
    SetLastQuenError(QERR_STATUS_NOT_RUNNING);
    return nullptr;
}

win::LRESULT Send(const std::shared_ptr<CRStatusDlg>& dialog, win::UINT msg, win::WPARAM w = 0, win::LPARAM l = 0) {
    const win::HWND window = dialog->Handle();
    if (window) return win::SendMessage(window, msg, w, l);
    SetLastQuenError(QERR_STATUS_NOT_RUNNING);  // gone meanwhile
    return kRefused;
}

// The thread of the dialog: creates it, then serves this thread's messages
// until it has closed.
win::DWORD StatusThread(win::LPVOID startEvent) {
    std::shared_ptr<CRStatusDlg> dialog;
    try {
        dialog = std::make_shared<CRStatusDlg>(static_cast<win::HANDLE>(startEvent));
    } catch (const std::bad_alloc&) {
        return 1;
    }
    {
        std::lock_guard lock(TheState().mutex);
        TheState().dialog = dialog;
    }
    // The current window comes to the front and is the dialog's parent.
    const win::HWND parent = GetCurrentWindow();
    if (parent) win::SetForegroundWindow(parent);
    if (!dialog->Create(parent)) {
        std::lock_guard lock(TheState().mutex);
        if (TheState().dialog == dialog) TheState().dialog.reset();
        return 1;
    }
    while (dialog->IsOpen()) {
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 100, win::QS_ALLINPUT);
        plat::ui::PumpEvents();
    }
    return 0;
}

// Waits for a handle, 100 ms at a time, handling the calling thread's
// messages in between; false when it is not signalled within timeoutMs.
bool WaitPumping(win::DWORD count, const win::HANDLE* handles, win::DWORD timeoutMs) {
    for (win::DWORD waited = 0;; waited += 100) {
        const win::DWORD r = win::WaitForMultipleObjects(count, handles, win::FALSE, 100);
        if (r < win::WAIT_OBJECT_0 + count) return true;
        if (r == win::WAIT_FAILED || (timeoutMs != win::INFINITE && waited >= timeoutMs)) return false;
        plat::ui::PumpEvents();
    }
}

// Waits, at most timeoutMs, for the dialog's thread to end, then forgets
// the thread and the dialog (a thread still running ends by itself once it
// has handled the close).
void Reap(win::DWORD timeoutMs = g_threadEndMs) {
    win::HANDLE thread;
    {
        std::lock_guard lock(TheState().mutex);
        thread = TheState().thread;
    }
    if (thread) {
        if (!WaitPumping(1, &thread, timeoutMs))
            TraceAt(3, "EndStatusDlg : Error in exiting the UI thread. Error code - %d\n",
                    static_cast<int>(win::GetLastError()));
        win::CloseHandle(thread);
    }
    std::lock_guard lock(TheState().mutex);
    TheState().dialog.reset();
    TheState().thread = nullptr;
}

RRETURNCODE CreationFailed() {
    Reap();
    Trace("StartStatusDlg : Unable to create status dialog\n");
    return qsutil::Fail(QERR_STATUS_CREATE);
}

RRETURNCODE Start(const Configuration& configuration, bool defaultFiles) {
    if (const auto running = CurrentDialog()) {
        if (running->Handle()) return RRET_SUCCESS;
        Reap();  // a dialog whose window has gone: its thread ends by itself
    }
    const win::HANDLE event = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
    if (!event) return CreationFailed();
    const win::HANDLE thread = win::CreateThread(nullptr, 0, &StatusThread, event, 0, nullptr);
    if (!thread) {
        win::CloseHandle(event);
        return CreationFailed();
    }
    {
        std::lock_guard lock(TheState().mutex);
        TheState().thread = thread;
    }
    // The dialog signals once it is shown; a thread that fails ends.
    const win::HANDLE both[2] = {event, thread};
    WaitPumping(2, both, win::INFINITE);
    win::CloseHandle(event);
    const std::shared_ptr<CRStatusDlg> dialog = CurrentDialog();
    if (!dialog || !dialog->Handle()) return CreationFailed();

    SetLines("", "", "");
    {
        std::lock_guard lock(TheShown().mutex);
        TheShown().progress = {0, 0};
    }
    // A dialog that has gone meanwhile was never there.
    const auto refused = [&] { return dialog->Handle() ? RRET_FAILURE : CreationFailed(); };
    if (Send(dialog, kConfigure, 0, reinterpret_cast<win::LPARAM>(&configuration)) == kRefused) return refused();
    if (defaultFiles) {
        if (Send(dialog, kSetFile, reinterpret_cast<win::WPARAM>(kDefaultLeftToRight)) == kRefused ||
            Send(dialog, kSetFile + 1, reinterpret_cast<win::WPARAM>(kDefaultRightToLeft)) == kRefused)
            return refused();
    }
    if (!dialog->Handle()) return CreationFailed();
    g_showAnimation = configuration.showAnimation;
    g_showSelection = configuration.showSelection;
    return RRET_SUCCESS;
}

Configuration MakeConfiguration(const char* title, win::BOOL showAnimation, win::BOOL showSelection,
                                const char* column1, const char* column2, const char* column3) {
    Configuration c;
    c.title = title ? title : "";
    c.showAnimation = showAnimation != win::FALSE;
    c.showSelection = showSelection != win::FALSE;
    c.columns[0] = column1 ? column1 : "";
    c.columns[1] = column2 ? column2 : "";
    c.columns[2] = column3 ? column3 : "";
    return c;
}

}  // namespace

RRETURNCODE StartStatusDlg(const char* title, win::BOOL showAnimation, win::BOOL showSelectionList,
                           const char* columnTitle1, const char* columnTitle2, const char* columnTitle3) {
    return Start(MakeConfiguration(title, showAnimation, showSelectionList, columnTitle1, columnTitle2, columnTitle3),
                 true);
}

RRETURNCODE StartStatusDlgEx(const char* title, const char* cancelCaption, const char* cancelAcknowledged,
                             win::BOOL showAnimation, win::BOOL showSelectionList, const char* columnTitle1,
                             const char* columnTitle2, const char* columnTitle3) {
    Configuration c =
        MakeConfiguration(title, showAnimation, showSelectionList, columnTitle1, columnTitle2, columnTitle3);
    c.cancelCaption = cancelCaption ? cancelCaption : "";
    c.cancelAcknowledged = cancelAcknowledged ? cancelAcknowledged : "";
    return Start(c, false);
}

void qsutil::SetStatusEndWait(win::DWORD ms) { g_threadEndMs = ms; }

RRETURNCODE EndStatusDlg() {
    std::shared_ptr<CRStatusDlg> dialog;
    {
        std::lock_guard lock(TheState().mutex);
        if (TheState().thread) dialog = TheState().dialog;
    }
    if (!dialog) return RRET_SUCCESS;
    dialog->AllowClose();
    // A dialog thread that is stuck must not hold the worker for ever: the
    // close and the wait for the thread share one limit.
    const win::DWORD limit = g_threadEndMs;
    const win::DWORD start = win::GetTickCount();
    if (const win::HWND window = dialog->Handle()) {
        win::DWORD_PTR ignored = 0;
        if (!win::SendMessageTimeout(window, win::WM_CLOSE, 0, 0, win::SMTO_NORMAL, limit, &ignored))
            TraceAt(3, "EndStatusDlg : The dialog did not close. Error code - %d\n",
                    static_cast<int>(win::GetLastError()));
    }
    const win::DWORD spent = win::GetTickCount() - start;
    Reap(spent < limit ? limit - spent : 0);
    return RRET_SUCCESS;
}

RRETURNCODE ShowStatusDlg(win::BOOL show) {
    const auto dialog = Running("ShowStatusDlg");
    if (!dialog) return RRET_FAILURE;
    win::ShowWindow(dialog->Handle(), show ? win::SW_SHOW : win::SW_HIDE);
    return RRET_SUCCESS;
}

int IsStatusDialogActive() {
    plat::ui::PumpEvents();
    const auto dialog = CurrentDialog();
    return dialog && dialog->IsOpen() ? 1 : 0;
}

namespace {

// The worker asks for the Cancel once a record or more; the dialog keeps
// its own flag on its own thread, so the worker's queue is served at most
// every kWorkerPumpMs, enough for the windows it owns to stay responsive.
constexpr auto kWorkerPumpMs = std::chrono::milliseconds(20);

void PumpWorkerEvents() {
    thread_local std::chrono::steady_clock::time_point last;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kWorkerPumpMs) return;
    last = now;
    plat::ui::PumpEvents();
}

}  // namespace

int IsTranferAborted() {
    PumpWorkerEvents();
    const auto dialog = CurrentDialog();
    return dialog ? dialog->Cancelled() : 0;
}

RRETURNCODE UpdateStatusInfo(const char* line1, const char* line2, const char* line3, tagRPROGRESSINFO* progress) {
    if (IsTranferAborted()) return RRET_SUCCESS;
    {
        std::lock_guard lock(TheShown().mutex);
        const char* lines[3] = {line1, line2, line3};
        for (int i = 0; i < 3; ++i) {
            if (lines[i]) TheShown().lines[i] = qsutil::CutToCharacters(lines[i], kLineBytes);
        }
        if (progress) TheShown().progress = *progress;
    }
    PumpWorkerEvents();
    return RRET_SUCCESS;
}

RRETURNCODE EnableCancelButton(win::BOOL enable) {
    const auto dialog = Running("EnableCancelButton");
    if (!dialog) return RRET_FAILURE;
    return Send(dialog, kEnableCancel, enable ? 1 : 0) == kRefused ? RRET_FAILURE : RRET_SUCCESS;
}

namespace {

// Sends to a running dialog that shows an animation (or a selection list);
// 1 without one, 2 when the dialog refuses.
template <typename Act>
RRETURNCODE WithDialog(const std::atomic<bool>& shown, const char* function, Act act) {
    if (!shown) return RRET_NOTHING_DONE;
    const auto dialog = Running(function);
    if (!dialog) return RRET_FAILURE;
    return act(dialog);
}

}  // namespace

RRETURNCODE SetAVIDirection(RAVIDIRECTION direction) {
    return WithDialog(g_showAnimation, "SetAVIDirection", [&](const auto& dialog) {
        return Send(dialog, kSetDirection, direction) == kRefused ? RRET_FAILURE : RRET_SUCCESS;
    });
}

namespace {

// Asks the animation for a value of the dialog's; stored only on success.
template <typename Value>
RRETURNCODE AskAnimation(const char* function, win::UINT msg, Value& out) {
    return WithDialog(g_showAnimation, function, [&](const auto& dialog) {
        const win::LRESULT r = Send(dialog, msg);
        if (r == kRefused) return RRET_FAILURE;
        out = static_cast<Value>(r);
        return RRET_SUCCESS;
    });
}

}  // namespace

RRETURNCODE GetAVIDirection(RAVIDIRECTION& direction) { return AskAnimation("GetAVIDirection", kGetDirection, direction); }

RRETURNCODE SetAVIMode(RAVIMODE mode) {
    return WithDialog(g_showAnimation, "SetAVIMode", [&](const auto& dialog) {
        return Send(dialog, kSetMode, mode) == kRefused ? RRET_FAILURE : RRET_SUCCESS;
    });
}

RRETURNCODE GetAVIMode(RAVIMODE& mode) { return AskAnimation("GetAVIMode", kGetMode, mode); }

RRETURNCODE SetAVIFiles(const char* leftToRight, const char* rightToLeft, const char* bidirectional) {
    return WithDialog(g_showAnimation, "SetAVIFiles", [&](const auto& dialog) {
        const char* names[3] = {leftToRight, rightToLeft, bidirectional};
        for (win::UINT i = 0; i < 3; ++i) {
            if (names[i] && Send(dialog, kSetFile + i, reinterpret_cast<win::WPARAM>(names[i])) == kRefused)
                return RRET_FAILURE;
        }
        return RRET_SUCCESS;
    });
}

RRETURNCODE GetAVIFiles(char* leftToRight, char* rightToLeft, char* bidirectional, int size1, int size2, int size3) {
    return WithDialog(g_showAnimation, "GetAVIFiles", [&](const auto& dialog) {
        char* buffers[3] = {leftToRight, rightToLeft, bidirectional};
        const int sizes[3] = {size1, size2, size3};
        for (win::UINT i = 0; i < 3; ++i) {
            const auto* path = reinterpret_cast<const char*>(Send(dialog, kGetFile + i));
            const size_t length = path && path != reinterpret_cast<const char*>(kRefused) ? std::strlen(path) : 0;
            if (!buffers[i] || sizes[i] <= 0 || length >= static_cast<size_t>(sizes[i])) {
                Trace("GetAVIFiles : Insufficient buffer length\n");
                return qsutil::Fail(QERR_BUFFER_TOO_SHORT);
            }
            std::memcpy(buffers[i], length ? path : "", length + 1);
        }
        return RRET_SUCCESS;
    });
}

RRETURNCODE AddSelection(const char* firstColumn, const char* secondColumn, int& index) {
    return WithDialog(g_showSelection, "AddSelection", [&](const auto& dialog) {
        const win::LRESULT r = Send(dialog, kAddSelection, reinterpret_cast<win::WPARAM>(firstColumn),
                                    reinterpret_cast<win::LPARAM>(secondColumn));
        if (r < 0) return RRET_FAILURE;
        index = static_cast<int>(r);
        return RRET_SUCCESS;
    });
}

RRETURNCODE UpdateSelection(int index, const char* text, RSTATUSDLGPHASE phase) {
    return WithDialog(g_showSelection, "UpdateSelection", [&](const auto& dialog) {
        // The message carries the index in its low word: a larger one would
        // name another row.
        if (index < 0 || index > 0xFFFF) {
            Trace("CRStatusDlg::OnUpdateSelection : Invalid selection index\n");
            return qsutil::Fail(QERR_SELECTION_INDEX);
        }
        const win::WPARAM w = (static_cast<win::WPARAM>(phase & 0xFFFF) << 16) | (static_cast<win::WPARAM>(index) & 0xFFFF);
        return Send(dialog, kUpdateSelection, w, reinterpret_cast<win::LPARAM>(text)) == kRefused ? RRET_FAILURE
                                                                                                  : RRET_SUCCESS;
    });
}

RRETURNCODE SetActiveSelection(int index) {
    return WithDialog(g_showSelection, "SetActiveSelection", [&](const auto& dialog) {
        return Send(dialog, kSetActiveSelection, static_cast<win::WPARAM>(index)) == kRefused ? RRET_FAILURE
                                                                                             : RRET_SUCCESS;
    });
}
