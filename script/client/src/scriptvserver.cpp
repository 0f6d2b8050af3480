/*
 * Sends server commands and script answers to the engine, keeps a local list of the servers
 * registered through it, and turns incoming packets into OnKse callbacks. A command leaves its
 * kind pending, and register and unregister also push their texts; the done or failed packet takes
 * them back to choose the callback and update the list. Pushed and taken texts must therefore
 * balance, or a later answer would be paired with the wrong data. Incoming packets pass through
 * the base handlers before they reach the server's own.
 */
#include "kordscr/scriptvserver.h"

#include <cstring>

namespace {

// Pending kinds of the server.
enum : int {
    kRegisterServer = 11,
    kUnregisterServer = 12,
    kListenPeer = 13,
    kUnlistenPeer = 14,
    kFirstPassword = 15,  // PIMDE_REGISTER_PASSWORD; the others follow in code order
    kLastPassword = 25,
};

win::DWORD TextLength(const char* text) { return text ? static_cast<win::DWORD>(std::strlen(text)) : 0; }

}  // namespace

int CWndScriptVServerApp::GetServerID(int index, CKSserverID& id) const {
    if (index < 0 || index >= m_ids.GetSize()) return 0;
    return id.AssignByString(m_ids[index]);
}

// Matches on the text form of the id, which is how the list stores it. name and description are
// written only on a match, so the caller must check for 1 before using them.
int CWndScriptVServerApp::GetServerInfo(CKSserverID id, CString& name, CString& description) const {
    const CString text = id.GetString();
    for (int i = 0; i < m_ids.GetSize(); ++i) {
        if (m_ids[i] == text) {
            name = m_names[i];
            description = m_descriptions[i];
            return 1;
        }
    }
    return 0;
}

// The three arrays are parallel: index i in each describes one server, so they must grow, shrink
// and clear together. Duplicates are not checked; lookup and removal act on the first match.
void CWndScriptVServerApp::AddServerID(const CString& id, const CString& name, const CString& description) {
    m_ids.Add(id);
    m_names.Add(name);
    m_descriptions.Add(description);
}

void CWndScriptVServerApp::DelServerID(const CString& id) {
    for (int i = 0; i < m_ids.GetSize(); ++i) {
        if (m_ids[i] == id) {
            m_ids.RemoveAt(i);
            m_names.RemoveAt(i);
            m_descriptions.RemoveAt(i);
            return;
        }
    }
}

void CWndScriptVServerApp::ResetOwnServers() {
    m_ids.RemoveAll();
    m_names.RemoveAll();
    m_descriptions.RemoveAll();
}

// ---------------------------------------------------------------------------
// Requests

int CWndScriptVServerApp::RegisterServer(const char* name, const char* description) {
    if (!name || !*name || !CanRequest()) return 0;
    const OutAttr attrs[] = {{"PKSE", CKSattrlist::kText, name, TextLength(name)},
                             {"PKSE", CKSattrlist::kText, description, TextLength(description)}};
    // A null description is left out by sending one attribute instead of two. The texts are pushed
    // only after a successful post, so a failed call leaves nothing behind.
    if (!PostPacket(PIMDE_REGISTER_SERVER, nullptr, 0, attrs, description ? 2 : 1, 0, kRegisterServer)) return 0;
    PushString(name);
    // An empty text replaces a null description because the answer takes two strings back.
    // RegisterServer("Echo", nullptr) sends one attribute but pushes "Echo" and "".
    PushString(description ? description : "");
    return 1;
}

int CWndScriptVServerApp::UnRegisterServer(CKSserverID server) {
    // Only the engine window must be known: the engine may be gone already.
    if (!GetKseWindowHandle() || IsExistSendPacket() || LookRequest() != 0) return 0;
    const OutId ids[] = {{0, PIMDE_ID_SERVER, &server, 0}};
    if (!PostPacket(PIMDE_UNREGISTER_SERVER, ids, 1, nullptr, 0, 0, kUnregisterServer)) return 0;
    // The done packet is not read for an id, so the text kept here decides which list entry is
    // deleted.
    PushString(server.GetString());
    return 1;
}

int CWndScriptVServerApp::KseListenPeer(CKSpeerID peer) {
    return SendIdCommand(PIMDE_LISTEN_PEER, PIMDE_ID_PEER, peer, kListenPeer);
}

int CWndScriptVServerApp::KseUnListenPeer(CKSpeerID peer) {
    return SendIdCommand(PIMDE_UNLISTEN_PEER, PIMDE_ID_PEER, peer, kUnlistenPeer);
}

