// Changes on both sides that hold the same values: no conflict.
// Invariant: a write done but never recorded (the same values on both
// sides, perhaps under a new id) is recognised and links the two records in
// step instead of carrying either again.

#include <set>
#include <vector>

#include "qssync/mapping.h"
#include "statusrows.h"
#include "steps.h"
#include "working.h"

using qssync::GetSideId;
using qssync::GetSideStatus;
using qssync::HasCounterpart;

RRETURNCODE CRSyncEngine::DropSameChanges(int srcAppId, int dstAppId, tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst) {
    tagRAPPTUPLEDATA* tuple = nullptr;
    RRETURNCODE rc = GetAppTuple(srcAppId, dstAppId, tuple, 1);
    if (rc) return rc;
    for (int bFromSource : {1, 0}) {
        tagRAPPSPECDATA* from = bFromSource ? src : dst;
        tagRAPPSPECDATA* to = bFromSource ? dst : src;
        const int fromAppId = bFromSource ? srcAppId : dstAppId;
        const int toAppId = bFromSource ? dstAppId : srcAppId;
        if (!from->pModifiedSet->GetRecordCount()) continue;
        CRTranDB* scratch = nullptr;
        rc = AllocCRTranDB(scratch, to->pAppInfo->AppType, to->pNewSet->GetFieldTemplateMap(), 0);
        if (!rc) rc = scratch->Open();
        // A record is looked at only with a modified counterpart (from the
        // source) or new records on the other side: without either, none is.
        const bool anyOther = (bFromSource && to->pModifiedSet->GetRecordCount()) || to->pNewSet->GetRecordCount();
        const int forward = IsMappingSideA(fromAppId, toAppId);
        // Each record found with its counterpart's values: the record, the
        // other side's record, and whether that one is a new record (the
        // counterpart filed under a new id by a write never recorded).
        struct Same {
            CRTranRec* record;
            CRTranRec* other;
            bool moved;
        };
        std::vector<Same> same;
        std::set<CRTranRec*> claimed;
        std::vector<tagRFIELDINFO> merged;   // found with the first converted record
        bool mergedKnown = false;
        CRTranRec* record = nullptr;
        for (RRETURNCODE more = rc || !anyOther ? RRET_END_OF_RECORDS : from->pModifiedSet->MoveFirst(record);
             more == RRET_SUCCESS; more = from->pModifiedSet->MoveNext(record)) {
            const char* id = nullptr;
            record->GetRecordId(id);
            RRECORDSTATUS toStatus{};
            CString toId;
            CRTranRec* other = nullptr;
            if (SeekSyncStatus(bFromSource, fromAppId, id, toAppId) != RRET_SUCCESS ||
                GetSideStatus(m_SyncStatusDB, !bFromSource, toStatus) != RRET_SUCCESS ||
                GetSideId(m_SyncStatusDB, !bFromSource, toId) != RRET_SUCCESS)
                continue;
            // Both modified: looked at once, from the source.
            const bool modified = bFromSource && toStatus == RRS_MODIFIED && !toId.IsEmpty() &&
                                  to->pModifiedSet->GoToRecord(toId, other) == RRET_SUCCESS;
            if (!modified && !(toStatus == RRS_DELETED && to->pNewSet->GetRecordCount())) continue;
            CRTranRec* converted = nullptr;
            CRTranRec* match = nullptr;
            int error = 0;
            rc = scratch->DeleteAllRecords();
            if (!rc) rc = scratch->AddNew(converted);
            // A value merged into keeps what the other record holds of it
            // beyond what the source carries, as the conversion does.
            if (!rc && modified) {
                if (!mergedKnown) {
                    merged = qssync::MergedFields(*to, converted);
                    mergedKnown = true;
                }
                for (const tagRFIELDINFO& field : merged) {
                    RFIELDTYPE type{};
                    const tagRFIELD* value = nullptr;
                    if (other->GetField(field.pszFieldId, type, value) == RRET_SUCCESS && value)
                        rc = converted->SetField(field.pszFieldId, type, *value);
                    if (rc) break;
                }
            }
            if (!rc) rc = ApplyMappingToRecord(record, converted, from, to, tuple->pMapping, forward, fromAppId, error);
            if (rc) break;
            if (error) continue;
            if (modified) {
                if (scratch->GetMatchingRecord(nullptr, other, match) == RRET_SUCCESS)
                    same.push_back({record, other, false});
                continue;
            }
            CString matchId;
            if (to->pNewSet->GetMatchingRecord(nullptr, converted, match) != RRET_SUCCESS || claimed.count(match) ||
                match->GetRecordId(matchId) != RRET_SUCCESS ||
                (SeekSyncStatus(!bFromSource, toAppId, matchId, fromAppId) == RRET_SUCCESS &&
                 HasCounterpart(m_SyncStatusDB, !bFromSource)))
                continue;
            claimed.insert(match);
            same.push_back({record, match, true});
        }
        if (scratch) scratch->Close();
        FreeCRTranDB(scratch);
        if (rc) return rc;
        for (const Same& found : same) {
            CString id, stamp, otherId, otherStamp;
            found.record->GetRecordId(id);
            found.record->GetModifedInfo(stamp);
            found.other->GetRecordId(otherId);
            found.other->GetModifedInfo(otherStamp);
            // The moved record's own row goes; the old row takes its id.
            if (found.moved && SeekSyncStatus(!bFromSource, toAppId, otherId, fromAppId) == RRET_SUCCESS) {
                rc = m_SyncStatusDB.Delete();
                if (rc) return rc;
            }
            rc = SeekSyncStatus(bFromSource, fromAppId, id, toAppId);
            if (!rc) rc = m_SyncStatusDB.Edit();
            if (!rc && found.moved)
                rc = bFromSource ? m_SyncStatusDB.SetDstRecId(otherId) : m_SyncStatusDB.SetSrcRecId(otherId);
            if (!rc) rc = m_SyncStatusDB.SetSrcRecStatus(RRS_NOT_CHANGED);
            if (!rc) rc = m_SyncStatusDB.SetDstRecStatus(RRS_NOT_CHANGED);
            if (!rc) rc = bFromSource ? m_SyncStatusDB.SetSrcRecModInfo(stamp) : m_SyncStatusDB.SetDstRecModInfo(stamp);
            if (!rc)
                rc = bFromSource ? m_SyncStatusDB.SetDstRecModInfo(otherStamp)
                                 : m_SyncStatusDB.SetSrcRecModInfo(otherStamp);
            if (!rc) rc = m_SyncStatusDB.Update();
            if (rc) return rc;
            CRTranRec* gone = nullptr;
            if (from->pModifiedSet->GoToRecord(id, gone) == RRET_SUCCESS) from->pModifiedSet->DeleteCurrentRecord();
            CRTranDB* otherSet = found.moved ? to->pNewSet : to->pModifiedSet;
            if (otherSet->GoToRecord(otherId, gone) == RRET_SUCCESS) otherSet->DeleteCurrentRecord();
        }
    }
    return RRET_SUCCESS;
}
