// The bytes of every request, from fixed arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../src/catalogue.h"
#include "../src/codes.h"

using namespace txcmnd;

namespace {

// Writes bytes as two digits parted by single spaces, the form the expected strings use. No bytes
// give an empty string, which is how the table states that a request has no payload.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// "ab" as its hex bytes.
std::string Ascii(const char* text) { return Hex(std::vector<uint8_t>(text, text + std::strlen(text))); }

std::string Join(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) {
        // Skips empty parts, so they leave no double space that would spoil the comparison.
        if (p.empty()) continue;
        if (!s.empty()) s += ' ';
        s += p;
    }
    return s;
}

// Gives n zero bytes in the format of Hex, with no space at either end so that Join can place it
// anywhere.
std::string Zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? " 00" : "00";
    return s;
}

const char kDate[] = "20240102030405";

}  // namespace

TEST(Catalogue, EveryRequestsBytes) {
    // Six bytes without a terminator; the request must take the length from the argument, which
    // appears as the leading 06.
    const win::BYTE secret[] = {'s', 'e', 'c', 'r', 'e', 't'};
    const win::BYTE data[] = {0xDE, 0xAD, 0xBE};
    const win::BYTE image[] = {'V', 'S', 'I', 'M'};
    win::BYTE hello[] = {'h', 'e', 'l', 'l', 'o'};
    // The three kinds of field value: five bytes of data, an empty field, and the length
    // 0xFFFFFFFF. The last two have no data, and the expected bytes show that for 0xFFFFFFFF the
    // length alone is sent.
    _tagTXCDBFIELD fields[3] = {{12, 5, hello}, {12, 0, nullptr}, {12, 0xFFFFFFFF, nullptr}};
    const _tagTXCDBREC put[1] = {{16, 3, 9, fields}};
    // The second id has four different bytes, so the expected 04 03 02 01 shows the byte order.
    const _tagTXCDBREC get[2] = {{16, 0, 5, nullptr}, {16, 0, 0x01020304, nullptr}};
    const win::DWORD ids[] = {1, 2};
    const win::DWORD formats[] = {1, 7, 0x87};
    const win::DWORD dbs[] = {1, 6};
    const win::DWORD one[] = {3};
    win::BYTE macId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The bytes after "PC" are zero, which gives the 30 zeros that fill the name up to 32 in the
    // expected request.
    win::BYTE macName[32] = {'P', 'C'};

    struct Case {
        Request request;
        const char* code;
        std::string bytes;
    };
    const std::string date = Ascii(kDate);
    const std::string fileA = "04 00 46 30 3A 41";  // "F0:A"
    // Some values are picked for their encoding. 115200 is 0x1C200 and goes out as 00 C2 01 00;
    // the offset -2 becomes FE FF FF FF; database 0x107 is sent as the single byte 07. Null texts
    // appear as a length of 0 or a lone zero byte, depending on the element the request uses.
    const Case cases[] = {
        {MakeConnect(), "RAY", ""},
        {MakeConfirm(), "RVP", Join({"01 00 01 00", Zeros(10)})},
        {MakeQuit(5, "bye"), "RQT", "01 03 00 62 79 65"},
        {MakeQuit(0, nullptr), "RQT", "00 00 00"},
        {MakeBaudRate(115200), "RBS", "00 C2 01 00"},
        {MakeUnlock(secret, 6), "RRL", Join({"06", Ascii("secret")})},
        {MakeGetDate(), "RGT", ""},
        {MakeSetDate(kDate), "RST", date},
        {MakeSystemInfo(), "RIG", ""},
        {MakeDriveList(), "RDV", ""},
        {MakeDriveInfo("F1:"), "RDF", "46 31 3A 00"},
        {MakeBatteryInfo(), "RBT", ""},
        {MakeExtractApplication("Memo"), "RME", "4D 65 6D 6F 00"},
        {MakeDeleteApplication("Memo"), "RMR", "4D 65 6D 6F 00"},
        {MakeApplicationInfo(nullptr), "RMI", "00"},
        {MakeFileList("F0:*.BOX"), "RFI", Join({"08 00", Ascii("F0:*.BOX")})},
        {MakeFileListEx("ABCDEFG"), "RIF", "07 00 41 42 43 44 45 46 47"},
        {MakeSetFileAttribute("F0:A", kDate, 0x12), "RAT", Join({fileA, "12", date})},
        {MakeGetFile(nullptr), "RGE", "00 00"},
        {MakePutFile("F0:A", 0x02, data, 3), "RPT", Join({fileA, "02 03 00 00 00 DE AD BE"})},
        {MakeRenameFile("a", "bc"), "RNM", "01 00 61 02 00 62 63"},
        {MakeCopyFile("", "x"), "RCP", "00 00 01 00 78"},
        {MakeDeleteFile("F0:A"), "RRM", fileA},
        {MakeMakeDirectory("F0:A"), "RMD", fileA},
        {MakeRemoveDirectory("F0:A"), "RRD", fileA},
        {MakeOpenFile("F0:A", 2), "ROP", Join({"02", fileA})},
        {MakeCloseFile(0x11223344), "RFC", "44 33 22 11"},
        {MakeReadFile(7, 4096), "RFR", "07 00 00 00 00 10 00 00"},
        {MakeWriteFile(7, data, 2), "RFW", "07 00 00 00 02 00 00 00 DE AD"},
        {MakeWriteFile(7, nullptr, 0), "RFW", "07 00 00 00 00 00 00 00"},
        {MakeSeekFile(7, -2, 1), "RFS", "07 00 00 00 FE FF FF FF 01"},
        {MakeFileAccInfo(), "RAI", ""},
        {MakeBackUp(), "RBK", ""},
        {MakeRestore(image, 4), "RRT", "56 53 49 4D"},
        {MakeRecordList(0x87), "RLR", "87"},
        {MakeGetRecords(2, get, 2), "RDR", "02 02 00 05 00 00 00 04 03 02 01"},
        {MakePutRecords(1, put, 1), "RDW", "01 01 00 09 00 00 00 05 00 00 00 68 65 6C 6C 6F 00 00 00 00 FF FF FF FF"},
        {MakeDeleteRecords(6, ids, 2), "RDD", "06 02 00 01 00 00 00 02 00 00 00"},
        {MakeDeleteRecords(6, nullptr, 0), "RDD", "06 00 00"},
        {MakeDBInfo(0x107), "RDI", "07 07"},
        {MakeDBFormat(formats, 3), "RFT", Join({"03 01 07 87", Zeros(10)})},
        {MakeSyncList(1, 7), "RSY", "01 07"},
        {MakeCleanUpSync(1, 7, one, 1), "RDS", "01 07 01 00 03 00 00 00"},
        {MakeGetSyncTime(), "RTG", ""},
        {MakeSetSyncTime(kDate), "RTS", date},
        {MakeContractInfo(dbs, 2), "RMG", "02 01 06"},
        {MakeSetSyncTarget(macId, macName), "RMS", Join({"01 02 03 04 05 06 07 08 50 43", Zeros(30)})},
        {MakeRevokeContract(), "RMS", Zeros(40)},
        {MakeSetDBSyncMode(5, dbs, 2), "RSS", "02 01 01 06 01"},
    };
    // Collects the distinct codes. Four codes occur in two rows each, so the 49 rows must give 45;
    // a new command needs a row above and a higher number below.
    std::set<std::string> codes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(c.request.code, c.code);
        // Checked apart from the bytes, since a refused request also has an empty payload and
        // could pass for one that carries none.
        EXPECT_EQ(c.request.error, 0u);
        EXPECT_EQ(Hex(c.request.payload), c.bytes);
        codes.insert(c.code);
    }
    EXPECT_EQ(codes.size(), 45u);
}

