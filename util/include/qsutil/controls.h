// List and tree controls with check boxes drawn as state images, and an
// image list that finds its icons by the caller's own ids.
//
// The controls wrap a list or tree view of a dialog of the UI service
// (plat/ui.h): SubclassDlgItem binds one, on the dialog's thread, and from
// then on the control sees the view's mouse presses, keys and
// notifications first. State images: 0 blank, 1 empty box, 2 check mark,
// 3 grey check mark, 4 green check mark, 5 red cross; check state v is shown
// with image v.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "qsutil/result.h"
#include "win/icons.h"

enum RCHECKSTATUS : uint32_t {
    RCS_UNCHECKED = 1,
    RCS_CHECKED = 2,
    RCS_PARTIALLY_CHECKED = 3,
};

// The six state images, 16 x 16, in an image list of their own; null when
// the list cannot be made. The caller destroys it.
win::HIMAGELIST CreateCheckStateImages();

class CRListCtrl {
public:
    CRListCtrl() = default;
    CRListCtrl(const CRListCtrl&) = delete;
    CRListCtrl& operator=(const CRListCtrl&) = delete;
    // Unbinds from the view and frees the state images.
    virtual ~CRListCtrl();

    // Binds to list view id of the dialog; false when it has no such control.
    bool SubclassDlgItem(int id, plat::ui::Dialog* dialog);

    // Makes the state images and gives them to the view. 0.
    RRETURNCODE LoadStateIcons();
    // The check state of an item: state images 2 to 4 give 1 to 3; any
    // other image, and a negative item, give unchecked.
    RCHECKSTATUS GetCheckState(int item) const;
    // Shows state image v + 1; 1 for a negative item, else 0.
    RRETURNCODE SetCheckState(int item, RCHECKSTATUS state);
    // Checked becomes unchecked, anything else checked.
    void ToggleState(int item);
    RRETURNCODE SetCheckStateForAllItems(RCHECKSTATUS state);
    // The items in the checked state.
    int GetCheckCount() const;

    // Full-row selection: the rows are drawn selected over their whole
    // width (the view's owner-drawn rows). Non-zero when the style changed.
    int SetFullRowSel(int on);
    int GetFullRowSel() const { return fullRowSel_; }
    // While state icons are disabled, a press on one beeps instead of
    // toggling.
    void EnableStateIcon(int enable) { stateIconEnabled_ = enable; }
    int GetStateIconEnableStatus() const { return stateIconEnabled_; }

    int GetDlgCtrlID() const { return id_; }
    plat::ui::Dialog* GetParent() const { return dialog_; }

    // A text cut to fit width pixels with offset to spare: the text as it
    // is when it fits, else its first characters followed by "..." (at
    // least the first character). extent gives a text's width.
    static CString MakeShortString(const std::function<int(std::string_view)>& extent, const char* text, int width,
                                   int offset);

protected:
    // A press on the view: on a state image it toggles the item.
    virtual void OnLButtonDown(win::UINT flags, plat::ui::Point point);
    // Space toggles the first selected item.
    virtual void OnKeyDown(win::UINT key, win::UINT repeat, win::UINT flags);
    // Draws one row while full-row selection is on: selected rows in the
    // selection colours over the whole row (to the client area's right edge),
    // others on the text background colour; the state image, the small
    // image, and each column's text cut with "..." to fit.
    virtual void DrawItem(const win::DRAWITEMSTRUCT* item);

    // What the view tells the control: its client size, a paint, the focus
    // coming and going, its colours and image lists set.
    void OnSize(win::UINT type, int cx, int cy);
    void OnPaint();
    void OnSetFocus();
    void OnKillFocus();
    void OnSetTextColor(win::COLORREF color) { textColor_ = color; }
    void OnSetTextBkColor(win::COLORREF color) { textBkColor_ = color; }
    void OnSetBkColor(win::COLORREF color) { bkColor_ = color; }
    void OnSetImageList(int which, win::HIMAGELIST list);

private:
    bool OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result);
    // The row's rectangle from its label's left edge to its right end
    // (widened to the client area's right edge when asked).
    plat::ui::Rect RowRect(int row, bool widen) const;
    // Marks the focused and the selected rows for drawing again (the
    // selection shows only with the focus).
    void RepaintSelectedItems();

    plat::ui::Dialog* dialog_ = nullptr;
    int id_ = 0;
    win::HIMAGELIST stateImages_ = nullptr;
    int fullRowSel_ = 0;
    int stateIconEnabled_ = 1;
    win::COLORREF textColor_ = win::GetSysColor(win::COLOR_WINDOWTEXT);
    win::COLORREF textBkColor_ = win::GetSysColor(win::COLOR_WINDOW);
    win::COLORREF bkColor_ = win::GetSysColor(win::COLOR_WINDOW);
    int clientWidth_ = 0;
    int extendToClientWidth_ = 1;
    int stateImageWidth_ = 0;
};

