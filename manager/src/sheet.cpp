/*
 * Runs a modal dialog with tabs, where each page is a separate child dialog that the sheet points
 * to but does not own. A tab click reaches SetActivePage through OnCommand: the old page may
 * refuse, then its window is destroyed and the next page's window is created. m_nActive holds the
 * shown page's index, or -1 for none, and has to follow every insertion and removal. A page's
 * m_bOpened flag lasts for one run of the sheet and decides whether the page hears the final OK or
 * Cancel.
 */
#include "sheet.h"

#include <algorithm>

using plat::ui::ControlKind;
using plat::ui::DialogTemplate;

namespace {

// A page's window lives in its sheet's page area.
DialogTemplate AsPage(DialogTemplate tmpl) {
    tmpl.child = true;
    return tmpl;
}

}  // namespace

CSyncPropertyPage::CSyncPropertyPage(DialogTemplate tmpl) : Dialog(AsPage(std::move(tmpl))) {}

bool CSyncPropertyPage::OnInitDialog() {
    // Each showing creates the window anew, so the flag keeps OnOpen to once per run; the sheet's
    // OnInitDialog clears it.
    if (!m_bOpened) {
        m_bOpened = true;
        OnOpen();
    }
    return true;
}

void CSyncPropertyPage::OnOK() {
    // Goes through the sheet's own button, so its OnOK asks and informs the pages. The pointer is
    // null outside a sheet.
    if (m_pSheet) m_pSheet->Click(win::IDOK);
}

void CSyncPropertyPage::OnCancel() {
    if (m_pSheet) m_pSheet->Click(win::IDCANCEL);
}

namespace {

DialogTemplate SheetTemplate(const char* caption, int dialogId) {
    DialogTemplate t;
    t.id = dialogId;
    t.caption = caption;
    // No rectangles are given here: Layout places all three, from the constructor and after pages
    // change.
    t.controls = {{ControlKind::Tabs, CSyncPropertySheet::kTabs, ""},
                  {ControlKind::DefaultButton, win::IDOK, "OK"},
                  {ControlKind::Button, win::IDCANCEL, "Cancel"}};
    return t;
}

// Dialog units: the margin around the tabs, the tab row with the frame
// around the page area, and the buttons.
constexpr int kMargin = 6;
constexpr int kTabRow = 16;
constexpr int kFrame = 4;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;

}  // namespace

CSyncPropertySheet::CSyncPropertySheet(const char* caption, int dialogId) : Dialog(SheetTemplate(caption, dialogId)) {
    Layout();
}

// With no page above the minimum of 180 by 40, the tabs are 188 by 64, the buttons start at y 76,
// Cancel at x 144 and OK at x 90, and the sheet is 200 by 96.
void CSyncPropertySheet::Layout() {
    // The page area takes the largest page; OK and Cancel sit below the tabs, on the right.
    int width = 180, height = 40;
    for (const CSyncPropertyPage* p : m_pages) {
        width = std::max(width, p->Template().cx);
        height = std::max(height, p->Template().cy);
    }
    const int tabsWidth = width + 2 * kFrame, tabsHeight = height + kTabRow + 2 * kFrame;
    MoveItem(kTabs, {kMargin, kMargin, tabsWidth, tabsHeight});
    const int y = kMargin + tabsHeight + kMargin;
    const int right = kMargin + tabsWidth;
    MoveItem(win::IDCANCEL, {right - kButtonWidth, y, kButtonWidth, kButtonHeight});
    MoveItem(win::IDOK, {right - 2 * kButtonWidth - kButtonGap, y, kButtonWidth, kButtonHeight});
    SetSize(right + kMargin, y + kButtonHeight + kMargin);
}

CSyncPropertySheet::~CSyncPropertySheet() {
    // Pages may outlive the sheet, so their back pointers are cleared. A page still listed must be
    // alive at this point.
    for (CSyncPropertyPage* p : m_pages) p->m_pSheet = nullptr;
}

void CSyncPropertySheet::AddPage(CSyncPropertyPage* page) { InsertPage(GetPageCount(), page); }

