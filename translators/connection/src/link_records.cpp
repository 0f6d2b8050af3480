/*
 * Moves records between callers and the device session, singly or in bulk, and returns 0 on
 * success or an error code. Record ids have a PC form and a device form: reads and modifies
 * translate the id before the session call and back after it, while the AtSyncLimit adds send 0
 * and translate the id the record holds afterwards. Single writes go through PutOne, which tells a
 * refused record from other failures. The first read of a database settles in g_SyncInfo whether
 * its later reads use the bulk copy.
 */
#include <cstring>

#include "qstdask/link.h"
#include "qstdask/regutil.h"
#include "link_internal.h"
#include "trace.h"
#include "win/heap.h"

using qstdask::Trace;
using namespace qstdask::detail;

win::DWORD CVorlenLink::GetRecord(win::HANDLE heap, win::DWORD dbId, _tagTXCDBREC* record) {
    if (win::DWORD rc = IsConnected()) return rc;
    if (!record) return TLV_CONVERSION_FAILED;
    SyncInfoEntry* info = InfoOf(dbId);
    if (info && !info->decided) {
        // Marked before the open is tried: if the open fails, this call returns the error and
        // later calls read record by record instead of trying again.
        info->decided = 1;
        if (BulkReadPays()) {
            if (win::DWORD rc = BatchGetRecordsOpen(dbId)) return rc;
            info->bulkOpen = 1;
        }
    }
    record->dwRecordId = ToDeviceRecId(dbId, record->dwRecordId);
    win::DWORD rc = 0;
    // Ids of 17 and up have no entry, so they are read singly.
    if (info && info->bulkOpen) {
        rc = BatchGetRecordsGetRecord(dbId, record, heap);
    } else {
        _tagTXCDBREC* one[1] = {record};
        win::DWORD converted = 0;
        if (!m_Session.S_TXCGetRecordData(dbId, one, 1, heap, &converted) || converted != 1)
            rc = S_TXCGetErrorInfo();
    }
    // Done on failure too, so the caller gets its record back with a PC id.
    record->dwRecordId = ToPcRecId(dbId, record->dwRecordId);
    return rc;
}

bool CVorlenLink::BulkReadPays() {
    win::DWORD bulk = 0;
    ReadRegDword(TLV_TOLVA_KEY, "RecCntFlag", &bulk);
    return bulk != 0 && m_dwSyncMode != 0;
}

win::DWORD CVorlenLink::GetDBInfomation(win::DWORD dbId, win::HANDLE heap, _tagS_TXCDBINFO& info) {
    info.dwSize = S_TXCDBINFO_SIZE;
    if (!m_Session.S_TXCGetDBInfo(dbId, heap, &info)) return S_TXCGetErrorInfo();
    return 0;
}

win::DWORD CVorlenLink::PutOne(win::DWORD dbId, _tagTXCDBREC* record) {
    ForgetRecIds();
    _tagTXCDBREC* one[1] = {record};
    win::DWORD written = 0;
    const win::BOOL ok = m_Session.S_TXCPutRecordData(dbId, one, 1, &written);
    Trace(5, "<<< Call >>> S_TXCPutRecordData(%lu, %lu) = %d\n", static_cast<unsigned long>(dbId),
          static_cast<unsigned long>(record->dwRecordId), ok);
    // A call that succeeds without writing exactly one record counts as a failure as well.
    if (ok && written == 1) return 0;
    // The device's own answer about this record: out of space, or a store
    // or file error. Any other failure (the line, the session) stays one.
    const win::DWORD code = m_Session.S_TXCGetLastError();
    if (code == 0x10000009 || (code >= 0x10000026 && code <= 0x10000028)) {
        Trace(1, "CVorlenLink::PutOne : the device refused record %lu of database %lu (0x%08lX)\n",
              static_cast<unsigned long>(record->dwRecordId), static_cast<unsigned long>(dbId),
              static_cast<unsigned long>(code));
        // Kept because the return value says only that the record was refused, not which code the
        // device gave.
        m_dwRefusal = code;
        return TLV_RECORD_REFUSED;
    }
    return S_TXCGetErrorInfo();
}

