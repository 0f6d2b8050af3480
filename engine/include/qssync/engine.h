// The synchronisation engine and its environment.
//
// A caller brackets every engine run with InitQuenSyncEnv and
// UninitQuenSyncEnv. In between it gets the engine with GetSyncEng and may
// read and edit the engine's tables through the accessors (for instance the
// actions of Conflict and DelConfirm rows). The library holds one engine
// and nine tables for the whole process; the accessors always hand out the
// same objects, open or not ("SyncStatus", "Conflict" and "DelConfirm" are
// open only in transfer mode 1).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qssync/tables.h"
#include "qssync/translator.h"
#include "qssync/types.h"
#include "qsutil/result.h"
#include "qsutil/settings.h"

class CRTranDB;
class CRTranRec;
class CRMapping;
class CRTransParam2;
struct tagRTRANSSPECDATA;
struct tagRAPPSPECDATA;
struct tagRAPPTUPLEDATA;
namespace qssync {
struct StatusList;
}

class CRSyncEngine {
public:
    CRSyncEngine();
    CRSyncEngine(const CRSyncEngine&) = delete;
    CRSyncEngine& operator=(const CRSyncEngine&) = delete;
    virtual ~CRSyncEngine();

    // Sets the engine up for a run and releases it again; only the two
    // bracket functions call them.
    RRETURNCODE Open(win::HICON icon);
    RRETURNCODE Close();

    // The first-record information, access mode and update mode of an
    // application, handed to its translator; each from 0 to 255. Set before
    // the application's translator is opened or asked for its selection.
    // A value outside its range is refused (1) and nothing is stored.
    RRETURNCODE SetMiscAppInfo(int appId, int firstRecordInfo, RACCESSMODE accessMode, RUPDATEMODE updateMode);

    // ---- Two-way synchronisation of a pair (source and destination as the
    // pair's AppTuple row has them), in three calls.

    // Opens both translators and finds the records new, modified and
    // deleted on each side since the last synchronisation. Conflict rows
    // (records changed on both sides in ways that collide) and DelConfirm
    // rows (deletions to carry) are rebuilt for the caller to decide on:
    // it may change their Action and DelAction before SyncConvert.
    RRETURNCODE GetSyncStatus(int srcAppId, int dstAppId, int& conflictsLogged, int& deletesLogged);
    // Converts what GetSyncStatus found into the records each side is to
    // get, through the field mapping, and has each receiving translator
    // check them; refusals become Error rows (errorLogged 1). Nothing is
    // written to either application yet.
    RRETURNCODE SyncConvert(int srcAppId, int dstAppId, int& errorLogged);
    // Writes both sides and closes both translators. The pair stays marked
    // for a full synchronisation unless both sides were written.
    RRETURNCODE SyncUpdate(int srcAppId, int dstAppId);

    // ---- One-way transfer (import, export): every source record is
    // converted into the destination and, after the caller has seen the
    // Error rows, added to it; a record whose Error row says skip (2) is
    // left out. The update needs the destination's update mode; 2 empties
    // the destination first.
    RRETURNCODE TransferConvert(int srcAppId, int dstAppId, int& bErrLogged);
    RRETURNCODE TransferUpdate(int srcAppId, int dstAppId);

    // ---- File transfer between two file applications, one file at a
    // time: the source produces a local copy and the destination is asked
    // whether it takes it; the update stores it unless its Error row
    // (keyed by the source display name) says skip.
    RRETURNCODE FileTransferConvert(int srcAppId, int dstAppId, const char* srcName, const char* srcDispName,
                                    const char* dstName, const char* dstDispName, int& errorLogged);
    RRETURNCODE FileTransferUpdate(int srcAppId, int dstAppId, const char* srcName, const char* srcDispName,
                                   const char* dstName, const char* dstDispName);

