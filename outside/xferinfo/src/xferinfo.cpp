/*
 * Answers lookups from a table held in memory, built from constant rows at the first use and kept
 * for the life of the process. Number and text items lie in separate arrays under the same item
 * numbers. Lookups and the test functions take one lock, while the list of applications comes
 * straight from the constant rows. What the test functions change is therefore seen by later
 * lookups but not by that list.
 */
#include "xferinfo/xferinfo.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

#include "xferinfo/xferinfo_test.h"

namespace {

constexpr int kItems = 12;  // items 0 to 11; the table uses 2 to 11

// The same index means different things in the two arrays: item 8 is the plain flag in info and a
// sub-folder in text. Items not set stay 0 or empty.
struct Application {
    std::array<int, kItems> info{};
    std::array<std::string, kItems> text{};
};

struct Row {
    win::DWORD number;
    int putByExtension, listAll, hasMemos, plain, maxFileSize, serialNames;
    const char* putExtensions;
    const char* patterns;
    const char* folders;
    const char* memoSections;
};

// The device applications: those with a database of their own (contacts,
// ink note, report pad) and those whose data are files (voice, documents,
// photo memory, internet, spreadsheets, the general file folder, text
// files and slides). Sub-folders and format filters: none.
constexpr Row kTable[] = {
    {1, 0, 0, 0, 1, 0, 0, "", "", "", ""},
    {5, 0, 0, 0, 1, 0, 0, "", "", "", ""},
    {6, 0, 0, 1, 0, 1 << 20, 0, "", ".WAV", "F0:VOICE\\|F1:VOICE\\", "[VOICE]|.WAV"},
    {7, 1, 1, 0, 1, 512 << 10, 0, ".DOC|.RTF|.TXT", ".DOC|.RTF|.TXT", "F0:DOCUMENT\\|F1:DOCUMENT\\", ""},
    {8, 0, 0, 0, 1, 0, 0, "", "", "", ""},
    {9, 1, 1, 0, 1, 256 << 10, 1, ".JPG", ".JPG", "F0:PHOTO\\|F1:PHOTO\\", ""},
    {10, 1, 1, 0, 1, 256 << 10, 0, ".HTM|.GIF|.PNG", ".HTM|.GIF|.PNG", "F0:INTERNET\\|F1:INTERNET\\", ""},
    {11, 1, 1, 0, 1, 512 << 10, 0, ".XLS|.CSV", ".XLS|.CSV", "F0:SHEET\\|F1:SHEET\\", ""},
    {13, 0, 0, 0, 1, 0, 0, "", ".*", "F0:FILES\\|F1:FILES\\", ""},
    {14, 0, 0, 0, 1, 0, 0, "", ".TXT", "F0:TEXT\\|F1:TEXT\\", ""},
    {22, 0, 0, 0, 1, 0, 0, "", ".JPG", "F0:SLIDE\\|F1:SLIDE\\", ""},
};

// The numbers of all applications and of the one chosen by extension.
constexpr win::DWORD kAll = 26;
// Entries with these two numbers exist in the map but not in kTable, so GetAllApplication does not
// return them.
constexpr win::DWORD kByExtension = 27;

std::map<win::DWORD, Application> BuiltIn() {
    std::map<win::DWORD, Application> table;
    for (const Row& row : kTable) {
        Application& a = table[row.number];
        a.info[TRANSINFO_PUT_BY_EXTENSION] = row.putByExtension;
        a.info[TRANSINFO_LIST_ALL] = row.listAll;
        a.info[TRANSINFO_HAS_MEMOS] = row.hasMemos;
        a.info[TRANSINFO_PLAIN] = row.plain;
        a.info[TRANSINFO_MAX_FILE_SIZE] = row.maxFileSize;
        a.info[TRANSINFO_SERIAL_NAMES] = row.serialNames;
        a.text[TRANSINFO_PUT_EXTENSIONS] = row.putExtensions;
        a.text[TRANSINFO_PATTERNS] = row.patterns;
        a.text[TRANSINFO_FOLDERS] = row.folders;
        a.text[TRANSINFO_MEMO_SECTIONS] = row.memoSections;
    }
    // The bare index creates an entry with zeros and empty texts. Without it, GetTransInfoStr
    // would answer 7 for these numbers instead of 0.
    table[kAll];
    table[kByExtension];
    return table;
}

// Held for as long as a caller uses the reference from Table, not just while fetching it.
std::mutex g_lock;

std::map<win::DWORD, Application>& Table() {
    static std::map<win::DWORD, Application> table = BuiltIn();
    return table;
}

// Guards the array index, since an enum parameter can carry any int. Items 0 and 1 are refused
// although the arrays have room for them.
bool ValidItem(int item) { return item >= 2 && item < kItems; }

}  // namespace

int GetAllApplication(CDWordArray& applications) {
    applications.RemoveAll();
    // Needs no lock because the rows are constant. Gives 11 numbers, from 1 to 22.
    for (const Row& row : kTable) applications.Add(row.number);
    return 0;
}

int GetTransInfoInfo(win::DWORD application, GETTRANSINFO_INFO item) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = Table().find(application);
    if (it == Table().end() || !ValidItem(item)) return 0;
    return it->second.info[item];
}

int GetTransInfoStr(win::DWORD application, GETTRANSINFO_STR item, CString& text) {
    // Comes before the lookup, so a failed call does not leave the caller's old text in place.
    text.Empty();
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = Table().find(application);
    if (it == Table().end() || !ValidItem(item)) return 7;
    text = it->second.text[item].c_str();
    return 0;
}

void XferInfoTestSetInfo(win::DWORD application, GETTRANSINFO_INFO item, int value) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Creates the application if the table lacks it; its other items are then 0 or empty. An
    // invalid item changes nothing.
    if (ValidItem(item)) Table()[application].info[item] = value;
}

void XferInfoTestSetStr(win::DWORD application, GETTRANSINFO_STR item, const char* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A null text is stored as an empty one.
    if (ValidItem(item)) Table()[application].text[item] = text ? text : "";
}

void XferInfoTestReset() {
    std::lock_guard<std::mutex> hold(g_lock);
    // Replaces the whole map, so applications added by a test disappear as well.
    Table() = BuiltIn();
}
