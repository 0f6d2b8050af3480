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
#include <new>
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
    list.Clear();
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
    try {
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
            const char* idText = id;
            const char* stampText = stamp;
            if (!list.Add(idText, std::strlen(idText), stampText, std::strlen(stampText))) throw std::bad_alloc();
            if (!rc) {
                rc = translator->MoveNext();
                ended = rc == RRET_END_OF_RECORDS;
            }
        }
        if (ended) list.MakeIndex();
    } catch (const std::bad_alloc&) {
        QS_TRACE(1, "CRSyncEngine::GetStatusInfoFromTrans : Low memory. Unable to allocate required memory\n");
        SetLastQuenError(QERR_LOW_MEMORY);
        return RRET_FAILURE;
    }
    if (!ended) {
        LogFatalTransError(translator);
        return rc;
    }
    QS_TRACE(5, "Exit CRSyncEngine::GetStatusInfoFromTrans\n");
    return RRET_SUCCESS;
}

namespace {

constexpr uint32_t kNone = qssync::StatusList::kNone;

}  // namespace

// One detection by stamps of one side of a pair.
class CRStampDetection {
public:
    CRStampDetection(CRSyncEngine& engine, tagRAPPSPECDATA* app, int appId, int bSource, int linkedAppId,
                     const qssync::StatusList& list)
        : m_engine(engine),
          m_rows(engine.m_SyncStatusDB),
          m_app(app),
          m_appId(appId),
          m_bSource(bSource),
          m_linkedAppId(linkedAppId),
          m_list(list),
          m_changed(list.Size(), false) {}

    // This side's rows of the pair, in the order they were added, so that
    // the first row of an id comes first: a record is looked at further
    // unless the first row of its id is unchanged with the record's stamp.
    // After a record of an id is looked at, that row no longer counts as
    // unchanged for a second record of the same id. Rows with an id no
    // record has are the deleted ones.
    RRETURNCODE FindChanges();
    // The records that changed, or have no row yet, in the translator's
    // order, each read and its row marked.
    RRETURNCODE ReadChangedRecords();
    // Rows whose record this side no longer has, every row of such an id.
    RRETURNCODE MarkGoneRecords();

private:
    // One record's row marked new or modified (or found unchanged after
    // all); the stored stamp stays until the update stores the new one.
    RRETURNCODE ReadChangedRecord(size_t i);
    RRETURNCODE Read(const char* id, const char* stamp, CRTranDB* target);

    CRSyncEngine& m_engine;
    CRSyncStatusDB& m_rows;
    tagRAPPSPECDATA* m_app;
    const int m_appId;
    const int m_bSource;
    const int m_linkedAppId;
    const qssync::StatusList& m_list;
    std::vector<bool> m_changed;
    std::vector<std::string> m_gone;
    CString m_stored;
    const qssync::CountLine m_line{qssync::kStrRecordsRead};
    int m_count = 0;
};

RRETURNCODE CRStampDetection::Read(const char* id, const char* stamp, CRTranDB* target) {
    const RRETURNCODE r = m_engine.GetRecordFromTransForSync(m_appId, m_linkedAppId, id, stamp, target);
    if (!r) m_line.Show(++m_count);
    return r;
}

RRETURNCODE CRStampDetection::FindChanges() {
    const size_t total = m_list.Size();
    std::vector<bool> hasRow(total, false);
    uint32_t expect = 0;
    RRETURNCODE rc = m_rows.SetIndex(SideIndex(m_bSource));
    if (!rc)
        rc = m_rows.Scan(
            1, m_appId, CRDBKey(),
            {OtherAppColumn(m_bSource), m_bSource ? "SrcRecId" : "DstRecId",
             m_bSource ? "SrcRecStatus" : "DstRecStatus", m_bSource ? "SrcRecModInfo" : "DstRecModInfo"},
            [&](const CRDBScanRow& row) {
                const int other = row.GetInt(0);
                if (other != m_linkedAppId && other != 0) return true;
                const std::string_view id = row.GetText(1);
                // The rows were mostly added in the translator's order: the
                // record after the last one found is tried before the table.
                uint32_t first = kNone;
                if (expect < total && m_list.Head(expect) == expect && m_list.Id(expect) == id)
                    first = expect;
                else
                    first = m_list.Find(id);
                if (first != kNone) expect = first + 1;
                if (first == kNone) {
                    if (!id.empty()) m_gone.emplace_back(id);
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
                        m_stored = CString(stamp.data(), static_cast<int>(stamp.size()));
                        unchanged =
                            qssync::ReadSpilledValue(m_rows, qssync::kModInfoSpill, m_stored) == RRET_SUCCESS;
                        stamp = std::string_view(m_stored.GetString(), static_cast<size_t>(m_stored.GetLength()));
                    }
                }
                const auto same = [&](std::string_view other) {
                    return other.size() == stamp.size() && strncasecmp(stamp.data(), other.data(), stamp.size()) == 0;
                };
                for (uint32_t i = first; i != kNone; i = m_list.NextSame(i)) {
                    if (unchanged && same(m_list.StampText(i))) continue;
                    m_changed[i] = true;
                    unchanged = false;
                }
                return true;
            },
            true);
    if (rc) return rc;
    // Records without a row, every one of their id.
    for (size_t i = 0; i < total; ++i)
        if (!hasRow[m_list.Head(i)]) m_changed[i] = true;
    // The deleted ids in the index's order (bytes compared as unsigned),
    // each once.
    std::sort(m_gone.begin(), m_gone.end());
    m_gone.erase(std::unique(m_gone.begin(), m_gone.end()), m_gone.end());
    return RRET_SUCCESS;
}

