// The field mapping of a pair: its files, generation of the default
// mapping, direction, link edits and their checks, saving and discarding.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "support/fake_test.h"

using namespace qssync_test;

namespace {

namespace fs = std::filesystem;

class MappingTest : public FakeEngineTest {
protected:
    void SetUp() override {
        FakeEngineTest::SetUp();
        ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
        const int trans = AddTranslator("FakeTrans");
        fakestore::GetStore("A").fields = {{"Last", "Last", RFT_STRING, 0, 1},   {"First", "First", RFT_STRING, 0, 2},
                                           {"Age", "Age", RFT_INTEGER, 0, 3},    {"Born", "Born", RFT_DATE, 0, 4},
                                           {"Notes", "Notes", RFT_STRING, 0, 5}};
        fakestore::GetStore("B").fields = {{"Name", "Name", RFT_STRING, 0, 1},
                                           {"Years", "Years", RFT_DOUBLE, 0, 2},
                                           {"Count", "Count", RFT_INTEGER, 0, 3}};
        a = AddApp(trans, "A");
        b = AddApp(trans, "B", 2);
    }

    bool DataFile(const std::string& name) { return fs::exists(folders.data + "/" + name); }
    bool TempFile(const std::string& name) { return fs::exists(folders.temp + "/" + name); }
    std::string Stem() { return std::to_string(a) + "_" + std::to_string(b); }

    int a = 0;
    int b = 0;
};

// A pair without a row gets its default mapping: fields paired by display
// order up to the shorter list, each link of order 1; closing with discard
// takes the generated files away again, closing with save keeps them and
// names them in the pair's new row.
TEST_F(MappingTest, DefaultMappingIsGeneratedThenDiscardedOrSaved) {
    for (int bDiscard : {1, 0}) {
        SCOPED_TRACE(bDiscard);
        CRMapping mapping;
        ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
        EXPECT_EQ(mapping.GetLinks().GetSize(), 3);
        const std::pair<const char*, const char*> links[] = {{"Last", "Name"}, {"First", "Years"}, {"Age", "Count"}};
        for (const auto& [fa, fb] : links) {
            int order = 0;
            EXPECT_EQ(mapping.IsLinkExists(fa, fb), 1);
            EXPECT_EQ(mapping.GetLinkOrder(fa, fb, order), RRET_SUCCESS);
            EXPECT_EQ(order, 1);
        }
        for (const std::string& name : {"Link_" + Stem(), "DefLink_" + Stem()})
            for (const char* ext : {".dat", ".idx"}) EXPECT_TRUE(DataFile(name + ext)) << name << ext;
        EXPECT_TRUE(TempFile("TmpLink_" + Stem() + ".dat") && TempFile("TmpLink_" + Stem() + ".idx"));

        ASSERT_EQ(mapping.Close(bDiscard), RRET_SUCCESS);
        EXPECT_FALSE(TempFile("TmpLink_" + Stem() + ".dat"));
        EXPECT_EQ(DataFile("Link_" + Stem() + ".dat"), !bDiscard);
        EXPECT_EQ(DataFile("DefLink_" + Stem() + ".idx"), !bDiscard);
    }
    CRAppTupleDB* tuples = nullptr;
    GetAppTupleDB(tuples);
    ASSERT_EQ(tuples->SetIndex("SrcAppId_DstAppId"), RRET_SUCCESS);
    ASSERT_EQ(tuples->Seek(2, a, b), RRET_SUCCESS);
    CString def, cur;
    RSYNCSTATUS status{};
    int generate = -1;
    tuples->GetDefLinkFileName(def);
    tuples->GetCurLinkFileName(cur);
    tuples->GetSyncStatus(status);
    tuples->GetDoDefMapGenStatus(generate);
    EXPECT_EQ(std::string(def), "DefLink_" + Stem() + ".dat");
    EXPECT_EQ(std::string(cur), "Link_" + Stem() + ".dat");
    EXPECT_EQ(status, RSS_FULL_SYNC);
    EXPECT_EQ(generate, 0);
}

// Edits saved are there at the next opening, also from the other side of
// the pair: opened as (B, A) the columns are swapped, and a link made
// then stores A's field as the source. The default can be restored.
TEST_F(MappingTest, EditsAreSavedAndReopenedInEitherOrder) {
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    ASSERT_EQ(mapping.CreateLink("Notes", "Name"), RRET_SUCCESS);
    ASSERT_EQ(mapping.SetSeparator("Notes", "Name", "[SP]"), RRET_SUCCESS);
    ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);

