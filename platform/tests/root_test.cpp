/*
 * Checks where the suite keeps its files and how machine settings are looked up. The path tests
 * compare against the root that the test harness hands out. The settings tests write machine.ini
 * under that same root, so a lookup passes from an override, to the file, to the caller's default.
 * Both settings tests remove the file at the end, since they share its path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plat/root.h"
#include "qs_test/test_main.h"

TEST(SuiteRoot, FollowsTheEnvironmentAndHoldsTheDriveFolders) {
    EXPECT_EQ(plat::SuiteRoot(), qs::test::Root());
    EXPECT_EQ(plat::DriveDir('C'), qs::test::Root() + "/drives/c");
    EXPECT_EQ(plat::DriveDir('z'), "/");
    EXPECT_EQ(plat::DriveDir('1'), "");
    struct stat st;
    ASSERT_EQ(stat(plat::RuntimeDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MachineSettings, FileValuesAndOverrides) {
    {
        // The inner scope closes the stream, so the text is on disk before the first lookup.
        std::ofstream out(plat::SuiteRoot() + "/machine.ini");
        out << "# machine\nLocale = ja-JP\ncodepage=932\n";
    }
    EXPECT_EQ(plat::MachineSetting("Locale"), "ja-JP");
    EXPECT_EQ(plat::MachineSetting("CODEPAGE"), "932");
    EXPECT_EQ(plat::MachineSetting("UserName", "user"), "user");
    plat::SetMachineSetting("locale", "de-DE");
    EXPECT_EQ(plat::MachineSetting("Locale"), "de-DE");
    plat::ClearMachineSettingOverrides();
    EXPECT_EQ(plat::MachineSetting("Locale"), "ja-JP");

    // The file read before is read again once it changes, even to the same
    // size at once, and once it has gone.
    {
        std::ofstream out(plat::SuiteRoot() + "/machine.ini");
        out << "# machine\nLocale = de-DE\ncodepage=932\n";
    }
    EXPECT_EQ(plat::MachineSetting("Locale"), "de-DE");
    std::filesystem::remove(plat::SuiteRoot() + "/machine.ini");
    EXPECT_EQ(plat::MachineSetting("Locale", "en-US"), "en-US");
}

TEST(MachineSettings, AStoredSettingTakesItsKeysLineAndLeavesTheOthers) {
    const std::string path = plat::SuiteRoot() + "/machine.ini";
    {
        std::ofstream out(path, std::ios::binary);
        // Locale stands here twice in different case. Storing it rewrites the first of the two
        // lines in place, keeping its CRLF, and drops the second, while the absent CodePage is
        // appended with a bare newline.
        out << "# machine\r\nUserName=kei\r\nlocale = en-US\r\nLocale=de-DE\r\n";
    }
    ASSERT_TRUE(plat::StoreMachineSetting("Locale", "ja-JP"));
    ASSERT_TRUE(plat::StoreMachineSetting("CodePage", "932"));
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "# machine\r\nUserName=kei\r\nLocale=ja-JP\r\nCodePage=932\n");
    EXPECT_EQ(plat::MachineSetting("Locale"), "ja-JP");
    EXPECT_EQ(plat::MachineSetting("CodePage"), "932");
    EXPECT_EQ(plat::MachineSetting("UserName"), "kei");
    std::filesystem::remove(path);
    // With the file gone, storing has to create it again.
    ASSERT_TRUE(plat::StoreMachineSetting("Locale", "en-US"));
    EXPECT_EQ(plat::MachineSetting("Locale"), "en-US");
    std::filesystem::remove(path);
}
