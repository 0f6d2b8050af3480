// The third call of a two-way synchronisation, writing both sides, and the
// record writer it shares with the one-way transfer.
// Invariant: every row says something true whether or not the next
// translator write happens; a write is recorded in its row only once done.

#include <map>
#include <string>

#include "qssync/errors.h"
#include "steps.h"
#include "working.h"

namespace {

using qssync::Text;

// Translator writes at most between two commits of the rows that record
// them.
constexpr int kWritesBetweenCommits = 500;

// The stamp of the linked application's modified (or new) record, when it
// has one.
bool LinkedStamp(tagRAPPSPECDATA* linked, const char* recordId, CString& stamp) {
    CRTranRec* record = nullptr;
    if (!linked || !recordId || !*recordId) return false;
    for (CRTranDB* set : {linked->pModifiedSet, linked->pNewSet})
        if (set && set->GoToRecord(recordId, record) == RRET_SUCCESS)
            return record->GetModifedInfo(stamp) == RRET_SUCCESS;
    return false;
}

// The rows a translator write relies on (the writes-in-flight mark, a row
// made new before its write) are stored before it. The rows that record
// writes already done are committed with them, or at the latest every
// kWritesBetweenCommits writes: a write done but never recorded is
// recognised by the next run.
class RowCommits {
public:
    // A row the next write relies on was changed.
    void RowChanged() { m_rowsToStore = true; }
    // Called before each translator write.
    RRETURNCODE BeforeWrite() {
        if (!m_rowsToStore && ++m_uncommitted < kWritesBetweenCommits) return RRET_SUCCESS;
        m_rowsToStore = false;
        m_uncommitted = 0;
        return CRDataBase::CommitWrites();
    }

private:
    bool m_rowsToStore = true;   // the reference's mark may just have been set
    int m_uncommitted = 0;
};

}  // namespace

RRETURNCODE CRSyncEngine::SyncUpdate(int srcAppId, int dstAppId) {
    QS_TRACE(2, "Enter CRSyncEngine::SyncUpdate - Input : SrcAppId - %d , DstAppId - %d\n", srcAppId, dstAppId);
    RTRANSFERMODE mode{};
    GetTransferMode(mode);
    RRETURNCODE rc = CheckAppIdExistence(srcAppId);
    if (!rc) rc = CheckAppIdExistence(dstAppId);
    if (rc) return rc;
    qssync::ShowLine1(StatusText(qssync::kStrUpdating, srcAppId));
    tagRAPPSPECDATA* src = nullptr;
    tagRAPPSPECDATA* dst = nullptr;
    tagRAPPTUPLEDATA* tuple = nullptr;
    rc = GetApp(srcAppId, src, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dst, srcAppId, 1);
    if (!rc) rc = GetAppTuple(srcAppId, dstAppId, tuple, 1);
    if (rc) return rc;

    // A write that fails or never happens leaves its record's row as it
    // was (new, modified or deleted on one side), so the next run carries
    // it again; a pair already marked for a full synchronisation stays so
    // until both sides are written.
    // The table writes are committed in groups, before a translator write
    // that relies on them (see SetSyncDataInTrans).
    CRDBWriteGroup group;
    rc = SetSyncDataInTrans(srcAppId, 1, dstAppId, src->pWriteSet);
    if (!rc) {
        qssync::ShowLine1(StatusText(qssync::kStrUpdating, dstAppId));
        rc = SetSyncDataInTrans(dstAppId, 0, srcAppId, dst->pWriteSet);
    }
    if (!rc) {
        tuple->nStatus = RSS_NORMAL;
        if (g_bEnableLog) LogSyncStatusDB(srcAppId, dstAppId, 1, 0);
        SaveSettings(srcAppId, dstAppId, 1);
        qssync::ShowLine1("");
        QS_TRACE(2, "Exit CRSyncEngine::SyncUpdate\n");
    } else {
        SettleFailedUpdate(srcAppId, dstAppId, tuple);
    }
    const RRETURNCODE committed = group.End();
    if (!rc) rc = committed;
    CloseTranslator(src);
    CloseTranslator(dst);
    return rc;
}

void CRSyncEngine::SettleFailedUpdate(int srcAppId, int dstAppId, tagRAPPTUPLEDATA* tuple) {
    if (tuple->nStatus != RSS_FULL_SYNC || !tuple->bRowsBuilt) return;
    // The full synchronisation's rows cover every record of both sides
    // and say what is left: the next run finishes from them instead of
    // starting over (which would copy a record edited in between).
    tuple->nStatus = RSS_NORMAL;
    SaveSettings(srcAppId, dstAppId, 0);
}

