// The record applications against the simulated device: their fields
// carried from the device to the PC and back, and the schedule
// translator's one record set over two databases (a part of the records
// test program).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/records.h"
#include "support/vtrans_test.h"
#include "qsutil/messages.h"
#include "qsutil/settings.h"
#include "vtrans/contacts.h"
#include "vtrans/linkerror.h"
#include "vtrans/listparser.h"
#include "vtrans/rectranslator.h"
#include "vtrans/schedule.h"
#include "vtrans/vdate.h"

namespace {

using namespace vtrans_records;
using vtrans_test::LastErrorText;
using Bytes = std::vector<uint8_t>;

class DeviceRecords : public vtrans_test::ConnectedApplications {
protected:
    Bytes DeviceField(uint8_t db, uint32_t id, size_t field) {
        Bytes value;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            ASSERT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Record* r = data.Find(id);
            ASSERT_NE(r, nullptr) << id;
            value = r->fields.at(field);
        });
        return value;
    }
    std::vector<Bytes> DeviceRecord(uint8_t db, uint32_t id) {
        std::vector<Bytes> fields;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            d.ReadDatabase(db, data);
            if (const devsim::Record* r = data.Find(id)) fields = r->fields;
        });
        return fields;
    }
    // The schedule translator opened as the engine opens it.
    void OpenSchedule(CVRecSpTranslator& schedule, int mode) {
        tagRAPPINFO info{2, nullptr, nullptr};
        ASSERT_EQ(schedule.Open(mode, RACCESSMODE(1), RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, &proxy),
                  RRET_SUCCESS)
            << LastErrorText();
    }
    // The address book translator opened as the engine opens it, the
    // device's model taken (the first opening after a change of model
    // fails, and the model is kept).
    void OpenBook(CVRecTranslator& book) {
        tagRAPPINFO info{1, nullptr, nullptr};
        const auto open = [&] {
            return book.Open(4, RACCESSMODE(1), RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, &proxy);
        };
        // The key the model is kept under.
        vtrans_test::StoreValue(VTRANS_PDA_KEY, "Contact", "");
        if (open() != RRET_SUCCESS) ASSERT_EQ(open(), RRET_SUCCESS) << LastErrorText();
    }
    // Every PC value of a record as the engine would read it, set again
    // on an edit of the same record, and written.
    void ReadAndWriteBack(CVApplication& app, const char* id, bool verify) {
        ASSERT_EQ(app.GoToRecord(id), 0);
        struct Held {
            std::string tag;
            RFIELDTYPE type;
            tagRFIELD value;
        };
        std::vector<Held> held;
        for (int i = 0; i < app.Tables().pcCount; ++i) {
            const tagPCFIELDDEF& row = app.Tables().pc[i];
            if (row.dwEngineFlags == 0) continue;
            RFIELDTYPE type{};
            tagRFIELD value{};
            ASSERT_EQ(app.GetField(row.szTag, type, value), 0) << row.szTag << LastErrorText();
            held.push_back({row.szTag, type, value});
        }
        ASSERT_EQ(app.EditRecord(id), 0);
        for (Held& h : held) {
            const bool noDate = (h.type == RFT_DATE || h.type == RFT_TIME) && h.value.date == VDATE_NONE;
            if (!noDate) {
                EXPECT_EQ(app.SetField(h.tag.c_str(), h.type, &h.value), 0) << h.tag;
            }
            if (h.type == RFT_STRING) FreeQuenString(h.value.pszVal);
        }
        if (verify) {
            EXPECT_EQ(app.VerifyFields(), 0);
        }
        CString written = id, info;
        ASSERT_EQ(app.UpdateRecord(written, info), 0) << LastErrorText();
        EXPECT_EQ(written, id);
        EXPECT_FALSE(info.IsEmpty());
    }
};

