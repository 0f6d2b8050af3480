// The application texts, English.
#include "qsAppStr.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

namespace {

// Looks up fixed English texts by numeric id in a table built at compile time. Both exported
// functions go through Load, which empties the caller's string, lets Dropped veto the id, then
// binary-searches the rows. Nothing is kept between calls, and the environment is read again each
// time.
struct Row {
    // Must be unique: of two rows with the same id, the search would only find the first.
    win::UINT id;
    const char* text;
};

// Sorted by id.
constexpr Row kTexts[] = {
    {1, "Vorlen Velmar"},
    {44, "&Close"},
    {412, "%s Properties"},
    {456, "The Vorlen explorer \"%s\" is running.\nClose it and try again."},
    {464, "About Vorlen Options"},
    {2050, "Unable to register the window class."},
    {2051, "Unable to create the main window."},
    {2055, "The sent file format using Vorlen Pocket function"},
    {2056, "HTML"},
    {2057, "Microsoft Excel"},
    {2058, "txt"},
    {2059, "gif,jpg"},
    {2060, "wav"},
    {2061, "Microsoft Word/RTF"},
    {2062, "zac"},
    {2065, "Other"},
    {2066, "Internet Library"},
    {2067, "Spreadsheets"},
    {2068, "Photo Memory"},
    {2069, "Voice Memo"},
    {2070, "Documents"},
    {2071, "More Software"},
    {2074, "PC Files"},
    {2075, "Ink Note"},
    {2076, "Report"},
    {2090, "Select Model"},
    {2092, "Vorlen Pocket"},
    {2096, "ppt format"},
    {2097, "Slide show"},
    {2103, "AutoTransfer Settings"},
    {2110, "Check the applications of your device. "},
    {2111, "Only the checked applications are offered for transfer."},
    {2112, "PIM Synchronization"},
    {2113, "&Schedule"},
    {2114, "&To Do"},
    {2115, "C&ontacts"},
    {2117, "Automatic File Transfer"},
    {2118, "Vorlen Box (PC) --> Vorlen"},
    {2119, "PC Box (Vorlen) --> PC"},
    {2120, "Mail Transfer"},
    {2123, "After Automatic Transfer"},
    {2124, "&Disconnect"},
    {2125, "&Keep the connection and show the explorer"},
    {2126, "Only entries in main memory can be synchronized. Entries in card memory cannot."},
    {2137, "AutoTransfer Settings"},
    {2156, "Guidance Screen"},
    {2159, "Vorlen Secret Password"},
    {2160, "Enter the same password as the Vorlen secret password."},
    {2161, "Communication Settings"},
    {2162, "Only entries in main memory can be synchronized."},
    {2163, "Don't display error messages during communication"},
    {2165, "Vorlen Secret &Password Setting"},
    {2166, "Vorlen Secret Password Setting"},
    {2171, "Contacts"},
    {2172, "Schedule"},
    {2173, "To Do"},
    {2174, "Mail"},
    {2175, "Initialize at synchronization"},
    {2176, "&Detail"},
    {2177, "D&etail"},
    {2178, "De&tail"},
    {2179, "Det&ail"},
};

// For tests of the callers' own fallbacks: the environment variable
// QS_APPSTR_MISSING lists ids (comma-separated) to report as missing.
bool Dropped(win::UINT id) {
    const char* list = std::getenv("QS_APPSTR_MISSING");
    // An unset variable drops nothing, and a null pointer must not reach the string concatenation
    // below.
    if (!list) return false;
    // The outer commas delimit the first and last entries too, so id 44 is sought as ",44," and
    // does not match inside 441 or 2044. Spaces are kept: "1, 44" drops 1 but not 44.
    const std::string ids = std::string(",") + list + ",";
    return ids.find("," + std::to_string(id) + ",") != std::string::npos;
}

bool Load(win::UINT id, CString& text) {
    // Done before either failure return, so a missing id never leaves the caller's old text
    // behind.
    text.Empty();
    if (Dropped(id)) return false;
    const std::span<const Row> rows(kTexts);
    // Finds the first row whose id is not below the wanted one, which relies on the ascending
    // order of kTexts. Id 45 lands on row 412 and id 3000 on the end, hence both tests that
    // follow.
    auto it = std::lower_bound(rows.begin(), rows.end(), id, [](const Row& r, win::UINT v) { return r.id < v; });
    if (it == rows.end() || it->id != id) return false;
    // Placeholders such as the %s in 412 are passed on unfilled; formatting is left to the caller.
    text = it->text;
    return true;
}

}  // namespace

extern "C" int LoadAppString(win::UINT id, CString& text) { return Load(id, text) ? 1 : 0; }

// Shares the table with LoadAppString, so either function returns the same text for an id.
extern "C" int LoadAppErrorString(win::UINT id, CString& text) { return Load(id, text) ? 1 : 0; }
