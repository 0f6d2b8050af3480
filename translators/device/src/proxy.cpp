/*
 * Keeps the link to the device: opens the port, waits for a connection, unlocks the device and
 * takes the link down again. Start opens the port and, when no auto-detect program runs, starts a
 * listener thread that waits for the device; End stops and joins that thread before it closes
 * anything. The threads share two atomic values: m_dwState holds what is known of the port and
 * connection, and m_dwListener carries the run, disconnect and stop requests. Connection settings
 * come from the registry and are exchanged under m_SettingsLock. ConnectPrompt asks for the device
 * until it is connected, then unlocks it.
 */
#include "vtrans/proxy.h"

#include "plat/secrets.h"
#include "plat/ui.h"
#include "qsutil/log.h"
#include "qsutil/messages.h"
#include "qsutil/registry.h"
#include "qsutil/settings.h"
#include "qsutil/status.h"
#include "win/handle.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/window.h"

#include "trace.h"

namespace {

constexpr win::DWORD kSettingMax = 260;
constexpr win::DWORD kWorkTimeoutMs = 60000;
constexpr win::DWORD kDropTimeoutMs = 3000;
constexpr win::DWORD kNotConnectedCode = 0x10000000;
constexpr win::DWORD kNoCodeFailure = 0xFFFFFFFF;

bool WindowExists(const char* className) { return win::FindWindow(className, nullptr) != nullptr; }

// A string value of the CMA key; false when it cannot be read.
bool ReadCMA(const char* value, CString& text) {
    // Read into a local first, so that text is left as it was on failure and callers can put their
    // default there.
    CString read;
    if (ReadStrFromRegistry(VTRANS_CMA_KEY, value, read, kSettingMax, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS)
        return false;
    text = read;
    return true;
}

}  // namespace

bool VCardMemoryChosen() {
    CString memory;
    if (ReadStrFromRegistry(VTRANS_PDA_KEY, "Memory", memory, kSettingMax, win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS)
        return false;
    return memory.CompareNoCase("Card") == 0;
}

// An auto-reset event, not signalled at first.
CP4PelkProxy::CP4PelkProxy() { m_hTransferEvent = win::CreateEvent(nullptr, win::FALSE, win::FALSE, nullptr); }

CP4PelkProxy::~CP4PelkProxy() {
    m_Timer.Stop();
    // A listener left running would run on in a library being unloaded.
    m_dwListener = LISTENER_STOP;
    JoinListener();
    if (m_hTransferEvent) win::CloseHandle(m_hTransferEvent);
}

void CP4PelkProxy::JoinListener() {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    // A joined thread is no longer joinable, so calling this again does nothing. The lock keeps
    // two callers from joining the same thread; the listener must not call it, as it would wait
    // for itself.
    if (m_Listener.joinable()) m_Listener.join();
}

// Copies the library's status both ways, so a bit set earlier is cleared when the port or
// connection has gone.
void CP4PelkProxy::SyncStatusBits() {
    const win::DWORD status = NTXCGetStatus();
    if (status & NTXC_STATUS_PORT_OPEN) SetBits(PORT_OPEN); else ClearBits(PORT_OPEN);
    if (status & NTXC_STATUS_CONNECTED) SetBits(CONNECTED); else ClearBits(CONNECTED);
}

CString CP4PelkProxy::PortText() const {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    CString port;
    // With device COM4 and no parameters the text is "COM4: flow=2".
    port.Format("%s:%s flow=2", m_CMA.dev.GetString(), m_CMA.params.GetString());
    return port;
}

int CP4PelkProxy::InfraredFlag() {
    CString medium;
    // A medium that cannot be read counts as infrared, the same default as in GetCMAParams.
    if (!ReadCMA("medium", medium)) medium = "IRCOM";
    return medium == "IRCOM" ? 1 : 0;
}

void CP4PelkProxy::SetTimeouts(win::DWORD ms) {
    _tagTXCCONF conf{};
    conf.dwSize = sizeof(conf);
    // The present configuration is read first so that only the two timeouts change.
    NTXCGetConfig(&conf);
    conf.dwCharTimeout = ms;
    conf.dwPacketTimeout = ms;
    NTXCSetConfig(&conf);
}

short CP4PelkProxy::Start() {
    VTRACE(1, "\nCP4PelkProxy::Start()  Server Role %d", 0);
    if (WindowExists(VTRANS_MANAGER_WINDOW_CLASS)) return VTRANS_ERR_MANAGER_RUNNING;
    // Role 1 means that no auto-detect program is there to watch for the device; only then is a
    // listener started below.
    m_nRole = WindowExists(VTRANS_AUTODETECT_WINDOW_CLASS) ? 0 : 1;
    GetCMAParams();

    const win::DWORD status = NTXCGetStatus();
    if (status & NTXC_STATUS_PORT_OPEN) SetBits(PORT_OPEN);
    if (status & NTXC_STATUS_CONNECTED) SetBits(CONNECTED);

    const CString port = PortText();
    if (NTXCOpenPort(port.GetString(), InfraredFlag()) != 1) return VTRANS_ERR_PORT;
    SetBits(PORT_OPEN);
    SyncStatusBits();
    SetTimeouts(kWorkTimeoutMs);

    // LISTENER_STOP also means that no listener is active, so a second Start does not add another
    // thread.
    if (m_nRole == 1 && !(m_dwState.load() & CONNECTED) && m_dwListener.load() == LISTENER_STOP) {
        // A listener that ended by itself is joined before the next starts.
        JoinListener();
        // Set before the thread starts, since Listen leaves its loop at once on LISTENER_STOP.
        // JoinListener above takes m_ThreadLock itself and so must return before the lock is taken
        // here.
        m_dwListener = LISTENER_RUN;
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        m_Listener = std::thread(ListenerMain, this);
    }
    return 0;
}

void CP4PelkProxy::End() {
    VTRACE(1, "\nCP4PelkProxy::End() %d", static_cast<int>(m_dwState.load()));
    win::DWORD disconnect = 0;
    if (ReadDWordFromRegistry(VTRANS_TRANSFER_KEY, "DisconnectAfterTransfer", disconnect, win::HKEY_LOCAL_MACHINE) ==
            RRET_SUCCESS &&
        disconnect == 1)
        DisconnectVorlen();

    // Cleared before the listener state is read. Listen stores its stop state first and this flag
    // last, so if the state is not yet stopped, the flag is still to come and the wait below ends.
    m_bListenerEnded = 0;
    if (m_dwListener.load() != LISTENER_STOP) {
        m_dwListener = LISTENER_STOP;
        while (!m_bListenerEnded.load()) win::Sleep(m_Timing.endPollMs);
    }
    JoinListener();

    // While the auto-detect program runs and the link reports an error, the connection and port
    // are left as they are.
    if (WindowExists(VTRANS_AUTODETECT_WINDOW_CLASS) && NTXCGetErrorCode() != 0) return;

    // The listener may have changed the link before it ended, so the bits are refreshed before
    // deciding what to close. The connection goes before the port that carries it.
    SyncStatusBits();
    if (m_dwState.load() & CONNECTED) {
        VTRACE(1, "\nCP4PelkProxy::End  NTXCCloseConnection");
        NTXCCloseConnection(0, "");
        ClearBits(CONNECTED);
    }
    if (m_dwState.load() & PORT_OPEN) {
        NTXCClosePort();
        ClearBits(PORT_OPEN);
    } else {
        VTRACE(1, "\nCP4PelkProxy::End  Not connected");
    }
}

// Only places a request: the listener drops the link on a later step of its loop, so the link may
// still be up on return.
int CP4PelkProxy::DisconnectVorlen() {
    VTRACE(1, "\nCP4PelkProxy::DisconnectVorlen()");
    if (m_dwState.load() & CONNECTED) {
        // A request with no listener to take it would keep End waiting for a thread that does not
        // exist, hence the exchange from the running state.
        uint32_t running = LISTENER_RUN;
        // Only a running listener is asked; a stopped one stays stopped.
        if (!m_dwListener.compare_exchange_strong(running, LISTENER_DISCONNECT) && running != LISTENER_STOP)
            m_dwListener = LISTENER_DISCONNECT;
    } else {
        VTRACE(1, "\nCP4PelkProxy::DisconnectVorlen() PDA not connected");
    }
    return 0;
}

void CP4PelkProxy::GetCMAParams() {
    VTRACE(1, "\nCP4PelkProxy::GetCMAParams()");
    // Filled without the lock and then copied in one step, so readers see either the old set or
    // the new one, never a mixture. An address or parameters that cannot be read stay empty.
    CMAParams read;
    if (!ReadCMA("name", read.name)) read.name = "IrDA";
    if (!ReadCMA("time", read.time)) read.time = "always";
    if (!ReadCMA("medium", read.medium)) read.medium = "IRCOM";
    if (!ReadCMA("dev", read.dev)) read.dev = "COM4";
    ReadCMA("addr", read.addr);
    ReadCMA("params", read.params);
    VTRACE(1, "\n CMA params %s - %s - %s - %s - %s - %s", read.name.GetString(), read.time.GetString(),
           read.medium.GetString(), read.dev.GetString(), read.addr.GetString(), read.params.GetString());
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    m_CMA = read;
}

CP4PelkProxy::CMAParams CP4PelkProxy::GetCMA() const {
    std::lock_guard<std::mutex> lock(m_SettingsLock);
    return m_CMA;
}

int CP4PelkProxy::GetCurrentModel(CString& model) {
    // Read once and then kept: a later change in the registry is not seen by this object.
    if (m_strModel.IsEmpty()) {
        ReadStrFromRegistry(VTRANS_PDA_KEY, "Current", m_strModel, kSettingMax, win::HKEY_LOCAL_MACHINE);
        if (m_strModel.IsEmpty()) m_strModel = "TX100";
    }
    model = m_strModel;
    return 0;
}

uint32_t CP4PelkProxy::RefreshStatus() {
    SyncStatusBits();
    // The result is the bit itself, to be tested for nonzero and not compared with 1.
    return m_dwState.load() & CONNECTED;
}

int CP4PelkProxy::IsAutoDetectRunning() { return WindowExists(VTRANS_AUTODETECT_WINDOW_CLASS) ? 1 : 0; }

win::DWORD CP4PelkProxy::UnlockDevice() {
    if (!(NTXCGetStatus() & NTXC_STATUS_CONNECTED)) return kNotConnectedCode;
    // The password is kept sealed; it is never traced.
    const std::string password =
        plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, VTRANS_PASSWORD_KEY, "2").value_or(std::string());
    // Cut to 259 bytes when longer.
    const std::string sent = password.size() < kSettingMax ? password : password.substr(0, kSettingMax - 1);
    if (NTXCUnlockTerm(sent.c_str(), static_cast<win::DWORD>(sent.size())) == 1) {
        SetBits(UNLOCKED);
        return 0;
    }
    // A refusal whose code reads 0 is still a refusal: a link failure.
    const win::DWORD code = NTXCGetLastError();
    return code != 0 ? code : kNoCodeFailure;
}

CP4PelkProxy::ConnectAnswer CP4PelkProxy::AskToConnect(
    std::optional<std::chrono::steady_clock::time_point>& firstAsked) {
    CString text;
    LoadQuenString(20798, text);
    if (text.IsEmpty()) text = "Please connect the Vorlen and press OK to continue";
    if (DisplayMessage(text.GetString(), 1u, GetCurrentWindow(), win::MB_OKCANCEL) != win::IDOK)
        return ConnectAnswer::Cancelled;
    // Shown on a screen, OK is the user's word that the device is there.
    if (plat::ui::BackendName() != "headless") return ConnectAnswer::Retry;
    // Without windows OK is only the default answer: nobody plugs the
    // device in, so the run waits for it to come back by itself, for a
    // while, instead of asking again at once and forever.
    const auto now = std::chrono::steady_clock::now();
    // Set on the first call only and held by the caller, so the time waited adds up over its loop.
    // The first call measures 0 ms and gives up at once only if the limit is 0.
    if (!firstAsked) firstAsked = now;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *firstAsked);
    if (waited.count() >= static_cast<int64_t>(m_Timing.unattendedConnectMs)) {
        VTRACE(1, "\nCP4PelkProxy::AskToConnect no device after %u ms without windows, giving up\n",
               static_cast<unsigned>(m_Timing.unattendedConnectMs));
        return ConnectAnswer::GaveUp;
    }
    PumpingWait(m_Timing.connectionWaitMs);
    return ConnectAnswer::Retry;
}

