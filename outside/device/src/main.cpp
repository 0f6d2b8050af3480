// devsim: the device simulator as a program.
//
//   devsim --socket PATH | --pty  [--state DIR] [--from DIR] [--generation N]
//          [--no-card] [--packet-size N] [--blocks N] [--strict]
//          [--control PATH] [--baud N [--turnaround US]]
//
// --state keeps the device in a folder across restarts; --from starts a
// device that has no state yet from the state folder of another (an image
// folder); otherwise the device is the built-in one of the generation.
// --baud paces the line as a serial line of that speed (10 bit-times a
// byte) with a turnaround of US microseconds (default 1000) before each
// frame the device sends.
//
// Prints "PORT <name>" (the name the packet driver opens) on a line of its
// own. Then it takes commands, one a line, from standard input, or with
// --control from the clients of a Unix socket at PATH (then it runs until
// "quit", SIGTERM or SIGINT). Each command answers "ok", "id N" or
// "error ..." on a line; "journal" answers the journal and "end".
//   Faults: refuse CODE N | refuse-empty CODE | der CODE | busy CODE N |
//           hold CODE | release | delay CODE MS | cancel CODE |
//           disconnect CODE | drop N | corrupt N
//   The device: add DB TAG=VALUE... | edit DB ID TAG=VALUE |
//           remove DB ID | password [TEXT] | card in|out | battery TEXT
//   journal | quit
// CODE is a request code or "*". DB is a database id (decimal, 0x80 added
// for the card). A VALUE is text in which %XX stands for the byte XX.
// Record edits are the device owner's own: they set change flags.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: devsim --socket PATH | --pty [--state DIR] [--from DIR] [--generation N] [--no-card]\n"
                 "              [--packet-size N] [--blocks N] [--strict] [--control PATH]\n"
                 "              [--baud N [--turnaround US]]\n");
    return 2;
}

std::string JournalText(const devsim::Simulator& sim) {
    std::string out;
    char b[64];
    for (const devsim::JournalEntry& e : sim.Journal()) {
        const char* type = e.type == devsim::JournalEntry::Type::Request  ? "request"
                           : e.type == devsim::JournalEntry::Type::Answer ? "answer"
                                                                          : "event";
        std::snprintf(b, sizeof b, "%s %s seq=%u", type, e.code.c_str(), e.seq);
        out += b;
        if (e.redacted) out += " (secret)";
        for (uint8_t v : e.data) {
            std::snprintf(b, sizeof b, " %02X", v);
            out += b;
        }
        out += "\n";
    }
    return out + "end\n";
}

bool Decode(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(static_cast<uint8_t>(text[i]));
            continue;
        }
        unsigned v = 0;
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])) || std::sscanf(text.c_str() + i + 1, "%2x", &v) != 1) {
            return false;
        }
        out.push_back(static_cast<uint8_t>(v));
        i += 2;
    }
    return true;
}

bool Number(const std::string& text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || errno || v < low || v > high) return false;
    out = v;
    return true;
}

std::string DeviceResult(uint8_t e) { return e ? "error " + std::to_string(e) + "\n" : "ok\n"; }

// Runs one command line; the reply goes to the one who gave it. Sets quit.
std::string Command(devsim::Simulator& sim, const std::string& line, bool& quit) {
    using Action = devsim::Fault::Action;
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return {};
    const std::string& verb = w[0];
    long a = 0, b = 0;
    if (verb == "quit") {
        quit = true;
        return "ok\n";
    }
    if (verb == "journal") return JournalText(sim);
    if (verb == "release" && w.size() == 1) {
        sim.Release();
        return "ok\n";
    }
    if ((verb == "drop" || verb == "corrupt") && w.size() == 2 && Number(w[1], 0, 1000000, a)) {
        verb == "drop" ? sim.DropFrames(static_cast<int>(a)) : sim.CorruptFrames(static_cast<int>(a));
        return "ok\n";
    }
    static const std::map<std::string, Action> kFaults = {
        {"refuse", Action::Refuse}, {"refuse-empty", Action::RefuseEmpty}, {"der", Action::NotSupported},
        {"busy", Action::Busy},     {"hold", Action::Hold},                {"delay", Action::Delay},
        {"cancel", Action::Cancel}, {"disconnect", Action::Disconnect},
    };
    if (auto it = kFaults.find(verb); it != kFaults.end() && w.size() >= 2) {
        devsim::Fault f(w[1], it->second);
        const bool withNumber = verb == "refuse" || verb == "busy" || verb == "delay";
        if (w.size() != (withNumber ? 3u : 2u)) return "error usage\n";
        if (withNumber && !Number(w[2], 0, verb == "refuse" ? 255 : 100000000, a)) return "error usage\n";
        if (verb == "refuse") f.number = static_cast<uint8_t>(a);
        if (verb == "busy") f.times = static_cast<int>(a);
        if (verb == "delay") f.delayMs = static_cast<int>(a);
        sim.Inject(f);
        return "ok\n";
    }

    std::string reply = "error usage\n";
    if (verb == "add" && w.size() >= 2 && Number(w[1], 0, 255, a)) {
        std::map<std::string, std::vector<uint8_t>> fields;
        for (size_t i = 2; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            if (eq == std::string::npos || !Decode(w[i].substr(eq + 1), fields[w[i].substr(0, eq)])) return reply;
        }
        sim.Configure([&](devsim::Device& d) {
            uint32_t id = 0;
            const uint8_t e = d.AddRecord(static_cast<uint8_t>(a), fields, &id);
            reply = e ? DeviceResult(e) : "id " + std::to_string(id) + "\n";
        });
    } else if (verb == "edit" && w.size() == 4 && Number(w[1], 0, 255, a) && Number(w[2], 1, 0xFFFFFFFE, b)) {
        const size_t eq = w[3].find('=');
        std::vector<uint8_t> value;
        if (eq == std::string::npos || !Decode(w[3].substr(eq + 1), value)) return reply;
        sim.Configure([&](devsim::Device& d) {
            reply = DeviceResult(d.EditRecord(static_cast<uint8_t>(a), static_cast<uint32_t>(b), w[3].substr(0, eq), value));
        });
    } else if (verb == "remove" && w.size() == 3 && Number(w[1], 0, 255, a) && Number(w[2], 1, 0xFFFFFFFE, b)) {
        sim.Configure([&](devsim::Device& d) {
            reply = DeviceResult(d.RemoveRecord(static_cast<uint8_t>(a), static_cast<uint32_t>(b)));
        });
    } else if (verb == "password" && w.size() <= 2) {
        sim.Configure([&](devsim::Device& d) {
            reply = d.SetPassword(w.size() == 2 ? w[1] : "") ? "ok\n" : "error password\n";
        });
    } else if (verb == "card" && w.size() == 2 && (w[1] == "in" || w[1] == "out")) {
        sim.Configure([&](devsim::Device& d) { d.hardware().cardInserted = w[1] == "in"; });
        reply = "ok\n";
    } else if (verb == "battery" && w.size() == 2 && w[1].size() == 5) {
        sim.Configure([&](devsim::Device& d) { d.hardware().battery = w[1]; });
        reply = "ok\n";
    }
    return reply;
}

