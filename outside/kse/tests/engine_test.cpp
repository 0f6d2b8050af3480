// The engine program stand-in as its clients and tests see it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "kstest/engine.h"
#include "plat/clock.h"
#include "win/process.h"
#include "win/shared_memory.h"
#include "win/sync.h"

using namespace kstest;

namespace {

// A server in another process that registers, listens and keeps a
// password, then ends without a word to the engine.
QS_TEST_CHILD(vanishing) {
    static TestServer server;  // never destroyed: the process just ends
    // Each step that can fail ends the child with its own exit code, 1 to 4, so the parent's
    // WaitChild result tells which one failed.
    if (!Connect(server)) return 1;
    if (server.RegisterServer("Gone", nullptr) != 1 || !Saw(server, "server 0001 listed=1 Gone/")) return 2;
    if (server.KseListenPeer(Id<CKSpeerID>("0001")) != 1 || !Saw(server, "listen 0001 1")) return 3;
    if (server.KseRegisterPassword("bob", "pw") != 1 || !Saw(server, "password")) return 4;
    // _exit skips static destructors and exit handlers. A plain return would destroy the static
    // server, and the engine might then see an orderly goodbye instead of a vanished client.
    _exit(0);
}

// gtest builds a new fixture object for each test, so each test has its own RunningEngine, and the
// ids expected below count from their start values: server 0001, registered peer 0010. The profile
// is set once, before the first fixture and its engine exist.
struct Stand : ::testing::Test {
    static void SetUpTestSuite() { SetProfile("Peer", "Peer1", "cable"); }
    void SetUp() override { ASSERT_TRUE(engine.started); }
    std::string State() { return engine.control.Command("state"); }
    RunningEngine engine;
};

}  // namespace

