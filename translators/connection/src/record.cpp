/*
 * Converts one record between typed entries, keyed by a numeric data id, and the slot array
 * exchanged with the device. Tables tie link field names to data ids per database, and KindOf
 * decides how an id is encoded in a slot. Outgoing, GetFormattedRecord lays the entries out in the
 * order of the caller's field list, in heap blocks the object owns. Incoming, SetFormattedRecord
 * has ParseFields read the slots, which go as text through SetFieldData or as numbers straight to
 * SetEntry. DbId must be set before either conversion looks up names, since it picks the table.
 */
#include "qstdask/record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "stethix/fieldrule.h"
#include "trace.h"
#include "win/heap.h"

using qstdask::Trace;

namespace {

// A name has a meaning only together with its database: S_START_DATE is id 30 in kSchedule but 36
// in kToDo.
struct IdRow {
    const char* name;
    int dataId;
};

constexpr IdRow kSchedule[] = {{"S_CONFIDENTIAL1", 1}, {"S_START_DATE", 30}, {"S_START_TIME", 40},
                               {"S_END_DATE", 31},     {"S_END_TIME", 42},   {"S_DESCRIPTION4", 35}};
constexpr IdRow kToDo[] = {{"S_CONFIDENTIAL1", 1},    {"S_START_DATE", 36}, {"S_END_DATE", 37},
                           {"S_COMPLETION_DATE", 38}, {"S_COMPLETED", 33},  {"S_PRIORITY", 34},
                           {"S_DESCRIPTION3", 35},    {"S_NOTE1", 17}};
constexpr IdRow kContacts[] = {
    {"S_CONFIDENTIAL1", 1},    {"S_NAME", 5},             {"S_HOME_PHONE", 23},     {"S_HOME_PHONE2", 77},
    {"S_HOME_FAX", 28},        {"S_HOME_ZIP", 8},         {"S_HOME_ADDRESS", 9},    {"S_HOME_EMAIL", 10},
    {"S_BUSINESS_EMAIL", 79},  {"S_OTHER_EMAIL", 80},     {"S_COMPANY", 11},        {"S_BUSINESS_ZIP", 12},
    {"S_BUSINESS_ADDRESS", 13}, {"S_DEPARTMENT", 14},     {"S_JOB_POSITION", 15},   {"S_BIRTHDAY", 16},
    {"S_NOTE1", 17},           {"S_ATTACHMENT2", 52},     {"S_YOMI_NAME", 22},      {"S_YOMI_COMPANY", 29},
    {"S_BUSINESS_PHONE", 24},  {"S_BUSINESS_PHONE2", 78}, {"S_BUSINESS_FAX", 27},   {"S_PHONE_PAGER", 25},
    {"S_PHONE_MOBILE", 26}};
constexpr IdRow kOutgoing[] = {{"S_CONFIDENTIAL1", 1}, {"S_TO", 65},      {"S_SUBJECT", 68},
                               {"S_MAILINFO", 88},     {"S_MAILID", 83},  {"S_SEND_DATE", 75},
                               {"S_BODY", 71},         {"S_ATTACHMENT1", 72}};
constexpr IdRow kIncoming[] = {{"S_CONFIDENTIAL1", 1}, {"S_TO", 65},        {"S_FROM", 64},  {"S_SUBJECT", 68},
                               {"S_RECEIVED_DATE", 69}, {"S_MAILINFO", 88}, {"S_MAILID", 83}, {"S_CC", 66},
                               {"S_SEND_DATE", 75},    {"S_BODY", 71},      {"S_ATTACHMENT1", 72},
                               {"S_OTHER", 90}};

// Takes the row count from the array type, so a table can grow without a separate length. The span
// points at static storage and does not expire.
template <size_t N>
std::span<const IdRow> Rows(const IdRow (&rows)[N]) {
    return {rows, N};
}

// Databases 1 and 2 share one table. An unknown id gives an empty span, so BuildDataIdMap adds
// nothing and LinkFieldNames returns an empty list.
std::span<const IdRow> RowsOf(win::DWORD dbId) {
    switch (dbId) {
    case 1:
    case 2: return Rows(kSchedule);
    case 6: return Rows(kToDo);
    case 7: return Rows(kContacts);
    case 15: return Rows(kOutgoing);
    case 16: return Rows(kIncoming);
    default: return {};
    }
}

// Secret and Number travel as 4 bytes, the three date kinds as an 8-byte double, Text and
// Recipients as characters. NoData sends no bytes.
enum class Kind { Secret, Text, Number, Date, ToDoDate, Completion, Recipients, NoData };

// An id added to a name table must be added here too. Otherwise it becomes NoData and its value is
// not sent, as happens with 83 (S_MAILID).
Kind KindOf(int dataId) {
    switch (dataId) {
    case 1: return Kind::Secret;
    case 5: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 17: case 22: case 23:
    case 24: case 25: case 26: case 27: case 28: case 29: case 35: case 52: case 64: case 68: case 71: case 72:
    case 77: case 78: case 79: case 80: case 90:
        return Kind::Text;
    case 33: case 34: case 88: return Kind::Number;
    case 16: case 30: case 31: case 40: case 42: case 69: case 75: return Kind::Date;
    case 36: case 37: return Kind::ToDoDate;
    case 38: return Kind::Completion;
    case 65: case 66: return Kind::Recipients;
    default: return Kind::NoData;
    }
}

// Both types keep their value in lVal, so either can fill a 4-byte slot.
bool IsNumberType(RFIELDTYPE t) { return t == RFT_INTEGER || t == RFT_BOOL; }
bool IsDateType(RFIELDTYPE t) { return t == RFT_DATE || t == RFT_TIME || t == RFT_DATETIME; }

// The link field name of a PC field list entry: up to its first zero, at
// most 30 characters.
std::string FieldName(const _tagS_TXCDBFIELDINFO& field) {
    return std::string(field.szName, strnlen(field.szName, 30));
}

// Plain comparisons give the same answer in any locale and accept negative char values, for which
// std::isspace is undefined.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The recipient text sent to the device: separators become "," and the
// white space after them goes.
std::string RecipientText(const char* text, bool outgoing, bool copy) {
    std::string result;
    std::string_view rest = text ? text : "";
    // "a; b" becomes "a,b": the part up to the separator is copied, a comma is added, then the
    // blanks are skipped. Blanks before a separator stay.
    while (!rest.empty()) {
        const size_t sep = rest.find_first_of(",;");
        result += rest.substr(0, sep);
        if (sep == std::string_view::npos) break;
        result += ',';
        rest.remove_prefix(sep + 1);
        while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
    }
    // For outgoing mail an empty list still gives "To: \r\n", so the caller's empty check does not
    // skip the slot.
    if (outgoing) result = (copy ? "Cc: " : "To: ") + result + "\r\n";
    return result;
}

// The addresses of a segment without display names.
std::string Addresses(std::string_view segment) {
    // "X <a>,Y <b>" gives "a,b": the first pair is at 2 and 4, the comma at 5 is copied as
    // separator, and the next pair is at 8 and 10.
    size_t lt = segment.find('<');
    size_t gt = segment.find('>');
    // Without a usable bracket pair the segment is returned as it stands. A lone "\r" is what
    // remains of an empty header line cut at its "\n", so it counts as empty.
    if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt)
        return segment == "\r" ? std::string() : std::string(segment);
    std::string value;
    while (lt != std::string_view::npos && gt != std::string_view::npos) {
        // The test keeps the length gt - lt - 1 from wrapping around when a stray '>' comes before
        // the next '<'.
        if (gt > lt) value += segment.substr(lt + 1, gt - lt - 1);
        if (gt + 1 >= segment.size() || segment[gt + 1] == '\r') break;
        value += segment[gt + 1];
        lt = segment.find('<', lt + 1);
        gt = segment.find('>', gt + 1);
    }
    return value;
}

