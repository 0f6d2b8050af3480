// The device data translator's link object: one per process, shared by
// every translator object and device application of the library. It opens
// and closes the link port with the device suite's settings, watches for
// the device on a listener thread of its own while the outside auto-detect
// program is not running, unlocks the device with the stored password,
// asks the user to connect the device, and offers a message-pumping wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "mfc/cstring.h"
#include "stethix/stethix.h"
#include "win/types.h"

// A one-shot wait that does not block the caller's window messages: start
// it, pump messages until it has expired, stop it. One wait at a time.
class COneShotTimer {
public:
    COneShotTimer() = default;
    virtual ~COneShotTimer();
    COneShotTimer(const COneShotTimer&) = delete;
    COneShotTimer& operator=(const COneShotTimer&) = delete;

    // 0 started; 1 the timer service refused (the timer then reads as
    // expired); 2 a wait runs already (nothing changes).
    int Start(win::DWORD delayMs);
    int IsExpired() const { return m_bExpired.load() != 0; }
    // Ends a running wait and marks it expired; nothing when none runs.
    void Stop();

    // The timer service's callback; sets the expiry flag of the timer that
    // started the event.
    static void Expire(win::UINT timerId);

private:
    std::atomic<win::UINT> m_uTimerId{0};
    std::atomic<uint32_t> m_bExpired{0};
};

// Starts the timer and pumps the calling thread's messages until it has
// expired, then stops it.
void PumpingWait(COneShotTimer& timer, win::DWORD ms);

// Registry keys of the device suite (HKEY_LOCAL_MACHINE).
constexpr const char* VTRANS_CMA_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\CMA";
constexpr const char* VTRANS_TRANSFER_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\Transfer";
constexpr const char* VTRANS_PASSWORD_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\DORWSSAP";
constexpr const char* VTRANS_PDA_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\PDA";

// Whether the card memory is chosen (PDA value "Memory" is "Card",
// compared without regard to case); read afresh at every call.
bool VCardMemoryChosen();

// Windows whose presence the proxy looks at.
constexpr const char* VTRANS_MANAGER_WINDOW_CLASS = "Sorvana 98 main window";
constexpr const char* VTRANS_AUTODETECT_WINDOW_CLASS = "Quen VVX AutoDetect";

// Results of Start.
constexpr short VTRANS_ERR_MANAGER_RUNNING = 8233;
constexpr short VTRANS_ERR_PORT = 8235;
// The listener thread could not reopen the port.
constexpr int VTRANS_ERR_LISTENER_PORT = 8196;

class CP4PelkProxy : public CStethixApp {
public:
    // State bits.
    static constexpr uint32_t PORT_OPEN = 0x0002;
    static constexpr uint32_t UNLOCKED = 0x0080;
    static constexpr uint32_t CONNECTED = 0x0100;

    // Listener state word.
    static constexpr uint32_t LISTENER_STOP = 0;
    static constexpr uint32_t LISTENER_RUN = 1;
    static constexpr uint32_t LISTENER_DISCONNECT = 2;

    // The listener's waits; the defaults are the production values.
    struct Timing {
        win::DWORD connectionWaitMs = 3000;
        win::DWORD passPauseMs = 100;
        win::DWORD endPollMs = 10;
        win::DWORD connectedPauseMs = 3000;   // after the connect prompt
        // How long a run without windows, where nobody can answer the
        // question to connect the device, waits for the device to come back.
        win::DWORD unattendedConnectMs = 60000;
    };

    // An answer to the question to connect the device.
    enum class ConnectAnswer { Retry, Cancelled, GaveUp };

    // Touches neither the device nor the port.
    CP4PelkProxy();
    // Stops the wait timer; a listener that still runs is stopped and
    // joined, so that no thread outlives the object.
    ~CP4PelkProxy() override;

    // 0, VTRANS_ERR_MANAGER_RUNNING or VTRANS_ERR_PORT. May be repeated:
    // the port is opened again and at most one listener runs.
    short Start();
    // Stops the listener, then closes the connection and the port, unless
    // the auto-detect program holds the link in an error state.
    void End();
    // Asks a running listener to drop the connection. Returns 0.
    int DisconnectVorlen();
    // Reads the six link settings (defaults for the missing ones).
    void GetCMAParams();
    // The device model ("TX100" when none is stored). Returns 0.
    int GetCurrentModel(CString& model);
    // Brings the port and connection bits up to date; CONNECTED or 0.
    uint32_t RefreshStatus();
    int IsAutoDetectRunning();
    // 0, 0x10000000 without a device, or the link's error code.
    win::DWORD UnlockDevice();
    // Asks the user to connect the device until it is connected, then
    // unlocks it. 0x1000001D when the user cancels, 0x10000002 when a run
    // without windows gave up waiting (AskToConnect).
    win::DWORD ConnectPrompt();
    // Asks once to connect the device; OK is a Retry, any other answer
    // Cancelled (the caller breaks the exchange off). Without windows the
    // answer is nobody's: a Retry comes only after a connection wait, and
    // once unattendedConnectMs have passed since the first question
    // (firstAsked, empty before it) the answer is GaveUp.
    ConnectAnswer AskToConnect(std::optional<std::chrono::steady_clock::time_point>& firstAsked);
    void PumpingWait(win::DWORD ms);

    uint32_t GetState() const { return m_dwState.load(); }
    uint32_t GetListenerState() const { return m_dwListener.load(); }
    int GetRole() const { return m_nRole; }
    COneShotTimer& GetTimer() { return m_Timer; }
    win::HANDLE GetTransferEvent() const { return m_hTransferEvent; }

    // The link settings as last read.
    struct CMAParams {
        CString name, time, medium, dev, addr, params;
    };
    CMAParams GetCMA() const;

    void SetTiming(const Timing& timing) { m_Timing = timing; }
    const Timing& GetTiming() const { return m_Timing; }

private:
    static void ListenerMain(CP4PelkProxy* proxy);
    int Listen();
    // The listener's close of the connection and the port.
    void DropLink();
    // "%s:%s flow=2" of dev and params; the infrared flag of the stored medium.
    CString PortText() const;
    int InfraredFlag();
    void SetTimeouts(win::DWORD ms);
    void SyncStatusBits();
    void SetBits(uint32_t bits) { m_dwState.fetch_or(bits); }
    void ClearBits(uint32_t bits) { m_dwState.fetch_and(~bits); }
    void JoinListener();

    std::atomic<uint32_t> m_dwState{0};
    std::atomic<uint32_t> m_dwListener{LISTENER_STOP};
    // The listener thread reads the settings again on every pass.
    mutable std::mutex m_SettingsLock;
    CMAParams m_CMA;
    win::HANDLE m_hTransferEvent = nullptr;
    int m_nRole = 0;
    CString m_strModel;
    COneShotTimer m_Timer;
    std::atomic<uint32_t> m_bListenerEnded{0};
    Timing m_Timing;
    std::mutex m_ThreadLock;   // guards m_Listener
    std::thread m_Listener;
};

// The library's one link proxy: the translator context.
CP4PelkProxy& TheLinkProxy();
