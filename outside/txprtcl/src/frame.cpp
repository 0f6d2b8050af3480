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

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::vector<uint8_t> EncodeFrame(Kind kind, uint8_t seq, uint8_t flags, uint16_t index, const uint8_t* data,
                                 size_t size) {
    size = std::min(size, kMaxFrameData);
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + size + kTrailerSize);
    out.push_back(kSoh);
    out.push_back(static_cast<uint8_t>(kind));
    out.push_back(seq);
    out.push_back(flags);
    out.push_back(static_cast<uint8_t>(index & 0xFF));
    out.push_back(static_cast<uint8_t>(index >> 8));
    out.push_back(static_cast<uint8_t>(size & 0xFF));
    out.push_back(static_cast<uint8_t>(size >> 8));
    if (size != 0) out.insert(out.end(), data, data + size);
    const uint16_t crc = Crc16(out.data() + 1, out.size() - 1);
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

void FrameReader::Feed(const uint8_t* data, size_t size) {
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

FrameReader::Event FrameReader::Next(Frame& out) {
    for (;;) {
        const uint8_t* base = buffer_.data() + start_;
        const size_t avail = buffer_.size() - start_;
        const uint8_t* soh = static_cast<const uint8_t*>(std::find(base, base + avail, kSoh));
        start_ += static_cast<size_t>(soh - base);
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
            return Event::None;
        }
        const uint8_t* h = buffer_.data() + start_;
        const size_t left = buffer_.size() - start_;
        if (left < kHeaderSize) return Event::None;
        if (!PlausibleHeader(h)) {
            ++start_;
            continue;
        }
        const size_t n = ReadU16(h + 6);
        const size_t total = kHeaderSize + n + kTrailerSize;
        if (left < total) return Event::None;
        out.kind = static_cast<Kind>(h[1]);
        out.seq = h[2];
        out.flags = h[3];
        out.index = ReadU16(h + 4);
        out.data.assign(h + kHeaderSize, h + kHeaderSize + n);
        const bool good = Crc16(h + 1, kHeaderSize - 1 + n) == ReadU16(h + kHeaderSize + n);
        start_ += total;
        return good ? Event::Frame : Event::BadFrame;
    }
}

bool FrameReader::Partial() const { return start_ < buffer_.size(); }

void FrameReader::Reset() {
    buffer_.clear();
    start_ = 0;
}

}  // namespace txline
