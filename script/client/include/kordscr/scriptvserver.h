// The server side of the script-engine protocol: registered servers,
// listening for a peer, passwords, and the script requests addressed to
// this window's servers with their replies.
#pragma once

#include "kordscr/scriptvapp.h"

// Declares the window layer that serves script requests, on top of the requester layer it derives
// from. The public request methods post packets to the engine. What the engine sends back passes
// through the packet handlers overridden here, and the application hears of it through the
// protected OnKse callbacks. The lists of this window's own servers are kept apart from the
// registered servers that the base class reads from the PC. The class stays abstract:
// OnKseRequestNoreplyScript here, and OnKseConnect, OnKseDisconnect and OnKseError from
// CWndScriptV, still need a body.
class CWndScriptVServerApp : public CWndScriptVApp {
public:
    CWndScriptVServerApp() = default;

    // The servers this window registered.
    int GetServerIDCount() const { return static_cast<int>(m_ids.GetSize()); }
    int GetServerID(int index, CKSserverID& id) const;
    int GetServerInfo(CKSserverID id, CString& name, CString& description) const;

    // Requests: 1 when the packet was posted, 0 when refused.
    int RegisterServer(const char* name, const char* description);
    int UnRegisterServer(CKSserverID server);
    int KseListenPeer(CKSpeerID peer);
    int KseUnListenPeer(CKSpeerID peer);
    // Password texts go to the engine unchanged and are not kept here.
    int KseRegisterPassword(const char* a, const char* b);
    int KseModifyPassword(const char* a, const char* b, const char* c);
    int KseUnRegisterPassword(const char* a, const char* b);
    int KseRegisterLocalPassword(const char* a, const char* b);
    int KseModifyLocalPassword(const char* a, const char* b, const char* c);
    int KseUnRegisterLocalPassword(const char* a, const char* b);
    int KseRegisterRemotePassword(const char* a, const char* b);
    int KseModifyRemotePassword(const char* a, const char* b, const char* c);
    int KseUnRegisterRemotePassword(const char* a, const char* b);
    int KseLockLocalPassword(const char* a, const char* b);
    int KseUnLockLocalPassword(const char* a, const char* b);
    int KseReplySyncScript(const void* data, win::DWORD length);
    // One packet carries at most kMaxAttributes (10) attributes, so a longer script does not fit
    // in a reply.
    int KseReplySyncScript(CKSscript& script);
    int KseNakSyncScript(win::WORD error);
    int KseNakAsyncScript(win::WORD error);
    // In explicit cancel-acknowledge mode, acknowledges a held cancel.
    int KseAckSyncCancel();

    void Kill() override;
    int Restart() override;

protected:
    virtual void OnKseRegisterServer(CKSserverID) {}
    virtual void OnKseUnRegisterServer(CKSserverID) {}
    virtual void OnKseListenPeer(CKSpeerID, win::WORD /*status*/) {}
    virtual void OnKseUnListenPeer(CKSpeerID) {}
    virtual void OnKseRegisterPassword() {}
    virtual void OnKseModifyPassword() {}
    virtual void OnKseUnRegisterPassword() {}
    virtual void OnKseRegisterLocalPassword() {}
    virtual void OnKseModifyLocalPassword() {}
    virtual void OnKseUnRegisterLocalPassword() {}
    virtual void OnKseRegisterRemotePassword() {}
    virtual void OnKseModifyRemotePassword() {}
    virtual void OnKseUnRegisterRemotePassword() {}
    virtual void OnKseLockLocalPassword() {}
    virtual void OnKseUnLockLocalPassword() {}
    // The two overloads are separate virtual functions. A derived class that overrides just one of
    // them hides the other from calls made through the derived type, unless it adds a using
    // declaration.
    virtual void OnKseRequestSyncScript(CKSserverID, CKSpeerHandle, CKSscript&);
    virtual void OnKseRequestSyncScript(CKSserverID, CKSpeerHandle, const void* data, win::DWORD length);
    virtual void OnKseRequestAsyncScript(CKScommandID, CKSserverID, CKSpeerHandle, const void* data,
                                         win::DWORD length);
    virtual void OnKseRequestNoreplyScript(CKSserverID, CKSpeerHandle, const void* data, win::DWORD length) = 0;
    virtual void OnKseCancelSyncScript() {}
    virtual void OnKseCancelAsyncScript(CKScommandID) {}

    int KseProcessPacket(CKSrecvPacket& packet) override;
    int KsePacketHandler(CKSrecvPacket& packet) override;
    win::LRESULT OnPimdeRequest(win::WPARAM wParam, win::LPARAM lParam) override;
    win::LRESULT OnPimdeTerminate(win::WPARAM wParam, win::LPARAM lParam) override;

private:
    int PasswordCommand(win::WORD code, int kind, const char* a, const char* b, const char* c);
    int AnswerServerCommand(int kind, CKSrecvPacket& packet);
    void DropPendingTexts(int kind);
    void AddServerID(const CString& id, const CString& name, const CString& description);
    void DelServerID(const CString& id);
    void ResetOwnServers();

    // One entry per server, at the same index in all three arrays. GetServerIDCount looks at m_ids
    // alone, so entries must be added and removed in the three together.
    CStringArray m_ids, m_names, m_descriptions;
    // Belongs to the cancel-acknowledge mode kept in CWndScriptV, which starts at 0 (implicit) and
    // becomes 1 through ExplicitCancelAck().
    bool m_cancelHeld = false;
};
