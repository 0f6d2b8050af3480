// The options program: the command word, the one-copy rule, the owner
// window and the dialog each word opens; and the About dialog.
#pragma once

#include <string>
#include <string_view>

#include "autodetect/dialogs.h"
#include "plat/ui.h"
#include "win/types.h"

namespace vvxopt {

constexpr const char* kOptionsWindowClass = "Quen VVX Options Window";

enum class Command { Guidance, GuidanceFirstRun, AutoTransfer, CommSettings, SecretPassword, About, Sheet };

struct CommandWord {
    Command command = Command::Sheet;
    uintptr_t window = 0;  // About: the window given, 0 none
};

// The word after leading blanks: "G", "GA", "U", "C", "P" whole and in any
// case; "A" (upper case only), a blank and a decimal window handle; any
// other word, or none, is the property sheet.
CommandWord ParseCommandWord(std::string_view commandLine);
// The title the owner window takes and the one-copy rule looks for.
std::string CommandTitle(Command command);

// The texts of the shared communication settings and secret password
// dialogs, through the string loader.
class COptionsTextSource : public CDaskTextSource {
public:
    bool LoadText(win::UINT id, CString& text) const override;
    CString AppTitle() const override;
};

// The program's icons by resource number: 128 the application's (32
// pixels), 140 and 141 the owner window's large (32) and small (16) one.
// The same handle every time; null for another number.
win::HICON ProgramIcon(int id);

// The owner window keeps the icons it is given, as a window of the
// system does: WM_SETICON (wParam ICON_BIG or ICON_SMALL, lParam the icon,
// answer the one it had) and WM_GETICON (wParam the kind).
constexpr win::UINT kGetIconMessage = 0x007F;
constexpr win::UINT kSetIconMessage = 0x0080;
constexpr win::WPARAM kIconSmall = 0;
constexpr win::WPARAM kIconBig = 1;

// The About dialog.
class CAboutDlg : public plat::ui::Dialog {
public:
    static constexpr int kTemplate = 138;
    CAboutDlg();

protected:
    bool OnInitDialog() override;
};

class COptionsApp {
public:
    COptionsApp() = default;
    ~COptionsApp();
    COptionsApp(const COptionsApp&) = delete;
    COptionsApp& operator=(const COptionsApp&) = delete;

    // The start-up and the one dialog; true only when the property sheet ran.
    bool InitInstance(std::string_view commandLine);
    // Every help request shows the contents of the help file.
    void WinHelp();
    win::HWND OwnerWindow() const { return owner_; }
    const std::string& HelpFile() const { return helpFile_; }

private:
    bool AnotherCopyShows(const std::string& title, Command command);
    // Runs a dialog over the owner window. The owner is never drawn: the
    // dialog stands for it on the screen and in the task bar, so a dialog
    // without an icon of its own shows the owner's.
    int RunOwned(plat::ui::Dialog& dialog);
    static win::LRESULT OwnerProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
    win::HWND owner_ = nullptr;
    win::HICON ownerIcons_[2] = {};  // by kIconSmall, kIconBig
    bool registered_ = false;
    std::string helpFile_;
};

}  // namespace vvxopt
