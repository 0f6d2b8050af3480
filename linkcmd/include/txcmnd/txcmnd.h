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

// ---- Connection and device information ----

// Waits for the device on the context's port: reopens the port, sends the
// connection request until the device answers or TXCBreak ends the wait
// (each attempt waits at most timeoutMs), and fills info.
win::BOOL TXCWaitConnection(HTXCPORT port, win::DWORD timeoutMs, _tagTXCCONNECTINFO* info);
// Tells the device the connection ends; the port stays open.
win::BOOL TXCCloseConnection(HTXCPORT port, win::DWORD flag, const char* text);
// The device's line speed, then the port's.
win::BOOL TXCSetBaudRate(HTXCPORT port, win::DWORD bitsPerSecond);
// At most 255 bytes.
win::BOOL TXCUnlockTerm(HTXCPORT port, const char* password, win::DWORD length);
// The device clock as 14 digits and a zero: the buffer holds at least 15 bytes.
win::BOOL TXCGetDate(HTXCPORT port, char* buffer, win::DWORD size);
win::BOOL TXCSetDate(HTXCPORT port, const char* date);
win::BOOL TXCGetSystemInfo(HTXCPORT port, _tagTXCSYSINFO* info);
// The drives as "F0:|F1:", cut to size - 1 characters and terminated; a
// null buffer receives nothing.
win::BOOL TXCGetDriveList(HTXCPORT port, char* buffer, win::DWORD size);
// Total and free bytes of a drive ("F0:").
win::BOOL TXCGetDriveInfo(HTXCPORT port, const char* drive, _tagTXCDRIVEINFO* info);
win::BOOL TXCGetBatteryInfo(HTXCPORT port, _tagTXCBATTERYINFO* info);
win::BOOL TXCExtractApplication(HTXCPORT port, const char* name);
win::BOOL TXCDeleteApplication(HTXCPORT port, const char* name);
win::BOOL TXCGetApplicationInfo(HTXCPORT port, const char* name, _tagTXCAPPINFO* info);

// ---- Files, folders and the whole device ----
// Device paths begin with their drive ("F0:NAME", "F1:\DIR\NAME"). Arrays
// and data blocks are allocated in the heap the caller passes.

// Names with their drive and folders.
win::BOOL TXCGetFileList(HTXCPORT port, const char* pattern, win::HANDLE heap, _tagTXCFILEINFO** entries,
                         win::DWORD* count);
// Names without drive and folders.
win::BOOL TXCGetFileListEx(HTXCPORT port, const char* pattern, win::HANDLE heap, _tagTXCFILEINFO** entries,
                           win::DWORD* count);
win::BOOL TXCSetFileAttribute(HTXCPORT port, const char* name, const char* date, win::BYTE attribute);
win::BOOL TXCGetFile(HTXCPORT port, const char* name, win::HANDLE heap, win::BYTE** data, win::DWORD* size);
win::BOOL TXCPutFile(HTXCPORT port, const char* name, win::BYTE attribute, const void* data, win::DWORD size);
win::BOOL TXCRenameFile(HTXCPORT port, const char* oldName, const char* newName);
win::BOOL TXCCopyFile(HTXCPORT port, const char* source, const char* destination);
win::BOOL TXCDeleteFile(HTXCPORT port, const char* name);
win::BOOL TXCMakeDirectory(HTXCPORT port, const char* name);
win::BOOL TXCRemoveDirectory(HTXCPORT port, const char* name);
// Mode 0 read, 1 create or truncate, 2 read and write, 3 append. The
// device's handle, 0 on failure.
win::DWORD TXCOpenFile(HTXCPORT port, const char* name, win::BYTE mode);
win::BOOL TXCCloseFile(HTXCPORT port, win::DWORD handle);
// Reads at most length bytes; at the end of the file none (success, 0 read).
win::BOOL TXCReadFile(HTXCPORT port, win::DWORD handle, void* buffer, win::DWORD length, win::DWORD* read);
win::BOOL TXCWriteFile(HTXCPORT port, win::DWORD handle, const void* data, win::DWORD length, win::DWORD* written);
// Origin 0 start, 1 current position, 2 end.
win::BOOL TXCSeekFile(HTXCPORT port, win::DWORD handle, win::LONG offset, win::BYTE origin);
win::BOOL TXCGetFileAccInfo(HTXCPORT port, win::HANDLE heap, _tagTXCFILEACCINFO** entries, win::DWORD* count);
// The device's whole image into a PC file, and back.
win::BOOL TXCBackUpAllData(HTXCPORT port, const char* path);
win::BOOL TXCRestoreAllData(HTXCPORT port, const char* path);

// ---- Records and databases ----
// A database id has 0x80 added for the card's copy.

