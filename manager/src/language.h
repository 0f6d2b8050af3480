// The manager's language module ("qslSvn"), loaded at start, and its texts.
#pragma once

#include "qslang/language.h"

CLanguageModule& TheLanguageModule();
bool LoadLanguageString(win::UINT id, CString& text);
CString LanguageString(win::UINT id);
