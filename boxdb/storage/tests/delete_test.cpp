// Deleting items by the box's delete mode, deleting by an attribute test,
// and the category field operations.
#include "fixture.h"

using namespace boxdb;
using namespace boxtest;

namespace {

// Reads little-endian; the top byte is widened to unsigned first, so that the shift by 24 cannot
// reach an int's sign bit.
uint32_t Word(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24); }
uint16_t Half(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Each test calls Open once, which writes the kit's box to disk and opens it. File reads the disk
// while the box is still open, so the checks see what the engine has already written there.
// TearDown closes the box even when a test stopped early at an ASSERT.
struct DeleteTest : ::testing::Test {
    std::string dir = UseFreshBase();
    DtmBox* box = nullptr;
    Bytes Open(format::Box kit) {
        const Bytes bytes = Encoded(kit);
        WriteFile(dir, "F0-DEL.BOX", bytes);
        box = DtmBoxOpen("F0-DEL.BOX");
        EXPECT_NE(box, nullptr);
        return bytes;
    }
    Bytes File() { return ReadFile(dir, "F0-DEL.BOX"); }
    void TearDown() override {
        if (box) {
            EXPECT_EQ(DtmBoxClose(box), 0);
        }
    }
};

TEST_F(DeleteTest, MarkModeKeepsTheRecordAndCountsOnce) {
    format::Box kit = BoxOf({Item(1, "one"), Item(2, "two"), Item(3, "three")});
    kit.deleteMode = 0;
    const Bytes before = Open(kit);
    // The half word at 52 counts the live items: 3 here, 2 once item 2 is marked.
    EXPECT_EQ(Half(before, 52), 3);
    EXPECT_EQ(DtmItemDelete(box, 2), 0);
    Bytes attr;
    ASSERT_EQ(ReadField(box, 2, "ATTR", &attr), 0);
    EXPECT_EQ(attr, Bytes{0x40});
    EXPECT_EQ(Half(File(), 52), 2);
    // A marked record keeps its bytes, so the file neither shrinks nor grows.
    EXPECT_EQ(File().size(), before.size());
    EXPECT_EQ(DtmItemDelete(box, 2), dtm::kNotFound);   // already marked: not counted again
    EXPECT_EQ(Half(File(), 52), 2);
    // Erasing, unlike deleting, still works on an item that is already marked, and takes the
    // record away.
    EXPECT_EQ(DtmItemErase(box, 2), 0);
    Bytes name;
    EXPECT_EQ(ReadField(box, 2, "NAME", &name), dtm::kNotFound);
    EXPECT_EQ(DtmItemDelete(box, 0), dtm::kNotFound);
    EXPECT_EQ(DtmItemDelete(box, 7), dtm::kNotFound);
    EXPECT_EQ(Checked(dir, "F0-DEL.BOX").items.size(), 2u);
}

TEST_F(DeleteTest, FreeModeFreesAndCutsTheEnd) {
    const Bytes before = Open(BoxOf({Item(1, "one"), Item(2, "two"), Item(3, "three")}));
    // Slots start at 72 + 40 with four bytes for each item number, so item 3's is 12 bytes in.
    const uint32_t record3 = Word(before, 72 + 40 + 12);
    EXPECT_EQ(DtmItemDelete(box, 3), 0);
    EXPECT_EQ(File().size(), record3 + 2u);   // the end marker took its place
    // Item 1 lies before item 2, so its record cannot be cut off the end: it becomes a free area,
    // counted in the word at 48, and its slot becomes 0.
    EXPECT_EQ(DtmItemDelete(box, 1), 0);
    const Bytes after = File();
    EXPECT_GT(Word(after, 48), 0u);
    EXPECT_EQ(Word(after, 72 + 44), 0u);
    EXPECT_EQ(Half(after, 52), 1);
    EXPECT_EQ(Half(after, 54), 1);   // the next number starts at the freed one
    // Deleting the last item left cuts the free area before it as well.
    EXPECT_EQ(DtmItemDelete(box, 2), 0);
    EXPECT_EQ(Word(File(), 48), 0u);
    const format::Box left = Checked(dir, "F0-DEL.BOX");
    EXPECT_TRUE(left.items.empty());
}

// Items 2, 4 and 600 carry the mark 0x40, while 1, 3 and 5 do not. The call gives 0x40 as both
// mask and wanted value, so the marked ones go.
TEST_F(DeleteTest, DeleteMatchingMarkedItems) {
    std::vector<format::Item> items;
    for (uint16_t i = 1; i <= 5; ++i) items.push_back(Item(i, "item", i % 2 ? 0 : 0x40));
    items.push_back(Item(600, "far", 0x40));
    Open(BoxOf(items));
    ASSERT_EQ(DtmItemDeleteMatching(box, 0x40, 0x40, 0), 0);
    const Bytes after = File();
    // The slots end up as 0xFFFFFFFF here, not as the 0 that deleting a single item leaves.
    for (uint16_t i : {2, 4}) EXPECT_EQ(Word(after, 72 + 40 + 4 * i), 0xFFFFFFFFu) << i;
    EXPECT_EQ(Half(after, 52), 3);
    // The next number falls back to the lowest one freed, 2.
    EXPECT_EQ(Half(after, 54), 2);
    const format::Box left = Checked(dir, "F0-DEL.BOX");
    ASSERT_EQ(left.items.size(), 3u);
    EXPECT_EQ(left.items[2].number, 5);
    EXPECT_EQ(Word(after, 20), 0xFFFFFFFFu);   // the emptied overflow page went with its table
}

TEST_F(DeleteTest, Categories) {
    struct Case {
        const char* what;
        Bytes field;
        int op;   // 1 add, -1 remove
        uint8_t code;
        Bytes expected;
    };
    // In these fields 0xFF is an empty place and 0 a removed code. A full field grows by four
    // places, padded with 0xFF. When a removed place is reused, the other removed places turn into
    // 0xFF, as {0, 7, 0, 2} with 5 added shows.
    const Case cases[] = {
        {"into the first empty place", {1, 0xFF, 0xFF, 0xFF}, 1, 5, {1, 5, 0xFF, 0xFF}},
        {"already there", {1, 5, 0xFF, 0xFF}, 1, 5, {1, 5, 0xFF, 0xFF}},
        {"already there after an empty place", {7, 0xFF, 5}, 1, 5, {7, 0xFF, 5}},
        {"a full field grows", {1, 5, 2, 3}, 1, 6, {1, 5, 2, 3, 6, 0xFF, 0xFF, 0xFF}},
        {"an empty place wins over removed codes", {0, 7, 0, 0xFF}, 1, 5, {0, 7, 0, 5}},
        {"the first removed code is reused", {0, 7, 0, 2}, 1, 5, {5, 7, 0xFF, 2}},
        {"an empty field grows", {}, 1, 9, {9, 0xFF, 0xFF, 0xFF}},
        {"removal", {0, 7, 0, 2}, -1, 7, {0, 0, 0, 2}},
        {"removal of 0xFE does nothing", {3, 4}, -1, 0xFE, {3, 4}},
        {"adding 0xFE clears", {3, 0xFF, 4}, 1, 0xFE, {0, 0xFF, 0}},
    };
    std::vector<format::Item> items;
    // Case i is stored as item i + 1, so that one box serves the whole table and a change that
    // harms a neighbouring record shows up in a later case.
    for (uint16_t i = 0; i < std::size(cases); ++i) {
        format::Item item = Item(static_cast<uint16_t>(i + 1), "x");
        // Field 6 is the one read back below by the tag CTGR.
        item.fields[6] = cases[i].field;
        items.push_back(item);
    }
    items.push_back(Item(100, "last"));   // keeps the others from being the last record
    Open(BoxOf(items));
    for (uint16_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const DtmFieldRef ref = Ref(static_cast<uint16_t>(i + 1), "CTGR");
        EXPECT_EQ(c.op > 0 ? DtmCategoryAdd(box, &ref, c.code) : DtmCategoryRemove(box, &ref, c.code), 0);
        Bytes field;
        EXPECT_EQ(ReadField(box, ref.item, "CTGR", &field), 0);
        EXPECT_EQ(field, c.expected);
    }
    const DtmFieldRef name = Ref(1, "NAME");
    EXPECT_EQ(DtmCategoryAdd(box, &name, 1), dtm::kDamaged);   // not a category field
    Checked(dir, "F0-DEL.BOX");

    // In the work buffer of a pending item, the first empty or removed place takes the code.
    const DtmFieldRef pending = Ref(0xFF00, "CTGR");
    // 0xFF00 addresses the pending item; the copy of item 100 fills it before its category field
    // is overwritten.
    uint16_t target = 0xFF00;
    const uint8_t field[] = {0, 7, 0, 0xFF};
    ASSERT_EQ(DtmItemCopy(box, 100, &target), 0);
    ASSERT_EQ(DtmItemWrite(box, &pending, field, 4), 0);
    // The same bytes in a stored item would give {0, 7, 0, 5}, because there an empty place wins.
    // Here the removed place comes first and takes the 5, and the second removed place becomes
    // 0xFF.
    ASSERT_EQ(DtmCategoryAdd(box, &pending, 5), 0);
    Bytes read;
    EXPECT_EQ(ReadField(box, 0xFF00, "CTGR", &read), 0);
    EXPECT_EQ(read, Bytes({5, 7, 0xFF, 0xFF}));
    uint8_t codes[4];
    uint32_t count = 0;
    // With a count of 0 there is no room, so the call fails but sets `count` to the 2 codes
    // present; the second call passes that count back in and succeeds.
    EXPECT_EQ(DtmItemReadCategories(box, &pending, codes, &count), dtm::kTooSmall);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(DtmItemReadCategories(box, &pending, codes, &count), 0);
    EXPECT_EQ(Bytes(codes, codes + 2), Bytes({5, 7}));

    // Counting: items without codes count at 0, and never below it.
    uint16_t counters[128] = {};
    // Subtracting from a counter that is already 0 leaves it at 0 instead of wrapping to 65535.
    EXPECT_EQ(DtmCategoryCountSub(box, counters, 100, 0, 0, 0), 0);
    EXPECT_EQ(counters[0], 0);
    EXPECT_EQ(DtmCategoryCountAdd(box, counters, 100, 0, 0, 0), 0);
    // Item 4 now holds 1, 5, 2, 3 and 6 with three empty places. Its five codes count once each,
    // and the empty places add nothing to counter 0, which stays at 1 from item 100.
    EXPECT_EQ(DtmCategoryCountAdd(box, counters, 4, 0, 0, 0), 0);
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[1] + counters[5] + counters[2] + counters[3] + counters[6], 5);
}

