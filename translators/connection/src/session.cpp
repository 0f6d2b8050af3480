/*
 * Opens the port to the device, watches for its connection on a background thread, unlocks it and
 * closes the link again. Open reads the settings, opens the port and usually starts WaitThread;
 * DisconnectVorlen stops that thread before it closes anything. The threads share atomic status
 * bits and a thread state, and changes to them go through Changed, which wakes waiters on one
 * condition variable. UnlockTerm needs a connection, so it comes after WaitThread or Open has
 * found one.
 */
#include "qstdask/session.h"

#include <chrono>
#include <string>

#include "plat/secrets.h"
#include "qstdask/regutil.h"
#include "trace.h"
#include "win/window.h"

using qstdask::Trace;

namespace {

constexpr win::DWORD kWaitMs = 3000;
// When the library reports this error, WaitThread closes the port and ends instead of trying
// again.
constexpr win::DWORD kLinkGaveUp = 0x10000001;
constexpr size_t kPasswordMax = 260;

bool WindowExists(const char* className) { return win::FindWindow(className, nullptr) != nullptr; }

}  // namespace

CVorlenLinkSession::CVorlenLinkSession() { Trace(5, "$$$$$ CVorlenLinkSession Constructed!! $$$$$\n"); }

CVorlenLinkSession::~CVorlenLinkSession() {
    // A wait thread still running is asked to stop before the link goes.
    if (m_nThreadState.load() != 0) SetThreadState(2);
    // Destroying a std::thread that is still joinable terminates the program, so the thread is
    // joined even if it has already finished.
    if (m_WaitThread.joinable()) m_WaitThread.join();
    Trace(5, "$$$$$ CVorlenLinkSession Destructed!! $$$$$\n");
}

void CVorlenLinkSession::Changed() {
    // Taken once after the change, so that a waiter that has just looked
    // is already waiting when it is woken.
    { std::lock_guard<std::mutex> lock(m_ChangeMutex); }
    m_Change.notify_all();
}

// The fetch operations return the old bits, so waiters are woken only when the bit really flips;
// setting a bit that is already set stays silent.
void CVorlenLinkSession::SetBit(win::DWORD bit, bool on) {
    const win::DWORD before = on ? m_dwStatus.fetch_or(bit) : m_dwStatus.fetch_and(~bit);
    if (((before & bit) != 0) != on) Changed();
}

// 0 means no thread is working, 1 that it waits for a connection, 2 that it is asked to stop.
void CVorlenLinkSession::SetThreadState(int state) {
    m_nThreadState.store(state);
    Changed();
}

// Pass the status last read: a change made since then returns true at once. A thread state change
// also wakes the wait, but the condition sends it back to sleep. False means the time ran out.
bool CVorlenLinkSession::WaitForStatusChange(win::DWORD seen, uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_ChangeMutex);
    return m_Change.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_dwStatus.load() != seen; });
}

win::DWORD CVorlenLinkSession::CheckNoExplorer(bool reset) {
    if (WindowExists(TLV_EXPLORER_CLASS)) {
        Trace(1, "CVorlenLinkSession::CheckNoExplorer : the device explorer runs\n");
        return TLV_EXPLORER_RUNS;
    }
    // Clears only the session's own bits; port and connection are not touched. While the explorer
    // runs, this is not reached.
    if (reset && m_dwStatus.exchange(0) != 0) Changed();
    return 0;
}

void CVorlenLinkSession::ReadSettings() {
    struct Setting {
        const char* name;
        const char* fallback;
        CString* text;
    } settings[] = {{"name", "IrDA", &m_csName}, {"time", "always", &m_csTime},   {"medium", "IRCOM", &m_csMedium},
                    {"dev", "COM4", &m_csDev},   {"addr", "", &m_csAddr},         {"params", "", &m_csParams}};
    for (Setting& s : settings) {
        *s.text = s.fallback;
        // A failed read leaves the text untouched, which is why the fallback is assigned first.
        ReadRegString(TLV_CMA_KEY, s.name, *s.text, 260);
    }
}

// Returns 0 once the port is open, even with no device connected yet; the connection shows up
// later in the status bits.
win::DWORD CVorlenLinkSession::Open() {
    Trace(5, "--- Enter --- CVorlenLinkSession::Open\n");
    ReadSettings();

    m_nNotConnectedAtOpen.store(0);
    win::DWORD status = NTXCGetStatus();
    if (status & NTXC_STATUS_PORT_OPEN) SetBit(PORT_OPEN, true);
    if (status & NTXC_STATUS_CONNECTED)
        SetBit(CONNECTED, true);
    else
        m_nNotConnectedAtOpen.store(1);

    CString port;
    // With the default device and no parameters this gives "COM4: flow=2".
    port.Format("%s:%s flow=2", static_cast<const char*>(m_csDev), static_cast<const char*>(m_csParams));
    CString medium = "IRCOM";
    ReadRegString(TLV_CMA_KEY, "medium", medium, 260);
    const int infrared = medium == "IRCOM" ? 1 : 0;
    const win::BOOL opened = S_TXCOpenPort(port, infrared);
    Trace(5, "<<< Call >>> S_TXCOpenPort(%s, %d) = %d\n", static_cast<const char*>(port), infrared, opened);
    if (opened != 1) {
        Trace(1, "CVorlenLinkSession::Open : the port %s does not open\n", static_cast<const char*>(port));
        return TLV_PORT_FAILED;
    }

    SetBit(PORT_OPEN, true);
    status = NTXCGetStatus();
    SetBit(PORT_OPEN, status & NTXC_STATUS_PORT_OPEN);
    if (status & NTXC_STATUS_CONNECTED) {
        SetBit(CONNECTED, true);
    } else {
        SetBit(CONNECTED, false);
        // A lost connection also drops the unlocked bit, or UnlockTerm would skip sending the
        // password next time.
        SetBit(UNLOCKED, false);
        m_nNotConnectedAtOpen.store(1);
    }

    if (WindowExists(TLV_AUTODETECT_CLASS)) return 0;
    // A thread of an earlier opening has ended (its state is 0) but may
    // not have been joined yet.
    if (m_WaitThread.joinable()) {
        if (m_nThreadState.load() != 0) SetThreadState(2);
        // Assigning a new thread to one that is still joinable would terminate the program.
        m_WaitThread.join();
    }
    // Set before the thread starts, because WaitThread polls only in state 1. Set afterwards, it
    // could overwrite the 0 of a thread that has already ended.
    SetThreadState(1);
    m_WaitThread = std::thread([this] { WaitThread(); });
    return 0;
}

