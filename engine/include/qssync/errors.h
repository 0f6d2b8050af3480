// Error numbers of the synchronisation engine, recorded in the last error.
#pragma once

#include "win/types.h"

constexpr win::UINT QERR_SYNC_INVALID_APP = 0x3803;               // an application the table lacks
constexpr win::UINT QERR_SYNC_LOAD_TRANSLATOR = 0x3901;           // a translator library does not load
constexpr win::UINT QERR_SYNC_INIT_TRANSLATOR = 0x3902;           // InitTranslator missing or failed
constexpr win::UINT QERR_SYNC_UNINIT_TRANSLATOR = 0x3903;         // UninitTranslator missing or failed
constexpr win::UINT QERR_SYNC_TRANSLATOR_OBJECT = 0x3904;         // no translator object for an application
constexpr win::UINT QERR_SYNC_FIRST_RECORD_INFO_NOT_SET = 0x3916;
constexpr win::UINT QERR_SYNC_ACCESS_MODE_NOT_SET = 0x3917;
constexpr win::UINT QERR_SYNC_UPDATE_MODE_NOT_SET = 0x3918;
constexpr win::UINT QERR_SYNC_MODINFO_FILE = 0x3919;         // a stamp's spill file cannot be opened
constexpr win::UINT QERR_SYNC_MODINFO_FILE_EMPTY = 0x391A;   // a stamp's spill file is empty
constexpr win::UINT QERR_SYNC_ERRSTR_FILE = 0x391B;          // an error text's spill file cannot be opened
constexpr win::UINT QERR_SYNC_ERRSTR_FILE_EMPTY = 0x391C;    // an error text's spill file is empty
constexpr win::UINT QERR_SYNC_INVALID_UPDATED_REC = 0x391D;  // a batch registration without its texts
constexpr win::UINT QERR_SYNC_INVALID_DELETED_REC = 0x391E;  // a deletion registered without an id
