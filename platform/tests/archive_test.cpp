/*
 * Checks the byte format of CArchive and its behaviour on bad input. Values are stored into one
 * archive, and the bytes are compared with literal ones, read back by a second archive, or cut
 * short and malformed to see the reader fail. StoreAll and BoundaryTexts supply the shared data,
 * so reads must follow the order in which StoreAll writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mfc/archive.h"

using win::BYTE;
using win::DWORD;
using win::LONG;
using win::WORD;

namespace {

using Bytes = std::vector<BYTE>;

Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }

// Stores every encoded type, including texts at each length boundary.
Bytes StoreAll(const std::vector<CString>& texts) {
    CArchive ar;
    ar << BYTE(0xAB) << WORD(0xBEEF) << LONG(-2) << DWORD(0x89ABCDEF) << 1.7e308 << -0.25;
    // The two sides of the count's limit: 0xFFFE still fits the two-byte form, while 0xFFFF is the
    // marker for the longer one.
    ar.WriteCount(0xFFFE);
    ar.WriteCount(0xFFFF);
    for (const CString& t : texts) ar << t;
    return ar.GetData();
}

std::vector<CString> BoundaryTexts() {
    std::vector<CString> texts;
    // The letter follows from the length, so neighbouring lengths get different texts: 254 gives
    // 'u', 255 gives 'v'.
    for (int n : {0, 1, 254, 255, 300, 0xFFFD, 0xFFFE, 0xFFFF, 0x10000}) texts.emplace_back(static_cast<char>('a' + n % 26), n);
    texts.emplace_back("\x83\x41\xB1");  // bytes are kept as they are
    return texts;
}

}  // namespace

TEST(CArchive, TextLengthsTakeOneThreeOrSevenBytes) {
    // From 255 on, 0xFF is followed by a 16-bit length, low byte first: 300 is 0x012C, hence 2C
    // 01. 0xFFFE already takes the 32-bit form, because FF FE FF marks wide text.
    struct Case { int length; Bytes head; } cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        CArchive ar;
        ar << CString('x', c.length);
        const Bytes& b = ar.GetData();
        EXPECT_EQ(b.size(), c.head.size() + static_cast<size_t>(c.length)) << c.length;
        EXPECT_EQ(Head(b, c.head.size()), c.head) << c.length;
    }

    CArchive numbers;
    numbers << LONG(-2) << WORD(0x1234) << 1.0;
    numbers.WriteCount(0xFFFE);
    numbers.WriteCount(0x12345);
    EXPECT_EQ(numbers.GetData(), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                                        0xFE, 0xFF, 0xFF, 0xFF, 0x45, 0x23, 0x01, 0x00}));
}

TEST(CArchive, EveryTypeRoundTrips) {
    const std::vector<CString> texts = BoundaryTexts();
    CArchive in(StoreAll(texts));
    EXPECT_TRUE(in.IsLoading());
    BYTE b = 0;
    WORD w = 0;
    LONG l = 0;
    DWORD d = 0;
    double big = 0, small = 0;
    in >> b >> w >> l >> d >> big >> small;
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0xBEEF);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(d, 0x89ABCDEFu);
    EXPECT_EQ(big, 1.7e308);
    EXPECT_EQ(small, -0.25);
    EXPECT_EQ(in.ReadCount(), 0xFFFEu);
    EXPECT_EQ(in.ReadCount(), 0xFFFFu);
    for (const CString& want : texts) {
        CString got;
        in >> got;
        EXPECT_EQ(got.GetLength(), want.GetLength());
        EXPECT_EQ(got, want);
    }
    EXPECT_FALSE(in.Failed());
    // Nothing left over shows that each read took exactly the bytes its write made.
    EXPECT_EQ(in.GetRemaining(), 0u);
}

TEST(CArchive, TruncatedArchivesAreRefusedAtEveryCut) {
    // Small texts on both sides of each length form keep this quick.
    const std::vector<CString> texts = {CString('a', 3), CString('b', 255), CString('c', 0xFFFF)};
    const Bytes whole = StoreAll(texts);
    // The fields and all three length heads end within the first 304 bytes, so single steps up to
    // 400 cut inside each of them; steps of 997 then cross the long text.
    for (size_t cut = 0; cut < whole.size(); cut += (cut < 400 || cut + 400 > whole.size()) ? 1 : 997) {
        CArchive in(whole.data(), cut);
        BYTE b;
        WORD w;
        LONG l;
        DWORD d;
        double x, y;
        in >> b >> w >> l >> d >> x >> y;
        in.ReadCount();
        in.ReadCount();
        CString t;
        for (size_t i = 0; i < texts.size(); ++i) in >> t;
        ASSERT_TRUE(in.Failed()) << "cut at " << cut;
        // The last text is incomplete at every cut, and a failed read leaves its target empty.
        EXPECT_TRUE(t.IsEmpty());
    }
}

TEST(CArchive, MalformedLengthsFailAndLaterReadsGiveNothing) {
    struct Case { const char* what; Bytes bytes; } cases[] = {
        {"wide-text marker", {0xFF, 0xFE, 0xFF, 0x02, 'a', 'b'}},
        {"length past the end", {0x05, 'a', 'b'}},
        {"32-bit length past the end", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"short 16-bit length", {0xFF, 0x01}},
    };
    for (const auto& c : cases) {
        CArchive in(c.bytes);
        // Starts with content, as d below starts at 7, so the test sees that a failed read clears
        // its target and does not merely leave it alone.
        CString t("old");
        in >> t;
        EXPECT_TRUE(in.Failed()) << c.what;
        EXPECT_TRUE(t.IsEmpty()) << c.what;
        DWORD d = 7;
        in >> d;
        EXPECT_EQ(d, 0u) << c.what;
    }

    const BYTE one[] = {1, 'a'};
    // Using an archive against its direction, writing while loading or reading while storing, must
    // fail as well.
    CArchive wrongWay(one, sizeof one);
    wrongWay << DWORD(1);
    EXPECT_TRUE(wrongWay.Failed());
    CArchive storing;
    DWORD d = 7;
    storing >> d;
    EXPECT_TRUE(storing.Failed());
    EXPECT_EQ(d, 0u);

    CArchive empty(nullptr, 0);
    CString t;
    empty >> t;
    EXPECT_TRUE(empty.Failed());
}
