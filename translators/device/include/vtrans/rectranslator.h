// The library's record translator for the application types that have no
// device application of their own (3, 4 and 20): it names itself a record
// application, and every operation that needs the device application fails.
#pragma once

#include "qssync/translator.h"

class CVRecTranslator : public CRTransForwarders<CRRecTranslator> {
public:
    CVRecTranslator(uint32_t appType, const char* appName);
    ~CVRecTranslator() override;

    using CRTransForwarders<CRRecTranslator>::GetAppInfo;
    using CRTransForwarders<CRRecTranslator>::Open;

    RRETURNCODE GetAppProperties(uint32_t& flags) override;
    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
    RRETURNCODE GetFirstErrorMessage(CString& text) override;
    RRETURNCODE GetNextErrorMessage(CString& text) override;
    RRETURNCODE GetFirstWarningMessage(CString& text) override;
    RRETURNCODE GetNextWarningMessage(CString& text) override;
    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override;
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override;
    RRETURNCODE GetRecordCount(int& count) override;
    RRETURNCODE GetFieldCount(int& count) override;
    RRETURNCODE MoveFirst() override;
    RRETURNCODE MoveNext() override;
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE AddNewRecord(const char* recordId) override;
    RRETURNCODE EditRecord(const char* recordId) override;
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    RRETURNCODE DeleteRecord(const char* recordId) override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) override;

private:
    uint32_t m_nAppType;
};
