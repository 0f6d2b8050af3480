// The bracket functions of an engine run, the global tables and their
// folders.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

#include "qsutil/lasterror.h"
#include "support/env_test.h"

namespace fs = std::filesystem;
using namespace qssync_test;

struct CRSyncEngineTestAccess {
    static bool CursorsOpen(CRSyncEngine& engine, bool syncTables) {
        int count = 0;
        CRDataBase* base[] = {&engine.m_TransInfoDB, &engine.m_AppDB, &engine.m_AppFieldDB, &engine.m_AppTupleDB,
                              &engine.m_ErrorDB};
        CRDataBase* sync[] = {&engine.m_ConflictDB, &engine.m_DelConfirmDB, &engine.m_SyncStatusDB};
        bool open = true;
        for (CRDataBase* cursor : base) open = cursor->GetRecordCount(count) == RRET_SUCCESS && open;
        for (CRDataBase* cursor : sync) open = (cursor->GetRecordCount(count) == RRET_SUCCESS) == syncTables && open;
        return open;
    }
    static bool AnyCursorOpen(CRSyncEngine& engine) {
        int count = 0;
        CRDataBase* all[] = {&engine.m_TransInfoDB, &engine.m_AppDB,      &engine.m_AppFieldDB,   &engine.m_AppTupleDB,
                             &engine.m_ErrorDB,     &engine.m_ConflictDB, &engine.m_DelConfirmDB, &engine.m_SyncStatusDB};
        for (CRDataBase* cursor : all)
            if (cursor->GetRecordCount(count) == RRET_SUCCESS) return true;
        return false;
    }
    static const tagRENVSETTINGS& Env(CRSyncEngine& engine) { return engine.m_envSettings; }
};

namespace {

// Which global tables are open, in accessor order.
std::vector<bool> OpenTables() {
    CRTransInfoDB* transInfo;
    CRAppDB* apps;
    CRAppFieldDB* fields;
    CRAppTupleDB* tuples;
    CRErrorDB* errors;
    CRFileSysDB* files;
    CRSyncStatusDB* status;
    CRConflictDB* conflicts;
    CRDelConfirmDB* deletions;
    GetTransInfoDB(transInfo);
    GetAppDB(apps);
    GetAppFieldDB(fields);
    GetAppTupleDB(tuples);
    GetErrorDB(errors);
    GetFileSysDB(files);
    GetSyncStatusDB(status);
    GetConflictDB(conflicts);
    GetDelConfirmDB(deletions);
    std::vector<bool> open;
    for (CRDataBase* table : std::initializer_list<CRDataBase*>{transInfo, apps, fields, tuples, errors, files, status,
                                                                 conflicts, deletions}) {
        int count = 0;
        open.push_back(table->GetRecordCount(count) == RRET_SUCCESS);
    }
    return open;
}

CRSyncEngine& Engine() {
    CRSyncEngine* engine = nullptr;
    GetSyncEng(engine);
    return *engine;
}

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { CaptureLog(); }
    void TearDown() override {
        UninitQuenSyncEnv(0);
        g_bEnableLog = 0;
    }
    Folders folders;
};

