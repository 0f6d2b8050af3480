// The sync server over the suite's own synchronisation engine, driven as
// the manager drives it, on two applications of the engine's test
// translator: records crossing, the profile's conflict choices, deletions
// carried, refusals listed, and the steps' order and failures.
#include "../src/record_book.h"
#include "support/fixture.h"

using namespace quensync_test;

namespace {

TEST(ServerWithoutData, ARunWithoutADataFolderSaysSo) {
    win::HMODULE library = win::LoadLibrary("QuenSync.dll");
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(reinterpret_cast<win::DllRegisterServerProc>(win::GetProcAddress(library, "DllRegisterServer"))(),
              win::S_OK);
    const std::string key = kRoot + "\\Translators\\TlvDask";
    Set(key, "Id", 1u);
    Set(key + "\\Applications\\Contacts", "Id", 11u);
    Set(kRoot + "\\Translators\\MSOl", "Id", 2u);
    Set(kRoot + "\\Translators\\MSOl\\Applications\\Contacts", "Id", 21u);
    ASSERT_TRUE(win::SUCCEEDED(win::CoInitialize(nullptr)));
    {
        Ref<ISyncServer> server;
        server.p = NewServer();
        ASSERT_NE(server.p, nullptr);
        const win::LONG id = StoredContract(server.p, 11, 21);
        Ref<ISyncEngine> engine;
        ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
        ASSERT_EQ(engine->Open(), win::S_OK);
        ASSERT_EQ(engine->AddContract(id), win::S_OK);
        win::LONG flags = 0;
        EXPECT_EQ(engine->PrepareContract(id, &flags), win::E_FAIL);
        EXPECT_EQ(Description(), "The sync server has no data folder (DataPath).");
        EXPECT_EQ(engine->TransferContract(id, 0, &flags), win::E_FAIL);
        win::BSTR machine = nullptr;
        EXPECT_EQ(engine->GetMachineId(1, &machine), win::E_FAIL);
        EXPECT_EQ(Description(), "The translator \"TlvDask\" names no library in the catalogue.");
        EXPECT_EQ(engine->Close(), win::S_OK);
        EXPECT_EQ(server->Shutdown(), win::S_OK);
    }
    win::CoUninitialize();
}

TEST_F(ServerOverEngine, RecordsCrossThenChangesCrossThenNothingMoves) {
    A().Add(InA("Ann", "1"));
    A().Add(InA("Bob", "2"));
    B().Add(InB("Cid", "3"));
    Run first = Synchronise();
    EXPECT_EQ(first.prepared, 0);
    EXPECT_EQ(first.applied, 0);
    const std::vector<std::string> all{"Ann|1", "Bob|2", "Cid|3"};
    EXPECT_EQ(People(A(), "Name", "Phone"), all);
    EXPECT_EQ(People(B(), "FullName", "Tel"), all);

    // An edit on each side and a deletion on the PC side.
    const std::string ann = A().records.begin()->first;
    A().Edit(ann, "Phone", Value::Text("11"));
    std::string cid;
    for (const auto& [id, r] : B().records)
        if (r.values.at("FullName").bytes == "Cid") cid = id;
    B().Edit(cid, "Tel", Value::Text("33"));
    std::string bob;
    for (const auto& [id, r] : B().records)
        if (r.values.at("FullName").bytes == "Bob") bob = id;
    B().Remove(bob);
    Run second = Synchronise();
    EXPECT_EQ(second.prepared, 4);  // a deletion to confirm, no conflict
    ASSERT_EQ(second.deletions.size(), 1u);
    // The record by what it held when the server last saw it.
    EXPECT_EQ(second.deletions[0], "Hand-held people on the Hand-held: Bob, 2");
    const std::vector<std::string> changed{"Ann|11", "Cid|33"};
    EXPECT_EQ(People(A(), "Name", "Phone"), changed);
    EXPECT_EQ(People(B(), "FullName", "Tel"), changed);

    fakestore::ClearCalls();
    Run third = Synchronise();
    EXPECT_EQ(third.prepared, 0);
    EXPECT_EQ(fakestore::CountCalls("UpdateRecord") + fakestore::CountCalls("DeleteRecord"), 0);
}

// A deletion names the record that is to go by what it held, whichever
// side made it: the run that carried it to the other side told the
// server's record book what the copy there holds.
TEST_F(ServerOverEngine, ADeletionNamesTheRecordByWhatItHeldOnEitherSide) {
    A().Add(InA("Ann", "1"));
    B().Add(InB("Bob", "2"));
    Synchronise();
    for (const char* name : {"Ann", "Bob"}) A().Remove(IdOf(A(), "Name", name));
    Run run = Synchronise();
    std::sort(run.deletions.begin(), run.deletions.end());
    EXPECT_EQ(run.deletions, (std::vector<std::string>{"PC people on the PC: Ann, 1", "PC people on the PC: Bob, 2"}));
    EXPECT_TRUE(B().records.empty());
    // Records that are gone leave the book: nothing more is asked.
    EXPECT_TRUE(Synchronise().deletions.empty());
}

// The book follows every write: after a conflict settled by one side's
// version, the other side's record holds that version, and a later
// deletion names it so.
TEST_F(ServerOverEngine, ADeletionAfterAConflictNamesTheVersionKept) {
    struct Case {
        win::LONG choice;
        bool deletedOnHandheld;
        std::string named;
    } cases[] = {
        {128, true, "PC people on the PC: Ann, hand-held"},
        {64, false, "Hand-held people on the Hand-held: Ann, pc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        ChangeAnnOnBothSides();
        ASSERT_EQ(Synchronise(c.choice).conflicts.size(), 1u);
        fakestore::Store& deleting = c.deletedOnHandheld ? A() : B();
        deleting.Remove(std::string(deleting.records.begin()->first));
        Run run = Synchronise();
        ASSERT_EQ(run.deletions.size(), 1u);
        EXPECT_EQ(run.deletions[0], c.named);
        EXPECT_TRUE(A().records.empty());
        EXPECT_TRUE(B().records.empty());
    }
}

// A one-way transfer notes what it wrote under an id the book knows (a
// hand-held gives freed ids again), and forgets the records it replaced.
TEST_F(ServerOverEngine, TheBookFollowsAOneWayTransfer) {
    A().Add(InA("Ann", "1"));
    A().Add(InA("Bob", "2"));
    Synchronise();
    const std::string bob = IdOf(A(), "Name", "Bob");
    B().Edit(IdOf(B(), "FullName", "Ann"), "Tel", Value::Text("pc"));
    B().Remove(IdOf(B(), "FullName", "Bob"));
    A().nextId = 1;  // an emptied hand-held numbers its records anew

    // The PC's records replace the hand-held's.
    Ref<ISyncEngine> engine;
    ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    ASSERT_EQ(engine->Open(), win::S_OK);
    ASSERT_EQ(engine->SetOverwriteMode(contractId, 2), win::S_OK);
    ASSERT_EQ(engine->AddContract(contractId), win::S_OK);
    win::LONG flags = 0;
    ASSERT_EQ(engine->TransferContract(contractId, 1, &flags), win::S_OK) << Description();
    ASSERT_EQ(engine->EndContractTransfer(contractId, 1), win::S_OK) << Description();
    ASSERT_EQ(engine->Close(), win::S_OK);
    ASSERT_EQ(People(A(), "Name", "Phone"), std::vector<std::string>{"Ann|pc"});
    const std::string ann = IdOf(A(), "Name", "Ann");
    const RecordBook book(plat::WindowsPath(data), a, b);
    EXPECT_EQ(book.Find(a, ann), "Ann, pc");
    if (bob != ann) EXPECT_EQ(book.Find(a, bob), "");
}

TEST_F(ServerOverEngine, TheProfilesConflictChoiceDecides) {
    struct Case {
        win::LONG choice;
        std::vector<std::string> after;  // on both sides
    } cases[] = {
        {2, {"Ann|hand-held", "Ann|pc"}},  // keep both
        {128, {"Ann|hand-held"}},          // the hand-held wins
        {64, {"Ann|pc"}},                  // the PC wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        ChangeAnnOnBothSides();
        Run run = Synchronise(c.choice);
        EXPECT_EQ(run.prepared & 2, 2);
        ASSERT_EQ(run.conflicts.size(), 1u);
        EXPECT_NE(run.conflicts[0].find("changed"), std::string::npos) << run.conflicts[0];
        EXPECT_EQ(People(A(), "Name", "Phone"), c.after);
        EXPECT_EQ(People(B(), "FullName", "Tel"), c.after);
        // Clean up for the next case: both sides empty and in step.
        for (auto* s : {&A(), &B()})
            while (!s->records.empty()) s->Remove(std::string(s->records.begin()->first));
        Synchronise();
    }
}

TEST_F(ServerOverEngine, TheUserDecidesEachConflictAndDeletionOnItsOwn) {
    for (const char* name : {"Ann", "Bob", "Cid", "Dan", "Eve"}) A().Add(InA(name, "0"));
    Synchronise();
    // Ann and Bob change on both sides; Cid and Dan go on the PC side.
    for (const char* name : {"Ann", "Bob"}) {
        A().Edit(IdOf(A(), "Name", name), "Phone", Value::Text("hand-held"));
        B().Edit(IdOf(B(), "FullName", name), "Tel", Value::Text("pc"));
    }
    B().Remove(IdOf(B(), "FullName", "Cid"));
    B().Remove(IdOf(B(), "FullName", "Dan"));

    std::vector<std::string> offered;
    Run run = Synchronise(
        2,
        [&](plat::ui::Dialog& d) {
            for (int i = 0; i < d.GetCount(101); ++i) offered.push_back(d.GetString(101, i));
            EXPECT_TRUE(Choose(d, "Ann, hand-held", 128));  // the hand-held's version wins
            EXPECT_TRUE(Choose(d, "Bob, hand-held", 64));   // the PC's version wins
            // What the list shows follows the choice.
            for (int i = 0; i < d.GetRowCount(100); ++i) {
                const std::string who = d.GetCell(100, i, 0), action = d.GetCell(100, i, 2);
                if (who.find("Ann") != std::string::npos) {
                    EXPECT_EQ(action, "The Hand-held version replaces the PC one");
                } else if (who.find("Bob") != std::string::npos) {
                    EXPECT_EQ(action, "The PC version replaces the Hand-held one");
                }
            }
        },
        [&](plat::ui::Dialog& d) {
            EXPECT_TRUE(Choose(d, "Dan, 0", 0));  // kept
            EXPECT_TRUE(Choose(d, "Cid, 0", 1));  // carried
        });
    EXPECT_EQ(run.prepared, 6);
    EXPECT_EQ(run.conflicts.size(), 2u);
    EXPECT_EQ(run.deletions.size(), 2u);
    // Ann's row offers exactly what the engine offers for a record changed on both sides.
    EXPECT_EQ(offered, (std::vector<std::string>{"The Hand-held version replaces the PC one",
                                                  "The PC version replaces the Hand-held one", "Keep both versions",
                                                  "Leave both as they are"}));
    const std::vector<std::string> handheld{"Ann|hand-held", "Bob|pc", "Dan|0", "Eve|0"};
    EXPECT_EQ(People(A(), "Name", "Phone"), handheld);
    EXPECT_EQ(People(B(), "FullName", "Tel"), (std::vector<std::string>{"Ann|hand-held", "Bob|pc", "Eve|0"}));
    // The deletion kept is asked about again in the next run, and only it.
    Run next = Synchronise(2, {}, [&](plat::ui::Dialog& d) { EXPECT_TRUE(Choose(d, "Dan, 0", 0)); });
    EXPECT_EQ(next.conflicts.size(), 0u);
    ASSERT_EQ(next.deletions.size(), 1u);
    EXPECT_NE(next.deletions[0].find("Dan, 0"), std::string::npos) << next.deletions[0];
    EXPECT_EQ(People(A(), "Name", "Phone"), handheld);
}

TEST_F(ServerOverEngine, CancelInADecisionChangesNoRecord) {
    A().Add(InA("Ann", "0"));
    Synchronise();
    A().Edit(A().records.begin()->first, "Phone", Value::Text("hand-held"));
    B().Edit(B().records.begin()->first, "Tel", Value::Text("pc"));
    Ref<ISyncEngine> engine;
    ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    ASSERT_EQ(engine->Open(), win::S_OK);
    ASSERT_EQ(engine->AddContract(contractId), win::S_OK);
    win::LONG flags = 0;
    ASSERT_EQ(engine->PrepareContract(contractId, &flags), win::S_OK);
    Listed(engine.p, 2001, [&](plat::ui::Dialog& d) {
        EXPECT_TRUE(Choose(d, "Ann", 128));
        d.EndDialog(win::IDCANCEL);
    });
    // The manager ends a cancelled run without applying it; the rows keep
    // the engine's action all the same.
    EXPECT_EQ(engine->Close(), win::S_OK);
    EXPECT_EQ(People(A(), "Name", "Phone"), std::vector<std::string>{"Ann|hand-held"});
    EXPECT_EQ(People(B(), "FullName", "Tel"), std::vector<std::string>{"Ann|pc"});
    Run run = Synchronise();
    ASSERT_EQ(run.conflicts.size(), 1u);
    EXPECT_EQ(People(A(), "Name", "Phone"), (std::vector<std::string>{"Ann|hand-held", "Ann|pc"}));
}

// The editor shows the engine's mapping of the pair; what the user keeps
// is what the next run carries, and Cancel keeps the mapping as it was.
TEST_F(ServerOverEngine, AFieldMappingChangedInTheEditorDecidesWhereValuesGo) {
    Ref<ISyncEngine> engine;
    ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    auto rows = [](plat::ui::Dialog& d) {
        std::vector<std::string> out;
        for (int i = 0; i < d.GetRowCount(100); ++i) out.push_back(d.GetCell(100, i, 0) + "=" + d.GetCell(100, i, 1));
        return out;
    };
    std::vector<std::string> shown, offered;
    plat::ui::script::OnDialog(2004, [&](plat::ui::Dialog& d) {
        shown = rows(d);
        // The phone is kept in the full name, the name in the phone.
        EXPECT_TRUE(Choose(d, "Phone", 0));
        for (int i = 0; i < d.GetCount(101); ++i) offered.push_back(d.GetString(101, i));
        EXPECT_TRUE(Choose(d, "Name", 1));
        d.EndDialog(win::IDOK);
    });
    EXPECT_EQ(engine->EditFieldMapping(contractId, 0, 0, 1, 1, 5), win::S_OK) << Description();
    // The default mapping pairs the fields in their order.
    EXPECT_EQ(shown, (std::vector<std::string>{"Name=Full name", "Phone=Tel", "Birthday=Birthday"}));
    // A text field may take any field of the other side.
    EXPECT_EQ(offered, (std::vector<std::string>{"(not mapped)", "Full name", "Tel", "Birthday"}));

    // Cancel leaves what was kept; the editor shows it.
    plat::ui::script::OnDialog(2004, [&](plat::ui::Dialog& d) {
        shown = rows(d);
        EXPECT_TRUE(Choose(d, "Birthday", -1));
        d.EndDialog(win::IDCANCEL);
    });
    EXPECT_EQ(engine->EditFieldMapping(contractId, 0, 0, 1, 1, 5, nullptr, 0, 0, 0), win::S_FALSE);
    EXPECT_EQ(shown, (std::vector<std::string>{"Name=Tel", "Phone=Full name", "Birthday=Birthday"}));

    A().Add(InA("Ann", "1"));
    Synchronise();
    EXPECT_EQ(People(B(), "FullName", "Tel"), std::vector<std::string>{"1|Ann"});
    // A date field is linked only with a date or a text field; unmapping it
    // stops the birthday crossing.
    plat::ui::script::OnDialog(2004, [&](plat::ui::Dialog& d) {
        EXPECT_TRUE(Choose(d, "Birthday", -1));
        shown = rows(d);
        d.EndDialog(win::IDOK);
    });
    EXPECT_EQ(engine->EditFieldMapping(contractId, 0, 0, 1, 1, 5), win::S_OK) << Description();
    EXPECT_EQ(shown.back(), "Birthday=(not mapped)");
    auto bob = InB("Bob", "2");
    bob["BDay"] = Value::Real(RFT_DATE, 36526);
    B().Add(bob);
    Synchronise();
    const std::string id = IdOf(A(), "Phone", "Bob");
    ASSERT_FALSE(id.empty());
    const auto& values = A().records[id].values;
    EXPECT_TRUE(!values.count("Birthday") || values.at("Birthday").real != 36526);

    // The defaults come back with one press, and stay after OK.
    plat::ui::script::OnDialog(2004, [&](plat::ui::Dialog& d) {
        d.Click(104);
        shown = rows(d);
        d.EndDialog(win::IDOK);
    });
    EXPECT_EQ(engine->EditFieldMapping(contractId, 0, 0, 1, 1, 5), win::S_OK) << Description();
    const std::vector<std::string> defaults{"Name=Full name", "Phone=Tel", "Birthday=Birthday"};
    EXPECT_EQ(shown, defaults);
    plat::ui::script::OnDialog(2004, [&](plat::ui::Dialog& d) {
        shown = rows(d);
        d.EndDialog(win::IDCANCEL);
    });
    engine->EditFieldMapping(contractId, 0, 0, 1, 1, 5);
    EXPECT_EQ(shown, defaults);
}

// (A two-way run writes a refused record all the same: the refusal is
// the user's to see in the results.)
TEST_F(ServerOverEngine, ARefusedRecordIsListedInTheResults) {
    B().validateField = "FullName";
    A().Add(InA("REJECT", "1"));
    A().Add(InA("Eve", "2"));
    Run run = Synchronise();
    EXPECT_EQ(run.applied, 1);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_NE(run.results[0].find("PC people"), std::string::npos) << run.results[0];
}

// A record the PC refuses only at its write: listed after the writes of
// the run, in the same list, every run until it crosses; the other record
// crosses at once.
TEST_F(ServerOverEngine, ARecordRefusedAtItsWriteIsListedAfterTheWritesEveryRun) {
    A().Add(InA("Ann", "1"));
    A().Add(InA("Bob", "2"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        B().failures = {{"UpdateRecord", 1, RRET_RECORD_WARNING, "The PC store is full."}};
        const Run refused = Synchronise();
        EXPECT_TRUE(refused.results.empty());
        ASSERT_EQ(refused.written.size(), 1u);
        EXPECT_NE(refused.written[0].find("PC people A"), std::string::npos) << refused.written[0];
        EXPECT_NE(refused.written[0].find(" error: The PC store is full."), std::string::npos) << refused.written[0];
        EXPECT_EQ(B().records.size(), 1u);
    }
    B().failures.clear();
    const Run carried = Synchronise();
    EXPECT_TRUE(carried.written.empty());
    EXPECT_EQ(People(B(), "FullName", "Tel"), (std::vector<std::string>{"Ann|1", "Bob|2"}));
}

// What the run listed before the writes is not listed again after them.
TEST_F(ServerOverEngine, TheResultsListedBeforeTheWritesAreNotListedAgain) {
    B().validateField = "FullName";
    A().Add(InA("REJECT", "1"));
    A().Add(InA("Eve", "2"));
    B().failures = {{"UpdateRecord", 0, RRET_RECORD_WARNING, "The PC store is full."}};
    const Run run = Synchronise();
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_NE(run.results[0].find("rejected"), std::string::npos) << run.results[0];
    ASSERT_EQ(run.written.size(), 2u);
    for (const std::string& line : run.written) EXPECT_NE(line.find("The PC store is full."), std::string::npos) << line;
}

// Writes that fail after one was refused: the run fails with the
// engine's reason, and the refusal is listed all the same.
TEST_F(ServerOverEngine, AFailedUpdateStillListsTheRecordItsWritesRefused) {
    A().Add(InA("Ann", "1"));
    A().Add(InA("Bob", "2"));
    B().failures = {{"UpdateRecord", 1, RRET_RECORD_WARNING, "The PC store is full."},
                    {"UpdateRecord", 2, RRET_FAILURE, "The PC store went away."}};
    std::vector<std::string> written;
    Listing(2003, written);
    Ref<ISyncEngine> engine;
    ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    ASSERT_EQ(engine->Open(), win::S_OK);
    ASSERT_EQ(engine->AddContract(contractId), win::S_OK);
    win::LONG flags = 0;
    ASSERT_EQ(engine->PrepareContract(contractId, &flags), win::S_OK);
    ASSERT_EQ(engine->ApplyContract(contractId, &flags), win::S_OK);
    EXPECT_EQ(engine->FinishContract(contractId), win::E_FAIL);
    EXPECT_EQ(Description(), "The PC store went away.");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("The PC store is full."), std::string::npos) << written[0];
    EXPECT_EQ(engine->Close(), win::S_OK);
    plat::ui::script::OnDialog(2003, nullptr);
    EXPECT_EQ(written.size(), 1u) << "listed once";
}

TEST_F(ServerOverEngine, ACancelInTheStatusDialogStopsTheRunAndTheNextRunDoesTheWork) {
    A().Add(InA("Ann", "1"));
    // The user presses Cancel in the transfer status dialog as it opens.
    plat::ui::script::OnDialog(129, [](plat::ui::Dialog& d) { d.Click(win::IDCANCEL); });
    Ref<ISyncEngine> engine;
    ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    ASSERT_EQ(engine->Open(), win::S_OK);
    ASSERT_EQ(engine->AddContract(contractId), win::S_OK);
    win::LONG flags = 0;
    EXPECT_NE(engine->PrepareContract(contractId, &flags), win::S_OK);
    EXPECT_EQ(engine->Close(), win::S_OK);
    EXPECT_TRUE(B().records.empty());

    plat::ui::script::OnDialog(129, nullptr);
    Synchronise();
    EXPECT_EQ(People(B(), "FullName", "Tel"), std::vector<std::string>{"Ann|1"});
}

TEST_F(ServerOverEngine, AFailedStepFailsWithTheEnginesReasonAndTheNextRunFinishesTheWork) {
    A().Add(InA("Ann", "1"));
    B().failures.emplace_back("Open", 1, RRET_FAILURE, "The PC store is locked.");
    Ref<ISyncEngine> engine;
    ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
    ASSERT_EQ(engine->Open(), win::S_OK);
    ASSERT_EQ(engine->AddContract(contractId), win::S_OK);
    win::LONG flags = 0;
    EXPECT_EQ(engine->PrepareContract(contractId, &flags), win::E_FAIL);
    EXPECT_EQ(Description(), "The PC store is locked.");
    EXPECT_EQ(engine->Close(), win::S_OK);
    EXPECT_TRUE(B().records.empty());

    Synchronise();
    EXPECT_EQ(People(B(), "FullName", "Tel"), std::vector<std::string>{"Ann|1"});
}

}  // namespace
