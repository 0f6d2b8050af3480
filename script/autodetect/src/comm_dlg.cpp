/*
 * Runs three modal dialogs for the serial or infrared link: two edit port, medium and speed, and a
 * small one edits the speed alone. Each is built from a template whose texts, except OK, are
 * blank; OnInitDialog fills them by control id from the language module. The two larger dialogs
 * load a LinkSettings object when they open and write it back through Save on OK, which also tells
 * the running program. The speed dialog touches no storage: its caller sets m_speed before DoModal
 * and reads it back after IDOK.
 */
#include <string>

#include "autodetect/dialogs.h"
#include "win/codepage.h"
#include "win/debug.h"
#include "win/time.h"

using autodetect::SpeedText;
using plat::ui::ControlKind;
using plat::ui::DialogTemplate;

namespace {

// Fixed texts of dialog 155 in the code page of the suite's texts.
constexpr const char* kInfraredText = "\x8C\xF5\x92\xCA\x90\x4D(&IrDA)";
constexpr const char* kCableText = "\xB8\xDA\xB0\xC4\xDE\xD9/\xB9\xB0\xCC\xDE\xD9(&B)";

// A text of the language module used as the pattern of a port entry:
// its first "%s" stands for the port; nothing else in it is a directive.
std::string PortEntry(const CString& pattern, const std::string& port) {
    std::string text = pattern.GetString();
    // Only the first match is replaced: the pattern "Port %s" with the port "3 " gives "Port 3 ".
    // A pattern without "%s" comes back unchanged, and then all entries of the list read alike.
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, port);
    return text;
}

// The list position is the speed index itself: entry 0 is 115200, entry 3 is 19200 and entry 6 is
// 2400. The dialogs therefore pass a speed straight to SetCurSel and store GetCurSel as the speed;
// sorting the list would break this. Clearing first keeps a second fill from doubling the entries.
void FillSpeeds(plat::ui::Dialog& d, int id) {
    d.ResetContent(id);
    for (int i = 0; i < autodetect::kSpeedCount; ++i) d.AddString(id, SpeedText(i));
}

DialogTemplate DetailTemplate() {
    DialogTemplate t;
    t.id = CLinkDetailDlg::IDD;
    t.cx = 160;
    t.cy = 80;
    // Positions are x, y, width and height inside the 160 by 80 dialog: the group box starts at 7
    // and is 146 wide, so it ends at 153 and leaves 7 on the right too. The numeric ids appear
    // again in OnInitDialog and must be changed in both places.
    t.controls = {
        {ControlKind::GroupBox, 1140, "", {7, 7, 146, 40}},
        {ControlKind::Static, 1047, "", {15, 22, 40, 8}},
        {ControlKind::ComboBox, CLinkDetailDlg::kSpeed, "", {60, 20, 80, 80}, plat::ui::kDropDownList},
        {ControlKind::DefaultButton, win::IDOK, "OK", {48, 58, 50, 14}},
        {ControlKind::Button, win::IDCANCEL, "", {103, 58, 50, 14}},
    };
    return t;
}

