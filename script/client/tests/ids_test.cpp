/*
 * Checks the id texts, the attribute values and the ten-slot scripts that requests and replies are
 * built from. CheckLength runs for seven id kinds with the length that each kind accepts, while
 * AnyID opens the word reader of the base so that short and malformed texts, which those kinds
 * refuse, can be read as well. The last two tests are about ownership: they delete or change a
 * source after copying it and expect the copies to keep their own bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "kordscr/ids.h"

namespace {

// A text of n digits.
std::string Digits(size_t n) { return std::string(n, '7'); }

// Tries one length below, at and above the accepted one, so 15, 16 and 17 for a 16-digit kind. A
// valid text of sevens goes in first; without it, a refusal that returns 0 but still clears or
// overwrites the old text would go unnoticed.
template <class ID>
void CheckLength(const char* kind, size_t accepted) {
    for (size_t n : {accepted - 1, accepted, accepted + 1}) {
        ID id;
        ASSERT_EQ(id.AssignByString(Digits(accepted).c_str()), 1);
        const std::string before(id.GetString());
        const std::string text(n, n == accepted ? 'a' : 'b');
        EXPECT_EQ(id.AssignByString(text.c_str()), n == accepted ? 1 : 0) << kind << " " << n;
        EXPECT_EQ(std::string(id.GetString()), n == accepted ? text : before) << kind << " " << n;
    }
    ID id;
    EXPECT_EQ(id.AssignByString(nullptr), 0) << kind;
}

// Exposes the protected word reader of the base.
struct AnyID : CKSkseID {
    using CKSkseID::GetWord;
};

}  // namespace

TEST(Ids, EachKindAcceptsOnlyItsLength) {
    CheckLength<CKSmachineID>("machine", 16);
    CheckLength<CKSgenericID>("generic", 16);
    CheckLength<CKSpeerID>("peer", 4);
    CheckLength<CKSpeerHandle>("handle", 4);
    CheckLength<CKScommandID>("command", 4);
    CheckLength<CKSserverID>("server", 4);
    CheckLength<CKSerrorID>("error", 4);

    // The base class sets no length of its own: the empty text and one of 21 digits are both
    // stored as given.
    CKSkseID any;
    for (const char* text : {"", "1", "123456789012345678901"}) {
        any.AssignByString(text);
        EXPECT_STREQ(any.GetString(), text);
    }
}

TEST(Ids, DigitGroupsCountFromTheRight) {
    // GetByte(i) reads the i-th pair and GetWord(i) the i-th group of four, both counted from 1 at
    // the right end. In 0123456789abcdef the pairs run ef, cd, ab, 89, so byte 4 is 0x89, and the
    // fourth group of four is 0123.
    const struct {
        const char* text;
        int i;
        int byte;
        int word;
    } cases[] = {
        {"12ab", 1, 0xAB, 0x12AB},
        {"12ab", 2, 0x12, 0},      // the second word lies before the start
        {"0123456789abcdef", 4, 0x89, 0x0123},
        {"00ff", 1, 0xFF, 0x00FF},
        {"1g34", 1, 0x34, 0x1},    // reading stops at the first non-digit
        {"g1", 1, 0, 0},           // no digit at all
        {"abc", 2, 0, 0},          // a group reaching before the start
        {"", 1, 0, 0},
        {"ABCD", 1, 0xCD, 0xABCD}, // upper-case digits read the same
    };
    for (const auto& c : cases) {
        AnyID id;
        id.AssignByString(c.text);
        EXPECT_EQ(id.GetByte(c.i), c.byte) << c.text << " byte " << c.i;
        EXPECT_EQ(id.GetWord(c.i), c.word) << c.text << " word " << c.i;
    }

    CKSgenericID status;
    status.AssignByString("0000000000000001");
    EXPECT_EQ(status.GetWord(), 1);
    status.AssignByString("00000000000000ff");
    EXPECT_EQ(status.GetWord(), 255);

    CKSpeerID peer;
    // The number is written as four lower-case digits with leading zeros, which is the length a
    // peer id needs.
    EXPECT_EQ(peer.AssignByWord(0x2A), 1);
    EXPECT_STREQ(peer.GetString(), "002a");
    EXPECT_EQ(peer.GetWord(), 0x2A);
}

TEST(Ids, AttributesOwnTheirValues) {
    CKSattrlist empty;
    empty.SetAttribute(1, "PKSE", "ignored", 0);
    EXPECT_EQ(empty.GetAttrValue(), nullptr);
    EXPECT_EQ(empty.GetAttrSize(), 0u);
    EXPECT_EQ(empty.GetAttrType(), 1);
    EXPECT_STREQ(empty.GetAttrName(), "PKSE");

    // The source lives on the heap so that it can be deleted before the checks. A copy that shared
    // its buffer would then read freed memory.
    auto* source = new CKSattrlist;
    source->SetAttribute(11, "SCR0", "\x01\x00\x02", 3);
    const CKSattrlist copy(*source);
    CKSattrlist assigned;
    assigned.SetAttribute(1, "OLD0", "old", 3);
    assigned = *source;
    delete source;
    for (const CKSattrlist* a : {&copy, static_cast<const CKSattrlist*>(&assigned)}) {
        ASSERT_EQ(a->GetAttrSize(), 3u);
        EXPECT_EQ(0, memcmp(a->GetAttrValue(), "\x01\x00\x02", 3));
        EXPECT_EQ(a->GetAttrType(), 11);
        EXPECT_STREQ(a->GetAttrName(), "SCR0");
    }
    EXPECT_NE(copy.GetAttrValue(), assigned.GetAttrValue());

    CKSattrlist self;
    self.SetAttribute(11, "RPL0", "abc", 3);
    // The reference turns the next line into a self-assignment. An operator that freed its old
    // value before copying would lose the three bytes here.
    CKSattrlist& alias = self;
    self = alias;
    ASSERT_EQ(self.GetAttrSize(), 3u);
    EXPECT_EQ(0, memcmp(self.GetAttrValue(), "abc", 3));

    // A value pointer without bytes behind it is no value.
    CKSattrlist none;
    none.SetAttribute(11, "SCR0", nullptr, 5);
    EXPECT_EQ(none.GetAttrValue(), nullptr);
    EXPECT_EQ(none.GetAttrSize(), 0u);
}

TEST(Ids, ScriptsCopyAllTenAttributes) {
    CKSscript script(3);
    EXPECT_EQ(script.GetAttrCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(script.GetAttr(static_cast<win::WORD>(i)).GetAttrValue(), nullptr);
    script.GetAttr(0).SetAttribute(1, "A000", "a", 1);
    // The count of 3 limits neither access nor copying: slot 9 takes a value and both copies must
    // carry it.
    script.GetAttr(9).SetAttribute(1, "J000", "j", 1);  // beyond the count

    CKSscript copy(script);
    CKSscript assigned;
    assigned = script;
    script.GetAttr(9).SetAttribute(1, "J000", "changed", 7);
    for (const CKSscript* s : {&copy, &assigned}) {
        EXPECT_EQ(s->GetAttrCount(), 3);
        EXPECT_STREQ(s->GetAttr(0).GetAttrName(), "A000");
        ASSERT_EQ(s->GetAttr(9).GetAttrSize(), 1u);
        EXPECT_EQ(*static_cast<const char*>(s->GetAttr(9).GetAttrValue()), 'j');
    }

    // Outside the ten slots nothing is kept.
    script.GetAttr(10).SetAttribute(1, "XXXX", "x", 1);
    EXPECT_EQ(script.GetAttr(10).GetAttrValue(), nullptr);
    const CKSscript& constant = script;
    // The const accessor also answers an index far outside the slots with an empty attribute.
    EXPECT_EQ(constant.GetAttr(65535).GetAttrSize(), 0u);
}
