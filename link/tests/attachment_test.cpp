// Attachment lists and device file names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "plat/root.h"
#include "qs_test/test_main.h"
#include "qsutil/log.h"
#include "stethix/attachment.h"
#include "stethix/filenames.h"
#include "stethix/stethix.h"
#include "win/files.h"
#include "win/heap.h"
#include "win/registry.h"

using win::BYTE;
using win::DWORD;

namespace {

using Bytes = std::vector<BYTE>;

constexpr const char* kDataFolder = "C:\\STETHIX";

// Lowest byte first, as the device's length words are stored: 0x12345678 becomes 78 56 34 12.
void Long(Bytes& b, DWORD v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void Text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A record: reversed id, version 1, name, no comment or type, fields.
Bytes Record(const std::string& reversedId, const std::string& name, const Bytes& fields, long lengthDelta = 0) {
    Bytes body;
    Text(body, reversedId);
    body.push_back(1);
    Long(body, static_cast<DWORD>(name.size()));
    Text(body, name);
    Long(body, 0);
    Long(body, 0);
    body.insert(body.end(), fields.begin(), fields.end());
    Bytes r;
    // The length word counts the body without its own four bytes. The sum is signed so that a
    // negative delta can understate it: the name "abcdef" without fields makes a body of 23 bytes,
    // and a delta of -3 stores 20.
    Long(r, static_cast<DWORD>(static_cast<long>(body.size()) + lengthDelta));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}
// One tag field: the byte 1, a length word, the bytes 9 and 11, the four-letter item and the data.
// The length leaves out the leading byte and itself, so "jpeg" gives 4 + 6 = 10. A nonzero f
// replaces it with a false length. The 0 byte that ends a field list is added by the callers.
Bytes Field(const std::string& item, const std::string& data, DWORD f = 0) {
    Bytes b{1};
    Long(b, f ? f : static_cast<DWORD>(data.size() + 6));
    b.push_back(9);
    b.push_back(11);
    Text(b, item);
    Text(b, data);
    return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ASSERT_NE in this helper only returns from the helper; the calling test runs on, though marked
// as failed.
void WriteFile(const std::string& path, const std::string& data) {
    FILE* f = win::OpenCrtFile(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}
std::string ReadFile(const std::string& path) {
    std::string data;
    FILE* f = win::OpenCrtFile(path.c_str(), "rb");
    // A text of its own, so that a missing file is not taken for an empty one.
    if (!f) return "(none)";
    int c;
    while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<char>(c));
    std::fclose(f);
    return data;
}

class Attachments : public ::testing::Test {
protected:
    void SetUp() override {
        win::CreateDirectory(kDataFolder, nullptr);
        stethix::test::SetDataFolder(kDataFolder);
        heap = win::HeapCreate(0, 1, 0);
    }
    // The tests do not free what Encode hands them; destroying the heap releases everything
    // allocated from it.
    void TearDown() override { win::HeapDestroy(heap); }
    // Writes the list's files; their entries.
    static CRAttachmentInfoArray Written(CVorlenAttachmentArray& list) {
        CString text;
        CRAttachmentInfoArray infos;
        // The two calls report success differently, FileWrite with 1 and StrToAttachmentInfo with
        // 0. EXPECT is used because an ASSERT cannot return from a function that has a result.
        EXPECT_EQ(list.FileWrite(text), 1);
        EXPECT_EQ(StrToAttachmentInfo(text, infos), 0);
        return infos;
    }
    win::HANDLE heap = nullptr;
};

TEST_F(Attachments, DecodeChecksEveryLength) {
    // A length word of 0 stands where the next record would begin and ends the list.
    const Bytes end{0, 0, 0, 0};
    // Each refused case breaks one length. With a delta of 50 the record claims 29 + 50 = 79 bytes
    // where 33 follow its length word; a field length of 5 is below the 6 bytes of its head, and
    // 99 runs past the record. A missing end word, on the other hand, is accepted.
    const struct {
        const char* name;
        Bytes bytes;
        int result;
        size_t count;
    } cases[] = {
        {"list end only", end, 1, 0},
        {"no bytes", {}, 0, 0},
        {"one record", Join({Record("TNAP", "", Join({Field("IMJG", "jpeg"), {0}})), end}), 1, 1},
        {"record longer than the bytes", Join({Record("TNAP", "", Field("IMJG", "x"), 50), end}), 0, 0},
        {"record shorter than its texts", Join({Record("TNAP", "abcdef", {}, -3), end}), 0, 0},
        {"record without a tag-field list", Join({Record("TNAP", "", {}), end}), 0, 0},
        {"field shorter than its head", Join({Record("TNAP", "", Join({Field("IMJG", "", 5), {0}})), end}), 0, 0},
        {"field beyond the record", Join({Record("TNAP", "", Join({Field("IMJG", "", 99), {0}})), end}), 0, 0},
        {"list without its end word", Record("DRWJ", "", Join({Field("VRTF", "rtf"), {0}})), 1, 1},
    };
    for (const auto& c : cases) {
        CVorlenAttachmentArray list;
        EXPECT_EQ(list.Decode(c.bytes.data(), static_cast<DWORD>(c.bytes.size())), c.result) << c.name;
        // The count is checked for refused lists too: a failed decoding must leave no record
        // behind.
        EXPECT_EQ(list.m_Attachments.size(), c.count) << c.name;
    }

    // A field of length 6 has no data; the id reads back in order.
    const Bytes one = Join({Record("TNAP", "", Join({Field("CLAS", ""), Field("IMJG", "j"), {0}})), end});
    CVorlenAttachmentArray list;
    ASSERT_EQ(list.Decode(one.data(), static_cast<DWORD>(one.size())), 1);
    const CVorlenAttachment& a = list.m_Attachments[0];
    EXPECT_EQ(a.m_dwAplID, MakeAplID("PANT"));
    ASSERT_EQ(a.m_TagFields.m_Fields.size(), 2u);
    EXPECT_EQ(a.m_TagFields.m_Fields[0].m_pData, nullptr);
    // The data item is an index into the fields: CLAS, the title, is 0 and IMJG is 1.
    EXPECT_EQ(a.m_TagFields.m_nDataItem, 1);
}

// The trace log follows a decoding: each step entered, the members read,
// and the title's bytes before and after conversion.
std::vector<std::string> g_lines;
// Keeps each line as its level, a space and the text, which is the form the expected lines are
// written in. vsnprintf cuts a text at 511 characters.
void Capture(int level, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_lines.push_back(std::to_string(level) + " " + line);
}

TEST_F(Attachments, DecodingIsTraced) {
    const Bytes list = Join({Record("TNAP", "Paint", Join({Field("CLAS", "ab"), Field("IMJG", "data"), Bytes{0}})), Bytes(4, 0)});
    const PFNQSLOG before = g_pfnLog.exchange(&Capture);
    const int enabled = g_bEnableLog.exchange(1);
    g_lines.clear();
    CVorlenAttachmentArray in;
    ASSERT_EQ(in.Decode(list.data(), static_cast<DWORD>(list.size())), 1);
    CString text;
    in.FileWrite(text);
    // Logging is put back before the lines are examined, so nothing logged later gets into
    // g_lines.
    g_bEnableLog = enabled;
    g_pfnLog = before;
    auto has = [&](const std::string& line) { return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end(); };
    // The list is 59 bytes long. Without the record's length word and the end word 51 remain, and
    // the 22 bytes before the fields (id 4, version 1, name length 4, "Paint" 5, two empty texts
    // 8) leave 29 for the tag fields.
    const unsigned length = static_cast<unsigned>(list.size() - 8), data = length - 22;
    char dump[64], field[96];
    std::snprintf(dump, sizeof dump, "5                m_dwOneRecordLen = %u(0x%x)\n", length, length);
    std::snprintf(field, sizeof field, "5 --- Enter ---  CVorlenAttachment::_DC_AttachData( dwFieldSize = %u )\n", data);
    const std::vector<std::string> expected = {field, dump, "5                m_dwAplNameLen = 5(0x5)\n",
                                               "5                m_ItemName = CLAS\n", "5 ---   CLAS Data ---\n",
                                               "5 a[0x61]\n", "5 b[0x62]\n", "5 ---   Convert ---\n"};
    for (const std::string& line : expected)
        EXPECT_TRUE(has(line)) << line;
}

TEST_F(Attachments, FilesRoundTrip) {
    const std::string photo = std::string(kDataFolder) + "\\photo.jpg", notes = std::string(kDataFolder) + "\\notes.txt";
    WriteFile(photo, "JPEGDATA");
    WriteFile(notes, "plain text");
    // Byte 5 separates the parts of an entry and "|" separates the entries. The literals are split
    // after \x05 where a digit follows, because a hex escape takes in every hex digit after it:
    // "\x051" would be a single character.
    const std::string info = std::string("1\x05") + "1\x05photo.jpg\x05photo.jpg\x05" + photo + "|1\x05" +
                             "0\x05notes.txt\x05notes.txt\x05" + notes;
    CVorlenAttachmentArray out;
    ASSERT_EQ(out.FromInfoText(info.c_str()), 1);
    BYTE* bytes = nullptr;
    DWORD length = 0;
    ASSERT_EQ(out.Encode(heap, &bytes, &length), 1);
    // Only the photo's entry has 1 as its second part, and only the photo is named for deletion.
    EXPECT_EQ(out.FilesToDelete(), std::vector<std::string>{photo});

    // Two records, each length word exact, the id stored reversed, a title
    // field before the data field and a terminator after it.
    ASSERT_GE(length, 8u);
    const DWORD first = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] << 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 4, 4), "TNAP");
    // The first record's length does not count its own word, hence the 4 added to reach the second
    // record.
    const BYTE* second = bytes + 4 + first;
    const DWORD secondLength = second[0] | (second[1] << 8) | (second[2] << 16) | (second[3] << 24);
    // The text file has no application id of its own and travels as XXXX, which reads the same
    // reversed; its data item is XBIN.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second) + 4, 4), "XXXX");
    // Two length words, two bodies and the end word must account for every byte, so padding or a
    // lost end word would show here.
    EXPECT_EQ(4 + first + 4 + secondLength + 4, length);

