// The mail translator of qstEUD: Eudora's "In" mailbox as a record store.
// Mails are read through Eudora's Simple MAPI library; a new received mail
// from the device is appended to the mailbox files, a new outgoing one is
// sent through Simple MAPI, and a changed status goes into the summary,
// all at Close. A record's id is the mail's index id ("0x%08X" of its
// number), its stamp the decimal text of its status word.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "library.h"
#include "mailbox.h"
#include "mailclient/appinfo.h"

class CREudoraMail : public CREudoraTransBase {
public:
    using CREudoraTransBase::DeleteRecord;
    using CREudoraTransBase::EditRecord;
    using CREudoraTransBase::GetAppInfo;
    using CREudoraTransBase::Open;

    explicit CREudoraMail(CEudoraTransUtil* util);
    ~CREudoraMail() override;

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
    // The options dialog; 0 after OK with the settings changed, 4 after
    // Cancel. Tests drive it through the UI service's script.
    virtual RRETURNCODE ShowSettingsDialog();

protected:
    RRETURNCODE LoadFields() override;

private:
    bool SetUp();
    void RunEudoraPro();
    RRETURNCODE MapiError();
    RRETURNCODE Gate(RRETURNCODE moved);
    bool IsRecordPassedFilter();
    void InitLocalVars();
    RRETURNCODE PrepareForUpdate();
    void ReleaseLists(bool deleteFiles);

    CMailAppInfo m_AppInfo;
    CString m_csSelection;
    bool m_bSetUp = false;
    MapiMessage* m_pMapiMsg = nullptr;
    bool m_bMsgOwned = false;  // m_pMapiMsg is not in a list yet
    CMapi* m_pMapi = nullptr;
    uint32_t m_nLastMsgNumber = 0;
    std::map<std::string, std::string> m_IndexIdByMsgId;
    std::map<std::string, std::string> m_MsgIdByIndexId;
    std::string m_To, m_Cc, m_Bcc;
    bool m_bNumbered = false;  // the new mail got its number
    bool m_bOutBox = false;
    bool m_bOutBoxEditFlag = false;
    bool m_bAddNewRecord = false;
    std::vector<MapiMessage*> m_OutBoxList;
    std::vector<MapiMessage*> m_NewMailList;
    std::map<std::string, std::string> m_StatusById;
    CString m_csAttachFolder;
    CString m_csMailboxName;
    bool m_bEmptyMailbox = false;
    bool m_bFlagRaised = false;  // this object set "RecCntFlag" to 1
    eudora::CEudoraMailbox m_Box;
};
