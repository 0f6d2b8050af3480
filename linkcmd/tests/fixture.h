// A port context on a line to the device simulator, for the tests of the
// command library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../src/frame.h"
#include "devsim/devsim.h"
#include "txcmnd/txcmnd.h"
#include "win/heap.h"
#include "win/profile.h"

namespace txcmnd::test {

// Writes "newtxlk.ini" [TXCMND] (replacing the section) and reads it again.
inline void WriteSettings(const std::vector<std::pair<const char*, const char*>>& values) {
    win::WritePrivateProfileString("TXCMND", nullptr, nullptr, "newtxlk.ini");
    for (const auto& [key, value] : values) win::WritePrivateProfileString("TXCMND", key, value, "newtxlk.ini");
    ReloadSettingsForTests();
}

// The clock answer of the test device.
inline devsim::Answer Clock(devsim::Device&, const devsim::Request&) {
    return {"AGT", std::vector<uint8_t>{'2', '0', '2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5'}};
}

inline const char* TransportName(devsim::Transport t) { return t == devsim::Transport::Socket ? "Socket" : "Pty"; }

class Linked : public ::testing::TestWithParam<devsim::Transport> {
protected:
    void SetUp() override {
        WriteSettings({{"CharTimeout", "400"}, {"RetryCount", "3"}});
        devsim::Options o;
        o.transport = GetParam();
        o.ackTimeoutMs = 400;
        sim = std::make_unique<devsim::Simulator>(o);
        sim->Configure([](devsim::Device& d) { d.SetHandler("RGT", Clock); });
        ASSERT_TRUE(sim->Start());
        setenv("TXPRTCL_PORTS", ("COM9=" + sim->PortName()).c_str(), 1);
        port = TXCOpenPort("COM9");
        ASSERT_NE(port, nullptr) << std::hex << TXCGetLastError(nullptr);
    }
    void TearDown() override {
        if (port) TXCClosePort(port);
        port = nullptr;
        sim.reset();
        unsetenv("TXPRTCL_PORTS");
        EXPECT_EQ(plat::LiveGlobalBlocks(), 0u);
    }

    // Reads the device clock through the frame; the date lands in date.
    win::BOOL GetDate() {
        return RunCommand(port, MakeGetDate, "AGT",
                          [&](Answer& a) { return a.Read([&](Reader& r) { return ReadDate(r, date); }); });
    }

    std::unique_ptr<devsim::Simulator> sim;
    HTXCPORT port = nullptr;
    char date[15] = {};
};

}  // namespace txcmnd::test
