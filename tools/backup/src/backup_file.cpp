/*
 * Writes and reads the backup file: a fixed header, a table of records (path, size, attribute),
 * then the files' contents in the order of the records. The writer works on a ".part" file, with
 * Create, the records, the data and Finish in that order, and puts the real header in last, when
 * the count and checksum are known. The reader's ReadIndex checks the whole file and leaves the
 * position at the first content byte, from which ReadData hands out one file per call. The
 * password check looks at the header alone and needs neither class.
 */
#include "vbackrest/backup_file.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "plat/paths.h"
#include "win/files.h"

namespace {

// The zero is part of the comparison in HasMagic, so a longer text that merely begins with these
// ten characters is refused.
constexpr char kMagic[] = "KTVMOLRA02";  // with its zero: 11 bytes
constexpr size_t kKeyAt = 20;
constexpr size_t kPasswordAt = 24;
// The 20 bytes from offset 24 end at 44, exactly where the count begins; a longer field would
// overwrite it.
constexpr size_t kPasswordField = 20;
constexpr size_t kCountAt = 44;
constexpr size_t kHashAt = 48;
// libsodium's constant is 128, so the hash text fills offsets 48 to 175 and ends right before the
// checksum at 176. The assertion below stops the build if the fields come to overlap.
constexpr size_t kHashField = crypto_pwhash_argon2id_STRBYTES;
constexpr size_t kChecksumAt = 176;
static_assert(kHashAt + kHashField <= kChecksumAt && kChecksumAt + 4 <= kBackupHeaderSize);

// The safe password form.
constexpr uint8_t kHashedMark = 0xFF;
constexpr uint8_t kUntypeable = 0xFE;  // 0x01 once unscrambled with the key 0xFF
constexpr unsigned long long kOpsLimit = crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;

// Low byte first whatever the machine's own order, so files can be exchanged: 0x01020304 is stored
// as 04 03 02 01. GetDword is the inverse.
void PutDword(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetDword(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The text of a zero-terminated field; false when the field has no zero.
bool FieldText(const uint8_t* field, size_t size, std::string& out) {
    // The search stays within the field, so a field without a terminator is reported and never
    // read past its end.
    const void* end = std::memchr(field, 0, size);
    if (!end) return false;
    out.assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
    return true;
}

bool HasMagic(const BackupHeader& h) { return std::memcmp(h.data(), kMagic, sizeof kMagic) == 0; }

// An empty block counts as written without a call, since fwrite would return 0 and an empty vector
// may have a null pointer. ReadAll does the same.
bool WriteAll(FILE* f, const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, f) == size; }

bool ReadAll(FILE* f, void* data, size_t size) { return size == 0 || std::fread(data, 1, size, f) == size; }

// An empty drive matches any path. ReadIndex and BackupHasRecord rely on the comparison ignoring
// case.
bool StartsWithNoCase(std::string_view path, std::string_view drive) {
    return path.size() >= drive.size() && strncasecmp(path.data(), drive.data(), drive.size()) == 0;
}

// Continues a running CRC-32, starting from 0, so several calls give the same value as one call
// over the joined bytes. zlib takes the length as an unsigned int, hence pieces of at most 1 GiB;
// an empty block leaves the value unchanged.
uint32_t Crc(uint32_t crc, const void* data, size_t size) {
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

// The lead bytes of two-byte Shift-JIS characters. The second byte may equal a backslash (0x5C),
// as in 0x95 0x5C, so path scans must step over both bytes together.
bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// One name between backslashes.
bool IsDeviceName(std::string_view name) {
    // An empty name comes from a doubled or trailing backslash. The dot names are refused because
    // they would refer to a folder and not to a file.
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (IsLeadByte(c) && i + 1 < name.size()) {
            i += 2;
            continue;
        }
        if (c < 0x20 || c == 0x7F || std::strchr("/:\"<>|*?", c)) return false;
        ++i;
    }
    return true;
}

}  // namespace

// Accepts F0: or F1:, an optional backslash and one or more valid names. "F0:ADDRESS1.BOX" passes;
// "F0:\" fails because the name after the backslash is empty.
bool IsDeviceFileName(std::string_view path) {
    if (path.size() < 4 || (path[0] != 'F' && path[0] != 'f') || (path[1] != '0' && path[1] != '1') || path[2] != ':')
        return false;
    std::string_view rest = path.substr(3);
    if (rest[0] == '\\') rest.remove_prefix(1);
    size_t start = 0;
    // The loop runs one step beyond the last character, so that the end of the text closes the
    // final name just as a backslash closes the others.
    for (size_t i = 0; i <= rest.size();) {
        if (i == rest.size() || rest[i] == '\\') {
            if (!IsDeviceName(rest.substr(start, i - start))) return false;
            start = ++i;
            continue;
        }
        i += IsLeadByte(static_cast<uint8_t>(rest[i])) && i + 1 < rest.size() ? 2 : 1;
    }
    return true;
}

// False means the password is too long or could not be hashed; the header is then incomplete and
// must not be written.
bool MakeBackupHeader(uint32_t count, std::string_view password, BackupHeader& header, uint32_t checksum) {
    header.fill(0);
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    PutDword(&header[kCountAt], count);
    PutDword(&header[kChecksumAt], checksum);
    // Without a password the key byte and password field stay zero, which CheckBackupHeader reads
    // as an unlocked file.
    if (password.empty()) return true;
    if (password.size() > kBackupPasswordMax || sodium_init() < 0) return false;
    char hash[kHashField] = {};
    // The resulting text carries its own random salt and cost settings, so two backups with the
    // same password get different headers, and checking needs nothing beyond this text. Hashing
    // can fail when its memory cannot be had.
    if (crypto_pwhash_argon2id_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) return false;
    header[kKeyAt] = kHashedMark;
    // A reader that knows just the scrambled form finds a password of 0x01 characters here and
    // keeps the file locked, where a zeroed field would count as no password.
    std::memset(&header[kPasswordAt], kUntypeable, kBackupPasswordMax);
    std::memcpy(&header[kHashAt], hash, kHashField);
    return true;
}

bool WriteBackupHeader(FILE* file, uint32_t count, std::string_view password, uint32_t checksum) {
    BackupHeader header;
    return MakeBackupHeader(count, password, header, checksum) && WriteAll(file, header.data(), header.size());
}

// Judges the header bytes alone: the records and the checksum are left to ReadIndex. The key byte
// decides which of the two password forms applies.
BackupCheck CheckBackupHeader(const BackupHeader& header, std::string_view password) {
    if (!HasMagic(header)) return BACKUP_CHECK_NOT_BACKUP;
    const uint8_t key = header[kKeyAt];
    if (key == kHashedMark) {
        std::string hash;
        // Only a hash of exactly our own cost is verified, so that a file
        // cannot make the check take any time or memory it likes.
        if (!FieldText(&header[kHashAt], kHashField, hash) || sodium_init() < 0 ||
            crypto_pwhash_argon2id_str_needs_rehash(hash.c_str(), kOpsLimit, kMemLimit) != 0) {
            return BACKUP_CHECK_NOT_BACKUP;
        }
        // An empty password is answered without hashing, so a caller can ask cheaply whether the
        // file is locked at all.
        if (password.empty() || password.size() > kBackupPasswordMax) return BACKUP_CHECK_LOCKED;
        return crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0
                   ? BACKUP_CHECK_OK
                   : BACKUP_CHECK_LOCKED;
    }
    // The older form: the password scrambled with the key byte.
    const uint8_t* field = &header[kPasswordAt];
    // A zero-length field means no password, and whatever the caller passed is then accepted.
    // Otherwise the lengths must agree first; with key 0x20 a stored 0x61 stands for 0x41, the
    // letter A.
    const size_t length = strnlen(reinterpret_cast<const char*>(field), kPasswordField);
    if (length == 0) return BACKUP_CHECK_OK;
    if (length != password.size()) return BACKUP_CHECK_LOCKED;
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<uint8_t>(field[i] ^ key) != static_cast<uint8_t>(password[i])) return BACKUP_CHECK_LOCKED;
    }
    return BACKUP_CHECK_OK;
}

