/*
 * Turns arguments into request bytes and takes answer bytes apart again under a bounds check.
 * Payload's writers chain and all append through Block; the first error sticks in the request,
 * later elements add nothing, and Take hands over the result. Reader's methods return 0 or an
 * error code and move the position past bytes only once these are known to be there, so reads must
 * follow the order of the answer.
 */
#include "wire.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "codes.h"

namespace txcmnd {

Payload::Payload(const char* code) {
    // Copies exactly three characters, so code must have at least that many; the zero makes it
    // usable as a C string.
    std::memcpy(request_.code, code, 3);
    request_.code[3] = 0;
}

bool Payload::Room(size_t n) {
    if (request_.error) return false;
    try {
        // Reserving first means that running out of memory shows up here, where it becomes an
        // error code, and not in the insert that follows.
        request_.payload.reserve(request_.payload.size() + n);
    } catch (const std::bad_alloc&) {
        request_.error = err::kNoMemory;
        return false;
    }
    return true;
}

Payload& Payload::Byte(uint8_t v) { return Block(&v, 1); }

Payload& Payload::Word(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return Block(b, 2);
}

Payload& Payload::Dword(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    return Block(b, 4);
}

Payload& Payload::Block(const void* data, size_t size) {
    // Comes before the null test, so a null text of length 0 is valid and adds nothing after its
    // prefix.
    if (size == 0) return *this;
    if (!data) return Refuse();
    if (Room(size)) {
        const auto* p = static_cast<const uint8_t*>(data);
        request_.payload.insert(request_.payload.end(), p, p + size);
    }
    return *this;
}

Payload& Payload::Text(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    // Tested before the cast: a length of 65536 would otherwise be sent as 0.
    if (length > 0xFFFF) return Refuse();
    return Word(static_cast<uint16_t>(length)).Block(text, length);
}

Payload& Payload::ZeroText(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    return Block(text, length).Byte(0);
}

Payload& Payload::Date(const char* text) {
    if (!text || std::strlen(text) != 14) return Refuse();
    return Block(text, 14);
}

Payload& Payload::ByteCount(DWORD n) {
    if (n > 0xFF) return Refuse();
    return Byte(static_cast<uint8_t>(n));
}

Payload& Payload::WordCount(DWORD n) {
    if (n > 0xFFFF) return Refuse();
    return Word(static_cast<uint16_t>(n));
}

Payload& Payload::Refuse() {
    // Keeps the first error, so an earlier out-of-memory is not replaced.
    if (!request_.error) request_.error = err::kBadParameter;
    return *this;
}

Request Payload::Take() {
    // Drops the elements written before the error. The request is moved out, so a Payload is
    // finished after Take.
    if (request_.error) request_.payload.clear();
    return std::move(request_);
}

DWORD Reader::Bytes(void* out, size_t n) {
    // Compares with what remains instead of adding n to the position, a sum that could overflow.
    if (n > Remaining()) return err::kShortAnswer;
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return 0;
}

DWORD Reader::Byte(uint8_t& v) { return Bytes(&v, 1); }

DWORD Reader::Word(uint16_t& v) {
    uint8_t b[2];
    if (const DWORD e = Bytes(b, 2)) return e;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return 0;
}

DWORD Reader::Dword(uint32_t& v) {
    uint8_t b[4];
    if (const DWORD e = Bytes(b, 4)) return e;
    v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
        (static_cast<uint32_t>(b[3]) << 24);
    return 0;
}

DWORD Reader::Text(char* field, size_t fieldSize) {
    const size_t start = pos_;
    uint16_t length = 0;
    if (const DWORD e = Word(length)) return e;
    if (length > Remaining()) {
        // Word has already moved the position by 2; put it back so that a failed read leaves no
        // trace.
        pos_ = start;
        return err::kShortAnswer;
    }
    // A text of 100 bytes in a field of 64 keeps 63, yet the position moves by all 100. With a
    // field size of 0 nothing is written and the text is only skipped.
    const size_t kept = fieldSize ? std::min<size_t>(length, fieldSize - 1) : 0;
    if (fieldSize) {
        std::memcpy(field, data_ + pos_, kept);
        field[kept] = 0;
    }
    pos_ += length;
    return 0;
}

DWORD Reader::Date(char* field) {
    char raw[14];
    if (const DWORD e = Bytes(raw, sizeof raw)) return e;
    static constexpr size_t kGroups[6] = {4, 2, 2, 2, 2, 2};
    int values[6] = {};
    size_t at = 0;
    for (int g = 0; g < 6; ++g) {
        const char* p = raw + at;
        const char* end = p + kGroups[g];
        // Advances by the full group width whatever the parsing consumes, so a bad character
        // spoils its own group only: "x1" reads as 0 and the next group is unaffected.
        at += kGroups[g];
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        int v = 0;
        while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
        values[g] = negative ? -v : v;
    }
    // Each group fits its width: at most 4 characters for the year and 2
    // for the others, with or without a sign.
    char out[32];
    std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d", values[0], values[1], values[2], values[3],
                  values[4], values[5]);
    // The formatted text is always 14 characters, so 15 bytes include its zero; the caller's field
    // must hold them.
    std::memcpy(field, out, 15);
    field[14] = 0;
    return 0;
}

DWORD Reader::ZeroText(std::string_view& text) {
    if (Remaining() == 0) return err::kShortAnswer;
    const uint8_t* begin = data_ + pos_;
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(begin, 0, Remaining()));
    if (!zero) return err::kShortAnswer;
    // The view points into the answer's own bytes and is valid only as long as they are. The
    // position then moves one further, past the zero.
    text = std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(zero - begin));
    pos_ += text.size() + 1;
    return 0;
}

void Reader::Skip(size_t n) { pos_ += std::min(n, Remaining()); }

}  // namespace txcmnd
