// Mail header encodings of Shift-JIS text.
#include "qsutil/mailtext.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "internal.h"
#include "qsutil/sjis.h"

namespace {

using qsutil::Guarded;
using qsutil::Trace;
using qsutil::View;

constexpr std::string_view kToJis = "\x1B$B";
constexpr std::string_view kToAscii = "\x1B(B";
constexpr std::string_view kWordStart = "=?ISO-2022-JP?B?";
constexpr std::string_view kWordEnd = "?=";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

unsigned char At(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

// Leads of the characters that have a JIS form.
bool IsLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA); }
bool IsTrail(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Whether a character with a JIS form starts at i: a lead and a trail byte.
// A lead byte followed by anything else is no character and passes as a
// single byte.
bool JisCharAt(std::string_view text, size_t i) {
    return i + 1 < text.size() && IsLead(At(text, i)) && IsTrail(At(text, i + 1));
}

// The bytes of the character at i that is not a lead by the test above:
// two for a Shift-JIS pair without a JIS form, so that its second byte is
// never taken for a lead, else one.
size_t SingleUnit(std::string_view text, size_t i) {
    const unsigned char b = At(text, i);
    return b >= 0xEB && b <= 0xFC && i + 1 < text.size() && IsTrail(At(text, i + 1)) ? 2 : 1;
}

void Assign(CString& out, std::string_view bytes) { out = std::string(bytes).c_str(); }

// The composite routines report any failure of their own string handling
// as 0: nothing is thrown across the library's boundary.
template <typename Fn>
int Caught(Fn fn) {
    try {
        return fn();
    } catch (...) {
        return 0;
    }
}

std::string FrameRuns(std::string_view in) {
    std::string out;
    size_t i = 0;
    const size_t n = in.size();
    while (n >= 2 && i < n - 1) {
        if (JisCharAt(in, i)) {
            size_t j = i + 2;
            while (JisCharAt(in, j)) j += 2;
            out += kToJis;
            out += in.substr(i, j - i);
            out += kToAscii;
            i = j;
        } else {
            const size_t unit = SingleUnit(in, i);
            out += in.substr(i, unit);
            i += unit;
        }
    }
    if (i < n) out += in.substr(i);
    return out;
}

// Removes the framing; nullopt for a segment that is not closed (what was
// read before it is in partial).
std::optional<std::string> Unframe(std::string_view in, std::string* partial) {
    std::string out;
    while (!in.empty()) {
        const size_t start = in.find(kToJis);
        if (start == std::string_view::npos) {
            out += in;
            break;
        }
        out += in.substr(0, start);
        in.remove_prefix(start + kToJis.size());
        const size_t end = in.find(kToAscii);
        if (end == std::string_view::npos) {
            if (partial) *partial = out;
            return std::nullopt;
        }
        out += in.substr(0, end);
        in.remove_prefix(end + kToAscii.size());
    }
    return out;
}

std::string Base64(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4 + 1);
    for (size_t i = 0; i < in.size(); i += 3) {
        const unsigned b1 = At(in, i);
        const bool has2 = i + 1 < in.size(), has3 = i + 2 < in.size();
        const unsigned b2 = has2 ? At(in, i + 1) : 0, b3 = has3 ? At(in, i + 2) : 0;
        out += kAlphabet[b1 >> 2];
        out += kAlphabet[((b1 & 3) << 4) | (b2 >> 4)];
        out += has2 ? kAlphabet[((b2 & 15) << 2) | (b3 >> 6)] : kPad;
        out += has3 ? kAlphabet[b3 & 63] : kPad;
    }
    return out;
}

int SixBits(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes into out; false at a character outside the alphabet.
bool Unbase64(std::string_view in, std::string& out) {
    size_t i = 0;
    while (i < in.size() && in[i] != kPad) {
        int c[4] = {-1, -1, -1, -1};
        for (int k = 0; k < 4 && i < in.size() && in[i] != kPad; ++k, ++i) {
            c[k] = SixBits(in[i]);
            if (c[k] < 0) return false;
        }
        // A missing character counts as 0 bits.
        const unsigned c1 = static_cast<unsigned>(c[0]), c2 = c[1] < 0 ? 0u : static_cast<unsigned>(c[1]);
        const unsigned c3 = c[2] < 0 ? 0u : static_cast<unsigned>(c[2]), c4 = c[3] < 0 ? 0u : static_cast<unsigned>(c[3]);
        const unsigned char bytes[3] = {
            static_cast<unsigned char>(c1 * 4 + c2 / 16),
            static_cast<unsigned char>((c2 * 16 + c3 / 4) & 0xFF),
            static_cast<unsigned char>(c[2] < 0 ? 0 : (c3 * 64 + c4) & 0xFF),
        };
        for (unsigned char b : bytes) {
            if (b == 0) return true;  // the decoded text ends at its first zero byte
            out += static_cast<char>(b);
        }
    }
    return true;
}

// A double-byte run converted to JIS and framed.
std::string JisSegment(std::string_view run) {
    CString jis;
    ApplySJIStoJIS(std::string(run).c_str(), jis);
    std::string out(kToJis);
    out += jis.GetString();
    out += kToAscii;
    return out;
}

// Walks a Shift-JIS text: single-byte runs go to out unchanged, each
// double-byte run through encode.
template <typename Encode>
void ByRuns(std::string_view in, std::string& out, Encode encode) {
    size_t pos = 0;
    const size_t n = in.size();
    while (pos < n) {
        const size_t start = pos;
        while (pos < n && !JisCharAt(in, pos)) pos += SingleUnit(in, pos);
        out += in.substr(start, pos - start);
        if (pos >= n) break;
        const size_t runStart = pos;
        while (JisCharAt(in, pos)) pos += 2;
        out += encode(in.substr(runStart, pos - runStart));
    }
}

}  // namespace

