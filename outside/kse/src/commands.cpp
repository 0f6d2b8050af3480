// The engine's commands and the scripts they route: registrations of
// servers, peers, listens and passwords, and script requests carried
// from a requester to a server and their answers back.
//
// Invariant: unless muted, every command is answered, done or failed, and
// a command the engine serves is logged before its answer (a password
// command with its user id only). The requester of a synchronous script is
// remembered, in order, against its server until the server answers or
// goes.
#include "engine.h"

#include <algorithm>
#include <cstring>

#include "kse/control.h"
#include "packets.h"

namespace kse {
namespace {

using kordscr::PacketBuilder;
using kordscr::PacketView;

// The handheld that the engine reaches over a listened peer.
constexpr const char* kDeviceMachineID = "00a0c9ff00000001";
constexpr const char* kDeviceName = "Handheld";

}  // namespace

// Sorts a packet by its code: scripts and their answers go to the routing methods, the rest to the
// method for its group. A muted engine returns before anything is logged or answered. The failures
// set by the control command "fail" apply to the commands below the switch, not to scripts.
void Engine::Dispatch(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    if (muted_) return;
    switch (code) {
    case PIMDE_NOREPLY_SCRIPT:
    case PIMDE_SYNC_SCRIPT:
        RouteScript(client, packet);
        return;
    case PIMDE_SCRIPT_REPLY:
    case PIMDE_SCRIPT_NAK:
        Answered(client, packet);
        return;
    case PIMDE_SCRIPT_CANCEL:
        Cancel(client);
        return;
    default:
        break;
    }
    // The range may hold codes that have no name, hence the second test. An unknown code is
    // answered but not logged here.
    if (code < PIMDE_REGISTER_SERVER || code > PIMDE_UNLOCK_LOCAL_PASSWORD || !std::strcmp(CodeName(code), "UNKNOWN")) {
        Failed(client, kErrUnknownCommand);
        return;
    }
    auto failure = failures_.find(code);
    if (failure != failures_.end()) {
        Log(CodeName(code));
        Failed(client, failure->second);
        return;
    }
    if (code >= PIMDE_REGISTER_PASSWORD)
        PasswordCommand(client, packet);
    else if (code == PIMDE_REGISTER_SERVER || code == PIMDE_UNREGISTER_SERVER || code == PIMDE_LISTEN_PEER ||
             code == PIMDE_UNLISTEN_PEER)
        ServerCommand(client, packet);
    else
        PeerCommand(client, packet);
}

// Checks that the handle belongs to the client and that the server exists, then passes the script
// to the server's owner. A requester gets a NAK for a bad synchronous script; a bad no-reply
// script is dropped after being logged.
void Engine::RouteScript(win::HWND client, const PacketView& packet) {
    const bool sync = packet.Code() == PIMDE_SYNC_SCRIPT;
    // The slots change places on the way: a requester sends handle then server, while the server
    // receives server then handle, the order DeviceRequest uses too.
    const int handle = SlotWord(packet, 0, PIMDE_ID_PEER_HANDLE);
    const int server = SlotWord(packet, 1, PIMDE_ID_SERVER);
    Log(std::string(CodeName(packet.Code())) + "|" + (server >= 0 ? Hex4(static_cast<uint16_t>(server)) : "?"));
    uint16_t error = 0;
    if (handle < 0 || !handles_.count(static_cast<uint16_t>(handle)) ||
        handles_[static_cast<uint16_t>(handle)].owner != client)
        error = kErrUnknownHandle;
    else if (server < 0 || !servers_.count(static_cast<uint16_t>(server)))
        error = kErrUnknownServer;
    if (error) {
        if (sync) Send(client, PacketBuilder(PIMDE_SCRIPT_NAK).Id(0, PIMDE_ID_ERROR, Word(error)).Bytes());
        return;
    }
    const win::HWND owner = servers_[static_cast<uint16_t>(server)].owner;
    PacketBuilder out(packet.Code(), packet.RequestFlag());
    out.Id(0, PIMDE_ID_SERVER, Word(static_cast<uint16_t>(server)))
        .Id(1, PIMDE_ID_PEER_HANDLE, Word(static_cast<uint16_t>(handle)));
    // Queued before Send, and for synchronous scripts only: an entry for a script that gets no
    // answer would take the answer meant for the next one. Control -1 marks a client's request.
    if (sync) clients_[owner].served.push_back(Delivery{client, -1, false, 0});
    Send(owner, CopyAttributes(out, packet).Bytes());
}

// Matches an answer to its request by order alone: the oldest entry in the server's queue is the
// one answered. An answer with no entry is logged and dropped. The rest goes to the control
// connection for a handheld request, or to the requesting client.
void Engine::Answered(win::HWND server, const PacketView& packet) {
    const bool reply = packet.Code() == PIMDE_SCRIPT_REPLY;
    Log(reply ? "SCRIPT_REPLY" : "SCRIPT_NAK|" + std::string(packet.IdText(0, PIMDE_ID_ERROR)));
    Client& c = clients_[server];
    if (c.served.empty()) return;
    // Copied and removed before Answer runs, because Answer may execute a kept-back device-request
    // that queues a new entry for the same server.
    const Delivery d = c.served.front();
    c.served.pop_front();
    // A cancelled entry still takes up its answer. With A cancelled and B waiting, the first
    // answer is A's and is dropped here; had Cancel removed A, B would have received it.
    if (d.cancelled) return;
    if (d.control >= 0) {
        std::string line = reply ? "OK REPLY" : "OK NAK " + std::string(packet.IdText(0, PIMDE_ID_ERROR));
        if (reply) {
            for (int i = 0; i < packet.AttrCount(); ++i) {
                const uint8_t* v = packet.AttrValue(i);
                // Escape keeps blanks and colons in a name from splitting the word
                // "name:type:hex". A null value goes as no bytes.
                line += " " + Escape(std::string(packet.AttrName(i))) + ":" + std::to_string(packet.AttrType(i)) + ":" +
                        ToHex(v ? std::vector<uint8_t>(v, v + packet.AttrLength(i)) : std::vector<uint8_t>());
            }
        }
        Answer(d.control, line);
        return;
    }
    PacketBuilder out(packet.Code());
    if (!reply) out.Id(0, PIMDE_ID_ERROR, Text(packet.IdText(0, PIMDE_ID_ERROR)));
    Send(d.requester, CopyAttributes(out, packet).Bytes());
}

// Chooses by requester alone: the first entry not yet cancelled, going through the clients in map
// order. One call marks one entry, which stays queued for Answered to discard, and tells its
// server.
void Engine::Cancel(win::HWND requester) {
    Log("SCRIPT_CANCEL");
    for (auto& [server, c] : clients_) {
        for (Delivery& d : c.served) {
            if (d.requester == requester && !d.cancelled) {
                d.cancelled = true;
                Send(server, PacketBuilder(PIMDE_SCRIPT_CANCEL).Bytes());
                return;
            }
        }
    }
}

// Logs the command with its ids before checking them, so refused commands appear in the log too.
// Slot 0 holds either a peer or a handle; SlotWord gives a negative number for the kind that is
// absent.
void Engine::PeerCommand(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    std::string entry = CodeName(code);
    const int peer = SlotWord(packet, 0, PIMDE_ID_PEER);
    const int handle = SlotWord(packet, 0, PIMDE_ID_PEER_HANDLE);
    if (peer >= 0) entry += "|" + Hex4(static_cast<uint16_t>(peer));
    if (handle >= 0) entry += "|" + Hex4(static_cast<uint16_t>(handle));
    if (code == PIMDE_REGISTER_PEER)
        for (int i = 0; i < packet.AttrCount(); ++i) entry += "|" + Escape(AttrText(packet, i));
    Log(entry);

    const bool knownPeer = peer >= 0 && peers_.count(static_cast<uint16_t>(peer));
    const bool knownHandle = handle >= 0 && handles_.count(static_cast<uint16_t>(handle));
    switch (code) {
    case PIMDE_REGISTER_PEER: {
        Peer p{{}, client};
        for (int i = 0; i < packet.AttrCount(); ++i) p.texts.push_back(AttrText(packet, i));
        const uint16_t id = nextPeer_++;
        peers_[id] = std::move(p);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(id)));
        return;
    }
    case PIMDE_UNREGISTER_PEER: {
        if (!knownPeer) return Failed(client, kErrUnknownPeer);
        const uint16_t id = static_cast<uint16_t>(peer);
        if (peers_[id].owner != client) return Failed(client, kErrNotOwner);
        // The handles are gathered first, since ClosePeerHandle may change handles_ under the
        // loop. Those of other clients and the handheld's are closed too, so no handle stays
        // behind for a peer that is gone.
        std::vector<uint16_t> closing;
        for (auto& [h, ph] : handles_)
            if (ph.peer == id) closing.push_back(h);
        for (uint16_t h : closing) ClosePeerHandle(h);
        listens_.erase(id);
        peers_.erase(id);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(id)));
        return;
    }
    case PIMDE_OPEN_PEER: {
        // Every client may open a registered peer, not just its owner; the new handle belongs to
        // the client that opened it.
        if (!knownPeer) return Failed(client, kErrUnknownPeer);
        const uint16_t id = nextHandle_++;
        handles_[id] = PeerHandle{static_cast<uint16_t>(peer), client};
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE)
                         .Id(0, PIMDE_ID_PEER, Word(static_cast<uint16_t>(peer)))
                         .Id(1, PIMDE_ID_PEER_HANDLE, Word(id)));
        // Comes after Done, so the opener is sent its handle number before the peer is notified.
        Notify(static_cast<uint16_t>(peer), 0);
        return;
    }
    case PIMDE_CLOSE_PEER:
        if (!knownHandle) return Failed(client, kErrUnknownHandle);
        if (handles_[static_cast<uint16_t>(handle)].owner != client) return Failed(client, kErrNotOwner);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER_HANDLE, Word(static_cast<uint16_t>(handle))));
        ClosePeerHandle(static_cast<uint16_t>(handle));
        return;
    case PIMDE_SHUTDOWN_PEER: {
        // The packet names a peer, which closes every handle on it, or a handle, which closes that
        // one and the handheld's if it is on the same peer. The peer itself stays registered.
        if (peer >= 0) {
            if (!knownPeer) return Failed(client, kErrUnknownPeer);
            Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(static_cast<uint16_t>(peer))));
            std::vector<uint16_t> closing;
            for (auto& [h, ph] : handles_)
                if (ph.peer == peer) closing.push_back(h);
            for (uint16_t h : closing) ClosePeerHandle(h);
            return;
        }
        if (!knownHandle) return Failed(client, kErrUnknownHandle);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER_HANDLE, Word(static_cast<uint16_t>(handle))));
        // The link to the handheld goes down with the peer's handle.
        const uint16_t linked = handles_[static_cast<uint16_t>(handle)].peer;
        ClosePeerHandle(static_cast<uint16_t>(handle));
        // Checked afresh after the close above, which may have ended the handheld's own handle;
        // count keeps operator[] from adding an entry.
        if (deviceHandle_ && handles_.count(deviceHandle_) && handles_[deviceHandle_].peer == linked)
            ClosePeerHandle(deviceHandle_);
        return;
    }
    case PIMDE_GET_REMOTE_MACHINE_ID:
        if (!knownHandle) return Failed(client, kErrUnknownHandle);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE)
                         .Id(0, PIMDE_ID_MACHINE, Text(kDeviceMachineID))
                         .Attribute("PKSE", CKSattrlist::kText, kDeviceName, static_cast<uint32_t>(std::strlen(kDeviceName))));
        return;
    default:
        Failed(client, kErrUnknownCommand);
    }
}

