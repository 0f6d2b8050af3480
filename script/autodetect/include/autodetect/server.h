// The auto-detect server: the script-engine server window through which
// the PC answers the handheld.
//
// StartServer makes sure the engine runs, connects, registers the device
// link of the CMA settings as a peer, registers the server "Ksgethttp" and
// the user's passwords, listens on the peer and sets the event
// "qsDaskStarted". The handheld's requests are then answered from the
// files "default" and "linknow.gif" of the current folder. Every engine
// request is followed by a wait that pumps this thread's messages until a
// callback signals the answer event.
#pragma once

#include <string>

#include "autodetect/timer.h"
#include "kordscr/kseerr.h"
#include "kordscr/scriptvserver.h"
#include "mfc/cstring.h"
#include "win/types.h"

class CAutoDetectServer : public CWndScriptVServerApp {
public:
    // State flags.
    enum : win::DWORD {
        kConnected = 0x2,
        kPeerRegistered = 0x4,
        kServerRegistered = 0x8,
        kListening = 0x10,
        kPeerOpen = 0x20,
        kPasswordRegistered = 0x40,
        kRemotePasswordRegistered = 0x80,
        kDeviceReady = 0x100,
    };
    static constexpr const char* kServerName = "Ksgethttp";
    static constexpr const char* kStartedEvent = "qsDaskStarted";

    CAutoDetectServer();
    ~CAutoDetectServer() override;

    // 0 or an error number (KSEERR_*, 1 when the listen was refused, or
    // the number of an error the engine reported during the listen).
    win::DWORD StartServer();
    void StopServer();
    // Creates the hidden server window "ScriptV"; tells the user and
    // answers false when it cannot.
    bool CreateServerWindow();

    // The reply to one device request; marks the device ready on "DEFAULT".
    std::string AnswerDeviceRequest(const void* data, win::DWORD length);
    // Header and body of a reply of the given content type.
    static std::string BuildReply(const char* type, const std::string& body);

    // The state of the current request: not answered yet, answered, or
    // failed (the failure is consumed by the next wait for an answer).
    static constexpr win::DWORD kStatusNew = 1, kStatusAnswered = 2, kStatusError = 14;

    win::DWORD Flags() const { return m_flags; }
    win::DWORD Status() const { return m_status; }
    win::DWORD LastErrorNumber() const { return m_lastErrorNumber; }
    const CString& LastErrorText() const { return m_lastErrorText; }
    const CString& ServerId() const { return m_serverId; }
    const CString& PeerId() const { return m_peerId; }
    const CString& PeerHandle() const { return m_peerHandle; }
    // The default limit of every wait (60000 ms).
    void SetWaitTime(win::DWORD ms) { m_waitTime = ms; }

protected:
    void OnKseConnect() override;
    void OnKseDisconnect() override;
    void OnKseNotifyOpen(CKSpeerID) override {}
    void OnKseNotifyClose(CKSpeerID) override;
    void OnKseError(CKSerrorID error) override;
    void OnKseRegisterPeerID(CKSpeerID peer) override;
    void OnKseUnRegisterPeerID(CKSpeerID) override;
    void OnKseOpenPeer(CKSpeerID, CKSpeerHandle handle) override;
    void OnKseClosePeer(CKSpeerHandle) override;
    void OnKseShutdownPeer(CKSpeerHandle handle) override;
    void OnKseRemoteMachineID(CKSmachineID, const char*) override;
    void OnKseReplySyncScript(CKSscript&) override;
    void OnKseReplySyncScript(const void*, win::DWORD) override;
    void OnKseNakSyncScript(CKSerrorID error) override;
    void OnKseRegisterServer(CKSserverID server) override;
    void OnKseUnRegisterServer(CKSserverID) override;
    void OnKseListenPeer(CKSpeerID, win::WORD status) override;
    void OnKseUnListenPeer(CKSpeerID) override;
    void OnKseRegisterPassword() override;
    void OnKseRegisterRemotePassword() override;
    using CWndScriptVServerApp::OnKseRequestSyncScript;
    void OnKseRequestSyncScript(CKSserverID, CKSpeerHandle, const void* data, win::DWORD length) override;
    void OnKseRequestNoreplyScript(CKSserverID, CKSpeerHandle, const void*, win::DWORD) override {}

    // The steps of the sequences, each 0 or an error number.
    win::DWORD LaunchEngine();
    win::DWORD ConnectEngine();
    win::DWORD RegisterHttpServer();
    win::DWORD ListenForPeer();
    win::DWORD EnsurePeerOpen();
    // Whether the engine's window appeared within the wait time.
    bool WaitForEngineWindow();
    // Waits for a signalled answer (limit 0: the wait time); true when it
    // came, was no error, and every expected flag is set.
    bool WaitForAnswer(win::DWORD expected, win::DWORD limitMs = 0);

private:
    void Signal();
    // Before a request: waits until the last packet sent was acknowledged,
    // then forgets a signal left by a callback that no wait took, but keeps
    // a reported error for the next wait.
    void PrepareRequest();
    win::DWORD PumpUntilSignalled(win::DWORD limitMs);
    void ReadLinkSettings();
    bool RegisterLinkPeer();
    win::DWORD RegisterPasswords();
    void ShutdownLinkPeer();
    void RecordError(const CKSerrorID& error);
    std::string LoadReplyFile(int kind);

    win::DWORD m_waitTime = 60000;
    win::DWORD m_status = kStatusNew;
    win::DWORD m_flags = 0;
    CString m_serverId, m_peerId, m_peerHandle;
    CString m_link[6];
    CString m_lastErrorText;
    win::DWORD m_lastErrorNumber = 0;
    win::HANDLE m_answer = nullptr;
    COneShotTimer m_engineTimer;
};
