// The dialog model's list and tree views: item states, image lists, tree
// items, row layout and hit tests, control hooks and the user's presses.
#include <algorithm>

#include "plat/surface.h"
#include "plat/ui.h"
#include "win/window.h"

namespace plat::ui {

using namespace win;

namespace {

// Lists and trees live as plain records inside the dialog, and the code here reads, changes, lays
// out and hit-tests those records under m_. A change releases the lock before it calls Changed,
// the notification handlers or the hooks. Input comes in through SendToControl, which offers a
// message to the control's hook and then to DefaultControlMessage, where a press becomes a hit
// test and then a selection. Notifications leave through NotifyParent, again hook first and then
// the dialog window. Hit tests, row rectangles and drawing share the geometry that Layout
// computes, so they agree on where a row lies.
constexpr UINT TVHT_ONITEMRIGHT = 0x0020;

// The selection bits that follow a list's selection rather than its states.
constexpr UINT kSelectionBits = LVIS_SELECTED | LVIS_FOCUSED;

using TreeItems = std::vector<Dialog::TreeItem>;

// Linear search; the index found is also the item's row number, because a tree gives a row to each
// stored item. An unknown handle gives -1.
int IndexOf(const TreeItems& items, HTREEITEM item) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].handle == item) return static_cast<int>(i);
    return -1;
}

// Counts the steps along the parent links, with a search per step: a root has depth 0, its child
// 1. A parent that is not in the list ends the walk uncounted.
int Depth(const TreeItems& items, size_t index) {
    int depth = 0;
    for (HTREEITEM p = items[index].parent; p; ++depth) {
        const int i = IndexOf(items, p);
        if (i < 0) break;
        p = items[static_cast<size_t>(i)].parent;
    }
    return depth;
}

// The end of an item's subtree: the first index after it whose depth is not
// greater (items are kept depth first).
size_t SubtreeEnd(const TreeItems& items, size_t index) {
    const int depth = Depth(items, index);
    // With depths 0, 1, 2, 1, 0 the subtree of index 1 ends at 3; a leaf's ends right after it.
    size_t end = index + 1;
    while (end < items.size() && Depth(items, end) > depth) ++end;
    return end;
}

// Decides whether rows reserve an icon column. A tree looks at its normal list, a list view at
// either the small or the normal one.
bool HasImages(const Dialog::Control& c) {
    return c.imageLists[c.tmpl.kind == ControlKind::TreeView ? TVSIL_NORMAL : LVSIL_SMALL] != nullptr ||
           (c.tmpl.kind == ControlKind::ListView && c.imageLists[LVSIL_NORMAL] != nullptr);
}

// Tree items count whether or not they are expanded. Other kinds have no rows, so HitTest and
// GetRowRect turn down any position in them.
int RowCount(const Dialog::Control& c) {
    if (c.tmpl.kind == ControlKind::TreeView) return static_cast<int>(c.treeItems.size());
    if (c.tmpl.kind == ControlKind::ListView) return static_cast<int>(c.rows.size());
    return 0;
}

// Apart from top, the fields are right edges, running left to right. Each part starts where the
// one before it ends, so two equal edges mean the part is absent.
struct RowLayout {
    int top, indentEnd, stateEnd, iconEnd, labelEnd, end;
};

