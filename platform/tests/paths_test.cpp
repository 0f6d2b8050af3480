/*
 * Tests the translation between Windows paths, held in the suite's code page, and host paths in
 * UTF-8, in both directions, along with the check on names that come from outside. The fixture
 * lays out a small tree on drive C: whose mixed-case and full-width names the lookups must find.
 * Tests change the current folder and the CodePage setting, which outlive a single call, so the
 * fixture resets both afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/paths.h"
#include "plat/root.h"
#include "qs_test/test_main.h"

namespace fs = std::filesystem;

namespace {

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = plat::DriveDir('C');
        fs::create_directories(c_ + "/Data");
        std::ofstream(c_ + "/Data/Report.TXT") << "x";
        fs::create_directories(c_ + "/\xEF\xBD\x92\xEF\xBD\x85\xEF\xBD\x90");  // full-width "rep"
        // Kept because the current folder belongs to the whole process; left changed, it would
        // alter how relative paths resolve in later tests.
        saved_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(saved_);
        plat::ClearMachineSettingOverrides();
    }
    std::string c_;
    fs::path saved_;
};

}  // namespace

TEST_F(PathsTest, WindowsPathsMapToHostPaths) {
    const std::string d = plat::DriveDir('D');
    struct Case {
        const char* windows;
        std::string host;
    };
    // Parts that exist take their spelling from the disk, the rest stay as typed: DATA\New
    // File.txt becomes Data/New File.txt. A ".." at the drive root is dropped, so in the passwd
    // row the first one cancels Data and the other two do nothing.
    const Case cases[] = {
        {"C:\\Data\\Report.TXT", c_ + "/Data/Report.TXT"},
        {"c:\\data\\report.txt", c_ + "/Data/Report.TXT"},          // letter case ignored
        {"C:/Data\\\\report.txt", c_ + "/Data/Report.TXT"},         // either separator, doubled
        {"C:\\DATA\\New File.txt", c_ + "/Data/New File.txt"},      // a new name is kept as given
        {"C:\\missing\\Sub\\x.txt", c_ + "/missing/Sub/x.txt"},
        {"C:\\Data\\.\\..\\Data\\Report.TXT", c_ + "/Data/Report.TXT"},
        {"C:\\Data\\..\\..\\..\\etc\\passwd", c_ + "/etc/passwd"},  // never above the drive
        {"C:", c_},
        {"C:\\", c_},
        {"D:\\x.vst", d + "/x.vst"},
        {"Z:\\USR\\BIN", "/usr/bin"},
        {"z:\\..\\..", "/"},
        {"/usr/lib\\x", "/usr/lib/x"},  // a host path already
        {"\\Data\\report.txt", c_ + "/Data/Report.TXT"},  // root of the current drive
        {"\\\\server\\share\\x", ""},                    // no network paths
        {"", ""},
    };
    // In 1252 a character is one byte, so a 0x5C byte is always a separator.
    plat::SetMachineSetting("CodePage", "1252");
    for (const auto& c : cases) EXPECT_EQ(plat::HostPath(c.windows), c.host) << c.windows;
}

TEST_F(PathsTest, RelativePathsFollowTheCurrentFolderWithinItsDrive) {
    fs::current_path(c_ + "/Data");
    EXPECT_EQ(plat::HostPath("report.txt"), c_ + "/Data/Report.TXT");
    // From C:\Data the first ".." reaches the drive root and the other two have no effect.
    EXPECT_EQ(plat::HostPath("..\\..\\..\\x"), c_ + "/x");
    EXPECT_EQ(plat::HostPath("\\y"), c_ + "/y");
    EXPECT_EQ(plat::WindowsPath("Report.TXT"), "C:\\Data\\Report.TXT");
    fs::current_path("/usr");
    // Outside the drive folders the current drive is Z:, whose root is the host's, so climbing
    // twice from /usr stops at /.
    EXPECT_EQ(plat::HostPath("..\\..\\bin"), "/bin");
}

TEST_F(PathsTest, ShiftJisNamesWithABackslashSecondByte) {
    plat::SetMachineSetting("CodePage", "932");
    // "C:\データ\表.txt": the second byte of "表" is 0x5C.
    const char* windows = "C:\\\x83\x66\x81\x5B\x83\x5E\\\x95\x5C.txt";
    const std::string host = c_ + "/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF/\xE8\xA1\xA8.txt";
    // A byte-by-byte split would cut 表 at its 0x5C byte and look for the wrong names.
    EXPECT_EQ(plat::HostPath(windows), host);
    EXPECT_EQ(plat::WindowsPath(host), windows);
    // Full-width letters match without regard to case too: "ＲＥＰ" finds "ｒｅｐ".
    EXPECT_EQ(plat::HostPath("C:\\\x82\x71\x82\x64\x82\x6F"), c_ + "/\xEF\xBD\x92\xEF\xBD\x85\xEF\xBD\x90");
}

TEST_F(PathsTest, HostPathsShowAsWindowsPaths) {
    struct Case {
        std::string host;
        const char* windows;
    };
    const Case cases[] = {
        {c_ + "/Data/Report.TXT", "C:\\Data\\Report.TXT"},
        {c_, "C:\\"},
        {plat::DriveDir('d') + "/a/../b", "D:\\b"},
        {"/usr/bin", "Z:\\usr\\bin"},
        {"/", "Z:\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::WindowsPath(c.host), c.windows) << c.host;
    // A folder beside the drive folders is no drive.
    const std::string beside = plat::SuiteRoot() + "/drives/cx";
    std::string expected = "Z:" + beside;
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(plat::WindowsPath(beside), expected);
}

TEST_F(PathsTest, NamesFromOutsideNeverLeaveTheirFolder) {
    struct Case {
        const char* codePage;
        std::string name;
        bool plain;
    };
    // The length 3 keeps the zero byte inside the name; without it the string would end at "a" and
    // count as plain.
    const Case cases[] = {
        {"1252", "a.txt", true},
        {"1252", "...", true},
        {"1252", "", false},
        {"1252", ".", false},
        {"1252", "..", false},
        {"1252", "..\\..\\x", false},
        {"1252", "a/b", false},
        {"1252", "C:x", false},
        {"1252", "a\nb", false},
        {"1252", std::string("a\0b", 3), false},
        {"932", "\x95\x5C.txt", true},   // "表": 0x5C is a second byte
        {"1252", "\x95\x5C.txt", false},  // the same bytes hold a backslash in 1252
    };
    for (const auto& c : cases) {
        plat::SetMachineSetting("CodePage", c.codePage);
        EXPECT_EQ(plat::IsPlainName(c.name), c.plain) << c.name << " " << c.codePage;
        // A refused name must leave the output as it was, so a marker shows whether it was
        // written.
        std::string out = "untouched";
        EXPECT_EQ(plat::JoinOutsideName("C:\\box", c.name, out), c.plain);
        EXPECT_EQ(out == "untouched", !c.plain);
    }

    // The last case left 1252 active, in which a folder ending in 表 would seem to end in a
    // separator already.
    plat::SetMachineSetting("CodePage", "932");
    struct Join {
        const char* folder;
        const char* expected;
    };
    const Join joins[] = {
        {"C:\\dir", "C:\\dir\\a.vst"},
        {"C:\\dir\\", "C:\\dir\\a.vst"},
        {"C:", "C:\\a.vst"},
        {"", "a.vst"},
        {"C:\\\x95\x5C", "C:\\\x95\x5C\\a.vst"},  // a folder ending in "表" still needs its separator
    };
    for (const auto& j : joins) {
        std::string out;
        ASSERT_TRUE(plat::JoinOutsideName(j.folder, "a.vst", out));
        EXPECT_EQ(out, j.expected) << j.folder;
    }
}
