// The web clip program: start (DDE, the single instance, the language
// module, the settings, the download component), the modal main dialog,
// and the end (the remembered window position).
#pragma once

#include <memory>
#include <string>

#include "mfc/cstring.h"
#include "qslang/language.h"
#include "settings.h"
#include "webfetch/webfetch.h"
#include "win/types.h"

namespace clip {

constexpr const char* kSingleInstanceMutex = "ClipUtilitySingleInstance";
constexpr const char* kUrlListMutex = "Url_List_Controller";
constexpr const char* kHelpFile = "PageClip.hlp";

class CClipPanelDlg;

class CClipPanelApp {
public:
    // programFolder: where the language modules and, without AppPath, the
    // download component's library are looked for (default: this
    // program's own folder).
    explicit CClipPanelApp(std::string programFolder = {});
    ~CClipPanelApp();
    CClipPanelApp(const CClipPanelApp&) = delete;
    CClipPanelApp& operator=(const CClipPanelApp&) = delete;

    // The whole run: InitInstance, then ExitInstance; the exit code.
    int Run();
    // The start sequence and the modal main dialog; always false.
    bool InitInstance();
    int ExitInstance();

    static CClipPanelApp* Current();
    // The idle callback of the download component: handles what waits.
    static win::DWORD PumpPendingMessages();

    WebAddOnSettings& Settings() { return settings_; }
    const CString& SettingsKey() const { return settingsKey_; }
    CString Text(win::UINT id) const { return language_.LoadString(id); }
    std::string Str(win::UINT id) const { return Text(id).GetString(); }
    const CString& Title() const { return title_; }
    webfetch::IWebFetcher* Fetcher() const { return fetcher_; }
    WindowRect& Position() { return position_; }
    const CString& HelpPath() const { return helpPath_; }
    void SaveSettings();
    // Help: every context opens the help file's contents in the suite's
    // help program; the context is kept as the last request.
    void Help(win::DWORD context);
    win::DWORD LastHelpContext() const { return lastHelp_; }
    // An OK message box with the title as caption.
    int Message(win::UINT textId, win::UINT style = 0) const;

private:
    bool CreateFetcher();
    bool ConfigureFetcher();

    std::string programFolder_;
    webfetch::IWebFetcher* fetcher_ = nullptr;
    WebAddOnSettings settings_;
    CString settingsKey_;
    CLanguageModule language_;
    CString appPath_;
    CString helpPath_;
    CString title_;
    win::HANDLE singleInstance_ = nullptr;
    win::HANDLE urlListMutex_ = nullptr;
    WindowRect position_;
    bool dialogRan_ = false;
    win::DWORD lastHelp_ = 0;
    bool ownsDde_ = false;
};

}  // namespace clip
