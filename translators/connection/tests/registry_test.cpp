/*
 * Checks the registry helpers for texts and numbers against one key under HKEY_LOCAL_MACHINE. Seed
 * writes raw values through the registry API, so reads are tested apart from the helpers' own
 * writes. The helpers return 0 on success and 1 on refusal, and a refused read must leave the
 * caller's default alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qstdask/regutil.h"

namespace {

constexpr const char* kKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\CMA";

// RegCreateKey opens the key or makes it when absent, which the write helpers refuse to do. A
// failed ASSERT leaves only this function; the calling test goes on.
void Seed(const char* name, win::DWORD type, const void* data, win::DWORD size) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, kKey, &k), 0);
    ASSERT_EQ(win::RegSetValueEx(k, name, 0, type, static_cast<const win::BYTE*>(data), size), 0);
    win::RegCloseKey(k);
}

void SeedText(const char* name, const char* text) {
    // The size counts the terminating zero, so "abcd" is stored as 5 bytes.
    Seed(name, win::REG_SZ, text, static_cast<win::DWORD>(std::strlen(text) + 1));
}

TEST(Registry, MissingKeysAndValuesKeepTheDefault) {
    // The first half needs the key to be absent, so nothing may be seeded before it.
    CString text = "IrDA";
    char buffer[8] = "COM4";
    win::DWORD number = 7;
    EXPECT_EQ(ReadRegString(kKey, "name", text, 260), 1);
    EXPECT_EQ(ReadRegString(kKey, "name", buffer, sizeof buffer), 1);
    EXPECT_EQ(ReadRegDword(kKey, "n", &number), 1);
    EXPECT_EQ(WriteRegString(kKey, "name", "x"), 1) << "the key is never created";
    EXPECT_EQ(WriteRegDword(kKey, "n", 1), 1);
    win::HKEY k = nullptr;
    EXPECT_NE(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kKey, 0, win::KEY_READ, &k), 0);

    // From here the key exists but the values asked for do not, and the defaults must survive that
    // too.
    SeedText("other", "v");
    EXPECT_EQ(ReadRegString(kKey, "name", text, 260), 1);
    EXPECT_EQ(ReadRegDword(kKey, "n", &number), 1);
    EXPECT_EQ(text, "IrDA");
    EXPECT_STREQ(buffer, "COM4");
    EXPECT_EQ(number, 7u);
}

TEST(Registry, TextsUpToTheirMaximumLength) {
    SeedText("four", "abcd");
    SeedText("empty", "");
    const char raw[4] = {'w', 'x', 'y', 'z'};
    Seed("raw", win::REG_BINARY, raw, sizeof raw);
    struct Case {
        const char* value;
        int max;
        int result;
        const char* text;
    } cases[] = {
        {"four", 5, 0, "abcd"},   // the maximum length in bytes, its zero included
        {"four", 4, 1, "old"},    // longer: refused, default kept
        {"four", 260, 0, "abcd"},
        {"empty", 260, 0, ""},    // read as empty stays empty
        {"raw", 4, 0, "wxyz"},    // no zero of its own: ends after the bytes read
        {"raw", 3, 1, "old"},
        {"raw", 0, 1, "old"},
    };
    // For a CString the maximum is compared with the stored bytes: "raw" has 4 and fits a maximum
    // of 4, while "four" needs 5 for its zero.
    for (const Case& c : cases) {
        CString text = "old";
        EXPECT_EQ(ReadRegString(kKey, c.value, text, c.max), c.result) << c.value << " " << c.max;
        EXPECT_EQ(text, c.text) << c.value << " " << c.max;
    }
    char buffer[5];
    // The filler ensures that the zero at index 4 was written by the read. A char buffer needs
    // room for that zero besides the 4 stored bytes, so size 4 is refused below.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ReadRegString(kKey, "raw", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "wxyz");
    char small[4] = "old";
    EXPECT_EQ(ReadRegString(kKey, "raw", small, sizeof small), 1) << "no room for the end";
    EXPECT_STREQ(small, "old");
}

TEST(Registry, WritesReadBack) {
    // Creates the key, without which both writes would return 1.
    SeedText("x", "");
    EXPECT_EQ(WriteRegString(kKey, "time", "always"), 0);
    EXPECT_EQ(WriteRegDword(kKey, "Cts", 0x12345678), 0);
    CString text;
    win::DWORD number = 0;
    EXPECT_EQ(ReadRegString(kKey, "time", text, 260), 0);
    EXPECT_EQ(text, "always");
    EXPECT_EQ(ReadRegDword(kKey, "Cts", &number), 0);
    EXPECT_EQ(number, 0x12345678u);
    win::DWORD type = 0, size = 0;
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kKey, 0, win::KEY_READ, &k), 0);
    // A null data pointer asks for type and size only: "always" is 6 characters plus its zero, 7
    // bytes.
    EXPECT_EQ(win::RegQueryValueEx(k, "time", nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, win::REG_SZ);
    EXPECT_EQ(size, 7u) << "stored with its zero";
    win::RegCloseKey(k);
    // Four bytes of a text are not a number.
    number = 9;
    EXPECT_EQ(ReadRegDword(kKey, "time", &number), 1);
    EXPECT_EQ(number, 9u);
}

}  // namespace
