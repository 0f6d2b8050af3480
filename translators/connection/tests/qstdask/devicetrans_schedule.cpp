// The to-do list's and the schedule's translators against the simulated
// device, and the dates the device cannot keep (a part of the device
// translators' test program).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "devicetrans_fixture.h"
#include "fixture.h"
#include "plat/paths.h"
#include "qsutil/attachment.h"
#include "stethix/stethix.h"
#include "win/files.h"
#include "plat/ui.h"
#include "devsim/device.h"
#include "devsim/store.h"
#include "qstdask/devicetrans.h"

namespace {

using namespace devicetrans_test;

using ToDo = Translator<CRTlvDaskTransTask, 3>;

// A field value as the engine would hand it over. The string's characters live in `text`, and the
// pointer in `value` is set when a reader hands the field out: copying a TypedValue gives the text
// a new address, so a pointer set at construction would still refer to the old object.
struct TypedValue {
    RFIELDTYPE type;
    tagRFIELD value;
    std::string text;
};

// Field reader for IsOkToSetRecord over a map passed as the opaque parameter. A field missing from
// the map is still a success: `mapped` turns 0 and value and type stay untouched. What it hands
// out points into the map, which must therefore outlive the check.
RRETURNCODE ReadTyped(void* param, const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& mapped) {
    auto* fields = static_cast<std::map<std::string, TypedValue>*>(param);
    const auto it = fields->find(fieldId);
    mapped = it != fields->end();
    if (mapped) {
        if (it->second.type == RFT_STRING) it->second.value.pszVal = it->second.text.data();
        value = &it->second.value;
        type = it->second.type;
    }
    return RRET_SUCCESS;
}

// Dates are COleDateTime doubles: the whole part counts days and the fraction is the time of day,
// so adding 1 gives the next day.
TypedValue Date(double d) { return {RFT_DATE, {.date = d}, {}}; }
TypedValue Flag(int v) { return {RFT_BOOL, {.lVal = v}, {}}; }
// A memo of exactly n letters, for the length limit: 1024 passes the checks and 1025 draws a
// warning.
TypedValue Memo(size_t n) { return {RFT_STRING, {}, std::string(n, 'm')}; }

// Runs the to-do's record check over field sets that each break at most one rule, so that a
// warning can be put down to one cause: no start date, a completion date past the device's years,
// a completion date without the completed flag, or a memo one letter too long.
TEST_F(ToDo, RecordChecks) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, y2155 = COleDateTime(2155, 1, 1, 0, 0, 0).m_dt;
    struct Case {
        std::map<std::string, TypedValue> fields;
        RRETURNCODE result;
        std::vector<std::string> warnings;
    } cases[] = {
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(1024)}}, RRET_SUCCESS, {}},
        {{{"S_DESCRIPTION3", Memo(3)}}, RRET_RECORD_WARNING, {"512"}},
        {{{"S_START_DATE", Date(day)}, {"S_COMPLETED", Flag(1)}, {"S_COMPLETION_DATE", Date(y2155)},
          {"S_DESCRIPTION3", Memo(3)}},
         RRET_RECORD_WARNING,
         {"515"}},
        {{{"S_START_DATE", Date(day)}, {"S_COMPLETION_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(3)}},
         RRET_RECORD_WARNING,
         {"516"}},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(1025)}}, RRET_RECORD_WARNING, {"517"}},
    };
    // Mode 1 opens no database, which is enough here because the checks work on the fields the
    // reader supplies.
    ASSERT_EQ(t->Open(1, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    for (Case& c : cases) {
        // Starts at 5, neither of the two expected answers, so a check that forgets to set the
        // flag fails the comparison below.
        int ok = 5;
        EXPECT_EQ(t->IsOkToSetRecord("1", &ReadTyped, &c.fields, ok), c.result);
        EXPECT_EQ(ok, c.result == RRET_SUCCESS ? 1 : 0);
        // Asking for the first warning again and again ends because each call takes the message it
        // returns off the list. Emptying the list also keeps one case's warnings out of the next
        // case's count.
        std::vector<std::string> warnings;
        CString text;
        while (t->GetFirstWarningMessage(text) == 0) warnings.push_back(std::string(static_cast<const char*>(text)));
        EXPECT_EQ(warnings.size(), c.warnings.size());
    }
}

// Start, due and completion are three different days (2, 9 and 8 May), so a translator that mixed
// up two of the fields would be caught.
TEST_F(ToDo, StartAndCompletionDatesComeBack) {
    const std::map<std::string, std::string> back =
        RoundTrip(*t, context,
                  {{"S_DESCRIPTION3", Text("Paint the fence")}, {"S_START_DATE", DateOn(2024, 5, 2)},
                   {"S_END_DATE", DateOn(2024, 5, 9)}, {"S_COMPLETION_DATE", DateOn(2024, 5, 8)},
                   {"S_COMPLETED", {RFT_BOOL, {.lVal = 1}, {}}}});
    EXPECT_EQ(back.at("S_START_DATE"), "20240502");
    EXPECT_EQ(back.at("S_END_DATE"), "20240509");
    EXPECT_EQ(back.at("S_COMPLETION_DATE"), "20240508");
    EXPECT_EQ(back.at("S_COMPLETED"), "1");
}

// A to-do written without dates and without a memo: no date is invented
// on the device, and the memo's placeholder reads as no memo.
TEST_F(ToDo, RecordsAreCompletedBeforeTheyAreWritten) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    // The write sequence is AddNewRecord, SetField, UpdateRecord, then BatchUpdate, which sends
    // the queued records and registers their ids. Only the completed flag is set, so the other
    // fields asked for below were filled in by the translator.
    ASSERT_EQ(t->AddNewRecord(""), 0);
    tagRFIELD v{};
    v.lVal = 1;
    ASSERT_EQ(t->SetField("S_COMPLETED", RFT_BOOL, &v), 0);
    CString id, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    // Each registered pair holds the id the engine knew the record by and the id it has now; the
    // second one finds the record again.
    ASSERT_EQ(reg.updated.size(), 1u);
    ASSERT_EQ(t->GoToRecord(reg.updated[0].second.c_str()), 0);
    RFIELDTYPE type = RFT_BOOL;
    ASSERT_EQ(t->GetField("S_COMPLETED", type, v), 0);
    EXPECT_EQ(v.lVal, 1);
    // A date left out has to read as QS_NO_DATE, not as zero, which would be a real day in this
    // date format.
    for (const char* date : {"S_START_DATE", "S_END_DATE", "S_COMPLETION_DATE"}) {
        type = RFT_DATE;
        ASSERT_EQ(t->GetField(date, type, v), 0);
        EXPECT_EQ(v.date, QS_NO_DATE) << date;
    }
    type = RFT_STRING;
    ASSERT_EQ(t->GetField("S_DESCRIPTION3", type, v), 0);
    EXPECT_STREQ(v.pszVal, "") << "the device's \"<No Text>\" reads as no text";
    // The caller owns a text that GetField returns and gives it back through FreeQuenString. Dates
    // and flags are held in the value itself and need no release.
    FreeQuenString(v.pszVal);
    // Looks at the stored bytes past the translator, because reading through the translator turns
    // the placeholder into an empty text and would hide what was written.
    const std::string held = OnDevice([](devsim::Device& d) {
        devsim::Database data;
        d.ReadDatabase(6, data);
        const devsim::Schema& schema = *devsim::FindSchema(6);
        std::string out;
        // Walks the schema, so the output follows the schema's field order and not the order of
        // the tags in the condition. With no records the loop does not run and the text stays
        // empty. The record looked at is the last one in the database.
        for (size_t i = 0; i < schema.fields.size() && !data.records.empty(); ++i)
            if (schema.fields[i].tag == "STDT" || schema.fields[i].tag == "DUDT" || schema.fields[i].tag == "CPDT" ||
                schema.fields[i].tag == "TITL")
                out += schema.fields[i].tag + "=" +
                       std::string(data.records.back().fields[i].begin(), data.records.back().fields[i].end()) + ";";
        return out;
    });
    // The three dates are stored with no bytes at all, which is a different form from the
    // five-byte empty date that Unpacked recognises further down.
    EXPECT_EQ(held, "TITL=<No Text>;DUDT=;STDT=;CPDT=;");
}

}  // namespace

