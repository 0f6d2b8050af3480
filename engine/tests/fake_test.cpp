// The test translator as the engine's later steps will drive it: reading,
// writing, its change journal, batched writes registered with the engine,
// filters it takes over, and injected failures.

#include <filesystem>
#include <fstream>
#include <set>

#include "support/fake_test.h"

using namespace qssync_test;

namespace {

// Drives the fake translator directly through its interface, with the store as the second view of
// the same data: tests put records, settings and failures into the store, call the translator, and
// compare what both show. Start sets up one record application and loads it; ReadAll and Write
// wrap the calls needed to list an opening and to store one record. A listing or write belongs
// between Open and the Close with the same mode.
class FakeTranslatorTest : public FakeEngineTest {
protected:
    // EXPECT is used because ASSERT needs a function returning void; a failed load shows as
    // nullptr, which each caller asserts on. The properties must describe a record application,
    // since the static_cast checks nothing.
    CRRecTranslator* Start(uint32_t properties = RTRANS_RECORD_APP) {
        EXPECT_EQ(folders.Init(1), RRET_SUCCESS);
        const int appId = AddApp(AddTranslator("FakeTrans"), "Contacts");
        // Done before Load: GetTranslatorObject refuses a name without a store, and the properties
        // decide whether it makes a record or a file object.
        store().properties = properties;
        app = Load(appId);
        return app ? static_cast<CRRecTranslator*>(app->pTranslator) : nullptr;
    }
    // Looked up on each call, which also makes the store the first time.
    fakestore::Store& store() { return fakestore::GetStore("Contacts"); }

    // id and Name of every record the opening gives.
    std::vector<std::string> ReadAll(CRRecTranslator* t) {
        // The loop ends at the first result other than success, so a failing move looks like the
        // end of the records and shows up as a short list.
        std::vector<std::string> seen;
        for (RRETURNCODE rc = t->MoveFirst(); rc == RRET_SUCCESS; rc = t->MoveNext()) {
            CString id;
            RFIELDTYPE type{};
            tagRFIELD value{};
            EXPECT_EQ(t->GetRecordID(id), RRET_SUCCESS);
            EXPECT_EQ(t->GetField("Name", type, value), RRET_SUCCESS);
            EXPECT_EQ(type, RFT_STRING);
            // A record without a Name has no text, which gives "A3=" rather than an error.
            seen.push_back(std::string(id) + "=" + (value.pszVal ? value.pszVal : ""));
            // The text handed out by GetField belongs to the caller.
            FreeQuenString(value.pszVal);
        }
        return seen;
    }

    // Without an editId a record is added, otherwise that one is edited. The first failing step
    // ends the write and its result is returned, so a caller cannot tell from it alone which step
    // refused. id and stamp are meant to be read only after success.
    RRETURNCODE Write(CRRecTranslator* t, const char* editId, const char* name, CString& id, CString& stamp) {
        tagRFIELD value{};
        // The cast merely fits the struct's type: the text may be a literal, so it must not be
        // written to.
        value.pszVal = const_cast<char*>(name);
        RRETURNCODE rc = editId ? t->EditRecord(editId) : t->AddNewRecord("engine id");
        if (!rc) rc = t->SetField("Name", RFT_STRING, &value);
        if (!rc) rc = t->UpdateRecord(id, stamp);
        return rc;
    }

