// The record translator of the fake library: reads the ids of one
// opening in order, filtered; writes at once or, for a batching
// application, when BatchUpdate applies the writes; reports changes from
// the store's journal.
//
// Invariant: the listing of an opening is fixed when it opens; a record
// found again is looked up afresh once any record was dropped since.
// Writes never applied by BatchUpdate end with the opening.
#include <algorithm>
#include <cstring>
#include <map>

#include "fake_translator.h"

namespace faketrans {
namespace {

// Turns a field handed in by the engine into a Value that owns its bytes. A null field still
// yields the type, with the rest at its defaults, so a field set to nothing keeps its type.
Value FromField(RFIELDTYPE type, const tagRFIELD* field) {
    Value value;
    value.type = type;
    if (!field) return value;
    switch (type) {
    case RFT_INTEGER:
    case RFT_BOOL: value.number = field->lVal; break;
    case RFT_STRING: value.bytes = field->pszVal ? field->pszVal : ""; break;
    case RFT_BINARY:
        if (field->pBinVal) {
            // A binary starts with a four-byte length, then the payload: a length of 3 copies the
            // bytes at offsets 4 to 6. The length is read with memcpy because the pointer need not
            // be aligned for a uint32_t.
            uint32_t length = 0;
            std::memcpy(&length, field->pBinVal, 4);
            value.bytes.assign(reinterpret_cast<const char*>(field->pBinVal) + 4, length);
        }
        break;
    // Every type not named above is carried as a double, which is also what the date filters
    // compare.
    default: value.real = field->dblVal; break;
    }
    return value;
}

// A value handed to the engine; texts and binaries with the utility
// library's allocators.
RRETURNCODE ToField(const Value& value, tagRFIELD& field) {
    // Clears the whole field first, so members the type does not use hold no leftovers from the
    // caller's last read.
    field = tagRFIELD{};
    switch (value.type) {
    case RFT_INTEGER:
    case RFT_BOOL: field.lVal = value.number; return RRET_SUCCESS;
    case RFT_STRING: return AllocQuenString(field.pszVal, value.bytes.c_str());
    case RFT_BINARY: {
        RRETURNCODE rc = AllocQuenBinary(field.pBinVal, static_cast<int>(value.bytes.size()));
        // The payload goes behind the four bytes that FromField reads as the length. Nothing is
        // copied when the allocation failed or there are no bytes to copy.
        if (!rc && !value.bytes.empty()) std::memcpy(field.pBinVal + 4, value.bytes.data(), value.bytes.size());
        return rc;
    }
    default: field.dblVal = value.real; return RRET_SUCCESS;
    }
}

// A Value with a type and no content, which GetField returns for a field that is defined but that
// the record has no value for.
Value Empty(RFIELDTYPE type) {
    Value value;
    value.type = type;
    return value;
}

// Reading: the ids of one opening, in order, filtered.
class FakeRecTranslator : public FakeTranslator<CRRecTranslator> {
    using Base = FakeTranslator<CRRecTranslator>;

public:
    using Base::GetAppInfo;
    using Base::Open;

