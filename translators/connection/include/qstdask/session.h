// The connection translator's link object: the link library's link object
// plus opening the port with the suite's communication settings, a thread
// that waits for the device, closing, a status query and unlocking the
// device with the stored device password.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "mfc/cstring.h"
#include "stethix/stethix.h"

// Results of the connection translator besides RRETURNCODE.
constexpr win::DWORD TLV_USER_ABORT = 10000;
constexpr win::DWORD TLV_STATE_FILE_FAILED = 10001;
constexpr win::DWORD TLV_NO_MORE_RECORDS = 10002;
constexpr win::DWORD TLV_HEAP_FAILED = 10005;
constexpr win::DWORD TLV_LINK_CANCELLED = 20001;
constexpr win::DWORD TLV_LINK_FAILED = 20002;
constexpr win::DWORD TLV_LINK_BUSY = 20003;
constexpr win::DWORD TLV_LINK_PASSWORD = 20004;
constexpr win::DWORD TLV_LINK_ABORTED = 20005;
constexpr win::DWORD TLV_REGISTRY_FAILED = 20006;
constexpr win::DWORD TLV_PORT_FAILED = 20007;
constexpr win::DWORD TLV_EXPLORER_RUNS = 20008;
// The device answered a record's write with a refusal of that record (its
// memory full, a store error, the record gone): the link is sound, the
// record was not written (CVorlenLink::LastRefusal says why).
constexpr win::DWORD TLV_RECORD_REFUSED = 20009;
constexpr win::DWORD TLV_CONVERSION_FAILED = 99998;
constexpr win::DWORD TLV_NOT_CONNECTED = 100002;
constexpr win::DWORD TLV_NOT_IN_BULK_READ = 100003;
constexpr win::DWORD TLV_ALLOCATION_FAILED = 100004;

// Where the suite keeps its settings (HKEY_LOCAL_MACHINE).
constexpr const char* TLV_SUITE_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0";
constexpr const char* TLV_CMA_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\CMA";
constexpr const char* TLV_PASSWORD_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\DORWSSAP";
constexpr const char* TLV_TOLVA_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\Tolva";
constexpr const char* TLV_AUTODETECT_KEY = "SOFTWARE\\Quen Software\\Pelk\\3.0\\AutoDetect";

// Window classes the session looks for.
constexpr const char* TLV_EXPLORER_CLASS = "Quen VVX MainWindow";
constexpr const char* TLV_AUTODETECT_CLASS = "Quen VVX AutoDetect";

class CVorlenLinkSession : public CStethixApp {
public:
    // Status word bits.
    static constexpr win::DWORD PORT_OPEN = 0x2;
    static constexpr win::DWORD UNLOCKED = 0x80;
    static constexpr win::DWORD CONNECTED = 0x100;

    CVorlenLinkSession();
    ~CVorlenLinkSession() override;

    // 20008 while the device explorer (or the backup program) runs;
    // otherwise 0, with the status word cleared when reset is true.
    win::DWORD CheckNoExplorer(bool reset);
    // Opens the port with the communication settings and, unless the
    // auto-detect program runs, starts the wait thread. 0, or 20007.
    win::DWORD Open();
    // Stops the wait thread and closes the connection and the port; the
    // connection stays when the auto-detect program holds it in an error
    // state. Always 0.
    win::DWORD DisconnectVorlen();
    // 256 when the device is connected, else 0.
    win::DWORD RefreshStatus(int flag = 0);
    // 0 when the device is unlocked (now or before); 0x10000000 when it is
    // not connected; else the link's error.
    win::DWORD UnlockTerm();

    win::DWORD GetStatusWord() const { return m_dwStatus.load(); }
    // Waits until the status word differs from `seen` (the wait thread
    // connected, the port was closed) or ms milliseconds have passed; true
    // when it changed.
    bool WaitForStatusChange(win::DWORD seen, uint32_t ms);
    int GetThreadState() const { return m_nThreadState.load(); }
    bool WasNotConnectedAtOpen() const { return m_nNotConnectedAtOpen.load() != 0; }

    // A text of HKEY_CURRENT_USER "Software\Tolva\Kse3\<subKey>" (at most
    // 511 characters), or the default.
    static CString GetScriptEngineRegString(const char* subKey, const char* valueName, const char* defaultText);
    // The PC's machine id as the script engine registered it.
    static CString GetPCMachineIdText();

private:
    void ReadSettings();
    void SetBit(win::DWORD bit, bool on);
    void SetThreadState(int state);
    // Wakes whoever waits for the status word or the wait thread's state.
    void Changed();
    void WaitThread();

    std::atomic<win::DWORD> m_dwStatus{0};
    std::atomic<int> m_nThreadState{0};
    std::atomic<int> m_nNotConnectedAtOpen{0};
    CString m_csName, m_csTime, m_csMedium, m_csDev, m_csAddr, m_csParams;
    std::thread m_WaitThread;
    std::mutex m_ChangeMutex;
    std::condition_variable m_Change;
};
