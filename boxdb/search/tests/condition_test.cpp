// Search conditions: compiled forms, syntax errors, and evaluation of every
// operator and field type against the items of a box.
#include "../../storage/tests/fixture.h"
#include "boxdb/dtmsearch.h"

using namespace boxdb;
using namespace boxtest;

namespace {

using S = std::string;

// The numbers are field numbers counted from 1, after the standard definitions. The order must
// stay as it is: compiled forms below contain these numbers, and SetUp fills each field at its
// number minus one. The first value is the field's type, the same code that stands before a value
// in a condition text.
std::vector<format::Definition> Defs() {
    auto defs = format::StandardDefinitions();
    defs.push_back({1, 0, "NAME", "Name"});    // 5
    defs.push_back({4, 0, "DATE", "Date"});    // 6
    defs.push_back({12, 0, "CTGR", "Set"});    // 7
    defs.push_back({1, 0, "NOTE", "Note"});    // 8
    defs.push_back({8, 0, "NUMB", "Number"});  // 9
    defs.push_back({6, 0, "FLAG", "Flag"});    // 10
    return defs;
}

// Minute and second stay 0. Day 0 and hour 31 serve as blank parts, so DateTime(2000, 5, 0, 31)
// stands for the month of May 2000. As an example of the layout, 3 May 2000 at 9 o'clock is
// 0x06451A4000, stored as 00 40 1A 45 06.
std::array<uint8_t, 5> DateTime(int year, int month, int day, int hour = 9) {
    const uint64_t v = (static_cast<uint64_t>(hour) << 14) | (static_cast<uint64_t>(day) << 19) | (static_cast<uint64_t>(month) << 24) |
                       (static_cast<uint64_t>(year - 1900) << 28);
    std::array<uint8_t, 5> p{};
    for (int i = 0; i < 5; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    return p;
}

struct Entry {
    S name;
    std::array<uint8_t, 5> date;
    Bytes set;
    S note;
    uint16_t number;
    uint8_t flag;
};

// The position in this table is the position in the match strings: "1010" means the first and
// third entry. The first three names differ in case, width or a late letter so that tests can tell
// folding from raw comparison. The first note holds nothing but blanks, one full-width and one
// half-width, while the second is a lone lead byte and counts as content.
const Entry kEntries[] = {
    {"Tanaka", DateTime(2000, 5, 3), {0xFF, 0xFF}, "\x81\x40 ", 7, 0x12},
    {"\x82\x94\x82\x81\x82\x8E\x82\x95\x82\x8B\x82\x89", DateTime(2000, 5, 20), {5}, "\x81", 300, 0x02},   // full-width "tanuki"
    {"tanuki", DateTime(2000, 6, 1), {}, "", 300, 0x00},
    {"Suzuki", DateTime(1999, 5, 3), {0x80, 0x90}, "memo Tanaka", 9, 0x10},
};

struct ConditionTest : ::testing::Test {
    // Runs as a member initializer, before SetUp, so the base directory is in place when the box
    // is written and then opened by its bare name.
    std::string dir = UseFreshBase();
    DtmBox* box = nullptr;
    std::vector<uint8_t> defs;
    uint32_t records[4] = {};

    // Writes the four entries as a real box, opens it, and keeps what the evaluation calls need: a
    // copy of the definition block and the record of each item.
    void SetUp() override {
        format::Box kit;
        kit.definitions = Defs();
        for (uint16_t i = 0; i < 4; ++i) {
            const Entry& e = kEntries[i];
            // Item numbers start at 1. One empty value is made for each definition, so standard
            // fields that are not set below are present but empty.
            format::Item item{static_cast<uint16_t>(i + 1), std::vector<Bytes>(kit.definitions.size())};
            // Field 1 is "ATTR". Only the fourth item has the deletion bit in its record; the list
            // entries built in Matches mark the first instead, so the result shows which source
            // was read.
            item.fields[0] = {static_cast<uint8_t>(i == 3 ? 0x40 : 0)};
            item.fields[4] = B(e.name);
            item.fields[5].assign(e.date.begin(), e.date.end());
            item.fields[6] = e.set;
            item.fields[7] = B(e.note);
            // Low byte first: 300 becomes 2C 01, the bytes used in the number conditions below.
            item.fields[8] = {static_cast<uint8_t>(e.number), static_cast<uint8_t>(e.number >> 8)};
            item.fields[9] = {e.flag};
            kit.items.push_back(item);
        }
        WriteFile(dir, "F0-COND.BOX", Encoded(kit));
        box = DtmBoxOpen("F0-COND.BOX");
        ASSERT_NE(box, nullptr);
        uint8_t* block;
        uint32_t length;
        ASSERT_EQ(DtmReadDefBlock(DtmBoxSlot(box), &block, &length), 0);
        // The fixture keeps its own copy, since the block must be given back with DtmMemFree.
        defs.assign(block, block + length);
        DtmMemFree(block);
        for (uint16_t i = 0; i < 4; ++i) {
            DtmDirCursor cursor{};
            ASSERT_EQ(DtmDirLocate(DtmBoxSlot(box), static_cast<uint16_t>(i + 1), &cursor), 0);
            // Evaluation takes the record from the directory, not the item number.
            records[i] = cursor.record;
        }
    }
    void TearDown() override { EXPECT_EQ(DtmBoxClose(box), 0); }

    // An empty result means that the text did not compile, and the caller's flags are then left as
    // they were. On success the vector keeps the full buffer size, so tests of the exact form
    // compare only its leading bytes.
    Bytes Compile(const S& text, uint8_t* flags = nullptr) {
        Bytes out(kConditionBuffer);
        uint8_t f = 0;
        if (!DtmCompileBounded(text.data(), text.size(), defs.data(), static_cast<uint32_t>(defs.size()), out.data(), kConditionBuffer, &f)) {
            return {};
        }
        if (flags) *flags = f;
        // The compiled length: up to the zero byte after the clauses.
        out.resize(out.size());
        return out;
    }
    // Which of the four items satisfy the condition ("1010").
    S Matches(const S& text, int attributeFlag = 0) {
        const Bytes compiled = Compile(text);
        EXPECT_FALSE(compiled.empty()) << "does not compile";
        // Without this return the pointer below would step past the start of an empty vector; the
        // empty string also makes the caller's comparison fail.
        if (compiled.empty()) return "";
        S result;
        for (int i = 0; i < 4; ++i) {
            // The item-list attribute byte marks item 1 deleted, the records item 4.
            DtmEvalRecord rec{0, 0, static_cast<uint8_t>(i == 0 ? 0x00 : 0x40)};
            // The first compiled byte comes before the clauses and is not part of what is
            // evaluated, hence the pointer moved by one and the length reduced by one. A nonzero
            // attributeFlag makes "ATTR" tests use the byte in rec. In that stored form a clear
            // bit 0x40 means marked, which is why the first item gets 0x00.
            result += DtmEvalCondition(DtmBoxSlot(box), records[i], compiled.data() + 1, static_cast<uint32_t>(compiled.size() - 1), 0,
                                       defs.data(), static_cast<uint32_t>(defs.size()), &rec, attributeFlag)
                          ? '1'
                          : '0';
        }
        return result;
    }
};

const S kOp = "\xFE";
// An operator is two bytes, 0xFE and its code.
S Op(uint8_t code) { return kOp + static_cast<char>(code); }
// A text value has no length or terminator in the source: it runs up to the next 0xFE, the end of
// its group or the end of the condition.
S Text(const S& value) { return S("\x01") + value; }
// Built from the iterators, because a packed date often holds zero bytes that would end a C
// string.
S Date(const std::array<uint8_t, 5>& d) { return S("\x04") + S(d.begin(), d.end()); }

TEST_F(ConditionTest, CompiledForms) {
    uint8_t flags = 0;
    const Bytes prefix = Compile("NAME" + Op(0x91) + Text("ab"), &flags);
    ASSERT_FALSE(prefix.empty());
    // Behind the leading byte come the type, the field number, 0x15, the operator and the value's
    // type. The length 6 is stored low byte first and covers two weights, 0x4040 and 0x4048, and
    // the zero weight. The condition's own ending zero follows at index 14.
    EXPECT_EQ(Bytes(prefix.begin(), prefix.begin() + 14), Bytes({0x00, 1, 5, 0x15, 0x91, 1, 6, 0, 0x40, 0x40, 0x48, 0x40, 0, 0}));
    EXPECT_EQ(prefix[14], 0);
    const Bytes raw = Compile("NAME" + Op(0x95) + Op(0x91) + Text("ab"));
    // The raw-byte prefix 0x95 takes the place of 0x15, and the text is kept as bytes: length 3 is
    // 'a', 'b' and a zero.
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 11), Bytes({0x00, 1, 5, 0x95, 0x91, 1, 3, 0, 'a', 'b', 0}));
    // A flag test on "ATTR" with mask bit 6 compares the stored form.
    const Bytes attr = Compile(S("ATTR") + Op(0x88) + "\x06\x40\x40");
    // The mask 0x40 is kept but the wanted value 0x40 becomes 0x00, so the test is true when the
    // stored bit is clear.
    EXPECT_EQ(Bytes(attr.begin(), attr.begin() + 9), Bytes({0x00, 6, 1, 0x15, 0x88, 6, 0x40, 0x00, 0}));
    // Four blanks instead of a tag stand for any field, 0x87 is the "or" between clauses, and 0x94
    // compares with a neighbouring item; each sets its own flag. Flags are passed on only after
    // success, so this also shows that the text compiles.
    Compile("    " + Op(0x92) + Text("x") + Op(0x87) + "NAME" + Op(0x94), &flags);
    EXPECT_EQ(flags, condflag::kNeighbour | condflag::kOr | condflag::kAnyField);
    // Values of fixed size may hold zero bytes.
    const Bytes number = Compile(S("NUMB") + Op(0x90) + S("\x08\x00\x01", 3));
    EXPECT_EQ(Bytes(number.begin(), number.begin() + 9), Bytes({0x00, 8, 9, 0x15, 0x90, 8, 0x00, 0x01, 0}));
}

