// Preparation, the machine-id check, the automatic start and the transfer
// run through the server.
#include <string>

#include "dialogs.h"
#include "language.h"
#include "messages.h"
#include "session.h"
#include "win/com.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/window.h"

namespace {

// Contract ids as the engine takes them.
class IdArray {
public:
    // Builds a zero-based array of 32-bit integers: ids 7 and 9 become element 0 = 7 and element 1
    // = 9. No ids give an array of length 0.
    explicit IdArray(const std::vector<int>& ids) {
        win::VariantInit(&v_);
        v_.vt = win::VT_ARRAY | win::VT_I4;
        v_.parray = win::SafeArrayCreateVector(win::VT_I4, 0, static_cast<win::ULONG>(ids.size()));
        for (win::LONG i = 0; i < static_cast<win::LONG>(ids.size()); ++i) {
            // SafeArrayPutElement takes the address of the value and copies it, so a local
            // variable is enough.
            win::LONG id = ids[static_cast<size_t>(i)];
            win::SafeArrayPutElement(v_.parray, &i, &id);
        }
    }
    // VariantClear also destroys the array, which is why copying is ruled out: two objects would
    // free the same one.
    ~IdArray() { win::VariantClear(&v_); }
    IdArray(const IdArray&) = delete;
    IdArray& operator=(const IdArray&) = delete;
    const win::VARIANT& get() const { return v_; }

private:
    win::VARIANT v_;
};

// Gives the registry key under which a translator's own values lie, such as its automatic start
// program.
CString TranslatorKey(const char* name) {
    CString key;
    key.Format("%s\\%s", kServerTranslatorsKey, name);
    return key;
}

}  // namespace

// ---- Transfer

void CSyncSession::CollectRun(std::vector<int>& ids, CString& selection) const {
    // Both results are emptied first, so without a current profile they come back empty. Ids and
    // selection entries follow the order of the profile's contracts.
    ids.clear();
    selection.Empty();
    for (int i = 0; m_pCurrent && i < m_pCurrent->m_Contracts.GetSize(); ++i) {
        const CContractRecord* c = m_pCurrent->m_Contracts.GetAt(i);
        if (!c->m_bSelected) continue;
        ids.push_back(c->m_nId);
        selection += SelectionEntry(c->m_nId);
    }
}

// Remembers profile and selection as the next defaults before anything is transferred, so they are
// kept even if the run fails or is cancelled. The result is always 0: a failed save of the
// settings does not stop the run.
int CSyncSession::CommonStart(std::vector<int>& ids) {
    CString selection;
    CollectRun(ids, selection);
    if (m_pCurrent) {
        StoreDefaultProfile(m_pCurrent->m_nId);
        StoreSelection(m_pCurrent->m_nId, selection);
    }
    SaveProfileSettings();
    return 0;
}

// Hands the profile's three conflict rules to the engine. Synchronize does this before it prepares
// the first contract. A return of 0 also proves that engine and current profile are there.
int CSyncSession::SetActions() {
    if (!Ok(m_pEngine.get()) || !Ok(m_pCurrent)) return 1;
    const CProfileSettings& s = m_pCurrent->m_Settings;
    if (!Ok(m_pEngine->put_BothModifiedAction(s.GetBothModified())) ||
        !Ok(m_pEngine->put_HandheldModifiedPcDeletedAction(s.GetHandheldModifiedPcDeleted())) ||
        !Ok(m_pEngine->put_HandheldDeletedPcModifiedAction(s.GetHandheldDeletedPcModified())))
        return 1;
    return 0;
}

// Step 0 is conflicts, 1 deletions, anything else the results. The engine is used without a check,
// so callers must have made sure of it.
int CSyncSession::StepDialog(int which, const std::vector<int>& ids) {
    const IdArray array(ids);
    // The engine takes the window as a 32-bit number; Windows keeps window handles within 32
    // significant bits, so the cast loses nothing.
    const win::LONG owner = static_cast<win::LONG>(reinterpret_cast<uintptr_t>(m_hOwner));
    win::LONG result = 0;
    win::HRESULT hr;
    if (NewerForms()) {
        // Held in a variable so that the text outlives whichever of the three calls is made.
        const InBstr help(m_strHelpFile);
        hr = which == 0   ? m_pEngine->ResolveConflicts(array.get(), owner, help, 0, &result)
             : which == 1 ? m_pEngine->ConfirmDeletions(array.get(), owner, help, 0, &result)
                          : m_pEngine->ShowTransferResults(array.get(), owner, help, 0, &result);
    } else {
        hr = which == 0   ? m_pEngine->ResolveConflicts(array.get(), owner, &result)
             : which == 1 ? m_pEngine->ConfirmDeletions(array.get(), owner, &result)
                          : m_pEngine->ShowTransferResults(array.get(), owner, &result);
    }
    // The failure is tested first, because the dialog's answer means nothing when the call failed.
    if (!Ok(hr)) return -1;
    return result != 0 ? 1 : 0;
}

