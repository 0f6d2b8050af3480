// The requester side of the script-engine protocol: registered servers and
// peers, peer commands, script requests and their answers.
#pragma once

#include "kordscr/scriptv.h"
#include "mfc/collections.h"

class CWndScriptVApp : public CWndScriptV {
public:
    // Reads the servers and peers registered on this PC, once.
    CWndScriptVApp();

    int GetRegisteredServerIDCount() const { return static_cast<int>(m_serverIds.GetSize()); }
    int GetRegisteredPeerIDCount() const { return static_cast<int>(m_peerIds.GetSize()); }
    int GetRegisteredServerID(int index, CKSserverID& id) const;
    int GetRegisteredServerInfo(CKSserverID id, CString& name, CString& description) const;
    int GetRegisteredPeerID(int index, CKSpeerID& id) const;
    int GetRegisteredPeerInfo(CKSpeerID id, CString& text) const;

    // Requests: 1 when the packet was posted, 0 when refused.
    int KseRegisteredPeerID(const char* text1, const char* text2, const char* text3, const char* text4,
                            const char* text5, const char* text6);
    int KseUnRegisteredPeerID(CKSpeerID peer);
    int KseOpenPeer(CKSpeerID peer);
    int KseClosePeer(CKSpeerHandle handle);
    int KseShutdownPeer(CKSpeerID peer);
    int KseShutdownPeer(CKSpeerHandle handle);
    int KseGetRemoteMachineID(CKSpeerHandle handle);
    int KseRequestSyncScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server, const void* data,
                             win::DWORD length);
    int KseRequestSyncScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server, CKSscript& script);
    int KseRequestNoreplyScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server, const void* data,
                                win::DWORD length);
    int KseRequestNoreplyScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server, CKSscript& script);
    // Cancels the synchronous request: every pending answer is forgotten.
    int KseCancelSyncScript();

    void Kill() override;
    int Restart() override;

protected:
    virtual void OnKseRegisterPeerID(CKSpeerID) {}
    virtual void OnKseUnRegisterPeerID(CKSpeerID) {}
    virtual void OnKseOpenPeer(CKSpeerID, CKSpeerHandle) {}
    virtual void OnKseClosePeer(CKSpeerHandle) {}
    virtual void OnKseShutdownPeer(CKSpeerHandle) {}
    virtual void OnKseShutdownPeer(CKSpeerID) {}
    virtual void OnKseRemoteMachineID(CKSmachineID, const char* /*text*/) {}
    // A reply with other than exactly one attribute; the script lives only
    // during the call.
    virtual void OnKseReplySyncScript(CKSscript&) {}
    // A reply with exactly one attribute: its value (null when empty).
    virtual void OnKseReplySyncScript(const void* /*data*/, win::DWORD /*length*/) {}
    virtual void OnKseNakSyncScript(CKSerrorID) {}

    int KseProcessPacket(CKSrecvPacket& packet) override;
    int KsePacketHandler(CKSrecvPacket& packet) override;
    win::LRESULT OnPimdeTerminate(win::WPARAM wParam, win::LPARAM lParam) override;

    // A script's attributes as packet attributes; false for more than 10.
    static bool ScriptAttributes(const CKSscript& script, OutAttr* attrs, int* count);
    // The packet's attributes as a script of the packet's count.
    static void FillScript(const CKSrecvPacket& packet, CKSscript& script);
    int SendScript(win::WORD code, win::WORD flag, const CKSpeerHandle& handle, const CKSserverID& server,
                   const OutAttr* attrs, int count, int pendingKind);
    int SendScriptData(win::WORD code, win::WORD flag, const CKSpeerHandle& handle, const CKSserverID& server,
                       const void* data, win::DWORD length, int pendingKind);
    int SendScriptAttributes(win::WORD code, win::WORD flag, const CKSpeerHandle& handle, const CKSserverID& server,
                             const CKSscript& script, int pendingKind);
    // A request with one id in slot 0 and no attributes.
    int SendIdCommand(win::WORD code, int kind, const CKSkseID& id, int pendingKind);

private:
    int AnswerPeerCommand(int kind, CKSrecvPacket& packet);
    void ReadRegisteredLists();

    CStringArray m_serverIds, m_serverNames, m_serverDescriptions;
    CStringArray m_peerIds, m_peerTexts;
};
