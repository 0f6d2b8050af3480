/*
 * Three property pages edit one contract: the translator page picks its application, data location
 * and field mapping, and the date and text filter pages edit its filter set. OnOpen sets a page's
 * texts and, on the filter pages, takes a backup; OnSetActive refills the filter controls from the
 * contract; Store writes them back and answers false on input it refuses, and OnPageCancel
 * restores the backup. Choosing another partner application replaces the whole contract behind
 * m_ppContract and swaps the second page for the filter page that fits. Control ids are unique
 * within a page but not across pages.
 */
#include "advanced_pages.h"

#include <algorithm>
#include <cstdlib>

#include "language.h"
#include "messages.h"
#include "session.h"
#include "win/variant.h"

using plat::ui::ControlKind;

namespace {

// Translator page.
constexpr int kAppGroup = 1031, kTranslatorLabel = 1013, kTranslatorCombo = 1012, kAppLabel = 1015,
              kAppCombo = 1014, kLocationLabel = 1016, kLocation = 1001, kChange = 1008, kMappingGroup = 1042,
              kMappingHint = 1038, kMapping = 1037, kSettings = 1094;
// Date filter page.
constexpr int kDateGroup = 1035, kWholeRange = 1001, kPeriod = 1003, kPeriodGroup = 1085, kFromLabel = 1086,
              kFromWeeks = 1071, kFromSpin = 1072, kFromAfter = 1117, kToLabel = 1087, kToWeeks = 1076,
              kToSpin = 1077, kToAfter = 1118, kCompleted = 1030, kDateMessage = 1104;
// The spin controls follow their edits.
constexpr int kPeriodControls[] = {kFromWeeks, kFromSpin, kToWeeks,  kToSpin, kPeriodGroup,
                                   kFromLabel, kFromAfter, kToLabel, kToAfter};
constexpr int kMaxWeeks = 999;
// Text filter page.
constexpr int kTextOn = 1032, kFieldLabel = 1119, kFieldCombo = 1035, kTextLabel = 1120, kFilterText = 1078,
              kMeasure = 1071, kTextMessage = 1103;

constexpr unsigned kDropList = plat::ui::kDropDownList;

// A week count as typed: digits only, 0 to 999.
bool ParseWeeks(const std::string& text, int& weeks) {
    size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    const std::string digits = text.substr(b, e - b + 1);
    // The length limit keeps atoi far from overflow. "0999" passes as 999, "00012" fails on its
    // length, "1000" gets through here and fails on the range below; a sign fails as a non-digit.
    if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // weeks may be written even when the result is false, as with 1000, so callers must go by the
    // result.
    weeks = std::atoi(digits.c_str());
    return weeks <= kMaxWeeks;
}

}  // namespace

// The application whose fields the filters apply to, chosen by the session's mode and not by the
// side a translator page shows. The result can be null: with no contract, or when the contract has
// no application there.
CApplicationRecord* FilteredApplication(const CContractRecord* contract, int mode) {
    if (!contract) return nullptr;
    return mode == 2 ? contract->m_pAnchorApp : contract->m_pPartnerApp;
}

// Decides between the two filter pages: true for the date page, false for the text page.
// OnApplicationChosen asks it about the new contract's application.
bool HasDateFilterPage(int appType) { return appType == 2 || appType == 3 || appType == 15 || appType == 24; }

// ---- Translator page

