// The box engine: the device's database engine, ported to read and write
// the device's box files (and their index files) on the PC.
//
// Plain functions on plain records. Every routine returns a 16-bit engine
// code (0 success) unless it says otherwise; every length, count and offset
// read from a file is checked before use, and every name that a file holds
// is resolved under the base path and never leaves it.
//
// The engine keeps process-wide tables (host slots, open files, reserved
// names, drive totals) without locks: one thread uses it at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace boxdb {

using DtmCode = uint16_t;

// Engine result codes.
namespace dtm {
constexpr DtmCode kOk = 0x00;
constexpr DtmCode kBeyond = 0x23;       // an offset at or beyond the end of the field
constexpr DtmCode kCannotOpen = 0x40;   // cannot open, not a box (index) file, slot not open
constexpr DtmCode kNotWritable = 0x41;  // still open (delete), or not open for writing
constexpr DtmCode kNotFound = 0x42;
constexpr DtmCode kExists = 0x43;
constexpr DtmCode kTooSmall = 0x44;     // the needed length is given back
constexpr DtmCode kSyntax = 0x45;
constexpr DtmCode kDamaged = 0x47;      // input/output, damaged file, no memory, bad handle
constexpr DtmCode kDefined = 0x48;      // tag already defined; item already in the index
constexpr DtmCode kBadTag = 0x49;
constexpr DtmCode kNoList = 0xE1;       // the source index has no item list
constexpr DtmCode kStopped = 0xFE;
constexpr DtmCode kRefused = 0xFF;
}  // namespace dtm

// Host file layer codes.
constexpr uint32_t kHostBadParameter = 0xEEFC0001;
constexpr uint32_t kHostNotFound = 0xEEFC0002;
constexpr uint32_t kHostCannotCreate = 0xEEFC0004;

// "ABOT", the host parameter polled for stop requests.
constexpr uint32_t kAbortKey = 0x41424F54;
constexpr uint32_t kCompactStopBits = 0x700E0;
constexpr uint32_t kSortStopBits = 0x70060;

// ---- Engine support ----

void DtmTrace(uint16_t id);
// At most 259 characters; a longer text leaves the base path unusable (every
// host call then fails with kHostBadParameter) rather than cut.
void DtmSetBasePath(const char* text);
DtmCode DtmMapFileError(uint32_t hostResult);

// Movable memory blocks: zero-filled, locked and unlocked through a handle.
struct DtmBlock;
using DtmHandle = DtmBlock*;
DtmHandle DtmHandleAlloc(size_t bytes);
void* DtmHandleLock(DtmHandle handle);
void DtmHandleUnlock(DtmHandle handle);
void DtmHandleFree(DtmHandle handle);
DtmHandle DtmHandleOf(void* address);
void* DtmMemAlloc(size_t bytes);
void DtmMemFree(void* address);   // null accepted
void* DtmHeapAlloc(size_t bytes);
int DtmHeapFree(void* address);

struct DtmHostParam {
    uint32_t key;
    uint32_t value;
};
DtmHostParam* DtmFindHostParam(uint32_t key);
uint32_t DtmGetHostParam(uint32_t key);
int DtmHostStatus();
uint32_t DtmDriveFreeBytes(const char* drive);
uint32_t DtmDriveTotalBytes(uint8_t drive);
// Whether a stop request stands (host status 2 or any of the bits in "ABOT").
bool DtmStopRequested(uint32_t bits);

// Shift-JIS pair tests; the first byte in the low byte.
int DtmSearchCharPair(uint16_t pair);
int DtmSortCharPair(uint16_t pair);

// Host file layer over slots 1 to 9. Results: 0 or a slot, else a host code.
struct DtmFindContext {
    uint16_t index;
    uint8_t reserved;
};
uint32_t FileOpen(const char* name, uint8_t mode);
uint32_t FileCreate(const char* name, uint8_t mode);
uint32_t FileClose(uint32_t slot);
uint32_t FileBlockRead(uint32_t slot, void* buffer, uint32_t* count);
uint32_t FileBlockWrite(uint32_t slot, const void* data, uint32_t* count);
uint32_t FileMovePtr(uint32_t slot, uint8_t origin, int32_t offset);
uint32_t FileBlockReadAt(uint32_t slot, uint32_t offset, void* buffer, uint32_t* count);
uint32_t FileBlockWriteAt(uint32_t slot, uint32_t offset, const void* data, uint32_t* count);
uint32_t FileByteRead(uint32_t slot, uint8_t* byte);
uint32_t FileByteWrite(uint32_t slot, uint8_t byte);
uint32_t FileDelete(const char* name);
uint32_t FileRename(const char* oldName, const char* newName);
// Exact name only: index 0 finds the file, any later index finds nothing.
uint32_t FileSearch(const char* name, DtmFindContext* context, char* buffer, size_t size);
uint32_t FileGetInfo(uint32_t slot, uint8_t kind, void* buffer, size_t size);
uint32_t FileGetAttr(const char* name, uint8_t kind, void* buffer, size_t size);
uint32_t FileCountChars(const char* text, uint16_t limit);
uint32_t FOpenSubU();
uint32_t FCloseSubU();

