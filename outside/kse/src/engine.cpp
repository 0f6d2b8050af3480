#include "engine.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "kse/control.h"
#include "plat/root.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/registry.h"
#include "win/shared_memory.h"
#include "win/time.h"

namespace kse {
namespace {

using kordscr::PacketBuilder;
using kordscr::PacketView;

constexpr win::UINT_PTR kTickTimer = 1;
constexpr win::UINT kTickMs = 50;
constexpr uint32_t kBusyRetryMs = 50;
constexpr int kSweepEvery = 10;  // ticks between looks for vanished clients

// The handheld that the engine reaches over a listened peer.
constexpr const char* kDeviceMachineID = "00a0c9ff00000001";
constexpr const char* kDeviceName = "Handheld";

win::WPARAM AsWParam(win::HWND h) { return reinterpret_cast<win::WPARAM>(h); }

CKSkseID Word(uint16_t value) {
    CString text;
    text.Format("%04x", static_cast<unsigned>(value));
    CKSkseID id;
    id.AssignByString(text);
    return id;
}

CKSkseID Text(const char* text) {
    CKSkseID id;
    id.AssignByString(text);
    return id;
}

// The value of a 2-byte id slot; -1 when the slot holds another kind.
int SlotWord(const PacketView& p, int slot, int kind) {
    if (p.IdKind(slot) != kind) return -1;
    const CString text = p.IdText(slot, kind);
    return static_cast<int>(std::strtoul(text, nullptr, 16));
}

std::string AttrText(const PacketView& p, int i) {
    const uint8_t* v = p.AttrValue(i);
    return v ? std::string(reinterpret_cast<const char*>(v), p.AttrLength(i)) : std::string();
}

PacketBuilder& CopyAttributes(PacketBuilder& b, const PacketView& p) {
    for (int i = 0; i < p.AttrCount(); ++i) b.Attribute(p.AttrName(i), p.AttrType(i), p.AttrValue(i), p.AttrLength(i));
    return b;
}

std::string Hex4(uint16_t v) { return std::string(Word(v).GetString()); }

const char* CodeName(uint16_t code) {
    switch (code) {
    case PIMDE_NOREPLY_SCRIPT: return "NOREPLY_SCRIPT";
    case PIMDE_SYNC_SCRIPT: return "SYNC_SCRIPT";
    case PIMDE_SCRIPT_REPLY: return "SCRIPT_REPLY";
    case PIMDE_SCRIPT_CANCEL: return "SCRIPT_CANCEL";
    case PIMDE_SCRIPT_NAK: return "SCRIPT_NAK";
    case PIMDE_REGISTER_SERVER: return "REGISTER_SERVER";
    case PIMDE_UNREGISTER_SERVER: return "UNREGISTER_SERVER";
    case PIMDE_REGISTER_PEER: return "REGISTER_PEER";
    case PIMDE_UNREGISTER_PEER: return "UNREGISTER_PEER";
    case PIMDE_GET_REMOTE_MACHINE_ID: return "GET_REMOTE_MACHINE_ID";
    case PIMDE_OPEN_PEER: return "OPEN_PEER";
    case PIMDE_CLOSE_PEER: return "CLOSE_PEER";
    case PIMDE_LISTEN_PEER: return "LISTEN_PEER";
    case PIMDE_UNLISTEN_PEER: return "UNLISTEN_PEER";
    case PIMDE_SHUTDOWN_PEER: return "SHUTDOWN_PEER";
    case PIMDE_REGISTER_PASSWORD: return "REGISTER_PASSWORD";
    case PIMDE_MODIFY_PASSWORD: return "MODIFY_PASSWORD";
    case PIMDE_UNREGISTER_PASSWORD: return "UNREGISTER_PASSWORD";
    case PIMDE_REGISTER_LOCAL_PASSWORD: return "REGISTER_LOCAL_PASSWORD";
    case PIMDE_MODIFY_LOCAL_PASSWORD: return "MODIFY_LOCAL_PASSWORD";
    case PIMDE_UNREGISTER_LOCAL_PASSWORD: return "UNREGISTER_LOCAL_PASSWORD";
    case PIMDE_REGISTER_REMOTE_PASSWORD: return "REGISTER_REMOTE_PASSWORD";
    case PIMDE_MODIFY_REMOTE_PASSWORD: return "MODIFY_REMOTE_PASSWORD";
    case PIMDE_UNREGISTER_REMOTE_PASSWORD: return "UNREGISTER_REMOTE_PASSWORD";
    case PIMDE_LOCK_LOCAL_PASSWORD: return "LOCK_LOCAL_PASSWORD";
    case PIMDE_UNLOCK_LOCAL_PASSWORD: return "UNLOCK_LOCAL_PASSWORD";
    default: return "UNKNOWN";
    }
}

void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

uint64_t Now() { return win::GetTickCount(); }

}  // namespace

Engine::~Engine() {
    for (auto& [hwnd, c] : clients_) ReleaseOutgoing(c);
    for (auto& [id, c] : connections_) close(c.fd);
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(controlPath_.c_str());
    }
    for (Secret& s : secrets_) Wipe(s.password);
}

