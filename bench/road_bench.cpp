// The whole road of a synchronisation, end to end: the installer makes a
// fresh suite root, a simulated hand-held holds N contacts and N events,
// and the manager runs as a user's shortcut runs it, without windows:
//
//   Sorvana98 /S /AN TlvDask /PN MSOl /sel |1|2|3| /N
//
// For each N and each line (unpaced, and paced as a serial line at 115,200
// baud) a fresh root and device go through a first run (every record to
// the empty PC organiser), quiet runs (nothing changed anywhere) and a run
// after 1% of the contacts and events were edited on the device. Each run
// prints its time, the manager's user and system time, the exchanges and
// bytes the simulator's journal saw (each message's code and data plus its
// packets' frames and acknowledgements) and the line time of those
// exchanges at 115,200 baud (their bytes at 10 bit-times a byte, plus the
// device's turnaround before each frame it sends).
//
// Targets (ratios of figures measured in this run):
//   quiet run: exchanges and bytes at the largest N within 1.2 times those
//     at the smallest; paced, its time beyond the same run unpaced at most
//     3 times the line time of the exchanges it needs (all but the record
//     lists: a run that has nothing to write needs none). For this figure
//     the paced road's device (the unpaced road's when only that runs)
//     runs quiet runs on an unpaced and a paced line in turn ("quiet
//     pair"), the quickest of each taken;
//   1% changed: bytes at most 3 times those of the changed records' reads
//     (one request and one answer each) plus the quiet run's;
//   unpaced quiet run: its time at most 1.5 times the manager's processor
//     time (user and system), the quickest quiet run taken: the road waits
//     for events, never for a fixed time (the ratio of every unpaced quiet
//     run is printed beside it);
//   unpaced first run: the manager's system time at most its user time;
//     with strace installed, the system calls of the link lock (link,
//     flock, ftruncate, mmap, munmap, counted with strace -c -f over the
//     manager) at most one per exchange, and no sleep (nanosleep,
//     clock_nanosleep) in the quiet run after it.
//
// qs-bench-road [--quick] [--sizes N,...] [--unpaced] [--quiet-rounds K] [--keep]
//   default: N = 1000 and 5000, unpaced and paced, 3 quiet runs (and 5
//   quiet pairs) each.
//   --quick: N = 20, the unpaced road with 1 quiet run and 1 quiet pair
//   (the CTest run).
//   --keep: the roots, devices, logs and strace summaries stay in /tmp.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devsim/devsim.h"
#include "devsim/store.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr uint8_t kContacts = 7;
constexpr uint8_t kSchedule = 1;
constexpr int kBaud = 115200;
constexpr int kTurnaroundUs = 1000;
constexpr size_t kPacket = 1024;
constexpr size_t kFrame = 10;   // a packet's header and checksum; an acknowledgement is one too

bool failed = false;
void Check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "road: %s failed\n", what.c_str());
    failed = true;
}

std::string BinDir() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    return fs::path(std::string(self, static_cast<size_t>(n))).parent_path().string();
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Date(int year, int month, int day, int hour, int minute) {
    const auto packed = devsim::PackDate(year, month, day, hour, minute, 0);
    return std::vector<uint8_t>(packed.begin(), packed.end());
}

// ---- The simulator's journal

struct Traffic {
    size_t exchanges = 0, bytes = 0;
    double line = 0;        // seconds at kBaud
    double neededLine = 0;  // the same without the record lists
    std::map<std::string, std::pair<size_t, size_t>> codes;  // request code: exchanges, bytes
};

// One message on the line: its packets with their frames, each answered by
// an acknowledgement; the device waits its turnaround before each frame it
// sends (its answers' packets, its acknowledgements of requests).
struct Wire {
    size_t bytes;
    double seconds;
};
Wire MessageWire(size_t payload) {
    const size_t packets = std::max<size_t>(1, (payload + kPacket - 1) / kPacket);
    const size_t bytes = payload + packets * 2 * kFrame;
    return {bytes, static_cast<double>(bytes) * 10 / kBaud + static_cast<double>(packets) * kTurnaroundUs / 1e6};
}

Traffic Count(const std::vector<devsim::JournalEntry>& journal) {
    Traffic t;
    std::string request;
    for (const devsim::JournalEntry& e : journal) {
        if (e.type == devsim::JournalEntry::Type::Event) continue;
        if (e.type == devsim::JournalEntry::Type::Request) {
            ++t.exchanges;
            request = e.code;
            ++t.codes[request].first;
        }
        const Wire w = MessageWire(e.code.size() + e.data.size());
        t.bytes += w.bytes;
        t.line += w.seconds;
        if (request != "RLR") t.neededLine += w.seconds;
        t.codes[request].second += w.bytes;
    }
    return t;
}

