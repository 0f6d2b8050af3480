// Index files: sections and the box's linked-file list, the item list built,
// sorted by the collation keys and kept in order as items change, navigation
// and search; names from files never reach outside the base path.
#include <functional>

#include "fixture.h"

using namespace boxdb;
using namespace boxtest;

namespace {

uint32_t Word(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24); }

struct IndexTest : ::testing::Test {
    std::string dir = UseFreshBase();
    const char* box = "F0-ADDR.BOX";
    const char* index = "F0-ADDR.TDX";

    void SetUp() override {
        WriteFile(dir, box, Encoded(BoxOf({Item(1, "Tanaka"), Item(2, "abc"), Item(3, "ABC"), Item(4, "Abe")})));
        ASSERT_EQ(DtmIdxCreate(index, 0), 0);
        ASSERT_EQ(DtmIdxSetSection(index, 1, "ADDR.BOX", 8), 0);
        const uint8_t keys[] = {'N', 'A', 'M', 'E', 0xFE, 0x80};
        ASSERT_EQ(DtmIdxSetSection(index, 2, keys, sizeof keys), 0);
    }
    format::Index Read() {
        const Bytes bytes = ReadFile(dir, index);
        format::Index out;
        std::string why;
        EXPECT_TRUE(format::DecodeIndex(bytes.data(), bytes.size(), &out, &why)) << why;
        return out;
    }
    std::vector<uint16_t> Order() {
        std::vector<uint16_t> items;
        for (const auto& e : Read().entries) items.push_back(e.item);
        return items;
    }
};

TEST_F(IndexTest, SectionsAndTheBoxLink) {
    const Bytes bytes = ReadFile(dir, index);
    EXPECT_EQ(bytes[2], 27);
    EXPECT_EQ(Word(bytes, 8), 24u);
    const format::Index read = Read();
    ASSERT_EQ(read.sections.size(), 3u);
    EXPECT_EQ(read.sections[0].first, 1);
    EXPECT_EQ(read.sections[2].first, 129);
    EXPECT_EQ(read.sections[2].second, Bytes({1, 5, 0x80}));   // text field 5, ascending
    // The box names its index beside it.
    const format::Box linked = Checked(dir, box);
    ASSERT_EQ(linked.links.size(), 1u);
    EXPECT_EQ(linked.links[0].name, "ADDR.TDX");
    EXPECT_EQ(linked.links[0].pathKind, 1);
    char path[64];
    int isIndex = 0;
    EXPECT_EQ(DtmBoxLinkPath(box, 1, path, sizeof path, &isIndex), 0);
    EXPECT_STREQ(path, index);
    EXPECT_EQ(isIndex, 1);
    // A section written after the item list moves it.
    ASSERT_EQ(DtmIdxFillAll(index, nullptr), 0);
    const uint32_t list = Word(ReadFile(dir, index), 4);
    const uint8_t flag = 0x00;
    ASSERT_EQ(DtmIdxSetSection(index, 4, &flag, 1), 0);
    EXPECT_EQ(Word(ReadFile(dir, index), 4), list + 4);
    uint8_t got[8];
    uint16_t size = sizeof got;
    EXPECT_EQ(DtmIdxGetSection(index, 1, got, &size), 0);
    EXPECT_EQ(std::string(got, got + size), "ADDR.BOX");
    EXPECT_EQ(DtmIdxDeleteSection(index, 4), 0);
    EXPECT_EQ(Word(ReadFile(dir, index), 4), list);
    // Without its flag section the index drops the entries that carry no
    // mark (attribute bits 1 and 2 clear): here all four.
    EXPECT_TRUE(Read().entries.empty());
    EXPECT_EQ(DtmIdxCreate(index, 18), dtm::kExists);
    ASSERT_EQ(DtmIdxCreate("F0-DERIVED.TDX", 18), 0);
    EXPECT_EQ(ReadFile(dir, "F0-DERIVED.TDX")[2], 28);
    EXPECT_EQ(DtmIdxSetSection(index, 2, "NAME\xFE\x84", 6), dtm::kSyntax);
}

