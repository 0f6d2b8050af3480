// The common base of the connection translators: a record cursor across
// the translator's device databases, field access through its field
// definitions, the device's change lists as id queues, and writes that are
// queued per database and written by BatchUpdate.
#pragma once

#include <memory>
#include <vector>

#include "qssync/translator.h"
#include "qstdask/fielddef.h"
#include "qstdask/recapp.h"
#include "qstdask/util.h"

class CRTlvDaskTransBase : public CRTransForwarders<CRRecTranslator> {
public:
    CRTlvDaskTransBase();
    ~CRTlvDaskTransBase() override;

    using CRTransForwarders<CRRecTranslator>::GetAppInfo;
    using CRTransForwarders<CRRecTranslator>::Open;
    using CRRecTranslator::DeleteRecord;
    using CRRecTranslator::EditRecord;

    RRETURNCODE GetAppProperties(uint32_t& flags) override;
    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override;
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override;
    RRETURNCODE Close(int mode) override;
    RRETURNCODE GetFirstErrorMessage(CString& text) override { return PopError(text); }
    RRETURNCODE GetNextErrorMessage(CString& text) override { return PopError(text); }
    RRETURNCODE GetFirstWarningMessage(CString& text) override { return PopWarning(text); }
    RRETURNCODE GetNextWarningMessage(CString& text) override { return PopWarning(text); }

    RRETURNCODE GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                  unsigned short& order) override;
    RRETURNCODE GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                                 unsigned short& order) override;
    RRETURNCODE GetRecordCount(int& count) override;
    RRETURNCODE GetFieldCount(int& count) override;
    RRETURNCODE MoveFirst() override;
    RRETURNCODE MoveNext() override;
    RRETURNCODE GoToRecord(const char* recordId) override;
    RRETURNCODE AddNewRecord(const char* recordId) override;
    RRETURNCODE EditRecord() override;
    RRETURNCODE EditRecord(const char* recordId) override;
    RRETURNCODE UpdateRecord(CString& recordId, CString& modifiedInfo) override;
    RRETURNCODE DeleteRecord() override;
    RRETURNCODE DeleteRecord(const char* recordId) override;
    RRETURNCODE DeleteAllRecords() override;
    RRETURNCODE BatchUpdate(CRTransUpdateInfo* info) override;
    RRETURNCODE GetRecordID(CString& id) override;
    RRETURNCODE GetModifiedInfo(CString& info) override;
    RRETURNCODE GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) override;
    RRETURNCODE SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) override;
    RRETURNCODE IsOkToSetRecord(const char* recordId, pfnGetFieldDataExt read, void* param, int& ok) override;
    RRETURNCODE ValidateRecord(const char* recordId, FieldReadProc readField, int& ok) override;
    RRETURNCODE GetFirstModifiedId(const char* ref, CString& id) override;
    RRETURNCODE GetNextModifiedId(const char* ref, CString& id) override;
    RRETURNCODE GetFirstDeletedId(const char* ref, CString& id) override;
    RRETURNCODE GetNextDeletedId(const char* ref, CString& id) override;
    RRETURNCODE GetFirstNewId(const char* ref, CString& id) override;
    RRETURNCODE GetNextNewId(const char* ref, CString& id) override;
    RRETURNCODE UpdateSyncInfo(CString& ref) override;

    // Sync contracts with the PC, kept in the registry per device.
    RRETURNCODE AddContract(const char* contract, int& alreadyHeld) override;
    RRETURNCODE VerifyContract(const char* contract) override;
    RRETURNCODE DeleteContract(const char* contract) override;
    RRETURNCODE DeleteAllContracts() override;
    RRETURNCODE GetFirstContract(CString& contract) override;
    RRETURNCODE GetNextContract(CString& contract) override;
    // Filters: the translator takes the arrays (made with new[], their
    // texts with AllocQuenString) and releases the previous ones.
    RRETURNCODE SetDateFilter(tagRDATEFILTER* filters, int count) override;
    RRETURNCODE SetTextFilter(tagRTEXTFILTER* filters, int count) override;
    RRETURNCODE SetBoolFilter(tagRBOOLFILTER* filters, int count) override;

    virtual RRETURNCODE DeleteRecordForModify(const char* recordId);
    // The current record moves to another database of the translator: it
    // is written there as a new record, and its old copy is deleted only
    // once that write succeeded, so that a failed or dropped write never
    // loses it.
    void MoveOut(const char* recordId);
    virtual RRETURNCODE GetRemoteMachineId(CString& id);
    virtual int IsRecordPassedFilter();
    virtual int IsRecordPassedDateFilter();
    virtual int IsRecordPassedTextFilter();
    virtual int IsRecordPassedBoolFilter();
    // 0 contracted with this PC (or free to add); 1 another PC's contract
    // or none, with the reason queued; 2 failure.
    virtual RRETURNCODE CheckVorlenContract(int /*adding*/) { return RRET_SUCCESS; }
    virtual RRETURNCODE UpdateSyncInfo2(CString& text);
    virtual RRETURNCODE LoadFieldList() { return RRET_SUCCESS; }
    virtual RRETURNCODE LoadTlvDaskFields() { return RRET_SUCCESS; }
    virtual RRETURNCODE OnRecordRead() { return RRET_SUCCESS; }
    virtual RRETURNCODE GetSpecialField(const CRTlvDaskField&, tagRFIELD&, int& handled) {
        handled = 0;
        return RRET_SUCCESS;
    }
    virtual RRETURNCODE SetSpecialField(const CRTlvDaskField&, const tagRFIELD*, int& handled) {
        handled = 0;
        return RRET_SUCCESS;
    }
    virtual RRETURNCODE PrepareForAddNew() { return RRET_SUCCESS; }
    virtual RRETURNCODE PrepareForEdit() { return RRET_SUCCESS; }
    virtual RRETURNCODE PrepareForUpdate() { return RRET_SUCCESS; }
    // Makes current the database that holds the id; the first by default.
    virtual bool SelectCurrentAppForRecId(win::DWORD id);
    // Makes current the database that receives the new record; false
    // refuses the write.
    virtual bool SelectCurrentAppForNewRecord() = 0;

    // Reads the change lists of every database (those of an earlier run
    // are forgotten first); false with messages queued.
    bool LoadStatus(bool fullSync);

    win::DWORD m_eTransferMode = 1;
    CTlvDaskAppInfo m_AppInfo;
    CString m_csAppName;
    win::DWORD m_dwTempId = 0xF0000000;

