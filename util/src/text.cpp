// Text helpers over the active code page.
#include "qsutil/text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "internal.h"
#include "win/codepage.h"

namespace qsutil {

// Cuts, searches, replaces, splits and converts text in the active code page without separating
// the two bytes of a double-byte character. CharUnits is the base: it walks from the start and
// yields views of one or two bytes into the caller's text, which must outlive them; a lead byte at
// the very end counts as a single unit. The exported functions wrap internal helpers that work on
// std::string, and turn bad_alloc into QERR_LOW_MEMORY through LowMemory. The reverse forms turn
// the text round by units, run the forward helper and turn the result back.
std::vector<std::string_view> CharUnits(std::string_view text) {
    std::vector<std::string_view> units;
    units.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t len = (win::IsDBCSLeadByte(static_cast<win::BYTE>(text[i])) && i + 1 < text.size()) ? 2 : 1;
        units.push_back(text.substr(i, len));
        i += len;
    }
    return units;
}

// Here n counts bytes, not characters. For a one-byte character followed by a two-byte one, n = 2
// keeps 1 byte, because 1 + 2 exceeds 2, while n = 3 keeps both.
std::string_view CutToCharacters(std::string_view text, size_t n) {
    size_t kept = 0;
    for (std::string_view unit : CharUnits(text)) {
        if (kept + unit.size() > n) break;
        kept += unit.size();
    }
    return text.substr(0, kept);
}

// The size includes the terminator, so size 1 yields an empty text. A text that is too long is
// shortened without an error; only a null buffer or a size below 1 returns false.
bool CopyCut(std::string_view text, char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    const std::string_view cut = CutToCharacters(text, static_cast<size_t>(size) - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
    return true;
}

}  // namespace qsutil