// Runs the transfer for the current mode: 1 synchronizes, 2 goes one way with direction 0, any
// other mode with direction 1. Stop follows on every path, even when the progress window could not
// be shown.
int CSyncSession::Transfer() {
    int result = kSessionFailed;
    if (Ok(m_pProgress.get()) && Ok(m_pProgress->Show(1, 1))) {
        result = m_nMode == 1 ? Synchronize() : TransferOneWay(m_nMode == 2 ? 0 : 1);
    }
    Stop();
    return result;
}

// Works in stages over all selected contracts: prepare, ask about conflicts and deletions, apply,
// show results, finish. If only contract 5 of 4, 5 and 6 reports conflicts, the dialog gets 5
// alone, but going on applies all three.
int CSyncSession::Synchronize() {
    std::vector<int> ids;
    CommonStart(ids);
    if (!Ok(m_pEngine.get())) return kSessionFailed;
    std::vector<bool> fullSync;
    // Kept in step with ids: entry i belongs to ids[i].
    for (int id : ids) fullSync.push_back(IsFullSyncType(FindContractById(id)->m_pAnchorApp->m_nType));
    if (SetActions() != 0) return kSessionFailed;
    std::vector<int> conflicts, deletions, results;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Filters are set before the contract is added and prepared. Its result is passed on as it
        // is, since it already is a session result.
        if (int rc = ApplyContractFilters(FindContractById(ids[i])); rc != 0) return rc;
        win::LONG flags = 0;
        // A full synchronization, where the type asks for one, is forced between adding and
        // preparing the contract.
        if (!Ok(m_pEngine->AddContract(ids[i])) || (fullSync[i] && !Ok(m_pEngine->ForceFullSync(ids[i]))) ||
            !Ok(m_pEngine->PrepareContract(ids[i], &flags)))
            return kSessionFailed;
        // The two flags are independent, so one contract can appear in both dialogs.
        if (flags & quensync::kStepConflicts) conflicts.push_back(ids[i]);
        if (flags & quensync::kStepDeletions) deletions.push_back(ids[i]);
    }
    bool goOn = true;
    // Asked only when neither the profile nor the preference calls for automatic resolution;
    // otherwise the run goes on without a question.
    if (!conflicts.empty() && m_pCurrent->m_Settings.GetAutomatic() == 0 && !m_bConflictResolutionAutomaticOnly) {
        const int step = StepDialog(0, conflicts);
        if (step < 0) return kSessionFailed;
        goOn = step == 1;
    }
    // Starts at 1, so confirmation is the default and a stored 0 turns it off.
    int confirm = 1;
    RegGetNumber(kPreferencesKey, "DeleteConfirmation", confirm, win::HKEY_LOCAL_MACHINE);
    // Skipped when the user has already cancelled at the conflicts.
    if (goOn && confirm != 0 && !deletions.empty()) {
        const int step = StepDialog(1, deletions);
        if (step < 0) return kSessionFailed;
        goOn = step == 1;
    }
    // No contract is applied until the questions before it have been answered with going on.
    if (goOn) {
        for (int id : ids) {
            win::LONG flags = 0;
            if (!Ok(m_pEngine->ApplyContract(id, &flags))) return kSessionFailed;
            if (flags & quensync::kStepResults) results.push_back(id);
        }
        // Cancelling here comes after the contracts were applied: it keeps them from being
        // finished, it does not take the applying back.
        if (!results.empty()) {
            const int step = StepDialog(2, results);
            if (step < 0) return kSessionFailed;
            goOn = step == 1;
        }
    }
    if (!goOn) return kSessionCancelled;
    // A separate loop, so that no contract is finished before all have been applied and the
    // results accepted.
    for (int id : ids) {
        if (!Ok(m_pEngine->FinishContract(id))) return kSessionFailed;
    }
    return kSessionOk;
}

