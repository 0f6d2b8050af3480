// Change detection for translators that report their own changes: the
// lists of new, modified and deleted ids since the stored reference, and
// the rows an unfinished run left marked.
// Invariant: a change is carried again until its write is recorded; the
// reference moves on only once the rows of the reported changes are
// committed.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "qssync/errors.h"
#include "statusrows.h"
#include "steps.h"
#include "working.h"

using qssync::GetSideId;
using qssync::GetSideStatus;
using qssync::HasCounterpart;
using qssync::kNotUsed;
using qssync::SetSideStatus;
using qssync::SideIndex;
using qssync::SkipToLinked;

// One detection of one side of a pair. Each recovery rule is one of its
// steps; engine/README.md ("How a run breaks") names them.
class CRReportedDetection {
public:
    CRReportedDetection(CRSyncEngine& engine, tagRAPPSPECDATA* app, int appId, int bSource, int linkedAppId,
                        const CString& reference, bool reconcile)
        : m_reconcile(reconcile),
          m_engine(engine),
          m_rows(engine.m_SyncStatusDB),
          m_app(app),
          m_translator(static_cast<CRRecTranslator*>(app->pTranslator)),
          m_appId(appId),
          m_bSource(bSource),
          m_linkedAppId(linkedAppId),
          m_reference(reference) {}

    // Rows left new, modified or deleted by an unfinished synchronisation:
    // their records are carried again unless a list of changes gives them.
    RRETURNCODE FindPendingRows();
    // The writes of a broken run may have no rows (the reference carries
    // the writes-in-flight mark): every record the application holds is
    // listed first, since a row left new or modified may name a record
    // that run deleted.
    RRETURNCODE ListEveryRecord();
    // The translator's lists of new, modified and deleted ids.
    RRETURNCODE ReadReportedChanges();
    // The pending rows no list gave, read again; with every record listed,
    // a row left new or modified whose record is gone is left to
    // SettleUnrecordedWrites.
    RRETURNCODE CarryPendingRows();
    // With every record listed: a record without a row was written by the
    // broken run (or never seen) and is new; a row whose record is gone
    // from this side is a deletion that run already made.
    RRETURNCODE SettleUnrecordedWrites();

private:
    enum class IdList { kNew, kModified, kDeleted };

    // Walks one of the translator's id lists; 1 ends it, anything but 0 or
    // 1 is a failure. An id a list of changes gives is no longer pending.
    template <class Each>
    RRETURNCODE Walk(IdList list, const char* since, bool changes, Each each);
    // Reads a record into the target set, each id once.
    RRETURNCODE Read(const char* id, CRTranDB* target);
    // A row for a record of this side only, as new.
    RRETURNCODE AddRow(const char* id);
    RRETURNCODE Seek(const char* id) { return m_engine.SeekSyncStatus(m_bSource, m_appId, id, m_linkedAppId); }
    RRETURNCODE MarkDeleted() { return m_engine.MarkRecordDeleted(m_app, m_appId, m_bSource, m_linkedAppId); }

    // Every record is listed once (ListEveryRecord).
    const bool m_reconcile;
    CRSyncEngine& m_engine;
    CRSyncStatusDB& m_rows;
    tagRAPPSPECDATA* m_app;
    CRRecTranslator* m_translator;
    const int m_appId;
    const int m_bSource;
    const int m_linkedAppId;
    const CString m_reference;
    std::map<std::string, RRECORDSTATUS> m_pending;
    // An id in more than one list is read once.
    std::set<std::string> m_taken;
    // Every record, in the translator's order and as a set, when listed.
    std::vector<std::string> m_listed;
    std::set<std::string> m_all;
    const qssync::CountLine m_line{qssync::kStrRecordsRead};
    int m_count = 0;
};

RRETURNCODE CRReportedDetection::FindPendingRows() {
    const RRETURNCODE rc = m_rows.SetIndex(m_bSource ? "SrcAppId_SrcRecStatus" : "DstAppId_DstRecStatus");
    if (rc) return rc;
    for (RRECORDSTATUS status : {RRS_NEW, RRS_MODIFIED, RRS_DELETED}) {
        for (RRETURNCODE more =
                 SkipToLinked(m_rows, m_bSource, m_linkedAppId, m_rows.Seek(2, m_appId, static_cast<int>(status)));
             more == RRET_SUCCESS; more = SkipToLinked(m_rows, m_bSource, m_linkedAppId, m_rows.SeekNext())) {
            CString id;
            if (GetSideId(m_rows, m_bSource, id) == RRET_SUCCESS && !id.IsEmpty())
                m_pending[id.GetString()] =
                    status == RRS_MODIFIED && !HasCounterpart(m_rows, m_bSource) ? RRS_NEW : status;
        }
    }
    return RRET_SUCCESS;
}