CTranslatorPage::CTranslatorPage()
    : CContractPage(MakeTemplate(107, 240, 170,
                                     {{ControlKind::GroupBox, kAppGroup, "", {6, 6, 228, 96}},
                                      {ControlKind::Static, kTranslatorLabel, "", {14, 20, 70, 10}},
                                      {ControlKind::ComboBox, kTranslatorCombo, "", {90, 18, 136, 60}, kDropList},
                                      {ControlKind::Static, kAppLabel, "", {14, 40, 70, 10}},
                                      {ControlKind::ComboBox, kAppCombo, "", {90, 38, 136, 60}, kDropList},
                                      {ControlKind::Static, kLocationLabel, "", {14, 60, 70, 10}},
                                      {ControlKind::Edit, kLocation, "", {14, 72, 156, 14}, plat::ui::kReadOnly},
                                      {ControlKind::Button, kChange, "", {176, 72, 50, 14}},
                                      {ControlKind::GroupBox, kMappingGroup, "", {6, 108, 228, 40}},
                                      {ControlKind::Static, kMappingHint, "", {14, 122, 142, 20}, plat::ui::kMultiLine},
                                      {ControlKind::Button, kMapping, "", {160, 122, 66, 14}},
                                      {ControlKind::Button, kSettings, "", {170, 152, 56, 14}}})) {}

CApplicationRecord* CTranslatorPage::SideApplication() const {
    const CContractRecord* c = Contract();
    if (!c) return nullptr;
    return m_nSide == 0 ? c->m_pPartnerApp : c->m_pAnchorApp;
}

// Answers the record id stored with the chosen entry, not its position in the list; -1 stands for
// no choice.
int CTranslatorPage::SelectedData(int combo) const {
    const int sel = GetCurSel(combo);
    return sel < 0 ? -1 : static_cast<int>(GetItemData(combo, sel));
}

bool CTranslatorPage::SelectByData(int combo, int data) {
    for (int i = 0; i < GetCount(combo); ++i) {
        if (GetItemData(combo, i) == data) {
            SetCurSel(combo, i);
            return true;
        }
    }
    return false;
}

void CTranslatorPage::UpdateSettingsButton() {
    const CTranslatorRecord* t = m_pSession->FindTranslatorById(SelectedData(kTranslatorCombo));
    EnableItem(kSettings, t && t->m_bHasSettings);
}

// Lists the applications of the translator now selected and tries to select the contract's own.
// The answer is true just when that worked; false can also mean a filled list without a selection,
// as after switching to a translator that lacks the application.
bool CTranslatorPage::FillApplications() {
    ResetContent(kAppCombo);
    const CTranslatorRecord* t = m_pSession->FindTranslatorById(SelectedData(kTranslatorCombo));
    if (!t) return false;
    for (int i = 0; i < t->m_Applications.GetSize(); ++i) {
        const CApplicationRecord* a = t->m_Applications.GetAt(i);
        // Type 999 passes any required type, and a requirement of 0 or less lets everything
        // through. With 3 required, types 3 and 999 are listed and type 2 is skipped.
        if (m_nRequiredAppType > 0 && a->m_nType != m_nRequiredAppType && a->m_nType != 999) continue;
        SetItemData(kAppCombo, AddString(kAppCombo, a->m_strName.GetString()), a->m_nId);
    }
    const CApplicationRecord* side = SideApplication();
    return GetCount(kAppCombo) > 0 && side && SelectByData(kAppCombo, side->m_nId);
}

// Shows the contract's side as the opening does; a step that finds
// nothing leaves the rest empty.
void CTranslatorPage::ShowContract() {
    // All three are cleared first, because each return below must leave nothing from the contract
    // shown before.
    SetItemText(kLocation, "");
    ResetContent(kAppCombo);
    EnableItem(kSettings, false);
    const CApplicationRecord* side = SideApplication();
    if (GetCount(kTranslatorCombo) == 0 || !side || !side->m_pTranslator) return;
    if (!SelectByData(kTranslatorCombo, side->m_pTranslator->m_nId)) return;
    UpdateSettingsButton();
    if (!FillApplications()) return;
    const CContractRecord* c = Contract();
    SetItemText(kLocation, (m_nSide == 0 ? c->m_strPartnerLocation : c->m_strAnchorLocation).GetString());
}

