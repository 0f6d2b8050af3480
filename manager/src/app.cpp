/*
 * Carries one start of the program from its command line to one transfer and its report.
 * InitInstance works through fixed steps, each relying on the earlier ones: language texts,
 * stand-alone forms, the single-instance test, parsing, the server, the choice of translators,
 * then the dialog or an unattended run. The marker window ties these together, since it shows
 * other starts that this one runs and owns the messages, the start-up window and the main dialog.
 * The session lives as long as the application object, while End drops the marker and the command
 * line on the way out.
 */
#include "app.h"

#include <string>

#include "dialogs.h"
#include "language.h"
#include "main_dialog.h"
#include "messages.h"
#include "win/handle.h"
#include "win/module.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/window.h"

namespace {

// Serialises the single-instance test and the marker window's creation.
constexpr const char* kStartLock = "Sorvana 98 start";

// A text shorter than the prefix does not match, because Left then returns the whole text and the
// comparison sees the missing characters.
bool StartsWithNoCase(const CString& text, const char* prefix) {
    return text.Left(static_cast<int>(std::char_traits<char>::length(prefix))).CompareNoCase(prefix) == 0;
}

// The main dialog over the session, owned by the marker window.
int RunSyncMainDialog(CSyncSession& session, win::HWND owner) {
    CSyncMainDlg dialog;
    // The dialog works on the caller's session through a plain pointer, so the session has to
    // outlive DoModal.
    dialog.m_pSession = &session;
    return dialog.DoModal(owner);
}

}  // namespace

namespace {

// Asked to come to the front (by a second start), the marker brings the
// dialog it owns forward.
win::LRESULT MarkerProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg == win::WM_ACTIVATE && wParam == win::WA_ACTIVE) {
        // "#32770" is the class of standard Windows dialogs in every program, so the owner is
        // compared before the window found is raised.
        const win::HWND dialog = win::FindWindow("#32770", nullptr);
        if (dialog && win::GetWindow(dialog, win::GW_OWNER) == hwnd) win::SetForegroundWindow(dialog);
        return 0;
    }
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

int RegisterMarkerClass() {
    win::WNDCLASS wc{};
    wc.style = win::CS_HREDRAW | win::CS_VREDRAW;
    wc.lpfnWndProc = &MarkerProc;
    wc.hInstance = win::GetModuleHandle(nullptr);
    wc.lpszClassName = kMarkerClass;
    return win::RegisterClass(&wc);
}

win::HWND CreateMarkerWindow(const char* title) {
    RegisterMarkerClass();
    // Other starts find this window by its class, so the title can be set afterwards without
    // affecting the single-instance test.
    win::HWND marker = win::CreateWindowEx(0, kMarkerClass, "main1",
                                           win::WS_POPUP | win::WS_VISIBLE | win::WS_BORDER | win::WS_SYSMENU, 0, 0, 1,
                                           1, nullptr, nullptr, win::GetModuleHandle(nullptr), nullptr);
    if (marker) win::SetWindowText(marker, title);
    return marker;
}

CString MakeWebAddress(const char* address) {
    CString a = address;
    a.Trim();
    if (a.IsEmpty()) a = kInformationPage;
    if (!StartsWithNoCase(a, "http://") && !StartsWithNoCase(a, "https://")) a = "http://" + a;
    for (int i = 0; i < a.GetLength(); ++i) {
        // The cast keeps bytes from 0x80 up positive; as signed characters they would be negative
        // and be refused as control characters.
        const unsigned char c = static_cast<unsigned char>(a[i]);
        if (c <= 0x20 || c == 0x7F) return CString();
    }
    return a;
}

