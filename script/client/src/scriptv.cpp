/*
 * Runs the client's side of a message-based connection to a separate engine program, from finding
 * or launching it to exchanging packets. KseConnect posts an INITIATE, and only the engine's
 * answer in OnPimdeInitiate sets m_engine, which sending and receiving depend on. An outgoing
 * packet stays in m_send until its ACK or NAK arrives, and an incoming one sits in m_recv while
 * KseProcessPacket dispatches it. Kinds of requests still waiting for a reply go on a small stack,
 * against which answers are matched.
 */
#include "kordscr/scriptv.h"

#include <unistd.h>

#include <cstring>

#include "win/process.h"
#include "win/registry.h"
#include "win/time.h"

namespace {

constexpr win::DWORD kProfileMaxBytes = 512;
// KillKse sleeps at most 100 times 100 ms, about 10 seconds, and KseRestart at most 101 times,
// about 10.1 seconds.
constexpr int kCloseWaits = 100;
constexpr int kRestartWaits = 101;
constexpr win::DWORD kCloseWaitMs = 100;
// Has 1 in the high word, which marks a TERMINATE as an answer. OnPimdeTerminate replies only to
// 0, so an answer is not answered again.
constexpr win::LPARAM kTerminateAnswer = 0x10000;

win::WPARAM AsWParam(win::HWND hwnd) { return reinterpret_cast<win::WPARAM>(hwnd); }

win::HWND FindEngine() { return win::FindWindow(kordscr::kEngineClass, kordscr::kEngineTitle); }

CKSerrorID ConnectionError() {
    CString text;
    text.Format("%04X", static_cast<unsigned>(KSE_ERROR_CONNECTION));
    CKSerrorID error;
    error.AssignByString(text);
    return error;
}

}  // namespace

CWndScriptV::CWndScriptV() { m_commandLine = ReadProfile("KSEngine", "Path", kDefaultEnginePath); }

CWndScriptV::~CWndScriptV() {
    // Destroyed here, not by the base, so that OnDestroy still runs.
    if (Handle()) DestroyWindow();
    m_send.reset();
    m_recv.reset();
}

// Reads one value below the profile root. A missing key, a missing value and one longer than
// kProfileMaxBytes all give defaultValue, while a value that exists but is empty gives empty text.
CString CWndScriptV::ReadProfile(const char* key, const char* valueName, const char* defaultValue) {
    win::HKEY hkey = nullptr;
    const CString path = CString(kProfileRoot) + key;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, path, 0, win::KEY_READ, &hkey) != win::ERROR_SUCCESS)
        return defaultValue;
    char buffer[kProfileMaxBytes + 1] = {};
    win::DWORD size = kProfileMaxBytes;
    const win::LONG rc =
        win::RegQueryValueEx(hkey, valueName, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buffer), &size);
    win::RegCloseKey(hkey);
    if (rc != win::ERROR_SUCCESS) return defaultValue;
    // The text ends at its first zero or at the bytes read, whichever comes
    // first, whatever the type of the value.
    return CString(buffer, static_cast<int>(std::min<win::DWORD>(size, kProfileMaxBytes)));
}

// ---------------------------------------------------------------------------
// The engine program

int CWndScriptV::KseIsExecuted() { return FindEngine() ? 1 : 0; }

int CWndScriptV::StartEngine() { return win::WinExec(m_commandLine, win::SW_SHOWNORMAL) > 31 ? 1 : 0; }

// Returns 1 when an engine was launched or a running one reports a high enough version. A freshly
// launched engine is not asked for its version here.
int CWndScriptV::KseExecute() {
    const win::HWND engine = FindEngine();
    if (!engine) return StartEngine();
    // A hung engine must not hang its clients: the query has a time limit,
    // and no answer counts as too old.
    win::DWORD_PTR version = 0;
    if (!win::SendMessageTimeout(engine, kordscr::Messages().info, AsWParam(Handle()), 0, win::SMTO_NORMAL,
                                 m_infoTimeoutMs, &version))
        return 0;
    return static_cast<win::DWORD>(version) >= kordscr::kMinEngineVersion ? 1 : 0;
}

// Starts the handshake; a result of 1 does not yet mean connected. Without a window it only sets
// m_connectOnCreate, and OnCreate calls it again. Otherwise it posts INITIATE and remembers the
// target, so that OnPimdeInitiate can recognise the answer. If the engine was just launched and
// has no window yet, it returns 0 and the caller has to try again.
int CWndScriptV::KseConnect() {
    if (!KseExecute()) return 0;
    if (!Handle()) {
        m_connectOnCreate = true;
        return 1;
    }
    if (m_engine) return 1;
    const win::HWND engine = FindEngine();
    if (!engine) return 0;
    if (!win::PostMessage(engine, kordscr::Messages().initiate, AsWParam(Handle()), 0)) return 0;
    m_initiateTarget = engine;
    m_connectOnCreate = false;
    return 1;
}

