// A device application: one device database with a local cache of its
// records, the PC values of the current record, and the conversions
// between the device's and the engine's forms of its fields. CVApplication
// reaches the device through the link library's record operations, which
// hand out the link library's PC form of each field.
//
// Its code lies one file a job: application.cpp (tables, PC values,
// editing), appcursor.cpp (cache and cursor), applink.cpp (link I/O),
// appslots.cpp (slot formatting), appconvert.cpp (conversions),
// appkept.cpp (the PC's own values a write left off the device) and
// selective.cpp (the selective read). The kind of each field, which both
// roads convert by, is in one table (src/conversions.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qssync/translator.h"
#include "qstrandb/trandb.h"
#include "qsutil/fields.h"
#include "stethix/records.h"
#include "vtrans/fields.h"
#include "vtrans/kept.h"
#include "vtrans/proxy.h"

// Where the memory choice is kept (HKEY_LOCAL_MACHINE, value "Memory").
constexpr int VMEMORY_MAIN = 1;
constexpr int VMEMORY_CARD = 2;

// Edit modes.
constexpr int VEDIT_NONE = 0, VEDIT_ADDING = 1, VEDIT_EDITING = 2, VEDIT_CHECKING = 3;

// Cache record status: only the id (and stamp) cached; device values cached.
constexpr RRECORDSTATUS VREC_ID_ONLY = static_cast<RRECORDSTATUS>(1);
constexpr RRECORDSTATUS VREC_VALUES = static_cast<RRECORDSTATUS>(2);

// The heap list of one exchange with the device.
constexpr int VAPP_MAX_HEAPS = 35;

class CVApplication {
public:
    CVApplication();
    virtual ~CVApplication();
    CVApplication(const CVApplication&) = delete;
    CVApplication& operator=(const CVApplication&) = delete;

    // Device information.
    virtual int GetRecIdList(CString& list);
    virtual int GetRecCount(int& count);
    // Blank-separated pairs of record id and stamp for every record.
    virtual int GetLMTMList(const char* recordIds, CString& list);
    virtual int SetProxy(CP4PelkProxy* proxy);

    // Loading the cache.
    virtual int LoadLMTMsToTranDB(const char* pairs);
    virtual int LoadRecIdsToTranDB(const char* ids);
    virtual int UpdateLocalAppDB(const char* recordId, const CStringArray& values);

    // Device to PC (the cached road and the record road) and PC to device.
    virtual int ConvertVFldsToPCFlds();
    virtual int ConvertVToPCField(int32_t fieldId, int32_t type, uint32_t flags, const char* text);
    virtual int ConvertVFldsToPCFlds1();
    virtual int ConvertVToPCField1(int32_t fieldId, int32_t type, uint32_t flags, const _tagTXCDBFIELD& slot);
    virtual int ConvertPCToVField(int32_t fieldId, int row, const tagRTYPEDFIELD* value1,
                                  const tagRTYPEDFIELD* value2, const tagRTYPEDFIELD* value3,
                                  const tagRTYPEDFIELD* value4, CString& work, _tagTXCDBFIELD& slot,
                                  const void* entry);
    // 2 when the texts that count exceed the limit.
    virtual int CheckRecordSize(int limit);
    virtual int SetMaxRecCount(int count);

    // Cache and cursor: 2 without a cache, else the cache's result.
    virtual int ClearLocalAppDB();
    virtual int MoveFirst();
    virtual int MoveLast();
    virtual int MoveNext();
    virtual int MovePrev();
    virtual int GoToRecord(const char* recordId);

    // Editing: AddNewRecord or EditRecord, SetField, UpdateRecord.
    virtual int AddNewRecord(const char* recordId);
    virtual int EditRecord();
    virtual int EditRecord(const char* recordId);
    virtual int UpdateRecord(CString& recordId, CString& modifiedInfo);
    virtual int DeleteRecord();
    virtual int DeleteRecord(const char* recordId);
    virtual int DeleteAllRecords();
    virtual int GetRecordID(CString& recordId);
    virtual int SetCheckMode();
    // The record check of the engine's record before it is written (read
    // through the field-read callback): 0, 3 with warnings, 2 with errors.
    // Every record passes here.
    virtual int IsOkToSetRecord(int /*unused*/, FieldReadProc /*readField*/, CStringArray& /*errors*/,
                                CStringArray& /*warnings*/, int& /*bFatal*/) {
        return 0;
    }
    // The common road of a record check: the engine's record read through
    // the callback into the PC values (rows of type 0 skipped), the rules
    // run; 2 with errors, 3 with warnings (the fatal flag cleared), else 0.
    int CheckEngineRecord(FieldReadProc readField, CStringArray& errors, CStringArray& warnings, int& bFatal,
                          const char* traceName);
    // The check before a write (2 on an error; repairs stay), and the rules.
    virtual int VerifyFields() { return 0; }
    virtual int VerifyFields(CStringArray& /*errors*/, CStringArray& /*warnings*/, int /*unused*/) { return 0; }