// The caller holds m_ and has checked row against RowCount, since a tree's row indexes treeItems
// directly.
RowLayout Layout(const Dialog::Control& c, int row) {
    RowLayout l{};
    l.top = row * kRowHeight;
    l.indentEnd = c.tmpl.kind == ControlKind::TreeView ? Depth(c.treeItems, static_cast<size_t>(row)) * kTreeIndent : 0;
    // The state list has the same index for trees as for list views, so one test serves both.
    l.stateEnd = l.indentEnd + (c.imageLists[LVSIL_STATE] ? kRowImageSize : 0);
    l.iconEnd = l.stateEnd + (HasImages(c) ? kRowImageSize : 0);
    l.labelEnd = l.iconEnd + kLabelWidth;
    l.end = l.labelEnd;
    // Columns of 80 and 40 without images put labelEnd at 80 and end at 120. If the first column
    // is narrower than the images, the label shrinks to zero width at iconEnd rather than going
    // negative.
    if (c.tmpl.kind == ControlKind::ListView && !c.columns.empty()) {
        // The label fills the first column; the row runs to the last one's end.
        l.labelEnd = std::max(l.iconEnd, c.columns.front().width);
        int columns = 0;
        for (const Dialog::Column& column : c.columns) columns += std::max(0, column.width);
        l.end = std::max(l.labelEnd, columns);
    }
    return l;
}

}  // namespace

// ---- controls added later, styles, icons ----

bool Dialog::AddControl(const ControlTemplate& t) {
    {
        std::lock_guard lk(m_);
        // A duplicate id is refused with nothing changed, because controls are looked up by id
        // alone.
        if (Find(t.id)) return false;
        controls_.push_back(NewControl(t, tmpl_.pixels));
    }
    Changed(t.id);
    return true;
}

unsigned Dialog::GetItemStyle(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->tmpl.style : 0;
}

// Removal wins for a bit named in both add and remove. False means either an unknown control or a
// style that was already as asked.
bool Dialog::SetItemStyle(int id, unsigned add, unsigned remove) {
    bool changed = false;
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c) return false;
        const unsigned style = (c->tmpl.style | add) & ~remove;
        changed = style != c->tmpl.style;
        c->tmpl.style = style;
        if (changed) {
            // The two flags mirror style bits, so any real change derives both again from the
            // whole new style.
            c->enabled = !(style & kDisabled);
            c->visible = !(style & kHidden);
        }
    }
    if (changed) Changed(id);
    return changed;
}

void Dialog::SetItemToolTip(int id, std::string_view tip) {
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c) return;
        c->toolTip = tip;
    }
    Changed(id);
}

// Stores the handle alone; neither the old icon nor the new one is destroyed here.
void Dialog::SetItemIcon(int id, HICON icon) {
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c) return;
        c->icon = icon;
    }
    Changed(id);
}

HICON Dialog::GetItemIcon(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->icon : nullptr;
}

// ---- image lists and list rows ----

void Dialog::SetImageList(int id, int which, HIMAGELIST list) {
    // The index picks one of three slots: normal, small or state. The list that is replaced is
    // neither destroyed nor handed back.
    if (which < 0 || which > 2) return;
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c) return;
        c->imageLists[which] = list;
    }
    Changed(id);
}

HIMAGELIST Dialog::GetImageList(int id, int which) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c && which >= 0 && which <= 2 ? c->imageLists[which] : nullptr;
}

// The selection bits are added from the control's single selection at the time of the call, so
// they can't disagree with it.
UINT Dialog::GetRowState(int id, int row, UINT mask) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c || row < 0 || row >= static_cast<int>(c->rowStates.size())) return 0;
    UINT state = c->rowStates[static_cast<size_t>(row)];
    if (row == c->selection) state |= kSelectionBits;
    return state & mask;
}

void Dialog::SetRowState(int id, int row, UINT state, UINT mask) {
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c || row < 0 || row >= static_cast<int>(c->rowStates.size())) return;
        UINT& stored = c->rowStates[static_cast<size_t>(row)];
        // Selection bits are kept out of the stored word. For the rest, mask chooses what changes:
        // stored 0x1000 with state 0x2000 and mask 0xF000 becomes 0x2000.
        const UINT kept = mask & ~kSelectionBits;
        stored = (stored & ~kept) | (state & kept);
        // Selecting a row takes the selection from whichever row had it. Deselecting clears it
        // only if this row holds it, so clearing another row does no harm. No notification is
        // sent.
        if (mask & LVIS_SELECTED) {
            if (state & LVIS_SELECTED)
                c->selection = row;
            else if (c->selection == row)
                c->selection = -1;
        }
    }
    Changed(id);
}

