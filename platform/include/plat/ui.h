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

#include "win/controls.h"  // mouse and key messages, virtual keys
#include "win/gdi.h"
#include "win/icons.h"
#include "win/messages.h"
#include "win/types.h"

namespace win {

// Message box styles.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

// Results of message boxes and dialogs; also the ids of their buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Notification codes that dialog controls send with WM_COMMAND (high word).
constexpr WORD BN_CLICKED = 0;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD LBN_SELCHANGE = 1;  // list boxes and list views
constexpr WORD LBN_DBLCLK = 2;

// Notifications of list and tree views (WM_NOTIFY to the dialog; a control
// hook sees them first as OCM_NOTIFY). lParam points to the record.
constexpr UINT OCM_NOTIFY = 0x204E;
constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT TVN_SELCHANGING = static_cast<UINT>(-401);
constexpr UINT TVN_SELCHANGED = static_cast<UINT>(-402);
constexpr UINT TVC_UNKNOWN = 0;
constexpr UINT TVC_BYMOUSE = 1;

struct HTREEITEM__;
using HTREEITEM = HTREEITEM__*;

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
// TVN_SELCHANGING (answer non-zero to refuse) and TVN_SELCHANGED.
struct NMTREEVIEW {
    NMHDR hdr;
    UINT action;
    HTREEITEM itemOld;
    HTREEITEM itemNew;
};

// Owner-drawn rows. A list view with the owner-draw style (kOwnerDraw)
// asks for each row it shows with a draw request: OCM_DRAWITEM to its
// control hook first, WM_DRAWITEM (wParam: the control's id) to the dialog
// when the hook leaves it. lParam points to the record; hDC draws on the
// list, in the coordinates of its rows (GetRowRect), its text and
// background colours set to the list's text and text background colours.
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT OCM_DRAWITEM = 0x202B;
constexpr UINT ODT_LISTVIEW = 102;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
    UINT CtlType;     // ODT_LISTVIEW
    UINT CtlID;
    UINT itemID;      // the row
    UINT itemAction;  // ODA_DRAWENTIRE
    UINT itemState;   // ODS_SELECTED, ODS_FOCUS
    HWND hwndItem;    // the dialog's window (the list is none of its own)
    HDC hDC;
    RECT rcItem;      // the row's bounds
    ULONG_PTR itemData;
};

// Messages a list view takes (SendToControl): its colours (lParam a
// COLORREF; CLR_NONE for no background) and its image lists (wParam the
// LVSIL_* list, lParam the HIMAGELIST). The control's hook sees them
// first; the list keeps them unless the hook handles them.
constexpr UINT LVM_SETBKCOLOR = 0x1001;
constexpr UINT LVM_SETIMAGELIST = 0x1003;
constexpr UINT LVM_SETTEXTCOLOR = 0x1024;
constexpr UINT LVM_SETTEXTBKCOLOR = 0x1026;
// Column formats.
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;

// Item states of list and tree views: the state-image index in bits 12-15
// and the overlay image in bits 8-11.
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr UINT LVIS_CUT = 0x0004;
constexpr UINT LVIS_DROPHILITED = 0x0008;
constexpr UINT LVIS_OVERLAYMASK = 0x0F00;
constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }

// Image lists of list views (LVSIL_*) and tree views (TVSIL_*).
constexpr int LVSIL_NORMAL = 0;
constexpr int LVSIL_SMALL = 1;
constexpr int LVSIL_STATE = 2;
constexpr int TVSIL_NORMAL = 0;
constexpr int TVSIL_STATE = 2;

// Hit-test results.
constexpr UINT LVHT_NOWHERE = 0x0001;
constexpr UINT LVHT_ONITEMICON = 0x0002;
constexpr UINT LVHT_ONITEMLABEL = 0x0004;
constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMICON = 0x0002;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;

// Check states.
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;

// File dialog flags.
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;   // an open dialog takes several files
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

// Shows a message box owned by owner (may be null) and returns the button
// pressed; a null caption reads "Error". Through the UI service.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// 0xFFFFFFFF is the simple beep; otherwise an MB_ICON value.
BOOL MessageBeep(UINT type);

}  // namespace win

namespace plat {
class Surface;
}