// The one-way run asks no questions beforehand: contracts are transferred as the loop reaches
// them, and only the results dialog can cancel. Conflict rules are not handed over, as they are in
// Synchronize.
int CSyncSession::TransferOneWay(int direction) {
    std::vector<int> ids, results;
    CommonStart(ids);
    if (!Ok(m_pEngine.get())) return kSessionFailed;
    for (int id : ids) {
        if (int rc = ApplyContractFilters(FindContractById(id)); rc != 0) return rc;
        win::LONG flags = 0;
        // The overwrite mode (2 to overwrite, otherwise 1) has to be set before the transfer that
        // follows in the same chain.
        if (!Ok(m_pEngine->AddContract(id)) || !Ok(m_pEngine->SetOverwriteMode(id, m_nOverwrite ? 2 : 1)) ||
            !Ok(m_pEngine->TransferContract(id, direction, &flags)))
            return kSessionFailed;
        if (flags & quensync::kStepResults) results.push_back(id);
    }
    if (!results.empty()) {
        const int step = StepDialog(2, results);
        if (step < 0) return kSessionFailed;
        // Returns before the closing loop, so after a cancel EndContractTransfer is called for no
        // contract, though the transfers themselves have run.
        if (step == 0) return kSessionCancelled;
    }
    for (int id : ids) {
        if (!Ok(m_pEngine->EndContractTransfer(id, direction))) return kSessionFailed;
    }
    return kSessionOk;
}

// Readies the engine with the profile's rules, contracts and filters but transfers nothing. It
// uses CollectRun rather than CommonStart, so the stored default profile and selection stay as
// they are.
int CSyncSession::ApplySettings() {
    std::vector<int> ids;
    CString selection;
    CollectRun(ids, selection);
    SaveProfileSettings();
    // Also guards the loop below, which uses the engine without a check of its own: SetActions
    // fails when there is none.
    if (SetActions() != 0) return kSessionFailed;
    for (int id : ids) {
        if (int rc = ApplyContractFilters(FindContractById(id)); rc != 0) return rc;
        if (!Ok(m_pEngine->AddContract(id))) return kSessionFailed;
    }
    return kSessionOk;
}

// Sets the enabled filters on one application of the contract: the anchor's in mode 2, the
// partner's in any other mode. The filters are saved only when none of them made it fail.
int CSyncSession::ApplyContractFilters(CContractRecord* contract) {
    if (!Ok(contract) || !Ok(m_pEngine.get())) return kSessionFailed;
    const CApplicationRecord* app = m_nMode == 2 ? contract->m_pAnchorApp : contract->m_pPartnerApp;
    CComRef<quensync::IRecordFilter> filter;
    if (!Ok(m_pEngine->GetRecordFilter(app->m_nId, contract->m_nId, filter.Out())) || !Ok(filter.get()))
        return kSessionFailed;
    const CFilterSet& f = contract->m_Filters;
    // A filter the application cannot take (0x440) is passed over for dates
    // and flags, never for text.
    auto set = [&](win::HRESULT hr, bool notApplicableIgnored) {
        if (win::SUCCEEDED(hr)) return true;
        // Must come before the comparison, since it fills in the error code. A result of
        // 0x80070440 gives the code 0x440.
        CaptureComError(hr);
        return notApplicableIgnored && m_nErrorCode == quensync::kErrorNotApplicable;
    };
    // Each filter call may hand back a reference here. It is released after every call, before the
    // result is looked at, so neither the next call nor an early return loses one.
    win::IUnknown* ref = nullptr;
    auto release = [&] {
        if (ref) ref->Release();
        ref = nullptr;
    };
    if (f.IsEnabled(kDateFilter)) {
        const bool ok = set(filter->SetDateFilter(InBstr(f.GetFilterId(kDateFilter)), f.GetStartDate(), f.GetEndDate(),
                                                  f.GetRecurringOnly(), &ref),
                            true);
        release();
        if (!ok) return kSessionFailed;
    }
    if (f.IsEnabled(kBoolFilter)) {
        const bool ok = set(filter->SetBoolFilter(InBstr(f.GetFilterId(kBoolFilter)), f.GetBoolFilterData(), &ref), true);
        release();
        if (!ok) return kSessionFailed;
    }
    // A text filter the application cannot take ends the run, as passing it over would let through
    // records the user meant to keep out.
    if (f.IsEnabled(kTextFilter)) {
        const bool ok =
            set(filter->SetTextFilter(InBstr(f.GetFilterId(kTextFilter)), InBstr(f.GetTextFilterData()), 1, &ref), false);
        release();
        if (!ok) return kSessionFailed;
    }
    contract->SaveFilters();
    return kSessionOk;
}

