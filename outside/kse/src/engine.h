// The script-engine program stand-in: its window, the clients it serves,
// the registrations it keeps, the packets it routes and the simulated
// handheld driven over the control channel.
//
// The engine's parts: engine.cpp (the window, its messages and the packets
// on their way to clients), commands.cpp (the commands and the scripts
// they route), channel.cpp (the control channel). All run on the engine's
// one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kordscr/packet.h"
#include "win/time.h"
#include "win/window.h"

namespace kse {

// Error ids of this engine (the library's own are 0x0017 and 0x0027).
enum : uint16_t {
    kErrUnknownCommand = 0x0101,
    kErrBadArguments = 0x0102,
    kErrUnknownPeer = 0x0103,
    kErrUnknownHandle = 0x0104,
    kErrUnknownServer = 0x0105,
    kErrNameInUse = 0x0106,
    kErrNotOwner = 0x0107,
    kErrPassword = 0x0108,
    kErrServerGone = 0x0109,
};

inline win::WPARAM AsWParam(win::HWND h) { return reinterpret_cast<win::WPARAM>(h); }

inline uint64_t Now() { return win::GetTickCount(); }

// A password's text is wiped before it is let go.
inline void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

class Engine : public plat::WindowObject {
public:
    Engine() = default;
    ~Engine() override;

    // Creates the window and the control socket.
    bool Start();
    // Serves messages and the control channel until the window is gone.
    void Run();

protected:
    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    // A script request delivered to a server and not yet answered.
    struct Delivery {
        win::HWND requester = nullptr;  // null: the handheld, answered on control connection `control`
        int control = -1;
        bool cancelled = false;
        uint64_t deadline = 0;  // handheld requests only
    };
    struct Client {
        bool terminating = false;
        std::deque<std::vector<uint8_t>> queue;  // packets waiting to go out
        win::HANDLE mapping = nullptr;           // the packet on its way ("B_%08X")
        void* view = nullptr;
        size_t size = 0;
        uint64_t retryAt = 0;  // a busy client is asked again at this tick
        std::deque<Delivery> served;
    };
    struct Server {
        std::string name, description;
        win::HWND owner;
    };
    struct Peer {
        std::vector<std::string> texts;
        win::HWND owner;  // null: registered on this PC beforehand
    };
    struct PeerHandle {
        uint16_t peer;
        win::HWND owner;  // null: the handheld
    };
    struct Secret {
        win::HWND owner;
        int kind;  // 0 connection, 1 local, 2 remote
        std::string user, password;
        bool locked = false;
    };
    struct Connection {
        int fd;
        std::string input;
        bool waiting = false;
    };

    // Window messages.
    bool Genuine(win::WPARAM wParam) const;
    void OnInitiate(win::HWND client);
    void OnRequest(win::HWND client, win::LPARAM hScript);
    void OnAnswer(win::HWND client, win::LPARAM hScript, bool ack);
    void OnTerminate(win::HWND client, win::LPARAM lParam);
    void OnTick();

    // Packets to clients.
    void Send(win::HWND client, std::vector<uint8_t> packet);
    void Flush(win::HWND client);
    void ReleaseOutgoing(Client& c);
    void Done(win::HWND client, kordscr::PacketBuilder packet);
    void Failed(win::HWND client, uint16_t error);
    void Notify(uint16_t peer, int how, win::HWND except = nullptr);
    void DropClient(win::HWND client);

    // Commands and scripts.
    void Dispatch(win::HWND client, const kordscr::PacketView& packet);
    void RouteScript(win::HWND client, const kordscr::PacketView& packet);
    void Answered(win::HWND server, const kordscr::PacketView& packet);
    void Cancel(win::HWND requester);
    void PeerCommand(win::HWND client, const kordscr::PacketView& packet);
    void ServerCommand(win::HWND client, const kordscr::PacketView& packet);
    void PasswordCommand(win::HWND client, const kordscr::PacketView& packet);
    void ClosePeerHandle(uint16_t handle);
    void Log(const std::string& entry);

    // The control channel.
    void Accept();
    void Read(Connection& c);
    void Execute(Connection& c, const std::string& line);
    void Answer(int control, const std::string& line);
    std::string DeviceRequest(Connection& c, const std::vector<std::string>& args);

    std::map<win::HWND, Client> clients_;
    std::map<uint16_t, Server> servers_;
    std::map<uint16_t, Peer> peers_;
    std::map<uint16_t, PeerHandle> handles_;
    std::multimap<uint16_t, win::HWND> listens_;
    std::vector<Secret> secrets_;
    std::vector<std::string> log_;
    uint16_t nextServer_ = 0x0001, nextPeer_ = 0x0010, nextHandle_ = 0x0101;
    uint16_t deviceHandle_ = 0;
    unsigned ticks_ = 0;
    // Acknowledgements held back by "ack-delay", posted by the tick.
    struct LateAck {
        win::HWND client;
        win::LPARAM script;
        uint64_t due;
    };
    std::vector<LateAck> lateAcks_;

    // Behaviour set over the control channel.
    uint32_t version_ = 0x03010000;
    uint32_t infoDelayMs_ = 0;
    uint32_t ackDelayMs_ = 0;
    uint16_t initiateAnswer_ = 1;
    bool closeNever_ = false;
    bool muted_ = false;
    std::map<uint16_t, uint16_t> failures_;

    int listenFd_ = -1;
    std::string controlPath_;
    std::map<int, Connection> connections_;
    int nextConnection_ = 1;
};

}  // namespace kse
