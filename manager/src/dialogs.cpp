/*
 * Runs the manager's small modal dialogs over one CSyncSession. Each constructor lays out controls
 * without texts, and OnInitDialog then fills in texts and lists, so the session and other input
 * members must be set before DoModal. List entries carry a record's id as item data, and the
 * handlers go from the selected entry to that id and on to the session. Choices travel back
 * through public members and the EndDialog result. The new-profile dialog only collects its
 * choice, while the profiles dialog creates, renames and deletes through the session.
 */
#include "dialogs.h"

#include <algorithm>
#include <vector>

#include "images.h"
#include "language.h"
#include "messages.h"
#include "session.h"

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;
using plat::ui::Rect;

namespace {

// Control ids tie the templates to the handlers, so within one dialog they must be distinct. The
// result codes in dialogs.h are separate constants, even where their numbers equal a button's id
// here.
constexpr int kName = 1050, kAnchorCombo = 1051, kPartnerCombo = 1053, kNameLabel = 1106, kAnchorLabel = 1049,
              kPartnerLabel = 1107, kNewHelp = 1000;
constexpr int kProfileList = 1078, kRename = 1079, kDelete = 1080, kListLabel = 1081, kNew = 1082, kClose = 1090;
constexpr int kNewName = 1095, kOldNameLabel = 1096, kOldName = 1097, kNewNameLabel = 1098;
constexpr int kForce = 1093, kCreate = 1092, kMachineHelp = 1102, kHeading = 1108, kExplanation = 1091,
              kForceText = 1099, kCreateText = 1100, kCancelText = 1101;
constexpr int kTranslatorList = 1109, kQuestion = 1112;
constexpr int kDisplayName = 1073, kVersion = 1074, kAboutText = 1114, kAboutIcon = 1075;

void Text(plat::ui::Dialog& d, int control, win::UINT textId) { SetLanguageText(d, control, textId); }

// Both combo boxes are sorted, so an entry's position is known only from what AddString returns.
// The item data has to be set through that index and not through a loop counter.
DialogTemplate NewProfileTemplate() {
    return MakeTemplate(136, 240, 122,
                    {{ControlKind::Static, kNameLabel, "", {8, 8, 224, 10}},
                     {ControlKind::Edit, kName, "", {8, 20, 224, 14}},
                     {ControlKind::Static, kAnchorLabel, "", {8, 40, 224, 10}},
                     {ControlKind::ComboBox, kAnchorCombo, "", {8, 52, 224, 60}, plat::ui::kSorted | plat::ui::kDropDownList},
                     {ControlKind::Static, kPartnerLabel, "", {8, 70, 224, 10}},
                     {ControlKind::ComboBox, kPartnerCombo, "", {8, 82, 224, 60}, plat::ui::kSorted | plat::ui::kDropDownList},
                     {ControlKind::DefaultButton, win::IDOK, "", {70, 102, 50, 14}},
                     {ControlKind::Button, win::IDCANCEL, "", {126, 102, 50, 14}},
                     {ControlKind::Button, kNewHelp, "", {182, 102, 50, 14}}});
}

}  // namespace

// ---- New profile

CNewProfileDlg::CNewProfileDlg(CSyncSession* session) : Dialog(NewProfileTemplate()), m_pSession(session) {}

// Gives the translator id stored with the selected entry, or -1 when nothing is selected.
// ChoiceChanged relies on -1 to tell an empty choice from a real id.
int CNewProfileDlg::SelectedId(int combo) const {
    const int sel = GetCurSel(combo);
    return sel < 0 ? -1 : static_cast<int>(GetItemData(combo, sel));
}

// Builds the key under which m_names keeps a typed name. The fixed width of three keeps pairs
// apart: ids 1 and 12 give "  1 12", while 11 and 2 give " 11  2". Without the padding both would
// read "112".
CString CNewProfileDlg::PairKey() const {
    CString key;
    key.Format("%3d%3d", SelectedId(kAnchorCombo), SelectedId(kPartnerCombo));
    return key;
}

