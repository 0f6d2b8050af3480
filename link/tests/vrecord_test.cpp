// Records in PC form through the link object, against the simulated
// device; packed dates and the field tokenizer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "mfc/oledatetime.h"
#include "qsutil/attachment.h"
#include "qs_test/test_main.h"
#include "stethix/vrecord.h"
#include "win/files.h"
#include "win/registry.h"

using win::BYTE;
using win::DWORD;

namespace {

// Each byte becomes two digits and a space, so a result ends in a space and an empty vector gives
// an empty string; expected texts have to be written the same way. The four characters of the
// buffer just hold digits, space and closing zero.
std::string Hex(const std::vector<BYTE>& b) {
    std::string s;
    char t[4];
    for (BYTE v : b) std::snprintf(t, sizeof t, "%02X ", v), s += t;
    return s;
}

TEST(PackedDate, PackAndUnpack) {
    // The bytes read as one little-endian number: 0F 5E 32 C5 07 is 0x07C5325E0F. From the top it
    // holds years since 1900 (0x07C is 124, so 2024), month 5, day 6 and hour 9 in five bits each,
    // minute 30 in six and second 15 in the low byte. Without a time, hour and minute are all ones
    // and the low byte is 3F, which unpack as zeros. Packing moves a year out of range to the
    // nearest end: 1890 becomes 1901, 2200 becomes 2154. The empty text has a pattern of its own
    // and unpacks as fourteen zeros.
    const struct {
        std::string text;
        std::string bytes;   // hex
        std::string back;    // unpacked
    } cases[] = {
        {"20240506093015", "0F 5E 32 C5 07 ", "20240506093015"},
        {"20240506", "3F FF 37 C5 07 ", "20240506000000"},
        {"18900102", "3F FF 17 11 00 ", "19010102000000"},
        {"22001231235959", "3B FB FD EC 0F ", "21541231235959"},
        {"", "3F FF 07 FF 0F ", "00000000000000"},
    };
    for (const auto& c : cases) {
        const VorlenDate d = CVRecord::PackVorlenDate(c.text);
        EXPECT_EQ(Hex(std::vector<BYTE>(d.begin(), d.end())), c.bytes) << c.text;
        EXPECT_EQ(CVRecord::UnpackVorlenDate(d), c.back) << c.text;
    }
    // The second value lies on 30 December 1899, day zero of OLE dates, so its number is only the
    // fraction of a day. FormatDateText takes the day from its first argument and the time from
    // its second. Without a day it puts in 1 January 2000, without a time it leaves off the last
    // six digits, and with neither the text is empty.
    const double date = COleDateTime(2024, 5, 6, 0, 0, 0), time = COleDateTime(1899, 12, 30, 9, 30, 15);
    EXPECT_EQ(CVRecord::FormatDateText(date, time), "20240506093015");
    EXPECT_EQ(CVRecord::FormatDateText(date, PC_NO_DATE), "20240506");
    EXPECT_EQ(CVRecord::FormatDateText(PC_NO_DATE, time), "20000101093015");
    EXPECT_EQ(CVRecord::FormatDateText(PC_NO_DATE, PC_NO_DATE), "");
}

TEST(FieldTokenizer, Tokens) {
    // A comma or a carriage return ends a token, and a backslash makes the next character plain,
    // so the input a\,b,c gives the token a,b and the rest c. An escaped double-byte character is
    // taken with both its bytes. The last literal is in two pieces because a hex escape in C++
    // takes every hex digit that follows, and the letter a is one.
    const struct {
        std::string in, token, rest;
        bool hasRest;
    } cases[] = {
        {"a\\,b,c", "a,b", "c", true},
        {"one\rtwo", "one", "two", true},
        {"last", "last", "", false},
        {"x,", "x", "", true},
        {"\x83\x5C,y", "\x83\x5C", "y", true},  // a trail byte 0x5C is no escape
        {"\\\x83\x5C" "a", "\x83\x5C" "a", "", false},
    };
    for (const auto& c : cases) {
        CString token;
        const char* rest = nullptr;
        int restLength = -1;
        CVFieldTokenizer::GetToken(c.in.data(), static_cast<int>(c.in.size()), token, &rest, &restLength);
        EXPECT_STREQ(token.GetString(), c.token.c_str()) << c.in;
        // A null rest means that no separator was met; a rest of length 0 means that one ended the
        // input. The inputs "last" and "x," differ only in this, so callers have to test the
        // pointer and not the length.
        EXPECT_EQ(rest != nullptr, c.hasRest) << c.in;
        EXPECT_EQ(rest ? std::string(rest, static_cast<size_t>(restLength)) : "", c.rest) << c.in;
    }
}

// A PC record built field by field, in the database's PC field list.
class PCRecords : public stethix::test::Connected {
protected:
    // The record points into slots, and each filled slot points into a buffer of data. Moving the
    // struct keeps those buffers and so the pointers; a copy would still point into the original,
    // so a copy must not outlive it.
    struct PCRecord {
        std::vector<_tagTXCDBFIELD> slots;
        std::vector<std::vector<BYTE>> data;
        _tagTXCDBREC rec{TXCDBREC_SIZE, 0, 0, nullptr};
    };

