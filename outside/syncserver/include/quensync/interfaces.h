// The automation interfaces of the sync server component (ProgID
// "QuenSync.QuenSync.1"), as its clients call them. Every operation returns
// a COM result code; a failure leaves its description in the calling
// thread's error information. Texts are BSTRs, numbers 32-bit signed, dates
// automation dates, window handles numbers; interface results are counted
// references the caller releases. The server never calls its clients.
//
// The interfaces are dual on the original platform; here only the
// server's own operations exist, in their order, after IUnknown.
#pragma once

#include "win/com.h"
#include "win/variant.h"

namespace quensync {

using win::BSTR;
using win::DATE;
using win::HRESULT;
using win::LONG;
using win::VARIANT;

// Values the server's clients rely on.
constexpr LONG kTranslatorMayBePartner = 0x4;
constexpr LONG kTranslatorDevice = 0x8;        // the hand-held side; has a machine id
constexpr LONG kTranslatorHasSettings = 0x10;
constexpr LONG kAppTakesPart = static_cast<LONG>(0x80000000u);
constexpr LONG kAppWholeRangeDates = 0x1;
constexpr LONG kAppStartsWithDateFilter = 0x4000;
constexpr LONG kContractUsable = 1;
constexpr LONG kFieldOffered = 0x40000000;
constexpr LONG kFieldDefaultOfKind = 0x20000000;
constexpr LONG kFieldDate = 5, kFieldText = 4, kFieldBool = 3;  // IFilterField::get_Id
constexpr LONG kStepResults = 1, kStepConflicts = 2, kStepDeletions = 4;
// Error codes (the low 16 bits of a failure) with a meaning of their own.
constexpr int kErrorSilent = 1000;       // the client shows no message
constexpr int kErrorNotApplicable = 0x440;  // a filter the application cannot take
constexpr HRESULT MakeError(int code) { return static_cast<HRESULT>(0x80040000u | (code & 0xFFFF)); }

struct ITranslatorInfo;
struct IApplicationInfo;
struct IProfile;
struct IContract;
struct IFilterField;

struct ITranslatorList : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF758C, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Item(LONG index, ITranslatorInfo** item) = 0;  // index from 0

protected:
    ~ITranslatorList() = default;
};

struct IApplicationList : win::IUnknown {
    static constexpr win::IID kIid{0x4C36F6A1, 0x9B04, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Item(LONG index, IApplicationInfo** item) = 0;

protected:
    ~IApplicationList() = default;
};

struct IFilterFieldList : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF75AA, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Item(LONG index, IFilterField** item) = 0;

protected:
    ~IFilterFieldList() = default;
};

struct ITranslatorInfo : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF758F, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Id(LONG* id) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Type(LONG* type) = 0;
    virtual HRESULT get_Flags(LONG* flags) = 0;
    virtual HRESULT get_Description(BSTR* text) = 0;
    virtual HRESULT get_IconFile(BSTR* file) = 0;
    virtual HRESULT get_Applications(IApplicationList** list) = 0;

protected:
    ~ITranslatorInfo() = default;
};

struct IApplicationInfo : win::IUnknown {
    static constexpr win::IID kIid{0x4C36F6A4, 0x9B04, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Id(LONG* id) = 0;
    virtual HRESULT get_Type(LONG* type) = 0;
    virtual HRESULT get_Flags(LONG* flags) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_IconFile(BSTR* file) = 0;

protected:
    ~IApplicationInfo() = default;
};

struct IContractList : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF75A4, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Item(LONG index, IContract** item) = 0;
    // kind: 1 synchronisation, 4 one-way transfer.
    virtual HRESULT Add(LONG anchorAppId, LONG partnerAppId, LONG kind, BSTR mappingFile, IContract** contract) = 0;
    virtual HRESULT get_ItemById(LONG id, IContract** contract) = 0;

protected:
    ~IContractList() = default;
};

