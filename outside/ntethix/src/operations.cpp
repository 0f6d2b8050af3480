// The device operations of the link class, each over the command of the
// link command library that does the same on the process's connection.
#include <algorithm>
#include <cstring>
#include <functional>

#include "connection.h"
#include "ntethix/ntethix.h"

using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::HANDLE;
using namespace ntethix;

namespace {

// The clock texts: 14 digits and a zero.
constexpr DWORD kDateSize = 15;
// The longest password the device's unlock request carries.
constexpr DWORD kMaxPassword = 255;

// Either pointer may be null and is then skipped, so a caller that wants no count still gets its
// item pointer cleared. The old value is overwritten, not freed: memory it pointed to remains the
// caller's to release.
template <class T>
void Reset(T** items, DWORD* count) {
    if (items) *items = nullptr;
    if (count) *count = 0;
}

// Runs a command whose results go to the caller's pointer and count: they
// are null and 0 before it, and again after a failure, so that a failure
// never leaves part of an answer behind.
template <class T>
int RunFor(T** items, DWORD* count, const std::function<BOOL(HTXCPORT)>& command) {
    Reset(items, count);
    // The command writes through the caller's own pointers, so a call that fails midway may
    // already have stored something there. Run answers 1 or 0 only, so whatever is not 1 gets the
    // second reset. With no port open the command is not called at all, and the first reset has
    // already done the work.
    const int result = Run(command);
    if (result != 1) Reset(items, count);
    return result;
}

// Copies a value into a caller's buffer of `size` bytes, as far as it
// fits, and zero-fills the rest.
void Give(BYTE* out, DWORD size, const BYTE* value, DWORD valueSize) {
    // A null buffer means the caller does not want this value; its size is then not looked at.
    if (!out) return;
    // Clearing the whole buffer first makes the copy's length the only case to settle. With an
    // 8-byte value, a size of 20 gives 8 bytes and 12 zeros, a size of 4 gives the first 4 bytes
    // and no closing zero, and a size of 0 writes nothing.
    std::memset(out, 0, size);
    std::memcpy(out, value, std::min(size, valueSize));
}

}  // namespace

// The connected bit has to be cleared here because Finish clears it only for failures that lose
// the device, not after a success. The port stays open, so NTXCWaitConnection can start the next
// session without another NTXCOpenPort.
int CNTETHIXApp::NTXCCloseConnection(int flag, const char* text) {
    const int result = Run([&](HTXCPORT port) { return TXCCloseConnection(port, static_cast<DWORD>(flag), text); });
    if (result == 1) Disconnected();
    return result;
}

// A length of 255 is passed on and 256 is refused. A null password is accepted only with length 0,
// and the command then gets an empty text in place of the null pointer. The refusal comes before
// Run, so bad arguments report kBadParameter even when no port is open.
int CNTETHIXApp::NTXCUnlockTerm(const char* password, DWORD length) {
    if (length > kMaxPassword || (!password && length != 0)) return Refuse(linkerr::kBadParameter);
    return Run([&](HTXCPORT port) { return TXCUnlockTerm(port, password ? password : "", length); });
}

// The lambda captures the parameters by reference, which holds because Run calls the command
// before it returns. A Run that stored or postponed the command would leave these references
// dangling, here and in the other operations.
int CNTETHIXApp::NTXCSetBaudRate(DWORD bitsPerSecond) {
    return Run([&](HTXCPORT port) { return TXCSetBaudRate(port, bitsPerSecond); });
}

// The buffer must hold the 14 digits and the closing zero, so a size of 14 is refused and 15 is
// the least that passes. The check precedes Run and needs no open port.
int CNTETHIXApp::NTXCGetDate(char* date, DWORD size) {
    if (!date || size < kDateSize) return Refuse(linkerr::kBadParameter);
    return Run([&](HTXCPORT port) { return TXCGetDate(port, date, size); });
}

int CNTETHIXApp::NTXCSetDate(const char* date) {
    return Run([&](HTXCPORT port) { return TXCSetDate(port, date); });
}

// Nothing is reset in info before or after the call, unlike the list operations that go through
// RunFor. Only a result of 1 tells the caller that the structure may be read.
int CNTETHIXApp::NTXCGetSystemInfo(_tagTXCSYSINFO* info) {
    return Run([&](HTXCPORT port) { return TXCGetSystemInfo(port, info); });
}

int CNTETHIXApp::NTXCGetBatteryInfo(_tagTXCBATTERYINFO* info) {
    return Run([&](HTXCPORT port) { return TXCGetBatteryInfo(port, info); });
}

int CNTETHIXApp::NTXCExtractApplication(const char* name) {
    return Run([&](HTXCPORT port) { return TXCExtractApplication(port, name); });
}

int CNTETHIXApp::NTXCDeleteApplication(const char* name) {
    return Run([&](HTXCPORT port) { return TXCDeleteApplication(port, name); });
}