TEST_F(EnvironmentTest, TheModeDecidesWhichTablesOpen) {
    const std::vector<bool> all(9, true);
    const std::vector<bool> six = {true, true, true, true, true, true, false, false, false};
    struct Case {
        int mode;
        const char* text;
        std::vector<bool> open;
    } cases[] = {{1, "Synchronize mode", all}, {2, "Import mode", six}, {3, "Export mode", six}, {7, "", six}};

    CRSyncStatusDB* status = nullptr;
    GetSyncStatusDB(status);
    for (const Case& c : cases) {
        CapturedLog().clear();
        ASSERT_EQ(folders.Init(c.mode), RRET_SUCCESS) << c.mode;
        EXPECT_EQ(OpenTables(), c.open) << c.mode;
        EXPECT_TRUE(CRSyncEngineTestAccess::CursorsOpen(Engine(), c.mode == 1)) << c.mode;
        RTRANSFERMODE mode{};
        GetTransferMode(mode);
        EXPECT_EQ(static_cast<int>(mode), c.mode) << "stored unchanged";
        EXPECT_TRUE(Logged(std::string("Transfer mode : ") + c.text + "\n")) << c.mode;
        EXPECT_TRUE(Logged("Log status : Log disabled\n"));
        EXPECT_TRUE(Logged("Data Path : " + folders.data + "\n"));
        EXPECT_STREQ(CRSyncEngineTestAccess::Env(Engine()).dataPath, folders.data.c_str());
        EXPECT_STREQ(CRSyncEngineTestAccess::Env(Engine()).tempPath, folders.temp.c_str());

        // The accessors hand out the same objects, open or not.
        CRSyncStatusDB* again = nullptr;
        GetSyncStatusDB(again);
        EXPECT_EQ(again, status);
        ASSERT_EQ(UninitQuenSyncEnv(0), RRET_SUCCESS);
        EXPECT_EQ(OpenTables(), std::vector<bool>(9, false)) << c.mode;
        EXPECT_FALSE(CRSyncEngineTestAccess::AnyCursorOpen(Engine()));
        EXPECT_EQ(CRSyncEngineTestAccess::Env(Engine()).dataPath, nullptr);
        CString folder;
        EXPECT_EQ(GetDataPath(folder), RRET_FAILURE) << "the folders are cleared";
    }
}

TEST_F(EnvironmentTest, AMissingSyncStatusTableStopsTheRunAfterTheOtherTables) {
    fs::remove(folders.data + "/SyncStatus.dat");
    ClearLastQuenError();
    EXPECT_EQ(folders.Init(1), RRET_FAILURE);
    EXPECT_NE(GetLastQuenError(), 0u) << "an error is recorded";
    CString text;
    GetLastQuenErrorString(text);
    EXPECT_NE(std::string(text.GetString()).find("SyncStatus.dat"), std::string::npos) << text.GetString();
    EXPECT_EQ(OpenTables(), (std::vector<bool>{true, true, true, true, true, true, false, false, false}));
    EXPECT_FALSE(CRSyncEngineTestAccess::AnyCursorOpen(Engine())) << "the engine is not opened";
    ASSERT_EQ(UninitQuenSyncEnv(0), RRET_SUCCESS);
    EXPECT_EQ(OpenTables(), std::vector<bool>(9, false));
    EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
}

TEST_F(EnvironmentTest, WithoutATempFolderTheRunFailsWithAnError) {
    ClearLastQuenError();
    EXPECT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, folders.app.c_str(), folders.data.c_str(),
                              nullptr, 0, nullptr, nullptr),
              RRET_FAILURE)
        << "a failed copy is no 'nothing done'";
    EXPECT_NE(GetLastQuenError(), 0u);
    EXPECT_EQ(OpenTables(), std::vector<bool>(9, false));

    // A folder that does not exist is refused before anything is copied.
    EXPECT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, nullptr, folders.data.c_str(),
                              (folders.temp + "/missing").c_str(), 0, nullptr, nullptr),
              RRET_FAILURE);
    EXPECT_FALSE(fs::exists(folders.temp + "/FileSys.dat"));
}

