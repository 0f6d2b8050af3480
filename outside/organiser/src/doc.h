// A vCard or iCalendar file as the lines it holds. Each logical line keeps
// the bytes it had in the file (its folds and line ends included), so that
// a file is written back from what it held: only the lines that were
// edited or added are made anew, and a removed line goes whole.
//
// Reading is lenient where the programs that write these files are: lines
// may end in CR LF, LF or CR; a folded line goes on after a blank or a tab;
// a quoted-printable value (vCard 2.1) goes on after a line that ends in
// "=". Text outside every component is kept as it stands, and so is a
// line inside one that does not read as a property (no name, no colon):
// it is no property of the component, and says why. Components nest by
// BEGIN and END; any number of them may stand at the top of the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace organiser::doc {

struct Param {
    std::string name;                 // upper case; a vCard 2.1 bare value ("WORK") is TYPE
    std::vector<std::string> values;  // split at commas outside quotes, quotes removed
    bool bare = false;                // written without "NAME="
    std::string nameText;             // as written; empty for a new one
};

struct Line {
    std::string raw;          // as in the file, line ends included
    size_t number = 0;        // its first physical line
    std::string group;        // "item1" of "item1.TEL"
    std::string name;         // upper case; empty for a blank line
    std::string nameText;     // as written
    std::vector<Param> params;
    std::string value;        // the unfolded text after the colon
    bool edited = false;      // written anew from name, params and value
    bool removed = false;
    std::string problem;      // why a line inside a component is no property ("is not a property")

    const Param* Find(std::string_view param) const;
    // The first value of a parameter, or empty.
    std::string ParamValue(std::string_view param) const;
    // Whether a TYPE value names the type (any letter case).
    bool HasType(std::string_view type) const;
};

struct Component {
    std::string name;  // upper case
    size_t begin = 0;  // its BEGIN line
    size_t end = 0;    // its END line
    int parent = -1;
};

class Document {
public:
    // False with the reason when a component does not end, or ends where
    // another does.
    bool Parse(std::string_view text, std::string* error);

    // The property lines of a component, its children's left out.
    std::vector<size_t> Properties(size_t component) const;
    // The raw text of a component, BEGIN to END.
    std::string ComponentText(size_t component) const;
    // The lines of a component, its children's with them, that are no
    // property (Line::problem), each told as "line 7 (X-messaging/twitter-All)
    // is not a property".
    std::vector<std::string> Unreadable(size_t component) const;
    // A line told with why it does not read: "line 7 (PHOTO) " and why.
    std::string Told(size_t line, const std::string& why) const;
    // A new property line before the component's END; its index.
    size_t Add(size_t component, const std::string& group, const std::string& name, std::vector<Param> params,
               const std::string& value);
    // Drops a component's lines.
    void RemoveComponent(size_t component);

    // The file's new text.
    std::string Text() const;

    std::vector<Line> lines;
    std::vector<Component> components;  // in the order of their BEGIN lines
    std::string eol = "\r\n";           // the file's own line end, for new lines
    std::string bom;                    // a byte order mark the file starts with
};

// A property line as text: name, parameters and value, folded at 75 bytes
// without cutting a UTF-8 sequence, each line ended with eol.
std::string Serialise(const Line& line, const std::string& eol);

}  // namespace organiser::doc
