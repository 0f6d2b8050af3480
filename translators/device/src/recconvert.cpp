// A device application on the direct road: its conversions in the device's
// own field form (packed dates, the device's text codes and escapes, the
// attribute byte), device to PC and back. The kind of each field comes from
// the one table both roads share (conversions.h); this file says how the
// device's own form carries each kind. Invariant: a conversion stores only
// into the PC rows of its own device row (TargetRows).
#include "vtrans/recapp.h"

#include <cstring>
#include <string>

#include "qsutil/lasterror.h"
#include "qsutil/sjis.h"
#include "stethix/fieldrule.h"
#include "vtrans/linkerror.h"
#include "vtrans/listparser.h"
#include "vtrans/vchar.h"
#include "vtrans/vdate.h"

#include "apptext.h"
#include "conversions.h"
#include "trace.h"

namespace {

// Device text to PC text: escapes decoded (a lone CR becomes CR LF), then
// the device's own character codes.
CString Decoded(const char* text) {
    CString plain, out;
    ReplaceVEscSequence(text, plain, 1);
    CVCharConverter().ToPCCodes(plain.GetString(), out);
    return out;
}

// A PC day in the device's packed form; false for a day the device cannot
// hold (its packed date would hold another day, or none).
bool PackDay(double date, win::BYTE packed[vapp::kPackedDateSize]) {
    const CString day = COleDateTime(date).Format("%Y%m%d");
    return !day.IsEmpty() && PackVorlenDate(day.GetString(), packed);
}

}  // namespace

// ---- Device form to PC values.

