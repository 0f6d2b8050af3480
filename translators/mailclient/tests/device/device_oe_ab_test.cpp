// The Outlook Express address book synchronised by the engine with the
// simulated device's address book through the device data translator: the
// first run brings each side's people to the other, then an edit, an
// addition and a deletion on each side cross, and a run with nothing
// changed writes nothing.
#include <gtest/gtest.h>

#include "support/device_env.h"
#include "support/oe_env.h"
#include "support/wab_book.h"
#include "wab32_store.h"

using namespace eudora_test;
using namespace oe_test;
using namespace device_test;

namespace {

constexpr win::ULONG kFirst = 0x3A06001E, kPhone = 0x3A09001E;

class DeviceOEAddressBook : public DeviceBookTest {
protected:
    void SetUp() override {
        DeviceBookTest::SetUp();
        InstallOutlookExpress();
        std::filesystem::remove(HostFile(kBook));
        WabBook book(kBook);
        bob_ = book.Add({{kFirst, "Bob Smith"}, {kPhone, "555-2"}, {0x3003001E, "bob@x.com"}});
        joe_ = book.Add({{kFirst, "Joe Brown"}, {0x3003001E, "joe@z.com"}});
        book.Add({{0x3001001E, "Team"}}, true);
    }
    // The links a user makes between the device's fields and the address
    // book's.
    void Register(CRSyncEngine& engine) override {
        RegisterPair(engine, "qstOE", "Outlook Express", "Windows address book",
                     {{"NAME", "973471774"}, {"ADR1", "979173406"}, {"TELH", "973668382"},
                      {"FAXW", "975437854"}, {"EMAL", "805503006"}, {"RMRK", "805568542"}});
    }
    static std::vector<std::string> BookNames() {
        std::vector<std::string> names;
        for (const std::string& row : WabBook(kBook).Rows({kFirst}))
            if (row.rfind("user|", 0) == 0) names.push_back(row.substr(5));
        std::sort(names.begin(), names.end());
        return names;
    }

    // The first runs, then an edit, an addition and a deletion on each
    // side, and a quiet run.
    void CrossBothWays() {
        ASSERT_NO_FATAL_FAILURE(ExpectFirstRunsAgree(BookNames));

        // An edit, an addition and a deletion on each side.
        ASSERT_NO_FATAL_FAILURE(EditOnDevice([](devsim::Device& d) {
            ASSERT_EQ(d.AddRecord(kContactsDb, {{"NAME", B("Hana Sato")}, {"TEL1", B("03-5555-0101")}}), 0);
        }));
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

        ExpectQuietRun(kBook);
    }

    PcBook Book() {
        return {kBook, "973471774", BookNames, [](const std::string& name) { WabBook(kBook).Add({{kFirst, name}}); },
                [this] { WabBook(kBook).Remove(joe_); }};
    }

    std::string bob_, joe_;
};

TEST_F(DeviceOEAddressBook, EditsAdditionsAndDeletionsCrossBothWays) { CrossBothWays(); }

TEST_F(DeviceOEAddressBook, AFilterOnThePcDeletesNothing) { FilteredRunsDeleteNothing(Book()); }

// The second write to the book fails: the person written first is outside
// the filter and must not be taken for deleted by the run that finishes.
TEST_F(DeviceOEAddressBook, AFilterOnThePcDeletesNothingAfterABrokenRun) {
    FilteredRunsDeleteNothing(Book(), [](bool on) {
        if (on) wab::InjectFailure("SaveChanges", win::E_FAIL, 1, 1);
        else wab::ResetFailures();
    });
}

// A book synchronised before the translator kept its list of the people
// that crossed: under a new filter every one of them stays, and from that
// run on the list is kept, so a new person outside the filter stays on the
// PC.
TEST_F(DeviceOEAddressBook, ABookSynchronisedBeforeTheListWasKeptLosesNobody) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRunsAgree(BookNames));
    const std::vector<std::string> names = DeviceTexts("NAME");
    size_t lists = 0;
    for (const auto& file : std::filesystem::directory_iterator(data))
        if (file.path().extension() == ".ids") lists += std::filesystem::remove(file.path());
    ASSERT_EQ(lists, 1u);
    pcTextFilters = {{"973471774", "smith"}};
    ASSERT_NO_FATAL_FAILURE(ExpectQuietRun(kBook));
    EXPECT_EQ(DeviceTexts("NAME"), names);

    WabBook(kBook).Add({{kFirst, "Gus Hill"}});
    Run filtered = Sync();
    ASSERT_TRUE(filtered.ok());
    EXPECT_EQ(filtered.deviceWrites, 0);
    EXPECT_EQ(DeviceTexts("NAME"), names);
}

// The same book against the device's contacts through the connection
// translator, as the installation reaches the device.
class ConnectionOEAddressBook : public DeviceOEAddressBook {
protected:
    void SetUp() override {
        DeviceOEAddressBook::SetUp();
        InstallConnectionTranslator();
        deviceAccess = RACCESSMODE{};
    }
    void Register(CRSyncEngine& engine) override {
        DeviceRunTest::RegisterPair(engine, "TlvDask", "TlvDaskHost.dll", "Contacts", "qstOE", "Outlook Express",
                                    "Windows address book", 1,
                                    {{"S_NAME", "973471774"}, {"S_HOME_ADDRESS", "979173406"},
                                     {"S_HOME_PHONE", "973668382"}, {"S_BUSINESS_FAX", "975437854"},
                                     {"S_HOME_EMAIL", "805503006"}, {"S_NOTE1", "805568542"}});
    }
};

TEST_F(ConnectionOEAddressBook, EditsAdditionsAndDeletionsCrossBothWays) { CrossBothWays(); }

}  // namespace
