/*
 * Puts a locking and error-reporting layer over the link's NTXC calls. Device operations run
 * inside Locked, which takes the link lock and clears the last error first; the status and break
 * calls go straight through. Reading, writing or deleting record data first asks Gate whether the
 * device has the database, and reading and writing then use a converter kept between calls. A
 * failure is left in m_dwLastError or in the link's own code, and S_TXCGetLastError picks one of
 * them. Answers about the device are remembered until ForgetDevice or a change of sync settings
 * drops them.
 */
#include "stethix/stethix.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "firstsync.h"
#include "lock.h"
#include "stethix/filetransfer.h"
#include "stethix/vrecord.h"
#include "trace.h"
#include "vslot.h"
#include "win/heap.h"

using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::HANDLE;
using namespace stethix;

namespace {

// The link code the library's own result stands for. Every failure leaves
// a nonzero code: results without a code of their own are general
// failures.
DWORD LinkCode(STXRETCODE code) {
    switch (code) {
        case STX_SUCCESS: return linkerr::kNone;
        case STX_NO_MEMORY: return linkerr::kNoMemory;
        case STX_NO_DRIVE: return linkerr::kNoCard;
        case STX_OUTSIDE_STORAGE: return linkerr::kStorage;
        case STX_OUTSIDE_FILE: return linkerr::kFileCreate;
        case STX_NO_DATABASE: return linkerr::kNoDatabase;
        case STX_PC_FILE: return linkerr::kFileOpen;
        default: return linkerr::kGeneral;
    }
}

// Resets pointer and count outputs, so that a failure never leaves stale
// values behind.
void ResetList(DWORD** ids, DWORD* count) {
    if (ids) *ids = nullptr;
    if (count) *count = 0;
}

// Drive numbers of the device's drive list "F0:|F1:": the digits just
// before each name's last ':'. A name without them gives no drive.
DWORD ParseDriveList(std::string_view text, DRIVENO* drives, DWORD capacity) {
    DWORD n = 0;
    while (!text.empty() && n < capacity) {
        // For "F0:|F1:" the bar is at 3, so the name is "F0:" and the text left is "F1:". The
        // colon is at 2 and the digits start at 1, which gives drive 0. Without a bar the whole
        // text is the last name, and the loop ends.
        const size_t bar = text.find('|');
        const std::string_view name = text.substr(0, bar);
        text = bar == std::string_view::npos ? std::string_view{} : text.substr(bar + 1);
        const size_t colon = name.rfind(':');
        if (colon == std::string_view::npos) continue;
        size_t start = colon;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
        // No digits means no drive. Nine digits give at most 999999999, which fits a DWORD, so the
        // sum below cannot overflow.
        if (start == colon || colon - start > 9) continue;
        DWORD number = 0;
        for (size_t i = start; i < colon; ++i) number = number * 10 + static_cast<DWORD>(name[i] - '0');
        drives[n++] = number;
    }
    return n;
}

// Makes a converter once and readies it for a database; one that cannot
// be readied is forgotten. The failure's code, or STX_SUCCESS.
template <class Converter, class Ready>
STXRETCODE Readied(std::unique_ptr<Converter>& converter, Ready ready) {
    if (!converter) {
        converter.reset(new (std::nothrow) Converter);
        if (!converter) return STX_NO_MEMORY;
    }
    // Runs on every call, also for a converter that already exists, since the database may differ
    // from the last one. A nonzero result empties the pointer, so callers must not use the
    // converter after a failure, and the next call builds a new one.
    if (const STXRETCODE rc = ready(*converter)) {
        converter.reset();
        return rc;
    }
    return STX_SUCCESS;
}

}  // namespace

// The lock lives until work has returned, so the work may touch the caches, the converters and the
// link without locking again. The result type is taken from the failed argument, and that value is
// returned only when the lock is not held.
template <class Work, class Result>
Result CStethixApp::Locked(Work work, Result failed) {
    LinkLock lock;
    if (!lock.Held()) {
        m_dwLastError = linkerr::kGeneral;
        return failed;
    }
    // Old errors go before the work starts. For this reason a parameter check that wants to leave
    // a code has to run inside the work: a code set before Locked would be wiped here.
    ClearStethixLastError();
    ClearLinkError();
    return work();
}