TEST_F(IndexTest, SortedAndKeptInOrder) {
    ASSERT_EQ(DtmIdxFillAll(index, nullptr), 0);
    EXPECT_EQ(Order(), std::vector<uint16_t>({1, 2, 3, 4}));
    ASSERT_EQ(DtmIdxSort(index, nullptr), 0);
    EXPECT_EQ(Order(), std::vector<uint16_t>({2, 3, 4, 1}));   // abc, ABC, Abe, Tanaka

    DtmBox* handle = DtmBoxOpen(box);
    ASSERT_NE(handle, nullptr);
    // A new item takes its place by its name.
    uint16_t pending = 0xFF00, target = 0;
    ASSERT_EQ(DtmItemCopy(handle, 1, &pending), 0);
    const DtmFieldRef name = Ref(0xFF00, "NAME");
    ASSERT_EQ(DtmItemWrite(handle, &name, "Aaron", 5), 0);
    ASSERT_EQ(DtmItemCopy(handle, 0xFF00, &target), 0);
    EXPECT_EQ(target, 5);
    EXPECT_EQ(Order(), std::vector<uint16_t>({5, 2, 3, 4, 1}));
    // A changed item moves; a deleted one leaves the list.
    pending = 0xFF00;
    ASSERT_EQ(DtmItemCopy(handle, 4, &pending), 0);
    ASSERT_EQ(DtmItemWrite(handle, &name, "Zed", 3), 0);
    target = 4;
    ASSERT_EQ(DtmItemCopy(handle, 0xFF00, &target), 0);
    EXPECT_EQ(Order(), std::vector<uint16_t>({5, 2, 3, 1, 4}));
    ASSERT_EQ(DtmItemDelete(handle, 2), 0);
    EXPECT_EQ(Order(), std::vector<uint16_t>({5, 3, 1, 4}));
    const format::Index read = Read();
    EXPECT_EQ(read.entries[0].attribute, 0x40 | 7);   // the new item's stored "ATTR" with the marks

    // Navigation skips entries that fail the attribute test.
    uint16_t at = 0;
    EXPECT_EQ(DtmIdxNext(index, 0, 0, 0, &at), 0);
    EXPECT_EQ(at, 1);
    at = 0xFFFF;
    EXPECT_EQ(DtmIdxPrev(index, 0, 0, 0, &at), 0);
    EXPECT_EQ(at, 4);
    uint16_t count = 0;
    EXPECT_EQ(DtmIdxCount(index, 0, 0, 0, 0, 0xFFFF, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(DtmIdxCount(index, 0x40, 0x40, 0, 0, 0xFFFF, &count), dtm::kNotFound);   // none marked deleted
    at = 0;
    EXPECT_EQ(DtmIdxSkip(index, 1, 0, 0, 0, &at, 3), 0);
    EXPECT_EQ(at, 3);

    // Search: names that begin with "ab", whatever their case.
    const char condition[] = "NAME\xFE\x91\x01" "ab";
    at = 0;
    EXPECT_EQ(DtmIdxSearch(index, handle, condition, sizeof condition - 1, 0, 0, 0, 0, 0, &at), 0);
    EXPECT_EQ(at, 2);   // "ABC"
    EXPECT_EQ(DtmIdxSearch(index, handle, condition, sizeof condition - 1, 0, 0, 0, 0, at, &at), dtm::kNotFound);

    // Adding and removing by hand.
    uint16_t position = 0;
    EXPECT_EQ(DtmIdxAddItem(index, handle, 3, &position), dtm::kDefined);
    EXPECT_EQ(DtmIdxRemoveAt(index, 1), 0);
    EXPECT_EQ(Order(), std::vector<uint16_t>({3, 1, 4}));
    EXPECT_EQ(DtmIdxAddItem(index, handle, 5, &position), 0);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(Order(), std::vector<uint16_t>({5, 3, 1, 4}));
    EXPECT_EQ(DtmBoxClose(handle), 0);
    Checked(dir, box);
}

// An index of type 1 keeps its list by its condition: entries cannot be
// added or removed by hand, and a changed type drops the flagged entries.
TEST_F(IndexTest, ConditionKeepsTheList) {
    ASSERT_EQ(DtmIdxFillAll(index, nullptr), 0);
    const uint8_t type = 1;
    ASSERT_EQ(DtmIdxSetSection(index, 32, &type, 1), 0);
    uint16_t position;
    EXPECT_EQ(DtmIdxAddItem(index, nullptr, 1, &position), dtm::kRefused);
    EXPECT_EQ(DtmIdxRemoveAt(index, 1), dtm::kRefused);
    EXPECT_EQ(Checked(dir, box).links[0].indexType, 1);
}

// Runs of matching entries, copies with a section changed, and extracts of
// the items that meet another index's condition.
TEST_F(IndexTest, RunsCopiesAndExtracts) {
    ASSERT_EQ(DtmIdxFillAll(index, nullptr), 0);
    ASSERT_EQ(DtmIdxSort(index, nullptr), 0);   // abc, ABC, Abe, Tanaka
    const char ab[] = "NAME\xFE\x91\x01" "ab";
    struct Run {
        const char* condition;
        int backward;
        uint16_t start;
        DtmCode rc;
        uint16_t count, last;
    };
    const Run runs[] = {
        {ab, 0, 0, 0, 3, 3},          {ab, 0, 2, 0, 2, 3},          {ab, 1, 0xFFFF, dtm::kNotFound, 0, 0},
        {ab, 1, 3, 0, 3, 1},          {nullptr, 0, 0, 0, 4, 4},     {"NAME\xFE\x96\x02", 0, 0, dtm::kNotFound, 0, 0},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(std::to_string(r.start) + (r.condition ? " with a condition" : " without"));
        uint16_t last = 0, count = 0;
        const size_t length = r.condition ? std::strlen(r.condition) : 0;
        EXPECT_EQ(DtmIdxCountRun(index, nullptr, r.condition, length, r.backward, 0, 0, 0, r.start, &last, &count), r.rc);
        EXPECT_EQ(count, r.count);
        if (!r.rc) {
            EXPECT_EQ(last, r.last);
        }
    }

    // A copy with a condition of its own, linked in the box beside the original.
    const char* copy = "F0-COPY.TDX";
    ASSERT_EQ(DtmIdxCopy(index, copy, 3, ab, sizeof ab - 1), 0);
    format::Index copied;
    const Bytes bytes = ReadFile(dir, copy);
    ASSERT_TRUE(format::DecodeIndex(bytes.data(), bytes.size(), &copied));
    EXPECT_EQ(copied.entries.size(), 4u);
    EXPECT_EQ(Checked(dir, box).links.size(), 2u);
    EXPECT_NE(DtmIdxCopy(index, copy, 3, ab, sizeof ab - 1), 0);   // exists already
    EXPECT_NE(DtmIdxCopy("F0-NONE.TDX", "F0-NEW.TDX", 3, ab, sizeof ab - 1), 0);
    EXPECT_TRUE(ReadFile(dir, "F0-NEW.TDX").empty());

    // Narrowed in place by its own condition; then extracted into a new index.
    ASSERT_EQ(DtmIdxExtract(copy, copy, nullptr), 0);
    const Bytes narrowed = ReadFile(dir, copy);
    ASSERT_TRUE(format::DecodeIndex(narrowed.data(), narrowed.size(), &copied));
    std::vector<uint16_t> items;
    for (const auto& e : copied.entries) items.push_back(e.item);
    EXPECT_EQ(items, std::vector<uint16_t>({2, 3, 4}));
    const char* derived = "F0-DERIV.TDX";
    ASSERT_EQ(DtmIdxCreate(derived, 18), 0);
    const char tanaka[] = "NAME\xFE\x91\x01" "tan";
    ASSERT_EQ(DtmIdxSetSection(derived, 3, tanaka, sizeof tanaka - 1), 0);
    ASSERT_EQ(DtmIdxExtract(index, derived, nullptr), 0);
    const Bytes extracted = ReadFile(dir, derived);
    format::Index read;
    ASSERT_TRUE(format::DecodeIndex(extracted.data(), extracted.size(), &read));
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].item, 1);
    EXPECT_EQ(Checked(dir, box).links.size(), 3u);
    EXPECT_EQ(DtmIdxExtract("F0-EMPTY.TDX", derived, nullptr), dtm::kCannotOpen);
}