    std::vector<std::string> Names(DWORD db) {
        _tagS_TXCDBINFO info{};
        EXPECT_EQ(link.S_TXCGetDBInfo(db, heap, &info), 1) << std::hex << link.S_TXCGetLastError();
        std::vector<std::string> names;
        // The position in this list is the position of the field in a record's slots. Make and
        // Read both rely on that order to match names with values.
        for (DWORD i = 0; i < info.dwFieldCount; ++i) {
            EXPECT_EQ(info.pFields[i].dwSize, 104u);
            names.push_back(info.pFields[i].szName);
        }
        return names;
    }

    // Fields not named get `other` as length.
    PCRecord Make(DWORD db, DWORD id, const std::map<std::string, std::vector<BYTE>>& values, DWORD other) {
        const std::vector<std::string> names = Names(db);
        PCRecord r;
        // Each field starts as not named, with the length the caller chose. Callers use 0 for a
        // new record and TXCFIELD_NOT_GIVEN for a change, so that a change touches only the fields
        // it names.
        r.slots.assign(names.size(), _tagTXCDBFIELD{TXCDBFIELD_SIZE, other, nullptr});
        r.data.reserve(values.size());
        for (size_t i = 0; i < names.size(); ++i) {
            // The loop runs over the database's names, not over the given values. A given name
            // that the database does not list is passed over without a failure, so spelling
            // matters when a test is added.
            const auto it = values.find(names[i]);
            if (it == values.end()) continue;
            r.data.push_back(it->second);
            // The pointer is taken from the copy just stored in data, not from the caller's map,
            // so the map may be a temporary. An empty vector yields a slot of length 0, which is
            // different from the one zero byte of an empty text.
            r.slots[i] = {TXCDBFIELD_SIZE, static_cast<DWORD>(it->second.size()), r.data.back().data()};
        }
        r.rec = {TXCDBREC_SIZE, static_cast<DWORD>(names.size()), id, r.slots.data()};
        return r;
    }

    // The closing zero counts in the length. Text("") is therefore one byte long, a value given as
    // empty, while an empty vector has length 0 and gives no value.
    static std::vector<BYTE> Text(const std::string& s) {
        std::vector<BYTE> b(s.begin(), s.end());
        b.push_back(0);
        return b;
    }
    static std::vector<BYTE> Dword(DWORD v) {
        std::vector<BYTE> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    }
    // PC dates cross as the eight raw bytes of the double, so the comparisons in these tests are
    // exact to the bit and allow no rounding.
    static std::vector<BYTE> Date(double v) {
        std::vector<BYTE> b(8);
        std::memcpy(b.data(), &v, 8);
        return b;
    }

