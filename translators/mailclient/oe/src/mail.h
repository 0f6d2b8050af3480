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
#include "mailclient/mailtranslator.h"

class CROETransMail : public CRMailTranslator<COETransUtil, CROETransBase> {
public:
    using Translator = CRMailTranslator<COETransUtil, CROETransBase>;
    using Translator::DeleteRecord;
    using Translator::EditRecord;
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
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE DeleteRecord() override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE GetRecordID(CString& id) override;
    RRETURNCODE GetModifiedInfo(CString& stamp) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;

private:
    bool SetUp();
    RRETURNCODE MessageDate();
    void InitLocalVars() override;
    RRETURNCODE PrepareForUpdate() override;
    RRETURNCODE Send();
    void LoadRecordIds();
    void SaveRecordIds();
    void UpdateMailStatus();

    bool m_bSetUp = false;
    bool m_bOpened = false;
    std::map<std::string, std::string> m_RecordIds;  // mail id to the mail's Message-ID (itself without one)
    std::string m_DeviceMessageId;
    win::ULONG m_nStatus = 0;  // the device's status word of the record being written
    std::map<std::string, std::string> m_StatusById;
    std::map<std::string, std::string> m_DateById;
    CString m_csStoreRoot;
    int m_nStoreVersion = 0;
};
