/*
 * Shows the current profile's selected contracts in a two-column grid and lets the user adjust
 * them before a run. The session owns the profiles, and FillAppList rebuilds the view from it
 * after a change. Grid events are posted to the dialog as messages, and buttons arrive through
 * OnCommand; both lead to the same handlers. m_Rows links grid rows to contract indexes and must
 * match the grid. OnOK hands over the overwrite choice, asks the session to prepare, and either
 * closes or brings the dialog back.
 */
#include "main_dialog.h"

#include <algorithm>

#include "advanced_pages.h"
#include "dialogs.h"
#include "images.h"
#include "language.h"
#include "messages.h"
#include "options_pages.h"
#include "records.h"
#include "session.h"

using plat::ui::ControlKind;

namespace {

constexpr int kHelp = 1000, kProfileCombo = 1004, kProfiles = 1005, kChange = 1008, kOptions = 1009,
              kAnchorText = 1019, kList = 1023, kAdvanced = 1034, kAnchorIcon = 1045, kModeIcon = 1046,
              kListGroup = 1047, kPlainView = 1048, kDetailedView = 1049, kOverwrite = 1070, kPartnerLabel = 1088,
              kSettings = 1094, kListCaption = 1105;
constexpr int kMenuLocation = 1001, kMenuAdvanced = 1002;

// Reduces the session's mode to three cases: 1 synchronise, 2 import, and anything else counts as
// 3, export.
int ModeOf(const CSyncSession& s) { return s.GetMode() == 1 ? 1 : s.GetMode() == 2 ? 2 : 3; }

// The row height of the list: the system font and a margin.
int RowHeight(bool detailed) {
    // A negative lfHeight is a character height and a positive one a cell height, so the sign is
    // dropped. A height of -13 gives 25 for detailed rows and 17 for plain ones. Without a usable
    // font the fixed 28 and 20 apply.
    win::LOGFONT font{};
    const win::HGDIOBJ system = win::GetStockObject(win::SYSTEM_FONT);
    if (!system || win::GetObject(system, sizeof font, &font) == 0 || font.lfHeight == 0) return detailed ? 28 : 20;
    const int height = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
    return height + (detailed ? 12 : 4);
}

}  // namespace

// ---- The application list

win::BOOL CAppListGrid::OnQueryMoveCell(int, int, int, int newRow) {
    // Refreshes the partner label when the current cell moves to a real row. Row -1 is the heading
    // and is passed over. The move is always allowed.
    if (newRow >= 0 && m_pDialog->m_pSession)
        m_pDialog->SetItemText(
            kPartnerLabel, FormatText("%s :", {PartnerDescription(m_pDialog->m_pSession->CurrentProfile()).GetString()})
                               .GetString());
    return win::TRUE;
}

void CAppListGrid::OnCellClick(int, int, int, win::RECT*, win::POINT*, int) {}

// Posting lets the grid finish its own event before the dialog acts. The handlers can call
// FillAppList, which deletes and refills the cells the grid would still be working with.
void CAppListGrid::Post(win::UINT msg) { win::PostMessage(m_pDialog->Handle(), msg, 0, 0); }

// Column 0 is the anchor side and column 1 the partner side. The anchor side reacts only if the
// double click was not already processed.
void CAppListGrid::OnCellDblClick(int column, int, win::RECT*, win::POINT*, int processed) {
    if (column == 0 && processed == 0) Post(kMsgChangeAnchorLocation);
    if (column == 1) Post(kMsgChangePartnerLocation);
}

// Offers a menu only in section 1 and on the two real columns. The advanced entry belongs to the
// partner column alone. The old entries are cleared first, since the menu is built again at each
// opening.
win::BOOL CAppListGrid::OnMenuStart(int column, int, int section) {
    if (section != 1 || column < 0 || column > 1) return win::FALSE;
    ClearPopupMenu();
    AppendPopupMenuItem(kMenuLocation, LanguageString(140));
    if (column == 1) AppendPopupMenuItem(kMenuAdvanced, LanguageString(141));
    return win::TRUE;
}