// A file shorter than the header is no backup, while a null path or a failed open is reported as a
// file that cannot be opened. A null password counts as empty.
BackupCheck CheckBackupFile(const char* path, const char* password) {
    FILE* f = path ? win::OpenCrtFile(path, "rb") : nullptr;
    if (!f) return BACKUP_CHECK_CANNOT_OPEN;
    BackupHeader header{};
    const bool read = ReadAll(f, header.data(), header.size());
    std::fclose(f);
    if (!read) return BACKUP_CHECK_NOT_BACKUP;
    return CheckBackupHeader(header, password ? password : "");
}

BackupCheck CheckWholeBackupFile(const char* path, std::string_view drive) {
    BackupFileReader in;
    if (!in.Open(path)) return BACKUP_CHECK_CANNOT_OPEN;
    switch (in.ReadIndex(drive)) {
    case BackupFileReader::Index::Ok: return BACKUP_CHECK_OK;
    case BackupFileReader::Index::OtherDrive:
        // The file belongs to the drive that was not asked for: with F0: chosen it is a card
        // backup, otherwise one of the main memory.
        return StartsWithNoCase(drive, "F0:") ? BACKUP_CHECK_CARD_MEMORY : BACKUP_CHECK_MAIN_MEMORY;
    default: return BACKUP_CHECK_NOT_BACKUP;
    }
}

