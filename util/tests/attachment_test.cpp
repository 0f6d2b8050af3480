// Attachment lists, the checksum and the separator forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsutil/attachment.h"
#include "qsutil/lasterror.h"
#include "support/util_test.h"

namespace {

// Attachment records are turned into one text and read back, and the checksum and the bracketed
// separator forms are compared with fixed results. Info builds a record in the order its text has:
// number, flag, first name, second name, path, with byte 5 between fields and a bar between
// records. Tests that expect a refusal set the last error to zero before each call, so that the
// code read afterwards belongs to that call.
CRAttachmentInfo Info(int number, win::BOOL flag, const char* first, const char* second, const char* path) {
    CRAttachmentInfo info;
    info.m_nNumber = number;
    info.m_bDelete = flag;
    info.m_strFirstName = first;
    info.m_strSecondName = second;
    info.m_strPath = path;
    return info;
}

TEST(Attachment, TextFormAndBack) {
    CRAttachmentInfoArray list;
    list.Add(Info(1, 1, "a.txt", "a.txt", "c:\\a.txt"));
    CString text;
    ASSERT_EQ(AttachmentInfoToStr(list, text), RRET_SUCCESS);
    // The literal is cut after \x05 wherever a hexadecimal digit follows, since C++ would
    // otherwise read \x05a as the single byte 0x5A.
    EXPECT_EQ(std::string(text), "1\x05" "1\x05" "a.txt\x05" "a.txt\x05" "c:\\a.txt");

    list.Add(Info(-7, 0, "Report 2024.doc", "report.doc", "C:\\Mail\\x y\\report.doc"));
    ASSERT_EQ(AttachmentInfoToStr(list, text), RRET_SUCCESS);
    EXPECT_NE(std::string(text).find(".txt|-7\x05" "0\x05"), std::string::npos);
    CRAttachmentInfoArray back;
    ASSERT_EQ(StrToAttachmentInfo(text, back), RRET_SUCCESS);
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back[0], list[0]);
    EXPECT_EQ(back[1], list[1]);

    CRAttachmentInfoArray none;
    // The text still holds two records here, so an empty result shows that the call replaces what
    // it is given.
    ASSERT_EQ(AttachmentInfoToStr(none, text), RRET_SUCCESS);
    EXPECT_TRUE(text.IsEmpty());
    // This record must disappear: an empty text is a valid list of none, and reading it empties
    // the array.
    back.Add(Info(1, 1, "x", "x", "x"));
    EXPECT_EQ(StrToAttachmentInfo("", back), RRET_SUCCESS);
    EXPECT_EQ(back.GetSize(), 0);
}

TEST(Attachment, ReadingTrimsAndReadsFlags) {
    CRAttachmentInfoArray list;
    // Blanks and tabs go from both ends of a field, so "c  " before the bar gives "c" and "\t3"
    // gives 3.
    ASSERT_EQ(StrToAttachmentInfo(" 2\x05 yes \x05 a \x05 b\x05 c  |\t3\x05true\x05" "d\x05" "e\x05" "f |4\x05Y\x05g\x05h\x05i",
                                  list),
              RRET_SUCCESS);
    ASSERT_EQ(list.GetSize(), 3);
    EXPECT_EQ(list[0], Info(2, 1, "a", "b", "c"));
    EXPECT_EQ(list[1], Info(3, 1, "d", "e", "f"));
    EXPECT_EQ(list[2], Info(4, 1, "g", "h", "i"));
}

