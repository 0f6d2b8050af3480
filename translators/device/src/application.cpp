#include "vtrans/application.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/ui.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"
#include "vtrans/linkerror.h"
#include "vtrans/listparser.h"
#include "vtrans/vdate.h"
#include "win/heap.h"
#include "win/registry.h"

#include "trace.h"

namespace {

constexpr win::DWORD kSlotSize = 12;
constexpr win::DWORD kRecordSize = 16;
constexpr size_t kPCNameMax = 30;
// The device rows a selective read fetched for a cached record, as
// blank-separated row numbers; a record without it holds every row.
constexpr const char* kFetchedField = "\x01" "FETCHED";

// Record ids travel as numbers and are shown as decimal texts.
CString IdText(long id) {
    CString text;
    text.Format("%ld", id);
    return text;
}

// The texts between the characters of `separators`, in order.
std::vector<std::string> Split(const char* text, const char* separators) {
    std::vector<std::string> tokens;
    std::string token;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (std::strchr(separators, *p)) {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token.push_back(*p);
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

}  // namespace

CVApplication::CVApplication() { m_nMemory = VCardMemoryChosen() ? VMEMORY_CARD : VMEMORY_MAIN; }

CVApplication::~CVApplication() {
    ZapPCFldArray();
    FreeHeaps();
}

void CVApplication::InstallTables(const VFieldTables& tables) {
    m_Tables = tables;
    m_nDeviceRows = tables.deviceCount;
    m_nPCRows = tables.pcCount;
    m_DeviceTagMap = MakeDeviceTagMap(tables);
    m_PCFieldMap = MakePCFieldMap(tables);
    m_PCValues.SetSize(m_nPCRows);
    m_DeviceValues.SetSize(m_nDeviceRows);
}

void CVApplication::CreateCache(win::DWORD cacheId, const char* failureTrace) {
    if (AllocCRTranDB(m_pCache, cacheId, 0) != RRET_SUCCESS || !m_pCache) {
        VTRACE(1, "%s", failureTrace);
        m_pCache = nullptr;
        return;
    }
    m_pCache->Open();
    for (int i = 0; i < m_nDeviceRows; ++i) m_pCache->AddField(m_Tables.device[i].szTag, "FieldName", RFT_STRING, 0, 0);
}

void CVApplication::ReleaseCache(const char* failureTrace) {
    if (m_pCache) {
        m_pCache->Close();
        if (FreeCRTranDB(m_pCache) != RRET_SUCCESS) VTRACE(1, "%s", failureTrace);
        m_pCache = nullptr;
    }
    ZapPCFldArray();
}

int CVApplication::CheckEngineRecord(FieldReadProc readField, CStringArray& errors, CStringArray& warnings,
                                     int& bFatal, const char* traceName) {
    VTRACE(4, "Entry %s::IsOkToSetRecord() \n", traceName);
    errors.RemoveAll();
    warnings.RemoveAll();
    SetCheckMode();
    for (int i = 0; i < m_nPCRows && readField; ++i) {
        const tagPCFIELDDEF& row = m_Tables.pc[i];
        if (row.eType == 0) continue;
        const tagRFIELD* value = nullptr;
        RFIELDTYPE type{};
        int found = 0;
        const RRETURNCODE rc = readField(row.szTag, value, type, found);
        if (rc != RRET_SUCCESS) {
            VTRACE(1, "%s::IsOkToSetRecord GetFieldData returned %d, FieldId %s", traceName, static_cast<int>(rc),
                   row.szTag);
            continue;
        }
        if (!found || !value) continue;
        const int set = SetField(row.szTag, type, value);
        VTRACE(1, "%s::IsOkToSetRecord SetField returned %d, FieldId %s, FieldType %d", traceName, set, row.szTag,
               static_cast<int>(type));
    }
    VerifyFields(errors, warnings, 0);
    VTRACE(4, "Exit %s::IsOkToSetRecord() \n", traceName);
    if (errors.GetSize() > 0) {
        bFatal = 0;
        return 2;
    }
    if (warnings.GetSize() > 0) {
        bFatal = 0;
        return 3;
    }
    return 0;
}

win::DWORD CVApplication::LinkDbId() const { return m_dwDbId + (VCardMemoryChosen() ? dbid::kCard : 0); }

const tagRTYPEDFIELD* CVApplication::PCValue(int row) const {
    if (row < 0 || row >= m_PCValues.GetSize()) return nullptr;
    return static_cast<const tagRTYPEDFIELD*>(m_PCValues.GetAt(row));
}

void CVApplication::TakePCValues(const CVApplication& from) {
    for (int i = 0; i < m_PCValues.GetSize() && i < from.m_PCValues.GetSize(); ++i) {
        const tagRTYPEDFIELD* source = from.PCValue(i);
        if (!source) continue;
        tagRTYPEDFIELD* copy = nullptr;
        if (AllocRTypedField(copy, source->type) != RRET_SUCCESS || !copy) continue;
        copy->value = source->value;
        if (source->type == RFT_STRING) {
            copy->value.pszVal = nullptr;
            AllocQuenString(copy->value.pszVal, source->value.pszVal ? source->value.pszVal : "");
        } else if (source->type == RFT_BINARY) {
            copy->value.pBinVal = nullptr;
            AllocQuenBinary(copy->value.pBinVal, source->value.pBinVal);
        }
        StorePCValue(i, copy);
    }
}

void CVApplication::StorePCValue(int row, tagRTYPEDFIELD* value) {
    if (row <= 0 || row >= m_PCValues.GetSize()) {
        FreeRTypedField(value);
        return;
    }
    auto* old = static_cast<tagRTYPEDFIELD*>(m_PCValues[row]);
    FreeRTypedField(old);
    m_PCValues[row] = value;
}

win::HANDLE CVApplication::NewHeap() {
    if (m_nLastHeap + 1 >= VAPP_MAX_HEAPS) return nullptr;
    win::HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) return nullptr;
    m_aHeaps[++m_nLastHeap] = heap;
    return heap;
}

void CVApplication::FreeHeaps() {
    for (int i = 0; i <= m_nLastHeap && i < VAPP_MAX_HEAPS; ++i) {
        if (m_aHeaps[i]) win::HeapDestroy(m_aHeaps[i]);
        m_aHeaps[i] = nullptr;
    }
    m_nLastHeap = -1;
}

int CVApplication::SetProxy(CP4PelkProxy* proxy) {
    m_pProxy = proxy;
    return 0;
}

int CVApplication::SetMaxRecCount(int count) {
    VTRACE(5, "%s::SetMaxRecCount %d set\n", TraceName(), count);
    return 0;
}

int CVApplication::ZapPCFldArray() {
    VTRACE(5, "%s::ZapPCFldArray \n", TraceName());
    for (int i = 0; i < m_PCValues.GetSize(); ++i) {
        auto* value = static_cast<tagRTYPEDFIELD*>(m_PCValues[i]);
        FreeRTypedField(value);
        m_PCValues[i] = nullptr;
    }
    m_nEditMode = VEDIT_NONE;
    m_bPCFieldsLoaded = 0;
    return 0;
}

// ---- Link readiness and errors.

win::DWORD CVApplication::LastLinkCode() { return m_pProxy ? m_pProxy->S_TXCGetLastError() : 0xFFFFFFFF; }

int CVApplication::MapLinkCode(win::DWORD code, bool failed) {
    return failed ? MapFailedLinkCall(code) : MapLinkError(code);
}

int CVApplication::Cl_TXCGetError() {
    const win::DWORD code = LastLinkCode();
    VTRACE(1, "CVbFtpApplication::Cl_TXCGetError %d\n", static_cast<int>(code));
    return MapLinkCode(code, false);
}

int CVApplication::CheckDrive() {
    if (!m_pProxy) return 2;
    DRIVENO drives[10] = {};
    if (!m_pProxy->S_TXCGetDriveList(drives, 10)) {
        Cl_TXCGetError();
        return 2;
    }
    const DRIVENO wanted = m_nMemory == VMEMORY_CARD ? DRIVE_CARD : DRIVE_MAIN;
    for (DRIVENO drive : drives)
        if (drive == wanted) return 0;
    SetLastQuenErrorString(32541u);
    return VTRANS_ERR_NO_CARD;
}

int CVApplication::LinkFailure() {
    // A failed call whose code reads 0 is still a failure.
    const win::DWORD code = LastLinkCode();
    VTRACE(1, "CVbFtpApplication::Cl_TXCGetError %d\n", static_cast<int>(code));
    return MapLinkCode(code, true);
}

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

int CVApplication::StartProxy() {
    VTRACE(5, "%s::StartProxy\n", TraceName());
    if (!m_pProxy) return 2;
    const short started = m_pProxy->Start();
    if (started != 0) return started;
    PumpingWait(m_pProxy->GetTiming().connectedPauseMs);
    std::optional<std::chrono::steady_clock::time_point> firstAsked;
    while (IsLinkDown()) {
        const CP4PelkProxy::ConnectAnswer answer = m_pProxy->AskToConnect(firstAsked);
        if (answer != CP4PelkProxy::ConnectAnswer::Retry) {
            BreakLink();
            if (answer == CP4PelkProxy::ConnectAnswer::Cancelled) return VTRANS_ERR_USER_ABORT;
            return MapFailedLinkCall(linkerr::kTimeout);
        }
        PumpingWait(10);
        if (!IsLinkDown()) PumpingWait(m_pProxy->GetTiming().connectedPauseMs);
    }
    return m_pProxy->UnlockDevice() == 0 ? 0 : LinkFailure();
}

// ---- Device information.

int CVApplication::ReadRecordIds(std::vector<win::DWORD>& ids) {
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
    if (ok && found) ids.assign(found, found + count);
    win::HeapDestroy(heap);
    return ok ? 0 : LinkFailure();
}

win::BOOL CVApplication::ListRecords(win::HANDLE heap, win::DWORD** ids, win::DWORD* count) {
    return m_pProxy->S_TXCGetRecordList(LinkDbId(), heap, ids, count);
}

int CVApplication::GetRecIdList(CString& list) {
    std::vector<win::DWORD> ids;
    const int rc = ReadRecordIds(ids);
    if (rc != 0) return rc;
    for (win::DWORD id : ids) list += "(" + IdText(static_cast<long>(id)) + ")";
    return 0;
}

int CVApplication::GetRecCount(int& count) {
    std::vector<win::DWORD> ids;
    const int rc = ReadRecordIds(ids);
    if (rc == 0) count = static_cast<int>(ids.size());
    return rc;
}

int CVApplication::GetLMTMList(const char* recordIds, CString& list) {
    // The list the caller read, or the device's.
    CString ids = recordIds ? recordIds : "";
    int result = ids.IsEmpty() ? GetRecIdList(ids) : 0;
    list.Empty();
    if (result != 0) return result;
    // One read of each listed record for its stamp.
    for (const std::string& id : Split(ids.GetString(), "()")) {
        result = ReadDeviceRecord(id.c_str());
        if (result != 0) return result;
        // A database without a stamp gives every record the time of reading.
        CString stamp = VorlenStampNow();
        for (win::DWORD i = 0; i < m_FieldInfo.dwFieldCount && i < m_CurrentRecord.dwFieldCount; ++i) {
            if (std::strncmp(m_FieldInfo.pFields[i].szName, StampField(), kPCNameMax) != 0) continue;
            const _tagTXCDBFIELD& slot = m_CurrentRecord.pFields[i];
            if (slot.dwLength == sizeof(double) && slot.pData) {
                double date = 0;
                std::memcpy(&date, slot.pData, sizeof(date));
                stamp = COleDateTime(date).Format("%Y%m%d%H%M%S");
            }
        }
        FreeHeaps();
        list += (id + " ").c_str();
        list += stamp + " ";
    }
    return 0;
}

// ---- Cache.

int CVApplication::LoadRecIdsToTranDB(const char* ids) {
    VTRACE(5, "%s::LoadRecIdsToTranDB\n", TraceName());
    if (!m_pCache) return 2;
    for (const std::string& id : Split(ids, ")( ")) {
        CRTranRec* record = nullptr;
        const RRETURNCODE rc = m_pCache->AddNew(id.c_str(), record);
        if (rc != RRET_SUCCESS) return rc;
        record->SetRecordStatus(VREC_ID_ONLY);
    }
    return 0;
}

int CVApplication::LoadLMTMsToTranDB(const char* pairs) {
    VTRACE(5, "%s::LoadLMTMsToTranDB\n", TraceName());
    if (!m_pCache) return 2;
    const std::vector<std::string> tokens = Split(pairs, " ");
    for (size_t i = 0; i < tokens.size(); i += 2) {
        CRTranRec* record = nullptr;
        RRETURNCODE rc = m_pCache->AddNew(tokens[i].c_str(), record);
        if (rc != RRET_SUCCESS) return rc;
        rc = record->SetField(StampField(), i + 1 < tokens.size() ? tokens[i + 1].c_str() : "");
        if (rc != RRET_SUCCESS) return rc;
        record->SetRecordStatus(VREC_ID_ONLY);
    }
    return 0;
}

int CVApplication::UpdateLocalAppDB(const char* recordId, const CStringArray& values) {
    if (!m_pCache) return 2;
    CRTranRec* record = nullptr;
    RRETURNCODE rc = m_pCache->GoToRecord(recordId, record);
    if (rc != RRET_SUCCESS) rc = m_pCache->AddNew(recordId, record);
    if (rc != RRET_SUCCESS) return rc;
    for (int i = 0; i < m_nDeviceRows; ++i) {
        rc = record->SetField(m_Tables.device[i].szTag, values.GetAt(i).GetString());
        if (rc != RRET_SUCCESS) break;
    }
    record->SetRecordStatus(VREC_VALUES);
    return rc;
}

int CVApplication::ClearLocalAppDB() {
    VTRACE(5, "%s::ClearLocalAppDB\n", TraceName());
    ZapPCFldArray();
    m_pCurrent = nullptr;
    return m_pCache ? static_cast<int>(m_pCache->DeleteAllRecords()) : 0;
}

int CVApplication::MoveFirst() {
    VTRACE(5, "%s::MoveFirst\n", TraceName());
    return Move(&CRTranDB::MoveFirst);
}

int CVApplication::MoveLast() {
    VTRACE(5, "%s::MoveLast\n", TraceName());
    return Move(&CRTranDB::MoveLast);
}

int CVApplication::MoveNext() {
    VTRACE(5, "%s::MoveNext\n", TraceName());
    return Move(&CRTranDB::MoveNext);
}

int CVApplication::MovePrev() {
    VTRACE(5, "%s::MovePrev\n", TraceName());
    return Move(&CRTranDB::MovePrev);
}

int CVApplication::Move(RRETURNCODE (CRTranDB::*move)(CRTranRec*&)) {
    if (!m_pCache) return 2;
    ZapPCFldArray();
    m_pCurrent = nullptr;
    return (m_pCache->*move)(m_pCurrent);
}

int CVApplication::GoToRecord(const char* recordId) {
    VTRACE(5, "%s::GoToRecord\n", TraceName());
    const CString id = IdText(std::atoi(recordId ? recordId : ""));
    if (!m_pCache) return 2;
    ZapPCFldArray();
    m_pCurrent = nullptr;
    return m_pCache->GoToRecord(id.GetString(), m_pCurrent);
}

int CVApplication::GetRecordID(CString& recordId) {
    VTRACE(5, "%s::GetRecordID\n", TraceName());
    recordId.Empty();
    if (!m_pCurrent) return 2;
    const char* id = nullptr;
    const RRETURNCODE rc = m_pCurrent->GetRecordId(id);
    if (id) recordId = id;
    return rc;
}

int CVApplication::GetCurrentLMTM(CString& stamp) {
    VTRACE(5, "%s::GetCurrentLMTM\n", TraceName());
    stamp.Empty();
    if (!m_pCurrent) return 2;
    const char* text = nullptr;
    const RRETURNCODE rc = m_pCurrent->GetField(StampField(), text);
    if (text) stamp = text;
    return rc;
}

// ---- Editing.

int CVApplication::AddNewRecord(const char*) {
    VTRACE(5, "%s::AddNewRecord\n", TraceName());
    ZapPCFldArray();
    m_nEditMode = VEDIT_ADDING;
    return 0;
}

int CVApplication::EditRecord() {
    VTRACE(5, "%s::EditRecord2\n", TraceName());
    ZapPCFldArray();
    m_nEditMode = VEDIT_EDITING;
    return 0;
}

int CVApplication::EditRecord(const char* recordId) {
    VTRACE(5, "%s::EditRecord\n", TraceName());
    if (!m_pCache) return 2;
    const int rc = GoToRecord(recordId);
    return rc == 0 ? EditRecord() : rc;
}

int CVApplication::SetCheckMode() {
    VTRACE(5, "%s::SetCheckMode\n", TraceName());
    ZapPCFldArray();
    m_nEditMode = VEDIT_CHECKING;
    return 0;
}

int CVApplication::SetField(const char* fieldId, RFIELDTYPE& type, const tagRFIELD* value) {
    VTRACE(5, "%s::SetField\n", TraceName());
    auto found = m_PCFieldMap.find(fieldId ? fieldId : "");
    if (found == m_PCFieldMap.end()) {
        VTRACE(1, "%s::SetField\tField Id %s not found in lookup table", TraceName(), fieldId ? fieldId : "");
        return 2;
    }
    if (type < RFT_INTEGER || type == RFT_TIMESPAN || type > RFT_BINARY) {
        VTRACE(1, "%s::SetField called with invalid field type %s %d", TraceName(), fieldId, static_cast<int>(type));
        return 2;
    }
    tagRTYPEDFIELD* made = nullptr;
    const tagRFIELD none{};
    const tagRFIELD& v = value ? *value : none;
    RRETURNCODE rc = RRET_SUCCESS;
    switch (type) {
    case RFT_INTEGER: rc = AllocRTypedField(made, static_cast<int>(v.lVal)); break;
    case RFT_DOUBLE: rc = AllocRTypedField(made, v.dblVal); break;
    case RFT_BOOL: rc = AllocRTypedField(made, v.bVal); break;
    case RFT_STRING: rc = AllocRTypedField(made, static_cast<const char*>(v.pszVal)); break;
    case RFT_DATE:
    case RFT_TIME:
    case RFT_DATETIME: rc = AllocRTypedField(made, COleDateTime(v.date), type); break;
    default: rc = AllocRTypedField(made, static_cast<const win::BYTE*>(v.pBinVal)); break;
    }
    if (rc != RRET_SUCCESS || !made) return 2;
    made->type = type;
    // Every row of the PC table takes a value here, the first one too.
    auto* old = static_cast<tagRTYPEDFIELD*>(m_PCValues[found->second]);
    FreeRTypedField(old);
    m_PCValues[found->second] = made;
    return 0;
}

int CVApplication::GetPCFieldData(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) {
    auto found = m_PCFieldMap.find(fieldId ? fieldId : "");
    if (found == m_PCFieldMap.end()) {
        VTRACE(1, "%s::GetPCFieldData   Field id not found %s", TraceName(), fieldId ? fieldId : "");
        return 0;
    }
    type = m_Tables.pc[found->second].eType;
    const tagRTYPEDFIELD* held = PCValue(found->second);
    const bool dateRow = type == RFT_DATE || type == RFT_TIME || type == RFT_DATETIME;
    const bool dateHeld = held && (held->type == RFT_DATE || held->type == RFT_TIME || held->type == RFT_DATETIME);
    if (held && type == RFT_STRING && dateHeld) {
        // A date read for a text field is handed out in the form of a stamp.
        value.pszVal = nullptr;
        const CString text =
            held->value.date == VDATE_NONE ? CString() : COleDateTime(held->value.date).Format("%Y%m%d%H%M%S");
        AllocQuenString(value.pszVal, text.GetString());
    } else if (held && dateRow && held->type == RFT_STRING) {
        value.date = VorlenStampToDate(held->value.pszVal);
    } else if (held) {
        if (held->type == RFT_STRING) {
            value.pszVal = nullptr;
            AllocQuenString(value.pszVal, held->value.pszVal ? held->value.pszVal : "");
        } else if (held->type == RFT_BINARY) {
            value.pBinVal = nullptr;
            AllocQuenBinary(value.pBinVal, held->value.pBinVal);
        } else {
            value = held->value;
        }
    } else if (type == RFT_DATE || type == RFT_TIME || type == RFT_DATETIME) {
        value.date = VDATE_NONE;
    } else {
        value.lVal = 0;
    }
    return 0;
}

int CVApplication::GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) {
    VTRACE(5, "%s::GetField\n", TraceName());
    int rc = 0;
    // The cached values serve only the rows the selective read fetched;
    // every other field is read from the device.
    const bool cached = FetchedField(fieldId);
    if (m_bPCFieldsLoaded == kLoadedWhole || (m_bPCFieldsLoaded == kLoadedCached && cached)) {
        rc = GetPCFieldData(fieldId, type, value);
    } else if (!m_pCurrent) {
        rc = 2;
    } else {
        RRECORDSTATUS status{};
        m_pCurrent->GetRecordStatus(status);
        if (status == VREC_VALUES && cached) {
            rc = ConvertVFldsToPCFlds();
        } else {
            CString id;
            GetRecordID(id);
            rc = ReadDeviceRecord(id.GetString());
            if (rc == 0) {
                // The cursor stays where it was; the values read are kept.
                const CString normal = IdText(std::atoi(id.GetString()));
                m_pCurrent = nullptr;
                rc = m_pCache->GoToRecord(normal.GetString(), m_pCurrent);
            }
            if (rc == 0) rc = ConvertVFldsToPCFlds1();
        }
        if (rc == 0) rc = GetPCFieldData(fieldId, type, value);
    }
    // The heaps of the record read, and what pointed into them.
    FreeHeaps();
    m_CurrentRecord.pFields = nullptr;
    m_CurrentRecord.dwFieldCount = 0;
    m_FieldInfo.pFields = nullptr;
    m_FieldInfo.dwFieldCount = 0;
    return rc;
}