// Decimal number of the characters [from, from + n); 0 when not a number.
int Digits(std::string_view text, size_t from, size_t n) {
    // substr throws for a start beyond the end, so text that is too short yields 0 here instead.
    if (from >= text.size()) return 0;
    // The copy gives atoi a terminated string of at most n characters: from "20240131", start 4
    // and length 2 yield 1, not 131.
    const std::string part(text.substr(from, n));
    return std::atoi(part.c_str());
}

COleDateTime NoDate() { return COleDateTime(QS_NO_DATE); }

// A date at midnight, or the no-date value when it is not a date.
COleDateTime DateOrNone(int year, int month, int day) {
    if (year == 0 && month == 0 && day == 0) return NoDate();
    COleDateTime d;
    // SetDate returns 0 on success, so a nonzero result means an impossible date such as February
    // 30.
    if (d.SetDate(year, month, day) != 0) return NoDate();
    return d;
}

// A slot's 8-byte OLE date as Time1 text; empty when it is not a date.
std::string Time1Text(const _tagTXCDBFIELD& slot) {
    if (slot.dwLength < 8 || slot.dwLength == TXCFIELD_NOT_GIVEN || !slot.pData) return {};
    double value = 0;
    // Copied bytewise because pData is a byte pointer with no promised alignment for a double.
    std::memcpy(&value, slot.pData, sizeof value);
    const COleDateTime d(value);
    // A pure time passes this test: 0.5 is noon on 1899-12-30, the OLE day zero, and becomes
    // "18991230120000".
    if (d.GetYear() < 100) return {};
    return std::string(static_cast<const char*>(d.Format("%Y%m%d%H%M%S")));
}

