// The translator, application, field, pair and link tables, and the shape
// every engine table shares.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "qssync/tables.h"
#include "qsutil/lasterror.h"
#include "support/sync_test.h"

namespace fs = std::filesystem;
using qssync_test::MakeDataFolder;
using qssync_test::TablePath;

namespace {

// Runs the engine's table classes against real table files in a data folder and checks what rows,
// keys, indexes and cursors hold afterwards. Fixture tests get their folder in SetUp and open
// tables in it by stem. From there they follow one pattern: SetIndex chooses the order, Seek takes
// the number of keys and then the keys themselves, and the getters read the row the cursor stands
// on. A change to an existing row goes between Edit and Update. The Setup tests work without the
// fixture and check how a whole folder of tables is made, by library call and by command-line
// tool.
class TablesTest : public ::testing::Test {
protected:
    void SetUp() override { folder = MakeDataFolder(); }
    // Runs once the test body has returned, so the tables declared there are already destroyed
    // when the database system is closed. A failure here is charged to the test that just ran.
    void TearDown() override { EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS); }

    // ASSERT_EQ needs a void function and, on failure, returns from this helper only. The calling
    // test still goes on to its next line, so the stem in the message is what tells which table
    // did not open.
    template <class Table>
    void OpenTable(Table& table, const char* stem) {
        ASSERT_EQ(table.Open(TablePath(folder, stem).c_str(), 0x44), RRET_SUCCESS) << stem;
    }
    std::string folder;
};

TEST_F(TablesTest, NewKeysAreTheHighestKeyPlusOne) {
    // Each case adds rows, deletes some keys, and expects the next key.
    struct Case {
        const char* what;
        int rows;
        std::vector<int> deleted;
        // With 7 rows and 1, 2, 3 and 5 deleted, keys 4, 6 and 7 remain and the next is 8: gaps
        // are not filled. With 7 deleted the highest left is 6, so 7 is given out a second time.
        int expected;
    } cases[] = {
        {"empty table", 0, {}, 1},
        {"lower keys deleted", 7, {1, 2, 3, 5}, 8},
        {"the highest key deleted is used again", 7, {7}, 7},
    };
    for (const Case& c : cases) {
        // Each case has to start from empty tables, since the loop below expects its first key to
        // be 1. The fixture's own folder is not used here.
        std::string data = MakeDataFolder("keys");
        CRTransInfoDB translators;
        CRAppDB apps;
        ASSERT_EQ(translators.Open(TablePath(data, "TransInfo").c_str(), 0x44), RRET_SUCCESS);
        ASSERT_EQ(apps.Open(TablePath(data, "App").c_str(), 0x44), RRET_SUCCESS);
        for (int i = 1; i <= c.rows; ++i) {
            int id = 0;
            ASSERT_EQ(translators.AddTranslator(0x10, "Trans", "Trans.dll", id), RRET_SUCCESS);
            ASSERT_EQ(id, i);
            // The variable id goes in as the translator's key and receives the application's key,
            // so the check after it holds only while both tables count in step.
            ASSERT_EQ(apps.AddApplication(id, 2, "App", "Application", "app.ico", id), RRET_SUCCESS);
            ASSERT_EQ(id, i);
        }
        // The list names keys, not positions. That works because the rows above were checked to
        // carry the keys 1 to rows without a gap.
        for (int key : c.deleted) {
            ASSERT_EQ(translators.SetIndex("TransId"), RRET_SUCCESS);
            ASSERT_EQ(translators.Seek(1, key), RRET_SUCCESS);
            ASSERT_EQ(translators.Delete(), RRET_SUCCESS);
            ASSERT_EQ(apps.SetIndex("AppId"), RRET_SUCCESS);
            ASSERT_EQ(apps.Seek(1, key), RRET_SUCCESS);
            ASSERT_EQ(apps.Delete(), RRET_SUCCESS);
        }
        int transId = 0, appId = 0;
        // Both type values have their top bit set, so a type cut to fewer than 32 bits in the
        // table would not read back equal.
        ASSERT_EQ(translators.AddTranslator(0xFFFFFFFFu, "Last", "Last.dll", transId), RRET_SUCCESS);
        ASSERT_EQ(apps.AddApplication(3, 0x80000000u, "Name", nullptr, appId), RRET_SUCCESS);
        EXPECT_EQ(transId, c.expected) << c.what;
        EXPECT_EQ(appId, c.expected) << c.what;

        // The new rows are current and hold what was given.
        uint32_t type = 0;
        CString text;
        ASSERT_EQ(translators.GetTranslatorType(type), RRET_SUCCESS);
        EXPECT_EQ(type, 0xFFFFFFFFu);
        ASSERT_EQ(translators.GetModulePath(text), RRET_SUCCESS);
        EXPECT_EQ(text, "Last.dll");
        ASSERT_EQ(apps.GetAppType(type), RRET_SUCCESS);
        EXPECT_EQ(type, 0x80000000u);
        ASSERT_EQ(apps.GetDisplayName(text), RRET_SUCCESS);
        EXPECT_EQ(text, "") << "a null text is written empty";
        int id = 0;
        ASSERT_EQ(apps.GetTranslatorId(id), RRET_SUCCESS);
        EXPECT_EQ(id, 3);
    }
}

