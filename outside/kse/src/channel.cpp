// The control channel through which tests drive the engine: one line a
// command, one line an answer, over a socket only the engine's user may
// open.
//
// Invariant: a connection's lines are executed in order; while one waits
// for a handheld request's answer, the lines after it wait too.
#include "engine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "kse/control.h"
#include "packets.h"

namespace kse {

using kordscr::PacketBuilder;

// Loops until accept4 returns an error, so one call takes all waiting connections. Each gets a
// fresh id, which a Delivery keeps instead of a pointer, as the connection may close before its
// answer comes.
void Engine::Accept() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Only the user who runs the engine may drive it.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        const int id = nextConnection_++;
        connections_[id] = Connection{fd, {}, false};
    }
}

// Reads at most 4096 bytes per call and keeps an unfinished line in c.input for the next one. When
// the connection ends, c is erased from connections_, so the caller must not use it afterwards.
void Engine::Read(Connection& c) {
    char buffer[4096];
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // Requests still waiting for this connection answer nobody.
        for (auto& [h, client] : clients_)
            for (Delivery& d : client.served)
                if (d.control >= 0 && connections_.count(d.control) && connections_[d.control].fd == c.fd)
                    d.cancelled = true;
        // The loop above compares descriptors, so it has to run while c.fd is still open and c is
        // still listed.
        close(c.fd);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (&it->second == &c) {
                connections_.erase(it);
                break;
            }
        }
        return;
    }
    c.input.append(buffer, static_cast<size_t>(n));
    for (;;) {
        // With "device-request ..." and "ping" in one read, the first sets waiting and the loop
        // stops; "ping" stays in c.input until Answer runs it.
        if (c.waiting) return;
        const size_t end = c.input.find('\n');
        if (end == std::string::npos) return;
        const std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        Execute(c, line);
    }
}

// Ends a wait begun by DeviceRequest: sends the line, clears waiting and then runs the lines kept
// back. A connection closed meanwhile is not found, and the answer is dropped.
void Engine::Answer(int control, const std::string& line) {
    auto it = connections_.find(control);
    if (it == connections_.end()) return;
    const std::string out = line + "\n";
    send(it->second.fd, out.data(), out.size(), MSG_NOSIGNAL);
    it->second.waiting = false;
    // Lines that came while this one waited.
    for (;;) {
        // Looked up again each round, because the line just executed may have set waiting again
        // with another device-request.
        it = connections_.find(control);
        if (it == connections_.end() || it->second.waiting) return;
        const size_t end = it->second.input.find('\n');
        if (end == std::string::npos) return;
        const std::string next = it->second.input.substr(0, end);
        it->second.input.erase(0, end + 1);
        Execute(it->second, next);
    }
}

// Returns an error line at once, or an empty string once the script is sent; the answer line then
// comes later through Answer.
std::string Engine::DeviceRequest(Connection& c, const std::vector<std::string>& args) {
    if (args.size() < 3) return "ERR usage";
    const std::string name = Unescape(args[1]);
    const std::vector<uint8_t> body = FromHex(args[2]);
    // std::stoull throws on a bad number; this happens before any state changes, and Execute turns
    // it into "ERR usage".
    const uint64_t limit = args.size() > 3 ? std::stoull(args[3]) : 10000;
    auto server = std::find_if(servers_.begin(), servers_.end(), [&](const auto& s) { return s.second.name == name; });
    if (server == servers_.end()) return "ERR no-server";
    if (!deviceHandle_) {
        if (listens_.empty()) return "ERR no-listener";
        const uint16_t peer = listens_.begin()->first;
        deviceHandle_ = nextHandle_++;
        // The handheld's handle stays open for later requests. Its owner is nullptr, so a client's
        // PIMDE_CLOSE_PEER or script on it is refused.
        handles_[deviceHandle_] = PeerHandle{peer, nullptr};
        Notify(peer, 0);
    }
    int control = -1;
    for (auto& [id, conn] : connections_)
        if (&conn == &c) control = id;
    c.waiting = true;
    const win::HWND owner = server->second.owner;
    // Queued before Send, so the entry is there when the server's answer arrives; a null requester
    // and a control id of 0 or more mark it as the handheld's.
    clients_[owner].served.push_back(Delivery{nullptr, control, false, Now() + limit});
    Send(owner, PacketBuilder(PIMDE_SYNC_SCRIPT)
                    .Id(0, PIMDE_ID_SERVER, Word(server->first))
                    .Id(1, PIMDE_ID_PEER_HANDLE, Word(deviceHandle_))
                    .Attribute("SCR0", CKSattrlist::kBytes, body.data(), static_cast<uint32_t>(body.size()))
                    .Bytes());
    return {};
}

