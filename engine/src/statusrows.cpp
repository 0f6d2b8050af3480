// Seeking a record's SyncStatus row within one pair, and settling the row
// of a record found gone.
// Invariant: a record gone from one side leaves its row saying so until the
// other side's record is deleted too; the row goes only once both are gone.

#include "statusrows.h"
#include "steps.h"
#include "working.h"

using qssync::GetSideId;
using qssync::GetSideStatus;
using qssync::SetSideStatus;
using qssync::SideIndex;
using qssync::SkipToLinked;
using qssync::Text;

RRETURNCODE CRSyncEngine::SeekSyncStatus(int bSource, int appId, const char* recordId, int linkedAppId) {
    const RRETURNCODE rc = m_SyncStatusDB.SetIndex(SideIndex(bSource));
    if (rc) return rc;
    return SkipToLinked(m_SyncStatusDB, bSource, linkedAppId, m_SyncStatusDB.Seek(2, appId, Text(recordId)));
}

RRETURNCODE CRSyncEngine::SeekConflict(int bSource, int appId, const char* recordId, int linkedAppId) {
    const RRETURNCODE rc = m_ConflictDB.SetIndex(SideIndex(bSource));
    if (rc) return rc;
    return SkipToLinked(m_ConflictDB, bSource, linkedAppId, m_ConflictDB.Seek(2, appId, Text(recordId)));
}

RRETURNCODE CRSyncEngine::MarkRecordDeleted(tagRAPPSPECDATA* app, int appId, int bSource, int linkedAppId) {
    CString thisId, otherId;
    GetSideId(m_SyncStatusDB, bSource, thisId);
    SetSideStatus(m_SyncStatusDB, bSource, RRS_DELETED);
    if (GetSideId(m_SyncStatusDB, !bSource, otherId) != RRET_SUCCESS || otherId.IsEmpty())
        return m_SyncStatusDB.Delete();
    RRECORDSTATUS other{};
    if (GetSideStatus(m_SyncStatusDB, !bSource, other) != RRET_SUCCESS) return RRET_SUCCESS;
    if (other == RRS_NOT_CHANGED) {
        // The other side's counterpart is to be deleted.
        CRTranRec* record = nullptr;
        return app->pDeletedSet->AddNew(otherId, record);
    }
    if (other == RRS_DELETED) {
        // Gone on both sides.
        RRETURNCODE rc = m_SyncStatusDB.Delete();
        if (rc) return rc;
        tagRAPPSPECDATA* linked = nullptr;
        rc = GetApp(linkedAppId, linked, appId, 0);
        CRTranRec* record = nullptr;
        if (!rc && linked->pDeletedSet && linked->pDeletedSet->GoToRecord(thisId, record) == RRET_SUCCESS)
            linked->pDeletedSet->DeleteCurrentRecord();
        return rc;
    }
    return RRET_SUCCESS;
}
