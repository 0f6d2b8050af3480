// Index keys: the key text compiled, item lists sorted by text, byte and
// date keys in both directions, long and empty keys, many entries, and a
// sort stopped half-way.
#include "../../storage/tests/fixture.h"
#include "boxdb/dtmsearch.h"

using namespace boxdb;
using namespace boxtest;

namespace {

std::array<uint8_t, 5> Day(int day) {
    const uint64_t v = (static_cast<uint64_t>(day) << 19) | (5ull << 24) | (100ull << 28);
    std::array<uint8_t, 5> p{};
    for (int i = 0; i < 5; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    return p;
}

struct KeysTest : ::testing::Test {
    std::string dir = UseFreshBase();
    const char* index = "F0-K.TDX";

    // A box of the named items (item i + 1 dated day i + 1) and its index,
    // filled in item order, then sorted.
    DtmCode SortBy(const std::vector<std::string>& names, const Bytes& keys) {
        std::vector<format::Item> items;
        for (size_t i = 0; i < names.size(); ++i) {
            format::Item item = Item(static_cast<uint16_t>(i + 1), names[i]);
            const auto day = Day(static_cast<int>(i % 28) + 1);
            item.fields[5].assign(day.begin(), day.end());
            items.push_back(item);
        }
        WriteFile(dir, "F0-K.BOX", Encoded(BoxOf(items)));
        DtmFileDelete(index);
        EXPECT_EQ(DtmIdxCreate(index, 0), 0);
        EXPECT_EQ(DtmIdxSetSection(index, 1, "K.BOX", 5), 0);
        EXPECT_EQ(DtmIdxSetSection(index, 2, keys.data(), static_cast<uint16_t>(keys.size())), 0);
        EXPECT_EQ(DtmIdxFillAll(index, nullptr), 0);
        return DtmIdxSort(index, nullptr);
    }
    std::vector<std::string> Sorted(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        const Bytes bytes = ReadFile(dir, index);
        format::Index read;
        EXPECT_TRUE(format::DecodeIndex(bytes.data(), bytes.size(), &read));
        for (const auto& e : read.entries) out.push_back(names[e.item - 1u]);
        return out;
    }
};

Bytes Key(const char* tag, uint8_t order) { return {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), static_cast<uint8_t>(tag[2]), static_cast<uint8_t>(tag[3]), 0xFE, order}; }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(KeysTest, KeyTextCompiled) {
    WriteFile(dir, "F0-K.BOX", Encoded(BoxOf({Item(1, "x")})));
    uint8_t box;
    ASSERT_EQ(DtmBoxOpenFile("F0-K.BOX", &box), 0);
    struct Case {
        Bytes text;
        DtmCode rc;
        Bytes out;
    };
    const Case cases[] = {
        {Key("NAME", 0x80) + Key("dATE", 0x8D), 0, {1, 5, 0x80, 4, 6, 0x8D}},
        {Key("NAME", 0x84), dtm::kSyntax, {}},
        {Key("ZZZZ", 0x80), dtm::kSyntax, {}},
        {Bytes({'N', 'A', 'M', 'E', 0x00, 0x80}), dtm::kSyntax, {}},
        {Key("NAME", 0x80) + Bytes({'D'}), dtm::kSyntax, {}},
        {{}, dtm::kSyntax, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        int length = 0;
        EXPECT_EQ(DtmKeyCompile(-1, c.text.data(), static_cast<uint32_t>(c.text.size()), out, sizeof out, box, &length), c.rc);
        if (!c.rc) {
            EXPECT_EQ(Bytes(out, out + length), c.out);
        }
    }
    DtmFileClose(box);
}

TEST_F(KeysTest, SortOrders) {
    const std::vector<std::string> names = {"delta", "Bravo", "alpha", "", "Charlie", "bravo", "echo", "ALPHA", "\x82\x60\x82\x8C\x82\x90\x82\x88\x82\x81"};
    struct Case {
        const char* what;
        Bytes keys;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"collation, ascending", Key("NAME", 0x80),
         {"", "alpha", "ALPHA", "\x82\x60\x82\x8C\x82\x90\x82\x88\x82\x81", "bravo", "Bravo", "Charlie", "delta", "echo"}},
        {"collation, descending", Key("NAME", 0x81),
         {"echo", "delta", "Charlie", "Bravo", "bravo", "\x82\x60\x82\x8C\x82\x90\x82\x88\x82\x81", "ALPHA", "alpha", ""}},
        {"character codes", Key("NAME", 0x82),
         {"", "ALPHA", "Bravo", "Charlie", "alpha", "bravo", "delta", "echo", "\x82\x60\x82\x8C\x82\x90\x82\x88\x82\x81"}},
        {"descending date: still ascending", Key("DATE", 0x81), names},
        {"codes descending on a date", Key("DATE", 0x83), std::vector<std::string>(names.rbegin(), names.rend())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SortBy(names, c.keys), 0);   // nine entries: the partitioning sort
        EXPECT_EQ(Sorted(names), c.order);
    }
    // Eight entries are placed one by one, to the same order.
    const std::vector<std::string> eight(names.begin(), names.begin() + 8);
    ASSERT_EQ(SortBy(eight, Key("NAME", 0x80)), 0);
    EXPECT_EQ(Sorted(eight), std::vector<std::string>({"", "alpha", "ALPHA", "bravo", "Bravo", "Charlie", "delta", "echo"}));
    // A category key orders nothing and ends the comparison: the names after
    // it are not compared, and the list keeps its order.
    ASSERT_EQ(SortBy(eight, Key("CTGR", 0x80) + Key("NAME", 0x80)), 0);
    EXPECT_EQ(Sorted(eight), eight);
}

// The whole-list sort orders by primary weights first, as the collation
// compares: case and width decide only between texts equal on them. Every
// neighbour pair of the sorted list is in collation order.
TEST_F(KeysTest, TheWholeListSortFollowsTheCollation) {
    const std::vector<std::string> names = {"ac", "Ab", "aD", "AE", "Ba", "bB", "bc", "AA", "ab", "aB", "C", "c",
                                            "\x82\x60\x82\x82", "\x82\x81" "b", "Abc", "abC"};
    for (const uint8_t order : {uint8_t{0x80}, uint8_t{0x81}}) {
        SCOPED_TRACE(order);
        ASSERT_EQ(SortBy(names, Key("NAME", order)), 0);
        const std::vector<std::string> sorted = Sorted(names);
        ASSERT_EQ(sorted.size(), names.size());
        for (size_t i = 1; i < sorted.size(); ++i) {
            const std::string& a = sorted[i - 1];
            const std::string& b = sorted[i];
            const int r = DtmTextCollate(reinterpret_cast<const uint8_t*>(a.data()), reinterpret_cast<const uint8_t*>(b.data()),
                                         static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size()));
            EXPECT_NE(r, order == 0x80 ? cmp::kAfter : cmp::kBefore) << a << " / " << b;
        }
    }
}