    explicit FakeRecTranslator(std::string name) : Base(std::move(name)) {}
    // The setters took ownership of the filter arrays, so whatever is still held is released here.
    ~FakeRecTranslator() override {
        FreeDateFilters();
        FreeTextFilters();
        FreeBoolFilters();
    }

    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override {
        // The base opens first; if it refuses, the position and listing of the previous opening
        // are left as they were.
        const RRETURNCODE rc = Base::Open(mode, accessMode, updateMode, firstRecordInfo, appInfo, maxRecords,
                                          statusProc, aviModeProc, abortProc, context);
        if (rc) return rc;
        m_position = 0;
        m_current.clear();
        m_listing.reset();
        // A field-list opening keeps m_listing null. Listed() then gives 0, and MoveFirst and
        // MoveNext report the end of the records.
        if (mode != ROPEN_FIELD_LIST) {
            // The store's listing as it is, or a copy cut to the filters.
            std::shared_ptr<const Store::Listing> all = Data().Listed();
            // Only a preview is cut to maxRecords, and a negative limit means no limit. The sign
            // is tested before the cast because a negative number would become a huge size_t.
            const bool cut = mode == ROPEN_PREVIEW && maxRecords >= 0 &&
                             all->ids.size() > static_cast<size_t>(maxRecords);
            // With no filter and nothing to cut, the store's listing is shared rather than copied.
            // Filters are applied here and nowhere else, so one set after Open has no effect until
            // the next Open.
            if (!m_dateCount && !m_textCount && !m_boolCount && !cut) {
                m_listing = std::move(all);
            } else {
                auto kept = std::make_shared<Store::Listing>();
                // The copy holds the same record pointers as the original, so it must carry the
                // same drop mark; Position() passes that mark on to tell when the pointers can no
                // longer be used.
                kept->droppedAt = all->droppedAt;
                for (size_t i = 0; i < all->ids.size(); ++i)
                    if (Passes(*all->records[i])) {
                        kept->ids.push_back(all->ids[i]);
                        kept->records.push_back(all->records[i]);
                    }
                // The limit counts records that passed the filters: of 10 listed with 6 passing
                // and a limit of 3, the first 3 of those 6 remain.
                if (mode == ROPEN_PREVIEW && maxRecords >= 0 && kept->ids.size() > static_cast<size_t>(maxRecords)) {
                    // The ids and records run in parallel by index, so both are cut to the same
                    // length.
                    kept->ids.resize(static_cast<size_t>(maxRecords));
                    kept->records.resize(static_cast<size_t>(maxRecords));
                }
                m_listing = std::move(kept);
            }
        }
        return RRET_SUCCESS;
    }
    RRETURNCODE Close(int mode) override {
        // Writes never applied by BatchUpdate end with the opening.
        m_pending.reset();
        // Cleared before the base closes, so the queue is gone even when Base::Close returns a
        // failure.
        m_deferred.clear();
        return Base::Close(mode);
    }

    // ---- Filters: the translator owns the arrays it takes.
    RRETURNCODE SetDateFilter(tagRDATEFILTER* filters, int count) override {
        if (auto injected = Enter("SetDateFilter", count)) return *injected;
        // An injected answer has already returned by now, leaving the old filters in force and the
        // new array untaken. From here the old array is released and the new one belongs to the
        // translator.
        FreeDateFilters();
        m_dateFilters = filters;
        m_dateCount = count;
        // The store is given its own list of the filters as well; Passes() reads the handed array,
        // not this list. A count of 0 leaves both without filters.
        Data().dateFilters.clear();
        for (int i = 0; i < count; ++i)
            Data().dateFilters.push_back(
                {filters[i].pszFieldId ? filters[i].pszFieldId : "", filters[i].dtFrom, filters[i].dtTo,
                 filters[i].nFlag});
        return RRET_SUCCESS;
    }
    RRETURNCODE SetTextFilter(tagRTEXTFILTER* filters, int count) override {
        if (auto injected = Enter("SetTextFilter", count)) return *injected;
        FreeTextFilters();
        m_textFilters = filters;
        m_textCount = count;
        Data().textFilters.clear();
        for (int i = 0; i < count; ++i)
            Data().textFilters.push_back({filters[i].pszFieldId ? filters[i].pszFieldId : "",
                                            Optional(filters[i].pszText), filters[i].nFlag});
        return RRET_SUCCESS;
    }
    RRETURNCODE SetBoolFilter(tagRBOOLFILTER* filters, int count) override {
        if (auto injected = Enter("SetBoolFilter", count)) return *injected;
        FreeBoolFilters();
        m_boolFilters = filters;
        m_boolCount = count;
        Data().boolFilters.clear();
        for (int i = 0; i < count; ++i)
            Data().boolFilters.push_back({filters[i].pszFieldId ? filters[i].pszFieldId : "", filters[i].nValue});
        return RRET_SUCCESS;
    }
    RRETURNCODE CheckSelection(CString& selection, CString& subSelection, int& bFullSync,
                               CRTransParam* /*param*/) override {
        if (auto injected = Enter("CheckSelection", bFullSync, selection.GetString())) return *injected;
        // Each output is overwritten only when the store has a value set for it; otherwise the
        // caller's value stands. Enter has already been given the flag and selection as they came
        // in.
        if (Data().checkSelectionFullSync) bFullSync = *Data().checkSelectionFullSync;
        if (Data().checkSelectionSelection) selection = Data().checkSelectionSelection->c_str();
        if (Data().checkSelectionSubSelection) subSelection = Data().checkSelectionSubSelection->c_str();
        return Data().checkSelectionResult;
    }