// -1 stands for an unknown control or a row out of range.
int Dialog::GetRowImage(int id, int row) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c || row < 0 || row >= static_cast<int>(c->rowImages.size())) return -1;
    return c->rowImages[static_cast<size_t>(row)];
}

void Dialog::SetRowImage(int id, int row, int image) {
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c || row < 0 || row >= static_cast<int>(c->rowImages.size())) return;
        c->rowImages[static_cast<size_t>(row)] = image;
    }
    Changed(id);
}

// ---- tree items ----

HTREEITEM Dialog::InsertTreeItem(int id, HTREEITEM parent, std::string_view text) {
    HTREEITEM handle = nullptr;
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c || c->tmpl.kind != ControlKind::TreeView) return nullptr;
        TreeItems& items = c->treeItems;
        size_t at = items.size();
        // Without a parent the item goes to the end as the last root. With one it goes after the
        // parent's whole subtree and becomes its last child: adding under A in A, A1, B inserts at
        // index 2, before B. This keeps the depth-first order that SubtreeEnd and GetTreeItem rely
        // on.
        if (parent) {
            const int p = IndexOf(items, parent);
            if (p < 0) return nullptr;
            at = SubtreeEnd(items, static_cast<size_t>(p));
        }
        // Handles are counter values dressed as pointers and must not be dereferenced. Deleting an
        // item does not lower the counter.
        handle = reinterpret_cast<HTREEITEM>(c->nextTreeItem++);
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), TreeItem{handle, parent, std::string(text), 0});
    }
    Changed(id);
    return handle;
}

void Dialog::DeleteTreeItem(int id, HTREEITEM item) {
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c) return;
        TreeItems& items = c->treeItems;
        const int i = IndexOf(items, item);
        if (i < 0) return;
        // Descendants go with the item; left behind, they would name a parent that no longer
        // exists.
        const size_t end = SubtreeEnd(items, static_cast<size_t>(i));
        // Drops a selection inside the erased range without sending a selection notification. A
        // selection that is not found gives -1 and fails the first test.
        if (IndexOf(items, c->treeSelection) >= i && IndexOf(items, c->treeSelection) < static_cast<int>(end))
            c->treeSelection = nullptr;
        items.erase(items.begin() + i, items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    Changed(id);
}

std::string Dialog::GetTreeItemText(int id, HTREEITEM item) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c) return {};
    const int i = IndexOf(c->treeItems, item);
    return i < 0 ? std::string() : c->treeItems[static_cast<size_t>(i)].text;
}

HTREEITEM Dialog::GetTreeItem(int id, HTREEITEM item, Tree relation) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c) return nullptr;
    const TreeItems& items = c->treeItems;
    // Root ignores the item passed in, so it is answered before the lookup that would reject a
    // null handle.
    if (relation == Tree::Root) return items.empty() ? nullptr : items.front().handle;
    const int i = IndexOf(items, item);
    if (i < 0) return nullptr;
    const TreeItem& it = items[static_cast<size_t>(i)];
    switch (relation) {
    case Tree::Parent: return it.parent;
    case Tree::Child: {
        // Depth-first order puts a first child directly after its parent; any other item there
        // means there are no children.
        const size_t next = static_cast<size_t>(i) + 1;
        return next < items.size() && items[next].parent == item ? items[next].handle : nullptr;
    }
    case Tree::Next: {
        // A next sibling can only stand right after the subtree. In A, A1, B the entry after A's
        // subtree is B, also a root; after A1 it is B too, but with a different parent, so A1 has
        // no next sibling.
        const size_t end = SubtreeEnd(items, static_cast<size_t>(i));
        return end < items.size() && items[end].parent == it.parent ? items[end].handle : nullptr;
    }
    case Tree::Previous:
        // Walks back over the descendants of earlier siblings. Reaching the parent ends the
        // search, as siblings all come after it.
        for (int j = i - 1; j >= 0; --j) {
            if (items[static_cast<size_t>(j)].parent == it.parent) return items[static_cast<size_t>(j)].handle;
            if (items[static_cast<size_t>(j)].handle == it.parent) break;
        }
        return nullptr;
    default: return nullptr;
    }
}

