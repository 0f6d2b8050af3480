// The device simulator: a Device behind the framed line, on a Unix socket
// or a pseudo-terminal, with fault injection and a journal of everything
// that crossed the line.
//
//   devsim::Simulator sim({.transport = devsim::Transport::Pty});
//   sim.Start();
//   TXPOpenPort(sim.PortName().c_str());
//
// The simulator serves one line on a thread of its own. Over a socket it
// takes one connection at a time; a connection made after the previous one
// ended is a fresh line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devsim/device.h"

namespace devsim {

enum class Transport { Socket, Pty };

struct Options {
    Transport transport = Transport::Socket;
    std::string socketPath;        // Socket: where to listen; empty: a fresh folder under $TMPDIR
    int ackTimeoutMs = 2000;       // the device's wait for the host's ACK of an answer packet
    int retryCount = 5;            // times the device sends an answer packet again
    bool journalSecrets = false;   // keep the password of "RRL" in the journal
    // The speed of a serial line to pace the line at (10 bit-times a byte:
    // start, 8 data bits, stop); 0: as fast as the transport goes. A paced
    // device answers no frame before the bytes it answers and its own bytes
    // would have crossed such a line, and waits turnaroundUs before each
    // frame it sends.
    int baud = 0;
    int turnaroundUs = 1000;
    // A folder that keeps the device's state across restarts: Start loads
    // the device kept there (it replaces the configured one), or keeps the
    // configured device there when the folder holds none; every change is
    // written back at once. Empty: the device lives in memory only.
    std::string stateFolder;
};

// Frames the line faults apply to.
constexpr unsigned kAckFrames = 1;
constexpr unsigned kAnswerFrames = 2;
constexpr unsigned kAnyFrames = kAckFrames | kAnswerFrames;

// A fault for requests with a given code ("*": any).
struct Fault {
    enum class Action {
        Refuse,        // "ANG" with number
        RefuseEmpty,   // "ANG" without data
        NotSupported,  // "DER"
        Replace,       // answerCode with answerData
        Hold,          // no answer until Release()
        Delay,         // the answer after delayMs
        Busy,          // a BSY frame in place of the answer
        Cancel,        // a CAN frame in place of the answer
        Disconnect,    // the line ends
        Violation,     // a frame the device must never send
    };
    Fault() = default;
    Fault(std::string requestCode, Action what, uint8_t errorNumber = 0)
        : code(std::move(requestCode)), action(what), number(errorNumber) {}

    std::string code = "*";
    Action action = Action::Refuse;
    uint8_t number = 0;
    std::string answerCode;
    std::vector<uint8_t> answerData;
    int delayMs = 0;
    int times = 1;                  // requests it applies to
};

struct JournalEntry {
    enum class Type { Request, Answer, Event };
    Type type = Type::Event;
    std::string code;               // request or answer code, or the event's name
    std::vector<uint8_t> data;      // payload or answer data
    uint8_t seq = 0;
    bool redacted = false;          // a secret payload that was not kept
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // False when the line cannot be opened or the state folder holds a
    // damaged device (which is left as it is).
    bool Start();
    void Stop();

    // The name the packet driver opens: "unix:/path" or the pty's path.
    std::string PortName() const;

    // Runs fn on the device, serialised with the requests; what it changes
    // is kept in the state folder.
    void Configure(const std::function<void(Device&)>& fn);

    void Inject(Fault fault);
    void ClearFaults();
    // Sends every held answer now.
    void Release();
    // The next count frames of the given kinds that the device sends are
    // lost, or arrive with a bad checksum.
    void DropFrames(int count, unsigned kinds = kAnyFrames);
    void CorruptFrames(int count, unsigned kinds = kAnyFrames);

    std::vector<JournalEntry> Journal() const;
    std::vector<JournalEntry> Requests() const;
    void ClearJournal();
    // Waits until pred holds for the journal; false after timeoutMs.
    bool WaitForJournal(const std::function<bool(const std::vector<JournalEntry>&)>& pred, int timeoutMs = 10000);
    // Waits for an entry of the type and code.
    bool WaitFor(JournalEntry::Type type, const std::string& code, int timeoutMs = 10000);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devsim