int CVApplication::CheckRecordSize(int limit) {
    long total = 0;
    for (int p = 0; p < m_nPCRows; ++p) {
        const int row = m_Tables.pc[p].nDeviceRow;
        if (row < 0 || row >= m_nDeviceRows || !(m_Tables.device[row].dwFlags & VFLD_COUNTS_SIZE)) continue;
        const tagRTYPEDFIELD* value = PCValue(p);
        const char* text = value && value->type == RFT_STRING ? value->value.pszVal : nullptr;
        total += static_cast<long>(text ? std::strlen(text) : 0) + 1;
    }
    return total > limit ? 2 : 0;
}

int CVApplication::FindScheduleType(int& type) {
    VTRACE(5, "%s::FindScheduleType\n", TraceName());
    auto day = [&](const char* tag) {
        auto found = m_PCFieldMap.find(tag);
        if (found == m_PCFieldMap.end()) return 0.0;
        const tagRTYPEDFIELD* value = PCValue(found->second);
        if (!value) return 0.0;
        return value->value.date == VDATE_NONE ? VDATE_NONE : std::floor(value->value.date);
    };
    const double start = day("STDT");
    const double end = day("ENDT");
    type = start != end && end != VDATE_NONE ? 2 : 1;
    return 0;
}

// ---- Device reads and writes.