TEST(Catalogue, ArgumentsThatCannotBeSentAreRefused) {
    // One byte more than a word-sized length can state, the smallest text that must fail. The
    // counts of 65536 and 256 below are likewise one above the limits of a word and a byte.
    const std::string longText(65536, 'x');
    const win::BYTE password[256] = {};
    // Every element is a usable value, so a refusal can only be due to the count.
    std::vector<win::DWORD> many(65536, 1);
    std::vector<_tagTXCDBREC> records(65536);
    // A length of 5 with no data behind it. Length 0 or 0xFFFFFFFF with a null pointer is valid,
    // as the table in the test above shows.
    _tagTXCDBFIELD noData[1] = {{12, 5, nullptr}};
    const _tagTXCDBREC badField[1] = {{16, 1, 0, noData}};
    // Announces two fields but has no array of slots to read them from.
    const _tagTXCDBREC noSlots[1] = {{16, 2, 0, nullptr}};
    struct Case {
        const char* what;
        Request request;
    };
    const Case cases[] = {
        {"13-character date", MakeSetDate("2024010203040")},
        {"15-character date", MakeSetDate("202401020304050")},
        {"null date", MakeSetSyncTime(nullptr)},
        {"attribute date", MakeSetFileAttribute("F0:A", "2024", 0)},
        {"text above 65535 bytes", MakeGetFile(longText.c_str())},
        {"password above 255 bytes", MakeUnlock(password, 256)},
        {"256 formats", MakeDBFormat(many.data(), 256)},
        {"256 contract databases", MakeContractInfo(many.data(), 256)},
        {"256 sync modes", MakeSetDBSyncMode(1, many.data(), 256)},
        {"65536 records read", MakeGetRecords(1, records.data(), 65536)},
        {"65536 records deleted", MakeDeleteRecords(1, many.data(), 65536)},
        {"65536 flags cleared", MakeCleanUpSync(1, 7, many.data(), 65536)},
        {"file data missing", MakePutFile("F0:A", 0, nullptr, 3)},
        {"write data missing", MakeWriteFile(1, nullptr, 2)},
        {"field data missing", MakePutRecords(1, badField, 1)},
        {"field slots missing", MakePutRecords(1, noSlots, 1)},
        {"records missing", MakeGetRecords(1, nullptr, 1)},
        {"id missing", MakeSetSyncTarget(nullptr, password)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.request.error, err::kBadParameter);
        // Several of these requests fail late: the file request has its name, attribute and size
        // before the missing data is noticed. The payload must still be empty, so that no
        // half-built request can be sent.
        EXPECT_TRUE(c.request.payload.empty());
    }
}
