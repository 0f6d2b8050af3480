/*
 * Converts text between byte code pages and UTF-16 for code pages 932, 1252 and UTF-8, and from
 * there to the character set of the console. Calls first resolve the code page, where CP_ACP
 * becomes the page from the machine settings. DecodeInto or EncodeInto then walks the text
 * character by character and hands the result to a Sink, which either counts or writes within a
 * limit. The two table pages are built on first use and then shared read-only by the threads,
 * while UTF-8 is computed directly. The plat functions run the same loops twice, first to measure
 * and then to fill a string of that size.
 */
#include "win/codepage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/root.h"
#include "win/errors.h"

namespace win {
namespace {

// Zero can mark an empty entry because NUL is handled apart: singleDefined covers it in decoding,
// and EncodeInto writes it without consulting the table.
constexpr char16_t kNoChar = 0;           // table entry without a character
constexpr char16_t kReplacement = 0xFFFD;  // UTF-8's replacement character
constexpr char16_t kDefault932 = 0x30FB;   // 932's default character

// The gap from 0xA0 to 0xDF is left to single bytes, among them the half-width katakana.
bool IsLead932(BYTE b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Trail bytes overlap ASCII letters and the lead range, so a byte can be classified only by
// scanning from a known character start.
bool IsTrail932(BYTE b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// One single- or double-byte code page as two tables: bytes to UTF-16 and
// UTF-16 to bytes. Both are filled once from the C library's converters;
// only mappings that come back unchanged are kept in the encoding table, so
// that no character is ever replaced by a look-alike.
struct CodePageTables {
    char16_t single[256] = {};
    // Tells a byte that stands for U+0000 from one without a character, since both have 0 in
    // single.
    bool singleDefined[256] = {};
    std::vector<char16_t> pairs;     // (lead - 0x80) * 0xC0 + (trail - 0x40)
    std::vector<uint16_t> encoding;  // per UTF-16 unit: byte, or lead << 8 | trail; 0 = none

    // The bytes must have passed IsLead932 and IsTrail932, or the index could fall outside the
    // table. For 0x82 0xA0 it is 2 * 192 + 96 = 480; the highest pair, 0xFC 0xFC, gives 23996 of
    // 24576 entries.
    char16_t Pair(BYTE lead, BYTE trail) const {
        return pairs.empty() ? kNoChar : pairs[(lead - 0x80) * 0xC0 + (trail - 0x40)];
    }
};

// Converts one short byte sequence with iconv; the single UTF-16 unit it
// gives, or kNoChar.
char16_t DecodeWithIconv(iconv_t cd, const char* bytes, size_t len) {
    // Room for one double-byte character, so len must be 1 or 2.
    char in[2];
    std::memcpy(in, bytes, len);
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = len, outLeft = sizeof out;
    // Puts the shared descriptor back into its initial state, so that a failed earlier sequence
    // cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return kNoChar;
    // Exactly two bytes are one UTF-16 unit; a sequence that gives several units does not fit a
    // table entry.
    if (sizeof out - outLeft != 2) return kNoChar;
    // The descriptor writes UTF-16LE, so the low byte comes first: 0x42 0x30 becomes 0x3042.
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
}

// Needs the finished decoding tables of t, because a candidate encoding is accepted only if those
// tables lead back to the same character.
void FillEncoding(CodePageTables& t, const char* name) {
    // One entry for each 16-bit value, so look-ups need no range check.
    t.encoding.assign(0x10000, 0);
    iconv_t cd = iconv_open(name, "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (unsigned c = 1; c < 0x10000; ++c) {
        // Surrogates are halves of a character and have no encoding of their own.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        char out[4];
        char* inPtr = in;
        char* outPtr = out;
        size_t inLeft = 2, outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) continue;
        const size_t n = sizeof out - outLeft;
        const BYTE b0 = static_cast<BYTE>(out[0]);
        // An approximate conversion fails here: its byte decodes to a different character than c.
        if (n == 1 && t.singleDefined[b0] && t.single[b0] == c) {
            t.encoding[c] = b0;
        } else if (n == 2 && !t.pairs.empty() && IsLead932(b0) && IsTrail932(static_cast<BYTE>(out[1])) &&
                   t.Pair(b0, static_cast<BYTE>(out[1])) == c) {
            t.encoding[c] = static_cast<uint16_t>(b0 << 8 | static_cast<BYTE>(out[1]));
        }
    }
    iconv_close(cd);
    // Characters the converter has no encoding for but the decoding table
    // holds (the bytes Windows maps on its own) round-trip as well.
    for (unsigned b = 1; b < 256; ++b)
        if (t.singleDefined[b] && t.single[b] != kNoChar && t.encoding[t.single[b]] == 0) t.encoding[t.single[b]] = b;
}

// Built once under call_once, so that threads asking at the same time wait for complete tables;
// afterwards they are only read.
const CodePageTables& Tables932() {
    static CodePageTables t;
    static std::once_flag once;
    std::call_once(once, [] {
        iconv_t cd = iconv_open("UTF-16LE", "CP932");
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            for (unsigned b = 0; b < 256; ++b) {
                // Lead bytes stay undefined as single bytes; DecodeCodePage tests for them before
                // it looks at singleDefined.
                if (IsLead932(static_cast<BYTE>(b))) continue;
                const char byte = static_cast<char>(b);
                // DecodeWithIconv would return 0 for the NUL byte, which reads as "no character",
                // so NUL is entered by hand.
                const char16_t c = b == 0 ? 0 : DecodeWithIconv(cd, &byte, 1);
                if (b == 0 || c != kNoChar) {
                    t.single[b] = c;
                    t.singleDefined[b] = true;
                }
            }
            // Allocated only when the converter exists. Otherwise pairs stays empty and Pair
            // answers kNoChar.
            t.pairs.assign(0x80 * 0xC0, kNoChar);
            for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
                if (!IsLead932(static_cast<BYTE>(lead))) continue;
                for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                    if (!IsTrail932(static_cast<BYTE>(trail))) continue;
                    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                    t.pairs[(lead - 0x80) * 0xC0 + (trail - 0x40)] = DecodeWithIconv(cd, pair, 2);
                }
            }
            iconv_close(cd);
        } else {
            // Without a converter, decoding still covers ASCII.
            for (unsigned b = 0; b < 0x80; ++b) {
                t.single[b] = static_cast<char16_t>(b);
                t.singleDefined[b] = true;
            }
        }
        // Single bytes that Windows maps although the standard table does not.
        const struct {
            BYTE b;
            char16_t c;
        } extras[] = {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
        for (const auto& e : extras) {
            // A mapping that the converter supplied takes precedence over the extra one.
            if (t.singleDefined[e.b]) continue;
            t.single[e.b] = e.c;
            t.singleDefined[e.b] = true;
        }
        // Comes last, since it checks against single and pairs and also picks up the extras.
        FillEncoding(t, "CP932");
    });
    return t;
}

// Every byte ends up defined here, so decoding code page 1252 does not meet an invalid byte.
const CodePageTables& Tables1252() {
    static CodePageTables t;
    static std::once_flag once;
    std::call_once(once, [] {
        iconv_t cd = iconv_open("UTF-16LE", "CP1252");
        for (unsigned b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            char16_t c = kNoChar;
            if (b != 0 && cd != reinterpret_cast<iconv_t>(-1)) c = DecodeWithIconv(cd, &byte, 1);
            // The five bytes the code page leaves open map to the control
            // characters of the same number, as on Windows.
            t.single[b] = c != kNoChar ? c : static_cast<char16_t>(b);
            t.singleDefined[b] = true;
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        t.encoding.assign(0x10000, 0);
        // Inverts the decoding table directly. Byte 0 is left out because an entry of 0 means "no
        // encoding".
        for (unsigned b = 1; b < 256; ++b) t.encoding[t.single[b]] = static_cast<uint16_t>(b);
    });
    return t;
}

// The code page a call names, or 0 when it is not one of ours.
UINT ResolveCodePage(UINT cp) {
    // Callers go on with the resolved number, so the code behind them does not have to deal with
    // CP_ACP.
    if (cp == CP_ACP) return GetACP();
    if (cp == 932 || cp == 1252 || cp == CP_UTF8) return cp;
    return 0;
}

// Reads one character unit of UTF-8 at s[0..len): its code point (or -1
// when the bytes are no valid character) and the bytes it takes. An invalid
// sequence takes its longest valid-looking start, at least one byte.
struct Unit {
    // Signed, so that -1 can stand for an invalid sequence beside all code points.
    long code;
    size_t length;
};

// Needs at least one byte. E3 81 82 collects 0x3, then 0xC1, then 0x3042 and returns length 3. E3
// 81 41 stops at the third byte and returns -1 with length 2, so that 41 is read again as a
// character of its own.
Unit DecodeUtf8(const unsigned char* s, size_t len) {
    const unsigned char b0 = s[0];
    if (b0 < 0x80) return {b0, 1};
    size_t need;
    long code;
    // The range allowed for the next byte. Some first bytes narrow it for the second byte, which
    // rules out bad sequences before they are combined.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        code = b0 & 0x0F;
        // A smaller second byte would be an overlong form of a character below U+0800.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        code = b0 & 0x07;
        // A smaller second byte would be an overlong form of a character below U+10000.
        if (b0 == 0xF0) lo = 0x90;
        // Keeps the result at or below U+10FFFF, the end of Unicode.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes, 0xC0, 0xC1 and bytes from 0xF5 up cannot start a character.
        return {-1, 1};
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        // The text ends inside the character; i is the number of bytes that were still there.
        if (i >= len) return {-1, i};
        const unsigned char b = s[i];
        if (b < lo || b > hi) return {-1, i};
        // The narrowed range applied to the second byte; later ones may be any continuation byte.
        lo = 0x80;
        hi = 0xBF;
        code = (code << 6) | (b & 0x3F);
    }
    return {code, i};
}

// Needs a resolved code page and at least one byte. The returned length is at least 1, which keeps
// the callers' loops moving.
Unit DecodeCodePage(UINT cp, const unsigned char* s, size_t len) {
    if (cp == CP_UTF8) return DecodeUtf8(s, len);
    const CodePageTables& t = cp == 932 ? Tables932() : Tables1252();
    const BYTE b0 = s[0];
    if (cp == 932 && IsLead932(b0)) {
        if (len >= 2 && IsTrail932(s[1])) {
            const char16_t c = t.Pair(b0, s[1]);
            // A well-formed pair without a character is consumed whole, unlike a lead byte with a
            // bad trail.
            return {c == kNoChar ? -1 : static_cast<long>(c), 2};
        }
        // Only the lead byte is consumed, so in 0x81 0x20 the space after it survives as a
        // character.
        return {-1, 1};
    }
    if (!t.singleDefined[b0]) return {-1, 1};
    return {t.single[b0], 1};
}

// Appends bounded output: counts only when capacity is 0, else refuses to
// write past capacity.
template <typename T>
struct Sink {
    T* out;
    size_t capacity;
    size_t count = 0;
    bool overflow = false;

