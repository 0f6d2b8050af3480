/*
 * Presents records that each hold one page of text as text files: a listing with a title and date
 * per record, a page copied out to a PC file, and a PC file taken in as a new record. The base
 * class opens the record cache of its database and does the listing and copying, moving the record
 * cursor it inherits from CVApplication. The ink note and report pad classes supply their tables
 * and field lists and build the titles. GetDirList stands on a record before it calls GetTitle,
 * because a title is made from the current record.
 */
#include "vtrans/pages.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "qsutil/sjis.h"
#include "vtrans/direntry.h"
#include "vtrans/vdate.h"
#include "win/files.h"
#include "xferinfo/xferinfo.h"

#include "trace.h"

namespace {

constexpr win::DWORD kInkNoteDb = 11, kReportPadDb = 8;
constexpr int kDefaultMaxInkFile = 61440;
constexpr int kTitleMax = 30;
constexpr const char* kPageField = "S_PAGE_NOTE";

// The copy is made with new[] and belongs to the caller; text must not be null.
char* CopyText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Seconds west of universal time, as the C runtime keeps it.
long TimeZoneWest() {
    // tzset has to run first, since it sets timezone. The value is the offset of standard time and
    // is negative east of Greenwich: nine hours ahead gives -32400.
    tzset();
    return timezone;
}

// First bytes of a two-byte Shift-JIS character. The gap between the ranges, 0xA1 to 0xDF, holds
// the one-byte katakana.
bool LeadByte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// "%4d.%0.2d.%0.2d %0.2d %0.2d AM" of a 14-digit time; false without a year.
bool TwelveHourDate(const char* created, CString& text) {
    // Parts that sscanf does not reach stay 0, so a null or blank time ends with year 0 and a
    // false result, though text is filled all the same.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (created) std::sscanf(created, "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second);
    // The half of the day is picked before the hour is folded: 14 becomes 02 PM, 0 becomes 12 AM
    // and 12 stays 12 PM.
    const char* half = hour >= 12 ? "PM" : "AM";
    if (hour == 0)
        hour = 12;
    else if (hour > 12)
        hour -= 12;
    text.Format("%4d.%0.2d.%0.2d %0.2d %0.2d %s", year, month, day, hour, minute, half);
    return year >= 1;
}

// A text of the string table filled with the name.
void SetNamedErrorText(win::UINT id, const char* name) {
    CString pattern, message;
    LoadQuenString(id, pattern);
    message.Format(pattern.GetString(), name ? name : "");
    SetLastQuenErrorString(message.GetString());
}

}  // namespace

// Cuts to at most limit bytes without splitting a two-byte character; null gives an empty string.
// With a limit of 30, 29 one-byte characters followed by a two-byte one give 29 bytes, since the
// pair would end at 31.
CString TruncateMbcs(const char* text, int limit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text ? text : "");
    const int length = static_cast<int>(std::strlen(reinterpret_cast<const char*>(bytes)));
    if (length <= limit) return CString(text ? text : "");
    int end = 0;
    while (end < limit) {
        const int step = LeadByte(bytes[end]) && end + 1 < length ? 2 : 1;
        if (end + step > limit) break;
        end += step;
    }
    return CString(reinterpret_cast<const char*>(bytes), end);
}

CVPageApplication::CVPageApplication(const char* className, const VFieldTables& tables, win::DWORD dbId,
                                     win::UINT readingTextId, const char* readingText, const char* fieldList)
    : m_pszClassName(className), m_pszFieldList(fieldList) {
    // The tables come first: the loop below walks the device rows they install.
    InstallTables(tables);
    if (AllocCRTranDB(m_pCache, dbId, 0) != RRET_SUCCESS || !m_pCache) {
        VTRACE(1, "%s::%s  Error occurred while initializing TRANDB\n", className, className);
        // A null cache marks the failure; the destructor tests for it before closing and freeing.
        m_pCache = nullptr;
    } else {
        m_pCache->Open();
        for (int i = 0; i < m_nDeviceRows; ++i) {
            // A cached field takes the type of the first PC row its device row feeds, or string
            // when that index is out of range.
            const int pc = m_Tables.device[i].anPCIndex[0];
            const RFIELDTYPE type = pc >= 0 && pc < m_nPCRows ? m_Tables.pc[pc].eType : RFT_STRING;
            m_pCache->AddField(m_Tables.device[i].szTag, "FieldName", type, 0, 0);
        }
    }
    m_dwDbId = dbId;
    LoadQuenString(readingTextId, m_strReadingText);
    if (m_strReadingText.IsEmpty()) m_strReadingText = readingText;
}

CVPageApplication::~CVPageApplication() {
    if (m_pCache) {
        m_pCache->Close();
        if (FreeCRTranDB(m_pCache) != RRET_SUCCESS)
            VTRACE(1, "%s::~%s Error occurred while releasing TRANDB\n", m_pszClassName, m_pszClassName);
    }
    ZapPCFldArray();
}