    // Reads one record back in PC form: name -> value bytes.
    std::map<std::string, std::vector<BYTE>> Read(DWORD db, DWORD id) {
        const std::vector<std::string> names = Names(db);
        // Only the id is set on the way in; field count and slots are filled by the call, with
        // memory from the heap passed to it.
        _tagTXCDBREC rec{TXCDBREC_SIZE, 0, id, nullptr};
        _tagTXCDBREC* list[] = {&rec};
        DWORD converted = 0;
        EXPECT_EQ(link.S_TXCGetRecordData(db, list, 1, heap, &converted), 1) << std::hex << link.S_TXCGetLastError();
        EXPECT_EQ(converted, 1u);
        std::map<std::string, std::vector<BYTE>> out;
        EXPECT_EQ(rec.dwFieldCount, names.size());
        // The loop stops at the smaller of the two counts because a failed EXPECT does not end the
        // function, and a differing count would otherwise lead past the end of a list.
        for (DWORD i = 0; i < rec.dwFieldCount && i < names.size(); ++i) {
            EXPECT_EQ(rec.pFields[i].dwSize, TXCDBFIELD_SIZE);
            // A slot of length 0 gets no entry in the map, so a test checks for an empty field
            // with count. Reading it with the index operator instead adds an empty vector.
            if (rec.pFields[i].dwLength)
                out[names[i]].assign(rec.pFields[i].pData, rec.pFields[i].pData + rec.pFields[i].dwLength);
        }
        return out;
    }

    // One device field as the device holds it.
    std::vector<BYTE> DeviceField(DWORD db, DWORD id, const char* tag) {
        _tagTXCDBINFO info{TXCDBINFO_SIZE, {}, 0, nullptr};
        EXPECT_EQ(link.NTXCGetDBInfo(db, heap, &info), 1);
        _tagTXCDBREC rec{TXCDBREC_SIZE, 0, id, nullptr};
        EXPECT_EQ(link.NTXCGetRecordData(db, &rec, heap), 1);
        for (DWORD i = 0; i < info.dwFieldCount && i < rec.dwFieldCount; ++i) {
            if (std::memcmp(info.pFields[i].achTag, tag, 4) == 0 && rec.pFields[i].dwLength != TXCFIELD_NOT_GIVEN)
                return std::vector<BYTE>(rec.pFields[i].pData, rec.pFields[i].pData + rec.pFields[i].dwLength);
        }
        return {};
    }

    // The record is taken by reference because the call writes the device's id back into it. For a
    // record built with id 0 the returned value is the new id; for a change it should be the id
    // that was passed in.
    DWORD Put(PCRecord& r, DWORD db) {
        _tagTXCDBREC* list[] = {&r.rec};
        DWORD written = 0;
        EXPECT_EQ(link.S_TXCPutRecordData(db, list, 1, &written), 1) << std::hex << link.S_TXCGetLastError();
        EXPECT_EQ(written, 1u);
        return r.rec.dwRecordId;
    }
};

TEST_F(PCRecords, FieldListsNameThePCFields) {
    const std::vector<std::string> schedule = Names(dbid::kSchedule);
    for (const char* name : {"S_CONFIDENTIAL1", "S_START_DATE", "S_START_TIME", "S_END_DATE", "S_END_TIME",
                             "S_DESCRIPTION4"})
        EXPECT_NE(std::find(schedule.begin(), schedule.end(), name), schedule.end()) << name;
    const std::vector<std::string> contacts = Names(dbid::kContacts);
    EXPECT_NE(std::find(contacts.begin(), contacts.end(), "S_BUSINESS_EMAIL"), contacts.end());

    // Database 3 stands for an id without a database here: the call has to return 0 and leave
    // kNoDatabase as the last error.
    _tagS_TXCDBINFO info{};
    EXPECT_EQ(link.S_TXCGetDBInfo(3, heap, &info), 0);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNoDatabase);
}

