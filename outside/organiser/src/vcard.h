// The values of vCard and iCalendar properties: quoted-printable and base64
// transfer encodings, character sets, and the escapes of text values.
//
// A value read is UTF-8 with its text escapes still in place (so that
// structured values can be split at unescaped separators); Text() and
// Components() undo the escapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace organiser::vcard {

// Undoes a value's transfer encoding and character set: the value of a
// property line as UTF-8 text with its escapes still in place. False with a
// reason ("has a broken quoted-printable value", "is not valid UTF-8", ...)
// when it cannot be read; *characters tells a value whose bytes are not
// text in its character set (or one not known) from a broken encoding.
// Binary values (ENCODING=b or BASE64) are checked and come back as
// written, *binary set.
struct Encoded {
    std::string encoding;  // upper case: "", "QUOTED-PRINTABLE", "B", "BASE64"
    std::string charset;   // as written; empty for UTF-8
};
bool Decode(std::string_view raw, const Encoded& how, std::string* utf8, bool* binary, std::string* why,
            bool* characters = nullptr);

// Quoted-printable of UTF-8 bytes (line breaks as they stand).
std::string QuotedPrintable(std::string_view bytes);
// The first line break of a quoted-printable value as it stands ("\r\n",
// "\r" or "\n"); empty when it holds none or does not read.
std::string QuotedBreak(std::string_view raw);

// ASCII letters in upper case (names and parameters).
std::string Upper(std::string_view s);

// Whether bytes are valid UTF-8 (an empty text is).
bool ValidUtf8(std::string_view bytes);

// Text values.
std::string Text(std::string_view escaped);                  // undoes \\ \, \; \n
std::string Escape(std::string_view text);                   // the reverse
std::vector<std::string> Components(std::string_view value); // split at unescaped ';', each unescaped
std::string JoinComponents(const std::vector<std::string>& parts);  // each escaped, joined with ';'

}  // namespace organiser::vcard
