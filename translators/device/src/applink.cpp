// The device application's link I/O: the link made ready, its errors
// mapped, and the record operations of the link library (ids, stamps,
// field list, reading, writing and deleting records). Invariant: a failed
// link call always gives a nonzero error (LinkFailure), and the heaps a
// read leaves are those of the heap list, freed by FreeHeaps.
#include "vtrans/application.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "vtrans/linkerror.h"
#include "vtrans/vdate.h"
#include "win/heap.h"

#include "apptext.h"
#include "trace.h"

// ---- Link readiness and errors.

win::DWORD CVApplication::LastLinkCode() { return m_pProxy ? m_pProxy->S_TXCGetLastError() : 0xFFFFFFFF; }

// The failed flag chooses the mapping: a failed call may leave code 0, which MapFailedLinkCall
// still has to turn into an error.
int CVApplication::MapLinkCode(win::DWORD code, bool failed) {
    return failed ? MapFailedLinkCall(code) : MapLinkError(code);
}

int CVApplication::Cl_TXCGetError() {
    const win::DWORD code = LastLinkCode();
    VTRACE(1, "CVbFtpApplication::Cl_TXCGetError %d\n", static_cast<int>(code));
    return MapLinkCode(code, false);
}

// Returns 0 only if the drive of the chosen memory is listed. It also refuses a missing proxy, and
// the record operations below use m_pProxy without a test of their own, so they must run this
// check first.
int CVApplication::CheckDrive() {
    if (!m_pProxy) return 2;
    DRIVENO drives[10] = {};
    if (!m_pProxy->S_TXCGetDriveList(drives, 10)) {
        // The mapped code is dropped here; the caller gets 2 whatever the link reports.
        Cl_TXCGetError();
        return 2;
    }
    const DRIVENO wanted = m_nMemory == VMEMORY_CARD ? DRIVE_CARD : DRIVE_MAIN;
    for (DRIVENO drive : drives)
        if (drive == wanted) return 0;
    SetLastQuenErrorString(32541u);
    return VTRANS_ERR_NO_CARD;
}

// Reads the link's last error, so call it after a failed link call and before making another one.
int CVApplication::LinkFailure() {
    // A failed call whose code reads 0 is still a failure.
    const win::DWORD code = LastLinkCode();
    VTRACE(1, "CVbFtpApplication::Cl_TXCGetError %d\n", static_cast<int>(code));
    return MapLinkCode(code, true);
}

// Both status bits are needed: an open port without a connection still counts as down, and so does
// a missing proxy.
bool CVApplication::IsLinkDown() {
    if (!m_pProxy) return true;
    const win::DWORD status = m_pProxy->S_TXCGetStatus();
    return !(status & NTXC_STATUS_PORT_OPEN) || !(status & NTXC_STATUS_CONNECTED);
}

void CVApplication::BreakLink() {
    if (m_pProxy) m_pProxy->S_TXCBreak();
}

void CVApplication::PumpingWait(win::DWORD ms) {
    if (m_pProxy) m_pProxy->PumpingWait(ms);
}

// Starts the proxy, asks for a connection until the link is up, and unlocks the device last, since
// that needs the link. A nonzero result of Start is returned as it is.
int CVApplication::StartProxy() {
    VTRACE(5, "%s::StartProxy\n", TraceName());
    if (!m_pProxy) return 2;
    const short started = m_pProxy->Start();
    if (started != 0) return started;
    PumpingWait(m_pProxy->GetTiming().connectedPauseMs);
    // Declared outside the loop so that the repeated asks share one value instead of beginning
    // anew each turn.
    std::optional<std::chrono::steady_clock::time_point> firstAsked;
    while (IsLinkDown()) {
        const CP4PelkProxy::ConnectAnswer answer = m_pProxy->AskToConnect(firstAsked);
        // An answer other than Retry ends the attempt: the link is broken off, then a cancel is
        // reported as a user abort and anything else as a timeout.
        if (answer != CP4PelkProxy::ConnectAnswer::Retry) {
            BreakLink();
            if (answer == CP4PelkProxy::ConnectAnswer::Cancelled) return VTRANS_ERR_USER_ABORT;
            return MapFailedLinkCall(linkerr::kTimeout);
        }
        PumpingWait(10);
        // A link that has just come up gets the same pause as one that was up at the start, before
        // the device is unlocked.
        if (!IsLinkDown()) PumpingWait(m_pProxy->GetTiming().connectedPauseMs);
    }
    return m_pProxy->UnlockDevice() == 0 ? 0 : LinkFailure();
}

