// The synchronisation engine over the test translator, timed beside a
// floor measured in the same process: the same number of SyncStatus rows
// inserted in one transaction into a table that already exists.
//
// For each size it makes a data folder on disk, a pair of test
// applications (A holding the records, B empty) and runs four two-way
// synchronisations, each in its own InitQuenSyncEnv/UninitQuenSyncEnv
// bracket as the sync server drives them: the first run, a second run with
// nothing changed, a run after 1% of A's records were edited, and one more
// run with nothing changed. Each run's time and the engine's peak memory
// (the peak resident size during the run less what the process holds
// before and after it, so that the test translator's stores do not count)
// are printed with the ratios the engine is held to.
//
// qs-bench-engine [--dir <folder>] [--keep] [--first] [--best N] [--again N] [--changed-again N] [--phases]
//                 [size...]
// (default sizes 1000 10000 100000). --best N makes the whole sequence of
// each size N times, each in fresh folders, and takes the ratios from the
// quickest of each kind of run (and of the floor): a busy machine slows
// single runs unevenly. --first makes only the first run of each size;
// --again N makes the last run N more times, --changed-again N the run
// after changes (with new changes each time); --phases prints each run's
// time per engine call (all for profiling).

#include <malloc.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine_pair.h"
#include "fakestore/fakestore.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::CpuSeconds;
using bench::Seconds;
using bench::SelfDir;

// Resident sizes from /proc/self/status, in bytes ("VmRSS", "VmHWM").
long long StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::atoll(line.c_str() + length + 1) * 1024;
    return 0;
}

// Starts a new peak: the kernel forgets the high-water mark.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

long long Resident() {
    malloc_trim(0);
    return StatusBytes("VmRSS");
}

struct Measure {
    double seconds = 0;
    double cpu = 0;   // user and system time of the process
    long long engineBytes = -1;   // peak during the run beyond the process's own
    double peakMB = 0;
};

Measure Run(const std::function<bool()>& body, bool& ok) {
    Measure m;
    const long long before = Resident();
    const bool peak = ResetPeak();
    const Clock::time_point start = Clock::now();
    const double cpu = CpuSeconds();
    ok = body();
    m.seconds = Seconds(start);
    m.cpu = CpuSeconds() - cpu;
    const long long high = StatusBytes("VmHWM");
    const long long after = Resident();
    m.peakMB = high / 1048576.0;
    if (peak) m.engineBytes = high - std::max(before, after);
    return m;
}

// The floor: rows shaped like SyncStatus rows inserted in one transaction
// into a table, with its indexes, that already exists in its file (the
// file's making is not timed).
double Floor(const std::string& path, int rows) {
    fs::remove(path);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    const char* schema =
        "CREATE TABLE rows(SrcAppId INTEGER NOT NULL DEFAULT 0, DstAppId INTEGER NOT NULL DEFAULT 0,"
        " SrcRecId TEXT NOT NULL DEFAULT '', DstRecId TEXT NOT NULL DEFAULT '',"
        " SrcRecStatus INTEGER NOT NULL DEFAULT 0, DstRecStatus INTEGER NOT NULL DEFAULT 0,"
        " SrcRecModInfo TEXT NOT NULL DEFAULT '', DstRecModInfo TEXT NOT NULL DEFAULT '');"
        "CREATE INDEX ix_0 ON rows(SrcAppId, SrcRecId); CREATE INDEX ix_1 ON rows(DstAppId, DstRecId);"
        "CREATE INDEX ix_2 ON rows(SrcAppId, SrcRecStatus); CREATE INDEX ix_3 ON rows(DstAppId, DstRecStatus);"
        "CREATE INDEX ix_4 ON rows(SrcAppId, DstAppId);";
    ok = ok && sqlite3_exec(db, schema, nullptr, nullptr, nullptr) == SQLITE_OK;
    const Clock::time_point start = Clock::now();
    ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(1, 2, ?, ?, 1, 1, 'v1', 'v1')", -1, &insert,
                                  nullptr) == SQLITE_OK;
    for (int i = 1; ok && i <= rows; ++i) {
        const std::string src = "A" + std::to_string(i), dst = "B" + std::to_string(i);
        sqlite3_bind_text(insert, 1, src.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, dst.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double seconds = Seconds(start);
    sqlite3_close(db);
    if (!ok) std::fprintf(stderr, "floor: SQLite failed\n");
    return seconds;
}

std::vector<fakestore::Field> Fields(const char* name, const char* phone, const char* birthday) {
    return {{name, "Name", RFT_STRING, 0, 1}, {phone, "Phone", RFT_STRING, 0, 2}, {birthday, "Birthday", RFT_DATE, 0, 3}};
}

struct Row {
    int records;
    const char* run;
    Measure measure;
    double floor;
};

}  // namespace