// Fills both combo boxes from the translators that pass the session's limits, selects the current
// profile's pair or a default, and ends with ChoiceChanged, which sets the name and the OK button.
bool CNewProfileDlg::OnInitDialog() {
    SetCaption(LanguageString(55).GetString());
    SetLanguageTexts(*this, {{win::IDOK, 56},
                             {win::IDCANCEL, 57},
                             {kAnchorLabel, 58},
                             {kNameLabel, 59},
                             {kPartnerLabel, 60},
                             {kNewHelp, 8}});
    ResetContent(kAnchorCombo);
    ResetContent(kPartnerCombo);
    const CSyncSession& s = *m_pSession;
    CTranslatorList& translators = m_pSession->Translators();
    for (int i = 0; i < translators.GetSize(); ++i) {
        const CTranslatorRecord* t = translators.GetAt(i);
        // A limit counts only when it is above 0, and every limit that is set must match. With an
        // id limit of 5 and no type limit, only translator 5 remains. A device anchor also
        // requires the device flag.
        if ((s.m_nAnchorIdLimit > 0 && s.m_nAnchorIdLimit != t->m_nId) ||
            (s.m_nAnchorTypeLimit > 0 && s.m_nAnchorTypeLimit != t->m_nType) ||
            (s.m_bDeviceAnchor && !(t->m_nFlags & quensync::kTranslatorDevice)))
            continue;
        SetItemData(kAnchorCombo, AddString(kAnchorCombo, t->m_strDescription.GetString()), t->m_nId);
    }
    for (int i = 0; i < translators.GetSize(); ++i) {
        const CTranslatorRecord* t = translators.GetAt(i);
        // The partner side has its own two limits. In place of the device test, a translator must
        // carry the flag that lets it be a partner.
        if ((s.m_nPartnerIdLimit > 0 && s.m_nPartnerIdLimit != t->m_nId) ||
            (s.m_nPartnerTypeLimit > 0 && s.m_nPartnerTypeLimit != t->m_nType) ||
            !(t->m_nFlags & quensync::kTranslatorMayBePartner))
            continue;
        SetItemData(kPartnerCombo, AddString(kPartnerCombo, t->m_strDescription.GetString()), t->m_nId);
    }
    const CProfileRecord* current = m_pSession->CurrentProfile();
    // Selects the entry whose item data is the translator's id. A null record, or one that the
    // limits kept out of the list, leaves the selection as it was, and the defaults below then
    // apply.
    auto select = [&](int combo, const CTranslatorRecord* t) {
        for (int i = 0; t && i < GetCount(combo); ++i) {
            if (GetItemData(combo, i) == t->m_nId) SetCurSel(combo, i);
        }
    };
    if (current) {
        select(kAnchorCombo, current->m_pAnchor);
        select(kPartnerCombo, current->m_pPartner);
    }
    // The defaults are entry 0 for the anchor and entry 1 for the partner, so two lists with the
    // same entries start on different translators. A partner list with a single entry stays
    // unselected here, and OK is then disabled until the user picks it.
    if (GetCurSel(kAnchorCombo) < 0 && GetCount(kAnchorCombo) > 0) SetCurSel(kAnchorCombo, 0);
    if (GetCurSel(kPartnerCombo) < 0 && GetCount(kPartnerCombo) > 1) SetCurSel(kPartnerCombo, 1);
    // These must be recorded before the ChoiceChanged call at the end, because a refused choice is
    // put back to the index kept here.
    m_nPrevious[0] = GetCurSel(kAnchorCombo);
    m_nPrevious[1] = GetCurSel(kPartnerCombo);
    // For an anchor named AnyDay, in any letter case, the pair is not offered for change. The
    // combo boxes are hidden but keep their selections, which OnOK still reads, so they must be
    // filled and selected before this point.
    if (current && current->m_pAnchor && current->m_pAnchor->m_strName.CompareNoCase("AnyDay") == 0) {
        for (int id : {kAnchorLabel, kPartnerLabel}) ShowItem(id, false);
        for (int id : {kAnchorCombo, kPartnerCombo}) {
            ShowItem(id, false);
            EnableItem(id, false);
        }
        // The buttons move up to the row of the hidden anchor box. In the template's units that is
        // from 102 to 52.
        const int top = GetItemRect(kAnchorCombo).y;
        int bottom = 0, height = 0;
        for (int id : {win::IDOK, win::IDCANCEL, kNewHelp}) {
            Rect r = GetItemRect(id);
            r.y = top;
            MoveItem(id, r);
            bottom = r.y + r.cy;
            height = r.cy;
        }
        int cx = 0, cy = 0;
        GetSize(&cx, &cy);
        // Leaves one button height free below the buttons: with a top of 52 and a height of 14 the
        // new height is 52 + 14 + 14 = 80. The width stays.
        SetSize(cx, bottom + height);
    }
    ChoiceChanged(kAnchorCombo);
    return true;
}

