// The sync server over the suite's own synchronisation engine, driven as
// the manager drives it, on two applications of the engine's test
// translator: records crossing, the profile's conflict choices, deletions
// carried, refusals listed, and the steps' order and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakestore/fakestore.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qssync/engine.h"
#include "qssync/setup.h"
#include "qsutil/fields.h"
#include "quensync/interfaces.h"
#include "win/com.h"
#include "win/module.h"
#include "win/registry.h"

using namespace quensync;

namespace {

const std::string kRoot = "SOFTWARE\\Quen Software\\Quensync";

void Set(const std::string& key, const char* name, const std::string& text) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
              0);
    win::RegSetValueEx(k, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(k);
}

void Set(const std::string& key, const char* name, win::DWORD number) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
              0);
    win::RegSetValueEx(k, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&number), sizeof number);
    win::RegCloseKey(k);
}

std::string Description() {
    win::IErrorInfo* info = nullptr;
    std::string text;
    if (win::GetErrorInfo(0, &info) == win::S_OK && info) {
        win::BSTR b = nullptr;
        info->GetDescription(&b);
        text = plat::TextFromBstr(b);
        win::SysFreeString(b);
        info->Release();
    }
    return text;
}

template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

// A server object made by its ProgID, as the manager makes it; null when
// it cannot be made.
ISyncServer* NewServer() {
    win::CLSID clsid;
    ISyncServer* server = nullptr;
    if (win::CLSIDFromProgID(u"QuenSync.QuenSync.1", &clsid) != win::S_OK ||
        win::CoCreateInstance(clsid, nullptr, win::CLSCTX_INPROC_SERVER, ISyncServer::kIid,
                              reinterpret_cast<void**>(&server)) != win::S_OK)
        return nullptr;
    return server;
}

// A stored profile with one contract between the two applications; the
// contract's id (0 when it cannot be stored).
win::LONG StoredContract(ISyncServer* server, int anchor, int partner) {
    Ref<IProfileStore> store;
    Ref<IProfileList> profiles;
    Ref<IProfile> profile;
    Ref<IContractList> contracts;
    Ref<IContract> contract;
    win::BSTR name = plat::BstrFromText("P");
    win::LONG id = 0;
    if (server->get_ProfileStore(&store.p) == win::S_OK && store->get_Profiles(&profiles.p) == win::S_OK &&
        profiles->Add(name, 0, &profile.p) == win::S_OK && profile->get_Contracts(&contracts.p) == win::S_OK &&
        contracts->Add(anchor, partner, 1, nullptr, &contract.p) == win::S_OK && contract->Save() == win::S_OK &&
        profile->Save() == win::S_OK)
        contract->get_Id(&id);
    win::SysFreeString(name);
    return id;
}

using fakestore::Value;

// A person as the two applications hold it.
std::map<std::string, Value> InA(const std::string& name, const std::string& phone) {
    return {{"Name", Value::Text(name)}, {"Phone", Value::Text(phone)}, {"Birthday", Value::Real(RFT_DATE, 0)}};
}
std::map<std::string, Value> InB(const std::string& name, const std::string& phone) {
    return {{"FullName", Value::Text(name)}, {"Tel", Value::Text(phone)}, {"BDay", Value::Real(RFT_DATE, 0)}};
}

