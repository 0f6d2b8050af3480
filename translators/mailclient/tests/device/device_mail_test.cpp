// Eudora's mail synchronised by the engine with the simulated device's
// mail through the connection translator: the PC's received mail reaches
// the device's incoming box, a mail received on the device comes into the
// inbox, a mail written on the device is sent, and status changes,
// additions and deletions on each side cross over runs in a row.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "simplemapi.h"
#include "win/module.h"

#include "plat/clock.h"
#include "plat/ui.h"
#include "support/device_mail_env.h"

using namespace eudora_test;
using namespace device_mail_test;

namespace {

constexpr char kFolder[] = "C:\\Program Files\\Eudora";

class DeviceEudoraMail : public DeviceMailTest {
protected:
    void SetUp() override {
        DeviceMailTest::SetUp();
        // The PC's mails are of the days before 2026-12-16 12:00.
        plat::ui::script::Reset();
        plat::SetClock(std::make_shared<device_test::MovedClock>(2026, 12, 16, 12));
        InstallEudoraMail(kFolder);
        ASSERT_NE(eudora_.get(), nullptr);
        WriteFirstMailbox(kFolder);
        // Eudora is the mail program the user chose for the device.
        SetRegistryText("SOFTWARE\\Quen Software\\Pelk\\3.0\\AutoDetect", "MailTransrator", "QcEud");
    }
    void TearDown() override {
        DeviceMailTest::TearDown();
        plat::SetClock(nullptr);
    }
    void Register(CRSyncEngine& engine) override { RegisterPair(engine, "qstEUD", "Eudora"); }

    // After the first run, "Fourth" and "Fifth" arrive in the inbox.
    void TwoMoreMails() {
        AppendToMailbox(kFolder, {9, false, "d@x", "Wed, 16 Dec 2026 10:00:00 +0000", "dan@y.org", "me@x.org",
                                  "Fourth", "New"});
        AppendToMailbox(kFolder, {10, false, "e@x", "Wed, 16 Dec 2026 10:30:00 +0000", "eve@y.org", "me@x.org",
                                  "Fifth", "Newer"});
    }
    // A run that wrote them broke: the next run ends as a run that never
    // broke ends, the device's incoming box as expected, the inbox as it
    // was, and the run after writes nothing.
    void ExpectTwoMoreMailsFinished(const std::vector<std::string>& expected) {
        Run next = Sync();
        ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
        EXPECT_EQ(DeviceMails(kIncomingDb), expected);
        EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1", "9:0", "10:0"}));
        const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
        Run quiet = Sync();
        ASSERT_TRUE(quiet.ok()) << quiet.status << "/" << quiet.convert << "/" << quiet.update << ": " << quiet.error;
        EXPECT_EQ(quiet.deviceWrites, 0);
        EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
        EXPECT_EQ(DeviceMails(kIncomingDb), expected);
    }
    const std::vector<std::string> allMails{"Dinner?|0", "Fifth|1",  "First|131073", "Fourth|1", "From device|131073",
                                            "Second|1",  "Third|131073", "Weekly news|0"};

    RunningEudora eudora_;
};

TEST_F(DeviceEudoraMail, RunsInARowCarryMailBothWays) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    // Mail received on the device stays there while Eudora is the chosen
    // mail program: it came to Eudora from the same server.
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1"}));
    // The mail written on the device was sent; the device's sent mail was
    // handed to nothing.
    const std::string sent = ReadFile(std::string(kFolder) + "\\Out.mbx");
    EXPECT_NE(sent.find("To: friend@f.org\r\n"), std::string::npos);
    EXPECT_NE(sent.find("Subject: Outgoing"), std::string::npos);
    EXPECT_EQ(sent.find("Subject: Report"), std::string::npos);
    EXPECT_EQ(DeviceMails(kOutgoingDb), (std::vector<std::string>{"Outgoing|2", "Report|0"}));

    // On the PC: "Second" read, "First" deleted, "Fourth" arrives.
    {
        std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
        toc[104 + 218 + 12] = 1;
        toc.erase(104, 218);
        toc[102] = 2;
        WriteFile(std::string(kFolder) + "\\In.toc", toc);
    }
    AppendToMailbox(kFolder, {9, false, "d@x", "Wed, 16 Dec 2026 10:00:00 +0000", "dan@y.org", "me@x.org",
                              "Fourth", "New"});
    ASSERT_NO_FATAL_FAILURE(ChangeOnDevice());

