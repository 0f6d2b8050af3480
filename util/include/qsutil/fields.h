// Field types and the owned buffers that cross module boundaries. A buffer
// allocated here is freed only here; every free accepts a null pointer and
// nulls the caller's pointer, and a pointer that was not allocated here is
// refused (0x3405) and left alone.
#pragma once

#include <cstdint>

#include "qsutil/result.h"

enum RFIELDTYPE : uint32_t {
    RFT_INTEGER = 1,    // signed 32-bit
    RFT_DOUBLE = 2,
    RFT_BOOL = 3,       // boolean or byte
    RFT_STRING = 4,     // owned text buffer
    RFT_DATE = 5,       // OLE date, time part 00:00:00
    RFT_TIME = 6,       // OLE date on 1899-12-30
    RFT_DATETIME = 7,
    RFT_TIMESPAN = 8,   // days as a double
    RFT_BINARY = 9,     // owned binary buffer
};

// n + 1 zero bytes. A negative n gives a null pointer and 1; low memory a
// null pointer, 0x3450 and 2.
RRETURNCODE AllocQuenString(char*& out, int n);

// A copy of the text; a null text gives a null pointer and 0.
RRETURNCODE AllocQuenString(char*& out, const char* text);

// Frees a text of AllocQuenString and nulls the pointer.
RRETURNCODE FreeQuenString(char*& text);
