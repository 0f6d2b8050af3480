#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/process.h"

using namespace win;
using Args = std::vector<std::string>;

TEST(CommandLine, SplitsAsWindowsProgramsDo) {
    const struct {
        const char* line;
        Args argv;
    } cases[] = {
        {R"("abc" d e)", {"abc", "d", "e"}},
        {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
        {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
        {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
        {R"(p "a b\\" c)", {"p", R"(a b\)", "c"}},
        {R"(p "" x  "")", {"p", "", "x", ""}},
        {"p\ta\t\tb   ", {"p", "a", "b"}},
        // The program name takes no escapes; quotes only group.
        {R"("C:\Program Files\Quen\VBackRest.exe" B )", {R"(C:\Program Files\Quen\VBackRest.exe)", "B"}},
        {R"("C:\dir\"x y)", {R"(C:\dir\x)", "y"}},
        {R"(C:\a\b\ c)", {R"(C:\a\b\)", "c"}},
        {" p", {"", "p"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.argv) << c.line;
}

TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    const Args argv = {R"(C:\Program Files\x.exe)", "plain", "", "a b", R"(\)", R"(a\)", R"(a\"b)", R"(")",
                       R"(x\\)", "tab\there", R"(end\\ "q" \)", "/S"};
    EXPECT_EQ(CommandLineToArgv(ArgvToCommandLine(argv)), argv);
    EXPECT_EQ(ArgvToCommandLine({"prog", "a b", "c"}), R"(prog "a b" c)");
}

TEST(CommandLine, TailIsWhatFollowsTheProgramName) {
    const struct {
        const char* line;
        const char* tail;
    } cases[] = {
        {"VVXOpt U ", "U "},
        {R"("C:\Program Files\VVXOpt.exe"   A 1234)", "A 1234"},
        {"Sorvana98", ""},
        {R"(qsDaskAD.exe "Settings")", R"("Settings")"},
        {R"(a"b c"d e)", "e"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineTail(c.line), c.tail) << c.line;
}