void CSyncPropertySheet::InsertPage(int index, CSyncPropertyPage* page) {
    if (!page) return;
    index = std::clamp(index, 0, GetPageCount());
    page->m_pSheet = this;
    m_pages.insert(m_pages.begin() + index, page);
    // Keeps the index on the same page: with page 1 active, inserting at 0 or 1 makes it 2,
    // inserting at 2 leaves it. With -1 nothing moves.
    if (m_nActive >= index) ++m_nActive;
    Layout();
    if (IsOpen()) FillTabs();
}

void CSyncPropertySheet::RemovePage(int index) {
    CSyncPropertyPage* page = GetPage(index);
    if (!page) return;
    if (index == m_nActive) {
        Hide(page);
        // The removed page is not asked through OnKillActive. The -1 also makes SetActivePage
        // below skip that question and its early return for an unchanged index.
        m_nActive = -1;
    } else if (index < m_nActive) {
        --m_nActive;
    }
    page->m_pSheet = nullptr;
    m_pages.erase(m_pages.begin() + index);
    if (IsOpen()) {
        FillTabs();
        if (m_nActive < 0 && GetPageCount() > 0) SetActivePage(std::min(index, GetPageCount() - 1));
    }
}

CSyncPropertyPage* CSyncPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

void CSyncPropertySheet::Hide(CSyncPropertyPage* page) {
    if (page && page->IsOpen()) page->Destroy();
}

bool CSyncPropertySheet::SetActivePage(int index) {
    CSyncPropertyPage* next = GetPage(index);
    if (!next) return false;
    if (index == m_nActive) return true;
    if (CSyncPropertyPage* current = GetActivePage()) {
        if (!current->OnKillActive()) {
            // The user's click has already moved the tab selection, so a refusal has to put it
            // back.
            SetCurSel(kTabs, m_nActive);
            return false;
        }
        Hide(current);
    }
    // Set before Create, so a page's OnOpen already finds itself active.
    m_nActive = index;
    SetCurSel(kTabs, index);
    next->Create(Handle());
    next->OnSetActive();
    return true;
}

void CSyncPropertySheet::CancelToClose() {
    SetItemText(win::IDOK, "Close");
    // The disabled button is itself the state that OnCancel and OnClose test later.
    EnableItem(win::IDCANCEL, false);
}

void CSyncPropertySheet::FillTabs() {
    ResetContent(kTabs);
    for (const CSyncPropertyPage* p : m_pages) AddString(kTabs, p->GetTitle().GetString());
    SetCurSel(kTabs, m_nActive);
}

bool CSyncPropertySheet::OnInitDialog() {
    for (CSyncPropertyPage* p : m_pages) p->m_bOpened = false;
    // A former run may have ended on page 0; without this reset SetActivePage(0) would return
    // early and create no window.
    m_nActive = -1;
    FillTabs();
    SetActivePage(0);
    return true;
}

bool CSyncPropertySheet::OnCommand(int id, int code) {
    if (id == kTabs && code == win::LBN_SELCHANGE) {
        SetActivePage(GetCurSel(kTabs));
        return true;
    }
    return Dialog::OnCommand(id, code);
}

void CSyncPropertySheet::OnOK() {
    if (CSyncPropertyPage* current = GetActivePage(); current && !current->OnKillActive()) return;
    // IsOpened differs from IsOpen: a page visited and then left has no window now but still must
    // hear OK.
    for (CSyncPropertyPage* p : m_pages)
        if (p->IsOpened()) p->OnPageOK();
    EndDialog(win::IDOK);
}

void CSyncPropertySheet::OnCancel() {
    if (!IsItemEnabled(win::IDCANCEL)) return;
    for (CSyncPropertyPage* p : m_pages)
        if (p->IsOpened()) p->OnPageCancel();
    EndDialog(win::IDCANCEL);
}

void CSyncPropertySheet::OnClose() {
    if (IsItemEnabled(win::IDCANCEL))
        OnCancel();
    else
        OnOK();
}

void CSyncPropertySheet::OnDestroy() {
    for (CSyncPropertyPage* p : m_pages) Hide(p);
}
