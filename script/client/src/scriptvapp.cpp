/*
 * Adds peer and script requests on top of the window class that talks to the engine, and turns the
 * engine's replies into callbacks. A request that expects a reply records a pending kind through
 * PostPacket. When the reply arrives, KsePacketHandler takes that kind off the stack and uses it
 * to decide which ids to read and which callback to run. CanRequest refuses a new request while
 * one is pending, which keeps replies and kinds in step. Separately, lists of registered servers
 * and peers are read from the registry at construction for later lookup.
 */
#include "kordscr/scriptvapp.h"

#include <cstring>

namespace {

constexpr int kMaxRegistered = 15;

// Pending kinds of the requester.
enum : int {
    // TakeRequest returns 0 for an empty stack, so kinds start at 1. KsePacketHandler tests 4 to
    // 10 and 11 to 25 as ranges, so a new kind has to be numbered with them in mind.
    kSyncScript = 1,
    kRegisterPeer = 4,
    kUnregisterPeer = 5,
    kOpenPeer = 6,
    kClosePeer = 7,
    kShutdownById = 8,
    kShutdownByHandle = 9,
    kRemoteMachine = 10,
    kFirstServerKind = 11,
    kLastServerKind = 25,
};

win::DWORD TextLength(const char* text) { return text ? static_cast<win::DWORD>(std::strlen(text)) : 0; }

template <class ID>
int FindId(const CStringArray& ids, const ID& id) {
    // Ids are compared as text, so an entry matches only if GetString spells it just as the list
    // does, for example 000a for number 10.
    const CString text = id.GetString();
    for (int i = 0; i < ids.GetSize(); ++i)
        if (ids[i] == text) return i;
    return -1;
}

}  // namespace

CWndScriptVApp::CWndScriptVApp() { ReadRegisteredLists(); }

// Loads Serv1, Serv2 and so on, then Peer1 onwards, each up to 15. An empty name ends a list, but
// a server without a description is only skipped: if just Serv2 lacks one, ids 0001 and 0003 land
// at indexes 0 and 1. The three server arrays are filled together, so one index fits them all.
void CWndScriptVApp::ReadRegisteredLists() {
    CString id, value;
    for (int n = 1; n <= kMaxRegistered; ++n) {
        value.Format("Serv%d", n);
        const CString name = ReadProfile("Server", value, "");
        if (name.IsEmpty()) break;
        const CString description = ReadProfile("ServerDescription", value, "");
        if (description.IsEmpty()) continue;
        id.Format("%04x", n);
        m_serverIds.Add(id);
        m_serverNames.Add(name);
        m_serverDescriptions.Add(description);
    }
    for (int n = 1; n <= kMaxRegistered; ++n) {
        value.Format("Peer%d", n);
        const CString text = ReadProfile("Peer", value, "");
        if (text.IsEmpty()) break;
        id.Format("%04x", n);
        m_peerIds.Add(id);
        m_peerTexts.Add(text);
    }
}

// index is a position in the list, not the number in the id; the two differ once a server has been
// skipped.
int CWndScriptVApp::GetRegisteredServerID(int index, CKSserverID& id) const {
    if (index < 0 || index >= m_serverIds.GetSize()) return 0;
    return id.AssignByString(m_serverIds[index]);
}

int CWndScriptVApp::GetRegisteredServerInfo(CKSserverID id, CString& name, CString& description) const {
    const int i = FindId(m_serverIds, id);
    if (i < 0) return 0;
    name = m_serverNames[i];
    description = m_serverDescriptions[i];
    return 1;
}

int CWndScriptVApp::GetRegisteredPeerID(int index, CKSpeerID& id) const {
    if (index < 0 || index >= m_peerIds.GetSize()) return 0;
    return id.AssignByString(m_peerIds[index]);
}

int CWndScriptVApp::GetRegisteredPeerInfo(CKSpeerID id, CString& text) const {
    const int i = FindId(m_peerIds, id);
    if (i < 0) return 0;
    text = m_peerTexts[i];
    return 1;
}

// ---------------------------------------------------------------------------
// Requests