    // ---- Filters of an application, handed to its translator before it
    // reads. Record filters apply to record applications (a filter without
    // a field id takes the application's default field of its kind), the
    // size and sub-type filters to file applications (0 turns them off).
    // linkedAppId only serves to load the application.
    RRETURNCODE SetDateFilter(int appId, int linkedAppId, const tagRDATEFILTER& filter);
    RRETURNCODE ResetDateFilters(int appId, int linkedAppId);
    RRETURNCODE SetTextFilter(int appId, int linkedAppId, const tagRTEXTFILTER& filter);
    RRETURNCODE ResetTextFilters(int appId, int linkedAppId);
    RRETURNCODE SetBoolFilter(int appId, int linkedAppId, const tagRBOOLFILTER& filter);
    RRETURNCODE ResetBoolFilters(int appId, int linkedAppId);
    RRETURNCODE SetFileSizeFilter(int appId, int linkedAppId, int size);
    RRETURNCODE SetSubTypeFilter(int appId, int linkedAppId, uint32_t subTypes);

    // ---- Queries and settings.

    // A preview of at most maxRecCount source records and their conversion;
    // the two new record sets belong to the caller (FreeCRTranDB).
    RRETURNCODE GetDataForShowData(int srcAppId, int dstAppId, int maxRecCount, CRTranDB*& srcRecords,
                                   CRTranDB*& dstRecords);
    // The pair's mapping, owned by the engine; reloaded when a side changes
    // its fields.
    RRETURNCODE GetMapping(int srcAppId, int dstAppId, CRMapping*& mapping);
    RRETURNCODE GetAppProperties(int appId, int linkedAppId, uint32_t& flags);
    RRETURNCODE GetTranslatorInfo(int appId, int linkedAppId, tagRTRANSINFO*& info);
    // The engine's copy of a record: in a synchronisation the new (status
    // 2), modified (3) or write set (any other), else the new set.
    RRETURNCODE EQLREC(int appId, int linkedAppId, const char* recordId, CRTranRec*& record, RRECORDSTATUS status);
    // 0 keeps a pair's unsaved mapping changes when the pair is released;
    // any other value (the value after Open) discards them.
    RRETURNCODE SetCancelStatus(int status);
    // Marks the pair for a full synchronisation; SaveSettings stores it.
    RRETURNCODE ForceFullSync(int srcAppId, int dstAppId);
    // Stores the pair's state and both sides' selections in its AppTuple
    // row (made when missing); with bAfterSync also as the selections of
    // the last synchronisation.
    RRETURNCODE SaveSettings(int srcAppId, int dstAppId, int bAfterSync);
    // Lets the translator show (bChange: change) its selection and keeps
    // what it returns for a record application.
    RRETURNCODE DoChangeProcessing(int appId, int linkedAppId, int bChange, int bUseDispNameAsSel,
                                   CString& displayName, const char* selection);
    RRETURNCODE DoSpecialProcessing(int appId, int linkedAppId);
    // Field changes of an application with dynamic fields; the field table
    // follows the translator.
    RRETURNCODE AddField(int appId, int linkedAppId, tagRFIELDINFO& field);
    RRETURNCODE DeleteField(int appId, int linkedAppId, const char* fieldId);
    RRETURNCODE ModifyField(int appId, int linkedAppId, tagRFIELDINFO& field);

private:
    friend struct CRSyncEngineTestAccess;
    friend class CRTransParam2;
    friend class CRMapping;
    friend struct CRSyncEngineFilters;
    friend struct CRSyncEngineFieldChanges;
    friend class CRReportedDetection;
    friend class CRStampDetection;

    // ---- Translator libraries, applications and pairs, loaded on first
    // use and kept until engine close.