// Splits the line at blanks, runs one command and sends its answer. A missing number counts as 0,
// and one that std::stoul cannot read gives "ERR usage".
void Engine::Execute(Connection& c, const std::string& line) {
    std::vector<std::string> args;
    std::istringstream in(line);
    for (std::string w; in >> w;) args.push_back(w);
    std::string answer = "OK";
    const std::string cmd = args.empty() ? std::string() : args[0];
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
    auto number = [&](size_t i, int base) { return std::stoul(arg(i).empty() ? "0" : arg(i), nullptr, base); };
    try {
        if (cmd == "ping") {
        } else if (cmd == "version") {
            version_ = static_cast<uint32_t>(number(1, 16));
        } else if (cmd == "info-delay") {
            infoDelayMs_ = static_cast<uint32_t>(number(1, 10));
        } else if (cmd == "ack-delay") {
            ackDelayMs_ = static_cast<uint32_t>(number(1, 10));
        } else if (cmd == "initiate") {
            initiateAnswer_ = static_cast<uint16_t>(number(1, 10));
        } else if (cmd == "close") {
            closeNever_ = arg(1) == "never";
        } else if (cmd == "mute") {
            muted_ = arg(1) == "on";
        } else if (cmd == "fail") {
            const uint16_t code = static_cast<uint16_t>(number(1, 16));
            if (arg(2) == "off")
                failures_.erase(code);
            else
                failures_[code] = static_cast<uint16_t>(number(2, 16));
        } else if (cmd == "engine-error") {
            const auto bytes = PacketBuilder(PIMDE_ENGINE_ERROR).Id(0, PIMDE_ID_ERROR, Word(static_cast<uint16_t>(number(1, 16)))).Bytes();
            for (auto& [h, client] : clients_) Send(h, bytes);
        } else if (cmd == "terminate") {
            const uint16_t how = static_cast<uint16_t>(number(1, 10));
            // Copied first, as DropClient may change clients_ while the loop runs.
            std::vector<win::HWND> all;
            for (auto& [h, client] : clients_) all.push_back(h);
            for (win::HWND h : all) {
                win::PostMessage(h, kordscr::Messages().terminate, AsWParam(Handle()), static_cast<win::LPARAM>(how) << 16);
                if (how == 0) clients_[h].terminating = true;
                if (how == 1) DropClient(h);
            }
        } else if (cmd == "device-request") {
            answer = DeviceRequest(c, args);
            // The empty answer means waiting is set; sending a line here would give the command
            // two answers.
            if (answer.empty()) return;  // answered when the server replies
        } else if (cmd == "device-close") {
            if (deviceHandle_) ClosePeerHandle(deviceHandle_);
        } else if (cmd == "log") {
            answer = "OK ";
            for (size_t i = 0; i < log_.size(); ++i) answer += (i ? ";" : "") + log_[i];
        } else if (cmd == "log-clear") {
            log_.clear();
        } else if (cmd == "check-password") {
            // The same kinds as in PasswordCommand: 0 connection, 1 local, 2 remote; a word other
            // than the first two counts as remote.
            const int kind = arg(1) == "connection" ? 0 : arg(1) == "local" ? 1 : 2;
            const std::string user = Unescape(arg(2));
            std::string password = Unescape(arg(3));
            answer = "OK none";
            // The search covers all clients' secrets and has no early exit, so the last entry of
            // this kind and user decides.
            for (const Secret& s : secrets_)
                if (s.kind == kind && s.user == user) answer = s.password == password ? "OK match" : "OK differs";
            Wipe(password);
        } else if (cmd == "state") {
            std::string names;
            for (auto& [id, s] : servers_) names += (names.empty() ? "" : ",") + Escape(s.name);
            answer = "OK clients=" + std::to_string(clients_.size()) + " servers=" + (names.empty() ? "%" : names) +
                     " listens=" + std::to_string(listens_.size()) + " peers=" + std::to_string(peers_.size()) +
                     " handles=" + std::to_string(handles_.size()) + " device=" + (deviceHandle_ ? "1" : "0");
        } else if (cmd == "quit") {
            DestroyWindow();
        } else {
            answer = "ERR unknown";
        }
    } catch (const std::exception&) {
        answer = "ERR usage";
    }
    const std::string out = answer + "\n";
    send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
}

}  // namespace kse