// Test hooks: host answers that no function of the system changes.
void DtmTestSetHostParam(uint32_t key, uint32_t value);
void DtmTestSetHostStatus(int status);
// Every allocation of more than `bytes` fails (0 switches the limit off).
void DtmTestFailAllocAbove(size_t bytes);
// The n-th host write from now on (from 1; cuts and extensions count) fails
// without writing; 0 switches it off. Pending tells whether it has not yet
// been reached.
void DtmTestFailWrite(uint32_t n);
bool DtmTestWriteFailPending();
// While on, a write that would make a file longer (or a cut that would
// extend it) fails without writing, as on a full disk.
void DtmTestDiskFull(bool on);
// Every poll of the stop request counts; the n-th (from 1) finds "ABOT" set
// to `value` (0 switches it off).
void DtmTestStopAtPoll(uint32_t n, uint32_t value);

// ---- Open-file table ----

int DtmFileOpen(const char* name, uint8_t mode);
int DtmFileOpenShared(const char* name, uint8_t mode);
DtmCode DtmFileClose(int slot);
int DtmFileCreate(const char* name, uint8_t mode);
DtmCode DtmFileDelete(const char* name);
DtmCode DtmFileRename(const char* oldName, const char* newName);
DtmCode DtmFileFind(const char* name, DtmFindContext* context, char* buffer, size_t size);
DtmCode DtmFileReadAt(int slot, uint32_t offset, void* buffer, uint32_t* count);
DtmCode DtmFileWriteAt(int slot, uint32_t offset, const void* data, uint32_t* count);
int DtmFileRawRead(int slot, uint32_t offset, void* buffer, uint32_t count);
int DtmFileRawWrite(int slot, uint32_t offset, const void* data, uint32_t count);
DtmCode DtmFileSetSize(int slot, uint32_t size);
uint32_t DtmFileGetSize(int slot);
uint32_t DtmFileHostSize(int slot);
DtmCode DtmFileGetInfo(int slot, uint8_t kind, void* buffer, size_t size);
DtmCode DtmFileGetName(int slot, char* buffer, size_t size);
uint8_t DtmFileGetMode(int slot);
uint32_t DtmFileDriveFree(int slot);
DtmCode DtmFileMoveBlock(int slot, uint32_t from, uint32_t to, uint32_t length, const void* fill, uint32_t fillLength);
DtmCode DtmFileCopyBlock(int source, int target, uint32_t length, uint32_t targetOffset);
DtmCode DtmFileInsertGap(int slot, uint32_t offset, uint32_t length);
DtmCode DtmFileDeleteRange(int slot, uint32_t offset, uint32_t length);
int DtmMakeTempName(char* buffer, size_t size);
size_t DtmNameStripBlanks(char* target, size_t size, const char* name);
int DtmNameEqual(const char* a, const char* b);
void DtmNameBase(char* target, size_t size, const char* path);
void DtmMakeDrivePath(char* target, size_t size, const char* driveSource, const char* name);

// Sequential writer; the first file offset falls at buffer + skip.
struct DtmWriter {
    uint8_t* buffer;
    uint8_t* position;
    uint32_t fileOffset;
    uint32_t free;
    uint32_t size;
    uint32_t skip;
    int slot;
};
// Sets up a writer over a buffer so that writes after the first fall on
// 4096-byte file boundaries.
void DtmWriterInit(DtmWriter* writer, uint8_t* buffer, uint32_t size, int slot, uint32_t fileOffset);
DtmCode DtmWriterPut(DtmWriter* writer, const void* data, uint32_t length);
DtmCode DtmWriterFlush(DtmWriter* writer);