    // 0 when the application table has the id, else 2 (0x3803).
    RRETURNCODE CheckAppIdExistence(int appId);
    // Finds, or loads and initialises, the library of a translator row.
    RRETURNCODE GetTranslator(int transId, tagRTRANSSPECDATA*& trans);
    // Finds or loads an application; with bLoadFields also brings its field
    // list and field rows for the pair (appId, linkedAppId) up to date.
    RRETURNCODE GetApp(int appId, tagRAPPSPECDATA*& app, int linkedAppId, int bLoadFields);
    RRETURNCODE GetFieldsFromTrans(int appId, int linkedAppId, tagRAPPSPECDATA* app);
    // Brings the field rows of the pair, and the template, in line with the
    // translator's field list; a changed or removed field asks for a new
    // default mapping of every pair of the application.
    RRETURNCODE UpdateFieldInfo(int appId, int linkedAppId, CRRecTranslator* translator, CRTranDB* fieldTemplate);
    // Writes the fields of the application's template (pAllFields) as the
    // rows of a pair that has none.
    RRETURNCODE UpdateAppFldDB(int appId, int linkedAppId, tagRAPPSPECDATA* app);
    RRETURNCODE GetAppTuple(int srcAppId, int dstAppId, tagRAPPTUPLEDATA*& tuple, int bLoadMapping);
    RRETURNCODE LoadMappingFromDB(int srcAppId, int dstAppId, tagRAPPTUPLEDATA* tuple);
    // Look a pair up in either order; bAFirst tells which. 1 when absent.
    RRETURNCODE LocateAppTupleInMap(int a, int b, tagRAPPTUPLEDATA*& tuple, int& bAFirst);
    // Leaves the engine's AppTuple cursor on the pair's row.
    RRETURNCODE LocateAppTupleInDB(int a, int b, int& bAFirst);
    RRETURNCODE ReloadMapping(int srcAppId, int dstAppId, tagRAPPTUPLEDATA*& tuple);
    RRETURNCODE ReloadAppTuple(int srcAppId, int dstAppId, int bReloadSrc, int bReloadDst, tagRAPPTUPLEDATA*& tuple);
    // Releases and loads an application again, keeping its selection; its
    // library stays loaded.
    RRETURNCODE ReloadApp(int appId, tagRAPPSPECDATA*& app, int linkedAppId);
    RRETURNCODE UnlinkAppTuple(tagRAPPTUPLEDATA*& tuple);
    RRETURNCODE UnlinkApp(tagRAPPSPECDATA*& app);
    RRETURNCODE UnlinkTranslator(tagRTRANSSPECDATA*& trans);
    // Engine close releases pairs, then applications, then libraries.
    RRETURNCODE FreeAllAppTuples();
    RRETURNCODE FreeAllApps();
    RRETURNCODE FreeAllTranslators();

    RRETURNCODE AllocAppTupleObject(tagRAPPTUPLEDATA*& tuple);
    RRETURNCODE AllocAppSpecObject(tagRAPPSPECDATA*& app);
    RRETURNCODE AllocTransSpecObject(tagRTRANSSPECDATA*& trans);
    RRETURNCODE AllocAppInfo(tagRAPPINFO*& info);
    RRETURNCODE AllocTransInfo(tagRTRANSINFO*& info);
    RRETURNCODE AllocTransParam(int appId, int linkedAppId, tagRAPPSPECDATA* app, CRTransParam2*& param);
    RRETURNCODE AllocTransUpdateInfo(tagRAPPSPECDATA* app);
    RRETURNCODE FreeAppTupleObject(tagRAPPTUPLEDATA*& tuple);
    RRETURNCODE FreeAppSpecObject(tagRAPPSPECDATA*& app);
    RRETURNCODE FreeTransSpecObject(tagRTRANSSPECDATA*& trans);
    RRETURNCODE FreeAppInfo(tagRAPPINFO*& info);
    RRETURNCODE FreeTransInfo(tagRTRANSINFO*& info);
    RRETURNCODE FreeMappingInfo(tagRAPPSPECDATA* app);
    RRETURNCODE AllocMappingObject(CRMapping*& mapping);
    RRETURNCODE FreeMappingObject(CRMapping*& mapping);
    // Ends an active opening of the application's translator.
    void CloseTranslator(tagRAPPSPECDATA* app);
    // 1 when appId is the side A of the pair's mapping (the application the
    // pair was first loaded with), else 0.
    int IsMappingSideA(int appId, int linkedAppId);

