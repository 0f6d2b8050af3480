// The link library's link object. The translators derive their link object
// from CStethixApp and call its S_TXC operations (and, on the same object,
// the inherited NTXC operations of the link class).
//
// Every S_TXC operation except S_TXCGetStatus and S_TXCBreak holds the
// system-wide lock "JX4PLAQ SNTXC Mutex" for its whole duration, so that
// device use is serialised across the threads and processes of the suite;
// a thread may take the lock again while it holds it. S_TXCGetStatus and
// S_TXCBreak pass while another thread or process holds it.
//
// Operations return 1 for success and 0 for failure; S_TXCGetLastError then
// gives the reason as a link code. A failure always leaves a nonzero code.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "ntethix/ntethix.h"
#include "stethix/records.h"
#include "win/registry.h"
#include "win/types.h"

class CVRecord;
class CVRecordBatch;

// The system-wide link lock.
constexpr const char* STETHIX_LINK_MUTEX = "JX4PLAQ SNTXC Mutex";

// Where the link library's data folder is kept (HKEY_LOCAL_MACHINE): a text
// of at most 260 bytes.
constexpr const char* STETHIX_REGISTRY_KEY = "Software\\Tolva\\STETHIX";
constexpr const char* STETHIX_DATA_FOLDER_VALUE = "DatafilePath";
constexpr win::DWORD STETHIX_DATA_FOLDER_MAX = 260;

// Link version, database presence and database lists, shared by the link
// object and the file-transfer and first-synchronisation classes. No data
// of its own.
class CTransUtil : public CNTETHIXApp {
public:
    CTransUtil();
    ~CTransUtil() override;

    // The device's link version (1 older generation, 2 newer); another
    // value is given too. 4 when the device cannot be asked.
    STXRETCODE GetLinkVersion(TERMTYPE* version);
    // Whether the device holds the database; with link version 1 every
    // database exists.
    STXRETCODE ApplicationChk(win::DWORD dbId, win::BOOL* present);
    // Whether the device holds the application's database. An application
    // without a database, or one the library has no database for, counts
    // as present.
    STXRETCODE ApplicationChk2(APPLINO application, win::BOOL* present);
    // Every application of the transfer information whose database the
    // device holds, in order.
    STXRETCODE GetApplicationList(CDWordArray& applications);
    // The device's databases (all 30 with link version 1), in the caller's
    // heap; none gives a null array and count 0.
    STXRETCODE GetDBIDList(_tagS_TXCDBIDIF** list, win::DWORD* count, win::HANDLE heap);
};

// The device's synchronisation contract as last read, for one list of
// databases. Its values live in a private heap.
class CSyncContractCache {
public:
    CSyncContractCache();
    ~CSyncContractCache();
    CSyncContractCache(const CSyncContractCache&) = delete;
    CSyncContractCache& operator=(const CSyncContractCache&) = delete;

    // Fills the caller's buffers (zeroed first) when the cache holds the
    // answer for exactly this list and the buffers hold 8, 8 and 32 bytes.
    bool Lookup(const win::DWORD* dbIds, win::DWORD count, win::BYTE* deviceId, win::DWORD deviceIdSize,
                win::BYTE* partnerId, win::DWORD partnerIdSize, win::BYTE* name, win::DWORD nameSize,
                win::BYTE* states) const;
    // Keeps the answer the caller's buffers hold; nothing is kept from
    // buffers smaller than 8, 8 and 32 bytes.
    void Store(const win::DWORD* dbIds, win::DWORD count, const win::BYTE* deviceId, win::DWORD deviceIdSize,
               const win::BYTE* partnerId, win::DWORD partnerIdSize, const win::BYTE* name, win::DWORD nameSize,
               const win::BYTE* states);
    void Clear();

private:
    win::HANDLE m_hHeap = nullptr;
    int m_bValid = 0;
    win::DWORD* m_pDbIds = nullptr;
    win::DWORD m_dwCount = 0;
    win::BYTE m_abDeviceId[8] = {};
    win::BYTE m_abPartnerId[8] = {};
    win::BYTE m_abName[32] = {};
    win::BYTE* m_pStates = nullptr;
};

// Reads the link library's registry values.
class CLinkRegistry {
public:
    virtual ~CLinkRegistry();

    // A REG_SZ value into a buffer of size bytes. TRUE when it was read.
    win::BOOL ReadValue(const char* key, const char* valueName, win::BYTE* buffer, win::DWORD size, win::HKEY root);
    // A REG_SZ value of at most size bytes as text; the text ends at the
    // first zero byte or at the bytes read, whichever comes first.
    win::BOOL ReadString(const char* key, const char* valueName, CString& text, win::DWORD size, win::HKEY root);
};