bool SlotEmpty(const _tagTXCDBFIELD& slot) {
    return slot.dwLength == 0 || slot.dwLength == TXCFIELD_NOT_GIVEN || !slot.pData;
}

// Reads 4 bytes unconditionally. The caller must first check that the slot has data and a length
// of at least 4.
win::DWORD SlotWord(const _tagTXCDBFIELD& slot) {
    win::DWORD v = 0;
    std::memcpy(&v, slot.pData, sizeof v);
    return v;
}

}  // namespace

// Destroying the heaps also ends the life of the record last returned by GetFormattedRecord.
CVorlenRecord::~CVorlenRecord() {
    RemoveAllEntries();
    if (!m_Heaps.empty()) HeapClear();
}

// The entry's type decides which function frees its value, so type and value must be changed
// together. Pointers obtained from FindEntry dangle afterwards.
void CVorlenRecord::RemoveAllEntries() {
    for (tagVRECFIELD* e : m_Entries) {
        if (e->type == RFT_STRING) FreeQuenString(e->value.pszVal);
        if (e->type == RFT_BINARY) FreeQuenBinary(e->value.pBinVal);
        delete e;
    }
    m_Entries.clear();
}

// SetEntry adds an id only when it is not there yet, so the first match is enough. The entry stays
// owned by this object.
const tagVRECFIELD* CVorlenRecord::FindEntry(int dataId) const {
    for (const tagVRECFIELD* e : m_Entries)
        if (e->nDataId == dataId) return e;
    return nullptr;
}

// Takes the first non-empty text among name, memo and subject and cuts it at its first line break:
// "Call\r\nback" gives "Call".
std::string CVorlenRecord::Named() const {
    for (int id : {vfield::NAME, vfield::MEMO, vfield::SUBJECT}) {
        const tagVRECFIELD* e = FindEntry(id);
        if (!e || e->type != RFT_STRING || !e->value.pszVal || !*e->value.pszVal) continue;
        const std::string text = e->value.pszVal;
        return text.substr(0, text.find_first_of("\r\n"));
    }
    return {};
}

// Shares the const lookup. Casting const away is legal because m_Entries holds pointers to
// non-const entries.
tagVRECFIELD* CVorlenRecord::Find(int dataId) {
    return const_cast<tagVRECFIELD*>(static_cast<const CVorlenRecord*>(this)->FindEntry(dataId));
}

