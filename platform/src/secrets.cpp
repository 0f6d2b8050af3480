/*
 * Encrypts strings with libsodium's secretbox and keeps them as printable text, on request in a
 * registry value. SealSecret and UnsealSecret both get their key from GetKey, which reads the key
 * file under the suite root or makes it on first use. Sealed text is the prefix followed by the
 * base64 of nonce, authentication tag and ciphertext. StoreSecretValue and ReadSecretValue put
 * this pair around a REG_SZ value. Failure comes back as an empty optional or, when storing, as a
 * Win32 error code.
 */
#include "plat/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <vector>

#include "plat/root.h"
#include "win/errors.h"
#include "win/registry.h"

namespace plat {

namespace {

// Tells sealed text from plain: UnsealSecret hands back unchanged what lacks it, so a new prefix
// would make values already stored come out still encoded.
constexpr std::string_view kPrefix = "QSSEAL1:";
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
using Key = std::array<unsigned char, kKeySize>;

// sodium_init gives 0 the first time and 1 when already done, so only a negative result is a
// failure. The static keeps the first answer, failure included, for the life of the process.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Reads the key file: a regular file of exactly the key's size, owned by
// this user and closed to everyone else.
bool ReadKey(const std::string& path, Key& key) {
    // O_NOFOLLOW refuses a symbolic link as the last path component. The checks then use fstat on
    // the descriptor, so they judge the very file that is read, even if the path is replaced
    // meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // The mask 077 covers the group and other bits: modes 0600 and 0400 pass, 0640 does not.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeySize);
    if (ok) ok = ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    return ok;
}

// Writes a new key under a temporary name and links it into place, so that
// two processes that both find no key end up with the same one.
bool MakeKey(const std::string& path, Key& key) {
    Key fresh;
    randombytes_buf(fresh.data(), fresh.size());
    std::array<unsigned char, 8> tag;
    randombytes_buf(tag.data(), tag.size());
    char hex[2 * tag.size() + 1];
    sodium_bin2hex(hex, sizeof hex, tag.data(), tag.size());
    // Eight random bytes become 16 hex digits after the path and a dot; O_EXCL below refuses the
    // name if it is taken all the same.
    const std::string temp = path + "." + hex;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The bytes are synced before the link gives them their final name, so that name does not
    // appear for a key still waiting to be written.
    const bool written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    // link, unlike rename, fails with EEXIST when the name is taken, so a key another process has
    // just placed is not overwritten.
    const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
    ::unlink(temp.c_str());
    sodium_memzero(fresh.data(), fresh.size());
    // The key is read back from the file even after a successful link, so winner and loser of the
    // race both return what is on disk.
    return (linked || errno == EEXIST) && ReadKey(path, key);
}

// Orders the threads of this process only; between processes the link in MakeKey decides.
std::mutex& KeyLock() {
    static std::mutex m;
    return m;
}

// The key of the current suite root (looked up at every call, as the root is).
bool GetKey(Key& key) {
    if (!SodiumReady()) return false;
    const std::string path = SuiteRoot() + "/secret.key";
    std::lock_guard<std::mutex> lock(KeyLock());
    return ReadKey(path, key) || MakeKey(path, key);
}

}  // namespace

std::optional<std::string> SealSecret(std::string_view secret) {
    Key key;
    if (!GetKey(key)) return std::nullopt;
    // Layout: 24 bytes of nonce, 16 of tag, then as many as the secret has. A 10-byte secret makes
    // 50 bytes, so 68 base64 characters and 76 with the prefix.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
    unsigned char* nonce = box.data();
    // A fresh nonce for each call; the same secret sealed twice gives different texts.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    std::string plain(secret);  // never a null pointer, also when empty
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.c_str()), plain.size(), nonce, key.data());
    sodium_memzero(plain.data(), plain.size());
    sodium_memzero(key.data(), key.size());
    std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length from libsodium counts the terminating zero, which is cut off here.
    text.resize(text.find('\0'));
    return std::string(kPrefix) + text;
}

std::optional<std::string> UnsealSecret(std::string_view stored) {
    if (stored.substr(0, kPrefix.size()) != kPrefix) return std::string(stored);
    if (!SodiumReady()) return std::nullopt;
    const std::string_view text = stored.substr(kPrefix.size());
    if (text.empty()) return std::nullopt;
    // Base64 decodes to fewer bytes than it has characters, so the text's length is room enough.
    std::vector<unsigned char> box(text.size());
    size_t length = 0;
    // The lower limit on length also keeps the size of the secret, computed below by subtraction,
    // from wrapping.
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    Key key;
    if (!GetKey(key)) return std::nullopt;
    std::string secret(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // Checks the tag before giving out text: another key or an altered byte makes it fail.
    const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
                                                  box.data() + crypto_secretbox_NONCEBYTES,
                                                  length - crypto_secretbox_NONCEBYTES, box.data(), key.data());
    sodium_memzero(key.data(), key.size());
    if (opened != 0) return std::nullopt;
    return secret;
}

// Seals first, so a missing key leaves the registry untouched. The registry key must already
// exist, as it is opened and not created.
win::LONG StoreSecretValue(win::HKEY root, const char* key, const char* value, std::string_view secret) {
    const std::optional<std::string> sealed = SealSecret(secret);
    if (!sealed) return static_cast<win::LONG>(win::ERROR_ACCESS_DENIED);
    win::HKEY hkey = nullptr;
    win::LONG rc = win::RegOpenKeyEx(root, key, 0, win::KEY_SET_VALUE, &hkey);
    if (rc != win::ERROR_SUCCESS) return rc;
    rc = win::RegSetValueEx(hkey, value, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(sealed->c_str()),
                            static_cast<win::DWORD>(sealed->size() + 1));
    win::RegCloseKey(hkey);
    return rc;
}

std::optional<std::string> ReadSecretValue(win::HKEY root, const char* key, const char* value) {
    win::HKEY hkey = nullptr;
    if (win::RegOpenKeyEx(root, key, 0, win::KEY_QUERY_VALUE, &hkey) != win::ERROR_SUCCESS) return std::nullopt;
    win::DWORD type = 0, size = 0;
    std::string data;
    win::LONG rc = win::RegQueryValueEx(hkey, value, nullptr, &type, nullptr, &size);
    if (rc == win::ERROR_SUCCESS && type == win::REG_SZ) {
        // One byte more than reported, so the buffer is not empty even for a value of size 0.
        data.resize(size + 1);
        rc = win::RegQueryValueEx(hkey, value, nullptr, &type, reinterpret_cast<win::BYTE*>(data.data()), &size);
    }
    win::RegCloseKey(hkey);
    if (rc != win::ERROR_SUCCESS || type != win::REG_SZ) return std::nullopt;
    data.resize(std::min<size_t>(data.size(), size));
    // Cuts at the first zero, since the stored size counts the terminator.
    data.resize(data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
    std::optional<std::string> secret = UnsealSecret(data);
    // A value stored without the prefix is the secret itself, so the buffer is wiped too.
    sodium_memzero(data.data(), data.size());
    return secret;
}

}  // namespace plat