TEST_F(DeviceRecords, ContactFieldsReachTheirRowsAndComeBackUnchanged) {
    CVContacts app;
    app.SetProxy(&proxy);
    CString ids;
    ASSERT_EQ(app.GetRecIdList(ids), 0) << LastErrorText();
    EXPECT_EQ(ids, "(1)(2)(3)(4)(5)");
    CString stamps;
    ASSERT_EQ(app.GetLMTMList(ids.GetString(), stamps), 0);
    EXPECT_EQ(std::string(stamps.GetString()).substr(0, 17), "1 20240301093000 ");
    ASSERT_EQ(app.LoadLMTMsToTranDB(stamps.GetString()), 0);
    ASSERT_EQ(app.GoToRecord("1"), 0);
    CString stamp;
    ASSERT_EQ(app.GetCurrentLMTM(stamp), 0);
    EXPECT_EQ(stamp, "20240301093000");

    const std::map<std::string, std::string> expected = {
        {"NAME", "Alice Martin"},
        {"NYOM", "\xCF\xD9\xC0\xDD"},
        {"TELW", "06-2222-0001"},
        {"TELH", "03-1234-5678"},
        {"TELP", "020-4444-0002"},
        {"TELC", "090-1111-2222"},
        {"FAXW", "06-2222-0009"},
        {"FAXH", "03-1234-5679"},
        {"ZIPC", "150-0001"},
        {"ADR1", "1-2-3 Jingumae\r\nShibuya, Tokyo"},
        {"EMAL", "alice@example.com"},
        {"OFCE", "Harbour Trading"},
        {"OYOM", "\xCA\xB0\xCA\xDE\xB0"},
        {"ZIP2", "530-0001"},
        {"ADR2", "4-5-6 Umeda, Osaka"},
        {"SCTN", "Imports"},
        {"PSTN", "Buyer"},
        {"RMRK", "Ask for \"Ali\"!"},
    };
    for (const auto& [tag, text] : expected) EXPECT_EQ(TextValue(app, tag.c_str()), text) << tag;
    RFIELDTYPE type{};
    tagRFIELD value{};
    ASSERT_EQ(app.GetField("BRTH", type, value), 0);
    EXPECT_EQ(type, RFT_DATE);
    EXPECT_EQ(value.date, Day(1980, 5, 17));
    ASSERT_EQ(app.GetField("SCRT", type, value), 0);
    EXPECT_EQ(value.bVal, 0);
    ASSERT_EQ(app.GoToRecord("3"), 0);
    ASSERT_EQ(app.GetField("SCRT", type, value), 0);
    EXPECT_EQ(value.bVal, 1);

    // Carried back: every field as it was, the device-only ones (categories,
    // links, check boxes) kept, the stamp renewed.
    const std::vector<Bytes> before = DeviceRecord(7, 1);
    ReadAndWriteBack(app, "1", true);
    const std::vector<Bytes> after = DeviceRecord(7, 1);
    ASSERT_EQ(after.size(), before.size());
    for (size_t f = 0; f < before.size(); ++f)
        if (f != 1) {
            EXPECT_EQ(after[f], before[f]) << "field " << f;
        }
    EXPECT_NE(after[1], before[1]);
    const std::vector<Bytes> secret = DeviceRecord(7, 3);
    ReadAndWriteBack(app, "3", true);
    EXPECT_EQ(DeviceRecord(7, 3)[0], secret[0]);

    // A birthday cleared on the PC is cleared on the device; fields the
    // edit does not give stay as they are.
    ASSERT_FALSE(DeviceRecord(7, 1)[21].empty());
    ASSERT_EQ(app.EditRecord("1"), 0);
    tagRFIELD none{};
    none.date = VDATE_NONE;
    RFIELDTYPE dateType = RFT_DATE;
    ASSERT_EQ(app.SetField("BRTH", dateType, &none), 0);
    CString id = "1", info;
    ASSERT_EQ(app.UpdateRecord(id, info), 0) << LastErrorText();
    const std::vector<Bytes> cleared = DeviceRecord(7, 1);
    ASSERT_EQ(cleared.size(), before.size());
    EXPECT_TRUE(cleared[21].empty());
    EXPECT_EQ(cleared[4], before[4]);
}

TEST_F(DeviceRecords, ContactsWrittenNewInTheDevicesForms) {
    CVContacts app;
    app.SetProxy(&proxy);
    ASSERT_EQ(app.AddNewRecord(nullptr), 0);
    auto set = [&](const char* tag, const char* text) {
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(text);
        RFIELDTYPE type = RFT_STRING;
        ASSERT_EQ(app.SetField(tag, type, &v), 0) << tag;
    };
    set("NAME", "Zoe \"Z\" Park!");
    set("NYOM", "\xBA\xDE");        // half-width "go"
    set("TELH", "\x82\x4F\x82\x50-12");   // full-width digits
    set("RMRK", "one\r\ntwo, three");
    tagRFIELD day{};
    day.date = Day(1850, 1, 1);     // a birthday the device cannot hold
    RFIELDTYPE dateType = RFT_DATE;
    ASSERT_EQ(app.SetField("BRTH", dateType, &day), 0);
    EXPECT_EQ(app.VerifyFields(), 0);
    CString id, info;
    ASSERT_EQ(app.UpdateRecord(id, info), 0) << LastErrorText();
    const std::vector<Bytes> fields = DeviceRecord(7, static_cast<uint32_t>(std::atoi(id.GetString())));
    ASSERT_GE(fields.size(), 27u);
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(fields[4]), "Zoe !\"Z!\" Park!!");
    EXPECT_EQ(text(fields[5]), "\x83\x53");            // full-width "go"
    EXPECT_EQ(text(fields[22]), "one\rtwo, three");
    EXPECT_TRUE(fields[21].empty());                    // birthday not kept
    EXPECT_EQ(fields[0], Bytes{0});
    EXPECT_TRUE(fields[23].empty());                    // check boxes empty on a new record
    // And read back as the PC wrote them.
    ASSERT_EQ(app.LoadRecIdsToTranDB(("(" + std::string(id.GetString()) + ")").c_str()), 0);
    ASSERT_EQ(app.GoToRecord(id.GetString()), 0);
    EXPECT_EQ(TextValue(app, "NAME"), "Zoe \"Z\" Park!");
    EXPECT_EQ(TextValue(app, "NYOM"), "\xBA\xDE");
    EXPECT_EQ(TextValue(app, "TELH"), "01-12");
    EXPECT_EQ(TextValue(app, "RMRK"), "one\r\ntwo, three");
}

