// The record-set layer: records of one application in memory, sharing one
// field list (the set's template). A record has an id, a status, a
// modification stamp and typed values by field id; it tells a field that
// holds no value from one that holds an empty value. Values set under a
// field id the template lacks are kept too.
//
// Record sets are made with AllocCRTranDB and freed with FreeCRTranDB. A
// set made from another set's template (GetFieldTemplateMap) shares it and
// stays valid after that other set is freed; adding a field to a shared
// template changes only the set that adds it.
//
// Results: 0 success; 1 no such record or value (nothing recorded); 5 no
// (more) records; 2 failure with an error number in the last error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mfc/cstring.h"
#include "mfc/oledatetime.h"
#include "qssync/types.h"
#include "qsutil/fields.h"
#include "qsutil/result.h"

class CRTranDB;
class CRFieldTemplateMap;

class CRTranRec {
public:
    CRTranRec(const CRTranRec&) = delete;
    CRTranRec& operator=(const CRTranRec&) = delete;
    ~CRTranRec();

    // The id text belongs to the record.
    RRETURNCODE GetRecordId(const char*& id) const;
    RRETURNCODE GetRecordId(CString& id) const;
    RRETURNCODE SetRecordId(const char* id);
    RRETURNCODE GetRecordStatus(RRECORDSTATUS& status) const;
    RRETURNCODE SetRecordStatus(RRECORDSTATUS status);
    RRETURNCODE GetModifedInfo(const char*& stamp) const;
    RRETURNCODE GetModifedInfo(CString& stamp) const;
    RRETURNCODE SetModifiedInfo(const char* stamp);

    // The fields of the record's set, in the order they were added;
    // non-zero after the last.
    RRETURNCODE GetFirstFieldInfo(const tagRFIELDINFO*& info);
    RRETURNCODE GetNextFieldInfo(const tagRFIELDINFO*& info);

    // The value and its type; the value belongs to the record. 1 when the
    // field holds no value.
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, const tagRFIELD*& value) const;
    // A text value (null when it is empty); 1 when the field holds no value,
    // 2 (0x3653) when it holds another type.
    RRETURNCODE GetField(const char* fieldId, const char*& text) const;
    // A date, time or date-and-time value.
    RRETURNCODE GetField(const char* fieldId, COleDateTime& date) const;
    // Stores a copy of the value (and of its text or binary).
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD& value);
    // Stores the text as a text value.
    RRETURNCODE SetField(const char* fieldId, const char* text);

    // Writes the record to the trace log (level 3 for a negative level).
    void PrintSelf(int level) const;

private:
    friend class CRTranDB;
    struct Value {
        RFIELDTYPE type;
        tagRFIELD value;
    };
    // The values by field id, sorted by id; leaner than a map for the few
    // fields a record holds. The ids are views of the owner's field ids.
    class Values {
    public:
        using Entry = std::pair<std::string_view, Value>;
        using iterator = std::vector<Entry>::iterator;
        using const_iterator = std::vector<Entry>::const_iterator;
        iterator begin() { return m_entries.begin(); }
        iterator end() { return m_entries.end(); }
        const_iterator begin() const { return m_entries.begin(); }
        const_iterator end() const { return m_entries.end(); }
        const_iterator find(std::string_view id) const {
            auto at = Place(m_entries.begin(), m_entries.end(), id);
            return at != m_entries.end() && at->first == id ? at : m_entries.end();
        }
        std::pair<iterator, bool> try_emplace(std::string_view id, const Value& value, size_t expected) {
            auto at = Place(m_entries.begin(), m_entries.end(), id);
            if (at != m_entries.end() && at->first == id) return {at, false};
            if (m_entries.empty()) {
                m_entries.reserve(expected);
                at = m_entries.begin();
            }
            return {m_entries.insert(at, Entry(id, value)), true};
        }

    private:
        template <class It>
        static It Place(It first, It last, std::string_view id) {
            return std::lower_bound(first, last, id, [](const Entry& entry, std::string_view key) { return entry.first < key; });
        }
        std::vector<Entry> m_entries;
    };

    CRTranRec(CRTranDB* owner, uint64_t sequence);
    static bool Equal(const Value& a, const Value& b);
    static size_t Hash(const Value& value);
    // Both hold no value or equal values in every field of the template.
    bool SameValues(const CRFieldTemplateMap& fields, const CRTranRec& other) const;
    size_t HashValues(const CRFieldTemplateMap& fields) const;
    void Clear(Value& value);

    CRTranDB* m_owner;
    uint64_t m_sequence;   // the order records were added in
    std::string m_id;
    RRECORDSTATUS m_status = RRS_NOT_CHANGED;
    std::string m_modInfo;
    Values m_values;
    size_t m_nextField = 0;
    std::list<std::unique_ptr<CRTranRec>>::iterator m_position;   // in the owner's records
};

