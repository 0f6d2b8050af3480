// The inbox index of an Outlook Express store, as the Simple MAPI stand-in
// keeps it: the store root from the registry, read states and dates put
// right for the wanted mails only, and a malformed index left untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "plat/paths.h"
#include "simplemapi.h"
#include "simplemapi_store.h"
#include "storeindex.h"
#include "win/registry.h"

namespace {

constexpr const char* kRoot = "C:\\OE Store";
// Must stay in step with kRoot: AddMail keeps its index at this place under the registered store
// root, and the last test reads it from here.
constexpr const char* kIndex = "C:\\OE Store\\Mail\\Inbox.idx";

void SetUserText(const char* key, const char* name, const std::string& text) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_CURRENT_USER, key, &h), 0);
    win::RegSetValueEx(h, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(h);
}

void DeleteUserValue(const char* key, const char* name) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, key, 0, win::KEY_ALL_ACCESS, &h) != 0) return;
    win::RegDeleteValue(h, name);
    win::RegCloseKey(h);
}

// Clears the three values that the store root is looked up from. The identity is fixed as {ID-1},
// so a test using another one must have its root removed here too.
void ClearStoreKeys() {
    DeleteUserValue("Identities", "Last User ID");
    DeleteUserValue("Identities\\{ID-1}\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root");
    DeleteUserValue("Software\\Microsoft\\Outlook Express", "Store Root");
}