CStethixApp::CStethixApp() {
    LinkLock lock;
    // -1 means nothing is known yet, 0 that the database is absent and 1 that it is present. The
    // answer belongs to the one database in m_dwExistDbId.
    m_nExist = -1;
    m_dwExistDbId = 0;
    m_dwLastError = 0;
    m_ContractCache.Clear();
}

CStethixApp::~CStethixApp() {
    LinkLock lock;
    m_ContractCache.Clear();
}

void CStethixApp::SetStethixLastError(STXRETCODE code) { m_dwLastError = LinkCode(code); }

void CStethixApp::ClearStethixLastError() {
    m_dwLastError = 0;
    m_LastErrorFile.clear();
}

// The name has to be fetched before S_TXCGetLastError, which under the lock clears it together
// with the code, and before the next call through Locked.
std::string CStethixApp::S_TXCGetLastErrorFile() {
    LinkLock lock;
    return m_LastErrorFile;
}

// Reads the code without clearing it, unlike S_TXCGetLastError.
DWORD CStethixApp::GetStethixLastError() { return m_dwLastError; }

// The mode becomes 1 after a successful S_TXCSetDBSyncMode, and 0 when a clean-up or
// S_TXCGetAllSyncRecordList starts.
int CStethixApp::CheckInitSyncMode() { return m_nInitSyncMode; }

void CStethixApp::SetInitSyncMode(int mode) { m_nInitSyncMode = mode; }

void CStethixApp::CashClear() { m_ContractCache.Clear(); }

// Drops what was learned from the connected device. With m_nExist back at -1, the next
// SApplicationExistChk has to ask the device even for the same database id.
void CStethixApp::ForgetDevice() {
    m_ContractCache.Clear();
    m_nExist = -1;
    m_dwExistDbId = 0;
}

// Remembers one answer only: asking for database 5, then 7, then 5 goes to the device three times,
// while 5 twice in a row goes once. An absent database is remembered just like a present one.
STXRETCODE CStethixApp::SApplicationExistChk(DWORD dbId, int* present) {
    Trace("--- Enter --- CStethixApp::S_ApplicationExistChk() ");
    if (m_nExist == -1 || m_dwExistDbId != dbId) {
        BOOL found = 0;
        if (const STXRETCODE rc = ApplicationChk(dbId, &found)) {
            *present = 0;
            return rc;
        }
        // Stored only once the device has answered. A failed check returns above and leaves the
        // earlier answer, with its own id, in place.
        m_dwExistDbId = dbId;
        m_nExist = found ? 1 : 0;
        Trace("---  Exit --- CStethixApp::S_ApplicationExistChk() nomal ret %d ", m_nExist);
    } else {
        Trace("---           CStethixApp::S_ApplicationExistChk() casse ret = %d ", m_nExist);
    }
    *present = m_nExist;
    return STX_SUCCESS;
}

// Tells a check that failed from a database that is absent, and leaves the matching code in both
// cases. It belongs inside Locked, because it uses the remembered answer and its code must outlast
// the clearing done there.
bool CStethixApp::Gate(DWORD dbId) {
    int present = 0;
    if (const STXRETCODE rc = SApplicationExistChk(dbId, &present)) {
        SetStethixLastError(rc);
        return false;
    }
    if (!present) {
        SetStethixLastError(STX_NO_DATABASE);
        return false;
    }
    return true;
}

// Does not go through Locked, which would wipe the very code that is asked for. Reading clears the
// class's own code, so a second call no longer finds it.
DWORD CStethixApp::S_TXCGetLastError() {
    LinkLock lock;
    // Without the lock the link is not asked. The exchange reads and clears the own code in one
    // step, so a code set by another thread in between is not lost.
    if (!lock.Held()) return m_dwLastError.exchange(0);
    DWORD code = NTXCGetLastError();
    // The link's code comes first; the class's own counts only when the link reports 0.
    if (code == 0) code = GetStethixLastError();
    ClearStethixLastError();
    return code;
}

