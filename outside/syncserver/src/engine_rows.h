// The engine's tables as the server reads them: a pair's SyncStatus,
// Conflict and DelConfirm rows, its field mapping, and a record's field as
// text. Invariant: they only read, and only on the engine's worker thread
// (worker.h) while an engine environment is up.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mfc/cstring.h"
#include "qssync/engine.h"
#include "qssync/mapping.h"
#include "qstrandb/trandb.h"
#include "quensync/engine.h"

namespace quensync {

// The date value that stands for no date.
constexpr double kNoDate = 1e300;

// A field's value as the user reads it; empty when the record holds none.
std::string FieldText(const CRTranRec& record, const std::string& fieldId);

// The fields of both sides (the anchor's is side A) and the links.
void ReadMapping(const CRMapping& mapping, FieldMapping* out);

// The mapping's links, each as (anchor field, partner field) indexes.
void ReadLinks(const CRMapping& mapping, std::vector<std::pair<int, int>>* into);

// Calls visit(source id, source status, destination id, destination
// status) with each SyncStatus row of the pair.
template <class Visit>
void WalkSyncStatus(const Pair& pair, Visit visit) {
    CRSyncStatusDB* table = nullptr;
    if (GetSyncStatusDB(table) || !table || table->SetIndex("SrcAppId_DstAppId")) return;
    for (RRETURNCODE rc = table->Seek(2, pair.anchorAppId, pair.partnerAppId); rc == RRET_SUCCESS;
         rc = table->SeekNext()) {
        CString src, dst;
        RRECORDSTATUS srcStatus{}, dstStatus{};
        table->GetSrcRecId(src);
        table->GetDstRecId(dst);
        table->GetSrcRecStatus(srcStatus);
        table->GetDstRecStatus(dstStatus);
        visit(std::string(src.GetString()), static_cast<int>(srcStatus), std::string(dst.GetString()),
              static_cast<int>(dstStatus));
    }
}

// Calls visit with each Conflict row of the pair (the table on that
// row) until it answers false; false when the table cannot be read.
template <class Visit>
bool WalkConflicts(const Pair& pair, Visit visit) {
    CRConflictDB* table = nullptr;
    if (GetConflictDB(table) || !table) return false;
    for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
        Decision d;
        CString srcId, dstId;
        RRECORDSTATUS srcStatus{}, dstStatus{};
        uint32_t possible = 0, action = 0;
        if (table->GetSrcAppId(d.appId) || table->GetDstAppId(d.otherAppId)) return false;
        if (d.appId != pair.anchorAppId || d.otherAppId != pair.partnerAppId) continue;
        if (table->GetSrcRecId(srcId) || table->GetDstRecId(dstId) || table->GetSrcRecStatus(srcStatus) ||
            table->GetDstRecStatus(dstStatus) || table->GetPossibleActions(possible) || table->GetAction(action))
            return false;
        d.recordId = srcId.GetString();
        d.otherRecordId = dstId.GetString();
        d.status = srcStatus;
        d.otherStatus = dstStatus;
        d.possible = possible;
        d.action = action;
        if (!visit(*table, d)) break;
    }
    return true;
}

// The same for the DelConfirm rows of either application of the pair.
template <class Visit>
bool WalkDeletions(const Pair& pair, Visit visit) {
    CRDelConfirmDB* table = nullptr;
    if (GetDelConfirmDB(table) || !table) return false;
    for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
        Decision d;
        CString id;
        uint32_t action = 0;
        if (table->GetAppId(d.appId)) return false;
        if (d.appId != pair.anchorAppId && d.appId != pair.partnerAppId) continue;
        d.otherAppId = d.appId == pair.anchorAppId ? pair.partnerAppId : pair.anchorAppId;
        if (table->GetRecordId(id) || table->GetAction(action)) return false;
        d.recordId = id.GetString();
        d.possible = 1;
        d.action = action == 1 ? 1 : 0;
        if (!visit(*table, d)) break;
    }
    return true;
}

}  // namespace quensync
