/*
 * Drives the serving side against the test engine, in two directions. For registration, listening
 * and passwords the client sends a command and Answer brings the result; for script requests and
 * cancels Answer or engine.Send brings the request, and what the client sends back is examined.
 * Incoming packets are acknowledged with ACK, turned down with NAK, or, for a cancel in explicit
 * mode, held until KseAckSyncCancel. Messages pile up in the engine until Forget, so counts are
 * meaningful just after it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "kstest/harness.h"

using namespace kstest;

namespace {

const kordscr::MessageNumbers& M() { return kordscr::Messages(); }

using Server = Session<TestServer>;

kordscr::PacketBuilder Done() { return kordscr::PacketBuilder(PIMDE_COMMAND_DONE); }

// A request as a server receives it: server in slot 0 and peer handle in slot 1, the reverse of
// the order in which a requester sends them. The number of attributes matters, as one is delivered
// as plain data and several as a script.
Bytes SyncRequest(int attributes) {
    kordscr::PacketBuilder b(PIMDE_SYNC_SCRIPT);
    b.Id(0, PIMDE_ID_SERVER, Id<CKSserverID>("0001")).Id(1, PIMDE_ID_PEER_HANDLE, Id<CKSpeerHandle>("0101"));
    for (int i = 0; i < attributes; ++i) b.Attribute("SCR0", 11, "GET", 3);
    return b.Bytes();
}

}  // namespace

TEST_F(Server, RegisterAndUnregister) {
    // A server needs a name. An empty or null one is refused on the spot, and the pump shows that
    // no packet went out.
    EXPECT_EQ(client.RegisterServer("", nullptr), 0);
    EXPECT_EQ(client.RegisterServer(nullptr, "x"), 0);
    Pump();
    EXPECT_TRUE(engine.Of(M().request).empty());

    ASSERT_EQ(client.RegisterServer("Ksgethttp", nullptr), 1);
    Pump();
    kordscr::PacketView reg = LastPacket();
    EXPECT_EQ(reg.Code(), PIMDE_REGISTER_SERVER);
    // A null description is left out, whereas the empty one further down travels as a second
    // attribute of length 0.
    ASSERT_EQ(reg.AttrCount(), 1) << "no description, no attribute";
    EXPECT_EQ(Text(reg, 0), "Ksgethttp");
    EXPECT_EQ(client.LookRequest(), 11);
    Answer(Done().Id(0, PIMDE_ID_SERVER, Id<CKSserverID>("0001")).Bytes());
    EXPECT_EQ(client.Last(), "server 0001 listed=1 Ksgethttp/") << "listed before the callback";

    // Refused by the engine: its texts do not linger for the next one.
    ASSERT_EQ(client.RegisterServer("Other", ""), 1);
    Pump();
    EXPECT_EQ(LastPacket().AttrCount(), 2) << "an empty description is sent";
    Answer(kordscr::PacketBuilder(PIMDE_COMMAND_FAILED).Id(0, PIMDE_ID_ERROR, Id<CKSerrorID>("0106")).Bytes());
    EXPECT_EQ(client.Last(), "error 0106");
    ASSERT_EQ(client.RegisterServer("Third", "desc"), 1);
    Pump();
    // The engine answers with just the id, so the name and description in the event come from what
    // the client remembered at the call. Had the texts of the refused registration stayed, "Other"
    // would turn up here.
    Answer(Done().Id(0, PIMDE_ID_SERVER, Id<CKSserverID>("0002")).Bytes());
    EXPECT_EQ(client.Last(), "server 0002 listed=1 Third/desc");
    ASSERT_EQ(client.GetServerIDCount(), 2);

    ASSERT_EQ(client.UnRegisterServer(Id<CKSserverID>("0001")), 1);
    Pump();
    kordscr::PacketView unreg = LastPacket();
    EXPECT_EQ(unreg.Code(), PIMDE_UNREGISTER_SERVER);
    EXPECT_STREQ(unreg.IdText(0, unreg.IdKind(0)), "0001");
    // The answer names no server. The id 0001 in the event has to come from the client's own
    // pending request.
    Answer(Done().Bytes());
    EXPECT_EQ(client.Last(), "unserver 0001 listed=1") << "still listed inside the callback";
    // The entry goes away after the callback, and server 0002 moves up to index 0.
    ASSERT_EQ(client.GetServerIDCount(), 1);
    CKSserverID left;
    ASSERT_EQ(client.GetServerID(0, left), 1);
    EXPECT_STREQ(left.GetString(), "0002");
    EXPECT_EQ(client.GetServerID(1, left), 0);

    // An unexpected TERMINATE keeps the connection and forgets the servers.
    engine.Post(client.Me(), M().terminate, 5 << 16);
    Pump();
    EXPECT_EQ(client.KseIsConnected(), 1);
    EXPECT_EQ(client.GetServerIDCount(), 0);
}

TEST_F(Server, ListenAndPasswords) {
    const CKSpeerID peer = Id<CKSpeerID>("0010");
    ASSERT_EQ(client.KseListenPeer(peer), 1);
    Pump();
    EXPECT_EQ(client.LookRequest(), 13);
    EXPECT_EQ(client.KseReplySyncScript("x", 1), 0) << "no reply while a command is unanswered";
    // The outcome is a number in the generic id of slot 1, not a separate code. The 16 digits
    // ending in 0001 read as word 1 and reach the callback as 1; all zeros give 0. Both are
    // completed commands, so neither is reported as an error.
    Answer(Done().Id(0, PIMDE_ID_PEER, peer).Id(1, PIMDE_ID_GENERIC, Id<CKSgenericID>("0000000000000001")).Bytes());
    EXPECT_EQ(client.Last(), "listen 0010 1");
    ASSERT_EQ(client.KseListenPeer(peer), 1);
    Pump();
    Answer(Done().Id(0, PIMDE_ID_PEER, peer).Id(1, PIMDE_ID_GENERIC, Id<CKSgenericID>("0000000000000000")).Bytes());
    EXPECT_EQ(client.Last(), "listen 0010 0");
    ASSERT_EQ(client.KseUnListenPeer(peer), 1);
    Pump();
    Answer(Done().Id(0, PIMDE_ID_PEER, peer).Bytes());
    EXPECT_EQ(client.Last(), "unlisten 0010");

    // The password commands differ just in code and pending number, which runs from 15 to 25. They
    // send the user and the password as texts, in this order; the modify calls add the new
    // password as a third.
    const struct {
        std::function<int(TestServer&)> call;
        win::WORD code;
        int kind;
        int texts;
    } cases[] = {
        {[](TestServer& c) { return c.KseRegisterPassword("u", "p"); }, PIMDE_REGISTER_PASSWORD, 15, 2},
        {[](TestServer& c) { return c.KseModifyPassword("u", "p", "q"); }, PIMDE_MODIFY_PASSWORD, 16, 3},
        {[](TestServer& c) { return c.KseUnRegisterPassword("u", "p"); }, PIMDE_UNREGISTER_PASSWORD, 17, 2},
        {[](TestServer& c) { return c.KseRegisterLocalPassword("u", "p"); }, PIMDE_REGISTER_LOCAL_PASSWORD, 18, 2},
        {[](TestServer& c) { return c.KseModifyLocalPassword("u", "p", "q"); }, PIMDE_MODIFY_LOCAL_PASSWORD, 19, 3},
        {[](TestServer& c) { return c.KseUnRegisterLocalPassword("u", "p"); }, PIMDE_UNREGISTER_LOCAL_PASSWORD, 20, 2},
        {[](TestServer& c) { return c.KseRegisterRemotePassword("u", "p"); }, PIMDE_REGISTER_REMOTE_PASSWORD, 21, 2},
        {[](TestServer& c) { return c.KseModifyRemotePassword("u", "p", "q"); }, PIMDE_MODIFY_REMOTE_PASSWORD, 22, 3},
        {[](TestServer& c) { return c.KseUnRegisterRemotePassword("u", "p"); }, PIMDE_UNREGISTER_REMOTE_PASSWORD, 23, 2},
        {[](TestServer& c) { return c.KseLockLocalPassword("u", "p"); }, PIMDE_LOCK_LOCAL_PASSWORD, 24, 2},
        {[](TestServer& c) { return c.KseUnLockLocalPassword("u", "p"); }, PIMDE_UNLOCK_LOCAL_PASSWORD, 25, 2},
    };
    for (const auto& c : cases) {
        // Clears the list so that an event of an earlier command cannot pass for one of this row.
        client.events.clear();
        ASSERT_EQ(c.call(client), 1) << std::hex << c.code;
        Pump();
        kordscr::PacketView sent = LastPacket();
        EXPECT_EQ(sent.Code(), c.code);
        EXPECT_EQ(client.LookRequest(), c.kind);
        ASSERT_EQ(sent.AttrCount(), c.texts);
        EXPECT_EQ(Text(sent, 0), "u");
        EXPECT_EQ(Text(sent, 1), "p");
        if (c.texts == 3) {
            EXPECT_EQ(Text(sent, 2), "q");
        }
        // A bare completion without ids is enough for these commands. It must be accepted without
        // a NAK and end the pending request, or the next row could not start.
        Answer(Done().Bytes());
        EXPECT_EQ(client.LookRequest(), 0);
        EXPECT_TRUE(engine.Of(M().nak).empty()) << std::hex << c.code;
    }
    // A few of the callbacks are recorded: the last one ran.
    EXPECT_EQ(client.Last(), "unlock-local");
}

TEST_F(Server, ScriptRequests) {
    // Without an answer of its own, the server refuses with 0017 in slot 0.
    Answer(SyncRequest(1));
    EXPECT_TRUE(client.Has("request 0001 0101 GET"));
    kordscr::PacketView nak = LastPacket();
    EXPECT_EQ(nak.Code(), PIMDE_SCRIPT_NAK);
    EXPECT_EQ(nak.IdKind(0), PIMDE_ID_ERROR);
    EXPECT_STREQ(nak.IdText(0, PIMDE_ID_ERROR), "0017");
    for (int slot = 1; slot < 4; ++slot) EXPECT_EQ(nak.IdKind(slot), PIMDE_ID_NONE);
    EXPECT_EQ(nak.AttrCount(), 0);

    // With three attributes the request goes to the script callback, which gets the count instead
    // of the data. Left unanswered, it is refused like the plain one.
    Answer(SyncRequest(3));
    EXPECT_TRUE(client.Has("request-script 0001 0101 3"));
    EXPECT_EQ(LastPacket().Code(), PIMDE_SCRIPT_NAK);

    // From here on the test server replies with "pong" from its callback. Its own reply must
    // replace the automatic refusal, not come in addition to it.
    client.answer = true;
    Answer(SyncRequest(1));
    kordscr::PacketView reply = LastPacket();
    EXPECT_EQ(reply.Code(), PIMDE_SCRIPT_REPLY);
    EXPECT_EQ(reply.IdKind(0), PIMDE_ID_NONE);
    EXPECT_STREQ(reply.AttrName(0), "RPL0");
    EXPECT_EQ(reply.AttrType(0), 11);
    EXPECT_EQ(Text(reply, 0), "pong");

    Answer(kordscr::PacketBuilder(PIMDE_NOREPLY_SCRIPT)
               .Id(0, PIMDE_ID_SERVER, Id<CKSserverID>("0001"))
               .Id(1, PIMDE_ID_PEER_HANDLE, Id<CKSpeerHandle>("0101"))
               .Attribute("SCR0", 11, "note", 4)
               .Bytes());
    EXPECT_TRUE(client.Has("noreply 0001 note"));
    // An asynchronous request has the command id in slot 0, which moves server and handle to slots
    // 1 and 2. The answer setting is still on, but it produces no reply for this kind, so the
    // refusal 0017 goes out.
    Answer(kordscr::PacketBuilder(PIMDE_ASYNC_SCRIPT)
               .Id(0, PIMDE_ID_COMMAND, Id<CKScommandID>("0007"))
               .Id(1, PIMDE_ID_SERVER, Id<CKSserverID>("0001"))
               .Id(2, PIMDE_ID_PEER_HANDLE, Id<CKSpeerHandle>("0101"))
               .Attribute("SCR0", 11, "\x01", 1)
               .Bytes());
    EXPECT_TRUE(client.Has("async 0007 0001 0101 01"));
    EXPECT_STREQ(LastPacket().IdText(0, PIMDE_ID_ERROR), "0017");

    // Refused (ids of the wrong kind): acknowledged, never NAKed.
    engine.Forget();
    Bytes wrong = SyncRequest(1);
    // Byte 8 holds the kinds of slots 0 and 1, one hex digit each. SyncRequest makes it 0x42, a
    // server and a peer handle; 0x34 turns slot 0 into a peer id and slot 1 into a server.
    wrong[8] = 0x34;  // slot 0 a peer id
    Answer(wrong);
    EXPECT_EQ(engine.Of(M().ack).size(), 1u);
    EXPECT_TRUE(engine.Of(M().nak).empty());
}

TEST_F(Server, CancelAcknowledgement) {
    const Bytes cancel = kordscr::PacketBuilder(PIMDE_SCRIPT_CANCEL).Bytes();
    // Implicit: acknowledged at once.
    const win::LPARAM first = engine.Send(client.Me(), cancel);
    Pump();
    EXPECT_EQ(client.Last(), "cancel");
    ASSERT_EQ(engine.Of(M().ack).size(), 1u);
    EXPECT_EQ(engine.Of(M().ack)[0].lParam, first);

    // Explicit: held until KseAckSyncCancel; meanwhile the engine hears busy.
    client.ExplicitCancelAck();
    engine.Forget();
    // Returns 1 even with nothing to acknowledge, so the return value does not tell whether an ACK
    // was posted.
    EXPECT_EQ(client.KseAckSyncCancel(), 1);
    Pump();
    EXPECT_TRUE(engine.Of(M().ack).empty()) << "nothing held, nothing posted";
    const win::LPARAM held = engine.Send(client.Me(), cancel);
    Pump();
    EXPECT_EQ(client.Last(), "cancel");
    EXPECT_TRUE(engine.Of(M().ack).empty());
    // The held cancel occupies the place for a received packet. A request arriving now is not
    // read, and the NAK carries 0 instead of that request's lParam, which sets it apart from a
    // refusal of a particular packet.
    engine.Send(client.Me(), SyncRequest(1));
    Pump();
    ASSERT_EQ(engine.Of(M().nak).size(), 1u);
    EXPECT_EQ(engine.Of(M().nak)[0].lParam, 0);
    // Releases the held packet and posts the ACK with the lParam of the cancel, not of the request
    // that came in between.
    EXPECT_EQ(client.KseAckSyncCancel(), 1);
    Pump();
    ASSERT_EQ(engine.Of(M().ack).size(), 1u);
    EXPECT_EQ(engine.Of(M().ack)[0].lParam, held);
    EXPECT_EQ(client.IsExistRecvPacket(), 0);

    // Acknowledged from inside the callback: not held afterwards.
    client.ackCancelInCallback = true;
    engine.Forget();
    engine.Send(client.Me(), cancel);
    Pump();
    // Explicit mode is still on. The acknowledgement from the callback must count, giving exactly
    // one ACK: a second one after the callback, or a packet still held, would be wrong.
    EXPECT_EQ(engine.Of(M().ack).size(), 1u);
    EXPECT_EQ(client.IsExistRecvPacket(), 0);
    client.ackCancelInCallback = false;

    // A cancel naming a server is refused: its ACK, and no NAK.
    engine.Forget();
    client.events.clear();
    // A cancel is either bare or names a command in slot 0. A server there fits neither form, so
    // no callback runs; and although explicit mode is on, the packet is acknowledged at once, as
    // no callback could do it later.
    engine.Send(client.Me(), kordscr::PacketBuilder(PIMDE_SCRIPT_CANCEL).Id(0, PIMDE_ID_SERVER, Id<CKSserverID>("0001")).Bytes());
    Pump();
    EXPECT_TRUE(client.events.empty());
    EXPECT_EQ(engine.Of(M().ack).size(), 1u);
    EXPECT_TRUE(engine.Of(M().nak).empty());
    EXPECT_EQ(client.IsExistRecvPacket(), 0);

    // A command id in slot 0 makes it the cancel of an asynchronous request, reported through a
    // callback of its own together with the id.
    engine.Send(client.Me(), kordscr::PacketBuilder(PIMDE_SCRIPT_CANCEL).Id(0, PIMDE_ID_COMMAND, Id<CKScommandID>("0007")).Bytes());
    Pump();
    EXPECT_EQ(client.Last(), "cancel-async 0007");
}