    // ---- Two-way synchronisation steps.
    // Every record's id and stamp, in the translator's order.
    RRETURNCODE GetStatusInfoFromTrans(int appId, int linkedAppId, qssync::StatusList& list);
    // Change detection by stamps: the list and this side's rows, both in
    // id order, are merged; only records whose stamp or row differs are
    // looked at further, and only rows whose record is gone.
    RRETURNCODE GetSyncDataFromTrans(int appId, int bSource, int linkedAppId, const qssync::StatusList& list);
    RRETURNCODE GetSyncDataFromTrans(int appId, int bSource, int linkedAppId);
    // The translator's record recordId, read into a new record of target
    // with its id and stamp.
    RRETURNCODE GetRecordFromTransForSync(int appId, int linkedAppId, const char* recordId, const char* modInfo,
                                          CRTranDB* target);
    // The pair is stored as needing a full synchronisation, then its rows
    // go, before any record is listed.
    RRETURNCODE PrepareFullSync(int srcAppId, int dstAppId);
    // Each translator that checks selections may change them or ask for a
    // full synchronisation (ForceFullSync) before it opens.
    RRETURNCODE CheckSelections(tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst, tagRAPPTUPLEDATA* tuple);
    // Opens both translators for changes, or for every record in a full
    // synchronisation; a full synchronisation, asked for before or while
    // either opens, clears the pair's rows once, before any record is
    // listed.
    RRETURNCODE OpenForDetection(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst,
                                 tagRAPPTUPLEDATA* tuple);
    // One side's changes: by the translator's own lists when it reports
    // them, else by stamps, listed into `list`.
    RRETURNCODE DetectChanges(tagRAPPSPECDATA* app, int appId, int bSource, int linkedAppId,
                              qssync::StatusList& list);
    // A conflict row for each record modified on one side and modified or
    // deleted on the other; conflictsLogged becomes 1 when there is one.
    RRETURNCODE LogConflicts(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst,
                             int& conflictsLogged);
    // A deletion to confirm for each record deleted on one side that no
    // conflict holds; deletesLogged becomes 1 when there is one.
    RRETURNCODE LogDeletions(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst,
                             int& deletesLogged);
    // This side's record is gone: its row's status becomes 4 and the other
    // side's record is to be deleted, or the row goes when both are gone.
    RRETURNCODE MarkRecordDeleted(tagRAPPSPECDATA* app, int appId, int bSource, int linkedAppId);
    RRETURNCODE ConvertNewData(int fromAppId, int toAppId, int srcToDst, int& errorLogged);
    RRETURNCODE ConvertModData(int fromAppId, int toAppId, int srcToDst, int& errorLogged);
    RRETURNCODE ConvertDelData(int fromAppId, int toAppId, int srcToDst);
    RRETURNCODE CheckSetDataValidity(int appId, int linkedAppId, CRTranDB* writeSet, int& errorLogged);
    RRETURNCODE CheckSetRecordValidity(int appId, int linkedAppId, CRTranRec* record, int& errorLogged);
    RRETURNCODE SetSyncDataInTrans(int appId, int bSource, int linkedAppId, CRTranDB* writeSet);
    // 3 when the translator refuses the record (translator.h, Writing).
    RRETURNCODE SetRecordInTrans(int appId, int linkedAppId, CRTranRec* record, int bNew);
    // A write or deletion the translator refused: the record's messages
    // become its error row; the record stays as it is, and its row too, so
    // the next run carries it again.
    RRETURNCODE RecordRefused(int appId, tagRAPPSPECDATA* app, const char* recordId);
    RRETURNCODE SetDataInTrans(int appId, int linkedAppId, CRTranDB* records);
    // On the current row: this side holds the record written into it, under
    // recordId when given, with the stamp; both sides count as unchanged, the
    // other side's stamp taken from its modified record when there is one.
    RRETURNCODE MarkRowWritten(int bSource, int linkedAppId, const char* recordId, const char* modInfo);
    // A record written into appId (not batched): its row, found by keptId
    // (a new record's by the id of its origin), records the write. A record
    // without a row is left as it is.
    RRETURNCODE RecordWrite(int appId, int bSource, int linkedAppId, const char* keptId, const CString& newId,
                            const char* stamp, int bNew);
    // A batching translator's writes are done by BatchUpdate, after the rows
    // they rely on are committed; the rows then record what it reports.
    // origins gives the id of the record each new record came from. A
    // record it refused is not reported (its row stays as it was) and is
    // told by the messages it queued.
    RRETURNCODE WriteBatch(int appId, int bSource, int linkedAppId, CRTranDB* writeSet,
                           const std::map<std::string, std::string>& origins);
    // A translator that reports its own changes never reports the engine's
    // writes: before any is made its stored reference carries
    // kWritesInFlight, so that the next detection lists every record.
    // reference is given back without the mark; marked says it is set.
    RRETURNCODE MarkWritesInFlight(int appId, int linkedAppId, bool writes, CString& reference, bool& marked);
    // The rows of the writes are committed, then the mark comes off.
    RRETURNCODE ClearWritesInFlight(int appId, int linkedAppId, const CString& reference);
    // After a failed update: a full synchronisation whose detection finished
    // leaves the pair in normal state (its rows cover every record).
    void SettleFailedUpdate(int srcAppId, int dstAppId, tagRAPPTUPLEDATA* tuple);
    RRETURNCODE DeleteWrittenStatus(int bSource, int appId, int linkedAppId, const char* recordId);
    // Before a record is written into appId as new: its origin's current
    // row may still link a record of appId (a conflict that keeps both
    // versions, or a modified record whose counterpart was deleted). The
    // row then becomes the origin's new record, and a record of appId that
    // is kept gets a row of its own as a new record, so that a run broken
    // at any point leaves both to be carried as new. RRET_NOTHING_DONE when
    // the row links no record of appId.
    RRETURNCODE DetachForNewRecord(int bSource, int appId, int linkedAppId);
    // Records modified on both sides that hold the same values under the
    // mapping, or a modified record whose counterpart is gone while a new
    // record without a row holds its values (a write that filed it under a
    // new id, never recorded): no conflict, the row links them in step and
    // neither is carried.
    RRETURNCODE DropSameChanges(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst);

