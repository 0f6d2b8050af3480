// The sync server component: the server object the client creates, over
// the registry store (store.h) and the engine seam (quensync/engine.h), and
// the library's exports. Its other objects live beside it, one file each:
// the catalogue (catalogue_objects.h), the profiles and contracts
// (profile_objects.h), the engine object (engine_object.h) with the steps'
// dialogs (step_dialogs.h), and the progress window (progress_object.h).
// Which thread may wait for which is the GUI thread's rule, written at the
// top of platform/wx/wx_backend.cpp.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "catalogue_objects.h"
#include "com_object.h"
#include "engine_object.h"
#include "profile_objects.h"
#include "progress_object.h"
#include "server_state.h"
#include "store.h"
#include "win/com.h"

namespace quensync {
namespace {

// {7C1E3A52-4B8D-4F0E-9A61-2D5B8C4E7F13}
constexpr win::CLSID kClsid{0x7C1E3A52, 0x4B8D, 0x4F0E, {0x9A, 0x61, 0x2D, 0x5B, 0x8C, 0x4E, 0x7F, 0x13}};
constexpr const char* kProgId = "QuenSync.QuenSync.1";
constexpr LONG kMajorVersion = 1, kMinorVersion = 2;

class SyncServer final : public Object<ISyncServer> {
public:
    SyncServer()
        : s_(std::make_shared<ServerState>()), engine_(NewEngineObject(s_)), progress_(NewProgress(s_)) {}
    ~SyncServer() override {
        s_->HideProgress();
        progress_->Release();
        engine_->Release();
    }
    HRESULT get_MajorVersion(LONG* v) override { return Put(kMajorVersion, v); }
    HRESULT get_MinorVersion(LONG* v) override { return Put(kMinorVersion, v); }
    HRESULT get_DisplayName(BSTR* v) override { return PutText(s_->displayName, v); }
    HRESULT put_DisplayName(BSTR name) override {
        s_->displayName = plat::TextFromBstr(name);
        return win::S_OK;
    }
    HRESULT put_ParentWindow(LONG hwnd) override {
        s_->owner = reinterpret_cast<win::HWND>(static_cast<uintptr_t>(static_cast<win::DWORD>(hwnd)));
        return win::S_OK;
    }
    HRESULT InitializeClient(BSTR clientName, BSTR, BSTR, BSTR language) override {
        s_->clientName = plat::TextFromBstr(clientName);
        s_->language = plat::TextFromBstr(language);
        return win::S_OK;
    }
    HRESULT Shutdown() override {
        s_->HideProgress();
        s_->shutDown = true;
        return win::S_OK;
    }
    HRESULT get_ProfileStore(IProfileStore** out) override { return Give(NewProfileStore(), out); }
    HRESULT get_Engine(ISyncEngine** out) override {
        if (!out) return win::E_POINTER;
        engine_->AddRef();
        *out = engine_;
        return win::S_OK;
    }
    HRESULT get_Translators(ITranslatorList** out) override {
        return Give(new TranslatorList(store::LoadCatalogue()), out);
    }
    HRESULT get_Progress(ISyncProgress** out) override {
        if (!out) return win::E_POINTER;
        progress_->AddRef();
        *out = progress_;
        return win::S_OK;
    }
    HRESULT WriteLog(LONG, BSTR text) override {
        const std::string file = store::RootText("LogFile");
        if (file.empty()) return win::S_OK;
        FILE* f = std::fopen(file.c_str(), "ab");
        if (!f) return Fail(win::E_FAIL, "The log cannot be written.");
        const std::string line = plat::TextFromBstr(text);
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        return win::S_OK;
    }

private:
    std::shared_ptr<ServerState> s_;
    ISyncEngine* engine_;
    ISyncProgress* progress_;
};

}  // namespace
}  // namespace quensync

using quensync::g_objects;

extern "C" {

__attribute__((visibility("default"))) win::HRESULT DllGetClassObject(win::REFCLSID clsid, win::REFIID riid,
                                                                       void** object) {
    if (!object) return win::E_POINTER;
    *object = nullptr;
    if (!(clsid == quensync::kClsid)) return win::CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new plat::ClassFactory<quensync::SyncServer>;
    const win::HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) win::HRESULT DllRegisterServer() {
    return plat::RegisterServer(quensync::kProgId, quensync::kClsid, "Quen Sync Server",
                                reinterpret_cast<const void*>(&DllRegisterServer));
}

__attribute__((visibility("default"))) win::HRESULT DllUnregisterServer() {
    return plat::UnregisterServer(quensync::kProgId, quensync::kClsid);
}

// S_OK once every object of the library has been released.
__attribute__((visibility("default"))) win::HRESULT DllCanUnloadNow() {
    return g_objects.load() == 0 ? win::S_OK : win::S_FALSE;
}

__attribute__((visibility("default"))) void QuenSyncUseEngine(quensync::Engine* engine) {
    quensync::g_engine.store(engine);
}

}  // extern "C"
