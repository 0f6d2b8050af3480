// Profile creation and editing through the server.
#include "language.h"
#include "messages.h"
#include "session.h"
#include "win/com.h"
#include "win/files.h"

using quensync::IContract;
using quensync::IContractList;
using quensync::IProfile;
using quensync::IProfileList;

namespace {

// Type 20 is left out of new profiles in mode 1 when the anchor is not a device; type 999 is the
// fallback an application is paired with when the other side has no free application of its own
// type.
constexpr int kMailType = 20, kCatchAllType = 999;

// Takes the text over: the BSTR is freed here, so a caller must not free or read it afterwards.
CString TakeText(win::BSTR b) {
    const std::string s = plat::TextFromBstr(b);
    win::SysFreeString(b);
    return CString(s.c_str(), static_cast<int>(s.size()));
}

// Looks at the partner side of the contracts only, and compares record addresses, so two
// applications of the same type count as different ones.
bool IsPaired(const CProfileRecord* profile, const CApplicationRecord* app) {
    for (int i = 0; i < profile->m_Contracts.GetSize(); ++i) {
        if (profile->m_Contracts.GetAt(i)->m_pPartnerApp == app) return true;
    }
    return false;
}

CApplicationRecord* CatchAll(const CTranslatorRecord* t) {
    for (int i = 0; i < t->m_Applications.GetSize(); ++i) {
        if (t->m_Applications.GetAt(i)->m_nType == kCatchAllType) return t->m_Applications.GetAt(i);
    }
    return nullptr;
}

}  // namespace

// Builds the profile in memory only; the server learns of it in SaveNewProfile. The first pass
// gives the anchor's applications a partner, the second gives leftover partner applications to the
// anchor's catch-all. With anchor types 2, 3, 999 and partner types 2, 5, 999 the pairs are 2-2,
// 3-999, 999-999 and then 999-5. Returns 0 with the new profile current, or 1 with the error text
// set and the current profile as it was.
int CSyncSession::CreateProfile(int anchorId, int partnerId, const char* name) {
    CTranslatorRecord* a = FindTranslatorById(anchorId);
    CTranslatorRecord* p = FindTranslatorById(partnerId);
    CProfileRecord* previous = m_pCurrent;
    auto profile = std::make_unique<CProfileRecord>();
    profile->m_pAnchor = a;
    profile->m_pPartner = p;
    profile->m_Settings.SetAnchorId(anchorId);
    profile->m_Settings.SetPartnerId(partnerId);
    profile->m_Settings.SetMode(m_nMode);
    profile->m_strName = (name && *name) ? CString(name) : DefaultProfileName(anchorId, partnerId);
    if (a && p) {
        // Applied to both sides: the second pass needs it too, or a partner application of type 20
        // would end up under the anchor's catch-all.
        auto skipped = [&](const CApplicationRecord* app) {
            return m_nMode == 1 && app->m_nType == kMailType && !a->m_bDevice;
        };
        for (int i = 0; i < a->m_Applications.GetSize(); ++i) {
            CApplicationRecord* app = a->m_Applications.GetAt(i);
            if (skipped(app)) continue;
            CApplicationRecord* partner = nullptr;
            // Stops at the first partner of the same type that no contract holds yet, so two
            // anchor applications of one type take two different partners where there are two.
            for (int j = 0; !partner && j < p->m_Applications.GetSize(); ++j) {
                CApplicationRecord* candidate = p->m_Applications.GetAt(j);
                if (candidate->m_nType == app->m_nType && !IsPaired(profile.get(), candidate)) partner = candidate;
            }
            // The catch-all is not tested with IsPaired, so it can serve several contracts.
            // Without one, the application gets no contract.
            if (!partner) partner = CatchAll(p);
            if (partner) profile->AddContract(CreateContract(app, partner));
        }
        CApplicationRecord* anchorCatchAll = CatchAll(a);
        for (int j = 0; anchorCatchAll && j < p->m_Applications.GetSize(); ++j) {
            CApplicationRecord* app = p->m_Applications.GetAt(j);
            // The test sees the contracts added so far, including those of the first pass, so a
            // partner that already has a contract is not added again.
            if (IsPaired(profile.get(), app) || skipped(app)) continue;
            profile->AddContract(CreateContract(anchorCatchAll, app));
        }
    }
    // An unknown translator id also ends here, because the pairing above is skipped when either
    // record is null. The unfinished record is freed on return.
    if (profile->m_Contracts.GetSize() == 0) {
        m_pCurrent = previous;
        SetLastErrorText(LanguageString(174));
        return 1;
    }
    // The pointer must be read before release(), which leaves the unique_ptr empty; from then on
    // the list holds the record.
    m_pCurrent = profile.get();
    m_Profiles.Add(profile.release());
    return 0;
}

