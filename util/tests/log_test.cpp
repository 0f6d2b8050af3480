// The trace log: line format, inversion, text-mode line ends, levels,
// opening with a backup copy, and lines of several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/ui.h"
#include "qsutil/lasterror.h"
#include "qsutil/log.h"
#include "support/util_test.h"
#include "win/debug.h"

namespace {

using qsutil_test::Folder;
using qsutil_test::ReadBytes;

// A module's trace call: the writer's pointer read once, the copy called.
template <typename... Args>
void Trace(int level, const char* format, Args... args) {
    // Testing and calling the shared pointer separately would read it twice, and it could change
    // in between. With a null pointer the call does nothing.
    if (const PFNQSLOG log = g_pfnLog) log(level, format, args...);
}

// Gives each test a fresh application folder, a stopped clock and an enabled log that is not open
// yet. The log's settings belong to the process, so TearDown has to undo whatever a test changed.
class Log : public testing::Test {
protected:
    void SetUp() override {
        auto clock = std::make_shared<plat::FakeClock>();
        // Lines begin with minutes and seconds only, so this time makes each prefix "34:56 ".
        clock->SetNowUtc(2000, 1, 1, 12, 34, 56);
        plat::SetClock(clock);
        EnableLog();
        ASSERT_EQ(SetAppPath(app_.windows.c_str()), RRET_SUCCESS);
        SetLastQuenError(0);
    }
    void TearDown() override {
        CloseLog();
        DisableLog();
        // Inversion on and verbose level 5 are the state the tests start from: the level test
        // writes "five" inverted without asking for it and expects level 6 to be dropped.
        EncryptLog(1);
        SetVerboseLevel(5);
        ClearAppPath();
        plat::SetClock(nullptr);
    }
    // The tests call this while the log is still open, so a line must have reached the file by the
    // time its trace call returns.
    std::string File(const char* name = "trace.log") const { return ReadBytes(app_.File(name)); }

