// The records, numbers and result codes that cross the link interface,
// between the link class, the link library, the translators and the device
// tools.
//
// Every record begins with a 32-bit word holding its size; the writer sets
// it. Records without pointers keep their exact byte layout. Records with
// pointers use the native layout, and their size words keep the values 16
// and 12 that the interface has always carried: compare them with the
// constants below, never with sizeof.
//
// The records that the link command library defines (its connection,
// configuration, system, battery, drive, application, file, record and
// database records) are the same records and are used from its header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "txcmnd/txcmnd.h"
#include "win/types.h"

// Size words of the records with pointers.
constexpr win::DWORD TXCDBREC_SIZE = 16;        // _tagTXCDBREC
constexpr win::DWORD TXCDBFIELD_SIZE = 12;      // _tagTXCDBFIELD, a field slot
constexpr win::DWORD TXCDBINFO_SIZE = 16;       // _tagTXCDBINFO
constexpr win::DWORD S_TXCDBINFO_SIZE = 16;     // _tagS_TXCDBINFO

// The length of a field slot whose field is not given.
constexpr win::DWORD TXCFIELD_NOT_GIVEN = 0xFFFFFFFF;

extern "C" {

// One field of a database's PC field list (104 bytes).
struct _tagS_TXCDBFIELDINFO {
    win::DWORD dwSize;  // 104
    char szName[96];    // at most 31 characters
    win::DWORD dwType;  // sign-extended from the conversion table's 16-bit value
};

// The PC field list of a database.
struct _tagS_TXCDBINFO {
    win::DWORD dwSize;  // 16
    win::DWORD dwReserved;
    win::DWORD dwFieldCount;
    _tagS_TXCDBFIELDINFO* pFields;
};

// One PC field held by a device field (48 bytes).
struct _tagS_TXCFCNVSUBINFO {
    char szName[32];
    int16_t nType;
    int16_t nToPC;        // conversion type toward the PC
    int16_t nToDevice;    // conversion type toward the device
    int16_t nPart;        // 1 (or less): alone, or the first part
    int16_t nSplitMode;   // toward the PC: 1 text token, 2 date or time half, 3 whole copy
    int16_t nMergeMode;   // toward the device: 0 store, 1 to 6 combine
    win::BYTE abUnused[4];
};

// One entry of a database's conversion table: which PC fields a device
// field holds (240 bytes).
struct _tagS_TXCFCNVERTINFO {
    char achTag[4];
    win::BYTE abUnused1[30];
    int16_t nCount;  // 0 to 4 sub-entries in use
    win::BYTE abUnused2[12];
    _tagS_TXCFCNVSUBINFO aSub[4];
};

// One file of an application (224 bytes).
struct _tagS_TXCFILEINFO {
    win::DWORD dwSize;  // 224
    char szName[65];    // as shown on the PC
    char szPath[131];   // device path, at most 128 characters
    win::DWORD dwFileSize;
    char szDate[17];    // 14 digits, zero-filled
    win::BYTE bAttribute;
    win::BYTE abPad[2];
};

// One database id of the device (12 bytes).
struct _tagS_TXCDBIDIF {
    win::DWORD dwSize;  // 12
    win::DWORD dwDbId;
    win::DWORD dwFlag;
};

}  // extern "C"

static_assert(sizeof(_tagS_TXCDBFIELDINFO) == 104);
static_assert(offsetof(_tagS_TXCDBFIELDINFO, dwType) == 100);
static_assert(sizeof(_tagS_TXCFCNVSUBINFO) == 48);
static_assert(offsetof(_tagS_TXCFCNVSUBINFO, nType) == 32);
static_assert(offsetof(_tagS_TXCFCNVSUBINFO, nMergeMode) == 42);
static_assert(sizeof(_tagS_TXCFCNVERTINFO) == 240);
static_assert(offsetof(_tagS_TXCFCNVERTINFO, nCount) == 34);
static_assert(offsetof(_tagS_TXCFCNVERTINFO, aSub) == 48);
static_assert(sizeof(_tagS_TXCFILEINFO) == 224);
static_assert(offsetof(_tagS_TXCFILEINFO, szPath) == 69);
static_assert(offsetof(_tagS_TXCFILEINFO, dwFileSize) == 200);
static_assert(offsetof(_tagS_TXCFILEINFO, szDate) == 204);
static_assert(offsetof(_tagS_TXCFILEINFO, bAttribute) == 221);
static_assert(sizeof(_tagS_TXCDBIDIF) == 12);
static_assert(offsetof(_tagTXCFILEINFO, dwFileSize) == 68);
static_assert(offsetof(_tagTXCFILEINFO, szDate) == 72);
static_assert(offsetof(_tagTXCFILEINFO, bAttribute) == 88);
static_assert(offsetof(_tagTXCDBFIELDINFO, szName) == 8);
static_assert(offsetof(_tagTXCDBFIELDINFO, dwType) == 72);
static_assert(offsetof(_tagTXCCONNECTINFO, abEntry) == 12);
static_assert(offsetof(_tagTXCBATTERYINFO, wExternalPower) == 6);

