// The device's date forms, its character codes and readings, and the
// field tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mfc/oledatetime.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "vtrans/fields.h"
#include "vtrans/listparser.h"
#include "vtrans/vchar.h"
#include "vtrans/vdate.h"

namespace {

std::string Unpack(std::initializer_list<int> bytes) {
    win::BYTE packed[5];
    int i = 0;
    for (int b : bytes) packed[i++] = static_cast<win::BYTE>(b);
    CString text;
    UnpackVorlenDate(packed, text);
    return text.GetString();
}

TEST(VorlenDate, PackAndUnpack) {
    win::BYTE packed[5] = {};
    ASSERT_TRUE(PackVorlenDate("19991231235959", packed));
    CString text;
    UnpackVorlenDate(packed, text);
    EXPECT_EQ(text, "19991231235959");

    // No year, month or day: eight zero digits and the time parts set.
    EXPECT_EQ(Unpack({0x3B, 0x3B | (3 << 6), 0x00 | (23 >> 2), 0xFF, 0x0F}), "00000000235959");
    // No hour, minute or second: the date alone.
    EXPECT_EQ(Unpack({0x3F, 0xFF, (31 << 3) | 0x07, (99 << 4 & 0xF0) | 12, 99 >> 4}), "19991231");

    // A date without a time packs with no time set.
    ASSERT_TRUE(PackVorlenDate("20011105", packed));
    EXPECT_EQ(packed[0], 0x3F);
    EXPECT_EQ(packed[1], 0xFF);
    EXPECT_EQ(packed[2] & 0x07, 0x07);
    UnpackVorlenDate(packed, text);
    EXPECT_EQ(text, "20011105");

    // What five bytes cannot hold is refused and the bytes stay: the year
    // field 255 is "no year", so 2155 is one of them.
    win::BYTE kept[5] = {1, 2, 3, 4, 5};
    for (const char* bad : {"18501231", "18991231", "21550303", "22000101", "2001", "",
                            static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(PackVorlenDate(bad, kept)) << (bad ? bad : "null");
        EXPECT_EQ(kept[0], 1);
    }
    // The first and the last year come back as they went.
    for (const char* edge : {"19000101", "21541231"}) {
        ASSERT_TRUE(PackVorlenDate(edge, packed)) << edge;
        UnpackVorlenDate(packed, text);
        EXPECT_EQ(text, edge);
    }
}

TEST(VorlenDate, RecordListDates) {
    const int year = COleDateTime::GetCurrentTime().GetYear();
    struct Case {
        const char* text;
        int offset, year, month, day;   // year 0: no date
    } cases[] = {
        {"Z19991231      ", 1, 1999, 12, 31}, {"Z00000229      ", 1, year, 2, 28},
        {"Z00001231      ", 1, year, 12, 31}, {"Z19990012      ", 1, 0, 0, 0},
        {"Z19991200      ", 1, 0, 0, 0},      {"Z19990431      ", 1, 0, 0, 0},
        {"20011105", 0, 2001, 11, 5},         {"Z2001", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const double date = VorlenDateToDate(c.text, c.offset);
        if (c.year == 0) {
            EXPECT_EQ(date, VDATE_NONE) << c.text;
            continue;
        }
        COleDateTime value(date);
        EXPECT_EQ(value.GetYear(), c.year) << c.text;
        EXPECT_EQ(value.GetMonth(), c.month) << c.text;
        EXPECT_EQ(value.GetDay(), c.day) << c.text;
        EXPECT_EQ(value.GetHour(), 0) << c.text;
    }
    EXPECT_EQ(VorlenStampNow().GetLength(), 14);
}

std::string Convert(int (CVCharConverter::*convert)(const char*, CString&), const std::string& in) {
    CVCharConverter converter;
    CString out;
    EXPECT_EQ((converter.*convert)(in.c_str(), out), 0);
    return std::string(out.GetString(), out.GetLength());
}

// The device's own codes on a Japanese PC; a Western PC's text crosses
// as it is.
TEST(CharConverter, DeviceCodes) {
    plat::SetMachineSetting("CodePage", "1252");
    EXPECT_EQ(Convert(&CVCharConverter::ToVCodes, "Jos\xE9 N\xFA\xF1" "ez \xFC"), "Jos\xE9 N\xFA\xF1" "ez \xFC");
    EXPECT_EQ(Convert(&CVCharConverter::ToPCCodes, "\xEC\x40\xFA\xF1"), "\xEC\x40\xFA\xF1");
    plat::SetMachineSetting("CodePage", "932");
    struct Case {
        std::string device, pc, back;
    } cases[] = {
        {"\xEC\x40", "\x82\x9F", "\x82\x9F"},           // device hiragana; kana go back as PC codes
        {"\xEC\x9F", "\x83\x40", "\x83\x40"},           // device katakana
        {"\xEC\xF4", "\x83\x96", "\x83\x96"},
        {"\xED\x40", "\x87\x40", "\xED\x40"},           // circled one
        {"\xED\x5E", "\x87\x54", "\xED\x5E"},           // Roman numeral one
        {"\xED\x6A", "\xEE\xEF", "\xED\x6A"},           // small Roman numeral one
        {"\xEC\x95", "\x81\x45", "\x81\x45"},           // no PC form: the middle dot
        {"A\xB1" "b", "A\xB1" "b", "A\xB1" "b"},       // single bytes stay
        {"x\xEC", "x\xEC", "x\xEC"},                    // a lead byte at the end stands alone
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Convert(&CVCharConverter::ToPCCodes, c.device), c.pc);
        EXPECT_EQ(Convert(&CVCharConverter::ToVCodes, c.pc), c.back);
    }
    // Both PC forms of a small Roman numeral go as one device code.
    EXPECT_EQ(Convert(&CVCharConverter::ToVCodes, "\xFA\x40"), "\xED\x6A");
    EXPECT_EQ(Convert(&CVCharConverter::ToVCodes, "\xFA\x4A"), "\xED\x5E");
    // PC codes without a device form.
    EXPECT_EQ(Convert(&CVCharConverter::ToVCodes, "\xFA\x54\xFC\x4B\x87\x7E"), "\x81\x45\x81\x45\x81\x45");
    // A lead byte at the end reads as lead * 256: in that range too.
    EXPECT_EQ(Convert(&CVCharConverter::ToVCodes, "x\xFC"), "x\x81\x45");
    EXPECT_EQ(Convert(&CVCharConverter::ToVCodes, "\x82\xA0\xFB"), "\x82\xA0\x81\x45");
    CString out = "stale";
    CVCharConverter().ToPCCodes(nullptr, out);
    EXPECT_TRUE(out.IsEmpty());
    plat::ClearMachineSettingOverrides();
}

TEST(CharConverter, AsciiAndReadings) {
    // A full-width telephone number with a line break.
    EXPECT_EQ(Convert(&CVCharConverter::ToAscii, "\x82\x4F\x82\x53\x81\x7C\x82\x50\x82\x51\r\n\x82\x60\x82\x81"),
              "04-12Aa");
    EXPECT_EQ(Convert(&CVCharConverter::ToAscii, "\x81\x8F\x81\x65\x81\x68\x88\x9F\xB1"), "\\'\"");

    struct Case {
        std::string pc, device;
    } readings[] = {
        {"\xB6\xDE\xB8", "\x83\x4B\x83\x4E"},            // ｶﾞｸ and ガク
        {"\xB3\xDE", "\x83\x94"},                         // ｳﾞ and ヴ
        {"\xCA\xDF\xDD", "\x83\x70\x83\x93"},             // ﾊﾟﾝ and パン
        {"ab 1", "\x82\x81\x82\x82\x81\x40\x82\x50"},    // ASCII widens
        {"\xB0\xA5", "\x81\x5B\x81\x45"},                 // long vowel and middle dot
        {"", ""},
    };
    for (const Case& c : readings) {
        EXPECT_EQ(Convert(&CVCharConverter::ToFullWidthReading, c.pc), c.device);
        EXPECT_EQ(Convert(&CVCharConverter::ToHalfWidthReading, c.device), c.pc);
    }
    // Marks that cannot join stand as full-width marks.
    EXPECT_EQ(Convert(&CVCharConverter::ToFullWidthReading, "\xDE\xB1\xDF"), "\x81\x4A\x83\x41\x81\x4B");
    // Other double-byte characters and control bytes are dropped.
    EXPECT_EQ(Convert(&CVCharConverter::ToFullWidthReading, "\x88\x9F\x01\xB1"), "\x83\x41");
    // Hiragana read as half-width katakana; kept symbols stay; kanji go whole.
    EXPECT_EQ(Convert(&CVCharConverter::ToHalfWidthReading, "\x82\xA0\x82\xAA\x81\x99\x88\x9F\x81\x4C"),
              "\xB1\xB6\xDE\x81\x99\x81\x4C");
    EXPECT_EQ(Convert(&CVCharConverter::ToHalfWidthReading, "\x83\x8E\x83\x95\x83\x96"), "\xDC\xB6\xB9");
}

struct Parsed {
    int result;
    std::string name;
    std::vector<std::string> values;
    int count;
};

Parsed ParseLine(const std::string& line) {
    CVListParser parser;
    parser.SetInput(line.data(), line.size());
    Parsed p{0, "", {}, -1};
    CString name;
    CStringArray values;
    p.result = parser.ParseNamedLine(name, values, p.count);
    p.name = name.GetString();
    for (int i = 0; i < values.GetSize(); ++i) p.values.push_back(values[i].GetString());
    return p;
}

TEST(ListParser, NamedLines) {
    struct Case {
        std::string line;
        int result;
        std::string name;
        std::vector<std::string> values;
    } cases[] = {
        {"42 \"a\",\"b\"", 0, "42", {"a", "b"}},
        {"42 \"a\"\x01trailing", 0, "42", {"a"}},
        {"42 \"a\"x", 1, "42", {"a"}},
        {"42 \"x!\"y\"", 0, "42", {"x!\"y"}},        // the quote after '!' does not close
        {"42 \"!!\",\"\"", 0, "42", {"!!", ""}},       // two '!' leave nothing literal
        {"42", 1, "42", {}},                              // no blank
        {"42 \"a\",", 1, "42", {"a"}},                  // ends before a value
        {"42 \"open", 1, "42", {}},
        {"42 x", 1, "42", {}},
        {" \"a\"", 0, "", {"a"}},
        {"12345678901234567890 \"a\"", 1, "12345678901234567890", {}},   // name beyond the limit
    };
    for (const Case& c : cases) {
        const Parsed p = ParseLine(c.line);
        EXPECT_EQ(p.result, c.result) << c.line;
        EXPECT_EQ(p.name, c.name) << c.line;
        EXPECT_EQ(p.values, c.values) << c.line;
        EXPECT_EQ(p.count, c.result == 0 ? static_cast<int>(c.values.size()) : -1) << c.line;
    }
    // A parsed line leaves nothing to read.
    CVListParser parser;
    const std::string line = "7 \"v\"";
    parser.SetInput(line.data(), line.size());
    CString name;
    CStringArray values;
    int count = -1;
    EXPECT_EQ(parser.ParseNamedLine(name, values, count), 0);
    EXPECT_EQ(parser.ParseNamedLine(name, values, count), 4);
}

TEST(ListParser, PlainLists) {
    CVListParser parser;
    CStringArray values;
    int count = -1;
    const std::string list = "a,b!,c";
    parser.SetInput(list.data(), list.size());
    EXPECT_EQ(parser.ParseList(values, count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(values[0], "a");
    EXPECT_EQ(values[1], "b!,c");
    EXPECT_EQ(parser.ParseList(values, count), 4);

    parser.SetInput("", 0);
    count = -1;
    EXPECT_EQ(parser.ParseList(values, count), 0);
    EXPECT_EQ(count, -1);
    const std::string trailing = "x,";
    parser.SetInput(trailing.data(), trailing.size());
    EXPECT_EQ(parser.ParseList(values, count), 0);
    EXPECT_EQ(count, 2);
}

TEST(FieldTables, RowsAreConsistent) {
    SetAppPath(qs::test::BinDir().c_str());
    struct App {
        const char* name;
        const VFieldTables& tables;
        int deviceRows, pcRows;
    } apps[] = {
        {"contacts", vtables::kContacts, 27, 22},   {"ink", vtables::kInkNote, 5, 5},
        {"pad", vtables::kReportPad, 6, 3},         {"schedule", vtables::kSchedule, 10, 11},
        {"extended", vtables::kScheduleEx, 7, 11},
    };
    for (const App& app : apps) {
        const VFieldTables& t = app.tables;
        EXPECT_EQ(t.deviceCount, app.deviceRows) << app.name;
        EXPECT_EQ(t.pcCount, app.pcRows) << app.name;
        // Every PC index names a PC row whose device row is the row that
        // lists it (row 0 is never a target).
        for (int d = 0; d < t.deviceCount; ++d)
            for (int index : t.device[d].anPCIndex) {
                if (index <= 0) continue;
                ASSERT_LT(index, t.pcCount) << app.name;
                EXPECT_EQ(t.pc[index].nDeviceRow, d) << app.name << " " << t.pc[index].szTag;
            }
        EXPECT_EQ(MakeDeviceTagMap(t).size(), static_cast<size_t>(t.deviceCount)) << app.name;
        EXPECT_EQ(MakePCFieldMap(t).size(), static_cast<size_t>(t.pcCount)) << app.name;
        // Display names come from the string table.
        for (int p = 0; p < t.pcCount; ++p) {
            if (!t.pc[p].nStringId) continue;
            CString name;
            EXPECT_NE(LoadQuenString(t.pc[p].nStringId, name), 0) << t.pc[p].szTag;
            EXPECT_FALSE(name.IsEmpty()) << t.pc[p].szTag;
        }
    }
    // Folded rows follow the row that lists their PC fields.
    EXPECT_EQ(vtables::kContacts.device[5].nPCFieldCount, -1);
    EXPECT_EQ(vtables::kSchedule.device[4].anPCIndex[3], 6);
    // The creation date's device tag ends with a blank.
    EXPECT_EQ(std::string(vtables::kInkNote.device[3].szTag), "S_CREATION_DATETIME ");
    CString name;
    LoadQuenString(vtables::kContacts.pc[3].nStringId, name);
    EXPECT_EQ(name, "Name");
}

}  // namespace
