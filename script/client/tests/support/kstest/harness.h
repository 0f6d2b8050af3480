// Test support: an engine window in the test's own thread, whose every
// step the test drives, and client windows that record their callbacks.
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kordscr/scriptvserver.h"
#include "win/handle.h"
#include "win/shared_memory.h"
#include "win/window.h"

namespace kstest {

using Bytes = std::vector<uint8_t>;

// Each byte gives two lower-case digits, high half first: 0x3A becomes "3a" (0x3A >> 4 is 3, 0x3A
// & 0xF is 10). Expected texts in tests must therefore be lower case. With n of 0 the data is not
// read and the result is empty.
inline std::string Hex(const void* data, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// The argument cannot tell the compiler which ID is meant, so callers name it, as in
// Id<CKSpeerID>("...").
template <class ID>
ID Id(const char* text) {
    ID id;
    id.AssignByString(text);
    return id;
}

// Also handles messages posted while it runs, since the queue is asked again after each round. It
// does not wait: an empty queue ends it at once.
inline void Pump() {
    while (plat::MessageQueueHasInput()) plat::PumpMessages();
}

// Puts a packet into new named memory, where a client reads it; the
// handle keeps it until closed.
inline win::HANDLE OfferMapping(const CString& name, const Bytes& packet) {
    // The size comes from the packet, which must not be empty: memory without a file behind it
    // cannot be created with size 0.
    win::HANDLE m = win::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                                           static_cast<win::DWORD>(packet.size()), name);
    // A length of 0 maps the whole of the memory.
    void* v = win::MapViewOfFile(m, win::FILE_MAP_WRITE, 0, 0, 0);
    std::memcpy(v, packet.data(), packet.size());
    // The bytes outlive the view because the handle m is still open; closing it too early would
    // take the name away before a client opens it.
    win::UnmapViewOfFile(v);
    return m;
}

// A message as the engine window saw it.
struct Seen {
    win::UINT msg;
    // For REQUEST, the client's window, to which the acknowledgement is posted.
    win::WPARAM wParam;
    // For ACK and NAK, the handle value that Send returned, which is how the answer finds its
    // memory.
    win::LPARAM lParam;
    Bytes packet;  // REQUEST: the client's packet as read
};

// The engine window, scripted by the test: it records what it receives,
// answers the version query, and acknowledges packets unless told not to.
class FakeEngine : public plat::WindowObject {
public:
    // The class must be registered before Create can use it. Class and title are the same pair
    // that EngineWindow() searches for.
    FakeEngine() {
        RegisterObjectClass(kordscr::kEngineClass);
        Create(kordscr::kEngineClass, kordscr::kEngineTitle, win::WS_POPUP, nullptr);
    }
    // Closes the memory no client answered for. The window is destroyed here, and not left to the
    // base class, because WindowProc uses seen and outgoing_, which no longer exist once this
    // destructor has ended.
    ~FakeEngine() override {
        for (auto& o : outgoing_) Drop(o);
        DestroyWindow();
    }

    // The window handle in the form in which Post and the acknowledgement carry it, as the sender
    // in wParam.
    win::WPARAM Me() const { return reinterpret_cast<win::WPARAM>(Handle()); }

    // What the engine saw of one kind of message, oldest first.
    std::vector<Seen> Of(win::UINT msg) const {
        // Returns copies, so the result stays usable after Forget() or after further messages
        // arrive.
        std::vector<Seen> out;
        for (const Seen& s : seen) if (s.msg == msg) out.push_back(s);
        return out;
    }
    void Forget() { seen.clear(); }

    // Posts and does not send: the client handles the message only when the queue is next pumped,
    // so a test must call Pump() before it checks the effect.
    void Post(win::HWND client, win::UINT msg, win::LPARAM lParam) { win::PostMessage(client, msg, Me(), lParam); }
    // 1 << 16 is 0x00010000: the high word of lParam is 1 and the low word 0.
    void Accept(win::HWND client) { Post(client, kordscr::Messages().initiate, 1 << 16); }

