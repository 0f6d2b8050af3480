// The socket transport that carries posted and sent messages between the
// processes of one user; each process with windows listens on
// p/<pid>.sock in the directory of windows (window_directory.cpp).
//
// Only a peer of the same user is heard (SO_PEERCRED, checked on both
// ends). Pointers never cross: WM_COPYDATA, WM_SETTEXT and WM_GETTEXT
// travel with their data copied, at most kMaxCopyDataBytes; other messages
// that carry a pointer are refused. A send waiting on a connection that
// closes is answered, not ok.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "win/errors.h"
#include "window_internal.h"

namespace plat::winimpl {
namespace {

using namespace win;

// ---- transport ----

constexpr uint8_t kPost = 1;
// The receiver answers a kSend with a kReply that carries the same id. A kPost has no id and gets
// no answer.
constexpr uint8_t kSend = 2;
constexpr uint8_t kReply = 3;
// What follows a sent message: its data copied for the receiver.
constexpr uint8_t kPayloadNone = 0;
constexpr uint8_t kPayloadCopyData = 1;
constexpr uint8_t kPayloadSetText = 2;  // the text, without its terminator
constexpr uint8_t kPayloadGetText = 3;  // nothing: wParam is the buffer's size
// The 64 covers the fields in front of the data. The longest such head is that of a WM_COPYDATA
// send, 46 bytes: type 1, id 8, window 4, message 4, wParam 8, lParam 8, payload kind 1, dwData 8,
// length 4. A new field must keep the head within 64, or ReadConn drops the connection on a
// full-size message.
constexpr uint32_t kMaxFrame = 64 + kMaxCopyDataBytes;

// One connection, which carries requests in one direction: the side that connected sends posts and
// sends, the other side sends replies. Two processes that message each other therefore use two
// connections. Writing and pending have separate locks, so a thread blocked in a long write does
// not keep the transport thread from completing replies.
struct Conn {
    int fd = -1;
    // Reported by the kernel or checked against it, not taken from a frame; it is what receivers
    // see as senderPid.
    DWORD peerPid = 0;
    bool outgoing = false;
    std::mutex wm;                 // writes
    std::vector<uint8_t> in;       // read by the transport thread only
    std::mutex pm;                 // pending, closed
    bool closed = false;
    // Sends that wait for an answer, by id. An entry is taken out under pm by whoever finishes it:
    // the reply, CloseConn, or the sender when its wait ends without an answer.
    std::unordered_map<uint64_t, std::pair<std::shared_ptr<ReplySlot>, std::shared_ptr<ThreadQueue>>> pending;
    ~Conn() {
        // The descriptor is closed here and not in CloseConn, so its number cannot be reused while
        // another thread still holds the Conn and may write to it.
        if (fd >= 0) close(fd);
    }
};

// State shared by the sending threads and the transport thread. byFd holds the connections of both
// directions for the event loop; out holds just those this process opened, one for each target
// process, for Connect to reuse.
struct Transport {
    std::mutex m;
    int ep = -1;
    bool started = false;
    int listenFd = -1;
    int dirFd = -1;  // the sockets folder, for paths too long for sun_path
    std::string listenPath;
    std::unordered_map<int, std::shared_ptr<Conn>> byFd;
    std::unordered_map<DWORD, std::shared_ptr<Conn>> out;
    // Ids are shared by every connection of the process, so a late reply cannot match a newer
    // send.
    std::atomic<uint64_t> nextId{1};
};

Transport& T() {
    // Not deleted, because the detached transport thread and the exit handler may still use it
    // while static objects are being destroyed.
    static Transport* t = new Transport;
    return *t;
}

// The address of a process's socket; call with T().m held.
bool SocketAddressLocked(DWORD pid, sockaddr_un* addr, socklen_t* len, std::string* realPath) {
    const std::string dir = WinDir() + "/p";
    const std::string name = std::to_string(pid) + ".sock";
    *realPath = dir + "/" + name;
    std::string path = *realPath;
    // The terminator must fit too, hence >=: with the 108 bytes sun_path has on Linux, a path of
    // 107 characters fits and one of 108 does not. A longer one is reached through an open
    // descriptor of the folder, as /proc/self/fd/N/<pid>.sock. realPath keeps the true name, which
    // EnsureListener and CleanUpAtExit need for unlink.
    if (path.size() >= sizeof addr->sun_path) {
        Transport& t = T();
        // Kept open for later calls; this cached descriptor is why the caller must hold the lock.
        if (t.dirFd < 0) t.dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (t.dirFd < 0) return false;
        path = "/proc/self/fd/" + std::to_string(t.dirFd) + "/" + name;
        if (path.size() >= sizeof addr->sun_path) return false;
    }
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool PeerCredentials(int fd, ucred* cred) {
    socklen_t len = sizeof *cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0;
}

// Lowest byte first, whatever the machine's order: 0x0201 becomes 01 02 00 00. Reader::Le is the
// inverse.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads the fields of one frame in order. off_ stays at or below n_, so n_ - off_ cannot wrap, and
// comparing a requested length with it holds for any length a peer may claim. A failed read moves
// nothing.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U8(uint8_t* v) { return Take(v, 1); }
    bool U32(uint32_t* v) { return Le(v); }
    bool U64(uint64_t* v) { return Le(v); }
    bool Bytes(std::vector<uint8_t>* out, size_t n) {
        if (n > n_ - off_) return false;
        out->assign(p_ + off_, p_ + off_ + n);
        off_ += n;
        return true;
    }
    // Lets HandleFrame refuse a frame with bytes left over, and tells a reply without text from
    // one with it.
    bool AtEnd() const { return off_ == n_; }

private:
    template <class U>
    bool Le(U* v) {
        if (sizeof(U) > n_ - off_) return false;
        U r = 0;
        for (size_t i = 0; i < sizeof(U); ++i) r |= static_cast<U>(p_[off_ + i]) << (8 * i);
        off_ += sizeof(U);
        *v = r;
        return true;
    }
    bool Take(uint8_t* v, size_t n) {
        if (n > n_ - off_) return false;
        std::memcpy(v, p_ + off_, n);
        off_ += n;
        return true;
    }
    const uint8_t* p_;
    size_t n_;
    size_t off_ = 0;
};

// Starts a frame with four bytes kept free for its length, which Seal fills in once the body is
// complete.
std::vector<uint8_t> Frame(uint8_t type) {
    std::vector<uint8_t> b;
    Put32(b, 0);
    b.push_back(type);
    return b;
}

void Seal(std::vector<uint8_t>& b) {
    // The length does not count its own four bytes. A post has a body of 1 + 4 + 4 + 8 + 8 = 25
    // bytes, so 25 is stored and 29 bytes travel.
    const uint32_t len = static_cast<uint32_t>(b.size() - 4);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (8 * i));
}

// The lock is held until the whole frame is out, since send may take just a part and a frame of
// another thread in between would garble the stream. After a failure part of a frame may have been
// written, so the connection cannot carry further frames.
bool WriteAll(Conn& c, std::vector<uint8_t>& frame) {
    Seal(frame);
    std::lock_guard lk(c.wm);
    size_t off = 0;
    while (off < frame.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would end
        // the process.
        ssize_t n = send(c.fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Takes the connection out of use and answers each send still waiting on it with ok false. A
// second call does no harm: the maps no longer hold it and pending is empty.
void CloseConn(const std::shared_ptr<Conn>& c) {
    Transport& t = T();
    {
        std::lock_guard lk(t.m);
        epoll_ctl(t.ep, EPOLL_CTL_DEL, c->fd, nullptr);
        t.byFd.erase(c->fd);
        auto it = t.out.find(c->peerPid);
        // An accepted connection can have the same peerPid as the outgoing one, which must stay in
        // the map.
        if (it != t.out.end() && it->second == c) t.out.erase(it);
    }
    // Ends a write that is blocked in another thread; the descriptor itself stays open until the
    // last reference goes.
    shutdown(c->fd, SHUT_RDWR);
    decltype(c->pending) pending;
    {
        std::lock_guard lk(c->pm);
        // Set under the same lock that empties pending. RemoteSend tests it before adding an
        // entry, so a send is either failed below or sees closed; none is left waiting for a reply
        // that cannot come.
        c->closed = true;
        pending.swap(c->pending);
    }
    // Done on the swapped-out copy, so pm is not held while the waiting threads' queues are
    // touched.
    for (auto& [id, p] : pending) CompleteReply(p.first, p.second, 0, false);
}

// Text, if given, follows as a length and its bytes. Without it the frame ends after the ok byte,
// which HandleFrame also accepts.
void WriteReply(const std::shared_ptr<Conn>& c, uint64_t id, LRESULT result, bool ok, const uint8_t* text = nullptr,
                size_t n = 0) {
    std::vector<uint8_t> f = Frame(kReply);
    Put64(f, id);
    Put64(f, static_cast<uint64_t>(result));
    f.push_back(ok ? 1 : 0);
    if (text) {
        Put32(f, static_cast<uint32_t>(n));
        f.insert(f.end(), text, text + n);
    }
    WriteAll(*c, f);
}

// One frame from a peer; false when the peer broke the protocol.
bool HandleFrame(const std::shared_ptr<Conn>& c, const uint8_t* p, size_t n) {
    Reader r(p, n);
    uint8_t type = 0;
    if (!r.U8(&type)) return false;
    // Requests count just on connections the peer opened, and replies on those this process
    // opened; a frame in the wrong direction falls through to the final false, and ReadConn closes
    // the connection.
    if (type == kPost && !c->outgoing) {
        uint32_t hwnd, msg;
        uint64_t w, l;
        if (!r.U32(&hwnd) || !r.U32(&msg) || !r.U64(&w) || !r.U64(&l) || !r.AtEnd()) return false;
        DeliverPost(hwnd, msg, static_cast<WPARAM>(w), static_cast<LPARAM>(l), c->peerPid);
        return true;
    }
    if (type == kSend && !c->outgoing) {
        uint64_t id, w, l;
        uint32_t hwnd, msg;
        uint8_t payload;
        if (!r.U64(&id) || !r.U32(&hwnd) || !r.U32(&msg) || !r.U64(&w) || !r.U64(&l) || !r.U8(&payload))
            return false;
        auto s = std::make_shared<SentMessage>();
        s->hwnd = hwnd;
        s->msg = msg;
        s->wParam = static_cast<WPARAM>(w);
        s->lParam = static_cast<LPARAM>(l);
        s->senderPid = c->peerPid;
        // The reply may come long after this frame, from the window's thread. A weak reference
        // lets the connection go meanwhile, and the answer is then dropped.
        std::weak_ptr<Conn> weak = c;
        if (payload == kPayloadCopyData) {
            uint64_t data;
            uint32_t cb;
            if (msg != WM_COPYDATA || !r.U64(&data) || !r.U32(&cb) || cb > kMaxCopyDataBytes ||
                !r.Bytes(&s->bytes, cb))
                return false;
            s->copyData = true;
            s->cds.dwData = static_cast<ULONG_PTR>(data);
            s->cds.cbData = cb;
            // Points into the message's own copy, so bytes must not be resized after this.
            s->cds.lpData = cb ? s->bytes.data() : nullptr;
        } else if (payload == kPayloadSetText) {
            uint32_t n;
            if (msg != WM_SETTEXT || !r.U32(&n) || n > kMaxCopyDataBytes || !r.Bytes(&s->bytes, n)) return false;
            // The terminator does not travel, so it is put back before the window reads the text.
            s->bytes.push_back(0);
            s->textCopy = true;
        } else if (payload == kPayloadGetText) {
            // The receiver writes into a buffer of the sender's size here;
            // the reply carries the text back.
            if (msg != WM_GETTEXT || w > kMaxCopyDataBytes) return false;
            // w was bounded just above because it sets how much memory is allocated for a peer.
            s->bytes.assign(static_cast<size_t>(w), 0);
            s->textCopy = true;
            // A plain pointer, as a shared one stored in the message's own reply would keep the
            // message alive forever.
            const SentMessage* sent = s.get();  // alive while it is answered
            s->reply = [weak, id, sent](LRESULT result, bool ok) {
                const auto* text = sent->bytes.data();
                // Counts the terminator: "abc" in a buffer of 10 gives 4. The search stops one
                // byte short of the end, so text that fills the buffer without a terminator gives
                // 10 and is not read past. A failed answer sends no text.
                const size_t n = ok && !sent->bytes.empty() ? strnlen(reinterpret_cast<const char*>(text), sent->bytes.size() - 1) + 1 : 0;
                if (auto conn = weak.lock()) WriteReply(conn, id, result, ok, text, n);
            };
        } else if (payload != kPayloadNone || CarriesPointer(static_cast<UINT>(msg))) {
            return false;  // a pointer of the sender means nothing here
        }
        if (!r.AtEnd()) return false;
        if (!s->reply) {
            s->reply = [weak, id](LRESULT result, bool ok) {
                if (auto conn = weak.lock()) WriteReply(conn, id, result, ok);
            };
        }
        DeliverSend(std::move(s));
        return true;
    }
    if (type == kReply && c->outgoing) {
        uint64_t id, result;
        uint8_t ok;
        if (!r.U64(&id) || !r.U64(&result) || !r.U8(&ok)) return false;
        std::vector<uint8_t> text;
        uint32_t n = 0;
        if (!r.AtEnd() && (!r.U32(&n) || n > kMaxCopyDataBytes || !r.Bytes(&text, n) || !r.AtEnd())) return false;
        std::pair<std::shared_ptr<ReplySlot>, std::shared_ptr<ThreadQueue>> p;
        {
            std::lock_guard lk(c->pm);
            auto it = c->pending.find(id);
            if (it == c->pending.end()) return true;  // the sender gave up waiting
            p = it->second;
            c->pending.erase(it);
        }
        // Stored before the slot is completed, because the waiting thread may read the bytes as
        // soon as it sees done.
        p.first->bytes = std::move(text);
        CompleteReply(p.first, p.second, static_cast<LRESULT>(result), ok != 0);
        return true;
    }
    return false;
}

// Runs on the transport thread. Takes in what the socket has, then handles each whole frame; a
// partial one stays in c->in for the next event.
void ReadConn(const std::shared_ptr<Conn>& c) {
    uint8_t buf[65536];
    for (;;) {
        // The connection's descriptor is a blocking one, so that WriteAll can wait for room; the
        // flag keeps just this read from stalling the transport thread.
        ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c->in.insert(c->in.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        CloseConn(c);
        return;
    }
    size_t off = 0;
    while (c->in.size() - off >= 4) {
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(c->in[off + static_cast<size_t>(i)]) << (8 * i);
        if (len == 0 || len > kMaxFrame) {
            CloseConn(c);
            return;
        }
        // With 40 bytes buffered and posts of 29 bytes, the first is handled, the remaining 11
        // hold a length of 25 but 7 bytes of body, and those 11 are kept.
        if (c->in.size() - off - 4 < len) break;
        if (!HandleFrame(c, c->in.data() + off + 4, len)) {
            CloseConn(c);
            return;
        }
        off += 4 + len;
    }
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(off));
}

// Call with T().m held, and with the epoll descriptor already created.
void AddConn(const std::shared_ptr<Conn>& c) {
    Transport& t = T();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = c->fd;
    t.byFd[c->fd] = c;
    epoll_ctl(t.ep, EPOLL_CTL_ADD, c->fd, &ev);
}

void AcceptAll() {
    Transport& t = T();
    for (;;) {
        // The listening socket is non-blocking, so the loop ends with an error once no connection
        // is waiting. The accepted descriptors do not inherit that and stay blocking.
        int fd = accept4(t.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        ucred cred{};
        if (!PeerCredentials(fd, &cred) || cred.uid != getuid()) {
            close(fd);  // only the same user may talk to our windows
            continue;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        c->peerPid = static_cast<DWORD>(cred.pid);
        std::lock_guard lk(t.m);
        AddConn(c);
    }
}

void Loop() {
    Transport& t = T();
    epoll_event evs[32];
    for (;;) {
        int n = epoll_wait(t.ep, evs, 32, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = evs[i].data.fd;
            if (fd == t.listenFd) {
                AcceptAll();
                continue;
            }
            std::shared_ptr<Conn> c;
            {
                std::lock_guard lk(t.m);
                // Events carry the descriptor number and not a pointer, so one that was fetched
                // before its connection closed finds no entry here instead of a dead object.
                auto it = t.byFd.find(fd);
                if (it != t.byFd.end()) c = it->second;
            }
            if (c) ReadConn(c);
        }
    }
}

// Starts the transport thread; call with T().m held.
void StartLocked() {
    Transport& t = T();
    if (t.started) return;
    t.ep = epoll_create1(EPOLL_CLOEXEC);
    std::thread(Loop).detach();
    t.started = true;
}

// Returns the connection to a process, opening it if there is none yet, or null when the process
// cannot be reached. The lock is released around connect, which can block; this is why out is
// looked up again before the new connection is entered.
std::shared_ptr<Conn> Connect(DWORD pid) {
    Transport& t = T();
    {
        std::lock_guard lk(t.m);
        auto it = t.out.find(pid);
        if (it != t.out.end()) return it->second;
    }
    sockaddr_un addr;
    socklen_t len;
    std::string realPath;
    {
        std::lock_guard lk(t.m);
        if (!SocketAddressLocked(pid, &addr, &len, &realPath)) return nullptr;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    } while (rc < 0 && errno == EINTR);
    ucred cred{};
    // The pid is compared too, since the name of the socket file alone does not prove which
    // process listens there.
    if (rc != 0 || !PeerCredentials(fd, &cred) || cred.uid != getuid() ||
        static_cast<DWORD>(cred.pid) != pid) {
        close(fd);
        return nullptr;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->peerPid = pid;
    c->outgoing = true;
    std::lock_guard lk(t.m);
    auto it = t.out.find(pid);
    if (it != t.out.end()) return it->second;  // another thread was quicker; ours closes
    // A process that sends without listening itself still needs the transport thread, to read the
    // replies.
    StartLocked();
    t.out[pid] = c;
    AddConn(c);
    return c;
}

void CleanUpAtExit() {
    for (uint32_t h : LocalWindowHandles()) DirRemove(h);
    Transport& t = T();
    std::string path;
    {
        std::lock_guard lk(t.m);
        path = t.listenPath;
    }
    if (!path.empty()) unlink(path.c_str());
}

}  // namespace

// A failure leaves listenFd negative, so the next call tries again. Once it has succeeded, later
// calls return at once and the exit handler is registered a single time.
void EnsureListener() {
    Transport& t = T();
    std::lock_guard lk(t.m);
    if (t.listenFd >= 0) return;
    sockaddr_un addr;
    socklen_t len;
    std::string realPath;
    if (!SocketAddressLocked(static_cast<DWORD>(getpid()), &addr, &len, &realPath)) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // bind fails if the name already exists, even when nobody listens on it.
    unlink(realPath.c_str());  // left by an earlier process with our id
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 128) != 0) {
        close(fd);
        return;
    }
    chmod(realPath.c_str(), 0600);
    StartLocked();
    // Set before the descriptor joins the epoll set, because Loop tells the listening socket from
    // a connection by this value. Peers that connect before then wait in the backlog and are
    // reported once it is added.
    t.listenFd = fd;
    t.listenPath = realPath;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(t.ep, EPOLL_CTL_ADD, fd, &ev);
    std::atexit(CleanUpAtExit);
}

// True means the frame was handed to the socket, not that the window exists or got the message.
// After a failed write the connection is closed, so the next call opens a new one.
bool RemotePost(DWORD pid, uint32_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto c = Connect(pid);
    if (!c) return false;
    std::vector<uint8_t> f = Frame(kPost);
    Put32(f, hwnd);
    Put32(f, msg);
    Put64(f, static_cast<uint64_t>(wParam));
    Put64(f, static_cast<uint64_t>(lParam));
    if (WriteAll(*c, f)) return true;
    CloseConn(c);
    return false;
}

// The frame is built and checked first, so a refused or oversized message opens no connection.
// Then the send is registered, written and waited for on the caller's own queue.
SendStatus RemoteSend(DWORD pid, uint32_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                      std::optional<Clock::time_point> deadline, LRESULT* result) {
    std::vector<uint8_t> f = Frame(kSend);
    const uint64_t id = T().nextId++;
    Put64(f, id);
    Put32(f, hwnd);
    Put32(f, msg);
    Put64(f, static_cast<uint64_t>(wParam));
    Put64(f, static_cast<uint64_t>(lParam));
    // A WM_COPYDATA with a null lParam leaves cds null and ends up refused by the CarriesPointer
    // branch.
    const auto* cds = msg == WM_COPYDATA ? reinterpret_cast<const COPYDATASTRUCT*>(lParam) : nullptr;
    if (cds) {
        if (cds->cbData > kMaxCopyDataBytes || (cds->cbData && !cds->lpData)) return SendStatus::TooLarge;
        f.push_back(kPayloadCopyData);
        Put64(f, static_cast<uint64_t>(cds->dwData));
        Put32(f, cds->cbData);
        const auto* bytes = static_cast<const uint8_t*>(cds->lpData);
        f.insert(f.end(), bytes, bytes + cds->cbData);
    } else if (msg == WM_SETTEXT) {
        const char* text = reinterpret_cast<const char*>(lParam);
        const size_t n = text ? std::strlen(text) : 0;
        if (n > kMaxCopyDataBytes) return SendStatus::TooLarge;
        f.push_back(kPayloadSetText);
        Put32(f, static_cast<uint32_t>(n));
        f.insert(f.end(), text, text + n);
    } else if (msg == WM_GETTEXT) {
        if (wParam > kMaxCopyDataBytes) return SendStatus::TooLarge;
        if (wParam && !lParam) return SendStatus::Refused;
        f.push_back(kPayloadGetText);
    } else if (CarriesPointer(msg)) {
        return SendStatus::Refused;
    } else {
        f.push_back(kPayloadNone);
    }

    auto c = Connect(pid);
    if (!c) return SendStatus::NoWindow;
    auto me = CurrentQueue();
    auto slot = std::make_shared<ReplySlot>();
    {
        std::lock_guard lk(c->pm);
        if (c->closed) return SendStatus::NoWindow;
        // Registered before the write, since the reply can arrive before WriteAll returns and
        // would be discarded as one nobody waits for.
        c->pending[id] = {slot, me};
    }
    if (!WriteAll(*c, f)) {
        CloseConn(c);
        return SendStatus::NoWindow;
    }
    // Unless SMTO_BLOCK is given, messages sent to this thread are handled during the wait, so two
    // threads that send to each other do not lock up.
    const bool done = WaitOnQueue(*me, [&] { return slot->done; }, deadline, (flags & SMTO_BLOCK) != 0);
    if (!done) {
        std::lock_guard lk(c->pm);
        // From here a late reply finds no entry and is ignored. One that was taken out just before
        // may still complete the slot, so done is tested again below under the queue lock.
        c->pending.erase(id);
    }
    std::lock_guard lk(me->m);
    if (!slot->done) return SendStatus::Timeout;
    *result = slot->result;
    if (msg == WM_GETTEXT && slot->ok && wParam) {
        // Never more than the sender's buffer holds, always terminated.
        char* buffer = reinterpret_cast<char*>(lParam);
        // For "abc" four bytes arrive. With wParam 10, n is 4 and a second terminator follows;
        // with wParam 3, n is 2 and the buffer gets "ab". The result becomes the length actually
        // stored, here 3 or 2.
        const size_t n = std::min(slot->bytes.size(), static_cast<size_t>(wParam) - 1);
        if (n) std::memcpy(buffer, slot->bytes.data(), n);
        buffer[n] = 0;
        *result = static_cast<LRESULT>(std::strlen(buffer));
    }
    return slot->ok ? SendStatus::Ok : SendStatus::NoWindow;
}

// Checked by the sender and again by the receiver. A message whose lParam is a pointer must be
// listed here, or its address would cross as a plain number.
bool CarriesPointer(UINT msg) {
    switch (msg) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_COPYDATA:
    case WM_NOTIFY:
    case WM_HELP:
        return true;
    default:
        return false;
    }
}

}  // namespace plat::winimpl
