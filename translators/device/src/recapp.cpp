// A device application on the direct road: the outside link class called
// by this library itself, each call under the system-wide link lock, with
// records in the device's own field form. Invariant: no call of the link
// class is made without the lock held (LinkLock).
#include "vtrans/recapp.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "stethix/stethix.h"
#include "vtrans/linkerror.h"
#include "vtrans/vdate.h"
#include "win/handle.h"
#include "win/heap.h"
#include "win/sync.h"

#include "apptext.h"
#include "trace.h"

namespace {

constexpr win::DWORD kDriveListSize = 30;
constexpr win::DWORD kCardMissingCode = 0x1000000B;
// Longest tag in a device field entry; a tag of full length need not end with a zero byte.
constexpr size_t kTagLength = 4;

// The system-wide link lock, held around each direct call of the outside
// link class, as the link library holds it around its own.
class LinkLock {
public:
    LinkLock() {
        // The mutex has a name, so every process that creates it under that name shares one lock.
        m_hMutex = win::CreateMutex(nullptr, win::FALSE, STETHIX_LINK_MUTEX);
        const win::DWORD result = m_hMutex ? win::WaitForSingleObject(m_hMutex, win::INFINITE) : win::WAIT_FAILED;
        // An abandoned mutex, whose holder ended without releasing it, is owned after the wait
        // just like a free one and so must be released as well.
        m_bHeld = result == win::WAIT_OBJECT_0 || result == win::WAIT_ABANDONED;
    }
    ~LinkLock() {
        // Only the owner may release the mutex, so a failed wait skips this; the handle is closed
        // in either case.
        if (m_bHeld) win::ReleaseMutex(m_hMutex);
        if (m_hMutex) win::CloseHandle(m_hMutex);
    }
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;

private:
    win::HANDLE m_hMutex = nullptr;
    bool m_bHeld = false;
};

// Gives the first id of a list: "(12)(13)" gives 12. Null, or text that does not begin with a
// number, gives 0.
win::DWORD FirstId(const char* recordId) {
    const char* p = recordId ? recordId : "";
    while (*p == '(' || *p == ')') ++p;
    return static_cast<win::DWORD>(std::atoi(p));
}

}  // namespace

// ---- The link.

win::DWORD CVRecApplication::LastLinkCode() { return m_pProxy ? m_pProxy->NTXCGetLastError() : 0xFFFFFFFF; }

int CVRecApplication::MapLinkCode(win::DWORD code, bool failed) {
    // Here a missing card is a communication error.
    if (code == kCardMissingCode) {
        SetLinkErrorText(VTRANS_ERR_COMMUNICATION);
        return VTRANS_ERR_COMMUNICATION;
    }
    return CVApplication::MapLinkCode(code, failed);
}

void CVRecApplication::BreakLink() {
    if (m_pProxy) m_pProxy->NTXCBreak();
}

// Checks that the device offers the drive this application works on; the writing and deleting
// methods call it first. Without a proxy or a drive list the result is 2.
int CVRecApplication::CheckDrive() {
    if (!m_pProxy) return 2;
    char drives[kDriveListSize] = {};
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCGetDriveList(drives, kDriveListSize);
    }
    if (!ok) {
        Cl_TXCGetError();
        return 2;
    }
    // Ends the list whatever the call wrote, so that the search below stays inside the buffer.
    drives[kDriveListSize - 1] = 0;
    // The list must name F1: when the memory card is chosen and F0: otherwise; a missing drive
    // gives the same error for both.
    if (std::strstr(drives, m_nMemory == VMEMORY_CARD ? "F1:" : "F0:")) return 0;
    SetLinkErrorText(VTRANS_ERR_NO_CARD);
    return VTRANS_ERR_NO_CARD;
}

win::BOOL CVRecApplication::ListRecords(win::HANDLE heap, win::DWORD** ids, win::DWORD* count) {
    LinkLock lock;
    return m_pProxy->NTXCGetRecordList(LinkDbId(), heap, ids, count);
}

void CVRecApplication::RecordFieldNames(std::vector<std::string>& names) const { names = m_DeviceTags; }

