/*
 * Hashes the text in one EVP_Digest call and appends two hexadecimal digits a byte, high half
 * first; when the call fails, digest stays empty.
 */
#include "DigestLib.h"

#include <openssl/evp.h>

void MD5::Calc(const CString& text, CString& digest) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    digest.Empty();
    if (!EVP_Digest(text.GetString(), static_cast<size_t>(text.GetLength()), value, &length, EVP_md5(), nullptr))
        return;
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        digest += kDigits[value[i] >> 4];
        digest += kDigits[value[i] & 0xF];
    }
}