void CAppListGrid::OnMenuCommand(int column, int, int, win::UINT command) {
    if (command == kMenuLocation) Post(column == 1 ? kMsgChangePartnerLocation : kMsgChangeAnchorLocation);
    if (command == kMenuAdvanced) Post(kMsgAdvanced);
}

// ---- The dialog

CSyncMainDlg::CSyncMainDlg()
    : Dialog(MakeTemplate(
          // The profile box is wide enough for the default names, which end
          // in the date and time the profile was made.
          102, 380, 230,
          {{ControlKind::Icon, kModeIcon, "", {8, 8, 20, 20}},
           {ControlKind::ComboBox, kProfileCombo, "", {34, 10, 262, 80}, plat::ui::kSorted | plat::ui::kDropDownList},
           {ControlKind::Button, kProfiles, "", {302, 9, 72, 14}},
           {ControlKind::Icon, kAnchorIcon, "", {8, 34, 20, 20}},
           {ControlKind::Edit, kAnchorText, "", {34, 36, 262, 12}, plat::ui::kReadOnly},
           {ControlKind::Button, kSettings, "", {302, 35, 72, 14}},
           {ControlKind::GroupBox, kListGroup, "", {4, 56, 372, 136}},
           {ControlKind::Static, kListCaption, "", {10, 68, 150, 10}},
           {ControlKind::Static, kPartnerLabel, "", {170, 68, 150, 10}},
           {ControlKind::CheckBox, kPlainView, "", {328, 64, 20, 14}, plat::ui::kPushLike},
           {ControlKind::CheckBox, kDetailedView, "", {350, 64, 20, 14}, plat::ui::kPushLike},
           {ControlKind::Custom, kList, "", {10, 82, 360, 90}},
           {ControlKind::Button, kChange, "", {10, 176, 64, 14}},
           {ControlKind::Button, kAdvanced, "", {80, 176, 64, 14}},
           {ControlKind::CheckBox, kOverwrite, "", {8, 196, 280, 10}},
           {ControlKind::Button, kOptions, "", {8, 212, 56, 14}},
           {ControlKind::DefaultButton, win::IDOK, "", {200, 212, 56, 14}},
           {ControlKind::Button, win::IDCANCEL, "", {260, 212, 56, 14}},
           {ControlKind::Button, kHelp, "", {320, 212, 56, 14}}})),
      m_Grid(this) {}

// Returns the tip cut to 78 characters, or an empty text for a control that has none in the table.
CString CSyncMainDlg::ToolTipText(int controlId) {
    static const std::pair<int, win::UINT> kTips[] = {{kProfileCombo, 166}, {kProfiles, 165},    {kChange, 163},
                                                      {kOptions, 164},      {kAdvanced, 160},    {kPlainView, 162},
                                                      {kDetailedView, 161}, {kPartnerLabel, 167}, {kSettings, 168}};
    for (auto [id, text] : kTips)
        if (id == controlId) return LanguageString(text).Left(78);
    return CString();
}

