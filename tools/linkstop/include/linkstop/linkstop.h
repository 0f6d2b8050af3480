// The link stopper: an outside host loads it to stop the device link and to
// restart the machine. Each call returns 1 for success and 0 for failure and
// keeps no state.
#pragma once

#include <cstdint>

extern "C" {
// Switches automatic detection off (the auto-detect program in the suite's
// folder, with "D") and closes the link program through its window.
int32_t DeleteNtxcexeStop();
// Asks for a restart of the machine.
int32_t NT_RestartWindows();
// Enables the shutdown privilege of the calling process; call it before
// NT_RestartWindows.
int32_t NT_RestartWindowsInitial();
}
