// Reading and writing the organiser's files: cards as address book
// programs write them (3.0 and 2.1, folded, quoted-printable, character
// sets, groups, photos), calendars with events and to-dos, the files that
// must be refused, and writing back that changes only what changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mfc/oledatetime.h"
#include "plat/root.h"
#include "records.h"
#include "win/codepage.h"

using namespace organiser;

namespace {

// The day as COleDateTime counts it, a whole number of days, so a time of day can be added as a
// fraction.
double Day(int y, int m, int d) { return COleDateTime(y, m, d, 0, 0, 0).m_dt; }
// A time as a fraction of a day: 9:30 is 570 / 1440, about 0.396.
double Time(int h, int mi) { return (h * 60 + mi) / 1440.0; }

// Only the fields a case names; the others must be empty.
struct Expect {
    // Field names with the values expected, in one list for each of the three members that Check()
    // compares.
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, double>> dates;
    std::vector<std::pair<std::string, int>> numbers;
};

// Starts from the empty record of the type and lays the expected values over it, so a field that a
// case leaves out is compared with its empty value. A misspelt field name in a case adds a new key
// to want, and the count() check then reports it.
void Check(uint32_t type, const Values& got, const Expect& e) {
    Values want = EmptyValues(type);
    for (const auto& [k, v] : e.texts) want[k].text = v;
    for (const auto& [k, v] : e.dates) want[k].date = v;
    for (const auto& [k, v] : e.numbers) want[k].number = v;
    for (const auto& [k, v] : want) {
        SCOPED_TRACE(k);
        // Has to stop here on failure, because at() below would throw for a missing field. It
        // leaves Check() alone; the calling test goes on.
        ASSERT_TRUE(got.count(k));
        EXPECT_EQ(got.at(k).text, v.text);
        EXPECT_DOUBLE_EQ(got.at(k).date, v.date);
        EXPECT_EQ(got.at(k).number, v.number);
    }
}

// what labels the case in failure messages, and expect lists the fields the card fills.
struct CardCase {
    const char* what;
    std::string text;
    Expect expect;
};

// Cards shaped as common address books and phones export them. Texts are
// in the suite's code page (1252 here).
std::vector<CardCase> Cards() {
    // The cards also fix the rules for choosing fields. A postal code leaves the address for a
    // field of its own. Without an FN, the name is put together from N with the given name first.
    // Untyped numbers fill HomePhone, HomePhone2 and then BusinessPhone, and an address typed HOME
    // does not keep a plain EMAIL from being Email2. A fourth address is in no expected field.
    // Line breaks come out as CR LF whether the card wrote \n or =0D=0A.
    return {
        {"3.0 with groups, several types, a photo and an address",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Appleseed;Johnny;;;\r\nFN:Johnny Appleseed\r\n"
         "ORG:Acme Inc.;Sales\r\nTITLE:Seller of apples\r\n"
         "item1.EMAIL;type=INTERNET;type=WORK;type=pref:johnny@acme.example\r\n"
         "item1.X-ABLabel:_$!<Other>!$_\r\n"
         "TEL;type=CELL;type=VOICE;type=pref:+1 555 0100\r\nTEL;type=WORK;type=VOICE:+1 555 0101\r\n"
         "TEL;type=HOME;type=FAX:+1 555 0102\r\n"
         "ADR;type=HOME;type=pref:;;1 Orchard Lane;Springfield;IL;62701;USA\r\n"
         "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAP\r\n"
         "BDAY:1974-09-26\r\nX-ABUID:5AD380FD-B2DE-4261-BA99-DE1D1DB52FBE\\:ABPerson\r\nEND:VCARD\r\n",
         {{{"FullName", "Johnny Appleseed"}, {"Company", "Acme Inc."}, {"Department", "Sales"},
           {"JobTitle", "Seller of apples"}, {"Email1", "johnny@acme.example"}, {"MobilePhone", "+1 555 0100"},
           {"BusinessPhone", "+1 555 0101"}, {"HomeFax", "+1 555 0102"},
           {"HomeAddress", "1 Orchard Lane, Springfield, IL, USA"}, {"HomePostalCode", "62701"}},
          {{"Birthday", Day(1974, 9, 26)}},
          {}}},
        {"2.1 with bare types, quoted-printable over soft breaks and a character set",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;LANGUAGE=en-us:Smith;John\r\nFN:John Smith\r\n"
         "TEL;WORK;VOICE:(555) 555-0110\r\nTEL;HOME;VOICE:(555) 555-0111\r\nTEL;HOME;VOICE:(555) 555-0112\r\n"
         "TEL;PAGER:555-0113\r\nTEL;WORK;FAX:555-0114\r\n"
         "ADR;WORK;PREF:;;One Microway;Redmond;WA;98052\r\n"
         "LABEL;WORK;PREF;ENCODING=QUOTED-PRINTABLE:One Microway=0D=0ARedmond, WA 98052\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Met at the caf=E9 =\r\nin Seattle.=0D=0ALikes tea.\r\n"
         "EMAIL;PREF;INTERNET:john@example.com\r\nCLASS:PRIVATE\r\nEND:VCARD\r\n",
         {{{"FullName", "John Smith"}, {"BusinessPhone", "(555) 555-0110"}, {"HomePhone", "(555) 555-0111"},
           {"HomePhone2", "(555) 555-0112"}, {"Pager", "555-0113"}, {"BusinessFax", "555-0114"},
           {"BusinessAddress", "One Microway, Redmond, WA"}, {"BusinessPostalCode", "98052"},
           {"Notes", "Met at the caf\xE9 in Seattle.\r\nLikes tea."}, {"Email1", "john@example.com"}},
          {},
          {{"Private", 1}}}},
        {"3.0 folded, with escapes and UTF-8, and no FN",
         "BEGIN:VCARD\nVERSION:3.0\nN:\xC3\x85ngstr\xC3\xB6m;Zo\xC3\xAB;;;\nEMAIL;TYPE=HOME:zoe@example.org\n"
         "EMAIL:zoe.work@example.org\nEMAIL:zoe.old@example.org\nEMAIL:zoe.fourth@example.org\n"
         "NOTE:First line\\nsecond line\\, with a comma\\; and a semicolon and a long tail th\n"
         " at was folded by the writer\n"
         "CATEGORIES:Friends,Family\nBDAY:19800229\nEND:VCARD\n",
         {{{"FullName", "Zo\xEB \xC5ngstr\xF6m"},
           {"Email1", "zoe@example.org"},
           {"Email2", "zoe.work@example.org"},
           {"Email3", "zoe.old@example.org"},
           {"Notes", "First line\r\nsecond line, with a comma; and a semicolon and a long tail that was folded by the writer"},
           {"Categories", "Friends,Family"}},
          {{"Birthday", Day(1980, 2, 29)}},
          {}}},
        {"lower-case markers, a byte order mark, untyped numbers",
         "\xEF\xBB\xBF" "begin:vcard\r\nversion:3.0\r\nfn:Ann Lee\r\ntel:111\r\ntel:222\r\ntel:333\r\nend:vcard\r\n",
         {{{"FullName", "Ann Lee"}, {"HomePhone", "111"}, {"HomePhone2", "222"}, {"BusinessPhone", "333"}}, {}, {}}},
    };
}

TEST(Cards, ReadAsAddressBooksWriteThem) {
    // The same cards serve the next test as well, so a card added to Cards() is checked for
    // reading and for a round trip.
    for (const CardCase& c : Cards()) {
        SCOPED_TRACE(c.what);
        Values v;
        std::string error;
        // The error text is streamed into the failure, so a refused card shows its reason.
        ASSERT_TRUE(ReadRecord(kContacts, c.text, &v, &error)) << error;
        Check(kContacts, v, c.expect);
    }
}

TEST(Cards, EveryCardWrittenAnewReadsBackTheSame) {
    for (const CardCase& c : Cards()) {
        SCOPED_TRACE(c.what);
        Values v, again;
        std::string error;
        ASSERT_TRUE(ReadRecord(kContacts, c.text, &v, &error));
        // The empty second argument means there is no earlier text to keep, so the card is built
        // from the values alone.
        const std::string written = WriteRecord(kContacts, "", v, "uid-1");
        ASSERT_TRUE(ReadRecord(kContacts, written, &again, &error)) << error << "\n" << written;
        // Compares the whole record, including fields that the case does not name.
        EXPECT_EQ(again, v) << written;
        // Walks the output line by line, stepping over the two characters of each CR LF. The card
        // must end in a line break too, or find() fails on the last line.
        for (size_t at = 0, end; at < written.size(); at = end + 2) {
            end = written.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            // 75 bytes without the line break is the length at which vCard lines are to be folded.
            // The count is of bytes, so letters beyond ASCII weigh more than one.
            EXPECT_LE(end - at, 75u) << written.substr(at, end - at);
        }
    }
}

TEST(Cards, WritingBackChangesOnlyWhatChanged) {
    // The first card suits this test because it holds lines that no expected field stands for,
    // such as the photo, the X-ABLabel and the X-ABUID.
    const std::string text = Cards()[0].text;
    Values v;
    std::string error;
    ASSERT_TRUE(ReadRecord(kContacts, text, &v, &error));
    v["MobilePhone"].text = "+1 555 0199";
    // The card has no UID property. The uid passed here must not be added to it, as the check for
    // UID:ignored below confirms.
    const std::string written = WriteRecord(kContacts, text, v, "ignored");
    // Every other line stays as it was written, byte for byte; the
    // changed one keeps its parameters.
    std::string expected = text;
    // Old and new number are both 11 characters long, and the old one occurs once in the card.
    expected.replace(expected.find("+1 555 0100"), 11, "+1 555 0199");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.find("UID:ignored"), std::string::npos);
    Values again;
    ASSERT_TRUE(ReadRecord(kContacts, written, &again, &error));
    EXPECT_EQ(again, v);
}

