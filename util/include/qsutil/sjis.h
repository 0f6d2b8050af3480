// Conversions of Shift-JIS text that the translators apply to device and
// mail texts: full-width and half-width forms, the device's own character
// codes, the device escape syntax, and JIS (ISO-2022-JP double-byte) codes.
//
// Every routine takes a NUL-terminated text (a null text counts as empty)
// and returns 1 for success and 0 for failure, which is low memory only; no
// last error is recorded. In these routines a byte 0x81-0x9F or 0xE0-0xFF
// leads a double-byte character (the device's own codes reach 0xFD), and a
// lead byte at the end of the text stands alone.
#pragma once

#include <string>
#include <string_view>

#include "mfc/cstring.h"
#include "win/types.h"

// ---- Width conversions.

// Classes of double-byte characters that ApplyDoubleToSingleConversion
// turns into their half-width (single-byte) forms; the mask combines them.
constexpr win::DWORD QS_DBCS_SYMBOLS_LETTERS = 1;  // full-width blank, symbols, digits and letters
constexpr win::DWORD QS_DBCS_HIRAGANA = 2;         // hiragana to half-width katakana
constexpr win::DWORD QS_DBCS_KATAKANA = 4;         // katakana to half-width katakana

// The characters of the classes in mask become their half-width forms
// (a voiced kana two bytes: base and voicing mark); everything else is
// copied unchanged. Mask 0 copies the text.
int ApplyDoubleToSingleConversion(const char* text, win::DWORD mask, CString& out);
int ApplyT1T2Conversion(const char* text, CString& out);  // mask 1
int ApplyT3Conversion(const char* text, CString& out);    // mask 2
int ApplyT4Conversion(const char* text, CString& out);    // mask 4

// Half-width to full-width: the blank, ASCII 0x21-0x7E, 0x7F, 0xA0 and the
// half-width katakana 0xA1-0xDD become their full-width forms; a voicing
// mark (0xDE, 0xDF) right after the half-width character it voices joins
// with it into one voiced katakana, otherwise it stays half-width. Control
// bytes and double-byte characters are copied.
int ApplyT5Conversion(const char* text, CString& out);

// The device's character codes that have no PC form become the middle dot
// (0x81 0x45); 0xFDEB becomes "AM" and 0xFDEC "PM".
int ReplaceVOrgCharacters(const char* text, CString& out);

// ---- The device escape syntax. The escape character is "!":
//   "!!" "!\"" "!," "!:"           the second character
//   "!a" "!b" "!f" "!n" "!r" "!t" "!v"   bytes 7, 8, 12, 10, 13, 9, 11
//   "!x" or "!X" with 1-2 hex digits    that byte ("!x" without a digit: nothing)
//   "!" with 1-3 octal digits           that byte (low 8 bits)
//   "!" before any other character      the "!" is dropped
//   "!" at the end                      "!"
// With flag 1 a carriage return that is not followed by a line feed (the
// device's line end) is read as CR LF; "!r" always gives a lone CR.
//
// Encoding writes zero bytes as "!000", bytes 7, 8, 10, 11, 12 as "!a",
// "!b", "!n", "!v", "!f", "!" as "!!" and '"' as "!\"". A carriage return
// is written as "!r" with flag 0; with flag 1 it stays, and a line feed
// right after it is dropped and counted in pairs.

// Decodes text into out; a decoded zero byte is kept in out.
int ReplaceVEscSequence(const char* text, CString& out, int flag);
// Decodes text into a new buffer of the decoded length plus a terminating
// zero, which the caller frees with FreeQuenString; an empty text gives a
// null buffer and length 0.
int ReplaceVEscSequence(const char* text, char** out, int& length, int flag);
// Encodes text (up to its terminating zero, or exactly length bytes, zero
// bytes included) into out; pairs receives the count of dropped line feeds.
int AttachVEscSequence(const char* text, CString& out, int flag, win::UINT& pairs);
int AttachVEscSequence(char* text, int length, CString& out, int flag, win::UINT& pairs);

// The escape syntax itself, without trace lines, for the modules that keep
// their own converters of device text.
std::string DecodeVEscapes(std::string_view text, int flag);
std::string EncodeVEscapes(std::string_view text, int flag, win::UINT& pairs);

// ---- JIS codes.

// Each JIS pair (a byte 0x21-0x74 and the byte after it) becomes its
// Shift-JIS pair; other bytes are stepped over. The text is expected to
// hold JIS double-byte codes only, as between ISO-2022-JP escapes.
int ApplyJIStoSJIS(const char* text, CString& out);
// Each Shift-JIS character with a JIS form (lead 0x81-0x9F or 0xE0-0xEA,
// trail 0x40-0x7E or 0x80-0xFC) becomes its JIS pair; other characters
// are stepped over unchanged.
int ApplySJIStoJIS(const char* text, CString& out);
