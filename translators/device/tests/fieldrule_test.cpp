// The write rule of every road to the device (stethix/fieldrule.h) as one
// table: for each kind of field and each road, what the device holds after
// a change that gives the field, does not give it, gives it empty while the
// device holds none, clears it, or gives it as the device holds it. The
// roads: the connection translator's record form through the link library,
// this translator's link road (the schedule) and its direct road (the
// address book). Every other field of the record must stay as it was, byte
// for byte (the modification stamp that this translator's writes renew
// aside).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mfc/oledatetime.h"
#include "qstdask/record.h"
#include "support/vtrans_test.h"
#include "vtrans/contacts.h"
#include "vtrans/schedule.h"
#include "vtrans/vdate.h"
#include "win/heap.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vtrans_test::LastErrorText;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The default hour 31 and minute and second 63 lie outside any clock time and mark a date without
// a time. Packed(2024, 5, 7) is thus a day alone, while a midnight start needs explicit zeros. The
// rows that clear a start time expect this form, with the day kept.
Bytes Packed(int y, int m, int d, int hh = 31, int mm = 63, int ss = 63) {
    const auto p = devsim::PackDate(y, m, d, hh, mm, ss);
    return Bytes(p.begin(), p.end());
}
// What a date field holds once the connection translator's road or the link road has cleared it.
// The direct road leaves an empty value instead, so its "cleared" row expects no bytes.
const Bytes kNoDate = {0x3F, 0xFF, 0x07, 0xFF, 0x0F};

// A value as the engine hands it.
struct V {
    RFIELDTYPE type;
    std::string text;
    double date = 0;
    int number = 0;
};
V T(const char* text) { return {RFT_STRING, text}; }
// A day is a whole number of days in the OLE date count, with no fraction for the time. 17 May
// 1980, for example, is 29358.0.
V Day(int y, int m, int d) { return {RFT_DATE, {}, COleDateTime(y, m, d, 0, 0, 0).m_dt}; }
// 30 December 1899 is day zero of the OLE date count, so only the fraction of a day remains:
// Time(9, 0) is 0.375. The value says nothing about the day, which has to come from what the
// device holds.
V Time(int h, int m) { return {RFT_TIME, {}, COleDateTime(1899, 12, 30, h, m, 0).m_dt}; }
// An empty date or time is a special value and not 0, since 0 would be a real one: midnight on day
// zero. The type is passed in because the same value serves both kinds.
V NoDate(RFIELDTYPE t) { return {t, {}, VDATE_NONE}; }
V Flag(bool on) { return {RFT_BOOL, {}, 0, on ? 1 : 0}; }

enum class Road { Connection, Link, Direct };
// Used only in the trace that names a failing row.
const char* Name(Road r) {
    return r == Road::Connection ? "connection translator" : r == Road::Link ? "link road" : "direct road";
}
// The records each row starts from, added anew for it.
enum class Rec { Contact, BareContact, Event, BareEvent };

// A contact and an event holding a value in every field the table writes,
// in the device's own forms (a half-width reading, CR LF line breaks, three
// e-mail addresses, the secret flag on), and a bare one of each.
std::map<std::string, Bytes> Fields(Rec r) {
    switch (r) {
    case Rec::Contact:
        return {{"ATTR", {0x80}},
                {"NAME", B("Full")},
                {"NAPR", B("\xD4\xCF\xC0\xDE")},
                {"OFCE", B("Harbour")},
                {"MAL1", B("h@x\rb@x\ro@x")},
                {"BRTH", Packed(1980, 5, 17)},
                {"RMRK", B("one\r\ntwo")}};
    case Rec::BareContact: return {{"NAME", B("Bare")}};
    case Rec::Event:
        return {{"SCRT", {0x80}},
                {"TIME", Packed(2024, 5, 6, 9, 0, 0)},
                {"TIM2", Packed(2024, 5, 6, 10, 0, 0)},
                {"MEMO", B("Plan\r\nRoom 4")}};
    case Rec::BareEvent: return {{"TIME", Packed(2024, 5, 7)}};
    }
    // Reached only with a value outside the enumeration, since each enumerator returns above.
    return {};
}
// Contacts live in database 7 and events in database 1. The test also uses this number to choose
// the tag of the modification stamp, so both places must agree.
uint8_t Db(Rec r) { return r == Rec::Contact || r == Rec::BareContact ? 7 : 1; }

