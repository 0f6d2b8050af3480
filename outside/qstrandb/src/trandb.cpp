/*
 * Stores records in a list their set owns, each with private copies of its typed values, under a
 * field template that several sets may co-own. The cursor is m_current together with
 * m_beforeFirst, and the moves, additions, deletions and id searches keep the two in step. Two
 * lookup tables are built on first use: one by id, then maintained by Index and Unindex, and one
 * by value hash, dropped when a value, the template or the list's additions make it stale.
 * Matching hashes a record under the searched set's template and confirms candidates with
 * SameValues, so Hash and Equal must agree on equality.
 */
#include "qstrandb/trandb.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "qsutil/lasterror.h"
#include "qsutil/log.h"

// A field list shared by the sets made on it.
class CRFieldTemplateMap : public std::enable_shared_from_this<CRFieldTemplateMap> {
public:
    CRFieldTemplateMap() = default;
    // Re-adds each field instead of copying the vector, because info points into its own Field's
    // texts. The base starts fresh: the copy gets its own shared_ptr owner.
    CRFieldTemplateMap(const CRFieldTemplateMap& other) : std::enable_shared_from_this<CRFieldTemplateMap>() {
        for (const auto& field : other.m_fields)
            Add(field->id, field->name, field->info.type, field->info.flags, field->info.displayOrder);
    }
    CRFieldTemplateMap& operator=(const CRFieldTemplateMap&) = delete;

    // Appends without looking for an equal id, and keeps displayOrder as plain data; field walks
    // follow the order of the Add calls.
    void Add(const std::string& id, const std::string& name, RFIELDTYPE type, uint32_t flags, unsigned short order) {
        auto field = std::make_unique<Field>();
        field->id = id;
        field->name = name;
        field->info.type = type;
        field->info.flags = flags;
        field->info.displayOrder = order;
        // The description hands out the template's own texts, read-only.
        field->info.pszFieldId = field->id.data();
        field->info.pszFieldName = field->name.data();
        m_fields.push_back(std::move(field));
    }
    size_t Count() const { return m_fields.size(); }
    // Null past the end is what the GetNextFieldInfo walks take as the end of the list.
    const tagRFIELDINFO* At(size_t i) const { return i < m_fields.size() ? &m_fields[i]->info : nullptr; }
    const tagRFIELDINFO* Find(const char* id) const {
        for (const auto& field : m_fields)
            if (field->id == id) return &field->info;
        return nullptr;
    }

private:
    // Allocated one by one, so the texts and the info pointers handed out stay put when m_fields
    // grows.
    struct Field {
        std::string id, name;
        tagRFIELDINFO info{};
    };
    std::vector<std::unique_ptr<Field>> m_fields;
};

