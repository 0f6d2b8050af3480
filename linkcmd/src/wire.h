// The byte elements of requests and answers: the payload writer and the
// answer reader. Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace txcmnd {

using win::DWORD;

// A request: its code and payload, or the error that kept it from being
// built (then nothing is sent).
struct Request {
    char code[4] = {};
    std::vector<uint8_t> payload;
    DWORD error = 0;
};

// Builds a request payload. The first element that cannot be represented
// (a text above 65535 bytes, a count above its width, a date that is not 14
// characters, data missing) records a bad-parameter error and the rest is
// ignored.
class Payload {
public:
    explicit Payload(const char* code);

    Payload& Byte(uint8_t v);
    Payload& Word(uint16_t v);
    Payload& Dword(uint32_t v);
    Payload& Block(const void* data, size_t size);
    // A length-prefixed text; null is sent as length 0.
    Payload& Text(const char* text);
    // The bytes of the text and a zero byte; null is sent as the zero byte.
    Payload& ZeroText(const char* text);
    // Exactly 14 characters, no length, no terminator.
    Payload& Date(const char* text);
    // Counts and lengths sent in a byte or a word.
    Payload& ByteCount(DWORD n);
    Payload& WordCount(DWORD n);
    // Records a bad-parameter error (an argument the request cannot carry).
    Payload& Refuse();

    Request Take();

private:
    bool Room(size_t n);
    Request request_;
};

// Reads answer data. A read that needs more bytes than remain fails with
// the short-answer error and leaves the position where it was.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    DWORD Bytes(void* out, size_t n);
    DWORD Byte(uint8_t& v);
    DWORD Word(uint16_t& v);
    DWORD Dword(uint32_t& v);
    // A length-prefixed text into a field of fieldSize bytes: at most
    // fieldSize - 1 bytes and a zero; the rest of a longer text is skipped.
    DWORD Text(char* field, size_t fieldSize);
    // 14 characters in groups 4-2-2-2-2-2, each read as a decimal number,
    // written as "%04d%02d%02d%02d%02d%02d" and a zero (15 bytes).
    DWORD Date(char* field);
    // The text up to a zero byte, which must lie inside the answer.
    DWORD ZeroText(std::string_view& text);
    // Advances by n, stopping at the end; never fails.
    void Skip(size_t n);

    size_t Remaining() const { return size_ - pos_; }
    size_t Position() const { return pos_; }
    const uint8_t* Here() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace txcmnd
