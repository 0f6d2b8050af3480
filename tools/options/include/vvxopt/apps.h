// The device application choice: one flag per device application, kept in
// the registry (with "VApps.ini" as fallback), and the property sheet that
// edits it with its two pages.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "plat/ui.h"
#include "qsutil/controls.h"
#include "win/types.h"

namespace vvxopt {

constexpr const char* kSuiteKey = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr const char* kAppsKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\VApplications";
constexpr const char* kPocketKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\VPocket";
constexpr const char* kMainWindowClass = "Quen VVX MainWindow";
constexpr const char* kPelkTrigger = "QUEN_PELKSH_TRIGGER";
constexpr const char* kPocketTrigger = "QUEN_VPOCKETSH_TRIGGER";

// The settings-file key of a device application id; null for an unknown id.
const char* ApplicationName(int id);

// The flag of a device application: its registry value when it can be read
// and is not 0xFFFFFFFF, else the key of [VApplications] in the settings
// file named after the application (its decimal id when it has no name),
// 0 when missing.
win::DWORD GetApplicationFlag(int id, const char* settingsFile);

// The process-wide table, id to flag.
std::map<int, win::DWORD>& ApplicationFlags();
// Fills the table for every device application, from "VApps.ini" in the
// folder.
void FillApplicationFlags(const std::string& appFolder);

// The file version of path, most significant part first: 3 when read, -2
// when the path is empty or the file does not exist, -3 when the file has
// no version information. A file's version information is its line
// "FileVersion a.b.c.d" within its first 64 KiB.
int GetFileVersionNumbers(const char* path, win::WORD& a, win::WORD& b, win::WORD& c, win::WORD& d);

// The check list of the first page. It tells its page of the clicks and
// keys that change a check.
class CAppListCtrl : public CRListCtrl {
public:
    explicit CAppListCtrl(class CSelectModelPage& page) : page_(page) {}

protected:
    void OnLButtonDown(win::UINT flags, plat::ui::Point point) override;
    void OnKeyDown(win::UINT key, win::UINT repeat, win::UINT flags) override;

private:
    CSelectModelPage& page_;
};

// The page that chooses the device applications.
class CSelectModelPage : public plat::ui::PropertyPage {
public:
    static constexpr int kList = 1144, kDescription = 1145;
    CSelectModelPage();

    // Fills the list from the table; on the sheet's thread.
    void OnInitPage(plat::ui::Dialog& sheet);
    bool OnKillActive() override;
    // 1 saved or nothing to save; 0 refused (the device explorer runs).
    int SaveApplicationFlags();

    bool IsModified() const { return modified_; }
    void SetModified(bool modified) { modified_ = modified; }
    // Common controls 4.72 or later: only a click on a check box changes it.
    bool ChecksOnlyOnBox() const;

private:
    void CopyChecks();
    plat::ui::Dialog* sheet_ = nullptr;
    CAppListCtrl list_;
    std::vector<int> ids_;  // the application of each row
    bool modified_ = false;
    win::WORD version_[4] = {};
};

// The page that chooses the device application for text files.
class CVPocketPage : public plat::ui::PropertyPage {
public:
    static constexpr int kInkNote = 1112, kReport = 1113;
    CVPocketPage();

    void OnInitPage(plat::ui::Dialog& sheet);
    void OnClicked(int id);
    void OnApply();
    bool IsModified() const { return modified_; }

private:
    plat::ui::Dialog* sheet_ = nullptr;
    bool modified_ = false;
};

// The sheet: its pages above Back and Next (moving between the pages), OK,
// Apply and Cancel. OK and Apply save both pages; a refused save keeps the
// sheet open.
class CDeviceAppSheet : public plat::ui::PropertySheet {
public:
    static constexpr int kSheetId = 412;
    static constexpr int kApply = 12321;
    CDeviceAppSheet();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    bool Apply();
    CSelectModelPage select_;
    CVPocketPage pocket_;
};

// Fills the table and runs the sheet over parent, showing the icon given;
// the sheet's result.
int ShowDeviceAppSheet(win::HWND parent, const std::string& appFolder, win::HICON icon = nullptr);

}  // namespace vvxopt