struct DtmReservedName;
DtmReservedName* DtmFindReservedName(const char* name);
DtmReservedName* DtmFindReservedPrefix(const char* text);
DtmCode DtmReserveName(const char* name, uint16_t value, uint8_t mark, const char* text);
DtmCode DtmReleaseName(const char* name);
DtmCode DtmReleasePrefix(const char* text);
DtmCode DtmGetReservedName(uint32_t n, char* buffer, size_t size);
uint16_t DtmGetReservedInfo(const char* name, uint8_t* mark, char* text, size_t size);
uint32_t DtmReservedCount();

// ---- Header, definitions, records and directory ----

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kHeaderSize = 72;
constexpr uint32_t kDirPageSize = 2048;

struct DtmDefMatch {
    const uint8_t* entry;   // the entry's bytes after its length word
    uint16_t length;
    uint8_t number;         // from 1
    uint8_t type;
    uint8_t second;
};

struct DtmFieldLocation {
    uint32_t dataOffset;
    uint32_t size;
    uint32_t width;
    uint32_t entryOffset;
};

struct DtmRecordHead {
    uint16_t bytesRead;
    uint16_t item;
    uint32_t length;
};

struct DtmDirCursor {
    uint32_t record;
    uint32_t slotOffset;
    uint32_t pageOffset;
    uint32_t overflowPage;
    uint32_t tableOffset;
    uint32_t tableLength;
    uint16_t state;
    uint16_t pageIndex;
};

DtmCode DtmReadSignature(int slot, uint8_t out[2]);
DtmCode DtmBoxOpenFile(const char* name, uint8_t* slot);
DtmCode DtmBoxReadHeader(const char* name, uint8_t* slot, uint8_t header[72]);
DtmCode DtmGetUserByte(const char* name, uint8_t* value);
DtmCode DtmSetUserByte(const char* name, uint8_t value);
// The block is `size` bytes long (the header's word 12); the walk stays in it.
DtmCode DtmFindItemDef(const char tag[4], const uint8_t* block, uint32_t size, DtmDefMatch* match);
DtmCode DtmBoxGetTag(const char* name, uint16_t n, char out[4]);
DtmCode DtmCheckTag(const char tag[4]);
char DtmTagCharUpper(char c);
bool DtmTagEqual(const char a[4], const char b[4]);
int DtmNameMatch83(const char* a, const char* b, int n);
int DtmNameCompareNoCase(const char* a, const char* b, int n);

DtmCode DtmReadRecordHead(int slot, uint32_t offset, DtmRecordHead* head);
DtmCode DtmCheckEndMarker(int slot, uint32_t offset);
DtmCode DtmWriteEndMarker(int slot, uint32_t offset);
uint32_t DtmLocateField(int slot, DtmFieldLocation* location, uint8_t field, uint32_t record);
uint32_t DtmReadField(int slot, DtmFieldLocation* location, uint8_t field, uint32_t record, uint32_t maxBytes, void* buffer);
DtmCode DtmRecordFree(int slot, uint32_t record);

DtmCode DtmReadDirPage(int slot, uint32_t* pageOffset, uint32_t bytes, void* buffer);
DtmCode DtmDirLocate(int slot, uint16_t item, DtmDirCursor* cursor);
DtmCode DtmDirLocateChecked(int slot, uint16_t item, DtmDirCursor* cursor);
// The page buffer holds 2048 bytes.
DtmCode DtmDirGetRecord(int slot, uint16_t item, uint8_t* page, uint32_t* record, uint32_t* pageOffset);
DtmCode DtmFindReservedSlot(int slot, uint16_t item, const uint8_t* slots, uint32_t* record, uint32_t* size, uint8_t* slotNumber);
DtmCode DtmDirWriteSlot(int slot, uint32_t pageOffset, uint32_t record, uint16_t item);
DtmCode DtmDirStoreSlot(int slot, uint32_t pageOffset, uint32_t record, uint16_t item, int flag, uint8_t* page);
DtmCode DtmDirSetRecord(int slot, uint32_t record, uint16_t item);
DtmCode DtmReservedSlotPut(int slot, uint32_t pageOffset, uint8_t* page, uint32_t newRecord, uint32_t oldRecord);
DtmCode DtmReservedSlotClear(int slot, uint32_t pageOffset, uint8_t* page, uint32_t record);
DtmCode DtmNewItemNumber(int slot, uint32_t* pageOffset, uint8_t* page, uint16_t* item, uint32_t* reuse);
DtmCode DtmOverflowTablePut(int slot, uint32_t page, uint16_t number);
DtmCode DtmOverflowShrink(int slot, uint32_t tableOffset, uint32_t tableLength);
DtmCode DtmOverflowTrim(int slot);
DtmCode DtmClearOverflowLink(int slot);
DtmCode DtmLowerNextFree(int slot, uint16_t item);
DtmCode DtmSetNextFree(int slot, uint16_t item);
DtmCode DtmRaiseHighest(int slot, uint16_t item);
DtmCode DtmSetHighest(int slot, uint16_t item);
DtmCode DtmSetItemCount(int slot, uint16_t count);
DtmCode DtmItemCountUp(int slot);
DtmCode DtmItemCountDown(int slot);
DtmCode DtmClearMovedFlag(int slot);
int DtmMovedFlag(int slot);
DtmCode DtmGetDeleteMode(int slot, int* frees);

