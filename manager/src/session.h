// The server connection: the one object through which the manager drives
// the outside sync server. Every operation that calls the server catches
// the server's failures itself: it keeps the server's description as the
// error text and the low 16 bits of the result as the error code, and
// returns its failure value; the caller decides whether to show the text.
#pragma once

#include <vector>

#include "mfc/cstring.h"
#include "quensync/interfaces.h"
#include "records.h"
#include "win/types.h"
#include "win/variant.h"

// A text handed in to the server as a BSTR (null: empty), freed with the
// object.
class InBstr {
public:
    explicit InBstr(const char* text) : b_(plat::BstrFromText(text ? text : "")) {}
    ~InBstr() { win::SysFreeString(b_); }
    InBstr(const InBstr&) = delete;
    InBstr& operator=(const InBstr&) = delete;
    operator win::BSTR() const { return b_; }

private:
    win::BSTR b_;
};

// A counted reference to an interface.
template <class T>
class CComRef {
public:
    CComRef() = default;
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;
    ~CComRef() { Release(); }
    void Release() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held first.
    T** Out() {
        Release();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// Results of the start and of the runs.
constexpr int kSessionOk = 0, kSessionFailed = 1, kSessionCancelled = 2, kSessionNewProfile = 3,
              kSessionNoComponent = 4;

// Whether a server of this version takes the newer forms of the step
// operations: version 1.2 and later.
bool UsesNewerStepForms(int major, int minor);

class CSyncSession {
public:
    CSyncSession();
    CSyncSession(const CSyncSession&) = delete;
    CSyncSession& operator=(const CSyncSession&) = delete;
    virtual ~CSyncSession();

    // ---- Connection
    // 0 started, 1 failure, 4 the component cannot be created.
    int Start(const char* languageId);
    void SetParentWindow(win::HWND owner);
    win::HWND GetParentWindow() const { return m_hOwner; }
    void WriteLog(int level, const char* text);
    CString GetServerDisplayName();
    void ReadPreferences();
    void SetMode(int mode);
    int GetMode() const { return m_nMode; }
    int IsSettingsRun() const { return m_nSettingsRun; }
    void SetSettingsRun(int flag) { m_nSettingsRun = flag; }
    void SetOverwrite(int flag) { m_nOverwrite = flag; }
    void SetFullSyncTypes(const char* text) { m_strFullSync = text; }
    bool IsFullSyncType(int appType) const;
    void SetSelection(const char* text) { m_strSelection = text; }
    void SetHelpFile(const char* path) { m_strHelpFile = path; }
    void CaptureComError(win::HRESULT hr);
    void SetLastErrorText(const char* text);
    const CString& GetLastErrorText() const { return m_strErrorText; }
    int GetLastErrorCode() const { return m_nErrorCode; }
    int GetMajorVersion() const { return m_nMajor; }
    int GetMinorVersion() const { return m_nMinor; }
    bool IsStarted() const { return static_cast<bool>(m_pServer); }
    // The server's engine, for the pages that call it directly; may be null.
    quensync::ISyncEngine* GetEngine() const { return m_pEngine.get(); }
    const CString& GetHelpFile() const { return m_strHelpFile; }

    // ---- Preferences, limits and run values
    bool m_bDoNotShowSaveFilterOption = false, m_bDoNotShowProfiles = false, m_bDoNotShowPhotoLink = false,
         m_bConflictResolutionAutomaticOnly = false, m_bDoNotShowMapping = false;
    bool m_bDeviceAnchor = true;
    CString m_strForcedAnchor;
    int m_nAnchorTypeLimit = 0, m_nAnchorIdLimit = 0, m_nPartnerTypeLimit = 0, m_nPartnerIdLimit = 0;
    int m_nPartnerType = 0;

    // ---- Translators, profiles and contracts
    int LoadTranslators();
    int LoadApplications(CTranslatorRecord* record, quensync::ITranslatorInfo* translator);
    int LoadProfiles();
    int LoadContracts(CProfileRecord* record, quensync::IProfile* profile);
    CTranslatorRecord* FindTranslatorById(int id) const;
    CTranslatorRecord* FindTranslatorByName(const char* name) const;
    CTranslatorRecord* FindNextTranslatorByType(int type, int& index) const;
    int FindApplication(int translatorId, int appId, CApplicationRecord*& app) const;
    int SelectDefaultProfile(int anchorId, int partnerType);
    void StoreDefaultProfile(int profileId);
    void StoreSelection(int profileId, const char* text);
    void ReadSelection(int profileId, CString& text);
    bool SelectProfile(int profileId);
    CContractRecord* GetContract(int index) const;
    CContractRecord* FindContractById(int id) const;
    win::HICON LoadTranslatorIcon(int translatorId);
    win::HICON LoadIconFile(const char* iconFile, bool small);
    CTranslatorList& Translators() { return m_Translators; }
    CProfileList& Profiles() { return m_Profiles; }
    CProfileRecord* CurrentProfile() const { return m_pCurrent; }
    void SetCurrentProfile(CProfileRecord* profile) { m_pCurrent = profile; }

    // ---- Profile creation and editing
    int CreateProfile(int anchorId, int partnerId, const char* name);
    CContractRecord* CreateContract(CApplicationRecord* anchor, CApplicationRecord* partner);
    CString DefaultProfileName(int anchorId, int partnerId) const;
    int SaveNewProfile(CProfileRecord* profile);
    CString MappingFileName(int anchorTransType, int anchorAppType, int partnerTransType, int partnerAppType) const;
    int SaveProfileSettings();
    int GetTextFilterFields(CContractRecord* contract, bool anchorSide, int wantedId, CTextFilterFieldList& list);
    int ShowTranslatorSettings(int translatorId);
    int ChooseDataLocation(int appId, int contractId, int profileId, int number, const char* a, const char* b,
                           CString& location);
    int DeleteProfile(int profileId);
    int RenameProfile(int profileId, const char* name);
    bool RemoveProfileRecord(int profileId);
    bool DeleteContract(CProfileRecord* profile, CContractRecord*& contract);
    bool AddContract(CProfileRecord* profile, CContractRecord* contract);
    bool IsAnchorCandidate(int translatorId) const;
    bool IsPartnerCandidate(int translatorId) const;

    // ---- Preparation, machine id and automatic start
    int Prepare();
    int CheckMachineId();
    int GetAutoDetectProfile(const char* translatorName);
    bool SetAutoDetect(const char* translatorName, int profileId, bool enable);
    bool IsAutoDetectEnabled(const char* translatorName, bool& enabled);
    bool ChooseAutoDetectProfile(const char* translatorName, bool noProfile);

    // ---- Transfer
    int Transfer();
    int Synchronize();
    int TransferOneWay(int direction);
    int ApplySettings();
    int ApplyContractFilters(CContractRecord* contract);

    // Selects or makes the profile of two translators, the partner's type
    // becoming the run's partner type (the limits are the caller's); false
    // (the recorded text shown) when they have nothing to pair.
    bool ChoosePartnerProfile(CTranslatorRecord* anchor, CTranslatorRecord* partner);
    // Shows the recorded error text; nothing when none is recorded.
    void ShowRecordedError();

private:
    bool Ok(win::HRESULT hr);
    bool Ok(const void* iface);  // a null interface fails with E_POINTER
    int ContractKind() const { return m_nMode == 1 ? 1 : 4; }
    CString DefaultValueName() const;
    bool NewerForms() const { return UsesNewerStepForms(m_nMajor, m_nMinor); }
    int SetActions();
    // The run's contracts: ids and the selection text; stores nothing.
    void CollectRun(std::vector<int>& ids, CString& selection) const;
    int CommonStart(std::vector<int>& ids);
    // An engine step dialog over the ids: 1 went on, 0 the user cancelled, -1 failure.
    int StepDialog(int which, const std::vector<int>& ids);
    void Stop();
    bool AddContractToServer(CProfileRecord* profile, CContractRecord* contract, quensync::IContractList* list);

    bool m_bComInitialised = false;
    CTranslatorList m_Translators;
    CProfileList m_Profiles;
    CProfileRecord* m_pCurrent = nullptr;
    CComRef<quensync::ISyncServer> m_pServer;
    CComRef<quensync::ISyncEngine> m_pEngine;
    CComRef<quensync::IProfileStore> m_pStore;
    CComRef<quensync::ISyncProgress> m_pProgress;
    win::HWND m_hOwner = nullptr;
    int m_nMajor = 0, m_nMinor = 0;
    CString m_strSelection;
    int m_nMode = 0;
    bool m_bFiltersKept = false;
    CString m_strErrorText;
    int m_nErrorCode = 0;
    int m_nOverwrite = 0;
    int m_nSettingsRun = 0;
    CString m_strFullSync;
    CString m_strHelpFile;
};