namespace {

using Schedule = Translator<CRTlvDaskTransCal, 2>;

// DatabaseOf picks database 1 for an event within one day and 2 for one that runs over several,
// and may rewrite the end it is given. An end on 1 January 2155 is replaced by QS_NO_DATE, which
// leaves a one-day event for database 1, while an end in 2100 is kept and goes to 2. An end before
// the start stays as it is and counts as one day.
TEST(ScheduleRule, DatabaseOfAnEvent) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, next = day + 1;
    const double y2100 = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt, y2155 = COleDateTime(2155, 1, 1, 0, 0, 0).m_dt;
    struct Case {
        double start, end;
        win::DWORD db;
        double endAfter;
    } cases[] = {{day, QS_NO_DATE, 1, QS_NO_DATE}, {day, day, 1, day}, {day, next, 2, next},
                 {next, day, 1, next},             {day, y2100, 2, y2100}, {day, y2155, 1, QS_NO_DATE},
                 {QS_NO_DATE, day, 1, QS_NO_DATE}};  // no start: no later end
    for (const Case& c : cases) {
        // A copy, because DatabaseOf takes the end by reference and the case table has to keep its
        // input.
        double end = c.end;
        EXPECT_EQ(CRTlvDaskTransCal::DatabaseOf(c.start, end), c.db);
        EXPECT_EQ(end, c.endAfter);
    }
}

