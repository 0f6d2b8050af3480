/*
 * Moves ink notes between the device database and text files on the PC, one record to one file.
 * The constructor gives the record cache one field per device row. The other methods work on
 * whichever record is current, so a record must be gone to or added before its fields are touched.
 * GetDirList walks the records and describes each one, taking its title from GetTitle; GetFile
 * writes one page out, and PutFile reads a file into a new record.
 */
#include "vtrans/inknote.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "qsutil/messages.h"
#include "vtrans/direntry.h"
#include "vtrans/vdate.h"
#include "win/files.h"
#include "xferinfo/xferinfo.h"

#include "trace.h"

namespace {

constexpr win::DWORD kInkNoteDb = 11;
constexpr int kDefaultMaxFile = 61440;
constexpr const char* kPageField = "S_PAGE_NOTE";

char* CopyText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Seconds west of universal time, as the C runtime keeps it.
long TimeZoneWest() {
    // The runtime sets timezone when tzset runs, so the call must come first. West is positive:
    // five hours west gives 18000.
    tzset();
    return timezone;
}

}  // namespace

CVInkNote::CVInkNote() {
    InstallTables(vtables::kInkNote);
    if (AllocCRTranDB(m_pCache, kInkNoteDb, 0) != RRET_SUCCESS || !m_pCache) {
        VTRACE(1, "CVInkNote::CVInkNote  Error occurred while initializing TRANDB\n");
        m_pCache = nullptr;
    } else {
        m_pCache->Open();
        for (int i = 0; i < m_nDeviceRows; ++i) {
            // The first PC index of a device row picks the field's type; a row whose index falls
            // outside the PC table is cached as a string.
            const int pc = m_Tables.device[i].anPCIndex[0];
            const RFIELDTYPE type = pc >= 0 && pc < m_nPCRows ? m_Tables.pc[pc].eType : RFT_STRING;
            m_pCache->AddField(m_Tables.device[i].szTag, "FieldName", type, 0, 0);
        }
    }
    m_dwDbId = kInkNoteDb;
    LoadQuenString(20807, m_strReadingText);
    if (m_strReadingText.IsEmpty()) m_strReadingText = "Reading Ink Note Records --";
}

CVInkNote::~CVInkNote() {
    if (m_pCache) {
        m_pCache->Close();
        if (FreeCRTranDB(m_pCache) != RRET_SUCCESS)
            VTRACE(1, "CVInkNote::~CVInkNote Error occurred while releasing TRANDB\n");
    }
    ZapPCFldArray();
}

int CVInkNote::ReadSelectiveFieldsAndRecordsToDB(const char* recordIds, const char*, int) {
    // The caller's field list and number are dropped: GetDirList passes an empty list and still
    // gets "(1 3)".
    return CVApplication::ReadSelectiveFieldsAndRecordsToDB(recordIds, "(1 3)", 45);
}

