// The connection translator's record: one record of one device database,
// held as field entries keyed by device field id, and its conversion to
// and from the link's PC-level record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qsutil/fields.h"
#include "stethix/records.h"

// One field entry; the record owns its text.
struct tagVRECFIELD {
    int nDataId;        // device field id
    RFIELDTYPE type;    // 1 integer, 3 boolean, 4 text, 5 date, 6 time, 7 date and time
    tagRFIELD value;
};

class CVorlenRecord {
public:
    CVorlenRecord() = default;
    virtual ~CVorlenRecord();
    CVorlenRecord(const CVorlenRecord&) = delete;
    CVorlenRecord& operator=(const CVorlenRecord&) = delete;

    // ---- Entries.
    int GetSize() const { return static_cast<int>(m_Entries.size()); }
    const tagVRECFIELD& GetAt(int i) const { return *m_Entries.at(static_cast<size_t>(i)); }
    // The first entry of the device field, or null.
    const tagVRECFIELD* FindEntry(int dataId) const;
    // Stores a copy of the value (texts are copied) under the device field,
    // replacing an entry of that id and releasing what it held. False when
    // memory ran out.
    bool SetEntry(int dataId, RFIELDTYPE type, const tagRFIELD& value);
    void RemoveAllEntries();
    // What names the record to its user: its name, memo (an event's or a
    // to-do's text) or subject, up to its first line; empty when it holds
    // none of them.
    std::string Named() const;

    // ---- Ids and the link field names.
    void SetIdUINT(win::DWORD id);
    // The record id; 0 when the text does not begin with a number.
    win::DWORD GetIdUINT() const;
    // Adds the link field names of the current database to the id map.
    void BuildDataIdMap();
    // The device field id of a link field name, or -1.
    int GetDataId(const char* name) const;
    // The link field names the translator reads and writes in a database.
    static std::vector<std::string> LinkFieldNames(win::DWORD dbId);

    // ---- Formatting for the device.
    // The link record of this record for the PC field list: one slot per
    // field of the list. flag: 0 for a new device record, 0xFFFFFFFF for a
    // change, whose fields without an entry are not given and whose empty
    // values are given empty (the write rule of stethix/fieldrule.h). Its
    // memory lives in private heaps until HeapClear. Null when
    // memory ran out or an entry holds a value of another kind than its
    // device field takes.
    _tagTXCDBREC* GetFormattedRecord(const _tagS_TXCDBINFO* fieldList, win::DWORD modifyCreateFlag);
    // The link names of the entries holding a value that the last
    // formatting found no field of the list for: the device keeps no such
    // field, and their values are not written.
    const std::vector<std::string>& Uncarried() const { return m_Uncarried; }
    // Destroys the heaps of the last formatted record (once); nonzero when
    // the last destroy succeeded.
    win::BOOL HeapClear();

    // ---- Parsing a device record.
    int SetFormattedRecord(win::DWORD dbId, const _tagTXCDBREC* record, const _tagS_TXCDBINFO* fieldList);
    int ParseFields(const _tagTXCDBREC* record, const _tagS_TXCDBINFO* fieldList);
    // Stores one entry from a text by device type code.
    void SetFieldData(int dataId, win::DWORD code, const char* text);
    static void ConvertTime1ToDateAndTime(const char* text, COleDateTime& date, COleDateTime& time);

    CString m_csBatchKey;
    CString m_csRecordId;
    // A record moving from another database of its translator: the old
    // copy (database index, id) goes once this record is written, and
    // stays when it is not.
    struct MovedFrom {
        size_t app = 0;
        win::DWORD id = 0;
    };
    std::optional<MovedFrom> m_MovedFrom;
    // The PC's own values of the dates this record is written with
    // otherwise (a date the device cannot keep left out, an end before
    // the start moved to it), by device field: noted for the record's id
    // once it is written (qstdask/statefile.h, "KEPT").
    std::map<int, double> m_PcValues;
    win::DWORD DbId = 7;

private:
    tagVRECFIELD* Find(int dataId);
    void* Block(size_t bytes);

    std::vector<tagVRECFIELD*> m_Entries;
    std::map<std::string, int> m_IdMap;
    std::vector<win::HANDLE> m_Heaps;
    std::vector<std::string> m_Uncarried;
};

// The device field ids the translators use.
namespace vfield {
constexpr int SECRET = 1, NAME = 5, HOME_ZIP = 8, BIRTHDAY = 16, SCHEDULE_START_DATE = 30, SCHEDULE_END_DATE = 31,
              COMPLETED = 33, PRIORITY = 34, MEMO = 35, TODO_START = 36, TODO_DUE = 37, TODO_COMPLETION = 38,
              START_TIME = 40, END_TIME = 42, MAIL_FROM = 64, MAIL_TO = 65, MAIL_CC = 66, MAIL_BCC = 67,
              SUBJECT = 68, RECEIVED_DATE = 69, BODY = 71, MAIL_ATTACHMENTS = 72, SENT_DATE = 75, MAIL_ID = 83,
              MAIL_INFO = 88, MAIL_OTHER = 90, CONTACT_PHOTO = 52;
}

// The OLE date of 1901-01-01 00:00:00.
constexpr double VORLEN_1901 = 367.0;

// Two dates or times the device holds alike: within half a second (it
// keeps whole seconds); the no-date value only as itself.
inline bool SameDeviceDate(double a, double b) {
    return a == b || (a < 1e308 && b < 1e308 && (a > b ? a - b : b - a) < 0.5 / 86400);
}
