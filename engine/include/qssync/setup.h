// A fresh set of the engine's table files for a data folder: "TransInfo",
// "App", "AppFld", "AppTuple", "Error", "SyncStatus", "Conflict",
// "DelConfirm" and "FileSys" (with its root entry: EntryId 1, ParentId 0,
// Level 0, no name), each a ".dat" file with its ".idx" companion. The
// engine requires them before InitQuenSyncEnv.
#pragma once

#include "qsutil/result.h"

// Initialises the table layer when needed. Table files that exist already
// are replaced only when bReplace is non-zero; otherwise nothing is made,
// and the last error names the first file found.
RRETURNCODE CreateQuenSyncTables(const char* dataFolder, int bReplace);