UINT Dialog::GetTreeItemState(int id, HTREEITEM item, UINT mask) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c) return 0;
    const int i = IndexOf(c->treeItems, item);
    if (i < 0) return 0;
    UINT state = c->treeItems[static_cast<size_t>(i)].state;
    // As with list rows, the selected bit comes from treeSelection and not from the stored state.
    if (item == c->treeSelection) state |= TVIS_SELECTED;
    return state & mask;
}

void Dialog::SetTreeItemState(int id, HTREEITEM item, UINT state, UINT mask) {
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        if (!c) return;
        const int i = IndexOf(c->treeItems, item);
        if (i < 0) return;
        UINT& stored = c->treeItems[static_cast<size_t>(i)].state;
        // TVIS_SELECTED is masked out, so this call can't move the selection; SelectTreeItem does
        // that, with its notifications.
        const UINT kept = mask & ~TVIS_SELECTED;
        stored = (stored & ~kept) | (state & kept);
    }
    Changed(id);
}

HTREEITEM Dialog::GetTreeSelection(int id) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? c->treeSelection : nullptr;
}

// The lambda reports through a captured reference, so RunOnDialogThread must have finished it
// before selected is returned.
bool Dialog::SelectTreeItem(int id, HTREEITEM item, UINT action) {
    bool selected = false;
    RunOnDialogThread([&] {
        HTREEITEM old;
        {
            std::lock_guard lk(m_);
            Control* c = Find(id);
            // A null item is allowed and clears the selection; a handle that is not in the tree
            // fails.
            if (!c || (item && IndexOf(c->treeItems, item) < 0)) return;
            old = c->treeSelection;
        }
        // Choosing the current item again succeeds without any notification.
        if (old == item) {
            selected = true;
            return;
        }
        NMTREEVIEW nm{{nullptr, 0, TVN_SELCHANGING}, action, old, item};
        // A nonzero answer to TVN_SELCHANGING vetoes the change, and the call returns false. The
        // lock is not held here, since NotifyParent takes it and the handler may call back into
        // the dialog.
        if (NotifyParent(id, &nm.hdr) != 0) return;
        {
            std::lock_guard lk(m_);
            // Looked up again because the handler ran unlocked and the earlier pointer may no
            // longer hold.
            Control* c = Find(id);
            if (!c) return;
            c->treeSelection = item;
        }
        Changed(id);
        // Sent after the new selection is stored, so a handler that asks for it gets the new item.
        // The answer is ignored.
        nm.hdr.code = TVN_SELCHANGED;
        NotifyParent(id, &nm.hdr);
        selected = true;
    });
    return selected;
}

// ---- layout and hit tests ----

HitInfo Dialog::HitTest(int id, Point p) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    HitInfo hit;
    if (!c) return hit;
    const bool tree = c->tmpl.kind == ControlKind::TreeView;
    hit.flags = tree ? TVHT_NOWHERE : LVHT_NOWHERE;
    // Negative y is caught before the division, which truncates toward zero and would turn a point
    // just above the list into row 0.
    const int row = p.y >= 0 ? p.y / kRowHeight : -1;
    if (row < 0 || row >= RowCount(*c) || p.x < 0) return hit;
    const RowLayout l = Layout(*c, row);
    hit.row = row;
    if (tree) {
        hit.item = c->treeItems[static_cast<size_t>(row)].handle;
        // Tests the edges from left to right, so the first one beyond the point names the part.
        // Even to the right of the label the item is still filled in, so callers must check flags
        // as well.
        hit.flags = p.x < l.indentEnd   ? TVHT_ONITEMINDENT
                    : p.x < l.stateEnd  ? TVHT_ONITEMSTATEICON
                    : p.x < l.iconEnd   ? TVHT_ONITEMICON
                    : p.x < l.labelEnd  ? TVHT_ONITEMLABEL
                                        : TVHT_ONITEMRIGHT;
    } else if (c->tmpl.style & kOwnerDraw) {
        hit.flags = LVHT_ONITEM;  // an owner-drawn row is one item to the hit test
    } else {
        // Everything to the right of the icons counts as label, even past the last column.
        hit.flags = p.x < l.stateEnd ? LVHT_ONITEMSTATEICON : p.x < l.iconEnd ? LVHT_ONITEMICON : LVHT_ONITEMLABEL;
    }
    return hit;
}