// Drops the connection at once without waiting for the engine. An answer that arrives while
// m_engine is null fails FromEngine, so it does not lead to OnKseDisconnect.
void CWndScriptV::KseDisconnect() {
    if (m_engine) win::PostMessage(m_engine, kordscr::Messages().terminate, AsWParam(Handle()), 0);
    m_engine = nullptr;
    m_initiateTarget = nullptr;
}

int CWndScriptV::KseIsConnected() { return KseIsExecuted() && m_engine ? 1 : 0; }

// Sends the caller's bytes without recording a pending kind. Refused while an earlier packet is
// unanswered, because m_send holds just one.
int CWndScriptV::KseSendPacket(const void* packet, win::DWORD length) {
    if (!KseIsConnected() || m_send) return 0;
    CKSsendPacket* send = CreateSendPacket();
    if (!send->WriteRaw(packet, length) || !send->Post(m_engine)) {
        DeleteSendPacket();
        return 0;
    }
    return 1;
}

CKSmachineID CWndScriptV::GetRegisteredMachineID() {
    CString text = ReadProfile("KSEngine", "MyMachineID", kDefaultMachineID);
    CKSmachineID id;
    if (!id.AssignByString(text)) id.AssignByString(kDefaultMachineID);
    return id;
}

void CWndScriptV::KillKse() {
    const win::HWND engine = FindEngine();
    if (!engine) return;
    win::PostMessage(engine, win::WM_CLOSE, 0, 0);
    for (int i = 0; i < kCloseWaits && FindEngine(); ++i) win::Sleep(kCloseWaitMs);
}

void CWndScriptV::Kill() {
    KillKse();
    m_engine = nullptr;
    m_initiateTarget = nullptr;
    ResetStatus();
}

// Starts the new engine only after the old window has disappeared, since FindEngine could not tell
// the two apart. m_engine keeps its old value here; Restart clears it.
int CWndScriptV::KseRestart() {
    const win::HWND engine = FindEngine();
    if (!engine) return StartEngine();
    win::PostMessage(engine, win::WM_CLOSE, 0, 0);
    for (int i = 0; FindEngine(); ++i) {
        if (i == kRestartWaits) return 0;
        win::Sleep(kCloseWaitMs);
    }
    if (!StartEngine()) return 0;
    ResetStatus();
    return 1;
}

int CWndScriptV::Restart() {
    if (!KseRestart()) return 0;
    m_engine = nullptr;
    m_initiateTarget = nullptr;
    ResetStatus();
    return 1;
}

void CWndScriptV::ResetStatus() {
    ResetStacks();
    DeleteSendPacket();
    DeleteRecvPacket();
}

// ---------------------------------------------------------------------------
// Packets and stacks

CKSsendPacket* CWndScriptV::CreateSendPacket() {
    m_send = std::make_unique<CKSsendPacket>(Handle());
    return m_send.get();
}

CKSrecvPacket* CWndScriptV::CreateRecvPacket() {
    m_recv = std::make_shared<CKSrecvPacket>(Handle());
    return m_recv.get();
}

void CWndScriptV::DeleteSendPacket() { m_send.reset(); }
void CWndScriptV::DeleteRecvPacket() { m_recv.reset(); }

// Both stacks grow downwards: an index of kStackSize means empty and 0 means full, so the first
// push writes slot kStackSize - 1. TakeRequest and LookRequest return 0 for an empty stack, so 0
// cannot serve as a kind.
bool CWndScriptV::PushRequest(int kind) {
    if (m_requestIndex == 0) return false;
    m_requests[--m_requestIndex] = kind;
    return true;
}

int CWndScriptV::TakeRequest() { return m_requestIndex == kStackSize ? 0 : m_requests[m_requestIndex++]; }

int CWndScriptV::LookRequest() const { return m_requestIndex == kStackSize ? 0 : m_requests[m_requestIndex]; }

bool CWndScriptV::PushString(const CString& text) {
    if (m_stringIndex == 0) return false;
    m_strings[--m_stringIndex] = text;
    return true;
}

CString CWndScriptV::TakeString() {
    if (m_stringIndex == kStackSize) return CString();
    CString text = m_strings[m_stringIndex];
    m_strings[m_stringIndex++].Empty();
    return text;
}

