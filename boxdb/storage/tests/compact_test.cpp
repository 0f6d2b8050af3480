// Free space: the record scan, compaction, usage and the stop request; and
// definition changes, which rebuild a box that has records.
#include "fixture.h"

using namespace boxdb;
using namespace boxtest;

namespace {

uint32_t Word(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24); }
void Put(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t SlotOf(const Bytes& b, uint16_t item) { return Word(b, 72 + 40 + 4u * item); }

struct SpaceTest : ::testing::Test {
    std::string dir = UseFreshBase();
    const char* name = "F0-SPACE.BOX";
    Bytes File() { return ReadFile(dir, name); }
};

TEST_F(SpaceTest, ScanCutsTrailingFreeAreasAndDropsUnusedPages) {
    Bytes bytes = Encoded(BoxOf({Item(1, "one"), Item(2, "two"), Item(3, "three"), Item(700, "far")}));
    // Items 3 and 700 become free areas at the end, and their slots empty.
    // Item 700 sits in the second overflow page.
    const uint32_t record3 = SlotOf(bytes, 3), page = Word(bytes, Word(bytes, 72 + 2044) + 518);
    const uint32_t record700 = Word(bytes, page + 6 + 4 * (700 - 629));
    for (uint32_t r : {record3, record700}) bytes[r] = bytes[r + 1] = 0;
    Put(bytes, 72 + 40 + 4 * 3, 0);
    Put(bytes, page + 6 + 4 * (700 - 629), 0);
    WriteFile(dir, name, bytes);
    DtmBox* box = DtmBoxOpen(name);
    ASSERT_NE(box, nullptr);
    uint32_t freeBytes = 1, cut = 0;
    uint16_t highest = 0;
    ASSERT_EQ(DtmScanRecords(DtmBoxSlot(box), &freeBytes, &cut, Word(bytes, 4), &highest), 0);
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(freeBytes, 0u);
    EXPECT_EQ(File().size(), record3 + 2u);
    EXPECT_EQ(cut, bytes.size() - 2 - record3);   // everything after item 2, pages and table included
    const Bytes after = File();
    EXPECT_EQ(Word(after, 72 + 2044), 0xFFFFFFFFu);
    EXPECT_EQ(Word(after, 20), 0xFFFFFFFFu);
    EXPECT_EQ(Word(after, 24), 0xFFFFFFFFu);
    EXPECT_EQ(Word(after, 48), 0u);
    EXPECT_EQ(DtmBoxClose(box), 0);
    EXPECT_EQ(Checked(dir, name).items.size(), 2u);
}

TEST_F(SpaceTest, CompactionKeepsItemsAndDropsWhatNoSlotHolds) {
    std::vector<format::Item> items;
    for (uint16_t i = 1; i <= 5; ++i) items.push_back(Item(i, "item " + std::to_string(i)));
    items.push_back(Item(700, "far"));
    format::Item reserved = Item(0xFF05, "reserved");
    format::Box kit = BoxOf(items);
    kit.reserved.push_back(reserved);
    Bytes bytes = Encoded(kit);
    // A copy of item 4 that no slot points at, as a failed write leaves it.
    const uint32_t record4 = SlotOf(bytes, 4);
    const uint32_t length4 = Word(bytes, record4 + 2) + 6;
    Bytes orphan(bytes.begin() + record4, bytes.begin() + record4 + length4);
    orphan[orphan.size() - 1] = 'X';
    bytes.insert(bytes.end() - 2, orphan.begin(), orphan.end());
    // And one of the reserved item, which no reserved slot holds.
    const uint32_t recordR = Word(bytes, 72 + 4), lengthR = Word(bytes, recordR + 2) + 6;
    Bytes orphanR(bytes.begin() + recordR, bytes.begin() + recordR + lengthR);
    orphanR.back() = 'Y';
    bytes.insert(bytes.end() - 2, orphanR.begin(), orphanR.end());
    WriteFile(dir, name, bytes);

    DtmBox* box = DtmBoxOpen(name);
    ASSERT_NE(box, nullptr);
    const DtmFieldRef two = Ref(2, "NAME");
    ASSERT_EQ(DtmItemWrite(box, &two, std::string(200, 'w').data(), 200), 0);   // leaves a free area
    ASSERT_EQ(DtmItemErase(box, 3), 0);
    ASSERT_EQ(DtmBoxClose(box), 0);
    const size_t before = File().size();
    const uint32_t freeBefore = Word(File(), 48);
    EXPECT_GT(freeBefore, 0u);

    uint32_t freed = 0;
    ASSERT_EQ(DtmCompactFile(name, &freed), 0);
    EXPECT_EQ(freed, freeBefore + length4 + lengthR);
    const Bytes after = File();
    EXPECT_EQ(after.size(), before - freed);
    EXPECT_EQ(Word(after, 48), 0u);
    EXPECT_EQ(after[45] & 1, 0);
    const format::Box checked = Checked(dir, name);
    ASSERT_EQ(checked.items.size(), 5u);
    EXPECT_EQ(checked.items[1].fields[4], B(std::string(200, 'w')));
    EXPECT_EQ(checked.items[2].fields[4], B("item 4"));
    EXPECT_EQ(checked.items[4].fields[4], B("far"));
    ASSERT_EQ(checked.reserved.size(), 1u);
    EXPECT_EQ(checked.reserved[0].fields[4], B("reserved"));

    // A clean box: nothing to do, nothing written.
    ASSERT_EQ(DtmCompactFile(name, &freed), 0);
    EXPECT_EQ(freed, 0u);
    EXPECT_EQ(File(), after);
    // A stop request before the compaction starts.
    DtmTestSetHostParam(kAbortKey, 0x20);
    EXPECT_EQ(DtmCompactBox(name), dtm::kStopped);
    DtmTestSetHostParam(kAbortKey, 0);
    EXPECT_EQ(DtmCompactAdvised(0), 0);
}

// An overflow table left behind when its pages went (words 20 and 24
// cleared, the record still there, as older engines left it) and a
// linked-file list the header no longer names are not linked again by a
// compaction or a definition rebuild: the box stays without them.
TEST_F(SpaceTest, RewritesLeaveUnlinkedStructuresOut) {
    format::Box kit = BoxOf({Item(1, "one"), Item(2, "two"), Item(700, "far")});
    kit.links.push_back({1, 27, 0, 0, "GONE.TDX"});
    Bytes bytes = Encoded(kit);
    ASSERT_NE(Word(bytes, 20), 0xFFFFFFFFu);
    ASSERT_NE(Word(bytes, 28), 0xFFFFFFFFu);
    // The pages become free areas, so item 700 goes; table and list are unlinked.
    for (uint32_t page = Word(bytes, 72 + 2044); page != 0xFFFFFFFFu;) {
        const uint32_t next = Word(bytes, page + 518);
        bytes[page] = bytes[page + 1] = 0;
        page = next;
    }
    for (const size_t at : {72u + 2044u, 20u, 24u, 28u, 32u}) Put(bytes, at, 0xFFFFFFFF);
    enum Way { kInMemory, kStreaming, kRebuild };
    for (const Way way : {kInMemory, kStreaming, kRebuild}) {
        SCOPED_TRACE(way);
        WriteFile(dir, name, bytes);
        if (way == kStreaming) DtmTestFailAllocAbove(1024);
        uint32_t freed = 0;
        if (way == kRebuild) {
            DtmDefInput note{};
            note.type = 1;
            std::memcpy(note.tag, "NOTE", 4);
            int added = 0;
            EXPECT_EQ(DtmItemDefAdd(name, &note, 1, &added), 0);
        } else {
            EXPECT_EQ(DtmCompactFile(name, &freed), 0);
        }
        DtmTestFailAllocAbove(0);
        const Bytes after = File();
        EXPECT_EQ(Word(after, 20), 0xFFFFFFFFu);
        EXPECT_EQ(Word(after, 28), 0xFFFFFFFFu);
        const format::Box checked = Checked(dir, name);
        ASSERT_EQ(checked.items.size(), 2u);
        EXPECT_EQ(checked.items[1].fields[4], B("two"));
        EXPECT_TRUE(checked.links.empty());
    }
}

// A box with free areas, orphan copies of item 4 and of the reserved item,
// a reserved record and an item in an overflow page, as writes and erasures
// leave it.
void MakeFragmented(const std::string& dir, const char* name) {
    std::vector<format::Item> items;
    for (uint16_t i = 1; i <= 5; ++i) items.push_back(Item(i, "item " + std::to_string(i)));
    items.push_back(Item(700, "far"));
    format::Box kit = BoxOf(items);
    kit.reserved.push_back(Item(0xFF05, "reserved"));
    Bytes bytes = Encoded(kit);
    const uint32_t record4 = SlotOf(bytes, 4);
    Bytes orphan(bytes.begin() + record4, bytes.begin() + record4 + Word(bytes, record4 + 2) + 6);
    orphan.back() = 'X';
    bytes.insert(bytes.end() - 2, orphan.begin(), orphan.end());
    const uint32_t recordR = Word(bytes, 72 + 4);
    Bytes orphanR(bytes.begin() + recordR, bytes.begin() + recordR + Word(bytes, recordR + 2) + 6);
    orphanR.back() = 'Y';
    bytes.insert(bytes.end() - 2, orphanR.begin(), orphanR.end());
    WriteFile(dir, name, bytes);
    DtmBox* box = DtmBoxOpen(name);
    ASSERT_NE(box, nullptr);
    const DtmFieldRef two = Ref(2, "NAME");
    ASSERT_EQ(DtmItemWrite(box, &two, std::string(200, 'w').data(), 200), 0);
    ASSERT_EQ(DtmItemErase(box, 3), 0);
    ASSERT_EQ(DtmBoxClose(box), 0);
}

// Without memory for the whole file the records are moved one by one: the
// same items come out, and a stop before any record leaves a whole box.
TEST_F(SpaceTest, StreamingCompaction) {
    MakeFragmented(dir, name);
    uint32_t freed = 0;
    ASSERT_EQ(DtmCompactFile(name, &freed), 0);
    const format::Box inMemory = Checked(dir, name);
    const size_t compactSize = File().size();
    EXPECT_EQ(File()[45] & 1, 0);

    MakeFragmented(dir, name);
    const size_t before = File().size();
    DtmTestFailAllocAbove(1024);
    uint32_t streamed = 0;
    EXPECT_EQ(DtmCompactFile(name, &streamed), 0);
    DtmTestFailAllocAbove(0);
    EXPECT_EQ(streamed, freed);
    EXPECT_EQ(File().size(), before - streamed);
    EXPECT_EQ(Word(File(), 48), 0u);
    EXPECT_EQ(File()[45] & 1, 1);   // the reserved record moved
    const format::Box out = Checked(dir, name);
    ASSERT_EQ(out.items.size(), inMemory.items.size());
    for (size_t i = 0; i < out.items.size(); ++i) EXPECT_EQ(out.items[i].fields, inMemory.items[i].fields);
    ASSERT_EQ(out.reserved.size(), 1u);
    EXPECT_EQ(out.reserved[0].fields[4], B("reserved"));
    EXPECT_EQ(File().size(), compactSize);

    for (uint32_t stopAt = 1; stopAt <= 12; ++stopAt) {
        SCOPED_TRACE("stopped at poll " + std::to_string(stopAt));
        MakeFragmented(dir, name);
        DtmTestFailAllocAbove(1024);
        DtmTestStopAtPoll(stopAt, 0x20);
        const DtmCode rc = DtmCompactFile(name, &streamed);
        DtmTestStopAtPoll(0, 0);
        DtmTestFailAllocAbove(0);
        EXPECT_TRUE(rc == dtm::kStopped || rc == dtm::kOk) << rc;
        const format::Box left = Checked(dir, name);
        ASSERT_EQ(left.items.size(), inMemory.items.size());
        for (size_t i = 0; i < left.items.size(); ++i) EXPECT_EQ(left.items[i].fields, inMemory.items[i].fields);
        uint32_t freeBytes = 0, cut = 0;
        DtmBox* box = DtmBoxOpen(name);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(DtmScanRecords(DtmBoxSlot(box), &freeBytes, &cut, Word(File(), 4), nullptr), 0);
        EXPECT_EQ(Word(File(), 48), freeBytes);
        EXPECT_EQ(DtmBoxClose(box), 0);
    }
}

// A record head in the last six or seven bytes of a box, where no record
// and end marker fit, is damage: compaction reads nothing past the file.
TEST_F(SpaceTest, CompactionOfARecordHeadWithoutRoom) {
    const Bytes whole = Encoded(BoxOf({Item(1, "one"), Item(2, "two")}));
    for (const size_t tail : {6u, 7u}) {
        Bytes bytes(whole.begin(), whole.end() - 2);  // the end marker dropped
        Put(bytes, 72 + 40 + 4 * 2, 0);  // item 2's record is dropped, so the rest moves down
        // A reserved item, kept, with a length far past the end.
        const Bytes head = {0x01, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0};
        bytes.insert(bytes.end(), head.begin(), head.begin() + static_cast<std::ptrdiff_t>(tail));
        WriteFile(dir, name, bytes);
        uint32_t freed = 0;
        EXPECT_NE(DtmCompactFile(name, &freed), 0) << tail;
    }
}

TEST_F(SpaceTest, Usage) {
    const Bytes bytes = Encoded(BoxOf({Item(1, "one"), Item(2, "two")}));
    WriteFile(dir, name, bytes);
    uint32_t used = 0;
    uint16_t count = 0;
    ASSERT_EQ(DtmBoxGetUsage(name, &used, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(used, bytes.size() - Word(bytes, 4));   // no linked-file list to take off
    ASSERT_EQ(DtmBoxSetWorkSizeCode(name, 251), 0);
    EXPECT_EQ(Word(File(), 36), 460800u);
    ASSERT_EQ(DtmBoxSetWorkSizeCode(name, 255), 0);
    EXPECT_EQ(Word(File(), 36), 10240u);
    uint8_t app[4];
    DtmBoxGetAppId(name, app);
    EXPECT_EQ(std::string(app, app + 4), "TEST");
    ASSERT_EQ(DtmBoxKeepDeleted(name), 0);
    EXPECT_EQ(File()[44], 0);
}

// Engine start initialises both drives, even when the first recount fails
// (here a file named like the drive's pattern that is no box): the second
// drive's reserved names are released all the same.
TEST(BoxOps, EngineInitRunsBothDrives) {
    const std::string dir = UseFreshBase();
    WriteFile(dir, "F0:????????.BOX", Bytes(10, 0));
    ASSERT_EQ(DtmReserveName("F1:KEPT.BOX", 1, 0, nullptr), 0);
    EXPECT_EQ(DtmEngineInit(0), dtm::kCannotOpen);
    EXPECT_EQ(DtmFindReservedName("F1:KEPT.BOX"), nullptr);
    EXPECT_EQ(DtmDriveFreeTotal(1), 0u);
}

// Definitions added, renamed and deleted in a box with items in overflow
// pages and far beyond: every item keeps its fields.
TEST_F(SpaceTest, DefinitionChangesRebuildTheBox) {
    std::vector<format::Item> items;
    for (uint16_t n : {1, 2, 500, 501, 700, 5001}) {
        format::Item item = Item(n, "item " + std::to_string(n), n == 2 ? 0x40 : 0);
        item.fields[5] = {1, 2, 3, 4, static_cast<uint8_t>(n)};
        items.push_back(item);
    }
    format::Box kit = BoxOf(items);
    kit.reserved.push_back(Item(0xFF05, "reserved"));
    Bytes bytes = Encoded(kit);
    // A copy of the reserved record that no reserved slot holds stays out.
    const uint32_t recordR = Word(bytes, 72 + 4);
    Bytes orphanR(bytes.begin() + recordR, bytes.begin() + recordR + Word(bytes, recordR + 2) + 6);
    orphanR.back() = 'Y';
    bytes.insert(bytes.end() - 2, orphanR.begin(), orphanR.end());
    WriteFile(dir, name, bytes);
    auto expectItems = [&](const char* step, int nameAt) {
        SCOPED_TRACE(step);
        const format::Box box = Checked(dir, name);
        ASSERT_EQ(box.reserved.size(), 1u);
        EXPECT_EQ(box.reserved[0].fields[static_cast<size_t>(nameAt)], B("reserved"));
        ASSERT_EQ(box.items.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(box.items[i].number, items[i].number);
            EXPECT_EQ(box.items[i].fields[static_cast<size_t>(nameAt)], items[i].fields[4]);
            EXPECT_EQ(box.items[i].fields[0], items[i].fields[0]);
        }
    };
    DtmDefInput note{};
    note.type = 1;
    std::memcpy(note.tag, "NOTE", 4);
    std::strcpy(note.name, "Note");
    int added = 0;
    ASSERT_EQ(DtmItemDefAdd(name, &note, 1, &added), 0);
    EXPECT_EQ(added, 1);
    expectItems("added", 4);
    EXPECT_EQ(Checked(dir, name).definitions.back().tag, "NOTE");

    DtmDefInput renamed{};
    renamed.type = 1;
    std::memcpy(renamed.tag, "NAME", 4);
    std::strcpy(renamed.name, "The whole name of the person");
    ASSERT_EQ(DtmItemDefChange(name, "NAME", &renamed), 0);
    expectItems("renamed", 4);
    EXPECT_EQ(Checked(dir, name).definitions[4].name, "The whole name of the person");
    EXPECT_EQ(DtmItemDefChange(name, "NAME", &note), dtm::kDefined);
    DtmDefInput unknown = renamed;
    std::memcpy(unknown.tag, "YYYY", 4);
    EXPECT_EQ(DtmItemDefChange(name, "ZZZZ", &unknown), dtm::kNotFound);

    ASSERT_EQ(DtmItemDefDelete(name, "mDTM"), 0);
    expectItems("deleted", 3);
    EXPECT_EQ(DtmItemDefDelete(name, "mDTM"), dtm::kNotFound);
    DtmBox* box = DtmBoxOpen(name);
    ASSERT_NE(box, nullptr);
    Bytes field;
    EXPECT_EQ(ReadField(box, 5001, "DATE", &field), 0);
    EXPECT_EQ(field, Bytes({1, 2, 3, 4, static_cast<uint8_t>(5001 & 0xFF)}));
    EXPECT_EQ(ReadField(box, 5001, "mDTM", &field), dtm::kNotFound);
    EXPECT_EQ(DtmBoxClose(box), 0);
}

// A record numbered where the format defines no item (0xFFF4 to 0xFFFE)
// is damage: every definition edit refuses the box and leaves it as it was.
TEST_F(SpaceTest, DefinitionEditsRefuseUndefinedItemNumbers) {
    Bytes damaged = Encoded(BoxOf({Item(1, "one"), Item(2, "two"), Item(3, "three")}));
    const uint32_t at = SlotOf(damaged, 3);
    DtmDefInput note{};
    note.type = 1;
    std::memcpy(note.tag, "NOTE", 4);
    std::strcpy(note.name, "Note");
    DtmDefInput longer = note;
    std::strcpy(longer.name, "A longer name that moves the records");
    int added = 0;
    const std::function<DtmCode()> edits[] = {
        [&] { return DtmItemDefAdd(name, &note, 1, &added); },
        [&] { return DtmItemDefDelete(name, "NAME"); },
        [&] { return DtmItemDefChange(name, "NAME", &longer); },
    };
    for (uint16_t number : {0xFFF4, 0xFFF5, 0xFFFE}) {
        damaged[at] = static_cast<uint8_t>(number);
        damaged[at + 1] = static_cast<uint8_t>(number >> 8);
        for (size_t e = 0; e < std::size(edits); ++e) {
            SCOPED_TRACE(std::to_string(number) + " edit " + std::to_string(e));
            WriteFile(dir, name, damaged);
            EXPECT_EQ(edits[e](), dtm::kDamaged);
            EXPECT_EQ(File(), damaged);
        }
    }
}

}  // namespace