TEST_F(ConditionTest, SyntaxErrors) {
    // Each text breaks one rule, and the compiler must answer null instead of compiling the part
    // it understood. The first ends after two of a date's five bytes.
    const S bad[] = {
        "NAME" + Op(0x90) + S("\x04\x01\x02", 3),    // ends inside a date value
        "ZZZZ" + Op(0x9E),                          // a tag the box lacks
        "NAME" + Op(0x90) + S("\x03") + "x",        // a type without values
        "NAME" + Op(0x9E) + "NAME" + Op(0x9E),      // no connector
        "NAME" + Op(0x93) + Text("x"),              // not an operator
        "(NAME" + Op(0x9E) + ")",                    // no groups in the bounded form
        "NAME",                                     // no comparison
        "NAME" + Op(0x90) + Text(""),                // an empty text
        "NA",
        Op(0x96) + "\x02",                          // a macro outside an index
    };
    for (const S& text : bad) {
        Bytes out(kConditionBuffer);
        uint8_t flags;
        EXPECT_EQ(DtmCompileBounded(text.data(), text.size(), defs.data(), static_cast<uint32_t>(defs.size()), out.data(),
                                    kConditionBuffer, &flags),
                  nullptr)
            << text;
    }
    // The output is bounded by its buffer.
    const S longText = "NAME" + Op(0x90) + Text(S(3000, 'x'));
    Bytes small(100);
    uint8_t flags;
    EXPECT_EQ(DtmCompileBounded(longText.data(), longText.size(), defs.data(), static_cast<uint32_t>(defs.size()), small.data(), 100, &flags),
              nullptr);
}

