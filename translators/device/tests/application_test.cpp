// The device application base: its cache and cursor, the PC values of the
// current record, and its record operations against the simulated device.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qsutil/log.h"
#include "support/vtrans_test.h"
#include "vtrans/application.h"
#include "vtrans/contacts.h"
#include "vtrans/pages.h"
#include "vtrans/vdate.h"
#include "win/files.h"
#include "vtrans/direntry.h"

namespace {

// A schedule-like application over the normal schedule's tables.
class TestApplication : public CVApplication {
public:
    // InstallTables goes first because the loop reads m_nDeviceRows and m_Tables. The cache gets
    // one string field for each device row, in row order, so a value array handed to
    // UpdateLocalAppDB is indexed by device row.
    TestApplication() {
        InstallTables(vtables::kSchedule);
        m_dwDbId = dbid::kSchedule;
        AllocCRTranDB(m_pCache, 1, 0);
        for (int i = 0; i < m_nDeviceRows; ++i)
            m_pCache->AddField(m_Tables.device[i].szTag, "FieldName", RFT_STRING, 0, 0);
    }
    // Pairs with the AllocCRTranDB call of the constructor.
    ~TestApplication() override { FreeCRTranDB(m_pCache); }
};

using vtrans_test::LastErrorText;

// The trace lines of levels 1 to 4 written while capturing.
std::vector<std::string>& TraceLines() {
    // One list lives for the whole test program, so a capture has to clear it first or it would
    // also compare the lines of an earlier one.
    static std::vector<std::string> lines;
    return lines;
}

// The highest level that TraceLine records. At 4 a line of level 5 is dropped; a test that raises
// it sets it back to 4 for the captures that follow.
int g_nTraceLevel = 4;

// Installed through g_pfnLog. The text is stored as formatted, its line break included, which is
// why the expected lines end in "\n".
void TraceLine(int level, const char* format, ...) {
    if (level > g_nTraceLevel) return;
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    TraceLines().push_back(text.GetString());
}

// Walks the application's own cursor to its end, so the current record of the caller is lost; call
// GoToRecord again before reading one. An empty cache makes MoveFirst return nonzero and gives an
// empty list.
std::vector<std::string> CachedIds(CVApplication& app) {
    std::vector<std::string> ids;
    for (int rc = app.MoveFirst(); rc == 0; rc = app.MoveNext()) {
        CString id;
        app.GetRecordID(id);
        ids.push_back(id.GetString());
    }
    return ids;
}

TEST(Application, CacheLoadersAndCursor) {
    TestApplication app;
    // An id list puts each id in parentheses; the cached ids come back without them and in list
    // order.
    ASSERT_EQ(app.LoadRecIdsToTranDB("(3)(12)"), 0);
    EXPECT_EQ(CachedIds(app), (std::vector<std::string>{"3", "12"}));
    ASSERT_EQ(app.GoToRecord("012"), 0);   // read as 12
    CString id;
    app.GetRecordID(id);
    EXPECT_EQ(id, "12");
    EXPECT_NE(app.GoToRecord("4"), 0);
    RRECORDSTATUS status{};

    ASSERT_EQ(app.ClearLocalAppDB(), 0);
    EXPECT_TRUE(CachedIds(app).empty());
    // A stamp list holds an id, a blank and its 14-digit stamp. Here 5 has a stamp and 9 ends the
    // list without one, so 9 is cached with an empty stamp.
    ASSERT_EQ(app.LoadLMTMsToTranDB("5 20240102030405 9"), 0);
    EXPECT_EQ(CachedIds(app), (std::vector<std::string>{"5", "9"}));
    CString stamp;
    ASSERT_EQ(app.GoToRecord("5"), 0);
    app.GetCurrentLMTM(stamp);
    EXPECT_EQ(stamp, "20240102030405");
    ASSERT_EQ(app.GoToRecord("9"), 0);
    app.GetCurrentLMTM(stamp);
    EXPECT_EQ(stamp, "");
    CRTranRec* record = nullptr;
    // This pointer into the cache is used again after UpdateLocalAppDB below, so the checks also
    // rely on the update filling the same record object and not replacing it.
    ASSERT_EQ(app.GetCache()->GoToRecord("9", record), 0);
    record->GetRecordStatus(status);
    EXPECT_EQ(status, VREC_ID_ONLY);

    // Device values stored for a record give it the second status.
    CStringArray values;
    // One slot for each device row, empty unless set. Slot 6 is the row tagged MEMO, as the
    // GetField call below confirms.
    values.SetSize(vtables::kSchedule.deviceCount);
    values[6] = "memo text";
    ASSERT_EQ(app.UpdateLocalAppDB("9", values), 0);
    record->GetRecordStatus(status);
    EXPECT_EQ(status, VREC_VALUES);
    const char* memo = nullptr;
    record->GetField("MEMO", memo);
    EXPECT_STREQ(memo, "memo text");
}

TEST(Application, PCValuesOfTheCurrentRecord) {
    TestApplication app;
    ASSERT_EQ(app.AddNewRecord(""), 0);
    tagRFIELD value{};
    RFIELDTYPE type = RFT_STRING;
    char memo[] = "hello";
    value.pszVal = memo;
    ASSERT_EQ(app.SetField("MEMO", type, &value), 0);
    // A time span and an unknown field are refused; the old value stays.
    type = RFT_TIMESPAN;
    // Code 2 is the refusal. The later read of "hello" as a string shows that the refused calls
    // changed neither value nor type.
    EXPECT_EQ(app.SetField("MEMO", type, &value), 2);
    type = RFT_STRING;
    EXPECT_EQ(app.SetField("NOPE", type, &value), 2);

    tagRFIELD out{};
    RFIELDTYPE outType{};
    ASSERT_EQ(app.GetPCFieldData("MEMO", outType, out), 0);
    EXPECT_EQ(outType, RFT_STRING);
    EXPECT_STREQ(out.pszVal, "hello");
    // The text handed out is a separate copy, not the caller's buffer, and the receiver has to
    // release it with FreeQuenString.
    EXPECT_NE(out.pszVal, memo);
    FreeQuenString(out.pszVal);
    // A date field without a value; an unknown field leaves everything.
    ASSERT_EQ(app.GetPCFieldData("STDT", outType, out), 0);
    EXPECT_EQ(outType, RFT_DATE);
    EXPECT_EQ(out.date, VDATE_NONE);
    // 77 and RFT_BINARY are markers. The call returns 0 for an unknown field too, so untouched
    // output is the only sign that nothing was found.
    out.lVal = 77;
    outType = RFT_BINARY;
    EXPECT_EQ(app.GetPCFieldData("NOPE", outType, out), 0);
    EXPECT_EQ(out.lVal, 77);
    EXPECT_EQ(outType, RFT_BINARY);

    // The record size counts the texts of the rows that count.
    EXPECT_EQ(app.CheckRecordSize(6), 0);
    EXPECT_EQ(app.CheckRecordSize(5), 2);

    // Writing needs an add or an edit first.
    app.SetCheckMode();
    CString id, info;
    EXPECT_EQ(app.UpdateRecord(id, info), 2);

    // The first row of a PC table keeps what is set, as every other does.
    SetAppPath(qs::test::BinDir().c_str());
    CVInkNote ink;
    ASSERT_EQ(ink.AddNewRecord(""), 0);
    type = RFT_BOOL;
    value.lVal = 1;
    ASSERT_EQ(ink.SetField("S_CONFIDENTIAL1", type, &value), 0);
    // Clears the marker 77 left from above, so that the 1 read below can only come from the call.
    out.lVal = 0;
    ASSERT_EQ(ink.GetPCFieldData("S_CONFIDENTIAL1", outType, out), 0);
    EXPECT_EQ(outType, RFT_BOOL);
    EXPECT_EQ(out.bVal, 1);
}

TEST(Application, ScheduleTypeFromStartAndEnd) {
    COleDateTime day1, day2;
    day1.SetDateTime(2024, 3, 1, 9, 0, 0);
    day2.SetDateTime(2024, 3, 2, 0, 0, 0);
    struct Case {
        double start, end;   // 0: no value set
        int type;
    } cases[] = {
        {day1, day2, 2},
        {day1, static_cast<double>(day1) + 0.1, 1},
        {day1, VDATE_NONE, 1},
        {day1, 0, 2},   // no end value: day 0
    };
    // A new application for each case, since an ENDT set by one case would otherwise still stand
    // in the case that leaves it unset.
    for (const Case& c : cases) {
        TestApplication app;
        app.AddNewRecord("");
        tagRFIELD value{};
        RFIELDTYPE type = RFT_DATE;
        value.date = c.start;
        app.SetField("STDT", type, &value);
        // The second case adds 0.1 day, 2 hours 24 minutes, so 09:00 becomes 11:24 on the same day
        // and the type is 1. Midnight of the next day is already another day and gives 2.
        if (c.end != 0) {
            value.date = c.end;
            app.SetField("ENDT", type, &value);
        }
        int found = 0;
        EXPECT_EQ(app.FindScheduleType(found), 0);
        EXPECT_EQ(found, c.type) << c.start << " " << c.end;
    }
}

using DeviceApplication = vtrans_test::Connected;

TEST_F(DeviceApplication, RecordListAddAndDelete) {
    TestApplication app;
    app.SetProxy(&proxy);
    CString before;
    ASSERT_EQ(app.GetRecIdList(before), 0) << LastErrorText();
    // Starts at -1 so that a count the call failed to fill in cannot pass for an empty database.
    int count = -1;
    ASSERT_EQ(app.GetRecCount(count), 0);

    ASSERT_EQ(app.AddNewRecord(""), 0);
    tagRFIELD value{};
    RFIELDTYPE type = RFT_STRING;
    char memo[] = "dentist";
    value.pszVal = memo;
    ASSERT_EQ(app.SetField("MEMO", type, &value), 0);
    // The "x" makes sure that the 14 characters checked below were written by UpdateRecord.
    CString id, info = "x";
    ASSERT_EQ(app.UpdateRecord(id, info), 0) << LastErrorText();
    EXPECT_FALSE(id.IsEmpty());
    // The write hands back the stamp the record now bears, as the stamp
    // list reads it from the device.
    EXPECT_EQ(info.GetLength(), 14);
    CString stamps;
    ASSERT_EQ(app.GetLMTMList("", stamps), 0) << LastErrorText();
    EXPECT_NE(std::string(stamps.GetString()).find(std::string(id.GetString()) + " " + info.GetString() + " "),
              std::string::npos)
        << stamps.GetString();
    CString after;
    ASSERT_EQ(app.GetRecIdList(after), 0);
    // The parentheses make the search match a whole id: looking for "(3)" does not find "(13)".
    EXPECT_NE(std::string(after.GetString()).find("(" + std::string(id.GetString()) + ")"), std::string::npos);
    int countAfter = 0;
    app.GetRecCount(countAfter);
    EXPECT_EQ(countAfter, count + 1);

    ASSERT_EQ(app.DeleteRecord(id.GetString()), 0) << LastErrorText();
    app.GetRecCount(countAfter);
    EXPECT_EQ(countAfter, count);
}

TEST_F(DeviceApplication, CardMemoryThatIsMissing) {
    vtrans_test::StoreValue(VTRANS_PDA_KEY, "Memory", "card");
    // The setting still chooses the card while the simulated device has none. The choice and the
    // link id follow the setting alone; the missing card shows only when an operation reaches the
    // device, as 8231.
    sim->Configure([](devsim::Device& d) { d.hardware().cardInserted = false; });
    TestApplication app;
    app.SetProxy(&proxy);
    EXPECT_EQ(app.GetMemoryChoice(), VMEMORY_CARD);
    EXPECT_EQ(app.LinkDbId(), dbid::kSchedule + dbid::kCard);
    CString list;
    EXPECT_EQ(app.GetRecIdList(list), 8231);
    EXPECT_EQ(app.DeleteAllRecords(), 8231);
    EXPECT_EQ(app.DeleteRecord("1"), 8231);
    // Replaces the card choice in the registry, so it does not stay behind for code that reads the
    // setting later. The checks above are EXPECTs, which go on after a failure, so they do not
    // skip this line.
    StoreStrInRegistry(VTRANS_PDA_KEY, "Memory", "Main", win::HKEY_LOCAL_MACHINE);
}

TEST(InkNote, TitlesFromTheCreationTime) {
    struct Case {
        const char* created;
        const char* title;
    } cases[] = {
        {"20010203000500", "2001.02.03 12 05 AM.txt"},
        {"20010203123000", "2001.02.03 12 30 PM.txt"},
        {"20010203090700", "2001.02.03 09 07 AM.txt"},
        {"20010203234500", "2001.02.03 11 45 PM.txt"},
    };
    // The title turns the 24-hour stamp into a 12-hour clock and drops the seconds: hour 00
    // becomes 12 AM, 12 stays 12 PM, and 23 becomes 23 - 12 = 11 PM.
    for (const Case& c : cases) {
        CVInkNote ink;
        CStringArray values;
        // Slot 3 is the creation time and slot 4 the page text, whose four characters are the size
        // expected below.
        values.SetSize(vtables::kInkNote.deviceCount);
        values[3] = c.created;
        values[4] = "page";
        ASSERT_EQ(ink.UpdateLocalAppDB("7", values), 0);
        ASSERT_EQ(ink.GoToRecord("7"), 0);
        CString title;
        int size = 0;
        EXPECT_EQ(ink.GetTitle(title, size), 0);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(size, 4);
    }
    // An empty cache lists nothing; the ink note's listing and checks
    // trace under its own name, the report pad's listing not at all.
    TraceLines().clear();
    g_pfnLog = &TraceLine;
    g_bEnableLog = 1;
    // Built with the log already on, so a line of level 1 to 4 written by the constructor would
    // also fail the exact comparison below.
    CVInkNote empty;
    CPtrArray entries;
    EXPECT_EQ(empty.GetDirList(entries), 0);
    EXPECT_EQ(entries.GetSize(), 0);
    int fatal = 0;
    CStringArray errors, warnings;
    EXPECT_EQ(empty.IsOkToSetRecord(0, nullptr, errors, warnings, fatal), 0);
    EXPECT_EQ(empty.VerifyFields(), 0);
    CVReportPad pad;
    EXPECT_EQ(pad.GetDirList(entries), 0);
    // Switched off before the comparison and before the objects are destroyed, so neither adds
    // lines.
    g_bEnableLog = 0;
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{
                                "CVInkNote::GetDirList  Entry ...\n", "CVInkNote::GetDirList  Exit ...\n",
                                "Entry CVInkNote::IsOkToSetRecord() \n", "Entry CVInkNote::VerifyFields() \n",
                                "Entry CVInkNote::VerifyFields() second\n"}));

    // The common operations trace under the name of the application's
    // class: the address book's is the direct-link one.
    TraceLines().clear();
    // The SetMaxRecCount lines do not pass at level 4. The level goes back to 4 afterwards, as the
    // exact lists of other captures depend on it.
    g_nTraceLevel = 5;
    g_bEnableLog = 1;
    CVContacts contacts;
    contacts.SetMaxRecCount(3);
    empty.SetMaxRecCount(3);
    g_bEnableLog = 0;
    g_nTraceLevel = 4;
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"CVRecApplication::SetMaxRecCount 3 set\n",
                                                      "CVApplication::SetMaxRecCount 3 set\n"}));
}