// Sets up texts, icons and view, then the grid and its contents. m_pSession must be set before the
// dialog opens.
bool CSyncMainDlg::OnInitDialog() {
    CSyncSession& s = *m_pSession;
    const int mode = ModeOf(s);
    SetIcon(ManagerIcon(kProgramIcon));
    SetCaption(s.GetServerDisplayName().GetString());
    // The OK button is named after the mode. A synchronise run that only edits settings gets a
    // text of its own.
    SetLanguageText(*this, win::IDOK, mode == 1 ? (s.IsSettingsRun() ? 78 : 1) : mode == 2 ? 2 : 3);
    SetLanguageTexts(*this, {{win::IDCANCEL, 7},
                             {kHelp, 8},
                             {kProfiles, 14},
                             {kChange, 12},
                             {kOptions, 15},
                             {kAdvanced, 13},
                             {kListGroup, mode == 1   ? 4
                                          : mode == 2 ? 5
                                                      : 6},
                             {kOverwrite, mode == 1 ? 122 : 121},
                             {kSettings, 9},
                             {kListCaption, 16}});

    SetItemIcon(kModeIcon, ManagerIcon(mode == 1 ? kSynchroniseIcon : mode == 2 ? kImportIcon : kExportIcon));
    SetItemIcon(kPlainView, ManagerIcon(kPlainViewImage));
    SetItemIcon(kDetailedView, ManagerIcon(kDetailedViewImage));

    int hide = 0;
    RegGetNumber(kPreferencesKey, "DoNotShowOverwrite", hide, win::HKEY_LOCAL_MACHINE);
    // A synchronisation replaces nothing: it offers no replacement to confirm.
    if (hide || mode == 1) ShowItem(kOverwrite, false);
    int view = 1;
    RegGetNumber(kPreferencesKey, "ViewMode", view, win::HKEY_LOCAL_MACHINE);
    // Only the stored number 1 means the detailed view; any other number means the plain one. The
    // two push-like boxes always show opposite states.
    m_bDetailed = view == 1;
    SetCheck(kDetailedView, m_bDetailed ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetCheck(kPlainView, m_bDetailed ? win::BST_UNCHECKED : win::BST_CHECKED);

    for (int id : {kProfileCombo, kProfiles, kChange, kOptions, kAdvanced, kPlainView, kDetailedView, kPartnerLabel,
                   kSettings})
        SetItemToolTip(id, ToolTipText(id).GetString());

    // The grid must be attached before FillAppList works on it, and the profile box must be filled
    // before it too, because FillAppList selects the current profile there.
    m_Grid.AttachToDlgItem(Handle(), kList);
    FillProfileCombo();
    FillAppList();
    // The list starts on its first row; the column-0 numbers of an older
    // check-box column are not used.
    m_Grid.GotoCell(1, 0);
    m_Grid.EnablePopupMenu(win::TRUE);
    m_Grid.SetCurrentCellStyle(3);
    m_Grid.SetRowHighlight(win::TRUE);
    m_Grid.SetUniformRowHeight(win::TRUE);
    m_Grid.FitColumnsToWidth(0, 1);
    SetCheck(kOverwrite, m_nOverwrite ? win::BST_CHECKED : win::BST_UNCHECKED);
    s.SetParentWindow(Handle());
    if (s.m_bDoNotShowProfiles)
        for (int id : {kProfileCombo, kProfiles, kOverwrite}) ShowItem(id, false);
    return true;
}

// Lists only the profiles whose anchor and partner both suit this run. It leaves the box without a
// selection, so follow it with FillAppList.
void CSyncMainDlg::FillProfileCombo() {
    CSyncSession& s = *m_pSession;
    ResetContent(kProfileCombo);
    for (int i = 0; i < s.Profiles().GetSize(); ++i) {
        const CProfileRecord* p = s.Profiles().GetAt(i);
        if (s.IsAnchorCandidate(p->m_Settings.GetAnchorId()) && s.IsPartnerCandidate(p->m_Settings.GetPartnerId()))
            SetItemData(kProfileCombo, AddString(kProfileCombo, p->m_strName.GetString()), p->m_nId);
    }
}

// Rebuilds everything that depends on the current profile: the anchor, headings, rows, icons and
// button states. Without a profile the grid ends up empty and the row commands are off.
void CSyncMainDlg::FillAppList() {
    CSyncSession& s = *m_pSession;
    const CProfileRecord* profile = s.CurrentProfile();
    m_Rows.clear();
    m_strAnchor = profile && profile->m_pAnchor ? profile->m_pAnchor->m_strDescription : CString();
    SetItemText(kAnchorText, m_strAnchor.GetString());
    EnableItem(kSettings, profile && profile->m_pAnchor && profile->m_pAnchor->m_bHasSettings);
    // Deletes the old cells while the grid still has its old row count; the new count is set
    // further down.
    for (int r = m_Grid.GetRowCount() - 1; r >= 0; --r) {
        m_Grid.DeleteCell(0, r);
        m_Grid.DeleteCell(1, r);
    }
    m_Grid.SetDefaultRowHeight(RowHeight(m_bDetailed));
    const int count = profile ? profile->m_Contracts.GetSize() : 0;
    m_Grid.SetRowCount(count);
    m_Grid.SetColumnCount(2);
    m_Grid.SetRowHeaderWidth(0);
    // Row -1 holds the column headings: the anchor's description and the partner's, with a general
    // text if there is no partner.
    m_Grid.SetCellText(0, -1, m_strAnchor.GetString());
    m_Grid.SetCellText(1, -1, profile && profile->m_pPartner ? profile->m_pPartner->m_strDescription.GetString()
                                                             : "PIM Applications");
    // Cleared first, so a current profile that FillProfileCombo left out shows as no selection and
    // not as some other profile.
    SetCurSel(kProfileCombo, -1);
    for (int i = 0; profile && i < GetCount(kProfileCombo); ++i)
        if (GetItemData(kProfileCombo, i) == profile->m_nId) SetCurSel(kProfileCombo, i);
    for (int i = 0; i < count; ++i) {
        const CContractRecord* c = profile->m_Contracts.GetAt(i);
        // Keeps the contract index of each row that will remain. With four contracts and number 1
        // not selected, m_Rows is 0, 2, 3, so grid row 1 stands for contract 2.
        if (c->m_bSelected) m_Rows.push_back(i);
        // Fills one cell for one side of a contract. A side without an application gets an empty
        // name and no icon. The detailed view adds the location on a second line, which is why its
        // rows are taller.
        auto fill = [&](int column, const CApplicationRecord* app, const CString& location, int border) {
            CGridCell cell;
            cell.SetBorder(static_cast<unsigned short>(border));
            if (app) cell.SetIcon(s.LoadIconFile(app->m_strIconFile, true));
            const CString name = app ? app->m_strName : CString();
            if (m_bDetailed) {
                cell.SetText(FormatText("%s\n%s", {name.GetString(), location.GetString()}).GetString());
                cell.SetTextFlags(2);
            } else {
                cell.SetText(name.GetString());
            }
            m_Grid.SetCell(column, i, &cell);
        };
        fill(0, c->m_pAnchorApp, c->m_strAnchorLocation, 9);
        fill(1, c->m_pPartnerApp, c->m_strPartnerLocation, 12);
    }
    // Every contract was given a row above, and the unselected ones are taken out here from the
    // bottom up. With 1 and 3 unselected, removing 1 first would move 3 to row 2 and the indexes
    // would no longer fit.
    for (int i = count - 1; i >= 0; --i) {
        if (profile->m_Contracts.GetAt(i)->m_bSelected) continue;
        m_Grid.DeleteCell(0, i);
        m_Grid.DeleteCell(1, i);
        m_Grid.DeleteRow(i);
    }
    SetItemIcon(kAnchorIcon, profile && profile->m_pAnchor ? s.LoadTranslatorIcon(profile->m_pAnchor->m_nId) : nullptr);
    UpdateRowCommands();
    m_Grid.RedrawAll();
}

// Translates the grid's current row through m_Rows to the contract. It gives null without a
// profile, on the heading, or for a row past the list, so callers must test the result.
CContractRecord* CSyncMainDlg::CurrentContract() const {
    const CProfileRecord* profile = m_pSession->CurrentProfile();
    const int row = m_Grid.GetCurrentRow();
    if (!profile || row < 0 || row >= static_cast<int>(m_Rows.size())) return nullptr;
    const int index = m_Rows[static_cast<size_t>(row)];
    return index < profile->m_Contracts.GetSize() ? profile->m_Contracts.GetAt(index) : nullptr;
}

// The commands of a row are off while the list is empty.
void CSyncMainDlg::UpdateRowCommands() {
    const bool rows = !m_Rows.empty();
    EnableItem(kChange, rows);
    EnableItem(kAdvanced, rows);
}

// Receives what the grid posted and runs the same handlers as the buttons. Handled messages report
// 0 as their result.
bool CSyncMainDlg::OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result) {
    switch (msg) {
    case kMsgChangePartnerLocation: ChangeLocation(true); break;
    case kMsgChangeAnchorLocation: ChangeLocation(false); break;
    case kMsgAdvanced: OnAdvanced(); break;
    case win::WM_HELP: AppWinHelp(0, 1); break;  // F1
    default: return Dialog::OnMessage(msg, wParam, lParam, result);
    }
    *result = 0;
    return true;
}