    // Items go in together or not at all, so a surrogate pair or multibyte character is not split
    // at the end of the buffer. After an overflow, count stays at what was written.
    void Put(const T* items, size_t n) {
        if (capacity == 0) {
            count += n;
            return;
        }
        if (count + n > capacity) {
            overflow = true;
            return;
        }
        for (size_t i = 0; i < n; ++i) out[count + i] = items[i];
        count += n;
    }
};

// Decodes code page bytes into the sink; false when flags ask to fail on an
// invalid sequence and one is met.
bool DecodeInto(UINT cp, DWORD flags, const unsigned char* s, size_t len, Sink<char16_t>& sink) {
    const char16_t fallback = cp == 932 ? kDefault932 : kReplacement;
    size_t i = 0;
    while (i < len && !sink.overflow) {
        const Unit u = DecodeCodePage(cp, s + i, len - i);
        i += u.length;
        if (u.code < 0) {
            // Units decoded before the bad sequence are already in the sink at this point.
            if (flags & MB_ERR_INVALID_CHARS) return false;
            sink.Put(&fallback, 1);
        } else if (u.code >= 0x10000) {
            // Splits the code point into surrogates: U+1F600 gives v = 0xF600, hence 0xD83D and
            // 0xDE00.
            const long v = u.code - 0x10000;
            const char16_t pair[2] = {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
            sink.Put(pair, 2);
        } else {
            const char16_t c = static_cast<char16_t>(u.code);
            sink.Put(&c, 1);
        }
    }
    return true;
}

// Encodes wide text into the sink; usedDefault tells whether the default
// character stood in for a character.
void EncodeInto(UINT cp, const char16_t* s, size_t len, std::string_view defaultChar, Sink<char>& sink,
                bool& usedDefault) {
    // A null table selects the UTF-8 branch below.
    const CodePageTables* t = cp == CP_UTF8 ? nullptr : cp == 932 ? &Tables932() : &Tables1252();
    size_t i = 0;
    while (i < len && !sink.overflow) {
        long code = s[i];
        size_t take = 1;
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // The inverse of the split in DecodeInto: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            take = 2;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A surrogate without its partner is no character.
            code = -1;
        }
        i += take;
        if (t == nullptr) {
            // UTF-8 can represent U+FFFD, so a lone surrogate becomes EF BF BD and usedDefault is
            // left alone.
            if (code < 0) code = kReplacement;
            char out[4];
            size_t n;
            if (code < 0x80) {
                out[0] = static_cast<char>(code);
                n = 1;
            } else if (code < 0x800) {
                out[0] = static_cast<char>(0xC0 | (code >> 6));
                out[1] = static_cast<char>(0x80 | (code & 0x3F));
                n = 2;
            } else if (code < 0x10000) {
                out[0] = static_cast<char>(0xE0 | (code >> 12));
                out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out[2] = static_cast<char>(0x80 | (code & 0x3F));
                n = 3;
            } else {
                // U+1F600 comes out as F0 9F 98 80.
                out[0] = static_cast<char>(0xF0 | (code >> 18));
                out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out[3] = static_cast<char>(0x80 | (code & 0x3F));
                n = 4;
            }
            sink.Put(out, n);
            continue;
        }
        // Lone surrogates and characters above U+FFFF skip the table and take the default, once
        // per character even where two units were read.
        const uint16_t enc = (code > 0 && code < 0x10000) ? t->encoding[code] : 0;
        if (code == 0) {
            const char nul = 0;
            sink.Put(&nul, 1);
        } else if (enc == 0) {
            usedDefault = true;
            sink.Put(defaultChar.data(), defaultChar.size());
        } else if (enc > 0xFF) {
            // Double-byte entries start at 0x8140, so a value above 0xFF is sure to hold lead and
            // trail.
            const char pair[2] = {static_cast<char>(enc >> 8), static_cast<char>(enc & 0xFF)};
            sink.Put(pair, 2);
        } else {
            const char b = static_cast<char>(enc);
            sink.Put(&b, 1);
        }
    }
}

std::atomic<uint64_t> g_acpCache{0};  // settings version + 1 in the high half, code page in the low

// An explicit CodePage setting wins; otherwise the locale decides between the two pages.
UINT ComputeACP() {
    const std::string cp = plat::MachineSetting("CodePage");
    if (cp == "932") return 932;
    if (cp == "1252") return 1252;
    return plat::MachineSetting("Locale") == "ja-JP" ? 932 : 1252;
}

}  // namespace

