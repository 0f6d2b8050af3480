// The device escape syntax of text fields.
#include <new>
#include <string>
#include <string_view>

#include "internal.h"
#include "qsutil/fields.h"
#include "qsutil/sjis.h"

namespace {

using qsutil::Guarded;
using qsutil::Trace;
using qsutil::View;

// The low-memory line of these conversions (the name is the one the log
// has always shown).
constexpr char kLowMemory[] = "ApplyDoubleToSingleConversion().  Low memory\n";

constexpr char kEscape = '!';
constexpr char kCR = '\r', kLF = '\n';

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The -1 for any other character is also what ends a run of digits in DecodeVEscapes.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of a named escape ("!n"), or -1.
int Named(char c) {
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return -1;
    }
}

}  // namespace

std::string DecodeVEscapes(std::string_view in, int flag) {
    std::string out;
    // The output at most doubles: with flag 1 each CR may gain an LF, and no escape is longer
    // decoded than written.
    out.reserve(in.size() * 2 + 1);
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        const char c = in[i];
        if (c == kCR) {
            out += kCR;
            // The device ends a line with a lone CR; a CR LF is already a line end.
            if (flag == 1 && (i + 1 >= n || in[i + 1] != kLF)) out += kLF;
            ++i;
            continue;
        }
        if (c != kEscape) {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= n) {  // "!" at the end stays
            out += kEscape;
            ++i;
            continue;
        }
        const char next = in[i + 1];
        // These four stand for themselves after "!". The sets tested in this chain do not overlap:
        // 'x' is no named escape, and no octal digit is one either.
        if (next == '!' || next == '"' || next == ',' || next == ':') {
            out += next;
            i += 2;
        } else if (const int named = Named(next); named >= 0) {
            out += static_cast<char>(named);
            i += 2;
        } else if (next == 'x' || next == 'X') {
            // At most two hex digits are taken: "!x41B" gives 0x41, 'A', and the 'B' is then read
            // as plain text. With no digit after it, as in "!xZ", the "!x" yields nothing and the
            // 'Z' stays.
            i += 2;
            int value = 0, digits = 0;
            while (digits < 2 && i < n && HexValue(in[i]) >= 0) {
                value = value * 16 + HexValue(in[i]);
                ++digits;
                ++i;
            }
            if (digits > 0) out += static_cast<char>(value);
        } else if (IsOctal(next)) {
            // Only the "!" is skipped, because the character after it is already the first digit.
            // "!101" gives 1*64 + 0*8 + 1 = 65, 'A'.
            ++i;
            int value = 0, digits = 0;
            while (digits < 3 && i < n && IsOctal(in[i])) {
                value = value * 8 + (in[i] - '0');
                ++digits;
                ++i;
            }
            // Three octal digits can exceed a byte: "!777" is 511, and the mask keeps 255.
            out += static_cast<char>(value & 0xFF);
        } else {
            ++i;  // the "!" is dropped; the character is read as it stands
        }
    }
    return out;
}

// The counterpart of DecodeVEscapes. With flag 1 a CR LF is written as a lone CR and counted in
// pairs; decoding with flag 1 puts the LF back.
std::string EncodeVEscapes(std::string_view in, int flag, win::UINT& pairs) {
    pairs = 0;
    std::string out;
    // The longest replacement, "!000", has four characters.
    out.reserve(in.size() * 4 + 1);
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        switch (c) {
        // All three digits are written so that a digit following in the text is not drawn into the
        // number: a zero byte and '7' become "!0007", which decodes to the same two bytes.
        case '\0': out += "!000"; break;
        case 7: out += "!a"; break;
        case 8: out += "!b"; break;
        case 10: out += "!n"; break;
        case 11: out += "!v"; break;
        case 12: out += "!f"; break;
        case '!': out += "!!"; break;
        case '"': out += "!\""; break;
        case kCR:
            if (flag == 1) {
                out += kCR;
                if (i + 1 < in.size() && in[i + 1] == kLF) {
                    // Steps over the LF, which would otherwise come out as "!n" on the next pass.
                    ++i;
                    ++pairs;
                }
            } else {
                out += "!r";
            }
            break;
        default: out += c; break;
        }
    }
    return out;
}

int ReplaceVEscSequence(const char* text, CString& out, int flag) {
    try {
        const std::string decoded = DecodeVEscapes(View(text), flag);
        // The length is passed explicitly here and at the release, since decoded text may hold
        // zero bytes. Decoding is finished before out is touched, so running out of memory there
        // leaves it as it was.
        char* buffer = out.GetBufferSetLength(static_cast<int>(decoded.size()));
        decoded.copy(buffer, decoded.size());
        out.ReleaseBuffer(static_cast<int>(decoded.size()));
    } catch (const std::bad_alloc&) {
        Trace(kLowMemory);
        Trace("ApplyDoubleToSingleConversion().  Could not convert data.\n");
        return 0;
    }
    return 1;
}

// On success the buffer belongs to the caller, who returns it through FreeQuenString. Until then
// *out is null and length 0, also after a failure.
int ReplaceVEscSequence(const char* text, char** out, int& length, int flag) {
    if (!out) return 0;
    *out = nullptr;
    length = 0;
    const std::string_view in = View(text);
    // Empty input succeeds without a buffer, so a caller must expect null together with 1.
    if (in.empty()) return 1;
    return Guarded(kLowMemory, [&] {
        const std::string decoded = DecodeVEscapes(in, flag);
        char* buffer = nullptr;
        // AllocQuenString adds a zeroed byte beyond the requested size, so the copy below ends up
        // terminated without writing a terminator.
        if (AllocQuenString(buffer, static_cast<int>(decoded.size())) != RRET_SUCCESS || !buffer) {
            Trace(kLowMemory);
            return 0;
        }
        decoded.copy(buffer, decoded.size());
        *out = buffer;
        length = static_cast<int>(decoded.size());
        return 1;
    });
}

int AttachVEscSequence(const char* text, CString& out, int flag, win::UINT& pairs) {
    return Guarded(kLowMemory, [&] {
        // Going through c_str() loses nothing, because zero bytes have already become "!000".
        out = EncodeVEscapes(View(text), flag, pairs).c_str();
        return 1;
    });
}

int AttachVEscSequence(char* text, int length, CString& out, int flag, win::UINT& pairs) {
    // The explicit length lets the text hold zero bytes. A null text or a length of zero or less
    // is encoded as empty text.
    const std::string_view in = text && length > 0 ? std::string_view(text, static_cast<size_t>(length)) : std::string_view();
    return Guarded(kLowMemory, [&] {
        out = EncodeVEscapes(in, flag, pairs).c_str();
        return 1;
    });
}