int CVInkNote::GetTitle(CString& title, int& size) {
    VTRACE(1, "CVInkNote::GetTitle  Entry ...\n");
    const char* page = nullptr;
    const char* created = nullptr;
    if (m_pCurrent) {
        m_pCurrent->GetField(kPageField, page);
        // The creation time is kept under its device row's tag.
        for (int i = 0; i < m_nDeviceRows; ++i) {
            if (m_Tables.device[i].nFieldId == vfid::kInkCreated)
                m_pCurrent->GetField(m_Tables.device[i].szTag, created);
        }
    }
    size = page ? static_cast<int>(std::strlen(page)) : 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (created) std::sscanf(created, "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second);
    // AM or PM must be picked before the hour is folded into 1 to 12. A creation time of
    // 20240305143000 gives 2024.03.05 02 30 PM.txt, and hour 0 becomes 12 AM. Without a creation
    // time the date parts stay 0.
    const char* half = hour >= 12 ? "PM" : "AM";
    if (hour == 0) hour = 12;
    else if (hour > 12) hour -= 12;
    title.Format("%4d.%0.2d.%0.2d %0.2d %0.2d %s", year, month, day, hour, minute, half);
    title += ".txt";
    VTRACE(1, "CVInkNote::GetTitle  Exit ...\n");
    return 0;
}

int CVInkNote::GetDirList(CPtrArray& entries) {
    VTRACE(1, "CVInkNote::GetDirList  Entry ...\n");
    // The offset in days, the unit of COleDateTime: 18000 seconds is about 0.208. Subtracting it
    // below takes a universal stamp to local standard time.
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
        // All six parts must be read and form a valid date; otherwise the entry keeps VDATE_NONE.
        if (std::sscanf(stamp.GetString(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) == 6 &&
            parsed.SetDateTime(year, month, day, hour, minute, second) == 0)
            date = static_cast<double>(parsed) - zone;
        CString title;
        int size = 0;
        GetTitle(title, size);
        // CPtrArray holds bare pointers, so whoever receives the list has to release each entry
        // and its two strings, which come from new[].
        auto* entry = new tagVDIRENTRY{};
        entry->pszName = CopyText(id.GetString());
        entry->pszTitle = CopyText(title.GetString());
        entry->date = date;
        entry->nSize = -1;
        std::strcpy(entry->szType, "TXT");
        entries.Add(entry);
        rc = MoveNext();
    }
    VTRACE(1, "CVInkNote::GetDirList  Exit ...\n");
    // Results 5 and 6 end the walk as a success. Another nonzero code goes back to the caller,
    // with the entries gathered so far still in the array.
    return rc == 5 || rc == 6 ? 0 : rc;
}

int CVInkNote::GetFile(const char* recordId, const char* pcPath) {
    VTRACE(1, "CVInkNote::GetFile  Entry/Exit ...\n");
    int rc = GoToRecord(recordId);
    if (rc != 0) return rc;
    RFIELDTYPE type = RFT_STRING;
    tagRFIELD value{};
    rc = GetField(kPageField, type, value);
    if (rc != 0) return rc;
    const int maximum = GetTransInfoInfo(5, TRANSINFO_MAX_FILE_SIZE);
    const size_t limit = static_cast<size_t>(maximum > 0 ? maximum : kDefaultMaxFile);
    // The page is copied here because its buffer is freed on the next line.
    std::string text = type == RFT_STRING && value.pszVal ? value.pszVal : "";
    if (type == RFT_STRING) FreeQuenString(value.pszVal);
    // One byte less than the limit is kept: with the default of 61440, a longer page is cut to
    // 61439 bytes.
    if (text.size() > limit - 1) text.resize(limit - 1);
    FILE* file = win::OpenCrtFile(pcPath, "wb");
    if (!file) {
        CString pattern, message;
        LoadQuenString(4241, pattern);
        message.Format(pattern.GetString(), pcPath);
        SetLastQuenErrorString(message.GetString());
        return 2;
    }
    const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first in the test so that the file is closed even after a short write, and so
    // that a failure to flush buffered data is noticed. It must be closed before the partial file
    // is deleted.
    if (std::fclose(file) != 0 || !written) {
        win::DeleteFile(pcPath);
        return 2;
    }
    return 0;
}

int CVInkNote::PutFile(const char* pcPath, const char* destinationName, CString& recordId) {
    VTRACE(1, "CVInkNote::PutFile  Entry/Exit ...\n");
    FILE* file = win::OpenCrtFile(pcPath, "rb");
    if (!file) {
        CString pattern, message;
        LoadQuenString(4231, pattern);
        message.Format(pattern.GetString(), destinationName ? destinationName : "");
        SetLastQuenErrorString(message.GetString());
        return 2;
    }
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
    std::fclose(file);
    AddNewRecord(nullptr);
    tagRFIELD value{};
    // The field value only points into text, so text must stay alive and unchanged while SetField
    // uses it.
    value.pszVal = text.data();
    RFIELDTYPE type = RFT_STRING;
    const int rc = SetField(kPageField, type, &value);
    if (rc != 0) return rc;
    CString info;
    return UpdateRecord(recordId, info);
}
