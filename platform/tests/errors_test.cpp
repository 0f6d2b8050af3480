/*
 * Checks the per-thread last error, the translation from errno and the system message texts by
 * comparing direct calls with fixed expected values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "win/errors.h"

using namespace win;

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD other = 1;
    // The join finishes the thread before other is read. Its own SetLastError must not replace the
    // value the main thread stored.
    std::thread([&] { other = GetLastError(); SetLastError(ERROR_FILE_NOT_FOUND); }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoMapsToWindowsNumbers) {
    struct Case { int err; DWORD code; } cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_ALREADY_EXISTS}, {ENOSPC, ERROR_DISK_FULL},      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrnoToWin32(c.err), c.code) << c.err;
}

TEST(FormatMessage, SystemTextsEndWithCrLfAndRespectTheBuffer) {
    char buf[128];
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, sizeof buf, nullptr);
    ASSERT_GT(n, 2u);
    EXPECT_STREQ(buf, "The system cannot find the file specified.\r\n");

    // The text with CR LF needs 45 bytes with its terminator. In 8 bytes the call must return 0,
    // not a cut text.
    char small[8];
    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7777, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), 317u);
    // The bare text has no CR LF; FormatMessage's result carries it.
    EXPECT_EQ(SystemErrorText(ERROR_MORE_DATA), "More data is available.");
}
