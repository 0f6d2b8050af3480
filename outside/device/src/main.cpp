// devsim: the device simulator as a program.
//
//   devsim --socket PATH | --pty  [--generation N] [--packet-size N]
//          [--blocks N] [--strict]
//
// Prints "PORT <name>" (the name the packet driver opens) on a line of its
// own, then takes commands on standard input, one a line, until "quit" or
// the end of input:
//   refuse CODE N | refuse-empty CODE | der CODE | busy CODE N |
//   hold CODE | release | delay CODE MS | cancel CODE | disconnect CODE |
//   drop N | corrupt N | journal
// CODE is a request code or "*".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "devsim/devsim.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: devsim --socket PATH | --pty [--generation N] [--packet-size N] [--blocks N] [--strict]\n");
    return 2;
}

void PrintJournal(const devsim::Simulator& sim) {
    for (const devsim::JournalEntry& e : sim.Journal()) {
        const char* type = e.type == devsim::JournalEntry::Type::Request  ? "request"
                           : e.type == devsim::JournalEntry::Type::Answer ? "answer"
                                                                          : "event";
        std::printf("%s %s seq=%u", type, e.code.c_str(), e.seq);
        if (e.redacted) std::printf(" (secret)");
        for (uint8_t b : e.data) std::printf(" %02X", b);
        std::printf("\n");
    }
    std::printf("end\n");
    std::fflush(stdout);
}

bool Command(devsim::Simulator& sim, const std::string& line) {
    using Action = devsim::Fault::Action;
    std::istringstream in(line);
    std::string word;
    std::string code;
    long value = 0;
    in >> word;
    devsim::Fault f;
    if (word == "quit") return false;
    if (word == "release") {
        sim.Release();
    } else if (word == "journal") {
        PrintJournal(sim);
    } else if (word == "drop" && (in >> value)) {
        sim.DropFrames(static_cast<int>(value));
    } else if (word == "corrupt" && (in >> value)) {
        sim.CorruptFrames(static_cast<int>(value));
    } else if (in >> code) {
        f.code = code;
        if (word == "refuse" && (in >> value)) {
            f.action = Action::Refuse;
            f.number = static_cast<uint8_t>(value);
        } else if (word == "refuse-empty") {
            f.action = Action::RefuseEmpty;
        } else if (word == "der") {
            f.action = Action::NotSupported;
        } else if (word == "busy" && (in >> value)) {
            f.action = Action::Busy;
            f.times = static_cast<int>(value);
        } else if (word == "hold") {
            f.action = Action::Hold;
        } else if (word == "delay" && (in >> value)) {
            f.action = Action::Delay;
            f.delayMs = static_cast<int>(value);
        } else if (word == "cancel") {
            f.action = Action::Cancel;
        } else if (word == "disconnect") {
            f.action = Action::Disconnect;
        } else {
            std::fprintf(stderr, "devsim: unknown command: %s\n", line.c_str());
            return true;
        }
        sim.Inject(f);
    } else if (!word.empty()) {
        std::fprintf(stderr, "devsim: unknown command: %s\n", line.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    devsim::Options options;
    bool transportGiven = false;
    int generation = 2;
    long packetSize = 1024;
    long blocks = 2;
    bool strict = false;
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
        } else if (a == "--generation" && hasValue) {
            generation = std::atoi(argv[++i]);
        } else if (a == "--packet-size" && hasValue) {
            packetSize = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--blocks" && hasValue) {
            blocks = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--strict") {
            strict = true;
        } else {
            return Usage();
        }
    }
    if (!transportGiven || packetSize < 1 || packetSize > 0xFFFF || blocks < 0 || blocks > 255) return Usage();

    devsim::Simulator sim(options);
    sim.Configure([&](devsim::Device& d) {
        d.session().generation = generation;
        d.session().packetSize = static_cast<uint16_t>(packetSize);
        d.session().strict = strict;
        d.session().blocks.clear();
        for (long i = 0; i < blocks; ++i) d.session().blocks.push_back({static_cast<uint8_t>(i + 1), 0, 0, 0});
    });
    if (!sim.Start()) {
        std::fprintf(stderr, "devsim: cannot open the line: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("PORT %s\n", sim.PortName().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && Command(sim, line)) {
    }
    sim.Stop();
    return 0;
}