DialogTemplate CommTemplate() {
    DialogTemplate t;
    t.id = CCommSettingDlg::IDD;
    t.cx = 240;
    t.cy = 150;
    // There is no Cancel button here, so OnOK relies on m_changed to leave the stored settings
    // alone when nothing was edited. The two radio buttons stand together with the group mark on
    // the first, as Windows dialogs expect of buttons that exclude each other.
    t.controls = {
        {ControlKind::Static, 1000, "", {7, 9, 60, 8}},
        {ControlKind::ComboBox, CCommSettingDlg::kPort, "", {70, 7, 80, 100}, plat::ui::kDropDownList},
        {ControlKind::Static, 1046, "", {7, 27, 60, 8}},
        {ControlKind::Radio, CCommSettingDlg::kCable, "", {70, 25, 160, 10}, plat::ui::kGroup},
        {ControlKind::Radio, CCommSettingDlg::kInfrared, "", {70, 37, 160, 10}},
        {ControlKind::Static, CCommSettingDlg::kSpeedLabel, "", {7, 55, 60, 8}},
        {ControlKind::ComboBox, CCommSettingDlg::kSpeed, "", {70, 53, 80, 100}, plat::ui::kDropDownList},
        {ControlKind::Edit, 1160, "", {7, 72, 226, 20}, plat::ui::kReadOnly | plat::ui::kMultiLine},
        {ControlKind::CheckBox, CCommSettingDlg::kSkipWarning, "", {7, 96, 226, 10}},
        {ControlKind::Button, CCommSettingDlg::kSecretPassword, "", {7, 129, 110, 14}},
        {ControlKind::Button, CCommSettingDlg::kHelp, "", {128, 129, 50, 14}},
        {ControlKind::DefaultButton, win::IDOK, "OK", {183, 129, 50, 14}},
    };
    return t;
}

