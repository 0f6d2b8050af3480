// File transfer between two file applications of the test translator, one
// file at a time, and the file tree the host keeps its choices in.

#include <filesystem>

#include "qssync/errors.h"
#include "support/fake_test.h"

using namespace qssync_test;

namespace {

class FileTransferTest : public FakeEngineTest {
protected:
    fakestore::Store& Src() { return fakestore::GetStore("Disk"); }
    fakestore::Store& Dst() { return fakestore::GetStore("Card"); }

    // A run with the two file applications (made in the first run).
    void Start() {
        ASSERT_EQ(folders.Init(3), RRET_SUCCESS);
        if (src) return;
        const int trans = AddTranslator("FakeTrans");
        src = AddApp(trans, "Disk", 5);
        dst = AddApp(trans, "Card", 6);
        Src().properties = 0;
        Dst().properties = 0;
    }

    RRETURNCODE Convert(const char* name, const char* display, int& logged) {
        return Access::Engine().FileTransferConvert(src, dst, name, display, name, display, logged);
    }
    RRETURNCODE Update(const char* name, const char* display) {
        return Access::Engine().FileTransferUpdate(src, dst, name, display, name, display);
    }

    // The local copies left in the temp folder.
    size_t LocalFiles() {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folders.temp))
            count += entry.path().extension() == ".tmp";
        return count;
    }

    int src = 0;
    int dst = 0;
};

