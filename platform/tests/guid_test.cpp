/*
 * Checks that GUIDs turn into braced upper-case text and back without loss, and that malformed
 * text is refused. The first test sends freshly created GUIDs through GuidToString and
 * GuidFromString and compares the result with the original. The second starts from fixed text and
 * checks the parsed fields, the accepted spellings and a row of near misses.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>

#include "win/guid.h"

using namespace win;

TEST(Guid, NewGuidsAreRandomVersion4AndSurviveTheTextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g;
        ASSERT_TRUE(SUCCEEDED(CoCreateGuid(&g)));
        const std::string text = GuidToString(g);
        ASSERT_EQ(text.size(), 38u);
        // Positions 0 and 37 are left to the braces. Groups of 8, 4, 4, 4 and 12 digits put the
        // hyphens at 9, 14, 19 and 24.
        for (size_t k = 1; k < 37; ++k) {
            if (k == 9 || k == 14 || k == 19 || k == 24) {
                EXPECT_EQ(text[k], '-') << text;
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[k])) || (text[k] >= 'A' && text[k] <= 'F')) << text;
            }
        }
        EXPECT_EQ(text[15], '4') << text;                                       // version
        EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;  // variant
        GUID back{};
        ASSERT_TRUE(GuidFromString(text, &back));
        EXPECT_TRUE(IsEqualGUID(g, back));
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_TRUE(FAILED(CoCreateGuid(nullptr)));
}

TEST(Guid, TextFormFieldsAndRefusals) {
    GUID g{};
    ASSERT_TRUE(GuidFromString("{5BF84F42-D362-11D0-8A88-00C0F010B883}", &g));
    EXPECT_EQ(g.Data1, 0x5BF84F42u);
    EXPECT_EQ(g.Data2, 0xD362);
    EXPECT_EQ(g.Data3, 0x11D0);
    const BYTE tail[8] = {0x8A, 0x88, 0x00, 0xC0, 0xF0, 0x10, 0xB8, 0x83};
    EXPECT_EQ(std::memcmp(g.Data4, tail, 8), 0);
    EXPECT_EQ(GuidToString(g), "{5BF84F42-D362-11D0-8A88-00C0F010B883}");

    GUID lower{};
    ASSERT_TRUE(GuidFromString("dc949600-3905-11d1-9015-00c0f010229d", &lower));
    EXPECT_EQ(GuidToString(lower), "{DC949600-3905-11D1-9015-00C0F010229D}");
    EXPECT_FALSE(lower == g);

    // g is the output argument of each refused call below, so a parser that stored some fields
    // before finding the error would make it differ from this copy.
    const GUID before = g;
    for (const char* bad : {"", "{5BF84F42-D362-11D0-8A88-00C0F010B883", "5BF84F42-D362-11D0-8A88-00C0F010B883}",
                            "(5BF84F42-D362-11D0-8A88-00C0F010B883)", "{5BF84F42-D362-11D0-8A88-00C0F010B88G}",
                            "{5BF84F42D-362-11D0-8A88-00C0F010B883}", "{5BF84F42-D362-11D0-8A8800C0F010B8833}",
                            "{5BF84F42-D362-11D0-8A88-00C0F010B8831}", "{ BF84F42-D362-11D0-8A88-00C0F010B883}"}) {
        EXPECT_FALSE(GuidFromString(bad, &g)) << bad;
        EXPECT_TRUE(g == before);
    }
}
