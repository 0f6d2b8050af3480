/*
 * Turns raw vCard property values into UTF-8 and text into the forms a card holds. Decode first
 * undoes the transfer encoding, then the character set, and leaves backslash escapes in its
 * result. Text resolves those escapes for a single value, while Components must split a structured
 * value before resolving them, or an escaped semicolon would look like a separator. Escape and
 * JoinComponents go the other way. The functions share no state, and Decode reports failure
 * through its return value and a reason.
 */
#include "vcard.h"

#include <cctype>
#include <string>

#include "win/codepage.h"

namespace organiser::vcard {
std::string Upper(std::string_view s) {
    std::string out(s);
    // The cast matters because std::toupper is undefined for negative values, which bytes above
    // 0x7F are where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool DecodeQuotedPrintable(std::string_view in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out->push_back(in[i]);
            continue;
        }
        // An "=" needs two characters after it within the input; "=4" at the end fails, and so
        // does "=" before a line break, as a break is no hex digit.
        if (i + 2 >= in.size()) return false;
        const int hi = Hex(in[i + 1]), lo = Hex(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

bool DecodeBase64(std::string_view in, std::string* out) {
    out->clear();
    unsigned bits = 0;
    int count = 0;
    size_t padding = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { ++padding; continue; }
        else if (c == ' ' || c == '\t') continue;
        else return false;
        // Once padding has begun, only more "=" or blanks may follow.
        if (padding) return false;
        // Each symbol adds six bits and a byte leaves once eight are waiting. "QQ==" gives 16
        // twice: bits is 1040, count 12 drops to 4, and 1040 >> 4 is 65, "A". The four bits left
        // over are ignored, and older bits shifted off the top have already been output.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return padding <= 2;
}


// Bytes in a named character set to UTF-8; false for a set it does not
// know or bytes that are not valid in it.
bool ToUtf8(std::string_view bytes, std::string_view charset, std::string* out) {
    const std::string cs = Upper(charset);
    if (cs.empty() || cs == "UTF-8" || cs == "US-ASCII") {
        if (!ValidUtf8(bytes)) return false;
        out->assign(bytes);
        return true;
    }
    win::UINT cp = 0;
    if (cs == "ISO-8859-1" || cs == "WINDOWS-1252" || cs == "LATIN1") cp = 1252;
    if (cs == "SHIFT_JIS" || cs == "SHIFT-JIS" || cs == "SJIS" || cs == "WINDOWS-31J" || cs == "CP932") cp = 932;
    if (cp == 0) return false;
    // The conversion returns 0 for zero length, which the check below would take for invalid
    // bytes.
    if (bytes.empty()) {
        out->clear();
        return true;
    }
    // The first call both measures and validates; the second can then fill a buffer of exactly
    // that size.
    const int n = win::MultiByteToWideChar(cp, win::MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, 0);
    if (n <= 0) return false;
    std::u16string wide(static_cast<size_t>(n), u'\0');
    win::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    *out = plat::FromWide(wide, win::CP_UTF8);
    return true;
}

// The value's bytes in UTF-8 with 2.1 line breaks given the 3.0 escape.
std::string EscapedBreaks(const std::string& text) {
    std::string escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            escaped += "\\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            escaped += "\\n";
        } else {
            escaped.push_back(text[i]);
        }
    }
    return escaped;
}

}  // namespace

bool ValidUtf8(std::string_view s) {
    return s.empty() || win::MultiByteToWideChar(win::CP_UTF8, win::MB_ERR_INVALID_CHARS, s.data(),
                                                 static_cast<int>(s.size()), nullptr, 0) > 0;
}

// The encoding name is matched exactly, so it must arrive in upper case, whereas the character set
// may be in any case. On failure why completes a sentence about the value, and characters, if
// given, is true only when the character set step failed.
bool Decode(std::string_view raw, const Encoded& how, std::string* utf8, bool* binary, std::string* why,
            bool* characters) {
    *binary = false;
    if (characters) *characters = false;
    std::string bytes;
    if (how.encoding == "QUOTED-PRINTABLE") {
        if (!DecodeQuotedPrintable(raw, &bytes)) {
            *why = "has a broken quoted-printable value";
            return false;
        }
    } else if (how.encoding == "B" || how.encoding == "BASE64") {
        if (!DecodeBase64(raw, &bytes)) {
            *why = "has a broken base64 value";
            return false;
        }
        *binary = true;
        // Base64 is decoded only to check it: the caller gets the encoded text back, with binary
        // set.
        utf8->assign(raw);
        return true;
    } else {
        bytes.assign(raw);
    }
    if (!ToUtf8(bytes, how.charset, utf8)) {
        if (characters) *characters = true;
        *why = how.charset.empty() ? "is not valid UTF-8" : "is not valid in its character set " + how.charset;
        return false;
    }
    // A quoted-printable value holds its line breaks as they are.
    if (how.encoding == "QUOTED-PRINTABLE") *utf8 = EscapedBreaks(*utf8);
    return true;
}

std::string QuotedPrintable(std::string_view bytes) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // Works on bytes, so a UTF-8 "é" becomes "=C3=A9" and a line break "=0D=0A" or "=0A". The
        // result is one unbroken line.
        if (c == '=' || c < 0x20 || c >= 0x7F) {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Finds which line break a quoted-printable value uses, judged by its first one; empty when it has
// none or does not decode.
std::string QuotedBreak(std::string_view raw) {
    std::string bytes;
    if (!DecodeQuotedPrintable(raw, &bytes)) return {};
    const size_t at = bytes.find_first_of("\r\n");
    if (at == std::string::npos) return {};
    if (bytes[at] == '\n') return "\n";
    return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? "\r\n" : "\r";
}

std::string Text(std::string_view escaped) {
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        // Any escaped character other than n or N stands for itself, so "\;" gives ";". A lone
        // backslash at the end is kept.
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            const char next = escaped[++i];
            out.push_back(next == 'n' || next == 'N' ? '\n' : next);
            continue;
        }
        out.push_back(escaped[i]);
    }
    return out;
}

std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\n': out += "\\n"; break;
        // Dropping CR makes a CR LF pair a single "\n" escape.
        case '\r': break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> Components(std::string_view value) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs one step past the last character so that the final part, which no semicolon ends, is
    // added too; an empty value gives one empty part.
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '\\') {
            // Skips the escaped character so it cannot split: "a\;b;c" gives "a;b" and "c".
            ++i;
            continue;
        }
        if (i == value.size() || value[i] == ';') {
            parts.push_back(Text(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

std::string JoinComponents(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ";";
        out += Escape(parts[i]);
    }
    return out;
}

}  // namespace organiser::vcard
