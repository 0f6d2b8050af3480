/*
 * Runs one backup or restore from a command line such as "B path" or "R path" and turns the
 * outcome into a message and an exit status. InitInstance settles the suite folder, stops if a
 * window of its own class already exists, creates the small main window and hands over to Run. Run
 * finds the path, has a restore's file checked before the engine touches the device, and ends with
 * a message unless the user backed out in a dialog. A password collected on the way is kept in
 * password_, which goes to the engine for a backup and to the file check for a restore.
 */
#include "vbackrest/app.h"

#include "mfc/cstring.h"
#include "plat/ui.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "qsutil/system.h"
#include "vbackrest/backup_file.h"
#include "vbackrest/engine.h"
#include "vbackrest/file_dialog.h"
#include "vbackrest/texts.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/window.h"

namespace {

// Stands for an end the user chose in a dialog, after which no message follows. The engine's codes
// are unsigned 16-bit values, so -1 cannot collide with one of them.
constexpr int kNothingShown = -1;
constexpr win::DWORD kRegistryTextMax = 260;
constexpr int kExplorerRunning = 456, kCannotRegister = 2050, kCannotCreateWindow = 2051;

std::string OutsideText(unsigned id) {
    CString text;
    LoadQuenString(id, text);
    return std::string(text);
}

// The engine's codes and those of the file checks share this switch, so their values must stay
// distinct. A code without a case ends in the unknown-error text with its number in it; that
// includes BR_OK, which Run handles before it asks for a text.
std::string ResultText(int result, const std::string& path) {
    const auto text = [](unsigned id) { return BackupText(id); };
    switch (result) {
        case BR_BACKUP_CANCELLED: return text(btext::kBackupCancelled);
        case BR_WRONG_PASSWORD: return text(51);
        case BR_RESTORE_CANCELLED: return text(btext::kRestoreCancelled);
        case BR_CANNOT_OPEN_BACKUP: return FormatText(text(52), {path, path});
        case BR_NO_MEMORY: return text(53);
        case BR_CANNOT_CREATE_BACKUP: return FormatText(text(54), {path});
        case BR_BACKUP_READ: return text(55);
        case BR_DEVICE_WRITE: return text(62);
        case BR_BACKUP_WRITE: return text(57);
        case BR_PORT: return text(58);
        case BR_BACKUP_MEMORY_CHECK: return text(59);
        case BR_RESTORE_MEMORY_CHECK: return text(60);
        case BR_LINK_BUSY: return text(61);
        case BR_NO_DRIVE: return text(65);
        case BACKUP_CHECK_NOT_BACKUP: return FormatText(text(56), {path});
        case BACKUP_CHECK_CARD_MEMORY: return FormatText(text(btext::kCardMemoryBackup), {path});
        case BACKUP_CHECK_MAIN_MEMORY: return FormatText(text(btext::kMainMemoryBackup), {path});
        case BACKUP_CHECK_CANNOT_OPEN: return FormatText(text(btext::kCannotOpenFile), {path});
        default: return FormatText(text(btext::kUnknownError), {std::to_string(result)});
    }
}

}  // namespace

// The note about a partly restored device follows the reason after a blank line. It is left out
// for BR_OK, whatever the flag says.
std::string ResultMessage(int result, const std::string& path, bool partlyRestored) {
    std::string message = ResultText(result, path);
    if (partlyRestored && result != BR_OK) message += "\n\n" + BackupText(btext::kPartlyRestored);
    return message;
}

win::UINT ResultIcon(int result) {
    return result == BR_BACKUP_CANCELLED || result == BR_RESTORE_CANCELLED ? win::MB_ICONEXCLAMATION
                                                                             : win::MB_ICONSTOP;
}

CBackupRestoreApp::CBackupRestoreApp() = default;

CBackupRestoreApp::~CBackupRestoreApp() = default;

void CBackupRestoreApp::SetEngine(std::unique_ptr<CBackupRestoreEngine> engine) { engine_ = std::move(engine); }

