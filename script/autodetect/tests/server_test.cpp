// The auto-detect server against the engine program stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adtest/keys.h"
#include "autodetect/server.h"
#include "kstest/engine.h"
#include "plat/secrets.h"
#include "plat/ui.h"
#include "win/handle.h"
#include "win/registry.h"
#include "win/sync.h"

using namespace kstest;

namespace {

// The trailing backslash lets a key name be appended directly, as in "CMA".
constexpr const char* kPelk = "SOFTWARE\\Quen Software\\Pelk\\3.0\\";

// The stored size counts the terminating zero, so an empty text is written as one byte. A failed
// ASSERT here leaves only this helper; the calling test goes on.
void SetMachine(const char* key, const char* value, const char* text) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, (std::string(kPelk) + key).c_str(), &k), 0);
    ASSERT_EQ(win::RegSetValueEx(k, value, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                                 static_cast<win::DWORD>(std::strlen(text) + 1)),
              0);
    win::RegCloseKey(k);
}

// A server whose steps the tests can drive and whose listen answer they
// can change.
class Server : public CAutoDetectServer {
public:
    using CAutoDetectServer::ConnectEngine;
    // The forced status is kept wider than the WORD it replaces, so that -1 can mean "no change"
    // while 0 stays usable as a status.
    int listenStatus = -1;  // -1: as the engine says

protected:
    // Only the status is exchanged; the base class still handles the answer, so the server's own
    // reaction is what gets tested.
    void OnKseListenPeer(CKSpeerID peer, win::WORD status) override {
        CAutoDetectServer::OnKseListenPeer(peer, listenStatus < 0 ? status : static_cast<win::WORD>(listenStatus));
    }
};

struct AutoDetect : ::testing::Test {
    void SetUp() override {
        // The keys are removed and not made again, so a test starts from the defaults unless it
        // writes values itself.
        adtest::FreshKeys({"CMA", "DORWSSAP", "PDA"}, false);
        ASSERT_TRUE(engine.started);
        ASSERT_TRUE(server.CreateServerWindow());
        server.SetWaitTime(20000);
        // Cleared last, so the log holds only what the test itself causes.
        engine.control.Command("log-clear");
    }
    std::vector<std::string> Log() { return engine.control.Log(); }
    // The engine commands of the log, without their arguments.
    std::vector<std::string> Commands() {
        // Each entry is cut at its first bar: "REGISTER_SERVER|Ksgethttp" becomes
        // "REGISTER_SERVER". An entry without a bar, such as "INITIATE", is kept whole.
        std::vector<std::string> out;
        for (const std::string& e : Log()) out.push_back(e.substr(0, e.find('|')));
        return out;
    }
    // Declared before the server, the engine is constructed first and destroyed last, so it
    // outlives the server that talks to it.
    RunningEngine engine;
    Server server;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(AutoDetect, StartRegistersAndListens) {
    // The event is created before the start, unsignalled and with manual reset. The later wait of
    // 0 therefore passes only if the event has been set by then.
    win::HANDLE started = win::CreateEvent(nullptr, win::TRUE, win::FALSE, CAutoDetectServer::kStartedEvent);
    ASSERT_EQ(server.StartServer(), 0u);
    EXPECT_EQ(Log(), (Strings{"INITIATE", "REGISTER_PEER|IrDA|always|IRCOM|COM4||", "REGISTER_SERVER|Ksgethttp",
                              "REGISTER_PASSWORD|", "LISTEN_PEER|0010"}))
        << "default link settings; no remote password while the secret is empty";
    // The comparison is exact, so it also shows that kDeviceReady is not set by a start. That is
    // why the handheld is answered "NO" below.
    EXPECT_EQ(server.Flags(), CAutoDetectServer::kConnected | CAutoDetectServer::kPeerRegistered |
                                  CAutoDetectServer::kServerRegistered | CAutoDetectServer::kPasswordRegistered |
                                  CAutoDetectServer::kListening);
    EXPECT_EQ(engine.control.Command("check-password connection % %"), "OK match") << "empty passwords registered";
    EXPECT_EQ(win::WaitForSingleObject(started, 0), win::WAIT_OBJECT_0);
    win::CloseHandle(started);

    // The handheld now reaches the server.
    const kse::DeviceAnswer a = engine.control.DeviceRequest(CAutoDetectServer::kServerName, "IS_PDAREADY");
    // Kind and count are asserted first because the next check reads attribute 0.
    ASSERT_EQ(a.kind, kse::DeviceAnswer::Reply);
    ASSERT_EQ(a.attributes.size(), 1u);
    // The text is built from the value's range, since its length comes from the container and not
    // from a terminating zero.
    EXPECT_EQ(std::string(a.attributes[0].value.begin(), a.attributes[0].value.end()), "NO");
}

TEST_F(AutoDetect, LinkSettingsAndPasswordsFromTheRegistry) {
    // Only the name and the params differ from the defaults in the expected REGISTER_PEER entry;
    // IRCOM and COM4 stay, as no value is written for them.
    SetMachine("CMA", "name", "Cable");
    SetMachine("CMA", "addr", "");
    SetMachine("CMA", "params", "baud=57600 parity=N data=8 stop=1");
    // Both passwords are stored sealed. The checks at the end of the test pass the plain texts, so
    // they match only if the server has opened the seals.
    const std::optional<std::string> digest = plat::SealSecret("9098b617171e5464c43a69093fed6963");
    ASSERT_TRUE(digest);
    SetMachine("DORWSSAP", "1", digest->c_str());
    SetMachine("PDA", "UserId", "ann");
    const std::optional<std::string> sealed = plat::SealSecret("open sesame");
    ASSERT_TRUE(sealed);
    SetMachine("DORWSSAP", "2", sealed->c_str());

    ASSERT_EQ(server.StartServer(), 0u);
    const Strings log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "REGISTER_PEER|Cable|always|IRCOM|COM4||baud=57600 parity=N data=8 stop=1");
    // With the second secret set, REGISTER_REMOTE_PASSWORD joins the sequence, still ahead of
    // LISTEN_PEER.
    EXPECT_EQ(Commands(), (Strings{"INITIATE", "REGISTER_PEER", "REGISTER_SERVER", "REGISTER_PASSWORD",
                                   "REGISTER_REMOTE_PASSWORD", "LISTEN_PEER"}));
    EXPECT_EQ(engine.control.Command("check-password connection ann 9098b617171e5464c43a69093fed6963"), "OK match");
    // The blank in the password is written as %20, because blanks separate the arguments of a
    // command.
    EXPECT_EQ(engine.control.Command("check-password remote ann open%20sesame"), "OK match")
        << "the sealed passwords go to the engine as their texts";
}