    // Positions the engine's SyncStatus cursor on the row of a record of
    // one side that belongs to the pair with linkedAppId (rows of another
    // pair of the same application are passed over); 5 when none.
    RRETURNCODE SeekSyncStatus(int bSource, int appId, const char* recordId, int linkedAppId);
    RRETURNCODE SeekConflict(int bSource, int appId, const char* recordId, int linkedAppId);

    // ---- Reading records from a translator.
    RRETURNCODE GetDataFromTrans(int appId, int linkedAppId, int maxRecords, CRTranDB* records);
    RRETURNCODE GetRecordFromTrans(int appId, int linkedAppId, CRTranRec* record);

    // ---- Applying the mapping.
    RRETURNCODE LoadMappedFields(int appId, int linkedAppId, CRMapping* mapping, int bOfA, int bRebuildSets,
                                 CRTranDB*& fieldList);
    RRETURNCODE LoadMappingInfo(int appId, int linkedAppId, CRMapping* mapping, int bOfA, CRTranDB* fieldList);
    // Both sides' new sets cut to the pair's mapping, with their mapping
    // information.
    RRETURNCODE LoadPairMapping(int srcAppId, int dstAppId, tagRAPPTUPLEDATA* tuple, tagRAPPSPECDATA* src,
                                tagRAPPSPECDATA* dst, int bRebuildSets);
    RRETURNCODE ApplyMapping(int srcAppId, int dstAppId, CRTranDB* srcRecords, CRTranDB* dstRecords, int bForward,
                             int& errorLogged, int bKeepIds);
    RRETURNCODE ApplyMappingToRecord(CRTranRec* src, CRTranRec* dst, tagRAPPSPECDATA* srcApp, tagRAPPSPECDATA* dstApp,
                                     CRMapping* mapping, int bForward, int errorAppId, int& errorLogged);
    RRETURNCODE TransferLinkData(CRTranRec* src, CRTranRec* dst, const char* srcFieldId, const char* dstFieldId,
                                 RFIELDTYPE srcType, RFIELDTYPE dstType, int bAppend, int errorAppId,
                                 const char* fieldName, int& errorLogged, const tagRFIELD* value);