int CVApplication::ReadFieldInfo(_tagS_TXCDBINFO& info) {
    FreeHeaps();
    win::HANDLE heap = NewHeap();
    if (!heap) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return VTRANS_ERR_LOW_MEMORY;
    }
    const int rc = CheckDrive();
    if (rc != 0) {
        FreeHeaps();
        return rc;
    }
    info = _tagS_TXCDBINFO{kRecordSize, 0, 0, nullptr};
    if (!m_pProxy->S_TXCGetDBInfo(LinkDbId(), heap, &info)) {
        FreeHeaps();
        return LinkFailure();
    }
    return 0;
}

int CVApplication::ReadDeviceRecord(const char* recordId) {
    int rc = ReadFieldInfo(m_FieldInfo);
    if (rc != 0) return rc;
    win::HANDLE data = NewHeap();
    if (!data) {
        FreeHeaps();
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        return VTRANS_ERR_LOW_MEMORY;
    }
    const std::vector<std::string> tokens = Split(recordId, ")(");
    m_CurrentRecord = _tagTXCDBREC{kRecordSize, 0,
                                   static_cast<win::DWORD>(std::atoi(tokens.empty() ? "" : tokens[0].c_str())),
                                   nullptr};
    _tagTXCDBREC* records[1] = {&m_CurrentRecord};
    win::DWORD converted = 0;
    if (!m_pProxy->S_TXCGetRecordData(LinkDbId(), records, 1, data, &converted) || converted != 1) {
        FreeHeaps();
        m_CurrentRecord.pFields = nullptr;
        m_CurrentRecord.dwFieldCount = 0;
        return LinkFailure();
    }
    return 0;
}

