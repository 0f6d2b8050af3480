// Port contexts: open, configure, wait for the device, close; and the
// operations that only reach the driver or the library.
#include <atomic>
#include <cstring>
#include <thread>

#include "../src/catalogue.h"
#include "../src/codes.h"
#include "fixture.h"
#include "plat/clock.h"
#include "qs_test/test_main.h"
#include "txprtcl/txprtcl.h"
#include "win/errors.h"

using namespace txcmnd;
using devsim::Fault;
using devsim::JournalEntry;
using Action = devsim::Fault::Action;

namespace {

class Port : public test::Linked {
protected:
    void Reopen() {
        TXCClosePort(port);
        port = TXCOpenPort("COM9");
        ASSERT_NE(port, nullptr) << std::hex << TXCGetLastError(nullptr);
    }
    TXPCONFIG DriverRecord() {
        TXPCONFIG rec{};
        EXPECT_TRUE(TXPGetConfig(Acquire(port)->port, &rec));
        return rec;
    }
};

}  // namespace

TEST_P(Port, ConfigurationFromTheSettingsFile) {
    test::WriteSettings({{"PacketInterval", "2"},
                         {"CharTimeout", "300"},
                         {"PacketTimeout", "5000"},
                         {"RetryCount", "4"},
                         {"RetryInterval", "1"},
                         {"PacketSize", "1000"},
                         {"DataFormatInfo", "3"}});
    Reopen();
    _tagTXCCONF conf{};
    ASSERT_TRUE(TXCGetConfig(port, &conf));
    const _tagTXCCONF expected{36, 2, 300, 5000, 1000, 4, 1, 3, 9600};
    EXPECT_EQ(std::memcmp(&conf, &expected, sizeof conf), 0);

    // The data format stays in the context; the driver keeps the owner.
    conf.dwDataFormatInfo = 7;
    ASSERT_TRUE(TXCSetConfig(port, &conf));
    _tagTXCCONF again{};
    ASSERT_TRUE(TXCGetConfig(port, &again));
    EXPECT_EQ(again.dwDataFormatInfo, 7u);
    const TXPCONFIG rec = DriverRecord();
    const TXPCONFIG driverExpected{36, 2, 300, 5000, 1000, 4, 1, 9600, Acquire(port)->id};
    EXPECT_EQ(std::memcmp(&rec, &driverExpected, sizeof rec), 0);

    // Without the settings file: the built-in values.
    test::WriteSettings({});
    Reopen();
    ASSERT_TRUE(TXCGetConfig(port, &conf));
    const _tagTXCCONF defaults{36, 0, 10000, 0xFFFFFFFF, 4096, 5, 0, 0, 9600};
    EXPECT_EQ(std::memcmp(&conf, &defaults, sizeof conf), 0);
}

TEST_P(Port, WaitForTheDevice) {
    sim->Configure([](devsim::Device& d) {
        d.session().packetSize = 512;
        d.session().blocks.clear();
        for (uint8_t i = 1; i <= 9; ++i) d.session().blocks.push_back({i, i, i, i});
    });
    sim->Inject(Fault("RAY", Action::Busy));
    sim->Inject(Fault("RAY", Action::Busy));
    _tagTXCCONF before{};
    ASSERT_TRUE(TXCGetConfig(port, &before));

    _tagTXCCONNECTINFO info{};
    ASSERT_TRUE(TXCWaitConnection(port, 3000, &info)) << std::hex << TXCGetLastError(port);
    EXPECT_EQ(TXCGetLastError(port), 0u);
    EXPECT_EQ(info.dwSize, 32u);
    EXPECT_EQ(info.dwPacketSize, 512u);
    EXPECT_EQ(info.dwEntryCount, 5u);
    EXPECT_EQ(info.abEntry[4][3], 5);
    _tagTXCCONF after{};
    ASSERT_TRUE(TXCGetConfig(port, &after));
    EXPECT_EQ(after.dwPacketSize, 512u);
    EXPECT_EQ(after.dwPacketTimeout, before.dwPacketTimeout);

    std::vector<std::string> codes;
    for (const JournalEntry& e : sim->Requests()) codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"RAY", "RAY", "RAY", "RVP"}));
    const std::vector<uint8_t> confirm = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(sim->Requests().back().data, confirm);

    // A device that keeps silent is asked again, each time after the
    // caller's time-out.
    Fault silent("RAY", Action::Hold);
    silent.times = 2;
    sim->Inject(silent);
    sim->ClearJournal();
    ASSERT_TRUE(TXCWaitConnection(port, 200, &info)) << std::hex << TXCGetLastError(port);
    EXPECT_EQ(sim->Requests().size(), 4u);   // three times "RAY", then "RVP"

    // A device of the first generation answers "RVP" with "DER": connected.
    sim->Configure([](devsim::Device& d) { d.session().generation = 1; });
    ASSERT_TRUE(TXCWaitConnection(port, 3000, &info)) << std::hex << TXCGetLastError(port);

    // A refused confirmation fails the wait, but the line keeps the packet
    // size the device announced.
    sim->Configure([](devsim::Device& d) { d.session().packetSize = 256; });
    sim->Inject(Fault("RVP", Action::Refuse, 133));
    EXPECT_FALSE(TXCWaitConnection(port, 3000, &info));
    EXPECT_EQ(TXCGetLastError(port), err::kBadParameter);
    ASSERT_TRUE(TXCGetConfig(port, &after));
    EXPECT_EQ(after.dwPacketSize, 256u);
    EXPECT_EQ(after.dwPacketTimeout, before.dwPacketTimeout);

    // A refusal ends the wait; the packet time-out is put back.
    sim->Inject(Fault("RAY", Action::Refuse, 10));
    EXPECT_FALSE(TXCWaitConnection(port, 3000, &info));
    EXPECT_EQ(TXCGetLastError(port), err::kNotConnected);
    ASSERT_TRUE(TXCGetConfig(port, &after));
    EXPECT_EQ(after.dwPacketTimeout, before.dwPacketTimeout);
    ASSERT_TRUE(GetDate());
}

