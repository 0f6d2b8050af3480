// Secrets the suite must read back, such as the passwords it hands to the
// device: kept at rest sealed under a key of the user's own, never in the
// clear. Every reader and writer of such a value goes through here; no
// secret is ever traced.
//
// The key is 32 random bytes in <suite root>/secret.key, made on first use
// (mode 0600) and refused when another user owns it or others may read it.
// A sealed text is "QSSEAL1:" followed by the base64 of a fresh random
// nonce and the authenticated ciphertext (XSalsa20-Poly1305), so a changed
// byte or a text sealed under another key is noticed, never read as some
// other secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win/types.h"

namespace plat {

// The sealed text of a secret; nullopt when the key cannot be had.
std::optional<std::string> SealSecret(std::string_view secret);

// The secret of a sealed text; nullopt when the text is damaged or was
// sealed under another key. A text without the seal's prefix is a value
// stored in the clear by an earlier writer: it is given back as it stands.
std::optional<std::string> UnsealSecret(std::string_view stored);

// A sealed REG_SZ value in an existing key (the key is never created). A
// Windows error number: ERROR_FILE_NOT_FOUND when the key is missing,
// ERROR_ACCESS_DENIED when the key file cannot be had.
win::LONG StoreSecretValue(win::HKEY root, const char* key, const char* value, std::string_view secret);

// The secret kept in a value; nullopt when the value is missing, is not a
// string, or cannot be unsealed.
std::optional<std::string> ReadSecretValue(win::HKEY root, const char* key, const char* value);

}  // namespace plat
