/*
 * Runs CVorlenRecApp against a simulated device and checks what reaches the device, what the
 * batches report back and what the state file keeps. A typical test makes an app through App(),
 * detects changes with GetStatus, queues records under batch keys, writes them with the DoBatch
 * calls and saves the state. Apps made in one test share a folder and a link, so a second app for
 * the same database plays the next run. The simulated device's journal counts requests by code,
 * and injected faults make it refuse, hold or cut a write.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <functional>
#include <map>

#include "fixture.h"
#include "plat/paths.h"
#include "qstdask/recapp.h"
#include "stethix/stethix.h"
#include "templates.h"

namespace {

using qstdask::test::Registrations;

using qs::test::Eventually;

class RecApp : public qstdask::test::Device {
protected:
    // The order matters: the link is started, then polled until IsConnected returns 0, which here
    // means connected, and unlocked last. A failed ASSERT in SetUp keeps the test body from
    // running.
    void SetUp() override {
        Device::SetUp();
        folder = qs::test::MakeTempDir("trans");
        ASSERT_EQ(link.Initialize(), 0u);
        ASSERT_TRUE(Eventually([&] { return link.IsConnected() == 0; }));
        ASSERT_EQ(link.UnlockTerm(), 0u);
    }
    // Google Test calls this even when SetUp or the body has failed, so the link is shut down on
    // those paths too.
    void TearDown() override { link.Uninitialize(); }

    // The app is given the address of the fixture's link, so it must not outlive the fixture. The
    // shared folder is what lets a later app find the state an earlier one saved.
    std::unique_ptr<CVorlenRecApp> App(win::DWORD db) {
        auto app = std::make_unique<CVorlenRecApp>();
        app->InitializeForSync(db, nullptr, nullptr);
        app->SetFolder(folder.c_str());
        app->SetLink(&link);
        return app;
    }
    // Returns a raw heap record: tests that call AddRecord wrap it in a unique_ptr, while QueueAdd
    // is handed the pointer and the test doesn't touch it again. The key comes back from the
    // batches beside the record id, which ties a result to its queued record.
    static CVorlenRecord* Contact(const char* name, const char* key = "") {
        auto* r = new CVorlenRecord;
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(name);
        r->SetEntry(vfield::NAME, RFT_STRING, v);
        r->m_csBatchKey = key;
        return r;
    }
    std::vector<std::string> Names(CVorlenRecApp& app) {
        std::vector<std::string> names;
        CVorlenRecord r;
        // The loop ends at the first result other than 0, so a read error shortens the list just
        // as the end does. It also leaves the app's cursor past the last record, which the
        // end-of-cursor test relies on.
        for (win::DWORD rc = app.GetFirstRecord(r); rc == 0; rc = app.GetNextRecord(r)) {
            // A record without a name still adds an empty string, so the size of the result equals
            // the number of records read.
            const tagVRECFIELD* e = r.FindEntry(vfield::NAME);
            names.emplace_back(e && e->value.pszVal ? e->value.pszVal : "");
            // The same record object serves the whole walk; without this, a record lacking a name
            // could show the one before it.
            r.RemoveAllEntries();
        }
        return names;
    }

    std::string folder;
    CVorlenLink link;
};

TEST_F(RecApp, AddReadAndTheEndOfTheCursor) {
    auto app = App(7);
    std::unique_ptr<CVorlenRecord> rec(Contact("Hanako"));
    tagRFIELD mail{};
    mail.pszVal = const_cast<char*>("hanako@example.com");
    rec->SetEntry(10, RFT_STRING, mail);
    ASSERT_EQ(app->AddRecord(*rec), 0u);
    // AddRecord takes the record by reference and leaves the id given by the device in it; the
    // read below depends on that.
    const win::DWORD id = rec->GetIdUINT();
    EXPECT_NE(id, 0u);

    CVorlenRecord back;
    ASSERT_EQ(app->GetRecord(back, id), 0u);
    ASSERT_NE(back.FindEntry(vfield::NAME), nullptr);
    EXPECT_STREQ(back.FindEntry(vfield::NAME)->value.pszVal, "Hanako");
    ASSERT_NE(back.FindEntry(10), nullptr);
    EXPECT_STREQ(back.FindEntry(10)->value.pszVal, "hanako@example.com");

    const std::vector<std::string> names = Names(*app);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "Hanako");
    // The walk in Names has already used up the cursor. Clearing the journal here means that a
    // request seen below can come from nothing but the extra step.
    sim->ClearJournal();
    CVorlenRecord past;
    EXPECT_EQ(app->GetNextRecord(past), 10002u);
    EXPECT_TRUE(sim->Requests().empty()) << "past the end the device is not asked";
}

// A walk over the records asks the device for the id list once (the field
// list at most once), then for each record; a write in the middle makes the
// next step ask for the list once more, and the walk still sees every record.
TEST_F(RecApp, CursorWalkAsksForTheListsOnce) {
    auto app = App(7);
    for (const char* name : {"Aki", "Ben", "Chie"}) {
        std::unique_ptr<CVorlenRecord> rec(Contact(name));
        ASSERT_EQ(app->AddRecord(*rec), 0u);
    }
    // Counts the requests with one code since the last ClearJournal; the comparison adds 1 for a
    // match and 0 otherwise.
    auto count = [&](const char* code) {
        size_t n = 0;
        for (const devsim::JournalEntry& e : sim->Requests()) n += e.code == code;
        return n;
    };
    // The device may hold records before the three are added, so the expected number is taken from
    // a first walk instead of being fixed at 3.
    const size_t records = Names(*app).size();
    ASSERT_GE(records, 3u);
    sim->ClearJournal();
    const std::vector<std::string> names = Names(*app);
    EXPECT_EQ(names.size(), records);
    // RLR is the request for the id list, RDI the one for the field list and RDR the read of one
    // record. A walk over three records thus gives one RLR, no more than one RDI and three RDR.
    EXPECT_EQ(count("RLR"), 1u);
    EXPECT_LE(count("RDI"), 1u);
    EXPECT_EQ(count("RDR"), records);

    sim->ClearJournal();
    CVorlenRecord r;
    ASSERT_EQ(app->GetFirstRecord(r), 0u);
    std::unique_ptr<CVorlenRecord> added(Contact("Dai"));
    ASSERT_EQ(app->AddRecord(*added), 0u);
    // Starts at 1 because GetFirstRecord has already delivered a record. With three records at the
    // start, two more steps succeed, the next one fails and seen is 3; the record added in between
    // is not counted.
    size_t seen = 1;
    for (r.RemoveAllEntries(); app->GetNextRecord(r) == 0; r.RemoveAllEntries()) ++seen;
    EXPECT_EQ(seen, records);   // the count of the walk as it began
    EXPECT_EQ(count("RLR"), 2u);   // the walk's, and once after the write
}

// "RecCntFlag" asks for the bulk read: a full synchronisation reads the
// database whole, a normal run reads only the records that changed, one at
// a time; both give the records as the device holds them.
TEST_F(RecApp, TheBulkReadServesOnlyAFullSynchronisation) {
    // The link library copies the device's box into its data folder.
    const std::string data = qs::test::MakeTempDir("linkdata");
    qstdask::test::CreateKey(STETHIX_REGISTRY_KEY);
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, plat::WindowsPath(data).c_str()), 0);
    auto app = App(7);
    for (const char* name : {"Aki", "Ben"}) {
        std::unique_ptr<CVorlenRecord> rec(Contact(name));
        ASSERT_EQ(app->AddRecord(*rec), 0u);
    }
    ASSERT_EQ(WriteRegDword(TLV_TOLVA_KEY, "RecCntFlag", 1), 0);
    auto count = [&](const char* code) {
        size_t n = 0;
        for (const devsim::JournalEntry& e : sim->Requests()) n += e.code == code;
        return n;
    };
    // Reads the given ids through one app and maps each id to its name, so that the results of the
    // two runs can be compared. It uses EXPECT because ASSERT macros can't be used in a function
    // that returns a value.
    auto read = [&](CVorlenRecApp& a, const CTlvIdArray& ids) {
        std::map<win::DWORD, std::string> names;
        for (win::DWORD id : ids) {
            CVorlenRecord r;
            EXPECT_EQ(a.GetRecord(r, id), 0u) << id;
            const tagVRECFIELD* e = r.FindEntry(vfield::NAME);
            names[id] = e && e->value.pszVal ? e->value.pszVal : "";
        }
        return names;
    };

    // The mode is set on the link, which both apps share, so it has to go back to 0 before the
    // normal run starts.
    link.L_SetSyncModeFlag(1);
    auto full = App(7);
    ASSERT_EQ(full->ResetForFullSync(), 0u);
    CTlvIdArray n, m, d;
    ASSERT_EQ(full->GetStatus(true, n, m, d), 0u);
    // Cleared after GetStatus, so that the counts cover the reads by id and not the requests of
    // the detection.
    sim->ClearJournal();
    const std::map<win::DWORD, std::string> all = read(*full, n);
    EXPECT_EQ(count("RGE"), 1u) << "the database whole";
    EXPECT_EQ(count("RDR"), 0u);
    ASSERT_EQ(full->SaveStatus(), 0u);
    link.L_SetSyncModeFlag(0);

    // Ben was added last, so the last id is his; the check of the full read's map at the end
    // confirms it. The edit comes after SaveStatus, which makes it a change since the saved state.
    const win::DWORD changed = n.back();
    ASSERT_EQ(OnDevice([&](devsim::Device& dev) {
                  return dev.EditRecord(7, changed, "NAME", {'C', 'h', 'i', 'e'});
              }),
              0);
    auto normal = App(7);
    ASSERT_EQ(normal->GetStatus(false, n, m, d), 0u);
    // The edited record may be listed as new or as modified; either will do as long as it is the
    // single one. The read below takes whichever list is filled.
    ASSERT_EQ(n.size() + m.size(), 1u);
    sim->ClearJournal();
    const std::map<win::DWORD, std::string> one = read(*normal, m.empty() ? n : m);
    EXPECT_EQ(count("RGE"), 0u);
    EXPECT_EQ(count("RDR"), 1u);
    EXPECT_EQ(one, (std::map<win::DWORD, std::string>{{changed, "Chie"}}));
    EXPECT_EQ(all.at(changed), "Ben");
    // The flag lives in the registry, not in the app or the link, so the test turns it off itself.
    ASSERT_EQ(WriteRegDword(TLV_TOLVA_KEY, "RecCntFlag", 0), 0);
}

TEST_F(RecApp, FullSyncBatchesAndState) {
    auto app = App(7);
    ASSERT_EQ(app->ResetForFullSync(), 0u);
    CTlvIdArray n, m, d;
    ASSERT_EQ(app->GetStatus(true, n, m, d), 0u);
    ASSERT_GE(n.size(), 2u);
    const size_t before = n.size();

    // The record is read whole before its name is replaced, so the queued change carries the other
    // fields with their present values. Ownership leaves the unique_ptr with release().
    std::unique_ptr<CVorlenRecord> changed(new CVorlenRecord);
    ASSERT_EQ(app->GetRecord(*changed, n[0]), 0u);
    tagRFIELD v{};
    v.pszVal = const_cast<char*>("Renamed");
    changed->SetEntry(vfield::NAME, RFT_STRING, v);
    changed->m_csBatchKey = "m1";
    app->QueueModify(changed.release());
    app->QueueDelete(n[1]);
    // This key is the signed decimal text of 0xF0000001: 4026531841 - 4294967296 = -268435455.
    app->QueueAdd(Contact("New one", "-268435455"));

    // Collects what the batches report: ids of deleted records, and pairs of batch key and record
    // id for written ones. One object serves the three batches, so the modified record comes first
    // in updated and the added one second.
    Registrations reg;
    ASSERT_EQ(app->DoBatchDelete(&reg), 0u);
    ASSERT_EQ(app->DoBatchModify(&reg), 0u);
    ASSERT_EQ(app->DoBatchAdd(&reg), 0u);
    ASSERT_EQ(app->SaveStatus2(), 0u);
    ASSERT_EQ(app->SaveStatus(), 0u);

    EXPECT_EQ(reg.deleted, std::vector<std::string>{std::to_string(n[1])});
    ASSERT_EQ(reg.updated.size(), 2u);
    EXPECT_EQ(reg.updated[0], (std::pair<std::string, std::string>{"m1", std::to_string(n[0])}));
    EXPECT_EQ(reg.updated[1].first, "-268435455");
    const std::vector<std::string> names = Names(*app);
    // One record is deleted and one added, so the total is unchanged: 5 records would go to 4 and
    // back to 5. The changed record keeps its place at the front and the new one goes to the end.
    EXPECT_EQ(names.size(), before);
    EXPECT_EQ(names.front(), "Renamed");
    EXPECT_EQ(names.back(), "New one");

    // The state file knows the records of both sides; nothing is dirty.
    auto again = App(7);
    // A new app has nothing in memory from the first, so these results come from the saved state.
    // The known ids must include the added record and leave out the deleted one to reach the same
    // total.
    ASSERT_EQ(again->GetStatus(false, n, m, d), 0u);
    EXPECT_TRUE(n.empty());
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(again->StateFile().KnownIds().size(), before);
}

// A record the device refuses to store (its memory full, a store error)
// is left out of the batch and of what the engine is told, with its name
// and the device's reason; the records before and after it are written.
// A line that fails still fails the batch.
TEST_F(RecApp, ARecordTheDeviceRefusesIsLeftOutAndTheOthersAreWritten) {
    auto app = App(7);
    ASSERT_EQ(app->ResetForFullSync(), 0u);
    CTlvIdArray n, m, d;
    ASSERT_EQ(app->GetStatus(true, n, m, d), 0u);
    ASSERT_GE(n.size(), 2u);
    ASSERT_EQ(app->SaveStatus(), 0u);
    for (size_t i = 0; i < 2; ++i) {
        std::unique_ptr<CVorlenRecord> changed(new CVorlenRecord);
        ASSERT_EQ(app->GetRecord(*changed, n[i]), 0u);
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(i == 0 ? "Renamed" : "Renamed too");
        changed->SetEntry(vfield::NAME, RFT_STRING, v);
        changed->m_csBatchKey = i == 0 ? "m1" : "m2";
        app->QueueModify(changed.release());
    }
    app->QueueAdd(Contact("New one", "a1"));
    app->QueueAdd(Contact("Other", "a2"));
    // The first and third records written are refused.
    devsim::Fault passes("RDW", devsim::Fault::Action::Delay);
    // Faults are used up in the order injected, one for each write. The four writes are Renamed,
    // Renamed too, New one and Other: the first is refused as full, the second uses up the delay
    // and passes, the third is refused with a storage error and the fourth meets no fault.
    sim->Inject({"RDW", devsim::Fault::Action::Refuse, devsim::deverr::kFull});
    sim->Inject(passes);
    sim->Inject({"RDW", devsim::Fault::Action::Refuse, devsim::deverr::kStorage});

    Registrations reg;
    ASSERT_EQ(app->DoBatchModify(&reg), 0u);
    ASSERT_EQ(app->DoBatchAdd(&reg), 0u);
    // The keys m1 and a1 must be missing here. Reporting them would tell the engine that refused
    // records had been stored.
    ASSERT_EQ(reg.updated.size(), 2u);
    EXPECT_EQ(reg.updated[0], (std::pair<std::string, std::string>{"m2", std::to_string(n[1])}));
    EXPECT_EQ(reg.updated[1].first, "a2");
    // The list gathers refusals from both batches in the order of the writes. Taking it also
    // empties it, which the last check of this test needs.
    const auto refused = app->TakeRefused();
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].name, "Renamed");
    EXPECT_EQ(refused[0].reason, 0x10000009u);
    EXPECT_EQ(refused[1].name, "New one");
    EXPECT_EQ(refused[1].reason, 0x10000026u);
    const std::vector<std::string> names = Names(*app);
    for (const char* name : {"Renamed too", "Other"}) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    for (const char* name : {"Renamed", "New one"}) EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
    // A refusal is an answer, so the note of a pending write has to go; otherwise the next run
    // would look for a record that the device never stored.
    EXPECT_TRUE(app->StateFile().PendingWrites().empty());

    // The line ends at a write: the batch fails, nothing is taken for refused.
    app->QueueAdd(Contact("Lost line", "a3"));
    sim->Inject({"RDW", devsim::Fault::Action::Disconnect});
    EXPECT_NE(app->DoBatchAdd(&reg), 0u);
    EXPECT_TRUE(app->TakeRefused().empty());
}

TEST_F(RecApp, OutgoingMailIsDeletedFromTheStateFileOnly) {
    auto app = App(15);
    ASSERT_EQ(app->ResetForFullSync(), 0u);
    CTlvIdArray n, m, d;
    ASSERT_EQ(app->GetStatus(true, n, m, d), 0u);
    CTlvIdArray all;
    win::DWORD count = 0;
    // Asked of the link directly, so the comparison rests on the ids the device holds and not on
    // the app's own view.
    ASSERT_EQ(link.GetRecordCount(15, all, count), 0u);
    ASSERT_FALSE(all.empty());
    // The call reports success although the device's list stays as it was; the id disappears from
    // the known ids alone.
    ASSERT_EQ(app->DeleteRecords({all[0]}), 0u);
    CTlvIdArray after;
    ASSERT_EQ(link.GetRecordCount(15, after, count), 0u);
    EXPECT_EQ(after, all);
    EXPECT_EQ(std::count(app->StateFile().KnownIds().begin(), app->StateFile().KnownIds().end(), all[0]), 0);
}

TEST_F(RecApp, DeletingEveryRecordRewritesTheDatabase) {
    // The rewrite builds the device's box from the link library's templates.
    const std::string data = qs::test::MakeTempDir("linkdata");
    qstdask::test::CreateKey(STETHIX_REGISTRY_KEY);
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, plat::WindowsPath(data).c_str()), 0);
    ASSERT_TRUE(stethix::WriteFirstSyncTemplates(plat::WindowsPath(data)));
    auto app = App(7);
    ASSERT_EQ(app->ResetForFullSync(), 0u);
    CTlvIdArray n, m, d;
    ASSERT_EQ(app->GetStatus(true, n, m, d), 0u);
    ASSERT_EQ(app->DeleteAllRecordsBatch(), 0u);
    app->QueueAdd(Contact("First", "a"));
    app->QueueAdd(Contact("Second", "b"));
    Registrations reg;
    sim->ClearJournal();
    ASSERT_EQ(app->DoBatchDelete(&reg), 0u);
    ASSERT_EQ(app->DoBatchAdd(&reg), 0u);
    ASSERT_EQ(reg.updated.size(), 2u);
    // The database is written anew, so numbering starts again: the first queued record gets id 1
    // and the second id 2, whatever ids were in use before.
    EXPECT_EQ(reg.updated[0].second, "1");
    EXPECT_EQ(reg.updated[1].second, "2");
    EXPECT_EQ(Names(*app), (std::vector<std::string>{"First", "Second"}));
}

TEST_F(RecApp, WithoutTheTemplatesTheFirstWriteGoesRecordByRecord) {
    // A data folder without the link library's templates.
    const std::string data = qs::test::MakeTempDir("linkdata");
    qstdask::test::CreateKey(STETHIX_REGISTRY_KEY);
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, plat::WindowsPath(data).c_str()), 0);
    // The device's contacts are empty: the first write is a bulk one.
    OnDevice([](devsim::Device& dev) {
        // ReadDatabase fills a local copy, and the loop runs over that copy, so removing records
        // doesn't disturb the iteration.
        devsim::Database db;
        dev.ReadDatabase(7, db);
        for (const devsim::Record& r : db.records) dev.RemoveRecord(7, r.id);
        return 0;
    });
    auto app = App(7);
    ASSERT_EQ(app->ResetForFullSync(), 0u);
    // Asks for the bulk way of writing. With no templates in the data folder the batch must still
    // return 0 and report both records.
    app->m_bMakeToVFile = true;
    app->QueueAdd(Contact("First", "a"));
    app->QueueAdd(Contact("Second", "b"));
    Registrations reg;
    ASSERT_EQ(app->DoBatchAdd(&reg), 0u);
    ASSERT_EQ(reg.updated.size(), 2u);
    EXPECT_EQ(Names(*app), (std::vector<std::string>{"First", "Second"}));
    win::DWORD count = 0;
    ASSERT_EQ(app->GetRecordCount(count), 0u);
    EXPECT_EQ(count, 2u);
}

TEST_F(RecApp, DeletingEveryRecordAndAddingNoneEmptiesTheDatabase) {
    auto empty = App(7);
    ASSERT_EQ(empty->ResetForFullSync(), 0u);
    CTlvIdArray n, m, d;
    Registrations reg;
    ASSERT_EQ(empty->GetStatus(true, n, m, d), 0u);
    ASSERT_FALSE(n.empty());
    ASSERT_EQ(empty->DeleteAllRecordsBatch(), 0u);
    ASSERT_EQ(empty->DoBatchDelete(&reg), 0u);
    // The batch still runs with an empty queue and has to succeed; an engine that deletes
    // everything and adds nothing takes this path.
    ASSERT_EQ(empty->DoBatchAdd(&reg), 0u);
    // Starts at 9 so that the 0 expected below must have been set by the call.
    win::DWORD count = 9;
    ASSERT_EQ(empty->GetRecordCount(count), 0u);
    EXPECT_EQ(count, 0u);
}

}  // namespace

// A new record's write whose answer (its new id) never came back, as when
// the run is killed or the answer lost: the record stays noted as pending
// in the state file, and the next run's detection takes the record the
// device holds with that content as this translator's (known and written,
// a mail with its copy), instead of leaving it for the engine to write
// again. A pending record the device never got goes, and one the device
// flags as changed since (the user's) is not taken.
TEST_F(RecApp, ARecordWrittenWithoutItsAnswerIsTakenByTheNextRun) {
    const auto text = [](CVorlenRecord& r, int id, const char* value) {
        tagRFIELD v{};
        v.pszVal = const_cast<char*>(value);
        r.SetEntry(id, RFT_STRING, v);
    };
    const auto date = [](CVorlenRecord& r, int id, double value, RFIELDTYPE type) {
        tagRFIELD v{};
        v.date = value;
        r.SetEntry(id, type, v);
    };
    const auto contact = [&] {
        CVorlenRecord* r = Contact("Grace Hopper", "-268435455");
        text(*r, vfield::HOME_ZIP, "123-4567");
        date(*r, vfield::BIRTHDAY, COleDateTime(1906, 12, 9, 0, 0, 0).m_dt, RFT_DATE);
        return r;
    };
    const auto event = [&] {
        auto* r = new CVorlenRecord;
        r->m_csBatchKey = "-268435455";
        text(*r, vfield::MEMO, "Fair\r\nHall 3");
        date(*r, vfield::SCHEDULE_START_DATE, COleDateTime(2027, 1, 5, 0, 0, 0).m_dt, RFT_DATE);
        // Times are fractions of a day: 10.5 / 24 = 0.4375 is 10:30, and 11.0 / 24 is 11:00.
        date(*r, vfield::START_TIME, 10.5 / 24, RFT_TIME);
        date(*r, vfield::END_TIME, 11.0 / 24, RFT_TIME);
        return r;
    };
    const auto mail = [&] {
        auto* r = new CVorlenRecord;
        r->m_csBatchKey = "-268435455";
        text(*r, vfield::MAIL_FROM, "dan@y.org");
        text(*r, vfield::MAIL_TO, "me@x.org");
        text(*r, vfield::SUBJECT, "Fourth");
        text(*r, vfield::BODY, "New\r\nmail");
        date(*r, vfield::RECEIVED_DATE, COleDateTime(2026, 12, 16, 10, 0, 0).m_dt, RFT_DATETIME);
        text(*r, vfield::MAIL_ID, "d@x");
        return r;
    };
    // The record is made through a function because it is built in the child process, anew for
    // each case. The last case repeats the contact with an edit on the device, to show that the
    // same content is then not taken.
    struct Case {
        win::DWORD db;
        std::function<CVorlenRecord*()> make;
        bool touched;  // flagged on the device before the next run
    } cases[] = {{7, contact, false}, {1, event, false}, {16, mail, false}, {7, contact, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.db) + (c.touched ? " touched" : ""));
        // Sets the baseline: a full run whose saved state knows the records present now, so the
        // record written later is the one difference.
        auto app = App(c.db);
        ASSERT_EQ(app->ResetForFullSync(), 0u);
        CTlvIdArray n, m, d;
        ASSERT_EQ(app->GetStatus(true, n, m, d), 0u);
        ASSERT_EQ(app->SaveStatus(), 0u);
        CTlvIdArray before;
        win::DWORD count = 0;
        ASSERT_EQ(link.GetRecordCount(c.db, before, count), 0u);

        // The run is killed while the device holds back its answer.
        link.Uninitialize();
        // The parent has closed its link, so the child can open its own. The journal is cleared so
        // that an event from an earlier case can't be taken for this one's.
        sim->ClearJournal();
        sim->Inject({"RDW", devsim::Fault::Action::Hold});
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int rc = link.Initialize() == 0 && Eventually([&] { return link.IsConnected() == 0; }) &&
                             link.UnlockTerm() == 0
                         ? 0
                         : 1;
            auto writing = App(c.db);
            // The child has its own copies of n, m and d after the fork, so the parent's lists are
            // untouched.
            if (!rc) rc = static_cast<int>(writing->GetStatus(false, n, m, d));
            writing->QueueAdd(c.make());
            if (!rc) writing->DoBatchAdd(nullptr);
            // Leaves without destructors or exit handlers, so the child runs neither the fixture's
            // teardown nor the end of the test program.
            std::_Exit(rc ? 1 : 0);
        }
        // The result is kept and asserted further down, after the child has been reaped and the
        // faults removed, so that a timeout doesn't leave them behind.
        const bool held = sim->WaitFor(devsim::JournalEntry::Type::Event, "held", 30000);
        // SIGKILL can't be caught, so the child gets no chance to tidy the state file; it stays as
        // it was during the write. The waitpid below makes sure the child is gone before the
        // parent connects again.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        sim->ClearFaults();
        sim->Release();
        ASSERT_TRUE(held);
        ASSERT_EQ(link.Initialize(), 0u);
        ASSERT_TRUE(Eventually([&] { return link.IsConnected() == 0; }));
        ASSERT_EQ(link.UnlockTerm(), 0u);

        CTlvIdArray after;
        ASSERT_EQ(link.GetRecordCount(c.db, after, count), 0u);
        ASSERT_EQ(after.size(), before.size() + 1) << "the device stored the record";
        const win::DWORD id = after.back();
        ASSERT_EQ(std::count(before.begin(), before.end(), id), 0);
        if (c.touched) {
            // The edit is made on the device itself, which uses its own record ids, so the link's
            // id is converted first.
            const win::DWORD device = CVorlenLink::ToDeviceRecId(c.db, id);
            ASSERT_EQ(OnDevice([&](devsim::Device& dev) {
                          return dev.EditRecord(static_cast<uint8_t>(c.db), device, "NAME", {'G', 'r', 'a', 'c', 'e'});
                      }),
                      0);
        }

        auto next = App(c.db);
        // This call does the recovery: it compares the pending note with what the device holds and
        // settles it.
        ASSERT_EQ(next->GetStatus(false, n, m, d), 0u);
        const CVorlenSyncStateFile& state = next->StateFile();
        EXPECT_TRUE(state.PendingWrites().empty());
        const auto has = [](const CTlvIdArray& ids, win::DWORD v) {
            return std::find(ids.begin(), ids.end(), v) != ids.end();
        };
        EXPECT_EQ(has(state.WrittenIds(), id), !c.touched);
        // Works in both directions: an edited record must be in one of the lists, and one that was
        // taken must be in neither, or the engine would receive its own record as a change.
        EXPECT_EQ(has(n, id) || has(m, id), c.touched) << "the user's change is listed";
        EXPECT_EQ(state.Copies().count(id), c.db == 16 ? 1u : 0u);
        ASSERT_EQ(next->SaveStatus(), 0u);
        // Reads the file again through a separate object, which shows that the settled state was
        // saved and not just held in memory.
        CVorlenSyncStateFile stored;
        stored.SetFileName(state.GetFileName());
        ASSERT_TRUE(stored.Read());
        EXPECT_TRUE(stored.PendingWrites().empty());
        if (!c.touched) {
            EXPECT_TRUE(has(stored.KnownIds(), id));
        }
    }
}
