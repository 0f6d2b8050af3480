// The transfer information of the device applications: which applications
// the device has and how their files travel between device and PC.
#pragma once

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "win/types.h"

// Number items of an application.
enum GETTRANSINFO_INFO : int {
    TRANSINFO_PUT_BY_EXTENSION = 2,  // nonzero: may be chosen by extension for storing
    TRANSINFO_LIST_ALL = 3,          // nonzero: listed with all applications, chosen by extension for fetching
    TRANSINFO_HAS_MEMOS = 7,         // nonzero: its files may carry memos (string item 10)
    TRANSINFO_PLAIN = 8,             // nonzero: files travel as they are; 0: with memos
    TRANSINFO_MAX_FILE_SIZE = 9,     // bytes; 0: no limit
    TRANSINFO_SERIAL_NAMES = 10,     // 1: display names from serial device names
};

// Text items of an application; lists join their entries with "|".
enum GETTRANSINFO_STR : int {
    TRANSINFO_PUT_EXTENSIONS = 4,  // extensions taken when chosen by extension for storing
    TRANSINFO_PATTERNS = 5,        // file-name patterns (".JPG"), a list
    TRANSINFO_FOLDERS = 6,         // its folder on each drive ("F0:PHOTO\"), a list in drive order
    TRANSINFO_SUB_FOLDER = 7,      // below the folder
    TRANSINFO_PUT_SUB_FOLDER = 8,  // below the folder when chosen by extension for storing
    TRANSINFO_ALL_SUB_FOLDER = 9,  // below the folder when listing all applications
    TRANSINFO_MEMO_SECTIONS = 10,  // memo sections ("[VOICE]") and the extensions after each, a list
    TRANSINFO_FORMAT_FILTER = 11,  // file name of its format-filter library; empty: none
};

// Every device application number (APPLINO), in the table's order; the
// array is emptied first. 0 on success.
int GetAllApplication(CDWordArray& applications);

// A number item; 0 for an application or item the table does not hold.
int GetTransInfoInfo(win::DWORD application, GETTRANSINFO_INFO item);

// A text item into text (emptied first). 0 on success; 7 for an
// application or item the table does not hold. The numbers that stand for
// all applications (26) and for the application chosen by extension (27)
// hold empty texts.
int GetTransInfoStr(win::DWORD application, GETTRANSINFO_STR item, CString& text);
