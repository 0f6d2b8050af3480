// Reading a database's records: the cursor walk (GetFirstRecord,
// GetNextRecord), single records by id, and the record list a batch update
// reads once. A list read is kept only until this object adds or deletes a
// record on the device.
#include "qstdask/recapp.h"

#include <algorithm>
#include <cstring>

#include "link_internal.h"
#include "linkprint.h"
#include "trace.h"

using qstdask::detail::LinkRecord;
using qstdask::detail::PrintOfLink;
using qstdask::detail::PrivateHeap;
using qstdask::detail::SlotNamed;
using qstdask::Trace;

void CVorlenRecApp::ForgetWalk() {
    m_WalkIds.clear();
    m_bWalkIds = false;
}

win::DWORD CVorlenRecApp::BatchIds(const CTlvIdArray*& ids) {
    if (!m_bBatchIds) {
        win::DWORD count = 0;
        m_BatchIds.clear();
        if (win::DWORD rc = m_pLink->GetRecordCount(FukuroId, m_BatchIds, count)) return rc;
        m_bBatchIds = true;
    }
    ids = &m_BatchIds;
    return 0;
}

win::DWORD CVorlenRecApp::BatchRecordCount(win::DWORD& count) {
    m_bBatchIds = false;
    const CTlvIdArray* ids = nullptr;
    if (win::DWORD rc = BatchIds(ids)) return rc;
    count = static_cast<win::DWORD>(ids->size());
    return 0;
}

win::DWORD CVorlenRecApp::Fetch(CVorlenRecord& record, win::DWORD id, CVorlenSyncStateFile::Print* print, bool* held,
                                const std::function<void(const _tagTXCDBREC&, const _tagS_TXCDBINFO&)>& seen) {
    if (held) *held = false;
    PrivateHeap a;
    if (!a.get()) return TLV_HEAP_FAILED;
    _tagTXCDBREC link{TXCDBREC_SIZE, 0, id, nullptr};
    const win::DWORD read = m_pLink->GetRecord(a.get(), FukuroId, &link);
    if (held) *held = read == 0 && link.dwRecordId == id;
    // After a run that broke, a mail written since the engine last stored
    // its rows may have none: the device no longer holding it, it is read
    // as it was written, and either way with the message id it was written
    // with, so that the engine pairs it with the mail it came from.
    const auto& copies = m_StateFile.Copies();
    const auto kept = m_bAfterBrokenRun ? copies.find(id) : copies.end();
    LinkRecord copy;
    const bool written = kept != copies.end() && copy.Read(kept->second, id);
    if (read != 0 || link.dwRecordId != id) {
        if (!written) {
            if (read) return read;
        } else {
            Trace(3, "CVorlenRecApp::Fetch : record %u of database %u read as written\n", static_cast<unsigned>(id),
                  static_cast<unsigned>(FukuroId));
            link = copy.Get();
        }
    }
    PrivateHeap b;
    if (!b.get()) return TLV_HEAP_FAILED;
    _tagS_TXCDBINFO fields{};
    if (win::DWORD rc = m_pLink->GetDBInfomation(FukuroId, b.get(), fields)) return rc;
    if (print) *print = PrintOfLink(FukuroId, link, fields);
    if (seen) seen(link, fields);
    record.SetIdUINT(id);
    record.SetFormattedRecord(FukuroId, &link, &fields);
    if (const win::DWORD at = SlotNamed(fields, "S_MAILID"); written && at < copy.Get().dwFieldCount) {
        const _tagTXCDBFIELD& slot = copy.Get().pFields[at];
        const bool given = slot.pData && slot.dwLength != TXCFIELD_NOT_GIVEN;
        const std::string text = given ? std::string(reinterpret_cast<const char*>(slot.pData),
                                                     strnlen(reinterpret_cast<const char*>(slot.pData), slot.dwLength))
                                       : std::string();
        record.SetFieldData(vfield::MAIL_ID, 1, text.c_str());
    }
    if (!b.Destroy() || !a.Destroy()) return TLV_HEAP_FAILED;
    return 0;
}

win::DWORD CVorlenRecApp::GetFirstRecord(CVorlenRecord& record) {
    CTlvIdArray ids;
    win::DWORD count = 0;
    ForgetWalk();
    if (win::DWORD rc = m_pLink->GetRecordCount(FukuroId, ids, count)) return rc;
    m_dwCount = count;
    m_dwCursor = 0;
    m_WalkIds = std::move(ids);
    m_bWalkIds = true;
    return GetNextRecord(record);
}

win::DWORD CVorlenRecApp::GetNextRecord(CVorlenRecord& record) {
    ++m_dwCursor;
    if (m_dwCursor > m_dwCount) return TLV_NO_MORE_RECORDS;
    win::DWORD id = 0;
    if (m_bWalkIds && m_dwCursor <= m_WalkIds.size()) {
        id = m_WalkIds[m_dwCursor - 1];   // nothing was written since the walk began
    } else if (win::DWORD rc = m_pLink->GetRecIdByNumber(FukuroId, m_dwCursor, id)) {
        return rc;
    }
    return Fetch(record, id);
}

win::DWORD CVorlenRecApp::GetRecord(CVorlenRecord& record, win::DWORD id) {
    if (!m_bFirstRead) {
        m_bFirstRead = true;
        const int total = static_cast<int>(m_Changed.size());
        int current = 0;
        Progress(total, 0);
        while (current < total) {
            current += std::min(5, total - current);
            Progress(total, current);
            if (Aborted()) return TLV_USER_ABORT;
        }
        Progress(0, 0);
        m_Changed.clear();
    }
    CVorlenSyncStateFile::Print print{};
    const win::DWORD rc = Fetch(record, id, &print);
    if (rc == 0) m_Prints[id] = print;
    return rc;
}

win::DWORD CVorlenRecApp::GetRecordCount(win::DWORD& count) {
    CTlvIdArray ids;
    return m_pLink->GetRecordCount(FukuroId, ids, count);
}