int CWndScriptVApp::SendIdCommand(win::WORD code, int kind, const CKSkseID& id, int pendingKind) {
    if (!CanRequest()) return 0;
    const OutId ids[] = {{0, kind, &id, 0}};
    return PostPacket(code, ids, 1, nullptr, 0, 0, pendingKind);
}

int CWndScriptVApp::KseRegisteredPeerID(const char* t1, const char* t2, const char* t3, const char* t4,
                                        const char* t5, const char* t6) {
    if (!CanRequest()) return 0;
    const char* texts[] = {t1, t2, t3, t4, t5, t6};
    OutAttr attrs[6];
    // All six attributes share one name, so only their order tells them apart. A null text keeps
    // its place with length 0.
    for (int i = 0; i < 6; ++i) attrs[i] = {"PKSE", CKSattrlist::kText, texts[i], TextLength(texts[i])};
    return PostPacket(PIMDE_REGISTER_PEER, nullptr, 0, attrs, 6, 0, kRegisterPeer);
}

int CWndScriptVApp::KseUnRegisteredPeerID(CKSpeerID peer) {
    return SendIdCommand(PIMDE_UNREGISTER_PEER, PIMDE_ID_PEER, peer, kUnregisterPeer);
}

int CWndScriptVApp::KseOpenPeer(CKSpeerID peer) {
    return SendIdCommand(PIMDE_OPEN_PEER, PIMDE_ID_PEER, peer, kOpenPeer);
}

int CWndScriptVApp::KseClosePeer(CKSpeerHandle handle) {
    return SendIdCommand(PIMDE_CLOSE_PEER, PIMDE_ID_PEER_HANDLE, handle, kClosePeer);
}

// Both overloads send the same code; their different pending kinds tell AnswerPeerCommand whether
// slot 0 of the reply should hold a peer id or a peer handle.
int CWndScriptVApp::KseShutdownPeer(CKSpeerID peer) {
    return SendIdCommand(PIMDE_SHUTDOWN_PEER, PIMDE_ID_PEER, peer, kShutdownById);
}

int CWndScriptVApp::KseShutdownPeer(CKSpeerHandle handle) {
    return SendIdCommand(PIMDE_SHUTDOWN_PEER, PIMDE_ID_PEER_HANDLE, handle, kShutdownByHandle);
}

int CWndScriptVApp::KseGetRemoteMachineID(CKSpeerHandle handle) {
    return SendIdCommand(PIMDE_GET_REMOTE_MACHINE_ID, PIMDE_ID_PEER_HANDLE, handle, kRemoteMachine);
}

// Takes value pointers from the script, which must stay alive until PostPacket has passed them on.
// The limit is checked before writing, as the caller's array has kMaxAttributes entries, and count
// is set only on success.
bool CWndScriptVApp::ScriptAttributes(const CKSscript& script, OutAttr* attrs, int* count) {
    const int n = script.GetAttrCount();
    if (n > kordscr::kMaxAttributes) return false;
    for (int i = 0; i < n; ++i) {
        const CKSattrlist& a = script.GetAttr(static_cast<win::WORD>(i));
        attrs[i] = {a.GetAttrName(), a.GetAttrType(), a.GetAttrValue(), a.GetAttrSize()};
    }
    *count = n;
    return true;
}

int CWndScriptVApp::SendScript(win::WORD code, win::WORD flag, const CKSpeerHandle& handle,
                               const CKSserverID& server, const OutAttr* attrs, int count, int pendingKind) {
    if (!CanRequest()) return 0;
    const OutId ids[] = {{0, PIMDE_ID_PEER_HANDLE, &handle, 0}, {1, PIMDE_ID_SERVER, &server, 0}};
    // Only the low byte of flag is sent, so 0x0102 goes out as 0x02.
    return PostPacket(code, ids, 2, attrs, count, static_cast<win::BYTE>(flag & 0xFF), pendingKind);
}

int CWndScriptVApp::SendScriptData(win::WORD code, win::WORD flag, const CKSpeerHandle& handle,
                                   const CKSserverID& server, const void* data, win::DWORD length, int pendingKind) {
    const OutAttr body{"SCR0", CKSattrlist::kBytes, data, length};
    return SendScript(code, flag, handle, server, &body, 1, pendingKind);
}

