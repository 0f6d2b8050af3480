// The library against the engine program stand-in in another process.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "kstest/engine.h"
#include "plat/clock.h"
#include "win/sync.h"
#include "win/time.h"

using namespace kstest;

namespace {

// A window of another process that claims to be the engine: it posts
// messages to the client with the engine window as wParam.
QS_TEST_CHILD(impostor) {
    const auto client = reinterpret_cast<win::HWND>(std::stoull(argv[1]));
    const auto engine = reinterpret_cast<win::WPARAM>(EngineWindow());
    const kordscr::MessageNumbers& m = kordscr::Messages();
    win::PostMessage(client, m.terminate, engine, 1 << 16);
    win::PostMessage(client, m.initiate, engine, 2 << 16);
    win::PostMessage(client, m.notify, engine, 0x10010);
    win::PostMessage(client, m.request, engine, 1);
    return 0;
}

struct Engine : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(engine.started);
        ASSERT_TRUE(Connect(server));
        ASSERT_TRUE(Connect(requester));
    }
    // Registers a server "Echo", a peer, a listen on it, and opens it.
    void Link() {
        ASSERT_EQ(server.RegisterServer("Echo", "answers"), 1);
        ASSERT_TRUE(Saw(server, "server 0001 listed=1 Echo/answers"));
        ASSERT_EQ(requester.KseRegisteredPeerID("IrDA", "always", "IRCOM", "COM4", "", ""), 1);
        ASSERT_TRUE(Saw(requester, "peer 0010"));
        ASSERT_EQ(server.KseListenPeer(Id<CKSpeerID>("0010")), 1);
        ASSERT_TRUE(Saw(server, "listen 0010 1"));
        ASSERT_EQ(requester.KseOpenPeer(Id<CKSpeerID>("0010")), 1);
        ASSERT_TRUE(Saw(requester, "open 0010 0101"));
        ASSERT_TRUE(Saw(server, "notify-open 0010"));
        ASSERT_TRUE(Saw(requester, "notify-open 0010"));
        server.events.clear();
        requester.events.clear();
    }
    RunningEngine engine;
    TestServer server;
    TestApp requester;
    const CKSpeerHandle handle = Id<CKSpeerHandle>("0101");
    const CKSserverID echo = Id<CKSserverID>("0001");
};

}  // namespace

TEST_F(Engine, ScriptsTravelBetweenClients) {
    Link();
    // Refused by a server that does not answer scripts.
    ASSERT_EQ(requester.KseRequestSyncScript(0, handle, echo, "ping", 4), 1);
    ASSERT_TRUE(Saw(requester, "script-nak 0017"));
    EXPECT_EQ(requester.events.front(), "ack") << "the engine acknowledged the request first";
    EXPECT_TRUE(Saw(server, "request 0001 0101 ping"));

    server.answer = true;
    requester.events.clear();
    ASSERT_EQ(requester.KseRequestSyncScript(0, handle, echo, "ping", 4), 1);
    ASSERT_TRUE(Saw(requester, "reply 706f6e67 4"));
    EXPECT_TRUE(Saw(server, "ack")) << "the engine acknowledged the reply";

    CKSscript script(3);
    for (int i = 0; i < 3; ++i) script.GetAttr(static_cast<win::WORD>(i)).SetAttribute(11, "PART", "\x00\x01", 2);
    ASSERT_EQ(requester.KseRequestSyncScript(0, handle, echo, script), 1);
    ASSERT_TRUE(Saw(requester, "reply-script 3 PART:0001 PART:0001 PART:0001"));

    // The handheld's request over the listened peer, through the control channel.
    const kse::DeviceAnswer answer = engine.control.DeviceRequest("Echo", "GET DEFAULT");
    ASSERT_EQ(answer.kind, kse::DeviceAnswer::Reply) << answer.error;
    ASSERT_EQ(answer.attributes.size(), 1u);
    EXPECT_EQ(answer.attributes[0].name, "RPL0");
    EXPECT_EQ(std::string(answer.attributes[0].value.begin(), answer.attributes[0].value.end()), "pong");
    EXPECT_TRUE(Saw(server, "request 0001 0102 GET DEFAULT"));
    ASSERT_EQ(engine.control.Command("device-close"), "OK");
    EXPECT_TRUE(Saw(server, "notify-close 0010"));

    // Unknown server: the engine refuses for it.
    requester.events.clear();
    ASSERT_EQ(requester.KseRequestSyncScript(0, handle, Id<CKSserverID>("0077"), "x", 1), 1);
    EXPECT_TRUE(Saw(requester, "script-nak 0105"));
}

TEST_F(Engine, CancelledRequestIsNeverAnswered) {
    Link();
    // The server holds the request; the requester gives up on it.
    server.ExplicitCancelAck();
    server.silent = true;
    ASSERT_EQ(requester.KseRequestSyncScript(0, handle, echo, "slow", 4), 1);
    ASSERT_TRUE(Saw(server, "request 0001 0101 slow"));
    ASSERT_EQ(requester.KseCancelSyncScript(), 1);
    ASSERT_TRUE(Saw(server, "cancel"));
    EXPECT_EQ(server.IsExistRecvPacket(), 1) << "held until acknowledged";
    EXPECT_EQ(server.KseAckSyncCancel(), 1);
    EXPECT_EQ(server.IsExistRecvPacket(), 0);

    // The late reply reaches nobody; the requester can ask again.
    requester.events.clear();
    ASSERT_EQ(server.KseReplySyncScript("late", 4), 1);
    ASSERT_TRUE(Saw(server, "ack"));
    EXPECT_FALSE(Saw(requester, "reply 6c617465 4", 300));
    server.silent = false;
    server.answer = true;
    ASSERT_EQ(requester.KseRequestSyncScript(0, handle, echo, "again", 5), 1);
    EXPECT_TRUE(Saw(requester, "reply 706f6e67 4"));
}

