// The whole road, as a user meets it: the suite installed into the test's
// suite root, then the synchronisation manager started without windows
// (Sorvana98 /S /AN TlvDask /PN MSOl /sel |1|2| /N) several times in a
// row. Each run goes manager -> sync server -> engine -> connection
// translator host and qstDask -> link library -> a simulated hand-held on
// "COM9", and the engine -> PC organiser stand-in -> its folder of files.
// Between runs both sides change; one run loses the device in the middle
// of writing and the next run finishes the work.
#include "road_fixture.h"

namespace {

using namespace road_test;

TEST_F(Road, ContactsAndScheduleCrossBothWaysAndAnInterruptedRunIsFinishedByTheNext) {
    // The first run brings the default hand-held's records to the PC.
    const auto contacts = DeviceContacts();
    const auto schedule = DeviceSchedule();
    ASSERT_FALSE(contacts.empty());
    ASSERT_FALSE(schedule.empty());
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(PcContacts(), contacts);
    EXPECT_EQ(PcSchedule(), schedule);
    ExpectInStep();

    // Both sides change; the device goes away at its first record write.
    ChangeBothSides();
    sim->Inject({"RDW", devsim::Fault::Action::Disconnect});
    EXPECT_FALSE(Synchronise()) << "a run that lost the device reports it";
    EXPECT_NE(said.find("A link error occurred while communicating with the Vorlen."), std::string::npos) << said;
    // Nothing of either side's changes is lost.
    EXPECT_EQ(DeviceContacts().count("Alice Martin|03-0000-1111"), 1u);
    EXPECT_EQ(DeviceContacts().count("Frank Ito|080-3333-4444"), 1u);
    EXPECT_EQ(PcContacts().count("Grace Hopper|06-7777-8888"), 1u);
    EXPECT_EQ(PcSchedule().count("Dentist"), 1u);

    // The next run finishes the work: every change is on both sides.
    sim->ClearFaults();
    ASSERT_TRUE(Synchronise()) << said;
    ExpectEveryChangeOnBothSides();

    // And a run after that moves nothing.
    const auto files = Files();
    const auto device = DeviceContacts();
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(DeviceContacts(), device);

    // A contact file broken by another program, while the hand-held changes
    // the same contact: the run names the file, leaves it as it is and
    // goes on, as for a file that never read.
    const fs::path bruno = organiser + "/Contacts/Bruno Keller.vcf";
    const std::string broken = "BEGIN:VCARD\r\nFN:Bruno \xFF Keller\r\nEND:VCARD\r\n";
    std::ofstream(bruno, std::ios::binary) << broken;
    const uint32_t id = DeviceId(7, "NAME", "Bruno Keller");
    sim->Configure([&](devsim::Device& d) { EXPECT_EQ(d.EditRecord(7, id, "TEL1", Bytes("06-0000-0000")), 0); });
    EXPECT_TRUE(Synchronise()) << said;
    EXPECT_NE(said.find("Bruno Keller.vcf"), std::string::npos) << said;
    EXPECT_EQ(Read(bruno), broken);
    EXPECT_EQ(DeviceContacts().count("Bruno Keller|06-0000-0000"), 1u);
    // Mended, the next run carries the hand-held's change.
    std::ofstream(bruno, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bruno Keller\r\nEND:VCARD\r\n";
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(PcContacts().count("Bruno Keller|06-0000-0000"), 1u);
}

}  // namespace