TEST_F(PCRecords, ScheduleRoundTrip) {
    // The time is a pure fraction of a day: 14:45 is 14.75 / 24, about 0.6146. It has to come back
    // on day zero, without the date it was packed with.
    const double date = COleDateTime(2024, 7, 1, 0, 0, 0), time = COleDateTime(1899, 12, 30, 14, 45, 0);
    PCRecord r = Make(dbid::kSchedule, 0,
                      {{"S_CONFIDENTIAL1", Dword(1)},
                       {"S_START_DATE", Date(date)},
                       {"S_START_TIME", Date(time)},
                       {"S_END_DATE", Date(date)},
                       {"S_DESCRIPTION4", Text("Plan\r\nBring \"all\"!")}},
                      0);
    const DWORD id = Put(r, dbid::kSchedule);
    ASSERT_NE(id, 0u);

    // The device form: date of part 1 and time of part 2 in one packed
    // date; a date alone has no time; the text in the escape syntax.
    EXPECT_EQ(CVRecord::UnpackVorlenDate(*reinterpret_cast<const VorlenDate*>(DeviceField(dbid::kSchedule, id, "TIME").data())),
              "20240701144500");
    // The end was given a day and no time, so the hour and minute bits are all ones, as for a date
    // alone. S_END_TIME is then missing when the record is read back below.
    EXPECT_EQ(Hex(DeviceField(dbid::kSchedule, id, "TIM2")), "3F FF 0F C7 07 ");
    const std::vector<BYTE> memo = DeviceField(dbid::kSchedule, id, "MEMO");
    // The line end CR LF becomes a single CR, a quotation mark gets an exclamation mark before it,
    // and an exclamation mark is doubled. Reading has to undo all three, which the last check of
    // this test proves.
    EXPECT_EQ(std::string(memo.begin(), memo.end()), "Plan\rBring !\"all!\"!!");
    EXPECT_EQ(Hex(DeviceField(dbid::kSchedule, id, "SCRT")), "80 ");

    std::map<std::string, std::vector<BYTE>> back = Read(dbid::kSchedule, id);
    EXPECT_EQ(back["S_CONFIDENTIAL1"], Dword(1));
    EXPECT_EQ(back["S_START_DATE"], Date(date));
    EXPECT_EQ(back["S_START_TIME"], Date(time));
    EXPECT_EQ(back["S_END_DATE"], Date(date));
    EXPECT_EQ(back.count("S_END_TIME"), 0u);
    EXPECT_EQ(back["S_DESCRIPTION4"], Text("Plan\r\nBring \"all\"!"));
}

// Device values written as the device holds them, read in PC form.
TEST_F(PCRecords, DeviceValuesToPC) {
    const double placeholder = COleDateTime(2000, 1, 1, 0, 0, 0);
    // The first value holds 5 May 2024, 10:20:30. The next two change one part each, the month to
    // 13 and the hour to 25, and in both the whole value is replaced by the placeholder, not just
    // the bad part. An ink note that is empty or cannot be read comes back as an empty text with
    // its zero, not as an empty slot.
    const struct {
        const char* what;
        DWORD db;
        const char* tag;
        std::vector<BYTE> device;
        const char* name;
        std::vector<BYTE> pc;  // empty: the PC slot stays empty
    } cases[] = {
        {"date and time", dbid::kSchedule, "LMTM", {0x1E, 0x94, 0x2A, 0xC5, 0x07}, "S_START_DATETIME",
         Date(COleDateTime(2024, 5, 5, 10, 20, 30))},
        {"month 13", dbid::kSchedule, "LMTM", {0x1E, 0x94, 0x2A, 0xCD, 0x07}, "S_START_DATETIME", Date(placeholder)},
        {"hour 25", dbid::kSchedule, "LMTM", {0x1E, 0x54, 0x2E, 0xC5, 0x07}, "S_START_DATETIME", Date(placeholder)},
        {"empty ink note", 11, "INKP", {}, "S_PAGE_NOTE", Text("")},
        {"unreadable ink note", 11, "INKP", {0x01}, "S_PAGE_NOTE", Text("")},
    };
    for (const auto& c : cases) {
        _tagTXCDBINFO info{TXCDBINFO_SIZE, {}, 0, nullptr};
        ASSERT_EQ(link.NTXCGetDBInfo(c.db, heap, &info), 1) << c.what;
        std::vector<_tagTXCDBFIELD> slots(info.dwFieldCount, _tagTXCDBFIELD{TXCDBFIELD_SIZE, 0, nullptr});
        // The slot needs a pointer to bytes that are not const, so the value is copied out of the
        // table. The copy has to live until the put below.
        std::vector<BYTE> value = c.device;
        for (DWORD i = 0; i < info.dwFieldCount; ++i) {
            if (std::memcmp(info.pFields[i].achTag, c.tag, 4) == 0)
                slots[i] = {TXCDBFIELD_SIZE, static_cast<DWORD>(value.size()), value.empty() ? nullptr : value.data()};
        }
        // Id 0 asks for a new record, and the call writes the id into rec, from where Read takes
        // it. Writing through NTXCPutRecordData skips the PC conversion, so invalid values can
        // reach the device.
        _tagTXCDBREC rec{TXCDBREC_SIZE, info.dwFieldCount, 0, slots.data()};
        ASSERT_EQ(link.NTXCPutRecordData(c.db, &rec), 1) << c.what;
        std::map<std::string, std::vector<BYTE>> back = Read(c.db, rec.dwRecordId);
        EXPECT_EQ(Hex(back[c.name]), Hex(c.pc)) << c.what;
    }
}