bool CSyncMainDlg::OnCommand(int id, int code) {
    // A changed selection has its own notification code, so it must be taken before the test that
    // sends everything but clicks to the base class.
    if (id == kProfileCombo && code == win::CBN_SELCHANGE) {
        OnProfileChosen();
        return true;
    }
    if (code != win::BN_CLICKED) return Dialog::OnCommand(id, code);
    switch (id) {
    // The button always changes the partner's location. The anchor's is reached by a double click
    // or the menu in the first column.
    case kChange: ChangeLocation(true); return true;
    case kAdvanced: OnAdvanced(); return true;
    case kOptions: OnOptions(); return true;
    case kProfiles: OnProfiles(); return true;
    case kPlainView: SetView(false); return true;
    case kDetailedView: SetView(true); return true;
    case kOverwrite: m_nOverwrite = GetCheck(kOverwrite) == win::BST_CHECKED ? 1 : 0; return true;
    case kSettings:
        if (const CProfileRecord* p = m_pSession->CurrentProfile(); p && p->m_pAnchor)
            m_pSession->ShowTranslatorSettings(p->m_pAnchor->m_nId);
        return true;
    case kHelp: AppWinHelp(0, 1); return true;
    default: return Dialog::OnCommand(id, code);
    }
}

// Lets the user choose a new data location for one side of the current contract. The contract
// changes only if the session returns 0, and then the list is rebuilt to show it.
void CSyncMainDlg::ChangeLocation(bool partnerSide) {
    CContractRecord* c = CurrentContract();
    const CProfileRecord* profile = m_pSession->CurrentProfile();
    if (!c || !profile) return;
    const CApplicationRecord* app = partnerSide ? c->m_pPartnerApp : c->m_pAnchorApp;
    const int mode = ModeOf(*m_pSession);
    // The flag is 1 for the partner side in mode 3 and for the anchor side in mode 2. In every
    // other case, and so for both sides of a synchronisation, it is 0.
    const int flag = partnerSide ? (mode == 3 ? 1 : 0) : (mode == 2 ? 1 : 0);
    CString location;
    if (app && m_pSession->ChooseDataLocation(app->m_nId, c->m_nId, profile->m_nId, flag, "", "", location) == 0) {
        (partnerSide ? c->m_strPartnerLocation : c->m_strAnchorLocation) = location;
        FillAppList();
    }
}

