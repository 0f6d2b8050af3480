// The engine's working records of loaded translator libraries,
// applications and pairs, and the callback objects it hands to
// translators.
#pragma once

#include <cstdint>
#include <vector>

#include "mfc/collections.h"
#include "mfc/cstring.h"
#include "qssync/engine.h"
#include "qssync/translator.h"
#include "qstrandb/trandb.h"
#include "qsutil/fields.h"
#include "win/types.h"

class CRMapping;
class CRTransParam2;
class CRTransUpdateInfo2;

// One loaded translator library.
struct tagRTRANSSPECDATA {
    win::HMODULE hLibrary;
    tagRTRANSINFO* pTransInfo;   // owned; written by InitTranslator
    void* pContext;              // what InitTranslator stored
};

// One loaded application. Everything starts at zero except the capability
// flags.
struct tagRAPPSPECDATA {
    CRTranslator* pTranslator;   // owned
    int nOpenMode;               // the mode of the active opening; 0 when none
    int nTransId;
    uint32_t dwProperties;       // capability flags
    tagRAPPINFO* pAppInfo;       // owned, with its texts
    CRTransParam2* pTransParam;  // owned
    CRTransUpdateInfo2* pUpdateInfo;   // owned; batching translators only
    // The field-template set; the records a run reads or converts for the
    // application go into it. The mapping may later cut it to the mapped
    // fields.
    CRTranDB* pNewSet;
    CRTranDB* pModifiedSet;
    CRTranDB* pDeletedSet;
    CRTranDB* pWriteSet;
    // Every field the translator gave, on the template the field list was
    // read into: the field rows of a further linked application are copied
    // from it, never from a template already cut to one pair's mapping.
    CRTranDB* pAllFields;
    // The field rows of the application linked to nFieldRowsLinkedAppId
    // were found (or added from pAllFields) when the AppFld table's write
    // count was nFieldRowsWrites: while it stays so, they are there still.
    bool bFieldRowsKnown;
    int nFieldRowsLinkedAppId;
    uint64_t nFieldRowsWrites;
    // Owned arrays of owned filter records; record applications only.
    CPtrArray* pDateFilters;
    CPtrArray* pTextFilters;
    CPtrArray* pBoolFilters;
    // File applications only.
    int nFileSizeFilter;
    uint32_t dwSubTypeFilter;
    // Mapping information by field id: the number of linked fields, and an
    // owned tagRFIELDINFO array of them. Record applications only.
    CMapStringToPtr* pLinkCounts;
    CMapStringToPtr* pLinkedFields;
};

// One loaded pair.
struct tagRAPPTUPLEDATA {
    CRMapping* pMapping;   // owned; null until the mapping is loaded
    RSYNCSTATUS nStatus;
    // This engine run's GetSyncStatus built the pair's SyncStatus rows
    // from every record of both sides.
    int bRowsBuilt;
};

// The callback object of one application. A failed call keeps the process's
// last error number for GetLastErrorText; a successful one clears it.
class CRTransParam2 : public CRTransParam {
public:
    CRTransParam2(int appId, int linkedAppId, CRSyncEngine* engine, tagRAPPSPECDATA* app);

