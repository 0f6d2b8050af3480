// Writing to a database: single additions and deletions, and the batch
// update's three steps in the engine's order (deletions, modifications,
// additions). Each step writes its records a few at a time, saves the state
// file after each and tells the engine of each record written; the ids the
// device gives back for a batch's new records join the known ids at once,
// also when the batch then fails. A record the device refuses to store is
// left out (TakeRefused) and the step goes on with the next.
#include "qstdask/recapp.h"

#include <algorithm>

#include "link_internal.h"
#include "trace.h"

using qstdask::Trace;
using qstdask::detail::PrivateHeap;

namespace {

// The database's field list, held in heap.
win::DWORD FieldList(CVorlenLink& link, win::DWORD dbId, const PrivateHeap& heap, _tagS_TXCDBINFO& fields) {
    if (!heap.get()) return TLV_HEAP_FAILED;
    return link.GetDBInfomation(dbId, heap.get(), fields);
}

size_t StepSize(size_t count) { return std::clamp<size_t>(count / 30, 1, 50); }

CString Decimal(win::DWORD id) {
    CString text;
    text.Format("%d", static_cast<int>(id));
    return text;
}

// Formats the first n queued records for the device; on a failure the
// formatted ones are released again.
win::DWORD FormatStep(std::deque<CVorlenRecord*>& queue, size_t n, win::DWORD dbId, const _tagS_TXCDBINFO& fields,
                      win::DWORD flag, std::vector<_tagTXCDBREC*>& links, std::set<std::string>& uncarried) {
    links.clear();
    for (size_t i = 0; i < n; ++i) {
        CVorlenRecord* r = queue[i];
        r->DbId = dbId;
        _tagTXCDBREC* link = r->GetFormattedRecord(&fields, flag);
        if (!link) {
            for (size_t j = 0; j <= i; ++j) queue[j]->HeapClear();
            return TLV_CONVERSION_FAILED;
        }
        links.push_back(link);
        uncarried.insert(r->Uncarried().begin(), r->Uncarried().end());
    }
    return 0;
}

void ClearStep(std::deque<CVorlenRecord*>& queue, size_t n) {
    for (size_t i = 0; i < n; ++i) queue[i]->HeapClear();
}

// Tells the engine of the first n queued records, written (fresh: as new
// records), and drops them; their dates written otherwise than the PC
// holds them are noted, and the old copies of moved ones noted for
// deletion.
void RegisterAndDrop(CVorlenRecApp& app, std::deque<CVorlenRecord*>& queue, size_t n, bool fresh,
                     CRTransUpdateInfo* info, std::vector<CVorlenRecord::MovedFrom>& moves) {
    for (size_t i = 0; i < n; ++i) {
        CVorlenRecord* r = queue.front();
        app.NoteKept(*r, fresh);
        if (info) info->RegisterUpdatedRecInfo(r->m_csBatchKey, r->m_csRecordId, "");
        if (r->m_MovedFrom) moves.push_back(*r->m_MovedFrom);
        delete r;
        queue.pop_front();
    }
}

}  // namespace

void CVorlenRecApp::Refused(std::deque<CVorlenRecord*>& queue) {
    CVorlenRecord* r = queue.front();
    m_Refused.push_back({r->Named(), m_pLink->LastRefusal()});
    Trace(1, "CVorlenRecApp : database %lu left out the record %s the device refused\n",
          static_cast<unsigned long>(FukuroId), static_cast<const char*>(r->m_csBatchKey));
    // Its old copy, when it was to move here, stays where it is.
    delete r;
    queue.pop_front();
}

win::DWORD CVorlenRecApp::AddRecord(CVorlenRecord& record) {
    ForgetWalk();
    m_bBatchIds = false;
    PrivateHeap heap;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = FieldList(*m_pLink, FukuroId, heap, fields)) return rc;
    record.DbId = FukuroId;
    _tagTXCDBREC* link = record.GetFormattedRecord(&fields, 0);
    m_Uncarried.insert(record.Uncarried().begin(), record.Uncarried().end());
    if (!heap.Destroy()) {
        record.HeapClear();
        return TLV_HEAP_FAILED;
    }
    if (!link) {
        record.HeapClear();
        return TLV_CONVERSION_FAILED;
    }
    link->dwRecordId = 0;
    win::DWORD id = 0;
    const win::DWORD rc = m_pLink->AddRecordAtSyncLimit(FukuroId, link, id);
    if (rc == 0) record.SetIdUINT(id);
    record.HeapClear();
    return rc;
}

win::DWORD CVorlenRecApp::DeleteRecords(const CTlvIdArray& ids) {
    ForgetWalk();
    m_bBatchIds = false;
    if (FukuroId != 15) {
        CTlvIdArray device = ids;
        if (win::DWORD rc = m_pLink->BatchDeleteRecords(FukuroId, device)) return rc;
    }
    m_StateFile.RemoveIds(ids);
    return m_StateFile.Write() ? 0 : TLV_STATE_FILE_FAILED;
}