namespace plat::ui {

// ---- Dialog templates ----

enum class ControlKind {
    Static,
    Edit,
    Button,         // push button
    DefaultButton,  // the push button that Enter presses
    CheckBox,
    Radio,
    GroupBox,
    ComboBox,
    ListBox,
    ListView,       // report view: columns and rows
    Progress,
    Animation,
    TreeView,       // items in a hierarchy, all shown expanded
    Icon,           // an icon (SetItemIcon), 32 x 32 pixels
    // Tabs over a page area (items: the tabs' titles; the selection: the
    // tab in front). Choosing a tab sends LBN_SELCHANGE. A child dialog
    // (DialogTemplate::child) of the dialog is shown in the page area.
    Tabs,
    // Up and down arrows beside the control before it in the template
    // (its buddy, an edit): a press sends WM_VSCROLL with SB_LINEUP or
    // SB_LINEDOWN and the new position; low, high and pos hold the range.
    Spin,
    // A window of the window layer that the program takes over (its
    // window procedure and painting are the program's): the dialog creates
    // it, a child of the dialog's window with the control's id, before
    // WM_INITDIALOG; GetDlgItem finds it. The toolkit back end shows it
    // and passes it paint, mouse, keyboard, focus and scroll messages.
    Custom,
};

// Control style flags.
enum : unsigned {
    kDisabled = 1u << 0,
    kHidden = 1u << 1,
    kReadOnly = 1u << 2,     // edit
    kPassword = 1u << 3,     // edit
    kMultiLine = 1u << 4,    // edit, static
    kGroup = 1u << 5,        // radio: starts a group
    kSorted = 1u << 6,       // combo and list box
    kDropDownList = 1u << 7, // combo: choose only, no typing
    kThreeState = 1u << 8,   // check box
    kCenter = 1u << 9,       // static: centred text
    kRight = 1u << 10,       // static: right-aligned text
    kBorder = 1u << 11,
    kOwnerDraw = 1u << 12,       // list view: its owner draws whole rows (full-row selection)
    kShowSelAlways = 1u << 13,   // list and tree views: the selection shows without the focus
    kPushLike = 1u << 14,        // check box: a button that stays pressed while checked
    kBold = 1u << 15,            // its text in the bold face of the dialog's font
    kNoHeader = 1u << 16,        // list view: no column headers above the rows
};

struct Rect {
    int x = 0, y = 0, cx = 0, cy = 0;
    bool operator==(const Rect&) const = default;
};

struct ControlTemplate {
    ControlTemplate() = default;
    ControlTemplate(ControlKind k, int i, std::string t, Rect r = {}, unsigned s = 0, int max = 0)
        : kind(k), id(i), text(std::move(t)), rect(r), style(s), maxLength(max) {}
    ControlKind kind = ControlKind::Static;
    int id = 0;
    std::string text;
    Rect rect;  // dialog units
    unsigned style = 0;
    int maxLength = 0;  // edit: the longest text the user can type; 0 none
};

struct DialogTemplate {
    int id = 0;  // the dialog's resource id: names it to scripts and records
    std::string caption;
    int cx = 0, cy = 0;  // dialog units
    std::vector<ControlTemplate> controls;
    // Never shown by any back end: DoModal runs a message loop on the
    // calling thread until the dialog ends (a window that only serves
    // messages).
    bool hidden = false;
    // Places and sizes in pixels rather than dialog units.
    bool pixels = false;
    // A popup with a thin frame and no caption bar, centred over its owner
    // (the caption still names its window).
    bool popup = false;
    // A page shown inside its owner: a modeless dialog whose window is a
    // child of the owner's window, shown in the page area of the owner's
    // Tabs control (or over the owner's client area when it has none).
    bool child = false;
};

// Where a point falls in a row of a list or tree view.
enum class RowPart { Bounds, StateIcon, Icon, Label };

// How rows of list and tree views are laid out, in pixels from the
// control's top left: each row kRowHeight high; a tree row indented by
// kTreeIndent per level; then the state image (when the control has a state
// image list), the image (when it has a small or normal list), each
// kRowImageSize wide, and the label, kLabelWidth wide.
constexpr int kRowHeight = 18;
constexpr int kTreeIndent = 19;
constexpr int kRowImageSize = 16;
constexpr int kLabelWidth = 200;

struct Point {
    int x = 0, y = 0;
};

struct HitInfo {
    int row = -1;                    // -1: none
    win::HTREEITEM item = nullptr;   // tree views
    win::UINT flags = 0;             // LVHT_* or TVHT_*
};

// ---- Dialogs ----

class Backend;

class Dialog {
public:
    explicit Dialog(DialogTemplate tmpl);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    // A dialog still open is closed without calling its handlers.
    virtual ~Dialog();