win::DWORD CVorlenLink::AddRecordAtSyncLimit(win::DWORD dbId, _tagTXCDBREC* record, win::DWORD& id) {
    if (win::DWORD rc = IsConnected()) return rc;
    record->dwRecordId = 0;
    if (win::DWORD rc = PutOne(dbId, record)) return rc;
    record->dwRecordId = ToPcRecId(dbId, record->dwRecordId);
    id = record->dwRecordId;
    return 0;
}

win::DWORD CVorlenLink::ModifyRecord(win::DWORD dbId, _tagTXCDBREC* record) {
    if (win::DWORD rc = IsConnected()) return rc;
    record->dwRecordId = ToDeviceRecId(dbId, record->dwRecordId);
    const win::DWORD rc = PutOne(dbId, record);
    record->dwRecordId = ToPcRecId(dbId, record->dwRecordId);
    return rc;
}

win::DWORD CVorlenLink::BatchAddRecordsAtSyncLimit(win::DWORD dbId, std::vector<_tagTXCDBREC*>& records,
                                                   CTlvIdArray& ids) {
    if (win::DWORD rc = IsConnected()) return rc;
    // Grows the array but never shrinks it. If the second of three records fails, ids[0] is set,
    // the later entries stay as they were, and the first record remains written.
    ids.resize(std::max(ids.size(), records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        records[i]->dwRecordId = 0;
        if (win::DWORD rc = PutOne(dbId, records[i])) return rc;
        records[i]->dwRecordId = ToPcRecId(dbId, records[i]->dwRecordId);
        ids[i] = records[i]->dwRecordId;
    }
    return 0;
}

win::DWORD CVorlenLink::BatchModifyRecords(win::DWORD dbId, std::vector<_tagTXCDBREC*>& records, size_t* written) {
    // Cleared before the connection check, so an early return reports no progress.
    if (written) *written = 0;
    if (win::DWORD rc = IsConnected()) return rc;
    PrivateHeap heap;
    win::DWORD* list = nullptr;
    win::DWORD count = 0;
    if (dbId == 16) {
        if (!heap.get()) return TLV_ALLOCATION_FAILED;
        if (!m_Session.S_TXCGetRecordList(dbId, heap.get(), &list, &count)) return S_TXCGetErrorInfo();
    }
    for (_tagTXCDBREC* record : records) {
        // Translated before the lookup, since the list came from the device and holds its form of
        // the ids.
        record->dwRecordId = ToDeviceRecId(dbId, record->dwRecordId);
        // Incoming mail deleted on the device is not written back.
        const bool skip = dbId == 16 && !Contains(list, count, record->dwRecordId);
        const win::DWORD rc = skip ? 0 : PutOne(dbId, record);
        record->dwRecordId = ToPcRecId(dbId, record->dwRecordId);
        if (rc) return rc;
        // Skipped records count too, so the number is a position in the list: 2 means the failure
        // came at records[2].
        if (written) ++*written;
    }
    return 0;
}

win::DWORD CVorlenLink::BatchAddRecords(win::DWORD dbId, std::vector<_tagTXCDBREC*>& records) {
    if (win::DWORD rc = IsConnected()) return rc;
    ForgetRecIds();
    if (!m_Session.S_TXCPutFirstSyncRecordData(dbId, records.data(), static_cast<win::DWORD>(records.size())))
        return S_TXCGetErrorInfo();
    return 0;
}

win::DWORD CVorlenLink::BatchGetRecordsOpen(win::DWORD dbId) {
    m_Session.CashClear();
    // Drops an earlier bulk read of this database before its entry in m_Bulk is replaced.
    BatchGetRecordsClose(dbId);
    Bulk bulk;
    bulk.heap = win::HeapCreate(0, 1, 0);
    if (!bulk.heap) return TLV_ALLOCATION_FAILED;
    if (!m_Session.S_TXCGetFirstSyncRecordData(dbId, &bulk.records, &bulk.count, bulk.heap)) {
        win::HeapDestroy(bulk.heap);
        return S_TXCGetErrorInfo();
    }
    // With no array the count must be 0, or the loop below would read through null.
    if (!bulk.records) bulk.count = 0;
    bulk.byId.reserve(bulk.count);
    for (win::DWORD i = 0; i < bulk.count; ++i) bulk.byId.emplace(bulk.records[i].dwRecordId, i);
    // The heap goes along with the records, which were read into it.
    m_Bulk[dbId] = std::move(bulk);
    return 0;
}
