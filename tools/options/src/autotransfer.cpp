/*
 * Sets what is exchanged with the device automatically, and starts the synchronisation manager for
 * the details. The dialog loads its flags from the registry, fills a drop-down list for each
 * category from a translator file, and then disables whatever the installation and the stored
 * function flags do not offer. A Detail button passes the chosen translator to LaunchSyncManager,
 * which checks the id, builds the command line and starts the manager without waiting. The
 * dialog's own settings are written back only in OnOK.
 */
#include "vvxopt/autotransfer.h"

#include "mfc/cstring.h"
#include "plat/paths.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "vvxopt/apps.h"
#include "vvxopt/texts.h"
#include "win/codepage.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/process.h"
#include "win/window.h"

namespace vvxopt {

// ---- Translator lists ----

int CTranslatorListFile::ReadTranslatorLine(std::FILE* file, CTranslatorListEntry& entry) {
    // Returns 2 for an entry, 0 for a line to skip and 3 at the end of the file. A last line
    // without a line break is still delivered, because 3 needs an empty line as well; the next
    // call then returns 3.
    std::string line;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return 3;
    // A file with CR LF line ends keeps its "\r" where text mode does not convert it, and it would
    // hide the closing quote from the test below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return 0;
    // Splits at the first comma only, so a name may contain more: MSOl,"Mail, home" gives the id
    // MSOl and the name Mail, home. A line without a comma, or with nothing before it, is no
    // entry.
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0) return 0;
    entry.id = line.substr(0, comma);
    std::string name = line.substr(comma + 1);
    if (!name.empty() && name.front() == '"') name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    entry.name = name;
    return 2;
}

// The list is emptied first, so a file that cannot be opened gives 0 and no entries. A file that
// opens gives 1 even when it holds none.
int CTranslatorListFile::ReadTranslatorList(const char* path, std::vector<CTranslatorListEntry>& entries) {
    entries.clear();
    std::FILE* file = path && *path ? std::fopen(plat::HostPath(path).c_str(), "r") : nullptr;
    if (!file) return 0;
    CTranslatorListEntry entry;
    int r = 0;
    while ((r = ReadTranslatorLine(file, entry)) != 3)
        if (r == 2) entries.push_back(entry);
    std::fclose(file);
    return 1;
}

// ---- The synchronisation manager ----

namespace {

constexpr win::DWORD kPathMax = 260, kIdMax = 100;

// A value that cannot be read comes back as an empty string, so callers need to test only for
// that.
std::string RegText(const char* key, const char* value, win::DWORD max) {
    CString text;
    if (ReadStrFromRegistry(key, value, text, max, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS) return {};
    return std::string(text.GetString(), text.GetLength());
}

std::string SyncManagerProgram() {
    std::string path = RegText(kSyncManagerKey, "PATH", kPathMax);
    // Appended only to a stored folder, so a missing PATH yields an empty string, which
    // ProgramExists rejects.
    if (!path.empty()) path += "\\Sorvana98.exe";
    return path;
}

// "X.exe" names the program X.
bool ProgramExists(const std::string& path) {
    if (path.empty()) return false;
    if (win::GetFileAttributes(path.c_str()) != win::INVALID_FILE_ATTRIBUTES) return true;
    // When the full name is not there, the name without its ending is tried: "Sorvana98.exe", then
    // "Sorvana98". The ending is compared with regard to case.
    constexpr std::string_view kExe = ".exe";
    if (path.size() > kExe.size() && path.compare(path.size() - kExe.size(), kExe.size(), kExe) == 0)
        return win::GetFileAttributes(path.substr(0, path.size() - kExe.size()).c_str()) != win::INVALID_FILE_ATTRIBUTES;
    return false;
}

}  // namespace

// Takes its own copy of the command line, because CreateProcess may write into the buffer it is
// given. True means only that the process was started, not that it did its work.
bool StartProcess(std::string commandLine) {
    win::STARTUPINFO si{};
    si.cb = sizeof si;
    win::PROCESS_INFORMATION pi{};
    if (!win::CreateProcess(nullptr, commandLine.data(), nullptr, nullptr, win::FALSE, win::NORMAL_PRIORITY_CLASS,
                            nullptr, nullptr, &si, &pi))
        return false;
    // Closing both handles gives up this program's hold on the new process; it does not end it.
    win::CloseHandle(pi.hThread);
    win::CloseHandle(pi.hProcess);
    return true;
}

namespace {

void LaunchFailed() {
    win::MessageBox(nullptr, "Error Launching application", "CreateProcess failed", win::MB_OK);
}

}  // namespace

// All four registry keys and the program file must be present. The dialog asks when it opens and
// again in OnOK.
bool IsSyncEngineInstalled() {
    for (const char* key : {"SOFTWARE\\Quen Software\\QuenSync", kSyncManagerKey,
                            "SOFTWARE\\Quen Software\\QuenSync\\Clients\\Sorvana 98",
                            "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask"})
        if (!IsKeyExist(key, win::HKEY_LOCAL_MACHINE)) return false;
    return ProgramExists(SyncManagerProgram());
}

// SyncManagerCommandLine puts the id in without quotes, so it has to remain one plain word: "MSOl"
// passes, while an empty id, "MS Ol" and "/x" are refused.
bool IsSafeTranslatorId(const std::string& id) {
    // The manager reads a word starting with "-" as a switch, and a
    // double-byte character's first byte at the end would take the blank
    // after it.
    if (id.empty() || id[0] == '-') return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c <= ' ' || c == 0x7F || c == '"' || c == '/') return false;
        // Steps over the second byte of a double-byte character, which may have the value of an
        // ordinary character and must not be judged alone. A first byte with nothing after it is
        // refused.
        if (win::IsDBCSLeadByte(c) && ++i == id.size()) return false;
    }
    return true;
}