int CVApplication::PutNewRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
    record.dwRecordId = 0;
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    _tagTXCDBREC* records[1] = {&record};
    win::DWORD written = 0;
    if (!m_pProxy->S_TXCPutRecordData(LinkDbId(), records, 1, &written) || written != 1) {
        return LinkFailure();
    }
    recordId = IdText(static_cast<long>(record.dwRecordId));
    // The stamp the record now bears on the device, as a later listing
    // reads it.
    modifiedInfo = m_strWrittenStamp;
    return 0;
}

int CVApplication::PutModifiedRecord(_tagTXCDBREC& record, CString& recordId, CString& modifiedInfo) {
    record.dwRecordId = static_cast<win::DWORD>(std::atoi(recordId.GetString()));
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    _tagTXCDBREC* records[1] = {&record};
    win::DWORD written = 0;
    if (!m_pProxy->S_TXCPutRecordData(LinkDbId(), records, 1, &written) || written != 1) {
        return LinkFailure();
    }
    modifiedInfo = m_strWrittenStamp;
    return 0;
}

int CVApplication::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    VTRACE(5, "%s::UpdateRecord\n", TraceName());
    if (m_nEditMode != VEDIT_ADDING && m_nEditMode != VEDIT_EDITING) {
        VTRACE(1, "%s::UpdateRecord   Called but the Add Modify flag is %d \n", TraceName(), m_nEditMode);
        return 2;
    }
    m_strWrittenStamp.Empty();
    _tagS_TXCDBINFO info{};
    int rc = ReadFieldInfo(info);
    if (rc != 0) return rc;
    win::HANDLE slotHeap = NewHeap();
    auto* slots = slotHeap && info.dwFieldCount
                      ? static_cast<_tagTXCDBFIELD*>(win::HeapAlloc(slotHeap, win::HEAP_ZERO_MEMORY,
                                                                    info.dwFieldCount * sizeof(_tagTXCDBFIELD)))
                      : nullptr;
    if (!slotHeap || (info.dwFieldCount && !slots)) {
        SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
        FreeHeaps();
        return VTRANS_ERR_LOW_MEMORY;
    }
    _tagTXCDBREC record{kRecordSize, info.dwFieldCount, 0, slots};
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
    FreeHeaps();
    return rc;
}