// Returns a new record that the caller must hand on, as CreateProfile does to its profile. It has
// no server id until AddContractToServer stores one.
CContractRecord* CSyncSession::CreateContract(CApplicationRecord* anchor, CApplicationRecord* partner) {
    auto* contract = new CContractRecord;
    contract->m_pAnchorApp = anchor;
    contract->m_pPartnerApp = partner;
    // Only the anchor application decides on the initial filter: it needs both the flag and type 2
    // or 3. The contract then starts with the date filter on, from week 0 to week 2.
    if ((anchor->m_nFlags & quensync::kAppStartsWithDateFilter) && (anchor->m_nType == 2 || anchor->m_nType == 3)) {
        contract->m_Filters.SetFromWeeks(0);
        contract->m_Filters.SetToWeeks(2);
        contract->m_Filters.SetEnabled(kDateFilter, 1);
        contract->m_Filters.SetRecurringOnly(0);
    }
    return contract;
}

// Puts verb, translator descriptions and current time together, which helps to tell apart profiles
// made for the same pair. Mode 1 takes text 184, mode 2 takes 185 and any other mode 186.
CString CSyncSession::DefaultProfileName(int anchorId, int partnerId) const {
    const int verbId = m_nMode == 1 ? 184 : m_nMode == 2 ? 185 : 186;
    CString verb = LanguageString(verbId);
    // An empty language text would leave the name without its verb, so an English word stands in.
    if (verb.IsEmpty()) verb = m_nMode == 1 ? "Synchronize" : m_nMode == 2 ? "Import" : "Export";
    const CTranslatorRecord* a = FindTranslatorById(anchorId);
    const CTranslatorRecord* p = FindTranslatorById(partnerId);
    const CString when = COleDateTime::GetCurrentTime().Format();
    // An unknown anchor gives an empty description rather than a failure; an unknown partner drops
    // the " - " part of the name below.
    const CString anchor = a ? a->m_strDescription : CString();
    CString name;
    if (p) {
        name.Format("%s %s - %s (%s)", verb.GetString(), anchor.GetString(), p->m_strDescription.GetString(),
                    when.GetString());
    } else {
        name.Format("%s %s (%s)", verb.GetString(), anchor.GetString(), when.GetString());
    }
    return name;
}

// Returns a bare file name, never a path. Types 1, 2 and 3, 4 give "DM_1_2__3_4.dat", the double
// underscore parting the two sides. The order matters: swapping anchor and partner names another
// file.
CString CSyncSession::MappingFileName(int anchorTransType, int anchorAppType, int partnerTransType,
                                      int partnerAppType) const {
    CString name, folder;
    name.Format("DM_%d_%d__%d_%d.dat", anchorTransType, anchorAppType, partnerTransType, partnerAppType);
    // Without a readable folder the existence of the file cannot be checked, so the name is
    // returned unchecked. With a folder, the name comes back only if the file is there, otherwise
    // an empty text.
    if (RegGetText(kServerKey, "MappingPath", folder, 1024, win::HKEY_LOCAL_MACHINE) != 0) return name;
    CString path;
    path.Format("%s\\%s", folder.GetString(), name.GetString());
    return win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES ? name : CString();
}

