#include "sheet.h"

#include <algorithm>

using plat::ui::ControlKind;
using plat::ui::DialogTemplate;

CSyncPropertyPage::CSyncPropertyPage(DialogTemplate tmpl) : Dialog(std::move(tmpl)) {}

bool CSyncPropertyPage::OnInitDialog() {
    if (!m_bOpened) {
        m_bOpened = true;
        OnOpen();
    }
    return true;
}

void CSyncPropertyPage::OnOK() {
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
    t.cx = 250;
    t.cy = 40;
    t.controls = {{ControlKind::ListBox, CSyncPropertySheet::kTabs, "", {4, 4, 242, 14}},
                  {ControlKind::DefaultButton, win::IDOK, "OK", {142, 22, 50, 14}},
                  {ControlKind::Button, win::IDCANCEL, "Cancel", {196, 22, 50, 14}}};
    return t;
}

}  // namespace

CSyncPropertySheet::CSyncPropertySheet(const char* caption, int dialogId) : Dialog(SheetTemplate(caption, dialogId)) {}

CSyncPropertySheet::~CSyncPropertySheet() {
    for (CSyncPropertyPage* p : m_pages) p->m_pSheet = nullptr;
}

void CSyncPropertySheet::AddPage(CSyncPropertyPage* page) { InsertPage(GetPageCount(), page); }

void CSyncPropertySheet::InsertPage(int index, CSyncPropertyPage* page) {
    if (!page) return;
    index = std::clamp(index, 0, GetPageCount());
    page->m_pSheet = this;
    m_pages.insert(m_pages.begin() + index, page);
    if (m_nActive >= index) ++m_nActive;
    if (IsOpen()) FillTabs();
}

void CSyncPropertySheet::RemovePage(int index) {
    CSyncPropertyPage* page = GetPage(index);
    if (!page) return;
    if (index == m_nActive) {
        Hide(page);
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
            SetCurSel(kTabs, m_nActive);
            return false;
        }
        Hide(current);
    }
    m_nActive = index;
    SetCurSel(kTabs, index);
    next->Create(Handle());
    next->OnSetActive();
    return true;
}

void CSyncPropertySheet::CancelToClose() {
    SetItemText(win::IDOK, "Close");
    EnableItem(win::IDCANCEL, false);
}

void CSyncPropertySheet::FillTabs() {
    ResetContent(kTabs);
    for (const CSyncPropertyPage* p : m_pages) AddString(kTabs, p->GetTitle().GetString());
    SetCurSel(kTabs, m_nActive);
}

bool CSyncPropertySheet::OnInitDialog() {
    for (CSyncPropertyPage* p : m_pages) p->m_bOpened = false;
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