// One change and its expected outcome. The kind and state only label the row in the trace; what is
// done follows from the road, the starting record and the write list.
struct Row {
    Road road;
    const char* kind;
    const char* state;
    Rec from;
    // The ids differ by road. The connection translator takes the S_ names, which DataId turns
    // into numbers, while the other two roads take four-letter ids. The same company text is
    // S_COMPANY on one road and OFCE on the direct one.
    std::vector<std::pair<const char*, V>> write;    // field ids of the road
    // Keyed by the device's tags, which need not match the ids written: EMAL ends up in MAL1, and
    // ENDT in TIM2. An empty list means that the record must not change at all.
    std::vector<std::pair<const char*, Bytes>> after;  // device fields that change
};

// The connection translator's device field ids of the engine's fields
// (the address given here is the device's second one).
int DataId(const std::string& field) {
    static const std::map<std::string, int> ids = {{"S_NAME", 5},         {"S_YOMI_NAME", 22},     {"S_COMPANY", 11},
                                                   {"S_HOME_EMAIL", 79},  {"S_BIRTHDAY", 16},      {"S_NOTE1", 17},
                                                   {"S_CONFIDENTIAL1", 1}, {"S_DESCRIPTION4", 35}, {"S_START_TIME", 40}};
    return ids.at(field);
}

// The simulated device and the connected proxy come from the base fixture. The helpers add a
// record, read it back, and write it by one of the roads.
class FieldRule : public vtrans_test::ConnectedApplications {
protected:

    // The assertion sits in a lambda because a fatal gtest assertion can only be used in a
    // function returning void. It leaves the lambda alone, so Add still returns its id after a
    // failure.
    uint32_t Add(Rec r) {
        uint32_t id = 0;
        sim->Configure([&](devsim::Device& d) { ASSERT_EQ(d.AddRecord(Db(r), Fields(r), &id), 0); });
        return id;
    }
    // Reads straight from the simulated device and not through any road under test, so a road
    // cannot hide its own mistake. A failed assertion leaves the map empty or incomplete.
    std::map<std::string, Bytes> Record(uint8_t db, uint32_t id) {
        std::map<std::string, Bytes> out;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            ASSERT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Record* r = data.Find(id);
            ASSERT_NE(r, nullptr);
            const devsim::Schema* schema = devsim::FindSchema(db);
            // Schema fields and record fields run in parallel, so the index pairs each tag with
            // its bytes. Every field of the schema is taken, which lets the test notice a change
            // in a field that no row mentions.
            for (size_t i = 0; i < schema->fields.size(); ++i) out[schema->fields[i].tag] = r->fields[i];
        });
        return out;
    }

    static tagRFIELD Field(const V& v) {
        tagRFIELD f{};
        // The text is not copied: pszVal points into v.text, so the value must outlive the
        // returned structure. Both callers pass values held by the row, which last through the
        // write. The const_cast is there only because the member is a plain char pointer.
        if (v.type == RFT_STRING) f.pszVal = const_cast<char*>(v.text.c_str());
        else if (v.type == RFT_BOOL) f.lVal = v.number;
        else f.date = v.date;
        return f;
    }

    // The connection translator's record, its entries as the translator
    // stores what the engine sets, formatted for a change and written.
    void WriteRecordForm(uint8_t db, uint32_t id, const Row& row) {
        CVorlenRecord r;
        r.DbId = db;
        for (const auto& [field, v] : row.write) {
            const tagRFIELD f = Field(v);
            ASSERT_TRUE(r.SetEntry(DataId(field), v.type, f)) << field;
        }
        // A private heap for the database description, created with no upper limit. It must last
        // until the record has been formatted and written, as destroying it frees every block
        // taken from it.
        win::HANDLE heap = win::HeapCreate(0, 1, 0);
        _tagS_TXCDBINFO info{};
        ASSERT_EQ(proxy.S_TXCGetDBInfo(db, heap, &info), 1);
        _tagTXCDBREC* rec = r.GetFormattedRecord(&info, 0xFFFFFFFF);
        ASSERT_NE(rec, nullptr);
        // Ties the formatted record to the one added for this row, so that the write changes that
        // record and the later read by the same id sees the result.
        rec->dwRecordId = id;
        _tagTXCDBREC* list[] = {rec};
        win::DWORD written = 0;
        EXPECT_EQ(proxy.S_TXCPutRecordData(db, list, 1, &written), 1) << std::hex << proxy.S_TXCGetLastError();
        // Both clean-ups wait until the put is done, because the list still points to the record
        // that r formatted. A fatal assertion further up returns before them.
        r.HeapClear();
        win::HeapDestroy(heap);
    }

    // This translator's application, the record edited as the engine
    // edits it.
    void WriteApplication(CVApplication& app, uint32_t id, const Row& row) {
        app.SetProxy(&proxy);
        const std::string key = std::to_string(id);
        // The ids are passed as a list in parentheses, even for a single record: id 12 becomes
        // "(12)".
        ASSERT_EQ(app.LoadRecIdsToTranDB(("(" + key + ")").c_str()), 0);
        ASSERT_EQ(app.EditRecord(key.c_str()), 0);
        for (const auto& [field, v] : row.write) {
            RFIELDTYPE type = v.type;
            const tagRFIELD f = Field(v);
            ASSERT_EQ(app.SetField(field, type, &f), 0) << field;
        }
        CString written = key.c_str(), info;
        // On failure the message shows the last error text, which says more than the returned
        // number.
        ASSERT_EQ(app.UpdateRecord(written, info), 0) << LastErrorText();
    }
};

