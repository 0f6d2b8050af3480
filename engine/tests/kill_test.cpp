// Runs killed at any moment (SIGKILL), with the applications' stores in
// files: the next plain run ends where a run that was never killed ends.
//
// A killed process leaves only its files behind: the tables (with their
// logs) and the stores. Two moments that leave the same files end alike,
// so the run that never breaks keeps a copy of its files at the first
// moment of each state they pass through (a moment is a translator call,
// or a store's change just saved) and before each commit of a table that
// follows another commit with no moment between them; the next run starts
// from each copy in turn. One moment of each sweep is reached by a real
// kill as well, in a child process that runs while the copies are tried.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "support/recovery_test.h"

using namespace qssync_test;

// Hundreds of engine runs go through a few processes at once: the
// sanitizer keeps a smaller quarantine of freed memory, fills no new
// blocks and records shorter allocation stacks, or most of the test's time
// goes to the memory those cost (ASAN_OPTIONS still decides).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QS_KILL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QS_KILL_TEST_ASAN)
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:max_malloc_fill_size=0:malloc_context_size=8";
}
#endif

namespace {

namespace fs = std::filesystem;

// ---- The tables' commits, counted under SQLite: a commit is stored once
// the header of its last frame (the one that carries the database's size)
// is written to the table's log. With a kill point set, the process kills
// itself before the header of that commit is written, so the commits
// before it are stored and it is not.
namespace commits {

sqlite3_vfs* g_real = nullptr;
int g_count = 0;
int g_killBefore = 0;
std::function<void(int commit)> g_onCommit;   // runs before each commit is written

struct File {
    sqlite3_file base;
    bool log;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Of(file)->Real(); }

constexpr int kFrameHeader = 24;
constexpr int kLogHeader = 32;

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (Of(file)->log && amount == kFrameHeader && offset >= kLogHeader &&
        (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0) {
        if (++g_count == g_killBefore) raise(SIGKILL);
        if (g_onCommit) g_onCommit(g_count);
    }
    return Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
}

const sqlite3_io_methods kMethods = {
    2,
    [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); },
    [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), d, n, o); },
    Write,
    [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); },
    [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); },
    [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); },
    [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); },
    [](sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); },
    [](sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); },
    [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
    [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags); },
    [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); },
    [](sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); },
    nullptr,
    nullptr,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    Of(file)->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = g_real->xOpen(g_real, name, Real(file), flags, outFlags);
    Of(file)->base.pMethods = Real(file)->pMethods ? &kMethods : nullptr;
    return rc;
}

// Every table of this program is opened through the counter.
bool Install() {
    static sqlite3_vfs counter;
    g_real = sqlite3_vfs_find(nullptr);
    counter = *g_real;
    counter.zName = "qssync-commit-counter";
    counter.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    counter.xOpen = Open;
    return sqlite3_vfs_register(&counter, 1) == SQLITE_OK;
}
const bool g_installed = Install();

// Counting starts again (and, with a kill point, ends the process there).
void Start(int killBefore = 0) {
    g_count = 0;
    g_killBefore = killBefore;
}

}  // namespace commits

// What a killed process leaves in a folder: every file (the logs' shared
// index files aside, which the next opening makes again from the logs), by
// its path under the folder.
void ListFiles(const std::string& folder, const std::string& under, std::vector<std::string>& paths) {
    DIR* dir = opendir((folder + under).c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name.ends_with("-shm")) continue;
        if (entry->d_type == DT_DIR)
            ListFiles(folder, under + "/" + name, paths);
        else
            paths.push_back(under + "/" + name);
    }
    closedir(dir);
}
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> paths;
    ListFiles(folder, "", paths);
    std::sort(paths.begin(), paths.end());
    return paths;
}
std::string ReadFile(const std::string& path) {
    std::string bytes;
    char buffer[1 << 16];
    const int fd = open(path.c_str(), O_RDONLY);
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    return bytes;
}

