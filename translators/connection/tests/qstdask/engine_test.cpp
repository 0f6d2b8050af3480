// Whole engine runs of the simulated device's address book through the
// connection translator, as an installation runs it: the translator
// started by its host library "TlvDaskHost.dll", the PC side the engine's
// test translator, every run tables opened, status, conversion, update.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "devsim/device.h"
#include "devsim/store.h"
#include "fakestore/fakestore.h"
#include "fixture.h"
#include "qssync/engine.h"
#include "qssync/mapping.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qssync/setup.h"
#include "qsutil/lasterror.h"

namespace {

using fakestore::Value;
using Bytes = std::vector<uint8_t>;

// The simulated device's address book; the state file that the second test damages, 7.vst, carries
// the same number.
constexpr uint8_t kContactsDb = 7;

// Keeps what several runs of one test must share: the data folder with the engine's tables, the
// translator folder and the two application ids. Each call of Sync opens and closes the engine
// environment anew, so one run learns of an earlier one only through what was stored. A test
// changes the PC store or a file between runs and then compares both sides.
class EngineRuns : public qstdask::test::Device {
protected:
    // The base set-up comes first, because it creates sim and the suite's registry keys that the
    // following lines use.
    void SetUp() override {
        Device::SetUp();
        SetAppPath(qs::test::BinDir().c_str());
        sim->Configure([](devsim::Device& d) { d.MakeDefault(2); });
        folder = qs::test::MakeTempDir("dask");
        qstdask::test::AddTestLanguageModule(folder);
        // The folder value is written under a key that must exist, and the language module is
        // already in that folder when the first run starts the translator.
        qstdask::test::CreateKey(kTranslatorKey);
        ASSERT_EQ(WriteRegString(kTranslatorKey, "Folder", plat::WindowsPath(folder).c_str()), 0);
        // The reset comes before the store is described, so that no records of an earlier test
        // remain and the fields set here stay.
        fakestore::Reset();
        fakestore::Store& book = PC();
        book.fields = {{"Name", "Name", RFT_STRING, 0, 1}, {"Phone", "Phone", RFT_STRING, 0, 2}};
        book.idPrefix = "C";
        data = qs::test::MakeTempDir("data");
        temp = qs::test::MakeTempDir("temp");
        // The tables are created once per test, not once per run; creating them in Sync would take
        // away the history that the second and later runs are checked against.
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 0), RRET_SUCCESS);
    }
    void TearDown() override {
        sim->ClearFaults();
        UninitQuenSyncEnv(0);
        // The registry outlives the test: the next one starts without the
        // flag (a full synchronisation with it reads in bulk, which needs
        // the installation's templates).
        WriteRegDword(TLV_TOLVA_KEY, "RecCntFlag", 0);
    }

    static fakestore::Store& PC() { return fakestore::GetStore("PCContacts"); }

    // The three result codes start as success, so a step that was skipped reads as success too.
    // Since a failure stops the steps after it, at most one code is non-zero.
    struct Run {
        RRETURNCODE status = RRET_SUCCESS, convert = RRET_SUCCESS, update = RRET_SUCCESS;
        int deviceWrites = 0;
        std::string error;
        bool ok() const { return status == 0 && convert == 0 && update == 0; }
    };

    // One two-way run of the pair; the first registers it.
    Run Sync() {
        Run run;
        // Cleared for each run, so that deviceWrites counts the requests of this run alone.
        sim->ClearJournal();
        // An EXPECT, as the ASSERT macros return without a value and cannot stand in a function
        // that returns a Run.
        EXPECT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data.c_str(),
                                  temp.c_str(), 0, nullptr, nullptr),
                  RRET_SUCCESS);
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        // The device id stays 0 until Register has filled it, so registration happens in the first
        // run of a test only; each test has a new fixture object and registers again.
        if (!device) Register(*engine);
        engine->SetMiscAppInfo(device, 0, RACCESSMODE{}, RUPDATEMODE{});
        engine->SetMiscAppInfo(pc, 0, RACCESSMODE{}, RUPDATEMODE{});
        int conflicts = 0, deletes = 0, errors = 0;
        // Status, conversion and update build on each other in this order, and each starts only
        // when those before it returned 0.
        run.status = engine->GetSyncStatus(device, pc, conflicts, deletes);
        if (!run.status) run.convert = engine->SyncConvert(device, pc, errors);
        if (!run.status && !run.convert) run.update = engine->SyncUpdate(device, pc);
        // The error text is fetched while the environment is still open, ahead of the closing call
        // below.
        if (!run.ok()) {
            CString text;
            GetLastQuenErrorString(text);
            run.error = text.GetString();
        }
        engine->SetCancelStatus(0);
        UninitQuenSyncEnv(0);
        // Each comparison adds 0 or 1, so a request counts once if its code is one of the two. The
        // sum is taken after the environment is closed and so includes requests sent while
        // closing.
        for (const devsim::JournalEntry& e : sim->Requests()) run.deviceWrites += e.code == "RDW" || e.code == "RDD";
        return run;
    }

    // A failing ASSERT in here leaves only this method; Sync carries on with its steps, and the
    // test is marked as failed.
    void Register(CRSyncEngine& engine) {
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        CRAppDB* apps = nullptr;
        GetAppDB(apps);
        int onDevice = 0, onPc = 0;
        ASSERT_EQ(translators->AddTranslator(0, "TlvDask", (qs::test::BinDir() + "/TlvDaskHost.dll").c_str(), onDevice),
                  0);
        ASSERT_EQ(translators->AddTranslator(0, "Fake", (qs::test::BinDir() + "/FakeTrans.dll").c_str(), onPc), 0);
        ASSERT_EQ(apps->AddApplication(onDevice, 1, "Contacts", "Contacts", device), 0);
        ASSERT_EQ(apps->AddApplication(onPc, 1, "PCContacts", "PC contacts", pc), 0);
        CRMapping* mapping = nullptr;
        ASSERT_EQ(engine.GetMapping(device, pc, mapping), RRET_SUCCESS);
        // Links the mapping may already hold are dropped, so that exactly the two pairs below are
        // synchronised.
        ASSERT_EQ(mapping->RemoveAllLinks(), RRET_SUCCESS);
        for (const auto& [deviceField, pcField] : {std::pair{"S_NAME", "Name"}, std::pair{"S_HOME_PHONE", "Phone"}}) {
            // The first attempt names the device's field first; if that is refused, the same link
            // is tried with the sides swapped. The test fails only when both orders are refused.
            if (mapping->CreateLink(deviceField, pcField) != RRET_SUCCESS) {
                ASSERT_EQ(mapping->CreateLink(pcField, deviceField), RRET_SUCCESS) << deviceField;
            }
        }
        // Register is not called again within a test, so the links are stored here for the later
        // runs.
        ASSERT_EQ(mapping->SaveMapping(), RRET_SUCCESS);
    }

    // The texts of a field of the device's contacts, sorted.
    std::vector<std::string> DeviceTexts(const char* tag) {
        std::vector<std::string> texts;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database db;
            // On failure this returns from the lambda only, and DeviceTexts gives back an empty
            // list.
            ASSERT_EQ(d.ReadDatabase(kContactsDb, db), 0);
            const devsim::Schema* schema = devsim::FindSchema(kContactsDb);
            // Looks up the tag's position in the schema, which is also the position of its text in
            // a record. For a tag not in the schema the index ends at the schema's size, and the
            // checked at() below guards the access.
            size_t field = 0;
            while (field < schema->fields.size() && schema->fields[field].tag != tag) ++field;
            // Records marked as deleted are still in the database and must be left out, or a
            // removed contact would seem to be present.
            for (const devsim::Record& r : db.records)
                if (!r.Deleted()) texts.emplace_back(r.fields.at(field).begin(), r.fields.at(field).end());
        });
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    // Sorted like DeviceTexts, so the two lists compare directly whatever the record order. Equal
    // names are kept, which makes a doubled record show up as a difference.
    static std::vector<std::string> PCNames() {
        std::vector<std::string> names;
        for (const auto& [id, record] : PC().records) names.push_back(record.values.at("Name").bytes);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Gives the boxes recorded since the calls were last cleared; a test that counts them has to
    // call ClearCalls before the run.
    static std::vector<std::string> MessageBoxes() {
        std::vector<std::string> texts;
        for (const plat::ui::CallRecord& c : plat::ui::Calls())
            if (c.kind == plat::ui::CallKind::MessageBox) texts.push_back(c.text);
        return texts;
    }
    // Returns the first match, or an empty id when no record has the name.
    static std::string PCIdOf(const std::string& name) {
        for (const auto& [id, record] : PC().records)
            if (record.values.at("Name").bytes == name) return id;
        return {};
    }

    static constexpr const char* kTranslatorKey = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask";
    std::string folder, data, temp;
    int device = 0, pc = 0;
};