TEST_F(DeviceRecords, ScheduleFieldsTravelEachPartOnItsOwn) {
    CVSchedule1 app;
    app.SetProxy(&proxy);
    CString ids, stamps;
    ASSERT_EQ(app.GetRecIdList(ids), 0) << LastErrorText();
    ASSERT_EQ(app.GetLMTMList(ids.GetString(), stamps), 0);
    EXPECT_EQ(std::string(stamps.GetString()).substr(0, 17), "1 20240501080000 ");
    ASSERT_EQ(app.LoadLMTMsToTranDB(stamps.GetString()), 0);
    ASSERT_EQ(app.GoToRecord("1"), 0);
    RFIELDTYPE type{};
    tagRFIELD v{};
    ASSERT_EQ(app.GetField("STDT", type, v), 0) << LastErrorText();
    EXPECT_EQ(type, RFT_DATE);
    EXPECT_NEAR(v.date, Day(2024, 5, 6), 1e-6);
    ASSERT_EQ(app.GetField("STTI", type, v), 0);
    EXPECT_NEAR(v.date - std::floor(v.date), 9.0 / 24, 1e-6);
    ASSERT_EQ(app.GetField("ENTI", type, v), 0);
    EXPECT_NEAR(v.date - std::floor(v.date), 10.0 / 24, 1e-6);
    ASSERT_EQ(app.GetField("ALON", type, v), 0);
    EXPECT_EQ(v.bVal, 1);
    ASSERT_EQ(app.GetField("ALTI", type, v), 0);
    EXPECT_NEAR(v.date - std::floor(v.date), 8.75 / 24, 1e-6);
    EXPECT_EQ(TextValue(app, "MEMO"), "Team meeting\r\nRoom 4");
    // An all-day record has no times.
    ASSERT_EQ(app.GoToRecord("4"), 0);
    ASSERT_EQ(app.GetField("STTI", type, v), 0);
    EXPECT_EQ(v.date, VDATE_NONE);

    // Device to PC and back: every field as it was, the stamp renewed; an
    // end or an alarm the record has none of stays empty (the PC holds no
    // date for it either).
    for (const char* id : {"1", "3", "4"}) {
        SCOPED_TRACE(id);
        const std::vector<Bytes> before = DeviceRecord(1, static_cast<uint32_t>(std::atoi(id)));
        ReadAndWriteBack(app, id, true);
        const std::vector<Bytes> after = DeviceRecord(1, static_cast<uint32_t>(std::atoi(id)));
        ASSERT_EQ(after.size(), before.size());
        for (size_t f = 0; f < before.size(); ++f)
            if (f != 1) {
                EXPECT_EQ(after[f], before[f]) << "field " << f;
            }
    }

    // A new record keeps its start and end times and its alarm.
    ASSERT_EQ(app.AddNewRecord(nullptr), 0);
    auto set = [&](const char* tag, RFIELDTYPE t, double date) {
        tagRFIELD f{};
        f.date = date;
        ASSERT_EQ(app.SetField(tag, t, &f), 0);
    };
    set("STDT", RFT_DATE, Day(2024, 7, 1));
    set("STTI", RFT_TIME, Day(1899, 12, 30, 14, 30));
    set("ENTI", RFT_TIME, Day(1899, 12, 30, 15, 15));
    set("ALDT", RFT_DATE, Day(2024, 7, 1));
    set("ALTI", RFT_TIME, Day(1899, 12, 30, 14, 0));
    tagRFIELD on{};
    on.bVal = 1;
    RFIELDTYPE boolType = RFT_BOOL;
    ASSERT_EQ(app.SetField("ALON", boolType, &on), 0);
    tagRFIELD memo{};
    memo.pszVal = const_cast<char*>("Dentist");
    RFIELDTYPE textType = RFT_STRING;
    ASSERT_EQ(app.SetField("MEMO", textType, &memo), 0);
    EXPECT_EQ(app.VerifyFields(), 0);
    CString id, info;
    ASSERT_EQ(app.UpdateRecord(id, info), 0) << LastErrorText();
    const std::vector<Bytes> made = DeviceRecord(1, static_cast<uint32_t>(std::atoi(id.GetString())));
    auto packed = [](int y, int m, int d, int hh, int mm) {
        const auto p = devsim::PackDate(y, m, d, hh, mm, 0);
        return Bytes(p.begin(), p.end());
    };
    EXPECT_EQ(made[4], packed(2024, 7, 1, 14, 30));
    EXPECT_EQ(made[5], packed(2024, 7, 1, 15, 15));
    EXPECT_EQ(made[7], Bytes{1});
    EXPECT_EQ(made[8], packed(2024, 7, 1, 14, 0));
}

