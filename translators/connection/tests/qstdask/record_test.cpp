/*
 * Checks how CVorlenRecord turns its numbered entries into the link's slots and back, without a
 * device. GetFormattedRecord lays out one slot for each name in a field list, with flag 0 for a
 * new record and 0xFFFFFFFF for a change; SetFormattedRecord reads such slots into entries. The
 * database number decides which entry a field name stands for and how some values are written.
 * FieldList and LinkRecord build the link's side by hand, and the last test sends one record
 * through both directions. Formatted slots are looked at before HeapClear is called on the record
 * that made them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mfc/oledatetime.h"
#include "qstdask/record.h"

namespace {

// A PC field list of the given link field names.
class FieldList {
public:
    // The info structure points into the vector, which is sized once here and doesn't grow. The
    // pointer from get() is good while the list lives, and a copied list would still point at the
    // original's fields.
    FieldList(std::initializer_list<const char*> names) : fields_(names.size()) {
        size_t i = 0;
        for (const char* n : names) {
            fields_[i].dwSize = 104;
            // Copies at most one byte less than the name holds; the vector starts with zeroed
            // elements, so even a name that is too long stays terminated.
            std::strncpy(fields_[i].szName, n, sizeof fields_[i].szName - 1);
            ++i;
        }
        info_.dwSize = S_TXCDBINFO_SIZE;
        info_.dwFieldCount = static_cast<win::DWORD>(fields_.size());
        info_.pFields = fields_.data();
    }
    const _tagS_TXCDBINFO* get() const { return &info_; }

private:
    std::vector<_tagS_TXCDBFIELDINFO> fields_;
    _tagS_TXCDBINFO info_{};
};

// A failed ASSERT leaves this helper but not the test that called it; the same goes for the two
// helpers below.
void SetText(CVorlenRecord& r, int id, const char* text) {
    tagRFIELD v{};
    v.pszVal = const_cast<char*>(text);
    ASSERT_TRUE(r.SetEntry(id, RFT_STRING, v));
}
// Flags go through here as well, with RFT_BOOL as the type, because they are set in the same lVal
// member.
void SetNumber(CVorlenRecord& r, int id, int n, RFIELDTYPE t = RFT_INTEGER) {
    tagRFIELD v{};
    v.lVal = n;
    ASSERT_TRUE(r.SetEntry(id, t, v));
}
void SetDate(CVorlenRecord& r, int id, double d, RFIELDTYPE t = RFT_DATE) {
    tagRFIELD v{};
    v.date = d;
    ASSERT_TRUE(r.SetEntry(id, t, v));
}

// Both lengths that mean no data give an empty string, so tests that must tell an empty field from
// one not given look at dwLength themselves. The length doesn't count the terminating zero, which
// is checked just behind the text.
std::string SlotText(const _tagTXCDBFIELD& s) {
    if (s.dwLength == 0 || s.dwLength == TXCFIELD_NOT_GIVEN) return {};
    EXPECT_EQ(s.pData[s.dwLength], 0) << "text data carries its terminating zero";
    return std::string(reinterpret_cast<const char*>(s.pData), s.dwLength);
}
// A slot of the wrong length fails the check and gives 0 instead of being read past its end. The
// bytes are copied because pData is a byte pointer, with no promise of alignment for a double.
double SlotDate(const _tagTXCDBFIELD& s) {
    double d = 0;
    EXPECT_EQ(s.dwLength, 8u);
    if (s.dwLength == 8) std::memcpy(&d, s.pData, 8);
    return d;
}
win::DWORD SlotWord(const _tagTXCDBFIELD& s) {
    win::DWORD w = 0;
    EXPECT_EQ(s.dwLength, 4u);
    if (s.dwLength == 4) std::memcpy(&w, s.pData, 4);
    return w;
}

TEST(RecordFormat, SlotsOfAnEmptyRecordByFlag) {
    const FieldList list{"S_CONFIDENTIAL1", "S_NAME", "S_BIRTHDAY", "S_UNKNOWN"};
    // The same empty record is formatted as new and as changed; the flag alone makes the
    // difference between empty fields and fields not given.
    for (win::DWORD flag : {0u, 0xFFFFFFFFu}) {
        CVorlenRecord r;
        _tagTXCDBREC* rec = r.GetFormattedRecord(list.get(), flag);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->dwSize, 16u);
        ASSERT_EQ(rec->dwFieldCount, 4u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rec->pFields[i].dwSize, 12u);
        if (flag == 0) {
            // The confidential flag is the exception in a new record: without an entry it still
            // gets a four-byte 0, while the name and the birthday get length 0.
            EXPECT_EQ(SlotWord(rec->pFields[0]), 0u) << "a new record is public";
            EXPECT_EQ(rec->pFields[1].dwLength, 0u);
            EXPECT_EQ(rec->pFields[2].dwLength, 0u);
        } else {
            // A change gives none of the fields the record holds no entry of.
            for (int i = 0; i < 3; ++i) EXPECT_EQ(rec->pFields[i].dwLength, TXCFIELD_NOT_GIVEN) << i;
        }
        // The length is the flag itself: 0 for a new record and 0xFFFFFFFF for a change, with no
        // data pointer in either case.
        EXPECT_EQ(rec->pFields[3].dwLength, flag) << "unknown names follow the flag";
        EXPECT_EQ(rec->pFields[3].pData, nullptr);
        EXPECT_NE(r.HeapClear(), 0);
    }
}

TEST(RecordFormat, ContactsAndTheCrossedMailAddresses) {
    CVorlenRecord r;
    SetText(r, 5, "Hanako");
    // Entry 10 goes out as S_HOME_EMAIL and entry 79 as S_BUSINESS_EMAIL. The names look swapped
    // against the values, and the checks below hold that crossing in place; changing one side
    // alone would exchange the two addresses.
    SetText(r, 10, "business@x");
    SetText(r, 79, "home@x");
    SetText(r, 17, "");
    SetNumber(r, 1, 1, RFT_BOOL);
    SetDate(r, 16, QS_NO_DATE);
    const FieldList list{"S_NAME", "S_HOME_EMAIL", "S_BUSINESS_EMAIL", "S_NOTE1", "S_CONFIDENTIAL1", "S_BIRTHDAY"};
    _tagTXCDBREC* rec = r.GetFormattedRecord(list.get(), 0xFFFFFFFF);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(SlotText(rec->pFields[0]), "Hanako");
    EXPECT_EQ(SlotText(rec->pFields[1]), "business@x");
    EXPECT_EQ(SlotText(rec->pFields[2]), "home@x");
    // The note and the birthday the PC cleared go as given empty values.
    ASSERT_EQ(rec->pFields[3].dwLength, 1u);
    // A single zero byte of length 1 says that the text is given and empty; length 0 would not say
    // so.
    EXPECT_EQ(rec->pFields[3].pData[0], 0);
    EXPECT_EQ(SlotWord(rec->pFields[4]), 1u);
    EXPECT_EQ(SlotDate(rec->pFields[5]), QS_NO_DATE);
    r.HeapClear();
}

// A value the PC gives empty is given empty on a change, so that the
// device clears it; a field without an entry (the PC gives none) is not
// given, which the link library leaves as the device holds it. New records,
// mail and attachment lists keep length 0 for an empty value.
TEST(RecordFormat, ClearedValuesOnAChange) {
    constexpr win::DWORD kChange = 0xFFFFFFFF;
    constexpr int kNoEntry = -1;  // the record holds no entry of the field
    // The four forms of an empty field: length 0 without data; one zero byte; eight bytes holding
    // QS_NO_DATE; and the length TXCFIELD_NOT_GIVEN without data.
    enum Sent { Length0, ZeroByte, NoDate, NotGiven };
    // S_COMPANY shows the pattern: with an empty entry a change sends one zero byte and a new
    // record length 0; without an entry a change sends the field as not given and a new record
    // again length 0.
    struct Case {
        win::DWORD db;
        const char* name;
        int dataId;
        RFIELDTYPE type;  // of the entry; text or date
        win::DWORD flag;
        Sent sent;
    } cases[] = {
        {7, "S_COMPANY", 11, RFT_STRING, kChange, ZeroByte},
        {7, "S_COMPANY", 11, RFT_STRING, 0, Length0},
        {7, "S_COMPANY", kNoEntry, RFT_STRING, kChange, NotGiven},
        {7, "S_COMPANY", kNoEntry, RFT_STRING, 0, Length0},
        {7, "S_CONFIDENTIAL1", kNoEntry, RFT_BOOL, kChange, NotGiven},
        {6, "S_COMPLETED", kNoEntry, RFT_BOOL, kChange, NotGiven},
        {7, "S_BIRTHDAY", 16, RFT_DATE, kChange, NoDate},
        {7, "S_BIRTHDAY", 16, RFT_DATE, 0, Length0},
        {7, "S_BIRTHDAY", kNoEntry, RFT_DATE, kChange, NotGiven},
        {7, "S_ATTACHMENT2", 52, RFT_STRING, kChange, Length0},
        {1, "S_END_DATE", 31, RFT_DATE, kChange, NoDate},
        {1, "S_END_TIME", 42, RFT_TIME, kChange, NoDate},
        {2, "S_START_TIME", 40, RFT_TIME, kChange, NoDate},
        {1, "S_DESCRIPTION4", 35, RFT_STRING, kChange, ZeroByte},
        {6, "S_END_DATE", 37, RFT_DATE, kChange, NoDate},
        {6, "S_COMPLETION_DATE", 38, RFT_DATE, kChange, NoDate},
        {6, "S_END_DATE", 37, RFT_DATE, 0, Length0},
        {6, "S_NOTE1", 17, RFT_STRING, kChange, ZeroByte},
        {16, "S_SUBJECT", 68, RFT_STRING, kChange, Length0},
        {16, "S_RECEIVED_DATE", 69, RFT_DATETIME, kChange, Length0},
        {15, "S_ATTACHMENT1", 72, RFT_STRING, kChange, Length0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of database " + std::to_string(c.db) + (c.flag ? ", changed" : ", new") +
                     (c.dataId == kNoEntry ? ", no entry" : ""));
        CVorlenRecord r;
        // The database has to be set before formatting, since it picks the entry for a name:
        // S_END_DATE is entry 31 in database 1 and entry 37 in database 6.
        r.DbId = c.db;
        if (c.dataId != kNoEntry) {
            // Types other than text are set as dates, so a row with RFT_BOOL works just with
            // kNoEntry; a flag with an entry would need a branch of its own.
            if (c.type == RFT_STRING)
                SetText(r, c.dataId, "");
            else
                SetDate(r, c.dataId, QS_NO_DATE, c.type);
        }
        const FieldList list{c.name};
        _tagTXCDBREC* rec = r.GetFormattedRecord(list.get(), c.flag);
        ASSERT_NE(rec, nullptr);
        const _tagTXCDBFIELD& slot = rec->pFields[0];
        switch (c.sent) {
        case Length0:
            EXPECT_EQ(slot.dwLength, 0u);
            EXPECT_EQ(slot.pData, nullptr);
            break;
        case ZeroByte:
            ASSERT_EQ(slot.dwLength, 1u);
            EXPECT_EQ(slot.pData[0], 0);
            break;
        case NoDate: EXPECT_EQ(SlotDate(slot), QS_NO_DATE); break;
        case NotGiven:
            EXPECT_EQ(slot.dwLength, TXCFIELD_NOT_GIVEN);
            EXPECT_EQ(slot.pData, nullptr);
            break;
        }
        r.HeapClear();
    }
}

TEST(RecordFormat, ToDoDates) {
    CVorlenRecord r;
    r.DbId = 6;
    SetDate(r, 36, QS_NO_DATE);
    SetDate(r, 37, QS_NO_DATE);
    SetDate(r, 38, QS_NO_DATE);
    SetNumber(r, 34, 2);
    const FieldList list{"S_START_DATE", "S_END_DATE", "S_COMPLETION_DATE", "S_PRIORITY", "S_COMPLETED"};
    _tagTXCDBREC* rec = r.GetFormattedRecord(list.get(), 0);
    ASSERT_NE(rec, nullptr);
    // No date is sent as an empty field, not as an invented date.
    EXPECT_EQ(rec->pFields[0].dwLength, 0u);
    EXPECT_EQ(rec->pFields[1].dwLength, 0u);
    EXPECT_EQ(rec->pFields[2].dwLength, 0u);
    EXPECT_EQ(SlotWord(rec->pFields[3]), 2u);
    // Without an entry the completed flag has length 0 in a new record, unlike the confidential
    // flag, which is sent as 0.
    EXPECT_EQ(rec->pFields[4].dwLength, 0u);
    r.HeapClear();
    const double day = COleDateTime(2024, 5, 2, 0, 0, 0).m_dt;
    // The record is used again after HeapClear: its entries are still there, and the new date
    // replaces the earlier value of entry 36.
    SetDate(r, 36, day);
    rec = r.GetFormattedRecord(list.get(), 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(SlotDate(rec->pFields[0]), day);
    r.HeapClear();
}

TEST(RecordFormat, Recipients) {
    // A semicolon becomes a comma and the spaces after it go, while a space before a comma stays:
    // "a@x; b@y ,c@z;" is sent as "a@x,b@y ,c@z,". In database 15 the text is also wrapped as a
    // header line with "To: " and a line end, even when there are no recipients.
    struct Case {
        win::DWORD db;
        const char* text;
        const char* sent;
    } cases[] = {
        {16, "a@x; b@y ,c@z;", "a@x,b@y ,c@z,"},
        {16, "", ""},
        {15, "a@x;  b@y", "To: a@x,b@y\r\n"},
        {15, "", "To: \r\n"},
    };
    for (const Case& c : cases) {
        CVorlenRecord r;
        r.DbId = c.db;
        SetText(r, 65, c.text);
        SetText(r, 66, c.text);
        const FieldList list{"S_TO", "S_CC"};
        _tagTXCDBREC* rec = r.GetFormattedRecord(list.get(), 0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(SlotText(rec->pFields[0]), c.sent) << c.text;
        // Entry 66 was set for both databases, so the length 0 comes from the database and not
        // from a missing value.
        if (c.db == 15) {
            EXPECT_EQ(rec->pFields[1].dwLength, 0u) << "outgoing mail has no copy field";
        } else {
            EXPECT_EQ(SlotText(rec->pFields[1]), c.sent);
        }
        r.HeapClear();
    }
}

TEST(RecordFormat, AnEntryOfTheWrongKindIsRefused) {
    CVorlenRecord r;
    SetNumber(r, 5, 42);
    const FieldList list{"S_NAME"};
    // One entry of the wrong type makes the whole format fail with a null result; no partly filled
    // record is handed out. HeapClear is called after the failure too.
    EXPECT_EQ(r.GetFormattedRecord(list.get(), 0), nullptr);
    r.HeapClear();
}

// A value whose link field the list lacks is named, never taken as written.
TEST(RecordFormat, ValuesTheListDoesNotCarryAreNamed) {
    CVorlenRecord r;
    r.DbId = 7;
    SetText(r, 5, "Ann");
    SetText(r, 77, "555-0102");
    // This empty entry isn't in the list either, but it is not named below: leaving out an empty
    // value loses nothing.
    SetText(r, 78, "");
    const FieldList list{"S_NAME", "S_HOME_PHONE"};
    ASSERT_NE(r.GetFormattedRecord(list.get(), 0), nullptr);
    EXPECT_EQ(r.Uncarried(), std::vector<std::string>{"S_HOME_PHONE2"});
    r.HeapClear();
    const FieldList all{"S_NAME", "S_HOME_PHONE2"};
    ASSERT_NE(r.GetFormattedRecord(all.get(), 0), nullptr);
    // The names are gathered anew by each format, so the one from the first list is gone.
    EXPECT_TRUE(r.Uncarried().empty());
    r.HeapClear();
}

TEST(RecordFormat, IdMapKeepsTheUnionOfDatabases) {
    CVorlenRecord r;
    r.DbId = 16;
    // The second build adds to the map of the first instead of replacing it. A name that belongs
    // to neither database, such as the contacts' S_NAME, gives -1.
    r.BuildDataIdMap();
    r.DbId = 15;
    r.BuildDataIdMap();
    EXPECT_EQ(r.GetDataId("S_FROM"), 64);
    EXPECT_EQ(r.GetDataId("S_OTHER"), 90);
    EXPECT_EQ(r.GetDataId("S_TO"), 65);
    EXPECT_EQ(r.GetDataId("S_NAME"), -1);
}

TEST(RecordIds, DecimalTextOfThirtyTwoBits) {
    CVorlenRecord r;
    // Ids are kept as signed decimal text, so those from 0x80000000 up appear negative: 0xF0000001
    // is 4026531841, less 4294967296 gives -268435455. Reading turns the text back into the same
    // 32 bits.
    r.SetIdUINT(0xF0000001);
    EXPECT_EQ(r.m_csRecordId, "-268435455");
    EXPECT_EQ(r.GetIdUINT(), 0xF0000001u);
    // Reading stops at the first character that isn't part of the number, so a suffix is ignored;
    // text without a leading number gives 0.
    r.m_csRecordId = "12 (DummyId)";
    EXPECT_EQ(r.GetIdUINT(), 12u);
    r.m_csRecordId = "x";
    EXPECT_EQ(r.GetIdUINT(), 0u);
}

// A link record built slot by slot.
class LinkRecord {
public:
    // The bytes carry no terminating zero, unlike the slots made by GetFormattedRecord, so the
    // parser has to go by the length.
    void Text(const std::string& s) { Add(std::vector<win::BYTE>(s.begin(), s.end())); }
    void Word(win::DWORD w) { Add(std::vector<win::BYTE>(reinterpret_cast<win::BYTE*>(&w), reinterpret_cast<win::BYTE*>(&w) + 4)); }
    void Date(double d) { Add(std::vector<win::BYTE>(reinterpret_cast<win::BYTE*>(&d), reinterpret_cast<win::BYTE*>(&d) + 8)); }
    void Empty() { Add({}); }
    // Differs from Empty by the index noted here, which makes get() put TXCFIELD_NOT_GIVEN in
    // place of length 0.
    void Absent() {
        Add({});
        absent_.push_back(data_.size() - 1);
    }
    // The slots are built anew at each call and point into data_, so the result holds until the
    // next call or the next value added. The slot array's address is taken after the loop, because
    // it can move while slots are being added.
    _tagTXCDBREC* get(win::DWORD id) {
        slots_.clear();
        for (size_t i = 0; i < data_.size(); ++i) {
            _tagTXCDBFIELD s{12, static_cast<win::DWORD>(data_[i].size()), data_[i].empty() ? nullptr : data_[i].data()};
            for (size_t a : absent_)
                if (a == i) s.dwLength = TXCFIELD_NOT_GIVEN;
            slots_.push_back(s);
        }
        rec_ = {16, static_cast<win::DWORD>(slots_.size()), id, slots_.data()};
        return &rec_;
    }

private:
    void Add(std::vector<win::BYTE> d) { data_.push_back(std::move(d)); }
    std::vector<std::vector<win::BYTE>> data_;
    std::vector<size_t> absent_;
    std::vector<_tagTXCDBFIELD> slots_;
    _tagTXCDBREC rec_{};
};

// When the entry is missing the check fails and a shared empty entry is returned, so the caller
// can go on comparing without a null pointer. Otherwise the reference points into the record and
// must not be used after the entry is gone.
const tagVRECFIELD& Entry(const CVorlenRecord& r, int id) {
    const tagVRECFIELD* e = r.FindEntry(id);
    static const tagVRECFIELD none{-1, RFT_INTEGER, {}};
    EXPECT_NE(e, nullptr) << id;
    return e ? *e : none;
}

TEST(RecordParse, FlagsNumbersAndTheMailId) {
    struct Case {
        bool empty;
        win::DWORD value;
        // The value expected for both flags. Exactly 1 counts as on; the row with 2 reads as 0.
        int read;
    } cases[] = {{true, 0, 0}, {false, 1, 1}, {false, 0, 0}, {false, 2, 0}};
    for (const Case& c : cases) {
        LinkRecord lr;
        c.empty ? lr.Empty() : lr.Word(c.value);
        c.empty ? lr.Empty() : lr.Word(c.value);
        lr.Empty();
        lr.Word(77);
        CVorlenRecord r;
        r.SetIdUINT(5);
        const FieldList list{"S_CONFIDENTIAL1", "S_COMPLETED", "S_PRIORITY", "S_MAILID"};
        r.SetFormattedRecord(6, lr.get(5), list.get());
        // An empty flag is off: a public record, a to-do not done.
        EXPECT_EQ(Entry(r, 1).value.lVal, c.read);
        EXPECT_EQ(Entry(r, 33).value.lVal, c.read);
        EXPECT_EQ(Entry(r, 34).value.lVal, 0);
    }
    CVorlenRecord r;
    // The mail id comes from the id set on the record, not from the slot's text or the link
    // record's own id: 0x10000002 is 268435456 + 2 = 268435458.
    r.SetIdUINT(0x10000002);
    SetNumber(r, 88, 3);
    SetText(r, 5, "kept");
    LinkRecord lr;
    lr.Text("ignored");
    lr.Empty();
    const FieldList list{"S_MAILID", "S_MAILINFO"};
    r.SetFormattedRecord(16, lr.get(2), list.get());
    EXPECT_STREQ(Entry(r, 83).value.pszVal, "268435458");
    EXPECT_EQ(Entry(r, 88).value.lVal, 3) << "an empty mail information slot keeps the entry";
    // Parsing adds to the entries already present and doesn't clear the record first, so code that
    // reuses a record must empty it between reads.
    EXPECT_STREQ(Entry(r, 5).value.pszVal, "kept");
}

TEST(RecordParse, Dates) {
    const COleDateTime when(2003, 4, 5, 6, 7, 8);
    const double day = COleDateTime(2003, 4, 5, 0, 0, 0).m_dt;
    // The time as a fraction of a day: 06:07:08 is 22028 seconds, and 22028 / 86400 is about
    // 0.25495.
    const double timeOfDay = when.m_dt - day;
    {
        // The same moment goes into three slots: the date fields keep the whole day and the time
        // field keeps the fraction. The empty end time becomes QS_NO_DATE.
        LinkRecord lr;
        lr.Date(when.m_dt);
        lr.Date(when.m_dt);
        lr.Date(when.m_dt);
        lr.Empty();
        lr.Empty();
        CVorlenRecord r;
        const FieldList list{"S_START_DATE", "S_END_DATE", "S_START_TIME", "S_END_TIME", "S_CONFIDENTIAL1"};
        r.SetFormattedRecord(1, lr.get(1), list.get());
        EXPECT_EQ(Entry(r, 30).value.date, day);
        EXPECT_EQ(Entry(r, 31).value.date, day);
        EXPECT_NEAR(Entry(r, 40).value.date, timeOfDay, 1e-9);
        EXPECT_EQ(Entry(r, 42).value.date, QS_NO_DATE);
    }
    {
        LinkRecord lr;
        lr.Empty();
        lr.Date(when.m_dt);
        CVorlenRecord r;
        const FieldList list{"S_START_TIME", "S_END_TIME"};
        r.SetFormattedRecord(2, lr.get(1), list.get());
        EXPECT_EQ(Entry(r, 40).value.date, QS_NO_DATE);
        EXPECT_EQ(Entry(r, 42).value.date, QS_NO_DATE) << "no end time without a start time";
    }
    {
        LinkRecord lr;
        // In a to-do both VORLEN_1901 and QS_NO_DATE stand for no date and are read as QS_NO_DATE,
        // so the start and due dates don't appear as days in 1901.
        lr.Date(VORLEN_1901);
        lr.Date(VORLEN_1901);
        lr.Date(QS_NO_DATE);
        CVorlenRecord r;
        const FieldList list{"S_START_DATE", "S_END_DATE", "S_COMPLETION_DATE"};
        r.SetFormattedRecord(6, lr.get(1), list.get());
        EXPECT_EQ(Entry(r, 36).value.date, QS_NO_DATE);
        EXPECT_EQ(Entry(r, 37).value.date, QS_NO_DATE) << "a to-do without due date keeps none";
        EXPECT_EQ(Entry(r, 38).value.date, QS_NO_DATE);
    }
    {
        LinkRecord lr;
        // A mail's received date keeps day and time together in one entry of type RFT_DATETIME,
        // where the schedule fields above split them.
        lr.Date(when.m_dt);
        lr.Date(day);
        lr.Empty();
        CVorlenRecord r;
        const FieldList list{"S_RECEIVED_DATE", "S_SEND_DATE", "S_BODY"};
        r.SetFormattedRecord(16, lr.get(1), list.get());
        EXPECT_NEAR(Entry(r, 69).value.date, when.m_dt, 1e-9);
        EXPECT_EQ(Entry(r, 69).type, RFT_DATETIME);
        EXPECT_EQ(Entry(r, 75).value.date, day);
        EXPECT_STREQ(Entry(r, 71).value.pszVal, "");
    }
}

TEST(RecordParse, Time1Texts) {
    // The length decides how much is read. Eight digits give a date and no time, and seven give
    // neither. With fourteen digits the halves stand apart: in "20011332120000" month 13 and day
    // 32 give no date, yet the time 120000 is kept.
    struct Case {
        const char* text;
        double date;
        bool timeNone;
    } cases[] = {
        {"", QS_NO_DATE, true},
        {"2001010", QS_NO_DATE, true},
        {"20010203", COleDateTime(2001, 2, 3, 0, 0, 0).m_dt, true},
        {"00000000000000", QS_NO_DATE, false},
        {"20011332120000", QS_NO_DATE, false},
    };
    for (const Case& c : cases) {
        COleDateTime d, t;
        CVorlenRecord::ConvertTime1ToDateAndTime(c.text, d, t);
        EXPECT_EQ(d.m_dt, c.date) << c.text;
        EXPECT_EQ(IsNoDate(t), c.timeNone) << c.text;
    }
}

TEST(RecordParse, RecipientsAndAddresses) {
    // The one S_TO text of outgoing mail can fill three entries. From "To: A <a@x>, B <b@y>", "Cc:
    // c" and "Bcc: d" on separate lines come "a@x,b@y", "c" with its carriage return, and "d". In
    // "x > y < z" the brackets enclose no address, so the text stays whole. Null marks an entry
    // that isn't checked.
    struct Case {
        const char* to;
        const char* to65;
        const char* cc66;
        const char* bcc67;
    } cases[] = {
        {"To: \r\n", "", nullptr, nullptr},
        {"To: a,b\r\n", "a,b\r", nullptr, nullptr},
        {"a@x,b@y", "a@x,b@y", nullptr, nullptr},
        {"To: a\r\nBcc: c\r\n", "a\r", "Bcc: c\r\n", nullptr},
        {"To: A <a@x>, B <b@y>\r\nCc: c\r\nBcc: d", "a@x,b@y", "c\r", "d"},
        {"x > y < z", "x > y < z", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        LinkRecord lr;
        lr.Text(c.to);
        CVorlenRecord r;
        const FieldList list{"S_TO"};
        r.SetFormattedRecord(15, lr.get(1), list.get());
        EXPECT_STREQ(Entry(r, 65).value.pszVal, c.to65) << c.to;
        if (c.cc66) {
            EXPECT_STREQ(Entry(r, 66).value.pszVal, c.cc66) << c.to;
        }
        if (c.bcc67) {
            EXPECT_STREQ(Entry(r, 67).value.pszVal, c.bcc67) << c.to;
        }
    }
    LinkRecord lr;
    // In database 16 the names are dropped as well, but the semicolon between the addresses stays
    // and isn't turned into a comma.
    lr.Text("Ann <a@x>;Bob <b@y>");
    CVorlenRecord r;
    const FieldList list{"S_CC"};
    r.SetFormattedRecord(16, lr.get(1), list.get());
    EXPECT_STREQ(Entry(r, 66).value.pszVal, "a@x;b@y");
}

TEST(RecordParse, AbsentSlotsAndUnknownNamesStoreNothing) {
    LinkRecord lr;
    lr.Absent();
    lr.Absent();
    lr.Text("x");
    CVorlenRecord r;
    const FieldList list{"S_NAME", "S_CONFIDENTIAL1", "S_UNKNOWN"};
    r.SetFormattedRecord(7, lr.get(1), list.get());
    // A slot that isn't given leaves no entry, while an empty one stores a default such as 0, an
    // empty text or QS_NO_DATE. The unknown name is skipped even though its slot holds data.
    EXPECT_EQ(r.GetSize(), 0);
}

TEST(RecordRoundTrip, WhatGoesOutComesBack) {
    CVorlenRecord out;
    out.DbId = 16;
    SetText(out, 65, "a@x; b@y");
    SetText(out, 71, "line 1\r\nline 2");
    SetNumber(out, 88, 5);
    SetDate(out, 69, COleDateTime(2004, 5, 6, 7, 8, 9).m_dt, RFT_DATETIME);
    const FieldList list{"S_TO", "S_BODY", "S_MAILINFO", "S_RECEIVED_DATE", "S_CONFIDENTIAL1"};
    _tagTXCDBREC* rec = out.GetFormattedRecord(list.get(), 0);
    ASSERT_NE(rec, nullptr);
    // The id is filled in by hand, in the place of one coming from a device.
    rec->dwRecordId = 9;
    CVorlenRecord in;
    in.SetFormattedRecord(16, rec, list.get());
    // The text differs from what was set because formatting turned "; " into a comma; the parser
    // leaves that comma as it is.
    EXPECT_STREQ(Entry(in, 65).value.pszVal, "a@x,b@y");
    EXPECT_STREQ(Entry(in, 71).value.pszVal, "line 1\r\nline 2");
    EXPECT_EQ(Entry(in, 88).value.lVal, 5);
    EXPECT_NEAR(Entry(in, 69).value.date, COleDateTime(2004, 5, 6, 7, 8, 9).m_dt, 1e-9);
    // No entry was set for this flag; the new record was sent with a 0, which comes back as a real
    // entry.
    EXPECT_EQ(Entry(in, 1).value.lVal, 0);
    // Comes last because the parsed slots belong to the outgoing record, and clearing it earlier
    // would take them away from the parser.
    out.HeapClear();
}

}  // namespace
