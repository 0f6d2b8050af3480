// Seeking a record's SyncStatus row within one pair, and settling the row
// of a record found gone; the list of records a side gave, with its index.
// Invariant: a record gone from one side leaves its row saying so until the
// other side's record is deleted too; the row goes only once both are gone.

#include "statusrows.h"

#include <functional>

#include "steps.h"
#include "working.h"

using qssync::GetSideId;
using qssync::GetSideStatus;
using qssync::SetSideStatus;
using qssync::SideIndex;
using qssync::SkipToLinked;
using qssync::Text;

namespace qssync {

void StatusList::Clear() {
    m_mostEntries = std::max(m_mostEntries, m_entries.size());
    m_mostText = std::max(m_mostText, m_text.size());
    m_text.clear();
    m_entries.clear();
    m_head.clear();
    m_nextSame.clear();
    m_lastSame.clear();
}

void StatusList::MakeIndex() {
    const size_t total = Size();
    size_t slots = 16;
    while (slots < total + total / 2) slots *= 2;
    m_slots.assign(slots, Slot{});
    m_head.clear();
    m_nextSame.clear();
    m_lastSame.clear();
    for (size_t i = 0; i < total; ++i) {
        const auto [slot, hash] = SlotOf(Id(i));
        if (m_slots[slot].first == kNone)
            m_slots[slot] = {hash, static_cast<uint32_t>(i)};
        else
            AddSame(m_slots[slot].first, static_cast<uint32_t>(i));
    }
}

std::pair<size_t, uint32_t> StatusList::SlotOf(std::string_view id) const {
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>()(id));
    const size_t mask = m_slots.size() - 1;
    size_t slot = hash & mask;
    while (m_slots[slot].first != kNone && (m_slots[slot].hash != hash || Id(m_slots[slot].first) != id))
        slot = (slot + 1) & mask;
    return {slot, hash};
}

void StatusList::AddSame(uint32_t first, uint32_t i) {
    if (m_head.empty()) {
        const size_t total = Size();
        m_head.resize(total);
        for (size_t k = 0; k < total; ++k) m_head[k] = static_cast<uint32_t>(k);
        m_nextSame.assign(total, kNone);
        m_lastSame.assign(total, kNone);
    }
    const uint32_t last = m_lastSame[first] == kNone ? first : m_lastSame[first];
    m_nextSame[last] = i;
    m_lastSame[first] = i;
    m_head[i] = first;
}

void StatusList::Trim() {
    Clear();
    // Room for twice what was needed is kept; beyond that, all of it goes.
    if (m_entries.capacity() > 2 * m_mostEntries + 1024 || m_text.capacity() > 2 * m_mostText + 16384) {
        std::string().swap(m_text);
        std::vector<Entry>().swap(m_entries);
        std::vector<Slot>().swap(m_slots);
    }
    std::vector<uint32_t>().swap(m_head);
    std::vector<uint32_t>().swap(m_nextSame);
    std::vector<uint32_t>().swap(m_lastSame);
    m_mostEntries = m_mostText = 0;
}

}  // namespace qssync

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
