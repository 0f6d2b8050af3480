#include "vcard.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "win/codepage.h"

namespace organiser::vcard {
namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool SameText(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// The physical lines of a text, whatever their ends.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

bool IsQuotedPrintable(std::string_view line) {
    const size_t colon = line.find(':');
    const std::string head = Upper(line.substr(0, colon));
    return head.find("QUOTED-PRINTABLE") != std::string::npos;
}

// Logical lines: folded lines joined (a line that starts with a blank
// continues the one before), and quoted-printable soft breaks ("=" at the
// end) joined with the next line.
std::vector<std::pair<std::string, size_t>> Unfold(std::string_view text) {
    std::vector<std::pair<std::string, size_t>> out;  // line and its first physical line number
    const auto lines = Lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty()) {
            out.back().first.append(line.substr(1));
            continue;
        }
        if (line.empty()) continue;
        out.emplace_back(std::string(line), n + 1);
        while (IsQuotedPrintable(out.back().first) && !out.back().first.empty() && out.back().first.back() == '=' &&
               n + 1 < lines.size()) {
            out.back().first.pop_back();
            out.back().first.append(lines[++n]);
        }
    }
    return out;
}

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
        if (padding) return false;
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
    if (bytes.empty()) {
        out->clear();
        return true;
    }
    const int n = win::MultiByteToWideChar(cp, win::MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                           nullptr, 0);
    if (n <= 0) return false;
    std::u16string wide(static_cast<size_t>(n), u'\0');
    win::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    *out = plat::FromWide(wide, win::CP_UTF8);
    return true;
}

// Splits "a;b=c;d" at separators outside double quotes.
std::vector<std::string> SplitParams(std::string_view head) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (char c : head) {
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    parts.push_back(current);
    return parts;
}

// The colon that ends a property's name and parameters: the first one
// outside double quotes.
size_t ValueStart(std::string_view line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) return i;
    }
    return std::string_view::npos;
}

bool ParseLine(const std::string& line, Property* p, std::string* error) {
    const size_t colon = ValueStart(line);
    if (colon == std::string::npos) {
        *error = "is not a property (no \":\")";
        return false;
    }
    std::vector<std::string> head = SplitParams(std::string_view(line).substr(0, colon));
    std::string name = head[0];
    if (const size_t dot = name.find('.'); dot != std::string::npos) {
        p->group = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    if (name.empty()) {
        *error = "is not a property (no name)";
        return false;
    }
    p->name = Upper(name);
    std::string encoding, charset;
    for (size_t i = 1; i < head.size(); ++i) {
        if (head[i].empty()) continue;
        Param param;
        if (const size_t eq = head[i].find('='); eq != std::string::npos) {
            param.name = Upper(head[i].substr(0, eq));
            param.value = head[i].substr(eq + 1);
        } else {
            param.name = "TYPE";
            param.value = head[i];
        }
        param.value.erase(std::remove(param.value.begin(), param.value.end(), '"'), param.value.end());
        if (param.name == "ENCODING") {
            encoding = Upper(param.value);
            continue;  // undone here
        }
        if (param.name == "CHARSET") {
            charset = param.value;
            continue;  // the value becomes UTF-8
        }
        p->params.push_back(std::move(param));
    }
    std::string raw = line.substr(colon + 1), bytes;
    if (encoding == "QUOTED-PRINTABLE") {
        if (!DecodeQuotedPrintable(raw, &bytes)) {
            *error = "has a broken quoted-printable value";
            return false;
        }
    } else if (encoding == "B" || encoding == "BASE64") {
        // Binary data (a photo, a key) stays in its transfer form.
        if (!DecodeBase64(raw, &bytes)) {
            *error = "has a broken base64 value";
            return false;
        }
        p->params.push_back({"ENCODING", "b"});
        p->value = raw;
        return true;
    } else {
        bytes = raw;
    }
    if (!ToUtf8(bytes, charset, &p->value)) {
        *error = charset.empty() ? "is not valid UTF-8" : "is not valid in its character set " + charset;
        return false;
    }
    if (encoding == "QUOTED-PRINTABLE") {
        // A 2.1 value had no escapes: give it the 3.0 form.
        std::string escaped;
        for (char c : p->value) {
            if (c == '\n') escaped += "\\n";
            else if (c == '\r') continue;
            else escaped.push_back(c);
        }
        p->value = escaped;
    }
    return true;
}

// Appends a logical line folded at 75 bytes, never inside a UTF-8
// sequence.
void AppendFolded(std::string& out, const std::string& line) {
    size_t start = 0, width = 75;
    while (line.size() - start > width) {
        size_t cut = start + width;
        while (cut > start && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        out.append(line, start, cut - start);
        out += "\r\n ";
        start = cut;
        width = 74;  // the blank counts
    }
    out.append(line, start, std::string::npos);
    out += "\r\n";
}

bool NeedsQuotes(std::string_view v) { return v.find_first_of(":;,") != std::string_view::npos; }

}  // namespace

bool ValidUtf8(std::string_view s) {
    return s.empty() || win::MultiByteToWideChar(win::CP_UTF8, win::MB_ERR_INVALID_CHARS, s.data(),
                                                 static_cast<int>(s.size()), nullptr, 0) > 0;
}

bool Property::HasType(std::string_view type) const {
    for (const Param& p : params) {
        if (p.name != "TYPE") continue;
        size_t start = 0;
        while (start <= p.value.size()) {
            size_t comma = p.value.find(',', start);
            if (comma == std::string::npos) comma = p.value.size();
            if (SameText(std::string_view(p.value).substr(start, comma - start), type)) return true;
            start = comma + 1;
        }
    }
    return false;
}

const Property* Card::Find(std::string_view name) const {
    for (const Property& p : properties)
        if (p.name == name) return &p;
    return nullptr;
}

bool Parse(std::string_view text, Card* card, std::string* error) {
    *card = Card{};
    // A byte order mark is not part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool inside = false;
    for (const auto& [line, number] : Unfold(text)) {
        const std::string upper = Upper(line);
        if (!inside) {
            if (upper == "BEGIN:VCARD") inside = true;
            continue;
        }
        if (upper == "END:VCARD") {
            if (card->version.empty()) card->version = "3.0";
            return true;
        }
        if (upper.rfind("BEGIN:", 0) == 0) {
            *error = "line " + std::to_string(number) + ": a card inside a card";
            return false;
        }
        Property p;
        std::string why;
        if (!ParseLine(line, &p, &why)) {
            *error = "line " + std::to_string(number) + " " + why;
            return false;
        }
        if (p.name == "VERSION") {
            card->version = p.value;
            continue;
        }
        card->properties.push_back(std::move(p));
    }
    *error = inside ? "the card does not end (no END:VCARD)" : "this is not a vCard (no BEGIN:VCARD)";
    return false;
}

std::string Write(const Card& card) {
    std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    for (const Property& p : card.properties) {
        std::string line = p.group.empty() ? p.name : p.group + "." + p.name;
        for (const Param& param : p.params) {
            line += ";" + param.name + "=";
            line += NeedsQuotes(param.value) && param.name != "TYPE" ? "\"" + param.value + "\"" : param.value;
        }
        line += ":" + p.value;
        AppendFolded(out, line);
    }
    out += "END:VCARD\r\n";
    return out;
}

std::string Text(std::string_view escaped) {
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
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
        case '\r': break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> Components(std::string_view value) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '\\') {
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