// The number of texts sent depends on c: null sends two, while an empty string still sends a third
// one of length 0.
int CWndScriptVServerApp::PasswordCommand(win::WORD code, int kind, const char* a, const char* b, const char* c) {
    if (!CanRequest()) return 0;
    const OutAttr attrs[] = {{"PKSE", CKSattrlist::kText, a, TextLength(a)},
                             {"PKSE", CKSattrlist::kText, b, TextLength(b)},
                             {"PKSE", CKSattrlist::kText, c, TextLength(c)}};
    return PostPacket(code, nullptr, 0, attrs, c ? 3 : 2, 0, kind);
}

// The kind keeps the code's distance from PIMDE_REGISTER_PASSWORD: that code gives 15, and one ten
// higher gives 25, the last kind. AnswerServerCommand reverses the sum, so a code outside this
// span would not find its callback.
#define KORDSCR_PASSWORD2(Name, Code) \
    int CWndScriptVServerApp::Name(const char* a, const char* b) { \
        return PasswordCommand(Code, kFirstPassword + (Code - PIMDE_REGISTER_PASSWORD), a, b, nullptr); \
    }
// A null c becomes "", because PasswordCommand takes null for the two-text form and would leave
// the attribute out.
#define KORDSCR_PASSWORD3(Name, Code) \
    int CWndScriptVServerApp::Name(const char* a, const char* b, const char* c) { \
        return PasswordCommand(Code, kFirstPassword + (Code - PIMDE_REGISTER_PASSWORD), a, b, c ? c : ""); \
    }
KORDSCR_PASSWORD2(KseRegisterPassword, PIMDE_REGISTER_PASSWORD)
KORDSCR_PASSWORD3(KseModifyPassword, PIMDE_MODIFY_PASSWORD)
KORDSCR_PASSWORD2(KseUnRegisterPassword, PIMDE_UNREGISTER_PASSWORD)
KORDSCR_PASSWORD2(KseRegisterLocalPassword, PIMDE_REGISTER_LOCAL_PASSWORD)
KORDSCR_PASSWORD3(KseModifyLocalPassword, PIMDE_MODIFY_LOCAL_PASSWORD)
KORDSCR_PASSWORD2(KseUnRegisterLocalPassword, PIMDE_UNREGISTER_LOCAL_PASSWORD)
KORDSCR_PASSWORD2(KseRegisterRemotePassword, PIMDE_REGISTER_REMOTE_PASSWORD)
KORDSCR_PASSWORD3(KseModifyRemotePassword, PIMDE_MODIFY_REMOTE_PASSWORD)
KORDSCR_PASSWORD2(KseUnRegisterRemotePassword, PIMDE_UNREGISTER_REMOTE_PASSWORD)
KORDSCR_PASSWORD2(KseLockLocalPassword, PIMDE_LOCK_LOCAL_PASSWORD)
KORDSCR_PASSWORD2(KseUnLockLocalPassword, PIMDE_UNLOCK_LOCAL_PASSWORD)
#undef KORDSCR_PASSWORD2
#undef KORDSCR_PASSWORD3

int CWndScriptVServerApp::KseReplySyncScript(const void* data, win::DWORD length) {
    if (!CanRequest()) return 0;
    const OutAttr body{"RPL0", CKSattrlist::kBytes, data, length};
    return PostPacket(PIMDE_SCRIPT_REPLY, nullptr, 0, &body, 1, 0, 0);
}

int CWndScriptVServerApp::KseReplySyncScript(CKSscript& script) {
    OutAttr attrs[kordscr::kMaxAttributes];
    int count = 0;
    if (!ScriptAttributes(script, attrs, &count) || !CanRequest()) return 0;
    return PostPacket(PIMDE_SCRIPT_REPLY, nullptr, 0, attrs, count, 0, 0);
}

int CWndScriptVServerApp::KseNakSyncScript(win::WORD error) {
    if (!CanRequest()) return 0;
    const OutId ids[] = {{0, PIMDE_ID_ERROR, nullptr, error}};
    return PostPacket(PIMDE_SCRIPT_NAK, ids, 1, nullptr, 0, 0, 0);
}

int CWndScriptVServerApp::KseNakAsyncScript(win::WORD error) { return KseNakSyncScript(error); }

// Posts the ACK that OnPimdeRequest held back and only then deletes the packet, since the ACK is
// posted through it. With nothing held it posts nothing and still returns 1, so a second call does
// not acknowledge twice.
int CWndScriptVServerApp::KseAckSyncCancel() {
    if (CancelAckMode() == 1 && m_cancelHeld && RecvPacket()) {
        RecvPacket()->PostAck(GetKseWindowHandle());
        DeleteRecvPacket();
    }
    m_cancelHeld = false;
    return 1;
}

void CWndScriptVServerApp::Kill() {
    CWndScriptVApp::Kill();
    ResetOwnServers();
}

int CWndScriptVServerApp::Restart() {
    // A failed restart keeps the list; only a successful one makes the registered ids void.
    // OnPimdeTerminate follows the same rule when the base class returns 0.
    if (!CWndScriptVApp::Restart()) return 0;
    ResetOwnServers();
    return 1;
}

