// The whole road with dates at the edges of what the hand-held keeps (the
// years 1901 to 2154 in every date of its records): a PC folder and a
// hand-held that hold every edge, a first run, then edits of other fields
// on the hand-held and on the PC (and events made longer and shorter, so
// that they move between the hand-held's one-day and multi-day
// schedules), then a quiet run. Each run ends well and the other records
// cross; a record that cannot cross is named every run and stays as it is
// on its side; a date one side cannot keep is told, never written as
// another date, and stays on the side that holds it; no record is
// duplicated.
#include <cstdlib>

#include "road_fixture.h"

namespace {

using namespace road_test;

std::string Calendar(const char* kind, const std::string& uid, const std::string& summary, const std::string& lines) {
    return std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:") + kind + "\r\nUID:" + uid + "\r\nSUMMARY:" + summary +
           "\r\n" + lines + "END:" + kind + "\r\nEND:VCALENDAR\r\n";
}

// A hand-held date as "yyyymmdd", with " hh:mm" when it holds a time; ""
// when it holds none.
std::string Unpacked(const std::string& v) {
    if (v.size() != 5) return "";
    const auto b = [&](size_t i) { return static_cast<unsigned char>(v[i]); };
    const int mi = b(1) & 0x3F, h = ((b(2) & 7) << 2) | (b(1) >> 6), d = b(2) >> 3, m = b(3) & 0x0F,
              y = (b(4) << 4) | (b(3) >> 4);
    if (d == 0 && m == 15 && y == 255) return "";
    char text[32];
    std::snprintf(text, sizeof text, h == 31 ? "%04d%02d%02d" : "%04d%02d%02d %02d:%02d", 1900 + y, m, d, h, mi);
    return text;
}

class RoadEdges : public Road {
protected:
    void BeforeInstall() override { setenv("TZ", "UTC", 1); }

    bool Run() { return Synchronise("S", "|1|2|3|"); }

