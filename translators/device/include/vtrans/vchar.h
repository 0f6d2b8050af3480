// Shift-JIS texts between the device and the PC: the device's own codes
// for kana, circled numbers and Roman numerals, readings (full-width on
// the device, half-width on the PC) and plain ASCII fields.
//
// A byte below 0x80 or from 0xA0 to 0xDF is a character of its own; any
// other byte leads a double-byte character, code = lead * 256 + next. The
// code tables are the link library's (stethix/textconv.h).
#pragma once

#include <cstdint>

#include "mfc/cstring.h"

class CVCharConverter {
public:
    CVCharConverter() = default;
    virtual ~CVCharConverter();

    // Each writes a new text into out (empty for a null or empty text) and
    // returns 0.
    // Device codes to PC codes; codes without a PC form become the middle dot.
    int ToPCCodes(const char* text, CString& out);
    // PC codes to device codes; codes without a device form become the middle dot.
    int ToVCodes(const char* text, CString& out);
    // ASCII only: full-width forms of ASCII become ASCII, the rest goes.
    int ToAscii(const char* text, CString& out);
    // A device reading to the PC's: half-width katakana and ASCII; a list
    // of full-width symbols is kept; everything else goes.
    int ToHalfWidthReading(const char* text, CString& out);
    // A PC reading to the device's: ASCII and half-width katakana become
    // full-width, a voicing mark joins the kana before it; full-width
    // characters of rows 0x81 to 0x83 are kept; the rest goes.
    int ToFullWidthReading(const char* text, CString& out);

    // The code's place in a zero-ended list, or -1.
    static int FindCode(uint16_t code, const uint16_t* list);
    static int FindByte(uint8_t byte, const uint8_t* list);
    // 1 when the code lies in one of the (low, high) pairs of a list that
    // ends with a zero pair.
    static int InRanges(uint16_t code, const uint16_t* ranges);
};