bool Engine::Start() {
    if (!RegisterObjectClass(kordscr::kEngineClass)) return false;
    // The peers registered on this PC beforehand, as the client lists them.
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Software\\Tolva\\Kse3\\Peer", 0, win::KEY_READ, &key) ==
        win::ERROR_SUCCESS) {
        for (uint16_t n = 1; n <= 15; ++n) {
            char value[513] = {};
            win::DWORD size = 512;
            const std::string name = "Peer" + std::to_string(n);
            if (win::RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<win::BYTE*>(value), &size) !=
                    win::ERROR_SUCCESS ||
                !*value)
                break;
            peers_[n] = Peer{{value}, nullptr};
        }
        win::RegCloseKey(key);
    }

    controlPath_ = ControlPath();
    plat::EnsureDirectory(plat::RuntimeDir());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (controlPath_.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, controlPath_.c_str(), controlPath_.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return false;
    unlink(controlPath_.c_str());  // left by an engine that ended without cleaning up
    const mode_t old = umask(0077);
    const bool bound = bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(listenFd_, 8) != 0) return false;

    if (!Create(kordscr::kEngineClass, kordscr::kEngineTitle, win::WS_POPUP, nullptr)) return false;
    win::SetTimer(Handle(), kTickTimer, kTickMs, nullptr);
    return true;
}

void Engine::Run() {
    for (;;) {
        if (!plat::PumpMessages() || !Handle()) return;
        std::vector<pollfd> fds{{plat::MessageQueueWakeFd(), POLLIN, 0}, {listenFd_, POLLIN, 0}};
        std::vector<int> ids;
        for (auto& [id, c] : connections_) {
            fds.push_back({c.fd, POLLIN, 0});
            ids.push_back(id);
        }
        int timeout = static_cast<int>(plat::MessageQueueNextTimerMs());
        if (plat::MessageQueueHasInput()) timeout = 0;
        if (poll(fds.data(), fds.size(), timeout) <= 0) continue;
        if (fds[1].revents & POLLIN) Accept();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto it = connections_.find(ids[i - 2]);
            if (it != connections_.end()) Read(it->second);
        }
    }
}

// ---------------------------------------------------------------------------
// Window messages

win::LRESULT Engine::WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    const kordscr::MessageNumbers& m = kordscr::Messages();
    const win::HWND client = reinterpret_cast<win::HWND>(wParam);
    if (msg == m.info) {
        if (infoDelayMs_) win::Sleep(infoDelayMs_);
        return version_;
    }
    // Whatever names a client window must come from that window's process.
    if (msg == m.initiate || msg == m.request || msg == m.ack || msg == m.nak || msg == m.terminate) {
        if (!Genuine(wParam)) return 0;
        if (msg == m.initiate) OnInitiate(client);
        if (msg == m.request) OnRequest(client, lParam);
        if (msg == m.ack || msg == m.nak) OnAnswer(client, lParam, msg == m.ack);
        if (msg == m.terminate) OnTerminate(client, lParam);
        return 1;
    }
    switch (msg) {
    case win::WM_TIMER:
        OnTick();
        return 0;
    case win::WM_CLOSE:
        if (!closeNever_) DestroyWindow();
        return 0;
    case win::WM_DESTROY:
        win::PostQuitMessage(0);
        return 0;
    default:
        return plat::WindowObject::WindowProc(msg, wParam, lParam);
    }
}

bool Engine::Genuine(win::WPARAM wParam) const {
    win::DWORD owner = 0;
    return wParam && win::GetWindowThreadProcessId(reinterpret_cast<win::HWND>(wParam), &owner) &&
           owner == plat::MessageSenderProcessId();
}

void Engine::OnInitiate(win::HWND client) {
    win::PostMessage(client, kordscr::Messages().initiate, AsWParam(Handle()),
                     static_cast<win::LPARAM>(initiateAnswer_) << 16);
    if (initiateAnswer_ != 1) return;
    clients_[client];
    Log("INITIATE");
}