void CTranslatorPage::OnOpen() {
    SetLanguageTexts(*this, {{kAppGroup, 23},
                             {kTranslatorLabel, 19},
                             {kAppLabel, 20},
                             {kLocationLabel, 21},
                             {kChange, 22},
                             {kMapping, 24},
                             {kMappingHint, 25},
                             {kMappingGroup, 26},
                             {kSettings, 27}});
    // The list must be filled before ShowContract, which selects in it and gives up when it is
    // empty.
    ResetContent(kTranslatorCombo);
    CTranslatorList& translators = m_pSession->Translators();
    for (int i = 0; i < translators.GetSize(); ++i) {
        const CTranslatorRecord* t = translators.GetAt(i);
        // Each requirement counts when it is set, and a translator must meet all that are: with id
        // 0, type 2 and the device test on, it needs type 2 and the device flag.
        if ((m_nRequiredTranslatorId > 0 && m_nRequiredTranslatorId != t->m_nId) ||
            (m_nRequiredTranslatorType > 0 && m_nRequiredTranslatorType != t->m_nType) ||
            (m_bDeviceTest && !(t->m_nFlags & quensync::kTranslatorDevice)) ||
            (m_bPartnerTest && !(t->m_nFlags & quensync::kTranslatorMayBePartner)))
            continue;
        SetItemData(kTranslatorCombo, AddString(kTranslatorCombo, t->m_strDescription.GetString()), t->m_nId);
    }
    ShowContract();
}

bool CTranslatorPage::OnCommand(int id, int code) {
    if (id == kTranslatorCombo && code == win::CBN_SELCHANGE) {
        // The applications offered follow the translator chosen.
        UpdateSettingsButton();
        // The contract itself is unchanged here; it is replaced when a partner application is
        // chosen. Until then the list may stand without a selection.
        FillApplications();
        return true;
    }
    if (id == kAppCombo && code == win::CBN_SELCHANGE) {
        if (m_nSide == 0) OnApplicationChosen();
        return true;
    }
    if (code != win::BN_CLICKED) return CContractPage::OnCommand(id, code);
    switch (id) {
    case kChange: OnChangeLocation(); return true;
    case kMapping: OnFieldMapping(); return true;
    case kSettings:
        if (SelectedData(kTranslatorCombo) > 0) m_pSession->ShowTranslatorSettings(SelectedData(kTranslatorCombo));
        return true;
    default: return CContractPage::OnCommand(id, code);
    }
}

