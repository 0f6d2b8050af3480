/*
 * Reads calendar or card text into a flat list of logical lines with components laid over it as
 * index ranges, and writes that list back. Parse goes over the text in three passes: physical
 * lines, logical lines with their folds joined, then BEGIN and END matched by a stack. Text writes
 * an unedited line from raw, an edited one through Serialise, and skips a removed one. Components
 * refer to lines by index, so Add shifts those indexes, while removal sets a flag and shifts
 * nothing. Parse must have returned true first, since end is set only at a matching END.
 */
#include "doc.h"

#include <algorithm>
#include <cctype>

#include "vcard.h"

namespace organiser::doc {
namespace {

using vcard::Upper;

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Upper(a) == Upper(b);
}

// Why a line inside a component is no property.
constexpr const char* kNotAProperty = "is not a property";
constexpr const char* kNoColon = "has no colon before its value";

// The cast is needed: std::isalnum is undefined for a negative char, which a UTF-8 byte is where
// char is signed.
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// "NAME:", "NAME;", "GROUP.NAME:" or "GROUP.NAME;" at the start.
bool LooksLikeProperty(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && NameChar(s[i])) ++i;
    if (i == 0) return false;
    if (i < s.size() && s[i] == '.') {
        const size_t from = ++i;
        while (i < s.size() && NameChar(s[i])) ++i;
        if (i == from) return false;
    }
    // "X-messaging/twitter-All:1" fails here, as the scan stops at the slash. "TEL;WORK" passes
    // though it has no colon; ParseProperty finds that out.
    return i < s.size() && (s[i] == ':' || s[i] == ';');
}

// The colon that ends a property's name and parameters: the first one
// outside double quotes.
size_t ValueStart(std::string_view line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // In ATTENDEE;CN="A:B":mailto:x the colon between the quotes is passed over, so the value
        // is "mailto:x". A quote that never closes hides every colon after it.
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) return i;
    }
    return std::string_view::npos;
}

// Splits at a separator outside double quotes.
std::vector<std::string> SplitOutsideQuotes(std::string_view s, char separator) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (char c : s) {
        // The quotes stay in the parts, so that a parameter cut at ";" can be cut again at "," by
        // the same rule; Unquoted drops them last. Even an empty text gives one part, which
        // ParseProperty counts on for head[0].
        if (c == '"') quoted = !quoted;
        if (c == separator && !quoted) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    parts.push_back(current);
    return parts;
}

std::string Unquoted(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    return s;
}

bool IsQuotedPrintable(const Line& line) {
    for (const Param& p : line.params)
        for (const std::string& v : p.values)
            if (SameText(v, "QUOTED-PRINTABLE") && (p.name == "ENCODING" || p.bare)) return true;
    return false;
}

// Name, parameters and value of a logical line; false when it has no colon.
bool ParseProperty(const std::string& text, Line* line) {
    const size_t colon = ValueStart(text);
    // Nothing has been written to the line yet, so a line without a colon keeps an empty name and
    // Properties leaves it out.
    if (colon == std::string::npos) return false;
    const std::vector<std::string> head = SplitOutsideQuotes(std::string_view(text).substr(0, colon), ';');
    std::string name = head[0];
    if (const size_t dot = name.find('.'); dot != std::string::npos) {
        line->group = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    line->nameText = name;
    line->name = Upper(name);
    for (size_t i = 1; i < head.size(); ++i) {
        if (head[i].empty()) continue;
        Param p;
        if (const size_t eq = head[i].find('='); eq != std::string::npos) {
            p.nameText = head[i].substr(0, eq);
            p.name = Upper(p.nameText);
            for (const std::string& v : SplitOutsideQuotes(std::string_view(head[i]).substr(eq + 1), ','))
                p.values.push_back(Unquoted(v));
        } else {
            const std::string upper = Upper(head[i]);
            p.bare = true;
            // A bare word has no name of its own. An encoding word is filed under ENCODING and any
            // other under TYPE, so "TEL;WORK" answers HasType("WORK"); bare lets Serialise write
            // it without a name again.
            p.name = upper == "QUOTED-PRINTABLE" || upper == "BASE64" || upper == "8BIT" || upper == "7BIT" ? "ENCODING"
                                                                                                          : "TYPE";
            p.values.push_back(head[i]);
        }
        line->params.push_back(std::move(p));
    }
    line->value = text.substr(colon + 1);
    return true;
}

// Unquoted, these characters would be taken for separators by ValueStart and SplitOutsideQuotes
// when the text is read again.
bool NeedsQuotes(std::string_view v) { return v.find_first_of(":;,") != std::string_view::npos; }

}  // namespace

// Names are compared as they are, so the caller passes upper case. The pointer goes into params
// and lasts only until that vector changes.
const Param* Line::Find(std::string_view param) const {
    for (const Param& p : params)
        if (p.name == param) return &p;
    return nullptr;
}