// ---- Device information.

int CVApplication::ReadRecordIds(std::vector<win::DWORD>& ids) {
    // The id list gets a heap of its own outside the heap list, so counting or listing records
    // leaves the data of a record read before intact.
    win::HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return VTRANS_ERR_LOW_MEMORY;
    }
    const int drive = CheckDrive();
    if (drive != 0) {
        win::HeapDestroy(heap);
        return drive;
    }
    win::DWORD* found = nullptr;
    win::DWORD count = 0;
    const win::BOOL ok = ListRecords(heap, &found, &count);
    // The ids lie in the heap destroyed next, so they are copied out first.
    if (ok && found) ids.assign(found, found + count);
    win::HeapDestroy(heap);
    return ok ? 0 : LinkFailure();
}

win::BOOL CVApplication::ListRecords(win::HANDLE heap, win::DWORD** ids, win::DWORD* count) {
    return m_pProxy->S_TXCGetRecordList(LinkDbId(), heap, ids, count);
}

// Appends each id in brackets, so ids 12 and 7 add "(12)(7)", the form GetLMTMList splits again.
// On failure list is unchanged.
int CVApplication::GetRecIdList(CString& list) {
    std::vector<win::DWORD> ids;
    const int rc = ReadRecordIds(ids);
    if (rc != 0) return rc;
    for (win::DWORD id : ids) list += "(" + vapp::IdText(static_cast<long>(id)) + ")";
    return 0;
}

int CVApplication::GetRecCount(int& count) {
    std::vector<win::DWORD> ids;
    const int rc = ReadRecordIds(ids);
    if (rc == 0) count = static_cast<int>(ids.size());
    return rc;
}

// Builds id and stamp pairs separated by blanks, such as "12 20240105093000 7 20240106120000 ",
// with a blank at the end too. If a read fails, list keeps the pairs made so far and the error is
// returned.
int CVApplication::GetLMTMList(const char* recordIds, CString& list) {
    // The list the caller read, or the device's.
    CString ids = recordIds ? recordIds : "";
    // The ids were copied above and list is emptied only after this line, so recordIds may point
    // into the text of list itself.
    int result = ids.IsEmpty() ? GetRecIdList(ids) : 0;
    list.Empty();
    if (result != 0) return result;
    // One read of each listed record for its stamp.
    for (const std::string& id : vapp::Split(ids.GetString(), "()")) {
        result = ReadDeviceRecord(id.c_str());
        if (result != 0) return result;
        // A database without a stamp gives every record the time of reading.
        CString stamp = VorlenStampNow();
        // Field info and record slots are matched by index, so the search stops at the shorter of
        // the two.
        for (win::DWORD i = 0; i < m_FieldInfo.dwFieldCount && i < m_CurrentRecord.dwFieldCount; ++i) {
            if (std::strncmp(m_FieldInfo.pFields[i].szName, StampField(), vapp::kPCNameMax) != 0) continue;
            const _tagTXCDBFIELD& slot = m_CurrentRecord.pFields[i];
            // Only a slot of exactly the size of a double is taken as a date; with another length
            // the time of reading stands.
            if (slot.dwLength == sizeof(double) && slot.pData) {
                double date = 0;
                std::memcpy(&date, slot.pData, sizeof(date));
                stamp = COleDateTime(date).Format("%Y%m%d%H%M%S");
            }
        }
        // The slot data lies in these heaps, so they may go only now that the stamp has been
        // formatted into its own string.
        FreeHeaps();
        list += (id + " ").c_str();
        list += stamp + " ";
    }
    return 0;
}