// Follows two new events into their databases, then stretches the one-day event so that it has to
// change database. A move is a write of a new copy followed by the removal of the old one, so the
// event gets a new id.
TEST_F(Schedule, EventsGoToTheirDatabaseAndMove) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
    auto add = [&](double start, double end) {
        EXPECT_EQ(t->AddNewRecord(""), 0);
        tagRFIELD v{};
        v.date = start;
        EXPECT_EQ(t->SetField("S_START_DATE", RFT_DATE, &v), 0);
        v.date = end;
        EXPECT_EQ(t->SetField("S_END_DATE", RFT_DATE, &v), 0);
        CString id, info;
        EXPECT_EQ(t->UpdateRecord(id, info), 0);
    };
    add(day, day);
    add(day, day + 1);
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 2u);
    // Ids are decimal texts. Those of database 2 have 0x10000000 added, so that equal record
    // numbers in the two databases stay distinct: record 5 there is told as 268435461. The
    // registrations are expected in the order the events were added.
    const win::DWORD oneDay = std::stoul(reg.updated[0].second), twoDays = std::stoul(reg.updated[1].second);
    EXPECT_LT(oneDay, 0x10000000u);
    EXPECT_GE(twoDays, 0x10000000u) << "the extended schedule carries the id offset";

    // Editing the one-day event to span two days moves it.
    ASSERT_EQ(t->EditRecord(reg.updated[0].second.c_str()), 0);
    tagRFIELD v{};
    v.date = day;
    ASSERT_EQ(t->SetField("S_START_DATE", RFT_DATE, &v), 0);
    v.date = day + 2;
    ASSERT_EQ(t->SetField("S_END_DATE", RFT_DATE, &v), 0);
    // An edit passes the id it started from to UpdateRecord, where a new record passes an empty
    // one.
    CString id = reg.updated[0].second.c_str(), info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    // UpdateRecord has only queued the move at this point. Removing the old record already here
    // would lose the event if the batch then failed.
    ASSERT_EQ(t->GoToRecord(reg.updated[0].second.c_str()), 0) << "kept until the new copy is written";
    Registrations moved;
    ASSERT_EQ(t->BatchUpdate(&moved), 0);
    ASSERT_EQ(moved.updated.size(), 1u);
    EXPECT_EQ(moved.updated[0].first, reg.updated[0].second) << "told under the id the engine knows";
    EXPECT_GE(std::stoul(moved.updated[0].second), 0x10000000u);
    EXPECT_NE(t->GoToRecord(reg.updated[0].second.c_str()), 0) << "the old copy is gone";
    // Fetches the message that the failed lookup may have left, so it does not linger in the
    // translator; its text is of no interest.
    t->GetFirstErrorMessage(info);
}

// How many live records of the schedule databases hold the description.
int CountOnDevice(devsim::Simulator& sim, const std::string& memo) {
    // Both databases are searched, so an event left behind in one and written again in the other
    // counts as 2, and an event lost on the way counts as 0.
    int count = 0;
    sim.Configure([&](devsim::Device& d) {
        for (uint8_t db : {1, 2}) {
            devsim::Database data;
            // A failed assertion here leaves just the lambda; the caller then gets the count
            // reached so far, along with the recorded test failure.
            ASSERT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Schema* schema = devsim::FindSchema(db);
            // The memo's position is looked up by its tag in each database's own schema. If the
            // tag were missing, the index would equal the number of fields and the bounds test
            // below would skip the record.
            size_t at = 0;
            while (at < schema->fields.size() && schema->fields[at].tag != "MEMO") ++at;
            // Deleted records can still be listed, with a mark, and must not count as copies.
            for (const devsim::Record& r : data.records)
                if (!r.Deleted() && at < r.fields.size() && std::string(r.fields[at].begin(), r.fields[at].end()) == memo)
                    ++count;
        }
    });
    return count;
}

// Writes an event (a new one, or the one with the id) from the day to
// `end` with the description; the result and the id the write gave.
std::pair<RRETURNCODE, std::string> WriteEvent(CRTlvDaskTransCal& t, const char* id, const char* memo, double day,
                                               double end) {
    // A null id asks for a new record. These are expectations and not assertions because gtest's
    // fatal assertions need a function that returns void.
    EXPECT_EQ(id ? t.EditRecord(id) : t.AddNewRecord(""), 0);
    tagRFIELD v{};
    v.date = day;
    EXPECT_EQ(t.SetField("S_START_DATE", RFT_DATE, &v), 0);
    v.date = end;
    EXPECT_EQ(t.SetField("S_END_DATE", RFT_DATE, &v), 0);
    // The field's pointer is not const, hence the cast; the memo passed in has to stay valid
    // through the SetField call.
    v.pszVal = const_cast<char*>(memo);
    EXPECT_EQ(t.SetField("S_DESCRIPTION4", RFT_STRING, &v), 0);
    // UpdateRecord may replace the id. A caller in single-record mode takes the new id from here,
    // while a batch caller reads it from its registrations.
    CString written = id ? id : "", info;
    const RRETURNCODE rc = t.UpdateRecord(written, info);
    return {rc, std::string(static_cast<const char*>(written))};
}

