/*
 * Registers this program with the communication engine as a server and answers the handheld's
 * requests. Most steps follow one pattern: PrepareRequest clears the way, a library call sends the
 * request, and WaitForAnswer dispatches messages until a callback signals m_answer or the time is
 * up. Callbacks record the outcome in m_flags, m_status and the stored ids before they signal, and
 * later steps decide by these. StartServer launches, connects, registers and listens in that
 * order; StopServer takes the registrations back in reverse and then disconnects.
 */
#include "autodetect/server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat/secrets.h"
#include "plat/ui.h"
#include "qstdask/regutil.h"
#include "win/debug.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handle.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/time.h"
#include "win/window.h"

namespace {

constexpr const char* kCmaKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\CMA";
constexpr const char* kPasswordKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\DORWSSAP";
constexpr const char* kPdaKey = "SOFTWARE\\Quen Software\\Pelk\\3.0\\PDA";
constexpr int kSettingLength = 260;

constexpr const char* kWindowClass = "qsDaskADScriptV";
// CS_GLOBALCLASS; class styles are kept without effect.
constexpr win::UINT kGlobalClass = 0x4000;

// The link settings in the order the peer registration takes them.
struct LinkSetting {
    const char* name;
    const char* fallback;
};
// The position matters: ReadLinkSettings fills m_link in this order, and RegisterLinkPeer passes
// entries 0 to 5 as the six arguments of its call. The first text is also the name of the registry
// value; the second stands when no stored value replaces it.
constexpr LinkSetting kLinkSettings[6] = {
    {"name", "IrDA"}, {"time", "always"}, {"medium", "IRCOM"}, {"dev", "COM4"}, {"addr", ""}, {"params", ""},
};

template <class ID>
ID MakeId(const CString& text) {
    ID id;
    id.AssignByString(text);
    return id;
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Handles one waiting message of this thread, if there is one.
void DispatchWaiting() {
    win::MSG msg;
    // Takes one message at most, so that the waiting loops can look at the answer and the clock
    // between two messages.
    if (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
}

}  // namespace

// The first FALSE makes the event reset itself, so one signal ends one wait; the second starts it
// unsignalled.
CAutoDetectServer::CAutoDetectServer() { m_answer = win::CreateEvent(nullptr, win::FALSE, win::FALSE, nullptr); }

CAutoDetectServer::~CAutoDetectServer() {
    // The window goes before the event, so that no message it handles can signal a closed handle.
    DestroyWindow();
    if (m_answer) win::CloseHandle(m_answer);
}

bool CAutoDetectServer::CreateServerWindow() {
    if (RegisterObjectClass(kWindowClass, win::CS_VREDRAW | win::CS_HREDRAW | kGlobalClass) &&
        Create(kWindowClass, "ScriptV", win::WS_POPUP | win::WS_BORDER, nullptr, 0, 1, 1, 4, 4))
        return true;
    win::MessageBox(nullptr, "Unable to create Window", "Kelmsys Dask Proxy", win::MB_ICONERROR);
    return false;
}

// ---------------------------------------------------------------------------
// Waiting for the engine's answers.

void CAutoDetectServer::Signal() { win::SetEvent(m_answer); }

// Has to run before the library call: clearing the event afterwards could wipe out the answer. The
// tick difference is unsigned and so survives the counter's wrap: from 0xFFFFFFF0 to 0x10 is 32
// ms.
void CAutoDetectServer::PrepareRequest() {
    // The library sends one packet at a time and refuses the next until the
    // engine has acknowledged the last. That one may be a reply to the
    // handheld, whose acknowledgement can still be on its way when the next
    // request comes: it is awaited, within the wait time.
    const win::DWORD start = win::GetTickCount();
    while (IsExistSendPacket() && KseIsConnected() && win::GetTickCount() - start < m_waitTime) {
        DispatchWaiting();
        if (IsExistSendPacket()) win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 20, win::QS_ALLINPUT);
    }
    // Drops a leftover signal that would end the next wait at once. A recorded error keeps its
    // signal, so the next WaitForAnswer reports it as a failure.
    if (m_status != kStatusError) win::ResetEvent(m_answer);
}

win::DWORD CAutoDetectServer::PumpUntilSignalled(win::DWORD limitMs) {
    const win::DWORD start = win::GetTickCount();
    for (;;) {
        DispatchWaiting();
        if (win::WaitForSingleObject(m_answer, 0) == win::WAIT_OBJECT_0) return 0;
        const win::DWORD elapsed = win::GetTickCount() - start;
        // Tested before the subtraction below, which would otherwise wrap to a huge wait. With a
        // limit of 5000 and 1200 gone, 3800 remain.
        if (elapsed >= limitMs) return KSEERR_TIMEOUT;
        // Sleep until a message, the answer or the end of the wait.
        if (win::MsgWaitForMultipleObjects(1, &m_answer, win::FALSE, limitMs - elapsed, win::QS_ALLINPUT) ==
            win::WAIT_OBJECT_0)
            return 0;
    }
}

// A limit of 0 means the usual wait time, and an expected mask of 0 accepts whatever answer is not
// an error. An answer of another kind also ends the wait; if the expected flag is still missing
// then, the result is false.
bool CAutoDetectServer::WaitForAnswer(win::DWORD expected, win::DWORD limitMs) {
    if (PumpUntilSignalled(limitMs ? limitMs : m_waitTime) == KSEERR_TIMEOUT) {
        m_lastErrorNumber = KSEERR_TIMEOUT;
        return false;
    }
    if (m_status == kStatusError) {
        // The error is used up here; left standing, it would fail the next request too.
        m_status = kStatusAnswered;
        return false;
    }
    return (m_flags & expected) == expected;
}

bool CAutoDetectServer::WaitForEngineWindow() {
    // The timer may be refused or still running; the tick count bounds the
    // wait whatever it says.
    m_engineTimer.Start(m_waitTime);
    const win::DWORD start = win::GetTickCount();
    bool found = false;
    while (!m_engineTimer.IsExpired() && win::GetTickCount() - start < m_waitTime) {
        DispatchWaiting();
        if (KseIsExecuted()) {
            found = true;
            break;
        }
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 20, win::QS_ALLINPUT);
    }
    m_engineTimer.Stop();
    return found;
}

