// The backup file: its exact layout, the password forms, and the reader
// that refuses any file that is not whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/backup_test.h"
#include "vbackrest/backup_file.h"

namespace {

using vbackrest_test::Bytes;
using vbackrest_test::ReadFile;
using vbackrest_test::WriteFile;

// Reads four bytes, lowest first. The top byte is cast before the shift because a value above 0x7F
// would not fit a signed int.
uint32_t Dword(const std::vector<uint8_t>& f, size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

class BackupFile : public testing::Test {
protected:
    void SetUp() override { path = qs::test::MakeTempDir("file") + "/backup.vvx"; }

    // A finished file of the records and their data.
    void Write(const std::vector<std::pair<BackupRecord, std::string>>& files, const std::string& password = "") {
        // All records go in before any data, matching the layout of the file. A failed ASSERT
        // leaves only this helper, not the test that called it.
        BackupFileWriter out;
        ASSERT_TRUE(out.Create(path.c_str()));
        for (const auto& [record, data] : files) ASSERT_TRUE(out.AddRecord(record));
        for (const auto& [record, data] : files) ASSERT_TRUE(out.AddData(data.data(), data.size()));
        ASSERT_TRUE(out.Finish(password));
    }

    std::string path;
};

TEST_F(BackupFile, LayoutOfHeaderRecordsAndData) {
    // The longest path allowed: 63 bytes leave room for the closing zero in the record's 64-byte
    // field.
    const std::string longest = "F0:" + std::string(60, 'N');  // 63 bytes
    Write({{{"F0:EMPTY.TXT", 0, 0x20}, ""}, {{longest, 5, 0x23}, "hello"}, {{"F0:A", 2, 0}, "xy"}});
    const std::vector<uint8_t> f = ReadFile(path);
    // 256 bytes of header, three records of 72, and the 7 data bytes of "hello" and "xy": 479 in
    // all.
    ASSERT_EQ(f.size(), 256u + 3 * 72 + 7);
    std::vector<uint8_t> header(256, 0);
    std::memcpy(header.data(), "KTVMOLRA02", 10);
    header[44] = 3;
    // A CRC-32 of records and data at 176.
    const uLong crc = crc32(0, f.data() + 256, static_cast<uInt>(f.size() - 256));
    // Stored lowest byte first, so a checksum of 0x11223344 would appear as 44 33 22 11.
    for (int i = 0; i < 4; ++i) header[176 + i] = static_cast<uint8_t>(crc >> (8 * i));
    // Comparing the whole header also proves that each byte not set above is zero, the password
    // field included.
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 256), header);

    // A record is the path padded with zeros to 64 bytes, the size in four bytes at 64 and the
    // attribute at 68. The one compared is the second, which starts at 256 + 72 = 328.
    std::vector<uint8_t> record(72, 0);
    std::memcpy(record.data(), longest.data(), 63);
    record[64] = 5;
    record[68] = 0x23;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 256 + 72, f.begin() + 256 + 144), record);
    EXPECT_EQ(std::string(f.begin() + 256, f.begin() + 256 + 12), "F0:EMPTY.TXT");
    EXPECT_EQ(Dword(f, 256 + 64), 0u);
    // The data follow the last record without gaps or padding, and the empty file adds nothing.
    EXPECT_EQ(std::string(f.begin() + 256 + 3 * 72, f.end()), "helloxy");

    // What cannot be written.
    BackupFileWriter out;
    ASSERT_TRUE(out.Create((path + "2").c_str()));
    // One byte more would fill the path field and leave no room for its zero. A refused record
    // does not spoil the writer, as the next valid one is still taken.
    EXPECT_FALSE(out.AddRecord({longest + "X", 1, 0}));
    EXPECT_FALSE(out.AddRecord({"", 1, 0}));
    ASSERT_TRUE(out.AddRecord({"F0:B", 2, 0}));
    EXPECT_FALSE(out.AddData("abc", 3));  // more than the records hold
    EXPECT_FALSE(out.Finish(""));         // less than they hold
    EXPECT_FALSE(std::filesystem::exists(path + "2"));
}