TEST_F(FieldRule, EachRoadWritesWhatAChangeGivesAndNothingElse) {
    // Five states per kind and road: given, not given, given empty to a bare record, cleared, and
    // as held. There is no link row for readings or multi-part text, and no direct row for times.
    // Line breaks need care: the link road turns "Plan\nRoom 5" into CR LF, and the direct road
    // must see "one\ntwo" as equal to the held "one\r\ntwo". Clearing the second of three
    // addresses leaves its place empty, "h@x\r\ro@x", so the third does not move up.
    const Row rows[] = {
        // ---- text
        {Road::Connection, "text", "given", Rec::Contact, {{"S_COMPANY", T("Acme")}}, {{"OFCE", B("Acme")}}},
        {Road::Connection, "text", "not given", Rec::Contact, {{"S_NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Connection, "text", "given empty", Rec::BareContact, {{"S_COMPANY", T("")}}, {}},
        {Road::Connection, "text", "cleared", Rec::Contact, {{"S_COMPANY", T("")}}, {{"OFCE", {}}}},
        {Road::Connection, "text", "as held, CR LF", Rec::Contact, {{"S_NOTE1", T("one\r\ntwo")}}, {}},
        {Road::Connection, "text", "given, CR LF kept", Rec::Contact, {{"S_NOTE1", T("one\r\nthree")}},
         {{"RMRK", B("one\r\nthree")}}},
        {Road::Link, "text", "given", Rec::Event, {{"MEMO", T("Lunch")}}, {{"MEMO", B("Lunch")}}},
        {Road::Link, "text", "not given", Rec::Event, {{"SCRT", Flag(false)}}, {{"SCRT", {0}}}},
        {Road::Link, "text", "given empty", Rec::BareEvent, {{"MEMO", T("")}}, {}},
        {Road::Link, "text", "cleared", Rec::Event, {{"MEMO", T("")}}, {{"MEMO", {}}}},
        {Road::Link, "text", "as held, CR LF", Rec::Event, {{"MEMO", T("Plan\r\nRoom 4")}}, {}},
        {Road::Link, "text", "given, CR LF kept", Rec::Event, {{"MEMO", T("Plan\nRoom 5")}},
         {{"MEMO", B("Plan\r\nRoom 5")}}},
        {Road::Direct, "text", "given", Rec::Contact, {{"OFCE", T("Acme")}}, {{"OFCE", B("Acme")}}},
        {Road::Direct, "text", "not given", Rec::Contact, {{"NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Direct, "text", "given empty", Rec::BareContact, {{"OFCE", T("")}}, {}},
        {Road::Direct, "text", "cleared", Rec::Contact, {{"OFCE", T("")}}, {{"OFCE", {}}}},
        {Road::Direct, "text", "as held, CR LF", Rec::Contact, {{"RMRK", T("one\ntwo")}}, {}},
        {Road::Direct, "text", "given, CR LF kept", Rec::Contact, {{"RMRK", T("one\r\nthree")}},
         {{"RMRK", B("one\r\nthree")}}},
        // ---- date
        {Road::Connection, "date", "given", Rec::Contact, {{"S_BIRTHDAY", Day(2001, 2, 3)}},
         {{"BRTH", Packed(2001, 2, 3)}}},
        {Road::Connection, "date", "not given", Rec::Contact, {{"S_NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Connection, "date", "given empty", Rec::BareContact, {{"S_BIRTHDAY", NoDate(RFT_DATE)}}, {}},
        {Road::Connection, "date", "cleared", Rec::Contact, {{"S_BIRTHDAY", NoDate(RFT_DATE)}}, {{"BRTH", kNoDate}}},
        {Road::Connection, "date", "as held", Rec::Contact, {{"S_BIRTHDAY", Day(1980, 5, 17)}}, {}},
        // The end date shares its device field with the end time, which
        // stays.
        {Road::Link, "date", "given", Rec::Event, {{"ENDT", Day(2024, 5, 9)}}, {{"TIM2", Packed(2024, 5, 9, 10, 0, 0)}}},
        {Road::Link, "date", "not given", Rec::Event, {{"MEMO", T("Lunch")}}, {{"MEMO", B("Lunch")}}},
        {Road::Link, "date", "given empty", Rec::BareEvent, {{"ENDT", NoDate(RFT_DATE)}}, {}},
        {Road::Link, "date", "cleared, with its time", Rec::Event,
         {{"ENDT", NoDate(RFT_DATE)}, {"ENTI", NoDate(RFT_TIME)}}, {{"TIM2", kNoDate}}},
        {Road::Link, "date", "as held", Rec::Event, {{"ENDT", Day(2024, 5, 6)}}, {}},
        {Road::Direct, "date", "given", Rec::Contact, {{"BRTH", Day(2001, 2, 3)}}, {{"BRTH", Packed(2001, 2, 3)}}},
        {Road::Direct, "date", "not given", Rec::Contact, {{"NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Direct, "date", "given empty", Rec::BareContact, {{"BRTH", NoDate(RFT_DATE)}}, {}},
        {Road::Direct, "date", "cleared", Rec::Contact, {{"BRTH", NoDate(RFT_DATE)}}, {{"BRTH", {}}}},
        {Road::Direct, "date", "as held", Rec::Contact, {{"BRTH", Day(1980, 5, 17)}}, {}},
        // ---- time: the start time shares its device field with the start
        // date, which stays.
        {Road::Connection, "time", "given", Rec::Event, {{"S_START_TIME", Time(14, 30)}},
         {{"TIME", Packed(2024, 5, 6, 14, 30, 0)}}},
        {Road::Connection, "time", "not given", Rec::Event, {{"S_DESCRIPTION4", T("Lunch")}}, {{"MEMO", B("Lunch")}}},
        {Road::Connection, "time", "given empty", Rec::BareEvent, {{"S_START_TIME", NoDate(RFT_TIME)}}, {}},
        {Road::Connection, "time", "cleared", Rec::Event, {{"S_START_TIME", NoDate(RFT_TIME)}},
         {{"TIME", Packed(2024, 5, 6)}}},
        {Road::Connection, "time", "as held", Rec::Event, {{"S_START_TIME", Time(9, 0)}}, {}},
        {Road::Link, "time", "given", Rec::Event, {{"STTI", Time(14, 30)}}, {{"TIME", Packed(2024, 5, 6, 14, 30, 0)}}},
        {Road::Link, "time", "not given", Rec::Event, {{"MEMO", T("Lunch")}}, {{"MEMO", B("Lunch")}}},
        {Road::Link, "time", "given empty", Rec::BareEvent, {{"STTI", NoDate(RFT_TIME)}}, {}},
        {Road::Link, "time", "cleared", Rec::Event, {{"STTI", NoDate(RFT_TIME)}}, {{"TIME", Packed(2024, 5, 6)}}},
        {Road::Link, "time", "as held", Rec::Event, {{"STTI", Time(9, 0)}}, {}},
        // ---- flag
        {Road::Connection, "flag", "given", Rec::BareContact, {{"S_CONFIDENTIAL1", Flag(true)}}, {{"ATTR", {0x80}}}},
        {Road::Connection, "flag", "not given", Rec::Contact, {{"S_NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Connection, "flag", "given empty", Rec::BareContact, {{"S_CONFIDENTIAL1", Flag(false)}}, {}},
        {Road::Connection, "flag", "cleared", Rec::Contact, {{"S_CONFIDENTIAL1", Flag(false)}}, {{"ATTR", {0}}}},
        {Road::Connection, "flag", "as held", Rec::Contact, {{"S_CONFIDENTIAL1", Flag(true)}}, {}},
        {Road::Link, "flag", "given", Rec::BareEvent, {{"SCRT", Flag(true)}}, {{"SCRT", {0x80}}}},
        {Road::Link, "flag", "not given", Rec::Event, {{"MEMO", T("Lunch")}}, {{"MEMO", B("Lunch")}}},
        {Road::Link, "flag", "given empty", Rec::BareEvent, {{"SCRT", Flag(false)}}, {}},
        {Road::Link, "flag", "cleared", Rec::Event, {{"SCRT", Flag(false)}}, {{"SCRT", {0}}}},
        {Road::Link, "flag", "as held", Rec::Event, {{"SCRT", Flag(true)}}, {}},
        {Road::Direct, "flag", "given", Rec::BareContact, {{"SCRT", Flag(true)}}, {{"ATTR", {0x80}}}},
        {Road::Direct, "flag", "not given", Rec::Contact, {{"NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Direct, "flag", "given empty", Rec::BareContact, {{"SCRT", Flag(false)}}, {}},
        {Road::Direct, "flag", "cleared", Rec::Contact, {{"SCRT", Flag(false)}}, {{"ATTR", {0}}}},
        {Road::Direct, "flag", "as held", Rec::Contact, {{"SCRT", Flag(true)}}, {}},
        // ---- multi-part text: one address of the device's three on the
        // connection translator's road; the whole list on the direct road.
        {Road::Connection, "multi-part text", "given", Rec::Contact, {{"S_HOME_EMAIL", T("new@x")}},
         {{"MAL1", B("h@x\rnew@x\ro@x")}}},
        {Road::Connection, "multi-part text", "not given", Rec::Contact, {{"S_NAME", T("Other")}},
         {{"NAME", B("Other")}}},
        {Road::Connection, "multi-part text", "given empty", Rec::BareContact, {{"S_HOME_EMAIL", T("")}}, {}},
        {Road::Connection, "multi-part text", "cleared", Rec::Contact, {{"S_HOME_EMAIL", T("")}},
         {{"MAL1", B("h@x\r\ro@x")}}},
        {Road::Connection, "multi-part text", "as held", Rec::Contact, {{"S_HOME_EMAIL", T("b@x")}}, {}},
        {Road::Direct, "multi-part text", "given", Rec::Contact, {{"EMAL", T("a@x\r\nb@x")}}, {{"MAL1", B("a@x\rb@x")}}},
        {Road::Direct, "multi-part text", "not given", Rec::Contact, {{"NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Direct, "multi-part text", "given empty", Rec::BareContact, {{"EMAL", T("")}}, {}},
        {Road::Direct, "multi-part text", "cleared", Rec::Contact, {{"EMAL", T("")}}, {{"MAL1", {}}}},
        {Road::Direct, "multi-part text", "as held", Rec::Contact, {{"EMAL", T("h@x\r\nb@x\r\no@x")}}, {}},
        // ---- reading: the device keeps a reading full-width, but one it
        // holds half-width is a reading too.
        {Road::Connection, "reading", "given", Rec::Contact, {{"S_YOMI_NAME", T("\xC0\xC5\xB6")}},
         {{"NAPR", B("\x83\x5E\x83\x69\x83\x4A")}}},
        {Road::Connection, "reading", "not given", Rec::Contact, {{"S_NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Connection, "reading", "given empty", Rec::BareContact, {{"S_YOMI_NAME", T("")}}, {}},
        {Road::Connection, "reading", "cleared", Rec::Contact, {{"S_YOMI_NAME", T("")}}, {{"NAPR", {}}}},
        {Road::Connection, "reading", "as held", Rec::Contact, {{"S_YOMI_NAME", T("\xD4\xCF\xC0\xDE")}}, {}},
        {Road::Direct, "reading", "given", Rec::Contact, {{"NYOM", T("\xC0\xC5\xB6")}},
         {{"NAPR", B("\x83\x5E\x83\x69\x83\x4A")}}},
        {Road::Direct, "reading", "not given", Rec::Contact, {{"NAME", T("Other")}}, {{"NAME", B("Other")}}},
        {Road::Direct, "reading", "given empty", Rec::BareContact, {{"NYOM", T("")}}, {}},
        {Road::Direct, "reading", "cleared", Rec::Contact, {{"NYOM", T("")}}, {{"NAPR", {}}}},
        {Road::Direct, "reading", "as held", Rec::Contact, {{"NYOM", T("\xD4\xCF\xC0\xDE")}}, {}},
    };
    for (const Row& row : rows) {
        // All rows share one test, so the trace is what tells which one failed, for example "link
        // road, time, cleared".
        SCOPED_TRACE(std::string(Name(row.road)) + ", " + row.kind + ", " + row.state);
        const uint8_t db = Db(row.from);
        // A new record for each row, so that no row starts from what an earlier one wrote.
        const uint32_t id = Add(row.from);
        // Expectations start from what the device really stored, including fields that Fields()
        // does not list. Only the tags in row.after are then replaced. For the link row that gives
        // the time 14:30, TIME becomes 6 May 2024 14:30 and TIM2, MEMO and SCRT must stay as read
        // here.
        std::map<std::string, Bytes> expected = Record(db, id);
        for (const auto& [tag, bytes] : row.after) expected[tag] = bytes;
        if (row.road == Road::Connection) {
            // A fatal assertion inside the helper ends only the helper. This wrapper ends the test
            // as well, so a record that was not written is not compared; the rows after it do not
            // run.
            ASSERT_NO_FATAL_FAILURE(WriteRecordForm(db, id, row));
        } else if (row.road == Road::Link) {
            // The application is made anew for each row, so no loaded record or pending edit
            // carries over to the next.
            CVSchedule1 app;
            ASSERT_NO_FATAL_FAILURE(WriteApplication(app, id, row));
        } else {
            CVContacts app;
            ASSERT_NO_FATAL_FAILURE(WriteApplication(app, id, row));
        }
        // Read again from the device by the same id, after the road has finished its write, so the
        // comparison covers stored bytes and not what an application still holds in memory.
        std::map<std::string, Bytes> after = Record(db, id);
        // This translator's writes renew the record's stamp.
        if (row.road != Road::Connection) after[db == 7 ? "MDTM" : "LMTM"] = expected[db == 7 ? "MDTM" : "LMTM"];
        // Every field is checked even after a mismatch, so one run shows all the fields a road
        // disturbed. A tag absent from the second read counts as empty. On the connection
        // translator's road the stamp is compared like any other field, so that road must leave it
        // unchanged.
        for (const auto& [tag, bytes] : expected) EXPECT_EQ(after[tag], bytes) << tag;
    }
}

}  // namespace