// The row of a record deleted in appId: gone with it when the other side's
// record is gone too.
RRETURNCODE CRSyncEngine::DeleteWrittenStatus(int bSource, int appId, int linkedAppId, const char* recordId) {
    if (SeekSyncStatus(bSource, appId, recordId, linkedAppId) != RRET_SUCCESS) return RRET_SUCCESS;
    RRECORDSTATUS other{};
    const RRETURNCODE read = bSource ? m_SyncStatusDB.GetDstRecStatus(other) : m_SyncStatusDB.GetSrcRecStatus(other);
    if (read == RRET_SUCCESS) {
        if (other == RRS_DELETED) return m_SyncStatusDB.Delete();
        return RRET_SUCCESS;
    }
    if (m_SyncStatusDB.Edit() != RRET_SUCCESS) return RRET_SUCCESS;
    RRETURNCODE rc = bSource ? m_SyncStatusDB.SetSrcRecStatus(RRS_DELETED) : m_SyncStatusDB.SetDstRecStatus(RRS_DELETED);
    if (!rc) rc = m_SyncStatusDB.Update();
    return rc;
}

RRETURNCODE CRSyncEngine::MarkRowWritten(int bSource, int linkedAppId, const char* recordId, const char* modInfo) {
    CString otherId, otherStamp;
    tagRAPPSPECDATA* linked = nullptr;
    if (bSource)
        m_SyncStatusDB.GetDstRecId(otherId);
    else
        m_SyncStatusDB.GetSrcRecId(otherId);
    auto found = m_mapApps.find(linkedAppId);
    if (found != m_mapApps.end()) linked = found->second;
    if (m_SyncStatusDB.Edit() != RRET_SUCCESS) return RRET_SUCCESS;
    RRETURNCODE rc = RRET_SUCCESS;
    if (recordId && *recordId)
        rc = bSource ? m_SyncStatusDB.SetSrcRecId(recordId) : m_SyncStatusDB.SetDstRecId(recordId);
    if (!rc) rc = bSource ? m_SyncStatusDB.SetSrcRecStatus(RRS_NOT_CHANGED)
                          : m_SyncStatusDB.SetDstRecStatus(RRS_NOT_CHANGED);
    if (!rc && modInfo)
        rc = bSource ? m_SyncStatusDB.SetSrcRecModInfo(modInfo) : m_SyncStatusDB.SetDstRecModInfo(modInfo);
    if (!rc) rc = bSource ? m_SyncStatusDB.SetDstRecStatus(RRS_NOT_CHANGED)
                          : m_SyncStatusDB.SetSrcRecStatus(RRS_NOT_CHANGED);
    // The record came from the other side's modified record: its stamp
    // now is the one both sides agree on.
    if (!rc && LinkedStamp(linked, otherId, otherStamp))
        rc = bSource ? m_SyncStatusDB.SetDstRecModInfo(otherStamp) : m_SyncStatusDB.SetSrcRecModInfo(otherStamp);
    if (!rc) rc = m_SyncStatusDB.Update();
    return rc;
}

RRETURNCODE CRSyncEngine::RecordWrite(int appId, int bSource, int linkedAppId, const char* keptId,
                                      const CString& newId, const char* stamp, int bNew) {
    // A changed record's row is found by its id here; a new record's by the
    // id of the record it was converted from.
    const RRETURNCODE found = bNew ? SeekSyncStatus(!bSource, linkedAppId, keptId, appId)
                                   : SeekSyncStatus(bSource, appId, keptId, linkedAppId);
    if (found == RRET_END_OF_RECORDS) return RRET_SUCCESS;
    if (found) return found;
    RRETURNCODE rc = RRET_SUCCESS;
    if (bNew && m_SyncStatusDB.Edit() == RRET_SUCCESS) {
        rc = bSource ? m_SyncStatusDB.SetSrcAppId(appId) : m_SyncStatusDB.SetDstAppId(appId);
        if (!rc) rc = m_SyncStatusDB.Update();
    }
    // A translator that gave the changed record another id keeps the row in
    // step with it.
    const bool idChanged = !bNew && !newId.IsEmpty() && newId != keptId;
    if (!rc) rc = MarkRowWritten(bSource, linkedAppId, bNew || idChanged ? newId.GetString() : nullptr, stamp);
    return rc;
}

