// Reading answer data into the caller's records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/catalogue.h"
#include "../src/codes.h"
#include "devsim/device.h"
#include "win/heap.h"

using namespace txcmnd;
using devsim::Writer;

namespace {

// Gives each test its own heap for the lists and records the readers allocate. Destroying the heap
// releases them all, which is why the tests free nothing themselves.
class Answers : public ::testing::Test {
protected:
    void SetUp() override { heap = win::HeapCreate(0, 0, 0); }
    void TearDown() override { win::HeapDestroy(heap); }
    win::HANDLE heap = nullptr;
};

// The Reader keeps only a pointer to the bytes, so the vector must outlive it. That is why answers
// are held in named variables, and why r is made anew whenever its vector is given new contents.
Reader Over(const std::vector<uint8_t>& bytes) { return Reader(bytes.data(), bytes.size()); }

// Takes the characters alone, with no length and no terminating zero, for answers that are plain
// text.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(Answers, ReaderElements) {
    // A word with one byte left fails and leaves the position.
    const std::vector<uint8_t> one = {7, 8, 9};
    Reader r = Over(one);
    uint16_t w = 0;
    EXPECT_EQ(r.Word(w), 0u);
    // Low byte first: 7 then 8 gives 0x0807. One byte, 9, is left for the failing read.
    EXPECT_EQ(w, 0x0807);
    EXPECT_EQ(r.Word(w), err::kShortAnswer);
    EXPECT_EQ(r.Position(), 2u);

    // A skip stops at the end; the next read fails.
    r.Skip(100);
    uint8_t b = 0;
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(r.Byte(b), err::kShortAnswer);

    // A text longer than its field is cut and the next element read in step.
    const std::string name(100, 'N');
    // The byte 0x42 is a marker behind the long text. If the reader moved on by the 63 bytes it
    // kept instead of the full 100, it would return an 'N' here.
    const std::vector<uint8_t> texts = Writer().Text(name).Byte(0x42).Text("").Take();
    char field[64];
    r = Over(texts);
    ASSERT_EQ(r.Text(field, sizeof field), 0u);
    EXPECT_EQ(std::string(field), name.substr(0, 63));
    EXPECT_EQ(r.Byte(b), 0u);
    EXPECT_EQ(b, 0x42);
    ASSERT_EQ(r.Text(field, sizeof field), 0u);
    EXPECT_STREQ(field, "");
    // A text whose bytes do not all arrive fails where it began.
    const std::vector<uint8_t> cut = {5, 0, 'a', 'b'};
    r = Over(cut);
    EXPECT_EQ(r.Text(field, sizeof field), err::kShortAnswer);
    // The length word was read before the shortage was noticed, so position 0 shows that it was
    // given back too.
    EXPECT_EQ(r.Position(), 0u);

    struct Date {
        const char* raw;
        const char* read;
    };
    // The third case has the groups "  99", "+1", "-1", "x1", " 1" and "ab", which read as 99, 1,
    // -1, 0, 1 and 0. Padded to their widths they give 0099 01 -1 00 01 00. The fourth has only
    // blanks or letters in its groups, and all of them read as 0.
    for (const Date& d : {Date{"20240102030405", "20240102030405"}, Date{"1998 1 2 3 4 5", "19980102030405"},
                          Date{"  99+1-1x1 1ab", "009901-1000100"}, Date{"            ab", "00000000000000"}}) {
        SCOPED_TRACE(d.raw);
        const std::vector<uint8_t> raw = Bytes(d.raw);
        char date[15];
        r = Over(raw);
        ASSERT_EQ(r.Date(date), 0u);
        EXPECT_STREQ(date, d.read);
    }
    // 13 characters, one too few: a short date fails instead of being filled up.
    const std::vector<uint8_t> shortDate = Bytes("2024010203040");
    char date[15];
    r = Over(shortDate);
    EXPECT_EQ(r.Date(date), err::kShortAnswer);
}