DtmCode DtmRawLocate(int slot, uint16_t item, uint32_t* record, uint32_t* bodyLength, uint32_t* pageOffset);
DtmCode DtmRawGetLength(const char* box, uint16_t item, uint32_t* bodyLength);
DtmCode DtmRawRead(const char* box, uint16_t item, void* buffer, uint32_t* size);
DtmCode DtmRawWrite(const char* box, uint16_t item, const void* data, uint32_t length);

// Loads the linked-file list record into a block from DtmMemAlloc.
DtmCode DtmReadLinkBlock(int slot, uint8_t** block, uint32_t* length);
DtmCode DtmBoxFirstIndex(const char* box, char* buffer, size_t size);
DtmCode DtmBoxLinkPath(const char* box, uint32_t n, char* buffer, uint32_t size, int* isIndex);
// The item-definition block of a box, in a block from DtmMemAlloc.
DtmCode DtmReadDefBlock(int slot, uint8_t** block, uint32_t* length);
// Record offsets of items 1..largest (table[i] for item i + 1; 0 for none).
DtmCode DtmDirLoadOffsets(int slot, uint32_t* table, uint16_t largest);

// ---- Boxes and items ----

struct DtmBox;   // a box handle

struct DtmFieldRef {
    uint16_t item;
    char tag[4];
};

struct DtmDefInput {   // 44 bytes as callers pass them
    uint8_t type;
    uint8_t second;
    char tag[4];
    char name[38];
};
static_assert(sizeof(DtmDefInput) == 44);

DtmCode DtmEngineInit(int flag);
DtmCode DtmDriveInit(uint8_t drive);
DtmCode DtmBoxCreate(const char* box, uint32_t appId);
DtmCode DtmBoxDelete(const char* box);
DtmBox* DtmBoxOpen(const char* box);
DtmCode DtmBoxClose(DtmBox* handle);
DtmCode DtmBoxGetUsage(const char* box, uint32_t* bytes, uint16_t* count);
DtmCode DtmBoxSetAppId(const char* box, const uint8_t id[4]);
void DtmBoxGetAppId(const char* box, uint8_t id[4]);
DtmCode DtmBoxSetWorkSize(const char* box, uint32_t bytes);
DtmCode DtmBoxSetWorkSizeCode(const char* box, uint8_t code);
uint32_t DtmWorkSizeOfCode(uint8_t code);
DtmCode DtmBoxKeepDeleted(const char* box);
DtmCode DtmBoxPurgeMarked(const char* box);
DtmCode DtmItemDefAdd(const char* box, const DtmDefInput* inputs, uint16_t count, int* added);
DtmCode DtmItemDefChange(const char* box, const char oldTag[4], const DtmDefInput* input);
DtmCode DtmItemDefDelete(const char* box, const char tag[4]);
DtmCode DtmItemDefGetName(const char* box, const char tag[4], char* buffer, uint16_t* size);
DtmCode DtmBoxItemDefGetName(DtmBox* handle, const char tag[4], char* buffer, uint16_t* size);
DtmCode DtmBoxCategoryTotals(DtmBox* handle, uint16_t counts[128], uint8_t mask, uint8_t value, uint8_t invert);
DtmCode DtmRelinkConditions(int slot);
uint8_t DtmBoxDefCount(DtmBox* handle);
// The open-file slot of a box handle (-1 for none).
int DtmBoxSlot(DtmBox* handle);

