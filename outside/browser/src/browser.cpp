// Stand-in for the outside web browser's DDE interface: the service
// "NETSCAPE" with the topics a URL-echo client uses.
//
//   WebBrowser [--mode normal|refuse|silent] [--frame ID=PARENT]...
//              [--log FILE] [--echo-during-query URL<TAB>MIME<TAB>ID<TAB>REFERRER]
//
// - poke "WWW_RegisterURLEcho", item "\"<service>\"": remembers the service;
// - request "WWW_GetFrameParent", item "<window id>": 4 bytes little-endian,
//   the parent given by --frame, else 0xFFFFFFFF (a top-level window);
// - a page load (WM_COPYDATA with dwData 1 and "URL\tMIME\tID\tREFERRER"
//   to its control window, class "QsBrowserControl") pokes
//   "\"URL\",\"MIME\",ID,\"REFERRER\"" on "WWW_URLEcho" to every
//   remembered service; the answer is the number of acknowledged pokes;
// - with --echo-during-query, the first frame-parent request first pokes
//   that echo, so it arrives while the asker's request waits.
// Modes: "refuse" accepts no conversation, "silent" accepts them and
// answers nothing. Every transaction is written to the log, one line each.
// WM_CLOSE to the control window ends the program.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "win/dde.h"
#include "win/window.h"

using namespace win;

namespace {

DWORD g_inst = 0;
std::string g_mode = "normal";
std::map<DWORD, DWORD> g_frames;
std::vector<std::string> g_services;
std::string g_logPath;
std::string g_echoDuringQuery;

void Log(const std::string& line) {
    if (g_logPath.empty()) return;
    std::ofstream out(g_logPath, std::ios::app);
    out << line << '\n';
}

std::string Text(HSZ h) {
    std::string s(DdeQueryString(g_inst, h, nullptr, 0, CP_WINANSI), '\0');
    DdeQueryString(g_inst, h, s.data(), static_cast<DWORD>(s.size() + 1), CP_WINANSI);
    return s;
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Splits "a\tb\tc\td".
std::vector<std::string> Fields(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == '\t') out.emplace_back();
        else out.back() += c;
    }
    out.resize(4);
    return out;
}

int PokeEcho(const std::string& load) {
    const auto f = Fields(load);
    const std::string item = Quote(f[0]) + "," + Quote(f[1]) + "," + f[2] + "," + Quote(f[3]);
    int acked = 0;
    for (const std::string& service : g_services) {
        HSZ svc = DdeCreateStringHandle(g_inst, service.c_str(), CP_WINANSI);
        HSZ topic = DdeCreateStringHandle(g_inst, "WWW_URLEcho", CP_WINANSI);
        HSZ it = DdeCreateStringHandle(g_inst, item.c_str(), CP_WINANSI);
        HCONV conv = DdeConnect(g_inst, svc, topic, nullptr);
        DWORD result = 0;
        const bool ok = conv && DdeClientTransaction(nullptr, 0, conv, it, CF_TEXT, XTYP_POKE, 10000, &result);
        if (conv) DdeDisconnect(conv);
        for (HSZ h : {svc, topic, it}) DdeFreeStringHandle(g_inst, h);
        Log("echo " + service + " " + item + (ok ? " acked" : " failed"));
        acked += ok ? 1 : 0;
    }
    return acked;
}

HDDEDATA Callback(UINT type, UINT, HCONV, HSZ topic, HSZ item, HDDEDATA, ULONG_PTR, ULONG_PTR) {
    switch (type) {
    case XTYP_CONNECT:
        Log("connect " + Text(topic));
        return reinterpret_cast<HDDEDATA>(g_mode != "refuse");
    case XTYP_POKE: {
        const std::string t = Text(topic), i = Text(item);
        Log("poke " + t + " " + i);
        if (g_mode == "silent") return nullptr;
        if (t == "WWW_RegisterURLEcho" && i.size() >= 2 && i.front() == '"' && i.back() == '"') {
            g_services.push_back(i.substr(1, i.size() - 2));
            return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
        }
        return nullptr;
    }
    case XTYP_REQUEST: {
        const std::string t = Text(topic), i = Text(item);
        Log("request " + t + " " + i);
        if (g_mode == "silent" || t != "WWW_GetFrameParent") return nullptr;
        if (!g_echoDuringQuery.empty()) {
            const std::string echo = g_echoDuringQuery;
            g_echoDuringQuery.clear();
            PokeEcho(echo);
        }
        const DWORD id = static_cast<DWORD>(std::strtoul(i.c_str(), nullptr, 10));
        auto it = g_frames.find(id);
        const DWORD parent = it == g_frames.end() ? 0xFFFFFFFFu : it->second;
        BYTE bytes[4] = {static_cast<BYTE>(parent), static_cast<BYTE>(parent >> 8), static_cast<BYTE>(parent >> 16),
                         static_cast<BYTE>(parent >> 24)};
        return DdeCreateDataHandle(g_inst, bytes, 4, 0, item, CF_TEXT, 0);
    }
    }
    return nullptr;
}

LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (!cds || cds->dwData != 1) return 0;
        return PokeEcho(std::string(static_cast<const char*>(cds->lpData), cds->cbData));
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--mode") g_mode = value;
        else if (opt == "--log") g_logPath = value;
        else if (opt == "--echo-during-query") g_echoDuringQuery = value;
        else if (opt == "--frame") {
            const size_t eq = value.find('=');
            g_frames[static_cast<DWORD>(std::strtoul(value.substr(0, eq).c_str(), nullptr, 10))] =
                static_cast<DWORD>(std::strtoul(value.substr(eq + 1).c_str(), nullptr, 10));
        }
    }
    WNDCLASS wc{};
    wc.lpfnWndProc = ControlProc;
    wc.lpszClassName = "QsBrowserControl";
    if (!RegisterClass(&wc)) return 2;
    if (!CreateWindow("QsBrowserControl", "Browser stand-in", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr))
        return 2;
    if (DdeInitialize(&g_inst, Callback, 0, 0) != DMLERR_NO_ERROR) return 3;
    HSZ service = DdeCreateStringHandle(g_inst, "NETSCAPE", CP_WINANSI);
    if (!DdeNameService(g_inst, service, nullptr, DNS_REGISTER)) return 3;
    Log("ready");
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    DdeUninitialize(g_inst);
    return 0;
}