// Adds the contract under the kind for the current mode (1 in mode 1, otherwise 4) and saves it
// before asking for its id. Both applications must have their translator set, since the mapping
// name is built from the translators' types.
bool CSyncSession::AddContractToServer(CProfileRecord*, CContractRecord* contract, IContractList* list) {
    CComRef<IContract> c;
    const CApplicationRecord* a = contract->m_pAnchorApp;
    const CApplicationRecord* p = contract->m_pPartnerApp;
    const CString mapping = MappingFileName(a->m_pTranslator->m_nType, a->m_nType, p->m_pTranslator->m_nType, p->m_nType);
    win::LONG id = 0;
    // The chain stops at the first failure, so no interface is used before it has been checked. A
    // null list is caught here too, which lets callers pass theirs on unchecked.
    if (!Ok(list) || !Ok(list->Add(a->m_nId, p->m_nId, ContractKind(), InBstr(mapping), c.Out())) || !Ok(c.get()) ||
        !Ok(c->Save()) || !Ok(c->get_Id(&id)))
        return false;
    // Stored only when every step succeeded; after a failure the record keeps its former id.
    contract->m_nId = id;
    return true;
}

// Writes a profile made by CreateProfile to the server and takes the server's ids into the
// records. Returns 0, or 1 with the error recorded but not shown.
int CSyncSession::SaveNewProfile(CProfileRecord* profile) {
    CComRef<IProfileList> profiles;
    CComRef<IProfile> p;
    CComRef<IContractList> contracts;
    if (!Ok(m_pStore.get()) || !Ok(m_pStore->get_Profiles(profiles.Out())) || !Ok(profiles.get()) ||
        !Ok(profiles->Add(InBstr(profile->m_strName), 0, p.Out())) || !Ok(p.get()) ||
        !Ok(p->put_Settings(InBstr(profile->m_Settings.ToText()))) || !Ok(p->get_Contracts(contracts.Out())))
        return 1;
    CString selection;
    for (int i = 0; i < profile->m_Contracts.GetSize(); ++i) {
        CContractRecord* contract = profile->m_Contracts.GetAt(i);
        // Must come before the selection entry is built, because that entry uses the id the server
        // gives the contract here.
        if (!AddContractToServer(profile, contract, contracts.get())) return 1;
        // An empty selection text selects every contract; otherwise those whose anchor type it
        // names. A contract already marked as selected stays so.
        if (m_strSelection.IsEmpty() || TypeListNames(m_strSelection, contract->m_pAnchorApp->m_nType))
            contract->m_bSelected = 1;
        contract->SaveFilters();
        if (contract->m_bSelected) selection += SelectionEntry(contract->m_nId);
    }
    // The profile is saved after its contracts, and the default and the selection are stored last,
    // as both need the profile's id.
    win::LONG id = 0;
    if (!Ok(p->Save()) || !Ok(p->get_Id(&id))) return 1;
    profile->m_nId = id;
    StoreDefaultProfile(id);
    StoreSelection(id, selection);
    return 0;
}

// Writes only the settings text of the current profile, not its name or contracts. The server's
// profile is looked up by id, so a new profile must have been through SaveNewProfile first.
int CSyncSession::SaveProfileSettings() {
    CComRef<IProfileList> profiles;
    CComRef<IProfile> p;
    if (!Ok(m_pCurrent) || !Ok(m_pStore.get()) || !Ok(m_pStore->get_Profiles(profiles.Out())) ||
        !Ok(profiles.get()) || !Ok(profiles->get_ItemById(m_pCurrent->m_nId, p.Out())) || !Ok(p.get()) ||
        !Ok(p->put_Settings(InBstr(m_pCurrent->m_Settings.ToText()))) || !Ok(p->Save()))
        return 1;
    return 0;
}

