// Field types and the owned buffers and values that cross module
// boundaries. A buffer or value allocated here is freed only here; every
// free accepts a null pointer and nulls the caller's pointer, and a pointer
// that was not allocated here by the matching allocator (or was freed
// already) is refused (0x3405, 2) and left alone. Low memory records 0x3450
// and returns 2.
#pragma once

#include <bit>
#include <cstdint>

#include "mfc/oledatetime.h"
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

// One value; whoever holds it knows its type from elsewhere.
union tagRFIELD {
    int32_t lVal;         // RFT_INTEGER; RFT_BOOL widened to 32 bits
    unsigned char bVal;   // RFT_BOOL: the low byte of lVal
    double dblVal;        // RFT_DOUBLE
    double date;          // RFT_DATE, RFT_TIME, RFT_DATETIME (OLE date)
    double span;          // RFT_TIMESPAN
    char* pszVal;         // RFT_STRING: an owned text buffer, or null
    win::BYTE* pBinVal;   // RFT_BINARY: an owned binary buffer, or null
};
static_assert(sizeof(tagRFIELD) == 8);

struct tagRTYPEDFIELD {
    RFIELDTYPE type;
    tagRFIELD value;
};

// One field of an application.
struct tagRFIELDINFO {
    char* pszFieldId;     // owned text buffer
    char* pszFieldName;   // owned text buffer
    RFIELDTYPE type;
    win::DWORD flags;
    win::WORD displayOrder;
};

// A pair id; its text form is "first,second".
struct tagRSTRUCTID {
    win::LONG first;
    win::LONG second;
};

// The date that means "no date set". Every date conversion passes it
// through unchanged: it converts to an empty text and back.
constexpr double QS_NO_DATE = 1.7e308;
static_assert(std::bit_cast<uint64_t>(QS_NO_DATE) == 0x7FEE42D130773B76ull);
inline bool IsNoDate(const COleDateTime& date) { return date.m_dt == QS_NO_DATE; }

// ---- Text buffers: zero-terminated texts.

// n + 1 zero bytes. A negative n gives a null pointer and 1; low memory a
// null pointer, 0x3450 and 2.
RRETURNCODE AllocQuenString(char*& out, int n);
// A copy of the text; a null text gives a null pointer and 0.
RRETURNCODE AllocQuenString(char*& out, const char* text);
RRETURNCODE FreeQuenString(char*& text);

// ---- Binary buffers: a 4-byte little-endian length n, then n bytes.

// Room for n data bytes (zeroed) with the length set. A negative n gives a
// null pointer and 1.
RRETURNCODE AllocQuenBinary(win::BYTE*& out, int n);
// A copy of the length and the data; null gives null and 0.
RRETURNCODE AllocQuenBinary(win::BYTE*& out, const win::BYTE* binary);
RRETURNCODE FreeQuenBinary(win::BYTE*& binary);

// ---- Pair ids.

RRETURNCODE AllocStructId(tagRSTRUCTID*& out);  // both numbers 0
RRETURNCODE AllocStructId(tagRSTRUCTID*& out, const tagRSTRUCTID& from);
RRETURNCODE FreeStructId(tagRSTRUCTID*& id);

// ---- Values.

// Types 4 and 9: a new copy of the text or binary (null stays null); other
// types: the 8 bytes. What the target held is not freed.
RRETURNCODE CopyRFieldData(tagRFIELD& to, const tagRFIELD& from, RFIELDTYPE type);

// A new value: zero, or holding the argument (texts and binaries are
// copied; a failed copy frees the value again and returns 2).
RRETURNCODE AllocRField(tagRFIELD*& out);
RRETURNCODE AllocRField(tagRFIELD*& out, int value);
RRETURNCODE AllocRField(tagRFIELD*& out, double value);
RRETURNCODE AllocRField(tagRFIELD*& out, unsigned char value);
RRETURNCODE AllocRField(tagRFIELD*& out, const char* text);
RRETURNCODE AllocRField(tagRFIELD*& out, const COleDateTime& date);
RRETURNCODE AllocRField(tagRFIELD*& out, const COleDateTimeSpan& span);
RRETURNCODE AllocRField(tagRFIELD*& out, const win::BYTE* binary);
// Frees the 8 bytes only; a text or binary it points to stays.
RRETURNCODE FreeRField(tagRFIELD*& value);
// Frees the text (type 4) or binary (type 9) first, then the value.
RRETURNCODE FreeRField(tagRFIELD*& value, RFIELDTYPE type);

// ---- Typed values.

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out);  // type 0, value 0
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, RFIELDTYPE type);  // value 0
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, int value);
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, double value);
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, unsigned char value);
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const char* text);
// Types 5 (the date at 00:00:00), 6 (the time on 1899-12-30) and 7 (as it
// is) only: another type records 0x3653 and allocates nothing. The no-date
// value is stored as it is.
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const COleDateTime& date, RFIELDTYPE type);
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const COleDateTimeSpan& span);
RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const win::BYTE* binary);
// Frees the text (type 4) or binary (type 9), then the field.
RRETURNCODE FreeRTypedField(tagRTYPEDFIELD*& field);

// ---- Field descriptions.

// count entries with null field id and name; type, flags and display order
// are the caller's to fill. A negative count gives null and 1.
RRETURNCODE AllocRFieldInfo(tagRFIELDINFO*& out, int count);
// Frees each entry's id and name (at most the entries allocated), then the
// array. A null array returns 0.
RRETURNCODE FreeRFieldInfo(tagRFIELDINFO*& array, int count);