bool CVorlenRecord::SetEntry(int dataId, RFIELDTYPE type, const tagRFIELD& value) {
    tagRFIELD copy{};
    // The new value is made before the old one is freed, so a failed copy leaves the existing
    // entry unchanged.
    if (CopyRFieldData(copy, value, type) != 0) return false;
    tagVRECFIELD* e = Find(dataId);
    if (!e) {
        e = new tagVRECFIELD{dataId, type, {}};
        m_Entries.push_back(e);
    } else {
        // Freed by the old type, before type is overwritten below. The other way round, the wrong
        // function could be called or the text leaked.
        if (e->type == RFT_STRING) FreeQuenString(e->value.pszVal);
        if (e->type == RFT_BINARY) FreeQuenBinary(e->value.pBinVal);
    }
    e->type = type;
    e->value = copy;
    return true;
}

// The id is written as a signed number, 0xFFFFFFFF as "-1", and GetIdUINT reads it the same way,
// so large ids survive the round trip.
void CVorlenRecord::SetIdUINT(win::DWORD id) { m_csRecordId.Format("%d", static_cast<int>(id)); }

// Text that does not begin with a number gives 0, which cannot be told from a real id 0.
win::DWORD CVorlenRecord::GetIdUINT() const {
    int id = 0;
    if (std::sscanf(static_cast<const char*>(m_csRecordId), "%d", &id) != 1) return 0;
    return static_cast<win::DWORD>(id);
}

// Must run after DbId is set. Assigning through [] lets a name take the id of the current
// database, as S_START_DATE needs when changing from 30 to 36.
void CVorlenRecord::BuildDataIdMap() {
    for (const IdRow& row : RowsOf(DbId)) m_IdMap[row.name] = row.dataId;
}

std::vector<std::string> CVorlenRecord::LinkFieldNames(win::DWORD dbId) {
    std::vector<std::string> names;
    for (const IdRow& row : RowsOf(dbId)) names.push_back(row.name);
    return names;
}

// -1 marks an unknown name and is not used in the tables. Searching with find avoids adding
// unknown names to the map.
int CVorlenRecord::GetDataId(const char* name) const {
    if (!name) return -1;
    const auto it = m_IdMap.find(name);
    return it == m_IdMap.end() ? -1 : it->second;
}

// Gives the block a growable heap of its own, so HeapClear frees it without knowing the block. The
// heap is listed before the allocation, so it is also released when HeapAlloc fails. Callers rely
// on the zeroed memory.
void* CVorlenRecord::Block(size_t bytes) {
    win::HANDLE heap = win::HeapCreate(0, 1, 0);
    if (!heap) return nullptr;
    m_Heaps.push_back(heap);
    return win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, bytes);
}

