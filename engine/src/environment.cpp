// The engine's environment: the bracket functions of an engine run, the
// global tables and their folders.

#include "mfc/cstring.h"
#include "qssync/engine.h"
#include "qsutil/lasterror.h"
#include "qsutil/log.h"
#include "qsutil/messages.h"
#include "spill.h"
#include "trace.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"

namespace {

// The library's objects, alive as long as the library is loaded.
CRSyncEngine g_SyncEngine;
CRTransInfoDB g_TransInfoDB;
CRAppDB g_AppDB;
CRAppFieldDB g_AppFieldDB;
CRAppTupleDB g_AppTupleDB;
CRErrorDB g_ErrorDB;
CRFileSysDB g_FileSysDB;
CRSyncStatusDB g_SyncStatusDB;
CRConflictDB g_ConflictDB;
CRDelConfirmDB g_DelConfirmDB;

constexpr win::UINT kStrCannotOpen = 0x1087;   // "Unable to open file \n%s"
constexpr win::UINT kStrCopyFailed = 0x1094;   // "Could not copy file '%s' to file '%s'"
constexpr win::UINT kStrFileMissing = 0x1098;  // "File does not exists\n%s"

// The tables of a data folder serve one engine host at a time (a second
// host would copy its working tables over those the first has open): the
// environment holds this file beside them, opened exclusively, from
// InitQuenSyncEnv to UninitQuenSyncEnv. The lock ends with the process.
constexpr const char* kHostLockName = "qsSync.lck";
win::HANDLE g_hostLock = win::INVALID_HANDLE_VALUE;

// The text of a common string, filled in, as the last error's text.
void SetErrorText(win::UINT id, const char* first, const char* second = nullptr) {
    CString format, text;
    LoadQuenErrorString(id, format);
    text.Format(format, first, second);
    SetLastQuenErrorString(text);
}

RRETURNCODE LockTables() {
    if (g_hostLock != win::INVALID_HANDLE_VALUE) return RRET_SUCCESS;
    CString folder, path;
    if (GetDataPath(folder) || JoinDirANDFilename(folder, kHostLockName, path)) return RRET_FAILURE;
    g_hostLock = win::CreateFile(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::OPEN_ALWAYS, 0, nullptr);
    if (g_hostLock != win::INVALID_HANDLE_VALUE) return RRET_SUCCESS;
    QS_TRACE(1, "InitQuenSyncEnv : the tables of %s are in use by another engine host\n", folder.GetString());
    SetErrorText(kStrCannotOpen, path);
    return RRET_FAILURE;
}

void UnlockTables() {
    if (g_hostLock == win::INVALID_HANDLE_VALUE) return;
    win::CloseHandle(g_hostLock);
    g_hostLock = win::INVALID_HANDLE_VALUE;
}

RRETURNCODE GetFolder(int bTempFolder, CString& folder) {
    return bTempFolder ? GetQuenTempPath(folder) : GetDataPath(folder);
}

RRETURNCODE OpenGlobalDatabases() {
    RTRANSFERMODE mode{};
    GetTransferMode(mode);
    RRETURNCODE rc = CRDataBase::InitDBMS();
    if (!rc) rc = OpenDB(&g_TransInfoDB, "TransInfo", 0);
    if (!rc) rc = OpenDB(&g_AppDB, "App", 0);
    if (!rc) rc = OpenDB(&g_AppFieldDB, "AppFld", 0);
    if (!rc) rc = OpenDB(&g_AppTupleDB, "AppTuple", 0);
    if (!rc) rc = OpenDB(&g_ErrorDB, "Error", 0);
    if (!rc) rc = OpenDB(&g_FileSysDB, "FileSys", 1);
    if (!rc && mode == 1) {
        rc = OpenDB(&g_SyncStatusDB, "SyncStatus", 0);
        if (!rc) rc = OpenDB(&g_ConflictDB, "Conflict", 0);
        if (!rc) rc = OpenDB(&g_DelConfirmDB, "DelConfirm", 0);
    }
    return rc;
}

// Long texts are written to their files before the rows naming them are
// committed: a process killed in between leaves files no row names. The
// one host of the tables removes them once it has the tables open.
void SweepSpills(RTRANSFERMODE mode) {
    qssync::RemoveUnnamedSpills(g_ErrorDB, "AppId", qssync::kErrorStringSpill, {"ErrorString"});
    if (mode == 1)
        qssync::RemoveUnnamedSpills(g_SyncStatusDB, "SrcAppId_SrcRecId", qssync::kModInfoSpill,
                                    {"SrcRecModInfo", "DstRecModInfo"});
}

// Closes every global table, whatever the mode: closing a table that is
// not open does nothing.
void CloseGlobalDatabases() {
    CRDataBase* tables[] = {&g_TransInfoDB, &g_AppDB,        &g_AppFieldDB,  &g_AppTupleDB,  &g_ErrorDB,
                            &g_FileSysDB,   &g_SyncStatusDB, &g_ConflictDB, &g_DelConfirmDB};
    bool failed = false;
    for (CRDataBase* table : tables) failed = table->Close() != RRET_SUCCESS || failed;
    if (failed) QS_TRACE(1, "Error Closing Global Databases\n");
    if (CRDataBase::CloseDBMS() != RRET_SUCCESS) QS_TRACE(1, "Error in CloseDBMS\n");
}

const char* ModeText(RTRANSFERMODE mode) {
    switch (static_cast<int>(mode)) {
    case 1: return "Synchronize mode";
    case 2: return "Import mode";
    case 3: return "Export mode";
    default: return "";
    }
}

}  // namespace