UINT GetACP() {
    // Adding 1 keeps the initial cache value 0 from matching settings version 0. Version 4 with
    // code page 932 is stored as 5 in the high half and 932 in the low half.
    const uint64_t version = static_cast<uint64_t>(plat::MachineSettingsVersion()) + 1;
    const uint64_t cached = g_acpCache.load(std::memory_order_acquire);
    if ((cached >> 32) == version) return static_cast<UINT>(cached & 0xFFFFFFFFu);
    // The version was read before the settings. If they change in between, the result is filed
    // under the old version and the next call computes it again.
    const UINT cp = ComputeACP();
    g_acpCache.store(version << 32 | cp, std::memory_order_release);
    return cp;
}

BOOL IsDBCSLeadByte(BYTE b) { return GetACP() == 932 && IsLead932(b) ? TRUE : FALSE; }

BOOL IsDBCSLeadByteEx(UINT cp, BYTE b) {
    const UINT resolved = ResolveCodePage(cp);
    if (resolved == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return resolved == 932 && IsLead932(b) ? TRUE : FALSE;
}

// With dstLen 0 it returns the needed length and writes nothing. A return of 0 means failure, with
// the reason in the last error; dst may then already hold the beginning of the text.
int MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
    const UINT resolved = ResolveCodePage(cp);
    if (resolved == 0 || src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted and counted too; with an explicit length, dst gets no
    // added terminator.
    const size_t len = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    Sink<char16_t> sink{dst, static_cast<size_t>(dstLen)};
    if (!DecodeInto(resolved, flags, reinterpret_cast<const unsigned char*>(src), len, sink)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (sink.overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(sink.count);
}

int WideCharToMultiByte(UINT cp, DWORD, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar) {
    const UINT resolved = ResolveCodePage(cp);
    if (resolved == 0 || src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr) ||
        (resolved == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t len = 0;
    if (srcLen == -1) {
        while (src[len] != 0) ++len;
        ++len;
    } else {
        len = static_cast<size_t>(srcLen);
    }
    std::string_view fallback = "?";
    if (defaultChar != nullptr)
        fallback = std::string_view(defaultChar, resolved == 932 && IsLead932(static_cast<BYTE>(defaultChar[0])) &&
                                                         IsTrail932(static_cast<BYTE>(defaultChar[1]))
                                                     ? 2
                                                     : 1);
    Sink<char> sink{dst, static_cast<size_t>(dstLen)};
    bool used = false;
    EncodeInto(resolved, src, len, fallback, sink, used);
    // Set even when the buffer was too small, and then it covers just the part that was read.
    if (usedDefaultChar != nullptr) *usedDefaultChar = used ? TRUE : FALSE;
    if (sink.overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(sink.count);
}

}  // namespace win

namespace plat {

// Flags are 0, so invalid bytes become the fallback character and decoding cannot fail. An
// unsupported code page gives an empty string, the same as empty input.
std::u16string ToWide(std::string_view text, win::UINT cp) {
    const win::UINT resolved = win::ResolveCodePage(cp);
    if (resolved == 0 || text.empty()) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    win::Sink<char16_t> counter{nullptr, 0};
    win::DecodeInto(resolved, 0, bytes, text.size(), counter);
    std::u16string out(counter.count, u'\0');
    win::Sink<char16_t> sink{out.data(), out.size()};
    win::DecodeInto(resolved, 0, bytes, text.size(), sink);
    return out;
}

// Both passes must use the same default character, or the measured size would not match what is
// written.
std::string FromWide(std::u16string_view text, win::UINT cp) {
    const win::UINT resolved = win::ResolveCodePage(cp);
    if (resolved == 0 || text.empty()) return {};
    bool used = false;
    win::Sink<char> counter{nullptr, 0};
    win::EncodeInto(resolved, text.data(), text.size(), "?", counter, used);
    std::string out(counter.count, '\0');
    win::Sink<char> sink{out.data(), out.size()};
    win::EncodeInto(resolved, text.data(), text.size(), "?", sink, used);
    return out;
}

// Goes by way of UTF-16, so bytes without a character arrive as the fallback character in UTF-8.
std::string AcpToUtf8(std::string_view acpText) { return FromWide(ToWide(acpText), win::CP_UTF8); }

std::string Utf8ToAcp(std::string_view utf8Text) { return FromWide(ToWide(utf8Text, win::CP_UTF8), win::CP_ACP); }

namespace {

// The character set of the environment's locale, as iconv names it.
std::string ConsoleCharset() {
    // The first variable that is set and not empty decides, in the C library's own order of
    // precedence.
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(variable); v && *v) {
            name = v;
            break;
        }
    std::string charset;
    if (!name) return "UTF-8";
    // A separate locale object answers the question without changing the locale of the process.
    if (locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {
        charset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    } else {
        // A locale this machine does not have still names its set.
        const std::string_view n = name;
        if (const size_t dot = n.find('.'); dot != std::string_view::npos)
            charset = n.substr(dot + 1, n.find('@', dot) == std::string_view::npos ? std::string_view::npos
                                                                                    : n.find('@', dot) - dot - 1);
    }
    // The C locale's ASCII is no choice of the user's.
    if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII") return "UTF-8";
    return charset;
}

// Accepts spellings such as "utf-8", "UTF_8" and "utf8".
bool IsUtf8Name(const std::string& charset) {
    std::string upper;
    for (char c : charset)
        if (c != '-' && c != '_') upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return upper == "UTF8";
}

}  // namespace

// Falls back to the UTF-8 text when iconv does not know the character set.
std::string ConsoleText(std::string_view acpText) {
    const std::string utf8 = AcpToUtf8(acpText);
    const std::string charset = ConsoleCharset();
    if (IsUtf8Name(charset)) return utf8;
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    std::string out;
    char buffer[256];
    const char* in = utf8.data();
    size_t left = utf8.size();
    while (left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        char* from = const_cast<char*>(in);
        // Advances from and left past what was converted, also when it stops early, so the output
        // is saved before the result is judged.
        const size_t done = iconv(cd, &from, &left, &to, &room);
        // Kept at once, because the append below may change errno.
        const int error = errno;
        out.append(buffer, static_cast<size_t>(to - buffer));
        in = from;
        // E2BIG means only that the buffer is full; it has just been emptied, so conversion goes
        // on from the same place.
        if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
        // A character the set lacks (or a broken sequence) shows as "?".
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.push_back('?');
        const auto* at = reinterpret_cast<const unsigned char*>(in);
        // Skips one whole UTF-8 character, so a three-byte character shows as one "?" and not
        // three.
        const size_t skip = std::min(left, std::max<size_t>(1, win::DecodeUtf8(at, left).length));
        in += skip;
        left -= skip;
    }
    // The shift back to the set's initial state, for the sets that have one.
    char* to = buffer;
    // The full buffer is free again, since its contents were appended in the loop.
    size_t room = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &to, &room) != static_cast<size_t>(-1))
        out.append(buffer, static_cast<size_t>(to - buffer));
    iconv_close(cd);
    return out;
}

// Splits text as DecodeCodePage does, so stepping by this length stays on the decoder's
// boundaries. A lead byte without a valid trail counts as 1, and so does any byte under an
// unsupported code page.
size_t CharUnitLength(std::string_view text, win::UINT cp) {
    if (text.empty()) return 0;
    const win::UINT resolved = win::ResolveCodePage(cp);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (resolved == 932)
        return win::IsLead932(bytes[0]) && text.size() >= 2 && win::IsTrail932(bytes[1]) ? 2 : 1;
    if (resolved == win::CP_UTF8) return win::DecodeUtf8(bytes, text.size()).length;
    return 1;
}

}  // namespace plat