void Engine::OnRequest(win::HWND client, win::LPARAM hScript) {
    const kordscr::MessageNumbers& m = kordscr::Messages();
    std::vector<uint8_t> copy;
    if (clients_.count(client)) {
        win::HANDLE mapping = win::OpenFileMapping(win::FILE_MAP_READ, win::FALSE, kordscr::MappingName('F', client));
        const void* view = mapping ? win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 0, 0) : nullptr;
        PacketView outside;
        if (view && outside.Parse(view, plat::MappedViewSize(view)))
            copy.assign(outside.Data(), outside.Data() + outside.TotalLength());
        if (view) win::UnmapViewOfFile(view);
        if (mapping) win::CloseHandle(mapping);
    }
    PacketView packet;
    if (!packet.Parse(copy.data(), copy.size())) {
        win::PostMessage(client, m.nak, AsWParam(Handle()), hScript);
        return;
    }
    if (ackDelayMs_) {
        Dispatch(client, packet);
        lateAcks_.push_back(LateAck{client, hScript, Now() + ackDelayMs_});
    } else {
        win::PostMessage(client, m.ack, AsWParam(Handle()), hScript);
        Dispatch(client, packet);
    }
    std::fill(copy.begin(), copy.end(), 0);
}

void Engine::OnAnswer(win::HWND client, win::LPARAM hScript, bool ack) {
    auto it = clients_.find(client);
    if (it == clients_.end() || !it->second.mapping) return;
    Client& c = it->second;
    if (!ack && hScript == 0) {
        c.retryAt = Now() + kBusyRetryMs;  // busy: the same packet again later
        return;
    }
    if (hScript != reinterpret_cast<win::LPARAM>(c.mapping)) return;
    ReleaseOutgoing(c);
    c.queue.pop_front();
    Flush(client);
}

void Engine::OnTerminate(win::HWND client, win::LPARAM lParam) {
    if (!clients_.count(client)) return;
    if (lParam == 0) {
        Log("TERMINATE");
        DropClient(client);
        win::PostMessage(client, kordscr::Messages().terminate, AsWParam(Handle()), static_cast<win::LPARAM>(1) << 16);
    } else if (lParam == 0x10000 && clients_[client].terminating) {
        DropClient(client);
    }
}

void Engine::OnTick() {
    const uint64_t now = Now();
    const bool sweep = ++ticks_ % kSweepEvery == 0;
    std::vector<win::HWND> gone;
    for (auto& [hwnd, c] : clients_) {
        if (sweep && !win::IsWindow(hwnd)) {
            gone.push_back(hwnd);
            continue;
        }
        if (c.mapping && c.retryAt && now >= c.retryAt) {
            c.retryAt = 0;
            if (!win::PostMessage(hwnd, kordscr::Messages().request, AsWParam(Handle()),
                                  reinterpret_cast<win::LPARAM>(c.mapping)))
                gone.push_back(hwnd);
        }
        if (!c.mapping && !c.queue.empty()) Flush(hwnd);
        for (Delivery& d : c.served) {
            if (d.control >= 0 && !d.cancelled && d.deadline && now >= d.deadline) {
                d.cancelled = true;
                Answer(d.control, "ERR timeout");
            }
        }
    }
    for (win::HWND h : gone) DropClient(h);
    for (auto it = lateAcks_.begin(); it != lateAcks_.end();) {
        if (now < it->due) {
            ++it;
            continue;
        }
        win::PostMessage(it->client, kordscr::Messages().ack, AsWParam(Handle()), it->script);
        it = lateAcks_.erase(it);
    }
}

// ---------------------------------------------------------------------------
// Packets to clients

void Engine::Send(win::HWND client, std::vector<uint8_t> packet) {
    auto it = clients_.find(client);
    if (it == clients_.end() || packet.empty()) return;
    it->second.queue.push_back(std::move(packet));
    Flush(client);
}

void Engine::Flush(win::HWND client) {
    Client& c = clients_[client];
    if (c.mapping || c.queue.empty()) return;
    const std::vector<uint8_t>& packet = c.queue.front();
    win::HANDLE mapping = win::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                                 static_cast<win::DWORD>(packet.size()), kordscr::MappingName('B', client));
    if (mapping && win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
        win::CloseHandle(mapping);  // the client still holds the last one: next tick
        return;
    }
    void* view = mapping ? win::MapViewOfFile(mapping, win::FILE_MAP_WRITE, 0, 0, packet.size()) : nullptr;
    if (!view) {
        if (mapping) win::CloseHandle(mapping);
        return;
    }
    std::memcpy(view, packet.data(), packet.size());
    c.mapping = mapping;
    c.view = view;
    c.size = packet.size();
    if (!win::PostMessage(client, kordscr::Messages().request, AsWParam(Handle()), reinterpret_cast<win::LPARAM>(mapping)))
        DropClient(client);
}

void Engine::ReleaseOutgoing(Client& c) {
    if (c.view) {
        std::memset(c.view, 0, c.size);
        win::UnmapViewOfFile(c.view);
    }
    if (c.mapping) win::CloseHandle(c.mapping);
    c.view = nullptr;
    c.mapping = nullptr;
    c.size = 0;
    c.retryAt = 0;
}

