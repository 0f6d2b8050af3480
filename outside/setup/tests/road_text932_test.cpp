// The whole road with the PC's own files on a Japanese installation (code
// page 932): half-width kana, a kanji whose second byte is a backslash and
// a circled number cross to the hand-held and come back unchanged; a kanji
// the hand-held has no form for reaches it as the middle dot, and text the
// code page lacks as "?", each with a warning the user sees, and the PC
// keeps its own text when the device owner edits another field.
#include "road_fixture.h"

namespace {

using namespace road_test;

class RoadJapanese : public JapaneseRoad {};

struct Named {
    const char* file;
    const char* utf8;    // the name in the file
    const char* device;  // what the hand-held holds
};
const Named kNames[] = {
    {"kana.vcf", "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85", "\xB6\xC0\xB6\xC5"},
    {"hyouji.vcf", "\xE8\xA1\xA8\xE7\xA4\xBA", "\x95\x5C\x8E\xA6"},
    {"circled.vcf", "No \xE2\x91\xA0", "No \xED\x40"},  // the device's own code for it
    {"units.vcf", "5 \xE3\x8D\x89", "5 \x81\x45"},  // no device form: the middle dot
    {"cafe.vcf", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf? ?"},                 // the code page lacks them
};

std::string Card(const std::string& name, const std::string& more = {}) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\n" + more + "END:VCARD\r\n";
}

TEST_F(RoadJapanese, TextCrossesAsTheDeviceHoldsItAndThePcKeepsWhatItCannot) {
    for (const Named& n : kNames) WriteFile(organiser + "/Contacts/" + n.file, Card(n.utf8));
    ASSERT_TRUE(Synchronise()) << said;
    for (const Named& n : kNames) EXPECT_NE(DeviceId(7, "NAME", n.device), 0u) << n.file;
    // The console is told in its own characters (UTF-8 here).
    EXPECT_NE(said.find("The Vorlen has no form for characters of \"5 \xE3\x8D\x89\""), std::string::npos) << said;
    EXPECT_NE(said.find("cafe.vcf\" holds characters that this installation's code page lacks"), std::string::npos)
        << said;

    for (const Named& n : kNames) DeviceEdit(7, DeviceId(7, "NAME", n.device), "RMRK", Bytes("edited"));
    ASSERT_TRUE(Synchronise()) << said;
    for (const Named& n : kNames)
        EXPECT_EQ(Read(organiser + "/Contacts/" + n.file), Card(n.utf8, "NOTE:edited\r\n")) << n.file;
}

}  // namespace
