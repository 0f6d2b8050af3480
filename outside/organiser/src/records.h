// The PC organiser's records and the files that hold them: a contact is a
// vCard, an event or a to-do an iCalendar file with one VEVENT or VTODO.
// A record is read into the engine's fields (texts in the suite's code
// page, dates as OLE dates) and written back into its file, changing only
// the properties whose field values changed, so that what other programs
// put in the file (photos, their own properties, time zones) stays.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qsutil/fields.h"

namespace organiser {

// Application types.
constexpr uint32_t kContacts = 1, kSchedule = 2, kToDo = 3;

struct Value {
    RFIELDTYPE type = RFT_STRING;
    std::string text;          // RFT_STRING
    double date = QS_NO_DATE;  // RFT_DATE, RFT_TIME
    int32_t number = 0;        // RFT_BOOL, RFT_INTEGER
    bool operator==(const Value&) const = default;
    // No value, of the given type.
    static Value Empty(RFIELDTYPE type) {
        Value v;
        v.type = type;
        return v;
    }
};
using Values = std::map<std::string, Value>;

struct FieldDef {
    const char* id;
    const char* name;
    RFIELDTYPE type;
};

// The fields of an application type, in display order; empty for a type
// the organiser does not have.
const std::vector<FieldDef>& FieldsOf(uint32_t appType);
// "vcf" or "ics".
const char* ExtensionOf(uint32_t appType);

// Every field of the type, empty.
Values EmptyValues(uint32_t appType);

// Reads a file's text; false with the reason when it is not a record of
// the type.
bool ReadRecord(uint32_t appType, std::string_view text, Values* values, std::string* error);

// The file's new text: existing (empty for a new record; it must read)
// with the values that differ from what it holds written in. uid names a
// new record inside its file.
std::string WriteRecord(uint32_t appType, std::string_view existing, const Values& values, const std::string& uid);

// A file name stem for a new record, from its name or summary.
std::string NameOf(uint32_t appType, const Values& values);

}  // namespace organiser
