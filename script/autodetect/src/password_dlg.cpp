/*
 * Sets the link's user name and its two passwords through dialogs that share the storage
 * functions, the text lookup and the change notice defined here. The options dialog edits the user
 * name and opens the change dialog, with mode 1 for the device's secret and mode 0 for the
 * connection password. A separate dialog sets the secret directly from a masked field. A password
 * is stored as soon as its own dialog is confirmed, the user name only with OK in the options
 * dialog. Notices go out after the writes.
 */
#include <string>

#include "DigestLib.h"
#include "autodetect/dialogs.h"
#include "plat/secrets.h"
#include "qstdask/regutil.h"
#include "win/time.h"
#include "win/window.h"

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;

namespace {

const std::string kPasswordKey = std::string(autodetect::kPelkKey) + "\\DORWSSAP";
const std::string kPdaKey = std::string(autodetect::kPelkKey) + "\\PDA";
constexpr int kValueLength = 260;

CString Digest(const CString& text) {
    CString digest;
    MD5::Calc(text, digest);
    return digest;
}

// The passwords of the link ("1" the connection password's digest, "2"
// the device's secret) are kept sealed and read back as their text; "no
// password" is the empty text.
CString ReadPassword(const char* value) {
    // A failed read and a text longer than 260 bytes both count as no password.
    const std::optional<std::string> s = plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, kPasswordKey.c_str(), value);
    return s && s->size() <= static_cast<size_t>(kValueLength) ? CString(s->c_str()) : CString();
}

void StorePassword(const char* value, const CString& text) {
    // An empty text is written as a plain empty value instead of being sealed, which clears the
    // password.
    if (text.IsEmpty())
        WriteRegString(kPasswordKey.c_str(), value, "");
    else
        plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, kPasswordKey.c_str(), value, text.GetString());
}

CString ReadSecret() { return ReadPassword("2"); }
void StoreSecret(const CString& text) { StorePassword("2", text); }

DialogTemplate ChangePasswordTemplate() {
    DialogTemplate t;
    t.id = CChangePasswordDlg::IDD;
    t.cx = 200;
    t.cy = 96;
    t.controls = {
        {ControlKind::Static, 1013, "", {7, 9, 80, 8}},
        {ControlKind::Edit, CChangePasswordDlg::kOld, "", {92, 7, 100, 12}, plat::ui::kPassword},
        {ControlKind::Static, 1014, "", {7, 27, 80, 8}},
        {ControlKind::Edit, CChangePasswordDlg::kNew, "", {92, 25, 100, 12}, plat::ui::kPassword},
        {ControlKind::Static, 1015, "", {7, 45, 80, 8}},
        {ControlKind::Edit, CChangePasswordDlg::kConfirm, "", {92, 43, 100, 12}, plat::ui::kPassword},
        {ControlKind::DefaultButton, win::IDOK, "OK", {88, 75, 50, 14}},
        {ControlKind::Button, win::IDCANCEL, "", {142, 75, 50, 14}},
    };
    return t;
}

DialogTemplate SecretPasswordTemplate() {
    DialogTemplate t;
    t.id = CSecretPasswordDlg::IDD;
    t.cx = 220;
    t.cy = 80;
    t.controls = {
        {ControlKind::Static, 1153, "", {7, 9, 90, 8}},
        {ControlKind::Edit, CSecretPasswordDlg::kPassword, "", {100, 7, 112, 12}, plat::ui::kPassword},
        {ControlKind::Static, 1154, "", {7, 26, 205, 20}, plat::ui::kMultiLine},
        {ControlKind::DefaultButton, win::IDOK, "OK", {108, 59, 50, 14}},
        {ControlKind::Button, win::IDCANCEL, "", {162, 59, 50, 14}},
    };
    return t;
}

DialogTemplate OptionsMainTemplate() {
    DialogTemplate t;
    t.id = COptionsMainDlg::IDD;
    t.cx = 210;
    t.cy = 90;
    t.controls = {
        {ControlKind::Static, 1004, "", {7, 9, 60, 8}},
        {ControlKind::Edit, COptionsMainDlg::kUserName, "", {70, 7, 133, 12}},
        {ControlKind::Button, COptionsMainDlg::kChangeConnection, "", {7, 28, 196, 14}},
        {ControlKind::Button, COptionsMainDlg::kChangeSecret, "", {7, 46, 196, 14}},
        {ControlKind::DefaultButton, win::IDOK, "OK", {98, 69, 50, 14}},
        {ControlKind::Button, win::IDCANCEL, "", {153, 69, 50, 14}},
    };
    return t;
}

}  // namespace