// ---- Device reads and writes.

win::HANDLE CVApplication::FirstReadHeap(int& rc) {
    // A new read begins by dropping the heaps of the one before, which invalidates the field list
    // and record data that pointed into them.
    FreeHeaps();
    win::HANDLE heap = NewHeap();
    if (!heap) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        rc = VTRANS_ERR_LOW_MEMORY;
        return nullptr;
    }
    // A null result always comes with a nonzero rc, so callers can test the heap alone and return
    // rc.
    rc = CheckDrive();
    if (rc != 0) {
        FreeHeaps();
        return nullptr;
    }
    return heap;
}

// Unlike FirstReadHeap it keeps the earlier heaps, because the field info in them is still needed.
// If no heap can be had, those are freed as well and the whole read is over.
win::HANDLE CVApplication::NextReadHeap() {
    win::HANDLE heap = NewHeap();
    if (!heap) {
        FreeHeaps();
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
    }
    return heap;
}

// Clears the record's field pointer and count together with the heaps, so that nothing walks slots
// that are gone.
int CVApplication::RecordReadFailed() {
    FreeHeaps();
    m_CurrentRecord.pFields = nullptr;
    m_CurrentRecord.dwFieldCount = 0;
    return LinkFailure();
}

// On success info.pFields points into the heap list and is valid until the next FreeHeaps, so the
// caller must finish with it before starting another read.
int CVApplication::ReadFieldInfo(_tagS_TXCDBINFO& info) {
    int rc = 0;
    win::HANDLE heap = FirstReadHeap(rc);
    if (!heap) return rc;
    info = _tagS_TXCDBINFO{vapp::kRecordSize, 0, 0, nullptr};
    if (!m_pProxy->S_TXCGetDBInfo(LinkDbId(), heap, &info)) {
        FreeHeaps();
        return LinkFailure();
    }
    return 0;
}

// Reads the field info into one heap and the record into a second. On success both stay for the
// caller, who frees them with FreeHeaps; on failure they are already freed.
int CVApplication::ReadDeviceRecord(const char* recordId) {
    int rc = ReadFieldInfo(m_FieldInfo);
    if (rc != 0) return rc;
    win::HANDLE data = NextReadHeap();
    if (!data) return VTRANS_ERR_LOW_MEMORY;
    // The id may come bare or in brackets: "(12)" and "12" both give record 12. An empty or null
    // id gives 0.
    const std::vector<std::string> tokens = vapp::Split(recordId, ")(");
    m_CurrentRecord = _tagTXCDBREC{vapp::kRecordSize, 0,
                                   static_cast<win::DWORD>(std::atoi(tokens.empty() ? "" : tokens[0].c_str())),
                                   nullptr};
    _tagTXCDBREC* records[1] = {&m_CurrentRecord};
    win::DWORD converted = 0;
    // The call can succeed without converting the record, so a count other than 1 is a failure
    // too.
    if (!m_pProxy->S_TXCGetRecordData(LinkDbId(), records, 1, data, &converted) || converted != 1)
        return RecordReadFailed();
    return 0;
}

int CVApplication::PutRecordData(_tagTXCDBREC& record, CString& modifiedInfo) {
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    _tagTXCDBREC* records[1] = {&record};
    win::DWORD written = 0;
    if (!m_pProxy->S_TXCPutRecordData(LinkDbId(), records, 1, &written) || written != 1) {
        return LinkFailure();
    }
    // The stamp the record now bears on the device, as a later listing
    // reads it.
    modifiedInfo = m_strWrittenStamp;
    return 0;
}

