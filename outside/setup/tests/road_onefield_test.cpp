// The whole road with one field changed on the PC at a time, in a Japanese
// installation: a name, a text, a date, a flag, one of three e-mail
// addresses, a reading, a note, an event's start time and a to-do's
// summary, each changed alone in the organiser's files and carried in a
// run of its own. After each run the hand-held holds that one field
// changed and every other field of every record byte for byte as before:
// a reading it holds half-width, a note with CR LF breaks, the addresses
// the change did not give, a secret flag, dates it holds none of.
#include <functional>

#include "road_fixture.h"

namespace {

using namespace road_test;

using Record = std::vector<std::vector<uint8_t>>;
// Every record of the contacts, both schedules and the to-do list, by
// "database/id".
using Snapshot = std::map<std::string, Record>;

struct Change {
    uint8_t db;
    uint32_t id;
    const char* tag;
    std::string value;
};

class RoadOneField : public JapaneseRoad {
protected:
    Snapshot Take() {
        Snapshot out;
        sim->Configure([&](devsim::Device& d) {
            for (uint8_t db : {1, 2, 6, 7}) {
                devsim::Database data;
                if (d.ReadDatabase(db, data) != 0) continue;
                for (const devsim::Record& r : data.records)
                    if (!r.Deleted()) out[std::to_string(db) + "/" + std::to_string(r.id)] = r.fields;
            }
        });
        return out;
    }
    static int Index(uint8_t db, const char* tag) {
        const devsim::Schema* schema = devsim::FindSchema(db);
        for (size_t i = 0; schema && i < schema->fields.size(); ++i)
            if (schema->fields[i].tag == tag) return static_cast<int>(i);
        return -1;
    }
    // The hand-held as `before` but for the changes; the new snapshot.
    Snapshot ExpectOnly(Snapshot before, const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            Record& r = before[std::to_string(c.db) + "/" + std::to_string(c.id)];
            const int i = Index(c.db, c.tag);
            EXPECT_GE(i, 0) << c.tag;
            if (i >= 0 && static_cast<size_t>(i) < r.size()) r[static_cast<size_t>(i)] = Bytes(c.value);
        }
        const Snapshot after = Take();
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [key, fields] : before) {
            const auto it = after.find(key);
            if (it == after.end()) {
                ADD_FAILURE() << key << " is gone";
                continue;
            }
            const uint8_t db = static_cast<uint8_t>(std::stoi(key));
            for (size_t f = 0; f < fields.size() && f < it->second.size(); ++f)
                EXPECT_EQ(Text(it->second[f]), Text(fields[f])) << key << " " << devsim::FindSchema(db)->fields[f].tag;
        }
        return after;
    }
    // The organiser's file in a folder whose line holds the text.
    std::string FileWith(const char* folder, const std::string& line) {
        for (const auto& f : fs::directory_iterator(organiser + "/" + folder))
            if (Read(f.path()).find(line) != std::string::npos) return f.path().string();
        return {};
    }
    static void Replace(const std::string& path, const std::string& from, const std::string& to) {
        std::string text = Read(path);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << text;
        text.replace(at, from.size(), to);
        WriteFile(path, text);
    }
    // One run that must succeed.
    void Run() { ASSERT_TRUE(Synchronise("S", "|1|2|3|")) << said; }
};

// ﾔﾏﾀﾞ ﾅｵ, half-width as the hand-held may hold a reading, in Shift-JIS and
// in UTF-8.
const std::string kReadingSjis = "\xD4\xCF\xC0\xDE \xC5\xB5";
const std::string kNaoUtf8 = "\xEF\xBE\x85\xEF\xBD\xB5";                  // ﾅｵ
const std::string kNaokoUtf8 = "\xEF\xBE\x85\xEF\xBD\xB5\xEF\xBD\xBA";    // ﾅｵｺ