// After a comparison connector, an operator code that starts no comparison
// ends the chain: the next item clause begins there.
TEST_F(ConditionTest, AConnectorBeforeAnItemConnectorEndsTheChain) {
    // 0x84 promises another comparison on the same field, but 0x87 opens a new clause. The
    // connector must then leave no trace: the compiled bytes equal those of the text without it.
    const S joined = "NAME" + Op(0x91) + Text("tan") + Op(0x84) + Op(0x87) + "NAME" + Op(0x91) + Text("ab");
    const S plain = "NAME" + Op(0x91) + Text("tan") + Op(0x87) + "NAME" + Op(0x91) + Text("ab");
    const Bytes compiled = Compile(joined);
    ASSERT_FALSE(compiled.empty());
    EXPECT_EQ(compiled, Compile(plain));
    EXPECT_EQ(Matches(joined), Matches(plain));
    // Codes that begin no clause stay errors.
    Bytes out(kConditionBuffer);
    uint8_t flags;
    // Differs from the accepted form only in 0x83 instead of 0x87.
    const S bad = "NAME" + Op(0x91) + Text("tan") + Op(0x84) + Op(0x83) + "NAME" + Op(0x9E);
    EXPECT_EQ(DtmCompileBounded(bad.data(), bad.size(), defs.data(), static_cast<uint32_t>(defs.size()), out.data(),
                                kConditionBuffer, &flags),
              nullptr);
}

