// Whole engine runs of file transfers from the simulated device to the
// engine's test translator, as the sync server drives them: every file
// converted, then every file stored, then the engine closed. Runs follow
// one another with changes between them, one breaks off when the line
// drops, one is killed; the temporary folder never keeps what a run
// fetched, and every file arrives whole.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakestore/fakestore.h"
#include "plat/paths.h"
#include "qssync/engine.h"
#include "qssync/setup.h"
#include "qssync/tables.h"
#include "support/vtrans_test.h"
#include "vtrans/filetranslator.h"
#include "vtrans/ftp.h"
#include "vtrans/proxy.h"
#include "vtrans_test/plugin.h"

namespace {

namespace fs = std::filesystem;

// A device file and the name it is stored under on the PC.
struct Item {
    std::string key;   // the device's folder and name
    std::string title;
    std::string device() const { return "F0:" + key; }
};

const std::vector<Item> kPhotos = {{"PHOTO\\PHOTO00001.JPG", "Beach.JPG"},
                                   {"PHOTO\\PHOTO00002.JPG", "Harbour.JPG"},
                                   {"PHOTO\\PHOTO00003.JPG", "Refused.JPG"}};

// The applications of the runs, as the first run registered them.
struct Apps {
    int photo = 0, move = 0, pc = 0;
};

struct RunResult {
    std::vector<int> converts, updates;   // the engine's results, file by file
    int logged = 0;   // files the PC side refused (error rows)
};

void SetUpProcess() {
    SetAppPath(qs::test::BinDir().c_str());
    ntethix::test::UseShortTimeouts();
    // The runs' proxy is the plug-in's; the move listing's is this program's.
    const CP4PelkProxy::Timing shortWaits{200, 5, 1, 300, 2000};
    vtrans_test::PluginProxy().SetTiming(shortWaits);
    TheLinkProxy().SetTiming(shortWaits);
    fakestore::GetStore("PCFiles").properties = 0;   // a file application
}

// One engine run: each item converted from the device application to the
// PC one, then each item up to the first failed conversion stored, then
// the engine closed.
RunResult TransferRun(const std::string& data, const std::string& temp, int device, int pc,
                      const std::vector<Item>& items) {
    RunResult run;
    if (InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data.c_str(),
                        temp.c_str(), 0, nullptr, nullptr) != RRET_SUCCESS) {
        run.converts.push_back(RRET_FAILURE);
        return run;
    }
    CRSyncEngine* engine = nullptr;
    GetSyncEng(engine);
    for (const Item& item : items) {
        int logged = 0;
        run.converts.push_back(engine->FileTransferConvert(device, pc, item.device().c_str(), item.title.c_str(),
                                                           item.title.c_str(), item.title.c_str(), logged));
        run.logged += logged;
    }
    for (size_t i = 0; i < items.size() && run.converts.at(i) == RRET_SUCCESS; ++i)
        run.updates.push_back(engine->FileTransferUpdate(device, pc, items[i].device().c_str(), items[i].title.c_str(),
                                                         items[i].title.c_str(), items[i].title.c_str()));
    UninitQuenSyncEnv(0);
    return run;
}

// A run in another process: data folder, temp folder, device and PC
// application ids, then the device's folder-and-name of each file. Exits
// with the number of files that failed to convert.
QS_TEST_CHILD(filerun) {
    if (argc < 5) return 100;
    SetUpProcess();
    std::vector<Item> items;
    for (int i = 5; i < argc; ++i) items.push_back({argv[i], fs::path(argv[i]).filename().string()});
    const RunResult run = TransferRun(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]), items);
    int failed = 0;
    for (int result : run.converts) failed += result != RRET_SUCCESS;
    return failed;
}

