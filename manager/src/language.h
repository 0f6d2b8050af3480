// Language modules: libraries holding only the string table of one
// language, named after a stem and a language code ("qslSvnEN.dll"). The
// loader tries the requested code, the default code, then "EN", "DE",
// "FR", "ES", "IT", "PT", "JP", and serves texts by number.
#pragma once

#include <initializer_list>
#include <variant>

#include "mfc/cstring.h"
#include "win/types.h"

class CLanguageModule {
public:
    CLanguageModule() = default;
    CLanguageModule(const CLanguageModule&) = delete;
    CLanguageModule& operator=(const CLanguageModule&) = delete;
    virtual ~CLanguageModule();

    // True when a module is loaded. Null texts fail; empty ones are allowed.
    bool Load(const char* stem, const char* folder, const char* code, const char* defaultCode, bool noFallback);
    // The module of one code from the stored folder and stem, or null. A
    // code that could leave the folder (a separator or "..") loads nothing.
    win::HMODULE TryLanguage(const char* code);
    // With no module: false, text untouched. Otherwise the text of that
    // number (at most 1023 characters); false and empty when it is
    // missing or empty.
    bool LoadString(win::UINT id, CString& text) const;
    CString LoadString(win::UINT id) const;

    win::HMODULE Module() const { return m_hModule; }
    const CString& CurrentCode() const { return m_strCurrent; }

private:
    void Free();
    win::HMODULE m_hModule = nullptr;
    CString m_strCurrent;
    CString m_strFolder;
    CString m_strRequested;
    CString m_strStem;
};

// The manager's language module and its texts.
CLanguageModule& TheLanguageModule();
bool LoadLanguageString(win::UINT id, CString& text);
CString LanguageString(win::UINT id);

// A module text used as a format. The text's placeholders must be exactly
// the arguments' kinds, in order (%d %i %u %x %X %c for a number, %s for
// a text, with flags, width and precision; "%%"): then the filled text.
// Anything else (a missing, surplus or other placeholder, "%n", "*") is not
// used as a format: the text is shown as it is, followed by the arguments.
using FormatArg = std::variant<int, const char*>;
CString FormatText(const char* format, std::initializer_list<FormatArg> args);
