// Ink notes to text and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsutil/inknote.h"
#include "support/util_test.h"

namespace {

using Bytes = std::string;

// Writes a note into a buffer with guard bytes after the capacity; the
// guards must stay untouched.
struct Written {
    // 1 when the conversion was complete, 0 when it stopped early.
    int result;
    Bytes note;
};
// The size goes in as the capacity and comes back as the number of bytes used. Behind the capacity
// lie 16 guard bytes, and the note is cut to the returned size, so the tests see exactly what was
// reported as written, even after a failure.
Written Write(const std::string& text, win::DWORD capacity) {
    std::vector<char> buffer(capacity + 16, '\x5A');
    win::DWORD size = capacity;
    const int result = CharToInkNote(CString(text.c_str()), buffer.data(), size);
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x5A') << "written past the capacity";
    EXPECT_LE(size, capacity);
    return {result, Bytes(buffer.data(), size)};
}

struct Read {
    int result;
    std::string text;
};
// The text is cut by the returned size and not by a terminator. The spare byte keeps the buffer
// from being empty when the capacity is 0.
Read ReadNote(const Bytes& note, win::DWORD capacity = 100000) {
    std::vector<char> out(capacity + 1);
    std::vector<unsigned char> data(note.begin(), note.end());
    win::DWORD size = capacity;
    const int result = InkNoteToChar(data.data(), static_cast<win::DWORD>(data.size()), out.data(), size);
    return {result, std::string(out.data(), size)};
}

// The first block holds 8 bytes: list header 01 00, run 02 02 with its two letters, and the list
// end 00 00. Then come a line break 11 00, a second text block of 7 bytes and the end byte: 10 + 2
// + 9 + 1 = 22. The length is given because the note contains null bytes, and the literals are
// split so that a and b are not read as hex digits.
const Bytes kExample("\x13\x08\x01\x00\x02\x02" "ab\x00\x00"
                     "\x11\x00"
                     "\x13\x07\x01\x00\x02\x01" "c\x00\x00"
                     "\x00",
                     22);

TEST(InkNote, TheExampleBothWays) {
    const Written w = Write("ab\r\nc", 100);
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(w.note, kExample);
    const Read r = ReadNote(kExample);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.text, "ab\r\nc");

    // An empty text is a note with the end byte alone.
    const Written empty = Write("", 10);
    EXPECT_EQ(empty.result, 1);
    EXPECT_EQ(empty.note, Bytes(1, '\0'));
}