    // ---- Filters.
    RRETURNCODE SetRecordBasedFilters(int appId, int linkedAppId);
    RRETURNCODE SetFileBasedFilters(int appId, int linkedAppId);

    // ---- Selections, reference information and status texts of a pair.
    RRETURNCODE SetSelInfoInDB(int appId, int linkedAppId, const char* selection, const char* subSelection);
    RRETURNCODE SetSyncSelInfoInDB(int appId, int linkedAppId, const char* selection, const char* subSelection);
    RRETURNCODE GetRefInfoFromDB(int appId, int linkedAppId, CString& refInfo);
    RRETURNCODE SetRefInfoInDB(int appId, int linkedAppId, const char* refInfo);
    RRETURNCODE GetStatusDlgText(int appId, CString& text, int bTranslatorOnly);
    static int GetFieldDataForDebug(RFIELDTYPE type, const tagRFIELD& value, CString& text);

    // ---- Per-pair selections and per-application settings.

    // The side's current selection texts, or those of the last
    // synchronisation; empty when the pair has no row.
    RRETURNCODE GetSelInfoFromDB(int appId, int linkedAppId, CString& selection, CString& subSelection);
    RRETURNCODE GetSyncSelInfoFromDB(int appId, int linkedAppId, CString& selection, CString& subSelection);
    // 2 (0x3916, 0x3917, 0x3918) when SetMiscAppInfo was not called.
    RRETURNCODE GetFirstRecordInfo(int appId, int& info);
    RRETURNCODE GetAccessMode(int appId, RACCESSMODE& mode);
    RRETURNCODE GetUpdateMode(int appId, RUPDATEMODE& mode);
    RRETURNCODE GetAppSetting(int appId, int shift, win::UINT error, const char* trace, uint32_t& value);
    RRETURNCODE GetTransDispName(int transId, CString& name);
    // The application's display text for status lines, formatted into the
    // string id's text.
    CString StatusText(win::UINT stringId, int appId);

    // ---- Translator errors.

    // After a translator call on a record gave 2 or 3: its error (for 2)
    // and warning texts become one Error row.
    RRETURNCODE LogTransError(int appId, RRETURNCODE result, tagRAPPSPECDATA* app, const char* recordId);
    // After a translator call failed as a whole: its first error text
    // becomes the last error text.
    RRETURNCODE LogFatalTransError(CRTranslator* translator);
    // The messages a translator queued beside its records (while it listed
    // them, or in a batch of writes that refused some): each its own Error
    // row, without a record id; logged becomes 1 when there is one.
    RRETURNCODE LogQueuedMessages(int appId, CRTranslator* translator, int& logged);
    // The field-read callback of ValidateRecord: reads the engine's current
    // record.
    static RRETURNCODE ReadCurrentRecordField(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type,
                                              int& bFound);

    // Level-4 dumps of the tables, written only while logging is enabled.
    static CString GetStrRecStatus(RRECORDSTATUS status);
    RRETURNCODE LogSyncStatus(int appId, tagRAPPSPECDATA* app);
    RRETURNCODE LogSyncConflicts(int srcAppId, int dstAppId);
    RRETURNCODE LogDelConfirms(int appId);
    RRETURNCODE LogSyncStatusDB(int srcAppId, int dstAppId, int bAfter, int bFullSync);

    // Error rows of value conversions: all problems of one record end up in
    // one row, in the order met.
    RRETURNCODE LogConversionError(int appId, const char* recordId, const char* message);

