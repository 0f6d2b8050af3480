// The common texts of the suite, found by number (ids from 0x1000 up), in
// the language of the user's locale: Japanese for a Japanese locale,
// English otherwise. Every id has an English text; an id whose Japanese
// text is not written yet gives the English one under a Japanese locale,
// as a resource lookup falls back to the neutral language. Texts come in
// the active code page. The utility library loads this
// library by file name ("qsStrRes.dll") and finds the two entry points by
// name; nothing else needs to link it.
#pragma once

#include "mfc/cstring.h"
#include "win/types.h"

extern "C" {

// Empties text, then loads the text of id; 1 when the id exists, else 0
// with text left empty.
int LoadCmnString(win::UINT id, CString& text);

// As LoadCmnString, but an id without a text gives the text of 0x3002
// ("Unknown error"); 1 whenever that exists.
int LoadCmnErrorString(win::UINT id, CString& text);

}
