// Contacts as vCards (2.1, 3.0 and 4.0): the fields read from a card's
// properties and written back into them.
//
// Each field is read from one property (card.line says which), and a
// changed field is written into that property alone, in the form the
// card's version takes, its parameters and the rest of its value kept: a
// line of the card whose field did not change is not touched. A field the
// card lacks gets a line of its own, added before the card's END.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "doc.h"
#include "records.h"

namespace organiser::detail {

struct Card {
    size_t component = 0;
    std::string version;
    Values values;
    std::map<std::string, size_t> line;  // field to the line it was read from
    std::map<std::string, std::string> utf8;  // a text field as the file holds it
    // The text fields WriteCard kept as they were, since which of the
    // file's characters the other side kept could not be told.
    std::vector<std::string> unclear;
    // Its lines that do not read and are left as they are (FileRecord::left).
    std::vector<std::string> left;
};

// Reads the card of a component from the lines that read; false with the
// reason when a value's characters do not read (the file is in another
// character set than it says).
bool ReadCard(const doc::Document& d, size_t component, Card* card, std::vector<std::string>* lost, std::string* error);
// Writes the fields of `want` that differ from what the card holds.
void WriteCard(doc::Document& d, Card& card, const Values& want);

}  // namespace organiser::detail