void Engine::Done(win::HWND client, PacketBuilder packet) { Send(client, packet.Bytes()); }

void Engine::Failed(win::HWND client, uint16_t error) {
    Send(client, PacketBuilder(PIMDE_COMMAND_FAILED).Id(0, PIMDE_ID_ERROR, Word(error)).Bytes());
}

void Engine::Notify(uint16_t peer, int how, win::HWND except) {
    std::vector<win::HWND> targets;
    auto range = listens_.equal_range(peer);
    for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
    for (auto& [id, h] : handles_)
        if (h.peer == peer && h.owner) targets.push_back(h.owner);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (win::HWND t : targets)
        if (t != except && clients_.count(t))
            win::PostMessage(t, kordscr::Messages().notify, AsWParam(Handle()),
                             static_cast<win::LPARAM>(peer) | static_cast<win::LPARAM>(how) << 16);
}

void Engine::DropClient(win::HWND client) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    Client gone = std::move(it->second);
    clients_.erase(it);
    ReleaseOutgoing(gone);
    // Requests it was serving, and requests it had made of others.
    for (Delivery& d : gone.served) {
        if (d.cancelled) continue;
        if (d.control >= 0)
            Answer(d.control, "ERR server-gone");
        else
            Send(d.requester, PacketBuilder(PIMDE_SCRIPT_NAK).Id(0, PIMDE_ID_ERROR, Word(kErrServerGone)).Bytes());
    }
    for (auto& [h, c] : clients_)
        for (Delivery& d : c.served)
            if (d.requester == client) d.cancelled = true;
    for (auto s = servers_.begin(); s != servers_.end();) s = s->second.owner == client ? servers_.erase(s) : std::next(s);
    for (auto l = listens_.begin(); l != listens_.end();) l = l->second == client ? listens_.erase(l) : std::next(l);
    std::vector<uint16_t> closing;
    for (auto& [id, h] : handles_)
        if (h.owner == client || (peers_.count(h.peer) && peers_[h.peer].owner == client)) closing.push_back(id);
    for (uint16_t id : closing) ClosePeerHandle(id);
    for (auto p = peers_.begin(); p != peers_.end();) p = p->second.owner == client ? peers_.erase(p) : std::next(p);
    for (Secret& s : secrets_)
        if (s.owner == client) Wipe(s.password);
    secrets_.erase(std::remove_if(secrets_.begin(), secrets_.end(), [&](const Secret& s) { return s.owner == client; }),
                   secrets_.end());
}

void Engine::ClosePeerHandle(uint16_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    const uint16_t peer = it->second.peer;
    Notify(peer, 1);
    handles_.erase(it);
    if (handle == deviceHandle_) deviceHandle_ = 0;
}

void Engine::Log(const std::string& entry) { log_.push_back(entry); }

// ---------------------------------------------------------------------------
// Commands and scripts

void Engine::Dispatch(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    if (muted_) return;
    switch (code) {
    case PIMDE_NOREPLY_SCRIPT:
    case PIMDE_SYNC_SCRIPT:
        RouteScript(client, packet);
        return;
    case PIMDE_SCRIPT_REPLY:
    case PIMDE_SCRIPT_NAK:
        Answered(client, packet);
        return;
    case PIMDE_SCRIPT_CANCEL:
        Cancel(client);
        return;
    default:
        break;
    }
    if (code < PIMDE_REGISTER_SERVER || code > PIMDE_UNLOCK_LOCAL_PASSWORD || !std::strcmp(CodeName(code), "UNKNOWN")) {
        Failed(client, kErrUnknownCommand);
        return;
    }
    auto failure = failures_.find(code);
    if (failure != failures_.end()) {
        Log(CodeName(code));
        Failed(client, failure->second);
        return;
    }
    if (code >= PIMDE_REGISTER_PASSWORD)
        PasswordCommand(client, packet);
    else if (code == PIMDE_REGISTER_SERVER || code == PIMDE_UNREGISTER_SERVER || code == PIMDE_LISTEN_PEER ||
             code == PIMDE_UNLISTEN_PEER)
        ServerCommand(client, packet);
    else
        PeerCommand(client, packet);
}

