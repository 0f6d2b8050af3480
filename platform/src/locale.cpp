/*
 * Answers locale queries and formats dates and times from a built-in table of locales. A request
 * first resolves its locale id to a table entry, then looks up item texts; overrides come first
 * when that entry is the active locale. The formatters cut a picture into tokens, render the code
 * letters from the given time and the locale's texts, and join the pieces. Queries and formatters
 * share one way of copying out, in which a size of 0 asks for the length needed. The override map
 * is the only state that changes here, and a mutex guards it.
 */
#include "win/locale.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "civil.h"
#include "plat/root.h"
#include "win/errors.h"
#include "win/time.h"

namespace win {

namespace {

// One table row: the text of a locale item, in the code page bytes that are handed to the caller
// unchanged.
struct Item {
    LCTYPE type;
    const char* text;
};

// One locale with the items stored for it. Entries are told apart by address as well as by id, so
// they must stay where they are once the table is built.
struct LocaleData {
    LCID id;
    const char* tag;
    bool doubleByte;  // texts and pictures are code page 932
    std::vector<Item> items;
};

// The order, century and leading-zero items are not listed: they are
// derived from the pictures, as the regional settings derive them.
const std::vector<LocaleData>& Locales() {
    // Built on first use and never changed, so pointers and references into it stay valid without
    // a lock. Weekday names must run from Monday to Sunday and month names from January to
    // December under consecutive numbers, because GetDateFormat adds an index to the first item of
    // each series. The first locale is also the fallback of ActiveLocale.
    static const std::vector<LocaleData> locales = {
        {0x0409, "en-US", false,
         {{LOCALE_ILANGUAGE, "0409"}, {LOCALE_SABBREVLANGNAME, "ENU"}, {LOCALE_SLIST, ","},
          {LOCALE_SDECIMAL, "."}, {LOCALE_STHOUSAND, ","}, {LOCALE_SCURRENCY, "$"},
          {LOCALE_SDATE, "/"}, {LOCALE_STIME, ":"}, {LOCALE_SSHORTDATE, "M/d/yyyy"},
          {LOCALE_SLONGDATE, "dddd, MMMM dd, yyyy"}, {LOCALE_S1159, "AM"}, {LOCALE_S2359, "PM"},
          {LOCALE_STIMEFORMAT, "h:mm:ss tt"},
          {0x2A, "Monday"}, {0x2B, "Tuesday"}, {0x2C, "Wednesday"}, {0x2D, "Thursday"}, {0x2E, "Friday"},
          {0x2F, "Saturday"}, {0x30, "Sunday"},
          {0x31, "Mon"}, {0x32, "Tue"}, {0x33, "Wed"}, {0x34, "Thu"}, {0x35, "Fri"}, {0x36, "Sat"}, {0x37, "Sun"},
          {0x38, "January"}, {0x39, "February"}, {0x3A, "March"}, {0x3B, "April"}, {0x3C, "May"}, {0x3D, "June"},
          {0x3E, "July"}, {0x3F, "August"}, {0x40, "September"}, {0x41, "October"}, {0x42, "November"},
          {0x43, "December"},
          {0x44, "Jan"}, {0x45, "Feb"}, {0x46, "Mar"}, {0x47, "Apr"}, {0x48, "May"}, {0x49, "Jun"},
          {0x4A, "Jul"}, {0x4B, "Aug"}, {0x4C, "Sep"}, {0x4D, "Oct"}, {0x4E, "Nov"}, {0x4F, "Dec"}}},
        {0x0407, "de-DE", false,
         {{LOCALE_ILANGUAGE, "0407"}, {LOCALE_SABBREVLANGNAME, "DEU"}, {LOCALE_SLIST, ";"},
          {LOCALE_SDECIMAL, ","}, {LOCALE_STHOUSAND, "."}, {LOCALE_SCURRENCY, "\x80"},
          {LOCALE_SDATE, "."}, {LOCALE_STIME, ":"}, {LOCALE_SSHORTDATE, "dd.MM.yyyy"},
          {LOCALE_SLONGDATE, "dddd, d. MMMM yyyy"}, {LOCALE_S1159, ""}, {LOCALE_S2359, ""},
          {LOCALE_STIMEFORMAT, "HH:mm:ss"},
          {0x2A, "Montag"}, {0x2B, "Dienstag"}, {0x2C, "Mittwoch"}, {0x2D, "Donnerstag"}, {0x2E, "Freitag"},
          {0x2F, "Samstag"}, {0x30, "Sonntag"},
          {0x31, "Mo"}, {0x32, "Di"}, {0x33, "Mi"}, {0x34, "Do"}, {0x35, "Fr"}, {0x36, "Sa"}, {0x37, "So"},
          {0x38, "Januar"}, {0x39, "Februar"}, {0x3A, "M\xE4rz"}, {0x3B, "April"}, {0x3C, "Mai"}, {0x3D, "Juni"},
          {0x3E, "Juli"}, {0x3F, "August"}, {0x40, "September"}, {0x41, "Oktober"}, {0x42, "November"},
          {0x43, "Dezember"},
          {0x44, "Jan"}, {0x45, "Feb"}, {0x46, "M\xE4r"}, {0x47, "Apr"}, {0x48, "Mai"}, {0x49, "Jun"},
          {0x4A, "Jul"}, {0x4B, "Aug"}, {0x4C, "Sep"}, {0x4D, "Okt"}, {0x4E, "Nov"}, {0x4F, "Dez"}}},
        {0x0411, "ja-JP", true,
         {{LOCALE_ILANGUAGE, "0411"}, {LOCALE_SABBREVLANGNAME, "JPN"}, {LOCALE_SLIST, ","},
          {LOCALE_SDECIMAL, "."}, {LOCALE_STHOUSAND, ","}, {LOCALE_SCURRENCY, "\x5C"},
          {LOCALE_SDATE, "/"}, {LOCALE_STIME, ":"}, {LOCALE_SSHORTDATE, "yyyy/MM/dd"},
          // yyyy'<year>'M'<month>'d'<day>'
          {LOCALE_SLONGDATE, "yyyy'\x94\x4E'M'\x8C\x8E'd'\x93\xFA'"},
          {LOCALE_S1159, "\x8C\xDF\x91\x4F"}, {LOCALE_S2359, "\x8C\xDF\x8C\xE3"},
          {LOCALE_STIMEFORMAT, "H:mm:ss"},
          // Monday .. Sunday, each followed by the two characters "weekday".
          {0x2A, "\x8C\x8E\x97\x6A\x93\xFA"}, {0x2B, "\x89\xCE\x97\x6A\x93\xFA"}, {0x2C, "\x90\x85\x97\x6A\x93\xFA"},
          {0x2D, "\x96\xD8\x97\x6A\x93\xFA"}, {0x2E, "\x8B\xE0\x97\x6A\x93\xFA"}, {0x2F, "\x93\x79\x97\x6A\x93\xFA"},
          {0x30, "\x93\xFA\x97\x6A\x93\xFA"},
          {0x31, "\x8C\x8E"}, {0x32, "\x89\xCE"}, {0x33, "\x90\x85"}, {0x34, "\x96\xD8"}, {0x35, "\x8B\xE0"},
          {0x36, "\x93\x79"}, {0x37, "\x93\xFA"},
          // 1..12 followed by the character "month".
          {0x38, "1\x8C\x8E"}, {0x39, "2\x8C\x8E"}, {0x3A, "3\x8C\x8E"}, {0x3B, "4\x8C\x8E"}, {0x3C, "5\x8C\x8E"},
          {0x3D, "6\x8C\x8E"}, {0x3E, "7\x8C\x8E"}, {0x3F, "8\x8C\x8E"}, {0x40, "9\x8C\x8E"},
          {0x41, "10\x8C\x8E"}, {0x42, "11\x8C\x8E"}, {0x43, "12\x8C\x8E"},
          {0x44, "1"}, {0x45, "2"}, {0x46, "3"}, {0x47, "4"}, {0x48, "5"}, {0x49, "6"},
          {0x4A, "7"}, {0x4B, "8"}, {0x4C, "9"}, {0x4D, "10"}, {0x4E, "11"}, {0x4F, "12"}}},
    };
    return locales;
}

// Guards the map returned by Overrides, which does no locking itself: hold this mutex for as long
// as the reference or an iterator is in use.
std::mutex g_overrideMutex;
std::map<LCTYPE, std::string>& Overrides() {
    static std::map<LCTYPE, std::string> overrides;
    return overrides;
}

// Reads the machine setting on each call and matches it against the tags without regard to case,
// so "DE-de" selects de-DE. A tag that is not in the table gives the first entry, en-US.
const LocaleData& ActiveLocale() {
    const std::string tag = plat::MachineSetting("Locale", "en-US");
    for (const LocaleData& l : Locales()) {
        // The lengths are compared first because std::equal reads as many characters from l.tag as
        // tag has; a longer tag would run past the end of the table's string.
        if (tag.size() == std::char_traits<char>::length(l.tag) &&
            std::equal(tag.begin(), tag.end(), l.tag,
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
            return l;
    }
    return Locales().front();
}

// Zero and the two default ids mean the active locale. An id that is not in the table gives
// nullptr, which the public calls report as ERROR_INVALID_PARAMETER.
const LocaleData* Resolve(LCID lcid) {
    if (lcid == 0 || lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT) return &ActiveLocale();
    for (const LocaleData& l : Locales())
        if (l.id == lcid) return &l;
    return nullptr;
}

// Tells whether c starts a two-byte character. The scanners must step over both bytes together,
// since a second byte can have the value of an ASCII letter: in 0x97 0x6A it is that of 'j'.
bool IsLead(const LocaleData& l, unsigned char c) { return l.doubleByte && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)); }

// Finds an item's text without deriving anything. Overrides count only when l is the active
// locale, which the address comparison can tell because both references point into the same table.
// An override with empty text still wins over the table; nullopt means that neither has the item.
std::optional<std::string> Stored(const LocaleData& l, LCTYPE type, bool userOverrides) {
    if (userOverrides && &l == &ActiveLocale()) {
        // The text is copied while the lock is held, so a later change of the overrides cannot
        // affect the caller's string.
        std::lock_guard lock(g_overrideMutex);
        auto it = Overrides().find(type);
        if (it != Overrides().end()) return it->second;
    }
    for (const Item& item : l.items)
        if (item.type == type) return std::string(item.text);
    return std::nullopt;
}

// The position of the first run of the picture letter c outside quotes;
// npos if none. Runs of "d" longer than two are weekday names, not days.
size_t FindCode(const LocaleData& l, const std::string& picture, char c) {
    // A doubled quote flips this twice and so leaves it as it was, which is why it needs no case
    // of its own here.
    bool quoted = false;
    for (size_t i = 0; i < picture.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(picture[i]);
        if (IsLead(l, b) && i + 1 < picture.size()) {
            ++i;
            continue;
        }
        if (b == '\'') {
            quoted = !quoted;
        } else if (!quoted && b == static_cast<unsigned char>(c)) {
            size_t end = i;
            while (end < picture.size() && picture[end] == c) ++end;
            // In "dddd, MMMM dd, yyyy" the run of four at position 0 is passed over and the day is
            // found at 11. Other letters match with a run of any length.
            if (c != 'd' || end - i <= 2) return i;
            // Stops on the last letter of the run, as the loop's own increment then moves past it.
            i = end - 1;
        }
    }
    return std::string::npos;
}

// True when the first run of c has at least the given length. For "M/d/yyyy" and a length of 2 it
// compares "M/" with "MM" and fails; near the end of the picture compare takes fewer characters,
// which also makes the two unequal.
bool HasRun(const LocaleData& l, const std::string& picture, char c, size_t length) {
    const size_t at = FindCode(l, picture, c);
    return at != std::string::npos && picture.compare(at, length, std::string(length, c)) == 0;
}

// Gives "0" for month first, "1" for day first and "2" for year first: "M/d/yyyy" has M at 0, d at
// 2 and y at 4 and yields "0", "dd.MM.yyyy" yields "1" and "yyyy/MM/dd" yields "2". A missing
// letter has position npos, the largest value, and so counts as coming last.
std::string DateOrder(const LocaleData& l, const std::string& picture) {
    const size_t d = FindCode(l, picture, 'd'), m = FindCode(l, picture, 'M'), y = FindCode(l, picture, 'y');
    if (y < m && y < d) return "2";
    if (d < m) return "1";
    return "0";
}

// A stored or overridden text wins; only then is the item worked out from a picture. The picture
// is read with the same userOverrides choice, so overriding the short date picture also changes
// the order, century and leading-zero items that follow from it.
std::optional<std::string> Lookup(const LocaleData& l, LCTYPE type, bool userOverrides) {
    if (auto text = Stored(l, type, userOverrides)) return text;
    auto picture = [&](LCTYPE which) { return Stored(l, which, userOverrides).value_or(""); };
    switch (type) {
    case LOCALE_IDATE:
        return DateOrder(l, picture(LOCALE_SSHORTDATE));
    case LOCALE_ILDATE:
        return DateOrder(l, picture(LOCALE_SLONGDATE));
    case LOCALE_ICENTURY:
        return HasRun(l, picture(LOCALE_SSHORTDATE), 'y', 4) ? "1" : "0";
    case LOCALE_IDAYLZERO:
        return HasRun(l, picture(LOCALE_SSHORTDATE), 'd', 2) ? "1" : "0";
    case LOCALE_IMONLZERO:
        return HasRun(l, picture(LOCALE_SSHORTDATE), 'M', 2) ? "1" : "0";
    case LOCALE_ITIME:
        // Any 'H' outside quotes means a 24-hour clock: "H:mm:ss" gives "1" and "h:mm:ss tt" gives
        // "0".
        return FindCode(l, picture(LOCALE_STIMEFORMAT), 'H') != std::string::npos ? "1" : "0";
    case LOCALE_ITLZERO: {
        const std::string time = picture(LOCALE_STIMEFORMAT);
        return HasRun(l, time, 'H', 2) || HasRun(l, time, 'h', 2) ? "1" : "0";
    }
    default:
        // Not an item of this locale; GetLocaleInfo turns this into ERROR_INVALID_FLAGS, while
        // Text makes it an empty string.
        return std::nullopt;
    }
}

// Sizes and results include the terminating null: "Mon" needs 4. With size 0 the buffer is not
// touched and may be null. A buffer that is too small is left unchanged and the result is 0, so
// callers must have ruled out negative sizes and null buffers before.
int CopyOut(const std::string& text, LPSTR buffer, int size) {
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = '\0';
    return needed;
}

std::string Text(const LocaleData& l, LCTYPE type, bool userOverrides) {
    return Lookup(l, type, userOverrides).value_or("");
}

// One unit of a picture: a run of one code letter, or literal text.
struct Token {
    char code;  // 0 for literal text
    // The length of the run, which selects the form of the output (day number, short name or full
    // name); 0 for literal text.
    size_t count;
    std::string text;
    // Set by the caller on codes it wants left out, and by Join on the literal text that goes with
    // them.
    bool dropped = false;
};

// Cuts the picture into tokens; letters outside codes count as literal text. "h:mm:ss tt" becomes
// h, ":", mm, ":", ss, " ", tt. Neighbouring pieces of literal text are merged into one token, so
// two literals never stand side by side, and Join relies on that when it looks only one token to
// each side.
std::vector<Token> Tokenize(const LocaleData& l, const char* picture, std::string_view codes) {
    std::vector<Token> tokens;
    auto literal = [&](std::string_view s) {
        if (tokens.empty() || tokens.back().code != 0) tokens.push_back({0, 0, {}});
        tokens.back().text.append(s);
    };
    const std::string p(picture);
    for (size_t i = 0; i < p.size();) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        // Tested before quotes and codes so that the second byte of a character is never taken for
        // either.
        if (IsLead(l, c) && i + 1 < p.size()) {
            literal(std::string_view(p).substr(i, 2));
            i += 2;
        } else if (c == '\'' && i + 1 < p.size() && p[i + 1] == '\'') {
            literal("'");
            i += 2;
        } else if (c == '\'') {
            // Quoted text; two quotes stand for one.
            ++i;
            // A quote that is never closed makes the rest of the picture literal text.
            while (i < p.size()) {
                if (IsLead(l, static_cast<unsigned char>(p[i])) && i + 1 < p.size()) {
                    literal(std::string_view(p).substr(i, 2));
                    i += 2;
                } else if (p[i] == '\'') {
                    if (i + 1 < p.size() && p[i + 1] == '\'') {
                        literal("'");
                        i += 2;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    literal(std::string_view(p).substr(i++, 1));
                }
            }
        } else if (codes.find(static_cast<char>(c)) != std::string_view::npos) {
            size_t n = 0;
            while (i < p.size() && p[i] == static_cast<char>(c)) ++i, ++n;
            tokens.push_back({static_cast<char>(c), n, {}});
        } else {
            literal(std::string_view(p).substr(i++, 1));
        }
    }
    return tokens;
}

// Drops the marked codes together with the text that joins each to the
// code before it (or, for a code at the start, to the code after it).
std::string Join(std::vector<Token>& tokens, const std::function<std::string(const Token&)>& render) {
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].code == 0 || !tokens[i].dropped) continue;
        // Prefers the text before the code, but only if something stands before that text too (i >
        // 1). Without seconds, "h:mm:ss tt" loses "ss" and the ":" in front of it and gives "3:05
        // PM". With "tt h:mm" and no marker there is nothing in front, so the space after goes and
        // "3:05" is left.
        if (i > 0 && tokens[i - 1].code == 0 && i > 1) tokens[i - 1].dropped = true;
        else if (i + 1 < tokens.size() && tokens[i + 1].code == 0) tokens[i + 1].dropped = true;
    }
    std::string out;
    for (const Token& t : tokens) {
        if (t.dropped) continue;
        out += t.code == 0 ? t.text : render(t);
    }
    return out;
}