TEST_F(ConditionTest, Evaluation) {
    struct Case {
        const char* what;
        S text;
        // One digit for each entry of kEntries, in order.
        const char* matches;
        // 1 takes the attribute byte from the list entry, 0 from the record.
        int attributeFlag;
    };
    // In "A and B or C with A false" the first three names have content, so C alone would be true,
    // yet they fail: a false A ends the whole chain, not just its "and" part. A bare text after
    // 0x85 reuses the operator before it, so "tanaka" is again tested for equality. The month
    // cases work because day and hour are blank in the reference and minute and second are 0 on
    // both sides. The number 0x00FF is 255, which 300 exceeds and 7 and 9 do not.
    const Case cases[] = {
        {"begins with, ignoring case and width", "NAME" + Op(0x91) + Text("TAN"), "1110", 0},
        {"begins with, raw bytes", "NAME" + Op(0x95) + Op(0x91) + Text("tan"), "0010", 0},
        {"equal", "NAME" + Op(0x90) + Text("tanuki"), "0110", 0},
        {"contains", "NOTE" + Op(0x92) + Text("tanaka"), "0001", 0},
        {"at least", "NAME" + Op(0x98) + Text("T"), "1110", 0},
        {"less than", "NAME" + Op(0x9B) + Text("T"), "0001", 0},
        {"a month: blank parts match", "DATE" + Op(0x90) + Date(DateTime(2000, 5, 0, 31)), "1100", 0},
        {"after a month", "DATE" + Op(0x99) + Date(DateTime(2000, 5, 0, 31)), "0010", 0},
        {"a date as text", "DATE" + Op(0x91) + Text("200005"), "1100", 0},
        {"A or B with A true", "NAME" + Op(0x90) + Text("tanaka") + Op(0x85) + Op(0x90) + Text("nobody"), "1000", 0},
        {"a further value for the same test", "NAME" + Op(0x90) + Text("suzuki") + Op(0x85) + "tanaka", "1001", 0},
        {"A and B or C with A false", "NAME" + Op(0x90) + Text("suzuki") + Op(0x84) + Op(0x9E) + Op(0x85) + Op(0x9E), "0001", 0},
        {"clauses: and", "NAME" + Op(0x91) + Text("tan") + Op(0x86) + "NUMB" + Op(0x90) + S("\x08\x2C\x01", 3), "0110", 0},
        {"clauses: or", "NUMB" + Op(0x99) + S("\x08\xFF\x00", 3) + Op(0x87) + "NAME" + Op(0x90) + Text("suzuki"), "0111", 0},
        {"has content: blanks are none", "NOTE" + Op(0x9E), "0101", 0},
        {"is empty", "NOTE" + Op(0x9F), "1010", 0},
        {"byte set: no code from 1 to 127", "CTGR" + Op(0x92) + S("\x0C\xFE"), "1011", 0},
        {"byte set: holds 5", "CTGR" + Op(0x92) + S("\x0C\x05"), "0100", 0},
        {"byte set: every byte at least 0x80", "CTGR" + Op(0x98) + S("\x0C\x80"), "1001", 0},
        {"flag", "FLAG" + Op(0x88) + S("\x06\x10\x10"), "1001", 0},
        {"flag differs", "FLAG" + Op(0x89) + S("\x06\x02\x02"), "0011", 0},
        {"marked deleted, from the list entry", S("ATTR") + Op(0x88) + S("\x06\x40\x40"), "1000", 1},
        {"marked deleted, from the record", S("ATTR") + Op(0x88) + S("\x06\x40\x40"), "0001", 0},
        {"any field contains", "    " + Op(0x92) + Text("tanaka"), "1001", 0},
        {"a type the field does not have", "NAME" + Op(0x90) + S("\x08\x01\x00", 3), "0000", 0},
    };
    // A failed case is reported with its description and the remaining ones still run.
    for (const Case& c : cases) EXPECT_EQ(Matches(c.text, c.attributeFlag), c.matches) << c.what;
}

