// The table files: what opens, what is refused, and what a process killed
// in the middle of a write leaves behind.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "qs_test/test_main.h"
#include "qsdb/database.h"
#include "qsutil/lasterror.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 20;

RRETURNCODE CreateTable(const std::string& path, const char* secondColumn = "B") {
    CRDBSchema schema;
    schema.AddField("A", RFT_INTEGER);
    schema.AddField(secondColumn, RFT_STRING);
    schema.AddIndex("A", "A");
    CRDataBase table;
    return table.Create(path.c_str(), schema, 2);
}

std::string RowText(int a) { return "row " + std::to_string(a); }

// A table of kRows rows, closed, every commit in its data file: the tests
// copy and change its files with plain file calls. (The connection may be
// kept with the commits still in its log, when the rows took long to write.)
void FillTable(const std::string& path) {
    ASSERT_EQ(CreateTable(path), RRET_SUCCESS);
    {
        CRDataBase table;
        ASSERT_EQ(table.Open(path.c_str(), 0x44), RRET_SUCCESS);
        for (int a = 0; a < kRows; ++a) {
            ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
            ASSERT_EQ(table.SetField("A", a), RRET_SUCCESS);
            ASSERT_EQ(table.SetField("B", RowText(a).c_str()), RRET_SUCCESS);
            ASSERT_EQ(table.Update(), RRET_SUCCESS);
        }
    }
    ASSERT_EQ(CRDataBase::PrepareCopy(path.c_str(), nullptr), RRET_SUCCESS);
}

// Adds one row to a closed table.
void AddRowTo(const std::string& path, int a, const char* b) {
    CRDataBase table;
    ASSERT_EQ(table.Open(path.c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("A", a), RRET_SUCCESS);
    ASSERT_EQ(table.SetField("B", b), RRET_SUCCESS);
    ASSERT_EQ(table.Update(), RRET_SUCCESS);
}

// Whether this process holds the file open.
bool HeldOpen(const std::string& path) {
    const fs::path wanted = fs::canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == wanted) return true;
    }
    return false;
}

// The rows of a table as "a=text" lines, in key order.
std::string Contents(const std::string& path) {
    CRDataBase table;
    if (table.Open(path.c_str(), 0x44) != RRET_SUCCESS) return "<no open>";
    if (table.SetIndex("A") != RRET_SUCCESS) return "<no index>";
    std::string contents;
    for (RRETURNCODE rc = table.MoveFirst(); rc == RRET_SUCCESS; rc = table.MoveNext()) {
        int a = -1;
        CString b;
        if (table.GetField("A", a) || table.GetField("B", b)) return "<no read>";
        contents += std::to_string(a) + "=" + b.GetString() + "\n";
    }
    return contents;
}

std::string ExpectedContents(int from, int to) {
    std::string contents;
    for (int a = from; a < to; ++a) contents += std::to_string(a) + "=" + RowText(a) + "\n";
    return contents;
}

std::string IntegrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
    }
    sqlite3_close(db);
    return result;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CRDataBase::InitDBMS(), RRET_SUCCESS);
        dir = qs::test::MakeTempDir("files");
    }
    void TearDown() override { EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS); }
    std::string dir;
};

TEST_F(FilesTest, PairsThatDoNotBelongTogetherAreRefused) {
    const std::string dat = dir + "/T.dat", idx = dir + "/T.idx";
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));
    const std::string goodDat = ReadFile(dat), goodIdx = ReadFile(idx);
    ASSERT_EQ(CreateTable(dir + "/Other.dat"), RRET_SUCCESS);
    ASSERT_EQ(CreateTable(dir + "/Shape.dat", "Q"), RRET_SUCCESS);

    std::string flipped = goodIdx;
    flipped[flipped.find("column A") + 7] = 'a' + 1;
    struct Case {
        const char* what;
        std::function<void()> damage;
        win::UINT error;
    } cases[] = {
        {"index file missing", [&] { fs::remove(idx); }, QERR_DB_FILE_MISSING},
        {"data file missing", [&] { fs::remove(dat); }, QERR_DB_FILE_MISSING},
        {"index file of another table", [&] { fs::copy_file(dir + "/Other.idx", idx, fs::copy_options::overwrite_existing); },
         QERR_DB_BAD_FILES},
        {"data file of another layout", [&] { fs::copy_file(dir + "/Shape.dat", dat, fs::copy_options::overwrite_existing); },
         QERR_DB_BAD_FILES},
        {"index file changed", [&] { WriteFile(idx, flipped); }, QERR_DB_BAD_FILES},
        {"index file empty", [&] { WriteFile(idx, ""); }, QERR_DB_BAD_FILES},
        {"data file empty", [&] { WriteFile(dat, ""); }, QERR_DB_BAD_FILES},
        {"data file not a table", [&] { WriteFile(dat, std::string(8192, 'x')); }, QERR_DB_BAD_FILES},
        {"data file a folder", [&] { fs::remove(dat); fs::create_directory(dat); }, QERR_DB_FILE_MISSING},
    };
    for (const Case& c : cases) {
        c.damage();
        CRDataBase table;
        ClearLastQuenError();
        EXPECT_EQ(table.Open(dat.c_str(), 0x44), RRET_FAILURE) << c.what;
        EXPECT_EQ(GetLastQuenError(), c.error) << c.what;
        fs::remove_all(dat);
        WriteFile(dat, goodDat);
        WriteFile(idx, goodIdx);
        ASSERT_EQ(Contents(dat), ExpectedContents(0, kRows)) << c.what;
    }
}

