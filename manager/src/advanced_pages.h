// The pages of the Advanced sheet: one contract's translator and
// application of the PC side, and its record filters (dates, or a text).
// All pages see the contract through the caller's holder, so that they
// follow when the translator page replaces the contract.
#pragma once

#include "records.h"
#include "sheet.h"

// A page of one contract, seen through the caller's holder.
class CContractPage : public CSessionPage {
public:
    using CSessionPage::CSessionPage;
    void SetContractHolder(CContractRecord** holder) { m_ppContract = holder; }

protected:
    CContractRecord* Contract() const { return m_ppContract ? *m_ppContract : nullptr; }
    CContractRecord** m_ppContract = nullptr;
};

// The filtered application of a contract: the anchor's in mode 2 (import),
// the partner's otherwise.
CApplicationRecord* FilteredApplication(const CContractRecord* contract, int mode);
// Applications of these types get the date filter page.
bool HasDateFilterPage(int appType);

class CTranslatorPage : public CContractPage {
public:
    CTranslatorPage();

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
};

// A filter page: leaving it and OK store the controls into the contract's
// filters; Cancel puts back the filters the page found at its opening.
class CFilterPage : public CContractPage {
public:
    using CContractPage::CContractPage;
    bool OnKillActive() override { return Store(true); }
    void OnPageOK() override { Store(false); }
    void OnPageCancel() override;

protected:
    void TakeBackup();
    // Reads the controls into the filters; false (after a message when
    // refuse is set) when the page keeps the user.
    virtual bool Store(bool refuse) = 0;

private:
    CFilterSet m_Backup;
};

class CApptFilterPage : public CFilterPage {
public:
    CApptFilterPage();

    bool OnSetActive() override;

protected:
    void OnOpen() override;
    bool OnCommand(int id, int code) override;

private:
    bool WholeRange() const;
    // The default field of one kind; false when the fields cannot be had.
    bool FindField(int fieldId, CString& name);
    void EnablePeriod(bool enable);
    void ShowMessageLine(const CString& text);
    bool Store(bool refuse) override;

    CString m_strDateField, m_strBoolField;
    bool m_bToDo = false;
};

class CTextFilterPage : public CFilterPage {
public:
    CTextFilterPage();

    bool OnSetActive() override;

protected:
    void OnOpen() override;
    bool OnCommand(int id, int code) override;
    bool Store(bool refuse) override;

private:
    CTextFilterFieldList m_Fields;
};
