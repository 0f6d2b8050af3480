// Writing boxes: creation and definitions, new items through the pending
// item, field writes in place and by rebuilding the record, the work buffer
// spilling to the file, and commits over existing items. The format kit
// checks the whole file after the changes.
#include <functional>
#include <map>

#include "fixture.h"

using namespace boxdb;
using namespace boxtest;

namespace {

uint32_t Word(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24); }
uint16_t Half(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

DtmDefInput Def(uint8_t type, const char* tag, const char* name) {
    DtmDefInput in{};
    in.type = type;
    std::memcpy(in.tag, tag, 4);
    std::strncpy(in.name, name, sizeof in.name);
    return in;
}

// An empty item record body (format word, size table, "ATTR" stored 0x40)
// for a box of n definitions: the template that new items are copied from.
Bytes Template(size_t n) {
    Bytes body{2, 0, static_cast<uint8_t>(n), 0};
    body.push_back(1);
    body.insert(body.end(), n - 1, 0);
    body.push_back(0x40);
    return body;
}

struct WriteTest : ::testing::Test {
    std::string dir = UseFreshBase();
    std::string nameText = "F0-NEW.BOX";
    const char* name = nameText.c_str();
    DtmBox* box = nullptr;

    void Create() {
        ASSERT_EQ(DtmBoxCreate(name, 0x54534554), 0);
        const DtmDefInput defs[] = {Def(1, "NAME", "Name"), Def(4, "DATE", "Date"), Def(0x0C, "CTGR", "Categories"),
                                    Def(1, "N@ME", "refused"), Def(6, "ATTR", "standard")};
        int added = 0;
        ASSERT_EQ(DtmItemDefAdd(name, defs, 5, &added), 0);
        EXPECT_EQ(added, 1);
        const Bytes blank = Template(7);
        ASSERT_EQ(DtmRawWrite(name, 0xFF01, blank.data(), static_cast<uint32_t>(blank.size())), 0);
        box = DtmBoxOpen(name);
        ASSERT_NE(box, nullptr);
    }
    uint16_t NewItem(const std::string& text) {
        uint16_t pending = 0xFF00, target = 0;
        EXPECT_EQ(DtmItemCopy(box, 0xFF01, &pending), 0);
        const DtmFieldRef ref = Ref(0xFF00, "NAME");
        EXPECT_EQ(DtmItemWrite(box, &ref, text.data(), static_cast<uint32_t>(text.size())), 0);
        EXPECT_EQ(DtmItemCopy(box, 0xFF00, &target), 0);
        return target;
    }
    void Write(uint16_t item, const char* tag, const std::string& text) {
        const DtmFieldRef ref = Ref(item, tag);
        ASSERT_EQ(DtmItemWrite(box, &ref, text.data(), static_cast<uint32_t>(text.size())), 0);
    }
    Bytes Name(uint16_t item) {
        Bytes out;
        EXPECT_EQ(ReadField(box, item, "NAME", &out), 0) << item;
        return out;
    }
    void TearDown() override {
        if (box) {
            EXPECT_EQ(DtmBoxClose(box), 0);
        }
    }
};

// A box names an index file that cannot be opened: a write, a copy and a
// delete that would have to be carried into it fail, and the box is left
// exactly as it was (before, the box was changed first and left with its
// highest item number behind a copy).
TEST(WriteWithoutIndex, ChangesNothing) {
    const std::string dir = UseFreshBase();
    format::Box layout = BoxOf({Item(1, "one"), Item(2, "two")});
    layout.links.push_back({1, 27, 0, 0, "GONE.TDX"});
    const Bytes before = Encoded(layout);
    WriteFile(dir, "F0-LINK.BOX", before);
    DtmBox* box = DtmBoxOpen("F0-LINK.BOX");
    ASSERT_NE(box, nullptr);
    const DtmFieldRef name = Ref(1, "NAME");
    const std::string same = "eno", longer(40, 'x');
    uint16_t copy = 0;
    EXPECT_NE(DtmItemWrite(box, &name, same.data(), static_cast<uint32_t>(same.size())), 0);
    EXPECT_NE(DtmItemWrite(box, &name, longer.data(), static_cast<uint32_t>(longer.size())), 0);
    EXPECT_NE(DtmItemCopy(box, 1, &copy), 0);
    EXPECT_NE(DtmItemDelete(box, 2), 0);
    EXPECT_EQ(DtmBoxClose(box), 0);
    EXPECT_EQ(ReadFile(dir, "F0-LINK.BOX"), before);
    Checked(dir, "F0-LINK.BOX");
}

TEST_F(WriteTest, CreateAndDefine) {
    Create();
    const Bytes file = ReadFile(dir, name);
    EXPECT_EQ(Word(file, 8), 2120u);
    EXPECT_EQ(std::string(file.begin() + 40, file.begin() + 44), "TEST");
    const format::Box checked = Checked(dir, name);
    ASSERT_EQ(checked.definitions.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(checked.definitions[i].tag, Definitions()[i].tag);
    EXPECT_EQ(checked.definitions[0].name, format::StandardDefinitions()[0].name);
    // Creating it again changes nothing; defined tags add nothing; bad tags are refused.
    EXPECT_EQ(DtmBoxCreate(name, 0), dtm::kExists);
    EXPECT_EQ(ReadFile(dir, name), file);
    int added = 1;
    const DtmDefInput again = Def(1, "nAME", "Again");
    EXPECT_EQ(DtmItemDefAdd(name, &again, 1, &added), 0);
    EXPECT_EQ(added, 0);
    const DtmDefInput bad = Def(1, "ab!d", "Bad");
    EXPECT_EQ(DtmItemDefAdd(name, &bad, 1, &added), dtm::kBadTag);
    char text[8];
    uint16_t size = 0;
    EXPECT_EQ(DtmBoxItemDefGetName(box, "CTGR", text, &size), dtm::kTooSmall);
    EXPECT_EQ(size, 11);
    char full[11];
    EXPECT_EQ(DtmBoxItemDefGetName(box, "CTGR", full, &size), 0);
    EXPECT_STREQ(full, "Categories");
    size = sizeof text;
    EXPECT_EQ(DtmBoxItemDefGetName(box, "CTGR", text, &size), dtm::kTooSmall);
    EXPECT_STREQ(text, "Categor");
}

// 600 new items: the first overflow page and the table are made on the way,
// and every item reads back.
TEST_F(WriteTest, NewItemsIntoOverflowPages) {
    Create();
    for (uint16_t i = 1; i <= 600; ++i) ASSERT_EQ(NewItem("item " + std::to_string(i)), i);
    for (uint16_t i : {1, 500, 501, 600}) EXPECT_EQ(Name(i), B("item " + std::to_string(i)));
    const Bytes file = ReadFile(dir, name);
    EXPECT_EQ(Half(file, 52), 600);
    EXPECT_GE(Half(file, 56), 600);
    EXPECT_NE(Word(file, 20), 0xFFFFFFFFu);
    const format::Box checked = Checked(dir, name);
    ASSERT_EQ(checked.items.size(), 600u);
    EXPECT_EQ(checked.items[599].fields[4], B("item 600"));
    EXPECT_EQ(checked.reserved.size(), 1u);
}

TEST_F(WriteTest, FieldWrites) {
    Create();
    for (int i = 1; i <= 4; ++i) NewItem("name " + std::to_string(i));
    const size_t size = ReadFile(dir, name).size();
    // The same size: in place.
    Write(2, "NAME", "NAME 2");
    EXPECT_EQ(ReadFile(dir, name).size(), size);
    EXPECT_EQ(Name(2), B("NAME 2"));
    // A middle record that grows is rebuilt at the end; its old place is free.
    Write(2, "NAME", std::string(300, 'x'));
    EXPECT_EQ(Name(2), B(std::string(300, 'x')));
    Bytes file = ReadFile(dir, name);
    EXPECT_GT(Word(file, 48), 0u);
    // The last record shrinks in place.
    Write(2, "NAME", "short");
    EXPECT_LT(ReadFile(dir, name).size(), file.size());
    EXPECT_EQ(Name(2), B("short"));
    Write(3, "DATE", "\x01\x02\x03\x04\x05");
    Bytes date;
    EXPECT_EQ(ReadField(box, 3, "DATE", &date), 0);
    EXPECT_EQ(date, Bytes({1, 2, 3, 4, 5}));
    EXPECT_EQ(Name(3), B("name 3"));
    const DtmFieldRef missing = Ref(9, "NAME");
    EXPECT_EQ(DtmItemWrite(box, &missing, "x", 1), dtm::kDamaged);
    const format::Box checked = Checked(dir, name);
    ASSERT_EQ(checked.items.size(), 4u);
    EXPECT_EQ(checked.items[1].fields[4], B("short"));
}

TEST_F(WriteTest, AttrRewrittenInPlaceKeepsLowBits) {
    format::Item item = Item(1, "a", 0x0F);   // stored 0x4F
    WriteFile(dir, name, Encoded(BoxOf({item, Item(2, "b")})));
    box = DtmBoxOpen(name);
    ASSERT_NE(box, nullptr);
    const uint8_t value = 0x12;
    const DtmFieldRef attr = Ref(1, "ATTR");
    ASSERT_EQ(DtmItemWrite(box, &attr, &value, 1), 0);
    Bytes read;
    ASSERT_EQ(ReadField(box, 1, "ATTR", &read), 0);
    EXPECT_EQ(read, Bytes{0x1F});   // stored 0x5F
}

TEST_F(WriteTest, PendingItemSpillsAndCommits) {
    ASSERT_EQ(DtmBoxCreate(name, 0), 0);
    const DtmDefInput defs[] = {Def(1, "NAME", "Name"), Def(4, "DATE", "Date"), Def(0x0C, "CTGR", "Categories")};
    int added;
    ASSERT_EQ(DtmItemDefAdd(name, defs, 3, &added), 0);
    const Bytes blank = Template(7);
        ASSERT_EQ(DtmRawWrite(name, 0xFF01, blank.data(), static_cast<uint32_t>(blank.size())), 0);
    ASSERT_EQ(DtmBoxSetWorkSize(name, 1024), 0);
    box = DtmBoxOpen(name);
    ASSERT_NE(box, nullptr);
    uint16_t pending = 0xFF00;
    ASSERT_EQ(DtmItemCopy(box, 0xFF01, &pending), 0);
    Write(0xFF00, "NAME", "small");
    const size_t before = ReadFile(dir, name).size();
    Write(0xFF00, "NAME", std::string(2000, 'p'));   // past the work buffer
    EXPECT_GT(ReadFile(dir, name).size(), before + 2000);
    EXPECT_EQ(Name(0xFF00), B(std::string(2000, 'p')));
    Write(0xFF00, "DATE", "12345");
    uint16_t target = 0;
    ASSERT_EQ(DtmItemCopy(box, 0xFF00, &target), 0);
    EXPECT_EQ(target, 1);
    EXPECT_EQ(Name(1), B(std::string(2000, 'p')));
    EXPECT_EQ(Checked(dir, name).items.size(), 1u);
    // Copying an item onto itself does nothing.
    uint16_t same = 1;
    const Bytes file = ReadFile(dir, name);
    EXPECT_EQ(DtmItemCopy(box, 1, &same), 0);
    EXPECT_EQ(ReadFile(dir, name), file);
    // A pending item kept in the file is dropped when the box closes.
    pending = 0xFF00;
    ASSERT_EQ(DtmItemCopy(box, 1, &pending), 0);
    EXPECT_EQ(DtmBoxClose(box), 0);
    box = nullptr;
    EXPECT_EQ(ReadFile(dir, name).size(), file.size());
    EXPECT_EQ(Checked(dir, name).items.size(), 1u);
}

// A commit over an existing item: in its old place when the new record fits
// exactly or leaves room for a free area, else at the end.
TEST_F(WriteTest, CommitOverAnExistingItem) {
    struct Case {
        const char* box;
        size_t length;   // of the new name; the old one has 40 (a record of 58 bytes)
        bool inPlace;
    };
    for (const Case c : {Case{"F0-C1.BOX", 40, true}, Case{"F0-C2.BOX", 30, true}, Case{"F0-C3.BOX", 36, false}, Case{"F0-C4.BOX", 50, false}}) {
        SCOPED_TRACE(c.length);
        name = c.box;
        Create();
        for (int i = 1; i <= 3; ++i) NewItem(std::string(40, static_cast<char>('a' + i)));
        auto recordOf = [&](uint16_t item) { return Word(ReadFile(dir, name), 72 + 40 + 4 * item); };
        const uint32_t old = recordOf(2);
        const uint32_t freeBefore = Word(ReadFile(dir, name), 48);
        uint16_t pending = 0xFF00, target = 2;
        ASSERT_EQ(DtmItemCopy(box, 2, &pending), 0);
        Write(0xFF00, "NAME", std::string(c.length, 'n'));
        ASSERT_EQ(DtmItemCopy(box, 0xFF00, &target), 0);
        EXPECT_EQ(recordOf(2) == old, c.inPlace);
        const uint32_t freeAfter = Word(ReadFile(dir, name), 48);
        EXPECT_EQ(freeAfter - freeBefore, c.inPlace ? 40 - c.length : 58u);
        EXPECT_EQ(Name(2), B(std::string(c.length, 'n')));
        EXPECT_EQ(Name(3), B(std::string(40, 'd')));
        EXPECT_EQ(Half(ReadFile(dir, name), 52), 3);
        Checked(dir, name);
        EXPECT_EQ(DtmBoxClose(box), 0);
        box = nullptr;
    }
}

// Operations that write a box, for the failure runs below. The box holds
// items 1 to 3 named "one", "two" and "three"; the large one also holds
// items 700 and 8692, each on an overflow page found through the overflow
// table, and reserved item 0xFF01. Its table is full (64 pages) and its next
// new number is 8693, so a new item takes a 65th page and a larger table.
struct FailureOp {
    const char* what;
    std::function<DtmCode(DtmBox*)> run;
    uint16_t item;        // the item the operation changes (0: none)
    std::string after;    // its name once done ("" when gone)
    std::function<void(DtmBox*)> prepare = nullptr;   // run before writes can fail
    bool large = false;
};

std::map<uint16_t, std::string> FailureNames(bool large) {
    std::map<uint16_t, std::string> names = {{1, "one"}, {2, "two"}, {3, "three"}};
    if (large) names.insert({{700, "seven hundred"}, {8692, "last"}, {0xFF01, "kept"}});
    return names;
}

Bytes FailureBox(bool large) {
    format::Box box = BoxOf({});
    for (const auto& [item, text] : FailureNames(large)) {
        (item >= 0xFF01 ? box.reserved : box.items).push_back(Item(item, text));
    }
    Bytes bytes = Encoded(box);
    if (large) {
        bytes[54] = 8693 & 0xFF;   // the next-free hint
        bytes[55] = 8693 >> 8;
    }
    return bytes;
}

// Writes item 8692's record whole as the record of another item.
DtmCode RawCopyOfLast(uint16_t item) {
    Bytes body(1024);
    uint32_t size = static_cast<uint32_t>(body.size());
    if (const DtmCode rc = DtmRawRead("F0-FAIL.BOX", 8692, body.data(), &size)) return rc;
    return DtmRawWrite("F0-FAIL.BOX", item, body.data(), size);
}

std::vector<FailureOp> FailureOps() {
    static const std::string grown(300, 'x');
    return {
        {"grow a middle record", [](DtmBox* b) { const DtmFieldRef r = Ref(2, "NAME"); return DtmItemWrite(b, &r, grown.data(), 300); }, 2, grown},
        {"shrink the last record", [](DtmBox* b) { const DtmFieldRef r = Ref(3, "NAME"); return DtmItemWrite(b, &r, "s", 1); }, 3, "s"},
        {"erase a middle item", [](DtmBox* b) { return DtmItemErase(b, 2); }, 2, ""},
        {"commit over an item", [](DtmBox* b) {
             uint16_t pending = 0xFF00, target = 1;
             if (const DtmCode rc = DtmItemCopy(b, 1, &pending)) return rc;
             const DtmFieldRef r = Ref(0xFF00, "NAME");
             if (const DtmCode rc = DtmItemWrite(b, &r, grown.data(), 300)) return rc;
             return DtmItemCopy(b, 0xFF00, &target);
         }, 1, grown},
        {"copy to a new item", [](DtmBox* b) { uint16_t target = 0; return DtmItemCopy(b, 3, &target); }, 0, ""},
        {"a category that grows its field", [](DtmBox* b) { const DtmFieldRef r = Ref(2, "CTGR"); return DtmCategoryAdd(b, &r, 9); }, 0, ""},
        {"compaction moving records one by one", [](DtmBox*) {
             DtmTestFailAllocAbove(64);   // no room to compact in memory
             uint32_t freed = 0;
             const DtmCode rc = DtmCompactFile("F0-FAIL.BOX", &freed);
             DtmTestFailAllocAbove(0);
             return rc;
         }, 1, "", [](DtmBox* b) { EXPECT_EQ(DtmItemErase(b, 1), 0); }},
        {"a definition added to every record", [](DtmBox*) {
             DtmDefInput note{};
             note.type = 1;
             std::memcpy(note.tag, "NOTE", 4);
             int added = 0;
             return DtmItemDefAdd("F0-FAIL.BOX", &note, 1, &added);
         }, 0, ""},
        {"a definition deleted from every record", [](DtmBox*) { return DtmItemDefDelete("F0-FAIL.BOX", "DATE"); }, 0, ""},
        {"compaction in memory", [](DtmBox*) { uint32_t freed = 0; return DtmCompactFile("F0-FAIL.BOX", &freed); }, 1, "",
         [](DtmBox* b) { EXPECT_EQ(DtmItemErase(b, 1), 0); }},
        {"a new item that outgrows the overflow table", [](DtmBox* b) { uint16_t target = 0; return DtmItemCopy(b, 3, &target); }, 8693,
         "three", nullptr, true},
        {"a raw write of an item above 500", [](DtmBox*) { return RawCopyOfLast(700); }, 700, "last", nullptr, true},
        {"a raw write of a reserved item", [](DtmBox*) { return RawCopyOfLast(0xFF01); }, 0xFF01, "last", nullptr, true},
    };
}

// Runs `op` on a fresh box with a failure armed by `arm` (and lifted after);
// every item then reads as before or as written. Gives whether the
// operation got through without meeting the failure.
bool RunWithFailure(const std::string& dir, const FailureOp& op, const std::function<bool()>& arm, DtmBox** reopened) {
    WriteFile(dir, "F0-FAIL.BOX", FailureBox(op.large));
    DtmBox* box = DtmBoxOpen("F0-FAIL.BOX");
    EXPECT_NE(box, nullptr);
    if (!box) return true;
    if (op.prepare) op.prepare(box);
    arm();
    const DtmCode rc = op.run(box);
    const bool clean = arm();
    DtmBoxClose(box);
    if (clean) {
        EXPECT_EQ(rc, 0);
    }
    box = *reopened = DtmBoxOpen("F0-FAIL.BOX");
    EXPECT_NE(box, nullptr);
    if (!box) return true;
    std::map<uint16_t, std::string> names = FailureNames(op.large);
    if (op.item) names.insert({op.item, ""});   // a new item: none before (a number past the table reads as damage)
    for (const auto& [item, name] : names) {
        Bytes got;
        const DtmCode read = ReadField(box, item, "NAME", &got);
        const std::string text(got.begin(), got.end());
        const bool before = name.empty() ? read == dtm::kNotFound || read == dtm::kDamaged : read == 0 && text == name;
        const bool after = op.after.empty() ? read == dtm::kNotFound : read == 0 && text == op.after;
        if (item != op.item) EXPECT_TRUE(before) << item << ": code " << read;
        else if (clean) EXPECT_TRUE(after) << item << ": code " << read;
        else EXPECT_TRUE(before || after) << item << ": code " << read << ", \"" << text.substr(0, 10) << "\"";
    }
    return clean;
}

// A write that fails part-way (the n-th host write refused, for every n
// until the operation gets through) never costs an item: each item reads as
// before or as written, and the operation that finally succeeds leaves a
// whole box.
TEST(WriteFailure, NoItemLostWhateverWriteFails) {
    const std::string dir = UseFreshBase();
    for (const FailureOp& op : FailureOps()) {
        bool done = false;
        for (uint32_t n = 1; n < 100 && !done; ++n) {
            SCOPED_TRACE(std::string(op.what) + ", write " + std::to_string(n) + " fails");
            bool armed = false;
            DtmBox* box = nullptr;
            done = RunWithFailure(dir, op, [&] {
                if (armed) {
                    const bool reached = !DtmTestWriteFailPending();
                    DtmTestFailWrite(0);
                    return !reached;
                }
                armed = true;
                DtmTestFailWrite(n);
                return false;
            }, &box);
            if (box) {
                EXPECT_EQ(DtmBoxClose(box), 0);
            }
            if (done) Checked(dir, "F0-FAIL.BOX");
        }
        EXPECT_TRUE(done) << op.what;
    }
}

// A full disk (no write may make a file longer) refuses what needs room;
// nothing is lost, and once there is room again the box is whole and takes
// the next write.
TEST(WriteFailure, FullDiskLeavesAWholeBox) {
    const std::string dir = UseFreshBase();
    for (const FailureOp& op : FailureOps()) {
        SCOPED_TRACE(op.what);
        bool armed = false;
        DtmBox* box = nullptr;
        RunWithFailure(dir, op, [&] {
            DtmTestDiskFull(!armed);
            armed = !armed;
            return false;
        }, &box);
        ASSERT_NE(box, nullptr);
        const DtmFieldRef codes = Ref(3, "CTGR");
        EXPECT_EQ(DtmItemWrite(box, &codes, "\x04\x05", 2), 0);
        EXPECT_EQ(DtmBoxClose(box), 0);
        Checked(dir, "F0-FAIL.BOX");
    }
}

}  // namespace

// The file ends at its end marker after every write: new items appended,
// the last record grown and shrunk in place, and a file cut short by a
// crash mid-append reads as the items it held before.
TEST_F(WriteTest, FileEndsAtItsEndMarker) {
    Create();
    auto check = [&](size_t items) {
        const Bytes file = ReadFile(dir, name);
        ASSERT_GE(file.size(), 2u);
        EXPECT_EQ(Half(file, file.size() - 2), 0xFFFFu);
        EXPECT_EQ(Checked(dir, name).items.size(), items);
    };
    const uint16_t first = NewItem("one");
    check(1);
    const uint16_t last = NewItem("two");
    check(2);
    Write(last, "NAME", std::string(3000, 'x'));
    check(2);
    Write(last, "NAME", "short");
    check(2);
    const Bytes before = ReadFile(dir, name);
    NewItem("three");
    check(3);
    ASSERT_EQ(DtmBoxClose(box), 0);
    box = nullptr;
    // A crash after the new record's bytes but before its end marker: the
    // file holds the old items' bytes and part of the new record.
    Bytes cut = ReadFile(dir, name);
    cut.resize(before.size() + 4);
    WriteFile(dir, name, cut);
    box = DtmBoxOpen(name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Name(first), Bytes({'o', 'n', 'e'}));
    EXPECT_EQ(Name(last), Bytes({'s', 'h', 'o', 'r', 't'}));
}