TEST_F(ConditionTest, NeighboursAndDamagedConditions) {
    const Bytes differs = Compile("NAME" + Op(0x94));
    // Passes the other item's record, where 0 means that there is none, and no DtmEvalRecord,
    // which the evaluation accepts as null.
    auto eval = [&](const Bytes& c, uint32_t length, uint32_t other) {
        return DtmEvalCondition(DtmBoxSlot(box), records[0], c.data() + 1, length, other, defs.data(), static_cast<uint32_t>(defs.size()),
                                nullptr, 0);
    };
    const uint32_t length = static_cast<uint32_t>(differs.size() - 1);
    // With nothing to compare against, the item counts as different.
    EXPECT_EQ(eval(differs, length, 0), 1);            // no other item
    EXPECT_EQ(eval(differs, length, records[0]), 0);   // the same name
    // "Tanaka" against "tanuki": the names differ even with case ignored.
    EXPECT_EQ(eval(differs, length, records[2]), 1);
    // A compiled condition cut anywhere is false or a plain result, never a read past it.
    const Bytes text = Compile("NAME" + Op(0x91) + Text("tan") + Op(0x85) + Op(0x92) + Text("ki") + Op(0x87) + "DATE" +
                               Op(0x90) + Date(DateTime(2000, 5, 3)));
    for (uint32_t cut = 0; cut < 40; ++cut) {
        // The copy holds exactly the bytes announced, so a read past the length would leave the
        // vector instead of finding the rest of the condition. The results don't matter here.
        Bytes piece(text.begin() + 1, text.begin() + 1 + cut);
        DtmEvalCondition(DtmBoxSlot(box), records[0], piece.data(), cut, 0, defs.data(), static_cast<uint32_t>(defs.size()), nullptr, 0);
    }
    DtmEvalRecord rec{0, 0, 0};
    EXPECT_EQ(DtmEvalCondition(DtmBoxSlot(box), records[0], text.data() + 1, static_cast<uint32_t>(text.size() - 1), 0, defs.data(),
                               static_cast<uint32_t>(defs.size()), &rec, 0),
              1);
    // "Tanaka" begins with "tan", so the first comparison decides both the "or" inside the chain
    // and the "or" between the clauses. The last test recorded is therefore NAME with 0x91, not
    // 0x92 or the date in field 6.
    EXPECT_EQ(rec.lastField, 5);
    EXPECT_EQ(rec.lastOperator, 0x91);
}

// A group holds clauses joined by item connectors and counts as one clause.
TEST_F(ConditionTest, Groups) {
    // Uses the compiler that knows groups. It takes the definitions from the box slot, with -1 for
    // no index, and reports the exact length, so whole results can be compared. The buffer is
    // enlarged again for each call, as the last one cut it to the result or to nothing.
    auto compile = [&](const S& text, Bytes* out) {
        out->assign(kConditionBuffer, 0);
        int length = 0;
        const DtmCode rc = DtmCompileCondition(-1, text.data(), text.size(), out->data(), kConditionBuffer, DtmBoxSlot(box), &length);
        out->resize(rc ? 0 : static_cast<size_t>(length));
        return rc;
    };
    Bytes out;
    ASSERT_EQ(compile("(NUMB" + Op(0x9E) + ")", &out), 0);
    // The parentheses stay in the compiled form as single bytes around the clause, and the ending
    // zero comes after the closing one.
    EXPECT_EQ(out, Bytes({0x00, '(', 8, 9, 0x15, 0x9E, ')', 0}));
    // In order: a group left open, a closing sign without a group, an empty group, and a clause
    // that follows a group without a connector.
    for (const S& bad : {"(NUMB" + Op(0x9E), "NUMB" + Op(0x9E) + ")", S("()"), "(NUMB" + Op(0x9E) + ")" + "NUMB" + Op(0x9E)}) {
        EXPECT_EQ(compile(bad, &out), dtm::kSyntax) << bad;
    }

    // The numbers 9 and 10, low byte first; the length is given because both end in a zero byte.
    const S nine = S("\x08\x09\x00", 3), ten = S("\x08\x0A\x00", 3);
    // A value that ends the text may end in a zero byte.
    ASSERT_EQ(compile("NUMB" + Op(0x9B) + ten, &out), 0);
    EXPECT_EQ(out, Bytes({0x00, 8, 9, 0x15, 0x9B, 8, 0x0A, 0x00, 0}));
    struct Case {
        const char* what;
        S text;
        const char* matches;
    };
    // The second case has a group that is true for all four items. For the first item its opening
    // clause already decides, so evaluation must skip to the group's end and still apply the "and"
    // behind it: numbers below 10 leave 7 and 9, hence "1001". In the nested case, names with
    // "tan" and a number above 10 give items 2 and 3, and the number 9 adds item 4.
    const Case cases[] = {
        {"(A and B) or C", "(NAME" + Op(0x90) + Text("suzuki") + Op(0x86) + "NUMB" + Op(0x90) + nine + ")" + Op(0x87) + "NAME" +
                               Op(0x90) + Text("tanaka"),
         "1001"},
        {"a group decided early, then and; a text ends at its group's end",
         "(NAME" + Op(0x90) + Text("tanaka") + Op(0x87) + "NAME" + Op(0x90) + Text("tanuki") + Op(0x87) + "NOTE" + Op(0x9E) + ")" +
             Op(0x86) + "NUMB" + Op(0x9B) + ten,
         "1001"},
        {"nested", "((NAME" + Op(0x91) + Text("tan") + ")" + Op(0x86) + "NUMB" + Op(0x99) + ten + ")" + Op(0x87) + "NUMB" + Op(0x90) + nine,
         "0111"},
    };
    for (const Case& c : cases) {
        // Stops the test on failure, as the result would be empty and both loops below read from
        // it.
        ASSERT_EQ(compile(c.text, &out), 0) << c.what;
        S result;
        for (int i = 0; i < 4; ++i) {
            result += DtmEvalCondition(DtmBoxSlot(box), records[i], out.data() + 1, static_cast<uint32_t>(out.size() - 1), 0, defs.data(),
                                       static_cast<uint32_t>(defs.size()), nullptr, 0)
                          ? '1'
                          : '0';
        }
        EXPECT_EQ(result, c.matches) << c.what;
        // Cut anywhere, a grouped condition is read no further than its length.
        for (uint32_t cut = 0; cut + 1 < out.size(); ++cut) {
            Bytes piece(out.begin() + 1, out.begin() + 1 + cut);
            DtmEvalCondition(DtmBoxSlot(box), records[0], piece.data(), cut, 0, defs.data(), static_cast<uint32_t>(defs.size()), nullptr, 0);
        }
    }
}

