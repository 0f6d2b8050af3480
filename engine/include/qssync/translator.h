// The contract between the synchronisation engine and a translator
// library: the library's entry points, the translator object classes with
// their virtual operations in their fixed order, the callback objects the
// engine hands in, and the records and values that cross the boundary.
//
// Every library of the suite is built with the same compiler and standard
// library and shares the utility library's allocator: texts and arrays that
// change owner are made with AllocQuenString (or operator new) and released
// with FreeQuenString (or operator delete). The records keep the field
// order of the interface; they hold pointers and are exchanged only inside
// one process.
//
// Results inside the interface: 0 done; 1 nothing to give (end of an id
// list or message queue, a callback without data); 2 failure, with an
// error text queued for GetFirstErrorMessage; 3 a problem with one record
// or file; 4 unchanged (the selection was left as it was); 5 no (further)
// record; 7 not supported, what every default body answers.
#pragma once

#include <cstdint>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qssync/types.h"
#include "qsutil/fields.h"
#include "qsutil/result.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"

class CRTransParam;
class CRTransUpdateInfo;
class CRTranslator;

// ---- Capability flags, as GetAppProperties fills them.

// The engine presets the word with this before it asks: a translator that
// writes nothing serves a record application.
constexpr uint32_t RTRANS_DEFAULT_PROPERTIES = 0x80070000;
// A record application (the object is a CRRecTranslator); clear for a file
// application (a CRFileTranslator).
constexpr uint32_t RTRANS_RECORD_APP = 0x80000000;
constexpr uint32_t RTRANS_SPECIAL_PROCESSING = 0x2000;  // DoSpecialProcessing
constexpr uint32_t RTRANS_CHECK_SELECTION = 0x20;       // CheckSelection before a two-way synchronisation
constexpr uint32_t RTRANS_DYNAMIC_FIELDS = 0x10;        // AddField, DeleteField, ModifyField
constexpr uint32_t RTRANS_BATCH_UPDATE = 0x04;          // writes deferred until BatchUpdate
constexpr uint32_t RTRANS_REPORTS_CHANGES = 0x02;       // GetFirstNewId and its siblings, UpdateSyncInfo

inline bool IsRecordApplication(uint32_t flags) { return (flags & RTRANS_RECORD_APP) != 0; }

// ---- Open modes: the first argument of Open; Close takes the mode of the
// opening it ends.
enum ROPENMODE : int32_t {
    ROPEN_FIELD_LIST = 1,   // the field list only; no records (count 0)
    ROPEN_PREVIEW = 2,      // at most the given number of records
    ROPEN_ALL_RECORDS = 3,  // every record (count -1)
    ROPEN_CHANGES = 4,      // the changes since the last synchronisation (count -1)
};

// ---- Per-application settings that the engine's caller sets and hands
// through; each is a number from 0 to 255.
enum RACCESSMODE : uint32_t {};
enum RUPDATEMODE : uint32_t {
    RUPDATE_REPLACE_ALL = 2,  // a one-way update first deletes every record of the destination
};

// ---- Records.

// One information word per library, written by InitTranslator.
struct tagRTRANSINFO {
    uint32_t dwInfo;
};

// The application being opened. The engine owns the record and its texts;
// a null text means "none". Selection and sub-selection name the part of
// the application that takes part, in the translator's own terms.
struct tagRAPPINFO {
    uint32_t AppType;
    char* Selection;
    char* SubSelection;
};

// The settings record of the outside sync server (InitTranslatorEx,
// RemoveTranslator, SelfDiagnose); the engine never builds one. Words 4 to
// 12 carry numbers or procedure addresses, as the translator that reads
// them defines.
struct tagRTRANSSETTINGS {
    uintptr_t reserved;
    char* pszFolder;       // where the translator keeps its settings files and finds its programs
    char* pszSecondPath;
    char* pszLanguageId;
    uintptr_t words[9];
};