    Run second = Sync();
    ASSERT_TRUE(second.ok()) << second.status << "/" << second.convert << "/" << second.update;
    EXPECT_EQ(second.conflicts, 0);
    EXPECT_EQ(DeviceMails(kIncomingDb), (std::vector<std::string>{"Dinner?|0", "Fourth|1", "From device|1",
                                                                  "Second|131073", "Weekly news|0"}));
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"2:1", "7:1", "9:0"}));
    const std::string sentNow = ReadFile(std::string(kFolder) + "\\Out.mbx");
    EXPECT_NE(sentNow.find("Subject: Reply"), std::string::npos);
    EXPECT_EQ(sentNow.find("Subject: Outgoing"), sentNow.rfind("Subject: Outgoing")) << "sent once";

    // Nothing changed: nothing is written on either side.
    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    const std::string box = ReadFile(std::string(kFolder) + "\\In.mbx");
    Run third = Sync();
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third.deviceWrites, 0);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.mbx"), box);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\Out.mbx"), sentNow);
}

// A mail dated in a year the device cannot keep crosses without its date,
// which is told (never moved to another year); its date text keeps the
// PC's date. The next run moves nothing.
TEST_F(DeviceEudoraMail, AMailDatedBeyondTheDevicesYearsCrossesWithoutItsDate) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    AppendToMailbox(kFolder, {9, false, "far@x", "Sun, 15 Jun 2155 10:00:00 +0000", "far@y.org", "me@x.org",
                              "From afar", "Hello"});
    AppendToMailbox(kFolder, {10, false, "d@x", "Wed, 16 Dec 2026 10:00:00 +0000", "dan@y.org", "me@x.org",
                              "Fourth", "New"});
    Run crossed = Sync();
    ASSERT_TRUE(crossed.ok()) << crossed.status << "/" << crossed.convert << "/" << crossed.update;
    EXPECT_EQ(DeviceMails(kIncomingDb), (std::vector<std::string>{"Dinner?|0", "First|131073", "Fourth|1",
                                                                  "From afar|1", "From device|131073", "Second|1",
                                                                  "Third|131073", "Weekly news|0"}));
    // The device's empty date, never the year 2154.
    EXPECT_EQ(DeviceText(kIncomingDb, "From afar", "RVTM"), "\x3F\xFF\x07\xFF\x0F");
    ASSERT_EQ(crossed.told.size(), 1u);
    EXPECT_NE(crossed.told[0].find("\"From afar\" is dated 2155-06-15"), std::string::npos) << crossed.told[0];

    EXPECT_EQ(DeviceText(kIncomingDb, "From afar", "SDDT").substr(0, 16), "Sun, 15 Jun 2155");

    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    Run quiet = Sync();
    ASSERT_TRUE(quiet.ok()) << quiet.status << "/" << quiet.convert << "/" << quiet.update;
    EXPECT_EQ(quiet.deviceWrites, 0);
    EXPECT_TRUE(quiet.told.empty());
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
    EXPECT_EQ(DeviceMails(kIncomingDb).size(), 8u);
}

}  // namespace

namespace {

// Eudora's user empties the inbox: the device's copies of its mails go,
// and the device's own mails stay; a mail that arrives next still reaches
// the device (the empty mailbox silenced the device's side for that run
// only).
TEST_F(DeviceEudoraMail, AnEmptiedInboxEmptiesTheDevicesCopies) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    WriteMailbox(kFolder, {});
    Run second = Sync();
    ASSERT_TRUE(second.ok()) << second.status << "/" << second.convert << "/" << second.update << ": " << second.error;
    EXPECT_EQ(DeviceMails(kIncomingDb), (std::vector<std::string>{"Dinner?|0", "From device|131073", "Weekly news|0"}));
    WriteMailbox(kFolder, {{12, false, "e@x", "Wed, 16 Dec 2026 11:00:00 +0000", "eve@y.org", "me@x.org", "Fifth",
                            "Later"}});
    Run third = Sync();
    ASSERT_TRUE(third.ok()) << third.status << "/" << third.convert << "/" << third.update << ": " << third.error;
    EXPECT_EQ(DeviceMails(kIncomingDb),
              (std::vector<std::string>{"Dinner?|0", "Fifth|1", "From device|131073", "Weekly news|0"}));
}

}  // namespace

