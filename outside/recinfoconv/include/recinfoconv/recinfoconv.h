// The conversion tables of the device databases: which PC fields each
// device field holds, and how each travels in both directions.
#pragma once

#include "stethix/records.h"
#include "win/types.h"

// Conversion types toward the device (_tagS_TXCFCNVSUBINFO::nToDevice).
namespace tovorlen {
constexpr int16_t kFlag = 1;         // DWORD 1 -> 0x80
constexpr int16_t kByte = 2;         // the first byte
constexpr int16_t kLevel = 3;        // 1, 2, 3 -> 0, 1, 2; others 3
constexpr int16_t kBit = 4;          // bit 0, always
constexpr int16_t kDate = 5;         // packed date without time
constexpr int16_t kTime = 6;         // packed time on 2000-01-01
constexpr int16_t kPicture = 7;      // picture file path -> JPEG bytes
constexpr int16_t kAttachments = 8;  // attachment-list text -> attachment list
constexpr int16_t kText = 9;         // device codes and escapes
constexpr int16_t kReading = 10;     // full-width reading, at most 16 bytes
constexpr int16_t kInkNote = 11;     // ink-note blocks
constexpr int16_t kDateTime = 12;    // packed date and time
constexpr int16_t kMarked = 13;      // bit 0x20000, always
constexpr int16_t kWord = 14;        // a 32-bit number, little-endian
}  // namespace tovorlen

// Conversion types toward the PC (_tagS_TXCFCNVSUBINFO::nToPC).
namespace topc {
constexpr int16_t kNone = 0;
constexpr int16_t kFlag = 1;         // 0x80 -> DWORD 1
constexpr int16_t kByte = 2;
constexpr int16_t kLevel = 3;        // 0, 1 -> 1, 2; others 0
constexpr int16_t kBit = 4;          // 1 -> 0x40004, else 2, always
constexpr int16_t kLength = 5;       // the value's length, always
constexpr int16_t kDate = 6;
constexpr int16_t kTime = 7;
constexpr int16_t kPicture = 8;      // JPEG bytes -> BMP file path
constexpr int16_t kAttachments = 9;  // attachment list -> attachment-list text
constexpr int16_t kText = 10;
constexpr int16_t kReading = 11;
constexpr int16_t kAscii = 12;
constexpr int16_t kInkNote = 13;
constexpr int16_t kDateTime = 14;
constexpr int16_t kMarked = 15;      // 1 -> 0x20001, else 1, always
constexpr int16_t kWord = 16;        // four bytes, little-endian -> DWORD
}  // namespace topc

// PC field types (_tagS_TXCFCNVSUBINFO::nType).
namespace pctype {
constexpr int16_t kInteger = 1;
constexpr int16_t kBoolean = 3;
constexpr int16_t kText = 4;
constexpr int16_t kDate = 5;
constexpr int16_t kTime = 6;
constexpr int16_t kDateTime = 7;
}  // namespace pctype

extern "C" {

// The table of a database: *table points at count entries that the library
// keeps (callers copy them). 0 on success; 2 for a database without a
// table, and then *table is null and *count 0.
int GetRecordAllInfo(win::DWORD dbId, _tagS_TXCFCNVERTINFO** table, win::DWORD* count);

}  // extern "C"
