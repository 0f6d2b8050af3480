/*
 * Finds a language DLL, keeps it loaded and reads texts from the table it exports. Load tries the
 * requested code, then the default, then a fixed list, and LoadString serves from whichever module
 * loaded first. One module is held at a time, until Free, the next Load or destruction.
 */
#include "qstdask/language.h"

#include <bit>
#include <cstring>

#include "win/module.h"

CLanguageModule::~CLanguageModule() { Free(); }

void CLanguageModule::Free() {
    if (m_hModule) win::FreeLibrary(m_hModule);
    m_hModule = nullptr;
}

win::HMODULE CLanguageModule::Try(const CString& stem, const CString& folder, const char* code) {
    // The code becomes part of a file name, so separators, a colon and ".." are refused. Stem
    // "Lang" and code "EN" give LangEN.dll.
    if (!code || !*code || std::strpbrk(code, "\\/:") || std::strstr(code, "..")) return nullptr;
    CString file;
    if (folder.IsEmpty())
        file.Format("%s%s.dll", static_cast<const char*>(stem), code);
    else
        file.Format("%s\\%s%s.dll", static_cast<const char*>(folder), static_cast<const char*>(stem), code);
    return win::LoadLibrary(file);
}

bool CLanguageModule::Load(const char* stem, const char* folder, const char* code, const char* defaultCode,
                           bool noFallback) {
    Free();
    if (!stem || !folder || !code || !defaultCode) return false;
    const CString s = stem, f = folder;
    if ((m_hModule = Try(s, f, code))) return true;
    if (*defaultCode && (m_hModule = Try(s, f, defaultCode))) return true;
    // noFallback bars only the fixed list; the default code has already been tried here.
    if (noFallback) return false;
    for (const char* fallback : {"EN", "DE", "FR", "ES", "IT", "PT", "JP"})
        if ((m_hModule = Try(s, f, fallback))) return true;
    return false;
}

bool CLanguageModule::LoadString(win::UINT id, CString& text) const {
    text.Empty();
    if (!m_hModule) return false;
    const auto* table = std::bit_cast<const tagTLVRESOURCETABLE*>(win::GetProcAddress(m_hModule, "qsResourceTable"));
    if (!table) return false;
    for (size_t i = 0; i < table->stringCount; ++i) {
        if (table->strings[i].id != id || !table->strings[i].text) continue;
        // At most 1023 characters are taken, even if no terminator has been found by then.
        text = CString(table->strings[i].text, static_cast<int>(strnlen(table->strings[i].text, 1023)));
        return !text.IsEmpty();
    }
    return false;
}
