// The backup program's dialogs: the file dialog VFileDialog, with its
// password panel for a backup, and the password dialog of a locked
// backup file.
//
// VFileDialog shows the toolkit's file chooser; in mode 1 the password
// panel (template 5129) follows it. A choice the checks refuse shows its
// message and the dialog again, with what was chosen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plat/ui.h"
#include "win/types.h"

// Controls of the password panel.
constexpr int kPanelTemplate = 5129;
constexpr int kLockFileBox = 1002, kPasswordField = 1003, kConfirmField = 1004, kPasswordLabel = 1115,
              kConfirmLabel = 1116, kPanelGroup = 1122;
// Controls of the password dialog.
constexpr int kPasswordDlgTemplate = 5133;
constexpr int kPasswordDlgLabel = 1000, kPasswordDlgField = 1124;

// The default backup file name for the local date: text 39, or text 43
// when the card is the memory to back up.
std::string DefaultBackupName();

class VFileDialog {
public:
    // mode 1: backup to a chosen file, with the password panel; 2: restore
    // from a chosen file; 3: restore from the given path; 4: backup to the
    // given path. parent is not used.
    VFileDialog(win::BOOL openFileDialog, const char* filter, int mode, const char* path, win::HWND parent);
    virtual ~VFileDialog();
    VFileDialog(const VFileDialog&) = delete;
    VFileDialog& operator=(const VFileDialog&) = delete;

    // IDOK with a path, or IDCANCEL.
    int DoModal(win::HWND owner = nullptr);
    std::string GetPathName() const { return path_; }
    const std::string& Password() const { return password_; }
    int LockFile() const { return lockFile_; }

    // Where the chooser starts.
    const std::string& StartFolder() const { return startFolder_; }
    const std::string& InitialName() const { return fileName_; }

    // Non-zero keeps the dialog open.
    virtual int OnFileNameOK();
    // 0 accepts the choice. They show their own messages.
    uint16_t BackupFileNameCheck();
    uint16_t RestoreFileNameCheck();

    // The panel's "Lock file" box and the password controls it governs.
    void OnPasswordLockFileCheck();
    void ShowHidePasswordEntrys(int enable);

protected:
    virtual bool OnInitDialog();
    // Takes the panel's values (save) or puts them in (load).
    void DoDataExchange(bool save);

private:
    class Panel;
    int ChooseFile(win::HWND owner);

    bool open_;
    std::string filter_;
    int mode_;
    std::string password_, confirmation_;
    int lockFile_ = 0;
    std::string startFolder_;
    std::string fileName_;
    std::string path_;
    std::string restorePassword_;  // the restore check's: always empty
    std::unique_ptr<Panel> panel_;
};

// Asks for the password of a locked backup file until it opens the file or
// the user cancels.
class CBackupPasswordDlg : public plat::ui::Dialog {
public:
    explicit CBackupPasswordDlg(std::string path);
    const std::string& Password() const { return password_; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    std::string path_;
    std::string password_;
};