// Runs in a row: an event is written; a later run moves it to the other
// database and that write fails; the next run writes something else. The
// event is still on the device, once; a run that moves it for good leaves
// it once in its new database.
TEST_F(Schedule, AFailedMoveKeepsTheRecordAcrossRuns) {
    // The runs share one translator, and each ends with Close, so anything a failed run left
    // pending inside the translator would show up in the next run. The count on the device is
    // taken after every run.
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
    // Mode 3 is a full synchronisation and mode 4 a normal one; the first run is full and the
    // later ones are normal.
    auto open = [&](int mode) {
        return t->Open(mode, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context);
    };
    auto write = [&](const char* id, const char* memo, double end) {
        EXPECT_EQ(WriteEvent(*t, id, memo, day, end).first, 0);
    };

    ASSERT_EQ(open(3), 0);
    write(nullptr, "Design review", day);
    Registrations first;
    ASSERT_EQ(t->BatchUpdate(&first), 0);
    ASSERT_EQ(first.updated.size(), 1u);
    // The id in database 1. It stays usable through the failed run because the old copy is not
    // removed, and the last run edits the event under it again.
    const std::string id = first.updated[0].second;
    ASSERT_EQ(t->Close(0), 0);
    ASSERT_EQ(CountOnDevice(*sim, "Design review"), 1);

    // The move's write is refused.
    ASSERT_EQ(open(4), 0);
    write(id.c_str(), "Design review", day + 1);
    // The refusal is set after the edit was queued and before BatchUpdate, which is the call that
    // sends it.
    sim->Inject(devsim::Fault("RDW", devsim::Fault::Action::Refuse, 1));
    Registrations failed;
    EXPECT_NE(t->BatchUpdate(&failed), 0);
    // A refused write must not be registered, or the engine would go on with an id that has no
    // record on the device.
    EXPECT_TRUE(failed.updated.empty());
    ASSERT_EQ(t->Close(0), 0);
    // Without this the refusal could also reach the later runs, which are meant to succeed.
    sim->ClearFaults();
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);

    // A later run that writes something else.
    ASSERT_EQ(open(4), 0);
    write(nullptr, "Lunch", day);
    Registrations later;
    ASSERT_EQ(t->BatchUpdate(&later), 0);
    ASSERT_EQ(t->Close(0), 0);
    // Shows that a removal planned by the failed move does not outlive its run: this batch
    // succeeds, and that success must not be taken as leave to delete the old event.
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1) << "the only copy survives";
    EXPECT_EQ(CountOnDevice(*sim, "Lunch"), 1);

    // The move done for good.
    ASSERT_EQ(open(4), 0);
    write(id.c_str(), "Design review", day + 1);
    Registrations moved;
    ASSERT_EQ(t->BatchUpdate(&moved), 0);
    ASSERT_EQ(moved.updated.size(), 1u);
    EXPECT_GE(std::stoul(moved.updated[0].second), 0x10000000u);
    ASSERT_EQ(t->Close(0), 0);
    // The new id shows the event in database 2, and a count of one shows that the copy in database
    // 1 went with the move.
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);
}

// One record at a time (one-way transfer): a refused write keeps the old
// copy, and the next successful write does not take it.
TEST_F(Schedule, AFailedSingleMoveKeepsTheRecord) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    // In this mode UpdateRecord writes to the device at once, and no BatchUpdate follows. The id
    // and the result therefore come straight from WriteEvent.
    t->m_eTransferMode = 2;
    auto write = [&](const char* id, const char* memo, double end) { return WriteEvent(*t, id, memo, day, end); };
    const auto [added, id] = write(nullptr, "Design review", day);
    ASSERT_EQ(added, 0);
    // Set before the edit here, unlike in the batch test, because the write happens inside
    // UpdateRecord.
    sim->Inject(devsim::Fault("RDW", devsim::Fault::Action::Refuse, 1));
    EXPECT_NE(write(id.c_str(), "Design review", day + 1).first, 0);
    sim->ClearFaults();
    // A successful write right after the failure, in the same opening, would trigger the old
    // copy's removal if the failed move had left it pending.
    EXPECT_EQ(write(nullptr, "Lunch", day).first, 0);
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);
    EXPECT_EQ(CountOnDevice(*sim, "Lunch"), 1);
}

// The schedule's record check is stricter than the to-do's in one point: a missing start is a
// failure and not a warning, because an event cannot be stored without one. An empty memo draws a
// warning, as does one of 1025 letters.
TEST_F(Schedule, RecordChecks) {
    ASSERT_EQ(t->Open(1, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, y2155 = COleDateTime(2155, 1, 1, 0, 0, 0).m_dt;
    // Times are fractions of a day, so 10:00 is 10/24, about 0.417. The end time lies before the
    // start time on purpose.
    const TypedValue ten{RFT_TIME, {.date = 10.0 / 24}, {}}, nine{RFT_TIME, {.date = 9.0 / 24}, {}};
    // The last case pairs an end in 2155 with an end time before the start time and expects one
    // warning, not two: the end is dropped together with its time, so there are no times left to
    // compare.
    struct Case {
        std::map<std::string, TypedValue> fields;
        RRETURNCODE result;
        size_t warnings;
    } cases[] = {
        {{{"S_DESCRIPTION4", Memo(3)}}, RRET_FAILURE, 0},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION4", Memo(1024)}}, RRET_SUCCESS, 0},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION4", Memo(1025)}}, RRET_RECORD_WARNING, 1},
        {{{"S_START_DATE", Date(day)}, {"S_END_DATE", Date(day - 1)}, {"S_DESCRIPTION4", Memo(3)}},
         RRET_RECORD_WARNING, 1},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION4", Memo(0)}}, RRET_RECORD_WARNING, 1},
        // Times are checked only for an event that ends on its start date.
        {{{"S_START_DATE", Date(day)}, {"S_START_TIME", ten}, {"S_END_TIME", nine}, {"S_DESCRIPTION4", Memo(3)}},
         RRET_RECORD_WARNING, 1},
        {{{"S_START_DATE", Date(day)}, {"S_END_DATE", Date(day + 1)}, {"S_START_TIME", ten}, {"S_END_TIME", nine},
          {"S_DESCRIPTION4", Memo(3)}},
         RRET_SUCCESS, 0},
        {{{"S_START_DATE", Date(day)}, {"S_END_DATE", Date(y2155)}, {"S_START_TIME", ten}, {"S_END_TIME", nine},
          {"S_DESCRIPTION4", Memo(3)}},
         RRET_RECORD_WARNING, 1},
    };
    for (Case& c : cases) {
        int ok = 5;
        EXPECT_EQ(t->IsOkToSetRecord("1", &ReadTyped, &c.fields, ok), c.result);
        EXPECT_EQ(ok, c.result == RRET_SUCCESS ? 1 : 0);
        size_t warnings = 0;
        CString text;
        while (t->GetFirstWarningMessage(text) == 0) ++warnings;
        // The pointer difference prints the index of the failing case, as the cases have no names.
        EXPECT_EQ(warnings, c.warnings) << (&c - cases);
        // Takes away the error left by the case that fails outright, so it does not stay for the
        // next case.
        t->GetFirstErrorMessage(text);
    }
}

