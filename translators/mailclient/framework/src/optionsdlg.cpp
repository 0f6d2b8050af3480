/*
 * Lets the user limit mail by age, size and attachment size, and keeps the choice in a
 * CMailAppInfo. One class serves two sets of ids: a MailOptionsLayout supplies them, while
 * MakeTemplate holds the shared geometry. OnInitDialog fills the bare template with texts, stored
 * values and enabled states, and clicks on the check boxes pass through OnCommand to ApplyRule.
 * The settings change only in OnOK, once all three numbers have been read.
 */
#include "mailclient/optionsdlg.h"

#include <cstdlib>
#include <string>

namespace {

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;

// Captions stay empty here because the texts depend on the language loaded at run time;
// OnInitDialog sets them. The two buttons carry the fixed ids 1 and 2, which OnInitDialog uses
// again to label them.
plat::ui::DialogTemplate MakeTemplate(const MailOptionsLayout& l) {
    DialogTemplate t;
    t.id = l.dialogId;
    t.cx = 252;
    t.cy = 115;
    auto add = [&](ControlKind kind, int id, int x, int y, int cx, int cy) {
        t.controls.push_back(ControlTemplate(kind, id, "", {x, y, cx, cy}));
    };
    add(ControlKind::GroupBox, l.group, 7, 7, 238, 82);
    add(ControlKind::CheckBox, l.dateCheck, 27, 19, 130, 8);
    // Each number's up-down arrows follow its edit, their buddy.
    add(ControlKind::Edit, l.daysEdit, 161, 15, 40, 14);
    add(ControlKind::Spin, l.daysUpDown, 201, 15, 10, 14);
    add(ControlKind::Static, l.daysUnit, 216, 18, 22, 8);
    add(ControlKind::CheckBox, l.sizeCheck, 27, 39, 129, 8);
    add(ControlKind::Edit, l.sizeEdit, 161, 37, 40, 14);
    add(ControlKind::Spin, l.sizeUpDown, 201, 37, 10, 14);
    add(ControlKind::Static, l.sizeUnit, 213, 41, 25, 8);
    add(ControlKind::CheckBox, l.attachCheck, 27, 57, 126, 8);
    add(ControlKind::CheckBox, l.attachLimitCheck, 43, 70, 113, 8);
    add(ControlKind::Edit, l.attachEdit, 161, 68, 40, 14);
    add(ControlKind::Spin, l.attachUpDown, 201, 68, 10, 14);
    add(ControlKind::Static, l.attachUnit, 214, 71, 23, 8);
    add(ControlKind::DefaultButton, 1, 73, 94, 50, 14);
    add(ControlKind::Button, 2, 133, 94, 50, 14);
    return t;
}

constexpr int kMaxNumber = 9999;

// A whole number (blanks around it and a sign allowed), or false. The
// arrows step within 0 to 9999; a number typed in is taken as it is.
bool ReadNumber(const std::string& text, win::LONG& out) {
    // After trimming, a blank between begin and end can only be an inner one and fails the digit
    // test: " +15 " gives 15, while "1 5" and "- 5" are refused.
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    const size_t end = text.find_last_not_of(" \t") + 1;
    size_t at = begin;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    if (at == end) return false;
    long long value = 0;
    for (; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
        // The bound is one above the largest positive LONG so that -2147483648 can still be read.
        // Testing after each digit also keeps value from overflowing, however many digits are
        // typed.
        if (value > 0x80000000LL) return false;
    }
    if (negative) value = -value;
    // Catches a positive 2147483648, which the loop let through for its negative twin. A failed
    // call leaves out unchanged.
    if (value > 0x7FFFFFFFLL) return false;
    out = static_cast<win::LONG>(value);
    return true;
}

}  // namespace

// Values are matched to members by position alone, so a change in the order of MailOptionsLayout
// must be followed in both tables. Control ids and text ids are mixed: 129 is the dialog, 57 the
// text of its title.
const MailOptionsLayout kEudoraMailOptions = {
    129, 57,                            // dialog, title
    1010, 48,                           // group box
    1000, 49, 1004, 1007, 1011, 51,     // age limit
    1001, 50, 1005, 1008, 1012, 52,     // size limit
    1002, 53, 1003, 54, 1006, 1009, 1013,  // attachments
    55, 56,                             // OK, Cancel
};

const MailOptionsLayout kOEMailOptions = {
    141, 43,                            // dialog, title
    1079, 34,                           // group box
    1069, 35, 1076, 1073, 1082, 37,     // age limit
    1070, 36, 1077, 1074, 1081, 38,     // size limit
    1071, 39, 1072, 40, 1078, 1075, 1080,  // attachments
    41, 42,                             // OK, Cancel
};

// The base is built from the layout argument, not from m_layout, because members are not yet
// initialised when the base constructor runs.
CMailOptionsDlg::CMailOptionsDlg(const MailOptionsLayout& layout, const CMailTransUtil& util, CMailAppInfo& settings)
    : Dialog(MakeTemplate(layout)), m_layout(layout), m_util(util), m_settings(settings) {}

