// The control channel of the script-engine program stand-in "KSE1".
//
// The program listens on a Unix socket in the suite root's runtime folder
// (<root>/run/kse1.control, reachable only by the user). Tests use it to
// set the engine's behaviour and to make the simulated handheld send its
// requests to a registered server. One command per line, one answer line
// per command, "OK ..." or "ERR <reason>"; arguments are separated by
// blanks and escaped with Escape.
//
// Commands:
//   ping
//   version <hex>            the answer to the version query
//   info-delay <ms>          answer the version query only after ms
//   ack-delay <ms>           acknowledge a client's packet only ms after
//                            handling it (its answers go first), as when
//                            the client's window transport lags behind
//   initiate <n>             the high word of the answer to INITIATE
//   close normal|never       what WM_CLOSE does
//   mute on|off              acknowledge packets but answer nothing
//   fail <code> <error>|off  answer command <code> (hex) with
//                            PIMDE_COMMAND_FAILED and error id <error>
//   engine-error <error>     PIMDE_ENGINE_ERROR to every client
//   terminate <n>            TERMINATE with high word n to every client
//   device-request <server> <hex> [<ms>]
//                            the handheld sends a synchronous script (one
//                            "SCR0" attribute) to the named server over a
//                            peer that a client listens on; the answer is
//                            "OK REPLY name:type:hex ..." or "OK NAK
//                            <error>", "ERR timeout", "ERR no-server",
//                            "ERR no-listener"
//   device-close             the handheld drops its link (NOTIFY close)
//   log / log-clear          the engine commands received, in order:
//                            entries "NAME|arg|..." joined by ';' (the
//                            password commands show the user id only)
//   check-password connection|local|remote <user> <password>
//                            "OK match", "OK differs" or "OK none"
//   state                    "OK clients=N servers=a,b listens=N peers=N
//                            handles=N device=0|1"
//   quit                     close the engine
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kse {

// <runtime folder>/kse1.control.
std::string ControlPath();

// Bytes in a form without blanks, ';', '|', ':' or '%' (%XX escapes).
std::string Escape(const std::string& bytes);
std::string Unescape(const std::string& text);
std::string ToHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromHex(const std::string& hex);

struct Attribute {
    std::string name;
    uint8_t type = 0;
    std::vector<uint8_t> value;
};

struct DeviceAnswer {
    enum Kind { Reply, Nak, Failed } kind = Failed;
    std::vector<Attribute> attributes;  // Reply
    std::string error;                  // Nak: the error id; Failed: the reason
};

class Control {
public:
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    ~Control();

    // Connects to the running engine, trying until timeoutMs has passed.
    bool Connect(int timeoutMs = 10000);
    void Close();

    // One command; the answer line without its line end, or "" when the
    // channel failed or no answer came within timeoutMs. While it waits,
    // the calling thread's window messages are served, so that a server
    // window of this thread can answer the handheld.
    std::string Command(const std::string& line, int timeoutMs = 30000);
    // True when the answer starts with "OK".
    bool Ok(const std::string& line) { return Command(line).rfind("OK", 0) == 0; }

    DeviceAnswer DeviceRequest(const std::string& server, const std::string& text, int timeoutMs = 10000);
    std::vector<std::string> Log();

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace kse