namespace {

// Takes the leading bytes of the field as a T. The caller must choose T by the value's type, since
// nothing here checks it.
template <class T>
T Read(const tagRFIELD& field) {
    T value{};
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Zeroes the whole field first, so a value narrower than the field leaves no stale bytes behind
// it.
template <class T>
void Write(tagRFIELD& field, T value) {
    std::memset(&field, 0, sizeof field);
    std::memcpy(&field, &value, sizeof value);
}

// These three types share one representation, a double, which is how GetField builds a
// COleDateTime from any of them.
bool IsDateType(RFIELDTYPE type) { return type == RFT_DATE || type == RFT_TIME || type == RFT_DATETIME; }

// Reads the 32-bit length ahead of the bytes; memcpy is used because the buffer need not be
// aligned. A null binary counts as length 0.
uint32_t BinaryLength(const win::BYTE* binary) {
    uint32_t length = 0;
    if (binary) std::memcpy(&length, binary, sizeof length);
    return length;
}

// Sets the last error and gives the code to return in one step. It also serves for a null field id
// and for a template without a field of the wanted type.
RRETURNCODE FailType() {
    SetLastQuenError(QERR_FIELD_TYPE);
    return RRET_FAILURE;
}

// The record's own copy of a value, its text or binary included (null stays
// null). The record alone frees them, so they need none of the bookkeeping
// of the buffers the utility library hands out.
RRETURNCODE CopyValue(tagRFIELD& to, const tagRFIELD& from, RFIELDTYPE type) {
    // Other types hold their value inside the field itself, so copying its bytes is enough.
    if (type != RFT_STRING && type != RFT_BINARY) {
        std::memcpy(&to, &from, sizeof to);
        return RRET_SUCCESS;
    }
    const char* source = Read<const char*>(from);
    // Nulled before the allocation, so a null source or a failed copy leaves no pointer to the
    // caller's buffer in the result.
    Write(to, int64_t{0});
    if (!source) return RRET_SUCCESS;
    // Text counts its terminator and a binary its 4-byte length prefix: "abc" takes 4 bytes as
    // text and 7 as a binary. The length is widened to size_t before 4 is added.
    const size_t bytes = type == RFT_STRING ? std::strlen(source) + 1
                                            : size_t{BinaryLength(reinterpret_cast<const win::BYTE*>(source))} + 4;
    char* copy = new (std::nothrow) char[bytes];
    if (!copy) {
        SetLastQuenError(QERR_LOW_MEMORY);
        return RRET_FAILURE;
    }
    std::memcpy(copy, source, bytes);
    Write(to, copy);
    return RRET_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

CRTranRec::CRTranRec(CRTranDB* owner, uint64_t sequence) : m_owner(owner), m_sequence(sequence) {}

// The entries hold bare pointers that the vector would not free, so each value is cleared by hand.
CRTranRec::~CRTranRec() {
    for (auto& [id, value] : m_values) Clear(value);
}

// Frees what CopyValue allocated, hence delete[]. Zeroing the field afterwards makes a second
// Clear harmless, as deleting null does nothing. The type must still be the one the value was
// stored under.
void CRTranRec::Clear(Value& value) {
    if (value.type == RFT_STRING || value.type == RFT_BINARY) delete[] Read<char*>(value.value);
    Write(value.value, int64_t{0});
}

// Types are compared first, so integer 5 and double 5.0 differ. Whatever is treated as equal here
// must hash alike in Hash, or GetMatchingRecord would miss it.
bool CRTranRec::Equal(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case RFT_INTEGER: return Read<int32_t>(a.value) == Read<int32_t>(b.value);
    case RFT_BOOL: return Read<unsigned char>(a.value) == Read<unsigned char>(b.value);
    case RFT_STRING: {
        const char* x = Read<const char*>(a.value);
        const char* y = Read<const char*>(b.value);
        return std::strcmp(x ? x : "", y ? y : "") == 0;
    }
    case RFT_BINARY: {
        const win::BYTE* x = Read<const win::BYTE*>(a.value);
        const win::BYTE* y = Read<const win::BYTE*>(b.value);
        uint32_t length = BinaryLength(x);
        // The bytes are compared only when the lengths agree and are not 0, which keeps null
        // pointers out of the memcmp. A null binary therefore equals one of length 0.
        return length == BinaryLength(y) && (length == 0 || std::memcmp(x + 4, y + 4, length) == 0);
    }
    // Doubles and the date types land here. 0 equals -0, and a NaN equals nothing, itself
    // included.
    default: return Read<double>(a.value) == Read<double>(b.value);
    }
}

// Mirrors Equal case by case: the type goes in first, and null and empty texts or binaries give
// the same hash.
size_t CRTranRec::Hash(const Value& value) {
    size_t h = std::hash<int>()(value.type);
    // Mixes in shifted bits of the running hash, so the result depends on the order of the parts
    // as well as on their values.
    const auto mix = [&h](size_t part) { h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    switch (value.type) {
    case RFT_INTEGER: mix(std::hash<int32_t>()(Read<int32_t>(value.value))); break;
    case RFT_BOOL: mix(std::hash<int>()(Read<unsigned char>(value.value))); break;
    case RFT_STRING: {
        const char* text = Read<const char*>(value.value);
        mix(std::hash<std::string_view>()(text ? text : ""));
        break;
    }
    case RFT_BINARY: {
        const win::BYTE* binary = Read<const win::BYTE*>(value.value);
        const uint32_t length = BinaryLength(binary);
        mix(std::hash<std::string_view>()(
            length ? std::string_view(reinterpret_cast<const char*>(binary + 4), length) : std::string_view()));
        break;
    }
    default: {
        const double number = Read<double>(value.value);
        mix(number == 0 ? 0 : std::hash<double>()(number));   // 0 and -0 are equal
        break;
    }
    }
    return h;
}

// Walks the template rather than the stored values, so values under ids outside it are ignored.
// With an empty template any two records count as the same.
bool CRTranRec::SameValues(const CRFieldTemplateMap& fields, const CRTranRec& other) const {
    for (size_t i = 0; i < fields.Count(); ++i) {
        const std::string_view id = fields.At(i)->pszFieldId;
        auto mine = m_values.find(id);
        auto theirs = other.m_values.find(id);
        const bool hasMine = mine != m_values.end(), hasTheirs = theirs != other.m_values.end();
        // A field held on one side only settles it; an empty value is still a held value and does
        // not equal a missing one.
        if (hasMine != hasTheirs || (hasMine && !Equal(mine->second, theirs->second))) return false;
    }
    return true;
}

// Folds in one part per template field, in template order, so two records are comparable only when
// hashed under the same template.
size_t CRTranRec::HashValues(const CRFieldTemplateMap& fields) const {
    size_t h = fields.Count();
    for (size_t i = 0; i < fields.Count(); ++i) {
        auto found = m_values.find(std::string_view(fields.At(i)->pszFieldId));
        // A missing value adds a fixed number in its place. Should a real value hash to the same
        // number, SameValues still tells the two apart.
        const size_t part = found == m_values.end() ? 0x51ed27 : Hash(found->second);
        h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

// The pointer is good until the id is set again or the record is deleted.
RRETURNCODE CRTranRec::GetRecordId(const char*& id) const {
    id = m_id.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE CRTranRec::GetRecordId(CString& id) const {
    id = m_id.c_str();
    return RRET_SUCCESS;
}

// Unindex has to run before the text changes: the table's key is a view of m_id, and the entry can
// be found only under the old id. The value table stays, since ids play no part in matching.
RRETURNCODE CRTranRec::SetRecordId(const char* id) {
    m_owner->Unindex(this);
    m_id = id ? id : "";
    m_owner->Index(this);
    return RRET_SUCCESS;
}

RRETURNCODE CRTranRec::GetRecordStatus(RRECORDSTATUS& status) const {
    status = m_status;
    return RRET_SUCCESS;
}

// Neither the status nor the stamp is part of the value hash, so setting them leaves the lookup
// tables alone.
RRETURNCODE CRTranRec::SetRecordStatus(RRECORDSTATUS status) {
    m_status = status;
    return RRET_SUCCESS;
}

RRETURNCODE CRTranRec::GetModifedInfo(const char*& stamp) const {
    stamp = m_modInfo.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE CRTranRec::GetModifedInfo(CString& stamp) const {
    stamp = m_modInfo.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE CRTranRec::SetModifiedInfo(const char* stamp) {
    m_modInfo = stamp ? stamp : "";
    return RRET_SUCCESS;
}

// The position belongs to this record, so walks on other records or on the set itself do not
// disturb it.
RRETURNCODE CRTranRec::GetFirstFieldInfo(const tagRFIELDINFO*& info) {
    m_nextField = 0;
    return GetNextFieldInfo(info);
}

// The position is an index, not a pointer, so it survives AddField replacing a shared template by
// a copy. At the end info is null and the position stays.
RRETURNCODE CRTranRec::GetNextFieldInfo(const tagRFIELDINFO*& info) {
    info = m_owner->m_template->At(m_nextField);
    if (!info) return RRET_END_OF_RECORDS;
    ++m_nextField;
    return RRET_SUCCESS;
}

// On success the pointer leads into the record's sorted vector; a later SetField on this record
// may shift or overwrite what it points to. On failure type and value are left untouched.
RRETURNCODE CRTranRec::GetField(const char* fieldId, RFIELDTYPE& type, const tagRFIELD*& value) const {
    auto found = m_values.find(fieldId ? fieldId : "");
    if (found == m_values.end()) return RRET_NOTHING_DONE;
    type = found->second.type;
    value = &found->second.value;
    return RRET_SUCCESS;
}

RRETURNCODE CRTranRec::GetField(const char* fieldId, const char*& text) const {
    text = nullptr;
    auto found = m_values.find(fieldId ? fieldId : "");
    if (found == m_values.end()) return RRET_NOTHING_DONE;
    if (found->second.type != RFT_STRING) return FailType();
    const char* stored = Read<const char*>(found->second.value);
    // Null and empty texts both read as null with a success code, so the return code alone tells
    // an empty value from a missing one.
    text = stored && *stored ? stored : nullptr;
    return RRET_SUCCESS;
}

RRETURNCODE CRTranRec::GetField(const char* fieldId, COleDateTime& date) const {
    auto found = m_values.find(fieldId ? fieldId : "");
    if (found == m_values.end()) return RRET_NOTHING_DONE;
    if (!IsDateType(found->second.type)) return FailType();
    date = COleDateTime(Read<double>(found->second.value));
    return RRET_SUCCESS;
}

// The new copy is finished before the old value is released. A failed allocation thus leaves the
// field as it was, and a text obtained from this same field may be passed back in.
RRETURNCODE CRTranRec::SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD& value) {
    // The range test relies on RFT_INTEGER and RFT_BINARY being the lowest and highest type
    // accepted.
    if (!fieldId || type < RFT_INTEGER || type > RFT_BINARY) return FailType();
    Value copy{type, {}};
    RRETURNCODE rc = CopyValue(copy.value, value, type);
    if (rc) return rc;
    // Keeps just the first byte of a bool and zeroes the rest: source bytes 01 CC CC CC are stored
    // as 01 00 00 00.
    if (type == RFT_BOOL) Write(copy.value, static_cast<uint32_t>(Read<unsigned char>(value)));
    // The key is a view of the set's own copy of the id, so the caller's string may go away
    // afterwards. The template's field count sizes the vector at the first insertion.
    auto [slot, added] = m_values.try_emplace(m_owner->FieldId(fieldId), Value{type, {}}, m_owner->m_template->Count());
    // A new slot holds a zeroed placeholder with nothing to free; an existing one may own a text
    // or binary, even when the new type differs.
    if (!added) Clear(slot->second);
    slot->second = copy;
    m_owner->ForgetValues();
    return RRET_SUCCESS;
}

// A null text is stored as a null text value, so the field counts as held afterwards.
RRETURNCODE CRTranRec::SetField(const char* fieldId, const char* text) {
    tagRFIELD value{};
    Write(value, text);
    return SetField(fieldId, RFT_STRING, value);
}

void CRTranRec::PrintSelf(int level) const {
    if (!g_bEnableLog) return;
    PFNQSLOG log = g_pfnLog;
    if (!log) return;
    if (level < 0) level = 3;
    log(level, "Record Id : %s , Status : %d , Modified Info : %s\n", m_id.c_str(), static_cast<int>(m_status),
        m_modInfo.c_str());
    for (const auto& [key, value] : m_values) {
        const char* id = key.data();   // a whole std::string of the owner's
        switch (value.type) {
        case RFT_INTEGER: log(level, "    %s : %d\n", id, Read<int32_t>(value.value)); break;
        case RFT_BOOL: log(level, "    %s : %d\n", id, Read<unsigned char>(value.value)); break;
        case RFT_STRING: log(level, "    %s : %s\n", id, Read<const char*>(value.value)); break;
        case RFT_BINARY:
            log(level, "    %s : <%u bytes>\n", id, BinaryLength(Read<const win::BYTE*>(value.value)));
            break;
        default: log(level, "    %s : %f\n", id, Read<double>(value.value)); break;
        }
    }
}

// ---------------------------------------------------------------------------
// Record sets

CRTranDB::CRTranDB(uint32_t appType, std::shared_ptr<CRFieldTemplateMap> fieldTemplate)
    : m_appType(appType), m_template(std::move(fieldTemplate)), m_current(m_records.end()) {}

// Members are destroyed in reverse order of declaration: the lookup tables, then the records they
// point to, then the field ids that key the records' values.
CRTranDB::~CRTranDB() = default;

RRETURNCODE CRTranDB::Open() { return RRET_SUCCESS; }

RRETURNCODE CRTranDB::Close() { return RRET_SUCCESS; }

// The bare pointer carries no ownership; AllocCRTranDB turns it into a share, so it must be passed
// on while some set still holds the template.
CRFieldTemplateMap* CRTranDB::GetFieldTemplateMap() { return m_template.get(); }

RRETURNCODE CRTranDB::AddField(const char* fieldId, const char* name, RFIELDTYPE type, uint32_t flags,
                               unsigned short order) {
    if (!fieldId) return FailType();
    // A template other sets share is copied first, so they keep theirs.
    if (m_template.use_count() > 1) m_template = std::make_shared<CRFieldTemplateMap>(*m_template);
    m_template->Add(fieldId, name ? name : "", type, flags, order);
    // The stored hashes were computed over the old field list and would no longer agree with a
    // record hashed under the new one.
    ForgetValues();
    return RRET_SUCCESS;
}

RRETURNCODE CRTranDB::GetFirstFieldInfo(const tagRFIELDINFO*& info) {
    m_nextField = 0;
    return GetNextFieldInfo(info);
}

RRETURNCODE CRTranDB::GetNextFieldInfo(const tagRFIELDINFO*& info) {
    info = m_template->At(m_nextField);
    if (!info) return RRET_END_OF_RECORDS;
    ++m_nextField;
    return RRET_SUCCESS;
}

// Picks by the order fields were added, not by displayOrder, and wants the exact type: asking for
// RFT_DATE does not find an RFT_DATETIME field. fieldId is unchanged on failure.
RRETURNCODE CRTranDB::GetDefaultFilterField(RFIELDTYPE type, CString& fieldId) {
    for (size_t i = 0; i < m_template->Count(); ++i) {
        const tagRFIELDINFO* info = m_template->At(i);
        if (info->type == type) {
            fieldId = info->pszFieldId;
            return RRET_SUCCESS;
        }
    }
    return FailType();
}

// Does nothing until GoToRecord has built the table; entries made earlier would be entered a
// second time by that build.
void CRTranDB::Index(CRTranRec* record) {
    if (m_indexed) m_byId.emplace(std::string_view(record->m_id), record);
}

void CRTranDB::Unindex(CRTranRec* record) {
    if (!m_indexed) return;
    // Several records may share the id, so the pointer decides which entry goes.
    auto [first, last] = m_byId.equal_range(std::string_view(record->m_id));
    for (auto it = first; it != last; ++it)
        if (it->second == record) {
            m_byId.erase(it);
            return;
        }
}

RRETURNCODE CRTranDB::AddNew(CRTranRec*& record) { return AddNew(nullptr, record); }

RRETURNCODE CRTranDB::AddNew(const char* recordId, CRTranRec*& record) {
    // The constructor is private to the record and its friend, so make_unique could not call it.
    m_records.push_back(std::unique_ptr<CRTranRec>(new CRTranRec(this, m_nextSequence++)));
    record = m_records.back().get();
    // List iterators survive additions and the removal of other records, which lets GoToRecord
    // jump here without a walk.
    record->m_position = std::prev(m_records.end());
    record->m_id = recordId ? recordId : "";
    Index(record);
    ForgetValues();
    m_current = std::prev(m_records.end());
    m_beforeFirst = false;
    return RRET_SUCCESS;
}

RRETURNCODE CRTranDB::DeleteCurrentRecord() {
    if (m_beforeFirst || m_current == m_records.end()) return RRET_END_OF_RECORDS;
    CRTranRec* record = m_current->get();
    // Must come before the erase, since the table's key views the id text inside the record.
    Unindex(record);
    // Taking the one record out of its bucket keeps the table usable for repeated
    // match-and-delete. The hash still leads to the right bucket because changing a value drops
    // the table.
    if (m_byValues) {
        auto found = m_byValues->find(record->HashValues(*m_template));
        if (found != m_byValues->end()) std::erase(found->second, record);
    }
    // The follower is already current, so a deleting loop goes on with GetCurrentRecord: after
    // deleting b from a, b, c, the current record is c, and MoveNext would step past it.
    m_current = m_records.erase(m_current);
    return RRET_SUCCESS;
}

RRETURNCODE CRTranDB::DeleteAllRecords() {
    // Cleared before the records, whose id texts the keys view. With m_indexed reset, the next
    // GoToRecord builds the table anew.
    m_byId.clear();
    m_indexed = false;
    m_records.clear();
    ForgetValues();
    m_current = m_records.end();
    m_beforeFirst = true;
    return RRET_SUCCESS;
}

int CRTranDB::GetRecordCount() const { return static_cast<int>(m_records.size()); }

RRETURNCODE CRTranDB::GetCurrentRecord(CRTranRec*& record) {
    record = nullptr;
    if (m_beforeFirst || m_current == m_records.end()) return RRET_END_OF_RECORDS;
    record = m_current->get();
    return RRET_SUCCESS;
}

// An empty set stands before the first record, not after the last: IsBof is then true and IsEof
// false.
RRETURNCODE CRTranDB::MoveFirst(CRTranRec*& record) {
    m_current = m_records.begin();
    m_beforeFirst = m_records.empty();
    return GetCurrentRecord(record);
}

RRETURNCODE CRTranDB::MoveLast(CRTranRec*& record) {
    m_beforeFirst = m_records.empty();
    m_current = m_records.empty() ? m_records.end() : std::prev(m_records.end());
    return GetCurrentRecord(record);
}

// From before the first record this goes to the first; after the last it stays there and keeps
// returning the end code.
RRETURNCODE CRTranDB::MoveNext(CRTranRec*& record) {
    if (m_beforeFirst) return MoveFirst(record);
    if (m_current != m_records.end()) ++m_current;
    return GetCurrentRecord(record);
}

RRETURNCODE CRTranDB::MovePrev(CRTranRec*& record) {
    record = nullptr;
    if (m_beforeFirst) return RRET_END_OF_RECORDS;
    // Also catches an empty set, where begin and end are the same. From after the last record of a
    // non-empty set the step below reaches the last one.
    if (m_current == m_records.begin()) {
        m_beforeFirst = true;
        return RRET_END_OF_RECORDS;
    }
    --m_current;
    return GetCurrentRecord(record);
}

RRETURNCODE CRTranDB::MoveFirst() {
    CRTranRec* record;
    return MoveFirst(record);
}

RRETURNCODE CRTranDB::MoveNext() {
    CRTranRec* record;
    return MoveNext(record);
}

int CRTranDB::IsEof() const { return !m_beforeFirst && m_current == m_records.end(); }

int CRTranDB::IsBof() const { return m_beforeFirst; }

// A miss nulls the record but leaves the cursor where it was.
RRETURNCODE CRTranDB::GoToRecord(const char* recordId, CRTranRec*& record) {
    record = nullptr;
    if (!m_indexed) {
        m_byId.reserve(m_records.size());
        for (const std::unique_ptr<CRTranRec>& each : m_records) m_byId.emplace(std::string_view(each->m_id), each.get());
        m_indexed = true;
    }
    // Several records may share the id: the first one added.
    auto [first, last] = m_byId.equal_range(std::string_view(recordId ? recordId : ""));
    if (first == last) return RRET_NOTHING_DONE;
    record = first->second;
    // The table promises no order among equal ids, and SetRecordId re-enters records late. The
    // lowest sequence is the earliest in the list, since records are only ever appended.
    for (auto it = std::next(first); it != last; ++it)
        if (it->second->m_sequence < record->m_sequence) record = it->second;
    m_current = record->m_position;
    m_beforeFirst = false;
    return RRET_SUCCESS;
}

// Leaves the cursors of both sets alone; a caller that wants to delete the match has to make it
// current first.
RRETURNCODE CRTranDB::GetMatchingRecord(CRTranDB* set, CRTranRec* record, CRTranRec*& match) {
    match = nullptr;
    CRTranDB& searched = set ? *set : *this;
    if (!record) return RRET_NOTHING_DONE;
    const CRFieldTemplateMap& fields = *searched.m_template;
    // Equal records have equal hashes: one look-up finds the candidates,
    // in the order they were added.
    if (!searched.m_byValues) {
        searched.m_byValues = std::make_unique<std::unordered_map<size_t, std::vector<CRTranRec*>>>();
        for (const auto& candidate : searched.m_records)
            (*searched.m_byValues)[candidate->HashValues(fields)].push_back(candidate.get());
    }
    // Hashed under the searched set's template even when the record belongs to a set with another
    // one, as the table was.
    auto found = searched.m_byValues->find(record->HashValues(fields));
    if (found == searched.m_byValues->end()) return RRET_NOTHING_DONE;
    for (CRTranRec* candidate : found->second) {
        // Skipping the record itself lets it look for a twin in its own set; SameValues weeds out
        // unequal records whose hashes collide.
        if (candidate == record || !record->SameValues(fields, *candidate)) continue;
        match = candidate;
        return RRET_SUCCESS;
    }
    return RRET_NOTHING_DONE;
}

RRETURNCODE AllocCRTranDB(CRTranDB*& set, uint32_t appType, int) {
    set = new CRTranDB(appType, std::make_shared<CRFieldTemplateMap>());
    return RRET_SUCCESS;
}

RRETURNCODE AllocCRTranDB(CRTranDB*& set, uint32_t appType, CRFieldTemplateMap* fieldTemplate, int) {
    // shared_from_this joins the ownership the other sets already have; a new shared_ptr on the
    // bare pointer would free the template twice.
    std::shared_ptr<CRFieldTemplateMap> shared =
        fieldTemplate ? fieldTemplate->shared_from_this() : std::make_shared<CRFieldTemplateMap>();
    set = new CRTranDB(appType, std::move(shared));
    return RRET_SUCCESS;
}

// Records, field descriptions and texts obtained from the set may not be used after this; the
// template lives on if another set shares it.
RRETURNCODE FreeCRTranDB(CRTranDB*& set) {
    delete set;
    set = nullptr;
    return RRET_SUCCESS;
}
