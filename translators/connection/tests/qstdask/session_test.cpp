/*
 * Runs CVorlenLinkSession against a simulated device, from opening the port through the wait for
 * the device and the unlocking to the disconnect. Open can return while the wait is still running,
 * so a test that needs the link polls GetThreadState until it is 0 before it reads CONNECTED or
 * calls UnlockTerm. Port settings, password and machine id are stored in the registry, and a test
 * that changes one does so before the call that depends on it.
 */
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using qstdask::test::ClassWindow;
using qs::test::Eventually;

// A session that notes how the port was opened.
class RecordingSession : public CVorlenLinkSession {
public:
    // Notes the arguments before passing them on, so they are kept even when the opening fails.
    int NTXCOpenPort(const char* port, int infrared) override {
        lastPort = port;
        lastInfrared = infrared;
        return CVorlenLinkSession::NTXCOpenPort(port, infrared);
    }
    std::string lastPort;
    // Starts at neither 0 nor 1, so an Open that never got here fails both expectations.
    int lastInfrared = -1;
};

class Session : public qstdask::test::Device {};

TEST_F(Session, OpensWaitsUnlocksAndCloses) {
    ASSERT_EQ(WriteRegString(TLV_CMA_KEY, "params", "9600"), 0);
    RecordingSession s;
    ASSERT_EQ(s.Open(), 0u);
    EXPECT_EQ(s.lastPort, "COM9:9600 flow=2");
    EXPECT_EQ(s.lastInfrared, 0);
    ASSERT_TRUE(Eventually([&] { return s.GetThreadState() == 0; }));
    EXPECT_EQ(s.GetStatusWord(), CVorlenLinkSession::PORT_OPEN | CVorlenLinkSession::CONNECTED);
    EXPECT_EQ(s.RefreshStatus(), 256u);

    EXPECT_EQ(s.UnlockTerm(), 0u);
    EXPECT_TRUE(s.GetStatusWord() & CVorlenLinkSession::UNLOCKED);

    EXPECT_EQ(s.DisconnectVorlen(), 0u);
    EXPECT_EQ(s.GetStatusWord() & (CVorlenLinkSession::PORT_OPEN | CVorlenLinkSession::CONNECTED), 0u);
    EXPECT_EQ(s.RefreshStatus(), 0u);
    EXPECT_EQ(s.DisconnectVorlen(), 0u) << "a second disconnect finds nothing to do";
    EXPECT_EQ(s.UnlockTerm(), 0x10000000u) << "not connected";
}

TEST_F(Session, MissingMediumOpensInTheInfraredForm) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegOpenKey(win::HKEY_LOCAL_MACHINE, TLV_CMA_KEY, &k), 0);
    // The value is removed, not changed, to reach the default: infrared is then 1, against 0 in
    // the test above.
    win::RegDeleteValue(k, "medium");
    win::RegCloseKey(k);
    RecordingSession s;
    ASSERT_EQ(s.Open(), 0u);
    EXPECT_EQ(s.lastInfrared, 1);
    s.DisconnectVorlen();
}

TEST_F(Session, AFailedOpeningGives20007) {
    ASSERT_EQ(WriteRegString(TLV_CMA_KEY, "dev", "COM3"), 0);
    CVorlenLinkSession s;
    EXPECT_EQ(s.Open(), 20007u);
    EXPECT_EQ(s.GetThreadState(), 0);
}

TEST_F(Session, TheExplorerWindowRefusesTheLink) {
    CVorlenLinkSession s;
    EXPECT_EQ(s.CheckNoExplorer(true), 0u);
    ClassWindow explorer(TLV_EXPLORER_CLASS);
    ASSERT_NE(explorer.get(), nullptr);
    // The same call gave 0 before the window existed, so the refusal comes from the window,
    // whichever flag is passed.
    EXPECT_EQ(s.CheckNoExplorer(false), 20008u);
    EXPECT_EQ(s.CheckNoExplorer(true), 20008u);
}

TEST_F(Session, TheAutoDetectProgramOwnsTheWaiting) {
    ClassWindow autodetect(TLV_AUTODETECT_CLASS);
    CVorlenLinkSession s;
    ASSERT_EQ(s.Open(), 0u);
    // State 0 does not mean a finished wait here: CONNECTED stays clear although Open succeeded.
    EXPECT_EQ(s.GetThreadState(), 0) << "no wait thread";
    EXPECT_EQ(s.GetStatusWord() & CVorlenLinkSession::CONNECTED, 0u);
    s.DisconnectVorlen();
    EXPECT_EQ(s.GetStatusWord(), 0u);
}

TEST_F(Session, DisconnectStopsAWaitThatHasNoDevice) {
    devsim::Fault hold("RAY", devsim::Fault::Action::Hold);
    hold.times = 1000;
    // The hold must be in place before Open, or the wait could finish before state 1 is read.
    sim->Inject(hold);
    CVorlenLinkSession s;
    ASSERT_EQ(s.Open(), 0u);
    EXPECT_EQ(s.GetThreadState(), 1);
    EXPECT_EQ(s.DisconnectVorlen(), 0u);
    EXPECT_EQ(s.GetThreadState(), 0);
    EXPECT_EQ(s.GetStatusWord(), 0u);
    sim->ClearFaults();
    sim->Release();
}

TEST_F(Session, AWrongPasswordLeavesTheDeviceLockedUntilTheRightOne) {
    ASSERT_TRUE(OnDevice([](devsim::Device& d) { return d.SetPassword("sesame"); }));
    qstdask::test::StorePassword("wrong");
    CVorlenLinkSession s;
    ASSERT_EQ(s.Open(), 0u);
    ASSERT_TRUE(Eventually([&] { return s.GetThreadState() == 0; }));
    const win::DWORD error = s.UnlockTerm();
    EXPECT_NE(error, 0u);
    EXPECT_EQ(s.GetStatusWord() & CVorlenLinkSession::UNLOCKED, 0u);
    // The session stays open: a failed unlock keeps the link, and the next UnlockTerm goes by the
    // newly stored password.
    qstdask::test::StorePassword("sesame");
    EXPECT_EQ(s.UnlockTerm(), 0u);
    EXPECT_TRUE(s.GetStatusWord() & CVorlenLinkSession::UNLOCKED);
    s.DisconnectVorlen();
}

TEST(SessionRegistry, PcMachineIdOfTheScriptEngine) {
    // Must run before the value is written below, as it expects the fallback id.
    EXPECT_EQ(CVorlenLinkSession::GetPCMachineIdText(), "0000000000000001");
    qstdask::test::CreateKey("Software\\Tolva\\Kse3\\KSEngine", win::HKEY_CURRENT_USER);
    ASSERT_EQ(WriteRegString("Software\\Tolva\\Kse3\\KSEngine", "MyMachineID", "00ab00cd00ef0012",
                             win::HKEY_CURRENT_USER),
              0);
    EXPECT_EQ(CVorlenLinkSession::GetPCMachineIdText(), "00ab00cd00ef0012");
}

}  // namespace
