// The inbox of Outlook Express synchronised by the engine with the
// simulated device's mail through the connection translator: the PC's
// received mail reaches the device's incoming box, mail received on the
// device comes into the inbox, mail written on the device goes out under
// the account's own address, and changes on each side cross over runs in a
// row.
#include <gtest/gtest.h>

#include <algorithm>

#include "plat/clock.h"
#include "plat/ui.h"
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
        // The PC's mails are of the days before 2026-12-16 12:00.
        plat::ui::script::Reset();
        plat::SetClock(std::make_shared<device_test::MovedClock>(2026, 12, 16, 12));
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
    // On the PC: "Second" read, "First" deleted, "Fourth" arrives. On the
    // device: a mail received, and the changes of every mail run.
    void ChangeBothSides(bool removeThird = true) {
        MarkInIndex(PcId("Second"), 0x10);
        ASSERT_TRUE(simplemapi::RemoveMail(PcId("First")));
        simplemapi::AddMail(PcMail("Fourth", true, "2026/12/16 10:00"));
        AddReceivedOnDevice("Another", 1, "dev-2@d.org");
        ASSERT_NO_FATAL_FAILURE(ChangeOnDevice(removeThird));
    }
    // What ChangeBothSides changed is on both sides, each mail once, and
    // each written mail sent once.
    void ExpectChangesCrossed(bool thirdRemoved = true) {
        // The device's two old mails, now in the inbox, are older than the
        // profile's seven days: the device keeps the inbox's recent mail only.
        std::vector<std::string> device = {"Another|1", "Fourth|1", "From device|1", "Second|131073"};
        if (!thirdRemoved) device.push_back("Third|131073");
        EXPECT_EQ(DeviceMails(kIncomingDb), device);
        EXPECT_EQ(Inbox(), (std::vector<std::string>{
                               "Another|unread|2026/12/16 09:30", "Dinner?|unread|2024/05/02 18:00",
                               "Fourth|unread|2026/12/16 10:00", "From device|read|2026/12/16 09:30",
                               "Second|read|2026/12/15 08:00", "Third|read|2026/12/15 09:00",
                               "Weekly news|unread|2024/05/03 08:00"}));
        const auto sent = simplemapi::Outbox();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].subject, "Reply");
    }
    // Nothing changed: nothing is written on either side.
    void ExpectQuietRun() {
        const std::string index = ReadFile(kIndex);
        Run quiet = Sync();
        ASSERT_TRUE(quiet.ok());
        EXPECT_EQ(quiet.deviceWrites, 0);
        EXPECT_EQ(ReadFile(kIndex), index);
        EXPECT_EQ(Inbox().size(), 7u);
        EXPECT_EQ(simplemapi::Outbox().size(), 2u);
    }
    static std::string Body(const std::string& subject) {
        for (const auto& m : simplemapi::Mails())
            if (m.subject == subject) return m.body;
        return "<none>";
    }

};

TEST_F(DeviceOEMail, RunsInARowCarryMailBothWays) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org; other@o.org"));
    // The device's received mails are in the inbox with the read state
    // and date the device gives; the device's sent mail is not.
    EXPECT_EQ(Inbox(), (std::vector<std::string>{
                           "Dinner?|unread|2024/05/02 18:00", "First|read|2026/12/14 18:48",
                           "From device|read|2026/12/16 09:30", "Second|unread|2026/12/15 08:00",
                           "Third|read|2026/12/15 09:00", "Weekly news|unread|2024/05/03 08:00"}));
    EXPECT_EQ(Body("From device"), "Line one\r\nLine two");
    // The mail written on the device went out.
    ASSERT_NO_FATAL_FAILURE(ExpectOutgoingSentUnderTheAccount());

    ASSERT_NO_FATAL_FAILURE(ChangeBothSides());
    Run second = Sync();
    ASSERT_TRUE(second.ok()) << second.status << "/" << second.convert << "/" << second.update;
    EXPECT_EQ(second.conflicts, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectChangesCrossed());

    ASSERT_NO_FATAL_FAILURE(ExpectQuietRun());
}

// The device goes away at a write or a deletion: the run says so, and the
// next run ends where a run that never broke ends: nothing of either
// side's changes lost, no mail twice or sent twice, and the mail deleted
// on the device alone still in the inbox (the device never tells of its
// mail's deletions, also not to the run that finishes a broken one).
class DeviceOEMailBroken : public DeviceOEMail, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceOEMailBroken, ARunThatLosesTheDeviceIsFinishedByTheNext) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org; other@o.org"));
    ASSERT_NO_FATAL_FAILURE(ChangeBothSides());
    sim->Inject({GetParam(), devsim::Fault::Action::Disconnect});
    EXPECT_FALSE(Sync().ok());
    sim->ClearFaults();
    Run next = Sync();
    ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
    ASSERT_NO_FATAL_FAILURE(ExpectChangesCrossed());
    ASSERT_NO_FATAL_FAILURE(ExpectQuietRun());
}

INSTANTIATE_TEST_SUITE_P(AtTheFirst, DeviceOEMailBroken, ::testing::Values("RDW", "RDD"));

}  // namespace

namespace {

// Two mails written on the device, the second of which cannot be sent: the
// run fails, and the next sends it under the account's own address; each
// written mail is sent once, none lost, the first not sent again.
TEST_F(DeviceOEMail, AMailThatCannotBeSentIsSentByTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org; other@o.org"));
    AddOutgoingOnDevice("Reply", "ann@x.org");
    AddOutgoingOnDevice("Another", "bob@x.org");
    simplemapi::InjectResult("MAPISendMail", MAPI_E_FAILURE, 1, 1);
    Run failing = Sync();
    EXPECT_FALSE(failing.ok()) << "a mail not sent is no success";
    Run next = Sync();
    ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
    ASSERT_TRUE(Sync().ok());
    std::vector<std::string> sent;
    for (const auto& m : simplemapi::Outbox()) {
        sent.push_back(m.subject);
        EXPECT_EQ(m.account, "me@x.org") << m.subject;
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"Another", "Outgoing", "Reply"}));
}

}  // namespace
