// The manager's dialogs: profiles (new, list, rename), the machine-id
// question, the translator choice of an automatic start, and About. Every
// text comes from the language module by number when a dialog opens.
#pragma once

#include <map>

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "records.h"

class CSyncSession;

// Results beyond IDOK and IDCANCEL.
constexpr int kResultNewProfile = 1082;     // profiles dialog: a new profile was made and stored
constexpr int kResultCreateProfile = 1092;  // machine-id dialog
constexpr int kResultForceFullSync = 1093;  // machine-id dialog

class CNewProfileDlg : public plat::ui::Dialog {
public:
    explicit CNewProfileDlg(CSyncSession* session);
    int m_nAnchorId = 0, m_nPartnerId = 0;
    CString m_strName;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    int SelectedId(int combo) const;
    CString PairKey() const;
    void ChoiceChanged(int combo);
    CSyncSession* m_pSession;
    int m_nPrevious[2] = {-1, -1};
    std::map<CString, CString> m_names;
};

class CProfilesDlg : public plat::ui::Dialog {
public:
    CProfilesDlg();
    CSyncSession* m_pSession = nullptr;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    void UpdateDeleteButton();
    void OnDelete();
    void OnRename();
    void OnNew();
};

class CRenameProfileDlg : public plat::ui::Dialog {
public:
    CRenameProfileDlg();
    CString m_strNewName, m_strOldName;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
};

class CMachineIdDlg : public plat::ui::Dialog {
public:
    // Template 154 offers a new profile; 157 does not.
    explicit CMachineIdDlg(bool offerNewProfile);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
};

class CSelectTranslatorDlg : public plat::ui::Dialog {
public:
    CSelectTranslatorDlg();
    CSyncSession* m_pSession = nullptr;
    CTranslatorRecord* m_pDetected = nullptr;
    CTranslatorRecord* m_pChosen = nullptr;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
};

class CSyncAboutDlg : public plat::ui::Dialog {
public:
    CSyncAboutDlg();

protected:
    bool OnInitDialog() override;
};
