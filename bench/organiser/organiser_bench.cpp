// Two folders of the PC organiser paired through the engine: A holds N
// vCards, B starts empty. Four two-way synchronisations, each in its own
// InitQuenSyncEnv/UninitQuenSyncEnv bracket as the sync server drives
// them: the first run (every card written into B), a second run with
// nothing changed, a run after 1% of A's cards were edited by another
// program, and one more run with nothing changed. The quiet run is held to
// a share of the first run measured in the same process.
//
// With --other, each round also times the same job by another synchronisation
// tool, run as a command: bench/organiser/compare drives it for the
// open-source tool it compares with. The command is called as
//   <command> setup <A> <B> <state>  (not timed)
//   <command> sync <state>           (timed; A and B as setup named them)
// and the table sets its times beside the organiser's.
//
// qs-bench-organiser [--dir <folder>] [--keep] [--best N] [--again N] [--phases] [--flush] [--other <command>]
//                    [size...]
// (default size 10000). --best N makes the whole sequence N times, each in
// fresh folders, and takes the ratios from the quickest run of each kind: a
// busy machine slows single runs unevenly. --again N makes the last run N
// more times (for profiling). --phases prints the time of each of a run's
// engine calls below it. --flush writes every file's data to the disk
// before each run (not timed), as it is after a pause of a minute: the
// other tool's runs make that pause when they are compared.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine_pair.h"
#include "plat/paths.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::Seconds;

// The two folders as the applications' selections.
std::function<bool(int, int)> Folders(const std::string& a, const std::string& b) {
    return [folderA = plat::WindowsPath(a), folderB = plat::WindowsPath(b)](int appA, int appB) {
        CRAppTupleDB* tuples = nullptr;
        GetAppTupleDB(tuples);
        return tuples->AddAppTuple(appA, appB) == RRET_SUCCESS && tuples->SetIndex("SrcAppId_DstAppId") == 0 &&
               tuples->Seek(2, appA, appB) == 0 && tuples->Edit() == 0 &&
               tuples->SetSrcSelection(folderA.c_str()) == 0 && tuples->SetSrcSyncSelection(folderA.c_str()) == 0 &&
               tuples->SetDstSelection(folderB.c_str()) == 0 && tuples->SetDstSyncSelection(folderB.c_str()) == 0 &&
               tuples->Update() == 0;
    };
}

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string Number(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", i);
    return text;
}

// A card as an address book exports it: name, company, phones, e-mail,
// address, note.
std::string Card(int i, const std::string& mobile) {
    const std::string n = Number(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-" + n + "\r\nFN:Person " + n + "\r\nN:" + n +
           ";Person;;;\r\nORG:Company " + std::to_string(i % 97) + ";Sales\r\nTITLE:Engineer\r\n"
           "TEL;TYPE=WORK,VOICE:+1 555 01" + n + "\r\nTEL;TYPE=CELL:" + mobile + "\r\n"
           "EMAIL;TYPE=INTERNET:person" + n + "@example.com\r\n"
           "ADR;TYPE=HOME:;;" + std::to_string(i) + " Main Street;Springfield;;" + n + ";Country\r\n"
           "NOTE:Card " + std::to_string(i) + " of the benchmark\r\nEND:VCARD\r\n";
}

std::string Mobile(int i, int round) { return "+1 555 02" + Number(i) + (round ? " r" + std::to_string(round) : ""); }

void WriteCards(const fs::path& folder, int size) {
    fs::create_directories(folder);
    for (int i = 0; i < size; ++i) Write(folder / ("Person " + Number(i) + ".vcf"), Card(i, Mobile(i, 0)));
}

// Another program edits every 100th card in place.
std::vector<int> EditCards(const fs::path& folder, int size, int round) {
    std::vector<int> edited;
    for (int i = 0; i < size; i += 100) {
        Write(folder / ("Person " + Number(i) + ".vcf"), Card(i, Mobile(i, round)));
        edited.push_back(i);
    }
    return edited;
}

// The cards in a folder: the organiser's "*.vcf" files; any file of the
// other tool's folder (it names them by number).
size_t CountCards(const fs::path& folder, bool anyName = false) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec))
        if (item.is_regular_file() && (anyName || item.path().extension() == ".vcf")) ++n;
    return n;
}

