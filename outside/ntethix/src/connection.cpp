// The connection of the process: opening, closing, waiting for the device,
// breaking an exchange, and what the status bits and link errors say.
#include "connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ntethix/ntethix.h"

using win::BOOL;
using win::DWORD;

namespace ntethix {

namespace {

// A packet time-out left unlimited by the settings would let a silent
// device hold its caller for ever; the connection uses this one instead.
constexpr DWORD kFinitePacketTimeoutMs = 60000;

// How often the deadline of a connection wait breaks the exchange again
// until the wait has ended.
constexpr auto kBreakRepeat = std::chrono::milliseconds(50);

struct State {
    // Serialises opening and closing; never held during an exchange, so
    // that a break or a status read always passes.
    std::mutex transition;
    std::atomic<HTXCPORT> port{nullptr};
    std::atomic<DWORD> status{0};
    // Counts the callers' breaks, so that a wait can tell them from its
    // own deadline.
    std::atomic<unsigned long> breaks{0};
};

State& Link() {
    static State* state = new State;
    return *state;
}

thread_local DWORD tError = 0;

// Codes after which the device no longer counts as connected: it hung up,
// stayed silent, the line failed, or it says it is not connected.
bool LosesDevice(DWORD code) {
    switch (code) {
        case linkerr::kTimeout:
        case 0x10000003:  // the device hung up
        case 0x1000001E:  // line error
        case linkerr::kNotConnected:
            return true;
        default:
            return false;
    }
}

// The link code of a failed call of the link command library.
DWORD FailureCode(HTXCPORT port) {
    const DWORD code = TXCGetLastError(port);
    if (code == 0xFFFFFFFF) return linkerr::kNotConnected;  // the context was closed meanwhile
    if (code < linkerr::kFirst || code > linkerr::kLast) return linkerr::kGeneral;
    return code;
}

void Clear(DWORD bits) { Link().status.fetch_and(~bits); }

// Breaks the exchange of a connection wait once its time has run out, and
// again until the wait has ended.
class Deadline {
public:
    Deadline(HTXCPORT port, DWORD ms) : port_(port) {
        if (ms != win::INFINITE) thread_ = std::thread([this, ms] { Run(std::chrono::milliseconds(ms)); });
    }
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    void Run(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (cv_.wait_for(lock, time, [this] { return done_; })) return;
        while (!done_) {
            TXCBreak(port_);
            cv_.wait_for(lock, kBreakRepeat, [this] { return done_; });
        }
    }

    HTXCPORT port_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

HTXCPORT Port() { return Link().port.load(); }

void SetError(DWORD code) { tError = code; }

DWORD Error() { return tError; }

int Finish(HTXCPORT port, BOOL ok) {
    if (ok) {
        SetError(0);
        return 1;
    }
    const DWORD code = FailureCode(port);
    if (LosesDevice(code)) Clear(NTXC_STATUS_CONNECTED);
    SetError(code);
    return 0;
}

int Run(const std::function<BOOL(HTXCPORT)>& command) {
    const HTXCPORT port = Port();
    if (!port) return Refuse(linkerr::kNotConnected);
    return Finish(port, command(port));
}

void Disconnected() { Clear(NTXC_STATUS_CONNECTED); }

int Refuse(DWORD code) {
    SetError(code);
    return 0;
}

}  // namespace ntethix

using namespace ntethix;

CNTETHIXApp::CNTETHIXApp() = default;

CNTETHIXApp::~CNTETHIXApp() = default;

void CNTETHIXApp::ClearLinkError() { SetError(0); }

DWORD CNTETHIXApp::NTXCGetLastError() { return Error(); }

DWORD CNTETHIXApp::NTXCGetErrorCode() { return 0; }

DWORD CNTETHIXApp::NTXCGetStatus() { return Link().status.load(); }

DWORD CNTETHIXApp::NTXCGetVersion() {
    SetError(0);
    return TXCGetVersion();
}

int CNTETHIXApp::NTXCOpenPort(const char* port, int /*infrared*/) {
    State& s = Link();
    std::lock_guard<std::mutex> lock(s.transition);
    HTXCPORT current = s.port.load();
    if (current && (s.status.load() & NTXC_STATUS_PORT_OPEN)) {
        SetError(0);
        return 1;
    }
    if (current) {
        // A context whose line a failed wait could not reopen: start afresh.
        s.port = nullptr;
        TXCClosePort(current);
    }
    if (!port) return Refuse(linkerr::kBadParameter);
    const HTXCPORT opened = TXCOpenPort(port);
    if (!opened) {
        const DWORD code = TXCGetLastError(nullptr);
        return Refuse(code >= linkerr::kFirst && code <= linkerr::kLast ? code : linkerr::kCannotOpen);
    }
    _tagTXCCONF conf{};
    if (TXCGetConfig(opened, &conf) && conf.dwPacketTimeout == win::INFINITE) {
        conf.dwPacketTimeout = kFinitePacketTimeoutMs;
        TXCSetConfig(opened, &conf);
    }
    s.port = opened;
    s.status = NTXC_STATUS_PORT_OPEN;
    SetError(0);
    return 1;
}

int CNTETHIXApp::NTXCClosePort() {
    State& s = Link();
    std::lock_guard<std::mutex> lock(s.transition);
    const HTXCPORT port = s.port.load();
    if (!port) return Refuse(linkerr::kNotConnected);
    s.status = 0;
    // The context stays reachable for breaks until its exchanges have ended.
    const BOOL ok = TXCClosePort(port);
    s.port = nullptr;
    SetError(ok ? 0 : linkerr::kGeneral);
    return ok ? 1 : 0;
}

int CNTETHIXApp::NTXCWaitConnection(DWORD ms, _tagTXCCONNECTINFO* info) {
    State& s = Link();
    const HTXCPORT port = s.port.load();
    if (!port) return Refuse(linkerr::kNotConnected);
    Clear(NTXC_STATUS_CONNECTED);
    const unsigned long breaksBefore = s.breaks.load();
    BOOL ok = 0;
    {
        Deadline deadline(port, ms);
        ok = TXCWaitConnection(port, ms, info);
    }
    if (ok) {
        s.status.fetch_or(NTXC_STATUS_CONNECTED);
        SetError(0);
        return 1;
    }
    DWORD code = FailureCode(port);
    // Only a caller's break reports the wait as aborted; the deadline's own
    // break is a time-out.
    if (code == linkerr::kAborted && s.breaks.load() == breaksBefore) code = linkerr::kTimeout;
    // The wait reopens the line; when it could not, the port is gone too.
    if (code == linkerr::kPortInUse || code == linkerr::kCannotOpen) Clear(NTXC_STATUS_PORT_OPEN);
    SetError(code);
    return 0;
}

int CNTETHIXApp::NTXCBreak() {
    State& s = Link();
    const HTXCPORT port = s.port.load();
    if (!port) return Refuse(linkerr::kNotConnected);
    s.breaks.fetch_add(1);
    TXCBreak(port);
    SetError(0);
    return 1;
}

int CNTETHIXApp::NTXCGetConfig(_tagTXCCONF* conf) {
    return Run([&](HTXCPORT port) { return TXCGetConfig(port, conf); });
}

int CNTETHIXApp::NTXCSetConfig(const _tagTXCCONF* conf) {
    return Run([&](HTXCPORT port) { return TXCSetConfig(port, conf); });
}
