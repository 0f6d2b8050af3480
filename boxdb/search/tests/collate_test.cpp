// Shift-JIS collation: weights of sample characters, primary weights that
// ignore case, width and voicing, the voiced-kana order, and the result
// codes of matching, ordering, containing and collating.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boxdb/dtmsearch.h"

using namespace boxdb;

namespace {

// The pointer lives only as long as the string; a temporary passed here lasts until the end of the
// full expression, which covers the call it is used in.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t L(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Passes the whole string, so that the weight function can see a second byte or a following
// voicing mark; the length tells how many bytes it took as one character.
uint16_t WeightOf(const std::string& s, uint16_t* length = nullptr) {
    uint16_t n;
    const uint16_t w = DtmCharWeight(U(s), s.size(), &n);
    if (length) *length = n;
    return w;
}

// A condition text as the compiler makes it: weights and a zero weight.
std::vector<uint8_t> Weights(const std::string& s) {
    // Two bytes for each input byte are enough room, as a character gives one 16-bit weight and
    // takes at least one byte. The returned count is in bytes, and a kana with its voicing mark
    // uses two bytes for one weight, so the vector is cut before the zero weight is added.
    std::vector<uint8_t> out(2 * s.size() + 2);
    const int n = DtmTextWeights(U(s), s.size(), out.data(), out.size());
    out.resize(static_cast<size_t>(n));
    out.insert(out.end(), {0, 0});
    return out;
}

TEST(Collate, WeightsOfSampleCharacters) {
    struct Case {
        std::string text;
        uint16_t weight;
        uint16_t length;
    };
    // The lengths matter as much as the weights. B6 DE joins into one voiced unit of 2 bytes, but
    // B1 DE takes only the first byte, since that kana has no voiced form in the table, and a mark
    // that comes first stands alone. 81 20 also has length 1, because 20 cannot be a second byte.
    const Case cases[] = {
        {"A", 0x4043, 1},         {"a", 0x4040, 1},         {"\x82\x60", 0x4045, 2},     {"\x82\x81", 0x4042, 2},
        {"0", 0x3040, 1},         {"\x82\x4F", 0x3042, 2},   {"9", 0x3088, 1},           {"\x82\x58", 0x308A, 2},
        {" ", 0x2040, 1},         {"\x81\x40", 0x2042, 2},   {"\x81\x20", 0x2642, 1},    {"\x01", 0x1001, 1},
        {"\xB6\xDE", 0x5165, 2},  {"\xDE\xB6", 0x2068, 1},   {"\xB1\xDE", 0x5045, 1},    {"\xA6", 0x5A55, 1},
        {"\xFC\x5C", 0x20B9, 2},  {"\xFC\x80", 0x646D, 2},   {"\xFD\x9F", 0x54BA, 2},    {"\xFF\x41", 0xFF00, 1},
        {"\xA1\x40", 0x2048, 1},  // A0-DF are single half-width characters
    };
    for (const Case& c : cases) {
        uint16_t length;
        // The cast through uint8_t keeps bytes from 0x80 up from printing as negative numbers.
        EXPECT_EQ(WeightOf(c.text, &length), c.weight) << std::hex << static_cast<int>(static_cast<uint8_t>(c.text[0]));
        EXPECT_EQ(length, c.length);
    }
}

TEST(Collate, PrimaryWeightsIgnoreCaseWidthAndVoicing) {
    const std::vector<std::vector<std::string>> equal = {
        {"A", "a", "\x82\x60", "\x82\x81"},
        {"0", "\x82\x4F"},
        {"9", "\x82\x58"},
        {" ", "\x81\x40"},
        {"\xB6", "\x83\x4A", "\xB6\xDE", "\x83\x4B"},
    };
    for (const auto& group : equal) {
        // Each member is compared with the first of its group, which is enough to show that all of
        // them are equal.
        for (const std::string& s : group) EXPECT_EQ(DtmPrimaryWeight(WeightOf(s)), DtmPrimaryWeight(WeightOf(group[0]))) << s;
    }
    // Within a primary weight: half-width before full-width, unvoiced before voiced.
    const std::vector<std::vector<std::string>> orders = {
        {"\xB6", "\x83\x4A", "\xB6\xDE", "\x83\x4B"},                             // ka, ga
        {"\xCA", "\x83\x6E", "\xCA\xDE", "\x83\x6F", "\xCA\xDF", "\x83\x70"},     // ha, ba, pa
    };
    for (const auto& order : orders) {
        // Testing neighbours is enough, as "less than" carries over along the chain. Collating the
        // same pairs shows that the full weights, not just the primary ones, decide between single
        // characters.
        for (size_t i = 1; i < order.size(); ++i) {
            EXPECT_LT(WeightOf(order[i - 1]), WeightOf(order[i])) << i;
            EXPECT_EQ(DtmTextCollate(U(order[i - 1]), U(order[i]), L(order[i - 1]), L(order[i])), cmp::kBefore) << i;
        }
    }
    // "ｶﾞｶﾞ" is two units and equals "ガガ" on primary weights.
    const std::string half = "\xB6\xDE\xB6\xDE";
    // Four bytes on either side: the half-width text joins in pairs, the full-width one is two
    // double-byte characters, so both come to two weights.
    const std::vector<uint8_t> full = Weights("\x83\x4B\x83\x4B");
    EXPECT_EQ(DtmTextMatch(U(half), L(half), full.data(), static_cast<uint32_t>(full.size())), cmp::kEqual);
}

TEST(Collate, ResultCodes) {
    struct Match {
        std::string field, cond;
        int match, order;
    };
    // Matching stops at primary weights, while ordering goes on to the full weights when those are
    // equal: "A" is 0x4043 and "a" 0x4040, so "ABC" matches "abc" but is ordered after it. The
    // primary codes mean a differing character; plain before and after also cover one text being
    // the beginning of the other.
    const Match matches[] = {
        {"abc", "ab", cmp::kAfter, cmp::kAfter},          // a beginning: prefix tests accept it
        {"ab", "abc", cmp::kBefore, cmp::kBefore},        // the field is a proper beginning
        {"ABC", "abc", cmp::kEqual, cmp::kAfter},         // equal on primary weights; capitals after
        {"abc", "ABC", cmp::kEqual, cmp::kBefore},
        {"abd", "abc", cmp::kPrimaryAfter, cmp::kPrimaryAfter},
        {"abb", "abc", cmp::kPrimaryBefore, cmp::kPrimaryBefore},
        {"", "", cmp::kEqual, cmp::kEqual},
        {"\x82\x60\x82\x61", "ab", cmp::kEqual, cmp::kAfter},   // full-width letters
    };
    for (const Match& m : matches) {
        SCOPED_TRACE(m.field + " / " + m.cond);
        const std::vector<uint8_t> w = Weights(m.cond);
        EXPECT_EQ(DtmTextMatch(U(m.field), L(m.field), w.data(), static_cast<uint32_t>(w.size())), m.match);
        EXPECT_EQ(DtmTextOrder(U(m.field), L(m.field), w.data(), static_cast<uint32_t>(w.size())), m.order);
    }
    struct Contains {
        std::string field, cond;
        int result;
    };
    // "aab" checks that the search starts again at the second "a" after "aa" fails against "ab".
    // An empty condition is contained in nothing.
    for (const Contains& c : {Contains{"xxAByy", "ab", 1}, Contains{"xab", "ab", 1}, Contains{"xxa", "ab", 0}, Contains{"", "ab", 0},
                              Contains{"aab", "ab", 1}, Contains{"abc", "", 0}}) {
        const std::vector<uint8_t> w = Weights(c.cond);
        EXPECT_EQ(DtmTextContains(U(c.field), L(c.field), w.data(), static_cast<uint32_t>(w.size())), c.result) << c.field << " " << c.cond;
        // The byte condition carries a zero byte that its length counts. The expected value
        // excludes empty texts explicitly, because find reports an empty string at position 0.
        // Case is kept here, so "xxAByy" holds "ab" as text but not as bytes.
        EXPECT_EQ(DtmBytesContains(U(c.field), L(c.field), U(c.cond + '\0'), L(c.cond) + 1),
                  c.field.find(c.cond) != std::string::npos && !c.cond.empty() && !c.field.empty() ? 1 : 0);
    }
    struct Collate {
        std::string a, b;
        int text, bytes;
    };
    // The two orders disagree on case: by weights "abc" comes before "ABC", by bytes 0x61 comes
    // after 0x41.
    for (const Collate& c : {Collate{"abc", "ABC", cmp::kBefore, cmp::kAfter}, Collate{"ab", "abc", cmp::kBefore, cmp::kBefore},
                             Collate{"NAME", "\x82\x6D\x82\x60\x82\x6C\x82\x64", cmp::kBefore, cmp::kBefore},
                             Collate{"b", "A", cmp::kAfter, cmp::kAfter}, Collate{"same", "same", cmp::kEqual, cmp::kEqual}}) {
        EXPECT_EQ(DtmTextCollate(U(c.a), U(c.b), L(c.a), L(c.b)), c.text) << c.a;
        EXPECT_EQ(DtmBytesCollate(U(c.a), U(c.b), L(c.a), L(c.b)), c.bytes) << c.a;
    }
    const std::string ab = std::string("ab") + '\0';
    // Length 3 includes the zero byte, so the condition is "ab". "abc" goes on beyond it, "Abc"
    // differs in its first byte since no case is folded, and "a" ends too early.
    EXPECT_EQ(DtmBytesMatch(U("abc"), 3, U(ab), 3), cmp::kAfter);
    EXPECT_EQ(DtmBytesMatch(U("Abc"), 3, U(ab), 3), cmp::kPrimaryBefore);
    EXPECT_EQ(DtmBytesMatch(U("a"), 1, U(ab), 3), cmp::kBefore);
}

}  // namespace
