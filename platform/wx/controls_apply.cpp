// The model's state shown by the toolkit widgets of a dialog's controls:
// texts, checks, items and rows, images, ranges, animations, places,
// visibility and enabling.
//
// The view sets applying_ while it applies a control's state, so that the
// events the widgets raise meanwhile are not taken for the user's. The
// widgets live on the GUI thread; its rule is at the head of
// wx_backend.cpp.
#include "wx_common.h"

#include <wx/animate.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/renderer.h>
#include <wx/statbox.h>
#include <wx/tglbtn.h>

namespace plat::uiwx {

using ui::ControlKind;

// Brings the widgets of one control up to date with the model. Every entry with the id is applied,
// not just the first. If the model no longer knows the id, the widget stays as it was. A list may
// first be swapped for the other kind, so that ApplyControl fills the new widget and not the old
// one.
void ControlsView::Apply(int id) {
    bool known = false;
    for (Widget& w : widgets_) {
        if (w.id != id) continue;
        known = true;
        ui::Dialog::Control c;
        if (!model_.ControlState(id, &c)) continue;
        if (w.kind == ControlKind::ListView) SwapListWidget(w, c);
        ApplyControl(w, c);
    }
    // A control the model gained after the view was built.
    ui::Dialog::Control c;
    // This comes after the loop and not inside it, because AddWidget appends to widgets_, which
    // the loop walks by reference. A radio button added here counts as following no other, so it
    // opens a group of its own.
    if (!known && model_.ControlState(id, &c)) AddWidget(c, false);
}

// Needs ApplyList to have run, so that each model row has its widget row. Shown keeps the source
// handle, which saves converting the images on every call, and owns the converted list:
// SetImageList takes no ownership, so the entry must last as long as the widget uses the images.
void ControlsView::ApplyListImages(const Widget& w, const ui::Dialog::Control& c) {
    // The toolkit's list shows one image per row: the state image when the
    // list has state images (check boxes), else the row's own image.
    auto* list = static_cast<wxListCtrl*>(w.window);
    Shown& shown = shown_[w.id];
    const win::HIMAGELIST source = c.imageLists[win::LVSIL_STATE] ? c.imageLists[win::LVSIL_STATE]
                                                                  : c.imageLists[win::LVSIL_SMALL];
    if (shown.images != source) {
        shown.images = source;
        shown.list = ToWxImageList(source);
        list->SetImageList(shown.list.get(), wxIMAGE_LIST_SMALL);
    }
    for (size_t r = 0; r < c.rows.size() && r < c.rowStates.size(); ++r) {
        // A list row's state image index is one-based: index n shows image
        // n - 1 of the state list, and 0 shows none.
        const int image = !source ? -1
                          : c.imageLists[win::LVSIL_STATE]
                              ? static_cast<int>((c.rowStates[r] & win::LVIS_STATEIMAGEMASK) >> 12) - 1
                              : c.rowImages[r];
        // The row's present image is read back and written only if it differs, which spares a
        // repaint. State bits 0x2000 give index 2, so image 1 is wanted; bits of 0 give -1, no
        // image.
        wxListItem item;
        item.SetId(static_cast<long>(r));
        item.SetMask(wxLIST_MASK_IMAGE);
        if (list->GetItem(item) && item.GetImage() != image) list->SetItemImage(static_cast<long>(r), image);
    }
}

// Handles are compared, not pixels, so an unchanged handle costs no conversion. A null icon sets
// an empty bitmap, which takes the old picture off. The cast covers both push buttons and
// push-like check boxes.
void ControlsView::ApplyButtonImage(const Widget& w, const ui::Dialog::Control& c) {
    Shown& shown = shown_[w.id];
    if (shown.icon == c.icon) return;
    shown.icon = c.icon;
    if (auto* b = dynamic_cast<wxAnyButton*>(w.window)) b->SetBitmap(c.icon ? ToWxBitmap(c.icon) : wxBitmap());
}

// The order matters: the item rebuild fills shown.ids, and the states and the selection then look
// their items up there. The tree only points at the image lists; the Shown entry owns them.
void ControlsView::ApplyTree(const Widget& w, const ui::Dialog::Control& c) {
    auto* tree = static_cast<wxTreeCtrl*>(w.window);
    Shown& shown = shown_[w.id];
    if (shown.stateImages != c.imageLists[win::TVSIL_STATE]) {
        shown.stateImages = c.imageLists[win::TVSIL_STATE];
        shown.stateList = ToWxImageList(shown.stateImages);
        tree->SetStateImageList(shown.stateList.get());
    }
    if (shown.images != c.imageLists[win::TVSIL_NORMAL]) {
        shown.images = c.imageLists[win::TVSIL_NORMAL];
        shown.list = ToWxImageList(shown.images);
        tree->SetImageList(shown.list.get());
    }
    // Rebuilt only when the items themselves change; states and the
    // selection are applied in place.
    bool same = shown.items.size() == c.treeItems.size();
    // Handle, parent and text decide. A changed state alone does not, so ticking an item keeps the
    // branches the user has folded, which a rebuild would expand again.
    for (size_t i = 0; same && i < c.treeItems.size(); ++i)
        same = shown.items[i].handle == c.treeItems[i].handle && shown.items[i].parent == c.treeItems[i].parent &&
               shown.items[i].text == c.treeItems[i].text;
    if (!same) {
        tree->DeleteAllItems();
        shown.ids.clear();
        const wxTreeItemId root = tree->AddRoot(wxString());
        for (const ui::Dialog::TreeItem& item : c.treeItems) {
            // A parent is found only if it was added before, so the items must come parents first.
            // An item whose parent is not in the map goes directly under the hidden root, which is
            // also how top-level items get there.
            auto parent = shown.ids.find(item.parent);
            shown.ids[item.handle] =
                tree->AppendItem(parent == shown.ids.end() ? root : parent->second, ToWx(item.text));
        }
        shown.items = c.treeItems;
        tree->ExpandAll();
    }
    for (const ui::Dialog::TreeItem& item : c.treeItems) {
        // Unlike in the list, one is not subtracted: bits 0x2000 give 2, and image 2 of the state
        // list is shown. With 0, or without a state list, the item shows no state image.
        const int state = static_cast<int>((item.state & win::TVIS_STATEIMAGEMASK) >> 12);
        const wxTreeItemId id = shown.ids[item.handle];
        const int want = shown.stateList && state > 0 ? state : wxTREE_ITEMSTATE_NONE;
        if (tree->GetItemState(id) != want) tree->SetItemState(id, want);
    }
    auto selected = shown.ids.find(c.treeSelection);
    if (selected == shown.ids.end())
        tree->UnselectAll();
    else if (tree->GetSelection() != selected->second)
        tree->SelectItem(selected->second);
}

namespace {

// The items are either left alone or replaced as a whole. The selection comes last because Clear
// drops it, and any negative selection becomes wxNOT_FOUND.
template <class Box>
void ApplyItems(Box* box, const ui::Dialog::Control& c) {
    bool same = box->GetCount() == c.items.size();
    for (unsigned i = 0; same && i < c.items.size(); ++i) same = box->GetString(i) == ToWx(c.items[i].text);
    if (!same) {
        box->Clear();
        for (const ui::Dialog::Item& item : c.items) box->Append(ToWx(item.text));
    }
    if (box->GetSelection() != c.selection) box->SetSelection(c.selection >= 0 ? c.selection : wxNOT_FOUND);
}

// Works from the outside in: columns, then one widget row for each model row, then the cell texts,
// then the selection. New rows are inserted empty, and the cell loop fills them, writing only
// texts that differ.
void ApplyList(wxListCtrl* list, const ui::Dialog::Control& c) {
    // The rows are dropped with the columns, so the row count below no longer matches and they are
    // inserted again. A width of 0 or less fits the column to its header.
    if (list->GetColumnCount() != static_cast<int>(c.columns.size())) {
        list->DeleteAllItems();
        list->DeleteAllColumns();
        for (size_t i = 0; i < c.columns.size(); ++i)
            list->InsertColumn(static_cast<long>(i), ToWx(c.columns[i].title), wxLIST_FORMAT_LEFT,
                               c.columns[i].width > 0 ? c.columns[i].width : wxLIST_AUTOSIZE_USEHEADER);
    }
    if (list->GetItemCount() != static_cast<int>(c.rows.size())) {
        list->DeleteAllItems();
        for (size_t r = 0; r < c.rows.size(); ++r) list->InsertItem(static_cast<long>(r), wxString());
    }
    for (size_t r = 0; r < c.rows.size(); ++r)
        for (size_t col = 0; col < c.rows[r].size() && col < std::max<size_t>(1, c.columns.size()); ++col) {
            const wxString text = ToWx(c.rows[r][col]);
            if (list->GetItemText(static_cast<long>(r), static_cast<int>(col)) != text)
                list->SetItem(static_cast<long>(r), static_cast<int>(col), text);
        }
    // Focus moves together with the selection, and rows already in the right state are not
    // touched. A selection of -1 equals no row, so it clears them all.
    for (long r = 0; r < list->GetItemCount(); ++r) {
        const bool selected = r == c.selection;
        const long mask = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
        if (((list->GetItemState(r, mask) & wxLIST_STATE_SELECTED) != 0) != selected)
            list->SetItemState(r, selected ? mask : 0, mask);
    }
}

}  // namespace

// Each case must leave by break, never by return: applying_ is cleared only after the switch, and
// if it stayed set, the handlers of BindEvents would go on dropping the user's input.
void ControlsView::ApplyControl(const Widget& w, const ui::Dialog::Control& c) {
    applying_ = true;
    Place(w, c.tmpl.rect);
    w.window->Enable(c.enabled);
    w.window->Show(c.visible);
    if (w.window->GetToolTipText() != ToWx(c.toolTip)) {
        if (c.toolTip.empty())
            w.window->UnsetToolTip();
        else
            w.window->SetToolTip(ToWx(c.toolTip));
    }
    switch (w.kind) {
    case ControlKind::Button:
    case ControlKind::DefaultButton:
        if (w.window->GetLabel() != ToWx(c.text)) w.window->SetLabel(ToWx(c.text));
        ApplyButtonImage(w, c);
        break;
    case ControlKind::Static:
    case ControlKind::GroupBox:
        if (w.window->GetLabel() != ToWx(c.text)) w.window->SetLabel(ToWx(c.text));
        break;
    case ControlKind::Edit: {
        auto* t = static_cast<wxTextCtrl*>(w.window);
        // Setting the text resets the insertion point, so equal text is left alone and the caret
        // stays where the user is typing.
        if (t->GetValue() != ToWx(c.text)) t->ChangeValue(ToWx(c.text));
        break;
    }
    case ControlKind::CheckBox: {
        if (auto* toggle = dynamic_cast<wxToggleButton*>(w.window)) {
            if (toggle->GetLabel() != ToWx(c.text)) toggle->SetLabel(ToWx(c.text));
            if (toggle->GetValue() != (c.check != 0)) toggle->SetValue(c.check != 0);
            ApplyButtonImage(w, c);
            break;
        }
        auto* b = static_cast<wxCheckBox*>(w.window);
        if (b->GetLabel() != ToWx(c.text)) b->SetLabel(ToWx(c.text));
        // A three-state box shows 0, 1 and 2 as unchecked, checked and undetermined; a plain one
        // shows 2 as checked.
        if (b->Is3State())
            b->Set3StateValue(c.check == 2 ? wxCHK_UNDETERMINED : c.check ? wxCHK_CHECKED : wxCHK_UNCHECKED);
        else
            b->SetValue(c.check != 0);
        break;
    }
    case ControlKind::Radio: {
        auto* b = static_cast<wxRadioButton*>(w.window);
        if (b->GetLabel() != ToWx(c.text)) b->SetLabel(ToWx(c.text));
        // Only turning on is applied, since the toolkit then clears the other buttons of the
        // group.
        if (c.check && !b->GetValue()) b->SetValue(true);
        break;
    }
    case ControlKind::ComboBox:
        if (auto* choice = dynamic_cast<wxChoice*>(w.window)) {
            ApplyItems(choice, c);
        } else if (auto* combo = dynamic_cast<wxComboBox*>(w.window)) {
            ApplyItems(combo, c);
            if (combo->GetValue() != ToWx(c.text)) combo->ChangeValue(ToWx(c.text));
        }
        break;
    case ControlKind::ListBox:
        ApplyItems(static_cast<wxListBox*>(w.window), c);
        break;
    case ControlKind::ListView:
        if (auto* list = dynamic_cast<wxListCtrl*>(w.window)) {
            ApplyList(list, c);
            ApplyListImages(w, c);
        } else {
            // Its owner draws the rows again.
            w.window->Refresh(false);
        }
        break;
    case ControlKind::TreeView:
        ApplyTree(w, c);
        break;
    case ControlKind::Icon: {
        Shown& shown = shown_[w.id];
        if (shown.icon != c.icon) {
            shown.icon = c.icon;
            static_cast<wxStaticBitmap*>(w.window)->SetBitmap(ToWxBitmap(c.icon));
        }
        break;
    }
    case ControlKind::Progress: {
        auto* g = static_cast<wxGauge*>(w.window);
        // The gauge counts from 0, so the model's range is shifted: low 10, high 60 and pos 35
        // give range 50 and value 25. An empty range becomes 1.
        const int range = std::max(1, c.high - c.low);
        if (g->GetRange() != range) g->SetRange(range);
        if (g->GetValue() != c.pos - c.low) g->SetValue(c.pos - c.low);
        break;
    }
    case ControlKind::Animation: {
        auto* a = static_cast<wxAnimationCtrl*>(w.window);
        const wxString file = c.animation.empty() ? wxString() : wxString::FromUTF8(plat::HostPath(c.animation));
        // The name is remembered even if loading fails, so a bad file is tried once and not on
        // every call.
        wxString& shown = animations_[w.id];
        if (shown != file) {
            a->Stop();
            if (file.empty() || !a->LoadFile(file)) a->SetAnimation(wxNullAnimation);
            shown = file;
        }
        if (c.playing && !a->IsPlaying())
            a->Play();
        else if (!c.playing && a->IsPlaying())
            a->Stop();
        break;
    }
    case ControlKind::Tabs: {
        auto* book = static_cast<wxNotebook*>(w.window);
        bool same = book->GetPageCount() == c.items.size();
        for (size_t i = 0; same && i < c.items.size(); ++i) same = book->GetPageText(i) == ToWx(c.items[i].text);
        // Pages that remain are relabelled rather than made anew: going from 5 pages to 3 items
        // deletes the last two and renames the first three where needed.
        if (!same) {
            // Pages without controls of their own: a child dialog shows in the one in front.
            while (book->GetPageCount() > c.items.size()) book->DeletePage(book->GetPageCount() - 1);
            for (size_t i = 0; i < c.items.size(); ++i) {
                if (i < book->GetPageCount())
                    book->SetPageText(i, ToWx(c.items[i].text));
                else
                    book->AddPage(new wxPanel(book), ToWx(c.items[i].text));
            }
        }
        // The check follows the page update, so the index is tested against the new page count. An
        // index out of range leaves the front page as it is.
        if (c.selection >= 0 && c.selection < static_cast<int>(book->GetPageCount()) &&
            book->GetSelection() != c.selection)
            book->ChangeSelection(static_cast<size_t>(c.selection));
        break;
    }
    case ControlKind::Spin:
        w.window->Refresh();  // enabled or not
        break;
    case ControlKind::Custom:
        break;  // its window paints itself
    }
    applying_ = false;
}

}  // namespace plat::uiwx
