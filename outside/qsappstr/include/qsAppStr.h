// The application string library: the texts of the suite's tools whose
// ids lie below 0x1000. The utility library loads it by file name
// ("qsAppStr.dll") and finds the two entry points by name.
#pragma once

#include "mfc/cstring.h"
#include "win/types.h"

extern "C" {

// Empties text, then loads the text of id; 1 when the id exists, else 0.
int LoadAppString(win::UINT id, CString& text);

// The same for texts shown as error messages; 0 for an id without a text.
int LoadAppErrorString(win::UINT id, CString& text);

}