// ---------------------------------------------------------------------------
// Start.

win::DWORD CAutoDetectServer::LaunchEngine() {
    // A running engine that refuses KseExecute is ended and gets half a second before the next
    // try; a refusal there returns the version error. With no engine running, success is judged by
    // KseIsExecuted within the wait time, not by the call's result.
    if (KseIsExecuted()) {
        if (!KseExecute()) {
            Kill();
            win::Sleep(500);
        }
        if (!KseExecute()) return KSEERR_ENGINE_VERSION;
    } else {
        KseExecute();
        if (!WaitForEngineWindow()) return KSEERR_START_TIMEOUT;
    }
    // Registrations of an earlier session no longer count, so the following steps request
    // everything again.
    m_flags = 0;
    return 0;
}

void CAutoDetectServer::ReadLinkSettings() {
    for (int i = 0; i < 6; ++i) {
        m_link[i] = kLinkSettings[i].fallback;
        ReadRegString(kCmaKey, kLinkSettings[i].name, m_link[i], kSettingLength);
    }
}

bool CAutoDetectServer::RegisterLinkPeer() {
    PrepareRequest();
    if (!KseRegisteredPeerID(m_link[0], m_link[1], m_link[2], m_link[3], m_link[4], m_link[5])) return false;
    return WaitForAnswer(kPeerRegistered);
}

win::DWORD CAutoDetectServer::ConnectEngine() {
    if (!KseIsExecuted()) return KSEERR_ENGINE_NOT_RUNNING;
    ReadLinkSettings();
    if (!(m_flags & kConnected)) {
        PrepareRequest();
        KseConnect();
        if (!WaitForAnswer(kConnected)) return KSEERR_CONNECT_TIMEOUT;
    }
    if (!(m_flags & kPeerRegistered) && !RegisterLinkPeer()) return KSEERR_REGISTER_PEER;
    return 0;
}