TEST_F(TablesTest, PairsInTheirThreeForms) {
    CRAppTupleDB tuples;
    OpenTable(tuples, "AppTuple");
    ASSERT_EQ(tuples.AddAppTuple(1, 2), RRET_SUCCESS);
    ASSERT_EQ(tuples.AddAppTuple(3, 4, "DefLink_3_4.dat"), RRET_SUCCESS);
    ASSERT_EQ(tuples.AddAppTuple(5, 6, "DefLink_5_6.dat", "Link_5_6.dat"), RRET_SUCCESS);

    struct Case {
        int src, dst;
        const char* defLink;
        const char* curLink;
        // Expected to be 1 just for the pair added without a default link file. Naming that file
        // turns it to 0, with or without a current link file.
        int doDefMapGen;
    } cases[] = {{1, 2, "", "", 1}, {3, 4, "DefLink_3_4.dat", "", 0}, {5, 6, "DefLink_5_6.dat", "Link_5_6.dat", 0}};
    // This index leads with the destination, so Seek below gets dst before src. Given the other
    // way round, the seek for pair (1, 2) would look for destination 1, which no row has.
    ASSERT_EQ(tuples.SetIndex("DstAppId_SrcAppId"), RRET_SUCCESS);
    for (const Case& c : cases) {
        ASSERT_EQ(tuples.Seek(2, c.dst, c.src), RRET_SUCCESS);
        CString defLink, curLink;
        // The starting values RSS_NORMAL and -1 match no expectation below, so a getter that
        // reports success without writing anything is noticed.
        RSYNCSTATUS status = RSS_NORMAL;
        int gen = -1;
        ASSERT_EQ(tuples.GetDefLinkFileName(defLink), RRET_SUCCESS);
        ASSERT_EQ(tuples.GetCurLinkFileName(curLink), RRET_SUCCESS);
        ASSERT_EQ(tuples.GetSyncStatus(status), RRET_SUCCESS);
        ASSERT_EQ(tuples.GetDoDefMapGenStatus(gen), RRET_SUCCESS);
        EXPECT_EQ(defLink, c.defLink);
        EXPECT_EQ(curLink, c.curLink);
        EXPECT_EQ(status, RSS_FULL_SYNC) << "a new pair needs a full synchronisation";
        EXPECT_EQ(gen, c.doDefMapGen);
    }

    // Only the low byte of the generation flag is kept.
    for (auto [set, expected] : {std::pair{256, 0}, std::pair{1, 1}, std::pair{0x1FF, 0xFF}}) {
        // The cursor still stands on the last pair sought, (5, 6), and stays there after Update,
        // so no new seek is needed. 256 is 0x100 with an empty low byte and reads back as 0,
        // although it is not zero; 0x1FF reads back as 255.
        ASSERT_EQ(tuples.Edit(), RRET_SUCCESS);
        ASSERT_EQ(tuples.SetDoDefMapGenStatus(set), RRET_SUCCESS);
        ASSERT_EQ(tuples.Update(), RRET_SUCCESS);
        int gen = -1;
        ASSERT_EQ(tuples.GetDoDefMapGenStatus(gen), RRET_SUCCESS);
        EXPECT_EQ(gen, expected) << set;
    }
}