// Pads with zeros on the left and never cuts: 5 at width 2 gives "05", 12 at width 1 gives "12".
std::string Number(int value, size_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
}

// The years are those a Windows SYSTEMTIME can hold. The month is checked before DaysInMonth is
// called, so that function only sees 1 to 12. The day of the week is not checked, as GetDateFormat
// works it out from the date.
bool ValidDate(const SYSTEMTIME& st) {
    return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= plat::civil::DaysInMonth(st.wYear, st.wMonth);
}

}  // namespace

int GetLocaleInfo(LCID locale, LCTYPE type, LPSTR buffer, int size) {
    const LocaleData* l = Resolve(locale);
    if (!l || size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The two modifier bits are taken off because the table and the override map are keyed by the
    // plain item. LOCALE_NOUSEROVERRIDE then makes the lookup use the locale's own texts.
    const auto text = Lookup(*l, type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP), !(type & LOCALE_NOUSEROVERRIDE));
    if (!text) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    return CopyOut(*text, buffer, size);
}

// User and system default are the same here: both follow the active locale, and the language ids
// are its id narrowed to LANGID.
LCID GetUserDefaultLCID() { return ActiveLocale().id; }
LCID GetSystemDefaultLCID() { return ActiveLocale().id; }
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(ActiveLocale().id); }
LANGID GetSystemDefaultLangID() { return static_cast<LANGID>(ActiveLocale().id); }

