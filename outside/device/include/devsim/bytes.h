// The simulator's little-endian bytes, the one reader and writer of them:
// request payloads and answer data on the line, and the store's codecs
// (backup image, state folder, change log). Integers are little-endian.
// The reader checks every length before use: a read past the end leaves it
// failed and gives zeros or nothing, so a codec reads on and checks once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

// The integer at p (which holds at least its bytes).
uint32_t ReadDword(const uint8_t* p);
uint64_t ReadQword(const uint8_t* p);

// Reads bytes from the start given; every read past the end leaves the
// cursor failed; Done() tells whether everything was read and nothing more
// was sent.
class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t>& bytes) : Cursor(bytes.data(), bytes.size()) {}
    Cursor(const uint8_t* data, size_t size, size_t start = 0) : data_(data), size_(size), pos_(start) {}
    uint8_t Byte();
    uint16_t Word();
    uint32_t Dword();
    uint64_t Qword();
    std::vector<uint8_t> Block(size_t size);
    bool Copy(void* out, size_t size);       // exactly `size` bytes into out
    std::string Text();                      // word length, then the bytes
    std::string Text(size_t limit);          // the same; failed when longer than limit
    std::string ZeroText();                  // bytes up to a zero byte
    bool Skip(size_t size);
    // Whether `n` more bytes are there; the cursor fails when not.
    bool Has(size_t n);
    size_t Position() const { return pos_; }
    size_t Left() const { return size_ - pos_; }
    bool ok() const { return ok_; }
    bool Done() const { return ok_ && pos_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_;
    bool ok_ = true;
};

// Builds bytes.
class Writer {
public:
    Writer& Byte(uint8_t v);
    Writer& Word(uint16_t v);
    Writer& Dword(uint32_t v);
    Writer& Qword(uint64_t v);
    Writer& Bytes(const void* data, size_t size);
    Writer& Text(const std::string& text);       // word length, then the bytes
    Writer& ZeroText(const std::string& text);
    const std::vector<uint8_t>& Data() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace devsim
