// The whole road one way: an import copies the hand-held's contacts and
// schedule into the PC organiser, an export copies the organiser's records
// onto the hand-held (added beside what it holds).
#include "road_fixture.h"

namespace {

using namespace road_test;

TEST_F(Road, ImportThenExport) {
    const auto contacts = DeviceContacts();
    const auto schedule = DeviceSchedule();
    ASSERT_TRUE(Synchronise("I")) << said;
    EXPECT_EQ(PcContacts(), contacts);
    EXPECT_EQ(PcSchedule(), schedule);

    std::ofstream(organiser + "/Contacts/Zed.vcf", std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zed Export\r\nTEL;TYPE=HOME,VOICE:01-0000\r\nEND:VCARD\r\n";
    ASSERT_TRUE(Synchronise("E")) << said;
    auto want = contacts;
    for (const std::string& c : contacts) want.insert(c);
    want.insert("Zed Export|01-0000");
    EXPECT_EQ(DeviceContacts(), want);
    EXPECT_EQ(DeviceSchedule().size(), 2 * schedule.size());
}

}  // namespace
