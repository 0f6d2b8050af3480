// The simulator's little-endian reader and writer (devsim/bytes.h).
// Invariant: a cursor never reads outside [data, data + size); once failed
// it stays failed.
#include "devsim/bytes.h"

#include <algorithm>
#include <cstring>

namespace devsim {

// Goes from the highest byte down, shifting each in at the low end: 78 56 34 12 gives 0x12345678.
// There is no bounds check, so the caller must have four readable bytes at p.
uint32_t ReadDword(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint64_t ReadQword(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool Cursor::Has(size_t n) {
    // Compares with what is left instead of adding n to pos_, so a huge n cannot wrap round and
    // pass.
    if (!ok_ || size_ - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t Cursor::Byte() {
    // A failed read gives 0, the same as a real zero byte, so only ok_ tells them apart.
    if (!Has(1)) return 0;
    return data_[pos_++];
}

uint16_t Cursor::Word() {
    if (!Has(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

uint32_t Cursor::Dword() {
    if (!Has(4)) return 0;
    const uint32_t v = ReadDword(data_ + pos_);
    pos_ += 4;
    return v;
}

uint64_t Cursor::Qword() {
    if (!Has(8)) return 0;
    const uint64_t v = ReadQword(data_ + pos_);
    pos_ += 8;
    return v;
}

std::vector<uint8_t> Cursor::Block(size_t size) {
    // The check comes before the allocation, so a damaged length cannot ask for more memory than
    // the input holds.
    if (!Has(size)) return {};
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + size);
    pos_ += size;
    return out;
}

bool Cursor::Copy(void* out, size_t size) {
    if (!Has(size)) return false;
    // An empty copy may come with a null pointer, which memcpy must not be given even for size 0.
    if (size) std::memcpy(out, data_ + pos_, size);
    pos_ += size;
    return true;
}

std::string Cursor::Text() {
    const uint16_t length = Word();
    // If the length could not be read it is 0, and Block still gives nothing because ok_ is
    // already false.
    const std::vector<uint8_t> bytes = Block(length);
    return std::string(bytes.begin(), bytes.end());
}

std::string Cursor::Text(size_t limit) {
    const uint16_t length = Word();
    // A length equal to the limit passes; a longer one fails the whole cursor, not just this text.
    if (length > limit) {
        ok_ = false;
        return {};
    }
    const std::vector<uint8_t> bytes = Block(length);
    return std::string(bytes.begin(), bytes.end());
}

std::string Cursor::ZeroText() {
    // This method searches without calling Has, so it must test for an earlier failure itself.
    if (!ok_) return {};
    const uint8_t* end = data_ + size_;
    const uint8_t* zero = std::find(data_ + pos_, end, 0);
    if (zero == end) {
        ok_ = false;
        return {};
    }
    std::string out(data_ + pos_, zero);
    // The extra one steps over the zero, which is not part of the text.
    pos_ += out.size() + 1;
    return out;
}

bool Cursor::Skip(size_t size) {
    if (!Has(size)) return false;
    pos_ += size;
    return true;
}

Writer& Writer::Byte(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

Writer& Writer::Word(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Writer& Writer::Dword(uint32_t v) {
    // Low byte first, the order ReadDword expects.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::Qword(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

Writer& Writer::Text(const std::string& text) {
    Word(static_cast<uint16_t>(text.size()));
    return Bytes(text.data(), text.size());
}

// The text carries no length, so Cursor::ZeroText reads back only what stands before its first
// zero byte.
Writer& Writer::ZeroText(const std::string& text) {
    Bytes(text.data(), text.size());
    return Byte(0);
}

}  // namespace devsim
