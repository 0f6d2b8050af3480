// The progress object the client shows, hides and labels the server's
// progress window with, and names the animations of each transfer kind
// through (1 export, 2 import, 3 synchronise).
#pragma once

#include <memory>

#include "com_object.h"
#include "server_state.h"

namespace quensync {

// A new progress object over the server's state, with one reference.
ISyncProgress* NewProgress(std::shared_ptr<ServerState> s);

}  // namespace quensync