// Replaces the contract by one with the chosen partner and the same anchor. The order is: ask,
// find the partner, create and add the new contract, delete the old one, rewrite the stored
// selection, then point the pages at the replacement and swap the second page. Each early return
// puts the controls back with ShowContract, apart from the first, where there is nothing to
// replace.
void CTranslatorPage::OnApplicationChosen() {
    CContractRecord* old = Contract();
    const int chosen = SelectedData(kAppCombo);
    if (!old || chosen < 0 || (old->m_pPartnerApp && old->m_pPartnerApp->m_nId == chosen)) return;
    if (ShowMessage(LanguageString(173), win::MB_YESNO | win::MB_ICONEXCLAMATION | win::MB_DEFBUTTON2) != win::IDYES) {
        ShowContract();
        return;
    }
    CApplicationRecord* partner = nullptr;
    CProfileRecord* profile = m_pSession->CurrentProfile();
    m_pSession->FindApplication(SelectedData(kTranslatorCombo), chosen, partner);
    if (!partner || !profile) {
        ShowContract();
        return;
    }
    // The new contract exists before the old one goes, so that a failure
    // leaves the profile as it was.
    const int selected = old->m_bSelected;
    CContractRecord* replacement = m_pSession->CreateContract(old->m_pAnchorApp, partner);
    if (!m_pSession->AddContract(profile, replacement)) {
        bool held = false;
        // A failed AddContract may still have left the replacement in the profile's list, so the
        // list decides: held there, it belongs to the profile and the exchange goes on after the
        // message; otherwise it is freed here and the old contract stays.
        for (int i = 0; i < profile->m_Contracts.GetSize(); ++i) held |= profile->m_Contracts.GetAt(i) == replacement;
        if (!held) delete replacement;
        ShowMessage(m_pSession->GetLastErrorText());
        if (!held) {
            ShowContract();
            return;
        }
    }
    replacement->m_bSelected = selected;
    // The id is kept aside because old must not be read after DeleteContract; the selection below
    // still needs it.
    const int oldId = old->m_nId;
    CContractRecord* gone = old;
    if (!m_pSession->DeleteContract(profile, gone)) ShowMessage(m_pSession->GetLastErrorText());
    // The remembered selection names the replacement where it named the old
    // contract, so that the next start still lists it.
    CString stored, selection;
    m_pSession->ReadSelection(profile->m_nId, stored);
    // The selection is built anew from the contracts the profile now holds, so ids no longer there
    // drop out. If 5 and 7 were stored and contract 5 was replaced by 9, the profile holds 7 and 9
    // and both are written.
    for (int i = 0; i < profile->m_Contracts.GetSize(); ++i) {
        const int id = profile->m_Contracts.GetAt(i)->m_nId;
        if (SelectionNames(stored, id) || (id == replacement->m_nId && SelectionNames(stored, oldId)))
            selection += SelectionEntry(id);
    }
    m_pSession->StoreSelection(profile->m_nId, selection);
    *m_ppContract = replacement;
    SetItemText(kLocation, "");
    if (CSyncPropertySheet* sheet = GetSheet()) {
        // The exchange is already stored, and Cancel cannot bring the old contract back, so the
        // button becomes Close.
        sheet->CancelToClose();
        const CApplicationRecord* filtered = FilteredApplication(replacement, m_pSession->GetMode());
        CSyncPropertyPage* second = filtered && HasDateFilterPage(filtered->m_nType) ? m_pDatePage : m_pTextPage;
        if (second && sheet->GetPageCount() > 1) {
            // Read before the page is removed. Page 1 is the one going away, so if it was active
            // the sheet falls back to page 0; another page stays active.
            const int index = sheet->GetActiveIndex() == 1 ? 0 : sheet->GetActiveIndex();
            sheet->RemovePage(1);
            sheet->InsertPage(1, second);
            if (index >= 0) sheet->SetActivePage(index);
        }
    }
}

void CTranslatorPage::OnChangeLocation() {
    CContractRecord* c = Contract();
    CApplicationRecord* app = SideApplication();
    quensync::ISyncEngine* engine = m_pSession->GetEngine();
    if (!c || !app || !engine) return;
    const int profileId = m_pSession->CurrentProfile() ? m_pSession->CurrentProfile()->m_nId : 0;
    // SysFreeString ignores null, so out can be freed at the end even when the engine set nothing.
    win::BSTR empty1 = plat::BstrFromText(""), empty2 = plat::BstrFromText(""), out = nullptr;
    const win::HRESULT hr = engine->ChooseDataLocation(app->m_nId, c->m_nId, profileId, 0, empty1, empty2, &out);
    win::SysFreeString(empty1);
    win::SysFreeString(empty2);
    // Only a location the user chose replaces the one there was.
    if (hr == win::S_OK) {
        // The test is for S_OK itself: other success codes, S_FALSE among them, leave the location
        // as it is.
        CString& location = m_nSide == 0 ? c->m_strPartnerLocation : c->m_strAnchorLocation;
        location = plat::TextFromBstr(out).c_str();
        SetItemText(kLocation, location.GetString());
    }
    win::SysFreeString(out);
}