// Dates and times the PC cleared are cleared on the device: a meeting
// with an alarm made an all-day event keeps neither its times nor its
// alarm. Fields the write does not give stay as they were.
TEST_F(DeviceRecords, ScheduleValuesClearedOnThePcAreClearedOnTheDevice) {
    CVSchedule1 app;
    app.SetProxy(&proxy);
    CString ids;
    ASSERT_EQ(app.GetRecIdList(ids), 0) << LastErrorText();
    ASSERT_EQ(app.LoadRecIdsToTranDB(ids.GetString()), 0);
    const std::vector<Bytes> before = DeviceRecord(1, 1);
    ASSERT_FALSE(before[5].empty());
    ASSERT_FALSE(before[8].empty());
    ASSERT_EQ(app.EditRecord("1"), 0);
    const auto set = [&](const char* tag, RFIELDTYPE type, double date) {
        tagRFIELD v{};
        v.date = date;
        ASSERT_EQ(app.SetField(tag, type, &v), 0) << tag;
    };
    set("STDT", RFT_DATE, Day(2024, 5, 6));
    set("STTI", RFT_TIME, VDATE_NONE);
    set("ENDT", RFT_DATE, Day(2024, 5, 6));
    set("ENTI", RFT_TIME, VDATE_NONE);
    set("ALDT", RFT_DATE, VDATE_NONE);
    set("ALTI", RFT_TIME, VDATE_NONE);
    tagRFIELD off{}, memo{};
    memo.pszVal = const_cast<char*>("Team meeting, all day");
    for (auto [tag, type, value] : {std::tuple{"ALON", RFT_BOOL, &off}, std::tuple{"MEMO", RFT_STRING, &memo}})
        ASSERT_EQ(app.SetField(tag, type, value), 0) << tag;
    EXPECT_EQ(app.VerifyFields(), 0);
    CString id = "1", info;
    ASSERT_EQ(app.UpdateRecord(id, info), 0) << LastErrorText();

    ASSERT_EQ(app.GoToRecord("1"), 0);
    RFIELDTYPE type{};
    tagRFIELD v{};
    for (const char* tag : {"STTI", "ENTI", "ALDT", "ALTI"}) {
        ASSERT_EQ(app.GetField(tag, type, v), 0) << tag;
        EXPECT_EQ(v.date, VDATE_NONE) << tag;
    }
    ASSERT_EQ(app.GetField("STDT", type, v), 0);
    EXPECT_EQ(v.date, Day(2024, 5, 6));
    const std::vector<Bytes> after = DeviceRecord(1, 1);
    const auto packed = devsim::PackDate(2024, 5, 6, 31, 63, 63);
    EXPECT_EQ(after[4], Bytes(packed.begin(), packed.end()));
    // Categories, links and the contact flag are the device's own.
    for (size_t f : {2u, 3u, 9u}) {
        EXPECT_EQ(after[f], before[f]) << "field " << f;
    }
}

