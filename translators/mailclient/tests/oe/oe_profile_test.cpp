// The settings files of the library's profiles: a new profile needs a
// free name, and removing the library takes every one of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library.h"
#include "mailclient/mailrecord.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"

namespace {

class OEProfileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = qs::test::MakeTempDir("oeprofiles");
        app_ = qs::test::BinDir();
        tagRENVSETTINGS env{app_.data(), data_.data(), nullptr};
        util_.SetEnvironment(&env);
        ASSERT_TRUE(util_.LoadLanguage("EN"));
    }
    std::vector<std::string> Errors() {
        std::vector<std::string> texts;
        CString text;
        while (util_.PopError(text) == 0) texts.emplace_back(text.GetString());
        return texts;
    }

    std::string data_, app_;
    COETransUtil util_;
};

// Every settings-file name from 1 to 0xFFFE in use: a new profile finds
// none and fails with the settings-file message; a freed number is found
// again.
TEST_F(OEProfileFiles, ANewProfileNeedsAFreeSettingsFileName) {
    const std::string folder = plat::HostPath(data_);
    char name[32];
    for (unsigned number = 1; number <= 0xFFFE; ++number) {
        std::snprintf(name, sizeof name, "/OEAppInfo%.4X.cfg", number);
        const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << number;
        ::close(fd);
    }
    CMailAppInfo settings;
    CRTlvDaskFieldArray table;
    CString selection;
    Errors();
    EXPECT_EQ(mailclient::LoadProfileSettings(settings, table, util_, selection, 0, [] { return RRET_SUCCESS; },
                                              COETransUtil::kMsgSettingsFile),
              RRET_FAILURE);
    EXPECT_EQ(Errors(), std::vector<std::string>{util_.GetString(COETransUtil::kMsgSettingsFile).GetString()});
    EXPECT_STREQ(selection, "");
    std::filesystem::remove(folder + "/OEAppInfo1234.cfg");
    EXPECT_STREQ(util_.GetFreeAppInfoFileName(), util_.FormatAppInfoFileName(0x1234));
}

// Removing the library's settings files takes every one of them, also
// those after a gap in the numbers, and no other file.
TEST_F(OEProfileFiles, TheSettingsFilesAllGoOverAGap) {
    const std::string folder = plat::HostPath(data_);
    for (const char* file : {"OEAppInfo0001.cfg", "OEAppInfo0002.cfg", "OEAppInfo0004.cfg", "OEAppInfo00FF.cfg",
                             "EudoraAppInfo0001.cfg", "OEAppInfo12345.cfg", "OEAppInfo0001.txt", "notes.txt"})
        std::ofstream(folder + "/" + file);
    util_.DeleteAppInfoFiles();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"EudoraAppInfo0001.cfg", "OEAppInfo0001.txt", "OEAppInfo12345.cfg",
                                              "notes.txt"}));
}

}  // namespace
