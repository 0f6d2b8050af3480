// Device text: the device keeps Shift-JIS with character codes of its own,
// some fields hold a full-width "reading" form, and text fields are stored
// in the device escape syntax.
//
// In these routines a byte 0x80-0x9F or 0xE0-0xFF leads a double-byte
// character and takes the next byte with it (the device's codes reach
// 0xFF); a lead byte at the very end of a text stands alone. Codes are
// written as one 16-bit number, lead byte high.
//
// Results in a new buffer are allocated with malloc, end with a zero byte
// that the length does not count, and are freed by the caller with free.
// A null or empty text gives no buffer and length 0 (an empty string for
// the CString forms).
#pragma once

#include <vector>

#include "mfc/cstring.h"
#include "win/types.h"

// The device's middle dot: what a character without a form on the other
// side becomes.
constexpr win::WORD VTEXT_NO_FORM = 0x8145;

class CVTextConv {
public:
    CVTextConv() = default;
    virtual ~CVTextConv();

    // PC vendor codes to the device's own codes; codes without a device
    // form become the middle dot. Both code walks map Shift-JIS: on a PC
    // whose code page is not 932 the text's bytes are no Shift-JIS codes,
    // and they cross as they are (the device keeps them byte for byte).
    void ToVorlenCodes(const char* text, CString& out);
    // The characters of a PC text that the device has no form for (each
    // a Shift-JIS code, lead byte high); none on a PC whose code page is
    // not 932.
    static std::vector<win::WORD> WithoutDeviceForm(const char* text);
    // The device's own codes to PC codes.
    void ToPCCodes(const char* text, CString& out);
    void ToPCCodes(const char* text, char** out, int* length);

    // Printable ASCII only: bytes 0x20-0x7F are kept, full-width forms of
    // ASCII characters become those characters, everything else goes.
    void ToPCAscii(const char* text, char** out, int* length);
    // Device reading text to the PC's: full-width ASCII forms become ASCII,
    // kana become half-width katakana (voiced ones two bytes), a list of
    // full-width symbols is kept; printable ASCII and half-width katakana
    // stay as they are; everything else is dropped.
    void ToPCReading(const char* text, char** out, int* length);
    // PC reading text to the device's: ASCII and half-width katakana
    // become full-width, a half-width voicing mark joins the kana before
    // it, full-width characters of rows 0x81-0x83 are kept, the rest goes.
    void ToVorlenReading(const char* text, char** out, int* length);

    // The escape syntax ("!" escapes; see qsutil/sjis.h). With flag 1 the
    // device's lone CR becomes CR LF. 1, or 0 when out of memory; a
    // decoded zero byte stays in the result (length counts it).
    int DecodeEscapes(const char* text, char** out, int* length, int flag);
    int DecodeEscapes(const char* text, CString& out, int flag);
    // With flag 1 a CR stays and an LF right after it is dropped and
    // counted in pairs; with flag 0 a CR is written "!r".
    int EncodeEscapes(const char* text, char** out, int flag, int* pairs);
};
