// Packed date-time, signed value and month pattern fields: comparison keys,
// matching with blank parts, strict comparison, text forms and validity;
// and the fixed-width decimal formatter.
#include <cstdio>

#include "boxdb/dtmsearch.h"

namespace boxdb {

namespace {

// Reads bytes as a little-endian number: the last byte is shifted in first and ends up on top, so
// {0x34, 0x12} gives 0x1234. The callers pass 3 for a month pattern and 5 for the other two forms.
uint64_t Bits(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Shifts valid parts up by one so that key 0 is free to mean blank: midnight's hour 0 gives 1,
// while hour 31 against limit 24 gives 0. The limit itself still counts as valid.
int TimeKey(uint32_t v, uint32_t limit) { return v <= limit ? static_cast<int>(v) + 1 : 0; }

// The keys of a value in comparison order; gives the count.
int Keys(const uint8_t* p, int form, int64_t keys[6]) {
    if (form == 2) {
        // Out-of-range parts fall to key 0, the value that Compare treats as blank in a reference.
        const uint64_t v = Bits(p, 3);
        const uint32_t a = v & 7, b = (v >> 4) & 7, month = (v >> 8) & 0xF, year = (v >> 12) & 0xFFF;
        keys[0] = year < 240 ? year : 0;
        keys[1] = month < 13 ? month : 0;
        keys[2] = a < 7 ? a : 0;
        keys[3] = b < 7 ? b : 0;
        return 4;
    }
    const uint64_t v = Bits(p, 5);
    const int second = TimeKey(v & 0x3F, 60), minute = TimeKey((v >> 8) & 0x3F, 60), hour = TimeKey((v >> 14) & 0x1F, 24);
    if (form == 1) {
        // The sign is bit 39 and the magnitude the 20 bits from bit 19, where a date-time keeps
        // its day, month and the low bits of its year. The time bits lie in the same place in both
        // forms.
        const int64_t magnitude = static_cast<int64_t>((v >> 19) & 0xFFFFF);
        keys[0] = (v >> 39) & 1 ? -magnitude : magnitude;
        keys[1] = hour;
        keys[2] = minute;
        keys[3] = second;
        return 4;
    }
    const uint32_t year = (v >> 28) & 0xFFF, month = (v >> 24) & 0xF;
    keys[0] = year < 240 ? year : 0;
    keys[1] = month < 13 ? month : 0;
    // Day 0 is itself the blank and five bits cannot exceed 31, so the day needs no range check.
    keys[2] = (v >> 19) & 0x1F;
    keys[3] = hour;
    keys[4] = minute;
    keys[5] = second;
    return 6;
}

// Gives 1 when the field lies after the reference, -1 when before, 0 when equal; the first
// differing key decides. Only blanks in the reference are passed over: a blank part in the field
// still sorts before a filled one.
int Compare(const uint8_t* field, const uint8_t* reference, int form, bool blanksMatch) {
    int64_t f[6], r[6];
    const int n = Keys(field, form, f);
    Keys(reference, form, r);
    // Byte 4 is the top byte of the little-endian value, so 0x80 there is the sign bit 39.
    const bool signsDiffer = form == 1 && ((field[4] ^ reference[4]) & 0x80);
    for (int i = 0; i < n; ++i) {
        // The signed magnitude moves on only when equal.
        const bool blank = blanksMatch && r[i] == 0 && !(form == 1 && i == 0);
        if (f[i] == r[i] || blank) continue;
        // Keys are compared as unsigned 32-bit values: a negative magnitude
        // then lies above every positive one, and turning the decision round
        // when the signs differ puts the values in their natural order.
        const int result = static_cast<uint32_t>(r[i]) < static_cast<uint32_t>(f[i]) ? 1 : -1;
        return signsDiffer ? -result : result;
    }
    return 0;
}

// Writes from the right, so short values get leading zeros (7 in width 2 gives "07") and digits
// beyond the width are lost. No terminator is written; the returned end lets calls be chained.
char* Digits(char* out, uint32_t value, int width, bool blank) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = blank ? ' ' : static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

int DtmPackedMatch(const uint8_t* field, const uint8_t* reference, int form) {
    DtmTrace(0x4B01);
    return Compare(field, reference, form, true);
}

int DtmPackedCompare(const uint8_t* field, const uint8_t* reference, int form) {
    DtmTrace(0x4B02);
    return Compare(field, reference, form, false);
}

// Blank parts become spaces of the same width, so positions stay fixed: May 2000 with day 0 gives
// "200005" and two spaces. The result points at the terminator.
char* DtmFormatDate(const uint8_t* p, char out[9]) {
    DtmTrace(0x4B03);
    const uint64_t v = Bits(p, 5);
    const uint32_t year = (v >> 28) & 0xFFF, month = (v >> 24) & 0xF, day = (v >> 19) & 0x1F;
    char* at = Digits(out, year + 1900, 4, year >= 240);
    at = Digits(at, month, 2, month == 0 || month > 12);   // a date's months run from 1
    at = Digits(at, day, 2, day == 0);
    *at = 0;
    return at;
}

namespace {
char* Time(const uint8_t* p, char* out, int twelveHour) {
    const uint64_t v = Bits(p, 5);
    uint32_t hour = (v >> 14) & 0x1F;
    const uint32_t minute = (v >> 8) & 0x3F, second = v & 0x3F;
    const bool hourBlank = hour > 24;
    // Maps 0 and 24 to 12 and 13 to 1. A blank hour must be left out, or 31 would turn into 19.
    if (twelveHour && !hourBlank) hour = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
    char* at = Digits(out, hour, 2, hourBlank);
    at = Digits(at, minute, 2, minute > 60);
    at = Digits(at, second, 2, second > 60);
    *at = 0;
    return at;
}
}  // namespace

char* DtmFormatTime(const uint8_t* p, char out[7], int twelveHour) {
    DtmTrace(0x4B04);
    return Time(p, out, twelveHour);
}

// Needs 1 sign, 4 digits, 6 time digits and the terminator, which is the full 12 bytes.
char* DtmFormatSigned(const uint8_t* p, char out[12]) {
    DtmTrace(0x4B05);
    const uint64_t v = Bits(p, 5);
    out[0] = (v >> 39) & 1 ? '-' : '+';
    char* at = Digits(out + 1, static_cast<uint32_t>(((v >> 19) & 0xFFFFF) + 1900), 4, false);
    return Time(p, at, 0);
}

char* DtmFormatMonthPattern(const uint8_t* p, char out[9]) {
    DtmTrace(0x4B06);
    const uint64_t v = Bits(p, 3);
    const uint32_t a = v & 7, b = (v >> 4) & 7, month = (v >> 8) & 0xF, year = (v >> 12) & 0xFFF;
    char* at = Digits(out, year + 1900, 4, year >= 240);
    // Month 0 is printed as "00" here, whereas DtmFormatDate blanks it.
    at = Digits(at, month, 2, month > 12);
    at = Digits(at, a, 1, a > 6);
    at = Digits(at, b, 1, b > 6);
    *at = 0;
    return at;
}

int DtmDateTimeInvalid(const uint8_t* p) {
    DtmTrace(0x4B07);
    const uint64_t v = Bits(p, 5);
    // The time limits include 24 and 60, as in TimeKey, so parts that key as blank there are
    // reported as invalid here. Day 0 is invalid too.
    return ((v >> 28) & 0xFFF) >= 240 || ((v >> 24) & 0xF) > 12 || ((v >> 19) & 0x1F) == 0 || ((v >> 14) & 0x1F) > 24 ||
                   ((v >> 8) & 0x3F) > 60 || (v & 0x3F) > 60
               ? 1
               : 0;
}

int DtmMonthPatternInvalid(const uint8_t* p) {
    DtmTrace(0x4B08);
    const uint64_t v = Bits(p, 3);
    return ((v >> 12) & 0xFFF) >= 240 || ((v >> 8) & 0xF) > 12 || (v & 7) > 6 || ((v >> 4) & 7) > 6 ? 1 : 0;
}

// The buffer must hold width + 1 bytes, with width cut to 0 through 16. Zeros fill up behind the
// sign: -42 in width 5 gives "-0042", and 12345 in width 3 keeps only "345".
void DtmFormatDecimal(char* out, int value, int width) {
    DtmTrace(0x4B09);
    if (width > 16) width = 16;
    if (width < 0) width = 0;
    out[width] = 0;
    int first = 0;
    // Widened to 64 bits because negating the smallest int would overflow.
    int64_t v = value;
    if (v < 0) {
        // At width 0 the only byte is the terminator, which the sign must not overwrite.
        if (width > 0) out[0] = '-';
        first = 1;
        v = -v;
    }
    int pos = width - 1;
    for (; pos >= first && v > 0; --pos) {
        out[pos] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    for (; pos >= first; --pos) out[pos] = '0';
}

}  // namespace boxdb
