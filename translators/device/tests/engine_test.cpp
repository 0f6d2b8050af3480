// The engine synchronises the simulated device's address book and schedule
// with the engine's test translator: VTRANS is registered in the engine's
// tables as an installation registers it, and every run is a whole engine
// run (tables opened, translators loaded, status, conversion, update,
// tables closed), as the sync server drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakestore/fakestore.h"
#include "qsutil/messages.h"
#include "qssync/engine.h"
#include "qssync/setup.h"
#include "qssync/tables.h"
#include "support/vtrans_test.h"
#include "vtrans/fields.h"
#include "vtrans/proxy.h"
#include "vtrans/vdate.h"
#include "vtrans_test/plugin.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fakestore::Value;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

double Day(int y, int m, int d, int hh = 0, int mm = 0) {
    COleDateTime t;
    t.SetDateTime(y, m, d, hh, mm, 0);
    return t;
}

// An appointment as the PC side holds it: every field given, the missing
// dates and times as the no-date value.
std::map<std::string, Value> Appointment(double day, double start, double end, const char* memo) {
    return {{"SCRT", Value{RFT_BOOL, 0, 0, {}}},           {"STDT", Value::Real(RFT_DATE, day)},
            {"STTI", Value::Real(RFT_TIME, start)},         {"ENDT", Value::Real(RFT_DATE, day)},
            {"ENTI", Value::Real(RFT_TIME, end)},           {"MEMO", Value::Text(memo)},
            {"ALON", Value{RFT_BOOL, 0, 0, {}}},            {"ALDT", Value::Real(RFT_DATE, VDATE_NONE)},
            {"ALTI", Value::Real(RFT_TIME, VDATE_NONE)}};
}

// A contact as the PC side holds it: every field given.
std::map<std::string, Value> Contact(std::map<std::string, std::string> texts) {
    std::map<std::string, Value> values;
    for (int i = 0; i < vtables::kContacts.pcCount; ++i) {
        const tagPCFIELDDEF& row = vtables::kContacts.pc[i];
        if (row.dwEngineFlags == 0) continue;
        if (row.eType == RFT_STRING) values[row.szTag] = Value::Text(texts[row.szTag]);
    }
    values["SCRT"] = Value{RFT_BOOL, 0, 0, {}};
    values["BRTH"] = Value::Real(RFT_DATE, VDATE_NONE);
    return values;
}

// The PC side offers the same fields as the device side, in the same
// display order, so that the default mapping pairs them one to one.
std::vector<fakestore::Field> FieldsLike(const VFieldTables& tables) {
    std::vector<fakestore::Field> fields;
    for (int i = 0; i < tables.pcCount; ++i) {
        const tagPCFIELDDEF& row = tables.pc[i];
        if (row.dwEngineFlags == 0) continue;
        fields.push_back({row.szTag, row.szTag, row.eType, 0, static_cast<unsigned short>(row.wOrder)});
    }
    return fields;
}

struct RunResult {
    RRETURNCODE status = RRET_SUCCESS, convert = RRET_SUCCESS, update = RRET_SUCCESS;
    int writesPC = 0;       // records the engine wrote or deleted on the PC side
    int writesDevice = 0;   // record writes and deletions the device received
    int reads = 0;          // record reads the device answered
    bool ok() const { return status == 0 && convert == 0 && update == 0; }
};

