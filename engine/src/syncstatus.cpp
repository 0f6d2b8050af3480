// The first call of a two-way synchronisation: what changed on each side
// since the last one, the SyncStatus table kept in step, and the conflicts
// and deletions the caller decides on.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "spill.h"
#include "steps.h"
#include "working.h"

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

}  // namespace qssync

namespace {

using qssync::kNotUsed;
using qssync::Text;

// Conflict kinds: the possible actions and the one taken unless the
// caller changes it.
constexpr uint32_t kBothModified = 0xC3;
constexpr uint32_t kModifiedDeleted = 0x19;   // modified at the source, deleted at the destination
constexpr uint32_t kDeletedModified = 0x25;   // deleted at the source, modified at the destination

const char* SideIndex(int bSource) { return bSource ? "SrcAppId_SrcRecId" : "DstAppId_DstRecId"; }
const char* OtherAppColumn(int bSource) { return bSource ? "DstAppId" : "SrcAppId"; }

// Moves on from a found row to the first one that belongs to the pair with
// linkedAppId: its other side is that application, or detached (0).
RRETURNCODE SkipToLinked(CRDataBase& table, int bSource, int linkedAppId, RRETURNCODE rc) {
    while (rc == RRET_SUCCESS) {
        int other = 0;
        if (table.GetField(OtherAppColumn(bSource), other) == RRET_SUCCESS && (other == linkedAppId || other == 0))
            return RRET_SUCCESS;
        rc = table.SeekNext();
    }
    return rc;
}

RRETURNCODE GetSideId(CRSyncStatusDB& table, int bSource, CString& id) {
    return bSource ? table.GetSrcRecId(id) : table.GetDstRecId(id);
}
RRETURNCODE GetSideStatus(CRSyncStatusDB& table, int bSource, RRECORDSTATUS& status) {
    return bSource ? table.GetSrcRecStatus(status) : table.GetDstRecStatus(status);
}

// The current row links a record of the other side.
bool HasCounterpart(CRSyncStatusDB& table, int bSource) {
    CString other;
    return GetSideId(table, !bSource, other) == RRET_SUCCESS && !other.IsEmpty();
}

// Changes this side's status on the current row; a row that cannot be
// edited stays as it is.
void SetSideStatus(CRSyncStatusDB& table, int bSource, RRECORDSTATUS status) {
    if (table.Edit() != RRET_SUCCESS) return;
    if ((bSource ? table.SetSrcRecStatus(status) : table.SetDstRecStatus(status)) == RRET_SUCCESS) table.Update();
}

}  // namespace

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

RRETURNCODE CRSyncEngine::GetRecordFromTransForSync(int appId, int linkedAppId, const char* recordId,
                                                    const char* modInfo, CRTranDB* target) {
    CRTranRec* record = nullptr;
    RRETURNCODE rc = target->AddNew(record);
    if (!rc) rc = GetRecordFromTrans(appId, linkedAppId, record);
    if (!rc && recordId) rc = record->SetRecordId(recordId);
    if (!rc && modInfo) rc = record->SetModifiedInfo(modInfo);
    return rc;
}

