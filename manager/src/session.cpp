// The server connection: start, stop, errors, log and preferences; the
// translators, profiles and contracts read from the server.
#include "session.h"

#include <cstdlib>
#include <cstring>

#include "win/com.h"
#include "win/files.h"
#include "win/icons.h"

using quensync::IApplicationInfo;
using quensync::IApplicationList;
using quensync::IContract;
using quensync::IContractList;
using quensync::IProfile;
using quensync::IProfileList;
using quensync::ITranslatorInfo;
using quensync::ITranslatorList;

namespace {

// A BSTR taken over from an out-parameter.
class Bstr {
public:
    ~Bstr() { win::SysFreeString(b_); }
    win::BSTR* Out() {
        // Any string held from an earlier call is freed first, so one object can serve several
        // calls without leaking.
        win::SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    CString Text() const {
        const std::string s = plat::TextFromBstr(b_);
        return CString(s.c_str(), static_cast<int>(s.size()));
    }

private:
    win::BSTR b_ = nullptr;
};

CString InFolder(const CString& folder, const char* file) {
    CString path;
    path.Format("%s\\%s", folder.GetString(), file);
    return path;
}

}  // namespace

// True from version 1.2 on: 1.1 gives false, 1.2 and 2.0 give true.
bool UsesNewerStepForms(int major, int minor) { return major > 1 || (major == 1 && minor >= 2); }

CSyncSession::CSyncSession() {
    const win::HRESULT hr = win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
    // A thread that already had COM initialised also reports success, and that too must be
    // balanced by CoUninitialize. A failed call must not be, so the destructor tests this flag.
    m_bComInitialised = win::SUCCEEDED(hr);
}

CSyncSession::~CSyncSession() {
    // The interfaces must be released while COM is still running, so CoUninitialize comes last.
    // The current profile points into the profile list and is cleared before the list is emptied.
    // Profiles go before translators because their contracts hold plain pointers to applications
    // the translators own.
    m_pProgress.Release();
    m_pStore.Release();
    m_pEngine.Release();
    m_pServer.Release();
    m_pCurrent = nullptr;
    m_Profiles.RemoveAll();
    m_Translators.RemoveAll();
    if (m_bComInitialised) win::CoUninitialize();
}

void CSyncSession::CaptureComError(win::HRESULT hr) {
    m_strErrorText.Empty();
    win::IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's pending error object and clears it. E_POINTER is left
    // out because Ok uses it for a null interface, where no call has reported an error and any
    // pending text would belong to something else.
    if (hr != win::E_POINTER && win::GetErrorInfo(0, &info) == win::S_OK && info) {
        Bstr description;
        if (info->GetDescription(description.Out()) == win::S_OK) m_strErrorText = description.Text();
        info->Release();
    }
    // Only the low 16 bits are kept, so 0x80070005 is stored as 5.
    m_nErrorCode = win::HRESULT_CODE(hr);
}

void CSyncSession::SetLastErrorText(const char* text) {
    m_strErrorText = text;
    m_nErrorCode = 0;
}

// Lets calls be chained with ||: the chain stops at the first failure, whose text and code are
// then kept for the caller. A success leaves an earlier error in place.
bool CSyncSession::Ok(win::HRESULT hr) {
    if (win::SUCCEEDED(hr)) return true;
    CaptureComError(hr);
    return false;
}

// A call can succeed and still hand back no object, so the pointer is checked apart from the
// result before it is used.
bool CSyncSession::Ok(const void* iface) {
    if (iface) return true;
    CaptureComError(win::E_POINTER);
    return false;
}

int CSyncSession::Start(const char* languageId) {
    win::CLSID clsid;
    win::HRESULT hr = win::CLSIDFromProgID(u"QuenSync.QuenSync.1", &clsid);
    if (win::SUCCEEDED(hr)) {
        hr = win::CoCreateInstance(clsid, nullptr,
                                   win::CLSCTX_INPROC_SERVER | win::CLSCTX_INPROC_HANDLER | win::CLSCTX_LOCAL_SERVER,
                                   quensync::ISyncServer::kIid, reinterpret_cast<void**>(m_pServer.Out()));
    }
    // E_NOINTERFACE means the component was created but lacks the interface asked for. That case
    // goes on with a null server pointer, which the next check turns into kSessionFailed rather
    // than kSessionNoComponent.
    if (win::FAILED(hr) && hr != win::E_NOINTERFACE) {
        CaptureComError(hr);
        return kSessionNoComponent;
    }
    // 2 to 10: each only after the one before.
    if (!Ok(m_pServer.get()) ||
        !Ok(m_pServer->InitializeClient(InBstr("Sorvana 98"), InBstr("Sorvana 98"), InBstr(""), InBstr(languageId))))
        return kSessionFailed;
    if (!Ok(m_pServer->get_ProfileStore(m_pStore.Out()))) return kSessionFailed;
    win::LONG major = 0, minor = 0;
    if (!Ok(m_pServer->get_MajorVersion(&major)) || !Ok(m_pServer->get_MinorVersion(&minor))) return kSessionFailed;
    m_nMajor = major;
    m_nMinor = minor;
    if (!Ok(m_pServer->put_DisplayName(InBstr(ProductText("DisplayName", 1024))))) return kSessionFailed;
    // Windows handles carry no more than 32 significant bits, so the window fits in a LONG. The
    // owner used here is the one SetParentWindow stored before Start.
    if (!Ok(m_pServer->put_ParentWindow(static_cast<win::LONG>(reinterpret_cast<uintptr_t>(m_hOwner)))))
        return kSessionFailed;
    if (!Ok(m_pServer->get_Engine(m_pEngine.Out()))) return kSessionFailed;
    const CString path = ProductText("Path", 1024);
    // Both map paths are handed over before Open, and the order of the chain guarantees it: Open
    // is not reached if either one is refused.
    if (!Ok(m_pEngine.get()) || !Ok(m_pEngine->put_MapConstPath(InBstr(InFolder(path, "MapConst.txt")))) ||
        !Ok(m_pEngine->put_MapRulesPath(InBstr(InFolder(path, "MapRules.txt")))) || !Ok(m_pEngine->Open()))
        return kSessionFailed;
    if (!Ok(m_pServer->get_Progress(m_pProgress.Out())) || !Ok(m_pProgress.get()) ||
        !Ok(m_pProgress->put_SyncAnimation(InBstr(InFolder(path, "Sync.avi")))) ||
        !Ok(m_pProgress->put_ExportAnimation(InBstr(InFolder(path, "Export.avi")))) ||
        !Ok(m_pProgress->put_ImportAnimation(InBstr(InFolder(path, "Import.avi")))))
        return kSessionFailed;
    return kSessionOk;
}

void CSyncSession::Stop() {
    m_pProgress.Release();
    // Close and Shutdown need live interfaces, so each comes before the release of its own
    // pointer. The tests allow a Stop after a Start that failed halfway, and a second Stop.
    if (m_pEngine) m_pEngine->Close();
    m_pEngine.Release();
    if (m_pServer) m_pServer->Shutdown();
    m_pServer.Release();
}

void CSyncSession::SetParentWindow(win::HWND owner) {
    m_hOwner = owner;
    // Before Start there is no server, so the window is only remembered and Start passes it on.
    if (m_pServer) Ok(m_pServer->put_ParentWindow(static_cast<win::LONG>(reinterpret_cast<uintptr_t>(owner))));
}

void CSyncSession::WriteLog(int level, const char* text) {
    // Without a server nothing is logged, and the miss is recorded as the last error, replacing
    // the earlier one.
    if (Ok(m_pServer.get())) Ok(m_pServer->WriteLog(level, InBstr(text)));
}

CString CSyncSession::GetServerDisplayName() {
    Bstr name;
    if (!Ok(m_pServer.get()) || !Ok(m_pServer->get_DisplayName(name.Out()))) return CString();
    return name.Text();
}

void CSyncSession::ReadPreferences() {
    auto flag = [](const char* name) {
        int v = 0;
        // Only a stored 1 turns a preference on; a missing value or any other number reads as off.
        return RegGetNumber(kPreferencesKey, name, v, win::HKEY_LOCAL_MACHINE) == 0 && v == 1;
    };
    m_bDoNotShowProfiles = flag("DoNotShowProfiles");
    m_bDoNotShowMapping = flag("DoNotShowMapping");
    m_bDoNotShowSaveFilterOption = flag("DoNotShowSaveFilterOption");
    m_bDoNotShowPhotoLink = flag("DoNotShowPhotoLink");
    m_bConflictResolutionAutomaticOnly = flag("ConflictResolutionAutomaticOnly");
    // Emptied first because RegGetText leaves the text alone when the value is missing, and an
    // earlier reading would otherwise survive.
    m_strForcedAnchor.Empty();
    RegGetText(kPreferencesKey, "ForcedAnchor", m_strForcedAnchor, 1024, win::HKEY_LOCAL_MACHINE);
}

void CSyncSession::SetMode(int mode) {
    m_nMode = mode;
    int saveFilter = 0;
    RegGetNumber(kPreferencesKey, "SaveFilter", saveFilter, win::HKEY_LOCAL_MACHINE);
    // Mode 1 keeps stored filters whatever the preference says; other modes keep them only when
    // SaveFilter is 1. LoadProfiles uses both the mode and this flag, so SetMode has to run before
    // it.
    m_bFiltersKept = mode == 1 || saveFilter == 1;
}

bool CSyncSession::IsFullSyncType(int appType) const { return TypeListNames(m_strFullSync, appType); }

// ---- Translators

int CSyncSession::LoadTranslators() {
    CComRef<ITranslatorList> list;
    win::LONG count = 0;
    if (!Ok(m_pServer.get()) || !Ok(m_pServer->get_Translators(list.Out())) || !Ok(list.get()) ||
        !Ok(list->get_Count(&count)))
        return 1;
    // A failure returns 1 at once, but the translators added by then remain in the list.
    for (win::LONG i = 0; i < count; ++i) {
        CComRef<ITranslatorInfo> t;
        if (!Ok(list->get_Item(i, t.Out())) || !Ok(t.get())) return 1;
        // The record stays in a unique_ptr until all its parts are read, so an early return frees
        // it. Its address does not change when the list takes over, which keeps the back pointers
        // of its applications valid.
        auto record = std::make_unique<CTranslatorRecord>();
        win::LONG id = 0, type = 0, flags = 0;
        Bstr description, name, icon;
        if (!Ok(t->get_Id(&id)) || !Ok(t->get_Description(description.Out())) || !Ok(t->get_Type(&type)) ||
            !Ok(t->get_Flags(&flags)) || !Ok(t->get_Name(name.Out())) || !Ok(t->get_IconFile(icon.Out())))
            return 1;
        record->m_nId = id;
        record->m_strDescription = description.Text();
        record->m_nType = type;
        record->m_nFlags = flags;
        record->m_strName = name.Text();
        // The icon path is relative: the translator's name serves as the folder, and LoadIconFile
        // puts the translators' folder in front.
        record->m_strIconFile.Format("%s\\%s", record->m_strName.GetString(), icon.Text().GetString());
        record->m_bHasSettings = (flags & quensync::kTranslatorHasSettings) ? 1 : 0;
        record->m_bDevice = (flags & quensync::kTranslatorDevice) ? 1 : 0;
        if (LoadApplications(record.get(), t.get()) != 0) return 1;
        m_Translators.Add(record.release());
    }
    return 0;
}

int CSyncSession::LoadApplications(CTranslatorRecord* record, ITranslatorInfo* translator) {
    CComRef<IApplicationList> list;
    win::LONG count = 0;
    if (!Ok(translator) || !Ok(translator->get_Applications(list.Out())) || !Ok(list.get()) ||
        !Ok(list->get_Count(&count)))
        return 1;
    for (win::LONG i = 0; i < count; ++i) {
        CComRef<IApplicationInfo> a;
        win::LONG flags = 0;
        if (!Ok(list->get_Item(i, a.Out())) || !Ok(a.get()) || !Ok(a->get_Flags(&flags))) return 1;
        // Applications without this flag get no record, so FindApplication cannot find them and a
        // contract that refers to one makes LoadContracts fail.
        if (!(flags & quensync::kAppTakesPart)) continue;
        auto app = std::make_unique<CApplicationRecord>();
        Bstr name, icon;
        win::LONG type = 0, id = 0;
        if (!Ok(a->get_Name(name.Out())) || !Ok(a->get_Type(&type)) || !Ok(a->get_Id(&id)) ||
            !Ok(a->get_IconFile(icon.Out())))
            return 1;
        app->m_pTranslator = record;
        app->m_strName = name.Text();
        app->m_nType = type;
        app->m_nId = id;
        app->m_strIconFile.Format("%s\\%s", record->m_strName.GetString(), icon.Text().GetString());
        app->m_nFlags = flags;
        app->m_bWholeRangeDates = (flags & quensync::kAppWholeRangeDates) ? 1 : 0;
        record->m_Applications.Add(app.release());
    }
    return 0;
}

int CSyncSession::LoadProfiles() {
    CComRef<IProfileList> list;
    win::LONG count = 0;
    // The translators must be loaded first, because each contract is tied to their application
    // records by id.
    if (!Ok(m_pStore.get()) || !Ok(m_pStore->get_Profiles(list.Out())) || !Ok(list.get()) ||
        !Ok(list->get_Count(&count)))
        return 1;
    for (win::LONG i = 0; i < count; ++i) {
        CComRef<IProfile> p;
        Bstr settings;
        if (!Ok(list->get_Item(i, p.Out())) || !Ok(p.get()) || !Ok(p->get_Settings(settings.Out()))) return 1;
        CProfileSettings parsed;
        parsed.FromText(settings.Text());
        // Profiles of another mode are passed over before anything else is read, so their
        // contracts and stored filters are not touched.
        if (parsed.GetMode() != m_nMode) continue;
        auto record = std::make_unique<CProfileRecord>();
        win::LONG id = 0;
        Bstr name;
        if (!Ok(p->get_Id(&id)) || !Ok(p->get_Name(name.Out()))) return 1;
        record->m_nId = id;
        record->m_strName = name.Text();
        record->m_Settings = parsed;
        // A profile whose contracts cannot be resolved is dropped alone and the loop goes on,
        // whereas a failure to read the profile itself ends the load with 1.
        if (LoadContracts(record.get(), p.get()) != 0) continue;
        record->SortContracts();
        // A profile left without usable contracts is destroyed with its unique_ptr at the end of
        // this pass.
        if (record->m_Contracts.GetSize() > 0) m_Profiles.Add(record.release());
    }
    return 0;
}

int CSyncSession::LoadContracts(CProfileRecord* record, IProfile* profile) {
    CString selection;
    ReadSelection(record->m_nId, selection);
    // A selection set on the session overrides the one stored for the profile, and it lists
    // application types instead of contract ids.
    const bool byType = !m_strSelection.IsEmpty();
    if (byType) selection = m_strSelection;
    CComRef<IContractList> list;
    win::LONG count = 0;
    if (!Ok(profile) || !Ok(profile->get_Contracts(list.Out())) || !Ok(list.get()) || !Ok(list->get_Count(&count)))
        return 1;
    for (win::LONG i = 0; i < count; ++i) {
        CComRef<IContract> c;
        if (!Ok(list->get_Item(i, c.Out())) || !c) return 0;  // the contracts read so far stay
        win::LONG state = 0, id = 0, anchorTrans = 0, anchorApp = 0, partnerTrans = 0, partnerApp = 0;
        if (!Ok(c->get_State(&state))) return 1;
        if (state != quensync::kContractUsable) continue;
        if (!Ok(c->get_Id(&id)) || !Ok(c->get_AnchorTranslatorId(&anchorTrans)) ||
            !Ok(c->get_AnchorApplicationId(&anchorApp)) || !Ok(c->get_PartnerTranslatorId(&partnerTrans)) ||
            !Ok(c->get_PartnerApplicationId(&partnerApp)))
            return 1;
        auto contract = std::make_unique<CContractRecord>();
        contract->m_nId = id;
        contract->m_pProfile = record;
        FindApplication(anchorTrans, anchorApp, contract->m_pAnchorApp);
        FindApplication(partnerTrans, partnerApp, contract->m_pPartnerApp);
        // FindApplication reports a missing application only through the null pointer, so the
        // pointers are tested and not its result. SortContracts and the lines below rely on both
        // being set.
        if (!contract->m_pAnchorApp || !contract->m_pPartnerApp) return 1;
        // With "|1|3|" each contract whose anchor application has type 1 or 3 is selected.
        // Otherwise a stored "C  12" selects contract 12 alone, and a profile with nothing stored
        // starts with none selected.
        contract->m_bSelected = byType ? TypeListNames(selection, contract->m_pAnchorApp->m_nType)
                                       : SelectionNames(selection, id);
        Bstr anchorLocation, partnerLocation;
        if (!Ok(c->get_AnchorLocation(anchorLocation.Out())) || !Ok(c->get_PartnerLocation(partnerLocation.Out())))
            return 1;
        contract->m_strAnchorLocation = anchorLocation.Text();
        contract->m_strPartnerLocation = partnerLocation.Text();
        if (m_bFiltersKept) {
            contract->LoadFilters(1);
        } else {
            // Stored filters are deleted first so that they do not return in a later run. The load
            // after it normally finds no key and leaves the defaults; should the key remain, the
            // filters are read but stay off.
            contract->DeleteFilters();
            contract->LoadFilters(0);
        }
        // The profile's two translators are taken from its contracts, and each contract read
        // overwrites them, so the last one decides.
        record->m_pAnchor = contract->m_pAnchorApp->m_pTranslator;
        record->m_pPartner = contract->m_pPartnerApp->m_pTranslator;
        record->AddContract(contract.release());
    }
    return 0;
}

CTranslatorRecord* CSyncSession::FindTranslatorById(int id) const {
    for (int i = 0; i < m_Translators.GetSize(); ++i) {
        if (m_Translators.GetAt(i)->m_nId == id) return m_Translators.GetAt(i);
    }
    return nullptr;
}

CTranslatorRecord* CSyncSession::FindTranslatorByName(const char* name) const {
    for (int i = 0; i < m_Translators.GetSize(); ++i) {
        if (m_Translators.GetAt(i)->m_strName.CompareNoCase(name) == 0) return m_Translators.GetAt(i);
    }
    return nullptr;
}

CTranslatorRecord* CSyncSession::FindNextTranslatorByType(int type, int& index) const {
    // Start with a negative index and pass the same variable again to go on. For types 1, 2, 1 a
    // search for 1 gives index 0, then 2, then null, with the index left at 2.
    if (index < 0) index = -1;
    for (int i = index + 1; i < m_Translators.GetSize(); ++i) {
        if (m_Translators.GetAt(i)->m_nType == type) {
            index = i;
            return m_Translators.GetAt(i);
        }
    }
    return nullptr;
}

int CSyncSession::FindApplication(int translatorId, int appId, CApplicationRecord*& app) const {
    // Cleared first, so the caller gets null both for an unknown translator (result 1) and for an
    // unknown application (result 0).
    app = nullptr;
    const CTranslatorRecord* t = FindTranslatorById(translatorId);
    if (!t) return 1;
    for (int i = 0; i < t->m_Applications.GetSize(); ++i) {
        if (t->m_Applications.GetAt(i)->m_nId == appId) app = t->m_Applications.GetAt(i);
    }
    return 0;
}

CString CSyncSession::DefaultValueName() const {
    CString name;
    // Import remembers under "ExportDefault", export under "ImportDefault".
    name.Format(m_nMode == 1 ? "SyncDefault%d" : m_nMode == 2 ? "ExportDefault%d" : "ImportDefault%d",
                m_nPartnerType < 0 ? 0 : m_nPartnerType);
    return name;
}

int CSyncSession::SelectDefaultProfile(int anchorId, int partnerType) {
    if (partnerType < 0) partnerType = 0;
    CString value, name;
    // The name must be built as DefaultValueName builds it, though from the argument instead of
    // m_nPartnerType. A default that was stored is found again only when the two partner types
    // agree.
    name.Format(m_nMode == 1 ? "SyncDefault%d" : m_nMode == 2 ? "ExportDefault%d" : "ImportDefault%d", partnerType);
    RegGetText(kTranslatorTypesKey, name, value, 1024, win::HKEY_LOCAL_MACHINE);
    // No stored value gives an empty text and so 0, in which case the search normally falls
    // through to the second loop.
    const int remembered = std::atoi(value);
    auto matches = [&](const CProfileRecord* p) {
        return p->m_pAnchor && p->m_pPartner && p->m_pAnchor->m_nId == anchorId && p->m_pPartner->m_nType == partnerType;
    };
    m_pCurrent = nullptr;
    for (int i = 0; i < m_Profiles.GetSize(); ++i) {
        // The remembered profile must still fit the anchor and the partner type, since the value
        // name does not include the anchor.
        if (m_Profiles.GetAt(i)->m_nId == remembered && matches(m_Profiles.GetAt(i))) m_pCurrent = m_Profiles.GetAt(i);
    }
    // Runs only when the remembered profile was not found, and takes the first one that fits. If
    // none does, the current profile stays null and the result is 0.
    for (int i = 0; !m_pCurrent && i < m_Profiles.GetSize(); ++i) {
        if (matches(m_Profiles.GetAt(i))) m_pCurrent = m_Profiles.GetAt(i);
    }
    return m_pCurrent ? 1 : 0;
}

void CSyncSession::StoreDefaultProfile(int profileId) {
    CString id;
    id.Format("%d", profileId);
    RegSetText(kTranslatorTypesKey, DefaultValueName(), id, win::HKEY_LOCAL_MACHINE);
}

void CSyncSession::StoreSelection(int profileId, const char* text) {
    CString name;
    name.Format("Selection%d", profileId);
    RegSetText(kProfilesKey, name, text, win::HKEY_LOCAL_MACHINE);
}

void CSyncSession::ReadSelection(int profileId, CString& text) {
    CString name;
    name.Format("Selection%d", profileId);
    // Cleared so that a profile without a stored selection does not inherit the text the caller
    // passed in.
    text.Empty();
    RegGetText(kProfilesKey, name, text, 1024, win::HKEY_LOCAL_MACHINE);
}

bool CSyncSession::SelectProfile(int profileId) {
    for (int i = 0; i < m_Profiles.GetSize(); ++i) {
        if (m_Profiles.GetAt(i)->m_nId == profileId) {
            m_pCurrent = m_Profiles.GetAt(i);
            return true;
        }
    }
    // An unknown id leaves the current profile as it was, unlike SelectDefaultProfile, which
    // clears it first.
    return false;
}

CContractRecord* CSyncSession::GetContract(int index) const {
    // The list's GetAt does not check its index, so the range is tested here and a bad index gives
    // null.
    if (!m_pCurrent || index < 0 || index >= m_pCurrent->m_Contracts.GetSize()) return nullptr;
    return m_pCurrent->m_Contracts.GetAt(index);
}

CContractRecord* CSyncSession::FindContractById(int id) const {
    // Only the current profile is searched; without one the loop does not start and the result is
    // null.
    for (int i = 0; m_pCurrent && i < m_pCurrent->m_Contracts.GetSize(); ++i) {
        if (m_pCurrent->m_Contracts.GetAt(i)->m_nId == id) return m_pCurrent->m_Contracts.GetAt(i);
    }
    return nullptr;
}

// A translator's icon falls back to the default icon as an application's
// does: a control that shows nothing reads as a fault.
win::HICON CSyncSession::LoadTranslatorIcon(int translatorId) {
    const CTranslatorRecord* t = FindTranslatorById(translatorId);
    // The default icon stands in for a bad file only; an unknown translator id gives null.
    return t ? LoadIconFile(t->m_strIconFile, false) : nullptr;
}

// The file that does not give an icon (missing, a folder when the server
// names no file, or not an icon) gives way to the default icon.
win::HICON CSyncSession::LoadIconFile(const char* iconFile, bool small) {
    CString folder;
    RegGetText(kServerKey, "TranslatorsPath", folder, 1024, win::HKEY_LOCAL_MACHINE);
    const int size = win::GetSystemMetrics(small ? win::SM_CXSMICON : win::SM_CXICON);
    auto load = [&](const CString& file) {
        // The icon is loaded without LR_SHARED, so each call makes a new one that has to be
        // destroyed by its user.
        return static_cast<win::HICON>(win::LoadImage(nullptr, file, win::IMAGE_ICON, size, size, win::LR_LOADFROMFILE));
    };
    win::HICON icon = nullptr;
    if (iconFile && *iconFile) {
        const CString file = InFolder(folder, iconFile);
        const win::DWORD attributes = win::GetFileAttributes(file);
        // The attributes are tested against the invalid value first, because that value has all
        // bits set and would look like a folder.
        if (attributes != win::INVALID_FILE_ATTRIBUTES && !(attributes & win::FILE_ATTRIBUTE_DIRECTORY)) icon = load(file);
    }
    // The default icon comes from the product's own folder, not the translators' folder. If it
    // cannot be loaded either, the result is null.
    return icon ? icon : load(InFolder(ProductText("Path", 1024), "Default.ico"));
}
