// The sync-status, conflict, deletion-confirmation and error tables, and
// their long texts kept in files beside the tables.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "plat/file_faults.h"
#include "plat/paths.h"
#include "qssync/errors.h"
#include "qssync/tables.h"
#include "qsutil/lasterror.h"
#include "support/sync_test.h"
#include "win/errors.h"

namespace fs = std::filesystem;
using qssync_test::MakeDataFolder;
using qssync_test::TablePath;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A text of `length` bytes with double-byte characters in it.
std::string LongText(size_t length, char seed = 'a') {
    std::string text;
    while (text.size() < length) text += text.size() % 7 == 0 ? std::string("\x82\xa0") : std::string(1, seed);
    text.resize(length);
    return text;
}

// One of the two tables with spilled columns, driven the same way.
struct SpillTable {
    const char* stem;
    const char* column;
    size_t limit;
    const char* extension;
    win::UINT openError, emptyError;
};

const SpillTable kSyncStatus = {"SyncStatus", "SrcRecModInfo", 501, ".Mod", QERR_SYNC_MODINFO_FILE,
                                QERR_SYNC_MODINFO_FILE_EMPTY};
const SpillTable kError = {"Error", "ErrorString", 1013, ".Err", QERR_SYNC_ERRSTR_FILE, QERR_SYNC_ERRSTR_FILE_EMPTY};

class SpillTest : public ::testing::TestWithParam<SpillTable> {
protected:
    void SetUp() override {
        folder = MakeDataFolder();
        ASSERT_EQ(status.Open(TablePath(folder, "SyncStatus").c_str(), 0x44), RRET_SUCCESS);
        ASSERT_EQ(errors.Open(TablePath(folder, "Error").c_str(), 0x44), RRET_SUCCESS);
    }
    void TearDown() override {
        plat::ClearFileFaults();
        status.Close();
        errors.Close();
        EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
    }

    bool IsSyncStatus() const { return GetParam().stem == kSyncStatus.stem; }
    CRDataBase& Table() { return IsSyncStatus() ? static_cast<CRDataBase&>(status) : errors; }

    RRETURNCODE Add(const char* text) {
        return IsSyncStatus() ? status.AddSyncStatus(1, 2, "s1", "d1", RRS_NEW, RRS_NOT_CHANGED, text, nullptr)
                              : errors.AddError(1, 1, "r1", text, 2);
    }
    RRETURNCODE Set(const char* text) {
        RRETURNCODE rc = Edit();
        if (!rc) rc = IsSyncStatus() ? status.SetSrcRecModInfo(text) : errors.SetErrorString(text);
        if (!rc) rc = IsSyncStatus() ? status.Update() : errors.Update();
        return rc;
    }
    RRETURNCODE Edit() { return IsSyncStatus() ? status.Edit() : errors.Edit(); }
    RRETURNCODE Get(CString& text) { return IsSyncStatus() ? status.GetSrcRecModInfo(text) : errors.GetErrorString(text); }
    std::string Raw() {
        CString raw;
        EXPECT_EQ(Table().GetField(GetParam().column, raw), RRET_SUCCESS);
        return raw.GetString();
    }
    // The host path of the file the column names; empty when it holds the
    // text itself.
    std::string SpillFile() {
        std::string raw = Raw();
        if (raw.compare(0, kSpillMarkerLength, kSpillMarker) != 0) return {};
        return plat::HostPath(raw.substr(kSpillMarkerLength));
    }
    // Writes the column itself, as a host could through the table.
    void Forge(const std::string& value) {
        ASSERT_EQ(Table().Edit(), RRET_SUCCESS);
        ASSERT_EQ(Table().SetField(GetParam().column, value.c_str()), RRET_SUCCESS);
        ASSERT_EQ(Table().Update(), RRET_SUCCESS);
    }

    std::string folder;
    CRSyncStatusDB status;
    CRErrorDB errors;
};

// Files in the data folder other than the tables and the logs of the
// open ones.
long SpillsLeft(const fs::path& folder) {
    return std::count_if(fs::directory_iterator(folder), fs::directory_iterator{}, [](const auto& entry) {
        const std::string name = entry.path().filename().string();
        return !name.ends_with(".dat") && !name.ends_with(".idx") && !name.ends_with("-wal") && !name.ends_with("-shm");
    });
}

