// The device operations. (Waiting for the command library's operations.)
#include "connection.h"
#include "ntethix/ntethix.h"

using win::BYTE;
using win::DWORD;
using win::HANDLE;
using namespace ntethix;

namespace {
int Pending() { return Refuse(0x10000005); }
}  // namespace

int CNTETHIXApp::NTXCCloseConnection(int, const char*) { return Pending(); }
int CNTETHIXApp::NTXCUnlockTerm(const char*, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCSetBaudRate(DWORD) { return Pending(); }
int CNTETHIXApp::NTXCGetDate(char*, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCSetDate(const char*) { return Pending(); }
int CNTETHIXApp::NTXCGetSystemInfo(_tagTXCSYSINFO*) { return Pending(); }
int CNTETHIXApp::NTXCGetBatteryInfo(_tagTXCBATTERYINFO*) { return Pending(); }
int CNTETHIXApp::NTXCExtractApplication(const char*) { return Pending(); }
int CNTETHIXApp::NTXCDeleteApplication(const char*) { return Pending(); }
int CNTETHIXApp::NTXCGetApplicationInfo(const char*, _tagTXCAPPINFO*) { return Pending(); }
int CNTETHIXApp::NTXCGetDriveList(char*, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCGetDriveInfo(const char*, _tagTXCDRIVEINFO*) { return Pending(); }
int CNTETHIXApp::NTXCGetFileList(const char*, HANDLE, _tagTXCFILEINFO**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetFileListEx(const char*, HANDLE, _tagTXCFILEINFO**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetFile(const char*, HANDLE, BYTE**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCPutFile(const char*, BYTE, const void*, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCDeleteFile(const char*) { return Pending(); }
int CNTETHIXApp::NTXCSetFileAttribute(const char*, const char*, BYTE) { return Pending(); }
int CNTETHIXApp::NTXCCleanUpSyncState(DWORD, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCCleanUpAllSyncState(DWORD) { return Pending(); }
int CNTETHIXApp::NTXCGetSyncTime(char*, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCSetSyncTime(const char*) { return Pending(); }
int CNTETHIXApp::NTXCGetSyncContractInfo(const DWORD*, DWORD, BYTE*, DWORD, BYTE*, DWORD, BYTE*, DWORD, BYTE*) { return Pending(); }
int CNTETHIXApp::NTXCSetSyncTargetMacID(const BYTE*, const BYTE*) { return Pending(); }
int CNTETHIXApp::NTXCRevokeSyncContract() { return Pending(); }
int CNTETHIXApp::NTXCSetDBSyncMode(int, const DWORD*, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCGetRecordList(DWORD, HANDLE, DWORD**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetNewSyncRecordList(DWORD, HANDLE, DWORD**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetModifiedSyncRecordList(DWORD, HANDLE, DWORD**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetDeletedSyncRecordList(DWORD, HANDLE, DWORD**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetAllSyncRecordList(DWORD, HANDLE, DWORD**, DWORD*, DWORD**, DWORD*, DWORD**, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetRecordData(DWORD, _tagTXCDBREC*, HANDLE) { return Pending(); }
int CNTETHIXApp::NTXCPutRecordData(DWORD, _tagTXCDBREC*) { return Pending(); }
int CNTETHIXApp::NTXCDeleteRecordData(DWORD, DWORD) { return Pending(); }
int CNTETHIXApp::NTXCDeleteAllRecordData(DWORD) { return Pending(); }
int CNTETHIXApp::NTXCGetDBFormat(const DWORD*, DWORD, DWORD*) { return Pending(); }
int CNTETHIXApp::NTXCGetDBInfo(DWORD, HANDLE, _tagTXCDBINFO*) { return Pending(); }
