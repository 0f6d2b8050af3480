// The translator's language module: a library holding the string table of
// one language, named after a stem and a language code ("qslDaskEN.dll").
// A module declares its table as the exported "qsResourceTable" (a list of
// {id, text} and its count).
#pragma once

#include <cstddef>

#include "mfc/cstring.h"
#include "win/types.h"

// The string table a language module exports as "qsResourceTable".
struct tagTLVSTRINGENTRY {
    win::UINT id;
    const char* text;
};
struct tagTLVRESOURCETABLE {
    const tagTLVSTRINGENTRY* strings;
    size_t stringCount;
    const void* dialogs;
    size_t dialogCount;
};

class CLanguageModule {
public:
    CLanguageModule() = default;
    CLanguageModule(const CLanguageModule&) = delete;
    CLanguageModule& operator=(const CLanguageModule&) = delete;
    virtual ~CLanguageModule();

    // Frees the module loaded before and tries "%s\%s%s.dll" (or "%s%s.dll"
    // with an empty folder) with the requested code, the default code and,
    // unless noFallback, "EN", "DE", "FR", "ES", "IT", "PT", "JP". False at
    // once when a text is null. A code that could leave the folder loads
    // nothing.
    bool Load(const char* stem, const char* folder, const char* code, const char* defaultCode, bool noFallback);
    // The text of the id (at most 1023 characters); false and an empty text
    // when no module is loaded or the id is missing.
    bool LoadString(win::UINT id, CString& text) const;
    bool IsLoaded() const { return m_hModule != nullptr; }
    void Free();

private:
    win::HMODULE Try(const CString& stem, const CString& folder, const char* code);
    win::HMODULE m_hModule = nullptr;
};