    // Shows the dialog and waits until it ends; returns the result given
    // to EndDialog, or -1 when it could not be shown (or the loop of a
    // hidden dialog met WM_QUIT, which is posted again).
    int DoModal(win::HWND owner = nullptr);
    // Shows the dialog and returns once OnInitDialog has run; the dialog
    // stays until EndDialog or Destroy.
    bool Create(win::HWND owner = nullptr);
    // Closes a modeless dialog without a result; waits until it is gone.
    void Destroy();
    // Ends the dialog with a result: a modal run returns it; a modeless
    // dialog closes. From any thread.
    void EndDialog(int result);

    bool IsOpen() const;
    int Result() const;
    win::HWND Handle() const;
    int TemplateId() const { return tmpl_.id; }
    const DialogTemplate& Template() const { return tmpl_; }
    // The dialog whose window hwnd is, or nullptr.
    static Dialog* FromHandle(win::HWND hwnd);

    // ---- The controls' state; any thread. Programmatic changes send no
    // notification. Unknown ids are ignored (getters give empty values).
    std::string GetCaption() const;
    void SetCaption(std::string_view text);
    // Hides or shows the dialog's window (a modal dialog stays modal and
    // running while hidden); disables or enables the whole dialog.
    void ShowDialog(bool show);
    bool IsDialogShown() const;
    void EnableDialog(bool enable);
    bool IsDialogEnabled() const;
    // A menu bar over the dialog's controls: menus of the window layer
    // (the dialog does not own them), each under a title. Before a menu
    // drops down the dialog gets WM_INITMENUPOPUP; a chosen item arrives as
    // WM_COMMAND with its id (code 0).
    struct MenuBarItem {
        std::string title;
        win::HMENU menu = nullptr;
    };
    void SetMenuBar(std::vector<MenuBarItem> bar);
    std::vector<MenuBarItem> GetMenuBar() const;
    void SetMenuBarTitle(int index, std::string_view title);
    // The icon of the dialog's window (its caption bar and task bar entry).
    void SetIcon(win::HICON icon);
    win::HICON GetIcon() const;
    std::string GetItemText(int id) const;
    void SetItemText(int id, std::string_view text);
    bool IsItemEnabled(int id) const;
    void EnableItem(int id, bool enable);
    bool IsItemVisible(int id) const;
    void ShowItem(int id, bool show);
    int GetCheck(int id) const;
    // A radio set to checked unchecks the other radios of its group.
    void SetCheck(int id, int state);
    // Combo and list boxes. AddString keeps a sorted box sorted and
    // returns the new item's index.
    int AddString(int id, std::string_view text);
    void ResetContent(int id);
    int GetCount(int id) const;
    std::string GetString(int id, int index) const;
    int FindStringExact(int id, std::string_view text) const;  // -1 when absent
    int GetCurSel(int id) const;                                  // -1 none
    void SetCurSel(int id, int index);
    void SetItemData(int id, int index, intptr_t data);
    intptr_t GetItemData(int id, int index) const;
    // List views. Widths in pixels; format LVCFMT_*.
    void InsertColumn(int id, int column, std::string_view title, int width, int format = win::LVCFMT_LEFT);
    int GetColumnCount(int id) const;
    int InsertRow(int id, int row, std::string_view firstCell);  // row past the end appends
    void SetCell(int id, int row, int column, std::string_view text);
    std::string GetCell(int id, int row, int column) const;
    void DeleteRow(int id, int row);
    void DeleteAllRows(int id);
    int GetRowCount(int id) const;
    int GetSelectedRow(int id) const;  // -1 none
    void SetSelectedRow(int id, int row);
    // Progress bars (range 0..100 unless set).
    void SetRange(int id, int low, int high);
    void SetPos(int id, int pos);
    int GetPos(int id) const;
    // Animations: a GIF file under any name. Open fails when the file is
    // not a readable GIF.
    bool OpenAnimation(int id, const std::string& path);
    void CloseAnimation(int id);
    void PlayAnimation(int id);                // all frames, repeating
    void StopAnimation(int id, bool showFirst);
    std::string AnimationFile(int id) const;
    bool IsAnimationPlaying(int id) const;
    // Places in dialog units.
    Rect GetItemRect(int id) const;
    void MoveItem(int id, const Rect& rect);
    void GetSize(int* cx, int* cy) const;
    void SetSize(int cx, int cy);
    // A control added to the dialog (shown at once when the dialog is);
    // false when its id is taken.
    bool AddControl(const ControlTemplate& control);
    // The control's style flags (k*); SetItemStyle adds and removes flags
    // and tells whether they changed.
    unsigned GetItemStyle(int id) const;
    bool SetItemStyle(int id, unsigned add, unsigned remove);
    // The tip shown while the pointer rests on the control ("" none).
    void SetItemToolTip(int id, std::string_view tip);
    // Icon controls; on buttons and check boxes the picture they show in
    // place of their text.
    void SetItemIcon(int id, win::HICON icon);
    win::HICON GetItemIcon(int id) const;

