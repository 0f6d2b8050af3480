// What the runs against the simulated device share: the device on a line
// of its own ("COM9"), the engine's tables in a fresh folder, two-way runs
// between an application of the device's side and one of the PC's that
// each test registers, and the links a user makes between their fields.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "devsim/devsim.h"
#include "ntethix_test/line.h"
#include "plat/clock.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "qssync/engine.h"
#include "qssync/mapping.h"
#include "qssync/setup.h"
#include "qsutil/lasterror.h"
#include "support/eudora_env.h"

namespace device_test {

using Bytes = std::vector<uint8_t>;
inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The connection translator as an installation leaves it: the link's keys
// (on the simulator's line "COM9"), its folder with its language module
// (where its state files go), reached through its host "TlvDaskHost.dll".
inline void InstallConnectionTranslator() {
    const std::string pelk = "SOFTWARE\\Quen Software\\Pelk\\3.0";
    const std::string dask = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask";
    for (const char* sub : {"CMA", "DORWSSAP", "Tolva", "AutoDetect"})
        eudora_test::SetRegistryText((pelk + "\\" + sub).c_str(), "", "");
    eudora_test::SetRegistryText((pelk + "\\CMA").c_str(), "dev", "COM9");
    eudora_test::SetRegistryText((pelk + "\\CMA").c_str(), "medium", "COM");
    eudora_test::SetRegistryText((dask + "\\Contracts").c_str(), "", "");
    win::HKEY user = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_CURRENT_USER, "Software\\Tolva\\Kse3\\KSEngine", &user), 0);
    win::RegCloseKey(user);
    const std::string folder = qs::test::MakeTempDir("dask");
    std::filesystem::copy_file(qs::test::BinDir() + "/qslDaskEN.so", folder + "/qslDaskEN.so");
    eudora_test::SetRegistryText(dask.c_str(), "Folder", plat::WindowsPath(folder));
}

// The system's clock, running, with its wall time moved so that it starts
// at a chosen moment in UTC: the link waits and sleeps in real time, while
// the mails' dates and the profile's window of days meet the test's date.
class MovedClock : public plat::Clock {
public:
    MovedClock(int year, int month, int day, int hour)
        : system_(plat::GetClock()), zone_(plat::TimeZone::Utc()) {
        plat::FakeClock at;
        at.SetNowUtc(year, month, day, hour);
        shift_ = at.Now() - system_->Now();
    }
    plat::FileTimeValue Now() const override { return system_->Now() + shift_; }
    uint64_t Tick() const override { return system_->Tick(); }
    std::shared_ptr<const plat::TimeZone> Zone() const override { return zone_; }
    void Sleep(uint32_t ms) override { system_->Sleep(ms); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadline,
                   const std::function<bool()>& ready) override {
        return system_->WaitUntil(lock, cv, deadline, ready);
    }

private:
    std::shared_ptr<plat::Clock> system_;
    std::shared_ptr<const plat::TimeZone> zone_;
    plat::FileTimeValue shift_ = 0;
};

class DeviceRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        data = qs::test::MakeTempDir("data");
        temp = qs::test::MakeTempDir("temp");
        ASSERT_EQ(CreateQuenSyncTables(data.c_str(), 0), RRET_SUCCESS);
    }
    void TearDown() override {
        sim->ClearFaults();
        UninitQuenSyncEnv(0);
    }

    struct Run {
        RRETURNCODE status = RRET_SUCCESS, convert = RRET_SUCCESS, update = RRET_SUCCESS;
        int conflicts = 0, deviceWrites = 0;
        std::string error;  // the engine's last error text after a failure
        std::vector<std::string> told;  // the run's error and warning rows
        bool ok() const { return status == 0 && convert == 0 && update == 0; }
    };

    // One two-way synchronisation of the device's application with the
    // PC's, registered by the first run.
    Run Sync() {
        Run run;
        sim->ClearJournal();
        EXPECT_EQ(InitQuenSyncEnv(static_cast<RTRANSFERMODE>(1), nullptr, qs::test::BinDir().c_str(), data.c_str(),
                                  temp.c_str(), 0, nullptr, nullptr),
                  RRET_SUCCESS);
        CRSyncEngine* engine = nullptr;
        GetSyncEng(engine);
        if (!device) Register(*engine);
        engine->SetMiscAppInfo(device, 0, deviceAccess, RUPDATEMODE{});
        engine->SetMiscAppInfo(pc, 0, RACCESSMODE{}, RUPDATEMODE{});
        // The user's filters on the PC's records, as the sync server sets
        // them for each run: the field contains the text.
        for (auto& [field, text] : pcTextFilters) {
            const tagRTEXTFILTER filter{field.data(), text.data(), 1};
            EXPECT_EQ(engine->SetTextFilter(pc, device, filter), RRET_SUCCESS);
        }
        int deletes = 0, errors = 0;
        run.status = engine->GetSyncStatus(device, pc, run.conflicts, deletes);
        if (!run.status) run.convert = engine->SyncConvert(device, pc, errors);
        if (!run.status && !run.convert) run.update = engine->SyncUpdate(device, pc);
        if (!run.ok()) {
            CString text;
            GetLastQuenErrorString(text);
            run.error = text.GetString();
        }
        engine->SetCancelStatus(0);
        CRErrorDB* rows = nullptr;
        GetErrorDB(rows);
        for (RRETURNCODE rc = rows->MoveFirst(); rc == RRET_SUCCESS; rc = rows->MoveNext()) {
            CString text;
            rows->GetErrorString(text);
            run.told.push_back(text.GetString());
        }
        UninitQuenSyncEnv(0);
        for (const devsim::JournalEntry& e : sim->Requests()) run.deviceWrites += e.code == "RDW" || e.code == "RDD";
        return run;
    }
    virtual void Register(CRSyncEngine& engine) = 0;

    // The translators and applications as an installation registers them:
    // the device's side (translator deviceName of module deviceModule) and
    // the PC's (library `library` as pcName), both of application type
    // `type`, linked field by field (device field, PC field id).
    void RegisterPair(CRSyncEngine& engine, const char* deviceName, const char* deviceModule, const char* deviceApp,
                      const char* library, const char* pcName, const char* pcApp, uint32_t type,
                      const std::vector<std::pair<const char*, const char*>>& links) {
        CRTransInfoDB* translators = nullptr;
        GetTransInfoDB(translators);
        CRAppDB* apps = nullptr;
        GetAppDB(apps);
        int onDevice = 0, onPc = 0;
        ASSERT_EQ(translators->AddTranslator(0, deviceName, (qs::test::BinDir() + "/" + deviceModule).c_str(),
                                             onDevice),
                  0);
        ASSERT_EQ(translators->AddTranslator(0, pcName, (qs::test::BinDir() + "/" + library + ".dll").c_str(), onPc),
                  0);
        ASSERT_EQ(apps->AddApplication(onDevice, type, deviceApp, deviceApp, device), 0);
        ASSERT_EQ(apps->AddApplication(onPc, type, pcApp, pcApp, pc), 0);
        CRMapping* mapping = nullptr;
        ASSERT_EQ(engine.GetMapping(device, pc, mapping), RRET_SUCCESS);
        ASSERT_EQ(mapping->RemoveAllLinks(), RRET_SUCCESS);
        for (const auto& [deviceField, pcField] : links) {
            // The mapping keeps its pair in the order it was first loaded.
            if (mapping->CreateLink(deviceField, pcField) != RRET_SUCCESS) {
                ASSERT_EQ(mapping->CreateLink(pcField, deviceField), RRET_SUCCESS) << deviceField;
            }
        }
        ASSERT_EQ(mapping->SaveMapping(), RRET_SUCCESS);
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    std::string data, temp;
    int device = 0, pc = 0;
    RACCESSMODE deviceAccess{};
    std::vector<std::pair<std::string, std::string>> pcTextFilters;  // field id, text
};

}  // namespace device_test