    RRETURNCODE GetAppPath(CString& folder) override;
    RRETURNCODE GetDataPath(CString& folder) override;
    RRETURNCODE GetTempPath(CString& folder) override;
    RRETURNCODE GetUserName(CString& name) override;
    RRETURNCODE GetServerId(CString& id) override;
    RRETURNCODE GetLinkedAppInfo(tagRAPPINFO*& info) override;
    RRETURNCODE GetFirstLinkedFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                        unsigned short& order) override;
    RRETURNCODE GetNextLinkedFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                       unsigned short& order) override;
    RRETURNCODE GetAppType(uint32_t& appType) override;
    RRETURNCODE ForceFullSync() override;
    RRETURNCODE IsFullSync(int& bFullSync) override;
    RRETURNCODE GetTransferMode(RTRANSFERMODE& mode) override;
    RRETURNCODE GetAccessMode(RACCESSMODE& mode) override;
    RRETURNCODE GetUpdateMode(RUPDATEMODE& mode) override;
    RRETURNCODE GetFirstRecordInfo(int& info) override;
    RRETURNCODE GetTranslatorContext(void*& context) override;
    RRETURNCODE GetTransUpdateInfo(CRTransUpdateInfo*& updateInfo) override;
    RRETURNCODE GetUpdateStatusInfoProc(PFNUPDATESTATUSINFO& proc) override;
    RRETURNCODE GetGetAVIModeProc(PFNGETAVIMODE& proc) override;
    RRETURNCODE GetSetAVIModeProc(PFNSETAVIMODE& proc) override;
    RRETURNCODE GetGetAVIDirectionProc(PFNGETAVIDIRECTION& proc) override;
    RRETURNCODE GetSetAVIDirectionProc(PFNSETAVIDIRECTION& proc) override;
    RRETURNCODE GetIsTranferAbortedProc(PFNISTRANFERABORTED& proc) override;
    RRETURNCODE GetIsStatusDialogActiveProc(PFNISSTATUSDIALOGACTIVE& proc) override;
    RRETURNCODE GetLastErrorText(CString& text) override;
    void SetLinkedAppId(int linkedAppId) override;

    // Whether a changed selection may force a full synchronisation of the
    // pair. Asks the user (Yes/No) when bAsk is set and the selection
    // differs from that of the last synchronisation of a pair in normal
    // state; No clears bAsk and bChanged, Yes marks the pair for a full
    // synchronisation.
    virtual RRETURNCODE CheckSelectionChange(const char* selection, const char* subSelection, const char* displayName,
                                             int& bAsk, int& bChanged);

    int GetLinkedAppId() const { return m_nLinkedAppId; }

private:
    // Keeps the outcome of one call for GetLastErrorText.
    RRETURNCODE Done(RRETURNCODE rc);
    RRETURNCODE LinkedFieldInfo(bool first, CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                unsigned short& order);

    CRSyncEngine* m_pEngine;
    tagRAPPSPECDATA* m_pApp;
    int m_nAppId;
    int m_nLinkedAppId;
    win::UINT m_nLastError = 0;
};

// The registry of a batching translator's written and deleted records.
// The walks follow the maps' order, not the order of registration.
class CRTransUpdateInfo2 : public CRTransUpdateInfo {
public:
    CRTransUpdateInfo2();
    ~CRTransUpdateInfo2() override;

    // Null texts are refused (0x391d); empty ones are taken. A record
    // registered again replaces its entry.
    RRETURNCODE RegisterUpdatedRecInfo(const char* recordId, const char* newRecordId,
                                       const char* modifiedInfo) override;
    // A null or empty id is refused (0x391e); an id is kept once.
    RRETURNCODE RegisterDelRec(const char* recordId) override;

    // 1 when there is no (further) entry.
    virtual RRETURNCODE GetFirstUpdatedRecInfo(CString& recordId, CString& newRecordId, CString& modifiedInfo);
    virtual RRETURNCODE GetNextUpdatedRecInfo(CString& recordId, CString& newRecordId, CString& modifiedInfo);
    virtual RRETURNCODE GetFirstDelRec(CString& recordId);
    virtual RRETURNCODE GetNextDelRec(CString& recordId);

private:
    struct Entry {
        char* pszNewRecordId;
        char* pszModifiedInfo;
    };
    static void FreeEntry(Entry*& entry);

    CMapStringToPtr m_mapUpdated;   // record id to Entry
    POSITION m_posUpdated = nullptr;
    CMapStringToPtr m_mapDeleted;   // record ids; no values
    POSITION m_posDeleted = nullptr;
};

namespace qssync {

// The fields of the application's records that a conversion through the
// mapping merges into: a date, a time or a date and time linked to a field
// of another type, which carries only part of the value (the day or the
// time of day). The rest comes from what the record already holds.
std::vector<tagRFIELDINFO> MergedFields(const tagRAPPSPECDATA& app, CRTranRec* record);

// Frees the text or binary a translator handed with a value.
inline void ClearFieldData(RFIELDTYPE type, tagRFIELD& value) {
    if (type == RFT_STRING) FreeQuenString(value.pszVal);
    if (type == RFT_BINARY) FreeQuenBinary(value.pBinVal);
}

}  // namespace qssync
