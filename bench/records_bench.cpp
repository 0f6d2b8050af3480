// Reading the device's records through the connection translator, counted
// in the simulator's journal: the exchanges (requests) and the bytes that
// crossed the line (each message's payload and code, plus the frame of a
// message, 10 bytes), for a full read of N contacts and, in the next run,
// a read of the 1% that changed on the device meanwhile. Each mode the
// translator knows is measured: a record at a time, the bulk read that
// "RecCntFlag" asks for, and a cursor walk over every record.
//
// Targets: the 1%-changed read takes at most 2% of the full read's
// exchanges and bytes, in every mode; a cursor walk moves at most 1.1 times
// the bytes of a full read of the same mode.
//
// qs-bench-records [N]   (default 1000)

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devsim/devsim.h"
#include "qstdask/link.h"
#include "qstdask/recapp.h"
#include "qstdask/regutil.h"
#include "qstdask/session.h"
#include "stethix/stethix.h"
#include "win/profile.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr win::DWORD kContacts = 7;
constexpr size_t kFrame = 10;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Traffic {
    size_t exchanges = 0, bytes = 0;
    double seconds = 0;
    std::map<std::string, size_t> codes;  // requests by code
};

Traffic Count(const std::vector<devsim::JournalEntry>& journal, Clock::time_point since) {
    Traffic t;
    for (const devsim::JournalEntry& e : journal) {
        if (e.type == devsim::JournalEntry::Type::Event) continue;
        if (e.type == devsim::JournalEntry::Type::Request) {
            ++t.exchanges;
            ++t.codes[e.code];
        }
        t.bytes += e.data.size() + e.code.size() + kFrame;
    }
    t.seconds = Seconds(since);
    return t;
}

void CreateKey(const char* path, win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    win::HKEY k = nullptr;
    win::RegCreateKey(root, path, &k);
    if (k) win::RegCloseKey(k);
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool failed = false;
void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "records: %s failed\n", what);
    failed = true;
}

class Bench {
public:
    Bench(devsim::Simulator& sim, CVorlenLink& link, std::string folder)
        : sim_(sim), link_(link), folder_(std::move(folder)) {}

    // A full run that reads every record, then a normal run that reads
    // what changed on the device after it.
    void Runs(bool bulk, size_t count, Traffic& full, Traffic& changed, Traffic& walk) {
        WriteRegDword(TLV_TOLVA_KEY, "RecCntFlag", bulk ? 1 : 0);
        {
            auto app = App();
            link_.L_SetSyncModeFlag(1);
            Check(app->ResetForFullSync() == 0, "the full run's reset");
            sim_.ClearJournal();
            const auto start = Clock::now();
            CTlvIdArray n, m, d;
            Check(app->GetStatus(true, n, m, d) == 0, "the full run's status");
            Check(n.size() == total_, "the full run's list");
            for (win::DWORD id : n) Read(*app, id);
            full = Count(sim_.Journal(), start);
            Check(app->SaveStatus() == 0, "the full run's save");
            link_.L_SetSyncModeFlag(0);
        }
        // The owner edits 1% of the contacts on the device.
        std::vector<uint32_t> ids;
        sim_.Configure([&](devsim::Device& d) {
            for (size_t i = 0; i < count; i += 100)
                if (d.EditRecord(kContacts, ids_[i], "RMRK", Text("changed on the device")) == 0) ids.push_back(ids_[i]);
        });
        Check(ids.size() == (count + 99) / 100, "the edits on the device");
        {
            auto app = App();
            sim_.ClearJournal();
            const auto start = Clock::now();
            CTlvIdArray n, m, d;
            Check(app->GetStatus(false, n, m, d) == 0, "the normal run's status");
            Check(n.size() + m.size() == ids.size(), "the normal run's lists");
            for (win::DWORD id : n) Read(*app, id);
            for (win::DWORD id : m) Read(*app, id);
            changed = Count(sim_.Journal(), start);
            Check(app->SaveStatus() == 0, "the normal run's save");
        }
        {
            auto app = App();
            sim_.ClearJournal();
            const auto start = Clock::now();
            size_t seen = 0;
            CVorlenRecord r;
            for (win::DWORD rc = app->GetFirstRecord(r); rc == 0; rc = app->GetNextRecord(r)) {
                ++seen;
                r.RemoveAllEntries();
            }
            walk = Count(sim_.Journal(), start);
            Check(seen == total_, "the cursor walk");
        }
    }

