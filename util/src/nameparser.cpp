// Person names over the outside name-parser library.
#include "qsutil/nameparser.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "kparse.h"
#include "mfc/collections.h"
#include "qsutil/settings.h"
#include "win/codepage.h"
#include "win/files.h"
#include "win/module.h"
#include "win/profile.h"

namespace {

// ---- Built-in data.

const char* const kTitles[] = {
    "MRS.",   "MRS",     "MISS",  "MS.",      "MR.",     "MR",        "DR.",  "DR",         "ESQ.",
    "ESQUIRE", "ST.",    "SAINT", "SGT.",     "SERGEANT", "LT. COL.", "LIEUTENANT COLONEL", "LT.",
    "LIEUTENANT", "CAPT.", "CAPTAIN", "MAJ.", "MAJOR",   "COL.",      "COLONEL", "GEN.",    "GENERAL",
    "CMDR.",  "COMMANDER", "D.M.D.", "DMD.",  "D.D.S.",  "DDS.",      "M.D.", "MD.",
};
// An added or dropped title must change this count too. The order matters as well, since TakeOff
// stops at the first entry that counts: with "LT." ahead of "LT. COL.", the name "Lt. Col. Smith"
// would lose only "Lt." and keep "Col.".
static_assert(std::size(kTitles) == 34);

const char* const kSuffixes[] = {"I", "II", "III", "JR.", "JR", "SR.", "SR"};

struct BuiltInExpression {
    const char* expression;
    // Five numbers for title, first, middle, last and suffix; each picks a bracket group of the
    // expression, 0 for none. In "0 2 0 1 0" the first name comes from group 2 and the last name
    // from group 1, which suits "Smith, John".
    const char* positions;
};

const BuiltInExpression kBaseExpressions[] = {
    {"^([-|'|a-z|0-9]+)$", "0 1 0 0 0"},                                 // first name
    {"^([-|'|a-z|0-9]+) +([-|'|a-z|0-9]+)$", "0 1 0 2 0"},               // first and last name
    {"^([-|'|a-z|0-9]+) *,+ *([-|'|a-z|0-9]+)$", "0 2 0 1 0"},           // last, first
};

// Needed only for names with a middle part, so Parse adds them the first time a caller asks for
// one.
const BuiltInExpression kExtExpressions[] = {
    {"^([-|'|a-z|0-9]+) +([-|'|a-z|0-9]+\\.*) +([-|'|a-z|0-9]+)$", "0 1 2 3 0"},      // first middle last
    {"^([-|'|a-z|0-9]+) *,+ *([-|'|a-z|0-9]+) +([-|'|a-z|0-9]+\\.*)$", "0 2 3 1 0"},  // last, first middle
};

constexpr char kJoinPositions[] = "1 2 3 4 5";

// Part buffers handed to the parser library.
constexpr int kTitleSize = 50, kNameSize = 200, kShortMiddleSize = 50, kSuffixSize = 50, kJoinSize = 1024;
// Room for one whole section with its terminators. The profile call cuts a longer section, so
// entries at its end would be missing.
constexpr win::DWORD kSectionSize = 2048;

// ---- The parser state.

using InitializeFn = uintptr_t (*)();
using InitializeExFn = uintptr_t (*)(int);
using UnInitializeFn = int (*)(uintptr_t);
using AddExpressionFn = int (*)(uintptr_t, const char*, const char*);
using ParseNameFn = int (*)(uintptr_t, const char*, char*, int*, char*, int*, char*, int*, char*, int*, char*, int*);
using UpdateJoinPosListFn = int (*)(uintptr_t, const char*);
using JoinNameFn = int (*)(uintptr_t, const char*, const char*, const char*, const char*, const char*, char*, int*);

template <typename Fn>
Fn Entry(win::HMODULE module, const char* name) {
    // The two casts change only the pointer's type. A name the library does not export comes out
    // as null, which Load and Join test for.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(win::GetProcAddress(module, name)));
}

// Owns the loaded library and its parser handle. Loading, the word lists and the expressions all
// wait until a call needs them. The class does no locking, so callers must hold g_mutex. A copy
// would share the module and handle, and both objects would then release them.
class NameParser {
public:
    ~NameParser() { Unload(); }