TEST_F(AutoDetect, StopUndoesTheStartInOrder) {
    ASSERT_EQ(server.StartServer(), 0u);
    engine.control.Command("log-clear");
    server.StopServer();
    // The commands may reach the log after StopServer has returned, so the test waits for the
    // fourth before it compares the order.
    WaitFor([&] { return Commands().size() >= 4; });
    EXPECT_EQ(Commands(), (Strings{"UNLISTEN_PEER", "UNREGISTER_SERVER", "UNREGISTER_PEER", "TERMINATE"}))
        << "a device never ready is not shut down";
    EXPECT_EQ(server.Flags(), CAutoDetectServer::kPasswordRegistered) << "until the next engine launch";
    engine.control.Command("log-clear");
    server.StopServer();
    EXPECT_TRUE(Log().empty()) << "a second stop does nothing";
}

// The engine's acknowledgement of each packet comes only after the answers
// it brings (the handheld has its reply before the reply is acknowledged),
// as when this process's window transport lags behind the engine: the
// stop still goes through every step.
TEST_F(AutoDetect, StopShutsAReadyDeviceDown) {
    ASSERT_EQ(server.StartServer(), 0u);
    ASSERT_EQ(engine.control.Command("ack-delay 200"), "OK");
    // The request contains the keyword DEFAULT in lower case, which sets kDeviceReady and so adds
    // the shutdown steps to the stop.
    const kse::DeviceAnswer a = engine.control.DeviceRequest(CAutoDetectServer::kServerName, "GET default");
    ASSERT_EQ(a.kind, kse::DeviceAnswer::Reply);
    EXPECT_TRUE(server.Flags() & CAutoDetectServer::kDeviceReady);
    engine.control.Command("log-clear");
    server.StopServer();
    WaitFor([&] { return Commands().size() >= 6; });
    // The two device steps come first, followed by the same four as for a device that was never
    // ready.
    EXPECT_EQ(Commands(), (Strings{"OPEN_PEER", "SHUTDOWN_PEER", "UNLISTEN_PEER", "UNREGISTER_SERVER",
                                   "UNREGISTER_PEER", "TERMINATE"}));
    EXPECT_EQ(server.Flags(), CAutoDetectServer::kPasswordRegistered);
}

TEST_F(AutoDetect, FailedSteps) {
    // An error while the connection is awaited ends the wait at once.
    ASSERT_EQ(engine.control.Command("initiate 2"), "OK");
    // The expected code is a timeout code, so the limit is raised far above the usual 20000: a
    // server that sat out the whole wait would stall the test instead of passing it.
    server.SetWaitTime(600000);
    EXPECT_EQ(server.StartServer(), static_cast<win::DWORD>(KSEERR_CONNECT_TIMEOUT));
    EXPECT_EQ(server.LastErrorNumber(), 0x27u);
    EXPECT_EQ(server.Status(), 2u) << "the error was consumed";
    ASSERT_EQ(engine.control.Command("initiate 1"), "OK");

    // A listen answered with a status other than 1.
    server.SetWaitTime(20000);
    // The engine still accepts the listen; only the status that the server sees becomes 0.
    server.listenStatus = 0;
    EXPECT_EQ(server.StartServer(), 1u);
    EXPECT_EQ(server.LastErrorText(), "Peer in use");
    // Each failed start is stopped before the next case, so that the following StartServer begins
    // again from the first step.
    server.StopServer();

    // An error reported during the listen gives its number.
    server.listenStatus = -1;
    // The override is off again here, so the result comes from the engine: its hexadecimal 0103 is
    // returned as 0x103. The failure is switched off before the last case, which needs a start
    // that succeeds.
    ASSERT_EQ(engine.control.Command("fail 210f 0103"), "OK");
    EXPECT_EQ(server.StartServer(), 0x103u);
    ASSERT_EQ(engine.control.Command("fail 210f off"), "OK");
    server.StopServer();

    // The name is taken by another server.
    Server other;
    ASSERT_TRUE(other.CreateServerWindow());
    // The first server must hold the name before the second one asks the same engine for it.
    ASSERT_EQ(server.StartServer(), 0u);
    EXPECT_EQ(other.StartServer(), static_cast<win::DWORD>(KSEERR_REGISTER_SERVER));
}

// This test stands outside the fixture because the fixture would start an engine.
TEST(AutoDetectAlone, EngineThatNeverStarts) {
    SetProfile("KSEngine", "Path", "/nonexistent/KSE1.EXE");
    CAutoDetectServer server;
    ASSERT_TRUE(server.CreateServerWindow());
    // This wait does run out in full, so it is kept short.
    server.SetWaitTime(300);
    EXPECT_EQ(server.StartServer(), static_cast<win::DWORD>(KSEERR_START_TIMEOUT));
    server.StopServer();
}
