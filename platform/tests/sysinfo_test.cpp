/*
 * Tests the user name, computer name and version queries, first with machine settings that pin the
 * answer and, for the names, again with the host's own values. The settings are shared by the
 * process, so the fixture clears them after each test and the tests clear them whenever they move
 * on to the defaults.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "plat/root.h"
#include "win/errors.h"
#include "win/sysinfo.h"

using namespace win;

namespace {

class SysInfoTest : public ::testing::Test {
protected:
    void TearDown() override { plat::ClearMachineSettingOverrides(); }
};

}  // namespace

TEST_F(SysInfoTest, UserNameFromTheSettingWithItsSizeProtocol) {
    plat::SetMachineSetting("UserName", "Taro");
    char buf[8];
    // Four characters hold "Taro" but not its terminator, so the call fails and raises size to 5.
    // The second call passes that 5 straight back in.
    DWORD size = 4;
    SetLastError(0);
    EXPECT_FALSE(GetUserName(buf, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 5u);
    EXPECT_TRUE(GetUserName(buf, &size));
    EXPECT_STREQ(buf, "Taro");
    EXPECT_EQ(size, 5u);

    plat::ClearMachineSettingOverrides();
    // Size query: a null buffer of length 0 yields the length needed, terminator included, for the
    // host's login name.
    size = 0;
    EXPECT_FALSE(GetUserName(nullptr, &size));
    std::string login(size, '\0');
    ASSERT_TRUE(GetUserName(login.data(), &size));
    EXPECT_GT(size, 1u);
}

TEST_F(SysInfoTest, ComputerNameFromTheSettingOrTheHostInUpperCase) {
    plat::SetMachineSetting("ComputerName", "PC-01");
    char buf[MAX_COMPUTERNAME_LENGTH + 1];
    // One short again, but the two results count differently: the failure reports 6 with the
    // terminator, the success 5 without it.
    DWORD size = 5;
    EXPECT_FALSE(GetComputerName(buf, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 6u);
    EXPECT_TRUE(GetComputerName(buf, &size));
    EXPECT_STREQ(buf, "PC-01");
    EXPECT_EQ(size, 5u);

    plat::ClearMachineSettingOverrides();
    size = sizeof buf;
    ASSERT_TRUE(GetComputerName(buf, &size));
    EXPECT_EQ(size, std::strlen(buf));
    EXPECT_LE(size, MAX_COMPUTERNAME_LENGTH);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // The host name may be longer than the buffer allows, so only the characters returned are
    // compared.
    for (DWORD i = 0; i < size; ++i) EXPECT_EQ(buf[i], std::toupper(static_cast<unsigned char>(host[i])));
}

TEST_F(SysInfoTest, VersionFromTheSettings) {
    struct Case {
        const char* version;
        const char* platform;
        DWORD major, minor, build, id;
    } cases[] = {
        {nullptr, nullptr, 4, 0, 1381, VER_PLATFORM_WIN32_NT},
        {"5.0.2195", "NT", 5, 0, 2195, VER_PLATFORM_WIN32_NT},
        {"4.10.1998", "Windows", 4, 10, 0x040A07CE, VER_PLATFORM_WIN32_WINDOWS},
        {"garbage", "Win32s", 4, 0, 0x04000565, VER_PLATFORM_WIN32s},
    };
    // Outside NT the build number carries the version in its high word: 4.10.1998 gives 0x04, 0x0A
    // and 0x07CE (1998). An unreadable version falls back to 4.0.1381, hence 0x04000565 for
    // "garbage".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "default");
        // Without this a null entry would inherit the settings of the case before it.
        plat::ClearMachineSettingOverrides();
        if (c.version) plat::SetMachineSetting("OSVersion", c.version);
        if (c.platform) plat::SetMachineSetting("Platform", c.platform);
        OSVERSIONINFO info{};
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_TRUE(GetVersionEx(&info));
        EXPECT_EQ(info.dwMajorVersion, c.major);
        EXPECT_EQ(info.dwMinorVersion, c.minor);
        EXPECT_EQ(info.dwBuildNumber, c.build);
        EXPECT_EQ(info.dwPlatformId, c.id);
    }
    OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info - 1;
    EXPECT_FALSE(GetVersionEx(&info));
}