    // ---- Fields.
    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override {
        if (auto injected = Enter("GetFirstFieldInfo")) return *injected;
        // Restarts the field cursor that GetNextFieldInfo shares. Open does not reset it, so an
        // enumeration has to begin with this call.
        m_field = 0;
        return FieldInfo(id, name, type, flags, order);
    }
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override {
        if (auto injected = Enter("GetNextFieldInfo")) return *injected;
        return FieldInfo(id, name, type, flags, order);
    }
    RRETURNCODE AddField(tagRFIELDINFO& field) override {
        if (auto injected = Enter("AddField", 0, field.pszFieldId ? field.pszFieldId : "")) return *injected;
        // Appended without a check for an existing id; with duplicates, FindField returns the one
        // added first.
        Data().fields.push_back({field.pszFieldId ? field.pszFieldId : "",
                                   field.pszFieldName ? field.pszFieldName : "", field.type, field.flags,
                                   field.displayOrder});
        return RRET_SUCCESS;
    }
    RRETURNCODE DeleteField(const char* fieldId) override {
        if (auto injected = Enter("DeleteField", 0, fieldId ? fieldId : "")) return *injected;
        auto& fields = Data().fields;
        auto found = FindField(fieldId);
        if (found == fields.end()) return Error("No such field");
        // Removes the definition only. Values already stored in records stay, and GetField still
        // returns them because it looks at the record before the definitions.
        fields.erase(found);
        return RRET_SUCCESS;
    }
    RRETURNCODE ModifyField(tagRFIELDINFO& field) override {
        if (auto injected = Enter("ModifyField", 0, field.pszFieldId ? field.pszFieldId : "")) return *injected;
        auto found = FindField(field.pszFieldId);
        if (found == Data().fields.end()) return Error("No such field");
        // The id is the key and stays; everything else is overwritten, a null name becoming an
        // empty one. Values already in records keep the type they were stored with.
        found->name = field.pszFieldName ? field.pszFieldName : "";
        found->type = field.type;
        found->flags = field.flags;
        found->order = field.displayOrder;
        return RRET_SUCCESS;
    }