TEST_F(TablesTest, FieldsKeepTheirWholeDisplayOrderAndOnlyExistingFieldsChange) {
    CRAppFieldDB fields;
    OpenTable(fields, "AppFld");
    // As signed 16-bit numbers 65535 and 32768 would be -1 and -32768 and would sort before 0.
    // Fields F0 to F3 get these orders in turn, so the order of adding differs from the display
    // order.
    const unsigned short orders[] = {65535, 0, 32768, 7};
    for (int i = 0; i < 4; ++i) {
        std::string id = "F" + std::to_string(i), name = "Field " + std::to_string(i);
        // The field info holds pointers into id and name, so both strings must live until AddField
        // has returned.
        tagRFIELDINFO info{id.data(), name.data(), RFT_STRING, 0x80000001u, orders[i]};
        ASSERT_EQ(fields.AddField(1, 2, info), RRET_SUCCESS);
    }
    // The walk in display order sees 65535 last: it is stored as 65535, not -1.
    ASSERT_EQ(fields.SetIndex("AppId_LinkAppId_DisplayOrder"), RRET_SUCCESS);
    std::vector<unsigned short> walked;
    // Two of the index's three keys pick the pair, and the third sets the order of the walk. The
    // loop ends at the first result other than success; a walk cut short shows up as a shorter
    // list in the comparison.
    for (RRETURNCODE rc = fields.Seek(2, 1, 2); rc == RRET_SUCCESS; rc = fields.SeekNext()) {
        unsigned short order = 0;
        ASSERT_EQ(fields.GetDisplayOrder(order), RRET_SUCCESS);
        walked.push_back(order);
    }
    EXPECT_EQ(walked, (std::vector<unsigned short>{0, 7, 32768, 65535}));
    // Only the low 16 bits of the column are an order.
    ASSERT_EQ(fields.Seek(3, 1, 2, 65535), RRET_SUCCESS);
    ASSERT_EQ(fields.Edit(), RRET_SUCCESS);
    // Written through the general setter because the order in the field info is an unsigned short
    // and could not hold the value. 0x12345 keeps its low 16 bits, 0x2345.
    ASSERT_EQ(fields.SetField("DisplayOrder", 0x12345), RRET_SUCCESS);
    ASSERT_EQ(fields.Update(), RRET_SUCCESS);
    unsigned short order = 0;
    ASSERT_EQ(fields.GetDisplayOrder(order), RRET_SUCCESS);
    EXPECT_EQ(order, 0x2345);

    // A change reaches all but the id; a field that is not there changes nothing.
    std::string id = "F1", name = "Renamed", missing = "F9";
    // F1 was added as a string field with flags 0x80000001 and order 0, so every member besides
    // the id differs from the stored row.
    tagRFIELDINFO changed{id.data(), name.data(), RFT_DATE, 4, 9};
    ASSERT_EQ(fields.ModifyField(1, 2, changed), RRET_SUCCESS);
    CString readName, readId;
    RFIELDTYPE type{};
    uint32_t flags = 0;
    ASSERT_EQ(fields.SetIndex("AppId_LinkAppId_FieldId"), RRET_SUCCESS);
    ASSERT_EQ(fields.Seek(3, 1, 2, "F1"), RRET_SUCCESS);
    ASSERT_EQ(fields.GetFieldName(readName), RRET_SUCCESS);
    ASSERT_EQ(fields.GetFieldType(type), RRET_SUCCESS);
    ASSERT_EQ(fields.GetFieldFlags(flags), RRET_SUCCESS);
    ASSERT_EQ(fields.GetDisplayOrder(order), RRET_SUCCESS);
    EXPECT_EQ(readName, "Renamed");
    EXPECT_EQ(type, RFT_DATE);
    EXPECT_EQ(flags, 4u);
    EXPECT_EQ(order, 9);
    changed.pszFieldId = missing.data();
    EXPECT_EQ(fields.ModifyField(1, 2, changed), RRET_END_OF_RECORDS);
    EXPECT_EQ(fields.DeleteField(1, 2, "F9"), RRET_END_OF_RECORDS);
    // The pair is ordered: F1 belongs to application 1 as linked with 2, and nothing is found
    // under (2, 1).
    EXPECT_EQ(fields.DeleteField(2, 1, "F1"), RRET_END_OF_RECORDS);
    ASSERT_EQ(fields.DeleteField(1, 2, "F1"), RRET_SUCCESS);
    int count = 0;
    ASSERT_EQ(fields.GetRecordCount(count), RRET_SUCCESS);
    // Four fields were added and one delete succeeded, so the refused change and the two refused
    // deletes neither added nor removed a row.
    EXPECT_EQ(count, 3);
}

