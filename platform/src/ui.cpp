// The UI service: back-end choice, script, records, and the headless back end.
#include "plat/ui.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "plat/root.h"
#include "ui_internal.h"
#include "win/codepage.h"
#include "win/window.h"

namespace plat::ui {

using namespace win;

namespace {

// Nothing is shown: dialogs run on the caller's thread; without a script a
// user presses Enter on message boxes and closes dialogs.
class Headless final : public Backend {
public:
    const char* Name() const override { return "headless"; }

    // With QS_UI_ECHO set, each message box is written to standard error,
    // so that a run without windows still tells its user what it said: in
    // the console's characters, as the window back end gives the toolkit
    // its own.
    int MessageBox(const MessageBoxRequest& request, const std::function<int()>& answer) override {
        if (const char* echo = std::getenv("QS_UI_ECHO"); echo && *echo)
            std::fprintf(stderr, "[%s] %s\n", ConsoleText(request.caption).c_str(),
                         ConsoleText(request.text).c_str());
        // A scripted answer wins; otherwise the result is the button that the style marks as
        // default.
        return answer ? answer() : MessageBoxDefault(request.style);
    }

    // Returns -1 if the dialog does not open. Messages are pumped before the step because handling
    // them may already end the dialog, in which case neither the step nor the close runs.
    int RunModal(Dialog& dialog, HWND owner, const std::function<void(Dialog&)>& step) override {
        if (!dialog.Open(this, owner, true)) return -1;
        PumpMessages();
        if (!dialog.Ended()) {
            if (step) {
                step(dialog);
            } else {
                dialog.Close();
                // Close goes first so that the dialog can react in its own way. If it stays open,
                // ending it with IDCANCEL guarantees that the call returns.
                if (!dialog.Ended()) dialog.EndDialog(IDCANCEL);
            }
        }
        PumpMessages();
        const int result = dialog.Result();
        dialog.Shut();
        return result;
    }

    bool ShowModeless(Dialog& dialog, HWND owner, const std::function<void(Dialog&)>& step) override {
        if (!dialog.Open(this, owner, false)) return false;
        // The dialog may have closed itself while opening, so the step runs only if it is still
        // there. Afterwards it stays open for the caller.
        if (step && dialog.IsOpen()) step(dialog);
        return true;
    }

    void Ended(Dialog&) override {}
    void Changed(Dialog&, int) override {}

    std::vector<std::string> FileDialog(const FileDialogRequest&, const std::function<std::vector<std::string>()>& answer,
                                        const std::function<bool(std::vector<std::string>&)>& accept) override {
        if (!answer) return {};
        // A refused choice leads to the next answer, as a user would pick again. The loop ends
        // because the scripted source returns an empty list, meaning cancelled, once its queue
        // runs out.
        for (;;) {
            std::vector<std::string> paths = answer();
            if (paths.empty() || accept(paths)) return paths;
        }
    }

    std::optional<std::string> FolderDialog(HWND, const std::string&, const std::string&,
                                            const std::function<std::optional<std::string>()>& answer) override {
        return answer ? answer() : std::nullopt;
    }

