// The Outlook Express address book synchronised by the engine with the
// simulated device's address book through the device data translator: the
// first run brings each side's people to the other, then an edit, an
// addition and a deletion on each side cross, and a run with nothing
// changed writes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "library.h"
#include "ntethix_test/line.h"
#include "qssync/mapping.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "support/oe_env.h"
#include "support/wab_book.h"
#include "vtrans/proxy.h"

using namespace eudora_test;
using namespace oe_test;

namespace {

using Bytes = std::vector<uint8_t>;
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

constexpr win::ULONG kFirst = 0x3A06001E, kPhone = 0x3A09001E;
constexpr uint8_t kContactsDb = 7;

void StoreValue(const char* key, const char* value, const char* text) {
    SetRegistryText(key, value, text);
}

class DeviceOEAddressBook : public ::testing::Test {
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
        InstallOutlookExpress();
        std::filesystem::remove(HostFile(kBook));
        WabBook book(kBook);
        bob_ = book.Add({{kFirst, "Bob Smith"}, {kPhone, "555-2"}, {0x3003001E, "bob@x.com"}});
        joe_ = book.Add({{kFirst, "Joe Brown"}, {0x3003001E, "joe@z.com"}});
        book.Add({{0x3001001E, "Team"}}, true);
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
        engine->SetMiscAppInfo(pc, 0, RACCESSMODE{}, RUPDATEMODE{});
        int conflicts = 0, deletes = 0, errors = 0;
        run.status = engine->GetSyncStatus(device, pc, conflicts, deletes);
        if (!run.status) run.convert = engine->SyncConvert(device, pc, errors);
        if (!run.status && !run.convert) run.update = engine->SyncUpdate(device, pc);
        engine->SetCancelStatus(0);
        UninitQuenSyncEnv(0);
        for (const devsim::JournalEntry& e : sim->Requests()) run.deviceWrites += e.code == "RDW" || e.code == "RDD";
        return run;
    }

    // The translators and applications as an installation registers them,
    // and the links a user makes between the device's fields and the
    // address book's.
    void Register(CRSyncEngine& engine) {
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        CRAppDB* apps = nullptr;
        GetAppDB(apps);
        int vtrans = 0, qstoe = 0;
        ASSERT_EQ(translators->AddTranslator(0, "Vorlen", (qs::test::BinDir() + "/VTRANS.dll").c_str(), vtrans), 0);
        ASSERT_EQ(translators->AddTranslator(0, "Outlook Express", (qs::test::BinDir() + "/qstOE.dll").c_str(), qstoe),
                  0);
        ASSERT_EQ(apps->AddApplication(vtrans, 1, "Contacts", "Contacts", device), 0);
        ASSERT_EQ(apps->AddApplication(qstoe, 1, "Address Book", "Windows address book", pc), 0);
        CRMapping* mapping = nullptr;
        ASSERT_EQ(engine.GetMapping(device, pc, mapping), RRET_SUCCESS);
        ASSERT_EQ(mapping->RemoveAllLinks(), RRET_SUCCESS);
        const std::pair<const char*, const char*> links[] = {
            {"NAME", "973471774"}, {"ADR1", "979173406"}, {"TELH", "973668382"},
            {"FAXW", "975437854"}, {"EMAL", "805503006"}, {"RMRK", "805568542"}};
        for (const auto& [onDevice, inFile] : links) {
            // The mapping keeps its pair in the order it was first loaded.
            if (mapping->CreateLink(onDevice, inFile) != RRET_SUCCESS) {
                ASSERT_EQ(mapping->CreateLink(inFile, onDevice), RRET_SUCCESS) << onDevice;
            }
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
    static std::vector<std::string> BookNames() {
        std::vector<std::string> names;
        for (const std::string& row : WabBook(kBook).Rows({kFirst}))
            if (row.rfind("user|", 0) == 0) names.push_back(row.substr(5));
        std::sort(names.begin(), names.end());
        return names;
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::string data, temp;
    int device = 0, pc = 0;
    std::string bob_, joe_;
};

TEST_F(DeviceOEAddressBook, EditsAdditionsAndDeletionsCrossBothWays) {
    Run first = Sync();
    ASSERT_TRUE(first.ok()) << first.status << "/" << first.convert << "/" << first.update;
    const std::vector<std::string> names = DeviceTexts("NAME");
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(BookNames(), names);
    EXPECT_NE(std::find(names.begin(), names.end(), "Bob Smith"), names.end());
    ASSERT_TRUE(Sync().ok());

    // An edit, an addition and a deletion on each side.
    const uint32_t alice = DeviceIdOf("Alice Martin");
    const uint32_t eva = DeviceIdOf("Eva Lindqvist");
    ASSERT_NE(alice, 0u);
    ASSERT_NE(eva, 0u);
    sim->Configure([&](devsim::Device& d) {
        ASSERT_EQ(d.EditRecord(kContactsDb, alice, "NAME", B("Alice Martin-Ito")), 0);
        ASSERT_EQ(d.RemoveRecord(kContactsDb, eva), 0);
        ASSERT_EQ(d.AddRecord(kContactsDb, {{"NAME", B("Hana Sato")}, {"TEL1", B("03-5555-0101")}}), 0);
    });
    {
        WabBook book(kBook);
        book.Edit(bob_, {{kPhone, "555-9"}});
        book.Remove(joe_);
        book.Add({{kFirst, "Gus Hill"}, {0x3003001E, "gus@g.org"}});
    }
    Run second = Sync();
    ASSERT_TRUE(second.ok());
    const std::vector<std::string> now = DeviceTexts("NAME");
    EXPECT_EQ(BookNames(), now);
    for (const char* name : {"Alice Martin-Ito", "Hana Sato", "Gus Hill"})
        EXPECT_NE(std::find(now.begin(), now.end(), name), now.end()) << name;
    EXPECT_EQ(std::find(now.begin(), now.end(), "Eva Lindqvist"), now.end());
    EXPECT_EQ(DeviceIdOf("Joe Brown"), 0u);
    const std::vector<std::string> phones = DeviceTexts("TEL1");
    EXPECT_NE(std::find(phones.begin(), phones.end(), "555-9"), phones.end());

    // Nothing changed: nothing is written on either side.
    const std::string bytes = ReadFile(kBook);
    Run quiet = Sync();
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.deviceWrites, 0);
    EXPECT_EQ(ReadFile(kBook), bytes);
}

}  // namespace