void CTranslatorPage::OnFieldMapping() {
    const CContractRecord* c = Contract();
    quensync::ISyncEngine* engine = m_pSession->GetEngine();
    if (!c || !engine) return;
    const int flag = m_pSession->GetMode() == 2 ? 0 : 1;
    win::HRESULT hr;
    // Newer versions take the call with four more arguments, of which the help file is one; the
    // string is a BSTR made here and freed right after the call.
    if (UsesNewerStepForms(m_pSession->GetMajorVersion(), m_pSession->GetMinorVersion())) {
        win::BSTR help = plat::BstrFromText(m_pSession->GetHelpFile().GetString());
        hr = engine->EditFieldMapping(c->m_nId, 0, 0, 1, flag, 5, help, 0, 0, 0);
        win::SysFreeString(help);
    } else {
        hr = engine->EditFieldMapping(c->m_nId, 0, 0, 1, flag, 5);
    }
    // A mapping the server cannot show or keep is the user's to know.
    if (win::FAILED(hr)) {
        m_pSession->CaptureComError(hr);
        const CString& reason = m_pSession->GetLastErrorText();
        ShowMessage(reason.IsEmpty() ? "The field mapping cannot be opened." : reason.GetString(), win::MB_ICONSTOP);
    }
}

// ---- Filter pages

void CFilterPage::TakeBackup() {
    // Needed because Store writes straight into the contract: the copy taken on opening is what
    // OnPageCancel puts back.
    if (Contract()) m_Backup = Contract()->m_Filters;
}

void CFilterPage::OnPageCancel() {
    if (Contract()) Contract()->m_Filters = m_Backup;
}

// ---- Date filter page

CApptFilterPage::CApptFilterPage()
    : CFilterPage(MakeTemplate(132, 240, 170,
                                     {{ControlKind::GroupBox, kDateGroup, "", {6, 6, 228, 112}},
                                      {ControlKind::Radio, kWholeRange, "", {14, 20, 210, 10}, plat::ui::kGroup},
                                      {ControlKind::Radio, kPeriod, "", {14, 34, 210, 10}},
                                      {ControlKind::GroupBox, kPeriodGroup, "", {24, 48, 200, 52}},
                                      {ControlKind::Static, kFromLabel, "", {30, 62, 60, 10}},
                                      {ControlKind::Edit, kFromWeeks, "", {92, 60, 24, 12}},
                                      {ControlKind::Spin, kFromSpin, "", {116, 60, 10, 12}},
                                      {ControlKind::Static, kFromAfter, "", {128, 62, 90, 10}},
                                      {ControlKind::Static, kToLabel, "", {30, 80, 60, 10}},
                                      {ControlKind::Edit, kToWeeks, "", {92, 78, 24, 12}},
                                      {ControlKind::Spin, kToSpin, "", {116, 78, 10, 12}},
                                      {ControlKind::Static, kToAfter, "", {128, 80, 90, 10}},
                                      {ControlKind::CheckBox, kCompleted, "", {14, 124, 210, 10}},
                                      {ControlKind::Static, kDateMessage, "", {6, 140, 228, 24},
                                       plat::ui::kHidden | plat::ui::kMultiLine}})) {}

// Tells which meaning the first radio button has: when true, it switches the date filter off; when
// false, it keeps the filter on with the recurring-only flag set. Texts, enabling and Store all
// follow this.
bool CApptFilterPage::WholeRange() const {
    const CApplicationRecord* app = FilteredApplication(Contract(), m_pSession->GetMode());
    return app && app->m_bWholeRangeDates;
}

// Two outcomes look alike by name alone: false means the fields could not be read, true with an
// empty name means no field of this kind is marked as default. OnSetActive shows different
// messages for them.
bool CApptFilterPage::FindField(int fieldId, CString& name) {
    name.Empty();
    CTextFilterFieldList fields;
    if (m_pSession->GetTextFilterFields(Contract(), m_pSession->GetMode() == 2, fieldId, fields) != 0) return false;
    for (int i = 0; i < fields.GetSize(); ++i) {
        if (fields.GetAt(i)->m_nFlags & quensync::kFieldDefaultOfKind) {
            name = fields.GetAt(i)->m_strName;
            break;
        }
    }
    return true;
}

void CApptFilterPage::EnablePeriod(bool enable) {
    for (int id : kPeriodControls) EnableItem(id, enable);
}

void CApptFilterPage::ShowMessageLine(const CString& text) {
    SetItemText(kDateMessage, text.GetString());
    ShowItem(kDateMessage, true);
}