void Engine::RouteScript(win::HWND client, const PacketView& packet) {
    const bool sync = packet.Code() == PIMDE_SYNC_SCRIPT;
    const int handle = SlotWord(packet, 0, PIMDE_ID_PEER_HANDLE);
    const int server = SlotWord(packet, 1, PIMDE_ID_SERVER);
    Log(std::string(CodeName(packet.Code())) + "|" + (server >= 0 ? Hex4(static_cast<uint16_t>(server)) : "?"));
    uint16_t error = 0;
    if (handle < 0 || !handles_.count(static_cast<uint16_t>(handle)) ||
        handles_[static_cast<uint16_t>(handle)].owner != client)
        error = kErrUnknownHandle;
    else if (server < 0 || !servers_.count(static_cast<uint16_t>(server)))
        error = kErrUnknownServer;
    if (error) {
        if (sync) Send(client, PacketBuilder(PIMDE_SCRIPT_NAK).Id(0, PIMDE_ID_ERROR, Word(error)).Bytes());
        return;
    }
    const win::HWND owner = servers_[static_cast<uint16_t>(server)].owner;
    PacketBuilder out(packet.Code(), packet.RequestFlag());
    out.Id(0, PIMDE_ID_SERVER, Word(static_cast<uint16_t>(server)))
        .Id(1, PIMDE_ID_PEER_HANDLE, Word(static_cast<uint16_t>(handle)));
    if (sync) clients_[owner].served.push_back(Delivery{client, -1, false, 0});
    Send(owner, CopyAttributes(out, packet).Bytes());
}

void Engine::Answered(win::HWND server, const PacketView& packet) {
    const bool reply = packet.Code() == PIMDE_SCRIPT_REPLY;
    Log(reply ? "SCRIPT_REPLY" : "SCRIPT_NAK|" + std::string(packet.IdText(0, PIMDE_ID_ERROR)));
    Client& c = clients_[server];
    if (c.served.empty()) return;
    const Delivery d = c.served.front();
    c.served.pop_front();
    if (d.cancelled) return;
    if (d.control >= 0) {
        std::string line = reply ? "OK REPLY" : "OK NAK " + std::string(packet.IdText(0, PIMDE_ID_ERROR));
        if (reply) {
            for (int i = 0; i < packet.AttrCount(); ++i) {
                const uint8_t* v = packet.AttrValue(i);
                line += " " + Escape(std::string(packet.AttrName(i))) + ":" + std::to_string(packet.AttrType(i)) + ":" +
                        ToHex(v ? std::vector<uint8_t>(v, v + packet.AttrLength(i)) : std::vector<uint8_t>());
            }
        }
        Answer(d.control, line);
        return;
    }
    PacketBuilder out(packet.Code());
    if (!reply) out.Id(0, PIMDE_ID_ERROR, Text(packet.IdText(0, PIMDE_ID_ERROR)));
    Send(d.requester, CopyAttributes(out, packet).Bytes());
}

void Engine::Cancel(win::HWND requester) {
    Log("SCRIPT_CANCEL");
    for (auto& [server, c] : clients_) {
        for (Delivery& d : c.served) {
            if (d.requester == requester && !d.cancelled) {
                d.cancelled = true;
                Send(server, PacketBuilder(PIMDE_SCRIPT_CANCEL).Bytes());
                return;
            }
        }
    }
}