// Filters, handed as arrays. The engine reads and copies only the field id
// and the text; the other words are the translator's.
struct tagRDATEFILTER {
    char* pszFieldId;
    double dtFrom;   // OLE dates
    double dtTo;
    int32_t nFlag;
};
struct tagRTEXTFILTER {
    char* pszFieldId;
    char* pszText;
    int32_t nFlag;
};
struct tagRBOOLFILTER {
    char* pszFieldId;
    int32_t nValue;
};

// Releases a filter array the engine handed to a translator (the receiver
// owns it and its texts, allocated as the engine allocates them) and
// empties the pointer and the count.
template <class Filter>
void FreeHandedFilters(Filter*& filters, int& count) {
    for (int i = 0; filters && i < count; ++i) {
        FreeQuenString(filters[i].pszFieldId);
        if constexpr (requires { filters[i].pszText; }) FreeQuenString(filters[i].pszText);
    }
    delete[] filters;
    filters = nullptr;
    count = 0;
}

// A translator's SetDateFilter, SetTextFilter and SetBoolFilter: releases
// the array it holds and takes the one handed over (null or a count of 0
// is no filter).
template <class Filter>
RRETURNCODE TakeHandedFilters(Filter*& mine, int& myCount, Filter* filters, int count) {
    FreeHandedFilters(mine, myCount);
    mine = filters;
    myCount = filters && count > 0 ? count : 0;
    return RRET_SUCCESS;
}

// ---- Procedures handed to translators.

// Reads one field of the record being validated; valid only during the
// ValidateRecord call. bFound 1: value and type are set; 0: the record
// lacks the field. Always 0.
typedef RRETURNCODE (*FieldReadProc)(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& bFound);
// The field reader handed to IsOkToSetRecord, with the caller's parameter.
typedef RRETURNCODE (*pfnGetFieldDataExt)(void* param, const char* fieldId, const tagRFIELD*& value,
                                          RFIELDTYPE& type, int& bFound);

// The status procedures of the utility library.
typedef RRETURNCODE (*PFNUPDATESTATUSINFO)(const char* line1, const char* line2, const char* line3,
                                           tagRPROGRESSINFO* progress);
typedef RRETURNCODE (*PFNGETAVIMODE)(RAVIMODE& mode);
typedef RRETURNCODE (*PFNSETAVIMODE)(RAVIMODE mode);
typedef RRETURNCODE (*PFNGETAVIDIRECTION)(RAVIDIRECTION& direction);
typedef RRETURNCODE (*PFNSETAVIDIRECTION)(RAVIDIRECTION direction);
typedef int (*PFNISTRANFERABORTED)();
typedef int (*PFNISSTATUSDIALOGACTIVE)();

// ---- The engine's callback objects, as translators see them. Every
// operation of the interface classes answers 7 unless the engine's
// implementation overrides it.

