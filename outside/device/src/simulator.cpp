/*
 * Runs a simulated device on one background thread, behind a Unix socket or a pseudo-terminal. A
 * request read from the line is journalled, checked against the injected faults, normally handled
 * by the device, and answered at once, after a delay or on release. Other threads steer the
 * simulator through shared fields guarded by two mutexes, and wake its thread through two
 * eventfds. Start opens the descriptors before the thread exists, and Stop joins the thread before
 * closing them, so the thread can use them without a lock.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "devsim/devsim.h"
#include "txprtcl/line.h"

namespace devsim {

namespace {

using txline::Endpoint;
using txline::Frame;
using txline::Kind;
using txline::Status;

// An eventfd takes an eight-byte value and adds it to its counter, so the descriptor stays
// readable until someone reads it. The result can be ignored: the descriptors are non-blocking,
// and a write refused because the counter is full still leaves them readable.
void Kick(int fd) {
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

// The first read takes the whole counter, however many kicks it holds, and the next one fails and
// ends the loop. This needs the non-blocking flag given in Start; a blocking descriptor would hang
// here. Several kicks can thus end as one wake, so what they announce must be kept in fields such
// as releaseRequested.
void Drain(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

// An answer the device owes but has not sent yet.
struct Pending {
    uint8_t seq = 0;
    Answer answer;
    bool held = false;                          // until Release()
    txline::TimePoint due = txline::kNever;     // when delayed
};

}  // namespace

struct Simulator::Impl {
    Options options;
    std::string portName;
    std::string madeFolder;   // the folder made for the socket, removed at Stop
    int listenFd = -1;
    int masterFd = -1;
    int slaveFd = -1;
    // Not drained anywhere, so once kicked it stays readable and each later poll on it returns at
    // once.
    int stopFd = -1;      // ends everything
    int kickFd = -1;      // wakes the idle line: release, new faults
    std::atomic<bool> stopping{false};
    std::thread thread;

    // Guards the device and the keeper. Lock order is deviceMutex and then mutex, because Keep
    // runs under the first and may journal an event under the second; taking them the other way
    // round could deadlock.
    std::mutex deviceMutex;
    Device device;
    StateKeeper keeper;   // the state folder, written change by change

    mutable std::mutex mutex;   // faults, line faults, journal, releases
    std::condition_variable changed;
    std::deque<Fault> faults;
    // How many more frames to drop. Only frames whose kind is in dropKinds use it up.
    int dropCount = 0;
    unsigned dropKinds = 0;
    int corruptCount = 0;
    unsigned corruptKinds = 0;
    bool releaseRequested = false;
    std::vector<JournalEntry> journal;
    // The data of entries cleared from the journal, used again by new ones:
    // a journal cleared between runs keeps its memory rather than taking
    // fresh pages for every message.
    std::vector<std::vector<uint8_t>> spare;

    // State of the line being served (simulator thread only).
    std::vector<Pending> pending;
    // Requests that arrived while an answer was still being sent. ServeLine takes them before it
    // reads the line again.
    std::deque<Frame> queued;
    txline::TimePoint lineFree{};   // when the paced line has carried everything so far
    uint64_t bytesCounted = 0;      // bytes of the host already paced

    // Appends one entry and wakes those waiting on the journal. The redacted flag only marks the
    // entry; the caller must itself leave the secret data out. An entry without data leaves the
    // spare buffers alone, and one with data copies into a spare's existing capacity, so a buffer
    // that once held 1000 bytes takes a 200-byte message without a new allocation.
    void Record(JournalEntry::Type type, const std::string& code, const std::vector<uint8_t>& data, uint8_t seq,
                bool redacted = false) {
        std::lock_guard<std::mutex> lock(mutex);
        JournalEntry& e = journal.emplace_back();
        e.type = type;
        e.code = code;
        e.seq = seq;
        e.redacted = redacted;
        if (!data.empty()) {
            if (!spare.empty()) {
                e.data = std::move(spare.back());
                spare.pop_back();
            }
            e.data.assign(data.begin(), data.end());
        }
        changed.notify_all();
    }
    // Takes the mutex through Record, so it must not be called with that mutex held. That is why
    // Outgoing closes its locked block before it reports what it did.
    void Event(const std::string& name, uint8_t seq = 0) { Record(JournalEntry::Type::Event, name, {}, seq); }

    // Keeps what changed in the state folder; the device mutex is held.
    void Keep() {
        if (!device.TakeChanged()) return;
        std::vector<TouchedFile> touched;
        // Without a list of touched files the keeper gets a null pointer and compares all files
        // with its own copy.
        const bool listed = device.TakeTouchedFiles(touched);
        if (options.stateFolder.empty()) return;
        const Device& d = device;
        // A failed save is only journalled: the request that caused it is still answered as usual.
        if (!keeper.Save(options.stateFolder, d.session().generation, d.hardware(), d.content(),
                         listed ? &touched : nullptr)) {
            Event("state-not-saved");
        }
    }

    // Holds a frame of size bytes back until a serial line at the chosen
    // speed would have carried the host's bytes read since the last frame,
    // a turnaround and the frame itself. Stop ends the wait.
    void Pace(const Endpoint& line, size_t size) {
        // A speed of zero or less turns pacing off.
        if (options.baud <= 0) return;
        // Ten bits travel for each byte: a start bit, eight data bits and a stop bit. At 9600 baud
        // this gives 1,041,666 ns a byte.
        const std::chrono::nanoseconds byteTime(10'000'000'000LL / options.baud);
        const uint64_t in = line.BytesIn();
        const txline::TimePoint now = txline::Clock::now();
        // Starting from the later of lineFree and now queues a frame behind earlier traffic, yet
        // gives an idle line no credit for the past. On an idle line at 9600 baud, 20 host bytes,
        // a turnaround of 1000 us and an 8-byte frame put the end about 30.2 ms from now.
        lineFree = std::max(lineFree, now) + byteTime * static_cast<int64_t>(in - bytesCounted) +
                   std::chrono::microseconds(options.turnaroundUs) + byteTime * static_cast<int64_t>(size);
        bytesCounted = in;
        for (;;) {
            const auto left = lineFree - txline::Clock::now();
            if (left <= std::chrono::nanoseconds::zero() || stopping) return;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            pollfd p{stopFd, POLLIN, 0};
            // Only stopFd is polled, so a positive result means stop. A timeout or an interrupted
            // wait goes round again and works out the time left afresh.
            if (ppoll(&p, 1, &ts, nullptr) > 0) return;
        }
    }

    // Line faults, applied to every frame the device writes.
    bool Outgoing(Kind kind, std::vector<uint8_t>& wire) {
        // Other kinds get no bit and match no mask, so busy, cancel and NAK frames pass untouched
        // and use up no count.
        const unsigned bit = kind == Kind::Ack ? kAckFrames : kind == Kind::Answer ? kAnswerFrames : 0;
        bool drop = false;
        bool corrupt = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // One frame suffers one fault at most, and drops are spent first. With one drop and
            // one corruption set for answers, the first answer frame vanishes and the second goes
            // out altered.
            if (dropCount > 0 && (dropKinds & bit)) {
                --dropCount;
                drop = true;
            } else if (corruptCount > 0 && (corruptKinds & bit)) {
                --corruptCount;
                corrupt = true;
            }
        }
        const uint8_t seq = wire.size() > 2 ? wire[2] : 0;
        if (drop) {
            Event("frame-dropped", seq);
            return false;
        }
        if (corrupt) {
            // The mask is not zero, so the last byte is sure to change.
            wire.back() ^= 0x5A;
            Event("frame-corrupted", seq);
        }
        return true;
    }

    // Finds the first fault, in the order injected, whose code matches or is "*". The copy is made
    // before the count goes down: a fault with times 2 fires, stays with 1, fires again and is
    // erased. One injected with 0 still fires once.
    std::optional<Fault> TakeFault(const std::string& code) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->code == "*" || it->code == code) {
                Fault f = *it;
                if (--it->times <= 0) faults.erase(it);
                return f;
            }
        }
        return std::nullopt;
    }

    // Takes the device mutex, so callers must not hold it. A session packet size of 0 stands for
    // 1024.
    txline::Timing DeviceTiming() {
        txline::Timing t;
        t.ackTimeoutMs = options.ackTimeoutMs;
        t.retryCount = options.retryCount;
        std::lock_guard<std::mutex> lock(deviceMutex);
        t.packetSize = device.session().packetSize ? device.session().packetSize : 1024;
        return t;
    }

    // Sends one answer; false when the line is gone.
    bool SendAnswer(Endpoint& line, uint8_t seq, const Answer& answer) {
        // Journalled before it is sent, so an answer entry does not prove delivery; an
        // "answer-cancelled" or "answer-abandoned" event follows when the sending failed.
        Record(JournalEntry::Type::Answer, answer.code, answer.data, seq);
        std::vector<uint8_t> message(answer.code.begin(), answer.code.end());
        // The code on the line is exactly three bytes: "OK" gets a trailing space and a longer
        // code is cut.
        message.resize(3, ' ');
        message.insert(message.end(), answer.data.begin(), answer.data.end());
        // While the answer goes out only stopFd may wake the line; a kick from Release would
        // otherwise break the sending off. The usual descriptor is put back below, whatever the
        // outcome.
        line.SetWakeFd(stopFd);
        const Status s = line.SendMessage(Kind::Answer, seq, message, DeviceTiming(), -1, [&](const Frame& f) {
            if (f.kind == Kind::Request) {
                queued.push_back(f);   // the host moved on; serve it next
            } else if (f.kind == Kind::Cancel && f.seq == seq) {
                return Endpoint::OtherResult{Endpoint::Other::Fail, Status::Cancelled};
            } else if (f.kind == Kind::Nak) {
                Event("nak-received", f.seq);
            }
            return Endpoint::OtherResult{};
        });
        line.SetWakeFd(kickFd);
        if (s == Status::Ok) return true;
        Event(s == Status::Cancelled ? "answer-cancelled" : "answer-abandoned", seq);
        // A cancelled or timed-out answer leaves the line usable. Woken counts as gone, since only
        // a stop can wake the line here.
        return s != Status::Closed && s != Status::WriteError && s != Status::ReadError && s != Status::Woken;
    }

    // The device's reply to one request; false when the line is gone.
    bool Serve(Endpoint& line, uint8_t seq, const std::vector<uint8_t>& message) {
        if (message.size() < 3) {
            Event("short-request", seq);
            return true;
        }
        Request request{std::string(message.begin(), message.begin() + 3),
                        std::vector<uint8_t>(message.begin() + 3, message.end())};
        // The payload of this code is journalled as an empty, redacted entry unless the options
        // ask for secrets.
        const bool secret = request.code == "RRL" && !options.journalSecrets;
        Record(JournalEntry::Type::Request, request.code, secret ? std::vector<uint8_t>{} : request.payload, seq,
               secret);
        const std::optional<Fault> fault = TakeFault(request.code);
        Pending reply{seq, {}, false, txline::kNever};
        if (fault) {
            switch (fault->action) {
                // Busy, like Cancel, Disconnect and Violation, returns before the device sees the
                // request, so the device state stays as it was.
                case Fault::Action::Busy:
                    Event("busy", seq);
                    return line.Send(Kind::Busy, seq, 0, 0) == Status::Ok;
                case Fault::Action::Cancel:
                    Event("cancel-sent", seq);
                    return line.Send(Kind::Cancel, seq, 0, 0) == Status::Ok;
                case Fault::Action::Disconnect:
                    Event("disconnect", seq);
                    return false;
                case Fault::Action::Violation:
                    Event("violation-sent", seq);
                    return line.Send(Kind::Request, seq, txline::kFlagFirst | txline::kFlagLast, 0) == Status::Ok;
                case Fault::Action::Refuse:
                    reply.answer = Refuse(fault->number);
                    break;
                case Fault::Action::RefuseEmpty:
                    reply.answer = {"ANG", {}};
                    break;
                case Fault::Action::NotSupported:
                    reply.answer = NotSupported();
                    break;
                case Fault::Action::Replace:
                    reply.answer = {fault->answerCode, fault->answerData};
                    break;
                case Fault::Action::Hold:
                // The device handles the request now and only its answer waits, so requests served
                // in the meantime already see the effect.
                case Fault::Action::Delay: {
                    std::lock_guard<std::mutex> lock(deviceMutex);
                    reply.answer = device.Handle(request);
                    Keep();
                    break;
                }
            }
            if (fault->action == Fault::Action::Hold) {
                reply.held = true;
                Event("held", seq);
                pending.push_back(std::move(reply));
                return true;
            }
            if (fault->action == Fault::Action::Delay) {
                reply.due = txline::DeadlineIn(fault->delayMs);
                pending.push_back(std::move(reply));
                return true;
            }
        } else {
            std::lock_guard<std::mutex> lock(deviceMutex);
            reply.answer = device.Handle(request);
            Keep();
        }
        // Both paths through the device have given its mutex back by now; SendAnswer needs it
        // again for the timing.
        return SendAnswer(line, seq, reply.answer);
    }

    // Sends the pending answers that are due or released.
    bool SendDue(Endpoint& line) {
        bool release = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Takes the request and clears it in one locked step. One release frees all answers
            // held at this moment, and with none held it is simply spent.
            std::swap(release, releaseRequested);
        }
        const txline::TimePoint now = txline::Clock::now();
        for (size_t i = 0; i < pending.size();) {
            Pending& p = pending[i];
            const bool go = p.held ? release : p.due <= now;
            if (!go) {
                ++i;
                continue;
            }
            // Moved out before the erase, which would leave p pointing at another element. The
            // index stays, because the next answer slides into this place.
            Pending sending = std::move(p);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            if (sending.held) Event("released", sending.seq);
            if (!SendAnswer(line, sending.seq, sending.answer)) return false;
        }
        return true;
    }

    // Held answers are left out, as they wait for a kick and not for a time. With no delayed
    // answer the result is kNever.
    txline::TimePoint NextDue() const {
        txline::TimePoint next = txline::kNever;
        for (const Pending& p : pending) {
            if (!p.held) next = std::min(next, p.due);
        }
        return next;
    }

    // Serves a line until it ends or the simulator stops.
    void ServeLine(int fd) {
        // Answers and requests left from an earlier line must not reach the host on this one.
        pending.clear();
        queued.clear();
        Endpoint line(fd, kickFd);
        lineFree = {};
        bytesCounted = 0;
        line.outgoing = [this, &line](Kind kind, std::vector<uint8_t>& wire) {
            // Pacing comes before the fault, so a dropped frame still takes its time on the line.
            Pace(line, wire.size());
            return Outgoing(kind, wire);
        };
        std::optional<Frame> last;   // last packet of the last request served
        while (!stopping) {
            if (!SendDue(line)) return;
            Frame f;
            Endpoint::Got got;
            if (!queued.empty()) {
                f = std::move(queued.front());
                queued.pop_front();
                got = Endpoint::Got::Frame;
            } else {
                got = line.Read(f, NextDue(), options.ackTimeoutMs);
            }
            switch (got) {
                case Endpoint::Got::Woken:
                    // Without this the descriptor would stay readable and the loop would spin. The
                    // next pass then sends what was released.
                    Drain(kickFd);
                    continue;
                case Endpoint::Got::Timeout:
                case Endpoint::Got::Gap:
                    continue;
                case Endpoint::Got::Closed:
                case Endpoint::Got::ReadError:
                    Event("line-closed");
                    return;
                case Endpoint::Got::Bad:
                    if (f.kind == Kind::Request) line.Send(Kind::Nak, f.seq, 0, f.index);
                    continue;
                case Endpoint::Got::Frame:
                    break;
            }
            if (f.kind == Kind::Cancel) {
                Event("cancel-received", f.seq);
                continue;
            }
            if (f.kind != Kind::Request) continue;
            // A packet equal to the last one taken is a repeat. It is acknowledged again but not
            // served, so the device does not carry out one request twice.
            if (last && f.seq == last->seq && f.index == last->index && f.flags == last->flags &&
                f.data == last->data) {
                line.Send(Kind::Ack, f.seq, 0, f.index);   // the host missed our ACK
                continue;
            }
            // A message can only begin with packet 0 carrying the first flag; stray later packets
            // are passed over.
            if (f.index != 0 || !(f.flags & txline::kFlagFirst)) continue;
            std::vector<uint8_t> message;
            const uint8_t seq = f.seq;
            const Status s = line.ReceiveMessage(Kind::Request, seq, &f, DeviceTiming(), options.ackTimeoutMs * 4,
                                                 64u << 20, {}, message);
            if (s == Status::Woken) continue;
            if (s == Status::Closed || s == Status::ReadError || s == Status::WriteError) {
                Event("line-closed");
                return;
            }
            if (s != Status::Ok) {
                Event("request-lost", seq);
                continue;
            }
            last = line.LastTaken();
            if (!Serve(line, seq, message)) return;
        }
    }

    void Run() {
        while (!stopping) {
            if (options.transport == Transport::Pty) {
                // The pty was cut and closed below, so nothing is left to serve and the thread
                // sleeps until Stop.
                if (masterFd < 0) {
                    pollfd p{stopFd, POLLIN, 0};
                    poll(&p, 1, -1);
                    continue;
                }
                ServeLine(masterFd);
                if (!stopping) {   // the line was cut: a pty cannot be reconnected
                    close(masterFd);
                    close(slaveFd);
                    masterFd = slaveFd = -1;
                }
                continue;
            }
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents & POLLIN) break;
            if (!(fds[1].revents & POLLIN)) continue;
            // Linux does not hand the listener's flags to an accepted socket, so they are asked
            // for here. One host is served at a time, while others wait in the listen queue.
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) continue;
            Event("connect");
            ServeLine(fd);
            close(fd);
            Event("disconnect-line");
        }
    }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Simulator::~Simulator() { Stop(); }

// A false return leaves what was already opened in the fields, and Stop or the destructor closes
// it. Calling it while the thread runs changes nothing.
bool Simulator::Start() {
    Impl& d = *impl_;
    if (d.thread.joinable()) return true;
    if (!d.options.stateFolder.empty()) {
        std::lock_guard<std::mutex> lock(d.deviceMutex);
        // An empty folder receives the device's present state, while a damaged one makes the start
        // fail and is not overwritten.
        const LoadResult kept = d.device.LoadState(d.options.stateFolder);
        if (kept == LoadResult::Damaged) return false;
        if (kept == LoadResult::Empty && !d.device.SaveState(d.options.stateFolder)) return false;
        d.device.TakeChanged();
    }
    d.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d.kickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.stopFd < 0 || d.kickFd < 0) return false;
    if (d.options.transport == Transport::Socket) {
        if (d.options.socketPath.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/devsim-XXXXXX";
            if (!mkdtemp(pattern.data())) return false;
            d.madeFolder = pattern;
            d.options.socketPath = pattern + "/line";
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path and its closing zero byte must both fit into sun_path.
        if (d.options.socketPath.empty() || d.options.socketPath.size() >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path, d.options.socketPath.c_str(), d.options.socketPath.size() + 1);
        // A socket file left from an earlier run would make bind fail.
        unlink(d.options.socketPath.c_str());
        d.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (d.listenFd < 0 || bind(d.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(d.listenFd, 4) != 0) {
            return false;
        }
        d.portName = "unix:" + d.options.socketPath;
    } else {
        if (openpty(&d.masterFd, &d.slaveFd, nullptr, nullptr, nullptr) != 0) return false;
        // The simulator keeps the slave open so that the master never sees
        // a hang-up while the driver closes and reopens its side; the slave
        // is made raw here, and the driver does so again at every open.
        txline::MakeRaw(d.slaveFd);
        fcntl(d.masterFd, F_SETFL, fcntl(d.masterFd, F_GETFL) | O_NONBLOCK);
        fcntl(d.masterFd, F_SETFD, FD_CLOEXEC);
        fcntl(d.slaveFd, F_SETFD, FD_CLOEXEC);
        char* name = ttyname(d.slaveFd);
        if (!name) return false;
        d.portName = name;
    }
    // The thread holds a reference to Impl, which stays valid because the destructor joins the
    // thread through Stop.
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void Simulator::Stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        // The flag goes up before the kicks, so a thread woken by them finds it set. A second Stop
        // finds no thread and no descriptors.
        d.stopping = true;
        Kick(d.stopFd);
        Kick(d.kickFd);
        d.thread.join();
    }
    for (int* fd : {&d.listenFd, &d.masterFd, &d.slaveFd, &d.stopFd, &d.kickFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (d.options.transport == Transport::Socket && !d.options.socketPath.empty()) {
        unlink(d.options.socketPath.c_str());
    }
    // The socket file is gone by now, as rmdir takes only an empty folder. The path is cleared
    // too, since it lay inside that folder.
    if (!d.madeFolder.empty()) {
        rmdir(d.madeFolder.c_str());
        d.madeFolder.clear();
        d.options.socketPath.clear();
    }
}

std::string Simulator::PortName() const { return impl_->portName; }

// The function runs under the device mutex and must not call Configure again. Changes are kept in
// the state folder only while the thread is running.
void Simulator::Configure(const std::function<void(Device&)>& fn) {
    std::lock_guard<std::mutex> lock(impl_->deviceMutex);
    fn(impl_->device);
    if (impl_->thread.joinable()) impl_->Keep();
}

void Simulator::Inject(Fault fault) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->faults.push_back(std::move(fault));
    }
}

// Answers already held or delayed by a fault stay pending.
void Simulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
    impl_->dropCount = impl_->corruptCount = 0;
}

void Simulator::Release() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Set before the kick, so the woken thread finds it. Before Start there is no descriptor
        // to kick and the flag just waits.
        impl_->releaseRequested = true;
    }
    if (impl_->kickFd >= 0) Kick(impl_->kickFd);
}

void Simulator::DropFrames(int count, unsigned kinds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->dropCount = count;
    impl_->dropKinds = kinds;
}

void Simulator::CorruptFrames(int count, unsigned kinds) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->corruptCount = count;
    impl_->corruptKinds = kinds;
}

std::vector<JournalEntry> Simulator::Journal() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->journal;
}

std::vector<JournalEntry> Simulator::Requests() const {
    std::vector<JournalEntry> out;
    // Journal returns a copy that lives as long as the loop, so moving entries out of it leaves
    // the real journal whole.
    for (JournalEntry& e : Journal()) {
        if (e.type == JournalEntry::Type::Request) out.push_back(std::move(e));
    }
    return out;
}

void Simulator::ClearJournal() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (JournalEntry& e : impl_->journal) {
        if (e.data.capacity() != 0) impl_->spare.push_back(std::move(e.data));
    }
    impl_->journal.clear();
}

// The predicate runs with the mutex held, so it must not call other journal methods. It is tested
// before the first wait as well, and the result is its last value once the time is up.
bool Simulator::WaitForJournal(const std::function<bool(const std::vector<JournalEntry>&)>& pred, int timeoutMs) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(impl_->journal); });
}

// Entries already in the journal count too; to wait for a new one, clear the journal first.
bool Simulator::WaitFor(JournalEntry::Type type, const std::string& code, int timeoutMs) {
    return WaitForJournal(
        [&](const std::vector<JournalEntry>& j) {
            return std::any_of(j.begin(), j.end(), [&](const JournalEntry& e) { return e.type == type && e.code == code; });
        },
        timeoutMs);
}

}  // namespace devsim