// Accepts or takes back a new choice in one combo box. An accepted pair gets its name and becomes
// the state to fall back to; a refused one changes neither the name nor m_nPrevious.
void CNewProfileDlg::ChoiceChanged(int combo) {
    const int slot = combo == kAnchorCombo ? 0 : 1;
    // A translator cannot be synchronised with itself. Two empty boxes both give -1 and would
    // compare as equal, so that case is let through without a message.
    if (SelectedId(kAnchorCombo) == SelectedId(kPartnerCombo) && SelectedId(kAnchorCombo) != -1) {
        ShowMessage(LanguageString(170));
        SetCurSel(combo, m_nPrevious[slot]);
    } else {
        const CString key = PairKey();
        // A name typed earlier for this pair wins over the default name, so going to another pair
        // and back does not lose the user's text.
        const auto it = m_names.find(key);
        m_strName = it != m_names.end() ? it->second
                                         : m_pSession->DefaultProfileName(SelectedId(kAnchorCombo), SelectedId(kPartnerCombo));
        SetItemText(kName, m_strName.GetString());
        m_nPrevious[slot] = GetCurSel(combo);
    }
    // Both sides need a translator before OK means anything.
    EnableItem(win::IDOK, GetCurSel(kAnchorCombo) >= 0 && GetCurSel(kPartnerCombo) >= 0);
}

// Handles the changes that keep pair and name in step, plus Help. Everything else goes to the base
// class.
bool CNewProfileDlg::OnCommand(int id, int code) {
    if ((id == kAnchorCombo || id == kPartnerCombo) && code == win::CBN_SELCHANGE) {
        ChoiceChanged(id);
        return true;
    }
    // Files the edited name under the pair selected now, where ChoiceChanged looks it up when the
    // pair is chosen again.
    if (id == kName && code == win::EN_CHANGE) {
        m_names[PairKey()] = GetItemText(kName).c_str();
        return true;
    }
    if (id == kNewHelp) {
        AppWinHelp(0, 11);
        return true;
    }
    return Dialog::OnCommand(id, code);
}

// Closes only with both sides chosen, the same condition that enables the OK button. The ids and
// the name are copied into the public members first, because the caller reads them after DoModal
// returns.
void CNewProfileDlg::OnOK() {
    if (GetCurSel(kAnchorCombo) < 0 || GetCurSel(kPartnerCombo) < 0) return;
    m_nAnchorId = SelectedId(kAnchorCombo);
    m_nPartnerId = SelectedId(kPartnerCombo);
    m_strName = GetItemText(kName).c_str();
    EndDialog(win::IDOK);
}

// ---- Profiles

CProfilesDlg::CProfilesDlg()
    // The list is wide enough for the default names, which end in the date
    // and time the profile was made.
    : Dialog(MakeTemplate(152, 340, 130,
                      {{ControlKind::Static, kListLabel, "", {8, 8, 260, 10}},
                       {ControlKind::ListBox, kProfileList, "", {8, 20, 264, 100}},
                       {ControlKind::Button, kRename, "", {280, 20, 52, 14}},
                       {ControlKind::Button, kDelete, "", {280, 40, 52, 14}},
                       {ControlKind::Button, kNew, "", {280, 60, 52, 14}},
                       {ControlKind::Button, kClose, "", {280, 106, 52, 14}}})) {}

// Fills the list in name order and gives each entry its profile id, so that later steps do not
// depend on the position of a record in the session's list.
bool CProfilesDlg::OnInitDialog() {
    SetCaption(LanguageString(73).GetString());
    SetLanguageTexts(*this, {{kRename, 74}, {kDelete, 75}, {kListLabel, 76}, {kNew, 77}, {kClose, 78}});
    ResetContent(kProfileList);
    // Sorted by name as the list shows them; a renamed entry keeps its place
    // until the next opening.
    std::vector<const CProfileRecord*> profiles;
    for (int i = 0; i < m_pSession->Profiles().GetSize(); ++i) profiles.push_back(m_pSession->Profiles().GetAt(i));
    // The comparison ignores case, and the stable sort keeps equal names in the session's order.
    // The list box itself is unsorted, so entries show in the order they are added.
    std::stable_sort(profiles.begin(), profiles.end(), [](const CProfileRecord* a, const CProfileRecord* b) {
        return a->m_strName.CompareNoCase(b->m_strName) < 0;
    });
    for (const CProfileRecord* p : profiles) SetItemData(kProfileList, AddString(kProfileList, p->m_strName.GetString()), p->m_nId);
    if (GetCount(kProfileList) > 0) SetCurSel(kProfileList, 0);
    UpdateDeleteButton();
    return true;
}

