// The guidance screen ("G", and "GA" for the first run): what the device
// does when it connects, and a menu that reaches every device tool.
#pragma once

#include <string>

#include "plat/ui.h"
#include "win/types.h"

namespace vvxopt {

constexpr const char* kExplorerShellKey = "CLSID\\{5BF84F42-D362-11D0-8A88-00C0F010B883}\\Shell";
constexpr const char* kAutoDetectWindowClass = "Quen VVX AutoDetect";
constexpr win::UINT kQueryConnect = 1031, kDisconnect = 1034;

// Starts a command line without waiting; a start that fails shows the
// launch error box. True when started.
bool LaunchProgram(const std::string& commandLine);

// Shows the contents of the help file "ConnHelp.hlp" in the folder; the
// path reaches the help program as one argument, whatever it holds. A
// start that fails shows the launch error box. True when started.
bool ShowHelpFile(const std::string& appFolder);

// A dialog of another copy of the options program, by its title (text
// number 0: the title as given), brought to the front; false when none shows.
bool ActivateOptionsWindow(std::string title, unsigned textNumber);

class CGuidanceDlg : public plat::ui::Dialog {
public:
    static constexpr int kTemplate = 159;
    // Controls.
    static constexpr int kHeading = 1201, kPimBox = 1197, kFileBox = 1198, kMailBox = 1199, kExplorerBox = 1200,
                         kDetail = 1196, kStatus = 1205, kPimPicture = 1202, kFilePicture = 1203,
                         kMailPicture = 1204;
    // Menu commands.
    static constexpr int kAutoTransfer = 32791, kAutoDetect = 32793, kExplorer = 32794, kDisconnectItem = 32795,
                         kBackup = 32796, kRestore = 32797, kMainMemory = 32798, kCardMemory = 32799,
                         kCommSettings = 32800, kProperty = 32801, kHelpTopics = 32783, kAbout = 32784,
                         kSyncNow = 32790;

    // firstRun: the "GA" form.
    explicit CGuidanceDlg(bool firstRun);
    ~CGuidanceDlg() override;

    bool IsConnected() const { return connected_; }
    int MemoryChoice() const { return memory_; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override {}  // the close box is grey
    bool OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result) override;

private:
    void LoadMemoryChoice();
    void SetMemoryChoice(int memory);
    // Asks the auto-detect program whether the device is connected; true
    // when its window exists.
    bool QueryConnection();
    void UpdateMenu();
    void WriteFunctions();
    std::string AppPath() const;

    bool firstRun_;
    bool connected_ = false;
    int memory_ = 0;  // 0 main, 1 card
    win::DWORD keptFunctions_ = 7, keptMail_ = 4;
    win::HMENU tools_ = nullptr, help_ = nullptr;
};

}  // namespace vvxopt
