/*
 * Implements a string class that keeps its bytes in a std::string and lets single-byte and
 * double-byte characters mix. Positions and lengths count bytes, while searching, trimming, case
 * mapping and comparing step by whole characters through CharLen, so a trail byte is not mistaken
 * for an ASCII character. The comparison operators all end in CompareUnits, and printf-style
 * formatting runs from Format through FormatV to FormatInto. Positions and counts out of range are
 * clamped or ignored rather than reported. Direct writing has an order: GetBuffer, fill the bytes,
 * then ReleaseBuffer to settle the length.
 */
#include "mfc/cstring.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "win/codepage.h"

namespace {

// Length in bytes of the character that starts at `pos` in the active code
// page: 2 for a lead byte followed by a trail byte, else 1.
size_t CharLen(const char* s, size_t pos, size_t length) {
    // The floor of 1 guarantees progress: the scanning loops add this result to their position and
    // would spin forever on 0.
    return std::max<size_t>(1, plat::CharUnitLength(std::string_view(s + pos, length - pos)));
}

// Code of the character at `pos` (lead * 256 + trail for a double-byte one).
unsigned CharCode(const char* s, size_t pos, size_t len) {
    unsigned code = static_cast<unsigned char>(s[pos]);
    return len == 2 ? (code << 8) | static_cast<unsigned char>(s[pos + 1]) : code;
}

// Both mappings cover ASCII letters only and ignore the locale; bytes of 0x80 and above come back
// unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Orders two texts by character code and returns -1, 0 or 1; null counts as empty. A double-byte
// code is at least 256, so it sorts after any single-byte character. With foldCase, "abc" against
// "ABD" compares 99 with 100 at the third character and gives -1.
int CompareUnits(const char* a, const char* b, bool foldCase) {
    if (!a) a = "";
    if (!b) b = "";
    const size_t la = std::strlen(a), lb = std::strlen(b);
    size_t i = 0, j = 0;
    while (i < la && j < lb) {
        const size_t ca = CharLen(a, i, la), cb = CharLen(b, j, lb);
        unsigned x = CharCode(a, i, ca), y = CharCode(b, j, cb);
        if (foldCase) {
            // Only single-byte characters are folded; narrowing a double-byte code to char would
            // lose its lead byte.
            if (ca == 1) x = static_cast<unsigned char>(AsciiLower(static_cast<char>(x)));
            if (cb == 1) y = static_cast<unsigned char>(AsciiLower(static_cast<char>(y)));
        }
        if (x != y) return x < y ? -1 : 1;
        i += ca;
        j += cb;
    }
    // All shared characters matched, so the text with bytes left over is the greater: "abc" comes
    // after "ab".
    if (i < la) return 1;
    if (j < lb) return -1;
    return 0;
}

// Whether the character at `pos` of `text` occurs in the set `chars`,
// comparing whole characters.
bool InSet(const char* text, size_t pos, size_t len, const char* chars) {
    const unsigned code = CharCode(text, pos, len);
    const size_t n = std::strlen(chars);
    for (size_t k = 0; k < n;) {
        const size_t cl = CharLen(chars, k, n);
        if (CharCode(chars, k, cl) == code) return true;
        k += cl;
    }
    return false;
}

// Applies `map` to each single-byte character; double-byte ones stay whole.
void MapSingleBytes(std::string& text, char (*map)(char)) {
    // A trail byte can have the value of an ASCII letter; mapping it would turn the pair into a
    // different character.
    const size_t len = text.size();
    for (size_t i = 0; i < len;) {
        const size_t cl = CharLen(text.c_str(), i, len);
        if (cl == 1) text[i] = map(text[i]);
        i += cl;
    }
}

const char kBlanks[] = " \t\n\v\f\r";

// --- Formatting -------------------------------------------------------------

// Appends one conversion done by the C library. `directive` is a standard
// conversion directive; the star arguments come first.
template <typename... Args>
void Emit(std::string& out, const std::string& directive, Args... args) {
    // The first call only measures, the second writes. An empty result or a formatting error
    // appends nothing.
    const int n = std::snprintf(nullptr, 0, directive.c_str(), args...);
    if (n <= 0) return;
    const size_t at = out.size();
    // The extra byte is for the terminator snprintf writes; the last resize drops it again.
    out.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(out.data() + at, static_cast<size_t>(n) + 1, directive.c_str(), args...);
    out.resize(at + static_cast<size_t>(n));
}

template <typename T>
void EmitWithStars(std::string& out, const std::string& directive, int stars, const int* star, T value) {
    // `stars` must equal the number of '*' in the directive, since snprintf takes one int for each
    // before the value.
    switch (stars) {
    case 0: Emit(out, directive, value); break;
    case 1: Emit(out, directive, star[0], value); break;
    default: Emit(out, directive, star[0], star[1], value); break;
    }
}

enum class Size { normal, h, l, ll };

// Walks the format once, copying plain text and turning each conversion into a standard directive
// for Emit. Arguments must come off the list in format order (star width, star precision, value);
// taking one too many or too few would shift all that follow.
void FormatInto(std::string& out, const char* format, va_list args) {
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Collects flags, width and precision. The size prefix is left out, because integers are
        // widened below and printed with "ll" whatever prefix the format used.
        std::string directive = "%";
        // Two slots are enough: at most one star for the width and one for the precision.
        int star[2] = {0, 0};
        int stars = 0;
        while (*p && std::strchr("-+ 0#", *p)) directive += *p++;
        if (*p == '*') {
            star[stars++] = va_arg(args, int);
            directive += *p++;
        } else {
            while (*p >= '0' && *p <= '9') directive += *p++;
        }
        if (*p == '.') {
            directive += *p++;
            if (*p == '*') {
                star[stars++] = va_arg(args, int);
                directive += *p++;
            } else {
                while (*p >= '0' && *p <= '9') directive += *p++;
            }
        }
        Size size = Size::normal;
        // The && chain stops at the first mismatch, so a format ending in "%I" is not read past
        // its terminator. The double "ll" has to be tested before the single 'l', which would
        // otherwise take its first letter.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = Size::ll;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            size = Size::l;
            p += 3;
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = Size::ll;
            p += 2;
        } else if (*p == 'l' || *p == 'L') {
            size = Size::l;
            ++p;
        } else if (*p == 'h') {
            size = Size::h;
            ++p;
        }
        const char conv = *p;
        switch (conv) {
        case 'd':
        case 'i': {
            // Only the ll size reads 64 bits; the others read an int, which is then widened with
            // its sign.
            long long v = size == Size::ll ? va_arg(args, long long) : va_arg(args, int);
            // Keeps the low 16 bits as a signed value: 40000 with "%hd" prints -25536.
            if (size == Size::h) v = static_cast<short>(v);
            EmitWithStars(out, directive + "lld", stars, star, v);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            // Reading as unsigned keeps the widening free of sign bits, so -1 with "%x" prints
            // ffffffff and not sixteen digits.
            unsigned long long v = size == Size::ll ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
            if (size == Size::h) v = static_cast<unsigned short>(v);
            EmitWithStars(out, directive + "ll" + conv, stars, star, v);
            break;
        }
        case 'c':
            EmitWithStars(out, directive + 'c', stars, star, static_cast<int>(static_cast<unsigned char>(va_arg(args, int))));
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            EmitWithStars(out, directive + 's', stars, star, s ? s : "(null)");
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            EmitWithStars(out, directive + conv, stars, star, va_arg(args, double));
            break;
        case 'p': {
            const auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            // Prints fixed-width uppercase hex, two digits per pointer byte: with 8-byte pointers
            // 0x1234 becomes 0000000000001234. Flags, width and precision from the format are not
            // applied.
            Emit(out, "%0*" PRIXPTR, static_cast<int>(sizeof(void*) * 2), v);
            break;
        }
        case 'n':
            // Writing through an argument is never done; the pointer is
            // only taken off the list.
            (void)va_arg(args, void*);
            break;
        default:
            // Not a conversion: the text stays as it is, and the character
            // that ended it is read again as text.
            out.append(start, static_cast<size_t>(p - start));
            // Skips the ++p below, so the loop looks at this character again. For "%5y", "%5" is
            // appended here and "y" follows as plain text; a lone "%" at the end is kept and the
            // loop stops at the terminator.
            continue;
        }
        ++p;
    }
}

}  // namespace

