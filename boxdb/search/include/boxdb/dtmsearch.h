// Box search and collation: packed date, time and number fields, Shift-JIS
// collation weights, index keys and item order, and search conditions.
//
// Compiled conditions and keys may come from index files: every routine
// that walks them takes their length and stops at it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boxdb/dtm.h"

namespace boxdb {

// Comparison result codes of the text comparisons.
namespace cmp {
constexpr int kPrimaryBefore = 0x7E;
constexpr int kBefore = 0x7F;
constexpr int kEqual = 0x80;
constexpr int kAfter = 0x81;
constexpr int kPrimaryAfter = 0x82;
}  // namespace cmp

// Item types of the fields.
namespace itemtype {
constexpr uint8_t kText = 1;
constexpr uint8_t kDateTime = 4;
constexpr uint8_t kSigned = 5;
constexpr uint8_t kFlag = 6;
constexpr uint8_t kMonthPattern = 7;
constexpr uint8_t kNumber16 = 8;
constexpr uint8_t kNumber8 = 11;
constexpr uint8_t kByteSet = 12;
}  // namespace itemtype

// ---- Packed fields ----

// Forms: 0 date-time (5 bytes), 1 signed value (5 bytes), 2 month pattern (3 bytes).
int DtmPackedMatch(const uint8_t* field, const uint8_t* reference, int form);
int DtmPackedCompare(const uint8_t* field, const uint8_t* reference, int form);
char* DtmFormatDate(const uint8_t* dateTime, char out[9]);
char* DtmFormatTime(const uint8_t* value, char out[7], int twelveHour);
char* DtmFormatSigned(const uint8_t* value, char out[12]);
char* DtmFormatMonthPattern(const uint8_t* pattern, char out[9]);
int DtmDateTimeInvalid(const uint8_t* dateTime);
int DtmMonthPatternInvalid(const uint8_t* pattern);
// Writes exactly min(width, 16) characters and a NUL (out holds width + 1).
void DtmFormatDecimal(char* out, int value, int width);

// ---- Collation ----

// The weight of the character at p (avail bytes left); *length gets 1 or 2.
uint16_t DtmCharWeight(const uint8_t* p, size_t avail, uint16_t* length);
uint16_t DtmWeightAdjust(uint16_t weight);
uint16_t DtmPrimaryWeight(uint16_t weight);
// Condition texts: little-endian weights ending with a zero weight, at most
// condLength bytes.
int DtmTextMatch(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength);
int DtmTextOrder(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength);
int DtmTextContains(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength);
// Condition bytes end with a zero byte (or at condLength).
int DtmBytesMatch(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength);
int DtmBytesContains(const uint8_t* field, uint32_t fieldLength, const uint8_t* cond, uint32_t condLength);
int DtmTextCollate(const uint8_t* a, const uint8_t* b, uint32_t la, uint32_t lb);
int DtmBytesCollate(const uint8_t* a, const uint8_t* b, uint32_t la, uint32_t lb);
// Appends the weights of a text (n bytes) as little-endian u16 to out (at
// most size bytes); gives the bytes written, or -1 when they do not fit.
int DtmTextWeights(const uint8_t* text, size_t n, uint8_t* out, size_t size);

// ---- Search conditions ----

namespace condflag {
constexpr uint8_t kNeighbour = 0x01;   // holds 0x94
constexpr uint8_t kOr = 0x02;          // an OR connector or an any-field clause
constexpr uint8_t kAnyField = 0x04;
}  // namespace condflag

// Room for a compiled condition.
constexpr uint32_t kConditionBuffer = 4096;

struct DtmEvalRecord {
    uint8_t lastOperator;   // out
    uint8_t lastField;      // out
    uint8_t attribute;      // in: the item's attribute byte
};

// Condition texts are byte strings of a given length: values of fixed size
// may hold zero bytes, and a zero byte where an item connector could stand
// ends the condition.
int DtmCondHasMacro(const char* text, size_t length);
// box: a box slot, or -1 to open the box named by the index's section 1.
// The output is the flags byte, the compiled clauses and a zero byte. A
// group "(" ... ")" holds clauses joined by item connectors and counts as
// one clause; inside a group a ")" also ends a text value.
DtmCode DtmCompileCondition(int indexSlot, const char* text, size_t textLength, uint8_t* out, uint32_t size, int box, int* length);
// The same without groups and macros; gives a pointer past the condition
// (its zero byte included), or null on any error.
const char* DtmCompileBounded(const char* text, size_t length, const uint8_t* defs, uint32_t defsLength, uint8_t* out, uint32_t size,
                              uint8_t* flags);
// clauses: the compiled condition after its flags byte, `length` bytes.
int DtmEvalCondition(int box, uint32_t record, const uint8_t* clauses, uint32_t length, uint32_t other, const uint8_t* defs,
                     uint32_t defsLength, DtmEvalRecord* result, int attributeFlag);

// ---- Index keys and item order ----

constexpr int kMaxKeys = 12;

struct DtmKey {
    uint32_t offset;    // field data offset; 0xFFFFFFFF after an interrupted sort
    uint32_t length;
    uint8_t head[5];
    uint8_t* rest;      // the text beyond its first 64 bytes
    uint32_t restLength;
    uint8_t first[64];
    uint8_t type;       // 0 ends the array
    uint8_t field;
    uint8_t order;
};

DtmCode DtmKeyCompile(int indexSlot, const uint8_t* text, uint32_t textLength, uint8_t* out, uint32_t size, int box, int* length);
// Gives the number of keys, 0 on failure or for no keys; keys holds kMaxKeys + 1.
int DtmKeyLoad(const uint8_t* text, uint32_t textLength, DtmKey* keys, const uint8_t* defs, uint32_t defsLength);
// Keys from an index: section 129, else section 2 compiled on the spot.
// Gives the number of keys (0: the index has no order), -1 on failure.
int DtmIdxLoadKeys(int box, int indexSlot, const uint8_t* defs, uint32_t defsLength, DtmKey* keys);
int DtmKeyExtract(int box, uint32_t record, DtmKey* keys);
void DtmKeyFree(DtmKey* keys);
int DtmItemCompare(int box, uint32_t record, DtmKey* keys);
// Sorts entries of the item list; last = last sorted entry (0: sort all),
// first = first entry to place. Gives the last placed position, nonzero for
// a full sort, 0 on failure.
int DtmIdxSortItems(int box, int index, uint16_t count, DtmKey* keys, uint32_t listOffset, uint16_t last, uint16_t first,
                    int abortFlag, int marking);
// The record offset of the item of entry `entry` in the list whose
// entries begin at `entries` in the index file; 0 on failure.
uint32_t DtmIdxEntryItem(int box, int index, uint32_t entries, uint32_t entry, DtmDirCursor* cursor);
int DtmIdxInsertItems(int box, int index, uint16_t count, DtmKey* keys, uint32_t listOffset, uint16_t last, uint16_t first,
                      int abortFlag, int marking);
DtmCode DtmIdxFindInsertPos(int box, int index, const uint8_t* defs, uint32_t defsLength, uint16_t* position, int marking);
struct DtmEntryRecord {
    uint32_t offset;
    uint16_t position;
    uint8_t attribute;
};
DtmCode DtmIdxReposition(int box, int index, const uint8_t* defs, uint32_t defsLength, const DtmEntryRecord* entry, int marking);
DtmCode DtmIdxCheckMove(int index, const char* indexName, uint16_t from, uint16_t to);

}  // namespace boxdb