// The switch handles the two server commands and returns; the code after it is shared by listen
// and unlisten, both of which need a registered peer.
void Engine::ServerCommand(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    std::string entry = CodeName(code);
    switch (code) {
    case PIMDE_REGISTER_SERVER: {
        for (int i = 0; i < packet.AttrCount(); ++i) entry += "|" + Escape(AttrText(packet, i));
        Log(entry);
        const std::string name = AttrText(packet, 0);
        if (packet.AttrCount() < 1 || packet.AttrCount() > 2 || name.empty()) return Failed(client, kErrBadArguments);
        // DeviceRequest finds a server by name, so a name may belong to one server at a time,
        // whichever client owns it.
        for (auto& [id, s] : servers_)
            if (s.name == name) return Failed(client, kErrNameInUse);
        const uint16_t id = nextServer_++;
        servers_[id] = Server{name, AttrText(packet, 1), client};
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_SERVER, Word(id)));
        return;
    }
    case PIMDE_UNREGISTER_SERVER: {
        const int server = SlotWord(packet, 0, PIMDE_ID_SERVER);
        if (server >= 0) entry += "|" + Hex4(static_cast<uint16_t>(server));
        Log(entry);
        auto it = server >= 0 ? servers_.find(static_cast<uint16_t>(server)) : servers_.end();
        if (it == servers_.end()) return Failed(client, kErrUnknownServer);
        if (it->second.owner != client) return Failed(client, kErrNotOwner);
        servers_.erase(it);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_SERVER, Word(static_cast<uint16_t>(server))));
        return;
    }
    default:
        break;
    }
    const int peer = SlotWord(packet, 0, PIMDE_ID_PEER);
    if (peer >= 0) entry += "|" + Hex4(static_cast<uint16_t>(peer));
    Log(entry);
    if (peer < 0 || !peers_.count(static_cast<uint16_t>(peer))) return Failed(client, kErrUnknownPeer);
    const uint16_t id = static_cast<uint16_t>(peer);
    auto range = listens_.equal_range(id);
    auto mine = std::find_if(range.first, range.second, [&](const auto& l) { return l.second == client; });
    if (code == PIMDE_LISTEN_PEER) {
        // Another client listening on the peer already: status 0.
        const bool taken = range.first != range.second && mine == range.second;
        // Three cases: nobody listens, so the client is added and gets status 1; it listens
        // already, so nothing is added and it gets 1 again; another client listens, so it gets 0
        // and the command still ends as done.
        if (!taken && mine == range.second) listens_.emplace(id, client);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE)
                         .Id(0, PIMDE_ID_PEER, Word(id))
                         .Id(1, PIMDE_ID_GENERIC, Text(taken ? "0000000000000000" : "0000000000000001")));
        return;
    }
    // Unlisten removes the client's own entry only; with none, even if another client listens, it
    // fails with kErrNotOwner.
    if (mine == range.second) return Failed(client, kErrNotOwner);
    listens_.erase(mine);
    Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(id)));
}

