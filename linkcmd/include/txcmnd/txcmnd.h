// TXCmnd: the link command library. A host opens a port context on a line
// to the device and runs the device's commands through it; every operation
// returns nonzero on success and 0 on failure (except where said), and the
// reason of a failure is read with TXCGetLastError.
//
// Records that cross this interface begin with a 32-bit word holding their
// own size. Records without pointers keep their exact byte layout; records
// with pointers use the native layout and keep the size words 16 and 12.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

extern "C" {

// A port context, as returned by TXCOpenPort.
struct TXCPORT;
typedef TXCPORT* HTXCPORT;

// Port configuration (36 bytes).
struct _tagTXCCONF {
    win::DWORD dwSize;  // 36
    win::DWORD dwPacketInterval;
    win::DWORD dwCharTimeout;
    win::DWORD dwPacketTimeout;
    win::DWORD dwPacketSize;
    win::DWORD dwRetryCount;
    win::DWORD dwRetryInterval;
    win::DWORD dwDataFormatInfo;
    win::DWORD dwDriverValue;
};

// What the device said when it answered the connection request (32 bytes).
struct _tagTXCCONNECTINFO {
    win::DWORD dwSize;  // 32
    win::DWORD dwPacketSize;
    win::DWORD dwEntryCount;  // at most 5
    win::BYTE abEntry[5][4];
};

// Device system information (104 bytes).
struct _tagTXCSYSINFO {
    win::DWORD dwSize;  // 104
    char szIdent[64];
    win::DWORD dwValue1;  // from a word
    win::DWORD dwValue2;  // from a byte
    win::DWORD dwValue3;  // from a byte
    win::DWORD dwLinkVersion;  // 1 or 2: the device generation
    win::DWORD dwValue5;  // from a word
    win::DWORD dwValue6;  // from a byte
    win::DWORD dwValue7;  // from a byte
    win::BYTE abRaw[5];
    win::BYTE abPad[3];
};

// One entry of a device file list (92 bytes).
struct _tagTXCFILEINFO {
    win::DWORD dwSize;  // 92
    char szName[64];
    win::DWORD dwFileSize;
    char szDate[16];  // YYYYMMDDhhmmss
    win::BYTE bAttribute;
    win::BYTE abPad[3];
};

// One entry of the device's file access information (324 bytes).
struct _tagTXCFILEACCINFO {
    win::DWORD dwSize;  // 324
    char szCode[64];    // three characters
    char szName[256];
};

// Two figures of a drive (12 bytes).
struct _tagTXCDRIVEINFO {
    win::DWORD dwSize;  // 12
    win::DWORD dwFirst;
    win::DWORD dwSecond;
};

// Battery state (8 bytes).
struct _tagTXCBATTERYINFO {
    win::DWORD dwSize;  // 8
    win::WORD wLevel;
    win::WORD wExternalPower;  // 1 on external power
};

// Application information (68 bytes).
struct _tagTXCAPPINFO {
    win::DWORD dwSize;  // 68
    char szInfo[64];
};

// One field of a record.
struct _tagTXCDBFIELD {
    win::DWORD dwSize;    // 12
    win::DWORD dwLength;  // 0xFFFFFFFF: field absent
    win::BYTE* pData;     // null when the length is 0 or 0xFFFFFFFF
};

// A record of a device database.
struct _tagTXCDBREC {
    win::DWORD dwSize;  // 16
    win::DWORD dwFieldCount;
    win::DWORD dwRecordId;
    _tagTXCDBFIELD* pFields;
};

// One field of a database's description (76 bytes).
struct _tagTXCDBFIELDINFO {
    win::DWORD dwSize;  // 76
    char achTag[4];
    char szName[64];
    win::DWORD dwType;
};

// The description of a database.
struct _tagTXCDBINFO {
    win::DWORD dwSize;  // 16
    win::BYTE abAttributes[4];
    win::DWORD dwFieldCount;
    _tagTXCDBFIELDINFO* pFields;
};

HTXCPORT TXCOpenPort(const char* portName);
win::BOOL TXCClosePort(HTXCPORT port);
win::BOOL TXCGetConfig(HTXCPORT port, _tagTXCCONF* conf);
win::BOOL TXCSetConfig(HTXCPORT port, const _tagTXCCONF* conf);
// The last error of the context; of the calling thread for a null context;
// 0xFFFFFFFF for a context that is not open.
win::DWORD TXCGetLastError(HTXCPORT port);
win::DWORD TXCGetVersion(void);
// Makes the exchange running on the context (on another thread) give up.
win::BOOL TXCBreak(HTXCPORT port);
win::DWORD TXCGetDriverCount(void);
win::DWORD TXCPortConfig(win::DWORD a, win::DWORD b, win::DWORD c, win::DWORD d);
win::DWORD TXCDriverInformation(win::DWORD a, win::DWORD b, win::DWORD c);

// Waits for the device on the context's port: reopens the port, sends the
// connection request until the device answers or TXCBreak ends the wait
// (each attempt waits at most timeoutMs), and fills info.
win::BOOL TXCWaitConnection(HTXCPORT port, win::DWORD timeoutMs, _tagTXCCONNECTINFO* info);

}  // extern "C"

static_assert(sizeof(_tagTXCCONF) == 36);
static_assert(sizeof(_tagTXCCONNECTINFO) == 32);
static_assert(sizeof(_tagTXCSYSINFO) == 104);
static_assert(offsetof(_tagTXCSYSINFO, dwLinkVersion) == 80);
static_assert(sizeof(_tagTXCFILEINFO) == 92);
static_assert(sizeof(_tagTXCFILEACCINFO) == 324);
static_assert(sizeof(_tagTXCDRIVEINFO) == 12);
static_assert(sizeof(_tagTXCBATTERYINFO) == 8);
static_assert(sizeof(_tagTXCAPPINFO) == 68);
static_assert(sizeof(_tagTXCDBFIELDINFO) == 76);
