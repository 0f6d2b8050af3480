/*
 * Three settings pages load their controls in OnOpen and write them back in OnPageOK. The general
 * page works on registry values under HKEY_LOCAL_MACHINE, the conflicts page on m_Settings, and
 * the automatic start page on the session's record for the current profile's anchor. States read
 * on opening, m_nPhotoState and m_nOpening, later decide whether there is something to write, so
 * OnOpen has to run before OnPageOK. The photo option is spread over the translator subkeys, and
 * two free functions fold it into one state and spread it out again.
 */
#include "options_pages.h"

#include <string>
#include <vector>

#include "language.h"
#include "messages.h"
#include "session.h"

using plat::ui::ControlKind;

namespace {

constexpr int kDeleteConfirmation = 1083, kSaveFilter = 1084, kPhoto = 1089;
constexpr int kConflictGroup = 1056, kAutomatic = 1025, kManual = 1026, kBothLabel = 1058, kBoth = 1027,
              kHandheldModifiedLabel = 1059, kHandheldModified = 1028, kHandheldDeletedLabel = 1060,
              kHandheldDeleted = 1029;
constexpr int kAutoDetectCheck = 1076, kAutoDetectText = 1077;
constexpr unsigned kDropList = plat::ui::kDropDownList;

// Gathers the names first, so the parent key is closed again before callers touch values below it.
// A key that cannot be opened gives an empty list, and the enumeration ends at the first nonzero
// result.
std::vector<std::string> TranslatorSubkeys() {
    std::vector<std::string> names;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kServerTranslatorsKey, 0, win::KEY_READ, &key) != 0) return names;
    char name[261];
    for (win::DWORD i = 0; win::RegEnumKey(key, i, name, sizeof name) == 0; ++i) names.emplace_back(name);
    win::RegCloseKey(key);
    return names;
}

std::string TranslatorPath(const std::string& name) { return std::string(kServerTranslatorsKey) + "\\" + name; }

// A text of the module, when it has one.
bool ModuleText(win::UINT id, CString& text) { return LoadLanguageString(id, text) && !text.IsEmpty(); }

}  // namespace

// Returns 2 when no translator has the value, 1 when at least one holds exactly 1, and 0
// otherwise. Subkeys holding 0 and 1 plus one without the value give 1: the last is skipped, and a
// single 1 is enough.
int ReadPhotoState() {
    bool any = false, on = false;
    for (const std::string& name : TranslatorSubkeys()) {
        const std::string path = TranslatorPath(name);
        if (!RegValuePresent(path.c_str(), "PLEnabled", 1, win::HKEY_LOCAL_MACHINE)) continue;
        any = true;
        int value = 0;
        RegGetNumber(path.c_str(), "PLEnabled", value, win::HKEY_LOCAL_MACHINE);
        on |= value == 1;
    }
    return !any ? 2 : on ? 1 : 0;
}

// Writes just where the value is already present, so translators without it do not gain one and
// ReadPhotoState keeps counting the same subkeys. A mix of 0 and 1 becomes uniform.
void WritePhotoState(bool on) {
    for (const std::string& name : TranslatorSubkeys()) {
        const std::string path = TranslatorPath(name);
        if (RegValuePresent(path.c_str(), "PLEnabled", 1, win::HKEY_LOCAL_MACHINE))
            RegSetNumber(path.c_str(), "PLEnabled", on ? 1 : 0, win::HKEY_LOCAL_MACHINE);
    }
}

// ---- General

CGeneralSettingsPage::CGeneralSettingsPage()
    : CSessionPage(MakeTemplate(153, 240, 100,
                                     {{ControlKind::CheckBox, kDeleteConfirmation, "", {10, 10, 220, 10}},
                                      {ControlKind::CheckBox, kSaveFilter, "", {10, 28, 220, 10}},
                                      {ControlKind::CheckBox, kPhoto, "", {10, 46, 220, 10}}})) {}

