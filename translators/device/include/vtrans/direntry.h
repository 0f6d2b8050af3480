// One item of a file application's listing, as GetDirList hands it out.
// The entry and its two texts are made with new (the texts with new[]) and
// belong to the holder of the pointer array they were added to.
#pragma once

#include <cstdint>

#include "mfc/cstring.h"

struct tagVDIRENTRY {
    char* pszName;    // the item name: a record id or a device file name
    char* pszTitle;   // the display title
    double date;      // modification date, an OLE date
    int32_t nSize;    // bytes; -1 unknown
    char szType[12];  // zero-terminated type text
};

// Frees an entry made by a file application.
void FreeVDirEntry(tagVDIRENTRY* entry);

// A title made from device text, fit to be a PC file name: the characters
// a file name may not hold (\ / : * ? " < > |, control characters) become
// "_", double-byte characters stay whole, and a title of dots alone (or
// none) becomes underscores, so that it never names a folder.
CString CleanTitle(const char* title);
