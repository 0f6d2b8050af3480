// What the device translator's tests share: registry values of the suite,
// the last error text, and a link object connected to a simulated device.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ntethix_test/line.h"
#include "qs_test/test_main.h"
#include "qsutil/lasterror.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "vtrans/proxy.h"
#include "win/registry.h"

namespace vtrans_test {

// A string value under HKEY_LOCAL_MACHINE; the key is made when missing.
inline void StoreValue(const char* key, const char* value, const char* text) {
    win::HKEY handle = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                  &handle, nullptr),
              0);
    win::RegCloseKey(handle);
    ASSERT_EQ(StoreStrInRegistry(key, value, text, win::HKEY_LOCAL_MACHINE), RRET_SUCCESS);
}

inline std::string LastErrorText() {
    CString text;
    GetLastQuenErrorString(text);
    return text.GetString();
}

constexpr const char* kDate = "20240506090000";

// The built-in device with the file applications' databases and their
// folders on both drives.
inline void MakeFileDevice(devsim::Device& d) {
    static constexpr const char* kFolders[] = {"VOICE", "DOCUMENT", "PHOTO", "INTERNET",
                                               "SHEET", "FILES",    "TEXT",  "SLIDE"};
    static constexpr uint8_t kFileDatabases[] = {12, 13, 21, 29, 30};
    d.MakeDefault(2);
    d.SetHandler("RFT", [](devsim::Device& dev, const devsim::Request& r) {
        devsim::Cursor c(r.payload);
        const std::vector<uint8_t> ids = c.Block(c.Byte());
        devsim::Writer w;
        w.Byte(static_cast<uint8_t>(ids.size()));
        for (uint8_t id : ids) {
            devsim::Database db;
            const bool file =
                std::find(std::begin(kFileDatabases), std::end(kFileDatabases), id) != std::end(kFileDatabases);
            const bool held = file || dev.ReadDatabase(id, db) == 0;
            w.Byte(held ? static_cast<uint8_t>(dev.session().generation) : 0);
        }
        return devsim::Answer{"AFT", w.Take()};
    });
    for (devsim::Files& files : d.content().drives)
        for (const char* name : kFolders) files[name] = {name, devsim::fileattr::kFolder, kDate, {}};
}

// A file in a folder of the device's first drive ("PHOTO\\PHOTO00001.JPG").
inline void AddDeviceFile(devsim::Device& d, const std::string& key, const std::string& data) {
    d.content().drives[0][key] = {key, devsim::fileattr::kArchive, kDate,
                                  std::vector<uint8_t>(data.begin(), data.end())};
}

// A link object connected to the built-in simulated device on "COM9".
class Connected : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppPath(qs::test::BinDir().c_str());
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        sim->Configure([this](devsim::Device& d) { MakeDevice(d); });
        ASSERT_EQ(proxy.NTXCOpenPort("COM9: flow=2", 0), 1);
        _tagTXCCONNECTINFO info{};
        ASSERT_EQ(proxy.NTXCWaitConnection(5000, &info), 1);
    }
    void TearDown() override {
        sim->ClearFaults();
        sim->Release();
        proxy.NTXCClosePort();
    }
    virtual void MakeDevice(devsim::Device& d) { d.MakeDefault(2); }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    CP4PelkProxy proxy;
};

// The connected link object as the device applications use it: the
// suite's line settings stored and the proxy's waits short.
class ConnectedApplications : public Connected {
protected:
    void SetUp() override {
        Connected::SetUp();
        StoreValue(VTRANS_CMA_KEY, "dev", "COM9");
        StoreValue(VTRANS_CMA_KEY, "medium", "CABLE");
        proxy.SetTiming({50, 5, 1, 10});
    }
    void TearDown() override {
        proxy.End();
        Connected::TearDown();
    }
};

}  // namespace vtrans_test