void Engine::PeerCommand(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    std::string entry = CodeName(code);
    const int peer = SlotWord(packet, 0, PIMDE_ID_PEER);
    const int handle = SlotWord(packet, 0, PIMDE_ID_PEER_HANDLE);
    if (peer >= 0) entry += "|" + Hex4(static_cast<uint16_t>(peer));
    if (handle >= 0) entry += "|" + Hex4(static_cast<uint16_t>(handle));
    if (code == PIMDE_REGISTER_PEER)
        for (int i = 0; i < packet.AttrCount(); ++i) entry += "|" + Escape(AttrText(packet, i));
    Log(entry);

    const bool knownPeer = peer >= 0 && peers_.count(static_cast<uint16_t>(peer));
    const bool knownHandle = handle >= 0 && handles_.count(static_cast<uint16_t>(handle));
    switch (code) {
    case PIMDE_REGISTER_PEER: {
        Peer p{{}, client};
        for (int i = 0; i < packet.AttrCount(); ++i) p.texts.push_back(AttrText(packet, i));
        const uint16_t id = nextPeer_++;
        peers_[id] = std::move(p);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(id)));
        return;
    }
    case PIMDE_UNREGISTER_PEER: {
        if (!knownPeer) return Failed(client, kErrUnknownPeer);
        const uint16_t id = static_cast<uint16_t>(peer);
        if (peers_[id].owner != client) return Failed(client, kErrNotOwner);
        std::vector<uint16_t> closing;
        for (auto& [h, ph] : handles_)
            if (ph.peer == id) closing.push_back(h);
        for (uint16_t h : closing) ClosePeerHandle(h);
        listens_.erase(id);
        peers_.erase(id);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(id)));
        return;
    }
    case PIMDE_OPEN_PEER: {
        if (!knownPeer) return Failed(client, kErrUnknownPeer);
        const uint16_t id = nextHandle_++;
        handles_[id] = PeerHandle{static_cast<uint16_t>(peer), client};
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE)
                         .Id(0, PIMDE_ID_PEER, Word(static_cast<uint16_t>(peer)))
                         .Id(1, PIMDE_ID_PEER_HANDLE, Word(id)));
        Notify(static_cast<uint16_t>(peer), 0);
        return;
    }
    case PIMDE_CLOSE_PEER:
        if (!knownHandle) return Failed(client, kErrUnknownHandle);
        if (handles_[static_cast<uint16_t>(handle)].owner != client) return Failed(client, kErrNotOwner);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER_HANDLE, Word(static_cast<uint16_t>(handle))));
        ClosePeerHandle(static_cast<uint16_t>(handle));
        return;
    case PIMDE_SHUTDOWN_PEER: {
        if (peer >= 0) {
            if (!knownPeer) return Failed(client, kErrUnknownPeer);
            Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(static_cast<uint16_t>(peer))));
            std::vector<uint16_t> closing;
            for (auto& [h, ph] : handles_)
                if (ph.peer == peer) closing.push_back(h);
            for (uint16_t h : closing) ClosePeerHandle(h);
            return;
        }
        if (!knownHandle) return Failed(client, kErrUnknownHandle);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER_HANDLE, Word(static_cast<uint16_t>(handle))));
        // The link to the handheld goes down with the peer's handle.
        const uint16_t linked = handles_[static_cast<uint16_t>(handle)].peer;
        ClosePeerHandle(static_cast<uint16_t>(handle));
        if (deviceHandle_ && handles_.count(deviceHandle_) && handles_[deviceHandle_].peer == linked)
            ClosePeerHandle(deviceHandle_);
        return;
    }
    case PIMDE_GET_REMOTE_MACHINE_ID:
        if (!knownHandle) return Failed(client, kErrUnknownHandle);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE)
                         .Id(0, PIMDE_ID_MACHINE, Text(kDeviceMachineID))
                         .Attribute("PKSE", CKSattrlist::kText, kDeviceName, static_cast<uint32_t>(std::strlen(kDeviceName))));
        return;
    default:
        Failed(client, kErrUnknownCommand);
    }
}

void Engine::ServerCommand(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    std::string entry = CodeName(code);
    switch (code) {
    case PIMDE_REGISTER_SERVER: {
        for (int i = 0; i < packet.AttrCount(); ++i) entry += "|" + Escape(AttrText(packet, i));
        Log(entry);
        const std::string name = AttrText(packet, 0);
        if (packet.AttrCount() < 1 || packet.AttrCount() > 2 || name.empty()) return Failed(client, kErrBadArguments);
        for (auto& [id, s] : servers_)
            if (s.name == name) return Failed(client, kErrNameInUse);
        const uint16_t id = nextServer_++;
        servers_[id] = Server{name, AttrText(packet, 1), client};
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_SERVER, Word(id)));
        return;
    }
    case PIMDE_UNREGISTER_SERVER: {
        const int server = SlotWord(packet, 0, PIMDE_ID_SERVER);
        if (server >= 0) entry += "|" + Hex4(static_cast<uint16_t>(server));
        Log(entry);
        auto it = server >= 0 ? servers_.find(static_cast<uint16_t>(server)) : servers_.end();
        if (it == servers_.end()) return Failed(client, kErrUnknownServer);
        if (it->second.owner != client) return Failed(client, kErrNotOwner);
        servers_.erase(it);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_SERVER, Word(static_cast<uint16_t>(server))));
        return;
    }
    default:
        break;
    }
    const int peer = SlotWord(packet, 0, PIMDE_ID_PEER);
    if (peer >= 0) entry += "|" + Hex4(static_cast<uint16_t>(peer));
    Log(entry);
    if (peer < 0 || !peers_.count(static_cast<uint16_t>(peer))) return Failed(client, kErrUnknownPeer);
    const uint16_t id = static_cast<uint16_t>(peer);
    auto range = listens_.equal_range(id);
    auto mine = std::find_if(range.first, range.second, [&](const auto& l) { return l.second == client; });
    if (code == PIMDE_LISTEN_PEER) {
        // Another client listening on the peer already: status 0.
        const bool taken = range.first != range.second && mine == range.second;
        if (!taken && mine == range.second) listens_.emplace(id, client);
        Done(client, PacketBuilder(PIMDE_COMMAND_DONE)
                         .Id(0, PIMDE_ID_PEER, Word(id))
                         .Id(1, PIMDE_ID_GENERIC, Text(taken ? "0000000000000000" : "0000000000000001")));
        return;
    }
    if (mine == range.second) return Failed(client, kErrNotOwner);
    listens_.erase(mine);
    Done(client, PacketBuilder(PIMDE_COMMAND_DONE).Id(0, PIMDE_ID_PEER, Word(id)));
}

