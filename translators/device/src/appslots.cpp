// The device application's slot formatting: the slots of a device record
// filled from the PC values, field by field, for a new record or a change
// of one. Invariant: every slot of the record is filled, and a field without
// a value follows the write rule of stethix/fieldrule.h (as
// vtrans/application.h puts it for this library), kept by NoValueSlot and
// ClearedSlot.
#include "vtrans/application.h"

#include <cstring>
#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "vtrans/linkerror.h"
#include "vtrans/vdate.h"
#include "win/heap.h"

#include "apptext.h"
#include "trace.h"

int CVApplication::OwnValueCount(int32_t fieldId) const {
    switch (fieldId) {
    case vfid::kSpan: return 2;
    default: return 1;
    }
}

void CVApplication::TargetRows(int deviceRow, int rows[4]) const {
    for (int i = 0; i < 4; ++i) rows[i] = 0;
    if (deviceRow < 0 || deviceRow >= m_nDeviceRows) return;
    const tagVFIELDDEF& row = m_Tables.device[deviceRow];
    if (row.nPCFieldCount >= 0) {
        for (int i = 0; i < 4; ++i) rows[i] = row.anPCIndex[i];
        return;
    }
    if (deviceRow == 0) return;
    const tagVFIELDDEF& before = m_Tables.device[deviceRow - 1];
    const int own = OwnValueCount(before.nFieldId);
    for (int i = 0; i + own < 4; ++i) rows[i] = before.anPCIndex[i + own];
}

void CVApplication::SourceValues(int deviceRow, bool all, const tagRTYPEDFIELD* values[4]) const {
    int rows[4];
    TargetRows(deviceRow, rows);
    for (int i = 0; i < 4; ++i) values[i] = (all || i == 0) && rows[i] > 0 ? PCValue(rows[i]) : nullptr;
}

void CVApplication::EmptySlot(_tagTXCDBFIELD& slot) {
    slot.dwSize = vapp::kSlotSize;
    slot.dwLength = 0;
    slot.pData = reinterpret_cast<win::BYTE*>(m_szEmpty);
}

int CVApplication::FillSlot(_tagTXCDBFIELD& slot, const void* data, size_t bytes, win::DWORD length) {
    win::HANDLE heap = NewHeap();
    void* block = heap ? win::HeapAlloc(heap, win::HEAP_GENERATE_EXCEPTIONS | win::HEAP_ZERO_MEMORY, bytes + 1)
                       : nullptr;
    if (!block) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return VTRANS_ERR_LOW_MEMORY;
    }
    if (bytes) std::memcpy(block, data, bytes);
    slot.dwSize = vapp::kSlotSize;
    slot.dwLength = length;
    slot.pData = static_cast<win::BYTE*>(block);
    return 0;
}

namespace {

std::vector<std::string> PCNames(const _tagS_TXCDBINFO& info) {
    std::vector<std::string> names;
    for (win::DWORD i = 0; i < info.dwFieldCount && info.pFields; ++i)
        names.emplace_back(info.pFields[i].szName, strnlen(info.pFields[i].szName, vapp::kPCNameMax));
    return names;
}

}  // namespace

void CVApplication::RecordFieldNames(std::vector<std::string>& names) const { names = PCNames(m_FieldInfo); }

bool CVApplication::LinkField(const std::string& name, int& row, int& part) const {
    for (int i = 0; i < m_Tables.linkNameCount; ++i) {
        const VLinkName& link = m_Tables.linkNames[i];
        if (name == link.name && link.deviceRow >= 0 && link.deviceRow < m_nDeviceRows) {
            row = link.deviceRow;
            part = link.part;
            return true;
        }
    }
    auto found = m_DeviceTagMap.find(name);
    if (found == m_DeviceTagMap.end()) return false;
    row = found->second;
    part = 0;
    return true;
}

int CVApplication::FormatListStructure(_tagTXCDBREC& record, const _tagS_TXCDBINFO& info) {
    VTRACE(5, "%s::FormatListStructure\n", TraceName());
    return FormatSlots(record, PCNames(info), WriteKind::NewRecord);
}

int CVApplication::FormatListStructureForModify(_tagTXCDBREC& record, const _tagS_TXCDBINFO& info) {
    VTRACE(5, "%s::FormatListStructureForModify\n", TraceName());
    return FormatSlots(record, PCNames(info), WriteKind::Change);
}

void CVApplication::NoValueSlot(_tagTXCDBFIELD& slot) {
    if (!WritesChange()) {
        EmptySlot(slot);
        return;
    }
    slot.dwSize = vapp::kSlotSize;
    slot.dwLength = TXCFIELD_NOT_GIVEN;
    slot.pData = nullptr;
}

int CVApplication::ClearedSlot(_tagTXCDBFIELD& slot, const void* cleared, size_t bytes) {
    if (!WritesChange() || bytes == 0) {
        EmptySlot(slot);
        return 0;
    }
    return FillSlot(slot, cleared, bytes, static_cast<win::DWORD>(bytes));
}

int CVApplication::ClearedDateSlot(_tagTXCDBFIELD& slot) {
    // The link library writes the no-date value as the device's empty date.
    const double none = VDATE_NONE;
    return ClearedSlot(slot, &none, sizeof none);
}

COleDateTime CVApplication::StampTime() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    COleDateTime whole;
    whole.SetDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(), now.GetMinute(), now.GetSecond());
    return whole;
}

int CVApplication::FormatSlots(_tagTXCDBREC& record, const std::vector<std::string>& names, WriteKind write) {
    int rc = 0;
    m_eWrite = write;
    for (size_t i = 0; i < names.size() && i < record.dwFieldCount; ++i) {
        _tagTXCDBFIELD& slot = record.pFields[i];
        int row = -1, part = 0;
        if (!LinkField(names[i], row, part)) {
            // A field the tables do not know: the device keeps what it holds.
            NoValueSlot(slot);
            continue;
        }
        // Every value the row feeds, so that a new record gets its time
        // spans whole.
        const tagRTYPEDFIELD* values[4];
        SourceValues(row, true, values);
        m_nFieldPart = part;
        rc = ConvertPCToVField(m_Tables.device[row].nFieldId, row, values[0], values[1], values[2], values[3],
                               m_strWork, slot, nullptr);
        m_nFieldPart = 0;
        if (rc != 0) break;
    }
    m_eWrite = WriteKind::NewRecord;
    return rc;
}

