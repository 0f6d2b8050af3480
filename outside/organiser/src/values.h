// The texts and values of the records' fields as the suite holds them,
// beside the files' own: the files hold UTF-8 with LF line breaks, the
// suite its code page with CR LF. Every text read from a file goes through
// In() and every text written into one through Out(), so that a field read
// and written back unchanged is the same bytes.
//
// Differs() is the one test of whether a field must be written: a field
// not given is kept, a text that came back with the code page's default
// character in place of what it lacks is the PC's text, and a reading
// (NameReading, CompanyReading) is compared by what it says.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "vcard.h"

namespace organiser::detail {

using vcard::Upper;

// UTF-8 to the suite's form; a text the code page cannot hold whole is
// noted in lost.
std::string In(std::string_view utf8, std::vector<std::string>* lost = nullptr);
// The suite's form to UTF-8 with LF line breaks.
std::string Out(std::string_view acp);
std::u32string CodePoints(std::string_view utf8);

// The UTF-8 text (LF line breaks) that a field the other side changed is
// written with. The other side holds the field as the code page gave it:
// "?" for a character the code page lacks, the middle dot for one the
// hand-held lacks, the code page's own code point for a character the file
// wrote at another. Where the other side kept the text around such a
// character, the file's own character stays, and a character the other
// side added takes the code point the file gives it. False when which of
// the file's characters the other side kept cannot be told (it changed
// text among those it holds as "?" or the middle dot).
bool TextToWrite(std::string_view fileUtf8, std::string_view acp, std::string* utf8);

Value TextValue(std::string t);
// A field's value, or no value when the values lack the field.
std::string TextOf(const Values& values, const char* id);
double DateOf(const Values& values, const char* id);
int32_t NumberOf(const Values& values, const char* id);

// Dates within half a second of each other; no date is only no date.
bool SameDate(double a, double b);

// Whether a field of `want` differs from what the record holds.
bool Differs(const Values& now, const Values& want, std::initializer_list<const char*> ids);

}  // namespace organiser::detail