class CRTreeCtrl {
public:
    CRTreeCtrl() = default;
    CRTreeCtrl(const CRTreeCtrl&) = delete;
    CRTreeCtrl& operator=(const CRTreeCtrl&) = delete;
    virtual ~CRTreeCtrl();

    bool SubclassDlgItem(int id, plat::ui::Dialog* dialog);

    RRETURNCODE LoadStateIcons();
    // The item's state image (0 when it has none); unchecked for null.
    RCHECKSTATUS GetCheckState(win::HTREEITEM item) const;
    // Shows state image v and calls CheckStateChanged(item, v); 1 for null.
    RRETURNCODE SetCheckState(win::HTREEITEM item, RCHECKSTATUS state);
    // SetCheckState on every descendant, depth first. 0.
    RRETURNCODE SetCheckStateForAllChildren(win::HTREEITEM item, RCHECKSTATUS state);
    // Adds the descendants to count and the checked ones to checked (the
    // caller starts both at 0). 0.
    RRETURNCODE GetCheckCount(win::HTREEITEM item, int& count, int& checked) const;

    int GetDlgCtrlID() const { return id_; }
    plat::ui::Dialog* GetParent() const { return dialog_; }

protected:
    // Hooks for a derived class.
    virtual int IsOkToLeaveItem(win::HTREEITEM item) { (void)item; return 1; }
    virtual int IsOkToSelectItem(win::HTREEITEM item) { (void)item; return 1; }
    virtual void ItemSelectionChanged(win::HTREEITEM oldItem, win::HTREEITEM newItem) { (void)oldItem; (void)newItem; }
    virtual void CheckStateChanged(win::HTREEITEM item, RCHECKSTATUS state) { (void)item; (void)state; }
    virtual void CheckStateChanged() {}

    // Check changes spread to the children and up to the parents.
    int m_bPropagateDown = 1;
    int m_bPropagateUp = 1;

private:
    bool OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result);
    bool OnLButtonDown(plat::ui::Point point);
    bool OnLButtonUp(plat::ui::Point point);

    plat::ui::Dialog* dialog_ = nullptr;
    int id_ = 0;
    win::HIMAGELIST stateImages_ = nullptr;
    win::HTREEITEM pressed_ = nullptr;  // the item whose state image was pressed last
};

class CRImageList {
public:
    CRImageList() = default;
    CRImageList(const CRImageList&) = delete;
    CRImageList& operator=(const CRImageList&) = delete;
    virtual ~CRImageList();

    // The image list of cx x cy images (ImageList_Create); false on failure.
    bool Create(int cx, int cy, win::UINT flags, int initial, int grow);
    win::HIMAGELIST GetSafeHandle() const { return list_; }

    // Appends the icon; its index is kept under the id (a 16-bit number).
    // 2 when it cannot be added.
    RRETURNCODE AddIcon(int id, win::HICON icon);
    // The icon of an icon file at size x size pixels, or the system's
    // IDI_WINLOGO icon when the file gives none.
    RRETURNCODE AddIcon(int id, int size, const char* file);
    // The image index kept under the id; 2 (index untouched) when none.
    RRETURNCODE GetIconIndex(int id, int& index) const;
    // A new icon of the id's image (the caller destroys it); 2 and null when
    // the id is unknown.
    RRETURNCODE ExtractIconForId(int id, win::HICON& icon) const;

private:
    RRETURNCODE Add(int id, win::HICON icon);
    win::HIMAGELIST list_ = nullptr;
    std::map<win::WORD, int> indexes_;
};
