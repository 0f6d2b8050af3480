// One end of the framed line: frame input with time-outs, and the
// stop-and-wait transfer of whole messages that both the packet driver and
// the device use. Each packet is acknowledged (ACK) or refused (NAK) by the
// other end; a refused or unanswered packet is sent again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "txprtcl/frame.h"

namespace txline {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// No deadline.
constexpr TimePoint kNever = TimePoint::max();

// Milliseconds from now; a negative value means no deadline.
TimePoint DeadlineIn(int64_t ms);

struct Timing {
    int64_t ackTimeoutMs = 10000;   // wait for ACK/NAK of a packet; also the gap allowed inside a frame
    int retryCount = 5;             // times a packet is sent again
    int64_t retryIntervalMs = 0;    // pause before sending again
    int64_t packetIntervalMs = 0;   // pause between packets
    size_t packetSize = 4096;       // data bytes per packet
};

enum class Status {
    Ok,
    Woken,       // the wake descriptor fired (a break, or the owner stopping)
    Timeout,     // the deadline passed
    Silent,      // packets went unanswered and nothing came back at all
    Retries,     // packets kept being refused or garbled
    Closed,      // the other end hung up
    ReadError,
    WriteError,
    Busy,        // the other end said it is not ready
    Cancelled,   // the other end abandoned the exchange
    Violation,   // a frame that breaks the protocol
    TooLarge,    // a message above the size limit
};

class Endpoint {
public:
    // fd is not owned. wakeFd (an eventfd or the read end of a pipe, or -1)
    // ends every wait with Status::Woken while it is readable.
    Endpoint(int fd, int wakeFd);

    int fd() const { return fd_; }
    void SetWakeFd(int wakeFd) { wakeFd_ = wakeFd; }

    // Outgoing frame filter: may change the wire bytes or return false to
    // lose the frame. The device simulator injects line faults here.
    std::function<bool(Kind kind, std::vector<uint8_t>& wire)> outgoing;

    enum class Got { Frame, Bad, Gap, Timeout, Woken, Closed, ReadError };

    // The next frame, waiting until the deadline. A frame left incomplete
    // for longer than gapMs (negative: no limit) is dropped and reported as
    // Gap; a frame with a bad checksum as Bad (with its header in out).
    Got Read(Frame& out, TimePoint deadline, int64_t gapMs);

    // Writes one frame (through the outgoing filter). Ok, Woken, Closed or
    // WriteError; a line that takes no bytes within ackTimeoutMs counts as
    // written (the frame is lost as on a noisy line).
    Status Send(Kind kind, uint8_t seq, uint8_t flags, uint16_t index, const uint8_t* data = nullptr,
                size_t size = 0, int64_t ackTimeoutMs = 10000);

    // Waits ms (ends early with false when woken).
    bool Pause(int64_t ms);

    // The last packet that ReceiveMessage took (its data included): a copy
    // arriving again means the other end missed the ACK.
    const Frame& LastTaken() const { return lastTaken_; }

    // Forgets a partly received frame.
    void DiscardInput() { reader_.Reset(); }

    // Bytes read from the line so far.
    uint64_t BytesIn() const { return bytesIn_; }

    // When a complete good frame last arrived.
    TimePoint LastHeard() const { return lastHeard_; }
    bool HeardSince(TimePoint t) const { return lastHeard_ >= t && heardAny_; }

    // What to do with a frame that is not the awaited one.
    enum class Other { Ignore, Accept, Fail };
    struct OtherResult {
        Other action = Other::Ignore;
        Status status = Status::Ok;
    };
    using OtherFn = std::function<OtherResult(const Frame&)>;

    // Sends a message as packets of kind, waiting for each to be
    // acknowledged. other() sees every other frame; Accept, while the last
    // packet waits, ends the send with Ok and leaves the frame in *accepted
    // (a reply that begins before the last ACK arrived). The send gives up
    // with Timeout once nothing has been heard for silenceMs (negative: no
    // limit), with Silent or Retries once a packet went unacknowledged
    // retryCount more times.
    Status SendMessage(Kind kind, uint8_t seq, const std::vector<uint8_t>& message, const Timing& timing,
                       int64_t silenceMs, const OtherFn& other, std::optional<Frame>* accepted = nullptr);

    // Receives the packets of one message of kind and seq, acknowledging
    // each; first, when given, is its first packet, already read. Each
    // packet must arrive within silenceMs of the one before (negative: no
    // limit). Messages above maxSize fail with TooLarge.
    Status ReceiveMessage(Kind kind, uint8_t seq, const Frame* first, const Timing& timing, int64_t silenceMs,
                          size_t maxSize, const OtherFn& other, std::vector<uint8_t>& message);

private:
    Status WriteAll(const std::vector<uint8_t>& bytes, int64_t timeoutMs);

    int fd_;
    int wakeFd_;
    bool socket_ = false;
    FrameReader reader_;
    TimePoint lastHeard_{};
    bool heardAny_ = false;
    TimePoint lastByte_{};
    uint64_t bytesIn_ = 0;
    std::vector<uint8_t> wire_;   // the frame being sent
    Frame lastTaken_;
};

// Puts a terminal line in raw mode (no echo, no line editing, 8 bits).
bool MakeRaw(int fd);

}  // namespace txline
