// Owned buffers and values: the allocator pairs and the ownership rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "qsutil/fields.h"
#include "qsutil/lasterror.h"

namespace {

using win::BYTE;

// The length is copied out and not read through a cast, because a BYTE pointer promises no
// alignment for a 32-bit read.
uint32_t Length(const BYTE* binary) {
    uint32_t n;
    std::memcpy(&n, binary, 4);
    return n;
}

// One allocator pair seen through type-erased calls: allocate a fresh
// object, free a pointer (nulling it), and the address of a foreign object
// of the same type.
struct Pair {
    const char* name;
    std::function<void*()> alloc;
    // Takes the pointer by reference, so that the caller can see it being nulled.
    std::function<RRETURNCODE(void*&)> free;
};

// Adapts a typed free function to the table. A void*& cannot bind to a T*&, so the pointer goes
// through a typed local and is written back afterwards; without the write-back the nulling would
// be lost.
template <typename T>
std::function<RRETURNCODE(void*&)> Freer(RRETURNCODE (*f)(T*&)) {
    return [f](void*& p) {
        T* typed = static_cast<T*>(p);
        const RRETURNCODE rc = f(typed);
        p = typed;
        return rc;
    };
}

// Runs the same sequence over each allocator pair: free a fresh object, free null, free the stale
// address, free memory that no allocator handed out. The last two must be refused with an error,
// yet still null the pointer.
TEST(Fields, EveryPairFreesOnceAcceptsNullAndRefusesForeignPointers) {
    // FreeRField is overloaded, so a cast picks the form without a type. The field info entry has
    // its own lambda because its free also needs the number of entries, which does not fit the
    // signature Freer takes.
    const Pair pairs[] = {
        {"text", [] { char* p = nullptr; AllocQuenString(p, "abc"); return static_cast<void*>(p); },
         Freer<char>(&FreeQuenString)},
        {"binary", [] { BYTE* p = nullptr; AllocQuenBinary(p, 3); return static_cast<void*>(p); },
         Freer<BYTE>(&FreeQuenBinary)},
        {"struct id", [] { tagRSTRUCTID* p = nullptr; AllocStructId(p); return static_cast<void*>(p); },
         Freer<tagRSTRUCTID>(&FreeStructId)},
        {"field", [] { tagRFIELD* p = nullptr; AllocRField(p, 7); return static_cast<void*>(p); },
         Freer<tagRFIELD>(static_cast<RRETURNCODE (*)(tagRFIELD*&)>(&FreeRField))},
        {"typed field", [] { tagRTYPEDFIELD* p = nullptr; AllocRTypedField(p, 7); return static_cast<void*>(p); },
         Freer<tagRTYPEDFIELD>(&FreeRTypedField)},
        {"field info", [] { tagRFIELDINFO* p = nullptr; AllocRFieldInfo(p, 2); return static_cast<void*>(p); },
         [](void*& p) {
             // The count is the 2 passed when the array was allocated.
             auto* typed = static_cast<tagRFIELDINFO*>(p);
             const RRETURNCODE rc = FreeRFieldInfo(typed, 2);
             p = typed;
             return rc;
         }},
    };
    // Aligned to 8 so that its address can be cast to any of the structure types above.
    alignas(8) unsigned char foreign[64] = {};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        void* p = pair.alloc();
        ASSERT_NE(p, nullptr);
        // The free nulls p, so a second copy of the address is needed to try the same block again.
        void* stale = p;
        // One reset covers both frees that follow: neither a good pointer nor null may leave an
        // error code.
        SetLastQuenError(0);
        EXPECT_EQ(pair.free(p), RRET_SUCCESS);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(pair.free(p), RRET_SUCCESS);  // null
        EXPECT_EQ(GetLastQuenError(), 0u);

        // Freed twice, or never ours: refused, nulled, nothing touched.
        EXPECT_EQ(pair.free(stale), RRET_FAILURE);
        EXPECT_EQ(stale, nullptr);
        EXPECT_EQ(GetLastQuenError(), QERR_INVALID_POINTER);
        // A known pattern is laid down first, so that a write into the refused block would show in
        // the byte checked below.
        std::memset(foreign, 0x5A, sizeof foreign);
        void* outside = foreign;
        SetLastQuenError(0);
        EXPECT_EQ(pair.free(outside), RRET_FAILURE);
        EXPECT_EQ(outside, nullptr);
        EXPECT_EQ(GetLastQuenError(), QERR_INVALID_POINTER);
        EXPECT_EQ(foreign[0], 0x5A);
    }