DWORD CStethixApp::S_TXCGetStatus() { return NTXCGetStatus(); }

// Takes no lock, so it can be called while another thread is inside Locked, and it leaves the last
// error as it was.
BOOL CStethixApp::S_TXCBreak() { return NTXCBreak(); }

BOOL CStethixApp::S_TXCOpenPort(const char* port, int infrared) {
    return Locked([&] { return NTXCOpenPort(port, infrared); }, 0);
}

BOOL CStethixApp::S_TXCClosePort() {
    return Locked([&] { return NTXCClosePort(); }, 0);
}

BOOL CStethixApp::S_TXCWaitConnection(DWORD ms, _tagTXCCONNECTINFO* info) {
    return Locked(
        [&] {
            const int result = NTXCWaitConnection(ms, info);
            // A new connection may lead to another device, so answers from the last one must not
            // be used again. Any result but 1 keeps them.
            if (result == 1) ForgetDevice();
            return result;
        },
        0);
}

BOOL CStethixApp::S_TXCCloseConnection(int flag, const char* text) {
    return Locked(
        [&] {
            const int result = NTXCCloseConnection(flag, text);
            if (result == 1) ForgetDevice();
            return result;
        },
        0);
}

BOOL CStethixApp::S_TXCUnlockTerm(const char* password, DWORD length) {
    return Locked([&] { return NTXCUnlockTerm(password, length); }, 0);
}

BOOL CStethixApp::S_TXCGetConfig(_tagTXCCONF* conf) {
    return Locked([&] { return NTXCGetConfig(conf); }, 0);
}

BOOL CStethixApp::S_TXCSetConfig(_tagTXCCONF* conf) {
    return Locked([&] { return NTXCSetConfig(conf); }, 0);
}

BOOL CStethixApp::S_TXCSetBaudRate(DWORD bitsPerSecond) {
    return Locked([&] { return NTXCSetBaudRate(bitsPerSecond); }, 0);
}

DWORD CStethixApp::S_TXCGetVersion() {
    // DWORD{0} makes the result type DWORD. A plain 0 would make it int and send the version
    // through a signed type.
    return Locked([&] { return NTXCGetVersion(); }, DWORD{0});
}

BOOL CStethixApp::S_TXCGetDate(char* date, DWORD size) {
    return Locked([&] { return NTXCGetDate(date, size); }, 0);
}

BOOL CStethixApp::S_TXCSetDate(const char* date) {
    return Locked([&] { return NTXCSetDate(date); }, 0);
}

BOOL CStethixApp::S_TXCGetSystemInfo(_tagTXCSYSINFO* info) {
    return Locked([&] { return NTXCGetSystemInfo(info); }, 0);
}

BOOL CStethixApp::S_TXCGetBatteryInfo(_tagTXCBATTERYINFO* info) {
    return Locked([&] { return NTXCGetBatteryInfo(info); }, 0);
}

BOOL CStethixApp::S_TXCExtractApplication(const char* name) {
    return Locked([&] { return NTXCExtractApplication(name); }, 0);
}

BOOL CStethixApp::S_TXCDeleteApplication(const char* name) {
    return Locked([&] { return NTXCDeleteApplication(name); }, 0);
}

BOOL CStethixApp::S_TXCGetApplicationInfo(const char* name, _tagTXCAPPINFO* info) {
    return Locked([&] { return NTXCGetApplicationInfo(name, info); }, 0);
}

BOOL CStethixApp::S_TXCSetFileAttribute(const char* path, const char* date, BYTE attribute) {
    return Locked([&] { return NTXCSetFileAttribute(path, date, attribute); }, 0);
}

BOOL CStethixApp::S_TXCDeleteFile(const char* path) {
    return Locked([&] { return NTXCDeleteFile(path); }, 0);
}

