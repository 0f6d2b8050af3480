/*
 * Builds and parses the frames of a packet protocol: a start byte, a header with kind, sequence
 * number, flags, packet index and length, then the data and a CRC-16, with numbers stored low byte
 * first. EncodeFrameInto writes one whole frame into a caller's vector. On the way in, bytes are
 * appended to a buffer through Reserve and Commit, or through Feed, which does both. Next takes
 * frames from the front of that buffer and skips bytes that cannot begin one.
 */
#include "txprtcl/frame.h"

#include <algorithm>

namespace txline {

namespace {

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A start byte followed by a header that a sender could have written.
bool PlausibleHeader(const uint8_t* h) {
    if (!IsKnownKind(h[1])) return false;
    if ((h[3] & ~(kFlagLast | kFlagFirst)) != 0) return false;
    const size_t n = ReadU16(h + 6);
    // Control frames carry no data, so a length other than zero there marks a stray start byte.
    return IsDataKind(static_cast<Kind>(h[1])) || n == 0;
}

}  // namespace

bool IsKnownKind(uint8_t kind) {
    switch (static_cast<Kind>(kind)) {
        case Kind::Request:
        case Kind::Answer:
        case Kind::Ack:
        case Kind::Nak:
        case Kind::Busy:
        case Kind::Cancel:
            return true;
    }
    return false;
}

bool IsDataKind(Kind kind) { return kind == Kind::Request || kind == Kind::Answer; }

namespace {

// The CRC of each byte value followed by k zero bytes (entry[k]), so that
// eight bytes are taken at a time with independent look-ups.
struct CrcTables {
    uint16_t entry[8][256];
    constexpr CrcTables() : entry() {
        for (int v = 0; v < 256; ++v) {
            // For v = 1 the set bit reaches the top after seven shifts and the eighth replaces it
            // by the polynomial, so entry[0][1] is 0x1021.
            uint16_t crc = static_cast<uint16_t>(v << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
            }
            entry[0][v] = crc;
        }
        for (int k = 1; k < 8; ++k) {
            for (int v = 0; v < 256; ++v) {
                const uint16_t before = entry[k - 1][v];
                entry[k][v] = static_cast<uint16_t>((before << 8) ^ entry[0][before >> 8]);
            }
        }
    }
};
constexpr CrcTables kCrc;

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
    const auto& t = kCrc.entry;
    for (; size >= 8; data += 8, size -= 8) {
        // The running CRC is folded into the first two bytes. Each byte then uses the table for
        // the number of bytes that follow it in the block, so data[0] takes t[7].
        crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ data[0]] ^ t[6][(crc & 0xFF) ^ data[1]] ^ t[5][data[2]] ^
                                    t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
    }
    for (; size > 0; ++data, --size) crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *data) & 0xFF]);
    return crc;
}

void EncodeFrameInto(std::vector<uint8_t>& out, Kind kind, uint8_t seq, uint8_t flags, uint16_t index,
                     const uint8_t* data, size_t size) {
    // Data beyond kMaxFrameData is cut off without an error, so callers must split longer messages
    // first.
    size = std::min(size, kMaxFrameData);
    out.resize(kHeaderSize + size + kTrailerSize);
    uint8_t* p = out.data();
    p[0] = kSoh;
    p[1] = static_cast<uint8_t>(kind);
    p[2] = seq;
    p[3] = flags;
    p[4] = static_cast<uint8_t>(index & 0xFF);
    p[5] = static_cast<uint8_t>(index >> 8);
    p[6] = static_cast<uint8_t>(size & 0xFF);
    p[7] = static_cast<uint8_t>(size >> 8);
    if (size != 0) std::copy(data, data + size, p + kHeaderSize);
    const uint16_t crc = Crc16(p + 1, kHeaderSize - 1 + size);
    p[kHeaderSize + size] = static_cast<uint8_t>(crc & 0xFF);
    p[kHeaderSize + size + 1] = static_cast<uint8_t>(crc >> 8);
}

std::vector<uint8_t> EncodeFrame(Kind kind, uint8_t seq, uint8_t flags, uint16_t index, const uint8_t* data,
                                 size_t size) {
    std::vector<uint8_t> out;
    EncodeFrameInto(out, kind, seq, flags, index, data, size);
    return out;
}

uint8_t* FrameReader::Reserve(size_t size) {
    // Unread bytes move to the front once at least half of the filled part is consumed, e.g. 400
    // bytes with start_ at 600 and end_ at 1000. Pointers from an earlier Reserve are stale after
    // this.
    if (start_ > 0 && (start_ == end_ || start_ >= end_ / 2)) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() < end_ + size) buffer_.resize(std::max(end_ + size, buffer_.size() * 2));
    return buffer_.data() + end_;
}

void FrameReader::Commit(size_t size) { end_ = std::min(end_ + size, buffer_.size()); }

void FrameReader::Feed(const uint8_t* data, size_t size) {
    std::copy(data, data + size, Reserve(size));
    Commit(size);
}

FrameReader::Event FrameReader::Next(Frame& out) {
    for (;;) {
        const uint8_t* base = buffer_.data() + start_;
        const size_t avail = end_ - start_;
        const uint8_t* soh = static_cast<const uint8_t*>(std::find(base, base + avail, kSoh));
        start_ += static_cast<size_t>(soh - base);
        if (start_ == end_) {
            start_ = end_ = 0;
            return Event::None;
        }
        const uint8_t* h = buffer_.data() + start_;
        const size_t left = end_ - start_;
        if (left < kHeaderSize) return Event::None;
        if (!PlausibleHeader(h)) {
            // Only one byte is dropped, since the real start byte may lie inside the rejected
            // header.
            ++start_;
            continue;
        }
        const size_t n = ReadU16(h + 6);
        const size_t total = kHeaderSize + n + kTrailerSize;
        // start_ stays on the start byte, so the header is parsed again when more bytes have come.
        if (left < total) return Event::None;
        out.kind = static_cast<Kind>(h[1]);
        out.seq = h[2];
        out.flags = h[3];
        out.index = ReadU16(h + 4);
        out.data.assign(h + kHeaderSize, h + kHeaderSize + n);
        // A frame with a wrong CRC is still consumed whole, and out is already overwritten, so its
        // fields must not be used after BadFrame.
        const bool good = Crc16(h + 1, kHeaderSize - 1 + n) == ReadU16(h + kHeaderSize + n);
        start_ += total;
        return good ? Event::Frame : Event::BadFrame;
    }
}

bool FrameReader::Partial() const { return start_ < end_; }

void FrameReader::Reset() { start_ = end_ = 0; }

}  // namespace txline