class FileRuns : public ::testing::Test {
protected:
    void SetUp() override {
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        sim->Configure([](devsim::Device& d) { vtrans_test::MakeFileDevice(d); });
        vtrans_test::StoreValue(VTRANS_CMA_KEY, "dev", "COM9");
        vtrans_test::StoreValue(VTRANS_CMA_KEY, "medium", "CABLE");
        vtrans_test::StoreValue(VTRANS_PDA_KEY, "Current", "TX100");
        fakestore::Reset();
        SetUpProcess();
        data = qs::test::MakeTempDir("data");
        temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 0), RRET_SUCCESS);
        ASSERT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data.c_str(),
                                  temp.c_str(), 0, nullptr, nullptr),
                  RRET_SUCCESS);
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        CRAppDB* appTable = nullptr;
        GetAppDB(appTable);
        int device = 0, fake = 0;
        ASSERT_EQ(translators->AddTranslator(0, "Vorlen", (qs::test::BinDir() + "/VTRANS.dll").c_str(), device), 0);
        ASSERT_EQ(translators->AddTranslator(0, "Fake", (qs::test::BinDir() + "/FakeTrans.dll").c_str(), fake), 0);
        ASSERT_EQ(appTable->AddApplication(device, 9, "Photo", "Photo", apps.photo), 0);
        ASSERT_EQ(appTable->AddApplication(device, 26, "All", "All files", apps.move), 0);
        ASSERT_EQ(appTable->AddApplication(fake, 9, "PCFiles", "PC files", apps.pc), 0);
        UninitQuenSyncEnv(0);
    }
    void TearDown() override {
        sim->ClearFaults();
        sim->Release();
    }

    void Put(const Item& item, const std::string& bytes) {
        sim->Configure([&](devsim::Device& d) { vtrans_test::AddDeviceFile(d, item.key, bytes); });
    }
    bool DeviceHas(const Item& item) {
        bool found = false;
        sim->Configure([&](devsim::Device& d) { found = d.content().drives[0].count(item.key) != 0; });
        return found;
    }
    static const std::map<std::string, std::string>& PCFiles() { return fakestore::GetStore("PCFiles").files; }

    // Every file and folder under the temporary folder, relative to it.
    std::set<std::string> TempListing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(temp))
            names.insert(fs::relative(entry.path(), temp).generic_string());
        return names;
    }

    RunResult Photos() { return TransferRun(data, temp, apps.photo, apps.pc, kPhotos); }

    // Three photos on the device, in bytes of every value; the third one
    // the PC side refuses.
    void SeedPhotos(char round) {
        std::string bytes;
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
        Put(kPhotos[0], bytes + round);
        Put(kPhotos[1], std::string(70000, round));
        Put(kPhotos[2], "REJECT");
    }
    void ExpectArrived(char round) {
        std::string bytes;
        for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
        ASSERT_EQ(PCFiles().count("Beach.JPG"), 1u);
        EXPECT_EQ(PCFiles().at("Beach.JPG"), bytes + round);
        ASSERT_EQ(PCFiles().count("Harbour.JPG"), 1u);
        EXPECT_EQ(PCFiles().at("Harbour.JPG"), std::string(70000, round));
        EXPECT_EQ(PCFiles().count("Refused.JPG"), 0u);
    }

    // What the move application offers, as a user sees it before a run.
    std::vector<Item> MoveListing() {
        std::vector<Item> items;
        EXPECT_EQ(TheLinkProxy().Start(), 0);
        CVFileTranslator move(26, "All");
        tagRAPPINFO info{26, nullptr, nullptr};
        EXPECT_EQ(move.Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, &TheLinkProxy()),
                  RRET_SUCCESS);
        CPtrArray entries;
        EXPECT_EQ(move.GetDirList(entries), RRET_SUCCESS) << vtrans_test::LastErrorText();
        for (int i = 0; i < entries.GetSize(); ++i) {
            auto* entry = static_cast<tagVDIRENTRY*>(entries[i]);
            const std::string name = entry->pszName;
            EXPECT_EQ(name.rfind("F0:", 0), 0u) << name;
            items.push_back({name.substr(3), entry->pszTitle});
            FreeVDirEntry(entry);
        }
        TheLinkProxy().End();
        return items;
    }
    // The fetches and deletions the device received since its journal was
    // cleared.
    std::pair<int, int> FetchesAndDeletes() {
        std::pair<int, int> counts;
        for (const devsim::JournalEntry& e : sim->Requests()) {
            counts.first += e.code == "RGE";
            counts.second += e.code == "RRM";
        }
        return counts;
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::string data, temp;
    Apps apps;
};