// main ends with 0 when it finds the running engine's window. The test therefore expects exit code
// 0 from the second start, the same window as before, and a first engine that still answers.
TEST_F(Stand, OneInstancePerRoot) {
    const win::HWND first = EngineWindow();
    win::STARTUPINFO si{};
    win::PROCESS_INFORMATION pi{};
    // CreateProcess takes the command line as a writable buffer, hence a local string and data()
    // instead of a literal.
    std::string line = qs::test::BinDir() + "/KSE1.EXE";
    ASSERT_TRUE(win::CreateProcess(nullptr, line.data(), nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(win::WaitForSingleObject(pi.hProcess, 20000), win::WAIT_OBJECT_0);
    // 99 is no exit status of the engine's main, so a failed GetExitCodeProcess cannot pass for
    // the expected 0.
    win::DWORD code = 99;
    win::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    win::CloseHandle(pi.hProcess);
    win::CloseHandle(pi.hThread);
    EXPECT_EQ(EngineWindow(), first);
    EXPECT_EQ(engine.control.Command("ping"), "OK");
}

TEST_F(Stand, AClientThatVanishesIsForgotten) {
    const pid_t child = qs::test::SpawnChild("vanishing");
    ASSERT_EQ(qs::test::WaitChild(child, 30000), 0);
    // The engine notices the loss in its own time, after the child has already ended, so the state
    // is polled instead of read once.
    ASSERT_TRUE(WaitFor([&] { return State().find("clients=0 ") != std::string::npos; }));
    // What the child owned is gone: its server, its listen and its password. The one peer that
    // remains was not registered by the child, which only listened on it.
    EXPECT_EQ(State(), "OK clients=0 servers=% listens=0 peers=1 handles=0 device=0");
    EXPECT_EQ(engine.control.Command("check-password connection bob pw"), "OK none");

    TestServer server;
    ASSERT_TRUE(Connect(server));
    // The name can be taken again, but the number is not reused: the vanished server was 0001 and
    // this one becomes 0002, because the engine's counter runs on.
    ASSERT_EQ(server.RegisterServer("Gone", nullptr), 1);
    EXPECT_TRUE(Saw(server, "server 0002 listed=1 Gone/")) << "the name is free again";
    ASSERT_EQ(server.KseListenPeer(Id<CKSpeerID>("0001")), 1);
    EXPECT_TRUE(Saw(server, "listen 0001 1"));
}

TEST_F(Stand, ListeningAndTheHandheld) {
    TestServer first, second;
    ASSERT_TRUE(Connect(first));
    ASSERT_TRUE(Connect(second));
    ASSERT_EQ(first.RegisterServer("Ksgethttp", nullptr), 1);
    ASSERT_TRUE(Saw(first, "server 0001 listed=1 Ksgethttp/"));
    // The two errors show the order of the checks. Nobody listens yet in either case, but an
    // unknown server name is reported as no-server, so the name is looked up before the listener.
    EXPECT_EQ(engine.control.DeviceRequest("Ksgethttp", "DEFAULT").error, "no-listener");
    EXPECT_EQ(engine.control.DeviceRequest("Nobody", "DEFAULT").error, "no-server");

    ASSERT_EQ(first.KseListenPeer(Id<CKSpeerID>("0001")), 1);
    ASSERT_TRUE(Saw(first, "listen 0001 1"));
    // The return value 1 does not mean that the peer was granted. The verdict arrives later as a
    // notification, here "listen 0001 0", because the first server already holds the peer.
    ASSERT_EQ(second.KseListenPeer(Id<CKSpeerID>("0001")), 1);
    EXPECT_TRUE(Saw(second, "listen 0001 0")) << "the peer is in use";
    // Registering again from the same client is refused as well: 0106 is kErrNameInUse, whoever
    // holds the name.
    ASSERT_EQ(first.RegisterServer("Ksgethttp", nullptr), 1);
    EXPECT_TRUE(Saw(first, "error 0106")) << "a name is registered once";

    // The handheld links up over the listened peer and asks the server.
    first.answer = true;
    // The explicit length 8 keeps the zero byte in the middle. Built from the literal alone, the
    // string would end after "HTTP", and the test would not show that binary replies cross whole.
    first.reply = std::string("HTTP\0bin", 8);
    const kse::DeviceAnswer answer = engine.control.DeviceRequest("Ksgethttp", "is_pdaready");
    ASSERT_EQ(answer.kind, kse::DeviceAnswer::Reply) << answer.error;
    EXPECT_EQ(std::string(answer.attributes.at(0).value.begin(), answer.attributes.at(0).value.end()), first.reply);
    EXPECT_TRUE(Saw(first, "notify-open 0001"));
    EXPECT_NE(State().find("device=1"), std::string::npos);

    first.answer = false;
    // A refusal by the server is a Nak with an error id, while a request that the engine gives up
    // on, as below, is Failed with a word. 0017 is one of the library's own ids, not one of the
    // engine's.
    const kse::DeviceAnswer refused = engine.control.DeviceRequest("Ksgethttp", "other");
    EXPECT_EQ(refused.kind, kse::DeviceAnswer::Nak);
    EXPECT_EQ(refused.error, "0017");

    // A server that does not answer in time.
    first.silent = true;
    const kse::DeviceAnswer late = engine.control.DeviceRequest("Ksgethttp", "DEFAULT", 300);
    EXPECT_EQ(late.kind, kse::DeviceAnswer::Failed);
    EXPECT_EQ(late.error, "timeout");
    first.silent = false;

    // The link made by the first successful request has stayed up through the refusal and the
    // timeout. Only this command ends it, and the listening server is told.
    ASSERT_EQ(engine.control.Command("device-close"), "OK");
    EXPECT_TRUE(Saw(first, "notify-close 0001"));
    EXPECT_NE(State().find("device=0"), std::string::npos);
}

TEST_F(Stand, PasswordsAreKeptButNeverShown) {
    TestServer server;
    ASSERT_TRUE(Connect(server));
    ASSERT_EQ(server.KseRegisteredPeerID("IrDA", "always", "IRCOM", "COM4", "", ""), 1);
    // Peers registered by clients are numbered from 0010, apart from the peer 0001 used in the
    // other tests.
    ASSERT_TRUE(Saw(server, "peer 0010"));
    ASSERT_EQ(server.RegisterServer("Ksgethttp", nullptr), 1);
    ASSERT_TRUE(Saw(server, "server 0001 listed=1 Ksgethttp/"));
    ASSERT_EQ(server.KseRegisterPassword("alice", "s3cret"), 1);
    ASSERT_TRUE(Saw(server, "password"));
    EXPECT_EQ(win::OpenFileMapping(win::FILE_MAP_READ, win::FALSE, kordscr::MappingName('F', server.Me())), nullptr)
        << "the packet that carried it is gone";
    ASSERT_EQ(server.KseRegisterRemotePassword("alice", "d1g3st"), 1);
    ASSERT_TRUE(Saw(server, "remote-password"));
    // The old password given here is wrong, so the engine answers 0108 (kErrPassword) and must
    // leave the stored one alone. The first check below proves that: "s3cret" still matches.
    ASSERT_EQ(server.KseModifyPassword("alice", "wrong", "new"), 1);
    EXPECT_TRUE(Saw(server, "error 0108"));

    EXPECT_EQ(engine.control.Command("check-password connection alice s3cret"), "OK match");
    EXPECT_EQ(engine.control.Command("check-password connection alice other"), "OK differs");
    EXPECT_EQ(engine.control.Command("check-password remote alice d1g3st"), "OK match");
    // Connection, local and remote passwords are kept apart. The user alice has no local one, so
    // the answer is "none", not "differs", even though the text equals her connection password.
    EXPECT_EQ(engine.control.Command("check-password local alice s3cret"), "OK none");

    const std::vector<std::string> log = engine.control.Log();
    // The log names the user but leaves out the password, and it records the refused
    // MODIFY_PASSWORD too. The two empty arguments of the peer registration remain as empty
    // fields, hence "COM4||" at the end.
    EXPECT_EQ(log, (std::vector<std::string>{"INITIATE", "REGISTER_PEER|IrDA|always|IRCOM|COM4||",
                                             "REGISTER_SERVER|Ksgethttp", "REGISTER_PASSWORD|alice",
                                             "REGISTER_REMOTE_PASSWORD|alice", "MODIFY_PASSWORD|alice"}));
    // The raw answers are searched as well, so a password that the parsed log would not show is
    // still found.
    for (const std::string& line : {engine.control.Command("log"), State()}) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos);
        EXPECT_EQ(line.find("d1g3st"), std::string::npos);
    }
}