void Send(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t k = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (k <= 0) return;
        done += static_cast<size_t>(k);
    }
}

// Serves the control socket until "quit" or a signal.
int ServeControl(devsim::Simulator& sim, const std::string& path, int signalFd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return 1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 8) != 0) {
        std::fprintf(stderr, "devsim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::map<int, std::string> clients;   // fd -> unfinished line
    bool quit = false;
    while (!quit) {
        std::vector<pollfd> fds = {{signalFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients[fd];
        }
        for (size_t i = 2; i < fds.size() && !quit; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
            std::string& pending = clients[fds[i].fd];
            if (k <= 0 || pending.size() > 65536) {
                ::close(fds[i].fd);
                clients.erase(fds[i].fd);
                continue;
            }
            pending.append(buf, static_cast<size_t>(k));
            for (size_t nl; !quit && (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                Send(fds[i].fd, Command(sim, line, quit));
            }
        }
    }
    for (const auto& [fd, pending] : clients) ::close(fd);
    ::close(listenFd);
    ::unlink(path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    devsim::Options options;
    bool transportGiven = false;
    long generation = 2, packetSize = 1024, blocks = 2, baud = 0, turnaround = 1000;
    bool strict = false, card = true;
    std::string from, control;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--socket" && hasValue) {
            options.transport = devsim::Transport::Socket;
            options.socketPath = argv[++i];
            transportGiven = true;
        } else if (a == "--pty") {
            options.transport = devsim::Transport::Pty;
            transportGiven = true;
        } else if (a == "--state" && hasValue) {
            options.stateFolder = argv[++i];
        } else if (a == "--from" && hasValue) {
            from = argv[++i];
        } else if (a == "--control" && hasValue) {
            control = argv[++i];
        } else if (a == "--generation" && hasValue && Number(argv[i + 1], 1, 2, generation)) {
            ++i;
        } else if (a == "--packet-size" && hasValue && Number(argv[i + 1], 1, 0xFFFF, packetSize)) {
            ++i;
        } else if (a == "--blocks" && hasValue && Number(argv[i + 1], 0, 255, blocks)) {
            ++i;
        } else if (a == "--baud" && hasValue && Number(argv[i + 1], 50, 4'000'000, baud)) {
            ++i;
        } else if (a == "--turnaround" && hasValue && Number(argv[i + 1], 0, 1'000'000, turnaround)) {
            ++i;
        } else if (a == "--no-card") {
            card = false;
        } else if (a == "--strict") {
            strict = true;
        } else {
            return Usage();
        }
    }
    if (!transportGiven) return Usage();
    options.baud = static_cast<int>(baud);
    options.turnaroundUs = static_cast<int>(turnaround);

    // A reader that went away is no reason to stop.
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT end the program through a signal descriptor.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (!control.empty()) pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    devsim::Simulator sim(options);
    bool seeded = true;
    sim.Configure([&](devsim::Device& d) {
        d.MakeDefault(static_cast<int>(generation));
        d.hardware().cardInserted = card;
        if (!from.empty()) seeded = d.LoadState(from) == devsim::LoadResult::Loaded;
        d.session().packetSize = static_cast<uint16_t>(packetSize);
        d.session().strict = strict;
        d.session().blocks.clear();
        for (long i = 0; i < blocks; ++i) d.session().blocks.push_back({static_cast<uint8_t>(i + 1), 0, 0, 0});
    });
    if (!seeded) {
        std::fprintf(stderr, "devsim: no device to start from in %s\n", from.c_str());
        return 1;
    }
    if (!sim.Start()) {
        std::fprintf(stderr, "devsim: cannot start (the line, or the state in %s): %s\n",
                     options.stateFolder.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("PORT %s\n", sim.PortName().c_str());
    std::fflush(stdout);

    int result = 0;
    if (!control.empty()) {
        const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
        result = ServeControl(sim, control, signalFd);
    } else {
        bool quit = false;
        std::string line;
        while (!quit && std::getline(std::cin, line)) {
            std::fputs(Command(sim, line, quit).c_str(), stdout);
            std::fflush(stdout);
        }
    }
    sim.Stop();
    return result;
}