    void Beep(UINT) override {}
    void WaitCursor(bool) override {}
    void Pump() override {}
    // There is no separate interface thread here, so the function runs at once on the caller's
    // thread.
    void Call(const std::function<void()>& fn) override { fn(); }
    bool Screenshot(const std::string&, const Dialog*) override { return false; }
};

// Id 0 stands for whichever dialog comes up; the lookups prefer an entry with the exact id where a
// callback is concerned.
struct DialogScript {
    int dialogId = 0;
    std::function<void(Dialog&)> step;
};

// The state shared by script, records and back-end choice, guarded by m. The mutex is not
// recursive, so code that holds it must not call B(), Record() or the script functions. Callbacks
// are therefore copied out and run after it is released.
struct Service {
    std::mutex m;
    Backend* backend = nullptr;
    std::vector<CallRecord> calls;
    std::deque<int> boxAnswers;
    std::function<int(const MessageBoxRequest&)> boxCallback;
    std::deque<DialogScript> presses;
    std::vector<DialogScript> dialogCallbacks;
    std::deque<std::vector<std::string>> fileAnswers;   // none: cancelled
    std::deque<std::optional<std::string>> folderAnswers;
    std::deque<int> popupAnswers;
    // Counts modal dialogs in progress, nested ones included; SelectBackend refuses to switch
    // while it is above zero.
    int openDialogs = 0;
    int waitCursor = 0;
};

Service& S() {
    // Never deleted, so the service can still be used while static objects are being destroyed at
    // exit.
    static Service* s = new Service;
    return *s;
}

Backend* HeadlessBackend() {
    static Headless* h = new Headless;
    return h;
}

Backend* LoadWx(std::string* error) {
    Dl_info info{};
    // The address of this function tells which library file it was loaded from, and the toolkit
    // module is looked for in the same directory.
    if (!dladdr(reinterpret_cast<void*>(&LoadWx), &info) || !info.dli_fname) {
        *error = "cannot locate the platform library";
        return nullptr;
    }
    std::string dir = info.dli_fname;
    // If the path has no slash, the search result plus one wraps to zero and the directory is
    // empty. dlopen then gets a bare file name and uses its normal search path.
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    // RTLD_NOW makes missing symbols fail here, where the headless back end can still step in,
    // rather than at a later call. RTLD_NODELETE keeps the module's code mapped for the rest of
    // the run.
    void* lib = dlopen((dir + "qsUiWx.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
        *error = dlerror();
        return nullptr;
    }
    auto make = reinterpret_cast<Backend* (*)()>(dlsym(lib, "QsUiWxBackend"));
    Backend* b = make ? make() : nullptr;
    if (!b) *error = "the toolkit back end did not start";
    return b;
}

Backend* ByName(std::string_view name, std::string* error) {
    if (name == "headless") return HeadlessBackend();
    if (name == "wx") {
        static std::once_flag once;
        static Backend* wx = nullptr;
        static std::string wxError;
        // Loading is tried once per process. A failure is remembered with its text, so asking for
        // "wx" again returns the same error without another attempt.
        std::call_once(once, [] { wx = LoadWx(&wxError); });
        *error = wxError;
        return wx;
    }
    *error = "unknown back end";
    return nullptr;
}

// The back end is settled at the first use: QS_UI comes first, then the machine setting, then
// "headless". The lock is held throughout, so whatever runs while a back end loads must not call
// back into this service.
Backend& B() {
    Service& s = S();
    std::lock_guard lk(s.m);
    if (!s.backend) {
        const char* env = std::getenv("QS_UI");
        const std::string name = env && *env ? env : MachineSetting("UI", "headless");
        std::string error;
        s.backend = ByName(name, &error);
        if (!s.backend) {
            std::fprintf(stderr, "UI back end \"%s\" unavailable (%s); nothing will be shown\n", name.c_str(),
                         error.c_str());
            // The fallback is stored like a normal choice, so the message above appears once and
            // not at each call.
            s.backend = HeadlessBackend();
        }
    }
    return *s.backend;
}

void Record(CallRecord r) {
    std::lock_guard lk(S().m);
    S().calls.push_back(std::move(r));
}

// The scripted step of a dialog: a queued press or a callback, followed by
// the close of a user who leaves it open.
std::function<void(Dialog&)> TakeDialogStep(int dialogId) {
    // Queued presses come before callbacks, and a callback for the exact id before one for id 0. A
    // press is used up when taken, whereas a callback serves each later dialog too.
    Service& s = S();
    std::function<void(Dialog&)> step;
    {
        std::lock_guard lk(s.m);
        // Takes the first press that fits, not simply the front one. A press meant for another
        // dialog stays queued until that dialog opens.
        for (auto it = s.presses.begin(); it != s.presses.end(); ++it) {
            if (it->dialogId == 0 || it->dialogId == dialogId) {
                step = it->step;
                s.presses.erase(it);
                break;
            }
        }
        if (!step)
            for (const DialogScript& c : s.dialogCallbacks)
                if (c.dialogId == dialogId) step = c.step;
        if (!step)
            for (const DialogScript& c : s.dialogCallbacks)
                if (c.dialogId == 0) step = c.step;
    }
    if (!step) return nullptr;
    // The step runs after the lock is gone, since it may open further dialogs or message boxes.
    // The two closing lines make sure that a modal run ends even if the step leaves the dialog
    // open.
    return [step](Dialog& d) {
        step(d);
        if (!d.Ended()) d.Close();
        if (!d.Ended()) d.EndDialog(IDCANCEL);
    };
}

}  // namespace

// ---- records and script ----

std::vector<CallRecord> Calls() {
    // Returns a copy, so the caller can go through it while new calls are being recorded.
    std::lock_guard lk(S().m);
    return S().calls;
}

void ClearCalls() {
    std::lock_guard lk(S().m);
    S().calls.clear();
}

namespace script {

void AnswerMessageBox(int result) {
    std::lock_guard lk(S().m);
    S().boxAnswers.push_back(result);
}

void OnMessageBox(std::function<int(const MessageBoxRequest&)> callback) {
    std::lock_guard lk(S().m);
    S().boxCallback = std::move(callback);
}

void PressInDialog(int dialogId, int buttonId) {
    std::lock_guard lk(S().m);
    S().presses.push_back({dialogId, [buttonId](Dialog& d) { d.Click(buttonId); }});
}

void OnDialog(int dialogId, std::function<void(Dialog&)> callback) {
    std::lock_guard lk(S().m);
    auto& list = S().dialogCallbacks;
    // One callback per id: a new one replaces the old, and an empty one just removes it.
    std::erase_if(list, [&](const DialogScript& c) { return c.dialogId == dialogId; });
    if (callback) list.push_back({dialogId, std::move(callback)});
}

void AnswerFileDialog(std::optional<std::string> path) {
    // No path turns into an empty list, which the file dialog treats as cancelled.
    AnswerFileDialog(path ? std::vector<std::string>{std::move(*path)} : std::vector<std::string>{});
}

void AnswerFileDialog(std::vector<std::string> paths) {
    std::lock_guard lk(S().m);
    S().fileAnswers.push_back(std::move(paths));
}

void AnswerFolder(std::optional<std::string> path) {
    std::lock_guard lk(S().m);
    S().folderAnswers.push_back(std::move(path));
}

void AnswerPopupMenu(int commandId) {
    std::lock_guard lk(S().m);
    S().popupAnswers.push_back(commandId);
}

// Clears what was scripted but keeps the recorded calls, the chosen back end and the counters;
// ClearCalls empties the records.
void Reset() {
    Service& s = S();
    std::lock_guard lk(s.m);
    s.popupAnswers.clear();
    s.boxAnswers.clear();
    s.boxCallback = nullptr;
    s.presses.clear();
    s.dialogCallbacks.clear();
    s.fileAnswers.clear();
    s.folderAnswers.clear();
}

}  // namespace script

// ---- message boxes ----

std::vector<int> MessageBoxButtons(UINT style) {
    // The order of the buttons matters, because MessageBoxDefault uses it to find the default by
    // position. Types not listed get a single OK button.
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int MessageBoxDefault(UINT style) {
    const std::vector<int> buttons = MessageBoxButtons(style);
    // The default-button bits become a position from zero: MB_YESNOCANCEL with MB_DEFBUTTON2 gives
    // 1, hence IDNO. A position beyond the last button falls back to the first.
    const size_t which = (style & MB_DEFMASK) >> 8;
    return which < buttons.size() ? buttons[which] : buttons[0];
}

// ---- dialogs ----

namespace detail {

void RecordDialog(const Dialog& dialog, CallKind kind) {
    CallRecord r;
    r.kind = kind;
    r.owner = GetParent(dialog.Handle());
    r.dialogId = dialog.TemplateId();
    r.caption = dialog.GetCaption();
    r.result = dialog.Result();
    for (const Dialog::Control& c : dialog.Controls()) r.controls.emplace_back(c.tmpl.id, c.text);
    Record(std::move(r));
}

// Runs the dialog to its end and records it afterwards, so the record holds the final result and
// control texts. The lock covers just the counter updates, because the dialog itself may use the
// service.
int RunModal(Dialog& dialog, HWND owner) {
    {
        std::lock_guard lk(S().m);
        S().openDialogs++;
    }
    int result;
    if (dialog.Template().hidden) {
        // A window that only serves messages until it ends.
        result = -1;
        // A hidden dialog gets no back end and takes no scripted step; it leaves this loop when
        // one of its messages ends it or a quit message arrives.
        if (dialog.Open(nullptr, owner, true)) {
            MSG msg;
            while (!dialog.Ended()) {
                if (!GetMessage(&msg, nullptr, 0, 0)) {
                    // GetMessage has consumed the quit message, so it is posted again for the loop
                    // outside this one. The dialog itself ends with -1.
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    dialog.EndDialog(-1);
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            result = dialog.Result();
            dialog.Shut();
        }
    } else {
        result = B().RunModal(dialog, owner, TakeDialogStep(dialog.TemplateId()));
    }
    {
        std::lock_guard lk(S().m);
        S().openDialogs--;
    }
    RecordDialog(dialog, CallKind::Dialog);
    return result;
}

bool ShowModeless(Dialog& dialog, HWND owner) {
    std::function<void(Dialog&)> step;
    {
        // A modeless dialog is driven, not closed, by its script.
        Service& s = S();
        std::lock_guard lk(s.m);
        // A callback for the exact id replaces one found for id 0, and the reverse is prevented by
        // the test on step, so the order in the list does not matter. Queued presses are not
        // looked at here.
        for (const DialogScript& c : s.dialogCallbacks)
            if (c.dialogId == dialog.TemplateId() || (!step && c.dialogId == 0)) step = c.step;
    }
    return B().ShowModeless(dialog, owner, step);
}

}  // namespace detail

// ---- file and folder dialogs ----

namespace {

// The next queued path answer, or none.
std::function<std::optional<std::string>()> TakePathAnswer(std::deque<std::optional<std::string>>& queue) {
    std::lock_guard lk(S().m);
    // A null function means that nothing was scripted, which differs from an answer without a
    // path, a scripted cancel.
    if (queue.empty()) return nullptr;
    auto answer = [path = queue.front()] { return path; };
    queue.pop_front();
    return answer;
}

void RecordPath(CallKind kind, HWND owner, std::string_view title, const std::optional<std::string>& path,
                DWORD flags) {
    CallRecord r;
    r.kind = kind;
    r.owner = owner;
    r.caption = title;
    r.text = path.value_or(std::string());
    r.style = flags;
    r.result = path ? 1 : 0;
    Record(std::move(r));
}

}  // namespace

std::vector<std::string> ShowFileDialogFiles(const FileDialogRequest& request) {
    // Several files can be chosen only when opening; a save request ignores the flag.
    const bool several = !request.save && (request.flags & OFN_ALLOWMULTISELECT);
    // Scripted choices are taken one a call while the dialog is open.
    std::function<std::vector<std::string>()> answers;
    {
        std::lock_guard lk(S().m);
        if (!S().fileAnswers.empty())
            answers = [several] {
                // Takes the lock itself, as it runs later, from inside the back end. An empty
                // queue then counts as cancelled, while extra paths are cut when one file is
                // expected.
                std::lock_guard lk(S().m);
                if (S().fileAnswers.empty()) return std::vector<std::string>();
                std::vector<std::string> paths = std::move(S().fileAnswers.front());
                S().fileAnswers.pop_front();
                if (!several && paths.size() > 1) paths.resize(1);
                return paths;
            };
    }
    // Completes and checks the chosen paths in place, so the caller receives names with the
    // extension added. The first refusal rejects the whole choice and leaves the dialog open for
    // another.
    const auto accept = [&request](std::vector<std::string>& paths) {
        for (std::string& path : paths) {
            if (!request.defaultExt.empty()) {
                const size_t name = path.find_last_of("\\/");
                const size_t dot = path.find_last_of('.');
                // A dot before the last separator belongs to a directory: "dir.d/report" with the
                // default extension "txt" becomes "dir.d/report.txt".
                if (dot == std::string::npos || (name != std::string::npos && dot < name))
                    path += "." + request.defaultExt;
            }
            if (!request.check) continue;
            const std::string refusal = request.check(path);
            if (refusal.empty()) continue;
            // The refusal goes through the normal message box, so it is recorded and uses up a
            // scripted box answer if one is queued.
            MessageBox(request.owner, refusal.c_str(), request.checkCaption.c_str(), MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        return true;
    };
    std::vector<std::string> paths = B().FileDialog(request, answers, accept);
    CallRecord r;
    r.kind = CallKind::FileDialog;
    r.owner = request.owner;
    r.caption = request.title;
    for (const std::string& path : paths) r.text += (r.text.empty() ? "" : "\n") + path;
    r.style = request.flags;
    r.result = paths.empty() ? 0 : 1;
    Record(std::move(r));
    return paths;
}

std::optional<std::string> ShowFileDialog(const FileDialogRequest& request) {
    std::vector<std::string> paths = ShowFileDialogFiles(request);
    // Should the request allow several files, the first one is returned and the others are
    // dropped.
    if (paths.empty()) return std::nullopt;
    return std::move(paths.front());
}

std::optional<std::string> BrowseForFolder(HWND owner, std::string_view title, std::string_view initialDir) {
    std::optional<std::string> path =
        B().FolderDialog(owner, std::string(title), std::string(initialDir), TakePathAnswer(S().folderAnswers));
    RecordPath(CallKind::FolderDialog, owner, title, path, 0);
    return path;
}

// ---- the rest ----

namespace {
// Shows or takes away the wait cursor when the count passes zero.
void WaitCursorCounted(int step) {
    bool change;
    {
        std::lock_guard lk(S().m);
        // An end without a matching begin is ignored, which keeps the count from going negative.
        if (step < 0 && S().waitCursor == 0) return;
        const int before = S().waitCursor;
        S().waitCursor += step;
        // Two begins followed by two ends reach the back end twice, at the first begin and the
        // last end. The calls between just move the count and leave no record.
        change = before == 0 || S().waitCursor == 0;
    }
    if (!change) return;
    B().WaitCursor(step > 0);
    CallRecord r;
    r.kind = CallKind::WaitCursor;
    r.result = step > 0 ? 1 : 0;
    Record(std::move(r));
}
}  // namespace

void BeginWaitCursor() { WaitCursorCounted(1); }

void EndWaitCursor() { WaitCursorCounted(-1); }

void PumpEvents() {
    PumpMessages();
    B().Pump();
}

// Waits on the calling thread while its messages are still served, and returns false on timeout. A
// timeout of 0 still pumps once and asks done twice.
bool WaitServing(const std::function<bool()>& done, DWORD timeoutMs) {
    constexpr DWORD kSliceMs = 10;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (done()) return true;
        PumpEvents();
        // The messages just handled may have fulfilled the condition, so it is asked again before
        // sleeping or giving up.
        if (done()) return true;
        DWORD slice = kSliceMs;
        if (timeoutMs != INFINITE) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            if (waited >= static_cast<long long>(timeoutMs)) return false;
            // The last sleep is cut to the time left: with a timeout of 25 ms and 20 ms gone, it
            // is 5 ms. The test above ensures that the subtraction cannot wrap.
            slice = std::min<DWORD>(slice, timeoutMs - static_cast<DWORD>(waited));
        }
        // Wakes early for the thread's window messages; the toolkit's
        // events wait for the end of the slice.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT);
    }
}

void CallOnUiThread(const std::function<void()>& fn) { B().Call(fn); }

bool SaveScreenshot(const std::string& pngPath, const Dialog* dialog) { return B().Screenshot(pngPath, dialog); }

std::optional<ShownDialog> DescribeShown(const Dialog& dialog) { return B().Describe(dialog); }

// An empty result means that nothing is scripted; an answer is removed as it is read.
std::optional<int> TakePopupMenuAnswer() {
    std::lock_guard lk(S().m);
    if (S().popupAnswers.empty()) return std::nullopt;
    const int id = S().popupAnswers.front();
    S().popupAnswers.pop_front();
    return id;
}

// The next three functions share one back-end call. Its fourth argument is the number of left
// clicks, -1 for a right click or 0 for a key, and the fifth is the key.
bool ClickOnScreen(const Dialog& dialog, int id, Point p, bool twice) { return B().Input(dialog, id, p, twice ? 2 : 1, 0); }

bool KeyOnScreen(const Dialog& dialog, int id, int virtualKey) { return B().Input(dialog, id, {}, 0, virtualKey); }

bool RightClickOnScreen(const Dialog& dialog, int id, Point p) { return B().Input(dialog, id, p, -1, 0); }

namespace {
// Without a font: half the point size in pixels at 96 dots per inch; the
// dialogs' own size (0) is the classic 7 pixels.
int FixedCharWidth(int pointSize) { return pointSize > 0 ? (pointSize * 96 / 72 + 1) / 2 : 7; }
}  // namespace

int AverageCharWidth(int pointSize) {
    const int width = B().AverageCharWidth(pointSize);
    // A width of zero or less means that the back end cannot measure. At 9 points the fixed value
    // is 6: 12 pixels of height, plus one, halved.
    return width > 0 ? width : FixedCharWidth(pointSize);
}

int TextWidth(std::string_view text, int pointSize) {
    const int width = B().TextWidth(text, pointSize);
    // Zero is a proper width for empty text, so the estimate is used just for text that has
    // characters. It counts bytes: five at 9 points make 30 pixels.
    return width > 0 || text.empty() ? width : static_cast<int>(text.size()) * FixedCharWidth(pointSize);
}

std::string BackendName() { return B().Name(); }

bool SelectBackend(std::string_view name) {
    std::string error;
    // Found before the lock is taken, so a toolkit may be loaded even when the switch is then
    // refused because a modal dialog is running.
    Backend* b = ByName(name, &error);
    if (!b) return false;
    std::lock_guard lk(S().m);
    if (S().openDialogs > 0) return false;
    S().backend = b;
    return true;
}

}  // namespace plat::ui

namespace win {

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    using namespace plat::ui;
    MessageBoxRequest request;
    // A handle that no longer names a window is dropped, and the box is shown without an owner.
    request.owner = owner && IsWindow(owner) ? owner : nullptr;
    request.text = text ? text : "";
    request.caption = caption ? caption : "Error";
    request.style = type;
    std::function<int()> answer;
    {
        std::lock_guard lk(S().m);
        // A queued answer comes before the callback and serves one box. The callback stays for
        // later boxes and gets its own copy of the request.
        if (!S().boxAnswers.empty()) {
            answer = [v = S().boxAnswers.front()] { return v; };
            S().boxAnswers.pop_front();
        } else if (S().boxCallback) {
            answer = [cb = S().boxCallback, request] { return cb(request); };
        }
    }
    // Called without the lock, so a callback may queue answers or open another box. Nested boxes
    // are recorded before this one, because the record follows the result.
    const int result = B().MessageBox(request, answer);
    CallRecord r;
    r.kind = CallKind::MessageBox;
    r.owner = request.owner;
    r.caption = request.caption;
    r.text = request.text;
    r.style = type;
    r.result = result;
    Record(std::move(r));
    return result;
}

BOOL MessageBeep(UINT type) {
    using namespace plat::ui;
    B().Beep(type);
    CallRecord r;
    r.kind = CallKind::Beep;
    r.style = type;
    r.result = 1;
    Record(std::move(r));
    return TRUE;
}

}  // namespace win