TEST_F(EnvironmentTest, TheFileTreeIsSavedOnlyWhenAsked) {
    const std::string dataFile = folders.data + "/FileSys.dat";
    for (int save : {0, 1}) {
        // A journal a dead process left in the temp folder is not played back
        // into the fresh working copy.
        std::ofstream(folders.temp + "/FileSys.dat-journal") << std::string(4096, '\xd9');
        ASSERT_EQ(folders.Init(2), RRET_SUCCESS);
        EXPECT_FALSE(fs::exists(folders.temp + "/FileSys.dat-journal"));
        CRFileSysDB* files = nullptr;
        GetFileSysDB(files);
        EXPECT_EQ(files->GetFilePath(), (CString(folders.temp.c_str()) + "\\FileSys.dat"));
        ASSERT_EQ(files->SetIndex("EntryId"), RRET_SUCCESS);
        ASSERT_EQ(files->Seek(1, 1), RRET_SUCCESS);
        ASSERT_EQ(files->Edit(), RRET_SUCCESS);
        ASSERT_EQ(files->SetField("Name", save ? "saved" : "dropped"), RRET_SUCCESS);
        ASSERT_EQ(files->Update(), RRET_SUCCESS);
        ASSERT_EQ(UninitQuenSyncEnv(save), RRET_SUCCESS);

        ASSERT_EQ(CRDataBase::InitDBMS(), RRET_SUCCESS);
        CRFileSysDB stored;
        ASSERT_EQ(stored.Open(dataFile.c_str(), 0x44), RRET_SUCCESS);
        ASSERT_EQ(stored.SetIndex("EntryId"), RRET_SUCCESS);
        ASSERT_EQ(stored.Seek(1, 1), RRET_SUCCESS);
        CString name;
        ASSERT_EQ(stored.GetField("Name", name), RRET_SUCCESS);
        EXPECT_EQ(name, save ? "saved" : "") << save;
        stored.Close();
        EXPECT_EQ(CRDataBase::CloseDBMS(), RRET_SUCCESS);
    }
}

// An engine host on the folders argv[1] (application), argv[2] (data) and
// argv[3] (temp) until the file argv[5] appears; argv[4] is made once its
// environment is up.
QS_TEST_CHILD(engine_host) {
    if (argc < 6) return 2;
    if (InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, argv[1], argv[2], argv[3], 0, nullptr, nullptr)) return 3;
    std::ofstream(argv[4]) << "up";
    if (!qs::test::Eventually([&] { return fs::exists(argv[5]); })) return 4;
    return UninitQuenSyncEnv(0) == RRET_SUCCESS ? 0 : 5;
}

// The tables of a data folder serve one engine host at a time: a second
// host is refused with an error, and the first one's working tables are
// left as they are; once the first is done, the second starts.
TEST_F(EnvironmentTest, ASecondEngineHostOnTheSameTablesIsRefused) {
    const std::string signals = qs::test::MakeTempDir("signals");
    const std::string up = signals + "/up", done = signals + "/done";
    const pid_t child = qs::test::SpawnChild("engine_host", {folders.app, folders.data, folders.temp, up, done});
    ASSERT_GT(child, 0);
    ASSERT_TRUE(qs::test::Eventually([&] { return fs::exists(up); }));
    const auto fileTree = fs::last_write_time(folders.temp + "/FileSys.dat");
    ClearLastQuenError();
    EXPECT_EQ(folders.Init(1), RRET_FAILURE);
    CString text;
    GetLastQuenErrorString(text);
    EXPECT_NE(std::string(text.GetString()).find("qsSync.lck"), std::string::npos) << text.GetString();
    EXPECT_EQ(OpenTables(), std::vector<bool>(9, false));
    EXPECT_EQ(fs::last_write_time(folders.temp + "/FileSys.dat"), fileTree) << "the working copy is not replaced";
    std::ofstream(done) << "done";
    ASSERT_EQ(qs::test::WaitChild(child, 30000), 0);
    EXPECT_EQ(folders.Init(1), RRET_SUCCESS);
}

// In the data folder argv[1]: stores a status row and an error row with
// long texts (kept in files); then, in a write group, adds one row of each
// with long texts and gives the stored status row a new long stamp, and is
// killed before the group commits.
QS_TEST_CHILD(killed_with_long_texts) {
    if (argc < 2 || CRDataBase::InitDBMS()) return 2;
    CRSyncStatusDB status;
    CRErrorDB errors;
    if (status.Open((std::string(argv[1]) + "/SyncStatus.dat").c_str(), 0x44) ||
        errors.Open((std::string(argv[1]) + "/Error.dat").c_str(), 0x44))
        return 3;
    const std::string stamp(600, 's'), text(1100, 'e');
    if (status.AddSyncStatus(1, 2, "s1", "d1", RRS_NOT_CHANGED, RRS_NOT_CHANGED, stamp.c_str(), stamp.c_str()) ||
        errors.AddError(1, 1, "r1", text.c_str(), 2))
        return 4;
    CRDBWriteGroup group;
    if (status.AddSyncStatus(1, 2, "s2", "d2", RRS_NEW, RRS_NOT_CHANGED, stamp.c_str(), nullptr) ||
        errors.AddError(1, 1, "r2", text.c_str(), 2) || status.SetIndex("SrcAppId_SrcRecId") ||
        status.Seek(2, 1, "s1") || status.Edit() || status.SetSrcRecModInfo((stamp + "2").c_str()) || status.Update())
        return 5;
    raise(SIGKILL);
    return 6;
}

