#include "vtrans/recapp.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "qsutil/sjis.h"
#include "stethix/stethix.h"
#include "vtrans/linkerror.h"
#include "vtrans/listparser.h"
#include "vtrans/vchar.h"
#include "vtrans/vdate.h"
#include "win/handle.h"
#include "win/heap.h"
#include "win/sync.h"

#include "trace.h"

namespace {

constexpr win::DWORD kRecordSize = 16;
constexpr win::DWORD kDriveListSize = 30;
constexpr win::DWORD kCardMissingCode = 0x1000000B;
constexpr size_t kTagLength = 4;
constexpr size_t kPackedSize = 5;

// The system-wide link lock, held around each direct call of the outside
// link class, as the link library holds it around its own.
class LinkLock {
public:
    LinkLock() {
        m_hMutex = win::CreateMutex(nullptr, win::FALSE, STETHIX_LINK_MUTEX);
        const win::DWORD result = m_hMutex ? win::WaitForSingleObject(m_hMutex, win::INFINITE) : win::WAIT_FAILED;
        m_bHeld = result == win::WAIT_OBJECT_0 || result == win::WAIT_ABANDONED;
    }
    ~LinkLock() {
        if (m_bHeld) win::ReleaseMutex(m_hMutex);
        if (m_hMutex) win::CloseHandle(m_hMutex);
    }
    LinkLock(const LinkLock&) = delete;
    LinkLock& operator=(const LinkLock&) = delete;

private:
    win::HANDLE m_hMutex = nullptr;
    bool m_bHeld = false;
};

CString IdText(win::DWORD id) {
    CString text;
    text.Format("%lu", static_cast<unsigned long>(id));
    return text;
}

win::DWORD FirstId(const char* recordId) {
    const char* p = recordId ? recordId : "";
    while (*p == '(' || *p == ')') ++p;
    return static_cast<win::DWORD>(std::atoi(p));
}

// Device text to PC text: escapes decoded (a lone CR becomes CR LF), then
// the device's own character codes.
CString Decoded(const char* text) {
    CString plain, out;
    ReplaceVEscSequence(text, plain, 1);
    CVCharConverter().ToPCCodes(plain.GetString(), out);
    return out;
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
    drives[kDriveListSize - 1] = 0;
    if (std::strstr(drives, m_nMemory == VMEMORY_CARD ? "F1:" : "F0:")) return 0;
    SetLinkErrorText(VTRANS_ERR_NO_CARD);
    return VTRANS_ERR_NO_CARD;
}

win::BOOL CVRecApplication::ListRecords(win::HANDLE heap, win::DWORD** ids, win::DWORD* count) {
    LinkLock lock;
    return m_pProxy->NTXCGetRecordList(LinkDbId(), heap, ids, count);
}

void CVRecApplication::RecordFieldNames(std::vector<std::string>& names) const { names = m_DeviceTags; }

int CVRecApplication::ReadDeviceFieldList() {
    FreeHeaps();
    m_DeviceTags.clear();
    win::HANDLE heap = NewHeap();
    if (!heap) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return VTRANS_ERR_LOW_MEMORY;
    }
    const int drive = CheckDrive();
    if (drive != 0) {
        FreeHeaps();
        return drive;
    }
    _tagTXCDBINFO info{kRecordSize, {}, 0, nullptr};
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCGetDBInfo(LinkDbId(), heap, &info);
    }
    if (!ok) {
        FreeHeaps();
        return LinkFailure();
    }
    for (win::DWORD i = 0; i < info.dwFieldCount && info.pFields; ++i)
        m_DeviceTags.emplace_back(info.pFields[i].achTag, strnlen(info.pFields[i].achTag, kTagLength));
    return 0;
}

int CVRecApplication::ReadDeviceRecord(const char* recordId) {
    int rc = ReadDeviceFieldList();
    if (rc != 0) return rc;
    win::HANDLE data = NewHeap();
    if (!data) {
        FreeHeaps();
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return VTRANS_ERR_LOW_MEMORY;
    }
    m_CurrentRecord = _tagTXCDBREC{kRecordSize, 0, FirstId(recordId), nullptr};
    int ok = 0;
    {
        LinkLock lock;
        ok = m_pProxy->NTXCGetRecordData(LinkDbId(), &m_CurrentRecord, data);
    }
    if (!ok) {
        FreeHeaps();
        m_CurrentRecord.pFields = nullptr;
        m_CurrentRecord.dwFieldCount = 0;
        return LinkFailure();
    }
    return 0;
}