win::DWORD CAutoDetectServer::RegisterPasswords() {
    CString user;
    ReadRegString(kPdaKey, "UserId", user, kSettingLength);
    // Both passwords are kept sealed; their texts go to the engine.
    auto readPassword = [](const char* value) {
        std::string text = plat::ReadSecretValue(win::HKEY_LOCAL_MACHINE, kPasswordKey, value).value_or("");
        if (text.size() > static_cast<size_t>(kSettingLength)) text.clear();
        return text;
    };
    std::string connection = readPassword("1");
    std::string secret = readPassword("2");

    PrepareRequest();
    const bool registered = KseRegisterPassword(user, connection.c_str()) != 0;
    // Each password text is overwritten with zeros once its call has returned. The early return
    // below must do the same for the second one, which has not been used yet.
    std::fill(connection.begin(), connection.end(), '\0');
    if (!registered || !WaitForAnswer(kPasswordRegistered)) {
        std::fill(secret.begin(), secret.end(), '\0');
        return KSEERR_REGISTER_PASSWORD;
    }
    // An empty secret means that none is set; the remote registration is then left out without an
    // error.
    if (!secret.empty()) {
        PrepareRequest();
        const bool sent = KseRegisterRemotePassword(user, secret.c_str()) != 0;
        std::fill(secret.begin(), secret.end(), '\0');
        if (!sent || !WaitForAnswer(kRemotePasswordRegistered)) return KSEERR_REGISTER_REMOTE_PASSWORD;
    }
    return 0;
}

win::DWORD CAutoDetectServer::RegisterHttpServer() {
    if (!(m_flags & kServerRegistered)) {
        PrepareRequest();
        if (!RegisterServer(kServerName, nullptr)) return KSEERR_REGISTER_SERVER;
        if (!WaitForAnswer(kServerRegistered)) {
            // Takes back the connection and the peer registration made by the earlier steps of the
            // start.
            StopServer();
            return KSEERR_REGISTER_SERVER;
        }
    }
    return RegisterPasswords();
}

win::DWORD CAutoDetectServer::ListenForPeer() {
    PrepareRequest();
    if (!KseListenPeer(MakeId<CKSpeerID>(m_peerId))) return KSEERR_LISTEN_PEER;
    // Cleared so that a number found after the wait belongs to this request: the timeout, the
    // engine's error, or the 1 from OnKseListenPeer. If it is still 0, the general listen error is
    // returned.
    m_lastErrorNumber = 0;
    if (WaitForAnswer(kListening)) return 0;
    return m_lastErrorNumber != 0 ? m_lastErrorNumber : KSEERR_LISTEN_PEER;
}

