// Commands through the frame, against the device simulator.
#include <thread>

#include "../src/catalogue.h"
#include "../src/codes.h"
#include "fixture.h"
#include "txprtcl/txprtcl.h"

using namespace txcmnd;
using devsim::Fault;
using devsim::JournalEntry;
using Action = devsim::Fault::Action;

namespace {

// The device clock stands still at 03:04:05 on 2 January 2024.
class Frame : public test::Linked {
protected:
    // The fake clock goes in before Linked::SetUp starts the simulator and opens the port, so the
    // device date is fixed from the start. Unlike Connected, this fixture makes no connection
    // wait, so a test's own commands are the first requests in the journal.
    void SetUp() override {
        auto clock = std::make_shared<plat::FakeClock>();
        clock->SetNowUtc(2024, 1, 2, 3, 4, 5);
        plat::SetClock(clock);
        Linked::SetUp();
    }
    // The port and the simulator go while the fake clock is still in place. It is taken out last,
    // so that later tests do not inherit it.
    void TearDown() override {
        Linked::TearDown();
        plat::SetClock(nullptr);
    }
};

}  // namespace

TEST_P(Frame, CommandsRunAndLeaveNoError) {
    ASSERT_TRUE(GetDate());
    EXPECT_STREQ(date, "20240102030405");
    EXPECT_EQ(TXCGetLastError(port), 0u);
    // One command must show up as one request: opening the port adds none of its own.
    const std::vector<JournalEntry> requests = sim->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, "RGT");

    // A request that cannot be built fails before anything is sent.
    sim->ClearJournal();
    // The date has 13 characters where "20240102030405" has 14, so MakeSetDate has no valid
    // request to give.
    EXPECT_FALSE(RunCommand(port, [] { return MakeSetDate("2024010203040"); }, "AEX"));
    EXPECT_EQ(TXCGetLastError(port), err::kBadParameter);
    EXPECT_TRUE(sim->Journal().empty());
}

