/*
 * Turns a table schema into a checked layout and converts layouts to and from the line-based text
 * kept beside the data. Building from a schema and reading from text both add columns and indexes
 * through the same two checking helpers, so both enforce the same names, widths and limits.
 * Columns must be in place before indexes, because an index key is resolved at once to a position
 * among the columns. The reader walks the lines with a small state machine, then writes its result
 * out again and accepts the text only if both are identical.
 */
#include "layout.h"

#include <strings.h>

#include <charconv>
#include <random>

namespace qsdb {

namespace {

constexpr std::string_view kMagic = "QSDB-IDX 1";

// Names are ASCII letters, digits and underscores.
bool EqualNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because a view need not end in a zero byte, and strncasecmp
    // must not run past the shorter one.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        // A digit may stand anywhere but first: "a1" and "_1" pass, "1a" does not. Blanks, '+' and
        // line feeds are kept out as well, and the text form relies on that, since it uses them as
        // separators.
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// Maps a field type to how its values are held; dates and times share Real with doubles. On false
// `kind` is left unset. The reader casts any number to the type, so unknown ones end in the
// default case.
bool KindOf(RFIELDTYPE type, ColumnKind& kind) {
    switch (type) {
    case RFT_INTEGER: kind = ColumnKind::Int; return true;
    case RFT_BOOL: kind = ColumnKind::Byte; return true;
    case RFT_DOUBLE:
    case RFT_DATE:
    case RFT_TIME:
    case RFT_DATETIME:
    case RFT_TIMESPAN: kind = ColumnKind::Real; return true;
    case RFT_STRING: kind = ColumnKind::Text; return true;
    default: return false;
    }
}

std::string NewStamp() {
    std::random_device device;
    std::string stamp;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        uint32_t word = device();
        // The lowest four bits go first, so 0x12AB gives "ba210000"; four words of eight digits
        // make the 32 that IsStamp demands.
        for (int k = 0; k < 8; ++k) {
            stamp += digits[word & 0xF];
            word >>= 4;
        }
    }
    return stamp;
}

bool IsStamp(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Adds a column or an index to the layout, checking it as both the
// builder and the reader must.
bool AddColumn(Layout& layout, std::string_view name, RFIELDTYPE type, int width, std::string& why) {
    // All checks come before the push, so a refused column leaves the layout as it was and only
    // `why` changes.
    ColumnKind kind;
    // The storage names every row by "rowid"; a column may not hide it.
    if (!IsName(name) || EqualNoCase(name, "rowid") || EqualNoCase(name, "oid") || EqualNoCase(name, "_rowid_")) {
        why = "invalid column name";
        return false;
    }
    if (!KindOf(type, kind)) {
        why = "unsupported column type";
        return false;
    }
    if (width < -1 || width > 1000000) {
        why = "invalid column width";
        return false;
    }
    // Case is ignored, so "ID" after "id" is a duplicate.
    if (layout.FindColumn(name) >= 0) {
        why = "duplicate column";
        return false;
    }
    if (layout.columns.size() >= kMaxColumns) {
        why = "too many columns";
        return false;
    }
    layout.columns.push_back(Column{std::string(name), type, width, kind});
    return true;
}

// The index is assembled apart and moved in only at the end, so a failure adds nothing to the
// layout.
bool AddIndexDef(Layout& layout, std::string_view name, std::string_view keys, std::string& why) {
    if (!IsName(name)) {
        why = "invalid index name";
        return false;
    }
    if (layout.FindIndex(name)) {
        why = "duplicate index";
        return false;
    }
    IndexDef index{std::string(name), {}};
    size_t start = 0;
    while (true) {
        // For "a+b" the first pass takes "a" and sets start to 2; the second finds no '+', takes
        // "b" and stops. Empty keys or a trailing '+' yield an empty part, which matches no column
        // and is refused.
        size_t plus = keys.find('+', start);
        std::string_view part = keys.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        int column = layout.FindColumn(part);
        if (column < 0) {
            why = "index on an unknown column";
            return false;
        }
        for (int known : index.columns) {
            if (known == column) {
                why = "column twice in an index";
                return false;
            }
        }
        index.columns.push_back(column);
        if (index.columns.size() > kMaxIndexColumns) {
            why = "too many index columns";
            return false;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    layout.indexes.push_back(std::move(index));
    return true;
}

// Spells each key as its column is spelt, whatever case the schema used, so the written text has
// one form.
std::string IndexKeys(const Layout& layout, const IndexDef& index) {
    std::string keys;
    for (size_t i = 0; i < index.columns.size(); ++i) {
        if (i) keys += '+';
        keys += layout.columns[index.columns[i]].name;
    }
    return keys;
}

// Splits "a b c" into exactly `count` words separated by single blanks.
bool Words(std::string_view line, std::string_view* words, size_t count) {
    // Two blanks in a row, or one at either end, make an empty word or one too many, and the line
    // is refused.
    for (size_t i = 0; i < count; ++i) {
        size_t blank = line.find(' ');
        if (i + 1 < count) {
            if (blank == std::string_view::npos) return false;
            words[i] = line.substr(0, blank);
            line.remove_prefix(blank + 1);
        } else {
            if (blank != std::string_view::npos) return false;
            words[i] = line;
        }
        if (words[i].empty()) return false;
    }
    return true;
}

bool Number(std::string_view text, int& value) {
    // Eleven characters are enough for "-2147483648", the longest int.
    if (text.empty() || text.size() > 11) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Converting back and comparing refuses other spellings of the same value, such as "007" or
    // "-0".
    return error == std::errc() && end == text.data() + text.size() && std::to_string(value) == text;
}

}  // namespace

int Layout::FindColumn(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (EqualNoCase(columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

// The pointer goes into `indexes` and holds only until that vector grows or is replaced;
// Table::searches uses such pointers as part of its key.
const IndexDef* Layout::FindIndex(std::string_view name) const {
    for (const IndexDef& index : indexes)
        if (EqualNoCase(index.name, name)) return &index;
    return nullptr;
}

bool BuildLayout(const CRDBSchema& schema, Layout& layout, std::string& why) {
    // Starts from an empty layout; after a failure it may hold the columns and indexes added so
    // far.
    layout = Layout{};
    layout.stamp = NewStamp();
    for (const CRDBSchema::Field& field : schema.Fields())
        if (!AddColumn(layout, field.name, field.type, field.width, why)) return false;
    if (layout.columns.empty()) {
        why = "no columns";
        return false;
    }
    for (const CRDBSchema::Index& index : schema.Indexes())
        if (!AddIndexDef(layout, index.name, index.keys, why)) return false;
    return true;
}

// A type is stored as its enumerator's number, so renumbering RFIELDTYPE would change the meaning
// of existing files. The kind is not stored, as AddColumn derives it from the type.
std::string WriteLayout(const Layout& layout) {
    std::string text(kMagic);
    text += "\nstamp " + layout.stamp + "\n";
    for (const Column& column : layout.columns)
        text += "column " + column.name + " " + std::to_string(column.type) + " " + std::to_string(column.width) + "\n";
    for (const IndexDef& index : layout.indexes)
        text += "index " + index.name + " " + IndexKeys(layout, index) + "\n";
    text += "end\n";
    return text;
}

bool ReadLayout(std::string_view text, Layout& layout, std::string& why) {
    layout = Layout{};
    // Set up front for the plain refusals below; AddColumn and AddIndexDef replace it with a
    // closer reason.
    why = "garbled layout";
    if (text.size() > kMaxLayoutText) return false;
    // The loop eats `text` line by line, so the whole is kept for the final comparison.
    const std::string_view original = text;
    enum { Magic, Stamp, Body, End } state = Magic;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        if (newline == std::string_view::npos) return false;   // every line ends in a line feed
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        std::string_view words[4];
        switch (state) {
        case Magic:
            if (line != kMagic) return false;
            state = Stamp;
            break;
        case Stamp:
            if (!Words(line, words, 2) || words[0] != "stamp" || !IsStamp(words[1])) return false;
            layout.stamp = std::string(words[1]);
            state = Body;
            break;
        case Body:
            if (line == "end") {
                state = End;
            } else if (line.substr(0, 7) == "column ") {
                int type = 0, width = 0;
                if (!Words(line, words, 4) || !Number(words[2], type) || !Number(words[3], width)) return false;
                if (!layout.indexes.empty()) return false;   // columns come first
                if (!AddColumn(layout, words[1], static_cast<RFIELDTYPE>(type), width, why)) return false;
            } else if (line.substr(0, 6) == "index ") {
                if (!Words(line, words, 3)) return false;
                if (!AddIndexDef(layout, words[1], words[2], why)) return false;
            } else {
                return false;
            }
            break;
        case End:
            return false;   // nothing may follow "end"
        }
    }
    // Only the one form the writer gives is accepted (names in an index
    // spelt as their columns are).
    if (state != End || layout.columns.empty() || WriteLayout(layout) != original) {
        why = "garbled layout";
        return false;
    }
    return true;
}

}  // namespace qsdb