// The link library's own results.
enum STXRETCODE : win::DWORD {
    STX_SUCCESS = 0,
    STX_NOTHING_DONE = 1,     // the step does not apply
    STX_MISSING = 2,          // a table or library is missing or belongs to another database
    STX_NO_MEMORY = 3,
    STX_LINK_FAILED = 4,      // a link or file operation failed
    STX_NO_DRIVE = 5,         // the drive is not on the device
    STX_NO_DATA_FOLDER = 6,   // the data folder could not be read from the registry
    STX_OUTSIDE_STORAGE = 7,  // from outside per-application libraries and format filters
    STX_OUTSIDE_FILE = 8,
    STX_NO_DATABASE = 9,      // the device lacks the database
    STX_PC_FILE = 10,         // a PC file the step needs cannot be opened or read
};

// Device application number (file transfer, transfer information).
using APPLINO = win::DWORD;
constexpr APPLINO APPLINO_ALL = 26;           // every application
constexpr APPLINO APPLINO_BY_EXTENSION = 27;  // chosen by the file's extension when storing

// Device drive: n is "F<n>:".
using DRIVENO = win::DWORD;
constexpr DRIVENO DRIVE_MAIN = 0;  // "F0:"
constexpr DRIVENO DRIVE_CARD = 1;  // "F1:"

// Device generation, as the link version.
using TERMTYPE = win::DWORD;
constexpr TERMTYPE TERMTYPE_OLDER = 1;
constexpr TERMTYPE TERMTYPE_NEWER = 2;

// Device databases, 1 to 30; DBID_CARD added selects the card memory.
namespace dbid {
constexpr win::DWORD kSchedule = 1;
constexpr win::DWORD kExtendedSchedule = 2;
constexpr win::DWORD kToDo = 6;
constexpr win::DWORD kContacts = 7;
constexpr win::DWORD kReportPad = 8;
constexpr win::DWORD kInkNote = 11;
constexpr win::DWORD kMailOut = 15;
constexpr win::DWORD kMailIn = 16;
constexpr win::DWORD kCard = 0x80;
constexpr win::DWORD kFirst = 1;
constexpr win::DWORD kLast = 30;
}  // namespace dbid

// Link error codes, read with S_TXCGetLastError and NTXCGetLastError; 0 is
// none. Codes not named here mean a communication failure with the device.
namespace linkerr {
constexpr win::DWORD kNone = 0;
constexpr win::DWORD kFirst = 0x10000001;
constexpr win::DWORD kAborted = 0x10000001;        // user cancel or a break
constexpr win::DWORD kTimeout = 0x10000002;        // the device stayed silent
constexpr win::DWORD kNoMemory = 0x10000004;
constexpr win::DWORD kWrongPassword = 0x10000006;
constexpr win::DWORD kBadParameter = 0x10000008;
constexpr win::DWORD kDeviceFull = 0x10000009;
constexpr win::DWORD kGeneral = 0x1000000A;        // the catch-all failure
constexpr win::DWORD kNoCard = 0x1000000B;
constexpr win::DWORD kPortInUse = 0x10000012;
constexpr win::DWORD kCannotOpen = 0x10000013;
constexpr win::DWORD kNoDatabase = 0x10000014;     // database or application
constexpr win::DWORD kLocked = 0x10000015;         // wrong password
constexpr win::DWORD kFileCreate = 0x10000018;     // PC file: 0x10000018 to 0x1000001B
constexpr win::DWORD kFileOpen = 0x1000001A;       // a PC file cannot be opened
constexpr win::DWORD kFileRead = 0x1000001B;
constexpr win::DWORD kCancelled = 0x1000001D;      // aborted by the user
constexpr win::DWORD kStorage = 0x10000026;        // device storage and files: 0x10000026 to 0x10000028
constexpr win::DWORD kNotFound = 0x10000027;
constexpr win::DWORD kExists = 0x10000028;
constexpr win::DWORD kNotConnected = 0x1000002D;
constexpr win::DWORD kLast = 0x1000002D;
}  // namespace linkerr