int OpenWebAddress(const char* address) {
    // An address that MakeWebAddress refused arrives here empty and is not handed to the shell.
    if (!address || !*address) return 2;
    const win::HINSTANCE rc = win::ShellExecute(nullptr, "open", address, nullptr, nullptr, win::SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32; smaller values are error codes and not
    // handles.
    return reinterpret_cast<uintptr_t>(rc) > 32 ? 0 : 2;
}

CSyncManagerApp::CSyncManagerApp() : m_runMainDialog(RunSyncMainDialog), m_pSession(std::make_unique<CSyncSession>()) {
    // The handler captures this object, so the destructor has to take it away again before the
    // object is gone.
    SetHelpHandler([this](win::DWORD data, win::UINT command) { WinHelp(data, command); });
}

CSyncManagerApp::~CSyncManagerApp() {
    SetHelpHandler(nullptr);
    End();
}

void CSyncManagerApp::WinHelp(win::DWORD, win::UINT) {
    if (!m_strHelpFile.IsEmpty())
        win::ShellExecute(nullptr, "open", m_strHelpFile, nullptr, nullptr, win::SW_SHOWNORMAL);
}

// Can run more than once: the failing exits call it and the destructor calls it again, when the
// pointers are already empty. The start-up window goes first because the marker owns it. The
// command line is freed here too, so references to it must not be used afterwards.
void CSyncManagerApp::End() {
    CloseStartupWindow();
    if (m_hMarker) win::DestroyWindow(m_hMarker);
    m_hMarker = nullptr;
    SetMessageOwner(nullptr);
    m_pCommandLine.reset();
}

// Creates one of the two windows, so m_bDisplayPleaseWait must be set before the call.
// CloseStartupWindow resets both pointers and need not know which one was used.
void CSyncManagerApp::ShowStartupWindow(win::HWND owner) {
    if (m_bDisplayPleaseWait) {
        m_pPleaseWait = std::make_unique<CPleaseWaitWnd>(owner, LanguageString(176));
    } else {
        m_pSplash = std::make_unique<CSplashWnd>(ProductNumber("UseQuenBitmap") == 1 ? 149 : 148, owner);
    }
}

void CSyncManagerApp::CloseStartupWindow() {
    m_pPleaseWait.reset();
    m_pSplash.reset();
}

void CSyncManagerApp::LogIdentification(const CString& serverName) {
    CString line;
    line.Format("***** %s *** Identification Start\n", serverName.GetString());
    m_pSession->WriteLog(1, line);
    // With major 4, minor 1, additional text "b" and build 212 the line reads "Version 4.1b.212".
    line.Format("Version %d.%d%s.%d\n", ProductNumber("MajorVersion"), ProductNumber("MinorVersion"),
                ProductText("AdditionalVersionInfo", 260).GetString(), ProductNumber("BuildNumber"));
    m_pSession->WriteLog(1, line);
    line.Format("***** %s *** Identification End\n", serverName.GetString());
    m_pSession->WriteLog(1, line);
}

win::BOOL CSyncManagerApp::InitInstance(const char* commandLine) {
    // Stays -1 on every exit before the run, which lets LastRunResult tell an early end from a
    // failed run.
    m_nRunResult = -1;
    // 2, 3: names and folders.
    m_strAppName = ProductText("DisplayName", 1024);
    SetMessageCaption(m_strAppName);
    const CString path = ProductText("Path", 260);
    m_strLanguage = "EN";
    RegGetText(kProductKey, "LanguageID", m_strLanguage, 260, win::HKEY_LOCAL_MACHINE);
    // 4: the language module, in the program folder, then by plain name.
    CLanguageModule& language = TheLanguageModule();
    if (!language.Load("qslSvn", path, m_strLanguage, "EN", false) &&
        !language.Load("qslSvn", "", m_strLanguage, "EN", false)) {
        // The text is fixed English because no language module is there to supply one.
        ShowMessage("Unable to locate language module", win::MB_ICONSTOP);
        return win::FALSE;
    }
    // 5, 6: the stand-alone forms.
    CString line = commandLine;
    line.Trim(' ');
    // The stand-alone forms come before the single-instance test, so they also work while another
    // instance is running.
    if (line.CompareNoCase("/a") == 0 || line.CompareNoCase("/about") == 0) {
        CSyncAboutDlg about;
        about.DoModal(nullptr);
        return win::FALSE;
    }
    if (line.Left(2).CompareNoCase("/w") == 0) {
        // For "/w example.org" the rest is " example.org", whose blank MakeWebAddress trims; a
        // bare "/w" leaves an empty text and opens the information page.
        OpenWebAddress(MakeWebAddress(line.Mid(2)));
        return win::FALSE;
    }
    // 7, 8: one instance, made known by its marker window.
    {
        // Looking for the marker and creating it must happen under one lock; otherwise two starts
        // at the same moment could both find none and both go on.
        win::HANDLE lock = win::CreateMutex(nullptr, win::FALSE, kStartLock);
        if (lock) win::WaitForSingleObject(lock, 30000);
        const win::HWND running = win::FindWindow(kMarkerClass, nullptr);
        if (!running) m_hMarker = CreateMarkerWindow(m_strAppName);
        if (lock) {
            win::ReleaseMutex(lock);
            win::CloseHandle(lock);
        }
        if (running) {
            // The running instance comes to the foreground.
            win::SetForegroundWindow(running);
            return win::FALSE;
        }
    }
    if (!m_hMarker) {
        ShowMessage(LanguageString(146), win::MB_ICONSTOP);
        return win::FALSE;
    }
    SetMessageOwner(m_hMarker);
    // 9, 10: help file and command line.
    m_strHelpFile = ProductText("HelpFile", 260);
    m_pCommandLine = std::make_unique<CSyncCommandLine>();
    if (!m_pCommandLine->Parse(commandLine)) {
        ShowMessage("Invalid commandline", win::MB_OK);
        End();
        return win::FALSE;
    }
    // Both references point into members; cmd is valid only until End, which frees the command
    // line.
    const CSyncCommandLine& cmd = *m_pCommandLine;
    CSyncSession& s = *m_pSession;
    // 11, 12: start-up window and the server.
    s.SetSelection(cmd.GetSelection());
    m_bDisplayPleaseWait = cmd.IsDisplayPleaseWait();
    ShowStartupWindow(m_hMarker);
    // The session's own error text, if there is one, is shown before the general message.
    if (s.Start(m_strLanguage) != kSessionOk) {
        if (!s.GetLastErrorText().IsEmpty()) ShowMessage(s.GetLastErrorText());
        ShowMessage(LanguageString(147), win::MB_ICONSTOP);
        End();
        return win::FALSE;
    }
    // 13, 14: preferences, log and run values.
    s.ReadPreferences();
    const CString serverName = s.GetServerDisplayName();
    LogIdentification(serverName);
    CString logLine;
    logLine.Format("***** %s * Commandline :%s\n", serverName.GetString(), commandLine ? commandLine : "");
    s.WriteLog(1, logLine);
    s.SetParentWindow(m_hMarker);
    s.SetMode(cmd.GetMode());
    s.SetSettingsRun(cmd.IsSetting() ? 1 : 0);
    s.SetFullSyncTypes(cmd.GetFullSync());
    s.SetHelpFile(m_strHelpFile);
    // 15, 16: what the server knows.
    s.LoadTranslators();
    s.LoadProfiles();
    CloseStartupWindow();
    if (cmd.IsAllowPims()) s.m_bDeviceAnchor = false;
    // 17: translators and profile.
    bool chosen = false;
    if (!ChooseFromCommandLine(chosen)) {
        End();
        return win::FALSE;
    }
    // 18: the main dialog, or the preparation of an unattended run.
    bool silent = false;
    // The dialog is skipped only if no profile was newly chosen during auto-detection; when chosen
    // is set, the dialog appears even with the no-wizard switch.
    if ((cmd.IsNoWizard() || cmd.IsAutoDetect()) && !chosen) {
        if (s.Prepare() != kSessionOk) {
            End();
            return win::FALSE;
        }
        // Suppresses only the success message at the end; failures are still reported.
        silent = true;
    } else {
        silent = chosen || s.IsSettingsRun();
        if (RunMainDialog() != win::IDOK) {
            End();
            return win::FALSE;
        }
    }
    // 19: the run.
    int result;
    // A settings run applies settings and transfers nothing. Its switch also turns on the
    // please-wait flag, so that window is the one shown meanwhile.
    if (cmd.IsSetting()) {
        ShowStartupWindow(m_hMarker);
        result = s.ApplySettings();
        CloseStartupWindow();
    } else {
        result = s.Transfer();
    }
    m_nRunResult = result;
    // 20: the report comes to the front.
    win::SetForegroundWindow(m_hMarker);
    // 21: the report.
    const int mode = s.GetMode();
    if (result == kSessionOk) {
        if (!silent) ShowMessage(LanguageString(mode == 1 ? 151 : mode == 2 ? 152 : 153), win::MB_ICONINFORMATION);
    } else if (result != kSessionCancelled && s.GetLastErrorCode() != quensync::kErrorSilent) {
        if (!s.GetLastErrorText().IsEmpty()) ShowMessage(s.GetLastErrorText(), win::MB_ICONSTOP);
        ShowMessage(LanguageString(mode == 1 ? 154 : mode == 2 ? 155 : 156));
    }
    End();
    return win::FALSE;
}

// The marker is hidden while the dialog is open and shown again afterwards, and the session's
// parent window is set back to it for the run. Without a dialog function the answer is IDCANCEL,
// which ends the flow.
int CSyncManagerApp::RunMainDialog() {
    win::ShowWindow(m_hMarker, win::SW_HIDE);
    const int answer = m_runMainDialog ? m_runMainDialog(*m_pSession, m_hMarker) : win::IDCANCEL;
    m_pSession->SetParentWindow(m_hMarker);
    win::ShowWindow(m_hMarker, win::SW_SHOW);
    return answer;
}

// Settles translators and profile in one of two ways: auto-detection needs only the anchor's name,
// the other form needs an anchor and a partner. On false the caller ends the program; chosen
// becomes true only when auto-detection had to pick a new profile.
bool CSyncManagerApp::ChooseFromCommandLine(bool& chosen) {
    const CSyncCommandLine& cmd = *m_pCommandLine;
    CSyncSession& s = *m_pSession;
    if (cmd.IsAutoDetect()) {
        const CString name = cmd.GetAnchor();
        CTranslatorRecord* t = s.FindTranslatorByName(name);
        if (!t) {
            ShowMessage(FormatText(LanguageString(149), {name.GetString()}));
            return false;
        }
        s.m_nAnchorIdLimit = t->m_nId;
        if (!t->m_bDevice) s.m_bDeviceAnchor = false;
        const int recorded = s.GetAutoDetectProfile(name);
        // A recorded number of 0 means no profile is recorded. When a recorded one can be
        // selected, chosen stays false and the run goes on without the dialog.
        if (recorded != 0 && s.SelectProfile(recorded)) {
            // The run remembers its profile under its partner's type, as
            // every other run does.
            if (const CTranslatorRecord* partner = s.CurrentProfile()->m_pPartner) s.m_nPartnerType = partner->m_nType;
            return true;
        }
        if (!s.ChooseAutoDetectProfile(name, recorded == 0)) {
            // The event is opened and not created, so nothing is signalled unless another program
            // has already made it.
            if (win::HANDLE event = win::OpenEvent(win::EVENT_ALL_ACCESS, win::FALSE, kStartFailedEventName)) {
                win::SetEvent(event);
                win::CloseHandle(event);
            }
            return false;
        }
        chosen = true;
        return true;
    }
    // The anchor, then the partner: by type or by name.
    auto find = [&](bool byType, const CString& text, int typeNumber, int& typeLimit, int& idLimit) -> CTranslatorRecord* {
        CTranslatorRecord* t = nullptr;
        if (byType) {
            // Only the first translator found is used, so the index is dropped after this one
            // search.
            int index = -1;
            t = s.FindNextTranslatorByType(typeNumber, index);
            if (!t) {
                ShowMessage(FormatText(LanguageString(148), {typeNumber}));
                return nullptr;
            }
            // The limit is set only after a hit: a search by type 5 sets the type limit to 5, a
            // search by name sets the id limit to the id found.
            typeLimit = typeNumber;
        } else {
            t = s.FindTranslatorByName(text);
            if (!t) {
                ShowMessage(FormatText(LanguageString(149), {text.GetString()}));
                return nullptr;
            }
            idLimit = t->m_nId;
        }
        return t;
    };
    CTranslatorRecord* anchor =
        find(cmd.IsAnchorByType(), cmd.GetAnchor(), cmd.GetAnchorType(), s.m_nAnchorTypeLimit, s.m_nAnchorIdLimit);
    // The partner is not looked up without an anchor, so the user sees one message and not two.
    if (!anchor) return false;
    if (!anchor->m_bDevice) s.m_bDeviceAnchor = false;
    CTranslatorRecord* partner =
        find(cmd.IsPartnerByType(), cmd.GetPartner(), cmd.GetPartnerType(), s.m_nPartnerTypeLimit, s.m_nPartnerIdLimit);
    if (!partner) return false;
    s.m_nPartnerType = partner->m_nType;
    // Two translators with nothing to pair give no profile: the recorded
    // text says so and the program ends.
    return s.ChoosePartnerProfile(anchor, partner);
}
