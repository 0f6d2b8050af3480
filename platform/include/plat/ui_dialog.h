// Part of plat/ui.h, which is the header to include: the dialog model.
// Dialog (its controls' state, its window and its handlers), PropertyPage
// and PropertySheet. plat/ui.h says which back end shows them and on which
// thread.
//
// The model keeps the controls' state under its own lock: any thread may
// read and change it. Handlers, control hooks and the dialog's window run
// on the dialog's thread only; RunOnDialogThread carries a call there.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat/ui_template.h"
#include "win/controls.h"
#include "win/gdi.h"
#include "win/icons.h"
#include "win/types.h"

namespace plat {
class Surface;
}

namespace plat::ui {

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

}  // namespace plat::ui
