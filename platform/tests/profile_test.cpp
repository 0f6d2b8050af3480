/*
 * Checks the INI-file calls of win/profile.h in two ways: by the exact bytes they leave on the
 * host disk, and by the strings, counts and last-error codes they return. Most tests write or
 * plant a file, read it back through Get or List, and compare. A name without a folder lands in
 * C:\WINDOWS, while a full path is used as given. The last test runs two copies of the writer
 * child against one file and counts what survived.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plat/file_faults.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/profile.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The buffer starts as '#' and only the returned count decides the result, so a count that is too
// large shows up as stray '#' in the comparison.
std::string Get(const char* section, const char* key, const char* def, const char* file, DWORD size = 256) {
    std::string buf(size, '#');
    const DWORD n = GetPrivateProfileString(section, key, def, buf.data(), size, file);
    return buf.substr(0, n);
}

// A NUL-separated list as returned, up to its double NUL.
std::string List(const char* section, const char* key, const char* file, DWORD size, DWORD* result) {
    // The call is told of size bytes only; the four extra ones are guards. With size 6, buf[6]
    // must still be '#'.
    std::string buf(size + 4, '#');
    *result = GetPrivateProfileString(section, key, nullptr, buf.data(), size, file);
    EXPECT_EQ(buf[size], '#');  // nothing past the buffer
    const size_t end = buf.find(std::string("\0\0", 2));
    // Both closing NULs stay in the result, so expected literals need an explicit length.
    return end == std::string::npos ? "<no double NUL>" : buf.substr(0, end + 2);
}

class ProfileTest : public ::testing::Test {
protected:
    // Faults and setting overrides outlive a test. Clearing them here also covers a test that left
    // early through an ASSERT.
    void TearDown() override {
        plat::ClearFileFaults();
        plat::ClearMachineSettingOverrides();
    }
};

}  // namespace

// Writes keys "<prefix>0" ... into section [Shared] of shared.ini.
QS_TEST_CHILD(writer) {
    // argv[1] is the key prefix and argv[2] the number of keys. The first failed write ends the
    // child with 1, which the parent sees as its exit status.
    const int count = std::stoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const std::string key = std::string(argv[1]) + std::to_string(i);
        if (!WritePrivateProfileString("Shared", key.c_str(), "v", "shared.ini")) return 1;
    }
    return 0;
}

TEST_F(ProfileTest, WriteRoundTripInTheWindowsFolder) {
    const std::string host = plat::HostPath("C:\\WINDOWS\\test.ini");
    ASSERT_TRUE(WritePrivateProfileString("Main", "Name", "Value", "test.ini"));
    ASSERT_TRUE(WritePrivateProfileString("Main", "Count", "42", "test.ini"));
    ASSERT_TRUE(WritePrivateProfileString("Other", "x", "1", "TEST.INI"));
    EXPECT_EQ(ReadHost(host), "[Main]\r\nName=Value\r\nCount=42\r\n\r\n[Other]\r\nx=1\r\n");
    EXPECT_EQ(Get("main", "NAME", "d", "test.ini"), "Value");
    EXPECT_EQ(GetPrivateProfileInt("MAIN", "count", 7, "C:\\windows\\test.ini"), 42u);

    ASSERT_TRUE(WritePrivateProfileString("MAIN", "name", "New value", "test.ini"));  // keeps its spelling
    ASSERT_TRUE(WritePrivateProfileString("Main", "Count", nullptr, "test.ini"));
    // Deleting a key that is not there succeeds and changes nothing.
    ASSERT_TRUE(WritePrivateProfileString("Main", "Absent", nullptr, "test.ini"));
    EXPECT_EQ(ReadHost(host), "[Main]\r\nName=New value\r\n\r\n[Other]\r\nx=1\r\n");
    // A null key removes the whole section, together with the blank line that set it apart from
    // [Other].
    ASSERT_TRUE(WritePrivateProfileString("main", nullptr, nullptr, "test.ini"));
    EXPECT_EQ(ReadHost(host), "[Other]\r\nx=1\r\n");
    // Trailing blanks are cut from the default as well.
    EXPECT_EQ(Get("Main", "Name", "gone  ", "test.ini"), "gone");

    // Texts that would make or change lines are refused, the file untouched.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"Other", "x", "1\r\n[Evil]\r\nk=v"}, {"Other", "a=b", "1"}, {"Other", "[x", "1"},
        {"Oth]er", "x", "1"},                  {nullptr, "x", "1"},
    };
    for (const auto& r : refused) {
        // Cleared for each row, so the code checked below cannot be left over from the row before.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileString(r.section, r.key, r.value, "test.ini"));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // A write that fails on disk must report the injected code and leave the earlier contents
    // whole.
    plat::InjectFileFault(plat::FileOp::Write, ERROR_DISK_FULL);
    EXPECT_FALSE(WritePrivateProfileString("Other", "y", "2", "test.ini"));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(ReadHost(host), "[Other]\r\nx=1\r\n");
}

TEST_F(ProfileTest, ReadsHandWrittenFiles) {
    fs::create_directories(plat::HostPath("C:\\cfg"));
    std::ofstream(plat::HostPath("C:\\cfg\\app.ini"), std::ios::binary)
        << "top=ignored\n"
           "  [ Port ]  \n"
           "; a comment=1\n"
           "Timeout = 10000 \n"
           "Retry=-1\n"
           "Hex=0x1F\n"
           "Junk=12abc\n"
           "Word=abc\n"
           "Empty=\n"
           "Quoted=\"  spaced  \"\n"
           "positions alone\n"
           "\n"
           "[Title]\r\n"
           "MR.\r\n"
           "t2=DR.\r\n";
    const char* file = "C:\\cfg\\app.ini";
    const struct {
        const char* section;
        const char* key;
        // An empty value is still a value, so "Empty" gives "" and not the default. One pair of
        // quotes is taken off and the blanks inside are kept.
        const char* value;
    } strings[] = {
        {"port", "TIMEOUT", "10000"}, {"Port", "Quoted", "  spaced  "}, {"Port", "Empty", ""},
        {"Port", "top", "dflt"},      {"Port", "; a comment", "dflt"},   {"None", "x", "dflt"},
        {"Title", "MR.", ""},  // a line without "=" is a key without a value
    };
    for (const auto& s : strings) EXPECT_EQ(Get(s.section, s.key, "dflt", file), s.value) << s.key;

    const struct {
        const char* key;
        INT def;
        // Digits are read up to the first other character, so "12abc" gives 12. "abc" gives 0 and
        // not the default 5, because the value has text; only an empty value or a missing key
        // gives the default. Negative numbers come back as their unsigned form.
        UINT value;
    } ints[] = {
        {"Timeout", 0, 10000}, {"Retry", 0, 0xFFFFFFFFu}, {"Hex", 0, 31}, {"Junk", 0, 12},
        {"Word", 5, 0},        {"Empty", 5, 5},           {"Missing", -1, 0xFFFFFFFFu},
    };
    for (const auto& i : ints) EXPECT_EQ(GetPrivateProfileInt("Port", i.key, i.def, file), i.value) << i.key;

    DWORD n = 0;
    EXPECT_EQ(List(nullptr, nullptr, file, 100, &n), std::string("Port\0Title\0\0", 12));
    // "Port" and "Title" with one NUL each make 5 + 6 = 11; the final NUL is not counted.
    EXPECT_EQ(n, 11u);
    // "MR." has no "=" and is left out of the key list, though the section read below returns its
    // line.
    EXPECT_EQ(List("Title", nullptr, file, 100, &n), std::string("t2\0\0", 4));
    char section[64];
    n = GetPrivateProfileSection("TITLE", section, sizeof section, file);
    EXPECT_EQ(std::string(section, n + 1), std::string("MR.\0t2=DR.\0\0", 12));

    SetLastError(0);
    EXPECT_EQ(Get("Port", "Timeout", "none", "C:\\cfg\\missing.ini"), "none");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ProfileTest, BuffersAreNeverOverrun) {
    // Under 932 the bytes 93 FA and 96 7B are two double-byte characters.
    plat::SetMachineSetting("CodePage", "932");
    ASSERT_TRUE(WritePrivateProfileString("S", "Long", "abcdef", "size.ini"));
    ASSERT_TRUE(WritePrivateProfileString("S", "Kanji", "a\x93\xFA\x96\x7B", "size.ini"));
    ASSERT_TRUE(WritePrivateProfileString("Second", "k", "v", "size.ini"));

    EXPECT_EQ(Get("S", "Long", "", "size.ini", 4), "abc");
    // Size 5 leaves 4 bytes for text. The fourth would be the lead byte 96 alone, so the result
    // stops after 3.
    EXPECT_EQ(Get("S", "Kanji", "", "size.ini", 5), "a\x93\xFA");  // no half character
    EXPECT_EQ(Get("S", "Long", "", "size.ini", 1), "");
    // Lists that do not fit are cut, end in two NULs and give size - 2.
    DWORD n = 0;
    // The full list is "S", "Second". Six bytes less two NULs leave 4: S, NUL, S, e.
    EXPECT_EQ(List(nullptr, nullptr, "size.ini", 6, &n), std::string("S\0Se\0\0", 6));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(List("S", nullptr, "size.ini", 8, &n), std::string("Long\0K\0\0", 8));
    EXPECT_EQ(n, 6u);
    char two[2] = {'#', '#'};
    // With room for the two NULs only, the count is 2 - 2 = 0.
    EXPECT_EQ(GetPrivateProfileSection("S", two, 2, "size.ini"), 0u);
    EXPECT_EQ(std::string(two, 2), std::string("\0\0", 2));
}

TEST_F(ProfileTest, WritersInOtherProcessesAreSeenAndNotLost) {
    ASSERT_TRUE(WritePrivateProfileString("Shared", "Start", "1", "shared.ini"));
    const pid_t a = qs::test::SpawnChild("writer", {"a", "40"});
    const pid_t b = qs::test::SpawnChild("writer", {"b", "40"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(qs::test::WaitChild(a, 60000), 0);
    EXPECT_EQ(qs::test::WaitChild(b, 60000), 0);
    char keys[4096];
    const DWORD n = GetPrivateProfileString("Shared", nullptr, nullptr, keys, sizeof keys, "shared.ini");
    int count = 0;
    // n leaves out the final NUL, so stepping over each name and its NUL ends exactly at n.
    for (DWORD i = 0; i < n; i += static_cast<DWORD>(std::strlen(keys + i)) + 1) ++count;
    // 40 keys from each child plus "Start". A writer that saved over the other's changes would
    // make this smaller.
    EXPECT_EQ(count, 81);
    EXPECT_EQ(Get("Shared", "b39", "", "shared.ini"), "v");
}