TEST(Cards, FilesThatAreNotCardsAreRefusedWithTheReason) {
    // The reasons are compared word for word, so rewording a message means changing it here. Lines
    // are counted from 1. An "END VCARD" without its colon does not close the card, which is why
    // the last case is reported as cut short.
    const std::pair<std::string, std::string> cases[] = {
        {"Shopping list: apples, pears\n", "this is not a vCard (no BEGIN:VCARD)"},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut short\r\n", "the file ends inside VCARD (no END:VCARD)"},
        {"BEGIN:VCARD\r\nFN:Caf\xE9\r\nEND:VCARD\r\n", "line 2 is not valid UTF-8"},
        {"BEGIN:VCARD\r\nFN;CHARSET=KOI8-R:\xF0\xD2\xC9\r\nEND:VCARD\r\n",
         "line 2 is not valid in its character set KOI8-R"},
        {"BEGIN:VCARD\r\nFN:Open\r\nEND VCARD\r\n", "the file ends inside VCARD (no END:VCARD)"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        Values v;
        std::string error;
        // Unreadable characters, as in the second and third line's cases above, refuse the whole
        // card, while a broken transfer encoding costs just its line, as the next test shows.
        EXPECT_FALSE(ReadRecord(kContacts, text, &v, &error));
        EXPECT_EQ(error, reason);
    }
}

// A line that does not read (a value in a broken encoding, a line that is
// no property, as address books write them) is left as it is and told;
// the card crosses with the rest, and a write leaves the line where it is.
TEST(Cards, ALineThatDoesNotReadIsLeftAndTheRestCrosses) {
    // told is the exact message. It names the property where the line has a usable name, and
    // otherwise quotes the line's text; for a folded line that is its first physical line without
    // the fold.
    const struct {
        std::string line;
        std::string told;
    } cases[] = {
        {"PHOTO;ENCODING=b;TYPE=JPEG:#not base64#", "line 4 (PHOTO) has a broken base64 value"},
        {"X-messaging/twitter-All:@ann", "line 4 (X-messaging/twitter-All) is not a property"},
        {"FN Ann Lee", "line 4 (FN Ann Lee) is not a property"},
        {"FN;CHARSET=UTF-8 Ann Lee", "line 4 (FN;CHARSET=UTF-8 Ann Lee) has no colon before its value"},
        {"NOTE;ENCODING=QUOTED-PRINTABLE:bad =Z1 code", "line 4 (NOTE) has a broken quoted-printable value"},
        {"Just some words\r\n and their fold", "line 4 (Just some words) is not a property"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\n" + c.line +
                                 "\r\nTEL;TYPE=CELL:111\r\nEND:VCARD\r\n";
        std::vector<FileRecord> records;
        std::string error;
        ASSERT_TRUE(ReadRecords(kContacts, text, &records, &error)) << error;
        ASSERT_EQ(records.size(), 1u);
        // problem is for a record that cannot be used at all; lines that were passed over go into
        // left and do not set it.
        EXPECT_EQ(records[0].problem, "");
        EXPECT_EQ(records[0].left, std::vector<std::string>{c.told});
        // A copy, which is then edited and written back.
        Values v = records[0].values;
        EXPECT_EQ(v["FullName"].text, "Ann Lee");
        EXPECT_EQ(v["MobilePhone"].text, "111");
        // Also holds for the broken NOTE: none of its text gets into the field.
        EXPECT_EQ(v["Notes"].text, "");
        v["Notes"].text = "met at the fair";
        const std::string written = WriteRecord(kContacts, text, v, "x");
        std::string expected = text;
        // The new note is expected as a line of its own just before END:VCARD. This is so even for
        // the case whose broken NOTE is still in the card: that line is neither reused nor
        // replaced.
        expected.insert(expected.find("END:VCARD"), "NOTE:met at the fair\r\n");
        EXPECT_EQ(written, expected);
    }
}

TEST(Calendars, EventsAndToDosRead) {
    // The all-day case shows that DTEND names the day after the last one: an end of 20261226 is
    // read as an EndDate of 25 December. Its StartTime and EndTime stay empty, since the
    // properties hold dates without times.
    struct Case {
        uint32_t type;
        std::string text;
        Expect expect;
    } cases[] = {
        {kSchedule,
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Cal//EN\r\nBEGIN:VEVENT\r\nUID:e1\r\n"
         "DTSTART:20261217T093000\r\nDTEND:20261217T103000\r\nSUMMARY:Dentist\\, Dr. Wu\r\n"
         "LOCATION:Main Street 4\r\nDESCRIPTION:Bring the card\r\nCLASS:PRIVATE\r\n"
         "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         {{{"Summary", "Dentist, Dr. Wu"}, {"Location", "Main Street 4"}, {"Description", "Bring the card"}},
          {{"StartDate", Day(2026, 12, 17)}, {"StartTime", Time(9, 30)}, {"EndDate", Day(2026, 12, 17)},
           {"EndTime", Time(10, 30)}},
          {{"Private", 1}}}},
        {kSchedule,
         "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:e2\nDTSTART;VALUE=DATE:20261224\n"
         "DTEND;VALUE=DATE:20261226\nSUMMARY:Holidays\nEND:VEVENT\nEND:VCALENDAR\n",
         {{{"Summary", "Holidays"}}, {{"StartDate", Day(2026, 12, 24)}, {"EndDate", Day(2026, 12, 25)}}, {}}},
        {kToDo,
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:t1\r\nDTSTART;VALUE=DATE:20261201\r\n"
         "DUE;VALUE=DATE:20261210\r\nSTATUS:COMPLETED\r\nPRIORITY:1\r\nSUMMARY:File the taxes\r\n"
         "END:VTODO\r\nEND:VCALENDAR\r\n",
         {{{"Summary", "File the taxes"}},
          {{"StartDate", Day(2026, 12, 1)}, {"DueDate", Day(2026, 12, 10)}},
          {{"Completed", 1}, {"Priority", 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Values v, again;
        std::string error;
        ASSERT_TRUE(ReadRecord(c.type, c.text, &v, &error)) << error;
        // Checks the reading first, because the two round trips below compare against v and would
        // not notice a field that is wrong in both.
        Check(c.type, v, c.expect);
        // Written anew, and written back after a change.
        const std::string fresh = WriteRecord(c.type, "", v, "new-uid");
        // The record must survive without the text it came from; for the all-day event this means
        // the end is moved a day on in writing and back in reading.
        ASSERT_TRUE(ReadRecord(c.type, fresh, &again, &error)) << error << fresh;
        EXPECT_EQ(again, v) << fresh;
        v["Summary"].text = "Changed";
        // Written into the original text this time. Each of these records has a UID already, so
        // the one passed in must not show up.
        const std::string changed = WriteRecord(c.type, c.text, v, "ignored");
        ASSERT_TRUE(ReadRecord(c.type, changed, &again, &error)) << error;
        EXPECT_EQ(again, v) << changed;
        EXPECT_EQ(changed.find("ignored"), std::string::npos);
        // The alarm stands for parts of an event that have no field in the record: changing the
        // summary must leave it in the file.
        if (c.text.find("VALARM") != std::string::npos) {
            EXPECT_NE(changed.find("TRIGGER:-PT15M"), std::string::npos);
        }
    }
}

TEST(Calendars, FilesThatHoldNoSuchRecordAreRefused) {
    // Each case fails for a different reason: no calendar, a calendar with the other kind of
    // record (tried both ways), bytes that are not UTF-8, and an event without a start. Unlike a
    // card's, the UTF-8 message speaks of the calendar and gives no line.
    const std::tuple<uint32_t, std::string, std::string> cases[] = {
        {kSchedule, "Meeting at ten\n", "this is not an iCalendar file (no BEGIN:VCALENDAR)"},
        {kSchedule, "BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:x\nEND:VTODO\nEND:VCALENDAR\n",
         "the calendar holds no event (VEVENT)"},
        {kToDo, "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20260101T100000\nEND:VEVENT\nEND:VCALENDAR\n",
         "the calendar holds no to-do (VTODO)"},
        {kSchedule, "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Caf\xE9\nEND:VEVENT\nEND:VCALENDAR\n",
         "the calendar is not valid UTF-8"},
        {kSchedule, "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:No start\nEND:VEVENT\nEND:VCALENDAR\n",
         "the event has no start (DTSTART)"},
    };
    for (const auto& [type, text, reason] : cases) {
        SCOPED_TRACE(text);
        Values v;
        std::string error;
        // Asking for a single record turns an event without a start into a failure of the call.
        // ReadRecords() reports the same text as that record's problem instead, as the Files test
        // below shows.
        EXPECT_FALSE(ReadRecord(type, text, &v, &error));
        EXPECT_EQ(error, reason);
    }
}

}  // namespace

namespace {

// Several records in a file, components without their calendar, and the
// keys that find each record again.
TEST(Files, SeveralRecordsAndBareComponents) {
    // The middle event has no UID and the last no start, so that keys and problems can be told
    // apart in one file.
    const std::string text =
        "BEGIN:VEVENT\r\nUID:one\r\nSUMMARY:First\r\nDTSTART:20240601T100000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:No UID\r\nDTSTART:20240602T100000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:three\r\nSUMMARY:No start\r\nEND:VEVENT\r\n";
    std::vector<FileRecord> records;
    std::string error;
    // The call succeeds although the third event is unusable, so one bad record does not hide the
    // others.
    ASSERT_TRUE(ReadRecords(kSchedule, text, &records, &error)) << error;
    ASSERT_EQ(records.size(), 3u);
    // The key is the UID where there is one, else "#" and the record's place in the file counted
    // from 1.
    EXPECT_EQ(records[0].key, "one");
    EXPECT_EQ(records[1].key, "#2");
    EXPECT_EQ(records[2].problem, "the event has no start (DTSTART)");
    Values v = records[1].values;
    v["Summary"].text = "Second";
    // This form takes the key of the record to change. The comparison below is byte for byte, so
    // it also shows that the other events are untouched and that the event gets no UID from the
    // last argument.
    const std::string written = WriteRecord(kSchedule, text, "#2", v, "x");
    std::string expected = text;
    expected.replace(expected.find("No UID"), 6, "Second");
    EXPECT_EQ(written, expected);
    // Starts as false so that the check below proves RemoveRecord() set it; two events are still
    // in the file after the removal.
    bool left = false;
    const std::string removed = RemoveRecord(kSchedule, text, "one", &left);
    EXPECT_TRUE(left);
    // The first event goes with its BEGIN and END lines, and what remains starts exactly at the
    // second event.
    EXPECT_EQ(removed, text.substr(text.find("BEGIN:VEVENT\r\nSUMMARY:No UID")));
}

// A card inside a card (a 2.1 AGENT) belongs to the card around it.
TEST(Files, ACardInsideACardIsPartOfIt) {
    // The inner card has a name and a number of its own, so a reader that mixed the two cards up
    // would show it in one of the checks below.
    const std::string text = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
                             "FN:Assistant\r\nTEL:555\r\nEND:VCARD\r\nEND:VCARD\r\n";
    std::vector<FileRecord> records;
    std::string error;
    ASSERT_TRUE(ReadRecords(kContacts, text, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].values.at("FullName").text, "Boss");
    // An untyped number would land in HomePhone, so an empty one shows that the assistant's 555
    // was not taken for the boss's.
    EXPECT_EQ(records[0].values.at("HomePhone").text, "");
}

// Times in a zone: the file's own VTIMEZONE or the zone database's zone,
// start and end alike, written back in the zone; a duration follows a
// moved start. The machine's zone is pinned to UTC.
TEST(Calendars, ZonesAndDurations) {
    // The C library takes up a changed TZ at tzset(), so both calls come before the first time is
    // read.
    setenv("TZ", "UTC", 1);
    tzset();
    // The rules begin in 1601 and repeat yearly, so the offset for 2024 has to be worked out from
    // them: -0400 from the second Sunday in March to the first Sunday in November, else -0500. The
    // events that follow fall on both sides.
    const std::string zone =
        "BEGIN:VTIMEZONE\r\nTZID:Eastern Standard Time\r\nBEGIN:STANDARD\r\nDTSTART:16010101T020000\r\n"
        "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
        "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    // In the first event 08:00 in July is at -0400, so 12:00 UTC; in the second 08:00 in January
    // is at -0500, so 13:00. Zurich is not the zone the file defines, so it has to come from the
    // zone database: 14:00 at +0200 is again 12:00.
    struct Case {
        std::string event;
        double startTime, endTime;  // UTC
        const char* movedStart;     // the start moved to 13:00 UTC, as written back
    } cases[] = {
        {"DTSTART;TZID=Eastern Standard Time:20240702T080000\r\nDTEND;TZID=Eastern Standard Time:20240702T083000\r\n",
         Time(12, 0), Time(12, 30), "DTSTART;TZID=Eastern Standard Time:20240702T090000"},
        {"DTSTART;TZID=Eastern Standard Time:20240115T080000\r\nDURATION:PT1H\r\n", Time(13, 0), Time(14, 0),
         "DTSTART;TZID=Eastern Standard Time:20240115T080000"},
        {"DTSTART;TZID=Europe/Zurich:20240702T140000\r\nDTEND;TZID=Europe/Zurich:20240702T143000\r\n", Time(12, 0),
         Time(12, 30), "DTSTART;TZID=Europe/Zurich:20240702T150000"},
        {"DTSTART:20240702T120000Z\r\nDURATION:PT30M\r\n", Time(12, 0), Time(12, 30), "DTSTART:20240702T130000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const std::string text = "BEGIN:VCALENDAR\r\n" + zone + "BEGIN:VEVENT\r\nUID:z\r\n" + c.event +
                                 "SUMMARY:Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        Values v;
        std::string error;
        ASSERT_TRUE(ReadRecord(kSchedule, text, &v, &error)) << error;
        // The tolerance of 1e-6 day is under a tenth of a second, enough for the rounding of day
        // fractions.
        EXPECT_NEAR(v["StartTime"].date, c.startTime, 1e-6);
        EXPECT_NEAR(v["EndTime"].date, c.endTime, 1e-6);
        v["StartTime"].date = Time(13, 0);
        // Moves the end by as much as the start, so the event keeps its length. The January event
        // starts at 13:00 UTC already and does not move at all.
        v["EndTime"].date += Time(13, 0) - c.startTime;
        const std::string written = WriteRecord(kSchedule, text, v, "x");
        // The line break is part of the search, so a stray suffix such as a Z after a zoned time
        // would fail.
        EXPECT_NE(written.find(std::string(c.movedStart) + "\r\n"), std::string::npos) << written;
        Values again;
        ASSERT_TRUE(ReadRecord(kSchedule, written, &again, &error));
        EXPECT_NEAR(again["StartTime"].date, Time(13, 0), 1e-6) << written;
        // For the events with a DURATION this shows that the end still follows from the new start.
        EXPECT_NEAR(again["EndTime"].date, v["EndTime"].date, 1e-6) << written;
    }
    // Takes the pinned zone away again, so that later tests do not run in it.
    unsetenv("TZ");
    tzset();
}

// Zones as other programs name them: a Windows zone id without its
// VTIMEZONE is the zone the id stands for; a zone nobody knows (a display
// form) reads as written, and so do the other times of its record, so
// that an event keeps its length; the zones nobody knows are named. A time
// written back stays in the form it had. The machine's zone is UTC.
TEST(Calendars, ZonesAsOtherProgramsNameThem) {
    setenv("TZ", "UTC", 1);
    tzset();
    // The name has a colon in it, which is why the TZID parameters below put it in quotes; it is
    // expected in the list of unknown zones without them.
    const char* display = "(UTC-05:00) Eastern Time (US and Canada)";
    // Tokyo's 21:00 is at +0900, so 12:00 UTC. In the third case Los Angeles is a known zone, yet
    // its 13:00 is read as written and not as 20:00 UTC, because the start's zone is unknown; the
    // event stays one hour long. The fourth case does the same with a UTC end. In the last, 23:00
    // plus two hours ends at 01:00 the day after, and an hour's move takes the start over
    // midnight.
    struct Case {
        uint32_t type;
        std::string times;
        double start, end;  // UTC
        std::vector<std::string> unknown;
        std::string moved;  // the times an hour later, as written back
    } cases[] = {
        {kSchedule, "DTSTART;TZID=Eastern Standard Time:20240702T080000\r\nDTEND;TZID=Eastern Standard Time:20240702T083000\r\n",
         Time(12, 0), Time(12, 30), {},
         "DTSTART;TZID=Eastern Standard Time:20240702T090000\r\nDTEND;TZID=Eastern Standard Time:20240702T093000\r\n"},
        {kSchedule, "DTSTART;TZID=Tokyo Standard Time:20240702T210000\r\nDURATION:PT1H\r\n", Time(12, 0), Time(13, 0), {},
         "DTSTART;TZID=Tokyo Standard Time:20240702T220000\r\nDURATION:PT1H\r\n"},
        {kSchedule, std::string("DTSTART;TZID=\"") + display + "\":20150706T120000\r\nDTEND;TZID=America/Los_Angeles:20150706T130000\r\n",
         Time(12, 0), Time(13, 0), {display},
         std::string("DTSTART;TZID=\"") + display + "\":20150706T130000\r\nDTEND;TZID=America/Los_Angeles:20150706T140000\r\n"},
        {kSchedule, "DTSTART;TZID=Nowhere/Else:20150706T120000\r\nDTEND:20150706T150000Z\r\n", Time(12, 0), Time(15, 0),
         {"Nowhere/Else"}, "DTSTART;TZID=Nowhere/Else:20150706T130000\r\nDTEND:20150706T160000Z\r\n"},
        {kSchedule, "DTSTART;TZID=Nowhere/Else:20150706T230000\r\nDURATION:PT2H\r\n", Time(23, 0), Time(1, 0),
         {"Nowhere/Else"}, "DTSTART;TZID=Nowhere/Else:20150707T000000\r\nDURATION:PT2H\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.times);
        // There is no VTIMEZONE in the text, so a zone can be found just by its name or as a
        // Windows id.
        const std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:z\r\n" + c.times + "END:VEVENT\r\nEND:VCALENDAR\r\n";
        std::vector<FileRecord> records;
        std::string error;
        ASSERT_TRUE(ReadRecords(c.type, text, &records, &error)) << error;
        Values v = records[0].values;
        // The order and the spelling are compared as well; the list is empty when the zones were
        // understood.
        EXPECT_EQ(records[0].zones, c.unknown);
        EXPECT_NEAR(v["StartTime"].date, c.start, 1e-6);
        EXPECT_NEAR(v["EndTime"].date, c.end, 1e-6);
        // An hour later, the day following where it must.
        auto later = [&](const char* day, const char* time) {
            // Day and time are added into one number first, so that an hour past 23:00 carries
            // into the date.
            const double moved = v[day].date + v[time].date + 1 / 24.0;
            // The sum can fall a hair short of a whole day through rounding; without the 1e-9,
            // 23:00 plus an hour could stay on the old day.
            v[day].date = std::floor(moved + 1e-9);
            v[time].date = moved - v[day].date;
        };
        later("StartDate", "StartTime");
        later("EndDate", "EndTime");
        const std::string written = WriteRecord(c.type, text, v, "x");
        // Looks for both time lines together, so they must stay in place and in order. A DURATION
        // has to come back unchanged, since start and end moved alike.
        EXPECT_NE(written.find(c.moved), std::string::npos) << written;
    }
    // An end the event did not have takes the start's zone.
    const std::string zurich = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:z\r\nDTSTART;TZID=Europe/Zurich:20240702T140000\r\n"
                               "END:VEVENT\r\nEND:VCALENDAR\r\n";
    Values v;
    std::string error;
    ASSERT_TRUE(ReadRecord(kSchedule, zurich, &v, &error)) << error;
    // The event had no end, so date and time are both filled in.
    v["EndDate"].date = v["StartDate"].date;
    v["EndTime"].date = Time(13, 0);
    const std::string written = WriteRecord(kSchedule, zurich, v, "x");
    // 13:00 on the UTC machine is 15:00 in Zurich's summer time, so the new line must carry the
    // zone as well as the converted digits.
    EXPECT_NE(written.find("DTEND;TZID=Europe/Zurich:20240702T150000\r\n"), std::string::npos) << written;
    Values again;
    ASSERT_TRUE(ReadRecord(kSchedule, written, &again, &error));
    EXPECT_NEAR(again["EndTime"].date, Time(13, 0), 1e-6);
    unsetenv("TZ");
    tzset();
}

// A changed value of a 2.1 card keeps the card's form: quoted-printable
// in UTF-8 for text beyond ASCII or with line breaks, the breaks in the
// form the value had.
TEST(Cards, TwoOneValuesWrittenInTheirForm) {
    // The first three cases cover the three kinds of line break a value may hold. The last has
    // none to go by, and then CR LF is written.
    const struct {
        const char* old;      // the note's value, quoted-printable
        const char* written;  // the changed note's
    } cases[] = {
        {"Old=0D=0Anote", "Caf=C3=A9=0D=0Aline=0D=0Atwo"},
        {"Old=0Anote", "Caf=C3=A9=0Aline=0Atwo"},
        {"Old=0Dnote", "Caf=C3=A9=0Dline=0Dtwo"},
        {"Old note", "Caf=C3=A9=0D=0Aline=0D=0Atwo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        const std::string text = std::string("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nFN:John Doe\r\n"
                                             "NOTE;ENCODING=QUOTED-PRINTABLE:") +
                                 c.old + "\r\nEND:VCARD\r\n";
        Values v;
        std::string error;
        ASSERT_TRUE(ReadRecord(kContacts, text, &v, &error));
        // The record's text is in code page 1252, where \xE9 is one byte; in the card it must
        // become the two UTF-8 bytes =C3=A9.
        v["Notes"].text = "Caf\xE9\r\nline\r\ntwo";
        const std::string written = WriteRecord(kContacts, text, v, "x");
        // The original line names no character set, so CHARSET=UTF-8 has to be added once the text
        // goes beyond ASCII. The ENCODING parameter stays.
        EXPECT_NE(written.find(std::string("NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:") + c.written + "\r\n"),
                  std::string::npos)
            << written;
        Values again;
        ASSERT_TRUE(ReadRecord(kContacts, written, &again, &error));
        // However the breaks are written in the card, they are read back as CR LF, so the record
        // is equal in all four cases.
        EXPECT_EQ(again, v);
    }
}

// ---- Readings, on a Japanese installation (code page 932). Texts below
// are UTF-8; the suite's values are the code page's.

class Readings : public testing::Test {
protected:
    // The code page is set before each test and the override cleared after it, so the 1252 texts
    // of the other tests are not affected.
    void SetUp() override { plat::SetMachineSetting("CodePage", "932"); }
    void TearDown() override { plat::ClearMachineSettingOverrides(); }
    // Brings an expected text, UTF-8 in this source, into the code page that the record's values
    // are in.
    static std::string Acp(const std::string& utf8) { return plat::Utf8ToAcp(utf8); }
    // Opened as binary so that Shift_JIS bytes and line breaks arrive unchanged. A file that does
    // not open yields an empty string, not an error of its own.
    static std::string Corpus(const std::string& name) {
        std::ifstream in(std::string(QS_ORGANISER_DATA) + "/cards/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Cards of address books and phones (from other projects' test suites,
// and two written here in the form the common address books use).
TEST_F(Readings, ReadFromThePropertiesAddressBooksWrite) {
    struct Case {
        std::string what, text;
        const char* name;     // full name
        const char* reading;  // the name's
        const char* company;  // the company's
    };
    // A reading made of parts is joined as last, middle and first name with a space between,
    // whatever the order of the lines. X-PHONETIC wins over SORT-STRING where a card has both, and
    // a card without a reading gives an empty one rather than a copy of the name.
    const Case cases[] = {
        {"2.1, SOUND;X-IRMC-N in Shift_JIS", Corpus("android-v21_japanese_1.vcf"), "安藤ロイド", "ｱﾝﾄﾞｳﾛｲﾄﾞ", ""},
        {"2.1, X-IRMC-N in two parts", Corpus("android-v21_japanese_2.vcf"), "安藤 ロイド 1", "ｱﾝﾄﾞｳ ﾛｲﾄﾞ1", ""},
        {"4.0, SORT-AS of N and ORG", Corpus("android-v40_sort_as.vcf"), "安藤 ロイド", "あんどう ろいど",
         "ぐーぐる"},
        {"3.0, a Shift_JIS name without a reading", Corpus("android-v30_japanese.vcf"), "伊能 圭一 伊予", "", ""},
        {"3.0, X-PHONETIC names", Corpus("ezvcard-John_Doe_GMAIL.vcf"), "Mr. John Richter, James Doe Sr.", "Dow Jon",
         ""},
        {"2.1, SORT-STRING", Corpus("ezvcard-John_Doe_LOTUS_NOTES.vcf"), "Mr. Doe John I Johny", "JOHN", ""},
        {"3.0, X-PHONETIC with a middle part and the company's",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:山田 太郎\r\nN:山田;太郎;;;\r\nORG:山田商事\r\n"
         "X-PHONETIC-FIRST-NAME:たろう\r\nX-PHONETIC-MIDDLE-NAME:ジョン\r\nX-PHONETIC-LAST-NAME:やまだ\r\n"
         "X-PHONETIC-ORG:やまだしょうじ\r\nEND:VCARD\r\n",
         "山田 太郎", "やまだ ジョン たろう", "やまだしょうじ"},
        {"3.0, X-PHONETIC before SORT-STRING",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nX-PHONETIC-LAST-NAME:ｱ\r\nSORT-STRING:ｲ\r\nEND:VCARD\r\n", "A",
         "ｱ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Values v;
        std::string error;
        ASSERT_TRUE(ReadRecord(kContacts, c.text, &v, &error)) << error;
        // Expected texts go through Acp() because the values are compared as code page bytes.
        EXPECT_EQ(v["FullName"].text, Acp(c.name));
        EXPECT_EQ(v["NameReading"].text, Acp(c.reading));
        EXPECT_EQ(v["CompanyReading"].text, Acp(c.company));
    }
}

// The lines of a card but those of the named properties (by their start).
std::string LinesBut(const std::string& text, std::initializer_list<const char*> names) {
    std::string out;
    std::istringstream in(text);
    bool skipping = false;
    // getline() takes off the "\n" alone, so a "\r" stays on the line and the output keeps the
    // text's own line breaks.
    for (std::string line; std::getline(in, line);) {
        // A fold belongs to the line before it, so it is dropped with a skipped property and kept
        // with any other. This has to come before skipping is reset.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && skipping) continue;  // a fold
        skipping = false;
        for (const char* n : names)
            if (line.rfind(n, 0) == 0) skipping = true;
        if (!skipping) out += line + "\n";
    }
    return out;
}

// A reading from the other side goes into every property of the card that
// holds one; a card without one gets the X-PHONETIC properties. Every other
// line stays as it was.
TEST_F(Readings, WrittenIntoTheCardsOwnProperties) {
    // readBack is needed where the written forms differ. In the SORT-STRING case the reading has a
    // wide space: the X-PHONETIC lines are split at it, SORT-STRING keeps it, and reading the card
    // again joins the parts with a plain space.
    struct Case {
        std::string what, text;
        const char* reading;
        const char* company;
        std::vector<std::string> lines;  // the reading lines now in the card
        const char* readBack = nullptr;  // the name's reading read back, when it reads otherwise
    };
    // One word goes to the last name, two to last and first, and of three the second is the middle
    // name. The cases also cover what must disappear: the middle name when the new reading has two
    // parts, and every reading line when both readings are empty. In the SORT-AS case the ORG
    // keeps the reading of its second part, as just the company's is replaced.
    const Case cases[] = {
        {"none before", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Sato\r\nORG:Sato Ltd\r\nEND:VCARD\r\n", "ｻﾄｳ ﾊﾅｺ", "ｻﾄｳｼｮｳｼﾞ",
         {"X-PHONETIC-LAST-NAME:ｻﾄｳ", "X-PHONETIC-FIRST-NAME:ﾊﾅｺ", "X-PHONETIC-ORG:ｻﾄｳｼｮｳｼﾞ"}},
        {"X-PHONETIC and SORT-STRING kept in step",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Sato\r\nX-PHONETIC-LAST-NAME:さとう\r\nX-PHONETIC-FIRST-NAME:はなこ\r\n"
         "SORT-STRING:さとう はなこ\r\nEND:VCARD\r\n",
         "ｽｽﾞｷ　ｲﾁﾛｳ", "",
         {"X-PHONETIC-LAST-NAME:ｽｽﾞｷ", "X-PHONETIC-FIRST-NAME:ｲﾁﾛｳ", "SORT-STRING:ｽｽﾞｷ　ｲﾁﾛｳ"}, "ｽｽﾞｷ ｲﾁﾛｳ"},
        {"a middle part", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:M\r\nX-PHONETIC-MIDDLE-NAME:ｼﾞｮﾝ\r\nEND:VCARD\r\n",
         "ﾔﾏﾀﾞ ｼﾞｮﾝ ﾀﾛｳ", "",
         {"X-PHONETIC-MIDDLE-NAME:ｼﾞｮﾝ", "X-PHONETIC-LAST-NAME:ﾔﾏﾀﾞ", "X-PHONETIC-FIRST-NAME:ﾀﾛｳ"}},
        {"a middle part that goes",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:M\r\nX-PHONETIC-LAST-NAME:A\r\nX-PHONETIC-MIDDLE-NAME:B\r\n"
         "X-PHONETIC-FIRST-NAME:C\r\nEND:VCARD\r\n",
         "ﾔﾏﾀﾞ ﾀﾛｳ", "", {"X-PHONETIC-LAST-NAME:ﾔﾏﾀﾞ", "X-PHONETIC-FIRST-NAME:ﾀﾛｳ"}},
        {"cleared", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:C\r\nX-PHONETIC-LAST-NAME:A\r\nX-PHONETIC-ORG:B\r\nEND:VCARD\r\n",
         "", "", {}},
        {"SORT-AS of a 4.0 card, in its one-value form", Corpus("android-v40_sort_as.vcf"), "ｽｽﾞｷ ｲﾁﾛｳ", "ｱﾙﾌｧ",
         {"N;SORT-AS=\"ｽｽﾞｷ;ｲﾁﾛｳ\":安藤;ロイド;;;", "ORG;TYPE=WORK;SORT-AS=\"ｱﾙﾌｧ;けんさくぶもん\":グーグル;検索部門"}},
        {"SORT-AS in its list form",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:R\r\nN;SORT-AS=\"Harten,Rene\":van der Harten;Rene;;;\r\nEND:VCARD\r\n",
         "ﾊﾙﾃﾝ", "", {"N;SORT-AS=ﾊﾙﾃﾝ:van der Harten;Rene;;;"}},
        {"2.1 X-IRMC-N", Corpus("android-v21_japanese_2.vcf"), "ｽｽﾞｷ ｲﾁﾛｳ", "",
         {"SOUND;X-IRMC-N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=EF=BD=BD=EF=BD=BD=EF=BE=9E=EF=BD=B7;=EF=BD=B2=EF=BE="
          "81=EF=BE=9B=EF=BD=B3;;;"}},
    };
    // N and ORG are listed with their SORT-AS parameter, so a plain N or ORG line still counts
    // among those that must not change.
    const auto readingLines = {"X-PHONETIC-", "SORT-STRING", "SOUND", "N;SORT-AS", "ORG;TYPE=WORK;SORT-AS"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Values v;
        std::string error;
        ASSERT_TRUE(ReadRecord(kContacts, c.text, &v, &error)) << error;
        // Both readings are set in each case, so an empty company here also tests that one already
        // in the card is cleared.
        v["NameReading"].text = Acp(c.reading);
        v["CompanyReading"].text = Acp(c.company);
        const std::string written = WriteRecord(kContacts, c.text, v, "x");
        // Compares the card before and after without its reading lines, which shows that the rest
        // is byte for byte the same and in the same order.
        EXPECT_EQ(LinesBut(written, readingLines), LinesBut(c.text, readingLines)) << written;
        // The corpus files may use either line break, and the searches below have to match the one
        // in the card.
        const std::string eol = c.text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        std::string flat = written;  // unfolded
        // Folds are undone first, because a long quoted-printable or SORT-AS line may be broken
        // anywhere and would not be found whole.
        for (size_t at; (at = flat.find(eol + " ")) != std::string::npos;) flat.erase(at, eol.size() + 1);
        for (const std::string& line : c.lines)
            EXPECT_NE(flat.find(line + eol), std::string::npos) << line << "\n" << written;
        // No other reading line is left.
        const auto count = [](const std::string& text, const std::string& name) {
            // The name is searched for with the line break before it, so it counts at the start of
            // a line and not within a value.
            size_t n = 0;
            for (size_t at = 0; (at = text.find("\n" + name, at)) != std::string::npos; ++at) ++n;
            return n;
        };
        // As many lines of each kind as the case lists, no more: an old reading left beside the
        // new one would pass the search above but fail here.
        for (const char* name : {"X-PHONETIC-", "SORT-STRING", "SOUND"}) {
            size_t expected = 0;
            for (const std::string& l : c.lines) expected += l.rfind(name, 0) == 0 ? 1 : 0;
            EXPECT_EQ(count(flat, name), expected) << name << "\n" << written;
        }
        Values again;
        ASSERT_TRUE(ReadRecord(kContacts, written, &again, &error)) << error;
        // Without a readBack the reading must come back exactly as it was set.
        EXPECT_EQ(again["NameReading"].text, c.readBack ? Acp(c.readBack) : v["NameReading"].text) << written;
        EXPECT_EQ(again["CompanyReading"].text, v["CompanyReading"].text) << written;
    }
}

// A reading that comes back from the hand-held as the PC's reading in
// the hand-held's form (katakana for hiragana, half-width, cut at eight
// characters, without kanji) is the PC's: the card is not written.
TEST_F(Readings, TheHandHeldsFormOfTheSameReadingLeavesTheCard) {
    // same says whether the card must stay as it is when incoming arrives in place of the reading
    // pc.
    struct Case {
        const char* pc;
        const char* incoming;
        bool same;
    };
    // Kanji are left out but the space after them stays, hence " ﾀﾛｳ". "Dart-mow" is exactly the
    // first eight characters and counts as the same; "Dart-mo" has seven, which the cut does not
    // explain, so it is a change. The voicing mark matters too: ﾀﾞﾙ and ﾀﾙ are different readings.
    // An empty reading clears the one in the card.
    const Case cases[] = {
        {"まるたん", "ﾏﾙﾀﾝ", true},
        {"マルタン", "ﾏﾙﾀﾝ", true},
        {"ガパヴ", "ｶﾞﾊﾟｳﾞ", true},
        {"Ｍａｒｔｉｎ", "Martin", true},
        {"山田 たろう", " ﾀﾛｳ", true},
        {"Dart-mowth Grregg", "Dart-mow", true},
        {"Dart-mowth Grregg", "Dart-mo", false},
        {"ﾏﾙﾀﾝ", "ﾃﾞｭﾎﾟﾝ", false},
        {"ﾀﾞﾙ", "ﾀﾙ", false},
        {"ﾀﾛｳ", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pc) + " / " + c.incoming);
        const std::string text =
            std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:R\r\nX-PHONETIC-LAST-NAME:") + c.pc + "\r\nEND:VCARD\r\n";
        Values v;
        std::string error;
        ASSERT_TRUE(ReadRecord(kContacts, text, &v, &error)) << error;
        v["NameReading"].text = Acp(c.incoming);
        // Compares the whole text, so "the same" means that not a byte of the card changes, not
        // merely that the reading is equivalent.
        EXPECT_EQ(WriteRecord(kContacts, text, v, "x") == text, c.same);
    }
}

}  // namespace