RRETURNCODE CRSyncEngine::MarkWritesInFlight(int appId, int linkedAppId, bool writes, CString& reference,
                                             bool& marked) {
    RRETURNCODE rc = GetRefInfoFromDB(appId, linkedAppId, reference);
    if (rc) return rc;
    marked = reference.Left(qssync::kWritesInFlightLength) == qssync::kWritesInFlight;
    if (marked) reference = reference.Mid(qssync::kWritesInFlightLength);
    if (writes && !marked) {
        rc = SetRefInfoInDB(appId, linkedAppId, CString(qssync::kWritesInFlight) + reference);
        if (rc) return rc;
        marked = true;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::ClearWritesInFlight(int appId, int linkedAppId, const CString& reference) {
    // The rows that record the writes are stored before the mark comes off
    // (see engine/README.md, "Commits").
    RRETURNCODE rc = CRDataBase::CommitWrites();
    if (!rc) rc = SetRefInfoInDB(appId, linkedAppId, reference);
    return rc;
}

RRETURNCODE CRSyncEngine::DetachForNewRecord(int bSource, int appId, int linkedAppId) {
    CString keptId, keptStamp;
    RRECORDSTATUS keptStatus{};
    RRETURNCODE rc = bSource ? m_SyncStatusDB.GetSrcRecId(keptId) : m_SyncStatusDB.GetDstRecId(keptId);
    if (rc) return rc;
    if (keptId.IsEmpty()) return RRET_NOTHING_DONE;
    rc = bSource ? m_SyncStatusDB.GetSrcRecStatus(keptStatus) : m_SyncStatusDB.GetDstRecStatus(keptStatus);
    if (!rc) rc = bSource ? m_SyncStatusDB.GetSrcRecModInfo(keptStamp) : m_SyncStatusDB.GetDstRecModInfo(keptStamp);
    if (rc) return rc;
    // The origin's row first: should the process stop before the second
    // row is stored, appId's record has no row and reads as new.
    rc = m_SyncStatusDB.Edit();
    if (!rc) rc = bSource ? m_SyncStatusDB.SetSrcRecId("") : m_SyncStatusDB.SetDstRecId("");
    if (!rc)
        rc = bSource ? m_SyncStatusDB.SetSrcRecStatus(RRS_NOT_CHANGED)
                     : m_SyncStatusDB.SetDstRecStatus(RRS_NOT_CHANGED);
    if (!rc) rc = bSource ? m_SyncStatusDB.SetSrcRecModInfo("") : m_SyncStatusDB.SetDstRecModInfo("");
    if (!rc) rc = bSource ? m_SyncStatusDB.SetDstRecStatus(RRS_NEW) : m_SyncStatusDB.SetSrcRecStatus(RRS_NEW);
    if (!rc) rc = m_SyncStatusDB.Update();
    if (rc || keptStatus == RRS_DELETED) return rc;
    return bSource ? m_SyncStatusDB.AddSyncStatus(appId, linkedAppId, keptId, nullptr, RRS_NEW, RRS_NOT_CHANGED,
                                                  keptStamp, nullptr)
                   : m_SyncStatusDB.AddSyncStatus(linkedAppId, appId, nullptr, keptId, RRS_NOT_CHANGED, RRS_NEW,
                                                  nullptr, keptStamp);
}

RRETURNCODE CRSyncEngine::SetSyncDataInTrans(int appId, int bSource, int linkedAppId, CRTranDB* writeSet) {
    QS_TRACE(5, "Enter CRSyncEngine::SetSyncDataInTrans - Input : AppId - %d , Src/Dst - %d , LinkAppId - %d\n",
             appId, bSource, linkedAppId);
    tagRAPPSPECDATA* app = nullptr;
    tagRAPPSPECDATA* linked = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (!rc) rc = GetApp(linkedAppId, linked, appId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    const bool batching = (app->dwProperties & RTRANS_BATCH_UPDATE) != 0;

    const int total = writeSet ? writeSet->GetRecordCount() : 0;
    // A translator that reports its own changes never reports these
    // writes: until their rows are stored its reference is marked.
    CString reference;
    bool marked = false;
    if (app->dwProperties & RTRANS_REPORTS_CHANGES) {
        rc = MarkWritesInFlight(appId, linkedAppId, total != 0, reference, marked);
        if (rc) return rc;
    }
    const qssync::CountLine line(qssync::kStrUpdatingOf);
    int number = 0;
    CRTranRec* record = nullptr;
    // A batching translator's provisional id of each new record, and the id
    // of the record it was converted from.
    std::map<std::string, std::string> origins;
    RowCommits commits;
    for (RRETURNCODE more = total ? writeSet->MoveFirst(record) : RRET_END_OF_RECORDS; more == RRET_SUCCESS;
         more = writeSet->MoveNext(record)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        line.Show(++number, total);
        CString keptId;
        RRECORDSTATUS status{};
        record->GetRecordId(keptId);
        record->GetRecordStatus(status);
        if (status == RRS_DELETED) {
            rc = commits.BeforeWrite();
            if (rc) return rc;
            rc = translator->DeleteRecord(keptId);
            if (rc == RRET_RECORD_WARNING) {
                rc = RecordRefused(appId, app, keptId);
                if (rc) return rc;
                continue;
            }
            if (rc) {
                LogFatalTransError(translator);
                return rc;
            }
            if (!batching) rc = DeleteWrittenStatus(bSource, appId, linkedAppId, keptId);
        } else if (status == RRS_MODIFIED || status == RRS_NEW) {
            const int bNew = status == RRS_NEW;
            if (bNew) {
                // What the row says before the write must be true whether
                // or not the write happens.
                rc = SeekSyncStatus(!bSource, linkedAppId, keptId, appId);
                if (rc == RRET_SUCCESS) {
                    rc = DetachForNewRecord(bSource, appId, linkedAppId);
                    if (rc == RRET_SUCCESS) commits.RowChanged();
                }
                if (rc == RRET_END_OF_RECORDS || rc == RRET_NOTHING_DONE) rc = RRET_SUCCESS;
                if (rc) return rc;
            }
            rc = commits.BeforeWrite();
            if (rc) return rc;
            rc = SetRecordInTrans(appId, linkedAppId, record, bNew);
            if (rc == RRET_RECORD_WARNING) {
                rc = RecordRefused(appId, app, keptId);
                if (rc) return rc;
                continue;
            }
            if (rc) return rc;
            CString newId, stamp;
            rc = record->GetRecordId(newId);
            if (!rc) rc = record->GetModifedInfo(stamp);
            if (rc) return rc;
            // A batching translator's rows wait for BatchUpdate: until then
            // the record is not written.
            if (batching) {
                if (bNew) origins[newId.GetString()] = keptId.GetString();
                continue;
            }
            rc = RecordWrite(appId, bSource, linkedAppId, keptId, newId, stamp, bNew);
        }
        if (rc) return rc;
    }

    if (batching) {
        rc = WriteBatch(appId, bSource, linkedAppId, writeSet, origins);
        if (rc) return rc;
    }
    if (marked) {
        rc = ClearWritesInFlight(appId, linkedAppId, reference);
        if (rc) return rc;
    }
    qssync::ShowLine2("");
    QS_TRACE(5, "Exit CRSyncEngine::SetSyncDataInTrans\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::WriteBatch(int appId, int bSource, int linkedAppId, CRTranDB* writeSet,
                                     const std::map<std::string, std::string>& origins) {
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    CRTranRec* record = nullptr;
    CString name, text;
    GetStatusDlgText(appId, name, 1);
    text.Format(qssync::LoadFormat(qssync::kStrUpdatedBy), name.GetString());
    qssync::ShowLine2(text);
    rc = CRDataBase::CommitWrites();
    if (rc) return rc;
    rc = translator->BatchUpdate(app->pUpdateInfo);
    if (rc) {
        LogFatalTransError(translator);
        return rc;
    }
    // The records it refused (and what it could not write of the others)
    // are told by the messages it queued.
    int told = 0;
    rc = LogQueuedMessages(appId, translator, told);
    if (rc) return rc;
    CRTransUpdateInfo2* registry = app->pUpdateInfo;
    CString id, newId, stamp;
    for (RRETURNCODE more = registry->GetFirstUpdatedRecInfo(id, newId, stamp); more == RRET_SUCCESS;
         more = registry->GetNextUpdatedRecInfo(id, newId, stamp)) {
        RRECORDSTATUS status{};
        if (!writeSet || writeSet->GoToRecord(id, record) != RRET_SUCCESS ||
            record->GetRecordStatus(status) != RRET_SUCCESS)
            continue;
        if (status != RRS_NEW && status != RRS_MODIFIED) continue;
        auto origin = origins.find(id.GetString());
        if (status == RRS_NEW && origin == origins.end()) continue;
        rc = status == RRS_NEW ? SeekSyncStatus(!bSource, linkedAppId, origin->second.c_str(), appId)
                               : SeekSyncStatus(bSource, appId, id, linkedAppId);
        if (rc == RRET_END_OF_RECORDS) continue;
        if (!rc) rc = MarkRowWritten(bSource, linkedAppId, newId, stamp);
        if (rc) return rc;
    }
    for (RRETURNCODE more = registry->GetFirstDelRec(id); more == RRET_SUCCESS; more = registry->GetNextDelRec(id)) {
        rc = DeleteWrittenStatus(bSource, appId, linkedAppId, id);
        if (rc) return rc;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::RecordRefused(int appId, tagRAPPSPECDATA* app, const char* recordId) {
    QS_TRACE(1, "CRSyncEngine : application %d refused to write the record %s\n", appId, recordId ? recordId : "");
    return LogTransError(appId, RRET_FAILURE, app, recordId);
}

RRETURNCODE CRSyncEngine::SetRecordInTrans(int appId, int linkedAppId, CRTranRec* record, int bNew) {
    QS_TRACE(5, "Enter CRSyncEngine::SetRecordInTrans - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    // A record the translator refuses is its caller's to tell.
    const auto failed = [&](RRETURNCODE result) {
        if (result != RRET_RECORD_WARNING) LogFatalTransError(translator);
        return result;
    };
    CString id;
    record->GetRecordId(id);
    if (bNew) {
        rc = translator->AddNewRecord(id);
        if (rc) return failed(rc);
        QS_TRACE(3, "Adding new record in application - %d\n", appId);
    } else {
        rc = translator->EditRecord(id);
        if (rc) return failed(rc);
        QS_TRACE(3, "Modifying Record with Id - %s in application - %d\n", id.GetString(), appId);
    }
    if (IsLogEnabled()) record->PrintSelf(-1);

    const tagRFIELDINFO* field = nullptr;
    for (RRETURNCODE more = record->GetFirstFieldInfo(field); more == RRET_SUCCESS;
         more = record->GetNextFieldInfo(field)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        RFIELDTYPE type{};
        const tagRFIELD* value = nullptr;
        // Only the fields that hold a value are sent.
        if (record->GetField(field->pszFieldId, type, value) != RRET_SUCCESS || !value) continue;
        rc = translator->SetField(field->pszFieldId, type, value);
        if (rc) return failed(rc);
    }
    CString newId, stamp;
    rc = translator->UpdateRecord(newId, stamp);
    if (rc) return failed(rc);
    rc = record->SetRecordId(newId);
    if (!rc) rc = record->SetModifiedInfo(stamp);
    if (rc) return rc;
    QS_TRACE(5, "Exit CRSyncEngine::SetRecordInTrans\n");
    return RRET_SUCCESS;
}

RRETURNCODE CRSyncEngine::SetDataInTrans(int appId, int linkedAppId, CRTranDB* records) {
    QS_TRACE(5, "Enter CRSyncEngine::SetDataInTrans - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    const int total = records ? records->GetRecordCount() : 0;
    if (total == 0) return RRET_SUCCESS;
    const qssync::CountLine line(qssync::kStrUpdatingOf);
    int number = 0;
    CRTranRec* record = nullptr;
    for (RRETURNCODE more = records->MoveFirst(record); more == RRET_SUCCESS; more = records->MoveNext(record)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        line.Show(++number, total);
        CString id;
        record->GetRecordId(id);
        rc = m_ErrorDB.SetIndex("AppId_ErrorRecId");
        if (rc) return rc;
        uint32_t action = 0;
        if (m_ErrorDB.Seek(2, appId, id) == RRET_SUCCESS && m_ErrorDB.GetAction(action) == RRET_SUCCESS &&
            action == 2)
            continue;
        rc = CRDataBase::CommitWrites();
        if (!rc) rc = SetRecordInTrans(appId, linkedAppId, record, 1);
        if (rc == RRET_RECORD_WARNING) rc = RecordRefused(appId, app, id);
        if (rc) return rc;
    }
    if (app->dwProperties & RTRANS_BATCH_UPDATE) {
        auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
        rc = CRDataBase::CommitWrites();
        if (rc) return rc;
        rc = translator->BatchUpdate(app->pUpdateInfo);
        if (rc) {
            LogFatalTransError(translator);
            return rc;
        }
        // The records it refused in the batch are told by its messages.
        int told = 0;
        rc = LogQueuedMessages(appId, translator, told);
        if (rc) return rc;
    }
    qssync::ShowLine2("");
    QS_TRACE(5, "Exit CRSyncEngine::SetDataInTrans\n");
    return RRET_SUCCESS;
}
