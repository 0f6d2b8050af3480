/*
 * Exercises the registry calls of win/registry.h and the registry.db file under the suite root
 * that keeps their data. Tests typically create a key with MustCreate, write through Set, read
 * back through Get or SubKeys, and compare result codes as well as bytes. Where a test needs a
 * store apart from the current one, RootSwitch points QS_ROOT at another folder until the scope
 * ends. Two child programs add other processes: one pair races to fill a key after a go file
 * appears, and one rewrites a value until the parent kills it.
 */
#include "win/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"

using namespace win;

namespace {

// The explicit length keeps embedded and closing NULs, where a plain conversion from const char*
// would stop at the first one.
std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// Gives the bytes as they lie in memory. The size test spells 7 as 07 00 00 00, so it expects a
// little-endian host.
std::string DwordBytes(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

// A failure is recorded with EXPECT, which does not stop the test, and the caller then goes on
// with a null handle. On success the caller owns the key and has to close it.
HKEY MustCreate(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

// The stored size is data.size(), so a text has a closing NUL in the store only when the caller
// put one in data. The "Unterminated" value relies on this.
LONG Set(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

// Reads a value whole: type and bytes.
LONG Get(HKEY key, const char* name, DWORD& type, std::string& data) {
    // Asks for the size without a buffer, then reads into one of that size. If another process
    // changes the value in between, the second call's result code goes back to the caller.
    DWORD size = 0;
    if (const LONG rc = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size); rc != ERROR_SUCCESS) return rc;
    // For an empty value data() is still not null, so the second call is a real read and not
    // another size query.
    data.assign(size, '\0');
    const LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(size);
    return rc;
}

std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // Set afresh in each round, since the call takes the buffer size here and hands back the
        // name's length without its NUL.
        DWORD cch = sizeof name;
        const LONG rc = RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        // Without this an unexpected error would repeat for every index and the loop would never
        // end.
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(name, cch);
    }
    return names;
}

// Points the suite root at another folder for the life of the object.
class RootSwitch {
public:
    // The old value is copied before setenv replaces it, because the pointer from getenv need not
    // stay valid afterwards. QS_ROOT must already be set: a null pointer cannot initialise old_.
    explicit RootSwitch(const std::string& dir) : old_(std::getenv("QS_ROOT")) { setenv("QS_ROOT", dir.c_str(), 1); }
    // Runs on every way out of the scope, an early return from an ASSERT included, so later code
    // sees the former root again.
    ~RootSwitch() { setenv("QS_ROOT", old_.c_str(), 1); }

private:
    std::string old_;
};

}  // namespace

TEST(Registry, EveryValueTypeRoundTripsThroughTheStore) {
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
    };
    // The lengths count the closing NULs: "hello" is 6 bytes and the list "one", "two" is 4 + 4 +
    // 1 = 9. "Raw" starts with a NUL and has another inside, "Nothing" has no bytes at all, and
    // the empty name stands for the key's default value.
    const Case cases[] = {
        {"Text", REG_SZ, Bytes("hello\0", 6)},
        {"Expandable", REG_EXPAND_SZ, Bytes("%TEMP%\\x\0", 9)},
        {"Number", REG_DWORD, DwordBytes(0xFFFFFFFEu)},
        {"Raw", REG_BINARY, Bytes("\x00\xff\x10\x00\x7f", 5)},
        {"Nothing", REG_BINARY, ""},
        {"List", REG_MULTI_SZ, Bytes("one\0two\0\0", 9)},
        {"Untyped", REG_NONE, Bytes("\x01\x02", 2)},
        {"", REG_SZ, Bytes("default\0", 8)},
    };
    HKEY key = MustCreate(HKEY_CURRENT_USER, "Software\\RoundTrip");
    for (const auto& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Reads go through a new handle, so nothing kept with the closed one can supply the answers.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\RoundTrip", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const auto& c : cases) {
        // No row uses 99, so a type that the call left unset fails the comparison.
        DWORD type = 99;
        std::string data;
        EXPECT_EQ(Get(key, c.name, type, data), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }
    // The null name is the default value too.
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Get(key, nullptr, type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("default\0", 8));
    RegCloseKey(key);
}