// The files of the engine's long texts in a folder, by name.
std::set<std::string> LongTextFiles(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 38 && name.front() == '{' && (name.ends_with(".Mod") || name.ends_with(".Err")))
            names.insert(name);
    }
    return names;
}

// A process killed between writing a long text's file and committing the
// row that names it leaves a file no row names; the host of the tables
// removes such files when it opens them, and only those.
TEST_F(EnvironmentTest, FilesOfLongTextsNoRowNamesAreRemovedWhenTheHostOpensTheTables) {
    const pid_t child = qs::test::SpawnChild("killed_with_long_texts", {folders.data});
    ASSERT_GT(child, 0);
    ASSERT_EQ(qs::test::WaitChild(child, 60000), 128 + SIGKILL);
    ASSERT_EQ(LongTextFiles(folders.data).size(), 6u) << "three stored, three for the rows never committed";
    const std::string others[] = {"notes.Mod", "{0123}.Mod", "{0123456789ABCDEF0123456789ABCDEF}.txt"};
    for (const std::string& name : others) std::ofstream(folders.data + "/" + name) << "not the engine's";

    // An import opens the error table alone: the status rows' files wait
    // for a synchronisation.
    ASSERT_EQ(folders.Init(2), RRET_SUCCESS);
    EXPECT_EQ(LongTextFiles(folders.data).size(), 5u);
    ASSERT_EQ(UninitQuenSyncEnv(0), RRET_SUCCESS);
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    EXPECT_EQ(LongTextFiles(folders.data).size(), 3u);

    // What the stored rows name is all there.
    CRSyncStatusDB* status = nullptr;
    CRErrorDB* errors = nullptr;
    GetSyncStatusDB(status);
    GetErrorDB(errors);
    int rows = 0;
    ASSERT_EQ(status->GetRecordCount(rows), RRET_SUCCESS);
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(status->MoveFirst(), RRET_SUCCESS);
    CString source, destination, text;
    EXPECT_EQ(status->GetSrcRecModInfo(source), RRET_SUCCESS);
    EXPECT_EQ(status->GetDstRecModInfo(destination), RRET_SUCCESS);
    EXPECT_EQ(source, CString(std::string(600, 's').c_str()));
    EXPECT_EQ(destination, source);
    ASSERT_EQ(errors->MoveFirst(), RRET_SUCCESS);
    EXPECT_EQ(errors->GetErrorString(text), RRET_SUCCESS);
    EXPECT_EQ(text.GetLength(), 1100);
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(folders.data + "/" + name)) << name;
}

TEST_F(EnvironmentTest, AFailedCopyLeavesTheIndexFileAndNamesAllFourFiles) {
    ASSERT_EQ(SetDataPath(folders.data.c_str()), RRET_SUCCESS);
    ASSERT_EQ(SetQuenTempPath(folders.temp.c_str()), RRET_SUCCESS);
    std::ofstream(folders.data + "/Lone.idx") << "x";
    EXPECT_EQ(CopyDB("Lone", 1), RRET_FAILURE);
    EXPECT_FALSE(fs::exists(folders.temp + "/Lone.idx"));
    const std::string d = folders.data + "\\Lone", t = folders.temp + "\\Lone";
    EXPECT_TRUE(Logged("CopyDB : Unable to make copy - " + d + ".dat To " + t + ".dat or " + d + ".idx To " + t +
                       ".idx\n"));
    CString text;
    GetLastQuenErrorString(text);
    EXPECT_NE(std::string(text.GetString()).find(d + ".dat"), std::string::npos) << text.GetString();
}

}  // namespace