// ---- Writer ----

BackupFileWriter::~BackupFileWriter() { Discard(); }

// Drops any unfinished file first, so a writer can be used again. The target itself is not touched
// until Finish.
bool BackupFileWriter::Create(const char* path) {
    Discard();
    if (!path || !*path) return false;
    // Written beside the target and put in its place only when whole, so
    // that a failed run leaves an earlier backup of that name as it was.
    target_ = path;
    path_ = target_ + ".part";
    file_ = win::OpenCrtFile(path_.c_str(), "wb");
    if (!file_) return false;
    count_ = 0;
    expected_ = written_ = 0;
    crc_ = 0;
    // Holds the header's place so that the records land at their final offset. Being all zero it
    // lacks the magic, so a file abandoned at this stage is not taken for a backup.
    const BackupHeader placeholder{};
    if (!WriteAll(file_, placeholder.data(), placeholder.size())) {
        Discard();
        return false;
    }
    return true;
}

// All records must come before the first content byte, since the reader expects the table in one
// piece; once data has been written this refuses. Each record adds its size to expected_, which
// bounds AddData.
bool BackupFileWriter::AddRecord(const BackupRecord& record) {
    if (!file_ || written_ != 0 || record.path.empty() || record.path.size() > kBackupPathMax ||
        count_ == UINT32_MAX) {
        return false;
    }
    // Zeroed first, so the path is padded with zeros and unused bytes are defined. The path starts
    // at 0, the size is at 64 and the attribute at 68, as ReadIndex expects.
    uint8_t bytes[kBackupRecordSize] = {};
    std::memcpy(bytes, record.path.data(), record.path.size());
    PutDword(&bytes[64], record.size);
    bytes[68] = record.attribute;
    if (!WriteAll(file_, bytes, sizeof bytes)) return false;
    crc_ = Crc(crc_, bytes, sizeof bytes);
    ++count_;
    expected_ += record.size;
    return true;
}

// Checks the running total, not the borders between files: after records of 100 and 50 bytes it
// takes 150 bytes in all. The caller must supply the contents in record order.
bool BackupFileWriter::AddData(const void* data, size_t size) {
    if (!file_ || written_ + size > expected_) return false;
    if (!WriteAll(file_, data, size)) return false;
    crc_ = Crc(crc_, data, size);
    written_ += size;
    return true;
}

bool BackupFileWriter::Finish(std::string_view password) {
    if (!file_) return false;
    // The contents must be complete before the header goes in. The seek returns to the
    // placeholder, which the real header replaces byte for byte in size.
    bool ok = written_ == expected_ && std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 &&
              WriteBackupHeader(file_, count_, password, crc_);
    // The close stands first so that it happens even after a failure; its own result counts too,
    // because buffered data may fail to reach the disk only then.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    // The rename is the step that makes the backup appear under its name. When anything before it
    // failed it is skipped and the ".part" file is deleted.
    ok = ok && std::rename(plat::HostPath(path_).c_str(), plat::HostPath(target_).c_str()) == 0;
    if (!ok) win::DeleteFile(path_.c_str());
    path_.clear();
    return ok;
}

// Does nothing once Finish has run, because that clears file_; the destructor can therefore call
// it unconditionally.
void BackupFileWriter::Discard() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    win::DeleteFile(path_.c_str());
    path_.clear();
}

// ---- Reader ----

BackupFileReader::~BackupFileReader() { Close(); }

bool BackupFileReader::Open(const char* path) {
    Close();
    file_ = path ? win::OpenCrtFile(path, "rb") : nullptr;
    owned_ = file_ != nullptr;
    return file_ != nullptr;
}

