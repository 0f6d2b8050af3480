/*
 * Checks how the client window talks to the engine, using a fake engine window that records the
 * messages it receives. A test calls the client or posts a message, lets Pump deliver what is
 * queued, then compares the engine's record with the client's log of callbacks in events. Without
 * the Pump a check would look at an older state. Tests on Connected start with a connected client,
 * and engine.Forget empties the record so that later counts start from zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "plat/clock.h"
#include "kstest/harness.h"
#include "kstest/profile.h"
#include "win/time.h"

using namespace kstest;

namespace {

const kordscr::MessageNumbers& M() { return kordscr::Messages(); }

using Connected = Session<TestApp>;

// Another window of the test, posing as the engine.
class Other : public plat::WindowObject {
public:
    Other() {
        RegisterObjectClass("KordScrOther");
        Create("KordScrOther", "Other", win::WS_POPUP, nullptr);
    }
    ~Other() override { DestroyWindow(); }
    // Messages name their sender's window in wParam, so passing this value makes a message come
    // from someone other than the engine.
    win::WPARAM Me() const { return reinterpret_cast<win::WPARAM>(Handle()); }
};

}  // namespace

TEST(Client, ConnectsOnCreateAndOnlyOnce) {
    FakeEngine engine;
    TestBase client;
    EXPECT_EQ(client.KseIsExecuted(), 1);
    // Without a window KseConnect can only note the wish: it returns 1 but posts no initiate. Open
    // below then sends it without a second call.
    ASSERT_EQ(client.KseConnect(), 1) << "asked for before the window exists";
    Pump();
    EXPECT_TRUE(engine.Of(M().initiate).empty());
    ASSERT_EQ(engine.Of(M().info).size(), 1u);
    EXPECT_EQ(engine.Of(M().info)[0].wParam, 0u) << "no client window yet";

    ASSERT_TRUE(client.Open());
    Pump();
    ASSERT_EQ(engine.Of(M().initiate).size(), 1u);
    EXPECT_EQ(engine.Of(M().initiate)[0].wParam, reinterpret_cast<win::WPARAM>(client.Me()));
    EXPECT_EQ(engine.Of(M().initiate)[0].lParam, 0);
    engine.Accept(client.Me());
    Pump();
    EXPECT_EQ(client.events, std::vector<std::string>{"connect"});
    EXPECT_EQ(client.GetKseWindowHandle(), engine.Handle());

    EXPECT_EQ(client.KseConnect(), 1);
    Pump();
    EXPECT_EQ(engine.Of(M().initiate).size(), 1u) << "connected: nothing more is posted";
}

TEST(Client, VersionQueryRefusesAnOldOrSilentEngine) {
    FakeEngine engine;
    TestBase client;
    ASSERT_TRUE(client.Open());
    // 0x03000000 is the lowest version accepted here and 0x02FFFFFF lies just below it. 0xF0000000
    // has the top bit set, so it passes only if the comparison is unsigned; as a signed value it
    // would be negative.
    const struct {
        win::DWORD version;
        int expected;
    } cases[] = {{0x02FFFFFF, 0}, {0x03000000, 1}, {0xF0000000, 1}, {0, 0}};
    for (const auto& c : cases) {
        engine.version = c.version;
        EXPECT_EQ(client.KseExecute(), c.expected) << std::hex << c.version;
        EXPECT_EQ(client.KseConnect(), c.expected) << std::hex << c.version;
    }
    EXPECT_EQ(engine.Of(M().info).back().wParam, reinterpret_cast<win::WPARAM>(client.Me()));

    // No engine at all, and a start command that cannot run.
    engine.DestroyWindow();
    // The bad path keeps KseExecute from starting a program, so all three calls must fail. It is
    // cleared at the end so that later tests do not read it.
    SetProfile("KSEngine", "Path", "C:\\NOWHERE\\KSE1.EXE");
    TestBase absent;
    EXPECT_EQ(absent.KseIsExecuted(), 0);
    EXPECT_EQ(absent.KseExecute(), 0);
    EXPECT_EQ(absent.KseConnect(), 0);
    ClearProfile("KSEngine");
}

TEST_F(Connected, InitiateAnswers) {
    // 3: an error, the connection stays; 0: nothing.
    engine.Post(client.Me(), M().initiate, 3 << 16);
    engine.Post(client.Me(), M().initiate, 0);
    Pump();
    EXPECT_EQ(client.events, std::vector<std::string>{"error 0027"});
    EXPECT_EQ(client.KseIsConnected(), 1);

    // From any other window: nothing at all.
    Other other;
    win::PostMessage(client.Me(), M().initiate, other.Me(), 1 << 16);
    win::PostMessage(client.Me(), M().initiate, other.Me(), 2 << 16);
    Pump();
    EXPECT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.GetKseWindowHandle(), engine.Handle());

    // 2: refused, the engine is forgotten; the error id reads 0x27.
    engine.Post(client.Me(), M().initiate, 2 << 16);
    Pump();
    EXPECT_EQ(client.Last(), "error 0027");
    EXPECT_EQ(client.KseIsConnected(), 0);
    EXPECT_EQ(client.GetKseWindowHandle(), nullptr);
    CKSerrorID error;
    // The text is read as hexadecimal: "0027" becomes 0x27, which is 39 and not 27.
    error.AssignByString("0027");
    struct Word : CKSerrorID {
        using CKSerrorID::GetWord;
    };
    EXPECT_EQ(static_cast<Word&>(error).GetWord(), 0x27);
}

TEST_F(Connected, TerminateAnswersAndResets) {
    // High word 0: answered with 0x10000 before the callback.
    engine.Post(client.Me(), M().terminate, 0);
    Pump();
    ASSERT_EQ(engine.Of(M().terminate).size(), 1u);
    // 0x10000 is 1 << 16, which marks the message as an answer. That is why high word 1 gets no
    // answer below: otherwise two sides could go on answering each other.
    EXPECT_EQ(engine.Of(M().terminate)[0].lParam, 0x10000);
    EXPECT_EQ(client.events, std::vector<std::string>{"disconnect"});
    EXPECT_EQ(client.KseIsConnected(), 0);

    // High word 1: no answer.
    ASSERT_EQ(client.KseConnect(), 1);
    Pump();
    engine.Accept(client.Me());
    Pump();
    engine.Forget();
    engine.Post(client.Me(), M().terminate, 1 << 16);
    Pump();
    EXPECT_TRUE(engine.Of(M().terminate).empty());
    EXPECT_EQ(client.Last(), "disconnect");

    // After KseDisconnect the engine's own answer is ignored.
    ASSERT_EQ(client.KseConnect(), 1);
    Pump();
    engine.Accept(client.Me());
    Pump();
    // Cleared before disconnecting, so the empty log at the end shows that neither KseDisconnect
    // nor the engine's late answer calls back.
    client.events.clear();
    client.KseDisconnect();
    Pump();
    ASSERT_EQ(engine.Of(M().terminate).size(), 1u);
    EXPECT_EQ(engine.Of(M().terminate)[0].lParam, 0);
    engine.Post(client.Me(), M().terminate, 1 << 16);
    Pump();
    EXPECT_TRUE(client.events.empty());
}

TEST_F(Connected, OnePacketOnItsWayUntilTheRightAnswer) {
    // With automatic ACKs off, the packet stays on its way until the test answers it by hand.
    engine.autoAck = false;
    const Bytes raw = kordscr::PacketBuilder(PIMDE_OPEN_PEER).Attribute("ANY0", 11, "\x01\x02", 2).Bytes();
    ASSERT_EQ(client.KseSendPacket(raw.data(), static_cast<win::DWORD>(raw.size())), 1);
    Pump();
    ASSERT_EQ(engine.Of(M().request).size(), 1u);
    const Seen request = engine.Of(M().request)[0];
    EXPECT_EQ(request.packet, raw) << "sent unchanged";
    EXPECT_EQ(client.LookRequest(), 0) << "a raw packet records nothing";

    Other other;
    // Each of these two messages has one thing wrong: the first its lParam, the second its sender.
    // Both must match before the next packet may go out.
    engine.Post(client.Me(), M().ack, request.lParam + 1);
    win::PostMessage(client.Me(), M().ack, other.Me(), request.lParam);
    Pump();
    EXPECT_EQ(client.IsExistSendPacket(), 1);
    EXPECT_EQ(client.KseSendPacket(raw.data(), static_cast<win::DWORD>(raw.size())), 0);
    EXPECT_EQ(client.KseOpenPeer(Id<CKSpeerID>("0001")), 0);

    // A NAK ends the wait just as an ACK does; only the logged event differs.
    engine.Post(client.Me(), M().nak, request.lParam);
    Pump();
    EXPECT_EQ(client.events, std::vector<std::string>{"nak"});
    EXPECT_EQ(client.IsExistSendPacket(), 0);
    ASSERT_EQ(client.KseSendPacket(raw.data(), static_cast<win::DWORD>(raw.size())), 1);
    Pump();
    engine.Post(client.Me(), M().ack, engine.Of(M().request).back().lParam);
    Pump();
    EXPECT_EQ(client.Last(), "ack");
}

TEST_F(Connected, IncomingPacketsAreAcknowledgedOrRefused) {
    // Refused by the handler chain (an engine command is no answer): ACK,
    // then NAK with the same hScript.
    const win::LPARAM refused = engine.Send(client.Me(), kordscr::PacketBuilder(PIMDE_REGISTER_SERVER).Bytes());
    Pump();
    ASSERT_EQ(engine.Of(M().ack).size(), 1u);
    EXPECT_EQ(engine.Of(M().ack)[0].lParam, refused);
    EXPECT_EQ(engine.Of(M().ack)[0].wParam, reinterpret_cast<win::WPARAM>(client.Me()));
    ASSERT_EQ(engine.Of(M().nak).size(), 1u);
    EXPECT_EQ(engine.Of(M().nak)[0].lParam, refused);
    EXPECT_EQ(client.IsExistRecvPacket(), 0);

    // Unreadable: NAK 0, no ACK.
    engine.Forget();
    Bytes hostile = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Bytes();
    hostile[43] = 11;
    engine.Send(client.Me(), hostile);
    Pump();
    EXPECT_TRUE(engine.Of(M().ack).empty());
    ASSERT_EQ(engine.Of(M().nak).size(), 1u);
    EXPECT_EQ(engine.Of(M().nak)[0].lParam, 0);

    // From a window that is not the engine: not even read.
    engine.Forget();
    Other other;
    const Bytes done = kordscr::PacketBuilder(PIMDE_COMMAND_DONE).Bytes();
    // The test posts the request itself, so that it can name the other window as sender of an
    // otherwise good packet.
    const win::LPARAM h = engine.Send(client.Me(), done, false);
    win::PostMessage(client.Me(), M().request, other.Me(), h);
    win::PostMessage(client.Me(), M().notify, other.Me(), 0x10);
    win::PostMessage(client.Me(), M().terminate, other.Me(), 0);
    Pump();
    EXPECT_TRUE(engine.Of(M().ack).empty());
    EXPECT_TRUE(engine.Of(M().nak).empty());
    EXPECT_EQ(client.KseIsConnected(), 1);
    EXPECT_EQ(std::count(client.events.begin(), client.events.end(), "disconnect"), 0);
}

TEST_F(Connected, SecondPacketWhileOneIsHeld) {
    // A callback that pumps sees the next REQUEST while the first packet is
    // still held: NAK 0, unread.
    struct Pumping : TestApp {
        FakeEngine* engine = nullptr;
        int calls = 0;
        void OnKseRecPacket(const void*, win::DWORD) override {
            // Only the first call pumps. That inner Pump delivers the second request while this
            // callback is still running; if the client read it, calls would reach 2.
            if (calls++ == 0) {
                engine->Send(Me(), kordscr::PacketBuilder(PIMDE_COMMAND_DONE).Bytes());
                Pump();
            }
        }
    } pumping;
    pumping.engine = &engine;
    ASSERT_TRUE(pumping.Open());
    ASSERT_EQ(pumping.KseConnect(), 1);
    Pump();
    engine.Accept(pumping.Me());
    Pump();
    engine.Forget();
    engine.Send(pumping.Me(), kordscr::PacketBuilder(PIMDE_COMMAND_DONE).Bytes());
    Pump();
    EXPECT_EQ(pumping.calls, 1);
    // The busy NAK is posted while the callback runs, so it must be the first one. Further NAKs
    // are not ruled out.
    const std::vector<Seen> naks = engine.Of(M().nak);
    ASSERT_FALSE(naks.empty());
    EXPECT_EQ(naks[0].lParam, 0) << "busy";
}

TEST_F(Connected, NotifyNamesThePeer) {
    // The low word names the peer and the high word the change: 0x0010 opens 0010, 0x1ABCD has
    // high word 1 and closes abcd, and 0x20010 has high word 2, which logs nothing.
    engine.Post(client.Me(), M().notify, 0x0010);
    engine.Post(client.Me(), M().notify, 0x1ABCD);
    engine.Post(client.Me(), M().notify, 0x20010);
    Pump();
    EXPECT_EQ(client.events, (std::vector<std::string>{"notify-open 0010", "notify-close abcd"}));
}

TEST_F(Connected, KillAndRestartWaitABoundedTime) {
    // The engine window never closes; the clock lets the waits pass at once.
    auto clock = std::make_shared<plat::FakeClock>();
    plat::SetClock(clock);
    const uint64_t start = clock->Tick();
    // The engine window stays open, so Restart gives up with 0 after 101 * 100 = 10100 ms on the
    // fake clock. Kill below stops waiting after 10000 ms and goes on regardless.
    EXPECT_EQ(client.Restart(), 0);
    EXPECT_EQ(clock->Tick() - start, 101u * 100u) << "101 waits of 100 ms";
    EXPECT_EQ(client.KseIsConnected(), 1) << "a failed restart changes nothing";

    const uint64_t before = clock->Tick();
    client.Kill();
    EXPECT_EQ(clock->Tick() - before, 100u * 100u);
    EXPECT_EQ(client.KseIsConnected(), 0) << "Kill forgets the engine all the same";
    // The real clock is put back here so that the fake one does not carry over into later tests.
    plat::SetClock(nullptr);
    Pump();
    EXPECT_EQ(engine.Of(win::WM_CLOSE).size(), 2u);
    EXPECT_TRUE(engine.Of(M().terminate).empty()) << "neither tells the engine";
    EXPECT_TRUE(client.events.empty()) << "nor calls back";
}

TEST(Client, MachineIdFromTheProfile) {
    // Only a value of exactly 16 characters is accepted. The third entry has 15 and the last has
    // 17, and both give the zero id, just as a missing entry does.
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {
        {nullptr, "0000000000000000"},
        {"0123456789abcdef", "0123456789abcdef"},
        {"0123456789abcde", "0000000000000000"},
        {"0123456789abcdef0", "0000000000000000"},
    };
    for (const auto& c : cases) {
        // Removes the value of the previous case, so that the nullptr case really has no entry to
        // read.
        ClearProfile("KSEngine");
        if (c.stored) SetProfile("KSEngine", "MyMachineID", c.stored);
        TestBase client;
        EXPECT_STREQ(client.GetRegisteredMachineID().GetString(), c.expected);
    }
    ClearProfile("KSEngine");
}
