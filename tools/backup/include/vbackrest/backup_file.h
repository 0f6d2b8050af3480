// The backup file: a copy of every file of one memory of the handheld.
//
//   header   256 bytes   magic "KTVMOLRA02" and a zero at 0, the password
//                        form at 20 to 43, the file count N at 44
//   records  N x 72      device path (63 bytes at most, zero-filled to 64),
//                        size (32 bits), attribute byte, three zeros
//   data                 each file's bytes, in record order, nothing else
//
// Numbers are little-endian; the default extension is "VBK".
//
// The password that locks a file against restoring is kept as a salted,
// slow hash: byte 20 holds 0xFF (a value the older form's key never takes,
// being a remainder modulo 255), bytes 24 to 42 hold 0xFE so that a reader
// of the older form finds a password nobody can type, and the hash text
// (Argon2id, fixed cost) lies zero-terminated at 48. Files of the older
// form, whose password is scrambled with the one-byte key at 20, are still
// read; they are never written.
//
// Bytes 176 to 179 hold a CRC-32 of everything after the header (records
// and data), written by this program; older files have zero there and are
// read without the check.
//
// A file only looks like a backup once it is whole: the writer puts the
// magic in with the final header after the last data byte, and only then
// puts the file in place of the target (a file "<target>.part" until then,
// removed when the backup is not finished).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kBackupHeaderSize = 256;
constexpr size_t kBackupRecordSize = 72;
constexpr size_t kBackupPasswordMax = 19;  // bytes
constexpr size_t kBackupPathMax = 63;      // bytes

using BackupHeader = std::array<uint8_t, kBackupHeaderSize>;

// Results of CheckBackupFile.
enum BackupCheck : uint16_t {
    BACKUP_CHECK_OK = 0,              // not locked, or locked with the given password
    BACKUP_CHECK_NOT_BACKUP = 100,    // shorter than a header, another magic, or a damaged password form
    BACKUP_CHECK_LOCKED = 102,        // locked with another password (also when none is given)
    BACKUP_CHECK_CANNOT_OPEN = 103,
    // A whole backup file of the other memory than the one restored:
    BACKUP_CHECK_CARD_MEMORY = 104,  // of the card memory, while main memory is restored
    BACKUP_CHECK_MAIN_MEMORY = 105,  // of the main memory, while card memory is restored
};

struct BackupRecord {
    std::string path;  // as the device's file list gives it: "F0:NAME"
    uint32_t size = 0;
    uint8_t attribute = 0;
    bool operator==(const BackupRecord&) const = default;
};

// The final header for N records, the password (empty: not locked) and
// the CRC-32 of records and data (0: none). False when the password is
// longer than kBackupPasswordMax bytes or cannot be hashed.
bool MakeBackupHeader(uint32_t count, std::string_view password, BackupHeader& header, uint32_t checksum = 0);

// Writes the final header at the file's current position. False when the
// header cannot be made or written.
bool WriteBackupHeader(FILE* file, uint32_t count, std::string_view password, uint32_t checksum = 0);

// Whether the device takes a path as a file name: a drive "F0:" or "F1:",
// then names separated by backslashes, none empty, "." or "..", none
// holding a control character or one of / : " < > | * ? (the second byte
// of a double-byte character excepted).
bool IsDeviceFileName(std::string_view path);

// What a header says about the password: the codes of CheckBackupFile
// (never BACKUP_CHECK_CANNOT_OPEN).
BackupCheck CheckBackupHeader(const BackupHeader& header, std::string_view password);

// Checks that the file is a backup file and whether the password opens it.
// Only the header is read.
BackupCheck CheckBackupFile(const char* path, const char* password);

// Checks the whole file as a restore reads it (BackupFileReader::ReadIndex:
// header, records, data and their checksum; drive as there): 0, or
// BACKUP_CHECK_NOT_BACKUP or BACKUP_CHECK_CANNOT_OPEN, or, for a sound
// file of the other memory, BACKUP_CHECK_CARD_MEMORY or
// BACKUP_CHECK_MAIN_MEMORY. The password is not looked at.
BackupCheck CheckWholeBackupFile(const char* path, std::string_view drive = {});

// Writes a backup file in one pass: Create, the records, the data of each
// record in order, Finish. A writer destroyed before Finish succeeded
// removes its file.
class BackupFileWriter {
public:
    BackupFileWriter() = default;
    ~BackupFileWriter();
    BackupFileWriter(const BackupFileWriter&) = delete;
    BackupFileWriter& operator=(const BackupFileWriter&) = delete;

    // Creates the file (beside the target) and reserves the header, which
    // does not carry the magic yet.
    bool Create(const char* path);
    // False for a path that is empty or longer than kBackupPathMax bytes,
    // after data, or on a write error.
    bool AddRecord(const BackupRecord& record);
    bool AddData(const void* data, size_t size);
    // Checks that the data match the records, writes the final header,
    // closes the file and puts it in place of the target. False on a
    // mismatch or a write error; the file is then removed and the target
    // left as it was.
    bool Finish(std::string_view password);
    // Closes and removes an unfinished file.
    void Discard();

private:
    FILE* file_ = nullptr;
    std::string target_;
    std::string path_;
    uint32_t count_ = 0;
    uint64_t expected_ = 0;
    uint64_t written_ = 0;
    uint32_t crc_ = 0;
};

// Reads a backup file for a restore. Open, then ReadIndex, which checks the
// whole file before anything is taken from it: the header, every record,
// and that the file holds exactly the records' data. Then ReadData for
// each record in order.
class BackupFileReader {
public:
    enum class Index {
        Ok,
        BadHeader,   // shorter than a header, or not a backup file
        BadRecords,  // a record is damaged, names another drive or a file the device refuses, or the data do not match the records
        BadChecksum,  // records or data differ from what was written
        OtherDrive,   // sound, but every record names the other memory's drive than the one asked for
    };

    BackupFileReader() = default;
    ~BackupFileReader();
    BackupFileReader(const BackupFileReader&) = delete;
    BackupFileReader& operator=(const BackupFileReader&) = delete;

    bool Open(const char* path);
    // Over a stream the caller keeps open (fuzzing, tests).
    void Attach(FILE* file);
    void Close();

    // drive: "F0:" or "F1:"; every record must name a file on it that the
    // device takes (IsDeviceFileName). Empty: any drive. A stored CRC-32
    // is checked against the records and data. A file that would be sound
    // on the other drive, every record on it, is OtherDrive (and gives no
    // records); records on both drives are BadRecords.
    Index ReadIndex(std::string_view drive = {});
    const std::vector<BackupRecord>& Records() const { return records_; }
    // Whether a record's path begins with the text (letter case ignored).
    bool BackupHasRecord(std::string_view prefix) const;
    // The data of the next record; false on a read error.
    bool ReadData(std::vector<uint8_t>& data);

private:
    FILE* file_ = nullptr;
    bool owned_ = false;
    std::vector<BackupRecord> records_;
    size_t next_ = 0;
};
