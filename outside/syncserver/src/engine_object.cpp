// The engine object the client runs its transfers through
// (engine_object.h): a run's contracts, their filters and modes, and the
// engine's steps in their order. Invariant: a run begins with the first
// step of an added contract (in that step's mode, which every later step
// of the run must share) and ends, saved only when a contract was
// finished, on Close or when the object goes.
#include "engine_object.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_objects.h"
#include "dialogs.h"
#include "plat/ui.h"
#include "step_dialogs.h"
#include "store.h"

namespace quensync {
namespace {

// Per contract and application: the filters a client set.
struct FilterTarget {
    // Shared with the engine object, so a filter object the client still holds can write here
    // after the engine object is gone. The key is contract id, then application id.
    std::shared_ptr<std::map<std::pair<int, int>, Filters>> filters;
    int contractId = 0, appId = 0;
};

// Stands for a filter just set, to give the client an object back. It has no tie to the filter's
// entry, so releasing it does not remove the filter.
class FilterRef final : public Object<win::IUnknown> {};

// Collects the filters of one application in one contract. Each setter checks that the application
// offers the field for that kind of filter, then appends, so several filters on one field add up
// rather than replace each other. Step copies the collected set into the pair.
class RecordFilter final : public Object<IRecordFilter> {
public:
    // t_ is declared before fields_ and so is initialised first; fields_ depends on that order for
    // the application id. The fields are loaded once and kept for the object's life.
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
    // Kind and name must both match: a date field is refused as a text filter even when its name
    // is right.
    bool Offers(const std::string& id, int kind) const {
        for (const auto& f : fields_) {
            if (f.kind == kind && f.name == id) return true;
        }
        return false;
    }
    HRESULT NotApplicable(const std::string& id) {
        return Fail(MakeError(kErrorNotApplicable), "The field \"" + id + "\" cannot filter this application.");
    }
    // Looked up anew at each call, which creates the entry if needed. Two filter objects for the
    // same contract and application therefore write to the same set.
    Filters& Mine() { return (*t_.filters)[{t_.contractId, t_.appId}]; }
    FilterTarget t_;
    std::vector<store::Field> fields_;
};

// Carries one run at a time. The client opens the object and adds contracts, then takes each
// through its steps: TransferContract and EndContractTransfer for one direction, or
// PrepareContract, ApplyContract and FinishContract for both. Each step goes through Step, which
// begins the engine's run when needed and builds the pair; the last step of a contract goes
// through Written, which decides whether Close will save.
class SyncEngineObject final : public Object<ISyncEngine> {
public:
    explicit SyncEngineObject(std::shared_ptr<ServerState> s) : s_(std::move(s)) {}
    // Releasing the object without Close ends the run unsaved, even if contracts were finished,
    // and drops results not yet shown.
    ~SyncEngineObject() override { EndRun(false); }