int CVRecApplication::GetLMTMList(const char* recordIds, CString& list) {
    list.Empty();
    // The list the caller read, or the device's.
    std::vector<win::DWORD> ids;
    int rc = 0;
    if (recordIds && *recordIds) {
        for (const char* p = recordIds; (p = std::strchr(p, '(')) != nullptr; ++p)
            ids.push_back(static_cast<win::DWORD>(std::strtoul(p + 1, nullptr, 10)));
    } else {
        rc = ReadRecordIds(ids);
    }
    if (rc != 0) return rc;
    // Each record read once for its stamp, which stays blank-free ("00000000"
    // when the record has none).
    for (win::DWORD id : ids) {
        rc = ReadDeviceRecord(IdText(id).GetString());
        if (rc != 0) return rc;
        CString stamp = "00000000";
        for (size_t i = 0; i < m_DeviceTags.size() && i < m_CurrentRecord.dwFieldCount; ++i) {
            int row = -1, part = 0;
            if (!LinkField(m_DeviceTags[i], row, part) || m_Tables.device[row].nFieldId != vfid::kStamp) continue;
            const _tagTXCDBFIELD& slot = m_CurrentRecord.pFields[i];
            if (slot.pData && slot.dwLength != TXCFIELD_NOT_GIVEN && slot.dwLength >= kPackedSize)
                UnpackVorlenDate(slot.pData, stamp);
        }
        FreeHeaps();
        m_CurrentRecord.pFields = nullptr;
        m_CurrentRecord.dwFieldCount = 0;
        list += IdText(id) + " " + stamp + " ";
    }
    return 0;
}

// ---- Writing.

int CVRecApplication::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    VTRACE(5, "CVRecApplication::UpdateRecord\n");
    if (m_nEditMode != VEDIT_ADDING && m_nEditMode != VEDIT_EDITING) {
        VTRACE(1, "CVRecApplication::UpdateRecord   Called but the Add Modify flag is %d \n", m_nEditMode);
        return 2;
    }
    if (m_nEditMode == VEDIT_EDITING && !m_pCurrent) return 2;
    m_strWrittenStamp.Empty();
    int rc = ReadDeviceFieldList();
    if (rc != 0) return rc;
    const std::vector<std::string> tags = m_DeviceTags;
    win::HANDLE slotHeap = NewHeap();
    auto* slots = slotHeap && !tags.empty()
                      ? static_cast<_tagTXCDBFIELD*>(
                            win::HeapAlloc(slotHeap, win::HEAP_ZERO_MEMORY, tags.size() * sizeof(_tagTXCDBFIELD)))
                      : nullptr;
    if (!slotHeap || (!tags.empty() && !slots)) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        FreeHeaps();
        return VTRANS_ERR_LOW_MEMORY;
    }
    _tagTXCDBREC record{kRecordSize, static_cast<win::DWORD>(tags.size()), 0, slots};
    if (m_nEditMode == VEDIT_ADDING) {
        VTRACE(5, "CVRecApplication::FormatListStructure\n");
        rc = FormatSlots(record, tags, false);
        if (rc == 0) rc = PutNewRecord(record, recordId, modifiedInfo);
    } else {
        VTRACE(5, "CVRecApplication::FormatListStructureForModify\n");
        rc = FormatSlots(record, tags, true);
        if (rc == 0) rc = GetRecordID(recordId);
        if (rc == 0) rc = PutModifiedRecord(record, recordId, modifiedInfo);
    }
    FreeHeaps();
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
    modifiedInfo = m_strWrittenStamp;
    return 0;
}

int CVRecApplication::PutNewRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
    record.dwRecordId = 0;
    const int rc = PutRecord(record, modifiedInfo);
    if (rc == 0) recordId = IdText(record.dwRecordId);
    return rc;
}

int CVRecApplication::PutModifiedRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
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
    return ok ? 0 : LinkFailure();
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
    return ok ? 0 : LinkFailure();
}

// ---- Device form to PC values.