int CWndScriptVApp::SendScriptAttributes(win::WORD code, win::WORD flag, const CKSpeerHandle& handle,
                                         const CKSserverID& server, const CKSscript& script, int pendingKind) {
    OutAttr attrs[kordscr::kMaxAttributes];
    int count = 0;
    if (!ScriptAttributes(script, attrs, &count)) return 0;
    return SendScript(code, flag, handle, server, attrs, count, pendingKind);
}

int CWndScriptVApp::KseRequestSyncScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server,
                                         const void* data, win::DWORD length) {
    return SendScriptData(PIMDE_SYNC_SCRIPT, flag, handle, server, data, length, kSyncScript);
}

int CWndScriptVApp::KseRequestSyncScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server,
                                         CKSscript& script) {
    return SendScriptAttributes(PIMDE_SYNC_SCRIPT, flag, handle, server, script, kSyncScript);
}

// Pending kind 0 records nothing, so this request holds up the next one only until its packet gets
// an ACK or NAK.
int CWndScriptVApp::KseRequestNoreplyScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server,
                                            const void* data, win::DWORD length) {
    return SendScriptData(PIMDE_NOREPLY_SCRIPT, flag, handle, server, data, length, 0);
}

int CWndScriptVApp::KseRequestNoreplyScript(win::WORD flag, CKSpeerHandle handle, CKSserverID server,
                                            CKSscript& script) {
    return SendScriptAttributes(PIMDE_NOREPLY_SCRIPT, flag, handle, server, script, 0);
}

// Forgets the pending request and tells the engine. CanRequest is not used, since a pending
// request is just what is being cancelled; an unanswered outgoing packet still blocks the call. A
// script reply that arrives afterwards finds an empty stack and is refused.
int CWndScriptVApp::KseCancelSyncScript() {
    if (!GetKseWindowHandle() || IsExistSendPacket()) return 0;
    CKSsendPacket* send = CreateSendPacket();
    if (!send->Build(0, nullptr)) {
        DeleteSendPacket();
        return 0;
    }
    send->SetCode(PIMDE_SCRIPT_CANCEL);
    ResetStacks();
    // A dispatch that is running keeps its packet until it returns.
    DeleteRecvPacket();
    if (!send->Post(GetKseWindowHandle())) {
        DeleteSendPacket();
        return 0;
    }
    return 1;
}

void CWndScriptVApp::Kill() { CWndScriptV::Kill(); }

int CWndScriptVApp::Restart() { return CWndScriptV::Restart(); }

// ---------------------------------------------------------------------------
// Answers

win::LRESULT CWndScriptVApp::OnPimdeTerminate(win::WPARAM wParam, win::LPARAM lParam) {
    // This class keeps nothing that a reset would clear.
    return CWndScriptV::OnPimdeTerminate(wParam, lParam) ? 1 : 0;
}

int CWndScriptVApp::KseProcessPacket(CKSrecvPacket& packet) {
    // The base handler comes first, so OnKseRecPacket gets the packet in raw form. From this
    // class's handler only 2 counts as accepted; 0 and 1 both become 0, for which OnPimdeRequest
    // posts a NAK.
    CWndScriptV::KsePacketHandler(packet);
    return KsePacketHandler(packet) == 2 ? 1 : 0;
}

void CWndScriptVApp::FillScript(const CKSrecvPacket& packet, CKSscript& script) {
    for (int i = 0; i < packet.GetAttrCount(); ++i)
        script.GetAttr(static_cast<win::WORD>(i))
            .SetAttribute(packet.GetAttrType(i), packet.GetAttrName(i), packet.GetAttrValue(i),
                          packet.GetAttrLength(i));
}

