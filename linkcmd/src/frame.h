// The port context and the frame every command operation runs in:
// validate, lock, build the payload, exchange, check the answer, read it,
// free it, unlock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "txcmnd/txcmnd.h"
#include "win/sync.h"
#include "wire.h"

struct TXCPORT {
    TXCPORT();
    ~TXCPORT();

    std::atomic<win::DWORD> port{0};          // the driver's handle; changes inside the connection wait
    std::atomic<win::DWORD> dataFormat{0};
    std::atomic<win::DWORD> lastError{0};
    std::atomic<bool> breakRequested{false};  // kept for the connection wait
    std::atomic<bool> closing{false};         // set once by the close: every wait stops
    win::CRITICAL_SECTION lock;
    char name[128] = {};
    win::DWORD id = 0;                        // the owner value of the driver's configuration
};

namespace txcmnd {

// The process-wide settings of "newtxlk.ini" [TXCMND], in the form of a
// port configuration (the driver value left 0).
using Settings = _tagTXCCONF;

// Read once per process, at the first use.
Settings ProcessSettings();

// Tests only: reads the settings file again.
void ReloadSettingsForTests();

// A live context, held for the length of an operation; null for a pointer
// that is not an open context (it is never dereferenced).
std::shared_ptr<TXCPORT> Acquire(HTXCPORT port);

// Holds a context's lock.
class Locked {
public:
    explicit Locked(TXCPORT& c) : c_(c) { win::EnterCriticalSection(&c_.lock); }
    ~Locked() { win::LeaveCriticalSection(&c_.lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    TXCPORT& c_;
};

// The link error for the driver's last failure on a port; never 0.
DWORD DriverFailure(DWORD port);

// The answer of one exchange; frees its memory block.
class Answer {
public:
    Answer() = default;
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    const char* code() const { return code_; }
    bool HasData() const { return handle_ != nullptr && length_ != 0; }

    // Locks the data and runs fn on a reader over it. No data, or a block
    // that cannot be locked: the no-memory error.
    DWORD Read(const std::function<DWORD(Reader&)>& fn);

    // The device error carried by "ANG", or 0 when the data is missing.
    DWORD RefusalCode();

private:
    friend DWORD Exchange(TXCPORT& c, const Request& request, Answer& answer);
    char code_[4] = {};
    win::HGLOBAL handle_ = nullptr;
    DWORD length_ = 0;
};

// One exchange on the context's port: 0, or the driver's failure (its own
// code, from TXPGetLastError).
DWORD Exchange(TXCPORT& c, const Request& request, Answer& answer);

// The answer check: 0 when the code is the expected one.
DWORD Check(Answer& answer, const char* expected);

using Builder = std::function<Request()>;
using AnswerReader = std::function<DWORD(Answer&)>;

// Runs one command operation on the context; nonzero on success. expected
// is the answer code, "AEX" for a plain confirmation; read (may be empty)
// takes the answer data once the check passed. answered (4 bytes, may be
// null) receives the code the device answered with.
win::BOOL RunCommand(HTXCPORT port, const Builder& build, const char* expected, const AnswerReader& read = {});

// The same on a context already held (nested commands).
win::BOOL RunCommand(TXCPORT& c, const Builder& build, const char* expected, const AnswerReader& read = {},
                     char* answered = nullptr);

// Runs fn(context) on a live context under its lock; an invalid context
// sets the thread's last error and gives 0.
win::BOOL WithContext(HTXCPORT port, const std::function<win::BOOL(TXCPORT&)>& fn);

// A reader of the answer data.
inline AnswerReader Reading(std::function<DWORD(Reader&)> fn) {
    return [fn = std::move(fn)](Answer& a) { return a.Read(fn); };
}

// A request the caller's arguments cannot make (null out-parameters, small
// buffers): refused with the bad-parameter error, nothing sent.
Request Invalid();

}  // namespace txcmnd
