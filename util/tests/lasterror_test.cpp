// The process-wide last error.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qsutil/lasterror.h"

namespace {

std::string ErrorText() {
    CString text("stale");
    EXPECT_EQ(GetLastQuenErrorString(text), RRET_SUCCESS);
    return std::string(text);
}

TEST(LastError, CustomTextAndNumberLiveApart) {
    ClearLastQuenError();
    ClearLastQuenErrorString();
    EXPECT_EQ(ErrorText(), "");

    EXPECT_EQ(SetLastQuenErrorString("x"), RRET_SUCCESS);
    EXPECT_EQ(GetLastQuenError(), QERR_CUSTOM_TEXT);
    EXPECT_EQ(ErrorText(), "x");

    // Clearing the number keeps the text: 40960 brings it back.
    ClearLastQuenError();
    EXPECT_EQ(GetLastQuenError(), 0u);
    EXPECT_EQ(ErrorText(), "");
    EXPECT_EQ(SetLastQuenError(QERR_CUSTOM_TEXT), RRET_SUCCESS);
    EXPECT_EQ(ErrorText(), "x");

    // Clearing the text keeps the number.
    ClearLastQuenErrorString();
    EXPECT_EQ(GetLastQuenError(), QERR_CUSTOM_TEXT);
    EXPECT_EQ(ErrorText(), "");

    // Any number is stored and the text stays.
    SetLastQuenErrorString("kept");
    EXPECT_EQ(SetLastQuenError(QERR_REG_OPEN), RRET_SUCCESS);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_OPEN);
    SetLastQuenError(QERR_CUSTOM_TEXT);
    EXPECT_EQ(ErrorText(), "kept");
}

// Threads recording errors while others read them never see a torn text.
TEST(LastError, ThreadsShareOneErrorSafely) {
    const std::string shortText = "s";
    const std::string longText(300, 'L');
    SetLastQuenErrorString(shortText.c_str());
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                if (t % 2 == 0) {
                    SetLastQuenErrorString(((i + t) % 2 ? shortText : longText).c_str());
                } else {
                    CString text;
                    GetLastQuenErrorString(text);
                    const std::string seen(text);
                    if (!seen.empty() && seen != shortText && seen != longText) bad = true;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
}

}  // namespace