win::DWORD CAutoDetectServer::StartServer() {
    if (const win::DWORD r = LaunchEngine()) return r;
    if (const win::DWORD r = ConnectEngine()) return r;
    if (const win::DWORD r = RegisterHttpServer()) return r;
    if (const win::DWORD r = ListenForPeer()) return r;
    // Reached only when all four steps returned 0. The event is opened, not created, so without an
    // existing one the signal is simply left out.
    if (win::HANDLE started = win::OpenEvent(win::EVENT_MODIFY_STATE, win::TRUE, kStartedEvent)) {
        win::SetEvent(started);
        win::CloseHandle(started);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Stop.

win::DWORD CAutoDetectServer::EnsurePeerOpen() {
    if (m_flags & kPeerOpen) return 0;
    if (!(m_flags & kConnected)) return KSEERR_NOT_CONNECTED;
    win::DWORD failed = 0;
    if (!(m_flags & kPeerRegistered) && !RegisterLinkPeer()) failed = KSEERR_REGISTER_PEER;
    // Messages are pumped after each OK because the ready flag is set by handlers that run while
    // they are dispatched. Cancel is the other way out of the loop.
    while (!failed && !(m_flags & kDeviceReady)) {
        if (win::MessageBox(nullptr, "Please connect the Unit and press OK to continue", nullptr,
                            win::MB_OKCANCEL) == win::IDCANCEL)
            return KSEERR_CANCELLED;
        while (plat::MessageQueueHasInput()) plat::PumpMessages();
    }
    // Tested again, since the peer may have been opened while messages were handled above; a
    // second open request is then not needed.
    if (m_flags & kPeerOpen) return 0;
    if (failed) return failed;
    PrepareRequest();
    if (!KseOpenPeer(MakeId<CKSpeerID>(m_peerId)) || !WaitForAnswer(kPeerOpen)) return KSEERR_OPEN_PEER;
    return 0;
}

void CAutoDetectServer::ShutdownLinkPeer() {
    // The shutdown needs a peer handle, which arrives with OnKseOpenPeer, so a closed peer is
    // opened first. If no device is ready, nothing is done.
    if (!(m_flags & kDeviceReady) || EnsurePeerOpen() != 0) return;
    PrepareRequest();
    if (KseShutdownPeer(MakeId<CKSpeerHandle>(m_peerHandle))) WaitForAnswer(0);  // a failure (8217) changes nothing
}

void CAutoDetectServer::StopServer() {
    if (m_flags & kServerRegistered) ShutdownLinkPeer();
    m_flags &= ~(kPeerOpen | kDeviceReady);
    // Each undo waits for its answer, whatever it is.
    auto undo = [&](win::DWORD flag, auto request) {
        if (!(m_flags & flag)) return;
        PrepareRequest();
        if (request()) WaitForAnswer(0);
    };
    // Listening ends first and the peer registration last, because KseUnListenPeer still needs
    // m_peerId, which OnKseUnRegisterPeerID empties. The callbacks clear these flags; the
    // disconnect is not waited for, so its flag is cleared by hand.
    undo(kListening, [&] { return KseUnListenPeer(MakeId<CKSpeerID>(m_peerId)); });
    undo(kServerRegistered, [&] { return UnRegisterServer(MakeId<CKSserverID>(m_serverId)); });
    undo(kPeerRegistered, [&] { return KseUnRegisteredPeerID(MakeId<CKSpeerID>(m_peerId)); });
    if (m_flags & kConnected) {
        KseDisconnect();
        m_flags &= ~kConnected;
    }
}

// ---------------------------------------------------------------------------
// The handheld's requests.

std::string CAutoDetectServer::BuildReply(const char* type, const std::string& body) {
    // The length line declares the body's bytes, exactly what follows the
    // header: a reader that trusts it neither waits for bytes that never
    // come nor cuts the body short.
    char line[64];
    // For the body "Invalid request" the length line says 15, and the empty line after it ends the
    // header.
    std::string reply = "HTTP/1.0 200 Document follows\r\n";
    std::snprintf(line, sizeof line, "Content-Type: %s\r\n", type);
    reply += line;
    std::snprintf(line, sizeof line, "%s: %zu\r\n\r\n", "Content-Length", body.size());
    reply += line;
    return reply + body;
}

std::string CAutoDetectServer::LoadReplyFile(int kind) {
    const char* name = kind == 1 ? "default" : kind == 2 ? "linknow.gif" : nullptr;
    if (!name) return {};
    FILE* f = win::OpenCrtFile(name, "rb");
    std::string body;
    if (f) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) body.append(chunk, got);
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (!failed) return body;
    }
    // The error text replaces whatever part of the file had been read, so a half-read file is not
    // sent.
    body = win::SystemErrorText(win::ErrnoToWin32(errno));
    if (body.size() > 259) body.resize(259);
    return body;
}

std::string CAutoDetectServer::AnswerDeviceRequest(const void* data, win::DWORD length) {
    const char* bytes = static_cast<const char*>(data);
    // The data need not end in a zero byte, since the search for one stops at length. Null data
    // gives an empty text, which is answered as an invalid request.
    std::string text = bytes ? std::string(bytes, ::strnlen(bytes, length)) : std::string();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (Contains(text, "DEFAULT")) {
        std::string body = LoadReplyFile(1);
        // Asking for this page marks the device as ready, even if the file could not be read;
        // IS_PDAREADY then gets YES. That answer goes out bare, without the HTTP header.
        m_flags |= kDeviceReady;
        return BuildReply("text/html", body);
    }
    if (Contains(text, "LINKNOW.GIF")) return BuildReply("image/gif", LoadReplyFile(2));
    if (Contains(text, "IS_PDAREADY")) return (m_flags & kDeviceReady) ? "YES" : "NO";
    return BuildReply("text/html", "Invalid request");
}

