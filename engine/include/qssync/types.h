// Values shared by the synchronisation engine, its translators and the
// record-set layer.
#pragma once

#include <cstdint>

// The state of one record since the last synchronisation.
enum RRECORDSTATUS : int32_t {
    RRS_NOT_CHANGED = 1,
    RRS_NEW = 2,        // not yet carried to the other side
    RRS_MODIFIED = 3,
    RRS_DELETED = 4,
};

// The state of a pair of applications.
enum RSYNCSTATUS : int32_t {
    RSS_NORMAL = 1,
    RSS_FULL_SYNC = 2,  // a full synchronisation is required
};

// The folders of an engine run, handed to every translator library. The
// engine owns the texts; a null pointer means "not set".
struct tagRENVSETTINGS {
    char* appPath;
    char* dataPath;
    char* tempPath;
};
