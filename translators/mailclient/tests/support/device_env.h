// What the address book runs against the simulated device share: the
// device on a line of its own, the device data translator's settings, and
// engine runs between the device's contacts and a PC application that
// each test registers with its links.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ntethix_test/line.h"
#include "qssync/mapping.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "support/eudora_env.h"
#include "vtrans/proxy.h"

namespace device_test {

using Bytes = std::vector<uint8_t>;
inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

constexpr uint8_t kContactsDb = 7;

class DeviceBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppPath(qs::test::BinDir().c_str());
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        sim->Configure([](devsim::Device& d) { d.MakeDefault(2); });
        eudora_test::SetRegistryText(VTRANS_CMA_KEY, "dev", "COM9");
        eudora_test::SetRegistryText(VTRANS_CMA_KEY, "medium", "CABLE");
        eudora_test::SetRegistryText(VTRANS_PDA_KEY, "Current", "TX100");
        eudora_test::SetRegistryText(VTRANS_PDA_KEY, "Contact", "TX100");
        TheLinkProxy().SetTiming({200, 5, 1, 300});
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

    // The translators and applications as an installation registers them:
    // the device's contacts and the PC's application `name` of the library
    // `library`, linked field by field (device tag, PC field id).
    void RegisterPair(CRSyncEngine& engine, const char* library, const char* translatorName, const char* name,
                      const std::vector<std::pair<const char*, const char*>>& links) {
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        CRAppDB* apps = nullptr;
        GetAppDB(apps);
        int vtrans = 0, other = 0;
        ASSERT_EQ(translators->AddTranslator(0, "Vorlen", (qs::test::BinDir() + "/VTRANS.dll").c_str(), vtrans), 0);
        ASSERT_EQ(translators->AddTranslator(0, translatorName,
                                             (qs::test::BinDir() + "/" + library + ".dll").c_str(), other),
                  0);
        ASSERT_EQ(apps->AddApplication(vtrans, 1, "Contacts", "Contacts", device), 0);
        ASSERT_EQ(apps->AddApplication(other, 1, name, name, pc), 0);
        CRMapping* mapping = nullptr;
        ASSERT_EQ(engine.GetMapping(device, pc, mapping), RRET_SUCCESS);
        ASSERT_EQ(mapping->RemoveAllLinks(), RRET_SUCCESS);
        for (const auto& [onDevice, onPc] : links) {
            // The mapping keeps its pair in the order it was first loaded.
            if (mapping->CreateLink(onDevice, onPc) != RRET_SUCCESS) {
                ASSERT_EQ(mapping->CreateLink(onPc, onDevice), RRET_SUCCESS) << onDevice;
            }
        }
        ASSERT_EQ(mapping->SaveMapping(), RRET_SUCCESS);
    }
    virtual void Register(CRSyncEngine& engine) = 0;

    // The position of the field tag in a contact record.
    static size_t FieldOf(const char* tag) {
        const devsim::Schema* schema = devsim::FindSchema(kContactsDb);
        size_t field = 0;
        while (field < schema->fields.size() && schema->fields[field].tag != tag) ++field;
        return field;
    }
    std::vector<std::string> DeviceTexts(const char* tag) {
        std::vector<std::string> texts;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database db;
            ASSERT_EQ(d.ReadDatabase(kContactsDb, db), 0);
            const size_t field = FieldOf(tag);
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
            const size_t field = FieldOf("NAME");
            for (const devsim::Record& r : db.records)
                if (!r.Deleted() && r.fields.at(field) == B(name)) found = r.id;
        });
        return found;
    }

    // The first run brings the seven people of both sides together, the
    // same names on each side (pcNames reads the PC side's), and a second
    // run finds nothing to do.
    void ExpectFirstRunsAgree(const std::function<std::vector<std::string>()>& pcNames) {
        Run first = Sync();
        ASSERT_TRUE(first.ok()) << first.status << "/" << first.convert << "/" << first.update;
        const std::vector<std::string> names = DeviceTexts("NAME");
        EXPECT_EQ(names.size(), 7u);
        EXPECT_EQ(pcNames(), names);
        EXPECT_NE(std::find(names.begin(), names.end(), "Bob Smith"), names.end());
        ASSERT_TRUE(Sync().ok());
    }

    // On the device: Alice renamed and Eva deleted, then whatever more does.
    void EditOnDevice(const std::function<void(devsim::Device&)>& more = {}) {
        const uint32_t alice = DeviceIdOf("Alice Martin");
        const uint32_t eva = DeviceIdOf("Eva Lindqvist");
        ASSERT_NE(alice, 0u);
        ASSERT_NE(eva, 0u);
        sim->Configure([&](devsim::Device& d) {
            ASSERT_EQ(d.EditRecord(kContactsDb, alice, "NAME", B("Alice Martin-Ito")), 0);
            ASSERT_EQ(d.RemoveRecord(kContactsDb, eva), 0);
            if (more) more(d);
        });
    }

    // Nothing changed: nothing is written on either side (the PC side's
    // file stays as it was to the byte).
    void ExpectQuietRun(const char* pcFile) {
        const std::string bytes = eudora_test::ReadFile(pcFile);
        Run quiet = Sync();
        ASSERT_TRUE(quiet.ok());
        EXPECT_EQ(quiet.deviceWrites, 0);
        EXPECT_EQ(eudora_test::ReadFile(pcFile), bytes);
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::string data, temp;
    int device = 0, pc = 0;
};

}  // namespace device_test
