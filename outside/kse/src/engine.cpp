// The engine's window and the packets on their way to its clients: start
// and run, the window messages of the script protocol, the queue of each
// client, and what goes when a client goes.
//
// Invariant: a client has at most one packet on its way (its mapping);
// the next leaves only once the client has answered that one. A client
// that goes takes with it its servers, listens, peers and their handles,
// and its passwords, wiped; requests it was serving are answered as failed.
#include "engine.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kse/control.h"
#include "packets.h"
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
// Ten ticks of 50 ms make one look every half second.
constexpr int kSweepEvery = 10;  // ticks between looks for vanished clients

}  // namespace

// Packets still on their way are wiped and unmapped here too, and the socket's file is removed so
// that its path doesn't outlive the engine.
Engine::~Engine() {
    for (auto& [hwnd, c] : clients_) ReleaseOutgoing(c);
    for (auto& [id, c] : connections_) close(c.fd);
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(controlPath_.c_str());
    }
    for (Secret& s : secrets_) Wipe(s.password);
}

// Any failed step returns false and leaves what was already opened to the destructor. A missing
// registry key is no failure; the engine then starts without listed peers.
bool Engine::Start() {
    if (!RegisterObjectClass(kordscr::kEngineClass)) return false;
    // The peers registered on this PC beforehand, as the client lists them.
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Software\\Tolva\\Kse3\\Peer", 0, win::KEY_READ, &key) ==
        win::ERROR_SUCCESS) {
        // Reading stops at the first missing or empty value, so with Peer1 and Peer3 alone only
        // Peer1 is loaded.
        for (uint16_t n = 1; n <= 15; ++n) {
            char value[513] = {};
            // One less than the buffer, so that a value filling all 512 bytes still ends in a
            // zero.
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
    // Non-blocking, so that accepting can't hang the loop in Run if a caller leaves between poll
    // and accept.
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) return false;
    unlink(controlPath_.c_str());  // left by an engine that ended without cleaning up
    // The mask makes bind create the socket file with access for this user alone. It applies to
    // the whole process, so it is put back at once.
    const mode_t old = umask(0077);
    const bool bound = bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || listen(listenFd_, 8) != 0) return false;

    // The window comes last: by the time a client can find it, the control socket is already
    // listening.
    if (!Create(kordscr::kEngineClass, kordscr::kEngineTitle, win::WS_POPUP, nullptr)) return false;
    win::SetTimer(Handle(), kTickTimer, kTickMs, nullptr);
    return true;
}

// One thread serves both sides. Each round handles the waiting window messages, then sleeps until
// a message, a control connection or the next timer needs it, and the loop ends once the pump says
// so or the window is gone.
void Engine::Run() {
    for (;;) {
        if (!plat::PumpMessages() || !Handle()) return;
        std::vector<pollfd> fds{{plat::MessageQueueWakeFd(), POLLIN, 0}, {listenFd_, POLLIN, 0}};
        // Ids are kept instead of references, because connections_ may change while the ready ones
        // are served; each is looked up again before it is read.
        std::vector<int> ids;
        for (auto& [id, c] : connections_) {
            fds.push_back({c.fd, POLLIN, 0});
            ids.push_back(id);
        }
        int timeout = static_cast<int>(plat::MessageQueueNextTimerMs());
        // Input already in the queue must not wait for the next timer.
        if (plat::MessageQueueHasInput()) timeout = 0;
        if (poll(fds.data(), fds.size(), timeout) <= 0) continue;
        if (fds[1].revents & POLLIN) Accept();
        // The first two slots are the message queue and the listener, so slot i belongs to ids[i -
        // 2].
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
    // The protocol's message numbers are looked up at run time, so they are compared with ifs
    // ahead of the switch, which needs constants.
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
        // With closeNever_ set the close request is swallowed and the window stays.
        if (!closeNever_) DestroyWindow();
        return 0;
    case win::WM_DESTROY:
        win::PostQuitMessage(0);
        return 0;
    default:
        return plat::WindowObject::WindowProc(msg, wParam, lParam);
    }
}

// Compares the process that owns the window with the one that sent the current message, so it only
// makes sense while that message is being handled. A null or vanished window fails.
bool Engine::Genuine(win::WPARAM wParam) const {
    win::DWORD owner = 0;
    return wParam && win::GetWindowThreadProcessId(reinterpret_cast<win::HWND>(wParam), &owner) &&
           owner == plat::MessageSenderProcessId();
}