    CVorlenAttachmentArray in;
    ASSERT_EQ(in.Decode(bytes, length), 1);
    ASSERT_EQ(in.m_Attachments.size(), 2u);
    for (const CVorlenAttachment& a : in.m_Attachments) {
        ASSERT_EQ(a.m_TagFields.m_Fields.size(), 2u);
        EXPECT_EQ(std::string(a.m_TagFields.m_Fields[0].m_ItemName, 4), "CLAS");
    }
    EXPECT_EQ(std::string(in.m_Attachments[1].m_TagFields.m_Fields[1].m_ItemName, 4), "XBIN");

    // Written back as PC files in the data folder's temp folder.
    const CRAttachmentInfoArray infos = Written(in);
    ASSERT_EQ(infos.GetSize(), 2);
    EXPECT_EQ(ReadFile(infos[0].m_strPath.GetString()), "JPEGDATA");
    // The source files in the data folder hold the same contents, so the content check alone would
    // also pass if the list still pointed at them; the path proves that a new file was written.
    EXPECT_NE(std::string(infos[0].m_strPath.GetString()).find("\\temp\\"), std::string::npos);
    EXPECT_EQ(ReadFile(infos[1].m_strPath.GetString()), "plain text");
}

TEST_F(Attachments, AttachmentsOfOtherApplicationsTravelAsCvaFiles) {
    // SDAT under the id SCDL is neither a picture nor a plain file, so the raw tag fields have to
    // survive the trip through a PC file, their closing 0 byte included.
    const Bytes fields = Join({Field("SDAT", "schedule data"), {0}});
    const Bytes list = Join({Record("LDCS", "", fields), {0, 0, 0, 0}});
    CVorlenAttachmentArray in;
    ASSERT_EQ(in.Decode(list.data(), static_cast<DWORD>(list.size())), 1);
    const CRAttachmentInfoArray infos = Written(in);
    ASSERT_EQ(infos.GetSize(), 1);
    const std::string path = infos[0].m_strPath.GetString();
    EXPECT_NE(path.find("VORLEN"), std::string::npos);
    // The file holds the id in reading order and then the tag fields byte for byte; the way back
    // needs both, as the file's name does not carry the id.
    EXPECT_EQ(ReadFile(path), "SCDL" + std::string(fields.begin(), fields.end()));

    // Sent back, it gives the same tag fields.
    const std::string info = "1\x05" "0\x05x.cva\x05x.cva\x05" + path;
    CVorlenAttachmentArray out;
    ASSERT_EQ(out.FromInfoText(info.c_str()), 1);
    BYTE* bytes = nullptr;
    DWORD length = 0;
    ASSERT_EQ(out.Encode(heap, &bytes, &length), 1);
    const std::string encoded(reinterpret_cast<char*>(bytes), length);
    // Position 4 skips the record's length word. The id taken from the file's first four bytes is
    // reversed again.
    EXPECT_EQ(encoded.substr(4, 4), "LDCS");
    EXPECT_NE(encoded.find(std::string(fields.begin(), fields.end())), std::string::npos);

    // A ".cva" of 14 bytes or less is not sent.
    WriteFile(std::string(kDataFolder) + "\\short.cva", "SCDL0123456789");
    const std::string shortInfo = std::string("1\x05") + "0\x05s.cva\x05s.cva\x05" + kDataFolder + "\\short.cva";
    // Reading the entry succeeds even for the short file; it is Encode that returns 0, with
    // nothing else in the text to send.
    ASSERT_EQ(out.FromInfoText(shortInfo.c_str()), 1);
    EXPECT_EQ(out.Encode(heap, &bytes, &length), 0);
}

