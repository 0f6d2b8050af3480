/*
 * Checks MD5::Calc against fixed pairs of input and digest, among them the empty text, one longer
 * than a 64-byte MD5 block and one of non-ASCII bytes; digest starts as "stale", so a Calc that
 * appended without emptying it would fail.
 */
#include <gtest/gtest.h>

#include "DigestLib.h"

TEST(Md5, DigestTextsOfKnownInputs) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Bytes of the active code page are digested as they are.
        {"\x83\x70\x83\x58", "8d56090ffb99b5c939b35b9d7442bf24"},
    };
    for (const auto& c : cases) {
        CString digest("stale");
        MD5::Calc(c.text, digest);
        EXPECT_STREQ(digest, c.digest) << c.text;
    }
}