TEST(Registry, QueryFollowsTheSizeProtocol) {
    HKEY key = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sizes");
    ASSERT_EQ(Set(key, "Text", REG_SZ, Bytes("abc\0", 4)), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Number", REG_DWORD, DwordBytes(7)), ERROR_SUCCESS);
    // These two are stored without their closing NULs, to see what a query adds on the way out.
    ASSERT_EQ(Set(key, "Unterminated", REG_SZ, "abc"), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "List", REG_MULTI_SZ, Bytes("a\0b", 3)), ERROR_SUCCESS);

    struct Case {
        const char* name;
        int bufferSize;  // -1: no buffer, the size is asked for
        LONG rc;
        DWORD size;
        std::string buffer;  // the first 8 bytes of the buffer afterwards
    };
    // A buffer that is too small gives ERROR_MORE_DATA, the full size needed, and no bytes
    // written. NULs added on reading are not counted: "List" holds 3 bytes and reports 3 whether
    // one NUL fits behind it (buffer 4) or two (buffer 8). For a value that does not exist, the
    // default one included, the size keeps the 8 passed in.
    const Case cases[] = {
        {"Text", -1, ERROR_SUCCESS, 4, "xxxxxxxx"},
        {"Text", 3, ERROR_MORE_DATA, 4, "xxxxxxxx"},
        {"Text", 4, ERROR_SUCCESS, 4, Bytes("abc\0xxxx", 8)},
        {"Number", 2, ERROR_MORE_DATA, 4, "xxxxxxxx"},
        {"Number", 8, ERROR_SUCCESS, 4, Bytes("\x07\0\0\0xxxx", 8)},
        // Terminated when the buffer has room, never written past it.
        {"Unterminated", 3, ERROR_SUCCESS, 3, "abcxxxxx"},
        {"Unterminated", 8, ERROR_SUCCESS, 3, Bytes("abc\0xxxx", 8)},
        {"List", 4, ERROR_SUCCESS, 3, Bytes("a\0b\0xxxx", 8)},
        {"List", 8, ERROR_SUCCESS, 3, Bytes("a\0b\0\0xxx", 8)},
        {"Missing", 8, ERROR_FILE_NOT_FOUND, 8, "xxxxxxxx"},
        {"", 8, ERROR_FILE_NOT_FOUND, 8, "xxxxxxxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.bufferSize));
        char buffer[8];
        // The filler shows which bytes the call touched, and so also that it wrote nothing on an
        // error.
        std::memset(buffer, 'x', sizeof buffer);
        DWORD size = c.bufferSize < 0 ? 0 : static_cast<DWORD>(c.bufferSize);
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueEx(key, c.name, nullptr, &type,
                                  c.bufferSize < 0 ? nullptr : reinterpret_cast<BYTE*>(buffer), &size),
                  c.rc);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::string(buffer, sizeof buffer), c.buffer);
    }

    BYTE byte = 0;
    // A buffer without a size is refused, as the call could not know how much fits.
    EXPECT_EQ(RegQueryValueEx(key, "Text", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
    // Null data is an error here because the size given is 4 and not 0.
    EXPECT_EQ(RegSetValueEx(key, "Text", 0, REG_SZ, nullptr, 4), ERROR_NOACCESS);
    RegCloseKey(key);
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirOwn) {
    DWORD disposition = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quen Software\\Mixed Case", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(Set(key, "Value", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    RegCloseKey(key);

    // Another case and one trailing backslash still lead to the same key, as the disposition
    // shows.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\QUEN SOFTWARE\\mixed case\\", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // Replaces the value's data but not the spelling of its name, which stays as first written.
    ASSERT_EQ(Set(key, "VALUE", REG_DWORD, DwordBytes(2)), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Get(key, "vAlUe", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, DwordBytes(2));
    char name[32];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumValue(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Value");
    cch = sizeof name;
    // Nothing at index 1: the second write did not add a value of its own.
    EXPECT_EQ(RegEnumValue(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\quen software", 0, KEY_READ, &parent), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(parent), std::vector<std::string>{"Mixed Case"});
    RegCloseKey(parent);

    // Names are data to the store, whatever they hold.
    const char* odd[] = {"it's; DROP TABLE keys; --", "%_\"*?", "C:\\Temp\\page folder", "\xfe\x80\x01"};
    // Quotes and semicolons in a key name must not reach the database as part of a statement.
    key = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd Names\\it's; DROP TABLE vals; --");
    for (const char* n : odd) ASSERT_EQ(Set(key, n, REG_SZ, Bytes(n, std::strlen(n) + 1)), ERROR_SUCCESS) << n;
    for (const char* n : odd) {
        EXPECT_EQ(Get(key, n, type, data), ERROR_SUCCESS) << n;
        EXPECT_EQ(data, Bytes(n, std::strlen(n) + 1));
    }
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd Names", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(key), std::vector<std::string>{"it's; DROP TABLE vals; --"});
    RegCloseKey(key);

    // The classes root is the machine's SOFTWARE\Classes.
    key = MustCreate(HKEY_CLASSES_ROOT, ".htm");
    ASSERT_EQ(Set(key, "", REG_SZ, Bytes("htmlfile\0", 9)), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\.HTM", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("htmlfile\0", 9));
    RegCloseKey(key);
}

TEST(Registry, EnumerationRunsToTheEnd) {
    HKEY key = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Listing");
    for (const char* sub : {"beta", "Alpha", "gamma"}) RegCloseKey(MustCreate(key, sub));
    // The keys were created as beta, Alpha, gamma; the list comes in order of name instead.
    EXPECT_EQ(SubKeys(key), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    char name[8];
    // The size for the short form counts the closing NUL: 5 characters and a NUL make 6.
    EXPECT_EQ(RegEnumKey(key, 0, name, 5), ERROR_MORE_DATA);  // "Alpha" needs 6
    EXPECT_EQ(RegEnumKey(key, 0, name, 6), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Alpha");
    EXPECT_EQ(RegEnumKey(key, 3, name, sizeof name), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(Set(key, "zText", REG_SZ, Bytes("long text\0", 10)), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "aNumber", REG_DWORD, DwordBytes(42)), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "mRaw", REG_BINARY, "\x01\x02"), ERROR_SUCCESS);

    // Values come in the order they were first set.
    struct Expected {
        const char* name;
        DWORD type;
        std::string data;
    };
    const Expected expected[] = {{"zText", REG_SZ, Bytes("long text\0", 10)},
                                 {"aNumber", REG_DWORD, DwordBytes(42)},
                                 {"mRaw", REG_BINARY, "\x01\x02"}};
    DWORD index = 0;
    for (;; ++index) {
        char valueName[16];
        // Both sizes are read and overwritten by the call, so they are declared inside the loop to
        // start from the full buffers each time.
        DWORD cch = sizeof valueName, type = 0;
        BYTE data[16];
        DWORD size = sizeof data;
        const LONG rc = RegEnumValue(key, index, valueName, &cch, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        // Has to come before expected[index] is used: with a fourth value the lines below would
        // read past the array.
        ASSERT_LT(index, 3u);
        EXPECT_EQ(std::string(valueName, cch), expected[index].name);
        EXPECT_EQ(type, expected[index].type);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), expected[index].data);
    }
    // The loop also ends correctly when too few values come, so the count is checked on its own.
    EXPECT_EQ(index, 3u);

    // Short buffers: the name, then the data.
    char valueName[16];
    DWORD cch = 5;  // "zText" needs 6
    EXPECT_EQ(RegEnumValue(key, 0, valueName, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    BYTE data[4];
    DWORD size = sizeof data;
    cch = sizeof valueName;
    // The name fits this time and the data does not: 4 bytes for 10. The size then tells how many
    // are needed.
    EXPECT_EQ(RegEnumValue(key, 0, valueName, &cch, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);

    // Opens the "gamma" made above, which has neither subkeys nor values, so index 0 is already
    // past the end.
    HKEY empty = MustCreate(key, "gamma");
    EXPECT_EQ(RegEnumKey(empty, 0, name, sizeof name), ERROR_NO_MORE_ITEMS);
    cch = sizeof valueName;
    EXPECT_EQ(RegEnumValue(empty, 0, valueName, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(empty);
    RegCloseKey(key);
}

// The steps build on each other: a refused delete must leave the tree whole, then the child goes
// while a handle to it is open, and only then can the parent go.
TEST(Registry, DeleteKeyRefusesSubKeysAndOpenHandlesSeeTheDeletion) {
    HKEY parent = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed");
    HKEY child = MustCreate(parent, "Child");
    ASSERT_EQ(Set(child, "v", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SubKeys(parent), std::vector<std::string>{"Child"});
    EXPECT_EQ(RegDeleteKey(parent, "Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(child, "missing"), ERROR_FILE_NOT_FOUND);
    // The key behind HKEY_CLASSES_ROOT cannot be deleted, and neither can a root itself, which is
    // what the empty path names.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);

    // Found in spite of its lower case, and deleted although the child handle is still open.
    ASSERT_EQ(RegDeleteKey(parent, "child"), ERROR_SUCCESS);
    // Every use of the old handle now fails the same way; closing it works.
    DWORD size = 0;
    char name[16];
    DWORD cch = sizeof name;
    HKEY sub = nullptr;
    EXPECT_EQ(RegQueryValueEx(child, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(Set(child, "v", REG_DWORD, DwordBytes(2)), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValue(child, "v"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValue(child, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKey(child, 0, name, sizeof name), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyEx(child, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
    // Even an empty path, which names the handle's own key, does not open a deleted key again.
    EXPECT_EQ(RegOpenKeyEx(child, "", 0, KEY_READ, &sub), ERROR_KEY_DELETED);

    // A new key of the same name is another key, without the old values.
    HKEY again = MustCreate(parent, "Child");
    EXPECT_EQ(RegQueryValueEx(again, "v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // The old handle belongs to the key that was deleted and not to its path, so a new key at the
    // same path does not bring it back to life.
    EXPECT_EQ(RegQueryValueEx(child, "v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
    RegCloseKey(again);

    EXPECT_EQ(RegDeleteKey(parent, "Child"), ERROR_SUCCESS);
    RegCloseKey(parent);
    // Refused at the start of the test, and accepted now that the last subkey is gone.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, HandlesAccessAndPaths) {
    HKEY closed = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Handles");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // Three kinds of bad handle: one that was valid and is closed, null, and a number that no call
    // returned. They must fail alike, with the handle checked before anything else about the call.
    for (HKEY bad : {closed, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x1234567)}) {
        HKEY out = nullptr;
        char name[8];
        DWORD n = sizeof name;
        EXPECT_EQ(RegOpenKeyEx(bad, "x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKey(bad, "x", &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueEx(bad, "x", nullptr, nullptr, nullptr, &n), ERROR_INVALID_HANDLE);
        EXPECT_EQ(Set(bad, "x", REG_SZ, ""), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValue(bad, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKey(bad, "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKey(bad, 0, name, sizeof name), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValue(bad, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        // For the closed handle this is a second close, which must be reported and not pass
        // quietly.
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    }
    // Closing a root succeeds but has no lasting effect: the calls below go on using it.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

    // Rights of the handle decide what it may do.
    HKEY writer = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Handles", KEY_WRITE);
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Handles", 0, KEY_READ, &reader), ERROR_SUCCESS);
    // Puts the value in place first, so the refusals that follow come from the reader's rights and
    // not from a missing value.
    EXPECT_EQ(Set(writer, "v", REG_DWORD, DwordBytes(5)), ERROR_SUCCESS);
    EXPECT_EQ(Set(reader, "v", REG_DWORD, DwordBytes(6)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(reader, "v"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(reader, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(writer, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueEx(reader, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);

    // The short forms hand back the key itself for an empty path.
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKey(reader, "", &same), ERROR_SUCCESS);
    // No second handle is opened here, so reader and writer are each closed once below and same is
    // not closed.
    EXPECT_EQ(same, reader);
    EXPECT_EQ(RegCreateKey(writer, nullptr, &same), ERROR_SUCCESS);
    EXPECT_EQ(same, writer);
    RegCloseKey(reader);
    RegCloseKey(writer);

    struct PathCase {
        const char* path;
        LONG rc;
    };
    // One trailing backslash is accepted. A leading or a doubled one is a malformed path, reported
    // differently from a well-formed path to a key that does not exist.
    const PathCase paths[] = {{"SOFTWARE\\Handles", ERROR_SUCCESS},
                              {"SOFTWARE\\Handles\\", ERROR_SUCCESS},
                              {"SOFTWARE\\Nowhere", ERROR_FILE_NOT_FOUND},
                              {"\\SOFTWARE\\Handles", ERROR_BAD_PATHNAME},
                              {"SOFTWARE\\\\Handles", ERROR_BAD_PATHNAME}};
    for (const auto& p : paths) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, p.path, 0, KEY_READ, &key), p.rc) << p.path;
        if (key) RegCloseKey(key);
    }

    struct stat st;
    ASSERT_EQ(stat((plat::SuiteRoot() + "/registry.db").c_str(), &st), 0);
    // Only the owner may read or write the store file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Key paths split at characters of the active code page: in 932 a second
// byte 0x5C belongs to its character.
TEST(Registry, DoubleByteKeyNamesStayWhole) {
    // Set before any key is made, because the active code page decides where a path is split.
    plat::SetMachineSetting("CodePage", "932");
    // Split byte by byte, this name would break at its 5C into a lone 83 and the remaining bytes.
    const std::string soft = "\x83\x5C\x83\x74\x83\x67";  // "soft" in katakana, its first second byte 0x5C
    const std::string table = "\x95\x5C";                      // a kanji ending in 0x5C
    HKEY parent = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\DoubleByte");
    HKEY key = MustCreate(parent, soft.c_str());
    RegCloseKey(key);
    // The bytes are 95 5C 5C and then "sub": the first 5C completes the kanji and only the second
    // separates. Creating the path makes the key for the kanji too.
    key = MustCreate(parent, (table + "\\sub").c_str());
    RegCloseKey(key);
    std::set<std::string> names;
    char name[64];
    for (DWORD i = 0; RegEnumKey(parent, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.insert(name);
    // "sub" is absent because it lies below the kanji's key. A wrong split would show here as
    // extra or shortened names.
    EXPECT_EQ(names, (std::set<std::string>{soft, table}));
    for (const std::string& path : {table + "\\sub", table + "\\", soft}) {
        key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(parent, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        if (key) RegCloseKey(key);
    }
    RegCloseKey(parent);
    // There is no fixture to undo the override. The test uses only EXPECT checks, so a failed one
    // does not skip this line.
    plat::ClearMachineSettingOverrides();
}

// In 932 a name is compared character by character: the second byte of a
// double-byte character is never folded, though it may read as a letter
// ("\x83\x41" and "\x83\x61" are two katakana, not one in two cases).
TEST(Registry, DoubleByteNamesCompareByCharacter) {
    const std::string dir = qs::test::OutputDir() + "/registry_932_names";
    // Emptied first, because the creations below must report new keys even when an earlier run
    // left its store behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    RootSwitch root(dir);
    plat::SetMachineSetting("CodePage", "932");
    const std::string a = "\x83\x41", small = "\x83\x61", so = "\x83\x5C";  // ア, ャ, ソ
    HKEY parent = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Katakana");
    // If second bytes were folded, 83 41 and 83 61 would be one name, and the third creation would
    // report an existing key.
    for (const std::string& name : {so, a, small}) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        // The added "x" is a single-byte letter, looked up later as "X" to show that ordinary case
        // folding still works beside the double-byte rule.
        ASSERT_EQ(RegCreateKeyEx(parent, (name + "x").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY)) << name;
        EXPECT_EQ(Set(key, "Name", REG_SZ, Bytes(name.c_str(), name.size() + 1)), ERROR_SUCCESS);
        RegCloseKey(key);
        // The same three names are used for values of the parent, since value names must follow
        // the same rule as key names.
        EXPECT_EQ(Set(parent, name.c_str(), REG_SZ, Bytes(name.c_str(), name.size() + 1)), ERROR_SUCCESS);
    }
    EXPECT_EQ(SubKeys(parent).size(), 3u);
    DWORD type = 0;
    std::string data;
    for (const std::string& name : {so, a, small}) {
        // Single-byte letters still ignore their case.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(parent, (name + "X").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << name;
        EXPECT_EQ(Get(key, "NAME", type, data), ERROR_SUCCESS);
        // The data repeats the name it was stored under, so opening the wrong one of the two
        // look-alike keys would be noticed.
        EXPECT_EQ(data, Bytes(name.c_str(), name.size() + 1));
        RegCloseKey(key);
        EXPECT_EQ(Get(parent, name.c_str(), type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, Bytes(name.c_str(), name.size() + 1));
    }
    RegCloseKey(parent);

    // 1252 cannot tell two of these names apart: the store keeps comparing
    // as 932 did, and both keys are still found (a path with ソ's second
    // byte, a backslash in 1252, names another key there).
    plat::ClearMachineSettingOverrides();
    parent = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\katakana", 0, KEY_READ, &parent), ERROR_SUCCESS);
    // Both lookups still use "X" for the stored "x", so folding of single-byte letters is checked
    // under the new code page too.
    for (const std::string& name : {a, small}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(parent, (name + "X").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << name;
        EXPECT_EQ(Get(key, "Name", type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, Bytes(name.c_str(), name.size() + 1));
        RegCloseKey(key);
    }
    RegCloseKey(parent);
}

namespace {
// Used by the child and by the parent's test, which must agree on the key and on the number of
// values.
constexpr char kSharedKey[] = "SOFTWARE\\Quen Software\\Shared";
constexpr DWORD kValuesPerWriter = 200;
}  // namespace

// Waits for the go file, then creates the shared key and writes its values.
// Exit status: 10 when it created the key, 11 when it found it, else a fault.
QS_TEST_CHILD(registry_writer) {
    if (argc < 3) return 1;
    const std::string prefix = argv[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both children wait on the same file, so their creations start close together and really
    // compete. After 60 seconds without it the child gives up with status 2.
    while (access(argv[2], F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSharedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
        ERROR_SUCCESS)
        return 3;
    for (DWORD i = 0; i < kValuesPerWriter; ++i) {
        const std::string name = prefix + std::to_string(i);
        // The value stored is the index in the name, which lets the parent check every value by
        // itself.
        if (RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i) !=
            ERROR_SUCCESS)
            return 4;
    }
    RegCloseKey(key);
    return disposition == REG_CREATED_NEW_KEY ? 10 : 11;
}

TEST(Registry, TwoProcessesWritingOneKeyLoseNothing) {
    // The folder is new and the file in it is not made yet, so a child that starts early has to
    // wait.
    const std::string go = qs::test::MakeTempDir("go") + "/go";
    const pid_t a = qs::test::SpawnChild("registry_writer", {"a", go});
    const pid_t b = qs::test::SpawnChild("registry_writer", {"b", go});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Creating the file releases both children, and is done only after both were started.
    std::ofstream(go).put('1');
    const int statusA = qs::test::WaitChild(a, 120000);
    const int statusB = qs::test::WaitChild(b, 120000);
    // Exactly one of them created the key.
    EXPECT_EQ(std::multiset<int>({statusA, statusB}), std::multiset<int>({10, 11}));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSharedKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    for (const char* prefix : {"a", "b"}) {
        for (DWORD i = 0; i < kValuesPerWriter; ++i) {
            const std::string name = prefix + std::to_string(i);
            // Starts at a number that no writer stores, so a read that left it alone cannot pass
            // as a match.
            DWORD value = 0xFFFFFFFF, size = sizeof value;
            ASSERT_EQ(RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, i) << name;
        }
    }
    char name[16];
    DWORD cch = sizeof name;
    // The two writers made 2 * 200 = 400 values, at indexes 0 to 399. Index 400 must be past the
    // end, or something was stored twice.
    EXPECT_EQ(RegEnumValue(key, 2 * kValuesPerWriter, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

namespace {
constexpr char kTornKey[] = "SOFTWARE\\Quen Software\\Torn";
// A large value makes each write take longer, which raises the chance that the kill lands inside
// one.
constexpr size_t kTornSize = 256 * 1024;
}  // namespace

// Rewrites one large value with alternating contents until it is killed.
QS_TEST_CHILD(registry_rewriter) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kTornKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 1;
    for (unsigned i = 0;; ++i) {
        // Each version consists of a single letter, so a mixture of two versions can be told from
        // either whole one.
        const std::string data(kTornSize, i % 2 ? 'b' : 'a');
        // The loop has no other way out than a failed write or the kill.
        if (Set(key, "Big", REG_BINARY, data) != ERROR_SUCCESS) return 2;
    }
}

TEST(Registry, AWriterKilledMidWayLeavesWholeValues) {
    const pid_t pid = qs::test::SpawnChild("registry_rewriter");
    ASSERT_GT(pid, 0);
    // Let it write a few times, then kill it wherever it is.
    HKEY key = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    DWORD size = 0;
    // Polls until the value exists. The query runs only if the key could be opened, and after the
    // loop the key stays open for the read below.
    while (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTornKey, 0, KEY_READ, &key) != ERROR_SUCCESS ||
           RegQueryValueEx(key, "Big", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        // The key may exist before its value does. It is closed here before the next try, which
        // would otherwise overwrite the handle and leak it.
        if (key) RegCloseKey(key);
        key = nullptr;
        // A child that never gets to write makes the test fail after 60 seconds instead of hanging
        // it.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer never wrote";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    // 128 + 9 = 137 stands for death by the signal. A 1 or 2 would mean that the child had stopped
    // by itself on an error, and nothing would have been interrupted.
    EXPECT_EQ(qs::test::WaitChild(pid, 60000), 128 + SIGKILL);

    DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key, "Big", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), kTornSize);
    // Either version is right, as the kill may fall before or after a write is complete; a blend
    // of both is not.
    EXPECT_TRUE(data == std::string(kTornSize, 'a') || data == std::string(kTornSize, 'b')) << "a torn value";
    // The store takes writes after the writer's death.
    RegCloseKey(key);
    // A lock or a half-finished change left by the dead process would make this open or the write
    // after it fail.
    key = MustCreate(HKEY_LOCAL_MACHINE, kTornKey);
    EXPECT_EQ(Set(key, "Big", REG_BINARY, "after"), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Tries three kinds of bad file: a store with its later part overwritten, plain text, and a sound
// SQLite database with a different table layout. Each must give ERROR_BADDB and keep its bytes.
TEST(Registry, AnUnusableStoreFileGivesAClearErrorAndIsLeftAlone) {
    // A real store, damaged after its last writer closed it.
    const std::string damagedDir = qs::test::MakeTempDir("damaged");
    {
        RootSwitch root(damagedDir);
        HKEY key = MustCreate(HKEY_LOCAL_MACHINE, "SOFTWARE\\Victim");
        // 50 values of 200 bytes are about 10,000 bytes, enough to make the file longer than the
        // 4096 bytes that are kept below.
        for (int i = 0; i < 50; ++i) Set(key, ("v" + std::to_string(i)).c_str(), REG_SZ, std::string(200, 'q'));
        RegCloseKey(key);
    }
    HKEY probe = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &probe), ERROR_SUCCESS);  // closes it
    RegCloseKey(probe);
    {
        const std::string path = damagedDir + "/registry.db";
        // SQLite removes its write-ahead log when the last connection closes cleanly. A log still
        // there could hold good copies of the pages about to be overwritten.
        ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
        const auto size = std::filesystem::file_size(path);
        ASSERT_GT(size, 4096u);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // The first 4096 bytes stay intact, the SQLite file header among them, so the file still
        // looks like a database when it is opened and the damage lies further in.
        f.seekp(4096);
        f << std::string(size - 4096, '\xA5');
    }

    const std::string garbageDir = qs::test::MakeTempDir("garbage");
    {
        std::ofstream(garbageDir + "/registry.db") << std::string(3000, 'G') << "not a registry\n";
    }
    const std::string foreignDir = qs::test::MakeTempDir("foreign");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((foreignDir + "/registry.db").c_str(), &db), SQLITE_OK);
        // The table shares the name "keys" but has a column of its own, so finding a table of that
        // name is not enough to accept the file.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE keys(anything); INSERT INTO keys VALUES(1)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    for (const auto& dir : {damagedDir, garbageDir, foreignDir}) {
        SCOPED_TRACE(dir);
        const std::string path = dir + "/registry.db";
        std::ifstream before(path, std::ios::binary);
        // Taken before the store is opened from this folder, to be compared with the file after
        // the failed calls.
        const std::string contents((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
        {
            RootSwitch root(dir);
            HKEY key = nullptr;
            EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
            // A create must fail as well, and must not repair or replace the file to get its key.
            EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                     nullptr),
                      ERROR_BADDB);
            EXPECT_EQ(key, nullptr);
            EXPECT_FALSE(SystemErrorText(ERROR_BADDB).empty());
        }
        std::ifstream after(path, std::ios::binary);
        // Compares inside EXPECT_TRUE, so a failure prints the short message and not the binary
        // contents of both files.
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()) == contents)
            << "the file was changed";
    }

    // Back in the test's own root everything works again.
    HKEY key = MustCreate(HKEY_CURRENT_USER, "Software\\AfterTheDamage");
    EXPECT_EQ(Set(key, "ok", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(Registry, FollowsTheSuiteRoot) {
    // Opened in the first root and kept across the switch, to be tried as a handle in a root it
    // does not belong to.
    HKEY old = MustCreate(HKEY_CURRENT_USER, "Software\\Elsewhere");
    {
        RootSwitch root(qs::test::MakeTempDir("fresh"));
        // A fresh root holds an empty registry, and handles of the other
        // root's store mean nothing in it.
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Elsewhere", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        char name[8];
        EXPECT_EQ(RegEnumKey(HKEY_CURRENT_USER, 0, name, sizeof name), ERROR_NO_MORE_ITEMS);
        EXPECT_EQ(Set(old, "v", REG_SZ, ""), ERROR_INVALID_HANDLE);
    }
    // Back in its own root the handle is known again, so the switch neither closed it nor lost it.
    EXPECT_EQ(RegCloseKey(old), ERROR_SUCCESS);
}
