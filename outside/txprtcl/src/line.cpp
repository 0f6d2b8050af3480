/*
 * Carries messages over a socket or terminal line as numbered packets, each of which must be
 * acknowledged before the next one goes out. SendMessage cuts a message into packets and repeats
 * those that get no ACK; ReceiveMessage puts packets together and answers each with ACK or NAK.
 * Both take frames from Read, which polls the line and feeds reader_, and both write through Send
 * and WriteAll. These waits also watch wakeFd_, which is polled but not read here, so it keeps
 * ending them until its owner clears it. The buffers and time stamps are shared without a lock, so
 * transfers on one Endpoint must not overlap.
 */
#include "txprtcl/line.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace txline {

namespace {

int64_t MsUntil(TimePoint deadline, TimePoint now) {
    if (deadline == kNever) return -1;
    if (deadline <= now) return 0;
    // Rounded up, so that 0.4 ms left becomes 1 and not 0, which would make the callers spin until
    // the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // The cap of one day keeps the value within the int that poll takes; callers loop and compute
    // the rest anew.
    return std::min<int64_t>(ms, 24 * 3600 * 1000);
}

// What ends a transfer when a read brings no frame.
Status LineEnded(Endpoint::Got got) {
    switch (got) {
        case Endpoint::Got::Timeout: return Status::Timeout;
        case Endpoint::Got::Woken: return Status::Woken;
        case Endpoint::Got::Closed: return Status::Closed;
        default: return Status::ReadError;
    }
}

// EIO counts as a hang-up because a pseudo-terminal reports it once its other side is closed.
bool HungUp(int err) { return err == EPIPE || err == ECONNRESET || err == EIO || err == ENOTCONN; }

}  // namespace

TimePoint DeadlineIn(int64_t ms) {
    if (ms < 0) return kNever;
    return Clock::now() + std::chrono::milliseconds(ms);
}