namespace {

// The device goes away at a write or a deletion: the next run ends where a
// run that never broke ends (RunsInARowCarryMailBothWays): the mail
// deleted on the device alone stays in the inbox, the device's own
// received mails stay out of it, each mail is once on each side, and each
// written mail is sent once, also one the broken run had taken.
class DeviceEudoraMailBroken : public DeviceEudoraMail, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceEudoraMailBroken, ARunThatLosesTheDeviceIsFinishedByTheNext) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    // What these runs send is appended to the sent mailbox.
    const size_t sentBefore = ReadFile(std::string(kFolder) + "\\Out.mbx").size();
    {
        std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
        toc[104 + 218 + 12] = 1;  // "Second" read
        toc.erase(104, 218);      // "First" deleted
        toc[102] = 2;
        WriteFile(std::string(kFolder) + "\\In.toc", toc);
    }
    AppendToMailbox(kFolder, {9, false, "d@x", "Wed, 16 Dec 2026 10:00:00 +0000", "dan@y.org", "me@x.org",
                              "Fourth", "New"});
    ASSERT_NO_FATAL_FAILURE(ChangeOnDevice());
    sim->Inject({GetParam(), devsim::Fault::Action::Disconnect});
    EXPECT_FALSE(Sync().ok());
    sim->ClearFaults();
    Run next = Sync();
    ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
    EXPECT_EQ(DeviceMails(kIncomingDb), (std::vector<std::string>{"Dinner?|0", "Fourth|1", "From device|1",
                                                                  "Second|131073", "Weekly news|0"}));
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"2:1", "7:1", "9:0"}));
    const std::string mbx = ReadFile(std::string(kFolder) + "\\In.mbx");
    for (const char* subject : {"Second", "Third", "Fourth"}) {
        const std::string line = std::string("Subject: ") + subject + "\r\n";
        EXPECT_NE(mbx.find(line), std::string::npos) << subject;
        EXPECT_EQ(mbx.find(line), mbx.rfind(line)) << subject;
    }
    const std::string sent = ReadFile(std::string(kFolder) + "\\Out.mbx");
    ASSERT_GE(sent.size(), sentBefore);
    const std::string sentNow = sent.substr(sentBefore);
    EXPECT_NE(sentNow.find("Subject: Reply"), std::string::npos);
    EXPECT_EQ(sentNow.find("Subject: Reply"), sentNow.rfind("Subject: Reply")) << "sent once";
    EXPECT_EQ(sentNow.find("Subject: Outgoing"), std::string::npos) << "sent by the first run";
    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    Run quiet = Sync();
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.deviceWrites, 0);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\Out.mbx"), sent);
}

INSTANTIATE_TEST_SUITE_P(AtTheFirst, DeviceEudoraMailBroken, ::testing::Values("RDW", "RDD"));

// A database's state file in the connection translator's folder.
std::string StoredBytes(const char* file) {
    win::HKEY key = nullptr;
    char folder[260] = {};
    win::DWORD size = sizeof folder - 1;
    win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask", 0,
                      win::KEY_READ, &key);
    win::RegQueryValueEx(key, "Folder", nullptr, nullptr, reinterpret_cast<win::BYTE*>(folder), &size);
    win::RegCloseKey(key);
    return ReadFile(std::string(folder) + "\\" + file);
}

// The known ids of a database's state file, as stored.
std::vector<uint32_t> StoredIds(const char* file) {
    const std::string bytes = StoredBytes(file);
    auto word = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
        return v;
    };
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < word(8) && 12 + 4 * (i + 1) <= bytes.size(); ++i) ids.push_back(word(12 + 4 * i));
    return ids;
}

// The device's change flags could not be cleared at the end of a run's
// detection: the next run is told of the same mail again. The state file
// keeps it once.
TEST_F(DeviceEudoraMail, AChangeToldTwiceIsKnownOnce) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    AddOutgoingOnDevice("Reply", "ann@x.org");
    sim->Inject(devsim::Fault("RDS", devsim::Fault::Action::Refuse, 1));
    Sync();
    sim->ClearFaults();
    Run next = Sync();
    ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
    std::vector<uint32_t> ids = StoredIds("f.vst");
    EXPECT_NE(std::find(ids.begin(), ids.end(), DeviceIdOf(kOutgoingDb, "Reply")), ids.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id stored twice";
}

// How often the subject was sent since the sent mailbox had `before` bytes.
size_t TimesSent(size_t before, const std::string& subject) {
    const std::string sent = ReadFile(std::string(kFolder) + "\\Out.mbx");
    const std::string line = "Subject: " + subject + "\r\n";
    size_t n = 0;
    for (size_t at = sent.find(line, before); at != std::string::npos; at = sent.find(line, at + 1)) ++n;
    return n;
}

