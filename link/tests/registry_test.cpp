// Reading the link library's registry values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qs_test/test_main.h"
#include "stethix/stethix.h"

using win::BYTE;
using win::DWORD;

namespace {

// Stores raw bytes as the data folder value and checks what CLinkRegistry reads back, as text and
// as plain bytes. Store writes exactly the size it is given, so a case can leave out the
// terminating zero or put bytes after it. The steps share one registry value and run in order: the
// first read needs it to be absent, and each later Store replaces what the one before it wrote.
void Store(const void* data, DWORD size) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, STETHIX_REGISTRY_KEY, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
              0);
    ASSERT_EQ(win::RegSetValueEx(key, STETHIX_DATA_FOLDER_VALUE, 0, win::REG_SZ, static_cast<const BYTE*>(data),
                                 size),
              0);
    win::RegCloseKey(key);
}

TEST(LinkRegistry, DataFolderText) {
    CLinkRegistry registry;
    CString text("old");
    EXPECT_FALSE(registry.ReadString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, text,
                                     STETHIX_DATA_FOLDER_MAX, win::HKEY_LOCAL_MACHINE));
    // A failed read leaves the caller's text untouched.
    EXPECT_STREQ(text, "old");

    // Stored with and without its terminating zero, and with bytes after a
    // zero: the text ends at the zero or at the bytes stored.
    const struct {
        // Built with an explicit length, because a plain literal would end at its first zero:
        // C:\A, the zero and junk make 9 bytes, of which 4 are text.
        std::string stored;
        const char* text;
    } cases[] = {
        {std::string("C:\\Stethix\0", 11), "C:\\Stethix"},
        {std::string("C:\\Stethix", 10), "C:\\Stethix"},
        {std::string("C:\\A\0junk", 9), "C:\\A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Store(c.stored.data(), static_cast<DWORD>(c.stored.size()));
        ASSERT_TRUE(registry.ReadString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, text,
                                        STETHIX_DATA_FOLDER_MAX, win::HKEY_LOCAL_MACHINE));
        EXPECT_STREQ(text, c.text);
    }

    // A value longer than the size asked for is not read.
    const std::string longer(STETHIX_DATA_FOLDER_MAX + 1, 'x');
    Store(longer.data(), static_cast<DWORD>(longer.size()));
    EXPECT_FALSE(registry.ReadString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, text,
                                     STETHIX_DATA_FOLDER_MAX, win::HKEY_LOCAL_MACHINE));

    BYTE buffer[16] = {};
    // Four characters and the literal's own zero make 5 bytes, well within the 16-byte buffer.
    Store("C:\\B", 5);
    ASSERT_TRUE(registry.ReadValue(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, buffer, sizeof buffer,
                                   win::HKEY_LOCAL_MACHINE));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "C:\\B");
}

}  // namespace
