// The mail translator of qstEUD: Eudora's "In" mailbox as a record store.
// Mails are read through Eudora's Simple MAPI library; a new received mail
// from the device is appended to the mailbox files and a new outgoing one
// is sent through Simple MAPI, each as the engine writes it (a mail that
// cannot be stored fails its write); a changed status goes into the
// summary at Close. A record's id is the mail's index id ("0x%08X" of its
// number), its stamp the decimal text of its status word.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "library.h"
#include "mailbox.h"
#include "mailclient/appinfo.h"
#include "mailclient/mailtranslator.h"

class CREudoraMail : public CRMailTranslator<CEudoraTransUtil, CREudoraTransBase> {
public:
    using Translator = CRMailTranslator<CEudoraTransUtil, CREudoraTransBase>;
    using Translator::DeleteRecord;
    using Translator::EditRecord;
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
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE DeleteRecord() override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE GetRecordID(CString& id) override;
    RRETURNCODE GetModifiedInfo(CString& stamp) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;

private:
    bool SetUp();
    void RunEudoraPro();
    void InitLocalVars() override;
    RRETURNCODE PrepareForUpdate() override;
    void ReleaseWrittenMails();

    bool m_bSetUp = false;
    CMapi* m_pMapi = nullptr;
    uint32_t m_nLastMsgNumber = 0;
    std::map<std::string, std::string> m_IndexIdByMsgId;
    std::map<std::string, std::string> m_MsgIdByIndexId;
    std::string m_NewMessageId;             // of the new mail being written
    std::vector<MapiMessage*> m_WrittenMails;  // in the mailbox; freed at Close
    std::map<std::string, std::string> m_StatusById;
    CString m_csAttachFolder;
    CString m_csMailboxName;
    bool m_bEmptyMailbox = false;
    bool m_bFlagRaised = false;  // this object set "RecCntFlag" to 1
    eudora::CEudoraMailbox m_Box;
};
