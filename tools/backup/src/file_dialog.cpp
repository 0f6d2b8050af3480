/*
 * Lets the user choose a backup file to save or restore and asks for the passwords that go with
 * it. The VFileDialog constructor derives a start folder and a proposed name from the mode;
 * DoModal then shows the system file dialog and checks the result, through a password panel in
 * mode 1 and directly in other modes. The panel keeps no data of its own: it forwards events to
 * its VFileDialog, and DoDataExchange copies between its controls and that object's fields.
 * CBackupPasswordDlg separately asks for one file's password and closes with OK only once
 * CheckBackupFile accepts it.
 */
#include "vbackrest/file_dialog.h"

#include <strings.h>

#include <ctime>

#include "mfc/cstring.h"
#include "plat/clock.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "vbackrest/backup_file.h"
#include "vbackrest/engine.h"
#include "vbackrest/texts.h"
#include "win/codepage.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/registry.h"

using plat::ui::ControlKind;

namespace {

constexpr win::DWORD kRegistryTextMax = 260;

// The sub key is appended to kSuiteKey as it stands, so callers must pass it with its leading
// backslash.
std::string ReadBackupSetting(const char* subKey, const char* value) {
    CString text;
    ReadStrFromRegistry((std::string(kSuiteKey) + subKey).c_str(), value, text, kRegistryTextMax,
                        win::HKEY_LOCAL_MACHINE);
    return std::string(text);
}

// A failed split becomes an empty string, which mode 2 of the constructor takes as the sign to
// fall back to the BackupDir setting.
std::string Dirname(const std::string& path) {
    CString out;
    return GetDirname(path.c_str(), out) == RRET_SUCCESS ? std::string(out) : std::string();
}

std::string Filename(const std::string& path) {
    CString out;
    return GetFilename(path.c_str(), out) == RRET_SUCCESS ? std::string(out) : std::string();
}

// The extension of the filter's first pattern ("*.VVX" gives "VVX"), which
// a name typed without one gets, so that the restore dialog lists it.
std::string FirstExtension(const std::string& filter) {
    const size_t bar = filter.find('|');
    if (bar == std::string::npos) return {};
    // The pattern list starts after the first bar. In "Backup|*.VVX;*.BAK|" the bar is at 6 and
    // the semicolon at 12, so the pattern is the 5 characters "*.VVX".
    const size_t end = filter.find_first_of(";|", bar + 1);
    const std::string pattern = filter.substr(bar + 1, end == std::string::npos ? std::string::npos : end - bar - 1);
    const size_t dot = pattern.rfind('.');
    // An extension that is itself a wildcard, as in "*.*", cannot be added to a name, so it counts
    // as none.
    if (dot == std::string::npos || pattern.find_first_of("*?", dot) != std::string::npos) return {};
    return pattern.substr(dot + 1);
}

// A password field keeps at most the format's bytes, never half a
// double-byte character.
std::string Bounded(const std::string& text) {
    size_t n = 0;
    while (n < text.size()) {
        // Stepping by whole characters keeps the cut on a character boundary: with one byte of
        // room left and a two-byte character next, the loop stops one byte short of the limit.
        const size_t unit = plat::CharUnitLength(std::string_view(text).substr(n));
        if (n + unit > kBackupPasswordMax) break;
        n += unit;
    }
    return text.substr(0, n);
}

int ShowStop(const std::string& text) {
    return DisplayMessage(text.c_str(), BackupText(btext::kCaption).c_str(), nullptr, win::MB_ICONSTOP);
}

}  // namespace

