// The engine object of a server: what the client runs its transfers and
// synchronisations through, contract by contract, with the dialogs of the
// steps that ask the user. The engine's calls run on its worker thread
// (suite_engine.h); the thread rule they keep is written at the top of
// platform/wx/wx_backend.cpp.
#pragma once

#include <memory>

#include "com_object.h"
#include "server_state.h"

namespace quensync {

// A new engine object over the server's state, with one reference.
ISyncEngine* NewEngineObject(std::shared_ptr<ServerState> s);

}  // namespace quensync