// Reads the ids that belong to the kind and runs its callback. Returns 2 after a callback, or 0
// without one if an id cannot be read. The kind is already off the stack by then, so the request
// is over either way.
int CWndScriptVApp::AnswerPeerCommand(int kind, CKSrecvPacket& packet) {
    CKSpeerID peer;
    CKSpeerHandle handle;
    switch (kind) {
    case kRegisterPeer:
    case kUnregisterPeer:
    case kShutdownById:
        if (!packet.GetId(0, PIMDE_ID_PEER, peer)) return 0;
        if (kind == kRegisterPeer)
            OnKseRegisterPeerID(peer);
        else if (kind == kUnregisterPeer)
            OnKseUnRegisterPeerID(peer);
        else
            OnKseShutdownPeer(peer);
        return 2;
    case kOpenPeer:
        if (!packet.GetId(0, PIMDE_ID_PEER, peer) || !packet.GetId(1, PIMDE_ID_PEER_HANDLE, handle)) return 0;
        OnKseOpenPeer(peer, handle);
        return 2;
    case kClosePeer:
    case kShutdownByHandle:
        if (!packet.GetId(0, PIMDE_ID_PEER_HANDLE, handle)) return 0;
        if (kind == kClosePeer)
            OnKseClosePeer(handle);
        else
            OnKseShutdownPeer(handle);
        return 2;
    case kRemoteMachine: {
        CKSmachineID machine;
        if (!packet.GetId(0, PIMDE_ID_MACHINE, machine)) return 0;
        CString text;
        // The text is optional: without it the callback still gets the machine, with empty text.
        if (packet.GetAttrCount() > 0 && packet.GetAttrValue(0))
            text = CString(static_cast<const char*>(packet.GetAttrValue(0)), static_cast<int>(packet.GetAttrLength(0)));
        OnKseRemoteMachineID(machine, text);
        return 2;
    }
    default:
        return 0;
    }
}

// Returns 2 when a callback handled the packet, 1 when it is left to another layer, and 0
// otherwise.
int CWndScriptVApp::KsePacketHandler(CKSrecvPacket& packet) {
    switch (packet.GetCode()) {
    case PIMDE_NOREPLY_SCRIPT:
    case PIMDE_SYNC_SCRIPT:
    case PIMDE_ASYNC_SCRIPT:
    case PIMDE_SCRIPT_CANCEL:
        return 1;
    case PIMDE_ASYNC_ACK:
        TakeRequest();
        return 0;
    case PIMDE_SCRIPT_REPLY: {
        if (TakeRequest() != kSyncScript) return 0;
        // The number of attributes, not the overload used for the request, picks the callback:
        // exactly one gives raw data, none or several give a script.
        if (packet.GetAttrCount() == 1) {
            OnKseReplySyncScript(packet.GetAttrValue(0), packet.GetAttrLength(0));
        } else {
            CKSscript script(packet.GetAttrCount());
            FillScript(packet, script);
            OnKseReplySyncScript(script);
        }
        return 2;
    }
    case PIMDE_SCRIPT_NAK: {
        CKSerrorID error;
        // TakeRequest stands first, so the pending kind is removed even when the error id cannot
        // be read.
        if (TakeRequest() != kSyncScript || !packet.GetId(0, PIMDE_ID_ERROR, error)) return 0;
        OnKseNakSyncScript(error);
        return 2;
    }
    case PIMDE_COMMAND_DONE:
    case PIMDE_COMMAND_FAILED: {
        const int kind = TakeRequest();
        if (kind == 0) return 1;
        if (kind >= kFirstServerKind && kind <= kLastServerKind) {
            // Putting the kind back cannot overflow the stack, as TakeRequest has just freed its
            // slot.
            PushRequest(kind);  // the server layer answers these
            return 1;
        }
        // Kind 1, for example, belongs to script replies, so a command result for it is refused.
        if (kind < kRegisterPeer || kind > kRemoteMachine) return 0;
        if (packet.GetCode() == PIMDE_COMMAND_DONE) return AnswerPeerCommand(kind, packet);
        CKSerrorID error;
        if (!packet.GetId(0, PIMDE_ID_ERROR, error)) return 0;
        OnKseError(error);
        return 2;
    }
    case PIMDE_ENGINE_ERROR: {
        CKSerrorID error;
        if (!packet.GetId(0, PIMDE_ID_ERROR, error)) return 0;
        OnKseError(error);
        // Clears what is still pending; otherwise CanRequest would go on refusing until a reply
        // came.
        ResetStacks();
        return 2;
    }
    default:
        return 0;
    }
}