struct IContract : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF75A7, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Id(LONG* id) = 0;  // 0 until saved
    virtual HRESULT get_AnchorApplicationId(LONG* id) = 0;
    virtual HRESULT get_PartnerApplicationId(LONG* id) = 0;
    virtual HRESULT get_AnchorTranslatorId(LONG* id) = 0;
    virtual HRESULT get_PartnerTranslatorId(LONG* id) = 0;
    virtual HRESULT get_AnchorLocation(BSTR* location) = 0;
    virtual HRESULT get_PartnerLocation(BSTR* location) = 0;
    virtual HRESULT get_State(LONG* state) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Delete() = 0;

protected:
    ~IContract() = default;
};

struct IProfile : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF75A1, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Id(LONG* id) = 0;  // 0 until saved
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Settings(BSTR* settings) = 0;  // the client's own text, stored as given
    virtual HRESULT put_Settings(BSTR settings) = 0;
    virtual HRESULT get_Contracts(IContractList** list) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Delete() = 0;

protected:
    ~IProfile() = default;
};

struct IProfileList : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF759E, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Item(LONG index, IProfile** item) = 0;
    virtual HRESULT Add(BSTR name, LONG reserved, IProfile** profile) = 0;
    virtual HRESULT get_ItemById(LONG id, IProfile** profile) = 0;

protected:
    ~IProfileList() = default;
};

struct IProfileStore : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF759B, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Profiles(IProfileList** list) = 0;

protected:
    ~IProfileStore() = default;
};

struct IFilterField : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF75AD, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Label(BSTR* label) = 0;
    virtual HRESULT get_Id(LONG* id) = 0;  // kind: 5 date, 4 text, 3 bool
    virtual HRESULT get_Flags(LONG* flags) = 0;
    virtual HRESULT get_Type(LONG* type) = 0;

protected:
    ~IFilterField() = default;
};

struct IRecordFilter : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF75B0, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    // Each gives a reference to the filter it set (the caller releases it).
    virtual HRESULT SetDateFilter(BSTR fieldId, DATE from, DATE to, LONG number, win::IUnknown** filter) = 0;
    virtual HRESULT SetTextFilter(BSTR fieldId, BSTR text, LONG number, win::IUnknown** filter) = 0;
    virtual HRESULT SetBoolFilter(BSTR fieldId, LONG number, win::IUnknown** filter) = 0;

protected:
    ~IRecordFilter() = default;
};