    // Only allows contracts to be added; the engine's own run begins later, in Step.
    HRESULT Open() override {
        open_ = true;
        return win::S_OK;
    }
    HRESULT Close() override {
        // Must come before EndRun, which clears the collected lines. It shows what is left when
        // some added contract was never written.
        ShowWritten();
        const bool save = finished_;
        const EngineStatus status = EndRun(save);
        // The object counts as closed even when the engine failed to end the run.
        open_ = false;
        return status.Ok() ? win::S_OK : Fail(status);
    }
    // The numbers match those ActionText puts into words: 2 keeps both versions, 128 and 64 let
    // one side replace the other, 1 leaves both.
    HRESULT put_BothModifiedAction(LONG a) override { return SetAction(&Actions::bothModified, a, {2, 128, 64, 1}); }
    HRESULT put_HandheldModifiedPcDeletedAction(LONG a) override {
        // 8 puts the changed record back on the other side, 16 deletes it as well, 1 leaves both.
        // The setter below has the mirror pair, 4 and 32.
        return SetAction(&Actions::handheldModifiedPcDeleted, a, {8, 16, 1});
    }
    HRESULT put_HandheldDeletedPcModifiedAction(LONG a) override {
        return SetAction(&Actions::handheldDeletedPcModified, a, {4, 32, 1});
    }
    // Kept by contract id without looking the contract up, so it may be set before AddContract.
    // The last mode set wins.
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
        // The application must be one of the contract's two, since Step looks for filters only
        // under those ids.
        if (!store::FindContract(contractId, &c) || (c.anchorAppId != appId && c.partnerAppId != appId))
            return Fail(win::E_INVALIDARG, "The application is not part of the contract.");
        (*filters_)[{contractId, appId}] = Filters{};  // a client sets the whole set anew
        return Give(new RecordFilter({filters_, contractId, appId}), out);
    }
    // May come before AddContract, and repeating it changes nothing. The mark stays after the run
    // ends and holds for later runs of this object.
    HRESULT ForceFullSync(LONG contractId) override {
        fullSync_.insert(contractId);
        return win::S_OK;
    }
    HRESULT AddContract(LONG contractId) override {
        if (!open_) return Fail(win::E_UNEXPECTED, "The engine is not open.");
        store::ContractData c;
        if (!store::FindContract(contractId, &c)) return Fail(win::E_INVALIDARG, "No such contract.");
        // A copy of the contract as stored now, from which Step builds its pairs. Adding the
        // contract again replaces the copy.
        added_[contractId] = c;
        g_currentProfile = c.profileId;
        return win::S_OK;
    }
    HRESULT TransferContract(LONG contractId, LONG direction, LONG* flags) override {
        Pair pair;
        // Direction 0 needs a run in mode 2, any other direction mode 3. After a transfer in
        // direction 0, one in direction 1 is refused until the run is closed and begun anew.
        if (HRESULT hr = Step(contractId, direction == 0 ? 2 : 3, &pair); hr != win::S_OK) return hr;
        int f = 0;
        const EngineStatus status = TheEngine().Transfer(pair, direction, &f);
        return status.Ok() ? Put<LONG>(f, flags) : Fail(status);
    }
    HRESULT EndContractTransfer(LONG contractId, LONG direction) override {
        Pair pair;
        if (HRESULT hr = Step(contractId, direction == 0 ? 2 : 3, &pair); hr != win::S_OK) return hr;
        // The direction must be the one given to TransferContract, or Step refuses the mode before
        // this is reached.
        return Written(contractId, pair, TheEngine().EndTransfer(pair, direction));
    }
    HRESULT PrepareContract(LONG contractId, LONG* flags) override {
        Pair pair;
        if (HRESULT hr = Step(contractId, 1, &pair); hr != win::S_OK) return hr;
        int f = 0;
        // The only place where the actions reach the engine, so the client must set them before
        // preparing a contract.
        const EngineStatus status = TheEngine().Prepare(pair, actions_, &f);
        return status.Ok() ? Put<LONG>(f, flags) : Fail(status);
    }
    // Step checks that the contract was added and that the mode fits, not that it was prepared;
    // keeping that order is up to the client.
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
        return Written(contractId, pair, TheEngine().Finish(pair));
    }
    // Needs neither an open engine nor an added contract; only the contract id and the flag are
    // used.
    HRESULT EditFieldMapping(LONG contractId, LONG, LONG, LONG, LONG flag, LONG) override {
        return MappingEditor(s_->owner, contractId, flag);
    }
    HRESULT ResolveConflicts(const win::VARIANT& ids, LONG owner, LONG* result) override {
        // The dialog gets a function instead of pairs, so each contract passes the same checks as
        // in any other step.
        return DecisionDialog(StepInRun(), Listing::Conflicts, ids, owner, result);
    }
    HRESULT ConfirmDeletions(const win::VARIANT& ids, LONG owner, LONG* result) override {
        return DecisionDialog(StepInRun(), Listing::Deletions, ids, owner, result);
    }
    HRESULT ShowTransferResults(const win::VARIANT& ids, LONG owner, LONG* result) override {
        return StepDialog(StepInRun(), kResultsDialog, "Transfer results", Listing::Results, ids, owner, result);
    }
    HRESULT ChooseDataLocation(LONG appId, LONG contractId, LONG, LONG, BSTR, BSTR, BSTR* out) override {
        store::ContractData c;
        std::string* side = nullptr;
        // side points into c, so the assignment below changes the very contract that WriteContract
        // then stores.
        if (HRESULT hr = LocationOf(appId, contractId, &c, &side); hr != win::S_OK) return hr;
        store::Application app;
        store::FindApplication(appId, nullptr, &app);
        // An empty location in the contract stands for the application's default.
        const std::string current = side->empty() ? app.defaultLocation : *side;
        const auto chosen = plat::ui::BrowseForFolder(s_->owner, "Data location of " + app.name, current);
        // Cancel leaves the contract and the out parameter untouched.
        if (!chosen) return win::S_FALSE;
        *side = *chosen;
        if (!store::WriteContract(c)) return Fail(win::E_FAIL, "The contract cannot be stored.");
        return PutText(*chosen, out);
    }
    // Returns the contract's own location, else the application's default. It stores nothing, but
    // through LocationOf it does change the current profile.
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
        // The translator may serve either side. If its applications are 3 and 5 and the contract
        // has anchor 5 and partner 3, the anchor wins: settings open for 5, linked to 3.
        const bool anchor = std::any_of(t.apps.begin(), t.apps.end(),
                                        [&](const store::Application& a) { return a.id == c.anchorAppId; });
        const int appId = anchor ? c.anchorAppId : c.partnerAppId, linked = anchor ? c.partnerAppId : c.anchorAppId;
        store::Application app;
        store::FindApplication(appId, nullptr, &app);
        const EngineStatus status = TheEngine().TranslatorSettings(module, appId, linked, app.key, app.type, anchor);
        // Tested before the general failure, so that a missing dialog gets a message naming the
        // application.
        if (status.hr == win::E_NOTIMPL)
            return Fail(win::E_FAIL, Capitalised(Described(t)) + " has no settings dialog for " + app.name + ".");
        if (!status.Ok()) return Fail(status);
        // Returns the engine's own code, not a plain S_OK, so that the S_FALSE of a cancelled
        // dialog reaches the client.
        return status.hr;
    }
    // Kept in the shared state, not in this object, as is the rules path below.
    HRESULT put_MapConstPath(BSTR path) override {
        s_->mapConstPath = plat::TextFromBstr(path);
        return win::S_OK;
    }
    HRESULT put_MapRulesPath(BSTR path) override {
        s_->mapRulesPath = plat::TextFromBstr(path);
        return win::S_OK;
    }
    HRESULT EditFieldMapping(LONG contractId, LONG, LONG, LONG, LONG flag, LONG, BSTR, LONG, LONG, LONG) override {
        return MappingEditor(s_->owner, contractId, flag);
    }
    HRESULT ResolveConflicts(const win::VARIANT& ids, LONG owner, BSTR, LONG, LONG* result) override {
        // Picks the three-argument overload; the additional arguments are not used.
        return ResolveConflicts(ids, owner, result);
    }
    HRESULT ConfirmDeletions(const win::VARIANT& ids, LONG owner, BSTR, LONG, LONG* result) override {
        return ConfirmDeletions(ids, owner, result);
    }
    HRESULT ShowTransferResults(const win::VARIANT& ids, LONG owner, BSTR, LONG, LONG* result) override {
        return ShowTransferResults(ids, owner, result);
    }

