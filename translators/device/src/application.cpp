// The device application's core: its tables, the PC values of the current
// record with their editing and record check, and the heap list of one
// exchange with the device. The PC value array holds one owned value (or
// null) per PC row; whatever replaces a value frees the one it replaces.
#include "vtrans/application.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qsutil/settings.h"
#include "vtrans/vdate.h"
#include "win/heap.h"

#include "apptext.h"
#include "trace.h"

// Holds the PC values of one record between the engine and the device. InstallTables must come
// first, because it sizes the value array and builds the maps by which SetField and GetPCFieldData
// turn a field id into a row. An edit begins with AddNewRecord, EditRecord or SetCheckMode, which
// drop the old values and set the edit mode, and SetField then fills rows. Reading goes the other
// way: GetField loads the values from the cache or the device when they are not yet there, and
// GetPCFieldData converts the one asked for. Heaps taken by NewHeap collect in a list that
// FreeHeaps empties in one go.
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

// Runs the record check on values pulled through readField: 0 means nothing was reported, 2
// errors, 3 warnings without errors. bFatal is written only for 2 and 3. The pulled values and the
// checking mode stay in place afterwards.
int CVApplication::CheckEngineRecord(FieldReadProc readField, CStringArray& errors, CStringArray& warnings,
                                     int& bFatal, const char* traceName) {
    VTRACE(4, "Entry %s::IsOkToSetRecord() \n", traceName);
    errors.RemoveAll();
    warnings.RemoveAll();
    // Drops the values of the record before, so that a field the engine does not supply is checked
    // as missing and not with an old value.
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
            // A field that cannot be read is traced and left without a value; the check goes on
            // with the other rows.
            continue;
        }
        if (!found || !value) continue;
        const int set = SetField(row.szTag, type, value);
        VTRACE(1, "%s::IsOkToSetRecord SetField returned %d, FieldId %s, FieldType %d", traceName, set, row.szTag,
               static_cast<int>(type));
    }
    VerifyFields(errors, warnings, 0);
    VTRACE(4, "Exit %s::IsOkToSetRecord() \n", traceName);
    // Errors are tested before warnings, so a record with both returns 2, with both lists filled
    // for the caller.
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

// The card's databases have the main memory's ids plus dbid::kCard, so link calls must take the id
// from here and not from m_dwDbId.
win::DWORD CVApplication::LinkDbId() const { return m_dwDbId + (VCardMemoryChosen() ? dbid::kCard : 0); }

// A row out of range reads as null, just like a row without a value, so callers need a single
// test. The array keeps ownership of what is returned.
const tagRTYPEDFIELD* CVApplication::PCValue(int row) const {
    if (row < 0 || row >= m_PCValues.GetSize()) return nullptr;
    return static_cast<const tagRTYPEDFIELD*>(m_PCValues.GetAt(row));
}

// Makes deep copies, so both applications can free their values independently. Rows that are null
// in the source are skipped and keep what they hold here.
void CVApplication::TakePCValues(const CVApplication& from) {
    for (int i = 0; i < m_PCValues.GetSize() && i < from.m_PCValues.GetSize(); ++i) {
        const tagRTYPEDFIELD* source = from.PCValue(i);
        if (!source) continue;
        tagRTYPEDFIELD* copy = nullptr;
        if (AllocRTypedField(copy, source->type) != RRET_SUCCESS || !copy) continue;
        copy->value = source->value;
        if (source->type == RFT_STRING) {
            // The assignment above also copied the source's pointer. It is cleared before the text
            // is duplicated, so that the copy never ends up owning the source's buffer.
            copy->value.pszVal = nullptr;
            AllocQuenString(copy->value.pszVal, source->value.pszVal ? source->value.pszVal : "");
        } else if (source->type == RFT_BINARY) {
            copy->value.pBinVal = nullptr;
            AllocQuenBinary(copy->value.pBinVal, source->value.pBinVal);
        }
        StorePCValue(i, copy);
    }
}