win::DWORD CP4PelkProxy::ConnectPrompt() {
    RefreshStatus();
    if (!(m_dwState.load() & CONNECTED)) {
        SetAVIMode(RAVI_STOP_FIRST_FRAME);
        std::optional<std::chrono::steady_clock::time_point> firstAsked;
        do {
            const ConnectAnswer answer = AskToConnect(firstAsked);
            if (answer != ConnectAnswer::Retry) {
                NTXCBreak();
                // The two ways of ending without a device stay apart for the caller: a refusal by
                // the user and a wait that ran out.
                return answer == ConnectAnswer::Cancelled ? linkerr::kCancelled : linkerr::kTimeout;
            }
        } while (!RefreshStatus());
        PumpingWait(m_Timing.connectedPauseMs);
    }
    return UnlockDevice();
}

void CP4PelkProxy::PumpingWait(win::DWORD ms) { ::PumpingWait(m_Timer, ms); }

void CP4PelkProxy::ListenerMain(CP4PelkProxy* proxy) { proxy->Listen(); }

// Goes by the state bits alone and clears them, so a second call does nothing. The connection is
// closed before its port.
void CP4PelkProxy::DropLink() {
    if (m_dwState.load() & CONNECTED) {
        ClearBits(CONNECTED);
        VTRACE(1, "\n P4PelkP_MyThreadProc UnlistenPerr NTXCCloseConnection\n");
        NTXCCloseConnection(0, "");
    }
    if (m_dwState.load() & PORT_OPEN) {
        NTXCClosePort();
        ClearBits(PORT_OPEN);
    }
}