DtmCode DtmItemRead(DtmBox* handle, const DtmFieldRef* ref, void* buffer, uint32_t* length);
DtmCode DtmItemReadPart(DtmBox* handle, const DtmFieldRef* ref, void* buffer, uint32_t* length, uint32_t offset);
DtmCode DtmItemReadCategories(DtmBox* handle, const DtmFieldRef* ref, void* buffer, uint32_t* count);
DtmCode DtmItemWrite(DtmBox* handle, const DtmFieldRef* ref, const void* data, uint32_t length);
DtmCode DtmItemWriteFile(DtmBox* handle, const char* file, const DtmFieldRef* ref);
DtmCode DtmItemWriteField(DtmBox* handle, const DtmFieldRef* ref, const void* data, uint32_t length, uint32_t keep);
DtmCode DtmItemCopy(DtmBox* handle, uint16_t source, uint16_t* target);

DtmCode DtmItemDelete(DtmBox* handle, uint16_t item);
DtmCode DtmItemErase(DtmBox* handle, uint16_t item);
DtmCode DtmItemDeleteMatching(DtmBox* handle, uint8_t mask, uint8_t value, uint8_t invert);
DtmCode DtmCategoryAdd(DtmBox* handle, const DtmFieldRef* ref, uint8_t code);
DtmCode DtmCategoryRemove(DtmBox* handle, const DtmFieldRef* ref, uint8_t code);
DtmCode DtmCategoryClear(DtmBox* handle, const DtmFieldRef* ref);
DtmCode DtmCategoryCountAdd(DtmBox* handle, uint16_t counters[128], uint16_t item, uint8_t mask, uint8_t value, uint8_t invert);
DtmCode DtmCategoryCountSub(DtmBox* handle, uint16_t counters[128], uint16_t item, uint8_t mask, uint8_t value, uint8_t invert);

// ---- Free space and compaction ----

DtmCode DtmScanRecords(int slot, uint32_t* freeBytes, uint32_t* cut, uint32_t start, uint16_t* highest);
DtmCode DtmBoxRescan(int slot, uint8_t drive);
DtmCode DtmBoxRescanFrom(DtmBox* handle, uint32_t offset);
DtmCode DtmDriveRecount(uint8_t drive);
DtmCode DtmBoxFreeBytes(const char* box, uint32_t* bytes);
uint32_t DtmDriveFreeTotal(uint8_t drive);
DtmCode DtmDriveSubtract(const char* box, uint32_t n);
int DtmCompactAdvised(uint8_t drive);
DtmCode DtmAddFreeBytes(int slot, int32_t amount);
DtmCode DtmSetFreeBytes(int slot, uint32_t value);
DtmCode DtmOverflowDropAll(int slot);
DtmCode DtmCompactBox(const char* box);
DtmCode DtmCompactDrive(uint8_t drive);
DtmCode DtmCompactFile(const char* box, uint32_t* freed);
DtmCode DtmCompactInMemory(int slot, uint32_t* freed, const uint8_t header[72]);

// ---- Index files, item lists and linked files ----

struct DtmListEntry {
    uint32_t offset;     // file offset of the entry
    uint16_t position;   // from 1
    uint16_t item;
    uint8_t attribute;
    uint8_t flags;
    uint16_t count;      // entries in the list
};

DtmCode DtmIdxCreate(const char* name, uint8_t type);
DtmCode DtmIdxDelete(const char* name);
DtmCode DtmIdxSetSection(const char* name, uint8_t type, const void* data, uint16_t length);
DtmCode DtmIdxSetSectionStrict(const char* name, uint8_t type, const void* data, uint16_t length);
DtmCode DtmIdxGetSection(const char* name, uint8_t type, void* buffer, uint16_t* size);
DtmCode DtmIdxDeleteSection(const char* name, uint8_t type);
DtmCode DtmIdxGetItem(const char* name, uint16_t position, uint16_t* item);
DtmCode DtmIdxGetPosition(const char* name, uint16_t item, uint16_t* position);
DtmCode DtmIdxAddItem(const char* name, DtmBox* handle, uint16_t item, uint16_t* position);
DtmCode DtmIdxRemoveAt(const char* name, uint16_t position);
DtmCode DtmIdxRemoveItem(const char* name, uint16_t position, DtmBox* handle);
DtmCode DtmIdxRemoveItems(const char* name, const uint16_t* items, uint16_t n);
DtmCode DtmIdxMove(const char* name, uint16_t position, uint16_t* to);
DtmCode DtmIdxFillAll(const char* name, DtmBox* handle);
DtmCode DtmIdxSort(const char* name, DtmBox* handle);
DtmCode DtmIdxNext(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position);
DtmCode DtmIdxPrev(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position);
DtmCode DtmIdxSkip(const char* name, int forward, uint8_t mask, uint8_t value, uint8_t invert, uint16_t* position, uint16_t n);
DtmCode DtmIdxCount(const char* name, uint8_t mask, uint8_t value, uint8_t invert, uint16_t from, uint16_t to, uint16_t* count);
DtmCode DtmIdxSearch(const char* name, DtmBox* handle, const char* condition, size_t conditionLength, int backward, uint8_t mask,
                     uint8_t value, uint8_t invert, uint16_t start, uint16_t* position);