void CApptFilterPage::OnOpen() {
    // The first radio button is missing from this table because its text depends on the
    // application and is set in OnSetActive.
    SetLanguageTexts(*this, {{kDateGroup, 127},
                             {kPeriod, 130},
                             {kPeriodGroup, 131},
                             {kFromLabel, 132},
                             {kFromAfter, 133},
                             {kToLabel, 134},
                             {kToAfter, 135},
                             {kCompleted, 136}});
    SetRange(kFromSpin, 0, kMaxWeeks);
    SetRange(kToSpin, 0, kMaxWeeks);
    TakeBackup();
}

bool CApptFilterPage::OnSetActive() {
    CContractRecord* contract = Contract();
    const CApplicationRecord* app = FilteredApplication(contract, m_pSession->GetMode());
    if (!contract || !app) return true;
    const CFilterSet copy = contract->m_Filters;
    // Worked out on each activation, because the translator page may have put another contract
    // behind this page.
    m_bToDo = app->m_nType == 3;
    ShowItem(kCompleted, m_bToDo);
    const bool whole = WholeRange();
    SetLanguageText(*this, kWholeRange, whole ? 128 : 129);
    // Everything is enabled first, since an earlier activation may have disabled some of it.
    EnablePeriod(true);
    for (int id : {kWholeRange, kPeriod, kCompleted}) EnableItem(id, true);
    ShowItem(kDateMessage, false);

    bool found = FindField(quensync::kFieldDate, m_strDateField);
    m_strBoolField.Empty();
    // The completed field is looked up for type 3 alone, and a failed lookup of either field ends
    // in the first message.
    if (found && m_bToDo) found = FindField(quensync::kFieldBool, m_strBoolField);
    const bool date = !m_strDateField.IsEmpty(), boolean = !m_strBoolField.IsEmpty();
    if (!found) {
        ShowMessageLine(LanguageString(142));
    } else if (!date && !boolean) {
        // For types other than 3 the completed field is always empty, so a missing date field ends
        // here and the page has nothing left to offer; the next branch is reached for type 3
        // alone.
        ShowMessageLine(LanguageString(143));
        EnablePeriod(false);
        for (int id : {kWholeRange, kPeriod, kCompleted}) EnableItem(id, false);
    } else if (!date) {
        ShowMessageLine(LanguageString(144));
        EnablePeriod(false);
        for (int id : {kWholeRange, kPeriod}) EnableItem(id, false);
    } else if (!boolean && m_bToDo) {
        ShowMessageLine(LanguageString(145));
        EnableItem(kCompleted, false);
    } else if (m_pSession->GetMode() == 1) {
        ShowMessageLine(FormatText(LanguageString(175), {PartnerDescription(contract).GetString()}));
    }

    // A date filter limited to recurring entries belongs to the first radio button, even though it
    // is enabled.
    if (copy.GetRecurringOnly() == 0 && copy.IsEnabled(kDateFilter)) {
        SetCheck(kPeriod, win::BST_CHECKED);
    } else {
        SetCheck(kWholeRange, win::BST_CHECKED);
        if (whole) EnablePeriod(false);
    }
    SetItemText(kFromWeeks, std::to_string(copy.GetFromWeeks()));
    SetItemText(kToWeeks, std::to_string(copy.GetToWeeks()));
    if (m_bToDo) SetCheck(kCompleted, copy.IsEnabled(kBoolFilter) ? win::BST_CHECKED : win::BST_UNCHECKED);
    return true;
}

bool CApptFilterPage::OnCommand(int id, int code) {
    if (code == win::BN_CLICKED && (id == kWholeRange || id == kPeriod)) {
        if (WholeRange()) EnablePeriod(id == kPeriod);
        return true;
    }
    return CContractPage::OnCommand(id, code);
}

