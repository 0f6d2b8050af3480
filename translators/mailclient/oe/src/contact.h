// The address book translator of qstOE: the mail users of an address book
// file as records of thirty text fields named by their property tags. A
// record's id is the entry id in text, its stamp the entry's last
// modification time.
#pragma once

#include <string>

#include "library.h"
#include "mailclient/appinfo.h"

class CROETransContact : public CROETransBase {
public:
    using CROETransBase::DeleteRecord;
    using CROETransBase::EditRecord;
    using CROETransBase::GetAppInfo;
    using CROETransBase::Open;

    explicit CROETransContact(COETransUtil* util);

    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE MoveFirst() override;
    RRETURNCODE MoveNext() override;
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE AddNewRecord(const char* recordId) override;
    RRETURNCODE EditRecord() override;
    RRETURNCODE EditRecord(const char* recordId) override;
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    RRETURNCODE DeleteRecord() override;
    RRETURNCODE DeleteRecord(const char* recordId) override;
    RRETURNCODE GetRecordID(CString& id) override;
    RRETURNCODE GetModifiedInfo(CString& stamp) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;

    // Stores the settings into the file the application's selection names
    // (the one GetAppInfo loaded); 2 for another selection.
    RRETURNCODE SaveSettings(uintptr_t, uintptr_t appInfo, uintptr_t) override;

    const CMailAppInfo& Settings() const { return m_AppInfo; }
    // The file dialog of the book; 0 with the chosen file, 4 after Cancel.
    RRETURNCODE ShowSettingsDialog() override;

protected:
    RRETURNCODE LoadFields() override;

private:
    RRETURNCODE Moved(win::HRESULT hr);
    // The id text of the current entry; empty without one.
    std::string CurrentId() const;

    CMailAppInfo m_AppInfo;
    CString m_csSelection;  // the settings file GetAppInfo loaded
    CWABAccess* m_pWab = nullptr;
};