void CWndScriptV::ResetStacks() {
    m_requestIndex = kStackSize;
    while (m_stringIndex < kStackSize) m_strings[m_stringIndex++].Empty();
}

bool CWndScriptV::CanRequest() { return KseIsConnected() && !m_send && LookRequest() == 0; }

// Posts one packet and returns 1 if it went out. Build gets all attribute lengths up front, then
// ids and values are filled in. A nonzero pendingKind is stacked for matching the reply. A failed
// call leaves neither its packet nor its pending kind behind.
int CWndScriptV::PostPacket(win::WORD code, const OutId* ids, int idCount, const OutAttr* attrs, int attrCount,
                            win::BYTE flag, int pendingKind) {
    if (attrCount < 0 || attrCount > kordscr::kMaxAttributes || !m_engine) return 0;
    win::DWORD lengths[kordscr::kMaxAttributes] = {};
    for (int i = 0; i < attrCount; ++i) lengths[i] = attrs[i].value ? attrs[i].length : 0;
    CKSsendPacket* send = CreateSendPacket();
    if (!send->Build(attrCount, lengths)) {
        DeleteSendPacket();
        return 0;
    }
    // Pushed before the post, so a full stack stops the request before anything goes out.
    if (pendingKind && !PushRequest(pendingKind)) {
        DeleteSendPacket();
        return 0;
    }
    win::WORD kinds = 0;
    for (int i = 0; i < idCount; ++i) {
        // Packs one 4-bit kind per slot, slot 0 highest: kind 3 in slot 0 shifts by 12 and kind 5
        // in slot 1 by 8, giving 0x3500. Slots must therefore be 0 to 3.
        kinds = static_cast<win::WORD>(kinds | (ids[i].kind & 0xF) << (4 * (3 - ids[i].slot)));
        if (ids[i].id)
            send->SetId(ids[i].slot, ids[i].kind, *ids[i].id);
        else
            send->SetErrorSlot(ids[i].slot, ids[i].error);
    }
    send->SetCode(code);
    send->SetIdKinds(kinds);
    for (int i = 0; i < attrCount; ++i) send->SetAttribute(i, attrs[i].name, attrs[i].type, attrs[i].value);
    send->SetRequestFlag(flag);
    if (!send->Post(m_engine)) {
        // The engine window is gone: nothing went out, nothing is pending.
        if (pendingKind) TakeRequest();
        DeleteSendPacket();
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Messages

bool CWndScriptV::FromEngine(win::WPARAM wParam) const {
    // The message counts only if wParam names the connected window and the process owning that
    // window sent it. A window that no longer exists yields 0 and is rejected too.
    if (!m_engine || reinterpret_cast<win::HWND>(wParam) != m_engine) return false;
    win::DWORD owner = 0;
    return win::GetWindowThreadProcessId(m_engine, &owner) != 0 && owner == plat::MessageSenderProcessId();
}

void CWndScriptV::PostToEngine(win::UINT msg, win::LPARAM lParam) {
    if (m_engine) win::PostMessage(m_engine, msg, AsWParam(Handle()), lParam);
}

win::LRESULT CWndScriptV::WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    const kordscr::MessageNumbers& m = kordscr::Messages();
    if (msg == win::WM_CREATE) return OnCreate();
    if (msg == win::WM_DESTROY) {
        OnDestroy();
        return 0;
    }
    if (msg == m.initiate) return OnPimdeInitiate(wParam, lParam);
    if (msg == m.ack) return OnPimdeAck(wParam, lParam);
    if (msg == m.nak) return OnPimdeNak(wParam, lParam);
    if (msg == m.request) return OnPimdeRequest(wParam, lParam);
    if (msg == m.terminate) return OnPimdeTerminate(wParam, lParam);
    if (msg == m.notify) return OnPimdeNotify(wParam, lParam);
    return plat::WindowObject::WindowProc(msg, wParam, lParam);
}

// Returns 0 even if KseConnect fails, because a WM_CREATE result of -1 would abort the window's
// creation.
int CWndScriptV::OnCreate() {
    if (m_connectOnCreate) KseConnect();
    return 0;
}

void CWndScriptV::OnDestroy() {
    if (m_engine) KseDisconnect();
}

win::LRESULT CWndScriptV::OnPimdeInitiate(win::WPARAM wParam, win::LPARAM lParam) {
    // Taken only as the answer to this window's own INITIATE, or from the
    // engine it is connected to, and only from that window's own process.
    const win::HWND sender = reinterpret_cast<win::HWND>(wParam);
    const bool expected = (m_initiateTarget && sender == m_initiateTarget) || (m_engine && sender == m_engine);
    win::DWORD owner = 0;
    if (!expected || !win::GetWindowThreadProcessId(sender, &owner) || owner != plat::MessageSenderProcessId())
        return 1;
    // An answer of 0 is ignored and the wait goes on, 1 connects, 2 drops the connection and
    // reports an error, and other values report the error but keep m_engine.
    const win::WORD answer = kordscr::HighWord(lParam);
    if (answer == 0) return 1;
    m_initiateTarget = nullptr;
    if (answer == 1) {
        m_engine = sender;
        OnKseConnect();
    } else {
        if (answer == 2) m_engine = nullptr;
        OnKseError(ConnectionError());
    }
    return 1;
}

win::LRESULT CWndScriptV::OnPimdeAck(win::WPARAM wParam, win::LPARAM lParam) {
    if (!FromEngine(wParam) || !m_send || lParam != m_send->HScript()) return 0;
    // Freed before the callback, so that OnKseAckPacket can already send the next packet.
    DeleteSendPacket();
    OnKseAckPacket();
    return 1;
}

win::LRESULT CWndScriptV::OnPimdeNak(win::WPARAM wParam, win::LPARAM lParam) {
    if (!FromEngine(wParam) || !m_send || lParam != m_send->HScript()) return 0;
    DeleteSendPacket();
    OnKseNakPacket();
    return 1;
}

std::shared_ptr<CKSrecvPacket> CWndScriptV::ReceivePacket(win::WPARAM wParam, win::LPARAM lParam) {
    // Takes one packet at a time. If m_recv is still set, for instance because a callback runs its
    // own message loop, the new packet gets a NAK and is not read.
    if (!FromEngine(wParam)) return nullptr;
    if (m_recv) {
        PostToEngine(kordscr::Messages().nak, 0);
        return nullptr;
    }
    CreateRecvPacket();
    std::shared_ptr<CKSrecvPacket> packet = m_recv;
    if (!packet->Read(lParam)) {
        PostToEngine(kordscr::Messages().nak, 0);
        DeleteRecvPacket();
        return nullptr;
    }
    return packet;
}

void CWndScriptV::FinishPacket(const std::shared_ptr<CKSrecvPacket>& packet) {
    // A callback may have reset m_recv and a newer packet taken its place, so only the packet this
    // dispatch began with is removed.
    if (m_recv == packet) DeleteRecvPacket();
}

win::LRESULT CWndScriptV::OnPimdeRequest(win::WPARAM wParam, win::LPARAM lParam) {
    std::shared_ptr<CKSrecvPacket> packet = ReceivePacket(wParam, lParam);
    if (!packet) return 0;
    // Copied because a callback can clear m_engine, and the NAK below still needs its target.
    const win::HWND engine = m_engine;
    packet->PostAck(engine);
    // The local reference keeps the packet alive while its callbacks run,
    // also when one of them cancels, kills or restarts.
    const int accepted = KseProcessPacket(*packet);
    if (!accepted) packet->PostNak(engine);
    FinishPacket(packet);
    return accepted ? 1 : 0;
}

win::LRESULT CWndScriptV::OnPimdeTerminate(win::WPARAM wParam, win::LPARAM lParam) {
    if (!FromEngine(wParam)) return 0;
    const win::WORD how = kordscr::HighWord(lParam);
    // Must come before m_engine is cleared, as PostToEngine sends nothing without it.
    if (how == 0) PostToEngine(kordscr::Messages().terminate, kTerminateAnswer);
    if (how == 0 || how == 1) {
        m_engine = nullptr;
        m_initiateTarget = nullptr;
        ResetStatus();
        OnKseDisconnect();
    }
    return 1;
}

win::LRESULT CWndScriptV::OnPimdeNotify(win::WPARAM wParam, win::LPARAM lParam) {
    if (!FromEngine(wParam)) return 0;
    CKSpeerID peer;
    // The low word holds the peer and the high word the event, so 0x00010004 reports that peer 4
    // closed.
    peer.AssignByWord(static_cast<win::WORD>(lParam & 0xFFFF));
    const win::WORD how = kordscr::HighWord(lParam);
    if (how == 0)
        OnKseNotifyOpen(peer);
    else if (how == 1)
        OnKseNotifyClose(peer);
    return 1;
}

// ---------------------------------------------------------------------------
// Handler chain

int CWndScriptV::KsePacketHandler(CKSrecvPacket& packet) {
    OnKseRecPacket(packet.GetPacket(), packet.GetTotalLength());
    return 1;
}

int CWndScriptV::KseProcessPacket(CKSrecvPacket& packet) { return KsePacketHandler(packet) != 0 ? 1 : 0; }