int CVApplication::DeleteRecord(const char* recordId) {
    VTRACE(5, "%s::DeleteRecord\n", TraceName());
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    if (m_pProxy->S_TXCDeleteRecordData(LinkDbId(), static_cast<win::DWORD>(std::atoi(recordId ? recordId : ""))))
        return 0;
    return LinkFailure();
}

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
    if (m_pProxy->S_TXCDeleteAllRecordData(LinkDbId())) return 0;
    return LinkFailure();
}

// ---- Formatting a device record.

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
    slot.dwSize = kSlotSize;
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
    slot.dwSize = kSlotSize;
    slot.dwLength = length;
    slot.pData = static_cast<win::BYTE*>(block);
    return 0;
}

namespace {

std::vector<std::string> PCNames(const _tagS_TXCDBINFO& info) {
    std::vector<std::string> names;
    for (win::DWORD i = 0; i < info.dwFieldCount && info.pFields; ++i)
        names.emplace_back(info.pFields[i].szName, strnlen(info.pFields[i].szName, kPCNameMax));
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
    return FormatSlots(record, PCNames(info), false);
}

int CVApplication::FormatListStructureForModify(_tagTXCDBREC& record, const _tagS_TXCDBINFO& info) {
    VTRACE(5, "%s::FormatListStructureForModify\n", TraceName());
    return FormatSlots(record, PCNames(info), true);
}

void CVApplication::NoValueSlot(_tagTXCDBFIELD& slot) {
    if (!m_bModifying) {
        EmptySlot(slot);
        return;
    }
    slot.dwSize = kSlotSize;
    slot.dwLength = TXCFIELD_NOT_GIVEN;
    slot.pData = nullptr;
}

int CVApplication::ClearedDateSlot(_tagTXCDBFIELD& slot) {
    if (!m_bModifying) {
        EmptySlot(slot);
        return 0;
    }
    // The link library writes the no-date value as the device's empty date.
    const double none = VDATE_NONE;
    return FillSlot(slot, &none, sizeof none, sizeof none);
}

COleDateTime CVApplication::StampTime() {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    COleDateTime whole;
    whole.SetDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(), now.GetMinute(), now.GetSecond());
    return whole;
}