TEST_F(Stand, InjectedFaults) {
    // The name "Any" is not in use. The 0106 seen below comes from this setting, which makes the
    // command with code 2101 fail with the given error until it is switched off.
    ASSERT_EQ(engine.control.Command("fail 2101 0106"), "OK");
    TestServer server;
    ASSERT_TRUE(Connect(server));
    ASSERT_EQ(server.RegisterServer("Any", nullptr), 1);
    EXPECT_TRUE(Saw(server, "error 0106"));
    ASSERT_EQ(engine.control.Command("fail 2101 off"), "OK");

    // An answer other than 1 to the initiate message refuses the client. KseConnect still returns
    // 1, since the request itself went out; the refusal shows as error 0027, one of the library's
    // own ids, and KseIsConnected stays 0.
    ASSERT_EQ(engine.control.Command("initiate 2"), "OK");
    TestServer refused;
    ASSERT_TRUE(refused.Open());
    ASSERT_EQ(refused.KseConnect(), 1);
    EXPECT_TRUE(Saw(refused, "error 0027"));
    EXPECT_EQ(refused.KseIsConnected(), 0);
    ASSERT_EQ(engine.control.Command("initiate 1"), "OK");

    // An engine that will not close outlasts Kill's waits.
    ASSERT_EQ(engine.control.Command("close never"), "OK");
    // The fake clock is in force only around this Kill, and is taken out again before the engine
    // is asked over the control channel.
    plat::SetClock(std::make_shared<plat::FakeClock>());
    server.Kill();
    plat::SetClock(nullptr);
    EXPECT_NE(EngineWindow(), nullptr);
    EXPECT_EQ(engine.control.Command("ping"), "OK");
    // This has to come before the second Kill, which otherwise would leave the window standing
    // like the first. After that Kill no engine is left to take commands, so it is the test's last
    // step.
    ASSERT_EQ(engine.control.Command("close normal"), "OK");
    server.Kill();
    EXPECT_EQ(EngineWindow(), nullptr);
}
