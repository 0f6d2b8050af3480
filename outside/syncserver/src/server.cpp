// The sync server component: its COM objects over the registry store
// (store.h) and the engine seam (quensync/engine.h), and the library's
// exports.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dialogs.h"
#include "plat/ui.h"
#include "quensync/engine.h"
#include "quensync/interfaces.h"
#include "store.h"
#include "suite_engine.h"
#include "win/codepage.h"
#include "win/com.h"

namespace quensync {
namespace {

using win::BSTR;
using win::HRESULT;
using win::LONG;

// {7C1E3A52-4B8D-4F0E-9A61-2D5B8C4E7F13}
constexpr win::CLSID kClsid{0x7C1E3A52, 0x4B8D, 0x4F0E, {0x9A, 0x61, 0x2D, 0x5B, 0x8C, 0x4E, 0x7F, 0x13}};
constexpr const char* kProgId = "QuenSync.QuenSync.1";
constexpr LONG kMajorVersion = 1, kMinorVersion = 2;

// Dialogs of the server.
constexpr int kProgressDialog = 2000;
constexpr int kStatusLine = 100, kAnimation = 101;

std::atomic<int> g_objects{0};
// The profile the client works on: the last one it named by id, saved, or
// ran a contract of. The translator settings are those of its application.
std::atomic<int> g_currentProfile{0};
std::atomic<Engine*> g_engine{nullptr};

Engine& TheEngine() {
    Engine* e = g_engine.load();
    return e ? *e : SuiteEngine();
}

HRESULT Fail(HRESULT hr, const std::string& description) {
    win::ICreateErrorInfo* create = nullptr;
    if (win::CreateErrorInfo(&create) == win::S_OK) {
        BSTR text = plat::BstrFromText(description);
        create->SetDescription(text);
        win::SysFreeString(text);
        win::IErrorInfo* info = nullptr;
        if (create->QueryInterface(win::IID_IErrorInfo, reinterpret_cast<void**>(&info)) == win::S_OK) {
            win::SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

HRESULT Fail(const EngineStatus& status) {
    return Fail(status.Ok() ? win::E_FAIL : status.hr, status.description);
}

template <class T>
HRESULT Put(T value, T* out) {
    if (!out) return win::E_POINTER;
    *out = value;
    return win::S_OK;
}

HRESULT PutText(const std::string& text, BSTR* out) {
    if (!out) return win::E_POINTER;
    *out = plat::BstrFromText(text);
    return win::S_OK;
}

// Hands a new object (one reference) out as interface I.
template <class I, class T>
HRESULT Give(T* object, I** out) {
    if (!out) {
        object->Release();
        return win::E_POINTER;
    }
    *out = static_cast<I*>(object);
    return win::S_OK;
}

template <class... Is>
class Object : public plat::ComObject<Is...> {
protected:
    Object() { ++g_objects; }
    ~Object() override { --g_objects; }
};

std::vector<int> IdsOf(const win::VARIANT& ids) {
    std::vector<int> out;
    if (ids.vt != (win::VT_ARRAY | win::VT_I4) || !ids.parray || win::SafeArrayGetDim(ids.parray) != 1) return out;
    win::LONG lo = 0, hi = -1;
    win::SafeArrayGetLBound(ids.parray, 1, &lo);
    win::SafeArrayGetUBound(ids.parray, 1, &hi);
    for (win::LONG i = lo; i <= hi; ++i) {
        win::LONG v = 0;
        if (win::SafeArrayGetElement(ids.parray, &i, &v) == win::S_OK) out.push_back(v);
    }
    return out;
}

// ---- Catalogue ----

class FilterField final : public Object<IFilterField> {
public:
    explicit FilterField(store::Field f) : f_(std::move(f)) {}
    HRESULT get_Name(BSTR* v) override { return PutText(f_.name, v); }
    HRESULT get_Label(BSTR* v) override { return PutText(f_.label, v); }
    HRESULT get_Id(LONG* v) override { return Put<LONG>(f_.kind, v); }
    HRESULT get_Flags(LONG* v) override { return Put<LONG>(f_.flags, v); }
    HRESULT get_Type(LONG* v) override { return Put<LONG>(f_.type, v); }

private:
    store::Field f_;
};

// A list of items made on demand from a snapshot.
template <class List, class Item, class Data, class Made>
class Collection final : public Object<List> {
public:
    explicit Collection(std::vector<Data> items) : items_(std::move(items)) {}
    HRESULT get_Count(LONG* v) override { return Put<LONG>(static_cast<LONG>(items_.size()), v); }
    HRESULT get_Item(LONG index, Item** out) override {
        if (index < 0 || static_cast<size_t>(index) >= items_.size()) return Fail(win::E_INVALIDARG, "No such item.");
        return Give(new Made(items_[index]), out);
    }

private:
    std::vector<Data> items_;
};

class ApplicationInfo final : public Object<IApplicationInfo> {
public:
    explicit ApplicationInfo(store::Application a) : a_(std::move(a)) {}
    HRESULT get_Id(LONG* v) override { return Put<LONG>(a_.id, v); }
    HRESULT get_Type(LONG* v) override { return Put<LONG>(a_.type, v); }
    HRESULT get_Flags(LONG* v) override { return Put<LONG>(a_.flags, v); }
    HRESULT get_Name(BSTR* v) override { return PutText(a_.name, v); }
    HRESULT get_IconFile(BSTR* v) override { return PutText(a_.iconFile, v); }

private:
    store::Application a_;
};

using ApplicationList = Collection<IApplicationList, IApplicationInfo, store::Application, ApplicationInfo>;
using FilterFieldList = Collection<IFilterFieldList, IFilterField, store::Field, FilterField>;

class TranslatorInfo final : public Object<ITranslatorInfo> {
public:
    explicit TranslatorInfo(store::Translator t) : t_(std::move(t)) {}
    HRESULT get_Id(LONG* v) override { return Put<LONG>(t_.id, v); }
    HRESULT get_Name(BSTR* v) override { return PutText(t_.name, v); }
    HRESULT get_Type(LONG* v) override { return Put<LONG>(t_.type, v); }
    HRESULT get_Flags(LONG* v) override { return Put<LONG>(t_.flags, v); }
    HRESULT get_Description(BSTR* v) override { return PutText(t_.description, v); }
    HRESULT get_IconFile(BSTR* v) override { return PutText(t_.iconFile, v); }
    HRESULT get_Applications(IApplicationList** out) override { return Give(new ApplicationList(t_.apps), out); }

private:
    store::Translator t_;
};

using TranslatorList = Collection<ITranslatorList, ITranslatorInfo, store::Translator, TranslatorInfo>;

// ---- Profiles and contracts ----

struct ContractState;

// A profile as its objects share it; one that is not stored yet keeps its
// saved contracts until it is.
struct ProfileState {
    store::ProfileData data;
    bool stored = false;
    std::vector<std::shared_ptr<ContractState>> pending;
};

struct ContractState {
    store::ContractData data;
    std::shared_ptr<ProfileState> profile;  // set while the profile is not stored
};

class Contract final : public Object<IContract> {
public:
    explicit Contract(std::shared_ptr<ContractState> s) : s_(std::move(s)) {}
    HRESULT get_Id(LONG* v) override { return Put<LONG>(s_->data.id, v); }
    HRESULT get_AnchorApplicationId(LONG* v) override { return Put<LONG>(s_->data.anchorAppId, v); }
    HRESULT get_PartnerApplicationId(LONG* v) override { return Put<LONG>(s_->data.partnerAppId, v); }
    HRESULT get_AnchorTranslatorId(LONG* v) override { return Put<LONG>(TranslatorOf(s_->data.anchorAppId), v); }
    HRESULT get_PartnerTranslatorId(LONG* v) override { return Put<LONG>(TranslatorOf(s_->data.partnerAppId), v); }
    HRESULT get_AnchorLocation(BSTR* v) override { return PutText(s_->data.anchorLocation, v); }
    HRESULT get_PartnerLocation(BSTR* v) override { return PutText(s_->data.partnerLocation, v); }
    HRESULT get_State(LONG* v) override { return Put<LONG>(s_->data.state, v); }
    HRESULT Save() override {
        if (s_->data.id == 0 && (s_->data.id = store::NextContractId()) == 0)
            return Fail(win::E_FAIL, "The contract cannot be stored.");
        if (s_->profile && !s_->profile->stored) return win::S_OK;  // stored with its profile
        if (s_->profile) s_->data.profileId = s_->profile->data.id;
        return store::WriteContract(s_->data) ? win::S_OK : Fail(win::E_FAIL, "The contract cannot be stored.");
    }
    HRESULT Delete() override {
        if (s_->profile && !s_->profile->stored) {
            auto& p = s_->profile->pending;
            std::erase(p, s_);
            return win::S_OK;
        }
        return store::DeleteContract(s_->data.profileId, s_->data.id) ? win::S_OK
                                                                       : Fail(win::E_FAIL, "No such contract.");
    }

private:
    static int TranslatorOf(int appId) {
        store::Translator t;
        return store::FindApplication(appId, &t, nullptr) ? t.id : 0;
    }
    std::shared_ptr<ContractState> s_;
};

class ContractList final : public Object<IContractList> {
public:
    explicit ContractList(std::shared_ptr<ProfileState> p) : p_(std::move(p)) {
        if (!p_->stored) {
            items_ = p_->pending;
            return;
        }
        for (int id : store::ContractIds(p_->data.id)) {
            auto s = std::make_shared<ContractState>();
            if (store::ReadContract(p_->data.id, id, &s->data)) items_.push_back(s);
        }
    }
    HRESULT get_Count(LONG* v) override { return Put<LONG>(static_cast<LONG>(items_.size()), v); }
    HRESULT get_Item(LONG index, IContract** out) override {
        if (index < 0 || static_cast<size_t>(index) >= items_.size()) return Fail(win::E_INVALIDARG, "No such contract.");
        return Give(new Contract(items_[index]), out);
    }
    HRESULT Add(LONG anchorAppId, LONG partnerAppId, LONG kind, BSTR mappingFile, IContract** out) override {
        if (!store::FindApplication(anchorAppId, nullptr, nullptr) ||
            !store::FindApplication(partnerAppId, nullptr, nullptr))
            return Fail(win::E_INVALIDARG, "The contract names an application the server does not know.");
        auto s = std::make_shared<ContractState>();
        s->data.profileId = p_->data.id;
        s->data.anchorAppId = anchorAppId;
        s->data.partnerAppId = partnerAppId;
        s->data.kind = kind;
        s->data.mappingFile = plat::TextFromBstr(mappingFile);
        s->profile = p_;
        if (!p_->stored) p_->pending.push_back(s);
        items_.push_back(s);
        return Give(new Contract(s), out);
    }
    HRESULT get_ItemById(LONG id, IContract** out) override {
        for (const auto& s : items_) {
            if (s->data.id == id && id != 0) return Give(new Contract(s), out);
        }
        return Fail(win::E_INVALIDARG, "No contract has the id " + std::to_string(id) + ".");
    }

private:
    std::shared_ptr<ProfileState> p_;
    std::vector<std::shared_ptr<ContractState>> items_;
};

class Profile final : public Object<IProfile> {
public:
    explicit Profile(std::shared_ptr<ProfileState> s) : s_(std::move(s)) {}
    HRESULT get_Id(LONG* v) override { return Put<LONG>(s_->data.id, v); }
    HRESULT get_Name(BSTR* v) override { return PutText(s_->data.name, v); }
    HRESULT put_Name(BSTR name) override {
        s_->data.name = plat::TextFromBstr(name);
        return win::S_OK;
    }
    HRESULT get_Settings(BSTR* v) override { return PutText(s_->data.settings, v); }
    HRESULT put_Settings(BSTR text) override {
        s_->data.settings = plat::TextFromBstr(text);
        return win::S_OK;
    }
    HRESULT get_Contracts(IContractList** out) override { return Give(new ContractList(s_), out); }
    HRESULT Save() override {
        if (!store::WriteProfile(s_->data)) return Fail(win::E_FAIL, "The profile cannot be stored.");
        g_currentProfile = s_->data.id;
        if (!s_->stored) {
            s_->stored = true;
            for (auto& c : s_->pending) {
                c->data.profileId = s_->data.id;
                if (c->data.id != 0 && !store::WriteContract(c->data))
                    return Fail(win::E_FAIL, "A contract of the profile cannot be stored.");
            }
            s_->pending.clear();
        }
        return win::S_OK;
    }
    HRESULT Delete() override {
        if (!s_->stored) return win::S_OK;
        return store::DeleteProfile(s_->data.id) ? win::S_OK : Fail(win::E_FAIL, "No such profile.");
    }

private:
    std::shared_ptr<ProfileState> s_;
};

std::shared_ptr<ProfileState> StoredProfile(int id) {
    auto s = std::make_shared<ProfileState>();
    if (!store::ReadProfile(id, &s->data)) return nullptr;
    s->stored = true;
    return s;
}

class ProfileList final : public Object<IProfileList> {
public:
    ProfileList() : ids_(store::ProfileIds()) {}
    HRESULT get_Count(LONG* v) override { return Put<LONG>(static_cast<LONG>(ids_.size()), v); }
    HRESULT get_Item(LONG index, IProfile** out) override {
        auto s = index >= 0 && static_cast<size_t>(index) < ids_.size() ? StoredProfile(ids_[index]) : nullptr;
        if (!s) return Fail(win::E_INVALIDARG, "No such profile.");
        return Give(new Profile(s), out);
    }
    HRESULT Add(BSTR name, LONG, IProfile** out) override {
        auto s = std::make_shared<ProfileState>();
        s->data.name = plat::TextFromBstr(name);
        return Give(new Profile(s), out);
    }
    HRESULT get_ItemById(LONG id, IProfile** out) override {
        auto s = StoredProfile(id);
        if (!s) return Fail(win::E_INVALIDARG, "No profile has the id " + std::to_string(id) + ".");
        g_currentProfile = id;
        return Give(new Profile(s), out);
    }

private:
    std::vector<int> ids_;
};

class ProfileStore final : public Object<IProfileStore> {
public:
    HRESULT get_Profiles(IProfileList** out) override { return Give(new ProfileList, out); }
};

// ---- What one server holds ----

struct ServerState {
    std::string clientName, language, displayName = "Quen Sync";
    win::HWND owner = nullptr;
    std::string mapConstPath, mapRulesPath;
    std::string animation[4];  // by kind: 1 export, 2 import, 3 synchronise
    int animationKind = 3;
    std::string statusText;
    std::unique_ptr<plat::ui::Dialog> progress;
    bool shutDown = false;
    // The client asked for the progress window; while the engine's run
    // shows a progress window of its own, that one stands for the run and
    // the server's waits hidden.
    bool progressWanted = false, engineShowsProgress = false;

    void WantProgress(bool want) {
        progressWanted = want;
        if (want && !engineShowsProgress)
            ShowProgress();
        else
            HideProgress();
    }
    void EngineProgress(bool shown) {
        engineShowsProgress = shown;
        WantProgress(progressWanted);
    }

    void ShowProgress() {
        if (progress) return;
        plat::ui::DialogTemplate t;
        t.id = kProgressDialog;
        t.caption = displayName;
        t.cx = 220;
        t.cy = 80;
        t.controls.push_back({plat::ui::ControlKind::Animation, kAnimation, "", {10, 8, 200, 40}});
        t.controls.push_back({plat::ui::ControlKind::Static, kStatusLine, statusText, {10, 55, 200, 12}});
        progress = std::make_unique<plat::ui::Dialog>(t);
        if (!progress->Create(owner)) {
            progress.reset();
            return;
        }
        const std::string& file = animation[animationKind >= 1 && animationKind <= 3 ? animationKind : 3];
        if (!file.empty() && progress->OpenAnimation(kAnimation, file)) progress->PlayAnimation(kAnimation);
    }
    void HideProgress() {
        if (!progress) return;
        progress->Destroy();
        progress.reset();
    }
};

// Per contract and application: the filters a client set.
struct FilterTarget {
    std::shared_ptr<std::map<std::pair<int, int>, Filters>> filters;
    int contractId = 0, appId = 0;
};

class FilterRef final : public Object<win::IUnknown> {};

class RecordFilter final : public Object<IRecordFilter> {
public:
    explicit RecordFilter(FilterTarget t) : t_(std::move(t)), fields_(store::LoadFields(t_.appId)) {}
    HRESULT SetDateFilter(BSTR fieldId, win::DATE from, win::DATE to, LONG number, win::IUnknown** out) override {
        const std::string id = plat::TextFromBstr(fieldId);
        if (!Offers(id, kFieldDate)) return NotApplicable(id);
        Mine().date.push_back({id, from, to, number});
        return Give(new FilterRef, out);
    }
    HRESULT SetTextFilter(BSTR fieldId, BSTR text, LONG number, win::IUnknown** out) override {
        const std::string id = plat::TextFromBstr(fieldId);
        if (!Offers(id, kFieldText)) return NotApplicable(id);
        Mine().text.push_back({id, plat::TextFromBstr(text), number});
        return Give(new FilterRef, out);
    }
    HRESULT SetBoolFilter(BSTR fieldId, LONG number, win::IUnknown** out) override {
        const std::string id = plat::TextFromBstr(fieldId);
        if (!Offers(id, kFieldBool)) return NotApplicable(id);
        Mine().boolean.push_back({id, number});
        return Give(new FilterRef, out);
    }

private:
    bool Offers(const std::string& id, int kind) const {
        for (const auto& f : fields_) {
            if (f.kind == kind && f.name == id) return true;
        }
        return false;
    }
    HRESULT NotApplicable(const std::string& id) {
        return Fail(MakeError(kErrorNotApplicable), "The field \"" + id + "\" cannot filter this application.");
    }
    Filters& Mine() { return (*t_.filters)[{t_.contractId, t_.appId}]; }
    FilterTarget t_;
    std::vector<store::Field> fields_;
};

class Progress final : public Object<ISyncProgress> {
public:
    explicit Progress(std::shared_ptr<ServerState> s) : s_(std::move(s)) {}
    HRESULT put_ExportAnimation(BSTR path) override { return Keep(1, path); }
    HRESULT put_ImportAnimation(BSTR path) override { return Keep(2, path); }
    HRESULT put_SyncAnimation(BSTR path) override { return Keep(3, path); }
    HRESULT put_AnimationKind(LONG kind) override {
        if (kind < 1 || kind > 3) return Fail(win::E_INVALIDARG, "No such animation.");
        s_->animationKind = kind;
        return win::S_OK;
    }
    HRESULT Show(LONG, LONG) override {
        s_->WantProgress(true);
        return win::S_OK;
    }
    HRESULT Hide() override {
        s_->WantProgress(false);
        return win::S_OK;
    }
    HRESULT put_StatusText(BSTR text) override {
        s_->statusText = plat::TextFromBstr(text);
        if (s_->progress) s_->progress->SetItemText(kStatusLine, s_->statusText);
        return win::S_OK;
    }

private:
    HRESULT Keep(int kind, BSTR path) {
        s_->animation[kind] = plat::TextFromBstr(path);
        return win::S_OK;
    }
    std::shared_ptr<ServerState> s_;
};

class SyncEngineObject final : public Object<ISyncEngine> {
public:
    explicit SyncEngineObject(std::shared_ptr<ServerState> s) : s_(std::move(s)) {}
    ~SyncEngineObject() override { EndRun(false); }

    HRESULT Open() override {
        open_ = true;
        return win::S_OK;
    }
    HRESULT Close() override {
        const bool save = finished_;
        const EngineStatus status = EndRun(save);
        open_ = false;
        return status.Ok() ? win::S_OK : Fail(status);
    }
    HRESULT put_BothModifiedAction(LONG a) override { return SetAction(&Actions::bothModified, a, {2, 128, 64, 1}); }
    HRESULT put_HandheldModifiedPcDeletedAction(LONG a) override {
        return SetAction(&Actions::handheldModifiedPcDeleted, a, {8, 16, 1});
    }
    HRESULT put_HandheldDeletedPcModifiedAction(LONG a) override {
        return SetAction(&Actions::handheldDeletedPcModified, a, {4, 32, 1});
    }
    HRESULT SetOverwriteMode(LONG contractId, LONG mode) override {
        if (mode != 1 && mode != 2) return Fail(win::E_INVALIDARG, "No such overwrite mode.");
        overwrite_[contractId] = mode;
        return win::S_OK;
    }
    HRESULT GetMachineId(LONG translatorId, BSTR* out) override {
        store::Translator t;
        if (!store::FindTranslator(translatorId, &t)) return Fail(win::E_INVALIDARG, "No such translator.");
        std::string id;
        const EngineStatus status = TheEngine().MachineId(translatorId, t.name, &id);
        if (!status.Ok()) return Fail(status);
        return PutText(id, out);
    }
    HRESULT GetFilterFields(LONG appId, LONG, IFilterFieldList** out) override {
        return Give(new FilterFieldList(store::LoadFields(appId)), out);
    }
    HRESULT GetRecordFilter(LONG appId, LONG contractId, IRecordFilter** out) override {
        store::ContractData c;
        if (!store::FindContract(contractId, &c) || (c.anchorAppId != appId && c.partnerAppId != appId))
            return Fail(win::E_INVALIDARG, "The application is not part of the contract.");
        (*filters_)[{contractId, appId}] = Filters{};  // a client sets the whole set anew
        return Give(new RecordFilter({filters_, contractId, appId}), out);
    }
    HRESULT ForceFullSync(LONG contractId) override {
        fullSync_.insert(contractId);
        return win::S_OK;
    }
    HRESULT AddContract(LONG contractId) override {
        if (!open_) return Fail(win::E_UNEXPECTED, "The engine is not open.");
        store::ContractData c;
        if (!store::FindContract(contractId, &c)) return Fail(win::E_INVALIDARG, "No such contract.");
        added_[contractId] = c;
        g_currentProfile = c.profileId;
        return win::S_OK;
    }
    HRESULT TransferContract(LONG contractId, LONG direction, LONG* flags) override {
        Pair pair;
        if (HRESULT hr = Step(contractId, direction == 0 ? 2 : 3, &pair); hr != win::S_OK) return hr;
        int f = 0;
        const EngineStatus status = TheEngine().Transfer(pair, direction, &f);
        return status.Ok() ? Put<LONG>(f, flags) : Fail(status);
    }
    HRESULT EndContractTransfer(LONG contractId, LONG direction) override {
        Pair pair;
        if (HRESULT hr = Step(contractId, direction == 0 ? 2 : 3, &pair); hr != win::S_OK) return hr;
        const EngineStatus status = TheEngine().EndTransfer(pair, direction);
        if (!status.Ok()) return Fail(status);
        finished_ = true;
        return win::S_OK;
    }
    HRESULT PrepareContract(LONG contractId, LONG* flags) override {
        Pair pair;
        if (HRESULT hr = Step(contractId, 1, &pair); hr != win::S_OK) return hr;
        int f = 0;
        const EngineStatus status = TheEngine().Prepare(pair, actions_, &f);
        return status.Ok() ? Put<LONG>(f, flags) : Fail(status);
    }
    HRESULT ApplyContract(LONG contractId, LONG* flags) override {
        Pair pair;
        if (HRESULT hr = Step(contractId, 1, &pair); hr != win::S_OK) return hr;
        int f = 0;
        const EngineStatus status = TheEngine().Apply(pair, &f);
        return status.Ok() ? Put<LONG>(f, flags) : Fail(status);
    }
    HRESULT FinishContract(LONG contractId) override {
        Pair pair;
        if (HRESULT hr = Step(contractId, 1, &pair); hr != win::S_OK) return hr;
        const EngineStatus status = TheEngine().Finish(pair);
        if (!status.Ok()) return Fail(status);
        finished_ = true;
        return win::S_OK;
    }
    HRESULT EditFieldMapping(LONG contractId, LONG, LONG, LONG, LONG flag, LONG) override {
        return MappingEditor(contractId, flag);
    }
    HRESULT ResolveConflicts(const win::VARIANT& ids, LONG owner, LONG* result) override {
        return DecisionDialog(Listing::Conflicts, ids, owner, result);
    }
    HRESULT ConfirmDeletions(const win::VARIANT& ids, LONG owner, LONG* result) override {
        return DecisionDialog(Listing::Deletions, ids, owner, result);
    }
    HRESULT ShowTransferResults(const win::VARIANT& ids, LONG owner, LONG* result) override {
        return StepDialog(kResultsDialog, "Transfer results", Listing::Results, ids, owner, result);
    }
    HRESULT ChooseDataLocation(LONG appId, LONG contractId, LONG, LONG, BSTR, BSTR, BSTR* out) override {
        store::ContractData c;
        std::string* side = nullptr;
        if (HRESULT hr = LocationOf(appId, contractId, &c, &side); hr != win::S_OK) return hr;
        store::Application app;
        store::FindApplication(appId, nullptr, &app);
        const std::string current = side->empty() ? app.defaultLocation : *side;
        const auto chosen = plat::ui::BrowseForFolder(s_->owner, "Data location of " + app.name, current);
        if (!chosen) return win::S_FALSE;
        *side = *chosen;
        if (!store::WriteContract(c)) return Fail(win::E_FAIL, "The contract cannot be stored.");
        return PutText(*chosen, out);
    }
    HRESULT GetDataLocation(LONG appId, LONG contractId, LONG, LONG, BSTR, BSTR, BSTR* out) override {
        store::ContractData c;
        std::string* side = nullptr;
        if (HRESULT hr = LocationOf(appId, contractId, &c, &side); hr != win::S_OK) return hr;
        if (!side->empty()) return PutText(*side, out);
        store::Application app;
        store::FindApplication(appId, nullptr, &app);
        return PutText(app.defaultLocation, out);
    }
    // The translator's settings dialog for its application in the current
    // profile (Cancel: S_FALSE). A translator without one says so.
    HRESULT ShowTranslatorSettings(LONG translatorId, LONG) override {
        store::Translator t;
        if (!store::FindTranslator(translatorId, &t)) return Fail(win::E_INVALIDARG, "No such translator.");
        const std::string module = store::TranslatorText(t.name, "Module");
        if (module.empty())
            return Fail(win::E_FAIL, "The translator \"" + t.name + "\" names no library in the catalogue.");
        store::ContractData c;
        if (!ContractOf(t, &c))
            return Fail(win::E_FAIL, "No profile uses " + Described(t) + ": its settings belong to an application "
                                     "of a profile.");
        const bool anchor = std::any_of(t.apps.begin(), t.apps.end(),
                                        [&](const store::Application& a) { return a.id == c.anchorAppId; });
        const int appId = anchor ? c.anchorAppId : c.partnerAppId, linked = anchor ? c.partnerAppId : c.anchorAppId;
        store::Application app;
        store::FindApplication(appId, nullptr, &app);
        const EngineStatus status = TheEngine().TranslatorSettings(module, appId, linked, app.key, app.type, anchor);
        if (status.hr == win::E_NOTIMPL)
            return Fail(win::E_FAIL, Capitalised(Described(t)) + " has no settings dialog for " + app.name + ".");
        if (!status.Ok()) return Fail(status);
        return status.hr;
    }
    HRESULT put_MapConstPath(BSTR path) override {
        s_->mapConstPath = plat::TextFromBstr(path);
        return win::S_OK;
    }
    HRESULT put_MapRulesPath(BSTR path) override {
        s_->mapRulesPath = plat::TextFromBstr(path);
        return win::S_OK;
    }
    HRESULT EditFieldMapping(LONG contractId, LONG, LONG, LONG, LONG flag, LONG, BSTR, LONG, LONG, LONG) override {
        return MappingEditor(contractId, flag);
    }
    HRESULT ResolveConflicts(const win::VARIANT& ids, LONG owner, BSTR, LONG, LONG* result) override {
        return ResolveConflicts(ids, owner, result);
    }
    HRESULT ConfirmDeletions(const win::VARIANT& ids, LONG owner, BSTR, LONG, LONG* result) override {
        return ConfirmDeletions(ids, owner, result);
    }
    HRESULT ShowTransferResults(const win::VARIANT& ids, LONG owner, BSTR, LONG, LONG* result) override {
        return ShowTransferResults(ids, owner, result);
    }

private:
    HRESULT SetAction(int Actions::*field, LONG action, std::initializer_list<int> allowed) {
        for (int a : allowed) {
            if (a == action) {
                actions_.*field = action;
                return win::S_OK;
            }
        }
        return Fail(win::E_INVALIDARG, "No such action.");
    }

    // A contract's pair as it is stored, without the run's settings.
    static Pair PairOf(const store::ContractData& c) {
        Pair pair;
        pair.contractId = c.id;
        pair.anchorAppId = c.anchorAppId;
        pair.partnerAppId = c.partnerAppId;
        store::Translator t;
        if (store::FindApplication(c.anchorAppId, &t, nullptr)) pair.anchorTranslatorId = t.id;
        if (store::FindApplication(c.partnerAppId, &t, nullptr)) pair.partnerTranslatorId = t.id;
        pair.anchorLocation = c.anchorLocation;
        pair.partnerLocation = c.partnerLocation;
        pair.mappingFile = c.mappingFile;
        return pair;
    }

    // The field mapping editor for a contract: what the user keeps on OK
    // is the engine's mapping of the pair from then on. flag 0: an import.
    HRESULT MappingEditor(LONG contractId, LONG flag) {
        store::ContractData c;
        if (!store::FindContract(contractId, &c)) return Fail(win::E_INVALIDARG, "No such contract.");
        const Pair pair = PairOf(c);
        const int mode = flag == 0 ? 2 : 1;
        FieldMapping before;
        if (const EngineStatus status = TheEngine().LoadMapping(pair, mode, &before); !status.Ok()) return Fail(status);
        FieldMapping after = before;
        if (RunMappingEditor(s_->owner, SidesOf(c.anchorAppId, c.partnerAppId), AppName(c.anchorAppId),
                             AppName(c.partnerAppId), after) != win::IDOK)
            return win::S_FALSE;
        if (after.links == before.links) return win::S_OK;
        if (const EngineStatus status = TheEngine().StoreMapping(pair, mode, before, after); !status.Ok())
            return Fail(status);
        return win::S_OK;
    }

    // The pair of an added contract, with the engine run begun in `mode`.
    HRESULT Step(int contractId, int mode, Pair* pair) {
        if (!open_) return Fail(win::E_UNEXPECTED, "The engine is not open.");
        auto it = added_.find(contractId);
        if (it == added_.end()) return Fail(win::E_INVALIDARG, "The contract was not added to the run.");
        if (runMode_ != 0 && runMode_ != mode) return Fail(win::E_UNEXPECTED, "The run has another transfer mode.");
        if (runMode_ == 0) {
            // The engine's progress window plays the client's animation of
            // the transfer (kinds: 1 export, 2 import, 3 synchronise).
            TheEngine().SetProgressAnimation(s_->animation[mode == 2 ? 2 : mode == 3 ? 1 : 3]);
            const EngineStatus status = TheEngine().Begin(mode);
            if (!status.Ok()) return Fail(status);
            runMode_ = mode;
            s_->EngineProgress(TheEngine().ShowsProgress());
        }
        *pair = PairOf(it->second);
        const store::ContractData& c = it->second;
        if (auto f = filters_->find({contractId, c.anchorAppId}); f != filters_->end()) pair->anchorFilters = f->second;
        if (auto f = filters_->find({contractId, c.partnerAppId}); f != filters_->end()) pair->partnerFilters = f->second;
        pair->fullSync = fullSync_.count(contractId) != 0;
        if (auto o = overwrite_.find(contractId); o != overwrite_.end()) pair->overwriteMode = o->second;
        return win::S_OK;
    }

    HRESULT StepDialog(int dialogId, const char* caption, Listing what, const win::VARIANT& ids, LONG owner,
                       LONG* result) {
        if (!result) return win::E_POINTER;
        plat::ui::DialogTemplate t;
        t.id = dialogId;
        t.caption = caption;
        t.cx = 260;
        t.cy = 160;
        t.controls.push_back({plat::ui::ControlKind::ListView, kRows, "", {8, 8, 244, 120}});
        t.controls.push_back({plat::ui::ControlKind::DefaultButton, win::IDOK, "OK", {140, 136, 50, 14}});
        t.controls.push_back({plat::ui::ControlKind::Button, win::IDCANCEL, "Cancel", {200, 136, 50, 14}});
        // The results only tell: closing their list goes on with the run,
        // as OK does; closing a list of choices is a cancel.
        class ResultsList final : public plat::ui::Dialog {
        public:
            using plat::ui::Dialog::Dialog;

        protected:
            void OnClose() override { OnOK(); }
        };
        std::unique_ptr<plat::ui::Dialog> shown = what == Listing::Results ? std::make_unique<ResultsList>(t)
                                                                           : std::make_unique<plat::ui::Dialog>(t);
        plat::ui::Dialog& dialog = *shown;
        dialog.InsertColumn(kRows, 0, "Entry", 400);
        // Without windows the results are written out, as the run's messages are.
        const char* echo = std::getenv("QS_UI_ECHO");
        const bool written = what == Listing::Results && plat::ui::BackendName() == "headless" && echo && *echo;
        for (int id : IdsOf(ids)) {
            Pair pair;
            if (HRESULT hr = Step(id, runMode_ ? runMode_ : 1, &pair); hr != win::S_OK) return hr;
            for (const auto& line : TheEngine().List(pair, what)) {
                dialog.InsertRow(kRows, 1 << 30, line);
                if (written)
                    std::fprintf(stderr, "[%s] %s\n", plat::ConsoleText(caption).c_str(),
                                 plat::ConsoleText(line).c_str());
            }
        }
        const int answer = dialog.DoModal(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(owner)));
        *result = answer == win::IDOK ? 1 : 0;
        return win::S_OK;
    }

    // The records of the contracts to decide on, each with its action,
    // written back into the engine's rows when the user presses OK.
    HRESULT DecisionDialog(Listing what, const win::VARIANT& ids, LONG owner, LONG* result) {
        if (!result) return win::E_POINTER;
        std::vector<std::pair<Pair, size_t>> pairs;  // each pair and where its rows begin
        std::vector<DecisionRow> rows;
        for (int id : IdsOf(ids)) {
            Pair pair;
            if (HRESULT hr = Step(id, runMode_ ? runMode_ : 1, &pair); hr != win::S_OK) return hr;
            pairs.emplace_back(pair, rows.size());
            const Sides sides = SidesOf(pair.anchorAppId, pair.partnerAppId);
            for (const Decision& d : TheEngine().Decisions(pair, what)) {
                const bool anchor = d.appId == pair.anchorAppId;
                rows.push_back({d, AppName(d.appId), AppName(d.otherAppId), anchor ? sides.anchor : sides.partner,
                                anchor ? sides.partner : sides.anchor});
            }
        }
        const std::vector<DecisionRow> before = rows;
        const int answer = RunDecisions(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(owner)), what, rows);
        *result = answer == win::IDOK ? 1 : 0;
        if (answer != win::IDOK) return win::S_OK;
        for (size_t p = 0; p < pairs.size(); ++p) {
            const size_t end = p + 1 < pairs.size() ? pairs[p + 1].second : rows.size();
            std::vector<Decision> chosen;
            for (size_t i = pairs[p].second; i < end; ++i)
                if (rows[i].decision.action != before[i].decision.action) chosen.push_back(rows[i].decision);
            if (chosen.empty()) continue;
            if (const EngineStatus status = TheEngine().Decide(pairs[p].first, what, chosen); !status.Ok())
                return Fail(status);
        }
        return win::S_OK;
    }

    static std::string Capitalised(std::string text) {
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text;
    }

    static std::string Described(const store::Translator& t) {
        return t.description.empty() ? "the translator \"" + t.name + "\"" : t.description;
    }

    // The first contract of the current profile (else of the first profile
    // that has one) with an application of the translator.
    static bool ContractOf(const store::Translator& t, store::ContractData* out) {
        auto find = [&](int profileId) {
            for (int id : store::ContractIds(profileId)) {
                store::ContractData c;
                if (!store::ReadContract(profileId, id, &c)) continue;
                for (const store::Application& a : t.apps)
                    if (a.id == c.anchorAppId || a.id == c.partnerAppId) {
                        *out = c;
                        return true;
                    }
            }
            return false;
        };
        if (const int current = g_currentProfile.load(); current != 0 && find(current)) return true;
        for (int profileId : store::ProfileIds())
            if (find(profileId)) return true;
        return false;
    }

    // The sides as the client names them (its columns of a profile's
    // pairs): the translators' descriptions, else the sides' roles.
    static Sides SidesOf(int anchorAppId, int partnerAppId) {
        store::Translator anchor, partner;
        Sides sides;
        if (store::FindApplication(anchorAppId, &anchor, nullptr)) sides.anchor = anchor.description;
        if (store::FindApplication(partnerAppId, &partner, nullptr)) sides.partner = partner.description;
        if (sides.anchor.empty() || sides.partner.empty() || sides.anchor == sides.partner) sides = {"Hand-held", "PC"};
        return sides;
    }

    static std::string AppName(int appId) {
        store::Application app;
        if (store::FindApplication(appId, nullptr, &app) && !app.name.empty()) return app.name;
        return "Application " + std::to_string(appId);
    }

    HRESULT LocationOf(LONG appId, LONG contractId, store::ContractData* c, std::string** side) {
        if (!store::FindContract(contractId, c)) return Fail(win::E_INVALIDARG, "No such contract.");
        g_currentProfile = c->profileId;
        if (c->anchorAppId == appId) {
            *side = &c->anchorLocation;
        } else if (c->partnerAppId == appId) {
            *side = &c->partnerLocation;
        } else {
            return Fail(win::E_INVALIDARG, "The application is not part of the contract.");
        }
        return win::S_OK;
    }

    EngineStatus EndRun(bool save) {
        EngineStatus status;
        if (runMode_ != 0) {
            status = TheEngine().End(save);
            s_->EngineProgress(false);
        }
        runMode_ = 0;
        finished_ = false;
        added_.clear();
        return status;
    }

    std::shared_ptr<ServerState> s_;
    bool open_ = false, finished_ = false;
    int runMode_ = 0;
    Actions actions_;
    std::map<int, int> overwrite_;
    std::set<int> fullSync_;
    std::map<int, store::ContractData> added_;
    std::shared_ptr<std::map<std::pair<int, int>, Filters>> filters_ =
        std::make_shared<std::map<std::pair<int, int>, Filters>>();
};

class SyncServer final : public Object<ISyncServer> {
public:
    SyncServer()
        : s_(std::make_shared<ServerState>()), engine_(new SyncEngineObject(s_)), progress_(new Progress(s_)) {}
    ~SyncServer() override {
        s_->HideProgress();
        progress_->Release();
        engine_->Release();
    }
    HRESULT get_MajorVersion(LONG* v) override { return Put(kMajorVersion, v); }
    HRESULT get_MinorVersion(LONG* v) override { return Put(kMinorVersion, v); }
    HRESULT get_DisplayName(BSTR* v) override { return PutText(s_->displayName, v); }
    HRESULT put_DisplayName(BSTR name) override {
        s_->displayName = plat::TextFromBstr(name);
        return win::S_OK;
    }
    HRESULT put_ParentWindow(LONG hwnd) override {
        s_->owner = reinterpret_cast<win::HWND>(static_cast<uintptr_t>(static_cast<win::DWORD>(hwnd)));
        return win::S_OK;
    }
    HRESULT InitializeClient(BSTR clientName, BSTR, BSTR, BSTR language) override {
        s_->clientName = plat::TextFromBstr(clientName);
        s_->language = plat::TextFromBstr(language);
        return win::S_OK;
    }
    HRESULT Shutdown() override {
        s_->HideProgress();
        s_->shutDown = true;
        return win::S_OK;
    }
    HRESULT get_ProfileStore(IProfileStore** out) override { return Give(new ProfileStore, out); }
    HRESULT get_Engine(ISyncEngine** out) override {
        if (!out) return win::E_POINTER;
        engine_->AddRef();
        *out = engine_;
        return win::S_OK;
    }
    HRESULT get_Translators(ITranslatorList** out) override {
        return Give(new TranslatorList(store::LoadCatalogue()), out);
    }
    HRESULT get_Progress(ISyncProgress** out) override {
        if (!out) return win::E_POINTER;
        progress_->AddRef();
        *out = progress_;
        return win::S_OK;
    }
    HRESULT WriteLog(LONG, BSTR text) override {
        const std::string file = store::RootText("LogFile");
        if (file.empty()) return win::S_OK;
        FILE* f = std::fopen(file.c_str(), "ab");
        if (!f) return Fail(win::E_FAIL, "The log cannot be written.");
        const std::string line = plat::TextFromBstr(text);
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
        return win::S_OK;
    }

private:
    std::shared_ptr<ServerState> s_;
    SyncEngineObject* engine_;
    Progress* progress_;
};

}  // namespace
}  // namespace quensync

using quensync::g_objects;

extern "C" {

__attribute__((visibility("default"))) win::HRESULT DllGetClassObject(win::REFCLSID clsid, win::REFIID riid,
                                                                       void** object) {
    if (!object) return win::E_POINTER;
    *object = nullptr;
    if (!(clsid == quensync::kClsid)) return win::CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new plat::ClassFactory<quensync::SyncServer>;
    const win::HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) win::HRESULT DllRegisterServer() {
    return plat::RegisterServer(quensync::kProgId, quensync::kClsid, "Quen Sync Server",
                                reinterpret_cast<const void*>(&DllRegisterServer));
}

__attribute__((visibility("default"))) win::HRESULT DllUnregisterServer() {
    return plat::UnregisterServer(quensync::kProgId, quensync::kClsid);
}

// S_OK once every object of the library has been released.
__attribute__((visibility("default"))) win::HRESULT DllCanUnloadNow() {
    return g_objects.load() == 0 ? win::S_OK : win::S_FALSE;
}

__attribute__((visibility("default"))) void QuenSyncUseEngine(quensync::Engine* engine) {
    quensync::g_engine.store(engine);
}

}  // extern "C"