namespace autodetect {

void NotifySettingsChanged() {
    // PostMessage returns at once and does not wait for the program to react. If no window of that
    // class is found, nothing is sent, and that is no error.
    if (win::HWND program = win::FindWindow(kAutoDetectProgramClass, nullptr))
        win::PostMessage(program, WM_AUTODETECT_SETTINGSCHANGED, 0, 0);
}

}  // namespace autodetect

// Gives the language module's text, or the fallback when loading fails or yields an empty text. A
// null fallback becomes an empty string, so callers can use GetString on the result without a
// check.
CString CDaskTextSource::Text(win::UINT id, const char* fallback) const {
    CString text;
    if (LoadText(id, text) && !text.IsEmpty()) return text;
    return fallback ? CString(fallback) : CString();
}

// ---------------------------------------------------------------------------

CChangePasswordDlg::CChangePasswordDlg(const CDaskTextSource& texts, int mode)
    : Dialog(ChangePasswordTemplate()), m_texts(texts), m_mode(mode) {}

CString CChangePasswordDlg::Stored() const { return ReadPassword(m_mode == 1 ? "2" : "1"); }

bool CChangePasswordDlg::OnInitDialog() {
    SetItemText(1013, m_texts.Text(116, "Old Password").GetString());
    SetItemText(1014, m_texts.Text(117, "New Password").GetString());
    SetItemText(1015, m_texts.Text(118, "Confirm New Password").GetString());
    // With nothing stored there is no old password to ask for, and OnOK then skips the comparison.
    if (Stored().IsEmpty()) EnableItem(kOld, false);
    SetCaption(m_mode == 1 ? m_texts.Text(115, "Change Secret Password").GetString()
                           : m_texts.Text(119, "Change Connection Password").GetString());
    SetItemText(win::IDCANCEL, m_texts.Text(110, "Cancel").GetString());
    return true;
}

void CChangePasswordDlg::Message(win::UINT id, win::UINT icon) {
    win::MessageBox(Handle(), m_texts.Text(id, nullptr), m_texts.AppTitle(), win::MB_OK | icon);
}

void CChangePasswordDlg::OnOK() {
    const CString oldPassword = GetItemText(kOld).c_str();
    const CString newPassword = GetItemText(kNew).c_str();
    const CString confirm = GetItemText(kConfirm).c_str();
    const CString stored = Stored();
    // The connection password is kept as its digest. The device's secret is
    // handed to the device to unlock it, so it is kept as typed (sealed like
    // every stored password); a digest that an earlier version stored there
    // is still taken as the old password, so that it can be replaced.
    const bool secret = m_mode == 1;
    // With "abc" stored for the secret, typing "abc" passes by the plain comparison at the end.
    // For the connection password the stored value is the digest of "abc", so the digest
    // comparison passes, and plain text is not compared.
    const bool oldMatches =
        stored.IsEmpty() || Digest(oldPassword) == stored || (secret && oldPassword == stored);
    if (!oldMatches) {
        Message(521, 0);
        return;
    }
    if (newPassword != confirm) {
        Message(522, 0);
        return;
    }
    // An empty new connection password is stored as empty text, not as the digest of an empty
    // text. Otherwise Stored would not come back empty, and the next change would ask for an old
    // password.
    if (secret)
        StoreSecret(newPassword);
    else
        StorePassword("1", newPassword.IsEmpty() ? CString() : Digest(newPassword));
    Message(520, win::MB_ICONINFORMATION);
    // No change notice is sent from here; the options dialog sends one when it closes.
    EndDialog(win::IDOK);
}

// ---------------------------------------------------------------------------

CSecretPasswordDlg::CSecretPasswordDlg(const CDaskTextSource& texts)
    : Dialog(SecretPasswordTemplate()), m_texts(texts) {}

