// The first call of a two-way synchronisation: what changed on each side
// since the last one, the SyncStatus table kept in step, and the conflicts
// and deletions the caller decides on.
// Invariant: the call changes the table's rows as one commit, after the
// translators' openings; a pair needing a full synchronisation loses its
// rows only once that need is stored.

#include <cstdint>
#include <strings.h>
#include <utility>

#include "qssync/errors.h"
#include "statusrows.h"
#include "steps.h"
#include "working.h"

namespace {

using qssync::Text;

// Conflict kinds: the possible actions and the one taken unless the
// caller changes it.
constexpr uint32_t kBothModified = 0xC3;
constexpr uint32_t kModifiedDeleted = 0x19;   // modified at the source, deleted at the destination
constexpr uint32_t kDeletedModified = 0x25;   // deleted at the source, modified at the destination

}  // namespace

RRETURNCODE CRSyncEngine::PrepareFullSync(int srcAppId, int dstAppId) {
    int bAFirst = 0;
    if (LocateAppTupleInDB(srcAppId, dstAppId, bAFirst) == RRET_SUCCESS && m_AppTupleDB.Edit() == RRET_SUCCESS &&
        m_AppTupleDB.SetSyncStatus(RSS_FULL_SYNC) == RRET_SUCCESS)
        m_AppTupleDB.Update();
    // The pair is stored as needing a full synchronisation before its rows
    // go (see engine/README.md, "Commits"); when that cannot be stored the
    // rows stay and the run fails.
    const RRETURNCODE rc = CRDataBase::CommitWrites();
    if (rc) return rc;
    ClearSyncStatus(srcAppId, dstAppId);
    // Rows an interrupted update left detached from their source record.
    ClearSyncStatus(0, dstAppId);
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::CheckSelections(tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst, tagRAPPTUPLEDATA* tuple) {
    for (tagRAPPSPECDATA* app : {src, dst}) {
        if (!(app->dwProperties & RTRANS_CHECK_SELECTION)) continue;
        int bFullSync = tuple->nStatus == RSS_FULL_SYNC ? 1 : 0;
        CString selection = Text(app->pAppInfo->Selection);
        CString subSelection = Text(app->pAppInfo->SubSelection);
        auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
        const RRETURNCODE rc = translator->CheckSelection(selection, subSelection, bFullSync, app->pTransParam);
        if (rc == RRET_FAILURE) {
            LogFatalTransError(translator);
            return RRET_FAILURE;
        }
        if (rc) continue;
        if (bFullSync) tuple->nStatus = RSS_FULL_SYNC;
        for (auto [stored, returned] : {std::pair<char**, CString*>{&app->pAppInfo->Selection, &selection},
                                        std::pair<char**, CString*>{&app->pAppInfo->SubSelection, &subSelection}}) {
            if (strcasecmp(Text(*stored), *returned) == 0) continue;
            FreeQuenString(*stored);
            if (!returned->IsEmpty() && AllocQuenString(*stored, returned->GetString())) return RRET_FAILURE;
        }
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::OpenForDetection(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst,
                                           tagRAPPTUPLEDATA* tuple) {
    bool prepared = false;
    if (tuple->nStatus == RSS_FULL_SYNC) {
        const RRETURNCODE rc = PrepareFullSync(srcAppId, dstAppId);
        if (rc) return rc;
        prepared = true;
    }
    const int openMode = tuple->nStatus == RSS_NORMAL ? ROPEN_CHANGES : ROPEN_ALL_RECORDS;
    const auto open = [&](tagRAPPSPECDATA* app) {
        const RRETURNCODE r = app->pTranslator->Open(openMode, app->pAppInfo, -1, app->pTransParam);
        if (r) {
            LogFatalTransError(app->pTranslator);
            return r;
        }
        app->nOpenMode = openMode;
        return RRET_SUCCESS;
    };
    // Either translator may ask for a full synchronisation while it opens:
    // the rows go before any record is listed (both stay opened for
    // changes).
    const auto prepareIfAsked = [&] {
        if (tuple->nStatus != RSS_FULL_SYNC || prepared) return RRET_SUCCESS;
        prepared = true;
        return PrepareFullSync(srcAppId, dstAppId);
    };
    RRETURNCODE rc = open(src);
    if (!rc) rc = prepareIfAsked();
    if (!rc) rc = open(dst);
    if (!rc) rc = prepareIfAsked();
    return rc;
}

RRETURNCODE CRSyncEngine::DetectChanges(tagRAPPSPECDATA* app, int appId, int bSource, int linkedAppId,
                                        qssync::StatusList& list) {
    if (app->dwProperties & RTRANS_REPORTS_CHANGES) return GetSyncDataFromTrans(appId, bSource, linkedAppId);
    RRETURNCODE rc = GetStatusInfoFromTrans(appId, linkedAppId, list);
    if (!rc) rc = GetSyncDataFromTrans(appId, bSource, linkedAppId, list);
    return rc;
}

RRETURNCODE CRSyncEngine::LogConflicts(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst,
                                       int& conflictsLogged) {
    CRTranRec* record = nullptr;
    for (RRETURNCODE more = src->pModifiedSet->MoveFirst(record); more == RRET_SUCCESS;
         more = src->pModifiedSet->MoveNext(record)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        const char* id = nullptr;
        record->GetRecordId(id);
        if (SeekSyncStatus(1, srcAppId, id, dstAppId) != RRET_SUCCESS) continue;
        RRECORDSTATUS dstStatus{}, srcStatus{};
        CString dstId;
        if (m_SyncStatusDB.GetDstRecStatus(dstStatus)) continue;
        uint32_t possible = 0, action = 0;
        if (dstStatus == RRS_MODIFIED) {
            possible = kBothModified;
            action = 2;
        } else if (dstStatus == RRS_DELETED) {
            possible = kModifiedDeleted;
            action = 8;
        } else {
            continue;
        }
        if (m_SyncStatusDB.GetDstRecId(dstId) || m_SyncStatusDB.GetSrcRecStatus(srcStatus)) continue;
        conflictsLogged = 1;
        // The caller relies on the row: a failed write fails the call.
        const RRETURNCODE rc = m_ConflictDB.AddConflict(srcAppId, dstAppId, id, dstId, srcStatus, dstStatus, possible, action);
        if (rc) return rc;
    }
    for (RRETURNCODE more = dst->pModifiedSet->MoveFirst(record); more == RRET_SUCCESS;
         more = dst->pModifiedSet->MoveNext(record)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        const char* id = nullptr;
        record->GetRecordId(id);
        if (SeekSyncStatus(0, dstAppId, id, srcAppId) != RRET_SUCCESS) continue;
        RRECORDSTATUS srcStatus{}, dstStatus{};
        CString srcId;
        if (m_SyncStatusDB.GetSrcRecStatus(srcStatus) || srcStatus != RRS_DELETED) continue;
        if (m_SyncStatusDB.GetSrcRecId(srcId) || m_SyncStatusDB.GetDstRecStatus(dstStatus)) continue;
        conflictsLogged = 1;
        const RRETURNCODE rc = m_ConflictDB.AddConflict(srcAppId, dstAppId, srcId, id, RRS_DELETED, dstStatus, kDeletedModified, 4);
        if (rc) return rc;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::LogDeletions(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst,
                                       int& deletesLogged) {
    CRTranRec* record = nullptr;
    for (int bTowardsDst : {1, 0}) {
        tagRAPPSPECDATA* from = bTowardsDst ? src : dst;
        const int toAppId = bTowardsDst ? dstAppId : srcAppId;
        const int fromAppId = bTowardsDst ? srcAppId : dstAppId;
        for (RRETURNCODE more = from->pDeletedSet->MoveFirst(record); more == RRET_SUCCESS;
             more = from->pDeletedSet->MoveNext(record)) {
            if (qssync::Aborted()) return RRET_FAILURE;
            const char* id = nullptr;
            record->GetRecordId(id);
            RRETURNCODE rc = SeekConflict(!bTowardsDst, toAppId, id, fromAppId);
            if (rc == RRET_SUCCESS) continue;
            if (rc != RRET_END_OF_RECORDS) return rc;
            rc = m_DelConfirmDB.AddDelRecord(toAppId, id, 1);
            if (rc) return rc;
            deletesLogged = 1;
        }
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::GetSyncStatus(int srcAppId, int dstAppId, int& conflictsLogged, int& deletesLogged) {
    QS_TRACE(2, "Enter CRSyncEngine::GetSyncStatus - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId, dstAppId);
    // No translator writes here: the table writes are committed together.
    CRDBWriteGroup group;
    conflictsLogged = 0;
    deletesLogged = 0;
    RTRANSFERMODE mode{};
    GetTransferMode(mode);
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (rc) return rc;

    qssync::ShowLine1(StatusText(qssync::kStrGettingStatus, srcAppId));
    tagRAPPSPECDATA* src = nullptr;
    tagRAPPSPECDATA* dst = nullptr;
    tagRAPPTUPLEDATA* tuple = nullptr;
    rc = GetApp(srcAppId, src, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dst, srcAppId, 1);
    if (!rc) rc = GetAppTuple(srcAppId, dstAppId, tuple, 1);
    if (rc) return rc;

    tuple->bRowsBuilt = 0;
    rc = LoadPairMapping(srcAppId, dstAppId, tuple, src, dst, 1);
    if (rc) return rc;

    // An opening left from an earlier call is ended before the new one.
    CloseTranslator(src);
    CloseTranslator(dst);
    SetRecordBasedFilters(srcAppId, dstAppId);
    SetRecordBasedFilters(dstAppId, srcAppId);

    // The translators may check the selections first.
    rc = CheckSelections(src, dst, tuple);
    if (rc) return rc;
    // From here on a failure ends both openings.
    const auto fail = [&](RRETURNCODE result) {
        CloseTranslator(src);
        CloseTranslator(dst);
        return result;
    };
    rc = OpenForDetection(srcAppId, dstAppId, src, dst, tuple);
    if (rc) return fail(rc);
    if (g_bEnableLog) LogSyncStatusDB(srcAppId, dstAppId, 0, tuple->nStatus == RSS_FULL_SYNC);

    // The engine's one list serves both sides, in turn.
    qssync::StatusList& list = *m_pStatusList;
    rc = DetectChanges(src, srcAppId, 1, dstAppId, list);
    if (!rc) {
        qssync::ShowLine1(StatusText(qssync::kStrGettingStatus, dstAppId));
        rc = DetectChanges(dst, dstAppId, 0, srcAppId, list);
    }
    list.Trim();
    if (rc) return fail(rc);
    if (g_bEnableLog) {
        LogSyncStatus(srcAppId, src);
        LogSyncStatus(dstAppId, dst);
    }

    // Conflicts: records changed on both sides, unless both now hold the
    // same values (the same edit made twice, or a write of an earlier run
    // whose row was never stored, perhaps under a new id).
    rc = DropSameChanges(srcAppId, dstAppId, src, dst);
    if (!rc) rc = ClearConflicts(srcAppId, dstAppId);
    if (!rc) rc = LogConflicts(srcAppId, dstAppId, src, dst, conflictsLogged);
    if (rc) return fail(rc);
    if (g_bEnableLog) LogSyncConflicts(srcAppId, dstAppId);

    // Deletions to carry, unless a conflict holds the record.
    rc = ClearDeletedRecords(srcAppId);
    if (!rc) rc = ClearDeletedRecords(dstAppId);
    if (!rc) rc = LogDeletions(srcAppId, dstAppId, src, dst, deletesLogged);
    if (rc) return fail(rc);
    if (g_bEnableLog) {
        LogDelConfirms(srcAppId);
        LogDelConfirms(dstAppId);
    }
    rc = group.End();
    if (rc) return fail(rc);
    tuple->bRowsBuilt = 1;
    qssync::ShowLine1("");
    QS_TRACE(2,
             "Exit CRSyncEngine::GetSyncStatus - Output : Conflict logged - %d , Delete records logged - %d\n",
             conflictsLogged, deletesLogged);
    return RRET_SUCCESS;
}
