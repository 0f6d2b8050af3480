// Stand-in for the outside digest library "DigestLib.dll": the MD5 digest
// of a text as 32 lower-case hexadecimal digits. The same text always
// gives the same digest text, so stored digests compare with new ones.
#pragma once

#include "mfc/cstring.h"

class MD5 {
public:
    // The digest text of the bytes of text (up to its terminating zero).
    static void Calc(const CString& text, CString& digest);
};