    tagRAPPSPECDATA* app = nullptr;
};

// Records read in id order, written with fresh ids and stamps, edited and
// deleted; a preview gives at most its count.
TEST_F(FakeTranslatorTest, ReadsAndWrites) {
    CRRecTranslator* t = Start();
    ASSERT_NE(t, nullptr);
    // Added straight to the store, these get A1, A2 and A3 in this order.
    const std::string smith = store().Add({{"Name", fakestore::Value::Text("Smith")}});
    store().Add({{"Name", fakestore::Value::Text("Jones")}});
    store().Add({{"Phone", fakestore::Value::Text("123")}});

    ASSERT_EQ(t->Open(ROPEN_PREVIEW, app->pAppInfo, 2, app->pTransParam), RRET_SUCCESS);
    EXPECT_EQ(ReadAll(t), (std::vector<std::string>{"A1=Smith", "A2=Jones"}));
    ASSERT_EQ(t->Close(ROPEN_PREVIEW), RRET_SUCCESS);

    ASSERT_EQ(t->Open(ROPEN_ALL_RECORDS, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    // A maximum of -1 sets no limit, and the record without a Name is listed too.
    EXPECT_EQ(ReadAll(t), (std::vector<std::string>{"A1=Smith", "A2=Jones", "A3="}));
    CString id, stamp;
    ASSERT_EQ(Write(t, nullptr, "Brown", id, stamp), RRET_SUCCESS);
    // The store numbers the new record itself, after A3; the "engine id" given to AddNewRecord is
    // not used as its id.
    EXPECT_STREQ(id, "A4");
    EXPECT_STREQ(stamp, "v1");
    ASSERT_EQ(Write(t, smith.c_str(), "Smyth", id, stamp), RRET_SUCCESS);
    EXPECT_STREQ(id, "A1");
    // The stamp follows the record's version, which is 1 for a new record and 2 after its first
    // edit.
    EXPECT_STREQ(stamp, "v2");
    EXPECT_EQ(store().records.at("A1").values.at("Name"), fakestore::Value::Text("Smyth"));
    EXPECT_EQ(t->EditRecord("A9"), RRET_FAILURE);
    // The message has to be fetched before the next operation, because Enter empties the queues;
    // the message calls themselves do not go through Enter.
    CString message;
    EXPECT_EQ(t->GetFirstErrorMessage(message), RRET_SUCCESS);
    EXPECT_STREQ(message, "No record A9");
    ASSERT_EQ(t->DeleteRecord("A2"), RRET_SUCCESS);
    ASSERT_EQ(t->GoToRecord("A4"), RRET_SUCCESS);
    ASSERT_EQ(t->GetModifiedInfo(stamp), RRET_SUCCESS);
    // Still the first version: editing A1 and deleting A2 did not touch A4.
    EXPECT_STREQ(stamp, "v1");
    ASSERT_EQ(t->Close(ROPEN_ALL_RECORDS), RRET_SUCCESS);
    // Three added, one written and one deleted.
    EXPECT_EQ(store().records.size(), 3u);
    // Violations also reports openings, objects and libraries left over at the end of the log, so
    // everything must be wound down first.
    Finish();
    EXPECT_EQ(fakestore::Violations(), std::vector<std::string>{});
}

// A translator that reports its own changes gives the ids changed since
// the reference it handed out last.
TEST_F(FakeTranslatorTest, ReportsChangesSinceItsReference) {
    CRRecTranslator* t = Start(RTRANS_RECORD_APP | RTRANS_REPORTS_CHANGES);
    ASSERT_NE(t, nullptr);
    const std::string a = store().Add({{"Name", fakestore::Value::Text("Smith")}});
    const std::string b = store().Add({{"Name", fakestore::Value::Text("Jones")}});
    CString reference;
    // The two additions so far are covered by this reference and must not be reported below.
    ASSERT_EQ(t->UpdateSyncInfo(reference), RRET_SUCCESS);
    store().Edit(a, "Name", fakestore::Value::Text("Smyth"));
    store().Remove(b);
    const std::string c = store().Add({{"Name", fakestore::Value::Text("Green")}});
    const std::string d = store().Add({{"Name", fakestore::Value::Text("Gone")}});
    // d was added and removed after the reference, so it must appear neither as new nor as
    // deleted. The journal holds both entries, but ChangesSince finds no record for the first and
    // an addition for the second.
    store().Remove(d);

    // Takes the first and next calls as member pointers, so one loop serves new, modified and
    // deleted ids. reference is captured by reference: assigning to it later changes what the
    // following calls ask for.
    const auto ids = [&](auto first, auto next) {
        std::vector<std::string> found;
        CString id;
        for (RRETURNCODE rc = (t->*first)(reference, id); rc == RRET_SUCCESS; rc = (t->*next)(reference, id))
            found.push_back(id.GetString());
        return found;
    };
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstNewId, &CRRecTranslator::GetNextNewId), std::vector<std::string>{c});
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstModifiedId, &CRRecTranslator::GetNextModifiedId),
              std::vector<std::string>{a});
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstDeletedId, &CRRecTranslator::GetNextDeletedId),
              std::vector<std::string>{b});
    // The fresh reference covers all the changes above, so nothing is new any more.
    ASSERT_EQ(t->UpdateSyncInfo(reference), RRET_SUCCESS);
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstNewId, &CRRecTranslator::GetNextNewId), std::vector<std::string>{});

    // The engine's own writes are left out since a reference, but an empty
    // reference gives every record as new, whoever wrote it.
    ASSERT_EQ(t->Open(ROPEN_CHANGES, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    CString written, stamp;
    ASSERT_EQ(Write(t, nullptr, "Brown", written, stamp), RRET_SUCCESS);
    ASSERT_EQ(t->Close(ROPEN_CHANGES), RRET_SUCCESS);
    // The written record's journal entry is marked as the engine's, so it is passed over.
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstNewId, &CRRecTranslator::GetNextNewId), std::vector<std::string>{});
    reference = "";
    // The journal is not consulted for an empty reference: the ids come from the records present,
    // in id order, with none counted as modified.
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstNewId, &CRRecTranslator::GetNextNewId),
              (std::vector<std::string>{a, c, written.GetString()}));
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstModifiedId, &CRRecTranslator::GetNextModifiedId),
              std::vector<std::string>{});

    // A new record changed since may be reported as both.
    ASSERT_EQ(t->UpdateSyncInfo(reference), RRET_SUCCESS);
    // Normally an id that is both added and edited since the reference is given as new alone; with
    // this set, e appears in both lists.
    store().reportNewAsModified = true;
    const std::string e = store().Add({{"Name", fakestore::Value::Text("White")}});
    store().Edit(e, "Name", fakestore::Value::Text("Whyte"));
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstNewId, &CRRecTranslator::GetNextNewId), std::vector<std::string>{e});
    EXPECT_EQ(ids(&CRRecTranslator::GetFirstModifiedId, &CRRecTranslator::GetNextModifiedId),
              std::vector<std::string>{e});
    Finish();
}