    Folder app_{"app"};
};

TEST_F(Log, LinesAreTimeAndMessageWithTextModeLineEnds) {
    ASSERT_EQ(OpenLog("trace.log", nullptr), RRET_SUCCESS);
    struct Case {
        int invert;
        const char* format;
        std::string stored;
    };
    // A message without a line feed gets one. Inversion leaves the time readable and comes before
    // the line-end translation: 'A' (0x41) is stored as 0xBE and the line feed (0x0A) as 0xF5,
    // with no carriage return. The byte 0xF5 turns into a line feed and so does gain one. The last
    // row gives its length of 8 because the text contains a zero byte.
    const Case cases[] = {
        {0, "abc", "34:56 abc\r\n"},
        {0, "a\nb", "34:56 a\r\nb"},                 // a line end inside: none added
        {1, "A\n", "34:56 \xBE\xF5"},                // every message byte complemented
        {1, "\xF5\n", "34:56 \r\n\xF5"},             // complemented into a line feed
        {1, "\xFF\n", std::string("34:56 \0\xF5", 8)},
    };
    std::string expected;
    for (const Case& c : cases) {
        EncryptLog(c.invert);
        Trace(1, c.format);
        expected += c.stored;
    }
    EncryptLog(0);
    // The number takes five columns, "  2.2", after the separating space. 2.25 is exactly halfway
    // and rounds to the even digit.
    Trace(1, "%d-%s %ld %5.1f", 7, "x", static_cast<win::LONG>(-1), 2.25);
    expected += "34:56 7-x -1   2.2\r\n";
    EXPECT_EQ(File(), expected);
    EXPECT_EQ(GetLastQuenError(), 0u);
}

TEST_F(Log, LevelsAboveTheVerboseLevelAreDropped) {
    // The debugger sees each written line in clear, and nothing else.
    std::string debugger;
    plat::SetDebugOutputSink([&](const std::string& text) { debugger += text; });
    ASSERT_EQ(OpenLog("trace.log", nullptr), RRET_SUCCESS);
    Trace(6, "six");
    Trace(5, "five");
    SetVerboseLevel(2);
    Trace(3, "three");
    EncryptLog(0);
    Trace(2, "two");
    // The sink refers to the local string, so it is removed before that string goes away.
    plat::SetDebugOutputSink({});
    EXPECT_EQ(debugger, "34:56 five\n34:56 two\n");
    // The literal is split because a 3 straight after \xF5 would be read as part of the escape.
    // Level 2 passes at verbose level 2: only higher levels are dropped.
    EXPECT_EQ(File(), "34:56 \x99\x96\x89\x9A\xF5" "34:56 two\r\n");
}

TEST_F(Log, AnEmptyFormatWritesNothingAndSaysSo) {
    EncryptLog(0);
    plat::ui::ClearCalls();
    Trace(1, "");  // nothing open yet: dropped silently
    ASSERT_EQ(OpenLog("trace.log", nullptr), RRET_SUCCESS);
    // The level is checked before the format, so a dropped call shows no message either.
    Trace(6, "");  // above the verbose level
    EXPECT_TRUE(plat::ui::Calls().empty());
    Trace(1, "");
    const auto calls = plat::ui::Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Invalid log message");
    EXPECT_EQ(File(), "");
}

TEST_F(Log, OpenKeepsABackupAndOpensOnce) {
    std::filesystem::create_directory(app_.host + "/sub");
    { std::ofstream(app_.File("trace.log")) << "old"; }
    // The old content moves to the backup name and the log starts empty.
    ASSERT_EQ(OpenLog("trace.log", "trace.bak"), RRET_SUCCESS);
    EXPECT_EQ(File("trace.bak"), "old");
    EXPECT_EQ(File("trace.log"), "");
    // Open already: nothing else is created.
    EXPECT_EQ(OpenLog("other.log", nullptr), RRET_SUCCESS);
    EXPECT_EQ(OpenLogEx("sub\\other.log", nullptr), RRET_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(app_.File("other.log")));
    EXPECT_EQ(CloseLog(), RRET_SUCCESS);
    EXPECT_EQ(CloseLog(), RRET_SUCCESS);

    // A name with a folder is used as it stands.
    Folder elsewhere("elsewhere");
    // There is no x.log to back up yet, and opening succeeds all the same.
    ASSERT_EQ(OpenLogEx((elsewhere.windows + "\\x.log").c_str(), "x.bak"), RRET_SUCCESS);
    EncryptLog(0);
    Trace(1, "there");
    EXPECT_EQ(ReadBytes(elsewhere.File("x.log")), "34:56 there\r\n");
    EXPECT_FALSE(std::filesystem::exists(app_.File("x.log")));
    CloseLog();
    Trace(1, "closed");  // dropped
    EXPECT_EQ(ReadBytes(elsewhere.File("x.log")), "34:56 there\r\n");

    // A name without a folder goes to the application folder.
    ASSERT_EQ(OpenLogEx("y.log", nullptr), RRET_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(app_.File("y.log")));
}

TEST_F(Log, OpenFailures) {
    DisableLog();
    EXPECT_EQ(OpenLog("trace.log", nullptr), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_LOG_NOT_ENABLED);
    EXPECT_FALSE(std::filesystem::exists(app_.File("trace.log")));
    // A module may therefore go on calling through the pointer while logging is disabled.
    EXPECT_NE(g_pfnLog.load(), nullptr);  // the writer stays installed

    EnableLog();
    EXPECT_EQ(OpenLogEx(nullptr, nullptr), RRET_FAILURE);
    // A null name gives the same number as a disabled log, so the number alone does not tell the
    // two apart.
    EXPECT_EQ(GetLastQuenError(), QERR_LOG_NOT_ENABLED);
    EXPECT_EQ(OpenLog("missing\\trace.log", nullptr), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_LOG_CREATE);
    Trace(1, "dropped");  // nothing open: no harm
}

TEST_F(Log, LinesOfSeveralThreadsStayWhole) {
    EncryptLog(0);
    ASSERT_EQ(OpenLog("trace.log", nullptr), RRET_SUCCESS);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Trace(1, "thread %d line %d of a longer trace text\n", t, i);
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = File();
    // The next line number expected from each thread. Threads may interleave, but the lines of one
    // thread must stay in order with none lost or doubled.
    std::vector<int> next(kThreads, 0);
    size_t at = 0, lines = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        int t = -1, i = -1;
        // A result of 2 only proves that both numbers were read, since sscanf does not report a
        // mismatch after the last of them. The length check below covers the rest of the line.
        ASSERT_EQ(std::sscanf(text.c_str() + at, "34:56 thread %d line %d of a longer trace text\r", &t, &i), 2)
            << text.substr(at, end - at);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++);
        EXPECT_EQ(end - at, std::string("34:56 thread 0 line  of a longer trace text").size() + std::to_string(i).size());
        at = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