// The answer travels in the high word, so 1 arrives as 0x10000. Only that value registers the
// client; with any other, later requests from it are refused with a nak.
void Engine::OnInitiate(win::HWND client) {
    win::PostMessage(client, kordscr::Messages().initiate, AsWParam(Handle()),
                     static_cast<win::LPARAM>(initiateAnswer_) << 16);
    if (initiateAnswer_ != 1) return;
    // Creates the entry if there is none. A client that initiates twice keeps its queue and the
    // packet on its way.
    clients_[client];
    Log("INITIATE");
}

// Copies the packet out of the client's mapping and parses the copy again, so that Dispatch works
// on bytes the client can no longer change. A sender that isn't registered, or a mapping that
// can't be opened or parsed, leaves the copy empty.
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
    // This view points into copy, which therefore has to outlive Dispatch.
    PacketView packet;
    if (!packet.Parse(copy.data(), copy.size())) {
        win::PostMessage(client, m.nak, AsWParam(Handle()), hScript);
        return;
    }
    // With a delay set, the packet is dispatched first and OnTick posts the ack when due, so the
    // client may see results before it. Otherwise the ack is posted ahead of anything Dispatch
    // sends.
    if (ackDelayMs_) {
        Dispatch(client, packet);
        lateAcks_.push_back(LateAck{client, hScript, Now() + ackDelayMs_});
    } else {
        win::PostMessage(client, m.ack, AsWParam(Handle()), hScript);
        Dispatch(client, packet);
    }
    std::fill(copy.begin(), copy.end(), 0);
}

// A nak with a zero handle means busy and keeps the packet. An ack, or a nak naming the mapping,
// finishes it; either way the packet is not sent again. Answers naming another mapping are
// ignored.
void Engine::OnAnswer(win::HWND client, win::LPARAM hScript, bool ack) {
    auto it = clients_.find(client);
    if (it == clients_.end() || !it->second.mapping) return;
    Client& c = it->second;
    if (!ack && hScript == 0) {
        c.retryAt = Now() + kBusyRetryMs;  // busy: the same packet again later
        return;
    }
    if (hScript != reinterpret_cast<win::LPARAM>(c.mapping)) return;
    // Flush does nothing while a mapping is set, so the old one has to go before the next packet
    // can leave.
    ReleaseOutgoing(c);
    c.queue.pop_front();
    Flush(client);
}

// Zero asks to end and is answered with 1 << 16, which is 0x10000. The same value coming in
// confirms an end, and counts only if the client was marked as terminating.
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