TEST_P(SpillTest, TextsFromTheLimitOnGoToAFileBesideTheTable) {
    const SpillTable& t = GetParam();
    for (size_t length : {t.limit - 1, t.limit, size_t{3 * 4096 + 5}}) {
        const std::string text = LongText(length);
        ASSERT_EQ(Add(text.c_str()), RRET_SUCCESS) << length;
        std::string file = SpillFile();
        if (length < t.limit) {
            EXPECT_EQ(Raw(), text) << length;
        } else {
            ASSERT_FALSE(file.empty()) << length;
            EXPECT_EQ(fs::path(file).parent_path(), fs::path(folder)) << "beside the table";
            std::string name = fs::path(file).filename().string();
            EXPECT_EQ(name.size(), 34 + std::strlen(t.extension));
            EXPECT_EQ(name.front(), '{');
            EXPECT_EQ(fs::path(file).extension().string(), t.extension);
            EXPECT_EQ(ReadFile(file), text) << "the bytes alone, without a terminator";
        }
        CString read;
        ASSERT_EQ(Get(read), RRET_SUCCESS);
        EXPECT_EQ(std::string(read.GetString(), read.GetLength()), text) << length;
    }
}

TEST_P(SpillTest, ANewValueReplacesTheOldFileOnlyOnceItIsIn) {
    const SpillTable& t = GetParam();
    ASSERT_EQ(Add(LongText(t.limit, 'a').c_str()), RRET_SUCCESS);
    const std::string first = SpillFile();
    ASSERT_TRUE(fs::exists(first));

    // Another long text: a new file, the old one gone.
    ASSERT_EQ(Set(LongText(t.limit + 10, 'b').c_str()), RRET_SUCCESS);
    const std::string second = SpillFile();
    ASSERT_TRUE(fs::exists(second));
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(first));

    // A new file that cannot be made: the row keeps its value and its file.
    plat::InjectFileFault(plat::FileOp::Open, win::ERROR_ACCESS_DENIED);
    ClearLastQuenError();
    EXPECT_EQ(Set(LongText(t.limit + 20, 'c').c_str()), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), t.openError);
    plat::ClearFileFaults();
    ASSERT_EQ(Table().MoveFirst(), RRET_SUCCESS);   // drops the unfinished change
    EXPECT_EQ(SpillFile(), second);
    CString read;
    ASSERT_EQ(Get(read), RRET_SUCCESS);
    EXPECT_EQ(std::string(read.GetString()), LongText(t.limit + 10, 'b'));

    // A short text goes into the column and the file is deleted.
    ASSERT_EQ(Set("short"), RRET_SUCCESS);
    EXPECT_EQ(Raw(), "short");
    EXPECT_FALSE(fs::exists(second));
    // Only the table files (and the logs of the open ones) are left.
    EXPECT_EQ(SpillsLeft(folder), 0) << "only the table files";
}

// A change that never reaches Update (given up, failed, or a process
// killed before it) leaves the row naming its old file, and the file is
// still there; a row deleted takes its file with it.
TEST_P(SpillTest, AnUnfinishedChangeKeepsTheOldFile) {
    const SpillTable& t = GetParam();
    ASSERT_EQ(Add(LongText(t.limit, 'a').c_str()), RRET_SUCCESS);
    const std::string first = SpillFile();
    for (const char* text : {"short", "long"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Edit(), RRET_SUCCESS);
        const std::string value = std::string(text) == "short" ? "short" : LongText(t.limit + 5, 'b');
        ASSERT_EQ(IsSyncStatus() ? status.SetSrcRecModInfo(value.c_str()) : errors.SetErrorString(value.c_str()),
                  RRET_SUCCESS);
        ASSERT_EQ(Table().MoveFirst(), RRET_SUCCESS);   // the change is given up
        EXPECT_EQ(SpillFile(), first);
        CString read;
        ASSERT_EQ(Get(read), RRET_SUCCESS);
        EXPECT_EQ(std::string(read.GetString()), LongText(t.limit, 'a'));
    }
    // Another row's change, stored, deletes only that row's old file.
    ASSERT_EQ(Add(LongText(t.limit, 'c').c_str()), RRET_SUCCESS);
    ASSERT_EQ(Set("short"), RRET_SUCCESS);
    EXPECT_TRUE(fs::exists(first));

    ASSERT_EQ(Table().MoveFirst(), RRET_SUCCESS);
    ASSERT_EQ(SpillFile(), first);
    ASSERT_EQ(IsSyncStatus() ? status.Delete() : errors.Delete(), RRET_SUCCESS);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(SpillsLeft(folder), 0) << "only the table files";
}