win::BOOL TXCGetRecordList(HTXCPORT port, win::DWORD db, win::HANDLE heap, win::DWORD** ids, win::DWORD* count);
// Fills the records whose ids are set; a record the device does not hold
// comes back with its first field's length 0xFFFFFFFF (such records share
// one set of field slots: read them, never change them). All field data
// lies in one block of the heap.
win::BOOL TXCGetRecordDataEx(HTXCPORT port, win::DWORD db, _tagTXCDBREC* records, win::DWORD count, win::HANDLE heap,
                             win::DWORD* read);
// One record; one the device does not hold is a failure.
win::BOOL TXCGetRecordData(HTXCPORT port, win::DWORD db, _tagTXCDBREC* record, win::HANDLE heap);
// Id 0 writes a new record; the device's ids are written back.
win::BOOL TXCPutRecordDataEx(HTXCPORT port, win::DWORD db, _tagTXCDBREC* records, win::DWORD count,
                             win::DWORD* written);
win::BOOL TXCPutRecordData(HTXCPORT port, win::DWORD db, _tagTXCDBREC* record);
// An empty list deletes nothing (nothing is sent).
win::BOOL TXCDeleteRecordDataEx(HTXCPORT port, win::DWORD db, const win::DWORD* ids, win::DWORD count);
win::BOOL TXCDeleteRecordData(HTXCPORT port, win::DWORD db, win::DWORD id);
win::BOOL TXCDeleteAllRecordData(HTXCPORT port, win::DWORD db);
win::BOOL TXCGetDBInfo(HTXCPORT port, win::DWORD db, win::HANDLE heap, _tagTXCDBINFO* info);
// One format per database, 0 when the device does not have it.
win::BOOL TXCGetDBFormat(HTXCPORT port, const win::DWORD* dbs, win::DWORD count, win::DWORD* formats);

// ---- Synchronisation state ----
// Change kinds: 1 new, 2 modified, 4 deleted.

// Counts given are set to 0 first; an array is written only for a list
// that arrives with ids.
win::BOOL TXCGetSyncRecordListEx(HTXCPORT port, win::DWORD db, win::DWORD kinds, win::HANDLE heap,
                                 win::DWORD** newIds, win::DWORD* newCount, win::DWORD** modifiedIds,
                                 win::DWORD* modifiedCount, win::DWORD** deletedIds, win::DWORD* deletedCount);
win::BOOL TXCGetAllSyncRecordList(HTXCPORT port, win::DWORD db, win::HANDLE heap, win::DWORD** newIds,
                                  win::DWORD* newCount, win::DWORD** modifiedIds, win::DWORD* modifiedCount,
                                  win::DWORD** deletedIds, win::DWORD* deletedCount);
win::BOOL TXCGetNewSyncRecordList(HTXCPORT port, win::DWORD db, win::HANDLE heap, win::DWORD** ids,
                                  win::DWORD* count);
win::BOOL TXCGetModifiedSyncRecordList(HTXCPORT port, win::DWORD db, win::HANDLE heap, win::DWORD** ids,
                                       win::DWORD* count);
win::BOOL TXCGetDeletedSyncRecordList(HTXCPORT port, win::DWORD db, win::HANDLE heap, win::DWORD** ids,
                                      win::DWORD* count);
// Clears the flags of the kinds for the records; an empty list clears
// nothing (nothing is sent).
win::BOOL TXCCleanUpSyncStateEx(HTXCPORT port, win::DWORD db, win::DWORD kinds, const win::DWORD* ids,
                                win::DWORD count);
win::BOOL TXCCleanUpSyncState(HTXCPORT port, win::DWORD db, win::DWORD id);
win::BOOL TXCCleanUpAllSyncState(HTXCPORT port, win::DWORD db);
// 14 digits and a zero: the buffer holds at least 15 bytes.
win::BOOL TXCGetSyncTime(HTXCPORT port, char* buffer, win::DWORD size);
win::BOOL TXCSetSyncTime(HTXCPORT port, const char* date);
// The device's id (8 bytes), its partner's id (8 bytes) and the contract
// name (32 bytes), each buffer at least that size, and one mode byte per
// database into modes.
win::BOOL TXCGetSyncContractInfo(HTXCPORT port, const win::DWORD* dbs, win::DWORD count, win::BYTE* deviceId,
                                 win::DWORD deviceIdSize, win::BYTE* targetId, win::DWORD targetIdSize,
                                 win::BYTE* name, win::DWORD nameSize, win::BYTE* modes);
win::BOOL TXCSetSyncTargetMacID(HTXCPORT port, const win::BYTE* id, const win::BYTE* name);
win::BOOL TXCRevokeSyncContract(HTXCPORT port);
// Mode sent as 1 when not 0.
win::BOOL TXCSetDBSyncMode(HTXCPORT port, win::DWORD mode, const win::DWORD* dbs, win::DWORD count);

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