// Malformed texts: 2 with 0x3707 after the trace line, the records before
// the bad one kept.
TEST(Attachment, MalformedTextsAreRefused) {
    const struct {
        const char* name;
        const char* text;
        int kept;
    } cases[] = {
        {"null", nullptr, 0},
        {"four fields", "1\x05" "1\x05" "a\x05" "b", 0},
        {"six fields", "1\x05" "1\x05" "a\x05" "b\x05" "c\x05" "d", 0},
        {"flag maybe", "1\x05maybe\x05" "a\x05" "b\x05" "c", 0},
        {"number not a number", "1x\x05" "1\x05" "a\x05" "b\x05" "c", 0},
        {"empty record between bars", "1\x05" "1\x05" "a\x05" "b\x05" "c||2\x05" "0\x05" "d\x05" "e\x05" "f", 1},
        {"bad second record", "1\x05" "1\x05" "a\x05" "b\x05" "c|2\x05" "0\x05" "d", 1},
    };
    qsutil_test::TraceCapture trace;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastQuenError(0);
        CRAttachmentInfoArray list;
        EXPECT_EQ(StrToAttachmentInfo(c.text, list), RRET_FAILURE);
        EXPECT_EQ(GetLastQuenError(), QERR_ATTACHMENT_TEXT);
        // After "empty record between bars" only one record is kept although the third is well
        // formed, because reading stops at the first bad one.
        EXPECT_EQ(list.GetSize(), c.kept);
    }
    EXPECT_NE(trace.Text().find("AttachmentStrToFiles : Invalid attachment string\r\n"), std::string::npos);
}

// A name or path holding a separator would read back as other records, an
// empty path as a record without its last field.
TEST(Attachment, TextsThatWouldNotReadBackAreRefused) {
    for (const char* bad : {"a|b.txt", "a\x05" "b.txt", ""}) {
        // The empty text is tried on the path alone; the bar and byte 5 go through all three
        // fields.
        for (int field = *bad ? 0 : 2; field < 3; ++field) {
            CRAttachmentInfoArray list;
            list.Add(Info(1, 0, "ok", "ok", "ok"));
            CRAttachmentInfo info = Info(2, 0, "n", "n", "p");
            (field == 0 ? info.m_strFirstName : field == 1 ? info.m_strSecondName : info.m_strPath) = bad;
            list.Add(info);
            SetLastQuenError(0);
            CString text;
            EXPECT_EQ(AttachmentInfoToStr(list, text), RRET_FAILURE);
            EXPECT_EQ(GetLastQuenError(), QERR_ATTACHMENT_TEXT);
            // The good record is already written when the second is refused, so a caller must go
            // by the return value, not the text.
            EXPECT_EQ(std::string(text), "1\x05" "0\x05" "ok\x05" "ok\x05" "ok");
        }
    }
}

TEST(Attachment, CheckSum) {
    // One 0x80 and 511 zeros give results above 0xFFFF, so a sum cut to 16 bits would fail here.
    std::vector<win::BYTE> big(512, 0);
    big[0] = 0x80;
    win::BYTE abc[] = {'a', 'b', 'c'};
    const struct {
        win::BYTE* data;
        int length;
        win::UINT flag0, flag1;
    } cases[] = {
        {abc, 3, 0x274C, 0x8C4C},
        {abc, 0, 0, 0xFF00},
        {big.data(), 512, 0x18000, 0x17F00},
    };
    for (const auto& c : cases) {
        // Starting at 1 shows that even zero bytes of input store a result.
        win::UINT result = 1;
        EXPECT_EQ(ComputeCheckSum(c.data, c.length, result, 0), RRET_SUCCESS);
        EXPECT_EQ(result, c.flag0) << c.length;
        EXPECT_EQ(ComputeCheckSum(c.data, c.length, result, 1), RRET_SUCCESS);
        EXPECT_EQ(result, c.flag1) << c.length;
    }
}

TEST(Attachment, Separators) {
    CString text("a[CR]b[SP]c[CR][SP]");
    EXPECT_EQ(ConvertSeparators(text, 1), RRET_SUCCESS);
    EXPECT_EQ(std::string(text), "a\r\nb c\r\n ");
    // The other direction: the pair \r\n becomes a single [CR], not one mark for each character.
    text = " \r\n";
    EXPECT_EQ(ConvertSeparators(text, 0), RRET_SUCCESS);
    EXPECT_EQ(std::string(text), "[SP][CR]");
    text = "";
    EXPECT_EQ(ConvertSeparators(text, 1), RRET_SUCCESS);
    EXPECT_TRUE(text.IsEmpty());
}

}  // namespace
