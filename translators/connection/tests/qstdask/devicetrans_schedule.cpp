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

struct TypedValue {
    RFIELDTYPE type;
    tagRFIELD value;
    std::string text;
};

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

TypedValue Date(double d) { return {RFT_DATE, {.date = d}, {}}; }
TypedValue Flag(int v) { return {RFT_BOOL, {.lVal = v}, {}}; }
TypedValue Memo(size_t n) { return {RFT_STRING, {}, std::string(n, 'm')}; }

TEST_F(ToDo, RecordChecks) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, y2100 = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    struct Case {
        std::map<std::string, TypedValue> fields;
        RRETURNCODE result;
        std::vector<std::string> warnings;
    } cases[] = {
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(1024)}}, RRET_SUCCESS, {}},
        {{{"S_DESCRIPTION3", Memo(3)}}, RRET_RECORD_WARNING, {"512"}},
        {{{"S_START_DATE", Date(day)}, {"S_COMPLETED", Flag(1)}, {"S_COMPLETION_DATE", Date(y2100)},
          {"S_DESCRIPTION3", Memo(3)}},
         RRET_RECORD_WARNING,
         {"515"}},
        {{{"S_START_DATE", Date(day)}, {"S_COMPLETION_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(3)}},
         RRET_RECORD_WARNING,
         {"516"}},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(1025)}}, RRET_RECORD_WARNING, {"517"}},
    };
    ASSERT_EQ(t->Open(1, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    for (Case& c : cases) {
        int ok = 5;
        EXPECT_EQ(t->IsOkToSetRecord("1", &ReadTyped, &c.fields, ok), c.result);
        EXPECT_EQ(ok, c.result == RRET_SUCCESS ? 1 : 0);
        std::vector<std::string> warnings;
        CString text;
        while (t->GetFirstWarningMessage(text) == 0) warnings.push_back(std::string(static_cast<const char*>(text)));
        EXPECT_EQ(warnings.size(), c.warnings.size());
    }
}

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

TEST_F(ToDo, RecordsAreCompletedBeforeTheyAreWritten) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    ASSERT_EQ(t->AddNewRecord(""), 0);
    tagRFIELD v{};
    v.lVal = 1;
    ASSERT_EQ(t->SetField("S_COMPLETED", RFT_BOOL, &v), 0);
    v.date = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    ASSERT_EQ(t->SetField("S_COMPLETION_DATE", RFT_DATE, &v), 0);
    CString id, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 1u);
    ASSERT_EQ(t->GoToRecord(reg.updated[0].second.c_str()), 0);
    RFIELDTYPE type = RFT_DATE;
    ASSERT_EQ(t->GetField("S_COMPLETION_DATE", type, v), 0);
    EXPECT_EQ(v.date, QS_NO_DATE);
    type = RFT_BOOL;
    ASSERT_EQ(t->GetField("S_COMPLETED", type, v), 0);
    EXPECT_EQ(v.lVal, 0);
    type = RFT_DATE;
    ASSERT_EQ(t->GetField("S_START_DATE", type, v), 0);
    EXPECT_EQ(v.date, QS_NO_DATE);
    type = RFT_STRING;
    ASSERT_EQ(t->GetField("S_DESCRIPTION3", type, v), 0);
    EXPECT_STREQ(v.pszVal, "") << "the device's \"<No Text>\" reads as no text";
    FreeQuenString(v.pszVal);
    // No date is invented on the device: the start, due and completion
    // dates stay empty, and the to-do is not done.
    const std::string held = OnDevice([](devsim::Device& d) {
        devsim::Database data;
        d.ReadDatabase(6, data);
        const devsim::Schema& schema = *devsim::FindSchema(6);
        std::string out;
        for (size_t i = 0; i < schema.fields.size() && !data.records.empty(); ++i)
            if (schema.fields[i].tag == "STDT" || schema.fields[i].tag == "DUDT" || schema.fields[i].tag == "CPDT" ||
                schema.fields[i].tag == "TITL")
                out += schema.fields[i].tag + "=" +
                       std::string(data.records.back().fields[i].begin(), data.records.back().fields[i].end()) + ";";
        return out;
    });
    EXPECT_EQ(held, "TITL=<No Text>;DUDT=;STDT=;CPDT=;");
}

}  // namespace

namespace {

using Schedule = Translator<CRTlvDaskTransCal, 2>;

TEST(ScheduleRule, DatabaseOfAnEvent) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, next = day + 1;
    const double y2100 = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    struct Case {
        double start, end;
        win::DWORD db;
        double endAfter;
    } cases[] = {{day, QS_NO_DATE, 1, QS_NO_DATE}, {day, day, 1, day}, {day, next, 2, next},
                 {next, day, 1, next},             {day, y2100, 1, QS_NO_DATE},
                 {QS_NO_DATE, day, 1, QS_NO_DATE}};  // no start: no later end
    for (const Case& c : cases) {
        double end = c.end;
        EXPECT_EQ(CRTlvDaskTransCal::DatabaseOf(c.start, end), c.db);
        EXPECT_EQ(end, c.endAfter);
    }
}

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
    CString id = reg.updated[0].second.c_str(), info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    ASSERT_EQ(t->GoToRecord(reg.updated[0].second.c_str()), 0) << "kept until the new copy is written";
    Registrations moved;
    ASSERT_EQ(t->BatchUpdate(&moved), 0);
    ASSERT_EQ(moved.updated.size(), 1u);
    EXPECT_GE(std::stoul(moved.updated[0].second), 0x10000000u);
    EXPECT_NE(t->GoToRecord(reg.updated[0].second.c_str()), 0) << "the old copy is gone";
    t->GetFirstErrorMessage(info);
}

