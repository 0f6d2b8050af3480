// The record applications: the schedule's and the address book's record
// checks, their fields carried from the simulated device to the PC and
// back, and the schedule translator's one record set over two databases.
//
// One test program in three parts: this file (the record checks and
// device bytes the tables do not expect), records_device.cpp (against the
// simulated device) and records_seeds.cpp (the fuzz target's seeds).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/records.h"
#include "support/vtrans_test.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "vtrans/kept.h"
#include "win/files.h"
#include "vtrans/contacts.h"
#include "vtrans/linkerror.h"
#include "vtrans/listparser.h"
#include "vtrans/rectranslator.h"
#include "vtrans/schedule.h"
#include "vtrans/vdate.h"

namespace {

using namespace vtrans_records;
using vtrans_test::LastErrorText;
using Bytes = std::vector<uint8_t>;

class RecordCheck : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppPath(qs::test::BinDir().c_str());
        g_record.clear();
        g_texts.clear();
        g_texts.reserve(64);
        CVSchedule1::SetToday(Day(2001, 5, 1));
    }
    void TearDown() override { CVSchedule1::SetToday(0); }
};

TEST_F(RecordCheck, ScheduleRepairsStartEndAndAlarm) {
    struct Case {
        const char* name;
        std::function<void()> record;
        std::vector<win::UINT> warnings;
        std::vector<win::UINT> errors;
        double start, startTime, alarm;   // expected; 0: not checked
        bool alarmOn;
    };
    const double none = VDATE_NONE;
    auto oneDay = [](double alarmAt) {
        return [alarmAt] {
            Put("STDT", RFT_DATE, Day(2001, 5, 10));
            Put("STTI", RFT_TIME, Day(1899, 12, 30, 9, 0));
            Put("ENTI", RFT_TIME, Day(1899, 12, 30, 10, 0));
            PutText("MEMO", "Meeting");
            PutFlag("ALON", true);
            Put("ALDT", RFT_DATE, Day(2001, 5, 10));
            Put("ALTI", RFT_TIME, alarmAt);
        };
    };
    const Case cases[] = {
        {"start only", [] { Put("STDT", RFT_DATE, Day(2001, 5, 10)); }, {26884}, {}, Day(2001, 5, 10), none, none,
         false},
        {"alarm far too early", oneDay(Day(1899, 12, 30, 7, 0)), {26901}, {}, Day(2001, 5, 10),
         Day(2001, 5, 10, 9, 0), Day(2001, 5, 10, 7, 21), true},
        {"alarm after the start", oneDay(Day(1899, 12, 30, 9, 30)), {26900}, {}, 0, 0, Day(2001, 5, 10, 9, 0), true},
        {"alarm in time", oneDay(Day(1899, 12, 30, 8, 0)), {}, {}, 0, 0, Day(2001, 5, 10, 8, 0), true},
        {"alarm 99 minutes early", oneDay(Day(1899, 12, 30, 7, 21)), {}, {}, 0, 0, Day(2001, 5, 10, 7, 21), true},
        // 99 minutes and 59 seconds early is 100 minutes early.
        {"alarm just over 99 minutes early", oneDay(Day(1899, 12, 30, 7, 20, 1)), {26901}, {}, 0, 0,
         Day(2001, 5, 10, 7, 21), true},
        {"period with alarm",
         [] {
             Put("STDT", RFT_DATE, Day(2001, 5, 10));
             Put("ENDT", RFT_DATE, Day(2001, 5, 12));
             PutText("MEMO", "Fair");
             PutFlag("ALON", true);
             Put("ALDT", RFT_DATE, Day(2001, 5, 10));
             Put("ALTI", RFT_TIME, Day(1899, 12, 30, 8, 0));
         },
         {26902}, {}, 0, 0, none, false},
        {"end before start",
         [] {
             Put("STDT", RFT_DATE, Day(2001, 5, 12));
             Put("ENDT", RFT_DATE, Day(2001, 5, 10));
             PutText("MEMO", "Backwards");
         },
         {}, {26895}, 0, 0, 0, false},
        {"start time after end time",
         [] {
             Put("STDT", RFT_DATE, Day(2001, 5, 10));
             Put("STTI", RFT_TIME, Day(1899, 12, 30, 18, 0));
             Put("ENTI", RFT_TIME, Day(1899, 12, 30, 10, 0));
             PutText("MEMO", "Late");
         },
         {26896}, {}, 0, Day(2001, 5, 10, 10, 0), 0, false},
        {"empty", [] {}, {26892, 26884}, {}, Day(2001, 5, 1), none, none, false},
        {"too big",
         [] {
             Put("STDT", RFT_DATE, Day(2001, 5, 10));
             PutText("MEMO", std::string(1100, 'x'));
         },
         {}, {26881}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_record.clear();
        c.record();
        CVSchedule1 app;
        CStringArray errors, warnings;
        int fatal = 1;
        const int rc = app.IsOkToSetRecord(0, ReadRecordField, errors, warnings, fatal);
        EXPECT_EQ(rc, !c.errors.empty() ? 2 : !c.warnings.empty() ? 3 : 0);
        EXPECT_EQ(fatal, rc == 0 ? 1 : 0);
        std::vector<std::string> want, got;
        for (win::UINT id : c.warnings) want.push_back(Text(id));
        for (int i = 0; i < warnings.GetSize(); ++i) got.push_back(warnings[i].GetString());
        EXPECT_EQ(got, want);
        want.clear(), got.clear();
        for (win::UINT id : c.errors) {
            CString text;
            text.Format(Text(id).c_str(), 1024);
            want.push_back(text.GetString());
        }
        for (int i = 0; i < errors.GetSize(); ++i) got.push_back(errors[i].GetString());
        EXPECT_EQ(got, want);
        if (c.start) {
            EXPECT_EQ(DateValue(app, "STDT"), c.start);
            EXPECT_EQ(DateValue(app, "ENDT"), c.start);
        }
        if (c.startTime) {
            EXPECT_NEAR(DateValue(app, "STTI"), c.startTime, 1e-6);
        }
        if (c.alarm) {
            EXPECT_NEAR(DateValue(app, "ALTI"), c.alarm, 1e-6);
        }
        RFIELDTYPE type{};
        tagRFIELD flag{};
        app.GetPCFieldData("ALON", type, flag);
        if (rc != 2) {
            EXPECT_EQ(flag.bVal != 0, c.alarmOn);
        }
    }
    // The extended schedule checks nothing.
    CVScheduleEx extended;
    CStringArray errors, warnings;
    int fatal = 1;
    EXPECT_EQ(extended.IsOkToSetRecord(0, ReadRecordField, errors, warnings, fatal), 0);
}

// A date the device cannot keep is the record's error (a schedule) or
// warning (a birthday, which is then not written), never another date:
// the schedules, written through the link library, keep 1901 to 2154; the
// address book, packed here, 1900 to 2154 (the year 2155 is "no year").
TEST_F(RecordCheck, DatesTheDeviceCannotKeep) {
    const double none = VDATE_NONE;
    struct Case {
        const char* name;
        double start, end, alarm;   // alarm on when set
        const char* notKept;        // the date named in the error, or null
    } schedules[] = {
        {"the first day", Day(1901, 1, 1), none, none, nullptr},
        {"the last day", Day(2154, 12, 31), none, none, nullptr},
        {"a period to the last day", Day(2154, 12, 1), Day(2154, 12, 31), none, nullptr},
        {"a day too early", Day(1900, 12, 31), none, none, "1900-12-31"},
        {"the year 1900", Day(1900, 1, 1), none, none, "1900-01-01"},
        {"a day too late", Day(2155, 1, 1), none, none, "2155-01-01"},
        {"an end too late", Day(2154, 12, 30), Day(2155, 1, 2), none, "2155-01-02"},
        {"an alarm the day before", Day(1901, 1, 1, 0, 30), none, Day(1900, 12, 31, 23, 30), "1900-12-31"},
    };
    for (const Case& c : schedules) {
        SCOPED_TRACE(c.name);
        g_record.clear();
        Put("STDT", RFT_DATE, std::floor(c.start));
        Put("STTI", RFT_TIME, c.start - std::floor(c.start) > 0 ? c.start : none);
        Put("ENDT", RFT_DATE, c.end);
        PutText("MEMO", "Dated");
        if (c.alarm != none) {
            PutFlag("ALON", true);
            Put("ALDT", RFT_DATE, std::floor(c.alarm));
            Put("ALTI", RFT_TIME, c.alarm);
        }
        CVSchedule1 app;
        CStringArray errors, warnings;
        int fatal = 1;
        const int rc = app.IsOkToSetRecord(0, ReadRecordField, errors, warnings, fatal);
        if (!c.notKept) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(app.DateNotKept().IsEmpty());
            continue;
        }
        EXPECT_EQ(rc, 2);
        CString expected;
        expected.Format(Text(0x693C).c_str(), c.notKept);
        ASSERT_EQ(errors.GetSize(), 1);
        EXPECT_EQ(errors[0], expected);
        EXPECT_EQ(app.DateNotKept(), expected);
    }
    struct Birthday {
        double day;
        const char* notKept;
    } birthdays[] = {{Day(1900, 1, 1), nullptr}, {Day(2154, 12, 31), nullptr}, {none, nullptr},
                     {Day(1899, 12, 31), "1899-12-31"}, {Day(2155, 3, 3), "2155-03-03"}};
    for (const Birthday& b : birthdays) {
        SCOPED_TRACE(b.notKept ? b.notKept : "kept");
        g_record.clear();
        PutText("NAME", "Dated");
        Put("BRTH", RFT_DATE, b.day);
        CVContacts app;
        CStringArray errors, warnings;
        int fatal = 1;
        EXPECT_EQ(app.IsOkToSetRecord(0, ReadRecordField, errors, warnings, fatal), b.notKept ? 3 : 0);
        if (!b.notKept) continue;
        CString expected;
        expected.Format(Text(0x693D).c_str(), b.notKept);
        ASSERT_EQ(warnings.GetSize(), 1);
        EXPECT_EQ(warnings[0], expected);
    }
}