// The folders' files, each (by its whole path) with a hash of its bytes.
using Hashes = std::map<std::string, size_t>;
Hashes HashFiles(const std::vector<std::string>& folders) {
    Hashes hashes;
    for (const std::string& folder : folders)
        for (const std::string& path : Files(folder))
            hashes[folder + path] = std::hash<std::string>()(ReadFile(folder + path));
    return hashes;
}
// The names and bytes of the files, as one number.
size_t Fingerprint(const Hashes& hashes) {
    size_t hash = 0;
    for (const auto& [path, bytes] : hashes) hash = (hash * 1000003u ^ std::hash<std::string>()(path)) * 1000003u ^ bytes;
    return hash;
}
// The one file whose bytes differ between the two (a file that came or
// went counts), or "" when that is not one file.
std::string OnlyChange(const Hashes& before, const Hashes& after) {
    std::string changed;
    int count = 0;
    const auto differs = [&](const Hashes& one, const Hashes& other) {
        for (const auto& [path, hash] : one) {
            const auto found = other.find(path);
            if ((found == other.end() || found->second != hash) && path != changed) {
                changed = path;
                ++count;
            }
        }
    };
    differs(before, after);
    differs(after, before);
    return count == 1 ? changed : "";
}

// Copies the folder's files into another; the path (under the folder) of
// the first file whose bytes hold one of the names, or "".
std::string CopyFiles(const std::string& from, const std::string& to, const std::vector<std::string>& names) {
    std::string named;
    for (const std::string& path : Files(from)) {
        const std::string bytes = ReadFile(from + path);
        for (const std::string& name : names)
            if (named.empty() && bytes.find(name) != std::string::npos) named = path;
        fs::create_directories(fs::path(to + path).parent_path());
        std::ofstream(to + path, std::ios::binary) << bytes;
    }
    return named;
}

bool EveryPoint() {
    const char* every = std::getenv("QS_EVERY_KILL_POINT");
    return every && *every == '1';
}

class KillRuns : public RecoveryTest {
public:
    void TestBody() override {}
    void Begin() { SetUp(); }
    void End() { TearDown(); }

    // The sweeps, each run in a worker process (see Workers below).

    // The run of the users' changes is broken at every moment that leaves
    // its files in another state (any call of a translator, or right after
    // a store saved a change) and between two commits of tables. The stores
    // live in files, as a real application's data would.
    void KilledRunIsFinishedByTheNextRun(const Kind& kind) {
        MakeBase(kind);
        KillEverywhere([&] { Change(); });
    }

    // The first run of a new pair, broken anywhere: the next run (full
    // again) pairs what was copied and copies the rest.
    void KilledFirstRunOfANewPairIsFinishedByTheNextRun(const Kind& param) {
        const auto seed = [&] {
            A().Add(PersonA("Smith", "1"));
            A().Add(PersonA("Jones", "2"));
            B().Add(PersonB("Brown", "3"));
            B().Add(PersonB("Jones", "2"));
        };
        kind = param;
        // The stores' knobs, and a fresh pair with its applications known
        // to the engine.
        const auto knobs = [&] {
            fakestore::Reset();
            A().properties = kind.flagsA;
            B().properties = kind.flagsB;
            B().forgetsToldChanges = kind.forgetsTold;
        };
        const auto fresh = [&] {
            knobs();
            B().fields = FieldsB();
            folders = Folders{};
            a = b = 0;
            Start(1, kind.flagsB);
            Finish();
        };
        fresh();
        Outcome clean;
        const Watched watched = Watch(seed, [&] {
            const RunResult run = Run();
            EXPECT_EQ(run.update, RRET_SUCCESS);
            clean = Now();
        });
        EXPECT_EQ(clean.a.size(), 3u);
        if (Failed()) return;
        FinishFromEveryState(watched, std::string(kind.name) + ": first run", knobs, fresh, seed, clean);
    }

    // A translator that forgets the changes it told (as a device clears its
    // change flags once they were read) is killed right after forgetting
    // them: the rows of those changes were stored first, so the next run
    // carries them as the unbroken run did.
    void KilledRightAfterTheChangesWereToldIsFinishedByTheNextRun() {
        MakeBase(kForgetting);
        const Outcome clean = Clean();
        const int forgot = fakestore::ForgotAt();
        ASSERT_GT(forgot, 0);
        Restore();
        RunKilledAt(forgot, [&] { Change(); });
        if (Failed()) return;
        ExpectRecovered(clean);
    }