// Stores kept in files: every change is saved as it is made, and the
// records, ids and journal read back the same; an edit may move a record
// to a new id.
TEST_F(FakeTranslatorTest, StoresKeptInFiles) {
    CRRecTranslator* t = Start(RTRANS_RECORD_APP | RTRANS_REPORTS_CHANGES);
    ASSERT_NE(t, nullptr);
    const std::string folder = qs::test::MakeTempDir("stores");
    // Set before the first record is added, so each change from here on rewrites the store's file.
    fakestore::KeepStoresIn(folder);
    // The date has a fraction to show that reals survive the round trip exactly.
    const std::string smith = store().Add({{"Name", fakestore::Value::Text("Smith")},
                                           {"Birthday", fakestore::Value::Real(RFT_DATE, 36000.25)}});
    // Makes the edit below give the record another id, so the saved file must hold the new id and
    // not the old one.
    store().newIdOnEdit = true;
    ASSERT_EQ(t->Open(ROPEN_CHANGES, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    CString id, stamp;
    // The name contains a newline, a space and "2:x", which looks like the start of a saved text.
    // It is stored as 10 bytes behind its length, so reading must not stop or split there.
    ASSERT_EQ(Write(t, smith.c_str(), "Smyth\n 2:x", id, stamp), RRET_SUCCESS);
    ASSERT_EQ(t->Close(ROPEN_CHANGES), RRET_SUCCESS);
    EXPECT_NE(std::string(id), smith);
    EXPECT_EQ(store().records.count(smith), 0u);
    // A copy, not a reference, to compare with after the store has been emptied.
    const fakestore::Store saved = store();
    // Emptied directly, without Changed, so the file on disk keeps the full contents.
    store().records.clear();
    store().journal.clear();
    store().nextId = 0;
    ASSERT_TRUE(fakestore::LoadStores(folder));
    EXPECT_EQ(store().records.at(id.GetString()).values, saved.records.at(id.GetString()).values);
    // The version went from 1 to 2 with the edit, although the id changed as well.
    EXPECT_EQ(store().records.at(id.GetString()).version, 2);
    EXPECT_EQ(store().nextId, saved.nextId);
    EXPECT_EQ(store().journal.size(), saved.journal.size());
    Finish();
}

// A batching translator answers writes with provisional ids and registers
// the final ids, stamps and deletions with the engine's registry.
TEST_F(FakeTranslatorTest, BatchedWritesAreRegistered) {
    CRRecTranslator* t = Start(RTRANS_RECORD_APP | RTRANS_BATCH_UPDATE);
    ASSERT_NE(t, nullptr);
    const std::string old = store().Add({{"Name", fakestore::Value::Text("Old")}});
    const std::string edited = store().Add({{"Name", fakestore::Value::Text("Smith")}});
    ASSERT_EQ(t->Open(ROPEN_CHANGES, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    CString id, stamp;
    ASSERT_EQ(Write(t, nullptr, "Brown", id, stamp), RRET_SUCCESS);
    // A provisional id, and no stamp yet: the real ones exist only after BatchUpdate.
    EXPECT_STREQ(id, "tmp1");
    EXPECT_STREQ(stamp, "");
    ASSERT_EQ(Write(t, edited.c_str(), "Smyth", id, stamp), RRET_SUCCESS);
    ASSERT_EQ(t->DeleteRecord(old.c_str()), RRET_SUCCESS);
    EXPECT_EQ(store().records.size(), 2u);   // nothing written yet

    // Carries out the collected writes and registers their outcome in pUpdateInfo, which is read
    // back below.
    ASSERT_EQ(t->BatchUpdate(app->pUpdateInfo), RRET_SUCCESS);
    ASSERT_EQ(t->Close(ROPEN_CHANGES), RRET_SUCCESS);
    // A set, so the check does not depend on the order in which the registry gives its entries.
    std::set<std::string> updated;
    CString newId;
    for (RRETURNCODE rc = app->pUpdateInfo->GetFirstUpdatedRecInfo(id, newId, stamp); rc == RRET_SUCCESS;
         rc = app->pUpdateInfo->GetNextUpdatedRecInfo(id, newId, stamp))
        updated.insert(std::string(id) + ">" + std::string(newId) + ":" + std::string(stamp));
    // The new record becomes A3 because the two records above took A1 and A2. The edited one keeps
    // its id and moves to version 2.
    EXPECT_EQ(updated, (std::set<std::string>{"tmp1>A3:v1", edited + ">" + edited + ":v2"}));
    ASSERT_EQ(app->pUpdateInfo->GetFirstDelRec(id), RRET_SUCCESS);
    EXPECT_EQ(id.GetString(), old);
    // Two records, plus the added one, less the deleted one; the count matches the earlier one, so
    // A3 is looked for as well.
    EXPECT_EQ(store().records.size(), 2u);
    EXPECT_TRUE(store().records.count("A3"));
}

// Filters are taken over (and released by the translator) and applied to
// what an opening gives; a refused filter stays the caller's.
TEST_F(FakeTranslatorTest, FiltersAreTakenAndApplied) {
    CRRecTranslator* t = Start();
    ASSERT_NE(t, nullptr);
    store().Add({{"Name", fakestore::Value::Text("Smith")}, {"Birthday", fakestore::Value::Real(RFT_DATE, 100)}});
    store().Add({{"Name", fakestore::Value::Text("Jones")}, {"Birthday", fakestore::Value::Real(RFT_DATE, 200)}});
    store().Add({{"Name", fakestore::Value::Text("Smithers")}, {"Birthday", fakestore::Value::Real(RFT_DATE, 300)}});

    // Allocated with new[] and AllocQuenString because a translator that accepts the list also
    // releases it; it must not be used or freed here afterwards.
    auto* texts = new tagRTEXTFILTER[1]{};
    AllocQuenString(texts[0].pszFieldId, "Name");
    AllocQuenString(texts[0].pszText, "Smith");
    texts[0].nFlag = 1;
    ASSERT_EQ(t->SetTextFilter(texts, 1), RRET_SUCCESS);
    auto* dates = new tagRDATEFILTER[1]{};
    AllocQuenString(dates[0].pszFieldId, "Birthday");
    // This range would shut out Smith, whose date is 100.
    dates[0].dtFrom = 150;
    dates[0].dtTo = 400;
    ASSERT_EQ(t->SetDateFilter(dates, 1), RRET_SUCCESS);
    // A second list replaces the first.
    dates = new tagRDATEFILTER[1]{};
    AllocQuenString(dates[0].pszFieldId, "Birthday");
    // The wider range lets 100 in again. Were the first list still in force, A1 would be missing
    // from the reading below.
    dates[0].dtFrom = 50;
    dates[0].dtTo = 400;
    ASSERT_EQ(t->SetDateFilter(dates, 1), RRET_SUCCESS);
    ASSERT_EQ(store().textFilters.size(), 1u);
    EXPECT_EQ(store().textFilters[0].text, "Smith");
    EXPECT_EQ(store().dateFilters[0].from, 50);

    // Refuses the first SetBoolFilter call.
    store().failures.push_back({"SetBoolFilter", 1, RRET_NOT_SUPPORTED});
    // May live on the stack precisely because a refused list stays the caller's: the translator
    // must not release it.
    tagRBOOLFILTER refused[1] = {{nullptr, 1}};
    EXPECT_EQ(t->SetBoolFilter(refused, 1), RRET_NOT_SUPPORTED);
    EXPECT_TRUE(store().boolFilters.empty());

    ASSERT_EQ(t->Open(ROPEN_ALL_RECORDS, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    // All three dates lie between 50 and 400, so the text filter alone drops Jones. "Smith" also
    // matches the longer "Smithers".
    EXPECT_EQ(ReadAll(t), (std::vector<std::string>{"A1=Smith", "A3=Smithers"}));
    ASSERT_EQ(t->Close(ROPEN_ALL_RECORDS), RRET_SUCCESS);
}

// An injected failure hits the nth call only, with its text and number.
TEST_F(FakeTranslatorTest, InjectedFailures) {
    CRRecTranslator* t = Start();
    ASSERT_NE(t, nullptr);
    store().Add({{"Name", fakestore::Value::Text("Smith")}});
    // Hits the second UpdateRecord counted from here, with a message and an error number to be
    // passed on.
    store().failures.push_back({"UpdateRecord", 2, RRET_FAILURE, "Disk full", 0x1240});
    ASSERT_EQ(t->Open(ROPEN_ALL_RECORDS, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    CString id, stamp, message;
    EXPECT_EQ(Write(t, nullptr, "One", id, stamp), RRET_SUCCESS);
    // Cleared so that the number checked next can only come from the failing write.
    ClearLastQuenError();
    EXPECT_EQ(Write(t, nullptr, "Two", id, stamp), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), 0x1240u);
    EXPECT_EQ(t->GetFirstErrorMessage(message), RRET_SUCCESS);
    EXPECT_STREQ(message, "Disk full");
    // Exactly one text was queued, and running past it is not an error.
    EXPECT_EQ(t->GetNextErrorMessage(message), RRET_NOTHING_DONE);
    EXPECT_EQ(Write(t, nullptr, "Three", id, stamp), RRET_SUCCESS);
    // The operations of the third write emptied the queue, so the old message is gone.
    EXPECT_EQ(t->GetFirstErrorMessage(message), RRET_NOTHING_DONE);
    // Smith, One and Three: the refused write left no record behind.
    EXPECT_EQ(store().records.size(), 3u);
    ASSERT_EQ(t->Close(ROPEN_ALL_RECORDS), RRET_SUCCESS);
}

// A file application copies its items to local files and takes them back.
TEST_F(FakeTranslatorTest, FileApplication) {
    ASSERT_EQ(folders.Init(1), RRET_SUCCESS);
    const int appId = AddApp(AddTranslator("FakeTrans"), "Files");
    fakestore::Store& files = fakestore::GetStore("Files");
    // Without the record application flag the library makes a file object, which the cast below
    // relies on; it has to be set before Load.
    files.properties = 0;
    files.files["memo.txt"] = "hello";
    app = Load(appId);
    ASSERT_NE(app, nullptr);
    auto* t = static_cast<CRFileTranslator*>(app->pTranslator);
    ASSERT_EQ(t->Open(ROPEN_ALL_RECORDS, app->pAppInfo, -1, app->pTransParam), RRET_SUCCESS);
    CString local;
    int copyFlag = 1;
    ASSERT_EQ(t->GetFile("memo.txt", "Memo", local, "Memo", copyFlag), RRET_SUCCESS);
    EXPECT_EQ(copyFlag, 1);
    EXPECT_EQ(std::filesystem::path(local.GetString()).parent_path(), std::filesystem::path(folders.temp));
    // Starts at 1 so that the 0 expected after the refusal must have been written by the
    // translator.
    int bFatal = 1;
    EXPECT_EQ(t->IsOkToSetFile(local, "Memo", "copy.txt", "Copy", bFatal), RRET_SUCCESS);
    ASSERT_EQ(t->PutFile(local, "Memo", "copy.txt", "Copy"), RRET_SUCCESS);
    EXPECT_EQ(files.files.at("copy.txt"), "hello");
    // The temporary stream truncates the local copy and closes it at the end of the statement, so
    // the next call reads the new text. That text is what gets the file refused, without the
    // refusal being fatal.
    std::ofstream(local.GetString()) << "REJECT";
    EXPECT_EQ(t->IsOkToSetFile(local, "Memo", "copy.txt", "Copy", bFatal), RRET_FAILURE);
    EXPECT_EQ(bFatal, 0);
    ASSERT_EQ(t->Close(ROPEN_ALL_RECORDS), RRET_SUCCESS);
}

}  // namespace