class CStethixApp : public CTransUtil {
public:
    // Construction and destruction take the link lock; neither touches the
    // device.
    CStethixApp();
    ~CStethixApp() override;

    // The connection.
    win::BOOL S_TXCOpenPort(const char* port, int infrared);
    win::BOOL S_TXCClosePort();
    // Empties the contract cache when the device connected.
    win::BOOL S_TXCWaitConnection(win::DWORD ms, _tagTXCCONNECTINFO* info);
    win::BOOL S_TXCCloseConnection(int flag, const char* text);
    win::BOOL S_TXCUnlockTerm(const char* password, win::DWORD length);
    // The link class's error of this thread when there is one, else the
    // library's own; the library's own is cleared.
    win::DWORD S_TXCGetLastError();
    // The PC file (Windows form) that the last failed call could not open
    // or read, when its error is a PC-file error; empty otherwise.
    std::string S_TXCGetLastErrorFile();
    // Without the lock.
    win::DWORD S_TXCGetStatus();
    win::BOOL S_TXCBreak();

    // Pass-throughs to the link class.
    win::BOOL S_TXCGetConfig(_tagTXCCONF* conf);
    win::BOOL S_TXCSetConfig(_tagTXCCONF* conf);
    win::BOOL S_TXCSetBaudRate(win::DWORD bitsPerSecond);
    win::DWORD S_TXCGetVersion();
    win::BOOL S_TXCGetDate(char* date, win::DWORD size);
    win::BOOL S_TXCSetDate(const char* date);
    win::BOOL S_TXCGetSystemInfo(_tagTXCSYSINFO* info);
    win::BOOL S_TXCGetBatteryInfo(_tagTXCBATTERYINFO* info);
    win::BOOL S_TXCExtractApplication(const char* name);
    win::BOOL S_TXCDeleteApplication(const char* name);
    win::BOOL S_TXCGetApplicationInfo(const char* name, _tagTXCAPPINFO* info);
    win::BOOL S_TXCSetFileAttribute(const char* path, const char* date, win::BYTE attribute);
    win::BOOL S_TXCDeleteFile(const char* path);
    win::BOOL S_TXCGetSyncTime(char* date, win::DWORD size);
    win::BOOL S_TXCSetSyncTime(const char* date);
    win::BOOL S_TXCGetNewSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids, win::DWORD* count);
    win::BOOL S_TXCGetModifiedSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids, win::DWORD* count);
    win::BOOL S_TXCGetDeletedSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids, win::DWORD* count);

    // The synchronisation contract. Success of the setters (and of the
    // connection wait and close) empties the contract cache.
    win::BOOL S_TXCGetSyncContractInfo(win::DWORD* dbIds, win::DWORD count, win::BYTE* deviceId,
                                       win::DWORD deviceIdSize, win::BYTE* partnerId, win::DWORD partnerIdSize,
                                       win::BYTE* name, win::DWORD nameSize, win::BYTE* states);
    win::BOOL S_TXCSetSyncTargetMacID(win::BYTE* id, win::BYTE* name);
    win::BOOL S_TXCRevokeSynhcContract();
    win::BOOL S_TXCSetDBSyncMode(int mode, win::DWORD* dbIds, win::DWORD count);
    win::BOOL S_TXCCleanUpSyncState(win::DWORD dbId, win::DWORD recordId);
    win::BOOL S_TXCCleanUpAllSyncState(win::DWORD dbId);
    win::BOOL S_TXCGetAllSyncRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** newIds, win::DWORD* newCount,
                                        win::DWORD** modifiedIds, win::DWORD* modifiedCount, win::DWORD** deletedIds,
                                        win::DWORD* deletedCount);
    // Empties the contract cache; takes no lock (call it between operations
    // or with the lock held).
    void CashClear();

    // Records, after a check that the device holds the database (a missing
    // one fails with 0x10000014).
    win::BOOL S_TXCGetRecordList(win::DWORD dbId, win::HANDLE heap, win::DWORD** ids, win::DWORD* count);
    win::BOOL S_TXCDeleteRecordData(win::DWORD dbId, win::DWORD recordId);
    win::BOOL S_TXCDeleteAllRecordData(win::DWORD dbId);
    // Deletes in order and stops at the first failure; an empty list
    // succeeds without asking the device.
    win::BOOL S_TXCDeleteRecordDataEx(win::DWORD dbId, win::DWORD* ids, win::DWORD count);
    // The PC field list of the database; the entries lie in the caller's
    // heap.
    win::BOOL S_TXCGetDBInfo(win::DWORD dbId, win::HANDLE heap, _tagS_TXCDBINFO* info);
    // Reads the device records whose ids stand in the records' id words
    // and fills their slots in PC form, data in the caller's heap (the
    // caller sets each size word). Every record is tried; *converted counts
    // the records filled, and the result is 0 when any record failed.
    win::BOOL S_TXCGetRecordData(win::DWORD dbId, _tagTXCDBREC** records, win::DWORD count, win::HANDLE heap,
                                 win::DWORD* converted);
    // Writes the PC records in order (id 0 adds a record, another id
    // changes that record) and writes each new id back into the record.
    // A change is written by the rule of stethix/fieldrule.h against the
    // record as the device holds it, read first. A record that cannot be
    // converted is passed over; the first record the device refuses, or
    // cannot give for a change, ends the writing. *written counts the records
    // written; the result is 0 when any record failed.
    win::BOOL S_TXCPutRecordData(win::DWORD dbId, _tagTXCDBREC** records, win::DWORD count, win::DWORD* written);
    // All records of the database in PC form, read in bulk from a copy of
    // the device's box file: *records points at *count records in the
    // caller's heap.
    win::BOOL S_TXCGetFirstSyncRecordData(win::DWORD dbId, _tagTXCDBREC** records, win::DWORD* count,
                                          win::HANDLE heap);
    // Rewrites the whole database on the device from these records by one
    // bulk transfer; they get the ids 1, 2, 3 ... in array order.
    win::BOOL S_TXCPutFirstSyncRecordData(win::DWORD dbId, _tagTXCDBREC** records, win::DWORD count);

    // Drives. The list fills at most `capacity` entries and leaves the rest.
    win::BOOL S_TXCGetDriveList(DRIVENO* drives, win::DWORD capacity);
    win::BOOL S_TXCGetDriveInfo(DRIVENO drive, _tagTXCDRIVEINFO* info);

    // Files by application and drive (stethix/filetransfer.h). The list
    // and the fetched data lie in the caller's heap; APPLINO_ALL lists all
    // applications and fetches by extension, APPLINO_BY_EXTENSION stores
    // by extension.
    win::BOOL S_TXCGetFileList(APPLINO application, DRIVENO drive, win::HANDLE heap, _tagS_TXCFILEINFO** files,
                               win::DWORD* count);
    win::BOOL S_TXCGetFile(APPLINO application, DRIVENO drive, const char* name, win::HANDLE heap, void** data,
                           win::DWORD* size);
    win::BOOL S_TXCPutFile(APPLINO application, DRIVENO drive, const char* name, win::BYTE attribute,
                           const void* data, win::DWORD size);

    win::BOOL S_TXCGetLinkVersion(TERMTYPE* version);
    win::BOOL S_TXCGetDBIDList(_tagS_TXCDBIDIF** list, win::DWORD* count, win::HANDLE heap);

