// The pages of the Advanced sheet: one contract's translator and
// application of the PC side, and its record filters (dates, or a text).
// All pages see the contract through the caller's holder, so that they
// follow when the translator page replaces the contract.
#pragma once

#include "records.h"
#include "sheet.h"

class CSyncSession;

// The filtered application of a contract: the anchor's in mode 2 (import),
// the partner's otherwise.
CApplicationRecord* FilteredApplication(const CContractRecord* contract, int mode);
// Applications of these types get the date filter page.
bool HasDateFilterPage(int appType);

class CTranslatorPage : public CSyncPropertyPage {
public:
    CTranslatorPage();
    void SetSession(CSyncSession* session) { m_pSession = session; }
    void SetContractHolder(CContractRecord** holder) { m_ppContract = holder; }

    CSyncPropertyPage* m_pDatePage = nullptr;
    CSyncPropertyPage* m_pTextPage = nullptr;
    int m_nSide = 0;  // 0 the partner (PC) side, else the anchor side
    int m_nRequiredAppType = 0;
    int m_bPartnerTest = 1;
    int m_bDeviceTest = 1;
    int m_nRequiredTranslatorId = 0;
    int m_nRequiredTranslatorType = 0;

protected:
    void OnOpen() override;
    bool OnCommand(int id, int code) override;

private:
    CContractRecord* Contract() const { return m_ppContract ? *m_ppContract : nullptr; }
    CApplicationRecord* SideApplication() const;
    int SelectedData(int combo) const;
    bool SelectByData(int combo, int data);
    void UpdateSettingsButton();
    // Fills the application combo for the chosen translator and selects
    // the side's application; false when it is not offered.
    bool FillApplications();
    void ShowContract();
    void OnApplicationChosen();
    void OnChangeLocation();
    void OnFieldMapping();

    CSyncSession* m_pSession = nullptr;
    CContractRecord** m_ppContract = nullptr;
};

class CApptFilterPage : public CSyncPropertyPage {
public:
    CApptFilterPage();
    void SetSession(CSyncSession* session) { m_pSession = session; }
    void SetContractHolder(CContractRecord** holder) { m_ppContract = holder; }

    bool OnSetActive() override;
    bool OnKillActive() override;
    void OnPageOK() override;
    void OnPageCancel() override;

protected:
    void OnOpen() override;
    bool OnCommand(int id, int code) override;

private:
    CContractRecord* Contract() const { return m_ppContract ? *m_ppContract : nullptr; }
    bool WholeRange() const;
    // The default field of one kind; false when the fields cannot be had.
    bool FindField(int fieldId, CString& name);
    void EnablePeriod(bool enable);
    void ShowMessageLine(const CString& text);
    // Reads the controls into the filter set; false when a week is refused.
    bool Store(bool refuse);

    CSyncSession* m_pSession = nullptr;
    CContractRecord** m_ppContract = nullptr;
    CString m_strDateField, m_strBoolField;
    CFilterSet m_Backup;
    bool m_bToDo = false;
};

class CTextFilterPage : public CSyncPropertyPage {
public:
    CTextFilterPage();
    void SetSession(CSyncSession* session) { m_pSession = session; }
    void SetContractHolder(CContractRecord** holder) { m_ppContract = holder; }

    bool OnSetActive() override;
    bool OnKillActive() override;
    void OnPageOK() override;
    void OnPageCancel() override;

protected:
    void OnOpen() override;
    bool OnCommand(int id, int code) override;

private:
    CContractRecord* Contract() const { return m_ppContract ? *m_ppContract : nullptr; }
    bool Store(bool refuse);

    CSyncSession* m_pSession = nullptr;
    CContractRecord** m_ppContract = nullptr;
    CTextFilterFieldList m_Fields;
    CFilterSet m_Backup;
};