BOOL CStethixApp::S_TXCGetSyncTime(char* date, DWORD size) {
    return Locked([&] { return NTXCGetSyncTime(date, size); }, 0);
}

BOOL CStethixApp::S_TXCSetSyncTime(const char* date) {
    return Locked([&] { return NTXCSetSyncTime(date); }, 0);
}

// This list call and the two after it do not clear the outputs first and do not ask Gate. When the
// lock is not held, the caller's pointer and count stay as they were, so the result has to be
// checked before they are used.
BOOL CStethixApp::S_TXCGetNewSyncRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    return Locked([&] { return NTXCGetNewSyncRecordList(dbId, heap, ids, count); }, 0);
}

BOOL CStethixApp::S_TXCGetModifiedSyncRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    return Locked([&] { return NTXCGetModifiedSyncRecordList(dbId, heap, ids, count); }, 0);
}

BOOL CStethixApp::S_TXCGetDeletedSyncRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    return Locked([&] { return NTXCGetDeletedSyncRecordList(dbId, heap, ids, count); }, 0);
}

BOOL CStethixApp::S_TXCGetSyncContractInfo(DWORD* dbIds, DWORD count, BYTE* deviceId, DWORD deviceIdSize,
                                           BYTE* partnerId, DWORD partnerIdSize, BYTE* name, DWORD nameSize,
                                           BYTE* states) {
    return Locked(
        [&] {
            // A hit fills the caller's buffers from the cache and the device is not asked.
            if (m_ContractCache.Lookup(dbIds, count, deviceId, deviceIdSize, partnerId, partnerIdSize, name,
                                       nameSize, states)) {
                return 1;
            }
            const int result = NTXCGetSyncContractInfo(dbIds, count, deviceId, deviceIdSize, partnerId,
                                                       partnerIdSize, name, nameSize, states);
            // Only a successful answer is stored, so a failed query is put to the device again
            // next time.
            if (result == 1) {
                m_ContractCache.Store(dbIds, count, deviceId, deviceIdSize, partnerId, partnerIdSize, name,
                                      nameSize, states);
            }
            return result;
        },
        0);
}

BOOL CStethixApp::S_TXCSetSyncTargetMacID(BYTE* id, BYTE* name) {
    return Locked(
        [&] {
            const int result = NTXCSetSyncTargetMacID(id, name);
            // Stored contract answers may no longer hold once the device has taken the change.
            // S_TXCRevokeSynhcContract and S_TXCSetDBSyncMode clear the cache for the same reason.
            if (result == 1) m_ContractCache.Clear();
            return result;
        },
        0);
}

BOOL CStethixApp::S_TXCRevokeSynhcContract() {
    return Locked(
        [&] {
            const int result = NTXCRevokeSyncContract();
            if (result == 1) m_ContractCache.Clear();
            return result;
        },
        0);
}

BOOL CStethixApp::S_TXCSetDBSyncMode(int mode, DWORD* dbIds, DWORD count) {
    return Locked(
        [&] {
            const int result = NTXCSetDBSyncMode(mode, dbIds, count);
            if (result == 1) {
                SetInitSyncMode(1);
                m_ContractCache.Clear();
            }
            return result;
        },
        0);
}

BOOL CStethixApp::S_TXCCleanUpSyncState(DWORD dbId, DWORD recordId) {
    return Locked(
        [&] {
            // The mode is reset before the link call and stays 0 even when that call fails.
            SetInitSyncMode(0);
            return NTXCCleanUpSyncState(dbId, recordId);
        },
        0);
}

BOOL CStethixApp::S_TXCCleanUpAllSyncState(DWORD dbId) {
    return Locked(
        [&] {
            SetInitSyncMode(0);
            return NTXCCleanUpAllSyncState(dbId);
        },
        0);
}

