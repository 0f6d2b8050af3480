// The Eudora address book synchronised by the engine with the simulated
// device's address book through the device data translator: the first run
// brings each side's people to the other, then an edit and a deletion on
// each side cross, and a run with nothing changed writes nothing.
#include <gtest/gtest.h>

#include "nickfile.h"
#include "support/device_env.h"

using namespace eudora_test;
using namespace device_test;

namespace {

constexpr char kNickFile[] = "C:\\Program Files\\Eudora\\nndbase.txt";

class DeviceAddressBook : public DeviceBookTest {
protected:
    void SetUp() override {
        DeviceBookTest::SetUp();
        InstallEudora();
        WriteFile(kNickFile,
                  "alias bob bob@x.com\r\nnote bob <phone:555-2><name:Bob Smith>\r\n"
                  "alias joe joe@z.com\r\nnote joe <name:Joe Brown>");
    }
    // The links a user makes between the device's fields and the nickname
    // file's.
    void Register(CRSyncEngine& engine) override {
        RegisterPair(engine, "qstEUD", "Eudora", "Eudora address book",
                     {{"NAME", "2"}, {"ADR1", "3"}, {"TELH", "4"}, {"FAXW", "5"}, {"EMAL", "6"}, {"RMRK", "7"}});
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
};

TEST_F(DeviceAddressBook, EditsAndDeletionsCrossBothWays) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRunsAgree(FileNames));

    // An edit and a deletion on each side.
    const uint32_t joe = DeviceIdOf("Joe Brown");
    ASSERT_NE(joe, 0u);
    ASSERT_NO_FATAL_FAILURE(EditOnDevice());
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

    ExpectQuietRun(kNickFile);
}

TEST_F(DeviceAddressBook, AFilterOnThePcDeletesNothing) {
    const auto edit = [](const std::function<void(CEudoraAB&)>& change) {
        CEudoraAB ab;
        ASSERT_EQ(ab.Open(kNickFile), RRET_SUCCESS);
        change(ab);
        ASSERT_EQ(ab.SaveRecords(), RRET_SUCCESS);
    };
    FilteredRunsDeleteNothing({kNickFile, "2", FileNames,
                               [&](const std::string& name) {
                                   edit([&](CEudoraAB& ab) {
                                       ab.NewRecord();
                                       ab.SetField("2", name.c_str());
                                       ASSERT_EQ(ab.CommitRecord(), RRET_SUCCESS);
                                   });
                               },
                               [&] { edit([](CEudoraAB& ab) { ASSERT_EQ(ab.RemoveRecord("joe"), RRET_SUCCESS); }); }});
}

}  // namespace