// A flag of 0 formats a new record, any other value a change. The result belongs to this object
// and lasts until the next call, HeapClear or the destructor. Null means failure; blocks made up
// to then stay until the next clearing.
_tagTXCDBREC* CVorlenRecord::GetFormattedRecord(const _tagS_TXCDBINFO* fieldList, win::DWORD modifyCreateFlag) {
    Trace(5, "--- Enter --- CVorlenRecord::GetFormattedRecord : flag 0x%08lX\n",
          static_cast<unsigned long>(modifyCreateFlag));
    BuildDataIdMap();
    // Destroys the previous result even when this call fails later, so a caller must not hold on
    // to an earlier record.
    if (!m_Heaps.empty()) HeapClear();
    if (!fieldList) return nullptr;
    const win::DWORD count = fieldList->dwFieldCount;

    auto* rec = static_cast<_tagTXCDBREC*>(Block(sizeof(_tagTXCDBREC)));
    if (!rec) return nullptr;
    rec->dwSize = TXCDBREC_SIZE;
    // An empty field list still gets room for one slot, so pFields is never null in a returned
    // record.
    auto* slots = static_cast<_tagTXCDBFIELD*>(Block(sizeof(_tagTXCDBFIELD) * (count ? count : 1)));
    if (!slots) return nullptr;
    rec->pFields = slots;

    // Copies bytes plus a terminating zero into a block of its own.
    auto text = [&](_tagTXCDBFIELD& slot, const std::string& s) {
        // The extra byte is the terminating zero, already there from the zeroed heap. dwLength
        // leaves it out: "abc" takes 4 bytes and reports 3.
        auto* data = static_cast<win::BYTE*>(Block(s.size() + 1));
        if (!data) return false;
        std::memcpy(data, s.data(), s.size());
        slot.dwLength = static_cast<win::DWORD>(s.size());
        slot.pData = data;
        return true;
    };
    auto bytes = [&](_tagTXCDBFIELD& slot, const void* from, win::DWORD n) {
        auto* data = static_cast<win::BYTE*>(Block(n));
        if (!data) return false;
        std::memcpy(data, from, n);
        // Length and pointer are set only after the allocation succeeded, so a slot never
        // announces bytes it does not have.
        slot.dwLength = n;
        slot.pData = data;
        return true;
    };

    // The write rule of stethix/fieldrule.h in the link library's PC form.
    // On a change a field without an entry is not given (the device keeps
    // it), and a value the PC gives empty goes as a given empty one: a text
    // as its terminating zero alone, a date as the no-date value; the link
    // library leaves it unwritten when the device holds none either. Mail,
    // whose texts and stamps are the device's and the mail program's own,
    // and attachment lists (a photo that could not reach the PC comes back
    // empty) give no empty value: theirs stay as the device holds them.
    const bool change = modifyCreateFlag != 0;
    const bool clears = change && DbId != 15 && DbId != 16;
    auto cleared = [&](_tagTXCDBFIELD& slot, int dataId, Kind kind) {
        // Returning true without writing leaves the slot at length 0 with no data, rather than at
        // TXCFIELD_NOT_GIVEN.
        if (!clears) return true;
        if (kind == Kind::Text) {
            if (dataId == vfield::CONTACT_PHOTO || dataId == vfield::MAIL_ATTACHMENTS) return true;
            constexpr win::BYTE zero = 0;
            return bytes(slot, &zero, stethix::rule::kEmptyTextLength);
        }
        const double none = QS_NO_DATE;
        return bytes(slot, &none, 8);
    };

    // Slot i answers entry i of the device's field list, not row i of the table. ParseFields
    // relies on the same pairing.
    for (win::DWORD i = 0; i < count; ++i) {
        _tagTXCDBFIELD& slot = slots[i];
        slot.dwSize = TXCDBFIELD_SIZE;
        slot.dwLength = 0;
        slot.pData = nullptr;
        const int dataId = GetDataId(FieldName(fieldList->pFields[i]).c_str());
        const tagVRECFIELD* e = FindEntry(dataId);
        const Kind kind = dataId < 0 ? Kind::NoData : KindOf(dataId);
        bool ok = true;
        // A field without an entry is not given.
        if (!e && change) slot.dwLength = TXCFIELD_NOT_GIVEN;
        // An entry of another kind than its field takes is a conversion
        // failure, never read as the wrong member.
        if (e) {
            // NoData accepts any type because its entry's value is not read below.
            const bool matches = (kind == Kind::Secret || kind == Kind::Number)   ? IsNumberType(e->type)
                                 : (kind == Kind::Text || kind == Kind::Recipients) ? e->type == RFT_STRING
                                 : (kind == Kind::Date || kind == Kind::ToDoDate || kind == Kind::Completion)
                                     ? IsDateType(e->type)
                                     : true;
            if (!matches) {
                Trace(1, "CVorlenRecord::GetFormattedRecord : field %d holds a value of type %u\n", dataId,
                      static_cast<unsigned>(e->type));
                return nullptr;
            }
        }
        switch (kind) {
        case Kind::Secret: {
            // A new record is public unless the PC says otherwise.
            if (!e && change) break;
            const win::DWORD v = e ? static_cast<win::DWORD>(e->value.lVal) : 0;
            ok = bytes(slot, &v, 4);
            break;
        }
        case Kind::Text:
            if (e && e->value.pszVal && *e->value.pszVal)
                ok = text(slot, e->value.pszVal);
            else if (e)
                ok = cleared(slot, dataId, kind);
            break;
        case Kind::Number:
            if (e) ok = bytes(slot, &e->value.lVal, 4);
            break;
        // A date the record holds as the no-date value is sent empty (a
        // to-do's too, as the device's own to-dos keep none): no date is
        // invented.
        case Kind::Date:
        case Kind::ToDoDate:
        case Kind::Completion:
            if (e && e->value.date != QS_NO_DATE)
                ok = bytes(slot, &e->value.date, 8);
            else if (e)
                ok = cleared(slot, dataId, kind);
            break;
        case Kind::Recipients:
            if (e) {
                // Only database 15, outgoing mail, gets the header prefix; for other databases the
                // bare list is sent.
                const std::string r = RecipientText(e->value.pszVal, DbId == 15, dataId == vfield::MAIL_CC);
                if (!r.empty()) ok = text(slot, r);
            }
            break;
        // With no data to send, the length itself carries the flag: 0 for a new record, the
        // nonzero flag on a change. It replaces the TXCFIELD_NOT_GIVEN set above.
        case Kind::NoData: slot.dwLength = modifyCreateFlag; break;
        }
        if (!ok) return nullptr;
    }
    rec->dwFieldCount = count;
    // Collects the names of fields that hold a value but are missing from the device's list, so
    // the loss can be reported. It is refreshed only when the slots were all filled.
    m_Uncarried.clear();
    for (const IdRow& row : RowsOf(DbId)) {
        const tagVRECFIELD* e = FindEntry(row.dataId);
        // An empty text, the no-date value and the number 0 count as nothing lost. A to-do with
        // S_COMPLETED 0 is therefore not reported.
        const bool holds = e && (e->type == RFT_STRING   ? e->value.pszVal && *e->value.pszVal
                                 : IsDateType(e->type) ? e->value.date != QS_NO_DATE
                                                       : e->value.lVal != 0);
        if (!holds) continue;
        bool listed = false;
        for (win::DWORD i = 0; i < count && !listed; ++i) listed = FieldName(fieldList->pFields[i]) == row.name;
        if (!listed) {
            Trace(1, "CVorlenRecord::GetFormattedRecord : the device keeps no field %s\n", row.name);
            m_Uncarried.push_back(row.name);
        }
    }
    return rec;
}