// With program C:\S\Sorvana98.exe, no wizard, id MSOl and selection 5 (1 + 4) the result is
// "C:\S\Sorvana98.exe" /S /AN TlvDask /PN MSOl /NoWizard /dpw /sel |1|3| /set. The bits do not map
// to their own values: 4 is written as 3 and 8 as 20.
std::string SyncManagerCommandLine(const std::string& program, bool wizard, const std::string& translatorId,
                                   unsigned selection) {
    std::string line = "\"" + program + "\"";
    line += " /S /AN TlvDask /PN " + translatorId;
    if (!wizard) line += " /NoWizard";
    line += " /dpw /sel ";
    if (selection & 1) line += "|1";
    if (selection & 2) line += "|2";
    if (selection & 4) line += "|3";
    if (selection & 8) line += "|20";
    return line + "| /set";
}

namespace {

bool Launch(bool wizard, const std::string& translatorId, unsigned selection) {
    // The id is tested first, so nothing is started for a refused one; both kinds of failure end
    // in the same error box.
    if (!IsSafeTranslatorId(translatorId) || !StartProcess(SyncManagerCommandLine(SyncManagerProgram(), wizard,
                                                                                  translatorId, selection))) {
        LaunchFailed();
        return false;
    }
    return true;
}

}  // namespace

bool LaunchSyncManager(bool wizard, const std::string& translatorId, unsigned selection) {
    // For the ids MSOl and MSOe the matching mail client is stored before the start. This is
    // skipped while the manager's window exists, and other ids leave the stored client alone.
    if (!win::FindWindow(kSyncManagerWindowClass, nullptr)) {
        const char* client = translatorId == "MSOl" ? "Microsoft Outlook" : translatorId == "MSOe" ? "Outlook Express"
                                                                                                  : nullptr;
        if (client) StoreStrInRegistry("Software\\Clients\\Mail", nullptr, client, win::HKEY_LOCAL_MACHINE);
    }
    return Launch(wizard, translatorId, selection);
}

bool LaunchSyncManager(bool wizard, unsigned selection) {
    // Without a stored partner the id is empty, so Launch refuses it and shows the error box.
    return Launch(wizard, RegText(kSuiteKey, "DefSvnaPartnerTrans", kIdMax), selection);
}

// ---- The dialog ----

