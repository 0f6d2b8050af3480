// The whole road with files as other programs write them, on an English
// installation in a machine whose zone is UTC: an e-mail address whose
// display name holds a comma stays one recipient; a card with a line the
// organiser cannot read crosses with the rest and keeps the line, which is
// told; a file that cannot be read at all is still told every run; times
// in a Windows zone id are in that zone, and an event whose start names a
// zone nobody knows keeps its length and is told once; the hand-held's
// records reach files named from their names, and a contact without a
// name gets FN and N.
#include <cstdlib>

#include "road_fixture.h"

namespace {

using namespace road_test;

class RoadUsersFiles : public Road {
protected:
    void BeforeInstall() override { setenv("TZ", "UTC", 1); }
    std::string Pc(const std::string& file) { return Read(organiser + "/" + file); }
};

std::string Card(const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n"; }
std::string Event(const std::string& uid, const std::string& times) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\n" + times +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST_F(RoadUsersFiles, FilesAsOtherProgramsWriteThemCrossAndKeepWhatTheyHold) {
    const std::map<std::string, std::string> cards = {
        {"smith.vcf", Card("FN:John Smith\r\nEMAIL;TYPE=INTERNET:\"Smith\\, John\" <j@x.example>\r\n"
                           "EMAIL;TYPE=INTERNET:js@y.example\r\n")},
        {"photo.vcf", Card("FN:Pia Photo\r\nPHOTO;ENCODING=b;TYPE=JPEG:#not base64#\r\nTEL;TYPE=HOME:111\r\n")},
        {"twitter.vcf", Card("FN:Tim Tweet\r\nX-messaging/twitter-All:@tim\r\nTEL;TYPE=HOME:222\r\n")},
        {"colon.vcf", Card("N:Colonless;Carl;;;\r\nFN Carl Colonless\r\nTEL;TYPE=HOME:333\r\n")},
    };
    for (const auto& [file, text] : cards) WriteFile(organiser + "/Contacts/" + file, text);
    const std::string latin1 = Card("FN:Ren\xE9 Latin\r\n");
    WriteFile(organiser + "/Contacts/latin1.vcf", latin1);
    const char* display = "(UTC-05:00) Eastern Time (US and Canada)";
    WriteFile(organiser + "/Calendar/display.ics",
              Event("display", std::string("DTSTART;TZID=\"") + display +
                                   "\":20150706T120000\r\nDTEND;TZID=America/Los_Angeles:20150706T130000\r\n"));
    WriteFile(organiser + "/Calendar/windows.ics",
              Event("windows", "DTSTART;TZID=Eastern Standard Time:20240702T080000\r\n"
                               "DTEND;TZID=Eastern Standard Time:20240702T083000\r\n"));
    sim->Configure([&](devsim::Device& d) {
        EXPECT_EQ(d.AddRecord(7, {{"NAME", Bytes("\xC6sa \xD6" "berg")}, {"TEL1", Bytes("444")}}), 0);
        EXPECT_EQ(d.AddRecord(7, {{"TEL1", Bytes("555")}}), 0);
    });

    ASSERT_TRUE(Synchronise()) << said;
    // One recipient with a comma in its name, as the hand-held's lists
    // hold one: the comma escaped (and the quotes in the hand-held's own
    // escapes).
    const uint32_t smith = DeviceId(7, "NAME", "John Smith");
    ASSERT_NE(smith, 0u);
    EXPECT_EQ(DeviceField(7, smith, "MAL1"), "!\"Smith\\, John!\" <j@x.example>\rjs@y.example");
    // Each card with a line that does not read crosses, and the line is told.
    for (const char* name : {"Pia Photo", "Tim Tweet", "Carl Colonless"}) EXPECT_NE(DeviceId(7, "NAME", name), 0u) << name;
    for (const char* told : {"\"photo.vcf\" has lines that cannot be read: line 4 (PHOTO) has a broken base64 value.",
                             "\"twitter.vcf\" has lines that cannot be read: line 4 (X-messaging/twitter-All) is not a "
                             "property.",
                             "\"colon.vcf\" has lines that cannot be read: line 4 (FN Carl Colonless) is not a property."})
        EXPECT_NE(said.find(told), std::string::npos) << told << "\n" << said;
    EXPECT_NE(said.find("\"latin1.vcf\" cannot be read (line 3 is not valid UTF-8)"), std::string::npos) << said;
    // A Windows zone id is its zone; a zone nobody knows is told, and the
    // event keeps its length.
    const uint32_t windows = DeviceId(1, "MEMO", "windows");
    ASSERT_NE(windows, 0u);
    EXPECT_EQ(DeviceField(1, windows, "TIME"), Text(Packed(2024, 7, 2, 12, 0, 0)));
    EXPECT_EQ(DeviceField(1, windows, "TIM2"), Text(Packed(2024, 7, 2, 12, 30, 0)));
    const uint32_t shown = DeviceId(1, "MEMO", "display");
    ASSERT_NE(shown, 0u);
    EXPECT_EQ(DeviceField(1, shown, "TIME"), Text(Packed(2015, 7, 6, 12, 0, 0)));
    EXPECT_EQ(DeviceField(1, shown, "TIM2"), Text(Packed(2015, 7, 6, 13, 0, 0)));
    EXPECT_NE(said.find(std::string("\"display.ics\" names time zones that are not known here: \"") + display + "\""),
              std::string::npos)
        << said;
    // The hand-held's records in files named from their names.
    std::string names;
    for (const auto& f : fs::directory_iterator(organiser + "/Contacts")) names += f.path().filename().string() + "|";
    EXPECT_EQ(Line(Pc("Contacts/\xC3\x86sa \xC3\x96" "berg.vcf"), "FN:"), "\xC3\x86sa \xC3\x96" "berg") << names;
    const std::string nameless = Pc("Contacts/contact.vcf");
    EXPECT_EQ(Line(nameless, "FN:"), "");
    EXPECT_EQ(Line(nameless, "N:"), ";;;;");

    // The device owner edits a note of each card; the zone is not told again.
    for (const char* name : {"John Smith", "Pia Photo", "Tim Tweet", "Carl Colonless"})
        DeviceEdit(7, DeviceId(7, "NAME", name), "RMRK", Bytes("edited"));
    ASSERT_TRUE(Synchronise()) << said;
    for (const auto& [file, text] : cards) {
        std::string expected = text;
        expected.insert(expected.find("END:VCARD"), "NOTE:edited\r\n");
        EXPECT_EQ(Pc("Contacts/" + file), expected) << file;
    }
    EXPECT_EQ(said.find("names time zones"), std::string::npos) << said;
    EXPECT_NE(said.find("\"latin1.vcf\" cannot be read"), std::string::npos) << said;
    EXPECT_EQ(Pc("Contacts/latin1.vcf"), latin1);
    EXPECT_EQ(DeviceField(7, smith, "MAL1"), "!\"Smith\\, John!\" <j@x.example>\rjs@y.example");

    // Nothing changed, nothing moves.
    const auto settled = Files();
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Files(), settled);
}

}  // namespace