TEST_F(PCRecords, ChangeKeepsFieldsNotGivenAndSharedFieldsSplit) {
    PCRecord r = Make(dbid::kContacts, 0,
                      {{"S_NAME", Text("Jon Berg")},
                       {"S_HOME_EMAIL", Text("jon@home.example")},
                       {"S_OTHER_EMAIL", Text("jb@other.example")},
                       {"S_HOME_PHONE", Text("111")}},
                      0);
    const DWORD id = Put(r, dbid::kContacts);
    // Three PC fields share MAL1, one per line in the order home, business, other. With no
    // business address its line stays empty, hence the two carriage returns in a row; without it
    // the third address would be read back as the second.
    const std::vector<BYTE> mail = DeviceField(dbid::kContacts, id, "MAL1");
    EXPECT_EQ(std::string(mail.begin(), mail.end()), "jon@home.example\r\rjb@other.example");

    // The change names one field and marks the others as not given. With length TXCFIELD_NOT_GIVEN
    // the name and the mail lines must survive as they were.
    PCRecord change = Make(dbid::kContacts, id, {{"S_HOME_PHONE", Text("222")}}, TXCFIELD_NOT_GIVEN);
    EXPECT_EQ(Put(change, dbid::kContacts), id);
    std::map<std::string, std::vector<BYTE>> back = Read(dbid::kContacts, id);
    EXPECT_EQ(back["S_NAME"], Text("Jon Berg"));
    EXPECT_EQ(back["S_HOME_PHONE"], Text("222"));
    EXPECT_EQ(back["S_HOME_EMAIL"], Text("jon@home.example"));
    // The empty second line keeps its place: each part stays on its line.
    EXPECT_EQ(back.count("S_BUSINESS_EMAIL"), 0u);
    EXPECT_EQ(back["S_OTHER_EMAIL"], Text("jb@other.example"));
}

// The parts of a shared field are escaped as the tokenizer reads them: a
// recipient whose display name holds a comma, an address with the escape
// character and one whose double-byte character ends in that byte each
// come back whole.
TEST_F(PCRecords, SharedFieldPartsKeepTheirCommas) {
    // Two escapes meet in the shared field. The text escape puts ! before each quotation mark, and
    // the separator escape puts a backslash before the comma and doubles the backslash of the
    // second address. The byte 5C in the third is the second half of a double-byte character and
    // must stay single, or the character would be broken.
    const std::string smith = "\"Smith, John\" <j@x.example>", slash = "a\\b@x.example", kanji = "\x95\x5C@x.example";
    PCRecord r = Make(dbid::kContacts, 0,
                      {{"S_NAME", Text("John Smith")},
                       {"S_HOME_EMAIL", Text(smith)},
                       {"S_BUSINESS_EMAIL", Text(slash)},
                       {"S_OTHER_EMAIL", Text(kanji)}},
                      0);
    const DWORD id = Put(r, dbid::kContacts);
    const std::vector<BYTE> mail = DeviceField(dbid::kContacts, id, "MAL1");
    EXPECT_EQ(std::string(mail.begin(), mail.end()),
              "!\"Smith\\, John!\" <j@x.example>\ra\\\\b@x.example\r\x95\x5C@x.example");
    std::map<std::string, std::vector<BYTE>> back = Read(dbid::kContacts, id);
    EXPECT_EQ(back["S_HOME_EMAIL"], Text(smith));
    EXPECT_EQ(back["S_BUSINESS_EMAIL"], Text(slash));
    EXPECT_EQ(back["S_OTHER_EMAIL"], Text(kanji));
}