// Counts the run of entries from start (0xFFFF: the last; 0: the first,
// forward) that pass the attribute test and the condition (null: every
// entry), up to the first that passes the test and fails the condition.
DtmCode DtmIdxCountRun(const char* name, DtmBox* handle, const char* condition, size_t conditionLength, int backward, uint8_t mask,
                       uint8_t value, uint8_t invert, uint16_t start, uint16_t* last, uint16_t* count);
// A copy of an index with one section set; a failed copy leaves no file.
DtmCode DtmIdxCopy(const char* name, const char* newName, uint8_t type, const void* data, uint16_t length);
// Appends to the target's list the source's entries whose items meet the
// target's condition; the target gets the source's sections 1, 2 and 32.
// The same name for both narrows the list in place.
DtmCode DtmIdxExtract(const char* source, const char* target, DtmBox* handle);

int DtmIdxOpen(const char* name, uint8_t* kind, uint8_t mode);
DtmCode DtmIdxFindSection(int slot, uint8_t type, uint32_t* length, uint32_t* dataOffset);
DtmCode DtmIdxPutSection(int slot, uint8_t type, const void* data, uint32_t length);
int DtmIdxReadByteSection(int slot, uint8_t type);
// The item-definition block of the box that owns an index (section 1):
// 0x40 without section 1, 0x42 for an empty name; a block from DtmMemAlloc.
DtmCode DtmIdxOwnerDefs(int indexSlot, uint8_t** block, uint32_t* length);
DtmCode DtmIdxLoadCondition(int boxSlot, int indexSlot, uint8_t* out, uint32_t size);
DtmCode DtmItemListAppend(int slot, uint16_t item, uint8_t attribute);
DtmCode DtmItemListFind(int slot, uint16_t item, DtmListEntry* out);
DtmCode DtmItemListEntry(int slot, uint16_t position, DtmListEntry* out);
DtmCode DtmItemListClearFlag(int slot, uint32_t offset);
DtmCode DtmItemListDropFlagged(int slot);
DtmCode DtmItemListRemove(int slot, uint16_t item);
DtmCode DtmItemListClearMarks(int slot, uint32_t attributeOffset);
DtmCode DtmItemListUnmark(int slot, uint8_t mask, uint8_t value, uint8_t invert);
DtmCode DtmItemListPurge(int slot, uint8_t mask, uint8_t value, uint8_t invert);
// Whether an attribute byte (stored form) passes the attribute test.
bool DtmAttrPasses(uint8_t stored, uint8_t mask, uint8_t value, uint8_t invert);

DtmCode DtmAddLink(int boxSlot, const char* name, uint8_t flags, uint8_t kind, uint8_t indexType, uint8_t pathKind);
DtmCode DtmRemoveLink(int boxSlot, const char* name);
// Path kinds: 1 beside the box, 2 on the box's drive, 3 the whole name.
// Both give false (and leave out unchanged) for a name that would leave
// the base path (absolute, "..", or a drive of its own).
bool DtmMakeLinkPath(char* out, size_t size, const char* stored, const char* boxName, uint8_t kind);
uint8_t DtmLinkPathKind(const char* a, const char* b);
// The path of the box that owns an index, from its section 1.
bool DtmMakeOwnerPath(char* out, size_t size, const char* indexName, const char* stored, uint8_t kind);
int DtmPathKind(const char* stored, const char* own);
bool DtmBuildPath(char* out, size_t size, const char* own, const char* stored, int kind);

}  // namespace boxdb
