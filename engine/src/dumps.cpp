// Level-4 dumps of an application's changes and of the sync-status,
// conflict and deletion-confirmation tables.

#include "qssync/engine.h"
#include "trace.h"
#include "working.h"

// Traces the state of a sync run for reading in the log. One dump walks an application's three
// change sets in memory; the others set an index on one of the engine's own table cursors, seek
// the rows wanted and step through them. A dump therefore leaves that cursor's index and position
// changed, and a caller in the middle of a walk must seek again afterwards. Read failures shorten
// or skip the output, and each dump still returns success.
CString CRSyncEngine::GetStrRecStatus(RRECORDSTATUS status) {
    switch (status) {
    case RRS_NOT_CHANGED: return "Not changed";
    case RRS_NEW: return "New";
    case RRS_MODIFIED: return "Modified";
    case RRS_DELETED: return "Deleted";
    }
    // A value outside the four states gives an empty text, so the trace line still prints, with a
    // gap.
    return "";
}

namespace {

// A null set counts as 0, which matches the walk below: it prints no record for one.
int Count(CRTranDB* set) { return set ? set->GetRecordCount() : 0; }

// Each record of the set whose id (and stamp) can be read.
template <class Write>
void ForEachRecord(CRTranDB* set, bool withStamp, Write write) {
    if (!set) return;
    CRTranRec* record = nullptr;
    // Any result but success ends the walk, so a failed move looks the same as the end of the set.
    for (RRETURNCODE rc = set->MoveFirst(record); rc == RRET_SUCCESS; rc = set->MoveNext(record)) {
        const char* id = nullptr;
        const char* stamp = nullptr;
        // The stamp is asked for only with withStamp. A record that fails a read is skipped and
        // the walk goes on, so fewer lines can follow than the count traced before them.
        if (record->GetRecordId(id) != RRET_SUCCESS || (withStamp && record->GetModifedInfo(stamp) != RRET_SUCCESS))
            continue;
        // Null becomes an empty text because the callers print through %s, which must not be given
        // a null pointer.
        write(id ? id : "", stamp ? stamp : "");
    }
}

}  // namespace