std::string Line::ParamValue(std::string_view param) const {
    const Param* p = Find(param);
    return p && !p->values.empty() ? p->values.front() : std::string();
}

bool Line::HasType(std::string_view type) const {
    // Goes through every TYPE parameter, not just the one Find gives: "TEL;WORK;VOICE" is read as
    // two of them.
    for (const Param& p : params) {
        if (p.name != "TYPE") continue;
        for (const std::string& v : p.values)
            if (SameText(v, type)) return true;
    }
    return false;
}

bool Document::Parse(std::string_view text, std::string* error) {
    lines.clear();
    components.clear();
    bom.clear();
    // The mark is taken off so that the first line starts with its name, or BEGIN would not be
    // recognised; Text puts it back.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        bom = "\xEF\xBB\xBF";
        text.remove_prefix(3);
    }
    // Physical lines with their ends.
    struct Physical {
        std::string_view body, end;
    };
    std::vector<Physical> physical;
    bool sawEnd = false;
    for (size_t start = 0, i = 0; start < text.size(); i = start) {
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
        // In "A\r\r\nB" all three bytes become one end, so no blank line appears between A and B.
        // A last line without an end gets an empty one.
        size_t after = i;
        // CR LF, LF, CR, and the CR CR LF of a writer that doubled its CR.
        if (after < text.size() && text.substr(after, 3) == "\r\r\n") after += 3;
        else if (after < text.size()) after += text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n' ? 2 : 1;
        const std::string_view end = text.substr(i, after - i);
        if (!sawEnd && !end.empty()) {
            eol = std::string(end);
            sawEnd = true;
        }
        physical.push_back({text.substr(start, i - start), end});
        start = after;
    }

    // Logical lines. depth counts the components open before the line.
    int depth = 0;
    std::string unfolded;  // the logical text of the last line
    bool lastIsProperty = false;
    for (size_t n = 0; n < physical.size(); ++n) {
        const std::string_view body = physical[n].body;
        const std::string raw = std::string(body) + std::string(physical[n].end);
        // Tested before the blank-line check, so a line of a single space after a property is a
        // fold that adds nothing. Only the first blank is dropped; further ones belong to the
        // text.
        if (lastIsProperty && !body.empty() && (body[0] == ' ' || body[0] == '\t')) {
            lines.back().raw += raw;
            unfolded += body.substr(1);
            // A line that did not begin as a property stays unreadable, as unfolded holds only its
            // folds. A line that lacked its colon may still get it from a fold, which clears the
            // problem.
            if (lines.back().problem != kNotAProperty) {
                const bool read = ParseProperty(unfolded, &lines.back());
                lines.back().problem = read ? "" : kNoColon;
            }
            continue;
        }
        // "NOTE;QUOTED-PRINTABLE:ab=" followed by "cd" gives the value "abcd": the "=" goes, and
        // the next line is joined whole, since no fold blank was added to it.
        if (lastIsProperty && IsQuotedPrintable(lines.back()) && !unfolded.empty() && unfolded.back() == '=') {
            lines.back().raw += raw;
            unfolded.pop_back();
            unfolded += body;
            ParseProperty(unfolded, &lines.back());
            continue;
        }
        Line line;
        line.number = n + 1;
        line.raw = raw;
        if (body.find_first_not_of(" \t") == std::string_view::npos) {
            lines.push_back(std::move(line));  // a blank line
            lastIsProperty = false;
            continue;
        }
        if (!LooksLikeProperty(body)) {
            // Kept as it is: text outside any component, and a line inside
            // one that no property begins (with its folds).
            const bool inside = depth > 0;
            if (inside) line.problem = kNotAProperty;
            lines.push_back(std::move(line));
            // Outside a component each physical line stands alone. Inside one, the folds of an
            // unreadable line must go with it, or each would be told as a problem of its own.
            lastIsProperty = inside;
            unfolded.clear();
            continue;
        }
        unfolded = std::string(body);
        if (!ParseProperty(unfolded, &line) && depth > 0) line.problem = kNoColon;
        const bool begins = line.name == "BEGIN", ends = line.name == "END";
        lines.push_back(std::move(line));
        lastIsProperty = !begins && !ends;
        if (begins) ++depth;
        // A stray END does not take the depth below zero; the component pass below reports it.
        if (ends && depth > 0) --depth;
    }

    // Components.
    std::vector<size_t> open;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        auto trimmed = [](std::string v) {
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
            return Upper(v);
        };
        if (l.name == "BEGIN") {
            Component c;
            c.name = trimmed(l.value);
            c.begin = i;
            c.parent = open.empty() ? -1 : static_cast<int>(open.back());
            // The stack holds indexes into components, not pointers, since push_back may move the
            // elements. The size before the push is the new component's index.
            open.push_back(components.size());
            components.push_back(c);
        } else if (l.name == "END") {
            // An END may close only the innermost open component, so ranges nest and never cross.
            // On failure the lines and components read so far stay in the document.
            if (open.empty() || components[open.back()].name != trimmed(l.value)) {
                *error = "line " + std::to_string(l.number) + ": END:" + trimmed(l.value) +
                         (open.empty() ? " without its BEGIN" : " inside " + components[open.back()].name);
                return false;
            }
            components[open.back()].end = i;
            open.pop_back();
        }
    }
    if (!open.empty()) {
        const std::string& name = components[open.back()].name;
        *error = "the file ends inside " + name + " (no END:" + name + ")";
        return false;
    }
    return true;
}