TEST_F(RecordCheck, ContactsNameReadingsAndSize) {
    struct Case {
        const char* name;
        std::function<void()> record;
        int result;
        std::string nameAfter, readingAfter;
    };
    const std::string tenKana(10, '\xB1');   // half-width "a" kana
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += "\x83\x41";
    const Case cases[] = {
        {"no name", [] { PutText("NAME", ""); }, 3, "No Name", "<none>"},
        {"long reading", [&] { PutText("NAME", "A"); PutText("NYOM", tenKana); }, 0, "A", eight},
        // Seven Latin letters and a kana: the cut keeps whole characters.
        {"mixed reading", [] { PutText("NAME", "A"); PutText("NYOM", "abcdefg\xB1\xB1"); }, 0, "A",
         "\x82\x81\x82\x82\x82\x83\x82\x84\x82\x85\x82\x86\x82\x87\x83\x41"},
        {"empty reading", [] { PutText("NAME", "A"); PutText("NYOM", ""); }, 0, "A", ""},
        // Eleven counted rows: "A" and the note count their length and one
        // byte, the nine empty ones one byte each.
        {"exactly the limit", [] { PutText("NAME", "A"); PutText("RMRK", std::string(1218, 'n')); }, 0, "A", "<none>"},
        {"one byte over", [] { PutText("NAME", "A"); PutText("RMRK", std::string(1219, 'n')); }, 2, "A", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_record.clear();
        c.record();
        CVContacts app;
        CStringArray errors, warnings;
        int fatal = 1;
        EXPECT_EQ(app.IsOkToSetRecord(0, ReadRecordField, errors, warnings, fatal), c.result);
        EXPECT_EQ(warnings.GetSize(), c.result == 3 ? 1 : 0);
        EXPECT_EQ(errors.GetSize(), c.result == 2 ? 1 : 0);
        if (c.result == 2) {
            EXPECT_EQ(errors[0], "Record size exceeds Max size limit 1230.");
        }
        RFIELDTYPE type{};
        tagRFIELD value{};
        app.GetPCFieldData("NAME", type, value);
        EXPECT_EQ(std::string(value.pszVal ? value.pszVal : ""), c.nameAfter);
        FreeQuenString(value.pszVal);
        tagRFIELD reading{};
        reading.pszVal = nullptr;
        app.GetPCFieldData("NYOM", type, reading);
        if (c.readingAfter == "<none>") {
            EXPECT_EQ(reading.lVal, 0);
        } else {
            EXPECT_EQ(std::string(reading.pszVal ? reading.pszVal : ""), c.readingAfter);
            FreeQuenString(reading.pszVal);
        }
    }
}

// Device bytes the tables do not expect: each field is its own matter, the
// record still reads, and a record the device refuses is that record's
// failure alone.
class LoadedContacts : public CVContacts {
public:
    void Load(std::vector<std::string> tags, std::vector<_tagTXCDBFIELD> slots) {
        m_DeviceTags = std::move(tags);
        m_Slots = std::move(slots);
        m_CurrentRecord = _tagTXCDBREC{16, static_cast<win::DWORD>(m_Slots.size()), 1, m_Slots.data()};
    }
    int Format(_tagTXCDBREC& record, const std::vector<std::string>& names) {
        return FormatSlots(record, names, WriteKind::NewRecord);
    }
    std::vector<_tagTXCDBFIELD> m_Slots;
};

TEST(BadInput, DeviceFieldsTheTablesDoNotExpect) {
    Bytes name = {'A', 'n', 'n'};
    Bytes unknown = {1, 2, 3, 4, 5, 6, 7};
    Bytes month13 = {0, 0, 8, 0x8D, 0x7E};   // 2024, month 13
    Bytes cutReading = {0x83, 0x41, 0x83};   // the second character cut in half
    Bytes shortStamp = {1, 2, 3};
    Bytes cutName = {'B', 0x83};
    auto slot = [](Bytes& b) { return _tagTXCDBFIELD{12, static_cast<win::DWORD>(b.size()), b.data()}; };
    LoadedContacts app;
    app.Load({"NAME", "XTRA", "BRTH", "NAPR", "MDTM", "ATTR", "ZIPC", "OFCE"},
             {slot(name), slot(unknown), slot(month13), slot(cutReading), slot(shortStamp),
              _tagTXCDBFIELD{12, 0, nullptr}, _tagTXCDBFIELD{12, TXCFIELD_NOT_GIVEN, nullptr}, slot(cutName)});
    ASSERT_EQ(app.ConvertVFldsToPCFlds1(), 0);
    RFIELDTYPE type{};
    tagRFIELD value{};
    ASSERT_EQ(app.GetPCFieldData("NAME", type, value), 0);
    EXPECT_STREQ(value.pszVal, "Ann");
    FreeQuenString(value.pszVal);
    ASSERT_EQ(app.GetPCFieldData("BRTH", type, value), 0);
    EXPECT_EQ(value.date, VDATE_NONE);
    ASSERT_EQ(app.GetPCFieldData("NYOM", type, value), 0);
    EXPECT_STREQ(value.pszVal, "\xB1");   // the whole character, not the half
    FreeQuenString(value.pszVal);
    EXPECT_EQ(app.PCValue(1), nullptr);     // the stamp too short to read
    EXPECT_EQ(app.PCValue(2), nullptr);     // no attribute byte
    EXPECT_EQ(app.PCValue(11), nullptr);    // a field not given
    ASSERT_EQ(app.GetPCFieldData("OFCE", type, value), 0);
    EXPECT_EQ(std::string(value.pszVal).substr(0, 1), "B");
    FreeQuenString(value.pszVal);

    // A device field list longer than the record's heaps can serve: the
    // write stops with low memory, and nothing is written past its list.
    std::vector<std::string> names(40, "NAME");
    std::vector<_tagTXCDBFIELD> slots(names.size());
    _tagTXCDBREC record{16, static_cast<win::DWORD>(slots.size()), 0, slots.data()};
    EXPECT_EQ(app.Format(record, names), VTRANS_ERR_LOW_MEMORY);
    app.FreeHeaps();
}

// The notes of the PC's own values last in their file; a line of another
// form is passed over and the others are read, and a file that does not
// begin as a notes file is not read.
TEST(BadInput, NotesOfThePcsOwnValuesInTheirFile) {
    ASSERT_EQ(SetDataPath(qs::test::MakeTempDir("data").c_str()), RRET_SUCCESS);
    const std::string path = CVKeptValues::FileOf(0x87);
    EXPECT_NE(path.find("KEPT87.TXT"), std::string::npos);
    win::CreateDirectory(path.substr(0, path.rfind('\\')).c_str(), nullptr);
    const auto write = [&](const std::string& text) {
        FILE* f = win::OpenCrtFile(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    write("VTRANS KEPT 1\r\n"
          "3\tBRTH\t\t5\t-108110\r\n"
          "x\tBRTH\t\t5\t1\r\n"              // an id of another form
          "4\tBRTH\t\t9\t1\r\n"              // a type no note holds
          "5\tSTTI\t100000\t6\tnan\r\n"      // no number
          "6\tSTTI\t100000\t6\t0.75\tmore\r\n" +
          std::string(300, '7') + "\r\n"
          "7\tALON\t0\t3\t1");                 // the last line without its end
    CVKeptValues kept;
    kept.Load(0x87);
    const auto expect = [](CVKeptValues& notes, const std::map<std::string, std::string>& held) {
        std::map<std::string, std::string> read;
        for (const char* id : {"3", "4", "5", "6", "7", "8"})
            if (const CVKeptValues::Notes* of = notes.Of(id))
                for (const auto& [tag, note] : *of)
                    read[std::string(id) + tag] = note.written + "|" + std::to_string(note.type) + "|" +
                                                  std::to_string(note.value);
        EXPECT_EQ(read, held);
    };
    expect(kept, {{"3BRTH", "|5|-108110.000000"}, {"7ALON", "0|3|1.000000"}});
    ASSERT_TRUE(kept.Set("8", "ALTI", {"072100", RFT_TIME, 0.25}));
    CVKeptValues again;
    again.Load(0x87);
    expect(again, {{"3BRTH", "|5|-108110.000000"}, {"7ALON", "0|3|1.000000"}, {"8ALTI", "072100|6|0.250000"}});
    ASSERT_TRUE(again.ForgetAll());
    EXPECT_EQ(win::GetFileAttributes(path.c_str()), win::INVALID_FILE_ATTRIBUTES);

    write("3\tBRTH\t\t5\t-108110\r\n");
    kept.Load(0x87);
    EXPECT_TRUE(kept.Empty());

    // A change is a line added; the notes read back as the changes left
    // them, and the file is written anew only when it holds many lines
    // more than notes.
    const auto lines = [&] {
        FILE* f = win::OpenCrtFile(path.c_str(), "rb");
        size_t n = 0;
        for (int c; f && (c = std::fgetc(f)) != EOF;) n += c == '\n';
        if (f) std::fclose(f);
        return n;
    };
    write("VTRANS KEPT 2\r\n"
          "3\tBRTH\t\t5\t-108110\r\n"
          "3\tBRTH");   // a change cut short by a crash while it was added
    kept.Load(0x87);
    expect(kept, {{"3BRTH", "|5|-108110.000000"}});
    ASSERT_TRUE(kept.Set("6", "ALON", {"0", RFT_BOOL, 1}));
    ASSERT_TRUE(kept.Set("4", "STTI", {"100000", RFT_TIME, 0.5}));
    ASSERT_TRUE(kept.Set("5", "ALON", {"0", RFT_BOOL, 1}));
    ASSERT_TRUE(kept.Set("4", "STTI", {"110000", RFT_TIME, 0.5}));
    ASSERT_TRUE(kept.Set("4", "ALON", {"0", RFT_BOOL, 1}));
    ASSERT_TRUE(kept.Forget("5", "ALON"));
    ASSERT_TRUE(kept.ForgetRecord("3"));
    const std::map<std::string, std::string> after{
        {"4STTI", "110000|6|0.500000"}, {"4ALON", "0|3|1.000000"}, {"6ALON", "0|3|1.000000"}};
    again.Load(0x87);
    expect(again, after);
    const size_t added = lines();
    ASSERT_TRUE(kept.Set("4", "STTI", {"120000", RFT_TIME, 0.5}));
    EXPECT_EQ(lines(), added + 1);
    ASSERT_TRUE(kept.Set("4", "STTI", {"110000", RFT_TIME, 0.5}));
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(kept.Set("6", "ALTI", {"072100", RFT_TIME, i % 2 ? 0.25 : 0.5}));
    EXPECT_LE(lines(), 1 + 2 * 4 + 64 + 1u);
    again.Load(0x87);
    expect(again, {{"4STTI", "110000|6|0.500000"}, {"4ALON", "0|3|1.000000"}, {"6ALON", "0|3|1.000000"},
                   {"6ALTI", "072100|6|0.250000"}});
    ClearDataPath();
}

}  // namespace