// A change writes a value the PC gives empty (a text of its zero alone,
// the no-date value) as an empty device field, and leaves a field the PC
// does not give (length 0 or absent) as the device holds it, a flag
// included.
TEST_F(PCRecords, AChangeClearsGivenEmptyValuesAndKeepsTheOthers) {
    using Values = std::map<std::string, std::vector<BYTE>>;
    const double day = COleDateTime(2024, 7, 1, 0, 0, 0), none = PC_NO_DATE;
    // The table below holds references to these two maps, so they have to be declared before it
    // and outlive the loop.
    const Values contact = {{"S_NAME", Text("Ann")}, {"S_COMPANY", Text("Acme")},
                            {"S_BIRTHDAY", Date(COleDateTime(1980, 5, 17, 0, 0, 0))}};
    const Values event = {{"S_START_DATE", Date(day)},
                          {"S_START_TIME", Date(COleDateTime(1899, 12, 30, 9, 0, 0))},
                          {"S_END_DATE", Date(day)},
                          {"S_END_TIME", Date(COleDateTime(1899, 12, 30, 10, 0, 0))},
                          {"S_DESCRIPTION4", Text("Plan")},
                          {"S_ALARM", Dword(1)},
                          {"S_ALARM_DATE", Date(day)},
                          {"S_ALARM_TIME", Date(COleDateTime(1899, 12, 30, 8, 45, 0))}};
    // The table sets a value given as empty against one not given: Text("") clears OFCE, while a
    // length of 0 leaves 41 63 6D 65, the letters of Acme. For the end, a given day without a time
    // keeps the day and drops only the time; without both, TIM2 becomes the empty date.
    const struct {
        const char* what;
        DWORD db;
        const Values& created;
        Values change;
        const char* tag;
        const char* device;  // after the change, in hex
    } cases[] = {
        {"a cleared text", dbid::kContacts, contact, {{"S_COMPANY", Text("")}}, "OFCE", ""},
        {"a text of length 0", dbid::kContacts, contact, {{"S_COMPANY", {}}}, "OFCE", "41 63 6D 65 "},
        {"a cleared birthday", dbid::kContacts, contact, {{"S_BIRTHDAY", Date(none)}}, "BRTH", "3F FF 07 FF 0F "},
        {"a cleared end time", dbid::kSchedule, event, {{"S_END_DATE", Date(day)}, {"S_END_TIME", Date(none)}},
         "TIM2", "3F FF 0F C7 07 "},
        {"a cleared end", dbid::kSchedule, event, {{"S_END_DATE", Date(none)}, {"S_END_TIME", Date(none)}}, "TIM2",
         "3F FF 07 FF 0F "},
        {"an alarm flag not given", dbid::kSchedule, event, {{"S_DESCRIPTION4", Text("Moved")}}, "ALON", "01 "},
        {"an alarm flag of length 0", dbid::kSchedule, event, {{"S_DESCRIPTION4", Text("Moved")}, {"S_ALARM", {}}},
         "ALON", "01 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh record, so no case depends on what an earlier one changed.
        PCRecord created = Make(c.db, 0, c.created, 0);
        const DWORD id = Put(created, c.db);
        ASSERT_NE(id, 0u);
        PCRecord change = Make(c.db, id, c.change, TXCFIELD_NOT_GIVEN);
        EXPECT_EQ(Put(change, c.db), id);
        EXPECT_EQ(Hex(DeviceField(c.db, id, c.tag)), c.device);
    }
}

TEST_F(PCRecords, NewOutgoingMailGetsTheSendTime) {
    // The clock is read before and after the put, and the stored time has to lie between the two.
    // The bounds are inclusive, since the text goes only down to seconds and all three may fall in
    // the same one.
    const COleDateTime before = COleDateTime::GetCurrentTime();
    PCRecord r = Make(dbid::kMailOut, 0, {{"S_SUBJECT", Text("Hello")}, {"S_TO", Text("a@b.example")}}, 0);
    const DWORD id = Put(r, dbid::kMailOut);
    const COleDateTime after = COleDateTime::GetCurrentTime();
    const std::vector<BYTE> sent = DeviceField(dbid::kMailOut, id, "SDTM");
    // The size is asserted first because the cast below reads the bytes as a packed date, and a
    // shorter field would be read past its end.
    ASSERT_EQ(sent.size(), 5u);
    const std::string text = CVRecord::UnpackVorlenDate(*reinterpret_cast<const VorlenDate*>(sent.data()));
    // The texts have fourteen digits from year down to second, so comparing them as strings orders
    // them in time. The same value is passed twice to give both the day and the time.
    EXPECT_GE(text, CVRecord::FormatDateText(before, before));
    EXPECT_LE(text, CVRecord::FormatDateText(after, after));
    EXPECT_EQ(DeviceField(dbid::kMailOut, id, "EDTM"), sent);

    // A change that does not give the send time leaves it.
    PCRecord change = Make(dbid::kMailOut, id, {{"S_SUBJECT", Text("Hello again")}}, TXCFIELD_NOT_GIVEN);
    Put(change, dbid::kMailOut);
    EXPECT_EQ(DeviceField(dbid::kMailOut, id, "SDTM"), sent);
}

TEST_F(PCRecords, IncomingMailDateText) {
    const double received = COleDateTime(2024, 5, 3, 7, 55, 0);
    PCRecord r = Make(dbid::kMailIn, 0, {{"S_RECEIVED_DATE", Date(received)}, {"S_FROM", Text("x@y.example")}}, 0);
    const DWORD id = Put(r, dbid::kMailIn);
    const std::vector<BYTE> text = DeviceField(dbid::kMailIn, id, "SDDT");
    // The 26 characters cover weekday, date, time and the space after it. What follows in the
    // field is not compared.
    EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, 26), "Fri, 03 May 2024 07:55:00 ");
    // The vector is a temporary that lives until the end of the whole expression, so the reference
    // into its bytes stays valid during the unpacking.
    EXPECT_EQ(CVRecord::UnpackVorlenDate(*reinterpret_cast<const VorlenDate*>(DeviceField(dbid::kMailIn, id, "RVTM").data())),
              "20240503075500");
}