// Runs in a row, the device's photos changing between them: each run
// stores the new bytes, and the temporary folder ends every run as the
// first run left it. What the first run leaves holds no copy.
TEST_F(FileRuns, RepeatedRunsLeaveNoCopies) {
    SeedPhotos('a');
    const RunResult first = Photos();
    EXPECT_EQ(first.converts, (std::vector<int>{0, 0, 0})) << vtrans_test::LastErrorText();
    EXPECT_EQ(first.updates, (std::vector<int>{0, 0, 0})) << vtrans_test::LastErrorText();
    EXPECT_EQ(first.logged, 1);
    ExpectArrived('a');
    const std::set<std::string> after = TempListing();
    for (const std::string& name : after) {
        EXPECT_EQ(name.rfind("Tmp", 0), std::string::npos) << name;
        EXPECT_EQ(name.rfind("VTRANS/", 0), std::string::npos) << name;
    }
    for (char round : {'b', 'c', 'd'}) {
        SCOPED_TRACE(std::string("round ") + round);
        SeedPhotos(round);
        const RunResult run = Photos();
        EXPECT_EQ(run.updates, (std::vector<int>{0, 0, 0})) << vtrans_test::LastErrorText();
        ExpectArrived(round);
        EXPECT_EQ(TempListing(), after);
    }
}