// The line is opened again at once: only a line that does not reopen is
// waited for (the clock moves only when someone sleeps on it).
TEST_P(Port, TheWaitReopensTheLineWithoutPausing) {
    auto clock = std::make_shared<plat::FakeClock>();
    plat::SetClock(clock);
    const uint64_t before = clock->Tick();
    _tagTXCCONNECTINFO info{};
    EXPECT_TRUE(TXCWaitConnection(port, 3000, &info)) << std::hex << TXCGetLastError(port);
    EXPECT_EQ(clock->Tick(), before);
    plat::SetClock(nullptr);
}

TEST_P(Port, BreakEndsTheWaitWheneverItComes) {
    // A device that stays busy: the wait asks again and again. A break ends
    // it whether it lands in an exchange or between two.
    Fault busy("RAY", Action::Busy);
    busy.times = 1000000;
    sim->Inject(busy);
    for (int delayMs : {0, 1, 3, 10, 30}) {
        SCOPED_TRACE(delayMs);
        std::atomic<bool> done{false};
        std::thread breaker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            while (!done) {
                TXCBreak(port);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        _tagTXCCONNECTINFO info{};
        EXPECT_FALSE(TXCWaitConnection(port, 3000, &info));
        done = true;
        breaker.join();
        EXPECT_EQ(TXCGetLastError(port), err::kAborted);
    }
    sim->ClearFaults();
    ASSERT_TRUE(GetDate()) << std::hex << TXCGetLastError(port);
}

TEST_P(Port, CloseEndsTheContext) {
    // The thread gets the last error the context held.
    sim->Inject(Fault("RGT", Action::NotSupported));
    EXPECT_FALSE(GetDate());
    const HTXCPORT closed = port;
    ASSERT_TRUE(TXCClosePort(port));
    port = nullptr;
    EXPECT_EQ(TXCGetLastError(nullptr), err::kNotSupported);
    EXPECT_EQ(TXCGetLastError(closed), 0xFFFFFFFFu);

    _tagTXCCONF conf{};
    EXPECT_FALSE(TXCGetConfig(closed, &conf));
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadContext);
    EXPECT_FALSE(TXCClosePort(closed));
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadContext);

    // The line is free again.
    port = TXCOpenPort("COM9");
    ASSERT_NE(port, nullptr);

    // A break racing a close never reaches a context that is gone.
    std::atomic<bool> stop{false};
    std::thread breaker([&, target = port] {
        while (!stop) {
            if (!TXCBreak(target) && TXCGetLastError(nullptr) == err::kBadContext) break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(TXCClosePort(port));
    port = nullptr;
    stop = true;
    breaker.join();
}

// A close from another thread ends a connection wait on a silent device:
// both calls come back, at once rather than when the exchange's own 3 s
// time-out would have ended it.
TEST_P(Port, CloseBreaksAWaitOnASilentDevice) {
    Fault silent("RAY", Action::Hold);
    silent.times = 1000000;
    sim->Inject(silent);
    for (int delayMs : {0, 50, 400}) {
        SCOPED_TRACE(delayMs);
        std::atomic<int> waited{-1};
        std::thread waiter([&, target = port] {
            _tagTXCCONNECTINFO info{};
            waited = TXCWaitConnection(target, 3000, &info);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(TXCClosePort(port));
        port = nullptr;
        waiter.join();
        EXPECT_EQ(waited, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        port = TXCOpenPort("COM9");
        ASSERT_NE(port, nullptr);
    }
    sim->ClearFaults();
    ASSERT_TRUE(GetDate()) << std::hex << TXCGetLastError(port);
}

// A device that answers the connection with a packet size the driver
// refuses: the wait fails, and the caller's packet time-out and size stay.
TEST_P(Port, ARefusedPacketSizeLeavesTheSettings) {
    _tagTXCCONF before{};
    ASSERT_TRUE(TXCGetConfig(port, &before));
    sim->Configure([](devsim::Device& d) { d.session().packetSize = 0; });
    _tagTXCCONNECTINFO info{};
    EXPECT_FALSE(TXCWaitConnection(port, 3000, &info));
    EXPECT_NE(TXCGetLastError(port), 0u);
    _tagTXCCONF after{};
    ASSERT_TRUE(TXCGetConfig(port, &after));
    EXPECT_EQ(after.dwPacketTimeout, before.dwPacketTimeout);
    EXPECT_EQ(after.dwPacketSize, before.dwPacketSize);
}

INSTANTIATE_TEST_SUITE_P(Transports, Port, ::testing::Values(devsim::Transport::Socket, devsim::Transport::Pty),
                         [](const auto& info) { return test::TransportName(info.param); });

TEST(Library, NullContextAndLibraryCalls) {
    _tagTXCCONF conf{};
    _tagTXCCONNECTINFO info{};
    const std::function<win::BOOL()> calls[] = {
        [] { return TXCClosePort(nullptr); },
        [&] { return TXCGetConfig(nullptr, &conf); },
        [&] { return TXCSetConfig(nullptr, &conf); },
        [] { return TXCBreak(nullptr); },
        [&] { return TXCWaitConnection(nullptr, 100, &info); },
        [] { return RunCommand(static_cast<HTXCPORT>(nullptr), MakeGetDate, "AGT"); },
    };
    for (const auto& call : calls) {
        win::SetLastError(0);
        EXPECT_FALSE(call());
        EXPECT_EQ(TXCGetLastError(nullptr), err::kBadContext);
    }
    int notAContext = 0;
    EXPECT_FALSE(TXCBreak(reinterpret_cast<HTXCPORT>(&notAContext)));
    EXPECT_EQ(TXCGetLastError(reinterpret_cast<HTXCPORT>(&notAContext)), 0xFFFFFFFFu);

    EXPECT_EQ(TXCGetVersion(), 0x01000002u);
    EXPECT_EQ(TXCGetDriverCount(), 1u);
    EXPECT_EQ(TXCDriverInformation(1, 0, 0), 0x0100u);
    EXPECT_EQ(TXCDriverInformation(9, 0, 0), 0u);
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadParameter);
    EXPECT_EQ(TXCPortConfig(10, 9600, 0, 0), 0u);
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadParameter);
    EXPECT_EQ(TXCPortConfig(9, 300, 0, 0), 0u);
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadSpeed);
    EXPECT_EQ(TXCPortConfig(9, 9600, 0, 0), 1u);
}

TEST(Library, OpenFailures) {
    devsim::Simulator sim;
    ASSERT_TRUE(sim.Start());
    const std::string line = sim.PortName();
    struct Case {
        std::string name;
        win::DWORD error;
    };
    const Case cases[] = {
        {"unix:/nonexistent/line", err::kCannotOpen},
        {"COM8", err::kCannotOpen},
        {"LPT1", err::kBadContext},
        {std::string(128, 'C'), err::kBadParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TXCOpenPort(c.name.c_str()), nullptr);
        EXPECT_EQ(TXCGetLastError(nullptr), c.error);
    }
    EXPECT_EQ(TXCOpenPort(nullptr), nullptr);
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadParameter);

    const HTXCPORT port = TXCOpenPort(line.c_str());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(TXCOpenPort(line.c_str()), nullptr);
    EXPECT_EQ(TXCGetLastError(nullptr), err::kPortInUse);
    const pid_t child = qs::test::SpawnChild("open_taken_line", {line});
    EXPECT_EQ(qs::test::WaitChild(child, 20000), 0);
    ASSERT_TRUE(TXCClosePort(port));

    // Settings the driver refuses: the open fails with their reason and
    // leaves the line free.
    test::WriteSettings({{"PacketSize", "0"}});
    EXPECT_EQ(TXCOpenPort(line.c_str()), nullptr);
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadParameter);
    test::WriteSettings({});
    const HTXCPORT again = TXCOpenPort(line.c_str());
    ASSERT_NE(again, nullptr);
    TXCClosePort(again);
}