private:
    // Runs work under the link lock with the errors cleared; failed when
    // the lock cannot be had.
    template <class Work, class Result>
    Result Locked(Work work, Result failed);
    // Runs a file transfer under the link lock with a transient
    // CFileTransfer; its result becomes the library's last error. Fails
    // with a bad-parameter code when the arguments are not valid.
    template <class Work>
    win::BOOL Transfer(bool valid, Work work);
    // The record converter, loaded with the database's tables; false (with
    // the reason stored) when it cannot be.
    bool CreateVRecordObj(win::DWORD dbId);
    // The batch converter, prepared for the database; false (with the
    // reason stored) when it cannot be.
    bool CreateVRecordBatchObj(win::DWORD dbId);
    // The record operations' loop: after the checks, step runs on each
    // record and gives 1 (done), 0 (failed) or -1 (failed, stop); *done
    // counts the records done and the result is 0 when any failed.
    template <class Step>
    win::BOOL EachRecord(win::DWORD dbId, _tagTXCDBREC** records, win::DWORD count, bool valid, win::DWORD* done,
                         Step step);
    // After a failed link call: its code becomes the library's own, so that
    // a later successful call does not hide it.
    void KeepLinkFailure();
    // The record operations' check that the device holds the database.
    bool Gate(win::DWORD dbId);
    // After a new connection or its end: nothing known of the device.
    void ForgetDevice();

    void SetStethixLastError(STXRETCODE code);
    void ClearStethixLastError();
    win::DWORD GetStethixLastError();
    STXRETCODE SApplicationExistChk(win::DWORD dbId, int* present);
    int CheckInitSyncMode();
    void SetInitSyncMode(int mode);

    // Written by a thread that could not take the lock too, hence atomic.
    std::atomic<win::DWORD> m_dwLastError{0};
    std::string m_LastErrorFile;
    int m_nExist = -1;
    win::DWORD m_dwExistDbId = 0;
    CSyncContractCache m_ContractCache;
    int m_nInitSyncMode = 0;
    std::unique_ptr<CVRecord> m_pVRecord;
    std::unique_ptr<CVRecordBatch> m_pVRecordBatch;
};