    void Fill(size_t count) {
        sim_.Configure([&](devsim::Device& d) {
            for (size_t i = 0; i < count; ++i) {
                uint32_t id = 0;
                const std::string n = std::to_string(i);
                d.AddRecord(kContacts,
                            {{"NAME", Text("Contact " + n)},
                             {"MAL1", Text("contact" + n + "@example.org")},
                             {"TEL1", Text("03-1234-" + std::to_string(1000 + i % 9000))},
                             {"ADR1", Text(std::to_string(i % 97) + " Harbour Street, Minato")},
                             {"RMRK", Text("A note of some length for contact " + n)}},
                            &id);
                ids_.push_back(id);
            }
            devsim::Database db;
            if (d.ReadDatabase(kContacts, db) == 0) total_ = db.records.size();
        });
    }

private:
    std::unique_ptr<CVorlenRecApp> App() {
        auto app = std::make_unique<CVorlenRecApp>();
        app->InitializeForSync(kContacts, nullptr, nullptr);
        app->SetFolder(folder_.c_str());
        app->SetLink(&link_);
        return app;
    }
    void Read(CVorlenRecApp& app, win::DWORD id) {
        CVorlenRecord r;
        if (const win::DWORD rc = app.GetRecord(r, id)) {
            std::fprintf(stderr, "records: reading %lu gives %lu\n", static_cast<unsigned long>(id),
                         static_cast<unsigned long>(rc));
            Check(false, "a record read");
        }
    }

    devsim::Simulator& sim_;
    CVorlenLink& link_;
    std::string folder_;
    std::vector<uint32_t> ids_;
    size_t total_ = 0;  // the device's contacts, with those it came with
};

struct Row {
    std::string what;
    double value, floor, target;
};

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    std::string root = (fs::temp_directory_path() / "qs-bench-records-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    setenv("QS_ROOT", (root + "/suite").c_str(), 1);
    const std::string folder = root + "/trans";
    fs::create_directories(folder);

    // Short packet waits, as the suite's tests use them.
    win::WritePrivateProfileString("TXCMND", "CharTimeout", "400", "newtxlk.ini");
    devsim::Options o;
    o.ackTimeoutMs = 400;
    devsim::Simulator sim(o);
    if (!sim.Start()) {
        std::fprintf(stderr, "records: the simulator does not start\n");
        return 1;
    }
    setenv("TXPRTCL_PORTS", ("COM9=" + sim.PortName() + ";").c_str(), 1);
    CreateKey(TLV_CMA_KEY);
    CreateKey(TLV_PASSWORD_KEY);
    CreateKey(TLV_TOLVA_KEY);
    CreateKey(TLV_AUTODETECT_KEY);
    CreateKey("SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask\\Contracts");
    WriteRegString(TLV_CMA_KEY, "dev", "COM9");
    WriteRegString(TLV_CMA_KEY, "medium", "COM");
    // Where the link library keeps its copies of the device's box files.
    const std::string data = root + "/data";
    fs::create_directories(data);
    CreateKey(STETHIX_REGISTRY_KEY);
    WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, data.c_str());

    CVorlenLink link;
    Check(link.Initialize() == 0, "the connection");
    for (int i = 0; i < 100 && link.IsConnected() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Check(link.UnlockTerm() == 0, "the unlock");
    if (failed) return 1;

    Bench bench(sim, link, folder);
    bench.Fill(count);
    std::vector<Row> rows;
    for (const bool bulk : {false, true}) {
        Traffic full, changed, walk;
        bench.Runs(bulk, count, full, changed, walk);
        const std::string mode = bulk ? "bulk read" : "record at a time";
        std::printf("%-18s %-14s %10s %12s %9s\n", mode.c_str(), "read", "exchanges", "bytes", "seconds");
        for (const auto& [what, t] : {std::pair{"full", &full}, std::pair{"1% changed", &changed},
                                      std::pair{"cursor walk", &walk}})
        {
            std::printf("%-18s %-14s %10zu %12zu %9.3f ", "", what, t->exchanges, t->bytes, t->seconds);
            for (const auto& [code, n] : t->codes) std::printf(" %s %zu", code.c_str(), n);
            std::printf("\n");
        }
        rows.push_back({mode + ": 1% exchanges", static_cast<double>(changed.exchanges),
                        static_cast<double>(full.exchanges), 0.02});
        rows.push_back({mode + ": 1% bytes", static_cast<double>(changed.bytes), static_cast<double>(full.bytes),
                        0.02});
        rows.push_back({mode + ": walk bytes", static_cast<double>(walk.bytes), static_cast<double>(full.bytes), 1.1});
    }
    link.Uninitialize();

    std::printf("\n%-34s %12s %12s %8s %10s\n", ("records of " + std::to_string(count)).c_str(), "value",
                "full read", "ratio", "target");
    for (const Row& r : rows) {
        const double ratio = r.value / r.floor;
        std::printf("%-34s %12.0f %12.0f %8.3f <=%-8.2f %s\n", r.what.c_str(), r.value, r.floor, ratio, r.target,
                    ratio <= r.target ? "met" : "NOT MET");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return failed ? 1 : 0;
}