BOOL CStethixApp::S_TXCGetAllSyncRecordList(DWORD dbId, HANDLE heap, DWORD** newIds, DWORD* newCount,
                                            DWORD** modifiedIds, DWORD* modifiedCount, DWORD** deletedIds,
                                            DWORD* deletedCount) {
    return Locked(
        [&] {
            SetInitSyncMode(0);
            return NTXCGetAllSyncRecordList(dbId, heap, newIds, newCount, modifiedIds, modifiedCount, deletedIds,
                                            deletedCount);
        },
        0);
}

BOOL CStethixApp::S_TXCGetRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    // Done before the lock is taken, so the outputs are empty also when the lock or Gate refuses
    // the call.
    ResetList(ids, count);
    return Locked([&] { return Gate(dbId) ? NTXCGetRecordList(dbId, heap, ids, count) : 0; }, 0);
}

BOOL CStethixApp::S_TXCDeleteRecordData(DWORD dbId, DWORD recordId) {
    return Locked([&] { return Gate(dbId) ? NTXCDeleteRecordData(dbId, recordId) : 0; }, 0);
}

BOOL CStethixApp::S_TXCDeleteAllRecordData(DWORD dbId) {
    return Locked([&] { return Gate(dbId) ? NTXCDeleteAllRecordData(dbId) : 0; }, 0);
}

BOOL CStethixApp::S_TXCDeleteRecordDataEx(DWORD dbId, DWORD* ids, DWORD count) {
    return Locked(
        [&] {
            // Nothing to delete is a success, even with a null list, and the device is not asked.
            if (count == 0) return 1;
            if (!ids) {
                m_dwLastError = linkerr::kBadParameter;
                return 0;
            }
            if (!Gate(dbId)) return 0;
            // Stops at the first id the link refuses and undoes nothing: with ids 3, 4, 5 and a
            // refusal at 4, record 3 is gone and 5 was not tried.
            for (DWORD i = 0; i < count; ++i) {
                if (NTXCDeleteRecordData(dbId, ids[i]) != 1) return 0;
            }
            return 1;
        },
        0);
}

// On true m_pVRecord is set and loaded for this database; on false the pointer is empty and the
// last error is set.
bool CStethixApp::CreateVRecordObj(DWORD dbId) {
    const STXRETCODE rc = Readied(m_pVRecord, [&](CVRecord& r) { return r.LoadDBTables(dbId); });
    if (rc) SetStethixLastError(rc);
    return rc == STX_SUCCESS;
}

// Turns a link failure into the class's own code. A link that reports 0 gives kGeneral, so the
// failure still shows as nonzero.
void CStethixApp::KeepLinkFailure() {
    const DWORD code = NTXCGetLastError();
    m_dwLastError = code ? code : linkerr::kGeneral;
}

BOOL CStethixApp::S_TXCGetDBInfo(DWORD dbId, HANDLE heap, _tagS_TXCDBINFO* info) {
    return Locked(
        [&] {
            if (!info || !heap) {
                m_dwLastError = linkerr::kBadParameter;
                return 0;
            }
            if (!Gate(dbId) || !CreateVRecordObj(dbId)) return 0;
            const STXRETCODE rc = m_pVRecord->GetPCDBInfo(dbId, heap, info);
            // Run on success too, where the code becomes kNone.
            SetStethixLastError(rc);
            return rc == STX_SUCCESS ? 1 : 0;
        },
        0);
}

// Shared loop for reading and writing records. A step returns 1 when its record is done, 0 when
// that record failed but the next may be tried, and a negative number to end the loop. With
// outcomes 1, 0, 1, -1 for the first four of five records, done becomes 2, the result is 0 and the
// fifth is not tried. One failure is enough for a result of 0, so done tells how much was
// achieved.
template <class Step>
BOOL CStethixApp::EachRecord(DWORD dbId, _tagTXCDBREC** records, DWORD count, bool valid, DWORD* done, Step step) {
    if (done) *done = 0;
    return Locked(
        [&] {
            if (count == 0) return 1;
            if (!records || !valid) {
                m_dwLastError = linkerr::kBadParameter;
                return 0;
            }
            if (!Gate(dbId) || !CreateVRecordObj(dbId)) return 0;
            BOOL result = 1;
            DWORD n = 0;
            for (DWORD i = 0; i < count; ++i) {
                // A null entry counts as a failed record and does not stop the rest. The code left
                // at the end is that of the last failure, as a later success does not clear it.
                const int outcome = records[i] ? step(records[i]) : 0;
                if (!records[i]) m_dwLastError = linkerr::kBadParameter;
                if (outcome == 1) {
                    ++n;
                    continue;
                }
                result = 0;
                if (outcome < 0) break;
            }
            if (done) *done = n;
            return result;
        },
        0);
}

