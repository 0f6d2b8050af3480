// Attachment lists, the checksum and the separator forms.
#include "qsutil/attachment.h"

#include <cstring>

#include "internal.h"
#include "qsutil/convert.h"
#include "qsutil/text.h"

namespace {

// Shared by both directions, so the trace names AttachmentStrToFiles even when AttachmentInfoToStr
// refused a record.
RRETURNCODE InvalidText() {
    qsutil::Trace("AttachmentStrToFiles : Invalid attachment string\n");
    return qsutil::Fail(QERR_ATTACHMENT_TEXT);
}

// A text that would split differently when read back.
bool HoldsSeparator(const CString& text) {
    return text.Find(QS_ATTACHMENT_SEPARATOR) >= 0 || text.Find(QS_ATTACHMENT_FIELD_SEPARATOR) >= 0;
}

// Bits 8-15 of a sum.
bool Carried(win::UINT value) { return (value & 0xFF00) != 0; }

}  // namespace

// The list is emptied before anything is checked and then filled record by record. After a failure
// it holds the records read before the bad one, so look at the return code before using it.
RRETURNCODE StrToAttachmentInfo(const char* text, CRAttachmentInfoArray& list) {
    list.RemoveAll();
    if (!text) return InvalidText();
    CStringArray records;
    if (ParseStringAndTrim(text, QS_ATTACHMENT_SEPARATOR, records) != RRET_SUCCESS) return InvalidText();
    for (int r = 0; r < records.GetSize(); ++r) {
        CStringArray fields;
        // A record has exactly five fields, in the order AttachmentInfoToStr writes them: number,
        // delete flag, first name, second name, path.
        if (ParseStringAndTrim(records[r], QS_ATTACHMENT_FIELD_SEPARATOR, fields) != RRET_SUCCESS ||
            fields.GetSize() != 5)
            return InvalidText();
        CRAttachmentInfo info;
        // qsatoi refuses a number that does not print back as the same text, such as "+5". The
        // flag may be any word qsStrToBool knows, not just the "0" and "1" written by
        // AttachmentInfoToStr.
        if (qsatoi(fields[0], info.m_nNumber) != RRET_SUCCESS ||
            qsStrToBool(fields[1], info.m_bDelete, nullptr, nullptr) != RRET_SUCCESS)
            return InvalidText();
        info.m_strFirstName = fields[2];
        info.m_strSecondName = fields[3];
        info.m_strPath = fields[4];
        list.Add(info);
    }
    return RRET_SUCCESS;
}

// On failure the text keeps the records written so far.
RRETURNCODE AttachmentInfoToStr(const CRAttachmentInfoArray& list, CString& text) {
    text.Empty();
    for (int i = 0; i < list.GetSize(); ++i) {
        const CRAttachmentInfo& info = list[i];
        // An empty path, last in its record, would read back as a missing field.
        if (HoldsSeparator(info.m_strFirstName) || HoldsSeparator(info.m_strSecondName) ||
            HoldsSeparator(info.m_strPath) || info.m_strPath.IsEmpty())
            return InvalidText();
        CString number, flag;
        if (const RRETURNCODE rc = qsitoa(info.m_nNumber, number); rc != RRET_SUCCESS) return rc;
        if (const RRETURNCODE rc = qsBoolToStr(info.m_bDelete, flag, nullptr, nullptr); rc != RRET_SUCCESS) return rc;
        if (i > 0) text += QS_ATTACHMENT_SEPARATOR;
        text += number + QS_ATTACHMENT_FIELD_SEPARATOR + flag + QS_ATTACHMENT_FIELD_SEPARATOR + info.m_strFirstName +
                QS_ATTACHMENT_FIELD_SEPARATOR + info.m_strSecondName + QS_ATTACHMENT_FIELD_SEPARATOR + info.m_strPath;
    }
    return RRET_SUCCESS;
}

// Keeps two 8-bit sums with the carry added back in: a of the plain bytes, b of the bytes weighted
// by their distance from the end. The result has b in the low byte. Bytes {1, 2} give a = 3 and b
// = 2*1 + 1*2 = 4, so 0x0304 with flag 0. Null data or no length gives 0, or 0xFF00 with a flag.
RRETURNCODE ComputeCheckSum(win::BYTE* data, int length, win::UINT& result, int flag) {
    result = 0;
    win::UINT a = 0, b = 0;
    win::UINT weight = length > 0 ? static_cast<win::UINT>(length) : 0;
    for (int i = 0; data && i < length; ++i, --weight) {
        const win::UINT d = data[i];
        a += d;
        if (Carried(a)) a = (a + 1) & 0xFF;
        win::UINT e = weight * d;
        if (Carried(e)) {
            // Folds the high byte into the low one: 3 * 200 = 0x258 becomes 0x58 + 0x02 = 0x5A.
            e = (e & 0xFF) + ((e >> 8) & 0xFF);
            if (Carried(e)) e = (e + 1) & 0xFF;
        }
        b += e;
        if (Carried(b)) b = (b + 1) & 0xFF;
    }
    win::UINT c = a;
    if (flag != 0) {
        // With a flag the high byte is the complement of the folded a + b, so the two add up to
        // 255: for {1, 2}, 7 and 0xF8.
        win::UINT s = a + b;
        if (Carried(s)) s = (s + 1) & 0xFF;
        c = ~s & 0xFF;
    }
    result = b | (c << 8);
    return RRET_SUCCESS;
}

// A nonzero flag turns the placeholders into real characters, zero does the reverse: "a b" becomes
// "a[SP]b". If the second replacement fails, the first one stays in the text.
RRETURNCODE ConvertSeparators(CString& text, int flag) {
    if (text.IsEmpty()) return RRET_SUCCESS;
    const char* steps[2][2] = {{"[CR]", "\r\n"}, {"[SP]", " "}};
    for (const auto& step : steps) {
        const char* from = flag != 0 ? step[0] : step[1];
        const char* to = flag != 0 ? step[1] : step[0];
        if (const RRETURNCODE rc = FindReplace(text, from, to, -1); rc != RRET_SUCCESS) return rc;
    }
    return RRET_SUCCESS;
}