    CRMapping reversed;
    ASSERT_EQ(reversed.Open(b, a), RRET_SUCCESS);
    CString separator;
    EXPECT_EQ(reversed.IsLinkExists("Name", "Notes"), 1);
    EXPECT_EQ(reversed.GetSeparator("Name", "Notes", separator), RRET_SUCCESS);
    EXPECT_EQ(std::string(separator), "[SP]");
    EXPECT_EQ(reversed.IsLinkExists("Name", "Last"), 0);
    ASSERT_EQ(reversed.CreateLink("Count", "Age"), RRET_SUCCESS);
    ASSERT_EQ(reversed.Close(0), RRET_SUCCESS);

    CRLinkDB links;
    ASSERT_EQ(links.Open((folders.data + "/Link_" + Stem() + ".dat").c_str(), 0x44), RRET_SUCCESS);
    ASSERT_EQ(links.SetIndex("SrcFieldId_DstFieldId"), RRET_SUCCESS);
    EXPECT_EQ(links.Seek(2, "Age", "Count"), RRET_SUCCESS);
    EXPECT_EQ(links.Seek(2, "Notes", "Name"), RRET_SUCCESS);
    links.Close();

    CRMapping again;
    ASSERT_EQ(again.Open(a, b), RRET_SUCCESS);
    EXPECT_EQ(again.GetLinks().GetSize(), 2);
    ASSERT_EQ(again.LoadDefaultMapping(), RRET_SUCCESS);
    EXPECT_EQ(again.IsLinkExists("Notes", "Name"), 0);
    EXPECT_EQ(again.IsLinkExists("Last", "Name"), 1);
    EXPECT_EQ(again.Close(1), RRET_SUCCESS);
}

// Which links may be made: the first failing check gives the reason.
TEST_F(MappingTest, LinkChecks) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> existing;
        const char* fieldA;
        const char* fieldB;
        int valid;
        const char* reason;
    };
    const Case cases[] = {
        {"number types differ", {}, "Age", "Years", 0, "Field types do not match for the selected fields."},
        {"text takes any type", {}, "Notes", "Years", 1, ""},
        {"same number type", {}, "Age", "Count", 1, ""},
        {"exists", {{"Last", "Name"}}, "Last", "Name", 0, "Link already exists for the selected fields."},
        {"both linked", {{"Last", "Name"}, {"Age", "Count"}}, "Last", "Count", 0,
         "Selected fields are already part of separate links."},
        {"number split", {{"Age", "Count"}}, "Age", "Name", 0, "Multiple link not possible for the selected fields."},
        {"partner combines", {{"Last", "Name"}, {"First", "Name"}}, "Last", "Years", 0,
         "One of the field is already a part of multiple link."},
        {"split is fine", {{"Last", "Name"}}, "Notes", "Name", 1, ""},
    };
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
        for (const auto& [fa, fb] : c.existing) ASSERT_EQ(mapping.CreateLink(fa, fb), RRET_SUCCESS);
        CString reason;
        EXPECT_EQ(mapping.IsLinkValid(c.fieldA, c.fieldB, reason), c.valid);
        EXPECT_EQ(std::string(reason), c.reason);
    }
    // A field the pair does not have.
    CString reason;
    EXPECT_EQ(mapping.IsLinkValid("Nope", "Name", reason), 0);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_INVALID_FIELD);
    EXPECT_FALSE(reason.IsEmpty());

    // Linked fields, as many as asked for; an empty table removes nothing.
    ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    EXPECT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    for (const char* fb : {"Name", "Years", "Count"}) ASSERT_EQ(mapping.CreateLink("Notes", fb), RRET_SUCCESS);
    int count = 0;
    EXPECT_EQ(mapping.GetLinkedFieldCount("Notes", 1, count), RRET_SUCCESS);
    EXPECT_EQ(count, 3);
    tagRFIELDINFO* fields = nullptr;
    ASSERT_EQ(AllocRFieldInfo(fields, 2), RRET_SUCCESS);
    count = 2;
    EXPECT_EQ(mapping.GetLinkedFields("Notes", 1, fields, count), RRET_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(fields[1].pszFieldName, "Years");
    EXPECT_EQ(fields[1].type, RFT_DOUBLE);
    FreeRFieldInfo(fields, 2);
    EXPECT_EQ(mapping.Close(1), RRET_SUCCESS);

    // A closed mapping refuses, and its yes-or-no answers are 2.
    EXPECT_EQ(mapping.IsLinkExists("Last", "Name"), 2);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_MAPPING_NOT_OPEN);
    EXPECT_EQ(mapping.CreateLink("Last", "Name"), RRET_FAILURE);
    SetLastQuenError(0);
    EXPECT_EQ(mapping.SetMappingDirection(a, b), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_MAPPING_NOT_OPEN);
}