// Works on a copy that is written back at the end, so a refused week count leaves the contract
// untouched. refuse decides whether the user is told; the answer is false either way.
bool CApptFilterPage::Store(bool refuse) {
    CContractRecord* contract = Contract();
    if (!contract) return true;
    CFilterSet copy = contract->m_Filters;
    int from = 0, to = 0;
    // Both counts must be valid even when the first button is chosen, because they are stored in
    // each case.
    if (!ParseWeeks(GetItemText(kFromWeeks), from) || !ParseWeeks(GetItemText(kToWeeks), to)) {
        if (refuse) ShowMessage("Please enter an integer between 0 and 999.", win::MB_ICONEXCLAMATION);
        return false;
    }
    copy.SetFromWeeks(from);
    copy.SetToWeeks(to);
    if (!m_strBoolField.IsEmpty()) {
        copy.SetFilterId(kBoolFilter, m_strBoolField);
        if (m_bToDo) {
            const bool on = GetCheck(kCompleted) == win::BST_CHECKED;
            copy.SetEnabled(kBoolFilter, on ? 1 : 0);
            if (on) copy.SetBoolFilterData(0);
        }
    } else {
        copy.SetEnabled(kBoolFilter, 0);
    }
    if (!m_strDateField.IsEmpty()) {
        copy.SetFilterId(kDateFilter, m_strDateField);
        if (GetCheck(kWholeRange) == win::BST_CHECKED) {
            if (WholeRange()) {
                copy.SetEnabled(kDateFilter, 0);
            } else {
                copy.SetEnabled(kDateFilter, 1);
                copy.SetRecurringOnly(1);
            }
        } else {
            copy.SetEnabled(kDateFilter, 1);
            copy.SetRecurringOnly(0);
        }
    } else {
        copy.SetEnabled(kDateFilter, 0);
    }
    contract->m_Filters = copy;
    return true;
}


// ---- Text filter page

CTextFilterPage::CTextFilterPage()
    : CFilterPage(MakeTemplate(131, 240, 170,
                                     {{ControlKind::CheckBox, kTextOn, "", {7, 6, 100, 10}},
                                      {ControlKind::Static, kFieldLabel, "", {14, 24, 60, 10}},
                                      {ControlKind::ComboBox, kFieldCombo, "", {80, 22, 146, 60}, kDropList},
                                      {ControlKind::Static, kTextLabel, "", {14, 44, 60, 10}},
                                      {ControlKind::Edit, kFilterText, "", {80, 42, 146, 14}},
                                      {ControlKind::CheckBox, kMeasure, "", {0, 0, 28, 10}, plat::ui::kHidden},
                                      {ControlKind::Static, kTextMessage, "", {6, 140, 228, 24},
                                       plat::ui::kHidden | plat::ui::kMultiLine}})) {}

void CTextFilterPage::OnOpen() {
    const CString heading = LanguageString(116);
    SetItemText(kTextOn, heading.GetString());
    // The heading check box takes the width of its text after the box.
    const int average = std::max(1, plat::ui::AverageCharWidth(8));
    plat::ui::Rect r = GetItemRect(kTextOn);
    // A horizontal dialog unit is a quarter of the average character width, so pixels * 4 /
    // average, rounded up to keep the last letter. With an average of 6, a text of 100 pixels
    // takes (400 + 5) / 6 = 67 units; with 28 from the hidden check box the edge is 95, and from x
    // = 7 the width is 88.
    const int right = GetItemRect(kMeasure).cx + (plat::ui::TextWidth(heading.GetString(), 8) * 4 + average - 1) / average;
    r.cx = std::max(0, right - r.x);
    MoveItem(kTextOn, r);
    SetLanguageText(*this, kFieldLabel, 117);
    SetLanguageText(*this, kTextLabel, 118);
    TakeBackup();
}

