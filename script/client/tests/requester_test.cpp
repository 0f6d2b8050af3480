/*
 * Drives the requesting side against a test engine. A test calls a Kse method, pumps messages so
 * that the engine gets the packet and the client its ACK, inspects the packet with LastPacket, and
 * then passes a prepared packet to Answer. The answer should reach one callback, recorded as text
 * in client.events, and end the pending request that LookRequest reports. Since a new request is
 * refused while one is pending, the steps in the tests build on each other. The first test needs
 * no engine and reads lists from the profile.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "kstest/harness.h"
#include "kstest/profile.h"
#include "plat/clock.h"

using namespace kstest;

namespace {

const kordscr::MessageNumbers& M() { return kordscr::Messages(); }


using Requester = Session<TestApp>;

kordscr::PacketBuilder Done() { return kordscr::PacketBuilder(PIMDE_COMMAND_DONE); }

}  // namespace

// Entries are numbered from 1 and the number becomes the id, so Serv2 is server 0002. Serv1 has no
// description and is passed over, while the missing Serv3 ends the search and Serv4 is not
// reached. That leaves one server at index 0. For peers, an empty text ends the list in the same
// way as a missing one.
TEST(RequesterLists, RegisteredServersAndPeers) {
    SetProfile("Server", "Serv1", "first");
    SetProfile("Server", "Serv2", "second");
    SetProfile("ServerDescription", "Serv2", "the second");
    SetProfile("Server", "Serv4", "after a gap");
    SetProfile("ServerDescription", "Serv4", "never read");
    SetProfile("Peer", "Peer1", "");
    SetProfile("Peer", "Peer2", "IrDA");
    TestApp a;
    ASSERT_EQ(a.GetRegisteredServerIDCount(), 1);
    CKSserverID server;
    ASSERT_EQ(a.GetRegisteredServerID(0, server), 1);
    EXPECT_STREQ(server.GetString(), "0002");
    EXPECT_EQ(a.GetRegisteredServerID(1, server), 0) << "index equal to the count";
    EXPECT_EQ(a.GetRegisteredServerID(-1, server), 0);
    CString name, description;
    ASSERT_EQ(a.GetRegisteredServerInfo(server, name, description), 1);
    EXPECT_STREQ(name, "second");
    EXPECT_STREQ(description, "the second");
    // Serv1 is in the profile, but as it was not listed there is no information to be had for its
    // id either.
    EXPECT_EQ(a.GetRegisteredServerInfo(Id<CKSserverID>("0001"), name, description), 0);
    EXPECT_EQ(a.GetRegisteredPeerIDCount(), 0) << "an empty first peer ends the list";

    SetProfile("Peer", "Peer1", "cable");
    // A new object is created for the changed profile. Now that Peer1 has a text, the search goes
    // on to Peer2 and finds both.
    TestApp b;
    ASSERT_EQ(b.GetRegisteredPeerIDCount(), 2);
    CKSpeerID peer;
    ASSERT_EQ(b.GetRegisteredPeerID(1, peer), 1);
    EXPECT_STREQ(peer.GetString(), "0002");
    CString text;
    ASSERT_EQ(b.GetRegisteredPeerInfo(peer, text), 1);
    EXPECT_STREQ(text, "IrDA");
    EXPECT_EQ(b.GetRegisteredPeerInfo(Id<CKSpeerID>("0003"), text), 0);
    // Removes the entries again so that they do not stay behind for tests that run later.
    for (const char* key : {"Server", "ServerDescription", "Peer"}) ClearProfile(key);
}

TEST_F(Requester, PeerCommandsAndTheirAnswers) {
    const CKSpeerID peer = Id<CKSpeerID>("0010");
    const CKSpeerHandle handle = Id<CKSpeerHandle>("0101");
    // Each row is one full exchange: the call, the code and slot 0 expected in its packet, the
    // pending number, the answer and the event it should cause. In the open row, peer 0010 goes
    // out in slot 0 and 6 is pending; the answer repeats the peer and adds handle 0101 in slot 1,
    // which gives the event "open 0010 0101". An unused slot reads as "0000".
    const struct {
        const char* what;
        std::function<int(TestApp&)> call;
        win::WORD code;
        int slotKind;
        const char* slotText;
        int pending;
        Bytes answer;
        const char* event;
    } cases[] = {
        {"register", [](TestApp& c) { return c.KseRegisteredPeerID("a", "b", nullptr, "d", "e", "f"); },
         PIMDE_REGISTER_PEER, PIMDE_ID_NONE, "0000", 4, Done().Id(0, PIMDE_ID_PEER, peer).Bytes(), "peer 0010"},
        {"unregister", [&](TestApp& c) { return c.KseUnRegisteredPeerID(peer); }, PIMDE_UNREGISTER_PEER,
         PIMDE_ID_PEER, "0010", 5, Done().Id(0, PIMDE_ID_PEER, peer).Bytes(), "unpeer 0010"},
        {"open", [&](TestApp& c) { return c.KseOpenPeer(peer); }, PIMDE_OPEN_PEER, PIMDE_ID_PEER, "0010", 6,
         Done().Id(0, PIMDE_ID_PEER, peer).Id(1, PIMDE_ID_PEER_HANDLE, handle).Bytes(), "open 0010 0101"},
        {"close", [&](TestApp& c) { return c.KseClosePeer(handle); }, PIMDE_CLOSE_PEER, PIMDE_ID_PEER_HANDLE, "0101",
         7, Done().Id(0, PIMDE_ID_PEER_HANDLE, handle).Bytes(), "close 0101"},
        {"shutdown by id", [&](TestApp& c) { return c.KseShutdownPeer(peer); }, PIMDE_SHUTDOWN_PEER, PIMDE_ID_PEER,
         "0010", 8, Done().Id(0, PIMDE_ID_PEER, peer).Bytes(), "shutdown-peer 0010"},
        {"shutdown by handle", [&](TestApp& c) { return c.KseShutdownPeer(handle); }, PIMDE_SHUTDOWN_PEER,
         PIMDE_ID_PEER_HANDLE, "0101", 9, Done().Id(0, PIMDE_ID_PEER_HANDLE, handle).Bytes(), "shutdown-handle 0101"},
        {"machine", [&](TestApp& c) { return c.KseGetRemoteMachineID(handle); }, PIMDE_GET_REMOTE_MACHINE_ID,
         PIMDE_ID_PEER_HANDLE, "0101", 10,
         Done().Id(0, PIMDE_ID_MACHINE, Id<CKSmachineID>("00a0c9ff00000001")).Attribute("PKSE", 1, "Unit", 4).Bytes(),
         "machine 00a0c9ff00000001 Unit"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.call(client), 1) << c.what;
        // Must come before LastPacket: the engine has to receive the request, and the client the
        // ACK, before an answer makes sense.
        Pump();
        kordscr::PacketView sent = LastPacket();
        EXPECT_EQ(sent.Code(), c.code) << c.what;
        EXPECT_EQ(sent.IdKind(0), c.slotKind) << c.what;
        EXPECT_STREQ(sent.IdText(0, c.slotKind), c.slotText) << c.what;
        EXPECT_EQ(sent.IdKind(1), PIMDE_ID_NONE) << c.what;
        EXPECT_EQ(sent.RequestFlag(), 0) << c.what;
        EXPECT_EQ(client.LookRequest(), c.pending) << c.what;
        Answer(c.answer);
        EXPECT_EQ(client.Last(), c.event) << c.what;
        // Besides being a check, this is what the next row depends on. A request still pending
        // would make its call return 0.
        EXPECT_EQ(client.LookRequest(), 0) << c.what;
    }
    // The peer registration carried its six texts, a null one as empty.
    kordscr::PacketView reg;
    // Registration is the first row, so its packet is the first request the engine recorded.
    const Bytes first = engine.Of(M().request)[0].packet;
    ASSERT_TRUE(reg.Parse(first.data(), first.size()));
    ASSERT_EQ(reg.AttrCount(), 6);
    const char* texts[] = {"a", "b", "", "d", "e", "f"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(reg.AttrName(i), "PKSE");
        EXPECT_EQ(reg.AttrType(i), 1);
        // Values travel without a terminating zero, so the text is built from pointer and length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reg.AttrValue(i)), reg.AttrLength(i)), texts[i]);
    }
    EXPECT_TRUE(engine.Of(M().nak).empty()) << "every answer was taken";
}

TEST_F(Requester, OneAnswerPendingAtATime) {
    ASSERT_EQ(client.KseOpenPeer(Id<CKSpeerID>("0010")), 1);
    // Two separate conditions refuse a new request. Here the packet itself has not been
    // acknowledged yet; after the pump it has gone, but the answer to it is still missing.
    EXPECT_EQ(client.KseOpenPeer(Id<CKSpeerID>("0011")), 0) << "packet outstanding";
    Pump();  // the ACK
    EXPECT_EQ(client.IsExistSendPacket(), 0);
    EXPECT_EQ(client.KseOpenPeer(Id<CKSpeerID>("0011")), 0) << "answer pending";
    // A script without a reply would leave nothing pending itself, yet it has to wait for the open
    // command like any other request here.
    EXPECT_EQ(client.KseRequestNoreplyScript(0, Id<CKSpeerHandle>("0101"), Id<CKSserverID>("0001"), "x", 1), 0);
    Answer(Done().Id(0, PIMDE_ID_PEER, Id<CKSpeerID>("0010")).Id(1, PIMDE_ID_PEER_HANDLE, Id<CKSpeerHandle>("0101")).Bytes());

    // The flag has one byte in the packet, so 0x0102 arrives as 0x02. No answer belongs to this
    // request, which is why nothing is pending after the ACK and the next open is accepted at
    // once.
    ASSERT_EQ(client.KseRequestNoreplyScript(0x0102, Id<CKSpeerHandle>("0101"), Id<CKSserverID>("0001"), "hi", 2), 1);
    Pump();
    kordscr::PacketView noreply = LastPacket();
    EXPECT_EQ(noreply.Code(), PIMDE_NOREPLY_SCRIPT);
    EXPECT_EQ(noreply.RequestFlag(), 0x02) << "the low byte of the flag";
    EXPECT_EQ(client.LookRequest(), 0);
    EXPECT_EQ(client.KseOpenPeer(Id<CKSpeerID>("0010")), 1);

    // Too many attributes: refused, nothing sent.
    Pump();
    // Completes the open first. Otherwise the refusal below could come from the pending command
    // and would say nothing about the attribute count.
    Answer(Done().Id(0, PIMDE_ID_PEER, Id<CKSpeerID>("0010")).Id(1, PIMDE_ID_PEER_HANDLE, Id<CKSpeerHandle>("0102")).Bytes());
    // One more than the ten attributes a packet can carry.
    CKSscript big(11);
    const size_t before = engine.Of(M().request).size();
    EXPECT_EQ(client.KseRequestSyncScript(0, Id<CKSpeerHandle>("0101"), Id<CKSserverID>("0001"), big), 0);
    // The refused call must not leave a request pending, or the client would wait for an answer to
    // something it never sent.
    EXPECT_EQ(client.LookRequest(), 0);
    Pump();
    EXPECT_EQ(engine.Of(M().request).size(), before);
}

TEST_F(Requester, ReplyShapes) {
    const Bytes oneEmpty = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("RPL0", 11, nullptr, 0).Bytes();
    const Bytes two =
        kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("AAAA", 1, "x", 1).Attribute("BBBB", 11, "\x00\xff", 2).Bytes();
    const Bytes none = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Bytes();
    const Bytes one = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("RPL0", 11, "\x01\x00\x02", 3).Bytes();
    // The number of attributes picks the callback. One attribute is delivered as data and length,
    // even when it is empty: the pointer is then null and the length 0. With none or two, the
    // whole script is handed over. In the events, values appear in hex, so "x" shows as 78; the
    // bytes after a zero byte must survive too.
    const struct {
        const Bytes* reply;
        const char* event;
    } cases[] = {{&oneEmpty, "reply null 0"}, {&two, "reply-script 2 AAAA:78 BBBB:00ff"}, {&none, "reply-script 0"},
                 {&one, "reply 010002 3"}};
    for (const auto& c : cases) {
        // Raw data is wrapped into a single attribute named SCR0 of type 11. Of the flag 0xAB34
        // only the low byte 0x34 is sent.
        ASSERT_EQ(client.KseRequestSyncScript(0xAB34, Id<CKSpeerHandle>("00a3"), Id<CKSserverID>("0001"), "GET", 3), 1);
        Pump();
        kordscr::PacketView sent = LastPacket();
        EXPECT_EQ(sent.Code(), PIMDE_SYNC_SCRIPT);
        EXPECT_EQ(sent.RequestFlag(), 0x34);
        EXPECT_STREQ(sent.IdText(0, sent.IdKind(0)), "00a3");
        EXPECT_EQ(sent.IdKind(1), PIMDE_ID_SERVER);
        EXPECT_STREQ(sent.AttrName(0), "SCR0");
        EXPECT_EQ(sent.AttrType(0), 11);
        EXPECT_EQ(client.LookRequest(), 1);
        Answer(*c.reply);
        EXPECT_EQ(client.Last(), c.event);
    }
    // A script request carries the script's own attributes.
    CKSscript script(2);
    script.GetAttr(0).SetAttribute(1, "NAME", "v", 1);
    script.GetAttr(1).SetAttribute(11, "DATA", "\x05", 1);
    ASSERT_EQ(client.KseRequestSyncScript(0, Id<CKSpeerHandle>("00a3"), Id<CKSserverID>("0001"), script), 1);
    Pump();
    kordscr::PacketView sent = LastPacket();
    ASSERT_EQ(sent.AttrCount(), 2);
    EXPECT_STREQ(sent.AttrName(1), "DATA");
    EXPECT_EQ(sent.AttrType(1), 11);
    // A NAK from the other server ends the request just as a reply does, and its error id from
    // slot 0 reaches the callback.
    Answer(kordscr::PacketBuilder(PIMDE_SCRIPT_NAK).Id(0, PIMDE_ID_ERROR, Id<CKSerrorID>("0017")).Bytes());
    EXPECT_EQ(client.Last(), "script-nak 0017");
}

TEST_F(Requester, AnswersThatDoNotFit) {
    // A handle expected in slot 1, a server id found: refused, request gone.
    ASSERT_EQ(client.KseOpenPeer(Id<CKSpeerID>("0010")), 1);
    Pump();
    // Drops whatever was recorded so far, so that the emptiness check below speaks for the
    // misfitting answer alone.
    client.events.clear();
    // Send returns the lParam under which the packet was posted. The client has to put the same
    // value into its NAK, so that the engine knows which packet was turned down.
    const win::LPARAM h =
        engine.Send(client.Me(), Done().Id(0, PIMDE_ID_PEER, Id<CKSpeerID>("0010")).Id(1, PIMDE_ID_SERVER, Id<CKSserverID>("0101")).Bytes());
    Pump();
    EXPECT_TRUE(client.events.empty());
    ASSERT_EQ(engine.Of(M().nak).size(), 1u);
    EXPECT_EQ(engine.Of(M().nak)[0].lParam, h);
    EXPECT_EQ(client.LookRequest(), 0);

    // The engine's failure of a peer command, and its own error.
    ASSERT_EQ(client.KseRegisteredPeerID("a", "b", "c", "d", "e", "f"), 1);
    Pump();
    Answer(kordscr::PacketBuilder(PIMDE_COMMAND_FAILED).Id(0, PIMDE_ID_ERROR, Id<CKSerrorID>("0103")).Bytes());
    EXPECT_EQ(client.Last(), "error 0103");
    // Being accepted again shows that the failure above ended the first registration.
    ASSERT_EQ(client.KseRegisteredPeerID("a", "b", "c", "d", "e", "f"), 1);
    Pump();
    Answer(kordscr::PacketBuilder(PIMDE_ENGINE_ERROR).Id(0, PIMDE_ID_ERROR, Id<CKSerrorID>("0200")).Bytes());
    EXPECT_EQ(client.Last(), "error 0200");
    EXPECT_EQ(client.LookRequest(), 0) << "every pending request dropped";
    // A peer command works straight after the engine error, with no new connection in between. It
    // is left unanswered on purpose for the next step.
    EXPECT_EQ(client.KseOpenPeer(Id<CKSpeerID>("0010")), 1);
    Pump();

    // Answers nobody waits for.
    engine.Forget();
    client.events.clear();
    // The open command is still pending, so these packets meet a client that waits for something
    // else. None of them may reach a callback or be taken as the answer to the open; the three are
    // NAKed one by one.
    Answer(kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("RPL0", 11, "x", 1).Bytes());
    Answer(kordscr::PacketBuilder(PIMDE_ASYNC_ACK).Id(0, PIMDE_ID_COMMAND, Id<CKScommandID>("0001")).Bytes());
    Answer(kordscr::PacketBuilder(PIMDE_SYNC_SCRIPT).Bytes());  // for a server only
    EXPECT_TRUE(client.events.empty());
    EXPECT_EQ(engine.Of(M().nak).size(), 3u);
}

TEST_F(Requester, CancelForgetsTheRequest) {
    ASSERT_EQ(client.KseRequestSyncScript(0, Id<CKSpeerHandle>("0101"), Id<CKSserverID>("0001"), "slow", 4), 1);
    Pump();
    // Cancelling is the one call here that goes through while a script reply is pending. It sends
    // a bare header of 44 bytes, with neither ids nor attributes.
    ASSERT_EQ(client.KseCancelSyncScript(), 1);
    Pump();
    client.events.clear();
    kordscr::PacketView cancel = LastPacket();
    EXPECT_EQ(cancel.Code(), PIMDE_SCRIPT_CANCEL);
    EXPECT_EQ(cancel.TotalLength(), 44u);
    // The request is forgotten without waiting for word from the engine. That is why the late
    // reply below finds nobody and is NAKed.
    EXPECT_EQ(client.LookRequest(), 0);
    Answer(kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("RPL0", 11, "late", 4).Bytes());
    EXPECT_TRUE(client.events.empty()) << "a late reply calls nobody";
    EXPECT_EQ(engine.Of(M().nak).size(), 1u);
}

TEST_F(Requester, CallbacksMayCancelKillOrRestart) {
    // The packet being dispatched outlives a callback that lets it go.
    struct Cancelling : TestApp {
        std::function<void(Cancelling&)> step;
        std::string seen;
        // The step runs first and the data is read afterwards. Both steps make the client let go
        // of its current packet; if that unmapped the memory at once, Hex would read through a
        // dangling pointer.
        void OnKseReplySyncScript(const void* data, win::DWORD length) override {
            step(*this);
            seen = Hex(data, length);  // still readable after the cancel
        }
    };
    const std::function<void(Cancelling&)> steps[] = {
        [](Cancelling& c) { c.KseCancelSyncScript(); },
        [](Cancelling& c) { c.Kill(); },
    };
    // Kill waits for an engine window that never closes: let the time pass.
    plat::SetClock(std::make_shared<plat::FakeClock>());
    for (const auto& step : steps) {
        // A fresh client per step, because Kill ends the one it is called on. It is not the client
        // of the fixture, so it goes through opening, connecting and being accepted here, with a
        // pump after each exchange to let the messages arrive.
        Cancelling c;
        c.step = step;
        ASSERT_TRUE(c.Open());
        ASSERT_EQ(c.KseConnect(), 1);
        Pump();
        engine.Accept(c.Me());
        Pump();
        ASSERT_EQ(c.KseRequestSyncScript(0, Id<CKSpeerHandle>("0101"), Id<CKSserverID>("0001"), "q", 1), 1);
        Pump();
        // Sent to this client's own window. The callback runs inside the following Pump.
        engine.Send(c.Me(), kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("RPL0", 11, "\xAA\xBB", 2).Bytes());
        Pump();
        EXPECT_EQ(c.seen, "aabb");
        // The packet has to survive the callback but not the dispatch: once Pump is done it must
        // be gone, and the request with it.
        EXPECT_EQ(c.IsExistRecvPacket(), 0);
        EXPECT_EQ(c.LookRequest(), 0);
    }
    // Takes the fake clock out again, so that later tests do not run on it.
    plat::SetClock(nullptr);
}