// In a write group the file of a replaced value or of a deleted row goes
// only with the commit: until then a process killed finds the rows as they
// were stored, naming files that are still there.
TEST_P(SpillTest, FilesGoOnlyWithTheCommit) {
    const SpillTable& t = GetParam();
    ASSERT_EQ(Add(LongText(t.limit, 'a').c_str()), RRET_SUCCESS);
    const std::string replaced = SpillFile();
    ASSERT_EQ(Add(LongText(t.limit, 'b').c_str()), RRET_SUCCESS);
    const std::string deleted = SpillFile();
    {
        CRDBWriteGroup group;
        ASSERT_EQ(Table().MoveFirst(), RRET_SUCCESS);
        ASSERT_EQ(Set("short"), RRET_SUCCESS);
        ASSERT_EQ(Table().MoveNext(), RRET_SUCCESS);
        ASSERT_EQ(IsSyncStatus() ? status.Delete() : errors.Delete(), RRET_SUCCESS);
        EXPECT_TRUE(fs::exists(replaced));
        EXPECT_TRUE(fs::exists(deleted));
        ASSERT_EQ(group.End(), RRET_SUCCESS);
    }
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_FALSE(fs::exists(deleted));
    EXPECT_EQ(SpillsLeft(folder), 0) << "only the table files";
}

TEST_P(SpillTest, MissingOrEmptyFilesFailTheRead) {
    const SpillTable& t = GetParam();
    struct Case {
        const char* what;
        void (*damage)(const std::string& file);
        bool empty;
    } cases[] = {
        {"deleted", [](const std::string& file) { fs::remove(file); }, false},
        {"emptied", [](const std::string& file) { std::ofstream(file, std::ios::trunc); }, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Add(LongText(t.limit).c_str()), RRET_SUCCESS);
        const std::string raw = Raw();
        c.damage(SpillFile());
        ClearLastQuenError();
        CString read;
        EXPECT_EQ(Get(read), RRET_FAILURE) << c.what;
        EXPECT_EQ(GetLastQuenError(), c.empty ? t.emptyError : t.openError) << c.what;
        EXPECT_EQ(std::string(read.GetString()), raw) << "the value is the column as it stands";
    }
}

TEST_P(SpillTest, TextsThatLookLikeSpillReferencesAreNeverTakenAsPaths) {
    const std::string elsewhere = qs::test::MakeTempDir("elsewhere");
    const std::string secret = elsewhere + "/secret.txt";
    std::ofstream(secret) << "secret";
    const std::string inFolder = TablePath(folder, GetParam().stem);

    // A short text that begins with the marker is kept whole, in a file of
    // its own.
    const std::string lookalike = std::string(kSpillMarker) + secret;
    ASSERT_EQ(Add(lookalike.c_str()), RRET_SUCCESS);
    EXPECT_NE(SpillFile(), plat::HostPath(secret));
    CString read;
    ASSERT_EQ(Get(read), RRET_SUCCESS);
    EXPECT_EQ(std::string(read.GetString()), lookalike);
    ASSERT_EQ(Set("short"), RRET_SUCCESS);

    // Column values the engine did not write name no file it reads or
    // deletes: outside the data folder, or not of the engine's name form.
    for (const std::string& target : {secret, inFolder, folder + "/{0123}.Mod"}) {
        Forge(std::string(kSpillMarker) + plat::WindowsPath(target));
        ClearLastQuenError();
        EXPECT_EQ(Get(read), RRET_FAILURE) << target;
        EXPECT_EQ(GetLastQuenError(), GetParam().openError);
        EXPECT_EQ(Set("replaced"), RRET_SUCCESS);
    }
    EXPECT_EQ(ReadFile(secret), "secret");
    CRDataBase stillThere;
    EXPECT_EQ(stillThere.Open(inFolder.c_str(), 0x44), RRET_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Tables, SpillTest, ::testing::Values(kSyncStatus, kError),
                         [](const auto& info) { return std::string(info.param.stem); });

class SyncTablesTest : public ::testing::Test {
protected:
    void SetUp() override { folder = MakeDataFolder(); }
    void TearDown() override { EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS); }
    std::string folder;
};