TEST_F(KeysTest, LongKeysAndManyEntries) {
    const std::string head(70, 'k');
    const std::vector<std::string> long_ = {head + "b", head + "a", head, head + "c"};
    ASSERT_EQ(SortBy(long_, Key("NAME", 0x80)), 0);
    EXPECT_EQ(Sorted(long_), std::vector<std::string>({head, head + "a", head + "b", head + "c"}));
    // Enough of them for the partitioning sort, which keeps each item's
    // fields, the text beyond 64 bytes too.
    std::vector<std::string> longMany;
    for (int i = 0; i < 20; ++i) longMany.push_back(head + static_cast<char>('a' + (i * 7) % 20) + "x");
    ASSERT_EQ(SortBy(longMany, Key("NAME", 0x81)), 0);
    std::vector<std::string> descending = longMany;
    std::sort(descending.rbegin(), descending.rend());
    EXPECT_EQ(Sorted(longMany), descending);

    // Descending input, equal keys and a second key that decides.
    std::vector<std::string> many;
    for (int i = 400; i > 0; --i) many.push_back(i % 3 ? "same" : "name " + std::to_string(1000 + i));
    ASSERT_EQ(SortBy(many, Key("NAME", 0x80) + Key("DATE", 0x80)), 0);
    const std::vector<std::string> sorted = Sorted(many);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    EXPECT_EQ(sorted.size(), many.size());
}

TEST_F(KeysTest, StoppedAndDamagedSorts) {
    const std::vector<std::string> names = {"d", "c", "b", "a", "e", "f", "g", "h", "i", "j"};
    DtmTestStopAtPoll(1, 0x40);
    EXPECT_EQ(SortBy(names, Key("NAME", 0x80)), dtm::kStopped);
    DtmTestStopAtPoll(0, 0);
    EXPECT_EQ(ReadFile(dir, index)[3], 0xFF);   // unusable until rebuilt
    uint8_t kind;
    EXPECT_LT(DtmIdxOpen(index, &kind, 1), 0);

    // An entry with item number 0 fails the sort instead of reading before its table.
    ASSERT_EQ(SortBy(names, Key("NAME", 0x80)), 0);
    Bytes bytes = ReadFile(dir, index);
    const uint32_t list = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    bytes[list + 2] = bytes[list + 3] = 0;
    WriteFile(dir, index, bytes);
    EXPECT_EQ(DtmIdxSort(index, nullptr), dtm::kDamaged);
    EXPECT_NE(DtmIdxSort("F0-NONE.TDX", nullptr), 0);
}

// In an index kept by its condition, a move is allowed only when it keeps
// the key order.
TEST_F(KeysTest, MovesThatKeepTheOrder) {
    const std::vector<std::string> names = {"a", "b", "b", "c"};
    ASSERT_EQ(SortBy(names, Key("NAME", 0x80)), 0);
    const uint8_t type = 1;
    ASSERT_EQ(DtmIdxSetSection(index, 32, &type, 1), 0);
    uint16_t to = 3;
    EXPECT_EQ(DtmIdxMove(index, 2, &to), 0);   // the two "b" change places
    EXPECT_EQ(to, 3);
    to = 4;
    EXPECT_EQ(DtmIdxMove(index, 1, &to), dtm::kRefused);
    EXPECT_EQ(Sorted(names), std::vector<std::string>({"a", "b", "b", "c"}));
}

}  // namespace