int CVApplication::FormatSlots(_tagTXCDBREC& record, const std::vector<std::string>& names, bool modify) {
    int rc = 0;
    m_bModifying = modify;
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
    m_bModifying = false;
    return rc;
}

// ---- Field conversions of the link library's PC form.

int CVApplication::ConvertVFldsToPCFlds1() {
    VTRACE(5, "%s::ConvertVFldsToPCFlds1 \n", TraceName());
    ZapPCFldArray();
    std::vector<std::string> names;
    RecordFieldNames(names);
    for (size_t i = 0; i < names.size() && i < m_CurrentRecord.dwFieldCount; ++i) {
        int r = -1, part = 0;
        if (!LinkField(names[i], r, part)) {
            VTRACE(1, "ConvertVFldsToPCFlds1: record %lu: field %s is in no row\n",
                   static_cast<unsigned long>(m_CurrentRecord.dwRecordId), names[i].c_str());
            continue;
        }
        const tagVFIELDDEF& row = m_Tables.device[r];
        m_nFieldPart = part;
        const int rc = ConvertVToPCField1(row.nFieldId, row.nType, row.dwFlags, m_CurrentRecord.pFields[i]);
        m_nFieldPart = 0;
        if (rc != 0) return 2;
    }
    m_bPCFieldsLoaded = kLoadedWhole;
    return 0;
}

int CVApplication::ConvertVFldsToPCFlds() {
    VTRACE(5, "%s::ConvertVFldsToPCFlds \n", TraceName());
    ZapPCFldArray();
    if (!m_pCurrent) return 2;
    for (int r = 0; r < m_nDeviceRows; ++r) {
        if (!FetchedRow(r)) continue;
        const tagVFIELDDEF& row = m_Tables.device[r];
        const char* text = nullptr;
        m_pCurrent->GetField(row.szTag, text);
        if (ConvertVToPCField(row.nFieldId, row.nType, row.dwFlags, text ? text : "") != 0) return 2;
    }
    m_bPCFieldsLoaded = kLoadedCached;
    return 0;
}

bool CVApplication::FetchedRow(int row) const {
    if (!m_pCurrent) return false;
    const char* rows = nullptr;
    if (m_pCurrent->GetField(kFetchedField, rows) != RRET_SUCCESS || !rows) return true;
    for (const std::string& token : Split(rows, " "))
        if (std::atoi(token.c_str()) == row) return true;
    return false;
}

bool CVApplication::FetchedField(const char* fieldId) const {
    auto found = m_PCFieldMap.find(fieldId ? fieldId : "");
    if (found == m_PCFieldMap.end()) return true;
    RRECORDSTATUS status{};
    if (!m_pCurrent || m_pCurrent->GetRecordStatus(status) != RRET_SUCCESS || status != VREC_VALUES) return false;
    return FetchedRow(m_Tables.pc[found->second].nDeviceRow);
}


bool CVApplication::TruthOf(const tagRTYPEDFIELD* value) {
    if (!value) return false;
    return value->type == RFT_BOOL ? value->value.bVal != 0 : value->value.lVal != 0;
}