// The macro stands for "differs from the neighbour in the first n keys".
TEST_F(ConditionTest, MacroFromTheIndexKeys) {
    // The index is created and its sections filled before it is opened for compiling.
    ASSERT_EQ(DtmIdxCreate("F0-COND.TDX", 0), 0);
    ASSERT_EQ(DtmIdxSetSection("F0-COND.TDX", 1, "COND.BOX", 8), 0);
    // Two keys, NAME and DATE, each a four-letter tag followed by 0xFE and a code.
    const uint8_t keys[] = {'N', 'A', 'M', 'E', 0xFE, 0x80, 'D', 'A', 'T', 'E', 0xFE, 0x80};
    ASSERT_EQ(DtmIdxSetSection("F0-COND.TDX", 2, keys, sizeof keys), 0);
    uint8_t kind;
    const int index = DtmIdxOpen("F0-COND.TDX", &kind, 3);
    ASSERT_GE(index, 0);
    // The byte after 0x96 is the number of leading keys to use, here 2.
    const S macro = Op(0x96) + "\x02";
    Bytes out(kConditionBuffer);
    int length = 0;
    // No box slot is given, so the field numbers 5 and 6 in the result have to be found through
    // the index.
    ASSERT_EQ(DtmCompileCondition(index, macro.data(), macro.size(), out.data(), kConditionBuffer, -1, &length), 0);
    out.resize(static_cast<size_t>(length));
    // The macro expands to "NAME differs or DATE differs": a clause for field 5, the connector
    // 0x87 and a clause for field 6, both with operator 0x94.
    EXPECT_EQ(out, Bytes({0x03, 1, 5, 0x15, 0x94, 0x87, 4, 6, 0x15, 0x94, 0}));
    // The index has only two keys, so asking for three is a syntax error and not cut down to two.
    const S three = Op(0x96) + "\x03";
    EXPECT_EQ(DtmCompileCondition(index, three.data(), three.size(), out.data(), kConditionBuffer, -1, &length), dtm::kSyntax);
    // A count of 1 would be valid; the text is refused because the macro directly follows a
    // finished comparison.
    const S misplaced = "NAME" + Op(0x9E) + Op(0x96) + "\x01";
    EXPECT_EQ(DtmCompileCondition(index, misplaced.data(), misplaced.size(), out.data(), kConditionBuffer, -1, &length), dtm::kSyntax);
    // The test closes the index itself, as TearDown closes only the box.
    EXPECT_EQ(DtmFileClose(index), 0);
}

}  // namespace