// Fills the list with the fields the server offers for one side of the contract. A wantedId of 1
// or more limits it to that field; 0 or less takes all offered ones. An id that is not found gives
// 0 and an empty list. After a failure the list may hold the fields read so far.
int CSyncSession::GetTextFilterFields(CContractRecord* contract, bool anchorSide, int wantedId,
                                      CTextFilterFieldList& list) {
    list.RemoveAll();
    const CApplicationRecord* app = anchorSide ? contract->m_pAnchorApp : contract->m_pPartnerApp;
    CComRef<quensync::IFilterFieldList> fields;
    win::LONG count = 0;
    if (!Ok(m_pEngine.get()) || !Ok(m_pEngine->GetFilterFields(app->m_nId, contract->m_nId, fields.Out())) ||
        !Ok(fields.get()) || !Ok(fields->get_Count(&count)))
        return 1;
    for (win::LONG i = 0; i < count; ++i) {
        CComRef<quensync::IFilterField> f;
        win::LONG id = 0, flags = 0, type = 0;
        if (!Ok(fields->get_Item(i, f.Out())) || !Ok(f.get()) || !Ok(f->get_Id(&id))) return 1;
        // Tested before the other properties are read, so a failure reading those of an unwanted
        // field cannot spoil the search.
        if (wantedId >= 1 && id != wantedId) continue;
        if (!Ok(f->get_Flags(&flags))) return 1;
        if (!(flags & quensync::kFieldOffered)) continue;
        win::BSTR name = nullptr, label = nullptr;
        // A later call can fail after an earlier one has delivered its text, so both are freed;
        // SysFreeString accepts null. On success TakeText frees them.
        if (!Ok(f->get_Name(&name)) || !Ok(f->get_Label(&label)) || !Ok(f->get_Type(&type))) {
            win::SysFreeString(name);
            win::SysFreeString(label);
            return 1;
        }
        auto* field = new CTextFilterField;
        field->m_strName = TakeText(name);
        field->m_strLabel = TakeText(label);
        field->m_nType = type;
        field->m_nFlags = flags;
        list.Add(field);
    }
    return 0;
}

// Returns the server's result itself, not 0 or 1. Unlike most failures in these methods, this one
// is shown here.
int CSyncSession::ShowTranslatorSettings(int translatorId) {
    if (!Ok(m_pEngine.get())) {
        ShowMessage(m_strErrorText);
        return win::E_POINTER;
    }
    const win::HRESULT hr = m_pEngine->ShowTranslatorSettings(translatorId, 0);
    if (!Ok(hr)) ShowMessage(m_strErrorText);
    return hr;
}

// Returns 0 with the location filled in, 1 after a failure that has been shown, and 2 when the
// server answers S_FALSE. In the last two cases the location is left alone.
int CSyncSession::ChooseDataLocation(int appId, int contractId, int profileId, int number, const char* a,
                                     const char* b, CString& location) {
    win::BSTR out = nullptr;
    // The initial value makes a missing engine take the same path as a failed call.
    win::HRESULT hr = win::E_POINTER;
    if (m_pEngine) hr = m_pEngine->ChooseDataLocation(appId, contractId, profileId, number, InBstr(a), InBstr(b), &out);
    if (!Ok(hr)) {
        ShowMessage(m_strErrorText);
        return 1;
    }
    // S_FALSE is a success code, so the failure test does not cover it and it needs its own.
    if (hr == win::S_FALSE) {
        win::SysFreeString(out);
        return 2;
    }
    location = TakeText(out);
    return 0;
}

// Returns 1 for success and 0 for failure, the reverse of SaveNewProfile. The local record goes
// only after the server has deleted its own, so a failure leaves the list as it was.
int CSyncSession::DeleteProfile(int profileId) {
    CComRef<IProfileList> profiles;
    CComRef<IProfile> p;
    if (!Ok(m_pStore.get()) || !Ok(m_pStore->get_Profiles(profiles.Out())) || !Ok(profiles.get()) ||
        !Ok(profiles->get_ItemById(profileId, p.Out())) || !Ok(p.get()) || !Ok(p->Delete())) {
        ShowMessage(m_strErrorText);
        return 0;
    }
    RemoveProfileRecord(profileId);
    return 1;
}