// The enabled states come last because ApplyRule reads the check boxes, which must hold the stored
// settings by then.
bool CMailOptionsDlg::OnInitDialog() {
    const MailOptionsLayout& l = m_layout;
    SetCaption(m_util.GetString(l.titleText).GetString());
    const std::pair<int, int> texts[] = {{l.group, l.groupText},          {l.dateCheck, l.dateText},
                                         {l.sizeCheck, l.sizeText},        {l.daysUnit, l.daysUnitText},
                                         {l.sizeUnit, l.kbText},           {l.attachUnit, l.kbText},
                                         {l.attachCheck, l.attachText},    {l.attachLimitCheck, l.attachLimitText},
                                         {1, l.okText},                    {2, l.cancelText}};
    for (const auto& [id, text] : texts) SetItemText(id, m_util.GetString(text).GetString());
    SetCheck(l.dateCheck, m_settings.m_bDateLimit ? 1 : 0);
    SetItemText(l.daysEdit, std::to_string(m_settings.m_nDays));
    SetCheck(l.sizeCheck, m_settings.m_bSizeLimit ? 1 : 0);
    SetItemText(l.sizeEdit, std::to_string(m_settings.m_nSizeKB));
    SetCheck(l.attachCheck, m_settings.m_bAttach ? 1 : 0);
    SetCheck(l.attachLimitCheck, m_settings.m_bAttachLimit ? 1 : 0);
    SetItemText(l.attachEdit, std::to_string(m_settings.m_nAttachKB));
    for (auto [spin, value] : {std::pair{l.daysUpDown, m_settings.m_nDays}, std::pair{l.sizeUpDown, m_settings.m_nSizeKB},
                               std::pair{l.attachUpDown, m_settings.m_nAttachKB}}) {
        SetRange(spin, 0, kMaxNumber);
        SetPos(spin, static_cast<int>(value));
    }
    // At the start only the three main rules run.
    ApplyRule(l.dateCheck);
    ApplyRule(l.sizeCheck);
    ApplyRule(l.attachCheck);
    return true;
}

// Reads the present state of one check box and enables or disables what hangs on it; any other id
// does nothing. attachCheck and attachLimitCheck both drive the attachment number, its arrows and
// its unit, so the rule applied last decides their state.
void CMailOptionsDlg::ApplyRule(int checkId) {
    const MailOptionsLayout& l = m_layout;
    const bool on = GetCheck(checkId) != 0;
    if (checkId == l.dateCheck) {
        EnableItem(l.daysEdit, on);
        EnableItem(l.daysUpDown, on);
        EnableItem(l.daysUnit, on);
    } else if (checkId == l.sizeCheck) {
        EnableItem(l.sizeEdit, on);
        EnableItem(l.sizeUpDown, on);
        EnableItem(l.sizeUnit, on);
    } else if (checkId == l.attachCheck) {
        EnableItem(l.attachLimitCheck, on);
        EnableItem(l.attachEdit, on);
        EnableItem(l.attachUpDown, on);
        EnableItem(l.attachUnit, on);
    } else if (checkId == l.attachLimitCheck) {
        EnableItem(l.attachEdit, on);
        EnableItem(l.attachUpDown, on);
        EnableItem(l.attachUnit, on);
    }
}

bool CMailOptionsDlg::OnCommand(int id, int code) {
    const MailOptionsLayout& l = m_layout;
    if (id == l.dateCheck || id == l.sizeCheck || id == l.attachCheck || id == l.attachLimitCheck) {
        ApplyRule(id);
        return true;
    }
    return Dialog::OnCommand(id, code);
}

// The numbers go into locals first, so one bad entry ends the method before any setting is
// touched. All three are read even when their rule is off, so a blank number in a disabled edit
// also keeps the dialog open.
void CMailOptionsDlg::OnOK() {
    const MailOptionsLayout& l = m_layout;
    win::LONG days = 0, size = 0, attach = 0;
    for (auto [id, out] : {std::pair{l.daysEdit, &days}, std::pair{l.sizeEdit, &size}, std::pair{l.attachEdit, &attach}})
        if (!ReadNumber(GetItemText(id), *out)) {
            // The dialog stays open for the number to be mended.
            win::MessageBox(Handle(), "Please enter an integer.", nullptr,
                            win::MB_OK | win::MB_ICONEXCLAMATION);
            return;
        }
    m_settings.m_bDateLimit = GetCheck(l.dateCheck) ? 1 : 0;
    m_settings.m_nDays = days;
    m_settings.m_bSizeLimit = GetCheck(l.sizeCheck) ? 1 : 0;
    m_settings.m_nSizeKB = size;
    m_settings.m_bAttach = GetCheck(l.attachCheck) ? 1 : 0;
    m_settings.m_bAttachLimit = GetCheck(l.attachLimitCheck) ? 1 : 0;
    m_settings.m_nAttachKB = attach;
    EndDialog(win::IDOK);
}