// How many live records of the schedule databases hold the description.
int CountOnDevice(devsim::Simulator& sim, const std::string& memo) {
    int count = 0;
    sim.Configure([&](devsim::Device& d) {
        for (uint8_t db : {1, 2}) {
            devsim::Database data;
            ASSERT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Schema* schema = devsim::FindSchema(db);
            size_t at = 0;
            while (at < schema->fields.size() && schema->fields[at].tag != "MEMO") ++at;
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
    EXPECT_EQ(id ? t.EditRecord(id) : t.AddNewRecord(""), 0);
    tagRFIELD v{};
    v.date = day;
    EXPECT_EQ(t.SetField("S_START_DATE", RFT_DATE, &v), 0);
    v.date = end;
    EXPECT_EQ(t.SetField("S_END_DATE", RFT_DATE, &v), 0);
    v.pszVal = const_cast<char*>(memo);
    EXPECT_EQ(t.SetField("S_DESCRIPTION4", RFT_STRING, &v), 0);
    CString written = id ? id : "", info;
    const RRETURNCODE rc = t.UpdateRecord(written, info);
    return {rc, std::string(static_cast<const char*>(written))};
}

// Runs in a row: an event is written; a later run moves it to the other
// database and that write fails; the next run writes something else. The
// event is still on the device, once; a run that moves it for good leaves
// it once in its new database.
TEST_F(Schedule, AFailedMoveKeepsTheRecordAcrossRuns) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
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
    const std::string id = first.updated[0].second;
    ASSERT_EQ(t->Close(0), 0);
    ASSERT_EQ(CountOnDevice(*sim, "Design review"), 1);

    // The move's write is refused.
    ASSERT_EQ(open(4), 0);
    write(id.c_str(), "Design review", day + 1);
    sim->Inject(devsim::Fault("RDW", devsim::Fault::Action::Refuse, 1));
    Registrations failed;
    EXPECT_NE(t->BatchUpdate(&failed), 0);
    EXPECT_TRUE(failed.updated.empty());
    ASSERT_EQ(t->Close(0), 0);
    sim->ClearFaults();
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);

    // A later run that writes something else.
    ASSERT_EQ(open(4), 0);
    write(nullptr, "Lunch", day);
    Registrations later;
    ASSERT_EQ(t->BatchUpdate(&later), 0);
    ASSERT_EQ(t->Close(0), 0);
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
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);
}

// One record at a time (one-way transfer): a refused write keeps the old
// copy, and the next successful write does not take it.
TEST_F(Schedule, AFailedSingleMoveKeepsTheRecord) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    t->m_eTransferMode = 2;
    auto write = [&](const char* id, const char* memo, double end) { return WriteEvent(*t, id, memo, day, end); };
    const auto [added, id] = write(nullptr, "Design review", day);
    ASSERT_EQ(added, 0);
    sim->Inject(devsim::Fault("RDW", devsim::Fault::Action::Refuse, 1));
    EXPECT_NE(write(id.c_str(), "Design review", day + 1).first, 0);
    sim->ClearFaults();
    EXPECT_EQ(write(nullptr, "Lunch", day).first, 0);
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);
    EXPECT_EQ(CountOnDevice(*sim, "Lunch"), 1);
}