class CRTranDB {
public:
    CRTranDB(const CRTranDB&) = delete;
    CRTranDB& operator=(const CRTranDB&) = delete;

    // Kept for the callers that bracket their use of a set; a set is usable
    // from AllocCRTranDB on.
    RRETURNCODE Open();
    RRETURNCODE Close();

    uint32_t GetAppType() const { return m_appType; }

    // The set's template, to make further sets on it.
    CRFieldTemplateMap* GetFieldTemplateMap();
    RRETURNCODE AddField(const char* fieldId, const char* name, RFIELDTYPE type, uint32_t flags,
                         unsigned short order);
    RRETURNCODE GetFirstFieldInfo(const tagRFIELDINFO*& info);
    RRETURNCODE GetNextFieldInfo(const tagRFIELDINFO*& info);
    // The first template field of the type; 2 (0x3653) when there is none.
    RRETURNCODE GetDefaultFilterField(RFIELDTYPE type, CString& fieldId);

    // A new empty record (or one that holds only the id) after the last;
    // it becomes the current record.
    RRETURNCODE AddNew(CRTranRec*& record);
    RRETURNCODE AddNew(const char* recordId, CRTranRec*& record);
    // Deletes the current record; the record that followed becomes current
    // (IsEof when there is none).
    RRETURNCODE DeleteCurrentRecord();
    RRETURNCODE DeleteAllRecords();
    int GetRecordCount() const;

    // 0 and the record, or 5 when there is none (no more).
    RRETURNCODE MoveFirst(CRTranRec*& record);
    RRETURNCODE MoveLast(CRTranRec*& record);
    RRETURNCODE MoveNext(CRTranRec*& record);
    RRETURNCODE MovePrev(CRTranRec*& record);
    RRETURNCODE MoveFirst();
    RRETURNCODE MoveNext();
    int IsEof() const;
    int IsBof() const;
    // 0 and the current record; 5 when the set stands before the first or
    // after the last record.
    RRETURNCODE GetCurrentRecord(CRTranRec*& record);
    // The first record with the id becomes current; 1 when there is none.
    RRETURNCODE GoToRecord(const char* recordId, CRTranRec*& record);

    // Looks in `set` (this set when null) for a record equal to `record`:
    // for every field of the searched set's template, both hold no value or
    // both hold equal values of one type (texts byte by byte, a null text
    // equal to an empty one). Ids, statuses and stamps do not count. 0 and
    // the match, or 1.
    RRETURNCODE GetMatchingRecord(CRTranDB* set, CRTranRec* record, CRTranRec*& match);

private:
    friend class CRTranRec;
    friend RRETURNCODE AllocCRTranDB(CRTranDB*&, uint32_t, int);
    friend RRETURNCODE AllocCRTranDB(CRTranDB*&, uint32_t, CRFieldTemplateMap*, int);
    friend RRETURNCODE FreeCRTranDB(CRTranDB*&);

    using Records = std::list<std::unique_ptr<CRTranRec>>;

    CRTranDB(uint32_t appType, std::shared_ptr<CRFieldTemplateMap> fieldTemplate);
    ~CRTranDB();
    void Index(CRTranRec* record);
    void Unindex(CRTranRec* record);
    void ForgetValues() { m_byValues.reset(); }
    // The set's one copy of a field id its records hold a value of.
    std::string_view FieldId(const char* fieldId) { return *m_fieldIds.emplace(fieldId).first; }

    uint32_t m_appType;
    std::shared_ptr<CRFieldTemplateMap> m_template;
    size_t m_nextField = 0;
    std::unordered_set<std::string> m_fieldIds;   // outlives the records
    Records m_records;
    Records::iterator m_current;
    bool m_beforeFirst = true;
    uint64_t m_nextSequence = 0;
    // The records by id (the view is of the record's own id text); made by
    // the first GoToRecord, since many sets are only walked.
    std::unordered_multimap<std::string_view, CRTranRec*> m_byId;
    bool m_indexed = false;
    // The records by the hash of their values under the template, in the
    // order added; made by the first GetMatchingRecord and dropped when a
    // record's values or the template change.
    std::unique_ptr<std::unordered_map<size_t, std::vector<CRTranRec*>>> m_byValues;
};

// A new set for the application type, with an empty template or sharing
// another set's.
RRETURNCODE AllocCRTranDB(CRTranDB*& set, uint32_t appType, int reserved);
RRETURNCODE AllocCRTranDB(CRTranDB*& set, uint32_t appType, CRFieldTemplateMap* fieldTemplate, int reserved);
// Frees the set and its records; nulls the pointer. A null set is fine.
RRETURNCODE FreeCRTranDB(CRTranDB*& set);