    // ---- List and tree views: image lists (LVSIL_*, TVSIL_*; the dialog
    // does not own them), item states (LVIS_*, TVIS_*) and images.
    void SetImageList(int id, int which, win::HIMAGELIST list);
    win::HIMAGELIST GetImageList(int id, int which) const;
    // A list row's state word; LVIS_SELECTED and LVIS_FOCUSED follow the
    // selection (setting them selects the row).
    win::UINT GetRowState(int id, int row, win::UINT mask) const;
    void SetRowState(int id, int row, win::UINT state, win::UINT mask);
    int GetRowImage(int id, int row) const;  // -1 none
    void SetRowImage(int id, int row, int image);

    // Tree views. Items are appended under their parent (null: at the top).
    win::HTREEITEM InsertTreeItem(int id, win::HTREEITEM parent, std::string_view text);
    void DeleteTreeItem(int id, win::HTREEITEM item);  // with its descendants
    std::string GetTreeItemText(int id, win::HTREEITEM item) const;
    enum class Tree { Root, Child, Next, Previous, Parent };
    // The first top item (Root), an item's first child, next or previous
    // sibling, or parent; null when there is none.
    win::HTREEITEM GetTreeItem(int id, win::HTREEITEM item, Tree relation) const;
    win::UINT GetTreeItemState(int id, win::HTREEITEM item, win::UINT mask) const;
    void SetTreeItemState(int id, win::HTREEITEM item, win::UINT state, win::UINT mask);
    win::HTREEITEM GetTreeSelection(int id) const;
    // Selects an item (null: none) as the tree does: TVN_SELCHANGING, which
    // may refuse, then the change and TVN_SELCHANGED. True when selected.
    bool SelectTreeItem(int id, win::HTREEITEM item, win::UINT action = win::TVC_UNKNOWN);

    // Rows of list and tree views (a tree's rows are its items in order,
    // depth first), laid out as the constants above say; a list view with
    // columns ends its labels at the first column's right edge and its rows
    // at the last column's.
    HitInfo HitTest(int id, Point p) const;
    Rect GetRowRect(int id, int row, RowPart part) const;  // pixels in the control; empty for no row
    int TreeItemRow(int id, win::HTREEITEM item) const;    // -1 unknown
    // The centre of a part of a row, for pressing it.
    Point RowPoint(int id, int row, RowPart part) const;

    // A hook that sees the control's messages first: the user's mouse
    // presses and keys, and the notifications the control sends to the
    // dialog (as OCM_NOTIFY). It answers true when it handled the message
    // (with the answer in *result): then neither the control's own handling
    // nor the dialog sees it. An empty hook removes it. Set and run on the
    // dialog's thread.
    using ControlHook = std::function<bool(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result)>;
    void SetControlHook(int id, ControlHook hook);
    // Sends a message to the control: its hook, then its own handling;
    // true when either handled it.
    bool SendToControl(int id, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result);

    // The control that has the keyboard focus as the back end last
    // reported it (UserFocused); 0 for none or not known.
    int GetFocusItem() const;
    // A list view's client area in pixels as shown (until a back end shows
    // it: its template's place, dialog units at the classic 7 x 13 font).
    void GetClientSize(int id, int* cx, int* cy) const;
    // Part of a list view's rows (pixels in their coordinates; null: all)
    // needs drawing again; the back end redraws the list. A request while
    // the list draws is part of that drawing.
    void InvalidateItem(int id, const Rect* area = nullptr);

    // Window timers of the dialog: WM_TIMER calls OnTimer.
    bool SetTimer(unsigned id, unsigned ms);
    void KillTimer(unsigned id);