// Opens the mapping and filter pages for the current contract. The pages are local objects that
// refer to each other and to the local contract pointer, so all of them must live until DoModal
// returns.
void CSyncMainDlg::OnAdvanced() {
    CContractRecord* contract = CurrentContract();
    if (!contract) return;
    CSyncSession& s = *m_pSession;
    CTranslatorPage translator;
    CApptFilterPage date;
    CTextFilterPage text;
    translator.SetSession(&s);
    date.SetSession(&s);
    text.SetSession(&s);
    // All three pages get the address of the same pointer, so they share one view of which
    // contract is being edited.
    translator.SetContractHolder(&contract);
    date.SetContractHolder(&contract);
    text.SetContractHolder(&contract);
    translator.m_pDatePage = &date;
    translator.m_pTextPage = &text;
    translator.m_nSide = 0;
    translator.m_nRequiredAppType = contract->m_pAnchorApp ? contract->m_pAnchorApp->m_nType : 0;
    translator.m_nRequiredTranslatorType = s.m_nPartnerType;
    translator.m_nRequiredTranslatorId = 0;
    translator.m_bDeviceTest = 0;
    const CApplicationRecord* partner = contract->m_pPartnerApp;
    // The test is off only when the partner's application has a translator that is a device. A
    // missing application or translator leaves it on.
    translator.m_bPartnerTest = partner && partner->m_pTranslator && partner->m_pTranslator->m_bDevice ? 0 : 1;
    translator.SetTitle(LanguageString(18));
    date.SetTitle(LanguageString(43));
    text.SetTitle(LanguageString(37));
    const CApplicationRecord* filtered = FilteredApplication(contract, s.GetMode());
    CSyncPropertySheet sheet(LanguageString(120), kAdvancedSheetId);
    if (!s.m_bDoNotShowMapping) sheet.AddPage(&translator);
    // Exactly one filter page is added: the date page if the filtered application's type has one,
    // else the text page, also when there is no filtered application.
    sheet.AddPage(filtered && HasDateFilterPage(filtered->m_nType) ? static_cast<CSyncPropertyPage*>(&date) : &text);
    if (sheet.DoModal(Handle()) == win::IDOK) FillAppList();
}

