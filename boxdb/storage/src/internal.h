// What the engine's modules share among themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boxdb/dtm.h"

namespace boxdb {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Item numbers.
constexpr uint16_t kFreeArea = 0;
constexpr uint16_t kLastOrdinary = 0xFEFF;
constexpr uint16_t kPending = 0xFF00;
constexpr uint16_t kOverflowPage = 0xFFF0;
constexpr uint16_t kLinkList = 0xFFF1;
constexpr uint16_t kOverflowTable = 0xFFF2;
constexpr uint16_t kSlotZero = 0xFFF3;
constexpr uint16_t kEndMarker = 0xFFFF;
inline bool IsReserved(uint16_t n) { return n > kPending && n < kOverflowPage; }

constexpr uint32_t kPageBody = 516;     // 128 slots and the link
constexpr uint32_t kPageTotal = 522;
constexpr uint32_t kMaxPages = 510;
constexpr uint32_t kDefaultWork = 10240;
constexpr uint32_t kMaxWork = 460800;

// Header fields.
namespace hdr {
constexpr uint32_t kFirstRecord = 4;
constexpr uint32_t kDefOffset = 8;
constexpr uint32_t kDefLength = 12;
constexpr uint32_t kDirectory = 16;
constexpr uint32_t kTable = 20;
constexpr uint32_t kTableLength = 24;
constexpr uint32_t kLinks = 28;
constexpr uint32_t kLinksLength = 32;
constexpr uint32_t kWorkSize = 36;
constexpr uint32_t kAppId = 40;
constexpr uint32_t kDeleteMode = 44;
constexpr uint32_t kFlags = 45;
constexpr uint32_t kUserByte = 46;
constexpr uint32_t kFreeBytes = 48;
constexpr uint32_t kCount = 52;
constexpr uint32_t kNextFree = 54;
constexpr uint32_t kHighest = 56;
}  // namespace hdr

// Whole reads and writes: anything short is a damaged file.
DtmCode ReadExact(int slot, uint32_t offset, void* buffer, uint32_t count);
DtmCode WriteExact(int slot, uint32_t offset, const void* data, uint32_t count);
DtmCode Read16(int slot, uint32_t offset, uint16_t* value);
DtmCode Read32(int slot, uint32_t offset, uint32_t* value);
DtmCode Write16(int slot, uint32_t offset, uint16_t value);
DtmCode Write32(int slot, uint32_t offset, uint32_t value);
DtmCode Write8(int slot, uint32_t offset, uint8_t value);

// Size entries of a record's size table.
int SizeEntryWidth(uint32_t value);   // 0 when it cannot be stored
int PutSizeEntry(uint8_t* p, uint32_t value);
// Decodes the entry at p (avail bytes); 0 when it does not fit.
int GetSizeEntry(const uint8_t* p, uint32_t avail, uint32_t* value);

// A whole record held in memory: head, size table and fields.
struct RecordImage {
    uint16_t item = 0;
    uint16_t format = 2;
    std::vector<std::vector<uint8_t>> fields;
    std::vector<uint8_t> Encode() const;
};
// Parses the record bytes (from its head); false for a damaged record. A
// size table shorter than `fields` leaves the missing fields empty.
bool ParseRecord(const uint8_t* p, uint32_t size, uint32_t fields, RecordImage* out);
DtmCode LoadRecord(int slot, uint32_t record, uint32_t fields, RecordImage* out);

// The offset where the next record goes: the end marker's, or the end of a
// box without records (header word 4 is then set to it).
DtmCode EndPosition(int slot, uint32_t* end);
// Writes bytes at the end of the record area followed by a new end marker.
DtmCode AppendRecord(int slot, const std::vector<uint8_t>& bytes, uint32_t* offset);

// The slot location of an ordinary item, through the directory or the
// overflow chain (every page checked). *slotOffset is where the slot lies.
DtmCode FindItemSlot(int slot, uint16_t item, uint32_t* slotOffset, uint32_t* value);
// Where the directory of a box and its overflow pages lie, as found while
// no file changed since `changes` (DtmFileChanges); 0: not found yet.
struct ItemPlaces {
    uint32_t changes = 0;
    uint32_t dir = 0;
    bool firstKnown = false;
    uint32_t first = 0;
    std::vector<uint32_t> pages;
};
// The record offset of an item that must carry its number: 0x42 when the
// item does not exist. With places, what they hold is used and what is
// found is kept there.
DtmCode LocateItem(int slot, uint16_t item, uint32_t* record, ItemPlaces* places = nullptr);
// Whether a record at `record` lies within the file with a whole head.
bool RecordInFile(int slot, uint32_t record, uint32_t* length, uint16_t* item);
// Where fields 1 to count of the record at `record` lie, each as
// DtmLocateField gives it: offsets[i] (0 when it gives none) and
// locations[i] for field i + 1.
void LocateFields(int slot, uint32_t record, uint8_t count, DtmFieldLocation* locations, uint32_t* offsets);
// The same for a record of `length` body bytes whose bytes from its size
// table's length word on are at `table`: `got` of them, min(256, length - 2).
void LocateFieldsIn(const uint8_t* table, uint32_t got, uint32_t record, uint32_t length, uint8_t count,
                    DtmFieldLocation* locations, uint32_t* offsets);
// Raised by every change made to a file through the open-file table (and
// by every open and close, and when another writer's change is seen), so
// that what was read of a file may be kept until it moves on.
extern uint32_t g_fileChanges;
inline uint32_t DtmFileChanges() { return g_fileChanges; }

// Follows the overflow chain: the offset of page k (0-based).
DtmCode ChainPage(int slot, uint32_t k, uint32_t* page);

// The box handle.
struct DtmBox {
    int slot = -1;
    uint8_t state = 0;         // bit 0: pending in the work buffer; bit 1: pending in the file
    uint32_t hostSlot = 0;
    uint32_t pendingOffset = 0;
    uint16_t pendingNumber = 0;
    std::vector<uint8_t> work;      // the pending record
    uint32_t workSize = 0;          // allocated size
    uint32_t configuredWork = kDefaultWork;
    std::string prefix;
    std::string name;
    std::vector<uint8_t> defs;      // the definition block
    uint8_t DefCount() const { return defs.empty() ? 0 : defs[0]; }
    // Where the fields of the ordinary item read last lie, kept while no
    // file changes (DtmFileChanges): its other fields are read without
    // finding the item again.
    ItemPlaces places;
    uint16_t readItem = 0;   // 0: none kept
    uint32_t readChanges = 0;
    uint32_t readRecord = 0;
    std::vector<DtmFieldLocation> readFields;
    std::vector<uint32_t> readOffsets;
    std::vector<uint8_t> readBytes;   // the record whole, when it is small
    // The definitions found for reads, by tag, with what they were found in.
    std::vector<std::pair<uint32_t, DtmDefMatch>> readDefs;
    uint32_t readDefsChanges = 0;
    const uint8_t* readDefsData = nullptr;
    size_t readDefsSize = 0;
};

// Drive totals.
uint32_t& DriveTotal(int drive);
int DriveOfName(const char* name);   // second character "0": drive 0
uint32_t& DriveTotalOf(int slot);
void LowerDrive(uint32_t& total, uint32_t n);

// Linked-file entries of a box.
struct LinkEntry {
    uint32_t offset;   // of the entry in the file
    uint16_t length;
    uint8_t pathKind;
    uint8_t fileKind;
    uint8_t flags;
    uint8_t indexType;
    std::string name;
};
DtmCode ReadLinks(int slot, std::vector<LinkEntry>* out);
// The box file name under which a slot was opened.
std::string SlotName(int slot);

// Whether the file of a host slot was changed by another writer since the
// host layer last saw it (its size or times differ); then the pages held of
// it are let go. The open-file table's form also takes the file's size
// anew. Called where another writer may have been at work: when an open
// file is opened again (always looked at), and when items are read through
// an open box (looked at when its watch reported a change, or when it has
// no watch).
bool FileRefresh(uint32_t hostSlot, bool always);
void DtmFileRefresh(int slot, bool always);

// Item-list upkeep used by the item operations.
DtmCode ItemIndexUpdate(DtmBox* box, uint16_t item, bool isNew);
DtmCode ItemIndexMark(DtmBox* box, uint16_t item, bool isAttr, uint8_t stored);
DtmCode ItemListUpkeepOnDelete(DtmBox* box, uint16_t item);
// Whether every index the box links can be opened. An item operation whose
// change would have to be carried into the indexes asks first, so that it
// fails before the box is touched rather than halfway.
DtmCode LinkedIndexesOpen(DtmBox* box);
DtmCode ReadAttrByte(int slot, uint32_t record, const std::vector<uint8_t>& defs, uint8_t* stored);

// Rebuilds a box in place: records transformed by `transform` (which may
// drop one by returning false), free areas, pending records and overflow
// pages dropped, the directory and overflow structure written anew.
using RecordTransform = bool (*)(RecordImage& record, void* context);
DtmCode RebuildBox(int slot, const std::vector<uint8_t>& defs, RecordTransform transform, void* context);

// The pending work buffer.
bool WorkAlloc(DtmBox* box);
DtmCode PendingCheck(DtmBox* box);
bool StopPoll(uint32_t bits);

}  // namespace boxdb