    // ---- What a user does, for scripts and tests: each changes the state
    // and sends the control's notification to the dialog (WM_COMMAND), on
    // the dialog's thread.
    void Click(int id);                      // button; check box and radio toggle/check first
    void Type(int id, std::string_view text);  // edit: replaces the text, EN_CHANGE
    void Choose(int id, int index);          // combo, list box, list view: selection change
    void Close();                            // the close box: WM_CLOSE
    // A spin control's arrow pressed (delta +1 up, -1 down): see ControlKind::Spin.
    void Spin(int id, int delta);
    // The menu bar's menu at index dropped down (WM_INITMENUPOPUP); false
    // when there is none.
    bool OpenMenu(int index);
    // An item of the menu bar chosen: WM_COMMAND with its id, when the item
    // is there and not grey; true when sent.
    bool ChooseMenuItem(int id);
    // The left mouse button pressed and let go at p (pixels in the
    // control): WM_LBUTTONDOWN and WM_LBUTTONUP through the control's hook;
    // on its own a list or tree view selects the row pressed (a tree also
    // sends NM_CLICK).
    void MouseClick(int id, Point p);
    // A key pressed in the control: WM_KEYDOWN through its hook.
    void KeyPress(int id, int key);

    // ---- For back ends.
    struct Control;
    // Runs fn on the dialog's thread and waits.
    void RunOnDialogThread(const std::function<void()>& fn);
    // Creates the dialog's window on the calling thread (which then runs
    // the dialog) and sends WM_INITDIALOG; false when creation failed.
    bool Open(Backend* view, win::HWND owner, bool modal);
    // Destroys the window (WM_DESTROY reaches OnDestroy) and forgets the view.
    void Shut();
    // The back end's own data for the view.
    void* ViewData() const { return viewData_; }
    void SetViewData(void* data) { viewData_ = data; }
    // A copy of one control's state, or of all.
    bool ControlState(int id, Control* out) const;
    std::vector<Control> Controls() const;
    bool IsModal() const;
    bool Ended() const;
    // The toolkit's user changed a control: the state is updated, the
    // notification sent. For check boxes, state is the new check.
    void UserEdited(int id, std::string_view text);
    void UserChecked(int id, int state);
    void UserSelected(int id, int index);
    void UserClicked(int id);
    void UserSpun(int id, int delta);
    // The focus moved to control id (0: to no control the back end
    // reports): WM_KILLFOCUS to the hook of the one that had it, then
    // WM_SETFOCUS to the hook of the new one (wParam 0: neither is a window
    // of its own).
    void UserFocused(int id);
    // A list view is shown with a client area of cx x cy pixels: WM_SIZE to
    // its hook when that changed.
    void UserSized(int id, int cx, int cy);
    // Draws the rows of owner-drawn list view id that meet area (pixels in
    // the rows' coordinates) on surface, row (0, 0) at origin in the
    // surface: WM_PAINT to the control's hook first, then a draw request
    // per row. Returns the rows drawn; 0 for a list that is not owner-drawn.
    int DrawRows(int id, plat::Surface& surface, win::POINT origin, const Rect& area);

protected:
    virtual bool OnInitDialog() { return true; }
    // A control's notification. The default: IDOK calls OnOK, IDCANCEL
    // OnCancel; others do nothing. True when handled.
    virtual bool OnCommand(int id, int code);
    virtual void OnOK() { EndDialog(win::IDOK); }
    virtual void OnCancel() { EndDialog(win::IDCANCEL); }
    virtual void OnTimer(unsigned id) { (void)id; }
    // The close box (WM_CLOSE); the default is OnCancel.
    virtual void OnClose() { OnCancel(); }
    virtual void OnDestroy() {}
    // Any other message sent or posted to the dialog's window. True when
    // handled, with the answer in *result.
    virtual bool OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result);

public:
    struct Item {
        std::string text;
        intptr_t data = 0;
    };
    struct Column {
        std::string title;
        int width = 0;
        int format = win::LVCFMT_LEFT;
    };
    struct TreeItem {
        win::HTREEITEM handle = nullptr;
        win::HTREEITEM parent = nullptr;
        std::string text;
        win::UINT state = 0;  // TVIS_* bits other than the selection
    };
    struct Control {
        ControlTemplate tmpl;
        std::string text;
        bool enabled = true;
        bool visible = true;
        int check = 0;
        std::vector<Item> items;
        int selection = -1;
        std::vector<Column> columns;
        std::vector<std::vector<std::string>> rows;
        int low = 0, high = 100, pos = 0;
        std::string animation;
        bool playing = false;
        // List views: a state word and an image per row; image lists.
        std::vector<win::UINT> rowStates;
        std::vector<int> rowImages;
        win::HIMAGELIST imageLists[3] = {nullptr, nullptr, nullptr};
        // Tree views: the items depth first; the selected item.
        std::vector<TreeItem> treeItems;
        win::HTREEITEM treeSelection = nullptr;
        uintptr_t nextTreeItem = 1;
        win::HICON icon = nullptr;  // icon controls
        std::string toolTip;
        // List views: colours (LVM_SET*COLOR) and the client area as shown.
        win::COLORREF textColor = win::GetSysColor(win::COLOR_WINDOWTEXT);
        win::COLORREF textBkColor = win::GetSysColor(win::COLOR_WINDOW);
        win::COLORREF bkColor = win::GetSysColor(win::COLOR_WINDOW);
        int clientCx = 0, clientCy = 0;
        bool drawing = false;  // its rows are being drawn
    };

private:
    static win::LRESULT DialogProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
    // A control's state as its template starts it (places in pixels or dialog units).
    static Control NewControl(const ControlTemplate& tmpl, bool pixels);
    static bool RegisterWindowClass();
    static bool RegisterCustomClass();
    Control* Find(int id);
    const Control* Find(int id) const;
    void Changed(int id);
    void Notify(int id, int code);
    // A WM_NOTIFY of a control: its hook first, then the dialog.
    win::LRESULT NotifyParent(int id, win::NMHDR* header);
    bool DefaultControlMessage(int id, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);

