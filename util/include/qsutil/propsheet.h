// A wizard-style property sheet with a Finish button of its own beside Back
// and Next, which it enables by the active page's position.
#pragma once

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "qsutil/result.h"

class CRPropertySheet : public plat::ui::PropertySheet {
public:
    static constexpr int kFinish = 12345;

    // The caption is a text of the string table (captionId) or given; the
    // sheet starts at page firstPage and is owned by parent.
    CRPropertySheet(win::UINT captionId, win::HWND parent = nullptr, win::UINT firstPage = 0);
    CRPropertySheet(const char* caption, win::HWND parent = nullptr, win::UINT firstPage = 0);
    ~CRPropertySheet() override;

    // With a title, the page shows it (copied here).
    void AddPage(plat::ui::PropertyPage* page, const char* title = nullptr);
    // Runs the sheet over its parent; IDOK after Finish, IDCANCEL after Cancel.
    int DoModal() { return Dialog::DoModal(parent_); }
    // Enables or disables the sheet's control id: non-zero when it was
    // disabled before; 0 when the sheet has no such control.
    int EnableButton(int id, int enable);
    // Closes a sheet shown modeless.
    int DestroyWindow();

    // After the dialog is set up: EnableDisableButtons; 1.
    virtual int PostWizardInit();
    // Back enabled unless the first page is active, Next unless the last is.
    virtual void EnableDisableButtons();

protected:
    // The base set-up, then the Finish button in the Help button's place and
    // the buttons laid out right to left: Finish, Next, Back, Cancel, Help.
    bool OnInitDialog() override;
    // Finish ends the sheet with IDOK when the active page agrees to be left.
    bool OnCommand(int id, int code) override;

private:
    win::HWND parent_;
    CString finishText_;
};