// ---- Preparation and the machine id

int CSyncSession::Prepare() {
    // The common way out after a failure: the progress window goes first, so that it is not left
    // standing beside or after the message.
    auto failed = [&] {
        if (m_pProgress) m_pProgress->Hide();
        ShowRecordedError();
        return kSessionFailed;
    };
    // Without a profile there is nothing to run; what was recorded when the
    // profile could not be made is still the reason.
    if (!m_pCurrent) {
        ShowRecordedError();
        return kSessionFailed;
    }
    // The animation is chosen before the window is shown: 3 in mode 1, 2 in mode 2, otherwise 1.
    if (!Ok(m_pProgress.get()) || !Ok(m_pProgress->put_AnimationKind(m_nMode == 1 ? 3 : m_nMode == 2 ? 2 : 1)))
        return failed();
    // A settings run shows no progress window and, below, skips the machine check.
    if (!m_nSettingsRun && !Ok(m_pProgress->Show(1, 1))) return failed();
    if (m_nMode == 1 && !m_nSettingsRun) {
        const int rc = CheckMachineId();
        if (rc != kSessionOk) {
            m_pProgress->Hide();
            // Only a failure has a text to show. A cancel or the wish for a new profile goes back
            // to the caller without a message.
            if (rc == kSessionFailed) ShowMessage(m_strErrorText);
            return rc;
        }
    }
    if (!Ok(m_pEngine.get()) || !Ok(m_pCurrent)) return failed();
    for (int i = 0; i < m_pCurrent->m_Contracts.GetSize(); ++i) {
        CContractRecord* c = m_pCurrent->m_Contracts.GetAt(i);
        if (!c->m_bSelected) continue;
        // Asks the engine for one data location. The text is set only on success, and the BSTR is
        // freed here.
        auto read = [&](CApplicationRecord* app, int side, CString& location) {
            win::BSTR out = nullptr;
            if (!Ok(m_pEngine->GetDataLocation(app->m_nId, c->m_nId, m_pCurrent->m_nId, side, InBstr(""), InBstr(""),
                                               &out)))
                return false;
            const std::string s = plat::TextFromBstr(out);
            win::SysFreeString(out);
            location = CString(s.c_str(), static_cast<int>(s.size()));
            return true;
        };
        bool ok;
        // The last number passed for a side depends on the mode: mode 3 uses 1 for the partner and
        // 0 for the anchor, mode 2 the reverse, other modes 0 for both. A settings run in those
        // other modes reads the partner's alone. The partner comes first, and its failure spares
        // the anchor's call.
        if (m_nMode == 3) {
            ok = read(c->m_pPartnerApp, 1, c->m_strPartnerLocation) && read(c->m_pAnchorApp, 0, c->m_strAnchorLocation);
        } else if (m_nMode == 2) {
            ok = read(c->m_pPartnerApp, 0, c->m_strPartnerLocation) && read(c->m_pAnchorApp, 1, c->m_strAnchorLocation);
        } else {
            ok = read(c->m_pPartnerApp, 0, c->m_strPartnerLocation) &&
                 (m_nSettingsRun || read(c->m_pAnchorApp, 0, c->m_strAnchorLocation));
        }
        if (!ok) return failed();
    }
    return kSessionOk;
}