namespace {

using qsutil::CharUnits;
using qsutil::View;

bool IsLeadValue(char c) { return win::IsDBCSLeadByte(static_cast<win::BYTE>(c)) != 0; }

// The code of a character unit: the byte, or lead * 256 + trail.
unsigned Code(std::string_view unit) {
    unsigned code = static_cast<unsigned char>(unit[0]);
    if (unit.size() == 2) code = code * 256 + static_cast<unsigned char>(unit[1]);
    return code;
}

// Comparing whole codes rather than bytes keeps a trail byte from matching a single-byte character
// of the same value.
std::set<unsigned> Codes(std::string_view characters) {
    std::set<unsigned> codes;
    for (std::string_view unit : CharUnits(characters)) codes.insert(Code(unit));
    return codes;
}

// In both modes n is a number of bytes, and a negative n counts as 0. A nonzero flag looks just at
// the last byte kept and drops it if it has a lead value; flag 0 walks the units from the start.
std::string Left(std::string_view text, int n, int flag) {
    const size_t count = n < 0 ? 0 : static_cast<size_t>(n);
    if (text.size() <= count) return std::string(text);
    if (flag != 0) {
        std::string_view cut = text.substr(0, count);
        if (!cut.empty() && IsLeadValue(cut.back())) cut.remove_suffix(1);
        return std::string(cut);
    }
    return std::string(qsutil::CutToCharacters(text, count));
}

// The bytes inside a unit keep their order, so the reversed text can be split into characters
// again.
std::string ReverseByCharacters(std::string_view text) {
    const auto units = CharUnits(text);
    std::string out;
    out.reserve(text.size());
    for (auto it = units.rbegin(); it != units.rend(); ++it) out += *it;
    return out;
}

// The flag changes the unit of start: nonzero counts bytes, zero counts characters. In byte mode a
// start right behind a lead value moves on by one, so the result does not begin with a trail byte.
std::string Mid(std::string_view text, int start, int flag) {
    size_t at = start < 0 ? 0 : static_cast<size_t>(start);
    if (flag != 0) {
        if (at > 0 && at < text.size() && IsLeadValue(text[at - 1])) ++at;
        return at >= text.size() ? std::string() : std::string(text.substr(at));
    }
    size_t offset = 0;
    for (std::string_view unit : CharUnits(text)) {
        if (at == 0) break;
        offset += unit.size();
        --at;
    }
    // A remainder in at means that start lies beyond the last character.
    return at > 0 ? std::string() : std::string(text.substr(offset));
}

// Replaces from the left; the search goes on after each inserted text.
// Returns how many were replaced.
int ReplaceAll(CString& text, const char* find, const char* replace, int max) {
    const std::string_view what = View(find);
    // An empty search text would match at every position without advancing, so it replaces
    // nothing.
    if (what.empty() || text.IsEmpty() || max == 0) return 0;
    const std::string_view with = View(replace);
    std::string out;
    int done = 0;
    int from = 0;
    for (;;) {
        // A negative max sets no limit. Replacing "aa" by "b" in "aaa" finds a match at 0, goes on
        // at 2, finds no more and gives "ba".
        if (max >= 0 && done >= max) break;
        const int at = text.Find(find, from);
        if (at < 0) break;
        out.append(text.GetString() + from, static_cast<size_t>(at - from));
        out += with;
        from = at + static_cast<int>(what.size());
        ++done;
    }
    out.append(text.GetString() + from);
    // The original is overwritten only after the loop, because the offsets and copied pieces refer
    // to it until then.
    text = out.c_str();
    return done;
}

// Empties the text, if one is given, so that the caller is not left with a half-made result.
RRETURNCODE LowMemory(const char* function, CString* text) {
    if (text) text->Empty();
    qsutil::Trace("%s : Low memory. Unable to allocate required memory\n", function);
    return qsutil::Fail(QERR_LOW_MEMORY);
}

template <typename Op>
RRETURNCODE Guarded(const char* function, CString& text, Op op) {
    try {
        op();
        return RRET_SUCCESS;
    } catch (const std::bad_alloc&) {
        return LowMemory(function, &text);
    }
}

// The parts of a separated list, before trimming; `trailing` tells whether
// the part after the last separator (or the whole text) is kept.
std::vector<std::string> Split(std::string_view text, const char* separator) {
    std::vector<std::string> parts;
    const std::string_view sep = View(separator);
    const CString whole(std::string(text).c_str());
    int from = 0;
    if (!sep.empty()) {
        for (int at; (at = whole.Find(separator, from)) >= 0; from = at + static_cast<int>(sep.size()))
            parts.emplace_back(text.substr(static_cast<size_t>(from), static_cast<size_t>(at - from)));
    }
    // A last part is added only if bytes remain. "a,,b," gives "a", "" and "b": the inner empty
    // part counts, the one after the final comma does not. An empty separator gives the whole text
    // as one part.
    if (static_cast<size_t>(from) < text.size()) parts.emplace_back(text.substr(static_cast<size_t>(from)));
    return parts;
}

// "%d" of a part: leading white space, an optional sign, at least one
// digit; what follows is ignored. Values that do not fit 32 bits are no
// number.
bool ReadInteger(const std::string& part, win::UINT& value) {
    const char* p = part.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    // Checked beforehand because strtoll answers 0 for text without digits, which would look like
    // a real zero.
    if (*digits < '0' || *digits > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long v = std::strtoll(p, nullptr, 10);
    // Both signed and unsigned 32-bit values are accepted, from -2147483648 to 4294967295.
    // Negative ones wrap in the unsigned result: "-1" is stored as 4294967295.
    if (errno == ERANGE || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
    value = static_cast<win::UINT>(v);
    return true;
}

}  // namespace

RRETURNCODE UnicodeToAnsi(char* buffer, int size, const win::WCHAR* text) {
    if (!buffer) return RRET_NOTHING_DONE;
    if (size > 0) buffer[0] = '\0';
    if (!text || !*text) return RRET_SUCCESS;
    // The length -1 makes the conversion include the terminator, so the buffer needs room for it
    // and 0 can only mean failure. An empty text has already succeeded above, even with size 0.
    if (size <= 0 || win::WideCharToMultiByte(win::CP_ACP, 0, text, -1, buffer, size, nullptr, nullptr) == 0) {
        // A failed conversion may have written part of the text, so the buffer is emptied again.
        if (size > 0) buffer[0] = '\0';
        qsutil::Trace("UnicodeToAnsi : String conversion error\n");
        return qsutil::Fail(QERR_TEXT_CONVERSION);
    }
    return RRET_SUCCESS;
}

RRETURNCODE UnicodeToAnsi(CString& out, const win::WCHAR* text) {
    out.Empty();
    if (!text || !*text) return RRET_SUCCESS;
    // Allows two bytes for each 16-bit unit plus the terminator: 5 units ask for 11 bytes. A text
    // that needs more fails as a conversion error.
    const int size = static_cast<int>(std::char_traits<char16_t>::length(text)) * 2 + 1;
    const RRETURNCODE rc = UnicodeToAnsi(out.GetBuffer(size), size, text);
    // Needed after a failure too; the buffer then starts with a terminator, so the string ends up
    // empty.
    out.ReleaseBuffer();
    return rc;
}

// The count is in 16-bit units including the terminator, not in bytes.
RRETURNCODE AnsiToUnicode(win::WCHAR* buffer, int count, const char* text) {
    if (!buffer) return RRET_NOTHING_DONE;
    if (count > 0) buffer[0] = u'\0';
    if (!text || !*text) return RRET_SUCCESS;
    if (count <= 0 || win::MultiByteToWideChar(win::CP_ACP, 0, text, -1, buffer, count) == 0) {
        if (count > 0) buffer[0] = u'\0';
        qsutil::Trace("AnsiToUnicode : String conversion error\n");
        return qsutil::Fail(QERR_TEXT_CONVERSION);
    }
    return RRET_SUCCESS;
}

namespace {

// A substring built by make; low memory gives an empty text.
template <typename Make>
CString Substring(Make make) {
    // The text is built inside the try, so bad_alloc from the helpers does not reach the caller.
    // As only a string is returned, low memory looks like an empty result there.
    try {
        return CString(make().c_str());
    } catch (const std::bad_alloc&) {
        LowMemory("QuenLeft", nullptr);
        return CString();
    }
}

}  // namespace

CString QuenLeft(const char* text, int n, int flag) {
    return Substring([&] { return Left(View(text), n, flag); });
}

CString QuenRight(const char* text, int n, int flag) {
    return Substring([&] {
        // Cut from the end as QuenLeft cuts from the start, then put the
        // kept characters back in their order.
        const auto units = CharUnits(View(text));
        // Only the length of this cut is used; the bytes are taken from the units. For "abcdef"
        // and n = 2 the reversed text is cut to "fe", so the loop puts "f" and then "e" in front,
        // giving "ef".
        const std::string kept = Left(ReverseByCharacters(View(text)), n, flag);
        std::string tail;
        size_t taken = 0;
        for (auto it = units.rbegin(); it != units.rend() && taken < kept.size(); ++it) {
            const std::string_view part = it->substr(0, kept.size() - taken);
            tail.insert(0, part);
            taken += part.size();
        }
        return tail;
    });
}

CString QuenMid(const char* text, int start, int flag) {
    return Substring([&] { return Mid(View(text), start, flag); });
}

CString QuenMid(const char* text, int start, int count, int startFlag, int countFlag) {
    // The start is applied first, so count is measured from the new beginning. Each flag governs
    // its own step only.
    return QuenLeft(QuenMid(text, start, startFlag), count, countFlag);
}

// There is no size parameter: out must hold the length of text plus the terminator, which is the
// longest possible result.
RRETURNCODE StripChars(const char* text, char* out, const char* characters) {
    if (!text || !out || !characters) return RRET_NOTHING_DONE;
    const std::set<unsigned> strip = Codes(characters);
    char* p = out;
    for (std::string_view unit : CharUnits(text)) {
        if (strip.count(Code(unit))) continue;
        std::memcpy(p, unit.data(), unit.size());
        p += unit.size();
    }
    *p = '\0';
    return RRET_SUCCESS;
}

RRETURNCODE FindReplace(CString& text, const char* find, const char* replace, int max) {
    // The number of replacements is dropped, so finding nothing is also RRET_SUCCESS. Low memory
    // leaves the text empty.
    return Guarded("FindReplace", text, [&] { ReplaceAll(text, find, replace, max); });
}

namespace {

// A string form applied to a buffer: the result is copied back, cut to size.
RRETURNCODE InBuffer(char* buffer, int size, const char* find, const char* replace, int max,
                     RRETURNCODE (*op)(CString&, const char*, const char*, int)) {
    if (!buffer) return RRET_NOTHING_DONE;
    CString text(buffer);
    const RRETURNCODE rc = op(text, find, replace, max);
    // On failure the caller's buffer keeps its old content, since op worked on a copy.
    if (rc != RRET_SUCCESS) return rc;
    if (!qsutil::CopyCut(text.GetString(), buffer, size)) return qsutil::Fail(QERR_BUFFER_TOO_SHORT);
    return RRET_SUCCESS;
}

}  // namespace

RRETURNCODE FindReplace(char* buffer, int size, const char* find, const char* replace, int max) {
    // The parameter type of InBuffer selects the CString overload here, so this does not call
    // itself.
    return InBuffer(buffer, size, find, replace, max, &FindReplace);
}

RRETURNCODE ReverseFindReplace(CString& text, const char* find, const char* replace, int max) {
    return Guarded("FindReplace", text, [&] {
        // Matching runs from the right, which shows with a limit: replacing "-" by "+" once in
        // "a-b-c" works on "c-b-a", makes "c+b-a" and returns "a-b+c". The search and replacement
        // texts must be reversed as well.
        CString reversed(ReverseByCharacters(text.GetString()).c_str());
        ReplaceAll(reversed, ReverseByCharacters(View(find)).c_str(), ReverseByCharacters(View(replace)).c_str(), max);
        text = ReverseByCharacters(reversed.GetString()).c_str();
    });
}

RRETURNCODE ReverseFindReplace(char* buffer, int size, const char* find, const char* replace, int max) {
    return InBuffer(buffer, size, find, replace, max, &ReverseFindReplace);
}

RRETURNCODE FindOneOfAndReplace(CString& text, const char* characters, const char* replace, int max) {
    return Guarded("FindOneOfAndReplace", text, [&] {
        const std::set<unsigned> targets = Codes(View(characters));
        if (targets.empty() || max == 0) return;
        std::string out;
        int done = 0;
        // Inserted text goes to out and is not examined again, so a replacement may contain one of
        // the searched characters.
        for (std::string_view unit : CharUnits(text.GetString())) {
            if ((max < 0 || done < max) && targets.count(Code(unit))) {
                out += View(replace);
                ++done;
            } else {
                out += unit;
            }
        }
        text = out.c_str();
    });
}

RRETURNCODE ParseString(const char* text, const char* separator, CString& head, CString& tail) {
    const CString whole(text);
    // Only the first separator divides: "a=b=c" at "=" gives "a" and "b=c". Without a match, or
    // with an empty separator, head takes everything and tail is emptied.
    const int at = View(separator).empty() ? -1 : whole.Find(separator);
    if (at < 0) {
        head = whole;
        tail.Empty();
    } else {
        head = whole.Left(at);
        tail = whole.Mid(at + static_cast<int>(std::strlen(separator)));
    }
    return RRET_SUCCESS;
}

namespace {

RRETURNCODE SplitInto(const char* function, const char* text, const char* separator, CStringArray& parts,
                      bool trim) {
    parts.RemoveAll();
    try {
        for (const std::string& part : Split(View(text), separator)) {
            CString item(part.c_str());
            // Trimming does not remove parts: one of blanks alone stays in the list as an empty
            // item, so positions are kept.
            if (trim) item.Trim();
            parts.Add(item);
        }
        return RRET_SUCCESS;
    } catch (const std::bad_alloc&) {
        // The list is emptied again, so callers never see a partial one.
        parts.RemoveAll();
        qsutil::Trace("%s : Low memory. Unable to allocate required memory\n", function);
        return qsutil::Fail(QERR_LOW_MEMORY);
    }
}

}  // namespace

RRETURNCODE ParseString(const char* text, const char* separator, CStringArray& parts) {
    return SplitInto("ParseString", text, separator, parts, false);
}

RRETURNCODE ParseStringAndTrim(const char* text, const char* separator, CStringArray& parts) {
    return SplitInto("ParseString", text, separator, parts, true);
}

RRETURNCODE ParseString(const char* text, const char* separator, CUIntArray& numbers) {
    numbers.RemoveAll();
    try {
        for (const std::string& part : Split(View(text), separator)) {
            win::UINT value = 0;
            // One bad part rejects the whole list. "1,,2" fails on its empty part, while "1, 2x"
            // gives 1 and 2 because the rest of a part is ignored.
            if (!ReadInteger(part, value)) {
                numbers.RemoveAll();
                qsutil::Trace("ParseString : Invalid integer in given string\n");
                return qsutil::Fail(QERR_INVALID_INTEGER);
            }
            numbers.Add(value);
        }
        return RRET_SUCCESS;
    } catch (const std::bad_alloc&) {
        numbers.RemoveAll();
        qsutil::Trace("ParseString : Low memory. Unable to allocate required memory\n");
        return qsutil::Fail(QERR_LOW_MEMORY);
    }
}