    // ---- Reading.
    RRETURNCODE MoveFirst() override {
        if (auto injected = Enter("MoveFirst")) return *injected;
        m_position = 0;
        return Position();
    }
    RRETURNCODE MoveNext() override {
        if (auto injected = Enter("MoveNext")) return *injected;
        // Stops at Listed(), so calls after the end keep reporting the end. After Open the
        // position is 0, so MoveFirst must come first: a MoveNext in its place would step to the
        // second record.
        if (m_position < Listed()) ++m_position;
        return Position();
    }
    // Looks in the store, not in the listing, so a record the filters left out can be reached too.
    // m_position does not move: a later MoveNext goes on from the old place in the listing.
    RRETURNCODE GoToRecord(const char* recordId) override {
        if (auto injected = Enter("GoToRecord", 0, recordId ? recordId : "")) return *injected;
        if (!recordId || !Data().records.count(recordId)) return Error("No such record");
        m_current = recordId;
        m_foundListed = false;
        return RRET_SUCCESS;
    }
    RRETURNCODE GetRecordID(CString& id) override {
        if (auto injected = Enter("GetRecordID")) return *injected;
        if (!Current()) return Error("No current record");
        id = m_current.c_str();
        return RRET_SUCCESS;
    }
    RRETURNCODE GetModifiedInfo(CString& stamp) override {
        if (auto injected = Enter("GetModifiedInfo")) return *injected;
        const fakestore::Record* record = Current();
        if (!record) return Error("No current record");
        // Has to follow Current(), which clears m_foundListed when it looks the record up by id.
        // In that case the listing's pointers may lead to dropped records and must not be
        // followed.
        if (m_foundListed) FetchAhead();
        // As StampOf gives it, made in place: the listing asks at every
        // record.
        char text[16];
        // The text is built from the back, which spares reversing the digits. The longest result
        // is 'v', a sign, ten digits and the terminator, 13 of the 16 bytes.
        char* at = text + sizeof text;
        *--at = '\0';
        const bool negative = record->version < 0;
        // Negated as unsigned, since negating the smallest int would overflow. Version -12 gives
        // the digits 12 and, with the sign put back below, the stamp "v-12".
        unsigned digits = negative ? 0U - static_cast<unsigned>(record->version) : static_cast<unsigned>(record->version);
        // The digit is written before the test, so version 0 gives "v0" and not a bare "v". For 42
        // it writes '2', then '4' in front of it, then 'v'.
        do *--at = static_cast<char>('0' + digits % 10);
        while ((digits /= 10) != 0);
        if (negative) *--at = '-';
        *--at = 'v';
        stamp = at;
        if (!Data().stampSuffix.empty()) stamp += Data().stampSuffix.c_str();
        return RRET_SUCCESS;
    }
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override {
        if (auto injected = Enter("GetField", 0, fieldId ? fieldId : "")) return *injected;
        const fakestore::Record* record = Current();
        if (!record) return Error("No current record");
        auto found = record->values.find(fieldId ? fieldId : "");
        if (found != record->values.end()) {
            // The type reported is that of the stored value, which can differ from the field's
            // definition after ModifyField.
            type = found->second.type;
            return ToField(found->second, value);
        }
        // The record has no such value: a defined field reads as empty with its defined type, and
        // only an undefined one is an error. A null field id matches no definition.
        auto field = FindField(fieldId);
        if (field == Data().fields.end()) return Error("No such field");
        type = field->type;
        return ToField(Empty(field->type), value);
    }

