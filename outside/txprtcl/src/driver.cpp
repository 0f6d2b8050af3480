// The packet driver's ports and exchanges.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "plat/root.h"
#include "ports.h"
#include "txprtcl/line.h"
#include "txprtcl/txprtcl.h"
#include "win/errors.h"
#include "win/heap.h"
#include "win/profile.h"

using win::BOOL;
using win::DWORD;

namespace txprtcl {

namespace {

// Implements the exported TXP calls over a process-wide table of open ports. TXPOpenPort resolves
// the name, locks the line against other processes, opens it and registers a Port under a new
// handle; Find then hands later calls a shared reference, so a port closed on another thread lives
// until they return. TXPExchangeCommand marks the port running, and Exchange sends the request and
// collects the answer through the port's Endpoint. TXPBreakComm and TXPClosePort end a running
// exchange by writing to its wake descriptor. The registry mutex guards the table and each port's
// own mutex its running and wake state; the two are never held together.
constexpr DWORD kDefaultSpeed = 9600;
constexpr size_t kDefaultMaxMessage = 64u << 20;

// Ends only because the descriptor is non-blocking: one read resets an eventfd to zero, and the
// next fails instead of waiting.
void Drain(int fd) {
    uint64_t value;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

// Owns the three descriptors, while the Endpoint in line only borrows fd and wakeFd. The registry
// and every call in progress hold shared references, so the descriptors close when the last of
// them lets go.
struct Port {
    DWORD handle = 0;
    int fd = -1;
    int lockFd = -1;
    int wakeFd = -1;
    bool socket = false;
    std::string key;
    std::unique_ptr<txline::Endpoint> line;
    TXPCONFIG config{};
    size_t maxMessage = kDefaultMaxMessage;
    std::atomic<DWORD> lastError{0};

    std::mutex mutex;        // guards running and the wake descriptor's state
    bool running = false;    // an exchange is in progress
    bool woken = false;      // the wake descriptor was written and not yet drained

    // Wakes the exchange in progress (the mutex is held).
    bool Wake() {
        // The eventfd stays readable until drained, so a wake that comes before the exchange
        // starts to wait still ends its first wait.
        const uint64_t one = 1;
        if (write(wakeFd, &one, sizeof one) != sizeof one) return false;
        woken = true;
        return true;
    }
    // Forgets a wake (the mutex is held); no system call when there was none.
    void Unwake() {
        if (!woken) return;
        Drain(wakeFd);
        woken = false;
    }

    ~Port() {
        if (fd >= 0) close(fd);
        if (wakeFd >= 0) close(wakeFd);
        // Closing this descriptor gives up the file lock. It goes last, so no other process can
        // take the line while it is still open here.
        if (lockFd >= 0) close(lockFd);
    }
};

// Handles count up from 1, which leaves 0 free to mean "no port". comSpeed is indexed by COM
// number, 1 to 9; a zero entry means that no speed was set for it.
struct Registry {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<Port>> open;
    DWORD next = 1;
    DWORD comSpeed[10] = {};
};

Registry& Ports() {
    // Never deleted, so no static destructor can destroy the mutex or the ports while another
    // thread is still in a call at process exit.
    static Registry* registry = new Registry;
    return *registry;
}

thread_local DWORD tNoPortError = 0;

// Message numbers run on across ports and reopens, from a start that
// differs between processes, so that the device never takes a new request
// for a copy of the one before it.
uint8_t NextSeq() {
    static std::atomic<uint32_t> counter{static_cast<uint32_t>(getpid()) * 2654435761u ^
                                         static_cast<uint32_t>(txline::Clock::now().time_since_epoch().count())};
    // Only the low byte goes on the line, so 255 is followed by 0 and a number comes back after
    // 256 exchanges.
    return static_cast<uint8_t>(counter.fetch_add(1) + 1);
}

// Records a failure on the port (or for "no port") and returns FALSE.
BOOL Fail(Port* port, DWORD code) {
    // The zero returned also serves TXPOpenPort as its failed handle. The code is stored a second
    // time as the thread's win last error.
    if (port) {
        port->lastError = code;
    } else {
        tNoPortError = code;
    }
    win::SetLastError(code);
    return 0;
}

// The port with this handle; sets the error of port 0 when there is none.
std::shared_ptr<Port> Find(DWORD handle) {
    Registry& r = Ports();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.open.find(handle);
    if (it != r.open.end()) return it->second;
    // Handles are given out in rising order, so a missing one below next was open once. With next
    // at 4, handle 2 gives kHandleClosed and handle 9 gives kUnknownHandle.
    Fail(nullptr, handle != 0 && handle < r.next ? txp::kHandleClosed : txp::kUnknownHandle);
    return nullptr;
}

// One port per line across the processes of this suite root.
int LockLine(const std::string& key) {
    // The key contains slashes, so a hash of it, written as eight hex digits, names the lock file.
    uint32_t hash = 2166136261u;
    for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
    char name[64];
    std::snprintf(name, sizeof name, "/txprtcl-%08x.lock", hash);
    const std::string path = plat::RuntimeDir() + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // LOCK_NB refuses at once instead of waiting for the holder. The result -2 lets the caller
    // report kPortLocked, while -1 means that the lock file could not be opened. The file stays on
    // disk; only the lock on the open descriptor counts, and the system drops it when the process
    // ends.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -2;
    }
    return fd;
}

speed_t SpeedConstant(DWORD bps) {
    switch (bps) {
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        // Callers check the speed with IsSupportedSpeed first, so this case stands for 9600.
        default: return B9600;
    }
}

bool ApplySpeed(Port& port, DWORD bps) {
    // A socket has no line speed; the value is only recorded, for TXPGetConfig to report. On a
    // terminal that refuses the change, the recorded speed stays as it was.
    if (!port.socket) {
        termios t{};
        if (tcgetattr(port.fd, &t) != 0 || cfsetspeed(&t, SpeedConstant(bps)) != 0 ||
            tcsetattr(port.fd, TCSANOW, &t) != 0) {
            return false;
        }
    }
    port.config.dwDriverValue = bps;
    return true;
}

int OpenLine(const Target& target) {
    if (target.socket) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating zero must fit too: with the 108 bytes that Linux gives sun_path, the
        // longest path is 107 characters.
        if (target.path.size() >= sizeof addr.sun_path) return -1;
        std::memcpy(addr.sun_path, target.path.c_str(), target.path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        // On a Unix socket a non-blocking connect succeeds or fails at once, so there is no
        // pending state to wait for.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // O_NOCTTY keeps the line from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps open from waiting for a carrier signal.
    const int fd = open(target.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!isatty(fd) || !txline::MakeRaw(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

size_t MaxMessageSetting() {
    const int kib = win::GetPrivateProfileInt("OPTIONS", "MaxMessageKiB", 0, "txprtcl.ini");
    // The setting is in KiB, so 2048 gives 2 MiB; a missing, zero or negative value gives the
    // default of 64 MiB.
    return kib > 0 ? static_cast<size_t>(kib) << 10 : kDefaultMaxMessage;
}

// The line code takes a negative time as "no limit", which the configuration record writes as
// 0xFFFFFFFF.
int64_t Millis(DWORD value) { return value == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(value); }

DWORD MapStatus(txline::Status s) {
    using txline::Status;
    switch (s) {
        case Status::Ok: return 0;
        case Status::Woken: return txp::kBroken;
        case Status::Timeout:
        case Status::Silent: return txp::kTimeout;
        case Status::Retries: return txp::kRetries;
        case Status::Closed: return txp::kHungUp;
        case Status::ReadError: return txp::kReadError;
        case Status::WriteError: return txp::kWriteError;
        case Status::Busy: return txp::kBusy;
        case Status::Cancelled: return txp::kCancelled;
        case Status::Violation: return txp::kProtocol;
        case Status::TooLarge: return txp::kAnswerTooLarge;
    }
    return txp::kProtocol;
}

// Runs one exchange on the line; returns 0 or the driver error.
DWORD Exchange(Port& port, const std::vector<uint8_t>& request, std::vector<uint8_t>& answer) {
    using txline::Endpoint;
    using txline::Frame;
    using txline::Kind;
    using txline::Status;
    txline::Endpoint& line = *port.line;
    const uint8_t seq = NextSeq();
    const TXPCONFIG& c = port.config;
    txline::Timing timing;
    // Zero also means no limit here; passed on as 0 it would leave no time for an acknowledgement.
    timing.ackTimeoutMs = c.dwCharTimeout == 0 ? -1 : Millis(c.dwCharTimeout);
    // The cap keeps large values, such as 0xFFFFFFFF, from turning negative in the int.
    timing.retryCount = static_cast<int>(std::min<DWORD>(c.dwRetryCount, 1000));
    timing.retryIntervalMs = Millis(c.dwRetryInterval);
    timing.packetIntervalMs = Millis(c.dwPacketInterval);
    timing.packetSize = c.dwPacketSize;
    const int64_t silence = Millis(c.dwPacketTimeout);

    // Frames that belong to no current packet: a late answer of an exchange
    // that was given up is acknowledged (so the device stops sending it)
    // and dropped.
    auto other = [&](const Frame& f, bool acceptAnswer) -> Endpoint::OtherResult {
        switch (f.kind) {
            case Kind::Answer:
                if (f.seq == seq) {
                    // Accepted only while the request is being sent: an answer that begins already
                    // proves that the request arrived, even if its last ACK was lost. The frame
                    // then goes to ReceiveMessage as the first packet.
                    if (acceptAnswer && f.index == 0 && (f.flags & txline::kFlagFirst)) {
                        return {Endpoint::Other::Accept, Status::Ok};
                    }
                    return {};
                }
                line.Send(Kind::Ack, f.seq, 0, f.index, nullptr, 0, timing.ackTimeoutMs);
                return {};
            case Kind::Busy:
                if (f.seq == seq) return {Endpoint::Other::Fail, Status::Busy};
                return {};
            case Kind::Cancel:
                if (f.seq == seq) return {Endpoint::Other::Fail, Status::Cancelled};
                return {};
            case Kind::Request:
                // Requests travel only towards the device, so one coming from it fails the
                // exchange whatever its message number.
                return {Endpoint::Other::Fail, Status::Violation};
            default:
                return {};
        }
    };

    std::optional<Frame> first;
    Status s = line.SendMessage(Kind::Request, seq, request, timing, silence,
                                [&](const Frame& f) { return other(f, true); }, &first);
    if (s == Status::Ok) {
        // The limit applies to the answer data, so the three-letter code gets 3 bytes on top.
        s = line.ReceiveMessage(Kind::Answer, seq, first ? &*first : nullptr, timing, silence, port.maxMessage + 3,
                                [&](const Frame& f) { return other(f, false); }, answer);
    }
    if (s == Status::Woken || s == Status::TooLarge || s == Status::Violation) {
        // Tell the device to stop; the break itself stays pending until the
        // exchange ends, so the send must not wait on it.
        line.Send(Kind::Cancel, seq, 0, 0, nullptr, 0, 0);
    }
    // TXPExchangeCommand subtracts the 3 code bytes from the size, which would wrap around for a
    // shorter answer.
    if (s == Status::Ok && answer.size() < 3) s = Status::Violation;
    return MapStatus(s);
}

}  // namespace

}  // namespace txprtcl

using namespace txprtcl;

extern "C" {

DWORD TXPOpenPort(const char* name) {
    if (!name) return Fail(nullptr, txp::kBadArgument);
    Target target;
    if (const DWORD err = ResolvePortName(name, target)) return Fail(nullptr, err);
    // Built from the resolved target, not the name given, so two names for one line yield the same
    // key. The prefix keeps sockets apart from terminals.
    const std::string key = (target.socket ? "unix:" : "") + target.path;
    Registry& r = Ports();
    {
        // Checked before LockLine because a file lock also refuses a second descriptor in the same
        // process, which would be reported as kPortLocked instead of kPortInUse.
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& [handle, port] : r.open) {
            if (port->key == key) return Fail(nullptr, txp::kPortInUse);
        }
    }
    DWORD speed = target.baud;
    // The baud option wins, then a speed set with TXPPortConfig for this COM number, then 9600.
    if (speed == 0) {
        std::lock_guard<std::mutex> lock(r.mutex);
        speed = target.comNumber > 0 && target.comNumber < 10 && r.comSpeed[target.comNumber]
                    ? r.comSpeed[target.comNumber]
                    : kDefaultSpeed;
    }
    if (!IsSupportedSpeed(speed)) return Fail(nullptr, txp::kBadSpeed);

    // From here on an early return drops the only reference, and the destructor closes whatever
    // was opened so far, the lock included.
    auto port = std::make_shared<Port>();
    port->key = key;
    port->socket = target.socket;
    port->lockFd = LockLine(key);
    if (port->lockFd == -2) return Fail(nullptr, txp::kPortLocked);
    if (port->lockFd < 0) return Fail(nullptr, txp::kCannotOpen);
    port->fd = OpenLine(target);
    if (port->fd < 0) return Fail(nullptr, txp::kCannotOpen);
    port->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (port->wakeFd < 0) return Fail(nullptr, txp::kNoMemory);
    port->line = std::make_unique<txline::Endpoint>(port->fd, port->wakeFd);
    // Defaults: no pause between packets, 10 seconds for an acknowledgement, no limit on silence,
    // 4096 data bytes per packet and 5 repeats without a pause. ApplySpeed below replaces the
    // speed.
    port->config = TXPCONFIG{36, 0, 10000, 0xFFFFFFFFu, 4096, 5, 0, kDefaultSpeed, 0};
    port->maxMessage = MaxMessageSetting();
    if (!ApplySpeed(*port, speed)) return Fail(nullptr, txp::kLineSetup);

    // The registry was unlocked while the line was being opened, so the check is repeated under
    // the same lock as the insertion.
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [handle, other] : r.open) {
        if (other->key == key) return Fail(nullptr, txp::kPortInUse);
    }
    port->handle = r.next++;
    r.open[port->handle] = port;
    tNoPortError = 0;
    return port->handle;
}

BOOL TXPClosePort(DWORD handle) {
    Registry& r = Ports();
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.open.find(handle);
        if (it == r.open.end()) {
            return Fail(nullptr, handle != 0 && handle < r.next ? txp::kHandleClosed : txp::kUnknownHandle);
        }
        // This reference keeps the port alive after the erase. It is declared before the lock
        // taken below, so the mutex is released before the port can be destroyed.
        port = it->second;
        r.open.erase(it);
    }
    // An exchange still running on another thread is ended; the line closes
    // when it lets go of the port.
    std::lock_guard<std::mutex> lock(port->mutex);
    if (port->running) port->Wake();
    return 1;
}

BOOL TXPExchangeCommand(DWORD handle, const char* request, const void* payload, DWORD payloadLength,
                        char* answerCode, win::HGLOBAL* answer, DWORD* answerLength) {
    std::shared_ptr<Port> port = Find(handle);
    if (!port) return 0;
    if (!request || std::strlen(request) != 3 || (!payload && payloadLength != 0) || !answerCode || !answer ||
        !answerLength || payloadLength > port->maxMessage) {
        return Fail(port.get(), txp::kBadArgument);
    }
    {
        // Setting running and clearing an old wake under one lock decides which exchange a break
        // hits: one that comes later ends this exchange, an earlier one does not.
        std::lock_guard<std::mutex> lock(port->mutex);
        if (port->running) return Fail(port.get(), txp::kExchangeRunning);
        port->running = true;
        port->Unwake();
    }
    std::vector<uint8_t> message;
    std::vector<uint8_t> reply;
    DWORD err = 0;
    // Running out of memory must not skip the block below, or the port would refuse every later
    // exchange as still running.
    try {
        message.reserve(3 + payloadLength);
        message.insert(message.end(), request, request + 3);
        const auto* bytes = static_cast<const uint8_t*>(payload);
        if (payloadLength) message.insert(message.end(), bytes, bytes + payloadLength);
        err = Exchange(*port, message, reply);
    } catch (const std::bad_alloc&) {
        err = txp::kNoMemory;
    }
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        // Cleared together with the wake, so a late TXPBreakComm finds nothing running and cannot
        // end the next exchange.
        port->running = false;
        port->Unwake();
    }
    if (err) return Fail(port.get(), err);