// A table closed by every cursor may stay open for the next opening; it
// is read as its files are then, whatever was done to them meanwhile.
TEST_F(FilesTest, AReopenedTableReadsWhatItsFilesHoldNow) {
    const std::string dat = dir + "/T.dat", other = dir + "/Other.dat";
    // The table's pair of files with other texts of the same lengths: a
    // data file of the same size that belongs with the same index file.
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));
    fs::copy_file(dat, other);
    fs::copy_file(dir + "/T.idx", dir + "/Other.idx");
    std::string otherRows;
    {
        CRDataBase table;
        ASSERT_EQ(table.Open(other.c_str(), 0x44), RRET_SUCCESS);
        for (RRETURNCODE rc = table.MoveFirst(); rc == RRET_SUCCESS; rc = table.MoveNext()) {
            int a = -1;
            ASSERT_EQ(table.GetField("A", a), RRET_SUCCESS);
            ASSERT_EQ(table.Edit(), RRET_SUCCESS);
            ASSERT_EQ(table.SetField("B", ("x" + RowText(a).substr(1)).c_str()), RRET_SUCCESS);
            ASSERT_EQ(table.Update(), RRET_SUCCESS);
        }
    }
    for (int a = 0; a < kRows; ++a) otherRows += std::to_string(a) + "=x" + RowText(a).substr(1) + "\n";
    ASSERT_EQ(Contents(other), otherRows);
    const std::string otherDat = ReadFile(other);
    ASSERT_EQ(otherDat.size(), ReadFile(dat).size());

    struct Case {
        const char* what;
        bool settle;   // closed long enough ago for its connection to be kept
        std::function<void()> change;
        std::string expected;
    } cases[] = {
        {"written over in place at once", false, [&] { WriteFile(dat, otherDat); }, otherRows},
        {"written over in place later", true, [&] { WriteFile(dat, otherDat); }, otherRows},
        {"replaced by another file", true,
         [&] {
             WriteFile(dat + ".new", otherDat);
             fs::rename(dat + ".new", dat);
         },
         otherRows},
        {"a row added by another connection", true,
         [&] {
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open_v2(dat.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "INSERT INTO rows(A, B) VALUES(99, 'added')", nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         ExpectedContents(0, kRows) + "99=added\n"},
    };
    const std::string mineDat = ReadFile(dat);
    for (const Case& c : cases) {
        WriteFile(dat + ".new", mineDat);
        fs::rename(dat + ".new", dat);
        ASSERT_EQ(Contents(dat), ExpectedContents(0, kRows)) << c.what;
        if (c.settle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ASSERT_EQ(Contents(dat), ExpectedContents(0, kRows)) << c.what;
            ASSERT_TRUE(HeldOpen(dat)) << c.what << ": the closed table's connection is kept";
        }
        ASSERT_NO_FATAL_FAILURE(c.change());
        EXPECT_EQ(Contents(dat), c.expected) << c.what;
        EXPECT_EQ(IntegrityCheck(dat), "ok") << c.what;
    }
    // A table made anew over a kept one has its own layout.
    ASSERT_EQ(CreateTable(dat, "Q"), RRET_SUCCESS);
    CRDataBase table;
    ASSERT_EQ(table.Open(dat.c_str(), 0x44), RRET_SUCCESS);
    int count = -1;
    EXPECT_EQ(table.GetRecordCount(count), RRET_SUCCESS);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
    EXPECT_EQ(table.SetField("Q", "q"), RRET_SUCCESS);
    EXPECT_NE(table.SetField("B", "b"), RRET_SUCCESS);
}

TEST_F(FilesTest, TruncatedDataFilesFailWithoutHarm) {
    const std::string dat = dir + "/T.dat";
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));
    // Grow the table past a few pages so that cuts fall inside it.
    {
        CRDataBase table;
        ASSERT_EQ(table.Open(dat.c_str(), 0x44), RRET_SUCCESS);
        for (int a = kRows; a < kRows + 200; ++a) {
            ASSERT_EQ(table.AddNew(), RRET_SUCCESS);
            ASSERT_EQ(table.SetField("A", a), RRET_SUCCESS);
            ASSERT_EQ(table.SetField("B", std::string(300, 'p').c_str()), RRET_SUCCESS);
            ASSERT_EQ(table.Update(), RRET_SUCCESS);
        }
    }
    const std::string good = ReadFile(dat);
    std::mt19937 random(7);
    for (size_t length : {size_t{100}, size_t{4096}, good.size() / 2, good.size() - 1}) {
        for (int pass = 0; pass < 2; ++pass) {
            std::string bytes = good.substr(0, length);
            if (pass == 1) {   // the whole file, with bytes damaged from `length` on
                bytes = good;
                for (size_t i = length; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(random());
            }
            WriteFile(dat, bytes);
            CRDataBase table;
            RRETURNCODE rc = table.Open(dat.c_str(), 0x44);
            if (rc != RRET_SUCCESS) {
                EXPECT_EQ(rc, RRET_FAILURE);
                continue;
            }
            // Whatever is left reads, or fails with 2; nothing else.
            ASSERT_EQ(table.SetIndex("A"), RRET_SUCCESS);
            int visited = 0;
            for (rc = table.MoveFirst(); rc == RRET_SUCCESS && visited < 1000; rc = table.MoveNext()) {
                CString b;
                RRETURNCODE read = table.GetField("B", b);
                EXPECT_TRUE(read == RRET_SUCCESS || read == RRET_FAILURE);
                ++visited;
            }
            EXPECT_TRUE(rc == RRET_END_OF_RECORDS || rc == RRET_FAILURE) << rc;
        }
    }
}

