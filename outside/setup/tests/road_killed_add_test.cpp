// The whole road with runs killed at the moment a new record is on the
// hand-held but its answer (the record's new id) has not come back: the
// next run ends where a run that never broke ends, each record once on
// each side.
#include "road_fixture.h"

namespace {

using namespace road_test;

TEST_F(Road, ARecordWrittenBeforeTheKillIsOnBothSidesOnce) {
    ASSERT_TRUE(Synchronise()) << said;

    // A new contact on the PC with more than the hand-held keeps of it
    // (categories).
    std::ofstream(organiser + "/Contacts/Grace Hopper.vcf", std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Grace Hopper\r\nTEL;TYPE=HOME,VOICE:06-7777-8888\r\n"
           "CATEGORIES:Friends\r\nNOTE:Met at the fair\r\nEND:VCARD\r\n";
    ASSERT_NO_FATAL_FAILURE(SynchroniseKilledAt("RDW"));
    ASSERT_EQ(DeviceContacts().count("Grace Hopper|06-7777-8888"), 1u) << "stored before the kill";
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(DeviceContacts().count("Grace Hopper|06-7777-8888"), 1u);
    EXPECT_EQ(PcContacts().count("Grace Hopper|06-7777-8888"), 1u);
    ExpectInStep();

    // A new event on the PC, the same way.
    std::ofstream(organiser + "/Calendar/Fair.ics", std::ios::binary)
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:fair-1\r\n"
           "DTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000\r\nDTEND:20270105T110000\r\nSUMMARY:Fair\r\n"
           "CATEGORIES:Trips\r\nLOCATION:Hall 3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    ASSERT_NO_FATAL_FAILURE(SynchroniseKilledAt("RDW"));
    ASSERT_EQ(DeviceSchedule().count("Fair"), 1u) << "stored before the kill";
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(DeviceSchedule().count("Fair"), 1u);
    EXPECT_EQ(PcSchedule().count("Fair"), 1u);
    ExpectInStep();

    // A run after them moves nothing.
    const auto files = Files();
    const auto contacts = DeviceContacts();
    const auto schedule = DeviceSchedule();
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(DeviceContacts(), contacts);
    EXPECT_EQ(DeviceSchedule(), schedule);
}

}  // namespace