TEST_F(DeviceRecords, ScheduleTranslatorWalksBothDatabasesAndMovesARecord) {
    CVRecSpTranslator schedule(2, "Schedule");
    ASSERT_NO_FATAL_FAILURE(OpenSchedule(schedule, 3));
    int count = 0;
    schedule.GetFieldCount(count);
    EXPECT_EQ(count, 9);
    schedule.GetRecordCount(count);
    EXPECT_EQ(count, 6);
    std::vector<std::string> ids;
    for (RRETURNCODE rc = schedule.MoveFirst(); rc == RRET_SUCCESS; rc = schedule.MoveNext()) {
        CString id;
        schedule.GetRecordID(id);
        ids.push_back(id.GetString());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"11", "12", "13", "14", "21", "22"}));
    // Back across the seam.
    ASSERT_EQ(schedule.GoToRecord("21"), RRET_SUCCESS);
    ASSERT_EQ(schedule.MovePrev(), RRET_SUCCESS);
    CString id;
    schedule.GetRecordID(id);
    EXPECT_EQ(id, "14");
    ASSERT_EQ(schedule.MoveLast(), RRET_SUCCESS);
    schedule.GetRecordID(id);
    EXPECT_EQ(id, "22");
    CString stamp;
    ASSERT_EQ(schedule.GetModifiedInfo(stamp), RRET_SUCCESS);
    EXPECT_EQ(stamp, "20240501090500");

    // The lunch gets an end on the next day: it moves to the extended
    // schedule, and the old record goes only after the new one is there.
    ASSERT_EQ(schedule.EditRecord("12"), RRET_SUCCESS);
    tagRFIELD f{};
    f.date = Day(2024, 5, 8);
    ASSERT_EQ(schedule.SetField("STDT", RFT_DATE, &f), RRET_SUCCESS);
    f.date = Day(2024, 5, 9);
    ASSERT_EQ(schedule.SetField("ENDT", RFT_DATE, &f), RRET_SUCCESS);
    f.pszVal = const_cast<char*>("Long lunch");
    ASSERT_EQ(schedule.SetField("MEMO", RFT_STRING, &f), RRET_SUCCESS);
    sim->ClearJournal();
    CString newId, newStamp;
    ASSERT_EQ(schedule.UpdateRecord(newId, newStamp), RRET_SUCCESS) << LastErrorText();
    EXPECT_EQ(newId, "23");
    EXPECT_TRUE(DeviceRecord(1, 2).empty());
    EXPECT_EQ(DeviceField(2, 3, 6), (Bytes{'L', 'o', 'n', 'g', ' ', 'l', 'u', 'n', 'c', 'h'}));
    std::vector<std::string> order;
    for (const devsim::JournalEntry& e : sim->Requests())
        if (e.code == "RDW" || e.code == "RDD") order.push_back(e.code);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.front(), "RDW");
    EXPECT_EQ(order.back(), "RDD");
    EXPECT_EQ(schedule.Close(3), RRET_SUCCESS);
}

// A record the schedule translator writes is repaired by the rules
// whichever database holds it, and a record that moves to the other
// database leaves its old copy only once the new one is written.
TEST_F(DeviceRecords, ScheduleWritesRepairTheirOwnValuesAndMoveSafely) {
    CVRecSpTranslator schedule(2, "Schedule");
    ASSERT_NO_FATAL_FAILURE(OpenSchedule(schedule, 3));
    const auto edit = [&](const char* id, double start, double end, const char* memo) {
        ASSERT_EQ(schedule.EditRecord(id), RRET_SUCCESS);
        tagRFIELD f{};
        f.date = start;
        ASSERT_EQ(schedule.SetField("STDT", RFT_DATE, &f), RRET_SUCCESS);
        f.date = end;
        ASSERT_EQ(schedule.SetField("ENDT", RFT_DATE, &f), RRET_SUCCESS);
        f.pszVal = const_cast<char*>(memo);
        ASSERT_EQ(schedule.SetField("MEMO", RFT_STRING, &f), RRET_SUCCESS);
    };
    // The trade fair, an extended record, loses its description: it gets
    // the rules' default.
    ASSERT_NO_FATAL_FAILURE(edit("21", Day(2024, 6, 1), Day(2024, 6, 14), ""));
    CString id, stamp;
    ASSERT_EQ(schedule.UpdateRecord(id, stamp), RRET_SUCCESS) << LastErrorText();
    EXPECT_EQ(id, "21");
    const std::string none = Text(26883);
    EXPECT_EQ(DeviceField(2, 1, 6), Bytes(none.begin(), none.end()));

    // The lunch would move to the extended schedule, but the device
    // refuses the new copy: the old one stays.
    ASSERT_NO_FATAL_FAILURE(edit("12", Day(2024, 5, 8), Day(2024, 5, 9), "Long lunch"));
    devsim::Fault full("RDW", devsim::Fault::Action::Refuse, devsim::deverr::kFull);
    sim->Inject(full);
    sim->ClearJournal();
    EXPECT_NE(schedule.UpdateRecord(id, stamp), RRET_SUCCESS);
    sim->ClearFaults();
    EXPECT_FALSE(DeviceRecord(1, 2).empty());
    for (const devsim::JournalEntry& e : sim->Requests()) EXPECT_NE(e.code, "RDD");
    schedule.Close(3);
}