int CVRecApplication::ConvertVToPCField1(int32_t fieldId, int32_t, uint32_t, const _tagTXCDBFIELD& slot) {
    VTRACE(5, "CVRecApplication::ConvertVToPCField1 \n");
    const int row = RowOfField(fieldId);
    if (row < 0 || slot.dwLength == TXCFIELD_NOT_GIVEN) return 0;
    int targets[4];
    TargetRows(row, targets);
    const size_t length = slot.pData ? slot.dwLength : 0;
    tagRTYPEDFIELD* value = nullptr;
    auto text = [&](const CString& out) -> int {
        if (AllocRTypedField(value, out.GetString()) != RRET_SUCCESS) {
            SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
            return VTRANS_ERR_LOW_MEMORY;
        }
        StorePCValue(targets[0], value);
        return 0;
    };
    CString out;
    switch (KindOfField(fieldId)) {
    case VKind::Flag:
        if (length < 1) return 0;
        AllocRTypedField(value, static_cast<unsigned char>(slot.pData[0] == 0x80));
        StorePCValue(targets[0], value);
        return 0;
    case VKind::Stamp:
        if (length < vapp::kPackedDateSize) return 0;
        UnpackVorlenDate(slot.pData, out);
        return text(out);
    case VKind::Text:
    case VKind::CodedText:
    case VKind::AddressList:
    case VKind::Digits:
    case VKind::Reading: {
        const std::string read = ValueOnPC(fieldId, slot);
        return text(CString(read.data(), static_cast<int>(read.size())));
    }
    case VKind::Day: {
        if (length < vapp::kPackedDateSize) return 0;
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
    default:
        return 0;
    }
}

std::string CVRecApplication::ValueOnPC(int32_t fieldId, const _tagTXCDBFIELD& slot) {
    const size_t length = slot.pData && slot.dwLength != TXCFIELD_NOT_GIVEN ? slot.dwLength : 0;
    // A text field's bytes, ended with a zero byte whatever the device sent.
    const std::string data = length ? std::string(reinterpret_cast<const char*>(slot.pData), length) : std::string();
    CVCharConverter conv;
    CString out;
    switch (KindOfField(fieldId)) {
    case VKind::Flag: return length >= 1 && slot.pData[0] == 0x80 ? "1" : "0";
    case VKind::Text:
    case VKind::CodedText:
    case VKind::AddressList: out = Decoded(data.c_str()); break;
    case VKind::Digits: {
        CString plain;
        ReplaceVEscSequence(data.c_str(), plain, 1);
        conv.ToAscii(plain.GetString(), out);
        break;
    }
    case VKind::Reading: conv.ToHalfWidthReading(data.c_str(), out); break;
    case VKind::Day: {
        if (length < vapp::kPackedDateSize) return {};
        CString digits;
        UnpackVorlenDate(slot.pData, digits);
        const double date = VorlenDateToDate(digits.GetString(), 0);
        return date == VDATE_NONE ? std::string() : std::string(COleDateTime(date).Format("%Y%m%d").GetString());
    }
    default: return data;
    }
    return std::string(out.GetString(), static_cast<size_t>(out.GetLength()));
}

int CVRecApplication::KeepWhatReadsTheSame(_tagTXCDBREC& record, const std::vector<std::string>& tags) {
    for (size_t i = 0; i < tags.size() && i < record.dwFieldCount && i < m_CurrentRecord.dwFieldCount; ++i) {
        _tagTXCDBFIELD& slot = record.pFields[i];
        const _tagTXCDBFIELD& held = m_CurrentRecord.pFields[i];
        int row = -1, part = 0;
        if (slot.dwLength == TXCFIELD_NOT_GIVEN || held.dwLength == TXCFIELD_NOT_GIVEN || !LinkField(tags[i], row, part))
            continue;
        const int32_t fieldId = m_Tables.device[row].nFieldId;
        const VKind kind = KindOfField(fieldId);
        // The stamp is the write's own.
        if (kind == VKind::Stamp) continue;
        const bool text = kind == VKind::Text || kind == VKind::CodedText || kind == VKind::AddressList;
        const std::string was = ValueOnPC(fieldId, held), now = ValueOnPC(fieldId, slot);
        if (text ? stethix::rule::SameText(was, now) : was == now) {
            slot = _tagTXCDBFIELD{vapp::kSlotSize, TXCFIELD_NOT_GIVEN, nullptr};
            continue;
        }
        const std::string heldBytes = held.pData ? std::string(reinterpret_cast<const char*>(held.pData), held.dwLength) : "";
        if (!text || !stethix::rule::HasBreak(heldBytes)) continue;
        // A changed text takes the form of the line breaks the device's had.
        CString plain, encoded;
        ReplaceVEscSequence(std::string(reinterpret_cast<const char*>(slot.pData), slot.dwLength).c_str(), plain, 0);
        win::UINT pairs = 0;
        AttachVEscSequence(stethix::rule::WithBreaks(plain.GetString(), stethix::rule::Breaks::CR).c_str(), encoded, 1,
                           pairs);
        const std::string device = stethix::rule::WithBreaks(encoded.GetString(), stethix::rule::BreakForm(heldBytes));
        if (const int rc = FillSlot(slot, device.data(), device.size(), static_cast<win::DWORD>(device.size()))) return rc;
    }
    return 0;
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
    switch (KindOfField(fieldId)) {
    case VKind::Flag:
        AllocRTypedField(value, static_cast<unsigned char>(std::strcmp(text ? text : "", "0") != 0));
        break;
    case VKind::CodedText:
        CVCharConverter().ToPCCodes(work.GetString(), out);
        AllocRTypedField(value, out.GetString());
        break;
    case VKind::AddressList:
        SplitEmailFields(work.GetString(), out);
        AllocRTypedField(value, out.GetString());
        break;
    case VKind::Day:
        AllocRTypedField(value, COleDateTime(VorlenDateToDate(work.GetString(), 1)), RFT_DATETIME);
        break;
    case VKind::Stamp:
    case VKind::Text:
    case VKind::Digits:
    case VKind::Reading:
        AllocRTypedField(value, work.GetString());
        break;
    default:
        return 0;
    }
    if (value) StorePCValue(targets[0], value);
    return 0;
}

// ---- PC values to device form.

bool CVRecApplication::WriteLeavesOut(int pcRow, const tagRTYPEDFIELD* value) const {
    const int row = pcRow > 0 && pcRow < m_nPCRows ? m_Tables.pc[pcRow].nDeviceRow : -1;
    if (row < 0 || row >= m_nDeviceRows || KindOfField(m_Tables.device[row].nFieldId) != VKind::Day) return false;
    win::BYTE packed[vapp::kPackedDateSize] = {};
    return value && value->value.date != VDATE_NONE && !PackDay(value->value.date, packed);
}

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
    switch (KindOfField(fieldId)) {
    case VKind::Flag: {
        if (!value1 && WritesChange()) return none();
        const win::BYTE attribute = TruthOf(value1) ? 0x80 : 0;
        return FillSlot(slot, &attribute, 1, 1);
    }
    case VKind::Stamp: {
        win::BYTE packed[vapp::kPackedDateSize] = {};
        if (!PackVorlenDate(StampTime().Format("%Y%m%d%H%M%S").GetString(), packed)) return none();
        UnpackVorlenDate(packed, m_strWrittenStamp);
        return FillSlot(slot, packed, vapp::kPackedDateSize, vapp::kPackedDateSize);
    }
    case VKind::Category: {
        if (!VpocketConnected()) return none();
        const win::BYTE category = 8;
        return FillSlot(slot, &category, 1, 1);
    }
    case VKind::Text:
    case VKind::CodedText:
    case VKind::AddressList:
    case VKind::Digits: {
        if (!value1) return none();
        CString coded, encoded;
        conv.ToVCodes(text, coded);
        win::UINT pairs = 0;
        AttachVEscSequence(coded.GetString(), encoded, 1, pairs);
        // The device keeps the encoded text whole: its length is the data's.
        const size_t length = static_cast<size_t>(encoded.GetLength());
        return FillSlot(slot, encoded.GetString(), length, static_cast<win::DWORD>(length));
    }
    case VKind::Day: {
        if (!value1) return none();
        // No birthday on the PC: none on the device either (this form
        // clears a field by sending it empty, on a new record as on a change).
        if (value1->value.date == VDATE_NONE) {
            EmptySlot(slot);
            return 0;
        }
        win::BYTE packed[vapp::kPackedDateSize] = {};
        // A day the device cannot hold is left out: the device holds none
        // (never the day it held before, which is no longer the PC's); the
        // PC keeps its own (WriteLeavesOut, vtrans/kept.h).
        if (!PackDay(value1->value.date, packed)) {
            VTRACE(1, "CVRecApplication::ConvertPCToVField birthday %s cannot be kept\n",
                   DayText(value1->value.date).GetString());
            EmptySlot(slot);
            return 0;
        }
        return FillSlot(slot, packed, vapp::kPackedDateSize, vapp::kPackedDateSize);
    }
    case VKind::Reading: {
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
