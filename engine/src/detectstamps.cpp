// Change detection by stamps, for translators that keep no list of their
// own changes: every record's id and stamp is listed and compared with this
// side's rows.
// Invariant: a row's stored stamp stays the old one until the write that
// carries the change stores the new one, so a change not carried is found
// again by the next run.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <strings.h>
#include <utility>
#include <vector>

#include "qssync/errors.h"
#include "spill.h"
#include "statusrows.h"
#include "steps.h"
#include "working.h"

using qssync::GetSideStatus;
using qssync::HasCounterpart;
using qssync::OtherAppColumn;
using qssync::SetSideStatus;
using qssync::SideIndex;
using qssync::SkipToLinked;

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