// Takes ownership of value in either case: a refused row, 0 included, frees it at once, so the
// caller must not use or free it afterwards.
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
    // m_nLastHeap is the index of the newest heap, -1 for none, so the first heap takes slot 0 and
    // the last possible one VAPP_MAX_HEAPS - 1. FillSlot takes one heap for each slot it fills, so
    // this limit also bounds the filled slots of a record.
    if (m_nLastHeap + 1 >= VAPP_MAX_HEAPS) return nullptr;
    win::HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) return nullptr;
    m_aHeaps[++m_nLastHeap] = heap;
    return heap;
}

// Destroying a heap frees the blocks in it, so field lists, record data and slots allocated there
// are invalid after this call. A second call finds -1 and has nothing to do.
void CVApplication::FreeHeaps() {
    for (int i = 0; i <= m_nLastHeap && i < VAPP_MAX_HEAPS; ++i) {
        if (m_aHeaps[i]) win::HeapDestroy(m_aHeaps[i]);
        m_aHeaps[i] = nullptr;
    }
    m_nLastHeap = -1;
}

// The proxy is borrowed: the destructor does not delete it, so it must outlive its use here.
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
    // Mode and loaded flag are reset along with the values, so a caller that begins an edit has to
    // set its mode after this call, not before.
    m_nEditMode = VEDIT_NONE;
    m_bPCFieldsLoaded = 0;
    return 0;
}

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

// Moves to the record first and starts the edit only if that worked; otherwise the values and mode
// are not reset here, and the code of GoToRecord is passed on.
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

// Stores a converted copy of value in the row of fieldId. An unknown field, a type outside the
// accepted range or a failed allocation returns 2 and leaves the row's old value in place.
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
    // A null value is read as a zeroed field, so an integer becomes 0 and a text is made from a
    // null pointer.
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
    // One date overload serves date, time and date-time, so the caller's exact type is set on the
    // result; GetPCFieldData later chooses its conversion by it.
    made->type = type;
    // Every row of the PC table takes a value here, the first one too.
    auto* old = static_cast<tagRTYPEDFIELD*>(m_PCValues[found->second]);
    FreeRTypedField(old);
    m_PCValues[found->second] = made;
    return 0;
}

// Hands out the value in the type of the PC table, which may differ from the type it was stored
// with. Texts and binaries are fresh copies, so the held value stays with the array. An unknown
// field returns 0 too, with type and value untouched.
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
        // The reverse case: a stamp text held for a date row is parsed into a date.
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
        // A date row without a value gives the no-date value, since 0 would itself be a date.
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
    // After a whole load each field is served from the array; after a cached load just the fetched
    // ones are, and the rest go on to the branches below.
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
                const CString normal = vapp::IdText(std::atoi(id.GetString()));
                m_pCurrent = nullptr;
                rc = m_pCache->GoToRecord(normal.GetString(), m_pCurrent);
            }
            if (rc == 0) rc = ConvertVFldsToPCFlds1();
        }
        // The PC's own values of the fields the device holds as written.
        if (rc == 0) ApplyKept();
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

// Adds up the text lengths, plus one each, of the rows whose device field counts towards the size.
// With "abc" in one such row and nothing in another the total is 4 + 1 = 5, which passes a limit
// of 5 and returns 2 for a limit of 4.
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
        // The time of day is cut off so that only days are compared. The no-date value is passed
        // through unrounded, because the test below compares with it exactly.
        return value->value.date == VDATE_NONE ? VDATE_NONE : std::floor(value->value.date);
    };
    const double start = day("STDT");
    const double end = day("ENDT");
    // Start 45000.25 and end 45000.75 both give day 45000, so type is 1; an end of 45001.5 gives
    // day 45001 and type 2. An end without a date gives 1.
    type = start != end && end != VDATE_NONE ? 2 : 1;
    return 0;
}
