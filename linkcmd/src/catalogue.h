// The device's requests and answers: one builder per request (its code and
// payload from the operation's arguments) and one reader per kind of answer
// data (into the caller's records). Readers return 0 or a link error code.
//
// Result arrays are allocated in the caller's heap, zero-filled; a reader
// that fails frees what it allocated for the caller's out-parameters that
// it has not handed over, and keeps counts it has already stored.
#pragma once

#include <cstddef>

#include "txcmnd/txcmnd.h"
#include "wire.h"

namespace txcmnd {

using win::BYTE;
using win::HANDLE;

// Connection and device information.
Request MakeConnect();                                   // RAY
Request MakeConfirm();                                   // RVP
Request MakeQuit(DWORD flag, const char* text);          // RQT
Request MakeBaudRate(DWORD bitsPerSecond);               // RBS
Request MakeUnlock(const BYTE* password, DWORD length);  // RRL
Request MakeGetDate();                                   // RGT
Request MakeSetDate(const char* date);                   // RST
Request MakeSystemInfo();                                // RIG
Request MakeDriveList();                                 // RDV
Request MakeDriveInfo(const char* drive);                // RDF
Request MakeBatteryInfo();                               // RBT
Request MakeExtractApplication(const char* name);        // RME
Request MakeDeleteApplication(const char* name);         // RMR
Request MakeApplicationInfo(const char* name);           // RMI

// Files, folders and the whole device.
Request MakeFileList(const char* pattern);               // RFI
Request MakeFileListEx(const char* pattern);             // RIF
Request MakeSetFileAttribute(const char* name, const char* date, BYTE attribute);  // RAT
Request MakeGetFile(const char* name);                   // RGE
Request MakePutFile(const char* name, BYTE attribute, const void* data, DWORD size);  // RPT
Request MakeRenameFile(const char* from, const char* to);   // RNM
Request MakeCopyFile(const char* from, const char* to);     // RCP
Request MakeDeleteFile(const char* name);                // RRM
Request MakeMakeDirectory(const char* name);             // RMD
Request MakeRemoveDirectory(const char* name);           // RRD
Request MakeOpenFile(const char* name, BYTE mode);       // ROP
Request MakeCloseFile(DWORD handle);                     // RFC
Request MakeReadFile(DWORD handle, DWORD length);        // RFR
Request MakeWriteFile(DWORD handle, const void* data, DWORD length);  // RFW
Request MakeSeekFile(DWORD handle, win::LONG offset, BYTE origin);    // RFS
Request MakeFileAccInfo();                               // RAI
Request MakeBackUp();                                    // RBK
Request MakeRestore(const void* image, size_t size);     // RRT

// Records and databases.
Request MakeRecordList(DWORD db);                                           // RLR
Request MakeGetRecords(DWORD db, const _tagTXCDBREC* records, DWORD count);   // RDR
Request MakePutRecords(DWORD db, const _tagTXCDBREC* records, DWORD count);   // RDW
Request MakeDeleteRecords(DWORD db, const DWORD* ids, DWORD count);         // RDD
Request MakeDBInfo(DWORD db);                                               // RDI
Request MakeDBFormat(const DWORD* dbs, DWORD count);                        // RFT

// Synchronisation state.
Request MakeSyncList(DWORD db, DWORD kinds);                                // RSY
Request MakeCleanUpSync(DWORD db, DWORD kinds, const DWORD* ids, DWORD count);  // RDS
Request MakeGetSyncTime();                                                  // RTG
Request MakeSetSyncTime(const char* date);                                  // RTS
Request MakeContractInfo(const DWORD* dbs, DWORD count);                    // RMG
Request MakeSetSyncTarget(const BYTE* id8, const BYTE* name32);             // RMS
Request MakeRevokeContract();                                               // RMS, 40 zero bytes
Request MakeSetDBSyncMode(DWORD mode, const DWORD* dbs, DWORD count);       // RSS

// Answer readers.
DWORD ReadConnectInfo(Reader& r, _tagTXCCONNECTINFO* info);                 // AAY
DWORD ReadSystemInfo(Reader& r, _tagTXCSYSINFO* info);                      // AIG
DWORD ReadDate(Reader& r, char* date15);                                    // AGT, ATG
DWORD ReadDriveList(Reader& r, char* buffer, DWORD size);                   // ADV
DWORD ReadDriveInfo(Reader& r, _tagTXCDRIVEINFO* info);                     // ADF
DWORD ReadBatteryInfo(Reader& r, _tagTXCBATTERYINFO* info);                 // ABT
DWORD ReadApplicationInfo(Reader& r, _tagTXCAPPINFO* info);                 // AMI
// bareNames: names read whole and cut to what follows their last ":" or
// backslash (the plain list read in place of the bare-name list).
DWORD ReadFileList(Reader& r, HANDLE heap, _tagTXCFILEINFO** entries, DWORD* count, bool bareNames);  // AFI, AIF
DWORD ReadFileData(Reader& r, HANDLE heap, BYTE** data, DWORD* size);       // AGE
DWORD ReadFileHandle(Reader& r, DWORD* handle);                             // AOP
DWORD ReadFileChunk(Reader& r, void* buffer, DWORD length, DWORD* read);    // AFR
DWORD ReadFileAccInfo(Reader& r, HANDLE heap, _tagTXCFILEACCINFO** entries, DWORD* count);  // AAI
DWORD ReadRecordList(Reader& r, HANDLE heap, DWORD** ids, DWORD* count);    // ALR
DWORD ReadRecordData(Reader& r, HANDLE heap, _tagTXCDBREC* records, DWORD count, DWORD* read);  // ADR
DWORD ReadPutResult(Reader& r, _tagTXCDBREC* records, DWORD count, DWORD* written);  // ADW
DWORD ReadDBInfo(Reader& r, HANDLE heap, _tagTXCDBINFO* info);              // ADI
DWORD ReadDBFormat(Reader& r, DWORD* formats, DWORD count);                 // AFT

// The lists of "ASY", indexed new (0), modified (1), deleted (2); null
// out-parameters are allowed.
struct SyncLists {
    DWORD** ids[3] = {};
    DWORD* counts[3] = {};
};
DWORD ReadSyncLists(Reader& r, HANDLE heap, const SyncLists& out);          // ASY
DWORD ReadContract(Reader& r, BYTE* id1, BYTE* id2, BYTE* name, BYTE* modes, DWORD count);  // AMG

}  // namespace txcmnd