    // The file operations of the applications whose records travel as
    // files (ink notes, report pads): 7 here.
    virtual int GetDirList(CPtrArray&) { return 7; }
    virtual int GetFile(const char* /*recordId*/, const char* /*pcPath*/) { return 7; }
    virtual int PutFile(const char* /*pcPath*/, const char* /*destinationName*/, CString& /*recordId*/) { return 7; }

    virtual int PutNewRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo);
    virtual int PutModifiedRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo);
    virtual int GetCurrentLMTM(CString& stamp);
    // A PC field of the current record; its values are converted at the
    // first look. Texts and binaries are new copies for the caller.
    virtual int GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value);
    virtual int SetField(const char* fieldId, RFIELDTYPE& type, const tagRFIELD* value);
    virtual int GetPCFieldData(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value);
    // 1 normal schedule; 2 extended (start and end on different days).
    virtual int FindScheduleType(int& type);
    virtual int ReadDeviceRecord(const char* recordId);
    virtual int ReadSelectiveFieldsAndRecordsToDB(const char* recordIds, const char* fields, int unused);
    virtual int FormatListStructure(_tagTXCDBREC& record, const _tagS_TXCDBINFO& info);
    virtual int FormatListStructureForModify(_tagTXCDBREC& record, const _tagS_TXCDBINFO& info);
    // Makes the link ready: started, device connected (the user is asked)
    // and unlocked.
    virtual int StartProxy();

    int ZapPCFldArray();
    // 0, 2 when the drive list cannot be read, 8231 when the chosen memory
    // is missing.
    virtual int CheckDrive();
    // The link's last error as an application error number, with its text.
    int Cl_TXCGetError();
    // Cl_TXCGetError for a call that failed: never 0.
    int LinkFailure();
    bool IsLinkDown();
    // Breaks off the running exchange (the user cancelled).
    virtual void BreakLink();
    void PumpingWait(win::DWORD ms);
    void FreeHeaps();

    // Copies the other application's PC values, index by index (the two
    // share the rows of their PC tables).
    void TakePCValues(const CVApplication& from);

    // ---- The PC's own values (vtrans/kept.h) of the fields a write gives
    // the device otherwise than the PC holds them.
    //
    // What the engine gave the record being written in the rows a note can
    // keep (dates, times and flags of the engine's fields), taken before
    // the rules repair the values; by PC row.
    struct GivenValue {
        bool given = false;
        tagRTYPEDFIELD value{};
    };
    using GivenValues = std::vector<GivenValue>;
    GivenValues TakeGivenValues() const;
    // After a write of the current values as the record (its id as the
    // device gives it): a field given a value and written otherwise is
    // noted with the value given; one written as given loses its note.
    void NoteKept(const CString& recordId, const GivenValues& given);
    // The notes of records missing from the device's id list ("(1)(2)")
    // go.
    void ForgetKeptBeyond(const char* idList);
    // The notes of a record the device holds ("1"), null when none.
    const CVKeptValues::Notes* KeptOf(const char* recordId);
    CP4PelkProxy* GetProxy() const { return m_pProxy; }

    win::DWORD GetDbId() const { return m_dwDbId; }
    // The database id of a link call: + 0x80 while the card memory is chosen.
    win::DWORD LinkDbId() const;
    int GetMemoryChoice() const { return m_nMemory; }
    int GetEditMode() const { return m_nEditMode; }
    CRTranDB* GetCache() const { return m_pCache; }
    const tagRTYPEDFIELD* PCValue(int row) const;
    const VFieldTables& Tables() const { return m_Tables; }
    const CString& GetReadingText() const { return m_strReadingText; }