// Category totals over a whole box, directory and overflow pages alike; the
// attribute test counts the items that meet it, or with invert those that
// do not.
TEST_F(DeleteTest, CategoryTotals) {
    std::vector<format::Item> items = {Item(1, "live"), Item(2, "deleted", 0x40), Item(3, "no codes"), Item(700, "far")};
    // The 0xFF and the 0 are no codes, so item 1 counts at 1 and 2 and not at 0.
    items[0].fields[6] = {1, 2, 0xFF, 0};
    items[1].fields[6] = {2};
    // 0x80 is past the 128 counters, so item 700 counts at 3 alone.
    items[3].fields[6] = {3, 0x80};
    Open(BoxOf(items));
    struct Case {
        uint8_t invert;
        std::vector<std::pair<int, int>> counts;   // code, count; the others 0
    };
    // Without invert, items 1, 3 and 700 pass: code 2 counts once, as item 2 is left out, and the
    // 1 at code 0 is item 3. With invert, item 2 alone counts.
    for (const Case& c : {Case{0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}}, Case{1, {{2, 1}}}}) {
        SCOPED_TRACE(int(c.invert));
        uint16_t counts[128] = {};
        ASSERT_EQ(DtmBoxCategoryTotals(box, counts, 0x40, 0x00, c.invert), 0);   // not marked deleted
        uint16_t expected[128] = {};
        for (const auto& [code, n] : c.counts) expected[code] = static_cast<uint16_t>(n);
        // All 128 counters are compared, so a count at an unexpected code fails too.
        EXPECT_EQ(std::vector<uint16_t>(counts, counts + 128), std::vector<uint16_t>(expected, expected + 128));
    }
}

}  // namespace