bool CVApplication::VpocketConnected() {
    win::DWORD connect = 0;
    return ReadDWordFromRegistry("SOFTWARE\\Quen Software\\Pelk\\3.0\\VPocket", "VpocketConnect", connect,
                                 win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS &&
           connect == 1;
}

int CVApplication::RowOfField(int32_t fieldId) const {
    for (int r = 0; r < m_nDeviceRows; ++r)
        if (m_Tables.device[r].nFieldId == fieldId) return r;
    return -1;
}

int CVApplication::ConvertVToPCField1(int32_t fieldId, int32_t, uint32_t flags, const _tagTXCDBFIELD& slot) {
    VTRACE(5, "%s::ConvertVToPCField1 \n", TraceName());
    const int row = RowOfField(fieldId);
    if (row < 0 || slot.dwLength == TXCFIELD_NOT_GIVEN) return 0;
    int targets[4];
    TargetRows(row, targets);
    const size_t length = slot.pData ? slot.dwLength : 0;
    tagRTYPEDFIELD* value = nullptr;
    auto date = [&]() -> bool {
        value = nullptr;
        if (length < sizeof(double)) return false;
        double d = 0;
        std::memcpy(&d, slot.pData, sizeof(d));
        return AllocRTypedField(value, COleDateTime(d), RFT_DATETIME) == RRET_SUCCESS;
    };
    auto text = [&](bool copy) -> int {
        // The data need not end with a zero byte: it is copied into one that does.
        std::string data = copy && length ? std::string(reinterpret_cast<const char*>(slot.pData), length) : "";
        if (AllocRTypedField(value, data.c_str()) != RRET_SUCCESS) {
            SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
            return VTRANS_ERR_LOW_MEMORY;
        }
        return 0;
    };
    // A date and time pair: the whole value given twice, or one part.
    auto pair = [&]() {
        for (int i = 0; i < 2; ++i) {
            if (m_nFieldPart != 0 && m_nFieldPart != i + 1) continue;
            if (date()) StorePCValue(targets[i], value);
        }
    };
    switch (fieldId) {
    case vfid::kSecret:
    case vfid::kAlarmOn:
        if (length < 1) return 0;
        AllocRTypedField(value, static_cast<unsigned char>(slot.pData[0] != 0));
        StorePCValue(targets[0], value);
        return 0;
    case vfid::kStamp:
    case vfid::kInkCreated:
        if (date()) StorePCValue(targets[0], value);
        return 0;
    case vfid::kMemo:
    case vfid::kInkPage: {
        const int rc = text(true);
        if (rc == 0) StorePCValue(targets[0], value);
        return rc;
    }
    case vfid::kSpan:
    case vfid::kSpan2:
    case vfid::kAlarm:
        pair();
        return 0;
    case vfid::kPadCreated: {
        const int rc = text(flags != 0);
        if (rc == 0) StorePCValue(targets[0], value);
        return rc;
    }
    default:
        return 0;
    }
}

int CVApplication::ConvertVToPCField(int32_t fieldId, int32_t, uint32_t, const char* text) {
    VTRACE(5, "%s::ConvertVToPCField \n", TraceName());
    const int row = RowOfField(fieldId);
    if (row < 0) return 0;
    int targets[4];
    TargetRows(row, targets);
    tagRTYPEDFIELD* value = nullptr;
    switch (fieldId) {
    case vfid::kSecret:
    case vfid::kAlarmOn:
        AllocRTypedField(value, static_cast<unsigned char>(std::strcmp(text, "0") != 0));
        StorePCValue(targets[0], value);
        return 0;
    case vfid::kStamp:
    case vfid::kInkCreated:
    case vfid::kMemo:
    case vfid::kInkPage:
    case vfid::kPadCreated:
        AllocRTypedField(value, text);
        StorePCValue(targets[0], value);
        return 0;
    case vfid::kSpan:
    case vfid::kSpan2:
    case vfid::kAlarm:
        for (int i = 0; i < 2; ++i) {
            value = nullptr;
            AllocRTypedField(value, text);
            StorePCValue(targets[i], value);
        }
        return 0;
    default:
        return 0;
    }
}

int CVApplication::ConvertPCToVField(int32_t fieldId, int, const tagRTYPEDFIELD* value1,
                                     const tagRTYPEDFIELD* value2, const tagRTYPEDFIELD*, const tagRTYPEDFIELD*,
                                     CString&, _tagTXCDBFIELD& slot, const void*) {
    VTRACE(5, "%s::ConvertPCToVField %d\n", TraceName(), static_cast<int>(fieldId));
    // A date or time value; none for a value the record does not give,
    // cleared for the no-date value.
    auto fillDate = [&](const tagRTYPEDFIELD* value) {
        if (!value) {
            NoValueSlot(slot);
            return 0;
        }
        if (value->value.date == VDATE_NONE) return ClearedDateSlot(slot);
        return FillSlot(slot, &value->value.date, sizeof(double), sizeof(double));
    };
    switch (fieldId) {
    case vfid::kSecret:
    case vfid::kAlarmOn: {
        const int32_t word = TruthOf(value1) ? 1 : 0;
        return FillSlot(slot, &word, sizeof(word), sizeof(word));
    }
    case vfid::kStamp: {
        const COleDateTime now = StampTime();
        m_strWrittenStamp = now.Format("%Y%m%d%H%M%S");
        const double date = now;
        return FillSlot(slot, &date, sizeof(date), sizeof(date));
    }
    case vfid::kPadCreated:
    case vfid::kInkCreated: {
        const double now = StampTime();
        return FillSlot(slot, &now, sizeof(now), sizeof(now));
    }
    case vfid::kCategories: {
        if (VpocketConnected()) {
            const int32_t category = 8;
            return FillSlot(slot, &category, sizeof(category), sizeof(category));
        }
        NoValueSlot(slot);
        return 0;
    }
    case vfid::kMemo:
    case vfid::kInkPage: {
        if (!value1) {
            NoValueSlot(slot);
            return 0;
        }
        const char* text = value1->type == RFT_STRING && value1->value.pszVal ? value1->value.pszVal : "";
        // The data ends with a zero byte that the length does not count.
        const size_t length = std::strlen(text);
        return FillSlot(slot, text, length, static_cast<win::DWORD>(length));
    }
    case vfid::kBirthday:
        return fillDate(value1);
    case vfid::kSpan:
    case vfid::kSpan2:
    case vfid::kAlarm:
        // The start, end or alarm: its date part carries the date, its time
        // part the time of the second value (the whole date and time once
        // the record was checked); without parts the date alone.
        if (fieldId == vfid::kSpan2 && (!value2 || value2->value.date == VDATE_NONE)) {
            // An end on the start's day without a time is the device's
            // record without an end.
            const int spanRow = RowOfField(vfid::kSpan);
            const tagRTYPEDFIELD* start = spanRow >= 0 ? PCValue(m_Tables.device[spanRow].anPCIndex[0]) : nullptr;
            if (start && value1 && start->value.date != VDATE_NONE &&
                std::floor(start->value.date) == std::floor(value1->value.date))
                return ClearedDateSlot(slot);
        }
        if (m_nFieldPart == 2) return fillDate(value2);
        return fillDate(value1);
    default:
        NoValueSlot(slot);
        return 0;
    }
}

// ---- Selective reading.

namespace {

// Field numbers that may fill each position of a record-list line.
std::vector<int> Positions(win::DWORD dbId) {
    switch (dbId) {
    case dbid::kReportPad: return {0, 1, 0, 3, 0};
    case dbid::kInkNote: return {0, 1, 0, 3};
    default: return {};
    }
}

}  // namespace

int CVApplication::ReadSelectiveFieldsAndRecordsToDB(const char* recordIds, const char* fields, int) {
    VTRACE(5, "%s::ReadSelectiveFieldsAndRecordsToDB\n", TraceName());
    std::vector<long> ids;
    for (const std::string& token : Split(recordIds, "()")) ids.push_back(std::atoi(token.c_str()));
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    // The requested field numbers, in order.
    std::vector<int> requested;
    {
        const char* open = fields ? std::strchr(fields, '(') : nullptr;
        const char* close = open ? std::strchr(open, ')') : nullptr;
        if (open && close)
            for (const std::string& token : Split(std::string(open + 1, close).c_str(), " "))
                requested.push_back(std::atoi(token.c_str()));
    }
    requested.push_back(-1);   // matches no position
    const std::vector<int> positions = Positions(m_dwDbId);
    for (size_t n = 0; n < ids.size(); ++n) {
        win::HANDLE heap = win::HeapCreate(0, 1, 0);
        if (!heap) {
            SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
            return VTRANS_ERR_LOW_MEMORY;
        }
        _tagTXCDBREC record{kRecordSize, 0, static_cast<win::DWORD>(ids[n]), nullptr};
        _tagTXCDBREC* records[1] = {&record};
        win::DWORD converted = 0;
        if (!m_pProxy->S_TXCGetRecordData(LinkDbId(), records, 1, heap, &converted) || converted != 1) {
            win::HeapDestroy(heap);
            return LinkFailure();
        }
        tagRPROGRESSINFO progress{static_cast<int>(ids.size()), static_cast<int>(n + 1)};
        UpdateStatusInfo(nullptr, nullptr, nullptr, &progress);

        CStringArray lineValues;
        lineValues.SetSize(static_cast<int>(positions.size()));
        std::string fetched;
        size_t next = 0;
        for (size_t p = 0; p < positions.size(); ++p) {
            if (positions[p] != 0 && positions[p] == requested[next]) {
                fetched += std::to_string(p) + " ";
                const win::DWORD field = static_cast<win::DWORD>(positions[p]);
                if (field < record.dwFieldCount) {
                    const _tagTXCDBFIELD& slot = record.pFields[field];
                    if (slot.dwLength != 0 && slot.dwLength != 0xFFFFFFFF && slot.dwLength >= sizeof(double) &&
                        slot.pData) {
                        double date = 0;
                        std::memcpy(&date, slot.pData, sizeof(date));
                        lineValues[static_cast<int>(p)] = COleDateTime(date).Format("%Y%m%d%H%M%S");
                    }
                }
                ++next;
            }
        }
        const CString line = MakeRecordListLine(std::to_string(ids[n]).c_str(), lineValues);
        CVListParser parser;
        parser.SetInput(line.GetString(), static_cast<size_t>(line.GetLength()));
        CString name;
        int count = 0;
        while (parser.ParseNamedLine(name, m_DeviceValues, count) == 0) {
            VTRACE(1, "%s::ReadSelectiveFieldsAndRecordsToDB Number of Fields %d \n TipID %s\n", TraceName(), count,
                   name.GetString());
            const bool fits = count >= m_nDeviceRows - 1 && count <= m_nDeviceRows + 1;
            m_DeviceValues.SetSize(m_nDeviceRows);
            CRTranRec* stored = nullptr;
            if (fits && UpdateLocalAppDB(name.GetString(), m_DeviceValues) == 0 &&
                m_pCache->GoToRecord(name.GetString(), stored) == RRET_SUCCESS)
                stored->SetField(kFetchedField, fetched.c_str());
        }
        m_DeviceValues.SetSize(m_nDeviceRows);
        win::HeapDestroy(heap);
    }
    return 0;
}
