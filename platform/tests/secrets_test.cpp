/*
 * Exercises the sealing of short secrets with a key file under the suite root, and the registry
 * helpers built on it. Sealed text goes out through SealSecret and back through UnsealSecret,
 * which yields no value when the text or the key does not fit. The tests share one key file and
 * remove it where they need a new key, so text sealed before a removal cannot be opened after it.
 */
#include "plat/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/registry.h"

namespace {

std::string KeyFile() { return plat::SuiteRoot() + "/secret.key"; }

// Reads the stored bytes without unsealing them. The buffer starts zeroed and one byte less than
// its size is offered, so the result is terminated even if the value was stored without a zero.
std::string RawValue(const char* key, const char* value) {
    char buffer[512] = {};
    win::DWORD size = sizeof buffer - 1, type = 0;
    win::HKEY h = nullptr;
    EXPECT_EQ(win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_READ, &h), win::ERROR_SUCCESS);
    EXPECT_EQ(win::RegQueryValueEx(h, value, nullptr, &type, reinterpret_cast<win::BYTE*>(buffer), &size),
              win::ERROR_SUCCESS);
    win::RegCloseKey(h);
    return buffer;
}

TEST(Secrets, SealedTextsHideTheSecretAndComeBackWhole) {
    // Eleven bytes: six with a broken UTF-8 sequence in the middle, a zero, then four letters. A C
    // string anywhere on the way would lose the last five.
    const std::string secret = std::string("pa\xE3\x81ss", 6) + std::string(1, '\0') + "word";
    const auto a = plat::SealSecret(secret);
    const auto b = plat::SealSecret(secret);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // a fresh nonce each time
    EXPECT_EQ(a->find("word"), std::string::npos);
    EXPECT_EQ(plat::UnsealSecret(*a), secret);
    EXPECT_EQ(plat::UnsealSecret(*b), secret);
    EXPECT_EQ(plat::UnsealSecret(*plat::SealSecret("")), "");

    struct stat st{};
    ASSERT_EQ(::stat(KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A value an earlier writer stored in the clear passes as it stands.
    EXPECT_EQ(plat::UnsealSecret("typed text"), "typed text");
}

TEST(Secrets, DamageAndForeignKeysAreNoticed) {
    const std::string sealed = *plat::SealSecret("1234");
    std::string flipped = sealed;
    // Picks whichever of A and B is not there already, so the text is sure to change.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    // Text that starts with the marker is not taken for clear text, even when nothing usable
    // follows it.
    for (const std::string& bad : {flipped, sealed.substr(0, 12), std::string("QSSEAL1:"), std::string("QSSEAL1:***")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(plat::UnsealSecret(bad));
    }

    // Another key (a new one after the old was lost) cannot open it.
    std::filesystem::remove(KeyFile());
    EXPECT_TRUE(plat::SealSecret("x"));
    EXPECT_FALSE(plat::UnsealSecret(sealed));

    // A key others may read is not used.
    ::chmod(KeyFile().c_str(), 0644);
    // The file's mode counts at the time of the call: sealing fails at 0644 and works again once
    // 0600 is restored.
    EXPECT_FALSE(plat::SealSecret("x"));
    ::chmod(KeyFile().c_str(), 0600);
    EXPECT_TRUE(plat::SealSecret("x"));
}

TEST(Secrets, RegistryValuesAreKeptSealed) {
    const char* key = "SOFTWARE\\Quen Software\\Pelk\\3.0\\DORWSSAP";
    // Storing does not create the registry key; the caller has to do that first.
    EXPECT_EQ(plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, key, "2", "s3cret"), win::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, key, "2"));

    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, key, &h), win::ERROR_SUCCESS);
    EXPECT_EQ(plat::StoreSecretValue(win::HKEY_LOCAL_MACHINE, key, "2", "s3cret"), win::ERROR_SUCCESS);
    EXPECT_EQ(RawValue(key, "2").find("s3cret"), std::string::npos);
    EXPECT_EQ(plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, key, "2"), "s3cret");

    const win::DWORD number = 7;
    // Replaces the sealed string under the same name with a number, which the reader must turn
    // down by its type.
    win::RegSetValueEx(h, "2", 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&number), sizeof number);
    EXPECT_FALSE(plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, key, "2"));
    win::RegCloseKey(h);
}

// Seals the first argument into the file named by the second; exit code 1 tells the parent that
// sealing failed.
QS_TEST_CHILD(seal) {
    const auto sealed = plat::SealSecret(argv[1]);
    if (!sealed) return 1;
    FILE* f = std::fopen(argv[2], "w");
    std::fputs(sealed->c_str(), f);
    std::fclose(f);
    return 0;
}

// Processes that find no key at the same time agree on one.
TEST(Secrets, ProcessesShareOneKey) {
    std::filesystem::remove(KeyFile());
    const std::string dir = qs::test::MakeTempDir("seal");
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) children.push_back(qs::test::SpawnChild("seal", {"s" + std::to_string(i), dir + "/" + std::to_string(i)}));
    // The files are read only after every child has ended, so they are complete. The parent then
    // opens all four with the one key on disk; had two children kept different keys, some text
    // would not open.
    for (pid_t pid : children) ASSERT_EQ(qs::test::WaitChild(pid, 30000), 0);
    for (int i = 0; i < 4; ++i) {
        std::string sealed;
        FILE* f = std::fopen((dir + "/" + std::to_string(i)).c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buffer[256] = {};
        sealed = std::fgets(buffer, sizeof buffer, f) ? buffer : "";
        std::fclose(f);
        EXPECT_EQ(plat::UnsealSecret(sealed), "s" + std::to_string(i));
    }
}

}  // namespace