struct ISyncProgress : win::IUnknown {
    static constexpr win::IID kIid{0x262B71C4, 0xF4BE, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT put_ExportAnimation(BSTR path) = 0;
    virtual HRESULT put_ImportAnimation(BSTR path) = 0;
    virtual HRESULT put_SyncAnimation(BSTR path) = 0;
    virtual HRESULT put_AnimationKind(LONG kind) = 0;  // 3 synchronise, 2 import, 1 export
    virtual HRESULT Show(LONG a, LONG b) = 0;
    virtual HRESULT Hide() = 0;
    virtual HRESULT put_StatusText(BSTR text) = 0;

protected:
    ~ISyncProgress() = default;
};

// The engine. Contract ids in lists are a VARIANT holding a one-dimensional
// safe array of VT_I4. The step dialogs answer 0 when the user cancelled.
struct ISyncEngine : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF7589, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT Open() = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT put_BothModifiedAction(LONG action) = 0;
    virtual HRESULT put_HandheldModifiedPcDeletedAction(LONG action) = 0;
    virtual HRESULT put_HandheldDeletedPcModifiedAction(LONG action) = 0;
    virtual HRESULT SetOverwriteMode(LONG contractId, LONG mode) = 0;  // 1 keep, 2 replace the destination
    virtual HRESULT GetMachineId(LONG translatorId, BSTR* machineId) = 0;
    virtual HRESULT GetFilterFields(LONG appId, LONG contractId, IFilterFieldList** list) = 0;
    virtual HRESULT GetRecordFilter(LONG appId, LONG contractId, IRecordFilter** filter) = 0;
    virtual HRESULT ForceFullSync(LONG contractId) = 0;
    virtual HRESULT AddContract(LONG contractId) = 0;
    virtual HRESULT TransferContract(LONG contractId, LONG direction, LONG* flags) = 0;  // 0 import, 1 export
    virtual HRESULT EndContractTransfer(LONG contractId, LONG direction) = 0;
    virtual HRESULT PrepareContract(LONG contractId, LONG* flags) = 0;
    virtual HRESULT ApplyContract(LONG contractId, LONG* flags) = 0;
    virtual HRESULT FinishContract(LONG contractId) = 0;
    // Older forms of the field mapping and the three step dialogs. The
    // field mapping editor answers S_FALSE when the user cancelled; the
    // conflicts and deletions dialogs write the user's choice per record
    // into the engine's rows on OK.
    virtual HRESULT EditFieldMapping(LONG contractId, LONG a, LONG b, LONG c, LONG flag, LONG d) = 0;
    virtual HRESULT ResolveConflicts(const VARIANT& ids, LONG owner, LONG* result) = 0;
    virtual HRESULT ConfirmDeletions(const VARIANT& ids, LONG owner, LONG* result) = 0;
    virtual HRESULT ShowTransferResults(const VARIANT& ids, LONG owner, LONG* result) = 0;
    // S_FALSE when the user cancelled the choice.
    virtual HRESULT ChooseDataLocation(LONG appId, LONG contractId, LONG profileId, LONG side, BSTR a, BSTR b,
                                       BSTR* location) = 0;
    virtual HRESULT GetDataLocation(LONG appId, LONG contractId, LONG profileId, LONG side, BSTR a, BSTR b,
                                    BSTR* location) = 0;
    // The translator's settings dialog for its application in the current
    // profile; S_FALSE when the user cancelled, a failure (with its text)
    // when the translator has none.
    virtual HRESULT ShowTranslatorSettings(LONG translatorId, LONG reserved) = 0;
    virtual HRESULT put_MapConstPath(BSTR path) = 0;
    virtual HRESULT put_MapRulesPath(BSTR path) = 0;
    // Newer forms, with the client's help file.
    virtual HRESULT EditFieldMapping(LONG contractId, LONG a, LONG b, LONG c, LONG flag, LONG d, BSTR helpFile,
                                     LONG e, LONG f, LONG g) = 0;
    virtual HRESULT ResolveConflicts(const VARIANT& ids, LONG owner, BSTR helpFile, LONG reserved, LONG* result) = 0;
    virtual HRESULT ConfirmDeletions(const VARIANT& ids, LONG owner, BSTR helpFile, LONG reserved, LONG* result) = 0;
    virtual HRESULT ShowTransferResults(const VARIANT& ids, LONG owner, BSTR helpFile, LONG reserved,
                                        LONG* result) = 0;

protected:
    ~ISyncEngine() = default;
};

struct ISyncServer : win::IUnknown {
    static constexpr win::IID kIid{0xDAEF7587, 0x9727, 0x11D1, {0x90, 0x18, 0x00, 0xC0, 0xF0, 0x10, 0x22, 0x9D}};
    virtual HRESULT get_MajorVersion(LONG* major) = 0;
    virtual HRESULT get_MinorVersion(LONG* minor) = 0;
    virtual HRESULT get_DisplayName(BSTR* name) = 0;
    virtual HRESULT put_DisplayName(BSTR name) = 0;
    virtual HRESULT put_ParentWindow(LONG hwnd) = 0;
    virtual HRESULT InitializeClient(BSTR clientName, BSTR clientTitle, BSTR reserved, BSTR languageId) = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT get_ProfileStore(IProfileStore** store) = 0;
    virtual HRESULT get_Engine(ISyncEngine** engine) = 0;
    virtual HRESULT get_Translators(ITranslatorList** list) = 0;
    virtual HRESULT get_Progress(ISyncProgress** progress) = 0;
    virtual HRESULT WriteLog(LONG level, BSTR text) = 0;

protected:
    ~ISyncServer() = default;
};

}  // namespace quensync
