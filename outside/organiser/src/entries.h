// Events (VEVENT) and to-dos (VTODO) of a calendar: the fields read from
// an entry's properties and written back into them.
//
// A field is read from its property's first line (entry.line), and a
// changed field is written into that line alone, a date or time in the
// form and zone the property had; a line whose field did not change is not
// touched. An event's end is kept as it was written: as DTEND or as a
// DURATION, and an all-day event's end is the day after its last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "doc.h"
#include "records.h"

namespace organiser::detail {

// "VEVENT" or "VTODO".
const char* KindName(uint32_t appType);

struct Entry {
    size_t component = 0;
    Values values;
    std::map<std::string, size_t> line;  // property name to its first line
    std::map<std::string, std::string> utf8;  // a text field as the file holds it
    std::vector<std::string> unclear;  // text fields WriteEntry kept (see WriteCard)
    std::vector<std::string> unknownZones;  // zones its times name that nobody knows
    std::vector<std::string> left;  // its lines that do not read (FileRecord::left)
};

// Reads an event or to-do; false with the reason it cannot cross.
bool ReadEntry(uint32_t appType, const doc::Document& d, size_t component, Entry* e, std::vector<std::string>* lost,
               std::string* problem);
// Writes the fields of `want` that differ from what the entry holds.
void WriteEntry(uint32_t appType, doc::Document& d, Entry& e, const Values& want);

}  // namespace organiser::detail