// The move application: a stored file leaves neither the device nor a
// copy behind; a file the PC side refuses is gone from the device, so its
// copy, the only one left, stays in the temporary folder.
TEST_F(FileRuns, AMovedFileLeavesACopyOnlyWhenItWasNotStored) {
    const Item kept{"PHOTO\\PHOTO00011.JPG", "Kept.JPG"}, refused{"PHOTO\\PHOTO00012.JPG", "Refused.JPG"};
    Put(kept, "moved whole");
    Put(refused, "REJECT");
    const std::set<std::string> before = TempListing();
    const RunResult run = TransferRun(data, temp, apps.move, apps.pc, {kept, refused});
    EXPECT_EQ(run.converts, (std::vector<int>{0, 0})) << vtrans_test::LastErrorText();
    EXPECT_EQ(run.updates, (std::vector<int>{0, 0})) << vtrans_test::LastErrorText();
    ASSERT_EQ(PCFiles().count("Kept.JPG"), 1u);
    EXPECT_EQ(PCFiles().at("Kept.JPG"), "moved whole");
    EXPECT_FALSE(DeviceHas(kept));
    EXPECT_FALSE(DeviceHas(refused));
    std::vector<std::string> added;
    for (const std::string& name : TempListing())
        if (!before.count(name) && name.rfind("VTRANS", 0) != 0) added.push_back(name);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(fs::path(added[0]).extension(), ".JPG");
    std::ifstream in(fs::path(temp) / added[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "REJECT");
}

// Runs of the move application as a user meets them: what it lists goes
// to the PC, fetched and deleted once each; the next listing is empty and
// a run over it moves nothing. A file of the general file folder is not
// the move application's: it is never listed, and a run that names it
// anyway is refused without touching it on the device.
TEST_F(FileRuns, MovedFilesArriveOnceAndASecondRunMovesNothing) {
    const Item photo{"PHOTO\\PHOTO00021.JPG", "PHOTO.JPG"}, document{"DOCUMENT\\DOC00001.TXT", "DOC.TXT"},
        general{"FILES\\X00001.ZZZ", "X00001.ZZZ"};
    Put(photo, "photo bytes");
    Put(document, "document bytes");
    Put(general, "general bytes");
    const std::vector<Item> listed = MoveListing();
    ASSERT_EQ(listed.size(), 2u);
    std::vector<Item> chosen = listed;
    chosen.push_back(general);
    sim->ClearJournal();
    const RunResult first = TransferRun(data, temp, apps.move, apps.pc, chosen);
    EXPECT_EQ(first.converts, (std::vector<int>{0, 0, RRET_FAILURE}));
    EXPECT_EQ(first.updates, (std::vector<int>{0, 0})) << vtrans_test::LastErrorText();
    EXPECT_EQ(FetchesAndDeletes(), std::make_pair(2, 2));
    const std::map<std::string, std::string> expected = {{"PHOTO.JPG", "photo bytes"}, {"DOC.TXT", "document bytes"}};
    EXPECT_EQ(PCFiles(), expected);
    EXPECT_FALSE(DeviceHas(photo));
    EXPECT_FALSE(DeviceHas(document));
    EXPECT_TRUE(DeviceHas(general));

    EXPECT_TRUE(MoveListing().empty());
    sim->ClearJournal();
    const RunResult second = TransferRun(data, temp, apps.move, apps.pc, chosen);
    // The two moved files are asked for and are not there; the general
    // file is refused before any fetch. Nothing is deleted.
    EXPECT_EQ(second.converts, (std::vector<int>{RRET_FAILURE, RRET_FAILURE, RRET_FAILURE}));
    EXPECT_TRUE(second.updates.empty());
    EXPECT_EQ(FetchesAndDeletes(), std::make_pair(2, 0));
    EXPECT_EQ(PCFiles(), expected);
    EXPECT_TRUE(DeviceHas(general));
}

// A run broken off when the line drops during the second fetch, and a run
// killed while the device holds back the second fetch: neither leaves a
// copy past the next run, which stores every file. Files of the temporary
// folder that are not the translator's own stay untouched.
TEST_F(FileRuns, BrokenAndKilledRunsLeaveNothingPastTheNextRun) {
    SeedPhotos('a');
    ASSERT_EQ(Photos().updates, (std::vector<int>{0, 0, 0})) << vtrans_test::LastErrorText();
    const std::set<std::string> after = TempListing();
    // Files of the temporary folder that belong to others, some of them
    // named as the translator names its copies.
    for (const char* name : {"Tmp1.JPG", "Tmp2.tmp", "VTRANS/notes.txt", "VTRANS/Run0000ZZZZ/keep.txt"}) {
        fs::create_directories((fs::path(temp) / name).parent_path());
        std::ofstream(fs::path(temp) / name) << "someone's";
    }
    std::set<std::string> theirs = TempListing();

    // The broken run, in another process so that a run that never ends
    // fails the test: without windows nobody answers the question to
    // connect the device, so every fetch after the drop fails once the
    // device stays away, and the run ends.
    SeedPhotos('b');
    devsim::Fault first("RGE", devsim::Fault::Action::Delay);
    sim->Inject(first);
    sim->Inject(devsim::Fault("RGE", devsim::Fault::Action::Disconnect));
    std::vector<std::string> args = {data, temp, std::to_string(apps.photo), std::to_string(apps.pc)};
    for (const Item& item : kPhotos) args.push_back(item.key);
    const pid_t broken = qs::test::SpawnChild("filerun", args);
    ASSERT_GT(broken, 0);
    EXPECT_EQ(qs::test::WaitChild(broken, 30000), 2) << "the run after the drop did not end";
    sim->ClearFaults();
    EXPECT_EQ(TempListing(), theirs);

    // The killed run: converts all before storing any, so that the first
    // file's copy waits in the temporary folder when the process dies.
    SeedPhotos('c');
    sim->Inject(first);
    sim->Inject(devsim::Fault("RGE", devsim::Fault::Action::Hold));
    sim->ClearJournal();
    const pid_t child = qs::test::SpawnChild("filerun", args);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(qs::test::Eventually([&] {
        int fetches = 0;
        for (const devsim::JournalEntry& e : sim->Requests()) fetches += e.code == "RGE";
        return fetches == 2;
    }));
    kill(child, SIGKILL);
    EXPECT_EQ(qs::test::WaitChild(child, 10000), 128 + SIGKILL);
    sim->ClearFaults();
    sim->Release();
    int leftovers = 0;
    for (const std::string& name : TempListing()) leftovers += !theirs.count(name);
    EXPECT_GE(leftovers, 3);   // its folder, its lock and the first copy

    const RunResult mended = Photos();
    EXPECT_EQ(mended.updates, (std::vector<int>{0, 0, 0})) << vtrans_test::LastErrorText();
    ExpectArrived('c');
    EXPECT_EQ(TempListing(), theirs);
}

}  // namespace