TEST(ReportPad, TitlesFromTheFirstLine) {
    SetAppPath(qs::test::BinDir().c_str());
    struct Case {
        const char* page;
        const char* created;
        const char* title;
    } cases[] = {
        {"Meeting\tRoom 4\rmore", "", "Room 4.txt"},
        {"\rsecond line", "20001009130700", "Vorlen ReportPad data 2000.10.09 01 07 PM.txt"},
        {"", "", "Vorlen ReportPad data 0000000042.txt"},
        {"1234567890123456789012345678901234567890", "", "123456789012345678901234567890.txt"},
        // A double-byte character that would cross the limit stays out whole.
        {"12345678901234567890123456789\x82\xA0xyz", "", "12345678901234567890123456789.txt"},
    };
    // The first line ends at "\r", and in the first case the title is what follows its tab. With
    // an empty first line the creation time serves, and without that the record id padded to ten
    // digits, 42 giving 0000000042. The limit is 30 bytes: 29 digits and a two-byte character make
    // 31, so the title stops at 29.
    for (const Case& c : cases) {
        CVReportPad pad;
        CStringArray values;
        values.SetSize(vtables::kReportPad.deviceCount);
        values[3] = c.created;
        values[5] = c.page;
        ASSERT_EQ(pad.UpdateLocalAppDB("42", values), 0);
        ASSERT_EQ(pad.GoToRecord("42"), 0);
        CString title;
        // Not 0, because the empty page expects 0 and an unset size would go unnoticed.
        int size = -1;
        EXPECT_EQ(pad.GetTitle(title, size), 0);
        EXPECT_EQ(title, c.title) << c.page;
        // The size is that of the whole page in bytes, not of the shortened title: the page of 40
        // digits reports 40.
        EXPECT_EQ(size, static_cast<int>(std::strlen(c.page)));
    }
    EXPECT_EQ(TruncateMbcs("ab", 5), "ab");
    // The pair \x82\xA0 is one character, so a limit of 2 would split it and only "a" is left; a
    // limit of 3 holds both bytes.
    EXPECT_EQ(TruncateMbcs("a\x82\xA0", 2), "a");
    EXPECT_EQ(TruncateMbcs("a\x82\xA0", 3), "a\x82\xA0");
}