void Engine::PasswordCommand(win::HWND client, const PacketView& packet) {
    const uint16_t code = packet.Code();
    // The user id only: passwords are never written anywhere.
    Log(std::string(CodeName(code)) + "|" + Escape(AttrText(packet, 0)));
    const bool modify =
        code == PIMDE_MODIFY_PASSWORD || code == PIMDE_MODIFY_LOCAL_PASSWORD || code == PIMDE_MODIFY_REMOTE_PASSWORD;
    if (packet.AttrCount() != (modify ? 3 : 2)) return Failed(client, kErrBadArguments);
    const int kind = code <= PIMDE_UNREGISTER_PASSWORD ? 0
                     : code <= PIMDE_UNREGISTER_LOCAL_PASSWORD || code >= PIMDE_LOCK_LOCAL_PASSWORD ? 1
                                                                                                    : 2;
    std::string user = AttrText(packet, 0), password = AttrText(packet, 1);
    auto found = std::find_if(secrets_.begin(), secrets_.end(),
                              [&](const Secret& s) { return s.owner == client && s.kind == kind && s.user == user; });
    const bool matches = found != secrets_.end() && found->password == password;
    bool ok = true;
    switch (code) {
    case PIMDE_REGISTER_PASSWORD:
    case PIMDE_REGISTER_LOCAL_PASSWORD:
    case PIMDE_REGISTER_REMOTE_PASSWORD:
        if (found != secrets_.end()) {
            Wipe(found->password);
            found->password = password;
        } else {
            secrets_.push_back(Secret{client, kind, user, password});
        }
        break;
    case PIMDE_MODIFY_PASSWORD:
    case PIMDE_MODIFY_LOCAL_PASSWORD:
    case PIMDE_MODIFY_REMOTE_PASSWORD:
        ok = matches;
        if (ok) {
            Wipe(found->password);
            found->password = AttrText(packet, 2);
        }
        break;
    case PIMDE_LOCK_LOCAL_PASSWORD:
    case PIMDE_UNLOCK_LOCAL_PASSWORD:
        ok = matches;
        if (ok) found->locked = code == PIMDE_LOCK_LOCAL_PASSWORD;
        break;
    default:  // the unregister commands
        ok = matches;
        if (ok) {
            Wipe(found->password);
            secrets_.erase(found);
        }
        break;
    }
    Wipe(password);
    if (!ok) return Failed(client, kErrPassword);
    Done(client, PacketBuilder(PIMDE_COMMAND_DONE));
}

// ---------------------------------------------------------------------------
// The control channel

void Engine::Accept() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Only the user who runs the engine may drive it.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        const int id = nextConnection_++;
        connections_[id] = Connection{fd, {}, false};
    }
}

void Engine::Read(Connection& c) {
    char buffer[4096];
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // Requests still waiting for this connection answer nobody.
        for (auto& [h, client] : clients_)
            for (Delivery& d : client.served)
                if (d.control >= 0 && connections_.count(d.control) && connections_[d.control].fd == c.fd)
                    d.cancelled = true;
        close(c.fd);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (&it->second == &c) {
                connections_.erase(it);
                break;
            }
        }
        return;
    }
    c.input.append(buffer, static_cast<size_t>(n));
    for (;;) {
        if (c.waiting) return;
        const size_t end = c.input.find('\n');
        if (end == std::string::npos) return;
        const std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        Execute(c, line);
    }
}

void Engine::Answer(int control, const std::string& line) {
    auto it = connections_.find(control);
    if (it == connections_.end()) return;
    const std::string out = line + "\n";
    send(it->second.fd, out.data(), out.size(), MSG_NOSIGNAL);
    it->second.waiting = false;
    // Lines that came while this one waited.
    for (;;) {
        it = connections_.find(control);
        if (it == connections_.end() || it->second.waiting) return;
        const size_t end = it->second.input.find('\n');
        if (end == std::string::npos) return;
        const std::string next = it->second.input.substr(0, end);
        it->second.input.erase(0, end + 1);
        Execute(it->second, next);
    }
}