// A mail run killed before its end leaves "RecCntFlag" at 1; the address
// book's next run still writes what the PC changed.
TEST_F(EngineRuns, AFlagLeftByAKilledMailRunStopsNoWrite) {
    Run first = Sync();
    ASSERT_TRUE(first.ok()) << first.error;
    const std::vector<std::string> names = DeviceTexts("NAME");
    ASSERT_EQ(names.size(), 5u);
    // The PC store began empty, so equal lists show that the first run carried all five contacts
    // across.
    EXPECT_EQ(PCNames(), names);
    // A run with nothing changed must write nothing; this makes sure that the writes counted after
    // the edits come from the edits.
    Run quiet = Sync();
    ASSERT_TRUE(quiet.ok()) << quiet.error;
    EXPECT_EQ(quiet.deviceWrites, 0);

    // Set only now, after two ordinary runs, so that the flag meets a normal synchronisation of
    // changes and not the first full one.
    ASSERT_EQ(WriteRegDword(TLV_TOLVA_KEY, "RecCntFlag", 1), 0);
    PC().Edit(PCIdOf("Alice Martin"), "Phone", Value::Text("555-0199"));
    PC().Remove(PCIdOf("Eva Lindqvist"));
    PC().Add({{"Name", Value::Text("Ivo Novak")}, {"Phone", Value::Text("555-0142")}});
    Run changed = Sync();
    ASSERT_TRUE(changed.ok()) << changed.error;
    // One edited phone, one removal and one new contact make 1 + 1 + 1 = 3 writes.
    EXPECT_EQ(changed.deviceWrites, 3);
    EXPECT_EQ(DeviceTexts("NAME"), (std::vector<std::string>{"Alice Martin", "Bruno Keller", "Chie Tanaka",
                                                             "David Osei", "Ivo Novak"}));
    // The field linked as S_HOME_PHONE is found on the device under the tag TEL1.
    const std::vector<std::string> phones = DeviceTexts("TEL1");
    EXPECT_NE(std::find(phones.begin(), phones.end(), "555-0199"), phones.end());
    EXPECT_NE(std::find(phones.begin(), phones.end(), "555-0142"), phones.end());
    EXPECT_EQ(PCNames(), DeviceTexts("NAME"));

    Run after = Sync();
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.deviceWrites, 0);
}

