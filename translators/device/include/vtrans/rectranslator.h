// The library's record translators: the address book over its contacts
// application, and the schedule over its two databases merged into one
// record set (engine ids "1<id>" for the normal schedule, "2<id>" for the
// extended one). The application types without a device application of
// their own (3, 4 and 20) get an address-book translator without an
// application: it names itself a record application and every operation
// that needs the application fails.
#pragma once

#include <memory>

#include "mfc/collections.h"
#include "qssync/translator.h"
#include "vtrans/application.h"

class CVSchedule1;
class CVScheduleEx;

// What both translators share: the open arguments, the error and warning
// queues the record check fills, and the field enumeration over the PC
// table of one application.
class CVRecTranslatorCommon : public CRTransForwarders<CRRecTranslator> {
public:
    using CRTransForwarders<CRRecTranslator>::GetAppInfo;
    using CRTransForwarders<CRRecTranslator>::Open;

    RRETURNCODE GetAppProperties(uint32_t& flags) override;
    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE GetFirstErrorMessage(CString& text) override;
    RRETURNCODE GetNextErrorMessage(CString& text) override;
    RRETURNCODE GetFirstWarningMessage(CString& text) override;
    RRETURNCODE GetNextWarningMessage(CString& text) override;
    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override;
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override;
    RRETURNCODE GetFieldCount(int& count) override;

protected:
    CVRecTranslatorCommon(uint32_t appType, const char* traceName);
    // The application whose PC table the engine sees (null: none).
    virtual CVApplication* FieldApplication() const = 0;
    void StoreOpenArguments(int mode, RACCESSMODE accessMode, int firstRecordInfo, tagRAPPINFO* appInfo,
                            int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                            PFNISTRANFERABORTED abortProc);
    // Fills an application's cache for an opening: a preview lists up to
    // the maximum records, a transfer lists every record with its stamp.
    int ReadRecords(CVApplication& app, bool preview, bool showReading);
    int FieldInfoFrom(int start, CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                      unsigned short& order);
    // The record check before a write, on the values being written (its
    // repairs stay; what it repairs it told when the engine checked the
    // record): a record it finds in error is not written. 3 with its
    // errors queued (the engine makes them the record's error row, and the
    // run goes on), else 0.
    RRETURNCODE RefusedByCheck(CVApplication& app);

    const char* m_pszTraceName;
    int m_nOpenMode = 0;
    RACCESSMODE m_AccessMode{};
    uint32_t m_nAppType;
    CString m_strSelection;
    CString m_strSubSelection;
    int m_nFirstRecordInfo = 0;
    int m_nMaxRecords = 0;
    PFNUPDATESTATUSINFO m_pfnStatus = nullptr;
    PFNSETAVIMODE m_pfnAviMode = nullptr;
    PFNISTRANFERABORTED m_pfnAbort = nullptr;
    CStringArray m_Errors;
    int m_nErrorPos = 0;
    CStringArray m_Warnings;
    int m_nWarningPos = 0;
    int m_nFieldPos = 0;
};

class CVRecTranslator : public CVRecTranslatorCommon {
public:
    CVRecTranslator(uint32_t appType, const char* appName);
    ~CVRecTranslator() override;

    using CVRecTranslatorCommon::Open;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
    RRETURNCODE GetRecordCount(int& count) override;
    RRETURNCODE IsEof(int& bEof) override;
    RRETURNCODE IsBof(int& bBof) override;
    RRETURNCODE MoveFirst() override;
    RRETURNCODE MoveNext() override;
    RRETURNCODE MoveLast() override;
    RRETURNCODE MovePrev() override;
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE AddNewRecord(const char* recordId) override;
    RRETURNCODE EditRecord() override;
    RRETURNCODE EditRecord(const char* recordId) override;
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    RRETURNCODE DeleteRecord() override;
    RRETURNCODE DeleteRecord(const char* recordId) override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE GetRecordID(CString& recordId) override;
    RRETURNCODE GetModifiedInfo(CString& info) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) override;

    CVApplication* Application() const { return m_pApp.get(); }

protected:
    CVApplication* FieldApplication() const override { return m_pApp.get(); }

private:
    // The registry's model for the address book: 26929 once after a change.
    int CheckModel();

    std::unique_ptr<CVApplication> m_pApp;
};

class CVRecSpTranslator : public CVRecTranslatorCommon {
public:
    CVRecSpTranslator(uint32_t appType, const char* appName);
    ~CVRecSpTranslator() override;

    using CVRecTranslatorCommon::Open;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
    RRETURNCODE GetRecordCount(int& count) override;
    RRETURNCODE IsEof(int& bEof) override;
    RRETURNCODE IsBof(int& bBof) override;
    RRETURNCODE MoveFirst() override;
    RRETURNCODE MoveNext() override;
    RRETURNCODE MoveLast() override;
    RRETURNCODE MovePrev() override;
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE AddNewRecord(const char* recordId) override;
    RRETURNCODE EditRecord() override;
    RRETURNCODE EditRecord(const char* recordId) override;
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    RRETURNCODE DeleteRecord() override;
    RRETURNCODE DeleteRecord(const char* recordId) override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE GetRecordID(CString& recordId) override;
    RRETURNCODE GetModifiedInfo(CString& info) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) override;

    CVSchedule1* Normal() const { return m_pNormal.get(); }
    CVScheduleEx* Extended() const { return m_pExtended.get(); }
    int Current() const { return m_nCurrent; }

protected:
    CVApplication* FieldApplication() const override;

private:
    CVApplication* CurrentApp() const;
    // The application an engine id names, and the id without its prefix.
    CVApplication* Split(const char* recordId, CString& rest);
    bool AtEnd(CVApplication* app) const;
    bool AtBeginning(CVApplication* app) const;
    // Writes the current PC values through the application, as a new record
    // when the values came from the other one; `given` is what the engine
    // gave (the notes of the PC's own values follow the write).
    int Write(CVApplication* app, CString& recordId, CString& modifiedInfo, const CVApplication::GivenValues& given);
    int Move(CVApplication* from, CVApplication* to, int toNumber, CString& recordId, CString& modifiedInfo,
             const CVApplication::GivenValues& given);

    std::unique_ptr<CVSchedule1> m_pNormal;
    std::unique_ptr<CVScheduleEx> m_pExtended;
    int m_nCurrent = 1;
};
