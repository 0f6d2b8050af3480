#include "autodetect/app.h"

#include <cctype>
#include <deque>
#include <string>

#include "plat/surface.h"
#include "qstdask/regutil.h"
#include "qsutil/system.h"
#include "win/debug.h"
#include "win/files.h"
#include "win/window.h"

using plat::ui::DialogTemplate;

namespace {

constexpr const char* kLanguageKey = "SOFTWARE\\Quen Software\\Sorvana 98";
constexpr const char* kPelk = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr int kValueLength = 260;
constexpr win::DWORD kExitBase = 0xF0000000u;
constexpr win::UINT kFirstForwarded = 0x400 + 1, kLastForwarded = 0x400 + 20;
// Posted to the hidden dialog when its window is told to close.
constexpr win::UINT kCloseRequest = 0x400 + 0x100;

// The suite's main window, which owns the manager's dialogs; it is never
// drawn itself.
constexpr const char* kManagerWindowClass = "Sorvana 98 main window";

// Whether the window belongs to the owner, directly or through the dialogs
// that own it.
bool OwnedBy(win::HWND window, win::HWND owner) {
    for (int depth = 0; window && depth < 16; ++depth) {
        window = win::GetWindow(window, win::GW_OWNER);
        if (window == owner) return true;
    }
    return false;
}

// The owner of the settings dialog: the window just above the suite's main
// window, that is the manager's dialog the user works in (the newest
// dialog, when the main window owns it); without one, the main window.
win::HWND SettingsOwner() {
    const win::HWND main = win::FindWindow(kManagerWindowClass, nullptr);
    if (!main) return nullptr;
    const win::HWND dialog = win::FindWindow("#32770", nullptr);
    return dialog && OwnedBy(dialog, main) ? dialog : main;
}

// The hidden dialog that hosts the server.
// The program's icon (resource 128): the device with waves beside it.
win::HICON ProgramIcon() {
    static const win::HICON icon = [] {
        plat::MemorySurface s(32, 32, 0x8C5A28);
        s.SetClip({{0, 0, 32, 32}});
        s.Fill({6, 6, 16, 28}, 0x202020);
        s.Fill({8, 8, 14, 20}, 0xF0D0B0);
        for (int r = 0; r < 3; ++r) s.Fill({19 + 4 * r, 14 - 3 * r, 21 + 4 * r, 20 + 3 * r}, 0xFFFFFF);
        return plat::CreateIconFromImage(s.Pixels());
    }();
    return icon;
}

class CAutoDetectDlg : public plat::ui::Dialog {
public:
    CAutoDetectDlg(const CDaskTextSource& texts, win::DWORD waitTime, win::UINT hidingPeriod)
        : Dialog(Template()), m_texts(texts), m_hidingPeriod(hidingPeriod) {
        m_server.SetWaitTime(waitTime);
    }
    int HidingTicks() const { return m_ticks; }

protected:
    bool OnInitDialog() override {
        // The icon shows while the dialog is minimised (and in task lists).
        SetIcon(ProgramIcon());
        if (!m_server.CreateServerWindow()) {
            EndDialog(-1);
            return true;
        }
        const win::DWORD error = Sequence([&] { return m_server.StartServer(); });
        if (error != 0) {
            Sequence([&] {
                m_server.StopServer();
                return 0u;
            });
            m_server.DestroyWindow();
            EndDialog(static_cast<int>(error));
        }
        // A modal dialog is shown when its loop first idles: the hiding
        // timer keeps it hidden through its first ticks.
        m_ticks = 0;
        SetTimer(kHidingTimer, m_hidingPeriod);
        ShowDialog(false);
        return true;
    }

    void OnTimer(unsigned id) override {
        if (id != kHidingTimer) return;
        ShowDialog(false);
        if (++m_ticks > kHidingTicks) KillTimer(kHidingTimer);
    }

    bool OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result) override {
        if (msg != kLinkSettings && msg != kStop && msg != kCloseRequest)
            return Dialog::OnMessage(msg, wParam, lParam, result);
        *result = 0;
        // Requests that arrive while the server waits inside a start or
        // stop are taken when it is done.
        if (m_busy) {
            m_deferred.push_back(win::MSG{nullptr, msg, wParam, lParam, 0, {}});
            return true;
        }
        if (msg == kLinkSettings) {
            CLinkSettingDlg settings(m_texts);
            if (settings.DoModal(reinterpret_cast<win::HWND>(wParam)) == win::IDOK) {
                Sequence([&] {
                    m_server.StopServer();
                    if (m_server.StartServer() != 0) m_server.StopServer();
                    return 0u;
                });
            }
            return true;
        }
        // WM_USER+16, or the hidden window closing: an orderly stop.
        Sequence([&] {
            m_server.StopServer();
            return 0u;
        });
        m_server.DestroyWindow();
        EndDialog(msg == kStop ? win::IDOK : -1);
        return true;
    }

private:
    static constexpr win::UINT kLinkSettings = CAutoDetectApp::kLinkSettings;
    static constexpr win::UINT kStop = CAutoDetectApp::kStop;

