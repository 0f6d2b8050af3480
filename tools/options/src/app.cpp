/*
 * Turns the command line of the options program into one dialog or the settings sheet.
 * InitInstance reads the installation folder from the registry, parses the command word and gives
 * way to a running copy that already shows the wanted dialog. Otherwise it creates a tiny owner
 * window, which holds the title and the icons and over which the dialogs run modally. Later copies
 * search for that class and title, and follow window ownership from a found dialog back to it, so
 * class, title and ownership together form the single-copy check.
 */
#include "vvxopt/app.h"

#include <cctype>

#include "autodetect/dialogs.h"
#include "mfc/cstring.h"
#include "plat/surface.h"
#include "qsutil/messages.h"
#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "qsutil/system.h"
#include "vvxopt/apps.h"
#include "vvxopt/autotransfer.h"
#include "vvxopt/guidance.h"
#include "vvxopt/texts.h"
#include "win/module.h"
#include "win/process.h"
#include "win/window.h"

namespace vvxopt {

namespace {

// Compares without regard to case. The casts matter because toupper is undefined for negative
// values, which bytes above 0x7F are where char is signed.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string GuidanceTitle() { return Text(2156, "Guidance Screen"); }

// CDeviceAppSheet builds its caption from the same two texts, so a search by this title can match
// a running sheet; the two must change together.
std::string SheetTitle() { return FormatOne(Text(412), Text(1)); }

}  // namespace

// Only leading blanks are dropped and the rest must match as a whole: "  ga" is GuidanceFirstRun,
// but "G " with a trailing blank matches nothing and leaves the default command of CommandWord.
CommandWord ParseCommandWord(std::string_view line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    CommandWord word;
    if (SameWord(line, "G")) word.command = Command::Guidance;
    else if (SameWord(line, "GA")) word.command = Command::GuidanceFirstRun;
    else if (SameWord(line, "U")) word.command = Command::AutoTransfer;
    else if (SameWord(line, "C")) word.command = Command::CommSettings;
    else if (SameWord(line, "P")) word.command = Command::SecretPassword;
    else if (!line.empty() && line.front() == 'A') {
        word.command = Command::About;
        // One separator after the "A" is skipped unread: "A 1234" gives the number "1234", and a
        // bare "A" gives an empty one and so window 0.
        std::string_view number = line.size() > 2 ? line.substr(2) : std::string_view();
        while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
        uintptr_t value = 0;
        // Reading ends at the first character that is not a digit, so "12x" gives 12. The value is
        // unsigned, so a number that is too long wraps round instead of being undefined.
        for (char c : number) {
            if (c < '0' || c > '9') break;
            value = value * 10 + static_cast<uintptr_t>(c - '0');
        }
        word.window = value;
    }
    return word;
}

// Commands that share a title also share the search for a running copy: the first-run guidance
// finds an ordinary one, and About looks for the same title as the sheet.
std::string CommandTitle(Command command) {
    switch (command) {
        case Command::Guidance:
        case Command::GuidanceFirstRun: return GuidanceTitle();
        case Command::AutoTransfer: return Text(2103, "AutoTransfer Settings");
        case Command::CommSettings: return Text(2161, "Communication Settings.");
        case Command::SecretPassword: return Text(20791, "Set Secret Password");
        case Command::About:
        case Command::Sheet: return SheetTitle();
    }
    return {};
}

// ---- The communication settings and secret password dialogs ----

namespace {

// The shared dialogs number their texts for the auto-detect program's
// language module; here they come through the string loader.
struct TextNumber {
    win::UINT dialog, loader;
};
constexpr TextNumber kTextNumbers[] = {
    {558, 2161}, {559, 2162}, {560, 2163}, {561, 2165}, {562, 2166}, {563, 2160}, {564, 2159},
    {565, 4200}, {566, 4202}, {567, 4209}, {568, 4100}, {569, 4097}, {570, 4201}, {571, 26905}, {572, 1},
};

}  // namespace

// Translates the number through kTextNumbers first, so 558 loads text 2161. A number without a
// pair gives false and leaves the text untouched; a dialog that gains a text needs a pair there.
bool COptionsTextSource::LoadText(win::UINT id, CString& text) const {
    for (const TextNumber& n : kTextNumbers)
        if (n.dialog == id) return LoadQuenString(n.loader, text) != 0;
    return false;
}

CString COptionsTextSource::AppTitle() const { return CString(vvxopt::Text(1).c_str()); }

// ---- About ----

namespace {

plat::ui::DialogTemplate AboutTemplate() {
    using plat::ui::ControlKind;
    plat::ui::DialogTemplate t;
    t.id = CAboutDlg::kTemplate;
    t.cx = 180;
    t.cy = 100;
    t.controls = {
        {ControlKind::Icon, 1081, "", {10, 10, 21, 20}},
        {ControlKind::Static, 1075, "Vorlen Velmar", {40, 10, 130, 10}, plat::ui::kCenter},
        {ControlKind::Static, 1087, "Version 3.1", {40, 26, 130, 10}},
        {ControlKind::Static, 1079, "KordScript Engine", {40, 42, 130, 10}, plat::ui::kCenter},
        {ControlKind::DefaultButton, 1, "OK", {65, 76, 50, 14}},
    };
    return t;
}

}  // namespace

CAboutDlg::CAboutDlg() : Dialog(AboutTemplate()) {}

bool CAboutDlg::OnInitDialog() {
    // With a null instance the icon is the system's shared one, so nothing here has to destroy it.
    SetItemIcon(1081, win::LoadIcon(nullptr, win::IDI_WINLOGO));
    SetCaption(Text(464));
    SetItemText(1075, Text(1));
    return true;
}

// ---- Icons ----

namespace {

// The device beside a sheet of settings, drawn at 32 or 16 pixels.
win::HICON DrawProgramIcon(int size) {
    plat::MemorySurface s(size, size, 0x8C5A28);
    s.SetClip({{0, 0, size, size}});
    // Coordinates are given on a grid of 32 and scaled down, so at(18) is 18 in the large icon and
    // 9 in the small one.
    const auto at = [size](int v) { return v * size / 32; };
    s.Fill({at(6), at(4), at(16), at(28)}, 0x202020);
    s.Fill({at(8), at(6), at(14), at(20)}, 0xF0D0B0);
    s.Fill({at(18), at(12), at(28), at(14)}, 0xFFFFFF);
    s.Fill({at(18), at(18), at(26), at(20)}, 0xFFFFFF);
    return plat::CreateIconFromImage(s.Pixels());
}

}  // namespace

win::HICON ProgramIcon(int id) {
    // Both icons are drawn at the first call and then shared by every caller, so no caller may
    // destroy what it gets.
    static const win::HICON large = DrawProgramIcon(32), small = DrawProgramIcon(16);
    switch (id) {
        case 128:
        case 140: return large;
        case 141: return small;
        default: return nullptr;
    }
}

// ---- Start-up ----

COptionsApp::~COptionsApp() {
    // The window goes before its class, because a class that still has windows cannot be
    // unregistered. The two members tell how far InitInstance came.
    if (owner_) win::DestroyWindow(owner_);
    if (registered_) win::UnregisterClass(kOptionsWindowClass, win::GetModuleHandle(nullptr));
}

// Answers the icon messages from ownerIcons_ and returns the icon held before, as senders of these
// messages expect. The test of wParam also keeps the array index in range. Until the object
// pointer is stored, everything goes to the default procedure.
win::LRESULT COptionsApp::OwnerProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    auto* app = reinterpret_cast<COptionsApp*>(win::GetWindowLongPtr(hwnd, win::GWLP_USERDATA));
    if (app && (msg == kSetIconMessage || msg == kGetIconMessage) && (wParam == kIconSmall || wParam == kIconBig)) {
        win::HICON& icon = app->ownerIcons_[wParam];
        const win::HICON had = icon;
        if (msg == kSetIconMessage) icon = reinterpret_cast<win::HICON>(lParam);
        return reinterpret_cast<win::LRESULT>(had);
    }
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

// Takes its icon from ownerIcons_, so it must run after InitInstance has sent the icon messages to
// the owner.
int COptionsApp::RunOwned(plat::ui::Dialog& dialog) {
    if (!dialog.GetIcon()) dialog.SetIcon(ownerIcons_[kIconBig]);
    return dialog.DoModal(owner_);
}

// The help file from the registry goes to the help program as one
// argument, whatever it holds.
void COptionsApp::WinHelp() { InvokeHelp(helpFile_.c_str()); }

namespace {

// Whether the window belongs to the owner, directly or through the dialogs
// that own it (a dialog opened from a dialog of the owner).
bool OwnedBy(win::HWND window, win::HWND owner) {
    // The walk begins at the window's own owner, so a window does not count as owned by itself.
    // The owner passed in must not be null, since a chain that ends in null would then match; the
    // depth limit ends overlong chains.
    for (int depth = 0; window && depth < 16; ++depth) {
        window = win::GetWindow(window, win::GW_OWNER);
        if (window == owner) return true;
    }
    return false;
}

}  // namespace

// A dialog of a running copy: the window of the title itself, or, for a
// dialog that a running guidance screen shows, that screen's dialog. What
// is found comes to the front.
bool COptionsApp::AnotherCopyShows(const std::string& title, Command command) {
    if (ActivateOptionsWindow(title, 0)) return true;
    const std::string guidance = GuidanceTitle();
    // The search above has already covered this title, so there is no dialog of a guidance screen
    // left to look for.
    if (title == guidance) return false;
    const win::HWND screen = win::FindWindow(kOptionsWindowClass, guidance.c_str());
    if (!screen) return false;
    // A dialog opened from the guidance screen may carry another caption than the command's title,
    // so those captions are tried as well.
    std::vector<std::string> captions = {title};
    if (command == Command::AutoTransfer) captions.push_back(Text(2137));
    if (command == Command::CommSettings) captions.push_back(Text(2166, "Vorlen Secret pasword setting"));
    for (const std::string& caption : captions) {
        // A text without a fallback can come back empty, and an empty caption would match untitled
        // dialogs.
        if (caption.empty()) continue;
        // "#32770" is the system's class for dialogs of all programs, so the caption alone proves
        // nothing; OwnedBy confirms that the dialog hangs on the guidance screen found above.
        const win::HWND popup = win::FindWindow("#32770", caption.c_str());
        if (popup && OwnedBy(popup, screen)) {
            win::SetForegroundWindow(popup);
            return true;
        }
    }
    return false;
}

// Returns true only after the sheet has been shown. Every other path returns false, whether a
// dialog ran to its end, another copy was found or the start failed.
bool COptionsApp::InitInstance(std::string_view commandLine) {
    CString appPath;
    if (ReadStrFromRegistry(kSuiteKey, "AppPath", appPath, 260, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS) return false;
    SetAppPath(appPath);

    const CommandWord word = ParseCommandWord(commandLine);
    std::string title = CommandTitle(word.command);
    // The secret password dialog is looked for under two captions: text 2166 here, then the
    // command's own title below.
    if (word.command == Command::SecretPassword && AnotherCopyShows(Text(2166, "Vorlen Secret pasword setting"), word.command))
        return false;
    if (AnotherCopyShows(title, word.command)) return false;

    const win::HINSTANCE instance = win::GetModuleHandle(nullptr);
    const win::HICON large = ProgramIcon(140), small = ProgramIcon(141), application = ProgramIcon(128);
    if (!RRegisterClass(kOptionsWindowClass, instance, application, small)) {
        SetLastQuenErrorString(Text(2050).c_str());
        return false;
    }
    // Set only after registration succeeded, so the destructor never unregisters a class this
    // object did not register.
    registered_ = true;
    owner_ = win::CreateWindowEx(0, kOptionsWindowClass, "", win::WS_POPUP | win::WS_VISIBLE | win::WS_BORDER |
                                 win::WS_SYSMENU, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (!owner_) {
        SetLastQuenErrorString(Text(2051).c_str());
        return false;
    }
    // The object pointer is stored before the procedure is replaced, and both come before the icon
    // messages, which OwnerProc can answer only through that pointer.
    win::SetWindowLongPtr(owner_, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(this));
    win::SetWindowLongPtr(owner_, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&OwnerProc));
    win::SendMessage(owner_, kSetIconMessage, kIconBig, reinterpret_cast<win::LPARAM>(large));
    win::SendMessage(owner_, kSetIconMessage, kIconSmall, reinterpret_cast<win::LPARAM>(small));
    helpFile_ = std::string(appPath.GetString()) + "\\ConnHelp.hlp";

    // Each case except About puts the title on the owner before its modal dialog blocks, so that a
    // copy started meanwhile can find it.
    switch (word.command) {
        case Command::Guidance:
        case Command::GuidanceFirstRun: {
            win::SetWindowText(owner_, title.c_str());
            CGuidanceDlg dialog(word.command == Command::GuidanceFirstRun);
            RunOwned(dialog);
            return false;
        }
        case Command::CommSettings: {
            win::SetWindowText(owner_, title.c_str());
            COptionsTextSource texts;
            CCommSettingDlg dialog(texts);
            dialog.SetHelp([this] { WinHelp(); });
            dialog.SetSecretMaskEdit(CSecretPasswordDlg::MaskEdit::DropAsterisks);
            RunOwned(dialog);
            return false;
        }
        case Command::SecretPassword: {
            win::SetWindowText(owner_, title.c_str());
            COptionsTextSource texts;
            CSecretPasswordDlg dialog(texts);
            dialog.SetMaskEdit(CSecretPasswordDlg::MaskEdit::DropAsterisks);
            RunOwned(dialog);
            return false;
        }
        case Command::AutoTransfer: {
            win::SetWindowText(owner_, title.c_str());
            CAutoTransferDlg dialog;
            RunOwned(dialog);
            return false;
        }
        case Command::About: {
            // A handle from the command line is used only when it names a window.
            const auto given = reinterpret_cast<win::HWND>(word.window);
            CAboutDlg dialog;
            if (word.window && win::IsWindow(given))
                dialog.DoModal(given);
            else
                RunOwned(dialog);
            return false;
        }
        case Command::Sheet:
            win::SetWindowText(owner_, title.c_str());
            ShowDeviceAppSheet(owner_, appPath.GetString(), ownerIcons_[kIconBig]);
            return true;
    }
    return false;
}

}  // namespace vvxopt