    // A buffer of one pair is foreign to another.
    char* text = nullptr;
    AllocQuenString(text, "abc");
    // A separate pointer to the same block. The refused free nulls only this copy, so text can
    // still be freed by its own pair, which also proves that the refusal released nothing.
    BYTE* asBinary = reinterpret_cast<BYTE*>(text);
    EXPECT_EQ(FreeQuenBinary(asBinary), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_INVALID_POINTER);
    EXPECT_EQ(FreeQuenString(text), RRET_SUCCESS);
}

// Covers the contents after allocation by length, by copy and with initial values, and what the
// pointer becomes when there is nothing to allocate.
TEST(Fields, BuffersHoldWhatTheyWereGiven) {
    // The pointer starts as a value that is neither null nor valid, so whatever it holds
    // afterwards was written by the call.
    char* text = reinterpret_cast<char*>(1);
    ASSERT_EQ(AllocQuenString(text, 3), RRET_SUCCESS);
    // A length of 3 gives 4 zero bytes: room for three characters and the terminator.
    EXPECT_EQ(std::memcmp(text, "\0\0\0\0", 4), 0);
    FreeQuenString(text);
    text = reinterpret_cast<char*>(1);
    // A negative length is not a failure but has its own return value, and the pointer is still
    // nulled.
    EXPECT_EQ(AllocQuenString(text, -1), RRET_NOTHING_DONE);
    EXPECT_EQ(text, nullptr);
    text = reinterpret_cast<char*>(1);
    // The cast selects the form that copies a text. A null source counts as success and yields a
    // null pointer.
    EXPECT_EQ(AllocQuenString(text, static_cast<const char*>(nullptr)), RRET_SUCCESS);
    EXPECT_EQ(text, nullptr);

    BYTE* binary = nullptr;
    ASSERT_EQ(AllocQuenBinary(binary, 300), RRET_SUCCESS);
    EXPECT_EQ(std::memcmp(binary, "\x2C\x01\x00\x00", 4), 0);  // little-endian length
    // The data starts after the four length bytes, and the length of 300 does not count those
    // four.
    std::memset(binary + 4, 0xAB, 300);
    BYTE* copy = nullptr;
    // No length is passed, so the copy has to take it from the source's prefix. 4 + 300 bytes are
    // compared, prefix included.
    ASSERT_EQ(AllocQuenBinary(copy, static_cast<const BYTE*>(binary)), RRET_SUCCESS);
    EXPECT_NE(copy, binary);
    EXPECT_EQ(std::memcmp(copy, binary, 304), 0);
    FreeQuenBinary(binary);
    FreeQuenBinary(copy);
    EXPECT_EQ(AllocQuenBinary(binary, -5), RRET_NOTHING_DONE);
    EXPECT_EQ(binary, nullptr);

    tagRSTRUCTID* id = nullptr;
    ASSERT_EQ(AllocStructId(id, tagRSTRUCTID{5, -7}), RRET_SUCCESS);
    EXPECT_EQ(id->first, 5);
    EXPECT_EQ(id->second, -7);
    FreeStructId(id);
}

