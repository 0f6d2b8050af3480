/*
 * Gives the program one shared language module, made on first use, for text lookups.
 */
#include "language.h"

CLanguageModule& TheLanguageModule() {
    static CLanguageModule module;
    return module;
}

bool LoadLanguageString(win::UINT id, CString& text) { return TheLanguageModule().LoadString(id, text); }

CString LanguageString(win::UINT id) { return TheLanguageModule().LoadString(id); }