TEST_F(SyncTablesTest, RowsHoldWhatTheAddOperationsWereGiven) {
    CRSyncStatusDB status;
    ASSERT_EQ(status.Open(TablePath(folder, "SyncStatus").c_str(), 0x44), RRET_SUCCESS);
    RRECORDSTATUS untouched = RRS_MODIFIED;
    EXPECT_EQ(status.GetSrcRecStatus(untouched), RRET_FAILURE) << "no current row";
    EXPECT_EQ(untouched, RRS_MODIFIED);

    // A destination record only: the source columns stay empty.
    ASSERT_EQ(status.AddSyncStatus(0, 7, nullptr, "d9", RRS_NEW, RRS_MODIFIED, nullptr, "stamp"), RRET_SUCCESS);
    int src = -1, dst = -1;
    CString srcId, dstId, srcStamp, dstStamp;
    RRECORDSTATUS srcStatus = RRS_DELETED, dstStatus = RRS_DELETED;
    ASSERT_EQ(status.GetSrcAppId(src), RRET_SUCCESS);
    ASSERT_EQ(status.GetDstAppId(dst), RRET_SUCCESS);
    ASSERT_EQ(status.GetSrcRecId(srcId), RRET_SUCCESS);
    ASSERT_EQ(status.GetDstRecId(dstId), RRET_SUCCESS);
    ASSERT_EQ(status.GetSrcRecStatus(srcStatus), RRET_SUCCESS);
    ASSERT_EQ(status.GetDstRecStatus(dstStatus), RRET_SUCCESS);
    ASSERT_EQ(status.GetSrcRecModInfo(srcStamp), RRET_SUCCESS);
    ASSERT_EQ(status.GetDstRecModInfo(dstStamp), RRET_SUCCESS);
    EXPECT_EQ(src, 0);
    EXPECT_EQ(dst, 7);
    EXPECT_EQ(srcId, "");
    EXPECT_EQ(dstId, "d9");
    EXPECT_EQ(srcStatus, RRS_NEW);
    EXPECT_EQ(dstStatus, RRS_MODIFIED);
    EXPECT_EQ(srcStamp, "");
    EXPECT_EQ(dstStamp, "stamp");

    CRConflictDB conflicts;
    ASSERT_EQ(conflicts.Open(TablePath(folder, "Conflict").c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(conflicts.AddConflict(5, 7, "s", nullptr, RRS_MODIFIED, RRS_DELETED, 0x19, 8), RRET_SUCCESS);
    ASSERT_EQ(conflicts.SetIndex("DstAppId_DstRecId"), RRET_SUCCESS);
    ASSERT_EQ(conflicts.Seek(2, 7, ""), RRET_SUCCESS) << "a null id stays empty";
    uint32_t possible = 0, action = 0;
    ASSERT_EQ(conflicts.GetPossibleActions(possible), RRET_SUCCESS);
    ASSERT_EQ(conflicts.Edit(), RRET_SUCCESS);
    ASSERT_EQ(conflicts.SetAction(16), RRET_SUCCESS);
    ASSERT_EQ(conflicts.Update(), RRET_SUCCESS);
    ASSERT_EQ(conflicts.GetAction(action), RRET_SUCCESS);
    EXPECT_EQ(possible, 0x19u);
    EXPECT_EQ(action, 16u);

    CRDelConfirmDB deletions;
    ASSERT_EQ(deletions.Open(TablePath(folder, "DelConfirm").c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(deletions.AddDelRecord(3, "gone", 1), RRET_SUCCESS);
    ASSERT_EQ(deletions.SetIndex("AppId_DelRecId"), RRET_SUCCESS);
    ASSERT_EQ(deletions.Seek(2, 3, "gone"), RRET_SUCCESS);
    ASSERT_EQ(deletions.GetAction(action), RRET_SUCCESS);
    EXPECT_EQ(action, 1u);

    CRErrorDB errors;
    ASSERT_EQ(errors.Open(TablePath(folder, "Error").c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(errors.AddError(4, 0, "rec", nullptr, 1), RRET_SUCCESS);
    int isError = -1;
    CString text;
    ASSERT_EQ(errors.IsError(isError), RRET_SUCCESS);
    ASSERT_EQ(errors.GetErrorString(text), RRET_SUCCESS);
    EXPECT_EQ(isError, 0);
    EXPECT_EQ(text, "");
}

}  // namespace