    // ---- Writing.
    RRETURNCODE AddNewRecord(const char* recordId) override {
        if (auto injected = Enter("AddNewRecord", 0, recordId ? recordId : "")) return *injected;
        // The given id goes to Enter and no further; the record gets its id when it is committed.
        // A record started earlier and not yet updated is replaced without being stored.
        m_pending = Pending{true, {}, {}};
        return RRET_SUCCESS;
    }
    RRETURNCODE EditRecord(const char* recordId) override {
        if (auto injected = Enter("EditRecord", 0, recordId ? recordId : "")) return *injected;
        auto found = Data().records.find(recordId ? recordId : "");
        if (found == Data().records.end()) return Error(std::string("No record ") + (recordId ? recordId : ""));
        // Starts from a copy of all the values, because Commit replaces the record's values as a
        // whole; fields that SetField does not touch survive through this copy. The store is
        // unchanged until then.
        m_pending = Pending{false, recordId, found->second.values};
        return RRET_SUCCESS;
    }
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override {
        if (auto injected = Enter("SetField", 0, fieldId ? fieldId : "")) return *injected;
        if (!m_pending) return Error("No record started");
        // A null value does not remove the field: FromField turns it into an empty value of the
        // given type.
        m_pending->values[fieldId ? fieldId : ""] = FromField(type, value);
        return RRET_SUCCESS;
    }
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override {
        if (auto injected = Enter("UpdateRecord")) return *injected;
        if (!m_pending) return Error("No record started");
        // Taken out and reset before anything else, so a second UpdateRecord without a new start
        // fails instead of storing the record twice.
        Pending pending = std::move(*m_pending);
        m_pending.reset();
        if (Batching()) {
            // A new record has no real id yet, so the caller gets a provisional one such as
            // "tmp1". BatchUpdate later registers that same id together with the real one.
            const std::string id = pending.isNew ? "tmp" + std::to_string(++m_provisional) : pending.id;
            m_deferred.push_back({Deferred::Write, id, std::move(pending)});
            recordId = id.c_str();
            // Nothing has been committed yet, so there is no stamp to give; BatchUpdate registers
            // it.
            modifiedInfo = "";
            return RRET_SUCCESS;
        }
        const std::string id = Commit(pending);
        recordId = id.c_str();
        // Looked up under the id Commit returned, which is not the edited one when the store files
        // edits under new ids or the record had gone.
        modifiedInfo = Data().StampOf(Data().records.at(id)).c_str();
        return RRET_SUCCESS;
    }
    RRETURNCODE DeleteRecord(const char* recordId) override {
        if (auto injected = Enter("DeleteRecord", 0, recordId ? recordId : "")) return *injected;
        // Tested against the store even when batching. Queued deletes have not reached it yet, so
        // deleting the same id twice in a batch is accepted both times.
        if (!recordId || !Data().records.count(recordId)) return Error("No such record");
        if (Batching())
            m_deferred.push_back({Deferred::Delete, recordId, {}});
        else
            Data().Remove(recordId, true);
        return RRET_SUCCESS;
    }
    RRETURNCODE DeleteAllRecords() override {
        if (auto injected = Enter("DeleteAllRecords")) return *injected;
        std::vector<std::string> ids;
        // The ids are gathered first because removing records while iterating over them would
        // invalidate the iteration. This delete applies at once, even for a batching application.
        for (const auto& [id, record] : Data().records) ids.push_back(id);
        for (const std::string& id : ids) Data().Remove(id, true);
        return RRET_SUCCESS;
    }
    RRETURNCODE BatchUpdate(CRTransUpdateInfo* updateInfo) override {
        if (auto injected = Enter("BatchUpdate")) return *injected;
        if (!updateInfo) return Error("No update registry");
        std::vector<Deferred> deferred;
        // The queue is emptied before any write is applied. If the batch ends early, the writes
        // not yet reached are lost with the local list and a second BatchUpdate does not repeat
        // them.
        deferred.swap(m_deferred);
        for (Deferred& write : deferred) {
            // A write the application refuses (3) is left out of the
            // registry, its message queued; the batch goes on.
            if (auto refused = EnterWrite(write.id)) {
                if (*refused == RRET_RECORD_WARNING) continue;
                // Any other answer ends the batch here; writes applied before it stay in the
                // store.
                return *refused;
            }
            RRETURNCODE rc;
            if (write.kind == Deferred::Delete) {
                Data().Remove(write.id, true);
                rc = updateInfo->RegisterDelRec(write.id.c_str());
            } else {
                const std::string id = Commit(write.pending);
                // Pairs the id the caller knows with the one the store gave, for example "tmp1"
                // with the result of Commit, so the caller can replace its provisional id.
                rc = updateInfo->RegisterUpdatedRecInfo(write.id.c_str(), id.c_str(),
                                                        Data().StampOf(Data().records.at(id)).c_str());
            }
            // The write is already in the store at this point; a refusal ends the batch but does
            // not undo it.
            if (rc) return Error("Registration refused");
        }
        return RRET_SUCCESS;
    }

    // ---- Validation.
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) override {
        if (auto injected = Enter("ValidateRecord", 0, recordId ? recordId : "")) return *injected;
        const std::string& rule = Data().validateField;
        fakestore::Store::Validation seen{recordId ? recordId : "", false, std::nullopt};
        // Without a field to check, the record is still noted, as not found, and accepted;
        // readField is not called.
        if (rule.empty()) {
            Data().validations.push_back(seen);
            return RRET_SUCCESS;
        }
        const tagRFIELD* value = nullptr;
        RFIELDTYPE type{};
        int bFound = 0;
        readField(rule.c_str(), value, type, bFound);
        seen.found = bFound != 0;
        if (bFound) seen.value = FromField(type, value);
        // Noted before the verdict, so refused records appear among the validations too.
        Data().validations.push_back(seen);
        // Only a string value can carry a verdict. A missing field or one of another type gives an
        // empty text and the record is accepted.
        const std::string text = seen.value && seen.value->type == RFT_STRING ? seen.value->bytes : std::string();
        if (text == "REJECT") {
            // REJECT and WARN clear bFatal, so the refusal concerns this record alone; FATAL
            // leaves the flag as the caller set it.
            bFatal = 0;
            Warning("Record " + seen.recordId + " checked");
            return Error("Record " + seen.recordId + " rejected");
        }
        if (text == "WARN") {
            bFatal = 0;
            Warning("Record " + seen.recordId + " has a warning");
            return RRET_RECORD_WARNING;
        }
        if (text == "FATAL") return Error("Record " + seen.recordId + " cannot be written");
        return RRET_SUCCESS;
    }