    int Parse(const char* name, bool middle, bool title, bool suffix, CString& first, CString& last,
              CString& middleName, CString& titleText, CString& suffixText);
    int Join(const char* const parts[5], CString& name);

private:
    bool Load();
    void Unload();
    // Mode 0 asks only whether the file is there. A file that exists replaces the built-in data
    // entirely, even when the section asked for is missing from it.
    bool SettingsFileExists() const { return win::_access(ini_.c_str(), 0) == 0; }
    // The lines of a section, each without its "key=" when it has one;
    // with keyed, lines without "=" are left out.
    std::vector<std::string> SectionValues(const char* section, bool keyed = false) const;
    void FillList(std::vector<std::string>& list, const char* section, const char* const* builtIn, size_t count);
    void AddExpressions(const char* section, const BuiltInExpression* builtIn, size_t count);

    // Non-null only after a complete Load, which makes it the test for "loaded" in Load and
    // Unload.
    win::HMODULE module_ = nullptr;
    uintptr_t handle_ = 0;
    InitializeFn initialize_ = nullptr;
    InitializeExFn initializeEx_ = nullptr;
    UnInitializeFn unInitialize_ = nullptr;
    AddExpressionFn addExpression_ = nullptr;
    ParseNameFn parseName_ = nullptr;
    // This entry and joinName_ may stay null: Load does not insist on them, so parsing works
    // without them and Join refuses.
    UpdateJoinPosListFn updateJoinPosList_ = nullptr;
    JoinNameFn joinName_ = nullptr;
    std::string ini_;
    // Both lists hold upper-case entries in search order; empty means not filled yet.
    std::vector<std::string> titles_;
    std::vector<std::string> suffixes_;
    // The expressions stay with the parser handle, so these flags keep each set from being added
    // twice. They must be reset whenever the handle is given up.
    bool baseAdded_ = false;
    bool extAdded_ = false;
    bool joinSet_ = false;
};

bool NameParser::Load() {
    if (module_) return true;
    const std::string folder = qsutil::LibraryFolder();
    CString path;
    JoinDirANDFilename(folder.c_str(), "Kparse.dll", path);
    win::HMODULE module = win::LoadLibrary(path);
    if (!module) return false;
    initialize_ = Entry<InitializeFn>(module, "NameParser_Initialize");
    initializeEx_ = Entry<InitializeExFn>(module, "NameParser_InitializeEx");
    unInitialize_ = Entry<UnInitializeFn>(module, "NameParser_UnInitialize");
    addExpression_ = Entry<AddExpressionFn>(module, "NameParser_AddExpression");
    parseName_ = Entry<ParseNameFn>(module, "NameParser_ParseName");
    updateJoinPosList_ = Entry<UpdateJoinPosListFn>(module, "NameParser_UpdateJoinPosList");
    joinName_ = Entry<JoinNameFn>(module, "NameParser_JoinName");
    // The parser is started before the other entries are checked, so the failure branch below has
    // to close the handle before it frees the library.
    handle_ = initialize_ ? initialize_() : 0;
    if (!handle_ || !initialize_ || !initializeEx_ || !unInitialize_ || !addExpression_ || !parseName_) {
        if (handle_ && unInitialize_) unInitialize_(handle_);
        handle_ = 0;
        // module_ is still null here, so the next call tries the whole load again.
        win::FreeLibrary(module);
        return false;
    }
    module_ = module;
    CString ini;
    JoinDirANDFilename(folder.c_str(), "ParseName.ini", ini);
    ini_ = ini.GetString();
    return true;
}

void NameParser::Unload() {
    // This return also ends the chain started by the reset below: the temporary object assigned
    // there runs Unload in its destructor with a null module.
    if (!module_) return;
    // The parser's own state goes with the library.
    if (handle_ && unInitialize_) unInitialize_(handle_);
    // Must come after the handle is closed, because unInitialize_ points into this library.
    win::FreeLibrary(module_);
    *this = NameParser();
}

std::vector<std::string> NameParser::SectionValues(const char* section, bool keyed) const {
    std::vector<char> buffer(kSectionSize, '\0');
    // The section arrives as zero-terminated lines with one more zero after the last. The lines
    // "a=JR." and "SR." give the values "JR." and "SR.", or only "JR." with keyed set.
    const win::DWORD n = win::GetPrivateProfileSection(section, buffer.data(), kSectionSize, ini_.c_str());
    std::vector<std::string> values;
    for (size_t at = 0; at < n && buffer[at];) {
        std::string line(buffer.data() + at);
        at += line.size() + 1;
        const size_t equals = line.find('=');
        if (keyed && equals == std::string::npos) continue;
        // Only the first "=" separates the key, so "1=a=b" yields "a=b" and an expression may
        // contain the sign itself.
        values.push_back(equals == std::string::npos ? line : line.substr(equals + 1));
    }
    return values;
}

void NameParser::FillList(std::vector<std::string>& list, const char* section, const char* const* builtIn,
                          size_t count) {
    // Filled once and then kept. If the file's section yields no entries, the list stays empty,
    // nothing is taken off, and the section is read again on the next call.
    if (!list.empty()) return;
    if (SettingsFileExists()) {
        for (const std::string& value : SectionValues(section)) {
            CString entry(value.c_str());
            entry.Trim();
            entry.MakeUpper();
            // Blank entries are dropped here, after trimming, so a line such as "x=" adds nothing.
            if (!entry.IsEmpty()) list.emplace_back(entry.GetString());
        }
    } else {
        list.assign(builtIn, builtIn + count);
    }
}

void NameParser::AddExpressions(const char* section, const BuiltInExpression* builtIn, size_t count) {
    if (SettingsFileExists()) {
        // Only "key=expression:positions" lines count.
        for (const std::string& value : SectionValues(section, true)) {
            // The first ":" ends the expression, so an expression in the file cannot contain one.
            // The rest of the line goes to the parser as the positions.
            const size_t colon = value.find(':');
            if (colon == std::string::npos) continue;
            addExpression_(handle_, value.substr(0, colon).c_str(), value.substr(colon + 1).c_str());
        }
    } else {
        for (size_t i = 0; i < count; ++i) addExpression_(handle_, builtIn[i].expression, builtIn[i].positions);
    }
}

// ---- Titles and suffixes.

// The text from which an entry of the list was taken off, and the entry as
// the text wrote it; with last, the last occurrence of each entry is
// examined (else the first), and a ";" right after it goes with it.
bool TakeOff(CString& text, const std::vector<std::string>& list, bool last, CString& found) {
    found.Empty();
    if (text.IsEmpty()) return false;
    // The search runs on this copy while the cuts are made in text at the same offsets, so
    // upper-casing must not change the length.
    CString upper = text;
    upper.MakeUpper();
    const std::string_view view(upper.GetString(), static_cast<size_t>(upper.GetLength()));
    for (const std::string& entry : list) {
        if (entry.empty()) continue;
        int at = upper.Find(entry.c_str());
        if (at < 0) continue;
        if (last) {
            for (int next = at; next >= 0;) {
                at = next;
                // Steps over one whole character, not one byte, so that the next search does not
                // start inside a double-byte character.
                const size_t step = plat::CharUnitLength(view.substr(static_cast<size_t>(at)));
                next = upper.Find(entry.c_str(), at + static_cast<int>(step));
            }
        }
        const int end = at + static_cast<int>(entry.size());
        const int length = upper.GetLength();
        // An entry counts only as a word of its own, with a blank or the text's edge on both
        // sides; with last, a ";" may follow too.
        const bool blankBefore = at > 0 && upper[at - 1] == ' ';
        const bool endAfter = end == length;
        const bool blankAfter = endAfter || upper[end] == ' ';
        const bool semicolonAfter = last && !endAfter && upper[end] == ';';
        bool counts;
        if (at == 0)
            counts = blankAfter || semicolonAfter;
        else if (endAfter)
            counts = blankBefore;
        else
            counts = blankBefore && (blankAfter || semicolonAfter);
        // Only the examined occurrence is tested. When it is part of a word, as DR in "Drew", the
        // search moves on to the next entry.
        if (!counts) continue;
        // Taken from text and not from the upper-case copy, so the caller gets "Jr." back as it
        // was typed.
        found = text.Mid(at, static_cast<int>(entry.size()));
        found.Trim();
        CString before = text.Left(at);
        // With last, "John Smith Jr.; MD" finds "JR." at 11 and the ";" at 14, cuts from 15 and
        // leaves "John Smith MD".
        CString after = text.Mid(end + (semicolonAfter ? 1 : 0));
        before.TrimRight();
        after.TrimLeft();
        // The words on either side stay apart.
        text = before.IsEmpty() || after.IsEmpty() ? before + after : before + " " + after;
        return true;
    }
    return false;
}

bool HasBlankOrAt(const CString& text) { return text.Find(' ') >= 0 || text.Find('@') >= 0; }

// Returns 1 on success and 0 when the library cannot be loaded or no name part is found. Title and
// suffix are taken off here first, and only the remaining text goes to the parser library.
int NameParser::Parse(const char* name, bool middle, bool title, bool suffix, CString& first, CString& last,
                      CString& middleName, CString& titleText, CString& suffixText) {
    first.Empty();
    last.Empty();
    middleName.Empty();
    titleText.Empty();
    suffixText.Empty();
    // An empty name succeeds with all results empty and without loading the library.
    if (!name || !*name) return 1;
    if (!Load()) return 0;
    CString rest(name);
    if (title) {
        FillList(titles_, "Title", kTitles, std::size(kTitles));
        TakeOff(rest, titles_, false, titleText);
    }
    if (suffix) {
        FillList(suffixes_, "Suffix", kSuffixes, std::size(kSuffixes));
        // A single word before a suffix is a last name: "Smith Jr." gives last "Smith". The
        // one-word expression would have made it the first name, so the parser is not asked.
        if (TakeOff(rest, suffixes_, true, suffixText) && !HasBlankOrAt(rest)) {
            last = rest;
            return 1;
        }
    }
    if (!rest.IsEmpty()) {
        // When neither set has been added yet, the three-part expressions go in ahead of the base
        // ones.
        if (middle && !extAdded_) {
            AddExpressions("ExtExpressions", kExtExpressions, std::size(kExtExpressions));
            extAdded_ = true;
        }
        if (!baseAdded_) {
            AddExpressions("BaseExpressions", kBaseExpressions, std::size(kBaseExpressions));
            baseAdded_ = true;
        }
        // In the order of the positions: title, first, middle, last, suffix.
        std::vector<char> parts[5] = {
            std::vector<char>(kTitleSize), std::vector<char>(kNameSize),
            std::vector<char>(middle ? kNameSize : kShortMiddleSize), std::vector<char>(kNameSize),
            std::vector<char>(kSuffixSize)};
        int sizes[5];
        // The parser gets each size by pointer, so they are set afresh from the buffers on every
        // call.
        for (int k = 0; k < 5; ++k) sizes[k] = static_cast<int>(parts[k].size());
        if (parseName_(handle_, rest, parts[0].data(), &sizes[0], parts[1].data(), &sizes[1], parts[2].data(),
                       &sizes[2], parts[3].data(), &sizes[3], parts[4].data(), &sizes[4]) == 1) {
            // The texts as written, whatever the sizes say.
            auto text = [&](int k) { return CString(parts[k].data(), static_cast<int>(parts[k].size())); };
            // Parts 0 and 4 are not read, since title and suffix come from TakeOff alone.
            first = text(1);
            last = text(3);
            if (middle) middleName = text(2);
        }
    }
    // A title or suffix without a name counts as failure. With the built-in titles, "Mr." alone is
    // taken off as a title, leaves nothing to parse, and returns 0 with the title cleared again.
    if (first.IsEmpty() && middleName.IsEmpty() && last.IsEmpty()) {
        titleText.Empty();
        suffixText.Empty();
        return 0;
    }
    return 1;
}

int NameParser::Join(const char* const parts[5], CString& name) {
    name.Empty();
    // Load has to come first: it fills the two pointers tested after it, and a failed load ends
    // the test before they are looked at.
    if (!Load() || !updateJoinPosList_ || !joinName_) return 0;
    if (!joinSet_) {
        if (SettingsFileExists()) {
            for (const std::string& value : SectionValues("Join")) {
                CString positions(value.c_str());
                positions.Trim();
                // Each line of the section is passed on in file order, without its key.
                updateJoinPosList_(handle_, positions);
            }
        } else {
            updateJoinPosList_(handle_, kJoinPositions);
        }
        joinSet_ = true;
    }
    std::vector<char> buffer(kJoinSize);
    int size = kJoinSize;
    // A null part is handed over as an empty string, so callers may leave parts out.
    auto part = [&](int k) { return parts[k] ? parts[k] : ""; };
    if (joinName_(handle_, part(0), part(1), part(2), part(3), part(4), buffer.data(), &size) != 1) return 0;
    name = CString(buffer.data(), kJoinSize);
    name.Trim();
    return 1;
}

// One lock covers loading, the lists, the flags and the library calls, because all of them work on
// the single g_parser. It is held for the whole call, including reads of the settings file.
std::mutex g_mutex;
// Creating it loads nothing; its destructor closes the parser and frees the library at program
// end.
NameParser g_parser;

}  // namespace

int ParseName(const char* name, bool middle, bool title, bool suffix, CString& first, CString& last,
              CString& middleName, CString& titleText, CString& suffixText) {
    std::lock_guard lock(g_mutex);
    return g_parser.Parse(name, middle, title, suffix, first, last, middleName, titleText, suffixText);
}

int JoinName(const char* part1, const char* part2, const char* part3, const char* part4, const char* part5,
             CString& name) {
    const char* const parts[5] = {part1, part2, part3, part4, part5};
    std::lock_guard lock(g_mutex);
    return g_parser.Join(parts, name);
}
