/*
 * Drives CRDataBase cursors over real table files in temporary directories and compares what they
 * return with row lists worked out by hand or read another way. The fixture starts the database
 * layer, creates an empty table and closes both again, so a test begins with no rows. Column C
 * serves as the row's label: the helpers add rows and return the C values a walk reaches, in
 * order. Second cursors, separately opened connections and plain SQLite calls show what others see
 * of a write. The layer has to be started before a table is made or opened, and its cursors closed
 * before it is shut down.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qsdb/database.h"
#include "qsutil/lasterror.h"

namespace fs = std::filesystem;

namespace {

// A table of every column kind: A int, B text, C int, D byte, E double.
RRETURNCODE CreateSample(CRDataBase& table, const std::string& path) {
    // Three indexes serve the tests: A_B_C for searches with one to three keys, and B and C for
    // single-column orders. D and E are in no index, so a change to them leaves a row's place in
    // the order alone.
    CRDBSchema schema;
    schema.AddField("A", RFT_INTEGER);
    schema.AddField("B", RFT_STRING, 100);
    schema.AddField("C", RFT_INTEGER);
    schema.AddField("D", RFT_BOOL);
    schema.AddField("E", RFT_DOUBLE);
    schema.AddIndex("A_B_C", "A+B+C");
    schema.AddIndex("B", "B");
    schema.AddIndex("C", "C");
    return table.Create(path.c_str(), schema, 2);
}

// D and E are not set, so they hold their defaults. An ASSERT that fails here leaves this helper
// but not the calling test, which goes on without the row.
void AddRow(CRDataBase& table, int a, const char* b, int c) {
    ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("A", a), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("B", b), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("C", c), RRET_SUCCESS);
    ASSERT_EQ(table.Update(), RRET_SUCCESS);
}

// A failed read is reported and gives -1, a label AddRow's callers do not use. EXPECT is needed
// because ASSERT cannot stand in a function that returns a value.
int ReadC(CRDataBase& table) {
    int c = -1;
    EXPECT_EQ(table.GetField("C", c), RRET_SUCCESS);
    return c;
}

// The C column of every row a walk reaches, from Seek then SeekNext.
std::vector<int> SeekAll(CRDataBase& table, int nKeys, const CRDBKey& k1, const CRDBKey& k2 = CRDBKey(),
                         const CRDBKey& k3 = CRDBKey()) {
    // The walk stops at whatever is not RRET_SUCCESS, so a search that fails and one that finds no
    // row both give an empty list. Tests that care about the difference call Seek themselves.
    std::vector<int> seen;
    for (RRETURNCODE rc = table.Seek(nKeys, k1, k2, k3); rc == RRET_SUCCESS; rc = table.SeekNext())
        seen.push_back(ReadC(table));
    return seen;
}

// Follows the cursor's current index, or insertion order when none is set. It leaves the cursor
// past the last row, so a test has to move it again before using a current row.
std::vector<int> WalkAll(CRDataBase& table) {
    std::vector<int> seen;
    for (RRETURNCODE rc = table.MoveFirst(); rc == RRET_SUCCESS; rc = table.MoveNext()) seen.push_back(ReadC(table));
    return seen;
}

// Cursors local to a test body are gone before TearDown runs, which leaves the fixture's own table
// to be closed. That matters because CloseDBMS fails while a cursor is open.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // InitDBMS has to come first: a Create before it fails with QERR_DB_NOT_INITIALISED. If
        // this line fails, ASSERT ends SetUp and the test body is not run.
        ASSERT_EQ(CRDataBase::InitDBMS(), RRET_SUCCESS);
        dir = qs::test::MakeTempDir("db");
        path = dir + "/Sample.dat";
        ASSERT_EQ(CreateSample(table, path), RRET_SUCCESS);
    }
    void TearDown() override {
        // Closing comes before CloseDBMS, which refuses open cursors. A test may have closed the
        // table already, since a second Close also succeeds.
        table.Close();
        EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
    }
    std::string dir, path;
    CRDataBase table;
};

TEST_F(TableTest, SeeksFollowIndexOrderWithTiesInInsertionOrder) {
    // C numbers the rows in the order they are added.
    struct Row {
        int a;
        const char* b;
    };
    // The rows with A = 1 are 1, 2, 3, 5, 6 and 7, with texts b, B, a, ab, 0x81 0x40 and a. Byte
    // order puts them as 2, 3, 7, 5, 1, 6, the first expected list. The byte 0x81 has to sort
    // after the letters, so a comparison by signed char would put row 6 first.
    const Row rows[] = {{2, "x"}, {1, "b"}, {1, "B"}, {1, "a"}, {2, "x"}, {1, "ab"}, {1, "\x81\x40"}, {1, "a"}, {3, ""}};
    for (int i = 0; i < 9; ++i) AddRow(table, rows[i].a, rows[i].b, i);

    ASSERT_EQ(table.SetIndex("A_B_C"), RRET_SUCCESS);
    // Keys beyond nKeys stay empty and take no part in the search. With three keys, C has to match
    // too: of the rows (1, "a"), C = 7 finds the second and C = 6 finds none, as they hold 3 and
    // 7.
    struct Case {
        int nKeys;
        CRDBKey k1, k2, k3;
        std::vector<int> expected;
    } cases[] = {
        // Texts byte by byte: "B" < "a" < "ab" < "b" < 0x81 0x40; equal rows in insertion order.
        {1, 1, {}, {}, {2, 3, 7, 5, 1, 6}},
        {1, 2, {}, {}, {0, 4}},
        {2, 1, "a", {}, {3, 7}},
        {2, 2, "x", {}, {0, 4}},
        {2, 3, "", {}, {8}},
        {2, 1, "\x81\x40", {}, {6}},
        {3, 1, "a", 7, {7}},
        {3, 1, "a", 6, {}},
        {1, 4, {}, {}, {}},
        {2, 1, "A", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SeekAll(table, c.nKeys, c.k1, c.k2, c.k3), c.expected) << c.nKeys;

    // A whole walk in another index, and without one in insertion order.
    ASSERT_EQ(table.SetIndex("B"), RRET_SUCCESS);
    // In A_B_C the C column already separates rows with equal A and B. This index holds B alone,
    // so 3 before 7 and 0 before 4 are true ties, settled by insertion order.
    EXPECT_EQ(WalkAll(table), (std::vector<int>{8, 2, 3, 7, 5, 1, 0, 4, 6}));
    std::vector<int> backwards;
    for (RRETURNCODE rc = table.MoveLast(); rc == RRET_SUCCESS; rc = table.MovePrev()) backwards.push_back(ReadC(table));
    // The exact reverse of the forward walk, ties included: 4 now comes before 0 and 7 before 3.
    EXPECT_EQ(backwards, (std::vector<int>{6, 4, 0, 1, 5, 7, 3, 2, 8}));
    // An index belongs to the cursor and not to the table: this one opens the same files and sets
    // none, so the order chosen on the other cursor does not reach it.
    CRDataBase plain;
    ASSERT_EQ(plain.Open(path.c_str(), 0x44), RRET_SUCCESS);
    EXPECT_EQ(WalkAll(plain), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(TableTest, SearchesThatCannotBeMadeFail) {
    AddRow(table, 1, "a", 1);
    EXPECT_EQ(table.Seek(1, 1), RRET_FAILURE) << "no index set";
    EXPECT_EQ(GetLastQuenError(), QERR_DB_INDEX);
    EXPECT_EQ(table.SetIndex("Nope"), RRET_FAILURE);
    ASSERT_EQ(table.SetIndex("A_B_C"), RRET_SUCCESS);
    // The cases in turn: no key, more keys than the index's three columns, a second key counted
    // but left empty, a text for the number column A, and a number for the text column B.
    struct Case {
        int nKeys;
        CRDBKey k1, k2;
    } cases[] = {{0, 1, {}}, {4, 1, "a"}, {2, 1, {}}, {1, "1", {}}, {2, 1, 2}};
    for (const Case& c : cases) {
        // Clears the code the previous failure left, so that a Seek which failed without setting
        // one would be noticed.
        ClearLastQuenError();
        EXPECT_EQ(table.Seek(c.nKeys, c.k1, c.k2), RRET_FAILURE) << c.nKeys;
        EXPECT_EQ(GetLastQuenError(), QERR_DB_KEY);
    }
    // The refused searches left nothing to continue, so this is a failure. After a search that was
    // made but found no row, SeekNext gives RRET_END_OF_RECORDS instead.
    EXPECT_EQ(table.SeekNext(), RRET_FAILURE) << "no search made";
}

TEST_F(TableTest, UnsignedKeysMatchValuesStoredThroughTheIntForm) {
    // A number column reads back as a 32-bit int, so 0xFFFFFFF0 is the same value as -16. The
    // unsigned forms of SetField, GetField and Seek have to agree on that conversion: a key
    // compared as 4294967280 would not find a row holding -16.
    ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("C", uint32_t{0xFFFFFFF0u}), RRET_SUCCESS);
    ASSERT_EQ(table.Update(), RRET_SUCCESS);
    uint32_t read = 0;
    ASSERT_EQ(table.GetField("C", read), RRET_SUCCESS);
    EXPECT_EQ(read, 0xFFFFFFF0u);
    ASSERT_EQ(table.SetIndex("C"), RRET_SUCCESS);
    EXPECT_EQ(table.Seek(1, uint32_t{0xFFFFFFF0u}), RRET_SUCCESS);
}

TEST_F(TableTest, CursorsOnOneTableMoveIndependently) {
    for (int i = 0; i < 4; ++i) AddRow(table, i, "t", i);
    CRDataBase second;
    // Opening from a cursor gives a second one on the same table, with its own index and position.
    // Both are set to index C so that their moves can be compared.
    ASSERT_EQ(second.Open(table), RRET_SUCCESS);
    ASSERT_EQ(table.SetIndex("C"), RRET_SUCCESS);
    ASSERT_EQ(second.SetIndex("C"), RRET_SUCCESS);
    ASSERT_EQ(table.Seek(1, 1), RRET_SUCCESS);
    ASSERT_EQ(second.MoveLast(), RRET_SUCCESS);
    CRDataBase copy(table);   // a copy stands where the original stood
    // The copy takes over the index and the position at C = 1, so its next row is 2. The original
    // has to stay at 1, which the next checks show.
    ASSERT_EQ(copy.MoveNext(), RRET_SUCCESS);

    EXPECT_EQ(ReadC(table), 1);
    EXPECT_EQ(ReadC(second), 3);
    EXPECT_EQ(ReadC(copy), 2);
    ASSERT_EQ(table.MoveNext(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(table), 2);
    EXPECT_EQ(ReadC(second), 3);

    // A row one cursor adds is there for the other at once; so is a change
    // or a deletion of the row another cursor stands on.
    AddRow(second, 9, "new", 9);
    ASSERT_EQ(table.Seek(1, 9), RRET_SUCCESS);
    EXPECT_EQ(ReadC(table), 9);
    ASSERT_EQ(second.Seek(1, 9), RRET_SUCCESS);
    ASSERT_EQ(second.Edit(), RRET_SUCCESS);
    ASSERT_EQ(second.SetField("B", "changed"), RRET_SUCCESS);
    ASSERT_EQ(second.Update(), RRET_SUCCESS);
    CString b;
    // No move is made before this read. The cursor still stands on row 9 and has to give the text
    // the other cursor just stored, not one it read earlier.
    ASSERT_EQ(table.GetField("B", b), RRET_SUCCESS);
    EXPECT_STREQ(b, "changed");
    ASSERT_EQ(second.Delete(), RRET_SUCCESS);
    // The row was deleted under this cursor, so reading it fails, yet its place in the order is
    // kept: MovePrev goes from where 9 stood to 3.
    EXPECT_EQ(table.GetField("B", b), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_DB_NO_CURRENT_ROW);
    EXPECT_EQ(table.MovePrev(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(table), 3);

    // The fixture's table, second and copy are still open here. The refusal changes nothing that
    // TearDown needs, where the same call has to succeed.
    EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_FAILURE) << "cursors still open";
    EXPECT_EQ(GetLastQuenError(), QERR_DB_CURSORS_OPEN);
    // A cursor that was not opened has no table to share, even when the one asking is itself.
    CRDataBase closed;
    EXPECT_EQ(closed.Open(closed), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_DB_NOT_OPEN);
}

TEST_F(TableTest, WalksThatDeleteOrChangeRowsVisitEveryRowOnce) {
    // The even labels get A = 0 and the odd ones A = 1, all with the same text, so within one A
    // the order is that of C.
    for (int i = 0; i < 8; ++i) AddRow(table, i % 2, "w", i);
    ASSERT_EQ(table.SetIndex("A_B_C"), RRET_SUCCESS);

    // Delete every other row of A = 0 while walking them, and change the
    // others; then delete all of A = 1 the way the clearing walks do.
    std::vector<int> seen;
    for (RRETURNCODE rc = table.Seek(1, 0); rc == RRET_SUCCESS; rc = table.SeekNext()) {
        // The label is read before the row may be deleted, since a deleted row can no longer be
        // read. Of 0, 2, 4 and 6, the labels 0 and 4 divide by 4 and go; 2 and 6 are changed.
        int c = ReadC(table);
        seen.push_back(c);
        if (c % 4 == 0) {
            ASSERT_EQ(table.Delete(), RRET_SUCCESS);
            EXPECT_EQ(table.GetField("C", c), RRET_FAILURE) << "a deleted row is no longer current";
        } else {
            ASSERT_EQ(table.Edit(), RRET_SUCCESS);
            // E is in no index, so the changed row keeps its place and the walk does not meet it a
            // second time.
            ASSERT_EQ(table.SetField("E", 1.5), RRET_SUCCESS);
            ASSERT_EQ(table.Update(), RRET_SUCCESS);
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 4, 6}));
    seen.clear();
    // Here the current row is deleted on each step, so SeekNext has to find the next match from a
    // place whose row is gone.
    for (RRETURNCODE rc = table.Seek(1, 1); rc == RRET_SUCCESS; rc = table.SeekNext()) {
        seen.push_back(ReadC(table));
        ASSERT_EQ(table.Delete(), RRET_SUCCESS);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 5, 7}));

    int count = 0;
    ASSERT_EQ(table.GetRecordCount(count), RRET_SUCCESS);
    // Eight rows less 0 and 4 from the first walk and 1, 3, 5 and 7 from the second leaves 2 and
    // 6.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(WalkAll(table), (std::vector<int>{2, 6}));

    // After a delete, MovePrev reaches the row before it.
    ASSERT_EQ(table.Seek(3, 0, "w", 6), RRET_SUCCESS);
    ASSERT_EQ(table.Delete(), RRET_SUCCESS);
    ASSERT_EQ(table.MovePrev(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(table), 2);
}

TEST_F(TableTest, AddedRowBecomesCurrentAndEditAfterAddNewKeepsItNew) {
    AddRow(table, 5, "first", 1);
    ASSERT_EQ(table.SetIndex("C"), RRET_SUCCESS);
    ASSERT_EQ(table.MoveFirst(), RRET_SUCCESS);

    ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
    // Edit after AddNew must not turn the pending row into a change of the current one. If it did,
    // row 1 would become 7 and the count below would be 1 instead of 2.
    ASSERT_EQ(table.Edit(), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("C", 7), RRET_SUCCESS);
    ASSERT_EQ(table.Update(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(table), 7);

    // The new row can be changed at once, and walking goes on from it.
    ASSERT_EQ(table.Edit(), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("B", "changed"), RRET_SUCCESS);
    ASSERT_EQ(table.Update(), RRET_SUCCESS);
    CString b;
    ASSERT_EQ(table.GetField("B", b), RRET_SUCCESS);
    EXPECT_EQ(b, "changed");
    // In index C the order is now 1, 7, and the cursor stands on the row just added, so the step
    // back reaches 1.
    EXPECT_EQ(table.MovePrev(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(table), 1);

    int count = 0;
    ASSERT_EQ(table.GetRecordCount(count), RRET_SUCCESS);
    EXPECT_EQ(count, 2);

    // Columns never written read as the defaults.
    ASSERT_EQ(table.Seek(1, 7), RRET_SUCCESS);
    // The starting values differ from the defaults, so a GetField that reported success without
    // writing its result would show.
    int a = -1;
    unsigned char d = 9;
    double e = -1;
    ASSERT_EQ(table.GetField("A", a), RRET_SUCCESS);
    ASSERT_EQ(table.GetField("D", d), RRET_SUCCESS);
    ASSERT_EQ(table.GetField("E", e), RRET_SUCCESS);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(e, 0.0);

    // A change to an index column moves the row in the order, and the
    // cursor with it.
    ASSERT_EQ(table.Edit(), RRET_SUCCESS);
    // The order goes from 1, 7 to 0, 1. A cursor that kept its old place at the end would find no
    // next row; one that moved with its row finds 1.
    ASSERT_EQ(table.SetField("C", 0), RRET_SUCCESS);
    ASSERT_EQ(table.Update(), RRET_SUCCESS);
    EXPECT_EQ(table.MoveNext(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(table), 1);
}

TEST_F(TableTest, EmptyTableAndEndsOfTheOrder) {
    ASSERT_EQ(table.SetIndex("C"), RRET_SUCCESS);
    EXPECT_EQ(table.MoveFirst(), RRET_END_OF_RECORDS);
    EXPECT_EQ(table.MoveLast(), RRET_END_OF_RECORDS);
    // Finding nothing is an end of records and not an error. SeekNext after it answers the same
    // way, because a search was made.
    EXPECT_EQ(table.Seek(1, 1), RRET_END_OF_RECORDS);
    EXPECT_EQ(table.SeekNext(), RRET_END_OF_RECORDS);
    int count = -1;
    ASSERT_EQ(table.GetRecordCount(count), RRET_SUCCESS);
    EXPECT_EQ(count, 0);

    AddRow(table, 1, "one", 1);
    ASSERT_EQ(table.MoveLast(), RRET_SUCCESS);
    EXPECT_EQ(table.MoveNext(), RRET_END_OF_RECORDS);
    EXPECT_TRUE(table.IsEof());
    // A further step past the end stays at the end; it neither fails nor starts over. MoveFirst
    // then brings the cursor back to a row.
    EXPECT_EQ(table.MoveNext(), RRET_END_OF_RECORDS);
    ASSERT_EQ(table.MoveFirst(), RRET_SUCCESS);
    EXPECT_EQ(table.MovePrev(), RRET_END_OF_RECORDS);
    EXPECT_TRUE(table.IsBof());
}

TEST_F(TableTest, FieldAccessIsStrict) {
    // Leaves the added row current, so the refused reads below fail because of the column and not
    // for want of a row.
    AddRow(table, 1, "x", 1);
    int i = 0;
    unsigned char byte = 0;
    double real = 0;
    CString text;
    // The order of the cases counts. The two that expect QERR_DB_NOT_EDITING have to run before
    // the last one, whose AddNew leaves a new row pending on the table.
    struct Case {
        const char* what;
        std::function<RRETURNCODE()> call;
        win::UINT error;
    } cases[] = {
        {"int of a text column", [&] { return table.GetField("B", i); }, QERR_DB_FIELD},
        {"text of an int column", [&] { return table.GetField("A", text); }, QERR_DB_FIELD},
        {"byte of an int column", [&] { return table.GetField("A", byte); }, QERR_DB_FIELD},
        {"double of a byte column", [&] { return table.GetField("D", real); }, QERR_DB_FIELD},
        {"unknown column", [&] { return table.GetField("Z", i); }, QERR_DB_FIELD},
        {"null name", [&] { return table.GetField(nullptr, i); }, QERR_DB_FIELD},
        {"set without AddNew or Edit", [&] { return table.SetField("A", 1); }, QERR_DB_NOT_EDITING},
        {"update without AddNew or Edit", [&] { return table.Update(); }, QERR_DB_NOT_EDITING},
        {"set an int column as text", [&] { table.AddNew(); return table.SetField("A", "1"); }, QERR_DB_FIELD},
    };
    for (const Case& c : cases) {
        ClearLastQuenError();
        EXPECT_EQ(c.call(), RRET_FAILURE) << c.what;
        EXPECT_EQ(GetLastQuenError(), c.error) << c.what;
    }

    // No current row: before any move, and after a search that found none.
    CRDataBase other;
    ASSERT_EQ(other.Open(table), RRET_SUCCESS);
    EXPECT_EQ(other.GetField("A", i), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_DB_NO_CURRENT_ROW);
    EXPECT_EQ(other.Edit(), RRET_FAILURE);
    EXPECT_EQ(other.Delete(), RRET_FAILURE);
    ASSERT_EQ(other.SetIndex("C"), RRET_SUCCESS);
    // The search itself is in order and finds none, and it leaves the cursor without a row to
    // read.
    EXPECT_EQ(other.Seek(1, 42), RRET_END_OF_RECORDS);
    EXPECT_EQ(other.GetField("A", i), RRET_FAILURE);
}

TEST_F(TableTest, TextBytesRoundTripExactly) {
    std::string all;
    // Starts at 1 because SetField takes a zero-terminated text, which a zero byte would cut
    // short.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    // The 5000-byte text is longer than the 100 given for B in CreateSample and still has to come
    // back whole. The bytes 0xFF 0xFE are not valid UTF-8, so a conversion on the way in or out
    // would change them.
    const std::string texts[] = {"\x82\xa0\x82\xa2\x83\x5c", all, "\xff\xfe", std::string(5000, 'q'), ""};
    for (const std::string& text : texts) {
        ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
        ASSERT_EQ(table.SetField("B", text.c_str()), RRET_SUCCESS);
        ASSERT_EQ(table.Update(), RRET_SUCCESS);
    }
    ASSERT_EQ(table.SetIndex("B"), RRET_SUCCESS);
    for (const std::string& text : texts) {
        // Finding the row by the same bytes checks the search key as well as the stored text: both
        // have to pass unconverted.
        ASSERT_EQ(table.Seek(1, text.c_str()), RRET_SUCCESS);
        CString read;
        ASSERT_EQ(table.GetField("B", read), RRET_SUCCESS);
        // Built from the pointer and the length, so a text that came back shorter or longer is
        // noticed.
        EXPECT_EQ(std::string(read.GetString(), read.GetLength()), text);
    }
}

TEST_F(TableTest, WritesAreInTheFilesAtOnce) {
    AddRow(table, 1, "kept", 11);
    // A plain copy of the pair, readied and made while the table is still
    // open, holds the row; so does another connection to the same files.
    std::string copyDir = qs::test::MakeTempDir("copy");
    // New rows may still be in the log beside the data file, which a plain copy of the pair would
    // leave behind. PrepareCopy moves them into the data file first. It takes the replace lock on
    // the target alone, so the source may stay open.
    ASSERT_EQ(CRDataBase::PrepareCopy(path.c_str(), (copyDir + "/Copy.dat").c_str()), RRET_SUCCESS);
    fs::copy_file(path, copyDir + "/Copy.dat");
    fs::copy_file(dir + "/Sample.idx", copyDir + "/Copy.idx");

    CRDataBase separate, copy;
    ASSERT_EQ(separate.Open(path.c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(separate.MoveFirst(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(separate), 11);
    // The copy is named in the suite's Windows form.
    std::string windowsPath = plat::WindowsPath(copyDir + "/Copy.dat");
    // The files were made under the host's path and are opened under the Windows form, so this
    // also checks that both name the same file. GetFilePath gives back the path as the caller
    // wrote it.
    ASSERT_EQ(copy.Open(windowsPath.c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(copy.MoveFirst(), RRET_SUCCESS);
    EXPECT_EQ(ReadC(copy), 11);
    EXPECT_EQ(copy.GetFilePath(), windowsPath.c_str());
    EXPECT_EQ(copy.MoveNext(), RRET_END_OF_RECORDS);
    EXPECT_FALSE(fs::exists(path + "-journal"));
}

TEST_F(TableTest, AnUpdateThatChangesNothingStillNeedsItsRow) {
    AddRow(table, 1, "one", 11);
    AddRow(table, 2, "two", 22);
    ASSERT_EQ(table.SetIndex("C"), RRET_SUCCESS);
    ASSERT_EQ(table.MoveFirst(), RRET_SUCCESS);
    // Every value as it is: the row stays as it was.
    ASSERT_EQ(table.Edit(), RRET_SUCCESS);
    // Both values equal what the row holds, so nothing has to be written, but Update still has to
    // succeed.
    ASSERT_EQ(table.SetField("C", 11), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("B", "one"), RRET_SUCCESS);
    EXPECT_EQ(table.Update(), RRET_SUCCESS);
    EXPECT_EQ(WalkAll(table), (std::vector<int>{11, 22}));

    // The row deleted through another connection to the files: writing its
    // own values back fails as a change would.
    ASSERT_EQ(table.MoveFirst(), RRET_SUCCESS);
    {
        // Opened by path and not from the table, so the deletion comes through another connection
        // and this table's cursor is not told of it.
        CRDataBase other;
        ASSERT_EQ(other.Open(path.c_str(), 0x44), RRET_SUCCESS);
        ASSERT_EQ(other.SetIndex("C"), RRET_SUCCESS);
        ASSERT_EQ(other.MoveFirst(), RRET_SUCCESS);
        ASSERT_EQ(other.Delete(), RRET_SUCCESS);
    }
    // First the row's own value, then a different one. Edit succeeds both times although the row
    // is gone; the loss shows at Update. An Update that skipped the storage because nothing
    // changed would wrongly succeed for 11.
    for (int c : {11, 12}) {
        ASSERT_EQ(table.Edit(), RRET_SUCCESS);
        ASSERT_EQ(table.SetField("C", c), RRET_SUCCESS);
        ClearLastQuenError();
        EXPECT_EQ(table.Update(), RRET_FAILURE) << c;
        EXPECT_EQ(GetLastQuenError(), QERR_DB_NO_CURRENT_ROW) << c;
    }
    EXPECT_EQ(WalkAll(table), (std::vector<int>{22}));
}

TEST_F(TableTest, ACopyIsLeftOutOnlyWhenTheTargetHoldsTheSameTable) {
    AddRow(table, 1, "kept", 11);
    const std::string copyDir = qs::test::MakeTempDir("same");
    const std::string copyPath = copyDir + "/Copy.dat";
    // PrepareCopy comes first: it empties the source's log into its data file and removes the
    // journal and log beside the target, which would otherwise stay next to a data file they do
    // not belong to. Both files are then replaced, as the comparison covers the data file and the
    // layout file.
    const auto copyOver = [&] {
        ASSERT_EQ(CRDataBase::PrepareCopy(path.c_str(), copyPath.c_str()), RRET_SUCCESS);
        fs::copy_file(path, copyPath, fs::copy_options::overwrite_existing);
        fs::copy_file(dir + "/Sample.idx", copyDir + "/Copy.idx", fs::copy_options::overwrite_existing);
    };
    EXPECT_FALSE(CRDataBase::HoldsSameTable(path.c_str(), copyPath.c_str()));  // no target yet
    copyOver();
    EXPECT_TRUE(CRDataBase::HoldsSameTable(path.c_str(), copyPath.c_str()));

    // A commit still in the target's log, then moved into its data file.
    {
        CRDataBase copy;
        ASSERT_EQ(copy.Open(copyPath.c_str(), 0x44), RRET_SUCCESS);
        AddRow(copy, 2, "added", 12);
        // While the added row is in the target's log, the data files alone could still be equal.
        // The log's size settles it: one that is not empty means the target is not the same table.
        EXPECT_FALSE(CRDataBase::HoldsSameTable(path.c_str(), copyPath.c_str()));
    }
    // The cursor is closed now. Whether the row is still in the log or already in the data file,
    // the answer has to be the same.
    EXPECT_FALSE(CRDataBase::HoldsSameTable(path.c_str(), copyPath.c_str()));

    // A change of the source, and a layout file that differs.
    copyOver();
    AddRow(table, 3, "later", 13);
    // HoldsSameTable looks at the target's log but not at the source's. Without this call row 13
    // could sit in the source's log alone and the two data files would still compare as equal. The
    // null target leaves the copy untouched.
    ASSERT_EQ(CRDataBase::PrepareCopy(path.c_str(), nullptr), RRET_SUCCESS);
    EXPECT_FALSE(CRDataBase::HoldsSameTable(path.c_str(), copyPath.c_str()));
    copyOver();
    EXPECT_TRUE(CRDataBase::HoldsSameTable(path.c_str(), copyPath.c_str()));
    {
        // One more byte makes the layout files differ in size while the data files stay equal. The
        // block closes the stream, so the byte is written before the comparison.
        std::ofstream idx(copyDir + "/Copy.idx", std::ios::app);
        idx << " ";
    }
    EXPECT_FALSE(CRDataBase::HoldsSameTable(path.c_str(), copyPath.c_str()));
}

TEST_F(TableTest, AScanReadsTheRowsOfItsKeysInIndexOrder) {
    // Gives, as A, B, C: (0, x, 10), (1, x, 9), (0, x, 8), (1, y, 7), (0, y, 6), (1, y, 5). C
    // falls as rows are added, so index order and added order differ: for A = 0 they are 8, 10, 6
    // and 10, 8, 6.
    for (int i = 0; i < 6; ++i) AddRow(table, i % 2, i < 3 ? "x" : "y", 10 - i);
    ASSERT_EQ(table.SetIndex("A_B_C"), RRET_SUCCESS);
    CRDataBase other;
    ASSERT_EQ(other.Open(table), RRET_SUCCESS);
    ASSERT_EQ(other.SetIndex("C"), RRET_SUCCESS);
    std::vector<int> seen;
    ASSERT_EQ(table.Scan(1, 0, CRDBKey(),
                         [&] {
                             seen.push_back(ReadC(table));
                             // Other cursors may search meanwhile.
                             EXPECT_EQ(other.Seek(1, seen.back()), RRET_SUCCESS);
                             return true;
                         }),
              RRET_SUCCESS);
    EXPECT_EQ(seen, (std::vector<int>{8, 10, 6}));
    EXPECT_TRUE(table.IsEof());
    // A scan ends past its last row and leaves no search behind, so SeekNext has nothing to go on
    // with and fails.
    EXPECT_EQ(table.SeekNext(), RRET_FAILURE) << "no search to continue";

    seen.clear();
    // The rows for (1, "y") are 5 and 7 in index order. Returning false stops after 5, and a scan
    // stopped this way still counts as a success.
    ASSERT_EQ(table.Scan(2, 1, "y", [&] { seen.push_back(ReadC(table)); return false; }), RRET_SUCCESS);
    EXPECT_EQ(seen, std::vector<int>{5});
    EXPECT_EQ(table.Scan(2, 1, 5, [] { return true; }), RRET_FAILURE) << "a number for a text column";

    // Chosen columns only, by their place in the list.
    std::vector<std::string> rows;
    // Places follow the list given here and not the table's columns: 0 is C and 1 is B.
    ASSERT_EQ(table.Scan(1, 0, CRDBKey(), {"C", "B"},
                         [&](const CRDBScanRow& row) {
                             rows.push_back(std::string(row.GetText(1)) + std::to_string(row.GetInt(0)));
                             EXPECT_GT(row.GetRowId(), 0);
                             EXPECT_TRUE(row.GetText(0).empty()) << "a number is no text";
                             return true;
                         }),
              RRET_SUCCESS);
    EXPECT_EQ(rows, (std::vector<std::string>{"x8", "x10", "y6"}));
    rows.clear();
    ASSERT_EQ(table.Scan(
                  1, 0, CRDBKey(), {"C", "B"},
                  [&](const CRDBScanRow& row) {
                      rows.push_back(std::string(row.GetText(1)) + std::to_string(row.GetInt(0)));
                      return true;
                  },
                  true),
              RRET_SUCCESS);
    EXPECT_EQ(rows, (std::vector<std::string>{"x10", "x8", "y6"})) << "in the order the rows were added";
    // E exists but is a double, which a scan of chosen columns refuses; the next line names a
    // column that does not exist.
    EXPECT_EQ(table.Scan(1, 0, CRDBKey(), {"E"}, [](const CRDBScanRow&) { return true; }), RRET_FAILURE);
    EXPECT_EQ(table.Scan(1, 0, CRDBKey(), {"Z"}, [](const CRDBScanRow&) { return true; }), RRET_FAILURE);
}

// What a column scan gives, row by row: the rowid, then C, D and B (and
// B's length up to a zero byte).
std::vector<std::pair<int64_t, std::string>> Scanned(CRDataBase& table, int a, bool addedOrder) {
    std::vector<std::pair<int64_t, std::string>> rows;
    const RRETURNCODE rc = table.Scan(
        1, a, CRDBKey(), {"C", "D", "B"},
        [&](const CRDBScanRow& row) {
            // The view carries the full length, while strlen stops at the first zero byte, so the
            // text has to be zero-terminated as well. For "other", a zero byte and "14", the view
            // is 8 bytes long and strlen gives 5; both go into the result.
            const std::string_view b = row.GetText(2);
            rows.emplace_back(row.GetRowId(), std::to_string(row.GetInt(0)) + ":" + std::to_string(row.GetInt(1)) +
                                                  ":" + std::string(b) + ":" + std::to_string(std::strlen(b.data())));
            return true;
        },
        addedOrder);
    // A failed scan leaves a row of its own, so it does not compare equal to a scan that found
    // nothing.
    if (rc != RRET_SUCCESS) rows.emplace_back(-1, "failed");
    // Rows read through the index are sorted by rowid to match added order. Rows that were asked
    // for in added order are left as they came, so a wrong order there makes the comparison fail.
    if (!addedOrder) std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_F(TableTest, ScansInAddedOrderAgainGiveWhatTheTableHoldsNow) {
    // Repeated scans in added order read again only the rows written since
    // the last one, also after the process closed and opened its tables
    // again; whatever was written, and however, they give what a scan
    // through the table's index gives.
    std::mt19937 random(20261217);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int i = 0; i < 400; ++i) AddRow(table, i % 3, ("b" + std::to_string(i)).c_str(), i);
    // The walker, on index C, does the writing, and the table's cursor, on A_B_C, does the
    // scanning. Writes therefore reach the scans through the shared table and not through the
    // scanning cursor itself.
    CRDataBase walker;
    ASSERT_EQ(walker.Open(table), RRET_SUCCESS);
    ASSERT_EQ(walker.SetIndex("C"), RRET_SUCCESS);
    ASSERT_EQ(table.SetIndex("A_B_C"), RRET_SUCCESS);
    // Several rows may hold the same C, or none may. The step goes on with the first match, or
    // does nothing when there is none.
    const auto onRandomRow = [&] {
        const int wanted = pick(500);
        return walker.Seek(1, wanted) == RRET_SUCCESS;
    };
    // May stay open over many steps, so that scans also meet rows written but not yet committed.
    std::unique_ptr<CRDBWriteGroup> group;
    for (int step = 0; step < 600; ++step) {
        // Of 100 values, 25 add a row, 30 change one, 15 delete one, 2 write in bulk and 15
        // compare scans. The rest depends on the group: without one, 5 write from outside, 2
        // reopen the tables and 6 start a group; with one open, all 13 of them end it.
        const int what = pick(100);
        if (what < 25) {
            AddRow(walker, pick(3), ("n" + std::to_string(step)).c_str(), pick(500));
        } else if (what < 55) {
            if (onRandomRow()) {
                ASSERT_EQ(walker.Edit(), RRET_SUCCESS);
                // A moves rows in and out of the scans.
                if (pick(2)) {
                    ASSERT_EQ(walker.SetField("A", pick(3)), RRET_SUCCESS);
                }
                if (pick(2)) {
                    ASSERT_EQ(walker.SetField("D", static_cast<unsigned char>(pick(2))), RRET_SUCCESS);
                }
                ASSERT_EQ(walker.SetField("B", ("e" + std::to_string(step)).c_str()), RRET_SUCCESS);
                ASSERT_EQ(walker.Update(), RRET_SUCCESS);
            }
        } else if (what < 70) {
            if (onRandomRow()) {
                ASSERT_EQ(walker.Delete(), RRET_SUCCESS);
            }
        } else if (what < 75 && !group) {
            // Another connection commits (texts with a zero byte inside
            // keep their length).
            sqlite3* db = nullptr;
            // Writes past CRDataBase altogether, so the scans can learn of the change from the
            // database file alone. The branch needs the group closed: its write transaction would
            // hold this connection off until the busy timeout ran out.
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            sqlite3_busy_timeout(db, 5000);
            // The update touches about a seventh of the rows and puts a zero byte inside their
            // texts. The insert adds a row to the scan for A = 1, with a C that other rows may
            // share.
            const std::string sql = pick(2) ? "UPDATE rows SET B = 'other' || char(0) || rowid WHERE rowid % 7 = " +
                                                  std::to_string(pick(7))
                                            : "INSERT INTO rows(A, B, C) VALUES(1, 'other', 7)";
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
            sqlite3_close(db);
        } else if (what >= 77 && what < 79 && !group) {
            // The process is done with its tables and opens them again; the
            // scans' copies are kept meanwhile. Another connection may
            // change a row of each scan in between, without changing the
            // file's size.
            walker.Close();
            // Both cursors have to be closed, or CloseDBMS would refuse.
            table.Close();
            ASSERT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
            if (pick(2)) {
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                // Picks the row with the highest rowid for each A, so one row in each of the three
                // scans changes, and flips D between 0 and 1. A kept copy judged by file size or
                // row count alone would be taken as still right.
                const char* sql = "UPDATE rows SET D = 1 - D WHERE rowid IN (SELECT max(rowid) FROM rows GROUP BY A)";
                EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
                sqlite3_close(db);
            }
            ASSERT_EQ(CRDataBase::InitDBMS(), RRET_SUCCESS);
            ASSERT_EQ(table.Open(path.c_str(), 0x44), RRET_SUCCESS);
            // Indexes are chosen per cursor, so both have to be set again after the reopening.
            ASSERT_EQ(table.SetIndex("A_B_C"), RRET_SUCCESS);
            ASSERT_EQ(walker.Open(table), RRET_SUCCESS);
            ASSERT_EQ(walker.SetIndex("C"), RRET_SUCCESS);
            for (int a = 0; a < 3; ++a) ASSERT_EQ(Scanned(table, a, true), Scanned(table, a, false)) << "step " << step;
        } else if (what >= 75 && what < 77) {
            // Many rows at once: more than the copy follows row by row.
            CRDBWriteGroup bulk;
            // The 300 rows are added and deleted in one group, so the table ends as it began while
            // far more writes have passed than in a usual step. When a group is already open this
            // one is nested, and its end commits nothing.
            for (int i = 0; i < 300; ++i) AddRow(walker, 1, "bulk", 900 + i);
            ASSERT_EQ(walker.SetIndex("B"), RRET_SUCCESS);
            for (RRETURNCODE rc = walker.Seek(1, "bulk"); rc == RRET_SUCCESS; rc = walker.SeekNext())
                ASSERT_EQ(walker.Delete(), RRET_SUCCESS);
            // Back to index C, which onRandomRow relies on: its key is a number, and a search in
            // index B would refuse it.
            ASSERT_EQ(walker.SetIndex("C"), RRET_SUCCESS);
        } else if (what < 85) {
            if (group) {
                ASSERT_EQ(group->End(), RRET_SUCCESS);
                // End has already committed, so the destructor does nothing more. The reset is
                // what lets the branches that need no open group run again.
                group.reset();
            } else {
                group = std::make_unique<CRDBWriteGroup>();
            }
        } else {
            const int a = pick(3);
            ASSERT_EQ(Scanned(table, a, true), Scanned(table, a, false)) << "step " << step;
            if (pick(3) == 0) {
                // A scan cut short, and one that writes as it goes.
                int seen = 0;
                // Stops at the third row. The full comparison further down would show it if these
                // three rows were kept as the whole result.
                ASSERT_EQ(table.Scan(1, a, CRDBKey(), {"C", "D", "B"}, [&](const CRDBScanRow&) { return ++seen < 3; },
                                     true),
                          RRET_SUCCESS);
                ASSERT_EQ(table.Scan(
                              1, a, CRDBKey(), {"C", "D", "B"},
                              [&](const CRDBScanRow& row) {
                                  // Every row whose C divides by 5 leads to a write during the
                                  // scan. The search finds the first row with that C, which need
                                  // not be the scanned one. For 10 it stores 11, which no longer
                                  // divides by 5.
                                  if (row.GetInt(0) % 5 == 0 && walker.Seek(1, row.GetInt(0)) == RRET_SUCCESS &&
                                      walker.Edit() == RRET_SUCCESS) {
                                      EXPECT_EQ(walker.SetField("C", row.GetInt(0) + 1), RRET_SUCCESS);
                                      EXPECT_EQ(walker.Update(), RRET_SUCCESS);
                                  }
                                  return true;
                              },
                              true),
                          RRET_SUCCESS);
                ASSERT_EQ(Scanned(table, a, true), Scanned(table, a, false)) << "step " << step;
            }
        }
    }
    // Ends a group the last step left open, so the final comparison reads committed rows.
    if (group) {
        ASSERT_EQ(group->End(), RRET_SUCCESS);
    }
    for (int a = 0; a < 3; ++a) EXPECT_EQ(Scanned(table, a, true), Scanned(table, a, false));

    // A scan whose own writes are more than its copy follows, and a scan of
    // the same shape inside it.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(walker.MoveFirst(), RRET_SUCCESS);
        // The copy stays on the first row of index C and rewrites it at each step, while the
        // walker goes to the row being scanned. A scan of n rows thus makes up to 2n writes.
        CRDataBase other(walker);
        size_t rows = 0, inside = 0;
        ASSERT_EQ(table.Scan(
                      1, 1, CRDBKey(), {"C", "D", "B"},
                      [&](const CRDBScanRow& row) {
                          // The inner scan runs once, before the first write of this round. The
                          // writes change B alone, so no row enters or leaves A = 1, and the outer
                          // scan has to reach as many rows as the inner one counted. A scan
                          // disturbed by the one inside it would give another number.
                          if (rows++ == 0) inside = Scanned(table, 1, true).size();
                          for (CRDataBase* cursor : {&walker, &other}) {
                              if (cursor == &walker && walker.Seek(1, row.GetInt(0)) != RRET_SUCCESS) continue;
                              EXPECT_EQ(cursor->Edit(), RRET_SUCCESS);
                              EXPECT_EQ(cursor->SetField("B", ("w" + std::to_string(rows)).c_str()), RRET_SUCCESS);
                              EXPECT_EQ(cursor->Update(), RRET_SUCCESS);
                          }
                          return true;
                      },
                      true),
                  RRET_SUCCESS);
        EXPECT_EQ(inside, rows);
        ASSERT_EQ(Scanned(table, 1, true), Scanned(table, 1, false)) << "round " << round;
    }
}

TEST_F(TableTest, AWriteGroupCommitsAtItsCommitPointsAndItsEnd) {
    CRDataBase separate;   // another connection sees only what is committed
    // Opened by path to get a connection of its own. A cursor opened from the table would share
    // its transaction and see rows before they are committed.
    ASSERT_EQ(separate.Open(path.c_str(), 0x44), RRET_SUCCESS);
    const auto committedRows = [&] {
        int count = -1;
        EXPECT_EQ(separate.GetRecordCount(count), RRET_SUCCESS);
        return count;
    };
    std::vector<std::string> done;
    {
        CRDBWriteGroup group;
        AddRow(table, 1, "a", 1);
        CRDataBase::AfterCommit([&] { done.push_back("first"); });
        {
            CRDBWriteGroup inner;   // nested: its end commits nothing
            AddRow(table, 2, "b", 2);
        }
        EXPECT_EQ(WalkAll(table), (std::vector<int>{1, 2})) << "the group's own writes are seen at once";
        EXPECT_EQ(committedRows(), 0);
        // The inner group's end takes the depth from 2 to 1 and commits nothing, so the waiting
        // action has not run either.
        EXPECT_TRUE(done.empty());

        ASSERT_EQ(CRDataBase::CommitWrites(), RRET_SUCCESS);
        // The separate cursor read inside the group and so holds a read transaction begun before
        // the commit. A commit point ends that one too, because its file was written; otherwise
        // the count would still be 0.
        EXPECT_EQ(committedRows(), 2);
        EXPECT_EQ(done, std::vector<std::string>{"first"});

        ASSERT_EQ(table.SetIndex("C"), RRET_SUCCESS);
        ASSERT_EQ(table.Seek(1, 1), RRET_SUCCESS);
        ASSERT_EQ(table.Delete(), RRET_SUCCESS);
        CRDataBase::AfterCommit([&] { done.push_back("second"); });
        // The deletion is in a new transaction begun after the commit point, so others still count
        // both rows.
        EXPECT_EQ(committedRows(), 2);
        ASSERT_EQ(group.End(), RRET_SUCCESS);
        EXPECT_EQ(committedRows(), 1);
        // Each action ran once: the first commit took its action off the list, so the second did
        // not repeat it.
        EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));
    }
    // Outside a group every write commits at once, and what waits for a
    // commit runs at once.
    AddRow(table, 3, "c", 3);
    EXPECT_EQ(committedRows(), 2);
    CRDataBase::AfterCommit([&] { done.push_back("third"); });
    EXPECT_EQ(done.size(), 3u);

    // A table closed inside a group keeps what was written to it.
    {
        CRDBWriteGroup group;
        AddRow(table, 4, "d", 4);
        table.Close();
        // Counted while the group is still open, so it is Close that commits the row and not the
        // group's end. Rows 2, 3 and 4 are left.
        EXPECT_EQ(committedRows(), 3);
    }
}

TEST_F(TableTest, CreateAndOpenRefuseWhatTheyCannotDo) {
    CRDataBase other;
    // Creating without a schema, and adding an index to a table that exists, are answered as not
    // supported, which callers can tell from a failure by the return code.
    EXPECT_EQ(other.Create(path.c_str(), 2), RRET_NOT_SUPPORTED);
    EXPECT_EQ(GetLastQuenError(), QERR_DB_NOT_SUPPORTED);
    EXPECT_EQ(table.CreateIndex("X", "A"), RRET_NOT_SUPPORTED);
    EXPECT_EQ(table.Open(path.c_str(), 0x44), RRET_FAILURE) << "already open";
    EXPECT_EQ(GetLastQuenError(), QERR_DB_ALREADY_OPEN);

    // "A" and "a" clash because SQLite's column names ignore case. A column called rowid would
    // hide SQLite's own row number, which the scans hand out. Names are put between double quotes
    // as they are, so a quote inside one would end it early.
    struct Case {
        const char* what;
        std::vector<std::tuple<const char*, RFIELDTYPE>> fields;
        const char* indexKeys;
    } cases[] = {
        {"no columns", {}, nullptr},
        {"index on an unknown column", {{"A", RFT_INTEGER}}, "A+Q"},
        {"duplicate column", {{"A", RFT_INTEGER}, {"a", RFT_STRING}}, nullptr},
        {"column hiding the row number", {{"rowid", RFT_INTEGER}}, nullptr},
        {"name with a quote", {{"A\"B", RFT_INTEGER}}, nullptr},
        {"binary column", {{"A", RFT_BINARY}}, nullptr},
    };
    for (const Case& c : cases) {
        CRDBSchema schema;
        for (auto& [name, type] : c.fields) schema.AddField(name, type);
        if (c.indexKeys) schema.AddIndex("I", c.indexKeys);
        CRDataBase bad;
        std::string badPath = dir + "/Bad.dat";
        EXPECT_EQ(bad.Create(badPath.c_str(), schema, 2), RRET_FAILURE) << c.what;
        EXPECT_EQ(GetLastQuenError(), QERR_DB_SCHEMA) << c.what;
        // The schema is checked before anything is created, so a refused one leaves no data file
        // behind.
        EXPECT_FALSE(fs::exists(badPath)) << c.what;
    }

    // Create replaces a pair that exists.
    AddRow(table, 1, "old", 1);
    // The cursor has to be closed before it can create again. The count of 0 shows that the old
    // row went with the replaced files.
    table.Close();
    ASSERT_EQ(CreateSample(table, path), RRET_SUCCESS);
    int count = -1;
    ASSERT_EQ(table.GetRecordCount(count), RRET_SUCCESS);
    EXPECT_EQ(count, 0);
}

// Stands outside the fixture, whose SetUp would already have started the layer.
TEST(TableLayer, NothingOpensBeforeInitDBMS) {
    std::string dir = qs::test::MakeTempDir("init");
    CRDataBase table;
    EXPECT_EQ(CreateSample(table, dir + "/T.dat"), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_DB_NOT_INITIALISED);
    ASSERT_EQ(CRDataBase::InitDBMS(), RRET_SUCCESS);
    // The cursor whose Create was refused above is used again and works, so the failure left
    // nothing behind in it.
    ASSERT_EQ(CreateSample(table, dir + "/T.dat"), RRET_SUCCESS);
    EXPECT_EQ(table.Close(), RRET_SUCCESS);
    EXPECT_EQ(table.Close(), RRET_SUCCESS) << "closing a closed cursor is harmless";
    EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
    // The files exist and opened a moment ago; it is the closed layer that refuses them now.
    EXPECT_EQ(table.Open((dir + "/T.dat").c_str(), 0x44), RRET_FAILURE);
}

}  // namespace
