// The connection translator's only road to the device: the device's sync
// contract with this PC, its per-record dirty state, and every record read,
// write and delete, including the bulk transfer of a first synchronisation.
// Every operation returns 0 or one of the result codes of session.h.
//
// Record ids seen by the PC are the device's, except in databases 2 and 16
// whose ids are handed out with 0x10000000 added.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "mfc/cstring.h"
#include "qstdask/session.h"

using CTlvIdArray = std::vector<win::DWORD>;

class CVorlenLink {
public:
    CVorlenLink();
    virtual ~CVorlenLink();
    CVorlenLink(const CVorlenLink&) = delete;
    CVorlenLink& operator=(const CVorlenLink&) = delete;

    // ---- Connection.
    win::DWORD Initialize();
    win::DWORD Uninitialize();
    bool IsInitialized() const { return m_bConnected; }
    win::DWORD IsConnected();
    win::DWORD UnlockTerm();
    void L_SetSyncModeFlag(win::DWORD flag) { m_dwSyncMode = flag; }
    win::DWORD GetSyncModeFlag() const { return m_dwSyncMode; }
    CVorlenLinkSession& Session() { return m_Session; }

    // ---- Record ids.
    static bool HasIdOffset(win::DWORD dbId) { return dbId == 2 || dbId == 16; }
    static win::DWORD ToDeviceRecId(win::DWORD dbId, win::DWORD id);
    static win::DWORD ToPcRecId(win::DWORD dbId, win::DWORD id);
    static void ToDeviceRecIds(win::DWORD dbId, CTlvIdArray& ids);
    static void ToPcRecIds(win::DWORD dbId, CTlvIdArray& ids);

    // ---- Machine ids and the contract.
    static CString GetPCMachineId();
    win::DWORD GetTermMacId2(CString& id);
    win::DWORD GetTergetMacId(CString& id);
    win::DWORD GetTermMacId(CString& id);
    win::DWORD InitializeSyncContract(win::BYTE doRevoke = 0);
    win::DWORD WriteSyncMacId(const CString& pcId);
    win::DWORD GetDBSyncMode(win::DWORD dbId, win::BYTE& state);
    win::DWORD WriteSyncContract(win::DWORD dbId);
    win::DWORD RemoveSyncContract(win::DWORD dbId);
    win::DWORD CheckPcIdState();
    bool PcIdDiffers() const { return m_bPcIdDiffer; }
    win::DWORD ReadRegistrySyncState(win::DWORD dbId, win::DWORD& value);
    win::DWORD StoreRegistrySyncState(win::DWORD dbId, win::DWORD value);
    // 0 when the PC mail translator is "QcEud", else 1.
    int IsOtherMailTranslator();

    // ---- Dirty state.
    win::DWORD GetDirtyStateAndSyncLimit(bool fullSync, win::DWORD dbId, CTlvIdArray& newIds,
                                         CTlvIdArray& modifiedIds, CTlvIdArray& deletedIds);
    win::DWORD UpdateDirtyState(win::DWORD dbId, CTlvIdArray& ids);
    win::DWORD UpdateAllDirtyState(win::DWORD dbId);

    // ---- Records.
    win::DWORD GetRecordCount(win::DWORD dbId, CTlvIdArray& ids, win::DWORD& count);
    // The id list behind it is fetched once and kept until a record is
    // written or deleted through this link, or the connection changes, so
    // that a walk by number asks the device for it once.
    win::DWORD GetRecIdByNumber(win::DWORD dbId, win::DWORD n, win::DWORD& id);
    // Fills the slots of the record whose (PC) id stands in it, in heap.
    win::DWORD GetRecord(win::HANDLE heap, win::DWORD dbId, _tagTXCDBREC* record);
    win::DWORD GetDBInfomation(win::DWORD dbId, win::HANDLE heap, _tagS_TXCDBINFO& info);
    win::DWORD AddRecordAtSyncLimit(win::DWORD dbId, _tagTXCDBREC* record, win::DWORD& id);
    win::DWORD ModifyRecord(win::DWORD dbId, _tagTXCDBREC* record);
    win::DWORD BatchAddRecordsAtSyncLimit(win::DWORD dbId, std::vector<_tagTXCDBREC*>& records, CTlvIdArray& ids);
    // Writes the records one by one and stops at the first that fails;
    // written (when given) counts those written before it.
    win::DWORD BatchModifyRecords(win::DWORD dbId, std::vector<_tagTXCDBREC*>& records, size_t* written = nullptr);
    win::DWORD BatchDeleteRecords(win::DWORD dbId, CTlvIdArray& ids);
    win::DWORD DeleteAllRecords(win::DWORD dbId);

    // ---- Bulk transfer.
    win::DWORD BatchAddRecords(win::DWORD dbId, std::vector<_tagTXCDBREC*>& records);
    win::DWORD BatchGetRecordsOpen(win::DWORD dbId);
    win::DWORD BatchGetRecordsGetRecord(win::DWORD dbId, _tagTXCDBREC* record, win::HANDLE heap);
    // Whether a database's first read opens the bulk read: "RecCntFlag" is
    // set and the run is a full synchronisation (the sync-mode flag), where
    // every record is read. A run that reads only what changed reads record
    // by record, as the bulk read would copy the whole database for it.
    bool BulkReadPays();
    // Closes the bulk read of one database, or of all.
    void BatchGetRecordsClose(win::DWORD dbId);
    void BatchGetRecordsClose();

    // Forgets, for every database, how its records are read.
    static win::DWORD GetRecordDataForSyncInit();
    // The link's last error as a result code; a failure with no recorded
    // code is a link failure (20002).
    win::DWORD S_TXCGetErrorInfo();
    // The link code of the last write the device refused (TLV_RECORD_REFUSED):
    // 0x10000009 its memory is full, 0x10000026 to 0x10000028 it could not
    // store the record or no longer holds it.
    win::DWORD LastRefusal() const { return m_dwRefusal; }

private:
    struct Bulk {
        win::HANDLE heap = nullptr;
        _tagTXCDBREC* records = nullptr;
        win::DWORD count = 0;
        std::unordered_map<win::DWORD, win::DWORD> byId;  // device record id -> its first place in records
    };
    win::DWORD ContractInfo(win::DWORD dbId, win::BYTE* deviceId, win::BYTE* targetId, win::BYTE* data,
                            win::DWORD idSize, win::DWORD dataSize, win::BYTE* mode);
    win::DWORD PutOne(win::DWORD dbId, _tagTXCDBREC* record);
    // The device's and the target's id of the contract.
    win::DWORD ContractIds(CString* device, CString* target);
    // Forgets the id lists GetRecIdByNumber keeps.
    void ForgetRecIds() { m_RecIds.clear(); }

    CVorlenLinkSession m_Session;
    bool m_bConnected = false;
    win::DWORD m_dwSyncMode = 0;
    win::DWORD m_dwRefusal = 0;
    bool m_bPcIdDiffer = false;
    CString m_csLastPcIdWritten;
    std::map<win::DWORD, Bulk> m_Bulk;
    std::map<win::DWORD, CTlvIdArray> m_RecIds;  // PC ids by database, as GetRecIdByNumber fetched them
};

// 16 lower-case hexadecimal digits of 8 id bytes.
CString MachineIdText(const win::BYTE* id);
