// The auto-detect program: with the command word "Settings" it shows the
// communication settings; otherwise it runs the auto-detect server behind
// a hidden window of class "AutoDetect for qstDask", through which the
// connection translator reaches it:
//   WM_USER+15 (wParam: the owner, or 0)  link settings, then a restart
//   WM_USER+16                            stop; exit code 0xF0000001
//   WM_CLOSE                              stop; exit code 0xEFFFFFFF
// A failed first start ends the program with 0xF0000000 + the error number.
#pragma once

#include <memory>
#include <string_view>

#include "autodetect/dialogs.h"
#include "autodetect/server.h"
#include "qslang/language.h"

// The program's language module, loaded by stem and language codes by
// plain file name (found by the module loader's library search: the
// program's folder, then the suite's).
class CDaskLanguage : public CDaskTextSource {
public:
    // True when a module of code, defaultCode or a fallback language loads.
    virtual bool Load(const char* stem, const char* code, const char* defaultCode) {
        return m_module.Load(stem, "", code, defaultCode, false);
    }
    bool LoadText(win::UINT id, CString& text) const override { return m_module.LoadString(id, text); }
    CString AppTitle() const override { return "qsDaskAD"; }

private:
    CLanguageModule m_module;
};

class CAutoDetectApp {
public:
    static constexpr const char* kWindowClass = "AutoDetect for qstDask";
    static constexpr win::UINT kLinkSettings = 0x400 + 15;
    static constexpr win::UINT kStop = 0x400 + 16;

    explicit CAutoDetectApp(CDaskLanguage& language) : m_language(language) {}

    // Runs the program for its command line (the text after the program
    // name) and gives its 32-bit exit code, which it also traces
    // ("qsDaskAD: exit code 0x%08X").
    win::DWORD Run(std::string_view commandLine);
    // The process exit status for a 32-bit exit code: 0 for 0; else the
    // code's low byte, or 0xFE when that byte is 0, so that no failure
    // reads as success.
    static int ExitStatus(win::DWORD code);

    // The limit of the server's waits (60000 ms unless set).
    void SetServerWaitTime(win::DWORD ms) { m_waitTime = ms; }
    // The period of the hidden dialog's hiding timer (500 ms unless set),
    // and how often it ticked in the last server run.
    void SetHidingPeriod(win::UINT ms) { m_hidingPeriod = ms; }
    int LastHidingTicks() const { return m_hidingTicks; }
    // The help file found at start ("" when none).
    const CString& HelpFile() const { return m_helpFile; }

    static bool IsSettingsMode(std::string_view commandLine);

private:
    void RunServer();
    CDaskLanguage& m_language;
    CString m_helpFile;
    win::DWORD m_exitCode = 0;
    win::DWORD m_waitTime = 60000;
    win::UINT m_hidingPeriod = 500;
    int m_hidingTicks = 0;
};
