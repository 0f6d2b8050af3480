/*
 * Checks record sets through their public functions with GoogleTest, covering the cursor, id
 * search, value copies, matching and shared templates. The Set wrapper allocates a set for a test
 * and frees it on the way out, while Field and Binary build the raw values that SetField takes.
 * Most checks on order compare collected ids with an expected list. The matching tests keep the
 * record looked for in a second set made on the searched set's template, so changing that record
 * does not touch the searched set's lookup tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qstrandb/trandb.h"
#include "qsutil/lasterror.h"

namespace {

// Puts the value at the start of a zeroed field. For a pointer only the address goes in, so the
// text or binary must live until SetField has copied it.
template <class T>
tagRFIELD Field(T value) {
    tagRFIELD field;
    std::memset(&field, 0, sizeof field);
    std::memcpy(&field, &value, sizeof value);
    return field;
}

// A binary value laid out as the utility library lays it out: a 32-bit
// length, then the bytes.
std::vector<win::BYTE> Binary(const std::string& bytes) {
    // For "abc" this gives 7 bytes: the length 3 in the first four, then the three characters
    // without a terminator.
    std::vector<win::BYTE> binary(4 + bytes.size());
    uint32_t length = static_cast<uint32_t>(bytes.size());
    std::memcpy(binary.data(), &length, 4);
    std::memcpy(binary.data() + 4, bytes.data(), bytes.size());
    return binary;
}

// Frees the set even when an ASSERT leaves the test early. The arrow operator forwards to the set,
// while the plain pointer is there for calls that take a CRTranDB*.
struct Set {
    Set() { AllocCRTranDB(set, 7, 0); }
    explicit Set(CRFieldTemplateMap* fields) { AllocCRTranDB(set, 7, fields, 0); }
    ~Set() { FreeCRTranDB(set); }
    CRTranDB* operator->() { return set; }
    CRTranDB* set = nullptr;
};

// Uses the set's own cursor and leaves it after the last record, so a test has to position the set
// again afterwards.
std::vector<std::string> Ids(CRTranDB* set) {
    std::vector<std::string> ids;
    CRTranRec* record;
    for (RRETURNCODE rc = set->MoveFirst(record); rc == RRET_SUCCESS; rc = set->MoveNext(record)) {
        const char* id;
        record->GetRecordId(id);
        ids.push_back(id);
    }
    return ids;
}

// Starting from a to e, deleting b must make c current, deleting d must make e current, and
// deleting the newly added f must leave nothing current.
TEST(RecordSet, DeletingTheCurrentRecordHandsOutTheOneThatFollowed) {
    Set set;
    CRTranRec* record;
    for (const char* id : {"a", "b", "c", "d", "e"}) ASSERT_EQ(set->AddNew(id, record), RRET_SUCCESS);

    // However the record was reached: by a walk, by its id, or just added.
    ASSERT_EQ(set->MoveFirst(record), RRET_SUCCESS);
    ASSERT_EQ(set->MoveNext(record), RRET_SUCCESS);   // b
    ASSERT_EQ(set->DeleteCurrentRecord(), RRET_SUCCESS);
    ASSERT_EQ(set->GetCurrentRecord(record), RRET_SUCCESS);
    CString id;
    record->GetRecordId(id);
    EXPECT_EQ(id, "c");

    // The first GoToRecord builds the id table, so the deletions from here on also have to take
    // records out of it.
    ASSERT_EQ(set->GoToRecord("d", record), RRET_SUCCESS);
    ASSERT_EQ(set->DeleteCurrentRecord(), RRET_SUCCESS);
    ASSERT_EQ(set->GetCurrentRecord(record), RRET_SUCCESS);
    record->GetRecordId(id);
    EXPECT_EQ(id, "e");

    // AddNew makes f current without a move, so the deletion that follows hits f.
    ASSERT_EQ(set->AddNew("f", record), RRET_SUCCESS);
    ASSERT_EQ(set->DeleteCurrentRecord(), RRET_SUCCESS);
    EXPECT_TRUE(set->IsEof()) << "nothing followed the last record";
    EXPECT_EQ(set->GetCurrentRecord(record), RRET_END_OF_RECORDS);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(Ids(set.set), (std::vector<std::string>{"a", "c", "e"}));

    // A walk that deletes as it goes visits every record once.
    std::vector<std::string> seen;
    // The loop header has no step: each deletion already brings up the next record, and a MoveNext
    // on top would skip c.
    for (RRETURNCODE rc = set->MoveFirst(record); rc == RRET_SUCCESS;) {
        record->GetRecordId(id);
        seen.push_back(id.GetString());
        ASSERT_EQ(set->DeleteCurrentRecord(), RRET_SUCCESS);
        rc = set->GetCurrentRecord(record);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(set->GetRecordCount(), 0);
    // The cursor is after the last record of a set now empty, and there is nothing to delete.
    EXPECT_EQ(set->DeleteCurrentRecord(), RRET_END_OF_RECORDS);
}

TEST(RecordSet, WalksAndSearchesByRecordId) {
    Set set;
    CRTranRec* record;
    // Both ends of an empty set report the end code rather than a record.
    EXPECT_EQ(set->MoveFirst(record), RRET_END_OF_RECORDS);
    EXPECT_EQ(set->MoveLast(record), RRET_END_OF_RECORDS);
    for (const char* id : {"x", "y", "x", "z"}) ASSERT_EQ(set->AddNew(id, record), RRET_SUCCESS);
    // The status is just a mark on z, the record added last: the record stays in the set, as the
    // backward walk below shows.
    record->SetRecordStatus(RRS_DELETED);

    // The first record with an id, also after ids changed.
    ASSERT_EQ(set->GoToRecord("x", record), RRET_SUCCESS);
    // The neighbour tells which x was found: the first is followed by y, the second by z.
    ASSERT_EQ(set->MoveNext(record), RRET_SUCCESS);
    CString id;
    record->GetRecordId(id);
    EXPECT_EQ(id, "y");
    ASSERT_EQ(set->GoToRecord("x", record), RRET_SUCCESS);
    // The id table exists by now, so renaming the first x has to move its entry from x to w;
    // otherwise the next search would find it again.
    ASSERT_EQ(record->SetRecordId("w"), RRET_SUCCESS);
    ASSERT_EQ(set->GoToRecord("x", record), RRET_SUCCESS);
    ASSERT_EQ(set->MoveNext(record), RRET_SUCCESS);
    record->GetRecordId(id);
    EXPECT_EQ(id, "z") << "the second x is now the first";
    EXPECT_EQ(set->GoToRecord("none", record), RRET_NOTHING_DONE);

    std::vector<std::string> backwards;
    // Steps back until MovePrev runs off the front, which is what makes IsBof true afterwards.
    for (RRETURNCODE rc = set->MoveLast(record); rc == RRET_SUCCESS; rc = set->MovePrev(record)) {
        record->GetRecordId(id);
        backwards.push_back(id.GetString());
    }
    EXPECT_EQ(backwards, (std::vector<std::string>{"z", "x", "y", "w"}));
    EXPECT_TRUE(set->IsBof());
    ASSERT_EQ(set->MoveLast(record), RRET_SUCCESS);
    EXPECT_EQ(set->MoveNext(record), RRET_END_OF_RECORDS);
    EXPECT_TRUE(set->IsEof());

    ASSERT_EQ(set->DeleteAllRecords(), RRET_SUCCESS);
    EXPECT_EQ(set->GetRecordCount(), 0);
    // The id table was filled before the deletion, so this shows that no entry for z is left in
    // it.
    EXPECT_EQ(set->GoToRecord("z", record), RRET_NOTHING_DONE);
}

// Covers who owns a value and how a missing, an empty and a wrongly typed value are told apart by
// return code.
TEST(RecordSet, RecordsKeepTheirOwnCopiesOfValues) {
    Set set;
    set->AddField("Name", "Name", RFT_STRING, 0, 0);
    set->AddField("When", "When", RFT_DATETIME, 0, 1);
    CRTranRec* record;
    ASSERT_EQ(set->AddNew(record), RRET_SUCCESS);

    char* text = nullptr;
    // Bytes above 0x7F have to come back unchanged, since the text is copied byte by byte without
    // conversion.
    ASSERT_EQ(AllocQuenString(text, "\x82\xa0 name"), RRET_SUCCESS);
    ASSERT_EQ(record->SetField("Name", RFT_STRING, Field(text)), RRET_SUCCESS);
    FreeQuenString(text);   // the record's copy stays
    const char* read = nullptr;
    ASSERT_EQ(record->GetField("Name", read), RRET_SUCCESS);
    EXPECT_STREQ(read, "\x82\xa0 name");

    // A field without a value is told from one with an empty value.
    EXPECT_EQ(record->GetField("When", read), RRET_NOTHING_DONE);
    // Replaces the earlier text, which the record frees as it stores the new one.
    ASSERT_EQ(record->SetField("Name", ""), RRET_SUCCESS);
    EXPECT_EQ(record->GetField("Name", read), RRET_SUCCESS);
    EXPECT_EQ(read, nullptr) << "an empty text reads as null";

    // The no-date value passes untouched; a date is no text.
    ASSERT_EQ(record->SetField("When", RFT_DATETIME, Field(1.7e308)), RRET_SUCCESS);
    COleDateTime when;
    ASSERT_EQ(record->GetField("When", when), RRET_SUCCESS);
    EXPECT_EQ(static_cast<double>(when), 1.7e308);
    // Cleared first so that the error number checked below can come only from the failing read.
    ClearLastQuenError();
    EXPECT_EQ(record->GetField("When", read), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_FIELD_TYPE);
    // The opposite mismatch: a text is not read as a date, even though the field holds a value.
    EXPECT_EQ(record->GetField("Name", when), RRET_FAILURE);

    // The typed form hands out the record's own value.
    RFIELDTYPE type{};
    const tagRFIELD* value = nullptr;
    ASSERT_EQ(record->GetField("When", type, value), RRET_SUCCESS);
    EXPECT_EQ(type, RFT_DATETIME);
    double stored;
    // Copies the leading bytes out as a double, the form in which date values are stored.
    std::memcpy(&stored, value, sizeof stored);
    EXPECT_EQ(stored, 1.7e308);

    // Names the template lacks keep their values (modification stamps).
    ASSERT_EQ(record->SetField("S_START_DATETIME", "2001/02/03 04:05"), RRET_SUCCESS);
    ASSERT_EQ(record->GetField("S_START_DATETIME", read), RRET_SUCCESS);
    EXPECT_STREQ(read, "2001/02/03 04:05");

    // Binaries are copied whole.
    std::vector<win::BYTE> bytes = Binary(std::string("\0\1\2", 3));
    ASSERT_EQ(record->SetField("Blob", RFT_BINARY, Field(bytes.data())), RRET_SUCCESS);
    // Index 5 is the second data byte, after the 4-byte length. Changing it in the caller's buffer
    // must not reach the record's copy.
    bytes[5] = 9;
    ASSERT_EQ(record->GetField("Blob", type, value), RRET_SUCCESS);
    const win::BYTE* blob;
    std::memcpy(&blob, value, sizeof blob);
    // Compares 7 bytes, the length and three data bytes. The explicit 3 in the string's
    // constructor matters because the data starts with a zero byte.
    EXPECT_EQ(std::memcmp(blob, Binary(std::string("\0\1\2", 3)).data(), 7), 0);
}

// One stored record is compared with a near-copy per case, each differing in at most one field, so
// a failing case points at that field's comparison.
TEST(RecordSet, MatchingRecordsAreEqualInEveryTemplateField) {
    Set set;
    set->AddField("N", "N", RFT_INTEGER, 0, 0);
    set->AddField("T", "T", RFT_STRING, 0, 1);
    set->AddField("D", "D", RFT_DATE, 0, 2);
    set->AddField("B", "B", RFT_BINARY, 0, 3);
    // "abd" has the same length as "abc", so only the bytes tell them apart; "abcd" starts with
    // the same bytes and differs in length.
    std::vector<win::BYTE> blob = Binary("abc"), other = Binary("abd"), longer = Binary("abcd");

    CRTranRec* stored;
    ASSERT_EQ(set->AddNew("stored", stored), RRET_SUCCESS);
    stored->SetField("N", RFT_INTEGER, Field(int32_t{5}));
    // Stores a null text, which is a held value and not a missing one; the case with an empty text
    // relies on that.
    stored->SetField("T", RFT_STRING, Field(static_cast<const char*>(nullptr)));
    stored->SetField("D", RFT_DATE, Field(36000.0));
    stored->SetField("B", RFT_BINARY, Field(blob.data()));
    // The template has no such field, so this value must not keep the otherwise equal records from
    // matching.
    stored->SetField("Outside", "not compared");
    stored->SetModifiedInfo("stamp 1");

    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, which is why the binaries
        // are passed in as arguments.
        void (*change)(CRTranRec* record, std::vector<win::BYTE>& other, std::vector<win::BYTE>& longer);
        bool matches;
    } cases[] = {
        {"equal; id, status, stamp and other names ignored", [](CRTranRec*, std::vector<win::BYTE>&, std::vector<win::BYTE>&) {}, true},
        {"empty text equals a null text",
         [](CRTranRec* r, std::vector<win::BYTE>&, std::vector<win::BYTE>&) { r->SetField("T", ""); }, true},
        {"other text", [](CRTranRec* r, std::vector<win::BYTE>&, std::vector<win::BYTE>&) { r->SetField("T", "x"); }, false},
        {"other number",
         [](CRTranRec* r, std::vector<win::BYTE>&, std::vector<win::BYTE>&) { r->SetField("N", RFT_INTEGER, Field(int32_t{6})); },
         false},
        {"same number as a double",
         [](CRTranRec* r, std::vector<win::BYTE>&, std::vector<win::BYTE>&) { r->SetField("N", RFT_DOUBLE, Field(5.0)); }, false},
        {"other date",
         [](CRTranRec* r, std::vector<win::BYTE>&, std::vector<win::BYTE>&) { r->SetField("D", RFT_DATE, Field(36001.0)); }, false},
        {"binary with other bytes",
         [](CRTranRec* r, std::vector<win::BYTE>& o, std::vector<win::BYTE>&) { r->SetField("B", RFT_BINARY, Field(o.data())); },
         false},
        {"longer binary",
         [](CRTranRec* r, std::vector<win::BYTE>&, std::vector<win::BYTE>& l) { r->SetField("B", RFT_BINARY, Field(l.data())); },
         false},
    };
    for (const Case& c : cases) {
        // Made on the searched set's template, so both records are described by the same four
        // fields.
        Set converted(set->GetFieldTemplateMap());
        CRTranRec* record;
        ASSERT_EQ(converted->AddNew("other id", record), RRET_SUCCESS);
        record->SetField("N", RFT_INTEGER, Field(int32_t{5}));
        record->SetField("T", RFT_STRING, Field(static_cast<const char*>(nullptr)));
        record->SetField("D", RFT_DATE, Field(36000.0));
        record->SetField("B", RFT_BINARY, Field(blob.data()));
        record->SetRecordStatus(RRS_NEW);
        record->SetModifiedInfo("stamp 2");
        // Applied after the equal values are in place, so a case replaces one of them or leaves
        // the record as it is.
        c.change(record, other, longer);
        CRTranRec* match = nullptr;
        // The searched set does not change during the loop: the first case builds its value table
        // and the later ones reuse it.
        EXPECT_EQ(set->GetMatchingRecord(set.set, record, match), c.matches ? RRET_SUCCESS : RRET_NOTHING_DONE)
            << c.what;
        EXPECT_EQ(match, c.matches ? stored : nullptr) << c.what;
    }
    // A value on one side only is no match.
    CRTranRec* partial;
    // Adding a record drops the value table built in the loop; the next match has to build one
    // that includes this record.
    ASSERT_EQ(set->AddNew("partial", partial), RRET_SUCCESS);
    partial->SetField("N", RFT_INTEGER, Field(int32_t{5}));
    Set probe(set->GetFieldTemplateMap());
    CRTranRec* record;
    probe->AddNew(record);
    record->SetField("N", RFT_INTEGER, Field(int32_t{5}));
    CRTranRec* match = nullptr;
    // A null set means the one the call is made on, not the set the record belongs to. The first
    // record also has N = 5, but it holds T, D and B as well, so only the partial one fits.
    ASSERT_EQ(set->GetMatchingRecord(nullptr, record, match), RRET_SUCCESS);
    EXPECT_EQ(match, partial);
}

// Linking as the conversion does: each converted record finds its equal
// in the other set, which is then deleted; duplicates are found in the
// order they were added, and a record found by its old values no more
// once they changed.
TEST(RecordSet, MatchingFollowsDeletionsAndChangesOfTheSearchedSet) {
    Set set;
    set->AddField("T", "T", RFT_STRING, 0, 0);
    set->AddField("D", "D", RFT_DATE, 0, 1);
    CRTranRec* record;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(set->AddNew(("s" + std::to_string(i)).c_str(), record), RRET_SUCCESS);
        // The remainder gives each name to three records: "name 7" goes to s7, s107 and s207.
        record->SetField("T", ("name " + std::to_string(i % 100)).c_str());
        // Negative zero here and plain zero in the record looked for: they compare equal, so their
        // hashes must be equal too.
        record->SetField("D", RFT_DATE, Field(-0.0));
    }
    Set probe(set->GetFieldTemplateMap());
    CRTranRec* wanted;
    probe->AddNew("p", wanted);
    wanted->SetField("T", "name 7");
    wanted->SetField("D", RFT_DATE, Field(0.0));   // equal to -0

    std::vector<std::string> found;
    CRTranRec* match = nullptr;
    // Each round deletes the match it found, so the loop ends once the three equal records are
    // gone.
    while (set->GetMatchingRecord(nullptr, wanted, match) == RRET_SUCCESS) {
        const char* id;
        match->GetRecordId(id);
        // Stores a copy of the id, because the text behind the pointer disappears with the record
        // two steps later.
        found.push_back(id);
        // Matching does not move the cursor, so the record has to be made current before it can be
        // deleted.
        ASSERT_EQ(set->GoToRecord(id, match), RRET_SUCCESS);
        ASSERT_EQ(set->DeleteCurrentRecord(), RRET_SUCCESS);
    }
    EXPECT_EQ(found, (std::vector<std::string>{"s7", "s107", "s207"}));

    ASSERT_EQ(set->GoToRecord("s8", record), RRET_SUCCESS);
    // Changes a record after the value table was built; the match that follows succeeds only if
    // the change dropped that table.
    record->SetField("T", "name 7");
    ASSERT_EQ(set->GetMatchingRecord(nullptr, wanted, match), RRET_SUCCESS);
    EXPECT_EQ(match, record);
    // s8 now holds "name 7", so the first record still named "name 8" is s108.
    wanted->SetField("T", "name 8");
    ASSERT_EQ(set->GetMatchingRecord(nullptr, wanted, match), RRET_SUCCESS);
    const char* id;
    match->GetRecordId(id);
    EXPECT_STREQ(id, "s108");
    // A record added later is found too.
    ASSERT_EQ(set->AddNew("late", record), RRET_SUCCESS);
    // No other record has this name: the numbers above stop at 99.
    record->SetField("T", "name 999");
    record->SetField("D", RFT_DATE, Field(0.0));
    wanted->SetField("T", "name 999");
    ASSERT_EQ(set->GetMatchingRecord(nullptr, wanted, match), RRET_SUCCESS);
    EXPECT_EQ(match, record);
}

// Two sets are made on the template of a third, which is then freed, so the template must live on
// through their shares.
TEST(RecordSet, SharedTemplatesOutliveTheirSetAndStayTheirOwn) {
    CRTranDB* source = nullptr;
    ASSERT_EQ(AllocCRTranDB(source, 3, 0), RRET_SUCCESS);
    source->AddField("A", "Alpha", RFT_STRING, 0x10, 1);
    source->AddField("B", "Beta", RFT_DATE, 0x20, 2);
    CRTranDB* first = nullptr;
    CRTranDB* second = nullptr;
    ASSERT_EQ(AllocCRTranDB(first, 3, source->GetFieldTemplateMap(), 0), RRET_SUCCESS);
    ASSERT_EQ(AllocCRTranDB(second, 3, source->GetFieldTemplateMap(), 0), RRET_SUCCESS);
    // Two shares remain after this, which is why the AddField below has to copy the template for
    // the first set.
    ASSERT_EQ(FreeCRTranDB(source), RRET_SUCCESS);
    EXPECT_EQ(source, nullptr);

    // One set adds a field; the other keeps the list it was made with.
    ASSERT_EQ(first->AddField("C", "Gamma", RFT_INTEGER, 0, 3), RRET_SUCCESS);
    // Joins the field names in walk order, so one comparison checks both which fields there are
    // and their order.
    auto names = [](CRTranDB* set) {
        std::string names;
        const tagRFIELDINFO* info;
        for (RRETURNCODE rc = set->GetFirstFieldInfo(info); rc == RRET_SUCCESS; rc = set->GetNextFieldInfo(info))
            names += std::string(info->pszFieldName) + ";";
        return names;
    };
    EXPECT_EQ(names(first), "Alpha;Beta;Gamma;");
    EXPECT_EQ(names(second), "Alpha;Beta;");

    // A record walks its set's fields.
    CRTranRec* record;
    ASSERT_EQ(second->AddNew(record), RRET_SUCCESS);
    const tagRFIELDINFO* info;
    ASSERT_EQ(record->GetFirstFieldInfo(info), RRET_SUCCESS);
    EXPECT_STREQ(info->pszFieldId, "A");
    ASSERT_EQ(record->GetNextFieldInfo(info), RRET_SUCCESS);
    EXPECT_EQ(info->type, RFT_DATE);
    // The second set kept two fields, so the third step is past the end; C, added to the other
    // set, must not turn up here.
    EXPECT_NE(record->GetNextFieldInfo(info), RRET_SUCCESS);

    CString id;
    ASSERT_EQ(second->GetDefaultFilterField(RFT_DATE, id), RRET_SUCCESS);
    EXPECT_EQ(id, "B");
    // Neither field is a bool, so the lookup fails instead of falling back to some other field.
    EXPECT_EQ(second->GetDefaultFilterField(RFT_BOOL, id), RRET_FAILURE);
    FreeCRTranDB(first);
    FreeCRTranDB(second);
    // The call before this one set the pointer to null, so this is the null case and not a second
    // release.
    EXPECT_EQ(FreeCRTranDB(second), RRET_SUCCESS) << "a null set is fine";
}

}  // namespace