    // ---- Changes.
    RRETURNCODE GetFirstModifiedId(const char* reference, CString& id) override {
        // The number picks the list that ChangesSince fills: 0 new, 1 modified, 2 deleted.
        return FirstChange("GetFirstModifiedId", reference, 1, id);
    }
    // The reference is ignored, since the list was fixed by the matching First call. All three
    // kinds share one list and cursor, so one walk has to end before another begins.
    RRETURNCODE GetNextModifiedId(const char*, CString& id) override { return NextChange("GetNextModifiedId", id); }
    RRETURNCODE GetFirstDeletedId(const char* reference, CString& id) override {
        return FirstChange("GetFirstDeletedId", reference, 2, id);
    }
    RRETURNCODE GetNextDeletedId(const char*, CString& id) override { return NextChange("GetNextDeletedId", id); }
    RRETURNCODE GetFirstNewId(const char* reference, CString& id) override {
        return FirstChange("GetFirstNewId", reference, 0, id);
    }
    RRETURNCODE GetNextNewId(const char*, CString& id) override { return NextChange("GetNextNewId", id); }
    RRETURNCODE UpdateSyncInfo(CString& reference) override {
        // Tested ahead of Enter, so an application that does not report changes answers without
        // Enter being called; FirstChange and NextChange keep the same order.
        if (!Reporting()) return RRET_NOT_SUPPORTED;
        if (auto injected = Enter("UpdateSyncInfo")) return *injected;
        Store& data = Data();
        reference = data.Reference().c_str();
        if (data.forgetsToldChanges) data.ForgetTold();
        return RRET_SUCCESS;
    }

private:
    // A record started by AddNewRecord or EditRecord, held outside the store until it is
    // committed. The values are the full set the record will have, not just the changed ones.
    struct Pending {
        bool isNew = false;
        std::string id;
        std::map<std::string, Value> values;
    };
    struct Deferred {
        enum Kind { Write, Delete } kind;
        std::string id;   // the provisional id of a new record
        Pending pending;
    };

    // Both properties are read from the store on each call, so a change to them takes effect in
    // the middle of an opening.
    bool Batching() const { return (Data().properties & RTRANS_BATCH_UPDATE) != 0; }
    bool Reporting() const { return (Data().properties & RTRANS_REPORTS_CHANGES) != 0; }

    // Returns the end iterator for an unknown or null id, so callers must compare before use.
    // Adding or erasing a field can invalidate the result.
    std::vector<fakestore::Field>::iterator FindField(const char* fieldId) {
        auto& fields = Data().fields;
        return std::find_if(fields.begin(), fields.end(),
                            [&](const fakestore::Field& field) { return fieldId && field.id == fieldId; });
    }

    RRETURNCODE FieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags, unsigned short& order) {
        const auto& fields = Data().fields;
        if (m_field >= fields.size()) return RRET_END_OF_RECORDS;
        // Steps the cursor while reading, which lets the First and Next calls share this method;
        // the First call merely sets it to 0 beforehand.
        const fakestore::Field& field = fields[m_field++];
        id = field.id.c_str();
        name = field.name.c_str();
        type = field.type;
        flags = field.flags;
        order = field.order;
        return RRET_SUCCESS;
    }

