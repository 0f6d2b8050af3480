// Writes the seeds of the script-engine fuzz targets with the library's
// own packet builder: script-seeds <fuzz/corpus>. Every packet the engine
// sends a client, and for the auto-detect server the runs a server meets:
// its commands answered one after another, the device's requests, errors.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kordscr/packet.h"
#include "seed_files.h"

using seeds::Save;
using seeds::Slurp;

namespace {

using Bytes = std::vector<uint8_t>;

CKSkseID Id(const char* text) {
    CKSkseID id;
    id.AssignByString(text);
    return id;
}

// Pending kinds as the library numbers its commands.
enum { kSync = 1, kRegisterPeer = 4, kUnregisterPeer = 5, kOpenPeer = 6, kClosePeer = 7, kShutdownById = 8,
       kShutdownByHandle = 9, kRemoteMachine = 10, kRegisterServer = 11, kUnregisterServer = 12, kListen = 13,
       kUnlisten = 14, kPassword = 15 };

// A slot is written only when its text is given, so a call with one pair fills slot 0 alone. Slot
// 1 is independent of slot 0: each has its own null check.
Bytes Done(int slot0Kind, const char* slot0, int slot1Kind = PIMDE_ID_NONE, const char* slot1 = nullptr) {
    kordscr::PacketBuilder b(PIMDE_COMMAND_DONE);
    if (slot0) b.Id(0, slot0Kind, Id(slot0));
    if (slot1) b.Id(1, slot1Kind, Id(slot1));
    return b.Bytes();
}

Bytes Failed(const char* error) { return kordscr::PacketBuilder(PIMDE_COMMAND_FAILED).Id(0, PIMDE_ID_ERROR, Id(error)).Bytes(); }

// Builds a script request that names server 0003 and peer handle 0002, the same identifiers the
// done packets in main hand out, so that a run stays consistent. The text is added once per
// attribute, which means a count of 3 repeats the same text three times.
Bytes Request(win::WORD code, const char* text, int attributes = 1) {
    kordscr::PacketBuilder b(code, code == PIMDE_SYNC_SCRIPT ? 1 : 0);
    if (code == PIMDE_ASYNC_SCRIPT) b.Id(0, PIMDE_ID_COMMAND, Id("0007"));
    // An asynchronous request has its command identifier in slot 0, which moves server and peer
    // handle to slots 1 and 2; in the other requests they sit in slots 0 and 1. This must agree
    // with the condition on the line before.
    const int first = code == PIMDE_ASYNC_SCRIPT ? 1 : 0;
    b.Id(first, PIMDE_ID_SERVER, Id("0003")).Id(first + 1, PIMDE_ID_PEER_HANDLE, Id("0002"));
    for (int i = 0; i < attributes; ++i) b.Text(text);
    return b.Bytes();
}

// One packet of a run with the kind of command it answers; 0 stands for a packet that arrives with
// no command pending, such as a request from the device.
struct Step {
    int pending;
    Bytes packet;
};

// Joins the steps into one seed. Each step is one byte for the pending kind, two bytes for the
// packet length with the high byte first, then the packet itself. A 300-byte packet answering kind
// 15 starts with the bytes 15, 1, 44, since 300 = 1 * 256 + 44. The length has 16 bits, so a
// packet must stay below 65536 bytes.
Bytes Run(const std::vector<Step>& steps) {
    Bytes out;
    for (const Step& s : steps) {
        out.push_back(static_cast<uint8_t>(s.pending));
        out.push_back(static_cast<uint8_t>(s.packet.size() >> 8));
        out.push_back(static_cast<uint8_t>(s.packet.size()));
        out.insert(out.end(), s.packet.begin(), s.packet.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path corpus = argv[1];
    // The identifiers agree across all packets below: server 0003, peer 0001 and handle 0002.
    // Change one here and the requests and the stop run have to follow.
    const Bytes registerServer = Done(PIMDE_ID_SERVER, "0003");
    const Bytes registerPeer = Done(PIMDE_ID_PEER, "0001");
    const Bytes openPeer = Done(PIMDE_ID_PEER, "0001", PIMDE_ID_PEER_HANDLE, "0002");
    const Bytes listen = Done(PIMDE_ID_PEER, "0001", PIMDE_ID_GENERIC, "0000000000000000");
    const Bytes closePeer = Done(PIMDE_ID_PEER_HANDLE, "0002");
    const Bytes machine = kordscr::PacketBuilder(PIMDE_COMMAND_DONE)
                              .Id(0, PIMDE_ID_MACHINE, Id("0123456789ABCDEF"))
                              .Text("Handheld")
                              .Bytes();
    // A done packet without any slot; it also answers the unregistering of the server in the stop
    // run.
    const Bytes password = kordscr::PacketBuilder(PIMDE_COMMAND_DONE).Bytes();
    const Bytes defaultPage = Request(PIMDE_SYNC_SCRIPT, "GET /default HTTP/1.0");
    const Bytes ready = Request(PIMDE_SYNC_SCRIPT, "GET /is_pdaready");
    const Bytes script = Request(PIMDE_SYNC_SCRIPT, "linknow.gif", 3);
    const Bytes noreply = Request(PIMDE_NOREPLY_SCRIPT, "note");
    const Bytes async = Request(PIMDE_ASYNC_SCRIPT, "GET /default");
    const Bytes cancel = kordscr::PacketBuilder(PIMDE_SCRIPT_CANCEL).Bytes();
    // Names command 0007, the one the asynchronous request and its acknowledgement carry, while
    // the cancel above names none.
    const Bytes cancelAsync = kordscr::PacketBuilder(PIMDE_SCRIPT_CANCEL).Id(0, PIMDE_ID_COMMAND, Id("0007")).Bytes();
    const Bytes reply = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Text("YES").Bytes();
    const Bytes replyScript = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Text("a").Text("b").Bytes();
    const Bytes nak = kordscr::PacketBuilder(PIMDE_SCRIPT_NAK).Id(0, PIMDE_ID_ERROR, Id("0017")).Bytes();
    const Bytes engineError = kordscr::PacketBuilder(PIMDE_ENGINE_ERROR).Id(0, PIMDE_ID_ERROR, Id("0027")).Bytes();
    const Bytes asyncAck = kordscr::PacketBuilder(PIMDE_ASYNC_ACK).Id(0, PIMDE_ID_COMMAND, Id("0007")).Bytes();
    const uint8_t raw[] = {1, 2, 3};
    const Bytes binary = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("DATA", 2, raw, sizeof raw).Bytes();

    const std::filesystem::path packets = corpus / "kordscr_packet";
    // Pointers to the packets above, which therefore have to stay alive until the loop has saved
    // them. These seeds are bare packets, without the kind and length that Run puts in front.
    const std::pair<const char*, const Bytes*> single[] = {
        {"done_server", &registerServer}, {"done_open", &openPeer}, {"done_listen", &listen},
        {"done_machine", &machine}, {"sync_script", &defaultPage}, {"sync_three", &script},
        {"async", &async}, {"cancel_async", &cancelAsync}, {"reply", &reply}, {"nak", &nak},
        {"engine_error", &engineError}, {"binary", &binary}};
    for (const auto& [name, bytes] : single) Save(packets, name, *bytes);

    const std::filesystem::path runs = corpus / "autodetect_packets";
    // The server's start: server, peer, open, listen, then the device asks.
    Save(runs, "start", Run({{kRegisterServer, registerServer}, {kRegisterPeer, registerPeer},
                             {kOpenPeer, openPeer}, {kListen, listen}, {0, defaultPage}, {0, ready}}));
    // The same empty done packet under four pending values, 15, 18, 21 and 24.
    Save(runs, "passwords", Run({{kPassword, password}, {kPassword + 3, password}, {kPassword + 6, password},
                                 {kPassword + 9, password}}));
    // Takes down in reverse what the start run set up: listening ends first, then the peer is
    // closed, shut down and unregistered, and the server goes last.
    Save(runs, "stop", Run({{kUnlisten, Done(PIMDE_ID_PEER, "0001")}, {kClosePeer, closePeer},
                            {kShutdownByHandle, closePeer}, {kUnregisterPeer, registerPeer},
                            {kShutdownById, registerPeer}, {kUnregisterServer, password}}));
    Save(runs, "failures", Run({{kRegisterServer, Failed("0017")}, {kOpenPeer, Failed("0027")},
                                {kListen, Failed("0001")}, {0, engineError}}));
    // Three different outcomes for a synchronous script come first: a reply with one text, a reply
    // with two and a refusal. Requests, cancels and a binary reply with nothing pending follow.
    Save(runs, "scripts", Run({{kSync, reply}, {kSync, replyScript}, {kSync, nak}, {0, script}, {0, noreply},
                               {kSync, asyncAck}, {0, async}, {0, cancel}, {0, cancelAsync},
                               {kRemoteMachine, machine}, {0, binary}}));
    // The device asks before any registration was answered, unlike in the start run, where the
    // same request comes last.
    Save(runs, "ready_only", Run({{0, ready}}));
    return 0;
}