// Shows who must free what after a value is allocated, copied or freed. The trick throughout is to
// keep the inner address and free it afterwards: success means it was still alive, refusal means
// it had already gone.
TEST(Fields, ValuesOwnTheirTextsAndBinaries) {
    // The value-only free leaves the text alive; the typed free takes it.
    tagRFIELD* value = nullptr;
    ASSERT_EQ(AllocRField(value, "owned"), RRET_SUCCESS);
    // Remembered here because the value that holds it is about to go.
    char* text = value->pszVal;
    EXPECT_STREQ(text, "owned");
    EXPECT_EQ(FreeRField(value), RRET_SUCCESS);
    EXPECT_EQ(FreeQuenString(text), RRET_SUCCESS);  // still ours, freed now

    ASSERT_EQ(AllocRField(value, "owned"), RRET_SUCCESS);
    text = value->pszVal;
    // The type tells the call that pszVal holds an allocated text. The form without a type cannot
    // know that and leaves the text to the caller.
    EXPECT_EQ(FreeRField(value, RFT_STRING), RRET_SUCCESS);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(FreeQuenString(text), RRET_FAILURE);  // gone with the value

    // A copy gets its own text; the target's old text is not freed.
    tagRFIELD from{}, to{};
    AllocQuenString(from.pszVal, "abc");
    char* old = nullptr;
    AllocQuenString(old, "old");
    // The copy overwrites this pointer without freeing it, so the caller needs old to release the
    // first text.
    to.pszVal = old;
    ASSERT_EQ(CopyRFieldData(to, from, RFT_STRING), RRET_SUCCESS);
    EXPECT_STREQ(to.pszVal, "abc");
    EXPECT_NE(to.pszVal, from.pszVal);
    EXPECT_EQ(FreeQuenString(old), RRET_SUCCESS);
    // Both texts are released before the two fields are reused for a double, since nothing else
    // frees them.
    FreeQuenString(to.pszVal);
    FreeQuenString(from.pszVal);
    from.dblVal = 2.5;
    ASSERT_EQ(CopyRFieldData(to, from, RFT_DOUBLE), RRET_SUCCESS);
    EXPECT_EQ(to.dblVal, 2.5);

    // A boolean is widened: the other bytes of the first word are 0.
    tagRTYPEDFIELD* typed = nullptr;
    // The cast to unsigned char selects the boolean form. Reading lVal gives 255 and not -1, so
    // the byte is widened with zeros and without a sign.
    ASSERT_EQ(AllocRTypedField(typed, static_cast<unsigned char>(0xFF)), RRET_SUCCESS);
    EXPECT_EQ(typed->type, RFT_BOOL);
    EXPECT_EQ(typed->value.lVal, 0xFF);
    FreeRTypedField(typed);

    // A text field with a null text frees only the field.
    ASSERT_EQ(AllocRTypedField(typed, static_cast<const char*>(nullptr)), RRET_SUCCESS);
    EXPECT_EQ(typed->type, RFT_STRING);
    EXPECT_EQ(typed->value.pszVal, nullptr);
    EXPECT_EQ(FreeRTypedField(typed), RRET_SUCCESS);

    BYTE* binary = nullptr;
    AllocQuenBinary(binary, 2);
    ASSERT_EQ(AllocRTypedField(typed, static_cast<const BYTE*>(binary)), RRET_SUCCESS);
    EXPECT_EQ(typed->type, RFT_BINARY);
    EXPECT_EQ(Length(typed->value.pBinVal), 2u);
    // Freeing the field takes this inner binary with it, while the one passed in can still be
    // freed. The field therefore held its own copy.
    BYTE* inner = typed->value.pBinVal;
    EXPECT_EQ(FreeRTypedField(typed), RRET_SUCCESS);
    EXPECT_EQ(FreeQuenBinary(inner), RRET_FAILURE);
    EXPECT_EQ(FreeQuenBinary(binary), RRET_SUCCESS);

    // Field descriptions free their ids and names.
    tagRFIELDINFO* info = nullptr;
    ASSERT_EQ(AllocRFieldInfo(info, 2), RRET_SUCCESS);
    EXPECT_EQ(info[1].pszFieldId, nullptr);
    // The first entry gets only an id and the second only a name, so the free must cope with
    // entries that are partly filled.
    AllocQuenString(info[0].pszFieldId, "id");
    AllocQuenString(info[1].pszFieldName, "Name");
    char* name = info[1].pszFieldName;
    EXPECT_EQ(FreeRFieldInfo(info, 2), RRET_SUCCESS);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(FreeQuenString(name), RRET_FAILURE);
}

// A date keeps only its day, a time only its clock part, and a date with time keeps both. A type
// that is none of these is refused.
TEST(Fields, DateFieldsKeepTheirPart) {
    // Neither part is zero, so dropping the wrong one would show.
    const COleDateTime moment(2031, 3, 7, 14, 5, 9);
    struct Case {
        RFIELDTYPE type;
        COleDateTime want;
    };
    // A time is stored on 30 December 1899, day 0 of COleDateTime, so 14:05:09 becomes the bare
    // fraction 50709 / 86400, about 0.587.
    const Case cases[] = {
        {RFT_DATE, COleDateTime(2031, 3, 7, 0, 0, 0)},
        {RFT_TIME, COleDateTime(1899, 12, 30, 14, 5, 9)},
        {RFT_DATETIME, moment},
    };
    for (const Case& c : cases) {
        tagRTYPEDFIELD* field = nullptr;
        ASSERT_EQ(AllocRTypedField(field, moment, c.type), RRET_SUCCESS);
        EXPECT_EQ(field->type, c.type);
        // The doubles are compared exactly, so the stored part must match a freshly built date and
        // not just come close.
        EXPECT_EQ(field->value.date, c.want.m_dt) << c.type;
        FreeRTypedField(field);
        // The no-date value is stored as it is.
        ASSERT_EQ(AllocRTypedField(field, COleDateTime(QS_NO_DATE), c.type), RRET_SUCCESS);
        EXPECT_EQ(field->value.date, QS_NO_DATE);
        FreeRTypedField(field);
    }

    tagRTYPEDFIELD* untouched = nullptr;
    SetLastQuenError(0);
    // RFT_STRING is no date type: the call sets the field type error and allocates nothing.
    EXPECT_EQ(AllocRTypedField(untouched, moment, RFT_STRING), RRET_FAILURE);
    EXPECT_EQ(GetLastQuenError(), QERR_FIELD_TYPE);
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