int CVPageApplication::IsOkToSetRecord(int, FieldReadProc, CStringArray&, CStringArray&, int&) {
    VTRACE(4, "Entry %s::IsOkToSetRecord() \n", m_pszClassName);
    return 0;
}

int CVPageApplication::VerifyFields() {
    VTRACE(4, "Entry %s::VerifyFields() \n", m_pszClassName);
    CStringArray errors, warnings;
    VerifyFields(errors, warnings, 0);
    return 0;
}

int CVPageApplication::VerifyFields(CStringArray&, CStringArray&, int) {
    VTRACE(4, "Entry %s::VerifyFields() second\n", m_pszClassName);
    return 0;
}

int CVPageApplication::ReadSelectiveFieldsAndRecordsToDB(const char* recordIds, const char*, int) {
    // The caller's field list and count are set aside for the class's own list, such as "(1 3)"
    // for ink notes, and a fixed 45.
    return CVApplication::ReadSelectiveFieldsAndRecordsToDB(recordIds, m_pszFieldList, 45);
}

// Both results are null when there is no current record, so callers test them before use.
void CVPageApplication::PageAndCreation(const char*& page, const char*& created) const {
    page = nullptr;
    created = nullptr;
    if (!m_pCurrent) return;
    m_pCurrent->GetField(kPageField, page);
    // The creation time is kept under its device row's tag.
    for (int i = 0; i < m_nDeviceRows; ++i) {
        const int32_t id = m_Tables.device[i].nFieldId;
        if (id == vfid::kInkCreated || id == vfid::kPadCreated) m_pCurrent->GetField(m_Tables.device[i].szTag, created);
    }
}