private:
    // The member pointer lets the three setters share one check. A refused action leaves the
    // earlier one in force: 8 for bothModified fails because it is not among 2, 128, 64 and 1.
    HRESULT SetAction(int Actions::*field, LONG action, std::initializer_list<int> allowed) {
        for (int a : allowed) {
            if (a == action) {
                actions_.*field = action;
                return win::S_OK;
            }
        }
        return Fail(win::E_INVALIDARG, "No such action.");
    }

    // The pair of an added contract, with the engine run begun in `mode`.
    HRESULT Step(int contractId, int mode, Pair* pair) {
        if (!open_) return Fail(win::E_UNEXPECTED, "The engine is not open.");
        auto it = added_.find(contractId);
        if (it == added_.end()) return Fail(win::E_INVALIDARG, "The contract was not added to the run.");
        // Mode 0 means that no run has begun, so the first step may choose any mode and the later
        // ones must match it.
        if (runMode_ != 0 && runMode_ != mode) return Fail(win::E_UNEXPECTED, "The run has another transfer mode.");
        // Happens once per run. Mode 2 plays animation 2, mode 3 animation 1 and mode 1 animation
        // 3.
        if (runMode_ == 0) {
            // The engine's progress window plays the client's animation of
            // the transfer (kinds: 1 export, 2 import, 3 synchronise).
            TheEngine().SetProgressAnimation(s_->animation[mode == 2 ? 2 : mode == 3 ? 1 : 3]);
            const EngineStatus status = TheEngine().Begin(mode);
            if (!status.Ok()) return Fail(status);
            // Set only after Begin succeeded. After a failure the next step tries to begin again,
            // and EndRun does not end a run that never started.
            runMode_ = mode;
            s_->EngineProgress(TheEngine().ShowsProgress());
        }
        *pair = PairOf(it->second);
        // The pair is built anew for each step, so a filter, overwrite mode or full-sync mark set
        // between two steps counts from the next one. Where the client set no filters or overwrite
        // mode, the pair keeps what PairOf gave it.
        const store::ContractData& c = it->second;
        if (auto f = filters_->find({contractId, c.anchorAppId}); f != filters_->end()) pair->anchorFilters = f->second;
        if (auto f = filters_->find({contractId, c.partnerAppId}); f != filters_->end()) pair->partnerFilters = f->second;
        pair->fullSync = fullSync_.count(contractId) != 0;
        if (auto o = overwrite_.find(contractId); o != overwrite_.end()) pair->overwriteMode = o->second;
        return win::S_OK;
    }

    // Step for the dialogs: in the run's mode (a synchronisation when none
    // was begun yet).
    PairStep StepInRun() {
        // The mode is read at each call, not when the function is made: the first contract may
        // begin a run in mode 1 and the next then joins it. The function holds a bare this and
        // must not outlive the object.
        return [this](int contractId, Pair* pair) { return Step(contractId, runMode_ ? runMode_ : 1, pair); };
    }

    // Changes only a first letter from a to z; empty text and any other first character come back
    // as they are.
    static std::string Capitalised(std::string text) {
        if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text;
    }

    // Worded for the middle of a sentence, which is why the caller capitalises it at the start of
    // one.
    static std::string Described(const store::Translator& t) {
        return t.description.empty() ? "the translator \"" + t.name + "\"" : t.description;
    }

    // The first contract of the current profile (else of the first profile
    // that has one) with an application of the translator.
    static bool ContractOf(const store::Translator& t, store::ContractData* out) {
        auto find = [&](int profileId) {
            for (int id : store::ContractIds(profileId)) {
                store::ContractData c;
                // A contract that cannot be read is passed over, and the search goes on with the
                // next.
                if (!store::ReadContract(profileId, id, &c)) continue;
                for (const store::Application& a : t.apps)
                    if (a.id == c.anchorAppId || a.id == c.partnerAppId) {
                        *out = c;
                        return true;
                    }
            }
            return false;
        };
        // 0 means that no profile is current. A current profile without a fitting contract does
        // not end the search; all profiles are then tried in order.
        if (const int current = g_currentProfile.load(); current != 0 && find(current)) return true;
        for (int profileId : store::ProfileIds())
            if (find(profileId)) return true;
        return false;
    }

    // On success *side points into *c, so c must live as long as side is used. If both sides name
    // the same application, the anchor's location is taken.
    HRESULT LocationOf(LONG appId, LONG contractId, store::ContractData* c, std::string** side) {
        if (!store::FindContract(contractId, c)) return Fail(win::E_INVALIDARG, "No such contract.");
        // Set as soon as the contract is found, so it changes even when the application then
        // proves not to belong.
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

    // After a contract's writes: what they added to the results is told
    // once the last contract of the run is written, in one list (or at
    // once, when its writes failed: the run stops there).
    HRESULT Written(LONG contractId, const Pair& pair, const EngineStatus& status) {
        // Collected before the status is checked, so lines from a write that failed partway are
        // shown too.
        for (std::string& line : TheEngine().WriteResults(pair)) writeResults_.push_back(std::move(line));
        if (!status.Ok()) {
            ShowWritten();
            return Fail(status);
        }
        // One successful contract is enough for Close to save the run, and a later failure does
        // not take this back.
        finished_ = true;
        written_.insert(contractId);
        // With contracts 7 and 9 added, finishing 7 only keeps its lines; finishing 9 shows both
        // sets together.
        if (std::all_of(added_.begin(), added_.end(), [&](const auto& c) { return written_.count(c.first) != 0; }))
            ShowWritten();
        return win::S_OK;
    }

    // Clearing afterwards keeps a line from being shown a second time by a later contract or by
    // Close.
    void ShowWritten() {
        ShowWriteResults(s_->owner, writeResults_);
        writeResults_.clear();
    }

    // Resets everything that belongs to one run, so contracts must be added again for the next.
    // Filters, actions, overwrite modes and full-sync marks are left in place.
    EngineStatus EndRun(bool save) {
        EngineStatus status;
        // End is called only for a run that Begin started; otherwise the default status is
        // returned.
        if (runMode_ != 0) {
            status = TheEngine().End(save);
            s_->EngineProgress(false);
        }
        runMode_ = 0;
        finished_ = false;
        added_.clear();
        written_.clear();
        writeResults_.clear();
        return status;
    }

    std::shared_ptr<ServerState> s_;
    bool open_ = false, finished_ = false;
    // 0 before the first step; 1 for the prepare, apply and finish steps, 2 for transfers in
    // direction 0, 3 for the other direction.
    int runMode_ = 0;
    Actions actions_;
    std::map<int, int> overwrite_;
    std::set<int> fullSync_;
    // Contracts of the current run by id; Written compares its keys with written_ to know when the
    // last one is done.
    std::map<int, store::ContractData> added_;
    std::set<int> written_;  // contracts whose writes are done
    std::vector<std::string> writeResults_;  // what they added, still to tell
    std::shared_ptr<std::map<std::pair<int, int>, Filters>> filters_ =
        std::make_shared<std::map<std::pair<int, int>, Filters>>();
};

}  // namespace

// The new object comes with one reference, which the caller must release or hand on.
ISyncEngine* NewEngineObject(std::shared_ptr<ServerState> s) { return new SyncEngineObject(std::move(s)); }

}  // namespace quensync