RRETURNCODE CRStampDetection::ReadChangedRecords() {
    for (size_t i = 0; i < m_list.Size(); ++i) {
        if (!m_changed[i]) continue;
        if (qssync::Aborted()) return RRET_FAILURE;
        const RRETURNCODE rc = ReadChangedRecord(i);
        if (rc) return rc;
    }
    qssync::ShowLine2("");
    return RRET_SUCCESS;
}

RRETURNCODE CRStampDetection::ReadChangedRecord(size_t i) {
    const std::string id(m_list.Id(i));
    const char* stamp = m_list.Stamp(i);
    RRETURNCODE rc = m_engine.SeekSyncStatus(m_bSource, m_appId, id.c_str(), m_linkedAppId);
    if (rc == RRET_END_OF_RECORDS) {
        rc = Read(id.c_str(), stamp, m_app->pNewSet);
        if (!rc)
            rc = m_bSource ? m_rows.AddSyncStatus(m_appId, m_linkedAppId, id.c_str(), nullptr, RRS_NEW,
                                                  RRS_NOT_CHANGED, stamp, nullptr)
                           : m_rows.AddSyncStatus(m_linkedAppId, m_appId, nullptr, id.c_str(), RRS_NOT_CHANGED,
                                                  RRS_NEW, nullptr, stamp);
        return rc;
    }
    if (rc) return rc;
    RRECORDSTATUS status{};
    if (GetSideStatus(m_rows, m_bSource, status)) return RRET_SUCCESS;
    switch (status) {
    case RRS_NOT_CHANGED:
    case RRS_MODIFIED: {
        rc = m_bSource ? m_rows.GetSrcRecModInfo(m_stored) : m_rows.GetDstRecModInfo(m_stored);
        if (rc) return rc;
        if (!HasCounterpart(m_rows, m_bSource)) {
            // Nothing on the other side yet: a new record.
            SetSideStatus(m_rows, m_bSource, RRS_NEW);
            rc = Read(id.c_str(), stamp, m_app->pNewSet);
        } else if (strcasecmp(m_stored, stamp) == 0) {
            if (status == RRS_MODIFIED) SetSideStatus(m_rows, m_bSource, RRS_NOT_CHANGED);
        } else {
            // The stored stamp stays until the update stores the new one.
            SetSideStatus(m_rows, m_bSource, RRS_MODIFIED);
            rc = Read(id.c_str(), stamp, m_app->pModifiedSet);
        }
        break;
    }
    case RRS_NEW: rc = Read(id.c_str(), stamp, m_app->pNewSet); break;
    case RRS_DELETED:
        SetSideStatus(m_rows, m_bSource, RRS_NEW);
        rc = Read(id.c_str(), stamp, m_app->pNewSet);
        break;
    }
    return rc;
}

RRETURNCODE CRStampDetection::MarkGoneRecords() {
    for (const std::string& id : m_gone) {
        for (RRETURNCODE more = m_engine.SeekSyncStatus(m_bSource, m_appId, id.c_str(), m_linkedAppId);
             more == RRET_SUCCESS; more = SkipToLinked(m_rows, m_bSource, m_linkedAppId, m_rows.SeekNext())) {
            if (qssync::Aborted()) return RRET_FAILURE;
            const RRETURNCODE rc = m_engine.MarkRecordDeleted(m_app, m_appId, m_bSource, m_linkedAppId);
            if (rc) return rc;
        }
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
    CRStampDetection detection(*this, app, appId, bSource, linkedAppId, list);
    rc = detection.FindChanges();
    if (!rc) rc = detection.ReadChangedRecords();
    if (!rc) rc = detection.MarkGoneRecords();
    if (rc) return rc;
    QS_TRACE(5, "Exit CRSyncEngine::GetSyncDataFromTrans\n");
    return RRET_SUCCESS;
}