// Until the last byte is written the file is no backup; a writer that does
// not finish leaves nothing.
TEST_F(BackupFile, AnUnfinishedFileNeverLooksValid) {
    {
        // The inner block ends the writer's life without Finish, so the checks after it see what
        // the destructor leaves behind.
        BackupFileWriter out;
        ASSERT_TRUE(out.Create(path.c_str()));
        ASSERT_TRUE(out.AddRecord({"F0:A", 3, 0}));
        ASSERT_TRUE(out.AddData("abc", 3));
        // The result is "not a backup" and not "cannot open": the .part file is there, but even
        // with all its data added it is not yet recognised.
        EXPECT_EQ(CheckBackupFile((path + ".part").c_str(), ""), BACKUP_CHECK_NOT_BACKUP);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(BackupFile, ALockedFileOpensOnlyWithItsPassword) {
    // The shortest password, a two-byte one, the longest at 19 bytes, and one of two double-byte
    // characters.
    for (const std::string& password : {std::string("a"), std::string("ab"), std::string(19, 'p'), std::string("\x82\xA0\x82\xA2")}) {
        SCOPED_TRACE(password);
        Write({{{"F0:A", 1, 0}, "z"}}, password);
        const std::vector<uint8_t> f = ReadFile(path);
        // Byte 20 holds the key in the scrambled form; 0xFF there goes with a hash instead. The 19
        // filler bytes are the same for each password, so the field does not show its length.
        EXPECT_EQ(f[20], 0xFF);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 24, f.begin() + 43), std::vector<uint8_t>(19, 0xFE));
        EXPECT_EQ(f[43], 0);
        EXPECT_EQ(Dword(f, 44), 1u);
        // The password is kept as Argon2's encoded text, starting at byte 48, right after the
        // record count.
        EXPECT_EQ(std::string(f.begin() + 48, f.begin() + 58), "$argon2id$");
        EXPECT_EQ(CheckBackupFile(path.c_str(), password.c_str()), BACKUP_CHECK_OK);
        // Nothing typed, one byte too many, the first byte missing, and 20 bytes. Against the
        // stored 19 times 'p' the last shows that an overlong entry is not cut down until it
        // matches.
        for (const std::string& wrong : {std::string(), password + "x", password.substr(1), std::string(20, 'p')})
            EXPECT_EQ(CheckBackupFile(path.c_str(), wrong.c_str()), BACKUP_CHECK_LOCKED) << wrong;
    }
    // A fresh salt each time.
    const std::vector<uint8_t> first = ReadFile(path);
    // The file just read was written with the last password of the list. The same record, data and
    // password are written again, so only a new salt can make the bytes differ.
    Write({{{"F0:A", 1, 0}, "z"}}, "\x82\xA0\x82\xA2");
    EXPECT_NE(ReadFile(path), first);

    BackupHeader header;
    // A password of 20 bytes is refused, not shortened.
    EXPECT_FALSE(MakeBackupHeader(1, std::string(20, 'p'), header));
}

// Files whose password is scrambled with the one-byte key are still read.
TEST_F(BackupFile, TheScrambledPasswordFormIsRead) {
    const auto header = [](uint8_t key, const std::string& password) {
        BackupHeader h{};
        std::memcpy(h.data(), "KTVMOLRA02", 10);
        h[20] = key;
        // Each character is XORed with the key: 'a' (0x61) under 0x5A is stored as 0x3B. The bytes
        // after the password stay plain zeros, which mark its end.
        for (size_t i = 0; i < password.size(); ++i) h[24 + i] = static_cast<uint8_t>(password[i] ^ key);
        return h;
    };
    // With no stored password whatever is typed passes. Key 0 leaves the characters as they are,
    // yet they must still match, and length and case count too.
    const struct {
        uint8_t key;
        std::string stored, typed;
        BackupCheck result;
    } cases[] = {
        {0, "", "", BACKUP_CHECK_OK},        {0, "", "anything", BACKUP_CHECK_OK},
        {0x5A, "ab", "ab", BACKUP_CHECK_OK}, {0x5A, "ab", "", BACKUP_CHECK_LOCKED},
        {0x5A, "ab", "abc", BACKUP_CHECK_LOCKED}, {0x5A, "ab", "AB", BACKUP_CHECK_LOCKED},
        {0, "open", "open", BACKUP_CHECK_OK}, {254, std::string(19, 'q'), std::string(19, 'q'), BACKUP_CHECK_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + "/" + c.typed);
        EXPECT_EQ(CheckBackupHeader(header(c.key, c.stored), c.typed), c.result);
    }
    // A field of 20 bytes without its zero ends at the field.
    BackupHeader full = header(1, std::string(19, 'q'));
    // The field covers bytes 24 to 43, so these two lines fill its last byte and the first byte
    // after it. A reader that ran on would find 21 characters and refuse the 20 typed.
    full[43] = 'q' ^ 1;
    full[44] = 'q' ^ 1;
    EXPECT_EQ(CheckBackupHeader(full, std::string(20, 'q')), BACKUP_CHECK_OK);
}