std::string ReadHost(const std::string& path) {
    std::ifstream in(plat::HostPath(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating matters when a shorter case follows a longer one: no old tail may remain. The stream
// closes with its statement, before the index code opens the file.
void WriteHost(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(plat::HostPath(path)).parent_path());
    std::ofstream(plat::HostPath(path), std::ios::binary | std::ios::trunc) << bytes;
}

// Reads little-endian from the highest byte down: 10 02 00 00 gives 0x210. The cast to uint8_t
// keeps a byte of 0x80 or more from being sign-extended over the upper bits.
uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

simplemapi::Mail MailWithId(const std::string& id, bool unread) {
    simplemapi::Mail m;
    m.id = id;
    m.flags = unread ? MAPI_UNREAD : 0;
    m.dateReceived = "2026/11/02 08:15";
    return m;
}

struct Fixture : ::testing::Test {
    void SetUp() override {
        ClearStoreKeys();
        simplemapi::Reset();
    }
    void TearDown() override { ClearStoreKeys(); }
};

using StoreIndex = Fixture;

// An 80-byte header is followed by 256-byte records, here 9, 7, 5 and 11, starting at 80, 336, 592
// and 848. The changes are listed by rising id, so the two orders differ.
TEST_F(StoreIndex, WantedRecordsChangeInAnyOrderOfTheFile) {
    std::string bytes = simplemapi::IndexBytes(
        {MailWithId("9", true), MailWithId("7", true), MailWithId("5", true), MailWithId("11", true)});
    Put32(bytes, 80 + 0, 0xABCDEF12);              // record 9: upper bytes of its status are kept
    Put32(bytes, 80 + 3 * 256, 0x00000013);        // record 11: bit 0, left alone
    WriteHost(kIndex, bytes);
    const std::string before = bytes;

    // The first flag means read, the second that the date is to be written; with the second false
    // the empty date is not used.
    oe::IndexChange read{true, true, {}};
    ASSERT_TRUE(oe::MailDateToFileTime("2026/12/24 18:30", read.date));
    oe::IndexChange unreadNoDate{false, false, {}};
    std::string problem;
    // Id 42 has no record in the file, and the update still ends as Done.
    ASSERT_EQ(oe::UpdateIndexFile(kIndex, {{5, read}, {9, unreadNoDate}, {11, read}, {42, read}}, problem),
              oe::IndexUpdate::Done);
    const std::string after = ReadHost(kIndex);
    ASSERT_EQ(after.size(), before.size());

    EXPECT_EQ(Get32(after, 80), 0xABCDEF12u);  // 0x12 already: unread, nothing else
    EXPECT_EQ(after.substr(80, 256), before.substr(80, 256));
    EXPECT_EQ(after.substr(80 + 256, 256), before.substr(80 + 256, 256));  // 7 is not wanted
    // Record 5 starts at 592. Its status becomes 0x10 for read, and the date goes in twice, at 194
    // and again at 202, low half first.
    const size_t five = 80 + 2 * 256;
    EXPECT_EQ(Get32(after, five), 0x10u);
    EXPECT_EQ(Get32(after, five + 194), read.date.dwLowDateTime);
    EXPECT_EQ(Get32(after, five + 198), read.date.dwHighDateTime);
    EXPECT_EQ(after.substr(five + 202, 8), after.substr(five + 194, 8));
    EXPECT_EQ(after.substr(80 + 3 * 256), before.substr(80 + 3 * 256));  // 11 keeps its bytes
    EXPECT_EQ(after.substr(0, 80), before.substr(0, 80));
}

TEST_F(StoreIndex, BadRecordLengthsLeaveTheFileUntouched) {
    const std::string good = simplemapi::IndexBytes({MailWithId("1", true), MailWithId("2", true)});
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    // The length lies 16 bytes into a record and is 256 in a good one. A step of 0 would never
    // advance, 209 ends one byte short of the second date (202 + 8 = 210), 257 puts the next
    // record one byte off, and 80 + 0xFFFFFFF0 wraps to 64 in 32 bits.
    for (uint32_t length : {0u, 20u, 209u, 257u, 0xFFFFFFF0u}) {
        std::string b = good;
        Put32(b, 80 + 16, length);
        cases.push_back({"first record's length", b});
    }
    // The whole index is 592 bytes, so this one ends at 492, inside the second record, which
    // starts at 336. The next cut leaves that record 12 bytes, too few to reach its length.
    cases.push_back({"cut in the middle of a record", good.substr(0, good.size() - 100)});
    cases.push_back({"cut in a record's head", good.substr(0, 80 + 256 + 12)});
    cases.push_back({"shorter than the header", good.substr(0, 40)});
    for (const Case& c : cases) {
        WriteHost(kIndex, c.bytes);
        std::string problem;
        EXPECT_EQ(oe::UpdateIndexFile(kIndex, {{1, {true, false, {}}}, {2, {true, false, {}}}}, problem),
                  oe::IndexUpdate::Malformed)
            << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
        // In the cuts inside the second record the first is whole and wanted, so unchanged bytes
        // show that the file is checked to its end before anything is written.
        EXPECT_EQ(ReadHost(kIndex), c.bytes) << c.what;
    }
    std::string problem;
    EXPECT_EQ(oe::UpdateIndexFile("C:\\OE Store\\Mail\\Missing.idx", {{1, {}}}, problem),
              oe::IndexUpdate::CannotOpen);
}

TEST_F(StoreIndex, StoreRootFromTheRegistry) {
    setenv("OE_TEST_HOME", "C:\\Users\\ann", 1);
    struct Case {
        const char* what;
        const char* identity;  // "Last User ID", or null
        const char* v5Root;    // null: no value
        const char* v4Root;
        int result;
        const char* root;
        int version;
    };
    // With an identity only its own root counts: when that is missing, "C:\\Old" is not taken
    // instead. A trailing backslash is dropped, but 0x95 0x5C is one Shift-JIS character, so its
    // second byte stays.
    const Case cases[] = {
        {"identity", "{ID-1}", "C:\\Id\\Store\\", "C:\\Old", 1, "C:\\Id\\Store", 5},
        {"identity without a root", "{ID-1}", nullptr, "C:\\Old", 0, "", 5},
        {"version 4", nullptr, nullptr, "%OE_TEST_HOME%\\Mail Store", 1, "C:\\Users\\ann\\Mail Store", 4},
        {"neither", nullptr, nullptr, nullptr, 0, "", 4},
        {"double-byte character ending in 0x5C", nullptr, nullptr, "C:\\\x95\x5C", 1, "C:\\\x95\x5C", 4},
        {"double-byte character, then a backslash", nullptr, nullptr, "C:\\\x95\x5C\\", 1, "C:\\\x95\x5C", 4},
    };
    for (const Case& c : cases) {
        ClearStoreKeys();
        if (c.identity) {
            SetUserText("Identities", "Last User ID", c.identity);
            if (c.v5Root)
                SetUserText((std::string("Identities\\") + c.identity + "\\Software\\Microsoft\\Outlook Express\\5.0")
                                .c_str(),
                            "Store Root", c.v5Root);
        }
        if (c.v4Root) SetUserText("Software\\Microsoft\\Outlook Express", "Store Root", c.v4Root);
        CString root;
        int version = 0;
        EXPECT_EQ(oe::FindStoreRoot(root, version), c.result) << c.what;
        if (c.result) {
            EXPECT_STREQ(root.GetString(), c.root) << c.what;
            EXPECT_EQ(version, c.version) << c.what;
        }
    }
}

TEST_F(StoreIndex, TheProgramReadsTheCorrectedStateBack) {
    // With the root registered, AddMail writes the index file that is read below.
    SetUserText("Software\\Microsoft\\Outlook Express", "Store Root", kRoot);
    simplemapi::Mail m = MailWithId("", false);
    const std::string id = simplemapi::AddMail(m);
    std::string problem;
    std::vector<oe::IndexRecord> records;
    ASSERT_TRUE(oe::ReadIndex(ReadHost(kIndex), records, problem)) << problem;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, 0x10u);

    oe::IndexChange change{false, true, {}};
    ASSERT_TRUE(oe::MailDateToFileTime("2025/01/31 23:59", change.date));
    ASSERT_EQ(oe::UpdateIndexFile(kIndex, {{static_cast<uint32_t>(std::stoul(id)), change}}, problem),
              oe::IndexUpdate::Done);
    // Another call of the program reads the index again.
    simplemapi::Mail seen = MailWithId("", false);
    simplemapi::AddMail(seen);
    const auto mails = simplemapi::Mails();
    ASSERT_EQ(mails.size(), 2u);
    // The first mail was added as read and takes its state and date from the corrected index; the
    // second keeps its own.
    EXPECT_EQ(mails[0].flags & MAPI_UNREAD, MAPI_UNREAD);
    EXPECT_EQ(mails[0].dateReceived, "2025/01/31 23:59");
    EXPECT_EQ(mails[1].flags & MAPI_UNREAD, 0u);
}

}  // namespace