// Allows deletion only for a selected profile that is neither the session's current one nor the
// last in the list. Call it after the selection changes.
void CProfilesDlg::UpdateDeleteButton() {
    const int sel = GetCurSel(kProfileList);
    const CProfileRecord* current = m_pSession->CurrentProfile();
    const bool isCurrent = sel >= 0 && current && GetItemData(kProfileList, sel) == current->m_nId;
    EnableItem(kDelete, sel >= 0 && !isCurrent && GetCount(kProfileList) != 1);
}

bool CProfilesDlg::OnCommand(int id, int code) {
    switch (id) {
        case kProfileList:
            if (code == win::LBN_SELCHANGE) UpdateDeleteButton();
            // Every notification of the list counts as handled, but only a changed selection has
            // an effect.
            return true;
        case kDelete:
            OnDelete();
            return true;
        case kRename:
            OnRename();
            return true;
        case kNew:
            OnNew();
            return true;
        case kClose:
            EndDialog(0);
            return true;
        default:
            return Dialog::OnCommand(id, code);
    }
}

namespace {
// Rebuilds an unsorted list box with one entry replaced (text) or dropped.
void ReplaceEntry(plat::ui::Dialog& d, int list, int index, const char* text) {
    // Copies the entries out before ResetContent empties the box, then adds them again in order.
    // For A, B, C and index 1, a null text gives A, C and the text "X" gives A, X, C. The replaced
    // entry keeps its item data, so X still stands for the profile B stood for.
    std::vector<std::pair<std::string, intptr_t>> items;
    for (int i = 0; i < d.GetCount(list); ++i) {
        if (i == index && !text) continue;
        items.emplace_back(i == index ? std::string(text) : d.GetString(list, i), d.GetItemData(list, i));
    }
    d.ResetContent(list);
    for (const auto& [t, data] : items) d.SetItemData(list, d.AddString(list, t), data);
}
}  // namespace

// Deletes the selected profile after a question that names it. The id and the name are read from
// the list first, since rebuilding the list discards the entries.
void CProfilesDlg::OnDelete() {
    const int sel = GetCurSel(kProfileList);
    const CProfileRecord* current = m_pSession->CurrentProfile();
    if (sel < 0) return;
    const int id = static_cast<int>(GetItemData(kProfileList, sel));
    // The session's current profile is never deleted from here, even if the command arrives while
    // the button should be off.
    if (current && current->m_nId == id) return;
    const std::string name = GetString(kProfileList, sel);
    if (ShowMessage(FormatText(LanguageString(138), {name.c_str()}), win::MB_YESNO) != win::IDYES) return;
    m_pSession->DeleteProfile(id);
    ReplaceEntry(*this, kProfileList, sel, nullptr);
    // Nothing stays selected after a deletion, so OnDelete and OnRename both return early until
    // the user picks another entry.
    SetCurSel(kProfileList, -1);
}

// Starts the rename dialog with the present name in both fields. On OK it changes the entry in the
// list and passes the new name with the profile's id to the session.
void CProfilesDlg::OnRename() {
    const int sel = GetCurSel(kProfileList);
    if (sel < 0) return;
    const int id = static_cast<int>(GetItemData(kProfileList, sel));
    CRenameProfileDlg rename;
    rename.m_strOldName = rename.m_strNewName = GetString(kProfileList, sel).c_str();
    if (rename.DoModal(Handle()) != win::IDOK) return;
    ReplaceEntry(*this, kProfileList, sel, rename.m_strNewName);
    // The rebuild in ReplaceEntry empties the list box, so the selection has to be set again. The
    // index still fits, because the renamed entry keeps its place.
    SetCurSel(kProfileList, sel);
    m_pSession->RenameProfile(id, rename.m_strNewName);
}

// Creates and stores a profile from the user's choice. On success the dialog closes with
// kResultNewProfile; on failure the list stays open with the earlier current profile in force.
void CProfilesDlg::OnNew() {
    CNewProfileDlg dialog(m_pSession);
    if (dialog.DoModal(Handle()) != win::IDOK) return;
    // Remembered before CreateProfile, because after a successful call the session's current
    // profile is the new one.
    CProfileRecord* previous = m_pSession->CurrentProfile();
    if (m_pSession->CreateProfile(dialog.m_nAnchorId, dialog.m_nPartnerId, dialog.m_strName) != 0) {
        ShowMessage(m_pSession->GetLastErrorText(), win::MB_ICONSTOP);
        return;
    }
    CProfileRecord* created = m_pSession->CurrentProfile();
    if (m_pSession->SaveNewProfile(created) == 0) {
        EndDialog(kResultNewProfile);
        return;
    }
    // The error text is shown before the new record is undone. The previous profile is made
    // current first, so that the session does not point at the record while it is removed.
    ShowMessage(m_pSession->GetLastErrorText(), win::MB_ICONSTOP);
    m_pSession->SetCurrentProfile(previous);
    m_pSession->Profiles().Remove(created);
}

