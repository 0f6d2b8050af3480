// Closing kernel handles of any kind (mutexes, events, file mappings,
// threads, processes, files).
#pragma once

#include "win/types.h"

namespace win {

// Closes a kernel handle. FALSE with ERROR_INVALID_HANDLE for a handle that
// was never given out or is closed already.
BOOL CloseHandle(HANDLE handle);

}  // namespace win