    // A deletion wins over a change, each way: P1 deleted in A and changed
    // in B, P2 changed in A and deleted in B, and the host lets the
    // deletion win. Wherever the run breaks, the next one ends with both
    // records gone and no row left for them.
    void KilledRunWhereTheDeletionWinsIsFinishedByTheNextRun(const Kind& kind) {
        MakeBase(kind);
        decide = [] {
            CRConflictDB* table = nullptr;
            GetConflictDB(table);
            for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
                uint32_t possible = 0;
                ASSERT_EQ(table->GetPossibleActions(possible), RRET_SUCCESS);
                ASSERT_EQ(table->Edit(), RRET_SUCCESS);
                ASSERT_EQ(table->SetAction(possible & (kDestinationDeletionWins | kSourceDeletionWins)), RRET_SUCCESS);
                ASSERT_EQ(table->Update(), RRET_SUCCESS);
            }
        };
        KillEverywhere([&] {
            A().Remove(IdA("P1"));
            B().Edit(IdB("P1"), "Tel", Value::Text("b1"));
            A().Edit(IdA("P2"), "Phone", Value::Text("a2"));
            B().Remove(IdB("P2"));
        });
    }

    // A translator asks for a full synchronisation as it opens for the run
    // (the source's, or the destination's), the pair in step and nothing
    // changed. The pair's mark is stored before its rows go: wherever the
    // run breaks, the next (plain) run finds the rows or the mark, and ends
    // with every record paired and none copied.
    void KilledRunThatTurnsFullIsFinishedByTheNextRun(const Kind& kind, bool bySource) {
        MakeBase(kind);
        Restore();
        const auto ask = [&] {
            (bySource ? A() : B()).onOpen = [](int mode, CRTransParam* param) {
                if (mode == ROPEN_CHANGES && param) param->ForceFullSync();
            };
        };
        Outcome clean;
        const Watched watched = Watch(ask, [&] {
            const RunResult run = Run();
            EXPECT_EQ(run.update, RRET_SUCCESS);
            EXPECT_EQ(run.writes, 0);
            ExpectInStep(run, StampsB());
            clean = Now();
        });
        if (Failed()) return;
        const auto knobs = [&] {
            fakestore::Reset();
            A() = baseA;
            B() = baseB;
        };
        FinishFromEveryState(watched, std::string(kind.name) + (bySource ? ": the source asks" : ": the destination asks"),
                             knobs, [&] { Restore(); }, ask, clean);
    }