// ---- Programs

struct Run {
    double seconds = 0, user = 0, system = 0;
    int status = -1;
};

// Runs a program with extra environment, its output into log; waits.
Run Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.push_back(*e);
    for (const std::string& add : env) {
        const std::string key = add.substr(0, add.find('=') + 1);
        std::erase_if(envText, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
        envText.push_back(add);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Run run;
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = Seconds(start);
    run.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
    run.system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The calls of the given names in the summary of strace -c.
size_t StraceCalls(const std::string& file, const std::vector<std::string>& names) {
    std::ifstream in(file);
    size_t total = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // "% time seconds usecs/call calls [errors] syscall"
        if (w.size() < 5 || std::find(names.begin(), names.end(), w.back()) == names.end()) continue;
        total += std::strtoull(w[3].c_str(), nullptr, 10);
    }
    return total;
}

// ---- One road: a suite root, a device, runs of the manager

class Road {
public:
    Road(const std::string& work, size_t count, int baud) : work_(work), count_(count), baud_(baud) {}
    ~Road() {
        if (sim_) sim_->Stop();
    }

    // The installer asks the translators' hosts for their fields; on a
    // loaded machine one may not start in time, and the installation is
    // made again.
    bool Install() {
        fs::create_directories(work_ + "/root");
        Run r;
        for (int attempt = 0; attempt < 3 && r.status != 0; ++attempt)
            r = Spawn({bin_ + "/QuenSetup", "--unattended"}, {"QS_ROOT=" + work_ + "/root"}, work_ + "/setup.log");
        Check(r.status == 0, "the installation (" + work_ + "/setup.log)");
        return r.status == 0;
    }

    // The same device (its state is kept in a folder) on a line of
    // another speed.
    bool Repace(int baud) {
        if (baud == baud_) return true;
        sim_->Stop();
        baud_ = baud;
        sim_ = std::make_unique<devsim::Simulator>(Options());
        Check(sim_->Start(), "the simulator's start");
        return !failed;
    }

    bool StartDevice() {
        sim_ = std::make_unique<devsim::Simulator>(Options());
        sim_->Configure([&](devsim::Device& d) {
            d.MakeDefault(2);
            for (size_t i = 0; i < count_; ++i) {
                const std::string n = std::to_string(i);
                uint32_t id = 0;
                d.AddRecord(kContacts,
                            {{"NAME", Text("Contact " + n)},
                             {"TEL1", Text("03-1234-" + std::to_string(1000 + i % 9000))},
                             {"MAL1", Text("contact" + n + "@example.org")},
                             {"ADR1", Text(std::to_string(i % 97) + " Harbour Street, Minato")}},
                            &id);
                contacts_.push_back(id);
                const int day = static_cast<int>(i % 28) + 1, month = static_cast<int>(i / 28 % 12) + 1;
                d.AddRecord(kSchedule,
                            {{"TIME", Date(2025, month, day, 9 + static_cast<int>(i % 8), 0)},
                             {"TIM2", Date(2025, month, day, 10 + static_cast<int>(i % 8), 0)},
                             {"MEMO", Text("Meeting " + n + " in room " + std::to_string(i % 40))}},
                            &id);
                events_.push_back(id);
            }
        });
        Check(sim_->Start(), "the simulator's start");
        return !failed;
    }

    // One run of the manager, with the journal counted.
    Run Synchronise(Traffic& traffic, const std::string& tag, bool underStrace = false) {
        sim_->ClearJournal();
        std::vector<std::string> args = {bin_ + "/Sorvana98", "/S", "/AN", "TlvDask", "/PN", "MSOl", "/sel", "|1|2|3|",
                                         "/N"};
        if (underStrace) args.insert(args.begin(), {"strace", "-f", "-c", "-o", work_ + "/strace." + tag});
        const Run r = Spawn(args,
                            {"QS_ROOT=" + work_ + "/root", "QS_UI=headless", "QS_UI_ECHO=1",
                             "TXPRTCL_PORTS=COM4=" + sim_->PortName()},
                            work_ + "/sync." + tag + ".log");
        traffic = Count(sim_->Journal());
        Check(r.status == 0, "the " + tag + " run (" + work_ + "/sync." + tag + ".log)");
        return r;
    }

    // The owner edits 1% of the contacts and events on the device; the
    // bytes of reading each changed record once.
    size_t Edit() {
        size_t bytes = 0;
        sim_->Configure([&](devsim::Device& d) {
            for (const auto& [db, ids, tag] :
                 {std::tuple{kContacts, &contacts_, "RMRK"}, std::tuple{kSchedule, &events_, "MEMO"}}) {
                std::vector<uint32_t> edited;
                for (size_t i = 0; i < ids->size(); i += 100) {
                    if (d.EditRecord(db, (*ids)[i], tag, Text("changed on the device " + std::to_string(i))) == 0)
                        edited.push_back((*ids)[i]);
                }
                Check(edited.size() == (ids->size() + 99) / 100, "the edits on the device");
                devsim::Database data;
                d.ReadDatabase(db, data);
                for (const devsim::Record& r : data.records) {
                    if (std::find(edited.begin(), edited.end(), r.id) == edited.end()) continue;
                    size_t record = 2 + 2;
                    for (const auto& field : r.fields) record += 4 + field.size();
                    bytes += MessageWire(3 + 1 + 2 + 4).bytes + MessageWire(3 + record).bytes;
                }
            }
        });
        return bytes;
    }

private:
    devsim::Options Options() const {
        devsim::Options o;
        o.socketPath = work_ + "/line";
        o.stateFolder = work_ + "/device";
        o.baud = baud_;
        o.turnaroundUs = kTurnaroundUs;
        return o;
    }

    std::string bin_ = BinDir();
    std::string work_;
    size_t count_;
    int baud_;
    std::unique_ptr<devsim::Simulator> sim_;
    std::vector<uint32_t> contacts_, events_;
};

// ---- The table

struct Line {
    size_t count;
    bool paced;
    std::string run;
    Run time;
    Traffic traffic;
};
std::vector<Line> lines;

struct Target {
    std::string what;
    double value, floor, limit;
};
std::vector<Target> targets;

const Line* Find(size_t count, bool paced, const std::string& run) {
    for (const Line& l : lines)
        if (l.count == count && l.paced == paced && l.run == run) return &l;
    return nullptr;
}

// The quickest of the quiet runs.
const Line* Quiet(size_t count, bool paced) {
    const Line* best = nullptr;
    for (const Line& l : lines)
        if (l.count == count && l.paced == paced && l.run == "quiet" && (!best || l.time.seconds < best->time.seconds))
            best = &l;
    return best;
}

void Road1(const std::string& root, size_t count, bool paced, int quietRounds, bool strace, bool pairs) {
    const std::string work = root + "/" + std::to_string(count) + (paced ? "-paced" : "-unpaced");
    Road road(work, count, paced ? kBaud : 0);
    if (!road.Install() || !road.StartDevice()) return;
    auto add = [&](const std::string& run, const Run& r, const Traffic& t, bool onPacedLine) {
        lines.push_back({count, onPacedLine, run, r, t});
        const Line& l = lines.back();
        std::printf("%6zu %-8s %-11s %8.2f %7.2f %7.2f %9zu %10zu %8.2f", l.count, onPacedLine ? "115200" : "unpaced",
                    run.c_str(), r.seconds, r.user, r.system, t.exchanges, t.bytes, t.line);
        for (const auto& [code, n] : t.codes) std::printf(" %s %zu", code.c_str(), n.first);
        std::printf("\n");
        std::fflush(stdout);
    };
    Traffic t;
    Run r = road.Synchronise(t, "first");
    add("first", r, t, paced);
    for (int i = 0; i < quietRounds && !failed; ++i) {
        r = road.Synchronise(t, "quiet" + std::to_string(i));
        add("quiet", r, t, paced);
    }
    const size_t changed = road.Edit();
    r = road.Synchronise(t, "changed");
    add("1% changed", r, t, paced);
    if (const Line* quiet = Quiet(count, paced); quiet && !failed)
        targets.push_back({std::to_string(count) + (paced ? " paced" : "") + ": 1% bytes / (changed + quiet)",
                           static_cast<double>(t.bytes), static_cast<double>(changed + quiet->traffic.bytes), 3});
    if (pairs) {
        // What the line adds to a quiet run: quiet runs of this device on
        // an unpaced and a paced line in turn, so that both meet the same
        // load of the machine.
        double best[2] = {1e9, 1e9};
        double needed = 0;
        const int pairRounds = quietRounds > 1 ? quietRounds + 2 : 1;
        for (int i = 0; i < pairRounds && !failed; ++i) {
            for (const int baud : {0, kBaud}) {
                if (!road.Repace(baud)) return;
                r = road.Synchronise(t, "pair" + std::to_string(i) + "-" + std::to_string(baud));
                add("quiet pair", r, t, baud != 0);
                best[baud != 0] = std::min(best[baud != 0], r.seconds);
                if (baud) needed = t.neededLine;
            }
        }
        if (!failed)
            targets.push_back({std::to_string(count) + ": quiet, paced - unpaced / needed line", best[1] - best[0],
                               needed, 3});
    }
    if (strace && !paced && !failed) {
        // A second road of the same size, its first run under strace.
        Road traced(work + "-strace", count, 0);
        if (!traced.Install() || !traced.StartDevice()) return;
        r = traced.Synchronise(t, "first", true);
        const size_t calls =
            StraceCalls(work + "-strace/strace.first", {"link", "flock", "ftruncate", "mmap", "munmap"});
        std::printf("%6zu %-8s %-11s link, flock, ftruncate, mmap, munmap: %zu calls for %zu exchanges\n", count,
                    "unpaced", "strace", calls, t.exchanges);
        targets.push_back({std::to_string(count) + ": lock calls / exchange (first run)", static_cast<double>(calls),
                           static_cast<double>(t.exchanges), 1});
        // Then a quiet run under strace: nothing on the road sleeps.
        traced.Synchronise(t, "quiet", true);
        const size_t sleeps = StraceCalls(work + "-strace/strace.quiet", {"nanosleep", "clock_nanosleep"});
        std::printf("%6zu %-8s %-11s nanosleep, clock_nanosleep: %zu calls in a quiet run\n", count, "unpaced",
                    "strace", sleeps);
        targets.push_back({std::to_string(count) + ": sleeps / exchange (quiet run)", static_cast<double>(sleeps),
                           static_cast<double>(t.exchanges), 0});
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes = {1000, 5000};
    bool pacedToo = true, quick = false, keep = false;
    int quietRounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            sizes = {20};
            quick = true;
            pacedToo = false;
            quietRounds = 1;
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (char* p = argv[++i]; *p;) {
                sizes.push_back(std::strtoull(p, &p, 10));
                if (*p == ',') ++p;
            }
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--unpaced") {
            pacedToo = false;
        } else if (a == "--quiet-rounds" && i + 1 < argc) {
            quietRounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: qs-bench-road [--quick] [--sizes N,...] [--unpaced] [--quiet-rounds K] [--keep]\n");
            return 2;
        }
    }
    std::string root = (fs::temp_directory_path() / "qs-bench-road-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    // Counting system calls takes a road of its own per size: not in the quick run.
    const bool strace = !quick && HaveStrace();
    if (!quick && !strace) std::printf("(strace is not installed: the lock's system calls are not counted)\n");

    std::printf("%6s %-8s %-11s %8s %7s %7s %9s %10s %8s  requests\n", "N", "line", "run", "seconds", "user", "system",
                "exchanges", "bytes", "line s");
    for (size_t count : sizes) {
        for (bool paced : {false, true}) {
            if (paced && !pacedToo) continue;
            Road1(root, count, paced, quietRounds, strace, paced || !pacedToo);
            if (failed) break;
        }
        if (failed) break;
    }

    if (!failed) {
        const size_t small = sizes.front(), large = sizes.back();
        const Line* qs = Quiet(small, false);
        const Line* ql = Quiet(large, false);
        if (qs && ql && small != large) {
            const std::string what = std::to_string(large) + " vs " + std::to_string(small) + ": quiet ";
            targets.push_back({what + "exchanges", static_cast<double>(ql->traffic.exchanges),
                               static_cast<double>(qs->traffic.exchanges), 1.2});
            targets.push_back({what + "bytes", static_cast<double>(ql->traffic.bytes),
                               static_cast<double>(qs->traffic.bytes), 1.2});
        }
        for (size_t count : sizes) {
            if (const Line* quiet = Quiet(count, false)) {
                targets.push_back({std::to_string(count) + ": quiet run time / processor time", quiet->time.seconds,
                                   quiet->time.user + quiet->time.system, 1.5});
                std::printf("%6zu unpaced quiet runs, time / processor time:", count);
                for (const Line& l : lines) {
                    if (l.count == count && !l.paced && (l.run == "quiet" || l.run == "quiet pair"))
                        std::printf(" %.2f", l.time.seconds / std::max(1e-6, l.time.user + l.time.system));
                }
                std::printf("\n");
            }
            if (const Line* first = Find(count, false, "first"))
                targets.push_back({std::to_string(count) + ": first run system / user", first->time.system,
                                   first->time.user, 1});
        }
    }

    std::printf("\n%-46s %12s %12s %8s %8s\n", "target", "value", "floor", "ratio", "limit");
    for (const Target& t : targets) {
        const double ratio = t.floor > 0 ? t.value / t.floor : INFINITY;
        std::printf("%-46s %12.3f %12.3f %8.3f <=%-6.2f %s\n", t.what.c_str(), t.value, t.floor, ratio, t.limit,
                    ratio <= t.limit ? "met" : "NOT MET");
    }
    std::error_code ec;
    if (!failed && !keep) fs::remove_all(root, ec);
    else std::fprintf(stderr, "road: the runs' files are kept in %s\n", root.c_str());
    return failed ? 1 : 0;
}
