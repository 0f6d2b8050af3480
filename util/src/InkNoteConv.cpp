// Ink notes to text and back.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "internal.h"
#include "qsutil/inknote.h"

namespace {

using qsutil::Trace;

// Converts ink note data, a sequence of tagged blocks, into plain text with CR LF line ends, and
// builds such data from text. InkNoteToChar runs a Reader, which walks the top-level blocks and
// leaves the sub-blocks to ReadList; CharToInkNote cuts the text at each CR LF and has a Writer
// emit blocks for the pieces. Both classes count the bytes written and check that count against
// the capacity before each copy, so a result that does not fit ends the conversion with the
// earlier output still in the buffer. The callers get the count back through size, on failure too.
constexpr unsigned kEnd = 0x00;
constexpr unsigned kListHeader = 0x01;
constexpr unsigned kTextRun = 0x02;
constexpr unsigned kLineBreak = 0x11;
constexpr unsigned kDrawingHeader = 0x12;
constexpr unsigned kTextBlock = 0x13;
// Set in a tag when two length bytes follow, low byte first, instead of one; the low seven bits
// remain the type. For example, 0x93 0x2C 0x01 starts a text block with 300 bytes of content.
constexpr unsigned kLongLength = 0x80;

// A long length has 16 bits, so it ends at 65535. A run of 60000 bytes makes a block content of
// 60007, which still fits.
constexpr size_t kLongestRun = 60000;

// ---- Reading.

struct Block {
    unsigned type = 0;
    size_t content = 0;  // offset of the content
    size_t end = 0;      // offset after the content
};

class Reader {
public:
    Reader(const unsigned char* data, size_t length, char* out, size_t capacity)
        : data_(data), length_(length), out_(out), capacity_(capacity) {}

    bool Run();
    size_t Written() const { return written_; }

private:
    // DataEnded: a block of the list runs past the data (or the data ends
    // before the list's end).
    enum class List { Closed, DataEnded, Damaged };

    // The block at pos; false when its tag, length or (with content) its
    // content runs past the data.
    bool ReadBlock(size_t pos, Block* block, bool content = true) const {
        // Must come first: the unsigned subtractions below would wrap for a pos past the data.
        if (pos >= length_) return false;
        const unsigned tag = data_[pos];
        block->type = tag & 0x7F;
        size_t size;
        if (tag & kLongLength) {
            if (length_ - pos < 3) return false;
            size = data_[pos + 1] | static_cast<size_t>(data_[pos + 2]) << 8;
            block->content = pos + 3;
        } else {
            if (length_ - pos < 2) return false;
            size = data_[pos + 1];
            block->content = pos + 2;
        }
        // When content is false this check is skipped, so end may lie past the data and must not
        // be used as a position.
        if (content && size > length_ - block->content) return false;
        block->end = block->content + size;
        return true;
    }

    // A list at pos: its header, sub-blocks and end; text runs are copied
    // when text is set. pos moves past the end sub-block.
    List ReadList(size_t& pos, bool text);

    bool Put(const unsigned char* bytes, size_t n, const char* overflowTrace) {
        if (n == 0) return true;  // out may be null
        // written_ never exceeds capacity_, so the subtraction cannot wrap. The bytes go in whole
        // or not at all.
        if (n > capacity_ - written_) {
            Trace(overflowTrace, static_cast<int>(capacity_));
            return false;
        }
        std::memcpy(out_ + written_, bytes, n);
        written_ += n;
        return true;
    }

