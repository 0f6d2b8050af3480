/*
 * Keeps one flag per device application and shows the flags in a sheet with two pages.
 * ShowDeviceAppSheet fills a table shared by the whole process, from the registry or else from an
 * ini file, before the sheet opens. The first page shows the table as a check list and, on saving,
 * copies the checks back, writes the table to the registry and signals two named events. The
 * second page stores which application receives txt files. Applying saves the first page before
 * the second, and a refusal by the first stops both.
 */
#include "vvxopt/apps.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>

#include "plat/paths.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "vvxopt/texts.h"
#include "win/files.h"
#include "win/profile.h"
#include "win/sync.h"
#include "win/handle.h"
#include "win/window.h"

namespace vvxopt {

namespace {

// Ties an application number to its key in the ini file; the registry uses the number itself.
struct AppName {
    int id;
    const char* name;
};
constexpr AppName kNames[] = {
    {6, "InkNotes"},  {7, "Documents"}, {8, "Spreadsheet"}, {9, "Report"},      {10, "InternetLibrary"},
    {11, "Photo"},    {12, "Voice"},    {14, "PCFiles"},    {15, "More"},        {33, "MailInbox"},
    {34, "MailOutbox"}, {37, "MailAddress"}, {39, "SlideShow"},
};

// The order in which the table is filled.
constexpr int kFillOrder[] = {7, 8, 11, 12, 10, 14, 15, 33, 34, 6, 39, 9, 37};

struct ListedApp {
    int id;
    unsigned text;
    const char* fallback;
};
// The applications the first page lists, in this order; the mail ones stay unlisted.
constexpr ListedApp kListed[] = {
    {10, 2066, "Internet ﾗｲﾌﾞﾗﾘ"}, {15, 2071, "MOREｿﾌﾄ"},   {8, 2067, "SpreadSheets"},
    {6, 2075, "ｲﾝｸﾜｰﾌﾟﾛ"},         {39, 2097, "ｽﾗｲﾄﾞｼｮｰ "}, {14, 2074, "ﾊﾟｿｺﾝﾃﾞｰﾀ"},
    {11, 2068, "ﾌｫﾄﾒﾓﾘｰ"},          {12, 2069, "ﾎﾞｲｽﾒﾓ"},    {9, 2076, "ﾚﾎﾟｰﾄ"},
    {7, 2070, "ﾜｰﾌﾟﾛ"},
};

// Marks a flag as absent: a registry value of 0xFFFFFFFF counts as not stored, and the ini file
// decides.
constexpr win::DWORD kUnset = 0xFFFFFFFF;

plat::ui::DialogTemplate SelectModelTemplate() {
    using plat::ui::ControlKind;
    plat::ui::DialogTemplate t;
    t.id = 149;
    t.caption = Text(2090, "Select Model");
    t.cx = 252;
    t.cy = 170;
    t.controls = {
        {ControlKind::ListView, CSelectModelPage::kList, "", {7, 7, 238, 110},
         plat::ui::kShowSelAlways | plat::ui::kBorder | plat::ui::kNoHeader},
        {ControlKind::Static, CSelectModelPage::kDescription, "", {7, 122, 238, 44}, plat::ui::kMultiLine},
    };
    return t;
}

struct PocketText {
    int control;
    unsigned text;
    const char* fallback;
};
// Texts are set by control number in OnInitPage, because the template creates these controls
// empty.
constexpr PocketText kPocketTexts[] = {
    {1092, 2055, "The sent file format using Vorlen Pocket function*"},
    {1093, 2056, "HTML*"}, {1094, 2057, "Microsoft Excel*"}, {1095, 2058, "txt*"}, {1096, 2059, "gif,jpg*"},
    {1097, 2060, "wav*"}, {1098, 2061, "Microsoft Word/RTF*"}, {1099, 2062, "zac*"}, {1102, 2065, "Other*"},
    {1103, 2066, "Internet Library*"}, {1104, 2067, "Spreadsheets*"}, {1105, 2068, "Photo Memory*"},
    {1106, 2069, "Voice Memo*"}, {1107, 2070, "Documents*"}, {1108, 2071, "More Software*"},
    {1112, 2075, "Ink Note*"}, {1113, 2076, "Report*"}, {1111, 2074, "PC Files*"}, {1109, 2096, "ppt format*"},
    {1114, 2097, "Slide show*"},
};

plat::ui::DialogTemplate PocketTemplate() {
    using plat::ui::ControlKind;
    plat::ui::DialogTemplate t;
    t.id = 150;
    t.caption = Text(2092, "Vorlen Pocket");
    t.cx = 252;
    t.cy = 170;
    t.controls.push_back({ControlKind::Static, 1092, "", {7, 7, 238, 10}});
    // The formats on the left, the application each goes to on the right.
    const int formats[] = {1093, 1094, 1095, 1096, 1097, 1098, 1109, 1099, 1102};
    // Pairs with formats by index, so 1093 stands beside 1103. Index 2 is left out in the loop
    // because the radios take its row, at y = 22 + 2 * 12 = 46.
    const int targets[] = {1103, 1104, 1107, 1111, 1105, 1106, 1114, 1108, 1111};
    int y = 22;
    for (size_t i = 0; i < std::size(formats); ++i, y += 12) {
        t.controls.push_back({ControlKind::Static, formats[i], "", {14, y, 90, 10}});
        if (i != 2 && i != 8) t.controls.push_back({ControlKind::Static, targets[i], "", {110, y, 130, 10}});
    }
    // txt goes where the radios say.
    t.controls.push_back({ControlKind::Radio, CVPocketPage::kInkNote, "", {110, 46, 60, 10}, plat::ui::kGroup});
    t.controls.push_back({ControlKind::Radio, CVPocketPage::kReport, "", {175, 46, 60, 10}});
    t.controls.push_back({ControlKind::Static, 1111, "", {110, 130, 130, 10}});
    return t;
}

}  // namespace

const char* ApplicationName(int id) {
    for (const AppName& a : kNames)
        if (a.id == id) return a.name;
    return nullptr;
}

// Asks the registry first, under the decimal number, then the ini file, under the name: for 7 that
// is "7" and then "Documents", with 0 when neither has it. The settings file needs its full path,
// as the profile functions look for a bare name in the Windows folder.
win::DWORD GetApplicationFlag(int id, const char* settingsFile) {
    win::DWORD value = kUnset;
    char name[16];
    std::snprintf(name, sizeof name, "%d", id);
    if (ReadDWordFromRegistry(kAppsKey, name, value, win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS && value != kUnset)
        return value;
    const char* key = ApplicationName(id);
    return win::GetPrivateProfileInt("VApplications", key ? key : name, 0, settingsFile);
}

// Returned by reference, so the page changes the one table in place and later calls see the
// result.
std::map<int, win::DWORD>& ApplicationFlags() {
    static std::map<int, win::DWORD> table;
    return table;
}

void FillApplicationFlags(const std::string& appFolder) {
    const std::string ini = appFolder + "\\VApps.ini";
    // Overwrites what the table held for these numbers, so checks that were copied but not saved
    // are lost at the next fill. The map sorts by number, so kFillOrder sets only the order of the
    // reads.
    for (int id : kFillOrder) ApplicationFlags()[id] = GetApplicationFlag(id, ini.c_str());
}

// Looks for the text "FileVersion " in the first 64 KB and reads four numbers after it:
// "FileVersion 4.72.3110.1" gives 4, 72, 3110 and 1. Returns 3 on success, -2 for an empty path or
// a file that is not there, and -3 when no usable version can be read. The outputs change only on
// success.
int GetFileVersionNumbers(const char* path, win::WORD& a, win::WORD& b, win::WORD& c, win::WORD& d) {
    if (!path || !*path || win::GetFileAttributes(path) == win::INVALID_FILE_ATTRIBUTES) return -2;
    std::ifstream in(plat::HostPath(path), std::ios::binary);
    if (!in) return -3;
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to what was read, so that a short file is not searched past its end.
    head.resize(static_cast<size_t>(in.gcount()));
    constexpr std::string_view kTag = "FileVersion ";
    const size_t at = head.find(kTag);
    if (at == std::string::npos) return -3;
    unsigned v[4];
    if (std::sscanf(head.c_str() + at + kTag.size(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4) return -3;
    // All four are checked before the first is stored; the narrowing cast would otherwise turn
    // 65536 into 0.
    for (unsigned x : v)
        if (x > 0xFFFF) return -3;
    a = static_cast<win::WORD>(v[0]);
    b = static_cast<win::WORD>(v[1]);
    c = static_cast<win::WORD>(v[2]);
    d = static_cast<win::WORD>(v[3]);
    return 3;
}

// ---- The check list ----

void CAppListCtrl::OnLButtonDown(win::UINT flags, plat::ui::Point point) {
    // The page is marked before the base class handles the click. Where checks change only on the
    // box, the click must hit a row's state icon; otherwise any click in the list counts, so the
    // mark means "may have changed".
    if (plat::ui::Dialog* d = GetParent()) {
        const plat::ui::HitInfo hit = d->HitTest(GetDlgCtrlID(), point);
        if (!page_.ChecksOnlyOnBox() || (hit.row >= 0 && (hit.flags & win::LVHT_ONITEMSTATEICON)))
            page_.SetModified(true);
    }
    CRListCtrl::OnLButtonDown(flags, point);
}

void CAppListCtrl::OnKeyDown(win::UINT key, win::UINT repeat, win::UINT flags) {
    // The space key can change a check only when a row is selected; the base class gets the key
    // either way.
    if (key == win::VK_SPACE && GetParent() && GetParent()->GetSelectedRow(GetDlgCtrlID()) >= 0)
        page_.SetModified(true);
    CRListCtrl::OnKeyDown(key, repeat, flags);
}

// ---- The first page ----

CSelectModelPage::CSelectModelPage() : PropertyPage(SelectModelTemplate()), list_(*this) {}

// True from version 4.72 on: 4.71 fails, while 4.72 and 5.0 pass.
bool CSelectModelPage::ChecksOnlyOnBox() const { return version_[0] > 4 || (version_[0] == 4 && version_[1] >= 72); }

void CSelectModelPage::OnInitPage(plat::ui::Dialog& sheet) {
    sheet_ = &sheet;
    char windows[win::MAX_PATH] = {};
    if (win::GetWindowsDirectory(windows, sizeof windows)) {
        const std::string comctl = std::string(windows) + "\\System32\\ComCtl32.dll";
        GetFileVersionNumbers(comctl.c_str(), version_[0], version_[1], version_[2], version_[3]);
    }
    modified_ = false;
    // Attaches list_ to the control, which has to come before the icon and check calls made
    // through list_ below.
    list_.SubclassDlgItem(kList, &sheet);
    // One column as wide as the list less 4 pixels; the list's place is in
    // dialog units (a quarter of the dialog font's average character across).
    const int average = std::max(1, plat::ui::AverageCharWidth(0));
    // With a list 238 units wide and an average character of 6 pixels the column gets 238 * 6 / 4
    // - 4 = 353 pixels.
    sheet.InsertColumn(kList, 0, "", std::max(0, sheet.GetItemRect(kList).cx * average / 4 - 4));
    list_.LoadStateIcons();
    const auto& table = ApplicationFlags();
    int row = 0;
    ids_.clear();
    for (const ListedApp& app : kListed) {
        const auto it = table.find(app.id);
        if (it == table.end()) continue;
        sheet.InsertRow(kList, row, Text(app.text, app.fallback));
        // Packs the low 16 bits of the flag above the number: flag 1 of application 10 becomes
        // 0x1000A.
        sheet.SetItemData(kList, row, static_cast<intptr_t>((it->second & 0xFFFF) << 16 | app.id));
        list_.SetCheckState(row, it->second ? RCS_CHECKED : RCS_UNCHECKED);
        // Row and ids_ grow together, skipping applications absent from the table, so CopyChecks
        // can turn a row back into its number.
        ids_.push_back(app.id);
        ++row;
    }
    if (row > 0) {
        sheet.SetSelectedRow(kList, 0);
        sheet.SetItemText(kDescription, Text(2110) + Text(2111));
    }
}

// Only listed rows are copied, as 1 or 0; the mail applications keep the flags they were loaded
// with.
void CSelectModelPage::CopyChecks() {
    if (!sheet_) return;
    for (size_t row = 0; row < ids_.size(); ++row)
        ApplicationFlags()[ids_[row]] = list_.GetCheckState(static_cast<int>(row)) == RCS_CHECKED ? 1 : 0;
}

// Leaving the page moves the checks only into the table, not the registry, and is never refused.
bool CSelectModelPage::OnKillActive() {
    if (modified_) CopyChecks();
    return true;
}

// Returns 1 when saved or when nothing changed. While a window of kMainWindowClass is open it
// shows a message and returns 0, with modified_ still set so that a later attempt saves.
int CSelectModelPage::SaveApplicationFlags() {
    if (!modified_) return 1;
    if (const win::HWND explorer = win::FindWindow(kMainWindowClass, nullptr)) {
        char title[261] = {};
        win::GetWindowText(explorer, title, sizeof title);
        DisplayMessage(FormatOne(Text(456), title).c_str(), Text(1).c_str(), sheet_ ? sheet_->Handle() : nullptr,
                       win::MB_ICONINFORMATION | win::MB_OK);
        return 0;
    }
    CopyChecks();
    // Writes the whole table, including the unlisted mail applications, so from then on the
    // registry answers for them before the ini file.
    for (const auto& [id, flag] : ApplicationFlags()) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", id);
        StoreDWordInRegistry(kAppsKey, name, flag, win::HKEY_LOCAL_MACHINE);
    }
    modified_ = false;
    for (const char* name : {kPelkTrigger, kPocketTrigger}) {
        // OpenEvent does not create an event, so null just means there is nobody to tell. The
        // signal follows the writes, so whoever wakes finds the new flags.
        if (const win::HANDLE event = win::OpenEvent(win::EVENT_ALL_ACCESS, win::FALSE, name)) {
            win::SetEvent(event);
            win::CloseHandle(event);
        }
    }
    return 1;
}

// ---- The second page ----

CVPocketPage::CVPocketPage() : PropertyPage(PocketTemplate()) {}

void CVPocketPage::OnInitPage(plat::ui::Dialog& sheet) {
    sheet_ = &sheet;
    for (const PocketText& t : kPocketTexts) sheet.SetItemText(t.control, Text(t.text, t.fallback));
    win::DWORD target = 0;
    ReadDWordFromRegistry(kPocketKey, "DefAppForTxtFile", target, win::HKEY_LOCAL_MACHINE);
    // Zero selects kInkNote and any other value kReport; target starts at 0 for the case that
    // nothing is stored.
    sheet.SetCheck(target ? kReport : kInkNote, win::BST_CHECKED);
    modified_ = false;
}

void CVPocketPage::OnClicked(int id) {
    if (id == kInkNote || id == kReport) modified_ = true;
}

void CVPocketPage::OnApply() {
    if (!modified_ || !sheet_) return;
    modified_ = false;
    StoreDWordInRegistry(kPocketKey, "DefAppForTxtFile", sheet_->GetCheck(kReport) == win::BST_CHECKED ? 1 : 0,
                         win::HKEY_LOCAL_MACHINE);
}

// ---- The sheet ----

CDeviceAppSheet::CDeviceAppSheet()
    : PropertySheet(FormatOne(Text(412), Text(1)), 0, kSheetId, plat::ui::PropertySheet::Style::Tabs) {
    AddPage(&select_);
    AddPage(&pocket_);
    // A tabbed sheet's buttons: OK, Cancel and Apply, right-aligned below the tabs.
    const plat::ui::Rect next = GetItemRect(kNext), help = GetItemRect(kHelp);
    AddControl({plat::ui::ControlKind::DefaultButton, win::IDOK, "OK", next});
    AddControl({plat::ui::ControlKind::Button, kApply, "&Apply", help});
}

// Both pages are set up at once, so Apply can work on the second page even when its tab was never
// opened.
bool CDeviceAppSheet::OnInitDialog() {
    select_.OnInitPage(*this);
    pocket_.OnInitPage(*this);
    return PropertySheet::OnInitDialog();
}

// If the first page refuses, the second is not stored, and OK then leaves the sheet open.
bool CDeviceAppSheet::Apply() {
    if (GetActivePage() == &select_) select_.OnKillActive();
    if (!select_.SaveApplicationFlags()) return false;
    pocket_.OnApply();
    return true;
}

bool CDeviceAppSheet::OnCommand(int id, int code) {
    if (code == win::BN_CLICKED) {
        if (id == win::IDOK) {
            if (Apply()) EndDialog(win::IDOK);
            return true;
        }
        if (id == kApply) {
            Apply();
            return true;
        }
        // Other clicks are shown to the second page, which reacts only to its two radios, and then
        // still reach the base class.
        pocket_.OnClicked(id);
    }
    return PropertySheet::OnCommand(id, code);
}

int ShowDeviceAppSheet(win::HWND parent, const std::string& appFolder, win::HICON icon) {
    // Must come before DoModal, because the first page builds its rows from this table.
    FillApplicationFlags(appFolder);
    CDeviceAppSheet sheet;
    if (icon) sheet.SetIcon(icon);
    return sheet.DoModal(parent);
}

}  // namespace vvxopt