// Watches the exclusive locks SQLite takes on table files: for each file
// path, which file (inode) the path named when a lock was taken and when
// it was let go. A table file replaced while nobody held its lock shows as
// a change of inode between a release and the next lock (or the end).
class LockWatch {
public:
    LockWatch() {
        s_real = sqlite3_vfs_find(nullptr);
        s_vfs = *s_real;
        s_vfs.zName = "lock-watch";
        s_vfs.xOpen = Open;
        sqlite3_vfs_register(&s_vfs, 1);
        s_seen.clear();
    }
    ~LockWatch() { sqlite3_vfs_register(s_real, 1); }

    // The file names (without folder) replaced while no exclusive lock of
    // theirs was held.
    static std::vector<std::string> ReplacedUnlocked() {
        std::vector<std::string> names;
        for (const auto& [path, seen] : s_seen) {
            ino_t last = seen.front().inode;
            bool locked = false, replaced = false;
            for (const Seen& s : seen) {
                if (!locked && s.inode != last) replaced = true;
                locked = s.locked;
                last = s.inode;
            }
            if (replaced || Inode(path.c_str()) != last) names.push_back(fs::path(path).filename().string());
        }
        return names;
    }
    // Whether the path named another file at the end than when first seen.
    static bool Replaced(const std::string& name) {
        for (const auto& [path, seen] : s_seen)
            if (fs::path(path).filename() == name) return Inode(path.c_str()) != seen.front().inode;
        return false;
    }

private:
    // A table file SQLite opened: its name, and whether it holds the
    // exclusive lock.
    struct Watched {
        std::string name;
        bool exclusive = false;
        const sqlite3_io_methods* real = nullptr;
    };
    struct Seen {
        bool locked;   // taken (or else let go)
        ino_t inode;
    };
    static ino_t Inode(const char* path) {
        struct stat info;
        return stat(path, &info) == 0 ? info.st_ino : 0;
    }
    static void Note(sqlite3_file* file, bool locked) {
        auto found = s_files.find(file);
        if (found == s_files.end() || found->second.exclusive == locked) return;
        found->second.exclusive = locked;
        s_seen[found->second.name].push_back({locked, Inode(found->second.name.c_str())});
    }
    // The real file, its locks and its closing seen on the way.
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        const int rc = s_real->xOpen(s_real, name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods || !(flags & SQLITE_OPEN_MAIN_DB) || !name) return rc;
        const sqlite3_io_methods* real = file->pMethods;
        auto [place, added] = s_methods.try_emplace(real, *real);
        if (added) {
            place->second.xClose = [](sqlite3_file* f) {
                Note(f, false);
                const auto found = s_files.find(f);
                const sqlite3_io_methods* methods = found->second.real;
                s_files.erase(found);
                return methods->xClose(f);
            };
            place->second.xLock = [](sqlite3_file* f, int level) {
                const int rc = s_files.at(f).real->xLock(f, level);
                if (rc == SQLITE_OK && level == SQLITE_LOCK_EXCLUSIVE) Note(f, true);
                return rc;
            };
            place->second.xUnlock = [](sqlite3_file* f, int level) {
                if (level < SQLITE_LOCK_EXCLUSIVE) Note(f, false);
                return s_files.at(f).real->xUnlock(f, level);
            };
        }
        s_files[file] = {name, false, real};
        file->pMethods = &place->second;
        return rc;
    }

    static inline sqlite3_vfs* s_real = nullptr;
    static inline sqlite3_vfs s_vfs{};
    static inline std::map<const sqlite3_io_methods*, sqlite3_io_methods> s_methods;
    static inline std::map<sqlite3_file*, Watched> s_files;
    static inline std::map<std::string, std::vector<Seen>> s_seen;
};

