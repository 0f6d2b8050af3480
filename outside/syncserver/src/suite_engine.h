// The suite's synchronisation engine behind the server's engine seam.
#pragma once

#include "quensync/engine.h"

namespace quensync {

// One engine for the process (the engine library holds one engine).
Engine& SuiteEngine();

}  // namespace quensync