// Catches up on what can't be done at once: packets held back, busy clients, overdue requests,
// late acks and clients whose window vanished without a terminate.
void Engine::OnTick() {
    const uint64_t now = Now();
    const bool sweep = ++ticks_ % kSweepEvery == 0;
    // Filled during the loop and dropped after it, since DropClient erases from the map being
    // walked.
    std::vector<win::HWND> gone;
    for (auto& [hwnd, c] : clients_) {
        if (sweep && !win::IsWindow(hwnd)) {
            gone.push_back(hwnd);
            continue;
        }
        // A retryAt of 0 means no retry is due. The mapping still holds the packet, so only the
        // message is posted again.
        if (c.mapping && c.retryAt && now >= c.retryAt) {
            c.retryAt = 0;
            if (!win::PostMessage(hwnd, kordscr::Messages().request, AsWParam(Handle()),
                                  reinterpret_cast<win::LPARAM>(c.mapping)))
                gone.push_back(hwnd);
        }
        if (!c.mapping && !c.queue.empty()) Flush(hwnd);
        for (Delivery& d : c.served) {
            // Only requests from a control connection expire here, and a deadline of 0 never does.
            // The cancelled mark goes on first, so the same request is not answered again on the
            // next tick or when its server goes.
            if (d.control >= 0 && !d.cancelled && d.deadline && now >= d.deadline) {
                d.cancelled = true;
                Answer(d.control, "ERR timeout");
            }
        }
    }
    for (win::HWND h : gone) DropClient(h);
    for (auto it = lateAcks_.begin(); it != lateAcks_.end();) {
        // Entries not yet due are passed over without ending the walk, so their order doesn't
        // matter.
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

// The index would create a missing client, so callers check that it is registered first. The
// packet stays at the front of the queue until OnAnswer removes it.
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
    // Nothing has been recorded yet, so the packet remains queued and the next tick tries again.
    if (!view) {
        if (mapping) win::CloseHandle(mapping);
        return;
    }
    std::memcpy(view, packet.data(), packet.size());
    // Recorded before the message is posted, because OnAnswer compares the client's answer with
    // this handle.
    c.mapping = mapping;
    c.view = view;
    c.size = packet.size();
    if (!win::PostMessage(client, kordscr::Messages().request, AsWParam(Handle()), reinterpret_cast<win::LPARAM>(mapping)))
        DropClient(client);
}

// The bytes are zeroed while still mapped, because the client may hold the same memory open after
// this side lets go. With nothing on its way it only resets the fields, and the queue is left
// alone.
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

// Tells those listening to the peer and those owning a handle to it. These are plain messages, not
// packets, so they don't wait for an earlier packet to be answered.
void Engine::Notify(uint16_t peer, int how, win::HWND except) {
    std::vector<win::HWND> targets;
    auto range = listens_.equal_range(peer);
    for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
    for (auto& [id, h] : handles_)
        if (h.peer == peer && h.owner) targets.push_back(h.owner);
    // A client that both listens and owns handles would otherwise be told several times.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (win::HWND t : targets)
        if (t != except && clients_.count(t))
            win::PostMessage(t, kordscr::Messages().notify, AsWParam(Handle()),
                             static_cast<win::LPARAM>(peer) | static_cast<win::LPARAM>(how) << 16);
}

// The entry is moved out and erased first, so that Send and Notify, called further down, no longer
// find this client. An unknown client is ignored, which makes a second call harmless.
void Engine::DropClient(win::HWND client) {
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    Client gone = std::move(it->second);
    clients_.erase(it);
    ReleaseOutgoing(gone);
    // Requests it was serving, and requests it had made of others.
    for (Delivery& d : gone.served) {
        // Already answered, or its requester has gone.
        if (d.cancelled) continue;
        if (d.control >= 0)
            Answer(d.control, "ERR server-gone");
        else
            Send(d.requester, PacketBuilder(PIMDE_SCRIPT_NAK).Id(0, PIMDE_ID_ERROR, Word(kErrServerGone)).Bytes());
    }
    // Requests it made of others stay in the serving client's list and are only marked.
    for (auto& [h, c] : clients_)
        for (Delivery& d : c.served)
            if (d.requester == client) d.cancelled = true;
    for (auto s = servers_.begin(); s != servers_.end();) s = s->second.owner == client ? servers_.erase(s) : std::next(s);
    for (auto l = listens_.begin(); l != listens_.end();) l = l->second == client ? listens_.erase(l) : std::next(l);
    // Covers its own handles and those others hold on its peers. They are collected first because
    // ClosePeerHandle erases from handles_, and closed before the peers go, since the test needs
    // each peer's owner.
    std::vector<uint16_t> closing;
    for (auto& [id, h] : handles_)
        if (h.owner == client || (peers_.count(h.peer) && peers_[h.peer].owner == client)) closing.push_back(id);
    for (uint16_t id : closing) ClosePeerHandle(id);
    for (auto p = peers_.begin(); p != peers_.end();) p = p->second.owner == client ? peers_.erase(p) : std::next(p);
    // Wiping comes before remove_if, which moves later entries over the ones to be removed.
    for (Secret& s : secrets_)
        if (s.owner == client) Wipe(s.password);
    secrets_.erase(std::remove_if(secrets_.begin(), secrets_.end(), [&](const Secret& s) { return s.owner == client; }),
                   secrets_.end());
}

void Engine::ClosePeerHandle(uint16_t handle) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    const uint16_t peer = it->second.peer;
    // Notify finds the owner through handles_, so it has to run before the entry is erased.
    Notify(peer, 1);
    handles_.erase(it);
    // Keeps deviceHandle_ from naming a handle that no longer exists; 0 stands for none.
    if (handle == deviceHandle_) deviceHandle_ = 0;
}

void Engine::Log(const std::string& entry) { log_.push_back(entry); }

}  // namespace kse