TEST_F(BackupFile, WhatIsNoBackupFile) {
    Write({{{"F0:A", 1, 0}, "z"}}, "secret");
    const std::vector<uint8_t> good = ReadFile(path);
    // Changes one byte in a copy, so that each case has a single defect.
    const auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> f = good;
        f[at] = value;
        return f;
    };
    std::vector<uint8_t> otherCost = good;
    const std::string hash(good.begin() + 48, good.begin() + 48 + 100);
    const size_t t = hash.find(",t=");
    ASSERT_NE(t, std::string::npos);
    // The hash states its own cost as text. t is where ",t=" begins, so the digit lies three
    // characters further on, counted from byte 48 of the file.
    otherCost[48 + t + 3] = '3';
    std::vector<uint8_t> noHash = good;
    // The 0xFF at byte 20 stays, so the file still claims to have a hash. It must be refused and
    // not be taken for a file without a password.
    std::fill(noHash.begin() + 48, noHash.end(), 0);
    std::vector<uint8_t> noZero = good;
    // Fills the rest of the header up to byte 255, so the hash text finds no end inside it.
    std::fill(noZero.begin() + 48, noZero.begin() + 256, '$');
    const struct {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"lower-case magic", with(0, 'k')},
        {"byte 10 not zero", with(10, '3')},
        {"255 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 255)},
        {"empty", {}},
        {"hash of another cost", otherCost},
        {"hash without its zero", noZero},
        {"no hash", noHash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.data);
        // The password is the right one in each case, so a refusal can only come from the file's
        // form.
        EXPECT_EQ(CheckBackupFile(path.c_str(), "secret"), BACKUP_CHECK_NOT_BACKUP);
    }
    EXPECT_EQ(CheckBackupFile((path + ".missing").c_str(), ""), BACKUP_CHECK_CANNOT_OPEN);
}

