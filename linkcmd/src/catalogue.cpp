/*
 * Turns operation arguments into request payloads and decodes the answer data that comes back.
 * Builders chain appends on a Payload and finish with Take, so the order of the calls is the order
 * of the bytes sent. Readers move one Reader forward through the answer in the same strict way, so
 * a field added, dropped or swapped shifts what follows it. Result arrays come from the caller's
 * heap through Allocate, and counts taken from an answer are checked against the bytes left or the
 * caller's capacity before they size or index an array, apart from field descriptions that carry
 * no bytes.
 */
#include "catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codes.h"
#include "win/heap.h"

namespace txcmnd {

namespace {

// Length value that marks a field as absent, as opposed to empty (0). MakePutRecords sends it with
// no data bytes after it, and ReadRecordData stores it in the first slot of a record that the
// device does not hold.
constexpr DWORD kAbsent = 0xFFFFFFFFu;

Request Plain(const char* code) { return Payload(code).Take(); }
Request Named(const char* code, const char* name) { return Payload(code).Text(name).Take(); }
Request ZeroNamed(const char* code, const char* name) { return Payload(code).ZeroText(name).Take(); }

// Appends a word count and then the ids. A null array is accepted only with a count of 0;
// otherwise the payload is refused before the loop could read through the null pointer.
Payload& IdList(Payload& p, const DWORD* ids, DWORD count) {
    p.WordCount(count);
    if (count && !ids) return p.Refuse();
    for (DWORD i = 0; i < count; ++i) p.Dword(ids[i]);
    return p;
}

// Zero-filled memory of the caller's heap.
void* Allocate(HANDLE heap, size_t bytes) {
    // HEAP_NO_SERIALIZE skips the heap's own lock, so no other thread may use this heap during a
    // call. Readers rely on the zero fill for entry members that they do not set.
    return win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY | win::HEAP_NO_SERIALIZE, bytes);
}

void Release(HANDLE heap, void* block) {
    if (block) win::HeapFree(heap, win::HEAP_NO_SERIALIZE, block);
}

// A decimal number at the start of the text (leading blanks allowed).
DWORD Decimal(std::string_view text) {
    // The view need not end in a zero byte, which strtoul requires, hence the bounded copy.
    // Parsing stops at the first non-digit, and text without a number gives 0.
    const std::string s(text.substr(0, 32));
    return static_cast<DWORD>(std::strtoul(s.c_str(), nullptr, 10));
}

// Cuts the text to fit and always terminates it: a 5-byte field given "ABCDEFG" holds "ABCD". The
// field size must be at least 1, because 0 would wrap in the subtraction.
void CopyText(char* field, size_t fieldSize, std::string_view text) {
    const size_t n = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

}  // namespace

Request MakeConnect() { return Plain("RAY"); }

Request MakeConfirm() {
    const uint8_t zeros[10] = {};
    return Payload("RVP").Word(1).Word(1).Block(zeros, sizeof zeros).Take();
}

// Any nonzero flag is sent as 1, so callers may pass any truth value.
Request MakeQuit(DWORD flag, const char* text) { return Payload("RQT").Byte(flag ? 1 : 0).Text(text).Take(); }
Request MakeBaudRate(DWORD bps) { return Payload("RBS").Dword(bps).Take(); }

Request MakeUnlock(const BYTE* password, DWORD length) {
    return Payload("RRL").ByteCount(length).Block(password, length).Take();
}

Request MakeGetDate() { return Plain("RGT"); }
Request MakeSetDate(const char* date) { return Payload("RST").Date(date).Take(); }
Request MakeSystemInfo() { return Plain("RIG"); }
Request MakeDriveList() { return Plain("RDV"); }
Request MakeDriveInfo(const char* drive) { return ZeroNamed("RDF", drive); }
Request MakeBatteryInfo() { return Plain("RBT"); }
Request MakeExtractApplication(const char* name) { return ZeroNamed("RME", name); }
Request MakeDeleteApplication(const char* name) { return ZeroNamed("RMR", name); }
Request MakeApplicationInfo(const char* name) { return ZeroNamed("RMI", name); }

Request MakeFileList(const char* pattern) { return Named("RFI", pattern); }
Request MakeFileListEx(const char* pattern) { return Named("RIF", pattern); }

// The payload order differs from the argument order: the attribute byte goes before the date.
Request MakeSetFileAttribute(const char* name, const char* date, BYTE attribute) {
    return Payload("RAT").Text(name).Byte(attribute).Date(date).Take();
}

Request MakeGetFile(const char* name) { return Named("RGE", name); }

Request MakePutFile(const char* name, BYTE attribute, const void* data, DWORD size) {
    // The size is sent ahead of the data and also sets the length of the block, so the two cannot
    // disagree.
    return Payload("RPT").Text(name).Byte(attribute).Dword(size).Block(data, size).Take();
}

Request MakeRenameFile(const char* from, const char* to) { return Payload("RNM").Text(from).Text(to).Take(); }
Request MakeCopyFile(const char* from, const char* to) { return Payload("RCP").Text(from).Text(to).Take(); }
Request MakeDeleteFile(const char* name) { return Named("RRM", name); }
Request MakeMakeDirectory(const char* name) { return Named("RMD", name); }
Request MakeRemoveDirectory(const char* name) { return Named("RRD", name); }
// Here the mode byte precedes the name, the reverse of the argument order.
Request MakeOpenFile(const char* name, BYTE mode) { return Payload("ROP").Byte(mode).Text(name).Take(); }
Request MakeCloseFile(DWORD handle) { return Payload("RFC").Dword(handle).Take(); }
Request MakeReadFile(DWORD handle, DWORD length) { return Payload("RFR").Dword(handle).Dword(length).Take(); }

Request MakeWriteFile(DWORD handle, const void* data, DWORD length) {
    return Payload("RFW").Dword(handle).Dword(length).Block(data, length).Take();
}

Request MakeSeekFile(DWORD handle, win::LONG offset, BYTE origin) {
    // The cast keeps the bit pattern of a negative offset: -1 is sent as 0xFFFFFFFF.
    return Payload("RFS").Dword(handle).Dword(static_cast<uint32_t>(offset)).Byte(origin).Take();
}

Request MakeFileAccInfo() { return Plain("RAI"); }
Request MakeBackUp() { return Plain("RBK"); }
Request MakeRestore(const void* image, size_t size) { return Payload("RRT").Block(image, size).Take(); }

// Only the low byte of the database number is sent, here and in the other database requests: 0x101
// would go out as 0x01.
Request MakeRecordList(DWORD db) { return Payload("RLR").Byte(static_cast<uint8_t>(db)).Take(); }

// Uses nothing but dwRecordId of each record, so the other members may be unset.
Request MakeGetRecords(DWORD db, const _tagTXCDBREC* records, DWORD count) {
    Payload p("RDR");
    p.Byte(static_cast<uint8_t>(db)).WordCount(count);
    if (count && !records) return p.Refuse().Take();
    for (DWORD i = 0; i < count; ++i) p.Dword(records[i].dwRecordId);
    return p.Take();
}

// Each record is its id followed by its fields, each a length and then the data. The field count
// itself is not sent. A record with one field of 3 bytes and one absent field takes 4 + (4 + 3) +
// 4 = 15 bytes.
Request MakePutRecords(DWORD db, const _tagTXCDBREC* records, DWORD count) {
    Payload p("RDW");
    p.Byte(static_cast<uint8_t>(db)).WordCount(count);
    if (count && !records) return p.Refuse().Take();
    for (DWORD i = 0; i < count; ++i) {
        const _tagTXCDBREC& rec = records[i];
        p.Dword(rec.dwRecordId);
        if (rec.dwFieldCount && !rec.pFields) return p.Refuse().Take();
        for (DWORD f = 0; f < rec.dwFieldCount; ++f) {
            const _tagTXCDBFIELD& field = rec.pFields[f];
            p.Dword(field.dwLength);
            // Empty and absent fields consist of their length alone. Without the second test,
            // kAbsent would be taken as a block size of nearly 4 GB.
            if (field.dwLength != 0 && field.dwLength != kAbsent) p.Block(field.pData, field.dwLength);
        }
    }
    return p.Take();
}

Request MakeDeleteRecords(DWORD db, const DWORD* ids, DWORD count) {
    Payload p("RDD");
    p.Byte(static_cast<uint8_t>(db));
    return IdList(p, ids, count).Take();
}

Request MakeDBInfo(DWORD db) { return Payload("RDI").Byte(static_cast<uint8_t>(db)).Byte(7).Take(); }

Request MakeDBFormat(const DWORD* dbs, DWORD count) {
    Payload p("RFT");
    p.ByteCount(count);
    if (count && !dbs) return p.Refuse().Take();
    for (DWORD i = 0; i < count; ++i) p.Byte(static_cast<uint8_t>(dbs[i]));
    // The ten zero bytes follow the list whatever its count, even when it is empty.
    const uint8_t zeros[10] = {};
    return p.Block(zeros, sizeof zeros).Take();
}

Request MakeSyncList(DWORD db, DWORD kinds) {
    return Payload("RSY").Byte(static_cast<uint8_t>(db)).Byte(static_cast<uint8_t>(kinds)).Take();
}

Request MakeCleanUpSync(DWORD db, DWORD kinds, const DWORD* ids, DWORD count) {
    Payload p("RDS");
    p.Byte(static_cast<uint8_t>(db)).Byte(static_cast<uint8_t>(kinds));
    return IdList(p, ids, count).Take();
}

Request MakeGetSyncTime() { return Plain("RTG"); }
Request MakeSetSyncTime(const char* date) { return Payload("RTS").Date(date).Take(); }

Request MakeContractInfo(const DWORD* dbs, DWORD count) {
    Payload p("RMG");
    p.ByteCount(count);
    if (count && !dbs) return p.Refuse().Take();
    for (DWORD i = 0; i < count; ++i) p.Byte(static_cast<uint8_t>(dbs[i]));
    return p.Take();
}

// Both inputs are fixed-size blocks, not strings: exactly 8 and 32 bytes are read, so a shorter
// name must be padded by the caller.
Request MakeSetSyncTarget(const BYTE* id8, const BYTE* name32) {
    Payload p("RMS");
    if (!id8 || !name32) return p.Refuse().Take();
    return p.Block(id8, 8).Block(name32, 32).Take();
}

// Same code and same length as MakeSetSyncTarget, 8 + 32 = 40 bytes, but all zero.
Request MakeRevokeContract() {
    const BYTE zeros[40] = {};
    return Payload("RMS").Block(zeros, sizeof zeros).Take();
}

// One mode applies to all the databases listed, yet it is repeated after each number: databases 3
// and 5 with mode 2 give count 2, then 3, 1, 5, 1.
Request MakeSetDBSyncMode(DWORD mode, const DWORD* dbs, DWORD count) {
    Payload p("RSS");
    p.ByteCount(count);
    if (count && !dbs) return p.Refuse().Take();
    for (DWORD i = 0; i < count; ++i) p.Byte(static_cast<uint8_t>(dbs[i])).Byte(mode ? 1 : 0);
    return p.Take();
}

// ---- Answers ----

DWORD ReadConnectInfo(Reader& r, _tagTXCCONNECTINFO* info) {
    *info = {};
    info->dwSize = sizeof *info;
    uint16_t packet = 0;
    uint8_t n = 0;
    if (DWORD e = r.Word(packet)) return e;
    if (DWORD e = r.Byte(n)) return e;
    info->dwPacketSize = packet;
    // The device may announce more entries than are kept; the cap holds the index into abEntry
    // below 5.
    info->dwEntryCount = std::min<DWORD>(n, 5);
    for (DWORD i = 0; i < info->dwEntryCount; ++i) {
        if (DWORD e = r.Bytes(info->abEntry[i], 4)) return e;
    }
    // Steps over the entries that were not kept, so the reader ends up behind the whole list: with
    // n = 7, two entries or 8 bytes are skipped.
    r.Skip(4u * (n - info->dwEntryCount));
    return 0;
}

DWORD ReadSystemInfo(Reader& r, _tagTXCSYSINFO* info) {
    *info = {};
    info->dwSize = sizeof *info;
    if (DWORD e = r.Text(info->szIdent, sizeof info->szIdent)) return e;
    // Targets in the order of the answer. This table and kWord are indexed together and must
    // change together: words at 0 and 4, bytes elsewhere, 2 * 2 + 5 * 1 = 9 bytes in all.
    DWORD* values[7] = {&info->dwValue1, &info->dwValue2,    &info->dwValue3, &info->dwLinkVersion,
                        &info->dwValue5, &info->dwValue6,    &info->dwValue7};
    static constexpr bool kWord[7] = {true, false, false, false, true, false, false};
    for (int i = 0; i < 7; ++i) {
        if (kWord[i]) {
            uint16_t w = 0;
            if (DWORD e = r.Word(w)) return e;
            *values[i] = w;
        } else {
            uint8_t b = 0;
            if (DWORD e = r.Byte(b)) return e;
            *values[i] = b;
        }
    }
    return r.Bytes(info->abRaw, sizeof info->abRaw);
}

DWORD ReadDate(Reader& r, char* date15) { return r.Date(date15); }

DWORD ReadDriveList(Reader& r, char* buffer, DWORD size) {
    std::string_view text;
    if (DWORD e = r.ZeroText(text)) return e;
    // The text is read first even when there is no buffer, so a malformed answer is still
    // reported. A long list is cut to fit without an error.
    if (buffer && size) CopyText(buffer, size, text);
    return 0;
}

DWORD ReadDriveInfo(Reader& r, _tagTXCDRIVEINFO* info) {
    *info = {};
    std::string_view text;
    if (DWORD e = r.ZeroText(text)) return e;
    info->dwSize = sizeof *info;
    // Takes the first two numbers of a text separated by bars: "123|456|7" gives 123 and 456.
    // Without a bar, the whole text is parsed as the first number and the second stays 0.
    const size_t bar = text.find('|');
    info->dwFirst = Decimal(text.substr(0, bar));
    if (bar != std::string_view::npos) {
        std::string_view rest = text.substr(bar + 1);
        info->dwSecond = Decimal(rest.substr(0, rest.find('|')));
    }
    return 0;
}

DWORD ReadBatteryInfo(Reader& r, _tagTXCBATTERYINFO* info) {
    *info = {};
    char text[5];
    // The answer must be exactly five characters, three for the level and two for the power
    // source. "085AC" gives level 85 and external power 1; any other ending gives 0.
    if (r.Remaining() != sizeof text) return err::kBadParameter;
    r.Bytes(text, sizeof text);
    info->dwSize = sizeof *info;
    info->wLevel = static_cast<win::WORD>(Decimal(std::string_view(text, 3)));
    info->wExternalPower = text[3] == 'A' && text[4] == 'C';
    return 0;
}

DWORD ReadApplicationInfo(Reader& r, _tagTXCAPPINFO* info) {
    *info = {};
    std::string_view text;
    if (DWORD e = r.ZeroText(text)) return e;
    info->dwSize = sizeof *info;
    // Keeps what stands before the first bar. If there is none, find returns npos and substr takes
    // the whole text.
    CopyText(info->szInfo, sizeof info->szInfo, text.substr(0, text.find('|')));
    return 0;
}

// Stores the count as soon as it is known but the array only once every entry has been read, so
// after an error *count may be set while *entries is unchanged.
DWORD ReadFileList(Reader& r, HANDLE heap, _tagTXCFILEINFO** entries, DWORD* count, bool bareNames) {
    uint16_t n = 0;
    if (DWORD e = r.Word(n)) return e;
    *count = n;
    // Every entry takes at least a length word, an attribute, a size and a date.
    if (static_cast<size_t>(n) * (2 + 1 + 4 + 14) > r.Remaining()) return err::kShortAnswer;
    // The check above has bounded n by the size of the answer: 100 entries need at least 2100
    // bytes left before any memory is requested.
    auto* list = static_cast<_tagTXCFILEINFO*>(Allocate(heap, sizeof(_tagTXCFILEINFO) * n));
    if (!list) return err::kNoMemory;
    for (DWORD i = 0; i < n; ++i) {
        _tagTXCFILEINFO& entry = list[i];
        entry.dwSize = sizeof entry;
        DWORD e = 0;
        if (bareNames) {
            // The full path is read into a large buffer first, since it may be longer than szName
            // although its last part fits.
            char full[4096];
            e = r.Text(full, sizeof full);
            if (!e) {
                const std::string_view name(full);
                // Looks for the last separator within the first 64 characters. "A:\DIR\F.TXT" has
                // it at index 6, so the entry gets "F.TXT"; a name without a separator is kept
                // whole.
                const size_t cut = name.substr(0, 64).find_last_of(":\\");
                CopyText(entry.szName, sizeof entry.szName,
                         cut == std::string_view::npos ? name : name.substr(cut + 1));
            }
        } else {
            e = r.Text(entry.szName, sizeof entry.szName);
        }
        uint32_t size = 0;
        // Once a step has failed the later ones are skipped, so the first error is the one
        // reported and the list is released in a single place.
        if (!e) e = r.Byte(entry.bAttribute);
        if (!e) e = r.Dword(size);
        if (!e) e = r.Date(entry.szDate);
        if (e) {
            Release(heap, list);
            return e;
        }
        entry.dwFileSize = size;
    }
    *entries = list;
    return 0;
}

DWORD ReadFileData(Reader& r, HANDLE heap, BYTE** data, DWORD* size) {
    uint32_t n = 0;
    if (DWORD e = r.Dword(n)) return e;
    *size = n;
    // Checked before allocating, so a wrong length cannot ask for more memory than the answer has
    // bytes. It also means that the copy below cannot run short.
    if (n > r.Remaining()) return err::kShortAnswer;
    auto* block = static_cast<BYTE*>(Allocate(heap, n));
    if (!block) return err::kNoMemory;
    r.Bytes(block, n);
    *data = block;
    return 0;
}

DWORD ReadFileHandle(Reader& r, DWORD* handle) {
    uint32_t h = 0;
    if (DWORD e = r.Dword(h)) return e;
    *handle = h;
    return 0;
}

// The chunk has no length of its own: whatever is left in the answer is the data. Asking for 512
// bytes and getting 100 is a success with *read = 100, and *read stays 0 on any error.
DWORD ReadFileChunk(Reader& r, void* buffer, DWORD length, DWORD* read) {
    *read = 0;
    if (r.Remaining() > length) return err::kShortAnswer;   // more than was asked for
    const DWORD n = static_cast<DWORD>(r.Remaining());
    if (n && !buffer) return err::kBadParameter;
    r.Bytes(buffer, n);
    *read = n;
    return 0;
}

DWORD ReadFileAccInfo(Reader& r, HANDLE heap, _tagTXCFILEACCINFO** entries, DWORD* count) {
    uint16_t n = 0;
    if (DWORD e = r.Word(n)) return e;
    *count = n;
    // The smallest entry is a 3-byte code and the length word of an empty name, 5 bytes.
    if (static_cast<size_t>(n) * (3 + 2) > r.Remaining()) return err::kShortAnswer;
    auto* list = static_cast<_tagTXCFILEACCINFO*>(Allocate(heap, sizeof(_tagTXCFILEACCINFO) * n));
    if (!list) return err::kNoMemory;
    for (DWORD i = 0; i < n; ++i) {
        _tagTXCFILEACCINFO& entry = list[i];
        entry.dwSize = sizeof entry;
        DWORD e = r.Bytes(entry.szCode, 3);
        if (!e) e = r.Text(entry.szName, sizeof entry.szName);
        if (e) {
            Release(heap, list);
            return e;
        }
    }
    *entries = list;
    return 0;
}

DWORD ReadRecordList(Reader& r, HANDLE heap, DWORD** ids, DWORD* count) {
    uint16_t n = 0;
    if (DWORD e = r.Word(n)) return e;
    *count = n;
    // An empty list succeeds without allocating and leaves *ids as it was, so the caller must have
    // set it beforehand.
    if (n == 0) return 0;
    if (static_cast<size_t>(n) * 4 > r.Remaining()) return err::kShortAnswer;
    auto* list = static_cast<DWORD*>(Allocate(heap, sizeof(DWORD) * n));
    if (!list) return err::kNoMemory;
    for (DWORD i = 0; i < n; ++i) r.Dword(list[i]);
    *ids = list;
    return 0;
}

// Fills the caller's record slots from one answer. The answer carries no record ids, so dwRecordId
// keeps the caller's value. Allocated memory is attached to the records while they are being
// parsed, so after an error the earlier records may already hold pointers.
DWORD ReadRecordData(Reader& r, HANDLE heap, _tagTXCDBREC* records, DWORD count, DWORD* read) {
    uint16_t recordCount = 0;
    uint16_t fieldCount = 0;
    if (DWORD e = r.Word(recordCount)) return e;
    *read = recordCount;
    // One field count serves all the records in the answer.
    if (DWORD e = r.Word(fieldCount)) return e;
    if (recordCount > count) return err::kShortAnswer;   // more records than the caller has room for
    // One block holds the field data of every record; the slots point into it.
    const size_t blockSize = r.Remaining();
    auto* block = static_cast<BYTE*>(Allocate(heap, blockSize));
    if (!block) return err::kNoMemory;
    r.Bytes(block, blockSize);
    // Parsing goes on in the heap copy, not in the answer itself, because the field pointers taken
    // from Here() must point into memory that belongs to the caller's heap.
    Reader data(block, blockSize);
    // Records the device does not hold carry 4 bytes each whatever the field
    // count: they share one set of slots, so that memory stays bounded by
    // what the answer carries (a present record carries 4 bytes per field).
    _tagTXCDBFIELD* absentSlots = nullptr;
    for (DWORD i = 0; i < recordCount; ++i) {
        _tagTXCDBREC& rec = records[i];
        rec.dwSize = 16;
        rec.dwFieldCount = fieldCount;
        rec.pFields = nullptr;
        uint32_t first = 0;
        // Peeks without moving on: in a present record these four bytes are the length of the
        // first field. All ones read the same in either byte order, so comparing bytes is enough.
        const bool absent = data.Remaining() >= 4 && std::memcmp(data.Here(), "\xFF\xFF\xFF\xFF", 4) == 0;
        if (absent) {
            // Consumes the marker; its value is already known.
            data.Dword(first);
            if (fieldCount && !absentSlots) {
                absentSlots = static_cast<_tagTXCDBFIELD*>(Allocate(heap, sizeof(_tagTXCDBFIELD) * fieldCount));
                if (!absentSlots) return err::kNoMemory;
                // The first slot carries kAbsent and the others length 0. Several records may
                // point to this same array, so it must be freed only once and a change made
                // through one record shows in all of them.
                for (DWORD f = 0; f < fieldCount; ++f) absentSlots[f] = {12, f == 0 ? kAbsent : 0, nullptr};
            }
            rec.pFields = absentSlots;
            continue;
        }
        // Each field needs at least its 4-byte length, which keeps the slot array in proportion to
        // the data left.
        if (static_cast<size_t>(fieldCount) * 4 > data.Remaining()) return err::kShortAnswer;
        _tagTXCDBFIELD* slots = nullptr;
        if (fieldCount) {
            slots = static_cast<_tagTXCDBFIELD*>(Allocate(heap, sizeof(_tagTXCDBFIELD) * fieldCount));
            if (!slots) return err::kNoMemory;
            rec.pFields = slots;
        }
        for (DWORD f = 0; f < fieldCount; ++f) {
            uint32_t length = 0;
            if (DWORD e = data.Dword(length)) return e;
            if (length > data.Remaining()) return err::kShortAnswer;
            // No copy is made: the slot points into the shared block and is valid only as long as
            // that block. Two fields "abc" and empty take 4 + 3 + 4 = 11 bytes and give lengths 3
            // and 0, the second with a null pointer.
            slots[f] = {12, length, length ? const_cast<BYTE*>(data.Here()) : nullptr};
            data.Skip(length);
        }
    }
    return 0;
}

// Reads the ids even when the device reports a failure, so the caller learns which records were
// given ids before the error. The status is turned into a return value only at the end.
DWORD ReadPutResult(Reader& r, _tagTXCDBREC* records, DWORD count, DWORD* written) {
    uint8_t status = 0;
    if (DWORD e = r.Byte(status)) return e;
    if (status) {
        uint8_t reserved[3];
        if (DWORD e = r.Bytes(reserved, sizeof reserved)) return e;
    } else {
        r.Skip(3);
    }
    uint16_t n = 0;
    if (DWORD e = r.Word(n)) return e;
    *written = n;
    // Keeps the loop inside the caller's array. *written already holds the device's number, even
    // when it is too large.
    if (n > count) return err::kShortAnswer;   // more ids than records written
    for (DWORD i = 0; i < n; ++i) {
        uint32_t id = 0;
        if (DWORD e = r.Dword(id)) return e;
        records[i].dwRecordId = id;
    }
    return status ? err::FromDevice(status) : 0;
}

// The field descriptions come in columns, not rows: all tags, then all types, then all names, each
// present only if its flag bit is set. Members without a column stay zero.
DWORD ReadDBInfo(Reader& r, HANDLE heap, _tagTXCDBINFO* info) {
    uint16_t n = 0;
    uint8_t flags = 0;
    if (DWORD e = r.Bytes(info->abAttributes, 4)) return e;
    if (DWORD e = r.Word(n)) return e;
    info->dwFieldCount = n;
    if (DWORD e = r.Byte(flags)) return e;
    // Least number of bytes per field for the columns present; a name counts only its length word.
    // With all three, 4 + 1 + 2 = 7, so 10 fields need 70 bytes.
    const size_t perField = ((flags & 1) ? 4 : 0) + ((flags & 2) ? 1 : 0) + ((flags & 4) ? 2 : 0);
    if (static_cast<size_t>(n) * perField > r.Remaining()) return err::kShortAnswer;
    auto* fields = static_cast<_tagTXCDBFIELDINFO*>(Allocate(heap, sizeof(_tagTXCDBFIELDINFO) * n));
    if (!fields) return err::kNoMemory;
    // Handed over before the columns are read, so the array stays with the caller even if a later
    // read fails.
    info->pFields = fields;
    for (DWORD i = 0; i < n; ++i) fields[i].dwSize = sizeof(_tagTXCDBFIELDINFO);
    if (flags & 1) {
        for (DWORD i = 0; i < n; ++i) {
            if (DWORD e = r.Bytes(fields[i].achTag, 4)) return e;
        }
    }
    if (flags & 2) {
        for (DWORD i = 0; i < n; ++i) {
            uint8_t type = 0;
            if (DWORD e = r.Byte(type)) return e;
            fields[i].dwType = type;
        }
    }
    if (flags & 4) {
        for (DWORD i = 0; i < n; ++i) {
            if (DWORD e = r.Text(fields[i].szName, sizeof fields[i].szName)) return e;
        }
    }
    return 0;
}

// The device may answer with fewer formats than asked for; the remaining elements keep their old
// values.
DWORD ReadDBFormat(Reader& r, DWORD* formats, DWORD count) {
    uint8_t n = 0;
    if (DWORD e = r.Byte(n)) return e;
    if (n > count) return err::kShortAnswer;   // more formats than databases asked for
    for (DWORD i = 0; i < n; ++i) {
        uint8_t format = 0;
        if (DWORD e = r.Byte(format)) return e;
        formats[i] = format;
    }
    return 0;
}

DWORD ReadSyncLists(Reader& r, HANDLE heap, const SyncLists& out) {
    // A kind that is missing from the answer thus reads as count 0. The id pointers are not
    // cleared here, so the count decides whether a list exists.
    for (DWORD* count : out.counts) {
        if (count) *count = 0;
    }
    for (;;) {
        uint8_t kind = 0;
        if (r.Byte(kind)) return 0;   // the end of the answer ends the lists
        uint16_t n = 0;
        if (DWORD e = r.Word(n)) return e;
        if (n == 0) continue;
        // Kinds are bit values and slots are indexes: 1, 2 and 4 become 0, 1 and 2. Any other kind
        // gets -1 and is passed over.
        const int slot = kind == 1 ? 0 : kind == 2 ? 1 : kind == 4 ? 2 : -1;
        if (slot < 0 || !out.ids[slot]) {
            // The ids of an unwanted list must still be stepped over, or the next kind byte would
            // be read from the middle of them.
            r.Skip(4u * n);
            continue;
        }
        if (static_cast<size_t>(n) * 4 > r.Remaining()) return err::kShortAnswer;
        auto* list = static_cast<DWORD*>(Allocate(heap, sizeof(DWORD) * n));
        if (!list) return err::kNoMemory;
        for (DWORD i = 0; i < n; ++i) r.Dword(list[i]);
        *out.ids[slot] = list;
        if (out.counts[slot]) *out.counts[slot] = n;
    }
}

DWORD ReadContract(Reader& r, BYTE* id1, BYTE* id2, BYTE* name, BYTE* modes, DWORD count) {
    if (DWORD e = r.Bytes(id1, 8)) return e;
    if (DWORD e = r.Bytes(id2, 8)) return e;
    if (DWORD e = r.Bytes(name, 32)) return e;
    // Copies one mode per database asked for: surplus bytes are ignored, and if fewer arrive the
    // rest of the array is left alone. A null array passes when there is nothing to copy.
    const size_t n = std::min<size_t>(r.Remaining(), count);
    if (n && !modes) return err::kBadParameter;
    r.Bytes(modes, n);
    return 0;
}

}  // namespace txcmnd
