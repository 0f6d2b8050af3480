// File handles with share modes, the replacing rename, environment
// expansion and short path names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/file_faults.h"
#include "plat/root.h"
#include "win/errors.h"
#include "win/filehandles.h"
#include "win/handle.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// Gives each test a freshly made folder h on drive C with a ten-byte data.bin. Tests act through
// Windows paths and check through c_, the host folder behind the same drive.
class FileHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = plat::DriveDir('C');
        fs::remove_all(c_ + "/h");
        fs::create_directories(c_ + "/h/Long Folder Name");
        std::ofstream(c_ + "/h/data.bin") << "0123456789";
    }
    // Drops faults a test injected but did not use up, so they cannot hit the next test's file
    // calls.
    void TearDown() override { plat::ClearFileFaults(); }
    std::string c_;
};

TEST_F(FileHandlesTest, ReadsWritesSeeksAndCuts) {
    // The name is given in capitals while the host file is lower case; the opening must find it
    // regardless.
    HANDLE h = CreateFile("C:\\h\\DATA.BIN", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    char buf[4] = {};
    DWORD n = 0;
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "6789");
    // At the end of the file a read succeeds with a count of 0 instead of failing.
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // Four bytes back from the end of ten is offset 6. Writing two bytes moves the position to 8,
    // and SetEndOfFile cuts there, so the old \"89\" disappears.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    ASSERT_TRUE(WriteFile(h, "ab", 2, &n, nullptr));
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 8u);
    // From position 8 a move by -20 would land before the start of the file, which is refused.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_TRUE(CloseHandle(h));
    std::ifstream in(c_ + "/h/data.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "012345ab");
}

TEST_F(FileHandlesTest, ShareModesRefuseConflictingOpenings) {
    const char* path = "C:\\h\\data.bin";
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    } cases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},    // two readers denying writers
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, false},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},                 // exclusive
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, 0, true},
    };
    for (const Case& c : cases) {
        HANDLE first = CreateFile(path, c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        // Opened while the first handle is still held. In the second row the new opening wants to
        // write but the first shares reading only; in the fourth the first already writes and the
        // second does not share writing.
        HANDLE second = CreateFile(path, c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second) << c.access1 << "/" << c.share1;
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
        else EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        CloseHandle(first);
    }
    // A refused truncating opening leaves the file whole.
    HANDLE reader = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // CREATE_ALWAYS would empty the file, so the sharing check has to come before the cut; the
    // size of 10 proves it.
    EXPECT_EQ(CreateFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(fs::file_size(c_ + "/h/data.bin"), 10u);
    CloseHandle(reader);
}

TEST_F(FileHandlesTest, DispositionsAndInjectedFaults) {
    EXPECT_EQ(CreateFile("C:\\h\\none", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFile("C:\\h\\data.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    HANDLE h = CreateFile("C:\\h\\new.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The last argument lets one write through before the fault strikes: \"abc\" is stored,
    // \"def\" fails, and the file ends with 3 bytes.
    plat::InjectFileFault(plat::FileOp::Write, ERROR_DISK_FULL, 1);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, "def", 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    CloseHandle(h);
    EXPECT_EQ(fs::file_size(c_ + "/h/new.bin"), 3u);
}

TEST_F(FileHandlesTest, ReplacingRename) {
    std::ofstream(c_ + "/h/new.tmp") << "new";
    // Without the flag an existing target is refused, and the source must survive for the second
    // call.
    EXPECT_FALSE(MoveFileEx("C:\\h\\new.tmp", "C:\\h\\data.bin", 0));
    EXPECT_TRUE(MoveFileEx("C:\\h\\new.tmp", "C:\\h\\data.bin", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(fs::file_size(c_ + "/h/data.bin"), 3u);
    EXPECT_FALSE(fs::exists(c_ + "/h/new.tmp"));
}

TEST_F(FileHandlesTest, ExpandsEnvironmentVariables) {
    setenv("QS_FH_TEST", "x\\y", 1);
    unsetenv("QS_FH_UNSET");
    char out[64];
    // An unset variable stays as written, and so does the single percent sign at the end. The
    // result counts the terminator: 24 characters and 1.
    EXPECT_EQ(ExpandEnvironmentStrings("%QS_FH_TEST%\\a %QS_FH_UNSET% 100%", out, sizeof out), 25u);
    EXPECT_STREQ(out, "x\\y\\a %QS_FH_UNSET% 100%");
    // A buffer of 3 cannot take the three characters of the value and its terminator, so the
    // needed size of 4 comes back.
    EXPECT_EQ(ExpandEnvironmentStrings("%QS_FH_TEST%", out, 3), 4u);
}

TEST_F(FileHandlesTest, ShortPathNames) {
    std::ofstream(c_ + "/h/Long Folder Name/Eudora Program.exe") << "";
    char out[260];
    ASSERT_GT(GetShortPathName("C:\\h\\Long Folder Name\\Eudora Program.exe", out, sizeof out), 0u);
    // Each long part loses its spaces, is put in capitals and keeps six characters before ~1. A
    // name that already fits, like data.bin below, comes back unchanged, case included.
    EXPECT_STREQ(out, "C:\\h\\LONGFO~1\\EUDORA~1.EXE");
    ASSERT_GT(GetShortPathName("C:\\h\\data.bin", out, sizeof out), 0u);
    EXPECT_STREQ(out, "C:\\h\\data.bin");
    // Short names are given for existing files only; a missing one yields 0 and an error.
    EXPECT_EQ(GetShortPathName("C:\\h\\missing file.txt", out, sizeof out), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