// Returns the result of the last HeapDestroy, or 1 when there was no heap. The list is emptied in
// either case, so no handle is destroyed twice.
win::BOOL CVorlenRecord::HeapClear() {
    Trace(5, "--- Enter --- CVorlenRecord::HeapClear\n");
    win::BOOL last = 1;
    for (win::HANDLE heap : m_Heaps) {
        last = win::HeapDestroy(heap);
        if (!last) Trace(5, "!!!!!!!!!!!!!!!!!!!!HeapDestroyError\n");
    }
    m_Heaps.clear();
    return last;
}

// The record id must be set beforehand, since the mail id entry is taken from it. Entries already
// present are updated, not removed, and the result is 1 whatever ParseFields found.
int CVorlenRecord::SetFormattedRecord(win::DWORD dbId, const _tagTXCDBREC* record, const _tagS_TXCDBINFO* fieldList) {
    DbId = dbId;
    BuildDataIdMap();
    ParseFields(record, fieldList);
    return 1;
}

int CVorlenRecord::ParseFields(const _tagTXCDBREC* record, const _tagS_TXCDBINFO* fieldList) {
    if (!record || !fieldList || !record->pFields || !fieldList->pFields) return 0;
    // The shorter of the two counts bounds the loop, so neither array is read past its end.
    const win::DWORD count = std::min(record->dwFieldCount, fieldList->dwFieldCount);
    for (win::DWORD i = 0; i < count; ++i) {
        const _tagTXCDBFIELD& slot = record->pFields[i];
        // An absent field carries nothing to read.
        if (slot.dwLength == TXCFIELD_NOT_GIVEN) continue;
        const int dataId = GetDataId(FieldName(fieldList->pFields[i]).c_str());
        if (dataId < 0) continue;
        const bool empty = SlotEmpty(slot);
        // The text ends at its first zero or at the slot's length, whichever comes first, so
        // unterminated data is not overrun. A lone zero reads as empty.
        const std::string slotText =
            empty ? std::string() : std::string(reinterpret_cast<const char*>(slot.pData), strnlen(reinterpret_cast<const char*>(slot.pData), slot.dwLength));
        switch (dataId) {
        // An empty secret flag is a public record.
        case vfield::SECRET:
            // Only the exact value 1 means secret; a shorter slot or another number gives "0".
            SetFieldData(dataId, 9, !empty && slot.dwLength >= 4 && SlotWord(slot) == 1 ? "1" : "0");
            break;
        // An empty completed flag is a to-do not done.
        case vfield::COMPLETED: SetFieldData(dataId, 9, !empty && slot.pData[0] == 1 ? "1" : "0"); break;
        case vfield::PRIORITY:
        case vfield::MAIL_INFO:
            // A priority that is missing or too short is stored as 0 through code 8, while mail
            // info then gets no entry.
            if (!empty && slot.dwLength >= 4) {
                tagRFIELD v{};
                v.lVal = static_cast<int32_t>(SlotWord(slot));
                SetEntry(dataId, RFT_INTEGER, v);
            } else if (dataId == vfield::PRIORITY) {
                SetFieldData(dataId, 8, "");
            }
            break;
        // The slot's content is ignored here; the record's own id serves as mail id.
        case vfield::MAIL_ID: SetFieldData(dataId, 1, m_csRecordId); break;
        case vfield::BIRTHDAY: SetFieldData(dataId, 5, Time1Text(slot).c_str()); break;
        case 30: case 31: case 36: case 37: case 38: case 40: case 42: case 69: case 75:
            SetFieldData(dataId, 6, Time1Text(slot).c_str());
            break;
        // One slot can carry several header lines. "To: <a>\r\nCc: <b>\r\n" stores "a" under 65
        // and "b" under 66; the search for "Bcc: " then starts at the end, 18, and stores an empty
        // text under 67.
        case vfield::MAIL_TO: {
            const std::pair<const char*, int> headers[] = {{"To: ", 65}, {"Cc: ", 66}, {"Bcc: ", 67}};
            size_t start = 0;
            for (const auto& [header, id] : headers) {
                // The search is case-sensitive, so "Cc: " does not match inside "Bcc: ".
                size_t from = slotText.find(header, start);
                size_t end;
                if (from == std::string::npos) {
                    // Without the header, the remaining text is taken as the list. A plain "a,b"
                    // thus goes to 65 whole and ends the loop.
                    from = start;
                    end = slotText.size();
                } else {
                    from += std::strlen(header);
                    end = slotText.find('\n', from);
                    if (end == std::string::npos) end = slotText.size();
                }
                SetFieldData(id, 1, Addresses(std::string_view(slotText).substr(from, end - from)).c_str());
                // Needed before start moves on: end + 1 would lie past the text, and substr throws
                // for such a start.
                if (end >= slotText.size()) break;
                start = end + 1;
            }
            break;
        }
        case vfield::MAIL_CC: SetFieldData(dataId, 1, Addresses(slotText).c_str()); break;
        default:
            // SetFieldData stores codes 3 and 1 alike. Ids that KindOf does not class as text are
            // ignored here.
            if (KindOf(dataId) == Kind::Text) SetFieldData(dataId, dataId == vfield::HOME_ZIP ? 3 : 1, slotText.c_str());
            break;
        }
    }
    return 0;
}

