// The address-book translator of qstEUD: one Eudora nickname file as a
// record store. A record is a nickname entry, its id the nickname and its
// stamp the entry's checksum; its seven fields are texts. Writes collect in
// memory and reach the file in one piece at BatchUpdate.
#pragma once

#include <string>
#include <vector>

#include "library.h"
#include "nickfile.h"

class CREudora4 : public CREudoraTransBase {
public:
    using CREudoraTransBase::DeleteRecord;
    using CREudoraTransBase::EditRecord;
    using CREudoraTransBase::GetAppInfo;
    using CREudoraTransBase::Open;

    explicit CREudora4(CEudoraTransUtil* util);

    RRETURNCODE GetAppProperties(uint32_t& flags) override;
    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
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
    RRETURNCODE BatchUpdate(CRTransUpdateInfo* info) override;
    RRETURNCODE GetRecordID(CString& id) override;
    RRETURNCODE GetModifiedInfo(CString& stamp) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;
    RRETURNCODE IsOkToSetRecord(const char* recordId, pfnGetFieldDataExt readField, void* param, int& bOk) override;

    CEudoraAB& Store() { return m_AB; }

protected:
    RRETURNCODE LoadFields() override;

private:
    RRETURNCODE Walk(RRETURNCODE moved);
    bool IsFilteredOut();
    static int CheckFieldText(const char* value, int mode);

    CString m_csFile;
    CEudoraAB m_AB;
    std::vector<std::string> m_UpdatedIds;
    std::vector<std::string> m_DeletedIds;
};