// Shows the general page in every mode. The conflict and automatic start pages come only with a
// synchronisation that has a profile, each under its own further condition.
void CSyncMainDlg::OnOptions() {
    CSyncSession& s = *m_pSession;
    CProfileRecord* profile = s.CurrentProfile();
    CGeneralSettingsPage general;
    CConflictsSettingsPage conflicts;
    CAutoDetectSettingsPage autoDetect;
    general.SetSession(&s);
    autoDetect.SetSession(&s);
    general.SetTitle(LanguageString(80));
    conflicts.SetTitle(LanguageString(29));
    autoDetect.SetTitle(LanguageString(69));
    CSyncPropertySheet sheet(LanguageString(157), kOptionsSheetId);
    sheet.AddPage(&general);
    bool conflictsShown = false;
    if (s.GetMode() == 1 && profile) {
        if (!s.m_bConflictResolutionAutomaticOnly) {
            conflicts.SetSettings(profile->m_Settings);
            conflicts.SetNames(m_strAnchor, PartnerDescription(profile));
            sheet.AddPage(&conflicts);
            conflictsShown = true;
        }
        bool enabled = false;
        // The call's return value decides whether the page appears. The state it writes to enabled
        // is not used here.
        if (profile->m_pAnchor && s.IsAutoDetectEnabled(profile->m_pAnchor->m_strName, enabled))
            sheet.AddPage(&autoDetect);
    }
    // Without the conflict page, the page object never received the profile's settings, and
    // copying them back would overwrite good ones. The flag also guarantees that profile is not
    // null.
    if (sheet.DoModal(Handle()) == win::IDOK && conflictsShown) {
        profile->m_Settings.CopyFrom(conflicts.GetSettings());
        s.SaveProfileSettings();
    }
}

// Both lists are refilled whatever the result, since a rename or deletion takes effect at once and
// does not depend on how the dialog is closed.
void CSyncMainDlg::OnProfiles() {
    CProfilesDlg dialog;
    dialog.m_pSession = m_pSession;
    dialog.DoModal(Handle());
    FillProfileCombo();
    FillAppList();
}

