/*
 * Exercises file access, C runtime streams, copying, moving, deleting, folder searches and path
 * splitting on a drive C that is backed by a host folder. Tests prepare and inspect files directly
 * on the host, then act through Windows paths, so the layer's answer is checked against what is
 * really stored. Most failures are told through GetLastError, and the runtime-style calls set
 * errno as well. Injected faults and the overridden code page outlive a single call, so the
 * fixture clears both after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/file_faults.h"
#include "plat/paths.h"
#include "plat/root.h"
#include "win/errors.h"
#include "win/files.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// Starts each test with an empty folder t on drive C; c_ is the host folder behind that drive.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = plat::DriveDir('C');
        fs::remove_all(c_ + "/t");
        fs::create_directories(c_ + "/t");
    }
    void TearDown() override {
        plat::ClearFileFaults();
        // Some tests switch the code page; left in place, the setting would change how later tests
        // read and show names.
        plat::ClearMachineSettingOverrides();
    }
    std::string c_;
};

// Writes bytes straight to the host, past the layer under test, so line ends and names arrive
// exactly as given.
void WriteHost(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads until fread returns 0, in pieces of 1000 bytes, so a long text passes through several
// calls. An error ends the loop just like the end of the file.
std::string ReadAll(FILE* f) {
    std::string out;
    char buf[1000];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

void MakeReadOnly(const std::string& host) { chmod(host.c_str(), 0444); }

}  // namespace

TEST_F(FilesTest, AccessReportsTheRuntimeErrors) {
    WriteHost(c_ + "/t/ro.txt", "x");
    MakeReadOnly(c_ + "/t/ro.txt");
    struct Case {
        const char* path;
        int mode;
        int result;
        int err;  // when the call fails
        DWORD lastError;
    };
    // Mode 0 asks for existence, 2 for writing, 4 for reading and 6 for both; 1 is no valid mode.
    // A missing file and a missing folder share ENOENT and differ only in the last error.
    const Case cases[] = {
        {"C:\\T\\RO.TXT", 0, 0, 0, 0},
        {"C:\\t\\ro.txt", 4, 0, 0, 0},
        {"C:\\t\\ro.txt", 2, -1, EACCES, ERROR_ACCESS_DENIED},
        {"C:\\t", 6, 0, 0, 0},
        {"C:\\t\\none.txt", 0, -1, ENOENT, ERROR_FILE_NOT_FOUND},
        {"C:\\none\\x.txt", 0, -1, ENOENT, ERROR_PATH_NOT_FOUND},
        {"C:\\t\\ro.txt", 1, -1, EINVAL, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        errno = 0;
        // Cleared for each row, so the succeeding rows also prove that a successful call leaves
        // the last error alone.
        SetLastError(0);
        EXPECT_EQ(_access(c.path, c.mode), c.result) << c.path << " " << c.mode;
        if (c.result != 0) {
            EXPECT_EQ(errno, c.err) << c.path;
        }
        EXPECT_EQ(GetLastError(), c.lastError) << c.path;
    }
    // Injected faults reach the caller as the runtime would report them.
    plat::InjectFileFault(plat::FileOp::Access, ERROR_NOT_READY);
    // This fault skips one call, and the call failed by the fault before it counts as that one. So
    // the first access reports not ready, the second a corrupt disk, and the third succeeds.
    plat::InjectFileFault(plat::FileOp::Access, ERROR_DISK_CORRUPT, 1);
    EXPECT_EQ(_access("C:\\t", 0), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_EQ(_access("C:\\t", 0), -1);
    // The two faults differ in errno too: not ready maps to EACCES, a corrupt disk to EINVAL.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_access("C:\\t", 0), 0);
}

TEST_F(FilesTest, TextModeTranslatesLineEnds) {
    FILE* f = OpenCrtFile("C:\\t\\log.txt", "w");  // text is the default
    ASSERT_NE(f, nullptr);
    fprintf(f, "a\nb\n");
    fputs("\xF5\n", f);
    fclose(f);
    // Each LF written in text mode is stored as CR LF, while the byte 0xF5 passes unchanged.
    EXPECT_EQ(ReadHost(c_ + "/t/log.txt"), "a\r\nb\r\n\xF5\r\n");

    f = OpenCrtFile("C:\\t\\log.txt", "at");
    ASSERT_NE(f, nullptr);
    fputs("c\n", f);
    fclose(f);
    // Appending in binary mode stores the LF alone, so the file ends with mixed line ends.
    f = OpenCrtFile("C:\\t\\log.txt", "ab");
    fputs("d\n", f);
    fclose(f);
    EXPECT_EQ(ReadHost(c_ + "/t/log.txt"), "a\r\nb\r\n\xF5\r\nc\r\nd\n");

    // Reading: CR LF becomes LF, also across the read-ahead boundary; a lone
    // CR stays; Ctrl-Z ends the text.
    const std::string longLine = std::string(4095, 'x') + "\r\n" + std::string(5000, 'y') + "\r";
    // In longLine the CR is byte 4096 and its LF byte 4097, so the pair is split by a 4096-byte
    // block; its last CR has nothing after it and must be kept. The literal after \\x1A is split
    // in two because c and d would otherwise be read as more hexadecimal digits.
    const struct {
        std::string raw;
        std::string text;
    } reads[] = {
        {"a\r\nb\rc\r\n", "a\nb\rc\n"},
        {longLine, std::string(4095, 'x') + "\n" + std::string(5000, 'y') + "\r"},
        {"ab\x1A" "cd\r\n", "ab"},
    };
    for (const auto& r : reads) {
        WriteHost(c_ + "/t/in.txt", r.raw);
        f = OpenCrtFile("C:\\t\\in.txt", "rt");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ReadAll(f), r.text);
        // Reading has reached the end of the text, in one row through Ctrl-Z. Rewinding must clear
        // that state, or fgets would return null.
        rewind(f);
        char line[16];
        ASSERT_NE(fgets(line, sizeof line, f), nullptr);
        fclose(f);
        // Binary mode hands back the raw bytes, including the CRs, the Ctrl-Z and what follows it.
        f = OpenCrtFile("C:\\t\\in.txt", "rb");
        EXPECT_EQ(ReadAll(f), r.raw);
        fclose(f);
    }
}

TEST_F(FilesTest, OpenFailuresAndWriteFaults) {
    WriteHost(c_ + "/t/ro.txt", "x");
    MakeReadOnly(c_ + "/t/ro.txt");
    struct Case {
        const char* path;
        const char* mode;
        int err;
        DWORD lastError;
    };
    // The last three modes are refused for their form: \"rw\" names two openings, \"wbt\" asks for
    // binary and text at once, and \"x\" is not accepted. The read-only file fails for both modes
    // that would write.
    const Case cases[] = {
        {"C:\\t\\none.txt", "r", ENOENT, ERROR_FILE_NOT_FOUND},
        {"C:\\none\\x.txt", "w", ENOENT, ERROR_PATH_NOT_FOUND},
        {"C:\\t", "r", EACCES, ERROR_ACCESS_DENIED},
        {"C:\\t\\ro.txt", "a", EACCES, ERROR_ACCESS_DENIED},
        {"C:\\t\\ro.txt", "r+b", EACCES, ERROR_ACCESS_DENIED},
        {"C:\\t\\x.txt", "rw", EINVAL, ERROR_INVALID_PARAMETER},
        {"C:\\t\\x.txt", "wbt", EINVAL, ERROR_INVALID_PARAMETER},
        {"C:\\t\\x.txt", "x", EINVAL, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(OpenCrtFile(c.path, c.mode), nullptr) << c.path << " " << c.mode;
        EXPECT_EQ(errno, c.err) << c.path << " " << c.mode;
        EXPECT_EQ(GetLastError(), c.lastError) << c.path << " " << c.mode;
    }
    // The same read-only file still opens when only reading is asked for.
    FILE* f = OpenCrtFile("C:\\t\\ro.txt", "r");
    ASSERT_NE(f, nullptr);
    fclose(f);

    // The disk fills at the second write that reaches the file.
    plat::InjectFileFault(plat::FileOp::Write, ERROR_DISK_FULL, 1);
    f = OpenCrtFile("C:\\t\\full.txt", "wb");
    ASSERT_NE(f, nullptr);
    fputs("first", f);
    // The stream buffers fputs, so the flush is what makes the first real write and uses up the
    // one the fault lets pass.
    EXPECT_EQ(fflush(f), 0);
    fputs("second", f);
    // The second flush meets the fault, which must come back through the stream as EOF with errno
    // and the last error both set.
    EXPECT_EQ(fflush(f), EOF);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    fclose(f);
    // Nothing of the failed write may reach the file, not even when fclose runs after the error.
    EXPECT_EQ(ReadHost(c_ + "/t/full.txt"), "first");

    plat::InjectFileFault(plat::FileOp::Open, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenCrtFile("C:\\t\\ro.txt", "r"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(FilesTest, CopyFileErrorsAndFaults) {
    WriteHost(c_ + "/t/src.txt", "source");
    WriteHost(c_ + "/t/old.txt", "old");
    WriteHost(c_ + "/t/ro.txt", "ro");
    MakeReadOnly(c_ + "/t/ro.txt");
    struct Case {
        const char* from;
        const char* to;
        BOOL failIfExists;
        DWORD error;  // 0: success
    };
    // Rows run in order. OLD.txt is first refused because failIfExists is set, and the last row
    // then replaces it. SRC.TXT names the source itself in another case and must be recognised as
    // the same file.
    const Case cases[] = {
        {"C:\\t\\none.txt", "C:\\t\\x.txt", FALSE, ERROR_FILE_NOT_FOUND},
        {"C:\\none\\x.txt", "C:\\t\\x.txt", FALSE, ERROR_PATH_NOT_FOUND},
        {"C:\\t\\src.txt", "C:\\none\\x.txt", FALSE, ERROR_PATH_NOT_FOUND},
        {"C:\\t\\src.txt", "C:\\t\\OLD.txt", TRUE, ERROR_FILE_EXISTS},
        {"C:\\t\\src.txt", "C:\\t\\ro.txt", FALSE, ERROR_ACCESS_DENIED},
        {"C:\\t", "C:\\t\\x.txt", FALSE, ERROR_ACCESS_DENIED},
        {"C:\\t\\src.txt", "C:\\t\\SRC.TXT", FALSE, ERROR_SHARING_VIOLATION},
        {"C:\\t\\src.txt", "C:\\t\\new.txt", TRUE, 0},
        {"C:\\t\\src.txt", "C:\\t\\OLD.txt", FALSE, 0},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CopyFile(c.from, c.to, c.failIfExists), c.error ? FALSE : TRUE) << c.from << " " << c.to;
        EXPECT_EQ(GetLastError(), c.error) << c.from << " " << c.to;
    }
    EXPECT_EQ(ReadHost(c_ + "/t/new.txt"), "source");
    EXPECT_EQ(ReadHost(c_ + "/t/old.txt"), "source");  // replaced under its own name
    EXPECT_EQ(ReadHost(c_ + "/t/ro.txt"), "ro");
    // A copy takes over the source's time of last change.
    EXPECT_EQ(fs::last_write_time(c_ + "/t/new.txt"), fs::last_write_time(c_ + "/t/src.txt"));
    // The four entries are src, old, ro and new; a partial or temporary file left by a failed copy
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(c_ + "/t"), {}), 4);  // no copy left behind

    // A drive that is not ready twice, then is; a corrupt disk at the second copy.
    plat::InjectFileFault(plat::FileOp::Copy, ERROR_NOT_READY, 0, 2);
    // The fault was set to skip no call and to strike two, so the third copy goes through.
    EXPECT_FALSE(CopyFile("C:\\t\\src.txt", "C:\\t\\r.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_FALSE(CopyFile("C:\\t\\src.txt", "C:\\t\\r.txt", FALSE));
    EXPECT_TRUE(CopyFile("C:\\t\\src.txt", "C:\\t\\r.txt", FALSE));
    plat::InjectFileFault(plat::FileOp::Any, ERROR_DISK_CORRUPT, 1);
    // The fault covers operations of different kinds and lets one pass. This query uses that one
    // up, so the copy after it fails.
    EXPECT_EQ(GetFileAttributes("C:\\t\\r.txt"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(CopyFile("C:\\t\\src.txt", "C:\\t\\r.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_DISK_CORRUPT);
}

TEST_F(FilesTest, MoveDeleteAttributesAndFolders) {
    WriteHost(c_ + "/t/a.txt", "a");
    WriteHost(c_ + "/t/b.txt", "b");
    fs::create_directories(c_ + "/t/full/x");
    using Call = BOOL (*)();
    struct Case {
        const char* what;
        Call call;
        DWORD error;
    };
    // The rows build on each other and cannot be reordered. For example, the move takes a.txt
    // away, which the next row needs for its missing file, and puts c.txt into full, which later
    // makes that folder non-empty.
    const Case cases[] = {
        {"move onto existing", [] { return MoveFile("C:\\t\\a.txt", "C:\\t\\B.TXT"); }, ERROR_ALREADY_EXISTS},
        {"move missing", [] { return MoveFile("C:\\t\\none", "C:\\t\\c.txt"); }, ERROR_FILE_NOT_FOUND},
        {"move", [] { return MoveFile("C:\\t\\A.TXT", "C:\\t\\full\\c.txt"); }, 0},
        {"delete missing", [] { return DeleteFile("C:\\t\\a.txt"); }, ERROR_FILE_NOT_FOUND},
        {"delete folder", [] { return DeleteFile("C:\\t\\full"); }, ERROR_ACCESS_DENIED},
        {"set read-only", [] { return SetFileAttributes("C:\\t\\b.txt", FILE_ATTRIBUTE_READONLY); }, 0},
        {"delete read-only", [] { return DeleteFile("C:\\t\\b.txt"); }, ERROR_ACCESS_DENIED},
        {"clear read-only", [] { return SetFileAttributes("C:\\t\\b.txt", FILE_ATTRIBUTE_NORMAL); }, 0},
        {"delete", [] { return DeleteFile("C:\\t\\B.txt"); }, 0},
        {"create existing", [] { return CreateDirectory("C:\\t\\FULL", nullptr); }, ERROR_ALREADY_EXISTS},
        {"create without parent", [] { return CreateDirectory("C:\\t\\no\\new", nullptr); }, ERROR_PATH_NOT_FOUND},
        {"create", [] { return CreateDirectory("C:\\t\\new", nullptr); }, 0},
        {"remove non-empty", [] { return RemoveDirectory("C:\\t\\full"); }, ERROR_DIR_NOT_EMPTY},
        {"remove a file", [] { return RemoveDirectory("C:\\t\\full\\c.txt"); }, ERROR_DIRECTORY},
        {"remove missing", [] { return RemoveDirectory("C:\\t\\none"); }, ERROR_FILE_NOT_FOUND},
        {"remove", [] { return RemoveDirectory("C:\\t\\NEW"); }, 0},
    };
    // Resetting the last error per row keeps an earlier failure from being taken for this row's
    // result, and shows that success leaves it at 0.
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(), c.error ? FALSE : TRUE) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(ReadHost(c_ + "/t/full/c.txt"), "a");
    EXPECT_FALSE(fs::exists(c_ + "/t/b.txt"));

    EXPECT_EQ(GetFileAttributes("C:\\t\\full"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes("C:\\t\\full\\c.txt"), FILE_ATTRIBUTE_ARCHIVE);
    SetFileAttributes("C:\\t\\full\\c.txt", FILE_ATTRIBUTE_READONLY);
    // Setting read-only alone still reads back with the archive bit, which an ordinary file
    // reports by itself.
    EXPECT_EQ(GetFileAttributes("C:\\t\\full\\c.txt"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributes("C:\\t\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    plat::InjectFileFault(plat::FileOp::Delete, ERROR_WRITE_PROTECT);
    // The target is a folder, which DeleteFile refuses with ERROR_ACCESS_DENIED above. Getting
    // ERROR_WRITE_PROTECT shows that the injected fault decides the result.
    EXPECT_FALSE(DeleteFile("C:\\t\\full\\x"));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
}

TEST_F(FilesTest, FindListsMatchingEntries) {
    for (const char* name : {"A.TXT", "b.txt", "c.dat", "noext"}) WriteHost(c_ + "/t/" + name, "12345");
    fs::create_directories(c_ + "/t/Sub");
    // Collects the names for a pattern in the order they are found, or a single entry with the
    // error number when the search cannot start. FindFirstFile already fills in the first match,
    // hence the loop that stores before it advances.
    auto list = [](const char* pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATA data;
        HANDLE h = FindFirstFile(pattern, &data);
        if (h == INVALID_HANDLE_VALUE) return std::vector<std::string>{"error " + std::to_string(GetLastError())};
        do names.emplace_back(data.cFileName);
        while (FindNextFile(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return names;
    };
    using Names = std::vector<std::string>;
    // The lists are compared in order. *.* also matches names without a dot, and *. matches only
    // those without an extension. No match in an existing folder is error 2, a missing folder
    // error 3.
    const struct {
        const char* pattern;
        Names names;
    } cases[] = {
        {"C:\\t\\*.*", {".", "..", "A.TXT", "b.txt", "c.dat", "noext", "Sub"}},
        {"C:\\T\\*.txt", {"A.TXT", "b.txt"}},
        {"C:\\t\\?.TXT", {"A.TXT", "b.txt"}},
        {"C:\\t\\noext.*", {"noext"}},
        {"C:\\t\\*.", {".", "..", "noext", "Sub"}},
        {"C:\\t\\C.DAT", {"c.dat"}},
        {"C:\\t\\s*", {"Sub"}},
        {"C:\\t\\x*", {"error 2"}},
        {"C:\\none\\*.*", {"error 3"}},
        {"C:\\t\\.*", {".", ".."}},
        {"C:\\.*", {"error 2"}},  // a drive's root has no "." or ".."
    };
    for (const auto& c : cases) EXPECT_EQ(list(c.pattern), c.names) << c.pattern;

    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile("C:\\t\\c.dat", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // A file time counts units of 100 ns from 1601, in two 32-bit halves. The host's seconds from
    // 1970 are shifted by 11644473600 and scaled by ten million to compare.
    const uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    const uint64_t now = (uint64_t(std::time(nullptr)) + 11644473600ull) * 10000000ull;
    // Both values are unsigned, so the smaller is subtracted from the larger; they may lie 600
    // seconds apart.
    EXPECT_LT(written > now ? written - now : now - written, 600ull * 10000000ull);
    EXPECT_TRUE(FindClose(h));
    // Once closed, the handle must be refused by both FindClose and FindNextFile.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindNextFile(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    h = FindFirstFile("C:\\t\\sub", &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);

    // Names show in the active code page.
    plat::SetMachineSetting("CodePage", "932");
    // The host name is UTF-8. Its one character becomes the two bytes 0x95 0x5C in code page 932,
    // and the second equals a backslash.
    WriteHost(c_ + "/t/Sub/\xE8\xA1\xA8.txt", "");
    EXPECT_EQ(list("C:\\t\\sub\\*.txt"), Names{"\x95\x5C.txt"});

    // A name holding a backslash would leave the folder once joined to it:
    // never listed, in either code page.
    WriteHost(c_ + "/t/Sub/..\\..\\evil.txt", "");
    WriteHost(c_ + "/t/Sub/a\\b.txt", "");
    // The character whose second byte is 0x5C must stay listed, so the refusal of backslashes
    // cannot go by single bytes of the converted name.
    EXPECT_EQ(list("C:\\t\\sub\\*.txt"), Names{"\x95\x5C.txt"});
    plat::SetMachineSetting("CodePage", "1252");
    // Code page 1252 has no such character, so the name shows with a question mark in its place.
    EXPECT_EQ(list("C:\\t\\sub\\*.*"), (Names{".", "..", "?.txt"}));

    plat::InjectFileFault(plat::FileOp::Find, ERROR_NOT_READY);
    EXPECT_EQ(list("C:\\t\\*.*"), Names{"error 21"});
}

TEST_F(FilesTest, TemporaryAndWindowsFolders) {
    char buf[MAX_PATH];
    EXPECT_EQ(GetTempPath(MAX_PATH, buf), 16u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\TEMP\\");
    // The path has 16 characters and needs a 17th byte for the terminator. The result is the
    // length when the path fits and the full size when it does not.
    EXPECT_EQ(GetTempPath(16, buf), 17u);  // too small: the size needed
    EXPECT_EQ(GetWindowsDirectory(buf, MAX_PATH), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    EXPECT_TRUE(fs::is_directory(plat::HostPath("C:\\WINDOWS\\TEMP")));

    char first[MAX_PATH], second[MAX_PATH];
    // Number 0 asks for a unique name, and the file is created to reserve it. The prefix is cut to
    // three letters, and the folder may come with or without its closing backslash.
    const UINT n1 = GetTempFileName("C:\\WINDOWS\\TEMP\\", "Tmpxyz", 0, first);
    const UINT n2 = GetTempFileName("C:\\WINDOWS\\TEMP", "Tmp", 0, second);
    ASSERT_NE(n1, 0u);
    ASSERT_NE(n2, 0u);
    EXPECT_STRNE(first, second);
    char expected[MAX_PATH];
    std::snprintf(expected, sizeof expected, "C:\\WINDOWS\\TEMP\\Tmp%X.tmp", n1);
    EXPECT_STREQ(first, expected);
    EXPECT_TRUE(fs::is_regular_file(plat::HostPath(first)));  // reserved
    EXPECT_EQ(fs::file_size(plat::HostPath(first)), 0u);

    // A number given by the caller is used as it stands, in hexadecimal, and no file is created.
    EXPECT_EQ(GetTempFileName("C:\\t", "Vpc", 0x1A2B, buf), 0x1A2Bu);
    EXPECT_STREQ(buf, "C:\\t\\Vpc1A2B.tmp");
    EXPECT_FALSE(fs::exists(plat::HostPath(buf)));
    EXPECT_EQ(GetTempFileName("C:\\none", "Tmp", 0, buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // In 932 a folder ending in a character whose second byte is 0x5C still
    // gets its backslash.
    plat::SetMachineSetting("CodePage", "932");
    ASSERT_TRUE(CreateDirectory("C:\\\x95\x5C", nullptr));
    // The folder's last byte is 0x5C but belongs to a two-byte character. Taking it for a
    // separator would join the file name directly to the folder name.
    EXPECT_EQ(GetTempFileName("C:\\\x95\x5C", "Vpc", 0x1A2B, buf), 0x1A2Bu);
    EXPECT_STREQ(buf, "C:\\\x95\x5C\\Vpc1A2B.tmp");
    plat::ClearMachineSettingOverrides();
}

TEST_F(FilesTest, SplitAndMakePaths) {
    struct Case {
        const char* codePage;
        const char* path;
        const char* drive;
        const char* dir;
        const char* fname;
        const char* ext;
    };
    // The last two rows hold the same bytes. In 932 the pair 0x95 0x5C is one character inside a
    // folder name; in 1252 the 0x5C is a separator, so the folder part ends in two backslashes. A
    // dot in a folder name starts no extension, and a final dot is an extension by itself.
    const Case cases[] = {
        {"1252", "C:\\dir\\sub\\file.name.txt", "C:", "\\dir\\sub\\", "file.name", ".txt"},
        {"1252", "file", "", "", "file", ""},
        {"1252", "\\dir.x\\file", "", "\\dir.x\\", "file", ""},
        {"1252", "C:file.txt", "C:", "", "file", ".txt"},
        {"1252", "c:/a/b.", "c:", "/a/", "b", "."},
        {"932", "C:\\\x95\x5C\\a.txt", "C:", "\\\x95\x5C\\", "a", ".txt"},
        {"1252", "C:\\\x95\x5C\\a.txt", "C:", "\\\x95\\\\", "a", ".txt"},
    };
    for (const auto& c : cases) {
        plat::SetMachineSetting("CodePage", c.codePage);
        char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
        char path[_MAX_PATH];
        // Joining the parts under the same code page must give back the exact path, so no second
        // separator may be added after dir.
        _makepath(path, drive, dir, fname, ext);
        EXPECT_STREQ(path, c.path) << c.path;
    }
    // Overlong parts are cut to their buffers.
    const std::string longName = "C:\\" + std::string(300, 'n') + ".txt";
    char fname[_MAX_FNAME], path[_MAX_PATH];
    // Parts that are not wanted may be null.
    _splitpath(longName.c_str(), nullptr, nullptr, fname, nullptr);
    EXPECT_EQ(std::strlen(fname), size_t(_MAX_FNAME - 1));
    // The name alone is longer than the path buffer, so the result is cut to _MAX_PATH - 1
    // characters and still terminated.
    _makepath(path, "C", "dir", std::string(300, 'n').c_str(), "txt");
    EXPECT_EQ(std::strlen(path), size_t(_MAX_PATH - 1));
    // The missing colon, backslash and dot are filled in, but no backslash is put between the
    // drive and a relative folder.
    _makepath(path, "C", "dir", "f", "txt");
    EXPECT_STREQ(path, "C:dir\\f.txt");
}

TEST_F(FilesTest, OpenFileTestsExistence) {
    WriteHost(c_ + "/t/data.dat", "");
    OFSTRUCT info;
    EXPECT_GE(OpenFile("c:\\T\\DATA.DAT", &info, OF_EXIST), 0);
    // The returned path shows the names as stored on disk, not in the case the caller typed.
    EXPECT_STREQ(info.szPathName, "C:\\t\\data.dat");
    EXPECT_EQ(OpenFile("C:\\t\\none.dat", &info, OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(info.nErrCode, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Without OF_EXIST the call is refused as an invalid parameter, even though the file is there.
    EXPECT_EQ(OpenFile("C:\\t\\data.dat", &info, 0), HFILE_ERROR);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