    // The records of a database holding the text in the field.
    int OnDevice(std::initializer_list<uint8_t> dbs, const char* tag, const std::string& text) {
        int n = 0;
        for (uint8_t db : dbs)
            for (const std::string& s : Device(db, tag, tag)) n += s.substr(0, s.find('|')) == text;
        return n;
    }
    int Events(const std::string& memo) { return OnDevice({1, 2}, "MEMO", memo); }
    // The PC folder's files whose first SUMMARY (FN for a card) is the text.
    int OnPc(const char* folder, const std::string& text) {
        int n = 0;
        for (const auto& f : fs::directory_iterator(organiser + "/" + folder))
            if (f.is_regular_file()) {
                const std::string t = Read(f.path());
                n += Line(t, "SUMMARY:") == text || Line(t, "FN:") == text;
            }
        return n;
    }
    // An event's start and end on the hand-held, by its memo.
    std::string When(const std::string& memo) {
        for (uint8_t db : {1, 2})
            if (const uint32_t id = DeviceId(db, "MEMO", memo))
                return std::to_string(db) + ": " + Unpacked(DeviceField(db, id, "TIME")) + " - " +
                       Unpacked(DeviceField(db, id, "TIM2"));
        return "(none)";
    }
    std::string ToDo(const std::string& title) {
        const uint32_t id = DeviceId(6, "TITL", title);
        if (!id) return "(none)";
        const std::string done = DeviceField(6, id, "CMPL");
        return Unpacked(DeviceField(6, id, "STDT")) + "|" + Unpacked(DeviceField(6, id, "DUDT")) + "|" +
               Unpacked(DeviceField(6, id, "CPDT")) + "|" + (done.empty() ? "0" : std::to_string(done[0]));
    }
    // The lines of a PC file that hold its dates.
    std::string Dates(const std::string& file) {
        std::string out;
        std::istringstream in(Read(organiser + "/" + file));
        for (std::string line; std::getline(in, line);)
            for (const char* p : {"DTSTART", "DTEND", "DUE", "COMPLETED", "STATUS", "BDAY", "RRULE"})
                if (line.rfind(p, 0) == 0) out += line.substr(0, line.find_last_not_of('\r') + 1) + ";";
        return out;
    }
    // Whether the run told the text.
    bool Told(const std::string& text) const { return said.find(text) != std::string::npos; }
    void Edit(const std::string& file, const std::string& from, const std::string& to) {
        std::string text = Read(organiser + "/" + file);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << file << ": " << from;
        WriteFile(organiser + "/" + file, text.replace(at, from.size(), to));
    }
    void Change(uint8_t db, const char* key, const std::string& name, const char* tag, const std::string& value) {
        const uint32_t id = DeviceId(db, key, name);
        ASSERT_NE(id, 0u) << name;
        DeviceEdit(db, id, tag, Bytes(value));
    }
};

// What every run tells of the records that cannot cross.
const char* const kRefused[] = {
    "The event \"Ada's birthday\" starts on 1604-01-01, outside the dates the Vorlen keeps (1901 to 2154)",
    "The event \"Old event\" starts on 1900-12-31, outside the dates the Vorlen keeps",
    "The event \"Far event\" starts on 2155-01-01, outside the dates the Vorlen keeps",
    "The event \"Reversed\" cannot be written: it ends (2024-07-08) before it starts (2024-07-10)",
    "The event \"Reversed time\" cannot be written: it ends (2024-07-10 09:00) before it starts (2024-07-10 10:00)",
};

TEST_F(RoadEdges, EveryDateAtTheEdgesCrossesOrIsToldAndNothingIsLostChangedOrDuplicated) {
    // ---- The PC's edges.
    const std::map<std::string, std::string> pc = {
        // Events that cannot cross: a birthday without a year, as address
        // books write it, and starts just outside the years kept.
        {"Calendar/b1604.ics",
         Calendar("VEVENT", "b1604", "Ada's birthday", "DTSTART;VALUE=DATE:16040101\r\nRRULE:FREQ=YEARLY\r\n")},
        {"Calendar/y1900.ics", Calendar("VEVENT", "y1900", "Old event", "DTSTART:19001231T090000\r\n")},
        {"Calendar/y2155.ics", Calendar("VEVENT", "y2155", "Far event", "DTSTART;VALUE=DATE:21550101\r\n")},
        // Events that cross, told when the hand-held keeps less.
        {"Calendar/late.ics",
         Calendar("VEVENT", "late", "Late party", "DTSTART:21541231T200000\r\nDTEND:21550101T020000\r\n")},
        {"Calendar/y2100.ics",
         Calendar("VEVENT", "y2100", "Year 2100", "DTSTART:21000601T100000\r\nDTEND:21000601T110000\r\n")},
        {"Calendar/back.ics",
         Calendar("VEVENT", "back", "Backwards", "DTSTART:20240610T100000\r\nDTEND:20240609T090000\r\n")},
        {"Calendar/dentist.ics",
         Calendar("VEVENT", "dentist", "Dentist", "DTSTART:20240603T100000\r\nDTEND:20240603T110000\r\n")},
        {"Tasks/far.ics",
         Calendar("VTODO", "far", "Far task", "DTSTART;VALUE=DATE:18991231\r\nDUE;VALUE=DATE:21550101\r\n")},
        {"Tasks/late.ics", Calendar("VTODO", "late", "Late task",
                                    "DTSTART;VALUE=DATE:19000601\r\nDUE;VALUE=DATE:21000301\r\nSTATUS:COMPLETED\r\n"
                                    "COMPLETED:21000105T100000Z\r\n")},
        {"Tasks/open.ics", Calendar("VTODO", "open", "Open task",
                                    "STATUS:NEEDS-ACTION\r\nCOMPLETED:20240502T100000Z\r\n")},
        {"Contacts/Ada.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nBDAY:16040101\r\nEND:VCARD\r\n"},
        {"Contacts/Old.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Old Timer\r\nBDAY:1900-12-31\r\nEND:VCARD\r\n"},
    };
    for (const auto& [file, text] : pc) WriteFile(organiser + "/" + file, text);

    // ---- The hand-held's edges.
    sim->Configure([&](devsim::Device& d) {
        const auto add = [&](uint8_t db, std::vector<std::pair<const char*, std::vector<uint8_t>>> values) {
            std::map<std::string, std::vector<uint8_t>> record(values.begin(), values.end());
            EXPECT_EQ(d.AddRecord(db, record), 0) << static_cast<int>(db);
        };
        add(1, {{"MEMO", Bytes("Device 2100")}, {"TIME", Packed(2100, 3, 3, 10, 0, 0)}, {"TIM2", Packed(2100, 3, 3, 11, 0, 0)}});
        add(2, {{"MEMO", Bytes("Long project")}, {"TIME", Packed(1901, 1, 1)}, {"TIM2", Packed(2154, 12, 31)}});
        add(2, {{"MEMO", Bytes("New year")}, {"TIME", Packed(2099, 12, 31, 22, 0, 0)}, {"TIM2", Packed(2100, 1, 1, 1, 0, 0)}});
        add(2, {{"MEMO", Bytes("Reversed")}, {"TIME", Packed(2024, 7, 10)}, {"TIM2", Packed(2024, 7, 8)}});
        add(1, {{"MEMO", Bytes("Reversed time")}, {"TIME", Packed(2024, 7, 10, 10, 0, 0)}, {"TIM2", Packed(2024, 7, 10, 9, 0, 0)}});
        add(6, {{"TITL", Bytes("Old start")}, {"STDT", Packed(1901, 1, 1)}, {"DUDT", Packed(1901, 1, 1)}});
        add(6, {{"TITL", Bytes("Last due")}, {"DUDT", Packed(2154, 12, 31)}, {"CPDT", Packed(2154, 12, 31)},
                {"CMPL", {1}}});
        add(7, {{"NAME", Bytes("First Born")}, {"BRTH", Packed(1901, 1, 1)}});
        add(7, {{"NAME", Bytes("Last Born")}, {"BRTH", Packed(2154, 12, 31)}});
    });

    // ---- The first run.
    ASSERT_TRUE(Run()) << said;
    for (const char* refused : kRefused) EXPECT_TRUE(Told(refused)) << refused << "\n" << said;
    for (const char* warned : {
             "The event \"Late party\" ends on 2155-01-01, outside the dates the Vorlen keeps",
             "The event \"Backwards\" ends on 2024-06-09, before it starts",
             "The event \"Backwards\" ends at 09:00, before it starts",
             "The to-do \"Far task\" starts on 1899-12-31, outside the dates",
             "The to-do \"Far task\" is due on 2155-01-01, outside the dates",
             "The to-do \"Late task\" starts on 1900-06-01, outside the dates",
             "The to-do \"Open task\" is not done but has a completion date (2024-05-02)",
             "The contact \"Ada Lovelace\" has the birthday 1604-01-01, outside the dates",
             "The contact \"Old Timer\" has the birthday 1900-12-31, outside the dates",
         })
        EXPECT_TRUE(Told(warned)) << warned << "\n" << said;
    // The PC's records on the hand-held: what it keeps, as the PC gave it.
    for (const char* refused : {"Ada's birthday", "Old event", "Far event"}) EXPECT_EQ(Events(refused), 0) << refused;
    EXPECT_EQ(When("Dentist"), "1: 20240603 10:00 - 20240603 11:00");
    EXPECT_EQ(When("Year 2100"), "1: 21000601 10:00 - 21000601 11:00");
    EXPECT_EQ(When("Late party"), "1: 21541231 20:00 - ");
    EXPECT_EQ(When("Backwards"), "1: 20240610 10:00 - 20240610 10:00");
    EXPECT_EQ(ToDo("Far task"), "|||0");
    EXPECT_EQ(ToDo("Late task"), "|21000301|21000105|1");
    EXPECT_EQ(ToDo("Open task"), "|||0");
    EXPECT_EQ(Unpacked(DeviceField(7, DeviceId(7, "NAME", "Ada Lovelace"), "BRTH")), "");
    // The hand-held's records on the PC, with its dates; those a calendar
    // file cannot hold stay on the hand-held alone.
    EXPECT_EQ(Dates("Calendar/Device 2100.ics"), "DTSTART:21000303T100000;DTEND:21000303T110000;");
    EXPECT_EQ(Dates("Calendar/Long project.ics"), "DTSTART;VALUE=DATE:19010101;DTEND;VALUE=DATE:21550101;");
    EXPECT_EQ(Dates("Calendar/New year.ics"), "DTSTART:20991231T220000;DTEND:21000101T010000;");
    EXPECT_EQ(Dates("Tasks/Old start.ics"), "DTSTART;VALUE=DATE:19010101;DUE;VALUE=DATE:19010101;");
    EXPECT_EQ(Dates("Tasks/Last due.ics"), "DUE;VALUE=DATE:21541231;COMPLETED:21541231T000000Z;STATUS:COMPLETED;");
    EXPECT_EQ(Dates("Contacts/First Born.vcf"), "BDAY:1901-01-01;");
    EXPECT_EQ(Dates("Contacts/Last Born.vcf"), "BDAY:2154-12-31;");
    for (const char* reversed : {"Reversed", "Reversed time"}) {
        EXPECT_EQ(OnPc("Calendar", reversed), 0) << reversed;
        EXPECT_EQ(Events(reversed), 1) << reversed;
    }
    // The PC's files are as the user wrote them.
    for (const auto& [file, text] : pc) EXPECT_EQ(Read(organiser + "/" + file), text) << file;

    // ---- Edits of other fields on both sides, and events that move.
    const std::map<std::string, std::string> pcDates = [&] {
        std::map<std::string, std::string> out;
        for (const auto& [file, text] : pc) out[file] = Dates(file);
        for (const char* file : {"Calendar/Device 2100.ics", "Calendar/Long project.ics", "Calendar/New year.ics",
                                 "Tasks/Old start.ics", "Tasks/Last due.ics", "Contacts/First Born.vcf",
                                 "Contacts/Last Born.vcf"})
            out[file] = Dates(file);
        return out;
    }();
    const std::string onDevice[] = {When("Device 2100"), When("Long project"), When("New year"),
                                    ToDo("Old start"),   ToDo("Last due")};
    // The hand-held's owner edits the texts of the PC's records and of its own.
    Change(1, "MEMO", "Late party", "MEMO", "Late party!");
    Change(1, "MEMO", "Year 2100", "MEMO", "Year 2100!");
    Change(6, "TITL", "Far task", "MEMO", "Far note");
    Change(6, "TITL", "Late task", "MEMO", "Late note");
    Change(6, "TITL", "Open task", "MEMO", "Open note");
    Change(7, "NAME", "Ada Lovelace", "RMRK", "Mathematician");
    Change(7, "NAME", "Old Timer", "RMRK", "Old friend");
    Change(6, "TITL", "Old start", "MEMO", "Old note");
    Change(7, "NAME", "First Born", "RMRK", "First");
    // The PC's user edits the texts of the hand-held's records, of one it
    // cannot keep, and of one a calendar file cannot hold but holds.
    Edit("Calendar/Device 2100.ics", "SUMMARY:Device 2100", "SUMMARY:Device 2100 (PC)");
    Edit("Calendar/Long project.ics", "SUMMARY:Long project", "SUMMARY:Long project (PC)");
    Edit("Calendar/New year.ics", "SUMMARY:New year", "SUMMARY:New year (PC)");
    Edit("Tasks/Last due.ics", "SUMMARY:Last due", "SUMMARY:Last due (PC)");
    Edit("Contacts/Last Born.vcf", "FN:Last Born", "FN:Last Born (PC)");
    Edit("Calendar/b1604.ics", "SUMMARY:Ada's birthday", "SUMMARY:Ada's birthday (PC)");
    Edit("Calendar/back.ics", "SUMMARY:Backwards", "SUMMARY:Backwards (PC)");
    // Events that move: one made to span two days, one made a day long.
    Edit("Calendar/dentist.ics", "DTEND:20240603T110000", "DTEND:20240604T110000");
    Edit("Calendar/Trade fair.ics", "DTEND;VALUE=DATE:20240615", "DTEND;VALUE=DATE:20240602");

    ASSERT_TRUE(Run()) << said;
    for (const char* refused : kRefused) {
        if (std::string(refused).find("Ada's birthday") != std::string::npos) continue;
        EXPECT_TRUE(Told(refused)) << refused << "\n" << said;
    }
    EXPECT_TRUE(Told("The event \"Ada's birthday (PC)\" starts on 1604-01-01")) << said;
    EXPECT_TRUE(Told("The event \"Backwards (PC)\" ends on 2024-06-09, before it starts")) << said;
    // Each edit crossed, once; the hand-held's dates and the PC's stay.
    for (const char* memo : {"Late party!", "Year 2100!", "Device 2100 (PC)", "Long project (PC)", "New year (PC)",
                             "Dentist", "Trade fair", "Backwards (PC)"}) {
        EXPECT_EQ(Events(memo), 1) << memo;
        EXPECT_EQ(OnPc("Calendar", memo), 1) << memo;
    }
    EXPECT_EQ(OnDevice({6}, "TITL", "Last due (PC)"), 1);
    EXPECT_EQ(OnDevice({7}, "NAME", "Last Born (PC)"), 1);
    EXPECT_EQ(Events("Ada's birthday (PC)"), 0);
    EXPECT_EQ(When("Device 2100 (PC)"), onDevice[0]);
    EXPECT_EQ(When("Long project (PC)"), onDevice[1]);
    EXPECT_EQ(When("New year (PC)"), onDevice[2]);
    EXPECT_EQ(ToDo("Last due (PC)"), onDevice[4]);
    EXPECT_EQ(Unpacked(DeviceField(7, DeviceId(7, "NAME", "Last Born (PC)"), "BRTH")), "21541231");
    EXPECT_EQ(When("Late party!"), "1: 21541231 20:00 - ");
    EXPECT_EQ(When("Backwards (PC)"), "1: 20240610 10:00 - 20240610 10:00");
    EXPECT_EQ(ToDo("Late task"), "|21000301|21000105|1");
    EXPECT_EQ(When("Dentist"), "2: 20240603 10:00 - 20240604 11:00");
    EXPECT_EQ(When("Trade fair"), "1: 20240601 - 20240601");
    for (const auto& [file, dates] : pcDates) {
        if (file == "Calendar/dentist.ics") continue;
        EXPECT_EQ(Dates(file), dates) << file;
    }
    EXPECT_NE(Read(organiser + "/Calendar/late.ics").find("SUMMARY:Late party!"), std::string::npos);
    EXPECT_NE(Read(organiser + "/Tasks/far.ics").find("DESCRIPTION:Far note"), std::string::npos);
    EXPECT_NE(Read(organiser + "/Contacts/Ada.vcf").find("NOTE:Mathematician"), std::string::npos);
    EXPECT_EQ(Read(organiser + "/Calendar/b1604.ics"),
              std::string(pc.at("Calendar/b1604.ics")).replace(pc.at("Calendar/b1604.ics").find("SUMMARY:Ada's birthday"),
                                                               22, "SUMMARY:Ada's birthday (PC)"));

    // ---- A quiet run: nothing is written on either side, and what cannot
    // cross is told again.
    const auto files = Files();
    sim->ClearJournal();
    ASSERT_TRUE(Run()) << said;
    EXPECT_EQ(Files(), files);
    for (const devsim::JournalEntry& entry : sim->Requests()) {
        EXPECT_NE(entry.code, "RDW");
        EXPECT_NE(entry.code, "RDD");
    }
    EXPECT_TRUE(Told("The event \"Ada's birthday (PC)\" starts on 1604-01-01")) << said;
    EXPECT_TRUE(Told(kRefused[3])) << said;
    EXPECT_TRUE(Told(kRefused[4])) << said;
    // Every record is once on each side that holds it.
    for (const std::string& memo : DeviceSchedule()) EXPECT_EQ(DeviceSchedule().count(memo), 1u) << memo;
    for (const std::string& summary : PcSchedule()) EXPECT_EQ(PcSchedule().count(summary), 1u) << summary;
    EXPECT_EQ(DeviceContacts(), PcContacts());
}

}  // namespace