RRETURNCODE CRSyncEngine::LogSyncStatus(int appId, tagRAPPSPECDATA* app) {
    QS_TRACE(4, "Sync Status for application : %d\n", appId);
    QS_TRACE(4, "Number of newly added records since last sync (New): %d\n", Count(app->pNewSet));
    ForEachRecord(app->pNewSet, true, [](const char* id, const char* stamp) {
        QS_TRACE(4, "New record - Record Id : %s , Modified Info : %s\n", id, stamp);
    });
    QS_TRACE(4, "\n");
    QS_TRACE(4, "Number of records modified since last sync (Modified): %d\n", Count(app->pModifiedSet));
    ForEachRecord(app->pModifiedSet, true, [](const char* id, const char* stamp) {
        QS_TRACE(4, "Modified record - Record Id : %s , Modified Info : %s\n", id, stamp);
    });
    QS_TRACE(4, "\n");
    QS_TRACE(4, "Number of records deleted since last sync (Deleted): %d\n", Count(app->pDeletedSet));
    // Deleted records are walked without their stamps, so none is skipped for lacking one.
    ForEachRecord(app->pDeletedSet, false, [](const char* id, const char*) {
        QS_TRACE(4, "Deleted record - Linked RecordId : %s\n", id);
    });
    QS_TRACE(4, "\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::LogSyncConflicts(int srcAppId, int dstAppId) {
    // Without the index there is no walk by pair: the dump is left out and the caller carries on.
    if (m_ConflictDB.SetIndex("SrcAppId_DstAppId")) return RRET_SUCCESS;
    int count = 0;
    // The total is printed ahead of the rows, so the pair is walked once just to count. That uses
    // up the cursor's position, which is why the second loop seeks afresh.
    for (RRETURNCODE rc = m_ConflictDB.Seek(2, srcAppId, dstAppId); rc == RRET_SUCCESS; rc = m_ConflictDB.SeekNext())
        ++count;
    QS_TRACE(4, "Number of conflicting records for (%d,%d) : %d\n", srcAppId, dstAppId, count);
    for (RRETURNCODE rc = m_ConflictDB.Seek(2, srcAppId, dstAppId); rc == RRET_SUCCESS; rc = m_ConflictDB.SeekNext()) {
        CString srcId, dstId;
        // Zeroed first because the results of the reads below are not looked at; a read that
        // stores nothing then still leaves a defined value to print.
        RRECORDSTATUS srcStatus{}, dstStatus{};
        m_ConflictDB.GetSrcRecId(srcId);
        m_ConflictDB.GetDstRecId(dstId);
        m_ConflictDB.GetSrcRecStatus(srcStatus);
        m_ConflictDB.GetDstRecStatus(dstStatus);
        QS_TRACE(4, "Conflicting record - SrcRecId : %s , DstRecId : %s , SrcRecStatus : %s , DstRecStatus : %s\n",
                 srcId.GetString(), dstId.GetString(), GetStrRecStatus(srcStatus).GetString(),
                 GetStrRecStatus(dstStatus).GetString());
    }
    QS_TRACE(4, "\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::LogDelConfirms(int appId) {
    int count = 0;
    if (m_DelConfirmDB.SetIndex("AppId") || m_DelConfirmDB.GetRecordCount(count)) return RRET_SUCCESS;
    QS_TRACE(4, "Number of records to be deleted from application %d : %d\n", appId, count);
    for (RRETURNCODE rc = m_DelConfirmDB.Seek(1, appId); rc == RRET_SUCCESS; rc = m_DelConfirmDB.SeekNext()) {
        CString id;
        m_DelConfirmDB.GetRecordId(id);
        QS_TRACE(4, "Record to be deleted from %d - RecId : %s\n", appId, id.GetString());
    }
    QS_TRACE(4, "\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::LogSyncStatusDB(int srcAppId, int dstAppId, int bAfter, int bFullSync) {
    // With bAfter the heading is always traced, before a sync only for a full one. With neither
    // flag the rows follow without a heading, each still labelled "Status before Sync".
    if (bAfter)
        QS_TRACE(4, "Status for (%d,%d) after Sync\n", srcAppId, dstAppId);
    else if (bFullSync)
        QS_TRACE(4, "Performing Full Sync. Status for (%d,%d) before Sync\n", srcAppId, dstAppId);
    if (m_SyncStatusDB.SetIndex("SrcAppId_SrcRecId") == RRET_SUCCESS) {
        // The 1 is the number of key values given: only the first part of the index, the source
        // application, is matched.
        for (RRETURNCODE rc = m_SyncStatusDB.Seek(1, srcAppId); rc == RRET_SUCCESS; rc = m_SyncStatusDB.SeekNext()) {
            CString srcId, dstId, srcStamp, dstStamp;
            RRECORDSTATUS srcStatus{}, dstStatus{};
            m_SyncStatusDB.GetSrcRecId(srcId);
            m_SyncStatusDB.GetDstRecId(dstId);
            m_SyncStatusDB.GetSrcRecStatus(srcStatus);
            m_SyncStatusDB.GetDstRecStatus(dstStatus);
            m_SyncStatusDB.GetSrcRecModInfo(srcStamp);
            m_SyncStatusDB.GetDstRecModInfo(dstStamp);
            QS_TRACE(4,
                     "%s - SrcRecId : %s , DstRecId : %s , SrcRecStatus : %s , DstRecStatus : %s , SrcModInfo : %s , "
                     "DstModInfo : %s\n",
                     bAfter ? "Status after Sync" : "Status before Sync", srcId.GetString(), dstId.GetString(),
                     GetStrRecStatus(srcStatus).GetString(), GetStrRecStatus(dstStatus).GetString(),
                     srcStamp.GetString(), dstStamp.GetString());
        }
    }
    QS_TRACE(4, "\n");
    return RRET_SUCCESS;
}
