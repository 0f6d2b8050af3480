// The installation's language and code page, as the platform and the
// manager read them, from the option, the root or the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "install.h"
#include "qs_test/test_main.h"

namespace {

using Installed = setup_test::Output;

std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The installation's language and code page: the one asked for, else the
// one the root's machine settings name, else the environment's locale
// (LC_ALL before LC_MESSAGES before LANG); English when none is Japanese.
// Each case installs into a fresh root of its own.
TEST(Install, TheLanguageIsTheOneAskedForElseTheRootsElseTheEnvironments) {
    struct Case {
        const char* environment;
        const char* arguments;
        const char* machine;  // the root's machine settings before
        const char* settings;  // after
        const char* language;  // the manager's
    };
    const Case cases[] = {
        {"LANG=ja_JP.UTF-8", "", "", "Locale=ja-JP\nCodePage=932\n", "JP"},
        {"LC_ALL=C LANG=ja_JP.UTF-8", "", "", "Locale=en-US\nCodePage=1252\n", "EN"},
        {"LC_MESSAGES=ja_JP.eucJP LANG=en_GB.UTF-8", "", "", "Locale=ja-JP\nCodePage=932\n", "JP"},
        {"LANG=en_US.UTF-8", "--language JP", "UserName=kei\n", "UserName=kei\nLocale=ja-JP\nCodePage=932\n", "JP"},
        {"LANG=ja_JP.UTF-8", "--language EN", "Locale=ja-JP\nCodePage=932\n", "Locale=en-US\nCodePage=1252\n",
         "EN"},
        {"LANG=C", "", "Locale=ja-JP\n", "Locale=ja-JP\n", "JP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + " " + c.arguments);
        const std::string root = qs::test::MakeTempDir("language");
        if (*c.machine) std::ofstream(root + "/machine.ini", std::ios::binary) << c.machine;
        const Installed run =
            setup_test::Shell("env -u LC_ALL -u LC_MESSAGES -u LANG QS_ROOT=" + root + " " + c.environment + " " +
                              qs::test::BinDir() + "/QuenSetup " + c.arguments);
        ASSERT_EQ(run.status, 0) << run.text;
        EXPECT_EQ(Read(root + "/machine.ini"), c.settings);
        EXPECT_NE(run.text.find(std::string("Sorvana 98 LanguageID = \"") + c.language + "\""), std::string::npos)
            << run.text;
    }
    const Installed wrong = setup_test::Install("--language XX");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.text.find("the language \"XX\" is not one of EN, JP"), std::string::npos) << wrong.text;
}

}  // namespace