// Compares the id of the connected device with the one remembered for the profile and lets the
// user decide when they differ. Expects the progress window to be up, hides it for the question
// and shows it again if the run goes on.
int CSyncSession::CheckMachineId() {
    if (!Ok(m_pCurrent)) return kSessionFailed;
    const CTranslatorRecord* anchor = m_pCurrent->m_pAnchor;
    // Only a device has an id to compare; any other anchor passes at once.
    if (!anchor || !anchor->m_bDevice) return kSessionOk;
    win::BSTR id = nullptr;
    if (!Ok(m_pProgress.get()) || !Ok(m_pProgress->put_StatusText(InBstr(LanguageString(139)))) ||
        !Ok(m_pEngine.get()))
        return kSessionFailed;
    if (!Ok(m_pEngine->GetMachineId(anchor->m_nId, &id))) {
        // This one error code counts as a cancel, so that Prepare returns without a message.
        return m_nErrorCode == quensync::kErrorSilent ? kSessionCancelled : kSessionFailed;
    }
    const std::string current = plat::TextFromBstr(id);
    win::SysFreeString(id);
    CString valueName, stored;
    // The id is kept per profile: profile 12 uses the value "MachineID12".
    valueName.Format("MachineID%d", m_pCurrent->m_nId);
    // With nothing remembered yet there is nothing to compare, so the present device is accepted
    // and recorded.
    if (!RegValuePresent(kProfilesKey, valueName, 4, win::HKEY_LOCAL_MACHINE)) {
        RegSetText(kProfilesKey, valueName, current.c_str(), win::HKEY_LOCAL_MACHINE);
        return kSessionOk;
    }
    RegGetText(kProfilesKey, valueName, stored, 260, win::HKEY_LOCAL_MACHINE);
    if (stored.CompareNoCase(current.c_str()) == 0) return kSessionOk;
    if (!Ok(m_pProgress->Hide())) return kSessionFailed;
    CMachineIdDlg dialog(!m_bDoNotShowProfiles);
    const int answer = dialog.DoModal(m_hOwner);
    if (answer == kResultCreateProfile) return kSessionNewProfile;
    // Closing the dialog in any other way counts as a cancel and leaves the remembered id alone,
    // so the next run asks again.
    if (answer != kResultForceFullSync) return kSessionCancelled;
    if (!Ok(m_pProgress->Show(1, 1))) return kSessionFailed;
    // Goes over all contracts, not just the selected ones: the new id is recorded for the whole
    // profile, so a later run would not ask again for those left out.
    for (int i = 0; i < m_pCurrent->m_Contracts.GetSize(); ++i) {
        if (!Ok(m_pEngine->ForceFullSync(m_pCurrent->m_Contracts.GetAt(i)->m_nId))) return kSessionFailed;
    }
    // Written only after every contract was accepted; a failure above leaves the old id, and the
    // question returns next time.
    RegSetText(kProfilesKey, valueName, current.c_str(), win::HKEY_LOCAL_MACHINE);
    return kSessionOk;
}

// ---- Automatic start

int CSyncSession::GetAutoDetectProfile(const char* translatorName) {
    // Starts at 0, which stands for no profile.
    int id = 0;
    RegGetNumber(kAutoDetectKey, translatorName, id, win::HKEY_LOCAL_MACHINE);
    return id;
}

