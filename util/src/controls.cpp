// Check-box list and tree controls and the image list with icon ids.
#include "qsutil/controls.h"

#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"
#include "plat/ui.h"

namespace {

using plat::ui::Dialog;
using plat::ui::Point;
using qsutil::Trace;

// ---- The state images, drawn here: 16 x 16, transparent around.

constexpr int kImageSize = 16;
// CreateCheckStateImages adds this many images in index order. An index without its own case in
// StateImage comes out as an empty box, so a new image needs a case there as well.
constexpr int kStateImages = 6;
constexpr size_t kTextBuffer = 260;  // the longest item text drawn, with its terminating zero

struct Rgba {
    uint8_t r, g, b, a;
};

// Points outside the image are dropped, so the drawing loops need no clipping of their own. Pixels
// are four bytes each, row after row: (2, 1) in a 16-pixel-wide image starts at byte (16 + 2) * 4
// = 72.
void Set(plat::Image& image, int x, int y, Rgba c) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = &image.rgba[static_cast<size_t>((y * image.width + x) * 4)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

// The mark drawn in a box: a check as two strokes, or a cross.
void DrawCheck(plat::Image& image, Rgba c) {
    // Runs from (4, 7) to (6, 9); t adds a second pixel below each one for thickness.
    for (int i = 0; i < 3; ++i)
        for (int t = 0; t < 2; ++t) Set(image, 4 + i, 7 + i + t, c);  // down stroke
    // Continues in the next column, from (7, 8) up to (11, 4), so the two strokes join without a
    // gap.
    for (int i = 0; i < 5; ++i)
        for (int t = 0; t < 2; ++t) Set(image, 7 + i, 8 - i + t, c);  // up stroke
}

void DrawCross(plat::Image& image, Rgba c) {
    // Two diagonals, each two pixels wide, crossing in columns 4 to 12 and rows 4 to 11, which
    // stays inside the box border.
    for (int i = 0; i < 8; ++i) {
        Set(image, 4 + i, 4 + i, c);
        Set(image, 5 + i, 4 + i, c);
        Set(image, 11 - i, 4 + i, c);
        Set(image, 12 - i, 4 + i, c);
    }
}

// Index 0 is fully transparent and 1 an empty box. 2, 3 and 4 are boxes with a black, grey and
// green check, 5 a box with a red cross. The check states depend on this order, because they are
// stored as image numbers.
plat::Image StateImage(int index) {
    plat::Image image;
    image.width = image.height = kImageSize;
    image.rgba.assign(kImageSize * kImageSize * 4, 0);  // transparent
    if (index == 0) return image;
    const Rgba border{128, 128, 128, 255}, fill{255, 255, 255, 255};
    // The box covers pixels 1 to 13 both ways and its outermost ring is the border. Row and column
    // 0, 14 and 15 stay transparent.
    for (int y = 1; y <= 13; ++y)
        for (int x = 1; x <= 13; ++x) Set(image, x, y, (x == 1 || y == 1 || x == 13 || y == 13) ? border : fill);
    switch (index) {
    case 2: DrawCheck(image, {0, 0, 0, 255}); break;
    case 3: DrawCheck(image, {160, 160, 160, 255}); break;
    case 4: DrawCheck(image, {0, 160, 0, 255}); break;
    case 5: DrawCross(image, {220, 0, 0, 255}); break;
    default: break;
    }
    return image;
}

// Bits 12 to 15 of an item's state hold its state image number, where 0 means no image: 0x2000
// gives 2.
win::UINT StateImageIndex(win::UINT state) { return (state & win::LVIS_STATEIMAGEMASK) >> 12; }

// Mouse positions are signed 16-bit halves. Going through short keeps a point left of or above the
// control negative: 0xFFFF becomes -1 and not 65535.
Point ParamPoint(win::LPARAM l) {
    const auto v = static_cast<win::DWORD>(l);
    return {static_cast<short>(win::LOWORD(v)), static_cast<short>(win::HIWORD(v))};
}

// Binds a control to a view of the dialog; false when the dialog has no
// view of that kind under the id.
bool Bind(Dialog* dialog, int id, plat::ui::ControlKind kind, Dialog::ControlHook hook) {
    Dialog::Control c;
    if (!dialog || !dialog->ControlState(id, &c) || c.tmpl.kind != kind) return false;
    // Set only after the kind has been checked, so a failed call leaves the dialog as it was.
    dialog->SetControlHook(id, std::move(hook));
    return true;
}

// Unbinds a control and frees the state images it made.
void Release(Dialog* dialog, int id, int which, win::HIMAGELIST images) {
    // The hook holds a pointer to the control being destroyed, so it has to go before anything
    // else. The dialog must still exist here, which means it has to outlive the controls bound to
    // it.
    if (dialog) dialog->SetControlHook(id, {});
    if (!images) return;
    // The view must not keep a list that is about to be destroyed. If another list has been set in
    // the meantime, that one stays in place.
    if (dialog && dialog->GetImageList(id, which) == images) dialog->SetImageList(id, which, nullptr);
    win::ImageList_Destroy(images);
}

}  // namespace

// The caller owns the returned list and destroys it, as Release does for the two controls. Null
// means that no complete list could be made.
win::HIMAGELIST CreateCheckStateImages() {
    win::HIMAGELIST list = win::ImageList_Create(kImageSize, kImageSize, win::ILC_COLOR4 | win::ILC_MASK, kStateImages, 1);
    if (!list) return nullptr;
    for (int i = 0; i < kStateImages; ++i) {
        win::HICON icon = plat::CreateIconFromImage(StateImage(i));
        const int index = icon ? win::ImageList_AddIcon(list, icon) : -1;
        // The image list has taken its own copy of the picture, so the icon is freed whether or
        // not adding it worked.
        if (icon) win::DestroyIcon(icon);
        // Catches an icon that could not be made or added (-1) and one that landed in another
        // place. Either would shift the meaning of the state numbers, so a partial list is never
        // returned.
        if (index != i) {
            win::ImageList_Destroy(list);
            return nullptr;
        }
    }
    return list;
}

// ---- CRListCtrl

CRListCtrl::~CRListCtrl() { Release(dialog_, id_, win::LVSIL_STATE, stateImages_); }

// From here on the view's messages pass through OnMessage before the view handles them. The hook
// captures this, so the object must stay at its address while bound. When the id is not a list
// view, no member changes.
bool CRListCtrl::SubclassDlgItem(int id, Dialog* dialog) {
    if (!Bind(dialog, id, plat::ui::ControlKind::ListView,
              [this](win::UINT msg, win::WPARAM w, win::LPARAM l, win::LRESULT* result) {
                  return OnMessage(msg, w, l, result);
              }))
        return false;
    dialog_ = dialog;
    id_ = id;
    // The view's own style decides about full-row drawing at this point and replaces a value
    // stored earlier by SetFullRowSel.
    fullRowSel_ = (dialog->GetItemStyle(id) & plat::ui::kOwnerDraw) ? 1 : 0;
    // The view was sized and coloured before the control took it over.
    Dialog::Control c;
    dialog->ControlState(id, &c);
    clientWidth_ = c.clientCx;
    textColor_ = c.textColor;
    textBkColor_ = c.textBkColor;
    bkColor_ = c.bkColor;
    // Uses the message handler, so the width of a list set before binding is worked out just like
    // that of one set later.
    OnSetImageList(win::LVSIL_STATE, c.imageLists[win::LVSIL_STATE]);
    return true;
}

// The images are made on the first call and reused after that. Call this after SubclassDlgItem:
// before it the images are made but no view receives them until the next call. They are set with
// LVM_SETIMAGELIST, the message OnMessage watches to keep stateImageWidth_ current.
RRETURNCODE CRListCtrl::LoadStateIcons() {
    if (!stateImages_) stateImages_ = CreateCheckStateImages();
    if (dialog_)
        dialog_->RunOnDialogThread([this] {
            dialog_->SendToControl(id_, win::LVM_SETIMAGELIST, win::LVSIL_STATE,
                                   reinterpret_cast<win::LPARAM>(stateImages_), nullptr);
        });
    return RRET_SUCCESS;
}

// A check state is one less than its state image number: image 2 reads as status 1, image 4 as
// status 3. A row with no image or with one outside 2 to 4 counts as unchecked, as does a negative
// row or an unbound control.
RCHECKSTATUS CRListCtrl::GetCheckState(int item) const {
    if (item < 0 || !dialog_) return RCS_UNCHECKED;
    const win::UINT image = StateImageIndex(dialog_->GetRowState(id_, item, win::LVIS_STATEIMAGEMASK));
    return image >= 2 && image <= 4 ? static_cast<RCHECKSTATUS>(image - 1) : RCS_UNCHECKED;
}

// The reverse of GetCheckState: the status is stored one higher, so status 1 selects state image
// 2, the empty box. A negative row or an unbound control is reported as nothing done.
RRETURNCODE CRListCtrl::SetCheckState(int item, RCHECKSTATUS state) {
    if (item < 0 || !dialog_) return RRET_NOTHING_DONE;
    dialog_->SetRowState(id_, item, win::INDEXTOSTATEIMAGEMASK(state + 1), win::LVIS_STATEIMAGEMASK);
    return RRET_SUCCESS;
}

// Each status other than checked, partially checked included, turns into checked. A negative row
// is ignored, so callers can pass on a hit or selection without testing it.
void CRListCtrl::ToggleState(int item) {
    if (item < 0) return;
    SetCheckState(item, GetCheckState(item) == RCS_CHECKED ? RCS_UNCHECKED : RCS_CHECKED);
}

RRETURNCODE CRListCtrl::SetCheckStateForAllItems(RCHECKSTATUS state) {
    const int count = dialog_ ? dialog_->GetRowCount(id_) : 0;
    for (int i = 0; i < count; ++i) SetCheckState(i, state);
    return RRET_SUCCESS;
}

// Partially checked rows are not counted. An unbound control has no rows and gives 0.
int CRListCtrl::GetCheckCount() const {
    const int count = dialog_ ? dialog_->GetRowCount(id_) : 0;
    int checked = 0;
    for (int i = 0; i < count; ++i)
        if (GetCheckState(i) == RCS_CHECKED) ++checked;
    return checked;
}

// Call after SubclassDlgItem. Before binding the value is only stored, the result is 0, and
// binding then overwrites it from the view's style.
int CRListCtrl::SetFullRowSel(int on) {
    fullRowSel_ = on;
    if (!dialog_) return 0;
    // The view redraws its rows when the style changes.
    return dialog_->SetItemStyle(id_, on ? plat::ui::kOwnerDraw : 0u, on ? 0u : plat::ui::kOwnerDraw) ? 1 : 0;
}

void CRListCtrl::OnLButtonDown(win::UINT, Point point) {
    const plat::ui::HitInfo hit = dialog_->HitTest(id_, point);
    const bool ownerDrawn = (dialog_->GetItemStyle(id_) & plat::ui::kOwnerDraw) != 0;
    // LVHT_ONITEM is the icon, label and state icon flags together. When an owner-drawn view
    // reports exactly that, the hit says only that the row was struck, not which part of it, so
    // the flag test is not enough there.
    bool onStateImage = (hit.flags != win::LVHT_ONITEM || !ownerDrawn) && (hit.flags & win::LVHT_ONITEMSTATEICON);
    // In that case the position decides: whatever lies left of the row's icon is the state image.
    if (hit.flags == win::LVHT_ONITEM && ownerDrawn)
        onStateImage = point.x < dialog_->GetRowRect(id_, hit.row, plat::ui::RowPart::Icon).x;
    if (!onStateImage || hit.row < 0) return;
    // With the state icons disabled, a click on one only beeps and the row keeps its status.
    if (stateIconEnabled_)
        ToggleState(hit.row);
    else
        win::MessageBeep(0xFFFFFFFF);
}

void CRListCtrl::OnKeyDown(win::UINT key, win::UINT, win::UINT) {
    if (key == static_cast<win::UINT>(win::VK_SPACE)) ToggleState(dialog_->GetSelectedRow(id_));
}

// The hook's entry point. Only drawing is answered completely here, with true and a result. The
// other messages are just observed: clicks and keys may toggle a row, while size, colours and
// image list are copied into members that DrawItem needs, and false lets the view do its own work
// as well.
bool CRListCtrl::OnMessage(win::UINT msg, win::WPARAM w, win::LPARAM l, win::LRESULT* result) {
    switch (msg) {
    case win::WM_LBUTTONDOWN: OnLButtonDown(static_cast<win::UINT>(w), ParamPoint(l)); break;
    case win::WM_KEYDOWN: OnKeyDown(static_cast<win::UINT>(w), 1, 0); break;
    case win::OCM_DRAWITEM:
        DrawItem(reinterpret_cast<const win::DRAWITEMSTRUCT*>(l));
        *result = win::TRUE;
        return true;
    case win::WM_SIZE:
        OnSize(static_cast<win::UINT>(w), win::LOWORD(static_cast<win::DWORD>(l)), win::HIWORD(static_cast<win::DWORD>(l)));
        break;
    case win::WM_PAINT: OnPaint(); break;
    case win::WM_SETFOCUS: OnSetFocus(); break;
    case win::WM_KILLFOCUS: OnKillFocus(); break;
    case win::LVM_SETTEXTCOLOR: OnSetTextColor(static_cast<win::COLORREF>(l)); break;
    case win::LVM_SETTEXTBKCOLOR: OnSetTextBkColor(static_cast<win::COLORREF>(l)); break;
    case win::LVM_SETBKCOLOR: OnSetBkColor(static_cast<win::COLORREF>(l)); break;
    case win::LVM_SETIMAGELIST: OnSetImageList(static_cast<int>(w), reinterpret_cast<win::HIMAGELIST>(l)); break;
    default: break;
    }
    return false;  // the view's own handling follows
}

// ---- drawing whole rows

void CRListCtrl::OnSize(win::UINT, int cx, int) { clientWidth_ = cx; }

// Only the state list matters, since DrawItem takes its icon width off the label. No list, or one
// whose size cannot be read, counts as width 0.
void CRListCtrl::OnSetImageList(int which, win::HIMAGELIST list) {
    if (which != win::LVSIL_STATE) return;
    int cx = 0, cy = 0;
    stateImageWidth_ = list && win::ImageList_GetIconSize(list, &cx, &cy) ? cx : 0;
}

void CRListCtrl::OnPaint() {
    // The part right of the columns belongs to the first row's drawing too.
    if (!dialog_ || !fullRowSel_ || !extendToClientWidth_ || dialog_->GetRowCount(id_) == 0) return;
    const plat::ui::Rect first = dialog_->GetRowRect(id_, 0, plat::ui::RowPart::Bounds);
    const int end = first.x + first.cx;
    // The columns already reach the right edge, so nothing is left over to redraw.
    if (end >= clientWidth_) return;
    int cy = 0;
    dialog_->GetClientSize(id_, nullptr, &cy);
    // Begins on the last pixel of the columns and runs to the client edge over the full height.
    // With columns ending at 200 in a client width of 300, that is x = 199 and width 101.
    const plat::ui::Rect strip{end - 1, 0, clientWidth_ - (end - 1), cy};
    dialog_->InvalidateItem(id_, &strip);
}

// DrawItem makes the highlight and the focus rectangle depend on the keyboard focus, so rows
// showing either must be redrawn when the focus changes.
void CRListCtrl::OnSetFocus() {
    if (dialog_ && fullRowSel_) RepaintSelectedItems();
}

// Losing the focus changes the look of the same rows as gaining it.
void CRListCtrl::OnKillFocus() { OnSetFocus(); }

// The part of a row that gets filled: from the label's left edge, leaving out the images, to the
// end of the columns or, when widened, to the client edge. With bounds 0 to 300, a label at 40 and
// a client width of 400, it is x = 40 and width 260, or 360 widened.
plat::ui::Rect CRListCtrl::RowRect(int row, bool widen) const {
    plat::ui::Rect r = dialog_->GetRowRect(id_, row, plat::ui::RowPart::Bounds);
    const plat::ui::Rect label = dialog_->GetRowRect(id_, row, plat::ui::RowPart::Label);
    // The width must shrink before x moves, because the difference is taken from the old x.
    r.cx -= label.x - r.x;
    r.x = label.x;
    if (widen && extendToClientWidth_ && r.x + r.cx < clientWidth_) r.cx = clientWidth_ - r.x;
    return r;
}

// When the view always shows its selection, selected rows look the same with and without focus,
// and only the row with the focus rectangle needs a redraw. Otherwise the selected rows do too.
void CRListCtrl::RepaintSelectedItems() {
    const bool showAlways = (dialog_->GetItemStyle(id_) & plat::ui::kShowSelAlways) != 0;
    const int rows = dialog_->GetRowCount(id_);
    for (int row = 0; row < rows; ++row) {
        const win::UINT state = dialog_->GetRowState(id_, row, win::LVIS_FOCUSED | win::LVIS_SELECTED);
        if ((state & win::LVIS_FOCUSED) || (!showAlways && (state & win::LVIS_SELECTED))) {
            const plat::ui::Rect r = RowRect(row, false);
            dialog_->InvalidateItem(id_, &r);
        }
    }
}

// Paints one row from back to front: background, state image, small icon, label, remaining
// columns, focus rectangle. The background has to come first, as it would cover the texts. Data
// comes from the dialog by row number; the draw structure supplies only the device context, the
// row and its rectangle.
void CRListCtrl::DrawItem(const win::DRAWITEMSTRUCT* item) {
    if (!item || !dialog_) return;
    using win::RECT;
    const win::HDC dc = item->hDC;
    const int row = static_cast<int>(item->itemID);
    const std::string text = dialog_->GetCell(id_, row, 0).substr(0, kTextBuffer - 1);
    const int image = dialog_->GetRowImage(id_, row);
    const win::UINT state = dialog_->GetRowState(id_, row, 0xFFFF);
    const bool focus = dialog_->GetFocusItem() == id_;
    const unsigned style = dialog_->GetItemStyle(id_);
    // A selected row is highlighted when the view has the focus or always shows its selection. A
    // drop target is highlighted regardless of focus.
    const bool selected = ((focus || (style & plat::ui::kShowSelAlways)) && (state & win::LVIS_SELECTED)) ||
                          (state & win::LVIS_DROPHILITED);
    const auto toRect = [](const plat::ui::Rect& r) { return RECT{r.x, r.y, r.x + r.cx, r.y + r.cy}; };
    const RECT whole = toRect(RowRect(row, true));
    RECT label = toRect(dialog_->GetRowRect(id_, row, plat::ui::RowPart::Label));
    const RECT icon = toRect(dialog_->GetRowRect(id_, row, plat::ui::RowPart::Icon));

    // Filled in only for a selected row, so they may be put back only under that same condition at
    // the end.
    win::COLORREF oldText = 0, oldBk = 0;
    if (selected) {
        oldText = win::SetTextColor(dc, win::GetSysColor(win::COLOR_HIGHLIGHTTEXT));
        oldBk = win::SetBkColor(dc, win::GetSysColor(win::COLOR_HIGHLIGHT));
        win::FillRect(dc, &whole, win::GetSysColorBrush(win::COLOR_HIGHLIGHT));
    } else {
        const win::HBRUSH brush = win::CreateSolidBrush(textBkColor_);
        win::FillRect(dc, &whole, brush);
        win::DeleteObject(brush);
    }

    // Images: cut items and selected ones half in another colour.
    win::UINT imageStyle = win::ILD_TRANSPARENT;
    win::COLORREF blend = win::CLR_NONE;
    // Cut comes before selected: a row that is both blends toward the list background and not
    // toward the highlight colour.
    if (state & win::LVIS_CUT) {
        imageStyle |= win::ILD_BLEND50;
        blend = bkColor_;
    } else if (selected) {
        imageStyle |= win::ILD_BLEND50;
        blend = win::GetSysColor(win::COLOR_HIGHLIGHT);
    }
    // State numbers start at 1 and list indexes at 0: state image 3 draws index 2, the black
    // check. Number 0 means the row has no state image.
    if (const win::UINT stateImage = StateImageIndex(state); stateImage > 0) {
        if (const win::HIMAGELIST states = dialog_->GetImageList(id_, win::LVSIL_STATE))
            win::ImageList_Draw(states, static_cast<int>(stateImage) - 1, dc, item->rcItem.left, item->rcItem.top,
                                win::ILD_TRANSPARENT);
    }
    // The icon needs a small image list, a row wider than one pixel and an image index of 0 or
    // more. The overlay number sits in the same bits of the item state and of the draw style, so
    // it is passed on without shifting.
    if (const win::HIMAGELIST small = dialog_->GetImageList(id_, win::LVSIL_SMALL);
        small && item->rcItem.right - item->rcItem.left > 1 && image >= 0)
        win::ImageList_DrawEx(small, image, dc, icon.left, icon.top, kImageSize, kImageSize, bkColor_, blend,
                              imageStyle | (state & win::LVIS_OVERLAYMASK));

    const auto extent = [dc](std::string_view s) {
        win::SIZE size{};
        win::GetTextExtentPoint32(dc, s.data(), static_cast<int>(s.size()), &size);
        return static_cast<int>(size.cx);
    };
    constexpr win::UINT kFlags = win::DT_SINGLELINE | win::DT_NOPREFIX | win::DT_NOCLIP | win::DT_VCENTER;
    // The columns after the first follow on from the label's right edge.
    RECT column = label;
    // Only the label's text area gets narrower. The column rectangle was copied before this and
    // keeps the full right edge, from which the next column starts.
    label.right -= stateImageWidth_;
    // The 4 stands for the two pixels taken off on each side below. Change them together, or the
    // text will be measured against a different width from the one it is drawn in.
    const CString shortLabel = MakeShortString(extent, text.c_str(), label.right - label.left, 4);
    RECT inner = label;
    inner.left += 2;
    inner.right -= 2;
    win::DrawText(dc, shortLabel.GetString(), -1, &inner, kFlags | win::DT_LEFT);

    Dialog::Control c;
    dialog_->ControlState(id_, &c);
    for (size_t col = 1; col < c.columns.size(); ++col) {
        // Moves on before the test for an empty cell, so that skipping a cell does not shift the
        // columns after it.
        column.left = column.right;
        column.right += c.columns[col].width;
        const std::string cell = dialog_->GetCell(id_, row, static_cast<int>(col)).substr(0, kTextBuffer - 1);
        if (cell.empty()) continue;
        // The 12 is the six-pixel margin on both sides of the cell rectangle below.
        const CString shown = MakeShortString(extent, cell.c_str(), column.right - column.left, 12);
        // A shortened cell is drawn from the left whatever the column's alignment; only a text
        // shown whole follows the column format.
        const bool cut = std::string_view(shown.GetString()) != cell;
        win::UINT align = win::DT_LEFT;
        if (!cut && c.columns[col].format == win::LVCFMT_RIGHT) align = win::DT_RIGHT;
        else if (!cut && c.columns[col].format == win::LVCFMT_CENTER) align = win::DT_CENTER;
        RECT cellRect = column;
        cellRect.left += 6;
        cellRect.right -= 6;
        win::DrawText(dc, shown.GetString(), -1, &cellRect, kFlags | align);
    }

    if ((state & win::LVIS_FOCUSED) && focus) win::DrawFocusRect(dc, &whole);
    if (selected) {
        win::SetTextColor(dc, oldText);
        win::SetBkColor(dc, oldBk);
    }
}

// Returns the text unchanged when it fits with the offset, otherwise its longest fitting start
// followed by dots. At 10 pixels a character, "abcdefgh" in width 70 with offset 4 becomes
// "abc...": 30 + 30 + 4 = 64 fits, one more character would need 74. At least one character is
// kept, even if that is too wide.
CString CRListCtrl::MakeShortString(const std::function<int(std::string_view)>& extent, const char* text, int width,
                                    int offset) {
    static constexpr char kDots[] = "...";
    const std::string_view full = text ? std::string_view(text) : std::string_view();
    if (full.empty() || extent(full) + offset <= width) return CString(std::string(full).c_str());
    // At most what fits the buffer with the dots and its terminating zero.
    std::string_view kept = full.substr(0, std::min(full.size(), kTextBuffer - sizeof kDots));
    const int dots = extent(kDots);
    // Byte length of the first n characters, for n = 0 .. number of characters.
    std::vector<size_t> ends{0};
    // Cutting only at these offsets keeps a character of several bytes whole: units of 1 and 2
    // bytes give 0, 1, 3.
    for (std::string_view unit : qsutil::CharUnits(kept)) ends.push_back(ends.back() + unit.size());
    const size_t chars = ends.size() - 1;
    // From one character shorter than the text (or all that the buffer holds)
    // down to one character, until it fits.
    size_t n = kept.size() < full.size() ? chars : chars - 1;
    while (n > 1 && extent(kept.substr(0, ends[n])) + dots + offset > width) --n;
    // For a text of a single character n starts at 0, and the minimum of 1 keeps that character in
    // front of the dots.
    const size_t bytes = ends[std::max<size_t>(n, 1)];
    std::string shortened(kept.substr(0, bytes));
    shortened += kDots;
    return CString(shortened.c_str());
}

// ---- CRTreeCtrl

CRTreeCtrl::~CRTreeCtrl() { Release(dialog_, id_, win::TVSIL_STATE, stateImages_); }

// Binds like the list control but copies nothing from the view, since the tree goes on drawing
// itself. The same rule holds: the object must stay at its address while bound.
bool CRTreeCtrl::SubclassDlgItem(int id, Dialog* dialog) {
    if (!Bind(dialog, id, plat::ui::ControlKind::TreeView,
              [this](win::UINT msg, win::WPARAM w, win::LPARAM l, win::LRESULT* result) {
                  return OnMessage(msg, w, l, result);
              }))
        return false;
    dialog_ = dialog;
    id_ = id;
    return true;
}

// Call this after binding, or the images are made without being shown. Later calls reuse them, and
// the destructor frees them.
RRETURNCODE CRTreeCtrl::LoadStateIcons() {
    if (!stateImages_) stateImages_ = CreateCheckStateImages();
    if (dialog_) dialog_->SetImageList(id_, win::TVSIL_STATE, stateImages_);
    return RRET_SUCCESS;
}

// Here the status is the state image number itself, without the list control's offset of one:
// status 2 is image 2 in a tree but image 3 in a list.
RCHECKSTATUS CRTreeCtrl::GetCheckState(win::HTREEITEM item) const {
    if (!item || !dialog_) return RCS_UNCHECKED;
    return static_cast<RCHECKSTATUS>(StateImageIndex(dialog_->GetTreeItemState(id_, item, win::TVIS_STATEIMAGEMASK)));
}

// Each call ends in CheckStateChanged for that item, whether it comes from a click, from
// propagation or from other code, and even when the status is the same as before.
RRETURNCODE CRTreeCtrl::SetCheckState(win::HTREEITEM item, RCHECKSTATUS state) {
    if (!item || !dialog_) return RRET_NOTHING_DONE;
    dialog_->SetTreeItemState(id_, item, win::INDEXTOSTATEIMAGEMASK(state), win::TVIS_STATEIMAGEMASK);
    CheckStateChanged(item, state);
    return RRET_SUCCESS;
}

// Changes all descendants but not the item itself, each child before its own children. It uses the
// dialog without a test, so the control must be bound.
RRETURNCODE CRTreeCtrl::SetCheckStateForAllChildren(win::HTREEITEM item, RCHECKSTATUS state) {
    using Tree = Dialog::Tree;
    for (win::HTREEITEM child = dialog_->GetTreeItem(id_, item, Tree::Child); child;
         child = dialog_->GetTreeItem(id_, child, Tree::Next)) {
        SetCheckState(child, state);
        SetCheckStateForAllChildren(child, state);
    }
    return RRET_SUCCESS;
}

// Adds the descendants at every depth to both counters, leaving out the item itself. The counters
// are not reset here, which the recursion relies on, so the first caller must pass zeros. A
// partially checked item raises only count.
RRETURNCODE CRTreeCtrl::GetCheckCount(win::HTREEITEM item, int& count, int& checked) const {
    using Tree = Dialog::Tree;
    for (win::HTREEITEM child = dialog_->GetTreeItem(id_, item, Tree::Child); child;
         child = dialog_->GetTreeItem(id_, child, Tree::Next)) {
        ++count;
        if (GetCheckState(child) == RCS_CHECKED) ++checked;
        GetCheckCount(child, count, checked);
    }
    return RRET_SUCCESS;
}

bool CRTreeCtrl::OnLButtonDown(Point point) {
    // Forgets an earlier press first, so a release can only complete the most recent one.
    pressed_ = nullptr;
    const plat::ui::HitInfo hit = dialog_->HitTest(id_, point);
    if (hit.flags != win::TVHT_ONITEMSTATEICON) return false;
    // Neither selects nor starts a drag.
    pressed_ = hit.item;
    return true;
}

// Completes a click begun in OnLButtonDown, and only when the button is released over the state
// icon of the same item. The new status goes to the item, then down to its descendants, then up to
// its parents; after that the item is selected and the click reported.
bool CRTreeCtrl::OnLButtonUp(Point point) {
    if (!pressed_) return false;
    using Tree = Dialog::Tree;
    const plat::ui::HitInfo hit = dialog_->HitTest(id_, point);
    const win::HTREEITEM item = pressed_;
    const win::HTREEITEM selection = dialog_->GetTreeSelection(id_);
    // IsOkToLeaveItem is asked only when a different item is selected and it is not unchecked; in
    // the other cases the selection may be left freely.
    const bool mayLeave = !selection || selection == item || GetCheckState(selection) == RCS_UNCHECKED ||
                          IsOkToLeaveItem(selection);
    if (hit.item == item && hit.flags == win::TVHT_ONITEMSTATEICON && mayLeave) {
        const RCHECKSTATUS current = GetCheckState(item);
        RCHECKSTATUS next = RCS_UNCHECKED;
        // Checked and partially checked both become unchecked without a question. Only a change to
        // checked needs the consent of IsOkToSelectItem.
        if (current != RCS_CHECKED && current != RCS_PARTIALLY_CHECKED) {
            if (!IsOkToSelectItem(item)) return true;  // the press stays remembered; nothing else happens
            next = RCS_CHECKED;
        }
        SetCheckState(item, next);
        // Must come before the upward pass, which counts descendants and has to find them with
        // their new status.
        if (m_bPropagateDown && dialog_->GetTreeItem(id_, item, Tree::Child)) SetCheckStateForAllChildren(item, next);
        if (m_bPropagateUp) {
            // Goes from the nearest parent to the root, because each parent is itself counted by
            // the one above. If a parent's two children are now checked, it must become checked
            // first for its own parent to count 3 of 3.
            for (win::HTREEITEM parent = dialog_->GetTreeItem(id_, item, Tree::Parent); parent;
                 parent = dialog_->GetTreeItem(id_, parent, Tree::Parent)) {
                int count = 0, checked = 0;
                GetCheckCount(parent, count, checked);
                // Of three descendants, none checked gives unchecked, three give checked, and one
                // or two give partially checked.
                SetCheckState(parent, checked == 0 ? RCS_UNCHECKED : checked == count ? RCS_CHECKED : RCS_PARTIALLY_CHECKED);
            }
        }
        dialog_->SelectTreeItem(id_, item, win::TVC_BYMOUSE);
        // The form without arguments runs once per click, after the per-item calls made by
        // SetCheckState, when the whole tree is up to date.
        CheckStateChanged();
    }
    pressed_ = nullptr;
    return false;
}

// True means the message is finished here and false leaves it to the view. A press on a state icon
// is finished in this way.
bool CRTreeCtrl::OnMessage(win::UINT msg, win::WPARAM, win::LPARAM l, win::LRESULT* result) {
    switch (msg) {
    case win::WM_LBUTTONDOWN: return OnLButtonDown(ParamPoint(l));
    case win::WM_LBUTTONUP: return OnLButtonUp(ParamPoint(l));
    case win::OCM_NOTIFY: {
        const auto* header = reinterpret_cast<const win::NMHDR*>(l);
        // The notification header is the first member of the tree structure, so both pointers may
        // share one address. Read the tree fields only for the TVN_ codes, which send the larger
        // structure.
        const auto* tree = reinterpret_cast<const win::NMTREEVIEW*>(l);
        if (header->code == win::NM_CLICK) {
            *result = 0;
            return true;
        }
        // A nonzero result forbids the change, so an item that may not be left stays selected.
        if (header->code == win::TVN_SELCHANGING) {
            *result = IsOkToLeaveItem(tree->itemOld) ? 0 : 1;
            return true;
        }
        if (header->code == win::TVN_SELCHANGED) {
            ItemSelectionChanged(tree->itemOld, tree->itemNew);
            *result = 0;
            return true;
        }
        return false;
    }
    default: return false;
    }
}

// ---- CRImageList

CRImageList::~CRImageList() {
    if (list_) win::ImageList_Destroy(list_);
}

// Works once per object. A second call is refused, since replacing the list would leave the stored
// indexes pointing into a list that is gone.
bool CRImageList::Create(int cx, int cy, win::UINT flags, int initial, int grow) {
    if (list_) return false;
    list_ = win::ImageList_Create(cx, cy, flags, initial, grow);
    return list_ != nullptr;
}

// Does not free the icon, which stays with the caller. A missing list, a null icon and a failed
// add all end in the same failure, with the map unchanged.
RRETURNCODE CRImageList::Add(int id, win::HICON icon) {
    const int index = list_ && icon ? win::ImageList_AddIcon(list_, icon) : -1;
    if (index < 0) return RRET_FAILURE;
    // Only the low 16 bits of the id are the key, so 1 and 65537 are the same entry. Adding an id
    // again points it to the new image; the old one stays in the list, so other indexes do not
    // move.
    indexes_[static_cast<win::WORD>(id)] = index;
    return RRET_SUCCESS;
}

RRETURNCODE CRImageList::AddIcon(int id, win::HICON icon) {
    if (Add(id, icon) == RRET_SUCCESS) return RRET_SUCCESS;
    Trace("Unable to add icon(%d) to image list\n", static_cast<int>(reinterpret_cast<uintptr_t>(icon)));
    return RRET_FAILURE;
}

RRETURNCODE CRImageList::AddIcon(int id, int size, const char* file) {
    win::HICON icon = static_cast<win::HICON>(
        win::LoadImage(nullptr, file, win::IMAGE_ICON, size, size, win::LR_LOADFROMFILE | win::LR_SHARED));
    // A file that cannot be loaded is replaced by a stock icon, so the id still gets an entry and
    // later lookups succeed.
    if (!icon) icon = win::LoadIcon(nullptr, win::IDI_WINLOGO);
    if (Add(id, icon) == RRET_SUCCESS) return RRET_SUCCESS;
    Trace("Unable to add icon(%s) to image list\n", file ? file : "");
    return RRET_FAILURE;
}

// Shortens the id to 16 bits just as Add does. On failure the index is left as it was.
RRETURNCODE CRImageList::GetIconIndex(int id, int& index) const {
    const auto it = indexes_.find(static_cast<win::WORD>(id));
    if (it == indexes_.end()) {
        Trace("Icon id(%d) not found int the map\n", id);
        return RRET_FAILURE;
    }
    index = it->second;
    return RRET_SUCCESS;
}

// The icon is null after a failed lookup. On success it is a new icon made from the list's image,
// and the caller has to destroy it.
RRETURNCODE CRImageList::ExtractIconForId(int id, win::HICON& icon) const {
    icon = nullptr;
    int index = 0;
    if (GetIconIndex(id, index) != RRET_SUCCESS) return RRET_FAILURE;
    icon = win::ImageList_GetIcon(list_, index, win::ILD_NORMAL);
    return RRET_SUCCESS;
}
