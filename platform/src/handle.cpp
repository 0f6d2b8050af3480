/*
 * Closes a handle through plat::RemoveHandle and reports whether that succeeded.
 */
#include "win/handle.h"

#include "plat/kernel.h"

namespace win {

BOOL CloseHandle(HANDLE handle) { return plat::RemoveHandle(handle) ? TRUE : FALSE; }

}  // namespace win