// Starts the translator's own program with "E" or "D" and then brings the stored profile id into
// line. A translator without such a program has nothing to switch, which counts as success.
bool CSyncSession::SetAutoDetect(const char* translatorName, int profileId, bool enable) {
    const CString key = TranslatorKey(translatorName);
    if (!RegValuePresent(key, "AutoDetectEXE", 4, win::HKEY_LOCAL_MACHINE)) return true;
    CString program;
    RegGetText(key, "AutoDetectEXE", program, 256, win::HKEY_LOCAL_MACHINE);
    const win::HINSTANCE started =
        win::ShellExecute(nullptr, nullptr, program, enable ? "E" : "D", nullptr, win::SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32; 2, for instance, means the file was not
    // found. The stored id is then left untouched.
    if (reinterpret_cast<uintptr_t>(started) <= 32) return false;
    if (enable) return RegSetNumber(kAutoDetectKey, translatorName, profileId, win::HKEY_LOCAL_MACHINE) == 0;
    RegRemoveValue(kAutoDetectKey, translatorName, win::HKEY_LOCAL_MACHINE);
    return true;
}

// The return value tells whether automatic start is available at all, meaning that the program is
// named and its file exists; the state itself is in enabled, which is not touched on false.
bool CSyncSession::IsAutoDetectEnabled(const char* translatorName, bool& enabled) {
    const CString key = TranslatorKey(translatorName);
    CString program, value;
    if (RegGetText(key, "AutoDetectEXE", program, 256, win::HKEY_LOCAL_MACHINE) != 0 ||
        win::GetFileAttributes(program) == win::INVALID_FILE_ATTRIBUTES)
        return false;
    RegGetText(key, "AutoDetect", value, 256, win::HKEY_LOCAL_MACHINE);
    enabled = value.CompareNoCase("1") == 0;
    return true;
}

// Looks for an existing default by the partner's type, not its id, and creates a profile only when
// there is none. Creation makes the new profile current, which is how it reaches SaveNewProfile.
bool CSyncSession::ChoosePartnerProfile(CTranslatorRecord* anchor, CTranslatorRecord* partner) {
    m_nPartnerType = partner->m_nType;
    if (SelectDefaultProfile(anchor->m_nId, partner->m_nType)) return true;
    if (CreateProfile(anchor->m_nId, partner->m_nId, "") != 0) {
        ShowRecordedError();
        return false;
    }
    SaveNewProfile(m_pCurrent);
    return true;
}

void CSyncSession::ShowRecordedError() {
    if (!m_strErrorText.IsEmpty()) ShowMessage(m_strErrorText);
}

bool CSyncSession::ChooseAutoDetectProfile(const char* translatorName, bool noProfile) {
    // When a different anchor is forced, the detected translator becomes the partner; otherwise it
    // is the anchor itself and a partner has to be found.
    if (!m_strForcedAnchor.IsEmpty() && m_strForcedAnchor.CompareNoCase(translatorName) != 0) {
        CTranslatorRecord* a = FindTranslatorByName(m_strForcedAnchor);
        CTranslatorRecord* t = FindTranslatorByName(translatorName);
        if (!a || !t) {
            // Names the one that was not found: the detected translator if the anchor is known,
            // otherwise the forced anchor.
            ShowMessage(FormatText(LanguageString(181), {a ? translatorName : m_strForcedAnchor.GetString()}));
            return false;
        }
        // The limits are set before the profile is chosen and narrow both sides to this pair. The
        // device demand follows the forced anchor, or one that is not a device would fail
        // IsAnchorCandidate.
        m_nAnchorIdLimit = a->m_nId;
        m_nPartnerIdLimit = t->m_nId;
        m_bDeviceAnchor = a->m_bDevice != 0;
        if (!ChoosePartnerProfile(a, t)) return false;
    } else {
        CTranslatorRecord* t = FindTranslatorByName(translatorName);
        if (!t) {
            ShowMessage(FormatText(LanguageString(181), {translatorName}));
            return false;
        }
        // Without noProfile the search for a partner is not made: the user is told and the
        // automatic start is switched off.
        if (!noProfile) {
            ShowMessage(FormatText(LanguageString(180), {t->m_strDescription.GetString()}));
            SetAutoDetect(translatorName, 0, false);
            return false;
        }
        std::vector<CTranslatorRecord*> candidates;
        for (int i = 0; i < m_Translators.GetSize(); ++i) {
            CTranslatorRecord* c = m_Translators.GetAt(i);
            // A detected device is paired with translators that are not devices; any other
            // translator with everything except itself.
            if (t->m_bDevice ? !c->m_bDevice : c != t) candidates.push_back(c);
        }
        CTranslatorRecord* partner = nullptr;
        if (candidates.empty()) {
            ShowMessage(FormatText(LanguageString(182), {t->m_strDescription.GetString()}));
            return false;
        }
        if (candidates.size() == 1) {
            partner = candidates.front();
        } else {
            int withProfile = 0;
            CTranslatorRecord* only = nullptr;
            for (CTranslatorRecord* c : candidates) {
                // Used here to count: one candidate with a default profile is taken without
                // asking, while none or several lead to the dialog.
                if (SelectDefaultProfile(t->m_nId, c->m_nType)) {
                    ++withProfile;
                    only = c;
                }
            }
            // Looking for defaults can leave one of them current, so the choice is cleared before
            // the real one is made.
            m_pCurrent = nullptr;
            if (withProfile == 1) {
                partner = only;
            } else {
                CSelectTranslatorDlg dialog;
                dialog.m_pSession = this;
                dialog.m_pDetected = t;
                if (dialog.DoModal(nullptr) == win::IDOK) partner = dialog.m_pChosen;
                // Without a choice the automatic start is switched off, so that the question does
                // not return at the next detection.
                if (!partner) {
                    ShowMessage(FormatText(LanguageString(183), {t->m_strDescription.GetString()}));
                    SetAutoDetect(translatorName, 0, false);
                    return false;
                }
            }
        }
        m_nAnchorIdLimit = t->m_nId;
        m_nPartnerIdLimit = partner->m_nId;
        if (!ChoosePartnerProfile(t, partner)) return false;
    }
    if (!m_pCurrent) return false;
    // Stores the profile's id under the translator's name, where GetAutoDetectProfile finds it,
    // and switches its program on.
    SetAutoDetect(translatorName, m_pCurrent->m_nId, true);
    return true;
}