bool CTextFilterPage::OnSetActive() {
    plat::ui::WaitCursor wait;
    CContractRecord* contract = Contract();
    // m_Fields stays filled after this call: the combo entries hold indexes into it, and Store
    // reads the field name through them.
    m_Fields.RemoveAll();
    ResetContent(kFieldCombo);
    ShowItem(kTextMessage, false);
    for (int id : {kFieldCombo, kFilterText, kFieldLabel, kTextLabel, kTextOn}) EnableItem(id, true);
    if (!contract) return true;
    const int rc = m_pSession->GetTextFilterFields(contract, m_pSession->GetMode() == 2, quensync::kFieldText, m_Fields);
    // A failed lookup and an empty list both lock the page and differ in the text shown; the box
    // is cleared so that Store saves the filter as off.
    if (rc != 0 || m_Fields.GetSize() == 0) {
        SetCheck(kTextOn, win::BST_UNCHECKED);
        for (int id : {kFieldCombo, kFilterText, kFieldLabel, kTextLabel, kTextOn}) EnableItem(id, false);
        SetItemText(kTextMessage, LanguageString(rc != 0 ? 171 : 172).GetString());
        ShowItem(kTextMessage, true);
        return true;
    }
    if (m_pSession->GetMode() == 1) {
        SetItemText(kTextMessage, FormatText(LanguageString(175), {PartnerDescription(contract).GetString()}).GetString());
        ShowItem(kTextMessage, true);
    }
    const CFilterSet copy = contract->m_Filters;
    const bool on = copy.IsEnabled(kTextFilter) != 0;
    const CString stored = copy.GetFilterId(kTextFilter);
    for (int i = 0; i < m_Fields.GetSize(); ++i) {
        const CTextFilterField* f = m_Fields.GetAt(i);
        const int index = AddString(kFieldCombo, f->m_strLabel.GetString());
        SetItemData(kFieldCombo, index, i);
        // With no field stored yet the one marked as default is selected; otherwise the stored
        // name decides.
        if (stored.IsEmpty() ? (f->m_nFlags & quensync::kFieldDefaultOfKind) != 0 : f->m_strName == stored)
            SetCurSel(kFieldCombo, index);
    }
    if (GetCurSel(kFieldCombo) < 0) SetCurSel(kFieldCombo, 0);
    SetCheck(kTextOn, on ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetItemText(kFilterText, copy.GetTextFilterData().GetString());
    EnableItem(kFieldCombo, on);
    EnableItem(kFilterText, on);
    return true;
}

bool CTextFilterPage::OnCommand(int id, int code) {
    if (id == kTextOn && code == win::BN_CLICKED) {
        const bool on = GetCheck(kTextOn) == win::BST_CHECKED;
        EnableItem(kFieldCombo, on);
        EnableItem(kFilterText, on);
        return true;
    }
    return CContractPage::OnCommand(id, code);
}

bool CTextFilterPage::Store(bool refuse) {
    CContractRecord* contract = Contract();
    if (!contract) return true;
    const bool on = GetCheck(kTextOn) == win::BST_CHECKED;
    CString text = GetItemText(kFilterText).c_str();
    if (on) {
        // Trailing blanks are cut when the filter is on, so a text of blanks counts as empty and
        // is refused. With the filter off the text is stored as typed, blank or not.
        text.TrimRight();
        if (text.IsEmpty()) {
            if (refuse) ShowMessage(LanguageString(123));
            return false;
        }
    }
    const int sel = GetCurSel(kFieldCombo);
    const int index = sel < 0 ? -1 : static_cast<int>(GetItemData(kFieldCombo, sel));
    // A new set and not a copy of the old one: whatever date or completed filter the contract had
    // is not carried over.
    CFilterSet fresh;
    // The range check covers a list left empty by OnSetActive, where no entry is selected and
    // index is -1.
    fresh.SetFilterId(kTextFilter, index >= 0 && index < m_Fields.GetSize() ? m_Fields.GetAt(index)->m_strName.GetString() : "");
    fresh.SetTextFilterData(text);
    fresh.SetEnabled(kTextFilter, on ? 1 : 0);
    contract->m_Filters = fresh;
    return true;
}