// Fills m_DeviceTags in the device's own field order, which later serves as the index into a
// record's fields. On success the heap stays allocated, and the caller ends with FreeHeaps.
int CVRecApplication::ReadDeviceFieldList() {
    m_DeviceTags.clear();
    int rc = 0;
    win::HANDLE heap = FirstReadHeap(rc);
    if (!heap) return rc;
    _tagTXCDBINFO info{vapp::kRecordSize, {}, 0, nullptr};
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCGetDBInfo(LinkDbId(), heap, &info);
    }
    if (!ok) {
        FreeHeaps();
        return LinkFailure();
    }
    // The tags are copied into strings, so they outlast the heap. The length is measured within
    // four bytes because a full tag may lack an end.
    for (win::DWORD i = 0; i < info.dwFieldCount && info.pFields; ++i)
        m_DeviceTags.emplace_back(info.pFields[i].achTag, strnlen(info.pFields[i].achTag, kTagLength));
    return 0;
}

// Reads the field list and then the record, so that entry i of m_DeviceTags names field i of
// m_CurrentRecord. The record's data lies in the read heaps: the caller frees them when done and
// clears pFields, which would otherwise point at freed memory.
int CVRecApplication::ReadDeviceRecord(const char* recordId) {
    int rc = ReadDeviceFieldList();
    if (rc != 0) return rc;
    win::HANDLE data = NextReadHeap();
    if (!data) return VTRANS_ERR_LOW_MEMORY;
    // Only the first id of a list in parentheses is read.
    m_CurrentRecord = _tagTXCDBREC{vapp::kRecordSize, 0, FirstId(recordId), nullptr};
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCGetRecordData(LinkDbId(), &m_CurrentRecord, data);
    }
    return ok ? 0 : RecordReadFailed();
}

// Builds id, blank, stamp, blank for each record in turn. A failed read ends the work with its
// code, and list then holds the records before it.
int CVRecApplication::GetLMTMList(const char* recordIds, CString& list) {
    list.Empty();
    // The list the caller read, or the device's.
    std::vector<win::DWORD> ids;
    int rc = 0;
    if (recordIds && *recordIds) {
        // Each opening parenthesis starts an id: "(12)(15)" gives 12 and 15.
        for (const char* p = recordIds; (p = std::strchr(p, '(')) != nullptr; ++p)
            ids.push_back(static_cast<win::DWORD>(std::strtoul(p + 1, nullptr, 10)));
    } else {
        rc = ReadRecordIds(ids);
    }
    if (rc != 0) return rc;
    // Each record read once for its stamp, which stays blank-free ("00000000"
    // when the record has none).
    for (win::DWORD id : ids) {
        rc = ReadDeviceRecord(vapp::IdText(static_cast<long>(id)).GetString());
        if (rc != 0) return rc;
        CString stamp = "00000000";
        // Bounded by both counts, as the record may carry fewer fields than the field list names.
        for (size_t i = 0; i < m_DeviceTags.size() && i < m_CurrentRecord.dwFieldCount; ++i) {
            int row = -1, part = 0;
            if (!LinkField(m_DeviceTags[i], row, part) || m_Tables.device[row].nFieldId != vfid::kStamp) continue;
            const _tagTXCDBFIELD& slot = m_CurrentRecord.pFields[i];
            // The zeros stay when the stamp has no data, is marked as not given or is shorter than
            // a packed date.
            if (slot.pData && slot.dwLength != TXCFIELD_NOT_GIVEN && slot.dwLength >= vapp::kPackedDateSize)
                UnpackVorlenDate(slot.pData, stamp);
        }
        // Freed after each record, so a long list does not pile up heaps.
        FreeHeaps();
        m_CurrentRecord.pFields = nullptr;
        m_CurrentRecord.dwFieldCount = 0;
        list += vapp::IdText(static_cast<long>(id)) + " " + stamp + " ";
    }
    return 0;
}

// ---- Writing.