// Returns 1 for success like DeleteProfile. The record takes the name only after the server has
// saved it.
int CSyncSession::RenameProfile(int profileId, const char* name) {
    CComRef<IProfileList> profiles;
    CComRef<IProfile> p;
    if (!Ok(m_pStore.get()) || !Ok(m_pStore->get_Profiles(profiles.Out())) || !Ok(profiles.get()) ||
        !Ok(profiles->get_ItemById(profileId, p.Out())) || !Ok(p.get()) || !Ok(p->put_Name(InBstr(name))) ||
        !Ok(p->Save())) {
        ShowMessage(m_strErrorText);
        return 0;
    }
    for (int i = 0; i < m_Profiles.GetSize(); ++i) {
        if (m_Profiles.GetAt(i)->m_nId == profileId) m_Profiles.GetAt(i)->m_strName = name;
    }
    return 1;
}

bool CSyncSession::RemoveProfileRecord(int profileId) {
    for (int i = 0; i < m_Profiles.GetSize(); ++i) {
        CProfileRecord* p = m_Profiles.GetAt(i);
        if (p->m_nId != profileId) continue;
        // Cleared before the removal, or the session would keep pointing at a record that is no
        // longer in the list.
        if (m_pCurrent == p) m_pCurrent = nullptr;
        return m_Profiles.Remove(p);
    }
    return false;
}

// On success the caller's pointer is set to null, since the record has left the profile; on
// failure pointer and record stay as they were.
bool CSyncSession::DeleteContract(CProfileRecord* profile, CContractRecord*& contract) {
    CComRef<IProfileList> profiles;
    CComRef<IProfile> p;
    CComRef<IContractList> contracts;
    CComRef<IContract> c;
    if (!Ok(profile) || !Ok(contract) || !Ok(m_pStore.get()) || !Ok(m_pStore->get_Profiles(profiles.Out())) ||
        !Ok(profiles.get()) || !Ok(profiles->get_ItemById(profile->m_nId, p.Out())) || !Ok(p.get()) ||
        !Ok(p->get_Contracts(contracts.Out())) || !Ok(contracts.get()) ||
        !Ok(contracts->get_ItemById(contract->m_nId, c.Out())) || !Ok(c.get()) || !Ok(c->Delete()))
        return false;
    // Must precede the removal, because it still needs the record.
    contract->DeleteFilters();
    profile->m_Contracts.Remove(contract);
    contract = nullptr;
    return true;
}

// The profile must already exist on the server. A false from the chain leaves the contract with
// the caller; the last line reports the save of the profile, by which time the profile already
// holds the contract.
bool CSyncSession::AddContract(CProfileRecord* profile, CContractRecord* contract) {
    CComRef<IProfileList> profiles;
    CComRef<IProfile> p;
    CComRef<IContractList> contracts;
    if (!Ok(profile) || !Ok(contract) || !Ok(m_pStore.get()) || !Ok(m_pStore->get_Profiles(profiles.Out())) ||
        !Ok(profiles.get()) || !Ok(profiles->get_ItemById(profile->m_nId, p.Out())) || !Ok(p.get()) ||
        !Ok(p->get_Contracts(contracts.Out())) || !AddContractToServer(profile, contract, contracts.get()))
        return false;
    profile->AddContract(contract);
    profile->SortContracts();
    return Ok(p->Save());
}

// A limit of 0 means no limit; limits that are set must all match. With type limit 5 and id limit
// 0, any translator of type 5 passes, provided it is a device when m_bDeviceAnchor is set.
bool CSyncSession::IsAnchorCandidate(int translatorId) const {
    const CTranslatorRecord* t = FindTranslatorById(translatorId);
    if (!t || (m_nAnchorTypeLimit != 0 && m_nAnchorTypeLimit != t->m_nType) ||
        (m_nAnchorIdLimit != 0 && m_nAnchorIdLimit != t->m_nId))
        return false;
    return !m_bDeviceAnchor || t->m_bDevice;
}

// Works like the anchor test but makes no demand on the device flag.
bool CSyncSession::IsPartnerCandidate(int translatorId) const {
    const CTranslatorRecord* t = FindTranslatorById(translatorId);
    if (!t || (m_nPartnerTypeLimit != 0 && m_nPartnerTypeLimit != t->m_nType)) return false;
    return m_nPartnerIdLimit != 0 ? m_nPartnerIdLimit == t->m_nId : true;
}