TEST_F(TablesTest, LinkTablesAreMadeClosedAndWalkedInLinkOrder) {
    const std::string path = folder + "/Link_1_2.dat";
    CRLinkDB links;
    ASSERT_EQ(links.Create(path.c_str(), 2), RRET_SUCCESS);
    EXPECT_TRUE(fs::exists(folder + "/Link_1_2.idx"));
    int count = 0;
    EXPECT_EQ(links.GetRecordCount(count), RRET_FAILURE) << "Create leaves the table closed";

    ASSERT_EQ(links.Open(path.c_str(), 0x44), RRET_SUCCESS);
    // Last goes in before First, so the walk below gives First at the front only if the index
    // orders by link order and not by time of adding.
    ASSERT_EQ(links.AddLink("Name", "Last", 2, "[SP]"), RRET_SUCCESS);
    ASSERT_EQ(links.AddLink("Name", "First", 1, nullptr), RRET_SUCCESS);
    ASSERT_EQ(links.AddLink("Phone", "Tel", -1, ""), RRET_SUCCESS);

    ASSERT_EQ(links.SetIndex("SrcFieldId_LinkOrder"), RRET_SUCCESS);
    std::vector<std::string> walked;
    // Only the first of the index's two keys is given, which limits the walk to the links of Name
    // and leaves the Phone link out.
    for (RRETURNCODE rc = links.Seek(1, "Name"); rc == RRET_SUCCESS; rc = links.SeekNext()) {
        CString dst, separator;
        ASSERT_EQ(links.GetDstFieldId(dst), RRET_SUCCESS);
        ASSERT_EQ(links.GetSeparator(separator), RRET_SUCCESS);
        walked.push_back(std::string(dst.GetString()) + "|" + separator.GetString());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"First|", "Last|[SP]"}));
    for (const char* index : {"SrcFieldId_DstFieldId", "DstFieldId_SrcFieldId", "DstFieldId_LinkOrder"})
        EXPECT_EQ(links.SetIndex(index), RRET_SUCCESS) << index;
    // The loop above ends with DstFieldId_LinkOrder selected, so the single key here is a
    // destination field. Reordering that list would change what this seek looks for.
    ASSERT_EQ(links.Seek(1, "Tel"), RRET_SUCCESS);
    int order = 0;
    ASSERT_EQ(links.GetLinkOrder(order), RRET_SUCCESS);
    EXPECT_EQ(order, -1);
}

TEST_F(TablesTest, NoEngineTableIsCreatedWithALayoutOfTheCallersOwn) {
    // Held through the base class so that one loop makes the same call on every table type. A new
    // engine table needs its line here to be covered.
    std::vector<std::unique_ptr<CRDataBase>> tables;
    tables.push_back(std::make_unique<CRTransInfoDB>());
    tables.push_back(std::make_unique<CRAppDB>());
    tables.push_back(std::make_unique<CRAppFieldDB>());
    tables.push_back(std::make_unique<CRAppTupleDB>());
    tables.push_back(std::make_unique<CRLinkDB>());
    tables.push_back(std::make_unique<CRErrorDB>());
    tables.push_back(std::make_unique<CRFileSysDB>());
    tables.push_back(std::make_unique<CRSyncStatusDB>());
    tables.push_back(std::make_unique<CRConflictDB>());
    tables.push_back(std::make_unique<CRDelConfirmDB>());
    CRDBSchema schema;
    schema.AddField("A", RFT_INTEGER);
    const std::string path = folder + "/Mine.dat";
    for (auto& table : tables) {
        // Cleared in each round, so the error number checked below comes from this table and not
        // from the one before.
        ClearLastQuenError();
        EXPECT_EQ(table->Create(path.c_str(), schema, 2), RRET_NOT_SUPPORTED);
        EXPECT_EQ(GetLastQuenError(), QERR_DB_NOT_SUPPORTED);
    }
    EXPECT_FALSE(fs::exists(path));
    // Without a layout only a link table can be made.
    CRAppDB apps;
    // The same two-argument call succeeds on CRLinkDB in the link table test.
    EXPECT_EQ(apps.Create(path.c_str(), 2), RRET_NOT_SUPPORTED);
}