TEST_F(Schedule, RecordChecks) {
    ASSERT_EQ(t->Open(1, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, y2100 = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    const TypedValue ten{RFT_TIME, {.date = 10.0 / 24}, {}}, nine{RFT_TIME, {.date = 9.0 / 24}, {}};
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
        {{{"S_START_DATE", Date(day)}, {"S_END_DATE", Date(y2100)}, {"S_START_TIME", ten}, {"S_END_TIME", nine},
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
        EXPECT_EQ(warnings, c.warnings) << (&c - cases);
        t->GetFirstErrorMessage(text);
    }
}

// The engine's record for its field-read callback: dates by field id.
std::map<std::string, tagRFIELD> g_engineDates;
RRETURNCODE ReadEngineDate(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& found) {
    const auto it = g_engineDates.find(fieldId);
    found = it != g_engineDates.end();
    if (found) {
        value = &it->second;
        type = RFT_DATE;
    }
    return RRET_SUCCESS;
}

std::string DayOf(double date) { return static_cast<const char*>(COleDateTime(date).Format("%Y-%m-%d")); }

// The engine's record check of a record holding one date: its result and
// the messages it queued ("" when none), the fatal flag cleared when it
// reports.
struct Checked {
    RRETURNCODE result;
    std::string error, warning;
};
Checked CheckDate(CRTlvDaskTransBase& t, const char* fieldId, double date) {
    g_engineDates = {{fieldId, {.date = date}}};
    int fatal = 1;
    Checked c{t.ValidateRecord("x", &ReadEngineDate, fatal), {}, {}};
    EXPECT_EQ(fatal, c.result == RRET_SUCCESS ? 1 : 0);
    CString text;
    if (t.GetFirstErrorMessage(text) == 0) c.error = text;
    if (t.GetFirstWarningMessage(text) == 0) c.warning = text;
    EXPECT_EQ(t.GetFirstErrorMessage(text), 1);
    EXPECT_EQ(t.GetFirstWarningMessage(text), 1);
    return c;
}

// A date the link library cannot write as it is (outside 1901 to 2154 it
// moves to the nearest year it packs) is told by the engine's record check
// and never reaches the device as another date: an event's start outside
// the dates the translator keeps refuses the event, a birthday is left out.
TEST_F(Schedule, AStartTheDeviceCannotKeepRefusesTheEvent) {
    struct Case {
        TypedValueLite start;
        const char* back;   // as the device gives it back; null: refused
    } cases[] = {{DateOn(1901, 1, 1), "19010101"},
                 {DateOn(2099, 12, 31), "20991231"},
                 {DateOn(1900, 1, 1), nullptr},
                 {DateOn(2155, 1, 1), nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(DayOf(c.start.value.date));
        const Checked checked = CheckDate(*t, "S_START_DATE", c.start.value.date);
        EXPECT_EQ(checked.result, c.back ? RRET_SUCCESS : RRET_FAILURE);
        EXPECT_EQ(checked.error.substr(0, 4), c.back ? "" : "#505");
        if (c.back) {
            EXPECT_EQ(RoundTrip(*t, context, {{"S_START_DATE", c.start}}).at("S_START_DATE"), c.back);
            continue;
        }
        ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
        ASSERT_EQ(t->AddNewRecord(""), 0);
        ASSERT_EQ(t->SetField("S_START_DATE", RFT_DATE, &c.start.value), 0);
        CString id, info, text;
        EXPECT_EQ(t->UpdateRecord(id, info), RRET_FAILURE);
        ASSERT_EQ(t->GetFirstErrorMessage(text), 0);
        EXPECT_EQ(std::string(text).substr(0, 4), "#505");
        Registrations reg;
        ASSERT_EQ(t->BatchUpdate(&reg), 0);
        EXPECT_TRUE(reg.updated.empty());
    }
}

TEST_F(Schedule, AnEndTheDeviceCannotKeepIsToldAndLeftOut) {
    struct Case {
        TypedValueLite end;
        const char* back;   // as the device gives it back; null: told and left out
    } cases[] = {{DateOn(2099, 12, 31), "20991231"},
                 {DateOn(2100, 1, 1), nullptr},
                 {DateOn(1900, 12, 31), nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(DayOf(c.end.value.date));
        const Checked checked = CheckDate(*t, "S_END_DATE", c.end.value.date);
        EXPECT_EQ(checked.result, c.back ? RRET_SUCCESS : RRET_RECORD_WARNING);
        EXPECT_EQ(checked.warning, c.back ? "" : "#506 The end date is left out.");
        const std::map<std::string, std::string> back =
            RoundTrip(*t, context,
                      {{"S_DESCRIPTION4", Text("Ends at a limit")}, {"S_START_DATE", DateOn(2024, 5, 2)},
                       {"S_END_DATE", c.end}});
        EXPECT_EQ(back.at("S_END_DATE"), c.back ? c.back : "none");
        t->Close(0);
    }
}

TEST_F(Contacts, ABirthdayTheDeviceCannotKeepIsToldAndLeftOut) {
    struct Case {
        TypedValueLite birthday;
        const char* back;   // as the device gives it back; null: told and left out
    } cases[] = {{DateOn(1901, 1, 1), "19010101"},
                 {DateOn(2154, 12, 31), "21541231"},
                 {DateOn(1900, 5, 5), nullptr},
                 {DateOn(2155, 3, 3), nullptr}};
    for (const Case& c : cases) {
        const std::string day = DayOf(c.birthday.value.date);
        SCOPED_TRACE(day);
        const Checked checked = CheckDate(*t, "S_BIRTHDAY", c.birthday.value.date);
        EXPECT_EQ(checked.result, c.back ? RRET_SUCCESS : RRET_RECORD_WARNING);
        EXPECT_EQ(checked.warning, c.back ? "" : "#592 Birthday " + day + " not kept.");
        const std::map<std::string, std::string> back =
            RoundTrip(*t, context, {{"S_NAME", Text("Born at a limit")}, {"S_BIRTHDAY", c.birthday}});
        EXPECT_EQ(back.at("S_BIRTHDAY"), c.back ? c.back : "none");
        t->Close(0);
    }
}

}  // namespace
