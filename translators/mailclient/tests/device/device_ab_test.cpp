// The Eudora address book synchronised by the engine with the simulated
// device's address book through the device data translator: the first run
// brings each side's people to the other, then an edit and a deletion on
// each side cross, and a run with nothing changed writes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "nickfile.h"
#include "ntethix_test/line.h"
#include "qssync/mapping.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "support/eudora_env.h"
#include "vtrans/proxy.h"

using namespace eudora_test;

namespace {

using Bytes = std::vector<uint8_t>;
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

constexpr char kNickFile[] = "C:\\Program Files\\Eudora\\nndbase.txt";
constexpr uint8_t kContactsDb = 7;

void StoreValue(const char* key, const char* value, const char* text) {
    SetRegistryText(key, value, text);
}

class DeviceAddressBook : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppPath(qs::test::BinDir().c_str());
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        sim->Configure([](devsim::Device& d) { d.MakeDefault(2); });
        StoreValue(VTRANS_CMA_KEY, "dev", "COM9");
        StoreValue(VTRANS_CMA_KEY, "medium", "CABLE");
        StoreValue(VTRANS_PDA_KEY, "Current", "TX100");
        StoreValue(VTRANS_PDA_KEY, "Contact", "TX100");
        TheLinkProxy().SetTiming({200, 5, 1, 300});
        InstallEudora();
        WriteFile(kNickFile,
                  "alias bob bob@x.com\r\nnote bob <phone:555-2><name:Bob Smith>\r\n"
                  "alias joe joe@z.com\r\nnote joe <name:Joe Brown>");
        data = qs::test::MakeTempDir("data");
        temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 0), RRET_SUCCESS);
    }
    void TearDown() override {
        sim->ClearFaults();
        UninitQuenSyncEnv(0);
    }

    struct Run {
        RRETURNCODE status = RRET_SUCCESS, convert = RRET_SUCCESS, update = RRET_SUCCESS;
        int deviceWrites = 0;
        bool ok() const { return status == 0 && convert == 0 && update == 0; }
    };

    Run Sync() {
        Run run;
        sim->ClearJournal();
        EXPECT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data.c_str(),
                                  temp.c_str(), 0, nullptr, nullptr),
                  RRET_SUCCESS);
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        if (!device) Register(*engine);
        engine->SetMiscAppInfo(device, 0, RACCESSMODE(1), RUPDATEMODE{});
        engine->SetMiscAppInfo(eudora, 0, RACCESSMODE{}, RUPDATEMODE{});
        int conflicts = 0, deletes = 0, errors = 0;
        run.status = engine->GetSyncStatus(device, eudora, conflicts, deletes);
        if (!run.status) run.convert = engine->SyncConvert(device, eudora, errors);
        if (!run.status && !run.convert) run.update = engine->SyncUpdate(device, eudora);
        engine->SetCancelStatus(0);
        UninitQuenSyncEnv(0);
        for (const devsim::JournalEntry& e : sim->Requests()) run.deviceWrites += e.code == "RDW" || e.code == "RDD";
        return run;
    }

    // The translators and applications as an installation registers them,
    // and the links a user makes between the device's fields and the
    // nickname file's.
    void Register(CRSyncEngine& engine) {
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        CRAppDB* apps = nullptr;
        GetAppDB(apps);
        int vtrans = 0, qsteud = 0;
        ASSERT_EQ(translators->AddTranslator(0, "Vorlen", (qs::test::BinDir() + "/VTRANS.dll").c_str(), vtrans), 0);
        ASSERT_EQ(translators->AddTranslator(0, "Eudora", (qs::test::BinDir() + "/qstEUD.dll").c_str(), qsteud), 0);
        ASSERT_EQ(apps->AddApplication(vtrans, 1, "Contacts", "Contacts", device), 0);
        ASSERT_EQ(apps->AddApplication(qsteud, 1, "Eudora", "Eudora address book", eudora), 0);
        CRMapping* mapping = nullptr;
        ASSERT_EQ(engine.GetMapping(device, eudora, mapping), RRET_SUCCESS);
        ASSERT_EQ(mapping->RemoveAllLinks(), RRET_SUCCESS);
        const std::pair<const char*, const char*> links[] = {
            {"NAME", "2"}, {"ADR1", "3"}, {"TELH", "4"}, {"FAXW", "5"}, {"EMAL", "6"}, {"RMRK", "7"}};
        for (const auto& [onDevice, inFile] : links) {
            // The mapping keeps its pair in the order it was first loaded.
            if (mapping->CreateLink(onDevice, inFile) != RRET_SUCCESS)
                ASSERT_EQ(mapping->CreateLink(inFile, onDevice), RRET_SUCCESS) << onDevice;
        }
        ASSERT_EQ(mapping->SaveMapping(), RRET_SUCCESS);
    }

    std::vector<std::string> DeviceTexts(const char* tag) {
        std::vector<std::string> texts;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database db;
            ASSERT_EQ(d.ReadDatabase(kContactsDb, db), 0);
            const devsim::Schema* schema = devsim::FindSchema(kContactsDb);
            size_t field = 0;
            while (field < schema->fields.size() && schema->fields[field].tag != tag) ++field;
            for (const devsim::Record& r : db.records)
                if (!r.Deleted()) texts.emplace_back(r.fields.at(field).begin(), r.fields.at(field).end());
        });
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    uint32_t DeviceIdOf(const std::string& name) {
        uint32_t found = 0;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database db;
            d.ReadDatabase(kContactsDb, db);
            const devsim::Schema* schema = devsim::FindSchema(kContactsDb);
            size_t field = 0;
            while (field < schema->fields.size() && schema->fields[field].tag != "NAME") ++field;
            for (const devsim::Record& r : db.records)
                if (!r.Deleted() && r.fields.at(field) == B(name)) found = r.id;
        });
        return found;
    }
    static std::vector<std::string> FileNames() {
        CEudoraAB ab;
        std::vector<std::string> names;
        ab.LoadRecords(ReadFile(kNickFile));
        for (RRETURNCODE rc = ab.MoveFirst(); rc == RRET_SUCCESS; rc = ab.MoveNext()) {
            CString name;
            ab.GetField(2, name);
            names.emplace_back(name.GetString());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::string data, temp;
    int device = 0, eudora = 0;
};

TEST_F(DeviceAddressBook, EditsAndDeletionsCrossBothWays) {
    Run first = Sync();
    ASSERT_TRUE(first.ok()) << first.status << "/" << first.convert << "/" << first.update;
    const std::vector<std::string> names = DeviceTexts("NAME");
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(FileNames(), names);
    EXPECT_NE(std::find(names.begin(), names.end(), "Bob Smith"), names.end());
    ASSERT_TRUE(Sync().ok());

    // An edit and a deletion on each side.
    const uint32_t joe = DeviceIdOf("Joe Brown");
    ASSERT_NE(joe, 0u);
    const uint32_t alice = DeviceIdOf("Alice Martin");
    const uint32_t eva = DeviceIdOf("Eva Lindqvist");
    ASSERT_NE(alice, 0u);
    ASSERT_NE(eva, 0u);
    sim->Configure([&](devsim::Device& d) {
        ASSERT_EQ(d.EditRecord(kContactsDb, alice, "NAME", B("Alice Martin-Ito")), 0);
        ASSERT_EQ(d.RemoveRecord(kContactsDb, eva), 0);
    });
    {
        CEudoraAB ab;
        ASSERT_EQ(ab.Open(kNickFile), RRET_SUCCESS);
        ASSERT_EQ(ab.FindRecord("bob"), RRET_SUCCESS);
        ab.EditRecord();
        ab.SetField("4", "555-9");
        ASSERT_EQ(ab.CommitRecord(), RRET_SUCCESS);
        ASSERT_EQ(ab.RemoveRecord("joe"), RRET_SUCCESS);
        ASSERT_EQ(ab.SaveRecords(), RRET_SUCCESS);
    }
    Run second = Sync();
    ASSERT_TRUE(second.ok());
    const std::vector<std::string> now = DeviceTexts("NAME");
    EXPECT_EQ(FileNames(), now);
    EXPECT_NE(std::find(now.begin(), now.end(), "Alice Martin-Ito"), now.end());
    EXPECT_EQ(std::find(now.begin(), now.end(), "Eva Lindqvist"), now.end());
    EXPECT_EQ(DeviceIdOf("Joe Brown"), 0u);
    const std::vector<std::string> phones = DeviceTexts("TEL1");
    EXPECT_NE(std::find(phones.begin(), phones.end(), "555-9"), phones.end());

    // Nothing changed: nothing is written on either side.
    const std::string bytes = ReadFile(kNickFile);
    Run quiet = Sync();
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.deviceWrites, 0);
    EXPECT_EQ(ReadFile(kNickFile), bytes);
}

}  // namespace