// ---- Dates at the edges of what the device keeps: every date of its
// records holds the years 1901 to 2154.

// The engine's record for its field-read callback, by field id.
std::map<std::string, TypedValue> g_engineRecord;
// Does the same as ReadTyped, but this callback has no parameter to carry the record, which is why
// the record is a global. It must be filled before the check and left alone until the check
// returns.
RRETURNCODE ReadEngineField(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& found) {
    const auto it = g_engineRecord.find(fieldId);
    found = it != g_engineRecord.end();
    if (found) {
        if (it->second.type == RFT_STRING) it->second.value.pszVal = it->second.text.data();
        value = &it->second.value;
        type = it->second.type;
    }
    return RRET_SUCCESS;
}

TypedValue Day(int y, int m, int d) { return Date(COleDateTime(y, m, d, 0, 0, 0).m_dt); }
// 30 December 1899 is day zero of the date format, so the value is a bare fraction: At(22, 0)
// gives 22/24, about 0.917, with no date in it.
TypedValue At(int h, int mi) { return {RFT_TIME, {.date = COleDateTime(1899, 12, 30, h, mi, 0).m_dt}, {}}; }
TypedValue Named(const char* text) { return {RFT_STRING, {}, text}; }
std::string DayOf(double date) { return static_cast<const char*>(COleDateTime(date).Format("%Y-%m-%d")); }

// A packed device date as "yyyymmdd", with " hh:mm" when it holds a time;
// "" when it is empty.
std::string Unpacked(const std::vector<uint8_t>& v) {
    // The fields are packed across byte borders, and the first byte is not used here. 30 December
    // 2154 22:00 has the bytes 80 F5 EC 0F after it: the day is F5 >> 3 = 30, the hour (5 << 2) |
    // 2 = 22, the month C = 12 and the year (F << 4) | E = 254, counted from 1900. Any other
    // length than five reads as empty.
    if (v.size() != 5) return "";
    const int mi = v[1] & 0x3F, h = ((v[2] & 7) << 2) | (v[1] >> 6), d = v[2] >> 3, m = v[3] & 0x0F,
              y = (v[4] << 4) | (v[3] >> 4);
    // Day 0, month 15 and year 255 together mark an empty date; none of them could be part of a
    // real one on this device.
    if (d == 0 && m == 15 && y == 255) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", 1900 + y, m, d);
    std::string out = text;
    // The hour has five bits, and 31, which no clock shows, stands for a date without a time.
    if (h != 31) {
        std::snprintf(text, sizeof text, " %02d:%02d", h, mi);
        out += text;
    }
    return out;
}

// What became of one record of the PC: the record check's result and
// messages (their ids), the write's result, the fields the device holds
// (by tag), and the record as the translator reads it back.
struct Crossed {
    // When the record was not written, `id`, `held` and `read` stay empty. A record written
    // without one of its dates has that tag in `held` with an empty text, so the two outcomes can
    // be told apart.
    RRETURNCODE checked = RRET_SUCCESS, written = RRET_SUCCESS;
    std::vector<std::string> told;
    std::map<std::string, std::string> held, read;
    std::string id;  // the record's id, when written
};

