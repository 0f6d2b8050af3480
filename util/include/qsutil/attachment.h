// Attachment lists as a record field carries them, the checksum with which
// a mail translator makes record ids, and the two forms of a field-link
// separator.
#pragma once

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qsutil/result.h"

// One attached file.
class CRAttachmentInfo {
public:
    int m_nNumber = 0;          // carried through unchanged; the link library writes 1
    win::BOOL m_bDelete = 0;    // delete the file once it has been read
    CString m_strFirstName;     // the attachment's name
    CString m_strSecondName;    // the file's name as the user knows it
    CString m_strPath;          // full path of the file

    bool operator==(const CRAttachmentInfo&) const = default;
};

using CRAttachmentInfoArray = CArray<CRAttachmentInfo, CRAttachmentInfo>;

// The text form: the records joined by "|", each its five fields joined by
// the byte 0x05: the number in decimal, the flag as "1" or "0", the first
// name, the second name and the path. Nothing is escaped.
constexpr char QS_ATTACHMENT_SEPARATOR[] = "|";
constexpr char QS_ATTACHMENT_FIELD_SEPARATOR[] = "\x05";

// Reads the text into the list (emptied first); white space around records
// and fields is dropped. An empty text gives an empty list. A null text, a
// record without exactly five fields (an empty one between two bars
// included), a number or a flag that does not read records 0x3707 after a
// trace line and returns 2; the records before the bad one stay in the list.
RRETURNCODE StrToAttachmentInfo(const char* text, CRAttachmentInfoArray& list);

// Writes the list's text form (an empty list gives an empty text). A record
// that would not read back (a name or path holding "|" or the byte 0x05, or
// an empty path) is refused with 0x3707 and 2 after the trace line, the
// text keeping the records before it.
RRETURNCODE AttachmentInfoToStr(const CRAttachmentInfoArray& list, CString& text);

// A weighted, folded checksum of length bytes; flag non-zero adds a check
// byte in bits 8-15 (flag 0: the folded byte sum). Only bits 8-15 of each
// sum are ever folded, so for more than 257 bytes the result can exceed
// 0xFFFF. Always 0.
RRETURNCODE ComputeCheckSum(win::BYTE* data, int length, win::UINT& result, int flag);

// Flag non-zero: the stored form of a separator to its display form, "[CR]"
// to CR LF and "[SP]" to a blank; flag 0 the reverse. An empty text gives 0.
RRETURNCODE ConvertSeparators(CString& text, int flag);