template <class Each>
RRETURNCODE CRReportedDetection::Walk(IdList list, const char* since, bool changes, Each each) {
    CString id;
    const auto step = [&](bool first) {
        switch (list) {
        case IdList::kNew:
            return first ? m_translator->GetFirstNewId(since, id) : m_translator->GetNextNewId(since, id);
        case IdList::kModified:
            return first ? m_translator->GetFirstModifiedId(since, id) : m_translator->GetNextModifiedId(since, id);
        case IdList::kDeleted: break;
        }
        return first ? m_translator->GetFirstDeletedId(since, id) : m_translator->GetNextDeletedId(since, id);
    };
    RRETURNCODE r = step(true);
    for (; r == RRET_SUCCESS; r = step(false)) {
        if (qssync::Aborted()) return RRET_FAILURE;
        const std::string key = id.GetString();
        const RRETURNCODE done = each(key.c_str());
        if (done) return done;
        if (changes) m_pending.erase(key);
    }
    if (r != RRET_NOTHING_DONE) {
        m_engine.LogFatalTransError(m_translator);
        return r;
    }
    return RRET_SUCCESS;
}

RRETURNCODE CRReportedDetection::Read(const char* id, CRTranDB* target) {
    if (!m_taken.insert(id).second) return RRET_SUCCESS;
    const RRETURNCODE r = m_engine.GetRecordFromTransForSync(m_appId, m_linkedAppId, id, kNotUsed, target);
    if (!r) m_line.Show(++m_count);
    return r;
}

RRETURNCODE CRReportedDetection::AddRow(const char* id) {
    return m_bSource ? m_rows.AddSyncStatus(m_appId, m_linkedAppId, id, nullptr, RRS_NEW, RRS_NOT_CHANGED, kNotUsed,
                                            nullptr)
                     : m_rows.AddSyncStatus(m_linkedAppId, m_appId, nullptr, id, RRS_NOT_CHANGED, RRS_NEW, nullptr,
                                            kNotUsed);
}

RRETURNCODE CRReportedDetection::ListEveryRecord() {
    return Walk(IdList::kNew, "", false, [&](const char* id) {
        if (m_all.insert(id).second) m_listed.push_back(id);
        return RRET_SUCCESS;
    });
}

RRETURNCODE CRReportedDetection::ReadReportedChanges() {
    RRETURNCODE rc = Walk(IdList::kNew, m_reference, true, [&](const char* id) {
        RRETURNCODE r = Seek(id);
        if (r == RRET_SUCCESS)
            SetSideStatus(m_rows, m_bSource, RRS_NEW);
        else if (r == RRET_END_OF_RECORDS)
            r = AddRow(id);
        if (r) return r;
        return Read(id, m_app->pNewSet);
    });
    if (!rc)
        rc = Walk(IdList::kModified, m_reference, true, [&](const char* id) {
            RRETURNCODE r = Seek(id);
            if (r == RRET_END_OF_RECORDS) {
                r = AddRow(id);
                return r ? r : Read(id, m_app->pNewSet);
            }
            if (r) return r;
            // A record not yet carried is new, whichever list gives it.
            RRECORDSTATUS status{};
            if (GetSideStatus(m_rows, m_bSource, status) == RRET_SUCCESS &&
                (status == RRS_NEW || !HasCounterpart(m_rows, m_bSource))) {
                if (status != RRS_NEW) SetSideStatus(m_rows, m_bSource, RRS_NEW);
                return Read(id, m_app->pNewSet);
            }
            SetSideStatus(m_rows, m_bSource, RRS_MODIFIED);
            return Read(id, m_app->pModifiedSet);
        });
    if (!rc)
        rc = Walk(IdList::kDeleted, m_reference, true, [&](const char* id) {
            const RRETURNCODE r = Seek(id);
            if (r == RRET_END_OF_RECORDS) return RRET_SUCCESS;
            return r ? r : MarkDeleted();
        });
    return rc;
}