// Checks and writes a new record of the fields (a new synchronisation);
// db is the device database of a translator with one.
Crossed Cross(CRTlvDaskDeviceTrans& t, void* context, devsim::Simulator& sim, std::map<std::string, TypedValue> fields,
              uint8_t db, std::initializer_list<const char*> tags) {
    // Sends one record through a whole run: the check, the write, a look at the stored bytes and a
    // read through the translator. The fields are taken by value because their string pointers are
    // set along the way.
    Crossed c;
    g_engineRecord = fields;
    int fatal = 1;
    c.checked = t.ValidateRecord("x", &ReadEngineField, fatal);
    // Despite its name, the flag comes back as 1 for a record that may be written and 0 otherwise.
    EXPECT_EQ(fatal, c.checked == RRET_SUCCESS ? 1 : 0);
    CString text;
    // Takes errors first and then warnings until both lists are empty, keeping the first four
    // characters of each, such as "#592". This runs before the write, so `told` holds what the
    // check said and nothing else.
    while (t.GetFirstErrorMessage(text) == 0 || t.GetFirstWarningMessage(text) == 0)
        c.told.push_back(std::string(text).substr(0, 4));
    EXPECT_EQ(t.Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    EXPECT_EQ(t.AddNewRecord(""), 0);
    for (auto& [id, value] : fields) {
        if (value.type == RFT_STRING) value.value.pszVal = value.text.data();
        EXPECT_EQ(t.SetField(id.c_str(), value.type, &value.value), 0) << id;
    }
    CString written, info;
    c.written = t.UpdateRecord(written, info);
    // Drops the errors a refused write leaves; the check has already told the same problem.
    while (t.GetFirstErrorMessage(text) == 0) {}
    Registrations reg;
    // The batch has to succeed even when UpdateRecord refused the record. It then has nothing to
    // register, and the block below is skipped.
    EXPECT_EQ(t.BatchUpdate(&reg), 0);
    if (reg.updated.size() == 1) {
        c.id = reg.updated[0].second;
        const uint32_t pcId = static_cast<uint32_t>(std::stoul(c.id));
        // Zero for db means the schedule, whose database follows from the id: 0x10000000 and above
        // is database 2, anything lower is 1. The offset is masked off again below to find the
        // device's own record number.
        const uint8_t in = db ? db : pcId >= 0x10000000 ? 2 : 1;
        sim.Configure([&](devsim::Device& d) {
            devsim::Database data;
            ASSERT_EQ(d.ReadDatabase(in, data), 0);
            const devsim::Schema& schema = *devsim::FindSchema(in);
            for (const devsim::Record& r : data.records)
                for (size_t i = 0; r.id == (pcId & 0x0FFFFFFF) && i < schema.fields.size(); ++i)
                    for (const char* tag : tags)
                        if (schema.fields[i].tag == tag)
                            c.held[tag] = tag == std::string("CMPL") ? std::to_string(r.fields[i].empty() ? 0 : r.fields[i][0])
                                                                     : Unpacked(r.fields[i]);
        });
        EXPECT_EQ(t.GoToRecord(c.id.c_str()), 0);
        for (const auto& [id, value] : fields) {
            // Texts are left out of the comparison, which also spares releasing them.
            if (value.type == RFT_STRING) continue;
            RFIELDTYPE type = value.type;
            tagRFIELD v{};
            EXPECT_EQ(t.GetField(id.c_str(), type, v), 0);
            // Flags become "0" or "1", a missing date "none", times hh:mm and dates yyyymmdd, so
            // the tests can compare plain texts.
            c.read[id] = value.type == RFT_BOOL ? std::to_string(v.lVal)
                         : v.date == QS_NO_DATE ? "none"
                                                : static_cast<const char*>(COleDateTime(v.date).Format(
                                                      value.type == RFT_TIME ? "%H:%M" : "%Y%m%d"));
        }
    }
    // Ends the run, so the next call starts a new one on the same translator and device.
    t.Close(0);
    return c;
}

using Strings = std::vector<std::string>;
using Fields = std::map<std::string, std::string>;

// A birthday the device cannot keep is told and left out; the contact
// crosses, and reads with the PC's birthday, which the device never held.
TEST_F(Contacts, BirthdaysAtTheEdgesOfTheDevice) {
    // The cases sit on both sides of each limit: 1 January 1901 and 31 December 2154 are stored,
    // while the day before the first and the day after the second are told with #592.
    struct Case {
        TypedValue birthday;
        Strings told;
        const char* held;
    } cases[] = {{Day(1901, 1, 1), {}, "19010101"},
                 {Day(2154, 12, 31), {}, "21541231"},
                 {Day(1900, 12, 31), {"#592"}, ""},
                 {Day(2155, 1, 1), {"#592"}, ""},
                 {Day(1604, 3, 14), {"#592"}, ""}};
    for (const Case& c : cases) {
        const std::string day = DayOf(c.birthday.value.date);
        SCOPED_TRACE(day);
        const Crossed crossed =
            Cross(*t, context, *sim, {{"S_NAME", Named("Born at an edge")}, {"S_BIRTHDAY", c.birthday}}, 7, {"BRTH"});
        EXPECT_EQ(crossed.checked, c.told.empty() ? RRET_SUCCESS : RRET_RECORD_WARNING);
        EXPECT_EQ(crossed.told, c.told);
        EXPECT_EQ(crossed.written, RRET_SUCCESS);
        // An empty BRTH, and not an empty map, proves that the contact itself was written.
        EXPECT_EQ(crossed.held, (Fields{{"BRTH", c.held}}));
        // Holds for the birthdays left out too: 14 March 1604 is empty on the device and still
        // reads as 16040314.
        EXPECT_EQ(crossed.read.at("S_BIRTHDAY"), static_cast<const char*>(COleDateTime(c.birthday.value.date).Format("%Y%m%d")));
    }
}

// A start, due or completion date the device cannot keep is told and left
// out; a done to-do stays done, and one not done keeps no completion date.
TEST_F(ToDo, DatesAtTheEdgesOfTheDevice) {
    // Each date has its own message, and they are told in the order start, due, completion. A
    // completion date on a to-do that is not done gets #516 even though the device could keep it,
    // and CPDT stays empty.
    struct Case {
        const char* name;
        std::map<std::string, TypedValue> fields;
        Strings told;
        Fields held;
    } cases[] = {
        {"first and last days",
         {{"S_START_DATE", Day(1901, 1, 1)}, {"S_END_DATE", Day(2154, 12, 31)},
          {"S_COMPLETION_DATE", Day(2154, 12, 31)}, {"S_COMPLETED", Flag(1)}},
         {},
         {{"STDT", "19010101"}, {"DUDT", "21541231"}, {"CPDT", "21541231"}, {"CMPL", "1"}}},
        {"days after the last",
         {{"S_START_DATE", Day(2155, 1, 1)}, {"S_END_DATE", Day(2155, 1, 1)}, {"S_COMPLETION_DATE", Day(2155, 1, 5)},
          {"S_COMPLETED", Flag(1)}},
         {"#513", "#514", "#515"},
         {{"STDT", ""}, {"DUDT", ""}, {"CPDT", ""}, {"CMPL", "1"}}},
        {"days before the first",
         {{"S_START_DATE", Day(1899, 12, 31)}, {"S_END_DATE", Day(1900, 6, 1)}},
         {"#513", "#514"},
         {{"STDT", ""}, {"DUDT", ""}, {"CPDT", ""}, {"CMPL", "0"}}},
        {"completed but not done",
         {{"S_START_DATE", Day(2024, 5, 1)}, {"S_COMPLETION_DATE", Day(2024, 5, 2)}, {"S_COMPLETED", Flag(0)}},
         {"#516"},
         {{"STDT", "20240501"}, {"DUDT", ""}, {"CPDT", ""}, {"CMPL", "0"}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fields["S_DESCRIPTION3"] = Named("At an edge");
        // To-dos live in database 6. CMPL is compared as well, because losing the completion date
        // must not turn a done to-do back into an open one.
        const Crossed crossed = Cross(*t, context, *sim, c.fields, 6, {"STDT", "DUDT", "CPDT", "CMPL"});
        EXPECT_EQ(crossed.checked, c.told.empty() ? RRET_SUCCESS : RRET_RECORD_WARNING);
        EXPECT_EQ(crossed.told, c.told);
        EXPECT_EQ(crossed.written, RRET_SUCCESS);
        EXPECT_EQ(crossed.held, c.held);
        // The record reads as the PC gave it.
        for (const auto& [id, value] : c.fields)
            if (value.type == RFT_DATE)
                EXPECT_EQ(crossed.read.at(id), static_cast<const char*>(COleDateTime(value.value.date).Format("%Y%m%d")))
                    << id;
    }
}

// An event without a start, or with one the device cannot keep, does not
// cross: the check refuses it and so does the write, which writes nothing.
// An end the device cannot keep is left out with its time; an end before
// the start is moved to it; an end time alone is left out. Each is told,
// and the event reads as the PC gave it.
TEST_F(Schedule, DatesAtTheEdgesOfTheDevice) {
    // The corrections differ by cause. An end on 9 June 11:00 for a start on 10 June 10:00 moves
    // to 10 June and keeps its 11:00 (#507). An end at 9:00 on the start's own day is raised to
    // the start time, 10:00 (#509). An end time without a start time goes, and both dates stay
    // (#508).
    struct Case {
        const char* name;
        std::map<std::string, TypedValue> fields;
        Strings told;
        Fields held;  // empty: not written
    } cases[] = {
        {"first day", {{"S_START_DATE", Day(1901, 1, 1)}}, {}, {{"TIME", "19010101"}, {"TIM2", ""}}},
        {"last days",
         {{"S_START_DATE", Day(2154, 12, 30)}, {"S_START_TIME", At(22, 0)}, {"S_END_DATE", Day(2154, 12, 31)},
          {"S_END_TIME", At(2, 0)}},
         {},
         {{"TIME", "21541230 22:00"}, {"TIM2", "21541231 02:00"}}},
        {"no start", {{"S_END_DATE", Day(2024, 5, 1)}}, {"#504"}, {}},
        {"start before the first day", {{"S_START_DATE", Day(1900, 12, 31)}}, {"#505"}, {}},
        {"start after the last day", {{"S_START_DATE", Day(2155, 1, 1)}, {"S_END_DATE", Day(2155, 1, 1)}}, {"#505"}, {}},
        {"yearly birthday of 1604", {{"S_START_DATE", Day(1604, 1, 1)}}, {"#505"}, {}},
        {"end after the last day",
         {{"S_START_DATE", Day(2154, 12, 31)}, {"S_START_TIME", At(20, 0)}, {"S_END_DATE", Day(2155, 1, 1)},
          {"S_END_TIME", At(2, 0)}},
         {"#506"},
         {{"TIME", "21541231 20:00"}, {"TIM2", ""}}},
        {"end before the start",
         {{"S_START_DATE", Day(2024, 6, 10)}, {"S_START_TIME", At(10, 0)}, {"S_END_DATE", Day(2024, 6, 9)},
          {"S_END_TIME", At(11, 0)}},
         {"#507"},
         {{"TIME", "20240610 10:00"}, {"TIM2", "20240610 11:00"}}},
        {"end time before the start time",
         {{"S_START_DATE", Day(2024, 6, 10)}, {"S_START_TIME", At(10, 0)}, {"S_END_DATE", Day(2024, 6, 10)},
          {"S_END_TIME", At(9, 0)}},
         {"#509"},
         {{"TIME", "20240610 10:00"}, {"TIM2", "20240610 10:00"}}},
        {"end time alone",
         {{"S_START_DATE", Day(2024, 6, 10)}, {"S_END_DATE", Day(2024, 6, 10)}, {"S_END_TIME", At(9, 0)}},
         {"#508"},
         {{"TIME", "20240610"}, {"TIM2", "20240610"}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each event a description, as an empty one would add a warning of its own, and the
        // same text lets the count at the end find them all.
        c.fields["S_DESCRIPTION4"] = Named("At an edge");
        // Zero leaves it to Cross to work out the database from the id, since these events land in
        // either one.
        const Crossed crossed = Cross(*t, context, *sim, c.fields, 0, {"TIME", "TIM2"});
        const bool refused = c.held.empty();
        EXPECT_EQ(crossed.checked, refused ? RRET_FAILURE : c.told.empty() ? RRET_SUCCESS : RRET_RECORD_WARNING);
        EXPECT_EQ(crossed.told, c.told);
        // The two calls report a refusal differently: the check returns a failure and the write a
        // record warning, with nothing registered.
        EXPECT_EQ(crossed.written, refused ? RRET_RECORD_WARNING : RRET_SUCCESS);
        EXPECT_EQ(crossed.held, c.held);
        if (refused) continue;
        for (const auto& [id, value] : c.fields)
            if (value.type == RFT_DATE || value.type == RFT_TIME)
                EXPECT_EQ(crossed.read.at(id), static_cast<const char*>(COleDateTime(value.value.date)
                                                                            .Format(value.type == RFT_TIME ? "%H:%M"
                                                                                                           : "%Y%m%d")))
                    << id;
    }
    // Of the ten cases four are refused, which leaves six events. A higher number would mean that
    // a refused event was stored or one was written twice.
    EXPECT_EQ(CountOnDevice(*sim, "At an edge"), 6);
}

// Across runs: a date the device never held reads as the PC's while the
// device keeps the record without it, whatever else changes on the
// device; once the device holds a date of its own, that is the record's.
// A PC change that gives a date the device keeps ends the PC's own.
TEST_F(Contacts, ABirthdayTheDeviceNeverHeldStaysThePcs) {
    // Cross finishes a whole run of its own, so what follows starts from a device that holds the
    // contact without a birthday and a PC date kept on the translator's side.
    const Crossed first = Cross(*t, context, *sim,
                                {{"S_NAME", Named("Ada Lovelace")}, {"S_BIRTHDAY", Day(1604, 1, 1)}}, 7, {"BRTH"});
    ASSERT_FALSE(first.id.empty());
    // Contact ids carry no database offset, so the number serves directly as the device's record
    // number in `edit`.
    const uint32_t id = static_cast<uint32_t>(std::stoul(first.id));
    // Reads the birthday in a normal synchronisation of its own, so the answer has to survive a
    // Close and a new Open instead of coming from the translator's memory of the last write.
    auto birthday = [&] {
        EXPECT_EQ(t->Open(4, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
        EXPECT_EQ(t->GoToRecord(first.id.c_str()), 0);
        RFIELDTYPE type = RFT_DATE;
        tagRFIELD v{};
        EXPECT_EQ(t->GetField("S_BIRTHDAY", type, v), 0);
        t->Close(0);
        return v.date == QS_NO_DATE ? std::string("none") : DayOf(v.date);
    };
    // Changes the stored field directly, as an edit made on the device between two runs.
    auto edit = [&](const char* tag, const std::vector<uint8_t>& value) {
        sim->Configure([&](devsim::Device& d) { EXPECT_EQ(d.EditRecord(7, id, tag, value), 0) << tag; });
    };
    // A PC change sent in a normal run of its own. The record keeps its id through it, which is
    // why first.id serves to the end of the test.
    auto write = [&](double date) {
        EXPECT_EQ(t->Open(4, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
        EXPECT_EQ(t->EditRecord(first.id.c_str()), 0);
        tagRFIELD v{};
        v.date = date;
        EXPECT_EQ(t->SetField("S_BIRTHDAY", RFT_DATE, &v), 0);
        CString written = first.id.c_str(), info;
        EXPECT_EQ(t->UpdateRecord(written, info), 0);
        Registrations reg;
        EXPECT_EQ(t->BatchUpdate(&reg), 0);
        t->Close(0);
    };
    const std::string note(1, 'x');
    edit("RMRK", std::vector<uint8_t>(note.begin(), note.end()));
    EXPECT_EQ(birthday(), "1604-01-01") << "another field changed on the device";
    // Hour 31 means no time, as in Unpacked, so this is a plain date of the device's own.
    const auto packed = devsim::PackDate(1980, 5, 17, 31, 63, 63);
    edit("BRTH", {packed.begin(), packed.end()});
    EXPECT_EQ(birthday(), "1980-05-17") << "the device's own birthday";
    // Unpacked reads these bytes as day 0, month 15 and year 255, the empty date. It has to come
    // back as none: once the device has held a birthday, the PC's 1604 must not return when that
    // birthday is cleared.
    edit("BRTH", {0x3F, 0xFF, 0x07, 0xFF, 0x0F});
    EXPECT_EQ(birthday(), "none") << "cleared on the device";

    // Puts the PC's own date back in force, so that the next write can show it being ended from
    // the PC side, this time without the device having edited anything.
    write(COleDateTime(1604, 1, 1, 0, 0, 0).m_dt);
    EXPECT_EQ(birthday(), "1604-01-01");
    write(COleDateTime(1990, 2, 3, 0, 0, 0).m_dt);
    EXPECT_EQ(birthday(), "1990-02-03") << "given by the PC and kept";
    // Clearing 1990 on the device must give none. A 1604 here would mean that the earlier date had
    // outlived the PC change that replaced it.
    edit("BRTH", {0x3F, 0xFF, 0x07, 0xFF, 0x0F});
    EXPECT_EQ(birthday(), "none");
}

}  // namespace