namespace {

using plat::ui::ControlKind;

struct Label {
    int id;
    unsigned text;
    const char* fallback;
};
constexpr Label kLabels[] = {
    {1171, 2112, "Pim Synchronization"}, {1163, 2115, "C&ontact"}, {1164, 2176, "&Detail"},
    {1161, 2113, "&Schedule"}, {1176, 2177, "&Detail"}, {1162, 2114, "&ToDo"}, {1177, 2178, "&Detail"},
    {1173, 2117, "Auto File Transfer"}, {1165, 2118, "Vorlen Box (PC) --> Vorlen"},
    {1166, 2119, "PC Box (Vorlen) --> PC"}, {1109, 2120, "Mail Transfer"}, {1170, 2179, "Detail"},
    {1214, 2175, "Syncronize Initialization"}, {1215, 2171, "Contact"}, {1216, 2172, "Schedule"},
    {1217, 2173, "ToDo"}, {1218, 2174, "Mail"}, {1174, 2123, "After Auto Transfer"},
    {1168, 2124, "&Disconnect"}, {1169, 2125, "&Maintain Connect and Diplay Explorer"},
    {1175, 2126, "You can synchronize with only entries of Main Memory.  Entries in Card Memory are Unable to be "
                 "synchronized."},
    {1, 44, "&Close"},
};

// Captions stay empty here and come from kLabels in OnInitDialog, so a new control with a caption
// needs an entry in both places.
plat::ui::DialogTemplate AutoTransferTemplate() {
    plat::ui::DialogTemplate t;
    t.id = CAutoTransferDlg::kTemplate;
    t.cx = 300;
    t.cy = 270;
    const unsigned drop = plat::ui::kDropDownList;
    t.controls = {
        {ControlKind::GroupBox, 1171, "", {7, 7, 286, 62}},
        {ControlKind::CheckBox, 1163, "", {14, 19, 70, 10}}, {ControlKind::ComboBox, 1207, "", {90, 17, 140, 60}, drop},
        {ControlKind::Button, 1164, "", {236, 17, 50, 14}},
        {ControlKind::CheckBox, 1161, "", {14, 35, 70, 10}}, {ControlKind::ComboBox, 1210, "", {90, 33, 140, 60}, drop},
        {ControlKind::Button, 1176, "", {236, 33, 50, 14}},
        {ControlKind::CheckBox, 1162, "", {14, 51, 70, 10}}, {ControlKind::ComboBox, 1211, "", {90, 49, 140, 60}, drop},
        {ControlKind::Button, 1177, "", {236, 49, 50, 14}},
        {ControlKind::GroupBox, 1173, "", {7, 72, 286, 38}},
        {ControlKind::CheckBox, 1165, "", {14, 83, 270, 10}}, {ControlKind::CheckBox, 1166, "", {14, 96, 270, 10}},
        {ControlKind::GroupBox, 1109, "", {7, 113, 286, 28}},
        {ControlKind::ComboBox, 1212, "", {90, 123, 140, 60}, drop}, {ControlKind::Button, 1170, "", {236, 123, 50, 14}},
        {ControlKind::CheckBox, 1214, "", {14, 147, 200, 10}},
        {ControlKind::CheckBox, 1215, "", {24, 160, 60, 10}}, {ControlKind::CheckBox, 1216, "", {88, 160, 60, 10}},
        {ControlKind::CheckBox, 1217, "", {152, 160, 60, 10}}, {ControlKind::CheckBox, 1218, "", {216, 160, 60, 10}},
        {ControlKind::GroupBox, 1174, "", {7, 175, 286, 40}},
        {ControlKind::Radio, 1168, "", {14, 186, 270, 10}, plat::ui::kGroup},
        {ControlKind::Radio, 1169, "", {14, 199, 270, 10}},
        {ControlKind::Static, 1175, "", {7, 220, 286, 20}, plat::ui::kMultiLine},
        {ControlKind::DefaultButton, 1, "", {243, 247, 50, 14}},
    };
    return t;
}

// The fallback covers a value that cannot be read; a stored 0 is returned as 0.
win::DWORD RegDWord(const char* value, win::DWORD fallback) {
    win::DWORD v = 0;
    return ReadDWordFromRegistry(kAutoDetectKey, value, v, win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS ? v : fallback;
}

void StoreDWord(const char* value, win::DWORD v) {
    StoreDWordInRegistry(kAutoDetectKey, value, v, win::HKEY_LOCAL_MACHINE);
}

// The order is fixed by the controls: entry i belongs to box 1214 + i, so "ScheduleInitialFlag" at
// index 2 is box 1216. Loading and saving both rely on it.
constexpr const char* kInitialValues[] = {"MainInitialFlag", "ContactInitialFlag", "ScheduleInitialFlag",
                                          "TodoInitialFlag", "MailInitialFlag"};

}  // namespace

CAutoTransferDlg::CAutoTransferDlg()
    : Dialog(AutoTransferTemplate()),
      categories_{{1163, 1207, 1164, "ContactTranslatorListFilePath", "ContactTransrator", 1, {}},
                  {1161, 1210, 1176, "ScheduleTranslatorListFilePath", "ScheduleTransrator", 2, {}},
                  {1162, 1211, 1177, "TodoTranslatorListFilePath", "TodoTransrator", 4, {}},
                  {0, 1212, 1170, "MailTranslatorListFilePath", "MailTransrator", 8, {}}} {}

// Only for categories with a check box; the mail category has box 0 and is enabled by other rules.
void CAutoTransferDlg::ApplyCategoryRule(const Category& c) {
    const bool on = GetCheck(c.box) == win::BST_CHECKED;
    EnableItem(c.list, on);
    EnableItem(c.detail, on);
}

void CAutoTransferDlg::EnableInitialBoxes() {
    const bool on = GetCheck(1214) == win::BST_CHECKED;
    // Disabled boxes keep their checks, and OnOK stores them whatever the state of 1214.
    for (int id = 1215; id <= 1218; ++id) EnableItem(id, on);
}

// The steps run from general to specific, and later ones override earlier ones: stored checks,
// translator lists, then the function and mail flags. ApplyCategoryRule enables the list of a
// checked category, so the flags that disable whole groups have to come after it.
bool CAutoTransferDlg::OnInitDialog() {
    SetCaption(Text(2103, "Auto Trasnfer Setting"));
    for (const Label& l : kLabels) SetItemText(l.id, Text(l.text, l.fallback));

    if (!IsSyncEngineInstalled()) {
        for (int id : {1171, 1161, 1162, 1163, 1164, 1176, 1177}) EnableItem(id, false);
    } else {
        // One bit for each category: 1 contact, 2 schedule, 4 to-do. With nothing stored all three
        // are on; a stored 5 checks contact and to-do but not schedule.
        const win::DWORD pim = RegDWord("PimSynchronization", 7);
        SetCheck(1161, (pim & 2) ? 1 : 0);
        SetCheck(1162, (pim & 4) ? 1 : 0);
        SetCheck(1163, (pim & 1) ? 1 : 0);
        for (int i = 0; i < 3; ++i)
            if (!GetCheck(categories_[i].box)) ApplyCategoryRule(categories_[i]);
    }
    const win::DWORD files = RegDWord("AutoFileTransfer", 3);
    SetCheck(1165, (files & 1) ? 1 : 0);
    SetCheck(1166, (files & 2) ? 1 : 0);
    SetCheck(RegDWord("AfterAutoTransfer", 0) == 0 ? 1168 : 1169, win::BST_CHECKED);
    // Kept for OnOK, which writes a group's value only when its bit is set here.
    functions_ = RegDWord("GuidanceFunctions", 7);

    CTranslatorListFile reader;
    for (Category& c : categories_) {
        ResetContent(c.list);
        c.ids.clear();
        const std::string path = RegText(kAutoDetectKey, c.pathValue, kPathMax);
        std::vector<CTranslatorListEntry> entries;
        if (!path.empty()) reader.ReadTranslatorList(path.c_str(), entries);
        for (const CTranslatorListEntry& e : entries) {
            // Ids and list strings are added in step, so a position in the list is also the index
            // into c.ids. A list that sorted its strings would break this.
            c.ids.push_back(e.id);
            AddString(c.list, e.name);
        }
        CString stored;
        // The first entry is chosen when no id is stored or the stored one is not in the file.
        int chosen = 0;
        if (ReadStrFromRegistry(kAutoDetectKey, c.idValue, stored, kIdMax, win::HKEY_LOCAL_MACHINE) == RRET_SUCCESS)
            for (size_t i = 0; i < c.ids.size(); ++i)
                if (c.ids[i] == stored.GetString()) {
                    chosen = static_cast<int>(i);
                    break;
                }
        if (!c.ids.empty()) SetCurSel(c.list, chosen);
    }
    bool anyPim = false;
    for (int i = 0; i < 3; ++i) {
        if (categories_[i].ids.empty()) {
            // A category without translators cannot be synchronised, so its check is cleared as
            // well as disabled, and OnOK then counts its bit as 0.
            SetCheck(categories_[i].box, 0);
            EnableItem(categories_[i].box, false);
        } else {
            anyPim = true;
        }
        ApplyCategoryRule(categories_[i]);
    }
    // The frame is disabled only when none of the three categories has a translator.
    if (!anyPim) EnableItem(1171, false);
    if (categories_[3].ids.empty())
        for (int id : {1109, 1170, 1212}) EnableItem(id, false);

    if (!(functions_ & 1))
        for (int id : {1171, 1161, 1162, 1163, 1207, 1164, 1210, 1176, 1211, 1177}) EnableItem(id, false);
    if (!(functions_ & 2))
        for (int id : {1173, 1165, 1166}) EnableItem(id, false);
    // Bit 4 decides whether the mail controls can be used, even when translators were found; it is
    // kept for OnOK too.
    mailFlag_ = RegDWord("MailSyncFlag", 0);
    if (!(mailFlag_ & 4))
        for (int id : {1109, 1212, 1170}) EnableItem(id, false);
    const win::DWORD main = RegDWord("MainInitialFlag", 0);
    // Initialisation needs at least one of the two synchronisations. With neither, the box is
    // cleared, so OnOK stores 0 for "MainInitialFlag".
    if (!(functions_ & 1) && !(mailFlag_ & 4)) {
        SetCheck(1214, 0);
        EnableItem(1214, false);
    } else {
        SetCheck(1214, main ? 1 : 0);
        EnableItem(1214, true);
    }
    // Starts at 1 because box 1214, index 0, was set by its own rule above. EnableInitialBoxes
    // reads that box, so it follows last.
    for (int i = 1; i < 5; ++i) SetCheck(1214 + i, RegDWord(kInitialValues[i], 0) ? 1 : 0);
    EnableInitialBoxes();
    return true;
}

bool CAutoTransferDlg::OnCommand(int id, int code) {
    if (code == win::BN_CLICKED) {
        for (const Category& c : categories_) {
            // The mail category's box is 0, so the first test keeps a command with id 0 from
            // matching it.
            if (c.box && id == c.box) {
                ApplyCategoryRule(c);
                return true;
            }
            if (id == c.detail) {
                if (!c.ids.empty()) {
                    // Uses the translator selected on screen, which need not be saved yet. A
                    // negative result means no selection and falls back to the first entry; the
                    // test above ensures there is one.
                    const int sel = GetCurSel(c.list);
                    LaunchSyncManager(true, c.ids[sel >= 0 ? static_cast<size_t>(sel) : 0], c.selection);
                }
                return true;
            }
        }
        if (id == 1214) {
            EnableInitialBoxes();
            return true;
        }
    }
    return Dialog::OnCommand(id, code);
}

void CAutoTransferDlg::OnOK() {
    // Without the engine OnInitDialog leaves the three boxes unchecked, and storing them would
    // replace the saved choice with 0. The same holds for groups whose function bit is off: their
    // stored values stay as they are.
    if ((functions_ & 1) && IsSyncEngineInstalled())
        StoreDWord("PimSynchronization", (GetCheck(1161) ? 2 : 0) + (GetCheck(1162) ? 4 : 0) + (GetCheck(1163) ? 1 : 0));
    if (functions_ & 2) StoreDWord("AutoFileTransfer", (GetCheck(1165) ? 1 : 0) + (GetCheck(1166) ? 2 : 0));
    if (mailFlag_ & 4) StoreDWord("MailTransfer", 0);
    StoreDWord("AfterAutoTransfer", GetCheck(1168) == win::BST_CHECKED ? 0 : 1);
    for (int i = 0; i < 5; ++i) StoreDWord(kInitialValues[i], GetCheck(1214 + i) == win::BST_CHECKED ? 1 : 0);
    for (const Category& c : categories_) {
        // An empty list has no selection, so its category is stored with an empty id. The size
        // test keeps the index inside c.ids.
        const int sel = GetCurSel(c.list);
        const std::string id = sel >= 0 && static_cast<size_t>(sel) < c.ids.size() ? c.ids[static_cast<size_t>(sel)] : "";
        StoreStrInRegistry(kAutoDetectKey, c.idValue, id.c_str(), win::HKEY_LOCAL_MACHINE);
    }
    EndDialog(win::IDOK);
}

}  // namespace vvxopt