// ---- Rename

CRenameProfileDlg::CRenameProfileDlg()
    : Dialog(MakeTemplate(155, 260, 86,
                      // The old name may take two lines.
                      {{ControlKind::Static, kOldNameLabel, "", {8, 8, 60, 10}},
                       {ControlKind::Static, kOldName, "", {70, 8, 182, 20}, plat::ui::kMultiLine},
                       {ControlKind::Static, kNewNameLabel, "", {8, 36, 60, 10}},
                       {ControlKind::Edit, kNewName, "", {70, 34, 182, 14}},
                       {ControlKind::DefaultButton, win::IDOK, "", {146, 62, 50, 14}},
                       {ControlKind::Button, win::IDCANCEL, "", {202, 62, 50, 14}}})) {}

bool CRenameProfileDlg::OnInitDialog() {
    SetCaption(LanguageString(96).GetString());
    SetLanguageTexts(*this, {{kOldNameLabel, 100}, {kNewNameLabel, 101}, {win::IDOK, 97}, {win::IDCANCEL, 98}});
    SetItemText(kOldName, m_strOldName.GetString());
    SetItemText(kNewName, m_strNewName.GetString());
    return true;
}

// OK is available only while the new name has at least one character. The name is not compared
// with those of other profiles here.
bool CRenameProfileDlg::OnCommand(int id, int code) {
    if (id == kNewName && code == win::EN_CHANGE) {
        EnableItem(win::IDOK, !GetItemText(kNewName).empty());
        return true;
    }
    return Dialog::OnCommand(id, code);
}

void CRenameProfileDlg::OnOK() {
    m_strNewName = GetItemText(kNewName).c_str();
    EndDialog(win::IDOK);
}

// ---- Machine id

CMachineIdDlg::CMachineIdDlg(bool offerNewProfile)
    : Dialog([&] {
          // The controls are put together inside the initializer because the base class needs the
          // finished template. The three buttons common to both forms sit at heights 50, 98 and
          // 122.
          std::vector<ControlTemplate> controls = {
              {ControlKind::Static, kHeading, "", {8, 8, 264, 10}, plat::ui::kCenter},
              {ControlKind::Static, kExplanation, "", {8, 22, 264, 20}, plat::ui::kMultiLine},
              {ControlKind::DefaultButton, kForce, "", {8, 50, 80, 14}},
              {ControlKind::Button, win::IDCANCEL, "", {8, 98, 80, 14}},
              {ControlKind::Button, kMachineHelp, "", {8, 122, 80, 14}}};
          // Each button's explanation has room for two lines.
          if (offerNewProfile) {
              // Fills the gap at height 74, between the force and cancel buttons, and puts an
              // explanation to the right of each of the three choices. Help gets none.
              controls.push_back({ControlKind::Button, kCreate, "", {8, 74, 80, 14}});
              controls.push_back({ControlKind::Static, kForceText, "", {96, 48, 176, 20}, plat::ui::kMultiLine});
              controls.push_back({ControlKind::Static, kCreateText, "", {96, 72, 176, 20}, plat::ui::kMultiLine});
              controls.push_back({ControlKind::Static, kCancelText, "", {96, 96, 176, 20}, plat::ui::kMultiLine});
          }
          return MakeTemplate(offerNewProfile ? 154 : 157, 280, 144, std::move(controls));
      }()) {}

bool CMachineIdDlg::OnInitDialog() {
    SetCaption(LanguageString(85).GetString());
    // One table serves both templates. The last four entries belong to controls that exist only
    // when a new profile is offered.
    SetLanguageTexts(*this, {{kHeading, 90},
                             {kExplanation, 89},
                             {kForce, 86},
                             {win::IDCANCEL, 94},
                             {kMachineHelp, 8},
                             {kCreate, 87},
                             {kForceText, 91},
                             {kCreateText, 92},
                             {kCancelText, 93}});
    return true;
}