CString::CString(const char* text) : m_text(text ? text : "") {}

CString::CString(const char* text, int length) {
    // Copies at most `length` bytes but stops earlier at a zero byte. A null text or a length of 0
    // or less leaves the string empty.
    if (text && length > 0) m_text.assign(text, strnlen(text, static_cast<size_t>(length)));
}

CString::CString(char ch, int repeat) {
    if (repeat > 0) m_text.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(const char* text) {
    // Null empties the string. Otherwise the pointer is tested against this string's own storage;
    // std::less is used because a plain < between unrelated pointers has no specified result.
    if (!text) {
        m_text.clear();
    } else if (const std::less<const char*> before; before(text, m_text.data()) ||
               before(m_text.data() + m_text.size(), text)) {
        m_text.assign(text);  // in the room the string already has
    } else if (text != m_text.c_str()) {
        // The copy is complete before the old bytes are released. Assigning from two bytes into
        // "abcdef" gives "cdef"; a pointer to the very start changes nothing and skips this
        // branch.
        m_text = std::string(text);  // points into this string
    }
    return *this;
}

CString& CString::operator=(char ch) {
    m_text.assign(1, ch);
    return *this;
}

// Yields a zero byte for an index outside the text; the position just past the end counts as
// outside.
char CString::GetAt(int index) const {
    return (index >= 0 && index < GetLength()) ? m_text[static_cast<size_t>(index)] : '\0';
}

void CString::SetAt(int index, char ch) {
    if (index >= 0 && index < GetLength()) m_text[static_cast<size_t>(index)] = ch;
}

CString& CString::operator+=(const CString& text) {
    m_text += text.m_text;
    return *this;
}

CString& CString::operator+=(const char* text) {
    // The temporary copy lets `text` point into this string, whose storage may move as it grows.
    // Null adds nothing.
    if (text) m_text += std::string(text);
    return *this;
}

CString& CString::operator+=(char ch) {
    m_text += ch;
    return *this;
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString& a, const char* b) {
    CString r(a);
    r += b;
    return r;
}

// A null `a` counts as empty, because the constructor turns it into "".
CString operator+(const char* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString& a, char b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(char a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

int CString::Compare(const char* text) const { return CompareUnits(m_text.c_str(), text, false); }

int CString::CompareNoCase(const char* text) const { return CompareUnits(m_text.c_str(), text, true); }

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Builds the result in a separate string and stores it last, so arguments may point into this
// string, as when it is formatted into itself with "%s". A null format gives an empty string.
void CString::FormatV(const char* format, va_list args) {
    std::string out;
    if (format) {
        va_list copy;
        // FormatInto uses up the copy, leaving the caller's list where it was.
        va_copy(copy, args);
        FormatInto(out, format, copy);
        va_end(copy);
    }
    // A zero byte (from "%c") ends the text, as it does for any C string.
    out.resize(strnlen(out.c_str(), out.size()));
    m_text = std::move(out);
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

// Asks for the full length and relies on the other overload to cut it to what remains.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    // `first` is clamped before `count`, whose upper limit depends on it. On "Hello", Mid(3, 10)
    // becomes first 3, count 2 and returns "lo". Positions are bytes, so a cut can split a
    // double-byte character.
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    CString r;
    r.m_text = m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
    return r;
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    CString r;
    r.m_text = m_text.substr(m_text.size() - static_cast<size_t>(count));
    return r;
}

// Returns the byte index of the first single-byte match at or after `start`, or -1. `start` is
// taken as the beginning of a character; one that lands on a trail byte can throw the stepping
// off.
int CString::Find(char ch, int start) const {
    if (ch == '\0') return -1;
    const size_t len = m_text.size();
    for (size_t i = static_cast<size_t>(std::max(start, 0)); i < len;) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        if (cl == 1 && m_text[i] == ch) return static_cast<int>(i);
        i += cl;
    }
    return -1;
}

int CString::Find(const char* sub, int start) const {
    if (!sub) return -1;
    const size_t len = m_text.size(), n = std::strlen(sub);
    // The bound i <= len keeps the subtraction below from wrapping when `start` lies past the end.
    // Position len itself is allowed so that an empty `sub` can match there: Find("", 3) on "abc"
    // returns 3.
    for (size_t i = static_cast<size_t>(std::max(start, 0)); i <= len;) {
        if (len - i < n) break;
        if (m_text.compare(i, n, sub) == 0) return static_cast<int>(i);
        if (i == len) break;
        i += CharLen(m_text.c_str(), i, len);
    }
    return -1;
}

int CString::ReverseFind(char ch) const {
    if (ch == '\0') return -1;
    int found = -1;
    const size_t len = m_text.size();
    // Scans forward and remembers the latest match, since going backward could not tell a trail
    // byte from a single-byte character.
    for (size_t i = 0; i < len;) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        if (cl == 1 && m_text[i] == ch) found = static_cast<int>(i);
        i += cl;
    }
    return found;
}

int CString::FindOneOf(const char* chars) const {
    if (!chars) return -1;
    const size_t len = m_text.size();
    for (size_t i = 0; i < len;) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        if (InSet(m_text.c_str(), i, cl, chars)) return static_cast<int>(i);
        i += cl;
    }
    return -1;
}

