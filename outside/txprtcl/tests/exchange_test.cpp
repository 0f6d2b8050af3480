// The packet driver against the device simulator, over a Unix socket and a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "qs_test/test_main.h"
#include "txprtcl/txprtcl.h"
#include "win/heap.h"

using devsim::Fault;
using devsim::JournalEntry;
using Action = devsim::Fault::Action;

namespace {

// What one exchange gave: error is filled only when ok is false, the other fields only when it is
// true.
struct Reply {
    win::BOOL ok = 0;
    std::string code;
    std::vector<uint8_t> data;
    bool nullHandle = true;
    win::DWORD error = 0;
};

Reply Exchange(win::DWORD port, const char* request, const std::vector<uint8_t>& payload = {}) {
    Reply r;
    // Room for a code of three letters and its terminator.
    char code[4] = {};
    win::HGLOBAL answer = nullptr;
    win::DWORD length = 0;
    r.ok = TXPExchangeCommand(port, request, payload.empty() ? nullptr : payload.data(),
                              static_cast<win::DWORD>(payload.size()), code, &answer, &length);
    if (!r.ok) {
        // Read at once, before another call on the port can change it.
        r.error = TXPGetLastError(port);
        return r;
    }
    r.code = code;
    r.nullHandle = answer == nullptr;
    if (answer) {
        EXPECT_EQ(win::GlobalSize(answer), length);
        const auto* p = static_cast<const uint8_t*>(win::GlobalLock(answer));
        r.data.assign(p, p + length);
        win::GlobalUnlock(answer);
        // GlobalFree returns null on success. The answer block belongs to the caller, and TearDown
        // fails on any block still alive.
        EXPECT_EQ(win::GlobalFree(answer), nullptr);
    }
    return r;
}

// An answer for test requests: "ATS" with the payload reversed.
devsim::Answer Reverse(devsim::Device&, const devsim::Request& r) {
    // Reversed data shows that the device had the whole payload in order, which a mere echo of
    // packets would not.
    return {"ATS", std::vector<uint8_t>(r.payload.rbegin(), r.payload.rend())};
}

// Opens a port to a fresh simulator for each test, once for each transport in the list at the end.
// Tests that need several clean lines call TearDown and SetUp themselves.
class Line : public ::testing::TestWithParam<devsim::Transport> {
protected:
    void SetUp() override {
        devsim::Options o;
        o.transport = GetParam();
        o.ackTimeoutMs = 300;
        sim = std::make_unique<devsim::Simulator>(o);
        // The handler is in place before Start, so no request can arrive without one.
        sim->Configure([](devsim::Device& d) { d.SetHandler("RTS", Reverse); });
        ASSERT_TRUE(sim->Start());
        port = TXPOpenPort(sim->PortName().c_str());
        // There is no port to ask after a failed open, hence the 0.
        ASSERT_NE(port, 0u) << std::hex << TXPGetLastError(0);
        Configure([](TXPCONFIG& c) {
            // Short time-outs keep the tests with lost frames quick.
            c.dwCharTimeout = 300;
            c.dwRetryCount = 5;
        });
    }
    void TearDown() override {
        // The port is closed while the simulator still runs, and the leak check comes last, when
        // both are gone.
        if (port) TXPClosePort(port);
        sim.reset();
        EXPECT_EQ(plat::LiveGlobalBlocks(), 0u);
    }
    void Configure(const std::function<void(TXPCONFIG&)>& change) {
        // The current settings are read first, so a test changes only the fields it names.
        TXPCONFIG c{};
        ASSERT_TRUE(TXPGetConfig(port, &c));
        change(c);
        ASSERT_TRUE(TXPSetConfig(port, &c)) << std::hex << TXPGetLastError(port);
    }
    size_t Count(JournalEntry::Type type, const std::string& code) const {
        size_t n = 0;
        // Each comparison adds 0 or 1.
        for (const JournalEntry& e : sim->Journal()) n += e.type == type && e.code == code;
        return n;
    }

