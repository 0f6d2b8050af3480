// The whole road with values cleared on the PC: an event made all-day and
// a contact's company and birthday removed in the organiser's files reach
// the hand-held cleared, while the hand-held's own fields (readings,
// categories, links, the alarm) stay as they were; an end the hand-held
// cannot keep is told; the run after moves nothing.
#include <cstdlib>

#include "road_fixture.h"

namespace {

using namespace road_test;

class RoadCleared : public Road {
protected:
    void BeforeInstall() override { setenv("TZ", "UTC", 1); }
};

// The file's lines without those that start with one of the prefixes, and
// with `added` after its "BEGIN:VEVENT" line.
std::string Edited(const std::string& text, std::initializer_list<const char*> dropped, const std::string& added = {}) {
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        bool drop = false;
        for (const char* prefix : dropped) drop = drop || line.rfind(prefix, 0) == 0;
        if (drop) continue;
        out += line + "\n";
        if (line.rfind("BEGIN:VEVENT", 0) == 0) out += added;
    }
    return out;
}

// The hand-held's empty date.
const std::string kNoDate("\x3F\xFF\x07\xFF\x0F", 5);

TEST_F(RoadCleared, ValuesClearedOnThePcAreClearedOnTheHandHeld) {
    ASSERT_TRUE(Synchronise()) << said;
    const uint32_t alice = DeviceId(7, "NAME", "Alice Martin");
    ASSERT_NE(alice, 0u);
    struct Event {
        const char* memo;        // on the hand-held
        const char* file;        // in the organiser's calendar
        const char* day;         // the event's day, all day long
        const char* end;         // its new end line, if any
        std::string onStart, onEnd;  // on the hand-held after the run
    } events[] = {
        // All-day without an end: no end date, no end time.
        {"Team meeting\rRoom 4", "Team meetingRoom 4.ics", "20240506", "", Text(Packed(2024, 5, 6)), kNoDate},
        // All-day up to the next day: the end keeps its day, not its time.
        {"Lunch with Bruno", "Lunch with Bruno.ics", "20240508", "DTEND;VALUE=DATE:20240509\r\n",
         Text(Packed(2024, 5, 8)), Text(Packed(2024, 5, 8))},
    };
    // The hand-held's own fields, which the PC does not give.
    const std::pair<uint8_t, const char*> own[] = {{7, "NAPR"}, {7, "OYPR"}, {7, "CTGR"}, {7, "LKIF"}, {7, "CHK1"},
                                                   {1, "CTGR"}, {1, "LKIF"}, {1, "ALON"}, {1, "ALRM"}, {1, "CNTC"}};
    const uint32_t meeting = DeviceId(1, "MEMO", events[0].memo);
    ASSERT_NE(meeting, 0u);
    std::map<std::string, std::string> before;
    for (const auto& [db, tag] : own) before[std::to_string(db) + tag] = DeviceField(db, db == 7 ? alice : meeting, tag);
    ASSERT_EQ(before["1ALON"], std::string(1, '\x01'));
    ASSERT_EQ(before["7OYPR"].empty(), false);

    const fs::path card = organiser + "/Contacts/Alice Martin.vcf";
    ASSERT_NE(Line(Read(card), "ORG:"), "(none)");
    ASSERT_NE(Line(Read(card), "BDAY:"), "(none)");
    WriteFile(card, Edited(Read(card), {"ORG:", "BDAY:"}));
    for (const Event& e : events) {
        const fs::path file = organiser + "/Calendar/" + e.file;
        ASSERT_TRUE(fs::exists(file)) << e.file;
        WriteFile(file, Edited(Read(file), {"DTSTART", "DTEND", "DURATION"},
                               std::string("DTSTART;VALUE=DATE:") + e.day + "\r\n" + e.end));
    }
    // A new event whose end the hand-held cannot keep: told, and written
    // without its end.
    WriteFile(organiser + "/Calendar/Voyage.ics",
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:voyage\r\nSUMMARY:Voyage\r\n"
              "DTSTART;VALUE=DATE:20240701\r\nDTEND;VALUE=DATE:21560101\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_NE(said.find("The event \"Voyage\" ends on 2155-12-31, outside the dates the Vorlen keeps"),
              std::string::npos)
        << said;
    const uint32_t voyage = DeviceId(1, "MEMO", "Voyage");
    ASSERT_NE(voyage, 0u);
    EXPECT_EQ(DeviceField(1, voyage, "TIME"), Text(Packed(2024, 7, 1)));
    EXPECT_EQ(DeviceField(1, voyage, "TIM2"), "");

    EXPECT_EQ(DeviceField(7, alice, "OFCE"), "");
    EXPECT_EQ(DeviceField(7, alice, "BRTH"), kNoDate);
    EXPECT_EQ(DeviceField(7, alice, "NAME"), "Alice Martin");
    EXPECT_EQ(DeviceField(7, alice, "TEL1"), "03-1234-5678");
    for (const Event& e : events) {
        SCOPED_TRACE(e.file);
        const uint32_t id = DeviceId(1, "MEMO", e.memo);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(DeviceField(1, id, "TIME"), e.onStart);
        EXPECT_EQ(DeviceField(1, id, "TIM2"), e.onEnd);
    }
    for (const auto& [db, tag] : own)
        EXPECT_EQ(DeviceField(db, db == 7 ? alice : meeting, tag), before[std::to_string(db) + tag]) << tag;

    // The run after moves nothing: no record is written, no file changes.
    const auto files = Files();
    sim->ClearJournal();
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(Files(), files);
    for (const devsim::JournalEntry& entry : sim->Requests()) EXPECT_NE(entry.code, "RDW");
    EXPECT_EQ(Line(Read(card), "ORG:"), "(none)");
    EXPECT_EQ(Line(Read(card), "BDAY:"), "(none)");
    for (const Event& e : events)
        EXPECT_EQ(Line(Read(organiser + "/Calendar/" + e.file), "DTSTART;VALUE=DATE:"), e.day) << e.file;
}

}  // namespace
