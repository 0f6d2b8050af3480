// Reading boxes: opening, the field length protocol, items in the directory
// and in overflow pages, and damaged files refused without reading past them.
#include "fixture.h"

using namespace boxdb;
using namespace boxtest;

namespace {

// Every test works in a fresh folder, and Open writes a box there and keeps its handle in `box`.
// TearDown closes what is still there, so a test that closes the box itself has to set `box` to
// null, or it would be closed twice.
struct ReadTest : ::testing::Test {
    std::string dir = UseFreshBase();
    DtmBox* box = nullptr;
    void Open(const Bytes& bytes, const char* name = "F0-TEST.BOX") {
        WriteFile(dir, name, bytes);
        box = DtmBoxOpen(name);
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override {
        if (box) {
            EXPECT_EQ(DtmBoxClose(box), 0);
        }
    }
};

TEST_F(ReadTest, LengthProtocol) {
    format::Item item = Item(1, "hello", 0x01);
    Open(Encoded(BoxOf({item})));
    struct Case {
        uint16_t item;
        const char* tag;
        uint32_t size;   // buffer given
        DtmCode rc;
        // Expected value of the length argument after the call. It goes in as the buffer's size
        // and comes out as the field's full size, even when the buffer is too small; when nothing
        // is found it stays as given.
        uint32_t length;
        const char* bytes;
    };
    // "hello" into 3 bytes gives kTooSmall, length 5 and the first bytes "hel". An empty field
    // succeeds with length 0. The tag's first letter matches in either case ("nAME"), the third
    // does not ("NAmE").
    const Case cases[] = {
        {1, "NAME", 0, dtm::kTooSmall, 5, ""},     {1, "NAME", 3, dtm::kTooSmall, 5, "hel"}, {1, "NAME", 5, 0, 5, "hello"},
        {1, "nAME", 5, 0, 5, "hello"},             {1, "NAmE", 5, dtm::kNotFound, 5, ""},    {1, "DATE", 8, 0, 0, ""},
        {1, "ATTR", 1, 0, 1, "\x01"},              {1, "ZZZZ", 8, dtm::kNotFound, 8, ""},    {2, "NAME", 8, dtm::kNotFound, 8, ""},
        {0, "NAME", 8, dtm::kNotFound, 8, ""},     {0xFF00, "NAME", 8, dtm::kNotFound, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " of " + std::to_string(c.item) + " into " + std::to_string(c.size));
        char buffer[16] = {};
        uint32_t length = c.size;
        const DtmFieldRef ref = Ref(c.item, c.tag);
        EXPECT_EQ(DtmItemRead(box, &ref, c.size ? buffer : nullptr, &length), c.rc);
        EXPECT_EQ(length, c.length);
        // Only as many bytes as the case names are compared, so a case with "" checks just the
        // code and the length.
        EXPECT_EQ(std::string(buffer, std::strlen(c.bytes)), c.bytes);
    }
    // Part of a field: a window from an offset; the end of the field is refused.
    const DtmFieldRef name = Ref(1, "NAME");
    char part[4] = {};
    uint32_t length = 2;
    // Two bytes from offset 1 of "hello" are "el". Unlike a whole read, a window shorter than the
    // rest of the field is no error.
    EXPECT_EQ(DtmItemReadPart(box, &name, part, &length, 1), 0);
    EXPECT_EQ(std::string(part, 2), "el");
    length = 2;
    // Offset 5 is the size of "hello", so no byte is left to give.
    EXPECT_EQ(DtmItemReadPart(box, &name, part, &length, 5), dtm::kBeyond);
    EXPECT_EQ(DtmItemRead(nullptr, &name, part, &length), dtm::kDamaged);
}

// Items around the page boundaries, with the overflow table, without it (the
// chain is followed) and with a table too short for the item.
TEST_F(ReadTest, ItemsInOverflowPages) {
    // The numbers sit on the edges: the header's directory ends at item 500, and each overflow
    // page holds 128 more, so 501 to 628 are on the first and 629 starts the second. 8692 is 500 +
    // 64 * 128, the last slot of the 64th page.
    const uint16_t numbers[] = {1, 500, 501, 628, 629, 700, 8692};
    std::vector<format::Item> items;
    for (uint16_t n : numbers) items.push_back(Item(n, "item " + std::to_string(n)));
    const Bytes bytes = Encoded(BoxOf(items));
    // The expected code holds for all items above 628, not only for 700; those up to 628 must read
    // in each variant.
    auto readAll = [&](const Bytes& file, DtmCode expected700) {
        Open(file);
        for (uint16_t n : numbers) {
            Bytes name;
            const DtmCode rc = ReadField(box, n, "NAME", &name);
            const DtmCode want = n > 628 ? expected700 : 0;
            EXPECT_EQ(rc, want) << n;
            if (!want) {
                EXPECT_EQ(name, B("item " + std::to_string(n)));
            }
        }
        EXPECT_EQ(DtmBoxClose(box), 0);
        box = nullptr;
    };
    readAll(bytes, 0);
    Bytes noTable = bytes;
    // Bytes 20 to 27 hold the overflow table's place and size; all 0xFF means there is none.
    std::fill(noTable.begin() + 20, noTable.begin() + 28, 0xFF);
    readAll(noTable, 0);
    Bytes shortTable = bytes;
    // A table size of 6, low byte first, still reaches the first overflow page but not the second,
    // so 629 and above are refused.
    shortTable[24] = 6, shortTable[25] = shortTable[26] = shortTable[27] = 0;
    readAll(shortTable, dtm::kDamaged);
}

// What the kit wrote is what the engine reads, field by field.
TEST_F(ReadTest, EveryFieldAsWritten) {
    std::vector<format::Item> items;
    for (uint16_t n = 1; n <= 40; ++n) {
        // Numbers run from 17 to 680, so records are found through the header (up to 493), the
        // first overflow page (510 to 612) and the second (from 629).
        format::Item item = Item(static_cast<uint16_t>(n * 17), std::string(n * 9, static_cast<char>('a' + n % 26)), static_cast<uint8_t>(n));
        item.fields[5] = {static_cast<uint8_t>(n), 0x10, 0x20, 0x30, 0x40};
        // Gives 0 to 4 bytes, so every fifth item has this field empty.
        item.fields[6] = Bytes(n % 5, 0xFF);
        items.push_back(item);
    }
    const format::Box written = BoxOf(items);
    Open(Encoded(written));
    for (const format::Item& item : written.items) {
        for (size_t f = 0; f < written.definitions.size(); ++f) {
            Bytes field;
            ASSERT_EQ(ReadField(box, item.number, written.definitions[f].tag.c_str(), &field), 0);
            EXPECT_EQ(field, item.fields[f]) << item.number << " " << written.definitions[f].tag;
        }
    }
}

TEST_F(ReadTest, DamagedBoxesRefused) {
    // Item 640 lies on the second overflow page, so without the table it is reached only over the
    // first page's link.
    const Bytes good = Encoded(BoxOf({Item(1, "one"), Item(2, "two"), Item(501, "far"), Item(640, "farther")}));
    auto slot = [&](const Bytes& b, uint32_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)); };
    auto put = [](Bytes& b, uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    struct Damage {
        const char* what;
        uint16_t item;
        std::function<void(Bytes&)> apply;
    };
    // Item n's slot is at 72 + 40 + 4 * n, so item 1 is at 72 + 44 and item 2 at 72 + 48; the
    // first overflow page's offset is at 72 + 2044. In a record the length is at 2, the size
    // table's count at 8 and the size of NAME, the fifth field, at 14. A page's link to the next
    // is at 518, after its 128 slots. The chain cases wipe the table first, as the links are
    // followed only without it.
    const Damage damage[] = {
        {"a slot pointing at another item's record", 1, [&](Bytes& b) { put(b, 72 + 44, slot(b, 72 + 48)); }},
        {"a slot pointing past the file", 1, [&](Bytes& b) { put(b, 72 + 44, static_cast<uint32_t>(b.size() - 3)); }},
        {"a record longer than the file", 2, [&](Bytes& b) { put(b, slot(b, 72 + 48) + 2, 0x7FFFFFF0); }},
        {"a size table longer than its record", 2, [&](Bytes& b) { b[slot(b, 72 + 48) + 8] = 0xF0; }},
        {"a field running past its record", 2, [&](Bytes& b) { b[slot(b, 72 + 48) + 14] = 0x7F; }},
        {"a cyclic overflow chain", 640, [&](Bytes& b) {
             std::fill(b.begin() + 20, b.begin() + 28, 0xFF);
             const uint32_t page = slot(b, 72 + 2044);
             put(b, page + 518, page);
         }},
        {"an overflow link to no page", 640, [&](Bytes& b) {
             std::fill(b.begin() + 20, b.begin() + 28, 0xFF);
             put(b, slot(b, 72 + 2044) + 518, 100);
         }},
    };
    for (const Damage& d : damage) {
        SCOPED_TRACE(d.what);
        Bytes bad = good;
        d.apply(bad);
        // Opening must still succeed: this damage is met only when the item is read.
        Open(bad);
        Bytes field;
        EXPECT_EQ(ReadField(box, d.item, "NAME", &field), dtm::kDamaged);
        EXPECT_EQ(DtmBoxClose(box), 0);
        box = nullptr;
    }
}

TEST_F(ReadTest, OpenRefusals) {
    const Bytes good = Encoded(BoxOf({Item(1, "one")}));
    struct Case {
        const char* what;
        const char* name;
        std::function<void(Bytes&)> apply;
        bool opens;
    };
    // Bytes 8 to 11 hold the offset of the definitions, 2120 here, and setting byte 14 adds
    // 0x100000 to the value after it. The prefix limit counts the dash: "ABCDE-" is six
    // characters.
    const Case cases[] = {
        {"a box", "F0-SCHEDUL1.BOX", [](Bytes&) {}, true},
        {"a name without a drive prefix", "SCHEDUL1.BOX", [](Bytes&) {}, false},
        {"a prefix of six", "ABCDE-X.BOX", [](Bytes&) {}, true},
        {"a prefix of seven", "ABCDEF-X.BOX", [](Bytes&) {}, false},
        {"first byte not 0xFF", "F0-A.BOX", [](Bytes& b) { b[0] = 0xFE; }, false},
        {"version 0x41", "F0-A.BOX", [](Bytes& b) { b[3] = 0x41; }, false},
        {"version 0x3F", "F0-A.BOX", [](Bytes& b) { b[3] = 0x3F; }, true},
        {"an index file", "F0-A.BOX", [](Bytes& b) { b[2] = 0x1B; }, false},
        {"no definitions", "F0-A.BOX", [](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 12, 0xFF); }, false},
        {"definitions past the file", "F0-A.BOX", [](Bytes& b) { b[14] = 0x10; }, false},
        {"a definition past its block", "F0-A.BOX", [](Bytes& b) { b[2120 + 1] = 0x7F; }, false},
        {"a short header", "F0-A.BOX", [](Bytes& b) { b.resize(40); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        c.apply(bytes);
        WriteFile(dir, c.name, bytes);
        DtmBox* opened = DtmBoxOpen(c.name);
        EXPECT_EQ(opened != nullptr, c.opens);
        if (opened) {
            EXPECT_EQ(DtmBoxClose(opened), 0);
        }
        // Nothing is left open: the file can be deleted.
        EXPECT_EQ(DtmFileDelete(c.name), 0);
    }
}

}  // namespace