// Gives kNotRun when the program stops before or without an operation, otherwise the status that
// Run returns. Every return after the window exists passes the cleanup at the end.
int CBackupRestoreApp::InitInstance(std::string_view commandLine) {
    // The suite's folder; where no installation has recorded one, the
    // program's own, which holds the status dialog's animations as well.
    CString appPath;
    if (ReadStrFromRegistry(kSuiteKey, "AppPath", appPath, kRegistryTextMax, win::HKEY_LOCAL_MACHINE) !=
        RRET_SUCCESS) {
        char program[win::MAX_PATH] = {};
        win::GetModuleFileName(nullptr, program, sizeof program);
        GetDirname(program, appPath);
    }
    SetAppPath(appPath);
    // The first character alone chooses the operation, in either case. An empty line gives zero,
    // which matches neither and ends in the invalid-parameter message.
    const char operation = commandLine.empty() ? '\0' : commandLine[0];
    const bool backup = operation == 'B' || operation == 'b';
    const bool restore = operation == 'R' || operation == 'r';
    const std::string title = backup ? BackupText(btext::kBackup) : restore ? BackupText(btext::kRestore) : "";

    // This search has to come before our own window is created, or it would find that one and the
    // program would refuse to run.
    if (const win::HWND other = win::FindWindow(kMainWindowClass, nullptr)) {
        // Zeroed, so that a title that cannot be read appears as empty text in the message.
        char otherTitle[260] = {};
        win::GetWindowText(other, otherTitle, sizeof otherTitle);
        DisplayMessage(FormatText(OutsideText(kExplorerRunning), {otherTitle}).c_str(), title.c_str(), nullptr,
                       win::MB_ICONEXCLAMATION);
        return kNotRun;
    }
    const win::HINSTANCE instance = win::GetModuleHandle(nullptr);
    if (!RRegisterClass(kMainWindowClass, instance, nullptr, nullptr)) {
        DisplayMessage(OutsideText(kCannotRegister).c_str(), title.c_str(), nullptr, win::MB_ICONEXCLAMATION);
        return kNotRun;
    }
    // One pixel square and in the corner of the screen: it serves as owner of the file and
    // password dialogs, not as a place to show anything.
    window_ = win::CreateWindowEx(0, kMainWindowClass, title.c_str(),
                                  win::WS_POPUP | win::WS_VISIBLE | win::WS_BORDER | win::WS_SYSMENU, 0, 0, 1, 1,
                                  nullptr, nullptr, instance, nullptr);
    if (!window_) {
        DisplayMessage(OutsideText(kCannotCreateWindow).c_str(), title.c_str(), nullptr, win::MB_ICONEXCLAMATION);
        return kNotRun;
    }
    if (SetCurrentWindow(window_) != RRET_SUCCESS) ClearCurrentWindow();

    int status = kNotRun;
    if (!backup && !restore) {
        DisplayMessage(BackupText(btext::kInvalidParameter).c_str(), BackupText(btext::kCaption).c_str(), nullptr,
                       win::MB_ICONSTOP);
    } else {
        // The path starts at the third character, after the letter and a separator. With R "a
        // b.bak" the remainder is "a b.bak" in quotes, and the next line takes the pair off. A
        // line of one or two characters gives an empty path, for which Run shows the file dialog.
        std::string path(commandLine.size() > 2 ? commandLine.substr(2) : std::string_view());
        if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
        status = Run(operation, path, title);
    }
    win::DestroyWindow(window_);
    window_ = nullptr;
    ClearCurrentWindow();
    return status;
}

// Returns kDone after success, kNotRun when the user backed out, and otherwise the failure code
// that was shown.
int CBackupRestoreApp::Run(char operation, const std::string& given, const std::string& title) {
    const bool backup = operation == 'B' || operation == 'b';
    std::string path = given;
    if (path.empty()) {
        VFileDialog dialog(backup ? win::FALSE : win::TRUE, BackupText(btext::kFilter).c_str(), backup ? 1 : 2,
                           nullptr, window_);
        if (dialog.DoModal(window_) != win::IDOK) return kNotRun;
        path = dialog.GetPathName();
        // Without a ticked lock box the typed password is not taken over, so the backup is written
        // with password_ as it was.
        if (dialog.LockFile()) password_ = dialog.Password();
    }
    // An engine handed in through SetEngine is kept; otherwise one is made here, and its
    // constructor reads which memory drive is chosen.
    if (!engine_) engine_ = std::make_unique<CBackupRestoreEngine>();

    int result = kNothingShown;
    std::string success;
    win::SetWindowText(window_, title.c_str());
    if (backup) {
        result = engine_->Backup(path.c_str(), password_.c_str());
        if (result == BR_OK) {
            success = BackupText(btext::kBackupDone);
            // Recorded after success, so a failed or cancelled run leaves the earlier entry in
            // place. The result of the store is not looked at: the backup itself is already
            // complete.
            StoreStrInRegistry((std::string(kSuiteKey) + "\\Backup").c_str(), "LastBackupFile", path.c_str(),
                               win::HKEY_LOCAL_MACHINE);
        }
    } else {
        // The whole file is checked before anything is asked: a damaged file
        // is named as no valid backup before its password or the question
        // whether the device's memory may be replaced.
        result = CheckWholeBackupFile(path.c_str(), engine_->MemoryDrive());
        // An empty password_ against a locked file gives BACKUP_CHECK_LOCKED, which is how the
        // need for the password dialog is found out.
        if (result == BR_OK) result = CheckBackupFile(path.c_str(), password_.c_str());
        if (result == BACKUP_CHECK_LOCKED) {
            CBackupPasswordDlg ask(path);
            result = ask.DoModal(window_) == win::IDOK ? BR_OK : kNothingShown;
        }
        if (result == BR_OK) {
            const int answer = DisplayMessage(BackupText(btext::kRestoreConfirm).c_str(),
                                              BackupText(btext::kCaption).c_str(), nullptr,
                                              win::MB_OKCANCEL | win::MB_ICONINFORMATION);
            result = answer == win::IDOK ? engine_->Restore(path.c_str()) : kNothingShown;
            if (result == BR_OK) success = BackupText(btext::kRestoreDone);
        }
    }

    const std::string caption = BackupText(btext::kCaption);
    if (result == BR_OK) {
        DisplayMessage(success.c_str(), caption.c_str(), nullptr, win::MB_ICONINFORMATION);
        return kDone;
    }
    // Covers a cancelled password dialog and a refused confirmation, neither of which has reached
    // the device.
    if (result == kNothingShown) return kNotRun;
    const bool partly = !backup && engine_->DeviceChanged();
    DisplayMessage(ResultMessage(result, path, partly).c_str(), caption.c_str(), nullptr, ResultIcon(result));
    return result;
}
