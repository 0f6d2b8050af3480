// The SyncStatus rows of one side of a pair, as the detection, conflict and
// update steps read and change them: seeking a record's row of a pair, and
// the row of a record found gone.
// Invariant: a row belongs to the pair whose other application it names,
// or to every pair of its application while it is detached (0); a seek
// never lands on a row of another pair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qssync/tables.h"

namespace qssync {

// The records a translator listed, in its order: each one's id and stamp.
struct StatusList {
    void Add(const char* id, const char* stamp) {
        Entry entry;
        entry.id = text.size();
        text.append(id).push_back('\0');
        entry.idLength = text.size() - 1 - entry.id;
        entry.stamp = text.size();
        text.append(stamp).push_back('\0');
        entries.push_back(entry);
    }
    size_t Size() const { return entries.size(); }
    std::string_view Id(size_t i) const { return {text.data() + entries[i].id, entries[i].idLength}; }
    const char* Stamp(size_t i) const { return text.data() + entries[i].stamp; }

    // Where each record's texts begin in `text`, each ended by a zero byte.
    struct Entry {
        size_t id;
        size_t idLength;
        size_t stamp;
    };
    std::string text;
    std::vector<Entry> entries;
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