protected:
    // The message's "%s" (or "%d") filled with a text, never used as a format.
    CString Filled(win::UINT messageId, const char* text) const;
    RRETURNCODE PopError(CString& text);
    RRETURNCODE PopWarning(CString& text);
    // A failed database operation: traced, its message queued, 2.
    RRETURNCODE Fail(const char* operation, win::DWORD error);
    bool Connected();
    // The definition of an engine field id; null with message 501 queued.
    const CRTlvDaskField* FindField(const char* fieldId, const char* operation);
    CVorlenRecord& FreshRecord();
    RRETURNCODE FromFirstOf(size_t index);
    RRETURNCODE Passed(RRETURNCODE found);
    // The record in hand was read from the device: the PC's own dates
    // noted for it (CVorlenRecApp::ApplyKept), then OnRecordRead.
    void Read();
    // The next record, in this database or the following ones.
    RRETURNCODE Step();
    RRETURNCODE NextId(const CTlvIdArray& list, size_t& cursor, CString& id, const char* trace);
    // Empties the change lists and their cursors.
    void ForgetChanges();
    // The message of the sync-state file LoadStatus could not read: the
    // file named, and that the next full synchronisation rebuilds it.
    CString UnreadableStateFileText() const;

    CTlvDaskTransUtil* m_pUtil = nullptr;
    RACCESSMODE m_AccessMode{};
    int m_nFieldCursor = 0;
    int m_bNewRecord = 0;
    std::vector<std::unique_ptr<CVorlenRecApp>> m_Apps;
    size_t m_nCurrentApp = 0;
    std::unique_ptr<CVorlenRecord> m_pRecord;
    CTlvIdArray m_NewIds, m_ModifiedIds, m_DeletedIds;
    size_t m_nNewCursor = 0, m_nModifiedCursor = 0, m_nDeletedCursor = 0;
    // The new-id list asked for with an empty reference: every record.
    CTlvIdArray m_AllIds;
    bool m_bListAll = false;
    bool m_bFullSync = false;  // opened for a full synchronisation
    // The sync-state file the last LoadStatus could not read (empty: none).
    CString m_csUnreadableStateFile;

    // Queues a warning for each field whose written values the device
    // keeps no field for.
    void WarnUncarried(CVorlenRecApp& app);
    // The message of a record the device refused to store (named, and its
    // reason: CVorlenLink::LastRefusal).
    CString RefusalText(const std::string& name, win::DWORD reason) const;
    // Deletes the old copies of records whose new copies are written.
    RRETURNCODE FinishMoves(const std::vector<CVorlenRecord::MovedFrom>& moves);
    void ReleaseFilters();
    // The contract key of the connected device; empty on failure (rc set).
    CString ContractKey(RRETURNCODE& rc);
    // The other-PC question; 0 when the user let the contract go.
    RRETURNCODE AskToReplaceContract(const char* contract);

    tagRDATEFILTER* m_pDateFilters = nullptr;
    int m_nDateFilters = 0;
    tagRTEXTFILTER* m_pTextFilters = nullptr;
    int m_nTextFilters = 0;
    tagRBOOLFILTER* m_pBoolFilters = nullptr;
    int m_nBoolFilters = 0;

    CVorlenRecApp* CurrentApp() { return m_nCurrentApp < m_Apps.size() ? m_Apps[m_nCurrentApp].get() : nullptr; }
};