    // Offers a packet to the client as "B_%08X" and posts REQUEST; the
    // memory stays until the client answers (or the engine goes).
    win::LPARAM Send(win::HWND client, const Bytes& packet, bool post = true) {
        // The name depends only on the letter and the client's window, so two offers to one client
        // share a name. Let the client answer the first before sending the next, or the second
        // finds the existing memory.
        win::HANDLE m = OfferMapping(kordscr::MappingName('B', client), packet);
        outgoing_.push_back(m);
        // The handle value serves as the packet's identity: it goes out as lParam, and WindowProc
        // expects the same value back in ACK or NAK. With post false the caller gets it without
        // any message having been posted.
        const win::LPARAM h = reinterpret_cast<win::LPARAM>(m);
        if (post) Post(client, kordscr::Messages().request, h);
        return h;
    }

    // Read at each version query, so a change counts from the next query on.
    win::DWORD version = 0x03000000;
    // When false, a REQUEST is recorded but not acknowledged; the test can then post ACK or NAK
    // itself, with the lParam of the recorded message.
    bool autoAck = true;
    std::vector<Seen> seen;

protected:
    win::LRESULT WindowProc(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override {
        const kordscr::MessageNumbers& m = kordscr::Messages();
        Seen s{msg, wParam, lParam, {}};
        // The version travels back as the result of the message itself, so no answer is posted.
        if (msg == m.info) {
            seen.push_back(s);
            return version;
        }
        if (msg == m.request) {
            win::HWND client = reinterpret_cast<win::HWND>(wParam);
            // Clients offer their packets under 'F' and the engine under 'B', so both directions
            // can be open at once for one window.
            win::HANDLE h = win::OpenFileMapping(win::FILE_MAP_READ, win::FALSE, kordscr::MappingName('F', client));
            if (h) {
                const auto* v = static_cast<const uint8_t*>(win::MapViewOfFile(h, win::FILE_MAP_READ, 0, 0, 0));
                // The message carries no length, so the size of the view decides how much is
                // copied. The copy is made before unmapping, so tests can read the packet after
                // the client has let go of its memory.
                s.packet.assign(v, v + plat::MappedViewSize(v));
                win::UnmapViewOfFile(v);
                win::CloseHandle(h);
            }
            // Recorded even when the memory could not be opened; packet is then empty.
            seen.push_back(s);
            // Posted, so the client sees the acknowledgement after this handler has returned.
            // lParam goes back unchanged to name the packet it answers.
            if (autoAck) win::PostMessage(client, m.ack, Me(), lParam);
            return 0;
        }
        if (msg == m.ack || msg == m.nak) {
            // Closes the memory of the answered packet. An lParam that matches nothing, such as a
            // second answer for the same packet, closes nothing but is still recorded below.
            for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
                if (reinterpret_cast<win::LPARAM>(*it) == lParam) {
                    Drop(*it);
                    outgoing_.erase(it);
                    // erase() has made the iterator invalid, so the loop must end here.
                    break;
                }
            }
        }
        // WM_CLOSE stops here too and does not reach the base class: a test can see that the
        // engine was asked to close while its window stays.
        if (msg == m.initiate || msg == m.ack || msg == m.nak || msg == m.terminate || msg == win::WM_CLOSE) {
            seen.push_back(s);
            return 0;
        }
        return plat::WindowObject::WindowProc(msg, wParam, lParam);
    }

private:
    static void Drop(win::HANDLE m) { win::CloseHandle(m); }
    std::vector<win::HANDLE> outgoing_;
};

// Client windows that record each callback as a line of text.
template <class Base>
class RecordBase : public Base {
public:
    using Base::CancelAckMode;
    using Base::GetKseWindowHandle;
    using Base::IsExistRecvPacket;
    using Base::IsExistSendPacket;
    using Base::LookRequest;
    using Base::SetVersionQueryTimeout;

    // Destroys the window while the recorder's members still exist, since callbacks write to
    // events.
    ~RecordBase() override { this->DestroyWindow(); }

    // Must succeed before the client connects, because the engine addresses its messages to this
    // window.
    bool Open() {
        plat::WindowObject::RegisterObjectClass("KordScrTestClient");
        return this->Create("KordScrTestClient", "ScriptV", win::WS_POPUP, nullptr);
    }
    win::HWND Me() const { return this->Handle(); }