Endpoint::Endpoint(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {
    struct stat st {};
    // Sockets are told apart so that WriteAll can use send with MSG_NOSIGNAL; a plain write to a
    // closed socket would raise SIGPIPE.
    socket_ = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

Endpoint::Got Endpoint::Read(Frame& out, TimePoint deadline, int64_t gapMs) {
    for (;;) {
        // Buffered frames come first, so several frames from one read are returned by successive
        // calls, even when the deadline has already passed.
        switch (reader_.Next(out)) {
            case FrameReader::Event::Frame:
                // Only frames with a good CRC count as a sign of life; SendMessage measures
                // silence from this time.
                lastHeard_ = Clock::now();
                heardAny_ = true;
                return Got::Frame;
            case FrameReader::Event::BadFrame:
                return Got::Bad;
            case FrameReader::Event::None:
                break;
        }
        const TimePoint now = Clock::now();
        TimePoint until = deadline;
        bool gapLimited = false;
        if (reader_.Partial() && gapMs >= 0) {
            // A frame that has begun must continue within gapMs of the last byte. With that byte
            // at 100 ms, a gap of 300 and a deadline at 1000, the wait ends at 400 with Gap.
            const TimePoint gapEnd = lastByte_ + std::chrono::milliseconds(gapMs);
            if (gapEnd < until) {
                until = gapEnd;
                gapLimited = true;
            }
        }
        if (until != kNever && until <= now) {
            if (gapLimited) {
                // The unfinished frame is thrown away, or its stale header would swallow the start
                // of the next one.
                reader_.Reset();
                return Got::Gap;
            }
            return Got::Timeout;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        const int r = poll(fds, 2, static_cast<int>(MsUntil(until, now)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Got::ReadError;
        }
        // A wake-up wins over data that is ready at the same time.
        if (fds[0].revents & POLLIN) return Got::Woken;
        if (fds[1].revents == 0) continue;
        constexpr size_t kReadSize = 64 * 1024;
        const ssize_t n = read(fd_, reader_.Reserve(kReadSize), kReadSize);
        if (n > 0) {
            lastByte_ = Clock::now();
            bytesIn_ += static_cast<uint64_t>(n);
            reader_.Commit(static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return Got::Closed;
        if (errno == EINTR || errno == EAGAIN) continue;
        return HungUp(errno) ? Got::Closed : Got::ReadError;
    }
}

Status Endpoint::WriteAll(const std::vector<uint8_t>& bytes, int64_t timeoutMs) {
    const TimePoint deadline = DeadlineIn(timeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = socket_ ? send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                  : write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return HungUp(errno) ? Status::Closed : Status::WriteError;
        const TimePoint now = Clock::now();
        // Ok is right for the caller too: a lost frame brings no ACK, and SendMessage then repeats
        // it.
        if (deadline != kNever && deadline <= now) return Status::Ok;  // the line took nothing: lost
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
        if (poll(fds, 2, static_cast<int>(MsUntil(deadline, now))) < 0 && errno != EINTR) return Status::WriteError;
        if (fds[0].revents & POLLIN) return Status::Woken;
    }
    return Status::Ok;
}

Status Endpoint::Send(Kind kind, uint8_t seq, uint8_t flags, uint16_t index, const uint8_t* data, size_t size,
                      int64_t ackTimeoutMs) {
    EncodeFrameInto(wire_, kind, seq, flags, index, data, size);
    // When the hook returns false the frame stays off the line, yet Ok is reported, so it looks
    // like one lost on the way.
    if (outgoing && !outgoing(kind, wire_)) return Status::Ok;
    return WriteAll(wire_, ackTimeoutMs);
}

bool Endpoint::Pause(int64_t ms) {
    if (ms <= 0) return true;
    const TimePoint deadline = DeadlineIn(ms);
    for (;;) {
        const TimePoint now = Clock::now();
        if (now >= deadline) return true;
        pollfd fd{wakeFd_, POLLIN, 0};
        const int r = poll(&fd, 1, static_cast<int>(MsUntil(deadline, now)));
        // False means woken early; an interrupted poll just goes round again with the time that is
        // left.
        if (r > 0 && (fd.revents & POLLIN)) return false;
    }
}

Status Endpoint::SendMessage(Kind kind, uint8_t seq, const std::vector<uint8_t>& message, const Timing& timing,
                             int64_t silenceMs, const OtherFn& other, std::optional<Frame>* accepted) {
    const size_t packet = std::max<size_t>(1, std::min(timing.packetSize, kMaxFrameData));
    // Rounds up: 40 bytes in packets of 16 give (40 + 15) / 16 = 3, of 16, 16 and 8 bytes. An
    // empty message still takes one packet, flagged both first and last.
    const size_t count = message.empty() ? 1 : (message.size() + packet - 1) / packet;
    const TimePoint start = Clock::now();
    auto silenceEnd = [&] {
        if (silenceMs < 0) return kNever;
        // Silence runs from the last good frame, but not from before this message began.
        return std::max(start, heardAny_ ? lastHeard_ : start) + std::chrono::milliseconds(silenceMs);
    };
    uint16_t index = 0;
    Frame f;   // reused: its data keeps its room from packet to packet
    for (size_t i = 0; i < count; ++i, ++index) {
        const size_t offset = i * packet;
        const size_t size = std::min(packet, message.size() - std::min(offset, message.size()));
        const uint8_t flags = static_cast<uint8_t>((i == 0 ? kFlagFirst : 0) | (i + 1 == count ? kFlagLast : 0));
        const bool lastPacket = i + 1 == count;
        if (i > 0 && !Pause(timing.packetIntervalMs)) return Status::Woken;
        for (int tries = 0;; ++tries) {
            // The first sending is not a retry, so a count of 5 allows six sendings of each
            // packet.
            if (tries > timing.retryCount) return HeardSince(start) ? Status::Retries : Status::Silent;
            if (tries > 0 && !Pause(timing.retryIntervalMs)) return Status::Woken;
            const Status sent = Send(kind, seq, flags, index, message.data() + std::min(offset, message.size()),
                                     size, timing.ackTimeoutMs);
            if (sent != Status::Ok) return sent;
            // Set once per sending, so that unrelated frames cannot push the resend further away.
            const TimePoint ackEnd = DeadlineIn(timing.ackTimeoutMs);
            bool resend = false;
            while (!resend) {
                const TimePoint silence = silenceEnd();
                const Got got = Read(f, std::min(ackEnd, silence), timing.ackTimeoutMs);
                switch (got) {
                    case Got::Frame:
                        if ((f.kind == Kind::Ack || f.kind == Kind::Nak) && f.seq == seq && f.index == index) {
                            if (f.kind == Kind::Nak) {
                                resend = true;
                                break;
                            }
                            // Leaves the switch and both loops at once, which a break could not
                            // do.
                            goto acknowledged;
                        } else {
                            const OtherResult r = other ? other(f) : OtherResult{};
                            if (r.action == Other::Fail) return r.status;
                            if (r.action == Other::Accept) {
                                // An accepted frame stands in for the ACK of the last packet.
                                // Before that the other side cannot have the whole message, so it
                                // breaks the protocol.
                                if (!lastPacket) return Status::Violation;
                                if (accepted) *accepted = std::move(f);
                                return Status::Ok;
                            }
                        }
                        break;
                    case Got::Bad:
                    case Got::Gap:
                        // A garbled frame causes no resend by itself; the wait goes on until
                        // ackEnd, as the real ACK may still come.
                        break;
                    case Got::Timeout:
                        // Read was given the earlier of two deadlines: the end of silence finishes
                        // the transfer, the ACK deadline only repeats the packet.
                        if (Clock::now() >= silenceEnd()) return Status::Timeout;
                        resend = true;
                        break;
                    default:
                        return LineEnded(got);
                }
            }
        }
    acknowledged:;
    }
    return Status::Ok;
}

Status Endpoint::ReceiveMessage(Kind kind, uint8_t seq, const Frame* first, const Timing& timing, int64_t silenceMs,
                                size_t maxSize, const OtherFn& other, std::vector<uint8_t>& message) {
    message.clear();
    uint16_t expect = 0;
    bool started = false;
    int bad = 0;
    auto take = [&](Frame& f, bool& done) -> Status {
        const bool firstPacket = (f.flags & kFlagFirst) != 0;
        // The index must be the next one, and the first flag must be on the first packet and on no
        // other.
        if (f.index == expect && firstPacket == !started) {
            // Compares with the room left, which cannot wrap below zero: with maxSize 100 and 90
            // bytes held, 11 more are too many.
            if (f.data.size() > maxSize - std::min(maxSize, message.size())) return Status::TooLarge;
            message.insert(message.end(), f.data.begin(), f.data.end());
            const Status s = Send(Kind::Ack, seq, 0, f.index, nullptr, 0, timing.ackTimeoutMs);
            if (s != Status::Ok) return s;
            started = true;
            lastTaken_.kind = f.kind;
            lastTaken_.seq = f.seq;
            lastTaken_.flags = f.flags;
            lastTaken_.index = f.index;
            lastTaken_.data.swap(f.data);   // f's next packet reuses the old room
            ++expect;
            bad = 0;
            done = (f.flags & kFlagLast) != 0;
            return Status::Ok;
        }
        // The cast makes the check hold across the wrap, where index 65535 is followed by 0. The
        // repeated data is not added again.
        if (started && static_cast<uint16_t>(f.index + 1) == expect) {
            return Send(Kind::Ack, seq, 0, f.index, nullptr, 0, timing.ackTimeoutMs);  // our ACK was lost
        }
        return Status::Violation;
    };
    bool done = false;
    Frame f;
    if (first) {
        f = *first;
        const Status s = take(f, done);
        if (s != Status::Ok || done) return s;
    }
    for (;;) {
        // The silence limit starts anew for each read, so it bounds the pause between frames and
        // not the whole message.
        const Got got = Read(f, DeadlineIn(silenceMs), timing.ackTimeoutMs);
        switch (got) {
            case Got::Frame:
                if (f.kind == kind && f.seq == seq) {
                    const Status s = take(f, done);
                    if (s != Status::Ok || done) return s;
                } else if (other) {
                    const OtherResult r = other(f);
                    if (r.action == Other::Fail) return r.status;
                }
                break;
            case Got::Bad:
            case Got::Gap: {
                // take sets bad back to zero, so the retry count applies to each packet
                // separately.
                if (++bad > timing.retryCount) return Status::Retries;
                const Status s = Send(Kind::Nak, seq, 0, expect, nullptr, 0, timing.ackTimeoutMs);
                if (s != Status::Ok) return s;
                break;
            }
            default:
                return LineEnded(got);
        }
    }
}

bool MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // CLOCAL makes the line ignore modem control signals, and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace txline
