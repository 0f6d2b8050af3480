// Registry helpers against the registry store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "support/util_test.h"
#include "win/errors.h"

namespace {

using win::HKEY_CURRENT_USER;
using win::HKEY_LOCAL_MACHINE;

constexpr const char* kKey = "Software\\Quen\\Test";

// Gives each test a fresh key under the current user and removes it afterwards with all that was
// created below it. The tests can therefore reuse value names without seeing each other's data.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        win::HKEY key;
        ASSERT_EQ(win::RegCreateKey(HKEY_CURRENT_USER, kKey, &key), 0);
        // The helpers under test take a path and open the key themselves, so no handle is kept.
        win::RegCloseKey(key);
        // Starts from 0 so that an error code seen in a test comes from that test's own calls.
        SetLastQuenError(0);
    }
    void TearDown() override { DeleteTree(kKey); }
    // Deletes the sub-keys first, because a key that still has some may be refused. A path that
    // can't be opened is passed over, so calling this for a key already gone does no harm. For
    // kKey with Child\Grandchild the order is Grandchild, Child, then kKey.
    static void DeleteTree(const std::string& path) {
        win::HKEY key;
        if (win::RegOpenKey(HKEY_CURRENT_USER, path.c_str(), &key) != 0) return;
        char name[256];
        while (win::RegEnumKey(key, 0, name, sizeof name) == 0) DeleteTree(path + "\\" + name);
        // The handle is closed before the key is deleted by its path.
        win::RegCloseKey(key);
        win::RegDeleteKey(HKEY_CURRENT_USER, path.c_str());
    }
    // Writes the bytes and the type exactly as given, including data a store helper would not
    // produce, such as text without its zero or a number of the wrong size. The length comes from
    // the string object, so zero bytes inside count. The key must already exist.
    static void Raw(const char* value, win::DWORD type, const std::string& data) {
        win::HKEY key;
        ASSERT_EQ(win::RegOpenKey(HKEY_CURRENT_USER, kKey, &key), 0);
        ASSERT_EQ(win::RegSetValueEx(key, value, 0, type, reinterpret_cast<const win::BYTE*>(data.data()),
                                     static_cast<win::DWORD>(data.size())),
                  0);
        win::RegCloseKey(key);
    }
};