std::vector<size_t> Document::Properties(size_t component) const {
    std::vector<size_t> out;
    const Component& c = components[component];
    for (size_t i = c.begin + 1; i < c.end; ++i) {
        // Jumps to the child's END, and the loop's own step goes past it. Grandchildren lie within
        // that range and are skipped with it.
        if (lines[i].name == "BEGIN") {
            for (const Component& child : components)
                if (child.begin == i) {
                    i = child.end;
                    break;
                }
            continue;
        }
        if (!lines[i].removed && !lines[i].name.empty()) out.push_back(i);
    }
    return out;
}

std::string Document::ComponentText(size_t component) const {
    std::string out;
    const Component& c = components[component];
    for (size_t i = c.begin; i <= c.end; ++i) {
        if (lines[i].removed) continue;
        out += lines[i].edited ? Serialise(lines[i], eol) : lines[i].raw;
    }
    return out;
}

std::vector<std::string> Document::Unreadable(size_t component) const {
    std::vector<std::string> out;
    const Component& c = components[component];
    for (size_t i = c.begin + 1; i < c.end; ++i)
        if (!lines[i].problem.empty() && !lines[i].removed) out.push_back(Told(i, lines[i].problem));
    return out;
}

std::string Document::Told(size_t line, const std::string& why) const {
    const Line& l = lines[line];
    // The line's name, or as much of its start as says which it is.
    std::string head = l.name.empty() ? l.raw.substr(0, l.raw.find_first_of(":\r\n")) : l.nameText;
    if (head.size() > 40) {
        // Moves back over UTF-8 continuation bytes: when byte 40 is the second of a two-byte
        // character, the cut falls at 39.
        size_t cut = 40;
        while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
        head = head.substr(0, cut) + "...";
    }
    return "line " + std::to_string(l.number) + " (" + head + ") " + why;
}

size_t Document::Add(size_t component, const std::string& group, const std::string& name, std::vector<Param> params,
                     const std::string& value) {
    // The new line takes the index of END and pushes END down. With a component at 3 to 8, the
    // line goes in at 8 and the end becomes 9; a component beginning at 10 begins at 11. Indexes a
    // caller holds from 8 on are then one short, and references into lines no longer hold.
    const size_t at = components[component].end;
    Line line;
    line.group = group;
    line.name = line.nameText = name;
    line.params = std::move(params);
    line.value = value;
    line.edited = true;
    lines.insert(lines.begin() + static_cast<long>(at), std::move(line));
    for (Component& c : components) {
        if (c.begin >= at) ++c.begin;
        if (c.end >= at) ++c.end;
    }
    return at;
}

void Document::RemoveComponent(size_t component) {
    const Component& c = components[component];
    // Only flags are set, so all line indexes stay valid; nested components lie in the range and
    // go too.
    for (size_t i = c.begin; i <= c.end; ++i) lines[i].removed = true;
}

std::string Document::Text() const {
    std::string out = bom;
    for (const Line& l : lines) {
        if (l.removed) continue;
        out += l.edited ? Serialise(l, eol) : l.raw;
    }
    return out;
}

std::string Serialise(const Line& line, const std::string& eol) {
    std::string text = line.group.empty() ? line.nameText : line.group + "." + line.nameText;
    for (const Param& p : line.params) {
        text += ";";
        if (!p.bare) text += (p.nameText.empty() ? p.name : p.nameText) + "=";
        for (size_t i = 0; i < p.values.size(); ++i) {
            if (i) text += ",";
            text += NeedsQuotes(p.values[i]) ? "\"" + p.values[i] + "\"" : p.values[i];
        }
    }
    text += ":" + line.value;
    // A quoted-printable value has soft breaks of its own: it is not folded.
    if (IsQuotedPrintable(line)) return text + eol;
    std::string out;
    // A text of 200 ASCII bytes is cut into 75, 74 and 51; with the leading blank the second line
    // is 75 bytes again. A text of exactly 75 is not folded.
    size_t start = 0, width = 75;
    while (text.size() - start > width) {
        size_t cut = start + width;
        while (cut > start && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        out.append(text, start, cut - start);
        out += eol + " ";
        start = cut;
        width = 74;  // the blank counts
    }
    out.append(text, start, std::string::npos);
    return out + eol;
}

}  // namespace organiser::doc
