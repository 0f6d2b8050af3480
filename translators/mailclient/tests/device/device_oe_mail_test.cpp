// The inbox of Outlook Express synchronised by the engine with the
// simulated device's mail through the connection translator: the PC's
// received mail reaches the device's incoming box, mail received on the
// device comes into the inbox, mail written on the device goes out under
// the account's own address, and changes on each side cross over runs in a
// row.
#include <gtest/gtest.h>

#include <algorithm>

#include "plat/clock.h"
#include "support/device_mail_env.h"
#include "support/oe_mail_env.h"

using namespace eudora_test;
using namespace oe_test;
using namespace device_mail_test;

namespace {

class DeviceOEMail : public DeviceMailTest {
protected:
    void SetUp() override {
        DeviceMailTest::SetUp();
        UseTestClock(clock_);
        InstallOutlookExpress();
        WriteFirstInbox();
    }
    void TearDown() override {
        DeviceMailTest::TearDown();
        plat::SetClock(nullptr);
    }
    void Register(CRSyncEngine& engine) override { RegisterPair(engine, "qstOE", "Outlook Express"); }
    // "subject|unread|date" of the inbox, sorted.
    static std::vector<std::string> Inbox() {
        std::vector<std::string> rows = MailsOfPc();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static std::string Body(const std::string& subject) {
        for (const auto& m : simplemapi::Mails())
            if (m.subject == subject) return m.body;
        return "<none>";
    }

    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>();
};

TEST_F(DeviceOEMail, RunsInARowCarryMailBothWays) {
    AddReceivedOnDevice("From device", 0x20001, "dev-1@d.org");
    AddOutgoingOnDevice("Outgoing", "friend@f.org; other@o.org");

    Run first = Sync();
    ASSERT_TRUE(first.ok()) << first.status << "/" << first.convert << "/" << first.update;
    EXPECT_EQ(DeviceMails(kIncomingDb),
              (std::vector<std::string>{"Dinner?|0", "First|131073", "From device|131073", "Second|1", "Third|131073",
                                        "Weekly news|0"}));
    EXPECT_EQ(DeviceText(kIncomingDb, "Second", "FROM"), "ann@x.org");
    // The device's received mails are in the inbox with the read state
    // and date the device gives; the device's sent mail is not.
    EXPECT_EQ(Inbox(), (std::vector<std::string>{
                           "Dinner?|unread|2024/05/02 18:00", "First|read|2026/12/14 18:48",
                           "From device|read|2026/12/16 09:30", "Second|unread|2026/12/15 08:00",
                           "Third|read|2026/12/15 09:00", "Weekly news|unread|2024/05/03 08:00"}));
    EXPECT_EQ(Body("From device"), "Line one\r\nLine two");
    // The mail written on the device went out under the account's address,
    // to each recipient, and the account has its own values again.
    auto sent = simplemapi::Outbox();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "Outgoing");
    EXPECT_EQ(sent[0].account, "me@x.org");
    ASSERT_EQ(sent[0].recipients.size(), 2u);
    EXPECT_EQ(sent[0].recipients[1].address, "other@o.org");
    EXPECT_EQ(UserText(kAccountKey, "SMTP Email Address"), "me@x.org");

    // On the PC: "Second" read, "First" deleted, "Fourth" arrives.
    MarkInIndex(PcId("Second"), 0x10);
    ASSERT_TRUE(simplemapi::RemoveMail(PcId("First")));
    simplemapi::AddMail(PcMail("Fourth", true, "2026/12/16 10:00"));
    // On the device: a mail received and one written; "From device"
    // marked unread and "Third" deleted, which the device keeps to itself.
    AddReceivedOnDevice("Another", 1, "dev-2@d.org");
    AddOutgoingOnDevice("Reply", "ann@x.org");
    ASSERT_NO_FATAL_FAILURE(EditOnDevice(kIncomingDb, "From device", "MINF", Word(1)));
    ASSERT_NO_FATAL_FAILURE(RemoveOnDevice(kIncomingDb, "Third"));

    Run second = Sync();
    ASSERT_TRUE(second.ok()) << second.status << "/" << second.convert << "/" << second.update;
    EXPECT_EQ(second.conflicts, 0);
    // The device's two old mails, now in the inbox, are older than the
    // profile's seven days: the device keeps the inbox's recent mail only.
    EXPECT_EQ(DeviceMails(kIncomingDb),
              (std::vector<std::string>{"Another|1", "Fourth|1", "From device|1", "Second|131073"}));
    EXPECT_EQ(Inbox(), (std::vector<std::string>{
                           "Another|unread|2026/12/16 09:30", "Dinner?|unread|2024/05/02 18:00",
                           "Fourth|unread|2026/12/16 10:00", "From device|read|2026/12/16 09:30",
                           "Second|read|2026/12/15 08:00", "Third|read|2026/12/15 09:00",
                           "Weekly news|unread|2024/05/03 08:00"}));
    sent = simplemapi::Outbox();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].subject, "Reply");

    // Nothing changed: nothing is written on either side.
    const std::string index = ReadFile(kIndex);
    Run third = Sync();
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third.deviceWrites, 0);
    EXPECT_EQ(ReadFile(kIndex), index);
    EXPECT_EQ(Inbox().size(), 7u);
    EXPECT_EQ(simplemapi::Outbox().size(), 2u);
}

}  // namespace
