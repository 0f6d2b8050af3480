// The whole road with the PC's own files, on an English installation (code
// page 1252) in a machine whose zone is UTC: texts with accents, the euro,
// sharp s and OE cross to the hand-held byte for byte and come back
// unchanged when the device owner edits another field; a text the code
// page cannot hold is told and kept; line breaks stay what they were on
// each side; an event in another zone is moved as a whole and written back
// in its zone; values the hand-held cannot hold (a second mobile number, a
// third e-mail address, their types) stay in the file; the to-do list's
// done flags, notes and missing dates cross as they are; and files that do
// not read are named every run and never touched. A line that breaks at
// the password request is told in the installation's language.
#include <cstdlib>

#include "road_fixture.h"

namespace {

using namespace road_test;

class RoadText : public Road {
protected:
    void BeforeInstall() override { setenv("TZ", "UTC", 1); }
    std::string Pc(const std::string& file) { return Read(organiser + "/" + file); }
};

struct Named {
    const char* file;   // in Contacts
    const char* utf8;   // the name in the file
    const char* acp;    // what the hand-held holds: the code page's bytes
};
const Named kNames[] = {
    {"jose.vcf", "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez", "Jos\xE9 N\xFA\xF1" "ez"},
    {"juergen.vcf", "J\xC3\xBCrgen M\xC3\xBCller-Stra\xC3\x9F" "e", "J\xFCrgen M\xFCller-Stra\xDF" "e"},
    {"oeuvre.vcf", "\xC5\x92uvre \xE2\x82\xAC 5", "\x8Cuvre \x80 5"},
    {"zoe.vcf", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m", "Zo\xEB \xC5ngstr\xF6m"},
    // Japanese: the code page lacks it; the hand-held gets what it can.
    {"tanaka.vcf", "Tanaka \xE9\xAB\x99\xE6\xA9\x8B", "Tanaka ??"},
};

std::string Card(const std::string& name, const std::string& more = {}) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\n" + more + "END:VCARD\r\n";
}

TEST_F(RoadText, ThePcsFilesCrossWholeAndComeBackWhole) {
    for (const Named& n : kNames) WriteFile(organiser + "/Contacts/" + n.file, Card(n.utf8));
    WriteFile(organiser + "/Contacts/multi.vcf",
              Card("Multi Phone", "TEL;TYPE=CELL:111\r\nTEL;TYPE=CELL:222\r\nEMAIL;TYPE=HOME:a@x.example\r\n"
                                  "EMAIL;TYPE=WORK:b@x.example\r\nEMAIL;TYPE=OTHER:c@x.example\r\n"));
    // A vCard 4.0 with an empty property, and a file that is no card.
    WriteFile(organiser + "/Contacts/four.vcf",
              "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Version Four\r\nNICKNAME:\r\nTEL;VALUE=uri;TYPE=\"voice,home\":"
              "tel:+1-555-0100\r\nEND:VCARD\r\n");
    const std::string junk = "not a card at all\r\n";
    WriteFile(organiser + "/Contacts/junk.vcf", junk);
    const std::string zurich =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:zurich\r\nSUMMARY:\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC\r\n"
        "DTSTART;TZID=Europe/Zurich:20240702T140000\r\nDTEND;TZID=Europe/Zurich:20240702T143000\r\n"
        "CLASS:\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    WriteFile(organiser + "/Calendar/zurich.ics", zurich);
    WriteFile(organiser + "/Calendar/lines.ics",
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:lines\r\nSUMMARY:Line one\\nLine two\r\n"
              "DTSTART:20240703T090000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    // Two events without their calendar; a calendar cut short; one with
    // only a time zone.
    WriteFile(organiser + "/Calendar/bare.ics",
              "BEGIN:VEVENT\r\nUID:b1\r\nSUMMARY:Bare one\r\nDTSTART:20240704T100000\r\nEND:VEVENT\r\n"
              "BEGIN:VEVENT\r\nUID:b2\r\nSUMMARY:Bare two\r\nDTSTART;VALUE=DATE:20240705\r\nEND:VEVENT\r\n");
    const std::string cut = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:Cut\r\nDTSTART:20240706T100000\r\n";
    WriteFile(organiser + "/Calendar/cut.ics", cut);
    const std::string zones =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Nowhere\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n";
    WriteFile(organiser + "/Calendar/zones.ics", zones);
    WriteFile(organiser + "/Tasks/plumber.ics",
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:plumber\r\nSUMMARY:Call the plumber\r\n"
              "DESCRIPTION:Call before nine\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");

    ASSERT_TRUE(Synchronise("S", "|1|2|3|")) << said;
    // Texts reach the hand-held as the code page's bytes.
    for (const Named& n : kNames) EXPECT_EQ(DeviceId(7, "NAME", n.acp) != 0, true) << n.file;
    EXPECT_NE(said.find("tanaka.vcf\" holds characters that this installation's code page lacks"), std::string::npos)
        << said;
    const uint32_t event = DeviceId(1, "MEMO", "\xE4\xF6\xFC \x80");
    ASSERT_NE(event, 0u);
    // The start and the end alike, in the machine's zone.
    EXPECT_EQ(DeviceField(1, event, "TIME"), Text(Packed(2024, 7, 2, 12, 0, 0)));
    EXPECT_EQ(DeviceField(1, event, "TIM2"), Text(Packed(2024, 7, 2, 12, 30, 0)));
    EXPECT_NE(DeviceId(1, "MEMO", "Line one\rLine two"), 0u) << "a PC line break is the hand-held's own";
    EXPECT_EQ(Line(Pc("Calendar/Team meetingRoom 4.ics"), "SUMMARY:"), "Team meeting\\nRoom 4");
    EXPECT_NE(DeviceId(1, "MEMO", "Bare one"), 0u);
    EXPECT_NE(DeviceId(1, "MEMO", "Bare two"), 0u);
    EXPECT_NE(DeviceId(7, "NAME", "Version Four"), 0u);
    // Files that do not read are named, and left as they are.
    for (const char* file : {"junk.vcf", "cut.ics", "zones.ics"})
        EXPECT_NE(said.find(std::string("\"") + file + "\" cannot be read"), std::string::npos) << file << said;
    // The to-do list: only the printer paper is done; notes cross; no
    // date is made up.
    EXPECT_EQ(Line(Pc("Tasks/Buy printer paper.ics"), "STATUS:"), "COMPLETED");
    EXPECT_EQ(Line(Pc("Tasks/Renew passport.ics"), "STATUS:"), "(none)");
    EXPECT_EQ(Line(Pc("Tasks/Send quarterly report.ics"), "DESCRIPTION:"), "Figures from Bruno");
    const uint32_t plumber = DeviceId(6, "TITL", "Call the plumber");
    ASSERT_NE(plumber, 0u);
    EXPECT_EQ(DeviceField(6, plumber, "MEMO"), "Call before nine");
    for (const char* date : {"STDT", "DUDT", "CPDT"}) EXPECT_EQ(DeviceField(6, plumber, date), "") << date;
    EXPECT_EQ(DeviceField(6, plumber, "CMPL"), std::string(1, '\0'));

    // The device owner edits another field of each record.
    for (const Named& n : kNames) DeviceEdit(7, DeviceId(7, "NAME", n.acp), "RMRK", Bytes("edited"));
    const uint32_t multi = DeviceId(7, "NAME", "Multi Phone");
    ASSERT_EQ(DeviceField(7, multi, "MAL1"), "a@x.example\rb@x.example\rc@x.example");
    DeviceEdit(7, multi, "CPS1", Bytes("999"));
    DeviceEdit(7, multi, "MAL1", Bytes("z@x.example\rb@x.example\rc@x.example"));
    DeviceEdit(1, event, "TIME", Packed(2024, 7, 2, 11, 0, 0));
    const uint32_t team = DeviceId(1, "MEMO", "Team meeting\rRoom 4");
    DeviceEdit(1, team, "TIM2", Packed(2024, 5, 6, 10, 30, 0));
    DeviceEdit(6, plumber, "MEMO", Bytes("Ask for a quote"));
    DeviceEdit(6, DeviceId(6, "TITL", "Renew passport"), "CMPL", {1});
    ASSERT_TRUE(Synchronise("S", "|1|2|3|")) << said;

    for (const Named& n : kNames) {
        const std::string card = Pc(std::string("Contacts/") + n.file);
        EXPECT_EQ(card, Card(n.utf8, "NOTE:edited\r\n")) << n.file << ": only the note is new";
    }
    EXPECT_EQ(Pc("Contacts/multi.vcf"),
              Card("Multi Phone", "TEL;TYPE=CELL:999\r\nTEL;TYPE=CELL:222\r\nEMAIL;TYPE=HOME:z@x.example\r\n"
                                  "EMAIL;TYPE=WORK:b@x.example\r\nEMAIL;TYPE=OTHER:c@x.example\r\n"));
    std::string moved = zurich;
    moved.replace(moved.find("T140000"), 7, "T130000");
    EXPECT_EQ(Pc("Calendar/zurich.ics"), moved) << "the start moved, in its zone; nothing else changed";
    EXPECT_EQ(DeviceField(1, team, "MEMO"), "Team meeting\rRoom 4") << "the line break came back as it went";
    EXPECT_EQ(Line(Pc("Calendar/Team meetingRoom 4.ics"), "SUMMARY:"), "Team meeting\\nRoom 4");
    EXPECT_EQ(Line(Pc("Calendar/Team meetingRoom 4.ics"), "DTEND:"), "20240506T103000");
    EXPECT_EQ(Line(Pc("Tasks/plumber.ics"), "DESCRIPTION:"), "Ask for a quote");
    EXPECT_EQ(Line(Pc("Tasks/Renew passport.ics"), "STATUS:"), "COMPLETED");
    for (const auto& [path, text] : Files()) EXPECT_EQ(text.find("X-LIC-ERROR"), std::string::npos) << path;
    // Every run names the files that do not read; they are never touched.
    for (const char* file : {"junk.vcf", "cut.ics", "zones.ics"})
        EXPECT_NE(said.find(std::string("\"") + file + "\" cannot be read"), std::string::npos) << file << said;
    EXPECT_EQ(Pc("Contacts/junk.vcf"), junk);
    EXPECT_EQ(Pc("Calendar/cut.ics"), cut);
    EXPECT_EQ(Pc("Calendar/zones.ics"), zones);

    // A run with nothing changed changes nothing.
    const auto settled = Files();
    ASSERT_TRUE(Synchronise("S", "|1|2|3|")) << said;
    EXPECT_EQ(Files(), settled);

    // The line breaks at the password request: the failure is told in the
    // installation's language, not in the hand-held's Shift-JIS.
    sim->Inject({"RRL", devsim::Fault::Action::Disconnect});
    EXPECT_FALSE(Synchronise("S", "|1|2|3|"));
    EXPECT_NE(said.find("The Vorlen is not connected."), std::string::npos) << said;
    for (unsigned char c : said) EXPECT_LT(c, 0x80) << said;
    sim->ClearFaults();
}

}  // namespace
