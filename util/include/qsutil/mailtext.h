// The forms in which Japanese mail header texts pass between the device's
// Shift-JIS and mail: ISO-2022-JP framing of double-byte runs (ESC $ B ...
// ESC ( B), Base64, and encoded words "=?ISO-2022-JP?B?...?=".
//
// Each routine takes a NUL-terminated text (null counts as empty), empties
// its output first (ConvertAndAttachRFC1468Str appends), and returns 1 for
// success and 0 for failure; a failure part-way leaves what was written
// before it. No last error is recorded. In these routines a character with
// a JIS form is a lead byte 0x81-0x9F or 0xE0-0xEA and a trail byte
// 0x40-0x7E or 0x80-0xFC; other Shift-JIS pairs (leads 0xEB-0xFC) pass
// unchanged as single-byte text.
#pragma once

#include "mfc/cstring.h"

// Frames each run of double-byte characters with ESC $ B and ESC ( B,
// leaving its bytes as they are.
int ConvertToRFC1468(const char* text, CString& out);
// Removes the framing, leaving the bytes inside; 0 for an ESC $ B without
// a closing ESC ( B.
int ConvertFromRFC1468(const char* text, CString& out);

// Base64 without line breaks. Decoding stops at a group that opens with
// the pad "=", and the decoded text ends at its first zero byte; any
// character outside the alphabet fails the decoding.
int EncodeBase64(const char* text, CString& out);
int DecodeBase64(const char* text, CString& out);

// "=?ISO-2022-JP?B?" text "?=", the text unchecked.
int ConvertToRFC1522(const char* text, CString& out);
// What follows the first "B?", less the text's last two characters (the
// closing "?="); 0 without "B?" or with fewer than two characters after it.
int ConvertFromRFC1522(const char* text, CString& out);

// Appends the Shift-JIS form of an ISO-2022-JP text to out: the bytes
// outside segments unchanged, each segment's JIS codes converted. Note the
// order of the arguments.
int ConvertAndAttachRFC1468Str(CString& out, const char* text);

// A header text with encoded words to Shift-JIS; the text between words
// (white space included) passes unchanged.
int DecodeVMailComponent(const char* text, CString& out);
// A Shift-JIS text to header form: each double-byte run becomes an encoded
// word of its own; everything else passes unchanged.
int EncodeToVFormat(const char* text, CString& out);
// The same with each double-byte run as a framed JIS segment, without
// Base64 or encoded words.
int EncodeToRFC1468(const char* text, CString& out);