// ---------------------------------------------------------------------------
// Requests from the engine and answers

void CWndScriptVServerApp::OnKseRequestSyncScript(CKSserverID, CKSpeerHandle, CKSscript&) {
    KseNakSyncScript(KSE_ERROR_NOT_HANDLED);
}

void CWndScriptVServerApp::OnKseRequestSyncScript(CKSserverID, CKSpeerHandle, const void*, win::DWORD) {
    KseNakSyncScript(KSE_ERROR_NOT_HANDLED);
}

void CWndScriptVServerApp::OnKseRequestAsyncScript(CKScommandID, CKSserverID, CKSpeerHandle, const void*,
                                                   win::DWORD) {
    KseNakAsyncScript(KSE_ERROR_NOT_HANDLED);
}

// The requester expects no reply here, so unlike the other defaults this one sends no NAK.
void CWndScriptVServerApp::OnKseRequestNoreplyScript(CKSserverID, CKSpeerHandle, const void*, win::DWORD) {}

win::LRESULT CWndScriptVServerApp::OnPimdeTerminate(win::WPARAM wParam, win::LPARAM lParam) {
    if (!CWndScriptVApp::OnPimdeTerminate(wParam, lParam)) return 0;
    ResetOwnServers();
    return 1;
}

win::LRESULT CWndScriptVServerApp::OnPimdeRequest(win::WPARAM wParam, win::LPARAM lParam) {
    // This shared_ptr keeps the packet alive while callbacks run, even if one of them calls
    // KseAckSyncCancel and the window lets go of it.
    std::shared_ptr<CKSrecvPacket> packet = ReceivePacket(wParam, lParam);
    if (!packet) return 0;
    const win::HWND engine = GetKseWindowHandle();
    // In explicit mode a cancel is acknowledged only by KseAckSyncCancel.
    m_cancelHeld = CancelAckMode() == 1 && packet->GetCode() == PIMDE_SCRIPT_CANCEL;
    // The ACK goes out before processing, so it precedes a reply or NAK posted by a callback.
    if (!m_cancelHeld) packet->PostAck(engine);
    const int accepted = KseProcessPacket(*packet);
    // False when a callback has already acknowledged the cancel through KseAckSyncCancel; a second
    // ACK must not follow then.
    const bool stillHeld = RecvPacket() == packet.get();
    if (accepted && m_cancelHeld && stillHeld) return 1;  // kept until KseAckSyncCancel
    // A refused packet gets no NAK here; a cancel held back gets its ACK.
    if (m_cancelHeld && stillHeld) packet->PostAck(engine);
    m_cancelHeld = false;
    FinishPacket(packet);
    return accepted ? 1 : 0;
}

// The first handler's result is ignored. From the second, 2 means handled, 1 means not its packet,
// so the server's handler gets a turn, and 0 means refused. After the last handler there is no one
// left to ask, so 1 counts as refused too.
int CWndScriptVServerApp::KseProcessPacket(CKSrecvPacket& packet) {
    CWndScriptV::KsePacketHandler(packet);
    const int requester = CWndScriptVApp::KsePacketHandler(packet);
    if (requester != 1) return requester == 2 ? 1 : 0;
    return KsePacketHandler(packet) == 2 ? 1 : 0;
}

// Discards as many texts as the command pushed, two for register and one for unregister, so that
// the next command does not pick up leftovers.
void CWndScriptVServerApp::DropPendingTexts(int kind) {
    if (kind == kRegisterServer) {
        TakeString();
        TakeString();
    } else if (kind == kUnregisterServer) {
        TakeString();
    }
}

