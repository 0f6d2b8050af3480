// Part of plat/ui.h, which is the header to include: the vocabulary of the
// dialog model. Message box styles and results, the notifications and
// records that controls send, the control states and image lists of list
// and tree views, dialog templates (the controls' kinds, styles and
// places), and the row layout of list and tree views.
//
// The win:: values keep the window system's own numbers: the suite's code
// passes them on, stores them and compares them as numbers.
#pragma once

#include <string>
#include <vector>

#include "win/gdi.h"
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

}  // namespace win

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

}  // namespace plat::ui