    // Empty the tables for an application or a pair (both orientations)
    // before new rows are collected. Long texts of the removed rows go with
    // them.
    RRETURNCODE ClearTransAppErrors(int appId);
    RRETURNCODE ClearDeletedRecords(int appId);
    RRETURNCODE ClearConflicts(int srcAppId, int dstAppId);
    RRETURNCODE ClearSyncStatus(int srcAppId, int dstAppId);

    void CloseCursors();
    void FreeEnvSettings();

    // Loaded pairs under the key "<first AppId>,<second AppId>" in the order
    // they were first asked for; applications by AppId; libraries by
    // TransId; the packed settings word of each application (bits 16-23
    // first-record information, 8-15 access mode, 0-7 update mode).
    std::map<std::string, tagRAPPTUPLEDATA*> m_mapAppTuples;
    std::map<int, tagRAPPSPECDATA*> m_mapApps;
    std::map<int, tagRTRANSSPECDATA*> m_mapTranslators;
    std::map<int, uint32_t> m_mapAppSettings;

    // File transfers: source file name to "<copy flag>|<local file>".
    CMapStringToString m_mapFileTransfer;

    // The engine's own cursors on the global tables.
    CRTransInfoDB m_TransInfoDB;
    CRAppDB m_AppDB;
    CRAppFieldDB m_AppFieldDB;
    CRAppTupleDB m_AppTupleDB;
    CRErrorDB m_ErrorDB;
    CRConflictDB m_ConflictDB;
    CRDelConfirmDB m_DelConfirmDB;
    CRSyncStatusDB m_SyncStatusDB;

    // 1 after Open: unlinking a pair discards its unsaved mapping edits.
    int m_nCancelStatus = 1;
    tagRENVSETTINGS m_envSettings{};
    // The record the field-read callback reads during validation.
    CRTranRec* m_pCurRecord = nullptr;
    win::HICON m_hIcon = nullptr;
    // What the translators listed in a run's detection by stamps; its room
    // serves the next runs of the process.
    std::unique_ptr<qssync::StatusList> m_pStatusList;
};

// The first call of an engine run: stores the transfer mode, folders and
// log in the utility library, copies "FileSys" into the temp folder, opens
// the global tables and the engine. A step that fails ends the call with
// its failure (2 and an error number); what was done stays in force, and
// the caller ends the run with UninitQuenSyncEnv as usual.
RRETURNCODE InitQuenSyncEnv(RTRANSFERMODE mode, win::HICON icon, const char* appPath, const char* dataPath,
                            const char* tempPath, int bEnableLog, const char* logName, const char* backupName);

// The last call of an engine run: closes the engine and the tables, copies
// the "FileSys" working copy back to the data folder when bSave is set, and
// clears the folders and the log. Always 0.
RRETURNCODE UninitQuenSyncEnv(int bSave);

RRETURNCODE GetSyncEng(CRSyncEngine*& engine);
RRETURNCODE GetTransInfoDB(CRTransInfoDB*& table);
RRETURNCODE GetAppDB(CRAppDB*& table);
RRETURNCODE GetAppFieldDB(CRAppFieldDB*& table);
RRETURNCODE GetAppTupleDB(CRAppTupleDB*& table);
RRETURNCODE GetErrorDB(CRErrorDB*& table);
RRETURNCODE GetFileSysDB(CRFileSysDB*& table);
RRETURNCODE GetSyncStatusDB(CRSyncStatusDB*& table);
RRETURNCODE GetConflictDB(CRConflictDB*& table);
RRETURNCODE GetDelConfirmDB(CRDelConfirmDB*& table);

// Opens a table on "<name>.dat" in the temp folder (bTempFolder non-zero)
// or the data folder. A missing file fails with 2 and an error text that
// names it.
RRETURNCODE OpenDB(CRDataBase* table, const char* name, int bTempFolder);

// Copies a closed table's two files from the data folder to the temp folder
// (bToTemp non-zero) or back, the ".dat" file first. A failed copy fails
// with 2 and an error text that names the files.
RRETURNCODE CopyDB(const char* name, int bToTemp);