TEST_F(Engine, AnEngineThatNeverAnswers) {
    ASSERT_EQ(engine.control.Command("mute on"), "OK");
    ASSERT_EQ(requester.KseOpenPeer(Id<CKSpeerID>("0001")), 1);
    ASSERT_TRUE(Saw(requester, "ack")) << "the packet is taken...";

    // ...and the answer awaited on an auto-reset event, pumping messages,
    // with a one-shot timer that only raises a flag: the 60 s pass on the
    // process clock at once.
    auto clock = std::make_shared<plat::FakeClock>();
    plat::SetClock(clock);
    static std::atomic<bool> expired;
    expired = false;
    win::HANDLE answered = win::CreateEvent(nullptr, win::FALSE, win::FALSE, nullptr);
    const size_t before = requester.events.size();
    const win::UINT timer = win::timeSetEvent(60000, 100, [](win::UINT, win::UINT, win::DWORD_PTR, win::DWORD_PTR,
                                                             win::DWORD_PTR) { expired = true; }, 0, win::TIME_ONESHOT);
    ASSERT_NE(timer, 0u);
    bool signalled = false;
    while (!expired && !signalled) {
        Pump();
        if (requester.events.size() > before) win::SetEvent(answered);
        signalled = win::WaitForSingleObject(answered, 0) == win::WAIT_OBJECT_0;
        clock->Advance(1000);
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 5, win::QS_ALLINPUT);
    }
    win::CloseHandle(answered);
    plat::SetClock(nullptr);
    EXPECT_FALSE(signalled);
    EXPECT_TRUE(expired);

    // The request stays pending: nothing else goes out until it is cleared.
    EXPECT_EQ(requester.LookRequest(), 6);
    EXPECT_EQ(requester.KseOpenPeer(Id<CKSpeerID>("0001")), 0);
    ASSERT_EQ(engine.control.Command("mute off"), "OK");
    ASSERT_EQ(engine.control.Command("engine-error 0200"), "OK");
    ASSERT_TRUE(Saw(requester, "error 0200"));
    EXPECT_EQ(requester.LookRequest(), 0);
    requester.events.clear();
    ASSERT_EQ(requester.KseOpenPeer(Id<CKSpeerID>("0077")), 1);
    EXPECT_TRUE(Saw(requester, "error 0103")) << "unknown peer, answered again";
}

TEST_F(Engine, OnlyTheEngineWindowIsHeard) {
    requester.events.clear();
    const pid_t child = qs::test::SpawnChild("impostor", {std::to_string(reinterpret_cast<uintptr_t>(requester.Me()))});
    ASSERT_EQ(qs::test::WaitChild(child, 20000), 0);
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(requester.events.empty());
    EXPECT_EQ(requester.KseIsConnected(), 1);
    EXPECT_EQ(requester.IsExistRecvPacket(), 0);
    ASSERT_EQ(requester.KseRegisteredPeerID("a", "b", "c", "d", "e", "f"), 1);
    EXPECT_TRUE(Saw(requester, "peer 0010")) << "the real engine still is";
}

TEST_F(Engine, VersionCheck) {
    const struct {
        const char* command;
        int expected;
    } cases[] = {{"version 02ffffff", 0}, {"version 03000000", 1}, {"version 03010000", 1}};
    for (const auto& c : cases) {
        ASSERT_EQ(engine.control.Command(c.command), "OK");
        TestBase fresh;
        ASSERT_TRUE(fresh.Open());
        EXPECT_EQ(fresh.KseExecute(), c.expected) << c.command;
        EXPECT_EQ(fresh.KseConnect(), c.expected) << c.command;
    }
    // An engine that does not answer the query in time counts as too old.
    ASSERT_EQ(engine.control.Command("info-delay 1000"), "OK");
    TestBase impatient;
    impatient.SetVersionQueryTimeout(200);
    EXPECT_EQ(impatient.KseExecute(), 0);
    ASSERT_EQ(engine.control.Command("info-delay 0"), "OK");
}

TEST_F(Engine, RestartAndTerminate) {
    ASSERT_EQ(server.RegisterServer("Echo", nullptr), 1);
    ASSERT_TRUE(Saw(server, "server 0001 listed=1 Echo/"));
    // The engine ends the connection and expects the answer.
    ASSERT_EQ(engine.control.Command("terminate 0"), "OK");
    ASSERT_TRUE(Saw(server, "disconnect"));
    EXPECT_EQ(server.GetServerIDCount(), 0);
    ASSERT_TRUE(Saw(requester, "disconnect"));
    EXPECT_TRUE(WaitFor([&] { return engine.control.Command("state").find("clients=0 servers=% ") != std::string::npos; }));

    // Restart closes the engine and starts a new one.
    ASSERT_TRUE(Connect(requester));
    const win::HWND old = EngineWindow();
    ASSERT_EQ(requester.Restart(), 1);
    EXPECT_EQ(requester.KseIsConnected(), 0);
    ASSERT_TRUE(WaitFor([&] { return EngineWindow() != nullptr && EngineWindow() != old; }));
    ASSERT_TRUE(engine.control.Connect());
    ASSERT_TRUE(Connect(requester));

    // With no engine at all, Restart only starts one.
    requester.Kill();
    ASSERT_EQ(EngineWindow(), nullptr);
    ASSERT_EQ(requester.Restart(), 1);
    EXPECT_TRUE(WaitFor([] { return EngineWindow() != nullptr; }));
    ASSERT_TRUE(engine.control.Connect());
}