void CString::TrimLeft() { TrimLeft(kBlanks); }

void CString::TrimLeft(char target) {
    // A zero target makes an empty set, which the overload below treats as nothing to trim.
    const char set[2] = {target, '\0'};
    TrimLeft(set);
}

void CString::TrimLeft(const char* targets) {
    if (!targets || !*targets) return;
    const size_t len = m_text.size();
    size_t i = 0;
    while (i < len) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        if (!InSet(m_text.c_str(), i, cl, targets)) break;
        i += cl;
    }
    m_text.erase(0, i);
}

void CString::TrimRight() { TrimRight(kBlanks); }

void CString::TrimRight(char target) {
    const char set[2] = {target, '\0'};
    TrimRight(set);
}

void CString::TrimRight(const char* targets) {
    if (!targets || !*targets) return;
    const size_t len = m_text.size();
    // `keep` is the end of the last character outside the set. For "a b " it goes to 1, then 3, so
    // the inner blank stays and the final one is cut; if every character is in the set it stays 0.
    size_t keep = 0;
    for (size_t i = 0; i < len;) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        if (!InSet(m_text.c_str(), i, cl, targets)) keep = i + cl;
        i += cl;
    }
    m_text.resize(keep);
}

void CString::MakeUpper() { MapSingleBytes(m_text, AsciiUpper); }