int CWndScriptVServerApp::AnswerServerCommand(int kind, CKSrecvPacket& packet) {
    CKSpeerID peer;
    switch (kind) {
    case kRegisterServer: {
        CKSserverID server;
        if (!packet.GetId(0, PIMDE_ID_SERVER, server)) {
            DropPendingTexts(kind);
            return 0;
        }
        // Texts come back in reverse order: RegisterServer pushed the name first, so the
        // description is taken first.
        const CString description = TakeString();
        const CString name = TakeString();
        // Listed before the callback, so GetServerInfo already finds the new server inside it.
        AddServerID(server.GetString(), name, description);
        OnKseRegisterServer(server);
        return 2;
    }
    case kUnregisterServer: {
        const CString text = TakeString();
        CKSserverID server;
        server.AssignByString(text);
        // The callback runs before the entry is deleted, so it can still look up the name and
        // description.
        OnKseUnRegisterServer(server);
        DelServerID(text);
        return 2;
    }
    case kListenPeer: {
        CKSgenericID status;
        if (!packet.GetId(0, PIMDE_ID_PEER, peer) || !packet.GetId(1, PIMDE_ID_GENERIC, status)) return 0;
        OnKseListenPeer(peer, status.GetWord());
        return 2;
    }
    case kUnlistenPeer:
        if (!packet.GetId(0, PIMDE_ID_PEER, peer)) return 0;
        OnKseUnListenPeer(peer);
        return 2;
    default:
        break;
    }
    // Undoes the sum made in the password macros: kind 15 gives 15 - 15 + PIMDE_REGISTER_PASSWORD,
    // the first code. Kinds 11 to 14 have already returned above.
    switch (kind - kFirstPassword + PIMDE_REGISTER_PASSWORD) {
    case PIMDE_REGISTER_PASSWORD: OnKseRegisterPassword(); break;
    case PIMDE_MODIFY_PASSWORD: OnKseModifyPassword(); break;
    case PIMDE_UNREGISTER_PASSWORD: OnKseUnRegisterPassword(); break;
    case PIMDE_REGISTER_LOCAL_PASSWORD: OnKseRegisterLocalPassword(); break;
    case PIMDE_MODIFY_LOCAL_PASSWORD: OnKseModifyLocalPassword(); break;
    case PIMDE_UNREGISTER_LOCAL_PASSWORD: OnKseUnRegisterLocalPassword(); break;
    case PIMDE_REGISTER_REMOTE_PASSWORD: OnKseRegisterRemotePassword(); break;
    case PIMDE_MODIFY_REMOTE_PASSWORD: OnKseModifyRemotePassword(); break;
    case PIMDE_UNREGISTER_REMOTE_PASSWORD: OnKseUnRegisterRemotePassword(); break;
    case PIMDE_LOCK_LOCAL_PASSWORD: OnKseLockLocalPassword(); break;
    case PIMDE_UNLOCK_LOCAL_PASSWORD: OnKseUnLockLocalPassword(); break;
    default: return 0;
    }
    return 2;
}

int CWndScriptVServerApp::KsePacketHandler(CKSrecvPacket& packet) {
    CKSserverID server;
    CKSpeerHandle handle;
    switch (packet.GetCode()) {
    case PIMDE_NOREPLY_SCRIPT:
        if (!packet.GetId(0, PIMDE_ID_SERVER, server) || !packet.GetId(1, PIMDE_ID_PEER_HANDLE, handle)) return 0;
        OnKseRequestNoreplyScript(server, handle, packet.GetAttrValue(0), packet.GetAttrLength(0));
        return 2;
    case PIMDE_SYNC_SCRIPT:
        if (!packet.GetId(0, PIMDE_ID_SERVER, server) || !packet.GetId(1, PIMDE_ID_PEER_HANDLE, handle)) return 0;
        // A single attribute is delivered as raw bytes, none or several as a script object. That
        // object is a local, so an override must not keep a reference to it after returning.
        if (packet.GetAttrCount() == 1) {
            OnKseRequestSyncScript(server, handle, packet.GetAttrValue(0), packet.GetAttrLength(0));
        } else {
            CKSscript script(packet.GetAttrCount());
            FillScript(packet, script);
            OnKseRequestSyncScript(server, handle, script);
        }
        return 2;
    case PIMDE_ASYNC_SCRIPT: {
        CKScommandID command;
        if (!packet.GetId(0, PIMDE_ID_COMMAND, command) || !packet.GetId(1, PIMDE_ID_SERVER, server) ||
            !packet.GetId(2, PIMDE_ID_PEER_HANDLE, handle))
            return 0;
        OnKseRequestAsyncScript(command, server, handle, packet.GetAttrValue(0), packet.GetAttrLength(0));
        return 2;
    }
    case PIMDE_SCRIPT_CANCEL: {
        // A cancel without an id means the sync request, one with a command id means that async
        // request, and another kind of id is refused.
        const int kind = packet.GetIdKind(0);
        if (kind == PIMDE_ID_NONE) {
            OnKseCancelSyncScript();
            return 2;
        }
        CKScommandID command;
        if (!packet.GetId(0, PIMDE_ID_COMMAND, command)) return 0;
        OnKseCancelAsyncScript(command);
        return 2;
    }
    case PIMDE_COMMAND_DONE:
    case PIMDE_COMMAND_FAILED: {
        const int kind = TakeRequest();
        if (kind == 0) return 1;
        if (kind < kRegisterServer || kind > kLastPassword) return 0;
        if (packet.GetCode() == PIMDE_COMMAND_DONE) return AnswerServerCommand(kind, packet);
        // Done before the error id is read, so the texts are dropped even if the packet carries
        // none and is refused.
        DropPendingTexts(kind);
        CKSerrorID error;
        if (!packet.GetId(0, PIMDE_ID_ERROR, error)) return 0;
        OnKseError(error);
        return 2;
    }
    default:
        return 0;
    }
}