// The code chooses how text is parsed and which entry type results. An unhandled code, or an id
// its code does not take, stores nothing.
void CVorlenRecord::SetFieldData(int dataId, win::DWORD code, const char* text) {
    const std::string_view s = text ? text : "";
    tagRFIELD v{};
    switch (code) {
    case 1:
    case 3:
    case 4:
        v.pszVal = const_cast<char*>(text ? text : "");
        SetEntry(dataId, RFT_STRING, v);
        break;
    case 9:
        // Anything but "0" is true, even an empty text, so callers must pass "0" explicitly for
        // false.
        v.lVal = s == "0" ? 0 : 1;
        SetEntry(dataId, RFT_BOOL, v);
        break;
    case 8:
        if (dataId != vfield::PRIORITY) return;
        v.lVal = std::atoi(std::string(s).c_str());
        SetEntry(dataId, RFT_INTEGER, v);
        break;
    case 5: {
        COleDateTime d = NoDate();
        // Uses the first eight digits only: "20240229" becomes year 2024, month 2, day 29. Empty
        // text keeps the no-date value.
        if (s.size() >= 2) d = DateOrNone(Digits(s, 0, 4), Digits(s, 4, 2), Digits(s, 6, 2));
        v.date = d.m_dt;
        SetEntry(dataId, RFT_DATE, v);
        break;
    }
    case 6: {
        COleDateTime date, time;
        ConvertTime1ToDateAndTime(text, date, time);
        switch (dataId) {
        case vfield::RECEIVED_DATE:
        case vfield::SENT_DATE:
            // Whole days and day fraction add up: "20240101120000" gives 45292 + 0.5 = 45292.5.
            // Without a valid time the date stays at midnight.
            v.date = IsNoDate(date) ? QS_NO_DATE : IsNoDate(time) ? date.m_dt : date.m_dt + time.m_dt;
            SetEntry(dataId, RFT_DATETIME, v);
            break;
        case vfield::SCHEDULE_START_DATE:
        case vfield::SCHEDULE_END_DATE:
            v.date = date.m_dt;
            SetEntry(dataId, RFT_DATE, v);
            break;
        case vfield::START_TIME:
            v.date = time.m_dt;
            SetEntry(dataId, RFT_DATE, v);
            break;
        case vfield::END_TIME: {
            const tagVRECFIELD* start = FindEntry(vfield::START_TIME);
            // An end time is dropped when the start holds no time. This works only if the start
            // field comes first in the device's list; with no start entry the end keeps its own
            // time.
            v.date = start && start->value.date == QS_NO_DATE ? QS_NO_DATE : time.m_dt;
            SetEntry(dataId, RFT_DATE, v);
            break;
        }
        case vfield::TODO_START:
        case vfield::TODO_DUE:
        case vfield::TODO_COMPLETION:
            // A to-do without a date is sent and kept with the device's
            // empty date: 1901-01-01, its first day, is a date.
            v.date = date.m_dt;
            SetEntry(dataId, RFT_DATE, v);
            break;
        default: break;
        }
        break;
    }
    default: break;
    }
}

// Under 8 characters neither part is set, from 8 to 13 only the date, and from 14 on both. The
// parts are checked separately, so "00000000120000" gives no date but noon as time.
void CVorlenRecord::ConvertTime1ToDateAndTime(const char* text, COleDateTime& date, COleDateTime& time) {
    const std::string_view s = text ? text : "";
    date = COleDateTime();
    time = COleDateTime();
    if (s.size() < 8) {
        date = NoDate();
        time = NoDate();
        return;
    }
    date = DateOrNone(Digits(s, 0, 4), Digits(s, 4, 2), Digits(s, 6, 2));
    if (s.size() < 14) {
        time = NoDate();
        return;
    }
    if (time.SetTime(Digits(s, 8, 2), Digits(s, 10, 2), Digits(s, 12, 2)) != 0) time = NoDate();
}
