// The synchronisation manager's application: one fixed flow from the
// language module and the command line to one transfer and its message.
#pragma once

#include <functional>
#include <memory>

#include "cmdline.h"
#include "mfc/cstring.h"
#include "session.h"
#include "startup_windows.h"
#include "win/types.h"

inline constexpr const char* kMarkerClass = "Sorvana 98 main window";
inline constexpr const char* kStartFailedEventName = "QTV_AUTODETECT_START_FAILED_EVENT_NAME";
// The product's information page, opened by "/w" without an address.
inline constexpr const char* kInformationPage = "http://www.quen-software.example/sorvana98/";

// Registers the marker window class; the result is not looked at.
int RegisterMarkerClass();
// The 1x1 marker window that tells other programs the manager runs.
win::HWND CreateMarkerWindow(const char* title);
// The address "/w" opens: the built-in page for an empty one; "http://"
// in front unless it begins with "http://" or "https://". Empty when the
// result holds a blank or a control character (not opened).
CString MakeWebAddress(const char* address);
// 0 when the shell opened it, else 2.
int OpenWebAddress(const char* address);

class CSyncManagerApp {
public:
    CSyncManagerApp();
    CSyncManagerApp(const CSyncManagerApp&) = delete;
    CSyncManagerApp& operator=(const CSyncManagerApp&) = delete;
    virtual ~CSyncManagerApp();

    // Runs the whole flow on the command line (the text after the program
    // name); always FALSE.
    win::BOOL InitInstance(const char* commandLine);
    // Every help request opens the help file's contents.
    void WinHelp(win::DWORD data, win::UINT command);

    CSyncSession& Session() { return *m_pSession; }
    // The result of the run (0 done, 1 failure, 2 cancelled), -1 when the
    // flow ended before a run.
    int LastRunResult() const { return m_nRunResult; }
    // Runs the main dialog modally over the session, owned by the window;
    // IDOK goes on to the run.
    std::function<int(CSyncSession&, win::HWND)> m_runMainDialog;

private:
    void ShowStartupWindow(win::HWND owner);
    void CloseStartupWindow();
    void LogIdentification(const CString& serverName);
    bool ChooseFromCommandLine(bool& chosen);
    int RunMainDialog();
    void End();

    CString m_strAppName, m_strHelpFile, m_strLanguage;
    win::HWND m_hMarker = nullptr;
    std::unique_ptr<CSyncSession> m_pSession;
    std::unique_ptr<CSyncCommandLine> m_pCommandLine;
    std::unique_ptr<CSplashWnd> m_pSplash;
    std::unique_ptr<CPleaseWaitWnd> m_pPleaseWait;
    bool m_bDisplayPleaseWait = false;
    int m_nRunResult = -1;
};