// A file system shim for the child: the write to the data file or its log
// that `g_writesBeforeKill` counts down to is cut in half and the process
// is killed at once, in the middle of a commit; while `g_writesFail` is set
// every such write fails (with `g_failingFiles` set, only those of files
// whose names hold it). A file whose name holds `g_killAtWriteTo` kills the
// process at its first write.
sqlite3_vfs* g_realVfs = nullptr;
int g_writesBeforeKill = -1;
bool g_writesFail = false;   // every write to a data file or log fails, as on a failing disk
const char* g_failingFiles = nullptr;
const char* g_killAtWriteTo = nullptr;

struct ShimFile {
    sqlite3_file base;
    bool dataFile;
    bool failing;
    bool killAtWrite;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ShimFile* Shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }

int ShimWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    ShimFile* shim = Shim(file);
    if (shim->dataFile && shim->failing && g_writesFail) return SQLITE_IOERR_WRITE;
    if (shim->killAtWrite) raise(SIGKILL);
    if (shim->dataFile && g_writesBeforeKill >= 0 && g_writesBeforeKill-- == 0) {
        shim->real()->pMethods->xWrite(shim->real(), data, amount / 2, offset);
        raise(SIGKILL);
    }
    return shim->real()->pMethods->xWrite(shim->real(), data, amount, offset);
}

const sqlite3_io_methods g_shimMethods = {
    2,
    [](sqlite3_file* f) { return Shim(f)->real()->pMethods->xClose(Shim(f)->real()); },
    [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return Shim(f)->real()->pMethods->xRead(Shim(f)->real(), d, n, o); },
    ShimWrite,
    [](sqlite3_file* f, sqlite3_int64 n) { return Shim(f)->real()->pMethods->xTruncate(Shim(f)->real(), n); },
    [](sqlite3_file* f, int flags) { return Shim(f)->real()->pMethods->xSync(Shim(f)->real(), flags); },
    [](sqlite3_file* f, sqlite3_int64* n) { return Shim(f)->real()->pMethods->xFileSize(Shim(f)->real(), n); },
    [](sqlite3_file* f, int l) { return Shim(f)->real()->pMethods->xLock(Shim(f)->real(), l); },
    [](sqlite3_file* f, int l) { return Shim(f)->real()->pMethods->xUnlock(Shim(f)->real(), l); },
    [](sqlite3_file* f, int* r) { return Shim(f)->real()->pMethods->xCheckReservedLock(Shim(f)->real(), r); },
    [](sqlite3_file* f, int op, void* a) { return Shim(f)->real()->pMethods->xFileControl(Shim(f)->real(), op, a); },
    [](sqlite3_file* f) { return Shim(f)->real()->pMethods->xSectorSize(Shim(f)->real()); },
    [](sqlite3_file* f) { return Shim(f)->real()->pMethods->xDeviceCharacteristics(Shim(f)->real()); },
    // The log's shared index, as the real file system keeps it.
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return Shim(f)->real()->pMethods->xShmMap(Shim(f)->real(), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
        return Shim(f)->real()->pMethods->xShmLock(Shim(f)->real(), offset, n, flags);
    },
    [](sqlite3_file* f) { Shim(f)->real()->pMethods->xShmBarrier(Shim(f)->real()); },
    [](sqlite3_file* f, int deleteFlag) { return Shim(f)->real()->pMethods->xShmUnmap(Shim(f)->real(), deleteFlag); },
    nullptr, nullptr,
};

int ShimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    ShimFile* shim = Shim(file);
    shim->dataFile = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL)) != 0;
    shim->failing = !g_failingFiles || (name && std::strstr(name, g_failingFiles));
    shim->killAtWrite = g_killAtWriteTo && name && std::strstr(name, g_killAtWriteTo);
    int rc = g_realVfs->xOpen(g_realVfs, name, shim->real(), flags, outFlags);
    shim->base.pMethods = shim->real()->pMethods ? &g_shimMethods : nullptr;
    return rc;
}

void InstallShim() {
    static sqlite3_vfs shim;
    g_realVfs = sqlite3_vfs_find(nullptr);
    shim = *g_realVfs;
    shim.zName = "qsdb-kill-shim";
    shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_realVfs->szOsFile;
    shim.xOpen = ShimOpen;
    sqlite3_vfs_register(&shim, 1);
}

// Changes row 10 to a long text that spans several pages; killed while the
// change is being written.
QS_TEST_CHILD(torn_write) {
    InstallShim();
    if (CRDataBase::InitDBMS()) return 2;
    CRDataBase table;
    if (table.Open(argv[1], 0x44) || table.SetIndex("A") || table.Seek(1, 10) || table.Edit()) return 3;
    if (table.SetField("B", std::string(20000, 'L').c_str())) return 4;
    g_writesBeforeKill = 1;
    table.Update();
    return 5;   // never reached
}

// Deletes the rows from argv[2] below argv[3], one commit each; then, in a
// write group, rows argv[4] and argv[5], a commit point, and row argv[6];
// killed before the group ends, with the table still open.
QS_TEST_CHILD(commit_then_die) {
    if (argc < 7 || CRDataBase::InitDBMS()) return 2;
    const int from = std::atoi(argv[2]), to = std::atoi(argv[3]);
    CRDataBase table;
    if (table.Open(argv[1], 0x44) || table.SetIndex("A")) return 3;
    for (RRETURNCODE rc = table.MoveFirst(); rc == RRET_SUCCESS; rc = table.MoveNext()) {
        int a = 0;
        if (table.GetField("A", a)) return 4;
        if (a >= from && a < to && table.Delete()) return 5;
    }
    CRDBWriteGroup group;
    if (table.Seek(1, std::atoi(argv[4])) || table.Delete() || table.Seek(1, std::atoi(argv[5])) || table.Delete())
        return 6;
    if (CRDataBase::CommitWrites()) return 7;
    if (table.Seek(1, std::atoi(argv[6])) || table.Delete()) return 8;
    raise(SIGKILL);
    return 9;   // never reached
}

// Holds the table argv[1] open, with a cursor on it, until the file
// argv[3] appears (argv[2] is made once it is open); then adds the row 77
// and ends.
QS_TEST_CHILD(hold_open) {
    if (argc < 4 || CRDataBase::InitDBMS()) return 2;
    CRDataBase table;
    if (table.Open(argv[1], 0x44) || table.SetIndex("A") || table.MoveFirst()) return 3;
    std::ofstream(argv[2]) << "open";
    if (!qs::test::Eventually([&] { return fs::exists(argv[3]); })) return 4;
    if (table.AddNew() || table.SetField("A", 77) || table.SetField("B", "written while held") || table.Update()) return 5;
    return table.Close() == RRET_SUCCESS ? 0 : 6;
}

// Reads the table argv[1] (and scans it in added order, so that the scan's
// copy is kept), closes it and ends its use of the tables; then makes
// argv[2] and stays until argv[3] appears.
QS_TEST_CHILD(done_with_tables) {
    if (argc < 4 || CRDataBase::InitDBMS()) return 2;
    {
        CRDataBase table;
        int rows = 0;
        if (table.Open(argv[1], 0x44) || table.GetRecordCount(rows) || table.SetIndex("A") ||
            table.Scan(1, 0, CRDBKey(), {"B"}, [](const CRDBScanRow&) { return true; }, true) ||
            table.Close())
            return 3;
    }
    if (CRDataBase::CloseDBMS()) return 4;
    std::ofstream(argv[2]) << "done";
    return qs::test::Eventually([&] { return fs::exists(argv[3]); }) ? 0 : 5;
}