// Finds the secret by client, kind and user, then applies the command. Registering creates or
// overwrites without checking the old password; the others need it to match. An unknown user and a
// wrong password give the same kErrPassword.
void Engine::PasswordCommand(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    // The user id only: passwords are never written anywhere.
    Log(std::string(CodeName(code)) + "|" + Escape(AttrText(packet, 0)));
    const bool modify =
        code == PIMDE_MODIFY_PASSWORD || code == PIMDE_MODIFY_LOCAL_PASSWORD || code == PIMDE_MODIFY_REMOTE_PASSWORD;
    if (packet.AttrCount() != (modify ? 3 : 2)) return Failed(client, kErrBadArguments);
    // Relies on the order of the codes: the connection commands first, then local, then remote,
    // with locking and unlocking of local passwords at the end.
    const int kind = code <= PIMDE_UNREGISTER_PASSWORD ? 0
                     : code <= PIMDE_UNREGISTER_LOCAL_PASSWORD || code >= PIMDE_LOCK_LOCAL_PASSWORD ? 1
                                                                                                    : 2;
    std::string user = AttrText(packet, 0), password = AttrText(packet, 1);
    auto found = std::find_if(secrets_.begin(), secrets_.end(),
                              [&](const Secret& s) { return s.owner == client && s.kind == kind && s.user == user; });
    const bool matches = found != secrets_.end() && found->password == password;
    bool ok = true;
    switch (code) {
    case PIMDE_REGISTER_PASSWORD:
    case PIMDE_REGISTER_LOCAL_PASSWORD:
    case PIMDE_REGISTER_REMOTE_PASSWORD:
        if (found != secrets_.end()) {
            // Wiped before the assignment, which may release the old storage with the password
            // still in it.
            Wipe(found->password);
            found->password = password;
        } else {
            secrets_.push_back(Secret{client, kind, user, password});
        }
        break;
    case PIMDE_MODIFY_PASSWORD:
    case PIMDE_MODIFY_LOCAL_PASSWORD:
    case PIMDE_MODIFY_REMOTE_PASSWORD:
        ok = matches;
        if (ok) {
            Wipe(found->password);
            // The third attribute is the new password; the second was the old one and has matched.
            found->password = AttrText(packet, 2);
        }
        break;
    case PIMDE_LOCK_LOCAL_PASSWORD:
    case PIMDE_UNLOCK_LOCAL_PASSWORD:
        ok = matches;
        if (ok) found->locked = code == PIMDE_LOCK_LOCAL_PASSWORD;
        break;
    default:  // the unregister commands
        ok = matches;
        if (ok) {
            Wipe(found->password);
            secrets_.erase(found);
        }
        break;
    }
    // Done before either answer, so the local copy is wiped on the failure path as well.
    Wipe(password);
    if (!ok) return Failed(client, kErrPassword);
    Done(client, PacketBuilder(PIMDE_COMMAND_DONE));
}

}  // namespace kse