// The file stays the caller's to close: Close has just reset owned_, and it is not set again here.
void BackupFileReader::Attach(FILE* file) {
    Close();
    file_ = file;
}

void BackupFileReader::Close() {
    if (file_ && owned_) std::fclose(file_);
    file_ = nullptr;
    owned_ = false;
    records_.clear();
    next_ = 0;
}

// Fills records_ only for Index::Ok; for any other answer the list stays empty and ReadData has
// nothing to give.
BackupFileReader::Index BackupFileReader::ReadIndex(std::string_view drive) {
    records_.clear();
    next_ = 0;
    if (!file_ || std::fseek(file_, 0, SEEK_END) != 0) return Index::BadHeader;
    const long end = std::ftell(file_);
    BackupHeader header{};
    if (end < 0 || std::fseek(file_, 0, SEEK_SET) != 0 || !ReadAll(file_, header.data(), header.size()) ||
        !HasMagic(header)) {
        return Index::BadHeader;
    }
    const uint64_t size = static_cast<uint64_t>(end);
    // Held in 64 bits, so that multiplying a count near the 32-bit limit by the record size cannot
    // wrap and slip past the check below. Subtracting the header size cannot go below zero, as a
    // whole header has been read.
    const uint64_t count = GetDword(&header[kCountAt]);
    // The records must fit before any is read; this also bounds the list.
    if (count > (size - kBackupHeaderSize) / kBackupRecordSize) return Index::BadRecords;
    uint64_t total = kBackupHeaderSize + count * kBackupRecordSize;
    std::vector<BackupRecord> records;
    records.reserve(count);
    uint32_t crc = 0;
    // Records on the other drive, and on the drive asked for.
    bool other = false, asked = false;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t bytes[kBackupRecordSize];
        BackupRecord r;
        if (!ReadAll(file_, bytes, sizeof bytes) || !FieldText(bytes, 64, r.path)) return Index::BadRecords;
        crc = Crc(crc, bytes, sizeof bytes);
        // A file the device takes, on the drive restored; checked here, so
        // that a name the device would refuse stops the restore before the
        // device is asked for anything.
        if (!IsDeviceFileName(r.path)) return Index::BadRecords;
        (drive.empty() || StartsWithNoCase(r.path, drive) ? asked : other) = true;
        // A backup holds one memory. Records from both drives make the file invalid, not merely
        // one for the other drive.
        if (asked && other) return Index::BadRecords;
        r.size = GetDword(&bytes[64]);
        r.attribute = bytes[68];
        total += r.size;
        records.push_back(std::move(r));
    }
    // Header, table and contents must add up to the file's exact length, so both a truncated file
    // and one with extra bytes at the end are refused.
    if (total != size) return Index::BadRecords;
    // Zero means that no checksum was stored, and the contents are then not read here. Otherwise
    // they follow the records into the same running value, in the order in which the writer added
    // them.
    if (const uint32_t stored = GetDword(&header[kChecksumAt])) {
        const long dataStart = std::ftell(file_);
        std::vector<uint8_t> chunk(1 << 16);
        for (uint64_t left = size - (kBackupHeaderSize + count * kBackupRecordSize); left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            if (!ReadAll(file_, chunk.data(), n)) return Index::BadRecords;
            crc = Crc(crc, chunk.data(), n);
            left -= n;
        }
        if (crc != stored) return Index::BadChecksum;
        // Reading the contents has moved the position to the end; ReadData needs it back at the
        // first content byte.
        if (dataStart < 0 || std::fseek(file_, dataStart, SEEK_SET) != 0) return Index::BadRecords;
    }
    // Reported last, so that a damaged file is named as damaged even when it belongs to the other
    // drive.
    if (other) return Index::OtherDrive;
    records_ = std::move(records);
    return Index::Ok;
}

bool BackupFileReader::BackupHasRecord(std::string_view prefix) const {
    for (const BackupRecord& r : records_) {
        if (StartsWithNoCase(r.path, prefix)) return true;
    }
    return false;
}

// Returns the contents of the next record and relies on the position that ReadIndex or the
// previous call left. A caller that wants to pass over a file must still read it. An empty file
// succeeds with no data; past the last record the answer is false.
bool BackupFileReader::ReadData(std::vector<uint8_t>& data) {
    data.clear();
    if (!file_ || next_ >= records_.size()) return false;
    data.resize(records_[next_].size);
    if (!ReadAll(file_, data.data(), data.size())) return false;
    ++next_;
    return true;
}
