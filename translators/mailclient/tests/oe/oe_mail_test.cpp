// The inbox of Outlook Express synchronised by the engine with the engine's
// test translator: received mail both ways with its read state put right
// in the store's index, outgoing mail sent under the account's own values,
// edits, additions and deletions on each side over runs in a row.
#include <gtest/gtest.h>

#include "library.h"
#include "mail.h"
#include "plat/clock.h"
#include "plat/ui.h"
#include "support/oe_mail_env.h"

using namespace eudora_test;
using namespace oe_test;
using fakestore::Value;

namespace {

class OEMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakestore::Reset();
        UseTestClock(clock_);
        InstallOutlookExpress();
        WriteFirstInbox();
    }
    void TearDown() override { plat::SetClock(nullptr); }

    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>();
};

TEST_F(OEMailTest, RunsInARowCarryMailBothWays) {
    fakestore::Store& b = fakestore::GetStore("B");
    EnginePair pair(20, MailFieldsB(), "qstOE", "Outlook Express");
    b.Add(DeviceMail("From device", 0x20001, "me@x.org", "<dev-1@d.org>"));
    b.Add(DeviceMail("Outgoing", 2, "friend@f.org; other@o.org", ""));

    auto first = pair.Sync();
    ASSERT_EQ(first.status, RRET_SUCCESS);
    ASSERT_EQ(first.convert, RRET_SUCCESS);
    ASSERT_EQ(first.update, RRET_SUCCESS);
    EXPECT_EQ(MailsOfB(), (std::vector<std::string>{"First|131073", "From device|131073", "Outgoing|2", "Second|1",
                                                    "Third|131073"}));
    // The received mail is a new mail of the store, read and dated as the
    // device has it once the index is put right.
    EXPECT_EQ(MailsOfPc(),
              (std::vector<std::string>{"First|read|2026/12/14 18:48", "Second|unread|2026/12/15 08:00",
                                        "Third|read|2026/12/15 09:00", "From device|read|2026/12/16 09:30"}));
    ASSERT_NO_FATAL_FAILURE(ExpectOutgoingSentUnderTheAccount());
    // The device's mail kept its own record there.
    EXPECT_EQ(b.records.at(IdOfB("From device")).values.at("MsgId").bytes, "<dev-1@d.org>");

    // An edit, an addition and a deletion on each side.
    MarkInIndex(PcId("Second"), 0x10);  // the user reads "Second"
    ASSERT_TRUE(simplemapi::RemoveMail(PcId("First")));
    simplemapi::AddMail(PcMail("Fourth", true, "2026/12/16 10:00"));
    b.Edit(IdOfB("From device"), "Status", Value::Int(1));
    b.Remove(IdOfB("Third"));
    b.Add(DeviceMail("Another", 1, "me@x.org", "dev-2@d.org"));
    auto second = pair.Sync();
    ASSERT_EQ(second.update, RRET_SUCCESS);
    EXPECT_EQ(second.conflicts, 0);
    EXPECT_EQ(MailsOfB(), (std::vector<std::string>{"Another|1", "Fourth|1", "From device|1", "Outgoing|2",
                                                    "Second|131073"}));
    EXPECT_EQ(MailsOfPc(),
              (std::vector<std::string>{"Second|read|2026/12/15 08:00", "From device|unread|2026/12/16 09:30",
                                        "Fourth|unread|2026/12/16 10:00", "Another|unread|2026/12/16 09:30"}));
    EXPECT_EQ(simplemapi::Outbox().size(), 1u);

    // Nothing changed: nothing is written on either side.
    const std::string index = ReadFile(kIndex);
    auto third = pair.Sync();
    ASSERT_EQ(third.update, RRET_SUCCESS);
    EXPECT_EQ(third.writesB, 0);
    EXPECT_EQ(ReadFile(kIndex), index);
    EXPECT_EQ(MailsOfPc().size(), 4u);
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

}  // namespace