// The change flags of the device's record of the database.
uint8_t FlagsOn(devsim::Simulator* sim, uint8_t db, uint32_t id) {
    uint8_t flags = 0xFF;
    sim->Configure([&](devsim::Device& d) {
        devsim::Database box;
        d.ReadDatabase(db, box);
        if (const devsim::Record* r = box.Find(id)) flags = r->flags;
    });
    return flags;
}

// After the first run, "Reply" is written on the device (its id: id); what
// the runs send is appended to the sent mailbox after its first before
// bytes; refuse makes the device refuse to clear change flags.
class DeviceEudoraMailReply : public DeviceEudoraMail {
protected:
    void SetUp() override {
        DeviceEudoraMail::SetUp();
        ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
        before = ReadFile(std::string(kFolder) + "\\Out.mbx").size();
        AddOutgoingOnDevice("Reply", "ann@x.org");
        id = DeviceIdOf(kOutgoingDb, "Reply");
        refuse.times = 1000;
    }
    size_t before = 0;
    uint32_t id = 0;
    devsim::Fault refuse{"RDS", devsim::Fault::Action::Refuse, 1};
};

// A mail written on the device whose change flag the device will not clear
// is told by each run until it does. It is sent once; once the device has
// cleared its flag the runs write and send nothing, and the state file is
// the one an unbroken sequence leaves.
TEST_F(DeviceEudoraMailReply, AMailWhoseFlagStaysIsSentOnce) {
    for (int refused = 1; refused <= 2; ++refused) {
        sim->Inject(refuse);
        Run run = Sync();
        sim->ClearFaults();
        ASSERT_TRUE(run.ok()) << refused << ": " << run.status << "/" << run.convert << "/" << run.update;
        EXPECT_EQ(TimesSent(before, "Reply"), 1u) << "after refusal " << refused;
        EXPECT_EQ(FlagsOn(sim, kOutgoingDb, id), devsim::recflag::kNew) << "the device keeps the flag";
    }
    Run cleared = Sync();
    ASSERT_TRUE(cleared.ok()) << cleared.status << "/" << cleared.convert << "/" << cleared.update;
    EXPECT_EQ(FlagsOn(sim, kOutgoingDb, id), 0);
    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    const std::string out = ReadFile(std::string(kFolder) + "\\Out.mbx");
    Run quiet = Sync();
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(quiet.deviceWrites, 0);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\Out.mbx"), out);
    EXPECT_EQ(TimesSent(before, "Reply"), 1u);
    const std::vector<uint32_t> ids = StoredIds("f.vst");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
    EXPECT_EQ(StoredBytes("f.vst").size(), 12 + 4 * ids.size()) << "nothing told is left";
}

// While the device keeps the flag of a mail already sent, it files another
// mail under the same id (as after a rewrite of the box): that mail is
// sent, and the first is not sent again.
TEST_F(DeviceEudoraMailReply, AnotherMailUnderATellingIdIsSent) {
    sim->Inject(refuse);
    ASSERT_TRUE(Sync().ok());
    sim->ClearFaults();
    ASSERT_EQ(TimesSent(before, "Reply"), 1u);
    sim->Configure([&](devsim::Device& d) {
        const devsim::Schema& schema = *devsim::FindSchema(kOutgoingDb);
        devsim::Database box;
        ASSERT_EQ(d.ReadDatabase(kOutgoingDb, box), 0);
        devsim::Record* r = box.Find(id);
        ASSERT_NE(r, nullptr);
        r->fields.at(FieldOf(kOutgoingDb, "SUBJ")) = B("Again");
        r->fields.at(FieldOf(kOutgoingDb, "TOAD")) = B("bob@x.org");
        r->flags = devsim::recflag::kNew;
        d.content().drives[devsim::kMain].at(schema.box).data = devsim::EncodeBox(box, schema);
    });
    Run next = Sync();
    ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
    EXPECT_EQ(TimesSent(before, "Again"), 1u);
    EXPECT_EQ(TimesSent(before, "Reply"), 1u);
    EXPECT_EQ(FlagsOn(sim, kOutgoingDb, id), 0);
    const std::string out = ReadFile(std::string(kFolder) + "\\Out.mbx");
    ASSERT_TRUE(Sync().ok());
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\Out.mbx"), out);
}

