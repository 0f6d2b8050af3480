// Error numbers of the synchronisation engine, recorded in the last error.
#pragma once

#include "win/types.h"

constexpr win::UINT QERR_SYNC_MODINFO_FILE = 0x3919;         // a stamp's spill file cannot be opened
constexpr win::UINT QERR_SYNC_MODINFO_FILE_EMPTY = 0x391A;   // a stamp's spill file is empty
constexpr win::UINT QERR_SYNC_ERRSTR_FILE = 0x391B;          // an error text's spill file cannot be opened
constexpr win::UINT QERR_SYNC_ERRSTR_FILE_EMPTY = 0x391C;    // an error text's spill file is empty