class CRTransParam {
public:
    virtual ~CRTransParam() = default;
    virtual RRETURNCODE GetAppPath(CString&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetDataPath(CString&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetTempPath(CString&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetUserName(CString&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetServerId(CString&) { return RRET_NOT_SUPPORTED; }
    // 1 when the application is not linked to another.
    virtual RRETURNCODE GetLinkedAppInfo(tagRAPPINFO*&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetFirstLinkedFieldInfo(CString& /*id*/, CString& /*name*/, RFIELDTYPE&, uint32_t& /*flags*/,
                                                unsigned short& /*order*/) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE GetNextLinkedFieldInfo(CString& /*id*/, CString& /*name*/, RFIELDTYPE&, uint32_t& /*flags*/,
                                               unsigned short& /*order*/) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE GetAppType(uint32_t&) { return RRET_NOT_SUPPORTED; }
    // The pair needs a full synchronisation.
    virtual RRETURNCODE ForceFullSync() { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE IsFullSync(int&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved1(uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetTransferMode(RTRANSFERMODE&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetAccessMode(RACCESSMODE&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetUpdateMode(RUPDATEMODE&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetFirstRecordInfo(int&) { return RRET_NOT_SUPPORTED; }
    // What the library stored in InitTranslator.
    virtual RRETURNCODE GetTranslatorContext(void*&) { return RRET_NOT_SUPPORTED; }
    // 1 for a translator that does not batch its writes.
    virtual RRETURNCODE GetTransUpdateInfo(CRTransUpdateInfo*&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetUpdateStatusInfoProc(PFNUPDATESTATUSINFO&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetGetAVIModeProc(PFNGETAVIMODE&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetSetAVIModeProc(PFNSETAVIMODE&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetGetAVIDirectionProc(PFNGETAVIDIRECTION&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetSetAVIDirectionProc(PFNSETAVIDIRECTION&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved2(uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved3(uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetIsTranferAbortedProc(PFNISTRANFERABORTED&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetIsStatusDialogActiveProc(PFNISSTATUSDIALOGACTIVE&) { return RRET_NOT_SUPPORTED; }
    // The text of the error of the last callback that failed; 1 when the
    // last one succeeded.
    virtual RRETURNCODE GetLastErrorText(CString&) { return RRET_NOT_SUPPORTED; }
    virtual void SetLinkedAppId(int) {}
    virtual RRETURNCODE Reserved4(uintptr_t, uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved5(uintptr_t) { return RRET_NOT_SUPPORTED; }
};

// Where a batching translator registers, in BatchUpdate, the ids its
// application gave the written records and the records it deleted.
class CRTransUpdateInfo {
public:
    virtual ~CRTransUpdateInfo() = default;
    // recordId: the id the engine wrote the record under.
    virtual RRETURNCODE RegisterUpdatedRecInfo(const char* /*recordId*/, const char* /*newRecordId*/,
                                               const char* /*modifiedInfo*/) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE RegisterDelRec(const char* /*recordId*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved1(uintptr_t) { return RRET_NOT_SUPPORTED; }
};

// ---- Translator objects.

class CRTranslator {
public:
    // Deletes the object; the engine closes an active opening first.
    virtual ~CRTranslator() = default;
    virtual RRETURNCODE GetAppProperties(uint32_t& flags) = 0;
    // The server's form: the five-argument form with the sixth word dropped.
    virtual RRETURNCODE GetAppInfo(int /*bChange*/, CRTransParam*, CString& /*selection*/, CString& /*subSelection*/,
                                   CString& /*displayName*/, uintptr_t) {
        return RRET_NOT_SUPPORTED;
    }
    // The engine's form: 2 failure, 4 unchanged, else the selection as
    // returned.
    virtual RRETURNCODE GetAppInfo(int /*bChange*/, CRTransParam*, CString& /*selection*/, CString& /*subSelection*/,
                                   CString& /*displayName*/) {
        return RRET_NOT_SUPPORTED;
    }
    // With bChange non-zero the translator may let the user choose.
    virtual RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                                   CString& selection, CString& subSelection, CString& displayName,
                                   void* context) = 0;
    // The server's form: the four-argument form without the second and the
    // sixth word.
    virtual RRETURNCODE Open(int /*mode*/, const char* /*contract*/, tagRAPPINFO*, int /*maxRecords*/,
                             CRTransParam*, uintptr_t) {
        return RRET_NOT_SUPPORTED;
    }
    // The engine's only way to open; any non-zero result is a failure.
    virtual RRETURNCODE Open(int /*mode*/, tagRAPPINFO*, int /*maxRecords*/, CRTransParam*) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                             tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc,
                             PFNSETAVIMODE aviModeProc, PFNISTRANFERABORTED abortProc, void* context) = 0;
    virtual RRETURNCODE Close(int mode) = 0;
    virtual RRETURNCODE SaveSettings(uintptr_t, uintptr_t, uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE DoSpecialProcessing() { return RRET_NOT_SUPPORTED; }
    // 0 with a text; non-zero when the queue is empty.
    virtual RRETURNCODE GetFirstErrorMessage(CString& text) = 0;
    virtual RRETURNCODE GetNextErrorMessage(CString& text) = 0;
    virtual RRETURNCODE GetFirstWarningMessage(CString& text) = 0;
    virtual RRETURNCODE GetNextWarningMessage(CString& text) = 0;
    virtual RRETURNCODE GetDirList(CPtrArray& /*entries*/) { return RRET_NOT_SUPPORTED; }
};

// The object of a record application.
class CRRecTranslator : public CRTranslator {
public:
    virtual RRETURNCODE AddContract(const char* /*contract*/, int& /*bAlreadyHeld*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE VerifyContract(const char* /*contract*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE DeleteContract(const char* /*contract*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE DeleteAllContracts() { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetFirstContract(CString& /*contract*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetNextContract(CString& /*contract*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved1(uintptr_t) { return RRET_NOT_SUPPORTED; }
    // 0: the translator takes the array (and the texts in it) and releases
    // the one it held before; 7: the caller keeps it.
    virtual RRETURNCODE SetDateFilter(tagRDATEFILTER* /*filters*/, int /*count*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE SetTextFilter(tagRTEXTFILTER* /*filters*/, int /*count*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE SetBoolFilter(tagRBOOLFILTER* /*filters*/, int /*count*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE CheckSelection(CString& /*selection*/, CString& /*subSelection*/, int& /*bFullSync*/,
                                       CRTransParam*) {
        return RRET_NOT_SUPPORTED;
    }
    // The field list, in a field-list opening: the first call must give a
    // field; later, 2 is a failure and any other non-zero result ends it.
    virtual RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                          unsigned short& order) = 0;
    virtual RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                         unsigned short& order) = 0;
    virtual RRETURNCODE AddField(tagRFIELDINFO& /*field*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE DeleteField(const char* /*fieldId*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE ModifyField(tagRFIELDINFO& /*field*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetRecordCount(int&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetFieldCount(int&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE IsEof(int&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE IsBof(int&) { return RRET_NOT_SUPPORTED; }
    // 0 positioned; 5 no (further) record.
    virtual RRETURNCODE MoveFirst() = 0;
    virtual RRETURNCODE MoveNext() = 0;
    virtual RRETURNCODE MoveLast() { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE MovePrev() { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GoToRecord(const char* recordId) = 0;
    virtual RRETURNCODE Reserved2(uintptr_t) { return RRET_NOT_SUPPORTED; }
    // Writing: AddNewRecord or EditRecord, SetField for each field, then
    // UpdateRecord, which gives the application's id and stamp. A write or
    // a deletion refused with 3 (a record that cannot cross; its message
    // queued, and told at ValidateRecord where the translator can tell it
    // then) is that record's message: the record stays as it is on both
    // sides, the engine carries it again at the next run and goes on with
    // the others. A batching translator refuses a record in BatchUpdate by
    // leaving it unregistered, its message queued: each message it queued
    // there becomes an Error row of the run.
    virtual RRETURNCODE AddNewRecord(const char* recordId) = 0;
    virtual RRETURNCODE EditRecord() { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE EditRecord(const char* recordId) = 0;
    virtual RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) = 0;
    virtual RRETURNCODE DeleteRecord() { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE DeleteRecord(const char* recordId) = 0;
    virtual RRETURNCODE DeleteAllRecords() = 0;
    virtual RRETURNCODE BatchUpdate(CRTransUpdateInfo*) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved3(uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved4(uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved5(uintptr_t) { return RRET_NOT_SUPPORTED; }
    // The current record's id and modification stamp (a text that changes
    // whenever the record changes).
    virtual RRETURNCODE GetRecordID(CString&) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetModifiedInfo(CString&) { return RRET_NOT_SUPPORTED; }
    // A text or binary value is allocated with the utility library's
    // allocators and passes to the caller.
    virtual RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) = 0;
    // The value stays the caller's.
    virtual RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) = 0;
    virtual RRETURNCODE IsOkToSetRecord(const char* /*recordId*/, pfnGetFieldDataExt, void* /*param*/, int& /*bOk*/) {
        return RRET_NOT_SUPPORTED;
    }
    // bFatal comes in as 1. Results 2 and 3 refuse the record; with bFatal
    // still set the whole run fails.
    virtual RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) = 0;
    virtual RRETURNCODE Reserved6(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
        return RRET_NOT_SUPPORTED;
    }
    // Changes since the synchronisation that gave referenceInfo: 0 one id;
    // 1 no more. An empty reference means every record: each record the
    // application holds is new, whoever wrote it, and nothing is modified
    // or deleted. Changes the engine itself wrote since a non-empty
    // reference may be left out.
    virtual RRETURNCODE GetFirstModifiedId(const char* /*referenceInfo*/, CString& /*id*/) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE GetNextModifiedId(const char* /*referenceInfo*/, CString& /*id*/) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE GetFirstDeletedId(const char* /*referenceInfo*/, CString& /*id*/) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE GetNextDeletedId(const char* /*referenceInfo*/, CString& /*id*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetFirstNewId(const char* /*referenceInfo*/, CString& /*id*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE GetNextNewId(const char* /*referenceInfo*/, CString& /*id*/) { return RRET_NOT_SUPPORTED; }
    // The reference information for the next synchronisation.
    virtual RRETURNCODE UpdateSyncInfo(CString& /*referenceInfo*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved7(uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved8(uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved9(uintptr_t) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE Reserved10(uintptr_t) { return RRET_NOT_SUPPORTED; }
    // Operations that translators with settings of their own add after the
    // interface's; the outside sync server calls them, the engine does not.
    // bModified: the application changed since the settings were loaded.
    virtual RRETURNCODE IsAppModified(int& /*bModified*/) { return RRET_NOT_SUPPORTED; }
    // The translator's settings dialog on the settings GetAppInfo loaded:
    // 0 after OK (SaveSettings then keeps them), 4 after Cancel, 7 for a
    // translator without one.
    virtual RRETURNCODE ShowSettingsDialog() { return RRET_NOT_SUPPORTED; }
};

// The object of a file application.
class CRFileTranslator : public CRTranslator {
public:
    virtual RRETURNCODE SetFileSizeFilter(int /*size*/) { return RRET_NOT_SUPPORTED; }
    virtual RRETURNCODE SetSubTypeFilter(uint32_t /*subTypes*/) { return RRET_NOT_SUPPORTED; }
    // Copies one item into a local file named in tempFile. copyFlag comes
    // in as 1 ("the local file is a copy"); 0 keeps the file.
    virtual RRETURNCODE GetFile(const char* /*sourceName*/, const char* /*sourceDisplayName*/, CString& /*tempFile*/,
                                const char* /*destinationDisplayName*/, int& /*copyFlag*/) {
        return RRET_NOT_SUPPORTED;
    }
    virtual RRETURNCODE PutFile(const char* /*tempFile*/, const char* /*sourceDisplayName*/,
                                const char* /*destinationName*/, const char* /*destinationDisplayName*/) {
        return RRET_NOT_SUPPORTED;
    }
    // bFatal comes in as 1; results as for ValidateRecord.
    virtual RRETURNCODE IsOkToSetFile(const char* /*tempFile*/, const char* /*sourceDisplayName*/,
                                      const char* /*destinationName*/, const char* /*destinationDisplayName*/,
                                      int& /*bFatal*/) {
        return RRET_NOT_SUPPORTED;
    }
};

// The forwarding forms that every translator of the suite implements in the
// same way: derive from CRTransForwarders<CRRecTranslator> (or
// <CRFileTranslator>) and implement the eight- and ten-argument forms. The
// callbacks' results are not checked: a setting the caller never made
// arrives as 0.
template <class Base>
class CRTransForwarders : public Base {
public:
    using Base::GetAppInfo;
    using Base::Open;

    RRETURNCODE GetAppInfo(int bChange, CRTransParam* param, CString& selection, CString& subSelection,
                           CString& displayName, uintptr_t) override {
        return GetAppInfo(bChange, param, selection, subSelection, displayName);
    }
    RRETURNCODE GetAppInfo(int bChange, CRTransParam* param, CString& selection, CString& subSelection,
                           CString& displayName) override {
        RACCESSMODE accessMode{};
        RUPDATEMODE updateMode{};
        void* context = nullptr;
        uint32_t appType = 0;
        if (param) {
            param->GetAccessMode(accessMode);
            param->GetUpdateMode(updateMode);
            param->GetTranslatorContext(context);
            param->GetAppType(appType);
        }
        return GetAppInfo(bChange, appType, accessMode, updateMode, selection, subSelection, displayName, context);
    }
    RRETURNCODE Open(int mode, const char*, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param,
                     uintptr_t) override {
        return Open(mode, appInfo, maxRecords, param);
    }
    RRETURNCODE Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) override {
        RACCESSMODE accessMode{};
        RUPDATEMODE updateMode{};
        int firstRecordInfo = 0;
        PFNUPDATESTATUSINFO statusProc = nullptr;
        PFNSETAVIMODE aviModeProc = nullptr;
        PFNISTRANFERABORTED abortProc = nullptr;
        void* context = nullptr;
        if (param) {
            param->GetAccessMode(accessMode);
            param->GetUpdateMode(updateMode);
            param->GetFirstRecordInfo(firstRecordInfo);
            param->GetUpdateStatusInfoProc(statusProc);
            param->GetSetAVIModeProc(aviModeProc);
            param->GetIsTranferAbortedProc(abortProc);
            param->GetTranslatorContext(context);
        }
        return Open(mode, accessMode, updateMode, firstRecordInfo, appInfo, maxRecords, statusProc, aviModeProc,
                    abortProc, context);
    }
};

// ---- Entry points of a translator library, exported under these plain
// names. The engine binds the first three by name.

#define QS_TRANSLATOR_ENTRY extern "C" __attribute__((visibility("default")))

// Once, right after the library is loaded: keeps what it needs of the
// environment (valid until UninitTranslator returns), writes its
// information word and stores in *context a value of its own. Non-zero: the
// library is unusable and is unloaded again.
QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslator(tagRENVSETTINGS* environment, tagRTRANSINFO* info, void** context);
// Once per application: creates its object. Only 0 with an object counts.
QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char* appName, CRTranslator** object);
// Once, after the library's last object was deleted and before it is
// unloaded; context is the address of the word InitTranslator filled.
QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void** context);

// Entries of the outside sync server; the engine calls none of them.
QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslatorEx(tagRENVSETTINGS* environment, tagRTRANSSETTINGS* settings,
                                                 const char* languageId, tagRTRANSINFO* info, void** context,
                                                 char* errorText, int errorTextSize);
QS_TRANSLATOR_ENTRY RRETURNCODE RemoveTranslator(tagRENVSETTINGS& environment, tagRTRANSSETTINGS& settings,
                                                 char* text, int size);
QS_TRANSLATOR_ENTRY int SelfDiagnose(const tagRTRANSSETTINGS* settings, char* text, int size);

typedef RRETURNCODE (*PFNINITTRANSLATOR)(tagRENVSETTINGS*, tagRTRANSINFO*, void**);
typedef RRETURNCODE (*PFNGETTRANSLATOROBJECT)(uint32_t, const char*, CRTranslator**);
typedef RRETURNCODE (*PFNUNINITTRANSLATOR)(void**);