RRETURNCODE CRReportedDetection::CarryPendingRows() {
    RRETURNCODE rc = RRET_SUCCESS;
    for (auto it = m_pending.begin(); !rc && it != m_pending.end(); ++it) {
        if (qssync::Aborted()) return RRET_FAILURE;
        const char* id = it->first.c_str();
        // Gone: its row is settled with the rows of deleted records.
        if (m_reconcile && it->second != RRS_DELETED && !m_all.count(it->first)) continue;
        if (it->second == RRS_NEW) {
            rc = Read(id, m_app->pNewSet);
        } else if (it->second == RRS_MODIFIED) {
            rc = Read(id, m_app->pModifiedSet);
        } else {
            rc = Seek(id);
            if (rc == RRET_END_OF_RECORDS) rc = RRET_SUCCESS;
            else if (!rc) rc = MarkDeleted();
        }
    }
    return rc;
}

RRETURNCODE CRReportedDetection::SettleUnrecordedWrites() {
    RRETURNCODE rc = RRET_SUCCESS;
    for (const std::string& id : m_listed) {
        if (qssync::Aborted()) return RRET_FAILURE;
        rc = Seek(id.c_str());
        if (rc == RRET_SUCCESS) continue;
        if (rc == RRET_END_OF_RECORDS) rc = AddRow(id.c_str());
        if (!rc) rc = Read(id.c_str(), m_app->pNewSet);
        if (rc) break;
    }
    if (!rc) rc = m_rows.SetIndex(SideIndex(m_bSource));
    for (RRETURNCODE more =
             rc ? RRET_END_OF_RECORDS : SkipToLinked(m_rows, m_bSource, m_linkedAppId, m_rows.Seek(1, m_appId));
         !rc && more == RRET_SUCCESS; more = SkipToLinked(m_rows, m_bSource, m_linkedAppId, m_rows.SeekNext())) {
        CString id;
        RRECORDSTATUS status{};
        if (GetSideId(m_rows, m_bSource, id) || id.IsEmpty() || m_all.count(id.GetString()) ||
            GetSideStatus(m_rows, m_bSource, status) || status == RRS_DELETED)
            continue;
        rc = MarkDeleted();
    }
    return rc;
}

RRETURNCODE CRSyncEngine::GetSyncDataFromTrans(int appId, int bSource, int linkedAppId) {
    QS_TRACE(5, "Enter CRSyncEngine::GetSyncDataFromTrans - Input : AppId - %d , Src/Dst - %d, LinkAppId - %d\n",
             appId, bSource, linkedAppId);
    CString reference;
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetRefInfoFromDB(appId, linkedAppId, reference);
    if (!rc) rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    // A full synchronisation has no rows to build on: every record the
    // application holds is asked for, as at the first synchronisation.
    int bAFirst = 0;
    tagRAPPTUPLEDATA* tuple = nullptr;
    if (LocateAppTupleInMap(appId, linkedAppId, tuple, bAFirst) == RRET_SUCCESS && tuple->nStatus != RSS_NORMAL)
        reference.Empty();
    // Writes of a broken run may have no rows: every record is listed once.
    const bool reconcile = reference.Left(qssync::kWritesInFlightLength) == qssync::kWritesInFlight;
    if (reconcile) reference = reference.Mid(qssync::kWritesInFlightLength);
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);

    CRReportedDetection detection(*this, app, appId, bSource, linkedAppId, reference, reconcile);
    rc = detection.FindPendingRows();
    if (rc) return rc;
    if (reconcile) rc = detection.ListEveryRecord();
    if (rc) return rc;
    rc = detection.ReadReportedChanges();
    if (!rc) rc = detection.CarryPendingRows();
    if (!rc && reconcile) rc = detection.SettleUnrecordedWrites();
    if (rc) return rc;
    qssync::ShowLine2("");

    // The reference moves on now, before anything is written. A translator
    // may forget what it told once told so (a device clears its change
    // flags): the rows of those changes are committed first.
    rc = CRDataBase::CommitWrites();
    if (rc) return rc;
    reference.Empty();
    if (translator->UpdateSyncInfo(reference) == RRET_SUCCESS) SetRefInfoInDB(appId, linkedAppId, reference);
    QS_TRACE(5, "Exit CRSyncEngine::GetSyncDataFromTrans\n");
    return RRET_SUCCESS;
}