// Each failure returns 0, so one unreadable record does not keep the others from being read.
BOOL CStethixApp::S_TXCGetRecordData(DWORD dbId, _tagTXCDBREC** records, DWORD count, HANDLE heap,
                                     DWORD* converted) {
    return EachRecord(dbId, records, count, heap != nullptr, converted, [&](_tagTXCDBREC* pc) {
        _tagTXCDBREC device{TXCDBREC_SIZE, 0, pc->dwRecordId, nullptr};
        // The device's form of the record gets a heap of its own for each step, and destroying it
        // frees everything at once on every outcome. The converted fields go to the caller's heap
        // instead, and so outlive it.
        const HANDLE deviceHeap = win::HeapCreate(0, 1, 0);
        if (!deviceHeap) {
            SetStethixLastError(STX_NO_MEMORY);
            return 0;
        }
        int outcome = 0;
        if (NTXCGetRecordData(dbId, &device, deviceHeap) != 1) {
            KeepLinkFailure();
        } else if (const STXRETCODE rc = m_pVRecord->CnvFieldToPC(dbId, pc, heap, &device)) {
            SetStethixLastError(rc);
        } else {
            outcome = 1;
        }
        win::HeapDestroy(deviceHeap);
        return outcome;
    });
}

BOOL CStethixApp::S_TXCPutRecordData(DWORD dbId, _tagTXCDBREC** records, DWORD count, DWORD* written) {
    return EachRecord(dbId, records, count, true, written, [&](_tagTXCDBREC* pc) {
        // A change is written against the record as the device holds it
        // (stethix/fieldrule.h); a record the device cannot give cannot be
        // changed, and ends the writing as a refused write does.
        _tagTXCDBREC held{TXCDBREC_SIZE, 0, pc->dwRecordId, nullptr};
        // Record id 0 marks a new record, which has no held version to read, so no heap is made.
        // The guard has to live until the conversion is over, because the held fields lie in this
        // heap; it covers all the returns below.
        const stethix::vrec::HeapGuard heldHeap(pc->dwRecordId != 0 ? win::HeapCreate(0, 1, 0) : nullptr);
        if (pc->dwRecordId != 0) {
            if (!heldHeap.heap) {
                SetStethixLastError(STX_NO_MEMORY);
                return 0;
            }
            if (NTXCGetRecordData(dbId, &held, heldHeap.heap) != 1) {
                KeepLinkFailure();
                return -1;
            }
        }
        _tagTXCDBREC device{TXCDBREC_SIZE, 0, 0, nullptr};
        // A new record passes null in place of the held one. A record that cannot be converted is
        // skipped with 0, after the partly built device record is freed.
        if (const STXRETCODE rc = m_pVRecord->CnvFieldToVorlen(dbId, &device, pc, pc->dwRecordId ? &held : nullptr)) {
            m_pVRecord->FreeVorlenRecord(&device);
            SetStethixLastError(rc);
            return 0;
        }
        // The first record the device refuses ends the writing.
        const bool stored = NTXCPutRecordData(dbId, &device) == 1;
        if (stored) {
            // The caller's record takes over the id, so that putting the same record again is a
            // change and not another addition.
            pc->dwRecordId = device.dwRecordId;
            // Deletes are committed only after the device has accepted the record; a refused write
            // must not reach this call.
            m_pVRecord->CommitDeletes();
        } else {
            KeepLinkFailure();
        }
        m_pVRecord->FreeVorlenRecord(&device);
        return stored ? 1 : -1;
    });
}