void CVorlenLinkSession::WaitThread() {
    if (NTXCGetStatus() & NTXC_STATUS_CONNECTED) {
        SetBit(CONNECTED, true);
    } else if (m_nThreadState.load() == 1) {
        for (;;) {
            if (m_dwStatus.load() & CONNECTED) break;
            _tagTXCCONNECTINFO info{};
            info.dwSize = sizeof info;
            // A stop request made during this call takes effect only after it returns.
            if (S_TXCWaitConnection(kWaitMs, &info) == 1) {
                SetBit(CONNECTED, true);
                break;
            }
            if (NTXCGetLastError() == kLinkGaveUp) {
                S_TXCClosePort();
                SetBit(PORT_OPEN, false);
                break;
            }
            // A while before the next attempt; a stop ends it at once.
            std::unique_lock<std::mutex> lock(m_ChangeMutex);
            const auto stopped = [&] { return m_nThreadState.load() != 1; };
            if (m_Change.wait_for(lock, std::chrono::milliseconds(100), stopped)) break;
        }
    }
    // Leaving the loop has released the lock of the pause; SetThreadState takes the same mutex and
    // would otherwise deadlock.
    SetThreadState(0);
}

win::DWORD CVorlenLinkSession::DisconnectVorlen() {
    Trace(5, "--- Enter --- CVorlenLinkSession::DisconnectVorlen\n");
    if (m_nThreadState.load() != 0) {
        SetThreadState(2);
        std::unique_lock<std::mutex> lock(m_ChangeMutex);
        m_Change.wait(lock, [&] { return m_nThreadState.load() == 0; });
    }
    if (m_WaitThread.joinable()) m_WaitThread.join();

    // With the autodetect window present, a link that was up at Open and a nonzero error code, the
    // connection and its bits are left as they are.
    if (WindowExists(TLV_AUTODETECT_CLASS) && m_nNotConnectedAtOpen.load() == 0 && NTXCGetErrorCode() != 0)
        return 0;
    if (m_dwStatus.load() & CONNECTED) {
        NTXCCloseConnection(0, "");
        SetBit(CONNECTED, false);
    }
    // The next connection finds the device locked again.
    SetBit(UNLOCKED, false);
    if (m_dwStatus.load() & PORT_OPEN) {
        S_TXCClosePort();
        SetBit(PORT_OPEN, false);
    }
    return 0;
}

// Copies the library's port and connection state into the bits and returns 256 when connected,
// otherwise 0. The unlocked bit is not changed.
win::DWORD CVorlenLinkSession::RefreshStatus(int) {
    const win::DWORD status = NTXCGetStatus();
    SetBit(PORT_OPEN, status & NTXC_STATUS_PORT_OPEN);
    SetBit(CONNECTED, status & NTXC_STATUS_CONNECTED);
    return (status & NTXC_STATUS_CONNECTED) ? 256 : 0;
}

win::DWORD CVorlenLinkSession::UnlockTerm() {
    if (!(NTXCGetStatus() & NTXC_STATUS_CONNECTED)) return 0x10000000;
    // A device already unlocked in this connection is not sent the password again.
    if (m_dwStatus.load() & UNLOCKED) return 0;
    // The password is read through the secrets helper and never traced.
    std::string password =
        plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, TLV_PASSWORD_KEY, "2").value_or(std::string());
    if (password.size() > kPasswordMax) password.resize(kPasswordMax);
    // When no password is stored, an empty one is still tried.
    const int unlocked = NTXCUnlockTerm(password.c_str(), static_cast<win::DWORD>(password.size()));
    Trace(5, "<<< Call >>> NTXCUnlockTerm = %d\n", unlocked);
    if (unlocked == 1) {
        SetBit(UNLOCKED, true);
        return 0;
    }
    const win::DWORD error = NTXCGetLastError();
    Trace(1, "CVorlenLinkSession::UnlockTerm : the device stays locked (0x%08lX)\n", static_cast<unsigned long>(error));
    // 0 would tell the caller that the device is unlocked, so a failure without an error code gets
    // a nonzero one.
    return error != 0 ? error : 0x10000002;
}

// Reads from the current user's registry; if that fails, the default text is returned.
CString CVorlenLinkSession::GetScriptEngineRegString(const char* subKey, const char* valueName,
                                                     const char* defaultText) {
    CString key = "Software\\Tolva\\Kse3\\";
    key += subKey;
    CString text = defaultText;
    ReadRegString(key, valueName, text, 511, win::HKEY_CURRENT_USER);
    return text;
}

CString CVorlenLinkSession::GetPCMachineIdText() {
    return GetScriptEngineRegString("KSEngine", "MyMachineID", "0000000000000001");
}