protected:
    // Conflict actions: the deletion at the destination wins (the source's
    // record goes), or the one at the source.
    static constexpr uint32_t kDestinationDeletionWins = 16;
    static constexpr uint32_t kSourceDeletionWins = 32;

    // A failure was reported since the sweep began (each worker runs its
    // sweeps outside any test, so its failures are the ad hoc ones).
    static int Failures() {
        const testing::TestResult& results = testing::UnitTest::GetInstance()->ad_hoc_test_result();
        int failures = 0;
        for (int i = 0; i < results.total_part_count(); ++i) failures += results.GetTestPartResult(i).failed();
        return failures;
    }
    bool Failed() const { return Failures() > m_failuresBefore; }
    const int m_failuresBefore = Failures();

    // A run killed in a child process: the folders and stores it leaves.
    struct Killed {
        pid_t child = -1;
        Folders folders;
        std::string stores;
    };

    // Makes the changes with the stores kept in a new folder and starts the
    // synchronisation in a child process that kills itself at the moment
    // (or before the commit).
    Killed LaunchKilledAt(int point, bool beforeCommit, const std::function<void()>& change) {
        Killed killed;
        killed.stores = qs::test::MakeTempDir("stores");
        fakestore::KeepStoresIn(killed.stores);
        change();
        killed.folders = folders;
        killed.child = fork();
        if (killed.child == 0) {
            // Whatever happens here, the child ends here: a run that ends
            // without being killed is reported by TakeKilled.
            try {
                fakestore::SetKillPoint(beforeCommit ? 0 : point);
                commits::Start(beforeCommit ? point : 0);
                Run();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "the killed run threw: %s\n", e.what());
            } catch (...) {
            }
            std::_Exit(0);
        }
        return killed;
    }
    // Waits for the child to be killed and takes its folders and stores;
    // knobs() (when given) first sets the stores' knobs again.
    void TakeKilled(const Killed& killed, const std::function<void()>& knobs = {}) {
        ASSERT_GE(killed.child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(killed.child, &status, 0), killed.child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed";
        if (knobs) knobs();
        folders = killed.folders;
        ASSERT_TRUE(fakestore::LoadStores(killed.stores));
        fakestore::SetKillPoint(0);
    }
    void RunKilledAt(int point, const std::function<void()>& change) { TakeKilled(LaunchKilledAt(point, false, change)); }

    // A state the run's files pass through, kept: what a kill at that
    // moment (or before that commit) leaves.
    struct State {
        int point = 0;
        bool beforeCommit = false;
        std::string data, temp, stores;
    };
    struct Watched {
        std::vector<State> states;
        int moments = 0, commits = 0;
        std::string Where(const State& state) const {
            return (state.beforeCommit ? "before commit " : "at moment ") + std::to_string(state.point) + " of " +
                   std::to_string(state.beforeCommit ? commits : moments);
        }
    };

    // Makes the changes and the run that never breaks, with the stores
    // kept in files; run() checks its outcome. Keeps a copy of the files at
    // the first moment of each state they pass through but the first (the
    // files before the run, from which the next run is the unbroken run),
    // and before each commit of a table that follows another with no moment
    // between them (at every moment and commit with QS_EVERY_KILL_POINT=1).
    //
    // Where a store saves one change after another and nothing else
    // changes (the engine writing a batch of records into it, with no
    // commit between), only the first and the last of those states are
    // kept: the first has one write done and the others not, the last has
    // them all done, so each write is tried done and not done, and the
    // states between mix the same cases.
    Watched Watch(const std::function<void()>& change, const std::function<void()>& run) {
        const std::string stores = qs::test::MakeTempDir("stores");
        fakestore::KeepStoresIn(stores);
        change();
        fakestore::SetKillPoint(0);
        Watched watched;
        const std::vector<std::string> names{folders.data, folders.temp, stores};
        const auto keep = [&](int point, bool beforeCommit) {
            State state{point, beforeCommit, qs::test::MakeTempDir("at-data"), qs::test::MakeTempDir("at-temp"),
                        qs::test::MakeTempDir("at-stores")};
            // A file that names its folder would not read from the copy as
            // it reads where the run left it.
            for (const auto& [from, to] :
                 {std::pair(folders.data, state.data), std::pair(folders.temp, state.temp), std::pair(stores, state.stores)})
                EXPECT_EQ(CopyFiles(from, to, names), "") << "names its folder";
            watched.states.push_back(state);
        };
        Hashes last = HashFiles(names);
        std::set<size_t> seen{Fingerprint(last)};
        std::string streak;    // the store the last state kept changed alone
        int streakLength = 0;  // states kept in that streak
        fakestore::WatchMoments([&](int moment) {
            Hashes now = HashFiles(names);
            const std::string changed = OnlyChange(last, now);
            const bool kept = seen.insert(Fingerprint(now)).second || EveryPoint();
            last = std::move(now);
            if (!kept) return;
            if (EveryPoint() || changed.empty() || !changed.starts_with(stores + "/") || changed != streak) {
                streak = changed.starts_with(stores + "/") ? changed : "";
                streakLength = 1;
            } else if (++streakLength > 2) {
                // The streak's last state so far is one between.
                const State& between = watched.states.back();
                for (const std::string& folder : {between.data, between.temp, between.stores}) fs::remove_all(folder);
                watched.states.pop_back();
            }
            keep(moment, false);
        });
        int lastCommitMoment = -1;
        commits::Start();
        commits::g_onCommit = [&](int commit) {
            const int now = fakestore::Moments();
            if (EveryPoint() || now == lastCommitMoment) {
                keep(commit, true);
                streak.clear();
            }
            lastCommitMoment = now;
        };
        run();
        commits::g_onCommit = nullptr;
        fakestore::WatchMoments(nullptr);
        watched.moments = fakestore::Moments();
        watched.commits = commits::g_count;
        return watched;
    }

    // The next plain run from each state the run passed through ends where
    // the unbroken run ended: knobs() sets the stores' knobs, the tables and
    // stores are the state's. The middle state (every state with
    // QS_EVERY_KILL_POINT=1) is reached by a real kill too: a child process
    // runs from the start (start() and change()) and is killed there, while
    // the others are tried.
    void FinishFromEveryState(const Watched& watched, const std::string& what, const std::function<void()>& knobs,
                              const std::function<void()>& start, const std::function<void()>& change,
                              const Outcome& clean) {
        ASSERT_FALSE(watched.states.empty());
        std::vector<const State*> kills{&watched.states[watched.states.size() / 2]};
        if (EveryPoint()) {
            kills.clear();
            for (const State& state : watched.states) kills.push_back(&state);
        }
        for (const State* state : kills) {
            SCOPED_TRACE(what + ": killed " + watched.Where(*state));
            start();
            const Killed killed = LaunchKilledAt(state->point, state->beforeCommit, change);
            if (!EveryPoint())
                for (const State& from : watched.states) {
                    SCOPED_TRACE(what + ": from the files " + watched.Where(from));
                    knobs();
                    folders.data = from.data;
                    folders.temp = from.temp;
                    ASSERT_TRUE(fakestore::LoadStores(from.stores));
                    ExpectRecovered(clean, false);
                    if (Failed()) break;
                }
            TakeKilled(killed, knobs);
            if (Failed()) return;
            ExpectRecovered(clean, false);
            if (Failed()) return;
        }
    }

    // The users' changes to the pair in step, and the run broken anywhere.
    void KillEverywhere(const std::function<void()>& change) {
        Restore();
        Outcome clean;
        const Watched watched = Watch(change, [&] { clean = CleanRun(); });
        ASSERT_GT(watched.moments, 50);
        if (Failed()) return;
        // The stores' knobs are the base's; the tables come from each state.
        const auto knobs = [&] {
            fakestore::Reset();
            A() = baseA;
            B() = baseB;
        };
        FinishFromEveryState(watched, kind.name, knobs, [&] { Restore(); }, change, clean);
    }
};