    const unsigned char* data_;
    size_t length_;
    char* out_;
    size_t capacity_;
    size_t written_ = 0;
};

// A list must open with a header block and may not contain a second one. A text run that does not
// fit the output also gives Damaged, which makes Run fail.
Reader::List Reader::ReadList(size_t& pos, bool text) {
    Block block;
    if (!ReadBlock(pos, &block)) return List::DataEnded;
    if (block.type != kListHeader) return List::Damaged;
    pos = block.end;
    for (;;) {
        if (!ReadBlock(pos, &block)) return List::DataEnded;
        pos = block.end;
        if (block.type == kEnd) return List::Closed;
        if (block.type == kListHeader) return List::Damaged;
        if (text && block.type == kTextRun &&
            !Put(data_ + block.content, block.end - block.content,
                 "Converted data size exceeded allocated buffer size(=%d)\n"))
            return List::Damaged;
    }
}

bool Reader::Run() {
    size_t pos = 0;
    while (pos < length_) {
        // Tested before ReadBlock because the final end may be a single byte without a length, as
        // EndByte writes it, and ReadBlock needs at least two.
        if ((data_[pos] & 0x7F) == kEnd) return true;
        Block block;
        // A text block's stated length is not used: its list is read instead.
        if (!ReadBlock(pos, &block, (data_[pos] & 0x7F) != kTextBlock)) return false;
        switch (block.type) {
        case kLineBreak: {
            static const unsigned char crlf[2] = {'\r', '\n'};
            if (!Put(crlf, 2, "Converted data exceeded allocated buffer size(=%d)\n")) return false;
            pos = block.end;
            break;
        }
        case kTextBlock: {
            // The walk goes on after the list's end, whatever the block's length says.
            pos = block.content;
            if (ReadList(pos, true) != List::Closed) return false;
            break;
        }
        case kDrawingHeader: {
            pos = block.end;
            const List list = ReadList(pos, false);
            // Data that stops inside a drawing still counts as success, with the text found so
            // far; in a text block the same cut is a failure.
            if (list == List::DataEnded) return true;
            if (list == List::Damaged) return false;
            break;
        }
        default:
            pos = block.end;
            break;
        }
    }
    return true;
}

// ---- Writing.

class Writer {
public:
    Writer(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

    bool TextBlocks(std::string_view text) {
        while (!text.empty()) {
            const size_t n = std::min(text.size(), kLongestRun);
            if (!TextBlock(text.substr(0, n))) return false;
            text.remove_prefix(n);
        }
        return true;
    }

    bool LineBreak() {
        const unsigned char block[2] = {kLineBreak, 0x00};
        return Put(std::string_view(reinterpret_cast<const char*>(block), 2));
    }

    bool EndByte() { return Put(std::string_view("\0", 1)); }

    size_t Written() const { return written_; }

private:
    // Nests a list header, one text run and a two-byte end inside a text block. "A" becomes 13 07
    // 01 00 02 01 41 00 00 in hexadecimal.
    bool TextBlock(std::string_view run) {
        const size_t n = run.size();
        // Header 2, run tag and length 2 or 3, end 2. The two length forms switch separately: 250
        // bytes of text keep a short run length, but their content of 256 needs a long block
        // length.
        const size_t content = n + (n < 256 ? 6 : 7);
        std::string block;
        block.reserve(content + 3);
        if (content > 0xFF) {
            block += static_cast<char>(kTextBlock | kLongLength);
            block += static_cast<char>(content & 0xFF);
            block += static_cast<char>(content >> 8);
        } else {
            block += static_cast<char>(kTextBlock);
            block += static_cast<char>(content);
        }
        block += static_cast<char>(kListHeader);
        block += '\0';
        if (n < 256) {
            block += static_cast<char>(kTextRun);
            block += static_cast<char>(n);
        } else {
            block += static_cast<char>(kTextRun | kLongLength);
            block += static_cast<char>(n & 0xFF);
            block += static_cast<char>(n >> 8);
        }
        block += run;
        block += '\0';
        block += '\0';
        return Put(block);
    }

    // A block goes in whole or not at all.
    bool Put(std::string_view block) {
        if (block.size() > capacity_ - written_) {
            Trace("Converted data exceeded allocated buffer size(=%d)\n", static_cast<int>(capacity_));
            return false;
        }
        std::memcpy(out_ + written_, block.data(), block.size());
        written_ += block.size();
        return true;
    }

    char* out_;
    size_t capacity_;
    size_t written_ = 0;
};

}  // namespace

// size holds the capacity on entry and the byte count on return; no terminating zero is added.
// Null data counts as an empty note and succeeds, while a null out has capacity 0, so any text or
// line break fails.
int InkNoteToChar(unsigned char* data, win::DWORD length, char* out, win::DWORD& size) {
    const size_t capacity = out ? size : 0;
    Reader reader(data, data ? length : 0, out, capacity);
    const bool ok = reader.Run();
    size = static_cast<win::DWORD>(reader.Written());
    return ok ? 1 : 0;
}

int CharToInkNote(CString text, char* out, win::DWORD& size) {
    Writer writer(out, out ? size : 0);
    bool ok = true;
    try {
        std::string_view rest(text.GetString(), static_cast<size_t>(text.GetLength()));
        while (ok && !rest.empty()) {
            const size_t lineEnd = rest.find("\r\n");
            if (lineEnd == std::string_view::npos) {
                ok = writer.TextBlocks(rest);
                break;
            }
            // An empty line writes just the line break, since TextBlocks emits nothing for empty
            // text. A lone CR or LF is no line end here and stays inside the text run.
            ok = writer.TextBlocks(rest.substr(0, lineEnd)) && writer.LineBreak();
            rest.remove_prefix(lineEnd + 2);
        }
        ok = ok && writer.EndByte();
    } catch (const std::bad_alloc&) {
        Trace("AddTextSubBlock() in InkNoteConv. Could not allocate memory.\n");
        ok = false;
    }
    size = static_cast<win::DWORD>(writer.Written());
    return ok ? 1 : 0;
}
