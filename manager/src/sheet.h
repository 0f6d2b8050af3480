// Property sheets of the manager: a modal sheet whose pages are dialogs
// of their own, each on its own template with its controls' ids. The sheet
// shows the pages' titles as tabs above OK and Cancel and shows the active
// page in the tabs' page area, as a child window of the sheet; a page is
// opened the first time it becomes active and keeps its controls' state
// while another page is shown.
#pragma once

#include <vector>

#include "mfc/cstring.h"
#include "plat/ui.h"

class CSyncPropertySheet;
class CSyncSession;

class CSyncPropertyPage : public plat::ui::Dialog {
public:
    explicit CSyncPropertyPage(plat::ui::DialogTemplate tmpl);

    // The title on the sheet's tab.
    void SetTitle(const char* title) { m_strTitle = title; }
    const CString& GetTitle() const { return m_strTitle; }
    CSyncPropertySheet* GetSheet() const { return m_pSheet; }
    // Whether the page was opened in this run of its sheet.
    bool IsOpened() const { return m_bOpened; }

    // The page becomes active.
    virtual bool OnSetActive() { return true; }
    // The page is about to be left (for another page or by OK); false keeps it.
    virtual bool OnKillActive() { return true; }
    // The sheet ends with OK or Cancel: every opened page hears it.
    virtual void OnPageOK() {}
    virtual void OnPageCancel() {}

protected:
    // The page's first opening.
    virtual void OnOpen() {}
    bool OnInitDialog() final;
    // Enter and Esc in a page are the sheet's.
    void OnOK() override;
    void OnCancel() override;

private:
    friend class CSyncPropertySheet;
    CSyncPropertySheet* m_pSheet = nullptr;
    CString m_strTitle;
    bool m_bOpened = false;
};

// A page that works on the server connection object.
class CSessionPage : public CSyncPropertyPage {
public:
    using CSyncPropertyPage::CSyncPropertyPage;
    void SetSession(CSyncSession* session) { m_pSession = session; }

protected:
    CSyncSession* m_pSession = nullptr;
};

class CSyncPropertySheet : public plat::ui::Dialog {
public:
    static constexpr int kTabs = 12320;  // the tabs, over the page area

    CSyncPropertySheet(const char* caption, int dialogId);
    ~CSyncPropertySheet() override;

    // Before the sheet runs, or while it runs (the pages shown follow).
    void AddPage(CSyncPropertyPage* page);
    void InsertPage(int index, CSyncPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CSyncPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return m_nActive; }
    CSyncPropertyPage* GetActivePage() const { return GetPage(m_nActive); }
    // Leaves the active page, when it agrees, for another; true when moved.
    bool SetActivePage(int index);
    // After a change that cannot be undone: OK reads "Close", Cancel is off.
    void CancelToClose();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnCancel() override;
    // The close box cancels, or closes once Cancel is off.
    void OnClose() override;
    void OnDestroy() override;

private:
    void FillTabs();
    // Places the tabs and buttons around the largest page.
    void Layout();
    void Hide(CSyncPropertyPage* page);
    std::vector<CSyncPropertyPage*> m_pages;
    int m_nActive = -1;
};