    std::unique_ptr<devsim::Simulator> sim;
    win::DWORD port = 0;
};

std::vector<uint8_t> AllBytes(size_t size) {
    std::vector<uint8_t> v(size);
    // The second term makes blocks of 256 bytes differ, so swapped packets show up: byte 0 is 0,
    // while byte 256 is 1792 + 1, cut to 1.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

}  // namespace

TEST_P(Line, MessagesOfManyPacketsCrossUnchanged) {
    // The two ends get different packet sizes, neither of which divides the payload: 10000 bytes
    // in packets of 700 make 15, the last with 200 bytes.
    Configure([](TXPCONFIG& c) { c.dwPacketSize = 700; });
    sim->Configure([](devsim::Device& d) { d.session().packetSize = 300; });
    const std::vector<uint8_t> payload = AllBytes(10000);
    const Reply r = Exchange(port, "RTS", payload);
    ASSERT_TRUE(r.ok) << std::hex << r.error;
    EXPECT_EQ(r.code, "ATS");
    EXPECT_EQ(r.data, std::vector<uint8_t>(payload.rbegin(), payload.rend()));
    const std::vector<JournalEntry> requests = sim->Requests();
    // A single entry shows that the packets were joined into one request and not served twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data, payload);

    // An answer without data comes back without a memory block.
    const Reply empty = Exchange(port, "RTS");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.code, "ATS");
    EXPECT_TRUE(empty.nullHandle);
    EXPECT_TRUE(empty.data.empty());
}

TEST_P(Line, LostAndGarbledFramesAreSentAgain) {
    // The event and its count prove that the fault really struck; without them a case could pass
    // on an undisturbed line.
    struct Case {
        const char* name;
        std::function<void(devsim::Simulator&)> fault;
        const char* event;
        size_t events;
    };
    const Case cases[] = {
        {"corrupted answers", [](devsim::Simulator& s) { s.CorruptFrames(2, devsim::kAnswerFrames); }, "frame-corrupted", 2},
        {"corrupted ACK", [](devsim::Simulator& s) { s.CorruptFrames(1, devsim::kAckFrames); }, "frame-corrupted", 1},
        {"lost ACK", [](devsim::Simulator& s) { s.DropFrames(1, devsim::kAckFrames); }, "frame-dropped", 1},
        {"lost answer", [](devsim::Simulator& s) { s.DropFrames(1, devsim::kAnswerFrames); }, "frame-dropped", 1},
    };
    Configure([](TXPCONFIG& c) { c.dwPacketSize = 16; });
    const std::vector<uint8_t> payload = AllBytes(40);   // three request packets
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below must cover this case alone.
        sim->ClearJournal();
        c.fault(*sim);
        const Reply r = Exchange(port, "RTS", payload);
        ASSERT_TRUE(r.ok) << std::hex << r.error;
        EXPECT_EQ(r.data, std::vector<uint8_t>(payload.rbegin(), payload.rend()));
        EXPECT_EQ(Count(JournalEntry::Type::Event, c.event), c.events);
        EXPECT_EQ(Count(JournalEntry::Type::Request, "RTS"), 1u);   // served once
    }
}

TEST_P(Line, DeviceFailuresGiveTheDriverCodes) {
    struct Case {
        const char* name;
        Fault fault;
        std::function<void(TXPCONFIG&)> config;
        win::DWORD expected;
    };
    const Case cases[] = {
        {"busy", {"RTS", Action::Busy}, {}, txp::kBusy},
        {"cancel", {"RTS", Action::Cancel}, {}, txp::kCancelled},
        {"violation", {"RTS", Action::Violation}, {}, txp::kProtocol},
        {"hang-up", {"RTS", Action::Disconnect}, {}, txp::kHungUp},
        {"no answer in time", {"RTS", Action::Hold}, [](TXPCONFIG& c) { c.dwPacketTimeout = 200; }, txp::kTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure gets a new line and simulator, since a hang-up or held request would spoil
        // the next case. The fixture does this only once per test.
        TearDown();
        SetUp();
        // Cases without a config function hold an empty std::function, which tests as false.
        if (c.config) Configure(c.config);
        sim->Inject(c.fault);
        const Reply r = Exchange(port, "RTS", {1, 2, 3});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.expected) << std::hex << r.error;
    }

    // Every answer packet garbled: the driver gives up after its retries.
    TearDown();
    SetUp();
    Configure([](TXPCONFIG& c) { c.dwRetryCount = 2; });
    // Far more than needed: with a retry count of 2, ReceiveMessage gives up at the third bad
    // frame in a row.
    sim->CorruptFrames(100, devsim::kAnswerFrames);
    const Reply r = Exchange(port, "RTS", {1});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, txp::kRetries) << std::hex << r.error;
}