    std::vector<std::string> events;
    std::string Last() const { return events.empty() ? std::string() : events.back(); }
    // Compares whole lines, not beginnings: Has("close") does not find a line "close" followed by
    // a handle.
    bool Has(const std::string& event) const {
        for (const std::string& e : events)
            if (e == event) return true;
        return false;
    }

protected:
    // The callbacks here only record; they do not call Base. Where there is an argument, it
    // follows the word after one blank, in the text form of its GetString().
    void OnKseConnect() override { events.push_back("connect"); }
    void OnKseDisconnect() override { events.push_back("disconnect"); }
    void OnKseAckPacket() override { events.push_back("ack"); }
    void OnKseNakPacket() override { events.push_back("nak"); }
    void OnKseNotifyOpen(CKSpeerID p) override { events.push_back("notify-open " + std::string(p.GetString())); }
    void OnKseNotifyClose(CKSpeerID p) override { events.push_back("notify-close " + std::string(p.GetString())); }
    void OnKseError(CKSerrorID e) override { events.push_back("error " + std::string(e.GetString())); }
};

template <class Base>
class RecordApp : public RecordBase<Base> {
protected:
    void OnKseRegisterPeerID(CKSpeerID p) override { this->events.push_back("peer " + std::string(p.GetString())); }
    void OnKseUnRegisterPeerID(CKSpeerID p) override {
        this->events.push_back("unpeer " + std::string(p.GetString()));
    }
    void OnKseOpenPeer(CKSpeerID p, CKSpeerHandle h) override {
        this->events.push_back("open " + std::string(p.GetString()) + " " + std::string(h.GetString()));
    }
    void OnKseClosePeer(CKSpeerHandle h) override { this->events.push_back("close " + std::string(h.GetString())); }
    // The two overloads write different words, so a test can tell whether the shutdown came by
    // handle or by peer.
    void OnKseShutdownPeer(CKSpeerHandle h) override {
        this->events.push_back("shutdown-handle " + std::string(h.GetString()));
    }
    void OnKseShutdownPeer(CKSpeerID p) override { this->events.push_back("shutdown-peer " + std::string(p.GetString())); }
    void OnKseRemoteMachineID(CKSmachineID m, const char* text) override {
        this->events.push_back("machine " + std::string(m.GetString()) + " " + text);
    }
    // One line holds the whole script: the count, then name:hex for each attribute in order. A
    // single attribute N with the bytes 70 6F gives "reply-script 1 N:706f".
    void OnKseReplySyncScript(CKSscript& s) override {
        std::string line = "reply-script " + std::to_string(s.GetAttrCount());
        for (int i = 0; i < s.GetAttrCount(); ++i) {
            const CKSattrlist& a = s.GetAttr(static_cast<win::WORD>(i));
            line += " " + std::string(a.GetAttrName()) + ":" + Hex(a.GetAttrValue(), a.GetAttrSize());
        }
        this->events.push_back(line);
    }
    // Keeps a null pointer apart from an empty reply. The bytes of "pong" give "reply 706f6e67 4",
    // null with length 0 gives "reply null 0", and a non-null pointer with length 0 gives "reply
    // 0" with two blanks.
    void OnKseReplySyncScript(const void* data, win::DWORD length) override {
        this->events.push_back(std::string("reply ") + (data ? Hex(data, length) : "null") + " " + std::to_string(length));
    }
    void OnKseNakSyncScript(CKSerrorID e) override { this->events.push_back("script-nak " + std::string(e.GetString())); }
};

using TestBase = RecordBase<CWndScriptV>;
using TestApp = RecordApp<CWndScriptVApp>;

// Requests are recorded first and then handled by the flags: silent wins over answer, and with
// neither set the base class handles the request.
class TestServer : public RecordApp<CWndScriptVServerApp> {
public:
    // Answers requests with these bytes instead of the library's refusal.
    bool answer = false;
    // Used for requests that arrive as raw bytes; a request that arrives as a script is answered
    // with that same script.
    std::string reply = "pong";
    // When set, the cancel is acknowledged from inside the callback; otherwise it is only recorded
    // and the test can acknowledge it later.
    bool ackCancelInCallback = false;
    // Neither answers nor refuses: the request stays with the server.
    bool silent = false;

protected:
    void OnKseRegisterServer(CKSserverID s) override {
        CString name, description;
        // Asked inside the callback, so the line shows what the server list holds at that very
        // moment.
        const int listed = GetServerInfo(s, name, description);
        events.push_back("server " + std::string(s.GetString()) + " listed=" + std::to_string(listed) + " " +
                         std::string(name) + "/" + std::string(description));
    }
    void OnKseUnRegisterServer(CKSserverID s) override {
        CString name, description;
        events.push_back("unserver " + std::string(s.GetString()) + " listed=" +
                         std::to_string(GetServerInfo(s, name, description)));
    }
    void OnKseListenPeer(CKSpeerID p, win::WORD status) override {
        events.push_back("listen " + std::string(p.GetString()) + " " + std::to_string(status));
    }
    void OnKseUnListenPeer(CKSpeerID p) override { events.push_back("unlisten " + std::string(p.GetString())); }
    void OnKseRegisterPassword() override { events.push_back("password"); }
    void OnKseRegisterRemotePassword() override { events.push_back("remote-password"); }
    void OnKseUnLockLocalPassword() override { events.push_back("unlock-local"); }
    void OnKseRequestSyncScript(CKSserverID s, CKSpeerHandle h, CKSscript& script) override {
        events.push_back("request-script " + std::string(s.GetString()) + " " + std::string(h.GetString()) + " " +
                         std::to_string(script.GetAttrCount()));
        if (silent) return;
        if (answer) KseReplySyncScript(script);
        else CWndScriptVServerApp::OnKseRequestSyncScript(s, h, script);
    }
    void OnKseRequestSyncScript(CKSserverID s, CKSpeerHandle h, const void* data, win::DWORD length) override {
        // Built from pointer and length, so the data needs no closing NUL.
        events.push_back("request " + std::string(s.GetString()) + " " + std::string(h.GetString()) + " " +
                         std::string(static_cast<const char*>(data), length));
        if (silent) return;
        if (answer) KseReplySyncScript(reply.data(), static_cast<win::DWORD>(reply.size()));
        else CWndScriptVServerApp::OnKseRequestSyncScript(s, h, data, length);
    }
    // The flags silent and answer have no effect here: the base class is called in every case.
    void OnKseRequestAsyncScript(CKScommandID c, CKSserverID s, CKSpeerHandle h, const void* data,
                                 win::DWORD length) override {
        events.push_back("async " + std::string(c.GetString()) + " " + std::string(s.GetString()) + " " +
                         std::string(h.GetString()) + " " + Hex(data, length));
        CWndScriptVServerApp::OnKseRequestAsyncScript(c, s, h, data, length);
    }
    void OnKseRequestNoreplyScript(CKSserverID s, CKSpeerHandle, const void* data, win::DWORD length) override {
        events.push_back("noreply " + std::string(s.GetString()) + " " + std::string(static_cast<const char*>(data), length));
    }
    void OnKseCancelSyncScript() override {
        events.push_back("cancel");
        if (ackCancelInCallback) KseAckSyncCancel();
    }
    void OnKseCancelAsyncScript(CKScommandID c) override { events.push_back("cancel-async " + std::string(c.GetString())); }
};

// A client window of the test's engine window, connected.
template <class Client>
struct Session : ::testing::Test {
    // Order matters: the client needs its window before connecting, the first Pump() lets the
    // engine receive what was posted, and the second delivers the engine's acceptance. Only then
    // is the connection checked. Both records are cleared last, so a test sees nothing of the
    // connecting.
    void SetUp() override {
        ASSERT_TRUE(client.Open());
        ASSERT_EQ(client.KseConnect(), 1);
        Pump();
        engine.Accept(client.Me());
        Pump();
        ASSERT_EQ(client.KseIsConnected(), 1);
        client.events.clear();
        engine.Forget();
    }
    // The packet of the client's last REQUEST, read back.
    kordscr::PacketView LastPacket() {
        // Needs at least one recorded REQUEST, as back() on an empty list is undefined. The bytes
        // go into a member so that they outlive this call; the next call replaces them.
        last = engine.Of(kordscr::Messages().request).back().packet;
        kordscr::PacketView view;
        EXPECT_TRUE(view.Parse(last.data(), last.size()));
        return view;
    }
    // The engine sends a packet and the client handles it.
    void Answer(const Bytes& packet) {
        // The one Pump() covers the round trip: the client's handling and any answer it posts,
        // which lets the engine close the memory.
        engine.Send(client.Me(), packet);
        Pump();
    }
    // A missing value gives an empty text, the same as a value of length 0.
    static std::string Text(const kordscr::PacketView& p, int i) {
        return p.AttrValue(i) ? std::string(reinterpret_cast<const char*>(p.AttrValue(i)), p.AttrLength(i)) : "";
    }
    // Declared before client and so destroyed after it: the engine window still exists while the
    // client's window goes.
    FakeEngine engine;
    Client client;
    Bytes last;
};

}  // namespace kstest
