// Device simulators on lines named "COMn", for the tests of the link class
// and of the link library.
#pragma once

#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include "devsim/devsim.h"
#include "win/profile.h"

namespace ntethix::test {

// Short packet waits, so that lost frames are noticed quickly. The settings
// are read when the process opens its first port.
inline void UseShortTimeouts() {
    win::WritePrivateProfileString("TXCMND", "CharTimeout", "400", "newtxlk.ini");
    win::WritePrivateProfileString("TXCMND", "RetryCount", "3", "newtxlk.ini");
}

// Simulators on Unix sockets, each reached as "COMn" through the port
// table of this process and of the children it starts.
class Lines {
public:
    ~Lines() {
        sims_.clear();
        unsetenv("TXPRTCL_PORTS");
    }

    // Starts a simulator for "COM<com>"; null when it cannot start.
    devsim::Simulator* Add(int com) {
        devsim::Options o;
        o.ackTimeoutMs = 400;
        auto sim = std::make_unique<devsim::Simulator>(o);
        if (!sim->Start()) return nullptr;
        devsim::Simulator* raw = sim.get();
        sims_[com] = std::move(sim);
        std::string table;
        for (const auto& [n, s] : sims_) table += "COM" + std::to_string(n) + "=" + s->PortName() + ";";
        setenv("TXPRTCL_PORTS", table.c_str(), 1);
        return raw;
    }

private:
    std::map<int, std::unique_ptr<devsim::Simulator>> sims_;
};

}  // namespace ntethix::test