std::vector<std::string> People(const fakestore::Store& store, const char* name, const char* phone) {
    std::vector<std::string> rows;
    for (const auto& [id, r] : store.records) {
        auto text = [&](const char* f) {
            auto it = r.values.find(f);
            return it == r.values.end() ? std::string("-") : it->second.bytes;
        };
        rows.push_back(text(name) + "|" + text(phone));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class ServerOverEngine : public testing::Test {
protected:
    void SetUp() override {
        plat::ui::SelectBackend("headless");
        plat::ui::script::Reset();
        fakestore::Reset();
        A().idPrefix = "A";
        B().idPrefix = "B";
        A().fields = {{"Name", "Name", RFT_STRING, 0, 1}, {"Phone", "Phone", RFT_STRING, 0, 2},
                      {"Birthday", "Birthday", RFT_DATE, 0, 3}};
        B().fields = {{"FullName", "Full name", RFT_STRING, 0, 1}, {"Tel", "Tel", RFT_STRING, 0, 2},
                      {"BDay", "Birthday", RFT_DATE, 0, 3}};

        // The engine's tables with the test translator's two applications,
        // and the server's catalogue naming them by the engine's ids.
        const std::string data = qs::test::MakeTempDir("data"), temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 1), 0);
        ASSERT_EQ(InitQuenSyncEnv(RTM_SYNCHRONIZE, nullptr, qs::test::BinDir().c_str(), data.c_str(), temp.c_str(), 0,
                                  nullptr, nullptr),
                  0);
        CRTransInfoDB* trans = nullptr;
        CRAppDB* apps = nullptr;
        GetTransInfoDB(trans);
        GetAppDB(apps);
        int transId = 0;
        ASSERT_EQ(trans->AddTranslator(0, "Fake", (qs::test::BinDir() + "/FakeTrans.dll").c_str(), transId), 0);
        ASSERT_EQ(apps->AddApplication(transId, 1, "A", "A", a), 0);
        ASSERT_EQ(apps->AddApplication(transId, 1, "B", "B", b), 0);
        UninitQuenSyncEnv(1);

        const std::string key = kRoot + "\\Translators\\Fake";
        Set(key, "Id", static_cast<win::DWORD>(transId));
        Set(key, "Flags", 0x8u);
        Set(key + "\\Applications\\A", "Id", static_cast<win::DWORD>(a));
        Set(key + "\\Applications\\A", "Type", 1u);
        Set(key + "\\Applications\\A", "Name", "Hand-held people");
        Set(key + "\\Applications\\B", "Id", static_cast<win::DWORD>(b));
        Set(key + "\\Applications\\B", "Type", 1u);
        Set(key + "\\Applications\\B", "Name", "PC people");
        Set(kRoot, "DataPath", plat::WindowsPath(data));
        Set(kRoot, "TempPath", plat::WindowsPath(temp));
        Set(kRoot, "AppPath", plat::WindowsPath(qs::test::BinDir()));

        library = win::LoadLibrary("QuenSync.dll");
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(reinterpret_cast<win::DllRegisterServerProc>(win::GetProcAddress(library, "DllRegisterServer"))(),
                  win::S_OK);
        ASSERT_TRUE(win::SUCCEEDED(win::CoInitialize(nullptr)));
        server.p = NewServer();
        ASSERT_NE(server.p, nullptr);
        contractId = StoredContract(server.p, a, b);
    }
    void TearDown() override {
        if (server.p) {
            server->Shutdown();
            server.p->Release();
            server.p = nullptr;
        }
        auto canUnload = reinterpret_cast<win::HRESULT (*)()>(win::GetProcAddress(library, "DllCanUnloadNow"));
        EXPECT_EQ(canUnload(), win::S_OK);
        win::CoUninitialize();
        plat::ui::script::Reset();
    }

    static fakestore::Store& A() { return fakestore::GetStore("A"); }
    static fakestore::Store& B() { return fakestore::GetStore("B"); }

    struct Run {
        win::LONG prepared = -1, applied = -1;
        std::vector<std::string> conflicts, deletions, results;
    };

    // One synchronisation as the manager runs it, with the profile's
    // choice for records changed on both sides.
    Run Synchronise(win::LONG bothModified = 2) {
        Run run;
        Ref<ISyncEngine> engine;
        EXPECT_EQ(server->get_Engine(&engine.p), win::S_OK);
        EXPECT_EQ(engine->Open(), win::S_OK);
        EXPECT_EQ(engine->put_BothModifiedAction(bothModified), win::S_OK);
        EXPECT_EQ(engine->AddContract(contractId), win::S_OK);
        EXPECT_EQ(engine->PrepareContract(contractId, &run.prepared), win::S_OK) << Description();
        run.conflicts = Listed(engine.p, 2001);
        run.deletions = Listed(engine.p, 2002);
        EXPECT_EQ(engine->ApplyContract(contractId, &run.applied), win::S_OK) << Description();
        run.results = Listed(engine.p, 2003);
        EXPECT_EQ(engine->FinishContract(contractId), win::S_OK) << Description();
        EXPECT_EQ(engine->Close(), win::S_OK);
        return run;
    }

    // The rows a step dialog shows for the contract.
    std::vector<std::string> Listed(ISyncEngine* engine, int dialogId) {
        std::vector<std::string> rows;
        plat::ui::script::OnDialog(dialogId, [&](plat::ui::Dialog& d) {
            for (int i = 0; i < d.GetRowCount(100); ++i) rows.push_back(d.GetCell(100, i, 0));
            d.EndDialog(win::IDOK);
        });
        win::SAFEARRAYBOUND bound{1, 0};
        win::SAFEARRAY* ids = win::SafeArrayCreate(win::VT_I4, 1, &bound);
        win::LONG at = 0;
        win::SafeArrayPutElement(ids, &at, &contractId);
        win::VARIANT v{};
        v.vt = win::VT_ARRAY | win::VT_I4;
        v.parray = ids;
        win::LONG result = 0;
        const win::HRESULT hr = dialogId == 2001   ? engine->ResolveConflicts(v, 0, &result)
                                : dialogId == 2002 ? engine->ConfirmDeletions(v, 0, &result)
                                                   : engine->ShowTransferResults(v, 0, &result);
        EXPECT_EQ(hr, win::S_OK);
        win::SafeArrayDestroy(ids);
        return rows;
    }

    win::HMODULE library = nullptr;
    Ref<ISyncServer> server;
    int a = 0, b = 0;
    win::LONG contractId = 0;
};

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
    EXPECT_EQ(second.deletions[0].rfind("Hand-held people ", 0), 0u) << second.deletions[0];
    const std::vector<std::string> changed{"Ann|11", "Cid|33"};
    EXPECT_EQ(People(A(), "Name", "Phone"), changed);
    EXPECT_EQ(People(B(), "FullName", "Tel"), changed);

    fakestore::ClearCalls();
    Run third = Synchronise();
    EXPECT_EQ(third.prepared, 0);
    EXPECT_EQ(fakestore::CountCalls("UpdateRecord") + fakestore::CountCalls("DeleteRecord"), 0);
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
        A().records.clear();
        B().records.clear();
        A().Add(InA("Ann", "0"));
        Synchronise();
        A().Edit(A().records.begin()->first, "Phone", Value::Text("hand-held"));
        B().Edit(B().records.begin()->first, "Tel", Value::Text("pc"));
        Run run = Synchronise(c.choice);
        EXPECT_EQ(run.prepared & 2, 2);
        ASSERT_EQ(run.conflicts.size(), 1u);
        EXPECT_NE(run.conflicts[0].find("modified"), std::string::npos) << run.conflicts[0];
        EXPECT_EQ(People(A(), "Name", "Phone"), c.after);
        EXPECT_EQ(People(B(), "FullName", "Tel"), c.after);
        // Clean up for the next case: both sides empty and in step.
        for (auto* s : {&A(), &B()})
            while (!s->records.empty()) s->Remove(std::string(s->records.begin()->first));
        Synchronise();
    }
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