// Picking the profile that is already current does nothing. The list is rebuilt only if the
// session accepts the new one.
void CSyncMainDlg::OnProfileChosen() {
    const int sel = GetCurSel(kProfileCombo);
    const CProfileRecord* current = m_pSession->CurrentProfile();
    if (sel < 0) return;
    const int id = static_cast<int>(GetItemData(kProfileCombo, sel));
    if (current && current->m_nId == id) return;
    if (m_pSession->SelectProfile(id)) FillAppList();
}

void CSyncMainDlg::SetView(bool detailed) {
    // The boxes are set before the early return, because a click on the active view toggles its
    // box and it has to be pressed in again.
    SetCheck(kDetailedView, detailed ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetCheck(kPlainView, detailed ? win::BST_UNCHECKED : win::BST_CHECKED);
    if (m_bDetailed == detailed) return;
    m_bDetailed = detailed;
    FillAppList();
    // Stored where OnInitDialog reads it, so the next start opens in the same view.
    RegSetNumber(kPreferencesKey, "ViewMode", detailed ? 1 : 0, win::HKEY_LOCAL_MACHINE);
}

// Settles the overwrite question, then lets the session prepare the run. The dialog closes only
// when that succeeds; on every other outcome it is shown again for another try.
void CSyncMainDlg::OnOK() {
    CSyncSession& s = *m_pSession;
    const int mode = ModeOf(s);
    // A hidden box counts as off, even if m_nOverwrite was set before the dialog opened, and a
    // synchronisation never overwrites.
    m_nOverwrite = mode != 1 && IsItemVisible(kOverwrite) && GetCheck(kOverwrite) == win::BST_CHECKED ? 1 : 0;
    if (m_nOverwrite) {
        const CString question =
            FormatText(LanguageString(124),
                       {(mode == 2 ? PartnerDescription(s.CurrentProfile()) : m_strAnchor).GetString()});
        // Any answer but Yes returns before anything is passed to the session or hidden.
        if (ShowMessage(question, win::MB_YESNO) != win::IDYES) return;
    }
    s.SetOverwrite(m_nOverwrite);
    // While the run is prepared the marker window stands for the program.
    const win::HWND parent = win::GetParent(Handle());
    if (parent) {
        // The session's parent window is switched before this dialog is hidden, so messages during
        // preparation belong to a visible window.
        s.SetParentWindow(parent);
        ShowDialog(false);
        win::ShowWindow(parent, win::SW_SHOW);
    }
    const int prepared = s.Prepare();
    if (prepared == kSessionOk) {
        EndDialog(win::IDOK);
        return;
    }
    // The session asks for a new profile here. If the user cancels, control goes straight to the
    // steps that bring this dialog back.
    if (prepared == kSessionNewProfile) {
        CNewProfileDlg dialog(&s);
        if (dialog.DoModal(Handle()) == win::IDOK) {
            CProfileRecord* previous = s.CurrentProfile();
            if (s.CreateProfile(dialog.m_nAnchorId, dialog.m_nPartnerId, dialog.m_strName) != 0) {
                ShowMessage(s.GetLastErrorText(), win::MB_ICONSTOP);
            } else if (s.SaveNewProfile(s.CurrentProfile()) != 0) {
                ShowMessage(s.GetLastErrorText(), win::MB_ICONSTOP);
                // The record must be removed while it is still current, because its id is read
                // from there. Only then is the previous profile put back.
                s.RemoveProfileRecord(s.CurrentProfile()->m_nId);
                s.SetCurrentProfile(previous);
            } else {
                // The new profile is now current and on show, but the run does not continue by
                // itself; the user has to press OK again.
                FillProfileCombo();
                FillAppList();
                ShowMessage(LanguageString(137));
            }
        }
    }
    // Undoes the switch made before the preparation: this dialog is the session's parent again,
    // and it is visible before the marker window is hidden.
    s.SetParentWindow(Handle());
    ShowDialog(true);
    if (parent) win::ShowWindow(parent, win::SW_HIDE);
    EnableDialog(true);
}