TEST_F(Registry, TextsRoundTripAndAreAlwaysTerminated) {
    ASSERT_EQ(StoreStrInRegistry(kKey, "Name", "value", HKEY_CURRENT_USER), RRET_SUCCESS);
    char buffer[16];
    // The value was stored as "Name": value names are found whatever their case.
    EXPECT_EQ(ReadStrFromRegistry(kKey, "name", buffer, sizeof buffer, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_STREQ(buffer, "value");
    CString text;
    // The limit counts the terminator: "value" needs 5 + 1 = 6, and the same read with 5 is
    // refused further down.
    EXPECT_EQ(ReadStrFromRegistry(kKey, "Name", text, 6, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(std::string(text), "value");

    // Too long for the buffer with its terminator: refused, buffer untouched.
    char small[5] = "old";
    EXPECT_EQ(ReadStrFromRegistry(kKey, "Name", small, sizeof small, HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_READ);
    EXPECT_STREQ(small, "old");
    text = "default";
    EXPECT_EQ(ReadStrFromRegistry(kKey, "Name", text, 5, HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(std::string(text), "default");

    // Data without a zero: terminated when there is room, refused when not.
    Raw("Bytes", win::REG_BINARY, "abcd");
    char exact[4] = {'x', 'x', 'x', 'x'};
    // Four bytes without a zero would fill the buffer and leave no room for a terminator, so the
    // read fails instead of returning an open-ended text.
    EXPECT_EQ(ReadStrFromRegistry(kKey, "Bytes", exact, sizeof exact, HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(std::string(exact, 4), "xxxx");
    char room[8];
    // The fill shows that the reader wrote the zero after "abcd" itself; a zeroed buffer would
    // hide a missing one.
    std::fill(std::begin(room), std::end(room), 'x');
    EXPECT_EQ(ReadStrFromRegistry(kKey, "Bytes", room, sizeof room, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_STREQ(room, "abcd");

    // The default value.
    ASSERT_EQ(StoreStrInRegistry(kKey, "", "dflt", HKEY_CURRENT_USER), RRET_SUCCESS);
    // A null name and an empty name both mean the key's default value.
    EXPECT_EQ(ReadStrFromRegistry(kKey, nullptr, text, 260, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(std::string(text), "dflt");
}

TEST_F(Registry, NumbersAreExactlyFourBytes) {
    ASSERT_EQ(StoreDWordInRegistry(kKey, "Count", 0x12345678, HKEY_CURRENT_USER), RRET_SUCCESS);
    win::DWORD number = 0;
    EXPECT_EQ(ReadDWordFromRegistry(kKey, "Count", number, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(number, 0x12345678u);

    struct Case {
        const char* value;
        const char* why;
    };
    // The explicit length keeps the zero byte, so the value is two bytes long, not the four a
    // number needs.
    Raw("Short", win::REG_SZ, std::string("1\0", 2));
    for (const Case& c : {Case{"Missing", "missing"}, Case{"Short", "two-byte text"}}) {
        // A marker no case stores, which shows that a failed read leaves the caller's number
        // alone.
        number = 0xDEADBEEF;
        // Reset in each round, or the second case could pass on the error left by the first.
        SetLastQuenError(0);
        EXPECT_EQ(ReadDWordFromRegistry(kKey, c.value, number, HKEY_CURRENT_USER), RRET_FAILURE) << c.why;
        EXPECT_EQ(GetLastQuenError(), QERR_REG_READ) << c.why;
        EXPECT_EQ(number, 0xDEADBEEFu) << c.why;
    }
    // Four bytes of another type are read as they are.
    Raw("Four", win::REG_BINARY, std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(ReadDWordFromRegistry(kKey, "Four", number, HKEY_CURRENT_USER), RRET_SUCCESS);
    // The bytes are taken in memory order, lowest first: 01 02 03 04 becomes 0x04030201.
    EXPECT_EQ(number, 0x04030201u);
}

TEST_F(Registry, BinaryValues) {
    // The zero bytes at the start and the end show that the length is stored with the data and not
    // found by looking for a zero.
    const win::BYTE data[5] = {0, 1, 2, 0xFF, 0};
    ASSERT_EQ(StoreBinInRegistry(kKey, "Blob", data, sizeof data, HKEY_CURRENT_USER), RRET_SUCCESS);
    win::BYTE read[8] = {};
    // The size goes in as the room in the buffer, 8, and comes back as the number of bytes read,
    // 5.
    win::DWORD size = sizeof read;
    EXPECT_EQ(ReadBinFromRegistry(kKey, "Blob", read, size, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::vector<win::BYTE>(read, read + 5), std::vector<win::BYTE>(data, data + 5));

    win::BYTE small[4] = {9, 9, 9, 9};
    size = sizeof small;
    EXPECT_EQ(ReadBinFromRegistry(kKey, "Blob", small, size, HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_READ);
    // On a refusal the size stays at the caller's 4. It does not report the 5 bytes that would
    // have been needed.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(small[0], 9);
}

TEST_F(Registry, ExistenceChecks) {
    Raw("Text100", win::REG_SZ, std::string(99, 'a') + '\0');
    Raw("Bin4", win::REG_BINARY, "abcd");
    Raw("Bin80", win::REG_BINARY, std::string(80, 'b'));
    Raw("Bin81", win::REG_BINARY, std::string(81, 'b'));
    struct Case {
        const char* value;
        RFIELDTYPE type;
        int want;
    };
    // A value counts as existing only if it fits the field type asked for. Binary data may have up
    // to 80 bytes, so 81 fail, and a text of 99 characters plus its zero fails as well. The stored
    // type is not what decides: the four bytes of Bin4 are REG_BINARY and still pass as an integer
    // and as a string, though not as a double.
    const Case cases[] = {
        {"Text100", RFT_STRING, win::FALSE}, {"Bin4", RFT_INTEGER, win::TRUE},  {"Bin4", RFT_STRING, win::TRUE},
        {"Bin80", RFT_BINARY, win::TRUE},    {"Bin81", RFT_BINARY, win::FALSE}, {"Bin4", RFT_DOUBLE, win::FALSE},
        {"Missing", RFT_STRING, win::FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValueExist(kKey, c.value, c.type, HKEY_CURRENT_USER), c.want) << c.value << " " << c.type;
    }
    EXPECT_EQ(IsValueExist("Software\\Nowhere", "Bin4", RFT_BINARY, HKEY_CURRENT_USER), win::FALSE);
    EXPECT_EQ(IsKeyExist(kKey, HKEY_CURRENT_USER), win::TRUE);
    EXPECT_EQ(IsKeyExist(kKey, HKEY_LOCAL_MACHINE), win::FALSE);
    EXPECT_EQ(GetLastQuenError(), 0u);  // the checks record nothing
}

TEST_F(Registry, KeysAreCreatedAndDeleted) {
    const std::string child = std::string(kKey) + "\\Child";
    // Storing a value does not create its key; CreateKey has to come first.
    EXPECT_EQ(StoreStrInRegistry(child.c_str(), "v", "x", HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_OPEN);
    EXPECT_EQ(CreateKey(kKey, "Child", HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(StoreStrInRegistry(child.c_str(), "v", "x", HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(CreateKey(kKey, "Child", HKEY_CURRENT_USER), RRET_SUCCESS);  // exists: opened
    // Only the last level is created: the parent must be there already, or the call fails on
    // opening it.
    EXPECT_EQ(CreateKey("Software\\Nowhere", "Child", HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_OPEN);

    // A key with sub-keys is refused.
    ASSERT_EQ(CreateKey(child.c_str(), "Grandchild", HKEY_CURRENT_USER), RRET_SUCCESS);
    // The code is still QERR_REG_OPEN from the call above, so it is cleared before the delete
    // error is checked.
    SetLastQuenError(0);
    EXPECT_EQ(DeleteKey(kKey, "Child", HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_DELETE);
    // Deleting works from the bottom up: once Grandchild is gone, Child has no sub-keys and can go
    // too.
    EXPECT_EQ(DeleteKey(child.c_str(), "Grandchild", HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(DeleteKey(kKey, "Child", HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(IsKeyExist(child.c_str(), HKEY_CURRENT_USER), win::FALSE);
    EXPECT_EQ(DeleteKey(kKey, "Child", HKEY_CURRENT_USER), RRET_FAILURE);
}

TEST_F(Registry, FailuresAreTracedWithTheSystemText) {
    qsutil_test::TraceCapture trace;
    EXPECT_EQ(DeleteValue(kKey, "Missing", HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_DELETE);
    EXPECT_EQ(DeleteValue("Software\\Nowhere", "v", HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_OPEN);
    const std::string text = trace.Text();
    // A failed delete leaves two trace lines, one with the value and its key and one with the
    // system's own text and number. A key that can't be opened is traced as an open error instead.
    EXPECT_NE(text.find("DeleteValue : Error in deleting value 'Missing' in key 'Software\\Quen\\Test'\r\n"),
              std::string::npos)
        << text;
    // The expected text is asked of the system layer, so the check doesn't depend on its wording.
    EXPECT_NE(text.find("DeleteValue : System error message - " + win::SystemErrorText(win::ERROR_FILE_NOT_FOUND) +
                        ", error code: 2\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("DeleteValue : Registry open error in key 'Software\\Nowhere'\r\n"), std::string::npos);

    Raw("Gone", win::REG_SZ, std::string("x\0", 2));
    EXPECT_EQ(DeleteValue(kKey, "gone", HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(IsValueExist(kKey, "Gone", RFT_STRING, HKEY_CURRENT_USER), win::FALSE);
}

// Copies the array into a vector so that a whole listing can be compared, order included, in one
// check.
std::vector<std::string> Items(const CStringArray& a) {
    std::vector<std::string> v;
    for (int i = 0; i < a.GetSize(); ++i) v.emplace_back(a[i]);
    return v;
}

TEST_F(Registry, ListingsTakeTheirTypeAndSkipWhatDoesNotFit) {
    using V = std::vector<std::string>;
    CreateKey(kKey, "Child", HKEY_CURRENT_USER);
    CreateKey(kKey, "Other", HKEY_CURRENT_USER);
    CreateKey(kKey, std::string(20, 'k').c_str(), HKEY_CURRENT_USER);
    StoreStrInRegistry(kKey, "Text", "hello", HKEY_CURRENT_USER);
    StoreStrInRegistry(kKey, "LongText", std::string(40, 't').c_str(), HKEY_CURRENT_USER);
    StoreDWordInRegistry(kKey, "Number", 7, HKEY_CURRENT_USER);
    Raw("Bytes", win::REG_BINARY, "abcd");

    CStringArray names, texts;
    names.Add("old");
    // The 16 leaves out the key of 20 letters without failing the listing, and "old" is gone
    // because the array is emptied first.
    EXPECT_EQ(EnumKeysFromRegistry(kKey, names, 16, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(Items(names), (V{"Child", "Other"}));

    // LongText has a name that fits but 40 characters of data, which do not, so the pair is left
    // out of both arrays. This keeps names and texts at matching indexes.
    EXPECT_EQ(EnumStrValuesFromRegistry(kKey, names, texts, 16, 16, HKEY_CURRENT_USER), RRET_SUCCESS);
    EXPECT_EQ(Items(names), (V{"Text"}));
    EXPECT_EQ(Items(texts), (V{"hello"}));

    CUIntArray numbers;
    EXPECT_EQ(EnumDWordValuesFromRegistry(kKey, names, numbers, 16, HKEY_CURRENT_USER), RRET_SUCCESS);
    // Bytes also holds four bytes, but the listing goes by the stored type and leaves it out,
    // whereas ReadDWordFromRegistry accepts such a value.
    EXPECT_EQ(Items(names), (V{"Number"}));
    ASSERT_EQ(numbers.GetSize(), 1);
    EXPECT_EQ(numbers[0], 7u);

    SetLastQuenError(0);
    EXPECT_EQ(EnumKeysFromRegistry("Software\\Nowhere", names, 16, HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_OPEN);
    // The array still held "Number" from the listing before, so it is emptied even when the key
    // can't be opened.
    EXPECT_EQ(names.GetSize(), 0);
    EXPECT_EQ(EnumStrValuesFromRegistry("Software\\Nowhere", names, texts, 16, 16, HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(EnumDWordValuesFromRegistry("Software\\Nowhere", names, numbers, 16, HKEY_CURRENT_USER), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_REG_OPEN);
}

}  // namespace
