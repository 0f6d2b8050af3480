// The profiles and their contracts as the client reads and changes them
// (profile_objects.h). Invariant: a contract saved on a profile that is
// not stored yet waits with that profile and is written when the profile
// is saved; on a stored profile, Save writes the contract at once.
#include "profile_objects.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store.h"

namespace quensync {
namespace {

struct ContractState;

// A profile as its objects share it; one that is not stored yet keeps its
// saved contracts until it is.
struct ProfileState {
    store::ProfileData data;
    bool stored = false;
    // Holds each contract from Add on, saved or not; an id other than 0 marks the ones whose Save
    // was called.
    std::vector<std::shared_ptr<ContractState>> pending;
};

// Shared by the Contract objects made for it, so an id that Save assigns through one of them shows
// in the others.
struct ContractState {
    store::ContractData data;
    std::shared_ptr<ProfileState> profile;  // set while the profile is not stored
};

// A thin handle: the getters read the shared state, and only Save and Delete reach the store for
// the contract itself.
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
    // Gives the contract an id first, even when nothing is written yet, because Profile::Save
    // skips waiting contracts whose id is still 0. A contract that already has an id keeps it.
    HRESULT Save() override {
        if (s_->data.id == 0 && (s_->data.id = store::NextContractId()) == 0)
            return Fail(win::E_FAIL, "The contract cannot be stored.");
        if (s_->profile && !s_->profile->stored) return win::S_OK;  // stored with its profile
        // Add copied the profile's id when the contract was made, perhaps before the profile was
        // stored, so it is taken again here.
        if (s_->profile) s_->data.profileId = s_->profile->data.id;
        return store::WriteContract(s_->data) ? win::S_OK : Fail(win::E_FAIL, "The contract cannot be stored.");
    }
    HRESULT Delete() override {
        // A waiting contract has nothing in the store; dropping it from pending is enough to keep
        // Profile::Save from writing it.
        if (s_->profile && !s_->profile->stored) {
            auto& p = s_->profile->pending;
            std::erase(p, s_);
            return win::S_OK;
        }
        return store::DeleteContract(s_->data.profileId, s_->data.id) ? win::S_OK
                                                                       : Fail(win::E_FAIL, "No such contract.");
    }

private:
    // Looks the application up at each call; 0 stands for an application that is not found.
    static int TranslatorOf(int appId) {
        store::Translator t;
        return store::FindApplication(appId, &t, nullptr) ? t.id : 0;
    }
    std::shared_ptr<ContractState> s_;
};

// The contracts as they stood when the list was made, plus those added through this list. Another
// list made earlier does not see later additions.
class ContractList final : public Object<IContractList> {
public:
    explicit ContractList(std::shared_ptr<ProfileState> p) : p_(std::move(p)) {
        // For a profile not stored yet, the items are the very states in pending, so a Save
        // through this list is what the profile later writes. For a stored profile, each list
        // reads its own copies.
        if (!p_->stored) {
            items_ = p_->pending;
            return;
        }
        for (int id : store::ContractIds(p_->data.id)) {
            auto s = std::make_shared<ContractState>();
            // A contract that cannot be read is left out, so get_Count may be lower than the
            // number of ids in the store.
            if (store::ReadContract(p_->data.id, id, &s->data)) items_.push_back(s);
        }
    }
    HRESULT get_Count(LONG* v) override { return Put<LONG>(static_cast<LONG>(items_.size()), v); }
    HRESULT get_Item(LONG index, IContract** out) override {
        // Indexes start at 0. The negative check has to come before the cast, which would turn -1
        // into a huge value.
        if (index < 0 || static_cast<size_t>(index) >= items_.size()) return Fail(win::E_INVALIDARG, "No such contract.");
        return Give(new Contract(items_[index]), out);
    }
    HRESULT Add(LONG anchorAppId, LONG partnerAppId, LONG kind, BSTR mappingFile, IContract** out) override {
        // Both applications must be known before anything is created, so a refused Add leaves the
        // list and pending as they were.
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
            // Contracts not saved yet all have id 0, so 0 is never a match.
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
    // The profile goes to the store before its contracts, since each contract is written under the
    // profile's id. Contracts are written here only on the first successful save; after that, each
    // Contract::Save writes its own.
    HRESULT Save() override {
        if (!store::WriteProfile(s_->data)) return Fail(win::E_FAIL, "The profile cannot be stored.");
        g_currentProfile = s_->data.id;
        if (!s_->stored) {
            s_->stored = true;
            for (auto& c : s_->pending) {
                c->data.profileId = s_->data.id;
                // A contract with id 0 was added but never saved. It gets the profile's id but is
                // not written; its own Save can still do that later.
                if (c->data.id != 0 && !store::WriteContract(c->data))
                    return Fail(win::E_FAIL, "A contract of the profile cannot be stored.");
            }
            // The waiting contracts and the profile state hold shared pointers to each other;
            // emptying the list breaks that cycle so both can be freed.
            s_->pending.clear();
        }
        return win::S_OK;
    }
    HRESULT Delete() override {
        // A profile that was never stored has nothing to remove, so this succeeds without touching
        // the store.
        if (!s_->stored) return win::S_OK;
        return store::DeleteProfile(s_->data.id) ? win::S_OK : Fail(win::E_FAIL, "No such profile.");
    }

private:
    std::shared_ptr<ProfileState> s_;
};

// Reads a fresh state on each call, so two Profile objects for the same id do not see each other's
// unsaved changes. Null when the profile cannot be read.
std::shared_ptr<ProfileState> StoredProfile(int id) {
    auto s = std::make_shared<ProfileState>();
    if (!store::ReadProfile(id, &s->data)) return nullptr;
    s->stored = true;
    return s;
}

// Takes only the ids when it is made and reads a profile when it is asked for.
class ProfileList final : public Object<IProfileList> {
public:
    ProfileList() : ids_(store::ProfileIds()) {}
    HRESULT get_Count(LONG* v) override { return Put<LONG>(static_cast<LONG>(ids_.size()), v); }
    HRESULT get_Item(LONG index, IProfile** out) override {
        // An index out of range and a profile that can no longer be read both end as null and give
        // the same error.
        auto s = index >= 0 && static_cast<size_t>(index) < ids_.size() ? StoredProfile(ids_[index]) : nullptr;
        if (!s) return Fail(win::E_INVALIDARG, "No such profile.");
        return Give(new Profile(s), out);
    }
    HRESULT Add(BSTR name, LONG, IProfile** out) override {
        // The new profile exists only in memory until its Save, and this list's ids do not grow; a
        // list made after the save reads the ids anew.
        auto s = std::make_shared<ProfileState>();
        s->data.name = plat::TextFromBstr(name);
        return Give(new Profile(s), out);
    }
    HRESULT get_ItemById(LONG id, IProfile** out) override {
        auto s = StoredProfile(id);
        if (!s) return Fail(win::E_INVALIDARG, "No profile has the id " + std::to_string(id) + ".");
        // Fetching by id makes the profile the current one, as Profile::Save does; get_Item leaves
        // the current profile alone.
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

}  // namespace

IProfileStore* NewProfileStore() { return new ProfileStore; }

}  // namespace quensync