// Rect holds a position and a size, so each part's width is the difference of two edges. A part
// that is not shown has zero width.
Rect Dialog::GetRowRect(int id, int row, RowPart part) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (!c || row < 0 || row >= RowCount(*c)) return {};
    const RowLayout l = Layout(*c, row);
    switch (part) {
    case RowPart::Bounds: return {0, l.top, l.end, kRowHeight};
    case RowPart::StateIcon: return {l.indentEnd, l.top, l.stateEnd - l.indentEnd, kRowHeight};
    case RowPart::Icon: return {l.stateEnd, l.top, l.iconEnd - l.stateEnd, kRowHeight};
    case RowPart::Label: return {l.iconEnd, l.top, l.labelEnd - l.iconEnd, kRowHeight};
    }
    return {};
}

int Dialog::TreeItemRow(int id, HTREEITEM item) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    return c ? IndexOf(c->treeItems, item) : -1;
}

// The middle of the part, for aiming a press: x 16 with width 80 gives 56.
Point Dialog::RowPoint(int id, int row, RowPart part) const {
    const Rect r = GetRowRect(id, row, part);
    return {r.x + r.cx / 2, r.y + r.cy / 2};
}

// ---- hooks and the user's presses ----

void Dialog::SetControlHook(int id, ControlHook hook) {
    std::lock_guard lk(m_);
    auto it = std::find_if(hooks_.begin(), hooks_.end(), [id](const auto& h) { return h.first == id; });
    // The old entry is removed first, so an id has at most one hook; passing an empty hook just
    // removes it.
    if (it != hooks_.end()) hooks_.erase(it);
    if (hook) hooks_.emplace_back(id, std::move(hook));
}

bool Dialog::SendToControl(int id, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // The hook is copied and called without the lock, so it may call the dialog or replace itself
    // while it runs.
    ControlHook hook;
    {
        std::lock_guard lk(m_);
        for (const auto& h : hooks_)
            if (h.first == id) hook = h.second;
    }
    LRESULT ignored = 0;
    // Hooks get a valid pointer to write to even when the caller doesn't want the result.
    if (!result) result = &ignored;
    *result = 0;
    // True from the hook ends the handling. After false the default runs, and whatever the hook
    // wrote to result stays there.
    if (hook && hook(msg, wParam, lParam, result)) return true;
    return DefaultControlMessage(id, msg, wParam, lParam);
}

LRESULT Dialog::NotifyParent(int id, NMHDR* header) {
    // The sender is given as the dialog's window, so idFrom is what tells controls apart.
    header->hwndFrom = Handle();
    header->idFrom = static_cast<UINT_PTR>(id);
    ControlHook hook;
    {
        std::lock_guard lk(m_);
        for (const auto& h : hooks_)
            if (h.first == id) hook = h.second;
    }
    LRESULT result = 0;
    if (hook && hook(OCM_NOTIFY, 0, reinterpret_cast<LPARAM>(header), &result)) return result;
    // Reached when no hook took the message. Without a window the answer is 0, which
    // SelectTreeItem takes as consent.
    if (HWND h = Handle()) return SendMessage(h, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(header));
    return 0;
}

