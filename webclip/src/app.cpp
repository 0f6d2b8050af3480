/*
 * Runs the program from start to end: InitInstance prepares DDE, the mutexes, the texts, the
 * settings and the download component, shows the modal dialog, and ExitInstance stores the window
 * position. The order matters because later steps read what earlier ones set: the title needs the
 * loaded texts, and the component is looked for under the AppPath read before it and configured
 * from the loaded settings. When a step returns early, the destructor releases what had been
 * acquired by then.
 */
#include "app.h"

#include <unistd.h>

#include "dde_link.h"
#include "dialogs.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qstdask/regutil.h"
#include "qsutil/system.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/module.h"
#include "win/sync.h"

namespace clip {

using namespace win;

namespace {
CClipPanelApp* g_app = nullptr;

// readlink adds no NUL, so the string is built from the returned length. The part before the last
// slash is kept: "/opt/clip/webclip" gives "/opt/clip". If the link cannot be read, "." is used.
std::string OwnFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

}  // namespace

CClipPanelApp::CClipPanelApp(std::string programFolder)
    : programFolder_(programFolder.empty() ? OwnFolder() : std::move(programFolder)) {
    g_app = this;
}

// DDEML is shut down only if this object started it, and g_app is cleared only while it still
// points here, so a newer object stays current.
CClipPanelApp::~CClipPanelApp() {
    if (fetcher_) fetcher_->Release();
    if (urlListMutex_) CloseHandle(urlListMutex_);
    if (singleInstance_) CloseHandle(singleInstance_);
    if (ownsDde_) {
        DdeUninitialize(g_ddeInstance);
        g_ddeInstance = 0;
    }
    if (g_app == this) g_app = nullptr;
}

CClipPanelApp* CClipPanelApp::Current() { return g_app; }

DWORD CClipPanelApp::PumpPendingMessages() {
    plat::ui::PumpEvents();
    return 0;
}

// The result of InitInstance is ignored because it is false after a normal run too; ExitInstance
// tells the cases apart by dialogRan_.
int CClipPanelApp::Run() {
    InitInstance();
    return ExitInstance();
}

int CClipPanelApp::Message(UINT textId, UINT style) const {
    return MessageBox(nullptr, Text(textId), title_, style);
}

void CClipPanelApp::SaveSettings() { clip::SaveSettings(settings_, settingsKey_); }

void CClipPanelApp::Help(DWORD context) {
    lastHelp_ = context;
    InvokeHelp(helpPath_);
}

bool CClipPanelApp::InitInstance() {
    // 1. DDE, client and server.
    if (g_ddeInstance == 0) {
        if (DdeInitialize(&g_ddeInstance, &DdeCallback, 0, 0) != DMLERR_NO_ERROR) {
            g_ddeInstance = 0;
            return false;
        }
        ownsDde_ = true;
    }
    // 2. The URL list's mutex (the queue itself is guarded inside the process).
    urlListMutex_ = CreateMutex(nullptr, FALSE, kUrlListMutex);
    // 4. One instance at a time.
    SetLastError(0);
    singleInstance_ = CreateMutex(nullptr, TRUE, kSingleInstanceMutex);
    // Read before ReleaseMutex can overwrite it. The handle itself stays open until the
    // destructor, which keeps the name in existence for later starts to find.
    const DWORD error = GetLastError();
    if (singleInstance_) ReleaseMutex(singleInstance_);
    if (error == ERROR_ALREADY_EXISTS) return false;
    // 6. Texts.
    const CString folder = plat::WindowsPath(programFolder_).c_str();
    if (!language_.Load("qslVWeb", folder, "JP", "EN", false)) {
        MessageBox(nullptr, "", "", MB_OK);
        return false;
    }
    // 7.-9. Settings, help file, title.
    settingsKey_ = kSettingsKey;
    LoadSettings(settings_, settingsKey_);
    UrlEchoQueue::Instance().SetEnabled(settings_.BrowserType == kBrowserDde);
    if (ReadRegString(kProductKey, "AppPath", appPath_, kMaxRegText) == 0)
        helpPath_ = WithBackslash(appPath_) + kHelpFile;
    else
        helpPath_ = kHelpFile;
    title_ = Text(118);
    // 10.-12. The download component.
    if (!CreateFetcher() || !ConfigureFetcher()) {
        Message(129);
        return false;
    }
    // 13. Where the dialog was last.
    position_ = WindowRect{};
    CString text;
    ReadRegString(settingsKey_, "WindowPosition", text, kMaxRegText);
    // Parsed into a separate variable, so a missing or unreadable text leaves position_ at its
    // defaults.
    WindowRect read;
    if (ParseWindowPosition(text.GetString(), &read)) position_ = read;
    // 14.-15. The main dialog, then the component goes before the dialog object.
    {
        auto dialog = std::make_unique<CClipPanelDlg>(*this);
        dialog->DoModal();
        dialogRan_ = true;
        if (fetcher_) fetcher_->Release();
        // Cleared so that the destructor does not release the component a second time.
        fetcher_ = nullptr;
    }
    return false;
}

// Tries the registered component first. E_NOINTERFACE means the class was reached but lacks this
// interface, so registering again would not help. Any other failure leads to one registration and
// a second try, whose outcome is read from fetcher_.
bool CClipPanelApp::CreateFetcher() {
    auto create = [this] {
        CLSID clsid;
        HRESULT hr = CLSIDFromProgID(u"WebFetch.WebFetcher", &clsid);
        if (FAILED(hr)) return hr;
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                webfetch::IWebFetcher::kIid, reinterpret_cast<void**>(&fetcher_));
    };
    const HRESULT hr = create();
    if (SUCCEEDED(hr)) return true;
    if (hr == E_NOINTERFACE) return false;
    // Registers the component from the product's folder, or else from this
    // program's own folder; never from anywhere else.
    const CString folder = !appPath_.IsEmpty() ? appPath_ : CString(plat::WindowsPath(programFolder_).c_str());
    if (folder.IsEmpty()) return false;
    if (HMODULE lib = LoadLibrary(WithBackslash(folder) + "WebFetch.dll")) {
        auto reg = reinterpret_cast<DllRegisterServerProc>(GetProcAddress(lib, "DllRegisterServer"));
        if (reg && SUCCEEDED(reg())) create();
        FreeLibrary(lib);
    }
    return fetcher_ != nullptr;
}

bool CClipPanelApp::ConfigureFetcher() {
    auto withText = [](const CString& text, auto call) {
        BSTR b = plat::BstrFromText(text.GetString());
        const HRESULT hr = call(b);
        SysFreeString(b);
        return SUCCEEDED(hr);
    };
    // The chain stops at the first call that fails. InitInstance gets here only after
    // CreateFetcher succeeded, so fetcher_ is not null.
    return withText(settings_.TempFolder, [&](BSTR b) { return fetcher_->put_TempFolder(b); }) &&
           withText(settings_.ProxyAddress, [&](BSTR b) { return fetcher_->put_ProxyAddress(b); }) &&
           SUCCEEDED(fetcher_->put_ProxyPort(static_cast<LONG>(settings_.ProxyPort))) &&
           SUCCEEDED(fetcher_->put_UseProxy(settings_.UseProxy)) &&
           SUCCEEDED(fetcher_->SetIdleCallback(&CClipPanelApp::PumpPendingMessages));
}

int CClipPanelApp::ExitInstance() {
    // The position is written only when it was read and the dialog ran,
    // so an early end keeps what is stored.
    if (dialogRan_) WriteRegString(settingsKey_, "WindowPosition", FormatWindowPosition(position_));
    return 0;
}

}  // namespace clip
