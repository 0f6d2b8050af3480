// The device application's conversions in the link library's PC form:
// device values to PC values (from a record read whole, or from the cache's
// texts) and PC values to the slots of a write. The kind of each field comes
// from the one table both roads share (conversions.h); this file says how
// the link library's form carries each kind. Invariant: a conversion stores
// only into the PC rows of its own device row (TargetRows).
#include "vtrans/application.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "stethix/fieldrule.h"
#include "vtrans/linkerror.h"
#include "vtrans/vdate.h"
#include "win/registry.h"

#include "conversions.h"
#include "trace.h"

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
    switch (KindOfField(fieldId)) {
    case VKind::Flag:
        if (length < 1) return 0;
        AllocRTypedField(value, static_cast<unsigned char>(slot.pData[0] != 0));
        StorePCValue(targets[0], value);
        return 0;
    case VKind::Stamp:
    case VKind::Created:
        if (date()) StorePCValue(targets[0], value);
        return 0;
    case VKind::Text: {
        const int rc = text(true);
        if (rc == 0) StorePCValue(targets[0], value);
        return rc;
    }
    case VKind::Span:
        pair();
        return 0;
    case VKind::CreatedAsText: {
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
    switch (KindOfField(fieldId)) {
    case VKind::Flag:
        AllocRTypedField(value, static_cast<unsigned char>(std::strcmp(text, "0") != 0));
        StorePCValue(targets[0], value);
        return 0;
    case VKind::Stamp:
    case VKind::Created:
    case VKind::Text:
    case VKind::CreatedAsText:
        AllocRTypedField(value, text);
        StorePCValue(targets[0], value);
        return 0;
    case VKind::Span:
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
    switch (KindOfField(fieldId)) {
    case VKind::Flag: {
        // A flag the change does not give stays as the device holds it.
        if (!value1 && WritesChange()) {
            NoValueSlot(slot);
            return 0;
        }
        const int32_t word = TruthOf(value1) ? 1 : 0;
        return FillSlot(slot, &word, sizeof(word), sizeof(word));
    }
    case VKind::Stamp: {
        const COleDateTime now = StampTime();
        m_strWrittenStamp = now.Format("%Y%m%d%H%M%S");
        const double date = now;
        return FillSlot(slot, &date, sizeof(date), sizeof(date));
    }
    case VKind::CreatedAsText:
    case VKind::Created: {
        const double now = StampTime();
        return FillSlot(slot, &now, sizeof(now), sizeof(now));
    }
    case VKind::Category: {
        if (VpocketConnected()) {
            const int32_t category = 8;
            return FillSlot(slot, &category, sizeof(category), sizeof(category));
        }
        NoValueSlot(slot);
        return 0;
    }
    case VKind::Text: {
        if (!value1) {
            NoValueSlot(slot);
            return 0;
        }
        const char* text = value1->type == RFT_STRING && value1->value.pszVal ? value1->value.pszVal : "";
        // The data ends with a zero byte that the length does not count; an
        // empty text a change gives is its zero alone.
        const size_t length = std::strlen(text);
        if (length == 0) return ClearedSlot(slot, "", stethix::rule::kEmptyTextLength);
        return FillSlot(slot, text, length, static_cast<win::DWORD>(length));
    }
    case VKind::Day:
        return fillDate(value1);
    case VKind::Span:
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
