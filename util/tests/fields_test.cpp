// Owned text buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "qsutil/fields.h"
#include "qsutil/lasterror.h"

namespace {

TEST(Fields, TextBuffersAreOwnedAndFreedOnce) {
    char* text = reinterpret_cast<char*>(1);
    ASSERT_EQ(AllocQuenString(text, 3), RRET_SUCCESS);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::memcmp(text, "\0\0\0\0", 4), 0);

    char* copy = nullptr;
    ASSERT_EQ(AllocQuenString(copy, "abc"), RRET_SUCCESS);
    EXPECT_STREQ(copy, "abc");
    EXPECT_NE(copy, text);

    char* second = copy;
    EXPECT_EQ(FreeQuenString(copy), RRET_SUCCESS);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(FreeQuenString(copy), RRET_SUCCESS);  // null is fine

    // Freed twice, or never allocated here: refused, pointer nulled.
    SetLastQuenError(0);
    EXPECT_EQ(FreeQuenString(second), RRET_FAILURE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(GetLastQuenError(), QERR_INVALID_POINTER);
    char local[4] = "xyz";
    char* foreign = local;
    EXPECT_EQ(FreeQuenString(foreign), RRET_FAILURE);
    EXPECT_EQ(foreign, nullptr);
    EXPECT_STREQ(local, "xyz");

    EXPECT_EQ(FreeQuenString(text), RRET_SUCCESS);
}

TEST(Fields, BadArgumentsAllocateNothing) {
    char* out = reinterpret_cast<char*>(1);
    SetLastQuenError(0);
    EXPECT_EQ(AllocQuenString(out, -1), RRET_NOTHING_DONE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(AllocQuenString(out, static_cast<const char*>(nullptr)), RRET_SUCCESS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(GetLastQuenError(), 0u);
}

}  // namespace