int CP4PelkProxy::Listen() {
    int result = 0;
    while (m_dwListener.load() != LISTENER_STOP) {
        if (!(m_dwState.load() & CONNECTED) && m_dwListener.load() == LISTENER_RUN) {
            // Read again on each pass without a connection, so changed settings apply the next
            // time the port is opened.
            GetCMAParams();
            const CString port = PortText();
            if (!(m_dwState.load() & PORT_OPEN)) {
                VTRACE(1, "\nCP4PelkProxy::Start  Svr Not connected ..Requesting NTXCOpenPort");
                if (NTXCOpenPort(port.GetString(), InfraredFlag()) != 1) {
                    result = VTRANS_ERR_LISTENER_PORT;
                    break;
                }
                SetBits(PORT_OPEN);
            }
            _tagTXCCONNECTINFO info{};
            // The wait is limited, so that a stop or disconnect request is noticed between two
            // waits.
            if (NTXCWaitConnection(m_Timing.connectionWaitMs, &info) == 1)
                SetBits(CONNECTED);
            else
                NTXCGetLastError();
        } else {
            // Without the auto-detect program the connection is the
            // translator's from here on.
            if (!WindowExists(VTRANS_AUTODETECT_WINDOW_CLASS)) break;
            const win::DWORD status = NTXCGetStatus();
            if (!(status & NTXC_STATUS_PORT_OPEN) || !(status & NTXC_STATUS_CONNECTED)) {
                // Moves on only from the running state, so a stop request that arrives meanwhile
                // is not overwritten.
                uint32_t running = LISTENER_RUN;
                m_dwListener.compare_exchange_strong(running, LISTENER_DISCONNECT);
                ClearBits(PORT_OPEN | CONNECTED);
            }
        }
        if (m_dwListener.load() == LISTENER_DISCONNECT) {
            // The short timeout holds only while the link is dropped: 3 seconds, then back to 60.
            SetTimeouts(kDropTimeoutMs);
            DropLink();
            SetTimeouts(kWorkTimeoutMs);
            // Returns to listening only if nobody has asked for a stop during the drop.
            uint32_t dropping = LISTENER_DISCONNECT;
            m_dwListener.compare_exchange_strong(dropping, LISTENER_RUN);
        }
        win::Sleep(m_Timing.passPauseMs);
    }
    // Only a requested stop takes the link down. A listener that leaves because no auto-detect
    // program runs keeps the connection open for the translator, and one whose port failed to open
    // skips this too.
    if (result == 0 && m_dwListener.load() == LISTENER_STOP) DropLink();
    m_dwListener = LISTENER_STOP;
    m_bListenerEnded = 1;
    return result;
}
