// The address book of Outlook Express synchronised by the engine with the
// engine's test translator: mail users both ways (distribution lists stay
// on the PC), edits, additions and deletions on each side over runs in a
// row; entry ids in their text form.
#include <gtest/gtest.h>

#include "library.h"
#include "plat/ui.h"
#include "support/oe_env.h"
#include "support/wab_book.h"
#include "wab32_store.h"

using namespace eudora_test;
using namespace oe_test;
using fakestore::Value;

namespace {

constexpr win::ULONG kFirst = 0x3A06001E, kLast = 0x3A11001E, kEmail = 0x3003001E, kNotes = 0x3004001E;

// The test translator's side: the address book's thirty fields, in order.
std::vector<fakestore::Field> FieldsB() {
    std::vector<fakestore::Field> fields;
    for (unsigned short i = 0; i < 30; ++i) {
        std::string name = i == 0 ? "First" : i == 2 ? "Last" : i == 14 ? "Email" : i == 29 ? "Notes"
                                                                                          : "F" + std::to_string(i);
        fields.push_back({name, name, RFT_STRING, 0, static_cast<unsigned short>(i + 1)});
    }
    return fields;
}

std::map<std::string, Value> PersonB(const std::string& first, const std::string& last, const std::string& email) {
    return {{"First", Value::Text(first)}, {"Last", Value::Text(last)}, {"Email", Value::Text(email)}};
}

std::vector<std::string> PeopleOfB() {
    std::vector<std::string> rows;
    for (const auto& [id, r] : fakestore::GetStore("B").records) {
        auto text = [&](const char* f) { return r.values.count(f) ? r.values.at(f).bytes : std::string(); };
        rows.push_back("user|" + text("First") + "|" + text("Last") + "|" + text("Email") + "|" + text("Notes"));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> PeopleOfBook() { return WabBook(kBook).Rows({kFirst, kLast, kEmail, kNotes}); }

class OEAddressBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakestore::Reset();
        UseTestClock(clock_);
        wab::ResetFailures();
        InstallOutlookExpress();
        std::filesystem::remove(HostFile(kBook));
        WabBook book(kBook);
        ann_ = book.Add({{kFirst, "Ann"}, {kLast, "Lee"}, {kEmail, "ann@a.org"}});
        bob_ = book.Add({{kFirst, "Bob"}, {kLast, "Ray"}, {kEmail, "bob@b.org"}, {kNotes, "old"}});
        book.Add({{0x3001001E, "Team"}}, true);
    }

    void TearDown() override { plat::SetClock(nullptr); }

    std::string ann_, bob_;
    // The book's stamps are its modification times: each step of the test
    // has a time of its own.
    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>();
};

TEST_F(OEAddressBookTest, RunsInARowCarryEditsAdditionsAndDeletionsBothWays) {
    fakestore::Store& b = fakestore::GetStore("B");
    EnginePair pair(1, FieldsB(), "qstOE", "Outlook Express");
    b.Add(PersonB("Cy", "Doe", "cy@c.org"));
    b.Add(PersonB("Fay", "Fox", "fay@f.org"));

    auto first = pair.Sync();
    ASSERT_EQ(first.status, RRET_SUCCESS);
    ASSERT_EQ(first.convert, RRET_SUCCESS);
    ASSERT_EQ(first.update, RRET_SUCCESS);
    const std::vector<std::string> people = {"user|Ann|Lee|ann@a.org|", "user|Bob|Ray|bob@b.org|old",
                                             "user|Cy|Doe|cy@c.org|", "user|Fay|Fox|fay@f.org|"};
    EXPECT_EQ(PeopleOfB(), people);
    std::vector<std::string> book = people;
    book.insert(book.begin(), "list||||");
    EXPECT_EQ(PeopleOfBook(), book);
    // The engine knows the PC's records by their entry ids in text.
    EXPECT_EQ(CWABAccess::EntryIdText(ann_), " 0 0 0 1");

    // An edit, an addition and a deletion on each side.
    clock_->SetNowUtc(2026, 12, 16, 12, 1, 0);
    {
        WabBook pc(kBook);
        pc.Edit(ann_, {{kEmail, "ann@new.org"}});
        pc.Remove(bob_);
        pc.Add({{kFirst, "Eve"}, {kEmail, "eve@e.org"}});
    }
    b.Edit(IdOfB("Cy", "First"), "Notes", Value::Text("met in May"));
    b.Edit(IdOfB("Cy", "First"), "Email", Value::Text(""));
    b.Remove(IdOfB("Fay", "First"));
    b.Add(PersonB("Dora", "Doe", "dora@d.org"));
    auto second = pair.Sync();
    ASSERT_EQ(second.update, RRET_SUCCESS);
    EXPECT_EQ(second.conflicts, 0);
    const std::vector<std::string> now = {"user|Ann|Lee|ann@new.org|", "user|Cy|Doe||met in May",
                                          "user|Dora|Doe|dora@d.org|", "user|Eve||eve@e.org|"};
    EXPECT_EQ(PeopleOfB(), now);
    book = now;
    book.insert(book.begin(), "list||||");
    EXPECT_EQ(PeopleOfBook(), book);

    // Nothing changed: nothing is written on either side.
    const std::string bytes = ReadFile(kBook);
    auto third = pair.Sync();
    ASSERT_EQ(third.update, RRET_SUCCESS);
    EXPECT_EQ(third.writesB, 0);
    EXPECT_EQ(ReadFile(kBook), bytes);

    // An edit a quarter of a second after the last run's writes, in the
    // same second, still crosses.
    clock_->Advance(250);
    WabBook(kBook).Edit(ann_, {{kNotes, "same second"}});
    auto fourth = pair.Sync();
    ASSERT_EQ(fourth.update, RRET_SUCCESS);
    EXPECT_EQ(PeopleOfB().front(), "user|Ann|Lee|ann@new.org|same second");
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
    EXPECT_EQ(wab::LiveBuffers(), 0);
}

}  // namespace