RRETURNCODE CRSyncEngine::GetStatusInfoFromTrans(int appId, int linkedAppId, qssync::StatusList& list) {
    QS_TRACE(5, "Enter CRSyncEngine::GetStatusInfoFromTrans - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    CString id, stamp;
    size_t listed = 0;
    // Only MoveFirst and MoveNext end the list with 5: the same result of
    // any other call is a failure, never the end of the records (the
    // records not listed would read as deleted).
    rc = translator->MoveFirst();
    bool ended = rc == RRET_END_OF_RECORDS;
    while (rc == RRET_SUCCESS) {
        // The cancel is asked for at the first record and then every 32:
        // asking costs more than listing a record.
        if (listed++ % 32 == 0 && qssync::Aborted()) return RRET_FAILURE;
        // A record is listed once it is reached, with what could be read
        // of it (an id and stamp the translator did not give are empty).
        id.Empty();
        stamp.Empty();
        rc = translator->GetRecordID(id);
        if (!rc) rc = translator->GetModifiedInfo(stamp);
        else id.Empty();
        if (rc) stamp.Empty();
        list.Add(id, stamp);
        if (!rc) {
            rc = translator->MoveNext();
            ended = rc == RRET_END_OF_RECORDS;
        }
    }
    if (!ended) {
        LogFatalTransError(translator);
        return rc;
    }
    QS_TRACE(5, "Exit CRSyncEngine::GetStatusInfoFromTrans\n");
    return RRET_SUCCESS;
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

RRETURNCODE CRSyncEngine::GetSyncDataFromTrans(int appId, int bSource, int linkedAppId,
                                               const qssync::StatusList& list) {
    QS_TRACE(5, "Enter CRSyncEngine::GetSyncDataFromTrans - Input : AppId - %d , Src/Dst - %d, LinkAppId - %d\n",
             appId, bSource, linkedAppId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
    const qssync::CountLine line(qssync::kStrRecordsRead);
    int count = 0;
    const auto read = [&](const char* id, const char* stamp, CRTranDB* target) {
        RRETURNCODE r = translator->GoToRecord(id);
        if (r) {
            LogFatalTransError(translator);
            return r;
        }
        r = GetRecordFromTransForSync(appId, linkedAppId, id, stamp, target);
        if (!r) line.Show(++count);
        return r;
    };

    // The records by id: a table of the first record of each id, and each
    // record's next one of the same id, in the translator's order.
    const size_t total = list.Size();
    constexpr uint32_t kNone = UINT32_MAX;
    size_t slots = 16;
    while (slots < 2 * total) slots *= 2;
    // A slot holds the hash of its id beside the record, so that most other
    // ids are passed over without reading them.
    struct Slot {
        uint32_t hash = 0;
        uint32_t first = kNone;
    };
    std::vector<Slot> table(slots);
    std::vector<uint32_t> nextSame(total, kNone), lastSame(total, kNone), head(total);
    const auto slotOf = [&](std::string_view id) {
        const auto hash = static_cast<uint32_t>(std::hash<std::string_view>()(id));
        size_t slot = hash & (slots - 1);
        while (table[slot].first != kNone && (table[slot].hash != hash || list.Id(table[slot].first) != id))
            slot = (slot + 1) & (slots - 1);
        return std::pair<size_t, uint32_t>(slot, hash);
    };
    for (size_t i = 0; i < total; ++i) {
        const auto [slot, hash] = slotOf(list.Id(i));
        if (table[slot].first == kNone) {
            table[slot] = {hash, static_cast<uint32_t>(i)};
        } else {
            nextSame[lastSame[table[slot].first]] = static_cast<uint32_t>(i);
        }
        lastSame[table[slot].first] = static_cast<uint32_t>(i);
        head[i] = table[slot].first;
    }
    lastSame.clear();
    lastSame.shrink_to_fit();

    // This side's rows of the pair, in the order they were added, so that
    // the first row of an id comes first: a record is looked at further
    // unless the first row of its id is unchanged with the record's stamp.
    // After a record of an id is looked at, that row no longer counts as
    // unchanged for a second record of the same id. Rows with an id no
    // record has are the deleted ones.
    std::vector<bool> changed(total, false), hasRow(total, false);
    uint32_t expect = 0;
    std::vector<std::string> gone;
    CString stored;
    rc = m_SyncStatusDB.SetIndex(SideIndex(bSource));
    if (!rc)
        rc = m_SyncStatusDB.Scan(
            1, appId, CRDBKey(),
            {OtherAppColumn(bSource), bSource ? "SrcRecId" : "DstRecId", bSource ? "SrcRecStatus" : "DstRecStatus",
             bSource ? "SrcRecModInfo" : "DstRecModInfo"},
            [&](const CRDBScanRow& row) {
                const int other = row.GetInt(0);
                if (other != linkedAppId && other != 0) return true;
                const std::string_view id = row.GetText(1);
                // The rows were mostly added in the translator's order: the
                // record after the last one found is tried before the table.
                uint32_t first = kNone;
                if (expect < total && head[expect] == expect && list.Id(expect) == id)
                    first = expect;
                else
                    first = table[slotOf(id).first].first;
                if (first != kNone) expect = first + 1;
                if (first == kNone) {
                    if (!id.empty()) gone.emplace_back(id);
                    return true;
                }
                // Only the first row of an id counts.
                if (hasRow[first]) return true;
                hasRow[first] = true;
                bool unchanged = false;
                std::string_view stamp;
                if (row.GetInt(2) == RRS_NOT_CHANGED) {
                    // The stored text up to a zero byte, as the column reads;
                    // a long stamp is in the file the text names.
                    stamp = row.GetText(3);
                    stamp = stamp.substr(0, std::min(stamp.size(), std::strlen(stamp.data())));
                    unchanged = true;
                    if (stamp.substr(0, kSpillMarkerLength) == kSpillMarker) {
                        stored = CString(stamp.data(), static_cast<int>(stamp.size()));
                        unchanged = qssync::ReadSpilledValue(m_SyncStatusDB, qssync::kModInfoSpill, stored) ==
                                    RRET_SUCCESS;
                        stamp = std::string_view(stored.GetString(), static_cast<size_t>(stored.GetLength()));
                    }
                }
                const auto same = [&](const char* other) {
                    return std::strlen(other) == stamp.size() && strncasecmp(stamp.data(), other, stamp.size()) == 0;
                };
                for (uint32_t i = first; i != kNone; i = nextSame[i]) {
                    if (unchanged && same(list.Stamp(i))) continue;
                    changed[i] = true;
                    unchanged = false;
                }
                return true;
            },
            true);
    if (rc) return rc;
    // Records without a row, every one of their id.
    for (size_t i = 0; i < total; ++i)
        if (!hasRow[head[i]]) changed[i] = true;
    table.clear();
    table.shrink_to_fit();
    // The deleted ids in the index's order (bytes compared as unsigned),
    // each once.
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());

    // The records that changed, or have no row yet, in the translator's
    // order.
    for (size_t i = 0; i < total; ++i) {
        if (!changed[i]) continue;
        if (qssync::Aborted()) return RRET_FAILURE;
        const std::string id(list.Id(i));
        const char* stamp = list.Stamp(i);
        rc = SeekSyncStatus(bSource, appId, id.c_str(), linkedAppId);
        if (rc == RRET_END_OF_RECORDS) {
            rc = read(id.c_str(), stamp, app->pNewSet);
            if (!rc)
                rc = bSource ? m_SyncStatusDB.AddSyncStatus(appId, linkedAppId, id.c_str(), nullptr, RRS_NEW,
                                                            RRS_NOT_CHANGED, stamp, nullptr)
                             : m_SyncStatusDB.AddSyncStatus(linkedAppId, appId, nullptr, id.c_str(), RRS_NOT_CHANGED,
                                                            RRS_NEW, nullptr, stamp);
            if (rc) return rc;
            continue;
        }
        if (rc) return rc;
        RRECORDSTATUS status{};
        if (GetSideStatus(m_SyncStatusDB, bSource, status)) continue;
        switch (status) {
        case RRS_NOT_CHANGED:
        case RRS_MODIFIED: {
            rc = bSource ? m_SyncStatusDB.GetSrcRecModInfo(stored) : m_SyncStatusDB.GetDstRecModInfo(stored);
            if (rc) return rc;
            if (!HasCounterpart(m_SyncStatusDB, bSource)) {
                // Nothing on the other side yet: a new record.
                SetSideStatus(m_SyncStatusDB, bSource, RRS_NEW);
                rc = read(id.c_str(), stamp, app->pNewSet);
            } else if (strcasecmp(stored, stamp) == 0) {
                if (status == RRS_MODIFIED) SetSideStatus(m_SyncStatusDB, bSource, RRS_NOT_CHANGED);
            } else {
                // The stored stamp stays until the update stores the new one.
                SetSideStatus(m_SyncStatusDB, bSource, RRS_MODIFIED);
                rc = read(id.c_str(), stamp, app->pModifiedSet);
            }
            break;
        }
        case RRS_NEW: rc = read(id.c_str(), stamp, app->pNewSet); break;
        case RRS_DELETED:
            SetSideStatus(m_SyncStatusDB, bSource, RRS_NEW);
            rc = read(id.c_str(), stamp, app->pNewSet);
            break;
        }
        if (rc) return rc;
    }
    qssync::ShowLine2("");

    // Rows whose record this side no longer has, every row of such an id.
    for (const std::string& id : gone) {
        for (RRETURNCODE more = SeekSyncStatus(bSource, appId, id.c_str(), linkedAppId); more == RRET_SUCCESS;
             more = SkipToLinked(m_SyncStatusDB, bSource, linkedAppId, m_SyncStatusDB.SeekNext())) {
            if (qssync::Aborted()) return RRET_FAILURE;
            rc = MarkRecordDeleted(app, appId, bSource, linkedAppId);
            if (rc) return rc;
        }
    }
    QS_TRACE(5, "Exit CRSyncEngine::GetSyncDataFromTrans\n");
    return RRET_SUCCESS;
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

    // Rows left new, modified or deleted by an unfinished synchronisation.
    std::map<std::string, RRECORDSTATUS> pending;
    rc = m_SyncStatusDB.SetIndex(bSource ? "SrcAppId_SrcRecStatus" : "DstAppId_DstRecStatus");
    if (rc) return rc;
    for (RRECORDSTATUS status : {RRS_NEW, RRS_MODIFIED, RRS_DELETED}) {
        for (RRETURNCODE more = SkipToLinked(m_SyncStatusDB, bSource, linkedAppId,
                                             m_SyncStatusDB.Seek(2, appId, static_cast<int>(status)));
             more == RRET_SUCCESS;
             more = SkipToLinked(m_SyncStatusDB, bSource, linkedAppId, m_SyncStatusDB.SeekNext())) {
            CString id;
            if (GetSideId(m_SyncStatusDB, bSource, id) == RRET_SUCCESS && !id.IsEmpty())
                pending[id.GetString()] =
                    status == RRS_MODIFIED && !HasCounterpart(m_SyncStatusDB, bSource) ? RRS_NEW : status;
        }
    }

    const qssync::CountLine line(qssync::kStrRecordsRead);
    int count = 0;
    // An id in more than one list is read once.
    std::set<std::string> taken;
    const auto read = [&](const char* id, CRTranDB* target) {
        if (!taken.insert(id).second) return RRET_SUCCESS;
        RRETURNCODE r = translator->GoToRecord(id);
        if (r) {
            LogFatalTransError(translator);
            return r;
        }
        r = GetRecordFromTransForSync(appId, linkedAppId, id, kNotUsed, target);
        if (!r) line.Show(++count);
        return r;
    };
    const auto addRow = [&](const char* id) {
        return bSource ? m_SyncStatusDB.AddSyncStatus(appId, linkedAppId, id, nullptr, RRS_NEW, RRS_NOT_CHANGED,
                                                      kNotUsed, nullptr)
                       : m_SyncStatusDB.AddSyncStatus(linkedAppId, appId, nullptr, id, RRS_NOT_CHANGED, RRS_NEW,
                                                      nullptr, kNotUsed);
    };
    // Walks one of the translator's id lists; 1 ends it, anything but 0 or
    // 1 is a failure. An id a list of changes gives is no longer pending.
    const auto walk = [&](RRETURNCODE (CRRecTranslator::*first)(const char*, CString&),
                          RRETURNCODE (CRRecTranslator::*next)(const char*, CString&), auto each,
                          const char* since = nullptr) {
        const bool changes = !since;
        if (!since) since = reference;
        CString id;
        RRETURNCODE r = (translator->*first)(since, id);
        for (; r == RRET_SUCCESS; r = (translator->*next)(since, id)) {
            if (qssync::Aborted()) return RRET_FAILURE;
            const std::string key = id.GetString();
            const RRETURNCODE step = each(key.c_str());
            if (step) return step;
            if (changes) pending.erase(key);
        }
        if (r != RRET_NOTHING_DONE) {
            LogFatalTransError(translator);
            return r;
        }
        return RRET_SUCCESS;
    };

    // Every record the application holds, listed first when the writes of
    // a broken run may have no rows: a row it left new or modified may name
    // a record that run deleted.
    std::vector<std::string> listed;
    std::set<std::string> all;
    if (reconcile)
        rc = walk(&CRRecTranslator::GetFirstNewId, &CRRecTranslator::GetNextNewId, [&](const char* id) {
            if (all.insert(id).second) listed.push_back(id);
            return RRET_SUCCESS;
        }, "");
    if (rc) return rc;

    rc = walk(&CRRecTranslator::GetFirstNewId, &CRRecTranslator::GetNextNewId, [&](const char* id) {
        RRETURNCODE r = SeekSyncStatus(bSource, appId, id, linkedAppId);
        if (r == RRET_SUCCESS)
            SetSideStatus(m_SyncStatusDB, bSource, RRS_NEW);
        else if (r == RRET_END_OF_RECORDS)
            r = addRow(id);
        if (r) return r;
        return read(id, app->pNewSet);
    });
    if (!rc)
        rc = walk(&CRRecTranslator::GetFirstModifiedId, &CRRecTranslator::GetNextModifiedId, [&](const char* id) {
            RRETURNCODE r = SeekSyncStatus(bSource, appId, id, linkedAppId);
            if (r == RRET_END_OF_RECORDS) {
                r = addRow(id);
                return r ? r : read(id, app->pNewSet);
            }
            if (r) return r;
            // A record not yet carried is new, whichever list gives it.
            RRECORDSTATUS status{};
            if (GetSideStatus(m_SyncStatusDB, bSource, status) == RRET_SUCCESS &&
                (status == RRS_NEW || !HasCounterpart(m_SyncStatusDB, bSource))) {
                if (status != RRS_NEW) SetSideStatus(m_SyncStatusDB, bSource, RRS_NEW);
                return read(id, app->pNewSet);
            }
            SetSideStatus(m_SyncStatusDB, bSource, RRS_MODIFIED);
            return read(id, app->pModifiedSet);
        });
    if (!rc)
        rc = walk(&CRRecTranslator::GetFirstDeletedId, &CRRecTranslator::GetNextDeletedId, [&](const char* id) {
            const RRETURNCODE r = SeekSyncStatus(bSource, appId, id, linkedAppId);
            if (r == RRET_END_OF_RECORDS) return RRET_SUCCESS;
            return r ? r : MarkRecordDeleted(app, appId, bSource, linkedAppId);
        });
    for (auto it = pending.begin(); !rc && it != pending.end(); ++it) {
        if (qssync::Aborted()) return RRET_FAILURE;
        const char* id = it->first.c_str();
        // Gone: its row is settled with the rows of deleted records below.
        if (reconcile && it->second != RRS_DELETED && !all.count(it->first)) continue;
        if (it->second == RRS_NEW) {
            rc = read(id, app->pNewSet);
        } else if (it->second == RRS_MODIFIED) {
            rc = read(id, app->pModifiedSet);
        } else {
            rc = SeekSyncStatus(bSource, appId, id, linkedAppId);
            if (rc == RRET_END_OF_RECORDS) rc = RRET_SUCCESS;
            else if (!rc) rc = MarkRecordDeleted(app, appId, bSource, linkedAppId);
        }
    }
    if (!rc && reconcile) {
        // A record without a row was written by the broken run (or never
        // seen): it is new. A row whose record is gone was deleted by it.
        for (const std::string& id : listed) {
            if (qssync::Aborted()) return RRET_FAILURE;
            rc = SeekSyncStatus(bSource, appId, id.c_str(), linkedAppId);
            if (rc == RRET_SUCCESS) continue;
            if (rc == RRET_END_OF_RECORDS) rc = addRow(id.c_str());
            if (!rc) rc = read(id.c_str(), app->pNewSet);
            if (rc) break;
        }
        if (!rc) rc = m_SyncStatusDB.SetIndex(SideIndex(bSource));
        for (RRETURNCODE more = rc ? RRET_END_OF_RECORDS
                                   : SkipToLinked(m_SyncStatusDB, bSource, linkedAppId, m_SyncStatusDB.Seek(1, appId));
             !rc && more == RRET_SUCCESS;
             more = SkipToLinked(m_SyncStatusDB, bSource, linkedAppId, m_SyncStatusDB.SeekNext())) {
            CString id;
            RRECORDSTATUS status{};
            if (GetSideId(m_SyncStatusDB, bSource, id) || id.IsEmpty() || all.count(id.GetString()) ||
                GetSideStatus(m_SyncStatusDB, bSource, status) || status == RRS_DELETED)
                continue;
            rc = MarkRecordDeleted(app, appId, bSource, linkedAppId);
        }
    }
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
        for (RRETURNCODE more = rc ? RRET_END_OF_RECORDS : from->pModifiedSet->MoveFirst(record);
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
    for (tagRAPPSPECDATA* app : {src, dst}) {
        if (!(app->dwProperties & RTRANS_CHECK_SELECTION)) continue;
        int bFullSync = tuple->nStatus == RSS_FULL_SYNC ? 1 : 0;
        CString selection = Text(app->pAppInfo->Selection);
        CString subSelection = Text(app->pAppInfo->SubSelection);
        auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
        rc = translator->CheckSelection(selection, subSelection, bFullSync, app->pTransParam);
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

    bool prepared = false;
    if (tuple->nStatus == RSS_FULL_SYNC) {
        rc = PrepareFullSync(srcAppId, dstAppId);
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
    // From here on a failure ends both openings.
    const auto fail = [&](RRETURNCODE result) {
        CloseTranslator(src);
        CloseTranslator(dst);
        return result;
    };
    // Either translator may ask for a full synchronisation while it opens:
    // the rows go before any record is listed (both stay opened for
    // changes).
    const auto prepareIfAsked = [&] {
        if (tuple->nStatus != RSS_FULL_SYNC || prepared) return RRET_SUCCESS;
        prepared = true;
        return PrepareFullSync(srcAppId, dstAppId);
    };
    rc = open(src);
    if (rc) return rc;
    rc = prepareIfAsked();
    if (!rc) rc = open(dst);
    if (!rc) rc = prepareIfAsked();
    if (rc) return fail(rc);
    if (g_bEnableLog) LogSyncStatusDB(srcAppId, dstAppId, 0, tuple->nStatus == RSS_FULL_SYNC);

    const auto detect = [&](tagRAPPSPECDATA* app, int appId, int bSource, int linkedAppId) {
        if (app->dwProperties & RTRANS_REPORTS_CHANGES) return GetSyncDataFromTrans(appId, bSource, linkedAppId);
        qssync::StatusList list;
        RRETURNCODE r = GetStatusInfoFromTrans(appId, linkedAppId, list);
        if (!r) r = GetSyncDataFromTrans(appId, bSource, linkedAppId, list);
        return r;
    };
    rc = detect(src, srcAppId, 1, dstAppId);
    if (rc) return fail(rc);
    qssync::ShowLine1(StatusText(qssync::kStrGettingStatus, dstAppId));
    rc = detect(dst, dstAppId, 0, srcAppId);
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
    if (rc) return fail(rc);
    CRTranRec* record = nullptr;
    for (RRETURNCODE more = src->pModifiedSet->MoveFirst(record); more == RRET_SUCCESS;
         more = src->pModifiedSet->MoveNext(record)) {
        if (qssync::Aborted()) return fail(RRET_FAILURE);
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
        rc = m_ConflictDB.AddConflict(srcAppId, dstAppId, id, dstId, srcStatus, dstStatus, possible, action);
        if (rc) return fail(rc);
    }
    for (RRETURNCODE more = dst->pModifiedSet->MoveFirst(record); more == RRET_SUCCESS;
         more = dst->pModifiedSet->MoveNext(record)) {
        if (qssync::Aborted()) return fail(RRET_FAILURE);
        const char* id = nullptr;
        record->GetRecordId(id);
        if (SeekSyncStatus(0, dstAppId, id, srcAppId) != RRET_SUCCESS) continue;
        RRECORDSTATUS srcStatus{}, dstStatus{};
        CString srcId;
        if (m_SyncStatusDB.GetSrcRecStatus(srcStatus) || srcStatus != RRS_DELETED) continue;
        if (m_SyncStatusDB.GetSrcRecId(srcId) || m_SyncStatusDB.GetDstRecStatus(dstStatus)) continue;
        conflictsLogged = 1;
        rc = m_ConflictDB.AddConflict(srcAppId, dstAppId, srcId, id, RRS_DELETED, dstStatus, kDeletedModified, 4);
        if (rc) return fail(rc);
    }
    if (g_bEnableLog) LogSyncConflicts(srcAppId, dstAppId);

    // Deletions to carry, unless a conflict holds the record.
    rc = ClearDeletedRecords(srcAppId);
    if (!rc) rc = ClearDeletedRecords(dstAppId);
    if (rc) return fail(rc);
    for (int bTowardsDst : {1, 0}) {
        tagRAPPSPECDATA* from = bTowardsDst ? src : dst;
        const int toAppId = bTowardsDst ? dstAppId : srcAppId;
        const int fromAppId = bTowardsDst ? srcAppId : dstAppId;
        for (RRETURNCODE more = from->pDeletedSet->MoveFirst(record); more == RRET_SUCCESS;
             more = from->pDeletedSet->MoveNext(record)) {
            if (qssync::Aborted()) return fail(RRET_FAILURE);
            const char* id = nullptr;
            record->GetRecordId(id);
            rc = SeekConflict(!bTowardsDst, toAppId, id, fromAppId);
            if (rc == RRET_SUCCESS) continue;
            if (rc != RRET_END_OF_RECORDS) return fail(rc);
            rc = m_DelConfirmDB.AddDelRecord(toAppId, id, 1);
            if (rc) return fail(rc);
            deletesLogged = 1;
        }
    }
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
