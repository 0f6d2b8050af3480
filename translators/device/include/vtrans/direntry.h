// One item of a file application's listing, as GetDirList hands it out.
// The entry and its two texts are made with new (the texts with new[]) and
// belong to the holder of the pointer array they were added to.
#pragma once

#include <cstdint>

struct tagVDIRENTRY {
    char* pszName;    // the item name: a record id or a device file name
    char* pszTitle;   // the display title
    double date;      // modification date, an OLE date
    int32_t nSize;    // bytes; -1 unknown
    char szType[12];  // zero-terminated type text
};

// Frees an entry made by a file application.
void FreeVDirEntry(tagVDIRENTRY* entry);
