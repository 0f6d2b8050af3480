// What a write of a record gives each device field, and what the device
// holds after it: the one rule of every road to the device (the link
// library's record conversion, the connection translator's record form,
// and both roads of the device data translator), and the small pieces of
// text handling that every road applies alike.
//
// A record written to the device is new, or a change of one the device
// holds. The write gives each field of it in one of four ways:
//   given        a value: a text, a date or time, a flag, a number
//   not given    no value at all: the PC application does not keep the
//                field, or the field mapping leaves it out
//   given empty  the field's empty value (an empty text, the no-date
//                value, a false flag) while the device holds none either
//   cleared      the field's empty value while the device holds one
//
// What the device holds after the write:
//                 new record    change of a record
//   given         the value     the value; but a value that reads on the PC
//                               as what the device holds is not written, and
//                               the device's bytes stay as they are
//   not given     empty         the device's bytes, unchanged
//   given empty   empty         the device's bytes, unchanged
//   cleared       (none held)   the field's empty form: an empty text, an
//                               empty date (the packed empty date on the
//                               link library's road, an empty field on the
//                               direct road), a flag off
// "Reads as" compares the two values as the device-to-PC conversion reads
// them: texts with their line breaks counted as one whatever their form,
// an empty flag or number as 0 (off), an empty date as none. A field the
// device holds empty reads on the PC as the field's empty value too: an
// empty text, no date, a flag off (never a flag on).
//
// A device field that several PC fields share (the three e-mail addresses
// in one field, a date and a time in one packed date) is written whole:
// from the parts the write gives and, for the parts it does not give,
// the parts the device holds.
//
// A text that changed keeps the form of line breaks the device's text had
// (CR, CR LF or LF), whatever form the PC gave them in; in a text the
// device held without a break, and in a new record's, a PC break CR LF
// goes as the device's own lone CR.
//
// How each form of a record carries the four, on a change:
//   the link library's PC form (S_TXCPutRecordData: the connection
//   translator's records, the device data translator's link road)
//     not given                length 0, or TXCFIELD_NOT_GIVEN
//     given empty or cleared   a text: length 1, its terminating zero alone;
//                              a date or time: the no-date value;
//                              a flag or a number: 4 bytes of 0
//   the device's own form (the device data translator's direct road)
//     not given                TXCFIELD_NOT_GIVEN
//     given empty or cleared   length 0 (the device's empty field)
// On a new record every form gives a field not given as length 0. The
// writer that knows what the device holds (the link library for its PC
// form, the direct road for its own) decides "given empty" from "cleared"
// and leaves unchanged what reads the same.
#pragma once

#include <string>
#include <string_view>

#include "stethix/records.h"

namespace stethix::rule {

// The link library's PC form of a given empty text: its terminating zero
// alone, length 1.
constexpr win::DWORD kEmptyTextLength = 1;

// The forms a device text breaks its lines in.
enum class Breaks { CR, CRLF, LF };

// The form of the first line break of a text as the device holds it (raw
// bytes, escapes in place); CR for a text without one.
Breaks BreakForm(std::string_view deviceText);
// True when the text holds a line break (CR or LF).
bool HasBreak(std::string_view text);
// The text with every line break (CR LF, a lone CR or a lone LF) in the
// form given.
std::string WithBreaks(std::string_view text, Breaks form);
// Whether two texts are the same but for the form of their line breaks.
bool SameText(std::string_view a, std::string_view b);

}  // namespace stethix::rule