// In a write group whose commit fails, then in one whose commit succeeds,
// adds a row and asks for a file to be made once it is committed (as the
// engine deletes a row's replaced spill files): the file of the failed
// commit is never made, that of the later one is. argv[2] and argv[3] name
// the two files.
QS_TEST_CHILD(failed_commit) {
    InstallShim();
    if (argc < 4 || CRDataBase::InitDBMS()) return 2;
    CRDataBase table;
    if (table.Open(argv[1], 0x44)) return 3;
    for (int round = 0; round < 2; ++round) {
        CRDBWriteGroup group;
        if (table.AddNew() || table.SetField("A", 50 + round) || table.SetField("B", "grouped") || table.Update()) return 4;
        const std::string file = argv[2 + round];
        CRDataBase::AfterCommit([file] { std::ofstream(file) << "made"; });
        g_writesFail = round == 0;
        const RRETURNCODE ended = group.End();
        g_writesFail = false;
        if ((ended == RRET_SUCCESS) != (round == 1)) return 5 + round;
        if (fs::exists(argv[2])) return 7;
    }
    return fs::exists(argv[3]) ? 0 : 8;
}

// In a write group, adds a row to the table argv[1], then to argv[2], and
// commits them, at the group's end or (argv[3] "point") at a commit point,
// while every write to argv[1]'s files fails: the commit fails, and neither
// row is stored. 0 when it went so.
QS_TEST_CHILD(first_commit_fails) {
    InstallShim();
    if (argc < 4 || CRDataBase::InitDBMS()) return 2;
    const std::string failing = fs::path(argv[1]).filename().string();
    g_failingFiles = failing.c_str();
    CRDataBase first, second;
    if (first.Open(argv[1], 0x44) || second.Open(argv[2], 0x44)) return 3;
    CRDBWriteGroup group;
    for (CRDataBase* table : {&first, &second})
        if (table->AddNew() || table->SetField("A", 60) || table->SetField("B", "grouped") || table->Update()) return 4;
    g_writesFail = true;
    const RRETURNCODE rc = std::strcmp(argv[3], "point") == 0 ? CRDataBase::CommitWrites() : group.End();
    g_writesFail = false;
    if (rc != RRET_FAILURE) return 5;
    return group.End() == RRET_SUCCESS ? 0 : 6;
}

// A write group whose first table cannot commit stops there: the tables
// that joined after it are not committed, so a later joiner's rows are
// never stored without the earlier ones'.
TEST_F(FilesTest, AWriteGroupStopsAtItsFirstFailedCommit) {
    for (const char* how : {"end", "point"}) {
        SCOPED_TRACE(how);
        const std::string a = dir + "/A" + how + ".dat", b = dir + "/B" + how + ".dat";
        ASSERT_NO_FATAL_FAILURE(FillTable(a));
        ASSERT_NO_FATAL_FAILURE(FillTable(b));
        const pid_t child = qs::test::SpawnChild("first_commit_fails", {a, b, how});
        ASSERT_GT(child, 0);
        EXPECT_EQ(qs::test::WaitChild(child, 60000), 0);
        EXPECT_EQ(Contents(a), ExpectedContents(0, kRows));
        EXPECT_EQ(Contents(b), ExpectedContents(0, kRows)) << "joined later, not committed";
    }
}

// In a write group, adds a row to the table argv[2], then to argv[1] (opened
// first), and ends the group; killed at the first write to argv[1]'s log,
// that is when its commit begins.
QS_TEST_CHILD(commit_order) {
    InstallShim();
    if (argc < 3 || CRDataBase::InitDBMS()) return 2;
    const std::string log = fs::path(argv[1]).filename().string() + "-wal";
    g_killAtWriteTo = log.c_str();   // the log is written first by the commit
    CRDataBase first, second;
    if (first.Open(argv[1], 0x44) || second.Open(argv[2], 0x44)) return 3;
    CRDBWriteGroup group;
    for (CRDataBase* table : {&second, &first})
        if (table->AddNew() || table->SetField("A", 60) || table->SetField("B", "grouped") || table->Update()) return 4;
    group.End();
    return 5;   // never reached
}

// The tables of a write group commit in the order they joined it, not in
// the order they were opened or by name: a process killed while the second
// commits keeps the first table's rows and loses the second's.
TEST_F(FilesTest, AWriteGroupsTablesCommitInTheOrderTheyJoinedIt) {
    const std::string a = dir + "/A.dat", b = dir + "/B.dat";
    ASSERT_NO_FATAL_FAILURE(FillTable(a));
    ASSERT_NO_FATAL_FAILURE(FillTable(b));
    const pid_t child = qs::test::SpawnChild("commit_order", {a, b});
    ASSERT_GT(child, 0);
    ASSERT_EQ(qs::test::WaitChild(child, 60000), 128 + SIGKILL);
    EXPECT_EQ(Contents(b), ExpectedContents(0, kRows) + "60=grouped\n") << "joined first, committed first";
    EXPECT_EQ(Contents(a), ExpectedContents(0, kRows));
}