TEST_F(IndexTest, NamesFromFilesStayInTheFolder) {
    WriteFile(dir + "/..", "victim.TDX", Bytes(24, 0xFF));
    WriteFile(dir + "/..", "victim.BOX", Bytes(24, 0xFF));
    for (const char* stored : {"../victim.BOX", "..\\victim.BOX", "/tmp/victim.BOX", "C:\\victim.BOX"}) {
        SCOPED_TRACE(stored);
        EXPECT_NE(DtmIdxSetSection(index, 1, stored, static_cast<uint16_t>(std::strlen(stored))), 0);
        EXPECT_NE(DtmIdxFillAll(index, nullptr), 0);
        char path[64];
        EXPECT_FALSE(DtmMakeLinkPath(path, sizeof path, stored, box, 3));
        EXPECT_FALSE(DtmMakeLinkPath(path, sizeof path, stored, box, 1));
    }
    // A box whose linked-file list names files outside: deleting the box
    // deletes none of them.
    format::Box kit = BoxOf({Item(1, "x")});
    kit.links = {{3, 27, 0, 0, "../victim.TDX"}, {1, 27, 0, 0, "..\\victim.TDX"}, {2, 27, 0, 0, "\\..\\victim.TDX"}};
    WriteFile(dir, "F0-EVIL.BOX", Encoded(kit));
    EXPECT_EQ(DtmBoxDelete("F0-EVIL.BOX"), 0);
    EXPECT_TRUE(ReadFile(dir, "F0-EVIL.BOX").empty());
    EXPECT_EQ(ReadFile(dir + "/..", "victim.TDX").size(), 24u);
    EXPECT_EQ(ReadFile(dir + "/..", "victim.BOX").size(), 24u);
}

