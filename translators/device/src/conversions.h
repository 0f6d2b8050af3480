// The one table of field conversions: what kind of value each device field
// id carries. Both roads to the device convert by it: the link library's
// PC form (CVApplication, appconvert.cpp) and the device's own form
// (CVRecApplication, recconvert.cpp). Each road says how it carries each
// kind; a kind a road does not carry is, on that road, a field of the
// device's own: never read into the PC values and never given on a write.
// An id the table does not name is such a field on both roads. Private to
// this library.
#pragma once

#include <cstdint>

enum class VKind {
    Own,            // the device's own (links, check boxes, titles): not converted
    Flag,           // secret, alarm on: a truth value
    Stamp,          // the modification stamp: a write gives the time of writing
    Created,        // a creation time read back as a date; a write gives the time of writing
    CreatedAsText,  // a creation time read back as text (report pad); a write gives the time of writing
    Category,       // categories: written only for the pocket application
    Text,           // a text (memo, page, address, company, department, position)
    CodedText,      // a text whose cached form is in the device's codes too (name, note)
    AddressList,    // the device's list of e-mail addresses
    Digits,         // a telephone number or postal code: ASCII on the PC
    Reading,        // a reading: half-width on the PC, full-width on the device
    Day,            // a date without a time (birthday)
    Span,           // a start, end or alarm: a date and a time
};

VKind KindOfField(int32_t fieldId);