// ---- The sweeps run in a few worker processes, forked before any test
// runs (a process forked later pays for its parent's memory at its first
// run). Each test here waits for the report of its sweep and tells the
// failures it holds.
struct Sweep {
    std::string suite, name;
    std::function<void(KillRuns&)> body;
    const testing::TestInfo* info = nullptr;
};
std::vector<Sweep>& Sweeps() {
    static std::vector<Sweep> sweeps;
    return sweeps;
}

class Workers : public testing::Environment {
public:
    static std::string Report(size_t sweep) { return Folder() + "/" + std::to_string(sweep); }
    static bool Running() {
        for (pid_t& worker : Pids())
            if (worker > 0 && waitpid(worker, nullptr, WNOHANG) == worker) worker = 0;
        return std::any_of(Pids().begin(), Pids().end(), [](pid_t worker) { return worker > 0; });
    }

    void SetUp() override {
        // The test translator stays loaded in every process: loading it
        // again for every run would cost more than most runs here. Every
        // run still initialises and uninitialises it.
        static void* const held = dlopen((qs::test::BinDir() + "/FakeTrans.so").c_str(), RTLD_NOW);
        ASSERT_NE(held, nullptr) << dlerror();
        Folder() = qs::test::MakeTempDir("reports");
        int jobs[2];
        ASSERT_EQ(pipe(jobs), 0);
        for (size_t i = 0; i < Sweeps().size(); ++i)
            if (Sweeps()[i].info->should_run()) {
                const auto sweep = static_cast<uint32_t>(i);
                ASSERT_EQ(write(jobs[1], &sweep, sizeof sweep), static_cast<ssize_t>(sizeof sweep));
            }
        close(jobs[1]);
        const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
        for (unsigned i = 0; i < count; ++i) {
            const pid_t worker = fork();
            ASSERT_GE(worker, 0);
            if (worker == 0) Work(jobs[0]);
            Pids().push_back(worker);
        }
        close(jobs[0]);
    }
    void TearDown() override {
        for (pid_t worker : Pids())
            if (worker > 0) waitpid(worker, nullptr, 0);
    }

private:
    static std::string& Folder() {
        static std::string folder;
        return folder;
    }
    static std::vector<pid_t>& Pids() {
        static std::vector<pid_t> pids;
        return pids;
    }

