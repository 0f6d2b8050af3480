/*
 * Runs the device link for the translator: connection, sync contract, change lists, record
 * deletion and copies out of a bulk read. Device calls go through m_Session, usually after an
 * IsConnected check, and a failed S_TXC call is turned into a TLV code by S_TXCGetErrorInfo.
 * Record ids may differ between device and PC, so lists are converted on the way in and out. The
 * sync state per database is also kept in the registry, and m_bPcIdDiffer links the two by
 * recording whether the device's target id is another PC's. Methods return 0 for success, so a
 * nonzero result is passed straight up.
 */
#include "qstdask/link.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "qstdask/regkeys.h"
#include "qstdask/regutil.h"
#include "link_internal.h"
#include "trace.h"
#include "win/heap.h"

using qstdask::Trace;
using namespace qstdask::detail;

namespace qstdask::detail {
SyncInfoEntry g_SyncInfo[17];
}

namespace {

// Added to a device record id to form the PC id in databases where HasIdOffset holds: device id 5
// is 0x10000005 on the PC.
constexpr win::DWORD kIdOffset = 0x10000000;
constexpr const char* kDefaultPcId = "0000000000000001";

// Only these four databases have a registry value; for others the result is null, which callers
// must handle before using it as a name.
const char* SyncStateValue(win::DWORD dbId) {
    switch (dbId) {
    case 7: return "SyncStateContact";
    case 1: return "SyncStateSchedule";
    case 6: return "SyncStateToDo";
    case 15: return "SyncStateMail";
    default: return nullptr;
    }
}

// Lower-case letters give -1, so WriteSyncMacId converts its text to upper case before calling
// this.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads exactly 8 bytes and gives 16 lower-case hex digits, so bytes 0x1A, 0x2B start the text
// "1a2b". Longer id buffers, such as the 20 bytes in ContractIds, are used only up to the eighth
// byte.
CString MachineIdText(const win::BYTE* id) {
    CString text;
    for (int i = 0; i < 8; ++i) {
        CString part;
        part.Format("%02x", id[i]);
        text += part;
    }
    return text;
}

CVorlenLink::CVorlenLink() {
    GetRecordDataForSyncInit();
    Trace(5, "$$$$$ CVorlenLink Constructed!! $$$$$\n");
}

CVorlenLink::~CVorlenLink() {
    // The bulk reads hold heap handles that are destroyed explicitly, so any still open have to be
    // closed here.
    BatchGetRecordsClose();
    Trace(5, "$$$$$ CVorlenLink Destructed!! $$$$$\n");
}

// ---- Ids

win::DWORD CVorlenLink::ToDeviceRecId(win::DWORD dbId, win::DWORD id) { return HasIdOffset(dbId) ? id - kIdOffset : id; }
win::DWORD CVorlenLink::ToPcRecId(win::DWORD dbId, win::DWORD id) { return HasIdOffset(dbId) ? id + kIdOffset : id; }
// Converts in place: the caller's own array changes, so callers that lend their ids convert them
// back with ToPcRecIds.
void CVorlenLink::ToDeviceRecIds(win::DWORD dbId, CTlvIdArray& ids) {
    for (win::DWORD& id : ids) id = ToDeviceRecId(dbId, id);
}
void CVorlenLink::ToPcRecIds(win::DWORD dbId, CTlvIdArray& ids) {
    for (win::DWORD& id : ids) id = ToPcRecId(dbId, id);
}

win::DWORD CVorlenLink::GetRecordDataForSyncInit() {
    // The table is global, not a member, so constructing a link clears the entries for the whole
    // process.
    std::memset(g_SyncInfo, 0, sizeof g_SyncInfo);
    return 0;
}

win::DWORD CVorlenLink::S_TXCGetErrorInfo() {
    // Reads the session's last error, so it has to be called right after the failed call, before
    // another session call can replace the code.
    const win::DWORD error = m_Session.S_TXCGetLastError();
    win::DWORD result;
    if (error == 0x10000001)
        result = TLV_LINK_ABORTED;
    else if (error == 0x10000004)
        result = TLV_LINK_CANCELLED;
    else if (error == 0x10000006 || error == 0x10000015)
        result = TLV_LINK_PASSWORD;
    else if (error == 0x10000012 || error == 0x10000013)
        result = TLV_LINK_BUSY;
    else
        // Every other link code, and a failure that recorded none, is a
        // link failure: a failed call never reads as success.
        result = TLV_LINK_FAILED;
    Trace(1, "CVorlenLink::S_TXCGetErrorInfo : link error 0x%08lX gives %lu\n", static_cast<unsigned long>(error),
          static_cast<unsigned long>(result));
    return result;
}

// ---- Connection

win::DWORD CVorlenLink::Initialize() {
    Trace(5, "--- Enter --- CVorlenLink::Initialize\n");
    // Forgetting the last written id makes the next WriteSyncMacId go to the device again, even
    // when the link is already connected and the rest of this method is skipped.
    m_csLastPcIdWritten.Empty();
    ForgetRecIds();
    if (m_bConnected) return 0;
    if (win::DWORD rc = m_Session.CheckNoExplorer(false)) return rc;
    if (win::DWORD rc = m_Session.Open()) return rc;
    // Set only once Open has succeeded, so a failed attempt can simply be repeated.
    m_bConnected = true;
    return 0;
}

win::DWORD CVorlenLink::Uninitialize() {
    Trace(5, "<<< Call >>> DisconnectVorlen\n");
    m_Session.DisconnectVorlen();
    m_bConnected = false;
    ForgetRecIds();
    return 0;
}

// Returns 0 when connected, not true, which is why callers return on a nonzero result. It asks the
// session for its present status instead of relying on m_bConnected.
win::DWORD CVorlenLink::IsConnected() { return m_Session.RefreshStatus(0) == 256 ? 0 : TLV_NOT_CONNECTED; }

win::DWORD CVorlenLink::UnlockTerm() { return m_Session.UnlockTerm(); }

// ---- Machine ids and the contract

CString CVorlenLink::GetPCMachineId() {
    CString id = CVorlenLinkSession::GetPCMachineIdText();
    // An id that is not hexadecimal (the script engine writes it) counts
    // as missing, so that no garbage reaches the device's contract.
    for (int i = 0; i < id.GetLength(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(id[i]))) id = kDefaultPcId;
    // Padding on the left and keeping the last 16 digits gives a fixed length: "1A2B" becomes
    // "0000000000001a2b", and a longer id loses its leading digits.
    CString padded = CString("0000000000000000") + id;
    padded = padded.Right(16);
    padded.MakeLower();
    // An empty id passes the digit check and pads to zeros only, so it gets the default here.
    if (padded == "0000000000000000") padded = kDefaultPcId;
    return padded;
}

// Asks about a single database. idSize applies to both id buffers, so deviceId and targetId must
// each have at least that many bytes.
win::DWORD CVorlenLink::ContractInfo(win::DWORD dbId, win::BYTE* deviceId, win::BYTE* targetId, win::BYTE* data,
                                     win::DWORD idSize, win::DWORD dataSize, win::BYTE* mode) {
    win::DWORD ids[1] = {dbId};
    const win::BOOL ok =
        m_Session.S_TXCGetSyncContractInfo(ids, 1, deviceId, idSize, targetId, idSize, data, dataSize, mode);
    Trace(5, "<<< Call >>> S_TXCGetSyncContractInfo(%lu) = %d\n", static_cast<unsigned long>(dbId), ok);
    return ok ? 0 : S_TXCGetErrorInfo();
}

// Either output may be null when the caller wants only the other id; both come from the contract
// of database 7.
win::DWORD CVorlenLink::ContractIds(CString* device, CString* target) {
    if (win::DWORD rc = IsConnected()) return rc;
    win::BYTE deviceId[20] = {}, targetId[20] = {}, data[68] = {}, mode[1] = {};
    if (win::DWORD rc = ContractInfo(7, deviceId, targetId, data, 20, 68, mode)) return rc;
    if (device) *device = MachineIdText(deviceId);
    if (target) *target = MachineIdText(targetId);
    return 0;
}

win::DWORD CVorlenLink::GetTermMacId2(CString& id) { return ContractIds(&id, nullptr); }

win::DWORD CVorlenLink::GetTergetMacId(CString& id) { return ContractIds(nullptr, &id); }

win::DWORD CVorlenLink::GetTermMacId(CString& id) {
    if (win::DWORD rc = GetTermMacId2(id)) return rc;
    // Compares the target id before any write below, so m_bPcIdDiffer describes the device as it
    // was found.
    if (win::DWORD rc = CheckPcIdState()) return rc;
    if (id == "0000000000000000") {
        if (win::DWORD rc = InitializeSyncContract(0)) return rc;
        return GetTermMacId2(id);
    }
    return 0;
}

win::DWORD CVorlenLink::InitializeSyncContract(win::BYTE doRevoke) {
    Trace(5, "--- Enter --- CVorlenLink::InitializeSyncContract : %d\n", doRevoke);
    return WriteSyncMacId(GetPCMachineId());
}

win::DWORD CVorlenLink::WriteSyncMacId(const CString& pcId) {
    if (win::DWORD rc = IsConnected()) return rc;
    // The same id is written to the device once per Initialize; repeated calls stop here.
    if (!m_csLastPcIdWritten.IsEmpty() && m_csLastPcIdWritten == pcId) return 0;
    win::BYTE device[8] = {}, target[8] = {}, data[32] = {}, mode[1] = {};
    // The contract data is read first because the set call below takes it along with the new id,
    // and this hands back what the device already holds.
    if (win::DWORD rc = ContractInfo(7, device, target, data, 8, 32, mode)) return rc;
    CString upper = pcId;
    upper.MakeUpper();
    win::BYTE id[8] = {};
    // Two digits make one byte: "1A2B" gives 0x1A and 0x2B, and the remaining bytes stay 0. The
    // bound on 2 * i + 1 keeps a short text from being read past its end.
    for (int i = 0; i < 8 && 2 * i + 1 < upper.GetLength(); ++i) {
        const int hi = HexDigit(upper[2 * i]), lo = HexDigit(upper[2 * i + 1]);
        id[i] = static_cast<win::BYTE>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
    }
    const win::BOOL ok = m_Session.S_TXCSetSyncTargetMacID(id, data);
    Trace(5, "<<< Call >>> S_TXCSetSyncTargetMacID(%s) = %d\n", static_cast<const char*>(pcId), ok);
    if (!ok) return S_TXCGetErrorInfo();
    // Remembered only after a successful write, so a failed one is tried again next time.
    m_csLastPcIdWritten = pcId;
    return 0;
}

win::DWORD CVorlenLink::GetDBSyncMode(win::DWORD dbId, win::BYTE& state) {
    if (win::DWORD rc = IsConnected()) return rc;
    win::BYTE device[20] = {}, target[20] = {}, data[68] = {}, mode[1] = {};
    if (win::DWORD rc = ContractInfo(dbId, device, target, data, 20, 68, mode)) return rc;
    state = mode[0];
    return 0;
}

win::DWORD CVorlenLink::WriteSyncContract(win::DWORD dbId) {
    if (win::DWORD rc = IsConnected()) return rc;
    // Value 1 never triggers the reset of all databases in StoreRegistrySyncState. The flag is
    // cleared next, so a later store of 0 touches only its own database.
    const win::DWORD stored = StoreRegistrySyncState(dbId, 1);
    m_bPcIdDiffer = false;
    if (stored) return stored;
    win::BYTE mode = 0;
    if (win::DWORD rc = GetDBSyncMode(dbId, mode)) return rc;
    // Mode 0 means the database is not yet set to sync on the device. The PC id is written before
    // the mode is switched on, and a database already switched on is left alone.
    if (mode == 0) {
        if (win::DWORD rc = InitializeSyncContract(0)) return rc;
        win::DWORD ids[1] = {dbId};
        if (!m_Session.S_TXCSetDBSyncMode(1, ids, 1)) return S_TXCGetErrorInfo();
    }
    return 0;
}

// Changes only the device's mode, and only if it is not already 0; the registry state is not
// touched here.
win::DWORD CVorlenLink::RemoveSyncContract(win::DWORD dbId) {
    if (win::DWORD rc = IsConnected()) return rc;
    win::BYTE mode = 0;
    if (win::DWORD rc = GetDBSyncMode(dbId, mode)) return rc;
    if (mode != 0) {
        win::DWORD ids[1] = {dbId};
        if (!m_Session.S_TXCSetDBSyncMode(0, ids, 1)) return S_TXCGetErrorInfo();
    }
    return 0;
}

win::DWORD CVorlenLink::CheckPcIdState() {
    CString target;
    if (win::DWORD rc = GetTergetMacId(target)) return rc;
    m_bPcIdDiffer = target.CompareNoCase(GetPCMachineId()) != 0;
    return 0;
}

// A state never stored (no key or no value yet) is 0, "not synchronised
// from this PC", and its key is made; a value that exists and cannot be
// read is a failure.
win::DWORD CVorlenLink::ReadRegistrySyncState(win::DWORD dbId, win::DWORD& value) {
    const char* name = SyncStateValue(dbId);
    // Without a registry value the call succeeds and leaves value as it was, so callers should
    // initialise it.
    if (!name) return 0;
    if (!RegValueExists(TLV_TOLVA_KEY, name)) {
        value = 0;
        return CreateRegKeyPath(TLV_TOLVA_KEY) == 0 ? 0 : TLV_REGISTRY_FAILED;
    }
    return ReadRegDword(TLV_TOLVA_KEY, name, &value) == 0 ? 0 : TLV_REGISTRY_FAILED;
}

win::DWORD CVorlenLink::StoreRegistrySyncState(win::DWORD dbId, win::DWORD value) {
    // When the device belongs to another PC, clearing one database clears all four: a call for 7
    // with value 0 also writes 0 for 1, 6 and 15. Otherwise only the matching value is written.
    const bool resetAll = m_bPcIdDiffer && value == 0;
    if (CreateRegKeyPath(TLV_TOLVA_KEY) != 0) return TLV_REGISTRY_FAILED;
    for (win::DWORD db : {7u, 1u, 6u, 15u}) {
        if (db != dbId && !resetAll) continue;
        if (WriteRegDword(TLV_TOLVA_KEY, SyncStateValue(db), value) != 0) return TLV_REGISTRY_FAILED;
    }
    // Cleared only after every write has succeeded, so a reset that failed part way is repeated by
    // the next store of 0.
    if (resetAll) m_bPcIdDiffer = false;
    return 0;
}

// Returns 0 only when the registered name is exactly "QcEud". Callers then drop the record ids of
// database 16.
int CVorlenLink::IsOtherMailTranslator() {
    CString name;
    ReadRegString(TLV_AUTODETECT_KEY, "MailTransrator", name, 260);
    return name == "QcEud" ? 0 : 1;
}

// ---- Dirty state

win::DWORD CVorlenLink::GetDirtyStateAndSyncLimit(bool fullSync, win::DWORD dbId, CTlvIdArray& newIds,
                                                  CTlvIdArray& modifiedIds, CTlvIdArray& deletedIds) {
    if (win::DWORD rc = IsConnected()) return rc;
    // A full sync reports every record as new and leaves modifiedIds and deletedIds as the caller
    // passed them.
    if (fullSync) {
        win::DWORD count = 0;
        if (win::DWORD rc = GetRecordCount(dbId, newIds, count)) return rc;
        if (dbId == 16 && IsOtherMailTranslator() == 0) newIds.clear();
        return 0;
    }
    PrivateHeap heap;
    if (!heap.get()) return TLV_ALLOCATION_FAILED;
    win::DWORD *n = nullptr, *m = nullptr, *d = nullptr;
    win::DWORD nc = 0, mc = 0, dc = 0;
    const win::BOOL ok = m_Session.S_TXCGetAllSyncRecordList(dbId, heap.get(), &n, &nc, &m, &mc, &d, &dc);
    Trace(5, "<<< Call >>> S_TXCGetAllSyncRecordList(%lu) = %d : %lu %lu %lu\n", static_cast<unsigned long>(dbId),
          ok, static_cast<unsigned long>(nc), static_cast<unsigned long>(mc), static_cast<unsigned long>(dc));
    if (!ok) return S_TXCGetErrorInfo();
    // For databases 15 and 16 only new records are reported; their modified and deleted lists are
    // discarded.
    if (dbId == 16) {
        if (IsOtherMailTranslator() == 0) nc = 0;
        mc = dc = 0;
    } else if (dbId == 15) {
        mc = dc = 0;
    }
    // The lists live in the private heap, so they are copied out before Destroy. A null list
    // counts as empty whatever its count says.
    newIds.assign(n, n + (n ? nc : 0));
    modifiedIds.assign(m, m + (m ? mc : 0));
    deletedIds.assign(d, d + (d ? dc : 0));
    if (!heap.Destroy()) return TLV_ALLOCATION_FAILED;
    ToPcRecIds(dbId, newIds);
    ToPcRecIds(dbId, modifiedIds);
    ToPcRecIds(dbId, deletedIds);
    return 0;
}

win::DWORD CVorlenLink::UpdateDirtyState(win::DWORD dbId, CTlvIdArray& ids) {
    if (win::DWORD rc = IsConnected()) return rc;
    // The session expects device ids, so the caller's array is converted for the loop and turned
    // back once all calls have succeeded.
    ToDeviceRecIds(dbId, ids);
    for (win::DWORD id : ids) {
        if (!m_Session.S_TXCCleanUpSyncState(dbId, id)) return S_TXCGetErrorInfo();
    }
    ToPcRecIds(dbId, ids);
    return 0;
}

win::DWORD CVorlenLink::UpdateAllDirtyState(win::DWORD dbId) {
    if (win::DWORD rc = IsConnected()) return rc;
    // A bulk read still open on this database is closed before its sync state is cleaned up.
    // InfoOf can give null, hence the check.
    if (SyncInfoEntry* info = InfoOf(dbId); info && info->bulkOpen) {
        BatchGetRecordsClose(dbId);
        info->bulkOpen = 0;
    }
    if (!m_Session.S_TXCCleanUpAllSyncState(dbId)) return S_TXCGetErrorInfo();
    return 0;
}

// ---- Records

win::DWORD CVorlenLink::GetRecordCount(win::DWORD dbId, CTlvIdArray& ids, win::DWORD& count) {
    if (win::DWORD rc = IsConnected()) return rc;
    PrivateHeap heap;
    if (!heap.get()) return TLV_ALLOCATION_FAILED;
    win::DWORD* list = nullptr;
    win::DWORD n = 0;
    const win::BOOL ok = m_Session.S_TXCGetRecordList(dbId, heap.get(), &list, &n);
    if (ok) {
        // Copied out before the heap goes, and the count is taken from the copy, so a null list
        // gives 0.
        ids.assign(list, list + (list ? n : 0));
        count = static_cast<win::DWORD>(ids.size());
    }
    if (!heap.Destroy()) return TLV_ALLOCATION_FAILED;
    ToPcRecIds(dbId, ids);
    return ok ? 0 : S_TXCGetErrorInfo();
}

// Numbers start at 1. The id list is fetched on first use and then kept, so numbering stays steady
// between calls until ForgetRecIds. With three records, n = 3 gives the last, while 0 and 4 give
// TLV_LINK_FAILED.
win::DWORD CVorlenLink::GetRecIdByNumber(win::DWORD dbId, win::DWORD n, win::DWORD& id) {
    auto it = m_RecIds.find(dbId);
    if (it == m_RecIds.end()) {
        CTlvIdArray ids;
        win::DWORD count = 0;
        if (win::DWORD rc = GetRecordCount(dbId, ids, count)) return rc;
        // A cached list could answer without the device, so the other branch checks the connection
        // itself; here GetRecordCount has already done so.
        it = m_RecIds.emplace(dbId, std::move(ids)).first;
    } else if (win::DWORD rc = IsConnected()) {
        return rc;
    }
    const CTlvIdArray& ids = it->second;
    if (n == 0 || n > ids.size()) return TLV_LINK_FAILED;
    id = ids[n - 1];
    return 0;
}

win::DWORD CVorlenLink::BatchDeleteRecords(win::DWORD dbId, CTlvIdArray& ids) {
    if (win::DWORD rc = IsConnected()) return rc;
    // Deleting shifts the record numbers, so the lists cached for GetRecIdByNumber are dropped
    // first, whatever the outcome below.
    ForgetRecIds();
    const bool mail = dbId == 15 || dbId == 16;
    PrivateHeap heap;
    win::DWORD *list = nullptr, *n = nullptr, *m = nullptr, *d = nullptr;
    win::DWORD count = 0, nc = 0, mc = 0, dc = 0;
    if (mail) {
        if (!heap.get()) return TLV_ALLOCATION_FAILED;
        if (!m_Session.S_TXCGetRecordList(dbId, heap.get(), &list, &count) ||
            !m_Session.S_TXCGetAllSyncRecordList(dbId, heap.get(), &n, &nc, &m, &mc, &d, &dc))
            return S_TXCGetErrorInfo();
    }
    ToDeviceRecIds(dbId, ids);
    for (win::DWORD id : ids) {
        // Mail ids that the device lists neither as present nor as deleted are skipped instead of
        // failing the batch. The device's lists hold device ids, so the conversion above has to
        // come first.
        if (mail && !Contains(list, count, id) && !Contains(d, dc, id)) continue;
        if (!m_Session.S_TXCDeleteRecordData(dbId, id)) return S_TXCGetErrorInfo();
    }
    ToPcRecIds(dbId, ids);
    return 0;
}

win::DWORD CVorlenLink::DeleteAllRecords(win::DWORD dbId) {
    if (win::DWORD rc = IsConnected()) return rc;
    ForgetRecIds();
    if (!m_Session.S_TXCDeleteAllRecordData(dbId)) return S_TXCGetErrorInfo();
    return 0;
}

// ---- Bulk transfer

win::DWORD CVorlenLink::BatchGetRecordsGetRecord(win::DWORD dbId, _tagTXCDBREC* record, win::HANDLE heap) {
    // Needs an open bulk read and record->dwRecordId filled in. The record is copied into the
    // caller's heap, so it stays usable after BatchGetRecordsClose, and *record is changed only on
    // success.
    const auto it = m_Bulk.find(dbId);
    if (it == m_Bulk.end()) return TLV_NOT_IN_BULK_READ;
    const Bulk& bulk = it->second;
    const auto at = bulk.byId.find(record->dwRecordId);
    if (at == bulk.byId.end()) return TLV_NOT_IN_BULK_READ;
    const _tagTXCDBREC* found = &bulk.records[at->second];
    const win::DWORD n = found->dwFieldCount;
    // At least one slot is requested, so a record with no fields still gets a usable pointer.
    auto* slots = static_cast<_tagTXCDBFIELD*>(win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, sizeof(_tagTXCDBFIELD) * (n ? n : 1)));
    if (!slots) return TLV_ALLOCATION_FAILED;
    for (win::DWORD i = 0; i < n; ++i) {
        const _tagTXCDBFIELD& from = found->pFields[i];
        // Size and length are copied even when there is no data, so the caller still sees
        // TXCFIELD_NOT_GIVEN; the check below keeps that marker from being used as a byte count.
        slots[i] = {from.dwSize, from.dwLength, nullptr};
        // An absent field has no data to copy.
        if (from.dwLength == 0 || from.dwLength == TXCFIELD_NOT_GIVEN || !from.pData) continue;
        // One byte more than the length holds a closing zero: 5 bytes of data take 6, and dwLength
        // stays 5.
        auto* data = static_cast<win::BYTE*>(win::HeapAlloc(heap, 0, from.dwLength + 1));
        if (!data) return TLV_ALLOCATION_FAILED;
        std::memcpy(data, from.pData, from.dwLength);
        data[from.dwLength] = 0;
        slots[i].pData = data;
    }
    record->dwFieldCount = n;
    record->pFields = slots;
    return 0;
}

// Does nothing if no bulk read is open for the database. It leaves bulkOpen alone, which is why
// UpdateAllDirtyState resets that itself.
void CVorlenLink::BatchGetRecordsClose(win::DWORD dbId) {
    const auto it = m_Bulk.find(dbId);
    if (it == m_Bulk.end()) return;
    win::HeapDestroy(it->second.heap);
    m_Bulk.erase(it);
}

void CVorlenLink::BatchGetRecordsClose() {
    // The handles are destroyed before the map is cleared, since afterwards nothing here would
    // still refer to them.
    for (auto& [db, bulk] : m_Bulk) win::HeapDestroy(bulk.heap);
    m_Bulk.clear();
}
