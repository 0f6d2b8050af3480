// The line framing that the packet driver and the device speak over a byte
// stream (a Unix socket or a serial line).
//
//   frame := SOH kind seq flags index(u16) n(u16) data[n] crc(u16)
//
// kind  'Q' request packet, 'A' answer packet, ACK, NAK, BSY (device not
//       ready), CAN (exchange abandoned)
// seq   message number; every frame of one exchange carries it
// flags bit 0 last packet of the message, bit 1 first packet
// index packet number inside the message (wraps at 65536)
// n     data bytes (0 for the control kinds)
// crc   CRC-16 (polynomial 0x1021, start 0xFFFF) over kind .. data
//
// All numbers little-endian. A message is the data of its packets joined:
// a three-letter code, then the payload or the answer data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace txline {

constexpr uint8_t kSoh = 0x01;

enum class Kind : uint8_t {
    Request = 'Q',
    Answer = 'A',
    Ack = 0x06,
    Nak = 0x15,
    Busy = 0x11,
    Cancel = 0x18,
};

constexpr uint8_t kFlagLast = 0x01;
constexpr uint8_t kFlagFirst = 0x02;

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 2;
constexpr size_t kMaxFrameData = 0xFFFF;

bool IsKnownKind(uint8_t kind);
bool IsDataKind(Kind kind);

struct Frame {
    Kind kind = Kind::Ack;
    uint8_t seq = 0;
    uint8_t flags = 0;
    uint16_t index = 0;
    std::vector<uint8_t> data;
};

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0xFFFF);

// The wire bytes of one frame; data is at most kMaxFrameData bytes.
std::vector<uint8_t> EncodeFrame(Kind kind, uint8_t seq, uint8_t flags, uint16_t index,
                                 const uint8_t* data = nullptr, size_t size = 0);
// The same into out, whose room is reused.
void EncodeFrameInto(std::vector<uint8_t>& out, Kind kind, uint8_t seq, uint8_t flags, uint16_t index,
                     const uint8_t* data = nullptr, size_t size = 0);

// Takes frames out of a byte stream. Bytes before a start byte, and a start
// byte whose header cannot be a frame, are skipped; a frame whose checksum
// does not match is reported as bad (with the header as it arrived) and
// consumed whole.
class FrameReader {
public:
    enum class Event { None, Frame, BadFrame };

    void Feed(const uint8_t* data, size_t size);

    // Room for size more bytes at the end of the buffer, to read into
    // directly; Commit(n) then takes the first n of them.
    uint8_t* Reserve(size_t size);
    void Commit(size_t size);

    // The next complete frame or bad frame; None when more bytes are needed.
    Event Next(Frame& out);

    // True when part of a frame is buffered.
    bool Partial() const;

    // Drops everything buffered (a gap in the middle of a frame).
    void Reset();

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    size_t end_ = 0;   // bytes of buffer_ in use
};

}  // namespace txline