    // Exchange lets no answer under 3 bytes through. A reply of 10 bytes leaves 7 of data; one of
    // just 3 leaves none, and the block stays null.
    const DWORD length = static_cast<DWORD>(reply.size() - 3);
    win::HGLOBAL block = nullptr;
    if (length != 0) {
        block = win::GlobalAlloc(win::GMEM_MOVEABLE, length);
        void* data = block ? win::GlobalLock(block) : nullptr;
        if (!data) {
            if (block) win::GlobalFree(block);
            return Fail(port.get(), txp::kAnswerMemory);
        }
        std::memcpy(data, reply.data() + 3, length);
        win::GlobalUnlock(block);
    }
    // The caller's outputs are written only now, after the last step that can fail, so a failed
    // call leaves them untouched.
    std::memcpy(answerCode, reply.data(), 3);
    answerCode[3] = 0;
    *answer = block;
    *answerLength = length;
    port->lastError = 0;
    return 1;
}

DWORD TXPGetLastError(DWORD handle) {
    if (handle == 0) return tNoPortError;
    Registry& r = Ports();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.open.find(handle);
    // Looks the handle up without Find, which would overwrite the very error being asked for when
    // the handle is not open.
    return it == r.open.end() ? tNoPortError : it->second->lastError.load();
}

BOOL TXPSetBaudRate(DWORD handle, DWORD bps) {
    std::shared_ptr<Port> port = Find(handle);
    if (!port) return 0;
    if (!IsSupportedSpeed(bps)) return Fail(port.get(), txp::kBadSpeed);
    if (!ApplySpeed(*port, bps)) return Fail(port.get(), txp::kLineSetup);
    return 1;
}

BOOL TXPPortInitialize(DWORD handle) {
    std::shared_ptr<Port> port = Find(handle);
    if (!port) return 0;
    if (port->socket) {
        uint8_t buf[4096];
        // The socket is non-blocking, so the loop stops once nothing is waiting.
        while (read(port->fd, buf, sizeof buf) > 0) {
        }
    } else if (tcflush(port->fd, TCIOFLUSH) != 0 || !txline::MakeRaw(port->fd) ||
               !ApplySpeed(*port, port->config.dwDriverValue)) {
        return Fail(port.get(), txp::kLineSetup);
    }
    // Emptying the line is not enough: part of a frame may already sit in the reader and would be
    // joined to the next bytes.
    port->line->DiscardInput();
    return 1;
}

BOOL TXPGetConfig(DWORD handle, TXPCONFIG* config) {
    std::shared_ptr<Port> port = Find(handle);
    if (!port) return 0;
    if (!config) return Fail(port.get(), txp::kBadArgument);
    *config = port->config;
    return 1;
}

BOOL TXPSetConfig(DWORD handle, const TXPCONFIG* config) {
    std::shared_ptr<Port> port = Find(handle);
    if (!port) return 0;
    if (!config) return Fail(port.get(), txp::kBadArgument);
    // The size field of a frame has 16 bits, which caps a packet at 65535 data bytes.
    if (config->dwSize != sizeof(TXPCONFIG) || config->dwPacketSize == 0 || config->dwPacketSize > 0xFFFF) {
        return Fail(port.get(), txp::kBadConfig);
    }
    // The caller's dwDriverValue is ignored, so the record keeps the speed last applied, which
    // TXPPortInitialize sets again.
    const DWORD speed = port->config.dwDriverValue;
    port->config = *config;
    port->config.dwDriverValue = speed;
    return 1;
}

BOOL TXPBreakComm(DWORD handle) {
    std::shared_ptr<Port> port = Find(handle);
    if (!port) return 0;
    std::lock_guard<std::mutex> lock(port->mutex);
    // With no exchange running, the call succeeds and leaves no wake behind.
    if (port->running && !port->Wake()) return Fail(port.get(), txp::kNoMemory);
    return 1;
}

DWORD TXPGetDriverCount(void) { return 1; }

DWORD TXPInformation(DWORD kind, DWORD value, DWORD) {
    if (kind == 1) return 0x0100;
    if (kind == 2) {
        // For a handle that is not open, Find also records the error for port 0.
        if (Find(value)) return 1;
        return 0;
    }
    return Fail(nullptr, txp::kBadArgument);
}

BOOL TXPPortConfig(DWORD portNumber, DWORD bps, DWORD, DWORD) {
    if (portNumber < 1 || portNumber > 9) return Fail(nullptr, txp::kBadArgument);
    if (!IsSupportedSpeed(bps)) return Fail(nullptr, txp::kBadSpeed);
    Registry& r = Ports();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Read only by TXPOpenPort, so ports already open keep their speed.
    r.comSpeed[portNumber] = bps;
    return 1;
}

}  // extern "C"