// The reader takes a file only when header, records and data agree to the
// last byte.
TEST_F(BackupFile, TheReaderRefusesDamagedFiles) {
    // The records start at 256, 328 and 400 and the data at 472, for a length of 479. The offsets
    // in the cases below are built on this.
    Write({{{"F0:A.TXT", 3, 0x20}, "abc"}, {{"F0:EMPTY", 0, 0}, ""}, {{"F0:B.BOX", 4, 0x21}, "wxyz"}});
    const std::vector<uint8_t> good = ReadFile(path);
    using Index = BackupFileReader::Index;
    const auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + size); };
    const auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> f = good;
        f[at] = value;
        return f;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> unterminated = good;
    // Fills the whole 64-byte path field of the second record, leaving no closing zero.
    std::fill(unterminated.begin() + 256 + 72, unterminated.begin() + 256 + 72 + 64, 'N');
    // An older file: no checksum at 176 to 179.
    std::vector<uint8_t> older = good;
    std::fill(older.begin() + 176, older.begin() + 180, 0);
    // Were the checksum zero by chance, the older file would equal the good one and its case would
    // prove nothing.
    ASSERT_NE(good[176] | good[177] | good[178] | good[179], 0) << "the writer stores a CRC-32";
    // Structure is judged before the checksum: a changed size or name breaks the CRC as well, yet
    // the result is BadRecords. A count of 4 needs 256 + 4 * 72 = 544 bytes, more than the 479
    // present, and a first size of 4 asks for one byte too many. The huge values show that the
    // sums must not wrap around in 32 bits. BadChecksum is left for changes that keep all lengths
    // and names valid.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        const char* drive;
        Index result;
    } cases[] = {
        {"whole", good, "F0:", Index::Ok},
        {"another drive asked for", good, "F1:", Index::OtherDrive},
        {"records on both drives", with(256 + 72 + 1, '1'), "F0:", Index::BadRecords},
        {"records on both drives, the other asked for", with(256 + 72 + 1, '1'), "F1:", Index::BadRecords},
        {"header cut", cut(100), "", Index::BadHeader},
        {"records cut", cut(256 + 100), "", Index::BadRecords},
        {"last byte missing", cut(good.size() - 1), "", Index::BadRecords},
        {"a byte too many", longer, "", Index::BadRecords},
        {"count too high", with(44, 4), "", Index::BadRecords},
        {"count huge", with(47, 0xFF), "", Index::BadRecords},
        {"count too low", with(44, 2), "", Index::BadRecords},
        {"size changed", with(256 + 64, 4), "", Index::BadRecords},
        {"size huge", with(256 + 67, 0x80), "", Index::BadRecords},
        {"path without its zero", unterminated, "", Index::BadRecords},
        {"path without a drive", with(256 + 2, 'X'), "", Index::BadRecords},
        {"no magic", with(3, 'x'), "", Index::BadHeader},
        {"a data byte flipped", with(good.size() - 2, 'Y'), "", Index::BadChecksum},
        {"an attribute flipped", with(256 + 68, 0x30), "", Index::BadChecksum},
        {"the checksum flipped", with(177, static_cast<uint8_t>(good[177] ^ 1)), "", Index::BadChecksum},
        {"an older file", older, "F0:", Index::Ok},
        {"a name the device refuses", with(256 + 4, '?'), "", Index::BadRecords},
        {"a name ending in a backslash", with(256 + 72 + 7, '\\'), "", Index::BadRecords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.data);
        BackupFileReader in;
        ASSERT_TRUE(in.Open(path.c_str()));
        EXPECT_EQ(in.ReadIndex(c.drive), c.result);
        if (c.result != Index::Ok) {
            // After a refusal no record may remain, so a caller cannot start on part of a damaged
            // file.
            EXPECT_TRUE(in.Records().empty());
            continue;
        }
        EXPECT_EQ(in.Records(), (std::vector<BackupRecord>{{"F0:A.TXT", 3, 0x20}, {"F0:EMPTY", 0, 0}, {"F0:B.BOX", 4, 0x21}}));
        // The text is compared with the start of each path without regard to case, so "f0:b."
        // finds F0:B.BOX.
        EXPECT_TRUE(in.BackupHasRecord("f0:b."));
        EXPECT_FALSE(in.BackupHasRecord("F0:C"));
        std::vector<uint8_t> data;
        // Each call returns the data of the next record, in record order. The empty file takes a
        // call of its own, which succeeds and clears what the last one left in data; a fourth call
        // fails.
        for (const char* expected : {"abc", "", "wxyz"}) {
            ASSERT_TRUE(in.ReadData(data));
            EXPECT_EQ(data, Bytes(expected));
        }
        EXPECT_FALSE(in.ReadData(data));
    }
    BackupFileReader none;
    EXPECT_FALSE(none.Open((path + ".missing").c_str()));
}

TEST(DeviceFileNames, TheDevicesRules) {
    // A path needs F0: or F1:, in either case, and then a name. A backslash right after the drive
    // is allowed, but an empty part, as in a doubled or closing backslash, is not, nor are "." and
    // ".." as parts. A slash, a second colon and control characters are refused as well.
    const struct {
        const char* path;
        bool taken;
    } cases[] = {
        {"F0:A.TXT", true},
        {"f1:\\DIR\\B.BOX", true},
        {"F0:\x83\x5C.TXT", true},  // a second byte 0x5C is no separator
        {"F0:\x83\x7C.TXT", true},  // nor is a second byte 0x7C a bar
        {"F2:A", false},
        {"F0:", false},
        {"F0A.TXT", false},
        {"F0:A?B", false},
        {"F0:A*", false},
        {"F0:A|B", false},
        {"F0:A<B", false},
        {"F0:A\"B", false},
        {"F0:A:B", false},
        {"F0:A/B", false},
        {"F0:A\x01", false},
        {"F0:DIR\\\\B", false},
        {"F0:DIR\\", false},
        {"F0:..", false},
        {"F0:DIR\\.\\B", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDeviceFileName(c.path), c.taken) << c.path;
}

}  // namespace
