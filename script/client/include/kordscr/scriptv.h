// The base window of every script-engine client.
//
// CWndScriptV finds, starts, version-checks, restarts and closes the
// engine program, connects to it and disconnects, keeps the one packet on
// its way to the engine and the one packet being read from it, records
// which engine answer it waits for, hands the engine's packets to a chain
// of handlers and turns the engine's messages into virtual callbacks.
//
// The application constructs the object and creates its window (a class
// registered with plat::WindowObject::RegisterObjectClass); everything
// runs on the thread that owns the window. Messages that claim to come
// from the engine are taken only from the engine window that accepted the
// connection, and only when the process that sent them owns that window.
#pragma once

#include <memory>

#include "kordscr/ids.h"
#include "kordscr/packet.h"
#include "mfc/cstring.h"
#include "win/types.h"
#include "win/window.h"

class CWndScriptV : public plat::WindowObject {
public:
    // Registry key of the engine's settings, under HKEY_CURRENT_USER.
    static constexpr const char* kProfileRoot = "Software\\Tolva\\Kse3\\";
    static constexpr const char* kDefaultEnginePath = "C:\\WINDOWS\\TOLVAAPP\\KSE1.EXE";
    static constexpr const char* kDefaultMachineID = "0000000000000000";

    CWndScriptV();
    ~CWndScriptV() override;

    // 1 when a window of class "KSEngineWClass" titled "KSEngine" exists.
    int KseIsExecuted();
    // Starts the engine when it has no window (1 when the start was
    // accepted); otherwise 1 when its version answer is 0x03000000 or more.
    int KseExecute();
    int KseConnect();
    void KseDisconnect();
    int KseIsConnected();
    // Sends the caller's packet bytes unchanged.
    int KseSendPacket(const void* packet, win::DWORD length);
    CKSmachineID GetRegisteredMachineID();
    void ExplicitCancelAck() { m_cancelAckMode = 1; }
    void ImplicitCancelAck() { m_cancelAckMode = 0; }

    // Closes the engine and forgets all state.
    virtual void Kill();
    // Closes the engine and starts it again; 1 on success.
    virtual int Restart();

protected:
    // The handler chain: 0 refused, 1 not for this layer, 2 handled.
    virtual int KseProcessPacket(CKSrecvPacket& packet);
    virtual int KsePacketHandler(CKSrecvPacket& packet);

    virtual void OnKseConnect() = 0;
    virtual void OnKseDisconnect() = 0;
    virtual void OnKseRecPacket(const void* /*packet*/, win::DWORD /*length*/) {}
    virtual void OnKseAckPacket() {}
    virtual void OnKseNakPacket() {}
    virtual void OnKseNotifyOpen(CKSpeerID /*peer*/) {}
    virtual void OnKseNotifyClose(CKSpeerID /*peer*/) {}
    virtual void OnKseError(CKSerrorID error) = 0;

    win::HWND GetKseWindowHandle() const { return m_engine; }
    CString ReadProfile(const char* key, const char* valueName, const char* defaultValue);

    int IsExistSendPacket() const { return m_send ? 1 : 0; }
    int IsExistRecvPacket() const { return m_recv ? 1 : 0; }
    CKSsendPacket* CreateSendPacket();
    CKSrecvPacket* CreateRecvPacket();
    void DeleteSendPacket();
    // Lets go of the incoming packet; a dispatch still running keeps it
    // alive until it returns.
    void DeleteRecvPacket();
    CKSrecvPacket* RecvPacket() const { return m_recv.get(); }
    int CancelAckMode() const { return m_cancelAckMode; }

    // Message handlers. The derived classes call these first and then add
    // their part.
    virtual int OnCreate();
    virtual void OnDestroy();
    virtual win::LRESULT OnPimdeInitiate(win::WPARAM wParam, win::LPARAM lParam);
    virtual win::LRESULT OnPimdeAck(win::WPARAM wParam, win::LPARAM lParam);
    virtual win::LRESULT OnPimdeNak(win::WPARAM wParam, win::LPARAM lParam);
    virtual win::LRESULT OnPimdeRequest(win::WPARAM wParam, win::LPARAM lParam);
    virtual win::LRESULT OnPimdeTerminate(win::WPARAM wParam, win::LPARAM lParam);
    virtual win::LRESULT OnPimdeNotify(win::WPARAM wParam, win::LPARAM lParam);

    // True when wParam names the engine window that accepted the
    // connection and the message really came from that window's process.
    bool FromEngine(win::WPARAM wParam) const;

    // The receive steps shared by the request handlers: checks the sender,
    // refuses a second packet while one is held, reads the packet
    // (answering NAK 0 when it cannot). Null when the packet is not taken.
    std::shared_ptr<CKSrecvPacket> ReceivePacket(win::WPARAM wParam, win::LPARAM lParam);
    // Lets go of the packet after its dispatch, unless it was let go or
    // replaced meanwhile.
    void FinishPacket(const std::shared_ptr<CKSrecvPacket>& packet);
    void PostToEngine(win::UINT msg, win::LPARAM lParam);

    // The pending-request and pending-string stacks (32 entries each,
    // growing downwards). Push fails when full; Take gives 0 or "" when
    // empty; Look does not remove.
    bool PushRequest(int kind);
    int TakeRequest();
    int LookRequest() const;
    bool PushString(const CString& text);
    CString TakeString();
    void ResetStacks();

    // One outgoing packet: the attributes, the ids and the request flag.
    struct OutAttr {
        const char* name;
        win::BYTE type;
        const void* value;
        win::DWORD length;
    };
    struct OutId {
        int slot;
        int kind;
        const CKSkseID* id;   // or, for an error id, null and error
        win::WORD error;
    };
    // Builds and posts one packet and records pendingKind (0: nothing).
    // 0 when the packet cannot be built or posted; nothing is then kept.
    int PostPacket(win::WORD code, const OutId* ids, int idCount, const OutAttr* attrs, int attrCount,
                   win::BYTE flag, int pendingKind);
    // The checks every request makes: connected, no packet outstanding,
    // no answer pending.
    bool CanRequest();

    // How long the version query waits for the engine's answer.
    void SetVersionQueryTimeout(win::DWORD ms) { m_infoTimeoutMs = ms; }

    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    void ResetStatus();
    int KseRestart();
    void KillKse();
    int StartEngine();

    static constexpr int kStackSize = 32;

    bool m_connectOnCreate = false;
    win::HWND m_engine = nullptr;
    // The window an INITIATE was posted to and not yet answered.
    win::HWND m_initiateTarget = nullptr;
    CString m_commandLine;
    int m_requestIndex = kStackSize;
    int m_requests[kStackSize] = {};
    int m_stringIndex = kStackSize;
    CString m_strings[kStackSize];
    std::unique_ptr<CKSsendPacket> m_send;
    std::shared_ptr<CKSrecvPacket> m_recv;
    int m_cancelAckMode = 0;
    win::DWORD m_infoTimeoutMs = 60000;
};
