// Dates and times as calendar properties hold them (a date, a floating
// time, a time in UTC or in a named zone), read as the machine's local
// time and written back in the form the property had.
//
// A zone is the zone database's zone of the TZID's name, else the file's
// own VTIMEZONE of that TZID, else the zone a Windows zone id ("Eastern
// Standard Time") stands for in the Unicode consortium's table (as ICU
// carries it). A zone nobody knows reads as written, so a time is never
// moved by a zone that was not understood; and the times of one record are
// all read so when one of them is in such a zone, so that an event never
// gets another length because one zone was known and the other not.
#pragma once

#include <string>

#include "dates.h"
#include "doc.h"

namespace organiser::detail {

// A date or date and time as a property holds it.
struct When {
    enum Form { kDate, kFloating, kUtc, kZoned } form = kFloating;
    Parts wall;  // as written
    std::string tzid;
    bool asWritten = false;  // read and written without its zone or UTC
};

// Whether the zone of a time in a named zone is known; any other time's
// is.
bool ZoneKnown(const doc::Document& d, const When& w);

// The version of the tables the zones are known by, beside the zone
// database: another may know other zones.
std::string ZoneTablesVersion();

// False when the property's value is not a date or a date and time.
bool ParseWhen(const doc::Line& l, When* w);

// The machine's local reading of a property's date or time; a date stays a
// date. A zone nobody knows, and a time to be read as written, read as
// written.
Parts LocalOfWhen(const doc::Document& d, const When& w);

// The value text of a local reading in a property's form.
std::string WhenText(const doc::Document& d, const When& form, const Parts& local);

}  // namespace organiser::detail