TEST_F(RoadOneField, EachFieldChangedOnThePcAloneChangesThatFieldAlone) {
    uint32_t nao = 0, checkup = 0, plants = 0;
    sim->Configure([&](devsim::Device& d) {
        EXPECT_EQ(d.AddRecord(7,
                              {{"ATTR", {0x80}},
                               {"NAME", Bytes("Nao Yamada")},
                               {"NAPR", Bytes(kReadingSjis)},
                               {"TEL1", Bytes("03-1111-2222")},
                               {"OFCE", Bytes("Kita Trading")},
                               {"MAL1", Bytes("nao@home.example\rnao@work.example\rnao@other.example")},
                               {"RMRK", Bytes("Line one\r\nLine two")}},
                              &nao),
                  0);
        EXPECT_EQ(d.AddRecord(1,
                              {{"SCRT", {0x80}},
                               {"TIME", Packed(2024, 6, 12, 17, 0, 0)},
                               {"TIM2", Packed(2024, 6, 12, 18, 0, 0)},
                               {"MEMO", Bytes("Checkup")}},
                              &checkup),
                  0);
        EXPECT_EQ(d.AddRecord(6, {{"TITL", Bytes("Water plants")}}, &plants), 0);
    });
    ASSERT_NO_FATAL_FAILURE(Run());
    Snapshot held = Take();
    const std::string card = FileWith("Contacts", "FN:Nao Yamada");
    ASSERT_FALSE(card.empty());
    // The half-width reading reached the PC.
    EXPECT_EQ(Line(Read(card), "X-PHONETIC-FIRST-NAME:"), kNaoUtf8) << Read(card);

    struct Step {
        const char* what;
        std::function<void()> edit;
        std::vector<Change> device;
    } steps[] = {
        {"name", [&] { Replace(card, "FN:Nao Yamada", "FN:Nao Yamada-Ito"); },
         {{7, nao, "NAME", "Nao Yamada-Ito"}}},
        {"text", [&] { Replace(card, "END:VCARD", "TITLE:Buyer\r\nEND:VCARD"); }, {{7, nao, "PSTN", "Buyer"}}},
        {"date", [&] { Replace(card, "END:VCARD", "BDAY:2001-02-03\r\nEND:VCARD"); },
         {{7, nao, "BRTH", Text(Packed(2001, 2, 3))}}},
        {"flag", [&] { Replace(card, "CLASS:PRIVATE", "CLASS:PUBLIC"); }, {{7, nao, "ATTR", std::string(1, '\0')}}},
        {"one e-mail address of three", [&] { Replace(card, "nao@work.example", "nao@new.example"); },
         {{7, nao, "MAL1", "nao@home.example\rnao@new.example\rnao@other.example"}}},
        {"reading", [&] { Replace(card, "X-PHONETIC-FIRST-NAME:" + kNaoUtf8, "X-PHONETIC-FIRST-NAME:" + kNaokoUtf8); },
         {{7, nao, "NAPR", "\x83\x84\x83\x7D\x83\x5F\x81\x40\x83\x69\x83\x49\x83\x52"}}},
        {"note", [&] { Replace(card, "Line two", "Line three"); }, {{7, nao, "RMRK", "Line one\r\nLine three"}}},
        {"start time",
         [&] {
             const std::string event = FileWith("Calendar", "SUMMARY:Checkup");
             ASSERT_FALSE(event.empty());
             Replace(event, "T170000", "T173000");
         },
         {{1, checkup, "TIME", Text(Packed(2024, 6, 12, 17, 30, 0))}}},
        {"to-do summary",
         [&] {
             const std::string task = FileWith("Tasks", "SUMMARY:Water plants");
             ASSERT_FALSE(task.empty());
             Replace(task, "SUMMARY:Water plants", "SUMMARY:Water the plants");
         },
         {{6, plants, "TITL", "Water the plants"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(step.edit());
        ASSERT_NO_FATAL_FAILURE(Run());
        held = ExpectOnly(held, step.device);
    }

    // The run after writes nothing to the hand-held.
    sim->ClearJournal();
    ASSERT_NO_FATAL_FAILURE(Run());
    for (const devsim::JournalEntry& entry : sim->Requests()) EXPECT_NE(entry.code, "RDW");
    ExpectOnly(held, {});
}

}  // namespace