TEST_F(Answers, FileLists) {
    // 100 characters, 3 of drive and 97 of name, so that both the cut to 63 and the removal of the
    // drive can be told apart below.
    const std::string longName = "F0:" + std::string(97, 'L');
    // An entry is a text, an attribute byte, a four-byte size and a date of 14 characters without
    // a terminator; the word in front counts the entries.
    const std::vector<uint8_t> list = Writer()
                                          .Word(3)
                                          .Text(longName).Byte(0x10).Dword(123456).Bytes("20240102030405", 14)
                                          .Text("F0:\\DIR\\NAME.TXT").Byte(0x02).Dword(0).Bytes("19991231235959", 14)
                                          .Text("PLAIN").Byte(0).Dword(7).Bytes("20000101000000", 14)
                                          .Take();
    _tagTXCFILEINFO* entries = nullptr;
    win::DWORD count = 0;
    Reader r = Over(list);
    ASSERT_EQ(ReadFileList(r, heap, &entries, &count, false), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(entries[0].dwSize, 92u);
    EXPECT_EQ(std::string(entries[0].szName), longName.substr(0, 63));
    EXPECT_EQ(entries[0].bAttribute, 0x10);
    EXPECT_EQ(entries[0].dwFileSize, 123456u);
    EXPECT_STREQ(entries[0].szDate, "20240102030405");
    EXPECT_STREQ(entries[1].szName, "F0:\\DIR\\NAME.TXT");

    // Read in place of the bare-name list: names cut after their last
    // drive or folder separator.
    r = Over(list);
    ASSERT_EQ(ReadFileList(r, heap, &entries, &count, true), 0u);
    // The drive is removed before the name is cut to its field. The other order would keep 63
    // characters first and leave only 60 of the 'L'.
    EXPECT_EQ(std::string(entries[0].szName), std::string(63, 'L'));
    // The name holds a colon and two backslashes; the cut comes after the last of them.
    EXPECT_STREQ(entries[1].szName, "NAME.TXT");
    EXPECT_STREQ(entries[2].szName, "PLAIN");
    EXPECT_STREQ(entries[2].szDate, "20000101000000");

    const std::vector<uint8_t> empty = Writer().Word(0).Take();
    r = Over(empty);
    // Reset so that the check below proves the reader itself set a pointer. An empty file list
    // yields count 0 with a non-null pointer, unlike ReadRecordList, which leaves a null pointer
    // null.
    entries = nullptr;
    ASSERT_EQ(ReadFileList(r, heap, &entries, &count, false), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(entries, nullptr);

    // A count that the answer cannot hold is refused before anything is
    // allocated (this heap could not hold 65535 entries).
    win::HANDLE small = win::HeapCreate(0, 0, 4096);
    const std::vector<uint8_t> lying = Writer().Word(0xFFFF).Text("A").Take();
    r = Over(lying);
    EXPECT_EQ(ReadFileList(r, small, &entries, &count, false), err::kShortAnswer);
    // The count is stored although the call failed, so a caller must go by the returned error and
    // not by the count.
    EXPECT_EQ(count, 0xFFFFu);
    win::HeapDestroy(small);
}

TEST_F(Answers, RecordsRead) {
    // Three ids asked, the device holds the second only.
    const std::vector<uint8_t> answer = Writer()
                                            .Word(3).Word(2)
                                            .Dword(0xFFFFFFFF)
                                            .Dword(3).Bytes("abc", 3).Dword(0)
                                            .Dword(0xFFFFFFFF)
                                            .Take();
    _tagTXCDBREC recs[3] = {{16, 0, 11, nullptr}, {16, 0, 12, nullptr}, {16, 0, 13, nullptr}};
    win::DWORD read = 0;
    Reader r = Over(answer);
    ASSERT_EQ(ReadRecordData(r, heap, recs, 3, &read), 0u);
    // Absent records count as read: the result is 3 although the device held one.
    EXPECT_EQ(read, 3u);
    // An absent record still gets its two field slots. The first carries the marker length
    // 0xFFFFFFFF, the second a length of 0, so a caller can recognise absence from the first slot.
    for (int i : {0, 2}) {
        EXPECT_EQ(recs[i].dwFieldCount, 2u);
        EXPECT_EQ(recs[i].pFields[0].dwLength, 0xFFFFFFFFu);
        EXPECT_EQ(recs[i].pFields[1].dwLength, 0u);
        EXPECT_EQ(recs[i].pFields[0].pData, nullptr);
    }
    // The id is the one the caller asked for; the answer carries none, so records are matched by
    // position.
    EXPECT_EQ(recs[1].dwRecordId, 12u);
    EXPECT_EQ(recs[1].pFields[0].dwSize, 12u);
    ASSERT_EQ(recs[1].pFields[0].dwLength, 3u);
    EXPECT_EQ(std::memcmp(recs[1].pFields[0].pData, "abc", 3), 0);
    EXPECT_EQ(recs[1].pFields[1].dwLength, 0u);
    // An empty field has a null data pointer, so the length must be checked before the data is
    // touched.
    EXPECT_EQ(recs[1].pFields[1].pData, nullptr);

    struct Bad {
        const char* what;
        std::vector<uint8_t> answer;
    };
    // The second case claims 50 bytes of data and carries 2. The third announces two fields and
    // stops after the length of the first.
    const Bad bad[] = {
        {"more records than asked", Writer().Word(4).Word(0).Take()},
        {"field beyond the answer", Writer().Word(1).Word(1).Dword(50).Bytes("xy", 2).Take()},
        {"field length missing", Writer().Word(1).Word(2).Dword(0).Take()},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // The reader is told of three records while the array has four. The last one is a guard
        // that shows a write past the caller's count.
        _tagTXCDBREC guard[4] = {};
        guard[3].dwRecordId = 99;
        r = Over(b.answer);
        EXPECT_EQ(ReadRecordData(r, heap, guard, 3, &read), err::kShortAnswer);
        EXPECT_EQ(guard[3].dwRecordId, 99u);
        EXPECT_EQ(guard[3].dwSize, 0u);
    }
}

// An answer for many ids the device does not hold, each with the largest
// field count: the slots made stay within what the answer carries (a heap
// of 4 MB holds them; one set per record would need 300 MB).
TEST_F(Answers, AbsentRecordsCostNoMoreThanTheirAnswer) {
    // Two words and 300 markers of four bytes make 4 + 1200 = 1204 bytes, the size checked below.
    Writer w;
    w.Word(300).Word(0xFFFF);
    for (int i = 0; i < 300; ++i) w.Dword(0xFFFFFFFF);
    const std::vector<uint8_t> answer = w.Take();
    ASSERT_EQ(answer.size(), 1204u);
    const win::HANDLE small = win::HeapCreate(0, 0, 4u << 20);
    std::vector<_tagTXCDBREC> recs(300, _tagTXCDBREC{16, 0, 0, nullptr});
    win::DWORD read = 0;
    Reader r = Over(answer);
    EXPECT_EQ(ReadRecordData(r, small, recs.data(), 300, &read), 0u);
    EXPECT_EQ(read, 300u);
    // Looks at the first and last record, both of which must have usable slots. The small heap
    // cannot hold a separate set for each of 300 records, so absent records have to share slots; a
    // caller must not treat pFields as belonging to one record alone.
    for (const _tagTXCDBREC& rec : {recs.front(), recs.back()}) {
        EXPECT_EQ(rec.dwFieldCount, 0xFFFFu);
        ASSERT_NE(rec.pFields, nullptr);
        EXPECT_EQ(rec.pFields[0].dwLength, 0xFFFFFFFFu);
        // 0xFFFE is the last index of 65535 slots, so the array is checked to its end.
        EXPECT_EQ(rec.pFields[0xFFFE].dwLength, 0u);
    }
    // A present record with that many fields must carry their lengths.
    const std::vector<uint8_t> lying = Writer().Word(1).Word(0xFFFF).Dword(0).Take();
    r = Over(lying);
    // The first length is 0, which marks the record as present, and the other 65534 lengths are
    // missing. The claimed field count must therefore be checked against the answer.
    EXPECT_EQ(ReadRecordData(r, small, recs.data(), 1, &read), err::kShortAnswer);
    win::HeapDestroy(small);
}

TEST_F(Answers, RecordsWrittenAndLists) {
    _tagTXCDBREC recs[2] = {};
    recs[1].dwRecordId = 77;
    win::DWORD written = 0;
    // Four leading bytes, then a word with the number of records written and their new ids.
    std::vector<uint8_t> a = Writer().Byte(128).Bytes("\1\2\3", 3).Word(1).Dword(501).Take();
    Reader r = Over(a);
    // A result other than 0 does not mean that nothing was delivered: the written count and the
    // device's id 501 are stored all the same.
    EXPECT_EQ(ReadPutResult(r, recs, 1, &written), 0x10000006u);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(recs[0].dwRecordId, 501u);
    a = Writer().Byte(0).Bytes("\0\0\0", 3).Word(2).Dword(1).Dword(2).Take();
    r = Over(a);
    // The answer names two records while the caller passed one. It is refused, and recs[1], which
    // lies past the caller's count, keeps its 77.
    EXPECT_EQ(ReadPutResult(r, recs, 1, &written), err::kShortAnswer);
    EXPECT_EQ(recs[1].dwRecordId, 77u);

    win::DWORD* ids = nullptr;
    // Starts at 9 so that the 0 below must have come from the reader.
    win::DWORD count = 9;
    a = Writer().Word(0).Take();
    r = Over(a);
    EXPECT_EQ(ReadRecordList(r, heap, &ids, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids, nullptr);
    a = Writer().Word(2).Dword(5).Dword(6).Take();
    r = Over(a);
    ASSERT_EQ(ReadRecordList(r, heap, &ids, &count), 0u);
    EXPECT_EQ(ids[1], 6u);

    // The nines show which slots are written. Two formats arrive for three slots, so the third
    // stays 9.
    win::DWORD formats[3] = {9, 9, 9};
    a = Writer().Byte(2).Byte(4).Byte(0).Take();
    r = Over(a);
    ASSERT_EQ(ReadDBFormat(r, formats, 3), 0u);
    EXPECT_EQ(formats[0], 4u);
    EXPECT_EQ(formats[1], 0u);
    EXPECT_EQ(formats[2], 9u);
    // Four formats for an array of three are an error, not a list to be cut.
    a = Writer().Byte(4).Bytes("\1\1\1\1", 4).Take();
    r = Over(a);
    EXPECT_EQ(ReadDBFormat(r, formats, 3), err::kShortAnswer);
}

TEST_F(Answers, SyncListsAndContract) {
    // Kind 1 with three ids and kind 4 with none; kind 2 is not in the answer.
    std::vector<uint8_t> a = Writer().Byte(1).Word(3).Dword(10).Dword(11).Dword(12).Byte(4).Word(0).Take();
    // The pointers 0x1 and 0x2 are markers that are compared and never followed. They show whether
    // the reader replaces a pointer for which there is no list.
    win::DWORD* lists[3] = {nullptr, reinterpret_cast<win::DWORD*>(0x1), reinterpret_cast<win::DWORD*>(0x2)};
    win::DWORD counts[3] = {9, 9, 9};
    SyncLists out;
    for (int i = 0; i < 3; ++i) {
        out.ids[i] = &lists[i];
        out.counts[i] = &counts[i];
    }
    Reader r = Over(a);
    ASSERT_EQ(ReadSyncLists(r, heap, out), 0u);
    EXPECT_EQ(counts[0], 3u);
    // A kind missing from the answer and a kind with an empty list look the same to the caller:
    // count 0 and the pointer left alone. Only the count tells whether the pointer may be used.
    EXPECT_EQ(counts[1], 0u);
    EXPECT_EQ(counts[2], 0u);
    EXPECT_EQ(lists[0][2], 12u);
    EXPECT_EQ(lists[1], reinterpret_cast<win::DWORD*>(0x1));
    EXPECT_EQ(lists[2], reinterpret_cast<win::DWORD*>(0x2));

    // Only the new list wanted: a modified list in the answer is passed over.
    a = Writer().Byte(2).Word(2).Dword(1).Dword(2).Byte(1).Word(1).Dword(3).Take();
    win::DWORD* fresh = nullptr;
    win::DWORD freshCount = 0;
    SyncLists only;
    only.ids[0] = &fresh;
    only.counts[0] = &freshCount;
    r = Over(a);
    // The unwanted list comes first in this answer, so its two ids, 8 bytes, must be skipped for
    // the new list to be found behind it.
    ASSERT_EQ(ReadSyncLists(r, heap, only), 0u);
    ASSERT_EQ(freshCount, 1u);
    EXPECT_EQ(fresh[0], 3u);
    // A list whose ids are missing.
    a = Writer().Byte(1).Word(5).Dword(1).Take();
    r = Over(a);
    // Five ids need 20 bytes and only 4 are there.
    EXPECT_EQ(ReadSyncLists(r, heap, only), err::kShortAnswer);

    // Contract: modes never beyond the databases asked for.
    win::BYTE id1[8], id2[8], name[32], modes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The 48 bytes are two ids of 8 and a name of 32. What follows is one mode byte per database,
    // without a count, so its number comes from the end of the answer.
    a = Writer().Bytes(std::string(48, 'i').data(), 48).Byte(1).Byte(0).Take();
    r = Over(a);
    ASSERT_EQ(ReadContract(r, id1, id2, name, modes, 3), 0u);
    EXPECT_EQ(modes[0], 1);
    EXPECT_EQ(modes[1], 0);
    // Two modes arrived for three databases. That is not an error; the third slot keeps its old
    // value, so a caller who needs a defined mode must set one beforehand.
    EXPECT_EQ(modes[2], 0xEE);
    a = Writer().Bytes(std::string(48, 'i').data(), 48).Bytes("\1\1\1\1\1", 5).Take();
    r = Over(a);
    ASSERT_EQ(ReadContract(r, id1, id2, name, modes, 3), 0u);
    // Five modes arrived for three databases, and the slot behind the third is untouched.
    EXPECT_EQ(modes[3], 0xEE);
    // With 40 bytes the name is 8 short. Unlike missing modes, this fails.
    a = Writer().Bytes(std::string(40, 'i').data(), 40).Take();
    r = Over(a);
    EXPECT_EQ(ReadContract(r, id1, id2, name, modes, 3), err::kShortAnswer);
}

TEST_F(Answers, DeviceInformation) {
    _tagTXCCONNECTINFO connect{};
    Writer nine;
    // A packet size, a count of 9 and nine entries of four bytes, each filled with its own number
    // so that its origin can be seen.
    nine.Word(512).Byte(9);
    for (uint8_t i = 1; i <= 9; ++i) nine.Bytes(std::vector<uint8_t>(4, i).data(), 4);
    std::vector<uint8_t> a = nine.Take();
    Reader r = Over(a);
    ASSERT_EQ(ReadConnectInfo(r, &connect), 0u);
    EXPECT_EQ(connect.dwSize, 32u);
    EXPECT_EQ(connect.dwPacketSize, 512u);
    // The record has room for five entries, so the count is reduced to what was stored. Nothing
    // remaining shows that the other four entries, 16 bytes, were skipped.
    EXPECT_EQ(connect.dwEntryCount, 5u);
    EXPECT_EQ(connect.abEntry[4][0], 5);
    EXPECT_EQ(r.Remaining(), 0u);
    // Two entries are announced, but the bytes of only one follow.
    a = Writer().Word(512).Byte(2).Dword(1).Take();
    r = Over(a);
    EXPECT_EQ(ReadConnectInfo(r, &connect), err::kShortAnswer);

    _tagTXCSYSINFO sys{};
    a = Writer().Text("DEVICE").Word(0x1234).Byte(1).Byte(2).Byte(2).Word(7).Byte(8).Byte(9).Bytes("ABCDE", 5).Take();
    r = Over(a);
    ASSERT_EQ(ReadSystemInfo(r, &sys), 0u);
    EXPECT_EQ(sys.dwSize, 104u);
    EXPECT_STREQ(sys.szIdent, "DEVICE");
    EXPECT_EQ(sys.dwValue1, 0x1234u);
    EXPECT_EQ(sys.dwLinkVersion, 2u);
    EXPECT_EQ(sys.dwValue7, 9u);
    EXPECT_EQ(std::memcmp(sys.abRaw, "ABCDE", 5), 0);
    // Removes the last of the five raw bytes; these are required in full.
    a.pop_back();
    r = Over(a);
    EXPECT_EQ(ReadSystemInfo(r, &sys), err::kShortAnswer);

    struct Battery {
        const char* text;
        win::DWORD error;
        win::WORD level, power;
    };
    // The text is three digits of level and two characters for power. "AC" gives 1 and "xx" gives
    // 0 without an error. A text of four or six characters is a bad parameter, not a short answer,
    // and leaves both values 0.
    for (const Battery& b : {Battery{"080AC", 0, 80, 1}, Battery{"100xx", 0, 100, 0}, Battery{"080A", err::kBadParameter, 0, 0},
                             Battery{"080AC!", err::kBadParameter, 0, 0}}) {
        SCOPED_TRACE(b.text);
        _tagTXCBATTERYINFO battery{};
        a = Bytes(b.text);
        r = Over(a);
        EXPECT_EQ(ReadBatteryInfo(r, &battery), b.error);
        EXPECT_EQ(battery.wLevel, b.level);
        EXPECT_EQ(battery.wExternalPower, b.power);
    }

    _tagTXCDRIVEINFO drive{};
    a = Writer().ZeroText("123|45").Take();
    r = Over(a);
    ASSERT_EQ(ReadDriveInfo(r, &drive), 0u);
    EXPECT_EQ(drive.dwSize, 12u);
    EXPECT_EQ(drive.dwFirst, 123u);
    EXPECT_EQ(drive.dwSecond, 45u);
    a = Writer().ZeroText("77").Take();
    r = Over(a);
    ASSERT_EQ(ReadDriveInfo(r, &drive), 0u);
    EXPECT_EQ(drive.dwFirst, 77u);
    // Without a bar there is no second number, and it reads as 0.
    EXPECT_EQ(drive.dwSecond, 0u);

    // Zero-terminated answers must end inside the answer.
    char list[4] = "zzz";
    a = Writer().ZeroText("F0:|F1:").Take();
    r = Over(a);
    // Four bytes hold three characters and the zero, so the list is cut after "F0:" and the call
    // still succeeds.
    ASSERT_EQ(ReadDriveList(r, list, sizeof list), 0u);
    EXPECT_STREQ(list, "F0:");
    r = Over(a);
    EXPECT_EQ(ReadDriveList(r, list, 0), 0u);
    // Assigning r inside the argument rewinds it to the start of the answer. A null buffer is
    // accepted, as a size of 0 is.
    EXPECT_EQ(ReadDriveList(r = Over(a), nullptr, 10), 0u);
    // The same characters without a zero byte, so the search for the end finds none.
    a = Bytes("F0:");
    r = Over(a);
    EXPECT_EQ(ReadDriveList(r, list, sizeof list), err::kShortAnswer);

    _tagTXCAPPINFO app{};
    a = Writer().ZeroText("Memo|1.0|2048").Take();
    r = Over(a);
    ASSERT_EQ(ReadApplicationInfo(r, &app), 0u);
    // Only the part before the first bar is kept.
    EXPECT_STREQ(app.szInfo, "Memo");
    a = Writer().ZeroText(std::string(80, 'A')).Take();
    r = Over(a);
    ASSERT_EQ(ReadApplicationInfo(r, &app), 0u);
    EXPECT_EQ(std::string(app.szInfo), std::string(63, 'A'));
}

TEST_F(Answers, FileDataAndDescriptions) {
    win::BYTE* data = nullptr;
    win::DWORD size = 0;
    std::vector<uint8_t> a = Writer().Dword(3).Bytes("xyz", 3).Take();
    Reader r = Over(a);
    ASSERT_EQ(ReadFileData(r, heap, &data, &size), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::memcmp(data, "xyz", 3), 0);
    // A size the answer does not carry is refused before anything is allocated.
    a = Writer().Dword(0xFFFFFFF0).Bytes("xyz", 3).Take();
    r = Over(a);
    EXPECT_EQ(ReadFileData(r, heap, &data, &size), err::kShortAnswer);

    char buffer[4] = {};
    // Starts at 9, so the 0 after the failed read below is known to have been written.
    win::DWORD read = 9;
    a = Bytes("abcd");
    r = Over(a);
    ASSERT_EQ(ReadFileChunk(r, buffer, 4, &read), 0u);
    // A chunk has no length of its own: every byte of the answer is data, and the count is the
    // answer's size.
    EXPECT_EQ(read, 4u);
    a = Bytes("abcde");
    r = Over(a);
    // Five bytes do not fit a buffer of four. The read fails with a count of 0 instead of dropping
    // the fifth.
    EXPECT_EQ(ReadFileChunk(r, buffer, 4, &read), err::kShortAnswer);
    EXPECT_EQ(read, 0u);

    _tagTXCFILEACCINFO* acc = nullptr;
    win::DWORD count = 0;
    // One entry: a code of three characters without a length, then the name as a length-prefixed
    // text.
    a = Writer().Word(1).Bytes("ABC", 3).Text("F0:FILE").Take();
    r = Over(a);
    ASSERT_EQ(ReadFileAccInfo(r, heap, &acc, &count), 0u);
    EXPECT_EQ(acc[0].dwSize, 324u);
    EXPECT_STREQ(acc[0].szCode, "ABC");
    EXPECT_STREQ(acc[0].szName, "F0:FILE");

    // Description with the tag list only: every entry still says its size.
    _tagTXCDBINFO info{};
    // Four attribute bytes, the field count, then a byte of flags that says which lists follow.
    // With flag 1 there are only the tags, four characters each.
    a = Writer().Bytes("\1\2\3\4", 4).Word(2).Byte(1).Bytes("TAG1TAG2", 8).Take();
    r = Over(a);
    ASSERT_EQ(ReadDBInfo(r, heap, &info), 0u);
    EXPECT_EQ(info.dwFieldCount, 2u);
    EXPECT_EQ(info.abAttributes[3], 4);
    EXPECT_EQ(info.pFields[1].dwSize, 76u);
    EXPECT_EQ(std::memcmp(info.pFields[1].achTag, "TAG2", 4), 0);
    // The lists that were not sent leave type 0 and an empty name.
    EXPECT_EQ(info.pFields[1].dwType, 0u);
    EXPECT_STREQ(info.pFields[1].szName, "");
    // Flags 1 + 2 + 4 = 7 bring tags, types and names. They are grouped by list and not by field:
    // both tags, then both types, then both names.
    a = Writer().Bytes("\0\0\0\0", 4).Word(2).Byte(7).Bytes("TAG1TAG2", 8).Byte(3).Byte(4).Text("Name").Text("Second").Take();
    r = Over(a);
    ASSERT_EQ(ReadDBInfo(r, heap, &info), 0u);
    EXPECT_EQ(info.pFields[1].dwType, 4u);
    EXPECT_STREQ(info.pFields[1].szName, "Second");
    a = Writer().Bytes("\0\0\0\0", 4).Word(1000).Byte(7).Take();
    r = Over(a);
    // A thousand fields are announced and no tag follows.
    EXPECT_EQ(ReadDBInfo(r, heap, &info), err::kShortAnswer);
}
