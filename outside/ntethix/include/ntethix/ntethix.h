// CNTETHIXApp: the link class through which the suite reaches the device.
//
// Every instance of a process uses one device connection: the port opened
// through any instance is the port of all of them. Operations return
// exactly 1 for success and 0 for failure (NTXCGetVersion and the status
// and error reads return their value); after a call NTXCGetLastError gives
// the calling thread's link error (0x10000001 to 0x1000002D, 0 = none).
// Every operation sets it, success included; threads do not see each
// other's errors.
//
// Callers serialise device use (the link library's lock); NTXCGetStatus
// and NTXCBreak work at any time from any thread, and NTXCBreak makes the
// exchange running on another thread fail with 0x10000001.
//
// Arrays that an operation returns lie in the heap the caller passes; the
// caller frees them by destroying that heap. Output pointers and counts are
// set to null and 0 before the device is asked.
//
// The operations are virtual, so that a test can stand a scripted device
// in for the real one by deriving from this class.
#pragma once

#include "stethix/records.h"
#include "win/types.h"

// NTXCGetStatus bits.
constexpr win::DWORD NTXC_STATUS_PORT_OPEN = 0x1;
constexpr win::DWORD NTXC_STATUS_CONNECTED = 0x2;

class CNTETHIXApp {
public:
    CNTETHIXApp();
    virtual ~CNTETHIXApp();
    CNTETHIXApp(const CNTETHIXApp&) = delete;
    CNTETHIXApp& operator=(const CNTETHIXApp&) = delete;

    // The connection. Opening while a port is open answers 1 and keeps the
    // port; the infrared flag has no meaning on this line.
    virtual int NTXCOpenPort(const char* port, int infrared);
    virtual int NTXCClosePort();
    // Waits at most `ms` milliseconds for the device (INFINITE: no limit).
    // When the time runs out the call fails with 0x10000002; only a
    // caller's NTXCBreak ends it with 0x10000001.
    virtual int NTXCWaitConnection(win::DWORD ms, _tagTXCCONNECTINFO* info);
    virtual int NTXCCloseConnection(int flag, const char* text);
    // A password of at most 255 bytes; longer ones are refused (0x10000008).
    virtual int NTXCUnlockTerm(const char* password, win::DWORD length);
    virtual win::DWORD NTXCGetLastError();
    // Nonzero while an outside program holds the link in an error state;
    // no such program runs beside this class, so always 0.
    virtual win::DWORD NTXCGetErrorCode();
    // NTXC_STATUS_PORT_OPEN, NTXC_STATUS_CONNECTED. Never blocks.
    virtual win::DWORD NTXCGetStatus();
    virtual int NTXCBreak();

    // Settings and the device itself.
    virtual int NTXCGetConfig(_tagTXCCONF* conf);
    virtual int NTXCSetConfig(const _tagTXCCONF* conf);
    virtual int NTXCSetBaudRate(win::DWORD bitsPerSecond);
    virtual win::DWORD NTXCGetVersion();
    // 14 digits and a zero: size at least 15.
    virtual int NTXCGetDate(char* date, win::DWORD size);
    virtual int NTXCSetDate(const char* date);
    virtual int NTXCGetSystemInfo(_tagTXCSYSINFO* info);
    virtual int NTXCGetBatteryInfo(_tagTXCBATTERYINFO* info);
    virtual int NTXCExtractApplication(const char* name);
    virtual int NTXCDeleteApplication(const char* name);
    virtual int NTXCGetApplicationInfo(const char* name, _tagTXCAPPINFO* info);

    // Drives and files. NTXCGetFileList gives names with their drive
    // ("F0:NAME"); NTXCGetFileListEx gives names without folder.
    virtual int NTXCGetDriveList(char* buffer, win::DWORD size);
    virtual int NTXCGetDriveInfo(const char* drive, _tagTXCDRIVEINFO* info);
    virtual int NTXCGetFileList(const char* pattern, win::HANDLE heap, _tagTXCFILEINFO** files, win::DWORD* count);
    virtual int NTXCGetFileListEx(const char* pattern, win::HANDLE heap, _tagTXCFILEINFO** files, win::DWORD* count);
    virtual int NTXCGetFile(const char* path, win::HANDLE heap, win::BYTE** data, win::DWORD* size);
    virtual int NTXCPutFile(const char* path, win::BYTE attribute, const void* data, win::DWORD size);
    virtual int NTXCDeleteFile(const char* path);
    // The date is 14 digits.
    virtual int NTXCSetFileAttribute(const char* path, const char* date, win::BYTE attribute);

    // Synchronisation state.
    virtual int NTXCCleanUpSyncState(win::DWORD dbId, win::DWORD recordId);
    virtual int NTXCCleanUpAllSyncState(win::DWORD dbId);
    virtual int NTXCGetSyncTime(char* date, win::DWORD size);
    virtual int NTXCSetSyncTime(const char* date);
    // Fills at most 8, 8 and 32 bytes of the three buffers (their sizes
    // given; the rest of a larger buffer is zeroed) and one mode byte per
    // database.
    virtual int NTXCGetSyncContractInfo(const win::DWORD* dbIds, win::DWORD count, win::BYTE* deviceId,
                                        win::DWORD deviceIdSize, win::BYTE* partnerId, win::DWORD partnerIdSize,
                                        win::BYTE* name, win::DWORD nameSize, win::BYTE* modes);
    // An 8-byte id and a 32-byte name.
    virtual int NTXCSetSyncTargetMacID(const win::BYTE* id, const win::BYTE* name);
    virtual int NTXCRevokeSyncContract();
    virtual int NTXCSetDBSyncMode(int mode, const win::DWORD* dbIds, win::DWORD count);

    // Records, in device form.
    virtual int NTXCGetRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids, win::DWORD* count);
    virtual int NTXCGetNewSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids, win::DWORD* count);
    virtual int NTXCGetModifiedSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids,
                                              win::DWORD* count);
    virtual int NTXCGetDeletedSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids,
                                             win::DWORD* count);
    virtual int NTXCGetAllSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** newIds,
                                         win::DWORD* newCount, win::DWORD** modifiedIds, win::DWORD* modifiedCount,
                                         win::DWORD** deletedIds, win::DWORD* deletedCount);
    // The record's id word names the record; its size word must be 16.
    virtual int NTXCGetRecordData(win::DWORD dbId, _tagTXCDBREC* record, win::HANDLE heap);
    // Id 0 adds a record; the device's id is written back into the id word.
    virtual int NTXCPutRecordData(win::DWORD dbId, _tagTXCDBREC* record);
    virtual int NTXCDeleteRecordData(win::DWORD dbId, win::DWORD recordId);
    virtual int NTXCDeleteAllRecordData(win::DWORD dbId);
    // One format per database; 0 = the database is absent.
    virtual int NTXCGetDBFormat(const win::DWORD* dbIds, win::DWORD count, win::DWORD* formats);
    virtual int NTXCGetDBInfo(win::DWORD dbId, win::HANDLE heap, _tagTXCDBINFO* info);

protected:
    // Sets the calling thread's link error to 0, so that a later read does
    // not report an earlier call's failure.
    void ClearLinkError();
};
