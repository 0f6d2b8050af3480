// The three format-filter calls of the file transfer. Each loads the
// application's filter library from the data folder, uses it for one
// conversion and frees it. Results: 0 the filter converted, 1 the
// application has no filter or the filter had nothing to convert (outputs
// untouched), 2 the library or one of its entry points is missing, 6 the
// data folder is unknown; the transfer information's and the filter's own
// errors come as they are.
#pragma once

#include "mfc/cstring.h"
#include "stethix/records.h"
#include "win/types.h"

namespace stethix {

// After a fetch. The converted data, when there are any, are a block to be
// released with free.
STXRETCODE FilterToPcFormat(APPLINO application, const char* name, const void* data, win::DWORD size,
                            void** outData, win::DWORD* outSize);
// Before a store.
STXRETCODE FilterToTermFormat(APPLINO application, const char* name, CString* newName, const void* data,
                              win::DWORD size, void** outData, win::DWORD* outSize);
// For a listed display name.
STXRETCODE FilterToPcNameChg(APPLINO application, const char* name, CString* newName);

}  // namespace stethix
