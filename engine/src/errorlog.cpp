// Error rows of translators and conversions, and the emptying of the
// engine's tables for an application or a pair.

#include "qssync/engine.h"
#include "qsutil/lasterror.h"
#include "trace.h"
#include "working.h"

// Turns the messages a translator holds into rows of the error table or into the engine's last
// error text, and deletes an application's or a pair's rows from the engine's tables. The messages
// of one record's result are joined into one row, queued messages get a row each, and a conversion
// error is appended to the row its record already has. The clearing calls share one loop that
// picks an index and deletes what its keys find. FileTransferUpdate later looks the error rows up
// by application and record id.
RRETURNCODE CRSyncEngine::LogTransError(int appId, RRETURNCODE result, tagRAPPSPECDATA* app, const char* recordId) {
    if (result != RRET_FAILURE && result != RRET_RECORD_WARNING) return RRET_SUCCESS;
    QS_TRACE(5, "Enter CRSyncEngine::LogTransError - Input : AppId - %d , RecId - %s , ErrorType - %d\n", appId,
             recordId ? recordId : "", static_cast<int>(result));
    const bool isError = result == RRET_FAILURE;
    CRTranslator* translator = app->pTranslator;
    CString text, message;
    if (isError) {
        for (RRETURNCODE rc = translator->GetFirstErrorMessage(message); rc == RRET_SUCCESS;
             rc = translator->GetNextErrorMessage(message)) {
            QS_TRACE(1, "CRSyncEngine::LogTransError : Error - %s\n", message.GetString());
            text += message;
            text += "\r\n";
        }
    }
    // Warnings are read for both results, so the row of a failed record holds its errors first and
    // its warnings after them.
    for (RRETURNCODE rc = translator->GetFirstWarningMessage(message); rc == RRET_SUCCESS;
         rc = translator->GetNextWarningMessage(message)) {
        QS_TRACE(1, "CRSyncEngine::LogTransError : Warning - %s\n", message.GetString());
        text += message;
        text += "\r\n";
    }
    m_ErrorDB.AddError(appId, isError ? 1 : 0, recordId, text, isError ? 2 : 1);
    QS_TRACE(5, "Exit CRSyncEngine::LogTransError\n");
    return RRET_SUCCESS;
}

// Just the first error message becomes the last error text. With no translator or no message the
// last error stays as it was, and the result is success either way, so callers return their own
// failure code.
RRETURNCODE CRSyncEngine::LogFatalTransError(CRTranslator* translator) {
    CString message;
    if (translator && translator->GetFirstErrorMessage(message) == RRET_SUCCESS) {
        QS_TRACE(1, "CRSyncEngine::LogFatalTransError : %s\n", message.GetString());
        SetLastQuenErrorString(message);
    }
    return RRET_SUCCESS;
}

// logged is raised to 1 but not cleared here, so the caller sets it to 0 beforehand and can pass
// it through several calls. The first row that cannot be added ends the call; rows added before it
// stay.
RRETURNCODE CRSyncEngine::LogQueuedMessages(int appId, CRTranslator* translator, int& logged) {
    if (!translator) return RRET_SUCCESS;
    CString message;
    for (RRETURNCODE more = translator->GetFirstErrorMessage(message); more == RRET_SUCCESS;
         more = translator->GetNextErrorMessage(message)) {
        if (RRETURNCODE rc = m_ErrorDB.AddError(appId, 1, "", message, 2)) return rc;
        logged = 1;
    }
    for (RRETURNCODE more = translator->GetFirstWarningMessage(message); more == RRET_SUCCESS;
         more = translator->GetNextWarningMessage(message)) {
        if (RRETURNCODE rc = m_ErrorDB.AddError(appId, 0, "", message, 1)) return rc;
        logged = 1;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::LogConversionError(int appId, const char* recordId, const char* message) {
    QS_TRACE(5, "Enter CRSyncEngine::LogConversionError - Input : AppId - %d\n", appId);
    QS_TRACE(1, "CRSyncEngine::LogConversionError : %s\n", message);
    RRETURNCODE rc = m_ErrorDB.SetIndex("AppId_ErrorRecId");
    if (rc) return rc;
    // The seek leaves the table on the record's row, which the reads and the edit below then work
    // on. A row holding "A" becomes "A", a line break and "B".
    if (m_ErrorDB.Seek(2, appId, recordId) == RRET_SUCCESS) {
        // A row whose earlier texts cannot be read gets the new one alone.
        CString text;
        if (m_ErrorDB.GetErrorString(text) == RRET_SUCCESS) {
            text += "\r\n";
            text += message;
        } else {
            text = message;
        }
        if (m_ErrorDB.Edit() == RRET_SUCCESS && m_ErrorDB.SetErrorString(text) == RRET_SUCCESS) m_ErrorDB.Update();
    } else {
        m_ErrorDB.AddError(appId, 1, recordId, message, 2);
    }
    QS_TRACE(5, "Exit CRSyncEngine::LogConversionError\n");
    return RRET_SUCCESS;
}

namespace {

// Deletes every row the keys find (the files of spilled columns go with
// their rows); a row that cannot be deleted fails the call.
RRETURNCODE ClearRows(CRDataBase& table, const char* index, int nKeys, int key1, int key2) {
    RRETURNCODE rc = table.SetIndex(index);
    if (rc) return rc;
    // With nKeys 1 the second key is a filler, as in the calls that pass 0 for it.
    for (rc = table.Seek(nKeys, key1, key2); rc == RRET_SUCCESS; rc = table.SeekNext()) {
        const RRETURNCODE deleted = table.Delete();
        if (deleted) return deleted;
    }
    return RRET_SUCCESS;
}

}  // namespace

RRETURNCODE CRSyncEngine::ClearTransAppErrors(int appId) {
    return ClearRows(m_ErrorDB, "AppId", 1, appId, 0);
}

RRETURNCODE CRSyncEngine::ClearDeletedRecords(int appId) { return ClearRows(m_DelConfirmDB, "AppId", 1, appId, 0); }

// A pair's rows can lie under either order of the two ids: for 3 and 7 the rows of (3, 7) go
// first, then those of (7, 3). A failure in the first pass skips the second.
RRETURNCODE CRSyncEngine::ClearConflicts(int srcAppId, int dstAppId) {
    RRETURNCODE rc = ClearRows(m_ConflictDB, "SrcAppId_DstAppId", 2, srcAppId, dstAppId);
    if (!rc) rc = ClearRows(m_ConflictDB, "SrcAppId_DstAppId", 2, dstAppId, srcAppId);
    return rc;
}

RRETURNCODE CRSyncEngine::ClearSyncStatus(int srcAppId, int dstAppId) {
    RRETURNCODE rc = ClearRows(m_SyncStatusDB, "SrcAppId_DstAppId", 2, srcAppId, dstAppId);
    if (!rc) rc = ClearRows(m_SyncStatusDB, "SrcAppId_DstAppId", 2, dstAppId, srcAppId);
    return rc;
}