QS_TEST_CHILD(open_taken_line) {
    if (argc < 2 || TXCOpenPort(argv[1]) != nullptr) return 1;
    return TXCGetLastError(nullptr) == err::kPortInUse ? 0 : 2;
}

TEST(Library, WaitGivesUpWhenTheLineDoesNotReopen) {
    plat::SetClock(std::make_shared<plat::FakeClock>());
    auto sim = std::make_unique<devsim::Simulator>();
    ASSERT_TRUE(sim->Start());
    const HTXCPORT port = TXCOpenPort(sim->PortName().c_str());
    ASSERT_NE(port, nullptr);
    const std::string line = sim->PortName();
    sim.reset();

    _tagTXCCONNECTINFO info{};
    EXPECT_FALSE(TXCWaitConnection(port, 1000, &info));
    EXPECT_EQ(TXCGetLastError(port), err::kPortInUse);
    // The context has no line until a wait opens one again.
    EXPECT_FALSE(RunCommand(port, MakeGetDate, "AGT"));
    EXPECT_EQ(TXCGetLastError(port), err::kBadContext);
    // Closing it reports that the driver had no port to close.
    EXPECT_FALSE(TXCClosePort(port));
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadContext);
    EXPECT_EQ(TXCGetLastError(port), 0xFFFFFFFFu);
    plat::SetClock(nullptr);
}
