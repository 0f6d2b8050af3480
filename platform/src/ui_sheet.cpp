// Property sheets of the dialog model: pages whose controls share the
// sheet's dialog, shown one at a time above the wizard's buttons or in the
// page area of the sheet's tabs.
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

constexpr int kTabRow = 16;  // the tabs' row above the page area
constexpr int kFrame = 4;    // the tabs' frame around the page area

DialogTemplate SheetTemplate(std::string caption, int dialogId, PropertySheet::Style style) {
    DialogTemplate t;
    t.id = dialogId;
    t.caption = std::move(caption);
    if (style == PropertySheet::Style::Tabs) t.controls.push_back({ControlKind::Tabs, PropertySheet::kTabs, ""});
    t.controls.insert(t.controls.end(), {
        {ControlKind::Button, PropertySheet::kBack, "< &Back"},
        {ControlKind::DefaultButton, PropertySheet::kNext, "&Next >"},
        {ControlKind::Button, PropertySheet::kCancel, "Cancel"},
        {ControlKind::Button, PropertySheet::kHelp, "&Help"},
    });
    if (style == PropertySheet::Style::Tabs)
        for (ControlTemplate& c : t.controls)
            if (c.id == PropertySheet::kBack || c.id == PropertySheet::kNext || c.id == PropertySheet::kHelp)
                c.style |= kHidden;
    return t;
}

}  // namespace

PropertySheet::PropertySheet(std::string caption, int startPage, int dialogId, Style style)
    : Dialog(SheetTemplate(caption, dialogId, style)), style_(style), caption_(std::move(caption)), start_(startPage) {}

PropertyPage* PropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

void PropertySheet::AddPage(PropertyPage* page) {
    if (!page) return;
    page->sheet_ = this;
    pages_.push_back(page);
    const bool tabs = style_ == Style::Tabs;
    // In a tabbed sheet the page area lies inside the tabs' frame.
    const int left = kMargin + (tabs ? kFrame : 0), top = kMargin + (tabs ? kTabRow + kFrame : 0);
    for (ControlTemplate c : page->Template().controls) {
        c.rect.x += left;
        c.rect.y += top;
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
    if (tabs) {
        width += 2 * kFrame;
        height += kTabRow + 2 * kFrame;
    }
    const int cx = std::max(width + 2 * kMargin, 5 * kButtonWidth + 8 * kButtonGap + 2 * kMargin);
    if (tabs) {
        MoveItem(kTabs, {kMargin, kMargin, cx - 2 * kMargin, height});
    }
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
    if (style_ == Style::Tabs)
        SetCurSel(kTabs, index);  // the sheet keeps its caption; the tab names the page
    else
        SetCaption(next->Title().empty() ? caption_ : next->Title());
    return true;
}

bool PropertySheet::OnInitDialog() {
    if (style_ == Style::Tabs) {
        ResetContent(kTabs);
        for (const PropertyPage* p : pages_) AddString(kTabs, p->Title());
    }
    active_ = -1;
    SetActivePage(std::clamp(start_, 0, std::max(0, GetPageCount() - 1)));
    return true;
}

bool PropertySheet::OnCommand(int id, int code) {
    if (id == kTabs && code == win::LBN_SELCHANGE) {
        const int chosen = GetCurSel(kTabs);
        if (!SetActivePage(chosen)) SetCurSel(kTabs, active_);
        return true;
    }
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
