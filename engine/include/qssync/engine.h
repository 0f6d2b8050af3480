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

private:
    friend struct CRSyncEngineTestAccess;
    friend class CRTransParam2;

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
    // Writes the template's fields as the rows of a pair that has none.
    RRETURNCODE UpdateAppFldDB(int appId, int linkedAppId, CRTranDB* fieldTemplate);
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

    // ---- Translator errors.

    // After a translator call on a record gave 2 or 3: its error (for 2)
    // and warning texts become one Error row.
    RRETURNCODE LogTransError(int appId, RRETURNCODE result, tagRAPPSPECDATA* app, const char* recordId);
    // After a translator call failed as a whole: its first error text
    // becomes the last error text.
    RRETURNCODE LogFatalTransError(CRTranslator* translator);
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