// A table that another connection holds open, in another process or in
// this one, is never copied over: its files stay, and what it writes later
// is kept. Once it is closed the copy goes ahead.
TEST_F(FilesTest, ATableHeldOpenElsewhereIsNotReplaced) {
    const std::string source = dir + "/Source.dat", target = dir + "/Target.dat";
    ASSERT_NO_FATAL_FAILURE(FillTable(source));
    ASSERT_EQ(CreateTable(target), RRET_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(AddRowTo(target, 5, "kept"));
    const std::string held = "5=kept\n77=written while held\n";
    const std::string opened = dir + "/opened", go = dir + "/go";
    const pid_t child = qs::test::SpawnChild("hold_open", {target, opened, go});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(qs::test::Eventually([&] { return fs::exists(opened); }));
    EXPECT_FALSE(CRDataBase::CopyTable(source.c_str(), target.c_str()));
    EXPECT_NE(CRDataBase::PrepareCopy(source.c_str(), target.c_str()), RRET_SUCCESS);
    std::ofstream(go) << "go";
    ASSERT_EQ(qs::test::WaitChild(child, 30000), 0);
    EXPECT_EQ(Contents(target), held);

    {
        CRDataBase cursor;
        ASSERT_EQ(cursor.Open(target.c_str(), 0x44), RRET_SUCCESS);
        EXPECT_FALSE(CRDataBase::CopyTable(source.c_str(), target.c_str()));
    }
    EXPECT_EQ(Contents(target), held);
    ASSERT_TRUE(CRDataBase::CopyTable(source.c_str(), target.c_str()));
    EXPECT_EQ(Contents(target), ExpectedContents(0, kRows));

    // A process that is done with its tables holds none of them open.
    ASSERT_EQ(CreateTable(target), RRET_SUCCESS);
    const std::string done = dir + "/done", leave = dir + "/leave";
    const pid_t idle = qs::test::SpawnChild("done_with_tables", {target, done, leave});
    ASSERT_GT(idle, 0);
    ASSERT_TRUE(qs::test::Eventually([&] { return fs::exists(done); }));
    EXPECT_TRUE(CRDataBase::CopyTable(source.c_str(), target.c_str()));
    std::ofstream(leave) << "leave";
    ASSERT_EQ(qs::test::WaitChild(idle, 30000), 0);
    EXPECT_EQ(Contents(target), ExpectedContents(0, kRows));
}

// Changes row 10's text to one of the same length and commits; then ends
// its use of the tables, or, with argv[2] "kill", is killed with the
// commit still in the log.
QS_TEST_CHILD(change_row) {
    if (argc < 3 || CRDataBase::InitDBMS()) return 2;
    CRDataBase table;
    if (table.Open(argv[1], 0x44) || table.SetIndex("A") || table.Seek(1, 10) || table.Edit() ||
        table.SetField("B", "ROW 10") || table.Update())
        return 3;
    if (std::strcmp(argv[2], "kill") == 0) raise(SIGKILL);
    return table.Close() || CRDataBase::CloseDBMS() ? 4 : 0;
}

// The rows of a table whose A is `a`, as a scan in added order gives them.
std::string ScannedInAddedOrder(const std::string& path, int a) {
    CRDataBase table;
    std::string rows;
    if (table.Open(path.c_str(), 0x44) || table.SetIndex("A")) return "<no open>";
    const RRETURNCODE rc = table.Scan(
        1, a, CRDBKey(), {"A", "B"},
        [&](const CRDBScanRow& row) {
            rows += std::to_string(row.GetInt(0)) + "=" + std::string(row.GetText(1)) + "\n";
            return true;
        },
        true);
    return rc == RRET_SUCCESS ? rows : "<no scan>";
}

// What a scan read is kept past the end of the process's use of its tables
// (with the connection, kept idle), and serves a later opening only while
// the table holds the same rows: not after another process changed a row
// in place and ended (the file keeps its size), nor when that process was
// killed with its commit still in the log (the data file is as it was).
TEST_F(FilesTest, WhatAScanReadIsKeptOnlyWhileTheTableHoldsTheSame) {
    const std::string dat = dir + "/T.dat";
    std::string changed = ExpectedContents(0, kRows);
    changed.replace(changed.find("10=row 10"), 9, "10=ROW 10");
    for (const char* how : {"end", "kill"}) {
        SCOPED_TRACE(how);
        ASSERT_NO_FATAL_FAILURE(FillTable(dat));
        const auto size = fs::file_size(dat);
        // The connection is kept once the files have been still for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_EQ(ScannedInAddedOrder(dat, 10), "10=row 10\n");
        ASSERT_TRUE(HeldOpen(dat));
        ASSERT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
        EXPECT_TRUE(HeldOpen(dat)) << "kept, in use by no one";
        ASSERT_EQ(CRDataBase::InitDBMS(), RRET_SUCCESS);
        EXPECT_EQ(ScannedInAddedOrder(dat, 10), "10=row 10\n");
        ASSERT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);

        const pid_t child = qs::test::SpawnChild("change_row", {dat, how});
        ASSERT_GT(child, 0);
        ASSERT_EQ(qs::test::WaitChild(child, 60000), std::strcmp(how, "kill") == 0 ? 128 + SIGKILL : 0);
        EXPECT_EQ(fs::file_size(dat), size);
        ASSERT_EQ(CRDataBase::InitDBMS(), RRET_SUCCESS);
        EXPECT_EQ(ScannedInAddedOrder(dat, 10), "10=ROW 10\n");
        EXPECT_EQ(Contents(dat), changed);
    }
}

