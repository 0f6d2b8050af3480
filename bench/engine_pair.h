// Two applications paired through the synchronisation engine in a data
// folder of their own, for the benchmarks that time whole synchronisations:
// each run in its own InitQuenSyncEnv/UninitQuenSyncEnv bracket, as the
// sync server drives them.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qssync/engine.h"
#include "qssync/setup.h"
#include "qssync/tables.h"
#include "qsutil/lasterror.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system time of this process.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The folder of the running program (where the translator libraries lie).
inline std::string SelfDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    return std::filesystem::path(std::string(path, static_cast<size_t>(n))).parent_path().string();
}

// A new folder for a benchmark's files under `base` (TMPDIR or /tmp when
// empty), named from `prefix`, with the suite's root inside it (QS_ROOT);
// empty when it cannot be made.
inline std::string MakeRoot(std::string base, const char* prefix) {
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return {};
    }
    std::filesystem::create_directories(pattern + "/suite");
    setenv("QS_ROOT", (pattern + "/suite").c_str(), 1);
    return pattern;
}

inline std::string LastError() {
    CString text;
    GetLastQuenErrorString(text);
    return text.GetString();
}

class EnginePair {
public:
    EnginePair(const std::string& root, const std::string& bin) : m_bin(bin) {
        m_data = root + "/data";
        m_temp = root + "/temp";
        std::filesystem::create_directories(m_data);
        std::filesystem::create_directories(m_temp);
    }

    // Makes the tables and the two applications A and B of the translator
    // (a library beside the program); `more` adds to the rows.
    bool Setup(const char* translator, const char* library, int typeA, int typeB,
               const std::function<bool(int a, int b)>& more = {}) {
        if (CreateQuenSyncTables(m_data.c_str(), 0)) return Fail("setup");
        if (Init()) return false;
        CRTransInfoDB* translators = nullptr;
        CRAppDB* apps = nullptr;
        GetTransInfoDB(translators);
        GetAppDB(apps);
        int trans = 0;
        const std::string path = m_bin + "/" + library;
        bool ok = translators->AddTranslator(0, translator, path.c_str(), trans) == RRET_SUCCESS &&
                  apps->AddApplication(trans, typeA, "A", "A", m_a) == RRET_SUCCESS &&
                  apps->AddApplication(trans, typeB, "B", "B", m_b) == RRET_SUCCESS && (!more || more(m_a, m_b));
        UninitQuenSyncEnv(1);
        return ok || Fail("application rows");
    }

    // One two-way synchronisation of A with B; false when it or a record
    // failed. With `phases`, the time of each call goes into it
    // (milliseconds: Init, GetSyncStatus, SyncConvert, SyncUpdate, Uninit).
    bool Sync(std::vector<double>* phases = nullptr) {
        Clock::time_point mark = Clock::now();
        const auto lap = [&] {
            if (phases) phases->push_back(Seconds(mark) * 1000);
            mark = Clock::now();
        };
        if (Init()) return false;
        lap();
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        int conflicts = 0, deletes = 0, errors = 0;
        const char* failed = nullptr;
        engine->SetMiscAppInfo(m_a, 0, RACCESSMODE{}, RUPDATEMODE{});
        engine->SetMiscAppInfo(m_b, 0, RACCESSMODE{}, RUPDATEMODE{});
        if (engine->GetSyncStatus(m_a, m_b, conflicts, deletes)) failed = "GetSyncStatus";
        lap();
        if (!failed && engine->SyncConvert(m_a, m_b, errors)) failed = "SyncConvert";
        lap();
        if (!failed && engine->SyncUpdate(m_a, m_b)) failed = "SyncUpdate";
        lap();
        if (!failed && errors) failed = "the run's records";
        if (failed) Fail(failed);
        engine->SetCancelStatus(0);
        UninitQuenSyncEnv(0);
        lap();
        return !failed;
    }

private:
    bool Init() {
        if (InitQuenSyncEnv(RTRANSFERMODE(1), nullptr, m_bin.c_str(), m_data.c_str(), m_temp.c_str(), 0, nullptr,
                            nullptr))
            return !Fail("InitQuenSyncEnv");
        return false;
    }
    bool Fail(const char* what) {
        std::fprintf(stderr, "%s failed: %s\n", what, LastError().c_str());
        return false;
    }

    std::string m_bin, m_data, m_temp;
    int m_a = 0, m_b = 0;
};

}  // namespace bench