    // Takes sweeps from the queue until it is empty; the report of each
    // holds the failures it found, as "<line> <file size> <file><text
    // size> <text>".
    [[noreturn]] static void Work(int jobs) {
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        uint32_t sweep = 0;
        while (read(jobs, &sweep, sizeof sweep) == static_cast<ssize_t>(sizeof sweep)) {
            const testing::TestResult& results = testing::UnitTest::GetInstance()->ad_hoc_test_result();
            const int before = results.total_part_count();
            try {
                KillRuns runner;
                runner.Begin();
                Sweeps()[sweep].body(runner);
                runner.End();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the sweep threw: " << error.what();
            } catch (...) {
                ADD_FAILURE() << "the sweep threw";
            }
            std::ofstream out(Report(sweep) + ".new", std::ios::binary);
            for (int i = before; i < results.total_part_count(); ++i) {
                const testing::TestPartResult& result = results.GetTestPartResult(i);
                const std::string file = result.file_name() ? result.file_name() : "";
                const std::string message = result.message();
                out << result.line_number() << ' ' << file.size() << ' ' << file << message.size() << ' ' << message;
            }
            out.close();
            fs::rename(Report(sweep) + ".new", Report(sweep));
        }
        std::_Exit(0);
    }
};

// A test that tells what its sweep's worker reported.
class SweepTest : public testing::Test {
public:
    explicit SweepTest(size_t sweep) : m_sweep(sweep) {}
    void TestBody() override {
        const std::string report = Workers::Report(m_sweep);
        while (!fs::exists(report)) {
            ASSERT_TRUE(Workers::Running() || fs::exists(report)) << "no worker is left to run the sweep";
            usleep(20000);
        }
        std::ifstream in(report, std::ios::binary);
        int line = 0;
        size_t size = 0;
        while (in >> line >> size) {
            std::string file(size, '\0'), message;
            in.get();
            in.read(file.data(), static_cast<std::streamsize>(size));
            in >> size;
            in.get();
            message.resize(size);
            in.read(message.data(), static_cast<std::streamsize>(size));
            ADD_FAILURE_AT(file.c_str(), line) << message;
        }
    }

private:
    size_t m_sweep;
};

void AddSweep(const std::string& suite, const std::string& name, std::function<void(KillRuns&)> body) {
    const size_t index = Sweeps().size();
    Sweeps().push_back({suite, name, std::move(body)});
    Sweeps().back().info = testing::RegisterTest(Sweeps().back().suite.c_str(), Sweeps().back().name.c_str(), nullptr,
                                                 nullptr, __FILE__, __LINE__,
                                                 [index]() -> testing::Test* { return new SweepTest(index); });
}

const bool g_sweepsAdded = [] {
    for (const Kind* kind : {&kPlain, &kBatching, &kReporting, &kRenaming, &kForgetting})
        AddSweep("Translators/KillTest", std::string("KilledRunIsFinishedByTheNextRun/") + kind->name,
                 [kind](KillRuns& runs) { runs.KilledRunIsFinishedByTheNextRun(*kind); });
    for (const Kind* kind : {&kPlain, &kBatching, &kReporting, &kRenaming, &kForgetting})
        AddSweep("Translators/KillTest", std::string("KilledFirstRunOfANewPairIsFinishedByTheNextRun/") + kind->name,
                 [kind](KillRuns& runs) { runs.KilledFirstRunOfANewPairIsFinishedByTheNextRun(*kind); });
    AddSweep("KillRuns", "KilledRightAfterTheChangesWereToldIsFinishedByTheNextRun",
             [](KillRuns& runs) { runs.KilledRightAfterTheChangesWereToldIsFinishedByTheNextRun(); });
    for (const Kind* kind : {&kPlain, &kReporting, &kForgetting})
        AddSweep("KillRuns", std::string("KilledRunWhereTheDeletionWinsIsFinishedByTheNextRun/") + kind->name,
                 [kind](KillRuns& runs) { runs.KilledRunWhereTheDeletionWinsIsFinishedByTheNextRun(*kind); });
    for (const bool bySource : {true, false})
        AddSweep("KillRuns", std::string("KilledRunThatTurnsFullIsFinishedByTheNextRun/") + (bySource ? "source" : "destination"),
                 [bySource](KillRuns& runs) {
                     runs.KilledRunThatTurnsFullIsFinishedByTheNextRun(bySource ? kPlain : kReporting, bySource);
                 });
    testing::AddGlobalTestEnvironment(new Workers);
    return true;
}();

}  // namespace
