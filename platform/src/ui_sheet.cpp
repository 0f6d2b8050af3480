// Property sheets of the dialog model: pages whose controls share the
// sheet's dialog, shown one at a time above the wizard's buttons.
#include <algorithm>

#include "plat/ui.h"

namespace plat::ui {

namespace {

// Dialog units.
constexpr int kMargin = 7;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;
constexpr int kButtonRowGap = 10;  // between the page area and the buttons

DialogTemplate SheetTemplate(std::string caption, int dialogId) {
    DialogTemplate t;
    t.id = dialogId;
    t.caption = std::move(caption);
    t.controls = {
        {ControlKind::Button, PropertySheet::kBack, "< &Back"},
        {ControlKind::DefaultButton, PropertySheet::kNext, "&Next >"},
        {ControlKind::Button, PropertySheet::kCancel, "Cancel"},
        {ControlKind::Button, PropertySheet::kHelp, "&Help"},
    };
    return t;
}

}  // namespace

PropertySheet::PropertySheet(std::string caption, int startPage, int dialogId)
    : Dialog(SheetTemplate(caption, dialogId)), caption_(std::move(caption)), start_(startPage) {}

PropertyPage* PropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

void PropertySheet::AddPage(PropertyPage* page) {
    if (!page) return;
    page->sheet_ = this;
    pages_.push_back(page);
    for (ControlTemplate c : page->Template().controls) {
        c.rect.x += kMargin;
        c.rect.y += kMargin;
        c.style |= kHidden;
        AddControl(c);
    }
    // The page area takes the largest page; the buttons run along the bottom, right-aligned.
    int width = 0, height = 0;
    for (const PropertyPage* p : pages_) {
        width = std::max(width, p->Template().cx);
        height = std::max(height, p->Template().cy);
    }
    // Room for five buttons in the row, as a wizard's Back, Next, Finish,
    // Cancel and Help.
    const int cx = std::max(width + 2 * kMargin, 5 * kButtonWidth + 8 * kButtonGap + 2 * kMargin);
    const int y = kMargin + height + kButtonRowGap;
    const int order[] = {kHelp, kCancel, kNext, kBack};  // right to left
    int x = cx - kMargin - kButtonWidth;
    for (int id : order) {
        MoveItem(id, {x, y, kButtonWidth, kButtonHeight});
        x -= kButtonWidth + kButtonGap + (id == kCancel ? kButtonGap : 0);
    }
    SetSize(cx, y + kButtonHeight + kMargin);
}

void PropertySheet::ShowPage(int index, bool show) {
    if (const PropertyPage* page = GetPage(index))
        for (const ControlTemplate& c : page->Template().controls) ShowItem(c.id, show);
}

bool PropertySheet::SetActivePage(int index) {
    PropertyPage* next = GetPage(index);
    if (!next || index == active_) return next != nullptr;
    if (PropertyPage* current = GetActivePage(); current && !current->OnKillActive()) return false;
    if (!next->OnSetActive()) return false;
    ShowPage(active_, false);
    ShowPage(index, true);
    active_ = index;
    SetCaption(next->Title().empty() ? caption_ : next->Title());
    return true;
}

bool PropertySheet::OnInitDialog() {
    active_ = -1;
    SetActivePage(std::clamp(start_, 0, std::max(0, GetPageCount() - 1)));
    return true;
}

bool PropertySheet::OnCommand(int id, int code) {
    if (code == win::BN_CLICKED) {
        switch (id) {
        case kBack: SetActivePage(active_ - 1); return true;
        case kNext: SetActivePage(active_ + 1); return true;
        case kHelp: return true;
        default: break;
        }
    }
    return Dialog::OnCommand(id, code);
}

}  // namespace plat::ui
