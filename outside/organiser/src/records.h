// The PC organiser's records and the files that hold them: a contact is a
// vCard (2.1, 3.0 or 4.0), an event a VEVENT and a to-do a VTODO of an
// iCalendar file. A file may hold several records, and a calendar's
// components may stand without their VCALENDAR.
//
// A record is read into the engine's fields: texts in the suite's code page
// with CR LF line breaks, dates as OLE dates in the machine's local time
// (a time in another zone is converted). Each field is read from one
// property of the record (the first e-mail address from the first EMAIL,
// the mobile number from the first TEL of type CELL, ...), and a changed
// field is written back into that property alone, its parameters and the
// rest of its value kept: every other line of the file stays as it was,
// byte for byte. A field the file lacks gets a property of its own.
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

// One record of a file.
struct FileRecord {
    std::string key;      // the record within its file: its UID, or "#n" (n from 1)
    Values values;
    std::string problem;  // why it cannot cross (an event without a start); then no values
    // Texts of the file that the suite's code page cannot hold: they read
    // with the code page's default character in place of what it lacks.
    std::vector<std::string> lost;
    // The time zones its times name that nobody here knows: its times are
    // read as written.
    std::vector<std::string> zones;
    // Its lines that do not read ("line 7 (PHOTO) has a broken base64
    // value"): they are left as they are, and the rest crosses.
    std::vector<std::string> left;
    std::string digest;   // what the record's stamp is made from
};

// Every record of the type in a file, in file order; false with the reason
// when the file cannot be read as a whole or holds no record of the type.
bool ReadRecords(uint32_t appType, std::string_view text, std::vector<FileRecord>* records, std::string* error);

// The file's new text with the record `key` (empty for a new file) given
// the values; only the properties of fields whose values changed are
// written. A new file gets the uid. Empty when the file does not read or
// lacks the record. A changed text keeps the file's own characters where
// the other side kept those it holds as stand-ins (TextToWrite); a field
// of which that cannot be told keeps its text, and is named in unclear.
std::string WriteRecord(uint32_t appType, std::string_view existing, const std::string& key, const Values& values,
                        const std::string& uid, std::vector<std::string>* unclear = nullptr);

// The file's text without the record; *left is false when no record of any
// kind is left in it (the file can go).
std::string RemoveRecord(uint32_t appType, std::string_view existing, const std::string& key, bool* left);

// The first record of a file: false with the reason when the file does not
// read or its first record cannot cross.
bool ReadRecord(uint32_t appType, std::string_view text, Values* values, std::string* error);
// WriteRecord for the first record of a file (a new file when existing is empty).
std::string WriteRecord(uint32_t appType, std::string_view existing, const Values& values, const std::string& uid);

// Whether a text coming back from the other side is the text the PC holds:
// the same characters, or the same but for characters beyond JIS X 0208
// that came back as the middle dot (the hand-held could not hold them).
// The PC's own text already holds "?" for what its code page lacks.
bool SameText(const std::string& pc, const std::string& incoming);

// A file name stem for a new record, from its name or summary.
std::string NameOf(uint32_t appType, const Values& values);

}  // namespace organiser