    RRETURNCODE Position() {
        if (m_position >= Listed()) {
            // Past the end there is no current record: Current() gives null for an empty id, and
            // the getters then report an error.
            m_current.clear();
            return RRET_END_OF_RECORDS;
        }
        m_current = m_listing->ids[m_position];
        // The listing's record, while none was dropped since.
        m_found = m_listing->records[m_position];
        m_foundListed = true;
        // The listing's own mark, not the present one. If a record was dropped after the listing
        // was made, the marks differ and Current() looks the record up by id instead of following
        // a pointer that may be gone.
        m_foundAt = m_listing->droppedAt;
        return RRET_SUCCESS;
    }
    size_t Listed() const { return m_listing ? m_listing->ids.size() : 0; }

    // Asks the processor for the stamp of a record some places further in
    // the listing: each record lies in a node of its own, and a listing
    // reads the stamps in id order, so every stamp would otherwise be a
    // cache miss. Only while the listing's records are all there (the
    // current one was found through the listing).
    void FetchAhead() const {
        constexpr size_t kAhead = 8;
        // Keeps the index inside the listing: with 10 records, only positions 0 and 1 ask for one
        // ahead. The prefetch is a hint and changes no result.
        if (m_position + kAhead < m_listing->records.size())
            __builtin_prefetch(&m_listing->records[m_position + kAhead]->version);
    }

    // The current record; the one found last while no record was dropped
    // since.
    const fakestore::Record* Current() const {
        if (m_current.empty()) return nullptr;
        if (m_found && m_foundAt == Dropped() && (m_foundListed || m_foundId == m_current))
            return m_found;
        m_foundListed = false;
        auto found = Data().records.find(m_current);
        // Null when the id is no longer in the store; the callers turn that into "No current
        // record".
        m_found = found == Data().records.end() ? nullptr : &found->second;
        m_foundId = m_current;
        m_foundAt = Dropped();
        return m_found;
    }

    // A record passes when it meets every filter; one without a value for a filtered field fails.
    // Open calls this once per listed record.
    bool Passes(const fakestore::Record& record) const {
        const auto value = [&](const std::string& fieldId) -> const Value* {
            auto found = record.values.find(fieldId);
            return found == record.values.end() ? nullptr : &found->second;
        };
        for (int i = 0; i < m_dateCount; ++i) {
            const tagRDATEFILTER& filter = m_dateFilters[i];
            // A date filter with its flag set is skipped and rejects nothing.
            if (filter.nFlag) continue;
            const Value* v = value(filter.pszFieldId ? filter.pszFieldId : "");
            // Both ends belong to the range: a value equal to dtFrom or dtTo passes.
            if (!v || v->real < filter.dtFrom || v->real > filter.dtTo) return false;
        }
        for (int i = 0; i < m_textCount; ++i) {
            const tagRTEXTFILTER& filter = m_textFilters[i];
            const Value* v = value(filter.pszFieldId ? filter.pszFieldId : "");
            const std::string wanted = filter.pszText ? filter.pszText : "";
            // With the flag set the text need only occur in the value, otherwise it must equal it:
            // "an" passes "Anna Stan" with the flag and fails without it. Case counts in both.
            if (!v || (filter.nFlag ? v->bytes.find(wanted) == std::string::npos : v->bytes != wanted)) return false;
        }
        for (int i = 0; i < m_boolCount; ++i) {
            const tagRBOOLFILTER& filter = m_boolFilters[i];
            const Value* v = value(filter.pszFieldId ? filter.pszFieldId : "");
            // Compares truth, not numbers, so a stored 5 matches a filter value of 1.
            if (!v || (v->number != 0) != (filter.nValue != 0)) return false;
        }
        return true;
    }