// The other tool's command, with its arguments; true when it ended with 0.
// Spawned without copying this process's pages: after a fork every page of
// the engine's heap would fault on its next write, which made the next
// organiser run several times slower than one that follows without it.
bool Command(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The page faults of this process so far: each is a page the run took
// anew (a costly event on some machines).
long Faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

const char* const kRuns[] = {"first run", "second run", "1% changed", "nothing changed"};
constexpr int kKinds = 4;

struct Times {
    double run[kKinds] = {0, 0, 0, 0};
};

// The quickest of each kind over the rounds.
Times Quickest(const std::vector<Times>& rounds) {
    Times best = rounds.front();
    for (const Times& t : rounds)
        for (int k = 0; k < kKinds; ++k) best.run[k] = std::min(best.run[k], t.run[k]);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base, other;
    bool keep = false, phases = false, flush = false;
    int best = 1, again = 0;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            base = argv[++i];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--best") == 0 && i + 1 < argc) {
            best = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--again") == 0 && i + 1 < argc) {
            again = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--phases") == 0) {
            phases = true;
        } else if (std::strcmp(argv[i], "--flush") == 0) {
            flush = true;
        } else if (std::strcmp(argv[i], "--other") == 0 && i + 1 < argc) {
            other = argv[++i];
        } else if (std::atoi(argv[i]) > 0) {
            sizes.push_back(std::atoi(argv[i]));
        } else {
            std::fprintf(stderr, "usage: qs-bench-organiser [--dir <folder>] [--keep] [--best N] [--again N] [--phases]"
                                 " [--flush] [--other <command>] [size...]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {10000};
    const std::string root = bench::MakeRoot(base, "qs-bench-organiser");
    if (root.empty()) return 1;
    const std::string bin = bench::SelfDir();

    std::printf("PC organiser folders paired through the engine; folders under %s\n", root.c_str());
    std::printf("%8s %6s  %-16s %12s %9s%s\n", "cards", "round", "run", "organiser ms", "(cpu ms)",
                other.empty() ? "" : "     other ms");
    bool allOk = true;
    std::map<int, std::vector<Times>> ours, theirs;
    for (int size : sizes)
        for (int pass = 0; pass < best; ++pass) {
            const fs::path folder = root + "/n" + std::to_string(size) + "-" + std::to_string(pass);
            const fs::path a = folder / "A", b = folder / "B";
            WriteCards(a, size);
            fs::create_directories(b);
            bench::EnginePair pair(folder.string(), bin);
            if (!pair.Setup("MSOl", "PCOrganiser.dll", 1, 1, Folders(a.string(), b.string()))) return 1;

            const fs::path oa = folder / "otherA", ob = folder / "otherB";
            if (!other.empty()) {
                WriteCards(oa, size);
                fs::create_directories(ob);
                if (!Command({other, "setup", oa.string(), ob.string(), (folder / "other").string()})) {
                    std::fprintf(stderr, "%s setup failed\n", other.c_str());
                    return 1;
                }
            }
            Times mine, others;
            for (int k = 0; k < kKinds; ++k) {
                std::vector<int> edited;
                if (k == 2) {
                    edited = EditCards(a, size, pass + 1);
                    if (!other.empty()) EditCards(oa, size, pass + 1);
                }
                if (flush) {
                    sync();
                    usleep(500000);  // the disk done with it
                }
                Clock::time_point start = Clock::now();
                const double cpu = CpuSeconds();
                const long faults = Faults();
                std::vector<double> laps;
                const bool ok = pair.Sync(phases ? &laps : nullptr);
                mine.run[k] = Seconds(start);
                const double cpuUsed = CpuSeconds() - cpu;
                const long faulted = Faults() - faults;
                allOk = allOk && ok;
                if (!other.empty()) {
                    start = Clock::now();
                    if (!Command({other, "sync", (folder / "other").string()})) {
                        std::fprintf(stderr, "%s sync failed\n", other.c_str());
                        allOk = false;
                    }
                    others.run[k] = Seconds(start);
                }
                // What crossed: every card, and each edit.
                if (k == 0 && CountCards(b) != static_cast<size_t>(size)) {
                    std::fprintf(stderr, "the first run left B with %zu cards of %d\n", CountCards(b), size);
                    allOk = false;
                }
                if (!other.empty() && k == 0 && CountCards(ob, true) != static_cast<size_t>(size)) {
                    std::fprintf(stderr, "the other tool's first run left %zu cards of %d\n", CountCards(ob, true), size);
                    allOk = false;
                }
                for (int i : edited)
                    if (Read(b / ("Person " + Number(i) + ".vcf")).find(Mobile(i, pass + 1)) == std::string::npos) {
                        std::fprintf(stderr, "the edit of card %d did not cross\n", i);
                        allOk = false;
                        break;
                    }
                std::printf("%8d %6d  %-16s %12.1f %9.1f", size, pass + 1, kRuns[k], mine.run[k] * 1000, cpuUsed * 1000);
                if (!other.empty()) std::printf(" %12.1f", others.run[k] * 1000);
                std::printf("\n");
                if (laps.size() == 5)
                    std::printf("          init %.1f, status %.1f, convert %.1f, update %.1f, uninit %.1f ms;"
                                " %ld page faults\n",
                                laps[0], laps[1], laps[2], laps[3], laps[4], faulted);
                std::fflush(stdout);
            }
            for (int i = 0; i < again; ++i) {
                const Clock::time_point start = Clock::now();
                const double cpu = CpuSeconds();
                allOk = pair.Sync() && allOk;
                std::printf("%8d %6d  %-16s %12.1f %9.1f\n", size, pass + 1, kRuns[kKinds - 1], Seconds(start) * 1000,
                            (CpuSeconds() - cpu) * 1000);
            }
            ours[size].push_back(mine);
            if (!other.empty()) theirs[size].push_back(others);
            if (!keep) fs::remove_all(folder);
        }

    bool met = true;
    std::printf(best > 1 ? "\nThe quickest of %d rounds (targets in brackets)\n" : "\nRatios (targets in brackets)\n",
                best);
    for (int size : sizes) {
        const Times q = Quickest(ours[size]);
        const double quiet = q.run[3] / q.run[0];
        const bool quietMet = quiet <= 0.05;
        met = met && quietMet;
        std::printf("%8d  nothing changed %.1f ms = %.2f%% of the first run's %.1f ms [<= 5%%] %s\n", size,
                    q.run[3] * 1000, 100 * quiet, q.run[0] * 1000, quietMet ? "met" : "NOT MET");
        std::printf("%8d  1%% changed %.1f ms = %.2f%% of the first run; second run %.1f ms\n", size, q.run[2] * 1000,
                    100 * q.run[2] / q.run[0], q.run[1] * 1000);
        if (other.empty()) continue;
        const Times t = Quickest(theirs[size]);
        for (int k : {0, 2, 3}) {
            const double ratio = t.run[k] / q.run[k];
            const bool ok = ratio >= 10;
            met = met && ok;
            std::printf("%8d  %-16s other %.1f ms / organiser %.1f ms = %.1f x [>= 10] %s\n", size, kRuns[k],
                        t.run[k] * 1000, q.run[k] * 1000, ratio, ok ? "met" : "NOT MET");
        }
    }
    if (!keep) fs::remove_all(root);
    (void)met;  // the compare script reads NOT MET; a run that went wrong fails
    return allOk ? 0 : 1;
}