void CString::MakeLower() { MapSingleBytes(m_text, AsciiLower); }

void CString::MakeReverse() {
    const size_t len = m_text.size();
    std::string out(len, '\0');
    for (size_t i = 0; i < len;) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        // Moves whole characters to the mirrored place with their bytes in order. In "abc", 'a' at
        // 0 goes to 3 - 0 - 1 = 2. Equal lengths on both sides keep `out` at its size.
        out.replace(len - i - cl, cl, m_text, i, cl);
        i += cl;
    }
    m_text = std::move(out);
}

// Grows the string with zero bytes to give writing room but never shrinks it. Until ReleaseBuffer
// is called, GetLength counts that padding too. The pointer lasts only until an operation
// reallocates the text.
char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) m_text.resize(static_cast<size_t>(minLength), '\0');
    return m_text.data();
}

char* CString::GetBufferSetLength(int length) {
    m_text.resize(static_cast<size_t>(std::max(length, 0)), '\0');
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
    // A negative newLength means "up to the first zero byte": after GetBuffer(100) and writing
    // "abc", the length becomes 3. An explicit length is capped at the present size, so releasing
    // cannot extend the text.
    const size_t zero = strnlen(m_text.c_str(), m_text.size());
    const size_t length = newLength < 0 ? zero : std::min(static_cast<size_t>(newLength), m_text.size());
    m_text.resize(length);
}