// Records dated at the device's limits: the first and last days it keeps
// come back as they went; a day outside them is refused (3: the record
// does not cross, the engine goes on) with its message and nothing is
// written, and a birthday outside them is written without.
TEST_F(DeviceRecords, DatesAtTheDevicesLimitsKeepTheirYear) {
    CVRecSpTranslator schedule(2, "Schedule");
    ASSERT_NO_FATAL_FAILURE(OpenSchedule(schedule, 4));
    struct Case {
        double day;
        bool kept;
    } cases[] = {{Day(1901, 1, 1), true}, {Day(2154, 12, 31), true}, {Day(1900, 1, 1), false}, {Day(2155, 1, 1), false}};
    for (const Case& c : cases) {
        const std::string text = DayText(c.day).GetString();
        SCOPED_TRACE(text);
        ASSERT_EQ(schedule.AddNewRecord(nullptr), RRET_SUCCESS);
        tagRFIELD v{};
        v.date = c.day;
        ASSERT_EQ(schedule.SetField("STDT", RFT_DATE, &v), RRET_SUCCESS);
        v.pszVal = const_cast<char*>("At the limit");
        ASSERT_EQ(schedule.SetField("MEMO", RFT_STRING, &v), RRET_SUCCESS);
        sim->ClearJournal();
        ClearLastQuenError();
        CString id, stamp;
        const RRETURNCODE rc = schedule.UpdateRecord(id, stamp);
        int writes = 0;
        for (const devsim::JournalEntry& e : sim->Requests()) writes += e.code == "RDW";
        if (!c.kept) {
            EXPECT_EQ(rc, RRET_RECORD_WARNING);
            EXPECT_EQ(writes, 0);
            EXPECT_NE(LastErrorText().find(text), std::string::npos) << LastErrorText();
            CString told;
            ASSERT_EQ(schedule.GetFirstErrorMessage(told), RRET_SUCCESS);
            EXPECT_NE(std::string(told.GetString()).find(text), std::string::npos) << told.GetString();
            continue;
        }
        ASSERT_EQ(rc, RRET_SUCCESS) << LastErrorText();
        EXPECT_EQ(writes, 1);
        ASSERT_EQ(schedule.Normal()->LoadRecIdsToTranDB(("(" + std::string(id.GetString() + 1) + ")").c_str()), 0);
        ASSERT_EQ(schedule.GoToRecord(id), RRET_SUCCESS);
        RFIELDTYPE type{};
        ASSERT_EQ(schedule.GetField("STDT", type, v), RRET_SUCCESS);
        EXPECT_EQ(DayText(v.date).GetString(), text);
    }
    schedule.Close(4);

    CVContacts book;
    book.SetProxy(&proxy);
    for (const Case& c : {Case{Day(1900, 1, 1), true}, Case{Day(2154, 12, 31), true}, Case{Day(2155, 3, 3), false}}) {
        const std::string text = DayText(c.day).GetString();
        SCOPED_TRACE(text);
        ASSERT_EQ(book.AddNewRecord(nullptr), 0);
        tagRFIELD v{};
        v.pszVal = const_cast<char*>("Born at the limit");
        RFIELDTYPE type = RFT_STRING;
        ASSERT_EQ(book.SetField("NAME", type, &v), 0);
        v.date = c.day;
        type = RFT_DATE;
        ASSERT_EQ(book.SetField("BRTH", type, &v), 0);
        CString id, stamp;
        ASSERT_EQ(book.UpdateRecord(id, stamp), 0) << LastErrorText();
        ASSERT_EQ(book.LoadRecIdsToTranDB(("(" + std::string(id.GetString()) + ")").c_str()), 0);
        ASSERT_EQ(book.GoToRecord(id.GetString()), 0);
        ASSERT_EQ(book.GetField("BRTH", type, v), 0);
        EXPECT_EQ(v.date == VDATE_NONE ? std::string("none") : std::string(DayText(v.date).GetString()),
                  c.kept ? text : "none");
    }
}