int CVRecApplication::ConvertVToPCField1(int32_t fieldId, int32_t, uint32_t, const _tagTXCDBFIELD& slot) {
    VTRACE(5, "CVRecApplication::ConvertVToPCField1 \n");
    const int row = RowOfField(fieldId);
    if (row < 0 || slot.dwLength == TXCFIELD_NOT_GIVEN) return 0;
    int targets[4];
    TargetRows(row, targets);
    const size_t length = slot.pData ? slot.dwLength : 0;
    // A text field's bytes, ended with a zero byte whatever the device sent.
    std::string data;
    if (length) data.assign(reinterpret_cast<const char*>(slot.pData), length);
    tagRTYPEDFIELD* value = nullptr;
    auto text = [&](const CString& out) -> int {
        if (AllocRTypedField(value, out.GetString()) != RRET_SUCCESS) {
            SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
            return VTRANS_ERR_LOW_MEMORY;
        }
        StorePCValue(targets[0], value);
        return 0;
    };
    CVCharConverter conv;
    CString out;
    switch (fieldId) {
    case vfid::kSecret:
        if (length < 1) return 0;
        AllocRTypedField(value, static_cast<unsigned char>(slot.pData[0] == 0x80));
        StorePCValue(targets[0], value);
        return 0;
    case vfid::kStamp:
        if (length < kPackedSize) return 0;
        UnpackVorlenDate(slot.pData, out);
        return text(out);
    case vfid::kName:
    case vfid::kHomeAddress:
    case vfid::kEmail:
    case vfid::kCompany:
    case vfid::kWorkAddress:
    case vfid::kDepartment:
    case vfid::kPosition:
    case vfid::kNote:
        return text(Decoded(data.c_str()));
    case vfid::kHomeZip:
    case vfid::kWorkZip:
    case vfid::kWorkTel:
    case vfid::kHomeTel:
    case vfid::kPager:
    case vfid::kMobile:
    case vfid::kWorkFax:
    case vfid::kHomeFax: {
        CString plain;
        ReplaceVEscSequence(data.c_str(), plain, 1);
        conv.ToAscii(plain.GetString(), out);
        return text(out);
    }
    case vfid::kBirthday: {
        if (length < kPackedSize) return 0;
        CString digits;
        UnpackVorlenDate(slot.pData, digits);
        const double date = VorlenDateToDate(digits.GetString(), 0);
        if (date == VDATE_NONE)
            VTRACE(1, "CVRecApplication::ConvertVToPCField1 record %lu: no date in %s\n",
                   static_cast<unsigned long>(m_CurrentRecord.dwRecordId), digits.GetString());
        if (AllocRTypedField(value, COleDateTime(date), RFT_DATETIME) == RRET_SUCCESS)
            StorePCValue(targets[0], value);
        return 0;
    }
    case vfid::kNameReading:
    case vfid::kCompanyReading:
        conv.ToHalfWidthReading(data.c_str(), out);
        return text(out);
    default:
        return 0;
    }
}

int CVRecApplication::StripEscape(const char* text, CString& out) { return ReplaceVEscSequence(text, out, 0); }

int CVRecApplication::ConvertFieldCodes(const char* text, CString& out, uint32_t flags) {
    out = text ? text : "";
    CString step;
    if (flags & VFLD_HALF_WIDTH) {
        ApplyDoubleToSingleConversion(out.GetString(), 7, step);
        out = step;
    }
    if (flags & VFLD_ESCAPES) {
        ReplaceVEscSequence(out.GetString(), step, (flags & VFLD_CR_TO_CRLF) ? 1 : 0);
        out = step;
    }
    if (flags & VFLD_DEVICE_CHARS) {
        ReplaceVOrgCharacters(out.GetString(), step);
        out = step;
    }
    return 0;
}

int CVRecApplication::SplitEmailFields(const char* text, CString& out) {
    out.Empty();
    const char* input = text ? text : "";
    CVListParser parser;
    parser.SetInput(input, std::strlen(input));
    CStringArray elements;
    int count = 0;
    parser.ParseList(elements, count);
    for (int i = 0; i < elements.GetSize(); ++i) {
        CString element;
        StripEscape(elements[i].GetString(), element);
        const int length = element.GetLength();
        if (length < 3 || element.Right(3).CompareNoCase("(h)") != 0) continue;
        if (!out.IsEmpty()) out += "\r\n";
        out += element.Left(length - 3);
    }
    return 0;
}