class EngineRuns : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppPath(qs::test::BinDir().c_str());
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        sim->Configure([](devsim::Device& d) { d.MakeDefault(2); });
        vtrans_test::StoreValue(VTRANS_CMA_KEY, "dev", "COM9");
        vtrans_test::StoreValue(VTRANS_CMA_KEY, "medium", "CABLE");
        vtrans_test::StoreValue(VTRANS_PDA_KEY, "Current", "TX100");
        vtrans_test::StoreValue(VTRANS_PDA_KEY, "Contact", "TX100");
        vtrans_test::PluginProxy().SetTiming({200, 5, 1, 300});
        fakestore::Reset();
        data = qs::test::MakeTempDir("data");
        temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 0), RRET_SUCCESS);
        PC("PCContacts").fields = FieldsLike(vtables::kContacts);
        PC("PCSchedule").fields = FieldsLike(vtables::kSchedule);
        PC("PCContacts").idPrefix = "C";
        PC("PCSchedule").idPrefix = "S";
    }
    void TearDown() override {
        sim->ClearFaults();
        UninitQuenSyncEnv(0);
    }

    static fakestore::Store& PC(const char* name) { return fakestore::GetStore(name); }

    // One engine run over both pairs; the first run registers the
    // translators and applications as an installation would.
    std::pair<RunResult, RunResult> Sync() {
        fakestore::ClearCalls();
        sim->ClearJournal();
        EXPECT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data.c_str(),
                                  temp.c_str(), 0, nullptr, nullptr),
                  RRET_SUCCESS);
        if (!contacts) Register();
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        // The device side is read in full; the PC side as its translator likes.
        engine->SetMiscAppInfo(contacts, 0, RACCESSMODE(1), RUPDATEMODE{});
        engine->SetMiscAppInfo(schedule, 0, RACCESSMODE(1), RUPDATEMODE{});
        engine->SetMiscAppInfo(pcContacts, 0, RACCESSMODE{}, RUPDATEMODE{});
        engine->SetMiscAppInfo(pcSchedule, 0, RACCESSMODE{}, RUPDATEMODE{});
        std::pair<RunResult, RunResult> runs{One(*engine, contacts, pcContacts), One(*engine, schedule, pcSchedule)};
        // What the run told, error and warning rows alike.
        told.clear();
        CRErrorDB* errors = nullptr;
        GetErrorDB(errors);
        for (RRETURNCODE rc = errors->MoveFirst(); rc == RRET_SUCCESS; rc = errors->MoveNext()) {
            CString text;
            errors->GetErrorString(text);
            told.push_back(text.GetString());
        }
        UninitQuenSyncEnv(0);
        int deviceWrites = 0, reads = 0;
        for (const devsim::JournalEntry& e : sim->Requests()) {
            deviceWrites += e.code == "RDW" || e.code == "RDD";
            reads += e.code == "RDR";
        }
        runs.first.writesDevice = deviceWrites;
        runs.first.reads = reads;
        return runs;
    }

    RunResult One(CRSyncEngine& engine, int device, int pc) {
        RunResult run;
        int conflicts = 0, deletes = 0, errors = 0;
        const int before = fakestore::CountCalls("UpdateRecord") + fakestore::CountCalls("DeleteRecord");
        run.status = engine.GetSyncStatus(device, pc, conflicts, deletes);
        if (!run.status) run.convert = engine.SyncConvert(device, pc, errors);
        if (!run.status && !run.convert) run.update = engine.SyncUpdate(device, pc);
        engine.SetCancelStatus(0);
        run.writesPC = fakestore::CountCalls("UpdateRecord") + fakestore::CountCalls("DeleteRecord") - before;
        return run;
    }

    void Register() {
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        CRAppDB* apps = nullptr;
        GetAppDB(apps);
        int device = 0, fake = 0;
        ASSERT_EQ(translators->AddTranslator(0, "Vorlen", (qs::test::BinDir() + "/VTRANS.dll").c_str(), device), 0);
        ASSERT_EQ(translators->AddTranslator(0, "Fake", (qs::test::BinDir() + "/FakeTrans.dll").c_str(), fake), 0);
        ASSERT_EQ(apps->AddApplication(device, 1, "Contacts", "Contacts", contacts), 0);
        ASSERT_EQ(apps->AddApplication(device, 2, "Schedule", "Schedule", schedule), 0);
        ASSERT_EQ(apps->AddApplication(fake, 1, "PCContacts", "PC contacts", pcContacts), 0);
        ASSERT_EQ(apps->AddApplication(fake, 2, "PCSchedule", "PC schedule", pcSchedule), 0);
    }

    // The device's records of a database, as the tag's texts (sorted).
    std::vector<std::string> DeviceTexts(uint8_t db, const char* tag) {
        std::vector<std::string> texts;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            ASSERT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Schema* schema = devsim::FindSchema(db);
            size_t field = 0;
            while (field < schema->fields.size() && schema->fields[field].tag != tag) ++field;
            for (const devsim::Record& r : data.records)
                if (!r.Deleted()) texts.emplace_back(r.fields.at(field).begin(), r.fields.at(field).end());
        });
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    static std::vector<std::string> PCTexts(fakestore::Store& store, const char* field) {
        std::vector<std::string> texts;
        for (const auto& [id, record] : store.records) {
            auto it = record.values.find(field);
            texts.push_back(it == record.values.end() ? "" : it->second.bytes);
        }
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    static std::string IdOf(fakestore::Store& store, const char* field, const std::string& text) {
        for (const auto& [id, record] : store.records)
            if (record.values.count(field) && record.values.at(field).bytes == text) return id;
        return {};
    }
    uint32_t DeviceIdOf(uint8_t db, const char* tag, const std::string& text) {
        uint32_t found = 0;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            d.ReadDatabase(db, data);
            const devsim::Schema* schema = devsim::FindSchema(db);
            size_t field = 0;
            while (field < schema->fields.size() && schema->fields[field].tag != tag) ++field;
            for (const devsim::Record& r : data.records)
                if (!r.Deleted() && r.fields.at(field) == B(text)) found = r.id;
        });
        return found;
    }
    // Both sides hold the same names and descriptions.
    void ExpectInStep() {
        EXPECT_EQ(DeviceTexts(7, "NAME"), PCTexts(PC("PCContacts"), "NAME"));
        std::vector<std::string> memos;
        for (const std::string& m : DeviceTexts(1, "MEMO")) memos.push_back(m);
        for (const std::string& m : DeviceTexts(2, "MEMO")) memos.push_back(m);
        for (std::string& m : memos) {
            for (size_t at = m.find('\r'); at != std::string::npos; at = m.find('\r', at + 2)) m.insert(at + 1, "\n");
        }
        std::sort(memos.begin(), memos.end());
        EXPECT_EQ(memos, PCTexts(PC("PCSchedule"), "MEMO"));
    }
    // Nothing moves; after a normal run (not a full synchronisation) each
    // device record is read once, for its stamp, and none again.
    void ExpectQuiet(const std::pair<RunResult, RunResult>& runs, bool afterFullSync = false) {
        EXPECT_TRUE(runs.first.ok() && runs.second.ok());
        EXPECT_EQ(runs.first.writesPC + runs.second.writesPC, 0);
        EXPECT_EQ(runs.first.writesDevice, 0);
        if (!afterFullSync) {
            EXPECT_EQ(runs.first.reads, deviceRecords);
        }
    }
    int DeviceRecordCount() {
        int n = 0;
        for (uint8_t db : {7, 1, 2}) n += static_cast<int>(DeviceTexts(db, db == 7 ? "NAME" : "MEMO").size());
        return n;
    }

    // A field of a device record.
    Bytes DeviceValue(uint8_t db, uint32_t id, const char* tag) {
        Bytes value;
        sim->Configure([&](devsim::Device& d) {
            devsim::Database data;
            ASSERT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Schema* schema = devsim::FindSchema(db);
            const devsim::Record* r = data.Find(id);
            ASSERT_NE(r, nullptr) << id;
            for (size_t f = 0; f < schema->fields.size(); ++f)
                if (schema->fields[f].tag == tag) value = r->fields.at(f);
        });
        return value;
    }
    // Whether a text the last run told holds the text.
    bool Told(const std::string& text) const {
        return std::any_of(told.begin(), told.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::vector<std::string> told;
    std::string data, temp;
    int contacts = 0, schedule = 0, pcContacts = 0, pcSchedule = 0;
    int deviceRecords = 0;
};

TEST_F(EngineRuns, FirstRunChangesCrossingQuietRunsAndADroppedLine) {
    // First run: the device's records reach the PC, every field in its form.
    auto first = Sync();
    ASSERT_TRUE(first.first.ok() && first.second.ok()) << vtrans_test::LastErrorText();
    EXPECT_EQ(PC("PCContacts").records.size(), 5u);
    EXPECT_EQ(PC("PCSchedule").records.size(), 6u);
    ExpectInStep();
    const fakestore::Record& alice = PC("PCContacts").records.at(IdOf(PC("PCContacts"), "NAME", "Alice Martin"));
    EXPECT_EQ(alice.values.at("ADR1").bytes, "1-2-3 Jingumae\r\nShibuya, Tokyo");
    EXPECT_EQ(alice.values.at("NYOM").bytes, "\xCF\xD9\xC0\xDD");
    EXPECT_EQ(alice.values.at("BRTH").real, Day(1980, 5, 17));
    const fakestore::Record& meeting = PC("PCSchedule").records.at(IdOf(PC("PCSchedule"), "MEMO", "Team meeting\r\nRoom 4"));
    EXPECT_EQ(meeting.values.at("STDT").real, Day(2024, 5, 6));
    EXPECT_NEAR(meeting.values.at("STTI").real, 9.0 / 24, 1e-6);
    EXPECT_NEAR(meeting.values.at("ALTI").real, 8.75 / 24, 1e-6);
    EXPECT_EQ(meeting.values.at("ALON").number, 1);
    deviceRecords = DeviceRecordCount();

    // A second run moves nothing (it still compares every record: the first
    // run left the pair to be synchronised in full once more).
    ExpectQuiet(Sync(), true);

    // An edit, an addition and a deletion on each side, crossing.
    sim->Configure([](devsim::Device& d) {
        ASSERT_EQ(d.EditRecord(7, 2, "SCTN", B("Export")), 0);
        ASSERT_EQ(d.AddRecord(7, {{"NAME", B("Hana Sato")}, {"TEL1", B("03-5555-0101")}}), 0);
        ASSERT_EQ(d.RemoveRecord(7, 5), 0);
        ASSERT_EQ(d.EditRecord(1, 2, "MEMO", B("Lunch with Bruno\rat noon")), 0);
        ASSERT_EQ(d.AddRecord(2, {{"TIME", Bytes{0x00, 0x00, 0x08, 0x99, 0x7E}}, {"TIM2", Bytes{0x00, 0x00, 0x18, 0x99, 0x7E}},
                                  {"MEMO", B("Conference")}}),
                  0);
        ASSERT_EQ(d.RemoveRecord(2, 2), 0);
    });
    fakestore::Store& book = PC("PCContacts");
    book.Edit(IdOf(book, "NAME", "Alice Martin"), "PSTN", Value::Text("Chief buyer"));
    book.Add(Contact({{"NAME", "Ivo Novak"}, {"TELC", "070-1234-0000"}}));
    book.Remove(IdOf(book, "NAME", "Chie Tanaka"));
    fakestore::Store& diary = PC("PCSchedule");
    diary.Edit(IdOf(diary, "MEMO", "Doctor"), "MEMO", Value::Text("Doctor, bring card"));
    diary.Add(Appointment(Day(2024, 6, 3), 14.5 / 24, 15.5 / 24, "Haircut"));
    diary.Remove(IdOf(diary, "MEMO", "Alice's birthday"));
    auto third = Sync();
    EXPECT_TRUE(third.first.ok() && third.second.ok()) << vtrans_test::LastErrorText();
    // Every record's stamp, the four the device changed or added read
    // whole, and the two the PC changed read once more to be written
    // against; nothing else.
    EXPECT_EQ(third.first.reads, deviceRecords + 4 + 2);
    ExpectInStep();
    EXPECT_EQ(DeviceTexts(7, "PSTN"), (std::vector<std::string>{"", "", "", "Chief buyer", "Manager"}));
    EXPECT_EQ(book.records.at(IdOf(book, "NAME", "Bruno Keller")).values.at("SCTN").bytes, "Export");
    EXPECT_EQ(book.records.at(IdOf(book, "NAME", "Hana Sato")).values.at("TELH").bytes, "03-5555-0101");
    EXPECT_EQ(IdOf(book, "NAME", "Eva Lindqvist"), "");
    EXPECT_EQ(DeviceIdOf(7, "NAME", "Chie Tanaka"), 0u);
    EXPECT_NE(DeviceIdOf(7, "NAME", "Ivo Novak"), 0u);
    EXPECT_NE(DeviceIdOf(1, "MEMO", "Haircut"), 0u);
    EXPECT_EQ(DeviceIdOf(1, "MEMO", "Alice's birthday"), 0u);
    EXPECT_NE(IdOf(diary, "MEMO", "Conference"), "");
    EXPECT_EQ(IdOf(diary, "MEMO", "Holidays"), "");
    deviceRecords = DeviceRecordCount();
    ExpectQuiet(Sync());

    // A line that drops while the changes are written: the next run
    // finishes the work, without losing or doubling a record.
    book.Add(Contact({{"NAME", "Jun Mori"}}));
    sim->Configure([](devsim::Device& d) { ASSERT_EQ(d.AddRecord(7, {{"NAME", B("Kai Berg")}}), 0); });
    devsim::Fault drop("RDW", devsim::Fault::Action::Disconnect);
    drop.times = 1;
    sim->Inject(drop);
    auto broken = Sync();
    EXPECT_NE(broken.first.update, RRET_SUCCESS);
    EXPECT_EQ(DeviceIdOf(7, "NAME", "Jun Mori"), 0u);
    sim->ClearFaults();
    auto mended = Sync();
    EXPECT_TRUE(mended.first.ok() && mended.second.ok()) << vtrans_test::LastErrorText();
    ExpectInStep();
    EXPECT_EQ(DeviceTexts(7, "NAME"), (std::vector<std::string>{"Alice Martin", "Bruno Keller", "David Osei",
                                                                 "Hana Sato", "Ivo Novak", "Jun Mori", "Kai Berg"}));
    deviceRecords = DeviceRecordCount();
    ExpectQuiet(Sync());
}

// A value the device cannot hold (a birthday without a year, as address
// books write it: 1604) or one the schedule's rules repair (a start time
// after the end time, an alarm too early) is told when it crosses, and the
// PC keeps its own over the runs that follow: a device edit of another
// field, a PC edit of another field. A value the device's user sets is
// the record's. A record the check refuses (a start after its end) is not
// written, told every run, and the others cross.
TEST_F(EngineRuns, ThePcKeepsWhatTheDeviceNeverHeldAndARefusedRecordStaysOut) {
    ASSERT_TRUE(Sync().first.ok());
    ASSERT_TRUE(Sync().first.ok());
    fakestore::Store& book = PC("PCContacts");
    fakestore::Store& diary = PC("PCSchedule");
    std::map<std::string, Value> elder = Contact({{"NAME", "Ada Elder"}, {"RMRK", "Born on New Year's Day"}});
    elder["BRTH"] = Value::Real(RFT_DATE, Day(1604, 1, 1));
    book.Add(elder);
    diary.Add(Appointment(Day(2024, 6, 10), 18.0 / 24, 10.0 / 24, "Late start"));
    std::map<std::string, Value> early = Appointment(Day(2024, 6, 11), 9.0 / 24, 10.0 / 24, "Early alarm");
    early["ALON"] = Value{RFT_BOOL, 1, 0, {}};
    early["ALDT"] = Value::Real(RFT_DATE, Day(2024, 6, 11));
    early["ALTI"] = Value::Real(RFT_TIME, 6.0 / 24);
    diary.Add(early);
    std::map<std::string, Value> backwards = Appointment(Day(2024, 6, 12), 9.0 / 24, 10.0 / 24, "Backwards");
    backwards["ENDT"] = Value::Real(RFT_DATE, Day(2024, 6, 10));
    diary.Add(backwards);
    diary.Add(Appointment(Day(2024, 6, 13), 8.0 / 24, 9.0 / 24, "Dentist"));
    // A period keeps no alarm on the device.
    std::map<std::string, Value> fair = Appointment(Day(2024, 6, 20), 9.0 / 24, 17.0 / 24, "Fair");
    fair["ENDT"] = Value::Real(RFT_DATE, Day(2024, 6, 22));
    fair["ALON"] = Value{RFT_BOOL, 1, 0, {}};
    fair["ALDT"] = Value::Real(RFT_DATE, Day(2024, 6, 20));
    fair["ALTI"] = Value::Real(RFT_TIME, 8.0 / 24);
    diary.Add(fair);
    const std::string elderId = IdOf(book, "NAME", "Ada Elder");
    const std::string lateId = IdOf(diary, "MEMO", "Late start");
    const std::string earlyId = IdOf(diary, "MEMO", "Early alarm");
    const std::string fairId = IdOf(diary, "MEMO", "Fair");
    CString birthdayTold;
    {
        CString pattern;
        LoadQuenString(0x693D, pattern);
        birthdayTold.Format(pattern.GetString(), "1604-01-01");
    }
    const auto text = [](win::UINT id) {
        CString t;
        LoadQuenString(id, t);
        return std::string(t.GetString());
    };
    const auto packed = [](int y, int m, int d, int hh, int mm) {
        const auto p = devsim::PackDate(y, m, d, hh, mm, 0);
        return Bytes(p.begin(), p.end());
    };

    auto crossed = Sync();
    ASSERT_TRUE(crossed.first.ok() && crossed.second.ok()) << vtrans_test::LastErrorText();
    EXPECT_TRUE(Told(birthdayTold.GetString()));
    EXPECT_TRUE(Told(text(26896)));
    EXPECT_TRUE(Told(text(26901)));
    EXPECT_TRUE(Told(text(26895)));
    EXPECT_TRUE(Told(text(26902)));
    const uint32_t elderOnDevice = DeviceIdOf(7, "NAME", "Ada Elder");
    const uint32_t lateOnDevice = DeviceIdOf(1, "MEMO", "Late start");
    const uint32_t earlyOnDevice = DeviceIdOf(1, "MEMO", "Early alarm");
    const uint32_t fairOnDevice = DeviceIdOf(2, "MEMO", "Fair");
    ASSERT_NE(fairOnDevice, 0u);
    ASSERT_NE(elderOnDevice, 0u);
    ASSERT_NE(lateOnDevice, 0u);
    ASSERT_NE(earlyOnDevice, 0u);
    EXPECT_TRUE(DeviceValue(7, elderOnDevice, "BRTH").empty());
    EXPECT_EQ(DeviceValue(1, lateOnDevice, "TIME"), packed(2024, 6, 10, 10, 0));
    EXPECT_EQ(DeviceValue(1, earlyOnDevice, "ALRM"), packed(2024, 6, 11, 7, 21));
    EXPECT_EQ(DeviceIdOf(1, "MEMO", "Backwards") + DeviceIdOf(2, "MEMO", "Backwards"), 0u);
    EXPECT_NE(DeviceIdOf(1, "MEMO", "Dentist"), 0u);

    // The device edits other fields (its clock a minute on, so that its
    // stamps are not those of the writes): the PC's values stay as they were.
    sim->Configure([&](devsim::Device& d) {
        d.hardware().clockOffset += 60;
        ASSERT_EQ(d.EditRecord(7, elderOnDevice, "RMRK", B("Year unknown")), 0);
        ASSERT_EQ(d.EditRecord(1, lateOnDevice, "MEMO", B("Late start, room 2")), 0);
        ASSERT_EQ(d.EditRecord(1, earlyOnDevice, "MEMO", B("Early alarm, bring notes")), 0);
        ASSERT_EQ(d.EditRecord(2, fairOnDevice, "MEMO", B("Fair, hall 3")), 0);
    });
    auto deviceEdits = Sync();
    ASSERT_TRUE(deviceEdits.first.ok() && deviceEdits.second.ok()) << vtrans_test::LastErrorText();
    const fakestore::Record& elderOnPc = book.records.at(elderId);
    EXPECT_EQ(elderOnPc.values.at("RMRK").bytes, "Year unknown");
    EXPECT_EQ(elderOnPc.values.at("BRTH").real, Day(1604, 1, 1));
    const fakestore::Record& lateOnPc = diary.records.at(lateId);
    EXPECT_EQ(lateOnPc.values.at("MEMO").bytes, "Late start, room 2");
    EXPECT_NEAR(lateOnPc.values.at("STTI").real - std::floor(lateOnPc.values.at("STTI").real), 18.0 / 24, 1e-6);
    const fakestore::Record& earlyOnPc = diary.records.at(earlyId);
    EXPECT_EQ(earlyOnPc.values.at("MEMO").bytes, "Early alarm, bring notes");
    EXPECT_NEAR(earlyOnPc.values.at("ALTI").real - std::floor(earlyOnPc.values.at("ALTI").real), 6.0 / 24, 1e-6);
    EXPECT_EQ(earlyOnPc.values.at("ALON").number, 1);
    const fakestore::Record& fairOnPc = diary.records.at(fairId);
    EXPECT_EQ(fairOnPc.values.at("MEMO").bytes, "Fair, hall 3");
    EXPECT_EQ(fairOnPc.values.at("ALON").number, 1);
    EXPECT_EQ(fairOnPc.values.at("ALDT").real, Day(2024, 6, 20));
    EXPECT_NEAR(fairOnPc.values.at("ALTI").real - std::floor(fairOnPc.values.at("ALTI").real), 8.0 / 24, 1e-6);
    EXPECT_TRUE(Told(text(26895)));
    EXPECT_EQ(DeviceIdOf(1, "MEMO", "Backwards") + DeviceIdOf(2, "MEMO", "Backwards"), 0u);

    // The PC edits another field: the device still holds no birthday.
    book.Edit(elderId, "PSTN", Value::Text("Archivist"));
    auto pcEdit = Sync();
    ASSERT_TRUE(pcEdit.first.ok() && pcEdit.second.ok()) << vtrans_test::LastErrorText();
    EXPECT_EQ(DeviceValue(7, elderOnDevice, "PSTN"), B("Archivist"));
    EXPECT_TRUE(DeviceValue(7, elderOnDevice, "BRTH").empty());
    EXPECT_EQ(book.records.at(elderId).values.at("BRTH").real, Day(1604, 1, 1));

    // A birthday the device's user gives is the contact's.
    sim->Configure([&](devsim::Device& d) {
        d.hardware().clockOffset += 60;
        const auto day = devsim::PackDate(1990, 2, 3, 31, 63, 63);
        ASSERT_EQ(d.EditRecord(7, elderOnDevice, "BRTH", Bytes(day.begin(), day.end())), 0);
    });
    auto deviceBirthday = Sync();
    ASSERT_TRUE(deviceBirthday.first.ok() && deviceBirthday.second.ok()) << vtrans_test::LastErrorText();
    EXPECT_EQ(book.records.at(elderId).values.at("BRTH").real, Day(1990, 2, 3));

    // Once the PC gives the refused record up, nothing moves.
    diary.Remove(IdOf(diary, "MEMO", "Backwards"));
    ASSERT_TRUE(Sync().second.ok());
    deviceRecords = DeviceRecordCount();
    ExpectQuiet(Sync());
    EXPECT_TRUE(told.empty()) << told.front();
}

// An edit still to be written when the line drops. The engine finishes a
// broken run with a full synchronisation, which pairs records by their
// contents: the edited record then stands twice on each side. Enabled once
// the engine finishes a broken run from its own rows.
TEST_F(EngineRuns, AnEditPendingWhenTheLineDropsIsWrittenOnce) {
    ASSERT_TRUE(Sync().first.ok());
    ASSERT_TRUE(Sync().first.ok());
    fakestore::Store& book = PC("PCContacts");
    book.Edit(IdOf(book, "NAME", "David Osei"), "RMRK", Value::Text("Moved to Lyon"));
    devsim::Fault drop("RDW", devsim::Fault::Action::Disconnect);
    sim->Inject(drop);
    EXPECT_NE(Sync().first.update, RRET_SUCCESS);
    sim->ClearFaults();
    EXPECT_TRUE(Sync().first.ok());
    EXPECT_EQ(DeviceTexts(7, "NAME").size(), 5u);
    EXPECT_EQ(book.records.size(), 5u);
    EXPECT_NE(DeviceIdOf(7, "RMRK", "Moved to Lyon"), 0u);
}

}  // namespace