bool Dialog::DefaultControlMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Works on a snapshot, so c.selection below is the selection before the press.
    Control c;
    if (!ControlState(id, &c)) return false;
    if (c.tmpl.kind == ControlKind::ListView) {
        // A pointer to member lets three messages share one store; null means the message is not
        // about a colour.
        COLORREF Control::*colour = msg == LVM_SETTEXTCOLOR     ? &Control::textColor
                                    : msg == LVM_SETTEXTBKCOLOR ? &Control::textBkColor
                                    : msg == LVM_SETBKCOLOR     ? &Control::bkColor
                                                                : nullptr;
        if (colour) {
            {
                std::lock_guard lk(m_);
                if (Control* found = Find(id)) found->*colour = static_cast<COLORREF>(lParam);
            }
            Changed(id);
            return true;
        }
        if (msg == LVM_SETIMAGELIST) {
            SetImageList(id, static_cast<int>(wParam), reinterpret_cast<HIMAGELIST>(lParam));
            return true;
        }
    }
    // The halves are signed: 0xFFFF must become -1, which HitTest rejects, and not 65535.
    const Point p{static_cast<short>(LOWORD(static_cast<DWORD>(lParam))),
                  static_cast<short>(HIWORD(static_cast<DWORD>(lParam)))};
    if (c.tmpl.kind == ControlKind::ListView && msg == WM_LBUTTONDOWN) {
        const HitInfo hit = HitTest(id, p);
        // A press on empty space or on the selected row changes nothing.
        if (hit.row >= 0 && hit.row != c.selection) UserSelected(id, hit.row);
        return true;
    }
    if (c.tmpl.kind == ControlKind::TreeView) {
        if (msg == WM_LBUTTONDOWN) {
            const HitInfo hit = HitTest(id, p);
            // A press on the indent or to the right of the label doesn't select; one on the state
            // icon, icon or label does.
            if (hit.item && hit.flags != TVHT_ONITEMINDENT && hit.flags != TVHT_ONITEMRIGHT)
                SelectTreeItem(id, hit.item, TVC_BYMOUSE);
            return true;
        }
        if (msg == WM_LBUTTONUP) {
            // Sent for any release, even off the items, and it carries no position.
            NMHDR nm{nullptr, 0, NM_CLICK};
            NotifyParent(id, &nm);
            return true;
        }
    }
    return false;
}

void Dialog::MouseClick(int id, Point p) {
    RunOnDialogThread([&] {
        Control c;
        if (!ControlState(id, &c) || !c.enabled || !c.visible) return;
        // Packs the point as DefaultControlMessage unpacks it, 16 bits for each coordinate.
        const LPARAM at = static_cast<LPARAM>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
        // The press goes first, so the selection is settled by the time the release sends
        // NM_CLICK.
        SendToControl(id, WM_LBUTTONDOWN, 1, at, nullptr);
        SendToControl(id, WM_LBUTTONUP, 0, at, nullptr);
    });
}

// The key goes to the control named, whatever has the focus. DefaultControlMessage does nothing
// with keys, so only a hook can act on it.
void Dialog::KeyPress(int id, int key) {
    RunOnDialogThread([&] {
        Control c;
        if (!ControlState(id, &c) || !c.enabled || !c.visible) return;
        SendToControl(id, WM_KEYDOWN, static_cast<WPARAM>(key), 0, nullptr);
    });
}

// ---- focus, size and owner-drawn rows ----

int Dialog::GetFocusItem() const {
    std::lock_guard lk(m_);
    return focus_;
}

void Dialog::UserFocused(int id) {
    RunOnDialogThread([&] {
        int old;
        {
            std::lock_guard lk(m_);
            old = focus_;
            if (old == id) return;
            // Stored before either message goes out, so both handlers already see the new focus.
            // An id of 0 means no control and gets no message.
            focus_ = id;
        }
        if (old) SendToControl(old, WM_KILLFOCUS, 0, 0, nullptr);
        if (id) SendToControl(id, WM_SETFOCUS, 0, 0, nullptr);
    });
}

