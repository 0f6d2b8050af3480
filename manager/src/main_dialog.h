// The main dialog: the current profile, its selected pairs of applications
// in a grid, and the buttons that adjust the run before it starts.
#pragma once

#include <vector>

#include "grid/grid.h"
#include "mfc/cstring.h"
#include "plat/ui.h"

class CSyncSession;
class CSyncMainDlg;
class CContractRecord;

// Messages the application list posts to the dialog.
constexpr win::UINT kMsgChangePartnerLocation = win::WM_USER + 1;
constexpr win::UINT kMsgAdvanced = win::WM_USER + 2;
constexpr win::UINT kMsgChangeAnchorLocation = win::WM_USER + 3;

// Ids of the two sheets, for scripts and records.
constexpr int kAdvancedSheetId = 3121;
constexpr int kOptionsSheetId = 3157;

class CAppListGrid : public CGridWnd {
public:
    explicit CAppListGrid(CSyncMainDlg* dialog) : m_pDialog(dialog) {}

    win::BOOL OnQueryMoveCell(int column, int row, int newColumn, int newRow) override;
    void OnCellClick(int column, int row, int down, win::RECT* cell, win::POINT* point, int processed) override;
    void OnCellDblClick(int column, int row, win::RECT* cell, win::POINT* point, int processed) override;
    win::BOOL OnMenuStart(int column, int row, int section) override;
    void OnMenuCommand(int column, int row, int section, win::UINT command) override;

private:
    void Post(win::UINT msg);
    CSyncMainDlg* m_pDialog;
};

class CSyncMainDlg : public plat::ui::Dialog {
public:
    CSyncMainDlg();
    CSyncSession* m_pSession = nullptr;

    CAppListGrid& Grid() { return m_Grid; }
    // The contract of each row: its index in the current profile's list.
    const std::vector<int>& RowTable() const { return m_Rows; }
    bool IsDetailedView() const { return m_bDetailed; }
    // The tool tip of a control; empty for controls without one.
    static CString ToolTipText(int controlId);

    void FillProfileCombo();
    void FillAppList();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    bool OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result) override;

private:
    friend class CAppListGrid;
    // The contract of the current row, or null with an empty list.
    CContractRecord* CurrentContract() const;
    void UpdateRowCommands();
    void ChangeLocation(bool partnerSide);
    void OnAdvanced();
    void OnOptions();
    void OnProfiles();
    void OnProfileChosen();
    void SetView(bool detailed);

    CAppListGrid m_Grid;
    std::vector<int> m_Rows;
    CString m_strAnchor;
    int m_nOverwrite = 0;
    bool m_bDetailed = true;
};
