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

#include "qssync/mapping.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "support/device_run.h"
#include "support/eudora_env.h"
#include "vtrans/proxy.h"
#include "vtrans_test/plugin.h"

namespace device_test {

constexpr uint8_t kContactsDb = 7;

class DeviceBookTest : public DeviceRunTest {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        DeviceRunTest::SetUp();
        SetAppPath(qs::test::BinDir().c_str());
        sim->Configure([](devsim::Device& d) { d.MakeDefault(2); });
        eudora_test::SetRegistryText(VTRANS_CMA_KEY, "dev", "COM9");
        eudora_test::SetRegistryText(VTRANS_CMA_KEY, "medium", "CABLE");
        eudora_test::SetRegistryText(VTRANS_PDA_KEY, "Current", "TX100");
        eudora_test::SetRegistryText(VTRANS_PDA_KEY, "Contact", "TX100");
        vtrans_test::PluginProxy().SetTiming({200, 5, 1, 300});
        deviceAccess = RACCESSMODE(1);
    }

    // The device's contacts through the device data translator and the
    // PC's application `name` of the library `library`.
    void RegisterPair(CRSyncEngine& engine, const char* library, const char* translatorName, const char* name,
                      const std::vector<std::pair<const char*, const char*>>& links) {
        DeviceRunTest::RegisterPair(engine, "Vorlen", "VTRANS.dll", "Contacts", library, translatorName, name, 1,
                                    links);
    }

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

    // The PC's book as its user edits it between runs.
    struct PcBook {
        const char* file;
        const char* nameField;  // the field id of the names
        std::function<std::vector<std::string>()> names;
        std::function<void(const std::string& name)> add;
        std::function<void()> removeJoe;
    };

    // After the first runs the user keeps only the PC's people whose names
    // contain "smith": people already on both sides stay there, and edits,
    // deletions and the device's new people still cross, while the PC's new
    // people outside the filter stay on the PC. Without the filter they
    // cross too. With breakRun, the first run under the filter breaks in
    // the middle of its writes to the PC (breakRun(true) arms the fault,
    // breakRun(false) takes it away), and the next one finishes its work.
    void FilteredRunsDeleteNothing(const PcBook& book, const std::function<void(bool)>& breakRun = {}) {
        ASSERT_NO_FATAL_FAILURE(ExpectFirstRunsAgree(book.names));
        pcTextFilters = {{book.nameField, "smith"}};
        book.add("Ann Smith");
        book.add("Gus Hill");
        book.removeJoe();
        ASSERT_NO_FATAL_FAILURE(EditOnDevice([](devsim::Device& d) {
            ASSERT_EQ(d.AddRecord(kContactsDb, {{"NAME", B("Hana Sato")}}), 0);
        }));
        // Eva was deleted on the device: the PC's copy goes.
        std::vector<std::string> both = {"Alice Martin-Ito", "Ann Smith",   "Bob Smith", "Bruno Keller",
                                         "Chie Tanaka",      "David Osei", "Hana Sato"};
        if (breakRun) {
            breakRun(true);
            EXPECT_FALSE(Sync().ok());
            breakRun(false);
        }
        Run filtered = Sync();
        ASSERT_TRUE(filtered.ok()) << filtered.status << "/" << filtered.convert << "/" << filtered.update;
        EXPECT_EQ(DeviceTexts("NAME"), both);
        std::vector<std::string> pcOnly = both;
        pcOnly.push_back("Gus Hill");
        std::sort(pcOnly.begin(), pcOnly.end());
        EXPECT_EQ(book.names(), pcOnly);

        // Again under the filter, with Hana now a PC record outside it.
        ASSERT_NO_FATAL_FAILURE(ExpectQuietRun(book.file));
        EXPECT_EQ(DeviceTexts("NAME"), both);

        pcTextFilters.clear();
        Run all = Sync();
        ASSERT_TRUE(all.ok()) << all.status << "/" << all.convert << "/" << all.update;
        EXPECT_EQ(DeviceTexts("NAME"), pcOnly);
        EXPECT_EQ(book.names(), pcOnly);
        ASSERT_NO_FATAL_FAILURE(ExpectQuietRun(book.file));
    }
};

}  // namespace device_test