void CGeneralSettingsPage::OnOpen() {
    SetLanguageTexts(*this, {{kDeleteConfirmation, 81}, {kSaveFilter, 82}, {kPhoto, 83}});
    // These starting values stand unless the reads below replace them: confirmation on, filter
    // off.
    int confirm = 1, saveFilter = 0;
    RegGetNumber(kPreferencesKey, "DeleteConfirmation", confirm, win::HKEY_LOCAL_MACHINE);
    RegGetNumber(kPreferencesKey, "SaveFilter", saveFilter, win::HKEY_LOCAL_MACHINE);
    m_nPhotoState = ReadPhotoState();
    SetCheck(kDeleteConfirmation, confirm ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetCheck(kSaveFilter, saveFilter ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetCheck(kPhoto, m_nPhotoState == 1 ? win::BST_CHECKED : win::BST_UNCHECKED);
    // In state 2 there is no value to change, so the box is unchecked and cannot be clicked.
    EnableItem(kPhoto, m_nPhotoState != 2);
    // A hidden box keeps the check set above, so OnPageOK still writes back the state that was
    // loaded. Disabling it as well keeps the keyboard from reaching it.
    auto hide = [this](int id) {
        ShowItem(id, false);
        EnableItem(id, false);
    };
    const int mode = m_pSession->GetMode();
    // The first two boxes are never visible together: mode 1 keeps the deletion box and hides the
    // filter box, and other modes do the reverse, unless the session flag hides the filter box
    // too.
    if (mode != 1) hide(kDeleteConfirmation);
    if (m_pSession->m_bDoNotShowSaveFilterOption || mode == 1) hide(kSaveFilter);
    if (m_pSession->m_bDoNotShowPhotoLink) hide(kPhoto);
}

void CGeneralSettingsPage::OnPageOK() {
    RegSetNumber(kPreferencesKey, "DeleteConfirmation", GetCheck(kDeleteConfirmation) == win::BST_CHECKED ? 1 : 0,
                 win::HKEY_LOCAL_MACHINE);
    RegSetNumber(kPreferencesKey, "SaveFilter", GetCheck(kSaveFilter) == win::BST_CHECKED ? 1 : 0,
                 win::HKEY_LOCAL_MACHINE);
    // This writes even when the box was not touched. Since a mix of 0 and 1 opens checked, OK then
    // sets all the present values to 1.
    if (m_nPhotoState != 2) WritePhotoState(GetCheck(kPhoto) == win::BST_CHECKED);
}

// ---- Conflicts

CConflictsSettingsPage::CConflictsSettingsPage()
    : CSyncPropertyPage(MakeTemplate(
          // Each label has room for two lines: the translators' names are long.
          130, 240, 184,
          {{ControlKind::GroupBox, kConflictGroup, "Conflicts", {6, 6, 228, 172}},
           {ControlKind::Radio, kAutomatic, "Resolve conflicts automatically", {14, 20, 210, 10}, plat::ui::kGroup},
           {ControlKind::Radio, kManual, "Resolve conflicts manually", {14, 34, 210, 10}},
           {ControlKind::Static, kBothLabel, "Both entries modified:", {14, 50, 210, 18}, plat::ui::kMultiLine},
           {ControlKind::ComboBox, kBoth, "", {14, 68, 210, 60}, kDropList},
           {ControlKind::Static, kHandheldModifiedLabel, "Hand-held entry modified, PC entry deleted:",
            {14, 88, 210, 18}, plat::ui::kMultiLine},
           {ControlKind::ComboBox, kHandheldModified, "", {14, 106, 210, 60}, kDropList},
           {ControlKind::Static, kHandheldDeletedLabel, "Hand-held entry deleted, PC entry modified:",
            {14, 126, 210, 18}, plat::ui::kMultiLine},
           {ControlKind::ComboBox, kHandheldDeleted, "", {14, 144, 210, 60}, kDropList}})) {}

void CConflictsSettingsPage::OnOpen() {
    CString text;
    // When the module has no text, the template's English wording stays in place, here and in the
    // two loops below.
    if (ModuleText(105, text)) SetCaption(text.GetString());
    for (auto [control, id] : {std::pair{kConflictGroup, 106}, std::pair{kAutomatic, 103}, std::pair{kManual, 104}})
        if (ModuleText(id, text)) SetItemText(control, text.GetString());
    const char* a = m_strAnchor.GetString();
    const char* p = m_strPartner.GetString();
    for (auto [control, id] : {std::pair{kBothLabel, 108}, std::pair{kHandheldModifiedLabel, 110},
                               std::pair{kHandheldDeletedLabel, 109}})
        if (ModuleText(id, text)) SetItemText(control, FormatText(text, {a, p}).GetString());

    // The action code travels as the item's data, so SelectedAction can return it without knowing
    // the entry's text or position.
    auto add = [this](int combo, const CString& entry, int action) {
        SetItemData(combo, AddString(combo, entry.GetString()), action);
    };
    // Emptying the lists first keeps a repeated opening from adding the entries twice.
    for (int combo : {kBoth, kHandheldModified, kHandheldDeleted}) ResetContent(combo);
    add(kBoth, LanguageString(111), 2);
    // The name in the text and the code belong together: text 112 with the anchor is 128, with the
    // partner 64. Swapping a and p would save the opposite of what the user reads.
    add(kBoth, FormatText(LanguageString(112), {a}), 128);
    add(kBoth, FormatText(LanguageString(112), {p}), 64);
    add(kBoth, LanguageString(113), 1);
    add(kHandheldModified, FormatText(LanguageString(114), {p}), 8);
    add(kHandheldModified, FormatText(LanguageString(115), {a}), 16);
    add(kHandheldModified, LanguageString(113), 1);
    add(kHandheldDeleted, FormatText(LanguageString(114), {a}), 4);
    add(kHandheldDeleted, FormatText(LanguageString(115), {p}), 32);
    add(kHandheldDeleted, LanguageString(113), 1);

    m_nAutomatic = m_Settings.GetAutomatic() != 0 ? 1 : 0;
    SetCheck(m_nAutomatic ? kAutomatic : kManual, win::BST_CHECKED);
    for (auto [combo, action] : {std::pair{kBoth, m_Settings.GetBothModified()},
                                 std::pair{kHandheldDeleted, m_Settings.GetHandheldDeletedPcModified()},
                                 std::pair{kHandheldModified, m_Settings.GetHandheldModifiedPcDeleted()}}) {
        // Entry 0 is selected beforehand as the fallback for a stored code that the list lacks. A
        // both-modified action of 4, for example, matches none of 2, 128, 64 and 1, so entry 0
        // stays selected and OK saves its code instead.
        SetCurSel(combo, 0);
        for (int i = 0; i < GetCount(combo); ++i)
            if (GetItemData(combo, i) == action) SetCurSel(combo, i);
    }
}

bool CConflictsSettingsPage::OnCommand(int id, int code) {
    if (code == win::BN_CLICKED && (id == kAutomatic || id == kManual)) {
        // OnPageOK saves this member and does not query the radio buttons, so each click on them
        // has to be recorded here.
        m_nAutomatic = id == kAutomatic ? 1 : 0;
        return true;
    }
    return CSyncPropertyPage::OnCommand(id, code);
}

// Gives 0 when nothing is selected, a number that none of the three lists uses as a code.
int CConflictsSettingsPage::SelectedAction(int combo) const {
    const int sel = GetCurSel(combo);
    return sel < 0 ? 0 : static_cast<int>(GetItemData(combo, sel));
}

// The three actions are stored whichever radio button is set, so choosing manual does not discard
// them.
void CConflictsSettingsPage::OnPageOK() {
    m_Settings.SetAutomatic(m_nAutomatic);
    m_Settings.SetBothModified(SelectedAction(kBoth));
    m_Settings.SetHandheldDeletedPcModified(SelectedAction(kHandheldDeleted));
    m_Settings.SetHandheldModifiedPcDeleted(SelectedAction(kHandheldModified));
}

// ---- Automatic start

CAutoDetectSettingsPage::CAutoDetectSettingsPage()
    : CSessionPage(MakeTemplate(151, 240, 80,
                                     {{ControlKind::CheckBox, kAutoDetectCheck, "", {10, 10, 220, 10}},
                                      {ControlKind::Static, kAutoDetectText, "", {10, 28, 220, 40},
                                       plat::ui::kMultiLine}})) {}

void CAutoDetectSettingsPage::OnOpen() {
    const CProfileRecord* current = m_pSession->CurrentProfile();
    m_nOpening = 0;
    if (current && current->m_pAnchor) {
        const int recorded = m_pSession->GetAutoDetectProfile(current->m_pAnchor->m_strName);
        // A recorded 0 counts as no profile. With 7 recorded, profile 7 opens checked and profile
        // 9 opens unchecked, because the anchor's record belongs to another profile.
        m_nOpening = recorded != 0 && recorded == current->m_nId ? 1 : 0;
    }
    SetCheck(kAutoDetectCheck, m_nOpening ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetLanguageText(*this, kAutoDetectCheck, 70);
    SetLanguageText(*this, kAutoDetectText, 71);
}

void CAutoDetectSettingsPage::OnPageOK() {
    const CProfileRecord* current = m_pSession->CurrentProfile();
    const int check = GetCheck(kAutoDetectCheck) == win::BST_CHECKED ? 1 : 0;
    // An unchanged box leaves the record alone. In the example of 7 recorded, pressing OK under
    // profile 9 with the box still unchecked must not clear the entry of profile 7.
    if (!current || !current->m_pAnchor || check == m_nOpening) return;
    if (!m_pSession->SetAutoDetect(current->m_pAnchor->m_strName, current->m_nId, check != 0))
        ShowMessage(LanguageString(158));
}