// The record goes out with id 0, and the id handed back is the one found in the record after the
// write. recordId stays unchanged on failure.
int CVApplication::PutNewRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
    record.dwRecordId = 0;
    const int rc = PutRecordData(record, modifiedInfo);
    if (rc == 0) recordId = vapp::IdText(static_cast<long>(record.dwRecordId));
    return rc;
}

// recordId must be the bare number here: the brackets are not stripped, and "(12)" would be read
// as 0.
int CVApplication::PutModifiedRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
    record.dwRecordId = static_cast<win::DWORD>(std::atoi(recordId.GetString()));
    return PutRecordData(record, modifiedInfo);
}

// Writes the PC values as a new or changed record, depending on the edit mode; the checking mode
// is refused. Field info is read first, the slots are formatted to match it, and the record is
// then put on the device.
int CVApplication::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    VTRACE(5, "%s::UpdateRecord\n", TraceName());
    if (m_nEditMode != VEDIT_ADDING && m_nEditMode != VEDIT_EDITING) {
        VTRACE(1, "%s::UpdateRecord   Called but the Add Modify flag is %d \n", TraceName(), m_nEditMode);
        return 2;
    }
    // Emptied before formatting, so that PutRecordData cannot hand out the stamp of an earlier
    // write.
    m_strWrittenStamp.Empty();
    _tagS_TXCDBINFO info{};
    int rc = ReadFieldInfo(info);
    if (rc != 0) return rc;
    // Must come after ReadFieldInfo, which empties the heap list at its start and would take the
    // slots with it.
    win::HANDLE slotHeap = NewHeap();
    auto* slots = slotHeap && info.dwFieldCount
                      ? static_cast<_tagTXCDBFIELD*>(win::HeapAlloc(slotHeap, win::HEAP_ZERO_MEMORY,
                                                                    info.dwFieldCount * sizeof(_tagTXCDBFIELD)))
                      : nullptr;
    // A database without fields needs no slots, so a null array is an error only when the field
    // count is not 0.
    if (!slotHeap || (info.dwFieldCount && !slots)) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        FreeHeaps();
        return VTRANS_ERR_LOW_MEMORY;
    }
    _tagTXCDBREC record{vapp::kRecordSize, info.dwFieldCount, 0, slots};
    if (m_nEditMode == VEDIT_ADDING) {
        rc = FormatListStructure(record, info);
        if (rc == 0) rc = PutNewRecord(record, recordId, modifiedInfo);
    } else {
        rc = FormatListStructureForModify(record, info);
        if (rc == 0) {
            rc = GetRecordID(recordId);
            if (rc == 0) rc = PutModifiedRecord(record, recordId, modifiedInfo);
        }
    }
    // Slots, their data and the field info all lie in the heap list, so it is freed only after the
    // write, on success and failure alike.
    FreeHeaps();
    return rc;
}

int CVApplication::DeleteRecord(const char* recordId) {
    VTRACE(5, "%s::DeleteRecord\n", TraceName());
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    if (!m_pProxy->S_TXCDeleteRecordData(LinkDbId(), static_cast<win::DWORD>(std::atoi(recordId ? recordId : ""))))
        return LinkFailure();
    // The kept values are forgotten only once the device has deleted the record. A null id becomes
    // an empty text, because null is what DeleteAllRecords passes.
    ForgetKept(recordId ? recordId : "");
    return 0;
}

// Deletes the current record; if its id cannot be had, that error is returned and the device is
// not touched.
int CVApplication::DeleteRecord() {
    CString id;
    const int rc = GetRecordID(id);
    if (rc != 0) return rc;
    return DeleteRecord(id.GetString());
}

int CVApplication::DeleteAllRecords() {
    VTRACE(5, "%s::DeleteAllRecords\n", TraceName());
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    if (!m_pProxy->S_TXCDeleteAllRecordData(LinkDbId())) return LinkFailure();
    ForgetKept(nullptr);
    return 0;
}