// Works like CreateVRecordObj, but for the batch converter, which PrepareDB readies anew on each
// call.
bool CStethixApp::CreateVRecordBatchObj(DWORD dbId) {
    const STXRETCODE rc = Readied(m_pVRecordBatch, [&](CVRecordBatch& r) { return r.PrepareDB(dbId); });
    if (rc) SetStethixLastError(rc);
    return rc == STX_SUCCESS;
}

BOOL CStethixApp::S_TXCGetFirstSyncRecordData(DWORD dbId, _tagTXCDBREC** records, DWORD* count, HANDLE heap) {
    if (records) *records = nullptr;
    if (count) *count = 0;
    return Locked(
        [&] {
            Trace("--- Enter --- CStethixApp::S_TXCGetFirstSyncRecordData() ");
            if (!records || !count || !heap) {
                m_dwLastError = linkerr::kBadParameter;
                return 0;
            }
            // Gate leaves kNoDatabase for an absent database, which lets the trace tell FALSE from
            // a check that failed.
            const bool present = Gate(dbId);
            Trace("              CStethixApp::S_TXCGetFirstSyncRecordData() Call SApplicationExistChk ret = %s",
                  present ? "TRUE" : (m_dwLastError == linkerr::kNoDatabase ? "FALSE" : "Error"));
            if (!present || !CreateVRecordBatchObj(dbId)) return 0;
            CVorlenDTM dtm;
            // Fills the batch converter from the device. It has to come before RecordBatchToPC,
            // which builds the caller's records from that converter.
            if (const STXRETCODE rc = dtm.GetVorlenFile(*m_pVRecordBatch, dbId)) {
                // The box could not be copied: never an empty database.
                if (rc == STX_NO_DRIVE) {
                    // Here the link's own code says more than the kNoCard that LinkCode would give
                    // for this result.
                    KeepLinkFailure();
                } else {
                    SetStethixLastError(rc);
                }
                return 0;
            }
            Trace("              CStethixApp::S_TXCGetFirstSyncRecordData() Call RecordBatchToPC");
            const STXRETCODE rc = m_pVRecordBatch->RecordBatchToPC(dbId, records, count, heap);
            SetStethixLastError(rc);
            return rc == STX_SUCCESS ? 1 : 0;
        },
        0);
}

BOOL CStethixApp::S_TXCPutFirstSyncRecordData(DWORD dbId, _tagTXCDBREC** records, DWORD count) {
    return Locked(
        [&] {
            // A null list is accepted with a count of 0. Unlike in EachRecord, an empty batch
            // still goes through Gate and the converter.
            if (count && !records) {
                m_dwLastError = linkerr::kBadParameter;
                return 0;
            }
            const bool present = Gate(dbId);
            Trace(present ? "*** Stethix *** CStethixApp::S_TXCPutFirstSyncRecordData call SApplicationExistChk TRUE!! \n"
                          : "*** Stethix *** CStethixApp::S_TXCPutFirstSyncRecordData call SApplicationExistChk FALSE!! \n");
            if (!present || !CreateVRecordBatchObj(dbId)) return 0;
            const STXRETCODE rc = m_pVRecordBatch->RecordBatchToVorlen(dbId, records, static_cast<int>(count));
            // The most exact cause wins: first the failure the batch noted while sending, then the
            // link's last code, and only then the general code for the result.
            if (rc == STX_LINK_FAILED && m_pVRecordBatch->SendFailure() != 0) {
                m_dwLastError = m_pVRecordBatch->SendFailure();
            } else if (rc == STX_LINK_FAILED && NTXCGetLastError() != 0) {
                KeepLinkFailure();
            } else {
                SetStethixLastError(rc);
                // Set after the code, and only for a PC file that could not be opened, so a caller
                // can ask S_TXCGetLastErrorFile which one it was.
                if (rc == STX_PC_FILE) m_LastErrorFile = m_pVRecordBatch->MissingFile();
            }
            return rc == STX_SUCCESS ? 1 : 0;
        },
        0);
}