// A record the check before a write finds in error is not written: the
// translator answers 3 with the check's message (the engine makes it the
// record's error row), and the next record is written.
TEST_F(DeviceRecords, ARecordTheCheckRefusesIsNotWritten) {
    CVRecSpTranslator schedule(2, "Schedule");
    ASSERT_NO_FATAL_FAILURE(OpenSchedule(schedule, 4));
    CVRecTranslator book(1, "Contacts");
    ASSERT_NO_FATAL_FAILURE(OpenBook(book));
    const auto set = [](CRRecTranslator& t, const char* tag, RFIELDTYPE type, tagRFIELD v) {
        ASSERT_EQ(t.SetField(tag, type, &v), RRET_SUCCESS) << tag;
    };
    const auto text = [](const char* t) {
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(t);
        return v;
    };
    const auto date = [](double d) {
        tagRFIELD v{};
        v.date = d;
        return v;
    };
    const std::string tooBig(1300, 'x');
    CString sizeTold;
    sizeTold.Format(Text(26881).c_str(), 1230);
    struct Case {
        const char* name;
        CRRecTranslator& translator;
        std::function<void()> fill;
        std::string told;
    } cases[] = {
        {"an end before the start", schedule,
         [&] {
             set(schedule, "STDT", RFT_DATE, date(Day(2024, 6, 12)));
             set(schedule, "ENDT", RFT_DATE, date(Day(2024, 6, 10)));
             set(schedule, "MEMO", RFT_STRING, text("Backwards"));
         },
         Text(26895)},
        {"a contact too big", book,
         [&] {
             set(book, "NAME", RFT_STRING, text("Long note"));
             set(book, "RMRK", RFT_STRING, text(tooBig.c_str()));
         },
         sizeTold.GetString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.translator.AddNewRecord(nullptr), RRET_SUCCESS);
        c.fill();
        sim->ClearJournal();
        CString id, stamp;
        EXPECT_EQ(c.translator.UpdateRecord(id, stamp), RRET_RECORD_WARNING);
        CString told;
        ASSERT_EQ(c.translator.GetFirstErrorMessage(told), RRET_SUCCESS);
        EXPECT_EQ(told.GetString(), c.told);
        for (const devsim::JournalEntry& e : sim->Requests()) EXPECT_NE(e.code, "RDW");
        // The next record is written.
        ASSERT_EQ(c.translator.AddNewRecord(nullptr), RRET_SUCCESS);
        const bool appointment = &c.translator == &schedule;
        set(c.translator, appointment ? "MEMO" : "NAME", RFT_STRING, text("Next"));
        if (appointment) set(schedule, "STDT", RFT_DATE, date(Day(2024, 6, 12)));
        EXPECT_EQ(c.translator.UpdateRecord(id, stamp), RRET_SUCCESS) << LastErrorText();
    }
    schedule.Close(4);
    book.Close(4);
}

// A birthday the device cannot hold is left out, and the contact reads
// with the PC's own as long as the device holds none, from one opening to
// the next; a birthday the device's user gives is the contact's, and a
// contact deleted on the device takes its note with it.
TEST_F(DeviceRecords, ThePcsOwnBirthdayReadsWhileTheDeviceHoldsWhatItWasWritten) {
    ASSERT_EQ(SetDataPath(qs::test::MakeTempDir("data").c_str()), RRET_SUCCESS);
    const auto add = [&](CVRecTranslator& book, const char* name, double birthday) {
        EXPECT_EQ(book.AddNewRecord(nullptr), RRET_SUCCESS);
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(name);
        EXPECT_EQ(book.SetField("NAME", RFT_STRING, &v), RRET_SUCCESS);
        v.date = birthday;
        EXPECT_EQ(book.SetField("BRTH", RFT_DATE, &v), RRET_SUCCESS);
        CString id, stamp;
        EXPECT_EQ(book.UpdateRecord(id, stamp), RRET_SUCCESS) << LastErrorText();
        return static_cast<uint32_t>(std::atoi(id.GetString()));
    };
    const auto birthday = [&](CVRecTranslator& book, uint32_t id) {
        EXPECT_EQ(book.GoToRecord(std::to_string(id).c_str()), RRET_SUCCESS);
        RFIELDTYPE type{};
        tagRFIELD v{};
        EXPECT_EQ(book.GetField("BRTH", type, v), RRET_SUCCESS);
        return v.date == VDATE_NONE ? std::string("none") : std::string(DayText(v.date).GetString());
    };
    uint32_t elder = 0, gone = 0;
    {
        CVRecTranslator book(1, "Contacts");
        ASSERT_NO_FATAL_FAILURE(OpenBook(book));
        elder = add(book, "Ada Elder", Day(1604, 1, 1));
        gone = add(book, "Ben Gone", Day(2200, 1, 1));
        book.Close(4);
    }
    EXPECT_TRUE(DeviceField(7, elder, 21).empty());
    sim->Configure([&](devsim::Device& d) {
        const std::string note = "Year unknown";
        ASSERT_EQ(d.EditRecord(7, elder, "RMRK", Bytes(note.begin(), note.end())), 0);
        ASSERT_EQ(d.RemoveRecord(7, gone), 0);
    });
    CVRecTranslator book(1, "Contacts");
    ASSERT_NO_FATAL_FAILURE(OpenBook(book));
    EXPECT_EQ(birthday(book, elder), "1604-01-01");
    EXPECT_EQ(book.Application()->KeptOf(std::to_string(gone).c_str()), nullptr);
    sim->Configure([&](devsim::Device& d) {
        const auto day = devsim::PackDate(1990, 2, 3, 31, 63, 63);
        ASSERT_EQ(d.EditRecord(7, elder, "BRTH", Bytes(day.begin(), day.end())), 0);
    });
    book.Close(4);
    ASSERT_NO_FATAL_FAILURE(OpenBook(book));
    EXPECT_EQ(birthday(book, elder), "1990-02-03");
    EXPECT_EQ(book.Application()->KeptOf(std::to_string(elder).c_str()), nullptr);

    // A birthday the PC changes to one the device cannot hold clears the
    // device's: the day it held is no longer the contact's.
    ASSERT_FALSE(DeviceField(7, 1, 21).empty());
    ASSERT_EQ(book.EditRecord("1"), RRET_SUCCESS);
    tagRFIELD v{};
    v.date = Day(1500, 6, 1);
    ASSERT_EQ(book.SetField("BRTH", RFT_DATE, &v), RRET_SUCCESS);
    CString id = "1", stamp;
    ASSERT_EQ(book.UpdateRecord(id, stamp), RRET_SUCCESS) << LastErrorText();
    EXPECT_TRUE(DeviceField(7, 1, 21).empty());
    EXPECT_EQ(birthday(book, 1), "1500-06-01");
    book.Close(4);
    ClearDataPath();
}

