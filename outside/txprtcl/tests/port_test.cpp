// Opening, configuring and closing ports of the packet driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include <string>

#include "devsim/devsim.h"
#include "qs_test/test_main.h"
#include "txprtcl/txprtcl.h"

namespace {

// Gives each test a simulated device of its own, known as COM9, and a COM3 that leads to something
// that is no terminal. The table has to be in the environment before a test opens a port.
class Port : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        // The lower-case name and the blanks are part of the test: the cases open this entry as
        // "COM9".
        setenv("TXPRTCL_PORTS", ("COM3=/dev/null; com9 = " + sim.PortName()).c_str(), 1);
    }
    void TearDown() override { unsetenv("TXPRTCL_PORTS"); }
    devsim::Simulator sim;
};

}  // namespace

TEST_F(Port, NamesAndTheirFailures) {
    struct Case {
        std::string name;
        win::DWORD error;   // 0: opens
        win::DWORD speed;
    };
    const Case cases[] = {
        {"COM9", 0, 9600},
        {"COM9:baud=115200 parity=N data=8 stop=1 flow=2", 0, 115200},
        {sim.PortName(), 0, 9600},
        {"COM4:", txp::kCannotOpen, 0},                 // no table entry
        {"COM3", txp::kCannotOpen, 0},                  // not a terminal
        {"unix:/nonexistent/line", txp::kCannotOpen, 0},
        {"COM9:baud=12345", txp::kBadSpeed, 0},
        {"LPT1", txp::kBadPortName, 0},
        {"COM", txp::kBadPortName, 0},
        {"COM1x", txp::kBadPortName, 0},
        {"relative/path", txp::kBadPortName, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const win::DWORD port = TXPOpenPort(c.name.c_str());
        // A failed open gives no handle to ask about, so its error is read under handle 0.
        if (c.error) {
            EXPECT_EQ(port, 0u);
            EXPECT_EQ(TXPGetLastError(0), c.error);
            continue;
        }
        ASSERT_NE(port, 0u) << std::hex << TXPGetLastError(0);
        TXPCONFIG config{};
        ASSERT_TRUE(TXPGetConfig(port, &config));
        EXPECT_EQ(config.dwDriverValue, c.speed);
        // The opening cases all lead to the same simulated line, which can be open only once, so
        // each must close it for the next.
        EXPECT_TRUE(TXPClosePort(port));
    }
}

TEST_F(Port, OneOpenPerLine) {
    const win::DWORD port = TXPOpenPort("COM9");
    ASSERT_NE(port, 0u);
    // The device path is another name for the line COM9 already holds: the line counts, not the
    // name used to open it.
    EXPECT_EQ(TXPOpenPort(sim.PortName().c_str()), 0u);
    EXPECT_EQ(TXPGetLastError(0), txp::kPortInUse);

    // Another process cannot take the line either.
    const pid_t child = qs::test::SpawnChild("open_port", {sim.PortName()});
    EXPECT_EQ(qs::test::WaitChild(child, 20000), 0);
    EXPECT_TRUE(TXPClosePort(port));
}

// Runs in the spawned process. A line held by another process gives kPortLocked, where a second
// open within one process gives kPortInUse. Status 1 means no name was passed or the open
// succeeded, 2 that it failed with some other error.
QS_TEST_CHILD(open_port) {
    if (argc < 2 || TXPOpenPort(argv[1]) != 0) return 1;
    return TXPGetLastError(0) == txp::kPortLocked ? 0 : 2;
}

TEST_F(Port, ConfigurationAndSpeed) {
    const win::DWORD port = TXPOpenPort("COM9");
    ASSERT_NE(port, 0u);
    TXPCONFIG config{};
    ASSERT_TRUE(TXPGetConfig(port, &config));
    const TXPCONFIG defaults{36, 0, 10000, 0xFFFFFFFFu, 4096, 5, 0, 9600, 0};
    // Comparing the raw bytes covers every field, also those no test names.
    EXPECT_EQ(std::memcmp(&config, &defaults, sizeof config), 0);

    struct Bad {
        win::DWORD size, packetSize;
    };
    // Each case breaks one rule: a size one short of 36, an empty packet, and 65536, one more than
    // a two-byte length can hold.
    for (const Bad& b : {Bad{35, 4096}, Bad{36, 0}, Bad{36, 65536}}) {
        TXPCONFIG c = config;
        c.dwSize = b.size;
        c.dwPacketSize = b.packetSize;
        EXPECT_FALSE(TXPSetConfig(port, &c));
        EXPECT_EQ(TXPGetLastError(port), txp::kBadConfig);
    }

    // The owner is kept; the line speed only changes through its own call.
    TXPCONFIG c = config;
    c.dwOwner = 77;
    c.dwDriverValue = 1200;
    ASSERT_TRUE(TXPSetConfig(port, &c));
    ASSERT_TRUE(TXPGetConfig(port, &c));
    EXPECT_EQ(c.dwOwner, 77u);
    EXPECT_EQ(c.dwDriverValue, 9600u);

    EXPECT_FALSE(TXPSetBaudRate(port, 12345));
    EXPECT_EQ(TXPGetLastError(port), txp::kBadSpeed);
    EXPECT_TRUE(TXPSetBaudRate(port, 38400));
    // Initializing the port must keep the speed just set; the 38400 read below shows it.
    EXPECT_TRUE(TXPPortInitialize(port));
    ASSERT_TRUE(TXPGetConfig(port, &c));
    EXPECT_EQ(c.dwDriverValue, 38400u);
    EXPECT_TRUE(TXPClosePort(port));
}

TEST_F(Port, HandlesAndDriverQueries) {
    const win::DWORD port = TXPOpenPort("COM9");
    ASSERT_NE(port, 0u);
    // Query 2 tells whether the handle is open: 1 here, 0 for the same handle after the close.
    EXPECT_EQ(TXPInformation(2, port, 0), 1u);
    EXPECT_TRUE(TXPClosePort(port));

    TXPCONFIG c{};
    // A closed handle is still told apart from one that was never given out: kHandleClosed here,
    // kUnknownHandle for 0xFFFFFF below.
    EXPECT_FALSE(TXPGetConfig(port, &c));
    EXPECT_EQ(TXPGetLastError(port), txp::kHandleClosed);
    EXPECT_FALSE(TXPClosePort(port));
    EXPECT_EQ(TXPGetLastError(0), txp::kHandleClosed);
    EXPECT_FALSE(TXPBreakComm(0xFFFFFF));
    EXPECT_EQ(TXPGetLastError(0), txp::kUnknownHandle);
    EXPECT_EQ(TXPInformation(2, port, 0), 0u);

    EXPECT_EQ(TXPGetDriverCount(), 1u);
    EXPECT_EQ(TXPInformation(1, 0, 0), 0x0100u);
    // An unknown query also returns 0, as query 2 does for a closed port, so the error code is
    // what tells them apart.
    EXPECT_EQ(TXPInformation(9, 0, 0), 0u);
    EXPECT_EQ(TXPGetLastError(0), txp::kBadArgument);

    // A speed set for COM9 applies when it is next opened without one.
    EXPECT_FALSE(TXPPortConfig(10, 19200, 0, 0));
    // Port 10 is not in the table SetUp makes, which names only COM3 and COM9.
    EXPECT_EQ(TXPGetLastError(0), txp::kBadArgument);
    EXPECT_FALSE(TXPPortConfig(9, 300, 0, 0));
    EXPECT_EQ(TXPGetLastError(0), txp::kBadSpeed);
    ASSERT_TRUE(TXPPortConfig(9, 57600, 0, 0));
    const win::DWORD again = TXPOpenPort("COM9");
    ASSERT_NE(again, 0u);
    ASSERT_TRUE(TXPGetConfig(again, &c));
    EXPECT_EQ(c.dwDriverValue, 57600u);
    TXPClosePort(again);
}