int ConvertToRFC1468(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Guarded("ApplyRFC1468() in qsUtils.  Low memory.\n", [&] {
        Assign(out, FrameRuns(in));
        return 1;
    });
}

int ConvertFromRFC1468(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Guarded("ConvertFromRFC1468() in qsUtils.  Low memory.\n", [&] {
        std::string partial;
        const std::optional<std::string> plain = Unframe(in, &partial);
        Assign(out, plain ? *plain : partial);
        return plain ? 1 : 0;
    });
}

int EncodeBase64(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Guarded("EncodeBase64() in qsUtils.  Low memory.\n", [&] {
        Assign(out, Base64(in));
        return 1;
    });
}

int DecodeBase64(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Guarded("EncodeBase64() in qsUtils.  Low memory.\n", [&] {
        std::string decoded;
        const bool ok = Unbase64(in, decoded);
        Assign(out, decoded);
        return ok ? 1 : 0;
    });
}

int ConvertToRFC1522(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Guarded("ConvertToRFC1522() in qsUtils.  Low memory.\n", [&] {
        std::string word(kWordStart);
        word += in;
        word += kWordEnd;
        Assign(out, word);
        return 1;
    });
}

int ConvertFromRFC1522(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Guarded("ConvertFromRFC1522() in qsUtils.  Low memory.\n", [&] {
        const size_t marker = in.find("B?");
        if (marker == std::string::npos) return 0;
        const size_t start = marker + 2;
        if (in.size() - start < 2) return 0;
        Assign(out, in.substr(start, in.size() - start - 2));
        return 1;
    });
}

int ConvertAndAttachRFC1468Str(CString& out, const char* text) {
    return Caught([&] {
        const std::string in(View(text));  // text may be out's own
        std::string_view rest = in;
        while (!rest.empty()) {
            const size_t start = rest.find(kToJis);
            if (start == std::string_view::npos) {
                out += std::string(rest).c_str();
                return 1;
            }
            const size_t end = rest.find(kToAscii, start);
            if (end == std::string_view::npos) return 0;
            out += std::string(rest.substr(0, start)).c_str();
            const std::string segment(rest.substr(start, end + kToAscii.size() - start));
            CString jis, sjis;
            if (!ConvertFromRFC1468(segment.c_str(), jis) || !ApplyJIStoSJIS(jis, sjis)) return 0;
            out += sjis;
            rest.remove_prefix(end + kToAscii.size());
        }
        return 1;
    });
}

int DecodeVMailComponent(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Caught([&] {
        std::string_view rest = in;
        while (!rest.empty()) {
            const size_t start = rest.find("=?");
            if (start == std::string_view::npos) {
                out += std::string(rest).c_str();
                return 1;
            }
            const size_t end = rest.find(kWordEnd, start);
            if (end == std::string_view::npos) return 0;
            out += std::string(rest.substr(0, start)).c_str();
            const std::string word(rest.substr(start, end + kWordEnd.size() - start));
            CString encoded, framed;
            if (!ConvertFromRFC1522(word.c_str(), encoded) || !DecodeBase64(encoded, framed) ||
                !ConvertAndAttachRFC1468Str(out, framed))
                return 0;
            rest.remove_prefix(end + kWordEnd.size());
        }
        return 1;
    });
}

int EncodeToVFormat(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Caught([&] {
        std::string result;
        ByRuns(in, result, [](std::string_view run) {
            CString base64, word;
            if (!EncodeBase64(JisSegment(run).c_str(), base64) || !ConvertToRFC1522(base64, word))
                throw std::bad_alloc();  // their only failure
            return std::string(word.GetString());
        });
        Assign(out, result);
        return 1;
    });
}

int EncodeToRFC1468(const char* text, CString& out) {
    const std::string in(View(text));  // text may be out's own
    out.Empty();
    return Caught([&] {
        std::string result;
        ByRuns(in, result, JisSegment);
        Assign(out, result);
        return 1;
    });
}