// A file goes across in two steps; the local copy goes once it is stored,
// unless the source keeps it (copy flag 0) or the trace log is on. An
// update without its conversion is refused (0x3910).
TEST_F(FileTransferTest, ConvertThenUpdate) {
    Src().files["memo.txt"] = "hello";
    Src().files["note.txt"] = "world";
    Src().files["log.txt"] = "traced";
    g_bEnableLog = 0;
    Start();
    int logged = -1;
    EXPECT_EQ(Update("memo.txt", "Memo"), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_FILE_NOT_CONVERTED);

    ASSERT_EQ(Convert("memo.txt", "Memo", logged), RRET_SUCCESS);
    EXPECT_EQ(logged, 0);
    EXPECT_TRUE(Dst().files.empty());
    EXPECT_EQ(LocalFiles(), 1u);
    ASSERT_EQ(Update("memo.txt", "Memo"), RRET_SUCCESS);
    EXPECT_EQ(Dst().files.at("memo.txt"), "hello");
    EXPECT_EQ(LocalFiles(), 0u);

    Src().keepLocalCopies = true;
    ASSERT_EQ(Convert("note.txt", "Note", logged), RRET_SUCCESS);
    ASSERT_EQ(Update("note.txt", "Note"), RRET_SUCCESS);
    EXPECT_EQ(Dst().files.at("note.txt"), "world");
    EXPECT_EQ(LocalFiles(), 1u);

    Src().keepLocalCopies = false;
    CaptureLog();
    ASSERT_EQ(Convert("log.txt", "Log", logged), RRET_SUCCESS);
    ASSERT_EQ(Update("log.txt", "Log"), RRET_SUCCESS);
    EXPECT_EQ(LocalFiles(), 2u);
    Finish();
    // Both translators were opened once, for all records, and closed with
    // the engine.
    EXPECT_EQ(fakestore::CountCalls("Open"), 2);
    EXPECT_EQ(fakestore::CountCalls("Close"), 2);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// A file the destination refuses (not fatally) is logged under its display
// name and skipped, until the host lets it through; a fatal refusal or a
// source that cannot give the file fails the conversion with the
// translator's text and closes both translators.
TEST_F(FileTransferTest, RefusedFiles) {
    Src().files["bad.txt"] = "REJECT";
    Src().files["worse.txt"] = "FATAL";
    Start();
    int logged = 0;
    ASSERT_EQ(Convert("bad.txt", "Bad", logged), RRET_SUCCESS);
    EXPECT_EQ(logged, 1);
    CRErrorDB* errors = nullptr;
    GetErrorDB(errors);
    ASSERT_EQ(errors->SetIndex("AppId_ErrorRecId"), RRET_SUCCESS);
    ASSERT_EQ(errors->Seek(2, dst, "Bad"), RRET_SUCCESS);
    uint32_t action = 0;
    errors->GetAction(action);
    EXPECT_EQ(action, 2u);
    EXPECT_EQ(Update("bad.txt", "Bad"), RRET_SUCCESS);
    EXPECT_FALSE(Dst().files.count("bad.txt"));
    ASSERT_EQ(errors->Edit(), RRET_SUCCESS);
    ASSERT_EQ(errors->SetAction(1), RRET_SUCCESS);
    ASSERT_EQ(errors->Update(), RRET_SUCCESS);
    EXPECT_EQ(Update("bad.txt", "Bad"), RRET_SUCCESS);
    EXPECT_EQ(Dst().files.at("bad.txt"), "REJECT");

    const int closes = fakestore::CountCalls("Close");
    EXPECT_EQ(Convert("worse.txt", "Worse", logged), RRET_FAILURE);
    EXPECT_EQ(LastErrorText(), "File cannot be written");
    EXPECT_EQ(fakestore::CountCalls("Close"), closes + 2);
    EXPECT_EQ(Convert("missing.txt", "Missing", logged), RRET_FAILURE);
    EXPECT_EQ(LastErrorText(), "No such file");
    Finish();
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// The size and sub-type filters reach the translator before it opens; one
// it does not support (7) is left out and the transfer goes on.
TEST_F(FileTransferTest, FileFilters) {
    Src().files["memo.txt"] = "hello";
    Start();
    ASSERT_EQ(Access::Engine().SetFileSizeFilter(src, dst, 1000), RRET_SUCCESS);
    ASSERT_EQ(Access::Engine().SetSubTypeFilter(src, dst, 6), RRET_SUCCESS);
    Src().failures.push_back({"SetFileSizeFilter", 1, RRET_NOT_SUPPORTED});
    int logged = 0;
    ASSERT_EQ(Convert("memo.txt", "Memo", logged), RRET_SUCCESS);
    EXPECT_EQ(Src().fileSizeFilter, 0);
    EXPECT_EQ(Src().subTypeFilter, 6u);
    ASSERT_EQ(Update("memo.txt", "Memo"), RRET_SUCCESS);
    EXPECT_EQ(Dst().files.at("memo.txt"), "hello");
    Finish();
}

// Entries of the file tree sit one level below their parent and start
// unchecked in every view but the fourth; a missing parent is refused.
TEST_F(FileTransferTest, FileTreeEntries) {
    ASSERT_EQ(folders.Init(3), RRET_SUCCESS);
    CRFileSysDB* tree = nullptr;
    GetFileSysDB(tree);
    const COleDateTime when(2001, 3, 4, 5, 6, 7);
    int folder = 0, sub = 0, file = 0;
    ASSERT_EQ(tree->AddEntry(1, 1, "Folder", 0, 1, when, nullptr, 0, nullptr, nullptr, folder), RRET_SUCCESS);
    ASSERT_EQ(tree->AddEntry(folder, 1, "Sub", 0, 1, when, nullptr, 0, nullptr, nullptr, sub), RRET_SUCCESS);
    ASSERT_EQ(tree->AddEntry(sub, 2, "memo.txt", 5, 2, when, "item-7", 4, "txt", "txt", file), RRET_SUCCESS);
    EXPECT_EQ(std::set<int>({folder, sub, file}).size(), 3u);

    ASSERT_EQ(tree->SetIndex("EntryId"), RRET_SUCCESS);
    ASSERT_EQ(tree->Seek(1, file), RRET_SUCCESS);
    int level = 0, parent = 0, appId = 0;
    CString item;
    COleDateTime modified;
    tree->GetLevel(level);
    tree->GetParentId(parent);
    tree->GetAppId(appId);
    tree->GetItemId(item);
    tree->GetModifiedDateTime(modified);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(parent, sub);
    EXPECT_EQ(appId, 4);
    EXPECT_EQ(std::string(item), "item-7");
    EXPECT_EQ(modified, when);
    RCHECKSTATUS state{};
    using Getter = RRETURNCODE (CRFileSysDB::*)(RCHECKSTATUS&);
    for (Getter get : {&CRFileSysDB::GetUI1ChkStateSync, &CRFileSysDB::GetUI1ChkStateImp,
                       &CRFileSysDB::GetUI1ChkStateExp, &CRFileSysDB::GetUI2ChkState, &CRFileSysDB::GetUI3ChkState}) {
        ASSERT_EQ((tree->*get)(state), RRET_SUCCESS);
        EXPECT_EQ(state, RCS_UNCHECKED);
    }
    ASSERT_EQ(tree->GetUI4ChkState(state), RRET_SUCCESS);
    EXPECT_EQ(static_cast<int>(state), 0);

    int none = 0;
    int count = 0;
    tree->GetRecordCount(count);
    EXPECT_EQ(tree->AddEntry(99, 1, "Lost", 0, 1, when, nullptr, 0, nullptr, nullptr, none), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_SYNC_PARENT_ENTRY);
    int after = 0;
    tree->GetRecordCount(after);
    EXPECT_EQ(after, count);
    Finish();
}

}  // namespace
