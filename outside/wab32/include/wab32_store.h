// Looking into the address book stand-in from tests: failures to inject,
// and the objects alive now.
#pragma once

#include <string>

#include "win/types.h"

namespace wab {

// The next count calls of "WABOpen" or "SaveChanges" fail with code, after
// skip calls that succeed.
void InjectFailure(const std::string& call, win::HRESULT code, int count, int skip = 0);
// Clears the injected failures.
void ResetFailures();
// Objects handed out and not yet released; buffers not yet freed.
int LiveObjects();
int LiveBuffers();
// Calls of WABOpen since the library was loaded.
int OpenCalls();

}  // namespace wab
