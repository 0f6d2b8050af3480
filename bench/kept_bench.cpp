// The device data translator's notes of the PC's own values, as a first
// synchronisation writes them: one note for each of N records, each
// written to the notes' file at once, beside the floor: the same line
// appended to a file plainly (open, write, close), in the same run. Every
// figure is the quickest of a few rounds.
//
// Target: a note costs at most 2 times its floor, and a note among 10,000
// at most 2 times a note among 1,000 (no note rewrites the others).
//
// qs-bench-kept [--quick]   (--quick: 100 and 1,000 notes, one round)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "qsutil/settings.h"
#include "vtrans/kept.h"
#include "win/files.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds for n notes written through the notes of a fresh database.
double Notes(int n, win::DWORD db, const fs::path& folder) {
    char name[16];
    std::snprintf(name, sizeof name, "KEPT%02X.TXT", static_cast<unsigned>(db));
    fs::remove(folder / "VTRANS" / name);
    CVKeptValues kept;
    kept.Load(db);
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= n; ++i)
        if (!kept.Set(std::to_string(i), "ALON", {"0", RFT_BOOL, 1})) return -1;
    return Since(start);
}

// Seconds for the same lines appended plainly.
double Floor(int n, const fs::path& file) {
    fs::remove(file);
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= n; ++i) {
        FILE* f = std::fopen(file.c_str(), "ab");
        if (!f) return -1;
        std::fprintf(f, "%d\tALON\t0\t3\t1\r\n", i);
        std::fclose(f);
    }
    return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int small = quick ? 100 : 1000, large = quick ? 1000 : 10000, rounds = quick ? 1 : 5;
    char made[] = "/tmp/qs-bench-kept-XXXXXX";
    if (!mkdtemp(made)) return 2;
    const fs::path folder = made;
    if (SetDataPath(folder.c_str()) != RRET_SUCCESS) return 2;
    fs::create_directories(folder / "VTRANS");
    double best[2] = {1e9, 1e9}, floor[2] = {1e9, 1e9};
    const int sizes[2] = {small, large};
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 2; ++k) {
            const double notes = Notes(sizes[k], 0x40 + static_cast<win::DWORD>(k), folder);
            const double plain = Floor(sizes[k], folder / "floor.txt");
            if (notes < 0 || plain < 0) return 2;
            best[k] = std::min(best[k], notes);
            floor[k] = std::min(floor[k], plain);
        }
    std::printf("Notes of the PC's own values, written one by one; folder %s\n", made);
    std::printf("%8s %12s %12s %8s\n", "notes", "us a note", "floor us", "x floor");
    double perNote[2];
    bool met = true;
    for (int k = 0; k < 2; ++k) {
        perNote[k] = best[k] / sizes[k] * 1e6;
        const double ratio = best[k] / floor[k];
        std::printf("%8d %12.1f %12.1f %8.2f [<= 2] %s\n", sizes[k], perNote[k], floor[k] / sizes[k] * 1e6, ratio,
                    ratio <= 2 ? "met" : "NOT MET");
        met = met && ratio <= 2;
    }
    const double growth = perNote[1] / perNote[0];
    std::printf("a note among %d / among %d: %.2f [<= 2] %s\n", large, small, growth, growth <= 2 ? "met" : "NOT MET");
    met = met && growth <= 2;
    ClearDataPath();
    fs::remove_all(folder);
    return quick || met ? 0 : 1;
}