// Scans the rows of argv[1] whose A is 10, ends its use of the tables with
// the connection kept, and makes argv[2]; once argv[3] appears, scans them
// again and writes what it read into argv[4].
QS_TEST_CHILD(keeps_table) {
    if (argc < 5 || CRDataBase::InitDBMS()) return 2;
    if (ScannedInAddedOrder(argv[1], 10) != "10=row 10\n" || CRDataBase::CloseDBMS()) return 3;
    std::ofstream(argv[2]) << "kept";
    if (!qs::test::Eventually([&] { return fs::exists(argv[3]); })) return 4;
    if (CRDataBase::InitDBMS()) return 5;
    std::ofstream(argv[4]) << ScannedInAddedOrder(argv[1], 10);
    return CRDataBase::CloseDBMS() ? 6 : 0;
}

// Whether the process holds the file open.
bool HeldOpenBy(pid_t process, const std::string& path) {
    const fs::path wanted = fs::canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) == wanted) return true;
    }
    return false;
}

// A table that another process keeps open (done with it, its connection
// kept for its next opening) takes a copy at once: the rows go into its
// open files, with the layout of the source when that differs, and the
// other process reads the new rows at its next opening, not what its scan
// read before.
TEST_F(FilesTest, ATableKeptOpenElsewhereTakesACopy) {
    std::string changed = ExpectedContents(0, kRows);
    changed.replace(changed.find("10=row 10"), 9, "10=ROW 10");
    for (const char* layout : {"the same", "another"}) {
        SCOPED_TRACE(layout);
        const std::string target = dir + "/Kept.dat", source = dir + "/Source.dat";
        ASSERT_NO_FATAL_FAILURE(FillTable(target));
        if (std::strcmp(layout, "the same") == 0)
            ASSERT_TRUE(CRDataBase::CopyTable(target.c_str(), source.c_str()));
        else
            ASSERT_NO_FATAL_FAILURE(FillTable(source));
        {
            CRDataBase table;
            ASSERT_EQ(table.Open(source.c_str(), 0x44), RRET_SUCCESS);
            ASSERT_EQ(table.SetIndex("A"), RRET_SUCCESS);
            ASSERT_EQ(table.Seek(1, 10), RRET_SUCCESS);
            ASSERT_EQ(table.Edit(), RRET_SUCCESS);
            ASSERT_EQ(table.SetField("B", "ROW 10"), RRET_SUCCESS);
            ASSERT_EQ(table.Update(), RRET_SUCCESS);
        }
        // A connection is kept once its files have been still for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const std::string kept = dir + "/kept", go = dir + "/go", read = dir + "/read";
        fs::remove(kept);
        fs::remove(go);
        const pid_t child = qs::test::SpawnChild("keeps_table", {target, kept, go, read});
        ASSERT_GT(child, 0);
        ASSERT_TRUE(qs::test::Eventually([&] { return fs::exists(kept); }));
        EXPECT_TRUE(HeldOpenBy(child, target));
        EXPECT_TRUE(CRDataBase::CopyTable(source.c_str(), target.c_str()));
        EXPECT_EQ(Contents(target), changed);
        std::ofstream(go) << "go";
        ASSERT_EQ(qs::test::WaitChild(child, 60000), 0);
        EXPECT_EQ(ReadFile(read), "10=ROW 10\n");
        EXPECT_EQ(IntegrityCheck(target), "ok");
    }
}