win::DWORD CVorlenRecApp::DeleteAllRecords() {
    ForgetWalk();
    m_bBatchIds = false;
    return m_pLink->DeleteAllRecords(FukuroId);
}

win::DWORD CVorlenRecApp::DeleteAllRecordsBatch() {
    ForgetWalk();
    if (!m_StateFile.GetNewIds(m_DeleteAllIds)) {
        m_DeleteAllIds.clear();
        return TLV_CONVERSION_FAILED;
    }
    m_bMakeToVFile = true;
    return 0;
}

win::DWORD CVorlenRecApp::DoBatchDelete(CRTransUpdateInfo* info) {
    ForgetWalk();
    const int total = static_cast<int>(m_PendingDeletes.size() + m_DeleteAllIds.size());
    int current = 0;
    Progress(total, 0);
    // The whole database goes only when every record on it is to be
    // deleted: the same ids, not merely as many (a record added on the
    // device meanwhile stays). With none to delete, the database is empty
    // when the batch update found it so.
    if (!m_DeleteAllIds.empty()) {
        const CTlvIdArray* listed = nullptr;
        if (win::DWORD rc = BatchIds(listed)) return rc;
        CTlvIdArray onDevice = *listed;
        CTlvIdArray all = m_DeleteAllIds;
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::sort(onDevice.begin(), onDevice.end());
        if (all == onDevice) m_bMakeToVFile = true;
    }

    if (m_bMakeToVFile && FukuroId != 15 && FukuroId != 16) {
        // The database is rewritten as a whole (or emptied) by the batch
        // addition; the engine learns of the single deletions now.
        if (info)
            for (win::DWORD id : m_PendingDeletes) info->RegisterDelRec(Decimal(id));
        m_DeleteAllIds.clear();
        m_PendingDeletes.clear();
        return 0;
    }
    for (CTlvIdArray* list : {&m_DeleteAllIds, &m_PendingDeletes}) {
        const size_t step = StepSize(list->size());
        while (!list->empty()) {
            const size_t n = std::min(step, list->size());
            CTlvIdArray batch(list->begin(), list->begin() + static_cast<long>(n));
            list->erase(list->begin(), list->begin() + static_cast<long>(n));
            if (win::DWORD rc = DeleteRecords(batch)) return rc;
            if (list == &m_PendingDeletes && info)
                for (win::DWORD id : batch) info->RegisterDelRec(Decimal(id));
            current += static_cast<int>(n);
            Progress(total, current);
            if (Aborted()) return TLV_USER_ABORT;
        }
    }
    Progress(0, 0);
    return 0;
}

win::DWORD CVorlenRecApp::StepDone(int total, int& current, size_t n) {
    // A failed write of the state file does not end the batch.
    m_StateFile.Write();
    current += static_cast<int>(n);
    Progress(total, current);
    return Aborted() ? TLV_USER_ABORT : 0;
}

win::DWORD CVorlenRecApp::DoBatchModify(CRTransUpdateInfo* info) {
    ForgetWalk();
    const int total = static_cast<int>(m_PendingModifies.size());
    Progress(total, 0);
    if (total == 0) {
        Progress(0, 0);
        return 0;
    }
    PrivateHeap heap;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = FieldList(*m_pLink, FukuroId, heap, fields)) return rc;
    const size_t step = StepSize(m_PendingModifies.size());
    int current = 0;
    while (!m_PendingModifies.empty()) {
        const size_t n = std::min(step, m_PendingModifies.size());
        std::vector<_tagTXCDBREC*> links;
        if (win::DWORD rc = FormatStep(m_PendingModifies, n, FukuroId, fields, 0xFFFFFFFF, links, m_Uncarried)) return rc;
        for (size_t i = 0; i < n; ++i) links[i]->dwRecordId = m_PendingModifies[i]->GetIdUINT();
        size_t done = 0;
        const win::DWORD rc = m_pLink->BatchModifyRecords(FukuroId, links, &done);
        ClearStep(m_PendingModifies, n);
        const bool refused = rc == TLV_RECORD_REFUSED && done < n;
        if (rc && !refused) return rc;
        // A told change rewritten here is told as the device now holds it.
        for (size_t i = 0; i < done; ++i) {
            auto& told = m_StateFile.Told();
            const win::DWORD id = m_PendingModifies[i]->GetIdUINT();
            auto it = told.find(id);
            if (it == told.end()) continue;
            bool held = false;
            if (PrintOf(id, it->second, held) != 0 || !held) told.erase(it);
        }
        RegisterAndDrop(*this, m_PendingModifies, done, false, info, m_WrittenMoves);
        if (refused) Refused(m_PendingModifies);
        if (win::DWORD rc = StepDone(total, current, done + (refused ? 1 : 0))) return rc;
    }
    if (!heap.Destroy()) return TLV_HEAP_FAILED;
    Progress(0, 0);
    return 0;
}

