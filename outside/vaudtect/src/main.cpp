// VAuDtect: stand-in for the outside auto-detect program. While automatic
// detection is on it runs behind a hidden window of class
// "Quen VVX AutoDetect", by which the suite's tools find it.
//
//   VAuDtect E   on: the program starts and stays until it is told to end;
//                when one runs already, this one ends at once
//   VAuDtect D   off: a running program is asked to end (WM_CLOSE to its
//                window) and waited for, up to 10 seconds; then this one
//                ends
//
// Its window answers the tools' messages:
//   1031 (is the device connected?)  0: this stand-in watches no line and
//                                    holds no connection of its own
//   1033 (the link settings changed) taken; nothing is cached to drop
//   1034 (drop the connection)       taken; there is none
//
// Exit status: 0 done; 1 the window cannot be made, or a running program
// did not end; 2 another argument.
#include <cctype>
#include <cstdio>
#include <string>

#include "win/time.h"
#include "win/window.h"

namespace {

constexpr const char* kWindowClass = "Quen VVX AutoDetect";
constexpr win::UINT kQueryConnect = 0x400 + 7;  // 1031
constexpr win::DWORD kEndWaitMs = 10000;

win::LRESULT WindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg == kQueryConnect) return 0;
    if (msg == win::WM_DESTROY) win::PostQuitMessage(0);
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

int SwitchOn() {
    if (win::FindWindow(kWindowClass, nullptr)) return 0;
    win::WNDCLASS wc{};
    wc.lpfnWndProc = &WindowProc;
    wc.lpszClassName = kWindowClass;
    if (!win::RegisterClass(&wc)) return 1;
    if (!win::CreateWindowEx(0, kWindowClass, "VAuDtect", win::WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr)) {
        std::fprintf(stderr, "VAuDtect: its window cannot be made\n");
        return 1;
    }
    win::MSG msg;
    while (win::GetMessage(&msg, nullptr, 0, 0)) win::DispatchMessage(&msg);
    return 0;
}

int SwitchOff() {
    const win::HWND running = win::FindWindow(kWindowClass, nullptr);
    if (!running) return 0;
    win::PostMessage(running, win::WM_CLOSE, 0, 0);
    for (win::DWORD waited = 0; waited < kEndWaitMs; waited += 50) {
        if (!win::IsWindow(running)) return 0;
        win::Sleep(50);
    }
    std::fprintf(stderr, "VAuDtect: the running program did not end\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string word = argc == 2 ? argv[1] : "";
    if (word.size() == 1 && std::toupper(static_cast<unsigned char>(word[0])) == 'E') return SwitchOn();
    if (word.size() == 1 && std::toupper(static_cast<unsigned char>(word[0])) == 'D') return SwitchOff();
    std::fprintf(stderr, "usage: VAuDtect E|D\n");
    return 2;
}
