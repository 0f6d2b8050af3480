// Fuzz target: packets from the script engine as the auto-detect server
// takes them, several in a row through one server so that one packet
// meets the state the ones before it left. The input is a list of
// records: a byte naming the command the server waits an answer for (its
// pending kind, 0: none, as the library numbers them), a two-byte
// big-endian length and the packet. Oracle: no sanitizer report, and a
// device request is answered with a reply the server builds whole,
// whatever came before.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "autodetect/server.h"
#include "kordscr/packet.h"
#include "scratch.h"

namespace {

class Server : public CAutoDetectServer {
public:
    int Take(CKSrecvPacket& packet) { return KseProcessPacket(packet); }
    // As a command sent to the engine leaves it: its kind, and the texts
    // its answer takes.
    void Pending(int kind) {
        PushString("Ksgethttp");
        PushString("qsDaskAD");
        PushRequest(kind);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScratchRoot();
    Server server;
    server.SetWaitTime(0);
    CKSrecvPacket packet(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(0x1234)));
    for (size_t at = 0; size - at >= 3;) {
        const int pending = data[at++] % 32;
        if (pending) server.Pending(pending);
        const size_t length = std::min<size_t>(static_cast<size_t>(data[at] << 8 | data[at + 1]), size - at - 2);
        at += 2;
        // Each packet in a block of exactly its length, so that reading past it is caught.
        const std::vector<uint8_t> bytes(data + at, data + at + length);
        at += length;
        if (packet.ReadFromMemory(bytes.data(), bytes.size(), 1)) server.Take(packet);
    }
    const std::vector<uint8_t> request(data, data + size);
    const std::string reply = server.AnswerDeviceRequest(request.data(), static_cast<win::DWORD>(request.size()));
    if (reply != "YES" && reply != "NO" && reply.rfind("HTTP/1.0 200 Document follows\r\n", 0) != 0) __builtin_trap();
    return 0;
}
