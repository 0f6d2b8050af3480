/*
 * Runs the guidance screen, a dialog where the user picks which functions run upon connecting and
 * from whose menus the other dialogs and programs of the suite are started. Its state lives in the
 * registry: OnInitDialog loads the choices, each click on a function box stores them at once, and
 * OnCancel writes back the values kept at loading. Whether a device is connected is asked of the
 * automatic detection program through its window, and that answer is refreshed before a menu
 * opens. Commands that open an options dialog first look for a running copy of it and bring that
 * forward instead.
 */
#include "vvxopt/guidance.h"

#include <cctype>

#include "mfc/cstring.h"
#include "plat/surface.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "qsutil/system.h"
#include "vvxopt/app.h"
#include "vvxopt/apps.h"
#include "vvxopt/autotransfer.h"
#include "vvxopt/texts.h"
#include "win/controls.h"
#include "win/window.h"

namespace vvxopt {

namespace {

using plat::ui::ControlKind;

constexpr const char* kMemoryKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\PDA";
constexpr const char* kMessagesKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\DisablableMsgs";
constexpr const char* kGuideScreen = "GuideScreen";
constexpr int kPathMax = 260;

// Builds the layout with English captions. OnInitDialog replaces most of them with the texts of
// the program, so a caption changed here alone may not show on the screen.
plat::ui::DialogTemplate GuidanceTemplate() {
    plat::ui::DialogTemplate t;
    t.id = CGuidanceDlg::kTemplate;
    t.caption = "Guidance";
    t.cx = 250;
    t.cy = 170;
    const unsigned bold = plat::ui::kBold;
    t.controls = {
        {ControlKind::Static, CGuidanceDlg::kHeading, "Select functions you want Vorlen to do upon connecting",
         {8, 8, 234, 20}, bold | plat::ui::kMultiLine},
        {ControlKind::Icon, CGuidanceDlg::kPimPicture, "", {12, 30, 20, 20}},
        {ControlKind::CheckBox, CGuidanceDlg::kPimBox, "Pim &Synch.", {40, 35, 200, 12}, bold},
        {ControlKind::Icon, CGuidanceDlg::kFilePicture, "", {12, 54, 20, 20}},
        {ControlKind::CheckBox, CGuidanceDlg::kFileBox, "&File Transfer", {40, 59, 200, 12}, bold},
        {ControlKind::Icon, CGuidanceDlg::kMailPicture, "", {12, 78, 20, 20}},
        {ControlKind::CheckBox, CGuidanceDlg::kMailBox, "&Mail Transfer", {40, 83, 200, 12}, bold},
        {ControlKind::CheckBox, CGuidanceDlg::kExplorerBox, "Open &Explorer next time", {12, 106, 230, 10}},
        {ControlKind::Button, CGuidanceDlg::kDetail, "&Detail of Auto transfer setting", {12, 122, 150, 14}},
        {ControlKind::Static, CGuidanceDlg::kStatus, "", {12, 146, 170, 10}},
        {ControlKind::DefaultButton, win::IDOK, "OK", {192, 146, 50, 14}},
    };
    return t;
}

// One line of a popup menu. MakeMenu hands text and fallback to Text(), so the fallback shows only
// when the numbered text cannot be loaded.
struct MenuEntry {
    int id;  // 0: a separator
    unsigned text;
    const char* fallback;
};
constexpr MenuEntry kToolItems[] = {
    {CGuidanceDlg::kAutoTransfer, 2139, "&Auto Transfer setting"},
    {0, 0, nullptr},
    {CGuidanceDlg::kAutoDetect, 2140, "Auto Detect"},
    {CGuidanceDlg::kExplorer, 2141, "Display Explorer Screen"},
    {0, 0, nullptr},
    {CGuidanceDlg::kDisconnectItem, 2142, "Disconnect"},
    {0, 0, nullptr},
    {CGuidanceDlg::kBackup, 2143, "Backup"},
    {CGuidanceDlg::kRestore, 2144, "Restore"},
    {0, 0, nullptr},
    {CGuidanceDlg::kMainMemory, 2145, "   Main memory"},
    {CGuidanceDlg::kCardMemory, 2146, "Card memory"},
    {0, 0, nullptr},
    {CGuidanceDlg::kCommSettings, 2147, "&Comminication Setting"},
    {CGuidanceDlg::kProperty, 2148, "&Property"},
};
constexpr MenuEntry kHelpItems[] = {
    {CGuidanceDlg::kHelpTopics, 2149, "VVX Help Topics"},
    {CGuidanceDlg::kAbout, 2150, "About VVX"},
};

// Turns a table into a popup menu in table order, taking the length from the array type. The
// caller owns the menu; here the dialog's destructor destroys it.
template <size_t N>
win::HMENU MakeMenu(const MenuEntry (&items)[N]) {
    win::HMENU menu = win::CreatePopupMenu();
    for (const MenuEntry& e : items) {
        if (!e.id)
            win::AppendMenu(menu, win::MF_SEPARATOR, 0, nullptr);
        else
            win::AppendMenu(menu, win::MF_STRING, static_cast<win::UINT_PTR>(e.id), Text(e.text, e.fallback).c_str());
    }
    return menu;
}

// The pictures beside the function boxes (bitmaps 163, 164, 165): the
// device and the PC with what goes between them.
win::HICON FunctionPicture(int which) {
    // Each picture is drawn once and then kept for the life of the process, so later dialogs share
    // the same icon and must not destroy it. The index must be 0, 1 or 2, since it goes into the
    // array unchecked.
    static win::HICON pictures[3] = {};
    if (pictures[which]) return pictures[which];
    plat::MemorySurface s(32, 32, 0xF0F0F0);
    s.SetClip({{0, 0, 32, 32}});
    // A COLORREF is laid out as 0x00BBGGRR, so 0xE0A878 is red 0x78, green 0xA8, blue 0xE0: a
    // light blue, not an orange.
    const win::COLORREF ink = 0x202020, screen = 0xE0A878, green = 0x489030, paper = 0xFFFFFF;
    s.Fill({1, 6, 10, 26}, ink);   // the device
    s.Fill({2, 7, 9, 19}, screen);
    s.Fill({19, 6, 31, 17}, ink);  // the PC
    s.Fill({20, 7, 30, 16}, screen);
    s.Fill({23, 17, 27, 20}, ink);
    s.Fill({21, 20, 29, 22}, ink);
    switch (which) {
    case 0:  // both ways
        // Rectangles are left, top, right, bottom. The upper arrow is a shaft at rows 24 to 26
        // with a bar at its right end; the lower one, at rows 28 to 30, has its bar at the left.
        s.Fill({11, 24, 19, 26}, green);
        s.Fill({17, 22, 19, 28}, green);
        s.Fill({11, 28, 19, 30}, green);
        s.Fill({11, 26, 13, 32}, green);
        break;
    case 1:  // a file
        s.Fill({12, 22, 18, 31}, ink);
        s.Fill({13, 23, 17, 30}, paper);
        break;
    default:  // a letter
        s.Fill({11, 23, 19, 30}, ink);
        s.Fill({12, 24, 18, 29}, paper);
        // The two lines meet at (15, 27) and form the flap of the envelope.
        s.Line({12, 24}, {15, 27}, ink, 1);
        s.Line({18, 24}, {15, 27}, ink, 1);
        break;
    }
    pictures[which] = plat::CreateIconFromImage(s.Pixels());
    return pictures[which];
}

// A failed read and an empty value both return an empty string; a caller that must tell them apart
// passes read.
std::string RegText(win::HKEY root, const char* key, const char* value, bool* read = nullptr) {
    CString text;
    const bool ok = ReadStrFromRegistry(key, value, text, kPathMax, root) == RRET_SUCCESS;
    if (read) *read = ok;
    return ok ? std::string(text.GetString()) : std::string();
}

// Sets the fallback again after a failed read, so the result does not depend on what the read left
// in n.
win::DWORD RegNumber(const char* key, const char* value, win::DWORD fallback) {
    win::DWORD n = fallback;
    if (ReadDWordFromRegistry(key, value, n, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS) n = fallback;
    return n;
}

// Compares byte by byte after checking the lengths. The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF, which a plain char above 127 may give.
bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Tells the user about a failure itself, so callers need the result only to decide what to do
// next, not to report it.
bool LaunchProgram(const std::string& commandLine) {
    if (StartProcess(commandLine)) return true;
    win::MessageBox(nullptr, "Error Launching application", "CreateProcess failed", win::MB_OK);
    return false;
}

bool ShowHelpFile(const std::string& appFolder) {
    if (InvokeHelp((appFolder + "\\ConnHelp.hlp").c_str()) == RRET_SUCCESS) return true;
    win::MessageBox(nullptr, "Error Launching application", "CreateProcess failed", win::MB_OK);
    return false;
}

// With a nonzero textNumber the title is only the fallback for that text; with 0 it is searched
// for exactly as given. True means a running copy was found, and the caller then opens no dialog
// of its own.
bool ActivateOptionsWindow(std::string title, unsigned textNumber) {
    if (textNumber) title = Text(textNumber, title);
    const win::HWND window = win::FindWindow(kOptionsWindowClass, title.c_str());
    if (!window) return false;
    // Its dialog comes to the front (the window itself is never drawn).
    const win::HWND dialog = win::FindWindow("#32770", title.c_str());
    // Other programs also have windows of the class "#32770", perhaps with the same title. The
    // dialog is taken only if the options window owns it; otherwise the options window itself is
    // activated.
    win::SetForegroundWindow(dialog && win::GetWindow(dialog, win::GW_OWNER) == window ? dialog : window);
    return true;
}

CGuidanceDlg::CGuidanceDlg(bool firstRun) : Dialog(GuidanceTemplate()), firstRun_(firstRun) {
    tools_ = MakeMenu(kToolItems);
    help_ = MakeMenu(kHelpItems);
    SetMenuBar({{Text(2157, "&Vorlen"), tools_}, {Text(2158, "&Help"), help_}});
}

// The menus were made in the constructor and belong to this object, so they are destroyed here.
CGuidanceDlg::~CGuidanceDlg() {
    win::DestroyMenu(tools_);
    win::DestroyMenu(help_);
}

std::string CGuidanceDlg::AppPath() const { return RegText(win::HKEY_LOCAL_MACHINE, kSuiteKey, "AppPath"); }

// Anything but "Card", in whatever case, counts as main memory, and so does a missing value.
void CGuidanceDlg::LoadMemoryChoice() {
    memory_ = SameNoCase(RegText(win::HKEY_LOCAL_MACHINE, kMemoryKey, "Memory"), "Card") ? 1 : 0;
}

// Stores the choice and sets VNotUptodate to 1, even when the same memory is chosen again. The
// check marks follow from memory_, so it is set before UpdateMenu.
void CGuidanceDlg::SetMemoryChoice(int memory) {
    memory_ = memory;
    StoreStrInRegistry(kMemoryKey, "Memory", memory ? "Card" : "Main", win::HKEY_LOCAL_MACHINE);
    StoreDWordInRegistry(kMessagesKey, "VNotUptodate", 1, win::HKEY_LOCAL_MACHINE);
    UpdateMenu();
}

// Returns whether the detection program is running, not whether a device is connected; that goes
// into connected_. It is cleared first so that an old answer does not survive when the window is
// gone.
bool CGuidanceDlg::QueryConnection() {
    connected_ = false;
    const win::HWND autoDetect = win::FindWindow(kAutoDetectWindowClass, nullptr);
    if (!autoDetect) return false;
    connected_ = win::SendMessage(autoDetect, kQueryConnect, 0, 0) == 1;
    return true;
}

// Shows the state held in memory_ and connected_ without refreshing it, so LoadMemoryChoice and
// QueryConnection have to run before it. The detection mark is looked up afresh.
void CGuidanceDlg::UpdateMenu() {
    win::CheckMenuItem(tools_, kMainMemory, memory_ == 0 ? win::MF_CHECKED : win::MF_UNCHECKED);
    win::CheckMenuItem(tools_, kCardMemory, memory_ == 1 ? win::MF_CHECKED : win::MF_UNCHECKED);
    win::CheckMenuItem(tools_, kAutoDetect,
                       win::FindWindow(kAutoDetectWindowClass, nullptr) ? win::MF_CHECKED : win::MF_UNCHECKED);
    win::EnableMenuItem(tools_, kDisconnectItem, connected_ ? win::MF_ENABLED : win::MF_GRAYED);
    win::EnableMenuItem(tools_, kSyncNow, IsSyncEngineInstalled() ? win::MF_ENABLED : win::MF_GRAYED);
}

bool CGuidanceDlg::OnInitDialog() {
    SetIcon(ProgramIcon(128));
    LoadMemoryChoice();
    const bool autoDetect = QueryConnection();
    UpdateMenu();
    SetCaption(Text(2156, "Guidance Screen"));
    SetItemText(kHeading, Text(2151, "Select functions you want Vorlen to do upon connecting"));
    SetItemText(kPimBox, Text(2152, "Pim &Synch."));
    SetItemText(kFileBox, Text(2153, "&File Transfer"));
    SetItemText(kMailBox, Text(2154, "&Mail Transfer"));
    SetItemText(kExplorerBox, Text(2155, "Open &Explorer next time"));
    SetItemText(kDetail, Text(2168, "&Detail of Auto transfer setting"));
    SetItemText(kStatus, autoDetect ? Text(2167, "Automatic detection is on.") : Text(2170, "Automatic detection is off."));
    SetItemIcon(kPimPicture, FunctionPicture(0));
    SetItemIcon(kFilePicture, FunctionPicture(1));
    SetItemIcon(kMailPicture, FunctionPicture(2));
    // Kept for OnCancel. Without stored values the defaults are 7 and 4, which check all three
    // function boxes.
    keptFunctions_ = RegNumber(kAutoDetectKey, "GuidanceFunctions", 7);
    keptMail_ = RegNumber(kAutoDetectKey, "MailSyncFlag", 4);
    SetCheck(kPimBox, (keptFunctions_ & 1) ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetCheck(kFileBox, (keptFunctions_ & 2) ? win::BST_CHECKED : win::BST_UNCHECKED);
    SetCheck(kMailBox, (keptMail_ & 4) ? win::BST_CHECKED : win::BST_UNCHECKED);
    if (!IsSyncEngineInstalled()) {
        EnableItem(kPimPicture, false);
        EnableItem(kPimBox, false);
    }
    // On a first run the explorer box is hidden and left unchecked, so OnOK stores GuideScreen.
    if (firstRun_) {
        SetItemText(win::IDOK, Text(2169, "&Porceed"));
        ShowItem(kExplorerBox, false);
    } else {
        bool read = false;
        const std::string verb = RegText(win::HKEY_CLASSES_ROOT, kExplorerShellKey, "", &read);
        // A failed read leaves the box unchecked, as does GuideScreen, the value OnOK writes for
        // an unchecked box.
        SetCheck(kExplorerBox, read && verb != kGuideScreen ? win::BST_CHECKED : win::BST_UNCHECKED);
    }
    return true;
}

// Bit 1 stands for the Pim box and bit 2 for the file box. Called on each click on a function box
// and again from OnOK.
void CGuidanceDlg::WriteFunctions() {
    const win::DWORD functions = (GetCheck(kPimBox) == win::BST_CHECKED ? 1u : 0u) |
                                 (GetCheck(kFileBox) == win::BST_CHECKED ? 2u : 0u);
    StoreDWordInRegistry(kAutoDetectKey, "GuidanceFunctions", functions, win::HKEY_LOCAL_MACHINE);
    // With the mail box checked the flag is 4 alone; otherwise it repeats the function bits. Pim
    // and file without mail give 3 and 3, and with mail 3 and 4. As the bits never reach 4,
    // OnInitDialog can test bit 4 for the mail box.
    StoreDWordInRegistry(kAutoDetectKey, "MailSyncFlag", GetCheck(kMailBox) == win::BST_CHECKED ? 4u : functions,
                         win::HKEY_LOCAL_MACHINE);
}

void CGuidanceDlg::OnOK() {
    WriteFunctions();
    StoreStrInRegistry(kExplorerShellKey, "", GetCheck(kExplorerBox) == win::BST_CHECKED ? "" : kGuideScreen,
                       win::HKEY_CLASSES_ROOT);
    EndDialog(win::IDOK);
}

// Clicks have already stored new values, so closing without OK must write the old ones back.
// Values that were missing at loading are written as their defaults.
void CGuidanceDlg::OnCancel() {
    StoreDWordInRegistry(kAutoDetectKey, "GuidanceFunctions", keptFunctions_, win::HKEY_LOCAL_MACHINE);
    StoreDWordInRegistry(kAutoDetectKey, "MailSyncFlag", keptMail_, win::HKEY_LOCAL_MACHINE);
    EndDialog(win::IDCANCEL);
}

bool CGuidanceDlg::OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT* result) {
    if (msg != win::WM_INITMENUPOPUP) return Dialog::OnMessage(msg, wParam, lParam, result);
    // The connection and the memory choice can change outside this dialog while it is open, so
    // both are read again just before a menu shows.
    QueryConnection();
    LoadMemoryChoice();
    UpdateMenu();
    *result = 0;
    return true;
}

bool CGuidanceDlg::OnCommand(int id, int code) {
    // Menu choices arrive with code 0, which equals BN_CLICKED, so buttons and menu items share
    // the switch below.
    if (code != win::BN_CLICKED) return Dialog::OnCommand(id, code);
    const std::string appPath = AppPath();
    switch (id) {
    case kPimBox:
    case kFileBox:
    case kMailBox:
        WriteFunctions();
        return true;
    case win::IDCANCEL:
        return true;  // Escape does not close the screen
    case kDetail:
    case kAutoTransfer:
        if (!ActivateOptionsWindow("AutoTransfer Settings", 2103)) {
            CAutoTransferDlg dialog;
            dialog.DoModal(Handle());
        }
        return true;
    case kAutoDetect: {
        // The status changes only when the program started: a launch that
        // failed has said so, and the detection is as it was.
        const bool on = win::FindWindow(kAutoDetectWindowClass, nullptr) != nullptr;
        // The argument is the opposite of the present state: D while the detection runs, E while
        // it does not.
        if (LaunchProgram(appPath + (on ? "\\VAuDtect.exe D" : "\\VAuDtect.exe E")))
            SetItemText(kStatus, on ? Text(2170, "Automatic detection is off.") : Text(2167, "Automatic detection is on."));
        return true;
    }
    case kExplorer:
        if (!win::FindWindow(kMainWindowClass, nullptr))
            ExecuteAndWait("explorer.exe ::{5BF84F42-D362-11D0-8A88-00C0F010B883}");
        // Skips OnOK, but the function boxes lose nothing, as each click has stored them.
        EndDialog(win::IDOK);  // the explorer choice is not stored
        return true;
    case kDisconnectItem:
        connected_ = false;
        if (const win::HWND autoDetect = win::FindWindow(kAutoDetectWindowClass, nullptr)) {
            // Asks again instead of relying on connected_, which may be out of date since the menu
            // opened. The disconnect is posted, so the screen does not wait for it to be carried
            // out.
            if (win::SendMessage(autoDetect, kQueryConnect, 0, 0) == 1) {
                connected_ = true;
                win::PostMessage(autoDetect, kDisconnect, 0, 0);
            }
        }
        return true;
    case kBackup:
    case kRestore:
        LaunchProgram(appPath + "\\VBackRest.exe" + (id == kBackup ? " B " : " R "));
        return true;
    case kMainMemory:
    case kCardMemory:
        SetMemoryChoice(id == kCardMemory ? 1 : 0);
        return true;
    case kCommSettings:
        if (!ActivateOptionsWindow("Communication Settings.", 2161)) {
            COptionsTextSource texts;
            CCommSettingDlg dialog(texts);
            // As the program's own "C" dialog: its help and its password field.
            dialog.SetHelp([appPath] { ShowHelpFile(appPath); });
            dialog.SetSecretMaskEdit(CSecretPasswordDlg::MaskEdit::DropAsterisks);
            dialog.DoModal(Handle());
        }
        return true;
    case kProperty:
        // The title is already complete here, so 0 is passed to keep it from being looked up as a
        // text.
        if (!ActivateOptionsWindow(FormatOne(Text(412), Text(1)), 0)) {
            bool read = false;
            const std::string path = RegText(win::HKEY_LOCAL_MACHINE, kSuiteKey, "AppPath", &read);
            // Without a stored AppPath the property sheet is not opened.
            if (!read) return true;
            SetAppPath(path.c_str());
            ShowDeviceAppSheet(Handle(), path);
        }
        return true;
    case kHelpTopics:
        ShowHelpFile(appPath);
        return true;
    case kAbout: {
        CAboutDlg about;
        about.DoModal(nullptr);
        return true;
    }
    case kSyncNow:
        LaunchSyncManager(true, RegNumber(kAutoDetectKey, "PimSynchronization", 0));
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

}  // namespace vvxopt
