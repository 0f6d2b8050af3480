// The SyncStatus rows of one side of a pair, as the detection, conflict and
// update steps read and change them: seeking a record's row of a pair, and
// the row of a record found gone.
// Invariant: a row belongs to the pair whose other application it names,
// or to every pair of its application while it is detached (0); a seek
// never lands on a row of another pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qssync/tables.h"

namespace qssync {

// The records a translator listed, in its order: each one's id and stamp,
// one after the other in one text, and their index by id. The engine keeps
// one list for both sides of every run: a list filled again keeps its room,
// so that listing a record allocates nothing once a run of the same size
// has been made.
struct StatusList {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Empties the list, keeping its room.
    void Clear();
    // False, with nothing added, when the list cannot hold more text.
    bool Add(const char* id, size_t idLength, const char* stamp, size_t stampLength) {
        const size_t at = m_text.size();
        if (idLength + stampLength + 2 > kMaxText - at) return false;
        m_text.append(id, idLength).push_back('\0');
        m_text.append(stamp, stampLength).push_back('\0');
        m_entries.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(at + idLength + 1)});
        return true;
    }
    size_t Size() const { return m_entries.size(); }
    std::string_view Id(size_t i) const {
        return {m_text.data() + m_entries[i].id, m_entries[i].stamp - m_entries[i].id - 1};
    }
    const char* Stamp(size_t i) const { return m_text.data() + m_entries[i].stamp; }
    std::string_view StampText(size_t i) const {
        const size_t end = i + 1 < m_entries.size() ? m_entries[i + 1].id : m_text.size();
        return {m_text.data() + m_entries[i].stamp, end - m_entries[i].stamp - 1};
    }

    // The index by id of the records listed so far.
    void MakeIndex();
    // The first record of the id, or kNone.
    uint32_t Find(std::string_view id) const { return m_slots[SlotOf(id).first].first; }
    // The first record of record i's id.
    uint32_t Head(size_t i) const { return m_head.empty() ? static_cast<uint32_t>(i) : m_head[i]; }
    // The next record of record i's id, or kNone.
    uint32_t NextSame(uint32_t i) const { return m_nextSame.empty() ? kNone : m_nextSame[i]; }

    // Lets go of the room when it is far larger than the lists made since
    // the last call needed.
    void Trim();

private:
    static constexpr size_t kMaxText = UINT32_MAX;
    std::pair<size_t, uint32_t> SlotOf(std::string_view id) const;
    // Record i has the id of record `first`, listed before it.
    void AddSame(uint32_t first, uint32_t i);

    // Where a record's id and stamp begin in m_text, each ended by a zero
    // byte.
    struct Entry {
        uint32_t id;
        uint32_t stamp;
    };
    std::string m_text;
    std::vector<Entry> m_entries;
    // The index: open addressing, each slot with the hash of its id beside
    // the record, so that most other ids are passed over without reading
    // them. The chains of records of one id are made only once an id is
    // listed twice.
    struct Slot {
        uint32_t hash = 0;
        uint32_t first = kNone;
    };
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_head, m_nextSame, m_lastSame;
    // The most records and text the list held since the last Trim.
    size_t m_mostEntries = 0, m_mostText = 0;
};

inline const char* SideIndex(int bSource) { return bSource ? "SrcAppId_SrcRecId" : "DstAppId_DstRecId"; }
inline const char* OtherAppColumn(int bSource) { return bSource ? "DstAppId" : "SrcAppId"; }

// Moves on from a found row to the first one that belongs to the pair with
// linkedAppId: its other side is that application, or detached (0).
inline RRETURNCODE SkipToLinked(CRDataBase& table, int bSource, int linkedAppId, RRETURNCODE rc) {
    while (rc == RRET_SUCCESS) {
        int other = 0;
        if (table.GetField(OtherAppColumn(bSource), other) == RRET_SUCCESS && (other == linkedAppId || other == 0))
            return RRET_SUCCESS;
        rc = table.SeekNext();
    }
    return rc;
}

inline RRETURNCODE GetSideId(CRSyncStatusDB& table, int bSource, CString& id) {
    return bSource ? table.GetSrcRecId(id) : table.GetDstRecId(id);
}
inline RRETURNCODE GetSideStatus(CRSyncStatusDB& table, int bSource, RRECORDSTATUS& status) {
    return bSource ? table.GetSrcRecStatus(status) : table.GetDstRecStatus(status);
}

// The current row links a record of the other side.
inline bool HasCounterpart(CRSyncStatusDB& table, int bSource) {
    CString other;
    return GetSideId(table, !bSource, other) == RRET_SUCCESS && !other.IsEmpty();
}

// Changes this side's status on the current row; a row that cannot be
// edited stays as it is.
inline void SetSideStatus(CRSyncStatusDB& table, int bSource, RRECORDSTATUS status) {
    if (table.Edit() != RRET_SUCCESS) return;
    if ((bSource ? table.SetSrcRecStatus(status) : table.SetDstRecStatus(status)) == RRET_SUCCESS) table.Update();
}

}  // namespace qssync
