// What the simulated handheld stores: its drives with files and folders,
// its databases (each kept in a box file on its drive), applications, the
// synchronisation contract and time, the password; and the codecs that
// write all of it as bytes: the box files, the backup image and the state
// folder that lets a device survive a restart.
//
// Every codec reads outside bytes (a file the PC put on the device, an
// image the PC sends back, a state folder on disk) and checks every
// length, count and name before use.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace devsim {

// File attribute bits, as the device sends them.
namespace fileattr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kFolder = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace fileattr

constexpr int kMain = 0;   // drive "F0:", main memory
constexpr int kCard = 1;   // drive "F1:", the memory card
constexpr int kDrives = 2;
const char* DriveName(int drive);

// Longest path on a drive (without the drive), in bytes.
constexpr size_t kMaxPath = 255;

// Names on a drive compare without regard to the case of ASCII letters;
// the two bytes of a double-byte character (code page 932) compare exactly.
struct NameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
std::string FoldName(std::string_view name);

struct File {
    std::string name;          // path on the drive, folders joined by backslashes
    uint8_t attribute = 0;
    std::string date;          // YYYYMMDDhhmmss
    std::vector<uint8_t> data;
    bool IsFolder() const { return (attribute & fileattr::kFolder) != 0; }
    bool operator==(const File&) const = default;
};
using Files = std::map<std::string, File, NameLess>;

// A path the PC names: "F0:NAME", "F0:\DIR\NAME". Components are checked:
// not empty, not "." or "..", no control characters and none of
// / : * ? " < > | (a pattern may hold * and ? in its last component).
struct DevicePath {
    int drive = -1;
    std::vector<std::string> parts;
    std::string Key() const;        // the parts joined by backslashes
    std::string Parent() const;     // the key of the folder that holds it
};
bool ParsePath(std::string_view text, DevicePath& out, bool pattern = false);
std::vector<std::string> SplitName(std::string_view key);
// "*" any run of characters, "?" one character, letter case ignored;
// "*.*" matches every name, also one without a dot.
bool MatchName(std::string_view pattern, std::string_view name);

struct Application {
    std::string name;
    std::string version;
    uint32_t size = 0;
    bool extracted = false;
    bool operator==(const Application&) const = default;
};

struct FileAccess {
    std::string code;   // three characters
    std::string name;
    bool operator==(const FileAccess&) const = default;
};

struct Contract {
    std::array<uint8_t, 8> deviceId{};   // zero until a PC first registers
    std::array<uint8_t, 8> targetId{};
    std::array<uint8_t, 32> name{};
    std::map<uint8_t, uint8_t> modes;    // database id -> 1 under the contract
    bool operator==(const Contract&) const = default;
};

// What the user stored on the device: the content of a backup image.
struct Content {
    Files drives[kDrives];
    std::vector<Application> applications;
    std::vector<FileAccess> fileAccess;
    Contract contract;
    std::string syncTime = "00000000000000";
    std::string passwordHash;   // a salted password hash; empty: no password
    bool operator==(const Content&) const = default;
};

// The device itself, kept beside its content.
struct Hardware {
    bool cardInserted = true;
    uint32_t capacity[kDrives] = {4u << 20, 8u << 20};
    std::string battery = "080AC";   // three digits, then "AC" on external power
    int64_t clockOffset = 0;         // seconds the device clock runs ahead of the PC's
    std::array<uint8_t, 8> serial{{0x51, 0x56, 0x4C, 0x32, 0x00, 0x01, 0x23, 0x45}};
    bool operator==(const Hardware&) const = default;
};

uint64_t UsedBytes(const Files& files);

// ---- Databases ----

namespace recflag {
constexpr uint8_t kNew = 1;
constexpr uint8_t kModified = 2;
constexpr uint8_t kDeleted = 4;
}  // namespace recflag

struct FieldDef {
    std::string tag;    // four characters
    uint8_t type = 0;
    std::string name;
};

// A database the device knows, by its id on main memory (the card's copy
// has 0x80 added).
struct Schema {
    uint8_t id = 0;
    std::string box;           // its box file, on the drive of the database
    bool indexed = false;      // its box names an index file of the generation
    std::string accessCode;    // three characters, for the file access list
    std::array<uint8_t, 4> attributes{};
    std::vector<FieldDef> fields;
};
const std::vector<Schema>& Schemas();
const Schema* FindSchema(uint8_t id);   // 0x80 ignored

// "KQWM0700.TDX" for database 7 of the second generation, "HOB7..." of the first.
std::string IndexName(int generation, uint8_t id);
std::string ModelPrefix(int generation);

struct Record {
    uint32_t id = 0;
    uint8_t flags = 0;                           // recflag bits
    std::vector<std::vector<uint8_t>> fields;    // one per schema field; none when deleted
    bool Deleted() const { return (flags & recflag::kDeleted) != 0; }
    bool operator==(const Record&) const = default;
};