    static DialogTemplate Template() {
        DialogTemplate t;
        t.id = 102;
        t.cx = 116;
        t.cy = 22;
        t.hidden = true;
        t.popup = true;
        return t;
    }

    template <class Step>
    win::DWORD Sequence(Step step) {
        m_busy = true;
        const win::DWORD r = step();
        m_busy = false;
        for (const win::MSG& m : m_deferred) win::PostMessage(Handle(), m.message, m.wParam, m.lParam);
        m_deferred.clear();
        return r;
    }

    static constexpr unsigned kHidingTimer = 76354;
    static constexpr int kHidingTicks = 10;

    const CDaskTextSource& m_texts;
    win::UINT m_hidingPeriod;
    int m_ticks = 0;
    CAutoDetectServer m_server;
    bool m_busy = false;
    std::deque<win::MSG> m_deferred;
};

CAutoDetectDlg* g_dialog = nullptr;

win::LRESULT HiddenWindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg >= kFirstForwarded && msg <= kLastForwarded)
        return g_dialog ? win::PostMessage(g_dialog->Handle(), msg, wParam, lParam) : 1;
    if (msg == win::WM_CLOSE && g_dialog && g_dialog->IsOpen()) {
        // The server is stopped in order before the program ends.
        win::PostMessage(g_dialog->Handle(), kCloseRequest, 0, 0);
        return 0;
    }
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

bool CAutoDetectApp::IsSettingsMode(std::string_view commandLine) {
    static constexpr std::string_view kWord = "Settings";
    if (commandLine.size() != kWord.size()) return false;
    for (size_t i = 0; i < kWord.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(commandLine[i])) != std::tolower(static_cast<unsigned char>(kWord[i])))
            return false;
    return true;
}

win::DWORD CAutoDetectApp::Run(std::string_view commandLine) {
    m_exitCode = 0;
    CString code, defaultCode, appPath;
    ReadRegString(kLanguageKey, "LanguageID", code, kValueLength);
    ReadRegString(kLanguageKey, "DefaultLanguageID", defaultCode, kValueLength);
    m_helpFile.Empty();
    if (ReadRegString(kPelk, "AppPath", appPath, kValueLength) == 0) {
        const CString file = appPath + "\\ConnHelp.hlp";
        if (win::GetFileAttributes(file) != win::INVALID_FILE_ATTRIBUTES) m_helpFile = file;
    }
    if (!m_language.Load("qslDask", code, defaultCode)) {
        win::MessageBox(nullptr, "Unable to find Language module", nullptr, win::MB_OK);
    } else if (IsSettingsMode(commandLine)) {
        CCommSettingDlg settings(m_language);
        // The help program shows the help file found at start; without one,
        // the file the suite's folder should hold, so that the user is told
        // it is missing.
        const CString help = !m_helpFile.IsEmpty() ? m_helpFile
                             : appPath.IsEmpty()      ? CString("ConnHelp.hlp")
                                                      : appPath + "\\ConnHelp.hlp";
        settings.SetHelp([help] { InvokeHelp(help); });
        settings.DoModal(SettingsOwner());
    } else {
        RunServer();
    }
    char line[64];
    std::snprintf(line, sizeof line, "qsDaskAD: exit code 0x%08X\n", static_cast<unsigned>(m_exitCode));
    win::OutputDebugString(line);
    return m_exitCode;
}

int CAutoDetectApp::ExitStatus(win::DWORD code) {
    if (code == 0) return 0;
    const int low = static_cast<int>(code & 0xFF);
    return low != 0 ? low : 0xFE;
}

void CAutoDetectApp::RunServer() {
    win::WNDCLASS wc{};
    wc.style = win::CS_VREDRAW | win::CS_HREDRAW;
    wc.lpfnWndProc = &HiddenWindowProc;
    wc.lpszClassName = kWindowClass;
    win::RegisterClass(&wc);
    const win::HWND hidden = win::CreateWindow(kWindowClass, kWindowClass, win::WS_POPUP | win::WS_BORDER | win::WS_SYSMENU,
                                               0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!hidden) {
        win::MessageBox(nullptr, "Unable to create main window", nullptr, win::MB_OK | win::MB_ICONSTOP);
        return;
    }
    {
        CAutoDetectDlg dialog(m_language, m_waitTime, m_hidingPeriod);
        g_dialog = &dialog;
        const int result = dialog.DoModal(hidden);
        if (result != 0) m_exitCode = static_cast<win::DWORD>(result) + kExitBase;
        m_hidingTicks = dialog.HidingTicks();
        g_dialog = nullptr;
    }
    win::DestroyWindow(hidden);
}