std::string Engine::DeviceRequest(Connection& c, const std::vector<std::string>& args) {
    if (args.size() < 3) return "ERR usage";
    const std::string name = Unescape(args[1]);
    const std::vector<uint8_t> body = FromHex(args[2]);
    const uint64_t limit = args.size() > 3 ? std::stoull(args[3]) : 10000;
    auto server = std::find_if(servers_.begin(), servers_.end(), [&](const auto& s) { return s.second.name == name; });
    if (server == servers_.end()) return "ERR no-server";
    if (!deviceHandle_) {
        if (listens_.empty()) return "ERR no-listener";
        const uint16_t peer = listens_.begin()->first;
        deviceHandle_ = nextHandle_++;
        handles_[deviceHandle_] = PeerHandle{peer, nullptr};
        Notify(peer, 0);
    }
    int control = -1;
    for (auto& [id, conn] : connections_)
        if (&conn == &c) control = id;
    c.waiting = true;
    const win::HWND owner = server->second.owner;
    clients_[owner].served.push_back(Delivery{nullptr, control, false, Now() + limit});
    Send(owner, PacketBuilder(PIMDE_SYNC_SCRIPT)
                    .Id(0, PIMDE_ID_SERVER, Word(server->first))
                    .Id(1, PIMDE_ID_PEER_HANDLE, Word(deviceHandle_))
                    .Attribute("SCR0", CKSattrlist::kBytes, body.data(), static_cast<uint32_t>(body.size()))
                    .Bytes());
    return {};
}

void Engine::Execute(Connection& c, const std::string& line) {
    std::vector<std::string> args;
    std::istringstream in(line);
    for (std::string w; in >> w;) args.push_back(w);
    std::string answer = "OK";
    const std::string cmd = args.empty() ? std::string() : args[0];
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
    auto number = [&](size_t i, int base) { return std::stoul(arg(i).empty() ? "0" : arg(i), nullptr, base); };
    try {
        if (cmd == "ping") {
        } else if (cmd == "version") {
            version_ = static_cast<uint32_t>(number(1, 16));
        } else if (cmd == "info-delay") {
            infoDelayMs_ = static_cast<uint32_t>(number(1, 10));
        } else if (cmd == "ack-delay") {
            ackDelayMs_ = static_cast<uint32_t>(number(1, 10));
        } else if (cmd == "initiate") {
            initiateAnswer_ = static_cast<uint16_t>(number(1, 10));
        } else if (cmd == "close") {
            closeNever_ = arg(1) == "never";
        } else if (cmd == "mute") {
            muted_ = arg(1) == "on";
        } else if (cmd == "fail") {
            const uint16_t code = static_cast<uint16_t>(number(1, 16));
            if (arg(2) == "off")
                failures_.erase(code);
            else
                failures_[code] = static_cast<uint16_t>(number(2, 16));
        } else if (cmd == "engine-error") {
            const auto bytes = PacketBuilder(PIMDE_ENGINE_ERROR).Id(0, PIMDE_ID_ERROR, Word(static_cast<uint16_t>(number(1, 16)))).Bytes();
            for (auto& [h, client] : clients_) Send(h, bytes);
        } else if (cmd == "terminate") {
            const uint16_t how = static_cast<uint16_t>(number(1, 10));
            std::vector<win::HWND> all;
            for (auto& [h, client] : clients_) all.push_back(h);
            for (win::HWND h : all) {
                win::PostMessage(h, kordscr::Messages().terminate, AsWParam(Handle()), static_cast<win::LPARAM>(how) << 16);
                if (how == 0) clients_[h].terminating = true;
                if (how == 1) DropClient(h);
            }
        } else if (cmd == "device-request") {
            answer = DeviceRequest(c, args);
            if (answer.empty()) return;  // answered when the server replies
        } else if (cmd == "device-close") {
            if (deviceHandle_) ClosePeerHandle(deviceHandle_);
        } else if (cmd == "log") {
            answer = "OK ";
            for (size_t i = 0; i < log_.size(); ++i) answer += (i ? ";" : "") + log_[i];
        } else if (cmd == "log-clear") {
            log_.clear();
        } else if (cmd == "check-password") {
            const int kind = arg(1) == "connection" ? 0 : arg(1) == "local" ? 1 : 2;
            const std::string user = Unescape(arg(2));
            std::string password = Unescape(arg(3));
            answer = "OK none";
            for (const Secret& s : secrets_)
                if (s.kind == kind && s.user == user) answer = s.password == password ? "OK match" : "OK differs";
            Wipe(password);
        } else if (cmd == "state") {
            std::string names;
            for (auto& [id, s] : servers_) names += (names.empty() ? "" : ",") + Escape(s.name);
            answer = "OK clients=" + std::to_string(clients_.size()) + " servers=" + (names.empty() ? "%" : names) +
                     " listens=" + std::to_string(listens_.size()) + " peers=" + std::to_string(peers_.size()) +
                     " handles=" + std::to_string(handles_.size()) + " device=" + (deviceHandle_ ? "1" : "0");
        } else if (cmd == "quit") {
            DestroyWindow();
        } else {
            answer = "ERR unknown";
        }
    } catch (const std::exception&) {
        answer = "ERR usage";
    }
    const std::string out = answer + "\n";
    send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
}

}  // namespace kse
