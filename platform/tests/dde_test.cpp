// Dynamic data exchange: string handles, the frame layout, and
// conversations between two processes (request and poke round trips, a
// poke served while a request waits, time-out, a partner that dies,
// frames that are refused).
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/dde.h"
#include "win/window.h"

using namespace win;

namespace {

DWORD g_inst = 0;
std::vector<std::string> g_pokes;  // "topic|item|data" seen by this process
std::string g_lastPoke;
int g_confirms = 0, g_disconnects = 0;

std::string Text(HSZ h) {
    char buf[512];
    DdeQueryString(g_inst, h, buf, sizeof buf, CP_WINANSI);
    return buf;
}

HDDEDATA Reply(const std::string& s) {
    return DdeCreateDataHandle(g_inst, reinterpret_cast<LPBYTE>(const_cast<char*>(s.data())),
                               static_cast<DWORD>(s.size()), 0, nullptr, CF_TEXT, 0);
}

// The server child: service "Srv"; refuses the topic "Refuse"; answers
// requests by item: "echo:X" -> X, "slow" after 1.5 s, "pokeback" after
// poking "during" to the client's service "CliSvc", "lastpoke" -> the
// last poke seen, "die" ends the process in the middle of the request.
HDDEDATA ServerCallback(UINT type, UINT, HCONV, HSZ topic, HSZ item, HDDEDATA data, ULONG_PTR, ULONG_PTR) {
    switch (type) {
    case XTYP_CONNECT:
        return reinterpret_cast<HDDEDATA>(Text(topic) != "Refuse");
    case XTYP_REQUEST: {
        const std::string it = Text(item);
        if (it.rfind("echo:", 0) == 0) return Reply(it.substr(5));
        if (it == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return Reply("late");
        }
        if (it == "lastpoke") return Reply(g_lastPoke);
        if (it == "die") _exit(0);
        if (it == "pokeback") {
            HSZ svc = DdeCreateStringHandle(g_inst, "CliSvc", CP_WINANSI);
            HSZ tp = DdeCreateStringHandle(g_inst, "WWW_URLEcho", CP_WINANSI);
            HSZ itm = DdeCreateStringHandle(g_inst, "during", CP_WINANSI);
            HCONV c = DdeConnect(g_inst, svc, tp, nullptr);
            DWORD r = 0;
            HDDEDATA ok = c ? DdeClientTransaction(nullptr, 0, c, itm, CF_TEXT, XTYP_POKE, 5000, &r) : nullptr;
            if (c) DdeDisconnect(c);
            for (HSZ h : {svc, tp, itm}) DdeFreeStringHandle(g_inst, h);
            return Reply(ok ? "poked" : "not poked");
        }
        return nullptr;
    }
    case XTYP_POKE: {
        DWORD n = 0;
        LPBYTE p = DdeAccessData(data, &n);
        g_lastPoke = Text(topic) + "|" + Text(item) + "|" + std::string(reinterpret_cast<char*>(p), n);
        return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
    }
    }
    return nullptr;
}

HDDEDATA ClientCallback(UINT type, UINT, HCONV, HSZ topic, HSZ item, HDDEDATA, ULONG_PTR, ULONG_PTR) {
    if (type == XTYP_CONNECT) return reinterpret_cast<HDDEDATA>(1);
    if (type == XTYP_CONNECT_CONFIRM) ++g_confirms;
    if (type == XTYP_DISCONNECT) ++g_disconnects;
    if (type == XTYP_POKE) {
        g_pokes.push_back(Text(topic) + "|" + Text(item));
        return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
    }
    return nullptr;
}

QS_TEST_CHILD(dde_server) {
    if (DdeInitialize(&g_inst, ServerCallback, 0, 0) != DMLERR_NO_ERROR) return 2;
    HSZ svc = DdeCreateStringHandle(g_inst, "Srv", CP_WINANSI);
    if (!DdeNameService(g_inst, svc, nullptr, DNS_REGISTER)) return 3;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    return 0;
}

// A second local process that is not the partner: pokes the server window
// argv[1] (hexadecimal) on its first eight conversations, naming the
// partner's window argv[2] as the sender. The exit code is the number of
// pokes the server took.
QS_TEST_CHILD(dde_forger) {
    if (argc < 3) return 100;
    const HWND server = reinterpret_cast<HWND>(std::strtoul(argv[1], nullptr, 16));
    const HWND partner = reinterpret_cast<HWND>(std::strtoul(argv[2], nullptr, 16));
    int taken = 0;
    for (uint32_t conv = 1; conv <= 8; ++conv) {
        const std::string bytes =
            plat::dde::EncodeFrame({plat::dde::Op::Poke, conv, 0, CF_TEXT, "forged", "", "by another process"});
        COPYDATASTRUCT cds{plat::dde::kCopyDataTag, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
        if (SendMessage(server, WM_COPYDATA, reinterpret_cast<WPARAM>(partner), reinterpret_cast<LPARAM>(&cds)) != 0)
            ++taken;
    }
    return taken;
}

struct Client {
    Client() {
        g_inst = 0;
        g_pokes.clear();
        g_confirms = g_disconnects = 0;
        EXPECT_EQ(DdeInitialize(&g_inst, ClientCallback, 0, 0), DMLERR_NO_ERROR);
        HSZ own = Str("CliSvc");
        DdeNameService(g_inst, own, nullptr, DNS_REGISTER);
        DdeFreeStringHandle(g_inst, own);
    }
    ~Client() { DdeUninitialize(g_inst); }
    HSZ Str(const char* s) { return DdeCreateStringHandle(g_inst, s, CP_WINANSI); }
    HCONV Connect(const char* service, const char* topic) {
        HSZ s = Str(service), t = Str(topic);
        HCONV c = DdeConnect(g_inst, s, t, nullptr);
        DdeFreeStringHandle(g_inst, s);
        DdeFreeStringHandle(g_inst, t);
        return c;
    }
    // The reply's text, or "<none>" with the error code after it.
    std::string Request(HCONV c, const char* item, DWORD timeout = 5000) {
        HSZ i = Str(item);
        HDDEDATA d = DdeClientTransaction(nullptr, 0, c, i, CF_TEXT, XTYP_REQUEST, timeout, nullptr);
        DdeFreeStringHandle(g_inst, i);
        if (!d) return "<none " + std::to_string(DdeGetLastError(g_inst)) + ">";
        std::string out(DdeGetData(d, nullptr, 0, 0), '\0');
        DdeGetData(d, reinterpret_cast<LPBYTE>(out.data()), static_cast<DWORD>(out.size()), 0);
        DdeFreeDataHandle(d);
        return out;
    }
};

// The instance window of another process, found through the service directory.
HWND ServerWindow(pid_t pid) {
    HWND found = nullptr;
    DIR* d = opendir((plat::RuntimeDir() + "/dde").c_str());
    while (d && !found) {
        dirent* e = readdir(d);
        if (!e) break;
        HWND h = reinterpret_cast<HWND>(std::strtoul(e->d_name, nullptr, 16));
        DWORD owner = 0;
        if (h && GetWindowThreadProcessId(h, &owner) && owner == static_cast<DWORD>(pid)) found = h;
    }
    if (d) closedir(d);
    return found;
}

}  // namespace

TEST(Dde, StringHandlesIgnoreCaseAndCount) {
    Client cl;
    HSZ a = cl.Str("NETSCAPE"), b = cl.Str("netscape"), c = cl.Str("Other");
    EXPECT_EQ(DdeCmpStringHandles(a, b), 0);
    EXPECT_NE(DdeCmpStringHandles(a, c), 0);
    char buf[5];
    EXPECT_EQ(DdeQueryString(g_inst, a, nullptr, 0, CP_WINANSI), 8u);
    EXPECT_EQ(DdeQueryString(g_inst, a, buf, sizeof buf, CP_WINANSI), 4u);
    EXPECT_STREQ(buf, "NETS");
    DdeFreeStringHandle(g_inst, a);
    EXPECT_EQ(Text(b), "NETSCAPE");  // still held once
    DdeFreeStringHandle(g_inst, b);
    EXPECT_EQ(DdeQueryString(g_inst, b, nullptr, 0, CP_WINANSI), 0u);
    DdeFreeStringHandle(g_inst, c);
    EXPECT_EQ(DdeCreateStringHandle(g_inst, std::string(kMaxDdeString + 1, 'x').c_str(), CP_WINANSI), nullptr);
}

TEST(Dde, FramesRoundTripAndBadOnesAreRefused) {
    plat::dde::Frame f{plat::dde::Op::Poke, 7, 9, CF_TEXT, "\"a,b\"", "", std::string("x\0y", 3)};
    const std::string bytes = plat::dde::EncodeFrame(f);
    plat::dde::Frame g;
    ASSERT_TRUE(plat::dde::DecodeFrame(bytes.data(), bytes.size(), &g));
    EXPECT_EQ(g.conv, 7u);
    EXPECT_EQ(g.txn, 9u);
    EXPECT_EQ(g.first, f.first);
    EXPECT_EQ(g.data, f.data);

    auto with = [&](size_t at, uint32_t v) {
        std::string b = bytes;
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    };
    const size_t firstLen = 20, dataLen = 20 + 4 + f.first.size() + 4;
    struct Case {
        const char* what;
        std::string b;
    } cases[] = {
        {"empty", ""},
        {"every prefix is short", bytes.substr(0, bytes.size() - 1)},
        {"trailing byte", bytes + "z"},
        {"bad magic", with(0, 0x12345678)},
        {"unknown op", with(4, 0x00090001)},
        {"name longer than the frame", with(firstLen, 1000)},
        {"name over the bound", with(firstLen, kMaxDdeString + 1)},
        {"data over the bound", with(dataLen, kMaxDdeData + 1)},
        {"length wraps", with(dataLen, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) EXPECT_FALSE(plat::dde::DecodeFrame(c.b.data(), c.b.size(), &g)) << c.what;
    for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(plat::dde::DecodeFrame(bytes.data(), n, &g)) << n;
}

TEST(Dde, ConnectionToOwnServiceOnAnyTopic) {
    Client cl;
    HCONV c = cl.Connect("clisvc", "NoSuchTopic");
    ASSERT_NE(c, nullptr);
    HSZ i = cl.Str("hello");
    DWORD r = 0;
    EXPECT_NE(DdeClientTransaction(nullptr, 0, c, i, CF_TEXT, XTYP_POKE, 1000, &r), nullptr);
    EXPECT_EQ(r, DDE_FACK);
    DdeFreeStringHandle(g_inst, i);
    ASSERT_EQ(g_pokes.size(), 1u);
    EXPECT_EQ(g_pokes[0], "NoSuchTopic|hello");
    EXPECT_EQ(g_confirms, 1);
    EXPECT_TRUE(DdeDisconnect(c));
    EXPECT_EQ(g_disconnects, 1);  // the server's side of the conversation heard it
    EXPECT_EQ(DdeClientTransaction(nullptr, 0, c, nullptr, CF_TEXT, XTYP_REQUEST, 100, nullptr), nullptr);
    EXPECT_EQ(cl.Connect("NoSuchService", "x"), nullptr);
    EXPECT_EQ(DdeGetLastError(g_inst), DMLERR_NO_CONV_ESTABLISHED);
}

TEST(Dde, TwoProcesses) {
    Client cl;
    pid_t child = qs::test::SpawnChild("dde_server");
    ASSERT_GT(child, 0);
    HCONV c = nullptr;
    ASSERT_TRUE(qs::test::Eventually([&] { return (c = cl.Connect("SRV", "WWW_GetFrameParent")) != nullptr; }));

    // Round trips; the service name's case does not matter.
    EXPECT_EQ(cl.Request(c, "echo:4294967295"), "4294967295");
    EXPECT_EQ(cl.Request(c, "unknown"), "<none " + std::to_string(DMLERR_NOTPROCESSED) + ">");
    HSZ item = cl.Str("\"http://a/,b\",\"text/html\",7,\"\"");
    const char payload[] = "body";
    DWORD r = 0;
    EXPECT_NE(DdeClientTransaction(reinterpret_cast<LPBYTE>(const_cast<char*>(payload)), 4, c, item, CF_TEXT,
                                   XTYP_POKE, 5000, &r),
              nullptr);
    EXPECT_EQ(r, DDE_FACK);
    DdeFreeStringHandle(g_inst, item);
    EXPECT_EQ(cl.Request(c, "lastpoke"), "WWW_GetFrameParent|\"http://a/,b\",\"text/html\",7,\"\"|body");

    // A refused topic; an oversized poke never leaves this process.
    EXPECT_EQ(cl.Connect("Srv", "Refuse"), nullptr);
    std::string big(kMaxDdeData + 1, 'b');
    item = cl.Str("big");
    EXPECT_EQ(DdeClientTransaction(reinterpret_cast<LPBYTE>(big.data()), static_cast<DWORD>(big.size()), c, item,
                                   CF_TEXT, XTYP_POKE, 5000, &r),
              nullptr);
    EXPECT_EQ(DdeGetLastError(g_inst), DMLERR_INVALIDPARAMETER);
    DdeFreeStringHandle(g_inst, item);

    // The server pokes us while our request waits: served, and the request still answered.
    EXPECT_EQ(cl.Request(c, "pokeback"), "poked");
    ASSERT_EQ(g_pokes.size(), 1u);
    EXPECT_EQ(g_pokes[0], "WWW_URLEcho|during");

    // Time-out; the late answer is dropped and the next request is served.
    EXPECT_EQ(cl.Request(c, "slow", 200), "<none " + std::to_string(DMLERR_DATAACKTIMEOUT) + ">");
    EXPECT_EQ(cl.Request(c, "echo:after"), "after");

    // Frames the server refuses: malformed, oversized, or from a window
    // that is not the conversation's partner.
    HWND server = ServerWindow(child);
    ASSERT_NE(server, nullptr);
    auto raw = [&](HWND from, const std::string& bytes, uintptr_t tag = plat::dde::kCopyDataTag) {
        COPYDATASTRUCT cds{tag, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
        return SendMessage(server, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&cds));
    };
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "DdeStranger";
    RegisterClass(&wc);
    HWND stranger = CreateWindow("DdeStranger", "stranger", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    plat::dde::Frame good{plat::dde::Op::Request, 1, 99, CF_TEXT, "echo:x", "", ""};
    const std::string goodBytes = plat::dde::EncodeFrame(good);
    EXPECT_EQ(raw(stranger, goodBytes), 0);                           // not the partner of conversation 1
    EXPECT_EQ(raw(stranger, goodBytes.substr(0, 10)), 0);             // cut short
    EXPECT_EQ(raw(stranger, goodBytes, 0x1234), 0);                   // not a frame
    plat::dde::Frame huge{plat::dde::Op::Poke, 1, 0, CF_TEXT, "i", "", std::string(kMaxDdeData + 1, 'h')};
    EXPECT_EQ(raw(stranger, plat::dde::EncodeFrame(huge)), 0);        // data over the bound
    plat::dde::Frame forged{plat::dde::Op::Connect, 1, 0, 0, "Srv", "t", ""};
    EXPECT_EQ(raw(reinterpret_cast<HWND>(0x7FFFFFF0), plat::dde::EncodeFrame(forged)), 0);  // no such sender
    DestroyWindow(stranger);
    EXPECT_EQ(cl.Request(c, "echo:still"), "still");

    // A second local process names this process's window, the partner of
    // the conversation, as its sender: the window is not that process's,
    // and nothing it sends is served.
    const std::string before = cl.Request(c, "lastpoke");
    HWND self = ServerWindow(getpid());
    ASSERT_NE(self, nullptr);
    char serverText[16], selfText[16];
    std::snprintf(serverText, sizeof serverText, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(server)));
    std::snprintf(selfText, sizeof selfText, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(self)));
    const pid_t forger = qs::test::SpawnChild("dde_forger", {serverText, selfText});
    ASSERT_GT(forger, 0);
    EXPECT_EQ(qs::test::WaitChild(forger, 20000), 0) << "pokes taken from a process that is not the partner";
    EXPECT_EQ(cl.Request(c, "lastpoke"), before);

    // The partner dies in the middle of a request; afterwards the service is gone.
    EXPECT_EQ(cl.Request(c, "die"), "<none " + std::to_string(DMLERR_SERVER_DIED) + ">");
    EXPECT_EQ(qs::test::WaitChild(child, 10000), 0);
    EXPECT_EQ(cl.Connect("Srv", "x"), nullptr);
}

// The fuzz target's seeds, made by the frame writer: one frame of each
// kind as conversations send them. With QS_WRITE_FUZZ_SEEDS naming a
// folder they are written there (fuzz/corpus/dde_frame).
TEST(Dde, FuzzSeedsMadeByTheWriter) {
    using plat::dde::Frame;
    using plat::dde::Op;
    const std::pair<const char*, Frame> seeds[] = {
        {"connect", Frame{Op::Connect, 1, 0, 0, "NETSCAPE", "WWW_RegisterURLEcho", ""}},
        {"request", Frame{Op::Request, 2, 7, CF_TEXT, "4294967295", "", ""}},
        {"data", Frame{Op::Data, 3, 7, CF_TEXT, "1", "", std::string("\xFF\xFF\xFF\xFF", 4)}},
        {"poke", Frame{Op::Poke, 4, 8, CF_TEXT, "\"http://h/\",\"text/html\",1,\"\"", "", "body"}},
        {"disconnect", Frame{Op::Disconnect, 5, 0, 0, "", "", ""}},
    };
    for (const auto& [name, frame] : seeds) {
        const std::string bytes = plat::dde::EncodeFrame(frame);
        plat::dde::Frame back;
        EXPECT_TRUE(plat::dde::DecodeFrame(bytes.data(), bytes.size(), &back)) << name;
        if (const char* dir = std::getenv("QS_WRITE_FUZZ_SEEDS")) {
            std::filesystem::create_directories(std::string(dir) + "/dde_frame");
            std::ofstream(std::string(dir) + "/dde_frame/" + name, std::ios::binary) << bytes;
        }
    }
}