// A mail dated in a year the packed date cannot hold reaches the device
// with the empty date, never moved to the nearest year it holds; its date
// text keeps the PC's date. The first and last days it holds cross as
// they are.
TEST_F(PCRecords, IncomingMailDatesAtTheYearsThePackedDateHolds) {
    // The rows sit on both sides of each limit: the last minute of 1900 against the first of 1901,
    // and the last minute of 2154 against the first of 2155. PackVorlenDate on its own would move
    // such a year to the limit, as the PackedDate test shows; a mail record must get fourteen
    // zeros instead.
    const struct {
        COleDateTime received;
        const char* packed;   // unpacked
        const char* text;     // the date text's start
    } cases[] = {
        {COleDateTime(1901, 1, 1, 0, 0, 0), "19010101000000", "Tue, 01 Jan 1901 00:00:00 "},
        {COleDateTime(2154, 12, 31, 23, 59, 0), "21541231235900", "Tue, 31 Dec 2154 23:59:00 "},
        {COleDateTime(1900, 12, 31, 23, 59, 0), "00000000000000", "Mon, 31 Dec 1900 23:59:00 "},
        {COleDateTime(2155, 1, 1, 0, 0, 0), "00000000000000", "Wed, 01 Jan 2155 00:00:00 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PCRecord r = Make(dbid::kMailIn, 0, {{"S_RECEIVED_DATE", Date(c.received)}, {"S_FROM", Text("x@y.example")}}, 0);
        const DWORD id = Put(r, dbid::kMailIn);
        const std::vector<BYTE> held = DeviceField(dbid::kMailIn, id, "RVTM");
        ASSERT_EQ(held.size(), 5u);
        EXPECT_EQ(CVRecord::UnpackVorlenDate(*reinterpret_cast<const VorlenDate*>(held.data())), c.packed);
        const std::vector<BYTE> text = DeviceField(dbid::kMailIn, id, "SDDT");
        EXPECT_EQ(std::string(text.begin(), text.end()).substr(0, 26), c.text);
    }
}

TEST_F(PCRecords, EveryRecordIsTriedAndAFailureIsReported) {
    DWORD* ids = nullptr;
    DWORD count = 0;
    ASSERT_EQ(link.S_TXCGetRecordList(dbid::kContacts, heap, &ids, &count), 1);
    // Two contacts have to be on the device already, as the list below uses ids[0] and ids[1].
    ASSERT_GE(count, 2u);
    // The id that is not held stands in the middle, so the third record shows whether the call
    // went on after the failure.
    _tagTXCDBREC recs[3] = {{TXCDBREC_SIZE, 0, ids[0], nullptr},
                            {TXCDBREC_SIZE, 0, 9999, nullptr},
                            {TXCDBREC_SIZE, 0, ids[1], nullptr}};
    _tagTXCDBREC* list[] = {&recs[0], &recs[1], &recs[2]};
    // The counter starts at 7, a value the call cannot reach with three records, so the check
    // shows that the call itself set it. The same is done for written below.
    DWORD converted = 7;
    EXPECT_EQ(link.S_TXCGetRecordData(dbid::kContacts, list, 3, heap, &converted), 0);
    EXPECT_EQ(converted, 2u);
    EXPECT_NE(link.S_TXCGetLastError(), 0u);
    EXPECT_NE(recs[2].dwFieldCount, 0u);

    // Writing stops at the first record the device refuses.
    PCRecord a = Make(dbid::kContacts, 0, {{"S_NAME", Text("A")}}, 0);
    // The refused record is again the middle one. The first stays written with its new id, the
    // count is 1, and the third keeps id 0 because it was not tried. Reading goes on after a
    // failure, but writing does not.
    PCRecord b = Make(dbid::kContacts, 9999, {{"S_NAME", Text("B")}}, TXCFIELD_NOT_GIVEN);
    PCRecord c = Make(dbid::kContacts, 0, {{"S_NAME", Text("C")}}, 0);
    _tagTXCDBREC* writes[] = {&a.rec, &b.rec, &c.rec};
    DWORD written = 7;
    EXPECT_EQ(link.S_TXCPutRecordData(dbid::kContacts, writes, 3, &written), 0);
    EXPECT_EQ(written, 1u);
    EXPECT_NE(a.rec.dwRecordId, 0u);
    EXPECT_EQ(c.rec.dwRecordId, 0u);
    EXPECT_NE(link.S_TXCGetLastError(), 0u);

    // An empty list is a success even with a null pointer, and the count is set to 0, replacing
    // the 1 left by the call before.
    EXPECT_EQ(link.S_TXCPutRecordData(dbid::kContacts, nullptr, 0, &written), 1);
    EXPECT_EQ(written, 0u);
}

TEST_F(PCRecords, MailAttachmentsTravelAsFiles) {
    const char* folder = "C:\\STETHIX";
    win::CreateDirectory(folder, nullptr);
    stethix::test::SetDataFolder(folder);
    const std::string file = std::string(folder) + "\\sheet.xls";
    FILE* f = win::OpenCrtFile(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("cells", f);
    // Closing flushes the text to the file, so the content is complete before the put reads it.
    std::fclose(f);

    // The file asked to go once read goes when the record is on the device.
    const std::string info = std::string("1\x05") + "1\x05sheet.xls\x05sheet.xls\x05" + file;
    PCRecord r = Make(dbid::kMailOut, 0, {{"S_SUBJECT", Text("With a sheet")}, {"S_ATTACHMENT1", Text(info)}}, 0);
    const DWORD id = Put(r, dbid::kMailOut);
    // This check has to come before the read below, which brings the attachment back as a file and
    // could put one at the same path.
    EXPECT_EQ(win::GetFileAttributes(file.c_str()), win::INVALID_FILE_ATTRIBUTES);

    std::map<std::string, std::vector<BYTE>> back = Read(dbid::kMailOut, id);
    CRAttachmentInfoArray infos;
    // StrToAttachmentInfo returns 0 on success, unlike the link calls, which return 1. It gets the
    // text as a C string, so it relies on the closing zero in the value.
    ASSERT_EQ(StrToAttachmentInfo(reinterpret_cast<const char*>(back["S_ATTACHMENT1"].data()), infos), 0);
    ASSERT_EQ(infos.GetSize(), 1);
    // The path comes from the record just read, not from the one written, so this opens the file
    // that the read made.
    FILE* g = win::OpenCrtFile(infos[0].m_strPath.GetString(), "rb");
    ASSERT_NE(g, nullptr);
    char data[16] = {};
    // One byte less than the buffer is read. The rest of data is zero, so the content is a closed
    // string for the comparison.
    std::fread(data, 1, sizeof data - 1, g);
    std::fclose(g);
    EXPECT_STREQ(data, "cells");
}

}  // namespace