int CString::Replace(char oldCh, char newCh) {
    if (oldCh == '\0' || oldCh == newCh) return 0;
    int count = 0;
    const size_t len = m_text.size();
    for (size_t i = 0; i < len;) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        if (cl == 1 && m_text[i] == oldCh) {
            m_text[i] = newCh;
            ++count;
        }
        i += cl;
    }
    return count;
}

int CString::Replace(const char* oldText, const char* newText) {
    if (!oldText || !*oldText) return 0;
    // A null newText acts as an empty one, so matches are deleted.
    const std::string from(oldText), to(newText ? newText : "");
    std::string out;
    int count = 0;
    const size_t len = m_text.size();
    for (size_t i = 0; i < len;) {
        // Matches are tried only where a character starts. After a match the scan jumps past it
        // and does not look at the inserted text: "aaa" with "aa" replaced by "b" gives "ba" and a
        // count of 1.
        if (m_text.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
            ++count;
            continue;
        }
        const size_t cl = CharLen(m_text.c_str(), i, len);
        out.append(m_text, i, cl);
        i += cl;
    }
    if (count) m_text = std::move(out);
    return count;
}

int CString::Remove(char ch) {
    if (ch == '\0') return 0;
    std::string out;
    int count = 0;
    const size_t len = m_text.size();
    for (size_t i = 0; i < len;) {
        const size_t cl = CharLen(m_text.c_str(), i, len);
        if (cl == 1 && m_text[i] == ch) {
            ++count;
        } else {
            out.append(m_text, i, cl);
        }
        i += cl;
    }
    m_text = std::move(out);
    return count;
}

int CString::Insert(int index, char ch) {
    // A zero `ch` makes an empty text, so nothing is inserted and the present length is returned.
    const char text[2] = {ch, '\0'};
    return Insert(index, text);
}

int CString::Insert(int index, const char* text) {
    if (text && *text) {
        index = std::clamp(index, 0, GetLength());
        // Inserting from a copy allows `text` to point into this string. The index was clamped, so
        // a negative one inserts at the front and one past the end appends.
        m_text.insert(static_cast<size_t>(index), std::string(text));
    }
    return GetLength();
}

int CString::Delete(int index, int count) {
    // A negative index moves to 0 without reducing `count`: Delete(-2, 3) on "hello" removes three
    // bytes and leaves "lo".
    index = std::max(index, 0);
    if (count > 0 && index < GetLength()) {
        m_text.erase(static_cast<size_t>(index), static_cast<size_t>(std::min(count, GetLength() - index)));
    }
    return GetLength();
}

// These operators compare with case and treat a null pointer as equal to an empty string. With the
// pointer on the left, the operands are swapped, so the ordering tests are mirrored: a < b is
// answered by b.Compare(a) > 0.
bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
bool operator!=(const CString& a, const char* b) { return a.Compare(b) != 0; }
bool operator!=(const char* a, const CString& b) { return b.Compare(a) != 0; }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
bool operator<(const CString& a, const char* b) { return a.Compare(b) < 0; }
bool operator<(const char* a, const CString& b) { return b.Compare(a) > 0; }
bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
bool operator>(const CString& a, const char* b) { return a.Compare(b) > 0; }
bool operator>(const char* a, const CString& b) { return b.Compare(a) < 0; }
bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
bool operator<=(const CString& a, const char* b) { return a.Compare(b) <= 0; }
bool operator<=(const char* a, const CString& b) { return b.Compare(a) >= 0; }
bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
bool operator>=(const CString& a, const char* b) { return a.Compare(b) >= 0; }
bool operator>=(const char* a, const CString& b) { return b.Compare(a) <= 0; }