bool CSecretPasswordDlg::OnInitDialog() {
    SetCaption(m_texts.Text(562, "Vorlen Secret pasword setting").GetString());
    SetItemText(1153, m_texts.Text(564, "Vorlen Secret Password").GetString());
    SetItemText(1154, m_texts.Text(563, "Enter the same password as Vorlen Sceret Password.").GetString());
    SetItemText(win::IDCANCEL, m_texts.Text(569, "Cancel").GetString());
    // The stored password is never shown; the mask counts as the field's
    // first change.
    SetItemText(kPassword, ReadSecret().IsEmpty() ? "" : "**********");
    // Set after the field is filled, so that a change reported by the filling cannot alter the
    // count. From here on 1 means untouched: OnCommand takes the next change as the first edit,
    // and OnOK stores nothing while the count is still 1.
    m_changes = 1;
    return true;
}

bool CSecretPasswordDlg::OnCommand(int id, int code) {
    if (id == kPassword && code == win::EN_CHANGE) {
        // The count goes up before SetItemText below, so a change reported by that call is not
        // taken for the first edit again.
        const bool firstEdit = m_changes++ == 1;
        const std::string text = GetItemText(kPassword);
        if (firstEdit && !text.empty()) {
            // Typing into the mask starts a new password.
            std::string typed;
            // DropAsterisks keeps each character that is not an asterisk; the other way keeps only
            // the first unbroken run of them. From "**********a*b" the first gives "ab", the
            // second "a".
            if (m_maskEdit == MaskEdit::DropAsterisks) {
                for (char c : text)
                    if (c != '*') typed += c;
            } else if (const size_t start = text.find_first_not_of('*'); start != std::string::npos) {
                typed = text.substr(start, text.find('*', start) - start);
            }
            // If only asterisks are left, as after a Backspace in the mask, typed is empty and the
            // field is cleared.
            SetItemText(kPassword, typed);
        }
        return true;
    }
    return Dialog::OnCommand(id, code);
}

void CSecretPasswordDlg::OnOK() {
    // An untouched field may still show the mask, which must not be stored as the password.
    if (m_changes != 1) {
        StoreSecret(GetItemText(kPassword).c_str());
        autodetect::NotifySettingsChanged();
    }
    win::MessageBox(Handle(), m_texts.Text(571, nullptr), m_texts.Text(572, nullptr),
                    win::MB_OK | win::MB_ICONINFORMATION);
    EndDialog(win::IDOK);
}

// ---------------------------------------------------------------------------

COptionsMainDlg::COptionsMainDlg(const CDaskTextSource& texts) : Dialog(OptionsMainTemplate()), m_texts(texts) {}

bool COptionsMainDlg::OnInitDialog() {
    CString user;
    ReadRegString(kPdaKey.c_str(), "UserId", user, kValueLength);
    SetItemText(kUserName, user.GetString());
    SetCaption(m_texts.Text(111, "Set Secret Password").GetString());
    SetItemText(1004, m_texts.Text(112, "User name:").GetString());
    SetItemText(kChangeConnection, m_texts.Text(113, "&Change Conncetion Password").GetString());
    SetItemText(kChangeSecret, m_texts.Text(114, "Change &Secret Password").GetString());
    SetItemText(win::IDCANCEL, m_texts.Text(110, "Cancel").GetString());
    m_passwordChanged = false;
    return true;
}

bool COptionsMainDlg::OnCommand(int id, int code) {
    if (id == kChangeConnection || id == kChangeSecret) {
        CChangePasswordDlg change(m_texts, id == kChangeSecret ? 1 : 0);
        // The password is already stored at this point; the flag only remembers that a notice is
        // due.
        if (change.DoModal(Handle()) == win::IDOK) m_passwordChanged = true;
        return true;
    }
    return Dialog::OnCommand(id, code);
}

void COptionsMainDlg::OnOK() {
    const std::string user = GetItemText(kUserName);
    EnableDialog(false);
    // Written before the notice, which also covers passwords changed while this dialog was open.
    WriteRegString(kPdaKey.c_str(), "UserId", user.c_str());
    autodetect::NotifySettingsChanged();
    plat::ui::WaitCursor wait;
    win::Sleep(3000);
    EndDialog(win::IDOK);
}

void COptionsMainDlg::OnCancel() {
    // Cancel drops the edited user name but cannot take back passwords already stored, so the
    // program still has to be told about them.
    if (m_passwordChanged) autodetect::NotifySettingsChanged();
    EndDialog(win::IDCANCEL);
}