int CNTETHIXApp::NTXCGetApplicationInfo(const char* name, _tagTXCAPPINFO* info) {
    return Run([&](HTXCPORT port) { return TXCGetApplicationInfo(port, name, info); });
}

int CNTETHIXApp::NTXCGetDriveList(char* buffer, DWORD size) {
    return Run([&](HTXCPORT port) { return TXCGetDriveList(port, buffer, size); });
}

int CNTETHIXApp::NTXCGetDriveInfo(const char* drive, _tagTXCDRIVEINFO* info) {
    return Run([&](HTXCPORT port) { return TXCGetDriveInfo(port, drive, info); });
}

// The pointers given to RunFor and those captured by the lambda must be the same pair. If they
// differed, RunFor would clear one pair while the command filled the other, and a failure could
// leave part of a list visible.
int CNTETHIXApp::NTXCGetFileList(const char* pattern, HANDLE heap, _tagTXCFILEINFO** files, DWORD* count) {
    return RunFor(files, count, [&](HTXCPORT port) { return TXCGetFileList(port, pattern, heap, files, count); });
}

int CNTETHIXApp::NTXCGetFileListEx(const char* pattern, HANDLE heap, _tagTXCFILEINFO** files, DWORD* count) {
    return RunFor(files, count, [&](HTXCPORT port) { return TXCGetFileListEx(port, pattern, heap, files, count); });
}

// The data pointer and its size in bytes take the places of the items and the count, so a failed
// read leaves null and 0.
int CNTETHIXApp::NTXCGetFile(const char* path, HANDLE heap, BYTE** data, DWORD* size) {
    return RunFor(data, size, [&](HTXCPORT port) { return TXCGetFile(port, path, heap, data, size); });
}

int CNTETHIXApp::NTXCPutFile(const char* path, BYTE attribute, const void* data, DWORD size) {
    return Run([&](HTXCPORT port) { return TXCPutFile(port, path, attribute, data, size); });
}

int CNTETHIXApp::NTXCDeleteFile(const char* path) {
    return Run([&](HTXCPORT port) { return TXCDeleteFile(port, path); });
}

int CNTETHIXApp::NTXCSetFileAttribute(const char* path, const char* date, BYTE attribute) {
    return Run([&](HTXCPORT port) { return TXCSetFileAttribute(port, path, date, attribute); });
}

int CNTETHIXApp::NTXCCleanUpSyncState(DWORD dbId, DWORD recordId) {
    return Run([&](HTXCPORT port) { return TXCCleanUpSyncState(port, dbId, recordId); });
}

int CNTETHIXApp::NTXCCleanUpAllSyncState(DWORD dbId) {
    return Run([&](HTXCPORT port) { return TXCCleanUpAllSyncState(port, dbId); });
}

// The same buffer rule as in NTXCGetDate: 15 bytes at least, checked before the device is asked.
int CNTETHIXApp::NTXCGetSyncTime(char* date, DWORD size) {
    if (!date || size < kDateSize) return Refuse(linkerr::kBadParameter);
    return Run([&](HTXCPORT port) { return TXCGetSyncTime(port, date, size); });
}

int CNTETHIXApp::NTXCSetSyncTime(const char* date) {
    return Run([&](HTXCPORT port) { return TXCSetSyncTime(port, date); });
}

// The command gets local buffers of fixed sizes, 8, 8 and 32 bytes, and Give then fits each value
// to the size the caller named, cutting or padding it. The modes array has no size parameter; it
// goes straight to the command and takes no part in this.
int CNTETHIXApp::NTXCGetSyncContractInfo(const DWORD* dbIds, DWORD count, BYTE* deviceId, DWORD deviceIdSize,
                                         BYTE* partnerId, DWORD partnerIdSize, BYTE* name, DWORD nameSize,
                                         BYTE* modes) {
    // Zeroed so that bytes the command leaves unwritten reach the caller as zeros, not as
    // leftovers of the stack.
    BYTE device[8] = {}, partner[8] = {}, contract[32] = {};
    const int result = Run([&](HTXCPORT port) {
        return TXCGetSyncContractInfo(port, dbIds, count, device, sizeof device, partner, sizeof partner, contract,
                                      sizeof contract, modes);
    });
    // After a failure the three caller buffers keep their old contents; they are neither filled
    // nor cleared.
    if (result == 1) {
        Give(deviceId, deviceIdSize, device, sizeof device);
        Give(partnerId, partnerIdSize, partner, sizeof partner);
        Give(name, nameSize, contract, sizeof contract);
    }
    return result;
}

int CNTETHIXApp::NTXCSetSyncTargetMacID(const BYTE* id, const BYTE* name) {
    return Run([&](HTXCPORT port) { return TXCSetSyncTargetMacID(port, id, name); });
}