BOOL CStethixApp::S_TXCGetDriveList(DRIVENO* drives, DWORD capacity) {
    return Locked(
        [&] {
            char text[60] = {};
            const int result = NTXCGetDriveList(text, sizeof text);
            // strnlen keeps the view inside the 60 bytes even if the text fills them without a
            // zero. Slots beyond the drives found keep what the caller had in them, and the result
            // is the link's, not a count.
            if (drives) ParseDriveList(std::string_view(text, strnlen(text, sizeof text)), drives, capacity);
            return result;
        },
        0);
}

BOOL CStethixApp::S_TXCGetDriveInfo(DRIVENO drive, _tagTXCDRIVEINFO* info) {
    return Locked(
        [&] {
            char name[16];
            // Drive 1 becomes "F1:". The longest 32-bit number has ten digits and makes 13 bytes
            // with its zero, so 16 are enough.
            std::snprintf(name, sizeof name, "F%u:", drive);
            return NTXCGetDriveInfo(name, info);
        },
        0);
}

// Callers work out valid beforehand, but it is judged inside the lock, so that kBadParameter is
// set after the old error was cleared. The transfer object lives for one call, and nothing is
// carried over to the next.
template <class Work>
BOOL CStethixApp::Transfer(bool valid, Work work) {
    return Locked(
        [&] {
            if (!valid) {
                m_dwLastError = linkerr::kBadParameter;
                return 0;
            }
            CFileTransfer transfer;
            if (const STXRETCODE rc = work(transfer)) {
                SetStethixLastError(rc);
                return 0;
            }
            return 1;
        },
        0);
}

BOOL CStethixApp::S_TXCGetFileList(APPLINO application, DRIVENO drive, HANDLE heap, _tagS_TXCFILEINFO** files,
                                   DWORD* count) {
    // Cleared before the checks, so a caller that gets 0 finds no old list or count. S_TXCGetFile
    // and S_TXCGetDBIDList do the same.
    if (files) *files = nullptr;
    if (count) *count = 0;
    return Transfer(files && count,
                    [&](CFileTransfer& t) { return t.GetFileList(application, drive, heap, files, count); });
}

BOOL CStethixApp::S_TXCGetFile(APPLINO application, DRIVENO drive, const char* name, HANDLE heap, void** data,
                               DWORD* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    return Transfer(data && size && name,
                    [&](CFileTransfer& t) { return t.GetFile(application, drive, name, heap, data, size); });
}

BOOL CStethixApp::S_TXCPutFile(APPLINO application, DRIVENO drive, const char* name, BYTE attribute,
                               const void* data, DWORD size) {
    // Null data is accepted when the size is 0, which allows an empty file.
    return Transfer(name && (data || size == 0), [&](CFileTransfer& t) {
        return t.PutFile(application, drive, name, attribute, data, size);
    });
}

BOOL CStethixApp::S_TXCGetLinkVersion(TERMTYPE* version) {
    Trace("--- Enter --- CStethixApp::S_TXCGetLinkVersion() ");
    const BOOL result = Locked(
        [&] {
            if (const STXRETCODE rc = GetLinkVersion(version)) {
                SetStethixLastError(rc);
                return 0;
            }
            return 1;
        },
        0);
    // Locked has returned by now, so this line is written after the lock was given up.
    Trace("---  Exit --- CStethixApp::S_TXCGetLinkVersion() = %d ", result);
    return result;
}

BOOL CStethixApp::S_TXCGetDBIDList(_tagS_TXCDBIDIF** list, DWORD* count, HANDLE heap) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    return Locked(
        [&] {
            if (!list || !count) {
                m_dwLastError = linkerr::kBadParameter;
                return 0;
            }
            // The question is which databases there are, so no single id is put to Gate first.
            if (const STXRETCODE rc = GetDBIDList(list, count, heap)) {
                SetStethixLastError(rc);
                return 0;
            }
            return 1;
        },
        0);
}
