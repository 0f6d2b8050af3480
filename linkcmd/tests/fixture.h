// A port context on a line to the device simulator, for the tests of the
// command library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../src/catalogue.h"
#include "../src/codes.h"
#include "../src/frame.h"
#include "devsim/devsim.h"
#include "plat/clock.h"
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

inline const char* TransportName(devsim::Transport t) { return t == devsim::Transport::Socket ? "Socket" : "Pty"; }

class Linked : public ::testing::TestWithParam<devsim::Transport> {
protected:
    void SetUp() override {
        WriteSettings({{"CharTimeout", "400"}, {"RetryCount", "3"}});
        devsim::Options o;
        o.transport = GetParam();
        o.ackTimeoutMs = 400;
        sim = std::make_unique<devsim::Simulator>(o);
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

// A device that answered the connection wait, on a pinned clock (9:00 on
// 6 May 2024, UTC), with a heap for results and an empty journal.
class Connected : public Linked {
protected:
    void SetUp() override {
        clock = std::make_shared<plat::FakeClock>();
        clock->SetNowUtc(2024, 5, 6, 9, 0, 0);
        plat::SetClock(clock);
        Linked::SetUp();
        if (HasFatalFailure()) return;
        sim->Configure([](devsim::Device& d) { d.MakeDefault(2); });
        Connect();
        heap = win::HeapCreate(0, 0, 0);
    }
    void TearDown() override {
        win::HeapDestroy(heap);
        Linked::TearDown();
        plat::SetClock(nullptr);
    }

    void Connect() {
        _tagTXCCONNECTINFO info{};
        ASSERT_TRUE(TXCWaitConnection(port, 3000, &info)) << std::hex << TXCGetLastError(port);
        sim->ClearJournal();
    }

    // The requests sent since the journal was last cleared, with their payloads.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> Sent() {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
        for (const devsim::JournalEntry& e : sim->Requests()) out.emplace_back(e.code, e.data);
        sim->ClearJournal();
        return out;
    }
    // The last request sent (the journal is cleared).
    void ExpectSent(const std::string& code, const std::vector<uint8_t>& payload) {
        const auto sent = Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().first, code);
        EXPECT_EQ(sent.back().second, payload);
    }
    void ExpectNothingSent() { EXPECT_TRUE(Sent().empty()); }

    // Runs fn on the device and returns what it returns.
    template <typename Fn>
    auto OnDevice(Fn fn) {
        decltype(fn(std::declval<devsim::Device&>())) result{};
        sim->Configure([&](devsim::Device& d) { result = fn(d); });
        return result;
    }

    win::DWORD Error() { return TXCGetLastError(port); }

    std::shared_ptr<plat::FakeClock> clock;
    win::HANDLE heap = nullptr;
};

// Payload bytes, built as the device reads them.
inline std::vector<uint8_t> Text(const std::string& s) { return devsim::Writer().Text(s).Take(); }
inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline std::vector<uint8_t> Ascii(const std::string& s) { return {s.begin(), s.end()}; }

// The ways the device can fail a request, each with the link error the call
// must leave: the given refusals ("ANG" with a device error number), an empty
// refusal, "DER" and an answer code nobody expects; and, when the answer
// carries data (shortError not 0), the right answer code without its data
// and with data cut short.
struct FaultCase {
    devsim::Fault fault;
    win::DWORD error;
};
inline std::vector<FaultCase> AnswerFaults(const char* request, const char* answer,
                                           std::initializer_list<std::pair<uint8_t, win::DWORD>> refusals,
                                           win::DWORD shortError, std::vector<uint8_t> cutData = {1}) {
    using Action = devsim::Fault::Action;
    std::vector<FaultCase> cases;
    for (const auto& [number, error] : refusals) cases.push_back({devsim::Fault(request, Action::Refuse, number), error});
    cases.push_back({devsim::Fault(request, Action::RefuseEmpty), err::kNoMemory});
    cases.push_back({devsim::Fault(request, Action::NotSupported), err::kNotSupported});
    devsim::Fault other(request, Action::Replace);
    other.answerCode = "AQQ";
    cases.push_back({other, err::kUnexpectedAnswer});
    if (shortError) {
        devsim::Fault empty(request, Action::Replace);
        empty.answerCode = answer;
        cases.push_back({empty, err::kNoMemory});
        devsim::Fault cut = empty;
        cut.answerData = std::move(cutData);
        cases.push_back({cut, shortError});
    }
    return cases;
}

#define QS_TRANSPORTS(Fixture)                                                                                      \
    INSTANTIATE_TEST_SUITE_P(Transports, Fixture,                                                                   \
                             ::testing::Values(devsim::Transport::Socket, devsim::Transport::Pty),                  \
                             [](const auto& info) { return ::txcmnd::test::TransportName(info.param); })

}  // namespace txcmnd::test