bool CMachineIdDlg::OnCommand(int id, int code) {
    switch (id) {
        case kForce:
            // A full synchronisation is confirmed first. Any answer but Yes leaves the dialog
            // open, so the user can still choose otherwise.
            if (ShowMessage(LanguageString(169), win::MB_YESNO) == win::IDYES) EndDialog(kResultForceFullSync);
            return true;
        case kCreate:
            EndDialog(kResultCreateProfile);
            return true;
        case kMachineHelp:
            AppWinHelp(0, 1);
            return true;
        default:
            return Dialog::OnCommand(id, code);
    }
}

// ---- Translator choice

CSelectTranslatorDlg::CSelectTranslatorDlg()
    : Dialog(MakeTemplate(158, 220, 130,
                      {{ControlKind::Static, kQuestion, "", {8, 8, 204, 20}, plat::ui::kMultiLine},
                       {ControlKind::ListBox, kTranslatorList, "", {8, 30, 204, 70}, plat::ui::kSorted},
                       {ControlKind::DefaultButton, win::IDOK, "OK", {106, 108, 50, 14}},
                       {ControlKind::Button, win::IDCANCEL, "", {162, 108, 50, 14}}})) {}

// Names the detected translator in the question and lists its possible counterparts. Both
// m_pDetected and m_pSession are used without a null test, so the caller must set them.
bool CSelectTranslatorDlg::OnInitDialog() {
    SetCaption(LanguageString(177).GetString());
    SetItemText(kQuestion, FormatText(LanguageString(178), {m_pDetected->m_strDescription.GetString()}).GetString());
    Text(*this, win::IDCANCEL, 179);
    ResetContent(kTranslatorList);
    CTranslatorList& list = m_pSession->Translators();
    for (int i = 0; i < list.GetSize(); ++i) {
        const CTranslatorRecord* t = list.GetAt(i);
        // For a detected device only translators that are not devices are offered. For any other
        // translator everything but itself is offered, devices included.
        const bool offered = m_pDetected->m_bDevice ? !t->m_bDevice : t->m_nId != m_pDetected->m_nId;
        if (offered) SetItemData(kTranslatorList, AddString(kTranslatorList, t->m_strDescription.GetString()), t->m_nId);
    }
    if (GetCount(kTranslatorList) > 0) SetCurSel(kTranslatorList, 0);
    return true;
}

// Returns IDOK only with m_pChosen set. An empty selection, or an id the session no longer finds,
// ends the dialog as a cancel, so the caller may use m_pChosen after IDOK.
void CSelectTranslatorDlg::OnOK() {
    const int sel = GetCurSel(kTranslatorList);
    if (sel < 0) {
        EndDialog(win::IDCANCEL);
        return;
    }
    m_pChosen = m_pSession->FindTranslatorById(static_cast<int>(GetItemData(kTranslatorList, sel)));
    EndDialog(m_pChosen ? win::IDOK : win::IDCANCEL);
}

// ---- About

CSyncAboutDlg::CSyncAboutDlg()
    : Dialog(MakeTemplate(150, 220, 90,
                      {{ControlKind::Icon, kAboutIcon, "", {8, 8, 20, 20}},
                       {ControlKind::Static, kDisplayName, "", {40, 8, 172, 10}},
                       {ControlKind::Static, kVersion, "", {40, 22, 172, 10}},
                       {ControlKind::Static, kAboutText, "", {8, 44, 204, 20}, plat::ui::kCenter | plat::ui::kMultiLine},
                       {ControlKind::DefaultButton, win::IDOK, "OK", {85, 70, 50, 14}}})) {}

// Reads the product's texts and numbers each time the dialog opens. The values for the version
// line are passed in the order major, minor, additional text, build, which language text 63 has to
// follow.
bool CSyncAboutDlg::OnInitDialog() {
    const CString additional = ProductText("AdditionalVersionInfo", 260), displayName = ProductText("DisplayName", 1024);
    const int major = ProductNumber("MajorVersion"), minor = ProductNumber("MinorVersion"),
              build = ProductNumber("BuildNumber");
    SetCaption(FormatText(LanguageString(62), {displayName.GetString()}).GetString());
    SetIcon(ManagerIcon(kProgramIcon));
    SetItemIcon(kAboutIcon, ManagerIcon(kProgramIcon));
    SetItemText(kDisplayName, displayName.GetString());
    SetItemText(kVersion, FormatText(LanguageString(63), {major, minor, additional.GetString(), build}).GetString());
    Text(*this, kAboutText, 65);
    return true;
}