int CNTETHIXApp::NTXCRevokeSyncContract() {
    return Run([&](HTXCPORT port) { return TXCRevokeSyncContract(port); });
}

int CNTETHIXApp::NTXCSetDBSyncMode(int mode, const DWORD* dbIds, DWORD count) {
    return Run([&](HTXCPORT port) { return TXCSetDBSyncMode(port, static_cast<DWORD>(mode), dbIds, count); });
}

int CNTETHIXApp::NTXCGetRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    return RunFor(ids, count, [&](HTXCPORT port) { return TXCGetRecordList(port, dbId, heap, ids, count); });
}

int CNTETHIXApp::NTXCGetNewSyncRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    return RunFor(ids, count,
                  [&](HTXCPORT port) { return TXCGetNewSyncRecordList(port, dbId, heap, ids, count); });
}

int CNTETHIXApp::NTXCGetModifiedSyncRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    return RunFor(ids, count,
                  [&](HTXCPORT port) { return TXCGetModifiedSyncRecordList(port, dbId, heap, ids, count); });
}

int CNTETHIXApp::NTXCGetDeletedSyncRecordList(DWORD dbId, HANDLE heap, DWORD** ids, DWORD* count) {
    return RunFor(ids, count,
                  [&](HTXCPORT port) { return TXCGetDeletedSyncRecordList(port, dbId, heap, ids, count); });
}

// RunFor looks after one pointer and count, while this command has three pairs, so the same resets
// are done by hand. The answer is all or nothing: when the call fails, lists already filled are
// cleared along with the rest.
int CNTETHIXApp::NTXCGetAllSyncRecordList(DWORD dbId, HANDLE heap, DWORD** newIds, DWORD* newCount,
                                          DWORD** modifiedIds, DWORD* modifiedCount, DWORD** deletedIds,
                                          DWORD* deletedCount) {
    auto resetAll = [&] {
        Reset(newIds, newCount);
        Reset(modifiedIds, modifiedCount);
        Reset(deletedIds, deletedCount);
    };
    resetAll();
    const int result = Run([&](HTXCPORT port) {
        return TXCGetAllSyncRecordList(port, dbId, heap, newIds, newCount, modifiedIds, modifiedCount, deletedIds,
                                       deletedCount);
    });
    if (result != 1) resetAll();
    return result;
}

// The outputs are members of the caller's record, so the null check must come before their
// addresses are taken for RunFor. The field count and field pointer the caller put in are wiped
// before the command sees the record; its other members go through unchanged.
int CNTETHIXApp::NTXCGetRecordData(DWORD dbId, _tagTXCDBREC* record, HANDLE heap) {
    if (!record) return Refuse(linkerr::kBadParameter);
    const int result = RunFor(&record->pFields, &record->dwFieldCount,
                              [&](HTXCPORT port) { return TXCGetRecordData(port, dbId, record, heap); });
    // The command library answers a record the device does not hold with a
    // first field of length 0xFFFFFFFF; here that is a record not found.
    if (result == 1 && record->dwFieldCount && record->pFields && record->pFields[0].dwLength == 0xFFFFFFFF) {
        // RunFor has returned 1 and the thread's error is 0 by now, so both have to be turned
        // round. A record with one field of length 0xFFFFFFFF leaves here with a null pointer, a
        // count of 0, a result of 0 and the error kNotFound. A success with no fields stays a
        // success.
        Reset(&record->pFields, &record->dwFieldCount);
        return Refuse(linkerr::kNotFound);
    }
    return result;
}

int CNTETHIXApp::NTXCPutRecordData(DWORD dbId, _tagTXCDBREC* record) {
    return Run([&](HTXCPORT port) { return TXCPutRecordData(port, dbId, record); });
}

int CNTETHIXApp::NTXCDeleteRecordData(DWORD dbId, DWORD recordId) {
    return Run([&](HTXCPORT port) { return TXCDeleteRecordData(port, dbId, recordId); });
}

int CNTETHIXApp::NTXCDeleteAllRecordData(DWORD dbId) {
    return Run([&](HTXCPORT port) { return TXCDeleteAllRecordData(port, dbId); });
}

int CNTETHIXApp::NTXCGetDBFormat(const DWORD* dbIds, DWORD count, DWORD* formats) {
    return Run([&](HTXCPORT port) { return TXCGetDBFormat(port, dbIds, count, formats); });
}

// As with a record, info must not be null because RunFor takes the addresses of its members. A
// failure clears only the field list and its count, so the other members say nothing unless the
// result is 1.
int CNTETHIXApp::NTXCGetDBInfo(DWORD dbId, HANDLE heap, _tagTXCDBINFO* info) {
    if (!info) return Refuse(linkerr::kBadParameter);
    return RunFor(&info->pFields, &info->dwFieldCount,
                  [&](HTXCPORT port) { return TXCGetDBInfo(port, dbId, heap, info); });
}