int CVRecApplication::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    VTRACE(5, "CVRecApplication::UpdateRecord\n");
    // The caller must have begun an addition or a change; in any other mode nothing is read or
    // written.
    if (m_nEditMode != VEDIT_ADDING && m_nEditMode != VEDIT_EDITING) {
        VTRACE(1, "CVRecApplication::UpdateRecord   Called but the Add Modify flag is %d \n", m_nEditMode);
        return 2;
    }
    if (m_nEditMode == VEDIT_EDITING && !m_pCurrent) return 2;
    // Emptied so that PutRecord cannot hand back the stamp of an earlier write; converting the
    // stamp field fills it again.
    m_strWrittenStamp.Empty();
    // A change is written against the record as the device holds it
    // (stethix/fieldrule.h), read together with the field list.
    int rc = 0;
    if (m_nEditMode == VEDIT_EDITING) {
        CString id;
        rc = GetRecordID(id);
        if (rc == 0) rc = ReadDeviceRecord(id.GetString());
    } else {
        rc = ReadDeviceFieldList();
    }
    if (rc != 0) return rc;
    const std::vector<std::string> tags = m_DeviceTags;
    win::HANDLE slotHeap = NewHeap();
    auto* slots = slotHeap && !tags.empty()
                      ? static_cast<_tagTXCDBFIELD*>(
                            win::HeapAlloc(slotHeap, win::HEAP_ZERO_MEMORY, tags.size() * sizeof(_tagTXCDBFIELD)))
                      : nullptr;
    // An empty field list is no memory failure: the record then goes on with no slots and a count
    // of 0.
    if (!slotHeap || (!tags.empty() && !slots)) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        FreeHeaps();
        return VTRANS_ERR_LOW_MEMORY;
    }
    _tagTXCDBREC record{vapp::kRecordSize, static_cast<win::DWORD>(tags.size()), 0, slots};
    if (m_nEditMode == VEDIT_ADDING) {
        VTRACE(5, "CVRecApplication::FormatListStructure\n");
        rc = FormatSlots(record, tags, WriteKind::NewRecord);
        if (rc == 0) rc = PutNewRecord(record, recordId, modifiedInfo);
    } else {
        VTRACE(5, "CVRecApplication::FormatListStructureForModify\n");
        rc = FormatSlots(record, tags, WriteKind::Change);
        // Compares the new slots with the device's record in m_CurrentRecord and marks the ones
        // that read the same as not given, so it must run after FormatSlots and before the heaps
        // are freed.
        if (rc == 0) rc = KeepWhatReadsTheSame(record, tags);
        // PutModifiedRecord takes the target from recordId, so the id is fetched first.
        if (rc == 0) rc = GetRecordID(recordId);
        if (rc == 0) rc = PutModifiedRecord(record, recordId, modifiedInfo);
    }
    // The slots and the record read from the device live in these heaps, so they are freed only
    // after the write, and the pointer into them is cleared.
    FreeHeaps();
    m_CurrentRecord.pFields = nullptr;
    m_CurrentRecord.dwFieldCount = 0;
    return rc;
}

int CVRecApplication::PutRecord(_tagTXCDBREC& record, CString& modifiedInfo) {
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCPutRecordData(LinkDbId(), &record);
    }
    if (!ok) return LinkFailure();
    // The stamp is reported only once the device has taken the record.
    modifiedInfo = m_strWrittenStamp;
    return 0;
}

int CVRecApplication::PutNewRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
    // The id goes in as 0 and is read back from the same structure after a successful write, which
    // is how the caller learns the new record's id.
    record.dwRecordId = 0;
    const int rc = PutRecord(record, modifiedInfo);
    if (rc == 0) recordId = vapp::IdText(static_cast<long>(record.dwRecordId));
    return rc;
}

int CVRecApplication::PutModifiedRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
    // Takes a bare number: unlike FirstId, atoi does not skip a parenthesis, and "(12)" would give
    // 0.
    record.dwRecordId = static_cast<win::DWORD>(std::atoi(recordId.GetString()));
    return PutRecord(record, modifiedInfo);
}

int CVRecApplication::DeleteRecord(const char* recordId) {
    VTRACE(5, "CVRecApplication::DeleteRecord\n");
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCDeleteRecordData(LinkDbId(), static_cast<win::DWORD>(std::atoi(recordId ? recordId : "")));
    }
    if (!ok) return LinkFailure();
    // Done only after the device has deleted the record; a failed call leaves what is kept
    // untouched.
    ForgetKept(recordId ? recordId : "");
    return 0;
}

int CVRecApplication::DeleteAllRecords() {
    VTRACE(5, "CVRecApplication::DeleteAllRecords\n");
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCDeleteAllRecordData(LinkDbId());
    }
    if (!ok) return LinkFailure();
    ForgetKept(nullptr);
    return 0;
}
