// The server object over the suite's engine, as the manager makes and
// drives it, on two applications of the engine's test translator ("A",
// the hand-held's, and "B", the PC's): the registry, the engine's tables
// and a stored contract between them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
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

namespace quensync_test {

using namespace quensync;


inline const std::string kRoot = "SOFTWARE\\Quen Software\\Quensync";

inline void Set(const std::string& key, const char* name, const std::string& text) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
              0);
    win::RegSetValueEx(k, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(k);
}

inline void Set(const std::string& key, const char* name, win::DWORD number) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
              0);
    win::RegSetValueEx(k, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&number), sizeof number);
    win::RegCloseKey(k);
}

inline std::string Description() {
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
inline ISyncServer* NewServer() {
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
inline win::LONG StoredContract(ISyncServer* server, int anchor, int partner) {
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
inline std::map<std::string, Value> InA(const std::string& name, const std::string& phone) {
    return {{"Name", Value::Text(name)}, {"Phone", Value::Text(phone)}, {"Birthday", Value::Real(RFT_DATE, 0)}};
}
inline std::map<std::string, Value> InB(const std::string& name, const std::string& phone) {
    return {{"FullName", Value::Text(name)}, {"Tel", Value::Text(phone)}, {"BDay", Value::Real(RFT_DATE, 0)}};
}

inline std::vector<std::string> People(const fakestore::Store& store, const char* name, const char* phone) {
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
        data = qs::test::MakeTempDir("data");
        temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 1), 0);
        AddToEngine("Fake", "FakeTrans.dll", {{"A", &a}, {"B", &b}}, &transId);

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
        std::vector<std::string> written;  // the results listed after the writes
    };

    // What a user does in a step dialog before it ends; without it the
    // user presses OK.
    using Act = std::function<void(plat::ui::Dialog&)>;

    // One synchronisation as the manager runs it, with the profile's
    // choice for records changed on both sides.
    Run Synchronise(win::LONG bothModified = 2, Act onConflicts = {}, Act onDeletions = {}) {
        Run run;
        Ref<ISyncEngine> engine;
        EXPECT_EQ(server->get_Engine(&engine.p), win::S_OK);
        EXPECT_EQ(engine->Open(), win::S_OK);
        EXPECT_EQ(engine->put_BothModifiedAction(bothModified), win::S_OK);
        EXPECT_EQ(engine->AddContract(contractId), win::S_OK);
        EXPECT_EQ(engine->PrepareContract(contractId, &run.prepared), win::S_OK) << Description();
        run.conflicts = Listed(engine.p, 2001, onConflicts);
        run.deletions = Listed(engine.p, 2002, onDeletions);
        EXPECT_EQ(engine->ApplyContract(contractId, &run.applied), win::S_OK) << Description();
        run.results = Listed(engine.p, 2003);
        Listing(2003, run.written);
        EXPECT_EQ(engine->FinishContract(contractId), win::S_OK) << Description();
        plat::ui::script::OnDialog(2003, nullptr);
        EXPECT_EQ(engine->Close(), win::S_OK);
        return run;
    }

    // The rows of each list the dialog shows from now on, the user pressing OK.
    static void Listing(int dialogId, std::vector<std::string>& rows, const Act& act = {}) {
        plat::ui::script::OnDialog(dialogId, [&rows, act](plat::ui::Dialog& d) {
            for (int i = 0; i < d.GetRowCount(100); ++i) rows.push_back(d.GetCell(100, i, 0));
            if (act) act(d);
            if (!d.Ended()) d.EndDialog(win::IDOK);
        });
    }

    // The rows a step dialog shows for the contract.
    std::vector<std::string> Listed(ISyncEngine* engine, int dialogId, const Act& act = {}) {
        std::vector<std::string> rows;
        Listing(dialogId, rows, act);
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
        plat::ui::script::OnDialog(dialogId, nullptr);
        return rows;
    }

    // A translator library of the build folder and its record applications
    // of type 1 (by name) in the engine's tables; their ids.
    void AddToEngine(const char* name, const char* library, std::vector<std::pair<const char*, int*>> apps,
                     int* translatorId) {
        ASSERT_EQ(InitQuenSyncEnv(RTM_SYNCHRONIZE, nullptr, qs::test::BinDir().c_str(), data.c_str(), temp.c_str(), 0,
                                  nullptr, nullptr),
                  0);
        CRTransInfoDB* translators = nullptr;
        CRAppDB* table = nullptr;
        GetTransInfoDB(translators);
        GetAppDB(table);
        EXPECT_EQ(translators->AddTranslator(0, name, (qs::test::BinDir() + "/" + library).c_str(), *translatorId), 0);
        for (auto& [app, id] : apps) EXPECT_EQ(table->AddApplication(*translatorId, 1, app, app, *id), 0);
        UninitQuenSyncEnv(1);
    }

    // The user selects the row whose first column holds `record` and
    // chooses the option `value` for it; false when either is not offered.
    static bool Choose(plat::ui::Dialog& d, const std::string& record, int value) {
        int row = -1;
        for (int i = 0; i < d.GetRowCount(100); ++i)
            if (d.GetCell(100, i, 0).find(record) != std::string::npos) row = i;
        if (row < 0) return false;
        d.Choose(100, row);
        for (int i = 0; i < d.GetCount(101); ++i)
            if (d.GetItemData(101, i) == value) {
                d.Choose(101, i);
                return true;
            }
        return false;
    }

    // Ann, carried to both sides, then changed on each: "hand-held" and
    // "pc" for her phone.
    void ChangeAnnOnBothSides() {
        A().records.clear();
        B().records.clear();
        A().Add(InA("Ann", "0"));
        Synchronise();
        A().Edit(A().records.begin()->first, "Phone", Value::Text("hand-held"));
        B().Edit(B().records.begin()->first, "Tel", Value::Text("pc"));
    }

    // The id of the record of `store` whose field holds `text`.
    static std::string IdOf(const fakestore::Store& store, const char* field, const std::string& text) {
        for (const auto& [id, r] : store.records)
            if (auto it = r.values.find(field); it != r.values.end() && it->second.bytes == text) return id;
        return {};
    }

    win::HMODULE library = nullptr;
    Ref<ISyncServer> server;
    std::string data, temp;  // the engine's folders
    int transId = 0, a = 0, b = 0;
    win::LONG contractId = 0;
};

}  // namespace quensync_test
