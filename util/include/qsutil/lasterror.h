// The process-wide last error: one error number and one custom text for
// the whole process (not one per thread), safe to use from any thread.
// Number QERR_CUSTOM_TEXT (40960) means that the custom text is the
// message. Success never clears it; only the two clear operations do.
#pragma once

#include "mfc/cstring.h"
#include "qsutil/result.h"

// The error number; 0 when none.
win::UINT GetLastQuenError();

// Stores any number, 0 included; the custom text stays. Returns 0.
RRETURNCODE SetLastQuenError(win::UINT number);

// Sets the number to 0; the custom text stays, so SetLastQuenError(40960)
// brings it back.
void ClearLastQuenError();

// The message of the last error: the custom text for 40960, the error text
// of any other non-zero number (LoadQuenErrorString), empty for 0. Returns 0.
RRETURNCODE GetLastQuenErrorString(CString& text);

// The text becomes the custom text and the number 40960. Returns 0.
RRETURNCODE SetLastQuenErrorString(const char* text);

// The error text of the id (LoadQuenErrorString) becomes the custom text
// and the number 40960; an id without a text records 0x3403 and returns 2.
RRETURNCODE SetLastQuenErrorString(win::UINT id);

// Empties the custom text; the number stays.
void ClearLastQuenErrorString();
