// The process's one device connection, the status bits and the per-thread
// link error, shared by every CNTETHIXApp of the process.
#pragma once

#include <functional>

#include "txcmnd/txcmnd.h"
#include "win/types.h"

namespace ntethix {

using win::DWORD;

// The context of the open port, or null. May be closed by another thread at
// any moment: the link command library refuses a closed context safely.
HTXCPORT Port();

void SetError(DWORD code);
DWORD Error();

// Ends an operation on the port: 1 and error 0 on success; on failure the
// context's error (never 0, always a link code), which also tells whether
// the device is still connected, and 0.
int Finish(HTXCPORT port, win::BOOL ok);

// Runs a command of the link command library on the open port; fails with
// 0x1000002D when no port is open.
int Run(const std::function<win::BOOL(HTXCPORT)>& command);

// The device's session has ended: the connected bit goes.
void Disconnected();

// Fails with a code of this class (a refused argument): sets it, returns 0.
int Refuse(DWORD code);

}  // namespace ntethix