    DialogTemplate tmpl_;
    mutable std::mutex m_;
    std::vector<Control> controls_;
    std::string caption_;
    win::HICON icon_ = nullptr;
    std::vector<MenuBarItem> menuBar_;
    bool shown_ = true;
    bool enabled_ = true;
    int cx_, cy_;
    win::HWND hwnd_ = nullptr;
    Backend* view_ = nullptr;
    void* viewData_ = nullptr;
    bool modal_ = false;
    bool ended_ = false;
    int result_ = -1;
    std::vector<std::pair<int, ControlHook>> hooks_;  // used on the dialog's thread
    int focus_ = 0;
};

// ---- Property sheets ----

class PropertySheet;

// One page of a property sheet: controls in dialog units, placed in the
// sheet's page area. The ids of all pages of a sheet must differ.
class PropertyPage {
public:
    explicit PropertyPage(DialogTemplate tmpl) : tmpl_(std::move(tmpl)), title_(tmpl_.caption) {}
    PropertyPage(const PropertyPage&) = delete;
    PropertyPage& operator=(const PropertyPage&) = delete;
    virtual ~PropertyPage() = default;

    const DialogTemplate& Template() const { return tmpl_; }
    // The page's title: the sheet's caption shows it while the page is active.
    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }
    // The sheet that shows the page, or nullptr.
    PropertySheet* Sheet() const { return sheet_; }

    // The page becomes active; false keeps it from being shown.
    virtual bool OnSetActive() { return true; }
    // The page is about to be left; false keeps it active.
    virtual bool OnKillActive() { return true; }

private:
    friend class PropertySheet;
    DialogTemplate tmpl_;
    std::string title_;
    PropertySheet* sheet_ = nullptr;
};

// A property sheet. As a wizard: the active page's controls above a row
// of Back, Next, Cancel and Help buttons; Back and Next move to the
// neighbouring page (the page left may refuse); Cancel ends with IDCANCEL.
// As a tabbed sheet: tabs over the page area (choosing a tab moves to its
// page, which the page left may refuse) and the same buttons below, Back,
// Next and Help hidden.
class PropertySheet : public Dialog {
public:
    static constexpr int kBack = 12323;
    static constexpr int kNext = 12324;
    static constexpr int kHelp = 9;
    static constexpr int kCancel = win::IDCANCEL;
    static constexpr int kTabs = 12320;

    enum class Style { Wizard, Tabs };
    // dialogId names the sheet to scripts and records.
    explicit PropertySheet(std::string caption, int startPage = 0, int dialogId = 0, Style style = Style::Wizard);

    // Before the sheet is shown.
    void AddPage(PropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return active_; }
    PropertyPage* GetActivePage() const { return GetPage(active_); }
    // Leaves the active page (when it agrees) for another; true when moved.
    bool SetActivePage(int index);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    void ShowPage(int index, bool show);
    Style style_;
    std::string caption_;
    std::vector<PropertyPage*> pages_;
    int start_;
    int active_ = -1;
};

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