int CVRecApplication::ConvertVToPCField(int32_t fieldId, int32_t, uint32_t flags, const char* text) {
    VTRACE(5, "CVRecApplication::ConvertVToPCField \n");
    const int row = RowOfField(fieldId);
    if (row < 0) return 0;
    int targets[4];
    TargetRows(row, targets);
    CString work;
    if (flags != 0)
        ConvertFieldCodes(text, work, flags);
    else
        work = text ? text : "";
    tagRTYPEDFIELD* value = nullptr;
    CString out;
    switch (fieldId) {
    case vfid::kSecret:
        AllocRTypedField(value, static_cast<unsigned char>(std::strcmp(text ? text : "", "0") != 0));
        break;
    case vfid::kName:
    case vfid::kNote:
        CVCharConverter().ToPCCodes(work.GetString(), out);
        AllocRTypedField(value, out.GetString());
        break;
    case vfid::kEmail:
        SplitEmailFields(work.GetString(), out);
        AllocRTypedField(value, out.GetString());
        break;
    case vfid::kBirthday:
        AllocRTypedField(value, COleDateTime(VorlenDateToDate(work.GetString(), 1)), RFT_DATETIME);
        break;
    case vfid::kStamp:
    case vfid::kHomeAddress:
    case vfid::kCompany:
    case vfid::kWorkAddress:
    case vfid::kDepartment:
    case vfid::kPosition:
    case vfid::kHomeZip:
    case vfid::kWorkZip:
    case vfid::kWorkTel:
    case vfid::kHomeTel:
    case vfid::kPager:
    case vfid::kMobile:
    case vfid::kWorkFax:
    case vfid::kHomeFax:
    case vfid::kNameReading:
    case vfid::kCompanyReading:
        AllocRTypedField(value, work.GetString());
        break;
    default:
        return 0;
    }
    if (value) StorePCValue(targets[0], value);
    return 0;
}

// ---- PC values to device form.

int CVRecApplication::ConvertPCToVField(int32_t fieldId, int, const tagRTYPEDFIELD* value1, const tagRTYPEDFIELD*,
                                        const tagRTYPEDFIELD*, const tagRTYPEDFIELD*, CString&,
                                        _tagTXCDBFIELD& slot, const void*) {
    VTRACE(5, "CVRecApplication::ConvertPCToVField %d\n", static_cast<int>(fieldId));
    auto none = [&]() {
        NoValueSlot(slot);
        return 0;
    };
    const char* text = value1 && value1->type == RFT_STRING && value1->value.pszVal ? value1->value.pszVal : "";
    CVCharConverter conv;
    switch (fieldId) {
    case vfid::kSecret: {
        if (!value1 && m_bModifying) return none();
        const win::BYTE attribute = TruthOf(value1) ? 0x80 : 0;
        return FillSlot(slot, &attribute, 1, 1);
    }
    case vfid::kStamp: {
        win::BYTE packed[kPackedSize] = {};
        if (!PackVorlenDate(StampTime().Format("%Y%m%d%H%M%S").GetString(), packed)) return none();
        UnpackVorlenDate(packed, m_strWrittenStamp);
        return FillSlot(slot, packed, kPackedSize, kPackedSize);
    }
    case vfid::kCategories: {
        if (!VpocketConnected()) return none();
        const win::BYTE category = 8;
        return FillSlot(slot, &category, 1, 1);
    }
    case vfid::kName:
    case vfid::kHomeZip:
    case vfid::kHomeAddress:
    case vfid::kEmail:
    case vfid::kCompany:
    case vfid::kWorkZip:
    case vfid::kWorkAddress:
    case vfid::kDepartment:
    case vfid::kPosition:
    case vfid::kNote:
    case vfid::kWorkTel:
    case vfid::kHomeTel:
    case vfid::kPager:
    case vfid::kMobile:
    case vfid::kWorkFax:
    case vfid::kHomeFax: {
        if (!value1) return none();
        CString coded, encoded;
        conv.ToVCodes(text, coded);
        win::UINT pairs = 0;
        AttachVEscSequence(coded.GetString(), encoded, 1, pairs);
        // The device keeps the encoded text whole: its length is the data's.
        const size_t length = static_cast<size_t>(encoded.GetLength());
        return FillSlot(slot, encoded.GetString(), length, static_cast<win::DWORD>(length));
    }
    case vfid::kBirthday: {
        if (!value1) return none();
        // No birthday on the PC: none on the device either.
        if (value1->value.date == VDATE_NONE) {
            EmptySlot(slot);
            return 0;
        }
        win::BYTE packed[kPackedSize] = {};
        const CString day = COleDateTime(value1->value.date).Format("%Y%m%d");
        // A day the device cannot hold is not written.
        if (day.IsEmpty() || !PackVorlenDate(day.GetString(), packed)) {
            VTRACE(1, "CVRecApplication::ConvertPCToVField birthday %s cannot be kept\n", day.GetString());
            return none();
        }
        return FillSlot(slot, packed, kPackedSize, kPackedSize);
    }
    case vfid::kNameReading:
    case vfid::kCompanyReading: {
        if (!value1) return none();
        CString reading;
        conv.ToFullWidthReading(text, reading);
        const size_t length = static_cast<size_t>(reading.GetLength());
        return FillSlot(slot, reading.GetString(), length, static_cast<win::DWORD>(length));
    }
    default:
        return none();
    }
}