TEST_F(DeviceRecords, AddressBookTranslatorOpensAfterAModelChange) {
    vtrans_test::StoreValue(VTRANS_PDA_KEY, "Contact", "TX50");
    CVRecTranslator book(1, "Contacts");
    tagRAPPINFO info{1, nullptr, nullptr};
    auto open = [&] {
        return book.Open(4, RACCESSMODE(1), RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, &proxy);
    };
    ClearLastQuenError();
    EXPECT_EQ(open(), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), 26929u);
    ASSERT_EQ(open(), RRET_SUCCESS) << LastErrorText();
    int count = 0;
    book.GetRecordCount(count);
    EXPECT_EQ(count, 5);
    book.GetFieldCount(count);
    EXPECT_EQ(count, 20);
    CString id, name;
    RFIELDTYPE type{};
    uint32_t flags = 0;
    unsigned short order = 0;
    ASSERT_EQ(book.GetFirstFieldInfo(id, name, type, flags, order), RRET_SUCCESS);
    EXPECT_EQ(id, "SCRT");
    EXPECT_EQ(name, "Secret");
    // A record without a name is written as "No Name", with its warning.
    g_record.clear();
    g_texts.clear();
    g_texts.reserve(8);
    PutText("NAME", "");
    int fatal = 1;
    EXPECT_EQ(book.ValidateRecord("x", ReadRecordField, fatal), RRET_RECORD_WARNING);
    CString text;
    ASSERT_EQ(book.GetFirstWarningMessage(text), RRET_SUCCESS);
    EXPECT_EQ(text, "Contact name is empty. Default value will be used");
    EXPECT_EQ(book.GetNextWarningMessage(text), RRET_NOTHING_DONE);
    EXPECT_EQ(book.GetFirstErrorMessage(text), RRET_NOTHING_DONE);
    book.Close(4);
    // No application: nothing opens.
    CVRecTranslator none(3, "None");
    EXPECT_EQ(none.Open(3, RACCESSMODE(1), RUPDATEMODE{}, 0, &info, -1, nullptr, nullptr, nullptr, &proxy),
              RRET_FAILURE);
    EXPECT_EQ(none.GetFirstFieldInfo(id, name, type, flags, order), RRET_FAILURE);
}

// A record the device refuses is that record's failure alone.
TEST_F(DeviceRecords, ARecordTheDeviceRefusesFailsAlone) {
    CVContacts app;
    app.SetProxy(&proxy);
    auto add = [&](const char* name, CString& id) {
        app.AddNewRecord(nullptr);
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(name);
        RFIELDTYPE type = RFT_STRING;
        app.SetField("NAME", type, &v);
        CString info;
        return app.UpdateRecord(id, info);
    };
    devsim::Fault full("RDW", devsim::Fault::Action::Refuse, devsim::deverr::kFull);
    sim->Inject(full);
    CString first, second;
    ClearLastQuenError();
    EXPECT_EQ(add("Refused", first), VTRANS_ERR_DEVICE_FULL);
    EXPECT_FALSE(LastErrorText().empty());
    EXPECT_EQ(add("Accepted", second), 0) << LastErrorText();
    CString ids;
    ASSERT_EQ(app.GetRecIdList(ids), 0);
    EXPECT_EQ(ids, CString("(1)(2)(3)(4)(5)(") + second + ")");
}

}  // namespace
