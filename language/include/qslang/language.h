// Language modules: libraries holding only the string table of one
// language, named after a stem and a language code ("qslSvnEN.dll",
// "qslDaskJP.dll"). Every program and library of the suite that keeps its
// texts in such modules loads and reads them through CLanguageModule:
//
//   CLanguageModule language;
//   if (!language.Load("qslDask", folder, "JP", "EN", false)) ...  // none found
//   CString text = language.LoadString(570);
//
// The loader tries the requested code, the default code, then "EN", "DE",
// "FR", "ES", "IT", "PT", "JP", and serves texts by number. A module is a
// library declaring its strings with QS_STRING_RESOURCES (win/resources.h).
//
// Module texts are outside data: one used as a format goes through
// FormatText, which fills it only when its placeholders fit the arguments.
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
    // Frees the loaded module.
    virtual ~CLanguageModule();

    // Frees the module loaded before, then tries "%s\%s%s.dll" (folder,
    // stem, code), or "%s%s.dll" with an empty folder (then the library
    // search of the module loader finds it), with the requested code, the
    // default code and, unless noFallback, the fixed list. True when a
    // module is loaded. Null texts fail at once; empty ones are allowed.
    bool Load(const char* stem, const char* folder, const char* code, const char* defaultCode, bool noFallback);
    // The module of one code from the stored folder and stem, or null. A
    // code that could leave the folder (a separator or "..") loads nothing.
    win::HMODULE TryLanguage(const char* code);
    // With no module: false, text untouched. Otherwise the text of that
    // number (at most 1023 characters); false and empty when it is
    // missing or empty.
    bool LoadString(win::UINT id, CString& text) const;
    // The text of that number; empty when missing or with no module.
    CString LoadString(win::UINT id) const;

    bool IsLoaded() const { return m_hModule != nullptr; }
    win::HMODULE Module() const { return m_hModule; }
    // The code of the loaded module; empty after a failed load.
    const CString& CurrentCode() const { return m_strCurrent; }
    void Free();

private:
    win::HMODULE m_hModule = nullptr;
    CString m_strCurrent;
    CString m_strFolder;
    CString m_strRequested;
    CString m_strStem;
};

// A module text used as a format. The text's placeholders must be exactly
// the arguments' kinds, in order (%d %i %u %x %X %c for a number, %s for
// a text, with flags, width and precision; "%%"): then the filled text.
// Anything else (a missing, surplus or other placeholder, "%n", "*") is not
// used as a format: the text is shown as it is, followed by the arguments.
using FormatArg = std::variant<int, const char*>;
CString FormatText(const char* format, std::initializer_list<FormatArg> args);