int main(int argc, char** argv) {
    std::string base;
    bool keep = false, firstOnly = false, phases = false;
    int again = 0, changedAgain = 0, best = 1;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            base = argv[++i];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--phases") == 0) {
            phases = true;
        } else if (std::strcmp(argv[i], "--first") == 0) {
            firstOnly = true;
        } else if (std::strcmp(argv[i], "--changed-again") == 0 && i + 1 < argc) {
            changedAgain = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--best") == 0 && i + 1 < argc) {
            best = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--again") == 0 && i + 1 < argc) {
            again = std::atoi(argv[++i]);
        } else if (std::atoi(argv[i]) > 0) {
            sizes.push_back(std::atoi(argv[i]));
        } else {
            std::fprintf(stderr,
                         "usage: qs-bench-engine [--dir <folder>] [--keep] [--first] [--best N] [--again N] [--changed-again N]"
                         " [--phases]"
                         " [size...]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {1000, 10000, 100000};
    const std::string root = bench::MakeRoot(base, "qs-bench");
    if (root.empty()) return 1;
    const std::string bin = SelfDir();

    std::printf("Engine over the test translator; data folders under %s\n", root.c_str());
    std::printf("%8s  %-16s %10s %10s %10s %8s %9s %12s\n", "records", "run", "time ms", "cpu ms", "floor ms",
                "x floor", "peak MB", "engine B/rec");
    std::vector<Row> rows;
    bool allOk = true;
    for (int size : sizes)
    for (int pass = 0; pass < best; ++pass) {
        const std::string folder = root + "/n" + std::to_string(size) + (pass ? "-" + std::to_string(pass) : "");
        fs::create_directories(folder);
        const double floor = Floor(folder + "/floor.db", size);

        fakestore::Reset();
        fakestore::SetCallLog(false);
        fakestore::Store& a = fakestore::GetStore("A");
        fakestore::Store& b = fakestore::GetStore("B");
        a.fields = Fields("Name", "Phone", "Birthday");
        b.fields = Fields("FullName", "Tel", "BDay");
        a.idPrefix = "A";
        b.idPrefix = "B";
        for (int i = 0; i < size; ++i)
            a.Add({{"Name", fakestore::Value::Text("Person " + std::to_string(i))},
                   {"Phone", fakestore::Value::Text("+81 3 " + std::to_string(1000000 + i))},
                   {"Birthday", fakestore::Value::Real(RFT_DATE, 20000 + i % 20000)}});

        bench::EnginePair pair(folder, bin);
        if (!pair.Setup("Fake", "FakeTrans.dll", 1, 2)) return 1;
        const auto run = [&](const char* name, const std::function<void()>& before) {
            if (before) before();
            bool ok = false;
            std::vector<double> laps;
            Measure m = Run([&] { return pair.Sync(phases ? &laps : nullptr); }, ok);
            allOk = allOk && ok;
            rows.push_back({size, name, m, floor});
            std::printf("%8d  %-16s %10.1f %10.1f %10.1f %8.2f %9.1f %12s\n", size, name, m.seconds * 1000,
                        m.cpu * 1000, floor * 1000,
                        m.seconds / floor, m.peakMB,
                        m.engineBytes < 0 ? "-" : std::to_string(m.engineBytes / size).c_str());
            if (laps.size() == 5)
                std::printf("          init %.1f, status %.1f, convert %.1f, update %.1f, uninit %.1f ms\n", laps[0],
                            laps[1], laps[2], laps[3], laps[4]);
            std::fflush(stdout);
        };
        run("first run", nullptr);
        if (b.records.size() != static_cast<size_t>(size)) {
            std::fprintf(stderr, "the first run left B with %zu records of %d\n", b.records.size(), size);
            allOk = false;
        }
        if (firstOnly) continue;
        run("second run", nullptr);
        int round = 0;
        const auto change = [&] {
            int n = 0;
            ++round;
            for (auto& [id, record] : a.records)
                if (n++ % 100 == 0)
                    a.Edit(id, "Phone", fakestore::Value::Text("changed " + std::to_string(round) + "/" +
                                                               std::to_string(n)));
        };
        run("1% changed", change);
        for (int i = 0; i < changedAgain; ++i) run("1% changed", change);
        run("nothing changed", nullptr);
        for (int i = 0; i < again; ++i) run("nothing changed", nullptr);
        fakestore::Reset();
    }

    // The quickest run of the kind, beside the lowest floor of the size.
    std::deque<Row> quickest;
    const auto find = [&](int size, const char* name) -> const Row* {
        Row found{};
        double floor = 0;
        for (const Row& row : rows) {
            if (row.records != size) continue;
            if (floor == 0 || row.floor < floor) floor = row.floor;
            if (std::strcmp(row.run, name) == 0 && (!found.run || row.measure.seconds < found.measure.seconds))
                found = row;
        }
        if (!found.run) return nullptr;
        found.floor = floor;
        quickest.push_back(found);
        return &quickest.back();
    };
    std::printf(best > 1 ? "\nRatios of the quickest of %d rounds (targets in brackets)\n" : "\nRatios (targets in brackets)\n",
                best);
    for (int size : sizes) {
        const Row* first = find(size, "first run");
        const Row* changed = find(size, "1% changed");
        const Row* nothing = find(size, "nothing changed");
        if (!first || !changed || !nothing) continue;
        const auto met = [](bool ok) { return ok ? "met" : "NOT MET"; };
        const double floorRatio = first->measure.seconds / first->floor;
        const double changedShare = 100 * changed->measure.seconds / first->measure.seconds;
        const double nothingShare = 100 * nothing->measure.seconds / first->measure.seconds;
        std::printf("%8d  first run %.1f x floor [<= 10 from 10000]%s; 1%% changed %.1f%% of first [<= 4%%] %s;"
                    " nothing changed %.1f%% of first [<= 2%%] %s\n",
                    size, floorRatio, size >= 10000 ? (floorRatio <= 10 ? " met" : " NOT MET") : "", changedShare,
                    met(changedShare <= 4), nothingShare, met(nothingShare <= 2));
        // Processor time (the least of the kind) is less moved by a busy
        // machine than wall time.
        const auto leastCpu = [&](const char* name) {
            double least = 0;
            for (const Row& row : rows)
                if (row.records == size && std::strcmp(row.run, name) == 0 && (least == 0 || row.measure.cpu < least))
                    least = row.measure.cpu;
            return least;
        };
        std::printf("          processor time: 1%% changed %.1f%% of first, nothing changed %.1f%% of first\n",
                    100 * leastCpu("1% changed") / leastCpu("first run"),
                    100 * leastCpu("nothing changed") / leastCpu("first run"));
    }
    for (size_t i = 1; i < sizes.size(); ++i) {
        const Row* small = find(sizes[i - 1], "first run");
        const Row* large = find(sizes[i], "first run");
        if (small && large)
            std::printf("growth    first run %d / %d records: %.1f x for %.0f x the records [<= 12 for 10 x]\n",
                        sizes[i], sizes[i - 1], large->measure.seconds / small->measure.seconds,
                        static_cast<double>(sizes[i]) / sizes[i - 1]);
    }
    long long worst = -1;
    int worstSize = 0;
    for (const Row& row : rows)
        if (row.records == sizes.back() && row.measure.engineBytes / row.records > worst) {
            worst = row.measure.engineBytes / row.records;
            worstSize = row.records;
        }
    if (worst >= 0)
        std::printf("memory    engine's peak share at %d records: %lld bytes a record [<= 1024]\n", worstSize, worst);

    if (!keep) fs::remove_all(root);
    return allOk ? 0 : 1;
}