int CVPageApplication::GetDirList(CPtrArray& entries) {
    if (TracesListing()) VTRACE(1, "%s::GetDirList  Entry ...\n", m_pszClassName);
    // The offset in days. Nine hours ahead of universal time gives -0.375, and subtracting that
    // below moves the stamp nine hours forward to local time.
    const double zone = TimeZoneWest() / 86400.0;
    int rc = MoveFirst();
    while (rc == 0) {
        CString id;
        GetRecordID(id);
        const CString list = "(" + id + ")";
        ReadSelectiveFieldsAndRecordsToDB(list.GetString(), "", 45);
        // The read may have replaced the cached record: stand on it again.
        GoToRecord(id.GetString());
        CString stamp;
        GetCurrentLMTM(stamp);
        double date = VDATE_NONE;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        COleDateTime parsed;
        // All six parts must be read and form a real date. A stamp of only eight digits yields
        // three parts, and the entry keeps VDATE_NONE.
        if (std::sscanf(stamp.GetString(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) == 6 &&
            parsed.SetDateTime(year, month, day, hour, minute, second) == 0)
            date = static_cast<double>(parsed) - zone;
        CString title;
        int size = 0;
        GetTitle(title, size);
        // The entry and its two strings are allocated here and never freed here: whoever receives
        // the array owns them, including those added before an error ends the loop.
        auto* entry = new tagVDIRENTRY{};
        entry->pszName = CopyText(id.GetString());
        entry->pszTitle = CopyText(title.GetString());
        entry->date = date;
        entry->nSize = -1;
        std::strcpy(entry->szType, "TXT");
        entries.Add(entry);
        rc = MoveNext();
    }
    if (TracesListing()) VTRACE(1, "%s::GetDirList  Exit ...\n", m_pszClassName);
    // Codes 5 and 6 end the walk as a success, also when MoveFirst returns them, which leaves the
    // array as it was. Other codes go to the caller.
    return rc == 5 || rc == 6 ? 0 : rc;
}

int CVPageApplication::GetFile(const char* recordId, const char* pcPath) {
    VTRACE(1, "%s::GetFile  Entry/Exit ...\n", m_pszClassName);
    int rc = GoToRecord(recordId);
    if (rc != 0) return rc;
    RFIELDTYPE type = RFT_STRING;
    tagRFIELD value{};
    rc = GetField(kPageField, type, value);
    if (rc != 0) return rc;
    // The text is copied before the next statement frees the string that GetField handed over.
    std::string text = type == RFT_STRING && value.pszVal ? value.pszVal : "";
    if (type == RFT_STRING) FreeQuenString(value.pszVal);
    const size_t limit = MaxPageBytes();
    // At most limit - 1 bytes are written, 61439 for a limit of 61440; a limit of 0 means no cut.
    if (limit && text.size() > limit - 1) text.resize(limit - 1);
    FILE* file = win::OpenCrtFile(pcPath, "wb");
    if (!file) {
        SetNamedErrorText(4241, pcPath);
        return 2;
    }
    const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first in the test so that the file is closed even after a failed write. Its
    // result counts too, because buffered bytes may reach the disk only then.
    if (std::fclose(file) != 0 || !written) {
        // A file that was not written whole is not left as if it were.
        win::DeleteFile(pcPath);
        SetNamedErrorText(4241, pcPath);
        return 2;
    }
    return 0;
}

int CVPageApplication::PutFile(const char* pcPath, const char* destinationName, CString& recordId) {
    VTRACE(1, "%s::PutFile  Entry/Exit ...\n", m_pszClassName);
    FILE* file = win::OpenCrtFile(pcPath, "rb");
    if (!file) {
        SetNamedErrorText(4231, destinationName);
        return 2;
    }
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
    std::fclose(file);
    // The new record must be begun before SetField, so that the page goes into it; UpdateRecord
    // then writes it and fills in recordId.
    AddNewRecord(nullptr);
    tagRFIELD value{};
    // The value borrows the string's buffer, so text must live until SetField has returned.
    value.pszVal = text.data();
    RFIELDTYPE type = RFT_STRING;
    const int rc = SetField(kPageField, type, &value);
    if (rc != 0) return rc;
    CString info;
    return UpdateRecord(recordId, info);
}

// ---- Ink notes.

CVInkNote::CVInkNote()
    : CVPageApplication("CVInkNote", vtables::kInkNote, kInkNoteDb, 20807, "Reading Ink Note Records --", "(1 3)") {}

size_t CVInkNote::MaxPageBytes() const {
    const int maximum = GetTransInfoInfo(5, TRANSINFO_MAX_FILE_SIZE);
    return static_cast<size_t>(maximum > 0 ? maximum : kDefaultMaxInkFile);
}

int CVInkNote::GetTitle(CString& title, int& size) {
    VTRACE(1, "CVInkNote::GetTitle  Entry ...\n");
    const char* page = nullptr;
    const char* created = nullptr;
    PageAndCreation(page, created);
    size = page ? static_cast<int>(std::strlen(page)) : 0;
    TwelveHourDate(created, title);
    title += ".txt";
    VTRACE(1, "CVInkNote::GetTitle  Exit ...\n");
    return 0;
}

// ---- Report pads.

CVReportPad::CVReportPad()
    : CVPageApplication("CVReportPad", vtables::kReportPad, kReportPadDb, 20806, "Reading Report Pad Records --", "(1 3 5)") {}

int CVReportPad::GetTitle(CString& title, int& size) {
    // The page text comes from the device when the listing did not fetch it.
    std::string text;
    RFIELDTYPE type = RFT_STRING;
    tagRFIELD value{};
    // The string GetField returns is owned here: it is copied, then freed. A failed read leaves
    // the text empty and the title falls back to the date or the id.
    if (GetField(kPageField, type, value) == 0 && type == RFT_STRING) {
        text = value.pszVal ? value.pszVal : "";
        FreeQuenString(value.pszVal);
    }
    const char* page = nullptr;
    const char* created = nullptr;
    PageAndCreation(page, created);
    page = text.c_str();
    const auto* bytes = reinterpret_cast<const unsigned char*>(page);
    size = static_cast<int>(std::strlen(reinterpret_cast<const char*>(bytes)));
    // The first line; a tab starts it afresh.
    std::string line;
    // Two-byte characters are copied as pairs, so only one-byte characters are tested. "ab", a
    // tab, "cd" and a carriage return give "cd".
    for (int i = 0; i < size;) {
        if (LeadByte(bytes[i]) && i + 1 < size) {
            line.append(reinterpret_cast<const char*>(bytes + i), 2);
            i += 2;
            continue;
        }
        if (bytes[i] == '\r') break;
        if (bytes[i] == '\t')
            line.clear();
        else
            line.push_back(static_cast<char>(bytes[i]));
        ++i;
    }
    if (!line.empty()) {
        CString replaced;
        ReplaceVOrgCharacters(line.c_str(), replaced);
        // Characters are replaced before the cut, so the 30 bytes are counted in the replaced
        // text; the extension is added after the limit.
        title = CleanTitle(TruncateMbcs(replaced.GetString(), kTitleMax).GetString()) + ".txt";
        return 0;
    }
    CString part;
    if (!TwelveHourDate(created, part)) {
        // With no creation time the record id stands in, padded with zeros to ten places: 42
        // becomes 0000000042.
        CString id;
        GetRecordID(id);
        while (id.GetLength() < 10) id = "0" + id;
        part = id;
    }
    CString pattern;
    LoadQuenString(20810, pattern);
    if (pattern.IsEmpty()) pattern = "Vorlen ReportPad data %s";
    title.Format(pattern.GetString(), part.GetString());
    title += ".txt";
    return 0;
}
