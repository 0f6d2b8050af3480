// The UI service: message boxes, dialogs, the file and folder dialogs, the
// wait cursor and beeps, shown by one of two back ends.
//
//  - headless (the default): nothing is shown; every call is answered from
//    the script (below) or, without one, as a user pressing Enter or
//    closing the window would answer it;
//  - wx: real windows (GTK 3), loaded from qsUiWx.so on first use, so a
//    program without windows never loads the toolkit.
// The environment variable QS_UI, else the machine setting "UI", names the
// back end ("headless" or "wx"); SelectBackend changes it while nothing is
// shown. A program with a toolkit application of its own selects "wx"
// once that application exists: from then on its main thread is the GUI
// thread, and the window messages of that thread are served by its
// toolkit loop. Every call is recorded with its texts (Calls()), whichever
// back end answers it.
//
// Dialogs are written once against a small model of our own: a template
// with the controls' ids, kinds, texts and places (dialog units), and a
// Dialog subclass with handlers (init, command, timer, close, any other
// message). The model keeps the state of the controls; the back end shows
// it. A shown dialog is also a window of the window layer (class
// "#32770", titled with its caption): FindWindow finds it, messages sent or
// posted to it reach its handlers on the thread that runs it, and its
// timers are window timers.
//
// Threads: the wx back end runs every window on the toolkit's one GUI
// thread. A caller on that thread runs inline; another thread's call is
// carried to it and waited for (while the caller keeps answering messages
// sent to its own windows); a process without a toolkit application gets a
// private GUI thread. The headless back end runs a dialog on the thread
// that shows it.
//
// The rule of the GUI thread: it never waits without serving the
// toolkit's own queue. A wait there for another thread (a worker, a thread
// that owns a window) goes through WaitServing, which serves both the
// window messages and the toolkit's events meanwhile, so that the calls the
// other thread carries to the GUI thread while it is waited for (a dialog,
// the wait cursor, a message box) run, and the windows keep drawing.
//
// Texts are bytes in the suite's code page, as everywhere in the suite;
// the wx back end converts them for the toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/ui_dialog.h"    // Dialog, PropertyPage, PropertySheet
#include "plat/ui_template.h"  // constants, templates, row layout
#include "win/controls.h"  // mouse and key messages, virtual keys
#include "win/gdi.h"
#include "win/icons.h"
#include "win/messages.h"
#include "win/types.h"

namespace win {

// Shows a message box owned by owner (may be null) and returns the button
// pressed; a null caption reads "Error". Through the UI service.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// 0xFFFFFFFF is the simple beep; otherwise an MB_ICON value.
BOOL MessageBeep(UINT type);

}  // namespace win

