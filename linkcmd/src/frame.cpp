/*
 * Carries one command from a caller to the device and reduces every outcome to a link error kept
 * in the context. RunCommand builds the request under the context's lock, Exchange hands it to the
 * driver, Check judges the answer code, and only then does the caller's reader see the data.
 * Answer owns the returned memory block and frees it whichever way the command ends. The settings
 * cache is separate and has its own mutex.
 */
#include "frame.h"

#include <cstring>
#include <map>
#include <mutex>

#include "codes.h"
#include "txprtcl/txprtcl.h"
#include "win/errors.h"
#include "win/heap.h"
#include "win/profile.h"

TXCPORT::TXCPORT() { win::InitializeCriticalSection(&lock); }
TXCPORT::~TXCPORT() { win::DeleteCriticalSection(&lock); }

namespace txcmnd {

namespace {

std::mutex gSettingsMutex;
Settings gSettings{};
bool gSettingsRead = false;

Settings ReadSettings() {
    auto value = [](const char* key, DWORD def) {
        return static_cast<DWORD>(win::GetPrivateProfileInt("TXCMND", key, static_cast<win::INT>(def), "newtxlk.ini"));
    };
    Settings s{};
    s.dwSize = sizeof s;
    s.dwPacketInterval = value("PacketInterval", 0);
    s.dwCharTimeout = value("CharTimeout", 10000);
    // This default passes through the signed parameter as -1 and is cast back to 0xFFFFFFFF.
    s.dwPacketTimeout = value("PacketTimeout", 0xFFFFFFFF);
    s.dwRetryCount = value("RetryCount", 5);
    s.dwRetryInterval = value("RetryInterval", 0);
    s.dwPacketSize = value("PacketSize", 4096);
    s.dwDataFormatInfo = value("DataFormatInfo", 0);
    return s;
}

}  // namespace

Settings ProcessSettings() {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    // Flag and settings change under one mutex, so two first callers cannot both read the file.
    // Callers get a copy.
    if (!gSettingsRead) {
        gSettings = ReadSettings();
        gSettingsRead = true;
    }
    return gSettings;
}

void ReloadSettingsForTests() {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gSettings = ReadSettings();
    gSettingsRead = true;
}

DWORD DriverFailure(DWORD port) {
    const DWORD code = err::FromDriver(TXPGetLastError(port));
    // A driver that reports 0 after a failed call would otherwise look like success to whoever
    // stores this code.
    return code ? code : err::kGeneral;
}

Answer::~Answer() {
    if (handle_) win::GlobalFree(handle_);
}

DWORD Answer::Read(const std::function<DWORD(Reader&)>& fn) {
    if (!handle_) return err::kNoMemory;
    const auto* data = static_cast<const uint8_t*>(win::GlobalLock(handle_));
    if (!data) return err::kNoMemory;
    // The stated length is capped by the block's real size: 100 bytes claimed in a block of 64
    // gives a reader of 64. The block size alone will not do, as it may be rounded up.
    const size_t size = std::min<size_t>(length_, win::GlobalSize(handle_));
    Reader reader(data, size);
    const DWORD e = fn(reader);
    win::GlobalUnlock(handle_);
    return e;
}

DWORD Answer::RefusalCode() {
    uint8_t number = 0;
    if (!HasData() || Read([&](Reader& r) { return r.Byte(number); }) != 0) return 0;
    return err::FromDevice(number);
}

DWORD Exchange(TXCPORT& c, const Request& request, Answer& answer) {
    const DWORD port = c.port.load();
    const bool ok = TXPExchangeCommand(port, request.code, request.payload.empty() ? nullptr : request.payload.data(),
                                       static_cast<DWORD>(request.payload.size()), answer.code_, &answer.handle_,
                                       &answer.length_);
    if (ok) return 0;
    const DWORD code = TXPGetLastError(port);
    // 0 means success here, so a failure without a code needs another value.
    return code ? code : 0xFFFFFFFFu;
}

DWORD Check(Answer& answer, const char* expected) {
    if (std::memcmp(answer.code(), expected, 3) == 0) return 0;
    if (std::memcmp(answer.code(), "ANG", 3) == 0) {
        const DWORD code = answer.RefusalCode();
        // A refusal whose number cannot be read still has to count as a failure.
        return code ? code : err::kNoMemory;
    }
    if (std::memcmp(answer.code(), "DER", 3) == 0) return err::kNotSupported;
    return err::kUnexpectedAnswer;
}

Request Invalid() {
    Request r;
    r.error = err::kBadParameter;
    return r;
}

win::BOOL RunCommand(TXCPORT& c, const Builder& build, const char* expected, const AnswerReader& read,
                     char* answered) {
    Locked lock(c);
    c.lastError = 0;
    Request request;
    try {
        request = build();
    } catch (const std::bad_alloc&) {
        request.error = err::kNoMemory;
    }
    if (request.error) {
        c.lastError = request.error;
        return 0;
    }
    Answer answer;
    DWORD e = Exchange(c, request, answer);
    if (e) {
        c.lastError = err::FromDriver(e);
        return 0;
    }
    // Copied before the check, so the caller learns the code of a refused command too. It is left
    // untouched when the exchange itself failed.
    if (answered) std::memcpy(answered, answer.code(), 4);
    e = Check(answer, expected);
    if (!e && read) e = read(answer);
    c.lastError = e;
    return e == 0;
}

win::BOOL RunCommand(HTXCPORT port, const Builder& build, const char* expected, const AnswerReader& read) {
    return WithContext(port, [&](TXCPORT& c) { return RunCommand(c, build, expected, read); });
}

win::BOOL WithContext(HTXCPORT port, const std::function<win::BOOL(TXCPORT&)>& fn) {
    const std::shared_ptr<TXCPORT> c = Acquire(port);
    if (!c) {
        win::SetLastError(err::kBadContext);
        return 0;
    }
    // A critical section can be entered again by the thread that owns it, so fn may call
    // RunCommand, which locks once more. The lock is declared after c and so is released before
    // the context can be destroyed.
    Locked lock(*c);
    return fn(*c);
}

}  // namespace txcmnd