// Formats a date, or today's local date when date is null. The caller's picture replaces the
// locale's own, and cannot be combined with a flag that chooses the short or long one.
int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR buffer, int size) {
    const LocaleData* l = Resolve(locale);
    if (!l || size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool userOverrides = !(flags & LOCALE_NOUSEROVERRIDE);
    const DWORD kinds = flags & ~LOCALE_NOUSEROVERRIDE;
    // Short and long exclude each other; with neither, the short picture is used.
    if ((kinds & ~(DATE_SHORTDATE | DATE_LONGDATE)) || kinds == (DATE_SHORTDATE | DATE_LONGDATE) ||
        (picture && kinds)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (date) st = *date;
    else GetLocalTime(&st);
    if (!ValidDate(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string own = Text(*l, kinds == DATE_LONGDATE ? LOCALE_SLONGDATE : LOCALE_SSHORTDATE, userOverrides);
    auto tokens = Tokenize(*l, picture ? picture : own.c_str(), "dMyg");
    const int64_t days = plat::civil::DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    // Worked out from the calendar date, so the caller's wDayOfWeek has no influence on the text.
    const int weekday = plat::civil::Weekday(days);  // 0 Sunday; the name items start on Monday
    const std::string text = Join(tokens, [&](const Token& t) -> std::string {
        switch (t.code) {
        case 'd':
            if (t.count <= 2) return Number(st.wDay, t.count);
            // Moves Sunday from the front to the end: Sunday is 0, (0 + 6) % 7 = 6 and the seventh
            // name is taken; Monday is 1 and gives 0, the first. Three letters give the short
            // name, four or more the full one.
            return Text(*l, (t.count == 3 ? LOCALE_SABBREVDAYNAME1 : LOCALE_SDAYNAME1) + (weekday + 6) % 7, userOverrides);
        case 'M':
            if (t.count <= 2) return Number(st.wMonth, t.count);
            // Months count from 1 and the names from an offset of 0, so March adds 2 to the first
            // item.
            return Text(*l, (t.count == 3 ? LOCALE_SABBREVMONTHNAME1 : LOCALE_SMONTHNAME1) + st.wMonth - 1, userOverrides);
        case 'y':
            // For 2005, "y" gives "5", "yy" gives "05" and any longer run "2005".
            if (t.count == 1) return std::to_string(st.wYear % 100);
            if (t.count == 2) return Number(st.wYear % 100, 2);
            return std::to_string(st.wYear);
        default:  // era: the Gregorian calendar has none to show
            return {};
        }
    });
    return CopyOut(text, buffer, size);
}

// Formats a time of day, or the current local time when time is null. Unlike the date flags, the
// flags here also work on a picture given by the caller, because they act on its tokens.
int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR buffer, int size) {
    const LocaleData* l = Resolve(locale);
    if (!l || size < 0 || (size > 0 && !buffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool userOverrides = !(flags & LOCALE_NOUSEROVERRIDE);
    if (flags & ~(LOCALE_NOUSEROVERRIDE | TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER |
                  TIME_FORCE24HOURFORMAT)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME st;
    if (time) st = *time;
    else GetLocalTime(&st);
    // Only the time fields are checked; the date part of the structure is not used and may hold
    // anything.
    if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string own = Text(*l, LOCALE_STIMEFORMAT, userOverrides);
    auto tokens = Tokenize(*l, picture ? picture : own.c_str(), "hHmst");
    // Codes are only marked here; Join removes them with their separators. Leaving out minutes
    // takes the seconds along, and a forced 24-hour clock takes the marker along.
    for (Token& t : tokens) {
        if ((t.code == 'm' && (flags & TIME_NOMINUTESORSECONDS)) ||
            (t.code == 's' && (flags & (TIME_NOMINUTESORSECONDS | TIME_NOSECONDS))) ||
            (t.code == 't' && (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT))))
            t.dropped = true;
        // Keeps the run length, so 15:05:00 with "h:mm:ss tt" comes out as "15:05:00" and 'hh'
        // still pads to two digits.
        if (t.code == 'h' && (flags & TIME_FORCE24HOURFORMAT)) t.code = 'H';
    }
    const std::string text = Join(tokens, [&](const Token& t) -> std::string {
        // Runs longer than two are treated as two.
        const size_t width = t.count >= 2 ? 2 : 1;
        switch (t.code) {
        case 'h':
            // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
            return Number(st.wHour % 12 == 0 ? 12 : st.wHour % 12, width);
        case 'H':
            return Number(st.wHour, width);
        case 'm':
            return Number(st.wMinute, width);
        case 's':
            return Number(st.wSecond, width);
        default: {
            const std::string marker = Text(*l, st.wHour < 12 ? LOCALE_S1159 : LOCALE_S2359, userOverrides);
            if (t.count >= 2 || marker.empty()) return marker;
            // A single 't' shows the first character of the marker, "P" for "PM"; a two-byte
            // character must keep both bytes or the text would end in half a character.
            return marker.substr(0, IsLead(*l, static_cast<unsigned char>(marker[0])) ? 2 : 1);
        }
        }
    });
    return CopyOut(text, buffer, size);
}

}  // namespace win

namespace plat {

// Replaces the text of an item for whichever locale is active at the time of a lookup. The flag is
// stripped from the key because lookups strip it too and would otherwise never find the entry. An
// empty value is kept as an empty text; it does not remove the override.
void SetLocaleOverride(win::LCTYPE item, std::string_view value) {
    std::lock_guard lock(win::g_overrideMutex);
    win::Overrides()[item & ~win::LOCALE_NOUSEROVERRIDE] = std::string(value);
}

// After this every lookup gives the table's texts and the items derived from them again.
void ClearLocaleOverrides() {
    std::lock_guard lock(win::g_overrideMutex);
    win::Overrides().clear();
}

}  // namespace plat