// What waits for a write group's commit (the deletion of a row's replaced
// spill files) never happens when that commit fails, nor at a later one.
TEST_F(FilesTest, WhatWaitsForAFailedCommitNeverHappens) {
    const std::string dat = dir + "/T.dat";
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));
    const pid_t child = qs::test::SpawnChild("failed_commit", {dat, dir + "/after-failed", dir + "/after-committed"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(qs::test::WaitChild(child, 60000), 0);
    EXPECT_EQ(Contents(dat), ExpectedContents(0, kRows) + "51=grouped\n");
}

TEST_F(FilesTest, AProcessKilledWhileWritingLeavesTheTablesWhole) {
    const std::string dat = dir + "/T.dat", log = dat + "-wal";
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));

    pid_t child = qs::test::SpawnChild("torn_write", {dat});
    ASSERT_GT(child, 0);
    ASSERT_EQ(qs::test::WaitChild(child, 60000), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(log)) << "killed in the middle of a commit";

    // Readying the files for a plain copy leaves no log beside them, and
    // the half-made change is not in them.
    ASSERT_EQ(CRDataBase::PrepareCopy(dat.c_str(), nullptr), RRET_SUCCESS);
    EXPECT_FALSE(fs::exists(log) && fs::file_size(log) > 0);
    EXPECT_EQ(IntegrityCheck(dat), "ok");
    EXPECT_EQ(Contents(dat), ExpectedContents(0, kRows));
}

TEST_F(FilesTest, OpeningATableLeftByAKilledProcessUndoesTheHalfMadeChange) {
    const std::string dat = dir + "/T.dat";
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));
    pid_t child = qs::test::SpawnChild("torn_write", {dat});
    ASSERT_GT(child, 0);
    ASSERT_EQ(qs::test::WaitChild(child, 60000), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(dat + "-wal"));
    EXPECT_EQ(Contents(dat), ExpectedContents(0, kRows));
    EXPECT_EQ(IntegrityCheck(dat), "ok");
}

TEST_F(FilesTest, AKilledProcessLosesNothingCommittedAndCopiesCarryIt) {
    const std::string dat = dir + "/T.dat", target = dir + "/Copy.dat", other = dir + "/Other.dat";
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));
    ASSERT_NO_FATAL_FAILURE(FillTable(other));

    // What was committed before the kill is kept, up to the last commit
    // point of the write group; what the group wrote after it is not.
    pid_t child = qs::test::SpawnChild("commit_then_die", {dat, "0", "10", "10", "11", "15"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(qs::test::WaitChild(child, 60000), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(dat + "-wal")) << "the commits are in the log, not yet in the data file";
    const std::string expected = ExpectedContents(12, kRows);

    // A log with commits of another table, left by a process killed the
    // same way, lies beside the copy's target: it is not played into the
    // copied files.
    child = qs::test::SpawnChild("commit_then_die", {other, "10", "20", "0", "1", "5"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(qs::test::WaitChild(child, 60000), 128 + SIGKILL);
    fs::copy_file(dir + "/T.dat", target);
    fs::copy_file(dir + "/T.idx", dir + "/Copy.idx");
    fs::copy_file(other + "-wal", target + "-wal");

    // Readying the copy moves the commits into the data file; a plain copy
    // of the pair then holds them.
    ASSERT_EQ(CRDataBase::PrepareCopy(dat.c_str(), target.c_str()), RRET_SUCCESS);
    EXPECT_FALSE(fs::exists(target + "-wal"));
    fs::copy_file(dat, target, fs::copy_options::overwrite_existing);
    EXPECT_EQ(Contents(target), expected);
    EXPECT_EQ(IntegrityCheck(target), "ok");
    EXPECT_EQ(Contents(dat), expected);
}

}  // namespace

TEST_F(FilesTest, ATableWrittenByOneRunIsTakenAgainByTheNextAndItsCopiesHoldEveryCommit) {
    const std::string dat = dir + "/T.dat", copy = dir + "/Copy.dat";
    ASSERT_NO_FATAL_FAILURE(FillTable(dat));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_NO_FATAL_FAILURE(AddRowTo(dat, 99, "added"));
    // The commit waits in the log; the data file is as it was, so the
    // connection is kept for the next opening.
    EXPECT_TRUE(HeldOpen(dat)) << "the written table's connection is kept";
    const std::string expected = ExpectedContents(0, kRows) + "99=added\n";
    EXPECT_EQ(Contents(dat), expected);

    // A copy holds the commit.
    ASSERT_TRUE(CRDataBase::CopyTable(dat.c_str(), copy.c_str()));
    EXPECT_EQ(Contents(copy), expected);
    EXPECT_EQ(IntegrityCheck(copy), "ok");

    // An opened copy keeps its original's bytes, so copying again is left
    // out, and a changed copy is made whole again.
    EXPECT_TRUE(CRDataBase::HoldsSameTable(dat.c_str(), copy.c_str()));
    {
        CRDataBase table;
        ASSERT_EQ(table.Open(copy.c_str(), 0x44), RRET_SUCCESS);
        ASSERT_EQ(table.MoveFirst(), RRET_SUCCESS);
        ASSERT_EQ(table.Delete(), RRET_SUCCESS);
    }
    EXPECT_FALSE(CRDataBase::HoldsSameTable(dat.c_str(), copy.c_str()));
    ASSERT_TRUE(CRDataBase::CopyTable(dat.c_str(), copy.c_str()));
    EXPECT_EQ(Contents(copy), expected);
}