TEST_F(TablesTest, CopiesAreCursorsOfTheirOwn) {
    CRAppDB apps;
    OpenTable(apps, "App");
    int id = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(apps.AddApplication(1, 1, "A", "A", id), RRET_SUCCESS);
    ASSERT_EQ(apps.SetIndex("AppId"), RRET_SUCCESS);
    ASSERT_EQ(apps.Seek(1, 2), RRET_SUCCESS);
    // Copied after the seek, so copy and assigned both start on key 2. One then moves on to 3, the
    // other back to 1, and the original must still read 2.
    CRAppDB copy(apps);
    // Declared first and assigned on the next line, so that the assignment operator is used and
    // not the copy constructor again.
    CRAppDB assigned;
    assigned = apps;
    ASSERT_EQ(copy.MoveNext(), RRET_SUCCESS);
    ASSERT_EQ(assigned.MovePrev(), RRET_SUCCESS);
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(apps.GetAppId(a), RRET_SUCCESS);
    ASSERT_EQ(copy.GetAppId(b), RRET_SUCCESS);
    ASSERT_EQ(assigned.GetAppId(c), RRET_SUCCESS);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(c, 1);
}

TEST(Setup, MakesEveryTableOnceAndKeepsExistingOnes) {
    std::string folder = MakeDataFolder("setup");
    const char* stems[] = {"TransInfo", "App", "AppFld", "AppTuple", "Error",
                           "SyncStatus", "Conflict", "DelConfirm", "FileSys"};
    for (const char* stem : stems) {
        CRDataBase table;
        EXPECT_EQ(table.Open(TablePath(folder, stem).c_str(), 0x44), RRET_SUCCESS) << stem;
    }
    CRFileSysDB files;
    ASSERT_EQ(files.Open(TablePath(folder, "FileSys").c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(files.SetIndex("EntryId"), RRET_SUCCESS);
    ASSERT_EQ(files.Seek(1, 1), RRET_SUCCESS) << "the root entry";
    int parent = -1, level = -1;
    ASSERT_EQ(files.GetField("ParentId", parent), RRET_SUCCESS);
    ASSERT_EQ(files.GetField("Level", level), RRET_SUCCESS);
    EXPECT_EQ(parent, 0);
    EXPECT_EQ(level, 0);
    // Closed before the same files are made again below.
    files.Close();

    // A second run keeps the tables, unless told to replace them.
    EXPECT_EQ(CreateQuenSyncTables(folder.c_str(), 0), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_CUSTOM_TEXT);
    // The last argument decides: with 0 existing tables make the call fail, with 1 they are
    // replaced.
    EXPECT_EQ(CreateQuenSyncTables(folder.c_str(), 1), RRET_SUCCESS);
    // There is no fixture here, so the close that TearDown does for the other tests has to be done
    // by hand.
    EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
}

TEST(Setup, TheToolMakesTheTablesOfAFolder) {
    std::string folder = qs::test::MakeTempDir("tool");
    std::string tool = qs::test::BinDir() + "/qssync-setup";
    auto run = [&](const std::string& arguments) {
        // system() gives a wait status, not an exit code, and WEXITSTATUS is valid only if
        // WIFEXITED holds. -1 stands for any other ending and matches none of the codes expected
        // below. The tool's error output is discarded.
        int status = std::system((tool + " " + arguments + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run(""), 2) << "usage";
    // The single quotes keep a folder path with spaces together as one argument for the shell.
    EXPECT_EQ(run("'" + folder + "'"), 0);
    EXPECT_TRUE(fs::exists(folder + "/DelConfirm.idx"));
    EXPECT_EQ(run("'" + folder + "'"), 1) << "existing tables are kept";
    EXPECT_EQ(run("--replace '" + folder + "'"), 0);
}

}  // namespace