win::DWORD CVorlenRecApp::DoBatchAdd(CRTransUpdateInfo* info) {
    ForgetWalk();
    // The last step of a batch: the list it read is not kept beyond it.
    struct ForgetList {
        bool& kept;
        ~ForgetList() { kept = false; }
    } forget{m_bBatchIds};
    const int total = static_cast<int>(m_PendingAdds.size());
    Progress(total, 0);
    if (m_bMakeToVFile && !m_pLink->GetSyncModeFlag() && (FukuroId == 15 || FukuroId == 16)) m_bMakeToVFile = false;
    if (total == 0) {
        // Every record was to go and none comes: empty the database, so
        // that the deletions reach the device.
        if (m_bMakeToVFile && FukuroId != 15 && FukuroId != 16) {
            const CTlvIdArray* onDevice = nullptr;
            if (win::DWORD rc = BatchIds(onDevice)) return rc;
            if (!onDevice->empty())
                if (win::DWORD rc = m_pLink->DeleteAllRecords(FukuroId)) return rc;
            m_StateFile.KeptPcValues().clear();
        }
        Progress(0, 0);
        return 0;
    }
    PrivateHeap heap;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = FieldList(*m_pLink, FukuroId, heap, fields)) return rc;
    int current = 0;

    if (m_bMakeToVFile) {
        const size_t n = std::min(kBulkLimit, m_PendingAdds.size());
        std::vector<_tagTXCDBREC*> links;
        if (win::DWORD rc = FormatStep(m_PendingAdds, n, FukuroId, fields, 0, links, m_Uncarried)) return rc;
        const win::DWORD rc = m_pLink->BatchAddRecords(FukuroId, links);
        if (rc == 0) {
            CTlvIdArray ids(n);
            for (size_t i = 0; i < n; ++i) ids[i] = CVorlenLink::ToPcRecId(FukuroId, static_cast<win::DWORD>(i + 1));
            KeepCopies(links, ids, fields);
        }
        ClearStep(m_PendingAdds, n);
        if (rc) {
            // The bulk write builds the database from the link library's
            // templates; when it fails before reaching the device (no
            // templates installed), the database is still empty and the
            // records go one at a time instead.
            win::DWORD count = 1;
            if (GetRecordCount(count) != 0 || count != 0) return rc;
            Trace(1, "CVorlenRecApp::DoBatchAdd : the bulk write failed (%lu); writing the records one by one\n",
                  static_cast<unsigned long>(rc));
            m_bMakeToVFile = false;
        } else {
            // The database holds these records alone now, under new ids.
            m_StateFile.KeptPcValues().clear();
            for (size_t i = 0; i < n; ++i) {
                const win::DWORD id = CVorlenLink::ToPcRecId(FukuroId, static_cast<win::DWORD>(i + 1));
                m_StateFile.AddId(id);
                m_PendingAdds.front()->SetIdUINT(id);
                RegisterAndDrop(*this, m_PendingAdds, 1, true, info, m_WrittenMoves);
                Progress(total, static_cast<int>(i));
                if (Aborted()) return TLV_USER_ABORT;
            }
            m_StateFile.Write();
            Progress(0, 0);
            current = static_cast<int>(n);
        }
    }

    const size_t step = StepSize(m_PendingAdds.size());
    while (!m_PendingAdds.empty()) {
        const size_t n = std::min(step, m_PendingAdds.size());
        std::vector<_tagTXCDBREC*> links;
        if (win::DWORD rc = FormatStep(m_PendingAdds, n, FukuroId, fields, 0, links, m_Uncarried)) return rc;
        NotePendingWrites(links, fields);
        CTlvIdArray ids(n);
        const win::DWORD rc = m_pLink->BatchAddRecordsAtSyncLimit(FukuroId, links, ids);
        KeepCopies(links, ids, fields);
        ClearStep(m_PendingAdds, n);
        // The link writes them in order and stops at a failure.
        size_t done = 0;
        while (done < n && done < ids.size() && ids[done]) ++done;
        const bool refused = rc == TLV_RECORD_REFUSED && done < n;
        // The records whose ids came back are no longer pending, nor is one
        // the device refused.
        auto& pending = m_StateFile.PendingWrites();
        for (size_t i = n; i-- > 0;)
            if (((i < ids.size() && ids[i]) || (refused && i == done)) && i < pending.size())
                pending.erase(pending.begin() + static_cast<long>(i));
        if (rc && !refused) {
            // The records written before the failure are on the device:
            // known, so that the check after this run finds them. Those
            // whose answers did not come back stay pending.
            for (win::DWORD id : ids)
                if (id) m_StateFile.AddId(id);
            m_StateFile.Write();
            return rc;
        }
        for (size_t i = 0; i < done; ++i) {
            m_StateFile.AddId(ids[i]);
            m_PendingAdds[i]->SetIdUINT(ids[i]);
        }
        RegisterAndDrop(*this, m_PendingAdds, done, true, info, m_WrittenMoves);
        if (refused) Refused(m_PendingAdds);
        if (win::DWORD rc = StepDone(total, current, done + (refused ? 1 : 0))) return rc;
    }
    if (!heap.Destroy()) return TLV_HEAP_FAILED;
    Progress(0, 0);
    return 0;
}

