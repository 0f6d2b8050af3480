// The process's one connection: opening, waiting, status, break, and the
// per-thread link error.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ntethix/ntethix.h"
#include "ntethix_test/line.h"
#include "qs_test/test_main.h"

using devsim::Fault;
using Action = devsim::Fault::Action;
using win::DWORD;

namespace {

class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
    }
    void TearDown() override { link.NTXCClosePort(); }

    // A device that never answers the connection request.
    void Silence() {
        Fault silent("RAY", Action::Hold);
        silent.times = 1000000;
        sim->Inject(silent);
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    CNTETHIXApp link;
    _tagTXCCONNECTINFO info{};
};

TEST_F(Connection, EveryInstanceSharesThePort) {
    CNTETHIXApp other;
    _tagTXCCONF conf{};

    // Nothing open: operations fail with "not connected".
    EXPECT_EQ(other.NTXCGetStatus(), 0u);
    EXPECT_EQ(other.NTXCGetConfig(&conf), 0);
    EXPECT_EQ(other.NTXCGetLastError(), linkerr::kNotConnected);
    EXPECT_EQ(other.NTXCWaitConnection(100, &info), 0);
    EXPECT_EQ(other.NTXCClosePort(), 0);

    // A port that cannot be opened.
    EXPECT_EQ(link.NTXCOpenPort("COM5: flow=2", 0), 0);
    EXPECT_EQ(link.NTXCGetLastError(), linkerr::kCannotOpen);

    ASSERT_EQ(link.NTXCOpenPort("COM9: flow=2", 0), 1);
    EXPECT_EQ(link.NTXCGetLastError(), 0u);
    EXPECT_EQ(other.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN);
    // Opening again, through any instance and by any name, keeps the port.
    EXPECT_EQ(other.NTXCOpenPort("COM7:baud=115200 parity=N data=8 stop=1 flow=2", 1), 1);

    ASSERT_EQ(other.NTXCWaitConnection(3000, &info), 1) << std::hex << other.NTXCGetLastError();
    EXPECT_EQ(link.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN | NTXC_STATUS_CONNECTED);
    ASSERT_EQ(link.NTXCGetConfig(&conf), 1);
    // The settings leave the packet time-out unlimited; the connection
    // bounds it.
    EXPECT_EQ(conf.dwPacketTimeout, 60000u);

    EXPECT_EQ(other.NTXCClosePort(), 1);
    EXPECT_EQ(link.NTXCGetStatus(), 0u);
    EXPECT_EQ(link.NTXCGetConfig(&conf), 0);
    EXPECT_EQ(link.NTXCGetLastError(), linkerr::kNotConnected);
}

TEST_F(Connection, WaitOnASilentLineEndsInItsTime) {
    ASSERT_EQ(link.NTXCOpenPort("COM9", 0), 1);
    Silence();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.NTXCWaitConnection(300, &info), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    // A time-out, never the code of a caller's break.
    EXPECT_EQ(link.NTXCGetLastError(), linkerr::kTimeout);
    EXPECT_EQ(link.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN);

    // The line serves the next wait.
    sim->ClearFaults();
    EXPECT_EQ(link.NTXCWaitConnection(3000, &info), 1) << std::hex << link.NTXCGetLastError();
}

TEST_F(Connection, StatusAndBreakPassDuringAnExchange) {
    ASSERT_EQ(link.NTXCOpenPort("COM9", 0), 1);
    Silence();
    auto waiting = std::async(std::launch::async, [this] {
        const int result = link.NTXCWaitConnection(win::INFINITE, &info);
        return std::make_pair(result, link.NTXCGetLastError());
    });
    ASSERT_TRUE(sim->WaitFor(devsim::JournalEntry::Type::Request, "RAY"));

    CNTETHIXApp other;
    EXPECT_EQ(other.NTXCGetStatus(), NTXC_STATUS_PORT_OPEN);
    EXPECT_EQ(other.NTXCBreak(), 1);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [result, error] = waiting.get();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, linkerr::kAborted);
    EXPECT_EQ(other.NTXCGetLastError(), 0u);
}

// A close from another thread ends a wait on a silent device; neither call
// hangs.
TEST_F(Connection, CloseDuringAWaitEndsBoth) {
    ASSERT_EQ(link.NTXCOpenPort("COM9", 0), 1);
    Silence();
    auto waiting = std::async(std::launch::async, [this] { return link.NTXCWaitConnection(3000, &info); });
    ASSERT_TRUE(sim->WaitFor(devsim::JournalEntry::Type::Request, "RAY"));
    CNTETHIXApp other;
    auto closing = std::async(std::launch::async, [&] { return other.NTXCClosePort(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the close hangs";
    EXPECT_EQ(closing.get(), 1);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the wait hangs";
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(link.NTXCGetStatus(), 0u);
}

TEST_F(Connection, EachThreadKeepsItsOwnError) {
    ASSERT_EQ(link.NTXCOpenPort("COM9", 0), 1);
    _tagTXCCONF conf{};
    // One thread fails while another succeeds, in either order.
    for (bool mainFails : {true, false}) {
        SCOPED_TRACE(mainFails);
        auto call = [&](bool fail) { return link.NTXCGetConfig(fail ? nullptr : &conf); };
        EXPECT_EQ(call(mainFails), mainFails ? 0 : 1);
        std::thread([&] {
            EXPECT_EQ(call(!mainFails), mainFails ? 1 : 0);
            EXPECT_EQ(link.NTXCGetLastError(), mainFails ? 0u : linkerr::kBadParameter);
        }).join();
        EXPECT_EQ(link.NTXCGetLastError(), mainFails ? linkerr::kBadParameter : 0u);
    }
}

}  // namespace