// A fault serves for one exchange. That is why the last GetDate, with nothing injected, succeeds
// on the same port and must set the last error back to 0.
TEST_P(Frame, AnswerCheck) {
    struct Case {
        const char* what;
        Fault fault;
        win::DWORD error;
    };
    auto replace = [](const char* code, std::vector<uint8_t> data) {
        Fault f("RGT", Action::Replace);
        f.answerCode = code;
        f.answerData = std::move(data);
        return f;
    };
    // Of the data of "ANG" the first byte alone counts: {128, 1, 2} gives the error of 128. "AEX"
    // is a valid answer to other commands, but not where "AGT" is expected. "AGT" without data
    // gives kNoMemory, while two of the 14 date characters give kShortAnswer.
    const Case cases[] = {
        {"ANG without data", Fault("RGT", Action::RefuseEmpty), err::kNoMemory},
        {"ANG 10", Fault("RGT", Action::Refuse, 10), err::kNotConnected},
        {"ANG 128 with more data", replace("ANG", {128, 1, 2}), 0x10000006},
        {"ANG 1", Fault("RGT", Action::Refuse, 1), err::kNotSupported},
        {"DER", Fault("RGT", Action::NotSupported), err::kNotSupported},
        {"DER with data", replace("DER", {1}), err::kNotSupported},
        {"another code", replace("AXX", {1, 2}), err::kUnexpectedAnswer},
        {"plain confirmation", replace("AEX", {}), err::kUnexpectedAnswer},
        {"expected code without data", replace("AGT", {}), err::kNoMemory},
        {"date cut short", replace("AGT", {'2', '0'}), err::kShortAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->Inject(c.fault);
        EXPECT_FALSE(GetDate());
        EXPECT_EQ(TXCGetLastError(port), c.error);
        // The answer's memory must be given back on the failure path too. Checking in each row
        // names the row that leaks, which the same check in TearDown could not.
        EXPECT_EQ(plat::LiveGlobalBlocks(), 0u);
    }
    ASSERT_TRUE(GetDate());
    EXPECT_EQ(TXCGetLastError(port), 0u);
}

// The last three rows are numbers without a code of their own, and they share 0x10000005. 164 is
// one of them although 163 and 165 on either side have their own codes.
TEST_P(Frame, DeviceErrorsRowByRow) {
    const std::pair<uint8_t, win::DWORD> rows[] = {
        {10, 0x1000002D},  {128, 0x10000006}, {129, 0x10000020}, {130, 0x10000021}, {131, 0x10000022},
        {132, 0x10000023}, {133, 0x10000008}, {134, 0x10000024}, {135, 0x10000015}, {144, 0x10000014},
        {160, 0x10000026}, {161, 0x1000000D}, {162, 0x1000000B}, {163, 0x1000000C}, {165, 0x10000027},
        {166, 0x10000028}, {167, 0x1000000E}, {176, 0x10000029}, {177, 0x1000002A}, {178, 0x1000002B},
        {179, 0x1000002C}, {180, 0x10000010}, {181, 0x10000011}, {224, 0x10000009}, {225, 0x10000004},
        {0, 0x10000005},   {164, 0x10000005}, {255, 0x10000005},
    };
    for (const auto& [number, error] : rows) {
        SCOPED_TRACE(number);
        sim->Inject(Fault("RGT", Action::Refuse, number));
        EXPECT_FALSE(GetDate());
        EXPECT_EQ(TXCGetLastError(port), error);
    }
}

TEST_P(Frame, DriverFailuresGiveLinkCodes) {
    struct Case {
        const char* what;
        std::function<void(devsim::Simulator&, HTXCPORT)> arrange;
        win::DWORD error;
    };
    // Reads the configuration, changes it and writes it back, so that the fields a case does not
    // touch keep their values.
    auto config = [](HTXCPORT port, auto change) {
        _tagTXCCONF c{};
        TXCGetConfig(port, &c);
        change(c);
        TXCSetConfig(port, &c);
    };
    // 100 garbled frames outlast the RetryCount of 3 from the fixture's settings. The last row
    // closes the driver's port behind the context's back: the context still exists, but the next
    // command must report kBadContext.
    const Case cases[] = {
        {"silent device",
         [&](devsim::Simulator& s, HTXCPORT p) {
             // The fixture's settings name no PacketTimeout, so the built-in 0xFFFFFFFF applies.
             // Without the change to 200 the held exchange would not end in any useful time.
             s.Inject(Fault("RGT", Action::Hold));
             config(p, [](_tagTXCCONF& c) { c.dwPacketTimeout = 200; });
         },
         err::kTimeout},
        {"hang-up", [](devsim::Simulator& s, HTXCPORT) { s.Inject(Fault("RGT", Action::Disconnect)); }, err::kHungUp},
        {"device cancels", [](devsim::Simulator& s, HTXCPORT) { s.Inject(Fault("RGT", Action::Cancel)); },
         err::kCancelled},
        {"device busy", [](devsim::Simulator& s, HTXCPORT) { s.Inject(Fault("RGT", Action::Busy)); }, err::kGeneral},
        {"garbled every time", [](devsim::Simulator& s, HTXCPORT) { s.CorruptFrames(100, devsim::kAnswerFrames); },
         err::kGeneral},
        {"protocol violation", [](devsim::Simulator& s, HTXCPORT) { s.Inject(Fault("RGT", Action::Violation)); },
         err::kLineError},
        {"no memory for the answer", [](devsim::Simulator&, HTXCPORT) { plat::InjectMemoryFault(plat::MemoryFault::GlobalAlloc); },
         err::kNoMemory},
        {"driver port closed underneath",
         [](devsim::Simulator&, HTXCPORT p) { TXPClosePort(Acquire(p)->port); }, err::kBadContext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case can leave the line hung up or the driver port closed, so each one starts on a new
        // simulator and port. TearDown also checks that the case before left no global blocks.
        TearDown();
        SetUp();
        c.arrange(*sim, port);
        EXPECT_FALSE(GetDate());
        EXPECT_EQ(TXCGetLastError(port), c.error);
        // A memory fault still pending here would strike the next case's SetUp instead.
        plat::ClearMemoryFaults();
    }
    TearDown();
    SetUp();

    // An answer the reader cannot lock.
    plat::InjectMemoryFault(plat::MemoryFault::GlobalLock);
    EXPECT_FALSE(GetDate());
    EXPECT_EQ(TXCGetLastError(port), err::kNoMemory);
    plat::ClearMemoryFaults();

    // An answer above the driver's limit (1 KiB here).
    win::WritePrivateProfileString("OPTIONS", "MaxMessageKiB", "1", "txprtcl.ini");
    // The limit is picked up when SetUp opens the port. The setting can therefore be removed
    // straight after, before the exchange, and does not reach later tests. The 2048 bytes below
    // are twice the limit.
    TearDown();
    SetUp();
    win::WritePrivateProfileString("OPTIONS", nullptr, nullptr, "txprtcl.ini");
    Fault large("RGT", Action::Replace);
    large.answerCode = "AGT";
    large.answerData.assign(2048, '1');
    sim->Inject(large);
    EXPECT_FALSE(GetDate());
    EXPECT_EQ(TXCGetLastError(port), err::kNoMemory);

    // A configuration the driver refuses.
    _tagTXCCONF c{};
    ASSERT_TRUE(TXCGetConfig(port, &c));
    c.dwPacketSize = 0;
    EXPECT_FALSE(TXCSetConfig(port, &c));
    EXPECT_EQ(TXCGetLastError(port), err::kBadParameter);
}

TEST_P(Frame, BreakEndsAHeldExchangeAndTheNextOneRuns) {
    sim->Inject(Fault("RGT", Action::Hold));
    std::thread breaker([&] {
        // Waiting for the "held" event makes sure the break lands inside the exchange and not
        // before it.
        ASSERT_TRUE(sim->WaitFor(JournalEntry::Type::Event, "held"));
        EXPECT_TRUE(TXCBreak(port));
    });
    EXPECT_FALSE(GetDate());
    // The join comes first, so that no break is still under way when the error is read and the
    // next command runs.
    breaker.join();
    EXPECT_EQ(TXCGetLastError(port), err::kAborted);
    sim->Release();
    ASSERT_TRUE(GetDate()) << std::hex << TXCGetLastError(port);
    EXPECT_STREQ(date, "20240102030405");
}

TEST_P(Frame, GarbledFramesAreSentAgain) {
    // Two bad frames stay below the RetryCount of 3, so the answer gets through. The repeats are
    // made frame by frame: the device still sees a single request.
    sim->CorruptFrames(2, devsim::kAnswerFrames);
    ASSERT_TRUE(GetDate()) << std::hex << TXCGetLastError(port);
    EXPECT_STREQ(date, "20240102030405");
    size_t corrupted = 0;
    for (const JournalEntry& e : sim->Journal()) corrupted += e.code == "frame-corrupted";
    EXPECT_EQ(corrupted, 2u);
    EXPECT_EQ(sim->Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transports, Frame, ::testing::Values(devsim::Transport::Socket, devsim::Transport::Pty),
                         [](const auto& info) { return test::TransportName(info.param); });

// Needs no device. Driver and link codes share a number range but not their meanings: driver
// 0x10000002 becomes link 0x10000003. Several driver codes can fold into one, as 0x10000103 and
// 0x10000202 do into 0x10000008.
TEST(Translation, DriverCodes) {
    const std::pair<win::DWORD, win::DWORD> rows[] = {
        {0, 0},
        {0x10000001, 0x10000001}, {0x10000002, 0x10000003}, {0x10000003, 0x1000001D},
        {0x10000101, 0x10000004}, {0x10000107, 0x10000004}, {0x10000108, 0x10000004},
        {0x10000103, 0x10000008}, {0x10000202, 0x10000008},
        {0x10000104, 0x10000007}, {0x10000105, 0x10000007}, {0x10000106, 0x10000007}, {0x10000109, 0x10000007},
        {0x1000010A, 0x10000002}, {0x1000010C, 0x10000013},
        {0x1000010D, 0x10000012}, {0x10000205, 0x10000012}, {0x10000201, 0x1000001C},
        {0x10000203, 0x1000001E}, {0x10000204, 0x1000001E}, {0x10000206, 0x1000001E}, {0x10000207, 0x1000001E},
        {0x10000004, 0x1000000A}, {0x1000010B, 0x1000000A}, {0x10000102, 0x1000000A}, {0xFFFFFFFF, 0x1000000A},
    };
    for (const auto& [driver, link] : rows) EXPECT_EQ(err::FromDriver(driver), link) << std::hex << driver;
}