RRETURNCODE OpenDB(CRDataBase* table, const char* name, int bTempFolder) {
    CString folder, path;
    RRETURNCODE rc = GetFolder(bTempFolder, folder);
    if (!rc) rc = JoinDirANDFilename(folder, name, path);
    if (rc) return rc;
    path += ".dat";
    win::OFSTRUCT info{};
    if (win::OpenFile(path, &info, win::OF_EXIST) == win::HFILE_ERROR) {
        QS_TRACE(1, "DataFile Doesnot exist: %s\n", path.GetString());
        SetErrorText(kStrFileMissing, path);
        return RRET_FAILURE;
    }
    rc = table->Open(path, 0x44);
    if (rc) QS_TRACE(1, "Error opening global database instance\n");
    return rc;
}

RRETURNCODE CopyDB(const char* name, int bToTemp) {
    CString dataFolder, tempFolder, dataDat, dataIdx, tempDat, tempIdx;
    RRETURNCODE rc = GetDataPath(dataFolder);
    if (!rc) rc = GetQuenTempPath(tempFolder);
    if (!rc) rc = JoinDirANDFilename(dataFolder, name, dataDat);
    if (!rc) rc = JoinDirANDFilename(tempFolder, name, tempDat);
    if (rc) return rc;
    dataIdx = dataDat + ".idx";
    dataDat += ".dat";
    tempIdx = tempDat + ".idx";
    tempDat += ".dat";
    const CString& fromDat = bToTemp ? dataDat : tempDat;
    const CString& fromIdx = bToTemp ? dataIdx : tempIdx;
    const CString& toDat = bToTemp ? tempDat : dataDat;
    const CString& toIdx = bToTemp ? tempIdx : dataIdx;

    // Plain copies of closed tables: a journal a dead process left beside
    // either would otherwise spoil the copy. A target already holding the
    // same table is left as it is.
    if (!CRDataBase::CopyTable(fromDat, toDat)) {
        QS_TRACE(1, "CopyDB : Unable to make copy - %s To %s or %s To %s\n", fromDat.GetString(), toDat.GetString(),
                 fromIdx.GetString(), toIdx.GetString());
        SetErrorText(kStrCopyFailed, fromDat, toDat);
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

RRETURNCODE InitQuenSyncEnv(RTRANSFERMODE mode, win::HICON icon, const char* appPath, const char* dataPath,
                            const char* tempPath, int bEnableLog, const char* logName, const char* backupName) {
    QS_TRACE(2,
             "Enter InitQuenSyncEnv - Input : TransferMode - %d , AppPath - %s , DataPath - %s, TmpPath - %s, "
             "EnableLog - %d\n",
             static_cast<int>(mode), appPath, dataPath, tempPath, bEnableLog);
    RRETURNCODE rc = SetTransferMode(mode);
    if (!rc && appPath) rc = SetAppPath(appPath);
    if (!rc && dataPath) rc = SetDataPath(dataPath);
    if (!rc && tempPath) rc = SetQuenTempPath(tempPath);
    if (!rc && bEnableLog) {
        rc = EnableLog();
        if (!rc) rc = OpenLog(logName, backupName);
    }
    if (rc) return rc;
    rc = LockTables();
    // A failed copy is a failure with its error, never "nothing done".
    if (!rc) rc = CopyDB("FileSys", 1);
    if (!rc) rc = OpenGlobalDatabases();
    if (!rc) SweepSpills(mode);
    if (!rc) rc = g_SyncEngine.Open(icon);
    if (rc) {
        UnlockTables();
        return rc;
    }

    QS_TRACE(1, "\n     ***** Quen Sync Environment settings *****\n");
    if (appPath) QS_TRACE(1, "App Path : %s\n", appPath);
    if (dataPath) QS_TRACE(1, "Data Path : %s\n", dataPath);
    if (tempPath) QS_TRACE(1, "Temp Path : %s\n", tempPath);
    QS_TRACE(1, "Transfer mode : %s\n", ModeText(mode));
    QS_TRACE(1, "Log status : %s\n", bEnableLog ? "Log enabled" : "Log disabled");
    QS_TRACE(2, "Exit InitQuenSyncEnv\n");
    return RRET_SUCCESS;
}

RRETURNCODE UninitQuenSyncEnv(int bSave) {
    QS_TRACE(2, "Enter UninitQuenSyncEnv\n");
    g_SyncEngine.Close();
    CloseGlobalDatabases();
    if (bSave) CopyDB("FileSys", 0);
    UnlockTables();
    ClearAppPath();
    ClearDataPath();
    ClearQuenTempPath();
    ClearLastQuenErrorString();
    QS_TRACE(1, "\nCleared Quen Sync Environment settings\n");
    if (IsLogEnabled()) CloseLog();
    QS_TRACE(2, "Exit UninitQuenSyncEnv\n");
    return RRET_SUCCESS;
}

RRETURNCODE GetSyncEng(CRSyncEngine*& engine) {
    engine = &g_SyncEngine;
    return RRET_SUCCESS;
}

RRETURNCODE GetTransInfoDB(CRTransInfoDB*& table) {
    table = &g_TransInfoDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetAppDB(CRAppDB*& table) {
    table = &g_AppDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetAppFieldDB(CRAppFieldDB*& table) {
    table = &g_AppFieldDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetAppTupleDB(CRAppTupleDB*& table) {
    table = &g_AppTupleDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetErrorDB(CRErrorDB*& table) {
    table = &g_ErrorDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetFileSysDB(CRFileSysDB*& table) {
    table = &g_FileSysDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetSyncStatusDB(CRSyncStatusDB*& table) {
    table = &g_SyncStatusDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetConflictDB(CRConflictDB*& table) {
    table = &g_ConflictDB;
    return RRET_SUCCESS;
}

RRETURNCODE GetDelConfirmDB(CRDelConfirmDB*& table) {
    table = &g_DelConfirmDB;
    return RRET_SUCCESS;
}