struct Database {
    uint8_t id = 0;                // with 0x80 for the card
    std::string indexName;         // kept as the box file names it
    uint32_t nextId = 1;
    std::vector<Record> records;   // in id order; deleted ones kept until cleaned up
    Record* Find(uint32_t id);
    const Record* Find(uint32_t id) const;
    bool operator==(const Database&) const = default;

    // Finds as Find does, for many ids: a record the search in id order
    // misses is looked up in a table of every record, built once.
    class Lookup {
    public:
        explicit Lookup(const Database& db);
        const Record* Find(uint32_t id);

    private:
        const Database& db_;
        bool built_ = false;
        std::unordered_map<uint32_t, const Record*> byId_;
    };
};

std::vector<uint8_t> EncodeBox(const Database& db, const Schema& schema);
// The box engine's item type of a field of the schema.
uint8_t BoxType(const FieldDef& field);
bool DecodeBox(const std::vector<uint8_t>& bytes, const Schema& schema, uint8_t id, Database& out);

// The size of the box EncodeBox writes for a database, followed through
// changes to its records without laying the box out again, so that a
// write of many records can check the room on its drive record by record
// in time that grows with what it writes, not with the box.
class BoxSize {
public:
    BoxSize(const Database& db, const Schema& schema);
    ~BoxSize();
    BoxSize(const BoxSize&) = delete;
    BoxSize& operator=(const BoxSize&) = delete;
    // A record appended after the database's others.
    void Add(const Record& r);
    // A record changed in place, its id kept.
    void Change(const Record& was, const Record& now);
    // What EncodeBox gives; 0 when it gives nothing (more records than a
    // box has item numbers, a field too long for the format).
    uint64_t Bytes() const;

private:
    struct Layout;
    void Count(const Record& r, int sign);

    std::unique_ptr<const Layout> layout_;
    std::vector<size_t> sizes_;   // scratch: the sizes of one item's fields
    uint64_t fixed_ = 0;          // the box without records
    uint64_t items_ = 0;          // the records' items
    size_t tooLong_ = 0;          // records with a field too long
    std::vector<bool> taken_;     // item numbers that records' ids give
    uint32_t highestOwn_ = 0;     // the highest of those
    uint32_t spare_ = 0;          // records that take a number left over
    uint32_t lastSpare_ = 0;      // the highest number they take
};

// The device's 5-byte date and time.
std::array<uint8_t, 5> PackDate(int year, int month, int day, int hour, int minute, int second);

// ---- Whole device ----

// The backup image: "VSIMIMG1", the content, a CRC-32 of everything before it.
std::vector<uint8_t> EncodeImage(const Content& content);
bool DecodeImage(const uint8_t* data, size_t size, Content& out);

// A 14-character date text that names a real moment (years 1901 to 2099).
bool IsValidDate(std::string_view text);

// The state folder: "device.img" (the image, with the number of the save
// that wrote it and the hardware and generation it goes with) and
// "device.cfg" (the same hardware and generation, to read), each written
// whole beside and then renamed, and "device.log", the changes made since
// (see StateKeeper), tied to the image by that number and the image's CRC.
// SaveState writes all three afresh, the image first; LoadState reads the
// image with its configuration and applies the log's changes, so a crash
// between the files leaves one whole state. Folders written before the
// numbers are read too. The files' layout and what a crash at any moment
// leaves are written in one place: src/changelog.cpp.
enum class LoadResult { Loaded, Empty, Damaged };
bool SaveState(const std::string& folder, int generation, const Hardware& hardware, const Content& content);
LoadResult LoadState(const std::string& folder, int& generation, Hardware& hardware, Content& content);

// Keeps a device in its state folder change by change: the first save
// writes the folder whole, each later one appends to "device.log" only the
// files put or removed and, when they changed, the rest of the content and
// the hardware, as one record. A crash loses at most the save it breaks
// (the crash rules in src/changelog.cpp).
struct TouchedFile {
    int drive = 0;
    std::string key;
};
class StateKeeper {
public:
    // touched: the only files that may have changed since the last save
    // (null: any of them).
    bool Save(const std::string& folder, int generation, const Hardware& hardware, const Content& content,
              const std::vector<TouchedFile>* touched = nullptr);

private:
    bool SaveWhole(const std::string& folder, int generation, const Hardware& hardware, const Content& content);
    static uint64_t EncodedSize(const Content& content);

    bool known_ = false;   // the folder holds what the members below say
    int generation_ = 0;
    Hardware hardware_;
    Content content_;
    uint64_t logSize_ = 0;
    uint64_t imageSize_ = 0;
};

// The built-in device: sample contacts, schedule, to-do, mail, memos and
// files for the generation's names, as they stood at 9:00 on 6 May 2024.
void MakeDefaultDevice(int generation, Hardware& hardware, Content& content);

}  // namespace devsim
