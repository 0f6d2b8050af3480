/*
 * Checks the translator's field list and its settings object, in memory and in their stored form.
 * Most tests serialise an object into an archive, look at or alter the bytes, and read them back
 * into a second object. The byte offsets used here therefore pin down the file layout, and a
 * change to the order or width of a stored value makes them fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "qstdask/fielddef.h"

namespace {

// Fills the values a test does not care about with fixed ones, which the round trip compares again
// after reading.
CRTlvDaskField Field(const char* id, win::DWORD device, const char* name = "Name", bool special = false) {
    CRTlvDaskField f;
    f.Set(id, device, 34, name, RFT_DATE, 0xE0000008, special);
    return f;
}

// A default-constructed archive is a storing one; one built from bytes loads. Serialize serves
// both directions, hence the non-const reference.
std::vector<win::BYTE> Store(CObject& object) {
    CArchive ar;
    object.Serialize(ar);
    return ar.GetData();
}

TEST(FieldArray, AddFindAndTheIndexOfALaterDuplicate) {
    CRTlvDaskFieldArray a;
    EXPECT_EQ(a.Add(Field("S_START_DATE", 30)), 0);
    EXPECT_EQ(a.Add(Field("S_END_DATE", 31)), 1);
    EXPECT_EQ(a.Add(Field("S_START_DATE", 36)), 2);
    EXPECT_EQ(a.GetSize(), 3);
    // The id was added at 0 and again at 2, and the lookup gives the later one. The earlier entry
    // keeps its place and is still reached by index.
    EXPECT_EQ(a.Find("S_START_DATE"), 2);
    EXPECT_EQ(a.Find("s_start_date"), -1) << "ids are case-sensitive";
    EXPECT_EQ(a.Find("S_NONE"), -1);
    EXPECT_EQ(a.GetAt(0).m_dwDeviceFieldId, 30u);
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.Find("S_END_DATE"), -1);
}

TEST(FieldArray, ArchiveRoundTripAndFormat) {
    CTlvDaskAppInfo info;
    info.m_Date = COleDateTime(2001, 2, 3, 4, 5, 6);
    info.m_Fields.Add(Field("S_A", 5, "Name", true));
    info.m_Fields.Add(Field("S_B", 35, std::string(300, 'x').c_str()));
    const std::vector<win::BYTE> bytes = Store(info);

    // Date status and value, count, then the first field.
    ASSERT_GE(bytes.size(), 16u);
    // The status takes bytes 0 to 3, the date value 4 to 11 and the count 12 to 15. Byte 16 is the
    // length of the first id, 3, and its letters follow at 17 to 19.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[12], 2);
    EXPECT_EQ(bytes[16], 3);
    EXPECT_EQ(std::string(bytes.begin() + 17, bytes.begin() + 20), "S_A");
    // The long name: 0xFF, then 300 as 16 bits.
    const std::string all(bytes.begin(), bytes.end());
    // 300 is 0x012C and is stored low byte first, as 2C 01. The explicit length of 3 builds the
    // search text from exactly these bytes.
    const size_t at = all.find(std::string("\xFF\x2C\x01", 3));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(all.substr(at + 3, 300), std::string(300, 'x'));

    CArchive in(bytes);
    CTlvDaskAppInfo back;
    back.Serialize(in);
    ASSERT_FALSE(in.Failed());
    EXPECT_EQ(back.m_Date.m_dt, info.m_Date.m_dt);
    ASSERT_EQ(back.m_Fields.GetSize(), 2);
    EXPECT_EQ(back.m_Fields.Find("S_B"), 1);
    const CRTlvDaskField& a = back.m_Fields[0];
    EXPECT_EQ(a.m_csId, "S_A");
    EXPECT_EQ(a.m_dwDeviceFieldId, 5u);
    EXPECT_EQ(a.m_dwNameStringId, 34u);
    EXPECT_EQ(a.m_Type, RFT_DATE);
    EXPECT_EQ(a.m_dwAttributes, 0xE0000008u);
    EXPECT_TRUE(a.m_bSpecial);
    EXPECT_EQ(Store(back), bytes);
}

TEST(FieldArray, SpecialFlagReadsAnyNonZeroAndWritesOne) {
    CRTlvDaskFieldArray a;
    a.Add(Field("S_A", 5));
    std::vector<win::BYTE> bytes = Store(a);
    // The flag of the last field is the final four-byte number of the archive, so its low byte
    // lies four from the end.
    bytes[bytes.size() - 4] = 5;
    CArchive in(bytes);
    CRTlvDaskFieldArray back;
    back.Serialize(in);
    ASSERT_EQ(back.GetSize(), 1);
    EXPECT_TRUE(back[0].m_bSpecial);
    const std::vector<win::BYTE> again = Store(back);
    EXPECT_EQ(again[again.size() - 4], 1);
}

TEST(FieldArray, BadArchivesLeaveAnEmptyArray) {
    CRTlvDaskFieldArray a;
    a.Add(Field("S_A", 5));
    const std::vector<win::BYTE> good = Store(a);
    std::vector<std::vector<win::BYTE>> bad = {
        {},
        {0xFF, 0xFF, 0xFF, 0x7F},                             // a count far beyond the data
        std::vector<win::BYTE>(good.begin(), good.end() - 1),  // truncated
    };
    for (const auto& bytes : bad) {
        CArchive in(bytes);
        CRTlvDaskFieldArray back;
        // An entry is put in beforehand, to show that a failed load also drops the old content.
        back.Add(Field("S_OLD", 1));
        back.Serialize(in);
        EXPECT_TRUE(in.Failed());
        EXPECT_EQ(back.GetSize(), 0);
        EXPECT_EQ(back.Find("S_A"), -1);
    }
    // A count of zero is a valid archive, unlike the empty one above: the array is empty, but the
    // archive has not failed.
    std::vector<win::BYTE> zero = {0, 0, 0, 0};
    CArchive in(zero);
    CRTlvDaskFieldArray back;
    back.Serialize(in);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(back.GetSize(), 0);
}

// A settings file whose date status is none the date knows reads it as
// invalid, and stores it so.
TEST(AppInfo, AnUnknownDateStatusReadsAsInvalid) {
    for (win::DWORD status : {0u, 1u, 2u, 3u, 0xC9000000u}) {
        CArchive out;
        out << status << 45000.5;
        out << static_cast<win::DWORD>(0);  // no fields
        CArchive in(out.GetData());
        CTlvDaskAppInfo info;
        info.Serialize(in);
        EXPECT_FALSE(in.Failed());
        // Statuses 0, 1 and 2 are kept as they are; 3 and 0xC9000000 both become 1. The date value
        // is read unchanged in each case.
        EXPECT_EQ(static_cast<win::DWORD>(info.m_Date.GetStatus()), status <= 2 ? status : 1u) << status;
        EXPECT_EQ(static_cast<double>(info.m_Date), 45000.5);
    }
}

}  // namespace
