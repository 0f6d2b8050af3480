// Test support: the engine stand-in KSE1 in a process of its own, started
// the way clients start it (the "Path" setting), driven over its control
// channel, and closed at the end.
#pragma once

#include <functional>
#include <string>

#include "kse/control.h"
#include "kstest/harness.h"
#include "kstest/profile.h"
#include "qs_test/test_main.h"

namespace kstest {

// Pumps this thread's messages until done() holds or ms have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 20, win::QS_ALLINPUT);
    }
}

inline win::HWND EngineWindow() { return win::FindWindow(kordscr::kEngineClass, kordscr::kEngineTitle); }

inline void UseEngineProgram() { SetProfile("KSEngine", "Path", (qs::test::BinDir() + "/KSE1.EXE").c_str()); }

// Starts the engine through a client's own start and connects the control
// channel; closes the engine when it goes.
class RunningEngine {
public:
    RunningEngine() {
        UseEngineProgram();
        TestBase starter;
        started = starter.KseExecute() == 1 && WaitFor([] { return EngineWindow() != nullptr; }) &&
                  control.Connect();
    }
    ~RunningEngine() { Stop(); }
    void Stop() {
        if (!EngineWindow()) return;
        control.Command("quit");
        WaitFor([] { return EngineWindow() == nullptr; });
    }
    bool started = false;
    kse::Control control;
};

// Connects a client window to the running engine.
template <class Client>
bool Connect(Client& client) {
    if (!client.Me() && !client.Open()) return false;
    if (!WaitFor([&] { return client.KseConnect() == 1; }, 10000)) return false;
    return WaitFor([&] { return client.KseIsConnected() == 1; });
}

// Waits until the client has called back with exactly this line.
template <class Client>
bool Saw(Client& client, const std::string& event, int ms = 10000) {
    return WaitFor([&] { return client.Has(event); }, ms);
}

}  // namespace kstest
