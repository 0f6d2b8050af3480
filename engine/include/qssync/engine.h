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

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qssync/tables.h"
#include "qssync/types.h"
#include "qsutil/result.h"
#include "qsutil/settings.h"

class CRTranRec;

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

private:
    friend struct CRSyncEngineTestAccess;

    // Level-4 dumps of the tables, written only while logging is enabled.
    static CString GetStrRecStatus(RRECORDSTATUS status);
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