void CAutoDetectServer::OnKseRequestSyncScript(CKSserverID, CKSpeerHandle, const void* data, win::DWORD length) {
    const std::string reply = AnswerDeviceRequest(data, length);
    // While one of our own commands waits for its answer the library
    // refuses the reply, and the handheld hears nothing.
    if (!KseReplySyncScript(reply.data(), static_cast<win::DWORD>(reply.size())))
        win::OutputDebugString("qsDaskAD: a device request went unanswered: a command was pending\n");
}

// ---------------------------------------------------------------------------
// Callbacks.

void CAutoDetectServer::RecordError(const CKSerrorID& error) {
    m_lastErrorText = error.GetString();
    m_lastErrorNumber = error.GetWord(1);
    m_status = kStatusError;
}

void CAutoDetectServer::OnKseError(CKSerrorID error) {
    RecordError(error);
    Signal();
}

void CAutoDetectServer::OnKseNakSyncScript(CKSerrorID error) { OnKseError(error); }

void CAutoDetectServer::OnKseConnect() {
    m_flags |= kConnected;
    Signal();
}

void CAutoDetectServer::OnKseDisconnect() {
    m_flags &= ~kConnected;
    Signal();
}

void CAutoDetectServer::OnKseNotifyClose(CKSpeerID) {
    // Not signalled: this notice answers no request, and a signal would end a wait for something
    // else too early.
    m_flags &= ~(kDeviceReady | kPeerOpen);
    m_peerHandle.Empty();
}

void CAutoDetectServer::OnKseRegisterPeerID(CKSpeerID peer) {
    m_peerId = peer.GetString();
    m_flags |= kPeerRegistered;
    Signal();
}

void CAutoDetectServer::OnKseUnRegisterPeerID(CKSpeerID) {
    m_peerId.Empty();
    m_flags &= ~kPeerRegistered;
    Signal();
}

void CAutoDetectServer::OnKseOpenPeer(CKSpeerID, CKSpeerHandle handle) {
    m_peerHandle = handle.GetString();
    // An open peer also counts as a ready device. OnKseClosePeer leaves the ready flag in place,
    // while OnKseNotifyClose clears both.
    m_flags |= kPeerOpen | kDeviceReady;
    Signal();
}

void CAutoDetectServer::OnKseClosePeer(CKSpeerHandle) {
    m_peerHandle.Empty();
    m_flags &= ~kPeerOpen;
    Signal();
}

void CAutoDetectServer::OnKseShutdownPeer(CKSpeerHandle handle) { OnKseClosePeer(handle); }

// Answers nobody asked for: only their arrival counts.
void CAutoDetectServer::OnKseRemoteMachineID(CKSmachineID, const char*) {
    m_status = kStatusAnswered;
    Signal();
}

void CAutoDetectServer::OnKseReplySyncScript(CKSscript&) {
    m_status = kStatusAnswered;
    Signal();
}

void CAutoDetectServer::OnKseReplySyncScript(const void*, win::DWORD) {
    m_status = kStatusAnswered;
    Signal();
}

void CAutoDetectServer::OnKseRegisterServer(CKSserverID server) {
    m_serverId = server.GetString();
    m_flags |= kServerRegistered;
    Signal();
}

void CAutoDetectServer::OnKseUnRegisterServer(CKSserverID) {
    m_serverId.Empty();
    m_flags &= ~kServerRegistered;
    Signal();
}

void CAutoDetectServer::OnKseListenPeer(CKSpeerID, win::WORD status) {
    // A refusal does not set m_status. The missing kListening flag makes WaitForAnswer return
    // false, and ListenForPeer then returns the 1 stored here.
    if (status == 1) {
        m_flags |= kListening;
    } else {
        m_lastErrorText = "Peer in use";
        m_lastErrorNumber = 1;
    }
    Signal();
}

void CAutoDetectServer::OnKseUnListenPeer(CKSpeerID) {
    m_flags &= ~kListening;
    Signal();
}

void CAutoDetectServer::OnKseRegisterPassword() {
    // LaunchEngine clears this flag and the one for the remote password, so each start waits for
    // fresh answers.
    m_flags |= kPasswordRegistered;
    Signal();
}

void CAutoDetectServer::OnKseRegisterRemotePassword() {
    m_flags |= kRemotePasswordRegistered;
    Signal();
}