protected:
    // The class name the trace lines of the common operations bear.
    virtual const char* TraceName() const { return "CVApplication"; }
    // The subclass installs its tables before it makes its cache.
    void InstallTables(const VFieldTables& tables);
    // The cache with one text field per device row (null when it cannot be
    // made), and its release; each failure traces its text.
    void CreateCache(win::DWORD cacheId, const char* failureTrace);
    void ReleaseCache(const char* failureTrace);
    // The cache field that holds a record's modification stamp.
    virtual const char* StampField() const { return "S_START_DATETIME"; }
    // The link's last error code, and its application error number (for a
    // call that failed, never 0).
    virtual win::DWORD LastLinkCode();
    virtual int MapLinkCode(win::DWORD code, bool failed);
    // The device row (and the part of its value) a field of a device record
    // belongs to, by the field's name; false for a name of no row.
    bool LinkField(const std::string& name, int& row, int& part) const;
    // The device rows of a whole record: the names of its fields, in order.
    virtual void RecordFieldNames(std::vector<std::string>& names) const;
    // ---- What a write gives a field: the rule of stethix/fieldrule.h, on
    // both roads.
    //
    // A record written to the device is new, or a change of one it holds:
    //   the field                           new record   change of a record
    //   has a PC value                      the value    the value
    //   is the device's own (categories,    empty        not given: the device
    //     links, a field of no row)                      keeps what it holds
    //   is a PC field the record does       empty        not given: the device
    //     not give                                       keeps what it holds
    //   has the PC's empty value (an        empty        the road's empty value,
    //     empty text, a no-date value)                   which the writer leaves
    //                                                    unwritten where the device
    //                                                    holds none either
    // The link library's form gives an empty text as its zero alone and an
    // empty date as the no-date value (which the link library writes as the
    // device's empty date); the device's own form sends a field empty. The
    // link library compares a change with what the device holds; the direct
    // road does so itself (CVRecApplication::KeepWhatReadsTheSame). A flag
    // the record does not give is written false on a new record.
    enum class WriteKind { NewRecord, Change };
    // Fills the slots of a record whose fields bear the names, by the rule
    // above for the kind of write.
    int FormatSlots(_tagTXCDBREC& record, const std::vector<std::string>& names, WriteKind write);
    // Whether the record being formatted changes one on the device.
    bool WritesChange() const { return m_eWrite == WriteKind::Change; }
    // A slot that carries no value (the rule's second and third rows).
    void NoValueSlot(_tagTXCDBFIELD& slot);
    // The PC's empty value (the rule's fourth row): empty on a new record;
    // on a change the road's empty value, `bytes` of `cleared` (empty when
    // 0); 8228 on low memory.
    int ClearedSlot(_tagTXCDBFIELD& slot, const void* cleared, size_t bytes);
    // ClearedSlot of the link library's form of a date: the no-date value.
    int ClearedDateSlot(_tagTXCDBFIELD& slot);
    // The current time in whole seconds (the stamp a write gives a record).
    static COleDateTime StampTime();
    // Whether a value reads as true: a boolean's byte, any other's word.
    static bool TruthOf(const tagRTYPEDFIELD* value);
    // Whether written records go to the pocket application (category 8).
    static bool VpocketConnected();
    // The device row of a field id, or -1.
    int RowOfField(int32_t fieldId) const;
    // A new heap at the end of the heap list; null when none can be had.
    win::HANDLE NewHeap();
    // Stores a value at a PC row (the old one is freed); takes ownership.
    void StorePCValue(int row, tagRTYPEDFIELD* value);
    // The PC rows a device row's values go to, in the order its rule
    // produces them; a folded row gets those of the row before it that
    // follow the `ownCount` of that row's rule.
    void TargetRows(int deviceRow, int rows[4]) const;
    // The values a device row's rule consumes (null where none).
    void SourceValues(int deviceRow, bool all, const tagRTYPEDFIELD* values[4]) const;
    // How many PC rows the rule of a device row fills itself.
    virtual int OwnValueCount(int32_t fieldId) const;
    // Fills a slot with a copy of data in a heap of its own; 8228 on low memory.
    int FillSlot(_tagTXCDBFIELD& slot, const void* data, size_t bytes, win::DWORD length);
    void EmptySlot(_tagTXCDBFIELD& slot);
    // The link library's field list of the database, in heap 0 (the heap
    // list is emptied first); the chosen memory is checked.
    int ReadFieldInfo(_tagS_TXCDBINFO& info);
    // The first heap of a read from the device: the heap list emptied, then
    // the chosen memory checked; null with the error in `rc` (no heaps kept).
    win::HANDLE FirstReadHeap(int& rc);
    // A further heap of the read; null (low memory told, the heaps freed)
    // when none can be had.
    win::HANDLE NextReadHeap();
    // A record read that failed: its heaps and the fields that pointed into
    // them go; the link's error (never 0).
    int RecordReadFailed();
    // Writes the record through the link library (its id: 0 new, else the
    // record changed); the stamp it now bears is handed back.
    int PutRecordData(_tagTXCDBREC& record, CString& modifiedInfo);
    // The ids of the database's records on the device.
    int ReadRecordIds(std::vector<win::DWORD>& ids);
    // The link call that lists them into the heap.
    virtual win::BOOL ListRecords(win::HANDLE heap, win::DWORD** ids, win::DWORD* count);
    // A cursor move of the cache; the PC values of the record left go.
    int Move(RRETURNCODE (CRTranDB::*move)(CRTranRec*&));
    // Whether the current cached record holds the device row's value (the
    // selective read fetched it), and whether it holds a PC field's.
    bool FetchedRow(int row) const;
    bool FetchedField(const char* fieldId) const;

    // Whether a PC row's values can be noted: a date, time or flag the
    // engine sees, which a device row carries to and fro or which the
    // database does not keep at all.
    bool KeepsRow(int pcRow) const;
    // A row's value as the device reads it, for comparing: "1" or "0" for a
    // flag; for a date "%Y%m%d", a time "%H%M%S", a date and time both
    // (the PC row's type decides), empty for none.
    std::string KeptText(int pcRow, const tagRTYPEDFIELD* value) const;
    // Whether this road's write leaves a value out (the device cannot hold
    // it): none here (a schedule date the device cannot keep refuses the
    // record instead).
    virtual bool WriteLeavesOut(int /*pcRow*/, const tagRTYPEDFIELD* /*value*/) const { return false; }
    // The current record's values once read from the device: a noted field
    // the device still holds as it was written reads with the PC's value;
    // one the device holds otherwise now loses its note.
    void ApplyKept();
    // The notes of the database (loaded at their first use after an
    // opening).
    CVKeptValues& Kept();
    // A record deleted from the device (null: every record) takes its
    // notes with it.
    void ForgetKept(const char* recordId);

    // What the PC value array holds: nothing, every field of the record
    // (read from the device), or the fields the selective read fetched.
    static constexpr int kLoadedNone = 0, kLoadedWhole = 1, kLoadedCached = 2;

    _tagTXCDBREC m_CurrentRecord{};
    _tagS_TXCDBINFO m_FieldInfo{};
    win::HANDLE m_aHeaps[VAPP_MAX_HEAPS] = {};
    int m_nLastHeap = -1;
    CP4PelkProxy* m_pProxy = nullptr;
    win::DWORD m_dwDbId = 0;
    int m_nMemory = VMEMORY_MAIN;
    CStringArray m_DeviceValues;
    CPtrArray m_PCValues;   // tagRTYPEDFIELD*, owned
    int m_nDeviceRows = 0;
    int m_nPCRows = 0;
    VFieldTables m_Tables{};
    VTagMap m_DeviceTagMap;
    VTagMap m_PCFieldMap;
    CRTranDB* m_pCache = nullptr;
    CRTranRec* m_pCurrent = nullptr;
    int m_nEditMode = VEDIT_NONE;
    int m_bPCFieldsLoaded = 0;
    CString m_strReadingText;
    CString m_strWork;
    // The part of a row's value the field being converted carries (0: all).
    int m_nFieldPart = 0;
    // The kind of write of the record being formatted (the rule above).
    WriteKind m_eWrite = WriteKind::NewRecord;
    // The modification stamp the last write gave the record ("" when none).
    CString m_strWrittenStamp;
    char m_szEmpty[1] = {0};
    CVKeptValues m_Kept;
};