// The name comes from a format text, one for the F1: drive and one for any other, in which %Y, %m
// and %d are replaced by the local date.
std::string DefaultBackupName() {
    const bool card = ChosenMemoryDrive() == "F1:";
    const std::string format = BackupText(card ? btext::kCardName : btext::kMainName);
    std::tm tm{};
    plat::LocalTime(plat::UnixTime(), tm);
    char year[16], month[16], day[16];
    // tm_year counts from 1900 and tm_mon from 0, so the values 124, 2 and 5 become "2024", "03"
    // and "05".
    std::snprintf(year, sizeof year, "%04d", tm.tm_year + 1900);
    std::snprintf(month, sizeof month, "%02d", tm.tm_mon + 1);
    std::snprintf(day, sizeof day, "%02d", tm.tm_mday);
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            // For an unknown letter value stays null and the percent sign is copied like any
            // character; the letter follows on the next round, so "%x" comes out unchanged.
            const char* value = c == 'Y' ? year : c == 'm' ? month : c == 'd' ? day : nullptr;
            if (value) {
                out += value;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// ---- The password panel ----

class VFileDialog::Panel : public plat::ui::Dialog {
public:
    explicit Panel(VFileDialog& owner) : Dialog(Template()), owner_(owner) {}

    // Static, because the constructor passes its result to the Dialog base before there is a Panel
    // object to call it on. The labels are empty here, since VFileDialog::OnInitDialog sets them
    // when the panel opens.
    static plat::ui::DialogTemplate Template() {
        plat::ui::DialogTemplate t;
        t.id = kPanelTemplate;
        t.caption = BackupText(btext::kBackup);
        t.cx = 220;
        t.cy = 96;
        t.controls = {
            {ControlKind::GroupBox, kPanelGroup, "", {7, 4, 206, 66}},
            {ControlKind::CheckBox, kLockFileBox, "Lock file", {14, 14, 120, 10}},
            {ControlKind::Static, kPasswordLabel, "", {14, 30, 80, 10}},
            {ControlKind::Edit, kPasswordField, "", {96, 28, 110, 13}, plat::ui::kPassword,
             static_cast<int>(kBackupPasswordMax)},
            {ControlKind::Static, kConfirmLabel, "", {14, 50, 80, 10}},
            {ControlKind::Edit, kConfirmField, "", {96, 48, 110, 13}, plat::ui::kPassword,
             static_cast<int>(kBackupPasswordMax)},
            {ControlKind::DefaultButton, win::IDOK, "OK", {108, 76, 50, 14}},
            {ControlKind::Button, win::IDCANCEL, "Cancel", {163, 76, 50, 14}},
        };
        return t;
    }

protected:
    bool OnInitDialog() override { return owner_.OnInitDialog(); }
    bool OnCommand(int id, int code) override {
        if (id == kLockFileBox && code == win::BN_CLICKED) {
            owner_.OnPasswordLockFileCheck();
            return true;
        }
        return Dialog::OnCommand(id, code);
    }
    // A nonzero result keeps the panel open for another try; the check has already shown the
    // reason.
    void OnOK() override {
        if (owner_.OnFileNameOK() == 0) EndDialog(win::IDOK);
    }

private:
    // The owner must outlive the panel, which holds because DoModal both creates and destroys it
    // within one call.
    VFileDialog& owner_;
};

// ---- VFileDialog ----

VFileDialog::VFileDialog(win::BOOL openFileDialog, const char* filter, int mode, const char* path, win::HWND)
    : open_(openFileDialog != 0), filter_(filter ? filter : ""), mode_(mode) {
    // A null path is taken as empty, since a std::string must not be built from a null pointer.
    const std::string given = path ? path : "";
    switch (mode_) {
        case 1:
            startFolder_ = ReadBackupSetting("\\Backup", "BackupDir");
            fileName_ = DefaultBackupName();
            break;
        // Proposes the last backup again. If that setting yields no folder, the configured backup
        // folder is used.
        case 2: {
            const std::string last = ReadBackupSetting("\\Backup", "LastBackupFile");
            startFolder_ = Dirname(last);
            if (startFolder_.empty()) startFolder_ = ReadBackupSetting("\\Backup", "BackupDir");
            fileName_ = Filename(last);
            break;
        }
        case 3: {
            startFolder_ = Dirname(given);
            win::WIN32_FIND_DATA found{};
            // The search returns the name as the file system stores it, which can differ in case
            // from the given path. If nothing is found, the name is cut from the given text
            // instead.
            const win::HANDLE find = win::FindFirstFile(given.c_str(), &found);
            if (find != win::INVALID_HANDLE_VALUE) {
                fileName_ = found.cFileName;
                win::FindClose(find);
            } else {
                fileName_ = Filename(given);
            }
            break;
        }
        // Here the given path is the folder itself, not a file, so it is not split.
        default:
            startFolder_ = given;
            fileName_ = DefaultBackupName();
            break;
    }
}

// Defined here because Panel is complete only in this file, and destroying panel_ needs the
// complete type.
VFileDialog::~VFileDialog() = default;

int VFileDialog::ChooseFile(win::HWND owner) {
    plat::ui::FileDialogRequest request;
    request.save = !open_;
    request.owner = owner;
    request.title = BackupText(mode_ == 1 || mode_ == 4 ? btext::kBackup : btext::kRestore);
    request.initialDir = startFolder_;
    request.fileName = fileName_;
    request.filter = filter_;
    request.defaultExt = FirstExtension(filter_);
    request.flags = win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT;
    const std::optional<std::string> chosen = plat::ui::ShowFileDialog(request);
    // Cancelling leaves path_, startFolder_ and fileName_ as they were.
    if (!chosen) return win::IDCANCEL;
    path_ = *chosen;
    // Shown again after a refusal: where the user was.
    startFolder_ = Dirname(path_);
    fileName_ = Filename(path_);
    return win::IDOK;
}

// Mode 1 makes a single pass, and cancelling its panel ends the whole dialog without going back to
// the file choice. The other modes show the file dialog again until the file passes the check or
// the user cancels.
int VFileDialog::DoModal(win::HWND owner) {
    for (;;) {
        if (ChooseFile(owner) != win::IDOK) return win::IDCANCEL;
        if (mode_ == 1) {
            panel_ = std::make_unique<Panel>(*this);
            const int result = panel_->DoModal(owner);
            // The fields were filled by the check behind OK, so the panel can go. A null panel_
            // also tells OnInitDialog, DoDataExchange and ShowHidePasswordEntrys that there are no
            // controls to touch.
            panel_.reset();
            return result == win::IDOK ? win::IDOK : win::IDCANCEL;
        }
        if (OnFileNameOK() == 0) return win::IDOK;
    }
}

bool VFileDialog::OnInitDialog() {
    if (!panel_) return true;
    panel_->SetCaption(BackupText(mode_ == 1 || mode_ == 4 ? btext::kBackup : btext::kRestore));
    panel_->SetItemText(kPasswordLabel, BackupText(btext::kEnterPassword));
    panel_->SetItemText(kConfirmLabel, BackupText(btext::kConfirmPassword));
    panel_->SetItemText(kLockFileBox, BackupText(btext::kLockFile));
    DoDataExchange(false);
    if (!lockFile_) ShowHidePasswordEntrys(0);
    return true;
}

// True copies from the controls to the fields, false the other way. Both passwords are cut by the
// same rule, so equal entries stay equal.
void VFileDialog::DoDataExchange(bool save) {
    if (!panel_) return;
    if (save) {
        password_ = Bounded(panel_->GetItemText(kPasswordField));
        lockFile_ = panel_->GetCheck(kLockFileBox) == win::BST_CHECKED ? 1 : 0;
        confirmation_ = Bounded(panel_->GetItemText(kConfirmField));
    } else {
        panel_->SetItemText(kPasswordField, password_);
        panel_->SetCheck(kLockFileBox, lockFile_ ? win::BST_CHECKED : win::BST_UNCHECKED);
        panel_->SetItemText(kConfirmField, confirmation_);
    }
}

void VFileDialog::OnPasswordLockFileCheck() {
    // The exchange must come first: it updates lockFile_, which the next call uses to enable or
    // disable the password controls.
    DoDataExchange(true);
    ShowHidePasswordEntrys(lockFile_);
}

void VFileDialog::ShowHidePasswordEntrys(int enable) {
    if (!panel_) return;
    for (int id : {kPasswordLabel, kConfirmLabel, kPasswordField, kConfirmField}) panel_->EnableItem(id, enable != 0);
}

int VFileDialog::OnFileNameOK() {
    return mode_ == 1 || mode_ == 4 ? BackupFileNameCheck() : RestoreFileNameCheck();
}

// Returns 0 to accept and 1 to refuse. Without the lock, neither password is looked at.
uint16_t VFileDialog::BackupFileNameCheck() {
    DoDataExchange(true);
    if (!lockFile_) return 0;
    if (password_.empty()) {
        ShowStop(BackupText(btext::kPasswordEmpty));
        return 1;
    }
    if (password_ != confirmation_) {
        ShowStop(BackupText(btext::kPasswordMismatch));
        // Both entries are emptied and written back to the panel, so the user types both again
        // instead of guessing which one was wrong.
        password_.clear();
        confirmation_.clear();
        DoDataExchange(false);
        return 1;
    }
    return 0;
}

uint16_t VFileDialog::RestoreFileNameCheck() {
    DoDataExchange(true);
    // A backup of the other memory is named as such, while another file
    // can still be chosen.
    BackupCheck check = CheckWholeBackupFile(path_.c_str(), ChosenMemoryDrive());
    // The password check runs only after the whole file has passed, so check ends with one value
    // and at most one message appears.
    if (check == BACKUP_CHECK_OK) check = CheckBackupFile(path_.c_str(), restorePassword_.c_str());
    if (check == BACKUP_CHECK_NOT_BACKUP) ShowStop(BackupText(btext::kInvalidFile));
    if (check == BACKUP_CHECK_CANNOT_OPEN) ShowStop(FormatText(BackupText(btext::kCannotOpenFile), {path_}));
    if (check == BACKUP_CHECK_CARD_MEMORY) ShowStop(FormatText(BackupText(btext::kCardMemoryBackup), {path_}));
    if (check == BACKUP_CHECK_MAIN_MEMORY) ShowStop(FormatText(BackupText(btext::kMainMemoryBackup), {path_}));
    // A locked file is accepted here, as only its password is still missing. The callers take 0 as
    // accepted, so this relies on BACKUP_CHECK_OK being 0.
    return check == BACKUP_CHECK_LOCKED ? 0 : check;
}

// ---- CBackupPasswordDlg ----

namespace {

plat::ui::DialogTemplate PasswordTemplate() {
    plat::ui::DialogTemplate t;
    t.id = kPasswordDlgTemplate;
    t.caption = "Backup File password";
    t.cx = 200;
    t.cy = 70;
    t.controls = {
        {ControlKind::Static, kPasswordDlgLabel, "", {7, 7, 186, 10}},
        {ControlKind::Edit, kPasswordDlgField, "", {7, 22, 186, 13}, plat::ui::kPassword, 20},
        {ControlKind::DefaultButton, win::IDOK, "OK", {88, 48, 50, 14}},
        {ControlKind::Button, win::IDCANCEL, "Cancel", {143, 48, 50, 14}},
    };
    return t;
}

}  // namespace

CBackupPasswordDlg::CBackupPasswordDlg(std::string path) : Dialog(PasswordTemplate()), path_(std::move(path)) {}

bool CBackupPasswordDlg::OnInitDialog() {
    SetItemText(kPasswordDlgLabel, BackupText(btext::kEnterFilePassword));
    SetCaption(BackupText(btext::kPasswordTitle));
    SetItemText(win::IDCANCEL, BackupText(btext::kCancel));
    return true;
}

// The password is tried on the file itself. Any result but OK, even a file that cannot be opened,
// gives the same message and keeps the dialog open, so password_ counts only after IDOK.
void CBackupPasswordDlg::OnOK() {
    password_ = GetItemText(kPasswordDlgField);
    if (CheckBackupFile(path_.c_str(), password_.c_str()) != BACKUP_CHECK_OK) {
        ShowStop(BackupText(btext::kInvalidPassword));
        return;
    }
    EndDialog(win::IDOK);
}
