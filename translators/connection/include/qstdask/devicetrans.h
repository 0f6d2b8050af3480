// What the four device database translators share: their opening, the
// device contract check, contract removal and the field table; and the
// contacts translator.
#pragma once

#include <vector>

#include "qstdask/base.h"

// One row of a translator's field table.
struct tagTLVFIELDROW {
    const char* id;
    win::DWORD deviceField;
    win::DWORD nameId;
    const char* name;
    RFIELDTYPE type;
    win::DWORD attributes;
    bool special;
};

class CRTlvDaskDeviceTrans : public CRTlvDaskTransBase {
public:
    // databases: in the translator's order; the first is the contract's.
    CRTlvDaskDeviceTrans(const char* appName, std::vector<win::DWORD> databases, win::UINT appStringId,
                         const tagTLVFIELDROW* rows, size_t rowCount);

    using CRTlvDaskTransBase::Open;
    RRETURNCODE Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE DeleteContract(const char* contract) override;
    RRETURNCODE DeleteAllContracts() override;
    RRETURNCODE CheckVorlenContract(int adding) override;
    // The text written in place of a missing name or memo reads as none.
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE LoadFieldList() override { return LoadTlvDaskFields(); }
    RRETURNCODE LoadTlvDaskFields() override;
    RRETURNCODE OnRecordRead() override { return RecordHook(); }
    RRETURNCODE PrepareForAddNew() override { return RecordHook(); }
    RRETURNCODE PrepareForEdit() override { return RecordHook(); }
    bool SelectCurrentAppForNewRecord() override {
        m_nCurrentApp = 0;
        return !m_Apps.empty();
    }
    virtual RRETURNCODE RecordHook() { return RRET_SUCCESS; }

protected:
    // A text field of the record in hand; false when it cannot be read.
    bool ReadText(const char* fieldId, std::string& text);
    RRETURNCODE WriteText(const char* fieldId, const char* text);
    // The text put in place of an empty name or memo.
    CString Placeholder(win::UINT messageId, const char* fallback) const;
    bool ReadValue(const char* fieldId, RFIELDTYPE type, tagRFIELD& value);
    RRETURNCODE WriteValue(const char* fieldId, RFIELDTYPE type, const tagRFIELD& value);
    // Writes a date of the record in hand otherwise than the PC gave it
    // (pc), noting the PC's value, which the record reads with while the
    // device keeps what it was written (CVorlenRecApp::ApplyKept).
    RRETURNCODE WriteKept(const char* fieldId, RFIELDTYPE type, double written, double pc);
    // A record's message: the language module's text filled with the
    // record's name and, when given, the date or time it names.
    CString Told(win::UINT messageId, const std::string& name, const std::string& value = {}) const;
    // A normal synchronisation whose sync-state file cannot be read: the
    // user, told which file and that a full synchronisation rebuilds it, may
    // synchronise in full now; then the engine is asked for a full
    // synchronisation and the changes are collected as one collects them.
    // False (the file's message queued) when the user declines or the
    // engine cannot be asked.
    bool RebuildStateInFull();

    std::vector<win::DWORD> m_Databases;
    // The order in which contract removal visits the databases.
    std::vector<win::DWORD> m_RemovalOrder;
    win::UINT m_nAppStringId;
    const tagTLVFIELDROW* m_pRows;
    size_t m_nRows;
    // The engine's callback object of the opening in progress.
    CRTransParam* m_pOpenParam = nullptr;
};

class CRTlvDaskTransContact : public CRTlvDaskDeviceTrans {
public:
    CRTlvDaskTransContact();
    RRETURNCODE PrepareForUpdate() override;
    // The engine's record check: a birthday the device cannot keep is a
    // warning (the write leaves it out).
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& fatal) override;
    // A contact read: when the link library could not bring its photo to
    // the PC (its data folder, where it puts the photo files, cannot be
    // written), the user is told once per opening.
    RRETURNCODE OnRecordRead() override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    using CRTlvDaskDeviceTrans::Open;
    RRETURNCODE IsOkToSetRecord(const char* recordId, pfnGetFieldDataExt read, void* param, int& ok) override;

    // The most bytes the counted text fields of a contact may hold.
    static constexpr size_t kTextLimit = 1198;

private:
    // Whether the device holds a photo in the contact's record.
    bool DeviceHoldsPhoto(win::DWORD id);
    bool m_bPhotoLossTold = false;
    int m_nPhotoField = -1;  // the device field of the photo, once looked up
};

class CRTlvDaskTransTask : public CRTlvDaskDeviceTrans {
public:
    CRTlvDaskTransTask();
    RRETURNCODE PrepareForUpdate() override;
    // The engine's record check: a start, due or completion date the
    // device cannot keep, and the completion date of a to-do not done, are
    // warnings (the write leaves them out; a done to-do stays done).
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& fatal) override;
    RRETURNCODE IsOkToSetRecord(const char* recordId, pfnGetFieldDataExt read, void* param, int& ok) override;

    static constexpr size_t kMemoLimit = 1024;
};

class CRTlvDaskTransCal : public CRTlvDaskDeviceTrans {
public:
    CRTlvDaskTransCal();
    RRETURNCODE PrepareForUpdate() override;
    // The engine's record check: an event without a start, or with one
    // the device cannot keep, is an error (the write refuses the event,
    // which stays as it is on both sides); an end the device cannot keep,
    // an end before the start and an end time alone are warnings (the
    // write leaves the end out or moves it to the start).
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& fatal) override;
    RRETURNCODE IsOkToSetRecord(const char* recordId, pfnGetFieldDataExt read, void* param, int& ok) override;
    bool SelectCurrentAppForRecId(win::DWORD id) override;
    bool SelectCurrentAppForNewRecord() override;

    // The database of an event: the end date is corrected in place (one
    // the device cannot keep cleared, one before the start moved to it); 1
    // when it ends on the day it starts or has no end, else 2.
    static win::DWORD DatabaseOf(double start, double& end);
    static constexpr size_t kMemoLimit = 1024;
};

class CRTlvDaskTransMail : public CRTlvDaskDeviceTrans {
public:
    CRTlvDaskTransMail();
    RRETURNCODE Close(int mode) override;
    RRETURNCODE GetSpecialField(const CRTlvDaskField& field, tagRFIELD& value, int& handled) override;
    RRETURNCODE SetSpecialField(const CRTlvDaskField& field, const tagRFIELD* value, int& handled) override;
    RRETURNCODE PrepareForUpdate() override;
    // The engine's record check: a date the device cannot keep is a
    // warning (the mail reaches the device without it).
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& fatal) override;
    RRETURNCODE IsOkToSetRecord(const char* recordId, pfnGetFieldDataExt read, void* param, int& ok) override;
    bool SelectCurrentAppForRecId(win::DWORD id) override;
    bool SelectCurrentAppForNewRecord() override;

    // Status words of the PC's mail: a received mail, a sent one.
    static constexpr win::DWORD kMailReceived = 1, kMailSent = 4;
    win::DWORD m_dwMailStatus = 0;
};
