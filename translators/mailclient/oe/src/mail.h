// The mail translator of qstOE: the inbox of the mail program as a record
// store, read and written through Simple MAPI. A received mail from the
// device is saved at once (under a new id: the device's Message-ID stays
// in this translator's map), an outgoing one is sent at Close with the
// account's own values back in place, and the read states and dates of the
// saved mails are put right in the store's index at Close. A record's id
// is the mail's Simple MAPI id, its stamp the decimal status of a received
// mail.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "library.h"
#include "mailclient/appinfo.h"

class CROETransMail : public CROETransBase {
public:
    using CROETransBase::DeleteRecord;
    using CROETransBase::EditRecord;
    using CROETransBase::GetAppInfo;
    using CROETransBase::Open;

    explicit CROETransMail(COETransUtil* util);
    ~CROETransMail() override;

    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
    RRETURNCODE SaveSettings(uintptr_t, uintptr_t appInfo, uintptr_t) override;
    RRETURNCODE MoveFirst() override;
    RRETURNCODE MoveNext() override;
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE AddNewRecord(const char* recordId) override;
    RRETURNCODE EditRecord() override;
    RRETURNCODE EditRecord(const char* recordId) override;
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    RRETURNCODE DeleteRecord() override;
    RRETURNCODE DeleteRecord(const char* recordId) override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE GetRecordID(CString& id) override;
    RRETURNCODE GetModifiedInfo(CString& stamp) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;
    RRETURNCODE IsOkToSetRecord(const char* recordId, pfnGetFieldDataExt readField, void* param, int& bOk) override;

    const CMailAppInfo& Settings() const { return m_AppInfo; }
    // The options dialog; 0 after OK, 4 after Cancel.
    virtual RRETURNCODE ShowSettingsDialog();

protected:
    RRETURNCODE LoadFields() override;

private:
    bool SetUp();
    RRETURNCODE MapiError();
    RRETURNCODE Gate(RRETURNCODE moved);
    RRETURNCODE MessageDate();
    void InitLocalVars();
    RRETURNCODE PrepareForUpdate();
    RRETURNCODE SendOutBox();
    void LoadRecordIds();
    void SaveRecordIds();
    void UpdateMailStatus();

    CMailAppInfo m_AppInfo;
    CString m_csSelection;
    bool m_bSetUp = false;
    bool m_bOpened = false;
    MapiMessage* m_pMapiMsg = nullptr;
    bool m_bMsgOwned = false;  // m_pMapiMsg is this translator's and in no list
    std::map<std::string, std::string> m_RecordIds;  // mail id to the mail's Message-ID (itself without one)
    std::string m_To, m_Cc, m_Bcc;
    std::string m_DeviceMessageId;
    win::ULONG m_nStatus = 0;  // the device's status word of the record being written
    bool m_bOutBox = false;
    bool m_bOutBoxEditFlag = false;
    bool m_bAddNewRecord = false;
    std::vector<MapiMessage*> m_OutBoxList;
    std::map<std::string, std::string> m_StatusById;
    std::map<std::string, std::string> m_DateById;
    CString m_csStoreRoot;
    int m_nStoreVersion = 0;
};