// The block forms around the one-byte and two-byte length limits.
TEST(InkNote, BlockForms) {
    // A block length counts the list header, the run and the list end. 249 letters give 249 + 6 =
    // 255, which still fits one byte; 250 give 256, so the tag gains the 80 bit and the length
    // takes two bytes, low byte first. The run's own length changes form later, at 256, where the
    // block holds 256 + 7 = 263 bytes, written 07 01.
    const struct {
        size_t n;
        Bytes head;  // tag, length, list header, run tag and run length
    } cases[] = {
        {249, Bytes("\x13\xFF\x01\x00\x02\xF9", 6)},
        {250, Bytes("\x93\x00\x01\x01\x00\x02\xFA", 7)},
        {256, Bytes("\x93\x07\x01\x01\x00\x82\x00\x01", 8)},
        {60000, Bytes("\x93\x67\xEA\x01\x00\x82\x60\xEA", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string text(c.n, 'x');
        const Written w = Write(text, 70000);
        ASSERT_EQ(w.result, 1);
        EXPECT_EQ(w.note.substr(0, c.head.size()), c.head);
        // The 3 are the two bytes that end the list and the byte that ends the note.
        EXPECT_EQ(w.note.size(), c.head.size() + c.n + 3);
        EXPECT_EQ(ReadNote(w.note).text, text);
    }
    // Longer texts are cut into blocks of 60000 bytes.
    const std::string longText = std::string(60000, 'a') + "bc";
    const Written w = Write(longText, 70000);
    ASSERT_EQ(w.result, 1);
    EXPECT_EQ(w.note.size(), (8 + 60000 + 2) + (6 + 2 + 2) + 1u);
    // The first block takes 8 + 60000 + 2 bytes, so the second starts at 60010. No line break
    // block stands between them, or reading back would add one to the text.
    EXPECT_EQ(w.note.substr(60010, 6), Bytes("\x13\x08\x01\x00\x02\x02", 6));
    EXPECT_EQ(ReadNote(w.note).text, longText);
}

// A capacity one byte short of a block fails without writing past it.
TEST(InkNote, CapacityIsNeverPassed) {
    // Has to exist before the conversions run, since the messages they write are checked
    // afterwards.
    qsutil_test::TraceCapture trace;
    // The blocks end at 10, 12, 21 and 22 bytes.
    for (win::DWORD capacity : {0u, 9u, 11u, 20u, 21u}) {
        SCOPED_TRACE(capacity);
        // Each capacity misses the end of a block by one byte, except 0, which has room for
        // nothing. With 11 the first block fits but the line break after it does not.
        EXPECT_EQ(Write("ab\r\nc", capacity).result, 0);
    }
    EXPECT_EQ(Write("ab\r\nc", 22).result, 1);
    EXPECT_NE(trace.Text().find("Converted data exceeded allocated buffer size(=21)\r\n"), std::string::npos);

    // A run is not split: two letters do not fit into one byte.
    const Read shortRun = ReadNote(kExample, 1);
    EXPECT_EQ(shortRun.result, 0);
    // One byte is left after the first run, but a line break needs two. The text read so far
    // stays, without half a break.
    const Read shortBreak = ReadNote(kExample, 3);
    EXPECT_EQ(shortBreak.result, 0);
    EXPECT_EQ(shortBreak.text, "ab");
    // The text has exactly 5 bytes, so no room is needed for a terminator.
    EXPECT_EQ(ReadNote(kExample, 5).result, 1);
    const std::string lines = trace.Text();
    EXPECT_NE(lines.find("Converted data size exceeded allocated buffer size(=1)\r\n"), std::string::npos);
    EXPECT_NE(lines.find("Converted data exceeded allocated buffer size(=3)\r\n"), std::string::npos);
}

TEST(InkNote, NullBuffers) {
    // Nothing to write: a null output is never touched.
    unsigned char emptyRun[] = {0x13, 0x06, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00};
    win::DWORD size = 5;
    // The run has length 0, so no byte goes out and the null output is accepted, with the size set
    // to 0.
    EXPECT_EQ(InkNoteToChar(emptyRun, sizeof emptyRun, nullptr, size), 1);
    EXPECT_EQ(size, 0u);
    std::vector<unsigned char> example(kExample.begin(), kExample.end());
    // The calls change size, so it is set again before each one.
    size = 5;
    EXPECT_EQ(InkNoteToChar(example.data(), 22, nullptr, size), 0);
    size = 5;
    EXPECT_EQ(InkNoteToChar(nullptr, 22, nullptr, size), 1);  // no data: an empty note
    EXPECT_EQ(size, 0u);
    size = 5;
    // Even the shortest note has an end byte to write, so a null output fails here.
    EXPECT_EQ(CharToInkNote("ab", nullptr, size), 0);
}

// Reads notes that were not made by CharToInkNote: other blocks, damaged lengths and missing ends.
TEST(InkNote, ReadingStreams) {
    // Blocks and sub-blocks with other tags are passed over by their length, in the one-byte or
    // the two-byte form. A text block's own length is not what ends it: one that announces 40 hex
    // bytes is read up to its list end, and the next block follows from there. A run or an unknown
    // block that reaches past the data is an error, while a missing end byte is not.
    const struct {
        const char* name;
        Bytes note;
        int result;
        std::string text;
    } cases[] = {
        {"no end byte", kExample.substr(0, 21), 1, "ab\r\nc"},
        {"stops at the end block", Bytes("\x11\x00\x00\x13\x07\x01\x00\x02\x01" "c\x00\x00", 12), 1, "\r\n"},
        {"unknown blocks skipped", Bytes("\x20\x02zz\xA0\x01\x00q\x11\x00", 10), 1, "\r\n"},
        {"other sub-blocks skipped",
         Bytes("\x13\x0B\x01\x00\x05\x01q\x02\x02" "ab\x00\x00", 13), 1, "ab"},
        {"walk goes on after the list's end",
         Bytes("\x13\x40\x01\x00\x02\x01" "a\x00\x00\x13\x07\x01\x00\x02\x01" "b\x00\x00", 18), 1, "ab"},
        {"drawing skipped", Bytes("\x12\x02xy\x01\x00\x07\x01z\x00\x00\x11\x00", 13), 1, "\r\n"},
        {"drawing list cut off by the data", Bytes("\x11\x00\x12\x00\x01\x00\x07\x05zz", 10), 1, "\r\n"},
        {"list without header", Bytes("\x13\x06\x02\x02" "ab\x00\x00", 8), 0, ""},
        {"second header", Bytes("\x13\x08\x01\x00\x01\x00\x02\x00\x00\x00", 10), 0, ""},
        {"drawing list without header", Bytes("\x12\x00\x02\x00\x00\x00", 6), 0, ""},
        {"run past the data", Bytes("\x13\x08\x01\x00\x02\x09" "ab", 8), 0, ""},
        {"text list without its end", Bytes("\x13\x06\x01\x00\x02\x02" "ab", 8), 0, "ab"},
        {"length field cut off", Bytes("\x11\x00\x93\x05", 4), 0, "\r\n"},
        {"block past the data", Bytes("\x20\x05zz", 4), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadNote(c.note);
        EXPECT_EQ(r.result, c.result);
        // The text is checked after failures too: what was decoded before the damage is still
        // returned.
        EXPECT_EQ(r.text, c.text);
    }
}

// Single CR and LF bytes must come back as they were and not as pairs, and bytes above 7F must
// keep their value. The last text joins a break to a run of 70000, which is cut into 60000 and
// 10000; its note takes 310 + 2 + 60010 + 10010 + 1 = 70333 bytes and fits the capacity below.
TEST(InkNote, RoundTrip) {
    const std::string texts[] = {
        "\r\n", "\r\n\r\n", "a\rb\nc", "\x88\x9F\x82\xA0\r\n\xB1", std::string(300, 'q') + "\r\n" + std::string(70000, 'r'),
    };
    for (const std::string& text : texts) {
        const Written w = Write(text, 80000);
        ASSERT_EQ(w.result, 1);
        const Read r = ReadNote(w.note);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.text, text);
    }
}

}  // namespace