// The device goes away at its second write, after the first mail was
// written but before the engine recorded it; with deleted, that copy is
// then deleted on the device. The next run ends as a run that never broke
// ends: the written mail is paired with the PC's, not written again nor
// carried back to the PC; a copy deleted on the device stays deleted, the
// PC keeping its mail; and the run after writes nothing.
class DeviceEudoraMailUnrecorded : public DeviceEudoraMail, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceEudoraMailUnrecorded, AWriteNeverRecordedEndsAsIfRecorded) {
    const bool deleted = GetParam();
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    TwoMoreMails();
    devsim::Fault first("RDW", devsim::Fault::Action::Delay);  // answered as usual
    sim->Inject(first);
    sim->Inject({"RDW", devsim::Fault::Action::Disconnect});
    EXPECT_FALSE(Sync().ok());
    sim->ClearFaults();
    std::string writtenFirst;
    for (const char* subject : {"Fourth", "Fifth"})
        if (DeviceIdOf(kIncomingDb, subject)) writtenFirst += subject;
    ASSERT_TRUE(writtenFirst == "Fourth" || writtenFirst == "Fifth") << "one written before the line went";
    if (deleted) {
        ASSERT_NO_FATAL_FAILURE(RemoveOnDevice(kIncomingDb, writtenFirst));
    }

    std::vector<std::string> expected = allMails;
    if (deleted) std::erase(expected, writtenFirst + "|1");
    ExpectTwoMoreMailsFinished(expected);
}

INSTANTIATE_TEST_SUITE_P(Then, DeviceEudoraMailUnrecorded, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DeletedOnTheDevice" : "KeptOnTheDevice");
                         });

}  // namespace

namespace {

// Two mails written on the device, the second of which cannot be sent: the
// run fails, and the next sends it; each written mail is sent once, none
// lost, the first not sent again.
TEST_F(DeviceEudoraMail, AMailThatCannotBeSentIsSentByTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    const size_t sentBefore = ReadFile(std::string(kFolder) + "\\Out.mbx").size();
    AddOutgoingOnDevice("Reply", "ann@x.org");
    AddOutgoingOnDevice("Another", "bob@x.org");
    // Eudora's Simple MAPI, as the translator loads it from the program's folder.
    win::HMODULE library = win::LoadLibrary((std::string(kFolder) + "\\EUMAPI32.DLL").c_str());
    ASSERT_NE(library, nullptr);
    void (*inject)(const char*, win::ULONG, int, int) = nullptr;
    const auto entry = win::GetProcAddress(library, "SimpleMapiInjectResult");
    ASSERT_NE(entry, nullptr);
    std::memcpy(&inject, &entry, sizeof entry);
    inject("MAPISendMail", MAPI_E_FAILURE, 1, 1);
    Run failing = Sync();
    EXPECT_FALSE(failing.ok()) << "a mail not sent is no success";
    Run next = Sync();
    ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
    ASSERT_TRUE(Sync().ok());
    win::FreeLibrary(library);
    const std::string sent = ReadFile(std::string(kFolder) + "\\Out.mbx").substr(sentBefore);
    for (const char* subject : {"Subject: Reply", "Subject: Another"}) {
        EXPECT_NE(sent.find(subject), std::string::npos) << subject;
        EXPECT_EQ(sent.find(subject), sent.rfind(subject)) << subject << " sent once";
    }
    EXPECT_EQ(sent.find("Subject: Outgoing"), std::string::npos);
}

}  // namespace