TEST_F(DeviceApplication, InkNoteFromATextFileAndBack) {
    const std::string folder = qs::test::MakeTempDir("ink");
    const std::string source = folder + "\\note.txt", back = folder + "\\back.txt";
    {
        // Binary mode here and in the read below keeps "\r\n" as two bytes, so the comparison sees
        // exactly what crossed. The file is closed before PutFile opens it, which also writes out
        // the buffered text.
        FILE* file = win::OpenCrtFile(source.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("first line\r\nsecond", file);
        std::fclose(file);
    }
    CVInkNote ink;
    ink.SetProxy(&proxy);
    CString id;
    ASSERT_EQ(ink.PutFile(source.c_str(), "note.txt", id), 0) << LastErrorText();
    ASSERT_FALSE(id.IsEmpty());
    CString ids;
    ASSERT_EQ(ink.GetRecIdList(ids), 0);
    ASSERT_EQ(ink.LoadRecIdsToTranDB(ids.GetString()), 0);
    ASSERT_EQ(ink.GetFile(id.GetString(), back.c_str()), 0) << LastErrorText();
    FILE* file = win::OpenCrtFile(back.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Zero-filled and read with one byte to spare, so the text stays terminated for the string
    // comparison.
    char text[64] = {};
    std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    EXPECT_STREQ(text, "first line\r\nsecond");

    CPtrArray entries;
    ASSERT_EQ(ink.GetDirList(entries), 0);
    ASSERT_GE(entries.GetSize(), 1);
    for (int i = 0; i < entries.GetSize(); ++i) {
        auto* entry = static_cast<tagVDIRENTRY*>(entries[i]);
        EXPECT_STREQ(entry->szType, "TXT");
        // The listing gives no size; -1 stands in its place.
        EXPECT_EQ(entry->nSize, -1);
        // The array holds bare pointers and does not free them, so each entry has to be released
        // by the caller.
        FreeVDirEntry(entry);
    }
}

// The listing reads only the stamp and the creation time; each page's text
// is still fetched whole afterwards, and a first line becomes a title that
// stays a plain file name.
TEST_F(DeviceApplication, ReportPadsListedThenFetchedKeepTheirText) {
    sim->Configure([](devsim::Device& d) {
        const std::string page = "..\\..\\win:ini\rsecond";
        // A failed ASSERT in this lambda leaves only the lambda; the test itself would go on. The
        // device text breaks lines with "\r" alone.
        ASSERT_EQ(d.AddRecord(8, {{"MEMO", std::vector<uint8_t>(page.begin(), page.end())}}), 0);
    });
    CVReportPad pad;
    pad.SetProxy(&proxy);
    CString ids;
    ASSERT_EQ(pad.GetRecIdList(ids), 0) << LastErrorText();
    // GetDirList lists what the cache holds, so the ids have to be loaded first.
    ASSERT_EQ(pad.LoadRecIdsToTranDB(ids.GetString()), 0);
    CPtrArray entries;
    ASSERT_EQ(pad.GetDirList(entries), 0) << LastErrorText();
    const std::string folder = qs::test::MakeTempDir("pads");
    // Keyed by title, so the comparison does not depend on the order of the listing.
    std::map<std::string, std::string> pages;   // title -> text fetched
    for (int i = 0; i < entries.GetSize(); ++i) {
        auto* entry = static_cast<tagVDIRENTRY*>(entries[i]);
        const std::string path = folder + "\\page" + std::to_string(i) + ".txt";
        EXPECT_EQ(pad.GetFile(entry->pszName, path.c_str()), 0) << LastErrorText();
        FILE* file = win::OpenCrtFile(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char text[128] = {};
        std::fread(text, 1, sizeof(text) - 1, file);
        std::fclose(file);
        // The map copies both texts, which has to happen before the entry is freed on the next
        // line.
        pages[entry->pszTitle] = text;
        FreeVDirEntry(entry);
    }
    // Each "\r" of the device comes back as "\r\n" in the file. In the title each backslash and
    // the colon become an underscore, while the dots stay because the name has other characters
    // too.
    EXPECT_EQ(pages, (std::map<std::string, std::string>{
                         {"Milk.txt", "Milk\r\nBread\r\nCoffee"},
                         {"Garden shed, new bicycle.txt", "Garden shed, new bicycle"},
                         {".._.._win_ini.txt", "..\\..\\win:ini\r\nsecond"},
                     }));
    // Titles from any device text: forbidden characters, control bytes,
    // dots alone; double-byte characters whose second byte is a backslash
    // stay whole.
    EXPECT_EQ(CleanTitle("a/b\\c:d*e?f\"g<h>i|j\tk"), "a_b_c_d_e_f_g_h_i_j_k");
    EXPECT_EQ(CleanTitle(".."), "__");
    // An empty text still yields a usable name of one character.
    EXPECT_EQ(CleanTitle(""), "_");
    EXPECT_EQ(CleanTitle("\x83\x5C.txt"), "\x83\x5C.txt");
}

}  // namespace