    // Stores a started record; the application's id.
    std::string Commit(Pending& pending) {
        Store& data = Data();
        if (pending.isNew) return data.Add(std::move(pending.values), true);
        auto found = data.records.find(pending.id);
        // The record was removed between EditRecord and the commit; its values are stored as a new
        // record, so the caller gets another id back.
        if (found == data.records.end()) return data.Add(std::move(pending.values), true);
        found->second.values = std::move(pending.values);
        ++found->second.version;
        if (data.newIdOnEdit) {
            // The application files the changed record under a new id.
            const std::string id = data.idPrefix + std::to_string(data.nextId++);
            data.records[id] = std::move(found->second);
            // The record moves to another place in the store, so pointers to it held by listings
            // and by m_found must no longer be used; the drop mark tells Current() to look up
            // again.
            fakestore::DropRecords();
            ++data.shape;
            data.records.erase(pending.id);
            // To a reader of changes, the edit is one deletion and one new record. From generation
            // 7, the old id is journaled at 8 and the new one at 9. The moved record keeps its
            // raised version.
            data.journal.push_back({++data.generation, pending.id, 'D', true});
            data.journal.push_back({++data.generation, id, 'N', true});
            data.Changed();
            return id;
        }
        data.journal.push_back({++data.generation, pending.id, 'M', true});
        data.Changed();
        return pending.id;
    }

    RRETURNCODE FirstChange(const char* op, const char* reference, int list, CString& id) {
        if (!Reporting()) return RRET_NOT_SUPPORTED;
        if (auto injected = Enter(op, 0, reference ? reference : "")) return *injected;
        std::vector<std::string> lists[3];
        std::string since = reference ? reference : "";
        // For a store that forgets told changes, the content of the reference does not matter,
        // only that there is one: with toldUpTo at 7, any non-empty reference becomes "gen:7". An
        // empty one stays empty.
        if (Data().forgetsToldChanges && !since.empty()) since = "gen:" + std::to_string(Data().toldUpTo);
        Data().ChangesSince(since, lists[0], lists[1], lists[2]);
        // A copy, so writes made while the caller walks the changes do not alter the walk.
        m_changes = lists[list];
        m_change = 0;
        // The null name tells NextChange that the checks are done, so a First call goes through
        // Enter once and not twice.
        return NextChange(nullptr, id);
    }
    RRETURNCODE NextChange(const char* op, CString& id) {
        if (op && !Reporting()) return RRET_NOT_SUPPORTED;
        if (op)
            if (auto injected = Enter(op)) return *injected;
        if (m_change >= m_changes.size()) return RRET_NOTHING_DONE;
        id = m_changes[m_change++].c_str();
        return RRET_SUCCESS;
    }

    void FreeDateFilters() { FreeHandedFilters(m_dateFilters, m_dateCount); }
    void FreeTextFilters() { FreeHandedFilters(m_textFilters, m_textCount); }
    void FreeBoolFilters() { FreeHandedFilters(m_boolFilters, m_boolCount); }

    // Index into m_listing, from 0 to Listed(); the latter means past the end.
    size_t m_position = 0;
    // Empty when there is no current record. After GoToRecord it can name a record that is not in
    // m_listing.
    std::string m_current;
    std::shared_ptr<const Store::Listing> m_listing;   // the records of the opening, in order
    // Points into the store and is not owned. It may be followed only while m_foundAt equals
    // Dropped().
    mutable const fakestore::Record* m_found = nullptr;
    mutable bool m_foundListed = false;   // m_found is the current listed record's
    mutable std::string m_foundId;
    mutable uint64_t m_foundAt = 0;
    size_t m_field = 0;
    // Empty when no record is started, which is how SetField and UpdateRecord detect a call out of
    // order.
    std::optional<Pending> m_pending;
    std::vector<Deferred> m_deferred;
    // Not reset by Open or Close, so a provisional id does not come up twice in the life of one
    // translator.
    int m_provisional = 0;
    std::vector<std::string> m_changes;
    size_t m_change = 0;
    // Each filter array is owned here from its setter on and goes with its count; the pair is
    // released and replaced together.
    tagRDATEFILTER* m_dateFilters = nullptr;
    int m_dateCount = 0;
    tagRTEXTFILTER* m_textFilters = nullptr;
    int m_textCount = 0;
    tagRBOOLFILTER* m_boolFilters = nullptr;
    int m_boolCount = 0;
};

}  // namespace

// The object comes from new and nothing here keeps it, so its release is up to the caller.
CRTranslator* NewRecTranslator(std::string name) { return new FakeRecTranslator(std::move(name)); }

}  // namespace faketrans