void Dialog::GetClientSize(int id, int* cx, int* cy) const {
    std::lock_guard lk(m_);
    const Control* c = Find(id);
    if (cx) *cx = c ? c->clientCx : 0;
    if (cy) *cy = c ? c->clientCy : 0;
}

void Dialog::UserSized(int id, int cx, int cy) {
    {
        std::lock_guard lk(m_);
        Control* c = Find(id);
        // An unchanged size stops here, so a handler that sets the same size again doesn't cause
        // another WM_SIZE.
        if (!c || (c->clientCx == cx && c->clientCy == cy)) return;
        c->clientCx = cx;
        c->clientCy = cy;
    }
    RunOnDialogThread([&] {
        SendToControl(id, WM_SIZE, WM_SIZE_RESTORED,
                      static_cast<LPARAM>(MAKELONG(static_cast<WORD>(cx), static_cast<WORD>(cy))), nullptr);
    });
}

void Dialog::InvalidateItem(int id, const Rect*) {
    {
        std::lock_guard lk(m_);
        const Control* c = Find(id);
        // Requests made during DrawRows are dropped; otherwise a paint handler that invalidates
        // its own list would keep asking for new draws.
        if (!c || c->drawing) return;
    }
    // The back end draws a list's rows whole: the area only says that some are due.
    Changed(id);
}

int Dialog::DrawRows(int id, plat::Surface& surface, POINT origin, const Rect& area) {
    int drawn = 0;
    RunOnDialogThread([&] {
        {
            std::lock_guard lk(m_);
            Control* c = Find(id);
            if (!c || c->tmpl.kind != ControlKind::ListView || !(c->tmpl.style & kOwnerDraw) || c->drawing) return;
            // Marks the list as busy, which also turns away a nested DrawRows on the same control.
            c->drawing = true;
        }
        // Runs before the snapshot, so rows or colours changed by the paint hook are used in this
        // pass.
        SendToControl(id, WM_PAINT, 0, 0, nullptr);
        Control c;
        ControlState(id, &c);
        const HWND owner = Handle();
        // Moves the area by the origin and turns sizes into edges: origin 10,20 with area 0,16
        // sized 100 by 32 clips to 10,36 to 110,68.
        const RECT clip{origin.x + area.x, origin.y + area.y, origin.x + area.x + area.cx, origin.y + area.y + area.cy};
        for (int row = 0; row < static_cast<int>(c.rows.size()); ++row) {
            const Rect b = GetRowRect(id, row, RowPart::Bounds);
            // Rows that merely touch the area are skipped: for y 16 to 48, a row ending at 16 or
            // starting at 48 is not drawn.
            if (b.y + b.cy <= area.y || b.y >= area.y + area.cy) continue;
            // Each row gets its own DC, so colours or objects a handler selects don't carry over
            // to the next row.
            const HDC dc = plat::CreateSurfaceDC(surface, origin, clip);
            SetTextColor(dc, c.textColor);
            SetBkColor(dc, c.textBkColor);
            UINT state = 0;
            if (row == c.selection) state |= ODS_SELECTED | (GetFocusItem() == id ? ODS_FOCUS : 0);
            DRAWITEMSTRUCT item{ODT_LISTVIEW, static_cast<UINT>(id), static_cast<UINT>(row), ODA_DRAWENTIRE, state, owner,
                                dc, RECT{b.x, b.y, b.x + b.cx, b.y + b.cy}, 0};
            // The hook is offered the row first; the dialog's window gets it only if it was not
            // handled and the window exists.
            if (!SendToControl(id, OCM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&item), nullptr) &&
                owner)
                SendMessage(owner, WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&item));
            plat::DeleteSurfaceDC(dc);
            ++drawn;
        }
        std::lock_guard lk(m_);
        // Looked up once more, as the handlers ran unlocked. Left set, the flag would block later
        // draws and invalidations.
        if (Control* found = Find(id)) found->drawing = false;
    });
    return drawn;
}

}  // namespace plat::ui