namespace {

// A run killed (SIGKILL, in a child process) while the device holds back
// its answer to a request, what the request asked done.
class DeviceEudoraMailKilled : public DeviceEudoraMail {
protected:
    // The nth request of the code is the one held.
    void SyncKilledAt(const char* code, int nth = 1) {
        sim->ClearJournal();
        if (nth > 1) {
            devsim::Fault before(code, devsim::Fault::Action::Delay);  // answered as usual
            before.times = nth - 1;
            sim->Inject(before);
        }
        sim->Inject({code, devsim::Fault::Action::Hold});
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Sync();
            std::_Exit(0);
        }
        const bool reached = sim->WaitFor(devsim::JournalEntry::Type::Event, "held", 30000);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        sim->ClearFaults();
        sim->Release();
        ASSERT_TRUE(reached) << code << " never asked";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // The engine marks the device side's reference while the rows of its
    // writes there are not stored ("~QS-WRITING~" before the reference),
    // and clears the mark as it stores them; the two are stored in two
    // tables, one after the other. Marks it again, as a process killed
    // between the two leaves it.
    void LoseTheClearedMark() {
        ASSERT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data.c_str(),
                                  temp.c_str(), 0, nullptr, nullptr),
                  RRET_SUCCESS);
        CRAppTupleDB* tuples = nullptr;
        ASSERT_EQ(GetAppTupleDB(tuples), RRET_SUCCESS);
        ASSERT_EQ(tuples->MoveFirst(), RRET_SUCCESS);
        int source = 0;
        CString reference;
        ASSERT_EQ(tuples->GetSrcAppId(source), RRET_SUCCESS);
        ASSERT_EQ(source == device ? tuples->GetSrcRefInfo(reference) : tuples->GetDstRefInfo(reference),
                  RRET_SUCCESS);
        ASSERT_FALSE(reference.IsEmpty());
        ASSERT_EQ(reference.Find("~QS-WRITING~"), -1);
        const CString marked = CString("~QS-WRITING~") + reference;
        ASSERT_EQ(tuples->Edit(), RRET_SUCCESS);
        ASSERT_EQ(source == device ? tuples->SetSrcRefInfo(marked) : tuples->SetDstRefInfo(marked), RRET_SUCCESS);
        ASSERT_EQ(tuples->Update(), RRET_SUCCESS);
        UninitQuenSyncEnv(0);
    }
};

// The run that writes "Fourth" to the device is killed after the engine
// stored the rows of that write, the mark of its writes still on; the user
// then deletes the device's copy. As after an unbroken run, the PC keeps
// its mail (the device never tells of its mail's deletions), the device
// does not get it again, and the run after writes nothing.
TEST_F(DeviceEudoraMailKilled, AMailDeletedOnTheDeviceAfterAKilledRunStaysOnThePc) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    AppendToMailbox(kFolder, {9, false, "d@x", "Wed, 16 Dec 2026 10:00:00 +0000", "dan@y.org", "me@x.org",
                              "Fourth", "New"});
    ASSERT_NO_FATAL_FAILURE(SyncKilledAt("RQT"));
    ASSERT_NO_FATAL_FAILURE(LoseTheClearedMark());
    ASSERT_NE(DeviceIdOf(kIncomingDb, "Fourth"), 0u) << "written before the kill";
    ASSERT_NO_FATAL_FAILURE(RemoveOnDevice(kIncomingDb, "Fourth"));
    Run next = Sync();
    ASSERT_TRUE(next.ok()) << next.status << "/" << next.convert << "/" << next.update << ": " << next.error;
    EXPECT_EQ(SummaryRows(kFolder), (std::vector<std::string>{"1:1", "2:0", "7:1", "9:0"}));
    EXPECT_EQ(DeviceIdOf(kIncomingDb, "Fourth"), 0u);
    const std::string toc = ReadFile(std::string(kFolder) + "\\In.toc");
    Run quiet = Sync();
    ASSERT_TRUE(quiet.ok()) << quiet.status << "/" << quiet.convert << "/" << quiet.update << ": " << quiet.error;
    EXPECT_EQ(quiet.deviceWrites, 0);
    EXPECT_EQ(ReadFile(std::string(kFolder) + "\\In.toc"), toc);
    EXPECT_EQ(DeviceIdOf(kIncomingDb, "Fourth"), 0u);
}

}  // namespace

namespace {

// The run that writes the PC's new mails to the device is killed at its
// nth write, after the device stored the mail but before its answer (the
// new mail's id) came back. The next run ends where a run that never broke
// ends: each mail once on the device, the PC's mailbox as it was, and the
// run after writes nothing.
class DeviceEudoraMailKilledAtWrite : public DeviceEudoraMailKilled, public ::testing::WithParamInterface<int> {};

TEST_P(DeviceEudoraMailKilledAtWrite, AMailWrittenBeforeTheKillIsOnTheDeviceOnce) {
    ASSERT_NO_FATAL_FAILURE(ExpectFirstRun("friend@f.org"));
    TwoMoreMails();
    ASSERT_NO_FATAL_FAILURE(SyncKilledAt("RDW", GetParam()));
    int written = 0;
    for (const char* subject : {"Fourth", "Fifth"}) written += DeviceIdOf(kIncomingDb, subject) != 0;
    ASSERT_EQ(written, GetParam()) << "the held write was stored";
    ExpectTwoMoreMailsFinished(allMails);
}

INSTANTIATE_TEST_SUITE_P(Write, DeviceEudoraMailKilledAtWrite, ::testing::Values(1, 2));

}  // namespace