DialogTemplate LinkTemplate() {
    DialogTemplate t;
    t.id = CLinkSettingDlg::IDD;
    t.cx = 240;
    t.cy = 170;
    t.controls = {
        {ControlKind::GroupBox, 1137, "", {7, 7, 226, 50}},
        {ControlKind::Static, 1000, "", {15, 20, 50, 8}},
        {ControlKind::ComboBox, CLinkSettingDlg::kPort, "", {70, 18, 80, 100}, plat::ui::kDropDownList},
        {ControlKind::Static, 1046, "", {15, 38, 50, 8}},
        {ControlKind::Radio, CLinkSettingDlg::kInfrared, "", {70, 36, 70, 10}, plat::ui::kGroup},
        {ControlKind::Radio, CLinkSettingDlg::kCable, "", {145, 36, 70, 10}},
        {ControlKind::Edit, CLinkSettingDlg::kSummary, "", {7, 62, 226, 40}, plat::ui::kReadOnly | plat::ui::kMultiLine},
        {ControlKind::Button, CLinkSettingDlg::kDetails, "", {7, 106, 110, 14}},
        {ControlKind::Button, CLinkSettingDlg::kPasswords, "", {123, 106, 110, 14}},
        {ControlKind::Static, 1007, "", {7, 124, 226, 20}, plat::ui::kMultiLine},
        {ControlKind::DefaultButton, win::IDOK, "OK", {128, 149, 50, 14}},
        {ControlKind::Button, win::IDCANCEL, "", {183, 149, 50, 14}},
    };
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------

CLinkDetailDlg::CLinkDetailDlg(const CDaskTextSource& texts) : Dialog(DetailTemplate()), m_texts(texts) {}

bool CLinkDetailDlg::OnInitDialog() {
    // Text returns a temporary CString, so the pointer from GetString is good only until the end
    // of the statement. Passing it straight on works; keeping it for later would not.
    SetCaption(m_texts.Text(120, "Details (Tethix)").GetString());
    SetItemText(1140, m_texts.Text(121, "Details (Tethix)").GetString());
    SetItemText(1047, m_texts.Text(122, "Speed:").GetString());
    SetItemText(win::IDCANCEL, m_texts.Text(110, "Cancel").GetString());
    FillSpeeds(*this, kSpeed);
    SetCurSel(kSpeed, m_speed);
    return true;
}

void CLinkDetailDlg::OnOK() {
    m_speed = GetCurSel(kSpeed);
    EndDialog(win::IDOK);
}

// ---------------------------------------------------------------------------

CCommSettingDlg::CCommSettingDlg(const CDaskTextSource& texts) : Dialog(CommTemplate()), m_texts(texts) {}

// The speed belongs to the cable, so label and list are greyed together for infrared. OnOK still
// reads the disabled list.
void CCommSettingDlg::EnableSpeed(bool cable) {
    EnableItem(kSpeedLabel, cable);
    EnableItem(kSpeed, cable);
}

bool CCommSettingDlg::OnInitDialog() {
    SetCaption(m_texts.Text(558, "Communication Settings").GetString());
    SetItemText(1000, m_texts.Text(565, nullptr).GetString());
    // The fixed texts are Japanese: a system in another code page cannot
    // show them and gets the media's names from the language module.
    const bool japanese = win::GetACP() == 932;
    SetItemText(kInfrared, japanese ? CString(kInfraredText).GetString() : m_texts.Text(106, "&IrDA").GetString());
    SetItemText(kCable, japanese ? CString(kCableText).GetString() : m_texts.Text(107, "C&able").GetString());
    SetItemText(1046, m_texts.Text(566, nullptr).GetString());
    SetItemText(kSpeedLabel, m_texts.Text(567, nullptr).GetString());
    SetItemText(1160, m_texts.Text(559, "Entries only in Main memory can be synchronized.").GetString());
    SetItemText(kSkipWarning, m_texts.Text(560, "Don't Display error message during communication").GetString());
    SetItemText(kSecretPassword, m_texts.Text(561, "Vorlen Secret &password Setting").GetString());
    SetItemText(kHelp, m_texts.Text(568, "Help").GetString());

    m_settings.Load(kDefaultParams, true);
    const CString pattern = m_texts.Text(570, nullptr);
    ResetContent(kPort);
    // Entry n stands at position n - 1, and Load keeps port within 0 to 8, so the selection below
    // always meets one of the nine entries: port 3 selects the entry made for "4 ".
    for (int n = 1; n <= 9; ++n) AddString(kPort, PortEntry(pattern, std::to_string(n) + " "));
    SetCurSel(kPort, m_settings.port);
    FillSpeeds(*this, kSpeed);
    SetCurSel(kSpeed, m_settings.cma.speed);
    SetCheck(kSkipWarning, m_settings.skipWarning ? 1 : 0);
    SetCheck(m_settings.infrared ? kInfrared : kCable, 1);
    EnableSpeed(!m_settings.infrared);
    // Cleared after the controls are filled, so that nothing the filling sets off counts as an
    // edit.
    m_changed = false;
    return true;
}

bool CCommSettingDlg::OnCommand(int id, int code) {
    switch (id) {
    case kCable:
    case kInfrared:
        EnableSpeed(id == kCable);
        m_changed = true;
        return true;
    case kPort:
    case kSpeed:
        if (code == win::CBN_SELCHANGE) m_changed = true;
        return true;
    case kSkipWarning:
        m_changed = true;
        return true;
    case kSecretPassword: {
        CSecretPasswordDlg secret(m_texts);
        // Must be set before DoModal, because it decides how the password field treats the first
        // edit of its mask. The dialog stores the password itself; nothing of it passes through
        // m_settings.
        secret.SetMaskEdit(m_maskEdit);
        m_changed = secret.DoModal() == win::IDOK;
        return true;
    }
    case kHelp:
        if (m_help) m_help();
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CCommSettingDlg::OnOK() {
    if (m_changed) {
        m_settings.port = GetCurSel(kPort) < 0 ? 0 : GetCurSel(kPort);
        m_settings.infrared = GetCheck(kInfrared) != 0;
        // Both parameter sets get the same speed, while the parity and stop bits loaded for each
        // stay as they were. With infrared chosen, Save does not write these sets, so the speed
        // stored for the cable survives.
        m_settings.cma.speed = m_settings.backup.speed = GetCurSel(kSpeed);
        m_settings.skipWarning = GetCheck(kSkipWarning) ? 1 : 0;
        m_settings.Save(true);
    }
    EndDialog(win::IDOK);
}

// ---------------------------------------------------------------------------

CLinkSettingDlg::CLinkSettingDlg(const CDaskTextSource& texts) : Dialog(LinkTemplate()), m_texts(texts) {}

bool CLinkSettingDlg::OnInitDialog() {
    SetCaption(m_texts.Text(102, "Communication Settings").GetString());
    SetItemText(1137, m_texts.Text(103, "Communication Common Settings").GetString());
    SetItemText(1000, m_texts.Text(104, "Port").GetString());
    SetItemText(kInfrared, m_texts.Text(106, "&IrDA").GetString());
    SetItemText(kCable, m_texts.Text(107, "C&able").GetString());
    SetItemText(1046, m_texts.Text(105, "Medium").GetString());
    SetItemText(kDetails, m_texts.Text(108, "Details (Tethix)").GetString());
    SetItemText(kPasswords, m_texts.Text(109, "Set Secret Password").GetString());
    SetItemText(1007, m_texts.Text(557, "Entries only in Vorlen main memory can be synchronized. Entries in "
                                        "Vorlen card memory are unable to be synchronized.")
                          .GetString());
    SetItemText(win::IDCANCEL, m_texts.Text(110, "Cancel").GetString());

    // False leaves SkipWarning out, and OnOK passes false to Save as well: this dialog has no
    // control for it and must not write a value it has not read. The other dialog passes true both
    // times.
    m_settings.Load(kDefaultParams, false);
    ResetContent(kPort);
    for (int n = 1; n <= 9; ++n) AddString(kPort, "COM" + std::to_string(n) + " ");
    SetCurSel(kPort, m_settings.port);
    SetCheck(m_settings.infrared ? kInfrared : kCable, 1);
    EnableItem(kDetails, !m_settings.infrared);
    // Comes last because Refresh takes port and medium back from the controls; run before they are
    // set, it would overwrite the loaded values.
    Refresh();
    return true;
}

void CLinkSettingDlg::Refresh() {
    // m_settings follows the controls at each change, so OnOK can save without reading them again.
    // A negative selection means none and becomes port 0, shown as COM1.
    m_settings.port = GetCurSel(kPort) < 0 ? 0 : GetCurSel(kPort);
    m_settings.infrared = GetCheck(kInfrared) != 0;
    const int speed = m_settings.cma.speed;
    CString text;
    text.Format("%s COM%d \r\n", m_texts.Text(123, "Port:").GetString(), m_settings.port + 1);
    CString line;
    line.Format("%s %s\r\n\r\n", m_texts.Text(124, "Medium:").GetString(),
                m_settings.infrared ? m_texts.Text(125, "Infrared IrDA").GetString()
                                    : m_texts.Text(126, "Cable").GetString());
    text += line;
    if (!m_settings.infrared) {
        line.Format("%s%s %s bps\r\n", m_texts.Text(127, "Details (Tethix: ").GetString(),
                    m_texts.Text(128, "Speed: ").GetString(), speed >= 0 && speed < autodetect::kSpeedCount ? SpeedText(speed) : "19200");
        text += line;
    }
    SetItemText(kSummary, text.GetString());
}

bool CLinkSettingDlg::OnCommand(int id, int code) {
    switch (id) {
    case kCable:
    case kInfrared:
        EnableItem(kDetails, id == kCable);
        Refresh();
        return true;
    case kPort:
        if (code == win::CBN_SELCHANGE) Refresh();
        return true;
    case kDetails: {
        CLinkDetailDlg detail(m_texts);
        detail.m_speed = m_settings.cma.speed;
        if (detail.DoModal(Handle()) == win::IDOK) m_settings.cma.speed = detail.m_speed;
        Refresh();
        return true;
    }
    case kPasswords: {
        COptionsMainDlg options(m_texts);
        // The result is not needed: the password dialogs store their changes and send their own
        // notice. A later Cancel in this dialog does not undo them.
        options.DoModal(Handle());
        return true;
    }
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CLinkSettingDlg::OnOK() {
    // Save has already posted the change notice when the three-second pause begins. The window is
    // disabled first, because this thread handles no messages while it sleeps.
    m_settings.Save(false);
    EnableDialog(false);
    plat::ui::WaitCursor wait;
    win::Sleep(3000);
    EndDialog(win::IDOK);
}