TEST_P(Line, BreakEndsAHeldExchangeAndTheLateAnswerIsDropped) {
    sim->Inject({"RTS", Action::Hold});
    // The break must come from a second thread, because this one is blocked in Exchange below.
    std::thread breaker([&] {
        // Waiting for "held" makes sure that the first exchange is running; otherwise the second
        // could start normally and the break would find nothing.
        ASSERT_TRUE(sim->WaitFor(JournalEntry::Type::Event, "held"));
        // One exchange at a time on a port.
        const Reply second = Exchange(port, "RTS", {3});
        EXPECT_FALSE(second.ok);
        EXPECT_EQ(second.error, txp::kExchangeRunning);
        EXPECT_TRUE(TXPBreakComm(port));
    });
    const Reply broken = Exchange(port, "RTS", {1, 2});
    breaker.join();
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.error, txp::kBroken);
    EXPECT_TRUE(sim->WaitFor(JournalEntry::Type::Event, "cancel-received"));

    // The device sends its answer late; the next exchange must not take it.
    sim->Release();
    // Only after this event is the late answer out, so the next exchange really has to deal with
    // it.
    ASSERT_TRUE(sim->WaitFor(JournalEntry::Type::Event, "released"));
    const Reply next = Exchange(port, "RTS", {7, 8, 9});
    ASSERT_TRUE(next.ok) << std::hex << next.error;
    // The request {7, 8, 9} reversed; the late answer to the first request would be {2, 1}.
    EXPECT_EQ(next.data, (std::vector<uint8_t>{9, 8, 7}));
    // One late answer and one for the new request, so the late one was sent and then dropped by
    // the driver.
    EXPECT_EQ(Count(JournalEntry::Type::Answer, "ATS"), 2u);

    // A break with no exchange running does not touch the next one.
    EXPECT_TRUE(TXPBreakComm(port));
    EXPECT_TRUE(Exchange(port, "RTS", {1}).ok);
}

INSTANTIATE_TEST_SUITE_P(Transports, Line, ::testing::Values(devsim::Transport::Socket, devsim::Transport::Pty),
                         [](const auto& info) { return info.param == devsim::Transport::Socket ? "Socket" : "Pty"; });

TEST(SilentLine, NoAnswerIsATimeOut) {
    // A socket whose other end never reads nor answers.
    const std::string path = qs::test::MakeTempDir("silent") + "/line";
    // Connections are never accepted. The kernel completes them through the backlog, so opening
    // the port succeeds though nobody reads or answers.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const win::DWORD port = TXPOpenPort(("unix:" + path).c_str());
    ASSERT_NE(port, 0u);
    // The first case allows three sendings of 50 ms each with no useful packet limit; the second
    // lets the packet limit of 150 ms end the wait during the first sending.
    struct Case {
        win::DWORD charTimeout, retries, packetTimeout;
    };
    // Retries run out first; or the packet time-out ends the wait first.
    for (const Case& c : {Case{50, 2, 0xFFFFFFFFu}, Case{0xFFFFFFFFu, 5, 150}}) {
        TXPCONFIG config{};
        ASSERT_TRUE(TXPGetConfig(port, &config));
        config.dwCharTimeout = c.charTimeout;
        config.dwRetryCount = c.retries;
        config.dwPacketTimeout = c.packetTimeout;
        ASSERT_TRUE(TXPSetConfig(port, &config));
        // Both cases use the same port, so the second also shows that a time-out leaves it usable.
        const Reply r = Exchange(port, "RAY");
        EXPECT_FALSE(r.ok);
        // Retries that run out on a silent line count as a time-out, unlike the garbled answers
        // above, which give kRetries.
        EXPECT_EQ(r.error, txp::kTimeout) << std::hex << r.error;
    }
    TXPClosePort(port);
    close(listener);
}