namespace plat::ui {

// ---- What a back end shows ----

// A control as the user sees it. Places are pixels on the screen.
struct ShownControl {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    Rect screen;
    bool shown = false;    // the control and every window around it show
    bool enabled = false;
    std::string text;      // its label or text
    std::string toolTip;
    bool hasImage = false; // a bitmap or icon in place of a label
    // Its label does not fit (wrapped lines counted); a combo box's shown
    // choice, or an item of a list box, does not fit its width.
    bool cut = false;
    // Tabs: the titles. Custom controls: the texts their drawing shows now.
    // List views: the texts of their rows as shown (an owner-drawn list's
    // as its owner drew them), row by row. List boxes: their items.
    std::vector<std::string> texts;
};

struct ShownDialog {
    bool shown = true;     // on the screen (not hidden)
    bool topLevel = true;  // false for a child dialog shown inside another
    Rect screen;           // the whole window
    Rect client;           // its client area
    Rect owner;            // the owner's window (the dialog around a child); empty without
    Rect display;          // the screen
    std::string title;
    std::vector<std::string> menus;  // the menu bar's titles
    std::vector<ShownControl> controls;
};

// What the back end shows of an open dialog; nullopt when it shows nothing.
std::optional<ShownDialog> DescribeShown(const Dialog& dialog);

// Input as a user gives it, through the display server, for window tests:
// the left button pressed and let go at p (pixels in control id, in the
// rows' coordinates for an owner-drawn list view (RowPoint); a double
// click when twice), or a key (a virtual key) pressed with the focus in the
// control. Returns once the toolkit has handled it; false when the back end
// shows nothing or the control is not shown.
bool ClickOnScreen(const Dialog& dialog, int id, Point p, bool twice = false);
// The right button pressed and let go at p.
bool RightClickOnScreen(const Dialog& dialog, int id, Point p);
// For back ends: the scripted answer to a popup menu, if there is one.
std::optional<int> TakePopupMenuAnswer();
bool KeyOnScreen(const Dialog& dialog, int id, int virtualKey);

// ---- Text metrics of the default GUI font ----

// The average character width in pixels at a point size, and the width of
// a text (a fixed metric when nothing is shown). Point size 0 is the size
// dialogs are shown in, so that a place in dialog units is
// units * AverageCharWidth(0) / 4 pixels across.
int AverageCharWidth(int pointSize);
int TextWidth(std::string_view text, int pointSize);

// ---- Requests ----

struct MessageBoxRequest {
    win::HWND owner = nullptr;
    std::string text;
    std::string caption;
    win::UINT style = 0;
};

struct FileDialogRequest {
    bool save = false;
    win::HWND owner = nullptr;
    std::string title;        // empty: the toolkit's "Open"/"Save As"
    std::string initialDir;
    std::string fileName;     // proposed name
    // "Text (*.txt)|*.txt|All Files (*.*)|*.*||": pairs of a description
    // and patterns separated by ';'.
    std::string filter;
    int filterIndex = 1;
    std::string defaultExt;   // added to a chosen name without an extension
    win::DWORD flags = 0;
    // A check of a chosen name (with its default extension): an empty text
    // takes the name; any other text is shown in a message box captioned
    // checkCaption, and the dialog stays open for another choice.
    std::function<std::string(const std::string& path)> check;
    std::string checkCaption = "Error";
};

// The buttons of a message box style, left to right, and the one Enter presses.
std::vector<int> MessageBoxButtons(win::UINT style);
int MessageBoxDefault(win::UINT style);

// The chosen file, or nullopt when cancelled. Each chosen name gets the
// default extension when it has none, and goes through the check.
std::optional<std::string> ShowFileDialog(const FileDialogRequest& request);
// The same for an open dialog that may take several files
// (OFN_ALLOWMULTISELECT in its flags): every chosen path, in the order
// chosen; empty when cancelled. Without the flag, or in a save dialog, at
// most one path. A choice of which the check refuses a name is refused
// whole, and the dialog stays open.
std::vector<std::string> ShowFileDialogFiles(const FileDialogRequest& request);
// The folder picker; the chosen folder, or nullopt when cancelled.
std::optional<std::string> BrowseForFolder(win::HWND owner, std::string_view title,
                                           std::string_view initialDir = {});

// The wait cursor, counted: shown while any BeginWaitCursor is not ended.
void BeginWaitCursor();
void EndWaitCursor();
class WaitCursor {
public:
    WaitCursor() { BeginWaitCursor(); }
    ~WaitCursor() { EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Handles what waits for the calling thread: its window messages and, on
// the GUI thread, the toolkit's events.
void PumpEvents();
// Waits until done() holds or timeoutMs passes (win::INFINITE: no limit);
// true when done() held. Meanwhile it handles what waits for the calling
// thread, as PumpEvents does, at least every 10 ms: the way a thread that
// may be the GUI thread waits for another. done() runs on the calling
// thread and only reads state.
bool WaitServing(const std::function<bool()>& done, win::DWORD timeoutMs);
// Runs fn on the GUI thread (inline without a toolkit) and waits.
void CallOnUiThread(const std::function<void()>& fn);

// Saves a picture of the dialog (or of the whole screen when dialog is
// null) as PNG; false when the back end shows nothing.
bool SaveScreenshot(const std::string& pngPath, const Dialog* dialog = nullptr);

// ---- Back ends ----

std::string BackendName();
// "headless" or "wx"; false (and no change) when unknown, unavailable, or
// while a dialog is open.
bool SelectBackend(std::string_view name);

// ---- Script and records ----

enum class CallKind { MessageBox, Dialog, ModelessDialog, FileDialog, FolderDialog, Beep, WaitCursor };

struct CallRecord {
    CallKind kind = CallKind::MessageBox;
    win::HWND owner = nullptr;
    int dialogId = 0;          // dialogs
    std::string caption;       // caption or title
    std::string text;          // message box text; chosen path (paths, one a line); initial folder
    win::UINT style = 0;       // message box style, file dialog flags, beep type
    int result = 0;            // button or dialog result; 1 for a chosen path, 0 cancelled
    std::vector<std::pair<int, std::string>> controls;  // dialogs: control texts at the end
};

std::vector<CallRecord> Calls();
void ClearCalls();

// Answers for the next calls, taken in order per kind; a callback serves
// every call of its kind that finds no queued answer. Callbacks run on the
// thread that shows the window, after it is shown (under wx a real window:
// a callback may take a screenshot). With neither, headless answers as a
// user pressing Enter would; wx waits for the user.
namespace script {
void AnswerMessageBox(int result);
void OnMessageBox(std::function<int(const MessageBoxRequest&)> callback);
// Presses the button `buttonId` of the next dialog `dialogId` (0: any).
void PressInDialog(int dialogId, int buttonId);
// Drives dialog `dialogId` (0: any): the callback acts on its controls and
// may end it. A scripted dialog still open afterwards gets WM_CLOSE, and
// ends with IDCANCEL when that does not end it.
void OnDialog(int dialogId, std::function<void(Dialog&)> callback);
void AnswerFileDialog(std::optional<std::string> path);
// Several files chosen at once (none: cancelled).
void AnswerFileDialog(std::vector<std::string> paths);
void AnswerFolder(std::optional<std::string> path);
// Chooses the command of the next popup menu a shown window opens (0: it
// closes without one); the menu is not shown.
void AnswerPopupMenu(int commandId);
// Forgets every queued answer and callback.
void Reset();
}  // namespace script

// The interface of a back end. A back end shows what it is given and
// applies the scripted step when there is one; recording and the script
// queues live in the service.
class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    // answer: the scripted answer, empty for the user's.
    virtual int MessageBox(const MessageBoxRequest& request, const std::function<int()>& answer) = 0;
    // Runs the dialog modally (Open, scripted step, wait, Shut); returns
    // the result.
    virtual int RunModal(Dialog& dialog, win::HWND owner, const std::function<void(Dialog&)>& step) = 0;
    virtual bool ShowModeless(Dialog& dialog, win::HWND owner, const std::function<void(Dialog&)>& step) = 0;
    // The dialog ended (from its own thread or another).
    virtual void Ended(Dialog& dialog) = 0;
    // The dialog's window and its custom controls' windows exist; called
    // before WM_INITDIALOG, on the dialog's thread.
    virtual void WindowsCreated(Dialog& dialog) { (void)dialog; }
    // The state of a control (id 0: caption or size) changed.
    virtual void Changed(Dialog& dialog, int id) = 0;
    // answer gives the scripted choices, one a call (no path: cancelled),
    // empty for the user's; accept takes a choice (completing its names) or
    // tells the user why not, and the dialog then stays open. The chosen
    // paths; none when cancelled. Several only with OFN_ALLOWMULTISELECT in
    // an open dialog's flags.
    virtual std::vector<std::string> FileDialog(const FileDialogRequest& request,
                                                const std::function<std::vector<std::string>()>& answer,
                                                const std::function<bool(std::vector<std::string>& paths)>& accept) = 0;
    virtual std::optional<std::string> FolderDialog(
        win::HWND owner, const std::string& title, const std::string& initialDir,
        const std::function<std::optional<std::string>()>& answer) = 0;
    virtual void Beep(win::UINT type) = 0;
    virtual void WaitCursor(bool on) = 0;
    virtual void Pump() = 0;
    virtual void Call(const std::function<void()>& fn) = 0;
    virtual bool Screenshot(const std::string& pngPath, const Dialog* dialog) = 0;
    // The default GUI font at a point size: its average character width
    // and a text's width in pixels; 0 when the back end has no font.
    virtual std::optional<ShownDialog> Describe(const Dialog& dialog) { (void)dialog; return std::nullopt; }
    // The dialog was asked to come to the front (SetForegroundWindow).
    virtual void BringToFront(Dialog& dialog) { (void)dialog; }
    virtual bool Input(const Dialog& dialog, int id, Point p, int clicks, int virtualKey) {
        (void)dialog, (void)id, (void)p, (void)clicks, (void)virtualKey;
        return false;
    }
    virtual int AverageCharWidth(int pointSize) { (void)pointSize; return 0; }
    virtual int TextWidth(std::string_view text, int pointSize) { (void)text; (void)pointSize; return 0; }
};

}  // namespace plat::ui