// The mapping's own copies of its link tables replace a table only while
// they hold its exclusive lock, as every copy of a table does: no one
// opens the table in between and writes into files about to go.
TEST_F(MappingTest, TheMappingsCopiesReplaceATableOnlyUnderItsLock) {
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.RemoveAllLinks(), RRET_SUCCESS);
    ASSERT_EQ(mapping.CreateLink("Notes", "Name"), RRET_SUCCESS);
    {
        const LockWatch watch;
        ASSERT_EQ(mapping.LoadDefaultMapping(), RRET_SUCCESS);
        EXPECT_TRUE(LockWatch::Replaced("TmpLink_" + Stem() + ".dat")) << "the working copy is the default again";
        EXPECT_EQ(LockWatch::ReplacedUnlocked(), std::vector<std::string>{});
    }
    EXPECT_EQ(mapping.IsLinkExists("Notes", "Name"), 0);
    EXPECT_EQ(mapping.IsLinkExists("Last", "Name"), 1);
    EXPECT_EQ(mapping.Close(1), RRET_SUCCESS);
}

// A save that fails is reported, and the mapping stays open with the
// user's changes; once the save can be made they reach the current table.
TEST_F(MappingTest, FailedSaveKeepsTheWorkingCopy) {
    CRMapping mapping;
    ASSERT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    ASSERT_EQ(mapping.CreateLink("Notes", "Years"), RRET_SUCCESS);
    const std::string current = folders.data + "/Link_" + Stem() + ".dat";
    fs::remove(current);
    fs::create_directory(current);
    EXPECT_EQ(mapping.Close(0), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_LINK_FILE_COPY);
    EXPECT_TRUE(TempFile("TmpLink_" + Stem() + ".dat"));
    EXPECT_EQ(mapping.IsLinkExists("Notes", "Years"), 1);

    fs::remove(current);
    ASSERT_EQ(mapping.Close(0), RRET_SUCCESS);
    CRMapping reopened;
    ASSERT_EQ(reopened.Open(a, b), RRET_SUCCESS);
    EXPECT_EQ(reopened.IsLinkExists("Notes", "Years"), 1);
    EXPECT_EQ(reopened.Close(1), RRET_SUCCESS);
}

// Link file names are taken from the pair's row only as names of files
// in the data folder: a name leading elsewhere is neither deleted nor
// read.
TEST_F(MappingTest, LinkFileNamesStayInTheDataFolder) {
    const std::string outside = qs::test::MakeTempDir("outside") + "/Victim.dat";
    { std::ofstream(outside) << "keep"; }
    std::string name = fs::relative(outside, folders.data).string();
    std::replace(name.begin(), name.end(), '/', '\\');
    CRAppTupleDB* tuples = nullptr;
    GetAppTupleDB(tuples);
    ASSERT_EQ(tuples->AddAppTuple(a, b, name.c_str(), name.c_str()), RRET_SUCCESS);
    // Asking for a new default mapping deletes the files the row names.
    ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
    ASSERT_EQ(tuples->SetDoDefMapGenStatus(1), RRET_SUCCESS);
    ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
    CRMapping mapping;
    EXPECT_EQ(mapping.Open(a, b), RRET_SUCCESS);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(mapping.Close(1), RRET_SUCCESS);

    // Without generation such a name is a missing default table.
    ASSERT_EQ(tuples->SetIndex("SrcAppId_DstAppId"), RRET_SUCCESS);
    ASSERT_EQ(tuples->Seek(2, a, b), RRET_SUCCESS);
    ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
    ASSERT_EQ(tuples->SetDefLinkFileName(name.c_str()), RRET_SUCCESS);
    ASSERT_EQ(tuples->SetDoDefMapGenStatus(0), RRET_SUCCESS);
    ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
    EXPECT_EQ(mapping.Open(a, b), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_DEFAULT_LINK_MISSING);
    EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
