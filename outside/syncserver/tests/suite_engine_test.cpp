// The sync server over the suite's own synchronisation engine: a run opens
// the engine's environment on the server's data folder; the pair steps
// report that the engine cannot carry them out yet.
#include <gtest/gtest.h>

#include <string>

#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qssync/setup.h"
#include "quensync/interfaces.h"
#include "win/com.h"
#include "win/module.h"
#include "win/registry.h"

using namespace quensync;

namespace {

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

TEST(SuiteEngine, ARunOpensTheEnginesEnvironmentAndReportsTheStepsItCannotRun) {
    const std::string root = "SOFTWARE\\Quen Software\\Quensync";
    for (auto [name, id, app] : {std::tuple{"TlvDask", 1, 11}, std::tuple{"MSOl", 2, 21}}) {
        const std::string key = root + "\\Translators\\" + name;
        Set(key, "Id", static_cast<win::DWORD>(id));
        Set(key + "\\Applications\\Contacts", "Id", static_cast<win::DWORD>(app));
        Set(key + "\\Applications\\Contacts", "Type", 1u);
    }
    win::HMODULE library = win::LoadLibrary("QuenSync.dll");
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(reinterpret_cast<win::DllRegisterServerProc>(win::GetProcAddress(library, "DllRegisterServer"))(),
              win::S_OK);
    auto canUnload = reinterpret_cast<win::HRESULT (*)()>(win::GetProcAddress(library, "DllCanUnloadNow"));

    ASSERT_TRUE(win::SUCCEEDED(win::CoInitialize(nullptr)));
    {
        win::CLSID clsid;
        ASSERT_EQ(win::CLSIDFromProgID(u"QuenSync.QuenSync.1", &clsid), win::S_OK);
        Ref<ISyncServer> server;
        ASSERT_EQ(win::CoCreateInstance(clsid, nullptr, win::CLSCTX_INPROC_SERVER, ISyncServer::kIid,
                                        reinterpret_cast<void**>(&server.p)),
                  win::S_OK);
        Ref<IProfileStore> store;
        Ref<IProfileList> profiles;
        Ref<IProfile> profile;
        Ref<IContractList> contracts;
        Ref<IContract> contract;
        ASSERT_EQ(server->get_ProfileStore(&store.p), win::S_OK);
        ASSERT_EQ(store->get_Profiles(&profiles.p), win::S_OK);
        win::BSTR name = plat::BstrFromText("P");
        ASSERT_EQ(profiles->Add(name, 0, &profile.p), win::S_OK);
        win::SysFreeString(name);
        ASSERT_EQ(profile->get_Contracts(&contracts.p), win::S_OK);
        ASSERT_EQ(contracts->Add(11, 21, 1, nullptr, &contract.p), win::S_OK);
        ASSERT_EQ(contract->Save(), win::S_OK);
        ASSERT_EQ(profile->Save(), win::S_OK);
        win::LONG id = 0;
        contract->get_Id(&id);

        Ref<ISyncEngine> engine;
        ASSERT_EQ(server->get_Engine(&engine.p), win::S_OK);
        ASSERT_EQ(engine->Open(), win::S_OK);
        ASSERT_EQ(engine->AddContract(id), win::S_OK);
        win::LONG flags = 0;
        EXPECT_EQ(engine->PrepareContract(id, &flags), win::E_FAIL);
        EXPECT_EQ(Description(), "The sync server has no data folder (DataPath).");

        const std::string data = qs::test::MakeTempDir("data"), temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 1), 0);
        Set(root, "DataPath", plat::WindowsPath(data));
        Set(root, "TempPath", plat::WindowsPath(temp));
        Set(root, "AppPath", plat::WindowsPath(qs::test::BinDir()));
        EXPECT_EQ(engine->PrepareContract(id, &flags), win::E_NOTIMPL);
        EXPECT_EQ(Description(), "The synchronisation engine of this installation cannot compare applications yet.");
        EXPECT_EQ(engine->TransferContract(id, 0, &flags), win::E_UNEXPECTED);  // the run is a synchronisation
        EXPECT_EQ(engine->Close(), win::S_OK);
        EXPECT_EQ(server->Shutdown(), win::S_OK);
        EXPECT_EQ(canUnload(), win::S_FALSE);
    }
    EXPECT_EQ(canUnload(), win::S_OK);
    win::CoUninitialize();
}

}  // namespace