TEST_F(Attachments, DeviceTitlesStayInTheTempFolder) {
    // The title comes from the device and becomes part of a PC file name, so this one holds dots
    // and slashes that would climb out of the temp folder if they were kept.
    const Bytes fields = Join({Field("CLAS", "x./../../evil"), Field("XBIN", "data"), {0}});
    const Bytes list = Join({Record("XXXX", "", fields), {0, 0, 0, 0}});
    CVorlenAttachmentArray in;
    ASSERT_EQ(in.Decode(list.data(), static_cast<DWORD>(list.size())), 1);
    const CRAttachmentInfoArray infos = Written(in);
    const std::string path = infos[0].m_strPath.GetString();
    const std::string folder = std::string(kDataFolder) + "\\temp\\";
    // The prefix alone would still allow "temp\..\evil", so the rest of the path must hold no
    // separator of either kind.
    ASSERT_EQ(path.substr(0, folder.size()), folder);
    EXPECT_EQ(path.find_first_of("/\\", folder.size()), std::string::npos) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".bin");
}

TEST(FileNames, Conversions) {
    // Characters are classed by the machine's code page.
    const struct {
        const char* codePage;
        int (*fn)(char*, const char*, DWORD);
        const char* in;
        // The limit counts bytes, yet a double-byte character is never halved: with 3, the two
        // characters 83 41 and 83 43 give only the first. For VPCChangeExtName it includes the
        // dot, so 4 turns ".TIFF" into ".TIF". For PCFileNameToVPCCLAS it covers the name before
        // the dot, which is why "MY_FILE.DOC" passes with 8.
        DWORD max;
        const char* out;
    } cases[] = {
        {"932", ChangeFileNameVorlenToPC, "A:B*C.D", 16, "ABCD"},
        {"932", ChangeFileNameVorlenToPC, "\xB1\xB2", 16, "VORLEN"},
        {"932", ChangeFileNameVorlenToPC, "\x83\x5C" "a", 16, "\x83\x5C" "a"},
        {"932", ChangeFileNamePCToVorlen, "\x83\x41\x83\x43" "b", 3, "\x83\x41"},
        {"932", VPCChangeExtName, ".TIFF", 4, ".TIF"},
        {"932", VPCChangeExtName, ".c", 4, ".VPC"},
        {"932", VPCChangeFileName, "my file", 8, "MYFILE"},
        {"932", PCFileNameToVPCCLAS, "my_file.doc", 8, "MY_FILE.DOC"},
        {"932", PCFileNameToVPCCLAS, "report.html", 8, "REPORT.HTM"},
        {"932", PCFileNameToVPCCLAS, "report.c", 8, "REPORT.VPC"},
        // Without lead bytes a 0x5C is a backslash, and accented letters
        // are characters of their own.
        {"1252", ChangeFileNameVorlenToPC, "\x83\x5C" "a", 16, "a"},
        {"1252", ChangeFileNamePCToVorlen, "caf\xE9", 16, "caf\xE9"},
    };
    for (const auto& c : cases) {
        // Set anew for each case, since the same bytes give different names under 932 and 1252.
        plat::SetMachineSetting("CodePage", c.codePage);
        char out[64] = {};
        EXPECT_EQ(c.fn(out, c.in, c.max), 1) << c.in;
        EXPECT_STREQ(out, c.out) << c.codePage << " " << c.in;
    }
    // Drops the last case's code page, which would otherwise stay in force for the calls below and
    // for later tests.
    plat::ClearMachineSettingOverrides();
    char out[8];
    EXPECT_EQ(VPCChangeFileName(out, "\x8A\xBF", 8), 1);
    // The name cannot be converted and the clock's time takes its place, so only the length can be
    // compared.
    EXPECT_EQ(std::strlen(out), 4u);  // the time
    // Four characters do not fit into 3, and the call fails instead of cutting the time short.
    EXPECT_EQ(VPCChangeFileName(out, "\x8A\xBF", 3), 0);
}

}  // namespace