// A linked-file list that must move to the end of its box to take a new
// entry keeps every entry when the box cannot grow (a full disk), and takes
// the entry once it can.
TEST(IndexFiles, LinkListGrowthLosesNothing) {
    const std::string dir = UseFreshBase();
    format::Box kit = BoxOf({Item(1, "one"), Item(2, "two")});
    for (int i = 0; i < 9; ++i) kit.links.push_back({1, 27, 0, 0, "INDEX" + std::to_string(i) + std::string(30, 'X') + ".TDX"});
    WriteFile(dir, "F0-LINKS.BOX", Encoded(kit));
    ASSERT_EQ(Word(ReadFile(dir, "F0-LINKS.BOX"), 32), 518u);   // 9 entries of 54 bytes: no room for a tenth
    DtmBox* box = DtmBoxOpen("F0-LINKS.BOX");
    ASSERT_NE(box, nullptr);
    const std::string tenth = "INDEX9" + std::string(30, 'X') + ".TDX";
    DtmTestDiskFull(true);
    EXPECT_NE(DtmAddLink(DtmBoxSlot(box), tenth.c_str(), 0, 27, 0, 1), 0);
    DtmTestDiskFull(false);
    EXPECT_EQ(Checked(dir, "F0-LINKS.BOX").links.size(), 9u);
    EXPECT_EQ(DtmAddLink(DtmBoxSlot(box), tenth.c_str(), 0, 27, 0, 1), 0);
    EXPECT_EQ(DtmBoxClose(box), 0);
    const format::Box after = Checked(dir, "F0-LINKS.BOX");
    ASSERT_EQ(after.links.size(), 10u);
    EXPECT_EQ(after.links[9].name, tenth);
    EXPECT_EQ(Word(ReadFile(dir, "F0-LINKS.BOX"), 32), 518u + 512u);
}

TEST(IndexFiles, DamagedListsRefused) {
    const std::string dir = UseFreshBase();
    format::Index index;
    index.hasList = true;
    index.entries = {{1, 0x47, 0}, {2, 0x47, 1}, {3, 0x47, 0}};
    Bytes good;
    ASSERT_TRUE(format::EncodeIndex(index, &good));
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> apply;
    };
    const Damage damage[] = {
        {"a count above the entries", [](Bytes& b) { b[24] = 40; }},
        {"a list offset past the file", [](Bytes& b) { b[4] = 0xF0; }},
    };
    for (const Damage& d : damage) {
        SCOPED_TRACE(d.what);
        Bytes bad = good;
        d.apply(bad);
        WriteFile(dir, "F0-BAD.TDX", bad);
        uint16_t at = 0;
        EXPECT_NE(DtmIdxNext("F0-BAD.TDX", 0, 0, 0, &at), 0);
        uint16_t item;
        EXPECT_NE(DtmIdxGetItem("F0-BAD.TDX", 1, &item), 0);
        format::Index read;
        EXPECT_FALSE(format::DecodeIndex(bad.data(), bad.size(), &read));
    }
    WriteFile(dir, "F0-OK.TDX", good);
    uint16_t at = 0;
    EXPECT_EQ(DtmIdxNext("F0-OK.TDX", 0, 0, 0, &at), 0);
    EXPECT_EQ(DtmIdxNext("F0-OK.TDX", 0, 0, 0, &at), 0);
    EXPECT_EQ(at, 3);   // the flagged entry is passed over
}

}  // namespace