// A damaged sync-state file: the user lets the run synchronise in full,
// which compares every record again and doubles none that is the same on
// both sides (a full synchronisation pairs records by their contents);
// the next run is a normal one again.
TEST_F(EngineRuns, ADamagedStateFileIsRebuiltByAFullSynchronisation) {
    // Two runs bring both sides and the state file to rest, so that what follows can be put down
    // to the damage alone.
    for (int i = 0; i < 2; ++i) {
        Run run = Sync();
        ASSERT_TRUE(run.ok()) << run.error;
    }
    // The temporary stream closes at the end of this statement, so the three bytes are on disk
    // before the next run reads the file.
    std::ofstream(folder + "/7.vst", std::ios::binary | std::ios::trunc).write("\x01\x02\x03", 3);
    plat::ui::ClearCalls();
    // The answer is laid down in advance, since the box comes up inside Sync, where the test
    // cannot step in.
    plat::ui::script::AnswerMessageBox(win::IDYES);
    Run full = Sync();
    ASSERT_TRUE(full.ok()) << full.error;
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_NE(MessageBoxes()[0].find("7.vst"), std::string::npos);
    // Had the full run failed to pair the records, both sides would show ten names instead of
    // five.
    EXPECT_EQ(DeviceTexts("NAME").size(), 5u);
    EXPECT_EQ(PCNames(), DeviceTexts("NAME"));
    EXPECT_EQ(full.deviceWrites, 0);
    // The next run is a normal one again: an edit crosses, nothing else.
    plat::ui::ClearCalls();
    PC().Edit(PCIdOf("Bruno Keller"), "Phone", Value::Text("555-0177"));
    Run after = Sync();
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_EQ(after.deviceWrites, 1);
    // No question this time: the full run left a state file that can be read again.
    EXPECT_TRUE(MessageBoxes().empty());
    const std::vector<std::string> phones = DeviceTexts("TEL1");
    EXPECT_NE(std::find(phones.begin(), phones.end(), "555-0177"), phones.end());
    EXPECT_EQ(PC().records.size(), 5u);
    EXPECT_EQ(DeviceTexts("NAME").size(), 5u);
}

}  // namespace
