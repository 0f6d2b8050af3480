// The engine object: set up for a run and released again.

#include "qssync/engine.h"
#include "statusrows.h"
#include "trace.h"
#include "working.h"

// Sets the engine up for a run and takes it down again. Open copies the folder paths into the
// environment settings and then opens the engine's cursors on the global tables, so paths,
// transfer mode and tables must be in place before it. A failed Open closes its cursors and frees
// its texts before returning; after a successful one, Close releases these and the loaded
// applications and translators.
CRSyncEngine::CRSyncEngine() : m_mapFileTransfer(10), m_pStatusList(std::make_unique<qssync::StatusList>()) {}

CRSyncEngine::~CRSyncEngine() { FreeEnvSettings(); }

// Runs from Close, from a failed Open and again from the destructor, so it must stay harmless on
// texts already freed.
void CRSyncEngine::FreeEnvSettings() {
    FreeQuenString(m_envSettings.appPath);
    FreeQuenString(m_envSettings.dataPath);
    FreeQuenString(m_envSettings.tempPath);
}

// Every cursor, whatever the mode: closing a cursor that is not open does
// nothing.
void CRSyncEngine::CloseCursors() {
    CRDataBase* cursors[] = {&m_TransInfoDB, &m_AppDB,      &m_AppFieldDB,   &m_AppTupleDB,
                             &m_ErrorDB,     &m_ConflictDB, &m_DelConfirmDB, &m_SyncStatusDB};
    for (CRDataBase* cursor : cursors) cursor->Close();
}

RRETURNCODE CRSyncEngine::Open(win::HICON icon) {
    QS_TRACE(2, "Enter CRSyncEngine::Open\n");
    m_hIcon = icon;
    m_nCancelStatus = 1;
    // The pointers start as null, so a failure below can free all three however far it got.
    // Nothing is freed here: an earlier run must have gone through Close first.
    m_envSettings = tagRENVSETTINGS{};

    CString folder;
    RRETURNCODE rc = GetAppPath(folder);
    if (!rc) rc = AllocQuenString(m_envSettings.appPath, folder.GetString());
    if (!rc) rc = GetDataPath(folder);
    if (!rc) rc = AllocQuenString(m_envSettings.dataPath, folder.GetString());
    // Without a temp folder the engine runs all the same.
    if (!rc && GetQuenTempPath(folder) == RRET_SUCCESS) AllocQuenString(m_envSettings.tempPath, folder.GetString());

    if (!rc) {
        CRTransInfoDB* transInfo;
        CRAppDB* apps;
        CRAppFieldDB* fields;
        CRAppTupleDB* tuples;
        CRErrorDB* errors;
        GetTransInfoDB(transInfo);
        GetAppDB(apps);
        GetAppFieldDB(fields);
        GetAppTupleDB(tuples);
        GetErrorDB(errors);
        // Each step runs only while rc is still zero, so the first failure is the one returned.
        rc = m_TransInfoDB.Open(*transInfo);
        if (!rc) rc = m_AppDB.Open(*apps);
        if (!rc) rc = m_AppFieldDB.Open(*fields);
        if (!rc) rc = m_AppTupleDB.Open(*tuples);
        if (!rc) rc = m_ErrorDB.Open(*errors);
    }
    RTRANSFERMODE mode{};
    GetTransferMode(mode);
    // Only mode 1 (synchronize) opens these three; in the other modes their cursors stay closed
    // and must not be used.
    if (!rc && mode == 1) {
        CRConflictDB* conflicts;
        CRDelConfirmDB* deletions;
        CRSyncStatusDB* status;
        GetConflictDB(conflicts);
        GetDelConfirmDB(deletions);
        GetSyncStatusDB(status);
        rc = m_ConflictDB.Open(*conflicts);
        if (!rc) rc = m_DelConfirmDB.Open(*deletions);
        if (!rc) rc = m_SyncStatusDB.Open(*status);
    }
    if (rc) {
        CloseCursors();
        FreeEnvSettings();
        return rc;
    }
    m_mapFileTransfer.RemoveAll();
    QS_TRACE(2, "Exit CRSyncEngine::Open\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::Close() {
    QS_TRACE(2, "Enter CRSyncEngine::Close\n");
    // Applications go before translators because their data points at a translator (pTranslator).
    FreeAllAppTuples();
    FreeAllApps();
    FreeAllTranslators();
    FreeEnvSettings();
    CloseCursors();
    m_mapFileTransfer.RemoveAll();
    QS_TRACE(2, "Exit CRSyncEngine::Close\n");
    return RRET_SUCCESS;
}
