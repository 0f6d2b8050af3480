// Reading and writing vCards (3.0, and the 2.1 shape many programs still
// write): lines unfolded and folded, quoted-printable and base64 transfer
// encodings, character sets, and the escapes of text values.
//
// A card read is a list of properties whose values are UTF-8 with their
// text escapes still in place (so that structured values can be split at
// unescaped separators); Text() and Components() undo the escapes. A card
// written is vCard 3.0 in UTF-8 with CRLF line ends, lines folded at 75
// bytes without cutting a character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace organiser::vcard {

struct Param {
    std::string name;   // upper case; a bare 2.1 type ("WORK") is TYPE=WORK
    std::string value;  // as written, quotes removed
};

struct Property {
    std::string group;  // "item1" of "item1.TEL", else empty
    std::string name;   // upper case
    std::vector<Param> params;
    std::string value;  // UTF-8, transfer encoding undone, escapes kept

    // Whether a TYPE parameter names the type (any letter case; a TYPE
    // value may list several types separated by commas).
    bool HasType(std::string_view type) const;
};

struct Card {
    std::string version;  // "2.1", "3.0", "4.0" as the card says
    std::vector<Property> properties;

    // The first property of the name, or null.
    const Property* Find(std::string_view name) const;
};

// Reads the first card of a text. False with a reason when the text holds
// no card, a card does not end, a line is not a property, a transfer
// encoding is broken, or a value is not valid in its character set (UTF-8
// when none is named).
bool Parse(std::string_view text, Card* card, std::string* error);

// The card as vCard 3.0 text.
std::string Write(const Card& card);

// Whether bytes are valid UTF-8 (an empty text is).
bool ValidUtf8(std::string_view bytes);

// Text values.
std::string Text(std::string_view escaped);                  // undoes \\ \, \; \n
std::string Escape(std::string_view text);                   // the reverse
std::vector<std::string> Components(std::string_view value); // split at unescaped ';', each unescaped
std::string JoinComponents(const std::vector<std::string>& parts);  // each escaped, joined with ';'

}  // namespace organiser::vcard
