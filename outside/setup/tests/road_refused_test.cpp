// The whole road with writes refused where they happen: a PC file that
// cannot be written (something in the way of the file the organiser
// writes), and a hand-held that refuses a record it is sent, in two-way
// runs and in an export. Each refused record is named in the run that
// meets it, once, and in every run after while the cause stays; the run
// ends as a run whose records were told ends (exit status 0, as for a
// record refused at its check); every other record of the run crosses;
// nothing is duplicated; once the cause is gone the next run carries the
// record.
#include "road_fixture.h"

namespace {

using namespace road_test;

class RoadRefused : public Road {
protected:
    // How often the run told the text.
    size_t Told(const std::string& text) const {
        size_t n = 0;
        for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + text.size())) ++n;
        return n;
    }
    // Something in the way of the file the organiser writes for a record.
    void Block(const std::string& file) { fs::create_directories(organiser + "/" + file + ".part"); }
    void Unblock(const std::string& file) { fs::remove_all(organiser + "/" + file + ".part"); }
};

TEST_F(RoadRefused, AWriteEitherSideRefusesIsNamedEveryRunAndTheRestCrosses) {
    ASSERT_TRUE(Synchronise()) << said;
    ExpectInStep();

    // On the hand-held: two contacts edited and one added. The PC cannot
    // write the files of one edit and of the new contact.
    const uint32_t alice = DeviceId(7, "NAME", "Alice Martin"), bruno = DeviceId(7, "NAME", "Bruno Keller");
    ASSERT_NE(alice, 0u);
    ASSERT_NE(bruno, 0u);
    DeviceEdit(7, alice, "TEL1", Bytes("03-0000-1111"));
    DeviceEdit(7, bruno, "TEL1", Bytes("06-0000-2222"));
    sim->Configure([&](devsim::Device& d) {
        EXPECT_EQ(d.AddRecord(7, {{"NAME", Bytes("Frank Ito")}, {"TEL1", Bytes("080-3333-4444")}}), 0);
    });
    // An event the PC refuses at its check and again at its write, with
    // the same words: told once a run.
    const uint32_t lunch = DeviceId(1, "MEMO", "Lunch with Bruno");
    ASSERT_NE(lunch, 0u);
    DeviceEdit(1, lunch, "TIM2", Packed(2024, 5, 8, 11, 0, 0));
    const std::string brunoFile = Read(organiser + "/Contacts/Bruno Keller.vcf");
    Block("Contacts/Bruno Keller.vcf");
    Block("Contacts/Frank Ito.vcf");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 2) + ", the cause still there");
        EXPECT_TRUE(Synchronise()) << said;
        EXPECT_EQ(Told("\"Bruno Keller.vcf\" cannot be written"), 1u) << said;
        EXPECT_EQ(Told("\"Frank Ito.vcf\" cannot be written"), 1u) << said;
        EXPECT_EQ(Told("\"Lunch with Bruno\" cannot be written"), 1u) << said;
        EXPECT_EQ(Read(organiser + "/Contacts/Bruno Keller.vcf"), brunoFile);
        EXPECT_FALSE(fs::exists(organiser + "/Contacts/Frank Ito.vcf"));
        // The other record crossed (in the first of these runs).
        EXPECT_EQ(PcContacts().count("Alice Martin|03-0000-1111"), 1u);
        EXPECT_EQ(DeviceContacts().count("Bruno Keller|06-0000-2222"), 1u);
        EXPECT_EQ(DeviceContacts().count("Frank Ito|080-3333-4444"), 1u);
    }

    // The cause removed: the next run carries both, and names neither.
    Unblock("Contacts/Bruno Keller.vcf");
    Unblock("Contacts/Frank Ito.vcf");
    EXPECT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Told(".vcf\" cannot be written"), 0u) << said;
    EXPECT_EQ(Told("\"Lunch with Bruno\" cannot be written"), 1u) << said;
    ExpectInStep();
    EXPECT_EQ(PcContacts().count("Bruno Keller|06-0000-2222"), 1u);
    EXPECT_EQ(PcContacts().count("Frank Ito|080-3333-4444"), 1u);
    // And a run after that moves nothing.
    const auto after = Files();
    const auto device = DeviceContacts();
    EXPECT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Files(), after);
    EXPECT_EQ(DeviceContacts(), device);

    // ---- The hand-held refuses.
    // On the PC: two events renamed; on the hand-held a contact edited.
    // The hand-held refuses the first record it is sent, in every run.
    for (const auto& [file, from, to] : {std::tuple{"Doctor.ics", "SUMMARY:Doctor", "SUMMARY:Dentist"},
                                         std::tuple{"Holidays.ics", "SUMMARY:Holidays", "SUMMARY:Vacation"}}) {
        const fs::path path = organiser + "/Calendar/" + file;
        std::string event = Read(path);
        ASSERT_NE(event.find(from), std::string::npos) << file;
        event.replace(event.find(from), std::string(from).size(), to);
        WriteFile(path, event);
    }
    DeviceEdit(7, alice, "TEL1", Bytes("03-0000-3333"));

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 2) + ", the hand-held refusing");
        sim->ClearFaults();
        sim->Inject({"RDW", devsim::Fault::Action::Refuse, devsim::deverr::kFull});
        EXPECT_TRUE(Synchronise()) << said;
        EXPECT_EQ(Told("\"Dentist\""), 1u) << said;
        EXPECT_EQ(DeviceSchedule().count("Doctor"), 1u);
        EXPECT_EQ(DeviceSchedule().count("Dentist"), 0u);
        // The other records crossed.
        EXPECT_EQ(DeviceSchedule().count("Vacation"), 1u);
        EXPECT_EQ(PcContacts().count("Alice Martin|03-0000-3333"), 1u);
    }

    sim->ClearFaults();
    EXPECT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Told("\"Dentist\""), 0u) << said;
    ExpectInStep();
    EXPECT_EQ(DeviceSchedule().count("Dentist"), 1u);
    EXPECT_EQ(DeviceSchedule().count("Doctor"), 0u);

    // ---- One way: an export onto the hand-held (added beside what it
    // holds), which cannot store the first record it is sent.
    const auto contacts = DeviceContacts();
    sim->Inject({"RDW", devsim::Fault::Action::Refuse, devsim::deverr::kStorage});
    EXPECT_TRUE(Synchronise("E")) << said;
    EXPECT_EQ(Told("The Vorlen could not store the entry"), 1u) << said;
    EXPECT_EQ(DeviceContacts().size(), 2 * contacts.size() - 1);
}

}  // namespace
